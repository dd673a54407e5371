/*
 * Finds the calling thread's context by matching its pthread id against the used slots of the
 * table. A lookup tries the hinted slot first, scans the slots when that misses, and falls back on
 * slot 0, starting the table if nothing has done so yet. trace_context also compares the slot
 * found with the owner its caller expected. Contexts and the slot count are published with release
 * stores, which the acquire loads of the lookups pair with.
 */
#include "runtime/ThreadContext.h"

#include <pthread.h>
#include <unistd.h>

#include "runtime/Log.h"
#include "runtime/RuntimeSettings.h"
#include "runtime/TraceStack.h"

ThreadContext::ThreadContext(FILE* out_stream, FILE* err_stream, TraceStack* stack,
                             ThreadIndex idx)
    : index(idx), out(out_stream), err(err_stream), buffer(new char[buffer_size]()), trace(stack) {}

ThreadContext::~ThreadContext() {
    if (evaluator_pool) {
        // The pool is freed through a function pointer in the runtime settings; when none is set,
        // the pool is left alone.
        if (auto free_pool = runtime_settings().free_evaluator_pool) free_pool(evaluator_pool);
        evaluator_pool = nullptr;
    }
    delete[] buffer;
}

constinit ThreadTable ThreadTable::instance;

ThreadTable& thread_table() {
    return ThreadTable::instance;
}

TraceStack& main_trace_stack() {
    static TraceStack stack;
    return stack;
}

void ThreadTable::start() {
    ThreadTable& table = thread_table();
    // A context in slot 0 means the table has been started, so a later call changes nothing. That
    // lets main_context call this on demand.
    if (table.contexts[0].load(std::memory_order_acquire)) return;
    for (int i = 1; i < slots; ++i) {
        table.thread_ids[i].store(0, std::memory_order_relaxed);
        table.contexts[i].store(nullptr, std::memory_order_relaxed);
    }
    TraceStack& stack = main_trace_stack();
    stack.owner = 0;
    table.thread_ids[0].store(self_id(), std::memory_order_relaxed);
    // The thread id is stored before the context and the count comes last, so a reader that sees
    // the count of 1 also sees a filled slot 0.
    table.contexts[0].store(new ThreadContext(stdout, stdout, &stack, 0), std::memory_order_release);
    table.count.store(1, std::memory_order_release);
}

namespace {

/// Slot of the calling thread, or -1; counts the lookup.
int find_slot(int hint) {
    ThreadTable& table = thread_table();
    const uint64_t self = ThreadTable::self_id();
    const int used = table.count.load(std::memory_order_acquire);
    // A hint is only a guess: out of range, or naming another thread's slot, it costs one test and
    // the scan below decides.
    if (hint >= 0 && hint < used && table.thread_ids[hint].load(std::memory_order_relaxed) == self) {
        if (ThreadContext* ctx = table.contexts[hint].load(std::memory_order_acquire)) {
            ++ctx->lookups;
            return hint;
        }
    }
    for (int i = 0; i < used; ++i) {
        // A slot with the caller's id but no context does not end the search; the scan goes on to
        // later slots.
        if (table.thread_ids[i].load(std::memory_order_relaxed) != self) continue;
        if (ThreadContext* ctx = table.contexts[i].load(std::memory_order_acquire)) {
            ++ctx->lookups;
            return ctx->index;
        }
    }
    return -1;
}

/// The calling thread's context, or null; counts the lookup. The slot the
/// caller names is tried in line, since nearly every traced operation
/// names its own thread's.
[[gnu::always_inline]] inline ThreadContext* find_context(int hint) {
    if (ThreadContext* ctx = context_in_slot(hint)) return ctx;
    // Passes -1 because the hinted slot has just been tried, so find_slot goes straight to the
    // scan.
    const int slot = find_slot(-1);
    return slot < 0 ? nullptr : thread_table().contexts[slot].load(std::memory_order_acquire);
}

ThreadContext* main_context() {
    ThreadContext* ctx = thread_table().contexts[0].load(std::memory_order_acquire);
    if (!ctx) {
        // Code that runs before the program's own start (static set-up, tests)
        // still finds a context.
        ThreadTable::start();
        ctx = thread_table().contexts[0].load(std::memory_order_acquire);
    }
    return ctx;
}

}  // namespace

ThreadIndex thread_index(int hint) {
    const int slot = find_slot(hint);
    // Slot 0 also stands for "not registered", so a caller cannot tell that case from the main
    // thread by the result.
    return static_cast<ThreadIndex>(slot < 0 ? 0 : slot);
}

ThreadContext* current_context(int hint) {
    ThreadContext* ctx = find_context(hint);
    return ctx ? ctx : main_context();
}

// A hit on the named slot is not added to the lookup count, unlike one through context_in_slot;
// only the fallback counts.
ThreadContext* context_for(int index) {
    ThreadTable& table = thread_table();
    if (index >= 0 && index < table.count.load(std::memory_order_acquire) &&
        table.thread_ids[index].load(std::memory_order_relaxed) == ThreadTable::self_id()) {
        if (ThreadContext* ctx = table.contexts[index].load(std::memory_order_acquire)) return ctx;
    }
    return current_context(-1);
}

// Does not compare thread ids, so the context may belong to another thread. Null also comes back
// for a used slot that holds no context.
ThreadContext* context_at(int index) {
    ThreadTable& table = thread_table();
    if (index < 0 || index >= table.count.load(std::memory_order_acquire)) return nullptr;
    return table.contexts[index].load(std::memory_order_acquire);
}

namespace {

/// The mismatch report of `trace_context`, kept out of its common path.
[[gnu::noinline, gnu::cold]] void report_mismatch(ThreadContext* ctx, int owner,
                                                  const char* label) {
    Log::write_flush(ctx->index, "Thread Mismatch was %d is %d(%d) in %s\n", owner, ctx->index,
                     static_cast<int>(gettid()), label ? label : "(null)");
    if (FILE* log = Log::stream()) std::fprintf(log, "%s\n", ctx->trace->print_chain(10));
}

}  // namespace

ThreadContext* trace_context(int owner, const char* label) {
    // The owner doubles as the hint, so when the expected thread is calling, the first slot tried
    // is the right one.
    ThreadContext* found = find_context(owner);
    ThreadContext* ctx = found ? found : main_context();
    const RuntimeSettings& settings = runtime_settings();
    // With the check on, owner 2 against a caller in slot 0 is reported. Owner -1, meaning no
    // owner, is reported only if the wide switch is on too. Either way the caller's own context is
    // returned.
    if (settings.thread_check.load(std::memory_order_relaxed) && owner != ctx->index &&
        (settings.thread_check_wide.load(std::memory_order_relaxed) || owner != -1)) {
        report_mismatch(ctx, owner, label);
    }
    return ctx;
}
