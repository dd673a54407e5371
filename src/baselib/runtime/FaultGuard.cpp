#include "runtime/FaultGuard.h"

#include <atomic>
#include <cfenv>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <pthread.h>
#include <type_traits>
#include <unistd.h>

#include "runtime/Log.h"
#include "runtime/Platform.h"
#include "runtime/RTException.h"
#include "runtime/ThreadContext.h"
#include "runtime/TraceStack.h"

namespace {

struct SignalText {
    int number;
    const char* text;
};

constexpr SignalText signal_texts[] = {
    {2, "Interrupt from keyboard"},
    {3, "Quit from keyboard"},
    {4, "Illegal Instruction"},
    {5, "Trace/breakpoint trap"},
    {6, "Abort Error"},
    {7, "Memory Protection Fault"},
    {8, "Floating-Point Error"},
    {9, "Kill signal"},
    {10, "User-defined signal 1"},
    {11, "Memory Protection Fault"},
    {12, "User-defined signal 2"},
    {13, "Broken pipe: write to pipe with no readers; see pipe(7)"},
    {14, "Timer signal from alarm(2)"},
    {15, "Termination signal"},
    {17, "Child stopped or terminated"},
    {18, "Continue if stopped"},
    {19, "Stop process"},
    {20, "Stop typed at terminal"},
    {21, "Terminal input for background process"},
    {22, "Terminal output for background process"},
    {23, "Urgent condition on socket (4.2BSD)"},
    {24, "CPU time limit exceeded (4.2BSD); see setrlimit(2)"},
    {25, " File size limit exceeded (4.2BSD); see setrlimit(2)"},
    {26, "Virtual alarm clock (4.2BSD)"},
    {27, "Profiling timer expired "},
    {30, "Power failure (System V)"},
};

/// The caller's own context, or null for a thread that is not registered: a
/// fault there must never jump to another thread's recovery point.
ThreadContext* own_context() {
    ThreadContext* ctx = current_context(-1);
    const ThreadTable& table = thread_table();
    if (!ctx || ctx->index < 0 || ctx->index >= ThreadTable::slots) return nullptr;
    if (table.thread_ids[ctx->index].load(std::memory_order_relaxed) != ThreadTable::self_id()) {
        return nullptr;
    }
    return ctx;
}

/// No recovery point: leave a record and end the process by the signal
/// itself, so that the exit status and any core dump name it.
[[noreturn]] void end_process(int signal, const char* fault, const char* dump) {
    if (FILE* log = Log::stream()) {
        std::fprintf(log, "%s%s", fault, dump);
        std::fflush(log);
    }
    std::fprintf(stderr, "%s%s", fault, dump);
    std::fflush(stderr);
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    raise(signal);
    _exit(128 + signal);
}

extern "C" void on_fault_signal(int signal) {
    Platform::_rpt_error_(signal, Platform::signal_name(signal));
}

extern "C" void on_floating_point_signal(int signal) {
    std::feclearexcept(FE_ALL_EXCEPT);
    Platform::_rpt_error_(signal, "Floating Point Error");
}

extern "C" void on_abort_signal(int signal) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGABRT);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    Platform::_rpt_error_(signal, "Abort");
}

extern "C" void on_illegal_signal(int signal) {
    Platform::_rpt_error_(signal, "Illegal Instruction");
}

void install(int signal, void (*handler)(int)) {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(signal, &action, nullptr);
}

/// The recovery point a guarded call found on entry; put back on every exit.
class SavedRecovery {
public:
    explicit SavedRecovery(ThreadContext* ctx)
        : ctx_(ctx), point_(ctx->recovery), armed_(ctx->recovery_armed) {}
    ~SavedRecovery() { restore(); }
    SavedRecovery(const SavedRecovery&) = delete;
    SavedRecovery& operator=(const SavedRecovery&) = delete;
    void restore() {
        ctx_->recovery = point_;
        ctx_->recovery_armed = armed_;
    }

private:
    ThreadContext* ctx_;
    sigjmp_buf* point_;
    bool armed_;
};

/// Back from a handler at a guard's point: the handler ran with its own
/// signal blocked (the abort handler blocks abort again) and changed nothing
/// else, so unblocking that one signal gives the mask the guard found on
/// entry.
void unblock(int signal) {
    sigset_t delivered;
    sigemptyset(&delivered);
    sigaddset(&delivered, signal);
    pthread_sigmask(SIG_UNBLOCK, &delivered, nullptr);
}

/// The rest of the way back: the caller's point in place again. The frames
/// of the guarded call are gone, and with them any log line they were
/// writing.
void after_fault(int signal, SavedRecovery& saved) {
    unblock(signal);
    saved.restore();
    Log::recover_after_fault();
}

/// The way out of `run_guarded` after a fault reached its point: the mask
/// and the caller's point back, the report, and the error, thrown with the
/// trace cut back to the operation's own entry. Kept out of line so that the
/// guard's common path stays short.
[[noreturn, gnu::noinline, gnu::cold]] void fault_exit(ThreadContext* ctx, const char* name,
                                                       int signal, sigjmp_buf* outer,
                                                       bool outer_armed) {
    unblock(signal);
    ctx->recovery = outer;
    ctx->recovery_armed = outer_armed;
    Log::recover_after_fault();
    TraceStack* stack = ctx->trace;
    report_fault(stack, name);
    RTException error(stack->fault, stack->dump, stop_exec);
    stack->rewind_to(name);
    stack->leave(name);
    throw error;
}

/// The frame of a guarded call on the caller's context, for a body with no
/// value or a double. One frame holds the trace entry, the caller's recovery
/// point and the new one, so that a guarded call costs one call beyond its
/// body; the trace entry is pushed and popped here rather than by a
/// `TraceScope`, so that every way out is handled here. None of the locals
/// set before the point is taken changes after it, so each still holds its
/// value after a jump to it.
template <class Result>
[[gnu::noinline]] Result guarded_frame(ThreadContext* const ctx, const char* const name,
                                       Result (*const fn)(void*), void* const arg) {
    TraceStack* const stack = ctx->trace;
    stack->push(name);
    sigjmp_buf* const outer = ctx->recovery;
    const bool outer_armed = ctx->recovery_armed;
    // On a cache line of its own: the guard's cost then moves less with
    // where the heap put the thread's records (measured: bench_evaluator).
    alignas(64) sigjmp_buf point;
    // The point is taken without the signal mask: saving it is a system
    // call, and guarded evaluations run by the million.
    if (const int signal = sigsetjmp(point, 0)) fault_exit(ctx, name, signal, outer, outer_armed);
    ctx->recovery = &point;
    ctx->recovery_armed = true;
    const auto disarm = [&] {
        ctx->recovery = outer;
        ctx->recovery_armed = outer_armed;
    };
    if constexpr (std::is_void_v<Result>) {
        try {
            fn(arg);
        } catch (...) {
            disarm();
            stack->leave(name);
            throw;
        }
        disarm();
        stack->pop(name);
    } else {
        Result value;
        try {
            value = fn(arg);
        } catch (...) {
            disarm();
            stack->leave(name);
            throw;
        }
        disarm();
        stack->pop(name);
        return value;
    }
}

std::atomic<bool> toolkit_log_installed{false};

}  // namespace

namespace platform {

void set_signals() {
    TRACE("platform::set_signals");
    install(SIGSEGV, on_fault_signal);
    install(SIGXCPU, on_fault_signal);
    // The file-size limit is met inside a write: a jump out of it would leave
    // the stream locked and half flushed, and the next write to it (a log
    // line, on any thread) waiting for ever. Ignored, the write fails with
    // EFBIG, which its writer reports with the file's name.
    install(SIGXFSZ, SIG_IGN);
    install(SIGBUS, on_fault_signal);
    install(SIGFPE, on_floating_point_signal);
    install(SIGABRT, on_abort_signal);
    install(SIGILL, on_illegal_signal);
#ifdef SIGSTKFLT
    install(SIGSTKFLT, on_illegal_signal);
#endif
    install(SIGSYS, on_illegal_signal);
    // The toolkit's log handler is process-wide: install it once.
    if (Platform::ToolkitLogInstaller installer = Platform::toolkit_log_installer()) {
        if (!toolkit_log_installed.exchange(true)) installer();
    }
}

}  // namespace platform

namespace Platform {

const char* signal_name(int signal) {
    for (const SignalText& entry : signal_texts) {
        if (entry.number == signal) return entry.text;
    }
    return "Unknown Signal";
}

void _rpt_error_(int signal, const char* text) {
    ThreadContext* ctx = own_context();
    if (!ctx) {
        char fault[120];
        std::snprintf(fault, sizeof fault, " %s SIGNAL %d Thread %d\n", text, signal, -1);
        end_process(signal, fault, "*NO TRACEBACK DATA*\n");
    }
    TraceStack* stack = ctx->trace;
    std::snprintf(stack->fault, sizeof stack->fault, " %s SIGNAL %d Thread %d\n", text, signal,
                  ctx->index);
    stack->called_from(10);
    if (ctx->recovery_armed && ctx->recovery) siglongjmp(*ctx->recovery, signal);
    end_process(signal, stack->fault, stack->dump);
}

void test_exception(int p) {
    ThreadContext* ctx = trace_context(-1, "Platform::test_exception");
    const int r = std::rand() & 0xff;
    if (r >= p) return;
    const int signal = (r & 1) ? SIGSEGV : SIGFPE;
    Log::write_flush(ctx->index, "RaiseException %d\n", signal);
    std::printf("RaiseException %d thread %d\n", signal, ctx->index);
    raise(signal);
}

int run_recoverable(ThreadContext* ctx, void (*fn)(void*), void* arg) {
    SavedRecovery saved(ctx);
    sigjmp_buf point;
    // The point is taken without the signal mask: saving it is a system
    // call, and guarded evaluations run by the million.
    if (const int signal = sigsetjmp(point, 0)) {
        after_fault(signal, saved);
        return signal;
    }
    ctx->recovery = &point;
    ctx->recovery_armed = true;
    fn(arg);
    return 0;
}

void run_guarded(const char* name, void (*fn)(void*), void* arg) {
    run_guarded(nullptr, name, fn, arg);
}

void run_guarded(ThreadContext* found, const char* name, void (*fn)(void*), void* arg) {
    guarded_frame(found ? found : current_context(), name, fn, arg);
}

double run_guarded_value(ThreadContext* found, const char* name, double (*fn)(void*), void* arg) {
    return guarded_frame(found ? found : current_context(), name, fn, arg);
}

}  // namespace Platform
