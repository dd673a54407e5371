// The time loop of a time-dependent run: the startup steps from the initial
// values, then variable steps landing on plot and critical times, with the
// plots, histories, mesh adaptation and halt tests between steps.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "host/Dialog.h"
#include "host/GlobalData.h"
#include "control/PDEData.h"
#include "solve/StatusPlot.h"
#include "domain/Domain.h"
#include "expr/Evaluator.h"
#include "expr/Fit.h"
#include "expr/SolutionSet.h"
#include "expr/Tree.h"
#include "mesh/CompMesh.h"
#include "mesh/MeshDebugLink.h"
#include "mesh/MeshEntities.h"
#include "meshgen/CompRefine.h"
#include "meshgen/CoreRefine.h"
#include "solve/PlotObserver.h"
#include "runtime/ErrorEntries.h"
#include "runtime/ThreadContext.h"
#include "runtime/TraceStack.h"
#include "solve/Loading.h"
#include "solve/Measure.h"
#include "solve/AssemblySupport.h"
#include "solve/TimeSolve.h"
#include "toolkit/NormAccumulator.h"

namespace {


// A zero or negative TERRLIM counts as not given, and ERRLIM then serves for time as well.
double time_limit(const PDEData& pd) {
    return pd.TERRLIM > 0 ? pd.TERRLIM : pd.ERRLIM;
}
double space_limit(const PDEData& pd) {
    return pd.XERRLIM > 0 ? pd.XERRLIM : pd.ERRLIM;
}
double overshoot(const PDEData& pd) {
    return pd.OVERSHOOT > 0 ? pd.OVERSHOOT : 1e-4;
}
// Unlike the limits above, a MERGERR of zero counts as given and makes the merge limit zero; only
// a negative value falls back to 0.01. With MERGERR = -1 and a space limit of 0.002 the result is
// 2e-5.
double merge_limit(const PDEData& pd) {
    return (pd.MERGERR >= 0 ? pd.MERGERR : 0.01) * space_limit(pd);
}

void item_list(const std::vector<int32_t>& items, NVector& list) {
    for (int32_t k : items) list.push(k);
}

/// The variable ranges that scale the errors, from the set.
void get_range(PDEData& pd, CompMesh* mesh, const SolutionSet& u) {
    const int F = pd.field_count();
    // Field ranges need the mesh, global variables do not, so a run with globals alone still gets
    // its ranges. Both go through pd.measure_state, where startup reads the range that scales the
    // errors of the globals.
    if (F > 0 && mesh) Measure::get_urange(pd, *mesh, u, pd.measure_state);
    if (pd.variable_count > F) Measure::get_grange(pd, u, pd.measure_state);
}

void select_override(PDEData& pd) {
    pd.run_host().check_select_override();
}

bool gui() {
    return program_kind() != ProgramKind::batch;
}

/// Appends y to a trace of a status plot one step after the trace's last x.
void push_next(StatusPlotFront& plots, PDEData& pd, StatusPlotId id, int trace, double y) {
    plots.push_xy(pd, id, trace, plots.last_x(pd, id, trace) + 1, y);
}

/// The mesh counts of a step on the "Nodes/Cells" plot.
void push_mesh_counts(StatusPlotFront& plots, PDEData& pd, const CompMesh& mesh) {
    // Each trace counts x from its own last point, so both must be pushed at every call to stay
    // aligned.
    push_next(plots, pd, StatusPlotId::nodes, 0, mesh.nnodes);
    push_next(plots, pd, StatusPlotId::nodes, 1, mesh.ncells);
    plots.sync(pd, StatusPlotId::nodes);
}

/// Restores the Newton limit of the steps on every way out of the startup.
struct NewtonLimit {
    TimeState& ts;
    int saved;
    // The saved limit comes back in the destructor, because startup has several early returns when
    // the run is stopped.
    explicit NewtonLimit(TimeState& t) : ts(t), saved(t.newton_limit) { ts.newton_limit = 5; }
    ~NewtonLimit() { ts.newton_limit = saved; }
};

}  // namespace

// Finds a first step by comparison: two half steps of size d and order 1, then one step of size 2d
// and order 2 over the same interval. Their difference is the time error; if it is too large,
// everything goes back to the initial level and a smaller d is tried. On entry P holds the initial
// values, ts.T1 the start time and ts.dt the first d. On normal exit P is the solution at T0, N
// the one at T1, and L and M hold the initial level.
void TimeSolve::startup(Accumulators& A) {
    TraceScope trace("TimeSolve::startup");
    if (!mesh) Exec_Error("TimeSolve::startup without a mesh");
    TimeState& ts = pd.time_run;
    FILE* out = current_context()->out;
    SolutionSet &P = pd.uset, &N = pd.usetn, &M = pd.usetm, &L = pd.usetl;
    BorrowedEvaluator evaluator(*mesh, &P, pd.thread_index, ts.T0);
    Evaluator& E = *evaluator;
    E.problem = assembly::slot_of(pd);
    // M keeps the initial values untouched through all attempts, as the source for every retry.
    M.copy(P, pd.workers);
    N.copy(P, pd.workers);
    Loading::map_active_coefficients(pd, *mesh);
    NewtonLimit newton(ts);
    // T2 stays at the start time for the whole loop. Each attempt derives its T1 and T0 from it,
    // so a retry begins at the same time however far the failed one had moved them.
    ts.T2 = ts.T1;
    ts.previous_dt = ts.dt;
    get_range(pd, mesh, P);
    const int F = pd.field_count(), G = pd.variable_count - F;
    // ENORM is an exponent of two: 0, 1 and 2 give p = 1, 2 and 4. The accumulators are indexed by
    // variable number from 1, hence the extra entry.
    const int p = 1 << pd.ENORM;
    if (A.size() < static_cast<size_t>(pd.variable_count) + 1)
        A.resize(static_cast<size_t>(pd.variable_count) + 1, NormAccumulator(p));
    StatusPlotFront* plots = gui() ? status_plot_front() : nullptr;
    if (plots) {
        plots->clear(pd, StatusPlotId::steps);
        plots->clear(pd, StatusPlotId::errors);
    }
    // d is the half step of the current attempt and last_d that of the one before, kept for the
    // retry log. ts.dt cannot serve for this, as it is doubled for the whole step.
    double d = ts.dt, last_d = d;
    bool failed = false;
    int failure_row = 0;
    // Read afresh at each call, since the code can change during a solve. Codes up to 102 let the
    // startup go on.
    auto stop = [&] { return pd.stop_code.load() > 102; };
    for (;;) {
        pd.cycle = 0;
        ts.previous_dt = d;
        // Cleared for each attempt, so that the maximum of a rejected one does not survive into
        // the next.
        pd.time_error_record = MaxErr{};
        ts.T1 = ts.T2;
        ts.T0 = ts.T2 + d;
        tr_status();
        if (plots) {
            push_next(*plots, pd, StatusPlotId::steps, 0, d);
            plots->sync(pd, StatusPlotId::steps);
        }
        // The flag is never cleared: after a first failure every further pass is a retry and needs
        // the same restoration.
        if (failed) {
            if (gui()) {
                const int row = SidePanel::report(0, "STEP FAILED. RETRY", "");
                if (failure_row == 0) failure_row = row;
            }
            if (out) std::fprintf(out, "STEP FAILED. RETRY\n");
            log_retry(last_d, d);
            // Both levels return to the initial values, and on a moving mesh the nodes must go
            // back with them, or the old values would sit on displaced cells.
            N.copy(M, pd.workers);
            P.copy(M, pd.workers);
            if (pd.moving_mesh) move_nodes(M.values, M.derivatives);
        }
        last_d = d;
        ts.dt = d;
        check_halt();
        if (out) std::fprintf(out, "STARTUP HALF-STEP TIME (%g,%g) DTP=%g\n", ts.T1, ts.T0, ts.dt);
        step_status(0);
        if (pd.explicit_given) explicit_extrapolation(P);
        // The step corrects P's rate by W0 times every correction, so the
        // rate must start consistent with P, not at a rate the script gave
        // (that one stays with the initial level M).
        set_udot(1);
        // With FIXDT a failed solve is accepted and the run goes on with the same step. Otherwise
        // the step is cut tenfold, for example from 0.01 to 0.001, and the attempt starts over.
        if (!singlestep(1, E) && !pd.FIXDT) {
            d = ts.dt * 0.1;
            ts.dt = d;
            if (stop()) return;
            failed = true;
            continue;
        }
        set_udot(1);
        reset_dtinit(M.derivatives, M.global_derivatives, P.derivatives, P.global_derivatives);
        if (pd.BUSYMON) show_timeplots(1, true, ts.T0, ts.dt);
        if (stop()) return;
        pd.check_table_error();

        // The second half step: a failure here is retried like one of the
        // first, not carried into the error estimate.
        pd.cycle = 1;
        ts.T1 = ts.T0;
        ts.T0 = ts.T0 + ts.dt;
        // The first half's result becomes the previous level of the second half. It also stays in
        // N as the solution at T1 for the time integrals after the loop.
        N.copy(P, pd.workers);
        if (out) std::fprintf(out, "SECOND HALF-STEP TIME (%g,%g) DTP=%g\n", ts.T1, ts.T0, ts.dt);
        step_status(1);
        if (pd.explicit_given) explicit_extrapolation(P);
        // A stop request is part of this test so that it falls through to the return below and
        // does not start another attempt.
        if (!singlestep(1, E) && !pd.FIXDT && !stop()) {
            d = ts.dt * 0.1;
            ts.dt = d;
            failed = true;
            continue;
        }
        set_udot(1);
        if (pd.BUSYMON) show_timeplots(2, true, ts.T0, ts.dt);
        if (stop()) return;
        pd.check_table_error();

        // The whole step of order 2 over both halves, from the first one.
        pd.cycle = 2;
        // previous_dt still holds d from the top of the loop. Starting at 0 with d = 0.01, the
        // halves cover (0, 0.01) and (0.01, 0.02), and this step ends at 0.02 too. T1 stays at the
        // midpoint.
        ts.dt = 2 * ts.previous_dt;
        ts.T0 = ts.T2 + ts.dt;
        // Must come before the solve of order 2, which overwrites P; L is then the only copy of
        // the two-half-step result.
        L.copy(P, pd.workers);
        if (out) std::fprintf(out, "STARTUP WHOLE-STEP TIME (%g,%g) DTP=%g\n", ts.T1, ts.T0, ts.dt);
        step_status(0);
        ts.new_matrix = 1;
        time_weights(2);
        set_udot(2);
        if (pd.explicit_given) explicit_extrapolation(P);
        singlestep(2, E);
        set_udot(2);
        if (pd.BUSYMON) show_timeplots(2, true, ts.T0, ts.dt);
        if (stop()) return;
        pd.check_table_error();

        // The error: two half steps of order 1 (L) against one of order 2 (P).
        publish_levels();
        E.set_solution(&P, ts.T0);
        MaxErr& mx = pd.time_error_record;
        const DVector& range = pd.measure_state.range;
        // The range is indexed by variable number, so global j sits at F + j, after the fields.
        // Without a positive range the divisor is 1 and the error is absolute.
        for (int j = 1; j <= G; ++j) {
            const double r = F + j <= range.length && range[F + j] > 0 ? range[F + j] : 1;
            const double lg = j <= L.globals.length ? L.globals[j] : 0;
            const double pg = j <= P.globals.length ? P.globals[j] : 0;
            mx.update('G', 0, j, false, std::fabs((lg - pg) / r));
        }
        if (F > 0)
            accumulate_cell_errors(A, F, p, [this](int v) { return build_error_tree(v); }, mx, E);
        // The largest field norm decides, joined on a moving mesh by the change of cell volumes.
        double err = 0;
        for (int v = 1; v <= F; ++v) err = std::max(err, A[static_cast<size_t>(v)].norm());
        if (pd.moving_mesh) {
            int cell = 0, letter = 'x';
            err = std::max(err, vol_change(mesh->pos, mesh->nodevel, cell, letter));
        }
        // A step that blew up fails like a large error.
        if (!std::isfinite(err)) err = 1e300;
        ts.rms_time_error = err;
        ts.startup_time_error = mx.magnitude;
        // Undoes the doubling made for the whole step, so that ts.dt is again the half step.
        ts.dt = d;
        // A fixed step is accepted whatever its error, and a zero error must leave here before it
        // becomes a divisor.
        if (pd.FIXDT || err <= 0) break;
        // The error is taken to grow with the square of the step, and the result is capped at d,
        // so the startup never enlarges it. With d = 0.01 and a limit of 0.002, an error of 0.004
        // gives 0.00707, which is at least half of d: the attempt is kept and 0.00707 becomes the
        // next step.
        const double next = std::min(d * std::sqrt(time_limit(pd) / err), d);
        if (next >= 0.5 * d) {
            ts.dt = next;
            break;
        }
        // A retry uses one of two cuts. For d = 0.01 and a limit of 0.002, an error of 0.05
        // proposes 0.002 and retries with 0.005; an error of 1 proposes 0.00045 and retries with
        // 0.001.
        ts.dt = next < 0.1 * d ? 0.1 * d : 0.5 * d;
        if (gui()) {
            char text[40];
            std::snprintf(text, sizeof text, "%.7g", err);
            if (ts.rows.rms_terr > 0) SidePanel::report_value(ts.rows.rms_terr, text);
            std::snprintf(text, sizeof text, "%.7g", mx.magnitude);
            if (ts.rows.max_terr > 0) SidePanel::report_value(ts.rows.max_terr, text);
        }
        if (plots) {
            // All traces take the same x, so the values of one attempt line up. The plot may have
            // been set up with four traces or five, hence the minimum.
            const double x = plots->last_x(pd, StatusPlotId::errors, 0) + 1;
            const double values[5] = {0, 0, mx.magnitude, err, 0};
            const int traces = std::min(plots->traces(pd, StatusPlotId::errors), 5);
            for (int k = 0; k < traces; ++k)
                plots->push_xy(pd, StatusPlotId::errors, k, x, values[k]);
            plots->sync(pd, StatusPlotId::errors);
        }
        d = ts.dt;
        failed = true;
    }

    tmeasure(E);
    // L held the comparison solution until now; from here it is the level at T2, behind N at T1
    // and P at T0.
    L.copy(M, pd.workers);
    pd.cycle = 2;
    ts.step_count = 2;
    NVector items;
    item_list(pd.time_items, items);
    E.set_solution(&N, ts.T1);
    // The integrals advance only after an attempt is accepted, since an advance made in a rejected
    // one would remain in them. The two intervals go in time order, each with the solution at its
    // end.
    Fit::advance_time_integrals(pd, items, E, ts.T2, ts.T1);
    E.set_solution(&P, ts.T0);
    Fit::advance_time_integrals(pd, items, E, ts.T1, ts.T0);
    tr_status();
    log_step();
    Fit::invalidate_fits(pd, 3, false);
    if (pd.moving_mesh) move_nodes(P.values, P.derivatives);
    if (pd.history_numbers.length > 0) {
        Fit::invalidate_fits(pd, 3, false);
        plot_observer().history_point(pd, ts.T0, P, E, 'T');
    }
    show_timeplots(2, false, ts.T0, ts.dt);

    if (pd.STARTUPREGRID && pd.REGRID && pd.stop_code.load() < 103) {
        if (CompRefine::refine(*mesh, pd.CELL_LIMIT, pd.CELLMERGE != 0, space_limit(pd),
                               merge_limit(pd)) > 0) {
            if (mesh_debug_link().redraw_status_mesh) mesh_debug_link().redraw_status_mesh(pd);
            tr_status();
            Loading::map_master(pd, *mesh);
            size_time();
            Fit::invalidate_fits(pd, 1, false);
            mesh->clear_change_lists();
            plot_observer().mesh_changed(pd);
            // Both flags describe the mesh before refinement and must be dropped with it.
            pd.activemap_valid = 0;
            pd.bctables_valid = 0;
        }
    }
    if (plots) push_mesh_counts(*plots, pd, *mesh);
    if (gui() && failure_row > 0) SidePanel::report_clear(failure_row);
}

// Runs the whole time range: sets the first step, gives all levels the initial values, lets
// startup take the first steps, then repeats shift, halt test, step choice, controlstep, outputs
// and mesh changes. Returns 8 after a normal end or a user halt condition, and 11 when the stop
// code is 1 or more at the end.
int TimeSolve::evolve() {
    TraceScope trace("TimeSolve::evolve");
    if (!mesh) Exec_Error("TimeSolve::evolve without a mesh");
    TimeState& ts = pd.time_run;
    FILE* out = current_context()->out;
    const bool batch = !gui();
    SolutionSet &P = pd.uset, &N = pd.usetn, &M = pd.usetm, &L = pd.usetl;
    BorrowedEvaluator evaluator(*mesh, &P, pd.thread_index, ts.T0);
    Evaluator& E = *evaluator;
    E.problem = assembly::slot_of(pd);
    pd.strategy.set_names(pd.variable_name_list);
    const int V = pd.variable_count;
    Accumulators A(static_cast<size_t>(V) + 1, NormAccumulator(1 << pd.ENORM));

    pd.cycle = 0;
    ts.step_count = 0;
    pd.shown_set = 0;
    // The first positive value wins: initial_step, DELTAT, then a ten-thousandth of the time
    // range, so a run from 0 to 10 starts with 0.001. An empty range would give 0, which is
    // replaced by 1e-4.
    const double given = pd.initial_step > 0 ? pd.initial_step : pd.DELTAT;
    double d0 = given > 0 ? given : (pd.end_time - pd.start_time) * 1e-4;
    if (d0 == 0) d0 = 1e-4;
    // The startup ends at start + 2 d0: a step longer than half the time
    // range would put the whole run past its end time, and its halt
    // threshold (a fraction of d0) out of reach of the steps the problem
    // needs.
    const double range = pd.end_time - pd.start_time;
    // For a range of 1 and a given step of 3, d0 becomes 0.5 and the startup ends exactly at the
    // end time.
    if (range > 0 && d0 > range / 2) d0 = range / 2;
    ts.dt = ts.previous_dt = ts.stored_proposal = ts.initial_dt = d0;
    ts.T0 = ts.T1 = ts.T2 = ts.T3 = pd.start_time;
    L.copy(P, pd.workers);
    M.copy(P, pd.workers);
    N.copy(P, pd.workers);
    size_time();
    if (batch) {
        std::fputs("<00>", stdout);
        std::fflush(stdout);
    }
    // A sorted copy, because the loop erases times from the front as they are passed; the list in
    // pd stays whole.
    std::vector<double> critical = pd.critical_times;
    std::sort(critical.begin(), critical.end());

    StatusPlotFront* plots = gui() ? status_plot_front() : nullptr;
    if (plots) {
        // Separate space and time limits get a bar each; the floors sit at
        // the linear solver's relative accuracy below each limit.
        const int traces = pd.front_items.empty() && pd.resolve_items.empty() ? 4 : 5;
        const double xlim = space_limit(pd), tlim = time_limit(pd), f = overshoot(pd);
        if (tlim == xlim)
            plots->setup_errors(pd, StatusPlotId::errors, traces, pd.ERRLIM, f * pd.ERRLIM);
        else
            plots->setup_time_errors(pd, StatusPlotId::errors, traces, xlim, f * xlim, tlim,
                                     f * tlim);
        plots->setup_convergence(pd, StatusPlotId::convergence, 1, pd.ERRLIM * f);
        plots->setup_log(pd, StatusPlotId::steps, 1);
    }

    // The linear solver's limits of the steps.
    const int unknowns = mesh->meshdof * pd.field_count() + V - pd.field_count();
    // Without ITERATE the limit grows with the root of the unknowns: 10000 of them give 1100
    // iterations.
    const int limit =
        pd.ITERATE > 0 ? pd.ITERATE
        : unknowns <= 0
            ? 1000
            : static_cast<int>(std::floor(std::sqrt(static_cast<double>(unknowns)))) + 1000;
    const double tol = overshoot(pd) * space_limit(pd);
    pd.strategy.set_tolerances(limit, tol, 0);

    NVector items;
    item_list(pd.time_items, items);
    // An interval of zero length at the start time, passed before the first history point and
    // plots are made.
    Fit::advance_time_integrals(pd, items, E, ts.T1, ts.T1);
    select_override(pd);
    if (pd.history_numbers.length > 0) plot_observer().history_point(pd, pd.start_time, P, E, 'T');
    show_timeplots(0, false, ts.T1, ts.dt);

    // With no variables there is nothing to solve, and the loop below only carries the time
    // forward.
    if (V > 0) startup(A);

    const double w0 = next_plot_time(ts.T1);
    if (w0 > ts.T1) ts.dt = std::min(ts.dt, (w0 - ts.T1) / 2);
    // The loop takes its step from stored_proposal, not from ts.dt, so the shortened value has to
    // be stored here.
    ts.stored_proposal = ts.dt;
    set_udot(2);

    if (pd.stop_code.load() < 103) {
        get_range(pd, mesh, P);
        double p = ts.dt;
        // The body runs at least once. The loop ends once T0 is within a ten-thousandth of a step
        // of the end time, so that rounding in T0 does not cause one more tiny step.
        do {
            ++pd.cycle;
            select_override(pd);
            tr_status();
            pd.clear_table_error();
            // After the shift T1 is the time already reached, and the halt test, the plot distance
            // and the new T0 all count from it.
            timeshift();

            if (pd.halt_condition) {
                // The fits named by the condition must be current before it is evaluated on the
                // solution at T1.
                Fit::validate_fits(pd, pd.halt_fits, E);
                E.set_solution(&P, ts.T1);
                // The condition is read at the centre of cell 1, so that
                // field values in it have a place.
                double value = 0;
                if (mesh->ncells >= 1) {
                    mesh->load_element(E.element, 1);
                    E.locator = &E.element.locator;
                    E.locator->attach(E.element);
                    E.element.slices_source = nullptr;
                    E.load_slices();
                    // The centre is the mean of the cell's dim + 1 corners: a triangle (0,0),
                    // (3,0), (0,3) gives (1,1).
                    const int k = mesh->dim + 1;
                    DPoint3 z{0, 0, 0};
                    for (int i = 1; i <= k; ++i) {
                        const DPoint3& q = mesh->pos[mesh->nodix(1, i)];
                        z.x += q.x / k, z.y += q.y / k, z.z += q.z / k;
                    }
                    value = E.eval_root_p3(pd.halt_condition, z.x, z.y, z.z);
                } else {
                    value = E.eval_root(pd.halt_condition);
                }
                if (value != 0) {
                    forceplots();
                    pd.log_timed("Halt on User Condition\n");
                    // The dialog is skipped for batch children and silent runs; the log entry is
                    // written in either case.
                    const bool child = pd.run_host().batch_child();
                    if (!child && !global_data().silent)
                        Dialog::askok(nullptr, "Halt", "Halt on User Condition");
                    return 8;
                }
            }

            double dt = ts.stored_proposal;
            double w = next_plot_time(ts.T1) - ts.T1;
            uint8_t forced = 0;
            // The step may stretch by up to a quarter to land on a plot time. With a proposal of
            // 0.1, a distance of 0.12 is taken in one step, not as 0.1 and a sliver of 0.02; at
            // 0.13 the proposal stands.
            if (w > 0 && w < 1.25 * ts.stored_proposal) {
                dt = w;
                forced = 1;
            }
            while (!critical.empty() && critical.front() <= ts.T1) critical.erase(critical.begin());
            // Compared with the step as already adjusted for plots. w follows dt because the test
            // after controlstep needs the length of the forced step.
            if (!critical.empty() && critical.front() - ts.T1 < 1.25 * dt) {
                dt = w = critical.front() - ts.T1;
                critical.erase(critical.begin());
                forced = 1;
            }
            // The cap replaces the stored proposal as well, so the next cycle starts from the
            // capped size.
            if (pd.step_limit > 0 && pd.step_limit < dt)
                ts.stored_proposal = dt = w = pd.step_limit;

            ts.dt = dt;
            ts.T0 = ts.T1 + dt;
            if (out)
                std::fprintf(out, "\nCYCLE %d TIME (%g,%g), DTP=%g, %d NODES, %d CELLS, %d DOF\n",
                             pd.cycle, ts.T1, ts.T0, dt, mesh->nnodes, mesh->ncells, mesh->meshdof);
            if (V == 0) {
                ts.stored_proposal = dt;
            } else {
                Fit::invalidate_fits(pd, 3, false);
                // The cycles pass 1e-12 as the last argument where the startup passed 0, so the
                // tolerances are set again here.
                pd.strategy.set_tolerances(limit, tol, 1e-12);
                const double next = controlstep(p, forced, A, E, dt);
                // A step cut short to land on a time says little about the size the solution
                // allows. With a proposal of 0.1, a forced step of 0.01 and next = 0.02, the 0.1
                // is kept; next = 0.005 is below the forced step and is taken, as the error asks
                // for less. FIXDT keeps the proposal in either case.
                if (!pd.FIXDT && !(forced && next >= w)) ts.stored_proposal = next;
            }
            if (plots) {
                push_next(*plots, pd, StatusPlotId::steps, 0, ts.dt);
                plots->sync(pd, StatusPlotId::steps);
            }
            // The evaluator must point at the new solution and time before the integrals, measures
            // and history point use it.
            E.set_solution(&P, ts.T0);
            Fit::advance_time_integrals(pd, items, E, ts.T1, ts.T0);
            tmeasure(E);
            if (plots) push_mesh_counts(*plots, pd, *mesh);
            tr_status();
            pd.check_table_error();
            log_step();
            Fit::invalidate_fits(pd, 3, false);
            if (pd.history_numbers.length > 0) plot_observer().history_point(pd, ts.T0, P, E, 'T');
            show_timeplots(pd.cycle, false, ts.T0, ts.dt);

            // What a changed mesh invalidates, after a reconnection or a regrid.
            const auto after_mesh_change = [&] {
                if (mesh_debug_link().redraw_status_mesh) mesh_debug_link().redraw_status_mesh(pd);
                tr_status();
                size_time();
                Fit::invalidate_fits(pd, 1, false);
                plot_observer().mesh_changed(pd);
                mesh->clear_change_lists();
                pd.activemap_valid = 0;
                pd.bctables_valid = 0;
            };
            // Tells the redraw at the end of the cycle that after_mesh_change has already done it.
            bool regridded = false;
            // Reconnection and refinement exclude each other within a cycle: a moving mesh with a
            // reconnect list does not reach the regrid branch, even when nothing was reconnected.
            if (pd.moving_mesh && pd.reconnect_list) {
                if (mesh->domain && mesh->domain->periodics.count > 0)
                    CompRefine::reconnect_periodics(*mesh);
                if (CompRefine::do_reconnections(*mesh, E) > 0) {
                    // Insertions and purges change the nodes and cells:
                    // rebuild what the regrid branch rebuilds.
                    regridded = true;
                    after_mesh_change();
                    tmeasure(E);
                }
            } else if (pd.REGRID && pd.stop_code.load() < 103) {
                const double split = space_limit(pd), merge = merge_limit(pd);
                // The count comes first, so refine is called only if it finds cells to change.
                // Merging is switched off after a forced step, while splitting remains possible.
                if (CoreRefine::count_over_limit(*mesh, mesh->measure, split, merge) > 0 &&
                    CompRefine::refine(*mesh, pd.CELL_LIMIT, pd.CELLMERGE != 0 && !forced, split,
                                       merge) > 0) {
                    regridded = true;
                    after_mesh_change();
                }
            }
            // Moved nodes change the picture even when the cells stay the same.
            if (pd.moving_mesh && !regridded && mesh_debug_link().redraw_status_mesh)
                mesh_debug_link().redraw_status_mesh(pd);
            pd.test_interrupt();
            // Counted with the run's other dots, so that the count after
            // every fiftieth is the number of dots before it.
            if (batch) pd.progress_tick();
        } while (ts.T0 + 1e-4 * ts.dt <= pd.end_time && pd.stop_code.load() < 103);
    }
    // Leaves the free proposal as the step size, not the length of a last step cut to land on a
    // time.
    ts.dt = ts.stored_proposal;
    tr_status();
    return pd.stop_code.load() >= 1 ? 11 : 8;
}
