#pragma once
/// Processes that keep processors busy while the object lives, so a test or
/// a benchmark can run the program on a loaded machine. Each loop ends by
/// itself after ten minutes, should its parent be killed first.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <thread>
#include <vector>

class BusyLoops {
public:
    explicit BusyLoops(int count) { start(count); }
    /// The count of `loops` loops for each processor.
    static int per_processor(int loops) {
        return loops * static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    }
    ~BusyLoops() {
        for (pid_t pid : pids_) kill(pid, SIGKILL);
        for (pid_t pid : pids_) waitpid(pid, nullptr, 0);
    }
    BusyLoops(const BusyLoops&) = delete;
    BusyLoops& operator=(const BusyLoops&) = delete;

private:
    void start(int count) {
        for (int i = 0; i < count; ++i) {
            const pid_t pid = fork();
            if (pid == 0) {
                alarm(600);
                volatile unsigned long k = 0;
                for (;;) k = k + 1;
            }
            if (pid > 0) pids_.push_back(pid);
        }
    }
    std::vector<pid_t> pids_;
};
