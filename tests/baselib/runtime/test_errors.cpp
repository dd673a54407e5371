/*
 * Checks how runtime errors are raised and reported: each raising helper must throw an RTException
 * with the right category and text, and write the right lines to the log and to the calling
 * thread's output file. The fixture points that thread's context at an in-memory file and captures
 * the log, so a test can compare both streams with the exception that catch_error hands back. The
 * context, the error style and the runtime settings outlive a test, so whatever a test changes
 * there has to be put back. Tests of the category table, the text helpers and exception copies
 * need none of this and run without the fixture.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <string>

#include "LogCapture.h"
#include "runtime/ErrorEntries.h"
#include "runtime/RTException.h"
#include "runtime/RuntimeSettings.h"
#include "runtime/ThreadContext.h"
#include "runtime/TraceStack.h"

namespace {

/// Points the calling thread's output file at memory for one test.
class ErrorTest : public testing::Test {
protected:
    void SetUp() override {
        ctx_ = current_context();
        saved_out_ = ctx_->out;
        ctx_->out = out_.get();
    }
    void TearDown() override {
        // Runs before out_ is destroyed, so the context is never left pointing at a file that is
        // gone.
        ctx_->out = saved_out_;
        // Set outright rather than restored, so a test that switched to batch cannot affect the
        // next one, even if it failed halfway.
        set_error_style(ErrorStyle::gui);
    }
    // Returns the exception by value; copies share their texts, so the message stays readable
    // after the caught object is gone. If f throws nothing, the test is marked failed but goes on
    // with a default exception. Other exception types pass through to the test framework.
    template <typename F>
    RTException catch_error(F&& f) {
        try {
            f();
        } catch (const RTException& e) {
            return e;
        }
        ADD_FAILURE() << "no exception";
        return RTException();
    }

    ThreadContext* ctx_ = nullptr;
    FILE* saved_out_ = nullptr;
    MemoryFile out_;
    LogCapture log_;
};

struct IndexCase {
    const char* name;
    const char* detail;
    const char* expected;
};

TEST_F(ErrorTest, IndexErrorMessages) {
    // A null detail is printed as "(null)", while a null name drops the whole " in ..." part, even
    // when a detail is given.
    const IndexCase cases[] = {
        {"DVector", "x", "Index Error [5] of 4 in DVector (x)"},
        {"DVector", nullptr, "Index Error [5] of 4 in DVector (null)"},
        {nullptr, "x", "Index Error [5] of 4"},
    };
    for (const IndexCase& c : cases) {
        RTException e = catch_error([&] { index_error(5, 4, c.name, c.detail); });
        EXPECT_EQ(e.category, 1);
        EXPECT_STREQ(e.message.get(), c.expected);
        // The newline matters: the third text is a prefix of the first two, so without it that
        // case could match a line left by an earlier one.
        EXPECT_NE(log_.text().find(std::string("TRAP: ") + c.expected + "\n"), std::string::npos);
        EXPECT_NE(out_.text().find(std::string("TRAP: ") + c.expected + "\n"), std::string::npos);
    }
}

TEST_F(ErrorTest, LengthErrorMessage) {
    RTException e = catch_error([] { length_error(3, 4, "DVector::twosum"); });
    EXPECT_STREQ(e.message.get(), "Length Error 3:4 in DVector::twosum");
}

TEST_F(ErrorTest, TrapCarriesTheTrace) {
    // Static, so the lambda can name it without a capture.
    static const char* const op = "Outer::op";
    RTException e = catch_error([] {
        TRACE(op);
        trap("boom");
    });
    // rfind with position 0 tests for a prefix: the traceback must begin with the scope that
    // trapped.
    EXPECT_EQ(std::string(e.traceback.get()).rfind("-----Called from Outer::op\n", 0), 0u);
    EXPECT_NE(out_.text().find("TRAP: boom\n<-Outer::op \n"), std::string::npos);
    EXPECT_EQ(ctx_->trace->depth(), 0);  // the scope popped on the way out
}

TEST_F(ErrorTest, ReportPrintsCategoryNames) {
    // Category 1 prints no name, only a space before the bracket; the others print their name
    // directly against it, as in "stop_close(101,".
    struct Case {
        int category;
        const char* expected;
    } cases[] = {{1, "me Catches RTException (1,"},
                 {101, "me Catches RTException stop_close(101,"},
                 {7, "me Catches RTException no_more(7,"},
                 {255, "me Catches RTException stop_quit(255,"}};
    for (const Case& c : cases) {
        // A fresh file per category, because the report must be the very first thing in it.
        MemoryFile file;
        RTException e("text", c.category);
        e.report(file.get(), "me");
        const std::string written = file.text();
        EXPECT_EQ(written.rfind(c.expected, 0), 0u) << written;
        EXPECT_NE(written.find("errmsg: text\n"), std::string::npos);
        EXPECT_NE(written.find("Traceback:\n"), std::string::npos);
        EXPECT_NE(log_.text().find(c.expected), std::string::npos);
    }
}

// Table order is not numeric order: 255 sits at index 2, ahead of 100 at 3, and 7 comes after 108.
TEST(RTExceptionTable, CategoryIndexKeepsTheTableOrder) {
    EXPECT_EQ(RTException::category_index(1), 0);
    EXPECT_EQ(RTException::category_index(2), 1);
    EXPECT_EQ(RTException::category_index(255), 2);
    EXPECT_EQ(RTException::category_index(100), 3);
    EXPECT_EQ(RTException::category_index(108), 11);
    EXPECT_EQ(RTException::category_index(7), 12);
    EXPECT_STREQ(rt_exception_categories[12].name, "no_more");
}

TEST_F(ErrorTest, SystemErrorTakesErrnoAndItsText) {
    // The failed open leaves ENOENT in errno, which the category 2 constructor reads, so no other
    // call may come between them.
    ASSERT_LT(open("/nonexistent/dir/file", O_RDONLY), 0);
    RTException e("msg", 2);
    EXPECT_EQ(e.error_number, ENOENT);
    EXPECT_STREQ(e.message.get(), "msg\nNo such file or directory");
    EXPECT_NE(log_.text().find("Construct RTException sys_err 2 Thread 0\n"), std::string::npos);

    // Set again because the checks above may have changed errno.
    errno = ENOENT;
    RTException bare(2);
    EXPECT_EQ(bare.error_number, ENOENT);
    EXPECT_STREQ(bare.message.get(), "No such file or directory");
    EXPECT_EQ(RTException("msg", 1).error_number, 0);
}

TEST_F(ErrorTest, PercentInMessagesIsText) {
    // Used as a printf format, this would read arguments nobody passed, and %n would store through
    // one of them.
    const char* text = "100% done %s %n %d";
    RTException e = catch_error([&] { uncle(text); });
    EXPECT_STREQ(e.message.get(), text);
    EXPECT_NE(log_.text().find(std::string("UNCLE: ") + text + "\n"), std::string::npos);
    RTException f = catch_error([&] { Fatal_Error(text); });
    EXPECT_NE(std::string(f.message.get()).find(text), std::string::npos);
}

TEST_F(ErrorTest, FatalErrorGuiForm) {
    RTException e = catch_error([] { Fatal_Error("no mesh"); });
    EXPECT_EQ(e.category, 1);
    EXPECT_STREQ(e.message.get(), "Error: \nno mesh\nRun Halted.");
    // In the gui style the thread's context also keeps the error; the batch style leaves that
    // record alone.
    EXPECT_STREQ(ctx_->error.message.get(), e.message.get());
    EXPECT_EQ(e.location, nullptr);
    const std::string log = log_.text();
    EXPECT_NE(log.find("Error: \nno mesh\nRun Halted.\n"), std::string::npos);
    EXPECT_NE(log.find("Fatal_Error Catches RTException (1,"), std::string::npos);
    const std::string out = out_.text();
    EXPECT_NE(out.find("Error: \nno mesh\nRun Halted.\n"), std::string::npos);
    EXPECT_NE(out.find("errmsg: Error: \nno mesh\nRun Halted.\n"), std::string::npos);
}

TEST_F(ErrorTest, ExecErrorLogsOnlyTheReportLine) {
    RTException e = catch_error([] { Exec_Error("bad op"); });
    EXPECT_STREQ(e.message.get(),
                 "Error: bad op\nAn internal processing error has occurred.\n"
                 "       Please contact Torvell Inc.");
    const std::string log = log_.text();
    // The full text goes to the output file only; in the batch style it goes to the log instead.
    EXPECT_EQ(log.find("Error: bad op"), std::string::npos);
    EXPECT_NE(log.find("Exec_Error Catches RTException (1,"), std::string::npos);
    EXPECT_NE(out_.text().find("Error: bad op\nAn internal"), std::string::npos);
}

TEST_F(ErrorTest, BatchFormsWriteNoReport) {
    set_error_style(ErrorStyle::batch);
    // Clears what an earlier gui error on this thread may have left, or the null check below would
    // prove nothing.
    ctx_->error.clear();
    RTException fatal = catch_error([] { Fatal_Error("no mesh"); });
    RTException exec = catch_error([] { Exec_Error("bad op"); });
    EXPECT_STREQ(fatal.message.get(), "Error: \nno mesh\nRun Halted.");
    EXPECT_EQ(ctx_->error.message.get(), nullptr);  // own record, not the context's
    const std::string log = log_.text();
    EXPECT_EQ(log.find("Catches RTException"), std::string::npos);
    EXPECT_NE(log.find("Error: bad op\nAn internal"), std::string::npos);
    EXPECT_EQ(exec.category, 1);
}

TEST_F(ErrorTest, StopThrowsCarryTheirCategories) {
    EXPECT_EQ(catch_error([] { throw_stop_close(); }).category, 101);
    RTException with_text = catch_error([] { throw_stop_close("bye"); });
    EXPECT_EQ(with_text.category, 101);
    EXPECT_STREQ(with_text.message.get(), "bye");
    RTException now = catch_error([] { throw_stop_now(); });
    EXPECT_EQ(now.category, 108);
    // Null, not an empty string, so code that prints a message has to allow for it.
    EXPECT_EQ(now.message.get(), nullptr);
}

TEST_F(ErrorTest, DebugFlagAsksTheRunOfThePool) {
    EXPECT_EQ(debug_flag("THREADREPORT"), 0);
    // A made-up address that the hook only compares and never dereferences.
    auto* pool = reinterpret_cast<EvaluatorPool*>(0x1000);
    runtime_settings().debug_flag_of = [](EvaluatorPool* p, const char* name) {
        return p == reinterpret_cast<EvaluatorPool*>(0x1000) && std::string(name) == "X" ? 7 : 0;
    };
    ctx_->evaluator_pool = pool;
    EXPECT_EQ(debug_flag("X"), 7);
    EXPECT_EQ(debug_flag("Y"), 0);
    // TearDown restores only the output file and the style, so the pool and the hook are reset
    // here.
    ctx_->evaluator_pool = nullptr;
    runtime_settings().debug_flag_of = nullptr;
}

TEST(TextHelpers, CopyAndAppend) {
    char* a = copy_text(nullptr);
    EXPECT_STREQ(a, "");
    // The returned pointer replaces the one passed in, and the caller releases the final one with
    // free. Appending null leaves "ab" as it is; appending to null starts a new text.
    a = append_text(a, "ab");
    a = append_text(a, nullptr);
    a = append_text(a, "cd");
    EXPECT_STREQ(a, "abcd");
    std::free(a);
    char* b = append_text(nullptr, "x");
    EXPECT_STREQ(b, "x");
    std::free(b);
}

TEST(RTExceptionCopies, ShareTheirTexts) {
    RTException e("shared", "origin", 1);
    RTException copy = e;
    // Compares addresses, not characters: both objects hold the same buffer.
    EXPECT_EQ(copy.message.get(), e.message.get());
    EXPECT_STREQ(copy.traceback.get(), "origin");
    EXPECT_STREQ(RTException(nullptr, nullptr, 1).message.get(), "");
}

}  // namespace
