#pragma once
// Shared pieces of the job-thread tests: a temporary folder that is also the
// current folder and HOME, recording stage functions, a batch-form job run
// with the test's main thread draining the queue, and file helpers.

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ControlTesting.h"
#include "FileText.h"
#include "host/GlobalData.h"
#include "control/PDEData.h"
#include "control/PDEThread.h"
#include "control/TaskList.h"

namespace fs = std::filesystem;

/// A fresh folder made current and HOME for the test's lifetime.
class TempFolder {
public:
    TempFolder() {
        char pattern[] = "/tmp/vantrel_job_XXXXXX";
        path = mkdtemp(pattern);
        old_cwd = fs::current_path();
        const char* home = std::getenv("HOME");
        old_home = home ? home : "";
        setenv("HOME", path.c_str(), 1);
        fs::current_path(path);
    }
    ~TempFolder() {
        fs::current_path(old_cwd);
        setenv("HOME", old_home.c_str(), 1);
        std::error_code ec;
        fs::permissions(path, fs::perms::all, ec);
        fs::remove_all(path, ec);
    }
    std::string path;

private:
    fs::path old_cwd;
    std::string old_home;
};

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void write_file(const std::string& path, const std::string& text) {
    const fs::path parent = fs::path(path).parent_path();
    if (!parent.empty()) fs::create_directories(parent);
    std::ofstream(path, std::ios::binary) << text;
}

/// Stage functions that record their calls and go on to the usual next state;
/// a hook may act in their place (return a state, throw, or -1 for the usual).
class RecordingStages : public ControlStages {
public:
    RecordingStages() { set_control_stages(this); }
    ~RecordingStages() override { set_control_stages(nullptr); }

    std::function<int(const std::string&, PDEData&)> hook;
    std::string restart_file;
    bool workers_at_grid = false;

    std::vector<std::string> calls() {
        std::lock_guard<std::mutex> hold(mutex_);
        return calls_;
    }
    int do_parse(PDEData& p) override { return record("parse", p, PDEParsed); }
    int do_gridgen(PDEData& p) override {
        workers_at_grid = p.workers != nullptr;
        return record("gridgen", p, PDEGridded);
    }
    int do_analyze(PDEData& p) override { return record("analyze", p, PDEAnalyzed); }
    int do_runjob(PDEData& p) override { return record("runjob", p, PDESolved); }
    int do_finalplots(PDEData& p) override { return record("finalplots", p, PDEEndStage); }
    int do_nextstage(PDEData& p) override { return record("nextstage", p, PDEDone); }
    int do_stop(PDEData& p, int) override { return record("stop", p, PDEDone); }
    void do_close(PDEData& p) override { record("close", p, 0); }
    void do_optimize(PDEData& p) override { record("optimize", p, 0); }
    void restart_export(PDEData& p, const char* file) override {
        restart_file = file;
        record("restart", p, 0);
    }

private:
    int record(const char* name, PDEData& p, int next) {
        {
            std::lock_guard<std::mutex> hold(mutex_);
            calls_.emplace_back(name);
        }
        if (hook) {
            const int r = hook(name, p);
            if (r >= 0) return r;
        }
        return next;
    }
    std::mutex mutex_;
    std::vector<std::string> calls_;
};

/// Switches the process to the batch program for the test's lifetime.
class BatchProgram {
public:
    BatchProgram() {
        set_program_kind(ProgramKind::batch);
        PDEThread::register_batch_tasks();
    }
    ~BatchProgram() {
        set_program_kind(ProgramKind::gui);
        TaskList::set_side(task_batchrun, nullptr);
        TaskList::set_side(task_job_finished, nullptr);
        global_data().exit_when_done = false;
        global_data().silent = false;
        global_data().no_consolidated_output = false;
        process_switches().timing = false;
    }
};

/// Runs one job of the batch program from PDENamed to its finish, the test's
/// main thread draining the queue until the job's finished task has deleted it
/// (a failure after `seconds`, when the job is stopped). The wait guards
/// against a hang only: a whole run beside a full test suite, or under the
/// sanitizer, takes many times as long as alone.
inline void run_batch_job(const std::string& script, int seconds = 60) {
    auto* record = new PageItem;
    auto* job = new PDEThread(script.c_str(), false, record);
    ASSERT_FALSE(job->failed);
    const int before = PDEThread::live_jobs().load();
    job->control_word = control_run;
    job->state = PDENamed;
    job->go.post("test");
    const auto ended = [&] { return PDEThread::live_jobs().load() < before; };
    drain_until([] { task_list().run_all(0); }, ended, seconds);
    if (ended()) return;
    // The job outlived the wait: ask it to close at its next poll and keep
    // draining until its finished task has joined and deleted it, so no
    // thread of it runs on into the next test or the process's exit. The job
    // still lives here (only the drain deletes it), so its control word may
    // be written.
    std::fprintf(stderr, "the job of %s outlived the wait and is being stopped\n", script.c_str());
    job->control_word = control_close;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!ended()) {
        task_list().run_all(0);
        if (std::chrono::steady_clock::now() > limit) {
            // A job that never polls cannot be stopped; ending the process
            // is sounder than leaving its thread to outlive what it uses.
            std::fprintf(stderr, "the job of %s did not stop; ending the test program\n",
                         script.c_str());
            std::fflush(stderr);
            std::_Exit(1);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

/// An idle job (never started) over an empty script, for tests of the
/// problem object's services; optionally its run log in a temporary file.
/// It is closed through its close task and deleted at the end, so whoever
/// owns a problem of it deletes that first.
class IdleJob {
public:
    explicit IdleJob(const std::string& script = "d/heat.pde", bool with_log = true) {
        TaskList::set_side(task_closejob, [](TaskRecord&) { ++closed(); });
        write_file(script, "");
        job = new PDEThread(script.c_str(), false, &record);
        if (with_log) {
            log_file = std::tmpfile();
            job->run_log = log_file;
        }
        job->run_start = GlobalData::now_ms();
    }
    ~IdleJob() {
        job->problem = nullptr;
        closed() = 0;
        job->control_word = control_close;
        job->go.post("test");
        drain_until([] { task_list().run_all(0); }, [] { return closed().load() > 0; });
        delete job;
        TaskList::set_side(task_closejob, nullptr);
    }
    IdleJob(const IdleJob&) = delete;
    IdleJob& operator=(const IdleJob&) = delete;

    /// Everything the run log holds so far.
    std::string logged() {
        std::fflush(log_file);
        std::rewind(log_file);
        return rest_of(log_file);
    }

    PageItem record;
    PDEThread* job = nullptr;
    FILE* log_file = nullptr;

private:
    static std::atomic<int>& closed() {
        static std::atomic<int> count{0};
        return count;
    }
};

/// The job-state names the run log holds, in order.
inline std::vector<std::string> logged_states(const std::string& log) {
    static const char* const names[] = {"PDENamed",    "PDEDefined",  "PDEParsed",   "PDEGridded",
                                        "PDEAnalyzed", "PDESolved",   "PDEEndStage", "PDEDone",
                                        "PDEClose",    "PDEBatchrun", "PDEStop",     "PDEIdle"};
    std::vector<std::string> found;
    std::istringstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        for (const char* n : names) {
            const std::string tail = std::string("| ") + n;
            if (line.size() >= tail.size() &&
                line.compare(line.size() - tail.size(), tail.size(), tail) == 0) {
                found.emplace_back(n);
            }
        }
    }
    return found;
}

/// Captures what the process writes to standard output.
class StdoutCapture {
public:
    StdoutCapture() {
        std::fflush(stdout);
        file_ = std::tmpfile();
        saved_ = dup(1);
        dup2(fileno(file_), 1);
    }
    /// A test that failed while the output was captured shows it: the
    /// failure's own message went there too.
    ~StdoutCapture() {
        const bool shown = saved_ < 0;
        restore();
        if (!shown && ::testing::Test::HasFailure()) {
            std::rewind(file_);
            std::fputs(rest_of(file_).c_str(), stdout);
            std::fflush(stdout);
        }
    }
    std::string text() {
        restore();
        std::rewind(file_);
        return rest_of(file_);
    }

private:
    void restore() {
        if (saved_ < 0) return;
        std::fflush(stdout);
        dup2(saved_, 1);
        close(saved_);
        saved_ = -1;
    }
    FILE* file_ = nullptr;
    int saved_ = -1;
};
