// A drawing's page in the plot file, written on the GUI thread (task 24).
#include <string>

#include "Drawing.h"
#include "control/TaskList.h"
#include "runtime/BFile.h"
#include "runtime/BThread.h"
#include "runtime/ErrorEntries.h"
#include "runtime/RTException.h"

void Drawing::write_lists(BFile& file, int n) {
    if (!page) return;
    for (int k = 0; k < 4; ++k) DrawList::write_list(page->list(k + 1), file, 4 * n + k);
}

/// Task 24: ptr1 the drawing, int1 the pane number, ptr2 the file, ptr3 the
/// waiter's failure text. The failure is kept for the waiter, which raises
/// it, so a record never goes out without its lists unnoticed.
void write_lists_task(TaskRecord& task) {
    auto* failure = static_cast<std::string*>(task.ptr3);
    try {
        if (task.ptr1 && task.ptr2) {
            static_cast<Drawing*>(task.ptr1)->write_lists(*static_cast<BFile*>(task.ptr2),
                                                          task.int1);
        }
    } catch (const RTException& e) {
        if (!failure) throw;
        *failure = e.message.get() ? e.message.get() : "Drawing::writeplot failed";
    } catch (...) {
        if (!failure) throw;
        *failure = "Drawing::writeplot failed";
    }
}

void Drawing::writeplot(BFile& file, int n) {
    if (is_current_thread(thread_table().gui_index)) {
        write_lists(file, n);
        return;
    }
    std::string failure;
    task_list().push_wait("Drawing::writeplot", task_write_lists, this, n, &file, 0, &failure,
                          thread_index());
    if (!failure.empty()) Exec_Error(failure.c_str());
}
