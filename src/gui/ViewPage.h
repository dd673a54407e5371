#pragma once
/// A view job: the page that replays a stored plot file and the thread that
/// reads it. The notebook creates both, talks to the thread through its
/// words and its "go" semaphore, and asks the page to close; the thread's
/// reading loop and the page's close come with the view jobs' own work.

#include <atomic>
#include <string>

#include "PDEPage.h"
#include "runtime/Semaphore.h"

/// The view thread's request word.
enum ViewState : int {
    view_init = 0,
    view_load = 2,
    view_last = 9,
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
};

/// The page of a view job.
class ViewPage : public GUIPage {
public:
    ViewPage(wxWindow* parent, PageItem* item, const wxPoint& pos, const wxSize& size);
    /// Asks the view thread to close; it then removes the job.
    void force_close();
};
