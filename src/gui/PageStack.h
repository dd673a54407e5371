#pragma once
/// The notebook of jobs that fills the main window: every open file is a job
/// (a `PageItem` of the job chain) on one page. Its idle handler is the one
/// place where the GUI thread serves the task queue that job threads fill.
/// It creates jobs, switches a job between its editor and its plot page,
/// keeps the menu and toolbar state of the selected job, and runs, stops,
/// pauses and closes jobs.

#include <cstdint>
#include <string>

#include <wx/dnd.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/timer.h>

struct PageItem;
class PageStack;
class PDEThread;

/// Kinds of job.
enum JobKind : int {
    job_script = 1,
    job_view = 2,
    job_text = 3,
};

/// A job's mode bits: EDIT and PLOT form the view group, RUN and IDLE the run group.
enum JobMode : int {
    job_edit = 1,
    job_plot = 2,
    job_run = 4,
    job_idle = 8,
};

/// The button state of a job with or without a script page in `mode`.
uint32_t job_button_state(bool has_script_page, int mode);
/// The stop code the Stop menu entry `id` (1026-1032) writes; 0 otherwise.
int stop_code_for(int id);
/// `mode` with each group it names replaced in `current`.
int merge_job_mode(int current, int mode);

/// The notebook page of one job: holds the job's windows. The record is
/// the job's `PageItem`.
class PageWindow : public wxPanel {
public:
    PageWindow(wxWindow* parent, PageItem* item);
    PageItem* item;  ///< Not owned; deleted by the notebook with the page.
};

/// The notebook's drop target: files dropped on the main window (and named
/// drawings on the command line) go to `OnDropFiles`. Owned by the window
/// it is installed on.
class PageStackDrop : public wxFileDropTarget {
public:
    explicit PageStackDrop(PageStack* stack) : stack_(stack) {}
    bool OnDropFiles(wxCoord x, wxCoord y, const wxArrayString& files) override;

private:
    PageStack* stack_;  ///< Not owned.
};

class PageStack : public wxNotebook {
public:
    /// The notebook inside `parent`, the 500 ms wake-up timer, the idle
    /// mode in which only the notebook gets idle events, and the drop
    /// target (not installed).
    explicit PageStack(wxWindow* parent);
    ~PageStack() override;

    /// A new job for the file; null when none was made. GUI thread only.
    virtual PageItem* GUIcreatejob(const char* path, int kind, bool plotmode, bool batchchild);
    /// Shows the editor or the plot page and stores mode and button state.
    void GUIeditmode(PageItem* item, int mode);
    /// `GUIeditmode` from any thread (task 9, waiting); nothing for null.
    void editmode(PageItem* item, int mode);
    /// Stores the bits; applied to menus and toolbar when the item is selected.
    void GUIsetbuttonstate(PageItem* item, uint32_t bits);
    void setbuttonstate(PageItem* item, uint32_t bits);
    /// The tab's icon: the lightning flash while running.
    void GUIactivetab(PageItem* item, bool running);
    void activetab(PageItem* item, bool running);
    /// Hides a closing job's tab, selecting a visible neighbour (task 19).
    void GUIhidetab(PageItem* item);

    /// Re-applies styles, colours and font to every job's editor (after the
    /// preferences changed); pages without editor are skipped.
    void initialize_editors();

    /// The first job of the chain with exactly this script path, or null.
    PageItem* find_item(const char* path) const;
    /// The notebook index of the job's page, or -1.
    int page_index(const PageItem* item) const;
    /// The job of page `index`, or null.
    PageItem* item_at(int index) const;
    /// The selected job, or null.
    PageItem* selected_item() const;

    /// Starts the job's run (nothing for null or a job without script page).
    virtual void runjob(PageItem* job, bool review);
    /// The Stop menu's entries 1026-1032 on the selected job.
    void stopbutton(wxCommandEvent& event);
    /// The Stop menu's Pause on the selected job.
    void pausebutton(wxCommandEvent& event);
    /// The GUI side of task 30: starts one BATCH entry as a child job.
    void GUIbatchrun(const char* path, PDEThread* parent);
    /// Asks the job to close (without force, it may ask the user first).
    void closefile(PageItem* job, bool force);
    /// Joins the thread and removes the job: at once on the GUI thread,
    /// else through task 8 without waiting.
    void closejob(PageItem* job, PDEThread* thread);
    /// Removes a job whose thread has ended (or that has none) and its page.
    void GUIclosejob(PageItem* job);
    /// Exit-all from any thread (task 11 when not the GUI thread).
    void autoquit();
    /// Asks every job to close; true when all agreed (then the program ends).
    virtual bool GUIexitall();
    /// Moves the selected job to the end of the chain.
    void reorder_itemlist();

    // File commands: new script, open, import, drop and save.
    /// "Create New File": the new-script template, opened as a script job.
    void newfile();
    /// "Choose a file" with the filter of `kind` (`FileKind`), then opens
    /// the choice by its extension (DIR becomes its folder).
    void openfile(int kind);
    void viewfile() { openfile(1); }
    void importdxf() { openfile(2); }
    void importobj() { openfile(3); }
    /// Opens each existing file (DIR stays); false when a conversion was
    /// declined or failed.
    bool OnDropFiles(wxCoord x, wxCoord y, const wxArrayString& names);
    /// Writes the job's editor to its file.
    void savefile(PageItem* job);
    /// Writes the editor to a new file, opens it as a job and closes the
    /// old script job when it agrees.
    void saveasfile(PageItem* job);
    /// Writes the editor's text to another file; nothing else changes.
    void savecopyas(PageItem* job);
    /// Prints the job's script, and shows its print preview.
    void printscript(PageItem* job);
    void printpreview(PageItem* job);
    /// The print preview frame's place: the notebook's position moved by 16,
    /// its size limited to the notebook and the display.
    wxRect preview_rect() const;
    /// Writes a modified editor of the first job with exactly this path.
    /// GUI thread; job threads come through the save check the GUI installs.
    void check_save(const char* path);
    /// Folder of the file dialogs: the selected job's, else DIR.
    std::string start_folder() const;
    /// A file dialog's choice in the locale's 8-bit text; empty when it was
    /// cancelled or the name does not convert.
    std::string choose_file(const char* message, const std::string& folder,
                            const std::string& file, const char* wildcard, long style);

    /// Runs the queue, refreshes the status at most every 200 ms, runs it again.
    void OnIdle(wxIdleEvent& event);
    void OnTimer(wxTimerEvent& event);
    /// Refreshes the selected job's status display.
    void StatusUpdate();
    void picktab(wxBookCtrlEvent& event);
    void contextmenu(wxContextMenuEvent& event);
    void closetab(wxCommandEvent& event);

    /// Created by the constructor; handed to the main window at start-up,
    /// which owns it from then on.
    PageStackDrop* drop = nullptr;
    int16_t gui_thread = 0;
    int64_t last_status_ms = 0;
    /// The millisecond clock of the idle handler's refresh test.
    int64_t (*clock)() = nullptr;
    /// Status refreshes done (a count the status display reads).
    int64_t status_updates = 0;
    PageItem* tab_context = nullptr;
    /// 1 while a plot pane's popup menu is open (set by the pane).
    int32_t plot_menu_open = 0;

    /// Set while `GUIexitall` runs.
    static bool& exit_in_progress();

private:
    wxTimer timer_;
    bool drop_installed_ = false;
    friend void install_drop_target(PageStack& stack, wxWindow& window);
    wxDECLARE_EVENT_TABLE();
};

/// The GUI sides of the file commands' tasks 1, 2, 3, 4 and 6, and the
/// script reader's save check (through task 49 from a job thread).
void register_file_tasks();

/// Installs the notebook's drop target on the window, which owns it then.
void install_drop_target(PageStack& stack, wxWindow& window);

/// The GUI sides of the notebook's tasks: 5, 7, 8 (after the join), 9, 10,
/// 11 (exit-all: when every job agrees, clears the keep-running flag and
/// ends the main loop), 19, 30, 31 and 33.
void register_exit_task();
