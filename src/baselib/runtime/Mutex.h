#pragma once
/// Named lock over the toolkit's mutex, and its scoped companion. The lock
/// records who holds it so that a deadlock or a bad unlock can be read from
/// the log.

#include <atomic>
#include <cstdint>
#include <cstdio>

#include <wx/thread.h>

#include "runtime/ThreadContext.h"

/// A non-recursive lock that remembers its holder. The holder fields are
/// written only by the holding thread; `report` and the unlock message read
/// them without the lock and may see a holder that is just changing.
class Mutex {
public:
    wxMutex mutex;                                 ///< The toolkit's default, non-recursive kind.
    std::atomic<const char*> owner_name{nullptr};  ///< Not owned. Null when free.
    int32_t lock_count = 0;                        ///< Holds not yet released; 0 when free.
    std::atomic<ThreadIndex> owner_thread{-1};     ///< Table index of the holder; -1 when free.

    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    /// Waits for the lock and records `name` and `thread` as its holder.
    /// A toolkit error throws "Lock %p (%s) returns error %d" (category 1).
    bool lock(const char* name, int thread);
    /// Takes the lock only when it is free; records the caller's own table
    /// index (the argument is ignored). False when busy, and nothing changes.
    bool try_lock(const char* name, int thread);
    /// Releases the lock. A refused unlock (including one of a free lock) is
    /// only logged, never thrown, because `Locker`'s destructor calls this.
    /// Always true.
    bool unlock(const char* name);
    /// Writes "[T %d] TryLock %p is " and then "Free" or "Held by <name>".
    void report(FILE* stream);
};

/// Holds a `Mutex` for the lifetime of the scope, also when an exception
/// leaves it.
class Locker {
public:
    Locker(Mutex& mutex, const char* name, int thread);
    ~Locker();
    Locker(const Locker&) = delete;
    Locker& operator=(const Locker&) = delete;

private:
    Mutex& mutex_;
};
