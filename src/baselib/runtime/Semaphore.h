#pragma once
/// Counting semaphore over the toolkit's primitive: the hand-off between a job
/// thread and its workers, and between worker threads and the GUI thread.

#include <atomic>
#include <cstdint>

#include <wx/thread.h>

/// Starts at 0 with no maximum. The `who` labels name the calling operation,
/// so a failure in the log says who waited or posted.
///
/// The count lives in an atomic word in front of the toolkit semaphore, which
/// is touched only when a waiter has to sleep. A waiter first spins briefly
/// for a post: a worker that finishes one job usually gets the next within
/// microseconds, far sooner than a sleeping thread can be woken. The spin
/// never yields and shortens while spins end in sleep, so on a busy machine
/// a waiter blocks rather than spend its partner's processor time.
class Semaphore {
public:
    Semaphore();
    ~Semaphore();
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    /// Blocks until the count is positive, then decrements it.
    /// A toolkit error logs and throws "Semaphore Error" (category 1).
    void wait(const char* who);
    /// Increments the count, waking one waiter.
    /// A toolkit error logs and throws "Semaphore Overflow" (category 1).
    void post(const char* who);

    /// How long a waiter spins before it sleeps, in microseconds (process-wide;
    /// 0 on a single processor).
    static int spin_us();
    static void set_spin_us(int microseconds);

private:
    bool try_take();

    /// This semaphore's current spin in microseconds (-1: the full
    /// budget); shrinks while spins end in sleep.
    std::atomic<int> spin_now_{-1};
    /// Posts minus waiters: negative while threads sleep in `semaphore_`.
    std::atomic<int32_t> count_{0};
    wxSemaphore semaphore_;
};
