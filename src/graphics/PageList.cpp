/*
 * Owns the five display lists of a plot page and applies swapping, merging, clearing, viewports
 * and freeing to those that exist. Showing and freeing belong to the GUI thread: a caller there
 * acts at once, while another thread posts a task that carries the page's pointer and waits for
 * it. The task functions turn that pointer back into a page and call the same method.
 * register_graphics_tasks connects the task codes with these functions, so it has to run before
 * anything is posted.
 */
#include "PageList.h"

#include "control/TaskList.h"
#include "runtime/BThread.h"

namespace {

constexpr const char* list_names[5] = {"DataList", "LabelList", "HeaderList", "FooterList",
                                       "GLBoxList"};

struct ExportArea {
    float x0, y0, x1, y1;
};
// Areas in page fractions for lists 1 to 4: the data area ends at x = 0.66 where the label column
// starts, the header takes the top 6 percent and the footer the bottom 9.
constexpr ExportArea export_areas[4] = {
    {0.02f, 0.09f, 0.66f, 0.94f},
    {0.66f, 0.09f, 1.0f, 0.94f},
    {0.0f, 0.94f, 1.0f, 1.0f},
    {0.0f, 0.0f, 1.0f, 0.09f},
};

bool on_gui_thread() {
    return is_current_thread(thread_table().gui_index);
}

void page_swap_task(TaskRecord& task) {
    if (task.ptr1) static_cast<PageList*>(task.ptr1)->swap();
}

void page_merge_task(TaskRecord& task) {
    if (task.ptr1) static_cast<PageList*>(task.ptr1)->merge();
}

void page_release_task(TaskRecord& task) {
    if (task.ptr1) static_cast<PageList*>(task.ptr1)->release();
}

}  // namespace

// Defined with the drawing, which owns the export.
void export_page_task(TaskRecord& task);
// Defined with the plot file's list writer.
void write_lists_task(TaskRecord& task);

PageList::PageList()
    : DataList(new DrawList),
      LabelList(new DrawList),
      HeaderList(new DrawList),
      FooterList(new DrawList),
      GLBoxList(new DrawList) {}

PageList::~PageList() {
    try {
        if (on_gui_thread()) {
            release();
        } else {
            // Waiting matters here: the task uses this, which is gone once the destructor returns.
            task_list().push_wait("PageList::destruct", task_page_release, this, 0, nullptr, 0,
                                  nullptr, thread_index());
        }
    } catch (...) {
        // A destructor must not throw; the queue has reported its failure.
    }
}

DrawList* PageList::list(int n) const {
    switch (n) {
        case 1:
            return DataList;
        case 2:
            return LabelList;
        case 3:
            return HeaderList;
        case 4:
            return FooterList;
        case 5:
            return GLBoxList;
        default:
            return nullptr;
    }
}

void PageList::release() {
    DrawList** lists[5] = {&DataList, &LabelList, &HeaderList, &FooterList, &GLBoxList};
    for (DrawList** p : lists) {
        // Released pointers become null, so a second release does nothing and list() then gives
        // null, which the loops below skip.
        if (!*p) continue;
        (*p)->clear();
        delete *p;
        *p = nullptr;
    }
}

void PageList::swap() {
    for (int n = 1; n <= 5; ++n) {
        if (DrawList* l = list(n)) l->swap();
    }
}

void PageList::merge() {
    for (int n = 1; n <= 5; ++n) {
        if (DrawList* l = list(n)) l->merge();
    }
}

void PageList::clear_display() {
    for (int n = 1; n <= 5; ++n) {
        if (DrawList* l = list(n)) l->clear_display();
    }
}

void PageList::set_export_viewports() {
    for (int n = 1; n <= 4; ++n) {
        const ExportArea& a = export_areas[n - 1];
        if (DrawList* l = list(n)) l->set_viewport(a.x0, a.y0, a.x1, a.y1);
    }
}

// Undoes set_export_viewports: lists 1 to 4 fill the whole unit area again.
void PageList::restore_viewports() {
    for (int n = 1; n <= 4; ++n) {
        if (DrawList* l = list(n)) l->set_viewport(0, 0, 1, 1);
    }
}

void PageList::outline(FILE* file, const char* title) const {
    if (!file) return;
    std::fprintf(file, "%s PageList Outline %p\n", title ? title : "",
                 static_cast<const void*>(this));
    for (int n = 1; n <= 5; ++n) {
        if (const DrawList* l = list(n)) DrawList::outline(file, list_names[n - 1], l);
    }
}

void PageList::show_swap() {
    if (on_gui_thread()) {
        swap();
    } else {
        // The wait lets a caller such as FDrawing::swap_redraw ask for the repaint after the swap.
        task_list().push_wait("PageList::swap", task_page_swap, this, 0, nullptr, 0, nullptr,
                              thread_index());
    }
}

void PageList::show_merge() {
    if (on_gui_thread()) {
        merge();
    } else {
        task_list().push_wait("PageList::merge", task_page_merge, this, 0, nullptr, 0, nullptr,
                              thread_index());
    }
}

void register_graphics_tasks() {
    TaskList::set_side(task_page_swap, page_swap_task);
    TaskList::set_side(task_page_merge, page_merge_task);
    TaskList::set_side(task_page_release, page_release_task);
    TaskList::set_side(task_export_page, export_page_task);
    TaskList::set_side(task_write_lists, write_lists_task);
}
