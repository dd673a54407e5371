#pragma once
/// A compressed-row snapshot of a `SparseMatrix` for the products of one
/// iterative solve. The matrix keeps its rows as separate heap blocks (which
/// callers grow, move and edit row by row); the snapshot packs the same
/// entries, in the same order, into three flat arrays that a product walks as
/// one stream. Its product forms each row's sum exactly as the row kernels do
/// (stored order, extended precision, rounded once), so the results are bit
/// for bit those of `sparse_ops::mv` and `sparse_ops::mvthread`.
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
/// start[i + 1] - 1 of `column` and `value`. Storage is kept between builds
/// and reused when large enough.
class CompressedRows {
public:
    CompressedRows() = default;
    CompressedRows(const CompressedRows&) = delete;
    CompressedRows& operator=(const CompressedRows&) = delete;

    /// Copies A's rows 1..rows, split over the pool like the products. False
    /// (and no snapshot) when a stored column lies outside 1..columns: the
    /// row kernels, which refuse such a column where they meet it, must then
    /// do the product.
    bool build(const SparseMatrix& A, ServiceThreadVector* pool);
    /// Forgets the snapshot; the storage stays for the next build.
    void clear() { source_ = nullptr; }
    /// The matrix copied, or null when there is no snapshot.
    const SparseMatrix* source() const { return source_; }

    /// y := A x over the pool (rows split as `sparse_ops::mvthread` splits
    /// them), y sized to rows first. x must have `columns` elements (the
    /// caller checks: a wrong length is the row kernel's error to report).
    void mvthread(DVector& y, const DVector& x, ServiceThreadVector* pool) const;
    /// y[i] := (A x)_i for rows first..last (1-based arrays, no checks).
    void mv_rows(double* y, const double* x, int32_t first, int32_t last) const;

    int32_t rows = 0;
    int32_t columns = 0;
    int64_t entries = 0;

private:
    const SparseMatrix* source_ = nullptr;  ///< Not owned.
    std::unique_ptr<int64_t[]> start_;      ///< rows + 2 places; start_[1] = 0.
    std::unique_ptr<int32_t[]> column_;     ///< entries places.
    std::unique_ptr<double[]> value_;       ///< entries places.
    int64_t row_capacity_ = 0;
    int64_t entry_capacity_ = 0;
};
