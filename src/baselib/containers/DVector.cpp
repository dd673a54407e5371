// DVector: filling and appending, searching, inserting and removing, sorting.

#include "containers/DVector.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "runtime/ErrorEntries.h"

namespace {

/// A double truncated to int32 as the hardware conversion does it: a value
/// that does not fit (or NaN) gives INT32_MIN, never undefined behaviour.
int64_t truncated(double v) {
    if (!(v > -2147483649.0 && v < 2147483648.0)) return INT32_MIN;
    return static_cast<int32_t>(v);
}

[[noreturn]] void subvector_overrun() {
    uncle("Subvector overrun");
}

}  // namespace

// ---- filling and appending -------------------------------------------------

DVector& DVector::load(const double* p, int32_t n) {
    if (length != n) resize(n, -1);
    if (n > 0) std::memcpy(data + 1, p, sizeof(double) * n);
    return *this;
}

int DVector::push_unique(double s) {
    const int at = find(s);
    return at > 0 ? at : push(s);
}

int DVector::push2(double s1, double s2) {
    push(s1);
    return push(s2);
}

int DVector::push3(double s1, double s2, double s3) {
    push(s1);
    push(s2);
    return push(s3);
}

int DVector::push4(double s1, double s2, double s3, double s4) {
    push(s1);
    push(s2);
    push(s3);
    return push(s4);
}

int DVector::push5(double s1, double s2, double s3, double s4, double s5) {
    push(s1);
    push(s2);
    push(s3);
    push(s4);
    return push(s5);
}

DVector& DVector::append(const DVector& a) {
    // a may be this vector, whose storage moves as it grows: index it afresh.
    const int n = a.length;
    for (int k = 1; k <= n; ++k) push(a.data[k]);
    return *this;
}

int DVector::push_nonzero(double s) {
    return s != 0 ? push_unique(s) : 0;
}

void DVector::push_nonzero2(double s1, double s2) {
    push_nonzero(s1);
    push_nonzero(s2);
}

void DVector::push_nonzero3(double s1, double s2, double s3) {
    push_nonzero(s1);
    push_nonzero(s2);
    push_nonzero(s3);
}

DVector& DVector::push_nonzero_all(const DVector& a) {
    const int n = a.length;
    for (int k = 1; k <= n; ++k) push_nonzero(a.data[k]);
    return *this;
}

double DVector::pop() {
    if (length <= 0) return 0;
    return data[length--];
}

double DVector::shift() {
    if (length <= 0) return 0;
    const double first = data[1];
    std::memmove(data + 1, data + 2, sizeof(double) * (length - 1));
    --length;
    return first;
}

DVector& DVector::sequence(double s, double w, double t) {
    const double count = (t - s) / w + 1.99999;
    // A zero or non-finite step would make the count meaningless; refusing it
    // beats a truncation with undefined result.
    if (std::isnan(count)) trap("Bad Sequence Step in DVector::sequence");
    if (count >= static_cast<double>(vector_core::max_limit) + 1) {
        vector_core::capacity_error(static_cast<int64_t>(std::fmin(count, 9e18)),
                                    "DVector::sequence");
    }
    const int n = count <= 0 ? 0 : static_cast<int>(count);
    if (length != 0 || limit < n) resize(0, n);
    double v = s;
    for (int k = 1; k < n; ++k) {
        push(v);
        v += w;
    }
    push(t);
    return *this;
}

// ---- searching -------------------------------------------------------------

int DVector::find(double s) const {
    const double* x = data;
    for (int k = 1; k <= length; ++k) {
        if (x[k] == s) return k;
    }
    return 0;
}

int DVector::find_from(int k, double s) const {
    const double* x = data;
    for (int i = k < 1 ? 1 : k; i <= length; ++i) {
        if (x[i] == s) return i;
    }
    return 0;
}

int DVector::find_magnitude(double s) const {
    const int64_t want = std::llabs(truncated(s));
    const double* x = data;
    for (int k = 1; k <= length; ++k) {
        if (std::llabs(truncated(x[k])) == want) return k;
    }
    return 0;
}

int DVector::intersect(const DVector& a, const DVector& b) {
    length = 0;
    const int n = a.length;
    for (int k = 1; k <= n; ++k) {
        const double v = a.data[k];
        if (v != 0 && b.find(v) > 0) push_unique(v);
    }
    return length;
}

// ---- inserting and removing ------------------------------------------------

DVector& DVector::insert_sorted(double s) {
    for (int k = 1; k <= length; ++k) {
        if (data[k] == s) return *this;
        if (data[k] > s) return insert_at(k, s);
    }
    push(s);
    return *this;
}

DVector& DVector::insert_sorted_all(const DVector& a) {
    const int n = a.length;
    for (int k = 1; k <= n; ++k) insert_sorted(a.data[k]);
    return *this;
}

DVector& DVector::insert_at(int k, double s) {
    const int n = length;
    if (k > n) {
        push(s);
        return *this;
    }
    // Positions below 1 would write in front of the storage.
    if (k < 1) index_error(k, n, names.class_name, "insert_at");
    push(data[n]);
    std::memmove(data + k + 1, data + k, sizeof(double) * (n - k));
    data[k] = s;
    return *this;
}

DVector& DVector::remove_at(int k) {
    if (k < 1 || k > length) return *this;
    std::memmove(data + k, data + k + 1, sizeof(double) * (length - k));
    --length;
    return *this;
}

DVector& DVector::remove_value(double s) {
    const int k = find(s);
    if (k > 0) {
        data[k] = data[length];
        --length;
    }
    return *this;
}

DVector& DVector::delete_value(double s) {
    return remove_at(find(s));
}

DVector& DVector::drop_front(int k) {
    if (k < 1 || k > length) return *this;
    const int n = length - k + 1;
    std::memmove(data + 1, data + k, sizeof(double) * n);
    length = n;
    return *this;
}

DVector& DVector::compress() {
    double* x = data;
    int kept = 0;
    for (int k = 1; k <= length; ++k) {
        if (x[k] != 0) x[++kept] = x[k];
    }
    length = kept;
    return *this;
}

DVector& DVector::put_subvector(const DVector& a, int k) {
    const int n = a.length;
    if (k < 1 || static_cast<int64_t>(k) + n > static_cast<int64_t>(length) + 1) {
        subvector_overrun();
    }
    if (n > 0) std::memmove(data + k, a.data + 1, sizeof(double) * n);
    return *this;
}

DVector& DVector::add_subvector(const DVector& a, int k) {
    const int n = a.length;
    if (k < 1 || static_cast<int64_t>(k) + n > static_cast<int64_t>(length) + 1) {
        subvector_overrun();
    }
    double* x = data + k - 1;
    const double* y = a.data;
    for (int i = 1; i <= n; ++i) x[i] += y[i];
    return *this;
}

// ---- sorting ---------------------------------------------------------------

DVector& DVector::sort() {
    int_vector::exchange_sort(data, length);
    return *this;
}

DVector& DVector::sort_with(DVector& a) {
    if (a.length < length) int_vector::operand_error(length, a.length, "DVector", "sort_with");
    int_vector::exchange_sort_with(data, a.data, length);
    return *this;
}

void DVector::sort_index(LVector& index) const {
    int_vector::fit_permutation(index, length);
    int_vector::heap_sort_index_by(index.data, length, data);
}

void DVector::sort_index2(LVector& index, const DVector& a) const {
    if (a.length < length) int_vector::operand_error(length, a.length, "DVector", "sort_index2");
    int_vector::fit_permutation(index, length);
    int_vector::heap_sort_index_by(index.data, length, data, a.data);
}

void DVector::sort_index3(LVector& index, const DVector& a, const DVector& b) const {
    if (a.length < length) int_vector::operand_error(length, a.length, "DVector", "sort_index3");
    if (b.length < length) int_vector::operand_error(length, b.length, "DVector", "sort_index3");
    int_vector::fit_permutation(index, length);
    int_vector::heap_sort_index_by(index.data, length, data, a.data, b.data);
}
