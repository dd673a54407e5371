#include <gtest/gtest.h>

#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "LogCapture.h"
#include "runtime/Mutex.h"
#include "runtime/RTException.h"
#include "runtime/Semaphore.h"

namespace {

std::string report_of(Mutex& mutex) {
    MemoryFile file;
    mutex.report(file.get());
    return file.text();
}

std::string address_of(const void* p) {
    char text[32];
    std::snprintf(text, sizeof text, "%p", p);
    return text;
}

TEST(Mutex, LockRecordsHolderAndUnlockClearsIt) {
    Mutex mutex;
    EXPECT_EQ(mutex.owner_thread, -1);
    EXPECT_EQ(mutex.owner_name, nullptr);
    EXPECT_EQ(mutex.lock_count, 0);

    const char* name = "A";
    EXPECT_TRUE(mutex.lock(name, 3));
    EXPECT_EQ(mutex.owner_thread, 3);
    EXPECT_EQ(mutex.owner_name, name);
    EXPECT_EQ(mutex.lock_count, 1);
    EXPECT_EQ(report_of(mutex), "[T 3] TryLock " + address_of(&mutex) + " is Held by A\n");

    EXPECT_TRUE(mutex.unlock("ignored"));
    EXPECT_EQ(mutex.owner_thread, -1);
    EXPECT_EQ(mutex.owner_name, nullptr);
    EXPECT_EQ(mutex.lock_count, 0);
}

TEST(Mutex, ReportOnAFreeMutexLeavesItFree) {
    Mutex mutex;
    EXPECT_EQ(report_of(mutex), "[T -1] TryLock " + address_of(&mutex) + " is Free\n");
    EXPECT_EQ(mutex.owner_thread, -1);
    EXPECT_EQ(mutex.owner_name, nullptr);
    EXPECT_EQ(mutex.lock_count, 0);
    // Still takeable, so the report's own try released it.
    EXPECT_TRUE(mutex.try_lock("B", 9));
    mutex.unlock("B");
}

TEST(Mutex, TryLockOnAHeldMutexChangesNothing) {
    Mutex mutex;
    Semaphore held, release;
    const char* holder = "Holder";
    std::thread other([&] {
        mutex.lock(holder, 7);
        held.post("test");
        release.wait("test");
        mutex.unlock(holder);
    });
    held.wait("test");
    EXPECT_FALSE(mutex.try_lock("Intruder", 1));
    EXPECT_EQ(mutex.owner_name, holder);
    EXPECT_EQ(mutex.owner_thread, 7);
    EXPECT_EQ(mutex.lock_count, 1);
    release.post("test");
    other.join();
    EXPECT_EQ(mutex.owner_thread, -1);
}

TEST(Mutex, IsNotRecursive) {
    Mutex mutex;
    mutex.lock("A", 2);
    // The holder itself cannot take it again.
    EXPECT_FALSE(mutex.try_lock("A", 2));
    EXPECT_EQ(mutex.lock_count, 1);
    mutex.unlock("A");
}

TEST(Mutex, RelockingOnTheHoldingThreadRaises) {
    LogCapture log;
    Mutex mutex;
    const char* name = "A";
    mutex.lock(name, 2);
    try {
        mutex.lock("again", 4);
        FAIL() << "no error";
    } catch (const RTException& e) {
        EXPECT_EQ(e.category, stop_exec);
        // The toolkit's dead-lock code.
        EXPECT_EQ(std::string(e.message.get()),
                  "Lock " + address_of(&mutex) + " (again) returns error 2");
    }
    EXPECT_EQ(mutex.owner_name, name);
    EXPECT_EQ(mutex.owner_thread, 2);
    EXPECT_EQ(mutex.lock_count, 1);
    mutex.unlock(name);
    EXPECT_TRUE(mutex.try_lock("B", 0));
    mutex.unlock("B");
}

TEST(Mutex, TryLockRecordsTheCallersOwnIndex) {
    Mutex mutex;
    ASSERT_TRUE(mutex.try_lock("T", 42));
    EXPECT_EQ(mutex.owner_thread, 0);  // the main thread, whatever was passed
    EXPECT_STREQ(mutex.owner_name, "T");
    mutex.unlock("T");
}

TEST(Mutex, UnlockOfAFreeMutexIsOnlyLogged) {
    LogCapture log;
    Mutex mutex;
    EXPECT_TRUE(mutex.unlock("X"));
    EXPECT_EQ(mutex.owner_thread, -1);
    EXPECT_EQ(mutex.lock_count, 0);
    const std::string text = log.text();
    EXPECT_NE(text.find("Unlock Mutex " + address_of(&mutex) + " ERROR ("), std::string::npos)
        << text;
    EXPECT_NE(text.find(").  Owner is (null) tbtable->"), std::string::npos) << text;
    // The lock still works afterwards.
    EXPECT_TRUE(mutex.try_lock("Y", 0));
    mutex.unlock("Y");
}

TEST(Mutex, SerialisesConcurrentUpdates) {
    Mutex mutex;
    long counter = 0;  // guarded by `mutex` only
    constexpr int threads = 4;
    constexpr int rounds = 20000;
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            for (int i = 0; i < rounds; ++i) {
                Locker hold(mutex, "count", t);
                ++counter;
            }
        });
    }
    for (std::thread& t : pool) t.join();
    EXPECT_EQ(counter, long{threads} * rounds);
    EXPECT_EQ(mutex.owner_thread, -1);
}

TEST(Locker, UnlocksWhenAnExceptionLeavesItsScope) {
    Mutex mutex;
    try {
        Locker hold(mutex, "Scoped", 5);
        EXPECT_EQ(mutex.owner_thread, 5);
        throw std::runtime_error("leave");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(mutex.owner_thread, -1);
    EXPECT_EQ(mutex.owner_name, nullptr);
    EXPECT_EQ(mutex.lock_count, 0);
    EXPECT_TRUE(mutex.try_lock("again", 0));
    mutex.unlock("again");
}

TEST(Semaphore, CountsPostsAndBlocksWhenEmpty) {
    Semaphore semaphore;
    semaphore.post("test");
    semaphore.post("test");
    semaphore.wait("test");
    semaphore.wait("test");  // both returned: two posts let two waits pass

    std::atomic<bool> passed{false};
    std::thread waiter([&] {
        semaphore.wait("third");
        passed = true;
    });
    // Not a timing measurement: the waiter cannot pass before the post below,
    // however long it is given.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(passed);
    semaphore.post("test");
    waiter.join();
    EXPECT_TRUE(passed);
}

TEST(Semaphore, ALongWaitSleepsAfterItsSpin) {
    // A waiter spins for at most its budget, then sleeps until the post: a
    // wait that kept spinning (or yielding) would use about all of the
    // 300 ms as processor time.
    Semaphore semaphore;
    double cpu = 0;
    std::thread waiter([&] {
        timespec t0{}, t1{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t0);
        semaphore.wait("sleeper");
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t1);
        cpu = static_cast<double>(t1.tv_sec - t0.tv_sec) + 1e-9 * (t1.tv_nsec - t0.tv_nsec);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    semaphore.post("waker");
    waiter.join();
    // The spin is a fifth of a millisecond; the bound leaves room for a
    // loaded machine's scheduling.
    EXPECT_LT(cpu, 0.05);
}

/// Ping-pong between two threads, with waiters that spin first and with
/// waiters that sleep at once (the toolkit semaphore alone).
class SemaphoreHandOff : public testing::TestWithParam<int> {};

TEST_P(SemaphoreHandOff, LosesNoPost) {
    const int saved = Semaphore::spin_us();
    Semaphore::set_spin_us(GetParam());
    Semaphore ping, pong;
    constexpr int rounds = 5000;
    int seen = 0;
    std::thread partner([&] {
        for (int i = 0; i < rounds; ++i) {
            ping.wait("partner");
            ++seen;
            pong.post("partner");
        }
    });
    for (int i = 0; i < rounds; ++i) {
        ping.post("main");
        pong.wait("main");
        ASSERT_EQ(seen, i + 1);  // the post orders the partner's write before this read
    }
    partner.join();
    Semaphore::set_spin_us(saved);
}

INSTANTIATE_TEST_SUITE_P(SpinBudgets, SemaphoreHandOff, testing::Values(0, 200),
                         [](const testing::TestParamInfo<int>& info) {
                             return "spin" + std::to_string(info.param) + "us";
                         });

}  // namespace
