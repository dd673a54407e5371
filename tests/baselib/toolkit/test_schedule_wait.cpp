// The waits of the triangular-sweep schedule: a waiter sees every count
// published, wakes when it sleeps, and does not burn its core while the
// worker it waits for is away.
#include <gtest/gtest.h>

#include <time.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "toolkit/PreconditionerSchedule.h"

namespace {

using sparse_precond::TriangularSchedule;
using Progress = TriangularSchedule::Progress;

double thread_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

TEST(ScheduleWait, ALongWaitSleepsUntilTheCountIsPublished) {
    Progress p;
    int32_t seen = 0;
    double cpu = 0;
    std::thread waiter([&] {
        const double start = thread_cpu_seconds();
        seen = TriangularSchedule::wait_for(p, 3);
        cpu = thread_cpu_seconds() - start;
    });
    // Far longer than the spin and yield phases: a waiter that kept spinning
    // would use about all of it.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    TriangularSchedule::finish_piece(p, 2);  // not enough: it sleeps on
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    TriangularSchedule::finish_piece(p, 3);
    waiter.join();
    EXPECT_EQ(seen, 3);
    // The spin and yield phases last about a millisecond each wake; the
    // bound leaves room for a loaded machine's scheduling.
    EXPECT_LT(cpu, 0.1);
}

TEST(ScheduleWait, TwoWorkersWaitingOnEachOtherNeverMissAWakeUp) {
    // Each round each side publishes its piece, then waits for the other's:
    // a lost wake-up hangs the test. Some rounds pause long enough for the
    // other side to fall asleep.
    Progress a, b;
    constexpr int rounds = 300;
    std::atomic<int> done{0};
    auto side = [&](Progress& mine, const Progress& other, int pause_every) {
        for (int k = 1; k <= rounds; ++k) {
            if (k % pause_every == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            TriangularSchedule::finish_piece(mine, k);
            EXPECT_GE(TriangularSchedule::wait_for(other, k), k);
        }
        ++done;
    };
    std::thread one([&] { side(a, b, 7); });
    std::thread two([&] { side(b, a, 11); });
    one.join();
    two.join();
    EXPECT_EQ(done.load(), 2);
    EXPECT_EQ(a.sleepers.load(), 0);
    EXPECT_EQ(b.sleepers.load(), 0);
}

}  // namespace
