#pragma once
/// The operation set of the integer vector family (`LVector`, `IVector`,
/// `L64Vector`, `UVector`, `NVector`, `BVector`): appends, appends without
/// duplicates, removals, linear searches, operations on ascending lists,
/// exchange and index sorts, wrapping element-wise arithmetic and the column
/// printers. One implementation serves every width; the element type decides
/// what differs between the classes:
/// - values are cut to the element width (a 16-bit class takes the low 16 bits
///   of an int argument) and arithmetic wraps at that width;
/// - unsigned classes compare unsigned, their `abs` does nothing, `abs_of` is a
///   copy and `find_abs` is `find`;
/// - the permutation class of the index sorts is a template argument.
/// Positions, lengths and counts stay signed 32-bit in every class.
///
/// Operand vectors are read over this vector's elements 1..`length`; an
/// operand, companion or key vector shorter than that raises "Length Error
/// %d:%d in %s" before anything changes, and a zero divisor raises "Zero
/// Divisor in %s", so bad operands never read past their storage or fault.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <type_traits>
#include <utility>

#include "containers/VectorCore.h"

namespace int_vector {

/// "Length Error need:have in Class::operation" for an operand that holds
/// fewer elements than the operation reads.
[[noreturn]] void operand_error(int32_t need, int32_t have, const char* class_name,
                                const char* operation);
/// "Zero Divisor in Class::operation" through `uncle`.
[[noreturn]] void zero_divisor(const char* class_name, const char* operation);
/// "Capacity %lld Too Large in Class::sequence" for a run longer than a
/// vector can hold.
[[noreturn]] void sequence_error(double count, const char* class_name);
/// "Index Error" for an insertion position below 1.
[[noreturn]] void position_error(int32_t position, int32_t length, const char* class_name,
                                 const char* operation);

/// Writes "\n        %s\n": a newline, eight blanks, the title (null prints as
/// "(null)") and a newline.
void print_title(FILE* file, const char* title);

/// The values first..last laid out per_row to a row (per_row below 1 counts as
/// 1). Each row starts with lead(k), k the position of its first value; value(k)
/// writes one value. A full row ends with a newline, a last shorter row only
/// when end_partial is set.
template <class Lead, class Value>
void print_rows(FILE* file, int32_t first, int32_t last, int per_row, bool end_partial, Lead lead,
                Value value) {
    const int per = per_row < 1 ? 1 : per_row;
    for (int32_t k = first; k <= last; ++k) {
        const int column = static_cast<int>((k - first) % per);
        if (column == 0) lead(k);
        value(k);
        if (column == per - 1 || (k == last && end_partial)) std::fputc('\n', file);
    }
}

/// Shapes the permutation vector p for n positions as the index sorts do:
/// resized to (n, n) when its length differs or its capacity is below n.
template <class P>
void fit_permutation(P& p, int32_t n) {
    if (p.length != n || p.limit < n) p.resize(n, n);
}

/// The exchange sort of x[1..n], ascending by the strict order less(a, b):
/// each position i in turn swaps with every later j whose element is
/// less(x[j], x[i]). Quadratic and not stable; equal keys (and NaN) end where
/// these steps put them, so the order of compares and swaps is kept exactly.
template <typename T, class Less = std::less<T>>
void exchange_sort(T* x, int32_t n, Less less = Less()) {
    for (int32_t i = 1; i < n; ++i) {
        for (int32_t j = i + 1; j <= n; ++j) {
            if (less(x[j], x[i])) std::swap(x[i], x[j]);
        }
    }
}

/// `exchange_sort` of x whose every exchange is applied to y[1..n] too.
template <typename T, typename U, class Less = std::less<T>>
void exchange_sort_with(T* x, U* y, int32_t n, Less less = Less()) {
    for (int32_t i = 1; i < n; ++i) {
        for (int32_t j = i + 1; j <= n; ++j) {
            if (less(x[j], x[i])) {
                std::swap(x[i], x[j]);
                std::swap(y[i], y[j]);
            }
        }
    }
}

/// The classic index heap sort: index[1..n] := 1..n, then ordered so that the
/// positions list their keys ascending by the strict order less(p, q). Equal
/// keys end where these steps put them (not stable). P is the element type of
/// the permutation vector.
template <typename P, class Less>
void heap_sort_index(P* index, int32_t n, Less less) {
    for (int32_t k = 1; k <= n; ++k) index[k] = static_cast<P>(k);
    if (n < 2) return;
    int32_t l = n / 2 + 1;
    int32_t r = n;
    for (;;) {
        P t;
        if (l > 1) {
            t = index[--l];
        } else {
            t = index[r];
            index[r] = index[1];
            if (--r == 1) {
                index[1] = t;
                return;
            }
        }
        int32_t i = l;
        int32_t j = l + l;
        while (j <= r) {
            if (j < r && less(index[j], index[j + 1])) ++j;
            if (!less(t, index[j])) break;
            index[i] = index[j];
            i = j;
            j += j;
        }
        index[i] = t;
    }
}

/// `heap_sort_index` by the key x.
template <typename P, typename T>
void heap_sort_index_by(P* index, int32_t n, const T* x) {
    heap_sort_index(index, n, [x](P a, P b) { return x[a] < x[b]; });
}

/// `heap_sort_index` by the key x, then y where the x are equal.
template <typename P, typename T>
void heap_sort_index_by(P* index, int32_t n, const T* x, const T* y) {
    heap_sort_index(index, n, [x, y](P a, P b) {
        if (x[a] != x[b]) return x[a] < x[b];
        return y[a] < y[b];
    });
}

/// `heap_sort_index` by the key x, then y, then z where the keys before are
/// equal.
template <typename P, typename T>
void heap_sort_index_by(P* index, int32_t n, const T* x, const T* y, const T* z) {
    heap_sort_index(index, n, [x, y, z](P a, P b) {
        if (x[a] != x[b]) return x[a] < x[b];
        if (y[a] != y[b]) return y[a] < y[b];
        return z[a] < z[b];
    });
}

}  // namespace int_vector

/// Operations shared by the integer vectors on top of the storage core. T is
/// the element type, Derived the vector class, Perm the class that receives the
/// permutations of `sort_index` and its multi-key forms. Element-wise arithmetic
/// returns the vector itself.
template <typename T, typename Derived, typename Perm>
class IntVectorOps : public VectorCore<T, Derived> {
    static_assert(std::is_integral_v<T>, "integer elements only");

public:
    /// Type of value arguments. Classes narrower than 32 bits take an int and
    /// keep its low bits, so `push` of 70000 into a 16-bit class stores 4464.
    using value_arg = std::conditional_t<(sizeof(T) < sizeof(int32_t)), int32_t, T>;

    using VectorCore<T, Derived>::VectorCore;

    // ---- filling, loading and appending
    void fill(value_arg v);
    /// Element k := p[k-1] for k = 1..m; resized to m (limit -1) when the length differs.
    void load(const T* p, int32_t m);
    /// Appends the value (growth limit x 5 / 4 + 8); returns the new length.
    int32_t push(value_arg v) { return this->append_value(static_cast<T>(v)); }
    int32_t push2(value_arg v1, value_arg v2);
    int32_t push3(value_arg v1, value_arg v2, value_arg v3);
    int32_t push4(value_arg v1, value_arg v2, value_arg v3, value_arg v4);
    int32_t push5(value_arg v1, value_arg v2, value_arg v3, value_arg v4, value_arg v5);
    /// Pushes b's elements in order.
    void append(const Derived& b);
    /// Position of the first element equal to the value; appends it when absent
    /// and answers the new length.
    int32_t push_unique(value_arg v);
    /// 0 for a value that is 0 at the element width (nothing appended), else
    /// `push_unique`.
    int32_t push_nonzero(value_arg v);
    void push_nonzero2(value_arg v1, value_arg v2);
    void push_nonzero3(value_arg v1, value_arg v2, value_arg v3);
    /// `push_unique` of every nonzero element of b, in b's order.
    void merge(const Derived& b);
    /// This := the nonzero elements of a that occur in b, each once, in a's
    /// order; answers the new length. The storage is kept.
    int32_t intersect(const Derived& a, const Derived& b);
    /// The run first, first+step, ... ending exactly at last:
    /// trunc((last-first)/step + 1.99999) values in all, computed in double
    /// from the values at the element width. A zero step or one pointing away
    /// from last gives the single value last. Answers the new length.
    int32_t sequence(value_arg first, value_arg step, value_arg last);

    // ---- removing
    /// The last element, removed; 0 for an empty vector.
    T pop();
    /// Element 1, removed (the rest move down); 0 for an empty vector.
    T shift();
    /// The first element equal to the value is overwritten by the last one
    /// (order not kept).
    void remove(value_arg v);
    /// The first element equal to the value is taken out, keeping the order.
    void remove_value(value_arg v);
    /// Takes out element k for 1 <= k <= length, else nothing.
    void remove_at(int32_t k);
    /// Elements k..n become 1..n-k+1, for 1 <= k <= n, else nothing.
    void keep_from(int32_t k);
    /// Takes out every zero element, keeping the order of the others.
    void compress();

    // ---- searching and comparing (answers 0 when nothing is found)
    int32_t find(value_arg v) const;
    /// As `find`, scanning from the larger of 1 and start.
    int32_t find_from(value_arg v, int32_t start) const;
    /// First element with the value's magnitude (unsigned classes: `find`).
    int32_t find_abs(value_arg v) const;
    /// Lowers min to every smaller and raises max to every larger element; the
    /// caller initialises the pair.
    void range(T& min, T& max) const;

    // ---- ascending vectors (the order is relied on, not checked)
    /// Inserts the value at its place unless it is already present.
    void insert_sorted(value_arg v);
    /// `insert_sorted` of every element of b, zeros included.
    void merge_sorted(const Derived& b);
    /// The value becomes element k, later elements move up; k beyond the
    /// length appends. A position below 1 raises an index error.
    void insert_at(int32_t k, value_arg v);
    /// Interval i (1 <= i <= n-1) with element i <= x < element i+1 between
    /// the bounds (0 means 1 and n), clamped at both ends; bounds outside
    /// 1..n are held to it. 0 for an empty vector.
    int32_t bracket(value_arg x, int32_t lo = 0, int32_t hi = 0) const;
    /// `bracket` that first tries the remembered interval and stores the
    /// answer back; a remembered position outside 1..n-1 searches everything.
    int32_t bracket_hint(value_arg x, int32_t* hint) const;

    // ---- sorting
    /// Ascending exchange sort in place (quadratic).
    void sort();
    /// The same exchanges, each applied to the companion's elements too.
    void sort_with(Derived& companion);
    /// p := the positions of this vector in ascending order of value (index
    /// heap sort); this vector is not changed.
    void sort_index(Perm& p) const;
    /// As `sort_index` with the key (this, key2) compared lexicographically.
    void sort_index2(Perm& p, const Derived& key2) const;
    /// As `sort_index` with the key (this, key2, key3).
    void sort_index3(Perm& p, const Derived& key2, const Derived& key3) const;

    // ---- element-wise arithmetic, wrapping at the element width
    Derived& negate();
    /// Negative elements := their negation (nothing for unsigned classes).
    Derived& abs();
    /// This := |b| with b's length (resized to it, limit -1, when it differs).
    Derived& abs_of(const Derived& b);
    Derived& operator+=(const Derived& b);
    Derived& operator-=(const Derived& b);
    Derived& operator*=(const Derived& b);
    /// Truncating division, unsigned for unsigned classes.
    Derived& operator/=(const Derived& b);
    /// Element k += w x b's element k.
    Derived& addw(value_arg w, const Derived& b);
    /// Element k -= w x b's element k.
    Derived& subw(value_arg w, const Derived& b);
    Derived& operator+=(value_arg c);
    Derived& operator-=(value_arg c);
    Derived& operator*=(value_arg c);
    Derived& operator/=(value_arg c);
    /// Element := c - element.
    Derived& rsubc(value_arg c);
    /// Element k := w x b's element k over this vector's length (no resize).
    Derived& scaled(value_arg w, const Derived& b);
    /// This := a op b over a's length m; grown to m with the smaller of a's and
    /// b's limits when the capacity is below m. This may be a or b.
    Derived& sum(const Derived& a, const Derived& b);
    Derived& diff(const Derived& a, const Derived& b);
    Derived& prod(const Derived& a, const Derived& b);
    Derived& quot(const Derived& a, const Derived& b);
    /// This := b with the bytes of every element in reverse order (byte-order
    /// conversion); takes b's length and at least b's limit.
    Derived& swap_bytes_of(const Derived& b);

    // ---- printing (per_row below 1 counts as 1)
    /// "\n        %s\n" with the title, then rows "%5u | " and per_row values
    /// right-aligned in width.
    void print(FILE* file, const char* title, int width, int per_row) const;
    /// As `print` for elements first..last (held to 1..n); a last shorter row
    /// is not ended.
    void print_range(FILE* file, int32_t first, int32_t last, const char* title, int width,
                     int per_row) const;
    /// The name, the first row behind it, further rows indented "%*s| " to the
    /// name's length.
    void print_named(FILE* file, const char* name, int width, int per_row) const;
    /// Elements first..last, every row indented; nothing when last < first.
    void print_named_range(FILE* file, int32_t first, int32_t last, const char* name, int width,
                           int per_row) const;
    /// As `print_named` with "%*xh" values: the 32-bit pattern (64-bit for a
    /// 64-bit class; signed classes widened with their sign).
    void print_hex(FILE* file, const char* name, int width, int per_row) const;
    /// The values in rows, nothing else.
    void print_values(FILE* file, int width, int per_row) const;

protected:
    /// Equal lengths and equal elements (the classes that offer `operator==`).
    bool same_elements(const Derived& b) const;
    /// Raises the operand error when v holds fewer than need elements.
    static void require(const VectorCore<T, Derived>& v, int32_t need, const char* operation) {
        if (v.length < need) {
            int_vector::operand_error(need, v.length, Derived::names.class_name, operation);
        }
    }
    /// Writes one value in decimal, right-aligned in width.
    static void put_decimal(FILE* file, int width, T v);
    /// Writes one value as "%*xh".
    static void put_hex(FILE* file, int width, T v);

private:
    Derived& self() { return static_cast<Derived&>(*this); }
    const Derived& self() const { return static_cast<const Derived&>(*this); }
    template <class Op>
    Derived& map_with(const Derived& b, const char* operation, Op op);
    template <class Op>
    Derived& map_const(Op op);
    template <class Op>
    Derived& map_pair(const Derived& a, const Derived& b, const char* operation, Op op);
    template <class Put>
    void print_named_rows(FILE* file, const char* name, int per_row, Put put) const;
};
