#include "runtime/Mutex.h"

#include <string>

#include "runtime/Log.h"
#include "runtime/RTException.h"
#include "runtime/TraceStack.h"

namespace {

const char* text_or_null(const char* text) {
    return text ? text : "(null)";
}

/// Logs a refused unlock with the caller's newest trace entries.
void log_unlock_error(const Mutex* mutex, int code, const char* owner) {
    ThreadContext* ctx = current_context();
    Log::write_flush(ctx->index, "Unlock Mutex %p ERROR (%d).  Owner is %s tbtable->%p\n",
                     static_cast<const void*>(mutex), code, text_or_null(owner),
                     static_cast<const void*>(ctx->trace));
    ctx->trace->print_chain(Log::stream(), 10);
}

}  // namespace

bool Mutex::lock(const char* name, int thread) {
    const wxMutexError code = mutex.Lock();
    if (code != wxMUTEX_NO_ERROR) {
        char message[256];
        std::snprintf(message, sizeof message, "Lock %p (%s) returns error %d",
                      static_cast<const void*>(this), text_or_null(name), static_cast<int>(code));
        throw RTException(message, stop_exec);
    }
    ++lock_count;
    owner_name.store(name, std::memory_order_relaxed);
    owner_thread.store(static_cast<ThreadIndex>(thread), std::memory_order_relaxed);
    return true;
}

bool Mutex::try_lock(const char* name, int /*thread*/) {
    if (mutex.TryLock() != wxMUTEX_NO_ERROR) return false;
    ++lock_count;
    owner_name.store(name, std::memory_order_relaxed);
    owner_thread.store(current_context()->index, std::memory_order_relaxed);
    return true;
}

bool Mutex::unlock(const char* /*name*/) {
    // Unlocking a free toolkit mutex of the default kind is undefined, so a
    // free lock is refused here as the toolkit would refuse a bad unlock.
    if (lock_count <= 0) {
        log_unlock_error(this, static_cast<int>(wxMUTEX_UNLOCKED), owner_name.load());
        return true;
    }
    const int remaining = lock_count - 1;
    const char* owner = owner_name.load(std::memory_order_relaxed);
    const ThreadIndex thread = owner_thread.load(std::memory_order_relaxed);
    // The fields change while the lock is still held, so no other holder can
    // see them half-written.
    lock_count = remaining;
    if (remaining == 0) {
        owner_name.store(nullptr, std::memory_order_relaxed);
        owner_thread.store(-1, std::memory_order_relaxed);
    }
    const wxMutexError code = mutex.Unlock();
    if (code != wxMUTEX_NO_ERROR) {
        lock_count = remaining + 1;  // refused: the fields stay as they were
        owner_name.store(owner, std::memory_order_relaxed);
        owner_thread.store(thread, std::memory_order_relaxed);
        log_unlock_error(this, static_cast<int>(code), owner);
    }
    return true;
}

void Mutex::report(FILE* stream) {
    if (!stream) return;
    std::fprintf(stream, "[T %d] TryLock %p is ", owner_thread.load(std::memory_order_relaxed),
                 static_cast<const void*>(this));
    const char* holder = owner_name.load(std::memory_order_relaxed);
    if (try_lock(holder, -1)) {
        std::fprintf(stream, "Free\n");
        unlock(holder);
    } else {
        std::fprintf(stream, "Held by %s\n", text_or_null(owner_name.load()));
    }
}

Locker::Locker(Mutex& mutex, const char* name, int thread) : mutex_(mutex) {
    mutex_.lock(name, thread);
}

Locker::~Locker() {
    mutex_.unlock(mutex_.owner_name.load(std::memory_order_relaxed));
}
