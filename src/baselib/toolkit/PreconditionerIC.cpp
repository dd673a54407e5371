// Incomplete Cholesky factorisation on the matrix's own pattern and its two
// triangular solves.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "containers/DVector.h"
#include "containers/LVector.h"
#include "runtime/ErrorEntries.h"
#include "runtime/RTException.h"
#include "runtime/ThreadContext.h"
#include "runtime/TraceStack.h"
#include "toolkit/Preconditioner.h"
#include "toolkit/PreconditionerRows.h"
#include "toolkit/SparseMatrix.h"

namespace {

using namespace precond_rows;

/// Sum of a_c r_c over the columns c of row a's positions 1..end-1 that row r
/// also holds, one cursor walking row r. Products in double, the sum extended.
long double merge_dot(const LDVector& a, int32_t end, const LDVector& r) {
    long double s = 0;
    int32_t q = 1;
    for (int32_t p = 1; p < end; ++p) {
        const int32_t c = a.index[p];
        while (q <= r.length && r.index[q] < c) ++q;
        if (q > r.length) break;
        if (r.index[q] == c) s += a.value[p] * r.value[q];
    }
    return s;
}

/// F := A's pattern with zero values, as `copy_structure` gives it, each row
/// made only as large as its entries (a factor never grows but where the
/// mirror inserts a missing entry, which grows the row by the vector rules):
/// a quarter fewer bytes to allocate and fault in at 5 to 7 entries a row.
void copy_pattern(SparseMatrix& F, const SparseMatrix& A) {
    F.resize1(A.rows, A.columns, A.reserve);
    for (int32_t i = 1; i <= A.rows; ++i) {
        LDVector& r = F.row[i];
        const LDVector& a = A.row[i];
        if (r.length != a.length || r.limit < a.length) r.xresize(a.length, a.length);
        if (a.length > 0) {
            std::memcpy(r.index + 1, a.index + 1, static_cast<size_t>(a.length) * sizeof(int32_t));
            std::fill(r.value + 1, r.value + 1 + a.length, 0.0);
        }
    }
}

/// Both phases of the factorisation; A may be F itself (the in-place form),
/// whose entries at and left of the diagonal are read before being replaced.
bool ic_build(SparseMatrix& F, const SparseMatrix& A, int32_t boundary) {
    const int32_t n = A.rows;
    const int32_t handle = F.progress_start("Factoring", n);
    if (&F != &A) copy_pattern(F, A);
    // A boundary of 0 reaches past the last row: no negative pivot is forgiven.
    if (boundary <= 0) boundary = n;
    LVector diag(n, "SparseMatrix::ic_factor");
    for (int32_t i = 1; i <= n; ++i) {
        if (i % 256 == 0) F.progress_update(handle, i);
        // Each row's arrays are heap blocks of their own, which no hardware
        // stream prefetch follows: fetch the rows a few ahead.
        if (i + 8 <= n) {
            __builtin_prefetch(A.row[i + 8].value);
            __builtin_prefetch(A.row[i + 8].index);
            __builtin_prefetch(F.row[i + 8].value);
            __builtin_prefetch(F.row[i + 8].index);
        }
        LDVector& f = F.row[i];
        const LDVector& a = A.row[i];
        check_row(f, n, "SparseMatrix::ic_factor");
        bool have_diagonal = false;
        for (int32_t p = 1; p <= f.length && f.index[p] <= i; ++p) {
            const int32_t j = f.index[p];
            if (j == i) {
                const long double g =
                    static_cast<long double>(1.01) * a.value[p] - merge_dot(f, p, f);
                double pivot = static_cast<double>(g);
                if (!(pivot > 0)) {
                    if (pivot < 0 && i > boundary) {
                        pivot = -pivot;
                    } else {
                        F.progress_end(handle);
                        return false;
                    }
                }
                f.value[p] = 1 / std::sqrt(pivot);
                diag[i] = p;
                have_diagonal = true;
            } else {
                const double v = static_cast<double>(a.value[p] - merge_dot(f, p, F.row[j]));
                f.value[p] = v * F.row[j].value[diag[j]];
            }
        }
        if (!have_diagonal) {
            // Empty rows and rows without their diagonal have no pivot.
            F.progress_end(handle);
            return false;
        }
        if (i % 100 == 0) F.service();
    }
    F.progress_end(handle);

    const int32_t mirror = F.progress_start("Transpose", n);
    for (int32_t j = 1; j <= n; ++j) {
        if (j % 256 == 0) F.progress_update(mirror, j);
        // Fetch ahead the rows the mirror reads: the columns of a row a
        // few ahead (found through its index array, fetched further ahead).
        if (j + 16 <= n) {
            const LDVector& g = F.row[j + 16];
            __builtin_prefetch(g.index + g.length);
        }
        if (j + 8 <= n) {
            const LDVector& g = F.row[j + 8];
            for (int32_t p = g.length; p >= 1 && g.index[p] > j + 8; --p) {
                const LDVector& h = F.row[g.index[p]];
                __builtin_prefetch(h.index + 1);
                __builtin_prefetch(h.value + 1);
            }
        }
        LDVector& f = F.row[j];
        for (int32_t p = diag[j] + 1; p <= f.length; ++p) {
            const int32_t c = f.index[p];
            LDVector& fc = F.row[c];
            int32_t q = 0;
            if (fc.locate(j, q)) {
                f.value[p] = fc.value[q];
            } else {
                // Row c never held column j, so L_cj is 0: the mirror is made
                // structure with that value (never the value an in-place
                // factor still holds in row j).
                F.set(c, j, q, 0.0);
                ++diag[c];
                f.value[p] = 0;
            }
        }
        if (j % 100 == 0) {
            F.service();
            if (F.stop_requested()) return false;
        }
    }
    F.progress_end(mirror);
    diag.release();
    return true;
}

}  // namespace

namespace sparse_precond {

bool ic_factor(SparseMatrix& F, const SparseMatrix& A, int32_t boundary) {
    TRACE("SparseMatrix::ic_factor");
    return ic_build(F, A, boundary);
}

bool ic_factor_in_place(SparseMatrix& F, int32_t boundary) {
    TRACE("SparseMatrix::ic_factor_in_place");
    return ic_build(F, F, boundary);
}

double rowdot(const SparseMatrix& F, int32_t a, int32_t r, int32_t limit) {
    TRACE("SparseMatrix::rowdot");
    if (a < 1 || a > F.rows) index_error(a, F.rows, "SparseMatrix::rowdot", "row");
    if (r < 1 || r > F.rows) index_error(r, F.rows, "SparseMatrix::rowdot", "row");
    const LDVector& ra = F.row[a];
    int32_t p = 1;
    while (p <= ra.length && ra.index[p] < limit) ++p;
    if (p > ra.length || ra.index[p] != limit) {
        ThreadContext* ctx = current_context();
        const int32_t walked = p > ra.length ? ra.length : p;
        const int32_t met = walked > 0 ? ra.index[walked] : 0;
        if (ctx->out) {
            std::fprintf(ctx->out, "NO ROWDOT ELEMENT, LISTI=%d, COL=%d, LIM=%d\n", walked, met,
                         limit);
        }
        throw RTException("NO ROWDOT ELEMENT", stop_exec);
    }
    return static_cast<double>(merge_dot(ra, p, F.row[r]));
}

void ic_forward(const SparseMatrix& F, DVector& x, const DVector& b) {
    TRACE("SparseMatrix::ic_forward");
    fit_solve(F, x, b);
    const int32_t n = F.rows;
    for (int32_t i = 1; i <= n; ++i) {
        const LDVector& r = F.row[i];
        check_row(r, n, "SparseMatrix::ic_forward");
        const int32_t d = required_diagonal(r, i);
        long double s = 0;
        for (int32_t p = 1; p < d; ++p) s += r.value[p] * x.data[r.index[p]];
        x.data[i] = static_cast<double>(r.value[d] * (b.data[i] - s));
    }
}

void ic_backward(const SparseMatrix& F, DVector& x, const DVector& b) {
    TRACE("SparseMatrix::ic_backward");
    fit_solve(F, x, b);
    const int32_t n = F.rows;
    for (int32_t i = n; i >= 1; --i) {
        const LDVector& r = F.row[i];
        check_row(r, n, "SparseMatrix::ic_backward");
        const int32_t d = required_diagonal(r, i);
        long double s = 0;
        for (int32_t p = d + 1; p <= r.length; ++p) s += r.value[p] * x.data[r.index[p]];
        x.data[i] = static_cast<double>(r.value[d] * (b.data[i] - s));
    }
}

void ic_solve(const SparseMatrix& F, DVector& x, const DVector& b) {
    TRACE("SparseMatrix::ic_solve");
    if (b.length != F.rows) vector_length_error(b.length, F.rows);
    if (&x != &b) x.resize(b.length, b.limit);
    ic_forward(F, x, b);
    ic_backward(F, x, x);
}

}  // namespace sparse_precond
