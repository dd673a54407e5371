// Block reduction and scaling of the global matrix: the boundary rows are
// solved first when they do not touch the interior, and the system is scaled
// to D_l A D_r y = D_l r with x = D_r y.

#include <algorithm>
#include <cmath>

#include "host/GlobalData.h"
#include "host/Progress.h"
#include "runtime/ErrorEntries.h"
#include "runtime/ThreadContext.h"
#include "runtime/TraceStack.h"
#include "solve/MasterMatrix.h"
#include "toolkit/SparseProducts.h"

namespace {

constexpr double symmetry_tolerance = 1e-6;

// The format must take exactly one %d, the milliseconds since start. In reduce, start is a real
// clock value only when the timing switch is on, the same switch tested here.
void timing_line(const char* format, int32_t start) {
    if (!process_switches().timing) return;
    if (FILE* out = current_context()->out) std::fprintf(out, format, GlobalData::timer_ms(start));
}

// Bv points to the place that holds the pool, hence the double step; without a strategy or a Bv
// the result is null.
ServiceThreadVector* pool_of(const CGStrategy* s) {
    return s && s->Bv ? *s->Bv : nullptr;
}

/// The factor a scaling digit selects for a variable's range and magnitude.
double digit_factor(int digit, double range, double magnitude) {
    switch (digit) {
        case 1:
            return std::sqrt(range);
        case 2:
            return range;
        case 3:
            return std::sqrt(range / std::fabs(magnitude));
        case 4:
            return range / std::fabs(magnitude);
        default:
            return 1;
    }
}

// Reads a vector that counts from 1 and may be shorter than the number of variables; missing
// entries count as the fallback.
double at_or(const DVector& v, int k, double fallback) {
    return k >= 1 && k <= v.length ? v[k] : fallback;
}

}  // namespace

bool MasterMatrix::symmetric_rows(const SparseMatrix& A, int first, int count) const {
    // An empty range counts as symmetric, so absent blocks do not spoil the overall verdict.
    if (count <= 0) return true;
    return sparse_ops::check_symmetry(A, first, count, symmetry_tolerance);
}

// Decides whether the boundary can be solved ahead of the interior, and whether the solver may
// treat the system as symmetric. The early boundary solve needs symmetric interior rows, boundary
// rows that do not touch the interior, FULLBMATRIX off, B above 0, and neither G nor K rows. The
// result is 1 on all paths; the outcome is in reduced, symmetric and split_symmetric.
int MasterMatrix::reduce(bool allow_split) {
    TRACE("MasterMatrix::reduce");
    const int32_t start = process_switches().timing ? GlobalData::timer_ms(0) : 0;
    split_symmetric = 0;
    bool c = symmetric_rows(Tmx, 1, I);
    if (!c || brows_touch_i) {
        reduced = 0;
        if (G > 0 || FULLBMATRIX) c = c && symmetric_rows(Tmx, I + 1, B + G);
    } else if (FULLBMATRIX) {
        reduced = 0;
        c = c && symmetric_rows(Tmx, I + 1, B + G);
    } else if (B == 0 || G > 0 || K > 0) {
        reduced = 0;
        if (G > 0) c = c && symmetric_rows(Tmx, I + 1, B + G);
    } else {
        reduced = 1;
        // IB keeps the interior rows up to the last that holds a boundary
        // column, not all of them: a row costs its slot even when empty, and
        // the rows next to the boundary come first in the usual numbering.
        int coupled = 0;
        for (int i = I; i >= 1 && coupled == 0; --i) {
            const LDVector& row = Tmx.row[i];
            for (int p = 1; p <= row.length && coupled == 0; ++p)
                if (row.index[p] > I) coupled = i;
        }
        Tmx.extract_block(IB, 1, I + 1, coupled, B);
        timing_line("Timing: extract IB %d\n", start);
        Tmx.extract_block(BB, I + 1, I + 1, B, B);
        timing_line("Timing: extract BB %d\n", start);
        boundary_solver.set_matrix(&BB, "BBmx");
        // The boundary system takes the strategy's defaults, not the run's choice.
        CGStrategy& bs = boundary_strategy;
        const CGStrategy defaults(nullptr, nullptr, nullptr);
        bs.Method = defaults.Method;
        bs.Precon = defaults.Precon;
        bs.RT = defaults.RT;
        bs.Relerr = defaults.Relerr;
        bs.Abserr = defaults.Abserr;
        bs.Rabort = defaults.Rabort;
        bs.Itlimit = defaults.Itlimit;
        bs.bandwidth = defaults.bandwidth;
        bs.lublocksize = defaults.lublocksize;
        bs.Work = strategy ? strategy->Work : nullptr;
        bs.Bv = strategy ? strategy->Bv : defaults.Bv;
        // The solver is given the address of a member, not of the local defaults, so the strategy
        // outlives this call.
        boundary_solver.set_strategy(&bs);
        boundary_solver.symmetric = symmetric_rows(BB, 1, BB.rows) ? 1 : 0;
        // BB must be extracted before this loop, because reduce_rhs later solves the boundary from
        // that copy. The 1.0 left on the diagonal turns each boundary row into x = r.
        for (int i = I + 1; i <= I + B; ++i) Tmx.clear_row(i, 1.0);
        timing_line("Timing: clear rowcol %d\n", start);
        const bool o = symmetric_rows(Tmx, 1, I);
        // Symmetry is tested again because Tmx has changed. If it fails and a split is allowed,
        // the nonsymmetric part moves to antisymmetric and the rest counts as symmetric.
        if (allow_split && !o) {
            split_symmetric = 1;
            Tmx.split_symmetric(antisymmetric);
            c = true;
        } else {
            c = o;
        }
    }
    symmetric = c ? 1 : 0;
    solver.symmetric = symmetric;
    return 1;
}

// Solves BB xB = rB, takes IB xB off the interior right-hand side, then stores xB as the boundary
// right-hand side. With a boundary entry 2, rB=6, a coupling of 0.5 and rI=10, xB is 3, rI becomes
// 8.5 and rB becomes 3. It may run once per right-hand side, as a second run would take the stored
// solution for input.
bool MasterMatrix::reduce_rhs() {
    TRACE("MasterMatrix::reduce_rhs");
    if (B < 1 || !reduced) return true;
    const int rc = B < DIRECT_BLIMIT ? solve_direct(BB, xB, rB) : boundary_solver.cg(xB, rB);
    // Leaves before the interior is touched, since xB holds no usable solution after a failure.
    if (rc < 0) return false;
    // The interior rows past IB's hold no boundary column: their right-hand
    // side stays as it is.
    struct Head {
        DVector rows;
        Head(DVector& whole, int n) {
            // Borrows the leading entries of the vector so that its length matches the rows of IB.
            // The destructor detaches the pointer first, because the storage still belongs to the
            // whole vector.
            rows.data = whole.data;
            rows.length = rows.limit = n;
            rows.ref = 1;
        }
        ~Head() {
            rows.data = nullptr;
            rows.length = rows.limit = 0;
            rows.ref = 0;
        }
    } head(rI, std::min(IB.rows, rI.length));
    sparse_ops::sub_mv(IB, head.rows, xB);
    // The boundary rows of Tmx now read x = r, so the global solve returns exactly these values
    // there.
    rB = xB;
    return true;
}

void MasterMatrix::scale_factors(const DVector& ranges, const DVector& second,
                                 const DVector& magnitudes, int selector) {
    TRACE("MasterMatrix::scale_factors");
    owner = thread_index();
    V1 = ranges;
    V2 = second;
    V3 = magnitudes;
    scale_globals = selector != 0 ? 1 : 0;
    left.resize(T, T);
    right.resize(T, T);
    // The last digit scales columns and the rest scales rows: 12 means right digit 2 and left
    // digit 1. A negative selector hands the interior to the equilibration, while its right digit
    // still applies to the boundary rows.
    const int a = selector < 0 ? -selector : selector;
    const int right_digit = a % 10;
    const int left_digit = a / 10;
    if (right_digit > 4) trap("Illegal right scaling selector");
    if (left_digit > 4) trap("Illegal left scaling selector");
    int variables = std::max(V1.length, V3.length);
    // The tables must cover every variable that a row refers to, even one without a given range or
    // magnitude.
    for (int i = 1; i <= row_variable.length; ++i)
        variables = std::max<int>(variables, row_variable[i]);
    DVector lsI("lsI", thread_index()), rsI("rsI", thread_index());
    lsI.resize(variables, variables);
    rsI.resize(variables, variables);
    for (int v = 1; v <= variables; ++v) {
        const double range = at_or(V1, v, 1.0);
        const double magnitude = at_or(V3, v, 1.0);
        rsI[v] = digit_factor(right_digit, range, magnitude);
        lsI[v] = digit_factor(left_digit, range, magnitude);
        if (magnitude < 0) lsI[v] = -lsI[v];
    }
    if (selector < 0) {
        LiuEquilibration();
    } else {
        for (int i = 1; i <= I; ++i) {
            left[i] = lsI[row_variable[i]];
            right[i] = rsI[row_variable[i]];
        }
    }
    for (int i = I + 1; i <= M; ++i) {
        const double f = rsI[row_variable[i]];
        right[i] = f;
        // Both sides use the right factor, and the sign makes the scaled diagonal positive: with a
        // diagonal of -2 and f=3, the result is (-3)(-2)(3) = 18.
        left[i] = Tmx.get(i, i) < 0 ? -f : f;
    }
    for (int i = M + 1; i <= M + G; ++i) {
        double f = 1;
        if (scale_globals) {
            // The fourth root of the sum of squares is the square root of the row's norm, as the
            // factor acts on both row and column. A sum of 1e10 gives m of about 316, a logarithm
            // of 2.5 cut to 2, and f=0.01. An empty row keeps 1, which avoids the logarithm of
            // zero.
            const double m = std::pow(sparse_ops::row_sumsq(Tmx, i, 0), 0.25);
            if (m != 0) f = std::pow(10.0, -std::trunc(std::log10(m)));
        }
        left[i] = right[i] = f;
    }
    for (int i = M + G + 1; i <= T; ++i) {
        // Constraint rows keep their size and change sign; their columns stay as they are.
        right[i] = 1;
        left[i] = -1;
    }
}

// Repeatedly divides interior rows and columns by the square roots of their largest entries,
// collecting the factors in left and right. A row maximum of 4 gives d=0.5. The passes end when no
// factor differs from 1 by more than 0.001, or after 100 passes.
int MasterMatrix::LiuEquilibration() {
    TRACE("MasterMatrix::LiuEquilibration");
    equilibrated = 1;
    const int32_t start = GlobalData::timer_ms(0);
    // The column maxima and column scaling below need the cross index, so it is built if it is out
    // of date.
    if (!Tmx.cross_valid) sparse_ops::cross_index(Tmx);
    for (int i = 1; i <= I; ++i) left[i] = right[i] = 1;
    FILE* out = current_context()->out;
    int p = 0;
    for (;;) {
        ++p;
        double dmx = 0;
        for (int j = 1; j <= I; ++j) {
            const double rho = sparse_ops::row_max(Tmx, j, 0, 1, I);
            const double kappa = sparse_ops::column_max(Tmx, j, 0, 1, I);
            // A row or column without entries keeps its factor 1.
            const double d = rho > 0 ? 1 / std::sqrt(rho) : 1;
            const double e = kappa > 0 ? 1 / std::sqrt(kappa) : 1;
            left[j] *= d;
            right[j] *= e;
            sparse_ops::scale_row(Tmx, j, 1, I, d);
            sparse_ops::scale_column(Tmx, j, 1, I, e);
            dmx = std::max({dmx, std::fabs(1 - e), std::fabs(1 - d)});
        }
        if (out) std::fprintf(out, "pass %d Dmx=%g  %d MS\n", p, dmx, GlobalData::timer_ms(start));
        if (gauge && program_kind() != ProgramKind::batch) Progress::update(gauge, p);
        if (dmx <= 0.001 || p == 100) break;
    }
    if (out) std::fprintf(out, "Equilibration Done %d Passes\n", p);
    // Tmx leaves as it came; `scale_matrix` applies the factors later.
    if (I > 0) {
        sparse_ops::rowscale_vector(Tmx, left, 1, I, 1, I);
        sparse_ops::columnscale_vector(Tmx, right, 1, I, 1, I);
    }
    for (int i = 1; i <= I; ++i) {
        // The sign is applied after Tmx has been restored; flipping it earlier would make the
        // restoring division change the sign of those rows.
        if (at_or(V3, row_variable[i], 1.0) < 0) left[i] = -left[i];
    }
    return I;
}

// Uses the factors left by scale_factors, which must have run for the current matrix. Two calls
// without unscale_matrix between them would apply the factors twice.
void MasterMatrix::scale_matrix() {
    TRACE("MasterMatrix::scale_matrix");
    sparse_ops::rowscalethread(Tmx, left, pool_of(strategy));
    sparse_ops::columnscalethread(Tmx, right, pool_of(strategy));
}

void MasterMatrix::unscale_matrix() {
    TRACE("MasterMatrix::unscale_matrix");
    // A zero factor divides as 1e-300 (the reciprocal vectors give 1e300).
    sparse_ops::rowscale_vector(Tmx, left, 0, 0, 0, 0);
    sparse_ops::columnscale_vector(Tmx, right, 0, 0, 0, 0);
}

void MasterMatrix::scale_rhs() {
    for (int i = 1; i <= T && i <= r.length && i <= left.length; ++i) r[i] *= left[i];
}

void MasterMatrix::unscale_rhs() {
    for (int i = 1; i <= T && i <= r.length && i <= left.length; ++i)
        r[i] /= left[i] != 0 ? left[i] : 1e-300;
}

void MasterMatrix::unscale_solution() {
    // The solver's unknown is y and x = D_r y, so the way back multiplies by the right factors
    // instead of dividing.
    for (int i = 1; i <= T && i <= x.length && i <= right.length; ++i) x[i] *= right[i];
}

// Replaces r by r - Tmx x, with work holding the product. Matrix, x and r must be in the same
// scaling, and a repeated call subtracts the product again.
void MasterMatrix::update_residual() {
    TRACE("MasterMatrix::update_residual");
    sparse_ops::mv(Tmx, work, x);
    for (int i = 1; i <= r.length && i <= work.length; ++i) r[i] -= work[i];
}
