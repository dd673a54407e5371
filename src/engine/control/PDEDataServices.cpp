// The problem object's own small services: its poll, pause question, timed
// log lines, table-range error, fonts, value texts and global slots.

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <string>
#include <strings.h>

#include "containers/DComplex.h"
#include "control/DataTables.h"
#include "runtime/BFile.h"
#include "host/Dialog.h"
#include "host/GlobalData.h"
#include "control/PDEData.h"
#include "control/PDEThread.h"
#include "control/ProblemScriptRun.h"
#include "solve/StatusPlot.h"
#include "control/TaskList.h"
#include "expr/Evaluator.h"
#include "expr/EvaluatorHooks.h"
#include "expr/EvaluatorPool.h"
#include "expr/Tree.h"
#include "runtime/BThread.h"
#include "runtime/ErrorEntries.h"
#include "runtime/Platform.h"
#include "runtime/RTException.h"
#include "runtime/ThreadContext.h"

namespace {
std::atomic<PDEData::DomainMarkView> g_default_domain_mark{nullptr};
}  // namespace

void PDEData::set_default_domain_mark(DomainMarkView view) {
    g_default_domain_mark = view;
}

PDEData::DomainMarkView PDEData::default_domain_mark() {
    return g_default_domain_mark.load();
}

PDEData::PDEData(PDEThread* owner, const char* name_text, const char* folder_text, int stage_number,
                 bool dialogs_off) {
    thread_index = ::thread_index();
    job_name.assign(name_text ? name_text : "");
    job_folder.assign(folder_text ? folder_text : "");
    job = owner;
    host = &job_host_;
    if (job) {
        job->problem = this;
        handle = &job->problem;
        random = &job->random;
        page_links[0] = job->page ? job->page->script_page : nullptr;
        page_links[1] = job->page ? job->page->editor_page : nullptr;
        page_links[2] = job->page ? job->page->plot_panel : nullptr;
        page_links[3] = job->page ? job->page->side_panel : nullptr;
        page_links[4] = job->page ? job->page->gauge : nullptr;
    } else {
        handle = &self_;
    }
    metric.problem = handle;
    // A mesh holds only the run's slot; it reads the run through this view.
    set_mesh_run_of([](PDEData* run) -> MeshRun* { return run; });
    stage = stage_number;
    digits = 8;
    no_dialogs = dialogs_off;
    clear_table_error();
    show_domain_mark = g_default_domain_mark.load();
    // Bind the creating thread's pool to this problem, so its evaluators and
    // DEBUG lookups serve it.
    ThreadContext* ctx = current_context();
    EvaluatorPool::of_thread(*ctx).attach(handle);
    coordinate_list.create(10, 10);
    coordinate_list[1].assign("X");
    coordinate_list[2].assign("Y");
    coordinate_list[3].assign("Z");
    coordinate_list[6].assign("T");
    script_view = new ProblemScriptRun(*this);
    spec_domain = &script_view->domain;
    if (job) job->script_slot = script_view;
    // The system matrix reports to this run: its solver's gauge, service
    // ticks, stop requests and convergence points; its scaling and
    // diagnostics show on the job's gauge.
    master.Tmx.problem = this;
    master.gauge = page_links[4];
    // A new run starts its side panel's history plots empty; their set-up
    // (trace counts, scales, bars) waits for the run's solver.
    if (StatusPlotFront* plots = program_kind() != ProgramKind::batch ? status_plot_front() : nullptr)
        for (StatusPlotId id : {StatusPlotId::nodes, StatusPlotId::errors,
                                StatusPlotId::convergence, StatusPlotId::steps})
            plots->clear(*this, id);
}

ScriptRun* PDEData::script_run() const {
    return script_view;
}

std::atomic<int>* PDEData::control_word() const {
    return job ? &job->control_word : nullptr;
}

bool MaxErr::update(int kind, int entity_index, int variable_index, bool log_it, double value) {
    const double m = std::fabs(value);
    if (!(m > magnitude)) return false;
    magnitude = m;
    letter = kind;
    entity = entity_index;
    variable = variable_index;
    if (log_it) {
        std::fprintf(current_context()->out, "-- reset Maxerr=%g %c %d %d\n", magnitude, letter,
                     entity, variable);
    }
    return true;
}

namespace {

/// Reads one answer letter from standard input: Y or N in either case,
/// skipping line ends and asking again for anything else. End of input
/// answers N, so a run without a console goes on.
bool console_yes(const char* question) {
    for (;;) {
        std::fputs(question, stdout);
        std::fflush(stdout);
        int c;
        do {
            c = std::getchar();
        } while (c == '\r' || c == '\n');
        if (c == EOF) return false;
        if (c == 'Y' || c == 'y') return true;
        if (c == 'N' || c == 'n') return false;
    }
}

/// Whether the batch program looks for a key press now: at most once every
/// `PDEThread::key_test_interval_ms` (20 ms) per job. Each look is a round
/// trip to the main thread, and the mesh, fit and solver loops poll thousands
/// of times a second; a key is still seen at once by human measure. The
/// control word is polled at every call.
bool key_test_due(PDEThread& job) {
    const int64_t interval_ms = PDEThread::key_test_interval_ms.load(std::memory_order_relaxed);
    const int64_t now = GlobalData::now_ms();
    int64_t last = job.last_key_test.load(std::memory_order_relaxed);
    return now - last >= interval_ms &&
           job.last_key_test.compare_exchange_strong(last, now, std::memory_order_relaxed);
}

}  // namespace

void PDEData::test_interrupt() {
    if (!job) return;
    if (program_kind() == ProgramKind::batch && key_test_due(*job)) {
        char key = 0;
        task_list().push_wait("test_interrupt", task_key_test, &key, 0, nullptr, 0, nullptr,
                              thread_index);
        if (key == 'Q' || key == 'q') {
            std::string ask = "\nTerminate " + std::string(job->name.c_str()) + " (Y/N)?";
            if (console_yes(ask.c_str())) {
                if (job->batch_child && console_yes("\nTerminate Batch run (Y/N)?") &&
                    job->parent) {
                    job->parent->terminate_batch = 1;
                }
                job->log("User Interrupt");
                throw_stop_close();
            }
        }
    }
    const int word = test_stop(&job->control_word);
    if (word == control_close) {
        job->control_word = control_acknowledged;
        throw_stop_close();
    }
    if (word == control_finish) {
        job->control_word = control_acknowledged;
        throw_stop_now();
    }
}

void PDEData::time_status(int row, bool) {
    // The batch program has no status pad. Its progress dots are written by
    // each mesh step's log line and each time step, not here: the solvers
    // call this inside every assembly, far too often for a console.
    if (!job || program_kind() == ProgramKind::batch) return;
    const int64_t elapsed = GlobalData::now_ms() - job->run_start;
    const int64_t cpu = Platform::cpu_ms() - job->run_start_cpu;
    // The rows show whole seconds: a refresh within the same second would
    // write the same texts again.
    // The assembly workers call this together: one of them claims each new
    // second, the others leave the rows to it.
    int64_t shown = job->last_shown_elapsed.load();
    if (row > 0 && elapsed / 1000 <= shown / 1000) return;
    if (row > 0) {
        if (!job->last_shown_elapsed.compare_exchange_strong(shown, elapsed)) return;
    } else {
        job->last_shown_elapsed.store(elapsed);
    }
    job->charged_cpu.store(cpu);
    BString wall, used;
    GlobalData::format_hms_padded(wall, static_cast<uint64_t>(std::max<int64_t>(elapsed, 0)));
    GlobalData::format_hms_padded(used, static_cast<uint64_t>(std::max<int64_t>(cpu, 0)));
    if (row > 0) {
        SidePanel::report_value(row, wall.c_str());
        SidePanel::report_value(row + 1, used.c_str());
    } else {
        status_row = SidePanel::report(0, "Elapsed Time", wall.c_str());
        SidePanel::report(0, "CPU Time", used.c_str());
    }
}

void PDEData::pause_quit(const char* message, bool may_continue) {
    const char* caption = job ? job->name.c_str() : title.c_str();
    if (!no_dialogs && !global_data().silent) {
        Dialog::pause_quit(nullptr, caption, message);
        return;
    }
    if (may_continue) return;
    if (job) job->log_elapsed_time(message);
    throw RTException(message, stop_exec);
}

void PDEData::log(const char* text) {
    if (job) job->log(text);
}

void PDEData::log_timed(const char* text) {
    if (job) job->log_elapsed_time(text);
}

void PDEData::log_gridstep() {
    const int nodes = mesh ? mesh->node_count() : 0;
    const int cells = mesh ? mesh->cell_count() : 0;
    const int dof = mesh ? mesh->coefficient_count() : 0;
    BString rms, largest;
    rms.from_double(rms_error);
    largest.from_double(largest_error);
    const int kib = job ? job->memory_kib(false) : 0;
    char line[256];
    std::snprintf(line, sizeof line,
                  "GRID %d Nodes=%d Cells=%d DOF=%d RMS ERR=%s MAX ERR=%s MEM(KiB)=%d\n",
                  grid_number, nodes, cells, dof, rms.c_str(), largest.c_str(), kib);
    log_timed(line);
    if (program_kind() == ProgramKind::batch) progress_tick();
}

void PDEData::progress_tick() {
    ++progress_ticks;
    std::fputs(".", stdout);
    if (progress_ticks % 50 == 0) std::printf("\n(%d)", progress_ticks);
    std::fflush(stdout);
}

void PDEData::log_cg_counts() {
    if (!job || !job->run_log || cg_counts.empty()) return;
    std::string text = " " + std::string(cg_label.c_str()) + "=";
    for (const auto& row : cg_counts) {
        if (row.empty()) continue;
        text += "(" + std::to_string(row[0]);
        for (size_t k = 1; k < row.size(); ++k) text += "," + std::to_string(row[k]);
        text += ")";
    }
    std::fputs(text.c_str(), job->run_log);
}

void PDEData::clear_table_error() {
    std::lock_guard<std::mutex> hold(table_error_lock_);
    table_error_ = TableError{};
}

void PDEData::check_table_error() {
    TableError pending = table_error();
    if (pending.count < 1) return;
    // Composed in a growing text: the file name may be of any length.
    std::string message = "Bad TABLE reference ";
    message += "\nin file ";
    message += pending.table ? pending.table->name.c_str() : "";
    const int dim = pending.table ? pending.table->dimension : 1;
    char point[200];
    if (dim <= 1) {
        std::snprintf(point, sizeof point, "\n\nPoint (%g) is outside defined table range.\n",
                      pending.point.x);
    } else if (dim == 2) {
        std::snprintf(point, sizeof point, "\n\nPoint (%g,%g) is outside defined table range.\n",
                      pending.point.x, pending.point.y);
    } else {
        std::snprintf(point, sizeof point, "\n\nPoint (%g,%g,%g) is outside defined table range.\n",
                      pending.point.x, pending.point.y, pending.point.z);
    }
    message += point;
    if (job && job->run_log) {
        job->log_elapsed_time(nullptr);
        std::fprintf(job->run_log, "%s\n", message.c_str());
        std::fflush(job->run_log);
    }
    {
        std::lock_guard<std::mutex> hold(table_error_lock_);
        table_error_.count = 0;
    }
    Parse_Error(pending.tree, message.c_str());
}

void PDEData::namedfont(const char* font_name) {
    static const struct {
        const char* name;
        int id;
    } fonts[] = {{"Arial", 0},     {"Times", 1}, {"Courier", 2},
                 {"Helvetica", 0}, {"Serif", 1}, {"Sanserif", 0}};
    if (!font_name) return;
    for (const auto& f : fonts) {
        if (strcasecmp(f.name, font_name) == 0) {
            font = f.id;
            return;
        }
    }
}

namespace {

/// A number in the problem's digits as the printer writes it, sign column
/// and trailing zeros included, so values line up in pages and files.
std::string number_text(int digits, double x) {
    BString part;
    part.format_double(digits, false, false, x);
    return part.c_str();
}

}  // namespace

void PDEData::format_value(const Tree* node, Evaluator& eval, BString& result) {
    result.assign("");
    if (!node) return;
    if (node->valclass == ValueClass::Complex) {
        DComplex value;
        eval.eval_complex(value, node);
        const std::string text =
            "(" + number_text(digits, value.re) + "," + number_text(digits, value.im) + ")";
        result.assign(text.c_str());
    } else {
        result.assign(number_text(digits, eval.eval(node)).c_str());
    }
}

int PDEData::global_slot(int id) const {
    for (int k = 1; k <= global_count && static_cast<size_t>(k) < global_ids.size(); ++k) {
        if (global_ids[static_cast<size_t>(k)] == id) return global_slots[static_cast<size_t>(k)];
    }
    return 0;
}

void PDEData::put_group(int plots) {
    if (!plot_file) return;
    BFile& f = *plot_file;
    f.write_i32(mesh ? mesh->node_count() : 0);
    f.write_i32(mesh ? mesh->cell_count() : 0);
    f.write_f64(rms_error);
    f.write_f64(current_time);
    f.write_i32(cycle);
    f.write_i32(job ? static_cast<int32_t>(job->last_shown_elapsed.load()) : 0);
    f.write_i16(static_cast<int16_t>(stage_count > 0 ? stage : 0));
    f.write_i16(static_cast<int16_t>(grid_number));
    f.write_i16(static_cast<int16_t>(plots));
    f.write_i16(0);
}
