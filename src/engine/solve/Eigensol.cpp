// The grid and pass loops of the subspace eigensolver, the inverse-iteration
// step and the status rows of an eigenvalue run.

#include "solve/Eigensol.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "host/Dialog.h"
#include "host/GlobalData.h"
#include "control/PDEData.h"
#include "solve/StatusPlot.h"
#include "expr/EvaluatorHooks.h"
#include "runtime/Mutex.h"
#include "runtime/ThreadContext.h"
#include "runtime/TraceStack.h"
#include "toolkit/SparseProducts.h"

namespace {

FILE* thread_output() {
    ThreadContext* context = current_context();
    return context && context->out ? context->out : stdout;
}

/// XERRLIM, which is ERRLIM unless the script sets it.
double spatial_limit(const PDEData& p) {
    return p.XERRLIM > 0 ? p.XERRLIM : p.ERRLIM;
}

/// OVERSHOOT, whose default in an eigenvalue run is 1e-6.
double overshoot(const PDEData& p) {
    return p.OVERSHOOT > 0 ? p.OVERSHOOT : 1e-6;
}

/// The eigenvalue vectors hold s entries; estimates already there stay.
void size_eigenvalues(DVector& v, int s) {
    if (v.length < s) {
        const int old = v.length;
        v.resize(s, s);
        for (int k = old + 1; k <= s; ++k) v[k] = 0;
    }
}

StatusPlotFront* status_plots() {
    return program_kind() == ProgramKind::batch ? nullptr : status_plot_front();
}

/// Appends y to a trace one step after the trace's last x.
void push_next(StatusPlotFront& plots, PDEData& p, StatusPlotId id, int trace, double y) {
    plots.push_xy(p, id, trace, plots.last_x(p, id, trace) + 1, y);
}

/// A new grid: its mesh counts on the "Nodes/Cells" plot, and the
/// convergence plot emptied and started at 1 on both traces.
void plot_grid_start(PDEData& p) {
    StatusPlotFront* plots = status_plots();
    if (!plots) return;
    push_next(*plots, p, StatusPlotId::nodes, 0, p.mesh ? p.mesh->node_count() : 0);
    push_next(*plots, p, StatusPlotId::nodes, 1, p.mesh ? p.mesh->cell_count() : 0);
    plots->sync(p, StatusPlotId::nodes);
    const StatusPlotId id = StatusPlotId::convergence;
    plots->clear(p, id);
    plots->rename(p, id, "log Convergence");
    push_next(*plots, p, id, 0, 1.0);
    push_next(*plots, p, id, 1, 1.0);
    plots->sync(p, id);
}

/// A pass's eigenvalue change on trace 1 of the convergence plot, at the
/// latest point of the pass's solves on trace 0; direct solves report no
/// points there, and then it takes the next step of its own.
void plot_pass_change(PDEData& p, double err) {
    StatusPlotFront* plots = status_plots();
    if (!plots) return;
    const StatusPlotId id = StatusPlotId::convergence;
    const double x = std::max(plots->last_x(p, id, 0), plots->last_x(p, id, 1) + 1);
    plots->push_xy(p, id, 1, x, err);
    plots->sync(p, id);
}

}  // namespace

Eigensol::Eigensol(PDEData& problem, EigenSystem& system) : problem_(problem), system_(system) {}

Eigensol::~Eigensol() noexcept = default;

int Eigensol::subspace() const {
    return problem_.eigu.count;
}

int Eigensol::real_eigen() {
    TRACE("Eigensol::real_eigen");
    return run(false);
}

int Eigensol::complex_eigen() {
    TRACE("Eigensol::complex_eigen");
    return run(true);
}

int Eigensol::run(bool complex_path) {
    PDEData& p = problem_;
    const int s = subspace();
    const int m = std::min(std::max(p.MODES, 1), s);
    DMatrix A, B, Q;
    DComplexMatrix zA, zB, zQ;
    DComplexVector evals("evals");
    p.strategy.set_names(p.variable_name_list);
    const double tolerance = 0.1 * spatial_limit(p);
    int32_t stopwatch = GlobalData::timer_ms(0);
    int32_t interval = std::max(p.DEADTIME, p.monitor_time);
    size_eigenvalues(p.eigenvalues_real, s);
    size_eigenvalues(p.eigenvalues_imag, s);
    p.grid_number = 0;
    // The regrid check refuses to refine once the grid counter reaches this
    // limit; left unset it refused the first regrid of every modal run. A
    // yes at the limit (a window run) raises it.
    p.regrid_limit = p.GRIDLIMIT;
    if (StatusPlotFront* plots = status_plots()) {
        plots->setup_convergence(p, StatusPlotId::convergence, 2, p.ERRLIM * overshoot(p));
        plots->setup_errors(p, StatusPlotId::errors, 2, p.ERRLIM, overshoot(p) * p.ERRLIM);
    }
    do {
        ++p.grid_number;
        eig_status();
        plot_grid_start(p);
        system_.map_rows();
        MasterMatrix& mm = p.master;
        const int n = mm.T;
        p.strategy.set_tolerances(static_cast<int32_t>(std::floor(std::sqrt(n))) + 1000,
                                  overshoot(p) * spatial_limit(p), 0);
        p.eigenmode = 0;
        if (!p.NONLINEAR) system_.build_matrix(p.eigu[1]);
        X.Resize_rows(s, n);
        Y.Resize_rows(s, n);
        if (complex_path) complex_remap(system_.mesh_dof());
        pass = 0;
        for (;;) {
            ++pass;
            pass_status.clear();
            eig_status();
            if (pass > 1)
                if (StatusPlotFront* plots = status_plots()) {
                    char title[48];
                    std::snprintf(title, sizeof title, "log Convergence(%d)", pass);
                    plots->rename(p, StatusPlotId::convergence, title);
                }
            e_solve();
            if (complex_path) {
                complex_subspace(zA, zB);
                subeigs(evals, zQ, zA, zB, s);
                complex_eigexpand(zQ);
            } else {
                real_subspace(A, B);
                real_subeigs(evals, Q, A, B, s);
                real_eigexpand(Q);
            }
            // The change against the last pass (or the start estimates),
            // relative to each eigenvalue. A zero eigenvalue (the constants
            // of a pure Neumann problem) comes out as rounding noise whose
            // relative change never settles: its change is taken relative
            // to a small part of the largest wanted eigenvalue instead.
            double largest = 0;
            for (int j = 1; j <= m; ++j) {
                const double mag = complex_path ? evals[j].modulus() : p.eigen_magnitudes[j];
                largest = std::max(largest, mag);
            }
            const double floor = 1e-8 * largest;
            double sum = 0;
            for (int j = 1; j <= m; ++j) {
                const double dr = evals[j].re - p.eigenvalues_real[j];
                const double di = evals[j].im - p.eigenvalues_imag[j];
                double d = dr * dr;
                if (complex_path) {
                    d += di * di;
                    const double mag = std::max(evals[j].modulus(), floor);
                    if (mag != 0) d /= mag * mag;
                } else {
                    if (p.eigen_types[static_cast<size_t>(j)] != 'R') d += di * di;
                    const double mag = std::max(p.eigen_magnitudes[j], floor);
                    if (mag != 0) d /= mag * mag;
                }
                sum += d;
            }
            const double err = std::sqrt(sum / m);
            plot_pass_change(p, err);
            p.time_status(p.status_row, false);
            char text[96];
            std::snprintf(text, sizeof text, " Pass %d Lambda Err=%g ", pass, err);
            p.log_timed(text);
            std::fprintf(thread_output(), " Pass %d Lambda Err=%g \n", pass, err);
            p.log_cg_counts();
            if (p.run_host().has_run_log()) p.run_host().write_log("\n", process_switches().flush);
            for (int j = 1; j <= s; ++j) {
                p.eigenvalues_real[j] = evals[j].re;
                const bool real_mode =
                    !complex_path && p.eigen_types[static_cast<size_t>(j)] == 'R';
                p.eigenvalues_imag[j] = real_mode ? 0.0 : evals[j].im;
            }
            if (p.BUSYMON || GlobalData::timer_ms(stopwatch) > interval) {
                const int32_t ms = system_.show_monitors();
                p.monitor_time = std::max(p.monitor_time, ms);
                stopwatch = GlobalData::timer_ms(0);
                interval = std::max(interval, 10 * ms);
            }
            if (err < tolerance || pass > p.EIGITERATE || p.stop_code.load() > 103) break;
        }
        passes = pass;
        system_.show_monitors();

        // The error measure of the wanted modes.
        if (complex_path) {
            p.complex_eigenvalues = false;
            for (int j = 1; j <= m; ++j) {
                if (std::fabs(p.eigenvalues_imag[j]) > 1e-9 * std::fabs(p.eigenvalues_real[j])) {
                    p.complex_eigenvalues = true;
                }
            }
        }
        double e = 0;
        for (int j = 1; j <= m; ++j) {
            p.eigenmode = j;
            const double scale =
                complex_path ? DComplex(p.eigenvalues_real[j], p.eigenvalues_imag[j]).modulus()
                             : p.eigenvalues_real[j];
            e = system_.measure_mode(p.eigu[j], j > 1, scale);
        }
        const double root_m = std::sqrt(static_cast<double>(m));
        p.rms_error = e / root_m;
        p.largest_error = system_.finish_measure(root_m);
        eig_status();
        p.log_gridstep();
        if (StatusPlotFront* plots = status_plots()) {
            const StatusPlotId id = StatusPlotId::errors;
            push_next(*plots, p, id, 0, p.largest_error);
            if (plots->traces(p, id) >= 2) push_next(*plots, p, id, 1, p.rms_error);
            plots->sync(p, id);
        }

        if (!p.REGRID || p.stop_code.load() > 102) {
            p.test_interrupt();
            break;
        }
        const int r = system_.split_check();
        if (r > 0) {
            p.bctables_valid = 0;
            p.activemap_valid = 0;
        }
        p.test_interrupt();
        if (r <= 0) break;
    } while (p.grid_number < p.regrid_limit && p.stop_code.load() < 103);
    eig_status();
    p.eigenmode = 0;
    if (!complex_path) p.complex_eigenvalues = false;
    return 8;
}

double Eigensol::e_solve() {
    TRACE("Eigensol::e_solve");
    PDEData& p = problem_;
    MasterMatrix& mm = p.master;
    const int s = subspace();
    const int n = mm.T;
    const int32_t limit =
        p.ITERATE >= 1 ? p.ITERATE : static_cast<int32_t>(std::floor(std::sqrt(n))) + 2000;
    p.strategy.set_tolerances(limit, overshoot(p) * spatial_limit(p), 0);
    const bool window = program_kind() != ProgramKind::batch;
    const int mode_line = window ? SidePanel::report(0, "Mode", "0") : 0;
    p.cg_counts.assign(1, {});
    int solved = 0;  // vectors kept unscaled in X
    for (int i = 1; i <= s; ++i) {
        p.eigenmode = i;
        if (mode_line > 0) SidePanel::report(mode_line, "Mode", std::to_string(i).c_str());
        SolutionSet& u = p.eigu[i];
        system_.prepare_vector(u);
        if (p.NONLINEAR) {
            system_.build_matrix(u);
            shift_held = false;
        }
        if (singular && !shift_held) hold_shift();
        system_.build_residual(u);
        int status = mm.solve(false, 10);
        if (!singular && solve_missed()) {
            // Inverse iteration cannot take a singular K: the null space
            // swamps every solution. The solves go on with a slightly
            // raised K; the projections use K itself, so the Ritz values
            // stay those of the problem.
            singular = true;
            hold_shift();
            status = mm.solve(false, 10);
        }
        p.cg_counts[0].push_back(static_cast<int16_t>(mm.solver.iteration));
        p.cg_label = mm.solver.label;
        pass_status.push_back(status);
        DVector& x = X[i];
        // A matrix rebuilt for every vector is scaled by that vector's
        // ranges: the rows are kept unscaled here and brought to the last
        // build's scaling below, which the projection works in.
        if (!p.NONLINEAR) {
            for (int t = 1; t <= x.length && t <= mm.x.length; ++t) x[t] = mm.x[t];
        }
        mm.unscale_solution();
        if (p.NONLINEAR) {
            for (int t = 1; t <= x.length && t <= mm.x.length; ++t) x[t] = mm.x[t];
            solved = i;
        }
        mm.scatter(u.values, u.globals, kval, mm.x);
        p.time_status(p.status_row, false);
        if (p.debug.MODES > 1) {
            FILE* out = thread_output();
            std::fprintf(out, "SOLVED EIGU[%d]\n", i);
            u.values.print(out, "EIGU", 12, 10);
        }
        if (p.stop_code.load() >= 105) break;
    }
    for (int i = 1; i <= solved; ++i) {
        DVector& x = X[i];
        for (int t = 1; t <= x.length && t <= mm.right.length; ++t) {
            if (mm.right[t] != 0) x[t] /= mm.right[t];
        }
    }
    release_shift();
    return 0.0;
}

bool Eigensol::solve_missed() {
    const MasterMatrix& mm = problem_.master;
    const int n = std::min(mm.T, std::min(mm.x.length, mm.r.length));
    if (n < 1 || mm.x.length < mm.Tmx.columns) return false;
    sparse_ops::mv(mm.Tmx, product, mm.x);
    double miss = 0, size = 0;
    for (int t = 1; t <= n; ++t) {
        const double d = mm.r[t] - product[t];
        miss += d * d;
        size += mm.r[t] * mm.r[t];
    }
    // A solve that met its tolerance (OVERSHOOT x XERRLIM, 2e-9 by
    // default) misses by far less than this; a right-hand side with a part
    // in the null space of a singular K is missed by that whole part
    // (here: a relative miss above 1e-3).
    return size > 0 && miss > 1e-6 * size;
}

void Eigensol::hold_shift() {
    FSparseMatrix& K = problem_.master.Tmx;
    K.get_diagonal(held_diagonal);
    for (int t = 1; t <= K.rows && t <= held_diagonal.length; ++t) {
        const double d = held_diagonal[t];
        if (d != 0) K.set(t, t, 0, d * (1 + singular_shift));
    }
    shift_held = true;
}

void Eigensol::release_shift() {
    if (!shift_held) return;
    FSparseMatrix& K = problem_.master.Tmx;
    for (int t = 1; t <= K.rows && t <= held_diagonal.length; ++t) {
        if (held_diagonal[t] != 0) K.set(t, t, 0, held_diagonal[t]);
    }
    shift_held = false;
}

void Eigensol::eig_status(PDEData& p) {
    if (program_kind() == ProgramKind::batch) return;
    Locker hold(SidePanel::pad_lock(), "PDEData::eig_status", p.thread_index);
    SidePanel::report_clear(0);
    auto row = [](const char* label, const char* value) { SidePanel::report(0, label, value); };
    auto number = [&row](const char* label, long long v) { row(label, std::to_string(v).c_str()); };
    const char* job_name = p.run_host().job_name();
    row(job_name ? job_name : p.title.c_str(), "");
    p.time_status(0, true);
    if (p.stage_count > 0) number("Stage", p.stage);
    number("Grid", p.grid_number);
    const int nodes = p.mesh ? p.mesh->node_count() : 0;
    const int cells = p.mesh ? p.mesh->cell_count() : 0;
    const int dof = p.mesh ? p.mesh->coefficient_count() : 0;
    number("Nodes", nodes);
    number(cells >= p.CELL_LIMIT ? "Cells>Limit" : "Cells", cells);
    number("DOF", dof);
    const int fields = p.field_count();
    number("Unknowns",
           static_cast<long long>(dof) * fields + (p.variable_count - fields) + p.constraint_count);
    number("Mem(KiB)", p.run_host().memory_kib());
    char text[64];
    std::snprintf(text, sizeof text, "%.7g", p.rms_error);
    row("RMS Error", text);
    std::snprintf(text, sizeof text, "%g", p.largest_error);
    row("Max Error", text);
    if (p.table_error().count > 0) row("TABLE RANGE Error", "");
}
