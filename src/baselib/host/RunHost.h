#pragma once
/// The services of the job that runs a problem, as the engine's lower layers
/// call them upward: the run log and its flush, the job's name, files and
/// memory figure, the stop word and the pause question, the worker pool, and
/// what a script sets of its job (the BATCH list, the worker count). Run control
/// implements it for every problem; the base forms answer for a problem that
/// no job runs: no log, no name, no pool, nothing to stop, nothing set.
/// Callable from the job's threads; the stop word is atomic.

#include <atomic>

class BStringVector;
class ServiceThreadVector;

/// Stop codes the GUI's Stop menu writes into the problem.
enum StopCode : int {
    stop_code_stages = 102,
    stop_code_grids = 103,
    stop_code_resits = 104,
    stop_code_modes = 105,
    stop_code_step = 106,
    stop_code_solver = 107,
    stop_code_now = 108,
};

class RunHost {
public:
    RunHost() = default;
    RunHost(const RunHost&) = delete;
    RunHost& operator=(const RunHost&) = delete;
    virtual ~RunHost() = default;

    // ---- The run log.
    /// Whether the job has its run log open.
    virtual bool has_run_log() const { return false; }
    /// Writes the text to the run log as it is (no prefix), flushed when
    /// asked; nothing without a log.
    virtual void write_log(const char* /*text*/, bool /*flush*/) {}
    /// A line of the run log with the elapsed-time prefix.
    virtual void log_timed(const char* /*text*/) {}
    /// A line of the run log, with the elapsed-time prefix when asked, else
    /// as it is and flushed.
    void log_line(const char* text, bool elapsed) {
        if (elapsed) {
            log_timed(text);
        } else {
            write_log(text, true);
        }
    }

    // ---- The job.
    /// The job's script name; null when no job runs the problem.
    virtual const char* job_name() const { return nullptr; }
    /// The job's script file, its folder (with its "/") and the folder that
    /// takes its output, as the job named them; null when no job runs the
    /// problem, possibly empty when the job has not named them.
    virtual const char* script_path() const { return nullptr; }
    virtual const char* script_folder() const { return nullptr; }
    virtual const char* output_folder() const { return nullptr; }
    /// Records that the job ends by an error; nothing without a job.
    virtual void mark_ended_in_error() {}
    /// The job is a child of a BATCH list.
    virtual bool batch_child() const { return false; }
    /// Memory the job's threads hold, in KiB; 0 without a job.
    virtual int memory_kib() { return 0; }

    // ---- Stop and pause.
    /// The job's control word, polled through `test_stop`; null without a job.
    virtual std::atomic<int>* stop_word() { return nullptr; }
    /// The "Continue"/"Edit" question (code 1) or the end of the run (code 0).
    virtual void pause_quit(const char* /*message*/, int /*code*/) {}

    // ---- The worker pool.
    /// The job's worker pool; null: loops run on the calling thread.
    virtual ServiceThreadVector* workers() { return nullptr; }

    // ---- Questions.
    /// Asks the user for a number on the main thread and waits for the
    /// reply: `answer` holds the default and receives the reply.
    virtual void ask_number(const char* /*title*/, const char* /*prompt*/, double& /*answer*/) {}

    // ---- Run control's stages.
    /// Reads ERRLIM, XERRLIM, TERRLIM, ORDER, REGRID and CELL_LIMIT of the
    /// script into the run settings again (the time loop's overrides).
    virtual void check_select_override() {}

    // ---- What a script sets of its job.
    /// The job's BATCH members; null without a job.
    virtual BStringVector* batch_entries() { return nullptr; }
    /// A new BATCH list: delay 1, no end asked.
    virtual void reset_batch() {}
    virtual void set_batch_delay(int /*seconds*/) {}
    /// The job's script is a BATCH list.
    virtual void mark_batch_list() {}
    virtual void set_worker_count(int /*count*/) {}
};

/// The host of a problem that no job runs.
RunHost& no_run_host();
