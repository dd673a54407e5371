#pragma once
/// Vectors of float: `SVector` holds the single-precision data of the graphics side (contour
/// values, painted and exported plot panes, display-list replay) and of the
/// toolkit's single-precision interpolation tables; `SVector2` (rows of
/// `SVector`) and `SVector3` (rows of `SVector2`) are its nested forms.
///
/// It has the operations of `DVector` under the same names and with the same
/// behaviour, less the square roots, `random`, the interpolation tables beyond
/// `bracket`, the subvectors, the tagged printers and the reference reporters.
/// Every scalar argument is a float; every reduction returns a double.
///
/// Precision, per operation (nothing here uses extended precision):
/// - element-wise arithmetic, in place, range and pool forms, and the
///   three-operand forms are float arithmetic (`addw` rounds its product too);
/// - the combinations (`zaxpy`, `twosum`, `threesum`) compute each element in
///   double from the widened operands and round it once to float;
/// - `total`, the dot products, `meanabs`, `rms`, `pnorm` and `selfdot`
///   widen each element and multiply and add in double;
/// - `selfdot_range` squares each element in float and adds the squares in
///   double;
/// - the dot products, `selfdot` and the norms of `zaxpy` sum in element
///   order within fixed blocks of positions and add the block sums pairwise
///   (`blocked::reduce`), serially and on any pool alike, so their bits do
///   not depend on the worker count.

#include <cstdint>
#include <cstdio>

#include "containers/DVector2.h"
#include "containers/LVector.h"
#include "containers/RealVectorOps.h"
#include "containers/NestedVector.h"
#include "containers/VectorCore.h"

class BString;
class DVector;
class ServiceThreadVector;

/// Positions and values found by `SVector::minmax_locate`.
struct SMinMaxRecord {
    int32_t min_position = 0;
    int32_t max_position = 0;
    float min = 0;
    float max = 0;
};

/// One-level vector of float (element width 4).
class SVector : public RealVectorOps<float, SVector> {
public:
    static constexpr VectorNames names{"SVector", "SVector::create", "SVector::resize",
                                       "SVector::release"};
    using RealVectorOps::RealVectorOps;
    /// Grown as assignment is; element k := a[k] rounded to float.
    SVector& operator=(const DVector& a);

    // Filling, pushes, pop and shift: `RealVectorOps`.
    /// s, s+w, s+2w, ... (each step a float addition) and finally t itself:
    /// truncate((t-s)/w + 1.99999) values, the count computed in double.
    SVector& sequence(float s, float w, float t);

    // Element-wise, whole-vector and three-operand forms: `RealVectorOps`.

    // Solver combinations, one rounding per element. The operand lengths are
    // checked ("Length Error %d:%d in %s"); this vector is resized to b's
    // length when its length differs.
    /// x := w b[k] + a[k].
    SVector& zaxpy_serial(const SVector& a, const SVector& b, float w);
    /// As `zaxpy_serial`; also the root sums of squares of the new elements
    /// (rnorm, each square a float product) and of the increments w b[k] (dnorm,
    /// squared in double).
    SVector& zaxpy_norms_serial(double& rnorm, double& dnorm, const SVector& a, const SVector& b,
                                float w);
    /// x := s a[k] + t b[k].
    SVector& twosum_serial(const SVector& a, const SVector& b, float s, float t);
    /// x := s b[k] + a[k] + t c[k].
    SVector& threesum_serial(const SVector& a, const SVector& b, const SVector& c, float s,
                             float t);
    /// x := s a[k] + t b[k] + w c[k].
    SVector& threesum3_serial(const SVector& a, const SVector& b, const SVector& c, float s,
                              float t, float w);

    // Reductions in double (the blocked ones as `parallel::selfdot`). n is the count of leading
    // elements used: 0 (or beyond the length) means all.
    double total() const;
    double selfdot_serial(int n = 0) const;
    /// Sum of a[k] x[k] over the first n of this vector.
    double dot_serial(const SVector& a, int n = 0) const;
    /// Sum of a[k] b[k] for k = first..last; 0 when last < first.
    static double dot_range(const SVector& a, const SVector& b, int first, int last);
    /// Sum of the float squares of a's elements first..last.
    static double selfdot_range(const SVector& a, int first, int last);
    double maxabs(int n = 0) const;
    double meanabs(int n = 0) const;
    double rms(int n = 0) const;
    /// Mean p-norm: p 1, 2, 4 and 8 directly, other p below 9 by
    /// exp(log(S/n)/p) with integer powers, p >= 9 the largest magnitude.
    double pnorm(int p, int n = 0) const;
    /// Scans into the record; keep false starts it afresh (+-FLT_MAX).
    void minmax_locate(SMinMaxRecord& record, bool keep) const;
    /// Lowers lo to every smaller element and raises hi to every larger one.
    void extend_range(float& lo, float& hi) const;

    // Table search, searching, inserting and removing, compressing, sorting:
    // `RealVectorOps`.

    // Printing: `RealVectorOps`, each value widened to double and written as
    // its `BString::format_double` text of d characters, with no blank of its
    // own (the text's sign column separates non-negative values).

    // Combinations over first..last: no length check.
    SVector& zaxpy_range(const SVector& a, const SVector& b, int first, int last, float w);
    /// Returns the two sums of squares (new elements, increments) unrooted.
    SVector& zaxpy_norms_range(double& rsum, double& dsum, const SVector& a, const SVector& b,
                               int first, int last, float w);
    SVector& twosum_range(const SVector& a, const SVector& b, int first, int last, float s,
                          float t);
    SVector& threesum_range(const SVector& a, const SVector& b, const SVector& c, int first,
                            int last, float s, float t);
    SVector& threesum3_range(const SVector& a, const SVector& b, const SVector& c, int first,
                             int last, float s, float t, float w);

private:
    friend class RealVectorOps<float, SVector>;
    /// One value of the column printers: the widened value's bare text.
    static void print_value(FILE* file, BString& text, int d, float v);

    // The single-precision family has no reference reporters.
    using VectorCore::report_reference_create;
    using VectorCore::report_reference_release;
    using VectorCore::report_reference_resize;

    /// Resize rule of the combinations: to b's length with the smaller of a's
    /// and b's limits when this length differs.
    void fit_combination(const SVector& a, const SVector& b);
};

static_assert(sizeof(SVector) == 32, "SVector keeps the five-field record");

namespace parallel {

// Worker-pool forms of the `SVector` operations, as those of `DVector`: with no
// pool or a one-worker pool the single-thread form; split, the target is
// prepared first and the job runs over its length, checking no lengths. The
// reductions add the workers' double partials in worker order, in double.
SVector& negate(SVector& x, ServiceThreadVector* pool);
SVector& abs(SVector& x, ServiceThreadVector* pool);
SVector& addc(SVector& x, ServiceThreadVector* pool, float s);
SVector& subc(SVector& x, ServiceThreadVector* pool, float s);
SVector& mulc(SVector& x, ServiceThreadVector* pool, float s);
SVector& divc(SVector& x, ServiceThreadVector* pool, float s);
/// x := a (split: x resized to a's length, limit -1, when they differ).
SVector& copy(SVector& x, const SVector& a, ServiceThreadVector* pool);
SVector& add(SVector& x, const SVector& a, ServiceThreadVector* pool);
SVector& addw(SVector& x, const SVector& a, ServiceThreadVector* pool, float w);
SVector& sub(SVector& x, const SVector& a, ServiceThreadVector* pool);
SVector& subw(SVector& x, const SVector& a, ServiceThreadVector* pool, float w);
SVector& mul(SVector& x, const SVector& a, ServiceThreadVector* pool);
SVector& div(SVector& x, const SVector& a, ServiceThreadVector* pool);
SVector& sum(SVector& x, const SVector& a, const SVector& b, ServiceThreadVector* pool);
SVector& diff(SVector& x, const SVector& a, const SVector& b, ServiceThreadVector* pool);
SVector& prod(SVector& x, const SVector& a, const SVector& b, ServiceThreadVector* pool);
SVector& quot(SVector& x, const SVector& a, const SVector& b, ServiceThreadVector* pool);
/// The reductions in the fixed blocks of `blocked::reduce`: the same bits
/// for any pool, none included, as the single-thread forms.
double selfdot(const SVector& x, int n, ServiceThreadVector* pool);
double dot(const SVector& x, const SVector& a, int n, ServiceThreadVector* pool);
SVector& zaxpy(SVector& x, const SVector& a, const SVector& b, ServiceThreadVector* pool, float w);
SVector& zaxpy(SVector& x, double& rnorm, double& dnorm, const SVector& a, const SVector& b,
               ServiceThreadVector* pool, float w);
/// The norms form over x's length without checks (pool null allowed): what
/// `zaxpy_norms_serial` and the pool form run.
void zaxpy_norms_blocks(SVector& x, double& rnorm, double& dnorm, const SVector& a,
                        const SVector& b, ServiceThreadVector* pool, float w);
SVector& twosum(SVector& x, const SVector& a, const SVector& b, ServiceThreadVector* pool, float s,
                float t);
SVector& threesum(SVector& x, const SVector& a, const SVector& b, const SVector& c,
                  ServiceThreadVector* pool, float s, float t);
SVector& threesum(SVector& x, const SVector& a, const SVector& b, const SVector& c,
                  ServiceThreadVector* pool, float s, float t, float w);

}  // namespace parallel

/// Rows of `SVector`: the nested pattern of `NestedVector` with the row-wise
/// arithmetic and pool forms of `DVector2` (no square roots, no column printer).
class SVector2 : public NestedVector<SVector, SVector2> {
public:
    static constexpr NestedNames names{"SVector2", "SVector2::Release", "SVector2::Resize"};

    SVector2& negate();
    // this := a op b row by row (grown when it cannot hold a's rows).
    SVector2& sum(const SVector2& a, const SVector2& b);
    SVector2& diff(const SVector2& a, const SVector2& b);
    SVector2& prod(const SVector2& a, const SVector2& b);
    SVector2& quot(const SVector2& a, const SVector2& b);
    /// Row k := b's row k + w a's row k: the multiplied operand comes first.
    /// Resized to a's `count` with the smaller of a's and b's limits.
    SVector2& zaxpy(const SVector2& a, const SVector2& b, float w);
    /// Row k := s a's row k + t b's row k; resized as `zaxpy`.
    SVector2& twosum(const SVector2& a, const SVector2& b, float s, float t);

    // Pool forms: rows one after another, each split across the pool's
    // workers by the `SVector` pool form.
    SVector2& negate(ServiceThreadVector* pool);
    /// Grown to a's `count` first; row k := a's row k.
    SVector2& copy(const SVector2& a, ServiceThreadVector* pool);
    SVector2& add(const SVector2& a, ServiceThreadVector* pool);
    SVector2& sub(const SVector2& a, ServiceThreadVector* pool);
    SVector2& mul(const SVector2& a, ServiceThreadVector* pool);
    SVector2& div(const SVector2& a, ServiceThreadVector* pool);
    SVector2& addc(ServiceThreadVector* pool, float s);
    SVector2& subc(ServiceThreadVector* pool, float s);
    SVector2& mulc(ServiceThreadVector* pool, float s);
    SVector2& divc(ServiceThreadVector* pool, float s);
    SVector2& sum(const SVector2& a, const SVector2& b, ServiceThreadVector* pool);
    SVector2& diff(const SVector2& a, const SVector2& b, ServiceThreadVector* pool);
    SVector2& prod(const SVector2& a, const SVector2& b, ServiceThreadVector* pool);
    SVector2& quot(const SVector2& a, const SVector2& b, ServiceThreadVector* pool);
};

/// Rows of `SVector2`, with the row-wise arithmetic of the nested double
/// classes.
class SVector3 : public DNestedVector<SVector2, SVector3> {
public:
    static constexpr NestedNames names{"SVector3", "SVector3::Release", "SVector3::Resize"};
};
