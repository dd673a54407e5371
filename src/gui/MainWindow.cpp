#include "MainWindow.h"

#include <wx/bitmap.h>
#include <wx/icon.h>
#include <wx/menu.h>
#include <wx/toolbar.h>

#include "About.h"
#include "GuiWindows.h"
#include "ToolImages.h"
#include "control/Config.h"
#include "control/GlobalData.h"
#include "control/TaskList.h"
#include "runtime/Log.h"
#include "runtime/ThreadContext.h"
#include "runtime/TraceStack.h"

namespace {

/// One menu item of a table.
struct Item {
    int id;  ///< 0: a separator.
    const char* label;
    bool on;
};

void append(wxMenu* menu, const Item* items, int count) {
    for (int k = 0; k < count; ++k) {
        if (items[k].id == 0) {
            menu->AppendSeparator();
            continue;
        }
        menu->Append(items[k].id, items[k].label, "");
        if (!items[k].on) menu->Enable(items[k].id, false);
    }
}

constexpr Item file_head[] = {
    {cmd_new_script, "&New Script\tCtrl+N", true},
    {cmd_open_file, "&Open File\tCtrl+O", true},
};
constexpr Item file_middle[] = {
    {cmd_save_script, "&Save Script\tCtrl+S", false},
    {cmd_save_as, "Save &As\tCtrl+Shift+S", false},
    {cmd_save_copy_as, "Save Cop&y As\tCtrl+Shift+Y", false},
    {cmd_close, "&Close\tCtrl+W", false},
    {0, nullptr, true},
    {cmd_print_script, "&Print Script...\tCtrl+P", false},
    {cmd_print_preview, "Print Pre&view\tCtrl+Shift+P", false},
    {cmd_print_setup, "Print Set&up...", false},
    {0, nullptr, true},
};
constexpr Item file_tail[] = {
    {cmd_view_file, "&View\tCtrl+Shift+V", true},
    {0, nullptr, true},
    {cmd_exit, "E&xit", true},
};
constexpr Item import_items[] = {
    {cmd_import_dxf, "&DXF 2d", true},
    {cmd_import_obj, "&OBJ 3d", true},
};
constexpr Item controls_items[] = {
    {cmd_domain_review, "&Domain Review\tCtrl+D", false},
    {cmd_run_script, "&Run Script\tCtrl+R", false},
    {cmd_show_editor, "Show &Editor\tCtrl+E", false},
    {cmd_show_plots, "Show &Plots\tCtrl+L", false},
    {cmd_stop_batch, "Stop &Batch\tCtrl+B", false},
};
constexpr Item view_items[] = {
    {cmd_next_frame, "&Next Frame\tCtrl+Shift+N", false},
    {cmd_back, "&Back\tCtrl+Shift+B", false},
    {cmd_restart, "&Restart\tCtrl+Shift+R", false},
    {cmd_last_frame, "&Last Frame\tCtrl+Shift+L", false},
    {cmd_select_frame, "Select &Frame\tCtrl+Shift+F", false},
    {0, nullptr, true},
    {cmd_movie, "&Movie\tCtrl+Shift+M", false},
    {cmd_export_movie, "&Export Movie\tCtrl+Shift+E", false},
    {cmd_frame_delay, "Frame &Delay\tCtrl+Shift+D", false},
    {cmd_stop_movie, "&Stop Movie\tCtrl+Shift+S", false},
    {0, nullptr, true},
    {cmd_view_file, "&View File\tCtrl+Shift+V", true},
};
constexpr Item stop_items[] = {
    {cmd_stop_now, "Stop Now!", true},
    {cmd_stop_solver, "Stop Solver", true},
    {cmd_finish_modes, "Finish Modes", true},
    {cmd_finish_iteration, "Finish Iteration", true},
    {cmd_finish_grid, "Finish Grid", true},
    {cmd_finish_stage, "Finish Stage", true},
    {cmd_finish_timestep, "Finish Timestep", true},
    {cmd_pause, "Pause", true},
    {cmd_stop_batch, "Stop Batch", true},
};
constexpr Item edit_items[] = {
    {cmd_select_all, "Select &All\tCtrl+A", true},
    {cmd_undo, "&Undo\tCtrl+Z", true},
    {cmd_redo, "&Redo\tCtrl+Shift+Z", true},
    {0, nullptr, true},
    {cmd_cut, "Cu&t\tCtrl+X", true},
    {cmd_copy, "&Copy\tCtrl+C", true},
    {cmd_paste, "&Paste\tCtrl+V", true},
    {0, nullptr, true},
    {cmd_find, "&Find\tCtrl+F", true},
    {cmd_font, "F&ont", true},
};

template <int N>
void append(wxMenu* menu, const Item (&items)[N]) {
    append(menu, items, N);
}

/// One tool of the toolbar; id 0 is a separator.
struct Tool {
    int id;
    int image;
    const char* tip;
    bool on;
};

constexpr Tool tools[] = {
    {cmd_new_script, image_new_script, "New Script", true},
    {cmd_open_file, image_open_script, "Open Script", true},
    {cmd_save_script, image_save_script, "Save Script", false},
    {cmd_print_script, image_print_script, "Print Script", false},
    {0, 0, nullptr, true},
    {cmd_domain_review, image_domain_review, "Domain Review", false},
    {cmd_run_script, image_run_script, "Run Script", false},
    {cmd_stop_tool, image_stop, "Stop...", false},
    {0, 0, nullptr, true},
    {cmd_show_editor, image_show_editor, "Show Editor", false},
    {cmd_show_plots, image_show_plots, "Show Plots", false},
    {cmd_help, image_help, "Help", true},
};

/// What one bit of the button state enables: menu items, tools, and a
/// whole menu of the menu bar (by its stored position).
struct BitRow {
    unsigned bit;
    int items[9];  ///< Menu ids, 0-terminated.
    int tools[3];  ///< Tool ids, 0-terminated.
    int whole;     ///< 1 the Stop menu, 2 the Edit menu, 0 none.
};

constexpr BitRow bit_rows[] = {
    {button_run, {cmd_run_script, cmd_domain_review}, {cmd_run_script, cmd_domain_review}, 0},
    {button_stop, {}, {cmd_stop_tool}, 1},
    {button_editor, {cmd_show_editor}, {cmd_show_editor}, 0},
    {button_plots, {cmd_show_plots}, {cmd_show_plots}, 0},
    // Tool 1003 is named by this bit but there is no such tool.
    {button_edit, {}, {1003}, 2},
    {button_view,
     {cmd_next_frame, cmd_back, cmd_restart, cmd_last_frame, cmd_select_frame, cmd_movie,
      cmd_export_movie, cmd_frame_delay, cmd_stop_movie},
     {},
     0},
    {button_print, {cmd_print_script, cmd_print_preview, cmd_print_setup}, {cmd_print_script}, 0},
    {button_save, {cmd_save_script, cmd_save_as, cmd_save_copy_as}, {cmd_save_script}, 0},
    {button_close, {cmd_close}, {}, 0},
};

}  // namespace

// clang-format off
wxBEGIN_EVENT_TABLE(MainWindow, wxFrame)
    EVT_MENU(cmd_exit, MainWindow::OnExit)
    EVT_CLOSE(MainWindow::OnClose)
    EVT_MENU(cmd_about, MainWindow::about)
wxEND_EVENT_TABLE()
// clang-format on

    ButtonState& MainWindow::last_button_state() {
    static ButtonState state = static_cast<ButtonState>(-1);
    return state;
}

int& MainWindow::movie_delay_ms() {
    static int delay = 500;
    return delay;
}

MainWindow::MainWindow(const wxRect& area, const wxString& caption)
    : wxFrame(nullptr, wxID_ANY, caption, wxDefaultPosition, wxDefaultSize, wxDEFAULT_FRAME_STYLE,
              "frame") {
    TraceScope trace("MainWindow");
    gui_thread = thread_index();
    SetName("MainWindow");

    int x = area.x + 30, y = area.y + 30;
    int width = area.width - 60, height = area.height - 70;
    const Config* preferences = global_data().preferences;
    if (preferences && preferences->remember_window && preferences->window_width > 100) {
        x = preferences->window_x;
        y = preferences->window_y;
        width = preferences->window_width;
        height = preferences->window_height;
    }
    Log::write_flush(0, "Create MAINWIN %d x %d @(%d,%d) (debug=%s)\n", width, height, x, y, "Off");
    SetSize(x, y, width, height, wxSIZE_AUTO);

    SetIcon(wxIcon(frame_image()));

    menu_bar = new wxMenuBar;
    SetMenuBar(menu_bar);

    file_menu = new wxMenu;
    append(file_menu, file_head);
    recent_menu = new wxMenu;
    recentmenu(recent_menu);
    file_menu->AppendSubMenu(recent_menu, "Open &Recent", "");
    append(file_menu, file_middle);
    import_menu = new wxMenu;
    append(import_menu, import_items);
    file_menu->AppendSubMenu(import_menu, "&Import", "");
    append(file_menu, file_tail);

    controls_menu = new wxMenu;
    append(controls_menu, controls_items);
    view_menu = new wxMenu;
    append(view_menu, view_items);
    stop_menu = stopmenu();
    edit_menu = editmenu();
    help_menu = new wxMenu;
    auto* help_item = new wxMenuItem(help_menu, cmd_help, "&Help\tCtrl+H", "");
    help_item->SetBitmap(wxBitmap(tool_images[image_help].normal));
    help_menu->Append(help_item);
    help_menu->Append(cmd_preferences, "&Preferences\tCtrl+Shift+P", "");
    help_menu->AppendSeparator();
    help_menu->Append(cmd_about, "&About Vantrel", "");

    menu_bar->Append(file_menu, "&File");
    menu_bar->Append(controls_menu, "&Controls");
    menu_bar->Append(view_menu, "&View");
    menu_bar->Append(stop_menu, "&Stop");
    menu_bar->Append(edit_menu, "&Edit");
    menu_bar->Append(help_menu, "&Help");
    view_position = menu_bar->FindMenu("&View");
    stop_position = menu_bar->FindMenu("&Stop");
    edit_position = menu_bar->FindMenu("&Edit");
    menu_bar->EnableTop(stop_position, false);
    menu_bar->EnableTop(edit_position, false);

    stop_popup = stopmenu();

    tool_bar = CreateToolBar(wxTB_VERTICAL | wxTB_FLAT, wxID_ANY, "toolbar");
    for (const Tool& tool : tools) {
        if (tool.id == 0) {
            tool_bar->AddSeparator();
            continue;
        }
        const ToolImage& image = tool_images[tool.image];
        const bool help = tool.id == cmd_help;
        tool_bar->AddTool(tool.id, "", wxBitmap(image.normal),
                          wxBitmap(help ? image.normal : image.disabled), wxITEM_NORMAL, tool.tip,
                          "");
        if (!tool.on) tool_bar->EnableTool(tool.id, false);
    }
    tool_bar->Realize();
}

MainWindow::~MainWindow() {
    delete stop_popup;
}

void MainWindow::setbuttonstate(ButtonState state) {
    ButtonState& last = last_button_state();
    if (state != last) {
        for (const BitRow& row : bit_rows) {
            const bool on = (state & row.bit) != 0;
            for (int id : row.items) {
                if (id == 0) break;
                menu_bar->Enable(id, on);
            }
            for (int id : row.tools) {
                if (id == 0) break;
                if (tool_bar->FindById(id)) tool_bar->EnableTool(id, on);
            }
            if (row.whole == 1) menu_bar->EnableTop(stop_position, on);
            if (row.whole == 2) menu_bar->EnableTop(edit_position, on);
        }
        last = state;
    }
    menu_bar->Refresh(true);
}

void MainWindow::recentmenu(wxMenu* menu) {
    const Config* preferences = global_data().preferences;
    if (!preferences) return;
    const int n = preferences->recent_files.entries.count;
    for (int k = 1; k <= n && k <= Config::recent_capacity; ++k) {
        menu->Append(cmd_recent_first + k,
                     wxString::FromUTF8(preferences->recent_files.recent(k).c_str()), "");
    }
}

void MainWindow::addrecent(const char* path) {
    Config* preferences = global_data().preferences;
    if (!preferences) return;
    BString entry;
    entry.assign(path ? path : "");
    preferences->recent_files.add(entry, false);
    const int n = static_cast<int>(recent_menu->GetMenuItemCount());
    for (int id = cmd_recent_first + 1; id <= cmd_recent_first + n; ++id) {
        if (recent_menu->FindItem(id)) recent_menu->Destroy(id);
    }
    recentmenu(recent_menu);
}

wxMenu* MainWindow::editmenu() {
    auto* menu = new wxMenu;
    append(menu, edit_items);
    return menu;
}

wxMenu* MainWindow::stopmenu() {
    auto* menu = new wxMenu;
    append(menu, stop_items);
    return menu;
}

void MainWindow::OnExit(wxCommandEvent&) {
    task_list().push(task_exitall, nullptr, 0, nullptr, 0, nullptr, nullptr, gui_thread);
}

void MainWindow::OnClose(wxCloseEvent& event) {
    // The frame stays until every job agreed to close.
    if (event.CanVeto()) event.Veto();
    task_list().push(task_exitall, nullptr, 0, nullptr, 0, nullptr, nullptr, gui_thread);
}

void MainWindow::about(wxCommandEvent&) {
    if (About* box = gui_windows().about) box->Show();
}
