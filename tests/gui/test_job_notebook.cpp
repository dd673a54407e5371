// The job notebook in the test's own program: jobs and their modes and
// button states, the idle task loop, Stop and Pause, closing, exit-all and
// the display of a script error.
#include <gtest/gtest.h>

#include "HeatScript.h"

#include <wx/menu.h>
#include <wx/toolbar.h>
#include <wx/stattext.h>
#include <wx/stc/stc.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "EditPage.h"
#include "GuiDialogs.h"
#include "GuiTesting.h"
#include "GuiWindows.h"
#include "MainWindow.h"
#include "PDEPage.h"
#include "PageStack.h"
#include "ViewPage.h"
#include "host/GlobalData.h"
#include "control/PDEData.h"
#include "control/PDEThread.h"
#include "control/TaskList.h"
#include "runtime/RTException.h"
#include "runtime/ThreadContext.h"

namespace fs = std::filesystem;

namespace {

// The pointer is used unchecked, so the GUI must be up before a test calls this. The tests share
// this one notebook and assert absolute page numbers and counts, so a test that opens jobs has to
// close them again.
PageStack& book() {
    return *gui_windows().notebook;
}

/// A script file in the test's folder.
std::string write_script(const std::string& name, const std::string& text) {
    // The absolute path matters: find_item() matches a job by its full path, not by the bare file
    // name.
    const fs::path path = fs::current_path() / name;
    // The stream is a temporary that closes at the end of this statement, so the text is on disk
    // before a job opens the file. A file left from an earlier test is overwritten.
    std::ofstream(path) << text;
    return path.string();
}

/// Closes every job left by a test and waits until its page is gone.
void close_all() {
    // The head is read again on each pass instead of following p->next, because p leaves the chain
    // when its job closes.
    for (PageItem* p = PageItem::chain_head(); p; p = PageItem::chain_head()) {
        const size_t pages = book().GetPageCount();
        // Setting the save point makes the editor count its text as unmodified, so there are no
        // changes to ask about. A view job has a null editor_page and skips this.
        if (auto* edit = static_cast<EditPage*>(p->editor_page)) edit->SetSavePoint();
        book().closefile(p, true);
        // The tab goes only after the job's thread has ended, so the GUI must be served until the
        // count drops. A failure here leaves this helper, which also keeps the loop from spinning
        // on a job that stays.
        ASSERT_TRUE(run_until([&] { return book().GetPageCount() < pages; }));
    }
}

/// Serves the GUI until a new view job has read its file, answering its
/// boxes; their messages.
std::vector<std::string> settle(ViewThread* reader) {
    // The wait ends at the first handled request, so this serves only a freshly created view job;
    // called again later it would return at once.
    std::vector<std::string> messages;
    for (const auto& [title, message] : answering(wxID_YES, [&] {
             EXPECT_TRUE(run_until([&] { return reader->handled.load() >= 1; }));
         }))
        messages.push_back(message);
    // A job thread's box stays shown until its close task runs: the poll
    // may see it twice.
    messages.erase(std::unique(messages.begin(), messages.end()), messages.end());
    // Only neighbouring repeats are merged: A, A, B comes back as A, B, while A, B, A stays as it
    // is.
    return messages;
}

// A file that can't be opened gives an empty string, so a log may be read before it exists; absent
// and empty look the same to the caller.
std::string read_text(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

// Checks the three mapping functions on plain numbers, with no job open. The later tests expect
// the same values from real jobs.
TEST(JobNotebook, ButtonStatesStopCodesAndModeGroups) {
    // Modes are sums from two groups, 1 or 2 and 4 or 8, so 9 is 8 + 1 and 6 is 4 + 2. The last
    // two rows have neither 1 nor 2 set, and their state is 0.
    const struct {
        bool script;
        int mode;
        uint32_t state;
    } states[] = {{true, 9, 473},  {true, 5, 474},  {true, 10, 389}, {true, 6, 390},
                  {false, 1, 472}, {false, 2, 388}, {true, 8, 0},    {false, 0, 0}};
    for (const auto& row : states) {
        EXPECT_EQ(job_button_state(row.script, row.mode), row.state) << row.mode;
    }
    // Entry k belongs to button 1026 + k: 1026 gives 108, 1032 gives 106. The last one, 1033, is
    // the Pause button and has no stop code; 1025 lies just below the range.
    const int codes[] = {108, 107, 105, 104, 103, 102, 106, 0};
    for (int k = 0; k < 8; ++k) EXPECT_EQ(stop_code_for(1026 + k), codes[k]) << 1026 + k;
    EXPECT_EQ(stop_code_for(1025), 0);
    // Each named group replaces only its own.
    EXPECT_EQ(merge_job_mode(9, 4), 5);
    // 10 names both groups (8 + 2), so nothing of the old 5 is left.
    EXPECT_EQ(merge_job_mode(5, 10), 10);
    // 2 is already set and its group is the only one named, so the 8 stays and the mode does not
    // change.
    EXPECT_EQ(merge_job_mode(10, 2), 10);
    // 6 is 4 + 2; the 1 replaces the 2 and the 4 stays.
    EXPECT_EQ(merge_job_mode(6, 1), 5);
}

// Follows one script job and one text job through GUIcreatejob() and GUIeditmode(), comparing the
// stored mode, the button state and the window actually shown.
TEST(JobNotebook, CreatedJobsCarryTheirModesAndStates) {
    global_data().keep_running = true;
    PageItem* script = book().GUIcreatejob(write_script("heat.pde", heat_script).c_str(),
                                           job_script, false, false);
    ASSERT_NE(script, nullptr);
    EXPECT_EQ(script->mode, 9);
    EXPECT_EQ(script->button_state, 473u);
    // Creating the job also applies its state to the main window, not just to the item.
    EXPECT_EQ(MainWindow::last_button_state(), 473u);
    // The tab drops the .pde ending, while a text file keeps its full name, as "notes.txt" does
    // below.
    EXPECT_EQ(book().GetPageText(0).utf8_string(), "heat");
    // Images seen in these tests: 0 for an idle script, 1 for a running one, 2 for a text job and
    // 3 for a view job.
    EXPECT_EQ(book().GetPageImage(0), 0);
    EXPECT_TRUE(fs::exists("heat.pde.bak"));
    EXPECT_EQ(book().find_item(script->path.c_str()), script);
    EXPECT_EQ(book().find_item("heat.pde"), nullptr);

    // Each row starts from the mode the row before left, so their order matters: 9 with 4 gives 5,
    // then 10 gives 10, 4 gives 6, 1 gives 5 and 8 gives 9.
    const struct {
        int mode;
        int stored;
        uint32_t state;
    } steps[] = {{4, 5, 474}, {10, 10, 389}, {4, 6, 390}, {1, 5, 474}, {8, 9, 473}};
    for (const auto& step : steps) {
        book().GUIeditmode(script, step.mode);
        EXPECT_EQ(script->mode, step.stored) << step.mode;
        EXPECT_EQ(script->button_state, step.state) << step.mode;
    }
    auto* edit = static_cast<EditPage*>(script->editor_page);
    // The last row left mode 9, which contains 1, so the editor is the visible one of the job's
    // two pages.
    EXPECT_TRUE(edit->IsShown());
    EXPECT_FALSE(static_cast<PDEPage*>(script->script_page)->IsShown());

    PageItem* text =
        book().GUIcreatejob(write_script("notes.txt", "a note\n").c_str(), job_text, false, false);
    ASSERT_NE(text, nullptr);
    // This is 8 less than the 472 that job_button_state(false, 1) returns in the first test.
    EXPECT_EQ(text->button_state, 464u);
    EXPECT_EQ(book().GetPageText(1).utf8_string(), "notes.txt");
    EXPECT_EQ(book().GetPageImage(1), 2);
    book().GUIeditmode(text, 2);
    EXPECT_EQ(text->button_state, 388u);
    EXPECT_FALSE(static_cast<EditPage*>(text->editor_page)->IsShown());

    // Silent: the states are stored, no window is shown.
    global_data().silent = true;
    book().GUIeditmode(script, 2);
    global_data().silent = false;
    // Mode 9 merged with 2 is 10, and a script in mode 10 has state 389.
    EXPECT_EQ(script->button_state, 389u);
    EXPECT_FALSE(static_cast<PDEPage*>(script->script_page)->IsShown());
    close_all();
    EXPECT_EQ(PageItem::chain_head(), nullptr);
    // With no job to run the call must simply return; the notebook is empty at this point.
    book().runjob(nullptr, false);
}

// Calls OnIdle() directly under a clock set by hand, so the outcome depends only on the time since
// the last refresh and not on real idle events.
TEST(JobNotebook, IdleLoopRefreshesEvery200MsAndLogsTickDelays) {
    // Static, so that a lambda without captures can read it; the notebook then sees whatever time
    // the test stored last.
    static int64_t now = 0;
    book().clock = [] { return now; };
    global_data().keep_running = true;
    process_switches().timing = true;
    PageItem* script = book().GUIcreatejob(write_script("heat.pde", heat_script).c_str(),
                                           job_script, false, false);
    ASSERT_NE(script, nullptr);
    // The refresh is due from 200 ms on: 150 is too early, while 200 and 201 are enough. A delay
    // is logged only when it is clearly late: 205 is, 201 is not.
    const struct {
        int64_t after;
        bool refresh;
        bool tick;
    } rows[] = {{150, false, false}, {200, true, false}, {205, true, true}, {201, true, false}};
    for (const auto& row : rows) {
        book().last_status_ms = 1000;
        now = 1000 + row.after;
        const int64_t before = book().status_updates;
        // The log grows from row to row, so its earlier length is kept and only the text added by
        // this call is searched. HOME must be set, as its value goes straight into the path.
        const std::string log_before =
            read_text(fs::path(getenv("HOME")) / "Vantrel8user/Q8console_debug.txt");
        wxIdleEvent idle;
        book().OnIdle(idle);
        EXPECT_EQ(book().status_updates - before, row.refresh ? 1 : 0) << row.after;
        // A refresh restarts the interval at the current time; without one the old mark stays, so
        // the waiting time goes on adding up.
        EXPECT_EQ(book().last_status_ms, row.refresh ? now : 1000) << row.after;
        const std::string log =
            read_text(fs::path(getenv("HOME")) / "Vantrel8user/Q8console_debug.txt");
        const bool ticked =
            log.substr(log_before.size()).find("Tick delay=" + std::to_string(row.after)) !=
            std::string::npos;
        EXPECT_EQ(ticked, row.tick) << row.after;
    }
    process_switches().timing = false;
    // The real clock must be back before close_all() serves the GUI and before later tests use the
    // notebook, or time would stand still for them.
    book().clock = &GlobalData::now_ms;
    // Only the notebook asks for idle events.
    EXPECT_EQ(wxIdleEvent::GetMode(), wxIDLE_PROCESS_SPECIFIED);
    // In this mode wxWidgets sends idle events only to windows with this extra style; without it
    // the notebook's task loop would get none.
    EXPECT_TRUE(book().GetExtraStyle() & wxWS_EX_PROCESS_IDLE);
    EXPECT_FALSE(gui_windows().main_window->GetExtraStyle() & wxWS_EX_PROCESS_IDLE);
    close_all();
}

// Presses the buttons on a job that has not run, runs it to its end, then sends the other stop
// codes to the finished job.
TEST(JobNotebook, RunToTheEndThenStopCodesOnTheIdleJob) {
    global_data().keep_running = true;
    PageItem* script = book().GUIcreatejob(write_script("heat.pde", heat_script).c_str(),
                                           job_script, false, false);
    ASSERT_NE(script, nullptr);
    PDEThread* job = script->job;
    // An idle job: Stop Now and Pause ask nothing and change nothing.
    auto seen = answering(wxID_YES, [&] {
        // The handlers tell the buttons apart by the event's id alone, so a command event made by
        // hand is enough to press one.
        wxCommandEvent stop(wxEVT_MENU, 1026);
        book().stopbutton(stop);
        wxCommandEvent pause(wxEVT_MENU, 1033);
        book().pausebutton(pause);
    });
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(job->control_word.load(), 0);

    book().runjob(script, false);
    // The script page is up as soon as runjob() returns; the change to mode 6 is waited for
    // separately.
    EXPECT_TRUE(static_cast<PDEPage*>(script->script_page)->IsShown());
    // 6 is 4 + 2, a running job on its script page. The mode changes while the GUI is served,
    // hence the wait.
    ASSERT_TRUE(run_until([&] { return script->mode == 6; }, 20000)) << script->mode;
    EXPECT_EQ(book().GetPageImage(0), 1);
    // Mode, thread state and tab image need not change at the same moment, so the wait ends only
    // when all three show a finished job.
    ASSERT_TRUE(run_until(
        [&] {
            return script->mode == 10 && job->state.load() == PDEIdle &&
                   book().GetPageImage(0) == 0;
        },
        60000));
    EXPECT_EQ(book().GetPageImage(0), 0);
    EXPECT_EQ(script->button_state, 389u);
    EXPECT_TRUE(fs::exists("heat_output/heat.pg8"));
    // The problem may be null. If it exists, buttons 1027 to 1032 store their codes in it although
    // the job is idle: 1027 leaves 107 and 1032 leaves 106.
    if (job->problem) {
        for (int id = 1027; id <= 1032; ++id) {
            wxCommandEvent stop(wxEVT_MENU, id);
            book().stopbutton(stop);
            EXPECT_EQ(job->problem->stop_code.load(), stop_code_for(id));
        }
        // Takes back the 106 left by the last button, so that no stop code is pending when the job
        // closes.
        job->problem->stop_code = 0;
    }
    close_all();
}

TEST(JobNotebook, ClosingAModifiedJobAsksAndCancelKeepsIt) {
    global_data().keep_running = true;
    PageItem* first = book().GUIcreatejob(write_script("heat.pde", heat_script).c_str(),
                                          job_script, false, false);
    PageItem* second =
        book().GUIcreatejob(write_script("b.pde", heat_script).c_str(), job_script, false, false);
    PageItem* third =
        book().GUIcreatejob(write_script("c.pde", heat_script).c_str(), job_script, false, false);
    ASSERT_TRUE(first && second && third);
    // Text added after loading puts the editor past its save point, which is what makes
    // closefile() ask.
    static_cast<EditPage*>(first->editor_page)->AppendText("{ more }\n");
    book().SetSelection(0);
    // Cancel leaves everything in place: the page, the count of three and the selection.
    auto seen = answering(wxID_CANCEL, [&] { book().closefile(first, false); });
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].first, "Vantrel");
    EXPECT_EQ(seen[0].second, "heat has been modified.\nDo you want to save the changes?");
    EXPECT_EQ(book().GetSelection(), 0);
    EXPECT_EQ(book().GetPageCount(), 3u);

    // Closing the selected page 0 of three selects page 1; the tab goes
    // once the thread has been joined.
    static_cast<EditPage*>(first->editor_page)->SetSavePoint();
    seen = answering(wxID_YES, [&] { book().closefile(first, false); });
    // An idle job with unmodified text closes without a question.
    EXPECT_TRUE(seen.empty());
    ASSERT_TRUE(run_until([&] { return book().GetPageCount() == 2; }));
    EXPECT_EQ(book().selected_item(), second);
    // The first job has left the chain too, so the second is now its head.
    EXPECT_EQ(PageItem::chain_head(), second);

    // The only page left applies state 0 first.
    book().closefile(second, true);
    ASSERT_TRUE(run_until([&] { return book().GetPageCount() == 1; }));
    book().closefile(third, false);
    // Read before the tab has gone: the state is cleared within closefile(), while the page
    // disappears only once the GUI is served.
    EXPECT_EQ(MainWindow::last_button_state(), 0u);
    ASSERT_TRUE(run_until([&] { return book().GetPageCount() == 0; }));
    EXPECT_EQ(PageItem::chain_head(), nullptr);
}

TEST(JobNotebook, ExitAllClosesAgreeingJobsAndRefusesASecondRequest) {
    global_data().keep_running = true;
    PageItem* a =
        book().GUIcreatejob(write_script("a.pde", heat_script).c_str(), job_script, false, false);
    PageItem* b =
        book().GUIcreatejob(write_script("b.pde", heat_script).c_str(), job_script, false, false);
    PageItem* text =
        book().GUIcreatejob(write_script("t.txt", "x\n").c_str(), job_text, false, false);
    ASSERT_TRUE(a && b && text);
    static_cast<EditPage*>(text->editor_page)->AppendText("y");
    // Sets the flag by hand to look like an exit already under way. The second request must return
    // false and close nothing, not even the idle jobs.
    PageStack::exit_in_progress() = true;
    EXPECT_FALSE(book().GUIexitall());
    // Left true, this would make the GUIexitall() calls below refuse as well.
    PageStack::exit_in_progress() = false;
    EXPECT_EQ(book().GetPageCount(), 3u);

    // The closing notice is recorded by the message box hook, apart from the questions that
    // answering() collects, so the two are counted separately.
    auto& boxes = message_box_hook().shown;
    const size_t before = boxes.size();
    // Both scripts close without a question; the modified text job asks, Cancel keeps it, and the
    // exit therefore returns false.
    auto seen = answering(wxID_CANCEL, [&] { EXPECT_FALSE(book().GUIexitall()); });
    EXPECT_EQ(seen.size(), 1u);
    // No wait is needed here: GUIexitall() itself serves the queue until the agreeing jobs are
    // gone.
    EXPECT_EQ(book().GetPageCount(), 1u);
    EXPECT_EQ(PageItem::chain_head(), text);
    ASSERT_EQ(boxes.size(), before + 1);
    EXPECT_EQ(boxes.back().title, "Notice");
    EXPECT_EQ(boxes.back().message, "Some Jobs need user attention before closing");
    // Of the masked bits only the centring one is set, so the box offers neither Yes and No nor
    // Cancel.
    EXPECT_EQ(boxes.back().style & (wxYES_NO | wxCANCEL | wxCENTRE), wxCENTRE);

    static_cast<EditPage*>(text->editor_page)->SetSavePoint();
    EXPECT_TRUE(book().GUIexitall());
    EXPECT_EQ(book().GetPageCount(), 0u);
    // With no pages left an exit succeeds at once.
    EXPECT_TRUE(book().GUIexitall());
}

// Hands a report made by hand to the script page, so that the exact selection can be checked
// without running the script.
TEST(JobNotebook, ScriptErrorIsMarkedInTheEditor) {
    global_data().keep_running = true;
    const std::string text = "TITLE 'bad'\nVARIABLES\n  u\nEQUATIONS\n  u: div(grad(u)) = 4\nEND\n";
    PageItem* script =
        book().GUIcreatejob(write_script("bad.pde", text).c_str(), job_script, false, false);
    ASSERT_NE(script, nullptr);
    auto* page = static_cast<PDEPage*>(script->script_page);
    ParseErrorReport report;
    report.file = script->path.c_str();
    report.line = 3;
    report.column = 2;
    report.end_column = 3;
    report.text = "no such thing";
    auto seen = answering(wxID_YES, [&] { page->GUIcatch_parserror(report); });
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].first, "Error");
    EXPECT_EQ(seen[0].second, "no such thing\n\n(see highlighted item)");
    auto* edit = static_cast<EditPage*>(script->editor_page);
    const int line_start = edit->PositionFromLine(2);
    EXPECT_EQ(edit->GetSelectionStart(), line_start + 1);
    EXPECT_EQ(edit->GetSelectionEnd(), line_start + 3);
    // The low two bits hold the page group, and 1 there means the job was turned to its editor.
    EXPECT_EQ(script->mode & 3, 1);
    EXPECT_EQ(script->job->state.load(), PDEIdle);

    // In an included file no job has open: a text job opens and is marked.
    report.file = write_script("inc.txt", "line one\nline two\nline three\n");
    seen = answering(wxID_YES, [&] { page->GUIcatch_parserror(report); });
    EXPECT_EQ(seen.size(), 1u);
    // The report's path is the key: the new job must be found under the same full path.
    PageItem* included = book().find_item(report.file.c_str());
    ASSERT_NE(included, nullptr);
    EXPECT_EQ(included->kind, job_text);
    auto* other = static_cast<EditPage*>(included->editor_page);
    EXPECT_EQ(other->GetSelectionStart(), other->PositionFromLine(2) + 1);

    // Silent: only control word 3.
    global_data().silent = true;
    seen = answering(wxID_YES, [&] { page->GUIcatch_parserror(report); });
    global_data().silent = false;
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(script->job->control_word.load(), 3);
    // Word 3 is also what closing a running job sets, so it is cleared before the job is closed in
    // the ordinary way.
    script->job->control_word = 0;
    close_all();
}

namespace {

// The source term repeats about every 0.063 time units (2 pi / 100) while the run goes to 1e5,
// over a million cycles. This keeps the run going long enough to be paused, asked about and
// stopped.
const char* const long_script =
    "TITLE 'long'\n"
    "COORDINATES\n"
    "  CARTESIAN1\n"
    "VARIABLES\n"
    "  u (THRESHOLD=0.1)\n"
    "INITIAL VALUES\n"
    "  u = 0\n"
    "EQUATIONS\n"
    "  u: dt(u) = dxx(u) + sin(100*t)\n"
    "BOUNDARIES\n"
    "  REGION 1\n"
    "    START(0) POINT VALUE(u) = 0\n"
    "    LINE TO (1) POINT VALUE(u) = 0\n"
    "TIME 0 TO 1e5\n"
    "END\n";

/// A job of the long script, started and seen running.
PageItem* running_job() {
    // Returns null when the job can't be created or is not seen running in time, so callers must
    // check the result.
    PageItem* item = book().GUIcreatejob(write_script("long.pde", long_script).c_str(), job_script,
                                         false, false);
    if (!item) return nullptr;
    book().runjob(item, false);
    // The job's thread changes the state at any time, so it is read once and both limits are
    // tested on that value. The range test relies on the order of the state constants. The item's
    // mode is checked as well, since the buttons depend on it.
    const bool running = run_until([&] {
        const int s = item->job->state.load();
        return (item->mode & job_run) && s >= PDEDefined && s <= PDEEndStage;
    });
    return running ? item : nullptr;
}

}  // namespace

// Takes one long job through Pause, a refused stop, a refused exit, an accepted stop, and a second
// run that is closed while running. Each part needs the job in the state the part before left.
TEST(JobNotebook, PauseStopNowAndClosingARunningJob) {
    global_data().keep_running = true;
    PageItem* item = running_job();
    ASSERT_NE(item, nullptr);
    PDEThread* job = item->job;
    // The button handlers are given no item and act on the selected job, so the running one must
    // be selected.
    book().SetSelection(static_cast<size_t>(book().page_index(item)));

    const struct {
        int button;
        int word;
    } pauses[] = {{wxID_YES, 0}};
    for (const auto& row : pauses) {
        // -1 means the timer never saw the box open, which is different from reading a word of 0.
        int word_while_asked = -1;
        wxTimer peek;
        // pausebutton() does not return until its box is answered, so only a timer firing in the
        // meantime can see the control word during the question.
        peek.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            if (unanswered_box()) word_while_asked = job->control_word.load();
        });
        peek.Start(5);
        wxCommandEvent pause(wxEVT_MENU, 1033);
        auto seen = answering(row.button, [&] { book().pausebutton(pause); });
        peek.Stop();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].first, "Pause");
        EXPECT_EQ(
            seen[0].second,
            "Pause:  long\n\nDo you want to Continue running\nor stop and return to the Editor?");
        // The word is 1 for as long as the question is open; answering Yes puts it back to 0 and
        // the run goes on.
        EXPECT_EQ(word_while_asked, 1);
        EXPECT_EQ(job->control_word.load(), row.word);
    }

    // Stop Now answered NO changes nothing.
    wxCommandEvent stop(wxEVT_MENU, 1026);
    auto seen = answering(wxID_NO, [&] { book().stopbutton(stop); });
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].first, "Interrupt");
    EXPECT_EQ(seen[0].second, "Halt long?");
    EXPECT_EQ(job->control_word.load(), 0);

    // Exit-all: two idle jobs close; the running one, refused, runs on.
    PageItem* a =
        book().GUIcreatejob(write_script("a.pde", heat_script).c_str(), job_script, false, false);
    PageItem* b =
        book().GUIcreatejob(write_script("b.pde", heat_script).c_str(), job_script, false, false);
    ASSERT_TRUE(a && b);
    // Opening two more jobs can move the selection, so the running job is selected again before
    // the exit.
    book().SetSelection(static_cast<size_t>(book().page_index(item)));
    auto& boxes = message_box_hook().shown;
    const size_t before = boxes.size();
    seen = answering(wxID_NO, [&] { EXPECT_FALSE(book().GUIexitall()); });
    // One question only: the two idle jobs have unmodified text and close silently.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].second, "Do you want to interrupt\n long?");
    EXPECT_EQ(book().GetPageCount(), 1u);
    EXPECT_EQ(PageItem::chain_head(), item);
    // Refusing must leave the run untouched: no word is set, and the state below is still not
    // idle.
    EXPECT_EQ(job->control_word.load(), 0);
    ASSERT_EQ(boxes.size(), before + 1);
    EXPECT_EQ(boxes.back().title, "Notice");
    EXPECT_NE(job->state.load(), PDEIdle);

    // Stop Now answered YES: code 108 and word 4; the run finishes.
    seen = answering(wxID_YES, [&] {
        book().stopbutton(stop);
        // Code and word are checked right after the button returns, before the wait below serves
        // the GUI and the run can finish.
        EXPECT_EQ(job->problem->stop_code.load(), 108);
        EXPECT_EQ(job->control_word.load(), 4);
        EXPECT_TRUE(run_until([&] { return job->state.load() == PDEIdle; }, 20000));
    });
    // The halt question is certain; finishing the run may bring further boxes, which answering()
    // also answers.
    EXPECT_GE(seen.size(), 1u);

    // A running job asked to close: yes sets word 3; the tab goes after the join.
    book().runjob(item, false);
    // The stopped job can be run again, and it must be running before it is closed or no question
    // would come.
    ASSERT_TRUE(run_until(
        [&] { return job->state.load() >= PDEDefined && job->state.load() <= PDEEndStage; }));
    seen = answering(wxID_YES, [&] {
        book().closefile(item, false);
        EXPECT_EQ(job->control_word.load(), 3);
        // The wait sits inside answering() so that a box raised while the thread ends is answered
        // too.
        EXPECT_TRUE(run_until([&] { return book().GetPageCount() == 0; }, 20000));
    });
    ASSERT_GE(seen.size(), 1u);
    EXPECT_EQ(seen[0].second, "Do you want to interrupt\n long?");
    EXPECT_EQ(PageItem::chain_head(), nullptr);
}

TEST(JobNotebook, AJobWaitingInADialogIsNotClosed) {
    global_data().keep_running = true;
    PageItem* item = book().GUIcreatejob(write_script("heat.pde", heat_script).c_str(),
                                         job_script, false, false);
    ASSERT_NE(item, nullptr);
    // A nonzero mark is what makes the job count as waiting. Both closefile() and GUIexitall()
    // must then leave it alone, without a question and without a control word.
    item->job->context->waiting_mark = 1;
    auto seen = answering(wxID_YES, [&] {
        book().closefile(item, false);
        EXPECT_FALSE(book().GUIexitall());
    });
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(book().GetPageCount(), 1u);
    EXPECT_EQ(item->job->control_word.load(), 0);
    // With the mark still set, close_all() could not close the job and its wait would fail.
    item->job->context->waiting_mark = 0;
    close_all();
}

// Works on three tabs: first a hidden job before and a visible one after, then no visible
// neighbour at all.
TEST(JobNotebook, HidingATabSelectsAVisibleNeighbour) {
    global_data().keep_running = true;
    PageItem* jobs[3];
    const char* names[] = {"a.pde", "b.pde", "c.pde"};
    for (int k = 0; k < 3; ++k) {
        jobs[k] = book().GUIcreatejob(write_script(names[k], heat_script).c_str(), job_script,
                                      false, false);
        ASSERT_NE(jobs[k], nullptr);
    }
    // The prior job hidden, the next visible: the next is selected.
    jobs[0]->hidden = 1;
    // Page 1 is the job about to be hidden; a new selection is needed only because the selected
    // tab goes.
    book().SetSelection(1);
    book().GUIhidetab(jobs[1]);
    // Hiding does not remove the page, so the third job is still at index 2.
    EXPECT_EQ(book().GetSelection(), 2);
    EXPECT_EQ(jobs[1]->hidden, 1);
    // Both neighbours hidden or absent: no other job is chosen (the toolkit
    // itself moves off a hidden tab); the job is marked.
    book().GUIhidetab(jobs[2]);
    EXPECT_EQ(jobs[2]->hidden, 1);
    EXPECT_FALSE(static_cast<wxWindow*>(jobs[2]->window)->IsShown());
    close_all();
}

TEST(JobNotebook, AnUnreadableScriptKeepsItsBackup) {
    global_data().keep_running = true;
    // The script itself is never written, only its backup, so the job opens on a file that can't
    // be read.
    const std::string path = (fs::current_path() / "gone.pde").string();
    std::ofstream(path + ".bak") << "the old backup\n";
    PageItem* item = book().GUIcreatejob(path.c_str(), job_script, false, false);
    ASSERT_NE(item, nullptr);
    // Opening a script normally writes its .bak file. With nothing read, that would replace the
    // last good copy, so the old text must still be there.
    EXPECT_EQ(read_text(path + ".bak"), "the old backup\n");
    close_all();
}

// Runs a list of two scripts while a timer samples the job chain, since the child jobs come and go
// before runjob()'s wait is over.
TEST(JobNotebook, ABatchListRunsItsChildrenOneAtATimeOnPlotPages) {
    global_data().keep_running = true;
    write_script("one.pde", heat_script);
    write_script("two.pde", heat_script);
    // The list names its scripts without the .pde ending; they were written to the same folder
    // above.
    PageItem* list = book().GUIcreatejob(
        write_script("list.pde", "BATCH 'one' 'two'\nEND\n").c_str(), job_script, false, false);
    ASSERT_NE(list, nullptr);
    wxMenu* recent = gui_windows().main_window->recent_menu;
    const size_t recent_before = recent ? recent->GetMenuItemCount() : 0;
    int most_children = 0;
    std::vector<int> child_modes;
    wxTimer watch;
    watch.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        int children = 0;
        for (PageItem* p = PageItem::chain_head(); p; p = p->next) {
            if (p == list) continue;
            ++children;
            // A mode is added only when it differs from the last one, so front() is the mode in
            // which the first child was first seen.
            if (child_modes.empty() || child_modes.back() != p->mode)
                child_modes.push_back(p->mode);
        }
        most_children = std::max(most_children, children);
    });
    watch.Start(5);
    auto seen = answering(wxID_YES, [&] {
        book().runjob(list, false);
        // The second output file can exist before its job has closed, so the wait also asks that
        // nothing follows the list in the chain and that the list's own thread is idle.
        EXPECT_TRUE(run_until(
            [&] {
                return fs::exists("two_output/two.pg8") && !list->next &&
                       list->job->state.load() == PDEIdle;
            },
            60000));
    });
    watch.Stop();
    // Exactly 1 says two things: a child was seen, and no sample found two at once.
    EXPECT_EQ(most_children, 1);
    ASSERT_FALSE(child_modes.empty());
    // The first child already had the plot page when first seen; it did not start in the editor.
    EXPECT_EQ(child_modes.front() & 3, job_plot);
    EXPECT_TRUE(fs::exists("one_output/one.pg8"));
    std::string boxes;
    for (const auto& [title, message] : seen) boxes += title + ": " + message + "\n";
    // The children raise no boxes of their own; the joined text of all boxes is printed if this
    // fails.
    ASSERT_EQ(seen.size(), 1u) << boxes;
    EXPECT_EQ(seen[0].second, "Batch Done.");
    // Scripts opened by a batch list must not enter the recent files menu. A missing menu counts
    // as 0 both times.
    EXPECT_EQ(recent ? recent->GetMenuItemCount() : 0, recent_before);
    close_all();
}

TEST(JobNotebook, AScriptErrorFromARunOpensTheEditorAtItsPlace) {
    global_data().keep_running = true;
    const std::string text =
        "TITLE 'bad'\nVARIABLES\n  u\nEQUATIONS\n  u: div(grad(u)) = nosuch\nEND\n";
    PageItem* script =
        book().GUIcreatejob(write_script("bad.pde", text).c_str(), job_script, false, false);
    ASSERT_NE(script, nullptr);
    // While the box is open the run is over: nothing to stop.
    std::vector<std::pair<std::string, std::string>> seen;
    // Both start as true, so a false at the end proves that the timer looked while the box was
    // open.
    bool stop_tool_on = true, stop_menu_on = true;
    wxTimer poll;
    // This timer stands in for answering() because the Stop tool and menu must be read before the
    // box is answered.
    poll.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        innerDialog* box = unanswered_box();
        if (!box) return;
        MainWindow& frame = *gui_windows().main_window;
        stop_tool_on = frame.tool_bar->GetToolEnabled(cmd_stop_tool);
        stop_menu_on = frame.menu_bar->IsEnabledTop(frame.stop_position);
        seen.emplace_back(box->GetTitle().utf8_string(), label_of(box));
        // Answered last, after title, text and button states have been noted, as the box may close
        // once it has its answer.
        answer_box(box, wxID_YES);
    });
    poll.Start(20);
    book().runjob(script, false);
    // An idle thread alone is not enough: the job must also have been turned back to its editor
    // before the caret is checked.
    EXPECT_TRUE(run_until(
        [&] { return script->job->state.load() == PDEIdle && (script->mode & job_edit); }, 20000));
    poll.Stop();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_FALSE(stop_tool_on);
    EXPECT_FALSE(stop_menu_on);
    EXPECT_EQ(seen[0].first, "Error");
    EXPECT_NE(seen[0].second.find("\n\n(see highlighted item)"), std::string::npos);
    auto* edit = static_cast<EditPage*>(script->editor_page);
    EXPECT_EQ(edit->LineFromPosition(edit->GetCurrentPos()), 4);
    EXPECT_TRUE(edit->IsShown());
    EXPECT_NE(read_text("bad_output/bad_log.txt").find("***** Line 5 ERROR: "), std::string::npos);
    close_all();
}

// Fills the thread table artificially, tries to open a script, and puts the table back before
// checking anything.
TEST(JobNotebook, AScriptJobWithoutAThreadSlotAddsNoTab) {
    global_data().keep_running = true;
    ThreadTable& table = thread_table();
    const int used = table.count.load();
    // The count is raised to its limit and the free slots are filled as well, so that the table
    // looks full by either measure.
    table.count = ThreadTable::slots;
    std::vector<int> taken;
    for (int k = 1; k < ThreadTable::slots; ++k) {
        // Set anew on each pass, because a failed exchange overwrites it with the id it found.
        // Only slots holding 0 are taken, so the ids of live threads stay untouched.
        uint64_t free_id = 0;
        if (table.thread_ids[k].compare_exchange_strong(free_id, ThreadTable::placeholder_id)) {
            taken.push_back(k);
        }
    }
    PageItem* item = nullptr;
    auto seen = answering(wxID_YES, [&] {
        item = book().GUIcreatejob(write_script("heat.pde", heat_script).c_str(), job_script,
                                   false, false);
    });
    // Only the slots taken above are freed. This comes before the checks, so a failed check can't
    // leave the table full for later tests.
    for (int k : taken) table.thread_ids[k] = 0;
    table.count = used;
    EXPECT_EQ(item, nullptr);
    EXPECT_EQ(book().GetPageCount(), 0u);
    EXPECT_EQ(PageItem::chain_head(), nullptr);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].second, "Too Many Threads.  Close some jobs.");
    // The item is null here, so this also checks that a failed creation can be passed on to
    // runjob().
    book().runjob(item, false);
}

TEST(JobNotebook, AViewJobStopsPausesAndClosesThroughItsThreadsWords) {
    global_data().keep_running = true;
    // An empty file gives the view thread a short first read that ends in a known message.
    const std::string path = write_script("run.pg8", "");
    PageItem* item = book().GUIcreatejob(path.c_str(), job_view, false, false);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->kind, job_view);
    EXPECT_EQ(item->button_state, 288u);
    EXPECT_EQ(MainWindow::last_button_state(), 288u);
    EXPECT_EQ(book().GetPageText(0).utf8_string(), "run");
    EXPECT_EQ(book().GetPageImage(0), 3);
    // A view job has neither editor nor script page, so code that walks the jobs must test these
    // pointers before using them.
    EXPECT_EQ(item->editor_page, nullptr);
    EXPECT_EQ(item->script_page, nullptr);
    auto* page = static_cast<ViewPage*>(item->view_page);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->GetName(), "ViewPage");
    EXPECT_EQ(page->is_script_page, 0);
    auto* reader = static_cast<ViewThread*>(item->view_thread);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->item, item);
    // The creation's request reads the empty file; the thread then waits.
    EXPECT_EQ(settle(reader), (std::vector<std::string>{"Empty Plot File"}));
    // view_close is also the value found at rest after a read, so on its own it does not show that
    // a close was asked for.
    EXPECT_EQ(reader->request.load(), view_close);

    // Stop asks only while the file is being read; yes halts the reading.
    wxCommandEvent stop(wxEVT_MENU, 1026);
    EXPECT_TRUE(answering(wxID_YES, [&] { book().stopbutton(stop); }).empty());
    EXPECT_EQ(reader->control_word.load(), 0);
    // The request is stored by hand so that the job looks as if it were reading its file.
    reader->request = view_load;
    auto seen = answering(wxID_NO, [&] { book().stopbutton(stop); });
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].first, "Interrupt");
    EXPECT_EQ(seen[0].second, "Stop Reading run?");
    EXPECT_EQ(reader->control_word.load(), 0);
    answering(wxID_YES, [&] { book().stopbutton(stop); });
    // Yes sets word 4, the same word that halts a running script.
    EXPECT_EQ(reader->control_word.load(), 4);

    // Pause while reading or showing the last group: word 1 while asked.
    const struct {
        int request;
        int button;
        int asked;
        int word;
    } pauses[] = {
        {view_load, wxID_YES, 1, 0}, {view_last, wxID_NO, 1, 4}, {view_init, wxID_YES, 0, 7}};
    wxCommandEvent pause(wxEVT_MENU, 1033);
    for (const auto& row : pauses) {
        reader->request = row.request;
        // 7 is none of the words the handler sets, so finding it afterwards shows that the handler
        // left the word alone.
        reader->control_word = 7;
        int word_while_asked = -1;
        wxTimer peek;
        peek.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            if (unanswered_box()) word_while_asked = reader->control_word.load();
        });
        peek.Start(5);
        seen = answering(row.button, [&] { book().pausebutton(pause); });
        peek.Stop();
        ASSERT_EQ(seen.size(), static_cast<size_t>(row.asked)) << row.request;
        if (row.asked) {
            EXPECT_EQ(seen[0].first, "Pause");
            // Pause names the full path, while the Stop question above uses the tab's name.
            EXPECT_EQ(seen[0].second, "Pause " + path + "\nContinue?");
            EXPECT_EQ(word_while_asked, 1);
        }
        EXPECT_EQ(reader->control_word.load(), row.word) << row.request;
    }

    // Closing goes to the view page, which asks the view thread to close;
    // the view thread's own close removes the page and deletes the thread.
    book().closefile(item, false);
    // The last row left view_init in the request, so this value comes from the close and is not
    // left over from the first read.
    EXPECT_EQ(reader->request.load(), view_close);
    ASSERT_TRUE(run_until([&] { return book().GetPageCount() == 0; }));
    EXPECT_EQ(PageItem::chain_head(), nullptr);

    // Any other kind adds no page.
    seen = answering(
        wxID_OK, [&] { EXPECT_EQ(book().GUIcreatejob(path.c_str(), 4, false, false), nullptr); });
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].second, "Illegal Job Type");
    EXPECT_EQ(book().GetPageCount(), 0u);
}

TEST(JobNotebook, InitializingEditorsReachesEveryPageWithAnEditor) {
    global_data().keep_running = true;
    book().initialize_editors();  // no pages: nothing to do
    PageItem* view =
        book().GUIcreatejob(write_script("run.pg8", "").c_str(), job_view, false, false);
    ASSERT_NE(view, nullptr);
    // The empty file's box must be answered before going on, or it would still be open during the
    // calls below.
    settle(static_cast<ViewThread*>(view->view_thread));
    book().initialize_editors();  // a view page has no editor
    PageItem* text =
        book().GUIcreatejob(write_script("notes.txt", "a note\n").c_str(), job_text, false, false);
    ASSERT_NE(text, nullptr);
    // The walk finds the text job's editor behind the view page: a style
    // changed by hand is set up again.
    auto* edit = static_cast<EditPage*>(text->editor_page);
    // A colour the editor does not use by itself, so the check below can tell a style set up again
    // from one never touched.
    edit->StyleSetForeground(3, wxColour(1, 2, 3));
    book().initialize_editors();
    EXPECT_EQ(edit->StyleGetForeground(3), wxColour(205, 0, 0));
    // Both closes are asked for before either page is gone; the wait below covers the two
    // together.
    book().closefile(text, true);
    book().closefile(view, true);
    ASSERT_TRUE(run_until([&] { return book().GetPageCount() == 0; }));
    EXPECT_EQ(PageItem::chain_head(), nullptr);
}

// A list only waits while its child runs, so a stop meant for the list has to reach the child's
// thread.
TEST(JobNotebook, StopNowOnABatchListHaltsItsRunningChild) {
    global_data().keep_running = true;
    write_script("long.pde", long_script);
    PageItem* list = book().GUIcreatejob(write_script("list.pde", "BATCH 'long'\nEND\n").c_str(),
                                         job_script, false, false);
    ASSERT_NE(list, nullptr);
    PDEThread* parent = list->job;
    book().runjob(list, false);
    ASSERT_TRUE(run_until([&] {
        // The child pointer appears only once the list has started a script, so it is read once
        // and tested before use. Its state must lie in the running range, as for a single job.
        PDEThread* child = parent->child;
        if (parent->state.load() != PDEBatchrun || !child) return false;
        const int s = child->state.load();
        return s >= PDEDefined && s <= PDEEndStage;
    }));
    PDEThread* child = parent->child;
    book().SetSelection(static_cast<size_t>(book().page_index(list)));

    // Closing the list while its child runs asks first; no keeps both.
    auto seen = answering(wxID_NO, [&] { book().closefile(list, false); });
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].first, "Vantrel");
    // A list has its own question, unlike the "interrupt" one asked for a single running job.
    EXPECT_EQ(seen[0].second, "Do you want to terminate BATCH run\n list?");
    EXPECT_EQ(parent->control_word.load(), 0);
    // The two pages are the list and its child; the refusal closed neither.
    EXPECT_EQ(book().GetPageCount(), 2u);

    // Stop Now on the list finishes the child's run, not the list's wait.
    wxCommandEvent stop(wxEVT_MENU, 1026);
    seen = answering(wxID_YES, [&] {
        book().stopbutton(stop);
        // The halt goes to the child alone. A word on the parent would end the list's own wait
        // instead of the run.
        EXPECT_EQ(child->control_word.load(), 4);
        EXPECT_EQ(parent->control_word.load(), 0);
        EXPECT_TRUE(
            run_until([&] { return !list->next && parent->state.load() == PDEIdle; }, 30000));
    });
    // Only the first box is fixed; others may follow while the child finishes and the list ends.
    ASSERT_GE(seen.size(), 1u);
    EXPECT_EQ(seen[0].first, "Interrupt");
    EXPECT_EQ(seen[0].second, "Halt list?");
    close_all();
}

TEST(JobNotebook, TheTimingSwitchLogsTheTimeOfTheSecondQueueRun) {
    static int64_t now = 0;
    static int64_t step = 0;
    // Each reading of the clock moves it on by `step` milliseconds.
    book().clock = [] { return now += step; };
    global_data().keep_running = true;
    process_switches().timing = true;
    const fs::path log_path = fs::path(getenv("HOME")) / "Vantrel8user/Q8console_debug.txt";
    // With step 0 the clock stands still, so a run takes 0 ms and nothing is logged. With step 4
    // the readings before and after the run are 4 ms apart, which is the time expected in the log.
    for (const int64_t ms : {int64_t{0}, int64_t{4}}) {
        step = ms;
        // 200 ms after the last refresh, so the status refresh is due in this call.
        now = 1200;
        book().last_status_ms = 1000;
        const std::string before = read_text(log_path);
        wxIdleEvent idle;
        book().OnIdle(idle);
        const std::string added = read_text(log_path).substr(before.size());
        EXPECT_EQ(added.find("Task_Loop time = 4 ms\n") != std::string::npos, ms == 4) << added;
        // The shorter search makes sure that with step 0 there is no such line at all, whatever
        // its number.
        EXPECT_EQ(added.find("Task_Loop time") != std::string::npos, ms != 0) << added;
    }
    process_switches().timing = false;
    book().clock = &GlobalData::now_ms;
}

TEST(JobNotebook, AnExitClosesAViewJobThroughItsThreadWithTheOthers) {
    global_data().keep_running = true;
    PageItem* view =
        book().GUIcreatejob(write_script("run.pg8", "").c_str(), job_view, false, false);
    PageItem* script = book().GUIcreatejob(write_script("heat.pde", heat_script).c_str(),
                                           job_script, false, false);
    ASSERT_TRUE(view && script);
    // The first read has to be over, with its box answered, so that the exit meets a view thread
    // at rest.
    settle(static_cast<ViewThread*>(view->view_thread));
    // The selected job is asked last; the view job's thread ends through
    // its close request while the exit serves the queue.
    book().SetSelection(static_cast<size_t>(book().page_index(script)));
    EXPECT_TRUE(book().GUIexitall());
    // GUIexitall() clears its own flag when done; left set, it would refuse the next exit.
    EXPECT_FALSE(PageStack::exit_in_progress());
    EXPECT_EQ(PageItem::chain_head(), nullptr);
    // Checked without a wait: when the exit returns true, the pages have already gone, the view
    // job's included.
    EXPECT_EQ(book().GetPageCount(), 0u);
}
