#pragma once
/// Vector of double: the engine's nodal values, right-hand sides, residuals,
/// coordinates and tables, and the operand of every solver iteration.
///
/// Precision: the combinations (`zaxpy`, `twosum`, `threesum`), sums, inner
/// products and norms accumulate in the 80-bit extended format (`long double`
/// on amd64) and round to double once per result or stored element; a sum
/// over a vector runs in element order within fixed blocks whose sums are
/// added pairwise (`blocked::reduce`), the bits of the pool forms. Plain
/// element-wise arithmetic is double arithmetic and stays in simple loops the
/// compiler vectorises.
///
/// Operations read the same positions of their operands without checking the
/// operands' lengths unless they say otherwise; callers pass operands at least
/// as long as this vector (or the range). The `_serial` operations are the
/// single-thread forms; the forms over first..last (`*_range`) are the pieces
/// that a worker-pool form hands to each worker.

#include <cstdint>
#include <cstdio>

#include "containers/LVector.h"
#include "containers/RealVectorOps.h"
#include "containers/VectorCore.h"

class BString;
class BStringVector;

/// Positions and values found by `DVector::minmax_locate`.
struct MinMaxRecord {
    int32_t min_position = 0;
    int32_t max_position = 0;
    double min = 0;
    double max = 0;
};

/// One-level vector of double (element width 8).
class DVector : public RealVectorOps<double, DVector> {
public:
    static constexpr VectorNames names{"DVector", "DVector::create", "DVector::resize",
                                       "DVector::release"};
    using RealVectorOps::RealVectorOps;

    // Filling, pushes, pop and shift: `RealVectorOps`.
    /// s, s+w, s+2w, ... and finally t itself: truncate((t-s)/w + 1.99999)
    /// values in all, so an end the step reaches within rounding is not doubled.
    DVector& sequence(double s, double w, double t);
    /// Element k := a deviate u of the generator (any record with `ranf()`, the
    /// toolkit's `RanTable`), one per element in order, mapped to
    /// u (t-s) + s when s is not 0, u t when s is 0 and t is not 1, else u.
    template <class Generator>
    DVector& random(Generator& state, double s, double t);

    // Element-wise and whole-vector forms: `RealVectorOps`, and these.
    /// Square roots in place; an element that is not >= 0 raises "Negative
    /// Square Root" with the elements before it already replaced.
    DVector& sqrt();
    DVector& sqrt_abs();

    /// Grown as assignment is; element k := a[k] w.
    DVector& assign_scaled(const DVector& a, double w);
    /// 1 / a[k], and 1e300 where a[k] is 0.
    DVector& reciprocal_of(const DVector& a);
    DVector& sqrt_of(const DVector& a);
    DVector& sqrt_abs_of(const DVector& a);

    // Solver combinations, extended precision, one rounding per element. The
    // operand lengths are checked ("Length Error %d:%d in %s"); this vector is
    // resized to b's length when its length differs.
    /// x := w b[k] + a[k].
    DVector& zaxpy_serial(const DVector& a, const DVector& b, double w);
    /// As `zaxpy_serial`; also the root sums of squares of the new elements
    /// (rnorm) and of the increments w b[k] (dnorm).
    DVector& zaxpy_norms_serial(long double& rnorm, long double& dnorm, const DVector& a,
                                const DVector& b, double w);
    /// x := s a[k] + t b[k].
    DVector& twosum_serial(const DVector& a, const DVector& b, double s, double t);
    /// x := s b[k] + a[k] + t c[k].
    DVector& threesum_serial(const DVector& a, const DVector& b, const DVector& c, double s,
                             double t);
    /// x := s a[k] + t b[k] + w c[k].
    DVector& threesum3_serial(const DVector& a, const DVector& b, const DVector& c, double s,
                              double t, double w);

    // Reductions in extended precision, in the blocks of the pool forms. n is
    // the count of leading elements used: 0 (or beyond the length) means all.
    double total() const;
    double selfdot_serial(int n = 0) const;
    /// Sum of a[k] x[k] over the first n of this vector.
    double dot_serial(const DVector& a, int n = 0) const;
    /// Sum of a[k] b[k] for k = first..last; 0 when last < first.
    static double dot_range(const DVector& a, const DVector& b, int first, int last);
    static double selfdot_range(const DVector& a, int first, int last);
    double maxabs(int n = 0) const;
    double meanabs(int n = 0) const;
    double rms(int n = 0) const;
    /// Mean p-norm: p 1, 2, 4 and 8 in extended precision, other p below 9 by
    /// exp(log(S/n)/p) with integer powers, p >= 9 the largest magnitude.
    double pnorm(int p, int n = 0) const;
    /// pair[0] := smallest, pair[1] := largest element (+-DBL_MAX when empty).
    void minmax(double* pair) const;
    /// Scans into the record; keep false starts it afresh, so several vectors
    /// can be scanned into one record.
    void minmax_locate(MinMaxRecord& record, bool keep) const;
    /// Lowers lo to every smaller element and raises hi to every larger one.
    void extend_range(double& lo, double& hi) const;

    // Tables. This vector holds y; x is ascending and as long as y, and its
    // `bracket_hint` (`RealVectorOps`) finds the interval. A hint is an int
    // position that a search starts from and updates, or null.
    /// Linear interpolation of y, held at y[1] and y[n] outside the table.
    double interp_linear(const DVector& x, int* hint, double s) const;
    /// Linear interpolation of y without holding the ends.
    static double interp_linear_open(const DVector& y, const DVector& x, int* hint, double s);
    /// Second derivatives y2 of the natural cubic spline through (x, y).
    void spline_coeffs(DVector& y2, const DVector& x) const;
    double interp_spline(const DVector& y2, const DVector& x, int* hint, double s) const;
    /// Slope of the spline at s (no holding of the ends).
    static double spline_slope(const DVector& y, const DVector& y2, const DVector& x, int* hint,
                               double s);
    /// Trapezoid integral of y over x; 0 for fewer than two points.
    double trapezoid(const DVector& x) const;
    /// This := running trapezoid integral of y over x (element 1 is 0).
    DVector& cumulative_trapezoid(const DVector& y, const DVector& x);
    /// Slope b and curvature c of the parabola through each interior node and
    /// its neighbours; the end elements are 0.
    void quadratic_coeff(DVector& b, DVector& c, const DVector& x) const;
    /// Piecewise-quadratic interpolation with the coefficients of
    /// `quadratic_coeff`, blending the parabolas of both interval ends.
    double interp_quadratic(const DVector& c, const DVector& b, const DVector& x, int* hint,
                            double s) const;

    // Searching, inserting and removing, compressing, sorting: `RealVectorOps`.
    /// Elements k..k+n-1 := a's 1..n; "Subvector overrun" when they do not fit.
    DVector& put_subvector(const DVector& a, int k);
    DVector& add_subvector(const DVector& a, int k);

    // Printing: `RealVectorOps`, each value a blank and its
    // `BString::format_double` text with d significant characters.
    /// "(%s.%d) %8s" per element: the name that pos[k] selects from names,
    /// index[k] and the value. PosVector is the family's vector of uint16.
    template <class PosVector>
    void print_tagged(FILE* file, int first, int last, const PosVector& pos, const LVector& index,
                      const BStringVector& names, const char* title) const {
        print_tagged_rows(file, first, last, pos.data, pos.length, index, names, title);
    }
    /// "(%s%d) %8s" per element with the prefix and a running count.
    void print_tagged2(FILE* file, int first, int last, const char* prefix,
                       const char* title) const;

    // Combinations over first..last: extended precision, no length check.
    DVector& zaxpy_range(const DVector& a, const DVector& b, int first, int last, double w);
    /// Returns the two sums of squares (new elements, increments) unrooted.
    DVector& zaxpy_norms_range(long double& rsum, long double& dsum, const DVector& a,
                               const DVector& b, int first, int last, double w);
    DVector& twosum_range(const DVector& a, const DVector& b, int first, int last, double s,
                          double t);
    DVector& threesum_range(const DVector& a, const DVector& b, const DVector& c, int first,
                            int last, double s, double t);
    DVector& threesum3_range(const DVector& a, const DVector& b, const DVector& c, int first,
                             int last, double s, double t, double w);

private:
    friend class RealVectorOps<double, DVector>;
    /// One value of the column printers: a blank and the value's text.
    static void print_value(FILE* file, BString& text, int d, double v);
    /// Resize rule of the combinations: to b's length with the smaller of a's
    /// and b's limits when this length differs.
    void fit_combination(const DVector& a, const DVector& b);
    void print_tagged_rows(FILE* file, int first, int last, const uint16_t* pos, int pos_length,
                           const LVector& index, const BStringVector& names,
                           const char* title) const;
};

static_assert(sizeof(DVector) == 32, "DVector keeps the five-field record");

template <class Generator>
DVector& DVector::random(Generator& state, double s, double t) {
    double* x = data;
    for (int k = 1; k <= length; ++k) {
        const double u = state.ranf();
        if (s != 0) {
            x[k] = u * (t - s) + s;
        } else if (t != 1) {
            x[k] = u * t;
        } else {
            x[k] = u;
        }
    }
    return *this;
}
