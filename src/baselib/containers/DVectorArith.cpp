// Element-wise arithmetic of DVector: plain double loops over first..last, the
// square roots here and the forms shared with SVector (RealVectorOpsImpl.h),
// instantiated for double in this file only.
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
#include "containers/RealVectorOpsImpl.h"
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

[[noreturn]] void negative_root() {
    trap("Negative Square Root");
}

}  // namespace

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

DVector& DVector::assign_scaled(const DVector& a, double w) {
    if (&a == this) return *this;
    if (limit < a.length && (length != a.length || limit < a.limit)) resize(a.length, a.limit);
    length = a.length;
    map_with(data, a.data, 1, a.length, [w](double, double y) { return y * w; });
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

// The shared forms and printers for double; their bodies are seen only here,
// so every caller gets these vectorised loops.
template class RealVectorOps<double, DVector>;
