// What a time run shows: which plot times are due and when the next one is,
// the spatial error after a step, the status rows of the job's pad and the
// step and retry lines of the job log.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "host/Dialog.h"
#include "host/GlobalData.h"
#include "control/PDEData.h"
#include "solve/StatusPlot.h"
#include "expr/EvaluatorHooks.h"
#include "mesh/CompMesh.h"
#include "solve/PlotObserver.h"
#include "runtime/BString.h"
#include "runtime/Mutex.h"
#include "runtime/TraceStack.h"
#include "solve/Measure.h"
#include "solve/TimeSolve.h"
#include "toolkit/SparseCG.h"

namespace {


// Passes on the row number from SidePanel::report, which tr_status keeps so that step_status can
// change single rows later.
int report_int(const char* label, long value) {
    char text[32];
    std::snprintf(text, sizeof text, "%ld", value);
    return SidePanel::report(0, label, text);
}

/// Status numbers carry 7 significant digits.
std::string number7(double value) {
    char text[40];
    std::snprintf(text, sizeof text, "%.7g", value);
    return text;
}

int report_number(const char* label, double value) {
    return SidePanel::report(0, label, number7(value).c_str());
}

std::string from_double(double x) {
    BString text;
    text.from_double(x);
    return text.c_str();
}

/// The label of the time-error maximum's status row.
std::string time_max_label(const MaxErr& m) {
    char label[48];
    switch (m.letter) {
        case 'x':
            return "Max Terr(Vol)";
        case 's':
            return "Max Terr(Skew)";
        case 'r':
            return "Grow Limit";
        case 0:
        case TimeSolve::field_cell_letter:
            std::snprintf(label, sizeof label, "Max Terr(V%d)", m.variable);
            return label;
        default:
            std::snprintf(label, sizeof label, "Max Terr(%c%d)", m.letter, m.variable);
            return label;
    }
}

}  // namespace

// Returns the earliest plot or output time still ahead of t, with end_time as the upper bound. It
// also moves each entry's next_time_index past the times up to t, so show_timeplots has to draw
// what is due at t before this is called for the same t.
double TimeSolve::next_plot_time(double t) {
    TraceScope trace("TimeSolve::next_plot_time");
    double result = pd.end_time;
    PlotTimeList& list = pd.plot_times;
    for (int k = 1; k <= list.count; ++k) {
        PlotTime& e = list.entries[k];
        // Entries with a cycle interval come due by cycle count in show_timeplots and offer no
        // time to step to.
        if (e.cycle != 0) continue;
        int i = std::max(1, e.next_time_index());
        e.next_time_index() = i;
        const int n = e.times.length;
        if (i > n) continue;
        // The scan stops at the first later time, so the times must ascend. With times 1, 2 and 5,
        // index 1 and t = 2, the index moves to 3 and 5 becomes the candidate. Once the last time
        // has passed, the index rests at n + 1.
        if (t >= e.times[i]) {
            while (i <= n && e.times[i] <= t) ++i;
            e.next_time_index() = i;
            if (i <= n) result = std::min(result, e.times[i]);
        } else {
            result = std::min(result, e.times[i]);
        }
    }
    // EXPORT ONLY times are kept only when a step lands on them. A time
    // within rounding of t is the one just reached.
    const DVector& only = pd.output_times;
    // The margin is relative above |t| = 1 and absolute below it: t = 1000 skips times up to
    // 1000.000001. Without it a time just reached, but stored a rounding error above t, would be
    // returned as the next one.
    const double reached = t + 1e-9 * std::max(1.0, std::fabs(t));
    for (int k = 1; k <= only.length; ++k) {
        if (only[k] > reached) {
            result = std::min(result, only[k]);
            break;
        }
    }
    return result;
}

// With monitors_only the monitors are redrawn, except those of entries whose times have run out,
// and no schedule moves. Otherwise the due entries are drawn, those that are not monitors are
// exported too, and each drawn entry's own counter advances.
void TimeSolve::show_timeplots(int cycle, bool monitors_only, double t, double dt) {
    TraceScope trace("TimeSolve::show_timeplots");
    plot_observer().solution_changed(pd);
    TimeState& ts = pd.time_run;
    const double saved_time = ts.T0, saved_current = pd.current_time;
    ts.T0 = t;
    pd.current_time = t;
    // Read once, so a code that changes while plots are drawn cannot split the entries of one call
    // between forced and scheduled drawing.
    const bool forced = pd.stop_code.load() > 107;
    bool drawn = false;
    // The drawing time is restored also when a plot fails.
    struct Restore {
        TimeState& ts;
        PDEData& pd;
        double t0, current;
        ~Restore() {
            ts.T0 = t0;
            pd.current_time = current;
        }
    } restore{ts, pd, saved_time, saved_current};
    PlotTimeList& list = pd.plot_times;
    for (int k = 1; k <= list.count; ++k) {
        PlotTime& e = list.entries[k];
        if (e.cycle > 0) {
            // next_cycle grows by the interval and is not counted from the current cycle: with
            // interval 10 and next_cycle 10, drawing at cycle 12 sets it to 20.
            const bool due = cycle >= e.next_cycle() || forced;
            if (e.monitor) {
                if (monitors_only) {
                    plot_observer().show_monitors(pd, e.plots, 0);
                } else if (due) {
                    plot_observer().show_monitors(pd, e.plots, 0);
                    e.next_cycle() += e.cycle;
                    drawn = true;
                }
            } else if (!monitors_only && due) {
                plot_observer().show_plots(pd, e.plots);
                plot_observer().do_exports(pd, e.exports);
                e.next_cycle() += e.cycle;
                drawn = true;
            }
            continue;
        }
        const int i = std::max(1, e.next_time_index());
        const int n = e.times.length;
        // A final forced drawing shows every entry once more, also one whose
        // times have all passed.
        if (i > n && !forced) continue;
        // A time counts as reached up to one hundredth of dt early: with dt = 0.1, t = 0.9995 is
        // enough for a plot at 1. The comparison is strict, so with dt = 0 a time equal to t is
        // not yet due.
        const bool due = forced || (i <= n && t + 0.01 * dt > e.times[i]);
        // A forced drawing of an entry that has run out leaves its index at n + 1. Each drawing
        // uses up one time, even when t has passed several.
        const int next = i <= n ? i + 1 : i;
        if (e.monitor) {
            if (monitors_only) {
                plot_observer().show_monitors(pd, e.plots, 0);
            } else if (due) {
                plot_observer().show_monitors(pd, e.plots, 0);
                e.next_time_index() = next;
                drawn = true;
            }
        } else if (!monitors_only && due) {
            plot_observer().show_plots(pd, e.plots);
            plot_observer().do_exports(pd, e.exports);
            e.next_time_index() = next;
            drawn = true;
        }
    }
    // drawn stays false in a monitors_only call, so the histories follow only a scheduled or
    // forced drawing, once per call.
    if (drawn && pd.AUTOHIST && pd.history_numbers.length > 0)
        plot_observer().show_monitors(pd, pd.history_numbers, 0);
}

// Draws and exports every entry that is not a monitor, due or not. No counter moves, so the
// schedule of show_timeplots continues as before.
void TimeSolve::forceplots() {
    TraceScope trace("TimeSolve::forceplots");
    PlotTimeList& list = pd.plot_times;
    for (int k = 1; k <= list.count; ++k) {
        PlotTime& e = list.entries[k];
        if (e.monitor) continue;
        plot_observer().show_plots(pd, e.plots);
        plot_observer().do_exports(pd, e.exports);
    }
}

void TimeSolve::tmeasure(Evaluator& evaluator) {
    TraceScope trace("TimeSolve::tmeasure");
    if (!mesh) return;
    pd.rms_error = Measure::measure_ss(pd, *mesh, pd.uset, false, pd.measure_state, pd.workers);
    // front_error and resolve_error keep their earlier values when their item lists are empty.
    if (!pd.front_items.empty()) pd.front_error = Measure::map_fronts(pd, *mesh, evaluator);
    if (!pd.resolve_items.empty()) pd.resolve_error = Measure::resolve(pd, *mesh, evaluator);
    pd.largest_error = Measure::max_measure(*mesh);
    StatusPlotFront* plots = status_plot_front();
    // The figures are computed before this exit because batch runs use them too: step_line_head
    // puts rms_error and largest_error into the log line.
    if (!plots || program_kind() == ProgramKind::batch) return;
    const StatusPlotId id = StatusPlotId::errors;
    // values holds five numbers, so further traces get no points, and a plot with fewer traces
    // shows the leading ones.
    const int traces = std::min(plots->traces(pd, id), 5);
    if (traces <= 0) return;
    const double x = plots->last_x(pd, id, 0) + 1;
    const double values[5] = {pd.largest_error, pd.rms_error, pd.time_run.startup_time_error,
                              pd.time_run.rms_time_error,
                              std::max(pd.resolve_error, pd.front_error)};
    for (int k = 0; k < traces; ++k) plots->push_xy(pd, id, k, x, values[k]);
    plots->sync(pd, id);
}

void TimeSolve::tr_status() {
    TraceScope trace("TimeSolve::tr_status");
    if (program_kind() == ProgramKind::batch) return;
    Locker hold(SidePanel::pad_lock(), "PDEData::tr_status", pd.thread_index);
    TimeState& ts = pd.time_run;
    TimeState::Rows& rows = ts.rows;
    // Reset together with the panel, so a row that is not shown this time, such as Stage or PDE
    // set, leaves 0 and not a number from the previous layout.
    rows = TimeState::Rows{};
    SidePanel::report_clear(0);
    SidePanel::report(0, pd.job_name.c_str(), "");
    pd.time_status(0, true);
    if (pd.stage_count > 0) rows.stage = report_int("Stage", pd.stage);
    rows.cycle = report_int("Cycle", pd.cycle);
    rows.time = report_number("Time", ts.T0);
    rows.dt = report_number("Dt", ts.dt);
    const int nodes = pd.mesh ? pd.mesh->node_count() : 0;
    const int cells = pd.mesh ? pd.mesh->cell_count() : 0;
    const int dof = pd.mesh ? pd.mesh->coefficient_count() : 0;
    rows.nodes = report_int("Nodes", nodes);
    rows.cells = report_int(cells >= pd.CELL_LIMIT ? "Cells>Limit" : "Cells", cells);
    rows.dof = report_int("DOF", dof);
    const int fields = pd.field_count();
    // Each coefficient stands for one value per field; the variables beyond the fields and the
    // constraints add one each. With dof 1000, 3 fields, 4 variables and 2 constraints this is
    // 3000 + 1 + 2 = 3003.
    const long unknowns =
        static_cast<long>(dof) * fields + (pd.variable_count - fields) + pd.constraint_count;
    rows.unknowns = report_int("Unknowns", unknowns);
    rows.memory = report_int("Mem(KiB)", pd.run_host().memory_kib());
    rows.rms_xerr = report_number("RMS Xerr", pd.rms_error);
    const MaxErr& space = pd.space_error_record;
    char label[48];
    std::snprintf(label, sizeof label, "Max Xerr(%c%d)",
                  space.letter == TimeSolve::field_cell_letter || space.letter == 0 ? 'V' : space.letter,
                  space.variable);
    rows.max_xerr = report_number(label, space.magnitude);
    rows.rms_terr = report_number("RMS Terr", ts.rms_time_error);
    const MaxErr& time = pd.time_error_record;
    rows.max_terr = report_number(time_max_label(time).c_str(), time.magnitude);
    if (ts.solver_failed) SidePanel::report(0, SparseCG::status_name(ts.failure_status), "");
    if (pd.table_error().count > 0) SidePanel::report(0, "TABLE RANGE Error", "");
    // gearstep sets shown_set only when there are several equation sets; at 0 no row appears.
    if (pd.shown_set > 0) {
        rows.pde_set = report_int("PDE set", pd.shown_set);
    } else if (pd.shown_set < 0) {
        rows.pde_set = SidePanel::report(0, "Final set", "");
    }
    ts.status_clock = GlobalData::now_ms();
}

// Rewrites three rows in place without rebuilding the panel. The row numbers come from the last
// tr_status, which must therefore have run first. Dt shows previous_dt, the step last accepted,
// not dt.
void TimeSolve::step_status(int cycle) {
    TraceScope trace("TimeSolve::step_status");
    if (program_kind() == ProgramKind::batch) return;
    pd.time_status(pd.status_row, false);
    const TimeState& ts = pd.time_run;
    SidePanel::report_value(ts.rows.time, number7(ts.T0).c_str());
    SidePanel::report_value(ts.rows.dt, number7(ts.previous_dt).c_str());
    SidePanel::report_value(ts.rows.cycle, std::to_string(cycle).c_str());
}

std::string TimeSolve::time_error_label() const {
    const MaxErr& m = pd.time_error_record;
    char label[32];
    switch (m.letter) {
        case 'G':
            std::snprintf(label, sizeof label, "G%d", m.variable);
            return label;
        case 'x':
            return "Vol";
        case 's':
            return "Skw";
        case 0:
        case TimeSolve::field_cell_letter:
            // One blank keeps the lines of up to nine variables aligned.
            std::snprintf(label, sizeof label, pd.field_count() > 9 ? "V%d" : "V%d ", m.variable);
            return label;
        default:
            std::snprintf(label, sizeof label, "%c%d", m.letter, m.variable);
            return label;
    }
}

std::string TimeSolve::step_line_head() const {
    const TimeState& ts = pd.time_run;
    const int nodes = pd.mesh ? pd.mesh->node_count() : 0;
    const int cells = pd.mesh ? pd.mesh->cell_count() : 0;
    const int dof = pd.mesh ? pd.mesh->coefficient_count() : 0;
    char part[160];
    std::string line;
    std::snprintf(part, sizeof part, "Step %d Time=", pd.cycle);
    line += part;
    line += from_double(ts.T0);
    line += " Dt=";
    line += from_double(ts.dt);
    std::snprintf(part, sizeof part, " Nodes=%d Cells=%d DOF=%d RMS ERR=", nodes, cells, dof);
    line += part;
    line += from_double(pd.rms_error);
    line += " MAX ERR=";
    line += from_double(pd.largest_error);
    line += " TIME ERR(" + time_error_label() + ")=" + from_double(ts.rms_time_error);
    return line;
}

void TimeSolve::log_step() {
    TraceScope trace("TimeSolve::log_step");
    RunHost& host = pd.run_host();
    if (!host.has_run_log()) return;
    // The head carries no line end. The newline that closes the entry comes with the memory
    // figure, so the writes have to stay in this order.
    pd.log_timed(step_line_head().c_str());
    pd.log_cg_counts();
    char memory[48];
    std::snprintf(memory, sizeof memory, " MEM(KiB)=%d\n", host.memory_kib());
    host.write_log(memory, true);
}

void TimeSolve::log_retry(double old_dt, double new_dt) {
    TraceScope trace("TimeSolve::log_retry");
    const std::string line =
        "STEP FAILED at Dt=" + from_double(old_dt) + ". RETRY at Dt=" + from_double(new_dt) + "\n";
    pd.log_timed(line.c_str());
}
