#pragma once
/// Band matrices in compact storage, one row of lower + upper + 1 entries per
/// matrix row: `DBandMatrix` factors in place without pivoting (Crout; the
/// tridiagonal systems of the spline interpolation), `BandLU` with partial
/// pivoting, keeping the multipliers and pivot rows apart (the band LU
/// preconditioner, applied at every iteration).
///
/// Band storage: band(i, c), i = 1..n, c = 1..width, is element (i, c) of the
/// `DMatrix` record and holds the matrix element A(i, i - lower + c - 1);
/// c = lower + 1 is the diagonal. Entries whose matrix column lies outside
/// 1..n are stored and expected to hold 0.

#include <cstdint>

#include "containers/DMatrix.h"
#include "containers/DVector.h"
#include "containers/LVector.h"

/// Band matrix of order n = I with J = `width` columns of storage.
class DBandMatrix : public DMatrix {
public:
    uint16_t lower = 0;  ///< Sub-diagonals.
    uint16_t upper = 0;  ///< Super-diagonals.
    uint16_t width = 0;  ///< lower + upper + 1.

    /// Zero-filled storage for order n; a negative upper takes lower.
    void Create(int32_t n, int32_t lower_count, int32_t upper_count);
    /// Sets the widths (a negative upper takes lower, as in Create) and
    /// resizes the storage when n or the width differ; kept entries keep
    /// their places in storage.
    void Resize(int32_t n, int32_t lower_count, int32_t upper_count);
    /// Takes B's widths and order.
    void resize_like(const DBandMatrix& B);
    void Release();

    /// y := A x (extended sums); x must have n elements ("SIZE MISMATCH").
    void mult(DVector& y, const DVector& x) const;
    /// Every band entry := 0, then every diagonal entry := 1.
    void set_identity();
    /// A := B transposed; only equal widths ("transpose unsymmetric band
    /// matrix", after taking B's shape). Entries outside the matrix are 0.
    void transpose_of(const DBandMatrix& B);
    /// Crout factorization in place, A = L U with U unit upper triangular:
    /// L(r, k) replaces A(r, k) for r >= k, U(k, j) replaces A(k, j) for
    /// j > k. No pivot is tested: a zero L(i, i) yields infinities. Every sum
    /// stays inside both bands. Returns 0 for n = 0, else 1.
    int factor();
    /// x := A^-1 b with the factors of `factor`; b must have n elements
    /// ("SIZE MISMATCH"). x may be b.
    void solve(DVector& x, const DVector& b) const;

private:
    /// The widths of (lower, upper) after the negative-upper rule, refused
    /// when they do not fit the 16-bit fields.
    void set_widths(int32_t lower_count, int32_t upper_count);
};

/// Band LU with partial pivoting: `band` is overwritten in place (its rows
/// shifted so that each starts with its first active column), the
/// multipliers and the pivot rows are kept apart.
class BandLU {
public:
    DBandMatrix band;
    /// n x lower: multipliers(k, m) is the multiplier with which pivot row k
    /// was subtracted from the m-th row below it.
    DMatrix multipliers;
    /// pivots[k]: the row exchanged with row k at step k (k itself when none).
    LVector pivots;

    /// Factors `band`; an exactly zero pivot becomes 1e-20. Returns the parity
    /// of the row exchanges (+1.0 or -1.0; +1.0 for n = 0).
    double factor();
    /// x := b (when x is not b), then the row exchanges and the forward
    /// elimination in x.
    void forward(DVector& x, const DVector& b) const;
    /// Back substitution from b into x (x may be b).
    void backward(DVector& x, const DVector& b) const;
    /// `forward` (x, b), then `backward` (x, x). Returns x.
    DVector& solve(DVector& x, const DVector& b) const;
    /// Empties the band (widths 0), the multipliers and the pivots.
    void Release();
};
