// DVector tables: interval search, linear, spline and quadratic interpolation,
// trapezoid integrals. This vector holds y; x is ascending and as long as y.

#include <cstdio>

#include "containers/DVector.h"
#include "runtime/ErrorEntries.h"
#include "runtime/Log.h"

using ext = long double;

namespace {

/// A search needs two nodes, an interpolation one; fewer would index outside
/// the table.
[[noreturn]] void short_table(const char* label) {
    // A label too long for the buffer is cut off, not written past its end.
    char message[96];
    std::snprintf(message, sizeof message, "TABLE TOO SHORT IN %s", label);
    uncle(message);
}

}  // namespace

double DVector::interp_linear(const DVector& x, int* hint, double s) const {
    const int n = length;
    if (n < 1) short_table("DVector::interp_linear");
    const double* y = data;
    // Outside the table the end values are held, with no extrapolation.
    if (s < x[1]) return y[1];
    if (s > x[n]) return y[n];
    // One node has no interval, and the formula below would read x[2].
    if (n == 1) return y[1];
    const int i = x.bracket_hint(hint, s);
    // For nodes 2 and 4 with values 10 and 20, s = 2.5 gives u = 0.25 and the result 12.5.
    const double u = (s - x[i]) / (x[i + 1] - x[i]);
    return (1 - u) * y[i] + u * y[i + 1];
}

double DVector::interp_linear_open(const DVector& y, const DVector& x, int* hint, double s) {
    // No end clamp and no length check: an s outside the interval used continues its line. With
    // nodes 1 and 2, values 10 and 20, s = 3 gives -10 + 40 = 30.
    const int i = x.bracket_hint(hint, s);
    return ((x[i + 1] - s) * y[i] + (s - x[i]) * y[i + 1]) / (x[i + 1] - x[i]);
}

// Solves the tridiagonal system for the second derivatives at the nodes, with both ends fixed at
// 0. The forward sweep keeps elimination factors in y2 and right sides in u; the backward sweep
// turns them into the solution. Neighbouring x must differ, since their distances are divisors.
void DVector::spline_coeffs(DVector& y2, const DVector& x) const {
    const int n = x.length;
    y2.resize(n, -1);
    if (n == 0) return;
    const double* y = data;
    DVector u(n);
    y2[1] = 0;
    u[1] = 0;
    for (int k = 2; k < n; ++k) {
        const double sig = (x[k] - x[k - 1]) / (x[k + 1] - x[k - 1]);
        // For ascending x, sig lies between 0 and 1 and the previous factor in (-1, 0], so the
        // pivot p stays above 1.
        const double p = static_cast<double>(static_cast<ext>(sig) * y2[k - 1] + 2);
        y2[k] = (sig - 1) / p;
        u[k] =
            (6 * ((y[k + 1] - y[k]) / (x[k + 1] - x[k]) - (y[k] - y[k - 1]) / (x[k] - x[k - 1])) /
                 (x[k + 1] - x[k - 1]) -
             sig * u[k - 1]) /
            p;
    }
    y2[n] = 0;
    // Runs downwards because y2[k + 1] must already be final. For x = 1, 2, 3 and y = 0, 1, 0 the
    // sweep leaves y2[2] = -0.25 and u[2] = -3, so y2[2] becomes -3.
    for (int k = n - 1; k >= 2; --k) y2[k] = y2[k] * y2[k + 1] + u[k];
}

double DVector::interp_spline(const DVector& y2, const DVector& x, int* hint, double s) const {
    const int n = length;
    if (n < 1) short_table("DVector::interp_spline");
    const double* y = data;
    if (s < x[1]) return y[1];
    if (s > x[n]) return y[n];
    if (n == 1) return y[1];
    const int lo = x.bracket_hint(hint, s);
    const int hi = lo + 1;
    const double h = x[hi] - x[lo];
    const double a = (x[hi] - s) / h;
    const double b = (s - x[lo]) / h;
    // The cubic terms vanish at both nodes, where a is 0 or 1, so the curve passes through the
    // table. With y2 = 0, -3 and y = 0, 1 on nodes 1 and 2, s = 1.5 gives 0.5 + 0.1875 = 0.6875.
    return a * y[lo] + b * y[hi] +
           ((a * a * a - a) * y2[lo] + (b * b * b - b) * y2[hi]) * (h * h) / 6;
}

double DVector::spline_slope(const DVector& y, const DVector& y2, const DVector& x, int* hint,
                             double s) {
    const int lo = x.bracket_hint(hint, s);
    const int hi = lo + 1;
    const double h = x[hi] - x[lo];
    const double a = (x[hi] - s) / h;
    const double b = (s - x[lo]) / h;
    // The derivative of interp_spline's cubic; a falls as s grows, hence the opposite signs of the
    // two terms.
    return (y[hi] - y[lo]) / h - ((3 * a * a - 1) * y2[lo] - (3 * b * b - 1) * y2[hi]) * h / 6;
}

double DVector::trapezoid(const DVector& x) const {
    const int n = length;
    if (n < 2) return 0;  // no interval, no area
    const double* y = data;
    // The area is gathered by node: each y is weighted by the widths of the intervals it touches,
    // and the half is applied once. For x = 1, 2, 4 and y = 1, 3, 5 the sum is 10 + 1 + 9 = 20,
    // the area 10.
    ext sum = (static_cast<ext>(x[n]) - x[n - 1]) * y[n] + (static_cast<ext>(x[2]) - x[1]) * y[1];
    for (int k = 2; k < n; ++k) sum += (static_cast<ext>(x[k + 1]) - x[k - 1]) * y[k];
    return static_cast<double>(0.5L * sum);
}

DVector& DVector::cumulative_trapezoid(const DVector& y, const DVector& x) {
    const int n = x.length;
    resize(n, -1);
    if (n == 0) return *this;
    double* z = data;
    z[1] = 0;
    for (int k = 2; k <= n; ++k) {
        // Each step continues from z[k - 1] already rounded to double, so the last element can
        // differ from trapezoid in its final bits.
        z[k] = static_cast<double>(z[k - 1] + 0.5L * (static_cast<ext>(y[k - 1]) + y[k]) *
                                                  (static_cast<ext>(x[k]) - x[k - 1]));
    }
    return *this;
}

void DVector::quadratic_coeff(DVector& b, DVector& c, const DVector& x) const {
    const int n = x.length;
    Log::write_current("quadratic_coeff(%d)\n", n);
    b.resize(n, -1);
    c.resize(n, -1);
    if (n == 0) return;
    const double* y = data;
    b[1] = 0;
    c[1] = 0;
    b[n] = 0;
    c[n] = 0;
    for (int k = 2; k < n; ++k) {
        const double h1 = x[k] - x[k - 1];
        const double h2 = x[k + 1] - x[k];
        if (h1 * h2 == 0) continue;
        // Slope, then curvature, of the parabola through nodes k - 1, k and k + 1. For y = x * x
        // at 1, 2, 4 and k = 2: b = (12 + 12) / 6 = 4 and c = (4 - 3) / 1 = 1.
        b[k] = ((y[k + 1] - y[k]) * h1 * h1 + h2 * h2 * (y[k] - y[k - 1])) /
               (h1 * h2 * (x[k + 1] - x[k - 1]));
        c[k] = (b[k] - (y[k] - y[k - 1]) / h1) / h1;
    }
}

double DVector::interp_quadratic(const DVector& c, const DVector& b, const DVector& x, int* hint,
                                 double s) const {
    const int n = length;
    if (n < 1) short_table("DVector::interp_quadratic");
    const double* y = data;
    if (s < x[1]) return y[1];
    if (s > x[n]) return y[n];
    if (n == 1) return y[1];
    const int i = x.bracket_hint(hint, s);
    // The parabola of node j: value y[j], slope b[j], curvature c[j].
    auto parabola = [&](int j) {
        const double d = s - x[j];
        return (c[j] * d + b[j]) * d + y[j];
    };
    if (i == 1) {
        // The first interval has no parabola of its own: take node 2's, which
        // passes through nodes 1, 2 and 3; two nodes give a straight line.
        if (n < 3) {
            const double u = (s - x[1]) / (x[2] - x[1]);
            return (1 - u) * y[1] + u * y[2];
        }
        return parabola(2);
    }
    const double here = parabola(i);
    // Blends the parabolas of both end nodes, weighted linearly, so the curve meets y at each
    // node. The last interval uses node i's alone, because quadratic_coeff sets b[n] and c[n] to
    // 0.
    if (i + 1 < n)
        return (parabola(i + 1) * (s - x[i]) - here * (s - x[i + 1])) / (x[i + 1] - x[i]);
    return here;
}
