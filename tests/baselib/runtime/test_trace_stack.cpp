/*
 * Tests the stack of scope names kept for tracebacks, first on local TraceStack objects and then
 * through the TRACE macro on the current thread's stack. TRACE pushes a name on entry and pops it
 * on exit, and a pop that finds another name on top is reported by a throw or, during unwinding,
 * in the log. Later tests cover the thread table that leads to each stack, the thread mismatch
 * report and the dumps. Tests on the main thread share one stack, so those that leave entries
 * behind must empty it.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "LogCapture.h"
#include "runtime/ErrorEntries.h"
#include "runtime/RTException.h"
#include "runtime/RuntimeSettings.h"
#include "runtime/ThreadContext.h"
#include "runtime/TraceStack.h"

namespace {

// The stack stores these pointers, not copies of the text, so the checks on items and entry
// compare addresses.
const char* const A = "Test::a";
const char* const B = "Test::b";
const char* const C = "Test::c";

// The array fills from its end towards 0: top is the index of the newest entry, and depth is count
// - top. Growth adds 64 slots in front, so the old entries move from 0..63 to 64..127 and the new
// one lands in 63.
TEST(TraceStack, FirstPushAllocates64SlotsAndGrowsBy64) {
    TraceStack s;
    s.push(A);
    EXPECT_EQ(s.count, 64);
    EXPECT_EQ(s.top, 63);
    EXPECT_EQ(s.items[63], A);
    for (int i = 1; i < 64; ++i) s.push(B);
    EXPECT_EQ(s.count, 64);
    EXPECT_EQ(s.top, 0);
    s.push(C);  // the 65th nested push
    EXPECT_EQ(s.count, 128);
    EXPECT_EQ(s.top, 63);
    EXPECT_EQ(s.items[63], C);
    EXPECT_EQ(s.items[64], B);
    EXPECT_EQ(s.items[127], A);
    s.pop(C);
    EXPECT_EQ(s.depth(), 64);
}

TEST(TraceStack, OverflowPast8192Entries) {
    LogCapture log;
    TraceStack s;
    for (int i = 0; i < TraceStack::max_entries; ++i) s.push(A);
    EXPECT_EQ(s.depth(), 8192);
    try {
        s.push(B);
        FAIL() << "no overflow";
    } catch (const RTException& e) {
        EXPECT_EQ(e.category, 1);
        EXPECT_STREQ(e.message.get(), "TRACEBACK OVERFLOW.");
    }
    // The refused push must leave the stack as it was, with A still on top.
    EXPECT_EQ(s.depth(), 8192);
    EXPECT_EQ(s.entry(0), A);
}

TEST(TraceStack, MismatchedPopRaisesWithBothNames) {
    LogCapture log;
    TraceStack s;
    s.push(A);
    s.push(B);
    char expected[512];
    std::snprintf(expected, sizeof expected, "STACK ERROR LEAVING %p(%p)%s\nTOP ENTRY IS (%p)%s",
                  static_cast<void*>(&s), static_cast<const void*>(A), A,
                  static_cast<const void*>(B), B);
    try {
        s.pop(A);
        FAIL() << "no mismatch error";
    } catch (const RTException& e) {
        EXPECT_STREQ(e.message.get(), expected);
    }
    EXPECT_EQ(s.entry(0), B);  // the wrong entry stays on top
}

// called_from merges a run of equal names into one line with its length, while print_chain lists
// each entry up to the limit. entry counts from the newest, so B, pushed first, is entry 3.
TEST(TraceStack, CalledFromGroupsRuns) {
    TraceStack s;
    s.push(B);
    s.push(A);
    s.push(A);
    s.push(A);
    EXPECT_STREQ(s.called_from(10), "(  3)Called from Test::a\n-----Called from Test::b\n");
    EXPECT_STREQ(s.print_chain(10), "<-Test::a <-Test::a <-Test::a <-Test::b ");
    EXPECT_STREQ(s.print_chain(2), "<-Test::a <-Test::a ");
    EXPECT_EQ(s.entry(3), B);
    EXPECT_EQ(s.entry(4), nullptr);
    EXPECT_STREQ(s.entry_text(4), "(null)");
}

TEST(TraceStack, CalledFromWritesAtMostNPlusOneLines) {
    TraceStack s;
    const char* names[] = {"n0", "n1", "n2", "n3", "n4", "n5", "n6", "n7", "n8", "n9",
                           "n10", "n11", "n12", "n13"};
    // The names all differ, so no lines merge: 14 entries with a limit of 10 give 11 lines, newest
    // first.
    for (const char* n : names) s.push(n);
    const std::string text = s.called_from(10);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 11);
    EXPECT_EQ(text.rfind("-----Called from n13\n", 0), 0u);
}

TEST(TraceStack, DumpStaysWithinItsBuffer) {
    TraceStack s;
    static const std::string long_name(200, 'x');
    // Alternating names keep runs from merging. Ten names of 200 characters make 2000, well past
    // the 1024 limit, so the text has to be cut.
    for (int i = 0; i < 20; ++i) s.push(i % 2 ? long_name.c_str() : A);
    EXPECT_LT(std::string(s.called_from(20)).size(), 1024u);
    EXPECT_LT(std::string(s.print_chain(20)).size(), 1024u);
}

// A stack that was never pushed to gives the "no data" text, while one that was emptied gives an
// empty string.
TEST(TraceStack, EmptyStacksDump) {
    TraceStack never;
    EXPECT_STREQ(never.print_chain(10), "*NO TRACEBACK DATA*");
    EXPECT_STREQ(never.called_from(10), "*NO TRACEBACK DATA*");
    TraceStack used;
    used.push(A);
    used.pop(A);
    EXPECT_STREQ(used.called_from(10), "");
    MemoryFile f;
    used.dump_to(f.get());
    char table_line[64];
    std::snprintf(table_line, sizeof table_line, "Table %p\n", static_cast<void*>(&used));
    EXPECT_EQ(f.text(), table_line);
}

TEST(TraceStack, RewindDropsNewerEntries) {
    TraceStack s;
    s.push(A);
    s.push(B);
    s.push(C);
    s.rewind_to(A);
    EXPECT_EQ(s.entry(0), A);
    s.rewind_to(C);  // not on the stack: empties it
    EXPECT_TRUE(s.empty());
}

TEST(TraceStack, CopyKeepsTheCreatorsChainAtTheBottom) {
    TraceStack creator;
    creator.push(A);
    creator.push(B);
    TraceStack child(creator);
    child.push(C);
    EXPECT_STREQ(child.print_chain(10), "<-Test::c <-Test::b <-Test::a ");
    EXPECT_EQ(creator.depth(), 2);
}

int traced_throw() {
    TRACE("Test::traced_throw");
    throw 42;
}

TEST(TraceScope, ExceptionLeavingAScopePopsIt) {
    // The main thread's stack may already hold entries, so the depth is compared with its earlier
    // value and not with 0.
    TraceStack* s = current_context()->trace;
    const int depth = s->depth();
    EXPECT_THROW(traced_throw(), int);
    EXPECT_EQ(s->depth(), depth);
}

// The throw leaves the scope of A while B is on top. A second exception escaping a destructor
// during unwinding would end the program, so the mismatch may only be logged.
TEST(TraceScope, MismatchWhileUnwindingIsLoggedNotThrown) {
    LogCapture log;
    TraceStack* s = current_context()->trace;
    try {
        TRACE(A);
        s->push(B);  // an entry nobody pops
        throw 1;
    } catch (int) {
    }
    EXPECT_NE(log.text().find("STACK ERROR LEAVING"), std::string::npos);
    s->rewind_to(nullptr);
    // top == count is the empty state; leftover entries would show up in later tests on this
    // stack.
    s->top = s->count;
}

/// Opens a traced scope in its destructor and leaves an entry in it.
struct MismatchOnCleanup {
    // Unlike in the test above, the exception is already in flight when this scope opens, and B is
    // still on top of C when it closes.
    ~MismatchOnCleanup() {
        TRACE(C);
        current_context()->trace->push(B);
    }
};

TEST(TraceScope, ScopeOpenedWhileUnwindingLogsItsMismatch) {
    // The destructor runs while the throw unwinds: a throw from its scope
    // would end the program.
    LogCapture log;
    TraceStack* s = current_context()->trace;
    bool caught = false;
    try {
        MismatchOnCleanup cleanup;
        throw 1;
    } catch (int) {
        caught = true;
    }
    EXPECT_TRUE(caught);
    EXPECT_NE(log.text().find("STACK ERROR LEAVING"), std::string::npos);
    s->rewind_to(nullptr);
    s->top = s->count;
}

// With no exception in flight the mismatch does leave the scope as an RTException, raised while
// the block is being left, so the catch sees it.
TEST(TraceScope, MismatchOnNormalExitThrows) {
    LogCapture log;
    TraceStack* s = current_context()->trace;
    bool thrown = false;
    try {
        TRACE(A);
        s->push(B);
    } catch (const RTException& e) {
        thrown = std::string(e.message.get()).find("STACK ERROR LEAVING") == 0;
    }
    EXPECT_TRUE(thrown);
    s->top = s->count;
}

TEST(ThreadTable, MainThreadIsSlotZero) {
    EXPECT_EQ(thread_index(), 0);
    EXPECT_EQ(thread_index(5), 0);
    ThreadContext* main = current_context();
    EXPECT_EQ(main->index, 0);
    EXPECT_EQ(main->trace, &main_trace_stack());
    EXPECT_EQ(context_at(0), main);
    EXPECT_EQ(context_at(300), nullptr);
    EXPECT_EQ(context_for(0), main);
    const int64_t before = main->lookups;
    thread_index(0);
    EXPECT_EQ(main->lookups, before + 1);
}

TEST(ThreadTable, UnregisteredThreadUsesTheMainContext) {
    ThreadContext* seen = nullptr;
    ThreadIndex idx = -5;
    const int64_t before = current_context()->lookups;
    std::thread t([&] {
        idx = thread_index();
        seen = current_context();
    });
    // The join orders the thread's writes to idx and seen before the reads below.
    t.join();
    EXPECT_EQ(idx, 0);
    EXPECT_EQ(seen, context_at(0));
    EXPECT_EQ(current_context()->lookups, before + 1);  // only this thread's own lookup counted
}

// owner is the thread number to compare with the caller's, here 0, and -1 stands for none. A
// report needs check on and a different owner; for owner -1 it needs wide as well, and wide
// without check reports nothing.
struct MismatchCase {
    bool check;
    bool wide;
    int owner;
    bool reported;
};

class TraceContextMismatch : public testing::TestWithParam<MismatchCase> {};

TEST_P(TraceContextMismatch, ReportsAsTheSwitchesSay) {
    const MismatchCase c = GetParam();
    LogCapture log;
    runtime_settings().thread_check = c.check;
    runtime_settings().thread_check_wide = c.wide;
    ThreadContext* ctx = trace_context(c.owner, "DVector::create");
    // The settings are shared by the whole program, so the switches go off before the checks.
    runtime_settings().thread_check = false;
    runtime_settings().thread_check_wide = false;
    EXPECT_EQ(ctx, current_context());
    const std::string text = log.text();
    const std::string expected = "Thread Mismatch was " + std::to_string(c.owner) + " is 0(";
    EXPECT_EQ(text.find(expected) != std::string::npos, c.reported) << text;
    if (c.reported) {
        EXPECT_NE(text.find(") in DVector::create\n"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(Switches, TraceContextMismatch,
                         testing::Values(MismatchCase{false, false, 2, false},
                                         MismatchCase{true, false, 2, true},
                                         MismatchCase{true, false, -1, false},
                                         MismatchCase{true, true, -1, true},
                                         MismatchCase{true, true, 0, false},
                                         MismatchCase{false, true, -1, false}),
                         [](const testing::TestParamInfo<MismatchCase>& info) {
                             // Test names may not contain a minus sign, so owner -1 becomes
                             // "None", as in "check_wide_ownerNone".
                             const MismatchCase& c = info.param;
                             return std::string(c.check ? "check" : "nocheck") +
                                    (c.wide ? "_wide" : "") + "_owner" +
                                    (c.owner < 0 ? "None" : std::to_string(c.owner));
                         });

TEST(TraceAll, WritesEveryThread) {
    MemoryFile f;
    TRACE(A);
    trace_all(f.get());
    const std::string text = f.text();
    EXPECT_EQ(text.rfind("\n\n TRACE_ALL(", 0), 0u);
    // Matches only if A is the sole entry on the main stack, so it relies on earlier tests leaving
    // that stack empty.
    EXPECT_NE(text.find("Thread 0\n-----Called from Test::a\nTable "), std::string::npos);
}

TEST(ReportFault, LogsTheFaultText) {
    LogCapture log;
    TraceStack s;
    // Fills the fault text by hand, so no real signal is needed. It ends in a newline and
    // report_fault adds another, hence the two in the expected output; the traceback goes to the
    // log but not to stdout.
    std::snprintf(s.fault, sizeof s.fault, " Memory Protection Fault SIGNAL 11 Thread 0\n");
    testing::internal::CaptureStdout();
    report_fault(&s, "Op");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "Error in Op:  Memory Protection Fault SIGNAL 11 Thread 0\n\n");
    const std::string text = log.text();
    EXPECT_NE(text.find("Error in Op:  Memory Protection"), std::string::npos);
    EXPECT_NE(text.find("TRACE_ALL("), std::string::npos);
}

}  // namespace
