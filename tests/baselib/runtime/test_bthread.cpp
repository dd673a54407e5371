/*
 * Exercises threads that hold a slot in one process-wide table, and the control word that can
 * pause or stop running work. Constructing a thread claims a slot and a context, start() runs its
 * body under its own system id, wait() joins it, and only destruction frees the slot. Slot 0
 * belongs to the main thread, so an index of 0 on any other thread means it got none. Bodies
 * mostly record what they see in locals that the main thread checks after wait(). The table
 * outlives each test, so exact slot numbers depend on what ran before.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "LogCapture.h"
#include "runtime/BThread.h"
#include "runtime/FaultGuard.h"
#include "runtime/RTException.h"
#include "runtime/Semaphore.h"
#include "runtime/TraceStack.h"

namespace {

/// A registered thread that runs a given body.
class TestThread : public BThread {
public:
    // Without a body the thread only records its id, which is enough for tests about slots.
    explicit TestThread(std::function<void(TestThread&)> body = {})
        : BThread(stdout, stdout), body_(std::move(body)) {}
    void run() override {
        seen_id = current_thread_id();
        if (body_) body_(*this);
    }
    // Written on the new thread without synchronisation, so read it only after wait().
    uint64_t seen_id = 0;

private:
    std::function<void(TestThread&)> body_;
};

ThreadTable& table() {
    return thread_table();
}

TEST(BThread, RegistersAContextAndStoresItsIdWhenItRuns) {
    // The first two flags start at the opposite of the expected value, so a body that never ran
    // fails the test.
    std::atomic<bool> current{false};
    std::atomic<bool> main_is_current{true};
    std::atomic<bool> wrong{false};
    const char* creator = "Creator::make";
    std::unique_ptr<TestThread> thread;
    {
        // The trace entry lasts only for this block. Finding it later in the thread's own stack
        // shows that the constructor copied it and does not refer back to the creator's stack.
        TRACE(creator);
        thread = std::make_unique<TestThread>([&](TestThread& self) {
            current = is_current_thread(self.index);
            main_is_current = is_current_thread(0);
            wrong = current_context(-1) != self.context;
        });
    }
    const int slot = thread->index;
    // Stops the test here on failure: the slot indexes the table below, and 0 would be the main
    // thread's entry.
    ASSERT_GT(slot, 0);
    ASSERT_NE(thread->context, nullptr);
    EXPECT_EQ(thread->context->index, slot);
    EXPECT_EQ(thread->context->trace->owner, slot);
    EXPECT_EQ(table().contexts[slot].load(), thread->context);
    // The slot is taken but has no running thread yet. The placeholder differs from 0, the mark of
    // a free slot, so nobody else can claim it.
    EXPECT_EQ(table().thread_ids[slot].load(), ThreadTable::placeholder_id);
    // The new thread's stack starts as a copy of its creator's.
    EXPECT_EQ(thread->context->trace->entry(0), creator);

    ASSERT_EQ(thread->start(), 0);
    EXPECT_EQ(thread->wait(), nullptr);
    EXPECT_TRUE(current);
    EXPECT_FALSE(main_is_current);
    EXPECT_FALSE(wrong);
    // An ended thread no longer answers to its system id, which a new thread
    // may be given while this object still holds the slot.
    EXPECT_EQ(table().thread_ids[slot].load(), ThreadTable::placeholder_id);
    EXPECT_FALSE(is_current_thread(slot));

    // Destruction, not wait(), gives the slot back: context and id are both cleared.
    thread.reset();
    EXPECT_EQ(table().contexts[slot].load(), nullptr);
    EXPECT_EQ(table().thread_ids[slot].load(), 0u);
}

TEST(BThread, TheLowestFreeSlotIsReused) {
    // Other tests in the same process may already have raised count, so the exact numbers are
    // checked only when the main thread alone is registered.
    const bool fresh = table().count.load() == 1;  // a process of its own
    auto a = std::make_unique<TestThread>();
    auto b = std::make_unique<TestThread>();
    auto c = std::make_unique<TestThread>();
    ASSERT_LT(a->index, b->index);
    ASSERT_LT(b->index, c->index);
    const int count = table().count.load();
    if (fresh) {
        EXPECT_EQ(a->index, 1);
        EXPECT_EQ(b->index, 2);
        EXPECT_EQ(c->index, 3);
        EXPECT_EQ(count, 4);
    }
    // The freed slot lies between two used ones, so reusing it shows a search from the bottom. For
    // the same reason count must not change.
    const int freed = b->index;
    b.reset();
    auto d = std::make_unique<TestThread>();
    EXPECT_EQ(d->index, freed);
    EXPECT_EQ(table().count.load(), count);
}

TEST(BThread, AFullTableGivesNoSlot) {
    LogCapture log;
    // Kept for comparison, to show that a failed registration leaves the main thread's entry
    // alone.
    ThreadContext* main_context = table().contexts[0].load();
    const uint64_t main_id = table().thread_ids[0].load();
    std::vector<std::unique_ptr<TestThread>> alive;
    for (;;) {
        auto t = std::make_unique<TestThread>();
        if (t->index == 0) {
            EXPECT_EQ(t->context, nullptr);
            EXPECT_EQ(alive.size(), 254u);  // every slot but the main thread's
            try {
                t->wait();
                ADD_FAILURE() << "no error";
            } catch (const RTException& e) {
                EXPECT_STREQ(e.message.get(), "Bthread Wait for GUI Thread!");
                EXPECT_EQ(e.category, stop_exec);
            }
            EXPECT_NE(t->start(), 0);  // refused: it would take over slot 0
            // Destroying a thread without a slot must not release slot 0; the checks after the
            // loop cover this too.
            t.reset();
            break;
        }
        alive.push_back(std::move(t));
        // Ends the test if the table never reports being full; otherwise the loop would go on
        // creating threads.
        ASSERT_LE(alive.size(), 254u);
    }
    EXPECT_EQ(table().count.load(), ThreadTable::slots);
    EXPECT_EQ(table().contexts[0].load(), main_context);
    EXPECT_EQ(table().thread_ids[0].load(), main_id);
    EXPECT_EQ(current_context(), main_context);
    alive.clear();
    for (int i = 1; i < ThreadTable::slots; ++i) EXPECT_EQ(table().contexts[i].load(), nullptr);
    auto again = std::make_unique<TestThread>();
    EXPECT_EQ(again->index, 1);
}

TEST(BThread, RunsFaultGuardedWorkOnItsOwnContext) {
    LogCapture log;
    std::string message;
    int slot = 0;
    TestThread thread([&](TestThread& self) {
        slot = self.index;
        try {
            // The signal is raised and caught on the same thread. The slot number in the message
            // shows that the guard used this thread's context and not the main one.
            Platform::fault_guard("Job::step", [] { raise(SIGSEGV); });
        } catch (const RTException& e) {
            message = e.message.get();
        }
    });
    // The thread was given stdout for its output, so that is captured and dropped to keep the test
    // log readable.
    testing::internal::CaptureStdout();
    ASSERT_EQ(thread.start(), 0);
    thread.wait();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(message, " Memory Protection Fault SIGNAL 11 Thread " + std::to_string(slot) + "\n");
}

TEST(BThread, AnExceptionLeavingRunEndsOnlyTheThread) {
    LogCapture log;
    MemoryFile out;
    struct Thrower : BThread {
        explicit Thrower(FILE* f) : BThread(f, f) {}
        // Nothing in run() catches this. An exception leaving a thread's entry function would end
        // the process, so BThread has to stop it and report to the file it was given.
        void run() override { throw RTException("escaped", stop_exec); }
    } thread(out.get());
    ASSERT_EQ(thread.start(), 0);
    EXPECT_EQ(thread.wait(), nullptr);
    EXPECT_NE(out.text().find("Bthread Catches RTException"), std::string::npos) << out.text();
}

TEST(BThread, GuiOnlyOperationsRefuseOtherThreads) {
    require_gui_thread("PDEPanel::redraw");  // the main thread passes
    LogCapture log;
    std::string message;
    // The exception is caught inside the body because its message has to reach the main thread
    // through a local.
    TestThread thread([&](TestThread&) {
        try {
            require_gui_thread("PDEPanel::redraw");
        } catch (const RTException& e) {
            message = e.message.get();
        }
    });
    ASSERT_EQ(thread.start(), 0);
    thread.wait();
    EXPECT_EQ(message, "Call PDEPanel::redraw from wrong thread!");
}

TEST(BThread, ANewThreadGivenAnEndedThreadsIdDoesNotTakeItsContext) {
    // The system reuses a joined thread's id at once for the next thread, so
    // an unregistered thread started now mostly gets the ended one's id.
    auto ended = std::make_unique<TestThread>();
    ASSERT_EQ(ended->start(), 0);
    ended->wait();
    // Reuse of the id is likely but not certain, so several rounds are tried.
    for (int round = 0; round < 20; ++round) {
        uint64_t id = 0;
        ThreadContext* seen = nullptr;
        std::thread other([&] {
            id = ThreadTable::self_id();
            seen = current_context(-1);
        });
        other.join();
        EXPECT_NE(seen, ended->context) << "round " << round << (id == ended->seen_id ? " (same id)" : "");
    }
}

TEST(BThread, TheInLineSlotLookupAnswersOnlyForTheCallersOwnSlot) {
    // A guard armed on another thread's context would take that thread's
    // faults: the in-line lookup must never hand out a slot that is not the
    // caller's, and leaves every other case to the full lookup.
    struct Seen {
        int slot;
        ThreadContext* found;
    };
    std::vector<Seen> seen;
    ThreadContext* own = nullptr;
    int64_t counted = 0;
    TestThread thread([&](TestThread& self) {
        own = self.context;
        const int64_t before = own->lookups;
        // Probes the thread's own slot, the main thread's, a negative index, the first one past
        // count and one past the table. Only the first may give a context.
        for (int slot : {int(self.index), 0, -1, table().count.load(), ThreadTable::slots}) {
            seen.push_back({slot, context_in_slot(slot)});
        }
        counted = own->lookups - before;
    });
    ASSERT_EQ(thread.start(), 0);
    thread.wait();
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[0].found, own);
    for (size_t k = 1; k < seen.size(); ++k) EXPECT_EQ(seen[k].found, nullptr) << seen[k].slot;
    EXPECT_EQ(counted, 1) << "only the hit counts as a lookup";
    // Now the caller is the main thread: slot 0 is its own, while the other thread's slot must
    // give null.
    EXPECT_EQ(context_in_slot(0), current_context(0));
    EXPECT_EQ(context_in_slot(thread.index), nullptr);
}

TEST(BThread, CurrentIdIsTheTablesId) {
    EXPECT_EQ(current_thread_id(), ThreadTable::self_id());
    EXPECT_EQ(table().thread_ids[0].load(), current_thread_id());
}

TEST(TestStop, ControlWordValues) {
    // A null pointer means there is no control word, and the call returns 0.
    EXPECT_EQ(test_stop(nullptr), 0);
    std::atomic<int> word{0};
    EXPECT_EQ(test_stop(&word), 0);
    word = 3;
    // 3 is passed back and stays in the word, unlike 2, which is consumed by the exception and
    // reset to 0 so that it stops the work once.
    EXPECT_EQ(test_stop(&word), 3);
    EXPECT_EQ(word, 3);
    word = 2;
    LogCapture log;
    try {
        test_stop(&word);
        FAIL() << "no interrupt";
    } catch (const RTException& e) {
        EXPECT_STREQ(e.message.get(), "TEST_STOP INTERRUPT");
        EXPECT_EQ(e.category, stop_exec);
    }
    EXPECT_EQ(word, 0);
}

TEST(TestStop, PauseWaitsUntilTheWordChanges) {
    std::atomic<int> word{1};
    // The main thread is blocked in test_stop while the word is 1, so another thread has to change
    // it.
    std::thread resume([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        word = 3;
    });
    EXPECT_EQ(test_stop(&word), 1);  // the value on entry
    EXPECT_EQ(word, 3);
    // Joined before the word is set again; a late write of 3 would otherwise end the second pause.
    resume.join();

    word = 1;
    std::thread stop([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        word = 2;
    });
    LogCapture log;
    // A stop that arrives during the pause acts like one found on entry: it throws and resets the
    // word.
    EXPECT_THROW(test_stop(&word), RTException);
    EXPECT_EQ(word, 0);
    // Reached because EXPECT_THROW swallows the exception; destroying a std::thread that is still
    // joinable would terminate the process.
    stop.join();
}

}  // namespace
