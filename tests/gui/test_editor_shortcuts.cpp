// The menus' keyboard shortcuts typed into the script editor, through the
// X server as a user types them: each runs its menu command, and the text
// changes only by what that command does.
#include <gtest/gtest.h>

#include <wx/clipbrd.h>
#include <wx/event.h>
#include <wx/eventfilter.h>
#include <wx/menu.h>
#include <wx/uiaction.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>

#include "EditPage.h"
#include "GuiTesting.h"
#include "GuiWindows.h"
#include "MainWindow.h"
#include "PageStack.h"
#include "host/GlobalData.h"
#include "control/PDEThread.h"

namespace fs = std::filesystem;

namespace {

bool is_edit_command(int id) {
    return id == cmd_undo || id == cmd_redo || id == cmd_cut || id == cmd_copy ||
           id == cmd_paste || id == cmd_select_all;
}

/// Records every menu command; lets the Edit menu's run and stops the
/// others, so that no job starts and no box opens.
class MenuCommands : public wxEventFilter {
public:
    MenuCommands() { wxEvtHandler::AddFilter(this); }
    ~MenuCommands() override { wxEvtHandler::RemoveFilter(this); }
    int FilterEvent(wxEvent& event) override {
        if (event.GetEventType() != wxEVT_MENU) return Event_Skip;
        ids.insert(event.GetId());
        return is_edit_command(event.GetId()) ? Event_Skip : Event_Processed;
    }
    std::set<int> ids;
};

const char* const script = "TITLE 'keys'\nVARIABLES u\nEND\n";

}  // namespace

TEST(EditorShortcuts, EachMenuShortcutRunsItsCommandFromTheEditor) {
    global_data().keep_running = true;
    const std::string path = (fs::current_path() / "keys.pde").string();
    std::ofstream(path) << script;
    PageStack& book = *gui_windows().notebook;
    PageItem* job = book.GUIcreatejob(path.c_str(), job_script, false, false);
    ASSERT_NE(job, nullptr);
    auto* edit = static_cast<EditPage*>(job->editor_page);
    ASSERT_NE(edit, nullptr);
    hide_about();
    MainWindow& frame = *gui_windows().main_window;
    frame.Raise();
    run_until([] { return false; }, 300);
    // Every item usable, so that each shortcut has a command to run.
    for (const wxAcceleratorEntry& key : menu_shortcuts()) frame.menu_bar->Enable(key.GetCommand(), true);
    for (size_t m = 0; m < frame.menu_bar->GetMenuCount(); ++m) frame.menu_bar->EnableTop(m, true);

    struct Case {
        char key;
        int modifiers;
        std::set<int> commands;  ///< One of them runs.
        std::function<void(EditPage&)> prepare;
        std::string text;  ///< After the key.
    };
    const auto none = [](EditPage&) {};
    const int ctrl = wxMOD_CONTROL, ctrl_shift = wxMOD_CONTROL | wxMOD_SHIFT;
    const std::string same = script;
    const Case cases[] = {
        // The control binds these to line and case commands of its own.
        {'D', ctrl, {cmd_domain_review}, none, same},
        {'L', ctrl, {cmd_show_plots}, none, same},
        {'L', ctrl_shift, {cmd_last_frame}, none, same},
        {'D', ctrl_shift, {cmd_frame_delay}, none, same},
        {'E', ctrl, {cmd_show_editor}, none, same},
        {'R', ctrl, {cmd_run_script}, none, same},
        {'B', ctrl, {cmd_stop_batch}, none, same},
        {'N', ctrl, {cmd_new_script}, none, same},
        {'O', ctrl, {cmd_open_file}, none, same},
        {'S', ctrl, {cmd_save_script}, none, same},
        {'S', ctrl_shift, {cmd_save_as, cmd_stop_movie}, none, same},
        {'Y', ctrl_shift, {cmd_save_copy_as}, none, same},
        {'W', ctrl, {cmd_close}, none, same},
        {'P', ctrl, {cmd_print_script}, none, same},
        {'P', ctrl_shift, {cmd_print_preview, cmd_preferences}, none, same},
        {'V', ctrl_shift, {cmd_view_file}, none, same},
        {'N', ctrl_shift, {cmd_next_frame}, none, same},
        {'B', ctrl_shift, {cmd_back}, none, same},
        {'R', ctrl_shift, {cmd_restart}, none, same},
        {'F', ctrl_shift, {cmd_select_frame}, none, same},
        {'M', ctrl_shift, {cmd_movie}, none, same},
        {'E', ctrl_shift, {cmd_export_movie}, none, same},
        {'F', ctrl, {cmd_find}, none, same},
        {'H', ctrl, {cmd_help}, none, same},
        // The Edit menu's commands change the text as the menu does.
        {'A', ctrl, {cmd_select_all}, none, same},
        {'X', ctrl, {cmd_cut}, [](EditPage& e) { e.SetSelection(0, 13); },
         "VARIABLES u\nEND\n"},
        {'C', ctrl, {cmd_copy}, [](EditPage& e) { e.SetSelection(0, 13); }, same},
        {'V', ctrl,
         {cmd_paste},
         [](EditPage& e) {
             if (wxTheClipboard->Open()) {
                 wxTheClipboard->SetData(new wxTextDataObject("! pasted\n"));
                 wxTheClipboard->Close();
             }
             e.GotoPos(0);
         },
         "! pasted\n" + same},
        {'Z', ctrl, {cmd_undo}, [](EditPage& e) { e.InsertText(0, "{ typed }"); }, same},
        {'Z', ctrl_shift, {cmd_redo},
         [](EditPage& e) {
             e.InsertText(0, "{ typed }");
             e.Undo();
         },
         "{ typed }" + same},
    };
    wxUIActionSimulator keyboard;
    // A click in the editor gives it the keyboard, as a user's would.
    const wxRect area = edit->GetScreenRect();
    keyboard.MouseMove(area.x + area.width / 2, area.y + area.height / 2);
    run_until([] { return false; }, 100);
    keyboard.MouseClick();
    run_until([] { return false; }, 100);
    MenuCommands commands;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.modifiers & wxMOD_SHIFT ? "Ctrl+Shift+" : "Ctrl+") + c.key);
        edit->SetText(script);
        edit->EmptyUndoBuffer();
        edit->GotoPos(edit->GetTextLength());
        c.prepare(*edit);
        edit->SetFocus();
        run_until([] { return false; }, 50);
        commands.ids.clear();
        // The letter key itself; Shift comes from the modifiers.
        keyboard.Char(std::tolower(static_cast<unsigned char>(c.key)), c.modifiers);
        run_until([&] { return !commands.ids.empty(); }, 2000);
        run_until([] { return false; }, 50);
        EXPECT_EQ(commands.ids.size(), 1u);
        if (!commands.ids.empty())
            EXPECT_EQ(c.commands.count(*commands.ids.begin()), 1u) << *commands.ids.begin();
        EXPECT_EQ(edit->GetText().utf8_string(), c.text);
    }
    edit->SetSavePoint();
    book.closefile(job, true);
    run_until([] { return PageItem::chain_head() == nullptr; });
}
