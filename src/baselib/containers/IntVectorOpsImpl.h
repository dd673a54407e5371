/*
 * Edits, searches, sorts, combines and prints integer vectors whose elements sit at data[1] to
 * data[length], so position 0 is free to mean "not found". The limit field is the room available,
 * and a step that may grow the storage can move it, so a pointer taken from data earlier must be
 * read again afterwards. Arithmetic goes through small free functions that compute in an unsigned
 * type and so wrap; lambdas hand them to map_with, map_const and map_pair, which own the loops and
 * the operand checks. Sorting and printing pass the unshifted data pointer, or callbacks that take
 * a position, to shared helpers.
 */
#pragma once
/// Bodies of the integer vector operations. Included only by the source file
/// of each integer vector class, which instantiates `IntVectorOps` for its
/// element type once; other code sees the declarations in IntVectorOps.h.

#include <algorithm>
#include <cstring>
#include <utility>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "containers/IntVectorOps.h"

namespace int_vector {

/// Unsigned type of at least 32 bits that holds every value of T modulo its
/// width: arithmetic on it wraps and never promotes to a signed int.
template <typename T>
using wide_unsigned = std::conditional_t<(sizeof(T) <= sizeof(uint32_t)), uint32_t, uint64_t>;

// Adds modulo the width of T. As int8_t, 100 + 100 is 200 in the wide type and comes back as -56.
template <typename T>
inline T wrap_add(T a, T b) {
    using W = wide_unsigned<T>;
    return static_cast<T>(static_cast<W>(a) + static_cast<W>(b));
}
template <typename T>
inline T wrap_sub(T a, T b) {
    using W = wide_unsigned<T>;
    return static_cast<T>(static_cast<W>(a) - static_cast<W>(b));
}
// Multiplies modulo the width of T. Two uint16_t values of 65535 would be promoted to int and
// overflow it; as uint32_t they give 4294836225, whose low 16 bits are 1.
template <typename T>
inline T wrap_mul(T a, T b) {
    using W = wide_unsigned<T>;
    return static_cast<T>(static_cast<W>(a) * static_cast<W>(b));
}
// Subtracts from zero in the unsigned type, so the most negative value, which has no positive
// counterpart, maps to itself: -128 stays -128 as int8_t.
template <typename T>
inline T wrap_neg(T a) {
    using W = wide_unsigned<T>;
    return static_cast<T>(W{0} - static_cast<W>(a));
}
/// Truncating division with a nonzero divisor; the one overflowing quotient
/// (the most negative value by -1) wraps instead of faulting.
template <typename T>
inline T wrap_div(T a, T b) {
    if constexpr (std::is_signed_v<T>) {
        // Negation equals division by -1 for the values that have a quotient in T, and for the
        // most negative one it avoids the division that would trap.
        if (b == -1) return wrap_neg(a);
    }
    // The quotient is cut toward zero: -7 / 2 gives -3.
    return static_cast<T>(a / b);
}
/// Magnitude of a value; an unsigned value is its own magnitude.
template <typename T>
inline wide_unsigned<T> magnitude(T v) {
    using W = wide_unsigned<T>;
    if constexpr (std::is_signed_v<T>) {
        // Subtracting in the unsigned type gives the most negative value a true magnitude: -128 as
        // int8_t becomes 128, which T itself could not hold.
        if (v < 0) return W{0} - static_cast<W>(v);
    }
    return static_cast<W>(v);
}
// Reverses the byte order of one element, so 0x1234 becomes 0x3412. The cast to the unsigned type
// of the same size keeps the bit pattern of a negative value intact.
template <typename T>
inline T byte_swapped(T v) {
    if constexpr (sizeof(T) == 1) {
        return v;
    } else if constexpr (sizeof(T) == 2) {
        return static_cast<T>(__builtin_bswap16(static_cast<uint16_t>(v)));
    } else if constexpr (sizeof(T) == 4) {
        return static_cast<T>(__builtin_bswap32(static_cast<uint32_t>(v)));
    } else {
        return static_cast<T>(__builtin_bswap64(static_cast<uint64_t>(v)));
    }
}

}  // namespace int_vector

// The two macros spell the heading shared by the member definitions below. They are undefined
// again at the end so that they do not leak into the including source file.
#define INT_VECTOR_TEMPLATE template <typename T, typename Derived, typename Perm>
#define INT_VECTOR IntVectorOps<T, Derived, Perm>

// ---- filling, loading and appending ------------------------------------------

INT_VECTOR_TEMPLATE
void INT_VECTOR::fill(value_arg v) {
    // Overwrites the existing elements only; length stays as it is, so an empty vector stays
    // empty.
    std::fill(this->data + 1, this->data + 1 + this->length, static_cast<T>(v));
}

INT_VECTOR_TEMPLATE
void INT_VECTOR::load(const T* p, int32_t m) {
    // The old contents need not survive, so a resize happens only when the length differs. The
    // source must hold m elements and must not overlap this storage, as memcpy requires; with m of
    // 0 it is not read at all.
    if (m != this->length) this->resize(m, -1);
    if (m > 0) std::memcpy(this->data + 1, p, sizeof(T) * static_cast<size_t>(m));
}

// Appends in argument order and returns the result of the last push. push3, push4 and push5 each
// build on the next shorter form and follow the same rule.
INT_VECTOR_TEMPLATE
int32_t INT_VECTOR::push2(value_arg v1, value_arg v2) {
    push(v1);
    return push(v2);
}

INT_VECTOR_TEMPLATE
int32_t INT_VECTOR::push3(value_arg v1, value_arg v2, value_arg v3) {
    push2(v1, v2);
    return push(v3);
}

INT_VECTOR_TEMPLATE
int32_t INT_VECTOR::push4(value_arg v1, value_arg v2, value_arg v3, value_arg v4) {
    push3(v1, v2, v3);
    return push(v4);
}

INT_VECTOR_TEMPLATE
int32_t INT_VECTOR::push5(value_arg v1, value_arg v2, value_arg v3, value_arg v4, value_arg v5) {
    push4(v1, v2, v3, v4);
    return push(v5);
}

INT_VECTOR_TEMPLATE
void INT_VECTOR::append(const Derived& b) {
    // b may be this vector, whose storage moves as it grows: read it afresh.
    const int32_t n = b.length;
    // The count was fixed before the loop, so appending a vector to itself doubles it instead of
    // chasing its own growing end.
    for (int32_t k = 1; k <= n; ++k) this->append_value(b.data[k]);
}

// Returns the position of an equal element if there is one, otherwise the result of push. The
// search is linear, so building a long vector this way takes quadratic time.
INT_VECTOR_TEMPLATE
int32_t INT_VECTOR::push_unique(value_arg v) {
    const int32_t at = find(v);
    return at > 0 ? at : push(v);
}

// Treats 0 as "no value": it is not stored and the result is 0. The test is made after conversion
// to T, on the value that would really be stored. Other values are added only if not yet present.
INT_VECTOR_TEMPLATE
int32_t INT_VECTOR::push_nonzero(value_arg v) {
    return static_cast<T>(v) == 0 ? 0 : push_unique(v);
}

INT_VECTOR_TEMPLATE
void INT_VECTOR::push_nonzero2(value_arg v1, value_arg v2) {
    push_nonzero(v1);
    push_nonzero(v2);
}

INT_VECTOR_TEMPLATE
void INT_VECTOR::push_nonzero3(value_arg v1, value_arg v2, value_arg v3) {
    push_nonzero2(v1, v2);
    push_nonzero(v3);
}

// Adds the nonzero values of b that are not here yet, in b's order: [1, 2] merged with [2, 0, 3]
// becomes [1, 2, 3]. Zeros and duplicates already in this vector are left alone.
INT_VECTOR_TEMPLATE
void INT_VECTOR::merge(const Derived& b) {
    const int32_t n = b.length;
    for (int32_t k = 1; k <= n; ++k) push_nonzero(b.data[k]);
}

INT_VECTOR_TEMPLATE
int32_t INT_VECTOR::intersect(const Derived& a, const Derived& b) {
    // Clearing the length first means that neither operand may be this vector, since its elements
    // would be lost before they are read. The result follows the order of a, without zeros or
    // repeats: [3, 0, 5, 3] with [5, 3, 0] gives [3, 5].
    this->length = 0;
    const int32_t n = a.length;
    for (int32_t k = 1; k <= n; ++k) {
        const T v = a.data[k];
        if (v != 0 && b.find(v) > 0) push_unique(v);
    }
    return this->length;
}

// Replaces the contents with first, first + step and so on, and ends exactly at last even when the
// steps do not land on it: 1, 3, 9 gives 1, 4, 7, 9.
INT_VECTOR_TEMPLATE
int32_t INT_VECTOR::sequence(value_arg first_arg, value_arg step_arg, value_arg last_arg) {
    const T first = static_cast<T>(first_arg);
    const T step = static_cast<T>(step_arg);
    const T last = static_cast<T>(last_arg);
    // A zero step would divide by zero and make the count meaningless.
    double count = 1;
    if (step != 0) {
        // Adding just under 2 counts the starting element and rounds a partial step up. From 1 to
        // 10 by 1, 9 + 1.99999 is cut to 10 elements; from 1 to 9 by 3, 2.667 + 1.99999 is cut to
        // 4.
        count =
            (static_cast<double>(last) - static_cast<double>(first)) / static_cast<double>(step) +
            1.99999;
    }
    // The size is tested while still a double, because converting a value too large for int32_t
    // would be undefined.
    if (count >= static_cast<double>(vector_core::max_limit) + 1) {
        int_vector::sequence_error(count, Derived::names.class_name);
    }
    const int32_t n = count <= 0 ? 0 : static_cast<int32_t>(count);
    if (this->length != 0 || this->limit < n) this->resize(0, n);
    T v = first;
    // Writes n - 1 elements and leaves the final place to last. If n is 0 or 1, as with a zero
    // step or one leading away from last, the vector holds last alone.
    for (int32_t k = 1; k < n; ++k) {
        this->append_value(v);
        v = int_vector::wrap_add(v, step);
    }
    return this->append_value(last);
}

// ---- removing ------------------------------------------------------------------

INT_VECTOR_TEMPLATE
T INT_VECTOR::pop() {
    // An empty vector yields 0, which a caller cannot tell from a stored 0 without checking the
    // length first.
    if (this->length <= 0) return 0;
    return this->data[this->length--];
}

INT_VECTOR_TEMPLATE
T INT_VECTOR::shift() {
    // As with pop, 0 stands for an empty vector. The remaining elements all move down one place,
    // so the cost grows with the length, unlike pop.
    if (this->length <= 0) return 0;
    const T head = this->data[1];
    remove_at(1);
    return head;
}

// Removes the first match by moving the last element into its place, which is quick but breaks the
// order: [4, 7, 9, 5] without 7 becomes [4, 5, 9]. Use remove_value on an ascending vector.
INT_VECTOR_TEMPLATE
void INT_VECTOR::remove(value_arg v) {
    const int32_t k = find(v);
    // Without this test an absent value would overwrite data[0] and drop the last element.
    if (k == 0) return;
    this->data[k] = this->data[this->length];
    --this->length;
}

INT_VECTOR_TEMPLATE
void INT_VECTOR::remove_value(value_arg v) {
    // An absent value gives position 0, which remove_at ignores. The order of the other elements
    // is kept.
    remove_at(find(v));
}

INT_VECTOR_TEMPLATE
void INT_VECTOR::remove_at(int32_t k) {
    const int32_t n = this->length;
    // A position outside the vector changes nothing. For k equal to n the move below covers zero
    // bytes and only the length drops.
    if (k < 1 || k > n) return;
    std::memmove(this->data + k, this->data + k + 1, sizeof(T) * static_cast<size_t>(n - k));
    this->length = n - 1;
}

// Drops the elements before position k. With 5 elements and k = 3, three are kept and move to
// positions 1 to 3. A position outside the vector leaves it unchanged rather than emptying it.
INT_VECTOR_TEMPLATE
void INT_VECTOR::keep_from(int32_t k) {
    const int32_t n = this->length;
    if (k < 1 || k > n) return;
    const int32_t kept = n - k + 1;
    std::memmove(this->data + 1, this->data + k, sizeof(T) * static_cast<size_t>(kept));
    this->length = kept;
}

INT_VECTOR_TEMPLATE
void INT_VECTOR::compress() {
    T* x = this->data;
    int32_t kept = 0;
    for (int32_t k = 1; k <= this->length; ++k) {
        // kept never exceeds k - 1 before the increment, so a write lands on the element being
        // read or before it, and the nonzero values keep their order.
        if (x[k] != 0) x[++kept] = x[k];
    }
    this->length = kept;
}

// ---- searching and comparing -----------------------------------------------------

INT_VECTOR_TEMPLATE
int32_t INT_VECTOR::find(value_arg v) const {
    return find_from(v, 1);
}

// Returns the first position at or after start that holds the value, or 0. A start below 1 is
// taken as 1.
INT_VECTOR_TEMPLATE
int32_t INT_VECTOR::find_from(value_arg v, int32_t start) const {
    const T want = static_cast<T>(v);
    const T* x = this->data;
    int32_t k = std::max(start, 1);
#ifdef __SSE2__
    // The engine's index lists are searched all the time: eight 32-bit
    // elements are compared at once until a block holds the value, whose
    // first place the plain loop then finds.
    if constexpr (sizeof(T) == 4) {
        const __m128i w = _mm_set1_epi32(static_cast<int>(want));
        // Only full blocks are read, so the loads stay inside the elements; with 10 elements from
        // position 1, one block covers 1 to 8 and the plain loop takes 9 and 10. On a match k
        // stays at the start of the block.
        for (; k + 7 <= this->length; k += 8) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + k));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + k + 4));
            if (_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi32(a, w), _mm_cmpeq_epi32(b, w))))
                break;
        }
    }
#endif
    for (; k <= this->length; ++k) {
        if (x[k] == want) return k;
    }
    return 0;
}

// Finds the first element equal to the value or its negative. Comparing unsigned magnitudes lets
// the most negative value match itself without overflow.
INT_VECTOR_TEMPLATE
int32_t INT_VECTOR::find_abs(value_arg v) const {
    if constexpr (!std::is_signed_v<T>) {
        return find(v);
    } else {
        const auto want = int_vector::magnitude(static_cast<T>(v));
        const T* x = this->data;
        for (int32_t k = 1; k <= this->length; ++k) {
            if (int_vector::magnitude(x[k]) == want) return k;
        }
        return 0;
    }
}

// Widens the bounds passed in, so the caller must set min and max beforehand. An empty vector
// leaves them as they were, and calls on several vectors can accumulate one common range.
INT_VECTOR_TEMPLATE
void INT_VECTOR::range(T& min, T& max) const {
    const T* x = this->data;
    for (int32_t k = 1; k <= this->length; ++k) {
        if (x[k] < min) min = x[k];
        if (x[k] > max) max = x[k];
    }
}

INT_VECTOR_TEMPLATE
bool INT_VECTOR::same_elements(const Derived& b) const {
    const int32_t n = this->length;
    if (n != b.length) return false;
    // Plain integers can be compared bytewise. The test for 0 keeps memcmp from seeing the data
    // pointers of empty vectors.
    return n == 0 ||
           std::memcmp(this->data + 1, b.data + 1, sizeof(T) * static_cast<size_t>(n)) == 0;
}

// ---- ascending vectors -------------------------------------------------------------

INT_VECTOR_TEMPLATE
void INT_VECTOR::insert_sorted(value_arg v) {
    // Requires ascending order and keeps it: the value goes before the first larger element, and a
    // value already present is not added again.
    const T want = static_cast<T>(v);
    const T* x = this->data;
    const int32_t n = this->length;
    for (int32_t k = 1; k <= n; ++k) {
        if (x[k] == want) return;
        if (x[k] > want) {
            insert_at(k, want);
            return;
        }
    }
    this->append_value(want);
}

INT_VECTOR_TEMPLATE
void INT_VECTOR::merge_sorted(const Derived& b) {
    const int32_t n = b.length;
    // Each insertion finds its own place, so b itself may be in any order; only this vector must
    // be ascending.
    for (int32_t k = 1; k <= n; ++k) insert_sorted(b.data[k]);
}

// Puts the value at position k and moves the rest up; a k beyond the end, as with an empty vector,
// appends instead. Inserting 3 at position 2 of [2, 4, 8] first gives [2, 4, 8, 8], then [2, 4, 4,
// 8], then [2, 3, 4, 8].
INT_VECTOR_TEMPLATE
void INT_VECTOR::insert_at(int32_t k, value_arg v) {
    const int32_t n = this->length;
    if (k > n) {
        push(v);
        return;
    }
    // A position below 1 would write in front of the storage.
    if (k < 1) int_vector::position_error(k, n, Derived::names.class_name, "insert_at");
    this->append_value(this->data[n]);  // the one step that may grow the storage
    // Taken only after the append, since the storage may have moved. The last element already has
    // its copy, so n - k elements remain to be shifted.
    T* x = this->data;
    std::memmove(x + k + 1, x + k, sizeof(T) * static_cast<size_t>(n - k));
    x[k] = static_cast<T>(v);
}

// Finds the interval of an ascending vector that contains the value and returns its lower
// position. With at least two elements the result lies in 1 to n - 1, so a following element
// exists, even for values beyond either end. An empty vector gives 0. In [10, 20, 30, 40], 25
// gives 2.
INT_VECTOR_TEMPLATE
int32_t INT_VECTOR::bracket(value_arg x_arg, int32_t lo, int32_t hi) const {
    const int32_t n = this->length;
    if (n < 1) return 0;
    const T x = static_cast<T>(x_arg);
    const T* e = this->data;
    // A bound of 0 means the matching end of the vector; other bounds are clamped into it, so the
    // reads below stay inside the elements.
    int32_t l = lo == 0 ? 1 : std::clamp(lo, 1, n);
    int32_t h = hi == 0 ? n : std::clamp(hi, 1, n);
    if (e[l] >= x) return std::max(1, l - 1);
    if (e[h] <= x) return std::min(h, n - 1);
    // From here e[l] < x < e[h] holds at first, and each halving keeps e[l] <= x < e[h]. The loop
    // ends when l and h are neighbours.
    while (h - l > 1) {
        const int32_t mid = (l + h) >> 1;
        if (e[mid] > x) {
            h = mid;
        } else {
            l = mid;
        }
    }
    return l;
}

// Speeds up runs of nearby lookups by trying the interval found last time, then searching only the
// side where the value must lie. In [10, 20, 30, 40] with hint 2, 25 is answered at once, while 35
// searches positions 2 to 4 and leaves 3 in the hint.
INT_VECTOR_TEMPLATE
int32_t INT_VECTOR::bracket_hint(value_arg x_arg, int32_t* hint) const {
    if (!hint) return bracket(x_arg, 0, 0);
    const T x = static_cast<T>(x_arg);
    const int32_t h = *hint;
    int32_t answer;
    // A remembered position without a following element cannot be tried.
    if (h < 1 || h > this->length - 1) {
        answer = bracket(x_arg, 0, 0);
    } else if (x < this->data[h]) {
        answer = bracket(x_arg, 1, h);
    } else if (x <= this->data[h + 1]) {
        answer = h;
    } else {
        answer = bracket(x_arg, h, 0);
    }
    *hint = answer;
    return answer;
}

// ---- sorting -------------------------------------------------------------------------

INT_VECTOR_TEMPLATE
void INT_VECTOR::sort() {
    int_vector::exchange_sort(this->data, this->length);
}

INT_VECTOR_TEMPLATE
void INT_VECTOR::sort_with(Derived& companion) {
    const int32_t n = this->length;
    // The companion's data is handed over with this vector's length, so the two lengths must agree
    // before the sort begins.
    require(companion, n, "sort_with");
    int_vector::exchange_sort_with(this->data, companion.data, n);
}

INT_VECTOR_TEMPLATE
void INT_VECTOR::sort_index(Perm& p) const {
    // The order is delivered in p, which is fitted to this length first; the method is const, and
    // its keys are read through the unshifted data pointer.
    const int32_t n = this->length;
    int_vector::fit_permutation(p, n);
    int_vector::heap_sort_index_by(p.data, n, this->data);
}

INT_VECTOR_TEMPLATE
void INT_VECTOR::sort_index2(Perm& p, const Derived& key2) const {
    const int32_t n = this->length;
    // The second key is read at the same positions as this one, so its length is checked before p
    // is touched.
    require(key2, n, "sort_index2");
    int_vector::fit_permutation(p, n);
    int_vector::heap_sort_index_by(p.data, n, this->data, key2.data);
}

INT_VECTOR_TEMPLATE
void INT_VECTOR::sort_index3(Perm& p, const Derived& key2, const Derived& key3) const {
    const int32_t n = this->length;
    require(key2, n, "sort_index3");
    require(key3, n, "sort_index3");
    int_vector::fit_permutation(p, n);
    int_vector::heap_sort_index_by(p.data, n, this->data, key2.data, key3.data);
}

// ---- element-wise arithmetic -------------------------------------------------------------

INT_VECTOR_TEMPLATE
template <class Op>
Derived& INT_VECTOR::map_with(const Derived& b, const char* operation, Op op) {
    const int32_t n = this->length;
    require(b, n, operation);
    T* x = this->data;
    const T* y = b.data;
    for (int32_t k = 1; k <= n; ++k) x[k] = op(x[k], y[k]);
    return self();
}

INT_VECTOR_TEMPLATE
template <class Op>
Derived& INT_VECTOR::map_const(Op op) {
    T* x = this->data;
    for (int32_t k = 1; k <= this->length; ++k) x[k] = op(x[k]);
    return self();
}

INT_VECTOR_TEMPLATE
template <class Op>
Derived& INT_VECTOR::map_pair(const Derived& a, const Derived& b, const char* operation, Op op) {
    const int32_t m = a.length;
    // The operands are checked before this vector is resized or written.
    require(b, m, operation);
    // this may be a or b: neither needs growing then, as each holds m elements.
    if (this->limit < m) this->resize(m, std::min<int32_t>(a.limit, b.limit));
    this->length = m;
    T* x = this->data;
    const T* p = a.data;
    const T* q = b.data;
    for (int32_t k = 1; k <= m; ++k) x[k] = op(p[k], q[k]);
    return self();
}

INT_VECTOR_TEMPLATE
Derived& INT_VECTOR::negate() {
    return map_const([](T v) { return int_vector::wrap_neg(v); });
}

INT_VECTOR_TEMPLATE
Derived& INT_VECTOR::abs() {
    // An unsigned vector is its own absolute value and needs no loop. The most negative signed
    // value stays negative, because its negation wraps to itself.
    if constexpr (std::is_signed_v<T>) {
        map_const([](T v) { return v < 0 ? int_vector::wrap_neg(v) : v; });
    }
    return self();
}

INT_VECTOR_TEMPLATE
Derived& INT_VECTOR::abs_of(const Derived& b) {
    // If b is this vector the lengths match, no resize happens, and the magnitudes are formed in
    // place.
    if (this->length != b.length) this->resize(b.length, -1);
    T* x = this->data;
    const T* y = b.data;
    for (int32_t k = 1; k <= this->length; ++k) {
        x[k] = static_cast<T>(int_vector::magnitude(y[k]));
    }
    return self();
}

INT_VECTOR_TEMPLATE
Derived& INT_VECTOR::operator+=(const Derived& b) {
    return map_with(b, "operator+=", [](T u, T v) { return int_vector::wrap_add(u, v); });
}

INT_VECTOR_TEMPLATE
Derived& INT_VECTOR::operator-=(const Derived& b) {
    return map_with(b, "operator-=", [](T u, T v) { return int_vector::wrap_sub(u, v); });
}

INT_VECTOR_TEMPLATE
Derived& INT_VECTOR::operator*=(const Derived& b) {
    return map_with(b, "operator*=", [](T u, T v) { return int_vector::wrap_mul(u, v); });
}

INT_VECTOR_TEMPLATE
Derived& INT_VECTOR::operator/=(const Derived& b) {
    return map_with(b, "operator/=", [](T u, T v) {
        // The divisor is tested as each position is reached, so by then earlier positions already
        // hold their quotients.
        if (v == 0) int_vector::zero_divisor(Derived::names.class_name, "operator/=");
        return int_vector::wrap_div(u, v);
    });
}

INT_VECTOR_TEMPLATE
Derived& INT_VECTOR::addw(value_arg w, const Derived& b) {
    // Product and sum may each wrap, yet the result is right modulo the width of T. As int8_t, 10
    // + 100 * 3 takes 300 as 44 and gives 54, which is 310 modulo 256.
    const T s = static_cast<T>(w);
    return map_with(b, "addw",
                    [s](T u, T v) { return int_vector::wrap_add(u, int_vector::wrap_mul(s, v)); });
}

INT_VECTOR_TEMPLATE
Derived& INT_VECTOR::subw(value_arg w, const Derived& b) {
    const T s = static_cast<T>(w);
    return map_with(b, "subw",
                    [s](T u, T v) { return int_vector::wrap_sub(u, int_vector::wrap_mul(s, v)); });
}

INT_VECTOR_TEMPLATE
Derived& INT_VECTOR::operator+=(value_arg c) {
    const T s = static_cast<T>(c);
    return map_const([s](T v) { return int_vector::wrap_add(v, s); });
}

INT_VECTOR_TEMPLATE
Derived& INT_VECTOR::operator-=(value_arg c) {
    const T s = static_cast<T>(c);
    return map_const([s](T v) { return int_vector::wrap_sub(v, s); });
}

INT_VECTOR_TEMPLATE
Derived& INT_VECTOR::operator*=(value_arg c) {
    const T s = static_cast<T>(c);
    return map_const([s](T v) { return int_vector::wrap_mul(v, s); });
}

INT_VECTOR_TEMPLATE
Derived& INT_VECTOR::operator/=(value_arg c) {
    const T s = static_cast<T>(c);
    // One test before the loop is enough here, and it comes before any element changes. It applies
    // to an empty vector too.
    if (s == 0) int_vector::zero_divisor(Derived::names.class_name, "operator/=");
    return map_const([s](T v) { return int_vector::wrap_div(v, s); });
}

INT_VECTOR_TEMPLATE
Derived& INT_VECTOR::rsubc(value_arg c) {
    const T s = static_cast<T>(c);
    // Subtracts the elements from the constant, the reverse of operator-=: with c = 10, a signed
    // [3, 12] becomes [7, -2].
    return map_const([s](T v) { return int_vector::wrap_sub(s, v); });
}

INT_VECTOR_TEMPLATE
Derived& INT_VECTOR::scaled(value_arg w, const Derived& b) {
    // The old elements are ignored, but unlike sum or prod this does not resize the vector: its
    // length must already equal b's.
    const T s = static_cast<T>(w);
    return map_with(b, "scaled", [s](T, T v) { return int_vector::wrap_mul(s, v); });
}

INT_VECTOR_TEMPLATE
Derived& INT_VECTOR::sum(const Derived& a, const Derived& b) {
    return map_pair(a, b, "sum", [](T u, T v) { return int_vector::wrap_add(u, v); });
}

INT_VECTOR_TEMPLATE
Derived& INT_VECTOR::diff(const Derived& a, const Derived& b) {
    return map_pair(a, b, "diff", [](T u, T v) { return int_vector::wrap_sub(u, v); });
}

INT_VECTOR_TEMPLATE
Derived& INT_VECTOR::prod(const Derived& a, const Derived& b) {
    return map_pair(a, b, "prod", [](T u, T v) { return int_vector::wrap_mul(u, v); });
}

INT_VECTOR_TEMPLATE
Derived& INT_VECTOR::quot(const Derived& a, const Derived& b) {
    return map_pair(a, b, "quot", [](T u, T v) {
        if (v == 0) int_vector::zero_divisor(Derived::names.class_name, "quot");
        return int_vector::wrap_div(u, v);
    });
}

INT_VECTOR_TEMPLATE
Derived& INT_VECTOR::swap_bytes_of(const Derived& b) {
    // Matches b's length and at least its limit. When b is this vector neither condition holds, so
    // the bytes are swapped in place.
    if (this->length != b.length || this->limit < b.limit) this->resize(b.length, b.limit);
    T* x = this->data;
    const T* y = b.data;
    for (int32_t k = 1; k <= this->length; ++k) x[k] = int_vector::byte_swapped(y[k]);
    return self();
}

// ---- printing ------------------------------------------------------------------------------

INT_VECTOR_TEMPLATE
void INT_VECTOR::put_decimal(FILE* file, int width, T v) {
    // Widening to 64 bits lets one format serve each element size, and an 8-bit element prints as
    // a number, not as a character.
    if constexpr (std::is_signed_v<T>) {
        std::fprintf(file, "%*lld", width, static_cast<long long>(v));
    } else {
        std::fprintf(file, "%*llu", width, static_cast<unsigned long long>(v));
    }
}

INT_VECTOR_TEMPLATE
void INT_VECTOR::put_hex(FILE* file, int width, T v) {
    if constexpr (sizeof(T) == 8) {
        // The width covers the digits only; the trailing h comes on top, so 255 at width 4 prints
        // as two blanks, ff and h.
        std::fprintf(file, "%*llxh", width, static_cast<unsigned long long>(v));
    } else {
        // Conversion to unsigned keeps the sign of a narrow signed value: -1
        // shows all 32 bits set.
        std::fprintf(file, "%*xh", width, static_cast<unsigned>(v));
    }
}

INT_VECTOR_TEMPLATE
void INT_VECTOR::print(FILE* file, const char* title, int width, int per_row) const {
    if (!file) return;
    int_vector::print_title(file, title);
    const T* x = this->data;
    int_vector::print_rows(
        file, 1, this->length, per_row, true,
        [file](int32_t k) { std::fprintf(file, "%5u | ", static_cast<unsigned>(k)); },
        [file, width, x](int32_t k) { put_decimal(file, width, x[k]); });
}

INT_VECTOR_TEMPLATE
void INT_VECTOR::print_range(FILE* file, int32_t first, int32_t last, const char* title, int width,
                             int per_row) const {
    if (!file) return;
    int_vector::print_title(file, title);
    // The range is cut to the existing elements. The title is already out by now, so it appears
    // even if nothing is left to print.
    first = std::max(first, 1);
    last = std::min(last, this->length);
    const T* x = this->data;
    int_vector::print_rows(
        file, first, last, per_row, false,
        [file](int32_t k) { std::fprintf(file, "%5u | ", static_cast<unsigned>(k)); },
        [file, width, x](int32_t k) { put_decimal(file, width, x[k]); });
}

INT_VECTOR_TEMPLATE
template <class Put>
void INT_VECTOR::print_named_rows(FILE* file, const char* name, int per_row, Put put) const {
    // A null name is shown as "(null)", as strlen and fputs need a real string.
    const char* text = name ? name : "(null)";
    const int pad = static_cast<int>(std::strlen(text));
    std::fputs(text, file);
    // An empty vector prints its name alone on a line, without entering the row printer.
    if (this->length == 0) {
        std::fputc('\n', file);
        return;
    }
    int_vector::print_rows(
        file, 1, this->length, per_row, true,
        [file, pad](int32_t k) {
            // The name already stands in front of element 1. Later rows start with blanks as wide
            // as the name and a bar: four blanks for "abcd".
            if (k > 1) std::fprintf(file, "%*s| ", pad, " ");
        },
        put);
}

INT_VECTOR_TEMPLATE
void INT_VECTOR::print_named(FILE* file, const char* name, int width, int per_row) const {
    if (!file) return;
    const T* x = this->data;
    print_named_rows(file, name, per_row,
                     [file, width, x](int32_t k) { put_decimal(file, width, x[k]); });
}

INT_VECTOR_TEMPLATE
void INT_VECTOR::print_hex(FILE* file, const char* name, int width, int per_row) const {
    if (!file) return;
    const T* x = this->data;
    print_named_rows(file, name, per_row,
                     [file, width, x](int32_t k) { put_hex(file, width, x[k]); });
}

INT_VECTOR_TEMPLATE
void INT_VECTOR::print_named_range(FILE* file, int32_t first, int32_t last, const char* name,
                                   int width, int per_row) const {
    if (!file) return;
    first = std::max(first, 1);
    last = std::min(last, this->length);
    // An empty range returns before the name is written, so nothing is printed, unlike print_range
    // with its title.
    if (last < first) return;
    const char* text = name ? name : "(null)";
    const int pad = static_cast<int>(std::strlen(text));
    std::fputs(text, file);
    const T* x = this->data;
    int_vector::print_rows(
        file, first, last, per_row, false,
        [file, pad](int32_t) { std::fprintf(file, "%*s| ", pad, " "); },
        [file, width, x](int32_t k) { put_decimal(file, width, x[k]); });
}

INT_VECTOR_TEMPLATE
void INT_VECTOR::print_values(FILE* file, int width, int per_row) const {
    if (!file) return;
    const T* x = this->data;
    // The empty label callback leaves the rows without index or name, just the values.
    int_vector::print_rows(
        file, 1, this->length, per_row, true, [](int32_t) {},
        [file, width, x](int32_t k) { put_decimal(file, width, x[k]); });
}

#undef INT_VECTOR
#undef INT_VECTOR_TEMPLATE
