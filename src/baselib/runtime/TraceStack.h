#pragma once
/// The per-thread stack of traced operation names. Entries are the addresses
/// of constant name strings and are compared by identity, so each traced
/// operation uses exactly one string constant for its name.

#include <cstdio>
#include <exception>

class ThreadContext;

/// Stack of operation names; grows toward index 0 in steps of 64 slots, up to
/// 8192. The newest entry sits at `top`, the oldest at `count` - 1.
class TraceStack {
public:
    static constexpr int grow_step = 64;
    static constexpr int max_entries = 8192;

    const char** items = nullptr;  ///< Owned. Null until the first push.
    int top = 0;                   ///< Index of the newest entry; `count` when empty.
    int count = 0;                 ///< Slots in `items`.
    int dump_limit = 1024;         ///< Size of `dump`.
    char line[84] = {};            ///< Scratch line while building dumps.
    char* dump = nullptr;          ///< Owned. Text of the last dump built.
    int owner = 0;                 ///< Table index of the owning thread.
    char fault[120] = {};          ///< Text of the last fault signal.

    TraceStack();
    /// Copies the entries, so a new thread's stack shows its creator's chain.
    TraceStack(const TraceStack& other);
    TraceStack& operator=(const TraceStack&) = delete;
    ~TraceStack();

    /// Pushes a name; grows the array when it is full.
    void push(const char* name) {
        if (top == 0) {
            grow();
        } else {
            --top;
        }
        items[top] = name;
    }
    /// Pops on a normal exit; a different name on top raises "STACK ERROR LEAVING".
    void pop(const char* name) {
        const int t = top;
        top = t + 1;
        if (items[t] != name) leave_error(name);
    }
    /// Pops on an exception exit: a mismatch is logged, never thrown, because an
    /// exception is already in flight.
    void leave(const char* name);

    /// Adds 64 slots below the entries (they move up by 64); "TRACEBACK OVERFLOW."
    /// past 8192.
    void grow();
    [[noreturn]] void leave_error(const char* name);

    bool empty() const { return top >= count; }
    int depth() const { return count - top; }

    /// The newest n entries as one line "<-%s " each; "*NO TRACEBACK DATA*" for
    /// a stack that never held an entry. Result lives in `dump`.
    const char* print_chain(int n);
    /// The same chain and a newline, written to a stream.
    void print_chain(FILE* stream, int n);
    /// One "Called from" line per run of equal entries, newest first, at most
    /// n + 1 lines. Result lives in `dump`.
    const char* called_from(int n = 10);
    /// `called_from` (10 or n lines), then the text and "Table %p\n" to the stream.
    const char* dump_n(FILE* stream, int n);
    const char* dump_to(FILE* stream) { return dump_n(stream, 10); }

    /// Drops entries from the top until the newest is `name` or none are left.
    void rewind_to(const char* name);
    /// The k-th entry from the newest (0 is the newest); null beyond the oldest.
    const char* entry(int k) const;
    /// As `entry`, with "(null)" beyond the oldest.
    const char* entry_text(int k) const;

private:
    void compose_message(char* out, int size, const char* name) const;
};

/// Writes every registered thread's trace to the stream.
void trace_all(FILE* stream);
/// After a fault signal: "Error in %s: %s\n" to standard output and the log,
/// then every thread's trace to the log stream.
void report_fault(TraceStack* stack, const char* operation);

/// Pushes a traced operation's name on the calling thread's stack for the
/// lifetime of the scope. The destructor checks the name on a normal exit (and
/// may throw), and only logs a mismatch while an exception is in flight: a
/// scope opened in a destructor during unwinding never throws out of it.
/// A matching exit costs a compare and an increment; the exception state is
/// asked only on a mismatch.
class TraceScope {
public:
    explicit TraceScope(const char* name);
    /// Looks the context up through the owner check (container operations).
    TraceScope(const char* name, int owner);
    /// On the calling thread's context, which the caller has found already.
    TraceScope(const char* name, ThreadContext* context);
    TraceScope(const TraceScope&) = delete;
    TraceScope& operator=(const TraceScope&) = delete;
    ~TraceScope() noexcept(false) {
        TraceStack& s = *stack_;
        if (s.top < s.count && s.items[s.top] == name_) {
            ++s.top;
        } else if (std::uncaught_exceptions() > 0) {
            s.leave(name_);
        } else {
            s.pop(name_);
        }
    }
    /// The calling thread's context, found on entry.
    ThreadContext* context() const { return context_; }

private:
    ThreadContext* context_;
    TraceStack* stack_;
    const char* name_;
};

/// Traces the enclosing operation under one constant name.
#define TRACE(name) TraceScope trace_scope_(name)
/// Traces a container operation that allocates or frees on behalf of `owner`.
#define TRACE_OWNER(name, owner) TraceScope trace_scope_(name, owner)
