// Dense block inverses and block LU factors of the diagonal blocks, the band
// copy, and the block Gauss-Seidel sweeps.

#include <algorithm>

#include "containers/BandMatrix.h"
#include "containers/DMatrix.h"
#include "containers/DVector.h"
#include "containers/DenseEigen.h"
#include "containers/DenseSolve.h"
#include "containers/MatrixWorkspace.h"
#include "containers/NVector.h"
#include "containers/VectorCore.h"
#include "containers/WorkPool.h"
#include "runtime/ErrorEntries.h"
#include "runtime/TraceStack.h"
#include "toolkit/Preconditioner.h"
#include "toolkit/PreconditionerRows.h"
#include "toolkit/SparseMatrix.h"
#include "toolkit/SparseProducts.h"

namespace {

using namespace precond_rows;

[[noreturn]] void size_mismatch() {
    uncle("Size Mismatch");
}

/// S := the nk x nk diagonal block of A that starts after row and column e.
/// A block reaching past the last row is refused rather than read past it.
void load_block(const SparseMatrix& A, DMatrix& S, int32_t e, int32_t nk) {
    if (e + nk > A.rows) size_mismatch();
    if (S.I != nk || S.J != nk) S.Resize(nk, nk, 0);
    S.fill(0);
    for (int32_t m = 1; m <= nk; ++m) {
        const LDVector& r = A.row[e + m];
        int32_t p = 0;
        r.locate(e + 1, p);
        // p is the last entry left of the block (or its first column).
        if (p == 0 || r.index[p] <= e) ++p;
        for (; p <= r.length && r.index[p] <= e + nk; ++p) S(m, r.index[p] - e) = r.value[p];
    }
}

/// Rows e+1..e+nk of M := the rows of S over columns e+1..e+nk.
void store_block_rows(SparseMatrix& M, const DMatrix& S, int32_t e, int32_t nk) {
    for (int32_t m = 1; m <= nk; ++m) {
        LDVector& r = M.row[e + m];
        r.xresize(nk, nk);
        for (int32_t c = 1; c <= nk; ++c) {
            r.index[c] = e + c;
            r.value[c] = S(m, c);
        }
    }
}

/// The block-inverse builder over `count` blocks whose sizes size_of(k)
/// gives; hooks only when `report` is set.
template <class SizeOf>
bool build_block_inverse(SparseMatrix& A, SparseMatrix& M, int32_t count, SizeOf size_of,
                         bool refine, int32_t special, bool report) {
    M.resize1(A.rows, A.columns, -1);
    const int32_t handle = report ? A.progress_start("Build Preconditioner", A.rows) : 0;
    MatrixWorkspace& work = matrix_workspace();
    DMatrix& S = work.spare;
    int32_t e = 0;
    for (int32_t k = 1; k <= count; ++k) {
        if (report && k % 256 == 0) A.progress_update(handle, k);
        const int32_t nk = size_of(k);
        if (nk == 0) continue;
        load_block(A, S, e, nk);
        if (k == special) {
            // A constraint block without a diagonal of its own: the Schur
            // complement form T^T (M T) of the column block above it.
            DMatrix T;
            DMatrix R;
            A.dense_block(T, 1, e + 1, e, nk);
            if (e > 0) {
                sparse_ops::mult_dense(M, R, T);
                S.transpose_product(T, R);
            } else {
                S.fill(0);
            }
        }
        const int ok = refine ? inverse_of(S, S, 1, work) : invert(S, work);
        if (!ok) return false;
        store_block_rows(M, S, e, nk);
        e += nk;
    }
    if (report) A.progress_end(handle);
    return true;
}

}  // namespace

namespace sparse_precond {

bool diag_bip(SparseMatrix& A, SparseMatrix& M, const NVector& sizes, bool refine,
              int32_t special) {
    TRACE("SparseMatrix::diag_bip");
    return build_block_inverse(
        A, M, sizes.length, [&sizes](int32_t k) { return static_cast<int32_t>(sizes.data[k]); },
        refine, special, true);
}

bool diag_bip(SparseMatrix& A, SparseMatrix& M, int32_t size, bool refine, int32_t special) {
    TRACE("SparseMatrix::diag_bip");
    if (size < 1 || A.rows % size != 0) size_mismatch();
    return build_block_inverse(
        A, M, A.rows / size, [size](int32_t) { return size; }, refine, special, false);
}

void diag_bipLU(SparseMatrix& A, DMatrixV& blocks, LVectorV& pivots, const NVector& sizes) {
    TRACE("SparseMatrix::diag_bipLU");
    const int32_t count = sizes.length;
    if (blocks.length != count) blocks.resize(count, -1);
    if (pivots.length != count) pivots.resize(count, -1);
    const int32_t handle = A.progress_start("Build Preconditioner", A.rows);
    int32_t e = 0;
    for (int32_t k = 1; k <= count; ++k) {
        if (k % 256 == 0) A.progress_update(handle, k);
        const int32_t nk = sizes.data[k];
        if (nk == 0) continue;
        if (!blocks.data[k]) blocks.data[k] = new DMatrix();
        if (!pivots.data[k]) pivots.data[k] = new LVector();
        DMatrix& B = *blocks.data[k];
        LVector& p = *pivots.data[k];
        load_block(A, B, e, nk);
        if (p.length != nk) p.resize(nk, -1);
        // A block LAPACK cannot factor is applied as the identity; the
        // pivots of the attempt stay with it.
        if (lapack_lu(B, p) != 0) B.set_diagonal(0, 1);
        e += nk;
    }
    A.progress_end(handle);
}

void extract_block_diagonal(const SparseMatrix& A, SparseMatrix& M, const NVector& sizes) {
    TRACE("SparseMatrix::extract_block_diagonal");
    M.resize1(A.rows, A.columns, -1);
    DMatrix& S = matrix_workspace().spare;
    int32_t e = 0;
    for (int32_t k = 1; k <= sizes.length; ++k) {
        const int32_t nk = sizes.data[k];
        if (nk == 0) continue;
        load_block(A, S, e, nk);
        store_block_rows(M, S, e, nk);
        e += nk;
    }
}

void to_band(SparseMatrix& A, DBandMatrix& B, int32_t width) {
    TRACE("SparseMatrix::to_band");
    if (width < 0) vector_core::negative_length_error(width, "SparseMatrix::to_band");
    const int32_t n = A.rows;
    // A band wider than the matrix holds nothing more than the whole matrix.
    const int32_t h = std::min(width / 2, std::max(n - 1, 0));
    B.Resize(n, h, h);
    B.fill(0);
    const int32_t handle = A.progress_start("Banding Matrix", n);
    for (int32_t i = 1; i <= n; ++i) {
        if (i % 256 == 0) A.progress_update(handle, i);
        const LDVector& r = A.row[i];
        const int32_t low = std::max(1, i - h);
        const int32_t high = std::min(n, i + h);
        for (int32_t p = 1; p <= r.length; ++p) {
            const int32_t c = r.index[p];
            if (c >= low && c <= high) B(i, c - i + h + 1) = r.value[p];
        }
    }
    A.progress_end(handle);
}

void bsgs_solve(SparseMatrix& A, DVector& x, const DMatrix& inverse_blocks, const DVector& b) {
    TRACE("SparseMatrix::bsgs_solve");
    fit_solve(A, x, b);
    const int32_t n = A.rows;
    const int32_t size = inverse_blocks.J;
    if (size < 1 || n % size != 0 || inverse_blocks.I != n) size_mismatch();
    const NVector& diag = A.diagonal_position;
    const int32_t mid = (n + 1) / 2;
    if (diag.length != n || (n > 0 && (diag.data[mid] < 1 || diag.data[mid] > A.row[mid].length ||
                                       A.row[mid].index[diag.data[mid]] != mid))) {
        find_diagonals(A);
    }
    const int32_t count = n / size;
    DVector r(size, "SparseMatrix::bsgs_solve");
    // Forward: each block's right-hand side less its coupling to the blocks
    // before it, times the block's inverse.
    for (int32_t k = 1; k <= count; ++k) {
        const int32_t e = (k - 1) * size;
        for (int32_t m = 1; m <= size; ++m) {
            const LDVector& row = A.row[e + m];
            check_row(row, n, "SparseMatrix::bsgs_solve");
            long double s = b.data[e + m];
            for (int32_t p = 1; p <= row.length && row.index[p] <= e; ++p) {
                s -= row.value[p] * x.data[row.index[p]];
            }
            r.data[m] = static_cast<double>(s);
        }
        for (int32_t m = 1; m <= size; ++m) {
            x.data[e + m] = inverse_blocks.row_dot(e + m, 0, r, 0, size);
        }
    }
    // Backward: from the second-last block down, less the block's inverse
    // times its coupling to the blocks after it.
    for (int32_t k = count - 1; k >= 1; --k) {
        const int32_t e = (k - 1) * size;
        for (int32_t m = 1; m <= size; ++m) {
            const LDVector& row = A.row[e + m];
            long double s = 0;
            for (int32_t p = row.length; p >= 1 && row.index[p] > e + size; --p) {
                s += row.value[p] * x.data[row.index[p]];
            }
            r.data[m] = static_cast<double>(s);
        }
        for (int32_t m = 1; m <= size; ++m) {
            x.data[e + m] -= inverse_blocks.row_dot(e + m, 0, r, 0, size);
        }
    }
}

void bsgs_solvet(SparseMatrix& A, DVector& x, const DMatrix& inverse_blocks, const DVector& b) {
    TRACE("SparseMatrix::bsgs_solvet");
    fit_solve(A, x, b);
    if (inverse_blocks.I != A.rows) size_mismatch();
    uncle("bsgs_solvet not implemented");
}

}  // namespace sparse_precond
