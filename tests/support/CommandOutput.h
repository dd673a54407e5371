// Running an outside program (a reader that is not ours) from a test.
#pragma once

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "FileText.h"

/// Runs a shell command with its standard error joined to its output,
/// collected in `out`; the raw status pclose gives, -1 when it cannot start.
inline int run_command(const std::string& command, std::string& out) {
    out.clear();
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (!p) return -1;
    out = rest_of(p);
    return pclose(p);
}

/// The numbers after "name =" in the data section of an ncdump listing, up
/// to its ";".
inline std::vector<double> ncdump_data(const std::string& dump, const std::string& name) {
    std::vector<double> v;
    const size_t data = dump.find("\ndata:");
    if (data == std::string::npos) return v;
    const size_t at = dump.find("\n " + name + " =", data);
    if (at == std::string::npos) return v;
    const size_t begin = at + name.size() + 4, end = dump.find(';', at);
    std::string body = dump.substr(begin, end - begin);
    for (char& c : body)
        if (c == ',') c = ' ';
    std::istringstream in(body);
    double x;
    while (in >> x) v.push_back(x);
    return v;
}
