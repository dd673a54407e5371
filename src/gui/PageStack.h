#pragma once
/// The notebook of jobs that fills the main window. Its idle handler is the
/// one place where the GUI thread serves the task queue. The jobs
/// themselves (creating, running, closing, the file commands and the drop
/// target's handling) come with the job notebook; until then those
/// operations raise "<name> not built".

#include <cstdint>

#include <wx/dnd.h>
#include <wx/notebook.h>
#include <wx/timer.h>

struct PageItem;
class PageStack;

/// Kinds of job.
enum JobKind : int {
    job_script = 1,
    job_view = 2,
    job_text = 3,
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
    /// Starts the job's run (nothing for null).
    virtual void runjob(PageItem* job, bool review);
    /// Asks every job to close; true when all agreed (then the program ends).
    virtual bool GUIexitall();

    /// Runs the queue, and again after the status refresh.
    void OnIdle(wxIdleEvent& event);
    void OnTimer(wxTimerEvent& event);

    /// Created by the constructor; handed to the main window at start-up,
    /// which owns it from then on.
    PageStackDrop* drop = nullptr;
    int16_t gui_thread = 0;
    int64_t last_status_ms = 0;

private:
    wxTimer timer_;
    bool drop_installed_ = false;
    friend void install_drop_target(PageStack& stack, wxWindow& window);
    wxDECLARE_EVENT_TABLE();
};

/// Installs the notebook's drop target on the window, which owns it then.
void install_drop_target(PageStack& stack, wxWindow& window);

/// The GUI side of task 11: when the program is still running and every job
/// agrees to close, clears the keep-running flag and ends the main loop.
void register_exit_task();
