// The console forms of the batch program: the engine's dialogs on standard
// input and output and the job's error file, an unknown task, the progress
// tick, the script-error report, and the pictures a windowless drawing makes.

#include <gtest/gtest.h>

#include <stdio_ext.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "FDrawing.h"
#include "FileText.h"
#include "LogCapture.h"
#include "PageList.h"
#include "Vantrel.h"
#include "host/Dialog.h"
#include "control/DialogConsole.h"
#include "host/GlobalData.h"
#include "control/PDEData.h"
#include "control/TaskList.h"
#include "plot/Palette.h"
#include "runtime/ParseError.h"
#include "runtime/RTException.h"
#include "runtime/TextLoc.h"
#include "runtime/ThreadContext.h"

namespace fs = std::filesystem;

namespace {

/// Standard input from a text and standard output into memory, for the
/// lifetime of the object.
class Console {
public:
    // Points descriptors 0 and 1 at temporary files, keeping duplicates of the old ones for
    // restore(). Working on descriptors rather than on the streams also catches code that writes
    // to stdout through its own copy of the pointer.
    explicit Console(const std::string& input) {
        // Text still buffered from before must leave through the old descriptor, or it would turn
        // up in the capture.
        std::fflush(stdout);
        saved_out_ = dup(1);
        saved_in_ = dup(0);
        out_ = std::tmpfile();
        in_ = std::tmpfile();
        // The input has to be written out and rewound before use: dup2 shares the file offset, so
        // descriptor 0 would otherwise start at the end of the text and read nothing.
        std::fputs(input.c_str(), in_);
        std::fflush(in_);
        std::rewind(in_);
        dup2(fileno(out_), 1);
        dup2(fileno(in_), 0);
        // Drops characters that stdio buffered from an earlier input and clears the end-of-file
        // mark, which could otherwise make the next read fail at once.
        __fpurge(stdin);
        std::clearerr(stdin);
    }
    ~Console() { restore(); }
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    /// What was printed; ends the capture.
    std::string out() {
        // restore() flushes stdout first, so text still in the stdio buffer reaches out_ before it
        // is read back. A later call finds the descriptors already restored and only reads the
        // file again.
        restore();
        return read_all(out_);
    }
    /// The input not read yet; ends the capture.
    std::string left() {
        // Reads through stdin, not the descriptor, so characters already buffered by a dialog's
        // read are counted too. The redirection stays in place here, hence the order: call left()
        // before out(), since restore() purges stdin and reconnects the real input.
        std::string rest;
        for (int c = std::getchar(); c != EOF; c = std::getchar())
            rest.push_back(static_cast<char>(c));
        std::clearerr(stdin);
        return rest;
    }

private:
    static std::string read_all(FILE* f) {
        // Writes through descriptor 1 moved the offset shared with this stream to the end of the
        // text.
        std::rewind(f);
        return rest_of(f);
    }
    void restore() {
        // A negative descriptor marks a finished restore, so the destructor does nothing after
        // out() has run.
        if (saved_out_ < 0) return;
        // Must come before the dup2 calls: the last captured text still belongs to the temporary
        // file.
        std::fflush(stdout);
        dup2(saved_out_, 1);
        dup2(saved_in_, 0);
        close(saved_out_);
        close(saved_in_);
        saved_out_ = saved_in_ = -1;
        // Input the test left unread must not reach the next reader of stdin.
        __fpurge(stdin);
        std::clearerr(stdin);
    }
    FILE* out_ = nullptr;
    FILE* in_ = nullptr;
    int saved_out_ = -1;
    int saved_in_ = -1;
};

// The silent flag and the context's error file outlive a test, so TearDown puts both back; the
// illegal-task test, for one, sets silent and leaves it set.
class ConsoleForms : public ::testing::Test {
protected:
    void SetUp() override { install_batch_program(); }
    void TearDown() override {
        global_data().silent = false;
        current_context()->err = stdout;
    }
};

// One dialog call with its settings, its input and everything it should leave behind. With
// job_thread false the debug file is not attached, so error_file is empty in those rows.
struct DialogCase {
    const char* what;
    bool silent;
    bool job_thread;  ///< The error file is a job's debug file, not standard output.
    const char* input;
    std::function<std::string()> call;  ///< The answer, as text.
    const char* out;
    const char* error_file;
    const char* answer;
    const char* left;  ///< Input not read (a word's end is read with it).
};

std::string yes_no(bool b) {
    return b ? "yes" : "no";
}

TEST_F(ConsoleForms, DialogsAskOnTheConsole) {
    const auto askok = [] {
        Dialog::askok(nullptr, "T", "M");
        return std::string();
    };
    const auto warning = [] {
        Dialog::askok_warning(nullptr, "T", "M");
        return std::string();
    };
    const auto untitled = [] {
        Dialog::askok_warning(nullptr, nullptr, "M");
        return std::string();
    };
    const auto halt = [] {
        Dialog::askok_error(nullptr, "T", "M");
        return std::string();
    };
    // The two defaults differ so that a row can ask with the opposite of its expected answer:
    // "yes" is typed against a default of no, and end of input gives no against a default of yes.
    const auto ask_yes = [] { return yes_no(Dialog::askyesno(nullptr, "T", "M", true)); };
    const auto ask_no = [] { return yes_no(Dialog::askyesno(nullptr, "T", "M", false)); };
    // pause_quit gives its answer by returning or throwing, so both outcomes become text; a
    // refusal reads "stops 255", the number being the exception's category.
    const auto pause = []() -> std::string {
        try {
            Dialog::pause_quit(nullptr, "T", "M");
            return "continues";
        } catch (const RTException& e) {
            return "stops " + std::to_string(e.category);
        }
    };
    const auto choice = [] {
        return std::to_string(Dialog::yesnodlg(nullptr, "T", "M", "a", "b", "c"));
    };
    // The value starts at 2.5 and prints as "2.500000", cut to "2.5"; with nothing entered the
    // answer is "2.5 no", and the typed 7 stays unread.
    const auto number = [] {
        double value = 2.5;
        const bool entered = Get_Double(nullptr, &value, "C", "M");
        return std::to_string(value).substr(0, 3) + " " + yes_no(entered);
    };
    // A word of 61 characters, a blank and "n". The row expects yes from the first letter and only
    // "n" left, so the whole word must be consumed. The string has to outlive the table, which
    // keeps its c_str().
    const std::string long_input = "y" + std::string(60, 'x') + " n";
    // In the "yes" row the leading blanks and line end are skipped and the line end after the word
    // is read with it, leaving "next". Silent rows leave their input untouched.
    const DialogCase cases[] = {
        {"askok waits for a word", false, true, "fine rest", askok, "T: M: OK to continue? ",
         "Warning: T: M\n", "", "rest"},
        {"askok silent", true, true, "fine", askok, "T: M: OK to continue? \n", "Warning: T: M\n",
         "", "fine"},
        {"askok at the end of input", false, true, "", askok, "T: M: OK to continue? ",
         "Warning: T: M\n", "", ""},
        {"askok on the main thread", false, false, "ok", askok, "T: M: OK to continue? ", "", "",
         ""},
        {"warning", false, true, "x", warning, "Warning: T: M\n", "Warning: T: M\n", "", "x"},
        {"warning without title", false, true, "", untitled, "Warning: M\n", "Warning: M\n", "",
         ""},
        {"warning on the main thread, printed once", false, false, "", warning, "Warning: T: M\n",
         "", "", ""},
        {"halt", false, true, "x", halt, "Halt: T: M\n", "Halt: T: M\n", "", "x"},
        {"yes", false, true, " \n yes\nnext", ask_no, "T: M:\nContinue(y/n)? ", "", "yes", "next"},
        {"Yellow", false, true, "Yellow", ask_no, "T: M:\nContinue(y/n)? ", "", "yes", ""},
        {"no", false, true, "no", ask_yes, "T: M:\nContinue(y/n)? ", "", "no", ""},
        {"end of input answers no", false, true, "", ask_yes, "T: M:\nContinue(y/n)? ", "", "no",
         ""},
        {"a long word keeps its start", false, true, long_input.c_str(), ask_no,
         "T: M:\nContinue(y/n)? ", "", "yes", "n"},
        {"silent takes the default yes", true, true, "no", ask_yes, "T: M:\nContinue(y/n)? ", "",
         "yes", "no"},
        {"silent takes the default no", true, true, "yes", ask_no, "T: M:\nContinue(y/n)? ", "",
         "no", "yes"},
        {"pause answered y", false, true, "y", pause, "T: M:\nContinue(y/n)? ", "", "continues",
         ""},
        {"pause answered no", false, true, "no", pause, "T: M:\nContinue(y/n)? ", "", "stops 255",
         ""},
        {"pause silent", true, true, "no", pause, "T: M:\nContinue(y/n)? ", "", "continues", "no"},
        {"yesnodlg takes the first choice", false, true, "3", choice, "", "", "1", "3"},
        {"number entry keeps the value", false, true, "7", number, "", "", "2.5 no", "7"},
    };
    LogCapture log;  // the log is standard output until the program's start-up
    for (const DialogCase& c : cases) {
        SCOPED_TRACE(c.what);
        global_data().silent = c.silent;
        MemoryFile debug;
        current_context()->err = c.job_thread ? debug.get() : stdout;
        Console console(c.input);
        const std::string answer = c.call();
        // Taken before out(), which ends the redirection; the checks follow both, so failure
        // messages go to the real standard output.
        const std::string left = console.left();
        const std::string out = console.out();
        // The debug file goes away with this pass of the loop, so the context must stop pointing
        // at it first.
        current_context()->err = stdout;
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(debug.text(), c.error_file);
        EXPECT_EQ(answer, c.answer);
        EXPECT_EQ(left, c.left);
    }
}

TEST_F(ConsoleForms, AnUnknownTaskIsAnIllegalTask) {
    // Silent makes the question end its line and return without reading, as in the "askok silent"
    // row.
    global_data().silent = true;
    Console console("");
    task_list().push(15, nullptr, 0, nullptr, 0, nullptr, nullptr, 0);
    task_list().run_all(0);
    EXPECT_EQ(console.out(), "Error: Illegal Task: OK to continue? \n");
}

TEST_F(ConsoleForms, MeshStepsTickAndTheTimeRowsStaySilent) {
    LogCapture log;
    PDEData problem;
    Console console("");
    for (int k = 0; k < 120; ++k) {
        problem.log_gridstep();
        // The solvers' time-row updates come many times per step.
        for (int j = 0; j < 3; ++j) problem.time_status(0, false);
    }
    // 120 steps give 120 dots: a count on a new line after the 50th and the 100th, then 20 dots
    // without one. The 360 time_status calls in between add nothing.
    const std::string dots50(50, '.');
    EXPECT_EQ(console.out(), dots50 + "\n(50)" + dots50 + "\n(100)" + std::string(20, '.'));
}

TEST_F(ConsoleForms, AScriptErrorIsReportedAsOneLine) {
    LogCapture log;
    MemoryFile out;
    FILE* saved = current_context()->out;
    current_context()->out = out.get();
    TextLoc where(nullptr, 12, 5, 12, 9);
    RTException caught;
    try {
        Parse_Error(where, "Unexpected ')'", "in BOUNDARIES");
    } catch (const RTException& e) {
        caught = e;
    }
    // Put back before the checks, because a failing ASSERT returns at once and would leave the
    // context pointing at a file that is gone.
    current_context()->out = saved;
    EXPECT_EQ(caught.category, stop_parse);
    ASSERT_TRUE(caught.message);
    // The exception carries both texts and a line end, while the printed report below stops after
    // the first text.
    EXPECT_STREQ(caught.message.get(), "Line 12 Col 5: Unexpected ')' in BOUNDARIES\n");
    ASSERT_TRUE(caught.location);
    EXPECT_EQ(caught.location->line, 12);
    EXPECT_EQ(caught.location->column, 5);
    // The report shows the first text only, with its trailing blank.
    EXPECT_EQ(out.text(), "Line 12 Col 5: Unexpected ')' ");
    EXPECT_NE(log.text().find("Line 12 Col 5: Unexpected ')' "), std::string::npos);
}

TEST_F(ConsoleForms, OnlyThePageWritersMakePictures) {
    // mkdtemp replaces the X's in place, so this must be a writable array and not a pointer to a
    // literal.
    char pattern[] = "/tmp/vantrel_pictures_XXXXXX";
    const fs::path folder = mkdtemp(pattern);
    process_palette().init(7);
    FDrawing drawing;
    // One diagonal across a unit window gives the exports something to draw.
    drawing.select_list(1);
    drawing.set_window_xy(false, 0, 0, 1, 1);
    drawing.line_xy(0, 0, 1, 1);
    drawing.swap_redraw();
    struct Case {
        int kind;
        const char* file;
        bool made;
    } cases[] = {{2, "p.eps", true}, {3, "p.svg", true}, {4, "p.png", false}, {5, "p.jpg", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        // The path has no suffix; the export is expected to add the one that belongs to the kind,
        // such as "p.eps" for 2.
        drawing.exportplot((folder / "p").c_str(), c.kind, 400, 1);
        EXPECT_EQ(fs::exists(folder / c.file), c.made);
    }
    // Exactly two entries also rules out a picture written under some unexpected name for kinds 4
    // and 5.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 2);
    fs::remove_all(folder);
}

}  // namespace
