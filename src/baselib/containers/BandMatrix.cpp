/*
 * Stores band matrices as one compact row per matrix row and solves linear systems with them in
 * two ways. One class factors in place without row exchanges and later substitutes through the
 * same storage; the other picks pivots by size, leaves the upper factor in its band and keeps the
 * multipliers and exchanged rows beside it. In both, factoring must come before solving and
 * overwrites the matrix, so a product with the original matrix has to be taken first.
 */
#include "containers/BandMatrix.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "runtime/ErrorEntries.h"
#include "runtime/RTException.h"
#include "runtime/TraceStack.h"

using ext = long double;

namespace {

/// The solvers refuse a right-hand side of the wrong length before changing
/// anything, with the bare category-1 error.
void check_size(const DVector& b, int32_t n) {
    if (b.length != n) throw RTException("SIZE MISMATCH", stop_exec);
}

}  // namespace

// ------------------------------------------------------------ DBandMatrix

void DBandMatrix::set_widths(int32_t lower_count, int32_t upper_count) {
    // A lower of 2 with an upper of -1 gives widths 2 and 2 and rows of 5 entries. The fields are
    // assigned only after the check.
    if (upper_count < 0) upper_count = lower_count;
    const int32_t w = lower_count + upper_count + 1;
    if (lower_count < 0 || w > UINT16_MAX) matrix_core::dimension_error();
    lower = static_cast<uint16_t>(lower_count);
    upper = static_cast<uint16_t>(upper_count);
    width = static_cast<uint16_t>(w);
}

void DBandMatrix::Create(int32_t n, int32_t lower_count, int32_t upper_count) {
    set_widths(lower_count, upper_count);
    DMatrix::Create(n, width, 0);
}

void DBandMatrix::Resize(int32_t n, int32_t lower_count, int32_t upper_count) {
    set_widths(lower_count, upper_count);
    // J still holds the old width here, because set_widths has already replaced the field. Going
    // from widths 1, 2 to 2, 1 leaves the storage alone, yet the diagonal's column moves from 2 to
    // 3.
    if (n != I || width != J) DMatrix::Resize(n, width, 0);
}

void DBandMatrix::resize_like(const DBandMatrix& B) {
    lower = B.lower;
    upper = B.upper;
    width = B.width;
    if (B.I != I || width != J) DMatrix::Resize(B.I, width, 0);
}

void DBandMatrix::Release() {
    lower = 0;
    upper = 0;
    width = 0;
    DMatrix::Release();
}

void DBandMatrix::mult(DVector& y, const DVector& x) const {
    TRACE("DBandMatrix::mult");
    const int32_t n = I;
    if (x.length != n) uncle("SIZE MISMATCH");
    // Later rows still read x after y[i] is written, so the two must be distinct.
    if (&x == &y) matrix_core::overwrite_error();
    if (y.length != n) y.resize(n, n);
    for (int32_t i = 1; i <= n; ++i) {
        ext sum = 0;
        for (int32_t c = 1; c <= width; ++c) {
            const int32_t k = i - lower + c - 1;
            if (k >= 1 && k <= n) sum += static_cast<ext>((*this)(i, c)) * x[k];
        }
        y[i] = static_cast<double>(sum);
    }
}

void DBandMatrix::set_identity() {
    for (int32_t i = 1; i <= I; ++i) {
        for (int32_t c = 1; c <= width; ++c) (*this)(i, c) = 0;
        (*this)(i, lower + 1) = 1;
    }
}

void DBandMatrix::transpose_of(const DBandMatrix& B) {
    TRACE("DBandMatrix::transpose_of");
    if (&B == this) matrix_core::overwrite_error();
    resize_like(B);
    if (lower != upper) uncle("transpose unsymmetric band matrix");
    const int32_t n = I;
    // A(i, k) sits at band column c = k - i + lower + 1, B(k, i) at width + 1 - c.
    for (int32_t i = 1; i <= n; ++i) {
        for (int32_t c = 1; c <= width; ++c) {
            // With both widths 1, A(1, 2) sits in column 3 and is read from B(2, 1), which sits in
            // column 3 + 1 - 3 = 1.
            const int32_t k = i - lower + c - 1;
            (*this)(i, c) = (k >= 1 && k <= n) ? B(k, width + 1 - c) : 0.0;
        }
    }
}

int DBandMatrix::factor() {
    TRACE("DBandMatrix::factor");
    const int32_t n = I;
    if (n == 0) return 0;
    const int32_t L = lower;
    const int32_t U = upper;
    // Matrix element (r, c) of the band; L and U share the storage of A.
    auto a = [this, L](int32_t r, int32_t c) -> double& { return (*this)(r, c - r + L + 1); };
    for (int32_t i = 1; i <= n; ++i) {
        double e = a(i, i);
        // Both factors must lie inside the band: a(i, k) needs i - k <= L and a(k, i) needs i - k
        // <= U, hence the smaller width. For rows (2, 1) and (1, 2), step 1 leaves pivot 2, U(1,
        // 2) = 0.5 and L(2, 1) = 1, so the second pivot is 2 - 1 * 0.5 = 1.5.
        for (int32_t k = i - 1; k >= std::max(1, i - std::min(L, U)); --k) e -= a(i, k) * a(k, i);
        a(i, i) = e;
        const double inverse = 1.0 / e;
        for (int32_t j = i + 1; j <= std::min(n, i + U); ++j) {
            double s = a(i, j);
            for (int32_t k = i - 1; k >= std::max({1, i - L, j - U}); --k) s -= a(i, k) * a(k, j);
            a(i, j) = s * inverse;
        }
        // Column i of L is not divided by the pivot, since the unit diagonal belongs to U.
        for (int32_t r = i + 1; r <= std::min(n, i + L); ++r) {
            double s = a(r, i);
            for (int32_t k = i - 1; k >= std::max({1, r - L, i - U}); --k) s -= a(r, k) * a(k, i);
            a(r, i) = s;
        }
    }
    return 1;
}

void DBandMatrix::solve(DVector& x, const DVector& b) const {
    TRACE("DBandMatrix::solve");
    const int32_t n = I;
    check_size(b, n);
    if (x.length != n || x.limit < n) x.resize(n, n);
    if (n == 0) return;
    const int32_t L = lower;
    const int32_t U = upper;
    auto a = [this, L](int32_t r, int32_t c) { return (*this)(r, c - r + L + 1); };
    x[1] = b[1] / a(1, 1);
    for (int32_t r = 2; r <= n; ++r) {
        ext sum = 0;
        for (int32_t k = r - 1; k >= std::max(1, r - L); --k)
            sum += static_cast<ext>(a(r, k)) * x[k];
        // b[r] is read before x[r] is written and not needed again, which lets x and b be the same
        // vector.
        x[r] = (b[r] - static_cast<double>(sum)) / a(r, r);
    }
    // U has a unit diagonal, so nothing is divided here and x[n] is already final.
    for (int32_t i = n - 1; i >= 1; --i) {
        ext sum = 0;
        for (int32_t k = i + 1; k <= std::min(n, i + U); ++k)
            sum += static_cast<ext>(a(i, k)) * x[k];
        x[i] -= static_cast<double>(sum);
    }
}

// ------------------------------------------------------------ BandLU

double BandLU::factor() {
    TRACE("BandLU::factor");
    DBandMatrix& a = band;
    const int32_t n = a.I;
    const int32_t L = a.lower;
    const int32_t w = a.width;
    if (multipliers.I != n || multipliers.J != L) multipliers.Resize(n, L, 0);
    if (pivots.length != n) pivots.resize(n, -1);
    if (n == 0) return 1.0;
    // Rows 1..L start left of column 1: shift each to its first matrix column.
    // A band wider than the matrix has fewer such rows than L.
    for (int32_t d = 1; d <= std::min(L, n); ++d) {
        const int32_t shift = L - d + 1;
        // With lower 1 and width 3, row 1 goes from (0, d, u) to (d, u, 0). Copying upwards in c
        // is safe because each target lies left of its source.
        for (int32_t c = shift + 1; c <= w; ++c) a(d, c - shift) = a(d, c);
        for (int32_t c = w - shift + 1; c <= w; ++c) a(d, c) = 0;
    }
    double parity = 1.0;
    int32_t l = std::min(L, n);  // the last row that can take part at step k
    for (int32_t k = 1; k <= n; ++k) {
        // Rows k..l now all start with matrix column k, so the pivot search needs only storage
        // column 1.
        if (l < n) ++l;
        int32_t p = k;
        double big = std::fabs(a(k, 1));
        for (int32_t r = k + 1; r <= l; ++r) {
            const double m = std::fabs(a(r, 1));
            if (m > big) {
                big = m;
                p = r;
            }
        }
        pivots[k] = p;
        // This guards the division below. A zero maximum means p is still k, so no exchange moves
        // the replaced entry.
        if (big == 0) a(k, 1) = 1e-20;
        if (p != k) {
            parity = -parity;
            // Multipliers of earlier steps are not exchanged along, so forward has to alternate
            // exchanges and elimination in this same order.
            for (int32_t c = 1; c <= w; ++c) std::swap(a(k, c), a(p, c));
        }
        for (int32_t r = k + 1; r <= l; ++r) {
            const double m = a(r, 1) / a(k, 1);
            multipliers(k, r - k) = m;
            // Elimination also shifts the row left by one: pivot row (4, 2, 0) and row (2, 5, 1)
            // give m = 0.5 and (4, 1, 0), ready for step k + 1. The shift leaves room for the
            // fill-in that exchanges bring.
            for (int32_t c = 2; c <= w; ++c) a(r, c - 1) = a(r, c) - m * a(k, c);
            a(r, w) = 0;
        }
    }
    return parity;
}

void BandLU::forward(DVector& x, const DVector& b) const {
    TRACE("BandLU::forward");
    const int32_t n = band.I;
    check_size(b, n);
    if (pivots.length < n || multipliers.I < n) length_error(pivots.length, n, "BandLU::forward");
    if (&x != &b) x = b;
    const int32_t L = band.lower;
    int32_t l = std::min(L, n);
    for (int32_t k = 1; k <= n; ++k) {
        const int32_t p = pivots[k];
        // The factorization only picks pivots at or below row k, so a smaller or larger index
        // cannot come from it.
        if (p < k || p > n) index_error(p, n, "BandLU::pivots", "BandLU::forward");
        if (p != k) std::swap(x[k], x[p]);
        if (l < n) ++l;
        for (int32_t r = k + 1; r <= l; ++r) x[r] -= multipliers(k, r - k) * x[k];
    }
}

void BandLU::backward(DVector& x, const DVector& b) const {
    TRACE("BandLU::backward");
    const int32_t n = band.I;
    check_size(b, n);
    if (&x != &b && x.length != n) x.resize(n, -1);
    const int32_t w = band.width;
    int32_t l = 1;
    for (int32_t i = n; i >= 1; --i) {
        ext sum = 0;
        // After factoring, band(i, c) holds the upper factor's element in matrix column i + c - 1.
        // l starts at 1 for row n and grows by one per row up to the width, which keeps that
        // column within n.
        for (int32_t c = 2; c <= l; ++c) sum += static_cast<ext>(band(i, c)) * x[c + i - 1];
        x[i] = (b[i] - static_cast<double>(sum)) / band(i, 1);
        if (l < w) ++l;
    }
}

DVector& BandLU::solve(DVector& x, const DVector& b) const {
    forward(x, b);
    backward(x, x);
    return x;
}

void BandLU::Release() {
    band.Release();
    multipliers.Release();
    pivots.release();
}
