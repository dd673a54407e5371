// Element-wise arithmetic of DVector: plain double loops over first..last.
//
// These loops carry most of the engine's vector traffic. -O2 alone uses GCC's
// "very cheap" vectoriser model, which refuses any loop that needs a runtime
// alias check or a remainder loop -- that is every loop here -- so this file
// asks for the loop vectoriser itself. Only plain double arithmetic lives in
// this file; the extended-precision combinations and reductions are in
// DVectorReduce.cpp, where vector code could not keep their precision.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("tree-vectorize")
#endif

#include <cmath>
#include <cstring>

#include "containers/DVector.h"
#include "runtime/ErrorEntries.h"

namespace {

/// x := op(x) over first..last.
template <class Op>
inline void map_self(double* x, int first, int last, Op op) {
    for (int k = first; k <= last; ++k) x[k] = op(x[k]);
}

/// x := op(x, a) over first..last.
template <class Op>
inline void map_with(double* x, const double* a, int first, int last, Op op) {
    for (int k = first; k <= last; ++k) x[k] = op(x[k], a[k]);
}

/// x := op(a, b) over first..last.
template <class Op>
inline void map_pair(double* x, const double* a, const double* b, int first, int last, Op op) {
    for (int k = first; k <= last; ++k) x[k] = op(a[k], b[k]);
}

inline double magnitude(double v) {
    return v < 0 ? -v : v;
}

[[noreturn]] void negative_root() {
    trap("Negative Square Root");
}

inline double swapped(double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    bits = __builtin_bswap64(bits);
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

}  // namespace

DVector& DVector::fill(double s) {
    map_self(data, 1, length, [s](double) { return s; });
    return *this;
}

DVector& DVector::rsubc(double s) {
    map_self(data, 1, length, [s](double x) { return s - x; });
    return *this;
}

DVector& DVector::scaled(const DVector& a, double w) {
    map_with(data, a.data, 1, length, [w](double, double y) { return y * w; });
    return *this;
}

DVector& DVector::sqrt() {
    double* x = data;
    for (int k = 1; k <= length; ++k) {
        if (!(x[k] >= 0)) negative_root();
        x[k] = std::sqrt(x[k]);
    }
    return *this;
}

DVector& DVector::sqrt_abs() {
    map_self(data, 1, length, [](double x) { return std::sqrt(std::fabs(x)); });
    return *this;
}

// ---- whole-vector assignments ---------------------------------------------

void DVector::fit_like(const DVector& a) {
    if (length != a.length || limit < a.limit) resize(a.length, a.limit);
}

DVector& DVector::assign_scaled(const DVector& a, double w) {
    if (&a == this) return *this;
    if (limit < a.length && (length != a.length || limit < a.limit)) resize(a.length, a.limit);
    length = a.length;
    map_with(data, a.data, 1, a.length, [w](double, double y) { return y * w; });
    return *this;
}

DVector& DVector::abs_of(const DVector& a) {
    if (length != a.length) resize(a.length, -1);
    map_with(data, a.data, 1, length, [](double, double y) { return magnitude(y); });
    return *this;
}

DVector& DVector::reciprocal_of(const DVector& a) {
    fit_like(a);
    map_with(data, a.data, 1, length, [](double, double y) { return y == 0 ? 1e300 : 1 / y; });
    return *this;
}

DVector& DVector::sqrt_of(const DVector& a) {
    fit_like(a);
    double* x = data;
    const double* y = a.data;
    for (int k = 1; k <= length; ++k) {
        if (!(y[k] >= 0)) negative_root();
        x[k] = std::sqrt(y[k]);
    }
    return *this;
}

DVector& DVector::sqrt_abs_of(const DVector& a) {
    fit_like(a);
    map_with(data, a.data, 1, length, [](double, double y) { return std::sqrt(std::fabs(y)); });
    return *this;
}

DVector& DVector::swap_bytes_from(const DVector& a) {
    fit_like(a);
    return swap_bytes_range(a, 1, length);
}

// ---- three-operand forms ---------------------------------------------------

void DVector::fit_three_operand(const DVector& a, const DVector& b) {
    const int32_t smaller = std::min<int32_t>(a.limit, b.limit);
    // The second test keeps the target able to hold a's length even when b is
    // shorter than a.
    if ((limit < b.length && (length != a.length || limit < smaller)) || limit < a.length) {
        resize(a.length, smaller);
    }
    length = a.length;
}

DVector& DVector::sum_serial(const DVector& a, const DVector& b) {
    fit_three_operand(a, b);
    return sum_range(a, b, 1, length);
}

DVector& DVector::diff_serial(const DVector& a, const DVector& b) {
    fit_three_operand(a, b);
    return diff_range(a, b, 1, length);
}

DVector& DVector::prod_serial(const DVector& a, const DVector& b) {
    fit_three_operand(a, b);
    return prod_range(a, b, 1, length);
}

DVector& DVector::quot_serial(const DVector& a, const DVector& b) {
    fit_three_operand(a, b);
    return quot_range(a, b, 1, length);
}

// ---- range forms -----------------------------------------------------------

DVector& DVector::copy_range(const DVector& a, int first, int last) {
    if (last >= first && &a != this) {
        std::memmove(data + first, a.data + first, sizeof(double) * (last - first + 1));
    }
    return *this;
}

DVector& DVector::negate_range(int first, int last) {
    map_self(data, first, last, [](double x) { return -x; });
    return *this;
}

DVector& DVector::abs_range(int first, int last) {
    map_self(data, first, last, magnitude);
    return *this;
}

DVector& DVector::abs_of_range(const DVector& a, int first, int last) {
    if (length != a.length) resize(a.length, -1);
    map_with(data, a.data, first, last, [](double, double y) { return magnitude(y); });
    return *this;
}

DVector& DVector::add_range(const DVector& a, int first, int last) {
    map_with(data, a.data, first, last, [](double x, double y) { return x + y; });
    return *this;
}

DVector& DVector::addw_range(const DVector& a, int first, int last, double w) {
    map_with(data, a.data, first, last, [w](double x, double y) { return y * w + x; });
    return *this;
}

DVector& DVector::sub_range(const DVector& a, int first, int last) {
    map_with(data, a.data, first, last, [](double x, double y) { return x - y; });
    return *this;
}

DVector& DVector::subw_range(const DVector& a, int first, int last, double w) {
    map_with(data, a.data, first, last, [w](double x, double y) { return x - y * w; });
    return *this;
}

DVector& DVector::mul_range(const DVector& a, int first, int last) {
    map_with(data, a.data, first, last, [](double x, double y) { return x * y; });
    return *this;
}

DVector& DVector::div_range(const DVector& a, int first, int last) {
    map_with(data, a.data, first, last, [](double x, double y) { return x / y; });
    return *this;
}

DVector& DVector::addc_range(int first, int last, double s) {
    map_self(data, first, last, [s](double x) { return x + s; });
    return *this;
}

DVector& DVector::subc_range(int first, int last, double s) {
    map_self(data, first, last, [s](double x) { return x - s; });
    return *this;
}

DVector& DVector::mulc_range(int first, int last, double s) {
    map_self(data, first, last, [s](double x) { return x * s; });
    return *this;
}

DVector& DVector::divc_range(int first, int last, double s) {
    map_self(data, first, last, [s](double x) { return x / s; });
    return *this;
}

DVector& DVector::sum_range(const DVector& a, const DVector& b, int first, int last) {
    map_pair(data, a.data, b.data, first, last, [](double x, double y) { return x + y; });
    return *this;
}

DVector& DVector::diff_range(const DVector& a, const DVector& b, int first, int last) {
    map_pair(data, a.data, b.data, first, last, [](double x, double y) { return x - y; });
    return *this;
}

DVector& DVector::prod_range(const DVector& a, const DVector& b, int first, int last) {
    map_pair(data, a.data, b.data, first, last, [](double x, double y) { return x * y; });
    return *this;
}

DVector& DVector::quot_range(const DVector& a, const DVector& b, int first, int last) {
    map_pair(data, a.data, b.data, first, last, [](double x, double y) { return x / y; });
    return *this;
}

DVector& DVector::swap_bytes_range(const DVector& a, int first, int last) {
    map_with(data, a.data, first, last, [](double, double y) { return swapped(y); });
    return *this;
}
