#pragma once
// Runs the built batch program as a child process in a folder of its own,
// with that folder as HOME, and collects its standard output and status.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

inline std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void write_text(const fs::path& path, const std::string& text) {
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

/// A fresh folder under /tmp, removed at the end.
class ProgramFolder {
public:
    ProgramFolder() {
        char pattern[] = "/tmp/vantrel_batch_XXXXXX";
        path = mkdtemp(pattern);
    }
    ~ProgramFolder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    ProgramFolder(const ProgramFolder&) = delete;
    ProgramFolder& operator=(const ProgramFolder&) = delete;
    fs::path path;
    /// The console log and the preferences the program keeps under HOME.
    fs::path user(const std::string& name) const { return path / "Vantrel8user" / name; }
};

struct ProgramRun {
    int status = -1;  ///< Exit status; -1 when killed or timed out.
    int signal = 0;   ///< The signal that ended the program, 0 if it exited.
    bool timed_out = false;
    long peak_kib = 0;  ///< Largest resident size.
    std::string out;
};

/// How a run is started and watched; the defaults are a plain run.
struct RunOptions {
    int seconds = 120;  ///< Killed after this, and reported as timed out.
    /// Standard input's text. Empty: a pipe that stays open and empty, so a
    /// program that reads it waits (as at a console) until the time limit.
    std::string input;
    rlim_t address_space = 0;  ///< An address-space limit (`ulimit -v`) in bytes; 0: none.
    int kill_at_ms = -1;       ///< When >= 0, killed at that moment (not a time-out).
};

/// Runs the program with `args` in `folder` (also its HOME), as `options`
/// say, collecting its standard output and error.
inline ProgramRun run_program(const fs::path& folder, const std::vector<std::string>& args,
                              const RunOptions& options) {
    int out_pipe[2], in_pipe[2];
    if (pipe(out_pipe) != 0 || pipe(in_pipe) != 0) {
        ADD_FAILURE() << "pipe";
        return {};
    }
    // Built before the fork: the child of a threaded test only calls what
    // is safe there.
    std::string program = VANTREL8N;
    std::vector<std::string> copies = args;
    std::vector<char*> argv;
    argv.push_back(program.data());
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        dup2(out_pipe[1], 2);
        close(in_pipe[0]);
        close(in_pipe[1]);
        close(out_pipe[0]);
        close(out_pipe[1]);
        if (options.address_space > 0) {
            const rlimit limit{options.address_space, options.address_space};
            if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(126);
        }
        if (chdir(folder.c_str()) != 0) _exit(127);
        setenv("HOME", folder.c_str(), 1);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(in_pipe[0]);
    close(out_pipe[1]);
    if (!options.input.empty()) {
        // A few bytes: the pipe holds them without a reader.
        if (write(in_pipe[1], options.input.data(), options.input.size()) !=
            static_cast<ssize_t>(options.input.size()))
            ADD_FAILURE() << "input";
        close(in_pipe[1]);
        in_pipe[1] = -1;
    }
    ProgramRun run;
    const auto start = std::chrono::steady_clock::now();
    auto elapsed_ms = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - start)
            .count();
    };
    const long limit_ms = 1000L * options.seconds;
    bool killed = false;
    char buffer[4096];
    for (;;) {
        int wait_ms = 200;
        if (options.kill_at_ms >= 0 && !killed)
            wait_ms = static_cast<int>(
                std::clamp<long>(options.kill_at_ms - elapsed_ms(), 0, wait_ms));
        pollfd p{out_pipe[0], POLLIN, 0};
        if (poll(&p, 1, wait_ms) > 0) {
            const ssize_t n = read(out_pipe[0], buffer, sizeof buffer);
            if (n <= 0) break;
            run.out.append(buffer, static_cast<size_t>(n));
        }
        if (options.kill_at_ms >= 0 && !killed && elapsed_ms() >= options.kill_at_ms) {
            kill(pid, SIGKILL);
            killed = true;
        }
        if (elapsed_ms() > limit_ms) {
            run.timed_out = true;
            kill(pid, SIGKILL);
            break;
        }
    }
    close(out_pipe[0]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    if (in_pipe[1] >= 0) close(in_pipe[1]);
    run.peak_kib = usage.ru_maxrss;
    if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
    if (!run.timed_out && WIFEXITED(status)) run.status = WEXITSTATUS(status);
    return run;
}

/// A plain run that ends by itself or is killed after `seconds`, with
/// `input` on standard input (see `RunOptions`).
inline ProgramRun run_program(const fs::path& folder, const std::vector<std::string>& args,
                              int seconds = 120, const std::string& input = {}) {
    RunOptions options;
    options.seconds = seconds;
    options.input = input;
    return run_program(folder, args, options);
}
