// One run of the batch program on a script in a fresh folder (its own HOME),
// for the whole-run benchmarks: its wall time, status and peak memory, and
// the texts it wrote.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

#ifndef VANTREL8N
#define VANTREL8N "Vantrel8n"  // Built without the batch program: from the PATH.
#endif

namespace bench {

inline std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

/// The number after each `key` in the text, summed; the count in `found`.
inline double sum_after(const std::string& text, const std::string& key, int& found) {
    double sum = 0;
    found = 0;
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
        sum += std::strtod(text.c_str() + at + key.size(), nullptr);
        ++found;
    }
    return sum;
}

/// `Vantrel8n -TM -S <name>` on the script, run when built; the folder goes
/// with the object.
class BatchRun {
public:
    BatchRun(const std::string& name, const std::string& script) {
        char pattern[] = "/tmp/vantrel_bench_XXXXXX";
        folder = mkdtemp(pattern);
        std::ofstream(folder / name) << script;
        const auto start = std::chrono::steady_clock::now();
        const pid_t pid = fork();
        if (pid == 0) {
            if (chdir(folder.c_str()) != 0) _exit(127);
            setenv("HOME", folder.c_str(), 1);
            if (!std::freopen("/dev/null", "w", stdout) || !std::freopen("/dev/null", "w", stderr))
                _exit(127);
            execlp(VANTREL8N, VANTREL8N, "-TM", "-S", name.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        rusage usage{};
        wait4(pid, &status, 0, &usage);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        peak_kib = usage.ru_maxrss;
        ended_well = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    ~BatchRun() {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
    BatchRun(const BatchRun&) = delete;
    BatchRun& operator=(const BatchRun&) = delete;
    /// A file the run wrote, below its folder.
    std::string text(const std::string& relative) const { return read_text(folder / relative); }

    std::filesystem::path folder;
    double seconds = 0;
    long peak_kib = 0;
    bool ended_well = false;
};

}  // namespace bench
