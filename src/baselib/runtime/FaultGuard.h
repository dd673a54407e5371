#pragma once
/// Fault signals turned into errors. Each registered thread's context points
/// at the recovery point of its innermost guard; a guarded operation arms its
/// own, restores the one it found on every way out, and turns a fault signal that reaches
/// its point into an `RTException` of category 1.

#include <csetjmp>
#include <new>
#include <type_traits>
#include <utility>

class ThreadContext;

namespace platform {

/// Installs the fault-signal handlers (empty mask, no flags, so a signal stays
/// blocked while its handler runs) and, once per process, the toolkit log
/// routing that a higher layer may have registered. Installing again changes
/// nothing.
void set_signals();

}  // namespace platform

namespace Platform {

/// Description of a signal number from the signal name table;
/// "Unknown Signal" for numbers it does not list.
const char* signal_name(int signal);

/// The report step of every fault handler: writes " %s SIGNAL %d Thread %d\n"
/// into the thread's fault text, builds its "Called from" dump and jumps to
/// its recovery point. A thread without an armed point of its own (or not
/// registered at all) writes the fault to the log and standard error and ends
/// the process by the signal. Never returns.
[[noreturn]] void _rpt_error_(int signal, const char* text);

/// Fault injection: with chance p/256 raises a segmentation fault (odd draw)
/// or a floating-point exception (even draw) in the calling thread.
void test_exception(int p);

/// Runs fn(arg) with the context's own recovery point armed. Returns 0 when fn
/// returns, or the signal number when a fault signal reached the point. The
/// recovery point found on entry is back in place on every way out, also when
/// an exception leaves fn. After a fault the log mutex is released when the
/// thread held it, so the caller may log.
int run_recoverable(ThreadContext* ctx, void (*fn)(void*), void* arg);

/// Runs fn(arg) as the guarded operation `name`: pushes the name, and turns a
/// fault into `report_fault`, an `RTException` (fault text, dump, 1) and a
/// trace stack cut back to the operation's own entry, then throws it.
void run_guarded(const char* name, void (*fn)(void*), void* arg);
/// The same on the calling thread's context, found by the caller.
void run_guarded(ThreadContext* ctx, const char* name, void (*fn)(void*), void* arg);
/// The same for a body with a double value, passed back in a register: the
/// path of guarded evaluation, which runs at every point.
double run_guarded_value(ThreadContext* ctx, const char* name, double (*fn)(void*), void* arg);

/// The fault guard around a body: `fault_guard("Class::op", [&] { ... })`.
/// Returns what the body returns (by value). With `ctx`, the calling
/// thread's context, the guard need not look it up.
template <class Body>
auto fault_guard(ThreadContext* ctx, const char* name, Body&& body) {
    using Callable = std::remove_reference_t<Body>;
    using Value = std::remove_cvref_t<std::invoke_result_t<Body&>>;
    if constexpr (std::is_void_v<Value>) {
        run_guarded(
            ctx, name, [](void* p) { (*static_cast<Callable*>(p))(); }, &body);
    } else if constexpr (std::is_same_v<Value, double>) {
        return run_guarded_value(
            ctx, name, [](void* p) -> double { return (*static_cast<Callable*>(p))(); }, &body);
    } else {
        /// Room for the result, filled only when the body returns.
        struct Call {
            explicit Call(Callable* b) : body(b) {}
            Call(const Call&) = delete;
            Call& operator=(const Call&) = delete;
            Callable* body;
            alignas(Value) unsigned char bytes[sizeof(Value)];
            bool made = false;
            Value* value() { return std::launder(reinterpret_cast<Value*>(bytes)); }
            ~Call() {
                if (made) value()->~Value();
            }
        } call(&body);
        run_guarded(
            ctx, name,
            [](void* p) {
                auto* c = static_cast<Call*>(p);
                ::new (static_cast<void*>(c->bytes)) Value((*c->body)());
                c->made = true;
            },
            &call);
        return Value(std::move(*call.value()));
    }
}

template <class Body>
auto fault_guard(const char* name, Body&& body) {
    return fault_guard(nullptr, name, std::forward<Body>(body));
}

}  // namespace Platform
