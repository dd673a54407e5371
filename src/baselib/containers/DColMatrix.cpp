/*
 * Solves square linear systems by in-place LU factorisation with row pivoting, working down
 * columns. factor overwrites the matrix with the upper triangle and the negated multipliers below
 * it, and records each row exchange in the pivots. solve_factored needs both: it replays the
 * exchanges and updates on the right side, then substitutes backwards. solve chains the two and
 * stops at a zero pivot.
 */
#include "containers/DColMatrix.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "containers/DVectorParallel.h"
#include "runtime/ErrorEntries.h"
#include "runtime/ServiceThread.h"
#include "runtime/TraceStack.h"

namespace {

/// The operands of one pooled column update, shared by the workers for the
/// duration of the call.
struct DaxpyJob {
    const double* x;
    double* y;
    double t;
};

// Writes only y[first..last], so calls on separate ranges need no lock.
int daxpy_job(void* record, int32_t first, int32_t last, int32_t, ThreadIndex) {
    const auto* job = static_cast<const DaxpyJob*>(record);
    for (int32_t m = first; m <= last; ++m) job->y[m] += job->t * job->x[m];
    return 0;
}

}  // namespace

// Both pointers address the place one before the first element, since m starts at 1.
void DColMatrix::daxpy_serial(int32_t count, const double* x, double* y, double t) {
    for (int32_t m = 1; m <= count; ++m) y[m] += t * x[m];
}

void DColMatrix::daxpy(int32_t count, const double* x, double* y, ServiceThreadVector* workers,
                       double t) {
    if (!parallel::splits(workers)) {
        daxpy_serial(count, x, y, t);
        return;
    }
    DaxpyJob job{x, y, t};
    workers->parallel_service(daxpy_job, &job, count, "DColMatrix::daxpy");
}

int32_t DColMatrix::pivot_row(int32_t k) const {
    const int32_t n = I;
    int32_t row = k;
    double big = std::fabs(at(k, k));
    for (int32_t r = k + 1; r <= n; ++r) {
        const double a = std::fabs(at(r, k));
        // The strict comparison keeps the topmost of equally large entries, and row k itself when
        // the column is all zero.
        if (a > big) {
            big = a;
            row = r;
        }
    }
    return row;
}

int32_t DColMatrix::factor(LVector& pivots) {
    TRACE("DColMatrix::factor");
    const int32_t n = I;
    if (n <= 0) return 0;
    if (J != n) matrix_core::dimension_error();
    if (pivots.length != n) pivots.resize(n, -1);
    int32_t info = 0;
    for (int32_t k = 1; k < n; ++k) {
        const int32_t l = pivot_row(k);
        pivots[k] = l;
        // The largest candidate is zero, so there is nothing to eliminate in this column.
        // Factoring goes on, and info ends up as the last such column.
        if (at(l, k) == 0) {
            info = k;
            continue;
        }
        if (l != k) std::swap(at(l, k), at(k, k));
        // The multipliers are stored negated so that the update is an addition: a pivot of 4 over
        // an entry of 2 stores -0.5.
        const double t = -1.0 / at(k, k);
        for (int32_t i = k + 1; i <= n; ++i) at(i, k) *= t;
        // Column k's multipliers from row k + 1 on, addressed one before.
        const double* x = &at(k, k);
        const int32_t count = n - k;
        // The columns get shorter as k rises, so later steps may fall back to the serial update.
        ServiceThreadVector* workers = (pool && count > min_thread) ? pool : nullptr;
        for (int32_t j = k + 1; j <= n; ++j) {
            // Row l's entry is taken before the exchange; it becomes row k's entry and scales the
            // update. Columns left of k are not exchanged, which is why solve_factored must
            // interleave exchanges and updates.
            const double s = at(l, j);
            if (l != k) {
                at(l, j) = at(k, j);
                at(k, j) = s;
            }
            if (workers) {
                daxpy(count, x, &at(k, j), workers, s);
            } else {
                daxpy_serial(count, x, &at(k, j), s);
            }
        }
    }
    pivots[n] = n;
    // The loop stops before column n, so its pivot is tested here.
    if (at(n, n) == 0) info = n;
    return info;
}

int32_t DColMatrix::solve_factored(DVector& b, const LVector& pivots) const {
    TRACE("DColMatrix::solve_factored");
    const int32_t n = I;
    if (n <= 0) return 0;
    if (b.length != n) length_error(b.length, n, b.name);
    if (pivots.length < n) length_error(pivots.length, n, pivots.name);
    for (int32_t k = 1; k < n; ++k) {
        const int32_t l = pivots[k];
        if (l < k || l > n) index_error(l, n, pivots.name, "DColMatrix::solve_factored");
        const double t = b[l];
        if (l != k) {
            b[l] = b[k];
            b[k] = t;
        }
        daxpy_serial(n - k, &at(k, k), &b[k], t);
    }
    // Backward substitution by columns: once b[k] is known, its share is taken out of rows 1..k-1.
    // The diagonal must be free of zeros, which solve ensures by testing info.
    for (int32_t k = n; k >= 1; --k) {
        b[k] /= at(k, k);
        daxpy_serial(k - 1, &at(0, k), &b[0], -b[k]);
    }
    return 0;
}

int32_t DColMatrix::solve(DVector& b, LVector& pivots) {
    TRACE("DColMatrix::solve");
    // Tested before factor overwrites the matrix. When info is not zero, b is left unchanged.
    if (I > 0 && b.length != I) length_error(b.length, I, b.name);
    const int32_t info = factor(pivots);
    if (info == 0) solve_factored(b, pivots);
    return info;
}

void DColMatrix::print(FILE* file, const char* title, int digits, int columns) const {
    // A debug dump: the row-major copy is printed by the matrix printer.
    DMatrix rows;
    rows.transpose_of(*this);
    rows.print(file, title, digits, columns);
}
