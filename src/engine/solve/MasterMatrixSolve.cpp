// Solving the global system: LAPACK's dense solver for small systems or on
// request, else the iterative solver with an optional retry; the condition
// and eigenvalue diagnostics.

#include <lapacke.h>

#include <cmath>
#include <string>

#include "containers/DenseSolve.h"
#include "host/Dialog.h"
#include "host/GlobalData.h"
#include "host/Progress.h"
#include "runtime/ErrorEntries.h"
#include "runtime/ThreadContext.h"
#include "runtime/TraceStack.h"
#include "solve/MasterMatrix.h"
#include "toolkit/SparseProducts.h"

namespace {

FILE* debug_file() {
    return current_context()->out;
}

// Called around the diagnostics and before error traps, so that with the switch on the lines
// written so far reach the file first.
void flush_debug() {
    if (process_switches().flush) {
        if (FILE* out = debug_file()) std::fflush(out);
    }
}

/// The status row and gauge of a diagnostic; the console program shows neither.
struct DiagnosticDisplay {
    int line = 0;
    void* gauge = nullptr;
    int step = 0;
    DiagnosticDisplay(const char* label, int steps, void* job_gauge) {
        // Leaves line at 0 and gauge null, which turns next and the destructor into no-ops.
        if (program_kind() == ProgramKind::batch) return;
        line = SidePanel::report(0, label, "");
        gauge = job_gauge;
        if (gauge) Progress::start(gauge, label, steps);
    }
    void next() {
        if (gauge) Progress::update(gauge, ++step);
    }
    ~DiagnosticDisplay() {
        // Clearing in the destructor also covers the early returns of the diagnostics.
        if (line > 0) SidePanel::report_clear(line);
    }
};

}  // namespace

// Solves Tmx x = r either densely or by iteration. A negative result is a failure. The choice of
// method, the preconditioner and the flags about the last solve carry over to the next call.
int MasterMatrix::solve(bool print, int digits) {
    TRACE("MasterMatrix::solve");
    // The flag is read once and cleared, so the caller has to set it again before each solve on an
    // unchanged matrix.
    const bool unchanged = matrix_unchanged;
    matrix_unchanged = false;
    Tmx.set_digits(digits);
    FILE* out = debug_file();
    if (print) {
        print_matrix("Matrix", "**");
        print_rhs("RHS", "*");
    }
    auto diagnostics = [this](const char* name, bool preconditioned) {
        if (!SHOW_MODES && !show_condition_on) return;
        MatrixDiagnostics ws;
        // Both diagnostics share one workspace, and each fills the dense copy anew because the
        // LAPACK routines overwrite it.
        ws.block_print = block_print.load();
        if (SHOW_MODES) show_modes(ws, name, preconditioned);
        if (show_condition_on) show_condition(ws, name, preconditioned);
        release_work(ws);
    };
    diagnostics("Primary", false);
    bool direct;
    if (DIRECT) {
        if (out) std::fprintf(out, "Solve Direct size=%d Limit=%d\n", T, DIRECT_LIMIT);
        // On explicit request the larger limit applies, and a silent run ignores it. Otherwise the
        // system is dense only below DIRECT_BLIMIT: with a limit of 100, T=99 goes direct and
        // T=100 iterates.
        direct = T <= DIRECT_LIMIT || global_data().silent;
        // The warning appears once per matrix object; later solves switch to iteration without a
        // message.
        if (!direct && !direct_limit_warned) {
            direct_limit_warned = 1;
            Dialog::pause_quit(Dialog::main_window(), "Error",
                               "Problem size exceeds DIRECT_LIMIT. Using iterative solver.");
        }
    } else {
        direct = T < DIRECT_BLIMIT;
    }
    if (direct) {
        // A direct solve leaves no preconditioner to reuse, so the next iterative solve must build
        // its own.
        last_solve_plain = false;
        solver.label = BString("Direct");
        solver.iteration = 0;
        return solve_direct(Tmx, x, r);
    }
    x.fill(0);
    // Giving the strategy and the blocks marks the preconditioner for a
    // rebuild; on an unchanged matrix that rebuild repeats the symmetry
    // test and the factorisation to the same bits, so the built one stays.
    const bool keep = unchanged && last_solve_plain && !solver.rebuild && solver.A == &Tmx &&
                      solver.Method != cg_method::Undef && solver.Precon != cg_precon::Undef;
    last_solve_plain = false;
    // These are saved before set_strategy and the assignments below can overwrite them, and put
    // back if the built preconditioner is kept.
    const int32_t kept_method = solver.Method, kept_precon = solver.Precon;
    const int32_t kept_symmetry = solver.symmetry;
    const uint8_t kept_symmetric = solver.symmetric;
    if (strategy) solver.set_strategy(strategy);
    solver.Method = method;
    solver.Precon = precon;
    // The solver's tests also watch the constraint rows: a residual that
    // sits in them alone would otherwise look like a solved system and end
    // the solve with a zero update. The reported update norm stays over the
    // main rows.
    solver.norm_length = I + B + G + K;
    // Without BLOCKPRECON nothing was merged: the node blocks are the blocks.
    if (precon == cg_precon::BlockInv && merged_sizes.length > 0) {
        solver.set_blocks(merged_g_block, merged_k_block, I + B + G, merged_sizes);
    } else {
        solver.set_blocks(g_block, k_block, I + B + G, node_sizes);
    }
    if (keep) {
        solver.Method = kept_method;
        solver.Precon = kept_precon;
        solver.symmetry = kept_symmetry;
        solver.symmetric = kept_symmetric;
        // Has to come after set_strategy and set_blocks, which ask for the rebuild that is
        // cancelled here.
        solver.rebuild = 0;
    }
    auto run = [this, out]() {
        const int rc = solver.cg(x, r);
        if (out)
            std::fprintf(out, "CG it=%d itlimit=%d Flag=%s Xnorm=%g\n", solver.iteration,
                         solver.Itlimit, SparseCG::status_name(rc), solver.Xnorm);
        // With constraints present the norm is taken again over the main rows, leaving the K
        // entries out.
        Xnorm = K > 0 ? x.pnorm(solver.norm_power, I + B + G) : solver.Xnorm;
        return rc;
    };
    int rc = run();
    // Set from the first run alone: a solve rescued by the retry below does not count as plain,
    // and the next one rebuilds its preconditioner.
    last_solve_plain = rc >= 0;
    if (rc < 0 && FALLBACK) {
        if (solver.Method == cg_method::Lanczos || solver.Method == cg_method::Lanczos2) {
            // Only the two Lanczos methods get a second run, with another method and four times
            // the iterations, so a limit of 500 becomes 2000.
            solver.Itlimit *= 4;
            solver.Method = cg_method::Vandenberg;
            rc = run();
        }
        if (rc < 0) {
            ++failures;
            // The failure is counted and the preconditioner applied with x and r, but rc stays
            // negative, so the caller still sees a failed solve.
            solver.apply_precon(x, nullptr, r);
        }
    }
    // Keeps the method the solver ended with, so one changed by the retry is also used for the
    // next solve.
    method = solver.Method;
    diagnostics("Preconditioned", true);
    return rc;
}

// Shared by the global system and the boundary block of reduce_rhs. The matrix is expanded into
// the member dense, which the factorisation overwrites, so it is filled again on each call.
// Returns 0 on success or for an empty system, and -3 on failure.
int MasterMatrix::solve_direct(SparseMatrix& A, DVector& solution, const DVector& rhs) {
    TRACE("MasterMatrix::solve_direct");
    const bool timing = process_switches().timing;
    const int32_t start = timing ? GlobalData::timer_ms(0) : 0;
    FILE* out = debug_file();
    const int n = A.rows;
    A.progress_start("Solve Direct", n);
    A.to_dense(dense, 0);
    const int32_t copied = timing ? GlobalData::timer_ms(0) : 0;
    if (timing && out)
        std::fprintf(out, "Timing: Explode Tmx time=%d ms\n", GlobalData::timer_ms(start));
    // The solvers work in place: the right-hand side goes in through solution and the answer comes
    // out there, leaving rhs as it was.
    solution = rhs;
    if (n < 1) return 0;
    int result = 0;
    if (MKL) {
        pivots.resize(n, -1);
        dense_library_serial();
        const lapack_int info =
            LAPACKE_dgesv(LAPACK_COL_MAJOR, n, 1, &dense(1, 1), n, &pivots[1], &solution[1], n);
        if (info != 0) {
            if (out) std::fprintf(out, "DGESV RETURNS %d\n", static_cast<int>(info));
            // A positive info names a zero pivot and is reported as a singular row. A negative one
            // means a bad argument and has no row to show, but it returns -3 all the same.
            flush_debug();
            // A row of the boundary block is reported as the system row it is.
            if (info > 0) singular_trap(static_cast<int>(info) + (&A == &BB ? I : 0));
            return -3;
        }
    } else {
        // The own LU leaves b untouched at a zero pivot: that is a failure,
        // never a solution.
        const int zero_pivot = dense.solve(solution, pivots);
        if (zero_pivot != 0) {
            // With I=6, a zero pivot in row 2 of the boundary block is reported as row 8 of the
            // system.
            singular_trap(zero_pivot + (&A == &BB ? I : 0));
            result = -3;
        }
    }
    if (timing && out)
        std::fprintf(out, "Timing: Solve Direct Tmx time=%d ms\n", GlobalData::timer_ms(copied));
    return result;
}

// Expects a row of the full system, counted from 1, and names its variable and node, as in "row 8
// (u.12)". A row outside the tables is shown as unmapped. The matrix is printed before the dialog,
// so the debug file already has it when the user is asked.
void MasterMatrix::singular_trap(int row) {
    TRACE("MasterMatrix::singular_trap");
    // Variable names come from the script: the text grows to fit them.
    std::string message = "Matrix is singular at row " + std::to_string(row) + " (";
    if (row >= 1 && row <= row_variable.length) {
        const int v = row_variable[row];
        const char* name = v >= 1 && v <= names.count ? names[v].c_str() : "";
        message += std::string(name ? name : "") + "." + std::to_string(row_node[row]);
    } else {
        message += "unmapped";
    }
    message += "): \n";
    const std::string title = std::string(16, '>') + " ERROR\n" + message;
    print_matrix(title.c_str(), "**");
    Dialog::pause_quit(Dialog::main_window(), "Error", message.c_str());
}

namespace {

/// The matrix a diagnostic works on: Tmx, or a preconditioned copy. False
/// when the copy cannot be made.
bool diagnostic_matrix(SparseCG& solver, FSparseMatrix& Tmx, FSparseMatrix& copy,
                       bool preconditioned, SparseMatrix*& A, DiagnosticDisplay& display) {
    A = &Tmx;
    if (!preconditioned) return true;
    // Fails when the solver has no matrix yet, as after direct solves alone. On success A may
    // point into copy, so the caller must keep copy alive while it uses A.
    if (!solver.A || !solver.bundle_precon(copy)) return false;
    display.next();
    A = &copy;
    return true;
}

}  // namespace

void MasterMatrix::show_condition(MatrixDiagnostics& ws, const char* name, bool preconditioned) {
    TRACE("MasterMatrix::show_condition");
    // The preconditioned case has one step more, for building the copy.
    DiagnosticDisplay display("Condition #", preconditioned ? 4 : 3, gauge);
    FSparseMatrix copy;
    SparseMatrix* A = nullptr;
    if (!diagnostic_matrix(solver, Tmx, copy, preconditioned, A, display)) return;
    FILE* out = debug_file();
    const int n = A->rows;
    if (n < 1) return;
    A->to_dense(ws.dense, 0);
    ws.pivots.resize(n, -1);
    const double anorm = sparse_ops::norm_inf(*A);
    display.next();
    dense_library_serial();
    // solve_direct passes such dense storage as column-major, so reading it by rows here factors
    // the transpose. The one-norm of the transpose is the infinity norm of A, which is why anorm
    // and the 'O' below belong together.
    const lapack_int it = LAPACKE_dgetrf(LAPACK_ROW_MAJOR, n, n, &ws.dense(1, 1), n, &ws.pivots[1]);
    display.next();
    if (it != 0) {
        if (out) std::fprintf(out, "DGETRF returns Ierr=%d\n", static_cast<int>(it));
        flush_debug();
        if (it > 0) singular_trap(static_cast<int>(it));
    }
    double rcond = 0;
    LAPACKE_dgecon(LAPACK_ROW_MAJOR, 'O', n, &ws.dense(1, 1), n, anorm, &rcond);
    display.next();
    if (out) {
        std::fprintf(out, "%s Reciprocal condition number = %g  ", name, rcond);
        // A reciprocal of 0.001 is printed as condition number 1000; at zero the division is left
        // out and the line just ends.
        if (rcond > 0) {
            std::fprintf(out, "%s Condition number = %g\n", name, 1 / rcond);
        } else {
            std::fputc('\n', out);
        }
    }
}

void MasterMatrix::show_modes(MatrixDiagnostics& ws, const char* name, bool preconditioned) {
    TRACE("MasterMatrix::show_modes");
    FILE* out = debug_file();
    if (out) std::fprintf(out, "SHOW_MODES %s\n", name);
    flush_debug();
    DiagnosticDisplay display("Eigenvalues", preconditioned ? 4 : 3, gauge);
    FSparseMatrix copy;
    SparseMatrix* A = nullptr;
    if (!diagnostic_matrix(solver, Tmx, copy, preconditioned, A, display)) return;
    const int n = A->rows;
    if (n < 1) return;
    A->to_dense(ws.dense, 0);
    display.next();
    ws.wr.resize(n, -1);
    ws.wi.resize(n, -1);
    dense_library_serial();
    // Asks for eigenvalues without vectors, hence the null vector arguments. Reading the storage
    // by rows gives the transpose, which has the same eigenvalues.
    const lapack_int info = LAPACKE_dgeev(LAPACK_ROW_MAJOR, 'N', 'N', n, &ws.dense(1, 1), n,
                                          &ws.wr[1], &ws.wi[1], nullptr, 1, nullptr, 1);
    display.next();
    if (info != 0) {
        if (out) std::fprintf(out, "DGEEV returns Ierr=%d\n", static_cast<int>(info));
        flush_debug();
    }
    sort_modes(ws);
    display.next();
    if (out) {
        ws.wr.print(out, "LambdaR", 10, 10);
        ws.wi.print(out, "LambdaI", 10, 10);
    }
    if (info > 0) singular_trap(static_cast<int>(info));
}

// Selection sort by ascending modulus. Real and imaginary parts are swapped together so that an
// index still names one eigenvalue: 3+4i and 0+2i, with moduli 5 and 2, change places.
void MasterMatrix::sort_modes(MatrixDiagnostics& ws) {
    const int n = std::min(ws.wr.length, ws.wi.length);
    auto modulus = [&ws](int k) { return std::hypot(ws.wr[k], ws.wi[k]); };
    for (int i = 1; i < n; ++i) {
        int best = i;
        for (int j = i + 1; j <= n; ++j)
            if (modulus(j) < modulus(best)) best = j;
        if (best != i) {
            std::swap(ws.wr[i], ws.wr[best]);
            std::swap(ws.wi[i], ws.wi[best]);
        }
    }
}

// Frees the dense copy and vectors as soon as the diagnostics are done, before solve goes on to
// its own work.
void MasterMatrix::release_work(MatrixDiagnostics& ws) {
    ws.dense.Release();
    ws.pivots.release();
    ws.wr.release();
    ws.wi.release();
}
