// DVector: sequences and subvectors.

#include "containers/DVector.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "runtime/ErrorEntries.h"

namespace {

[[noreturn]] void subvector_overrun() {
    uncle("Subvector overrun");
}

}  // namespace

DVector& DVector::sequence(double s, double w, double t) {
    const double count = (t - s) / w + 1.99999;
    // A zero or non-finite step would make the count meaningless; refusing it
    // beats a truncation with undefined result.
    if (std::isnan(count)) trap("Bad Sequence Step in DVector::sequence");
    if (count >= static_cast<double>(vector_core::max_limit) + 1) {
        // The cap keeps the cast to 64 bits defined even when a zero step has made the count
        // infinite.
        vector_core::capacity_error(static_cast<int64_t>(std::fmin(count, 9e18)),
                                    "DVector::sequence");
    }
    // From 0 to 1 by 0.25 the count is 5.99999, cut to 5: four stepped values, then t. A step
    // leading away from t gives 0 or 1, and the result is t alone.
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

DVector& DVector::put_subvector(const DVector& a, int k) {
    const int n = a.length;
    // The last start that fits is length + 1 - n: 3 elements go into 10 at k = 8 at the latest.
    // The sum is taken in 64 bits so that a large k cannot wrap past the test.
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
    // Shifted so that `x[1]` is element k, which lets both operands share the index i.
    double* x = data + k - 1;
    const double* y = a.data;
    for (int i = 1; i <= n; ++i) x[i] += y[i];
    return *this;
}
