// Script errors: the report in the log and the thread's output file, and the
// exception that carries its own copy of the place.
#include <gtest/gtest.h>

#include <string>

#include "LogCapture.h"
#include "runtime/ParseError.h"
#include "runtime/RTException.h"
#include "runtime/TextFile.h"
#include "runtime/ThreadContext.h"

namespace {

/// Points the calling thread's output file into memory for one test.
class ParseErrorTest : public ::testing::Test {
  protected:
    // Parse_Error writes its report to the context's out stream, so the old pointer is saved here
    // and must be put back before out_ is destroyed with the fixture.
    void SetUp() override {
        saved_out_ = current_context()->out;
        current_context()->out = out_.get();
    }
    // Clearing the report here, even for tests that set none, keeps one test's handler from
    // reaching the next.
    void TearDown() override {
        current_context()->out = saved_out_;
        set_script_error_report(nullptr);
    }
    // Returns a copy, so the result stays usable after the handler ends. If body throws nothing,
    // the test is marked failed but goes on with an empty RTException; other exception types pass
    // through.
    template <class F>
    RTException caught(F body) {
        try {
            body();
        } catch (const RTException& e) {
            return e;
        }
        ADD_FAILURE() << "no error";
        return RTException();
    }
    // A null message reads as empty text, since a std::string must not be built from a null
    // pointer.
    static std::string message_of(const RTException& e) {
        return e.message.get() ? e.message.get() : "";
    }

    LogCapture log_;
    MemoryFile out_;
    FILE* saved_out_ = nullptr;
};

TEST_F(ParseErrorTest, ReportsThePlaceAndCarriesACopy) {
    TextFile file;
    file.set_name("p");
    // Made on the heap so that it can be deleted before the exception's own place is read.
    auto* where = new TextLoc(&file, 12, 3, 12, 7);
    const RTException e = caught([&] { Parse_Error(*where, "Undefined Name", ": q", nullptr); });
    EXPECT_EQ(e.category, stop_parse);
    EXPECT_EQ(message_of(e), "Undefined Name: q");
    ASSERT_TRUE(e.location);
    EXPECT_NE(e.location.get(), where);
    delete where;  // the exception's place outlives the caller's
    EXPECT_EQ(e.location->file, &file);
    EXPECT_EQ(e.location->line, 12);
    EXPECT_EQ(e.location->column, 3);
    EXPECT_EQ(e.location->end_column, 7);
    EXPECT_TRUE(e.traceback);

    const std::string logged = log_.text();
    // The log gives only the start column, while the output file gives the range 3-7. The ": q"
    // tail is missing from the heading text in both and shows up in the errmsg line.
    EXPECT_NE(logged.find("Parse_Error at Line 12 Col 3\n in file p\n"), std::string::npos);
    EXPECT_NE(logged.find("Undefined Name\n"), std::string::npos);
    EXPECT_NE(logged.find("Parse_Error Catches RTException stop_parse(100,"), std::string::npos);
    const std::string output = out_.text();
    // Searching backwards from position 0 can match only at the start, so this checks that the
    // output begins with the report.
    EXPECT_EQ(output.rfind("Parse_Error at Line 12 Cols 3-7\n in file p\nUndefined Name\n", 0), 0u)
        << output;
    EXPECT_NE(output.find("errmsg: Undefined Name: q\n"), std::string::npos);
    EXPECT_EQ(current_context()->error.category, stop_parse);
}

TEST_F(ParseErrorTest, PlacesWithoutFileOrPath) {
    struct Case {
        bool with_file;
        const char* log_line;
        const char* out_line;
    };
    TextFile nameless;
    // Both streams keep growing over the loop, so the cases need different line numbers, 2 and 0,
    // to be told apart.
    const Case cases[] = {
        {true, "Parse_Error at Line 2 Col 1\n in file \n",
         "Parse_Error at Line 2 Cols 1-4\n in file \n"},
        {false, "Parse_Error at Line 0 Col 0\n in file \n",
         "Parse_Error at Line 0 Cols 0-0\n in file \n"},
    };
    for (const Case& c : cases) {
        const RTException e = caught([&] {
            if (c.with_file) {
                Parse_Error(TextLoc(&nameless, 2, 1, 2, 4), "bad");
            } else {
                Parse_Error("bad");
            }
        });
        EXPECT_EQ(e.category, stop_parse);
        EXPECT_NE(log_.text().find(c.log_line), std::string::npos) << c.log_line;
        EXPECT_NE(out_.text().find(c.out_line), std::string::npos) << c.out_line;
        ASSERT_TRUE(e.location);
        EXPECT_EQ(e.location->file, c.with_file ? &nameless : nullptr);
    }
}

TEST_F(ParseErrorTest, PercentSignsAreText) {
    // The null middle piece adds nothing to the message, and "%%" stays two characters because no
    // piece is used as a format.
    const RTException e = caught([] { Parse_Error("100%s %d %n", nullptr, "%%"); });
    EXPECT_EQ(message_of(e), "100%s %d %n%%");
    EXPECT_NE(out_.text().find("100%s %d %n\n"), std::string::npos);
}

TEST_F(ParseErrorTest, AProgramsOwnReportIsUsedWhenInstalled) {
    // Static, so the lambda can count without a capture; reset because the value outlives a
    // repeated run.
    static int calls;
    calls = 0;
    set_script_error_report([](const TextLoc& where, const char* text, const char*, const char*) {
        ++calls;
        RTException record;
        record.category = stop_parse;
        record.message = RTText(text);
        // The place is copied because the caller's TextLoc is a temporary that is gone once the
        // throw unwinds.
        record.location = std::make_shared<const TextLoc>(where);
        throw record;
    });
    const RTException e = caught([] { Parse_Error(TextLoc(nullptr, 5, 6, 5, 6), "own form"); });
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(message_of(e), "own form");
    EXPECT_EQ(out_.text(), "");  // the standard report was not made
}

}  // namespace
