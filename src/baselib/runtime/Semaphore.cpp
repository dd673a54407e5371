#include "runtime/Semaphore.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "runtime/Log.h"
#include "runtime/RTException.h"

namespace {

const char* text_or_null(const char* text) {
    return text ? text : "(null)";
}

std::atomic<int>& spin_budget() {
    static std::atomic<int> budget{std::thread::hardware_concurrency() > 1 ? 200 : 0};
    return budget;
}

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

}  // namespace

Semaphore::Semaphore() : semaphore_(0, 0) {}

Semaphore::~Semaphore() = default;

int Semaphore::spin_us() {
    return spin_budget().load(std::memory_order_relaxed);
}

void Semaphore::set_spin_us(int microseconds) {
    spin_budget().store(microseconds > 0 ? microseconds : 0, std::memory_order_relaxed);
}

bool Semaphore::try_take() {
    int32_t c = count_.load(std::memory_order_relaxed);
    while (c > 0) {
        if (count_.compare_exchange_weak(c, c - 1, std::memory_order_acquire,
                                         std::memory_order_relaxed)) {
            return true;
        }
    }
    return false;
}

void Semaphore::wait(const char* who) {
    // Spin only while spinning pays: a spin that ended in sleep halves this
    // semaphore's next spin, one that met its post doubles it back. A yield
    // in the spin would hand the processor to whatever else runs there, and
    // on a busy machine the waiter would then lose its slice for nothing,
    // so the spin only pauses and the wait then sleeps.
    const int limit = spin_us();
    int budget = std::min(spin_now_.load(std::memory_order_relaxed), limit);
    if (budget < 0) budget = limit;
    if (budget > 0) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(budget);
        for (unsigned i = 1;; ++i) {
            if (try_take()) {
                spin_now_.store(std::min(std::max(2 * budget, 1), limit),
                                std::memory_order_relaxed);
                return;
            }
            cpu_relax();
            if ((i & 63) == 0 && std::chrono::steady_clock::now() >= until) break;
        }
        spin_now_.store(budget / 2, std::memory_order_relaxed);
    } else if (limit > 0) {
        // After misses: spin again the next time, a little.
        spin_now_.store(1, std::memory_order_relaxed);
    }
    if (count_.fetch_sub(1, std::memory_order_acquire) > 0) return;
    if (semaphore_.Wait() != wxSEMA_NO_ERROR) {
        count_.fetch_add(1, std::memory_order_relaxed);  // no longer waiting
        Log::write_current_flush("Semaphore %p ERROR in %s\n", static_cast<const void*>(this),
                                 text_or_null(who));
        throw RTException("Semaphore Error", stop_exec);
    }
}

void Semaphore::post(const char* who) {
    if (count_.fetch_add(1, std::memory_order_release) >= 0) return;  // nobody sleeps
    if (semaphore_.Post() != wxSEMA_NO_ERROR) {
        Log::write_current_flush("Semaphore %p ERROR Bad Signal by %s\n",
                                 static_cast<const void*>(this), text_or_null(who));
        throw RTException("Semaphore Overflow", stop_exec);
    }
}
