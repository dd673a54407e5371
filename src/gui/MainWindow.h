#pragma once
/// The GUI program's one top-level frame: the menu bar (File, Controls,
/// View, Stop, Edit, Help), the toolbar's copy of the Stop menu, the
/// recent-files submenu and the vertical toolbar at the left edge. The job
/// notebook fills the rest. A job page's `ButtonState` decides which menu
/// items and tools are usable.

#include <cstdint>
#include <functional>
#include <vector>

#include <wx/accel.h>

#include <wx/frame.h>
#include <wx/gdicmn.h>

#include "MainCommands.h"

class wxMenu;
class wxMenuBar;
class wxToolBar;
class PlotWindow;
class ViewPage;
class ViewThread;
struct PageItem;

/// Command ids of the menus and tools.
enum MainCommand : int {
    cmd_run_script = 1001,
    cmd_domain_review = 1002,
    cmd_show_editor = 1004,
    cmd_show_plots = 1005,
    cmd_import_dxf = 1006,
    cmd_import_obj = 1007,
    cmd_new_script = 1008,
    cmd_open_file = 1009,
    cmd_save_script = 1010,
    cmd_save_as = 1011,
    cmd_save_copy_as = 1012,
    cmd_close = 1013,
    cmd_print_script = 1014,
    cmd_find = 1015,
    cmd_next_frame = 1016,
    cmd_back = 1017,
    cmd_restart = 1018,
    cmd_last_frame = 1019,
    cmd_select_frame = 1020,
    cmd_movie = 1021,
    cmd_export_movie = 1022,
    cmd_frame_delay = 1023,
    cmd_stop_movie = 1024,
    cmd_view_file = 1025,
    cmd_stop_now = 1026,
    cmd_stop_solver = 1027,
    cmd_finish_modes = 1028,
    cmd_finish_iteration = 1029,
    cmd_finish_grid = 1030,
    cmd_finish_stage = 1031,
    cmd_finish_timestep = 1032,
    cmd_pause = 1033,
    cmd_stop_tool = 1034,
    cmd_help = 1035,
    cmd_preferences = 1037,
    cmd_about = 1038,
    cmd_stop_batch = 1041,
    cmd_font = 1361,
    cmd_recent_first = 1400,  ///< 1401 to 1420: the recent files, newest first.
    cmd_recent_last = 1420,
    cmd_print_setup = 5011,
    cmd_print_preview = 5013,
    cmd_exit = 5006,
    cmd_undo = 5007,
    cmd_redo = 5008,
    cmd_cut = 5031,
    cmd_copy = 5032,
    cmd_paste = 5033,
    cmd_select_all = 5037,
};

/// Bits of a job page's button state (9 used).
enum ButtonBit : unsigned {
    button_run = 1,      ///< Run Script and Domain Review.
    button_stop = 2,     ///< The Stop menu and the Stop tool.
    button_editor = 4,   ///< Show Editor.
    button_plots = 8,    ///< Show Plots.
    button_edit = 16,    ///< The Edit menu.
    button_view = 32,    ///< The frame and movie commands of the View menu.
    button_print = 64,   ///< Printing.
    button_save = 128,   ///< Saving.
    button_close = 256,  ///< Close.
};
using ButtonState = unsigned;

/// The keyboard shortcuts of the menu bar's items, each with its command
/// id, from the same tables the menus are built from.
std::vector<wxAcceleratorEntry> menu_shortcuts();

class MainWindow : public wxFrame {
public:
    /// Builds the frame over `area` (display 0's client rectangle) with the
    /// caption, its menus and its toolbar; not shown yet.
    MainWindow(const wxRect& area, const wxString& caption);
    ~MainWindow() override;

    /// Applies a button state to menus and tools (only when it differs from
    /// the last one applied) and repaints the menu bar in every case.
    void setbuttonstate(ButtonState state);
    /// Appends one item per recent file (ids 1401 on, newest first).
    void recentmenu(wxMenu* menu);
    /// Makes the path the newest recent file and rebuilds the submenu.
    void addrecent(const char* path);
    /// The menu command whose shortcut the key is, run when its item and its
    /// menu are usable; whether the key is a menu shortcut (a shortcut of an
    /// unusable item does nothing, and is still taken).
    bool run_shortcut(const wxKeyEvent& key);
    /// A new Edit menu. Owned by the caller.
    wxMenu* editmenu();
    /// A new Stop menu. Owned by the caller.
    wxMenu* stopmenu();

    /// The last state applied; -1 (as unsigned) before the first.
    static ButtonState& last_button_state();
    /// Delay between movie frames in milliseconds (500 at first).
    static int& movie_delay_ms();

    int stop_position = -1;         ///< Of "&Stop" in the menu bar.
    int edit_position = -1;         ///< Of "&Edit".
    int view_position = -1;         ///< Of "&View".
    int16_t gui_thread = 0;         ///< The GUI thread's table index.
    wxMenuBar* menu_bar = nullptr;  ///< Owned by the frame, as are the menus.
    wxMenu* recent_menu = nullptr;
    wxMenu* import_menu = nullptr;
    wxMenu* file_menu = nullptr;
    wxMenu* edit_menu = nullptr;
    wxMenu* stop_menu = nullptr;
    wxMenu* controls_menu = nullptr;
    wxMenu* view_menu = nullptr;
    wxMenu* help_menu = nullptr;
    wxMenu* stop_popup = nullptr;  ///< Owned: the Stop tool's menu.
    wxToolBar* tool_bar = nullptr;

    /// Help/About: shows the About box.
    void about(wxCommandEvent& event);

    // ---- Command handlers (all on the GUI thread).
    /// Remembers the opened menu; a Stop menu is filled from the run.
    void menuopen(wxMenuEvent& event);
    /// Releases what a Stop menu held, then forgets the open menu.
    void menuclose(wxMenuEvent& event);
    /// Tries the selected job's mutex and, with run data, sets the entries of `menu`.
    void showstopmenu(wxMenu* menu);
    /// Unlocks the mutex that `showstopmenu` took, if it took one.
    void exitstopmenu();
    /// The close box and File/Exit: hides About and queues the exit-all task.
    void exitbutton(wxCloseEvent& event);
    /// The file and control commands that forward to the selected page.
    void command(wxCommandEvent& event);
    /// Open Recent: the k-th newest file, opened as a dropped one.
    void openrecent(wxCommandEvent& event);
    /// The Edit menu, forwarded to the selected page's editor.
    void edit(wxCommandEvent& event);
    void font(wxCommandEvent& event);
    void printsetup(wxCommandEvent& event);
    void nextframe(wxCommandEvent& event);
    void backframe(wxCommandEvent& event);
    void firstframe(wxCommandEvent& event);
    void lastframe(wxCommandEvent& event);
    void selectframe(wxCommandEvent& event);
    void movie(wxCommandEvent& event);
    void exportmovie(wxCommandEvent& event);
    void framedelay(wxCommandEvent& event);
    void stopmovie(wxCommandEvent& event);
    void help(wxCommandEvent& event);
    void preferences(wxCommandEvent& event);
    void sizewindow(wxSizeEvent& event);
    void movewindow(wxMoveEvent& event);
    /// The Stop tool: the toolbar's Stop menu at the mouse.
    void stoptool(wxCommandEvent& event);

    /// The selected page, or null.
    PageItem* selected_page() const;
    /// The selected view job's thread (hides About first), or null.
    ViewThread* viewjob();
    /// The selected page's view page, or null.
    ViewPage* selected_view_page() const;
    /// Stores a request into the view thread and posts its "goview".
    void request_view(ViewThread& reader, int state, const char* owner);

    wxMenu* open_menu = nullptr;  ///< From menu open to menu close.
    StopMenuHold stop_hold;       ///< The job mutex while a Stop menu is open.
    /// Opens a page in the default browser; false when that failed.
    std::function<bool(const wxString& url)> launch_browser;
    /// Posts a view thread's "goview" semaphore with the owner text.
    std::function<void(ViewThread& reader, const char* owner)> post_goview;
    /// Writes a pane as a picture (`PlotWindow::exportplot`).
    std::function<void(PlotWindow* pane, const char* name, int kind, int width, int pen)>
        export_pane;

private:
    /// File/Exit and the close box: the exit-all task.
    void OnExit(wxCommandEvent& event);
    void OnClose(wxCloseEvent& event);

    wxDECLARE_EVENT_TABLE();
};
