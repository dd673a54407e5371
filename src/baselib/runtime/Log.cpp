/*
 * Formats log lines under one mutex and sends them to a stream that can be swapped at run time.
 * The four public writers gather their variadic arguments and hand them to `write_line`, which
 * takes the lock, adds the prefix and flushes on request. The stream, the flush switch and the
 * clock start are atomics, so they are read without the mutex. While a line is being written,
 * `holder` names the writing thread, which lets `recover_after_fault` release a mutex left locked
 * by a jump out of the line.
 */
#include "runtime/Log.h"

#include <atomic>
#include <cstdarg>
#include <mutex>

#include "runtime/RuntimeSettings.h"
#include "runtime/ThreadContext.h"
#include "runtime/TraceStack.h"

namespace {

struct LogState {
    std::atomic<FILE*> stream{stdout};
    std::atomic<bool> flush{false};
    std::atomic<int64_t> clock_start{0};
    std::mutex mutex;
    std::atomic<uint64_t> holder{0};  ///< Thread holding `mutex`, 0 when free.
    char time_text[48] = {};          ///< Guarded by `mutex`.
};

// Built on first use, so a log line from another file's static initialiser still finds a
// constructed state.
LogState& state() {
    static LogState s;
    return s;
}

void write_line(int index, bool flush, const char* format, va_list args) {
    LogState& s = state();
    FILE* stream = s.stream.load(std::memory_order_acquire);
    // A null stream drops the line before the lock is taken.
    if (!stream) return;
    s.mutex.lock();
    s.holder.store(ThreadTable::self_id(), std::memory_order_relaxed);
    std::fprintf(stream, "[T %d] ", static_cast<int16_t>(index));
    const int64_t elapsed = clock_now_ms() - s.clock_start.load(std::memory_order_relaxed);
    format_hms_ms(s.time_text, sizeof s.time_text, static_cast<uint64_t>(elapsed));
    std::fprintf(stream, "%s ", s.time_text);
    std::vfprintf(stream, format, args);
    // Flushing needs both the caller's request and the switch, and happens before another thread
    // can add a line.
    if (flush && s.flush.load(std::memory_order_relaxed)) std::fflush(stream);
    s.holder.store(0, std::memory_order_relaxed);
    s.mutex.unlock();
}

}  // namespace

namespace Log {

void write_flush(int index, const char* format, ...) {
    va_list args;
    va_start(args, format);
    write_line(index, true, format, args);
    va_end(args);
}

void write(int index, const char* format, ...) {
    va_list args;
    va_start(args, format);
    write_line(index, false, format, args);
    va_end(args);
}

int write_current_flush(const char* format, ...) {
    const int index = current_context()->index;
    va_list args;
    va_start(args, format);
    write_line(index, true, format, args);
    va_end(args);
    return index;
}

int write_current(const char* format, ...) {
    const int index = current_context()->index;
    va_list args;
    va_start(args, format);
    write_line(index, false, format, args);
    va_end(args);
    return index;
}

FILE* stream() { return state().stream.load(std::memory_order_acquire); }
bool flush_switch() { return state().flush.load(std::memory_order_relaxed); }
int64_t clock_start() { return state().clock_start.load(std::memory_order_relaxed); }
void set_clock_start(int64_t ms) { state().clock_start.store(ms, std::memory_order_relaxed); }
void restart_clock() { set_clock_start(clock_now_ms()); }

// Unlocking a mutex held by another thread is undefined, hence the comparison with the caller's
// own id. `holder` is cleared before the unlock; afterwards the next owner may already have stored
// its id.
void recover_after_fault() {
    LogState& s = state();
    if (s.holder.load(std::memory_order_relaxed) == ThreadTable::self_id()) {
        s.holder.store(0, std::memory_order_relaxed);
        s.mutex.unlock();
    }
}

}  // namespace Log

// The result is never null: a null path also gives standard output.
FILE* open_log_file(const char* path) {
    FILE* f = path ? std::fopen(path, "w") : nullptr;
    return f ? f : stdout;
}

// Standard streams are flushed but stay open, since `open_log_file` may have returned `stdout`.
void close_log_file(FILE* stream) {
    if (!stream) return;
    std::fflush(stream);
    if (stream != stdout && stream != stderr) std::fclose(stream);
}

// The earlier stream is neither flushed nor closed here; that is left to the caller.
void set_log_file(FILE* stream, bool flush) {
    state().stream.store(stream, std::memory_order_release);
    state().flush.store(flush, std::memory_order_relaxed);
}

// The arguments are ignored: the text goes to the current log stream.
void gHeapDump(FILE* /*stream*/, const char* /*text*/, int /*flag*/) {
    TRACE("gHeapDump");
    if (FILE* log = Log::stream()) {
        std::fprintf(log, "%s\n", trace_scope_.context()->trace->print_chain(10));
    }
}

int gHeapSummary() { return 1; }
