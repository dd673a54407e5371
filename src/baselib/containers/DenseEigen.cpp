// Jacobi rotations, inverse roots, power iteration and the generalized
// symmetric eigensolver of DMatrix.

#include "containers/DenseEigen.h"

#include <cmath>
#include <utility>

#include "runtime/ErrorEntries.h"
#include "runtime/TraceStack.h"
#include "toolkit/RanTable.h"

using matrix_core::dimension_error;
using ext = long double;

namespace {

/// Resized to n (limit -1) when the length differs.
void fit(DVector& v, int32_t n) {
    if (v.length != n) v.resize(n, -1);
}

/// The rotation of one element pair by (s, tau).
inline void rotate(double& a, double& b, double s, double tau) {
    // Both old values are saved first, since each new one needs both. With tau = s / (1 + c) this
    // equals a = c g - s h and b = s g + c h, written as small corrections to the old values to
    // limit rounding.
    const double g = a;
    const double h = b;
    a = g - s * (h + g * tau);
    b = h + s * (g - h * tau);
}

/// Exchange sort of positions 1..n: whenever the key of a later position is
/// strictly smaller than that of an earlier one, swap(i, j) exchanges the
/// two entries and R's columns i and j follow.
template <class Key, class Swap>
void exchange_sort(DMatrix& R, int32_t n, Key key, Swap swap) {
    // A column of R moves with each key, so R needs at least n columns; its row count is free.
    if (R.J < n) dimension_error();
    for (int32_t i = 1; i < n; ++i) {
        for (int32_t j = i + 1; j <= n; ++j) {
            // Equal keys are not exchanged, and a NaN key compares false and causes no swap. Keys
            // 3, 1, 2 become 1, 3, 2 and then 1, 2, 3.
            if (!(key(j) < key(i))) continue;
            // The swap has to change the data that key reads, because key(i) is evaluated afresh
            // for each later j.
            swap(i, j);
            for (int32_t k = 1; k <= R.I; ++k) std::swap(R(k, i), R(k, j));
        }
    }
}

/// Column i of R := op applied to itself (through a vector).
template <class Op>
void transform_columns(DMatrix& R, DVector& column, Op op) {
    for (int32_t i = 1; i <= R.J; ++i) {
        R.get_column(column, i, 0);
        op(column, i);
        R.set_column(column, i, 0);
    }
}

}  // namespace

// ------------------------------------------------------------ Jacobi

int jacobi(DMatrix& R, DVector& d, DMatrix& V, MatrixWorkspace& work) {
    TRACE("DMatrix::jacobi");
    if (R.I != R.J) dimension_error();
    const int32_t n = R.I;
    if (n == 0) return 0;
    DVector& b = work.diagonal;
    DVector& z = work.increments;
    fit(d, n);
    fit(b, n);
    fit(z, n);
    if (V.I != n || V.J != n) V.Resize(n, n, 0);
    V.set_diagonal(0, 1);
    for (int32_t p = 1; p <= n; ++p) {
        // d is the running diagonal, b its value at the start of the sweep and z the sum of the
        // changes made during it. R's own diagonal is not used after this loop.
        d[p] = b[p] = R(p, p);
        z[p] = 0;
    }
    int rotations = 0;
    for (int sweep = 1;; ++sweep) {
        ext sm = 0;
        for (int32_t p = 1; p < n; ++p) {
            for (int32_t q = p + 1; q <= n; ++q) sm += std::fabs(R(p, q));
        }
        // The sum can reach exactly 0 because rotated and negligible elements are set to 0, not
        // left as small remainders.
        if (sm == 0) return rotations;
        // Tested after the sum, so 50 full sweeps are allowed and the 51st pass may still find the
        // matrix diagonal.
        if (sweep > 50) uncle("Convergence Failure.");
        // The first three sweeps rotate just the larger elements: for n = 10 and an off-diagonal
        // sum of 50 the limit is 0.2 * 50 / 100 = 0.1. Later sweeps take whatever is not 0.
        const double threshold =
            sweep < 4 ? 0.2 * static_cast<double>(sm) / (static_cast<double>(n) * n) : 0.0;
        for (int32_t p = 1; p < n; ++p) {
            for (int32_t q = p + 1; q <= n; ++q) {
                const double apq = R(p, q);
                const double g = 100.0 * std::fabs(apq);
                // Past sweep 4 an element too small to move either diagonal
                // entry is simply dropped.
                if (sweep > 4 && std::fabs(d[p]) + g == std::fabs(d[p]) &&
                    std::fabs(d[q]) + g == std::fabs(d[q])) {
                    R(p, q) = 0;
                    continue;
                }
                // Also skips an element that is exactly 0, which would otherwise be a divisor in
                // theta.
                if (!(std::fabs(apq) > threshold)) continue;
                double h = d[q] - d[p];
                double t;
                // When h dwarfs the element, theta squared could overflow; apq / h is the limit of
                // the formula below for large theta.
                if (std::fabs(h) + g == std::fabs(h)) {
                    t = apq / h;
                } else {
                    const double theta = 0.5 * h / apq;
                    // The smaller root of t * t + 2 * theta * t = 1, which keeps the rotation
                    // within 45 degrees. For d[p] = d[q] = 2 and apq = 1, theta is 0 and t is 1,
                    // so the diagonal becomes 1 and 3.
                    t = 1.0 / (std::fabs(theta) + std::sqrt(1.0 + theta * theta));
                    if (theta < 0) t = -t;
                }
                const double c = 1.0 / std::sqrt(1.0 + t * t);
                const double s = t * c;
                const double tau = s / (1.0 + c);
                h = t * apq;
                z[p] -= h;
                z[q] += h;
                d[p] -= h;
                d[q] += h;
                R(p, q) = 0;
                // Three loops so that just the upper triangle is touched: where a partner element
                // would lie below the diagonal, its mirror image above it is used.
                for (int32_t j = 1; j < p; ++j) rotate(R(j, p), R(j, q), s, tau);
                for (int32_t j = p + 1; j < q; ++j) rotate(R(p, j), R(j, q), s, tau);
                for (int32_t j = q + 1; j <= n; ++j) rotate(R(p, j), R(q, j), s, tau);
                for (int32_t j = 1; j <= n; ++j) rotate(V(j, p), V(j, q), s, tau);
                ++rotations;
            }
        }
        for (int32_t p = 1; p <= n; ++p) {
            // Rebuilds the diagonal from the sweep's starting value plus the summed changes, so
            // rounding from the many small updates of d does not pile up.
            b[p] += z[p];
            d[p] = b[p];
            z[p] = 0;
        }
    }
}

int inverse_root(DMatrix& R, const DMatrix& A, int r, MatrixWorkspace& work) {
    TRACE("DMatrix::inverse_root");
    const int32_t n = A.I;
    if (n == 0) return 0;
    if (A.J != n) dimension_error();
    if (R.I != n || R.J != n) R.Resize(n, n, 0);
    if (n == 1) {
        const double a = A(1, 1);
        if (a == 0) {
            R(1, 1) = 1;
            return 0;
        }
        R(1, 1) = 1.0 / std::sqrt(std::fabs(a));
        return 1;
    }
    DMatrix& copy = work.copy;
    DMatrix& V = work.eigenvectors;
    DVector& lambda = work.eigenvalues;
    // jacobi destroys its input, so it works on a copy; this also lets R be A, since A is not read
    // again.
    copy = A;
    jacobi(copy, lambda, V, work);
    R.set_diagonal(0, 1);
    for (int32_t i = 1; i <= n; ++i) {
        double a = std::fabs(lambda[i]);
        // Takes r square roots before inverting: an eigenvalue of 16 gives 1/4 for r = 1, 1/2 for
        // r = 2 and 1/16 for r = 0.
        for (int k = 0; k < r; ++k) a = std::sqrt(a);
        if (a == 0) return 0;
        R(i, i) = 1.0 / a;
    }
    // R still holds the diagonal factor here, and the next product overwrites it, so the order is
    // fixed. The copy can be reused because jacobi has finished with it.
    copy.product_transpose(R, V);
    R.product(V, copy);
    return 1;
}

// ------------------------------------------------------------ power iteration

double power_iteration(const DMatrix& R, DVector& x, DVector& y, RanTable& generator, double a,
                       double b, double c) {
    TRACE("DMatrix::power_iteration");
    if (&x == &y) matrix_core::overwrite_error();
    const int32_t n = R.I;
    if (R.J != n) dimension_error();
    fit(x, n);
    fit(y, n);
    for (int32_t i = 1; i <= n; ++i) {
        if (a != 0) {
            x[i] = a * generator.ranf() + b;
        } else {
            x[i] = (i % 2 == 1) ? b : -b;
        }
    }
    double previous = 1;
    for (int iteration = 1;; ++iteration) {
        const double g = x.selfdot_serial();
        // A vanishing x would make the quotient below meaningless; the test on q likewise stops
        // when x and R x are almost orthogonal.
        if (g < 1e-300) return 0;
        R.mult(y, x);
        const double q = x.dot_serial(y);
        if (std::fabs(q) < 1e-300) return 0;
        // Dividing by x's own squared length means x need not be a unit vector.
        const double lambda = q / g;
        const double root = std::sqrt(g);
        // Divides by the length of the old x, not of y, so the new x has a length near |lambda|
        // once settled. That keeps it from growing or shrinking step by step, but the returned x
        // is not normalized.
        for (int32_t i = 1; i <= n; ++i) x[i] = y[i] / root;
        // The 101st estimate is returned whether or not it has settled.
        if (std::fabs(lambda - previous) > std::fabs(lambda) * c && iteration != 101) {
            previous = lambda;
            continue;
        }
        return lambda;
    }
}

// ------------------------------------------------------------ Cholesky

int cholesky(DMatrix& R, const DMatrix& S, bool negate) {
    TRACE("DMatrix::cholesky");
    const int32_t n = S.I;
    if (S.J != n) dimension_error();
    if (&R != &S && (R.I != n || R.J != n)) R.Resize(n, n, 0);
    const double sign = negate ? -1.0 : 1.0;
    int definite = 1;
    for (int32_t i = 1; i <= n; ++i) {
        double inverse = 0;
        for (int32_t j = i; j <= n; ++j) {
            // Row i of S is read at or right of the diagonal before those places of R are written,
            // which is what makes R = S work. For S = (4, 2; 2, 5): R(1,1) = 0.5, R(2,1) = 1, then
            // 5 - 1 = 4 gives R(2,2) = 0.5.
            ext sum = sign * S(i, j);
            for (int32_t k = 1; k < i; ++k) sum -= static_cast<ext>(R(i, k)) * R(j, k);
            if (j == i) {
                double diagonal = static_cast<double>(sum);
                // The magnitude just lets the loop run on after a failed pivot; a pivot of 0 still
                // makes its reciprocal infinite. Check the result before using R.
                if (diagonal <= 0) {
                    diagonal = std::fabs(diagonal);
                    definite = 0;
                }
                // Set on the first pass, where j equals i, and then used for the rest of column i.
                inverse = 1.0 / std::sqrt(diagonal);
                R(i, i) = inverse;
            } else {
                R(j, i) = static_cast<double>(sum * inverse);
                R(i, j) = R(j, i);
            }
        }
    }
    return definite;
}

void cholesky_forward(const DMatrix& R, DVector& y, const DVector& b) {
    const int32_t n = R.I;
    if (b.length < n || R.J < n) dimension_error();
    if (&y != &b) fit(y, n);
    for (int32_t i = 1; i <= n; ++i) {
        // b[i] is read before y[i] is written and earlier entries are final, so the solve can run
        // in place.
        ext sum = b[i];
        for (int32_t j = 1; j < i; ++j) sum -= static_cast<ext>(R(i, j)) * y[j];
        // Multiplies because the diagonal stores reciprocals. With the factor of (4, 2; 2, 5) and
        // b = (4, 6): y = (2, 2).
        y[i] = static_cast<double>(R(i, i) * sum);
    }
}

void cholesky_backward(const DMatrix& R, DVector& x, const DVector& y) {
    const int32_t n = R.I;
    if (y.length < n || R.J < n) dimension_error();
    if (&x != &y) fit(x, n);
    for (int32_t i = n; i >= 1; --i) {
        ext sum = y[i];
        // R(i, k) with k > i is the mirrored upper triangle, serving as the transpose of L.
        // Continuing with y = (2, 2) gives x = (0.5, 1), which solves the original system for (4,
        // 6).
        for (int32_t k = i + 1; k <= n; ++k) sum -= static_cast<ext>(R(i, k)) * x[k];
        x[i] = static_cast<double>(R(i, i) * sum);
    }
}

// ------------------------------------------------------------ Householder

void tred2(DMatrix& R, DVector& d, DVector& e) {
    TRACE("DMatrix::tred2");
    if (R.I != R.J) dimension_error();
    const int32_t n = R.I;
    if (d.length < n || d.limit < n) d.resize(n, n);
    if (e.length < n || e.limit < n) e.resize(n, n);
    if (n == 0) return;

    // Row i (from the last to the second) is reflected onto its element
    // below the diagonal by P = I - u u^T / h acting on indices 1..i-1; u
    // stays in row i's lower part for the accumulation, e[1..i-1] serve as
    // scratch for P's action on the leading block.
    for (int32_t i = n; i >= 2; --i) {
        const int32_t l = i - 1;
        ext scale = 0;
        // Row i is divided by this sum so that its squares neither overflow nor underflow; e[i] =
        // s * g restores the size.
        for (int32_t k = 1; k <= l; ++k) scale += std::fabs(R(i, k));
        if (l == 1 || scale == 0) {
            e[i] = R(i, l);
            // The zeroed row doubles as a mark: the accumulation below finds uu = 0 and applies
            // nothing for it.
            for (int32_t k = 1; k <= l; ++k) R(i, k) = 0;  // no reflection
            continue;
        }
        const double s = static_cast<double>(scale);
        ext sigma = 0;
        for (int32_t k = 1; k <= l; ++k) {
            R(i, k) /= s;
            sigma += static_cast<ext>(R(i, k)) * R(i, k);
        }
        const double f = R(i, l);
        const double root = std::sqrt(static_cast<double>(sigma));
        // g takes the sign opposite to f, so f - g adds magnitudes and loses no digits. The row
        // (3, 4) scales to (3/7, 4/7), g = -5/7 and e[i] = -5; h = 45/49 is half the squared
        // length of u.
        const double g = f >= 0 ? -root : root;
        e[i] = s * g;
        const double h = static_cast<double>(sigma) - f * g;
        R(i, l) = f - g;
        // p := A u / h; K := u^T p / 2h; q := p - K u; A := A - q u^T - u q^T.
        for (int32_t j = 1; j <= l; ++j) {
            ext sum = 0;
            // Reads the whole leading block, so both triangles of R must be filled on entry; the
            // update below keeps both up to date.
            for (int32_t k = 1; k <= l; ++k) sum += static_cast<ext>(R(j, k)) * R(i, k);
            e[j] = static_cast<double>(sum / h);
        }
        ext up = 0;
        for (int32_t j = 1; j <= l; ++j) up += static_cast<ext>(R(i, j)) * e[j];
        const double K = static_cast<double>(up / (2.0 * h));
        // e must hold q completely before the block is updated, since each element there uses both
        // e[j] and e[k].
        for (int32_t j = 1; j <= l; ++j) e[j] -= K * R(i, j);
        for (int32_t j = 1; j <= l; ++j) {
            for (int32_t k = 1; k <= l; ++k) R(j, k) -= e[j] * R(i, k) + R(i, j) * e[k];
        }
    }
    e[1] = 0;
    // Taken now because building Q overwrites R, diagonal included.
    for (int32_t i = 1; i <= n; ++i) d[i] = R(i, i);

    // Q := P_n ... P_2, built in place: before step i, Q's leading block of
    // order i - 1 holds P_{i-1} ... P_2 and row i still holds u of P_i.
    R(1, 1) = 1;
    // Runs one step past n so that row and column n are also turned into unit form; each row is
    // cleared one step after its u was used. The break then stops before row n + 1 is read.
    for (int32_t i = 2; i <= n + 1; ++i) {
        const int32_t l = i - 1;
        if (l > 1) {
            for (int32_t k = 1; k < l; ++k) R(l, k) = R(k, l) = 0;
            R(l, l) = 1;
        }
        if (i > n) break;
        ext uu = 0;
        for (int32_t k = 1; k <= l; ++k) uu += static_cast<ext>(R(i, k)) * R(i, k);
        if (uu == 0) continue;
        // The divisor h of the reflection was not stored, so it is recomputed as half the squared
        // length of u.
        const double hh = static_cast<double>(uu / 2);
        for (int32_t j = 1; j <= l; ++j) {
            ext sum = 0;
            for (int32_t k = 1; k <= l; ++k) sum += static_cast<ext>(R(i, k)) * R(k, j);
            const double f = static_cast<double>(sum / hh);
            for (int32_t k = 1; k <= l; ++k) R(k, j) -= f * R(i, k);
        }
    }
}

// ------------------------------------------------------------ implicit QL

int tqli(DMatrix& R, DVector& d, DVector& e) {
    TRACE("DMatrix::tqli");
    const int32_t n = R.J;
    if (d.length < n || e.length < n) dimension_error();
    if (n == 0) return 1;
    // tred2 stores the element joining i - 1 and i in e[i]; the loops below expect it in e[i - 1].
    // The slot freed at n is set to 0.
    for (int32_t i = 2; i <= n; ++i) e[i - 1] = e[i];
    e[n] = 0;
    for (int32_t l = 1; l <= n; ++l) {
        int iterations = 0;
        int32_t m = l;
        do {
            // The first negligible off-diagonal element at or after l splits
            // the matrix; d[l] has converged when it is e[l] itself.
            for (m = l; m < n; ++m) {
                const double dd = std::fabs(d[m]) + std::fabs(d[m + 1]);
                // Negligible means that adding it to its two diagonal neighbours does not change
                // their sum in double.
                if (std::fabs(e[m]) + dd == dd) break;
            }
            if (m == l) break;
            if (iterations++ == 30) return 0;
            // Shift: the eigenvalue of the leading 2 x 2 nearer to d[l].
            double g = (d[l + 1] - d[l]) / (2.0 * e[l]);
            double r = std::hypot(g, 1.0);
            // g becomes d[m] minus the shift. Giving r the sign of g keeps the divisor at least 1
            // in magnitude, so nothing cancels.
            g = d[m] - d[l] + e[l] / (g + (g >= 0 ? r : -r));
            double s = 1;
            double c = 1;
            double p = 0;
            bool split = false;
            // Works upwards from the block's end, carrying s, c and p from step to step. For d =
            // (1, 1) with off-diagonal 1, g starts at 1, p becomes 1, d[2] becomes 2, d[1] becomes
            // 0 and e[1] becomes 0: one pass gives the eigenvalues 0 and 2.
            for (int32_t i = m - 1; i >= l; --i) {
                const double f = s * e[i];
                const double b = c * e[i];
                r = std::hypot(f, g);
                e[i + 1] = r;
                if (r == 0) {
                    // Underflow: the block splits at i; restart from l.
                    d[i + 1] -= p;
                    e[m] = 0;
                    split = true;
                    break;
                }
                s = f / r;
                c = g / r;
                g = d[i + 1] - p;
                r = (d[i] - g) * s + 2.0 * c * b;
                p = s * r;
                d[i + 1] = g + p;
                g = c * r - b;
                // Starting from tred2's Q, these column rotations yield eigenvectors of the
                // original matrix; starting from the identity they would yield those of the
                // tridiagonal one.
                for (int32_t k = 1; k <= R.I; ++k) {
                    const double upper = R(k, i + 1);
                    R(k, i + 1) = s * R(k, i) + c * upper;
                    R(k, i) = c * R(k, i) - s * upper;
                }
            }
            // In a do-while this jumps to the condition; m is beyond l here, so the search for a
            // split runs again.
            if (split) continue;
            d[l] -= p;
            e[l] = g;
            e[m] = 0;
        } while (m != l);
    }
    return 1;
}

void eigen_sort(DMatrix& R, DVector& d) {
    // The key drops the sign but d keeps it: 3, -1, 2 becomes -1, 2, 3.
    exchange_sort(
        R, d.length, [&](int32_t k) { return std::fabs(d[k]); },
        [&](int32_t i, int32_t j) { std::swap(d[i], d[j]); });
}

void modulus_sort(DMatrix& R, DVector& re, DVector& im) {
    if (im.length < re.length) dimension_error();
    // hypot forms the modulus without overflowing on the squares. Entries of im beyond re's length
    // are ignored.
    exchange_sort(
        R, re.length, [&](int32_t k) { return std::hypot(re[k], im[k]); },
        [&](int32_t i, int32_t j) {
            std::swap(re[i], re[j]);
            std::swap(im[i], im[j]);
        });
}

// ------------------------------------------------------------ generalized

int symmetric_eigen(DMatrix& R, DVector& d, const DMatrix& A, const DMatrix& B) {
    TRACE("DMatrix::symmetric_eigen");
    if (B.I != A.I || A.J != A.I || B.J != B.I) uncle("Dimension Error");
    // R is resized and filled while A is still being read, so it cannot share storage with either
    // input.
    if (&R == &A || &R == &B) matrix_core::overwrite_error();
    const int32_t n = A.I;
    if (R.I != n || R.J != n) R.Resize(n, n, 0);
    fit(d, n);
    if (n == 0) return 1;
    DMatrix L;
    // A definite matrix has diagonal entries of one sign, so the first one tells whether B or -B
    // is to be factored; cholesky then confirms or rejects the guess.
    const bool negated = B(1, 1) < 0;
    if (cholesky(L, B, negated) == 0) return 0;
    DVector column;
    // R := L^-1 A, transposed to A L^-T, then L^-1 A L^-T.
    for (int32_t i = 1; i <= n; ++i) {
        A.get_column(column, i, 0);
        cholesky_forward(L, column, column);
        R.set_column(column, i, 0);
    }
    R.transpose();
    // The reduced matrix is symmetric and has the eigenvalues of the pair; its eigenvectors are
    // L^T x, not x.
    transform_columns(R, column, [&](DVector& v, int32_t) { cholesky_forward(L, v, v); });
    DVector e;
    tred2(R, d, e);
    if (tqli(R, d, e) == 0) return 0;
    eigen_sort(R, d);
    transform_columns(R, column, [&](DVector& v, int32_t i) {
        // With -B factored the eigenvalues come out with the wrong sign: A = 6, B = -2 gives 3 and
        // is returned as -3. The order by magnitude set by eigen_sort is unaffected.
        if (negated) d[i] = -d[i];
        cholesky_backward(L, v, v);
        // The back-transformation does not preserve length, so each column is scaled to Euclidean
        // length 1 again, not to unit length with respect to B.
        const double norm = std::sqrt(v.selfdot_serial(n));
        if (norm > 0) {
            for (int32_t k = 1; k <= n; ++k) v[k] /= norm;
        }
    });
    return 1;
}
