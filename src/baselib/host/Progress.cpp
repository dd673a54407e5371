/*
 * Passes each progress request to the gauge held in one process-wide pointer, which the program
 * sets or clears through set_progress_front.
 */
#include "host/Progress.h"

#include <atomic>

namespace {

std::atomic<ProgressFront*> g_front{nullptr};

}  // namespace

void set_progress_front(ProgressFront* front) {
    // Release pairs with the acquire in progress_front: a thread that sees the pointer also sees
    // the gauge as it was built before it was installed.
    g_front.store(front, std::memory_order_release);
}

ProgressFront* progress_front() {
    return g_front.load(std::memory_order_acquire);
}

void Progress::start(void* handle, const char* message, int total, bool percent) {
    if (ProgressFront* front = progress_front()) front->start(handle, message, total, percent);
}

void Progress::update(void* handle, int value) {
    if (ProgressFront* front = progress_front()) front->update(handle, value);
}

void Progress::increment(void* handle, int n) {
    if (n <= 0) return;
    if (ProgressFront* front = progress_front()) front->increment(handle, n);
}

void Progress::idle(void* handle) {
    if (ProgressFront* front = progress_front()) front->idle(handle);
}
