#pragma once
/// The B-spline basis of degree 1, 2 or 3 along one parameter axis: the knot
/// vector, the reciprocal knot differences the basis formulas use, the span
/// search with its clamping and range mark, and the non-zero functions of a
/// span with their derivatives. The spline curve is a basis with control
/// values; the spline surface holds one basis per axis.

#include <array>
#include <cstdint>
#include <span>

#include "containers/DVector.h"

/// The p + 1 non-zero functions (or derivatives) of one span, p <= 3.
using BasisValues = std::array<double, 4>;
/// table[j][r]: the r-th derivative (r = 0..3) of function j of a span.
using NurbTable = std::array<std::array<double, 4>, 4>;

/// B-spline basis over the knots t[1-p] ... t[n+1]. Knot t[k] is element
/// k + p of `knots`; the parameter range is [t[1], t[m+1]], m = n - p, and
/// span k = [t[k], t[k+1]] (1 <= k <= m) carries the functions of control
/// points k ... k+p. Control point c belongs to the function whose support is
/// [t[c-p], t[c+1]].
///
/// A basis is read by every thread that evaluates its spline; a location
/// writes `hint`, `range_mark` and `range_value`, so a caller reads the mark
/// right after its own location. Evaluation allocates nothing.
class dnurbbasis {
public:
    uint8_t mode = 0;        ///< End rule: 0 clamped, any other value periodic.
    uint8_t degree = 0;      ///< p: 1, 2 or 3.
    int32_t count = 0;       ///< n: basis functions, one per control point.
    int32_t spans = 0;       ///< m = n - p: knot spans of the parameter range.
    int32_t hint = 0;        ///< Knot element of the latest location; the next search starts there.
    int32_t range_mark = 0;  ///< 1 when the latest location fell beyond half an end span outside.
    double range_value = 0;  ///< The parameter that did so (before clamping).
    DVector knots;           ///< n + p + 1 knots; t[k] is element k + p.
    DVector inv1;            ///< 1/(t[i+1] - t[i]), i = 0..m+1, element i + p.
    DVector inv2;            ///< 1/(t[i+1] - t[i-1]), i = 0..m+2 (p >= 2 only).
    DVector inv3;            ///< 1/(t[i+2] - t[i-1]), i = -1..m+2 (p = 3 only).

    // Builders: each sets degree, count, spans and hint 0, sizes the vectors,
    // fills t[1] ... t[m+1], applies the end rule and computes the reciprocals.

    /// For interpolation at the ascending abscissae a[1..N]: n = N for p = 1,
    /// N + 2 for p = 3, knots t[i] = a[i]. Degree 2 is refused ("Unimplemented
    /// Nurb Degree"), as are abscissae that do not strictly ascend.
    void set_for_data(const DVector& abscissae, int p, int end_mode);
    /// n = number of values, t[i] = values[i] for i = 1..n-p+1.
    void set_from_knots(const DVector& values, int p, int end_mode);
    /// t[i] = i.
    void set_uniform(int n, int p, int end_mode);
    /// t[i] = (i - 1) h.
    void set_uniform_step(int n, int p, int end_mode, double h);
    /// Chord-length knots of n points: t[1] = 0, t[i+1] = t[i] + |P[i+1] - P[i]|.
    void set_chord2(std::span<const std::array<double, 2>> points, int p, int end_mode);
    void set_chord3(std::span<const std::array<double, 3>> points, int p, int end_mode);

    /// Sets degree, count, spans, hint 0 and sizes the vectors (zeroed).
    /// Degrees other than 1..3 raise "Unimplemented Nurb Degree"; fewer than
    /// p + 1 functions (no span) raise "TOO FEW SPLINE POINTS".
    void init(int n, int p);
    /// The p knots beyond each end from t[1] ... t[m+1]: clamped repeats the
    /// end knot, periodic repeats the widths of the spans at the far end.
    void extend_ends(int end_mode);
    /// The three reciprocal vectors; 0 where a difference is not positive.
    void set_reciprocals();

    /// Knot t[k].
    double knot(int k) const { return knots.data[k + degree]; }

    // Evaluation.

    /// Span k (1..m) of x. Clears `range_mark`; marks an x beyond the range by
    /// more than half the end span (`range_value` := x); clamps x to the range.
    int locate(double& x);
    /// out[0..p] := the functions of control points k..k+p at x (span k).
    void basis(BasisValues& out, double x, int k) const;
    void basis_d1(BasisValues& out, double x, int k) const;
    void basis_d2(BasisValues& out, double x, int k) const;
    /// Locates a copy of x, then the values (order 0), first (1) or second (2)
    /// derivatives at the clamped copy; other orders raise "Derivative order
    /// not supported" before anything changes. Returns the span.
    int evaluate_basis(BasisValues& out, double x, int order);
    /// `locate` (clamping the caller's x), then `basis`. Returns the span.
    int locate_basis(BasisValues& out, double& x);
    /// table[j][r] for j = 0..p and r = 0..d (d <= 3): derivatives of every
    /// order at once, the third for p = 3; orders above p and unused entries 0.
    void basis_table(NurbTable& table, int k, int d, double x) const;

    /// One function, named by the knot j of its support ([t[j-1], t[j+1]] for
    /// p = 1, [t[j-1], t[j+2]] for p = 2, [t[j-2], t[j+2]] for p = 3): value,
    /// first and second derivative at x, 0 outside the support. Computed from
    /// the function's own knots; the end of the parameter range belongs to the
    /// last span, as in `locate`.
    double single_value(int j, double x) const { return single(j, x, 0); }
    double single_d1(int j, double x) const { return single(j, x, 1); }
    double single_d2(int j, double x) const { return single(j, x, 2); }
    /// The same after `locate` (clamping x), with the span found as j.
    double locate_single_value(double& x);
    double locate_single_d1(double& x);
    double locate_single_d2(double& x);

private:
    /// 1/(t[k+s] - t[k+s-L]) for the step from degree L-1 to L on span k.
    double step_reciprocal(int k, int L, int s) const;
    /// out[r][j]: the r-th derivative of function j of span k at x for r = 0..d.
    void span_derivatives(double out[4][4], int k, int d, double x) const;
    double single(int j, double x, int order) const;
    /// `init`, t[i] := knot_at(i) for i = 1..m+1, the ends and the reciprocals.
    template <class Knot>
    void build(int n, int p, int end_mode, Knot knot_at);
};
