#pragma once
/// Per-thread context and the process-wide table of registered threads. There
/// is no thread-local storage: a thread finds its context by comparing its
/// system thread id with the table, helped by a hint index.

#include <atomic>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <pthread.h>

#include "runtime/RTException.h"

class TraceStack;
class EvaluatorPool;
struct MatrixWorkspace;
struct NurbsWork;

/// A thread's slot in the thread table; 0 is the main thread, -1 no owner.
using ThreadIndex = int16_t;

/// Everything one thread keeps for itself: its streams, scratch buffer, trace
/// stack, byte counter, work records of other subsystems and the fault guard's
/// recovery point. Written only by its own thread.
class ThreadContext {
public:
    static constexpr int buffer_size = 1024;

    ThreadIndex index = 0;
    FILE* out = nullptr;      ///< Not owned. Error reports and traces of the thread.
    FILE* err = nullptr;      ///< Not owned. The thread's error file.
    char* buffer = nullptr;   ///< Owned. Scratch for message formatting.
    TraceStack* trace = nullptr;  ///< Not owned (the thread record owns it).
    int64_t bytes = 0;        ///< Container bytes allocated by this thread; may go negative.
    int64_t lookups = 0;      ///< Successful context lookups (statistics).
    EvaluatorPool* evaluator_pool = nullptr;  ///< Owned; freed by the destructor if left.
    MatrixWorkspace* matrix_work = nullptr;   ///< Freed by its owner.
    void* complex_work = nullptr;             ///< Freed by its owner.
    NurbsWork* nurbs_work = nullptr;          ///< Freed by `free_nurbs_work`.
    RTException error;        ///< Staging record of the error entries.
    /// Not owned. The innermost guard's recovery point, in that guard's own
    /// frame: a guard arms and disarms it by a pointer, never a copy.
    sigjmp_buf* recovery = nullptr;
    bool recovery_armed = false;
    /// Set by a thread other than the GUI thread while it waits for the
    /// answer of an engine dialog that the GUI thread shows for it; read by
    /// the GUI thread.
    std::atomic<uint8_t> waiting_mark{0};

    ThreadContext(FILE* out_stream, FILE* err_stream, TraceStack* stack, ThreadIndex idx);
    ThreadContext(const ThreadContext&) = delete;
    ThreadContext& operator=(const ThreadContext&) = delete;
    ~ThreadContext();
};

/// Process-wide table of registered threads: 255 slots, slot 0 the main thread.
/// Each slot is one atomic word, so lookups read it without a lock; thread
/// registration and removal serialise on their own mutex.
struct ThreadTable {
    static constexpr int slots = 255;
    /// Placeholder id of a slot taken by a thread that has not started yet.
    static constexpr uint64_t placeholder_id = 0xdeadbeef;

    std::atomic<uint64_t> thread_ids[slots];      ///< 0 marks a free slot.
    std::atomic<ThreadContext*> contexts[slots];  ///< Null for a free slot.
    std::atomic<int> count{0};                    ///< Slots ever used; never decreases.
    int gui_index = 0;

    /// The one table of the process. Constant-initialised, so it is there
    /// before any start-up code runs.
    static ThreadTable instance;

    /// Puts the calling thread in slot 0 with a fresh context and the main
    /// thread's trace stack, clears slots 1..254. Run at program start.
    static void start();
    /// The calling thread's system id as stored in the table.
    static uint64_t self_id() { return static_cast<uint64_t>(pthread_self()); }
};

/// The one table of the process.
ThreadTable& thread_table();

/// The calling thread's context when it is the one in slot `hint` (a counted
/// lookup), else null. In line, for the paths that ask at every point; the
/// caller falls back on `current_context`.
[[gnu::always_inline]] inline ThreadContext* context_in_slot(int hint) {
    ThreadTable& table = ThreadTable::instance;
    if (hint >= 0 && hint < table.count.load(std::memory_order_acquire) &&
        table.thread_ids[hint].load(std::memory_order_relaxed) == ThreadTable::self_id()) {
        if (ThreadContext* ctx = table.contexts[hint].load(std::memory_order_acquire)) {
            ++ctx->lookups;
            return ctx;
        }
    }
    return nullptr;
}

/// The main thread's trace stack (a process-wide object).
TraceStack& main_trace_stack();

/// The calling thread's table index (0 when it is not registered).
ThreadIndex thread_index(int hint = -1);
/// The calling thread's context (the main thread's when not registered).
ThreadContext* current_context(int hint = -1);
/// The context in slot `index` if it belongs to the caller, else `current_context`.
ThreadContext* context_for(int index);
/// Any thread's context within the used slots, else null.
ThreadContext* context_at(int index);
/// The caller's context, reporting a thread-ownership mismatch against `owner`
/// when the thread-check switch is on.
ThreadContext* trace_context(int owner, const char* label);
