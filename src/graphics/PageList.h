#pragma once
/// One plot page: the five display lists that make the picture of one plot
/// pane. Operations on display chains, and freeing lists a pane may be
/// showing, run on the GUI thread; other threads post them as tasks.

#include <cstdio>

#include "DrawList.h"

class PageList {
public:
    // Owned. Numbered 1 to 5 in this order; 1 to 4 are selectable by a drawing.
    DrawList* DataList = nullptr;    ///< The plot area.
    DrawList* LabelList = nullptr;   ///< The column right of the plot area (legends).
    DrawList* HeaderList = nullptr;  ///< The band above the plot area.
    DrawList* FooterList = nullptr;  ///< The band below the plot area.
    DrawList* GLBoxList = nullptr;   ///< The OpenGL view's box; never stored or exported.

    /// Five empty lists owned by the calling thread.
    PageList();
    PageList(const PageList&) = delete;
    PageList& operator=(const PageList&) = delete;
    /// Releases at once on the GUI thread; elsewhere posts task 45 and waits
    /// for it, so no pane can still be replaying a freed list. Never throws.
    ~PageList();

    /// List 1 to 5, else null.
    DrawList* list(int n) const;
    /// Frees and deletes every list.
    void release();
    /// The finished pictures of the load chains become the shown ones.
    void swap();
    /// The new drawing is appended to the shown pictures.
    void merge();
    void clear_display();
    /// Lists 1 to 4 get their areas of an exported page; list 5 is untouched.
    void set_export_viewports();
    void restore_viewports();
    void outline(FILE* file, const char* title) const;

    /// `swap` on the GUI thread; from any other thread task 43, waiting.
    void show_swap();
    /// `merge` on the GUI thread; from any other thread task 44, waiting.
    void show_merge();
};

/// Registers the page and picture tasks (43 swap, 44 merge, 45 release and
/// 50 picture export) with the task queue. Both programs call it at
/// start-up; the queue knows which codes each program runs.
void register_graphics_tasks();
