// The main window's command handlers in the test's own program: file and
// control commands forwarding to the selected page, the Stop menu filled
// from the run while it holds the job's lock, the View requests, Export
// Movie, Frame Delay, Open Recent, Help, and the geometry in the preferences.
#include <gtest/gtest.h>

#include <wx/menu.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "About.h"
#include "DeferredOps.h"
#include "EditPage.h"
#include "GuiTesting.h"
#include "GuiWindows.h"
#include "MainWindow.h"
#include "PDEPage.h"
#include "PDEPanel.h"
#include "PageStack.h"
#include "PlotPane.h"
#include "RotateWindow.h"
#include "ViewPage.h"
#include "control/Config.h"
#include "host/GlobalData.h"
#include "control/PDEData.h"
#include "control/PDEThread.h"

namespace {

// The pointer from gui_windows() is dereferenced unchecked here and in the two accessors below, so
// the test program must have created these windows before a test runs.
MainWindow& frame() {
    return *gui_windows().main_window;
}

PageStack& book() {
    return *gui_windows().notebook;
}

About& about() {
    return *gui_windows().about;
}

// ProcessEvent runs the handlers before it returns, so a test can check a command's effects on the
// very next line without waiting.
void send(int id) {
    wxCommandEvent event(wxEVT_MENU, id);
    event.SetEventObject(&frame());
    frame().GetEventHandler()->ProcessEvent(event);
}

// The event id is 0, so the menu pointer is what tells the frame which menu opened or closed.
void menu_event(wxEventType type, wxMenu* menu) {
    wxMenuEvent event(type, 0, menu);
    event.SetEventObject(&frame());
    frame().GetEventHandler()->ProcessEvent(event);
}

std::string here(const std::string& name) {
    return (std::filesystem::current_path() / name).string();
}

// The temporary stream is destroyed at the end of its statement, so the text is flushed and the
// file closed before the path is returned. An existing file is overwritten. A directory within
// `name` must already exist, as the stream does not create it.
std::string write_file(const std::string& name, const std::string& text) {
    const std::string path = here(name);
    std::ofstream(path) << text;
    return path;
}

// Counts by walking the linked chain from its head; close_jobs compares two such counts to see
// that a job has gone.
int jobs() {
    int n = 0;
    for (PageItem* p = PageItem::chain_head(); p; p = p->next) ++n;
    return n;
}

// Closes from the head of the chain until none is left. The head is fetched again on each pass,
// because the item just closed is no longer usable. If a job has not left the chain within the
// time limit the function gives up, which keeps a stuck job from looping forever here.
void close_jobs() {
    while (PageItem* p = PageItem::chain_head()) {
        // Marks the editor's text as unmodified, so the close does not meet unsaved changes.
        if (auto* edit = static_cast<EditPage*>(p->editor_page)) edit->SetSavePoint();
        const int before = jobs();
        book().closefile(p, true);
        // The item may still be in the chain when closefile returns, so the count has to be
        // awaited before the next one is closed.
        if (!run_until([&] { return jobs() < before; }, 20000)) return;
    }
}

const char* const script_text =
    "TITLE 'commands'\nVARIABLES\n u\nDEFINITIONS\nEQUATIONS\n u = 1\nBOUNDARIES\n"
    " REGION 1\n  START(0,0) LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\nEND\n";

/// Records what reached the deferred operations; restores them afterwards.
struct DeferredRecorder {
    // Copied by the member initializer, which runs before the constructor body replaces entries in
    // the shared table.
    DeferredOps saved = deferred_ops();
    std::vector<std::string> calls;
    DeferredRecorder() {
        DeferredOps& ops = deferred_ops();
        // The lambdas hold `this`, so the recorder must stay where it was built and outlive its
        // use by the handlers. The destructor puts the saved table back, which also drops these
        // lambdas.
        ops.printscript = [this](PageStack&, PageItem*) { calls.push_back("printscript"); };
        ops.printpreview = [this](PageStack&, PageItem*) { calls.push_back("printpreview"); };
        ops.findreplace = [this](EditPage&) { calls.push_back("findreplace"); };
        ops.preferences_dialog = [this](wxWindow* parent, const char* title, int page) {
            // Packs title, page and parent into one string so that a single comparison covers
            // them: page 1 opened over the main window gives "preferences Vantrel Preferences
            // Dialog 1 frame".
            calls.push_back(std::string("preferences ") + title + " " + std::to_string(page) +
                            (parent == &frame() ? " frame" : ""));
        };
    }
    ~DeferredRecorder() { deferred_ops() = saved; }
};

/// The first static text under `window`: a text entry box's prompt.
std::string prompt_of(wxWindow* window) {
    // Depth first: a child is tested itself, then its whole subtree, before the next sibling. A
    // nested search that yields an empty string counts as not found, and the loop goes on.
    for (wxWindow* child : window->GetChildren()) {
        if (auto* t = dynamic_cast<wxStaticText*>(child)) return t->GetLabel().utf8_string();
        if (std::string inner = prompt_of(child); !inner.empty()) return inner;
    }
    return {};
}

/// Answers every text entry box with the queued text (OK) or Cancel; records it.
class TextEntryHook : public wxModalDialogHook {
public:
    struct Shown {
        std::string caption, message, value;
    };
    // wxWidgets keeps a plain pointer to the registered hook, so registration lasts exactly as
    // long as the object and the destructor must undo it.
    TextEntryHook() { Register(); }
    ~TextEntryHook() override { Unregister(); }
    std::deque<std::string> answers;
    std::vector<Shown> shown;

protected:
    // Called by wxWidgets at the start of ShowModal. wxID_NONE lets the dialog run normally;
    // another value becomes ShowModal's result and the dialog never appears. Dialogs that are not
    // text entry boxes therefore pass through untouched.
    int Enter(wxDialog* dialog) override {
        auto* box = dynamic_cast<wxTextEntryDialog*>(dialog);
        if (!box) return wxID_NONE;
        // Recorded before the answer is filled in, so `value` is the text the program offered and
        // not the one the test supplies.
        shown.push_back({box->GetTitle().utf8_string(), prompt_of(box), box->GetValue().utf8_string()});
        // A test gets Cancel simply by leaving the queue empty.
        if (answers.empty()) return wxID_CANCEL;
        // The caller reads the box's value after ShowModal returns, so the answer must be in place
        // before OK is reported.
        box->SetValue(wxString::FromUTF8(answers.front()));
        answers.pop_front();
        return wxID_OK;
    }
    // Pure virtual in the base class, so it needs a body even though there is nothing to undo.
    void Exit(wxDialog*) override {}
};

/// Ends each plot group selector with `result` without showing it.
class SelectorHook : public wxModalDialogHook {
public:
    explicit SelectorHook(int r) : result(r) { Register(); }
    ~SelectorHook() override { Unregister(); }
    // Becomes ShowModal's return value. It must not be wxID_NONE, which would let the selector
    // really open; 0 is fine as a refusal.
    int result;
    int shown = 0;

protected:
    int Enter(wxDialog* dialog) override {
        if (!dynamic_cast<SelectList*>(dialog)) return wxID_NONE;
        ++shown;
        return result;
    }
    void Exit(wxDialog*) override {}
};

}  // namespace

TEST(WindowCommands, GeometryGoesIntoThePreferencesFile) {
    Config& prefs = *global_data().preferences;
    frame().SetSize(100, 80, 900, 700);
    // The frame learns its new geometry through window events, which may arrive after SetSize
    // returns, so the four preference fields are awaited before the file is written.
    ASSERT_TRUE(run_until([&] {
        return prefs.window_x == 100 && prefs.window_y == 80 && prefs.window_width == 900 &&
               prefs.window_height == 700;
    }));
    prefs.write_config();
    // Read back from disk, so the check covers the written format and not just the fields in
    // memory.
    std::ifstream in(prefs.file_path.c_str());
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("[WINDOW] 100 80 900 700\n"), std::string::npos) << text.str();
    // Leaves the frame with another geometry for the tests that follow. The result of the wait is
    // ignored, so a slow window system does not fail the test here.
    frame().SetSize(30, 30, 1540, 1130);
    run_until([&] { return prefs.window_x == 30 && prefs.window_width == 1540; });
}

TEST(WindowCommands, MovingTheFrameHidesAbout) {
    about().Show();
    // The event is made by hand, so the result does not depend on whether the window system really
    // moves the frame.
    wxMoveEvent move(wxPoint(40, 40), frame().GetId());
    move.SetEventObject(&frame());
    frame().GetEventHandler()->ProcessEvent(move);
    EXPECT_FALSE(about().IsShown());
}

TEST(WindowCommands, OpenRecentOfAMissingAndOfAnExistingFile) {
    Config& prefs = *global_data().preferences;
    const std::string gone = write_file("gone.pde", script_text);
    frame().addrecent(gone.c_str());
    // Removed only after it entered the list, so the missing file is first noticed when the entry
    // is opened.
    std::filesystem::remove(gone);
    const int count = prefs.recent_files.entries.count;
    auto& boxes = message_box_hook().shown;
    const size_t before = boxes.size();
    about().Show();
    // Entry numbers start at 1 and the newest file comes first: this id opens what recent(1)
    // returns, which is the path just added.
    send(cmd_recent_first + 1);
    EXPECT_FALSE(about().IsShown());
    ASSERT_EQ(boxes.size(), before + 1);
    EXPECT_EQ(boxes.back().title, "File Error - ");
    EXPECT_EQ(boxes.back().message, "Cannot find file :\n\"" + gone + "\"");
    // A failed open keeps the entry: the count is unchanged and the missing path is still first.
    EXPECT_EQ(prefs.recent_files.entries.count, count);
    EXPECT_STREQ(prefs.recent_files.recent(1).c_str(), gone.c_str());
    EXPECT_EQ(jobs(), 0);

    // Must come before write_file, which cannot create the subdirectory itself.
    std::filesystem::create_directories(here("recent"));
    const std::string there = write_file("recent/kept.pde", script_text);
    frame().addrecent(there.c_str());
    // A value no real open would leave behind, so the later check proves that opening the file set
    // the folder to its directory, with a trailing slash.
    prefs.folder.assign("/nowhere/");
    send(cmd_recent_first + 1);
    ASSERT_EQ(jobs(), 1);
    EXPECT_STREQ(PageItem::chain_head()->path.c_str(), there.c_str());
    EXPECT_STREQ(prefs.folder.c_str(), (here("recent") + "/").c_str());
    close_jobs();
}

TEST(WindowCommands, HelpWithAFailingBrowserSaysSo) {
    auto saved = frame().launch_browser;
    std::string asked;
    // Returning false plays the browser that fails to start, which leads the handler to its
    // message box. The requested address is kept for the check on the help page.
    frame().launch_browser = [&](const wxString& url) {
        asked = url.utf8_string();
        return false;
    };
    auto& boxes = message_box_hook().shown;
    const size_t before = boxes.size();
    about().Show();
    send(cmd_help);
    // Put back before the first assertion, because a failing ASSERT leaves the test at once and
    // the stub refers to the local `asked`.
    frame().launch_browser = saved;
    EXPECT_FALSE(about().IsShown());
    EXPECT_NE(asked.find("/Help/index.html"), std::string::npos);
    ASSERT_EQ(boxes.size(), before + 1);
    EXPECT_EQ(boxes.back().title, "Browser Error");
    EXPECT_EQ(boxes.back().message,
              "Vantrel could not open your default browser.\nPlease direct your browser to "
              "'Help/index.html'\n in the Vantrel installation directory.");
}

TEST(WindowCommands, PrintAndEditCommandsReachThePageAndLeaveAboutAlone) {
    DeferredRecorder record;
    PageItem* item = book().GUIcreatejob(write_file("edit.pde", script_text).c_str(), job_script,
                                         false, false);
    ASSERT_NE(item, nullptr);
    about().Show();
    send(cmd_print_script);
    send(cmd_print_preview);
    send(cmd_find);
    // Goes straight to the global flag and not through the deferred operations, so it does not
    // appear in the recorded calls.
    send(cmd_stop_batch);
    EXPECT_TRUE(about().IsShown());
    EXPECT_TRUE(global_data().stop_batch.load());
    auto* editor = static_cast<EditPage*>(item->editor_page);
    send(cmd_select_all);
    // Compares the selected span with the text length, which holds only if the selection runs from
    // the first position to the last.
    EXPECT_EQ(editor->GetSelectionEnd() - editor->GetSelectionStart(), editor->GetLength());
    EXPECT_TRUE(about().IsShown());
    send(cmd_preferences);
    EXPECT_FALSE(about().IsShown());
    about().Show();
    // Opens the same dialog as the preferences command, but on page 1 instead of page 0. Both
    // commands hide About, unlike the ones sent before them.
    send(cmd_font);
    EXPECT_FALSE(about().IsShown());
    const std::vector<std::string> expected = {
        "printscript", "printpreview", "findreplace",
        "preferences Vantrel Preferences Dialog 0 frame",
        "preferences Vantrel Preferences Dialog 1 frame"};
    EXPECT_EQ(record.calls, expected);
    close_jobs();
    // The flag is global to the test program, so it is cleared for later tests.
    global_data().stop_batch = false;
}

namespace {

// Stands in for an open rotate control: cancel() counts the call and clears `active`, as the test
// needs to see the control closed exactly once.
struct RecordingRotate : RotateWindow {
    int cancelled = 0;
    void cancel() override {
        ++cancelled;
        active = 0;
    }
};

}  // namespace

TEST(WindowCommands, RunScriptClearsStopBatchAndClosesOpenRotateControls) {
    PageItem* item = book().GUIcreatejob(write_file("run.pde", script_text).c_str(), job_script,
                                         false, false);
    ASSERT_NE(item, nullptr);
    auto* page = static_cast<PDEPage*>(item->script_page);
    RecordingRotate rotate;
    rotate.active = 1;
    page->rotate_controls = &rotate;
    // Set beforehand so that the clearing by the run command can be observed.
    global_data().stop_batch = true;
    send(cmd_run_script);
    EXPECT_FALSE(global_data().stop_batch.load());
    EXPECT_EQ(rotate.cancelled, 1);
    // The control lives on this test's stack, so the page must drop its pointer before the job is
    // closed and the object goes away.
    page->rotate_controls = nullptr;
    // Lets the started run leave its initial state before the job is closed. Running out of time
    // is not treated as a failure.
    run_until([&] { return item->job->state.load() != PDENamed; }, 20000);
    close_jobs();
}

namespace {

struct StopRow {
    const char* what;
    bool eigen, time_dependent;
    int stages;
    bool batch_list;
    // Expected enabled state of the matching Stop entries once the menu has opened.
    bool modes, grid, stage, timestep, batch;
};

}  // namespace

TEST(WindowCommands, StopMenuOverStandInRunData) {
    PageItem* item = book().GUIcreatejob(write_file("stop.pde", script_text).c_str(), job_script,
                                         false, false);
    ASSERT_NE(item, nullptr);
    PDEThread* job = item->job;
    ASSERT_NE(job, nullptr);
    PDEData* kept = job->problem;
    // In these rows the grid entry is enabled exactly when the run is not time-dependent. The
    // stage entry needs more than one stage: a count of 2 enables it, 0 and 1 do not. The modes
    // entry follows `eigen` and the batch entry follows `batch_list`.
    const StopRow rows[] = {
        {"time-dependent", false, true, 0, false, false, false, false, true, false},
        {"steady", false, false, 0, false, false, true, false, false, false},
        {"modes", true, false, 0, false, true, true, false, false, false},
        {"two stages", false, false, 2, false, false, true, true, false, false},
        {"batch list", false, true, 1, true, false, false, false, true, true},
    };
    // The menu bar's Stop menu and the popup are separate menu objects, so both go through the
    // same rows.
    for (wxMenu* menu : {frame().stop_menu, frame().stop_popup}) {
        for (const StopRow& row : rows) {
            PDEData data;
            data.eigen = row.eigen;
            data.time_dependent = row.time_dependent;
            data.stage_count = row.stages;
            job->problem = &data;
            job->batch_list = row.batch_list ? 1 : 0;
            menu_event(wxEVT_MENU_OPEN, menu);
            // The lock taken on opening stays held while the menu is open, so the count is 1 until
            // the matching close event.
            EXPECT_EQ(job->close_lock.lock_count, 1) << row.what;
            for (int id : {cmd_stop_now, cmd_stop_solver, cmd_finish_iteration, cmd_pause})
                EXPECT_TRUE(menu->IsEnabled(id)) << row.what;
            EXPECT_EQ(menu->IsEnabled(cmd_finish_modes), row.modes) << row.what;
            EXPECT_EQ(menu->IsEnabled(cmd_finish_grid), row.grid) << row.what;
            EXPECT_EQ(menu->IsEnabled(cmd_finish_stage), row.stage) << row.what;
            EXPECT_EQ(menu->IsEnabled(cmd_finish_timestep), row.timestep) << row.what;
            EXPECT_EQ(menu->IsEnabled(cmd_stop_batch), row.batch) << row.what;
            // The controls menu has an entry with the same id, which must not be switched on along
            // with the Stop menu's.
            EXPECT_FALSE(frame().controls_menu->IsEnabled(cmd_stop_batch)) << row.what;
            // Closing another menu meanwhile releases nothing.
            menu_event(wxEVT_MENU_CLOSE, frame().view_menu);
            EXPECT_EQ(job->close_lock.lock_count, 1) << row.what;
            // A repeated open must not leave an extra hold on the lock: after two opens, one close
            // has to bring the count back to 0.
            menu_event(wxEVT_MENU_OPEN, menu);
            menu_event(wxEVT_MENU_CLOSE, menu);
            EXPECT_EQ(job->close_lock.lock_count, 0) << row.what;
            job->problem = kept;
        }
    }
    job->batch_list = 0;

    // Without run data the entries keep their states.
    job->problem = nullptr;
    // Disabled first because a steady run would enable it; if it is still disabled after opening,
    // the handler left the entries alone.
    frame().stop_menu->Enable(cmd_finish_grid, false);
    menu_event(wxEVT_MENU_OPEN, frame().stop_menu);
    EXPECT_FALSE(frame().stop_menu->IsEnabled(cmd_finish_grid));
    menu_event(wxEVT_MENU_CLOSE, frame().stop_menu);
    EXPECT_EQ(job->close_lock.lock_count, 0);

    // The job closing (holding its lock) while the menu opens: nothing waits,
    // nothing changes, nothing is unlocked at close.
    PDEData data;
    // Steady data would enable the grid entry, which is still disabled from the step above, so any
    // update made without the lock would show.
    data.time_dependent = false;
    job->problem = &data;
    std::atomic<bool> locked{false}, done{false};
    // The lock is taken on a second thread so that the menu handler, running on this one, finds it
    // owned by somebody else. The same thread must also release it.
    std::thread closer([&] {
        job->close_lock.lock("PdeClose", -1);
        // Set only once the lock is held; the main thread waits for it, otherwise the menu could
        // open first and take the lock itself.
        locked = true;
        while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        job->close_lock.unlock("PdeClose");
    });
    while (!locked) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    menu_event(wxEVT_MENU_OPEN, frame().stop_menu);
    // EXPECT and not ASSERT while the thread runs: an early return would destroy a joinable
    // std::thread, which ends the program.
    EXPECT_FALSE(frame().stop_menu->IsEnabled(cmd_finish_grid));
    menu_event(wxEVT_MENU_CLOSE, frame().stop_menu);
    // The menu did not get the lock on opening, so its close must leave the closer's hold and
    // owner name as they were.
    EXPECT_EQ(job->close_lock.lock_count, 1);
    EXPECT_STREQ(job->close_lock.owner_name.load(), "PdeClose");
    // Must precede join(), since the thread loops until it sees this flag.
    done = true;
    closer.join();
    job->problem = kept;
    close_jobs();
}

namespace {

struct Post {
    ViewThread* reader;
    std::string owner;
    // The reader's request value at the moment of the post, which shows that the handler stored
    // the request before posting.
    int state;
};

/// A view job whose "goview" posts are recorded instead of made.
struct ViewJob {
    PageItem* item = nullptr;
    ViewThread* reader = nullptr;
    ViewPage* page = nullptr;
    std::vector<Post> posts;
    // Initialized before the constructor body runs, so it holds the frame's own function and not
    // the recording one.
    decltype(MainWindow::post_goview) saved = frame().post_goview;
    ViewJob() {
        item = book().GUIcreatejob(write_file("movie.pg8", "").c_str(), job_view, false, false);
        reader = static_cast<ViewThread*>(item->view_thread);
        page = static_cast<ViewPage*>(item->view_page);
        // The thread reads the empty file at once and then waits: its box
        // is answered, and the requests below are only recorded.
        answering(wxID_YES, [&] {
            // Waiting for the first handled request keeps the reader's start-up work from mixing
            // with the requests the tests make.
            EXPECT_TRUE(run_until([&] { return reader->handled.load() >= 1; }));
        });
        // As nothing is really posted, the value a handler stores in `request` stays there for the
        // tests to read. The lambda holds `this`, so a ViewJob must not be copied or moved.
        frame().post_goview = [this](ViewThread& r, const char* owner) {
            posts.push_back({&r, owner, r.request.load()});
        };
    }
    ~ViewJob() {
        // Restored before closing, so the close works with the frame's own function and no lambda
        // is left pointing at this object.
        frame().post_goview = saved;
        close_jobs();
    }
};

}  // namespace

TEST(WindowCommands, ViewRequestsOnTheSelectedViewJob) {
    ViewJob view;
    ASSERT_NE(view.reader, nullptr);
    struct Row {
        int id;
        int state;
        const char* owner;
    };
    const Row rows[] = {
        {cmd_next_frame, 4, "MainWindow::nextframe->goview"},
        {cmd_back, 3, "MainWindow::backframe->goview"},
        {cmd_restart, 5, "MainWindow::firstframe->goview"},
        {cmd_last_frame, 9, "MainWindow::lastframe->goview"},
        {cmd_movie, 6, "MainWindow::movie->goview"},
    };
    for (const Row& row : rows) {
        view.posts.clear();
        // A marker value: the restart command must reset it to 0, while the other commands in the
        // table must leave it at 7.
        view.page->selected_group = 7;
        about().Show();
        send(row.id);
        EXPECT_FALSE(about().IsShown()) << row.owner;
        EXPECT_EQ(view.reader->request.load(), row.state) << row.owner;
        ASSERT_EQ(view.posts.size(), 1u) << row.owner;
        EXPECT_EQ(view.posts[0].owner, row.owner);
        EXPECT_EQ(view.posts[0].state, row.state);
        EXPECT_EQ(view.page->selected_group, row.id == cmd_restart ? 0 : 7) << row.owner;
    }
    view.posts.clear();
    // Stores its request like the others but makes no post.
    send(cmd_stop_movie);
    EXPECT_EQ(view.reader->request.load(), 1);
    EXPECT_TRUE(view.posts.empty());

    // Select Frame: nothing without a selector; a double-clicked group asks for it.
    view.reader->request = 2;
    send(cmd_select_frame);
    EXPECT_EQ(view.reader->request.load(), 2);
    EXPECT_TRUE(view.posts.empty());
    view.page->selector = new SelectList(view.page);
    {
        // With a selector present, its modal result decides: 0 leaves the request at 2, while 1
        // below stores 10 and posts once. The blocks keep the two hooks from being registered
        // together.
        SelectorHook cancelled(0);
        send(cmd_select_frame);
        EXPECT_EQ(cancelled.shown, 1);
        EXPECT_EQ(view.reader->request.load(), 2);
        EXPECT_TRUE(view.posts.empty());
    }
    {
        SelectorHook chosen(1);
        send(cmd_select_frame);
        EXPECT_EQ(view.reader->request.load(), 10);
        ASSERT_EQ(view.posts.size(), 1u);
        EXPECT_EQ(view.posts[0].owner, "MainWindow::selectframe->goview");
    }
}

TEST(WindowCommands, ViewCommandsWithoutAViewJobDoNothing) {
    PageItem* item = book().GUIcreatejob(write_file("plain.pde", script_text).c_str(), job_script,
                                         false, false);
    ASSERT_NE(item, nullptr);
    for (int id : {cmd_next_frame, cmd_back, cmd_restart, cmd_last_frame, cmd_movie,
                   cmd_stop_movie, cmd_select_frame, cmd_export_movie})
        send(id);
    // A script job has no reader thread; the commands must cope with the null pointer and must not
    // create one.
    EXPECT_EQ(item->view_thread, nullptr);
    close_jobs();
}

TEST(WindowCommands, ExportMovieNeedsAnEnlargedPaneAndAChosenFile) {
    ViewJob view;
    PDEPanel* panel = view.page->plot_panel;
    auto& boxes = message_box_hook().shown;
    size_t before = boxes.size();
    send(cmd_export_movie);
    ASSERT_EQ(boxes.size(), before + 1);
    EXPECT_EQ(boxes.back().message, "Explode a single plot pane\nbefore exporting a movie.");
    EXPECT_EQ(view.reader->movie_export, 0);
    EXPECT_TRUE(view.posts.empty());

    panel->createplotpanel(2, 0);
    ASSERT_NE(panel->big_pane, nullptr);
    // Marks the big pane as the enlarged one, which the export command requires; frame number 3
    // below shows up in the exported file name.
    panel->exploded = 1;
    panel->big_pane->frame_number = 3;
    std::vector<std::string> steps;
    DeferredOps saved = deferred_ops();
    // These two variables steer the stubs, which capture them by reference. The three sends below
    // cancel the settings dialog, then the file dialog, then go all the way through.
    int dialog_result = 0;
    bool file_chosen = false;
    deferred_ops().export_dialog = [&](wxWindow* parent, const char* title) {
        steps.push_back(std::string("dialog '") + title + "'" + (parent == &frame() ? " frame" : ""));
        return dialog_result;
    };
    deferred_ops().ask_export_file = [&](PlotPane& pane, BString& folder, BString& name,
                                         const char* extension) {
        steps.push_back(std::string("file ") + extension + (&pane == panel->big_pane ? " big" : ""));
        if (!file_chosen) return false;
        folder.assign("/tmp/");
        name.assign("/tmp/movie");
        return true;
    };
    auto saved_export = frame().export_pane;
    frame().export_pane = [&](PlotWindow* pane, const char* name, int kind, int width, int pen) {
        steps.push_back(std::string("export ") + name + " " + std::to_string(kind) + " " +
                        std::to_string(width) + " " + std::to_string(pen) +
                        (pane == panel->big_pane ? " big" : ""));
    };
    // A marker that both cancelled exports must leave in place.
    view.reader->request = 2;

    send(cmd_export_movie);  // the dialog cancelled
    dialog_result = 1;
    send(cmd_export_movie);  // the file dialog cancelled
    EXPECT_EQ(view.reader->movie_export, 0);
    EXPECT_EQ(view.reader->request.load(), 2);
    EXPECT_TRUE(view.posts.empty());

    file_chosen = true;
    export_settings().format = export_jpg;
    export_settings().extension = ".jpg";
    export_settings().width = 640;
    export_settings().pen = 2;
    send(cmd_export_movie);
    // Both stub sets refer to locals of this test, so they are removed before the assertions,
    // where a failure could return early.
    deferred_ops() = saved;
    frame().export_pane = saved_export;
    // One step from the first send, two from the second and three from the third. The frame on
    // screen is exported at once under the chosen name plus its number: "/tmp/movie" with frame 3
    // becomes "/tmp/movie_003".
    const std::vector<std::string> expected = {
        "dialog '' frame", "dialog '' frame", "file .png big",
        "dialog '' frame", "file .jpg big",  "export /tmp/movie_003 5 640 2 big"};
    EXPECT_EQ(steps, expected);
    // The reader gets the name without a suffix, as the number differs from frame to frame.
    EXPECT_STREQ(view.reader->movie_name.c_str(), "/tmp/movie");
    EXPECT_EQ(view.reader->movie_export, 1);
    EXPECT_EQ(view.reader->movie_format, 5);
    EXPECT_EQ(view.reader->movie_width, 640);
    EXPECT_EQ(view.reader->movie_pen, 2);
    // The same request value that the movie command stores, so the export runs as a movie with
    // `movie_export` set.
    EXPECT_EQ(view.reader->request.load(), 6);
    ASSERT_EQ(view.posts.size(), 1u);
    EXPECT_EQ(view.posts[0].owner, "MainWindow::exportmovie");
    // The settings are shared by the whole program, so they return to their defaults for later
    // tests.
    export_settings() = ExportSettings();
    panel->exploded = -1;
}

TEST(WindowCommands, FrameDelayTexts) {
    ViewJob view;
    TextEntryHook hook;
    struct Row {
        const char* text;
        int delay;
    };
    // Leading blanks and a plus sign are accepted and reading stops at the first non-digit, so
    // "250ms" gives 250. Text without a number gives 0, and so does a negative delay.
    const Row rows[] = {{"abc", 0}, {"250ms", 250}, {"  +75", 75}, {"-40", 0}, {"500", 500}};
    for (const Row& row : rows) {
        const int shown = static_cast<int>(hook.shown.size());
        // Taken before the command, because the box must offer the delay then in force: the second
        // row is offered "0", left by "abc".
        const std::string offered = std::to_string(MainWindow::movie_delay_ms());
        hook.answers.push_back(row.text);
        send(cmd_frame_delay);
        ASSERT_EQ(static_cast<int>(hook.shown.size()), shown + 1);
        EXPECT_EQ(hook.shown.back().caption, "Movie Frame Delay");
        EXPECT_EQ(hook.shown.back().message, "Enter Delay in Milliseconds:");
        EXPECT_EQ(hook.shown.back().value, offered);
        EXPECT_EQ(MainWindow::movie_delay_ms(), row.delay) << row.text;
    }
    EXPECT_EQ(hook.shown.front().value, "500");
    hook.answers.clear();
    // Differs from the delays in the table, so finding it unchanged shows that Cancel kept it. The
    // hook cancels because its queue is empty.
    MainWindow::movie_delay_ms() = 321;
    send(cmd_frame_delay);  // Cancel
    EXPECT_EQ(MainWindow::movie_delay_ms(), 321);
    // The delay is static and outlives the test, and the first row above relies on starting from
    // 500.
    MainWindow::movie_delay_ms() = 500;
}

TEST(WindowCommands, MovieFrameNamesCarryTheModeOrFrameNumber) {
    ViewJob view;
    PDEPanel* panel = view.page->plot_panel;
    panel->createplotpanel(1, 0);
    PlotPane* pane = panel->big_pane;
    ASSERT_NE(pane, nullptr);
    struct Row {
        int mode, frame;
        const char* name;
    };
    // A positive mode number wins over the frame number and is padded to two digits, so mode 3
    // with frame 7 gives "run_03". Otherwise a positive frame number is padded to three digits,
    // and longer ones are kept whole, as in "run_1234". Zero or negative values add no suffix.
    const Row rows[] = {{0, 0, "run"}, {0, 7, "run_007"}, {3, 7, "run_03"}, {12, 0, "run_12"},
                        {0, 1234, "run_1234"}, {-1, -2, "run"}};
    const BString base("run");
    for (const Row& row : rows) {
        pane->mode_number = row.mode;
        pane->frame_number = row.frame;
        BString out;
        pane->add_frame_suffix(out, base);
        EXPECT_STREQ(out.c_str(), row.name) << row.mode << " " << row.frame;
    }
}
