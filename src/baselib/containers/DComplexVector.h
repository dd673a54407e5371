#pragma once
/// Vectors of complex numbers: `DComplexVector`, the one-level vector of
/// `DComplex` (element width 16), and `DComplexVector2`, whose rows are
/// `DComplexVector`s. The eigensolver keeps its complex subspace vectors in them.
///
/// Nothing is conjugated and nothing is scaled: `selfdot` is the plain sum of
/// squares, `dot` the plain sum of products. The sums of `selfdot`, `dot` and
/// the norms of `zaxpy` are carried in double in index order within fixed
/// blocks of positions whose sums are added pairwise (`blocked::reduce`),
/// serially and on any pool alike, so their bits do not depend on the worker
/// count; the range forms sum in double in index order. The sorts and
/// searches order elements by modulus.
///
/// Operations read the same positions of their operands without checking the
/// operands' lengths unless they say otherwise; callers pass operands at least
/// as long as this vector (or the range).

#include <cstdint>
#include <cstdio>

#include "containers/DComplex.h"
#include "containers/LVector.h"
#include "containers/NestedVector.h"
#include "containers/VectorCore.h"

class BStringVector;
class ServiceThreadVector;

/// One-level vector of `DComplex`.
class DComplexVector : public VectorCore<DComplex, DComplexVector> {
public:
    static constexpr VectorNames names{"DComplexVector", "DComplexVector::create",
                                       "DComplexVector::resize", "DComplexVector::release"};
    using VectorCore::VectorCore;

    // Filling and appending (growth by the append rule).
    /// Every element := (re, im).
    DComplexVector& fill(double re, double im = 0);
    /// Element k := p[k-1] for k = 1..n; resized to n (limit -1) when the length differs.
    DComplexVector& load(const DComplex* p, int32_t n);
    /// Appends (re, im); returns the new length.
    int push(double re, double im) { return append_value(DComplex(re, im)); }
    int push2(const DComplex& z1, const DComplex& z2);
    int push3(const DComplex& z1, const DComplex& z2, const DComplex& z3);
    int push4(const DComplex& z1, const DComplex& z2, const DComplex& z3, const DComplex& z4);
    int push5(const DComplex& z1, const DComplex& z2, const DComplex& z3, const DComplex& z4,
              const DComplex& z5);
    DComplexVector& append(const DComplexVector& other);
    /// The last element, removed; (0, 0) for an empty vector.
    DComplex pop();
    /// Element 1, removed (the rest move down); (0, 0) for an empty vector.
    DComplex shift();

    // Element-wise in place over 1..length.
    /// Flips the sign bits of both parts (0 becomes -0).
    DComplexVector& negate_serial() { return negate_range(1, length); }
    /// Element := (modulus, 0).
    DComplexVector& abs_serial() { return abs_range(1, length); }
    DComplexVector& operator+=(const DComplexVector& v) { return add_range(v, 1, length); }
    DComplexVector& operator-=(const DComplexVector& v) { return sub_range(v, 1, length); }
    /// x := x + w v[k].
    DComplexVector& addw_serial(const DComplexVector& v, const DComplex& w) {
        return addw_range(v, 1, length, w);
    }
    /// x := x - w v[k].
    DComplexVector& subw_serial(const DComplexVector& v, const DComplex& w) {
        return subw_range(v, 1, length, w);
    }
    DComplexVector& operator*=(const DComplexVector& v) { return mul_range(v, 1, length); }
    DComplexVector& operator/=(const DComplexVector& v) { return div_range(v, 1, length); }
    DComplexVector& operator+=(const DComplex& z) { return addc_range(1, length, z); }
    DComplexVector& operator-=(const DComplex& z) { return subc_range(1, length, z); }
    DComplexVector& operator*=(const DComplex& z) { return mulc_range(1, length, z); }
    DComplexVector& operator/=(const DComplex& z) { return divc_range(1, length, z); }
    /// x := z - x.
    DComplexVector& rsubc(const DComplex& z);
    /// x := w v[k] over this vector's length.
    DComplexVector& scaled(const DComplexVector& v, const DComplex& w);
    /// Resized to v's length (limit -1) when the lengths differ; element k :=
    /// (|v[k]|, 0).
    DComplexVector& abs_of(const DComplexVector& v) { return abs_of_range(v, 1, v.length); }
    /// Takes v's shape; each element := v's with its 16 bytes reversed, so the
    /// parts trade places and each is byte-reversed.
    DComplexVector& swap_bytes_from(const DComplexVector& v);
    /// For each element x in order: lo := x unless |lo| < |x|, hi := x unless
    /// |hi| > |x| (ties take the element).
    void minmax(DComplex& lo, DComplex& hi) const;

    // this := a op b over a's length (resized first when it cannot hold it).
    DComplexVector& sum_serial(const DComplexVector& a, const DComplexVector& b);
    DComplexVector& diff_serial(const DComplexVector& a, const DComplexVector& b);
    DComplexVector& prod_serial(const DComplexVector& a, const DComplexVector& b);
    DComplexVector& quot_serial(const DComplexVector& a, const DComplexVector& b);

    // Sorts by modulus.
    /// Ascending exchange sort; equal moduli are never swapped.
    DComplexVector& sort();
    /// The same exchanges, also applied to the companion.
    DComplexVector& sort_with(DComplexVector& companion);
    /// index := the positions in ascending order of modulus, by heap sort.
    void sort_index(LVector& index) const;
    /// Ties of equal elements (both parts) go by the companion's modulus.
    void sort_index2(LVector& index, const DComplexVector& c2) const;
    /// Further ties of equal first companions go by the second's modulus.
    void sort_index3(LVector& index, const DComplexVector& c2, const DComplexVector& c3) const;

    // Reductions, in double, no conjugation. n is the count of leading
    // elements used: 0 (or beyond the length) means all.
    /// Sum of z^2: (sum of re^2 - im^2, sum of 2 re im).
    DComplex selfdot_serial(int n = 0) const;
    /// Sum of this[k] v[k] over the first n of this vector.
    DComplex dot_serial(const DComplexVector& v, int n = 0) const;
    /// The same over first..last; (0, 0) when last < first.
    DComplex dot_range(const DComplexVector& v, int first, int last) const;
    DComplex selfdot_range(int first, int last) const;

    // Combinations. The operand lengths are checked a with b, then b with c
    // ("Length Error %d:%d in %s", labels "DComplexVector::twosum" and
    // "DComplexVector::threesum") before anything is written; this vector is
    // resized to b's length (limit: the smaller of a's and b's) when its length
    // differs.
    /// x := a[k] + w b[k].
    DComplexVector& zaxpy_serial(const DComplexVector& a, const DComplexVector& b,
                                 const DComplex& w);
    /// As above; also norm_result := (sqrt_modulus of the sum of the new
    /// elements' squares, 0) and norm_step := the same of the increments w b[k].
    DComplexVector& zaxpy_serial(DComplex& norm_result, DComplex& norm_step,
                                 const DComplexVector& a, const DComplexVector& b,
                                 const DComplex& w);
    /// x := w1 a[k] + w2 b[k].
    DComplexVector& twosum_serial(const DComplexVector& a, const DComplexVector& b,
                                  const DComplex& w1, const DComplex& w2);
    /// x := a[k] + w1 b[k] + w2 c[k].
    DComplexVector& threesum_serial(const DComplexVector& a, const DComplexVector& b,
                                    const DComplexVector& c, const DComplex& w1,
                                    const DComplex& w2);
    /// x := w1 a[k] + w2 b[k] + w3 c[k].
    DComplexVector& threesum_serial(const DComplexVector& a, const DComplexVector& b,
                                    const DComplexVector& c, const DComplex& w1, const DComplex& w2,
                                    const DComplex& w3);

    /// There is no complex square root of a vector: always traps
    /// "DComplexVector::vsqrt".
    [[noreturn]] void vsqrt(const DComplexVector& source, ServiceThreadVector* pool);

    // Printing: every element as "(%s,%s)" with `digits` significant digits
    // per part and no blank between elements. A per_row below 1 counts as 1.
    void print(FILE* file, const char* title, int digits, int per_row) const;
    /// Elements first..last (held to the vector); a final partial row is not ended.
    void print_range(FILE* file, int first, int last, const char* title, int digits,
                     int per_row) const;
    void print_named(FILE* file, const char* name, int digits, int per_row) const;
    /// Every row indented to the name; nothing when last < first; a final
    /// partial row is not ended.
    void print_named_range(FILE* file, int first, int last, const char* name, int digits,
                           int per_row) const;
    void print_values(FILE* file, int digits, int per_row) const;

    // Reference reporters, each through `trap`, with the values after "was"
    // this vector's length, limit and data.
    [[noreturn]] void ref_create_error(int32_t len, int32_t lim) const;
    [[noreturn]] void ref_resize_error(int32_t len, int32_t lim) const;
    [[noreturn]] void ref_release_error() const;

    // Range forms over first..last: nothing when last < first, no resize
    // (except `abs_of_range`, which resizes to v's length, limit -1).
    DComplexVector& copy_range(const DComplexVector& v, int first, int last);
    DComplexVector& negate_range(int first, int last);
    DComplexVector& abs_range(int first, int last);
    DComplexVector& abs_of_range(const DComplexVector& v, int first, int last);
    DComplexVector& add_range(const DComplexVector& v, int first, int last);
    DComplexVector& addw_range(const DComplexVector& v, int first, int last, const DComplex& w);
    DComplexVector& sub_range(const DComplexVector& v, int first, int last);
    DComplexVector& subw_range(const DComplexVector& v, int first, int last, const DComplex& w);
    DComplexVector& mul_range(const DComplexVector& v, int first, int last);
    DComplexVector& div_range(const DComplexVector& v, int first, int last);
    DComplexVector& addc_range(int first, int last, const DComplex& z);
    DComplexVector& subc_range(int first, int last, const DComplex& z);
    DComplexVector& mulc_range(int first, int last, const DComplex& z);
    DComplexVector& divc_range(int first, int last, const DComplex& z);
    DComplexVector& sum_range(const DComplexVector& a, const DComplexVector& b, int first,
                              int last);
    DComplexVector& diff_range(const DComplexVector& a, const DComplexVector& b, int first,
                               int last);
    DComplexVector& prod_range(const DComplexVector& a, const DComplexVector& b, int first,
                               int last);
    DComplexVector& quot_range(const DComplexVector& a, const DComplexVector& b, int first,
                               int last);
    DComplexVector& swap_bytes_range(const DComplexVector& v, int first, int last);
    // Combinations over first..last, no length check.
    DComplexVector& zaxpy_range(const DComplexVector& a, const DComplexVector& b, int first,
                                int last, const DComplex& w);
    /// Returns the two unrooted sums of squares (new elements, increments).
    DComplexVector& zaxpy_norms_range(DComplex& result_sum, DComplex& step_sum,
                                      const DComplexVector& a, const DComplexVector& b, int first,
                                      int last, const DComplex& w);
    DComplexVector& twosum_range(const DComplexVector& a, const DComplexVector& b, int first,
                                 int last, const DComplex& w1, const DComplex& w2);
    DComplexVector& threesum_range(const DComplexVector& a, const DComplexVector& b,
                                   const DComplexVector& c, int first, int last, const DComplex& w1,
                                   const DComplex& w2);
    DComplexVector& threesum3_range(const DComplexVector& a, const DComplexVector& b,
                                    const DComplexVector& c, int first, int last,
                                    const DComplex& w1, const DComplex& w2, const DComplex& w3);

private:
    // This class reports references with its own texts.
    using VectorCore::report_reference_create;
    using VectorCore::report_reference_release;
    using VectorCore::report_reference_resize;

    /// The length checks (a with b, then b with c when there is a c) and the
    /// resize of the combinations; label names the family.
    void fit_combination(const DComplexVector& a, const DComplexVector& b, const DComplexVector* c,
                         const char* label);
    /// Resize rule of the three-operand forms.
    void fit_three_operand(const DComplexVector& a, const DComplexVector& b);
};

static_assert(sizeof(DComplexVector) == 32, "DComplexVector keeps the five-field record");

namespace parallel {

// Worker-pool forms of the `DComplexVector` operations: with no pool or a
// one-worker pool the single-thread form of the same effect; split, the forms
// with a vector operand first resize this to its length (limit -1) and the job
// runs over this vector's length. The combinations then check and resize
// nothing. The reductions add the workers' partials in worker order.
DComplexVector& negate(DComplexVector& x, ServiceThreadVector* pool);
DComplexVector& abs(DComplexVector& x, ServiceThreadVector* pool);
DComplexVector& addc(DComplexVector& x, ServiceThreadVector* pool, const DComplex& z);
DComplexVector& subc(DComplexVector& x, ServiceThreadVector* pool, const DComplex& z);
DComplexVector& mulc(DComplexVector& x, ServiceThreadVector* pool, const DComplex& z);
DComplexVector& divc(DComplexVector& x, ServiceThreadVector* pool, const DComplex& z);
DComplexVector& copy(DComplexVector& x, const DComplexVector& v, ServiceThreadVector* pool);
DComplexVector& add(DComplexVector& x, const DComplexVector& v, ServiceThreadVector* pool);
DComplexVector& addw(DComplexVector& x, const DComplexVector& v, ServiceThreadVector* pool,
                     const DComplex& w);
DComplexVector& sub(DComplexVector& x, const DComplexVector& v, ServiceThreadVector* pool);
DComplexVector& subw(DComplexVector& x, const DComplexVector& v, ServiceThreadVector* pool,
                     const DComplex& w);
DComplexVector& mul(DComplexVector& x, const DComplexVector& v, ServiceThreadVector* pool);
DComplexVector& div(DComplexVector& x, const DComplexVector& v, ServiceThreadVector* pool);
DComplexVector& sum(DComplexVector& x, const DComplexVector& a, const DComplexVector& b,
                    ServiceThreadVector* pool);
DComplexVector& diff(DComplexVector& x, const DComplexVector& a, const DComplexVector& b,
                     ServiceThreadVector* pool);
DComplexVector& prod(DComplexVector& x, const DComplexVector& a, const DComplexVector& b,
                     ServiceThreadVector* pool);
DComplexVector& quot(DComplexVector& x, const DComplexVector& a, const DComplexVector& b,
                     ServiceThreadVector* pool);
DComplex selfdot(const DComplexVector& x, int n, ServiceThreadVector* pool);
DComplex dot(const DComplexVector& x, const DComplexVector& v, int n, ServiceThreadVector* pool);
DComplexVector& zaxpy(DComplexVector& x, const DComplexVector& a, const DComplexVector& b,
                      ServiceThreadVector* pool, const DComplex& w);
DComplexVector& zaxpy(DComplexVector& x, DComplex& norm_result, DComplex& norm_step,
                      const DComplexVector& a, const DComplexVector& b, ServiceThreadVector* pool,
                      const DComplex& w);
/// The norms form over x's length without checks (pool null allowed): what
/// `zaxpy_serial` with norms and the pool form run.
void zaxpy_norms_blocks(DComplexVector& x, DComplex& norm_result, DComplex& norm_step,
                        const DComplexVector& a, const DComplexVector& b, ServiceThreadVector* pool,
                        const DComplex& w);
DComplexVector& twosum(DComplexVector& x, const DComplexVector& a, const DComplexVector& b,
                       ServiceThreadVector* pool, const DComplex& w1, const DComplex& w2);
DComplexVector& threesum(DComplexVector& x, const DComplexVector& a, const DComplexVector& b,
                         const DComplexVector& c, ServiceThreadVector* pool, const DComplex& w1,
                         const DComplex& w2);
DComplexVector& threesum(DComplexVector& x, const DComplexVector& a, const DComplexVector& b,
                         const DComplexVector& c, ServiceThreadVector* pool, const DComplex& w1,
                         const DComplex& w2, const DComplex& w3);

}  // namespace parallel

/// Rows of `DComplexVector`. Shape, lifecycle, `fill` (x, 0), the row-wise
/// vector and real-constant arithmetic and the row printers are those of
/// `NestedVector`.
class DComplexVector2 : public NestedVector<DComplexVector, DComplexVector2> {
public:
    static constexpr NestedNames names{"DComplexVector2", "DComplexVector2::Release",
                                       "DComplexVector2::Resize"};

    DComplexVector2& negate();
    // this := a op b row by row (grown when it cannot hold a's rows).
    DComplexVector2& sum(const DComplexVector2& a, const DComplexVector2& b);
    DComplexVector2& diff(const DComplexVector2& a, const DComplexVector2& b);
    DComplexVector2& prod(const DComplexVector2& a, const DComplexVector2& b);
    DComplexVector2& quot(const DComplexVector2& a, const DComplexVector2& b);
    /// Row k := b's row k + (x, 0) a's row k: the multiplied operand comes
    /// first. Resized to a's `count` with the smaller of a's and b's limits.
    DComplexVector2& zaxpy(const DComplexVector2& a, const DComplexVector2& b, double x);
    /// Row k := (x, 0) a's row k + (y, 0) b's row k; resized as `zaxpy`.
    DComplexVector2& twosum(const DComplexVector2& a, const DComplexVector2& b, double x, double y);

    // Pool forms: rows one after another, each split across the pool's workers
    // by the row pool form; the constants are real.
    DComplexVector2& negate(ServiceThreadVector* pool);
    /// Grown to a's `count` first; row k := a's row k.
    DComplexVector2& copy(const DComplexVector2& a, ServiceThreadVector* pool);
    DComplexVector2& add(const DComplexVector2& a, ServiceThreadVector* pool);
    DComplexVector2& sub(const DComplexVector2& a, ServiceThreadVector* pool);
    DComplexVector2& mul(const DComplexVector2& a, ServiceThreadVector* pool);
    DComplexVector2& div(const DComplexVector2& a, ServiceThreadVector* pool);
    DComplexVector2& addc(ServiceThreadVector* pool, double x);
    DComplexVector2& subc(ServiceThreadVector* pool, double x);
    DComplexVector2& mulc(ServiceThreadVector* pool, double x);
    DComplexVector2& divc(ServiceThreadVector* pool, double x);
    DComplexVector2& sum(const DComplexVector2& a, const DComplexVector2& b,
                         ServiceThreadVector* pool);
    DComplexVector2& diff(const DComplexVector2& a, const DComplexVector2& b,
                          ServiceThreadVector* pool);
    DComplexVector2& prod(const DComplexVector2& a, const DComplexVector2& b,
                          ServiceThreadVector* pool);
    DComplexVector2& quot(const DComplexVector2& a, const DComplexVector2& b,
                          ServiceThreadVector* pool);
    /// Takes other's shape, then traps through the row form when there is a row.
    DComplexVector2& vsqrt(const DComplexVector2& other, ServiceThreadVector* pool);

    /// "%s(%d)\n", then every row by `DComplexVector::print` under its title
    /// from the list.
    void print_titled(FILE* file, const char* title, const BStringVector& titles, int digits,
                      int per_row) const {
        print_listed(file, title, titles, digits, per_row);
    }
    /// "%s(%d)\n", then every row by `DComplexVector::print_named` under its
    /// title from the list.
    void print_named_titled(FILE* file, const char* title, const BStringVector& titles, int digits,
                            int per_row) const {
        print_named_listed(file, title, titles, digits, per_row);
    }
    /// "%s(%d)\n", then for each column k up to the longest row the real parts
    /// of every row's element k (0 where a row is shorter), printed by
    /// `DVector::print_named` titled "%s[*][%d]".
    void print_columns(FILE* file, const char* title, int digits, int per_row) const;
};
