#pragma once
/// The one log stream of the process. Each line carries a thread index and the
/// wall time since the log clock was last restarted, written under one mutex.

#include <cstdint>
#include <cstdio>

namespace Log {

/// Writes a line for the given thread index; flushes when the flush switch is on.
void write_flush(int index, const char* format, ...) __attribute__((format(printf, 2, 3)));
/// Writes a line for the given thread index; never flushes.
void write(int index, const char* format, ...) __attribute__((format(printf, 2, 3)));
/// Writes a line for the calling thread; flushes when the switch is on. Returns its index.
int write_current_flush(const char* format, ...) __attribute__((format(printf, 1, 2)));
/// Writes a line for the calling thread; never flushes. Returns its index.
int write_current(const char* format, ...) __attribute__((format(printf, 1, 2)));

/// The log stream (standard output until `set_log_file`); may be null.
FILE* stream();
bool flush_switch();
/// Start of the log clock in ms since 1970; restarted by run control and start-up.
int64_t clock_start();
void set_clock_start(int64_t ms);
/// Restarts the log clock now.
void restart_clock();

/// Releases the log mutex when the calling thread holds it; the fault guard
/// calls it after a fault that jumped out of a log line.
void recover_after_fault();

}  // namespace Log

/// Opens a file for writing (truncated); standard output when it cannot be opened.
FILE* open_log_file(const char* path);
/// Flushes and closes a stream that is not null.
void close_log_file(FILE* stream);
/// Makes the stream the log stream and sets the flush switch.
void set_log_file(FILE* stream, bool flush);

/// Heap-dump hook: writes the caller's newest 10 trace entries to the log.
void gHeapDump(FILE* stream, const char* text, int flag);
/// Heap-summary hook: nothing to check here; always consistent (1).
int gHeapSummary();
