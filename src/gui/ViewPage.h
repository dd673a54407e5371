#pragma once
/// A view job: the page that replays a stored plot file and the thread that
/// reads it. The notebook creates both, talks to the thread through its
/// request word and its "go" semaphore, and asks the page to close. The
/// thread indexes the file's plot groups once, then shows one group at a
/// time (or a movie of them) in the page's plot panel, writes the status
/// pad and draws the run's initial mesh; it reaches windows only through
/// the panel's, gauge's and drawing's plain operations.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <wx/dialog.h>

#include "PDEPage.h"
#include "runtime/BFile.h"
#include "runtime/BString.h"
#include "runtime/BThread.h"
#include "runtime/Semaphore.h"

class PlotPageDrawing;
class PlotStyle;
class TransferFile;
class ViewPage;
class wxBoxSizer;
class wxListBox;
class wxStaticText;

/// The view thread's request word.
enum ViewState : int {
    view_init = 0,
    view_idle = 1,
    view_load = 2,
    view_back = 3,
    view_next = 4,
    view_first = 5,
    view_movie = 6,
    view_close = 7,
    view_end = 8,
    view_last = 9,
    view_select = 10,
};

/// Moves of `ViewThread::get_view`.
enum ViewMove : int {
    move_first = 0,
    move_previous = 1,
    move_next = 2,
    move_last = 3,
    move_selected = 4,
};

/// The reader of one stored plot file. Owned by the notebook's job record
/// and deleted, after the notebook has joined it, when the job's page is
/// removed.
class ViewThread : public BThread {
public:
    /// Splits the path, opens "<folder><name>_view_debug.txt", starts the
    /// thread and waits until it runs; it then waits for its first request.
    ViewThread(const char* path, PageItem* item);
    /// Closes and deletes the debug file.
    ~ViewThread() override;
    /// The thread's request loop.
    void run() override;

    /// Opens and checks the file and indexes its groups.
    void loadview();
    /// Reads the group at the file's position; its plot count, 0 at the end.
    int read_group(int group, bool repaint);
    /// Reads group `group` at its offset and shows it (pane below 1: in the
    /// grid; else in the enlarged pane, written to the movie when on).
    void show_group(int group, int pane);
    /// Moves to and shows a group; true when the current group changed.
    bool get_view(int move);
    /// The group from `start` in the direction that holds the pane.
    int findgroup(int pane, int start, int direction) const;
    /// Writes the current group's values to the status pad.
    void viewstatus();
    /// Reads and draws the initial mesh in the "Mesh" drawing.
    void loadmesh();
    /// The following groups one after another until a request ends it.
    void movie();
    /// Whether group `group` holds pane `pane`.
    bool holds(int group, int pane) const;

    /// The thread runs and will act on requests.
    bool running = false;
    /// Requests the thread has finished acting on (errors included).
    std::atomic<int> handled{0};

    std::atomic<int> control_word{0};  ///< 0 run on, 1 pause, 4 halt.
    std::atomic<int> request{view_idle};
    Semaphore started;
    Semaphore go;
    std::string file_name;  ///< The path as given.
    PageItem* item;         ///< Not owned.
    /// A movie written frame by frame: base name, flag and picture settings.
    BString movie_name;
    uint8_t movie_export = 0;
    int32_t movie_format = 0;
    int32_t movie_width = 0;
    int32_t movie_pen = 0;

    uint8_t timed = 0;
    uint8_t staged = 0;
    BFile file;
    std::string header_text, title, folder, name, extension, path, frame_name;
    int32_t panes = 0, modes = 0, stages = 0;
    int32_t version_digit = 0;
    // The group header read last.
    int32_t step = 0, stage = 0, grid = 0, nodes = 0, cells = 0;
    double time = 0, rms_error = 0;
    std::vector<int> status_lines;

    // The group index, group g at entry g - 1.
    std::vector<int32_t> steps;
    std::vector<std::string> labels;
    std::vector<int64_t> offsets;
    std::vector<std::vector<int>> panes_of_group;
    std::vector<std::vector<int>> groups_of_pane;  ///< Pane p at entry p.
    std::vector<int> reading;                      ///< The panes of the group being read.
    std::atomic<int32_t> current{0};  ///< The group shown; also read on the GUI thread while a movie runs.
    int32_t count = 0;

    /// The initial mesh file's reader, while its mesh is kept.
    std::unique_ptr<TransferFile> transfer;
    /// The "Mesh" and "View" drawings: the side panel's, or the thread's own
    /// on a page without one. Not owned.
    PlotPageDrawing* mesh_drawing = nullptr;
    PlotPageDrawing* view_drawing = nullptr;
    PlotStyle* mesh_style = nullptr;
    std::unique_ptr<PlotStyle> own_styles[2];
    std::unique_ptr<PlotPageDrawing> own_drawings[2];

private:
    /// The page's `ViewPage`; null once it is gone.
    ViewPage* view_page() const;
    class PDEPanel* panel() const;
    class JobSidePanel* side_panel() const;
    /// The page's progress gauge, the engine's handle of it.
    void* gauge() const;
    /// Shows a caught error and returns to idle.
    void report(const class RTException& error);
    FILE* debug_ = nullptr;
    /// The loop ends at its next wake-up, whatever the request word says.
    std::atomic<bool> quit_{false};
    std::atomic<bool> finished_{false};
    /// Task 8 was queued: the notebook joins the thread before deleting it.
    std::atomic<bool> handed_over_{false};
    std::string debug_path_;
};

/// The "Plot Group Selector" of a view page: a modal list of the file's
/// plot groups; a double click chooses one.
class SelectList : public wxDialog {
public:
    SelectList(ViewPage* page);

    void OnDoubleClick(wxCommandEvent& event);
    /// Cancel, the close box and Escape: "Cancel Select", ended with 0.
    void OnCancel(wxCommandEvent& event);
    void OnClose(wxCloseEvent& event);
    void OnCharHook(wxKeyEvent& event);

    ViewPage* page;      ///< Not owned.
    ViewThread* reader;  ///< Not owned.
    wxStaticText* text = nullptr;
    wxListBox* list = nullptr;
    wxBoxSizer* sizer = nullptr;

private:
    wxDECLARE_EVENT_TABLE();
};

/// The page of a view job.
class ViewPage : public GUIPage {
public:
    ViewPage(wxWindow* parent, PageItem* item, const wxPoint& pos, const wxSize& size);
    ~ViewPage() override;
    /// Asks the view thread to close (request 7); it then removes the job.
    void force_close();
    /// Makes the selector from the thread's index (GUI side of task 34).
    void build_selector();

    int32_t selected_group = 0;      ///< 1-based group chosen in the selector; 0 none.
    SelectList* selector = nullptr;  ///< Built once the file is indexed; a child.
    Semaphore selector_ready;        ///< Posted when the selector has been built.
};

/// The GUI side of task 34.
void register_view_tasks();
