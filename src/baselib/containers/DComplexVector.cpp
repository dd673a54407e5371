// DComplexVector and DComplexVector2: complex element arithmetic by the plain
// formulas of DComplex, sums in double, sorts by modulus, and the pool forms
// with their complex job record.

#include "containers/DComplexVector.h"

#include <cstring>
#include <utility>

#include "containers/BlockReduce.h"
#include "containers/DVector2.h"
#include "containers/DVectorParallel.h"
#include "containers/IntVectorOps.h"
#include "runtime/ErrorEntries.h"
#include "runtime/ServiceThread.h"

namespace {

// The zaxpy forms that run on the calling thread also pass this label to fit_combination, so a
// length mismatch there is reported under the twosum name.
const char* const twosum_label = "DComplexVector::twosum";
const char* const threesum_label = "DComplexVector::threesum";

/// x[k] := op(x[k], p[k]...) for k = first..last.
template <class Op, class... Operands>
inline void each(DComplex* x, int first, int last, Op op, const Operands*... p) {
    // Positions are 1-based, last is included, and last < first does nothing. The value at k
    // depends only on the elements at k and is complete before it is stored, so an operand array
    // may be the target array itself. The old target value is always the first argument, also for
    // operations that ignore it.
    for (int k = first; k <= last; ++k) x[k] = op(x[k], p[k]...);
}

/// The unconjugated square z z.
inline DComplex square(const DComplex& z) {
    // (1, 2) gives (1 - 4, 2 * 1 * 2) = (-3, 4). Nothing is conjugated, so sums of these squares
    // can cancel: (1, 0) and (0, 1) add up to (0, 0).
    return {z.re * z.re - z.im * z.im, 2 * z.re * z.im};
}

/// Leading-element count of a reduction: 0 (or more than there are) means all.
inline int count_of(int n, int length) {
    // With length 10, n = 4 gives 4, while n = 0, n = -3 and n = 12 all give 10.
    return (n <= 0 || n > length) ? length : n;
}

// The order is by modulus alone, so (3, 4) and (5, 0) tie although operator== tells them apart. A
// NaN modulus makes the comparison false in both directions.
inline bool smaller(const DComplex& a, const DComplex& b) {
    return a.modulus() < b.modulus();
}

}  // namespace

// ---- filling and appending -------------------------------------------------

DComplexVector& DComplexVector::fill(double re, double im) {
    const DComplex z(re, im);
    // Positions 1..length are written; any room beyond length is left as it is.
    each(data, 1, length, [z](const DComplex&) { return z; });
    return *this;
}

DComplexVector& DComplexVector::load(const DComplex* p, int32_t n) {
    if (length != n) resize(n, -1);
    // p is 0-based, so p[0] lands in data[1]. The test matters because a negative n would turn
    // into a huge unsigned byte count.
    if (n > 0) std::memcpy(data + 1, p, sizeof(DComplex) * n);
    return *this;
}

int DComplexVector::push2(const DComplex& z1, const DComplex& z2) {
    // Each longer push goes through the next shorter one, so the values are appended in argument
    // order and the result is that of the last append_value.
    append_value(z1);
    return append_value(z2);
}

int DComplexVector::push3(const DComplex& z1, const DComplex& z2, const DComplex& z3) {
    push2(z1, z2);
    return append_value(z3);
}

int DComplexVector::push4(const DComplex& z1, const DComplex& z2, const DComplex& z3,
                          const DComplex& z4) {
    push3(z1, z2, z3);
    return append_value(z4);
}

int DComplexVector::push5(const DComplex& z1, const DComplex& z2, const DComplex& z3,
                          const DComplex& z4, const DComplex& z5) {
    push4(z1, z2, z3, z4);
    return append_value(z5);
}

DComplexVector& DComplexVector::append(const DComplexVector& other) {
    // other may be this vector, whose storage moves as it grows.
    const int n = other.length;
    // n is fixed before the loop, so a vector of length 3 appended to itself ends with length 6
    // instead of chasing its own growing end. other.data is looked up again in each pass and so
    // follows the storage when it moves.
    for (int k = 1; k <= n; ++k) append_value(other.data[k]);
    return *this;
}

DComplex DComplexVector::pop() {
    // Only length shrinks; the storage stays for later appends. An empty vector yields (0, 0),
    // which the caller cannot tell from a stored zero, so length has to be checked first where
    // that matters.
    return length > 0 ? data[length--] : DComplex();
}

DComplex DComplexVector::shift() {
    if (length <= 0) return {};
    const DComplex first = data[1];
    // Source and destination overlap, which memmove allows and memcpy does not. Every remaining
    // element moves down one place, so the cost grows with the length, and with length 1 zero
    // bytes are moved.
    std::memmove(data + 1, data + 2, sizeof(DComplex) * (length - 1));
    --length;
    return first;
}

// ---- element-wise ------------------------------------------------------------

DComplexVector& DComplexVector::rsubc(const DComplex& z) {
    // The operands are reversed against subc_range: each x becomes z - x. For z = (1, 0) the
    // element (3, 2) turns into (-2, -2).
    each(data, 1, length, [z](const DComplex& x) { return z - x; });
    return *this;
}

DComplexVector& DComplexVector::scaled(const DComplexVector& v, const DComplex& w) {
    // The loop runs over this vector's own length and nothing is resized, so v must hold at least
    // that many elements. The old target values are ignored.
    each(
        data, 1, length, [w](const DComplex&, const DComplex& y) { return w * y; }, v.data);
    return *this;
}

DComplexVector& DComplexVector::swap_bytes_from(const DComplexVector& v) {
    // A target of the right length is still resized when its limit is below v's. Afterwards length
    // equals v.length, so the range call covers v exactly.
    if (length != v.length || limit < v.limit) resize(v.length, v.limit);
    return swap_bytes_range(v, 1, length);
}

void DComplexVector::minmax(DComplex& lo, DComplex& hi) const {
    // lo and hi are read as well as written, so the caller must set them first and can carry them
    // from one vector to the next. A starting lo of (0, 0) is replaced only by an element whose
    // modulus is 0 or NaN.
    for (int k = 1; k <= length; ++k) {
        const double m = data[k].modulus();
        // The negated tests also accept an equal modulus, so the last of several equals is kept.
        // They accept a NaN modulus too, and a NaN held in lo or hi gives way to the next element
        // examined.
        if (!(lo.modulus() < m)) lo = data[k];
        if (!(hi.modulus() > m)) hi = data[k];
    }
}

// The target ends with a's length, while b's length enters only into the decision to resize. With
// a at length 5 and limit 10, b at length 5 and limit 8, a target of limit 4 is resized with
// length 5 and limit 8; a target of limit 6 keeps its storage and changes only its length.
void DComplexVector::fit_three_operand(const DComplexVector& a, const DComplexVector& b) {
    const int32_t smaller_limit = std::min<int32_t>(a.limit, b.limit);
    // The last test keeps the target able to hold a's length even when b is
    // shorter than a.
    if ((limit < b.length && (length != a.length || limit < smaller_limit)) || limit < a.length) {
        resize(a.length, smaller_limit);
    }
    // Needed on the path without a resize, where the storage suffices but length may still be that
    // of an earlier use.
    length = a.length;
}

DComplexVector& DComplexVector::sum_serial(const DComplexVector& a, const DComplexVector& b) {
    // The fit has to come first in this and the next three forms: length is read for the range
    // call only after it, and the range forms write through data without resizing.
    fit_three_operand(a, b);
    return sum_range(a, b, 1, length);
}

DComplexVector& DComplexVector::diff_serial(const DComplexVector& a, const DComplexVector& b) {
    fit_three_operand(a, b);
    return diff_range(a, b, 1, length);
}

DComplexVector& DComplexVector::prod_serial(const DComplexVector& a, const DComplexVector& b) {
    fit_three_operand(a, b);
    return prod_range(a, b, 1, length);
}

DComplexVector& DComplexVector::quot_serial(const DComplexVector& a, const DComplexVector& b) {
    fit_three_operand(a, b);
    return quot_range(a, b, 1, length);
}

// ---- range forms -----------------------------------------------------------------

DComplexVector& DComplexVector::copy_range(const DComplexVector& v, int first, int last) {
    // The range test keeps an empty range from producing a negative count, which the unsigned byte
    // size would turn into a huge one. Copying a vector onto itself is skipped. The target must
    // already reach last, as nothing is resized here.
    if (last >= first && &v != this) {
        std::memmove(data + first, v.data + first, sizeof(DComplex) * (last - first + 1));
    }
    return *this;
}

DComplexVector& DComplexVector::negate_range(int first, int last) {
    // Negating each part, rather than subtracting from zero, also turns 0 into -0.
    each(data, first, last, [](const DComplex& x) { return DComplex(-x.re, -x.im); });
    return *this;
}

DComplexVector& DComplexVector::abs_range(int first, int last) {
    // The modulus goes into the real part and the converting constructor sets the imaginary part
    // to 0, so (3, 4) becomes (5, 0).
    each(data, first, last, [](const DComplex& x) { return DComplex(x.modulus()); });
    return *this;
}

DComplexVector& DComplexVector::abs_of_range(const DComplexVector& v, int first, int last) {
    // The whole vector takes v's length even when only a part is computed. If ranges are to run
    // concurrently, the length must match beforehand, because a resize inside one of them could
    // move the storage the others write to.
    if (length != v.length) resize(v.length, -1);
    each(
        data, first, last, [](const DComplex&, const DComplex& y) { return DComplex(y.modulus()); },
        v.data);
    return *this;
}

// From here on the range forms take inclusive bounds, check neither the bounds nor the operand
// lengths, and do not resize. This lets several workers run the same form on disjoint parts of one
// target.
DComplexVector& DComplexVector::add_range(const DComplexVector& v, int first, int last) {
    each(
        data, first, last, [](const DComplex& x, const DComplex& y) { return x + y; }, v.data);
    return *this;
}

DComplexVector& DComplexVector::addw_range(const DComplexVector& v, int first, int last,
                                           const DComplex& w) {
    each(
        data, first, last, [w](const DComplex& x, const DComplex& y) { return x + w * y; }, v.data);
    return *this;
}

DComplexVector& DComplexVector::sub_range(const DComplexVector& v, int first, int last) {
    each(
        data, first, last, [](const DComplex& x, const DComplex& y) { return x - y; }, v.data);
    return *this;
}

DComplexVector& DComplexVector::subw_range(const DComplexVector& v, int first, int last,
                                           const DComplex& w) {
    each(
        data, first, last, [w](const DComplex& x, const DComplex& y) { return x - w * y; }, v.data);
    return *this;
}

DComplexVector& DComplexVector::mul_range(const DComplexVector& v, int first, int last) {
    // v may be this vector, which squares the elements: the product is formed completely before
    // x[k] is overwritten.
    each(
        data, first, last, [](const DComplex& x, const DComplex& y) { return x * y; }, v.data);
    return *this;
}

DComplexVector& DComplexVector::div_range(const DComplexVector& v, int first, int last) {
    // A divisor of (0, 0) does not stop the loop; the quotient's parts become NaN, since the
    // formula divides by |y|^2 = 0 a numerator that was itself multiplied by zeros.
    each(
        data, first, last, [](const DComplex& x, const DComplex& y) { return x / y; }, v.data);
    return *this;
}

DComplexVector& DComplexVector::addc_range(int first, int last, const DComplex& z) {
    // The lambda holds its own copy of z, here and in the next three forms, so z may be an element
    // of the range being changed: the remaining elements still see its original value.
    each(data, first, last, [z](const DComplex& x) { return x + z; });
    return *this;
}

DComplexVector& DComplexVector::subc_range(int first, int last, const DComplex& z) {
    each(data, first, last, [z](const DComplex& x) { return x - z; });
    return *this;
}

DComplexVector& DComplexVector::mulc_range(int first, int last, const DComplex& z) {
    each(data, first, last, [z](const DComplex& x) { return x * z; });
    return *this;
}

DComplexVector& DComplexVector::divc_range(int first, int last, const DComplex& z) {
    each(data, first, last, [z](const DComplex& x) { return x / z; });
    return *this;
}

DComplexVector& DComplexVector::sum_range(const DComplexVector& a, const DComplexVector& b,
                                          int first, int last) {
    // The unnamed first argument is the target's old value, which the three-operand range forms
    // ignore. The target may still be a or b, since both operands are read at k before k is
    // written.
    each(
        data, first, last,
        [](const DComplex&, const DComplex& y, const DComplex& z) { return y + z; }, a.data,
        b.data);
    return *this;
}

DComplexVector& DComplexVector::diff_range(const DComplexVector& a, const DComplexVector& b,
                                           int first, int last) {
    each(
        data, first, last,
        [](const DComplex&, const DComplex& y, const DComplex& z) { return y - z; }, a.data,
        b.data);
    return *this;
}

DComplexVector& DComplexVector::prod_range(const DComplexVector& a, const DComplexVector& b,
                                           int first, int last) {
    each(
        data, first, last,
        [](const DComplex&, const DComplex& y, const DComplex& z) { return y * z; }, a.data,
        b.data);
    return *this;
}

DComplexVector& DComplexVector::quot_range(const DComplexVector& a, const DComplexVector& b,
                                           int first, int last) {
    // Operand order matters: a supplies the dividends and b the divisors.
    each(
        data, first, last,
        [](const DComplex&, const DComplex& y, const DComplex& z) { return y / z; }, a.data,
        b.data);
    return *this;
}

DComplexVector& DComplexVector::swap_bytes_range(const DComplexVector& v, int first, int last) {
    each(
        data, first, last,
        [](const DComplex&, const DComplex& y) {
            // memcpy moves the bit patterns into integers without breaking the aliasing rules that
            // a pointer cast would violate. Both parts are read before the result is stored, so v
            // may be this vector.
            uint64_t re;
            uint64_t im;
            std::memcpy(&re, &y.re, sizeof re);
            std::memcpy(&im, &y.im, sizeof im);
            // All 16 bytes reversed: the byte-reversed parts trade places.
            re = __builtin_bswap64(re);
            im = __builtin_bswap64(im);
            DComplex z;
            // The reversed imaginary part goes to the real slot and the reversed real part to the
            // imaginary one. Swapping the bytes within each part alone would leave the two parts
            // in the wrong order.
            std::memcpy(&z.re, &im, sizeof im);
            std::memcpy(&z.im, &re, sizeof re);
            return z;
        },
        v.data);
    return *this;
}

// ---- sorts -------------------------------------------------------------------------

DComplexVector& DComplexVector::sort() {
    // Elements are ranked by modulus, so values such as (1, 0) and (0, 1) rank as equal and no
    // order between them may be relied on.
    int_vector::exchange_sort(data, length, smaller);
    return *this;
}

DComplexVector& DComplexVector::sort_with(DComplexVector& companion) {
    // The companion is rearranged together with the keys over 1..length, so it must reach that
    // far. A longer one is accepted, and its elements past length are not handed to the sort.
    if (companion.length < length)
        int_vector::operand_error(length, companion.length, "DComplexVector", "sort_with");
    int_vector::exchange_sort_with(data, companion.data, length, smaller);
    return *this;
}

void DComplexVector::sort_index(LVector& index) const {
    // index is fitted before index.data is read, since fitting may replace its storage. The vector
    // itself is const and stays in place: the comparison receives two positions and looks up the
    // elements there.
    int_vector::fit_permutation(index, length);
    const DComplex* x = data;
    int_vector::heap_sort_index(index.data, length,
                                [x](int a, int b) { return smaller(x[a], x[b]); });
}

void DComplexVector::sort_index2(LVector& index, const DComplexVector& c2) const {
    if (c2.length < length)
        int_vector::operand_error(length, c2.length, "DComplexVector", "sort_index2");
    int_vector::fit_permutation(index, length);
    const DComplex* x = data;
    const DComplex* y = c2.data;
    int_vector::heap_sort_index(index.data, length, [x, y](int a, int b) {
        // The second key decides only when the first elements agree in both parts, not merely in
        // modulus. (3, 4) and (5, 0) have equal modulus but differ as values, so neither counts as
        // smaller, whatever c2 holds.
        return smaller(x[a], x[b]) || (x[a] == x[b] && smaller(y[a], y[b]));
    });
}

void DComplexVector::sort_index3(LVector& index, const DComplexVector& c2,
                                 const DComplexVector& c3) const {
    // Both extra keys are read at the positions of this vector, so each must have at least its
    // length; the checks come before index is touched.
    if (c2.length < length)
        int_vector::operand_error(length, c2.length, "DComplexVector", "sort_index3");
    if (c3.length < length)
        int_vector::operand_error(length, c3.length, "DComplexVector", "sort_index3");
    int_vector::fit_permutation(index, length);
    const DComplex* x = data;
    const DComplex* y = c2.data;
    const DComplex* z = c3.data;
    int_vector::heap_sort_index(index.data, length, [x, y, z](int a, int b) {
        if (smaller(x[a], x[b])) return true;
        // Reached when the first key is not smaller. Unless the first elements are identical the
        // answer is already no; the second key is then compared the same way, and the third counts
        // only when the first two keys are identical.
        if (!(x[a] == x[b])) return false;
        return smaller(y[a], y[b]) || (y[a] == y[b] && smaller(z[a], z[b]));
    });
}

// ---- reductions ----------------------------------------------------------------------

DComplex DComplexVector::selfdot_serial(int n) const {
    // Runs the blocked sum of the pool form with a null pool. A single loop over selfdot_range
    // would add the terms in another order and could round differently.
    return parallel::selfdot(*this, n, nullptr);
}

DComplex DComplexVector::dot_serial(const DComplexVector& v, int n) const {
    // n counts leading elements; 0, a negative n or one above length takes them all.
    return parallel::dot(*this, v, n, nullptr);
}

DComplex DComplexVector::dot_range(const DComplexVector& v, int first, int last) const {
    // One running sum in index order, (0, 0) for an empty range. Without conjugation (0, 1) times
    // itself contributes (-1, 0), so the result for a vector with itself need not be positive.
    DComplex sum;
    for (int k = first; k <= last; ++k) sum += data[k] * v.data[k];
    return sum;
}

DComplex DComplexVector::selfdot_range(int first, int last) const {
    DComplex sum;
    // Adds z z for each element, so a sum over (1, 0) and (0, 1) is zero although neither element
    // is. It is not the sum of squared moduli.
    for (int k = first; k <= last; ++k) sum += square(data[k]);
    return sum;
}

// ---- combinations ---------------------------------------------------------------------

void DComplexVector::fit_combination(const DComplexVector& a, const DComplexVector& b,
                                     const DComplexVector* c, const char* label) {
    // Operands are compared before the target is resized, under the label of the calling form.
    if (a.length != b.length) length_error(a.length, b.length, label);
    // c is null for the two-operand forms, which skips its check.
    if (c && b.length != c->length) length_error(b.length, c->length, label);
    // Only the target's length is tested, unlike in fit_three_operand: a target of the right
    // length keeps its storage even if its limit is below the operands'. The limit of c is not
    // consulted.
    if (length != b.length) resize(b.length, std::min<int32_t>(a.limit, b.limit));
}

DComplexVector& DComplexVector::zaxpy_serial(const DComplexVector& a, const DComplexVector& b,
                                             const DComplex& w) {
    fit_combination(a, b, nullptr, twosum_label);
    // The weight belongs to the second operand: the result is a + w b.
    return zaxpy_range(a, b, 1, length, w);
}

DComplexVector& DComplexVector::zaxpy_serial(DComplex& norm_result, DComplex& norm_step,
                                             const DComplexVector& a, const DComplexVector& b,
                                             const DComplex& w) {
    fit_combination(a, b, nullptr, twosum_label);
    // The target is fitted just above because zaxpy_norms_blocks takes x.length as its range and
    // does not resize. The null pool is handed on to the block reduction, so this form and the
    // pool form share one computation of the norms.
    parallel::zaxpy_norms_blocks(*this, norm_result, norm_step, a, b, nullptr, w);
    return *this;
}

DComplexVector& DComplexVector::twosum_serial(const DComplexVector& a, const DComplexVector& b,
                                              const DComplex& w1, const DComplex& w2) {
    fit_combination(a, b, nullptr, twosum_label);
    return twosum_range(a, b, 1, length, w1, w2);
}

DComplexVector& DComplexVector::threesum_serial(const DComplexVector& a, const DComplexVector& b,
                                                const DComplexVector& c, const DComplex& w1,
                                                const DComplex& w2) {
    fit_combination(a, b, &c, threesum_label);
    // With two weights a enters unweighted: a + w1 b + w2 c. The overload with three weights gives
    // w1 to a, so w1 and w2 mean different operands in the two forms.
    return threesum_range(a, b, c, 1, length, w1, w2);
}

DComplexVector& DComplexVector::threesum_serial(const DComplexVector& a, const DComplexVector& b,
                                                const DComplexVector& c, const DComplex& w1,
                                                const DComplex& w2, const DComplex& w3) {
    fit_combination(a, b, &c, threesum_label);
    return threesum3_range(a, b, c, 1, length, w1, w2, w3);
}

DComplexVector& DComplexVector::zaxpy_range(const DComplexVector& a, const DComplexVector& b,
                                            int first, int last, const DComplex& w) {
    each(
        data, first, last,
        [w](const DComplex&, const DComplex& y, const DComplex& z) { return y + w * z; }, a.data,
        b.data);
    return *this;
}

DComplexVector& DComplexVector::zaxpy_norms_range(DComplex& result_sum, DComplex& step_sum,
                                                  const DComplexVector& a, const DComplexVector& b,
                                                  int first, int last, const DComplex& w) {
    DComplex r;
    DComplex s;
    for (int k = first; k <= last; ++k) {
        // The step is kept in a local because it is used twice, and because the target may be b,
        // whose element the next line then overwrites. With a = (1, 0), b = (2, 0) and w = (3, 0)
        // the step is 6 and the result 7, adding 36 to the step sum and 49 to the result sum.
        const DComplex step = w * b.data[k];
        data[k] = a.data[k] + step;
        r += square(data[k]);
        s += square(step);
    }
    // These are plain sums of squares that replace the caller's values. The root is taken only
    // after the sums of all blocks are combined, since roots of parts do not add up to the root of
    // the whole.
    result_sum = r;
    step_sum = s;
    return *this;
}

DComplexVector& DComplexVector::twosum_range(const DComplexVector& a, const DComplexVector& b,
                                             int first, int last, const DComplex& w1,
                                             const DComplex& w2) {
    each(
        data, first, last,
        [w1, w2](const DComplex&, const DComplex& y, const DComplex& z) { return w1 * y + w2 * z; },
        a.data, b.data);
    return *this;
}

DComplexVector& DComplexVector::threesum_range(const DComplexVector& a, const DComplexVector& b,
                                               const DComplexVector& c, int first, int last,
                                               const DComplex& w1, const DComplex& w2) {
    // The products are added to a from left to right, b's term before c's, which fixes the
    // rounding of each element.
    each(
        data, first, last,
        [w1, w2](const DComplex&, const DComplex& y, const DComplex& z, const DComplex& u) {
            return y + w1 * z + w2 * u;
        },
        a.data, b.data, c.data);
    return *this;
}

DComplexVector& DComplexVector::threesum3_range(const DComplexVector& a, const DComplexVector& b,
                                                const DComplexVector& c, int first, int last,
                                                const DComplex& w1, const DComplex& w2,
                                                const DComplex& w3) {
    each(
        data, first, last,
        [w1, w2, w3](const DComplex&, const DComplex& y, const DComplex& z, const DComplex& u) {
            return w1 * y + w2 * z + w3 * u;
        },
        a.data, b.data, c.data);
    return *this;
}

void DComplexVector::vsqrt(const DComplexVector&, ServiceThreadVector*) {
    trap("DComplexVector::vsqrt");
}

// ---- printing ---------------------------------------------------------------------------

namespace {

// The named printers pass the result to strlen and fputs, neither of which accepts a null pointer.
const char* text_or_null(const char* text) {
    return text ? text : "(null)";
}

/// Elements first..last of x, per_row to a row, each opened by lead(k).
template <class Lead>
void put_elements(FILE* file, const DComplex* x, int first, int last, int digits, int per_row,
                  bool end_partial, Lead lead) {
    // lead is handed on to write the opening of a row, and the lambda prints element k by its real
    // index in x. end_partial is true from the printers of the whole vector and false from the two
    // range printers.
    int_vector::print_rows(file, first, last, per_row, end_partial, lead,
                           [&](int k) { x[k].print(file, digits); });
}

}  // namespace

void DComplexVector::print(FILE* file, const char* title, int digits, int per_row) const {
    if (!file) return;
    int_vector::print_title(file, title);
    // A row opens with the index of its first element: with per_row = 4 the rows start at 1, 5 and
    // 9. The cast matches the %u conversion.
    put_elements(file, data, 1, length, digits, per_row, true,
                 [file](int k) { std::fprintf(file, "%5u | ", static_cast<unsigned>(k)); });
}

void DComplexVector::print_range(FILE* file, int first, int last, const char* title, int digits,
                                 int per_row) const {
    if (!file) return;
    int_vector::print_title(file, title);
    // The bounds are clamped to 1..length, so asking for 0..99 of a 7-element vector prints 1..7.
    // The title has been written by then, also when the range turns out empty.
    put_elements(file, data, std::max(first, 1), std::min(last, length), digits, per_row, false,
                 [file](int k) { std::fprintf(file, "%5u | ", static_cast<unsigned>(k)); });
}

void DComplexVector::print_named(FILE* file, const char* name, int digits, int per_row) const {
    if (!file) return;
    const char* text = text_or_null(name);
    // The width of the name becomes the indent of the continuation rows, which lines them up under
    // the first row.
    const int pad = static_cast<int>(std::strlen(text));
    std::fputs(text, file);
    // An empty vector still shows its name, and the line is ended here because no element row
    // follows.
    if (length == 0) {
        std::fputc('\n', file);
        return;
    }
    put_elements(file, data, 1, length, digits, per_row, true, [file, pad](int k) {
        // The first row has no lead since the name already stands there. For a name of three
        // characters the later rows open with three blanks and a bar.
        if (k > 1) std::fprintf(file, "%*s| ", pad, "");
    });
}

void DComplexVector::print_named_range(FILE* file, int first, int last, const char* name,
                                       int digits, int per_row) const {
    if (!file) return;
    first = std::max(first, 1);
    last = std::min(last, length);
    // The range is clamped and tested before the name is written, so an empty range prints nothing
    // at all, whereas print_range would still print its title.
    if (last < first) return;
    const char* text = text_or_null(name);
    const int pad = static_cast<int>(std::strlen(text));
    std::fputs(text, file);
    put_elements(file, data, first, last, digits, per_row, false,
                 [file, pad](int) { std::fprintf(file, "%*s| ", pad, ""); });
}

void DComplexVector::print_values(FILE* file, int digits, int per_row) const {
    if (!file) return;
    // The empty lead leaves the rows without index or bar, for bare values.
    put_elements(file, data, 1, length, digits, per_row, true, [](int) {});
}

// ---- reference reporters ------------------------------------------------------------------

void DComplexVector::ref_create_error(int32_t len, int32_t lim) const {
    // The text stays near 100 characters even with full-width integers and a 64-bit pointer, and
    // snprintf would cut a longer one. It names the requested length and limit first, then the
    // state the vector has now. limit is cast because a variadic call does not convert it to the
    // type %d expects.
    char message[136];
    std::snprintf(message, sizeof message, "CREATE DComplexVectorREF(%d,%d) was(%d,%d,%p)", len,
                  lim, length, static_cast<int32_t>(limit), static_cast<const void*>(data));
    trap(message);
}

void DComplexVector::ref_resize_error(int32_t len, int32_t lim) const {
    char message[136];
    std::snprintf(message, sizeof message, "RESIZE DComplexVectorREF(%d,%d) was(%d,%d,%p)", len,
                  lim, length, static_cast<int32_t>(limit), static_cast<const void*>(data));
    trap(message);
}

void DComplexVector::ref_release_error() const {
    // A release requests no shape, so only the present state is reported.
    char message[136];
    std::snprintf(message, sizeof message, "RELEASE DComplexVectorREF was(%d,%d,%p)", length,
                  static_cast<int32_t>(limit), static_cast<const void*>(data));
    trap(message);
}

// ---- pool forms -----------------------------------------------------------------------------

namespace {

/// The operands of one pool call of an element-wise form.
struct ComplexVectorJob {
    // One record serves all chunks of a call, so the job bodies only read it; what they write are
    // the target's elements inside their own range.
    DComplexVector* target = nullptr;     ///< Not owned. Written (reductions: read).
    const DComplexVector* op1 = nullptr;  ///< Not owned.
    const DComplexVector* op2 = nullptr;  ///< Not owned.
    const DComplexVector* op3 = nullptr;  ///< Not owned.
    double scalars[6] = {};               ///< Up to three complex weights or one constant.

    // Weights lie as pairs of real and imaginary part: weight 0 in scalars[0] and [1], weight 2 in
    // scalars[4] and [5]. i must therefore be 0 to 2, and run fills the array in the same layout.
    DComplex weight(int i) const { return {scalars[2 * i], scalars[2 * i + 1]}; }
};

using JobBody = void (*)(ComplexVectorJob&, int32_t, int32_t, int32_t);

// Adapts a typed body to the callback signature of the service threads. Body is a template
// argument, so each one gets its own function and the record need not carry a function pointer.
// The cast from void* is unchecked: the record passed along must be a ComplexVectorJob.
template <JobBody Body>
int job_of(void* record, int32_t first, int32_t last, int32_t worker, ThreadIndex) {
    Body(*static_cast<ComplexVectorJob*>(record), first, last, worker);
    return 0;
}

using Vec = DComplexVector;

// Job bodies built from the range forms, one per signature.
template <Vec& (Vec::*Op)(int, int)>
void self_body(ComplexVectorJob& r, int32_t f, int32_t l, int32_t) {
    (r.target->*Op)(f, l);
}
// The member pointer is a template argument, so one body serves the add, subtract, multiply and
// divide forms; the constant travels as weight 0.
template <Vec& (Vec::*Op)(int, int, const DComplex&)>
void constant_body(ComplexVectorJob& r, int32_t f, int32_t l, int32_t) {
    (r.target->*Op)(f, l, r.weight(0));
}
// op1 is dereferenced without a test, so a form using this body has to set .a in its Operands.
template <Vec& (Vec::*Op)(const Vec&, int, int)>
void operand_body(ComplexVectorJob& r, int32_t f, int32_t l, int32_t) {
    (r.target->*Op)(*r.op1, f, l);
}
template <Vec& (Vec::*Op)(const Vec&, int, int, const DComplex&)>
void weighted_body(ComplexVectorJob& r, int32_t f, int32_t l, int32_t) {
    (r.target->*Op)(*r.op1, f, l, r.weight(0));
}
// op1 becomes the left operand and op2 the right one, which matters for the difference and the
// quotient.
template <Vec& (Vec::*Op)(const Vec&, const Vec&, int, int)>
void pair_body(ComplexVectorJob& r, int32_t f, int32_t l, int32_t) {
    (r.target->*Op)(*r.op1, *r.op2, f, l);
}

// op2 carries the weight, matching a + w b in zaxpy_range.
void zaxpy_body(ComplexVectorJob& r, int32_t f, int32_t l, int32_t) {
    r.target->zaxpy_range(*r.op1, *r.op2, f, l, r.weight(0));
}
void twosum_body(ComplexVectorJob& r, int32_t f, int32_t l, int32_t) {
    r.target->twosum_range(*r.op1, *r.op2, f, l, r.weight(0), r.weight(1));
}
void threesum_body(ComplexVectorJob& r, int32_t f, int32_t l, int32_t) {
    r.target->threesum_range(*r.op1, *r.op2, *r.op3, f, l, r.weight(0), r.weight(1));
}
void threesum3_body(ComplexVectorJob& r, int32_t f, int32_t l, int32_t) {
    r.target->threesum3_range(*r.op1, *r.op2, *r.op3, f, l, r.weight(0), r.weight(1), r.weight(2));
}

/// The operands and weights of one call.
struct Operands {
    // Members left out of the braces at a call stay null or zero. run copies all of them
    // regardless, and each body reads only those its form uses, so the braces must name everything
    // that body needs.
    const Vec* a = nullptr;
    const Vec* b = nullptr;
    const Vec* c = nullptr;
    DComplex w[3] = {};
};

/// Runs Body over the first n positions of x.
template <JobBody Body>
void run(const Vec& x, int n, ServiceThreadVector* pool, const char* label,
         const Operands& o = {}) {
    // The record lives in this stack frame and the workers reach it through a pointer, so this
    // relies on chunked_service returning only when all chunks are done.
    ComplexVectorJob record;
    // The cast removes the const of the parameter for the record's writable target. run_fitted and
    // run_over, which call this, both start from a non-const vector, so writing through the
    // pointer is allowed.
    record.target = const_cast<Vec*>(&x);
    record.op1 = o.a;
    record.op2 = o.b;
    record.op3 = o.c;
    for (int i = 0; i < 3; ++i) {
        record.scalars[2 * i] = o.w[i].re;
        record.scalars[2 * i + 1] = o.w[i].im;
    }
    // The pool is dereferenced without a test here; the forms that lead to this call ask
    // splits(pool) first and take their serial route when it declines.
    pool->chunked_service(job_of<Body>, &record, n, label, service_grain::elements);
}

/// The forms with a vector operand: x takes a's length before the split.
template <JobBody Body>
Vec& run_fitted(Vec& x, const Vec& a, ServiceThreadVector* pool, const char* label,
                const Operands& o) {
    // The resize happens on the calling thread before any chunk starts, because the range forms do
    // not resize and the storage must not move while workers write to it.
    if (x.length != a.length) x.resize(a.length, -1);
    run<Body>(x, x.length, pool, label, o);
    return x;
}

template <JobBody Body>
Vec& run_over(Vec& x, ServiceThreadVector* pool, const char* label, const Operands& o = {}) {
    // x keeps its present length, which becomes the range. Any operands must therefore already
    // reach x.length, as nothing compares them here.
    run<Body>(x, x.length, pool, label, o);
    return x;
}

/// A complex sum of the fixed blocks: each block's sum (the range form's,
/// in double) as two values, both parts added pairwise.
template <class Body>
DComplex blocked_sum(int n, const Body& block_sum, ServiceThreadVector* pool, const char* label) {
    // The real and imaginary sums are reduced as two independent slots. They arrive in double from
    // the range form, are widened for the reduction and are narrowed to double again at the end.
    const auto body = [&block_sum](int32_t f, int32_t l, long double* v) {
        const DComplex s = block_sum(f, l);
        v[0] = s.re;
        v[1] = s.im;
    };
    const auto v = blocked::reduce<2>(n, body, pool, label, service_grain::elements);
    return {static_cast<double>(v.v[0]), static_cast<double>(v.v[1])};
}

}  // namespace

namespace parallel {

Vec& negate(Vec& x, ServiceThreadVector* pool) {
    // The element-wise pool forms share this pattern: without a pool that splits, the serial
    // member does the work; otherwise the matching range form is cut into chunks. A change to an
    // operation has to reach both routes, or results would depend on the number of workers.
    if (!splits(pool)) return x.negate_serial();
    return run_over<self_body<&Vec::negate_range>>(x, pool, "DComplexVector::negate");
}

Vec& abs(Vec& x, ServiceThreadVector* pool) {
    if (!splits(pool)) return x.abs_serial();
    return run_over<self_body<&Vec::abs_range>>(x, pool, "DComplexVector::abs");
}

Vec& addc(Vec& x, ServiceThreadVector* pool, const DComplex& z) {
    if (!splits(pool)) return x += z;
    // Operands stores the constant by value, so z may refer to an element of x that a worker
    // overwrites.
    return run_over<constant_body<&Vec::addc_range>>(x, pool, "DComplexVector::addc", {.w = {z}});
}

Vec& subc(Vec& x, ServiceThreadVector* pool, const DComplex& z) {
    if (!splits(pool)) return x -= z;
    return run_over<constant_body<&Vec::subc_range>>(x, pool, "DComplexVector::subc", {.w = {z}});
}

Vec& mulc(Vec& x, ServiceThreadVector* pool, const DComplex& z) {
    if (!splits(pool)) return x *= z;
    return run_over<constant_body<&Vec::mulc_range>>(x, pool, "DComplexVector::mulc", {.w = {z}});
}

Vec& divc(Vec& x, ServiceThreadVector* pool, const DComplex& z) {
    if (!splits(pool)) return x /= z;
    return run_over<constant_body<&Vec::divc_range>>(x, pool, "DComplexVector::divc", {.w = {z}});
}

Vec& copy(Vec& x, const Vec& v, ServiceThreadVector* pool) {
    if (!splits(pool)) return x = v;
    // The resize in run_fitted gives x the length of v, and the chunks then copy disjoint parts.
    // With x being v, each chunk finds the same vector and moves nothing.
    return run_fitted<operand_body<&Vec::copy_range>>(x, v, pool, "DComplexVector::copy",
                                                      {.a = &v});
}

Vec& add(Vec& x, const Vec& v, ServiceThreadVector* pool) {
    if (!splits(pool)) return x += v;
    return run_fitted<operand_body<&Vec::add_range>>(x, v, pool, "DComplexVector::add", {.a = &v});
}

Vec& addw(Vec& x, const Vec& v, ServiceThreadVector* pool, const DComplex& w) {
    if (!splits(pool)) return x.addw_serial(v, w);
    // v is op1 and w is weight 0, the two places weighted_body reads.
    return run_fitted<weighted_body<&Vec::addw_range>>(x, v, pool, "DComplexVector::addw",
                                                       {.a = &v, .w = {w}});
}

Vec& sub(Vec& x, const Vec& v, ServiceThreadVector* pool) {
    if (!splits(pool)) return x -= v;
    return run_fitted<operand_body<&Vec::sub_range>>(x, v, pool, "DComplexVector::sub", {.a = &v});
}

Vec& subw(Vec& x, const Vec& v, ServiceThreadVector* pool, const DComplex& w) {
    if (!splits(pool)) return x.subw_serial(v, w);
    return run_fitted<weighted_body<&Vec::subw_range>>(x, v, pool, "DComplexVector::subw",
                                                       {.a = &v, .w = {w}});
}

Vec& mul(Vec& x, const Vec& v, ServiceThreadVector* pool) {
    if (!splits(pool)) return x *= v;
    return run_fitted<operand_body<&Vec::mul_range>>(x, v, pool, "DComplexVector::mul", {.a = &v});
}

Vec& div(Vec& x, const Vec& v, ServiceThreadVector* pool) {
    if (!splits(pool)) return x /= v;
    return run_fitted<operand_body<&Vec::div_range>>(x, v, pool, "DComplexVector::div", {.a = &v});
}

Vec& sum(Vec& x, const Vec& a, const Vec& b, ServiceThreadVector* pool) {
    if (!splits(pool)) return x.sum_serial(a, b);
    // a is used twice, as the vector whose length x takes and as the left operand. b must hold at
    // least as many elements, because its length is not compared on this route.
    return run_fitted<pair_body<&Vec::sum_range>>(x, a, pool, "DComplexVector::sum",
                                                  {.a = &a, .b = &b});
}

Vec& diff(Vec& x, const Vec& a, const Vec& b, ServiceThreadVector* pool) {
    if (!splits(pool)) return x.diff_serial(a, b);
    return run_fitted<pair_body<&Vec::diff_range>>(x, a, pool, "DComplexVector::diff",
                                                   {.a = &a, .b = &b});
}

Vec& prod(Vec& x, const Vec& a, const Vec& b, ServiceThreadVector* pool) {
    if (!splits(pool)) return x.prod_serial(a, b);
    return run_fitted<pair_body<&Vec::prod_range>>(x, a, pool, "DComplexVector::prod",
                                                   {.a = &a, .b = &b});
}

Vec& quot(Vec& x, const Vec& a, const Vec& b, ServiceThreadVector* pool) {
    if (!splits(pool)) return x.quot_serial(a, b);
    // a holds the dividends and sets the length; b holds the divisors.
    return run_fitted<pair_body<&Vec::quot_range>>(x, a, pool, "DComplexVector::quot",
                                                   {.a = &a, .b = &b});
}

DComplex selfdot(const Vec& x, int n, ServiceThreadVector* pool) {
    // There is no splits test here: the pool, null included, goes straight to the block reduction,
    // which is how selfdot_serial runs on the calling thread.
    return blocked_sum(
        count_of(n, x.length), [&x](int32_t f, int32_t l) { return x.selfdot_range(f, l); }, pool,
        "DComplexVector::selfdot");
}

DComplex dot(const Vec& x, const Vec& v, int n, ServiceThreadVector* pool) {
    // The count is limited by x.length alone, so v must hold at least that many elements.
    return blocked_sum(
        count_of(n, x.length), [&x, &v](int32_t f, int32_t l) { return x.dot_range(v, f, l); },
        pool, "DComplexVector::dot");
}

Vec& zaxpy(Vec& x, const Vec& a, const Vec& b, ServiceThreadVector* pool, const DComplex& w) {
    if (!splits(pool)) return x.zaxpy_serial(a, b, w);
    // On this route x is not fitted to the operands: the range is its present length, so x must
    // already have the length of a and b, which fit_combination arranges on the serial route.
    return run_over<zaxpy_body>(x, pool, "DComplexVector::zaxpy", {.a = &a, .b = &b, .w = {w}});
}

Vec& zaxpy(Vec& x, DComplex& norm_result, DComplex& norm_step, const Vec& a, const Vec& b,
           ServiceThreadVector* pool, const DComplex& w) {
    if (!splits(pool)) return x.zaxpy_serial(norm_result, norm_step, a, b, w);
    // As in the plain pool form, x must come in with the operands' length, since the block routine
    // covers 1..x.length and does not resize.
    zaxpy_norms_blocks(x, norm_result, norm_step, a, b, pool, w);
    return x;
}

void zaxpy_norms_blocks(Vec& x, DComplex& norm_result, DComplex& norm_step, const Vec& a,
                        const Vec& b, ServiceThreadVector* pool, const DComplex& w) {
    const auto body = [&x, &a, &b, &w](int32_t f, int32_t l, long double* v) {
        DComplex result_sum;
        DComplex step_sum;
        x.zaxpy_norms_range(result_sum, step_sum, a, b, f, l, w);
        // The slots hold the result sum in 0 and 1 and the step sum in 2 and 3. The code after the
        // reduction reads them back by the same numbers, so both places have to change together.
        v[0] = result_sum.re;
        v[1] = result_sum.im;
        v[2] = step_sum.re;
        v[3] = step_sum.im;
    };
    const auto v =
        blocked::reduce<4>(x.length, body, pool, "DComplexVector::zaxpy", service_grain::elements);
    // The norm is the root of the modulus of the complex sum of squares, stored as a real value. A
    // single element (3, 4) has the square (-7, 24), of modulus 25, and gives 5. Because nothing
    // is conjugated, the elements (1, 0) and (0, 1) cancel and give 0 for a vector that is not
    // zero.
    norm_result =
        DComplex(DComplex::sqrt_modulus(static_cast<double>(v.v[0]), static_cast<double>(v.v[1])));
    norm_step =
        DComplex(DComplex::sqrt_modulus(static_cast<double>(v.v[2]), static_cast<double>(v.v[3])));
}

Vec& twosum(Vec& x, const Vec& a, const Vec& b, ServiceThreadVector* pool, const DComplex& w1,
            const DComplex& w2) {
    if (!splits(pool)) return x.twosum_serial(a, b, w1, w2);
    // w1 belongs to a and w2 to b. The range is again x's present length, without a fit on this
    // route.
    return run_over<twosum_body>(x, pool, "DComplexVector::twosum",
                                 {.a = &a, .b = &b, .w = {w1, w2}});
}

Vec& threesum(Vec& x, const Vec& a, const Vec& b, const Vec& c, ServiceThreadVector* pool,
              const DComplex& w1, const DComplex& w2) {
    if (!splits(pool)) return x.threesum_serial(a, b, c, w1, w2);
    // Two weights select the body that takes a unweighted; weight 0 then goes to b and weight 1 to
    // c.
    return run_over<threesum_body>(x, pool, "DComplexVector::threesum",
                                   {.a = &a, .b = &b, .c = &c, .w = {w1, w2}});
}

Vec& threesum(Vec& x, const Vec& a, const Vec& b, const Vec& c, ServiceThreadVector* pool,
              const DComplex& w1, const DComplex& w2, const DComplex& w3) {
    if (!splits(pool)) return x.threesum_serial(a, b, c, w1, w2, w3);
    // All three weights are filled, weight 0 now belonging to a, so this needs a body of its own.
    return run_over<threesum3_body>(x, pool, "DComplexVector::threesum",
                                    {.a = &a, .b = &b, .c = &c, .w = {w1, w2, w3}});
}

}  // namespace parallel

// ---- DComplexVector2 ------------------------------------------------------------------------

DComplexVector2& DComplexVector2::negate() {
    return each_row([](DComplexVector& x) { x.negate_serial(); });
}

DComplexVector2& DComplexVector2::sum(const DComplexVector2& a, const DComplexVector2& b) {
    // sum_serial fits each result row to the matching row of a, so the rows need not share one
    // length.
    return combine_rows(a, b, [](Vec& x, const Vec& y, const Vec& z) { x.sum_serial(y, z); });
}

DComplexVector2& DComplexVector2::diff(const DComplexVector2& a, const DComplexVector2& b) {
    return combine_rows(a, b, [](Vec& x, const Vec& y, const Vec& z) { x.diff_serial(y, z); });
}

DComplexVector2& DComplexVector2::prod(const DComplexVector2& a, const DComplexVector2& b) {
    return combine_rows(a, b, [](Vec& x, const Vec& y, const Vec& z) { x.prod_serial(y, z); });
}

DComplexVector2& DComplexVector2::quot(const DComplexVector2& a, const DComplexVector2& b) {
    return combine_rows(a, b, [](Vec& x, const Vec& y, const Vec& z) { x.quot_serial(y, z); });
}

DComplexVector2& DComplexVector2::zaxpy(const DComplexVector2& a, const DComplexVector2& b,
                                        double x) {
    fit_combination(a, b);
    // The rows are passed with b first because zaxpy_serial weights its second operand, so each
    // row becomes b + x a. With a = 2, b = 5 and x = 3 the result is 11. The real x is widened to
    // (x, 0).
    for (int r = 1; r <= count; ++r) rows[r].zaxpy_serial(b.rows[r], a.rows[r], DComplex(x));
    return *this;
}

DComplexVector2& DComplexVector2::twosum(const DComplexVector2& a, const DComplexVector2& b,
                                         double x, double y) {
    fit_combination(a, b);
    // x weights a and y weights b, both converted to complex values with imaginary part 0. With a
    // = 2, b = 5, x = 3 and y = 1 the result is 11.
    for (int r = 1; r <= count; ++r) rows[r].twosum_serial(a.rows[r], b.rows[r], x, y);
    return *this;
}

DComplexVector2& DComplexVector2::negate(ServiceThreadVector* pool) {
    // The pool is applied inside a row, not across rows: each row is split on its own, so the gain
    // depends on the length of the rows rather than on their number.
    return each_row([pool](Vec& x) { parallel::negate(x, pool); });
}

DComplexVector2& DComplexVector2::copy(const DComplexVector2& a, ServiceThreadVector* pool) {
    // Copying onto itself returns before the count or any row is touched.
    if (&a == this) return *this;
    // The row table is resized only when it cannot hold a.count rows. Otherwise the existing rows
    // are reused, and parallel::copy brings each one to the length of its source.
    if (limit < a.count) Resize(a.count, a.limit);
    // Set before the rows are visited, so that the copy covers a's rows and not the previous
    // number.
    count = a.count;
    return each_row_with(a, [pool](Vec& x, const Vec& y) { parallel::copy(x, y, pool); });
}

DComplexVector2& DComplexVector2::add(const DComplexVector2& a, ServiceThreadVector* pool) {
    return each_row_with(a, [pool](Vec& x, const Vec& y) { parallel::add(x, y, pool); });
}

DComplexVector2& DComplexVector2::sub(const DComplexVector2& a, ServiceThreadVector* pool) {
    return each_row_with(a, [pool](Vec& x, const Vec& y) { parallel::sub(x, y, pool); });
}

DComplexVector2& DComplexVector2::mul(const DComplexVector2& a, ServiceThreadVector* pool) {
    return each_row_with(a, [pool](Vec& x, const Vec& y) { parallel::mul(x, y, pool); });
}

DComplexVector2& DComplexVector2::div(const DComplexVector2& a, ServiceThreadVector* pool) {
    return each_row_with(a, [pool](Vec& x, const Vec& y) { parallel::div(x, y, pool); });
}

DComplexVector2& DComplexVector2::addc(ServiceThreadVector* pool, double x) {
    // The real x arrives as (x, 0), so only the real parts are shifted.
    return each_row([pool, x](Vec& v) { parallel::addc(v, pool, x); });
}

DComplexVector2& DComplexVector2::subc(ServiceThreadVector* pool, double x) {
    return each_row([pool, x](Vec& v) { parallel::subc(v, pool, x); });
}

DComplexVector2& DComplexVector2::mulc(ServiceThreadVector* pool, double x) {
    return each_row([pool, x](Vec& v) { parallel::mulc(v, pool, x); });
}

DComplexVector2& DComplexVector2::divc(ServiceThreadVector* pool, double x) {
    // x is converted to (x, 0) and goes through the general complex quotient, which divides by x *
    // x. x * x must therefore stay in range: x = 1e-200 is not zero, but its square underflows to
    // 0.
    return each_row([pool, x](Vec& v) { parallel::divc(v, pool, x); });
}

DComplexVector2& DComplexVector2::sum(const DComplexVector2& a, const DComplexVector2& b,
                                      ServiceThreadVector* pool) {
    // The lambda takes the pool along and parallel::sum decides for each row whether to split it;
    // the result row takes the length of a's row either way.
    return combine_rows(
        a, b, [pool](Vec& x, const Vec& y, const Vec& z) { parallel::sum(x, y, z, pool); });
}

DComplexVector2& DComplexVector2::diff(const DComplexVector2& a, const DComplexVector2& b,
                                       ServiceThreadVector* pool) {
    return combine_rows(
        a, b, [pool](Vec& x, const Vec& y, const Vec& z) { parallel::diff(x, y, z, pool); });
}

DComplexVector2& DComplexVector2::prod(const DComplexVector2& a, const DComplexVector2& b,
                                       ServiceThreadVector* pool) {
    return combine_rows(
        a, b, [pool](Vec& x, const Vec& y, const Vec& z) { parallel::prod(x, y, z, pool); });
}

DComplexVector2& DComplexVector2::quot(const DComplexVector2& a, const DComplexVector2& b,
                                       ServiceThreadVector* pool) {
    return combine_rows(
        a, b, [pool](Vec& x, const Vec& y, const Vec& z) { parallel::quot(x, y, z, pool); });
}

DComplexVector2& DComplexVector2::vsqrt(const DComplexVector2& other, ServiceThreadVector* pool) {
    Resize(other.count, other.limit);
    if (count >= 1) rows[1].vsqrt(other.rows[1], pool);
    return *this;
}

void DComplexVector2::print_columns(FILE* file, const char* title, int digits, int per_row) const {
    if (!file) return;
    // The real parts in rows of the same lengths, printed by the real column printer.
    DVector2 reals;
    // The real matrix is a local copy, so this vector is not changed and the cost is one extra
    // double per element while printing.
    reals.Resize(count, 0);
    for (int r = 1; r <= count; ++r) {
        const Vec& row = rows[r];
        // Rows may differ in length, so each is sized on its own before its elements are assigned.
        reals[r].resize(row.length, -1);
        // The imaginary parts are dropped: an element (3, 4) appears as 3.
        for (int k = 1; k <= row.length; ++k) reals[r][k] = row[k].re;
    }
    reals.print_columns(file, title, digits, per_row);
}
