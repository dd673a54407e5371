// Sparse row merges and dot products.

#include "toolkit/SparseRowAlgebra.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "containers/DVector.h"
#include "containers/LDVector.h"
#include "runtime/ErrorEntries.h"

namespace sparse_rows {

namespace {

/// s += w t by column. With `drop`, entries new to s are taken only when
/// |w t_c| > tol, and shared entries whose sum is at most tol in magnitude
/// leave s. Counts s's new columns first, grows s once, then merges from the
/// back so every entry moves at most once.
void merge_scaled(LDVector& s, const LDVector& t, double w, bool drop, double tol) {
    const int32_t ns = s.length;
    const int32_t nt = t.length;
    if (nt == 0) return;

    auto taken = [&](double v) { return !drop || std::fabs(v) > tol; };

    int32_t fresh = 0;
    for (int32_t i = 1, j = 1; j <= nt;) {
        if (i <= ns && s.index[i] < t.index[j]) {
            ++i;
        } else if (i <= ns && s.index[i] == t.index[j]) {
            ++i;
            ++j;
        } else {
            if (taken(w * t.value[j])) ++fresh;
            ++j;
        }
    }

    const int32_t upper = ns + fresh;
    if (upper > s.limit) {
        const int64_t grown = static_cast<int64_t>(s.limit) * 5 / 4 + 8;
        s.xresize(ns, static_cast<int32_t>(std::max<int64_t>(upper, grown)));
    }
    // s may be t: its arrays are read through t's pointers only after growth.
    int32_t* si = s.index;
    double* sv = s.value;
    const int32_t* ti = t.index;
    const double* tv = t.value;

    int32_t i = ns;
    int32_t k = upper;
    for (int32_t j = nt; j > 0;) {
        if (i > 0 && si[i] > ti[j]) {
            si[k] = si[i];
            sv[k] = sv[i];
            --i;
            --k;
        } else if (i > 0 && si[i] == ti[j]) {
            const double v = sv[i] + w * tv[j];
            const int32_t c = si[i];
            --i;
            --j;
            if (drop && std::fabs(v) <= tol) continue;
            si[k] = c;
            sv[k] = v;
            --k;
        } else {
            const double v = w * tv[j];
            const int32_t c = ti[j];
            --j;
            if (!taken(v)) continue;
            si[k] = c;
            sv[k] = v;
            --k;
        }
    }
    // Entries 1..i of s never moved; removals leave a gap i+1..k to close.
    const int32_t written = upper - k;
    if (k > i && written > 0) {
        std::memmove(si + i + 1, si + k + 1, static_cast<size_t>(written) * sizeof(int32_t));
        std::memmove(sv + i + 1, sv + k + 1, static_cast<size_t>(written) * sizeof(double));
    }
    s.length = i + written;
}

}  // namespace

void add_sparse(LDVector& s, const LDVector& t) {
    merge_scaled(s, t, 1.0, false, 0.0);
}

void add_scaled_sparse(LDVector& s, const LDVector& t, double w) {
    merge_scaled(s, t, w, false, 0.0);
}

void sub_sparse(LDVector& s, const LDVector& t) {
    merge_scaled(s, t, -1.0, false, 0.0);
}

void sub_scaled_sparse(LDVector& s, const LDVector& t, double w) {
    merge_scaled(s, t, -w, false, 0.0);
}

void sub_scaled_drop(LDVector& s, const LDVector& t, double w, double tol) {
    merge_scaled(s, t, -w, true, tol);
}

double sumsq(const LDVector& s) {
    long double sum = 0.0L;
    for (int32_t p = 1; p <= s.length; ++p) {
        const long double v = s.value[p];
        sum += v * v;
    }
    return static_cast<double>(sum);
}

double dot_sparse(const LDVector& s, const LDVector& t, int32_t limit, int32_t* reached) {
    long double sum = 0.0L;
    int32_t i = 1;
    int32_t j = 1;
    while (i <= s.length && j <= t.length) {
        const int32_t a = s.index[i];
        const int32_t b = t.index[j];
        if (a > limit || b > limit) break;
        if (a < b) {
            ++i;
        } else if (b < a) {
            ++j;
        } else {
            sum += static_cast<long double>(s.value[i] * t.value[j]);
            ++i;
            ++j;
        }
    }
    if (reached) {
        while (i <= s.length && s.index[i] <= limit) ++i;
        *reached = i;
    }
    return static_cast<double>(sum);
}

double dot_dense(const LDVector& s, const DVector& x, int32_t limit) {
    int32_t last = s.length;
    if (limit > 0) {
        while (last > 0 && s.index[last] > limit) --last;
    }
    if (last == 0) return 0.0;
    if (s.index[1] < 1) length_error(s.index[1], x.length, "sparse_rows::dot_dense");
    if (s.index[last] > x.length) length_error(s.index[last], x.length, "sparse_rows::dot_dense");
    long double sum = 0.0L;
    for (int32_t p = 1; p <= last; ++p) {
        sum += static_cast<long double>(s.value[p] * x[s.index[p]]);
    }
    return static_cast<double>(sum);
}

}  // namespace sparse_rows
