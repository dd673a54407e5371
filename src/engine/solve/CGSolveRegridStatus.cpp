// The steady-state status rows of the job's pad and the history of the
// iterated equation sets.

#include <cstdio>
#include <string>

#include "host/Dialog.h"
#include "host/GlobalData.h"
#include "control/PDEData.h"
#include "solve/StatusPlot.h"
#include "expr/EvaluatorHooks.h"
#include "expr/SolutionSet.h"
#include "runtime/Mutex.h"
#include "runtime/TraceStack.h"
#include "solve/CGSolve.h"
#include "toolkit/NormAccumulator.h"

namespace {

/// One appended row with an integer value.
int report_int(const char* label, long value) {
    // Row 0 asks the pad for a new row; the returned number is what later updates refer to.
    char text[32];
    std::snprintf(text, sizeof text, "%ld", value);
    return SidePanel::report(0, label, text);
}

/// One appended row with a number to 7 significant digits.
int report_number(const char* label, double value) {
    char text[40];
    std::snprintf(text, sizeof text, "%.7g", value);
    return SidePanel::report(0, label, text);
}

/// The solution the evaluators read: the current set, else "uset".
SolutionSet& current_set(PDEData& problem) {
    return problem.current_solution ? *problem.current_solution : problem.uset;
}

/// The range that scales variable v's differences; 1 where the estimate
/// has none yet, so an unscaled difference is never a division by zero.
double variable_range(const PDEData& problem, int v) {
    const DVector& range = problem.measure_state.range;
    if (v < 1 || v > range.length) return 1;
    const double r = range[v];
    return r > 0 ? r : 1;
}

}  // namespace

// Callers test this before opening a dialog, so that a run without a user does not wait for an
// answer.
bool CGSolve::unattended(const PDEData& problem) {
    return problem.no_dialogs || global_data().silent;
}

// Rebuilds the whole pad from the current state of the problem. Row numbers obtained earlier, such
// as the one from step_row, no longer hold afterwards, so a caller adds its own rows after this
// call. A batch run returns at once and leaves ss_rows as it was.
void CGSolve::ss_status(PDEData& problem) {
    TraceScope trace("CGSolve::ss_status");
    if (program_kind() == ProgramKind::batch) return;
    // Held to the end of the method, so the clearing and the new rows form one change under the
    // pad lock.
    Locker hold(SidePanel::pad_lock(), "CGSolve::ss_status", problem.thread_index);
    PDEData::StatusRows& rows = problem.ss_rows;
    // The old row numbers go before the pad is cleared. A row not added again then keeps its
    // default, which show_step tests before it writes the memory figure.
    rows = PDEData::StatusRows{};
    SidePanel::report_clear(0);
    SidePanel::report(0, problem.job_name.c_str(), "");
    problem.time_status(0, true);
    // Read after time_status, which has just placed the time row.
    rows.time = problem.status_row;
    if (problem.stage_count > 0) rows.stage = report_int("Stage", problem.stage);
    rows.grid = report_int("Grid", problem.grid_number);
    // Without a mesh the counts are shown as 0.
    const int nodes = problem.mesh ? problem.mesh->node_count() : 0;
    const int cells = problem.mesh ? problem.mesh->cell_count() : 0;
    const int dof = problem.mesh ? problem.mesh->coefficient_count() : 0;
    rows.nodes = report_int("Nodes", nodes);
    rows.cells = report_int(cells >= problem.CELL_LIMIT ? "Cells>Limit" : "Cells", cells);
    rows.dof = report_int("DOF", dof);
    const int fields = problem.field_count();
    // Each field has one unknown per coefficient, while a global or a constraint adds one in all:
    // 1000 coefficients, 2 fields, 1 global and 1 constraint make 2002.
    const long unknowns = static_cast<long>(dof) * fields + (problem.variable_count - fields) +
                          problem.constraint_count;
    rows.unknowns = report_int("Unknowns", unknowns);
    rows.memory = report_int("Mem(KiB)", problem.run_host().memory_kib());
    rows.rms = report_number("RMS Xerr", problem.rms_error);
    // A record never set (letter 0) has nothing to show, as 'x' says.
    const MaxErr& where = problem.space_error_record;
    if (where.letter != 'x' && where.letter != 0) {
        char label[48];
        std::snprintf(label, sizeof label, "Max Xerr(%c%d)", where.letter == 'G' ? 'G' : 'V',
                      where.variable);
        rows.largest = report_number(label, problem.largest_error);
    }
    if (!problem.resolve_items.empty())
        rows.resolve = report_number("Resolve Err", problem.resolve_error);
    if (problem.table_error().count > 0) SidePanel::report(0, "TABLE RANGE Error", "");
    // Zero still adds an empty row, so rows.set is filled in each case. ss_shell uses -1 for the
    // final set and positive values for the position in its set list.
    if (problem.shown_set == 0) {
        rows.set = SidePanel::report(0, "", "");
    } else if (problem.shown_set < 0) {
        rows.set = SidePanel::report(0, "Final set", "");
    } else {
        rows.set = report_int("PDE set", problem.shown_set);
    }
}

namespace {

// Null in a batch run, and callers also treat a null front end as no plots, so each of them tests
// the result.
StatusPlotFront* status_plots() {
    return program_kind() == ProgramKind::batch ? nullptr : status_plot_front();
}

}  // namespace

// The threshold handed to the plot is ERRLIM times the overshoot: 0.002 with the ordinary default
// of 1e-4 gives 2e-7.
void CGSolve::setup_convergence_plot(PDEData& problem) {
    if (StatusPlotFront* plots = status_plots())
        plots->setup_convergence(problem, StatusPlotId::convergence, 2,
                                 problem.ERRLIM * overshoot(problem));
}

void CGSolve::name_convergence_step(PDEData& problem, int step) {
    StatusPlotFront* plots = status_plots();
    if (!plots) return;
    char title[48];
    std::snprintf(title, sizeof title, "log Convergence(%d)", step);
    plots->rename(problem, StatusPlotId::convergence, title);
}

void CGSolve::push_convergence(PDEData& problem, double e) {
    StatusPlotFront* plots = status_plots();
    if (!plots) return;
    const StatusPlotId id = StatusPlotId::convergence;
    // The point goes on trace 1 at the last x of trace 0, so the Newton error lines up with the
    // newest point of the other trace and does not advance x itself.
    plots->push_xy(problem, id, 1, plots->last_x(problem, id, 0), e);
    plots->sync(problem, id);
}

// Returns the new row for show_step and for clearing at the end, or 0 in a batch run, which both
// users take as no row.
int CGSolve::step_row(PDEData&, const char* label) {
    if (program_kind() == ProgramKind::batch) return 0;
    return SidePanel::report(0, label, "1");
}

void CGSolve::show_step(PDEData& problem, int row, int step) {
    if (program_kind() == ProgramKind::batch) return;
    if (row > 0) SidePanel::report_value(row, std::to_string(step).c_str());
    problem.time_status(problem.status_row, false);
    // The memory row exists only after ss_status has built the pad.
    if (problem.ss_rows.memory > 0)
        SidePanel::report_value(problem.ss_rows.memory,
                                std::to_string(problem.run_host().memory_kib())
                                    .c_str());
}

// Collects the variables solved by the iterated sets and sizes usave for them. It has to run
// before save_iterations and compare_iterations, which both walk iterated_vars.
void CGSolve::analyze_iterations(PDEData& problem) {
    TraceScope trace("CGSolve::analyze_iterations");
    problem.iterated_vars.resize(0, 0);
    EquationGroupList& groups = problem.group_list;
    for (uint8_t g : problem.iteration_groups) {
        if (g < 1 || g > groups.count) continue;
        const EquationGroup& group = groups.groups[g];
        // Type 4 groups are not solved by ss_shell either, so their variables have no place in the
        // comparison.
        if (group.type == 4) continue;
        NVector vars, eqs;
        bool nonlinear = false;
        if (!group.coupled_vars(vars, eqs, nonlinear)) continue;
        for (int k = 1; k <= vars.length; ++k)
            if (vars[k] != 0) problem.iterated_vars.push_unique(vars[k]);
    }
    const int fields = problem.field_count();
    problem.usave.resize_named(fields, problem.variable_count - fields, false,
                               current_set(problem).basis_codes, "usave");
}

// Takes the snapshot that the next compare_iterations measures against; only the iterated fields
// are copied, but the globals go as a whole.
void CGSolve::save_iterations(PDEData& problem) {
    TraceScope trace("CGSolve::save_iterations");
    const SolutionSet& u = current_set(problem);
    SolutionSet& saved = problem.usave;
    const int fields = problem.field_count();
    for (int k = 1; k <= problem.iterated_vars.length; ++k) {
        const int v = problem.iterated_vars[k];
        if (v > fields || v > u.values.count) continue;
        // This resize asks for no globals, which is why the globals are assigned after the loop.
        if (saved.values.count < v) saved.resize(v, 0, false, u.basis_codes);
        saved.values[v] = u.values[v];
    }
    saved.globals = u.globals;
}

// Returns the scaled change of the iterated variables since the last save_iterations, which
// ss_shell compares with ERRLIM to decide on another pass.
double CGSolve::compare_iterations(PDEData& problem) {
    TraceScope trace("CGSolve::compare_iterations");
    const SolutionSet& u = current_set(problem);
    const SolutionSet& saved = problem.usave;
    // ENORM is an exponent of two: 0, 1 and 2 give the powers 1, 2 and 4.
    const int p = 1 << problem.ENORM;
    const int fields = problem.field_count();
    double sum = 0;
    NormAccumulator norm(p);
    for (int k = 1; k <= problem.iterated_vars.length; ++k) {
        const int v = problem.iterated_vars[k];
        const double range = variable_range(problem, v);
        norm.reset(p);
        if (v <= fields) {
            if (v > u.values.count || v > saved.values.count) continue;
            const DVector& now = u.values[v];
            const DVector& old = saved.values[v];
            // Only coefficients present in both solutions are compared.
            const int n = now.length < old.length ? now.length : old.length;
            for (int c = 1; c <= n; ++c) norm.add(c, v, (now[c] - old[c]) / range);
        } else {
            // Globals are numbered after the fields: with first_global 3, variable 4 is slot 2.
            const int g = v - problem.first_global + 1;
            if (g < 1 || g > u.globals.length || g > saved.globals.length) continue;
            norm.add(g, v, (u.globals[g] - saved.globals[g]) / range);
        }
        sum += norm.mean();
    }
    // The sum is divided by all variables of the problem, not just the iterated ones. Two iterated
    // variables with means of 0.01 among four give 0.02 / 4 = 0.005 before the root, so unchanged
    // variables dilute the figure. The fallback of 1 avoids a division by zero.
    const int total = problem.variable_count > 0 ? problem.variable_count : 1;
    return norm_root(p, sum / total);
}
