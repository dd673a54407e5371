#pragma once
// Runs the built batch program as a child process in a folder of its own,
// with that folder as HOME, and collects its standard output and status.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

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
    bool timed_out = false;
    std::string out;
};

/// Runs the program with `args` in `folder` (also its HOME). Standard input
/// is a pipe that stays open and empty, so a program that reads it waits
/// and is killed at the time limit (reported as timed out); with `input`
/// it holds that text and then ends.
inline ProgramRun run_program(const fs::path& folder, const std::vector<std::string>& args,
                              int seconds = 120, const std::string& input = {}) {
    int out_pipe[2], in_pipe[2];
    if (pipe(out_pipe) != 0 || pipe(in_pipe) != 0) {
        ADD_FAILURE() << "pipe";
        return {};
    }
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        dup2(out_pipe[1], 2);
        close(in_pipe[0]);
        close(in_pipe[1]);
        close(out_pipe[0]);
        close(out_pipe[1]);
        if (chdir(folder.c_str()) != 0) _exit(127);
        setenv("HOME", folder.c_str(), 1);
        std::vector<char*> argv;
        std::string program = VANTREL8N;
        argv.push_back(program.data());
        std::vector<std::string> copies = args;
        for (std::string& a : copies) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(in_pipe[0]);
    close(out_pipe[1]);
    if (!input.empty()) {
        // A few bytes: the pipe holds them without a reader.
        if (write(in_pipe[1], input.data(), input.size()) != static_cast<ssize_t>(input.size()))
            ADD_FAILURE() << "input";
        close(in_pipe[1]);
        in_pipe[1] = -1;
    }
    ProgramRun run;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    char buffer[4096];
    for (;;) {
        pollfd p{out_pipe[0], POLLIN, 0};
        const int ready = poll(&p, 1, 200);
        if (ready > 0) {
            const ssize_t n = read(out_pipe[0], buffer, sizeof buffer);
            if (n <= 0) break;
            run.out.append(buffer, static_cast<size_t>(n));
        }
        if (std::chrono::steady_clock::now() > limit) {
            run.timed_out = true;
            kill(pid, SIGKILL);
            break;
        }
    }
    close(out_pipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (in_pipe[1] >= 0) close(in_pipe[1]);
    if (!run.timed_out && WIFEXITED(status)) run.status = WEXITSTATUS(status);
    return run;
}
