// Fill-in patterns for a factorisation: the profile fill of the rows above
// and the level-of-fill pattern.

#include <algorithm>

#include "containers/DVector.h"
#include "containers/LVector.h"
#include "containers/MatrixCore.h"
#include "containers/NVector.h"
#include "runtime/TraceStack.h"
#include "toolkit/Preconditioner.h"
#include "toolkit/PreconditionerRows.h"
#include "toolkit/SparseMatrix.h"

namespace {

using namespace precond_rows;

/// Level of a column that no row reaches.
constexpr int32_t no_level = 32767;

/// F sized like A with its rows emptied; F must not be A, whose rows it reads
/// while it writes its own.
int32_t start_fill(SparseMatrix& F, const SparseMatrix& A) {
    if (&F == &A) matrix_core::overwrite_error();
    F.resize1(A.rows, A.columns, -1);
    F.empty_rows();
    for (int32_t i = 1; i <= A.rows; ++i) check_row(A.row[i], A.rows, "SparseMatrix::fill_in");
    return F.progress_start("Matrix Fill-in", A.rows);
}

void fill_step(SparseMatrix& F, int32_t handle, int32_t i) {
    if (i % 256 == 0) {
        F.progress_update(handle, i);
        F.service();
    }
}

}  // namespace

namespace sparse_precond {

void fill_in_pattern(SparseMatrix& F, const SparseMatrix& A) {
    TRACE("SparseMatrix::fill_in_pattern");
    const int32_t n = A.rows;
    const int32_t handle = start_fill(F, A);
    LVector mark(n, "SparseMatrix::fill_in_pattern");
    LVector columns("SparseMatrix::fill_in_pattern");
    for (int32_t i = 1; i <= n; ++i) {
        fill_step(F, handle, i);
        const LDVector& a = A.row[i];
        if (a.length == 0) continue;
        const int32_t first = a.index[1];
        columns.resize(0, -1);
        for (int32_t p = 1; p <= a.length; ++p) {
            mark.data[a.index[p]] = i;
            columns.push(a.index[p]);
        }
        // The rows of the factor already built from row i's first column on
        // bring their columns, as far as they reach.
        for (int32_t k = first; k < i; ++k) {
            const LDVector& f = F.row[k];
            for (int32_t p = 1; p <= f.length; ++p) {
                const int32_t j = f.index[p];
                if (j < first || mark.data[j] == i) continue;
                mark.data[j] = i;
                columns.push(j);
            }
        }
        std::sort(columns.data + 1, columns.data + 1 + columns.length);
        LDVector& out = F.row[i];
        int32_t q = 1;
        for (int32_t t = 1; t <= columns.length; ++t) {
            const int32_t j = columns.data[t];
            while (q <= a.length && a.index[q] < j) ++q;
            out.push(j, q <= a.length && a.index[q] == j ? a.value[q] : 0.0);
        }
    }
    F.progress_end(handle);
}

void fill_in_levels(SparseMatrix& F, const SparseMatrix& A, int32_t level) {
    TRACE("SparseMatrix::fill_in_levels");
    const int32_t n = A.rows;
    const int32_t handle = start_fill(F, A);
    // Levels of the kept entries of F, row after row; a column a row did not
    // keep has a level above `level` and can only produce higher ones.
    NVector kept("SparseMatrix::fill_in_levels");
    LVector start(n + 1, "SparseMatrix::fill_in_levels");
    LVector reach(n, "SparseMatrix::fill_in_levels");
    NVector row_level(n, "SparseMatrix::fill_in_levels");
    DVector& dense = F.work;
    if (dense.length != n) dense.resize(n, -1);
    int32_t r = 0;
    for (int32_t i = 1; i <= n; ++i) {
        fill_step(F, handle, i);
        start.data[i] = kept.length + 1;
        const LDVector& a = A.row[i];
        if (a.length > 0) r = std::max(r, a.index[a.length]);
        reach.data[i] = r;
        if (a.length == 0) continue;
        const int32_t first = a.index[1];
        for (int32_t j = first; j <= r; ++j) {
            row_level.data[j] = no_level;
            dense.data[j] = 0;
        }
        for (int32_t p = 1; p <= a.length; ++p) {
            row_level.data[a.index[p]] = 0;
            dense.data[a.index[p]] = a.value[p];
        }
        for (int32_t j = first; j <= r; ++j) {
            if (row_level.data[j] == 0) continue;
            int32_t best = row_level.data[j];
            for (int32_t k = first; k < i; ++k) {
                if (reach.data[k] < j) continue;
                int32_t q = 0;
                const int32_t kj =
                    F.row[k].locate(j, q) ? kept.data[start.data[k] + q - 1] : no_level;
                best = std::min(best, std::max<int32_t>(row_level.data[k], kj) + 1);
            }
            row_level.data[j] = static_cast<uint16_t>(best);
        }
        LDVector& out = F.row[i];
        for (int32_t j = first; j <= r; ++j) {
            if (row_level.data[j] > level) continue;
            out.push(j, dense.data[j]);
            kept.push(row_level.data[j]);
        }
    }
    F.progress_end(handle);
}

}  // namespace sparse_precond
