/*
 * Arithmetic, interval search and text output for vectors whose elements sit at `data[1]` to
 * `data[length]`. The arithmetic methods pass a small lambda to one of three loops, `map_self`,
 * `map_with` or `map_pair`, and return `self()` so that calls chain. Ranges are inclusive and are
 * not checked against the length; only `fit_three_operand` and `abs_of_range` resize, so elsewhere
 * the target must already be large enough. The decimal printers meet in `put_values`, which
 * supplies the number writer while each printer supplies what starts a row; `print_hex` drives
 * `int_vector::print_rows` directly.
 */
#pragma once
/// Bodies of the real vector element-wise forms and printers. Included only by the source file of
/// each real vector class, which instantiates `RealVectorOps` for its element
/// type once; other code sees the declarations in RealVectorOps.h.

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "containers/RealVectorOps.h"
#include "runtime/BString.h"
#include "runtime/ErrorEntries.h"

namespace real_vector {

// A null pointer must not reach `fputs` or `strlen`, so it is replaced before either call. A null
// label therefore has width 6.
inline const char* text_or_null(const char* text) {
    return text ? text : "(null)";
}

/// Writes the label (null as "(null)"); returns its width, the indent of the
/// later rows.
inline int put_label(FILE* file, const char* label) {
    const char* text = text_or_null(label);
    std::fputs(text, file);
    return static_cast<int>(std::strlen(text));
}

inline void put_position(FILE* file, int k) {
    std::fprintf(file, "%5u | ", static_cast<unsigned>(k));
}

}  // namespace real_vector

// Shorthand for the template head and class name of the member definitions below. Both are
// undefined at the end of the header so that they do not leak into the including source.
#define REAL_VECTOR_TEMPLATE template <typename T, typename Derived>
#define REAL_VECTOR RealVectorOps<T, Derived>

// ---- element-wise ----------------------------------------------------------------

namespace real_vector {

/// x := op(x) over first..last.
template <typename T, class Op>
inline void map_self(T* x, int first, int last, Op op) {
    // Both ends are included, and `last < first` runs no step, so an empty range needs no test in
    // the callers.
    for (int k = first; k <= last; ++k) x[k] = op(x[k]);
}

/// x := op(x, a) over first..last.
template <typename T, class Op>
inline void map_with(T* x, const T* a, int first, int last, Op op) {
    // Element k depends on index k alone, so `a` may be the target itself: adding a vector to
    // itself doubles each element in the range.
    for (int k = first; k <= last; ++k) x[k] = op(x[k], a[k]);
}

/// x := op(a, b) over first..last.
template <typename T, class Op>
inline void map_pair(T* x, const T* a, const T* b, int first, int last, Op op) {
    for (int k = first; k <= last; ++k) x[k] = op(a[k], b[k]);
}

// Negative zero and NaN fail the `v < 0` test and come back unchanged, sign bit included.
template <typename T>
inline T magnitude(T v) {
    return v < 0 ? -v : v;
}

template <typename T>
inline T byte_swapped(T v) {
    // The size of T picks the branch at compile time. The bits travel through `memcpy` because
    // reading a float through an integer pointer would break the aliasing rules. As a 4-byte
    // example, 1.0f has bits 3f800000 and becomes 0000803f.
    if constexpr (sizeof(T) == sizeof(uint32_t)) {
        uint32_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        bits = __builtin_bswap32(bits);
        std::memcpy(&v, &bits, sizeof v);
    } else {
        static_assert(sizeof(T) == sizeof(uint64_t), "4- or 8-byte elements");
        uint64_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        bits = __builtin_bswap64(bits);
        std::memcpy(&v, &bits, sizeof v);
    }
    return v;
}

}  // namespace real_vector

// x := s - x over the whole vector, the reverse of `subc_range`: with s = 10 an element 3 becomes
// 7.
REAL_VECTOR_TEMPLATE
Derived& REAL_VECTOR::rsubc(T s) {
    real_vector::map_self(this->data, 1, this->length, [s](T x) { return s - x; });
    return self();
}

// x := a * w; the old element is passed to the lambda but ignored. The loop runs over the target's
// own length, so `a` must have at least that many elements.
REAL_VECTOR_TEMPLATE
Derived& REAL_VECTOR::scaled(const Derived& a, T w) {
    real_vector::map_with(this->data, a.data, 1, this->length, [w](T, T y) { return y * w; });
    return self();
}

// Gives the target the length of `a`, reallocating only when needed. With limit 8 and length 5,
// `a` of length 5 and limit 6, and `b` of length 12 and limit 12, `smaller` is 6 and the target
// stays as it is, because the lengths agree and 8 is not below 6. Had the target's length been 4,
// it would be resized.
REAL_VECTOR_TEMPLATE
void REAL_VECTOR::fit_three_operand(const Derived& a, const Derived& b) {
    const int32_t smaller = std::min<int32_t>(a.limit, b.limit);
    // The second test keeps the target able to hold a's length even when b is
    // shorter than a.
    if ((this->limit < b.length && (this->length != a.length || this->limit < smaller)) ||
        this->limit < a.length) {
        this->resize(a.length, smaller);
    }
    // Set on both paths, since a target that was already large enough may still carry another
    // length.
    this->length = a.length;
}

REAL_VECTOR_TEMPLATE
Derived& REAL_VECTOR::copy_range(const Derived& a, int first, int last) {
    // The order test comes first because a negative count would turn into a huge unsigned size in
    // `memmove`. Range 3..5 copies 5 - 3 + 1 = 3 elements; copying a vector onto itself is
    // skipped.
    if (last >= first && &a != this) {
        std::memmove(this->data + first, a.data + first, sizeof(T) * (last - first + 1));
    }
    return self();
}

REAL_VECTOR_TEMPLATE
Derived& REAL_VECTOR::negate_range(int first, int last) {
    real_vector::map_self(this->data, first, last, [](T x) { return -x; });
    return self();
}

REAL_VECTOR_TEMPLATE
Derived& REAL_VECTOR::abs_range(int first, int last) {
    real_vector::map_self(this->data, first, last, real_vector::magnitude<T>);
    return self();
}

REAL_VECTOR_TEMPLATE
Derived& REAL_VECTOR::abs_of_range(const Derived& a, int first, int last) {
    // A length mismatch resizes to all of `a`, not just to the range, so elements outside
    // first..last are not assigned here. When `a` is the target the lengths agree and nothing is
    // resized.
    if (this->length != a.length) this->resize(a.length, -1);
    real_vector::map_with(this->data, a.data, first, last,
                          [](T, T y) { return real_vector::magnitude(y); });
    return self();
}

REAL_VECTOR_TEMPLATE
Derived& REAL_VECTOR::add_range(const Derived& a, int first, int last) {
    real_vector::map_with(this->data, a.data, first, last, [](T x, T y) { return x + y; });
    return self();
}

// x := x + a * w; `subw_range` is the counterpart that subtracts the weighted element.
REAL_VECTOR_TEMPLATE
Derived& REAL_VECTOR::addw_range(const Derived& a, int first, int last, T w) {
    real_vector::map_with(this->data, a.data, first, last, [w](T x, T y) { return y * w + x; });
    return self();
}

REAL_VECTOR_TEMPLATE
Derived& REAL_VECTOR::sub_range(const Derived& a, int first, int last) {
    real_vector::map_with(this->data, a.data, first, last, [](T x, T y) { return x - y; });
    return self();
}

REAL_VECTOR_TEMPLATE
Derived& REAL_VECTOR::subw_range(const Derived& a, int first, int last, T w) {
    real_vector::map_with(this->data, a.data, first, last, [w](T x, T y) { return x - y * w; });
    return self();
}

REAL_VECTOR_TEMPLATE
Derived& REAL_VECTOR::mul_range(const Derived& a, int first, int last) {
    real_vector::map_with(this->data, a.data, first, last, [](T x, T y) { return x * y; });
    return self();
}

// x := x / a, with the target as the dividend; `quot_range` divides two other vectors instead.
REAL_VECTOR_TEMPLATE
Derived& REAL_VECTOR::div_range(const Derived& a, int first, int last) {
    real_vector::map_with(this->data, a.data, first, last, [](T x, T y) { return x / y; });
    return self();
}

REAL_VECTOR_TEMPLATE
Derived& REAL_VECTOR::addc_range(int first, int last, T s) {
    real_vector::map_self(this->data, first, last, [s](T x) { return x + s; });
    return self();
}

REAL_VECTOR_TEMPLATE
Derived& REAL_VECTOR::subc_range(int first, int last, T s) {
    real_vector::map_self(this->data, first, last, [s](T x) { return x - s; });
    return self();
}

REAL_VECTOR_TEMPLATE
Derived& REAL_VECTOR::mulc_range(int first, int last, T s) {
    real_vector::map_self(this->data, first, last, [s](T x) { return x * s; });
    return self();
}

REAL_VECTOR_TEMPLATE
Derived& REAL_VECTOR::divc_range(int first, int last, T s) {
    real_vector::map_self(this->data, first, last, [s](T x) { return x / s; });
    return self();
}

// x := a + b. Either operand may be the target, since both elements at k are read before x[k] is
// written.
REAL_VECTOR_TEMPLATE
Derived& REAL_VECTOR::sum_range(const Derived& a, const Derived& b, int first, int last) {
    real_vector::map_pair(this->data, a.data, b.data, first, last, [](T x, T y) { return x + y; });
    return self();
}

REAL_VECTOR_TEMPLATE
Derived& REAL_VECTOR::diff_range(const Derived& a, const Derived& b, int first, int last) {
    real_vector::map_pair(this->data, a.data, b.data, first, last, [](T x, T y) { return x - y; });
    return self();
}

REAL_VECTOR_TEMPLATE
Derived& REAL_VECTOR::prod_range(const Derived& a, const Derived& b, int first, int last) {
    real_vector::map_pair(this->data, a.data, b.data, first, last, [](T x, T y) { return x * y; });
    return self();
}

REAL_VECTOR_TEMPLATE
Derived& REAL_VECTOR::quot_range(const Derived& a, const Derived& b, int first, int last) {
    real_vector::map_pair(this->data, a.data, b.data, first, last, [](T x, T y) { return x / y; });
    return self();
}

// Reverses the bytes of each element, not the order of elements. With `a` as the target it works
// in place, and a second pass restores the values.
REAL_VECTOR_TEMPLATE
Derived& REAL_VECTOR::swap_bytes_range(const Derived& a, int first, int last) {
    real_vector::map_with(this->data, a.data, first, last,
                          [](T, T y) { return real_vector::byte_swapped(y); });
    return self();
}

// ---- table search ----------------------------------------------------------------

REAL_VECTOR_TEMPLATE
int REAL_VECTOR::bracket(int lo, int hi, T s) const {
    const int n = this->length;
    // Fewer than two nodes would index outside the table.
    if (n < 2) {
        char message[96];
        std::snprintf(message, sizeof message, "TABLE TOO SHORT IN %s::bracket",
                      Derived::names.class_name);
        uncle(message);
    }
    const T* x = this->data;
    // Zero, negative or too large bounds mean the whole table, which is how `bracket_hint` asks
    // for a full search with 0, 0.
    if (lo <= 0 || lo > n) lo = 1;
    if (hi <= 0 || hi > n) hi = n;
    // These two exits keep the result within 1..n-1, so that result + 1 is also a node, even for s
    // outside the table. The first steps back one interval when s is at or below the lower bound:
    // lo = 3 gives 2.
    if (s <= x[lo]) return std::max(lo - 1, 1);
    if (s >= x[hi]) return std::min(hi, n - 1);
    // The nodes must ascend. On entry x[lo] < s < x[hi], and each step keeps x[lo] <= s < x[hi]
    // until the two are neighbours. For nodes 10, 20, 30, 40 and s = 25, lo..hi goes 1..4, 2..4,
    // 2..3 and the result is 2.
    while (hi - lo > 1) {
        const int mid = (lo + hi) / 2;
        if (s >= x[mid]) {
            lo = mid;
        } else {
            hi = mid;
        }
    }
    return lo;
}

// Starts from the interval found last time and searches only the side where s lies; an s within
// the interval, ends included, leaves the hint alone. For nodes 10, 20, 30, 40, hint 1 and s = 35,
// 35 > 20 starts a search over 1..4 that stores and returns 3. The accepted hints are 1..length-1,
// which keeps `data[h + 1]` inside the table; a table of fewer than two nodes always reaches the
// length check in `bracket`.
REAL_VECTOR_TEMPLATE
int REAL_VECTOR::bracket_hint(int* hint, T s) const {
    if (!hint) return bracket(0, 0, s);
    const int h = *hint;
    // A hint left over from a longer table counts as no hint.
    if (h <= 0 || h >= this->length) {
        *hint = bracket(0, 0, s);
    } else if (s < this->data[h]) {
        *hint = bracket(1, h, s);
    } else if (s > this->data[h + 1]) {
        *hint = bracket(h, this->length, s);
    }
    return *hint;
}

// ---- printing --------------------------------------------------------------------

REAL_VECTOR_TEMPLATE
template <class Lead>
void REAL_VECTOR::put_values(FILE* file, const T* x, int first, int last, int d, int per_line,
                             bool end_partial, Lead lead) {
    // One scratch string serves every number of the call, captured by reference, instead of one
    // per element.
    BString text;
    int_vector::print_rows(file, first, last, per_line, end_partial, lead,
                           [&](int k) { Derived::print_value(file, text, d, x[k]); });
}

REAL_VECTOR_TEMPLATE
void REAL_VECTOR::print(FILE* file, const char* title, int d, int per_line) const {
    if (!file) return;
    int_vector::print_title(file, title);
    put_values(file, this->data, 1, this->length, d, per_line, true,
               [file](int k) { real_vector::put_position(file, k); });
}

REAL_VECTOR_TEMPLATE
void REAL_VECTOR::print_range(FILE* file, int first, int last, const char* title, int d,
                              int per_line) const {
    if (!file) return;
    int_vector::print_title(file, title);
    // The range is clamped to the existing elements, so a caller may pass wide bounds such as 0
    // and a large number.
    put_values(file, this->data, std::max(first, 1), std::min(last, this->length), d, per_line,
               false, [file](int k) { real_vector::put_position(file, k); });
}

REAL_VECTOR_TEMPLATE
void REAL_VECTOR::print_named(FILE* file, const char* label, int d, int per_line) const {
    if (!file) return;
    const int pad = real_vector::put_label(file, label);
    // An empty vector has no rows, so the line begun by the label is ended here.
    if (this->length == 0) {
        std::fputc('\n', file);
        return;
    }
    put_values(file, this->data, 1, this->length, d, per_line, true, [file, pad](int k) {
        // The first row follows the label on the same line; later rows get blanks of the label's
        // width, so the bars line up under its end.
        if (k > 1) std::fprintf(file, "%*s| ", pad, "");
    });
}

REAL_VECTOR_TEMPLATE
void REAL_VECTOR::print_named_range(const Derived& a, FILE* file, int first, int last,
                                    const char* label, int d, int per_line) {
    if (!file) return;
    first = std::max(first, 1);
    last = std::min(last, a.length);
    // Tested before the label is written, so a range that is empty after clamping leaves no output
    // at all.
    if (last < first) return;
    const int pad = real_vector::put_label(file, label);
    put_values(file, a.data, first, last, d, per_line, true,
               [file, pad](int) { std::fprintf(file, "%*s| ", pad, ""); });
}

REAL_VECTOR_TEMPLATE
void REAL_VECTOR::print_values(FILE* file, int d, int per_line) const {
    if (!file) return;
    put_values(file, this->data, 1, this->length, d, per_line, true, [](int) {});
}

REAL_VECTOR_TEMPLATE
void REAL_VECTOR::print_hex(FILE* file, const char* label, int width, int per_line) const {
    if (!file) return;
    const int pad = real_vector::put_label(file, label);
    if (this->length == 0) {
        std::fputc('\n', file);
        return;
    }
    const T* x = this->data;
    int_vector::print_rows(
        file, 1, this->length, per_line, true,
        [file, pad](int k) {
            if (k > 1) std::fprintf(file, "%*s| ", pad, "");
        },
        [&](int k) {
            // Elements are widened to double first, so float vectors also show 64-bit patterns:
            // 1.0 prints as 3ff0000000000000h. `width` is a minimum, padded with blanks on the
            // left.
            const double wide = x[k];
            uint64_t bits;
            std::memcpy(&bits, &wide, sizeof bits);
            std::fprintf(file, "%*" PRIx64 "h", width, bits);
        });
}

#undef REAL_VECTOR
#undef REAL_VECTOR_TEMPLATE
