// The program's event loop: entered again until the exit-all task ends it,
// also after an error that left an event handler was reported once. The application object is the program's own.
#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/timer.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "GuiTesting.h"
#include "EditPage.h"
#include "GuiWindows.h"
#include "PageList.h"
#include "PageStack.h"
#include "MainWindow.h"
#include "Vantrel.h"
#include "host/GlobalData.h"
#include "control/PDEThread.h"
#include "control/TaskList.h"
#include "runtime/RTException.h"

namespace fs = std::filesystem;

namespace {

// Runs the application's own OnRun inside each test, while a wxTimer handler plays the user. OnRun
// does not return before its loop ends, so each test binds and starts its timer first and reads
// the results afterwards. The handlers end the loop through the exit task, the exit command or a
// close request; keep_running, the recorded message boxes and the files in the user folder show
// what happened. The last test calls OnExit, which leaves main_window null, so a test that needs
// the frame has to stand before it.
Vantrel& app() {
    return *static_cast<Vantrel*>(wxTheApp);
}

// The name is appended directly, so user_folder must end in a separator. A file that cannot be
// opened gives an empty string, which fails the searches below.
std::string user_file(const char* name) {
    std::ifstream in(std::string(global_data().user_folder.c_str()) + name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

TEST(EventLoop, EnteredAgainUntilTheExitTask) {
    int ticks = 0;
    wxTimer timer;
    // If OnRun returned at the first ExitMainLoop, ticks would stop at 1. A final count of 2
    // therefore shows one re-entry and then an end before a third tick.
    timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        ++ticks;
        if (ticks == 1) {
            wxTheApp->ExitMainLoop();  // the flag is still set: back into the loop
        } else if (ticks == 2) {
            task_list().push(task_exitall, nullptr, 0, nullptr, 0, nullptr, nullptr, 0);
        }
    });
    timer.Start(50);
    EXPECT_EQ(app().OnRun(), 0);
    timer.Stop();
    EXPECT_EQ(ticks, 2);
    EXPECT_FALSE(global_data().keep_running);
}

TEST(EventLoop, FileExitAndTheCloseBoxQueueTheExitTask) {
    // Way 0 sends the menu command and way 1 closes the frame; the second pass needs the same
    // frame, so it must survive the first.
    for (int way = 0; way < 2; ++way) {
        wxTimer timer;
        timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            if (way == 0) {
                wxCommandEvent exit(wxEVT_MENU, cmd_exit);
                gui_windows().main_window->GetEventHandler()->ProcessEvent(exit);
            } else {
                gui_windows().main_window->Close();
            }
        });
        timer.StartOnce(50);
        EXPECT_EQ(app().OnRun(), 0) << way;
        // The frame is not destroyed by its close request.
        EXPECT_NE(gui_windows().main_window, nullptr);
    }
}

TEST(EventLoop, ErrorInAHandlerIsShownOnceAndTheLoopGoesOnToSaveTheTabs) {
    MessageBoxHook& boxes = message_box_hook();
    boxes.shown.clear();
    const std::string path = (fs::current_path() / "kept.pde").string();
    std::ofstream(path) << "TITLE 'kept'\n";
    PageStack& book = *gui_windows().notebook;
    PageItem* job = book.GUIcreatejob(path.c_str(), job_script, false, false);
    ASSERT_NE(job, nullptr);
    auto* edit = static_cast<EditPage*>(job->editor_page);
    edit->AppendText("{ typed, not saved }\n");
    ASSERT_TRUE(edit->modified());

    constexpr int throw_id = 9990;
    gui_windows().main_window->Bind(
        wxEVT_MENU, [](wxCommandEvent&) { throw RTException("handler failed", "origin of it", 1); },
        throw_id);
    // Queued, not processed here, so the handler throws inside OnRun's loop and not in the test
    // body. QueueEvent takes ownership of the heap event.
    wxCommandEvent* event = new wxCommandEvent(wxEVT_MENU, throw_id);
    gui_windows().main_window->GetEventHandler()->QueueEvent(event);
    // Once the box has been shown, the loop still runs: File Save keeps the
    // typed text and Exit ends the program.
    std::string saved_while_running;
    wxTimer timer;
    timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        // The timer repeats, so this guard holds Save and Exit back until the box is recorded, and
        // stops them from being sent again once the saved text has been read.
        if (boxes.shown.empty() || !saved_while_running.empty()) return;
        wxCommandEvent save(wxEVT_MENU, cmd_save_script);
        gui_windows().main_window->GetEventHandler()->ProcessEvent(save);
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        saved_while_running = s.str();
        wxCommandEvent exit(wxEVT_MENU, cmd_exit);
        gui_windows().main_window->GetEventHandler()->ProcessEvent(exit);
    });
    timer.Start(50);
    testing::internal::CaptureStdout();
    const int status = app().OnRun();
    const std::string out = testing::internal::GetCapturedStdout();
    timer.Stop();
    EXPECT_EQ(status, 1);
    EXPECT_EQ(saved_while_running, "TITLE 'kept'\n{ typed, not saved }\n");
    EXPECT_FALSE(global_data().keep_running);
    const std::string report = "Vantrel::OnRun Caught RTException: handler failed\norigin of it\n";
    EXPECT_NE(out.find(report), std::string::npos) << out;
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].title, "Error");
    EXPECT_EQ(boxes.shown[0].message, report);
    EXPECT_TRUE(boxes.shown[0].style & wxICON_ERROR);
    EXPECT_NE(user_file("Q8console_debug.txt").find(report), std::string::npos);

    const fs::path ini = std::string(global_data().user_folder.c_str()) + "vantrel8.ini";
    // With the old settings file gone, the one found afterwards must have been written by OnExit.
    fs::remove(ini);
    EXPECT_EQ(app().OnExit(), 0);
    EXPECT_TRUE(fs::exists(ini));
    EXPECT_EQ(gui_windows().main_window, nullptr);
    EXPECT_NE(user_file("Q8console_debug.txt").find("Final WMEM="), std::string::npos);
}
