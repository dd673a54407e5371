#pragma once
/// A view job: the page that replays a stored plot file and the thread that
/// reads it. The notebook creates both, talks to the thread through its
/// words and its "go" semaphore, and asks the page to close; the thread's
/// reading loop and the page's close come with the view jobs' own work.

#include <atomic>
#include <string>

#include <wx/dialog.h>

#include "PDEPage.h"
#include "runtime/BString.h"
#include "runtime/Semaphore.h"

/// The view thread's request word.
enum ViewState : int {
    view_init = 0,
    view_idle = 1,
    view_load = 2,
    view_back = 3,
    view_next = 4,
    view_first = 5,
    view_movie = 6,
    view_last = 9,
    view_select = 10,
};

/// The reader of one stored plot file. Owned by the notebook's job record
/// and deleted when the job's page is removed.
class ViewThread {
public:
    ViewThread(const char* path, PageItem* item) : file_name(path), item(item) {}
    /// The thread's reading loop.
    void run();

    std::atomic<int> control_word{0};  ///< 0 run on, 1 pause, 4 halt.
    std::atomic<int> request{view_init};
    Semaphore go;
    std::string file_name;
    PageItem* item;  ///< Not owned.
    /// A movie written frame by frame: base name, flag and picture settings.
    BString movie_name;
    uint8_t movie_export = 0;
    int32_t movie_format = 0;
    int32_t movie_width = 0;
    int32_t movie_pen = 0;
};

/// The "Plot Group Selector" of a view page: a modal list of the file's
/// plot groups. Its lines and double click come with the view jobs' work.
class SelectList : public wxDialog {
public:
    using wxDialog::wxDialog;
};

/// The page of a view job.
class ViewPage : public GUIPage {
public:
    ViewPage(wxWindow* parent, PageItem* item, const wxPoint& pos, const wxSize& size);
    /// Asks the view thread to close; it then removes the job.
    void force_close();

    int32_t selected_group = 0;     ///< 1-based group chosen in the selector; 0 none.
    SelectList* selector = nullptr;  ///< Built once the file is indexed; a child.
};
