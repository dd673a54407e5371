// The batch program's job records and the job chain that links them.

#include <string>

#include "control/PDEThread.h"
#include "runtime/BThread.h"
#include "runtime/ErrorEntries.h"
#include "runtime/Log.h"
#include "runtime/Mutex.h"
#include "runtime/RTException.h"
#include "runtime/ThreadContext.h"
#include "runtime/TraceStack.h"

namespace {

/// Head of the job chain; main thread only.
PageItem* g_head = nullptr;

}  // namespace

PageItem::PageItem() : thread(static_cast<int16_t>(::thread_index())) {}

PageItem::PageItem(const char* script_path) : thread(static_cast<int16_t>(::thread_index())) {
    {
        TraceScope trace("PageItem::PageItem");
        path.assign(script_path ? script_path : "");
        split_path(path, folder, name, extension);
    }
    Locker hold(chain_mutex(), "PageItem", thread);
    PageItem* last = g_head;
    while (last && last->next) last = last->next;
    if (last) {
        last->next = this;
        prior = last;
    } else {
        g_head = this;
    }
}

PageItem::~PageItem() {
    remove();
    if (job) {
        PDEThread* owned = job;
        job = nullptr;
        // The thread's destructor clears its record's link; it is gone already.
        owned->page = nullptr;
        delete owned;
    }
}

PageItem* PageItem::remove() {
    // A record that never joined the chain has nothing to unlink.
    if (!prior && g_head != this) return this;
    try {
        TraceScope trace("PageItem::remove");
        Locker hold(chain_mutex(), "PageItem::remove", thread);
        require_gui_thread("PageItem::~PageItem");
        if (prior) {
            if (prior->next != this) Exec_Error("PageItem link error prior->next != this\n");
            prior->next = next;
        } else {
            g_head = next;
        }
        if (next) {
            if (next->prior != this) Exec_Error("PageItem link error next->prior != this\n");
            next->prior = prior;
        }
        next = nullptr;
        prior = nullptr;
        return this;
    } catch (const RTException&) {
        Log::write_flush(thread, "Exception in PageItem remove \n");
        return nullptr;
    }
}

PageItem* PageItem::chain_head() {
    return g_head;
}

Mutex& PageItem::chain_mutex() {
    static Mutex mutex;
    return mutex;
}
