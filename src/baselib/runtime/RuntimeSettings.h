#pragma once
/// Process-wide settings and hooks that the base library reads but that higher
/// layers own (run control fills them in at start-up; tests set them directly).
/// Keeping them here keeps every dependency pointing down.

#include <atomic>
#include <cstdint>

class EvaluatorPool;

/// Settings of the process that the core runtime consults. Run control copies
/// its command-line switches and DEBUG selectors into this record.
struct RuntimeSettings {
    /// Thread-ownership check of containers (switch -TX, THREADREPORT > 0).
    std::atomic<bool> thread_check{false};
    /// Also report objects without owner (switch -TXX, THREADREPORT > 1).
    std::atomic<bool> thread_check_wide{false};
    /// Upper bound on the size of a job's worker pool.
    std::atomic<int> worker_cap{24};

    /// Answers a DEBUG selector of the run served by an evaluator pool.
    /// Null until run control installs it; `debug_flag` then answers 0.
    int (*debug_flag_of)(EvaluatorPool* pool, const char* name) = nullptr;
    /// Frees a thread's evaluator pool (owned by the expression engine).
    void (*free_evaluator_pool)(EvaluatorPool* pool) = nullptr;
};

/// The one settings record of the process.
RuntimeSettings& runtime_settings();

/// Wall-clock time in milliseconds since 1 January 1970.
int64_t clock_now_ms();

/// Writes a millisecond count as "%d:%02d:%02d.%03d" from one hour on, else as
/// "%d:%02d.%03d". Returns the number of characters written (buffer of `size`).
int format_hms_ms(char* buffer, int size, uint64_t ms);
