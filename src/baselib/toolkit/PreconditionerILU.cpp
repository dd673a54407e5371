// Incomplete LU factorisation (column-oriented, on the matrix's own pattern)
// and its plain and transposed solves.

#include <cstdio>

#include "containers/DVector.h"
#include "containers/LVector.h"
#include "containers/NVector.h"
#include "runtime/TraceStack.h"
#include "toolkit/Preconditioner.h"
#include "toolkit/PreconditionerRows.h"
#include "toolkit/SparseMatrix.h"

namespace {

using namespace precond_rows;

/// The entries below the diagonal listed by column: for column k, the rows
/// i > k holding it (ascending) and the entry's position in row i. Built once
/// so that each pivot column visits only the rows that hold it.
struct LowerColumns {
    LVector start{"SparseMatrix::ilu_factor"};
    LVector row{"SparseMatrix::ilu_factor"};
    LVector position{"SparseMatrix::ilu_factor"};

    LowerColumns(const SparseMatrix& F, const NVector& diag) {
        const int32_t n = F.rows;
        start.resize(n + 2, -1);
        start.fill(0);
        for (int32_t i = 1; i <= n; ++i) {
            const LDVector& r = F.row[i];
            for (int32_t p = 1; p < diag.data[i]; ++p) ++start.data[r.index[p] + 1];
        }
        start.data[1] = 1;
        for (int32_t k = 1; k <= n; ++k) start.data[k + 1] += start.data[k];
        const int32_t total = start.data[n + 1] - 1;
        row.resize(total, -1);
        position.resize(total, -1);
        LVector next{"SparseMatrix::ilu_factor"};
        next = start;
        for (int32_t i = 1; i <= n; ++i) {
            const LDVector& r = F.row[i];
            for (int32_t p = 1; p < diag.data[i]; ++p) {
                const int32_t t = next.data[r.index[p]]++;
                row.data[t] = i;
                position.data[t] = p;
            }
        }
    }
};

/// The Crout elimination; A may be F itself (the in-place form): entry (j, k)
/// is read just before column k replaces it.
///
/// Column k's U part runs over the rows j <= k whose last column reaches k,
/// kept in an ascending list that drops a row once its last column falls
/// behind k (its work value becoming 0 for good): the same rows and order as
/// a sweep over every j <= k, without visiting the rows that contribute nothing.
void ilu_build(SparseMatrix& F, const SparseMatrix& A, DVector& pivots) {
    const int32_t n = A.rows;
    if (&F != &A) F.copy_structure(A);
    if (pivots.length != n) pivots.resize(n, -1);
    DVector& work = F.work;
    if (work.length != n) work.resize(n, -1);
    work.fill(0);
    NVector& diag = F.diagonal_position;
    if (diag.length != n) diag.resize(n, -1);
    for (int32_t i = 1; i <= n; ++i) {
        check_row(F.row[i], n, "SparseMatrix::ilu_factor");
        store_position(diag, i, diagonal_of(F.row[i], i));
    }
    const int32_t handle = F.progress_start("Factoring", n);
    const LowerColumns lower(F, diag);
    LVector cursor(n, "SparseMatrix::ilu_factor");
    cursor.fill(1);
    LVector active(n, "SparseMatrix::ilu_factor");
    int32_t live = 0;
    int32_t counter = 0;
    for (int32_t k = 1; k <= n; ++k) {
        if (counter > n) {
            F.service();
            F.progress_update(handle, k);
            counter = 0;
        }
        const LDVector& fk = F.row[k];
        if (fk.length > 0 && fk.index[fk.length] >= k) active.data[++live] = k;
        int32_t kept = 0;
        for (int32_t t = 1; t <= live; ++t) {
            const int32_t j = active.data[t];
            LDVector& fj = F.row[j];
            if (fj.index[fj.length] < k) {
                work.data[j] = 0;
                continue;
            }
            active.data[++kept] = j;
            long double s = 0;
            for (int32_t p = 1; p < diag.data[j]; ++p) s += work.data[fj.index[p]] * fj.value[p];
            int32_t q = cursor.data[j];
            while (fj.index[q] < k) ++q;
            cursor.data[j] = q;
            if (fj.index[q] == k) {
                const double u = static_cast<double>(A.row[j].value[q] - s);
                fj.value[q] = u;
                work.data[j] = u;
            } else {
                // Dropped fill: not stored, but the rows below still see it.
                work.data[j] = static_cast<double>(-s);
            }
            ++counter;
        }
        live = kept;
        const double pivot = work.data[k];
        pivots.data[k] = pivot;
        for (int32_t t = lower.start.data[k]; t < lower.start.data[k + 1]; ++t) {
            const int32_t i = lower.row.data[t];
            const int32_t q = lower.position.data[t];
            LDVector& fi = F.row[i];
            long double s = 0;
            for (int32_t p = 1; p < q; ++p) s += work.data[fi.index[p]] * fi.value[p];
            fi.value[q] = static_cast<double>((A.row[i].value[q] - s) / pivot);
            ++counter;
        }
    }
    F.progress_end(handle);
}

/// Pivots must cover every row; x is sized like b.
void fit_lu_solve(SparseMatrix& F, DVector& x, const DVector& pivots, const DVector& b) {
    fit_solve(F, x, b);
    if (pivots.length < F.rows) vector_length_error(pivots.length, F.rows);
    NVector& diag = F.diagonal_position;
    if (diag.length != F.rows) diag.resize(F.rows, -1);
}

}  // namespace

namespace sparse_precond {

void ilu_factor(SparseMatrix& F, const SparseMatrix& A, DVector& pivots) {
    TRACE("SparseMatrix::ilu_factor");
    ilu_build(F, A, pivots);
}

void ilu_factor_in_place(SparseMatrix& F, DVector& pivots) {
    TRACE("SparseMatrix::ilu_factor_in_place");
    ilu_build(F, F, pivots);
}

void ilu_solve(SparseMatrix& F, DVector& x, const DVector& pivots, const DVector& b) {
    TRACE("SparseMatrix::ilu_solve");
    fit_lu_solve(F, x, pivots, b);
    const int32_t n = F.rows;
    NVector& diag = F.diagonal_position;
    for (int32_t i = 1; i <= n; ++i) {
        const LDVector& r = F.row[i];
        check_row(r, n, "SparseMatrix::ilu_solve");
        const int32_t d = diagonal_of(r, i);
        store_position(diag, i, d);
        long double s = 0;
        for (int32_t p = 1; p < d; ++p) s += r.value[p] * x.data[r.index[p]];
        x.data[i] = static_cast<double>(b.data[i] - s);
        if (i % 256 == 0) F.service();
    }
    for (int32_t i = n; i >= 1; --i) {
        const LDVector& r = F.row[i];
        long double s = 0;
        for (int32_t p = diag.data[i] + 1; p <= r.length; ++p) s += r.value[p] * x.data[r.index[p]];
        x.data[i] = static_cast<double>((x.data[i] - s) / pivots.data[i]);
        if (i % 256 == 0) F.service();
    }
}

void ilu_solve_transposed(SparseMatrix& F, DVector& x, const DVector& pivots, const DVector& b) {
    TRACE("SparseMatrix::ilu_solve_transposed");
    fit_lu_solve(F, x, pivots, b);
    const int32_t n = F.rows;
    NVector& diag = F.diagonal_position;
    if (&x != &b) x = b;
    // U^T and L^T by columns: each finished unknown is scattered along its own
    // row of F, so every entry is visited once per sweep.
    for (int32_t i = 1; i <= n; ++i) {
        const LDVector& r = F.row[i];
        check_row(r, n, "SparseMatrix::ilu_solve_transposed");
        const int32_t d = diagonal_of(r, i);
        store_position(diag, i, d);
        const double xi = x.data[i] / pivots.data[i];
        x.data[i] = xi;
        const int32_t right = d <= r.length && r.index[d] == i ? d + 1 : d;
        for (int32_t p = right; p <= r.length; ++p) x.data[r.index[p]] -= r.value[p] * xi;
        if (i % 256 == 0) F.service();
    }
    for (int32_t j = n; j >= 2; --j) {
        const LDVector& r = F.row[j];
        const double xj = x.data[j];
        for (int32_t p = 1; p < diag.data[j]; ++p) x.data[r.index[p]] -= r.value[p] * xj;
        if (j % 256 == 0) F.service();
    }
}

}  // namespace sparse_precond
