/*
 * Hands work from any thread to the one thread that drains the queue. `push` fills a record under
 * the lock and signals the drainer; `one_task` takes the oldest record, dispatches it through
 * `run` and posts the waiter's semaphore on the way out. `run` chooses the handler from two
 * tables: the constant `code_table`, which says what each program accepts and what is built in,
 * and `g_sides`, which `set_side` fills. A side must be registered before its code is drained,
 * otherwise the task ends in `not_built`.
 */
#include "control/TaskList.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "host/Dialog.h"
#include "host/GlobalData.h"
#include "runtime/BThread.h"
#include "runtime/ErrorEntries.h"
#include "runtime/FaultGuard.h"
#include "runtime/Log.h"
#include "runtime/Platform.h"
#include "runtime/RTException.h"
#include "runtime/TextFormat.h"
#include "runtime/ThreadContext.h"
#include "runtime/TraceStack.h"

namespace {

// Indexed directly by task code, with entry 0 unused; null means that no side is registered. The
// release store in `set_side` pairs with the acquire loads, so whatever the owner prepared before
// registering is visible to the thread that runs the side.
std::atomic<TaskSide> g_sides[TaskList::last_code + 1];
std::atomic<void (*)()> g_idle_waker{nullptr};

bool on_gui_thread() {
    return is_current_thread(thread_table().gui_index);
}

// Does not return, so `run` and `close_job` can call the side right after their null test.
[[noreturn]] void not_built(int code) {
    Exec_Error(format_string("Task %d not built", code).c_str());
}

// Returns normally, unlike `not_built`: the task is simply skipped and its waiter released.
void illegal_task() {
    Dialog::askok(Dialog::main_window(), "Error", "Illegal Task", dialog_information);
}

// The tasks the queue does itself.

void close_job(TaskRecord& task) {
    if (!task.ptr2) {
        Dialog::askok(Dialog::main_window(), "Error", "NULL BThread in TaskList",
                      dialog_information);
        return;
    }
    // Looked up before the wait, so that a missing registration shows at once and not only after
    // the job's thread has ended.
    const TaskSide remove_page = g_sides[task_closejob].load(std::memory_order_acquire);
    if (!remove_page) not_built(task_closejob);
    // The page goes only after the job's thread has finished, since that thread may use it until
    // then.
    static_cast<BThread*>(task.ptr2)->wait();
    remove_page(task);
}

void stop_menu(TaskRecord&) {
    Exec_Error("StopMenu Task");
}

// The verdict travels back as one byte through ptr3, which the pusher must keep alive until the
// task has run. A null ptr3 drops it.
void heap_summary(TaskRecord& task) {
    const bool sound = gHeapSummary() != 0;
    if (task.ptr3) *static_cast<uint8_t*>(task.ptr3) = sound ? 1 : 0;
}

void heap_dump(TaskRecord& task) {
    gHeapDump(static_cast<FILE*>(task.ptr1), static_cast<const char*>(task.ptr2),
              task.int1 > 0 ? 1 : 0);
}

/// The console's key test: 0, or the character waiting on standard input,
/// which is taken so that a following question reads the next one.
void key_test(TaskRecord& task) {
    auto* key = static_cast<uint8_t*>(task.ptr1);
    if (!key) return;
    *key = 0;
    // Without this test `getchar` could block the draining thread, and with it every task queued
    // behind.
    if (!Platform::key_pressed()) return;
    const int c = std::getchar();
    // End of input leaves the 0 in place; EOF cast to a byte would look like a character.
    if (c != EOF) *key = static_cast<uint8_t>(c);
}

// Body of the sync marker. Its effect lies in its place in the queue: its semaphore is posted only
// after everything queued earlier has run.
void nothing(TaskRecord&) {}

// The pointer types hold by convention only: ptr1 is a double, ptr2 and ptr3 are C strings. A
// pusher that orders them differently still compiles.
void get_double(TaskRecord& task) {
    Get_Double(Dialog::main_window(), static_cast<double*>(task.ptr1),
               static_cast<const char*>(task.ptr2), static_cast<const char*>(task.ptr3));
}

/// Whether each program knows a code, and the queue's own task for it.
/// A known code without its own task runs the side its owner registered.
struct CodeRow {
    bool gui;
    bool batch;
    // Null sends `run` on to `g_sides`.
    TaskSide own;
};

// The index is the code, so rows must stay in order and a new code needs both a row and a larger
// `last_code`. Row 40, for example, runs `key_test` in the batch program but gives the
// illegal-task dialog in the GUI program.
constexpr CodeRow code_table[TaskList::last_code + 1] = {
    /*  0 */ {false, false, nullptr},
    /*  1 */ {true, false, nullptr},
    /*  2 */ {true, false, nullptr},
    /*  3 */ {true, false, nullptr},
    /*  4 */ {true, false, nullptr},
    /*  5 */ {true, false, nullptr},
    /*  6 */ {true, false, nullptr},
    /*  7 */ {true, false, nullptr},
    /*  8 */ {true, false, close_job},
    /*  9 */ {true, false, nullptr},
    /* 10 */ {true, false, nullptr},
    /* 11 */ {true, false, nullptr},
    /* 12 */ {true, false, nullptr},
    /* 13 */ {true, false, nullptr},
    /* 14 */ {true, false, nullptr},
    /* 15 */ {false, false, nullptr},
    /* 16 */ {false, false, nullptr},
    /* 17 */ {true, false, nullptr},
    /* 18 */ {true, false, nullptr},
    /* 19 */ {true, false, nullptr},
    /* 20 */ {true, false, nullptr},
    /* 21 */ {true, false, nullptr},
    /* 22 */ {true, false, nullptr},
    /* 23 */ {true, false, nullptr},
    /* 24 */ {true, true, nullptr},
    /* 25 */ {true, false, nullptr},
    /* 26 */ {false, false, nullptr},
    /* 27 */ {false, false, nullptr},
    /* 28 */ {true, false, nullptr},
    /* 29 */ {true, false, stop_menu},
    /* 30 */ {true, true, nullptr},
    /* 31 */ {true, false, nullptr},
    /* 32 */ {false, false, nullptr},
    /* 33 */ {true, false, nullptr},
    /* 34 */ {true, false, nullptr},
    /* 35 */ {true, false, nullptr},
    /* 36 */ {true, false, nullptr},
    /* 37 */ {false, true, nullptr},
    /* 38 */ {true, true, heap_summary},
    /* 39 */ {true, true, heap_dump},
    /* 40 */ {false, true, key_test},
    /* 41 */ {true, false, nullptr},
    /* 42 */ {true, true, nothing},
    /* 43 */ {true, true, nullptr},
    /* 44 */ {true, true, nullptr},
    /* 45 */ {true, true, nullptr},
    /* 46 */ {true, false, nullptr},
    /* 47 */ {true, false, nullptr},
    /* 48 */ {true, true, get_double},
    /* 49 */ {true, false, nullptr},
    /* 50 */ {true, true, nullptr},
};

/// printf into buffer[used..size-1]; text beyond the end is cut off.
__attribute__((format(printf, 4, 5))) void append_bounded(char* buffer, int size, int& used,
                                                          const char* format, ...) {
    if (used >= size - 1) return;
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer + used, static_cast<size_t>(size - used), format, args);
    va_end(args);
    // vsnprintf returns the length the whole text would have had, so the sum is clamped: with size
    // 10, used 4 and n 20, `used` becomes 9, the place of the final zero. A negative result leaves
    // it alone.
    if (n > 0) used = (used + n < size - 1) ? used + n : size - 1;
}

/// Shows what a failed task raised, composed in the draining thread's
/// message buffer (bounded by its size).
void report_error(const RTException& error) {
    ThreadContext* ctx = current_context();
    char* buffer = ctx->buffer;
    const int size = ThreadContext::buffer_size;
    int used = 0;
    buffer[0] = '\0';
    const void* message = error.message.get();
    const void* origin = error.traceback.get();
    append_bounded(buffer, size, used, "TaskList Catches RTException (%d,%p,%p) (dbf=%p)\n",
                   error.category, message, origin, static_cast<void*>(ctx->out));
    append_bounded(buffer, size, used, "errmsg=%p  tracelist=%p\n", message, origin);
    if (error.message) append_bounded(buffer, size, used, "errmsg: %s\n", error.message.get());
    if (error.traceback) {
        append_bounded(buffer, size, used, "Traceback:\n%s\n", error.traceback.get());
    }
    Dialog::askok_error(Dialog::main_window(), "Error", buffer);
}

// For exceptions of any other type, which carry no message; the trace stack is all there is to
// show.
void report_unknown(int thread) {
    Log::write_flush(thread, "Task_loop Caught exception!\n");
    const char* dump = main_trace_stack().dump_to(Log::stream());
    ThreadContext* ctx = current_context();
    int used = 0;
    ctx->buffer[0] = '\0';
    append_bounded(ctx->buffer, ThreadContext::buffer_size, used,
                   "Unknown exception in Task_loop\n%s\n", dump);
    Dialog::askok_error(Dialog::main_window(), "Error", ctx->buffer);
}

/// Releases the waiter of a task on every way out of `one_task`.
class ReleaseWaiter {
public:
    // Keeps a reference, so the record must be declared before this object and thereby outlive it.
    explicit ReleaseWaiter(const TaskRecord& task) : task_(task) {}
    ReleaseWaiter(const ReleaseWaiter&) = delete;
    ReleaseWaiter& operator=(const ReleaseWaiter&) = delete;
    ~ReleaseWaiter() {
        if (!task_.done || task_.from_gui) return;
        // Destructors are noexcept by default; an exception leaving this one would end the
        // program.
        try {
            task_.done->post("TaskList::one_task");
        } catch (...) {
            // The semaphore has logged its failure; nothing more can be done here.
        }
    }

private:
    const TaskRecord& task_;
};

}  // namespace

// One record more than the capacity, because records count from 1. `capacity_` is declared before
// `records_` and so is already set when the array is sized.
TaskList::TaskList(int capacity)
    : capacity_(capacity > 0 ? capacity : 1),
      records_(std::make_unique<TaskRecord[]>(static_cast<size_t>(capacity_) + 1)) {}

TaskList::~TaskList() {
    records_.reset();
    count_ = 0;
    capacity_ = 0;
}

int TaskList::push(int code, void* ptr1, int int1, void* ptr2, int int2, void* ptr3,
                   Semaphore* done, int thread) {
    int n;
    {
        Locker lock(mutex_, "Tasklist:push", thread);
        n = count_.load(std::memory_order_relaxed);
        if (n == capacity_) {
            // 100 grows to 225, then to 381. The added 100 keeps small capacities growing, where 5
            // / 4 alone rounds back to 1.
            const int grown = capacity_ * 5 / 4 + 100;
            auto records = std::make_unique<TaskRecord[]>(static_cast<size_t>(grown) + 1);
            // A byte copy is valid because the record holds plain numbers and unowned pointers. A
            // member with its own copy logic would break this and the memmove in `pull`.
            std::memcpy(&records[1], &records_[1], sizeof(TaskRecord) * capacity_);
            records_ = std::move(records);
            capacity_ = grown;
        }
        ++n;
        if (n > high_water_) high_water_ = n;
        TaskRecord& r = records_[n];
        r.code = code;
        r.int1 = int1;
        r.int2 = int2;
        r.ptr1 = ptr1;
        r.ptr2 = ptr2;
        r.ptr3 = ptr3;
        r.done = done;
        // Must be settled here, on the pushing thread; the drainer could no longer tell.
        r.from_gui = on_gui_thread() ? 1 : 0;
        r.thread = thread;
        // Published last, so a reader of `count()` without the lock sees a count whose records are
        // complete.
        count_.store(n, std::memory_order_release);
    }
    if (program_kind() == ProgramKind::batch) {
        semaphore_.post("Tasklist::push");
    } else if (n == 1) {
        // Only the step from empty to one task wakes the GUI; later pushes rely on the drainer
        // carrying on until the queue is empty.
        if (auto wake = g_idle_waker.load(std::memory_order_acquire)) wake();
    }
    return n;
}

bool TaskList::pull(TaskRecord& task) {
    Locker lock(mutex_, "Tasklist::pull", thread_index());
    const int n = count_.load(std::memory_order_relaxed);
    if (n < 1) return false;
    task = records_[1];
    // Shifts the rest down one place; the ranges overlap, hence memmove. With n = 3, records 2 and
    // 3 become 1 and 2, and slot 3 is cleared.
    std::memmove(&records_[1], &records_[2], sizeof(TaskRecord) * (n - 1));
    records_[n] = TaskRecord();
    count_.store(n - 1, std::memory_order_release);
    return true;
}

void TaskList::push_wait(const char* label, int code, void* ptr1, int int1, void* ptr2, int int2,
                         void* ptr3, int thread) {
    if (on_gui_thread()) {
        // The draining thread cannot wait for itself: it runs the queue up to
        // and including this task instead.
        push(code, ptr1, int1, ptr2, int2, ptr3, nullptr, thread);
        run_all(thread);
        return;
    }
    // Lives on this stack, so the wait must not be given up before the drainer has posted it.
    Semaphore done;
    push(code, ptr1, int1, ptr2, int2, ptr3, &done, thread);
    done.wait(label);
}

void TaskList::sync(const char* label, int thread) {
    push_wait(label, task_sync, nullptr, 0, nullptr, 0, nullptr, thread);
}

void TaskList::run(TaskRecord& task) {
    const int code = task.code;
    // The range test comes first because the code indexes both tables below.
    if (code < first_code || code > last_code) {
        illegal_task();
        return;
    }
    const CodeRow& row = code_table[code];
    if (!(program_kind() == ProgramKind::gui ? row.gui : row.batch)) {
        illegal_task();
        return;
    }
    if (row.own) {
        row.own(task);
        return;
    }
    const TaskSide side = g_sides[code].load(std::memory_order_acquire);
    if (!side) not_built(code);
    side(task);
}

void TaskList::one_task(int thread) {
    if (count() == 0) return;
    TaskRecord task;
    if (!pull(task)) return;
    // Built only after a successful pull and outside the `try`, so the waiter resumes after any
    // error dialog has been closed.
    ReleaseWaiter release(task);
    try {
        Platform::fault_guard("TaskList::one_task", [&] { run(task); });
    } catch (const RTException& error) {
        report_error(error);
    } catch (...) {
        report_unknown(thread);
    }
}

void TaskList::run_all(int thread) {
    while (count() > 0) one_task(thread);
}

void TaskList::set_side(int code, TaskSide side) {
    if (code < first_code || code > last_code)
        trap(format_string("Task %d has no side", code).c_str());
    // A side for a built-in task would never be looked at. Code 8 is let through because
    // `close_job` reads its side itself.
    if (code_table[code].own && code != task_closejob) {
        trap(format_string("Task %d is the queue's own", code).c_str());
    }
    g_sides[code].store(side, std::memory_order_release);
}

TaskSide TaskList::side(int code) {
    if (code < first_code || code > last_code) return nullptr;
    return g_sides[code].load(std::memory_order_acquire);
}

void TaskList::set_idle_waker(void (*wake)()) {
    g_idle_waker.store(wake, std::memory_order_release);
}

// Created on first use, so a static initialiser elsewhere may already push.
TaskList& task_list() {
    static TaskList list(100);
    return list;
}

namespace {
/// Builds the queue before `main`, so that no thread races to create it.
[[maybe_unused]] TaskList& g_built_at_start = task_list();
}  // namespace
