/*
 * Checks the task queue that carries work from other threads to the GUI thread: ordering, growth,
 * wake-ups, error reports and the tasks the queue handles itself. Tests push numbered task
 * records, drain the queue on the main thread with run_all or one_task, then compare what the
 * registered sides stored in the file-level globals and what the recording dialog front was asked
 * to show. Sides, the idle waker and the program kind are process-wide, so the fixture resets them
 * around each test. Tests with worker threads must keep draining on the main thread, because
 * push_wait and sync block until the queue has handled their task.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "ControlTesting.h"
#include "LogCapture.h"
#include "host/GlobalData.h"
#include "control/TaskList.h"
#include "runtime/FaultGuard.h"
#include "runtime/Semaphore.h"
#include "runtime/ThreadContext.h"
#include "runtime/TraceStack.h"

namespace {

// State the registered sides share with the tests (sides run on the main thread).
std::vector<int> g_ran;                  // int1 of each recorded task, in running order
std::vector<TaskRecord> g_records;       // the records the side saw
const void* g_thrown_message = nullptr;  // the text of the last thrown error
const void* g_thrown_origin = nullptr;
// Being volatile, the pointer has to be loaded at run time, so the compiler cannot see a constant
// null and drop or rewrite the store in faulting_side.
int* volatile g_null = nullptr;

void record_side(TaskRecord& task) {
    g_ran.push_back(task.int1);
    g_records.push_back(task);
}

// The record's int1 picks the length of the message: 900 gives 900 letters x, while 0 gives the
// fixed text "boom".
void throwing_side(TaskRecord& task) {
    const std::string message(static_cast<size_t>(task.int1), 'x');
    RTException error(task.int1 > 0 ? message.c_str() : "boom", "Called from here\n", 1);
    // The addresses are noted before the throw because the report prints them with %p. The exact
    // comparison in the failed-task test therefore relies on the caught error still holding these
    // same buffers.
    g_thrown_message = error.message.get();
    g_thrown_origin = error.traceback.get();
    throw error;
}

// The null store has to reach the processor and raise a real signal. The attributes keep the
// sanitizers from instrumenting this function and reporting the store themselves, and keep it from
// being merged into a caller where they would apply.
__attribute__((noinline, no_sanitize("undefined", "address"))) void faulting_side(TaskRecord&) {
    *g_null = 1;
}

void int_throwing_side(TaskRecord&) {
    throw 42;
}

/// Each test starts in the GUI program with no sides and a recording dialog
/// front, and leaves the process that way.
class TaskListTest : public testing::Test {
protected:
    void SetUp() override {
        platform::set_signals();
        set_program_kind(ProgramKind::gui);
        clear_sides();
        g_ran.clear();
        g_records.clear();
        ctx_ = current_context();
        // The trace depth is noted last, after the setup calls, so that TearDown can tell whether
        // a task, above all one that ended in an exception or a signal, left entries on the main
        // thread's trace.
        depth_ = ctx_->trace->depth();
    }
    void TearDown() override {
        clear_sides();
        // The waker is set on the class, not on one list, so without this reset it would go on
        // being called for lists of later tests.
        TaskList::set_idle_waker(nullptr);
        set_program_kind(ProgramKind::gui);
        EXPECT_EQ(ctx_->trace->depth(), depth_) << "trace left unbalanced";
    }
    static void clear_sides() {
        for (int code = TaskList::first_code; code <= TaskList::last_code; ++code) {
            // These codes are the queue's own and take no side. set_side throws for task_sync, for
            // example, so a plain loop over the whole range would fail in SetUp.
            if (code == task_sync || code == task_stopmenu || code == task_heapsummary ||
                code == task_heapdump || code == task_key_test || code == task_get_double) {
                continue;
            }
            TaskList::set_side(code, nullptr);
        }
    }

    LogCapture quiet_log_;
    DialogRecorder dialogs_;
    ThreadContext* ctx_ = nullptr;
    int depth_ = 0;
};

TEST_F(TaskListTest, GrowsOnceAt101AndKeepsArrivalOrder) {
    TaskList list(100);
    int marker = 0;
    for (int k = 1; k <= 100; ++k) {
        // The return value of push is the number of tasks now waiting, so the k-th push onto an
        // undrained list gives k.
        EXPECT_EQ(list.push(20, &marker, k, nullptr, -k, nullptr, nullptr, 3), k);
    }
    EXPECT_EQ(list.capacity(), 100);
    // The list was made for 100 records, and the 101st push is the one that makes it grow, from
    // 100 to 225. The loop below then shows that the records moved to the new storage kept their
    // contents and their order.
    EXPECT_EQ(list.push(20, &marker, 101, nullptr, -101, nullptr, nullptr, 3), 101);
    EXPECT_EQ(list.capacity(), 225);
    EXPECT_EQ(list.high_water(), 101);
    for (int k = 1; k <= 101; ++k) {
        // Waiting records are numbered from 1, with the oldest first.
        const TaskRecord& r = list.record(k);
        ASSERT_EQ(r.int1, k);
        EXPECT_EQ(r.int2, -k);
        EXPECT_EQ(r.ptr1, &marker);
        EXPECT_EQ(r.thread, 3);
        EXPECT_EQ(r.from_gui, 1);  // pushed by the main thread, the GUI thread here
    }
    for (int k = 1; k <= 101; ++k) {
        TaskRecord r;
        ASSERT_TRUE(list.pull(r));
        EXPECT_EQ(r.int1, k);
        EXPECT_EQ(list.count(), 101 - k);
    }
    // Pulling from an empty list returns false and leaves the caller's record as it was, which the
    // value 77 makes visible.
    TaskRecord untouched;
    untouched.int1 = 77;
    EXPECT_FALSE(list.pull(untouched));
    EXPECT_EQ(untouched.int1, 77);
    EXPECT_EQ(list.capacity(), 225) << "the queue never shrinks";
}

int g_wakes = 0;

TEST_F(TaskListTest, GuiWakesIdleOnlyWhenTheQueueWasEmptyAndBatchPostsEveryPush) {
    TaskList list;
    g_wakes = 0;
    // The lambda captures nothing and counts in a namespace-level variable, which is why g_wakes
    // lives outside the test and is zeroed at its start.
    TaskList::set_idle_waker([] { ++g_wakes; });
    // The first push finds the queue empty and wakes the GUI; the second and third find tasks
    // waiting and do not. Once run_all has emptied the queue, the next push wakes again, giving 2.
    for (int k = 0; k < 3; ++k) list.push(task_sync, nullptr, 0, nullptr, 0, nullptr, nullptr, 0);
    EXPECT_EQ(g_wakes, 1);
    list.run_all(0);
    list.push(task_sync, nullptr, 0, nullptr, 0, nullptr, nullptr, 0);
    EXPECT_EQ(g_wakes, 2);
    list.run_all(0);

    set_program_kind(ProgramKind::batch);
    for (int k = 0; k < 3; ++k) list.push(task_sync, nullptr, 0, nullptr, 0, nullptr, nullptr, 0);
    // In the batch program pushes signal the semaphore instead of calling the waker, so the count
    // stays at 2.
    EXPECT_EQ(g_wakes, 2);
    // Three posts: three waits return at once (a missing post would hang here).
    for (int k = 0; k < 3; ++k) list.queue_semaphore().wait("test");
    list.run_all(0);
    EXPECT_TRUE(dialogs_.calls().empty());
}

enum class Outcome { illegal, not_built, own };

/// What each program does with each code when no side is registered.
Outcome expected_outcome(ProgramKind kind, int code) {
    // The GUI list names the codes that are refused, while the batch list names the codes that are
    // accepted. Legality is decided before ownership: 40 is among the queue's own codes, yet it is
    // illegal in the GUI and own in batch; 8 is own in the GUI and illegal in batch; 24 is not
    // built in either.
    static const std::vector<int> gui_illegal = {0, 15, 16, 26, 27, 32, 37, 40};
    static const std::vector<int> batch_known = {24, 30, 37, 38, 39, 40, 42, 43, 44, 45, 48, 50};
    static const std::vector<int> own = {8, 29, 38, 39, 40, 42, 48};
    auto in = [](const std::vector<int>& v, int c) {
        return std::find(v.begin(), v.end(), c) != v.end();
    };
    const bool known = code >= 1 && code <= 50 &&
                       (kind == ProgramKind::gui ? !in(gui_illegal, code) : in(batch_known, code));
    if (!known) return Outcome::illegal;
    return in(own, code) ? Outcome::own : Outcome::not_built;
}

TEST_F(TaskListTest, EveryCodeOfBothProgramsIsIllegalNotBuiltOrTheQueuesOwn) {
    LogCapture log;
    dialogs_.window = &dialogs_;  // stands for the main window
    for (ProgramKind kind : {ProgramKind::gui, ProgramKind::batch}) {
        set_program_kind(kind);
        TaskList list;
        // The range runs one step past 0 and 50 on purpose, so that -1 and 51 show how codes
        // beyond both ends are treated.
        for (int code = -1; code <= 51; ++code) {
            dialogs_.clear();
            double value = 1.5;
            uint8_t byte = 9;
            // Arguments that make the queue's own tasks harmless here.
            void* result = code == task_get_double ? nullptr : &byte;  // 48 takes a text there
            list.push(code, code == task_key_test || code == task_heapdump ? nullptr : &value, 0,
                      nullptr, 0, result, nullptr, 0);
            list.one_task(0);
            const auto calls = dialogs_.calls();
            const std::string where =
                (kind == ProgramKind::gui ? "gui " : "batch ") + std::to_string(code);
            switch (expected_outcome(kind, code)) {
                case Outcome::illegal:
                    ASSERT_EQ(calls.size(), 1u) << where;
                    EXPECT_EQ(calls[0].op, "askok") << where;
                    EXPECT_EQ(calls[0].title, "Error") << where;
                    EXPECT_EQ(calls[0].message, "Illegal Task") << where;
                    EXPECT_EQ(calls[0].kind, dialog_information) << where;
                    EXPECT_EQ(calls[0].parent, &dialogs_) << where;
                    break;
                case Outcome::not_built: {
                    ASSERT_EQ(calls.size(), 1u) << where;
                    EXPECT_EQ(calls[0].kind, dialog_error) << where;
                    EXPECT_EQ(calls[0].title, "Error") << where;
                    const std::string text =
                        "errmsg: Error: Task " + std::to_string(code) + " not built\n";
                    EXPECT_NE(calls[0].message.find(text), std::string::npos)
                        << where << calls[0].message;
                    break;
                }
                case Outcome::own:
                    // The queue's own tasks may or may not open a dialog with these arguments, so
                    // the number of calls is left open and just the two refusal texts are ruled
                    // out.
                    for (const auto& call : calls) {
                        EXPECT_NE(call.message, "Illegal Task") << where;
                        EXPECT_EQ(call.message.find("not built"), std::string::npos) << where;
                    }
                    break;
            }
            // A refused or failed task has still been taken off the queue; otherwise it would be
            // met again on the next round.
            EXPECT_EQ(list.count(), 0);
        }
    }
}

TEST_F(TaskListTest, RegisteredSidesRunWithTheirRecord) {
    TaskList list;
    int page = 0;
    TaskList::set_side(task_redraw, record_side);
    EXPECT_EQ(TaskList::side(task_redraw), record_side);
    list.push(task_redraw, &page, 4, &list, 7, nullptr, nullptr, 2);
    list.run_all(0);
    ASSERT_EQ(g_records.size(), 1u);
    EXPECT_EQ(g_records[0].code, task_redraw);
    EXPECT_EQ(g_records[0].ptr1, &page);
    EXPECT_EQ(g_records[0].int1, 4);
    EXPECT_EQ(g_records[0].ptr2, &list);
    EXPECT_EQ(g_records[0].int2, 7);
    EXPECT_EQ(g_records[0].thread, 2);

    // A code the program does not know stays illegal even with a side.
    set_program_kind(ProgramKind::batch);
    list.push(task_redraw, &page, 5, nullptr, 0, nullptr, nullptr, 0);
    list.run_all(0);
    // The side is still registered after the switch to batch, but the count stays at 1: the
    // program kind is checked before the side is used.
    EXPECT_EQ(g_records.size(), 1u);
    ASSERT_EQ(dialogs_.calls().size(), 1u);
    EXPECT_EQ(dialogs_.calls()[0].message, "Illegal Task");

    // The queue's own tasks cannot be replaced.
    EXPECT_THROW(TaskList::set_side(task_sync, record_side), RTException);
    // 51 lies just past the last code, and registering a side there throws as well.
    EXPECT_THROW(TaskList::set_side(51, record_side), RTException);
}

TEST_F(TaskListTest, AFailedTaskIsShownInTheGuiThreadsBufferAndReleasesItsWaiter) {
    LogCapture log;
    TaskList list;
    TaskList::set_side(task_redraw, throwing_side);
    TaskList::set_side(task_showlayout, faulting_side);
    TaskList::set_side(task_displayall, int_throwing_side);
    // The codes are ordered by the way they fail, and the checks below index the dialogs by that
    // order: 0 is a thrown RTException, 1 the StopMenu error, 2 a signal, 3 a thrown int, and 4 to
    // 12 are illegal codes.
    const int codes[] = {task_redraw,
                         task_stopmenu,
                         task_showlayout,
                         task_displayall,
                         0,
                         15,
                         16,
                         26,
                         27,
                         32,
                         37,
                         40,
                         51};
    std::atomic<int> returned{0};
    BodyThread worker([&] {
        for (int code : codes) {
            // push_wait returns once the main thread has dealt with the task. If a failing task
            // did not release its waiter, the worker would hang here, so reaching 13 in the
            // counter shows that all 13 failures did.
            list.push_wait("waiter", code, nullptr, 0, nullptr, 0, nullptr, 1);
            ++returned;
        }
        list.sync("worker sync", 1);
    });
    // Handling a fault arms a recovery point in the thread's context. The value is kept so that
    // the test can show it is put back after the signal and the exceptions.
    const bool armed = ctx_->recovery_armed;
    ASSERT_EQ(worker.start(), 0);
    // The main thread has to keep running tasks until the worker has finished; waiting for it
    // straight away would deadlock, with each side waiting for the other.
    drain_until([&] { list.run_all(0); }, [&] { return worker.finished.load(); });
    worker.wait();
    EXPECT_EQ(returned, 13);
    EXPECT_EQ(ctx_->recovery_armed, armed);

    const auto calls = dialogs_.calls();
    ASSERT_EQ(calls.size(), 13u);
    for (const auto& call : calls) EXPECT_EQ(call.title, "Error");

    // The exact report of an RTException.
    char expected[2048];
    // The first code was pushed with int1 equal to 0, so the message is "boom" and the category is
    // 1. The two saved addresses appear twice, once in the heading and once in the second line.
    std::snprintf(expected, sizeof expected,
                  "TaskList Catches RTException (%d,%p,%p) (dbf=%p)\n"
                  "errmsg=%p  tracelist=%p\nerrmsg: %s\nTraceback:\n%s\n",
                  1, g_thrown_message, g_thrown_origin, static_cast<void*>(ctx_->out),
                  g_thrown_message, g_thrown_origin, "boom", "Called from here\n");
    EXPECT_EQ(calls[0].message, expected);
    EXPECT_EQ(calls[0].kind, dialog_error);
    EXPECT_NE(calls[1].message.find("errmsg: Error: StopMenu Task\n"), std::string::npos);
    // A fault signal becomes a category 1 error reported the same way.
    EXPECT_EQ(calls[2].message.find("TaskList Catches RTException (1,"), 0u) << calls[2].message;
    EXPECT_NE(calls[2].message.find("SIGNAL 11"), std::string::npos) << calls[2].message;
    EXPECT_NE(log.text().find("Error in TaskList::one_task:"), std::string::npos);
    // Anything else: the main log and the main thread's trace.
    EXPECT_EQ(calls[3].message.find("Unknown exception in Task_loop\n"), 0u) << calls[3].message;
    EXPECT_EQ(calls[3].kind, dialog_error);
    EXPECT_NE(log.text().find("Task_loop Caught exception!\n"), std::string::npos);
    for (size_t k = 4; k < calls.size(); ++k) EXPECT_EQ(calls[k].message, "Illegal Task") << k;
}

TEST_F(TaskListTest, AnErrorReportLongerThanTheBufferIsCutAtItsEnd) {
    TaskList list;
    TaskList::set_side(task_redraw, throwing_side);
    // Both lengths overfill the report buffer. The text must come out at exactly buffer_size - 1
    // characters, leaving room for the closing zero, with the heading and the start of the message
    // intact.
    for (int length : {900, 5000}) {
        dialogs_.clear();
        list.push(task_redraw, nullptr, length, nullptr, 0, nullptr, nullptr, 0);
        list.one_task(0);
        const auto calls = dialogs_.calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].message.size(), static_cast<size_t>(ThreadContext::buffer_size - 1));
        EXPECT_EQ(calls[0].message.find("TaskList Catches RTException (1,"), 0u);
        EXPECT_NE(calls[0].message.find("errmsg: xxx"), std::string::npos);
    }
}

TEST_F(TaskListTest, SyncReturnsAfterEveryEarlierTaskOfEveryThread) {
    TaskList list;
    TaskList::set_side(task_redraw, record_side);
    // The flag makes the second thread start pushing after the first is done, which fixes the
    // arrival order at 1 to 50 and then 51 to 80 and lets the test check it exactly.
    std::atomic<bool> others_pushed{false};
    std::atomic<int> ran_at_sync{-1};
    BodyThread other([&] {
        for (int k = 1; k <= 50; ++k)
            list.push(task_redraw, nullptr, k, nullptr, 0, nullptr, nullptr, 1);
        others_pushed = true;
    });
    BodyThread syncing([&] {
        while (!others_pushed) sleep_ms(1);
        for (int k = 51; k <= 80; ++k)
            list.push(task_redraw, nullptr, k, nullptr, 0, nullptr, nullptr, 2);
        list.sync("test sync", 2);
        ran_at_sync = static_cast<int>(g_ran.size());  // the GUI thread is parked in its drain loop
    });
    ASSERT_EQ(other.start(), 0);
    ASSERT_EQ(syncing.start(), 0);
    drain_until(
        [&] {
            if (list.count() > 0) list.one_task(0);
        },
        [&] { return syncing.finished.load() && other.finished.load(); });
    other.wait();
    syncing.wait();
    // A count of exactly 80 means that sync waited for the 50 tasks of the other thread as well as
    // for the 30 of its own.
    EXPECT_EQ(ran_at_sync, 80);
    ASSERT_EQ(g_ran.size(), 80u);
    for (int k = 0; k < 80; ++k) EXPECT_EQ(g_ran[k], k + 1);
    EXPECT_TRUE(dialogs_.calls().empty());
}

TEST_F(TaskListTest, CloseJobJoinsTheThreadThenRemovesThePage) {
    TaskList list;
    // For this task ptr1 is the page and ptr2 the thread to join. A null thread is reported as an
    // information dialog instead of being waited for.
    list.push(task_closejob, nullptr, 0, nullptr, 0, nullptr, nullptr, 0);
    list.one_task(0);
    ASSERT_EQ(dialogs_.calls().size(), 1u);
    EXPECT_EQ(dialogs_.calls()[0].title, "Error");
    EXPECT_EQ(dialogs_.calls()[0].message, "NULL BThread in TaskList");
    EXPECT_EQ(dialogs_.calls()[0].kind, dialog_information);

    dialogs_.clear();
    BodyThread job([] { sleep_ms(20); });
    ASSERT_EQ(job.start(), 0);
    list.push(task_closejob, &list, 0, &job, 0, nullptr, nullptr, 0);
    list.one_task(0);
    ASSERT_EQ(dialogs_.calls().size(), 1u);
    EXPECT_NE(dialogs_.calls()[0].message.find("Task 8 not built"), std::string::npos);
    job.wait();

    dialogs_.clear();
    // The side stores whether the thread had already finished at the moment it was called. The job
    // sleeps for 20 ms, so a queue that called the side without joining first would most likely
    // record 0.
    TaskList::set_side(task_closejob, [](TaskRecord& task) {
        g_records.push_back(task);
        g_ran.push_back(static_cast<BodyThread*>(task.ptr2)->finished ? 1 : 0);
    });
    BodyThread job2([] { sleep_ms(20); });
    ASSERT_EQ(job2.start(), 0);
    list.push(task_closejob, &list, 0, &job2, 0, nullptr, nullptr, 0);
    list.one_task(0);
    EXPECT_TRUE(dialogs_.calls().empty());
    ASSERT_EQ(g_ran.size(), 1u);
    EXPECT_EQ(g_ran[0], 1) << "the side runs after the thread has ended";
    EXPECT_EQ(g_records[0].ptr1, &list);
}

TEST_F(TaskListTest, HeapSummaryNumberEntryAndSyncMarker) {
    LogCapture log;
    TaskList list;
    uint8_t sound = 0;
    // The summary task sets the byte behind the sixth argument, turning 0 into 1 to tell the
    // sender that it ran.
    list.push(task_heapsummary, nullptr, 0, nullptr, 0, &sound, nullptr, 0);
    list.one_task(0);
    EXPECT_EQ(sound, 1);

    list.push(task_heapdump, nullptr, 1, const_cast<char*>("label"), 0, nullptr, nullptr, 0);
    list.push(task_sync, nullptr, 0, nullptr, 0, nullptr, nullptr, 0);
    list.run_all(0);
    EXPECT_NE(log.text().find("<-"), std::string::npos) << "the heap dump logs the trace chain";
    EXPECT_TRUE(dialogs_.calls().empty());

    for (ProgramKind kind : {ProgramKind::gui, ProgramKind::batch}) {
        set_program_kind(kind);
        dialogs_.clear();
        // The address of sound serves merely as a recognisable window pointer, to be compared with
        // the parent the dialog was given.
        dialogs_.window = &sound;
        dialogs_.number = 2.5;
        double value = 0;
        // The second pointer becomes the dialog's title and the third its message, while the
        // number entered is stored through the first. 2.5 has an exact binary form, so the plain
        // equality below holds.
        list.push(task_get_double, &value, 0, const_cast<char*>("Enter a numeric value"), 0,
                  const_cast<char*>("item"), nullptr, 0);
        list.one_task(0);
        ASSERT_EQ(dialogs_.calls().size(), 1u);
        const auto call = dialogs_.calls()[0];
        EXPECT_EQ(call.op, "get_double");
        EXPECT_EQ(call.parent, &sound);
        EXPECT_EQ(call.title, "Enter a numeric value");
        EXPECT_EQ(call.message, "item");
        EXPECT_EQ(value, 2.5);
    }
}

/// Makes a file with the given text standard input for the lifetime of the object.
class StdinFrom {
public:
    explicit StdinFrom(const std::string& text) {
        char name[] = "/tmp/vantrel_stdin_XXXXXX";
        const int fd = mkstemp(name);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        // Writing left the file position at the end, so without this step the first read would
        // meet end of file at once.
        lseek(fd, 0, SEEK_SET);
        // The name can go right away: the file itself lives on until its last descriptor is
        // closed, and nothing is left in /tmp even if the test aborts.
        unlink(name);
        saved_ = dup(STDIN_FILENO);
        dup2(fd, STDIN_FILENO);
        close(fd);
        // The C library remembers an end of file on stdin, and an earlier case may have left that
        // mark set.
        clearerr(stdin);
    }
    ~StdinFrom() {
        // Drop what stdio buffered from the file before the old input returns.
        while (std::getchar() != EOF) {
        }
        dup2(saved_, STDIN_FILENO);
        close(saved_);
        // Draining the file has just set the end-of-file mark, which would otherwise stick to the
        // restored input.
        clearerr(stdin);
    }
    // A copy would restore and close the same saved descriptor a second time.
    StdinFrom(const StdinFrom&) = delete;
    StdinFrom& operator=(const StdinFrom&) = delete;

private:
    int saved_ = -1;
};

TEST_F(TaskListTest, BatchKeyTestTakesTheWaitingCharacterOrZero) {
    set_program_kind(ProgramKind::batch);
    TaskList list;
    struct Case {
        const char* input;
        uint8_t key;
        int next;  // what standard input gives afterwards
    };
    // With "qx" the task must take q and leave x to be read next, so exactly one character is
    // consumed. Empty input gives key 0, and a lone newline counts as a key like any other.
    const Case cases[] = {{"", 0, EOF}, {"qx", 'q', 'x'}, {"\n", '\n', EOF}};
    for (const Case& c : cases) {
        StdinFrom input(c.input);
        // Starting from 7 shows that the task really stores the 0 for empty input.
        uint8_t key = 7;
        list.push(task_key_test, &key, 0, nullptr, 0, nullptr, nullptr, 0);
        list.one_task(0);
        EXPECT_EQ(key, c.key) << c.input;
        EXPECT_EQ(std::getchar(), c.next) << c.input;
    }
    // Running a task with one_task does not use up its semaphore post, so the three pushes above
    // still allow three waits; a missing post would block here.
    for (int k = 0; k < 3; ++k) list.queue_semaphore().wait("test");
    EXPECT_TRUE(dialogs_.calls().empty());
}

}  // namespace
