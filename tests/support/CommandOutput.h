// Running an outside program (a reader that is not ours) from a test.
#pragma once

#include <cstdio>
#include <string>

/// Runs a shell command with its standard error joined to its output,
/// collected in `out`; the raw status pclose gives, -1 when it cannot start.
inline int run_command(const std::string& command, std::string& out) {
    out.clear();
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (!p) return -1;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    return pclose(p);
}
