/*
 * Raises real signals under Platform::fault_guard and checks that each one comes back to the
 * caller as an RTException with a fixed text. The fixture installs the handlers first.
 * expect_fault then runs a body under a guard and hands back the error, while captured stdout and
 * a LogCapture hold the reports to compare. The state at stake is the thread's ThreadContext: its
 * recovery pointer, its armed flag and its trace depth must be as before once a guard has been
 * left. Later tests repeat this on a BThread worker and for bodies returning double. The death
 * tests cover faults on a thread that has no recovery point.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "LogCapture.h"
#include "runtime/BThread.h"
#include "runtime/FaultGuard.h"
#include "runtime/Log.h"
#include "runtime/RTException.h"
#include "runtime/ThreadContext.h"
#include "runtime/TraceStack.h"

namespace {

// The faults below are deliberate. Volatile operands keep the compiler from
// proving them away; the sanitizers must not stop them first.
volatile int g_zero = 0;
volatile int g_sink = 0;
// The pointer itself is volatile, not the int it points to, so the null address is loaded at run
// time on each use.
int* volatile g_null = nullptr;

// Storing the quotient in a volatile gives the division a visible effect, so it cannot be dropped
// as an unused result. With b == 0 the tests expect signal 8.
__attribute__((noinline, no_sanitize("undefined"))) void divide(int a, int b) {
    g_sink = a / b;
}
// Reads the volatile on each call, so a call such as divide(1, zero()) cannot be folded at compile
// time.
int zero() {
    return g_zero;
}
__attribute__((noinline, no_sanitize("undefined"))) void write_null() {
    *g_null = 1;
}

// Every test of this fixture also checks the trace stack. A recovery that jumps out of a guard
// skips the normal unwinding, so an entry left behind shows up as a depth difference in TearDown.
class FaultGuardTest : public testing::Test {
protected:
    void SetUp() override {
        platform::set_signals();
        // This is the context of the thread that runs the test. Code on a worker has to call
        // current_context() itself, as a worker has its own index and recovery point.
        ctx_ = current_context();
        depth_ = ctx_->trace->depth();
    }
    void TearDown() override { EXPECT_EQ(ctx_->trace->depth(), depth_) << "trace left unbalanced"; }

    /// Runs `body` in a guard named `name`; returns the error it raised.
    template <class Body>
    RTException expect_fault(const char* name, Body body) {
        // Only RTException is caught, so another exception type travels on to the caller. When
        // nothing is thrown the failure is recorded without leaving the test, and the empty error
        // returned lets the caller go on to close its stdout capture.
        try {
            Platform::fault_guard(name, body);
        } catch (const RTException& e) {
            return e;
        }
        ADD_FAILURE() << "no error from " << name;
        return RTException();
    }

    ThreadContext* ctx_ = nullptr;
    int depth_ = 0;
};

TEST_F(FaultGuardTest, IntegerDivisionByZeroBecomesAStopError) {
    LogCapture log;
    // The flag is compared with its earlier value at the end, so the test holds whether or not
    // something outside it had armed a recovery point.
    const bool armed_before = ctx_->recovery_armed;
    testing::internal::CaptureStdout();
    const RTException e = expect_fault("Op", [] { divide(1, zero()); });
    // The capture is closed before the checks, so that a failing ASSERT below cannot leave stdout
    // redirected for the tests that follow.
    const std::string out = testing::internal::GetCapturedStdout();

    EXPECT_EQ(e.category, stop_exec);
    EXPECT_STREQ(e.message.get(), " Floating Point Error SIGNAL 8 Thread 0\n");
    ASSERT_TRUE(e.traceback);
    EXPECT_NE(std::string(e.traceback.get()).find("-----Called from Op\n"), std::string::npos)
        << e.traceback.get();
    // The message begins with a space of its own, which is why two spaces follow the colon: "Error
    // in Op: " and then " Floating Point Error SIGNAL 8 Thread 0".
    EXPECT_NE(out.find("Error in Op:  Floating Point Error SIGNAL 8 Thread 0\n"), std::string::npos)
        << out;
    const std::string text = log.text();
    EXPECT_NE(text.find("Error in Op:  Floating Point Error SIGNAL 8 Thread 0\n"),
              std::string::npos);
    EXPECT_NE(text.find("TRACE_ALL("), std::string::npos);
    EXPECT_NE(text.find("Construct RTException (1) Floating Point Error SIGNAL 8"),
              std::string::npos);
    EXPECT_EQ(ctx_->recovery_armed, armed_before);
}

TEST_F(FaultGuardTest, NestedGuardsRestoreTheCallersRecoveryPoint) {
    LogCapture log;
    testing::internal::CaptureStdout();
    const RTException outer = expect_fault("Outer", [&] {
        // Address of the outer guard's jump buffer. The inner guards install their own, and each
        // has to put this one back, or the division at the end would jump into a frame that has
        // already been left.
        sigjmp_buf* const mine = ctx_->recovery;
        // A failed ASSERT returns from this lambda only. The body then ends without a fault, and
        // expect_fault adds a "no error" failure for Outer.
        ASSERT_NE(mine, nullptr);
        EXPECT_TRUE(ctx_->recovery_armed);

        {
            // Objects of this scope end before the fault below: a fault jumps
            // over destructors.
            // A fault inside the inner operation is the inner one's.
            const RTException inner = expect_fault("Inner", [] { write_null(); });
            EXPECT_STREQ(inner.message.get(), " Memory Protection Fault SIGNAL 11 Thread 0\n");
            EXPECT_EQ(ctx_->recovery, mine);
            EXPECT_TRUE(ctx_->recovery_armed);

            // So is an ordinary exception leaving it.
            EXPECT_THROW(Platform::fault_guard("Inner", [] { throw std::runtime_error("x"); }),
                         std::runtime_error);
            EXPECT_EQ(ctx_->recovery, mine);
        }

        // A fault after the inner one has left reaches this operation's point.
        divide(2, zero());
    });
    const std::string out = testing::internal::GetCapturedStdout();
    // Signal 8 and not 11: the outer error describes the outer body's own division, with nothing
    // left over from the inner memory fault.
    EXPECT_STREQ(outer.message.get(), " Floating Point Error SIGNAL 8 Thread 0\n");
    EXPECT_NE(out.find("Error in Inner:  Memory Protection Fault SIGNAL 11"), std::string::npos);
    EXPECT_NE(out.find("Error in Outer:  Floating Point Error SIGNAL 8"), std::string::npos);
}

TEST_F(FaultGuardTest, PassesResultsAndExceptionsThrough) {
    EXPECT_EQ(Platform::fault_guard("Value", [] { return 42; }), 42);
    EXPECT_EQ(Platform::fault_guard("Text", [] { return std::string("ok"); }), "ok");
    int calls = 0;
    Platform::fault_guard("Void", [&] { ++calls; });
    EXPECT_EQ(calls, 1);
    LogCapture log;
    try {
        // An RTException thrown by the body keeps its own text; it is not rewritten as a signal
        // message.
        Platform::fault_guard("Throws", [] { throw RTException("plain", stop_exec); });
        FAIL();
    } catch (const RTException& e) {
        EXPECT_STREQ(e.message.get(), "plain");
    }
    // With the outermost guard gone no recovery point may stay armed, since a later fault would
    // jump to a stack frame that no longer exists.
    EXPECT_FALSE(ctx_->recovery_armed);
}

TEST_F(FaultGuardTest, AFaultInsideALogLineDoesNotDeadlockTheReport) {
    LogCapture log;
    testing::internal::CaptureStdout();
    // The fault strikes while this thread holds the log mutex.
    const RTException e = expect_fault("LogFault", [] {
        // A small address that is not null: some printf implementations print a null string as
        // "(null)", while reading address 16 faults in the middle of formatting.
        const char* bad = reinterpret_cast<const char*>(16);
        Log::write_flush(0, "%s\n", bad);
    });
    testing::internal::GetCapturedStdout();
    EXPECT_STREQ(e.message.get(), " Memory Protection Fault SIGNAL 11 Thread 0\n");
    EXPECT_NE(log.text().find("Error in LogFault: "), std::string::npos);
    // A log mutex left locked by the recovery would make this call hang, so reaching the check
    // below is part of the test.
    Log::write(0, "still logging\n");
    EXPECT_NE(log.text().find("still logging"), std::string::npos);
}

TEST_F(FaultGuardTest, AbortBecomesAStopError) {
    LogCapture log;
    testing::internal::CaptureStdout();
    // std::abort does not return, and it ends the process even if a SIGABRT handler returns. The
    // error can reach the caller only by a jump out of the handler.
    const RTException e = expect_fault("Aborts", [] { std::abort(); });
    testing::internal::GetCapturedStdout();
    EXPECT_STREQ(e.message.get(), " Abort SIGNAL 6 Thread 0\n");
    // The signal is deliverable again: a second abort is caught the same way.
    testing::internal::CaptureStdout();
    const RTException again = expect_fault("Aborts", [] { std::abort(); });
    testing::internal::GetCapturedStdout();
    EXPECT_STREQ(again.message.get(), " Abort SIGNAL 6 Thread 0\n");
}

/// The calling thread's signal mask.
sigset_t current_mask() {
    sigset_t mask;
    sigemptyset(&mask);
    // With a null new set the first argument is ignored and the current mask is only read.
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    return mask;
}

// Compares signal by signal, because sigset_t has no comparison operator and its layout is up to
// the platform. Counting starts at 1, as 0 is not a signal number.
bool same_mask(const sigset_t& a, const sigset_t& b) {
    for (int s = 1; s < NSIG; ++s) {
        if (sigismember(&a, s) != sigismember(&b, s)) return false;
    }
    return true;
}

/// Two faults of one kind in a row under guards on the calling thread: the
/// second must be caught as the first (so the recovery left no signal
/// blocked), and the mask afterwards is the one found before.
void recover_twice(void (*fault)(), std::vector<std::string>& messages, bool& mask_kept) {
    const sigset_t before = current_mask();
    for (int round = 0; round < 2; ++round) {
        try {
            Platform::fault_guard("Twice", fault);
            // The placeholder keeps one entry per round, so a failed comparison shows which round
            // raised nothing.
            messages.push_back("no error");
        } catch (const RTException& e) {
            messages.push_back(e.message.get() ? e.message.get() : "");
        }
    }
    mask_kept = same_mask(before, current_mask());
}

// Runs a callable on a BThread. Such a thread has a context with an index, which the expected
// messages contain, whereas the plain std::thread in the last test reports -1. Bodies here capture
// locals by reference, so wait() must return before those locals go out of scope.
class FaultThread : public BThread {
public:
    explicit FaultThread(std::function<void()> body) : BThread(stdout, stdout), body_(body) {}
    void run() override { body_(); }

private:
    std::function<void()> body_;
};

TEST_F(FaultGuardTest, RecoversFromTheSameFaultTwiceOnAnyThread) {
    struct Case {
        const char* name;
        // A plain function pointer; the lambdas in the table convert to it because they capture
        // nothing.
        void (*fault)();
        const char* text;
    } cases[] = {
        {"division", [] { divide(3, zero()); }, " Floating Point Error SIGNAL 8 Thread "},
        {"null write", [] { write_null(); }, " Memory Protection Fault SIGNAL 11 Thread "},
    };
    LogCapture log;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> here, there;
        bool kept_here = false, kept_there = false;
        testing::internal::CaptureStdout();
        recover_twice(c.fault, here, kept_here);
        int slot = -1;
        FaultThread worker([&] {
            slot = current_context()->index;
            recover_twice(c.fault, there, kept_there);
        });
        ASSERT_EQ(worker.start(), 0);
        // The worker fills slot, there and kept_there without a lock, so they may be read only
        // after this wait.
        worker.wait();
        testing::internal::GetCapturedStdout();
        const std::string main_text = std::string(c.text) + "0\n";
        // The text must name the faulting thread: with slot 1 a division gives " Floating Point
        // Error SIGNAL 8 Thread 1\n".
        const std::string worker_text = std::string(c.text) + std::to_string(slot) + "\n";
        EXPECT_EQ(here, std::vector<std::string>(2, main_text));
        EXPECT_EQ(there, std::vector<std::string>(2, worker_text));
        EXPECT_TRUE(kept_here);
        EXPECT_TRUE(kept_there);
    }
}

/// A body with a double value takes the guard's register path: faults,
/// exceptions and values each leave it the same way as any other body.
void double_bodies(std::vector<std::string>& seen) {
    // The context is handed to the guard in the first calls and left out in the last one, so both
    // forms of fault_guard are run.
    ThreadContext* ctx = current_context();
    sigjmp_buf* const outer = ctx->recovery;
    const int depth = ctx->trace->depth();
    for (int round = 0; round < 2; ++round) {
        try {
            seen.push_back(std::to_string(Platform::fault_guard(ctx, "Value", [] {
                write_null();
                return 1.0;
            })));
        } catch (const RTException& e) {
            seen.push_back(e.message.get() ? e.message.get() : "");
        }
    }
    try {
        // The return type is spelled out because a body that only throws would be deduced as void
        // and would not be a double-valued one.
        Platform::fault_guard(ctx, "Value", []() -> double { throw std::runtime_error("thrown"); });
    } catch (const std::runtime_error& e) {
        seen.push_back(e.what());
    }
    seen.push_back(std::to_string(Platform::fault_guard("Value", [] { return 0.25; })));
    // A mismatch adds a fifth entry, so the caller's comparison with four expected texts fails for
    // whichever thread had it.
    if (ctx->recovery != outer || ctx->trace->depth() != depth) seen.push_back("not restored");
}

TEST_F(FaultGuardTest, ADoubleValuedBodyRecoversTwiceOnAnyThread) {
    LogCapture log;
    std::vector<std::string> here, there;
    int slot = -1;
    testing::internal::CaptureStdout();
    double_bodies(here);
    FaultThread worker([&] {
        slot = current_context()->index;
        double_bodies(there);
    });
    ASSERT_EQ(worker.start(), 0);
    worker.wait();
    testing::internal::GetCapturedStdout();
    // Builds the four entries in the order double_bodies pushes them: two faults, the exception
    // text, then the value, which std::to_string writes as "0.250000".
    const auto expected = [](int thread) {
        const std::string fault =
            " Memory Protection Fault SIGNAL 11 Thread " + std::to_string(thread) + "\n";
        return std::vector<std::string>{fault, fault, "thrown", std::to_string(0.25)};
    };
    EXPECT_EQ(here, expected(0));
    EXPECT_EQ(there, expected(slot));
}

TEST_F(FaultGuardTest, InjectionRateBounds) {
    LogCapture log;
    for (int i = 0; i < 2000; ++i) Platform::test_exception(0);  // never raises
    EXPECT_EQ(log.text().find("RaiseException"), std::string::npos);

    for (int i = 0; i < 20; ++i) {
        testing::internal::CaptureStdout();
        const RTException e = expect_fault("Inject", [] { Platform::test_exception(256); });
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string message = e.message.get() ? e.message.get() : "";
        // Either signal may be injected, so the message decides which RaiseException line is
        // looked for in stdout and in the log.
        const bool segv = message == " Memory Protection Fault SIGNAL 11 Thread 0\n";
        const bool fpe = message == " Floating Point Error SIGNAL 8 Thread 0\n";
        EXPECT_TRUE(segv || fpe) << message;
        EXPECT_NE(out.find(segv ? "RaiseException 11 thread 0\n" : "RaiseException 8 thread 0\n"),
                  std::string::npos)
            << out;
        EXPECT_NE(log.text().find(segv ? "RaiseException 11\n" : "RaiseException 8\n"),
                  std::string::npos);
    }
}

// Texts are compared exactly, including the leading space for 25 and the trailing one for 27.
// Numbers 7 and 11 share one text, and 0, 16 and 64 get the fallback. The table is separate from
// the fault reports, which write "Floating Point Error" without the hyphen.
TEST(SignalNames, TableTexts) {
    struct Row {
        int number;
        const char* text;
    };
    const Row rows[] = {
        {2, "Interrupt from keyboard"},
        {8, "Floating-Point Error"},
        {11, "Memory Protection Fault"},
        {7, "Memory Protection Fault"},
        {13, "Broken pipe: write to pipe with no readers; see pipe(7)"},
        {25, " File size limit exceeded (4.2BSD); see setrlimit(2)"},
        {27, "Profiling timer expired "},
        {30, "Power failure (System V)"},
        {16, "Unknown Signal"},
        {0, "Unknown Signal"},
        {64, "Unknown Signal"},
    };
    for (const Row& r : rows) EXPECT_STREQ(Platform::signal_name(r.number), r.text) << r.number;
}

using FaultGuardDeathTest = FaultGuardTest;

TEST_F(FaultGuardDeathTest, AFaultWithoutRecoveryPointEndsTheProcess) {
    // In this style the child process starts the test binary anew and runs only this test, instead
    // of continuing from a fork of a process that may already have had threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child must die of SIGSEGV itself, not exit with a code, and the text is matched against
    // what it wrote to stderr.
    EXPECT_EXIT(
        {
            platform::set_signals();
            write_null();
        },
        testing::KilledBySignal(SIGSEGV), "Memory Protection Fault SIGNAL 11 Thread 0");
}

TEST_F(FaultGuardDeathTest, AnUnregisteredThreadNeverJumpsToAnotherThreadsPoint) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            platform::set_signals();
            Platform::fault_guard("Main", [] {
                // A std::thread has no registered context, hence index -1. The main thread's guard
                // is still active while it waits in join, and a jump to that point from here would
                // land on another thread's stack.
                std::thread stranger([] { write_null(); });
                stranger.join();
            });
            std::exit(0);  // reached only if the fault were swallowed
        },
        testing::KilledBySignal(SIGSEGV), "Memory Protection Fault SIGNAL 11 Thread -1");
}

}  // namespace
