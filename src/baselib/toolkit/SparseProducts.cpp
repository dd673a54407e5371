// Products, sums, scaling, norms and the cross index of SparseMatrix, with
// their worker-pool forms.

#include "toolkit/SparseProducts.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <vector>

#include "containers/DMatrix.h"
#include "containers/DVector.h"
#include "containers/DVectorParallel.h"
#include "containers/LDVector.h"
#include "containers/LLVector.h"
#include "containers/LVector.h"
#include "containers/WorkPool.h"
#include "runtime/ErrorEntries.h"
#include "runtime/Log.h"
#include "runtime/RTException.h"
#include "runtime/ServiceThread.h"
#include "runtime/ThreadContext.h"
#include "runtime/TraceStack.h"
#include "toolkit/RanTable.h"
#include "toolkit/SparseMatrix.h"
#include "toolkit/SparseRowAlgebra.h"

using ext = long double;

namespace {

// ---- Checks ------------------------------------------------------------------

/// The length line on the thread's output file, then "VECTOR LENGTH ERROR".
[[noreturn]] void vector_length_error(int32_t have, int32_t want) {
    ThreadContext* ctx = current_context();
    if (ctx->out) std::fprintf(ctx->out, "%s %d :: %d\n", "VECTOR LENGTH ERROR", have, want);
    throw RTException("VECTOR LENGTH ERROR", stop_exec);
}

void check_operand(const DVector& x, int32_t want) {
    if (x.length != want) vector_length_error(x.length, want);
}

void fit_result(DVector& y, int32_t want) {
    if (y.length != want) y.resize(want, -1);
}

/// A stored column that lies outside the operand (or result) it indexes.
[[noreturn]] __attribute__((cold, noinline)) void column_error(int32_t column, int32_t row,
                                                               int32_t length) {
    char message[120];
    std::snprintf(message, sizeof message, "COLUMN %d OF ROW %d OUTSIDE VECTOR OF %d", column, row,
                  length);
    trap(message);
}

/// A row range that does not fit the matrix or the vector a range form writes.
void check_rows(const SparseMatrix& A, int32_t first, int32_t last, int32_t y_length,
                const char* label) {
    if (last < first) return;
    if (last > A.rows) index_error(last, A.rows, "SparseMatrix", label);
    if (last > y_length) index_error(last, y_length, "DVector", label);
}

/// The row-count message and "MATRIX SIZE MISMATCH".
[[noreturn]] void size_mismatch(const char* form, int32_t dest, int32_t src) {
    ThreadContext* ctx = current_context();
    if (ctx->out) {
        std::fprintf(ctx->out, "%s SparseMatrix DEST.LENGTH=%d SRC.LENGTH=%d\n", form, dest, src);
    }
    throw RTException("MATRIX SIZE MISMATCH", stop_exec);
}

/// Extended-precision row sum of v_k x_{c_k} in stored order. Every column is
/// checked against x's length: a branch that is always predicted, far cheaper
/// than the gather it guards.
inline ext row_sum(const LDVector& r, const double* x, uint32_t n, int32_t i) {
    const int32_t* c = r.index;
    const double* v = r.value;
    const int32_t len = r.length;
    ext s = 0;
    for (int32_t p = 1; p <= len; ++p) {
        const int32_t col = c[p];
        if (static_cast<uint32_t>(col - 1) >= n) column_error(col, i, static_cast<int32_t>(n));
        s += static_cast<ext>(v[p]) * static_cast<ext>(x[col]);
    }
    return s;
}

/// Rows ahead of the one being summed whose arrays are requested early.
constexpr int32_t prefetch_rows = 8;

/// Requests the first lines of a row's column and value arrays (a prefetch
/// never faults, so an empty row's null arrays are harmless).
inline void prefetch_row(const LDVector& r) {
    __builtin_prefetch(r.index + 1);
    __builtin_prefetch(r.value + 1);
    __builtin_prefetch(r.value + 9);
}

/// y_c += w v x_i over the entries of rows first..last (w = 1 skips the
/// multiplication, keeping the plain scatter bit for bit).
void scatter_rows(const SparseMatrix& A, double* y, uint32_t n, const double* x, int32_t first,
                  int32_t last, double w, bool weighted) {
    for (int32_t i = first; i <= last; ++i) {
        const LDVector& r = A.row[i];
        const double xi = weighted ? w * x[i] : x[i];
        for (int32_t p = 1; p <= r.length; ++p) {
            const int32_t col = r.index[p];
            if (static_cast<uint32_t>(col - 1) >= n) column_error(col, i, static_cast<int32_t>(n));
            y[col] += r.value[p] * xi;
        }
    }
}

void zero_all(DVector& y) {
    if (y.length > 0) std::fill(y.data + 1, y.data + 1 + y.length, 0.0);
}

// ---- Pool jobs -----------------------------------------------------------------

/// The operands of one pool call over a matrix, shared by every worker for
/// the duration of the call. Workers touch only their own rows or elements.
struct MatrixJob {
    const SparseMatrix* matrix = nullptr;  ///< Not owned. The matrix read.
    SparseMatrix* target = nullptr;        ///< Not owned. The matrix written, or null.
    const SparseMatrix* other = nullptr;   ///< Not owned. Second matrix operand, or null.
    DVector* y = nullptr;                  ///< Not owned. The result vector.
    const DVector* x = nullptr;            ///< Not owned. The operand, or the scale factors.
    const LDVector* s = nullptr;           ///< Not owned. Sparse operand, or null.
    double w = 0;
};

using MatrixBody = void (*)(MatrixJob&, int32_t, int32_t, int32_t);

template <MatrixBody Body>
int matrix_job(void* record, int32_t first, int32_t last, int32_t worker, ThreadIndex) {
    Body(*static_cast<MatrixJob*>(record), first, last, worker);
    return 0;
}

template <MatrixBody Body>
void run_rows(MatrixJob& job, ServiceThreadVector* pool, int32_t n, const char* label) {
    pool->chunked_service(matrix_job<Body>, &job, n, label, service_grain::rows);
}

void mv_body(MatrixJob& j, int32_t f, int32_t l, int32_t) {
    if (f <= l) sparse_ops::mv_rows(*j.matrix, *j.y, *j.x, f, l);
}

void sparse_dense_body(MatrixJob& j, int32_t f, int32_t l, int32_t) {
    if (f <= l) sparse_ops::mv_sparse_dense(*j.matrix, *j.y, *j.s, f, l);
}

void add_body(MatrixJob& j, int32_t f, int32_t l, int32_t) {
    if (f <= l) sparse_ops::add(*j.target, *j.other, f, l);
}

void addw_body(MatrixJob& j, int32_t f, int32_t l, int32_t) {
    if (f <= l) sparse_ops::addw(*j.target, *j.other, f, l, j.w);
}

void copy_body(MatrixJob& j, int32_t f, int32_t l, int32_t) {
    if (f <= l) j.target->copy_rows_scaled(*j.other, f, l, j.w);
}

void rowscale_body(MatrixJob& j, int32_t f, int32_t l, int32_t) {
    if (f <= l) sparse_ops::rowscale(*j.target, *j.x, f, l, 1, j.target->rows);
}

/// Every entry (i, c) of rows first..last times d_c, row by row: the
/// entries and products of the whole-matrix form, needing no cross index.
void scale_columns_of_rows(SparseMatrix& A, const DVector& d, int32_t first, int32_t last) {
    const uint32_t n = static_cast<uint32_t>(d.length);
    for (int32_t i = first; i <= last; ++i) {
        LDVector& r = A.row[i];
        for (int32_t p = 1; p <= r.length; ++p) {
            const int32_t c = r.index[p];
            if (static_cast<uint32_t>(c - 1) >= n) column_error(c, i, d.length);
            r.value[p] *= d[c];
        }
    }
}

/// A worker's rows scaled as the whole-matrix form scales them: through
/// the cross index each worker would walk every column, and an index left
/// stale by an edit of the rows would be read.
void columnscale_body(MatrixJob& j, int32_t f, int32_t l, int32_t) {
    if (f <= l) scale_columns_of_rows(*j.target, *j.x, f, l);
}

// ---- Matrix products -----------------------------------------------------------

/// Rows first..last of C = A B into C's emptied rows (algorithm of the
/// per-row cursors into B, taken as a merge: the next column is the least
/// column at any cursor, so only columns that occur are visited).
void mm_fill(SparseMatrix& C, const SparseMatrix& A, const SparseMatrix& B, int32_t first,
             int32_t last) {
    TRACE("SparseMatrix::mm_rows");
    Log::write_current("MM(%d,%d)\n", first, last);
    if (first < 1) first = 1;
    if (last > A.rows || last > C.rows) index_error(last, A.rows, "SparseMatrix", "mm_rows");
    LVector cursor(B.rows + 1);
    for (int32_t i = first; i <= last; ++i) {
        const LDVector& a = A.row[i];
        if (a.length == 0) continue;
        for (int32_t q = 1; q <= a.length; ++q) {
            const int32_t k = a.index[q];
            if (k < 1 || k > B.rows) throw RTException("MATRIX SIZE MISMATCH", stop_exec);
            cursor[k] = 1;
        }
        LDVector& out = C.row[i];
        for (;;) {
            // The least column at any cursor, within B's columns.
            int32_t j = B.columns + 1;
            for (int32_t q = 1; q <= a.length; ++q) {
                const LDVector& b = B.row[a.index[q]];
                const int32_t p = cursor[a.index[q]];
                if (p <= b.length && b.index[p] < j) j = b.index[p];
            }
            if (j > B.columns) break;
            ext sum = 0;
            for (int32_t q = 1; q <= a.length; ++q) {
                const int32_t k = a.index[q];
                const LDVector& b = B.row[k];
                const int32_t p = cursor[k];
                if (p <= b.length && b.index[p] == j) {
                    const double product = a.value[q] * b.value[p];
                    sum += product;
                    cursor[k] = p + 1;
                }
            }
            const double v = static_cast<double>(sum);
            if (v != 0 || std::isnan(v)) out.push(j, v);
        }
    }
    cursor.release();
}

void mm_body(MatrixJob& j, int32_t f, int32_t l, int32_t) {
    if (f <= l) mm_fill(*j.target, *j.matrix, *j.other, f, l);
}

/// C sized A's rows x B's columns, no extra reserve, every row emptied.
void mm_prepare(SparseMatrix& C, const SparseMatrix& A, const SparseMatrix& B) {
    C.resize1(A.rows, B.columns, -1);
    C.empty_rows();
}

// ---- Cross index ---------------------------------------------------------------

void ensure_cross(SparseMatrix& A) {
    if (!A.cross_valid) sparse_ops::cross_index(A);
}

/// The list of column c; a column without one is refused.
const LLVector& cross_list(const SparseMatrix& A, int32_t c) {
    if (c < 1 || c > A.cross_slots) index_error(c, A.cross_slots, "SparseMatrix", "cross index");
    return A.cross[c];
}

/// First position of the list whose row is at least r (length + 1 when none).
int32_t first_row_at_least(const LLVector& list, int32_t r) {
    int32_t lo = 1, hi = list.length + 1;
    while (lo < hi) {
        const int32_t mid = lo + (hi - lo) / 2;
        if (list.index[mid] < r) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return lo;
}

/// Entry p of row r as the cross index names it; a stale pair that points
/// past the row's end is refused rather than read.
double& cross_entry(SparseMatrix& A, int32_t r, int32_t p) {
    LDVector& row = A.row[r];
    if (p < 1 || p > row.length) index_error(p, row.length, "SparseMatrix", "stale cross index");
    return row.value[p];
}

/// Applies op to the entries of column c in rows first..last, rows
/// ascending, through the cross index: its cost is the column's entries.
template <class Op>
void for_column(SparseMatrix& A, int32_t c, int32_t first, int32_t last, Op op) {
    const LLVector& list = cross_list(A, c);
    for (int32_t q = first_row_at_least(list, first); q <= list.length; ++q) {
        const int32_t r = list.index[q];
        if (r > last) break;
        op(cross_entry(A, r, list.value[q]));
    }
}

/// Runs op with the reciprocals of d (1e300 where d_i is 0) in a temporary
/// that is released on every path.
template <class Op>
void with_reciprocals(const DVector& d, const char* name, Op op) {
    DVector inverse(name);
    inverse.reciprocal_of(d);
    try {
        op(inverse);
    } catch (...) {
        inverse.release();
        throw;
    }
    inverse.release();
}

/// The row range of the forms where a last below 1 means every row; then the
/// result is sized (to rows, or to columns when transposed) and the operand
/// checked. A first below 1 means 1.
void resolve_range(const SparseMatrix& A, DVector& y, const DVector& x, int32_t& first,
                   int32_t& last, bool transposed) {
    if (last < 1) {
        first = 1;
        last = A.rows;
        fit_result(y, transposed ? A.columns : A.rows);
        check_operand(x, transposed ? A.rows : A.columns);
    }
    if (first < 1) first = 1;
}

/// y = y + w A x, each row's sum and its weighting in extended precision (a
/// weight of 1 is exact there, so `add_mv` shares it).
void accumulate_mv(const SparseMatrix& A, DVector& y, const DVector& x, double w) {
    fit_result(y, A.rows);
    check_operand(x, A.columns);
    const uint32_t n = static_cast<uint32_t>(x.length);
    const ext weight = w;
    for (int32_t i = 1; i <= A.rows; ++i) {
        y[i] =
            static_cast<double>(static_cast<ext>(y[i]) + weight * row_sum(A.row[i], x.data, n, i));
    }
}

void check_factors(const DVector& d, int32_t need, const char* label) {
    if (d.length < need) length_error(d.length, need, label);
}

}  // namespace

namespace sparse_ops {

// ---- Products with dense vectors -------------------------------------------------

void mv_rows(const SparseMatrix& A, DVector& y, const DVector& x, int32_t first, int32_t last) {
    TRACE("SparseMatrix::mv_rows");
    if (first < 1) first = 1;
    check_rows(A, first, last, y.length, "SparseMatrix::mv_rows");
    const LDVector* rows = A.row;
    const double* xp = x.data;
    const uint32_t n = static_cast<uint32_t>(x.length);
    double* yp = y.data;
    // Each row's two arrays are separate heap blocks that the hardware
    // prefetcher cannot follow once assembly has grown and moved them; asking
    // for them a few rows ahead turns the latency-bound walk into a stream.
    const int32_t ahead_last = last - prefetch_rows;
    for (int32_t i = first; i <= last; ++i) {
        if (i <= ahead_last) prefetch_row(rows[i + prefetch_rows]);
        yp[i] = static_cast<double>(row_sum(rows[i], xp, n, i));
    }
}

void mv(const SparseMatrix& A, DVector& y, const DVector& x) {
    TRACE("SparseMatrix::mv");
    fit_result(y, A.rows);
    check_operand(x, A.columns);
    mv_rows(A, y, x, 1, A.rows);
}

void mvthread(const SparseMatrix& A, DVector& y, const DVector& x, ServiceThreadVector* pool) {
    TRACE("SparseMatrix::mvthread");
    try {
        if (!parallel::splits(pool)) {
            mv(A, y, x);
            return;
        }
        fit_result(y, A.rows);
        check_operand(x, A.columns);
        MatrixJob job;
        job.matrix = &A;
        job.y = &y;
        job.x = &x;
        run_rows<mv_body>(job, pool, A.rows, "SparseMatrix::mvthread");
    } catch (...) {
        // The operands go to the output file for the post-mortem; the failure
        // itself belongs to the caller, whose result is not valid.
        FILE* out = current_context()->out;
        if (out) {
            x.print(out, "S", 10, 10);
            y.print(out, "D", 10, 10);
        }
        throw;
    }
}

void sub_mv(const SparseMatrix& A, DVector& r, const DVector& x) {
    TRACE("SparseMatrix::sub_mv");
    fit_result(r, A.rows);
    check_operand(x, A.columns);
    const uint32_t n = static_cast<uint32_t>(x.length);
    for (int32_t i = 1; i <= A.rows; ++i) {
        r[i] = static_cast<double>(static_cast<ext>(r[i]) - row_sum(A.row[i], x.data, n, i));
    }
}

void mtv_rows(const SparseMatrix& A, DVector& y, const DVector& x, int32_t first, int32_t last) {
    TRACE("SparseMatrix::mtv_rows");
    zero_all(y);
    if (first < 1) first = 1;
    check_rows(A, first, last, x.length, "SparseMatrix::mtv_rows");
    scatter_rows(A, y.data, static_cast<uint32_t>(y.length), x.data, first, last, 1.0, false);
}

void mtv(const SparseMatrix& A, DVector& y, const DVector& x) {
    TRACE("SparseMatrix::mtv");
    fit_result(y, A.columns);
    check_operand(x, A.rows);
    mtv_rows(A, y, x, 1, A.rows);
}

void mtvthread(const SparseMatrix& A, DVector& y, const DVector& x, ServiceThreadVector*,
               DVectorPool&) {
    TRACE("SparseMatrix::mtvthread");
    // Rows split over workers would each scatter into every element of y, and
    // adding their partials would make the bits depend on the worker count;
    // a split by columns needs the transpose's structure, which only an owner
    // that knows the matrix is fixed may keep (`CompressedColumns`).
    mtv(A, y, x);
}

void mv_offdiag(const SparseMatrix& A, DVector& y, const DVector& x, int32_t first, int32_t last) {
    TRACE("SparseMatrix::mv_offdiag");
    resolve_range(A, y, x, first, last, false);
    check_rows(A, first, last, y.length, "SparseMatrix::mv_offdiag");
    const uint32_t n = static_cast<uint32_t>(x.length);
    for (int32_t i = first; i <= last; ++i) {
        const LDVector& r = A.row[i];
        ext s = 0;
        for (int32_t p = 1; p <= r.length; ++p) {
            const int32_t col = r.index[p];
            if (static_cast<uint32_t>(col - 1) >= n) column_error(col, i, x.length);
            if (col != i) s += static_cast<ext>(r.value[p]) * static_cast<ext>(x[col]);
        }
        y[i] = static_cast<double>(s);
    }
}

void mv_scaled(const SparseMatrix& A, DVector& y, const DVector& x, int32_t first, int32_t last,
               double w) {
    TRACE("SparseMatrix::mv_scaled");
    resolve_range(A, y, x, first, last, false);
    check_rows(A, first, last, y.length, "SparseMatrix::mv_scaled");
    const uint32_t n = static_cast<uint32_t>(x.length);
    const ext weight = w;
    for (int32_t i = first; i <= last; ++i) {
        y[i] = static_cast<double>(weight * row_sum(A.row[i], x.data, n, i));
    }
}

void add_mv(const SparseMatrix& A, DVector& y, const DVector& x) {
    TRACE("SparseMatrix::add_mv");
    accumulate_mv(A, y, x, 1.0);
}

void add_scaled_mv(const SparseMatrix& A, DVector& y, const DVector& x, double w) {
    TRACE("SparseMatrix::add_scaled_mv");
    accumulate_mv(A, y, x, w);
}

void mtv_scaled(const SparseMatrix& A, DVector& y, const DVector& x, int32_t first, int32_t last,
                double w) {
    TRACE("SparseMatrix::mtv_scaled");
    resolve_range(A, y, x, first, last, true);
    zero_all(y);
    check_rows(A, first, last, x.length, "SparseMatrix::mtv_scaled");
    scatter_rows(A, y.data, static_cast<uint32_t>(y.length), x.data, first, last, w, true);
}

void add_mtv(const SparseMatrix& A, DVector& y, const DVector& x) {
    TRACE("SparseMatrix::add_mtv");
    fit_result(y, A.columns);
    check_operand(x, A.rows);
    scatter_rows(A, y.data, static_cast<uint32_t>(y.length), x.data, 1, A.rows, 1.0, false);
}

void add_scaled_mtv(const SparseMatrix& A, DVector& y, const DVector& x, double w) {
    TRACE("SparseMatrix::add_scaled_mtv");
    fit_result(y, A.columns);
    check_operand(x, A.rows);
    scatter_rows(A, y.data, static_cast<uint32_t>(y.length), x.data, 1, A.rows, w, true);
}

void sub_mtv(const SparseMatrix& A, DVector& y, const DVector& x) {
    TRACE("SparseMatrix::sub_mtv");
    fit_result(y, A.columns);
    check_operand(x, A.rows);
    scatter_rows(A, y.data, static_cast<uint32_t>(y.length), x.data, 1, A.rows, -1.0, true);
}

namespace {
/// |A x| / |b| or |A^T x| / |b|; rows, b and x must have one length.
double norm_ratio(const SparseMatrix& A, const DVector& b, const DVector& x, bool transposed) {
    if (x.length != A.rows || b.length != A.rows) vector_length_error(x.length, A.rows);
    DVector t("SparseMatrix::check_mv");
    if (transposed) {
        mtv(A, t, x);
    } else {
        mv(A, t, x);
    }
    const double ratio = std::sqrt(t.dot_serial(t)) / std::sqrt(b.dot_serial(b));
    t.release();
    return ratio;
}
}  // namespace

double check_mv(const SparseMatrix& A, const DVector& b, const DVector& x) {
    TRACE("SparseMatrix::check_mv");
    return norm_ratio(A, b, x, false);
}

double check_mtv(const SparseMatrix& A, const DVector& b, const DVector& x) {
    TRACE("SparseMatrix::check_mtv");
    return norm_ratio(A, b, x, true);
}

// ---- Products with sparse vectors ------------------------------------------------

void mv_sparse_rows(const SparseMatrix& A, LDVector& y, const LDVector& s, int32_t first,
                    int32_t last, double tol) {
    TRACE("SparseMatrix::mv_sparse");
    y.length = 0;
    if (first < 1) first = 1;
    check_rows(A, first, last, A.rows, "SparseMatrix::mv_sparse");
    for (int32_t i = first; i <= last; ++i) {
        const double v = sparse_rows::dot_sparse(A.row[i], s, A.rows);
        if (std::fabs(v) > tol) y.push(i, v);
    }
}

void mv_sparse(const SparseMatrix& A, LDVector& y, const LDVector& s, double tol) {
    mv_sparse_rows(A, y, s, 1, A.rows, tol);
}

void mv_sparse_dense(const SparseMatrix& A, DVector& y, const LDVector& s, int32_t first,
                     int32_t last) {
    TRACE("SparseMatrix::mv_sparse_dense");
    if (first < 1) first = 1;
    check_rows(A, first, last, y.length, "SparseMatrix::mv_sparse_dense");
    for (int32_t i = first; i <= last; ++i) y[i] = sparse_rows::dot_sparse(A.row[i], s, A.rows);
}

void mv_sparse_dense(const SparseMatrix& A, DVector& y, const LDVector& s) {
    fit_result(y, A.rows);
    mv_sparse_dense(A, y, s, 1, A.rows);
}

void mvthread(const SparseMatrix& A, LDVector& y, const LDVector& s, ServiceThreadVector* pool,
              DVectorPool& work, double tol) {
    TRACE("SparseMatrix::mvthread_sparse");
    if (!parallel::splits(pool)) {
        mv_sparse(A, y, s, tol);
        return;
    }
    DVector& column = work.get_work(A.rows, A.rows);
    try {
        MatrixJob job;
        job.matrix = &A;
        job.y = &column;
        job.s = &s;
        run_rows<sparse_dense_body>(job, pool, A.rows, "SparseMatrix::mvthread");
        y.length = 0;
        for (int32_t i = 1; i <= A.rows; ++i) {
            if (std::fabs(column[i]) > tol) y.push(i, column[i]);
        }
    } catch (...) {
        work.release_work(column);
        throw;
    }
    work.release_work(column);
}

// ---- Sums of matrices --------------------------------------------------------------

namespace {
enum class Merge { add, addw, sub };

void merge_rows(SparseMatrix& A, const SparseMatrix& B, int32_t first, int32_t last, double w,
                Merge kind, const char* form) {
    if (last < 1) {
        if (A.rows != B.rows) size_mismatch(form, A.rows, B.rows);
        last = A.rows;
    }
    if (first < 1) first = 1;
    if (last > A.rows || last > B.rows) size_mismatch(form, A.rows, B.rows);
    for (int32_t i = first; i <= last; ++i) {
        switch (kind) {
            case Merge::add:
                sparse_rows::add_sparse(A.row[i], B.row[i]);
                break;
            case Merge::addw:
                sparse_rows::add_scaled_sparse(A.row[i], B.row[i], w);
                break;
            case Merge::sub:
                sparse_rows::sub_sparse(A.row[i], B.row[i]);
                break;
        }
    }
}

/// The serial fallback or the split of a row-wise pool form over A's rows.
template <MatrixBody Body>
void run_matrix(MatrixJob& job, ServiceThreadVector* pool, const char* label) {
    run_rows<Body>(job, pool, job.target->rows, label);
}
}  // namespace

void add(SparseMatrix& A, const SparseMatrix& B, int32_t first, int32_t last) {
    TRACE("SparseMatrix::add");
    merge_rows(A, B, first, last, 1.0, Merge::add, "ADD");
}

void addw(SparseMatrix& A, const SparseMatrix& B, int32_t first, int32_t last, double w) {
    TRACE("SparseMatrix::addw");
    merge_rows(A, B, first, last, w, Merge::addw, "ADDW");
}

void sub(SparseMatrix& A, const SparseMatrix& B, int32_t first, int32_t last) {
    TRACE("SparseMatrix::sub");
    merge_rows(A, B, first, last, 1.0, Merge::sub, "SUB");
}

void addthread(SparseMatrix& A, const SparseMatrix& B, ServiceThreadVector* pool) {
    TRACE("SparseMatrix::addthread");
    if (A.rows != B.rows) size_mismatch("ADD", A.rows, B.rows);
    if (!parallel::splits(pool)) {
        add(A, B, 1, 0);
        return;
    }
    MatrixJob job;
    job.target = &A;
    job.other = &B;
    run_matrix<add_body>(job, pool, "SparseMatrix::addthread");
}

void addwthread(SparseMatrix& A, const SparseMatrix& B, ServiceThreadVector* pool, double w) {
    TRACE("SparseMatrix::addwthread");
    if (A.rows != B.rows) size_mismatch("ADDW", A.rows, B.rows);
    if (!parallel::splits(pool)) {
        addw(A, B, 1, 0, w);
        return;
    }
    MatrixJob job;
    job.target = &A;
    job.other = &B;
    job.w = w;
    run_matrix<addw_body>(job, pool, "SparseMatrix::addwthread");
}

void copythread(SparseMatrix& A, const SparseMatrix& B, ServiceThreadVector* pool) {
    copywthread(A, B, pool, 1.0);
}

void copywthread(SparseMatrix& A, const SparseMatrix& B, ServiceThreadVector* pool, double w) {
    TRACE("SparseMatrix::copythread");
    if (!parallel::splits(pool)) {
        A.copy_rows_scaled(B, 1, 0, w);
        return;
    }
    A.resize1(B.rows, B.columns, B.reserve);
    MatrixJob job;
    job.target = &A;
    job.other = &B;
    job.w = w;
    run_matrix<copy_body>(job, pool, "SparseMatrix::copythread");
}

// ---- Products of matrices ------------------------------------------------------------

void mm_rows(SparseMatrix& C, const SparseMatrix& A, const SparseMatrix& B, int32_t first,
             int32_t last) {
    mm_prepare(C, A, B);
    mm_fill(C, A, B, first, last);
}

void mm(SparseMatrix& C, const SparseMatrix& A, const SparseMatrix& B) {
    mm_rows(C, A, B, 1, A.rows);
}

void mmthread(SparseMatrix& C, const SparseMatrix& A, const SparseMatrix& B,
              ServiceThreadVector* pool) {
    TRACE("SparseMatrix::mmthread");
    if (!parallel::splits(pool)) {
        mm(C, A, B);
        return;
    }
    mm_prepare(C, A, B);
    MatrixJob job;
    job.target = &C;
    job.matrix = &A;
    job.other = &B;
    run_rows<mm_body>(job, pool, A.rows, "SparseMatrix::mmthread");
}

void mult_dense(const SparseMatrix& A, DMatrix& R, const DMatrix& D) {
    TRACE("SparseMatrix::mult_dense");
    R.Resize(D.I, D.J, D.row_capacity());
    const int32_t n = std::min(D.I, A.rows);
    for (int32_t i = 1; i <= D.I; ++i) {
        for (int32_t j = 1; j <= D.J; ++j) R(i, j) = 0;
    }
    for (int32_t i = 1; i <= n; ++i) {
        const LDVector& r = A.row[i];
        for (int32_t p = 1; p <= r.length; ++p) {
            const int32_t k = r.index[p];
            if (r.value[p] != 0 && (k < 1 || k > D.I)) column_error(k, i, D.I);
        }
        for (int32_t j = 1; j <= D.J; ++j) {
            ext s = 0;
            for (int32_t p = 1; p <= r.length; ++p) {
                const double a = r.value[p];
                if (a == 0) continue;
                const double product = a * D(r.index[p], j);
                s += product;
            }
            R(i, j) = static_cast<double>(s);
        }
    }
}

// ---- Scaling ---------------------------------------------------------------------

void rowscale(SparseMatrix& A, const DVector& d, int32_t first, int32_t last, int32_t column_first,
              int32_t column_last) {
    TRACE("SparseMatrix::rowscale");
    if (first < 1) {
        check_factors(d, A.rows, "SparseMatrix::rowscale");
        int32_t total = 0, zeros = 0;
        for (int32_t i = 1; i <= A.rows; ++i) {
            LDVector& r = A.row[i];
            const double f = d[i];
            for (int32_t p = 1; p <= r.length; ++p) {
                if (r.value[p] == 0) {
                    ++zeros;
                } else {
                    r.value[p] *= f;
                }
            }
            total += r.length;
        }
        A.entry_total = total;
        A.zero_entries = zeros;
        return;
    }
    if (last < 1) last = A.rows;
    if (column_last < 1) column_last = A.rows;
    const int32_t lo = std::max(column_first, 1);
    if (last > A.rows) index_error(last, A.rows, "SparseMatrix", "rowscale");
    check_factors(d, last, "SparseMatrix::rowscale");
    for (int32_t i = first; i <= last; ++i) {
        LDVector& r = A.row[i];
        const double f = d[i];
        for (int32_t p = 1; p <= r.length; ++p) {
            const int32_t c = r.index[p];
            if (c >= lo && c <= column_last) r.value[p] *= f;
        }
    }
}

void scale_row(SparseMatrix& A, int32_t row, int32_t column_first, int32_t column_last, double x) {
    TRACE("SparseMatrix::scale_row");
    if (row < 1 || row > A.rows) return;
    if (column_last < 1) column_last = A.rows;
    const int32_t lo = std::max(column_first, 1);
    LDVector& r = A.row[row];
    for (int32_t p = 1; p <= r.length; ++p) {
        if (r.index[p] >= lo && r.index[p] <= column_last) r.value[p] *= x;
    }
}

void divide_row(SparseMatrix& A, int32_t row, int32_t column_first, int32_t column_last, double x) {
    scale_row(A, row, column_first, column_last, 1.0 / x);
}

void rowscale_vector(SparseMatrix& A, const DVector& d, int32_t first, int32_t last,
                     int32_t column_first, int32_t column_last) {
    TRACE("SparseMatrix::rowscale_vector");
    with_reciprocals(d, "SparseMatrix::rowscale_vector", [&](const DVector& inverse) {
        rowscale(A, inverse, first, last, column_first, column_last);
    });
}

void columnscale(SparseMatrix& A, const DVector& d, int32_t first, int32_t last,
                 int32_t column_first, int32_t column_last) {
    TRACE("SparseMatrix::columnscale");
    if (first <= 0) {
        scale_columns_of_rows(A, d, 1, A.rows);
        return;
    }
    if (column_last <= 0) column_last = A.rows;
    if (last <= 0) last = A.rows;
    if (column_first <= 0) column_first = 1;
    last = std::min(last, A.rows);
    ensure_cross(A);
    check_factors(d, column_last, "SparseMatrix::columnscale");
    for (int32_t c = column_first; c <= column_last; ++c) {
        const double f = d[c];
        for_column(A, c, first, last, [f](double& v) { v *= f; });
    }
}

double scale_column(SparseMatrix& A, int32_t column, int32_t first, int32_t last, double x) {
    TRACE("SparseMatrix::scale_column");
    ensure_cross(A);
    if (last < 1) last = A.rows;
    for_column(A, column, std::max(first, 1), last, [x](double& v) { v *= x; });
    return x;
}

double divide_column(SparseMatrix& A, int32_t column, int32_t first, int32_t last, double x) {
    return scale_column(A, column, first, last, 1.0 / x);
}

void columnscale_vector(SparseMatrix& A, const DVector& d, int32_t first, int32_t last,
                        int32_t column_first, int32_t column_last) {
    TRACE("SparseMatrix::columnscale_vector");
    with_reciprocals(d, "SparseMatrix::columnscale_vector", [&](const DVector& inverse) {
        columnscale(A, inverse, first, last, column_first, column_last);
    });
}

void rowscalethread(SparseMatrix& A, const DVector& d, ServiceThreadVector* pool) {
    TRACE("SparseMatrix::rowscalethread");
    if (!parallel::splits(pool)) {
        rowscale(A, d, 0, 0, 0, 0);
        return;
    }
    check_factors(d, A.rows, "SparseMatrix::rowscalethread");
    MatrixJob job;
    job.target = &A;
    job.x = &d;
    run_matrix<rowscale_body>(job, pool, "SparseMatrix::rowscalethread");
}

void columnscalethread(SparseMatrix& A, const DVector& d, ServiceThreadVector* pool) {
    TRACE("SparseMatrix::columnscalethread");
    if (!parallel::splits(pool)) {
        columnscale(A, d, 0, 0, 0, 0);
        return;
    }
    MatrixJob job;
    job.target = &A;
    job.x = &d;
    run_matrix<columnscale_body>(job, pool, "SparseMatrix::columnscalethread");
}

// ---- Norms and tests -------------------------------------------------------------

double norm_inf(const SparseMatrix& A) {
    TRACE("SparseMatrix::norm_inf");
    double best = 0;
    for (int32_t i = 1; i <= A.rows; ++i) best = std::max(best, A.row[i].sum_abs());
    return best;
}

double row_max(const SparseMatrix& A, int32_t row, int32_t selector, int32_t first, int32_t last) {
    TRACE("SparseMatrix::row_max");
    if (selector != 0) throw RTException("BAD NORM SELECTOR", stop_exec);
    if (row < 1 || row > A.rows) return 0;
    if (last <= 0) last = A.rows;
    const int32_t lo = std::max(first, 1);
    const LDVector& r = A.row[row];
    double best = 0;
    for (int32_t p = 1; p <= r.length && r.index[p] <= last; ++p) {
        if (r.index[p] >= lo) best = std::max(best, std::fabs(r.value[p]));
    }
    return best;
}

double column_max(SparseMatrix& A, int32_t column, int32_t selector, int32_t first, int32_t last) {
    TRACE("SparseMatrix::column_max");
    if (selector != 0) throw RTException("BAD NORM SELECTOR", stop_exec);
    if (last < 1) last = A.rows;
    ensure_cross(A);
    double best = 0;
    for_column(A, column, std::max(first, 1), last,
               [&best](double& v) { best = std::max(best, std::fabs(v)); });
    return best;
}

double row_sumsq(const SparseMatrix& A, int32_t row, int32_t limit) {
    if (row < 1 || row > A.rows) return 0;
    if (limit == 0) limit = A.columns + 1;
    const LDVector& r = A.row[row];
    ext s = 0;
    for (int32_t p = 1; p <= r.length && r.index[p] < limit; ++p) {
        const double square = r.value[p] * r.value[p];
        s += square;
    }
    return static_cast<double>(s);
}

bool check_symmetry(const SparseMatrix& A, int32_t first, int32_t count, double tol) {
    TRACE("SparseMatrix::check_symmetry");
    if (first == 0) first = 1;
    int32_t last = count == 0 ? A.rows : first + count - 1;
    last = std::min(last, A.rows);
    std::vector<int32_t> cursor(static_cast<size_t>(A.rows) + 1, 0);
    for (int32_t i = 1; i <= last; ++i) {
        const LDVector& r = A.row[i];
        const double t = tol * std::sqrt(row_sumsq(A, i, 0));
        for (int32_t p = 1; p <= r.length; ++p) {
            const int32_t j = r.index[p];
            if (j > last || std::max(i, j) < first) continue;
            if (j < 1) return false;
            const LDVector& mirror = A.row[j];
            if (mirror.length == 0) return false;
            int32_t q = cursor[j] + 1;
            while (q < mirror.length && mirror.index[q] < i) ++q;
            const double v = r.value[p];
            if (q <= mirror.length && mirror.index[q] == i) {
                if (std::fabs(v - mirror.value[q]) > t) return false;
                cursor[j] = q;
            } else if (std::fabs(v) > t) {
                return false;
            }
        }
    }
    return true;
}

namespace {

/// Rows lo..hi of `check_symmetry` over all n rows, each mirror entry found
/// by bisection in its row, which gives the serial scan's place when every
/// row's columns strictly ascend: false when a check fails. Every row of
/// the range is still looked at for its order after a failure (here, or in
/// another worker: `failed`), since the answer holds only where all rows
/// ascend; a row that does not sets `unsorted`.
bool symmetric_rows(const SparseMatrix& A, int32_t lo, int32_t hi, int32_t n, double tol,
                    const std::atomic<bool>& failed, std::atomic<bool>& unsorted) {
    bool ok = true;
    for (int32_t i = lo; i <= hi; ++i) {
        const LDVector& r = A.row[i];
        for (int32_t p = 2; p <= r.length; ++p) {
            if (r.index[p] <= r.index[p - 1]) {
                unsorted.store(true, std::memory_order_relaxed);
                return false;
            }
        }
        if (!ok || failed.load(std::memory_order_relaxed)) {
            ok = false;
            continue;
        }
        const double t = tol * std::sqrt(row_sumsq(A, i, 0));
        for (int32_t p = 1; p <= r.length && ok; ++p) {
            const int32_t j = r.index[p];
            if (j > n) continue;
            const LDVector* mirror = j < 1 ? nullptr : &A.row[j];
            if (!mirror || mirror->length == 0) {
                ok = false;
                break;
            }
            // The first place in 1..length - 1 with a column at or past i,
            // else the last: where the serial scan stops.
            const int32_t q = static_cast<int32_t>(
                std::lower_bound(mirror->index + 1, mirror->index + mirror->length, i) -
                mirror->index);
            const double v = r.value[p];
            if (mirror->index[q] == i) {
                ok = std::fabs(v - mirror->value[q]) <= t;
            } else {
                ok = std::fabs(v) <= t;
            }
        }
    }
    return ok;
}

struct SymmetryJob {
    const SparseMatrix* matrix = nullptr;
    double tol = 0;
    std::atomic<bool> failed{false};
    std::atomic<bool> unsorted{false};
};

int symmetry_job(void* record, int32_t first, int32_t last, int32_t, ThreadIndex) {
    auto* job = static_cast<SymmetryJob*>(record);
    if (first <= last && !symmetric_rows(*job->matrix, first, last, job->matrix->rows, job->tol,
                                         job->failed, job->unsorted))
        job->failed.store(true, std::memory_order_relaxed);
    return 0;
}

}  // namespace

bool check_symmetry_thread(const SparseMatrix& A, double tol, ServiceThreadVector* pool) {
    TRACE("SparseMatrix::check_symmetry_thread");
    if (!parallel::splits(pool)) return check_symmetry(A, 0, 0, tol);
    SymmetryJob job;
    job.matrix = &A;
    job.tol = tol;
    pool->chunked_service(symmetry_job, &job, A.rows, "SparseMatrix::check_symmetry",
                          service_grain::rows);
    // A row whose columns do not ascend: only the serial scan says what it gives.
    if (job.unsorted.load()) return check_symmetry(A, 0, 0, tol);
    return !job.failed.load();
}

double big_eigen(const SparseMatrix& A, DVectorPool& work, RanTable& generator, bool normal,
                 DVector* ratios, double amplitude, double offset, double tol) {
    TRACE("SparseMatrix::big_eigen");
    const int32_t n = A.rows;
    DVector& q = work.get_work(n, n);
    DVector& r = work.get_work(n, n);
    DVector* s = normal ? &work.get_work(n, n) : nullptr;
    double estimate = 0;
    try {
        for (int32_t i = 1; i <= n; ++i) {
            if (amplitude != 0) {
                q[i] = amplitude * generator.ranf() + offset;
            } else {
                q[i] = (i % 2 == 1) ? offset : -offset;
            }
        }
        double e = 0;
        for (int iteration = 1;; ++iteration) {
            const double l = q.dot_serial(q);
            if (l == 0) {
                estimate = 0;
                break;
            }
            if (normal) {
                mv(A, *s, q);
                mtv(A, r, *s);
            } else {
                mv(A, r, q);
            }
            const double d = q.dot_serial(r) / l;
            estimate = d;
            const double root = std::sqrt(l);
            for (int32_t i = 1; i <= n; ++i) q[i] = r[i] / root;
            if (std::fabs(d - e) <= tol * std::fabs(d) || iteration >= 101) break;
            e = d;
        }
        if (normal) {
            const double sign = r.dot_serial(*s);
            estimate = std::copysign(std::sqrt(estimate), sign);
        }
        if (ratios) {
            fit_result(*ratios, n);
            if (normal) {
                mv(A, *s, q);
                mtv(A, r, *s);
            } else {
                mv(A, r, q);
            }
            for (int32_t i = 1; i <= n; ++i) {
                const double ratio = r[i] / q[i];
                (*ratios)[i] = normal ? std::sqrt(ratio) : ratio;
            }
        }
    } catch (...) {
        FILE* out = current_context()->out;
        if (out) std::fprintf(out, "CAUGHT EXCEPTION IN BIG_EIGEN. RETURN R1=%g\n", estimate);
    }
    work.release_work(q);
    work.release_work(r);
    if (s) work.release_work(*s);
    return estimate;
}

void cross_index(SparseMatrix& A) {
    TRACE("SparseMatrix::cross_index");
    if (!A.cross || A.cross_slots != A.reserve) A.allocate_cross();
    A.cross_valid = 0;
    for (int32_t c = 1; c <= A.reserve; ++c) A.cross[c].length = 0;
    for (int32_t i = 1; i <= A.rows; ++i) {
        const LDVector& r = A.row[i];
        for (int32_t p = 1; p <= r.length; ++p) {
            const int32_t c = r.index[p];
            if (c < 1 || c > A.reserve) {
                char message[120];
                std::snprintf(message, sizeof message,
                              "COLUMN %d OF ROW %d OUTSIDE CROSS INDEX 1..%d", c, i, A.reserve);
                trap(message);
            }
            A.cross[c].push(i, p);
        }
    }
    A.cross_valid = 1;
}

}  // namespace sparse_ops
