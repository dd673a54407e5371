// The damped Newton iteration of one nonlinear equation set: Jacobian and
// residual at the current solution, a correction from the global matrix, and
// a backtracking line search whose trial updates are limited per variable.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "host/Dialog.h"
#include "host/GlobalData.h"
#include "solve/PlotObserver.h"
#include "control/PDEData.h"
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
#include "toolkit/SparseProducts.h"

namespace {

FILE* debug_out() {
    return current_context()->out;
}

/// The range of variable v, 0 when the estimate has none.
double range_of(const PDEData& problem, int v) {
    const DVector& r = problem.measure_state.range;
    return v >= 1 && v <= r.length ? r[v] : 0.0;
}

/// Recomputes the ranges of the field and global variables of the current
/// solution for the scaling and the convergence norm.

void build_system(PDEData& problem, CompMesh& mesh) {
    // Both calls use uset, so the matrix and residual that nlupdate combines into a slope belong
    // to the same solution.
    Coupling::build_matrix(problem, mesh, problem.uset, 0);
    Residual::build_residual(problem, mesh, problem.uset, true, true, 0);
}

/// The solver's label as the log shows it: "Direct" after a direct solve.
const char* solver_label(const MasterMatrix& m) {
    if (m.solver.iteration == 0) return "Direct";
    // The pointer refers to the solver's own label, so it has to be used before that label
    // changes.
    return m.solver.label.c_str() ? m.solver.label.c_str() : "";
}

void log_step(PDEData& problem, int set_number, int step, double e) {
    BString text;
    text.from_double(e);
    char line[256];
    std::snprintf(line, sizeof line, "(%d)Newton Step %d Error=%s %s(%d)\n", set_number, step,
                  text.c_str(), solver_label(problem.master), problem.master.solver.iteration);
    problem.log_timed(line);
}

// The solution is unscaled straight after the solve, because nlupdate adds m.x directly to the
// unscaled values gathered in u0, and convergence measures it against the variable ranges.
void solve_correction(PDEData& problem) {
    MasterMatrix& m = problem.master;
    m.solve(problem.print_matrix != 0, problem.print_precision);
    m.unscale_solution();
}

}  // namespace

double CGSolve::res_test(PDEData& problem, CompMesh& mesh, SolutionSet& set, const DVector& u0,
                         const DVector& x, Evaluator& evaluator, double lambda, double clamp) {
    TRACE("CGSolve::res_test");
    MasterMatrix& m = problem.master;
    const int n = problem.variable_count;
    const int rows = std::min({m.M + m.G, u0.length, x.length});
    std::vector<double> s(static_cast<size_t>(n) + 1), q(static_cast<size_t>(n) + 1, 0),
        bound(static_cast<size_t>(n) + 1, 0);
    std::vector<int> count(static_cast<size_t>(n) + 1, 0);
    for (int v = 1; v <= n; ++v) {
        // One percent of the range keeps the bound above zero for a variable whose values are all
        // 0; a variable without a range gets 0.01.
        const double r = 0.01 * range_of(problem, v);
        s[static_cast<size_t>(v)] = r != 0 ? r : 0.01;
    }
    for (int i = 1; i <= rows; ++i) {
        int v = 0, node = 0;
        m.row_info(i, v, node);
        if (v < 1 || v > n) continue;
        const double h = lambda * x[i];
        // Only an upward step enters the mean square: u0 = 3 with h = 1 adds 16, while h = -1 adds
        // 9.
        const double a = u0[i] + std::max(h, 0.0);
        q[static_cast<size_t>(v)] += a * a;
        ++count[static_cast<size_t>(v)];
    }
    for (int v = 1; v <= n; ++v) {
        const size_t k = static_cast<size_t>(v);
        // Variables without rows keep bound 0, but the next loop never divides by it, since it
        // visits the same rows under the same test.
        if (count[k] > 0) bound[k] = std::sqrt(q[k] / count[k]) * clamp + s[k];
    }
    const int F = problem.field_count();
    for (int i = 1; i <= rows; ++i) {
        int v = 0, node = 0;
        m.row_info(i, v, node);
        if (v < 1 || v > n) continue;
        const double h = lambda * x[i];
        const double t = h / bound[static_cast<size_t>(v)];
        // With t = h / bound the change is bound * (1 - 1 / (t * t + |t| + 1)) in the direction of
        // h, so it stays inside the bound. For t = 1 it is 2/3 of the bound, and for t = 10 about
        // 0.99 of it instead of 10 times.
        const double w = std::fabs(t) + 1;
        // Nearly h while |t| is small; held near the bound when it is large.
        const double value = u0[i] + h * w / (t * t + w);
        // Rows 1 to M hold field values and the next G rows hold globals; node is then the slot
        // inside that row or list.
        if (i <= m.M) {
            if (v <= F && v <= set.values.count && node >= 1 && node <= set.values[v].length)
                set.values[v][node] = value;
        } else if (node >= 1 && node <= set.globals.length) {
            set.globals[node] = value;
        }
    }
    // The multipliers move with the same fraction and no limit: the residual
    // carries their share of the field rows, so they are part of the state.
    if (m.K > 0 && problem.constraint_values.length < m.K)
        problem.constraint_values.resize(m.K, m.K);
    // The last K rows hold the multipliers. With M = 100, G = 2 and K = 3, rows 103 to 105 go to
    // constraint_values 1 to 3.
    for (int i = m.M + m.G + 1; i <= m.T && i <= u0.length && i <= x.length; ++i) {
        const int k = i - m.M - m.G;
        if (k <= problem.constraint_values.length)
            problem.constraint_values[k] = u0[i] + lambda * x[i];
    }
    evaluator.element.slices_source = nullptr;
    // The values have just changed, so the fits are invalidated and validated again before the
    // residual is built.
    if (problem.fits) {
        Fit::invalidate_fits(problem, 3, false);
        Fit::validate_fits(problem, problem.equation_fits, evaluator);
    }
    Residual::build_residual(problem, mesh, set, false, true, 0);
    return res_norm(problem);
}

// Searches along the correction m.x for a fraction that lowers the residual norm enough, applies
// it to uset and returns it. On entry m.x, m.r and residual_norm must belong to the current uset.
// On return residual_norm belongs to the updated solution and m.x again holds the full correction,
// which convergence reads.
double CGSolve::nlupdate(PDEData& problem, CompMesh& mesh, double min_fraction,
                         Evaluator& evaluator) {
    TRACE("CGSolve::nlupdate");
    MasterMatrix& m = problem.master;
    const int T = m.T;
    DVector& u0 = problem.work_vectors.get_work(T, T);
    DVector& atr = problem.work_vectors.get_work(T, T);
    // The starting point is copied before the first trial, because res_test overwrites uset and
    // the multipliers.
    m.gather(u0, problem.uset.values, problem.uset.globals, problem.constraint_values);
    const double f0 = problem.residual_norm;
    // g = (A^T r) . x: the slope of f along x is -g.
    sparse_ops::mtv(m.Tmx, atr, m.r);
    long double gsum = 0;
    for (int i = 1; i <= T && i <= m.x.length; ++i)
        gsum += static_cast<long double>(atr[i]) * m.x[i];
    const double g = static_cast<double>(gsum);
    // The correction is read again for the final update; keep it.
    DVector x("x", problem.thread_index);
    x = m.x;
    double lambda = 1, lp = 0, fp = 0, f = f0;
    for (int iteration = 1;; ++iteration) {
        f = res_test(problem, mesh, problem.uset, u0, x, evaluator, lambda, problem.CHANGECLAMP);
        // The accepted norm must fall by a share of the predicted slope. The floor of 0 still lets
        // an exactly zero residual pass when the predicted drop exceeds f0, and a norm that is not
        // a number fails the test.
        if (f <= std::max(0.0, f0 - problem.NRSLOPE * lambda * g)) break;
        double mu;
        if (iteration == 1) {
            // Minimum of the parabola through f0 with slope -g and the value at fraction 1. With
            // f0 = 1, g = 2 and f = 3 this gives 0.5 * 2 / (2 + 2) = 0.25.
            mu = 0.5 * g / ((f - f0) + g);
        } else {
            // Later tries fit f0 - g * t + b * t^2 + a * t^3 through the last two trials.
            // Continuing with f = 1.2 at 0.25 after 3 at 1, d1 = 0.7 and d2 = 4, so a = -9.6, b =
            // 13.6 and mu is about 0.08.
            const double d1 = f - f0 + lambda * g, d2 = fp - f0 + lp * g;
            const double a = (d1 / (lambda * lambda) - d2 / (lp * lp)) / (lambda - lp);
            const double b =
                (-lp * d1 / (lambda * lambda) + lambda * d2 / (lp * lp)) / (lambda - lp);
            // Without a cubic term the model is a parabola, and the general formula would divide
            // by zero.
            if (a == 0) {
                mu = g / (2 * b);
            } else {
                // A negative D means the cubic has no turning point, so the parabola formula
                // stands in and the cap below limits it.
                const double D = b * b + 3 * a * g;
                mu = D < 0 ? 0.5 * g / ((f - f0) + g) : (std::sqrt(D) - b) / (3 * a);
            }
            // Written so that a fraction that is not a number (an overflowed
            // residual) takes the bound: the search must still shrink.
            mu = mu <= 0.5 * lambda ? mu : 0.5 * lambda;
        }
        // One try cuts the fraction at most tenfold. The comparison also turns a mu that is not a
        // number into the floor, which matters on the first try, where the cap above does not
        // apply.
        mu = mu >= 0.1 * lambda ? mu : 0.1 * lambda;
        // Leaves lambda at the last fraction tried, not at the rejected mu, so the update below
        // uses a fraction whose residual was computed.
        if (mu <= min_fraction) break;
        problem.test_interrupt();
        lp = lambda;
        fp = f;
        lambda = mu;
    }
    if (FILE* out = debug_out())
        std::fprintf(out, "N-R STEP FRACTION=%g, RESIDUAL=%g, INITIAL=%g\n", lambda, f, f0);
    // The trials were limited by CHANGECLAMP, the final update by CHANGELIM. The solution is
    // therefore written once more, and residual_norm can differ from the f in the log.
    const double limit = problem.CHANGELIM < 0 ? 2.0 : problem.CHANGELIM;
    problem.residual_norm = res_test(problem, mesh, problem.uset, u0, x, evaluator, lambda, limit);
    m.x = x;
    problem.work_vectors.release_work(atr);
    problem.work_vectors.release_work(u0);
    return lambda;
}

// Step 1 stands before the loop with its own smallest fraction, 0.001, and is not tested against
// the goal, so a run that is not stopped goes through at least two steps.
void CGSolve::do_nonlinear(PDEData& problem, CompMesh& mesh, Evaluator& evaluator, int set_number) {
    TRACE("CGSolve::do_nonlinear");
    Platform::fault_guard("CGSolve::do_nonlinear", [&] {
        MasterMatrix& m = problem.master;
        const int nmax = problem.NEWTON > 0 ? problem.NEWTON : 40;
        const double tol = xerrlim(problem) * overshoot(problem);
        // Convergence asks for a thousandth of the limit that report_unconverged warns at: with a
        // limit of 0.002 the goal is 2e-6.
        const double goal = xerrlim(problem) * 0.001;
        problem.boundary_terms = 1;
        problem.time_terms = 0;
        problem.clear_table_error();
        m.set_strategy(problem.strategy);
        Loading::map_master(problem, mesh);
        // Taken after map_master because the default limit depends on master.T; T = 10000 gives
        // 2100.
        const int itlimit = iteration_limit(problem);
        problem.strategy.set_tolerances(itlimit, tol, 0);
        build_system(problem, mesh);
        problem.residual_norm = res_norm(problem);
        // Clears the pad, so the step row can only be added after it.
        ss_status(problem);
        const int row = step_row(problem, "Newton Step");
        solve_correction(problem);
        nlupdate(problem, mesh, 0.001, evaluator);
        iteration_ranges(problem, mesh);
        double e = convergence(problem);
        log_step(problem, set_number, 1, e);
        FILE* out = debug_out();
        if (out) std::fprintf(out, "NEWTON STEP %d/%d NORM=%g\n", 1, nmax, problem.residual_norm);
        push_convergence(problem, e);
        const auto clear_row = [row] {
            // Row 0 means no step row here, whereas ss_status passes 0 to start the whole pad
            // over.
            if (row > 0) SidePanel::report_clear(row);
        };
        if (problem.stop_code.load() > 103) {
            clear_row();
            return;
        }
        const double degrade = problem.DEGRADECG < 0 ? 100 : problem.DEGRADECG;
        int interval = std::max(problem.DEADTIME, problem.monitor_time);
        for (int step = 2;; ++step) {
            const int ms = run_monitors(problem, interval);
            problem.monitor_time = std::max(problem.monitor_time, ms);
            // The interval handed to the monitors never drops below the longest time they have
            // reported so far.
            interval = std::max(interval, ms);
            name_convergence_step(problem, step);
            show_step(problem, row, step);
            if (problem.residual_norm > 0) {
                build_system(problem, mesh);
                show_step(problem, row, step);
                const double t = degrade > 0 && e > 0 ? degrade * goal / e * tol : tol;
                problem.strategy.set_tolerances(itlimit, t, 0);
                solve_correction(problem);
                nlupdate(problem, mesh, problem.NRMINSTEP, evaluator);
            }
            problem.time_status(problem.status_row, false);
            iteration_ranges(problem, mesh);
            e = convergence(problem);
            log_step(problem, set_number, step, e);
            push_convergence(problem, e);
            problem.test_interrupt();
            if (out) {
                std::fprintf(out, "NEWTON STEP %d XNORM=%g RESNORM=%g %s\n", step, e,
                             problem.residual_norm, solver_label(m));
                if (process_switches().flush) std::fflush(out);
            }
            plot_observer().solution_changed(problem);
            // The goal is tested before the step limit, so a solution that converges on the last
            // permitted step is not reported. The negated comparison also ends the loop when e is
            // not a number.
            if (!(e > goal) || problem.stop_code.load() > 103) break;
            if (step >= nmax) {
                report_unconverged(problem, "Newton", step, e);
                break;
            }
        }
        clear_row();
    });
}
