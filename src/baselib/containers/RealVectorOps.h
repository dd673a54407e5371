#pragma once
/// The operation set shared by the real vector classes (`DVector` of double,
/// `SVector` of float): filling and loading, the pushes and appends, pop and
/// shift, the element-wise and three-operand forms in the element type's own
/// arithmetic, the interval search of tables, the linear searches, inserting
/// and removing, compressing, the sorts and the column printers (the class
/// writes each value by its `print_value`). What depends on the precision
/// (sequence stepping, the solver combinations, reductions in extended or
/// double precision, the pool forms, conversions) stays in each class.
///
/// The out-of-line bodies are in RealVectorOpsImpl.h, seen only by the one
/// source file per class that instantiates this template (for `DVector` the
/// vectorising DVectorArith.cpp).

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "containers/IntVectorOps.h"
#include "containers/LVector.h"
#include "containers/VectorCore.h"
#include "runtime/ErrorEntries.h"

namespace real_vector {

/// A value truncated to int32 as the hardware conversion does it: a value that
/// does not fit (or NaN) gives INT32_MIN, never undefined behaviour.
template <typename T>
inline int64_t truncated(T v) {
    if (!(v > -2147483649.0 && v < 2147483648.0)) return INT32_MIN;
    return static_cast<int32_t>(v);
}

}  // namespace real_vector

/// Real vector operations over elements 1..length of a `VectorCore<T,
/// Derived>`; Derived supplies `names`.
template <typename T, typename Derived>
class RealVectorOps : public VectorCore<T, Derived> {
    static_assert(std::is_floating_point_v<T>, "real elements only");

public:
    using VectorCore<T, Derived>::VectorCore;

    // Filling and appending (growth by the append rule).
    Derived& fill(T s) {
        std::fill(this->data + 1, this->data + 1 + this->length, s);
        return self();
    }
    /// Element k := p[k-1] for k = 1..n; resized to n (limit -1) when the length differs.
    Derived& load(const T* p, int32_t n) {
        if (this->length != n) this->resize(n, -1);
        if (n > 0) std::memcpy(this->data + 1, p, sizeof(T) * n);
        return self();
    }
    /// Appends s; returns the new length.
    int push(T s) { return this->append_value(s); }
    /// Position of the first element equal to s, else appends s and returns the
    /// new length (NaN equals nothing, so it is always appended).
    int push_unique(T s) {
        const int at = find(s);
        return at > 0 ? at : push(s);
    }
    int push2(T s1, T s2) {
        push(s1);
        return push(s2);
    }
    int push3(T s1, T s2, T s3) {
        push2(s1, s2);
        return push(s3);
    }
    int push4(T s1, T s2, T s3, T s4) {
        push3(s1, s2, s3);
        return push(s4);
    }
    int push5(T s1, T s2, T s3, T s4, T s5) {
        push4(s1, s2, s3, s4);
        return push(s5);
    }
    Derived& append(const Derived& a) {
        // a may be this vector, whose storage moves as it grows: index it afresh.
        const int n = a.length;
        for (int k = 1; k <= n; ++k) push(a.data[k]);
        return self();
    }
    /// `push_unique` of a value that is not 0 (NaN counts as non-zero); 0 for 0.
    int push_nonzero(T s) { return s != 0 ? push_unique(s) : 0; }
    void push_nonzero2(T s1, T s2) {
        push_nonzero(s1);
        push_nonzero(s2);
    }
    void push_nonzero3(T s1, T s2, T s3) {
        push_nonzero2(s1, s2);
        push_nonzero(s3);
    }
    Derived& push_nonzero_all(const Derived& a) {
        const int n = a.length;
        for (int k = 1; k <= n; ++k) push_nonzero(a.data[k]);
        return self();
    }
    /// The last element, removed; 0 for an empty vector.
    T pop() { return this->length > 0 ? this->data[this->length--] : T(0); }
    /// Element 1, removed (the rest move down); 0 for an empty vector.
    T shift() {
        if (this->length <= 0) return 0;
        const T first = this->data[1];
        std::memmove(this->data + 1, this->data + 2, sizeof(T) * (this->length - 1));
        --this->length;
        return first;
    }

    // Element-wise in place over 1..length, in the element type's arithmetic.
    Derived& negate_serial() { return negate_range(1, this->length); }
    /// x < 0 becomes -x; -0 and NaN stay as they are.
    Derived& abs_serial() { return abs_range(1, this->length); }
    Derived& operator+=(const Derived& a) { return add_range(a, 1, this->length); }
    Derived& addw_serial(const Derived& a, T w) { return addw_range(a, 1, this->length, w); }
    Derived& operator-=(const Derived& a) { return sub_range(a, 1, this->length); }
    Derived& subw_serial(const Derived& a, T w) { return subw_range(a, 1, this->length, w); }
    Derived& operator*=(const Derived& a) { return mul_range(a, 1, this->length); }
    Derived& operator/=(const Derived& a) { return div_range(a, 1, this->length); }
    Derived& operator+=(T s) { return addc_range(1, this->length, s); }
    Derived& operator-=(T s) { return subc_range(1, this->length, s); }
    Derived& operator*=(T s) { return mulc_range(1, this->length, s); }
    Derived& operator/=(T s) { return divc_range(1, this->length, s); }
    /// x := s - x.
    Derived& rsubc(T s);
    /// x := a[k] w over this vector's length.
    Derived& scaled(const Derived& a, T w);

    // Whole-vector assignments; the length becomes a's.
    /// this := a (assignment).
    Derived& copy(const Derived& a) { return self() = a; }
    Derived& abs_of(const Derived& a) { return abs_of_range(a, 1, a.length); }
    /// a's elements with their bytes reversed (byte-order conversion).
    Derived& swap_bytes_from(const Derived& a) {
        fit_like(a);
        return swap_bytes_range(a, 1, this->length);
    }

    // this := a op b over a's length (resized first when it cannot hold it).
    Derived& sum_serial(const Derived& a, const Derived& b) {
        fit_three_operand(a, b);
        return sum_range(a, b, 1, this->length);
    }
    Derived& diff_serial(const Derived& a, const Derived& b) {
        fit_three_operand(a, b);
        return diff_range(a, b, 1, this->length);
    }
    Derived& prod_serial(const Derived& a, const Derived& b) {
        fit_three_operand(a, b);
        return prod_range(a, b, 1, this->length);
    }
    Derived& quot_serial(const Derived& a, const Derived& b) {
        fit_three_operand(a, b);
        return quot_range(a, b, 1, this->length);
    }

    // Range forms over first..last: the same arithmetic, nothing when last <
    // first, no resize (except `abs_of_range`). Bodies in RealVectorOpsImpl.h.
    Derived& copy_range(const Derived& a, int first, int last);
    Derived& negate_range(int first, int last);
    Derived& abs_range(int first, int last);
    /// Resizes this to a's length (limit -1) first.
    Derived& abs_of_range(const Derived& a, int first, int last);
    Derived& add_range(const Derived& a, int first, int last);
    Derived& addw_range(const Derived& a, int first, int last, T w);
    Derived& sub_range(const Derived& a, int first, int last);
    Derived& subw_range(const Derived& a, int first, int last, T w);
    Derived& mul_range(const Derived& a, int first, int last);
    Derived& div_range(const Derived& a, int first, int last);
    Derived& addc_range(int first, int last, T s);
    Derived& subc_range(int first, int last, T s);
    Derived& mulc_range(int first, int last, T s);
    Derived& divc_range(int first, int last, T s);
    Derived& sum_range(const Derived& a, const Derived& b, int first, int last);
    Derived& diff_range(const Derived& a, const Derived& b, int first, int last);
    Derived& prod_range(const Derived& a, const Derived& b, int first, int last);
    Derived& quot_range(const Derived& a, const Derived& b, int first, int last);
    Derived& swap_bytes_range(const Derived& a, int first, int last);

    // Table search, called on an ascending x vector.
    /// Position i (1..length-1) with x[i] <= s < x[i+1], by bisection between
    /// lo (0: 1) and hi (0: length); "TABLE TOO SHORT IN Class::bracket" for
    /// fewer than two nodes.
    int bracket(int lo, int hi, T s) const;
    /// `bracket` starting from the hint position, which it updates (or null).
    int bracket_hint(int* hint, T s) const;

    // Searching.
    int find(T s) const { return find_from(1, s); }
    int find_from(int k, T s) const {
        for (int i = std::max(k, 1); i <= this->length; ++i) {
            if (this->data[i] == s) return i;
        }
        return 0;
    }
    /// First element whose value truncated to int32 has the magnitude of s truncated.
    int find_magnitude(T s) const {
        const int64_t want = std::llabs(real_vector::truncated(s));
        for (int k = 1; k <= this->length; ++k) {
            if (std::llabs(real_vector::truncated(this->data[k])) == want) return k;
        }
        return 0;
    }
    /// This := the non-zero elements of a that occur in b, each once; returns
    /// the new length.
    int intersect(const Derived& a, const Derived& b) {
        this->length = 0;
        const int n = a.length;
        for (int k = 1; k <= n; ++k) {
            const T v = a.data[k];
            if (v != 0 && b.find(v) > 0) push_unique(v);
        }
        return this->length;
    }

    // Inserting and removing.
    /// For an ascending vector: s at its place unless already present.
    Derived& insert_sorted(T s) {
        for (int k = 1; k <= this->length; ++k) {
            if (this->data[k] == s) return self();
            if (this->data[k] > s) return insert_at(k, s);
        }
        push(s);
        return self();
    }
    Derived& insert_sorted_all(const Derived& a) {
        const int n = a.length;
        for (int k = 1; k <= n; ++k) insert_sorted(a.data[k]);
        return self();
    }
    /// s becomes element k (k beyond the last position appends).
    Derived& insert_at(int k, T s) {
        const int n = this->length;
        if (k > n) {
            push(s);
            return self();
        }
        // Positions below 1 would write in front of the storage.
        if (k < 1) index_error(k, n, Derived::names.class_name, "insert_at");
        push(this->data[n]);
        std::memmove(this->data + k + 1, this->data + k, sizeof(T) * (n - k));
        this->data[k] = s;
        return self();
    }
    Derived& remove_at(int k) {
        if (k >= 1 && k <= this->length) {
            std::memmove(this->data + k, this->data + k + 1, sizeof(T) * (this->length - k));
            --this->length;
        }
        return self();
    }
    /// The first element equal to s is replaced by the last one (order not kept).
    Derived& remove_value(T s) {
        const int k = find(s);
        if (k > 0) this->data[k] = this->data[this->length--];
        return self();
    }
    /// The first element equal to s is removed, keeping the order.
    Derived& delete_value(T s) { return remove_at(find(s)); }
    /// Element k becomes element 1 (the ones before it are discarded).
    Derived& drop_front(int k) {
        if (k >= 1 && k <= this->length) {
            this->length -= k - 1;
            std::memmove(this->data + 1, this->data + k, sizeof(T) * this->length);
        }
        return self();
    }
    /// Removes every element equal to 0, keeping the order (NaN stays).
    Derived& compress() {
        T* x = this->data;
        int kept = 0;
        for (int k = 1; k <= this->length; ++k) {
            if (x[k] != 0) x[++kept] = x[k];
        }
        this->length = kept;
        return self();
    }

    // Sorting.
    /// Ascending in place by exchange sort.
    Derived& sort() {
        int_vector::exchange_sort(this->data, this->length);
        return self();
    }
    /// The same exchanges, also applied to a.
    Derived& sort_with(Derived& a) {
        if (a.length < this->length) {
            int_vector::operand_error(this->length, a.length, Derived::names.class_name,
                                      "sort_with");
        }
        int_vector::exchange_sort_with(this->data, a.data, this->length);
        return self();
    }
    /// index := the positions of this vector in ascending order of value, by
    /// heap sort on the index.
    void sort_index(LVector& index) const {
        int_vector::fit_permutation(index, this->length);
        int_vector::heap_sort_index_by(index.data, this->length, this->data);
    }
    /// As `sort_index` with the key (this[k], a[k]).
    void sort_index2(LVector& index, const Derived& a) const {
        if (a.length < this->length) {
            int_vector::operand_error(this->length, a.length, Derived::names.class_name,
                                      "sort_index2");
        }
        int_vector::fit_permutation(index, this->length);
        int_vector::heap_sort_index_by(index.data, this->length, this->data, a.data);
    }
    /// As `sort_index` with the key (this[k], a[k], b[k]).
    void sort_index3(LVector& index, const Derived& a, const Derived& b) const {
        const int32_t n = this->length;
        const char* name = Derived::names.class_name;
        if (a.length < n) int_vector::operand_error(n, a.length, name, "sort_index3");
        if (b.length < n) int_vector::operand_error(n, b.length, name, "sort_index3");
        int_vector::fit_permutation(index, n);
        int_vector::heap_sort_index_by(index.data, n, this->data, a.data, b.data);
    }

    // Printing: the values laid out per_line to a row (below 1 counts as 1),
    // each written by the class's `print_value`. Bodies in RealVectorOpsImpl.h.
    /// "\n        title\n", then rows opened by "%5u | " and the position.
    void print(FILE* file, const char* title, int d, int per_line) const;
    /// Elements first..last (clamped to the vector); a final partial line is
    /// not ended.
    void print_range(FILE* file, int first, int last, const char* title, int d, int per_line) const;
    /// The label, then the rows; later rows are opened by blanks as wide as the
    /// label and "| ".
    void print_named(FILE* file, const char* label, int d, int per_line) const;
    /// As `print_named` over a's first..last (clamped); nothing when empty.
    static void print_named_range(const Derived& a, FILE* file, int first, int last,
                                  const char* label, int d, int per_line);
    void print_values(FILE* file, int d, int per_line) const;
    /// The 64-bit pattern of each element widened to double ("%*llxh"), laid
    /// out as `print_named`.
    void print_hex(FILE* file, const char* label, int width, int per_line) const;

protected:
    /// Resize rule of the three-operand forms: to a's length with the smaller
    /// of a's and b's limits when this vector cannot hold them.
    void fit_three_operand(const Derived& a, const Derived& b);
    /// Resize rule of `swap_bytes_from` and the other `*_of` forms: a's length
    /// and limit when the length differs or the limit is smaller.
    void fit_like(const Derived& a) {
        if (this->length != a.length || this->limit < a.limit) this->resize(a.length, a.limit);
    }

private:
    /// The values first..last of x, each by Derived's `print_value`; rows are
    /// opened by lead(k) with the position of their first value.
    template <class Lead>
    static void put_values(FILE* file, const T* x, int first, int last, int d, int per_line,
                           bool end_partial, Lead lead);

    Derived& self() { return static_cast<Derived&>(*this); }
};
