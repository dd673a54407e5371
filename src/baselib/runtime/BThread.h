#pragma once
/// Registered threads. Every thread that runs engine code holds one slot of
/// the process-wide thread table, which pairs its system id with its
/// `ThreadContext`; a `BThread` takes the lowest free slot when it is made and
/// gives it back when it is destroyed.

#include <atomic>
#include <cstdint>
#include <cstdio>

#include <wx/thread.h>

#include "runtime/ThreadContext.h"

class Mutex;

/// A joinable toolkit thread with a table slot and a context of its own.
/// `index` 0 means the table was full: the thread has no context, must not be
/// started, and the creator gives it up.
class BThread : public wxThread {
public:
    ThreadIndex index = 0;
    ThreadContext* context = nullptr;  ///< Owned, with its trace stack.

    /// Registers the thread: copies the creator's trace stack, takes a slot
    /// and makes the context with the two streams (not owned).
    BThread(FILE* out, FILE* err);
    /// Gives the slot back. The system thread must have been waited for.
    ~BThread() override;

    /// Creates and starts the system thread with the default stack size.
    /// 0 on success, else the toolkit's code (logged).
    int start();
    /// Joins the thread and returns its exit code. A thread without a slot
    /// raises "Bthread Wait for GUI Thread!".
    ExitCode wait();

    /// The thread's work, run on the new thread.
    virtual void run() = 0;

protected:
    /// Stores the system id in the slot, installs the fault handlers, runs.
    ExitCode Entry() override;

private:
    std::atomic<bool> started_{false};
};

/// The lock taken while a thread registers ("Bthread") or leaves ("~Bthread").
Mutex& table_mutex();

/// True when `index` is a used slot and belongs to the calling thread.
bool is_current_thread(int index);
/// Returns on the GUI thread; elsewhere `uncle` "Call %s from wrong thread!".
void require_gui_thread(const char* name);
/// The polled stop and pause test of a job's control word: 0 and null give 0;
/// while 1 (paused) sleeps in 200 ms steps; 2 is cleared and raises
/// "TEST_STOP INTERRUPT"; otherwise the value read on entry.
int test_stop(std::atomic<int>* word);
void sleep_ms(int milliseconds);
/// The calling thread's system id, as the thread table stores it.
uint64_t current_thread_id();
