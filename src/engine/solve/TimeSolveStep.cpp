// One implicit time step: the equation sets solved in turn at the new time
// by Newton's method or one linear solve, each correction carried into the
// time derivative through the weight of the new level.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "host/Dialog.h"
#include "host/GlobalData.h"
#include "control/PDEData.h"
#include "solve/StatusPlot.h"
#include "expr/EquationGroup.h"
#include "expr/Fit.h"
#include "expr/SolutionSet.h"
#include "mesh/CompMesh.h"
#include "mesh/MeshEntities.h"
#include "solve/PlotObserver.h"
#include "runtime/FaultGuard.h"
#include "runtime/ThreadContext.h"
#include "runtime/TraceStack.h"
#include "solve/Coupling.h"
#include "solve/Loading.h"
#include "solve/Measure.h"
#include "solve/Residual.h"
#include "solve/TimeSolve.h"
#include "toolkit/NormAccumulator.h"
#include "toolkit/SparseCG.h"

namespace {

/// The time-error limit: TERRLIM, or ERRLIM when it is not positive.
double time_limit(const PDEData& pd) {
    return pd.TERRLIM > 0 ? pd.TERRLIM : pd.ERRLIM;
}

/// The convergence factor of the step: OVERSHOOT, else its default.
double overshoot(const PDEData& pd) {
    // Without an OVERSHOOT setting, runs with eigen set converge to a factor a hundred times
    // smaller.
    if (pd.OVERSHOOT > 0) return pd.OVERSHOOT;
    return pd.eigen ? 1e-6 : 1e-4;
}

int elapsed_ms(int64_t start) {
    return static_cast<int>(GlobalData::now_ms() - start);
}

}  // namespace

bool TimeSolve::time_dependent(int v) const {
    if (v < 1 || v > pd.variable_count || static_cast<size_t>(v) >= pd.variables.size())
        return false;
    const VariableRecord& r = pd.variables[static_cast<size_t>(v)];
    // A mesh mover with a velocity condition counts too, even when its record is not marked
    // time-dependent.
    return r.time_dependent || (r.move_coord != 0 && r.velocity_bc);
}

// The weight gearstep puts on a correction of variable v before taking norms: the reciprocal of
// its range, so that variables of different size can be compared.
double TimeSolve::variable_scale(int v) const {
    const DVector& range = pd.measure_state.range;
    // A variable without a range yet is taken unscaled, never divided by 0.
    const double r = v >= 1 && v <= range.length && range[v] > 0 ? range[v] : 1;
    double s = 1 / r;
    const bool mover = v >= 1 && v <= pd.variable_count &&
                       static_cast<size_t>(v) < pd.variables.size() &&
                       pd.variables[static_cast<size_t>(v)].move_coord != 0;
    if (!time_dependent(v) && !mover) {
        // A variable without a time derivative converges to a tighter share
        // of the time-error limit.
        const double changelim = pd.CHANGELIM > 0 ? pd.CHANGELIM : 0.5;
        // With a limit of 0.002 and a range of 10, the weight becomes 0.1 * 0.002 / 1000 = 2e-7
        // without CHECK_SS, and 0.1 * 0.002 / 0.5 = 4e-4 with CHECK_SS and the default change
        // limit.
        const double R = pd.CHECK_SS ? changelim : 1000;
        s *= time_limit(pd) / R;
    }
    return s;
}

// Solves the assembled system and records status and iteration count under the given set; a set
// below 1 skips these records. Negative results are failures, and other statuses, such as the
// iteration limit, are left for gearstep to judge.
int TimeSolve::tsolve(int set) {
    TraceScope trace("TimeSolve::tsolve");
    TimeState& ts = pd.time_run;
    MasterMatrix& mm = pd.master;
    mm.solver.workers = pd.workers;
    if (global_data().fault_test != 0) Platform::test_exception(global_data().fault_test);
    const int r = mm.solve(false, 10);
    if (set >= 1) {
        if (ts.set_status.length < set) ts.set_status.resize(set, set);
        ts.set_status[set] = r;
    }
    // Has to happen before gearstep reads mm.x, which it adds to the solution as it stands.
    mm.unscale_solution();
    // set_status counts sets from 1 and cg_counts from 0, hence the different indices. The count
    // is capped at the largest int16_t, since 40000 iterations would otherwise wrap to a negative
    // number.
    if (set >= 1) {
        if (pd.cg_counts.size() < static_cast<size_t>(set)) pd.cg_counts.resize(set);
        pd.cg_counts[static_cast<size_t>(set) - 1].push_back(
            static_cast<int16_t>(std::min(mm.solver.iteration, 32767)));
    }
    if (r < 0) {
        const std::string line = std::string("***** ") + SparseCG::status_name(r) + "\n";
        pd.log_timed(line.c_str());
        ts.solver_failed = 1;
        ts.failure_status = r;
    }
    return r;
}

// Solves the sets one after the other, each correcting P in place, so later sets see the results
// of earlier ones. False means that a linear solve failed or that the corrections grew too large.
// A failed solve ends only its own set's iteration; the remaining sets still run.
bool TimeSolve::gearstep(Evaluator& evaluator) {
    TraceScope trace("TimeSolve::gearstep");
    if (!mesh) Exec_Error("TimeSolve::gearstep without a mesh");
    TimeState& ts = pd.time_run;
    const int64_t start = GlobalData::now_ms();
    const bool timing = process_switches().timing;
    FILE* out = current_context()->out;
    const bool gui = program_kind() != ProgramKind::batch;
    StatusPlotFront* plots = gui ? status_plot_front() : nullptr;
    SolutionSet &P = pd.uset, &N = pd.usetn;

    // PREFER_STABILITY iterates every set up to three times, re-fitting
    // the non-local items at every iteration.
    if (pd.PREFER_STABILITY) {
        // max keeps a larger limit already in force. The value is stored in ts and is not put back
        // at the end of the step.
        ts.newton_limit = std::max(ts.newton_limit, 3);
        ts.refit_each_iteration = 1;
    }
    ts.new_matrix = 1;
    pd.time_terms = 1;
    pd.boundary_terms = 1;
    const int F = pd.field_count(), V = pd.variable_count;
    const int p = 1 << pd.ENORM;
    std::vector<NormAccumulator> acc(static_cast<size_t>(V) + 1);
    for (NormAccumulator& a : acc) a.init(p);
    DVector xnorms, ru;
    xnorms.resize(V, V);
    ru.resize(V, V);
    xnorms.fill(0);
    int D = 0;
    for (int v = 1; v <= V; ++v) D += time_dependent(v) ? 1 : 0;
    bool ok = true;

    Fit::validate_fits(pd, pd.equation_fits, evaluator);
    if (timing && out) std::fprintf(out, "Timing: Validate %d ms\n", elapsed_ms(start));
    pd.shown_set = 0;
    const int S = static_cast<int>(pd.equation_groups.size());
    ts.set_status.resize(S, S);
    ts.set_status.fill(0);
    pd.cg_counts.assign(static_cast<size_t>(S), {});
    Loading::map_active_coefficients(pd, *mesh);

    // With the default factor 1e-4 and a limit of 0.002, a set has converged once its norm falls
    // below 2e-7.
    const double target = overshoot(pd) * time_limit(pd);
    // The escape test sums over every iteration of every set.
    double total_t = 0;
    for (int s = 1; s <= S; ++s) {
        EquationGroup& group = pd.group_list.at(pd.equation_groups[static_cast<size_t>(s) - 1]);
        NVector vars, eqs;
        bool nonlinear = false;
        if (!group.coupled_vars(vars, eqs, nonlinear)) continue;
        // The active lists the assembly and the residual follow: each
        // variable of the set with its equation.
        pd.global_ids.assign(1, 0);
        pd.global_slots.assign(1, 0);
        for (int k = 1; k <= vars.length && k <= eqs.length; ++k) {
            pd.global_ids.push_back(vars[k]);
            pd.global_slots.push_back(eqs[k]);
        }
        pd.global_count = static_cast<int>(pd.global_ids.size()) - 1;
        pd.cg_counts[static_cast<size_t>(s) - 1].clear();
        const char* label = nonlinear ? "Newton Step" : "Linear Step";
        if (S != 1) pd.shown_set = s;
        // The rebuilt rows end with the step row, showing the iteration.
        int iteration = 1;
        // iteration is captured by reference, so each call shows the current pass. tr_status comes
        // first because it clears the panel, the old step row included.
        auto show = [&] {
            if (!gui) return;
            tr_status();
            SidePanel::report(0, label, std::to_string(iteration).c_str());
        };
        show();
        for (int k = 1; k <= vars.length; ++k) {
            const int v = vars[k];
            // A nonlinear set that contains a mesh mover may take at least two passes. The raised
            // limit stays for the sets after it; linear sets ignore it when K is chosen.
            if (v >= 1 && v <= V && static_cast<size_t>(v) < pd.variables.size() &&
                pd.variables[static_cast<size_t>(v)].move_coord != 0)
                ts.newton_limit = std::max(ts.newton_limit, 2);
        }

        // The ranges come from N and not from P, which the passes change. variable_scale reads
        // them from measure_state.
        Measure::get_urange(pd, *mesh, N, pd.measure_state);
        Measure::get_grange(pd, N, pd.measure_state);
        pd.master.set_strategy(pd.strategy);
        Loading::map_master(pd, *mesh);
        const int64_t built = GlobalData::now_ms();
        // The matrix of the first pass is built ahead of the loop, which rebuilds it only from the
        // second pass on.
        Coupling::build_matrix(pd, *mesh, P, ts.T0);
        if (timing && out) std::fprintf(out, "Timing: Build Matrix %d ms\n", elapsed_ms(built));
        show();

        int K = nonlinear ? std::max(1, ts.newton_limit) : 1;
        if (s == 1 && plots)
            plots->setup_convergence(pd, StatusPlotId::convergence, 1, target);
        double x0 = 0;
        int limit_stops = 0;
        for (int i = 1; i <= K; ++i) {
            iteration = i;
            if (pd.moving_mesh) move_nodes(P.values, P.derivatives);
            if (ts.refit_each_iteration) Fit::validate_fits(pd, pd.equation_fits, evaluator);
            if (i > 1) {
                const int64_t rebuilt = GlobalData::now_ms();
                Coupling::build_matrix(pd, *mesh, P, ts.T0);
                if (timing && out)
                    std::fprintf(out, "Timing: Build Matrix %d ms\n", elapsed_ms(rebuilt));
                show();
            }
            if (K != 1 && plots) {
                char title[48];
                std::snprintf(title, sizeof title, "log Convergence(%d)", i);
                plots->rename(pd, StatusPlotId::convergence, title);
            }
            Residual::build_residual(pd, *mesh, P, true, true, ts.T0);
            const int r = tsolve(s);
            if (r < 0) {
                ok = false;
                break;
            }
            MasterMatrix& mm = pd.master;
            const double x = mm.Xnorm;
            double b = 1;
            // The correction is scaled by the last update norm over this one, held between 0.1 and
            // 1: 2 followed by 8 gives 0.25. In the first pass x0 is 0, so b is 0.1. Each such
            // pass extends K by one, at most three times, so even a linear set can take four
            // passes.
            if (r == cg_status::IterationLimit && limit_stops < 3) {
                // An unfinished iterative solve is trusted only as far as the
                // previous update norm allows.
                ++limit_stops;
                b = x > 0 ? std::clamp(x0 / x, 0.1, 1.0) : 0.1;
                ++K;
                if (out)
                    std::fprintf(out,
                                 "CG FlagILimit it=%d limit=%d cgxnorm=%g cgxnorm0=%g "
                                 "backtrack=%g\n",
                                 mm.solver.iteration, mm.solver.Itlimit, x, x0, b);
            }
            x0 = x;

            for (int v = 1; v <= V; ++v) ru[v] = variable_scale(v);
            std::vector<uint8_t> in_set(static_cast<size_t>(V) + 1, 0);
            for (int k = 1; k <= vars.length; ++k) {
                const int v = vars[k];
                if (v < 1 || v > V) continue;
                in_set[static_cast<size_t>(v)] = 1;
                acc[static_cast<size_t>(v)].clear();
            }
            const double W0 = ts.W0;
            const int rows = mm.I + mm.B + mm.G;
            for (int row = 1; row <= rows && row <= mm.x.length; ++row) {
                int v = 0, c = 0;
                mm.row_info(row, v, c);
                const double d = mm.x[row];
                // Numbers up to F are fields with a list of coefficients. F + 1 to V are globals
                // with one value each, so v = 5 with F = 3 is global 2.
                if (v >= 1 && v <= F) {
                    if (v > P.values.count || c < 1 || c > P.values[v].length) continue;
                    P.values[v][c] += b * d;
                    // The derivative contains W0 times the new value, so it has to move along with
                    // it: W0 = 10, b = 1 and d = 0.02 add 0.2. Otherwise the next residual would
                    // combine a value and a derivative that disagree.
                    if (v <= P.derivatives.count && c <= P.derivatives[v].length)
                        P.derivatives[v][c] += W0 * b * d;
                } else if (v > F && v <= V) {
                    c = v - F;
                    if (c > P.globals.length) continue;
                    P.globals[c] += b * d;
                    if (c <= P.global_derivatives.length) P.global_derivatives[c] += W0 * b * d;
                } else {
                    continue;
                }
                // The norm takes the full d and not b * d, so a correction does not pass as
                // converged just because it was cut back. Variables outside the set are corrected
                // but not measured.
                if (in_set[static_cast<size_t>(v)])
                    acc[static_cast<size_t>(v)].add(c, v, d * ru[v]);
            }

            double sigma = 0, sigma_t = 0;
            int counted = 0;
            for (int k = 1; k <= vars.length; ++k) {
                const int v = vars[k];
                if (v < 1 || v > V) continue;
                const NormAccumulator& a = acc[static_cast<size_t>(v)];
                xnorms[v] = a.norm();
                // The means are averaged over the set before the root is taken, so the test
                // concerns the set as a whole and not its worst variable.
                sigma += a.mean();
                if (time_dependent(v)) sigma_t += a.mean();
                ++counted;
            }
            total_t += sigma_t;
            const double dnorm = norm_root(p, sigma / std::max(counted, 1));
            if (out) {
                std::fprintf(out, "EQset %d %s %d of %d DNORM=%g \n", s, label, i, K, dnorm);
                xnorms.print(out, "Variable Convergence:", pd.digits, 5);
            }
            if (dnorm < target) break;
            // P has just changed, so the fits are marked for renewal by validate_fits at the start
            // of the next pass.
            if (ts.refit_each_iteration) Fit::invalidate_fits(pd, 3, false);
            // Stopping here leaves P as corrected so far and skips the escape test below.
            if (pd.stop_code.load() > 102) {
                pd.shown_set = 0;
                return ok;
            }
        }
        if (timing && out)
            std::fprintf(out, "GearStep: Finish EqSet %d at %d ms\n", s, elapsed_ms(start));
    }
    pd.shown_set = 0;
    if (S > 1 && gui) tr_status();
    if (D > 0) {
        // total_t adds up all passes of all sets, so many moderate corrections can exceed the
        // bound together. D is the number of time-dependent variables; without one there is no
        // test.
        const double escape = norm_root(p, total_t / D);
        if (escape > 100) {
            if (out) std::fprintf(out, "Large-Error Escape (%g)\n", escape);
            ok = false;
        }
    }
    return ok;
}

// The weights must be set before gearstep, which uses W0 for the derivatives. The mesh is moved
// once more afterwards because the last correction to P comes after the last move_nodes in
// gearstep; only then are the bounds taken and the plots told.
bool TimeSolve::singlestep(int order, Evaluator& evaluator) {
    TraceScope trace("TimeSolve::singlestep");
    time_weights(order);
    publish_levels();
    const bool ok = gearstep(evaluator);
    if (pd.moving_mesh && mesh) {
        move_nodes(pd.uset.values, pd.uset.derivatives);
        mesh->node_bounds();
        plot_observer().mesh_changed(pd);
    }
    return ok;
}

// Takes node positions from U and node velocities from dU, then the bulges from U. movers[k] is
// the variable that gives coordinate k; where it is below 1, that coordinate is left alone.
void TimeSolve::move_nodes(const DVector2& U, const DVector2& dU) {
    TraceScope trace("TimeSolve::move_nodes");
    if (!mesh) return;
    CompMesh& m = *mesh;
    int var[4] = {0, 0, 0, 0};
    for (int k = 1; k <= 3; ++k) var[k] = pd.movers[k];
    // A missing variable or coefficient reads as 0, so no access goes outside the rows.
    auto value = [](const DVector2& rows, int v, int c) {
        return v <= rows.count && c >= 1 && c <= rows[v].length ? rows[v][c] : 0.0;
    };
    auto set = [](DPoint3& p, int k, double x) { (k == 1 ? p.x : k == 2 ? p.y : p.z) = x; };
    if (m.nodevel.length < m.nnodes) m.nodevel.resize(m.nnodes, m.nodemax);
    for (int n = 1; n <= m.nnodes; ++n) {
        const int c =
            m.nodecoflist.count >= 1 && n <= m.nodecoflist[1].length ? m.nodecoflist[1][n] : 0;
        if (c < 1) continue;
        for (int k = 1; k <= 3; ++k) {
            if (var[k] < 1) continue;
            set(m.pos[n], k, value(U, var[k], c));
            set(m.nodevel[n], k, value(dU, var[k], c));
        }
    }
    if (m.bulge.length == 0) return;
    const bool legs = m.dim == 3;
    const LVector2& list = legs ? m.legcoflist : m.sidecoflist;
    const int count = legs ? m.nlegs : m.nsides;
    if (list.count < 1) return;
    for (int e = 1; e <= count && e <= m.bulge.length; ++e) {
        // An edge that is not warped, or has no coefficient, gets a bulge of 0 in every moved
        // coordinate, so an earlier value cannot keep it bent.
        const int c = e <= list[1].length ? list[1][e] : 0;
        const bool warped = legs ? (m.legflags[e] & LegFlags::WARPED) != 0
                                 : (m.sideflags[e] & SideFlags::WARPED) != 0;
        for (int k = 1; k <= 3; ++k) {
            if (var[k] < 1) continue;
            set(m.bulge[e], k, warped && c >= 1 ? value(U, var[k], c) : 0.0);
        }
    }
}
