/*
 * Answers value, slope, second-difference and spacing queries on a piecewise linear table and
 * inserts nodes into its axes. A query passes a coordinate to `locate`, which turns it into an
 * interval index from 0 (below the axis) to n (above it); the helpers in `linear_table_detail`
 * then compute the answer from that index, the axes and the data. The indices travel in a `Found`,
 * and `set_hints` writes them back at the end as starting points for the next search. `evaluate`
 * also leaves its coordinates in the last words, which `spacing` pairs with those hints. The
 * insertions use the same search and row interpolation to work out the data at a new node before
 * they change the axis.
 */
#pragma once
/// Out-of-line bodies of `LinearTableCore`; included only by DLinearTable.cpp
/// and SLinearTable.cpp, which instantiate the template for their precision.
///
/// Every query first searches its axes (z, then y, then x, the order of the
/// log lines), keeping the intervals in locals, then computes its answer from
/// those intervals alone. An axis is searched at most once per lookup, so a
/// coordinate out of range is logged once.
///
/// Intervals of width 0 (equal neighbouring coordinates, which table files
/// accept) give the value of their upper node, a slope of 0, and count 0 in
/// any second difference over that width: nothing ever divides 0 by 0.

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "runtime/BString.h"
#include "runtime/ErrorEntries.h"
#include "runtime/Log.h"
#include "runtime/TraceStack.h"
#include "toolkit/LinearTableCore.h"

namespace linear_table_detail {

// Relaxed order is enough because no word here guards other data: an outdated hint only changes
// where a search starts.
inline constexpr auto relaxed = std::memory_order_relaxed;

/// num / den as a position across an interval: 1 (its upper node) on width 0.
template <class Real>
inline Real fraction(Real num, Real den) {
    return den == 0 ? Real(1) : num / den;
}

/// num / den as a slope: 0 on width 0.
template <class Real>
inline Real quotient(Real num, Real den) {
    return den == 0 ? Real(0) : num / den;
}

/// Linear value of data F along axis a in interval i, clamped to the end
/// values outside the axis.
template <class Real, class Vector>
inline Real row_value(const Vector& a, const Vector& F, int i, Real x) {
    // Index 0 and index n both clamp, so i + 1 is read only for a real interval. Example: nodes 0
    // and 2 with values 10 and 20 give at x = 0.5 (0.5 * 20 + 1.5 * 10) / 2 = 12.5.
    const int n = a.length;
    if (i <= 0) return F[1];
    if (i >= n) return F[n];
    const Real w = a[i + 1] - a[i];
    if (w == 0) return F[i + 1];
    return ((x - a[i]) * F[i + 1] + (a[i + 1] - x) * F[i]) / w;
}

/// Slope of F in interval i; 0 outside the axis.
template <class Real, class Vector>
inline Real row_slope(const Vector& a, const Vector& F, int i) {
    // The value is constant beyond either end, so the slope there is 0, not that of the end
    // interval.
    if (i <= 0 || i >= a.length) return 0;
    return quotient<Real>(F[i + 1] - F[i], a[i + 1] - a[i]);
}

/// Second difference at the middle of three nodes: 2 (s1 - s0) / (x2 - x0).
template <class Real>
inline Real node_curvature(Real x0, Real x1, Real x2, Real f0, Real f1, Real f2) {
    // Example: nodes 0, 1, 3 with values 0, 1, 9 (x squared) have slopes 1 and 4, and 2 * (4 - 1)
    // / 3 = 2, the exact second derivative.
    const Real s0 = quotient(f1 - f0, x1 - x0);
    const Real s1 = quotient(f2 - f1, x2 - x1);
    return quotient(Real(2) * (s1 - s0), x2 - x0);
}

/// Curvature of F in interval i: the second differences of the interval's two
/// nodes blended across it, the one interior node's at either end interval;
/// 0 outside the axis and on an axis of two points.
template <class Real, class Vector>
inline Real row_curvature(const Vector& a, const Vector& F, int i, Real x) {
    const int n = a.length;
    if (n < 3 || i <= 0 || i >= n) return 0;
    // c(k) reads the nodes on both sides of k, so k must lie in 2..n-1. The two end intervals
    // therefore borrow their single interior node; with n = 3 both use c(2) and the curvature is
    // constant along the axis.
    auto c = [&](int k) {
        return node_curvature<Real>(a[k - 1], a[k], a[k + 1], F[k - 1], F[k], F[k + 1]);
    };
    if (i == 1) return c(2);
    if (i == n - 1) return c(n - 1);
    const Real t = fraction<Real>(x - a[i], a[i + 1] - a[i]);
    return c(i) * (1 - t) + c(i + 1) * t;
}

/// Linear blend across interval j of axis a of the values at its two ends.
template <class Real, class Vector>
inline Real blend(const Vector& a, int j, Real v, Real lower, Real upper) {
    // Needs j in 1..length-1, because node j + 1 is read; callers deal with the outside of the
    // axis first.
    const Real h = a[j + 1] - a[j];
    if (h == 0) return upper;
    return (upper * (v - a[j]) + (a[j + 1] - v) * lower) / h;
}

/// Bilinear value of a plane from its intervals: linear along the rows of
/// interval j (row 1 or ny outside Y), blended in y.
template <class Real, class Vector, class Vector2>
inline Real plane_value(const Vector& X, const Vector& Y, const Vector2& P, int i, int j, Real x,
                        Real y) {
    // Outside Y the nearest row stands in for the blend, and `row_value` clamps i by itself, so a
    // point beyond both axes gets the value of the nearest corner.
    const int ny = Y.length;
    if (j <= 0) return row_value(X, P[1], i, x);
    if (j >= ny) return row_value(X, P[ny], i, x);
    return blend(Y, j, y, row_value(X, P[j], i, x), row_value(X, P[j + 1], i, x));
}

/// Slope along x of a plane: the row slopes blended in y.
template <class Real, class Vector, class Vector2>
inline Real plane_slope_x(const Vector& X, const Vector& Y, const Vector2& P, int i, int j,
                          Real y) {
    // Beyond Y the value is that of the end row, so the slope along x is that row's own and does
    // not drop to 0.
    const int ny = Y.length;
    if (j <= 0) return row_slope<Real>(X, P[1], i);
    if (j >= ny) return row_slope<Real>(X, P[ny], i);
    return blend(Y, j, y, row_slope<Real>(X, P[j], i), row_slope<Real>(X, P[j + 1], i));
}

/// Slope along y of a plane inside Y: the difference of the two rows' values.
template <class Real, class Vector, class Vector2>
inline Real plane_slope_y(const Vector& X, const Vector& Y, const Vector2& P, int i, int j,
                          Real x) {
    // Row j + 1 must exist, so callers return 0 for a y outside Y before they get here.
    const Real a = row_value(X, P[j], i, x);
    const Real b = row_value(X, P[j + 1], i, x);
    return quotient(b - a, Y[j + 1] - Y[j]);
}

/// The four corners of a split cell, its local coordinates and widths.
template <class Real>
struct SplitCell {
    Real a, b, c, d;  ///< (i, j), (i+1, j), (i, j+1), (i+1, j+1)
    Real dx, dy;
};

/// Which of the four triangles cut by the diagonals holds (s, t).
enum class Triangle { bottom, right, top, left };

// s and t run from 0 to 1 across the cell. The first test picks the side of the diagonal s = t,
// the second the side of s + t = 1: (0.75, 0.5) has s >= t and t > 0.25, so it is in the right
// triangle. Points on a diagonal go to bottom or top; the value is the same from both sides there,
// but the slopes can differ, so the choice shows in `slope2_split`.
template <class Real>
inline Triangle triangle_of(Real s, Real t) {
    if (s >= t) return t <= 1 - s ? Triangle::bottom : Triangle::right;
    return t >= 1 - s ? Triangle::top : Triangle::left;
}

}  // namespace linear_table_detail

// Shorthand for the heads of the member definitions below; both macros are undefined at the end so
// they do not reach the including source.
#define LINEAR_TABLE_TEMPLATE \
    template <class Real, class Vector, class Vector2, class Vector3, class Derived>
#define LINEAR_TABLE LinearTableCore<Real, Vector, Vector2, Vector3, Derived>

// ---- scratch words ------------------------------------------------------------------

LINEAR_TABLE_TEMPLATE
std::atomic<int32_t>& LINEAR_TABLE::found_word(int axis) {
    return axis == 1 ? found_x : axis == 2 ? found_y : found_z;
}

LINEAR_TABLE_TEMPLATE
std::atomic<Real>& LINEAR_TABLE::range_word(int axis) {
    return axis == 1 ? range_x : axis == 2 ? range_y : range_z;
}

LINEAR_TABLE_TEMPLATE
const Vector& LINEAR_TABLE::axis_vector(int axis) const {
    return axis == 1 ? X : axis == 2 ? Y : Z;
}

// An axis the lookup did not search is still -1 in f and keeps its old hint. An index of n is
// stored as it is, since `search` lowers it to n - 1. A floor of 0 or 1 starts the same upward
// scan, so the two floors used by the queries do not change what later lookups find.
LINEAR_TABLE_TEMPLATE
void LINEAR_TABLE::set_hints(const Found& f, int floor) {
    using linear_table_detail::relaxed;
    if (f.i >= 0) hint_x.store(std::max(f.i, floor), relaxed);
    if (f.j >= 0) hint_y.store(std::max(f.j, floor), relaxed);
    if (f.k >= 0) hint_z.store(std::max(f.k, floor), relaxed);
}

// ---- search -----------------------------------------------------------------------

LINEAR_TABLE_TEMPLATE
int LINEAR_TABLE::search(const Vector& axis, int hint, Real v) {
    // For a v exactly on an inner node the answer depends on the hint. On the axis 0, 1, 2, 3, v =
    // 1 gives interval 1 from hint 1 (scanning up, 1 <= a[2]) but interval 2 from hint 3 (scanning
    // down, a[2] <= 1). Between distinct nodes both give the same value, while a slope is that of
    // the chosen interval.
    const int n = axis.length;
    const Real* a = axis.data;
    // An axis too short to hold an interval is only below or above its node.
    if (n < 2) return (n == 0 || v < a[1]) ? 0 : n;
    int c;
    // Without a hint the scan starts at the low end; once v is known not to be below a[1], node 2
    // is the first possible upper end.
    if (hint <= 0) {
        if (v < a[1]) return 0;
        c = 2;
    } else {
        // A hint may equal n or date from a longer axis; capping it at n - 1 keeps a[h] and a[h +
        // 1] inside the axis.
        const int h = std::min(hint, n - 1);
        if (v >= a[h]) {
            c = h + 1;
        } else {
            // v is below a[h], so the first node going down that does not exceed v is the lower
            // end of its interval.
            for (int j = h - 1; j >= 1; --j) {
                if (a[j] <= v) return j;
            }
            return 0;
        }
    }
    // Uses <=, so the last node itself belongs to interval n - 1 and n is returned only for a v
    // beyond it.
    for (; c <= n; ++c) {
        if (v <= a[c]) return c - 1;
    }
    return n;
}

LINEAR_TABLE_TEMPLATE
int LINEAR_TABLE::locate(int axis, int hint, Real v, bool record_outside) {
    using linear_table_detail::relaxed;
    // The lookup goes on whether or not v is out of range; only the log line and the range mark
    // depend on the half-interval margin. With the first nodes at 0 and 1 the margin is 0.5: -0.4
    // passes silently, -0.6 is logged and marked. The n >= 2 tests protect the reads of the second
    // and the last but one node.
    const Vector& a = axis_vector(axis);
    const int n = a.length;
    const int k = search(a, hint, v);
    bool out = false;
    if (n >= 2 && k == 0) {
        const Real gap = a[1] - v;
        const Real buffer = (a[2] - a[1]) / 2;
        if (gap > buffer) {
            Log::write_current_flush("%s FAILED: Reference=%g Bottom=%g gap=%g buffer=%g\n",
                                     Derived::names.class_name, static_cast<double>(v),
                                     static_cast<double>(a[1]), static_cast<double>(gap),
                                     static_cast<double>(buffer));
            out = true;
        }
    } else if (n >= 2 && k == n) {
        const Real gap = v - a[n];
        const Real buffer = (a[n] - a[n - 1]) / 2;
        if (gap > buffer) {
            Log::write_current_flush("%s FAILED: Reference=%g Top=%g buffer=%g\n",
                                     Derived::names.class_name, static_cast<double>(v),
                                     static_cast<double>(a[n]), static_cast<double>(buffer));
            out = true;
        }
    }
    // With `record_outside` false a coordinate beyond the axis leaves the found word at its
    // earlier interval; the returned index still tells the caller that it is outside.
    if (record_outside || (k > 0 && k < n)) found_word(axis).store(k, relaxed);
    if (out) {
        // Axes 1, 2, 3 map to bits 1, 2, 4. The atomic OR keeps marks that other threads set at
        // the same time. The coordinate is a separate word, so a concurrent reader may see the bit
        // before the coordinate that belongs to it.
        range_flags.fetch_or(1 << (axis - 1), relaxed);
        range_word(axis).store(v, relaxed);
    }
    return k;
}

// ---- values -------------------------------------------------------------------------

LINEAR_TABLE_TEMPLATE
Real LINEAR_TABLE::value2(const Vector2& plane, Found& f, Real x, Real y) {
    using linear_table_detail::relaxed;
    last_y.store(y, relaxed);
    f.j = locate(2, hint_y.load(relaxed), y);
    last_x.store(x, relaxed);
    f.i = locate(1, hint_x.load(relaxed), x);
    return linear_table_detail::plane_value(X, Y, plane, f.i, f.j, x, y);
}

// Inside a cell the surface is four planes that meet at the centre, whose value is the mean of the
// corners. Outside the grid there is no full cell to split, so the value is linear along the
// nearest edge row or column.
LINEAR_TABLE_TEMPLATE
Real LINEAR_TABLE::value2_split(Found& f, Real x, Real y) {
    using namespace linear_table_detail;
    last_y.store(y, relaxed);
    const int j = f.j = locate(2, hint_y.load(relaxed), y);
    last_x.store(x, relaxed);
    const int i = f.i = locate(1, hint_x.load(relaxed), x);
    const int nx = X.length;
    const int ny = Y.length;
    if (j <= 0 || j >= ny) return row_value(X, F2[j <= 0 ? 1 : ny], i, x);
    if (i <= 0 || i >= nx) {
        const int col = i <= 0 ? 1 : nx;
        const Real lo = F2[j][col];
        return lo + (F2[j + 1][col] - lo) * fraction<Real>(y - Y[j], Y[j + 1] - Y[j]);
    }
    const Real a = F2[j][i], b = F2[j][i + 1], c = F2[j + 1][i], d = F2[j + 1][i + 1];
    const Real dx = X[i + 1] - X[i];
    const Real dy = Y[j + 1] - Y[j];
    // A cell of width 0 is the edge of its upper node.
    if (dx == 0 && dy == 0) return d;
    if (dx == 0) return b + (d - b) * ((y - Y[j]) / dy);
    if (dy == 0) return c + (d - c) * ((x - X[i]) / dx);
    const Real s = (x - X[i]) / dx;
    const Real t = (y - Y[j]) / dy;
    // Each formula is the plane through the centre and the two corners of one side, written as
    // offsets from the centre. Example: a = b = c = 0 and d = 4 give m = 1 and e = 2; at s = 0.75,
    // t = 0.25 the bottom plane gives 1 + 0 + 2 * (-0.25) = 0.5, where the bilinear rule would
    // give 0.75. The left triangle is computed after the switch.
    const Real m = (a + b + c + d) / 4;
    const Real e = 2 * m;
    const Real half = Real(0.5);
    switch (triangle_of(s, t)) {
        case Triangle::bottom:
            return m + (b - a) * (s - half) + (e - a - b) * (t - half);
        case Triangle::right:
            return m + (d - b) * (t - half) + (e - b - d) * (half - s);
        case Triangle::top:
            return m + (c - d) * (half - s) + (e - c - d) * (half - t);
        case Triangle::left:
            break;
    }
    return m + (a - c) * (half - t) + (e - a - c) * (s - half);
}

LINEAR_TABLE_TEMPLATE
Real LINEAR_TABLE::value3(Found& f, Real x, Real y, Real z) {
    using namespace linear_table_detail;
    last_z.store(z, relaxed);
    const int k = f.k = locate(3, hint_z.load(relaxed), z);
    last_y.store(y, relaxed);
    const int j = f.j = locate(2, hint_y.load(relaxed), y);
    last_x.store(x, relaxed);
    const int i = f.i = locate(1, hint_x.load(relaxed), x);
    // The planes share X and Y, so the one pair i, j serves both planes around z. Beyond Z the end
    // plane alone gives the value.
    const int nz = Z.length;
    if (k <= 0) return plane_value(X, Y, F3[1], i, j, x, y);
    if (k >= nz) return plane_value(X, Y, F3[nz], i, j, x, y);
    return blend(Z, k, z, plane_value(X, Y, F3[k], i, j, x, y),
                 plane_value(X, Y, F3[k + 1], i, j, x, y));
}

LINEAR_TABLE_TEMPLATE
Real LINEAR_TABLE::evaluate(Real x, Real y, Real z) {
    using namespace linear_table_detail;
    if (dimension < 1) return 0;
    Found f;
    Real v;
    switch (dimension) {
        case 1:
            last_x.store(x, relaxed);
            f.i = locate(1, hint_x.load(relaxed), x);
            v = row_value(X, F1, f.i, x);
            break;
        case 2:
            v = diagonal_split ? value2_split(f, x, y) : value2(F2, f, x, y);
            break;
        case 3:
            v = value3(f, x, y, z);
            break;
        default:
            // v has no value on this path, so the code relies on `uncle` not returning.
            uncle("Illegal Dimensionality");
    }
    // Hints are written only once the answer is known, and `spacing` takes them as the intervals
    // of this evaluation.
    set_hints(f, 1);
    return v;
}

// ---- first derivatives -----------------------------------------------------------

LINEAR_TABLE_TEMPLATE
Real LINEAR_TABLE::slope2(const Vector2& plane, Found& f, Real x, Real y, int axis) {
    using namespace linear_table_detail;
    const int j = f.j = locate(2, hint_y.load(relaxed), y);
    if (axis == 1) {
        // A slope along x is constant within the interval, so x serves only to find it; `last_x`
        // is not updated, and an x beyond the axis leaves `found_x` alone.
        f.i = locate(1, hint_x.load(relaxed), x, false);
        return plane_slope_x(X, Y, plane, f.i, j, y);
    }
    // The value does not change with y outside Y. Returning before the x search means x is neither
    // logged nor marked, and `hint_x` keeps its value because f.i is still -1.
    if (j <= 0 || j >= Y.length) return 0;
    last_x.store(x, relaxed);
    f.i = locate(1, hint_x.load(relaxed), x);
    return plane_slope_y(X, Y, plane, f.i, j, x);
}

LINEAR_TABLE_TEMPLATE
Real LINEAR_TABLE::slope2_split(Found& f, Real x, Real y, int axis) {
    using namespace linear_table_detail;
    const int j = f.j = locate(2, hint_y.load(relaxed), y);
    const int ny = Y.length;
    // No cell to split beyond Y: the table is flat in y there and follows the end row in x, as in
    // `value2_split`.
    if (j <= 0 || j >= ny) {
        if (axis != 1) return 0;
        f.i = locate(1, hint_x.load(relaxed), x, false);
        return row_slope<Real>(X, F2[j <= 0 ? 1 : ny], f.i);
    }
    const int i = f.i = locate(1, hint_x.load(relaxed), x);
    if (i <= 0 || i >= X.length) return 0;
    const Real a = F2[j][i], b = F2[j][i + 1], c = F2[j + 1][i], d = F2[j + 1][i + 1];
    const Real dx = X[i + 1] - X[i];
    const Real dy = Y[j + 1] - Y[j];
    // A cell of width 0 is the edge of its upper node: flat across the width.
    if (dx == 0 || dy == 0) {
        if (dx == 0 && dy == 0) return 0;
        if (dx == 0) return axis == 1 ? Real(0) : (d - b) / dy;
        return axis == 1 ? (d - c) / dx : Real(0);
    }
    // e is twice the centre value. The slopes are the factors of s and t in the planes of
    // `value2_split`, divided by the cell widths, so a change to one function must be matched in
    // the other. Example: a = b = c = 0, d = 4 and unit widths give e = 2, slopes (0, 2) in the
    // bottom triangle and (2, 4) in the right one.
    const Real e = (a + b + c + d) / 2;
    switch (triangle_of((x - X[i]) / dx, (y - Y[j]) / dy)) {
        case Triangle::bottom:
            return axis == 1 ? (b - a) / dx : (e - a - b) / dy;
        case Triangle::right:
            return axis == 1 ? (b + d - e) / dx : (d - b) / dy;
        case Triangle::top:
            return axis == 1 ? (d - c) / dx : (c + d - e) / dy;
        case Triangle::left:
            break;
    }
    return axis == 1 ? (e - a - c) / dx : (c - a) / dy;
}

LINEAR_TABLE_TEMPLATE
Real LINEAR_TABLE::slope3(Found& f, Real x, Real y, Real z, int axis) {
    using namespace linear_table_detail;
    const int k = f.k = locate(3, hint_z.load(relaxed), z);
    const int nz = Z.length;
    if (axis == 3) {
        // Beyond Z the value no longer depends on z; x and y are then not searched and keep their
        // hints.
        if (k <= 0 || k >= nz) return 0;
        last_y.store(y, relaxed);
        const int j = f.j = locate(2, hint_y.load(relaxed), y);
        last_x.store(x, relaxed);
        const int i = f.i = locate(1, hint_x.load(relaxed), x);
        const Real A = plane_value(X, Y, F3[k], i, j, x, y);
        const Real B = plane_value(X, Y, F3[k + 1], i, j, x, y);
        return quotient(B - A, Z[k + 1] - Z[k]);
    }
    // The plain 2-D derivative in the planes around z, searched once for both.
    const int j = f.j = locate(2, hint_y.load(relaxed), y);
    // A slope along y needs a row on each side of y, so outside Y it is 0 and x is not searched. A
    // slope along x still exists there, taken from the end rows.
    const bool inside_y = j > 0 && j < Y.length;
    if (axis == 1) {
        f.i = locate(1, hint_x.load(relaxed), x, false);
    } else if (inside_y) {
        last_x.store(x, relaxed);
        f.i = locate(1, hint_x.load(relaxed), x);
    } else {
        return 0;
    }
    const int i = f.i;
    // Gives the wanted slope within plane p. Beyond Z it is taken from the end plane, otherwise
    // from the two planes around z and blended, as `value3` does with the values.
    auto in_plane = [&](int p) {
        return axis == 1 ? plane_slope_x(X, Y, F3[p], i, j, y)
                         : plane_slope_y(X, Y, F3[p], i, j, x);
    };
    if (k <= 0) return in_plane(1);
    if (k >= nz) return in_plane(nz);
    return blend(Z, k, z, in_plane(k), in_plane(k + 1));
}

LINEAR_TABLE_TEMPLATE
Real LINEAR_TABLE::derivative(Real x, Real y, Real z, int axis) {
    using namespace linear_table_detail;
    if (dimension < 1) return 0;
    if (dimension > 3) uncle("Illegal Dimensionality");
    // Checked before any search, so a wrong axis leaves hints, found words and range words
    // untouched.
    if (axis < 1 || axis > dimension) uncle("WRONG DERIVATIVE");
    Found f;
    Real v;
    if (dimension == 1) {
        f.i = locate(1, hint_x.load(relaxed), x, false);
        v = row_slope<Real>(X, F1, f.i);
    } else if (dimension == 2) {
        v = diagonal_split ? slope2_split(f, x, y, axis) : slope2(F2, f, x, y, axis);
    } else {
        v = slope3(f, x, y, z, axis);
    }
    set_hints(f, 0);
    return v;
}

// ---- second derivatives ----------------------------------------------------------

LINEAR_TABLE_TEMPLATE
Real LINEAR_TABLE::curvature2(Found& f, Real x, Real y, int axis) {
    using namespace linear_table_detail;
    const int j = f.j = locate(2, hint_y.load(relaxed), y);
    const int ny = Y.length;
    if (axis == 1) {
        const int i = f.i = locate(1, hint_x.load(relaxed), x, false);
        // Each row has its own curvature along x; y only selects the end row or blends two rows,
        // as for values.
        if (j <= 0) return row_curvature(X, F2[1], i, x);
        if (j >= ny) return row_curvature(X, F2[ny], i, x);
        return blend(Y, j, y, row_curvature(X, F2[j], i, x), row_curvature(X, F2[j + 1], i, x));
    }
    // A second difference needs three rows, and beyond Y the value is constant, so both cases give
    // 0 without searching x.
    if (j <= 0 || j >= ny || ny < 3) return 0;
    last_x.store(x, relaxed);
    const int i = f.i = locate(1, hint_x.load(relaxed), x);
    // The 1-D rule along Y on the rows' values at x.
    auto c = [&](int r) {
        return node_curvature<Real>(Y[r - 1], Y[r], Y[r + 1], row_value(X, F2[r - 1], i, x),
                                    row_value(X, F2[r], i, x), row_value(X, F2[r + 1], i, x));
    };
    // c(r) reads rows r - 1 to r + 1, so an end interval uses its one interior row and only the
    // inner intervals blend two.
    if (j == 1) return c(2);
    if (j == ny - 1) return c(ny - 1);
    const Real t = fraction<Real>(y - Y[j], Y[j + 1] - Y[j]);
    return c(j) * (1 - t) + c(j + 1) * t;
}

LINEAR_TABLE_TEMPLATE
Real LINEAR_TABLE::curvature(Real x, Real y, Real /*z*/, int axis) {
    using namespace linear_table_detail;
    if (dimension < 1) return 0;
    if (dimension > 3) uncle("Illegal Dimensionality");
    // A valid axis of a 3-D table gets the message of its own; any other axis number falls through
    // to the general one below.
    if (dimension == 3 && axis >= 1 && axis <= 3) uncle("3D Table Curvature not implemented");
    if (axis < 1 || axis > dimension) uncle("WRONG DERIVATIVE");
    Found f;
    Real v;
    if (dimension == 1) {
        f.i = locate(1, hint_x.load(relaxed), x, false);
        v = row_curvature(X, F1, f.i, x);
    } else {
        // `diagonal_split` plays no part here: a 2-D table uses the second differences of its rows
        // and columns in either mode.
        v = curvature2(f, x, y, axis);
    }
    set_hints(f, 0);
    return v;
}

// ---- spacing ------------------------------------------------------------------------

LINEAR_TABLE_TEMPLATE
Real LINEAR_TABLE::axis_spacing(int axis, int k, Real v) const {
    using linear_table_detail::fraction;
    const Vector& a = axis_vector(axis);
    const int n = a.length;
    if (n < 2) return 0;
    // w(i) is the width of interval i and m(i) its midpoint. Spacing equals w at m and runs
    // linearly between midpoints, so it does not jump at a node. Example: nodes 0, 1, 3 have
    // widths 1 and 2 at midpoints 0.5 and 2, so v = 1 gives 1 + 1 * 0.5 / 1.5 = 1.33.
    auto w = [&](int i) { return a[i + 1] - a[i]; };
    auto m = [&](int i) { return (a[i] + a[i + 1]) / 2; };
    // Linear from (m[p], w[p]) to (m[q], w[q]).
    auto line = [&](int p, int q) {
        return w(p) + (w(q) - w(p)) * fraction<Real>(v - m(p), m(q) - m(p));
    };
    // The order of the cases keeps `line` off intervals that do not exist: a single interval has
    // one width, and before the first or after the last midpoint the end width holds.
    if (k <= 0 || n == 2) return w(1);
    if (k >= n) return w(n - 1);
    if (k == 1) return v < m(1) ? w(1) : line(1, 2);
    if (k == n - 1) return v < m(n - 1) ? line(n - 2, n - 1) : w(n - 1);
    return v < m(k) ? line(k - 1, k) : line(k, k + 1);
}

LINEAR_TABLE_TEMPLATE
Real LINEAR_TABLE::spacing() const {
    using linear_table_detail::relaxed;
    if (dimension <= 0) return 0;
    const Real s = axis_spacing(1, hint_x.load(relaxed), last_x.load(relaxed));
    if (dimension == 2)
        return (s + axis_spacing(2, hint_y.load(relaxed), last_y.load(relaxed))) / 2;
    // A 3-D table also ends here and reports its x width alone.
    return s;
}

// ---- maintenance --------------------------------------------------------------------

LINEAR_TABLE_TEMPLATE
void LINEAR_TABLE::resize(int nx, int ny, int nz) {
    TRACE(Derived::names.resize_label);
    // The row count is settled first, so rows just added are there when the loop brings each one
    // to length n.
    auto fit_rows = [](Vector2& plane, int rows, int n) {
        if (plane.count != rows) plane.Resize(rows, 0);
        for (int r = 1; r <= rows; ++r) {
            if (plane[r].length != n) plane[r].resize(n, -1);
        }
    };
    switch (dimension) {
        case 1:
            if (F1.length != nx) F1.resize(nx, -1);
            break;
        case 2:
            fit_rows(F2, ny, nx);
            break;
        case 3:
            if (F3.count != nz) F3.Resize(nz, 0);
            for (int p = 1; p <= nz; ++p) fit_rows(F3[p], ny, nx);
            break;
        default:
            break;
    }
}

LINEAR_TABLE_TEMPLATE
void LINEAR_TABLE::copy(const Derived& other) {
    TRACE(Derived::names.copy_label);
    // Assigning a table to itself would change nothing, so it leaves before any vector is touched.
    if (&other == this) return;
    dimension = other.dimension;
    // Copying an empty table only sets `dimension`; the axes and data held here remain but are
    // ignored by the queries. In the same way, axes beyond the copied dimension keep their old
    // contents.
    if (dimension <= 0) return;
    X = other.X;
    if (dimension >= 2) Y = other.Y;
    if (dimension >= 3) Z = other.Z;
    switch (dimension) {
        case 1:
            F1 = other.F1;
            break;
        case 2:
            F2 = other.F2;
            break;
        case 3:
            F3 = other.F3;
            break;
        default:
            break;
    }
}

LINEAR_TABLE_TEMPLATE
void LINEAR_TABLE::print(FILE* file, const char* title) const {
    TRACE(Derived::names.print_label);
    if (!file) return;
    if (title) std::fprintf(file, "%s\n", title);
    // The title is already written at this point, so a table of illegal dimension still prints
    // under its heading.
    if (dimension < 1 || dimension > 3) {
        std::fprintf(file, "ILLEGAL TABLE DIMENSION %d\n", dimension);
        return;
    }
    const int d = BString::default_digits();
    constexpr int per_line = 5;
    X.print_named(file, "X", d, per_line);
    if (dimension >= 2) Y.print_named(file, "Y", d, per_line);
    if (dimension >= 3) Z.print_named(file, "Z", d, per_line);
    if (dimension == 1) F1.print_named(file, "F1", d, per_line);
    if (dimension == 2) F2.print_named(file, "F2", d, per_line);
    if (dimension == 3) F3.print_named(file, "F3", d, per_line);
}

LINEAR_TABLE_TEMPLATE
void LINEAR_TABLE::insert_x(Real x, Real tolerance) {
    TRACE(Derived::names.insert_x_label);
    const int n = X.length;
    // Searching from hint 0 leaves the shared hint out of it. An x equal to an inner node gives
    // the interval below that node, which is why both X[k] and X[k + 1] are tested for closeness.
    const int k = search(X, 0, x);
    // The tolerance is relative to the axis length: on an axis from 0 to 10, 0.01 means 0.1, so
    // 5.05 is dropped beside a node at 5 and 5.2 is inserted. The comparison is strict, so a
    // tolerance of 0 inserts even an x that is already a node.
    const Real span = n > 0 ? tolerance * (X[n] - X[1]) : Real(0);
    if (k > 0 && std::abs(X[k] - x) < span) return;
    if (k < n && std::abs(X[k + 1] - x) < span) return;
    // Each row gains its own linear value at x, so the table's values stay.
    auto widen = [&](Vector& row) {
        const Real v = n > 0 ? linear_table_detail::row_value(X, row, k, x) : Real(0);
        row.insert_at(k + 1, v);
    };
    switch (dimension) {
        case 1:
            widen(F1);
            break;
        case 2:
            for (int r = 1; r <= F2.count; ++r) widen(F2[r]);
            break;
        case 3:
            // Every row of every plane, or the planes would fall short of X.
            for (int p = 1; p <= F3.count; ++p) {
                for (int r = 1; r <= F3[p].count; ++r) widen(F3[p][r]);
            }
            break;
        default:
            break;
    }
    // X must grow last: `widen` interpolates with the old axis, whose length still matches the
    // rows not yet widened.
    X.insert_at(k + 1, x);
}

LINEAR_TABLE_TEMPLATE
void LINEAR_TABLE::insert_y(Real y, Real tolerance) {
    TRACE(Derived::names.insert_y_label);
    const int n = Y.length;
    const int k = search(Y, 0, y);
    const Real span = n > 0 ? tolerance * (Y[n] - Y[1]) : Real(0);
    if (k > 0 && std::abs(Y[k] - y) < span) return;
    if (k < n && std::abs(Y[k + 1] - y) < span) return;
    // Tested only after the closeness checks, so a y that is already covered returns quietly
    // whatever the dimension.
    if (dimension != 2) trap("insert_y bad dimension");
    const int nx = X.length;
    const int rows = F2.count;
    // The new row is completed from the old Y and F2 before either changes, since `plane_value`
    // needs them to match in length. A y beyond the axis yields the values of the end row.
    Vector row;
    row.resize(nx, -1);
    if (rows > 0) {
        const int j = search(Y, k, y);
        for (int i = 1; i <= nx; ++i) {
            const int ii = search(X, i, X[i]);
            row[i] = linear_table_detail::plane_value(X, Y, F2, ii, j, X[i], y);
        }
    }
    F2.push_row();
    // Rows move up from the last one down, so none is overwritten before it has moved. With 3 rows
    // and k = 1, row 3 goes to 4 and row 2 to 3, leaving row 2 for the new values.
    for (int r = rows; r >= k + 1; --r) F2[r + 1] = F2[r];
    F2[k + 1] = row;
    Y.insert_at(k + 1, y);
}

LINEAR_TABLE_TEMPLATE
int LINEAR_TABLE::merge(const Derived& other, Real tolerance) {
    TRACE(Derived::names.merge_label);
    if (dimension == 3) trap("unimplemented Table Merge");
    // Snapshots, since the other table may be this one, whose axes grow.
    Vector xs;
    xs = other.X;
    // Only the nodes of the other table are taken, not its data: the values at new nodes are
    // interpolated from this table. The closeness limit is worked out anew on every call, so it
    // widens when an inserted node lengthens the axis.
    for (int i = 1; i <= xs.length; ++i) insert_x(xs[i], tolerance);
    if (dimension == 2) {
        Vector ys;
        ys = other.Y;
        for (int j = 1; j <= ys.length; ++j) insert_y(ys[j], tolerance);
    }
    return dimension;
}

#undef LINEAR_TABLE
#undef LINEAR_TABLE_TEMPLATE
