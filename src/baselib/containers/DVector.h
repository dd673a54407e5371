#pragma once
/// Vector of double: the engine's nodal values, right-hand sides, residuals,
/// coordinates and tables, and the operand of every solver iteration.
///
/// Precision: the combinations (`zaxpy`, `twosum`, `threesum`), sums, inner
/// products and norms accumulate in the 80-bit extended format (`long double`
/// on amd64) in element order and round to double once per result or stored
/// element. Plain element-wise arithmetic is double arithmetic and stays in
/// simple loops the compiler vectorises.
///
/// Operations read the same positions of their operands without checking the
/// operands' lengths unless they say otherwise; callers pass operands at least
/// as long as this vector (or the range). The `_serial` operations are the
/// single-thread forms; the forms over first..last (`*_range`) are the pieces
/// that a worker-pool form hands to each worker.

#include <cstdint>
#include <cstdio>

#include "containers/LVector.h"
#include "containers/VectorCore.h"

class BStringVector;

/// Positions and values found by `DVector::minmax_locate`.
struct MinMaxRecord {
    int32_t min_position = 0;
    int32_t max_position = 0;
    double min = 0;
    double max = 0;
};

/// One-level vector of double (element width 8).
class DVector : public VectorCore<double, DVector> {
public:
    static constexpr VectorNames names{"DVector", "DVector::create", "DVector::resize",
                                       "DVector::release"};
    using VectorCore::VectorCore;

    // Filling and appending (growth by the append rule).
    DVector& fill(double s);
    /// Element k := p[k-1] for k = 1..n; resized to n (limit -1) when the length differs.
    DVector& load(const double* p, int32_t n);
    /// Appends s; returns the new length.
    int push(double s) { return append_value(s); }
    /// Position of the first element equal to s, else appends s and returns the
    /// new length (NaN equals nothing, so it is always appended).
    int push_unique(double s);
    int push2(double s1, double s2);
    int push3(double s1, double s2, double s3);
    int push4(double s1, double s2, double s3, double s4);
    int push5(double s1, double s2, double s3, double s4, double s5);
    DVector& append(const DVector& a);
    /// `push_unique` of a value that is not 0 (NaN counts as non-zero); 0 for 0.
    int push_nonzero(double s);
    void push_nonzero2(double s1, double s2);
    void push_nonzero3(double s1, double s2, double s3);
    DVector& push_nonzero_all(const DVector& a);
    /// The last element, removed; 0 for an empty vector.
    double pop();
    /// Element 1, removed (the rest move down); 0 for an empty vector.
    double shift();
    /// s, s+w, s+2w, ... and finally t itself: truncate((t-s)/w + 1.99999)
    /// values in all, so an end the step reaches within rounding is not doubled.
    DVector& sequence(double s, double w, double t);
    /// Element k := a deviate u of the generator (any record with `ranf()`, the
    /// toolkit's `RanTable`), one per element in order, mapped to
    /// u (t-s) + s when s is not 0, u t when s is 0 and t is not 1, else u.
    template <class Generator>
    DVector& random(Generator& state, double s, double t);

    // Element-wise in place over 1..length (double arithmetic).
    DVector& negate_serial() { return negate_range(1, length); }
    /// x < 0 becomes -x; -0 and NaN stay as they are.
    DVector& abs_serial() { return abs_range(1, length); }
    DVector& operator+=(const DVector& a) { return add_range(a, 1, length); }
    DVector& addw_serial(const DVector& a, double w) { return addw_range(a, 1, length, w); }
    DVector& operator-=(const DVector& a) { return sub_range(a, 1, length); }
    DVector& subw_serial(const DVector& a, double w) { return subw_range(a, 1, length, w); }
    DVector& operator*=(const DVector& a) { return mul_range(a, 1, length); }
    DVector& operator/=(const DVector& a) { return div_range(a, 1, length); }
    DVector& operator+=(double s) { return addc_range(1, length, s); }
    DVector& operator-=(double s) { return subc_range(1, length, s); }
    DVector& operator*=(double s) { return mulc_range(1, length, s); }
    DVector& operator/=(double s) { return divc_range(1, length, s); }
    /// x := s - x.
    DVector& rsubc(double s);
    /// x := a[k] w over this vector's length.
    DVector& scaled(const DVector& a, double w);
    /// Square roots in place; an element that is not >= 0 raises "Negative
    /// Square Root" with the elements before it already replaced.
    DVector& sqrt();
    DVector& sqrt_abs();

    // Whole-vector assignments; the length becomes a's.
    /// this := a (assignment).
    DVector& copy(const DVector& a) { return *this = a; }
    /// Grown as assignment is; element k := a[k] w.
    DVector& assign_scaled(const DVector& a, double w);
    DVector& abs_of(const DVector& a);
    /// 1 / a[k], and 1e300 where a[k] is 0.
    DVector& reciprocal_of(const DVector& a);
    DVector& sqrt_of(const DVector& a);
    DVector& sqrt_abs_of(const DVector& a);
    /// a's elements with their eight bytes reversed (byte-order conversion).
    DVector& swap_bytes_from(const DVector& a);

    // this := a op b over a's length (resized first when it cannot hold it).
    DVector& sum_serial(const DVector& a, const DVector& b);
    DVector& diff_serial(const DVector& a, const DVector& b);
    DVector& prod_serial(const DVector& a, const DVector& b);
    DVector& quot_serial(const DVector& a, const DVector& b);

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

    // Reductions in extended precision, element order. n is the count of
    // leading elements used: 0 (or beyond the length) means all.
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

    // Tables. This vector holds y (or, for `bracket`, x); x is ascending and as
    // long as y. A hint is an int position that a search starts from and
    // updates, or null.
    /// Position i (1..length-1) with x[i] <= s < x[i+1], by bisection between
    /// lo (0: 1) and hi (0: length). Called on x.
    int bracket(int lo, int hi, double s) const;
    int bracket_hint(int* hint, double s) const;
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

    // Searching.
    int find(double s) const;
    int find_from(int k, double s) const;
    /// First element whose value truncated to int32 has the magnitude of s truncated.
    int find_magnitude(double s) const;
    /// This := the non-zero elements of a that occur in b, each once; returns
    /// the new length.
    int intersect(const DVector& a, const DVector& b);

    // Inserting and removing.
    /// For an ascending vector: s at its place unless already present.
    DVector& insert_sorted(double s);
    DVector& insert_sorted_all(const DVector& a);
    /// s becomes element k (k beyond the last position appends).
    DVector& insert_at(int k, double s);
    DVector& remove_at(int k);
    /// The first element equal to s is replaced by the last one (order not kept).
    DVector& remove_value(double s);
    /// The first element equal to s is removed, keeping the order.
    DVector& delete_value(double s);
    /// Element k becomes element 1 (the ones before it are discarded).
    DVector& drop_front(int k);
    /// Removes every element equal to 0, keeping the order (NaN stays).
    DVector& compress();
    /// Elements k..k+n-1 := a's 1..n; "Subvector overrun" when they do not fit.
    DVector& put_subvector(const DVector& a, int k);
    DVector& add_subvector(const DVector& a, int k);

    // Sorting.
    /// Ascending in place by exchange sort.
    DVector& sort();
    /// The same exchanges, also applied to a.
    DVector& sort_with(DVector& a);
    /// index := the positions of this vector in ascending order of value, by
    /// heap sort on the index.
    void sort_index(LVector& index) const;
    /// As `sort_index` with the key (this[k], a[k]).
    void sort_index2(LVector& index, const DVector& a) const;
    /// As `sort_index` with the key (this[k], a[k], b[k]).
    void sort_index3(LVector& index, const DVector& a, const DVector& b) const;

    // Printing: each value is a blank and its `BString::format_double` text
    // with d significant characters. A per_line below 1 counts as 1.
    void print(FILE* file, const char* title, int d, int per_line) const;
    /// Elements first..last (clamped to the vector); a final partial line is
    /// not ended.
    void print_range(FILE* file, int first, int last, const char* title, int d, int per_line) const;
    void print_named(FILE* file, const char* label, int d, int per_line) const;
    static void print_named_range(const DVector& a, FILE* file, int first, int last,
                                  const char* label, int d, int per_line);
    void print_values(FILE* file, int d, int per_line) const;
    /// Each element's 64-bit pattern in hexadecimal ("%*llxh").
    void print_hex(FILE* file, const char* label, int width, int per_line) const;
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

    // Range forms over first..last: the same arithmetic, nothing when last <
    // first, no resize (except `abs_of_range`).
    DVector& copy_range(const DVector& a, int first, int last);
    DVector& negate_range(int first, int last);
    DVector& abs_range(int first, int last);
    /// Resizes this to a's length (limit -1) first.
    DVector& abs_of_range(const DVector& a, int first, int last);
    DVector& add_range(const DVector& a, int first, int last);
    DVector& addw_range(const DVector& a, int first, int last, double w);
    DVector& sub_range(const DVector& a, int first, int last);
    DVector& subw_range(const DVector& a, int first, int last, double w);
    DVector& mul_range(const DVector& a, int first, int last);
    DVector& div_range(const DVector& a, int first, int last);
    DVector& addc_range(int first, int last, double s);
    DVector& subc_range(int first, int last, double s);
    DVector& mulc_range(int first, int last, double s);
    DVector& divc_range(int first, int last, double s);
    DVector& sum_range(const DVector& a, const DVector& b, int first, int last);
    DVector& diff_range(const DVector& a, const DVector& b, int first, int last);
    DVector& prod_range(const DVector& a, const DVector& b, int first, int last);
    DVector& quot_range(const DVector& a, const DVector& b, int first, int last);
    DVector& swap_bytes_range(const DVector& a, int first, int last);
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
    /// Resize rule of the combinations: to b's length with the smaller of a's
    /// and b's limits when this length differs.
    void fit_combination(const DVector& a, const DVector& b);
    /// Resize rule of the three-operand forms.
    void fit_three_operand(const DVector& a, const DVector& b);
    /// Resize rule of `reciprocal_of` and the other `*_of` forms.
    void fit_like(const DVector& a);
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
