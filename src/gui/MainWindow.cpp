/*
 * Builds the program's frame and turns its menu, tool, size, move and close events into calls on
 * the notebook, requests to view threads or queued tasks. Static tables describe the menus and
 * tools; the constructor builds from them, and the keyboard shortcuts are read from the same menu
 * rows. Script and job commands act on the notebook's selected item, while frame and movie
 * commands store a state in that item's `ViewThread` and usually wake it. `setbuttonstate`
 * switches menus and tools from a bit mask; opening a Stop menu also tries the selected job's
 * close lock, sets the entries for its run, and keeps the lock until the menu closes. Moves and
 * resizes are stored in the preferences, from which a later frame can take its place.
 */
#include "MainWindow.h"

#include <cctype>
#include <iterator>

#include <wx/bitmap.h>
#include <wx/filename.h>
#include <wx/msgdlg.h>
#include <wx/printdlg.h>
#include <wx/stdpaths.h>
#include <wx/textdlg.h>
#include <wx/utils.h>
#include <wx/icon.h>
#include <wx/menu.h>
#include <wx/toolbar.h>

#include "About.h"
#include "GuiWindows.h"
#include "DeferredOps.h"
#include "EditPage.h"
#include "PDEPanel.h"
#include "PageStack.h"
#include "PageStackFiles.h"
#include "PlotPane.h"
#include "PreferencesDialog.h"
#include "RotateWindow.h"
#include "ToolImages.h"
#include "ViewPage.h"
#include "control/PDEThread.h"
#include "control/Config.h"
#include "host/GlobalData.h"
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

// An item has to be in the menu before it can be switched off by id, so each row is appended first
// and disabled afterwards.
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

// The File menu is split into three tables because the constructor puts the Open Recent submenu
// after the first and the Import submenu after the second.
constexpr Item file_head[] = {
    {cmd_new_script, "&New Script\tCtrl+N", true},
    {cmd_open_file, "&Open File\tCtrl+O", true},
};
// These rows start off and are switched on by the print, save and close bits in `bit_rows`.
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
// All rows start on: in the menu bar the whole Stop menu is switched off instead, and
// `showstopmenu` sets the single entries for the selected run each time the menu opens.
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

// The constructor takes these two rows by index, the first one with a bitmap, so their order
// matters and a third row would need its own append there.
constexpr Item help_items[] = {
    {cmd_help, "&Help\tCtrl+H", true},
    {cmd_preferences, "&Preferences\tCtrl+Shift+P", true},
};

// Takes the row count from the array type, so a table can gain or lose rows without a count to
// keep in step.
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

// Tools appear in this order. `image` is an index into `tool_images`; it is not read for a
// separator, whose id is tested first.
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

// Slots left out of a row are zero and so end its list. Each menu id named here must exist in the
// menu bar, because `setbuttonstate` enables menu items without looking them up first.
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
    EVT_MENU_OPEN(MainWindow::menuopen)
    EVT_MENU_CLOSE(MainWindow::menuclose)
    EVT_MENU(cmd_new_script, MainWindow::command)
    EVT_MENU(cmd_open_file, MainWindow::command)
    EVT_MENU_RANGE(cmd_recent_first, cmd_recent_last, MainWindow::openrecent)
    EVT_MENU(cmd_save_script, MainWindow::command)
    EVT_MENU(cmd_save_as, MainWindow::command)
    EVT_MENU(cmd_save_copy_as, MainWindow::command)
    EVT_MENU(cmd_close, MainWindow::command)
    EVT_MENU(cmd_print_setup, MainWindow::printsetup)
    EVT_MENU(cmd_print_preview, MainWindow::command)
    EVT_MENU(cmd_print_script, MainWindow::command)
    EVT_MENU(cmd_import_dxf, MainWindow::command)
    EVT_MENU(cmd_import_obj, MainWindow::command)
    EVT_MENU(cmd_exit, MainWindow::OnExit)
    EVT_MENU(cmd_run_script, MainWindow::command)
    EVT_MENU(cmd_domain_review, MainWindow::command)
    EVT_MENU(cmd_show_editor, MainWindow::command)
    EVT_MENU(cmd_show_plots, MainWindow::command)
    EVT_MENU(cmd_stop_batch, MainWindow::command)
    EVT_MENU_RANGE(cmd_stop_now, cmd_finish_timestep, MainWindow::command)
    EVT_MENU(cmd_pause, MainWindow::command)
    EVT_CLOSE(MainWindow::OnClose)
    EVT_MENU(cmd_select_all, MainWindow::edit)
    EVT_MENU(cmd_undo, MainWindow::edit)
    EVT_MENU(cmd_redo, MainWindow::edit)
    EVT_MENU(cmd_cut, MainWindow::edit)
    EVT_MENU(cmd_copy, MainWindow::edit)
    EVT_MENU(cmd_paste, MainWindow::edit)
    EVT_MENU(cmd_find, MainWindow::edit)
    EVT_MENU(cmd_font, MainWindow::font)
    EVT_MENU(cmd_next_frame, MainWindow::nextframe)
    EVT_MENU(cmd_back, MainWindow::backframe)
    EVT_MENU(cmd_restart, MainWindow::firstframe)
    EVT_MENU(cmd_last_frame, MainWindow::lastframe)
    EVT_MENU(cmd_select_frame, MainWindow::selectframe)
    EVT_MENU(cmd_movie, MainWindow::movie)
    EVT_MENU(cmd_export_movie, MainWindow::exportmovie)
    EVT_MENU(cmd_frame_delay, MainWindow::framedelay)
    EVT_MENU(cmd_stop_movie, MainWindow::stopmovie)
    EVT_MENU(cmd_view_file, MainWindow::command)
    EVT_MENU(cmd_help, MainWindow::help)
    EVT_MENU(cmd_preferences, MainWindow::preferences)
    EVT_MENU(cmd_about, MainWindow::about)
    EVT_SIZE(MainWindow::sizewindow)
    EVT_MOVE(MainWindow::movewindow)
    EVT_MENU(cmd_stop_tool, MainWindow::stoptool)
wxEND_EVENT_TABLE()
// clang-format on

    ButtonState& MainWindow::last_button_state() {
    // Starts with all bits set, a value that no ordinary state should equal, so the first call of
    // `setbuttonstate` applies its state in full. Being static, it is shared by all frames, not
    // kept per window.
    static ButtonState state = static_cast<ButtonState>(-1);
    return state;
}

// The delay is one value for the whole program. It is returned by reference, so `framedelay` both
// shows it and overwrites it through this call.
int& MainWindow::movie_delay_ms() {
    static int delay = 500;
    return delay;
}

MainWindow::MainWindow(const wxRect& area, const wxString& caption)
    : wxFrame(nullptr, wxID_ANY, caption, wxDefaultPosition, wxDefaultSize, wxDEFAULT_FRAME_STYLE,
              "frame") {
    TraceScope trace("MainWindow");
    // The frame must be built on the GUI thread, since this index is later given as the caller
    // when the Stop menu tries a job's lock and when the exit task is queued.
    gui_thread = thread_index();
    // The handlers reach the browser, the view thread's wake-up and the plot export through these
    // three members, so another callable can be put in their place without touching the handlers.
    launch_browser = [](const wxString& url) { return wxLaunchDefaultBrowser(url); };
    post_goview = [](ViewThread& reader, const char* owner) { reader.go.post(owner); };
    export_pane = PlotWindow::exportplot;
    SetName("MainWindow");

    // The default place leaves a border within the given area: an area of 1920 x 1080 at (0,0)
    // gives a frame of 1860 x 1010 at (30,30).
    int x = area.x + 30, y = area.y + 30;
    int width = area.width - 60, height = area.height - 70;
    const Config* preferences = global_data().preferences;
    // Remembered geometry counts only with a width above 100, so an unset or tiny stored width
    // falls back to the default place.
    if (preferences && preferences->remember_window && preferences->window_width > 100) {
        x = preferences->window_x;
        y = preferences->window_y;
        width = preferences->window_width;
        height = preferences->window_height;
    }
    Log::write_flush(0, "Create MAINWIN %d x %d @(%d,%d) (debug=%s)\n", width, height, x, y, "Off");
    SetSize(x, y, width, height, wxSIZE_AUTO);

    SetIcon(wxIcon(frame_image()));

    // The bar is attached to the frame before it is filled because `EnableTop`, used below, works
    // only on a menu bar that belongs to a frame.
    menu_bar = new wxMenuBar;
    SetMenuBar(menu_bar);

    file_menu = new wxMenu;
    append(file_menu, file_head);
    // The pointer is kept after the File menu takes the submenu over, so that `addrecent` can
    // empty and refill it.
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
    auto* help_item = new wxMenuItem(help_menu, help_items[0].id, help_items[0].label, "");
    // The bitmap is set before the item is appended; wxWidgets does not guarantee that one set
    // later is shown.
    help_item->SetBitmap(wxBitmap(tool_images[image_help].normal));
    help_menu->Append(help_item);
    help_menu->Append(help_items[1].id, help_items[1].label, "");
    help_menu->AppendSeparator();
    help_menu->Append(cmd_about, "&About Vantrel", "");

    menu_bar->Append(file_menu, "&File");
    menu_bar->Append(controls_menu, "&Controls");
    menu_bar->Append(view_menu, "&View");
    menu_bar->Append(stop_menu, "&Stop");
    menu_bar->Append(edit_menu, "&Edit");
    menu_bar->Append(help_menu, "&Help");
    // Positions are looked up by title once the whole bar is filled, so inserting another menu
    // above does not leave a wrong index in `EnableTop`.
    view_position = menu_bar->FindMenu("&View");
    stop_position = menu_bar->FindMenu("&Stop");
    edit_position = menu_bar->FindMenu("&Edit");
    // Both menus start unusable as a whole, which is why their own rows can start on; the stop and
    // edit bits of `setbuttonstate` open them.
    menu_bar->EnableTop(stop_position, false);
    menu_bar->EnableTop(edit_position, false);

    // A second copy of the Stop menu for the toolbar button, because a menu attached to the menu
    // bar cannot also be shown as a popup.
    stop_popup = stopmenu();

    tool_bar = CreateToolBar(wxTB_VERTICAL | wxTB_FLAT, wxID_ANY, "toolbar");
    for (const Tool& tool : tools) {
        if (tool.id == 0) {
            tool_bar->AddSeparator();
            continue;
        }
        const ToolImage& image = tool_images[tool.image];
        const bool help = tool.id == cmd_help;
        // The Help tool is never switched off by a bit row, so its normal picture also serves as
        // the disabled one.
        tool_bar->AddTool(tool.id, "", wxBitmap(image.normal),
                          wxBitmap(help ? image.normal : image.disabled), wxITEM_NORMAL, tool.tip,
                          "");
        if (!tool.on) tool_bar->EnableTool(tool.id, false);
    }
    // Tools added to the bar take effect on screen only after this call, so it has to follow the
    // last `AddTool`.
    tool_bar->Realize();
}

MainWindow::~MainWindow() {
    // The popup belongs to no menu bar, so nothing else frees it; the other menus are freed with
    // the bar or menu that holds them.
    delete stop_popup;
}

// Applies a whole state, not a change: a bit that is absent switches its items off. An unchanged
// state skips all rows, so an item enabled or disabled by other code keeps that setting until the
// state next differs.
void MainWindow::setbuttonstate(ButtonState state) {
    ButtonState& last = last_button_state();
    if (state != last) {
        for (const BitRow& row : bit_rows) {
            const bool on = (state & row.bit) != 0;
            // The view row fills all nine slots and has no terminating zero; its loop ends at the
            // array's bound instead.
            for (int id : row.items) {
                if (id == 0) break;
                menu_bar->Enable(id, on);
            }
            for (int id : row.tools) {
                if (id == 0) break;
                // The lookup passes over ids that have no tool, such as 1003 in the edit row.
                if (tool_bar->FindById(id)) tool_bar->EnableTool(id, on);
            }
            if (row.whole == 1) menu_bar->EnableTop(stop_position, on);
            if (row.whole == 2) menu_bar->EnableTop(edit_position, on);
        }
        last = state;
    }
    menu_bar->Refresh(true);
}

// The k-th recent file gets the id `cmd_recent_first` + k, counted from 1, and `openrecent`
// subtracts the same base to find the file again. Ids stay consecutive without gaps, on which
// `addrecent` relies.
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
    // The count is taken before the loop because each `Destroy` lowers it. With 4 files the loop
    // removes the ids from first + 1 to first + 4, and the menu is then rebuilt in the list's new
    // order.
    const int n = static_cast<int>(recent_menu->GetMenuItemCount());
    for (int id = cmd_recent_first + 1; id <= cmd_recent_first + n; ++id) {
        if (recent_menu->FindItem(id)) recent_menu->Destroy(id);
    }
    recentmenu(recent_menu);
}

// Derives the shortcuts from the text after the tab in each label, so a key is changed in the menu
// tables alone. Tables are added in menu bar order, which decides who wins when two items share a
// key. Stop entries carry no tab and add nothing.
std::vector<wxAcceleratorEntry> menu_shortcuts() {
    std::vector<wxAcceleratorEntry> keys;
    auto add = [&keys](const Item* items, int count) {
        for (int k = 0; k < count; ++k) {
            // Separators have a null label, from which no string may be built.
            if (!items[k].label) continue;
            const wxString label(items[k].label);
            if (label.Find('\t') == wxNOT_FOUND) continue;
            wxAcceleratorEntry entry;
            if (entry.FromString(label.AfterFirst('\t'))) {
                // Parsing gives only the modifiers and the key; the command id has to be put in
                // afterwards.
                entry.Set(entry.GetFlags(), entry.GetKeyCode(), items[k].id);
                keys.push_back(entry);
            }
        }
    };
    add(file_head, std::size(file_head));
    add(file_middle, std::size(file_middle));
    add(file_tail, std::size(file_tail));
    add(import_items, std::size(import_items));
    add(controls_items, std::size(controls_items));
    add(view_items, std::size(view_items));
    add(stop_items, std::size(stop_items));
    add(edit_items, std::size(edit_items));
    add(help_items, std::size(help_items));
    return keys;
}

// Runs the menu item for a key press and returns true when the key belongs to some menu item, even
// if none of them was usable. For example, Ctrl+Shift+S means Save As and Stop Movie: with Save As
// off and Stop Movie on, the movie is stopped.
bool MainWindow::run_shortcut(const wxKeyEvent& key) {
    int flags = 0;
    if (key.ControlDown()) flags |= wxACCEL_CTRL;
    if (key.ShiftDown()) flags |= wxACCEL_SHIFT;
    if (key.AltDown()) flags |= wxACCEL_ALT;
    // Keys without a modifier are left to the caller, so ordinary typing never searches the list.
    if (flags == 0) return false;
    const int code = key.GetKeyCode();
    bool matched = false;
    // Built on the first key press with a modifier and kept; the tables are constant, so it cannot
    // go stale.
    static const std::vector<wxAcceleratorEntry> shortcuts = menu_shortcuts();
    // Where two items share a key, the first usable one in menu order runs.
    for (const wxAcceleratorEntry& entry : shortcuts) {
        const int entry_code = entry.GetKeyCode();
        // A letter stored as 'n' also matches the key code 'N'. Codes from 128 up, which wxWidgets
        // uses for special keys, must match exactly and are kept away from `toupper`.
        const bool same_key =
            entry_code == code || (entry_code < 128 && std::toupper(entry_code) == code);
        if (!same_key || entry.GetFlags() != flags) continue;
        matched = true;
        wxMenu* menu = nullptr;
        // `FindItem` also gives the menu that directly holds the item, which may be a submenu; the
        // climb below needs it to reach the menu in the bar.
        wxMenuItem* item = menu_bar ? menu_bar->FindItem(entry.GetCommand(), &menu) : nullptr;
        if (!item || !item->IsEnabled()) continue;
        // A whole menu switched off (Stop, Edit) switches off its shortcuts.
        while (menu && menu->GetParent()) menu = menu->GetParent();
        // Switching off a whole menu does not change the state of its items, so `IsEnabled` above
        // can be true for an item the user cannot reach; the bar is asked separately.
        bool top_on = true;
        for (size_t k = 0; k < menu_bar->GetMenuCount(); ++k) {
            if (menu_bar->GetMenu(k) == menu) top_on = menu_bar->IsEnabledTop(k);
        }
        if (!top_on) continue;
        // The command goes through the event table like a menu click, so the same handler runs for
        // both.
        wxCommandEvent command(wxEVT_MENU, entry.GetCommand());
        command.SetEventObject(this);
        GetEventHandler()->ProcessEvent(command);
        return true;
    }
    return matched;
}

wxMenu* MainWindow::editmenu() {
    auto* menu = new wxMenu;
    append(menu, edit_items);
    return menu;
}

// Builds a new menu on each call: the constructor needs one for the menu bar and one for the
// toolbar's popup.
wxMenu* MainWindow::stopmenu() {
    auto* menu = new wxMenu;
    append(menu, stop_items);
    return menu;
}

void MainWindow::OnExit(wxCommandEvent&) {
    // The exit entry is made into a close event, so it takes the same path as the window's close
    // button. It is marked as vetoable because `exitbutton` keeps the frame open by a veto.
    wxCloseEvent close(wxEVT_CLOSE_WINDOW, GetId());
    close.SetEventObject(this);
    close.SetCanVeto(true);
    exitbutton(close);
}

void MainWindow::OnClose(wxCloseEvent& event) {
    exitbutton(event);
}

void MainWindow::about(wxCommandEvent&) {
    if (About* box = gui_windows().about) box->Show();
}

// ---------------------------------------------------------------------------
// Command handlers.

PageItem* MainWindow::selected_page() const {
    PageStack* book = gui_windows().notebook;
    return book ? book->selected_item() : nullptr;
}

// The cast relies on `view_page` holding nothing but a `ViewPage`; the result is null without a
// selected item or a view page.
ViewPage* MainWindow::selected_view_page() const {
    PageItem* item = selected_page();
    return item ? static_cast<ViewPage*>(item->view_page) : nullptr;
}

// Gives the view thread of the selected item, or null when the item has no view page or no thread,
// so every frame command must test it. It also hides the About box, which is why those handlers do
// not do so themselves.
ViewThread* MainWindow::viewjob() {
    hide_about();
    PageItem* item = selected_page();
    if (!item || !item->view_page) return nullptr;
    return static_cast<ViewThread*>(item->view_thread);
}

void MainWindow::request_view(ViewThread& reader, int state, const char* owner) {
    // The state is stored before the wake-up; in the other order the thread could wake and still
    // read the old request.
    reader.request.store(state);
    post_goview(reader, owner);
}

void MainWindow::menuopen(wxMenuEvent& event) {
    open_menu = event.GetMenu();
    // Both copies of the Stop menu are treated alike: the bar's own and the popup of the toolbar
    // button.
    if (open_menu && (open_menu == stop_menu || open_menu == stop_popup)) showstopmenu(open_menu);
}

void MainWindow::menuclose(wxMenuEvent& event) {
    wxMenu* menu = event.GetMenu();
    // Closing either Stop menu gives the job's lock back. If the lock was busy when the menu
    // opened, nothing is held and the release has no effect.
    if (menu && (menu == stop_menu || menu == stop_popup)) exitstopmenu();
    open_menu = nullptr;
}

void MainWindow::showstopmenu(wxMenu* menu) {
    TraceScope trace("MainWindow::showstopmenu");
    PageItem* item = selected_page();
    if (!item || !item->job) return;
    PDEThread* job = item->job;
    // The job thread holds this lock through its close while it waits for
    // GUI tasks: waiting for it here would freeze both for good, so a busy
    // lock leaves the entries as they are.
    if (!stop_hold.take(&job->close_lock, "MainWindow::buildstopmenu", gui_thread)) return;
    // The run data is read while the job's lock is held. A job without a problem leaves the
    // entries as they were, and the lock still stays held until the menu closes.
    StopRunData run;
    if (stop_run_data(*job, run)) apply_stop_entries(menu, &run);
}

void MainWindow::exitstopmenu() {
    stop_hold.release();
}

void MainWindow::exitbutton(wxCloseEvent& event) {
    TraceScope trace("MainWindow::exitbutton");
    hide_about();
    // The frame stays until every job agreed to close.
    if (event.CanVeto()) event.Veto();
    // The handler only queues the exit and returns. An event that cannot be vetoed skips the veto
    // above but queues the same task.
    task_list().push(task_exitall, nullptr, 0, nullptr, 0, nullptr, nullptr, gui_thread);
}

// Handles the commands in two steps: those of the first switch return at once and leave the About
// box alone, the rest hide it first. Nothing happens without a notebook, and the item may be null,
// so the cases that use it here test it.
void MainWindow::command(wxCommandEvent& event) {
    PageStack* book = gui_windows().notebook;
    if (!book) return;
    const int id = event.GetId();
    PageItem* item = book->selected_item();
    switch (id) {
        case cmd_close:
            if (item) book->closefile(item, false);
            return;
        case cmd_print_preview:
            book->printpreview(item);
            return;
        case cmd_print_script:
            book->printscript(item);
            return;
        case cmd_stop_batch:
            // Only raises a program-wide flag; no job is touched here. The flag stays set until
            // Run Script clears it below.
            global_data().stop_batch = true;
            return;
        default:
            break;
    }
    if (id == cmd_run_script) global_data().stop_batch = false;
    hide_about();
    switch (id) {
        case cmd_new_script:
            book->newfile();
            break;
        case cmd_open_file:
            book->openfile(0);
            break;
        case cmd_view_file:
            book->openfile(1);
            break;
        case cmd_import_dxf:
            book->importdxf();
            break;
        case cmd_import_obj:
            book->importobj();
            break;
        case cmd_save_script:
            Log::write_flush(0, "savefile\n");
            book->savefile(item);
            break;
        case cmd_save_as:
            Log::write_flush(0, "saveasfile\n");
            book->saveasfile(item);
            break;
        case cmd_save_copy_as:
            Log::write_flush(0, "savecopyas\n");
            book->savecopyas(item);
            break;
        case cmd_run_script:
            if (!item) break;
            // An active rotation on the script's page is cancelled before the job starts, so the
            // run does not begin with the rotate controls in use. Domain Review starts its job
            // without this step.
            if (auto* page = static_cast<GUIPage*>(item->script_page);
                page && page->rotate_controls && page->rotate_controls->active) {
                page->rotate_controls->cancel();
            }
            book->runjob(item, false);
            break;
        case cmd_domain_review:
            if (item) book->runjob(item, true);
            break;
        case cmd_show_editor:
            if (item) book->GUIeditmode(item, job_edit);
            break;
        case cmd_show_plots:
            if (item) book->GUIeditmode(item, job_plot);
            break;
        case cmd_pause:
            book->pausebutton(event);
            break;
        default:
            // The test covers the same id range as the event table, so a new stop command placed
            // between these two ids reaches the notebook without a case of its own. Pause has its
            // own case.
            if (id >= cmd_stop_now && id <= cmd_finish_timestep) book->stopbutton(event);
            break;
    }
}

void MainWindow::openrecent(wxCommandEvent& event) {
    TraceScope trace("MainWindow::openrecent");
    hide_about();
    Config* preferences = global_data().preferences;
    PageStack* book = gui_windows().notebook;
    const int k = event.GetId() - cmd_recent_first;
    // k counts from 1, so the base id itself, which is inside the event table's range, is rejected
    // together with numbers beyond the current list.
    if (!preferences || k < 1 || k > preferences->recent_files.entries.count) return;
    // Copied into a string of its own, so the path stays usable should opening the file reorder
    // the list.
    const std::string path = preferences->recent_files.recent(k).c_str();
    if (wxFileName::FileExists(wxString::FromUTF8(path.c_str()))) {
        SplitName parts(path);
        set_folder_preference(parts.folder);
        wxArrayString names;
        names.Add(wxString::FromUTF8(path.c_str()));
        // The file is opened as if it had been dropped on the notebook, in a list of one name.
        // Before that, its folder has become the preferred one.
        if (book) book->OnDropFiles(10, 10, names);
    } else {
        wxMessageBox(wxString::Format("Cannot find file :\n\"%s\"", wxString::FromUTF8(path.c_str())),
                     "File Error - ", wxOK | wxICON_WARNING, this);
    }
}

// Passes the command to the selected item's editor; without an item or an editor it does nothing,
// since the Edit entries themselves are not switched off one by one here.
void MainWindow::edit(wxCommandEvent& event) {
    PageItem* item = selected_page();
    auto* editor = item ? static_cast<EditPage*>(item->editor_page) : nullptr;
    if (!editor) return;
    switch (event.GetId()) {
        case cmd_select_all:
            editor->SelectAll();
            break;
        case cmd_undo:
            editor->Undo();
            break;
        case cmd_redo:
            editor->Redo();
            break;
        case cmd_cut:
            editor->Cut();
            break;
        case cmd_copy:
            editor->Copy();
            break;
        case cmd_paste:
            editor->Paste();
            break;
        case cmd_find:
            editor->findreplace_evt(event);
            break;
        default:
            break;
    }
}

void MainWindow::font(wxCommandEvent&) {
    hide_about();
    // The fixed 1 stands where `preferences` passes the stored page number, so this command does
    // not depend on the page stored there.
    PreferencesDialog::run(this, "Vantrel Preferences Dialog", 1);
}

void MainWindow::preferences(wxCommandEvent&) {
    hide_about();
    const Config* prefs = global_data().preferences;
    PreferencesDialog::run(this, "Vantrel Preferences Dialog", prefs ? prefs->preferences_page : 0);
}

void MainWindow::printsetup(wxCommandEvent&) {
    GuiWindows& windows = gui_windows();
    if (!windows.print_data || !windows.page_setup) return;
    // The stored print settings are put into the page setup before the dialog opens, and both are
    // copied back from it afterwards, so the two stay in agreement.
    windows.page_setup->SetPrintData(*windows.print_data);
    wxPageSetupDialog dialog(this, windows.page_setup);
    dialog.ShowModal();
    *windows.print_data = dialog.GetPageSetupDialogData().GetPrintData();
    *windows.page_setup = dialog.GetPageSetupDialogData();
}

void MainWindow::nextframe(wxCommandEvent&) {
    if (ViewThread* reader = viewjob()) request_view(*reader, view_next, "MainWindow::nextframe->goview");
}

void MainWindow::backframe(wxCommandEvent&) {
    if (ViewThread* reader = viewjob()) request_view(*reader, view_back, "MainWindow::backframe->goview");
}

void MainWindow::firstframe(wxCommandEvent&) {
    ViewThread* reader = viewjob();
    if (!reader) return;
    // The page's group is reset before the request is sent, so the thread does not start from the
    // first frame with the old selection.
    if (ViewPage* page = selected_view_page()) page->selected_group = 0;
    request_view(*reader, view_first, "MainWindow::firstframe->goview");
}

void MainWindow::lastframe(wxCommandEvent&) {
    if (ViewThread* reader = viewjob()) request_view(*reader, view_last, "MainWindow::lastframe->goview");
}

void MainWindow::selectframe(wxCommandEvent&) {
    ViewThread* reader = viewjob();
    ViewPage* page = selected_view_page();
    if (!reader || !page || !page->selector) return;
    // A result of 0 from the selector means no choice, and the thread is then not woken.
    if (page->selector->ShowModal() != 0)
        request_view(*reader, view_select, "MainWindow::selectframe->goview");
}

void MainWindow::movie(wxCommandEvent&) {
    if (ViewThread* reader = viewjob()) request_view(*reader, view_movie, "MainWindow::movie->goview");
}

void MainWindow::stopmovie(wxCommandEvent&) {
    // The movie loop sees the new state at its next frame.
    if (ViewThread* reader = viewjob()) reader->request.store(view_idle);
}

void MainWindow::framedelay(wxCommandEvent&) {
    hide_about();
    wxTextEntryDialog box(this, "Enter Delay in Milliseconds:", "Movie Frame Delay",
                          wxString::Format("%d", movie_delay_ms()), wxOK | wxCANCEL | wxCENTRE);
    // Cancel keeps the old delay. Otherwise any text is accepted: "250 ms" gives 250, while "-5"
    // or a word gives 0.
    if (box.ShowModal() != wxID_OK) return;
    movie_delay_ms() = parse_frame_delay(box.GetValue().utf8_string().c_str());
}

// Asks for the format and the file name, exports the picture now on the pane, and then starts the
// movie with the same settings. Each early return comes before the thread's fields are written, so
// a cancelled export leaves the thread as it was.
void MainWindow::exportmovie(wxCommandEvent&) {
    TraceScope trace("MainWindow::exportmovie");
    ViewThread* reader = viewjob();
    ViewPage* page = selected_view_page();
    if (!reader || !page) return;
    PDEPanel* panel = page->plot_panel;
    // An `exploded` of 0 is a valid pane number, so the test is for 0 or more; a negative value
    // means that no pane is enlarged and there is nothing to export.
    PlotPane* big = panel && panel->exploded >= 0 ? panel->big_pane : nullptr;
    if (!big) {
        wxMessageBox("Explode a single plot pane\nbefore exporting a movie.", "Warning",
                     wxOK | wxICON_WARNING, this);
        return;
    }
    if (ExportDialog::run(this, "") <= 0) return;
    const ExportSettings& settings = export_settings();
    BString folder, name;
    if (!big->ask_export_file(folder, name, settings.extension)) return;
    cut_export_extension(name, settings.extension);
    // All export fields are filled in before the request at the end wakes the thread, which must
    // not see a half-set export.
    reader->movie_name.assign(name);
    reader->movie_export = 1;
    reader->movie_format = settings.format;
    reader->movie_width = settings.width;
    reader->movie_pen = settings.pen;
    BString frame_name;
    // The frame's name is built in a separate string, so `movie_name` stays the plain base name
    // for later frames.
    big->add_frame_suffix(frame_name, reader->movie_name);
    export_pane(big, frame_name.c_str(), reader->movie_format, reader->movie_width,
                reader->movie_pen);
    request_view(*reader, view_movie, "MainWindow::exportmovie");
}

void MainWindow::help(wxCommandEvent&) {
    hide_about();
    const wxFileName exe(wxStandardPaths::Get().GetExecutablePath());
    const wxString page = exe.GetPath() + "/Help/index.html";
    bool launched = false;
    {
        // The inner block ends the busy cursor before the error box can open.
        wxBusyCursor busy;
        launched = launch_browser(page);
    }
    if (!launched) {
        wxMessageBox(
            "Vantrel could not open your default browser.\nPlease direct your browser to "
            "'Help/index.html'\n in the Vantrel installation directory.",
            "Browser Error", wxOK | wxICON_WARNING, this);
    }
}

namespace {

// Writes the frame's place to the preferences in memory on every move and resize, whether or not
// `remember_window` is set; the constructor tests that setting when it reads the values.
void store_geometry(MainWindow& frame) {
    Config* preferences = global_data().preferences;
    if (!preferences) return;
    const wxRect rect = frame.GetRect();
    preferences->window_x = rect.x;
    preferences->window_y = rect.y;
    preferences->window_width = rect.width;
    preferences->window_height = rect.height;
}

}  // namespace

void MainWindow::sizewindow(wxSizeEvent& event) {
    store_geometry(*this);
    // Skipping lets wxFrame's own size handling run too, which arranges the toolbar and the
    // frame's contents.
    event.Skip();
}

void MainWindow::movewindow(wxMoveEvent& event) {
    hide_about();
    store_geometry(*this);
    event.Skip();
}

void MainWindow::stoptool(wxCommandEvent&) {
    hide_about();
    // Showing the popup raises the menu open event, so `menuopen` sets its entries for the
    // selected job just as for the menu in the bar.
    if (stop_popup) PopupMenu(stop_popup);
}
