// Diagonal and column-norm scalings, the diagonal positions and the
// Gauss-Seidel sweeps with the matrix itself; the row helpers of all the
// preconditioner sources.

#include "toolkit/Preconditioner.h"

#include <cmath>
#include <cstdio>

#include "containers/DVector.h"
#include "containers/NVector.h"
#include "containers/VectorCore.h"
#include "runtime/ErrorEntries.h"
#include "runtime/RTException.h"
#include "runtime/ThreadContext.h"
#include "runtime/TraceStack.h"
#include "toolkit/PreconditionerRows.h"
#include "toolkit/SparseMatrix.h"
#include "toolkit/SparseRowAlgebra.h"

namespace precond_rows {

void vector_length_error(int32_t have, int32_t want) {
    ThreadContext* ctx = current_context();
    if (ctx->out) std::fprintf(ctx->out, "%s %d :: %d\n", "VECTOR LENGTH ERROR", have, want);
    throw RTException("VECTOR LENGTH ERROR", stop_exec);
}

void column_error(int32_t column, int32_t n, const char* label) {
    index_error(column, n, label, "column");
}

void no_diagonal() {
    uncle("No Diagonal Element");
}

void store_position(NVector& v, int32_t i, int32_t p) {
    // Positions are stored in 16 bits, so the test comes before the narrowing cast: 65536 would be
    // stored as 0.
    if (p > 65535) vector_core::capacity_error(p, "SparseMatrix::diagonal_position");
    v.data[i] = static_cast<uint16_t>(p);
}

}  // namespace precond_rows

namespace sparse_precond {

using namespace precond_rows;

// Measures each diagonal against the root mean square of its row's stored entries. A row holding 0
// on the diagonal and 3 and 4 beside it has m = sqrt(25 / 3), about 2.89, and gets the scale 1 /
// m, about 0.35.
bool diagonal_inverse(const SparseMatrix& A, DVector& d, bool split) {
    TRACE("SparseMatrix::diagonal_inverse");
    const int32_t n = A.rows;
    if (d.length != n) d.resize(n, -1);
    d.fill(0);
    for (int32_t i = 1; i <= n; ++i) {
        const LDVector& r = A.row[i];
        double s = 1;
        // An empty row keeps the scale 1, which also avoids dividing by its zero length.
        if (r.length > 0) {
            const double m = std::sqrt(sparse_rows::sumsq(r) / r.length);
            const double a = A.get(i, i);
            if (std::fabs(a) > 1e-9 * m) {
                s = 1 / a;
            } else if (m > 0) {
                // A vanishing diagonal would blow the scale up; the row's size
                // is the better guess.
                s = 1 / m;
            } else {
                return false;
            }
        }
        // The magnitude is taken because a negative diagonal gives a negative s, which has no real
        // square root.
        d.data[i] = split ? std::sqrt(std::fabs(s)) : s;
    }
    return true;
}

void column_sumsq(const SparseMatrix& A, DVector& d) {
    TRACE("SparseMatrix::column_sumsq");
    const int32_t n = A.rows;
    if (d.length != n) d.resize(n, -1);
    d.fill(0);
    for (int32_t i = 1; i <= n; ++i) {
        const LDVector& r = A.row[i];
        // Must precede the loop below, which uses the row's column numbers as indices into d.
        check_row(r, n, "SparseMatrix::column_sumsq");
        for (int32_t p = 1; p <= r.length; ++p) d.data[r.index[p]] += r.value[p] * r.value[p];
    }
}

void ata_scaling(const SparseMatrix& A, DVector& d, bool split) {
    TRACE("SparseMatrix::ata_scaling");
    column_sumsq(A, d);
    for (int32_t c = 1; c <= d.length; ++c) {
        // A column sum of 16 gives 1/16, then the scale 1/4, or 1/2 with split; a zero sum gives 1
        // either way.
        const double s = d.data[c] != 0 ? 1 / d.data[c] : 1;
        d.data[c] = split ? std::sqrt(std::sqrt(s)) : std::sqrt(s);
    }
}

void find_diagonals(SparseMatrix& A) {
    TRACE("SparseMatrix::find_diagonals");
    const int32_t n = A.rows;
    if (A.diagonal_position.length != n) A.diagonal_position.resize(n, -1);
    for (int32_t i = 1; i <= n; ++i) {
        int32_t p = 0;
        if (!A.row[i].locate(i, p)) no_diagonal();
        store_position(A.diagonal_position, i, p);
    }
}

void sgs_solve(SparseMatrix& A, DVector& x, const DVector& b) {
    TRACE("SparseMatrix::sgs_solve");
    fit_solve(A, x, b);
    const int32_t n = A.rows;
    NVector& diag = A.diagonal_position;
    if (diag.length != n) diag.resize(n, -1);
    for (int32_t i = 1; i <= n; ++i) {
        const LDVector& r = A.row[i];
        check_row(r, n, "SparseMatrix::sgs_solve");
        const int32_t d = required_diagonal(r, i);
        // Recorded here so that the backward sweep can find each diagonal without searching again.
        store_position(diag, i, d);
        long double s = 0;
        // Columns ascend, so entries before d belong to unknowns this sweep has already finished.
        for (int32_t p = 1; p < d; ++p) s += r.value[p] * x.data[r.index[p]];
        x.data[i] = static_cast<double>((b.data[i] - s) / r.value[d]);
    }
    // Row n has nothing right of its diagonal, so its forward value is already final.
    for (int32_t i = n - 1; i >= 1; --i) {
        const LDVector& r = A.row[i];
        const int32_t d = diag.data[i];
        long double s = 0;
        for (int32_t p = d + 1; p <= r.length; ++p) s += r.value[p] * x.data[r.index[p]];
        x.data[i] = static_cast<double>(x.data[i] - s / r.value[d]);
    }
}

void sgs_solve_transposed(SparseMatrix& A, DVector& x, const DVector& b) {
    TRACE("SparseMatrix::sgs_solve_transposed");
    fit_solve(A, x, b);
    const int32_t n = A.rows;
    NVector& diag = A.diagonal_position;
    if (diag.length != n) diag.resize(n, -1);
    // From here x holds the remaining right-hand side, which the forward sweep reduces in place.
    if (&x != &b) x = b;
    // A^T's rows are A's columns: each finished unknown is scattered along its
    // own row of A into the unknowns that A^T couples to it.
    for (int32_t i = 1; i <= n; ++i) {
        const LDVector& r = A.row[i];
        check_row(r, n, "SparseMatrix::sgs_solve_transposed");
        const int32_t d = required_diagonal(r, i);
        store_position(diag, i, d);
        const double xi = x.data[i] / r.value[d];
        x.data[i] = xi;
        for (int32_t p = d + 1; p <= r.length; ++p) x.data[r.index[p]] -= r.value[p] * xi;
    }
    // The backward sums are kept apart from x because each must be divided by the diagonal of the
    // unknown that receives it, not of the row being scattered. This overwrites the matrix's work
    // vector, so x must not be that vector.
    DVector& acc = A.work;
    if (acc.length != n) acc.resize(n, -1);
    acc.fill(0);
    // Descending order means that every later row has added its share to acc[c] before unknown c
    // is completed.
    for (int32_t c = n; c >= 1; --c) {
        const LDVector& r = A.row[c];
        const int32_t d = diag.data[c];
        if (c < n) x.data[c] -= acc.data[c] / r.value[d];
        // Read after the correction above, since the final value is what must be scattered to the
        // earlier unknowns.
        const double xc = x.data[c];
        for (int32_t p = 1; p < d; ++p) acc.data[r.index[p]] += r.value[p] * xc;
    }
}

}  // namespace sparse_precond
