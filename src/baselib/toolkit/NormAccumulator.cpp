/*
 * Accumulates |x|^p sample by sample and turns the total into a mean or a p-norm. Setting the
 * power also fixes the largest |x| whose power is still computed; each sample then goes through
 * the power routine, which checks the selector and caps the result, before the running sum is
 * updated. The power must be set before samples arrive, since the default of 0 is rejected.
 */
#include "toolkit/NormAccumulator.h"

#include <cmath>

#include "runtime/ErrorEntries.h"
#include "toolkit/mathfn.h"

namespace {

/// Keeps a sum of powers at or below the saturation value.
double saturate(double s) {
    return s > NormAccumulator::huge ? NormAccumulator::huge : s;
}

}  // namespace

void NormAccumulator::init(int p) {
    type = p;
    // Must follow the assignment of type, from which the limit is computed.
    set_limit();
    clear();
}

void NormAccumulator::clear() {
    count = 0;
    sum = 0.0;
    max = 0.0;
    where1 = 0;
    where2 = 0;
}

void NormAccumulator::set_limit() {
    // The p-th root is taken through logarithms: p = 2 gives about 1e150, p = 16 about 5.6e18.
    limit = type > 1 ? std::exp(std::log(huge) / type) : huge;
}

double NormAccumulator::power(double x) const {
    if (type < 1 || type > 16) uncle("Bad Norm Selector");
    const double a = std::fabs(x);
    // With p = 2, |x| = 1e200 returns 1e300 here instead of an infinite square.
    if (a > limit) return huge;
    const double x2 = a * a;
    switch (type) {
        case 1:
            return a;
        case 2:
            return x2;
        case 4:
            return x2 * x2;
        case 8: {
            const double x4 = x2 * x2;
            return x4 * x4;
        }
        case 16: {
            const double x4 = x2 * x2;
            const double x8 = x4 * x4;
            return x8 * x8;
        }
        default:
            break;
    }
    // The remaining powers from x^2, x^4 and x^6; an odd power is |x| times
    // the even power below it.
    const double x4 = x2 * x2;
    const double x6 = x4 * x2;
    double even;
    // Clearing the lowest bit gives the even power below p: 7 selects x^6, which the return
    // multiplies by |x|.
    switch (type & ~1) {
        case 2:
            even = x2;
            break;
        case 4:
            even = x4;
            break;
        case 6:
            even = x6;
            break;
        case 8:
            even = x4 * x4;
            break;
        case 10:
            even = x4 * x6;
            break;
        case 12:
            even = x6 * x6;
            break;
        default:
            even = x2 * x6 * x6;
            break;  // 14
    }
    return (type & 1) ? a * even : even;
}

void NormAccumulator::add(int32_t w1, int32_t w2, double x) {
    // Evaluated before any member changes, so a bad selector leaves the totals as they were.
    const double p = power(x);
    ++count;
    sum = saturate(sum + p);  // an overflowing sample's 1e300 saturates it at once
    const double a = std::fabs(x);
    if (a > max) {
        max = a;
        where1 = w1;
        where2 = w2;
    }
}

double NormAccumulator::norm() const {
    if (count == 0) return 0.0;
    return norm_root(type, sum / count);
}

double NormAccumulator::mean() const {
    return count == 0 ? sum : sum / count;
}

void NormAccumulator::merge(const NormAccumulator& other) {
    count += other.count;
    sum = saturate(sum + other.sum);
}

double norm_root(int p, double m) {
    switch (p) {
        case 1:
            return m;
        case 2:
            return std::sqrt(m);
        case 4:
            return std::sqrt(std::sqrt(m));
        case 8:
            return std::sqrt(std::sqrt(std::sqrt(m)));
        case 16:
            return std::sqrt(std::sqrt(std::sqrt(std::sqrt(m))));
        case 3:
            return mathfn::cube_root(m, std::sqrt(m));
        case 6: {
            // Square root first, then cube root: 64 gives 8, then 2.
            const double r = std::sqrt(m);
            return mathfn::cube_root(r, std::sqrt(r));
        }
        default:
            // For m = 0 the logarithm is minus infinity, which exp turns back into 0.
            return std::exp(std::log(m) / p);
    }
}
