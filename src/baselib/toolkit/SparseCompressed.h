#pragma once
/// A compressed-row snapshot of a `SparseMatrix` for the products of one
/// iterative solve. The matrix keeps its rows as separate heap blocks (which
/// callers grow, move and edit row by row); the snapshot packs the same
/// entries, in the same order, into flat arrays that a product walks as one
/// stream. Its product forms each row's sum exactly as the row kernels do
/// (stored order, extended precision, rounded once), so the results are bit
/// for bit those of `sparse_ops::mv` and `sparse_ops::mvthread`.
///
/// A product is bound by the bytes it reads, so the snapshot keeps few: row
/// starts in 32 bits, and each column as a 16-bit offset from its row when
/// every entry lies that close to the diagonal (as on numbered meshes), else
/// as a 32-bit column.
///
/// A snapshot says nothing about later edits of its matrix: its owner builds
/// it when it knows the matrix is fixed (the solver: once per solve) and
/// drops it before the matrix may change again.

#include <cstdint>
#include <memory>

class DVector;
class ServiceThreadVector;
class SparseMatrix;

/// Flat copy of a matrix's rows: row i's entries are places start[i] ..
/// start[i + 1] - 1 of the column and value arrays. Storage is kept between
/// builds and reused when large enough.
class CompressedRows {
public:
    CompressedRows() = default;
    CompressedRows(const CompressedRows&) = delete;
    CompressedRows& operator=(const CompressedRows&) = delete;

    /// Copies A's rows 1..rows, split over the pool like the products. False
    /// (and no snapshot) when a stored column lies outside 1..columns (the
    /// row kernels, which refuse such a column where they meet it, must then
    /// do the product) or when the entries overflow the 32-bit row starts.
    bool build(const SparseMatrix& A, ServiceThreadVector* pool);
    /// Forgets the snapshot; the storage stays for the next build.
    void clear() { source_ = nullptr; }
    /// Forgets the snapshot and frees its storage.
    void release() {
        clear();
        start_.reset();
        offset_.reset();
        column_.reset();
        value_.reset();
        span_.reset();
        row_capacity_ = offset_capacity_ = column_capacity_ = value_capacity_ = span_capacity_ = 0;
    }
    /// The matrix copied, or null when there is no snapshot.
    const SparseMatrix* source() const { return source_; }
    /// True when the columns are kept as 16-bit offsets from their rows.
    bool narrow() const { return narrow_; }

    /// y := A x over the pool (rows split as `sparse_ops::mvthread` splits
    /// them), y sized to rows first. x must have `columns` elements (the
    /// caller checks: a wrong length is the row kernel's error to report).
    void mvthread(DVector& y, const DVector& x, ServiceThreadVector* pool) const;

    /// The split-preconditioned product of a square matrix and the dot the
    /// solver takes of it, in one pass: q := d (A (d p)), every step rounded
    /// as the separate passes round it (h = d p in double, the row sums of
    /// A h as `mvthread` forms them, each sum times d in double; d null: q :=
    /// A p), and returns the dot of p and q bit for bit as
    /// `parallel::dot(p, q, 0, pool)` forms it (one partial per worker over
    /// the same rows). p, d and q must have `rows` elements (q is sized), the
    /// pool at most `parallel::max_workers` workers; q must not be p or d.
    double scaled_product_dot(DVector& q, const DVector& p, const DVector* d,
                              ServiceThreadVector* pool) const;

    int32_t rows = 0;
    int32_t columns = 0;
    int64_t entries = 0;

    /// The arrays of a snapshot, for its kernels (1-based rows).
    struct Arrays {
        const uint32_t* start;
        const int16_t* offset;  ///< Narrow form: column - row.
        const int32_t* column;  ///< Wide form.
        const double* value;
        const int32_t* span;  ///< Least and greatest column of each block of rows.
    };
    Arrays arrays() const {
        return {start_.get(), offset_.get(), column_.get(), value_.get(), span_.get()};
    }

private:
    const SparseMatrix* source_ = nullptr;  ///< Not owned.
    bool narrow_ = false;
    std::unique_ptr<uint32_t[]> start_;  ///< rows + 2 places; start_[1] = 0.
    std::unique_ptr<int16_t[]> offset_;  ///< entries places in the narrow form.
    std::unique_ptr<int32_t[]> column_;  ///< entries places in the wide form.
    std::unique_ptr<double[]> value_;    ///< entries places.
    std::unique_ptr<int32_t[]> span_;    ///< Two places per block of rows.
    int64_t row_capacity_ = 0;
    int64_t offset_capacity_ = 0;
    int64_t column_capacity_ = 0;
    int64_t value_capacity_ = 0;
    int64_t span_capacity_ = 0;
};

/// Flat copy of a matrix's transpose: column c's entries, in ascending rows
/// (and stored order within a row), are places start[c] .. start[c + 1] - 1
/// of the row and value arrays. Its product y = A^T x gathers each y_c in
/// that order in double, exactly the additions the row scatter of
/// `sparse_ops::mtv` makes into y_c, so the bits are those of `mtv` however
/// the columns are shared among workers. Like `CompressedRows`, a snapshot
/// says nothing about later edits of its matrix, values included: its owner
/// builds it when the matrix is fixed and drops it before it may change.
/// Storage is kept between builds and reused when large enough.
class CompressedColumns {
public:
    CompressedColumns() = default;
    CompressedColumns(const CompressedColumns&) = delete;
    CompressedColumns& operator=(const CompressedColumns&) = delete;

    /// Copies A's entries by columns on the calling thread (two passes over
    /// the rows). False (and no snapshot) when a stored column lies outside
    /// 1..columns (the scatter must then meet and report it) or the entries
    /// overflow the 32-bit starts.
    bool build(const SparseMatrix& A);
    /// Forgets the snapshot; the storage stays for the next build.
    void clear() { source_ = nullptr; }
    /// The matrix copied, or null when there is no snapshot.
    const SparseMatrix* source() const { return source_; }

    /// y := A^T x, y sized to columns first, the columns split over the pool
    /// (or all on the calling thread). x must have `rows` elements (the
    /// caller checks).
    void mtvthread(DVector& y, const DVector& x, ServiceThreadVector* pool) const;

    int32_t rows = 0;
    int32_t columns = 0;
    int64_t entries = 0;

private:
    const SparseMatrix* source_ = nullptr;  ///< Not owned.
    std::unique_ptr<uint32_t[]> start_;     ///< columns + 2 places; start_[1] = 0.
    std::unique_ptr<int32_t[]> row_;        ///< entries places.
    std::unique_ptr<double[]> value_;       ///< entries places.
    int64_t start_capacity_ = 0;
    int64_t row_capacity_ = 0;
    int64_t value_capacity_ = 0;
};
