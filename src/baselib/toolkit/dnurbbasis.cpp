/*
 * Builds the knots of B-spline bases of degree 1 to 3 and evaluates their functions and
 * derivatives. The public builders differ only in their knot rule and checks; build does the rest
 * in a fixed order. Evaluation first locates the span of a parameter, which updates the shared
 * hint and range mark, and then runs the recursion on the stored reciprocals. The single-function
 * path instead works from the knots of one function's support.
 */
#include "toolkit/dnurbbasis.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "runtime/ErrorEntries.h"
#include "runtime/RTException.h"

namespace {

/// A reciprocal that a repeated (or reversed) knot pair turns into 0, so the
/// basis formulas meet 0 x 0 instead of infinities.
double reciprocal(double difference) {
    // The test is also false for a NaN difference, which therefore gives 0 too.
    return difference > 0 ? 1.0 / difference : 0.0;
}

[[noreturn]] void order_error() {
    throw RTException("Derivative order not supported", stop_exec);
}

/// Sizes v to len elements, all 0, reusing its storage.
void zeroed(DVector& v, int len) {
    if (v.length != len) v.resize(len, -1);
    v.fill(0);
}

}  // namespace

// ---- builders --------------------------------------------------------------------

void dnurbbasis::init(int n, int p) {
    if (p < 1 || p > 3) trap("Unimplemented Nurb Degree");
    if (n < p + 1) throw RTException("TOO FEW SPLINE POINTS", stop_exec);
    degree = static_cast<uint8_t>(p);
    count = n;
    // With n = 6 and p = 3 there are 3 spans and 10 knots, t[-2] to t[7], of which t[1] to t[4]
    // bound the parameter range.
    spans = n - p;
    hint = 0;
    range_mark = 0;
    range_value = 0;
    const int len = n + p + 1;
    zeroed(knots, len);
    zeroed(inv1, len);
    if (p >= 2) {
        zeroed(inv2, len);
    } else {
        // A basis set up again with a lower degree must not keep reciprocals of its former knots.
        inv2.release();
    }
    if (p == 3) {
        zeroed(inv3, len);
    } else {
        inv3.release();
    }
}

void dnurbbasis::extend_ends(int end_mode) {
    mode = static_cast<uint8_t>(end_mode);
    const int p = degree;
    const int m = spans;
    // Vector elements count from 1, so t[1 - p] is the first element and the negative indices
    // below stay inside the storage.
    double* t = knots.data + p;  // t[k] is knot k
    for (int i = 1; i <= p; ++i) {
        if (mode == 0) {
            t[1 - i] = t[1];
            t[m + 1 + i] = t[m + 1];
        } else {
            // Each step reads only knots set before it, also when p > m.
            t[1 - i] = t[2 - i] - (t[m + 2 - i] - t[m + 1 - i]);
            // For knots 0, 1, 3 and p = 3 the periodic rule adds 4, 6, 7 on the right and -2, -3,
            // -5 on the left. The third left step uses the width t[1] - t[0], which the first step
            // created.
            t[m + 1 + i] = t[m + i] + (t[i + 1] - t[i]);
        }
    }
}

void dnurbbasis::set_reciprocals() {
    const int p = degree;
    const int m = spans;
    const double* t = knots.data + p;
    double* r1 = inv1.data + p;
    // Each loop covers just the differences whose two knots both exist for its degree; the
    // remaining elements keep the 0 from init. Clamped ends give zero differences, and so zero
    // reciprocals, beyond the range.
    for (int i = 0; i <= m + 1; ++i) r1[i] = reciprocal(t[i + 1] - t[i]);
    if (p >= 2) {
        double* r2 = inv2.data + p;
        for (int i = 0; i <= m + 2; ++i) r2[i] = reciprocal(t[i + 1] - t[i - 1]);
    }
    if (p == 3) {
        double* r3 = inv3.data + p;
        for (int i = -1; i <= m + 2; ++i) r3[i] = reciprocal(t[i + 2] - t[i - 1]);
    }
}

// The order matters: init sets the degree and spans that the later steps read, the end rule needs
// the inner knots, and the reciprocals need all knots. knot_at is called once for each i, in
// ascending order, which the chord builders rely on for their running sum.
template <class Knot>
void dnurbbasis::build(int n, int p, int end_mode, Knot knot_at) {
    init(n, p);
    double* t = knots.data + p;
    for (int i = 1; i <= spans + 1; ++i) t[i] = knot_at(i);
    extend_ends(end_mode);
    set_reciprocals();
}

void dnurbbasis::set_for_data(const DVector& abscissae, int p, int end_mode) {
    // The knots of a quadratic would sit between the data, not on them.
    if (p == 2) trap("Unimplemented Nurb Degree");
    const int N = abscissae.length;
    // The negated comparison refuses a NaN abscissa as well.
    for (int i = 1; i < N; ++i) {
        // Equal abscissae would make the interpolation system singular.
        if (!(abscissae.data[i + 1] > abscissae.data[i])) {
            throw RTException("SPLINE ABSCISSAE NOT ASCENDING", stop_exec);
        }
    }
    // Both choices give N - 1 spans, so the knots t[1] to t[N] are exactly the abscissae. Five
    // abscissae with p = 3 give n = 7 and 4 spans.
    const int n = p == 1 ? N : N + 2;
    build(n, p, end_mode, [&](int i) { return abscissae.data[i]; });
}

void dnurbbasis::set_from_knots(const DVector& values, int p, int end_mode) {
    const int n = values.length;
    // Only the first n - p + 1 values become knots.
    for (int i = 1; i < n - p + 1; ++i) {
        // Equal neighbours are accepted here, unlike in set_for_data; they make an empty span
        // whose reciprocal is 0.
        if (!(values.data[i + 1] >= values.data[i])) {
            throw RTException("SPLINE KNOTS NOT ASCENDING", stop_exec);
        }
    }
    build(n, p, end_mode, [&](int i) { return values.data[i]; });
}

void dnurbbasis::set_uniform(int n, int p, int end_mode) {
    build(n, p, end_mode, [](int i) { return static_cast<double>(i); });
}

void dnurbbasis::set_uniform_step(int n, int p, int end_mode, double h) {
    build(n, p, end_mode, [h](int i) { return (i - 1) * h; });
}

namespace {

template <size_t D>
double distance(const std::array<double, D>& a, const std::array<double, D>& b) {
    double s = 0;
    for (size_t c = 0; c < D; ++c) s += (b[c] - a[c]) * (b[c] - a[c]);
    return std::sqrt(s);
}

}  // namespace

void dnurbbasis::set_chord2(std::span<const std::array<double, 2>> points, int p, int end_mode) {
    double run = 0;
    build(static_cast<int>(points.size()), p, end_mode, [&](int i) {
        // The points count from 0, so points[i - 1] is point i. Only the first n - p + 1 points
        // shape the knots: five points with p = 3 use the first three.
        if (i > 1) run += distance(points[i - 2], points[i - 1]);
        return run;
    });
}

void dnurbbasis::set_chord3(std::span<const std::array<double, 3>> points, int p, int end_mode) {
    double run = 0;
    build(static_cast<int>(points.size()), p, end_mode, [&](int i) {
        if (i > 1) run += distance(points[i - 2], points[i - 1]);
        return run;
    });
}

// ---- location ----------------------------------------------------------------------

int dnurbbasis::locate(double& x) {
    // Threads evaluating one spline share these words; relaxed atomic access
    // keeps each read and write whole without ordering anything.
    std::atomic_ref<int32_t> shared_hint(hint);
    std::atomic_ref<int32_t> mark(range_mark);
    // The mark is cleared on each call, so it describes the latest location only.
    mark.store(0, std::memory_order_relaxed);
    int h = shared_hint.load(std::memory_order_relaxed);
    const int e = knots.bracket_hint(&h, x);
    shared_hint.store(h, std::memory_order_relaxed);
    // The search yields a knot element; subtracting the degree turns it into a span number. The
    // clamp to 1..spans keeps k usable when x lies outside the range or on a repeated end knot.
    const int k = std::max(1, std::min(spans, e - static_cast<int>(degree)));
    const double lo = knot(1);
    const double hi = knot(spans + 1);
    auto mark_far = [&] {
        std::atomic_ref<double>(range_value).store(x, std::memory_order_relaxed);
        mark.store(1, std::memory_order_relaxed);
    };
    if (x < lo) {
        // With lo = 0 and a first span of width 1, x = -0.4 is only clamped, while x = -0.6 also
        // sets the mark. range_value takes x before the clamp overwrites it.
        if (lo - x > (knot(2) - lo) / 2) mark_far();
        x = lo;
    } else if (x > hi) {
        if (x - hi > (hi - knot(spans)) / 2) mark_far();
        x = hi;
    }
    return k;
}

// ---- basis functions -----------------------------------------------------------------

double dnurbbasis::step_reciprocal(int k, int L, int s) const {
    const int p = degree;
    switch (L) {
        case 1:
            // The index follows how each vector is stored: entry i of inv1 and inv2 ends at
            // t[i+1], so i = k + s - 1, while entry i of inv3 ends at t[i+2], so i = k + s - 2.
            // For L = 3, k = 2, s = 1 this reads 1/(t[3] - t[0]).
            return inv1.data[k + s - 1 + p];
        case 2:
            return inv2.data[k + s - 1 + p];
        default:
            return inv3.data[k + s - 2 + p];
    }
}

void dnurbbasis::span_derivatives(double out[4][4], int k, int d, double x) const {
    const int p = degree;
    // values[L][s]: the degree-L functions of span k, the triangle of the
    // Cox-de Boor recursion with the stored reciprocals.
    double values[4][4] = {};
    values[0][0] = 1;
    for (int L = 1; L <= p; ++L) {
        double saved = 0;
        for (int s = 0; s < L; ++s) {
            // Each lower function is split between two neighbours: the falling part goes to s and
            // the rising part is saved for s + 1. On a span from 0 to 1 with p = 1, x = 0.25 gives
            // 0.75 and 0.25.
            const double w = values[L - 1][s] * step_reciprocal(k, L, s + 1);
            values[L][s] = saved + (knot(k + s + 1) - x) * w;
            saved = (x - knot(k - L + s + 1)) * w;
        }
        values[L][L] = saved;
    }
    for (int s = 0; s < 4; ++s) out[0][s] = s <= p ? values[p][s] : 0.0;
    // The r-th derivative raises the degree-(p-r) functions r times with the
    // derivative step L (N[s-1] r(s) - N[s] r(s+1)).
    for (int r = 1; r <= d; ++r) {
        double w[4] = {};
        // Orders above the degree skip the raising and leave a row of zeros.
        if (r <= p) {
            for (int s = 0; s <= p - r; ++s) w[s] = values[p - r][s];
            for (int L = p - r + 1; L <= p; ++L) {
                double next[4] = {};
                for (int s = 0; s < L; ++s) {
                    // Every step is subtracted from one function and added to the next, so the
                    // derivatives of a span sum to 0. For p = 1 and a span of width h the result
                    // is -1/h and 1/h.
                    const double step = L * w[s] * step_reciprocal(k, L, s + 1);
                    next[s] -= step;
                    next[s + 1] += step;
                }
                std::copy(next, next + 4, w);
            }
        }
        std::copy(w, w + 4, out[r]);
    }
}

// This form and the two below neither locate nor clamp: the caller supplies k, and an x outside
// span k continues that span's polynomials. It lets a caller evaluate at a knot from a chosen
// side.
void dnurbbasis::basis(BasisValues& out, double x, int k) const {
    double all[4][4];
    span_derivatives(all, k, 0, x);
    std::copy(all[0], all[0] + 4, out.begin());
}

void dnurbbasis::basis_d1(BasisValues& out, double x, int k) const {
    double all[4][4];
    span_derivatives(all, k, 1, x);
    std::copy(all[1], all[1] + 4, out.begin());
}

void dnurbbasis::basis_d2(BasisValues& out, double x, int k) const {
    double all[4][4];
    span_derivatives(all, k, 2, x);
    std::copy(all[2], all[2] + 4, out.begin());
}

int dnurbbasis::evaluate_basis(BasisValues& out, double x, int order) {
    if (order < 0 || order > 2) order_error();
    const int k = locate(x);
    double all[4][4];
    span_derivatives(all, k, order, x);
    std::copy(all[order], all[order] + 4, out.begin());
    return k;
}

int dnurbbasis::locate_basis(BasisValues& out, double& x) {
    const int k = locate(x);
    basis(out, x, k);
    return k;
}

void dnurbbasis::basis_table(NurbTable& table, int k, int d, double x) const {
    if (d < 0 || d > 3) order_error();
    double all[4][4];
    span_derivatives(all, k, d, x);
    for (int j = 0; j < 4; ++j) {
        // Rows of all beyond d were never written, so the test on r must come before the read.
        for (int r = 0; r < 4; ++r) table[j][r] = r <= d ? all[r][j] : 0.0;
    }
}

// ---- single functions ----------------------------------------------------------------

double dnurbbasis::single(int j, double x, int order) const {
    const int p = degree;
    if (order > p) return 0;
    // For p = 3, j = 4 names control point 5, whose support runs from t[2] to t[6].
    const int c = p > 1 ? j + 1 : j;  // the control point of the named function
    if (c < 1 || c > count) return 0;
    double u[5];
    for (int q = 0; q <= p + 1; ++q) u[q] = knot(c - p + q);
    if (!(x >= u[0] && x <= u[p + 1])) return 0;
    int q = -1;
    for (int a = 0; a <= p; ++a) {
        // Intervals are half open, so a shared knot belongs to the interval on its right and an
        // empty interval never matches.
        if (u[a] <= x && x < u[a + 1]) {
            q = a;
            break;
        }
    }
    if (q < 0) {
        // x is the right end of the support: it belongs to the support only
        // when it is the end of the parameter range, which the last span holds.
        if (x != knot(spans + 1)) return 0;
        // The last interval of positive width takes the end point. The last function of a clamped
        // basis thus has q = 0 and the value 1 there.
        for (int a = p; a >= 0 && q < 0; --a) {
            if (u[a] < u[a + 1]) q = a;
        }
        if (q < 0) return 0;
    }
    // n[L][i]: the degree-L function on u[i] .. u[i+L+1], i = 0..p-L.
    double n[4][4] = {};
    n[0][q] = 1;
    for (int L = 1; L <= p; ++L) {
        for (int i = 0; i <= p - L; ++i) {
            n[L][i] = (x - u[i]) * reciprocal(u[i + L] - u[i]) * n[L - 1][i] +
                      (u[i + L + 1] - x) * reciprocal(u[i + L + 1] - u[i + 1]) * n[L - 1][i + 1];
        }
    }
    double w[4] = {};
    // Degree p - order has order + 1 functions inside this support. Each raising step below leaves
    // one fewer, until w[0] is the answer; overwriting in place works because w[i + 1] is read
    // before it is updated.
    for (int i = 0; i <= order; ++i) w[i] = n[p - order][i];
    for (int L = p - order + 1; L <= p; ++L) {
        for (int i = 0; i <= p - L; ++i) {
            w[i] = L * (reciprocal(u[i + L] - u[i]) * w[i] -
                        reciprocal(u[i + L + 1] - u[i + 1]) * w[i + 1]);
        }
    }
    return w[0];
}

double dnurbbasis::locate_single_value(double& x) {
    const int k = locate(x);
    return single_value(k, x);
}

double dnurbbasis::locate_single_d1(double& x) {
    const int k = locate(x);
    return single_d1(k, x);
}

double dnurbbasis::locate_single_d2(double& x) {
    const int k = locate(x);
    return single_d2(k, x);
}
