#pragma once
/// The arithmetic of `SparseMatrix`: products with dense and sparse vectors
/// (plain, transposed, accumulating, residual-forming) and their worker-pool
/// forms, sums and products of matrices, row and column scaling with the
/// column cross index, norms, the symmetry test and the power iteration.
///
/// Every row sum of the A x family forms each product and the running sum in
/// extended precision and rounds once when storing; transposed products
/// scatter in double. A result of the wrong length is resized first (no extra
/// capacity); an operand of the wrong length is "VECTOR LENGTH ERROR". A
/// stored column that would index past an operand or result (columns above
/// `columns` may occur in rows) is refused rather than read or written.
///
/// The pool forms split rows 1..`rows` into one contiguous chunk per worker;
/// each worker writes only its own rows, its own elements of y or its own
/// partial vector, so no locks are taken. With no pool or a one-worker pool
/// they are the serial forms on the calling thread.

#include <cstdint>

class DMatrix;
class DVector;
class DVectorPool;
class LDVector;
class RanTable;
class ServiceThreadVector;
class SparseMatrix;

namespace sparse_ops {

// ---- Products with dense vectors (A is the matrix; rows and columns its counts).

/// y = A x; y sized to rows, x must have columns elements.
void mv(const SparseMatrix& A, DVector& y, const DVector& x);
/// y_i = (A x)_i for rows first..last only (first below 1 means 1); no
/// resize. The body of the serial and parallel forms.
void mv_rows(const SparseMatrix& A, DVector& y, const DVector& x, int32_t first, int32_t last);
/// y = A x with the rows split over the pool; bit for bit equal to `mv`.
/// A failure prints x ("S") and y ("D") to the thread's output file and
/// then reaches the caller.
void mvthread(const SparseMatrix& A, DVector& y, const DVector& x, ServiceThreadVector* pool);
/// r = r - A x, each row's sum subtracted in extended precision.
void sub_mv(const SparseMatrix& A, DVector& r, const DVector& x);
/// y = A^T x; y sized to columns, x must have rows elements.
void mtv(const SparseMatrix& A, DVector& y, const DVector& x);
/// Every element of y := 0, then each entry (i, c, v) of rows first..last
/// adds v x_i to y_c (double arithmetic); no resize.
void mtv_rows(const SparseMatrix& A, DVector& y, const DVector& x, int32_t first, int32_t last);
/// y = A^T x, bit for bit `mtv` whatever the pool: the scatter on the calling
/// thread (`work` is not used). The solver's parallel transposed product goes
/// through a `CompressedColumns` snapshot, which gives the same bits.
void mtvthread(const SparseMatrix& A, DVector& y, const DVector& x, ServiceThreadVector* pool,
               DVectorPool& work);
/// y_i = sum over j != i of a_ij x_j for rows first..last; a last below 1
/// means all rows with y sized to rows and x checked against columns.
void mv_offdiag(const SparseMatrix& A, DVector& y, const DVector& x, int32_t first, int32_t last);
/// y_i = w (A x)_i for rows first..last (first below 1 means 1); sizes as `mv_offdiag`.
void mv_scaled(const SparseMatrix& A, DVector& y, const DVector& x, int32_t first, int32_t last,
               double w);
/// y = y + A x; y sized to rows, x columns.
void add_mv(const SparseMatrix& A, DVector& y, const DVector& x);
/// y = y + w A x.
void add_scaled_mv(const SparseMatrix& A, DVector& y, const DVector& x, double w);
/// y := 0, then y = w A^T x over rows first..last; a last below 1 means all
/// rows with y sized to columns and x checked against rows.
void mtv_scaled(const SparseMatrix& A, DVector& y, const DVector& x, int32_t first, int32_t last,
                double w);
/// y = y + A^T x; y sized to columns, x rows.
void add_mtv(const SparseMatrix& A, DVector& y, const DVector& x);
/// y = y + w A^T x.
void add_scaled_mtv(const SparseMatrix& A, DVector& y, const DVector& x, double w);
/// y = y - A^T x.
void sub_mtv(const SparseMatrix& A, DVector& y, const DVector& x);
/// |A x| / |b| (2-norms); rows, b and x must have one length.
double check_mv(const SparseMatrix& A, const DVector& b, const DVector& x);
/// |A^T x| / |b|; rows, b and x must have one length.
double check_mtv(const SparseMatrix& A, const DVector& b, const DVector& x);

// ---- Products with sparse vectors. A row's dot product with s runs over
// the columns up to `rows`.

/// y emptied, then (i, row i . s) pushed for every row whose product has a
/// magnitude above tol, rows ascending.
void mv_sparse(const SparseMatrix& A, LDVector& y, const LDVector& s, double tol);
/// As `mv_sparse` over rows first..last.
void mv_sparse_rows(const SparseMatrix& A, LDVector& y, const LDVector& s, int32_t first,
                    int32_t last, double tol);
/// As `mv_sparse` with the rows split over the pool: workers fill a dense
/// work column (borrowed from `work`, one slot per row), the calling thread
/// then gathers the entries in row order, so no two workers append to y.
void mvthread(const SparseMatrix& A, LDVector& y, const LDVector& s, ServiceThreadVector* pool,
              DVectorPool& work, double tol);
/// y_i = row i . s for rows first..last of a dense y (no resize).
void mv_sparse_dense(const SparseMatrix& A, DVector& y, const LDVector& s, int32_t first,
                     int32_t last);
/// The whole-matrix form: y sized to rows.
void mv_sparse_dense(const SparseMatrix& A, DVector& y, const LDVector& s);

// ---- Sums of matrices over rows first..last (first below 1 means 1; a last
// below 1 means all rows, and then the row counts must agree: "MATRIX SIZE
// MISMATCH"). Each row of B merges into A's row in one pass.

/// A = A + B.
void add(SparseMatrix& A, const SparseMatrix& B, int32_t first, int32_t last);
/// A = A + w B.
void addw(SparseMatrix& A, const SparseMatrix& B, int32_t first, int32_t last, double w);
/// A = A - B.
void sub(SparseMatrix& A, const SparseMatrix& B, int32_t first, int32_t last);
/// A = A + B with the rows split over the pool.
void addthread(SparseMatrix& A, const SparseMatrix& B, ServiceThreadVector* pool);
/// A = A + w B with the rows split over the pool.
void addwthread(SparseMatrix& A, const SparseMatrix& B, ServiceThreadVector* pool, double w);
/// A := B, sized like B on the calling thread, rows copied by the workers.
void copythread(SparseMatrix& A, const SparseMatrix& B, ServiceThreadVector* pool);
/// A := w B.
void copywthread(SparseMatrix& A, const SparseMatrix& B, ServiceThreadVector* pool, double w);

// ---- Products of matrices (B's rows ascending).

/// C = A B. Cost per row of A: its entries times the merged columns of the
/// rows of B it names.
void mm(SparseMatrix& C, const SparseMatrix& A, const SparseMatrix& B);
/// C sized A's rows x B's columns and emptied, then rows first..last of A B.
void mm_rows(SparseMatrix& C, const SparseMatrix& A, const SparseMatrix& B, int32_t first,
             int32_t last);
/// C = A B, sized and emptied once, A's rows split over the pool.
void mmthread(SparseMatrix& C, const SparseMatrix& A, const SparseMatrix& B,
              ServiceThreadVector* pool);
/// R = A D for a dense D: R takes D's shape; rows 1..min(D's rows, A's rows)
/// hold the product (entries of A equal to 0 skipped), the others are 0.
void mult_dense(const SparseMatrix& A, DMatrix& R, const DMatrix& D);

// ---- Scaling (d holds one factor per row or column number).

/// first < 1: every stored value except exact zeros times d_i, with
/// `entry_total` and `zero_entries` counted. Otherwise rows first..last (last
/// < 1: rows), columns max(column first, 1)..column last (< 1: rows).
void rowscale(SparseMatrix& A, const DVector& d, int32_t first, int32_t last, int32_t column_first,
              int32_t column_last);
/// Entries of one row with columns in [max(column first, 1), column last]
/// (column last < 1: rows) times x. A row outside 1..rows is left alone.
void scale_row(SparseMatrix& A, int32_t row, int32_t column_first, int32_t column_last, double x);
void divide_row(SparseMatrix& A, int32_t row, int32_t column_first, int32_t column_last, double x);
/// `rowscale` by the reciprocals of d (1e300 where d_i is 0): divides rows by d.
void rowscale_vector(SparseMatrix& A, const DVector& d, int32_t first, int32_t last,
                     int32_t column_first, int32_t column_last);
/// first <= 0: every entry (i, c) times d_c, row by row. Otherwise through the
/// cross index (built when not valid): columns column first (<= 0: 1)..column
/// last (<= 0: rows), rows first..last (<= 0: rows).
void columnscale(SparseMatrix& A, const DVector& d, int32_t first, int32_t last,
                 int32_t column_first, int32_t column_last);
/// Entries of one column with rows in [max(first, 1), last] (last < 1: rows)
/// times x, through the cross index (built when not valid). Returns x.
double scale_column(SparseMatrix& A, int32_t column, int32_t first, int32_t last, double x);
/// `scale_column` by 1/x; returns 1/x.
double divide_column(SparseMatrix& A, int32_t column, int32_t first, int32_t last, double x);
/// `columnscale` by the reciprocals of d.
void columnscale_vector(SparseMatrix& A, const DVector& d, int32_t first, int32_t last,
                        int32_t column_first, int32_t column_last);
/// Rows split over the pool, each worker scaling its rows over columns
/// 1..rows; with no pool or one worker the whole-matrix `rowscale`.
void rowscalethread(SparseMatrix& A, const DVector& d, ServiceThreadVector* pool);
/// As `rowscalethread` for `columnscale`; the cross index is built on the
/// calling thread before the split.
void columnscalethread(SparseMatrix& A, const DVector& d, ServiceThreadVector* pool);

// ---- Norms and tests.

/// Largest row sum of magnitudes (double sums); 0 without rows.
double norm_inf(const SparseMatrix& A);
/// Largest magnitude in the row over columns max(first, 1)..last (last <= 0:
/// rows); 0 when none. A selector other than 0 is "BAD NORM SELECTOR".
double row_max(const SparseMatrix& A, int32_t row, int32_t selector, int32_t first, int32_t last);
/// Largest magnitude in the column over rows max(first, 1)..last (last < 1:
/// rows), through the cross index, which is built first when not valid.
double column_max(SparseMatrix& A, int32_t column, int32_t selector, int32_t first, int32_t last);
/// Sum of squares of the row's values in columns below limit (0: columns +
/// 1), squares in double, the sum in extended precision.
double row_sumsq(const SparseMatrix& A, int32_t row, int32_t limit);
/// True when rows first..first+count-1 (first 0: 1; count 0: to the last row)
/// are symmetric within tol times each row's 2-norm. Stops at the first failure.
bool check_symmetry(const SparseMatrix& A, int32_t first, int32_t count, double tol);
/// `check_symmetry` of all rows with the rows split over the pool: the same
/// answer (each mirror entry found by bisection, which finds the serial
/// scan's entry in rows whose columns ascend; the serial test decides when
/// a row's do not). With no pool or a one-worker pool the serial test.
bool check_symmetry_thread(const SparseMatrix& A, double tol, ServiceThreadVector* pool);
/// Dominant eigenvalue (with normal: of A^T A, rooted) by power iteration
/// from amplitude x deviates + offset (amplitude 0: offset with alternating
/// signs), at most 101 iterations. `ratios`, when given, receives (A q)_i /
/// q_i for the final q. A failure ends the iteration with the last estimate,
/// which the thread's output file reports.
double big_eigen(const SparseMatrix& A, DVectorPool& work, RanTable& generator, bool normal,
                 DVector* ratios, double amplitude, double offset, double tol);
/// Builds the column cross index: for each column 1..`reserve` the pairs (row,
/// position) of its entries, rows ascending. A column outside 1..`reserve`
/// has no list and is refused; the index then stays invalid.
void cross_index(SparseMatrix& A);

}  // namespace sparse_ops
