// The job thread: construction, the state loop, its service threads and the
// turning of every error category into a state change.

#include "control/PDEThread.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <sys/stat.h>

#include "containers/DComplexMatrix.h"
#include "containers/MatrixWorkspace.h"
#include "control/Config.h"
#include "host/Dialog.h"
#include "host/GlobalData.h"
#include "control/PDEData.h"
#include "host/Progress.h"
#include "control/TaskList.h"
#include "expr/EvaluatorPool.h"
#include "runtime/ErrorEntries.h"
#include "runtime/FaultGuard.h"
#include "runtime/Log.h"
#include "runtime/Platform.h"
#include "runtime/RTException.h"
#include "runtime/ServiceThread.h"
#include "runtime/TextLoc.h"
#include "runtime/ThreadContext.h"
#include "toolkit/dnurbcurve.h"

// ---------------------------------------------------------------------------
// Stage interface.

namespace {

[[noreturn]] void not_built(const char* name) {
    uncle((std::string(name) + " not built").c_str());
}

// The function-local static is built on first use and lives to the end of the program, so the
// reference handed out stays valid. Its methods are the defaults below, which all end in
// not_built.
ControlStages& unbuilt_stages() {
    static ControlStages stages;
    return stages;
}

// Null until a set is installed; control_stages() then falls back to the unbuilt stages. The
// pointer is only borrowed and is never deleted here.
std::atomic<ControlStages*> g_stages{nullptr};

/// The notice line of the debug-file header.
constexpr const char* notice_line = "Finite element solution of partial differential equations";

bool batch_program() {
    return program_kind() == ProgramKind::batch;
}

// The table is read by position, so a name must stand at its state's number: 5 gives "PDEParsed",
// 14 gives "PDEBatchrun". Slots 3 and 13 hold empty texts to keep later names in place, and a
// number outside 0 to 14 also gives an empty text. A new state needs both the table and the upper
// bound changed.
const char* state_name(int state) {
    static const char* const names[] = {
        "PDEStart",  "PDEIdle",    "PDENamed",    "",          "PDEDefined",
        "PDEParsed", "PDEGridded", "PDEAnalyzed", "PDESolved", "PDEEndStage",
        "PDEDone",   "PDEStop",    "PDEClose",    "",          "PDEBatchrun"};
    return state >= 0 && state <= 14 ? names[state] : "";
}

// Falls back to stdout while context 0 does not exist or has no stream, so the caller always gets
// a usable FILE pointer.
FILE* main_output() {
    ThreadContext* main = context_at(0);
    return main && main->out ? main->out : stdout;
}

// The no_consolidated_output switch wins over the stored preference; with neither of them present
// the answer is true.
bool consolidated_preference() {
    const GlobalData& g = global_data();
    if (g.no_consolidated_output) return false;
    return g.preferences ? g.preferences->consolidate_output : true;
}

bool autotransfer_preference() {
    const GlobalData& g = global_data();
    return g.preferences ? g.preferences->auto_transfer : true;
}

}  // namespace

// The default stages need no return value because not_built never returns. A stage set overrides
// the stages it implements, and reaching one it left out raises an error that carries the stage's
// name.
int ControlStages::do_parse(PDEData&) {
    not_built("Control::do_parse");
}
int ControlStages::do_gridgen(PDEData&) {
    not_built("Control::do_gridgen");
}
int ControlStages::do_analyze(PDEData&) {
    not_built("Control::do_analyze");
}
int ControlStages::do_runjob(PDEData&) {
    not_built("Control::do_runjob");
}
int ControlStages::do_finalplots(PDEData&) {
    not_built("Control::do_finalplots");
}
int ControlStages::do_nextstage(PDEData&) {
    not_built("Control::do_nextstage");
}
int ControlStages::do_stop(PDEData&, int) {
    not_built("Control::do_stop");
}
void ControlStages::do_close(PDEData&) {
    not_built("Control::do_close");
}
void ControlStages::do_optimize(PDEData&) {
    not_built("Control::do_optimize");
}
void ControlStages::check_select_override(PDEData&) {
    not_built("Control::check_select_override");
}
void ControlStages::restart_export(PDEData&, const char*) {
    not_built("DataExport::restart_export");
}

// Only the pointer is stored, so the set must outlive every job that may still run a stage. Jobs
// fetch it anew for each state, so a set installed during a run takes effect from the next state
// on.
void set_control_stages(ControlStages* stages) {
    g_stages.store(stages);
}

ControlStages& control_stages() {
    ControlStages* s = g_stages.load();
    return s ? *s : unbuilt_stages();
}

// ---------------------------------------------------------------------------
// Page operations: queued to the GUI thread; the batch program has none.

namespace {

// Does nothing in the batch program, for a job without a page, or when no handler is registered
// for the code. The page travels as the task's first pointer and the job as its second; handlers
// cast them back by that order.
void page_op(PDEThread& job, int code, int bits, const char* label) {
    if (batch_program() || !job.page || !TaskList::side(code)) return;
    task_list().push_wait(label, code, job.page, bits, &job, 0, nullptr, ::thread_index());
}

void edit_mode(PDEThread& job, int bits) {
    page_op(job, task_editmode, bits, "editmode");
}

void sync(const char* label) {
    task_list().sync(label, ::thread_index());
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction and destruction.

std::atomic<int>& PDEThread::live_jobs() {
    static std::atomic<int> count{0};
    return count;
}

std::atomic<int>& PDEThread::failed_jobs() {
    static std::atomic<int> count{0};
    return count;
}

// A refused job returns early with failed set and no thread running, so the creator must test
// failed before using it. A refusal for lack of a thread index comes before page->job is set, the
// others after it; nogui_batch_run uses that difference to decide who deletes the job.
PDEThread::PDEThread(const char* script, bool is_batch_child, PageItem* job_page)
    : BThread(main_output(), main_output()) {
    if (index == 0) {
        Dialog::askok(job_page, "", "Too Many Threads.  Close some jobs.", dialog_information);
        failed = 1;
        return;
    }
    log_start.now(0);
    last_log_time.now(0);
    batch_child = is_batch_child ? 1 : 0;
    page = job_page;
    if (page) page->job = this;
    EvaluatorPool::of_thread(*context);
    if (page) page->consolidated = consolidated_preference();
    setpdename(script);
    // A name the file system cannot hold would only show up as a folder that
    // seems locked.
    const std::string overlong = overlong_name();
    if (!overlong.empty()) {
        Dialog::askok_warning(page, "Error", overlong.c_str());
        free_plot_vectors();
        failed = 1;
        return;
    }
    debug_file = std::fopen(debug_path.c_str(), "w");
    if (!debug_file) {
        const std::string message = "Failed to open file " + std::string(debug_path.c_str()) +
                                    "!\n\nFolder is not writable or file is locked. Exiting.";
        Dialog::askok_warning(page, "Error", message.c_str());
        free_plot_vectors();
        failed = 1;
        return;
    }
    // From here on, what this thread's context writes goes to the job's own debug file instead of
    // the main output given to the base class. The destructor points both streams back to stdout
    // before it closes the file.
    context->out = debug_file;
    context->err = debug_file;
    Log::write_flush(::thread_index(), "START JOB %s\n", name.c_str());
    if (!batch_child) {
        std::printf("START  %s\n", name.c_str());
        std::fflush(stdout);
    }
    Log::restart_clock();
    if (start() != 0) {
        // The system had no room for one more thread (its stack, or the
        // user's thread count): said, or the run would end without a word.
        Dialog::askok_error(page, "Error", "Out of memory while starting the job");
        failed = 1;
        return;
    }
    // Counted only once the thread really runs; job_finished_side takes the count back. The wait
    // then holds the creator until the new thread has left PDEStart, so a state the creator sets
    // afterwards is not overwritten by the thread's own start.
    live_jobs().fetch_add(1);
    started.wait("PDEThread::constructor");
}

PDEThread::~PDEThread() noexcept {
    try {
        require_gui_thread("PDEThread::Destruct");
    } catch (const RTException&) {
        // Reported by the check; the job is released all the same.
    }
    // The slot points at the script run made by the problem, so it is cleared before the problem
    // goes. The problem in turn goes before the workers, because it holds a pointer to them.
    script_slot = nullptr;
    delete problem;
    problem = nullptr;
    delete workers;
    workers = nullptr;
    // A batch child drops its pointer without closing the stream, here as in do_close_state; only
    // a job that is not a child closes the run log.
    if (run_log && !batch_child) std::fclose(run_log);
    run_log = nullptr;
    if (plot_file.state == BFile::writing) {
        try {
            plot_file.close_write();
        } catch (const RTException&) {
        }
    }
    // Done before the debug file is closed, so that later output through this context does not
    // reach a closed stream.
    if (context) {
        context->out = stdout;
        context->err = stdout;
    }
    if (debug_file) {
        if (std::fflush(debug_file) != 0) {
            const std::string message = "Flush(dbf) failed: " + std::string(Platform::error_text());
            Dialog::askok(Dialog::main_window(), "", message.c_str(), dialog_information);
        } else {
            std::fclose(debug_file);
            struct stat info {};
            // A debug file that stayed empty is removed, so a run with nothing to report leaves
            // none behind.
            if (::stat(debug_path.c_str(), &info) == 0 && info.st_size == 0) {
                std::remove(debug_path.c_str());
            }
        }
        debug_file = nullptr;
    }
    // Both back pointers are cleared only if they still name this job: the parent may already have
    // moved on to another child, and a refused job may never have been entered in its page.
    if (parent && parent->child == this) parent->child = nullptr;
    if (page && page->job == this) page->job = nullptr;
    if (context) EvaluatorPool::free_of_thread(*context);
    free_plot_vectors();
}

void PDEThread::free_plot_vectors() {
    history_values.clear();
    history_times.clear();
    history_counts.release();
    history_ids.release();
}

void PDEThread::run() {
    // However the loop ends, thrown out of or cut short in PDEClose, the
    // main thread waits for this job's close task: it must come.
    try {
        state_machine();
    } catch (...) {
        state = PDEEnded;
        queue_close();
        throw;
    }
    state = PDEEnded;
    queue_close();
}

// Queues the close task at most once per job. do_close_state calls it first and run() calls it
// again after the loop, so the flag stops a second task from reaching a job that the first one has
// already deleted. All the calls come from the job's own thread.
void PDEThread::queue_close() {
    if (close_queued_) return;
    close_queued_ = true;
    if (batch_program()) {
        task_list().push(task_job_finished, this, 0, nullptr, 0, nullptr, nullptr,
                         ::thread_index());
    } else {
        // The exit task is queued ahead of the close task. A batch child leaves it out, since its
        // end must not end the program while its parent still has entries to run.
        if (global_data().exit_when_done && !batch_child) {
            task_list().push(task_exitall, nullptr, 0, nullptr, 0, nullptr, nullptr,
                             ::thread_index());
        }
        task_list().push(task_closejob, page, 0, this, 0, nullptr, nullptr, ::thread_index());
    }
}

// ---------------------------------------------------------------------------
// The state loop.

void PDEThread::state_machine() {
    const char* tag = batch_child ? "BATCHSLAVE" : "";
    std::fprintf(main_output(), "START THREAD %d %s %s\n", index, name.c_str(), tag);
    if (debug_file) {
        std::fprintf(debug_file, "START THREAD %d %s %s\n", index, name.c_str(), tag);
        std::fflush(debug_file);
    }
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    while (state.load() != PDEEnded) one_pass();
}

// Runs one state and turns whatever it throws into a new state, so the loop in state_machine
// simply goes on. Only an exception thrown by one of the handlers themselves gets past this
// method; run() then ends the job and still queues its close task.
void PDEThread::one_pass() {
    try {
        Platform::fault_guard("PDEThread::state_machine", [&] {
            // After a pause the value that ended it decides (3 close, 4 finish).
            int word = test_stop(&control_word);
            if (word == control_paused) word = control_word.load();
            // A stop request is turned into a state before the stage is chosen, so it replaces the
            // stage that was due. With the state at PDEParsed and a close request waiting, this
            // pass runs do_close_state and no mesh is built. The word is then reset so that the
            // same request does not act again on the next pass.
            if (word == control_close) state = PDEClose;
            if (word == control_finish) state = PDEDone;
            control_word = control_run;
            run_state();
        });
    } catch (const RTException& error) {
        // A worker's failed allocation comes back as its plain message; the
        // job knows what was being done.
        const char* text = error.message.get();
        // Both the flag and the exact text must match. Any other error raised after memory ran out
        // keeps its own message and goes through handle_error with its own category.
        if (Platform::memory_ran_out().load() && text && std::strcmp(text, Platform::out_of_memory_text) == 0) {
            end_out_of_memory();
        } else {
            handle_error(error);
        }
    } catch (const std::bad_alloc&) {
        // Reported as a run error, with the room kept for it: the failure
        // may have been a few bytes, with nothing left for the message.
        Platform::note_memory_ran_out();
        end_out_of_memory();
    } catch (int value) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "PDEThread has caught an INT=%d exception.\nProblem will terminate.", value);
        if (debug_file) {
            std::fprintf(debug_file, "%s\n", text);
            std::fflush(debug_file);
        }
        Dialog::askok_error(page, "Exception", text);
        ended_in_error = 1;
        state = PDEDone;
    } catch (...) {
        const char* text = "PDEThread has caught an unknown exception.\nProblem will terminate.";
        ended_in_error = 1;
        Log::write_flush(::thread_index(), "%s\n", text);
        Dialog::askok_error(page, "Exception", text);
        if (problem) {
            problem->log_timed(text);
            problem->AUTOTRANSFER = 0;
        }
        // Close properly: the batch program waits for the job's close task.
        state = closing_ ? PDEEnded : PDEClose;
    }
}

// Can name the failed stage because run_state stores the next state only when a stage returns. A
// failed allocation in do_analyze leaves the state at PDEGridded, for instance, and the message
// ends in "while setting up the equations". handle_error may choose PDEDone, but the last line
// overrides that: after running out of memory the job closes.
void PDEThread::end_out_of_memory() {
    // The state is still the one whose stage ran out.
    const char* doing = "";
    switch (state.load()) {
        case PDEDefined:
            doing = " while reading the script";
            break;
        case PDEParsed:
            doing = " while building the mesh";
            break;
        case PDEGridded:
            doing = " while setting up the equations";
            break;
        case PDEAnalyzed:
            doing = " while solving";
            break;
        case PDESolved:
            doing = " while plotting";
            break;
        default:
            break;
    }
    RTException error((std::string(Platform::out_of_memory_text) + doing).c_str(), stop_exec);
    handle_error(error);
    state = closing_ ? PDEEnded : PDEClose;
}

// Works on one copy of the state, so a change made while the stage runs takes effect on the next
// pass. Most stages return the state that follows them, and that value is what moves the run
// forward.
void PDEThread::run_state() {
    const int s = state.load();
    // PDENamed is left out because its log file is opened only inside do_named, which writes the
    // line itself afterwards.
    if (process_switches().timing && s != PDENamed && s != PDEEnded && s != 3 && s <= 14) {
        log_elapsed_time((std::string(state_name(s)) + "\n").c_str());
    }
    ControlStages& stages = control_stages();
    switch (s) {
        case PDEStart:
            // The state must be set before the post. The constructor returns on that post and its
            // caller may set PDENamed at once; storing PDEIdle later would wipe that out and the
            // job would sleep on.
            state = PDEIdle;
            started.post("PDEThread::run");
            [[fallthrough]];
        case PDEIdle:
            edit_mode(*this, 8);
            page_op(*this, task_activetab, 0, "activetab");
            // To start work, another thread sets the state first and then posts go. This pass ends
            // after waking and the next one acts on the new state; if the state is still PDEIdle,
            // the thread just waits again.
            go.wait("PDEThread::run::pdeidle");
            if (process_switches().timing) log_elapsed_time("PDEIdle Resumes\n");
            break;
        case PDENamed:
            do_named();
            break;
        case PDEDefined:
            do_defined();
            break;
        case PDEParsed:
            edit_mode(*this, 2);
            if (domain_review && problem) problem->autoload_mesh = 0;
            state = stages.do_gridgen(*problem);
            sync("PDEThread::state_machine");
            break;
        case PDEGridded:
            // Runs only while optimizer.n is 0; do_named resets the optimizer at the start of each
            // run.
            if (optimise && optimizer.n == 0) stages.do_optimize(*problem);
            state = stages.do_analyze(*problem);
            break;
        case PDEAnalyzed:
            state = stages.do_runjob(*problem);
            break;
        case PDESolved:
            state = stages.do_finalplots(*problem);
            break;
        case PDEEndStage:
            sync("PDEThread::run:pdeendstage");
            state = stages.do_nextstage(*problem);
            // The job keeps its own copy of the stage number because do_defined deletes the
            // problem and hands this number to the next one.
            stage_number = problem->stage;
            break;
        case PDEDone:
            do_done();
            break;
        case PDEStop:
            sync("PDEThread::run:pdestop");
            state = stages.do_stop(*problem, PDEStop);
            edit_mode(*this, 8);
            break;
        case PDEClose:
            do_close_state();
            break;
        case PDEBatchrun:
            do_batchrun();
            break;
        default:
            break;
    }
}

void PDEThread::do_named() {
    // PDEData::time_status skips a refresh unless the elapsed second is greater than the last one
    // shown. A value of 95000 ms left from an earlier run would keep the rows of a new run still
    // until its 96th second.
    last_shown_elapsed = 0;
    charged_cpu = 0;
    run_start = GlobalData::now_ms();
    Log::set_clock_start(run_start);
    run_start_cpu = Platform::cpu_ms();
    open_logfile();
    if (process_switches().timing) log_elapsed_time("PDENamed\n");
    context->bytes = 0;
    stage_number = 1;
    optimizer.reset();
    page_op(*this, task_clearplotpanel, 1, "clearplotpanel");
    // A rerun may find the last run's plot file still open for writing; it is closed before the
    // same object is used to create a new one.
    if (plot_file.state == BFile::writing) plot_file.close_write();
    plot_file.create(32768, plot_path.c_str());
    if (debug_file) {
        const std::string rule(64, '=');
        DateTime now;
        now.now(0);
        BString stamp;
        now.stamp_text(stamp);
        std::fprintf(debug_file, "\n%s\n===  %s  %s\n===  %s%s%s %s\n%s\n", rule.c_str(),
                     global_data().long_title.c_str(), notice_line, folder.c_str(), name.c_str(),
                     extension.c_str(), stamp.c_str(), rule.c_str());
        std::fflush(debug_file);
    }
    state = PDEDefined;
}

namespace {

// Runs on each worker and ties its evaluator pool to the address of the job's problem slot, not to
// the problem itself. The slot lives as long as the job, while do_defined may replace the problem
// in it.
int servicestartup(void* record, int32_t first, int32_t last, int32_t, ThreadIndex thread) {
    auto* job = static_cast<PDEThread*>(record);
    ThreadContext* ctx = context_at(thread);
    if (!ctx) return 0;
    // An empty range is the pool's first call: the worker has no pool yet.
    EvaluatorPool& pool = EvaluatorPool::of_thread(*ctx);
    (void)first;
    (void)last;
    ctx->bytes = 0;
    pool.attach(&job->problem);
    return 0;
}

// Must run on the workers themselves, before their vector is deleted, because it frees what
// belongs to each worker's own context. The job thread's matrix work is freed separately in
// do_close_state.
int serviceshutdown(void*, int32_t, int32_t, int32_t, ThreadIndex thread) {
    ThreadContext* ctx = context_at(thread);
    if (!ctx) return 0;
    EvaluatorPool::free_of_thread(*ctx);
    free_matrix_work(ctx);
    free_complex_work(*ctx);
    free_nurbs_work(ctx);
    return 0;
}

}  // namespace

// Creates the workers on first need. Workers kept from an earlier parse, as after a script error
// that went straight back to idle, are not rebuilt but go through servicestartup again. The
// problem gets its pointer last, once they are ready.
void PDEThread::start_services() {
    if (!workers) {
        workers = new ServiceThreadVector(worker_count, debug_file, run_log);
        workers->parallel_service(servicestartup, this, 0, "servicestartup");
    } else {
        workers->parallel_service(servicestartup, this, 100, "servicestartup");
    }
    if (problem) problem->workers = workers;
}

// Returns at once when there are no workers, so do_close_state can call it after do_done already
// has. The problem's pointer is cleared before the vector is deleted, so it never names freed
// workers.
void PDEThread::stop_services(const char* label) {
    if (!workers) return;
    workers->parallel_service(serviceshutdown, this, 0, label);
    if (problem) problem->workers = nullptr;
    delete workers;
    workers = nullptr;
}

void PDEThread::do_defined() {
    edit_mode(*this, 4);
    page_op(*this, task_activetab, 1, "activetab");
    if (problem) {
        // The slot is cleared first since it points at the old problem's script run; the
        // constructor of the new PDEData fills it again.
        script_slot = nullptr;
        delete problem;
        problem = nullptr;
        memory_kib(true);
        context->bytes = 0;
    }
    problem = new PDEData(this, name.c_str(), folder.c_str(), stage_number, batch_child != 0);
    problem->domain_review = domain_review;
    problem->plot_file = &plot_file;
    problem->workers = workers;
    // A BATCH list is recognised afresh by every parse.
    batch_list = 0;
    // If the parse throws, the state is still PDEDefined and start_services is not reached; the
    // error handling then picks the next state.
    state = control_stages().do_parse(*problem);
    start_services();
}

// Normal ends, finish requests and many errors meet here. handle_error clears AUTOTRANSFER for
// failed or interrupted runs, so they export no restart file. When the job goes idle the workers
// are gone but the problem stays, until do_defined replaces it or the job closes.
void PDEThread::do_done() {
    sync("PDEThread::run:pdedone");
    edit_mode(*this, 8);
    if (!batch_child && problem && problem->stop_code > 0) log_elapsed_time(" User Interrupt\n");
    if (problem && problem->AUTOTRANSFER && autotransfer_preference()) {
        const std::string file = std::string(name.c_str()) + global_data().restart_suffix.c_str();
        control_stages().restart_export(*problem, file.c_str());
    }
    stop_services("PDEThread::pdedone");
    if (global_data().exit_when_done || batch_program() || batch_child) {
        state = PDEClose;
    } else {
        log_times("Problem");
        state = PDEIdle;
    }
}

// Runs one entry per pass and leaves the state at PDEBatchrun, so the loop comes back for the
// next. The list counts from 1 and its head is removed after each child: with three entries, three
// passes run them and the fourth finds the list empty and ends the batch. A set terminate_batch
// leaves the remaining entries unrun.
void PDEThread::do_batchrun() {
    GlobalData& g = global_data();
    if (g.parse_only) batch_delay = 0;
    if (batch_entries.count == 0 || terminate_batch || g.stop_batch.load()) {
        state = PDEClose;
        log_times("Batch");
        if (!g.exit_when_done && !batch_program() && !batch_child) {
            Dialog::askok(page, g.program_title.c_str(), "Batch Done.", dialog_information);
            edit_mode(*this, 1);
            state = PDEIdle;
        }
        return;
    }
    const std::string entry = batch_entries[1].c_str();
    if (debug_file) {
        std::fprintf(debug_file, "Batch_Run %s\n", entry.c_str());
        std::fflush(debug_file);
    }
    if (batch_program()) {
        std::printf("--START-- %s\n", entry.c_str());
        std::fflush(stdout);
        nogui_batch_run(entry.c_str());
    } else {
        task_list().push_wait("PageStack::batch_run", task_batchrun,
                              const_cast<char*>(entry.c_str()), 0, this, 0, nullptr,
                              ::thread_index());
    }
    // In the batch program this is posted by job_finished_side once the child is deleted, or by
    // nogui_batch_run when the child was refused. Every path that ends a child must post it, or
    // the list would wait here for good.
    go.wait("PDEThread::run:pdebatchrun");
    sync("PDEThread::run:pdebatchrun");
    child = nullptr;
    batch_entries.remove_at(1);
}

void PDEThread::do_close_state() {
    sync("PDEThread::run:pdeclose");
    Locker hold(close_lock, "PdeClose", ::thread_index());
    // Set before anything below can throw. handle_error and the other handlers look at it and
    // choose PDEEnded, so an error during closing does not lead into this method again.
    closing_ = true;
    stop_services("serviceshutdown");
    free_matrix_work(context);
    if (!batch_child) {
        log_times("Stop");
        if (run_log) {
            // Flushed and checked first: nothing is left for the close.
            check_job_file(run_log, 1);
            std::fclose(run_log);
        }
        run_log = nullptr;
        context->err = debug_file;
    }
    const bool gui = !batch_program();
    if (gui && batch_child && problem && problem->stop_code > 0) {
        terminate_batch = 1;
        // The parent is first set to go on, unless the whole batch was stopped; only a yes to the
        // question below then ends its list.
        if (parent) parent->terminate_batch = global_data().stop_batch.load() ? 1 : 0;
        Dialog::askok_warning(page, "Interrupt", "Program Stopped by User!");
        log_elapsed_time(" User Interrupt\n");
        const std::string ask = "Do you want to terminate BATCH run\n " +
                                std::string(parent ? parent->name.c_str() : "") + "?";
        if (Dialog::askyesno(page, "Interrupt", ask.c_str(), true) && parent) {
            parent->terminate_batch = 1;
        }
    } else if (gui && batch_child && !terminate_batch && problem) {
        void* gauge = problem->page_links[4];
        Progress::start(gauge, "Delay", batch_delay);
        sync("PDEThread::run:batchdelay");
        // Waits batch_delay seconds in steps of one, so that a stop can cut it short. With a delay
        // of 5 and terminate_batch set after the second step, the other three still advance the
        // gauge but no longer sleep.
        for (int k = 0; k < batch_delay; ++k) {
            Progress::increment(gauge, 1);
            sync("PDEThread::run:batchdelay");
            if (!terminate_batch) sleep_ms(1000);
        }
    }
    // An error raised by the close stage still ends the job: the problem goes,
    // the loop ends and the close task is queued; then the error is reported.
    bool failed_close = false;
    RTException close_error;
    if (problem) {
        try {
            control_stages().do_close(*problem);
            sync("PDEThread::run:pdeclose");
        } catch (const RTException& error) {
            failed_close = true;
            close_error = error;
        }
        script_slot = nullptr;
        delete problem;
        problem = nullptr;
    }
    state = PDEEnded;
    // Whether the debug file lost anything must be known before the job is
    // counted as ended.
    check_job_file(debug_file, 2);
    sync("PDEThread::run:pdeclose");
    queue_close();
    // Thrown only after the problem is gone and the close task is queued. one_pass catches it and
    // handle_error reports it, leaving the state at PDEEnded because closing_ is set.
    if (failed_close) throw close_error;
}

// ---------------------------------------------------------------------------
// Errors.

void PDEThread::handle_error(const RTException& error) {
    error.report(debug_file ? debug_file : stdout, "PDEThread");
    const int category = error.category;
    const std::string message = error.message ? error.message.get() : "";
    const char* origin = error.traceback ? error.traceback.get() : nullptr;
    const bool quiet = batch_child || global_data().silent;
    if (category == stop_exec || category == sys_err || category == stop_parse) ended_in_error = 1;
    // Before the new state is published: whoever sees the job idle may read
    // the run's fields.
    if (problem && (category == stop_exec || category == sys_err || category == stop_parse ||
                    category == stop_now || category == stop_quit)) {
        problem->AUTOTRANSFER = 0;
    }
    switch (category) {
        case stop_exec: {
            Log::write_flush(::thread_index(), "STOP_EXEC %s\n", origin ? origin : "");
            // Composed in a growing text: the message may carry script text.
            std::string buffer = "***** " + message + "\n";
            log(buffer.c_str());
            // The origin is added only after the run log has its line, so the log gets the bare
            // message while the debug file, console and dialog also get the traceback.
            if (origin) buffer += origin;
            Log::write_flush(::thread_index(), "%s\n", buffer.c_str());
            if (debug_file) {
                std::fprintf(debug_file, "%s\n", buffer.c_str());
                std::fflush(debug_file);
            }
            if (batch_program()) {
                std::printf("%s\n", buffer.c_str());
                std::fflush(stdout);
            }
            if (quiet) {
                state = PDEClose;
            } else {
                Dialog::askok_error(page, name.c_str(), buffer.c_str());
                edit_mode(*this, 1);
                state = PDEDone;
            }
            break;
        }
        case sys_err: {
            ++system_errors;
            std::string buffer = message + "\n";
            log(buffer.c_str());
            if (origin) buffer += origin;
            if (debug_file) {
                std::fprintf(debug_file, "Catch System Error %d\n", error.error_number);
                std::fflush(debug_file);
            }
            // A file that could not be written names itself and the reason
            // on the console, not only in the debug file.
            if (batch_program()) {
                std::printf("***** %s\n", message.c_str());
                std::fflush(stdout);
            }
            // The first system error shows a dialog and goes through PDEDone; a second one closes
            // the job directly, so a fault that repeats cannot keep it cycling through dialogs.
            if (system_errors >= 2 || quiet) {
                state = PDEClose;
            } else {
                Dialog::askok_error(page, name.c_str(), buffer.c_str());
                edit_mode(*this, 1);
                state = PDEDone;
            }
            break;
        }
        case stop_parse:
            if (batch_program()) {
                // The console's script-error message ends its own line.
                std::string buffer = "***** " + message;
                // back() needs a text that is not empty, which the prefix ensures even for an
                // empty message.
                if (buffer.back() != '\n') buffer += '\n';
                std::printf("%s\n", buffer.c_str());
                std::fflush(stdout);
                state = PDEClose;
            } else {
                // The place goes by value: the error's file may be gone
                // once the reader has unwound.
                ParseErrorReport report;
                report.text = message;
                report.file = error.location_file ? error.location_file.get() : "";
                if (error.location) {
                    report.line = error.location->line;
                    report.column = error.location->column;
                    report.end_column = error.location->end_column;
                }
                if (page && TaskList::side(task_parse_error)) {
                    task_list().push_wait("PDEPage::catch_parserror", task_parse_error, page, 0,
                                          this, 0, &report, ::thread_index());
                }
                // Goes straight to idle, past do_done, so the problem and any workers stay until
                // the next do_defined.
                state = PDEIdle;
            }
            break;
        case stop_close:
            state = PDEClose;
            break;
        case stop_now:
        case stop_quit: {
            if (category == stop_now) {
                Dialog::askok_warning(page, "Interrupt", "Program Stopped by User!");
            }
            edit_mode(*this, 1);
            log_elapsed_time(" User Interrupt\n");
            if (batch_child) {
                // Marks the child itself as stopped, so do_close_state skips its delay. The
                // parent's list stops only on a yes to the question below.
                terminate_batch = 1;
                const char gap = batch_program() ? ' ' : '\n';
                const std::string ask = std::string("Do you want to terminate BATCH run") + gap +
                                        (parent ? parent->name.c_str() : "") + "?";
                if (Dialog::askyesno(page, "Interrupt", ask.c_str(), true) && parent) {
                    parent->terminate_batch = 1;
                }
                state = PDEClose;
            } else {
                state = PDEDone;
            }
            break;
        }
        default:
            break;
    }
    // An error from the close stage must not lead back into PDEClose.
    if (closing_) state = PDEEnded;
}

// ---------------------------------------------------------------------------
// BATCH children in the batch program, and its task sides.

void PDEThread::nogui_batch_run(const char* entry) {
    if (::thread_index() != 0) {
        task_list().push_wait("PDEThread::nogui_batch_run", task_batchrun, const_cast<char*>(entry),
                              0, this, 0, nullptr, ::thread_index());
        return;
    }
    auto* record = new PageItem(entry);
    auto* job = new PDEThread(entry, true, record);
    if (job->failed) {
        // A job refused before it took its record is not owned by it.
        if (record->job != job) delete job;
        delete record;
        // Nothing will post "go" for a child that never ran.
        go.post("PDEThread::nogui_batch_run");
        return;
    }
    job->parent = this;
    child = job;
    // The child is waiting in PDEIdle at this point. Its parent, state and delay are all filled in
    // before go is posted, because it starts reading them as soon as it wakes.
    job->state = PDENamed;
    job->batch_delay = batch_delay;
    job->go.post("PDEThread::nogui_batch_run");
}

namespace {

void batch_run_side(TaskRecord& task) {
    static_cast<PDEThread*>(task.ptr2)->nogui_batch_run(static_cast<const char*>(task.ptr1));
}

/// Task 37: joins the finished job, reads how it ended, deletes its record
/// (and with it the thread), wakes its BATCH list, and ends the main loop
/// when no record is left.
void job_finished_side(TaskRecord& task) {
    auto* job = static_cast<PDEThread*>(task.ptr1);
    if (!job) return;
    // Joining comes first: the job queues its close task before its thread has ended, and may
    // still be reporting a close error. The parent, the record and the error mark are read before
    // the delete that takes them away.
    job->wait();
    PDEThread* parent = job->parent;
    PageItem* record = job->page;
    if (job->ended_in_error) PDEThread::failed_jobs().fetch_add(1);
    if (record) {
        delete record;
    } else {
        delete job;
    }
    // Posted only after the child is deleted, so the parent starts its next entry with the
    // previous child's files and memory already released.
    if (parent) parent->go.post("TaskList::one_task::DESTRUCTPDE");
    PDEThread::live_jobs().fetch_sub(1);
    if (!PageItem::chain_head()) global_data().keep_running = false;
}

}  // namespace

// Must run before a batch job queues either task: do_batchrun depends on the first handler to
// create children, and queue_close on the second to release finished jobs and end the main loop.
void PDEThread::register_batch_tasks() {
    TaskList::set_side(task_batchrun, batch_run_side);
    TaskList::set_side(task_job_finished, job_finished_side);
}
