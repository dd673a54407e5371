// The linear iteration of one equation set: the matrix once, then solves of
// the remaining linear residual until the update is small, each added to the
// current solution.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "host/Dialog.h"
#include "control/PDEData.h"
#include "expr/Evaluator.h"
#include "expr/Fit.h"
#include "mesh/CompMesh.h"
#include "solve/PlotObserver.h"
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
        // The cell finder's boxes (about a third of a large mesh's memory)
        // serve searches only, which the assembly and the solve do not make:
        // they are freed while the matrix and its factor need the room, and
        // the next search rebuilds the same tree from the unchanged cells.
        mesh.finder.destruct();
        Coupling::build_matrix(problem, mesh, problem.uset, 0);
        Residual::build_residual(problem, mesh, problem.uset, true, true, 0);
        DVector R("R", problem.thread_index);
        R = problem.measure_state.range;
        ss_status(problem);
        const int row = step_row(problem, "Linear Iteration");
        problem.test_interrupt();
        bool rescale = false;
        FILE* out = debug_out();
        for (int step = 1;; ++step) {
            name_convergence_step(problem, step);
            show_step(problem, row, step);
            // Between steps only the right-hand side and the solution
            // change, unless the scaling is redone below.
            m.matrix_unchanged = step > 1;
            if (problem.SCALING >= 1 && rescale) {
                m.matrix_unchanged = false;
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
            iteration_ranges(problem, mesh);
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
            push_convergence(problem, e);
            plot_observer().solution_changed(problem);
            const int ms = run_monitors(problem, std::max(problem.DEADTIME, problem.monitor_time));
            problem.monitor_time = std::max(problem.monitor_time, ms);
            problem.test_interrupt();
            if (!(e > goal) || problem.stop_code.load() > 103) break;
            if (step >= problem.LINUPDATE) {
                report_unconverged(problem, "Linear", step, e);
                break;
            }
            factor = 1;
        }
        // The preconditioner and the solver's copies are rebuilt by the next
        // solve anyway; freed now, they do not add to what the error measures,
        // plots and exports after the set need.
        m.solver.release_storage();
        if (row > 0) SidePanel::report_clear(row);
    });
}
