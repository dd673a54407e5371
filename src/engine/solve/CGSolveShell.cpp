// The steady-state shell: the equation sets on the current mesh, set after
// set, the equation iteration over a stretch of sets, the error estimate and
// the regrid loop, then the final set; and the linear iteration of one set.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "host/GlobalData.h"
#include "solve/PlotObserver.h"
#include "control/PDEData.h"
#include "host/Progress.h"
#include "solve/StatusPlot.h"
#include "expr/EquationGroup.h"
#include "expr/Evaluator.h"
#include "expr/Fit.h"
#include "mesh/CompMesh.h"
#include "runtime/FaultGuard.h"
#include "runtime/ThreadContext.h"
#include "runtime/TraceStack.h"
#include "solve/CGSolve.h"
#include "solve/Coupling.h"
#include "solve/Loading.h"
#include "solve/Measure.h"
#include "solve/Residual.h"

namespace {

FILE* debug_out() {
    return current_context()->out;
}

// The format has to take exactly two ints, the set number and the elapsed milliseconds.
void timing_line(const char* format, int a, int b) {
    if (!process_switches().timing) return;
    if (FILE* out = debug_out()) std::fprintf(out, format, a, b);
}

/// The variables and equations of a set become the active list.
void set_active(PDEData& problem, const NVector& vars, const NVector& eqs, bool nonlinear) {
    // Slot 0 is a filler, so entries are read from 1. Three pairs make vectors of size 4 and a
    // count of 3.
    problem.global_ids.assign(1, 0);
    problem.global_slots.assign(1, 0);
    for (int k = 1; k <= vars.length && k <= eqs.length; ++k) {
        problem.global_ids.push_back(vars[k]);
        problem.global_slots.push_back(eqs[k]);
    }
    problem.global_count = static_cast<int>(problem.global_ids.size()) - 1;
    problem.nonlinear_set = nonlinear ? 1 : 0;
}

/// Makes the group's variables and equations the active list; false when
/// it has none to solve.
bool activate(PDEData& problem, EquationGroup& group) {
    NVector vars, eqs;
    bool nonlinear = false;
    // On false the previous active list stays in place, so the caller must skip the solve.
    if (!group.coupled_vars(vars, eqs, nonlinear) || vars.length == 0) return false;
    set_active(problem, vars, eqs, nonlinear);
    return true;
}

/// The solution rows cover the coefficients of a changed mesh; values the
/// mesh did not carry over start at 0.
void fit_to_mesh(PDEData& problem, CompMesh& mesh) {
    SolutionSet& u = problem.uset;
    const int D = mesh.meshdof;
    for (int v = 1; v <= problem.field_count() && v <= u.values.count; ++v) {
        DVector& row = u.values[v];
        const int old = row.length;
        // Rows only grow. With 100 old values and 130 coefficients, entries 101 to 130 become 0; a
        // row already long enough is left alone.
        if (old >= D) continue;
        row.resize(D, D);
        for (int a = old + 1; a <= D; ++a) row[a] = 0;
    }
}

StatusPlotFront* status_plots() {
    return program_kind() == ProgramKind::batch ? nullptr : status_plot_front();
}

/// Appends y to a trace one step after the trace's last x.
void push_next(StatusPlotFront& plots, PDEData& problem, StatusPlotId id, int trace, double y) {
    plots.push_xy(problem, id, trace, plots.last_x(problem, id, trace) + 1, y);
}

/// The grid's node and cell counts on the "Nodes/Cells" plot, as far as it
/// has traces for them.
void plot_mesh_counts(PDEData& problem, const CompMesh& mesh) {
    StatusPlotFront* plots = status_plots();
    if (!plots) return;
    const StatusPlotId id = StatusPlotId::nodes;
    const int traces = plots->traces(problem, id);
    // Without traces there is nothing to append to; one trace takes the nodes only.
    if (traces < 1) return;
    push_next(*plots, problem, id, 0, mesh.nnodes);
    if (traces >= 2) push_next(*plots, problem, id, 1, mesh.ncells);
    plots->sync(problem, id);
}

/// The grid's error measures on the error plot: the largest cell error, the
/// RMS error and the front or resolve error, as far as it has traces.
void plot_errors(PDEData& problem, double e_aux) {
    StatusPlotFront* plots = status_plots();
    if (!plots) return;
    const StatusPlotId id = StatusPlotId::errors;
    const int traces = plots->traces(problem, id);
    // The order matches the traces that ss_shell sets up: two as a rule, and the third only when
    // there are front or resolve items.
    const double values[3] = {problem.largest_error, problem.rms_error, e_aux};
    for (int k = 0; k < traces && k < 3; ++k) push_next(*plots, problem, id, k, values[k]);
    plots->sync(problem, id);
}

// The choice rests on nonlinear_set, which set_active writes, so activate must have succeeded for
// this set first.
void solve_set(PDEData& problem, CompMesh& mesh, Evaluator& evaluator, bool first_pass, int k) {
    if (problem.nonlinear_set)
        CGSolve::do_nonlinear(problem, mesh, evaluator, k);
    else
        CGSolve::do_linear(problem, mesh, first_pass, evaluator, k);
}

}  // namespace

int CGSolve::run_monitors(PDEData& problem, int interval_ms) {
    // Without monitors the time is 0, which leaves the interval kept by do_nonlinear unchanged.
    if (problem.monitor_count <= 0 || problem.monitor_numbers.length == 0) return 0;
    return plot_observer().show_monitors(problem, problem.monitor_numbers, interval_ms);
}

// Solves the sets in order on one grid, measures the error, lets split_check refine and starts
// again on the new grid, until the error is low enough, the limit is reached or the run is
// stopped. One solve of the coupled final set follows. The return value is the constant 8, so the
// outcome has to be read from the problem, for example from stop_code.
int CGSolve::ss_shell(PDEData& problem, CompMesh& mesh, const NVector& set_list, bool show_plots) {
    TRACE("CGSolve::ss_shell");
    BorrowedEvaluator evaluator(mesh, &problem.uset, problem.thread_index, problem.current_time);
    Platform::fault_guard("CGSolve::ss_shell", [&] {
        Evaluator& E = *evaluator;
        problem.strategy.set_names(problem.variable_name_list);
        Progress::start(problem.page_links[4], "Start SS", 10);
        problem.shown_set = 0;
        problem.grid_number = 0;
        problem.last_monitor_clock = GlobalData::timer_ms(0);
        problem.front_error = problem.resolve_error = 0;
        // Set afresh for each run, because split_check raises regrid_limit when the user agrees to
        // go on.
        problem.regrid_limit = problem.GRIDLIMIT;
        setup_convergence_plot(problem);
        if (StatusPlotFront* plots = status_plots()) {
            const bool aux = !problem.front_items.empty() || !problem.resolve_items.empty();
            plots->setup_errors(problem, StatusPlotId::errors, aux ? 3 : 2, problem.ERRLIM,
                                problem.ERRLIM * overshoot(problem));
        }
        problem.first_pass = 1;
        const int sets = set_list.length;
        const std::vector<uint8_t>& iteration = problem.iteration_groups;
        const bool iterating = !iteration.empty();
        for (;;) {
            // Counted at the top of the loop, so the first grid is number 1.
            ++problem.grid_number;
            problem.master.failures = 0;
            ss_status(problem);
            plot_mesh_counts(problem, mesh);
            // The fits are made valid for this grid before the coefficients are mapped and the
            // first set is solved.
            if (problem.fits) Fit::validate_fits(problem, problem.equation_fits, E);
            Loading::map_active_coefficients(problem, mesh);
            // With a single set the row stays blank, as there is no position worth showing.
            problem.shown_set = sets > 1 ? 1 : 0;
            int last = 0;
            if (iterating) {
                // The snapshot precedes the first solve on this grid, so the comparison after the
                // stretch measures what that pass changed.
                save_iterations(problem);
                problem.iteration_pass = 1;
                last = iteration.back();
            }
            for (int k = 1; k <= sets;) {
                if (k == 1 && iterating) {
                    char line[64];
                    std::snprintf(line, sizeof line, "EQUATION ITERATION %d\n",
                                  problem.iteration_pass);
                    problem.log_timed(line);
                }
                const int32_t start = GlobalData::timer_ms(0);
                EquationGroup& group = problem.group_list.at(set_list[k]);
                // A group of type 4, or one without variables, is passed over, but the stop test,
                // the iteration test and the timing line below still apply to its position.
                if (group.type != 4 && activate(problem, group)) {
                    if (k > 1) {
                        problem.shown_set = k;
                        setup_convergence_plot(problem);
                    }
                    // An earlier set may have changed the solution, so fits are not carried from
                    // one set into the next.
                    if (problem.fits) Fit::invalidate_fits(problem, 3, false);
                    solve_set(problem, mesh, E, problem.first_pass != 0, k);
                }
                // Leaves only the loop over the sets; the error estimate, status rows and plots
                // below still run for this grid.
                if (problem.stop_code.load() > 102) break;
                if (iterating && k == last) {
                    const double d = compare_iterations(problem);
                    // While the change exceeds ERRLIM the stretch is solved again from its first
                    // set. For a stretch of 2, 3, 4 the test comes after set 4 and sends k back to
                    // 2; a small change lets k go on to 5.
                    if (d > problem.ERRLIM) {
                        save_iterations(problem);
                        ++problem.iteration_pass;
                        problem.first_pass = 0;
                        // The stretch again, without the timing line.
                        k = iteration.front();
                        continue;
                    }
                }
                timing_line("Timing: Solve Equation Set %d ms=%d\n", k,
                            GlobalData::timer_ms(start));
                ++k;
            }
            problem.shown_set = 0;
            if (problem.fits) Fit::invalidate_fits(problem, 3, false);
            problem.monitor_time = run_monitors(problem, 0);
            // Run before max_measure, which takes its maximum from the mesh, so that the largest
            // error belongs to the solution just found.
            problem.rms_error = Measure::measure_ss(problem, mesh, problem.uset, false,
                                                    problem.measure_state, problem.workers);
            problem.largest_error = Measure::max_measure(mesh);
            if (!problem.front_items.empty())
                problem.front_error = Measure::map_fronts(problem, mesh, E);
            if (!problem.resolve_items.empty())
                problem.resolve_error = Measure::resolve(problem, mesh, E);
            const double e_aux = std::max(problem.resolve_error, problem.front_error);
            // The larger of the RMS, front and resolve errors decides about the regrid; the
            // largest cell error is tested separately.
            const double e_all = std::max(e_aux, problem.rms_error);
            // Repeated here so that the pad shows the new error figures.
            ss_status(problem);
            problem.log_gridstep();
            plot_errors(problem, e_aux);
            if (show_plots && problem.plot_numbers.length > 0)
                plot_observer().show_plots(problem, problem.plot_numbers);
            int regridded = 0;
            // A low overall error is not enough if one cell stands out: with ERRLIM 0.002, a cell
            // error of 0.03 exceeds 0.02 and asks for a regrid even at an RMS error of 0.001.
            if (problem.REGRID && problem.stop_code.load() <= 102 &&
                (e_all > problem.ERRLIM || problem.largest_error > 10 * problem.ERRLIM)) {
                regridded = split_check(problem, mesh, E);
                if (regridded > 0) {
                    // The active map and boundary tables are marked invalid and the solution rows
                    // extended before anything is solved on the new mesh.
                    problem.activemap_valid = 0;
                    problem.bctables_valid = 0;
                    fit_to_mesh(problem, mesh);
                }
            }
            problem.test_interrupt();
            // split_check also returns a positive count when it stops at the limit, and the grid
            // number tells that case apart. With a limit of 5, grids 1 to 4 may be refined and
            // grid 5 is the last one solved.
            if (regridded > 0 && problem.grid_number < problem.regrid_limit &&
                problem.stop_code.load() <= 102) {
                problem.first_pass = 0;
                continue;
            }
            break;
        }
        ss_status(problem);
        NVector vars, eqs;
        bool nonlinear = false;
        // The final set couples the variables found across the whole set list and is solved once
        // on the last grid. It is left out when the run was stopped or no coupled variables are
        // found. The error estimate is not repeated after it, so the error figures are those from
        // before this solve.
        if (problem.stop_code.load() <= 102 && sets > 0 &&
            problem.group_list.at(set_list[1])
                .find_coupled(problem.group_list, vars, eqs, nonlinear, set_list) &&
            vars.length > 0) {
            const int32_t start = GlobalData::timer_ms(0);
            set_active(problem, vars, eqs, nonlinear);
            setup_convergence_plot(problem);
            // A negative value makes ss_status show the final set label; it returns to 0 after the
            // solve.
            problem.shown_set = -1;
            if (nonlinear)
                do_nonlinear(problem, mesh, E, sets);
            else
                do_linear(problem, mesh, false, E, sets);
            problem.shown_set = 0;
            ss_status(problem);
            if (process_switches().timing)
                if (FILE* out = debug_out())
                    std::fprintf(out, "Timing: Solve Final Equation Set ms=%d\n",
                                 GlobalData::timer_ms(start));
        }
    });
    return 8;
}
