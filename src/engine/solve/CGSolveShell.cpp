// The steady-state shell: the equation sets on the current mesh, set after
// set, the equation iteration over a stretch of sets, the error estimate and
// the regrid loop, then the final set; and the linear iteration of one set.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "control/GlobalData.h"
#include "control/PDEData.h"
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

/// The root mean square of a vector; 0 for an empty one.
double rms(const DVector& v) {
    long double sum = 0;
    for (int i = 1; i <= v.length; ++i) sum += static_cast<long double>(v[i]) * v[i];
    return v.length > 0 ? static_cast<double>(std::sqrt(sum / v.length)) : 0.0;
}

/// The root mean square of a - b over the longer length (missing entries 0).
double rms_difference(const DVector& a, const DVector& b) {
    const int n = std::max(a.length, b.length);
    long double sum = 0;
    for (int i = 1; i <= n; ++i) {
        const double d = (i <= a.length ? a[i] : 0.0) - (i <= b.length ? b[i] : 0.0);
        sum += static_cast<long double>(d) * d;
    }
    return n > 0 ? static_cast<double>(std::sqrt(sum / n)) : 0.0;
}

void refresh_ranges(PDEData& problem, CompMesh& mesh) {
    if (problem.field_count() > 0)
        Measure::get_urange(problem, mesh, problem.uset, problem.measure_state);
    if (problem.variable_count > problem.field_count())
        Measure::get_grange(problem, problem.uset, problem.measure_state);
}

void timing_line(const char* format, int a, int b) {
    if (!process_switches().timing) return;
    if (FILE* out = debug_out()) std::fprintf(out, format, a, b);
}

/// Makes group g's variables and equations the active set; false when it
/// has none to solve.
bool activate(PDEData& problem, EquationGroup& group) {
    bool nonlinear = false;
    const bool any = group.coupled_vars(problem.active_vars, problem.active_eqs, nonlinear);
    problem.nonlinear_set = nonlinear ? 1 : 0;
    return any && problem.active_vars.length > 0;
}

void solve_set(PDEData& problem, CompMesh& mesh, Evaluator& evaluator, bool first_pass, int k) {
    if (problem.nonlinear_set)
        CGSolve::do_nonlinear(problem, mesh, evaluator, k);
    else
        CGSolve::do_linear(problem, mesh, first_pass, evaluator, k);
}

}  // namespace

void CGSolve::do_linear(PDEData& problem, CompMesh& mesh, bool first_pass, Evaluator& evaluator,
                        int set_number) {
    TRACE("CGSolve::do_linear");
    Platform::fault_guard("CGSolve::do_linear", [&] {
        MasterMatrix& m = problem.master;
        const int print_level = std::max(problem.debug.COUPLING, problem.debug.SOLVE);
        MasterMatrix::block_print.store(problem.debug.MMX);
        problem.boundary_terms = 1;
        problem.time_terms = 0;
        m.set_strategy(problem.strategy);
        Loading::map_master(problem, mesh);
        problem.clear_table_error();
        const double tol = xerrlim(problem) * overshoot(problem);
        const double goal = xerrlim(problem) * 0.001;
        double factor = first_pass ? 10 : 1;
        const int itlimit = iteration_limit(problem);
        Coupling::build_matrix(problem, mesh, problem.uset, 0);
        Residual::build_residual(problem, mesh, problem.uset, true, true, 0);
        DVector R("R", problem.thread_index);
        R = problem.measure_state.range;
        ss_status(problem);
        problem.test_interrupt();
        bool rescale = false;
        FILE* out = debug_out();
        for (int step = 1;; ++step) {
            problem.time_status(0, false);
            if (problem.SCALING >= 1 && rescale) {
                m.unscale_matrix();
                m.unscale_rhs();
                // Only the ranges change; the assembly's magnitudes and signs stay.
                DVector second("second", problem.thread_index),
                    signs("signs", problem.thread_index);
                second = m.V2;
                signs = m.V3;
                m.scale_factors(problem.measure_state.range, second, signs, problem.SCALING);
                m.scale_matrix();
                m.scale_rhs();
                R = problem.measure_state.range;
            }
            problem.strategy.set_tolerances(itlimit, factor * tol, 0);
            m.solve(problem.print_matrix != 0, problem.print_precision);
            if (print_level) m.print_solution("Final uT", "*");
            m.update_residual();
            m.unscale_solution();
            m.scatter_add(problem.uset.values, problem.uset.globals, problem.constraint_values,
                          m.x);
            evaluator.element.slices_source = nullptr;
            refresh_ranges(problem, mesh);
            rescale = rms_difference(R, problem.measure_state.range) > rms(R);
            const double e = m.Xnorm;
            BString text;
            text.from_double(e);
            const char* label = m.solver.iteration == 0 ? "Direct" : m.solver.label.c_str();
            char line[256];
            std::snprintf(line, sizeof line, "(%d)Linear Step %d Error=%s %s(%d)\n", set_number,
                          step, text.c_str(), label, m.solver.iteration);
            problem.log_timed(line);
            if (out)
                std::fprintf(out, "Linear Step %d Error=%s::%g %s\n", step, text.c_str(), goal,
                             label);
            if (problem.fits) Fit::invalidate_fits(problem, 3, false);
            problem.test_interrupt();
            if (!(e > goal) || step >= problem.LINUPDATE || problem.stop_code.load() > 103) break;
            factor = 1;
        }
    });
}

int CGSolve::ss_shell(PDEData& problem, CompMesh& mesh, const NVector& set_list, bool show_plots) {
    TRACE("CGSolve::ss_shell");
    (void)show_plots;  // The console program draws no plots.
    BorrowedEvaluator evaluator(mesh, &problem.uset, problem.thread_index, problem.current_time);
    Platform::fault_guard("CGSolve::ss_shell", [&] {
        Evaluator& E = *evaluator;
        problem.strategy.set_names(problem.variable_name_list);
        problem.shown_set = 0;
        problem.grid_number = 0;
        problem.front_error = problem.resolve_error = 0;
        problem.regrid_limit = problem.GRIDLIMIT;
        problem.first_pass = 1;
        const int sets = set_list.length;
        const std::vector<uint8_t>& iteration = problem.iteration_groups;
        const bool iterating = !iteration.empty();
        for (;;) {
            ++problem.grid_number;
            problem.master.failures = 0;
            ss_status(problem);
            if (problem.fits) Fit::validate_fits(problem, problem.equation_fits, E);
            Loading::map_active_coefficients(problem, mesh);
            problem.shown_set = sets > 1 ? 1 : 0;
            int last = 0;
            if (iterating) {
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
                if (group.type != 4 && activate(problem, group)) {
                    if (k > 1) problem.shown_set = k;
                    if (problem.fits) Fit::invalidate_fits(problem, 3, false);
                    solve_set(problem, mesh, E, problem.first_pass != 0, k);
                }
                if (problem.stop_code.load() > 102) break;
                if (iterating && k == last) {
                    const double d = compare_iterations(problem);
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
            problem.rms_error = Measure::measure_ss(problem, mesh, problem.uset, false,
                                                    problem.measure_state, problem.workers);
            problem.largest_error = Measure::max_measure(mesh);
            if (!problem.front_items.empty())
                problem.front_error = Measure::map_fronts(problem, mesh, E);
            const double e_aux = std::max(problem.resolve_error, problem.front_error);
            const double e_all = std::max(e_aux, problem.rms_error);
            ss_status(problem);
            problem.log_gridstep();
            int regridded = 0;
            if (problem.REGRID && problem.stop_code.load() <= 102 &&
                (e_all > problem.ERRLIM || problem.largest_error > 10 * problem.ERRLIM)) {
                regridded = split_check(problem, mesh, E);
                if (regridded > 0) {
                    problem.activemap_valid = 0;
                    problem.bctables_valid = 0;
                }
            }
            problem.test_interrupt();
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
        if (problem.stop_code.load() <= 102 && sets > 0 &&
            problem.group_list.at(set_list[1])
                .find_coupled(problem.group_list, vars, eqs, nonlinear, set_list) &&
            vars.length > 0) {
            const int32_t start = GlobalData::timer_ms(0);
            problem.active_vars = vars;
            problem.active_eqs = eqs;
            problem.nonlinear_set = nonlinear ? 1 : 0;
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
