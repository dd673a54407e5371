#pragma once
/// The process-wide queue through which job and worker threads hand work
/// that touches windows to the GUI thread (the batch program's main thread)
/// and wait for it. Tasks run one at a time on the draining thread, strictly
/// in arrival order across all pushing threads.

#include <atomic>
#include <cstdint>
#include <memory>

#include "runtime/Mutex.h"
#include "runtime/Semaphore.h"

/// Numbers of the queued tasks. The GUI program knows 1 to 50 except 15, 16,
/// 26, 27, 32, 37 and 40; the batch program only the codes its engine and
/// console use (24, 30, 37, 38, 39, 40, 42, 43, 44, 45, 48, 50).
enum TaskCode : int32_t {
    task_newfile = 1,
    task_openfile = 2,
    task_savefile = 3,
    task_saveasfile = 4,
    task_closefile = 5,
    task_viewfile = 6,
    task_runjob = 7,
    task_closejob = 8,  ///< Not waited for.
    task_editmode = 9,
    task_setbuttonstate = 10,
    task_exitall = 11,  ///< Not waited for.
    task_explode = 12,  ///< Not waited for.
    task_implode = 13,  ///< Not waited for.
    task_create_pane = 14,
    task_displayplotgroup = 17,
    task_displayall = 18,
    task_hidetab = 19,
    task_redraw = 20,
    task_showlayout = 21,
    task_clearplotpanel = 22,
    task_readplot = 23,
    task_write_lists = 24,
    task_exportplot = 25,
    task_rotate = 28,
    task_stopmenu = 29,
    task_batchrun = 30,
    task_activetab = 31,
    task_parse_error = 33,
    task_build_selector = 34,  ///< Not waited for.
    task_resizesidepanel = 35,
    task_setcaption = 36,
    task_job_finished = 37,  ///< Batch program; not waited for.
    task_heapsummary = 38,
    task_heapdump = 39,
    task_key_test = 40,  ///< Batch program.
    task_progress = 41,
    task_sync = 42,
    task_page_swap = 43,
    task_page_merge = 44,
    task_page_release = 45,
    task_open_dialog = 46,
    task_close_dialog = 47,
    task_get_double = 48,
    task_check_save = 49,  ///< The script reader's save check of an open editor.
    task_export_page = 50,
};

/// One queued task (56 bytes).
struct TaskRecord {
    int32_t code = 0;
    int32_t int1 = 0;
    int32_t int2 = 0;
    void* ptr1 = nullptr;  ///< Usually the page, panel, drawing or record acted on.
    void* ptr2 = nullptr;
    void* ptr3 = nullptr;  ///< Usually a result place or a message.
    Semaphore* done =
        nullptr;           ///< Not owned. Posted when the task has run; null when nobody waits.
    uint8_t from_gui = 0;  ///< Pushed by the GUI thread itself: `done` is never posted.
    int32_t thread = 0;    ///< Table index of the pushing thread.
};

/// The program's side of one task, run on the draining thread.
using TaskSide = void (*)(TaskRecord& task);

/// The queue. Push and pull take the queue's lock; the draining thread reads
/// the count without it, since only it removes records.
class TaskList {
public:
    static constexpr int first_code = 1;
    static constexpr int last_code = 50;

    explicit TaskList(int capacity = 100);
    ~TaskList();
    TaskList(const TaskList&) = delete;
    TaskList& operator=(const TaskList&) = delete;

    /// Appends a task from any thread; returns the count after the push. A
    /// full queue grows to capacity * 5 / 4 + 100 records. Wakes the GUI's
    /// idle processing when the queue was empty (GUI program) or posts the
    /// queue's semaphore (batch program).
    int push(int code, void* ptr1, int int1, void* ptr2, int int2, void* ptr3, Semaphore* done,
             int thread);
    /// Removes the oldest record into `task`; false (and `task` untouched)
    /// when the queue is empty.
    bool pull(TaskRecord& task);
    /// A barrier: returns when the GUI thread has run every task queued
    /// before it by any thread. On the draining thread itself it runs them.
    void sync(const char* label, int thread);
    /// Runs the oldest task, if any, under its own fault guard; an error it
    /// raises is shown, and its waiter is released in every case.
    void one_task(int thread);
    /// Runs tasks until the queue is empty.
    void run_all(int thread);

    /// Pushes the task with a fresh semaphore and waits for it under `label`.
    void push_wait(const char* label, int code, void* ptr1, int int1, void* ptr2, int int2,
                   void* ptr3, int thread);

    /// Registers the program's side of a task (the owner of the task does it
    /// at start-up); null removes it. The tasks this queue does itself (the
    /// sync marker, the stop-menu test, heap summary and dump, the key test
    /// and number entry) cannot be replaced; for code 8 the side is the page
    /// removal that follows the join.
    static void set_side(int code, TaskSide side);
    static TaskSide side(int code);
    /// The GUI program's wake-up of its idle processing (null in the batch program).
    static void set_idle_waker(void (*wake)());

    int count() const { return count_.load(std::memory_order_acquire); }
    int capacity() const { return capacity_; }
    int high_water() const { return high_water_; }
    /// Record k (1 = oldest) of the queue, for inspection while nothing pushes.
    const TaskRecord& record(int k) const { return records_[k]; }
    /// Posted at every push in the batch program; its main loop waits on it.
    Semaphore& queue_semaphore() { return semaphore_; }

private:
    void run(TaskRecord& task);

    Mutex mutex_;
    std::atomic<int32_t> count_{0};
    int32_t capacity_ = 0;
    int32_t high_water_ = 0;
    std::unique_ptr<TaskRecord[]> records_;  ///< capacity + 1 records; record 0 unused.
    Semaphore semaphore_;
};

/// The process's queue (capacity 100).
TaskList& task_list();
