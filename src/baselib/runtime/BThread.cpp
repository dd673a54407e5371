#include "runtime/BThread.h"

#include <chrono>
#include <cstdlib>
#include <exception>
#include <new>
#include <thread>

#include <wx/init.h>
#include <wx/module.h>

#include "runtime/ErrorEntries.h"
#include "runtime/FaultGuard.h"
#include "runtime/Log.h"
#include "runtime/Mutex.h"
#include "runtime/Platform.h"
#include "runtime/RTException.h"
#include "runtime/TraceStack.h"

namespace {

/// The toolkit's thread class needs its modules; the programs start them
/// before any thread is made, code run without a program (tests, tools) gets
/// them here on first use.
void ensure_toolkit() {
    static const bool ready = wxModule::AreInitialized() || wxInitialize();
    (void)ready;
}

}  // namespace

Mutex& table_mutex() {
    static Mutex mutex;
    return mutex;
}

BThread::BThread(FILE* out, FILE* err) : wxThread((ensure_toolkit(), wxTHREAD_JOINABLE)) {
    ThreadTable& table = thread_table();
    Locker hold(table_mutex(), "Bthread", -1);
    auto* stack = new TraceStack(*current_context()->trace);
    const int used = table.count.load(std::memory_order_acquire);
    int slot = 0;
    for (int i = 1; i < used; ++i) {
        if (table.thread_ids[i].load(std::memory_order_relaxed) == 0) {
            slot = i;
            break;
        }
    }
    if (slot == 0 && used < ThreadTable::slots) slot = used;
    if (slot == 0) {
        delete stack;
        return;
    }
    index = static_cast<ThreadIndex>(slot);
    context = new ThreadContext(out, err, stack, index);
    stack->owner = slot;
    table.contexts[slot].store(context, std::memory_order_release);
    table.thread_ids[slot].store(ThreadTable::placeholder_id, std::memory_order_release);
    // The slot is filled before the count makes it visible to lookups.
    if (slot == used) table.count.store(used + 1, std::memory_order_release);
}

BThread::~BThread() {
    if (index == 0) return;  // no slot, and slot 0 is the main thread's
    ThreadTable& table = thread_table();
    Locker hold(table_mutex(), "~Bthread", index);
    // The slot is emptied before the context goes, so a diagnostic walk of the
    // table never meets a freed context.
    table.contexts[index].store(nullptr, std::memory_order_release);
    table.thread_ids[index].store(0, std::memory_order_release);
    TraceStack* stack = context->trace;
    delete context;
    delete stack;
    context = nullptr;
}

int BThread::start() {
    if (index == 0) {
        // Without a slot the thread would take over slot 0's identity.
        Log::write_flush(index, "wx Create error %d\n", static_cast<int>(wxTHREAD_NO_RESOURCE));
        return wxTHREAD_NO_RESOURCE;
    }
    const wxThreadError created = Create();
    if (created != wxTHREAD_NO_ERROR) {
        Log::write_flush(index, "wx Create error %d\n", static_cast<int>(created));
        return created;
    }
    const wxThreadError ran = Run();
    if (ran != wxTHREAD_NO_ERROR) {
        Log::write_flush(index, "wx Run error %d\n", static_cast<int>(ran));
        return ran;
    }
    started_.store(true, std::memory_order_release);
    return 0;
}

wxThread::ExitCode BThread::wait() {
    if (index == thread_table().gui_index) {
        throw RTException("Bthread Wait for GUI Thread!", stop_exec);
    }
    // The toolkit refuses (and asserts on) a join of a thread never started.
    if (!started_.load(std::memory_order_acquire)) return nullptr;
    return Wait();
}

wxThread::ExitCode BThread::Entry() {
    thread_table().thread_ids[index].store(ThreadTable::self_id(), std::memory_order_release);
    // An exception must not leave the toolkit's thread body, which would end
    // the process.
    try {
        try {
            platform::set_signals();
        } catch (...) {
            // Short of memory for the handlers' setup: the thread still does
            // its work, so that whoever waits for it is answered.
            Log::write_flush(index, "Bthread %d runs without its signal setup\n", index);
        }
        run();
    } catch (const RTException& e) {
        try {
            e.report(context->out, "Bthread");
        } catch (...) {
            // No memory for the report: the thread still ends in order.
        }
    } catch (const std::bad_alloc&) {
        Platform::note_memory_ran_out();
        try {
            Log::write_flush(index, "Bthread %d Out of memory\n", index);
        } catch (...) {
        }
    } catch (...) {
        try {
            Log::write_flush(index, "Bthread %d Caught Anonymous Exception\n", index);
        } catch (...) {
        }
    }
    // The toolkit's thread exit formats a trace text without checking its
    // allocations: a full address space there ends the process.
    if (void* probe = std::malloc(65536)) {
        std::free(probe);
    } else {
        Platform::release_memory_reserve();
    }
    // The system gives an ended thread's id to the next new thread, which must
    // not find this context by it while this object still holds the slot.
    thread_table().thread_ids[index].store(ThreadTable::placeholder_id, std::memory_order_release);
    return nullptr;
}

bool is_current_thread(int index) {
    const ThreadTable& table = thread_table();
    if (index < 0 || index >= table.count.load(std::memory_order_acquire)) return false;
    return table.thread_ids[index].load(std::memory_order_relaxed) == ThreadTable::self_id();
}

void require_gui_thread(const char* name) {
    if (is_current_thread(thread_table().gui_index)) return;
    char message[256];
    std::snprintf(message, sizeof message, "Call %s from wrong thread!", name ? name : "(null)");
    uncle(message);
}

int test_stop(std::atomic<int>* word) {
    if (!word) return 0;
    const int entry = word->load();
    if (entry == 0) return 0;
    while (word->load() == 1) sleep_ms(200);
    int expected = 2;
    if (word->compare_exchange_strong(expected, 0)) {
        throw RTException("TEST_STOP INTERRUPT", stop_exec);
    }
    return entry;
}

void sleep_ms(int milliseconds) {
    if (milliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

uint64_t current_thread_id() {
    return static_cast<uint64_t>(wxThread::GetCurrentId());
}
