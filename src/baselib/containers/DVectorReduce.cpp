// Solver combinations and reductions of DVector. Every sum, product and norm
// here is carried in the 80-bit extended format (long double on amd64) and
// rounded once per result or stored element: no partial sums in double, no
// fused shortcuts. The sums over a whole vector are those of the pool forms
// (fixed blocks added pairwise), so one worker and many give the same bits.

#include <cfloat>
#include <cmath>

#include "containers/DVector.h"
#include "containers/BlockReduce.h"
#include "containers/DVectorParallel.h"
#include "runtime/ErrorEntries.h"
#include "runtime/NumericUtils.h"

using ext = long double;

namespace {

const char* const twosum_label = "DVector::twosum";
const char* const threesum_label = "DVector::threesum";

/// Leading-element count of a reduction: 0 (or more than there are) means all.
inline int count_of(int n, int length) {
    // With length 8, an n of 0, -1 or 9 gives 8, while 3 gives 3.
    return (n <= 0 || n > length) ? length : n;
}

inline double magnitude(double v) {
    // Negative zero comes back unchanged, which maxabs does not notice because it just compares
    // with >.
    return v < 0 ? -v : v;
}

}  // namespace

// ---- combinations ----------------------------------------------------------

void DVector::fit_combination(const DVector& a, const DVector& b) {
    // The callers match the operand lengths before this runs, so a result that is itself an
    // operand already has the right length and is not resized before it is read.
    if (length != b.length) resize(b.length, std::min<int32_t>(a.limit, b.limit));
}

DVector& DVector::zaxpy_serial(const DVector& a, const DVector& b, double w) {
    // Checked before the resize because fit_combination looks at b's length alone.
    if (a.length != b.length) length_error(a.length, b.length, twosum_label);
    fit_combination(a, b);
    return zaxpy_range(a, b, 1, length, w);
}

DVector& DVector::zaxpy_norms_serial(ext& rnorm, ext& dnorm, const DVector& a, const DVector& b,
                                     double w) {
    if (a.length != b.length) length_error(a.length, b.length, twosum_label);
    fit_combination(a, b);
    // The elements do not depend on grouping, but rnorm and dnorm do, so this goes through the
    // block form instead of one zaxpy_norms_range call over the whole vector.
    parallel::zaxpy_norms_blocks(*this, rnorm, dnorm, a, b, nullptr, w);
    return *this;
}

DVector& DVector::twosum_serial(const DVector& a, const DVector& b, double s, double t) {
    if (a.length != b.length) length_error(a.length, b.length, twosum_label);
    fit_combination(a, b);
    return twosum_range(a, b, 1, length, s, t);
}

DVector& DVector::threesum_serial(const DVector& a, const DVector& b, const DVector& c, double s,
                                  double t) {
    if (a.length != b.length) length_error(a.length, b.length, threesum_label);
    if (b.length != c.length) length_error(b.length, c.length, threesum_label);
    fit_combination(a, b);
    return threesum_range(a, b, c, 1, length, s, t);
}

DVector& DVector::threesum3_serial(const DVector& a, const DVector& b, const DVector& c, double s,
                                   double t, double w) {
    if (a.length != b.length) length_error(a.length, b.length, threesum_label);
    if (b.length != c.length) length_error(b.length, c.length, threesum_label);
    fit_combination(a, b);
    return threesum3_range(a, b, c, 1, length, s, t, w);
}

// Element k depends on position k alone, so a range can be cut anywhere without changing a bit,
// and the result may be a or b. Lengths are not checked here; that is up to the caller.
DVector& DVector::zaxpy_range(const DVector& a, const DVector& b, int first, int last, double w) {
    double* x = data;
    const double* pa = a.data;
    const double* pb = b.data;
    const ext we = w;
    for (int k = first; k <= last; ++k) x[k] = static_cast<double>(we * pb[k] + pa[k]);
    return *this;
}

// Stores a + w b over first..last and hands back two sums of squares, without a square root. Both
// outputs are assigned, not added to, so a caller that splits the range has to combine the parts
// itself.
DVector& DVector::zaxpy_norms_range(ext& rsum, ext& dsum, const DVector& a, const DVector& b,
                                    int first, int last, double w) {
    double* x = data;
    const double* pa = a.data;
    const double* pb = b.data;
    const ext we = w;
    ext r = 0;
    ext d = 0;
    for (int k = first; k <= last; ++k) {
        const ext inc = we * pb[k];
        const double v = static_cast<double>(inc + pa[k]);
        x[k] = v;
        // d takes the increment before rounding, while r takes v, the double really stored, so r
        // describes what x holds. For a = 1, b = 2, w = 3: inc = 6, v = 7, d gains 36 and r gains
        // 49.
        d += inc * inc;
        r += static_cast<ext>(v) * v;
    }
    rsum = r;
    dsum = d;
    return *this;
}

DVector& DVector::twosum_range(const DVector& a, const DVector& b, int first, int last, double s,
                               double t) {
    double* x = data;
    const double* pa = a.data;
    const double* pb = b.data;
    const ext se = s;
    const ext te = t;
    for (int k = first; k <= last; ++k) x[k] = static_cast<double>(se * pa[k] + te * pb[k]);
    return *this;
}

DVector& DVector::threesum_range(const DVector& a, const DVector& b, const DVector& c, int first,
                                 int last, double s, double t) {
    double* x = data;
    const double* pa = a.data;
    const double* pb = b.data;
    const double* pc = c.data;
    const ext se = s;
    const ext te = t;
    for (int k = first; k <= last; ++k) {
        // Here a is the unscaled operand, s belongs to b and t to c: a = 1, b = 2, c = 3 with s =
        // 10, t = 100 gives 20 + 1 + 300 = 321. In threesum3_range s goes with a, t with b and w
        // with c.
        x[k] = static_cast<double>(se * pb[k] + pa[k] + te * pc[k]);
    }
    return *this;
}

DVector& DVector::threesum3_range(const DVector& a, const DVector& b, const DVector& c, int first,
                                  int last, double s, double t, double w) {
    double* x = data;
    const double* pa = a.data;
    const double* pb = b.data;
    const double* pc = c.data;
    const ext se = s;
    const ext te = t;
    const ext we = w;
    for (int k = first; k <= last; ++k) {
        x[k] = static_cast<double>(se * pa[k] + te * pb[k] + we * pc[k]);
    }
    return *this;
}

// ---- reductions ------------------------------------------------------------

double DVector::total() const {
    const double* x = data;
    // Sums one inclusive range f..l in extended precision and leaves the result in v[0]; rounding
    // to double waits until the blocks have been combined.
    const auto body = [x](int f, int l, ext* v) {
        ext sum = 0;
        for (int k = f; k <= l; ++k) sum += x[k];
        v[0] = sum;
    };
    return static_cast<double>(blocked::reduce<1>(length, body, nullptr, nullptr, 0).v[0]);
}

double DVector::selfdot_serial(int n) const {
    return parallel::selfdot(*this, n, nullptr);
}

double DVector::dot_serial(const DVector& a, int n) const {
    return parallel::dot(*this, a, n, nullptr);
}

// One running sum, rounded at the end; an empty range gives 0. Adding the doubles of two
// neighbouring ranges can therefore differ in the last bits from one call over both.
double DVector::dot_range(const DVector& a, const DVector& b, int first, int last) {
    const double* pa = a.data;
    const double* pb = b.data;
    ext sum = 0;
    // The cast comes before the product; otherwise two doubles would be multiplied and rounded to
    // double before being added.
    for (int k = first; k <= last; ++k) sum += static_cast<ext>(pa[k]) * pb[k];
    return static_cast<double>(sum);
}

double DVector::selfdot_range(const DVector& a, int first, int last) {
    const double* pa = a.data;
    ext sum = 0;
    for (int k = first; k <= last; ++k) {
        const ext v = pa[k];
        sum += v * v;
    }
    return static_cast<double>(sum);
}

double DVector::maxabs(int n) const {
    const int m = count_of(n, length);
    const double* x = data;
    // Starting from 0 makes an empty vector return 0. A NaN fails the comparison below and is
    // passed over.
    double big = 0;
    for (int k = 1; k <= m; ++k) {
        const double v = magnitude(x[k]);
        if (v > big) big = v;
    }
    return big;
}

double DVector::meanabs(int n) const {
    // Order 1 of the routine that serves rms with order 2 and pnorm with the caller's p, so all
    // three treat n alike.
    return parallel::pnorm(*this, 1, n, nullptr);
}

double DVector::rms(int n) const {
    return parallel::pnorm(*this, 2, n, nullptr);
}

double DVector::pnorm(int p, int n) const {
    return parallel::pnorm(*this, p, n, nullptr);
}

// An empty vector leaves the pair reversed, DBL_MAX first and -DBL_MAX second, which a caller can
// recognise by pair[0] > pair[1].
void DVector::minmax(double* pair) const {
    double lo = DBL_MAX;
    double hi = -DBL_MAX;
    const double* x = data;
    for (int k = 1; k <= length; ++k) {
        if (x[k] < lo) lo = x[k];
        // Not an else branch: the first element has to set both ends. For (3, 1) the 3 becomes lo
        // and hi, then 1 lowers lo.
        if (x[k] > hi) hi = x[k];
    }
    pair[0] = lo;
    pair[1] = hi;
}

// With keep set, the search continues from the record as it stands, which then must hold valid
// limits. Strict comparisons keep the first of equal values, so (2, 5, 5) reports the maximum at
// position 2.
void DVector::minmax_locate(MinMaxRecord& record, bool keep) const {
    if (!keep) {
        record.min_position = 0;
        record.max_position = 0;
        record.min = DBL_MAX;
        record.max = -DBL_MAX;
    }
    const double* x = data;
    for (int k = 1; k <= length; ++k) {
        if (x[k] < record.min) {
            record.min = x[k];
            record.min_position = k;
        }
        if (x[k] > record.max) {
            record.max = x[k];
            record.max_position = k;
        }
    }
}

// lo and hi are both input and output and are not reset, so the caller has to seed them and can
// chain calls over several vectors. Starting from 0 and 1, the vector (-2, 0.5) gives -2 and 1.
void DVector::extend_range(double& lo, double& hi) const {
    const double* x = data;
    for (int k = 1; k <= length; ++k) {
        if (x[k] < lo) lo = x[k];
        if (x[k] > hi) hi = x[k];
    }
}
