/*
 * Finds real roots by falling degree: the cubic solver hands a relatively negligible leading term
 * to the quadratic one, which in turn drops to the linear equation. Each candidate passes one
 * interval test before it is pushed onto `roots`. No call clears `roots`, so results accumulate,
 * and the margins must be set first.
 */
#include "toolkit/RootList.h"

#include <algorithm>
#include <cmath>

#include "toolkit/mathfn.h"

namespace {

/// The real cube root, with the sign of v put back.
double real_cube_root(double v) {
    const double a = std::fabs(v);
    return std::copysign(mathfn::cube_root(a, std::sqrt(a)), v);
}

}  // namespace

void RootList::add_if_admissible(double r) {
    if (-lo < r && r < 1.0 + hi) roots.push(r);
}

void RootList::add_quadratic_roots(double a, double b, double c) {
    if (a == 0.0 || std::fabs(b) * 1e-6 > std::fabs(a)) {
        if (b != 0.0) add_if_admissible(-c / b);
        return;
    }
    const double disc = b * b - 4.0 * a * c;
    if (disc < 0.0) return;
    const double root = std::sqrt(disc);
    add_if_admissible((-b - root) / (2.0 * a));
    add_if_admissible((root - b) / (2.0 * a));
}

void RootList::add_cubic_roots(double a, double b, double c, double d) {
    if (a == 0.0 || std::fabs(a) < 1e-6 * std::fabs(b) || std::fabs(a) < 1e-6 * std::fabs(c)) {
        add_quadratic_roots(b, c, d);
        return;
    }
    const double ca = b / a;
    const double cb = c / a;
    const double ce = d / a;
    const double g = ca / 3.0;
    const double q = cb / 3.0 - g * g;
    const double r = (ca * cb - 3.0 * ce) / 6.0 - g * g * g;
    const double disc = r * r + q * q * q;
    if (disc > 0.0) {
        const double root = std::sqrt(disc);
        add_if_admissible(real_cube_root(r + root) + real_cube_root(r - root) - g);
    } else if (disc == 0.0) {
        const double s = real_cube_root(r);
        add_if_admissible(2.0 * s - g);
        add_if_admissible(-s - g);
    } else {
        // A negative disc forces q < 0, so both square roots are real. Roots 0.25, 0.5 and 0.75
        // give g = -0.5, r = 0 and theta = pi/2; mc and ms are both 0.125, which yields 0.75, 0.25
        // and 0.5.
        const double m = std::sqrt(-q);
        // Rounding may carry the cosine just outside [-1, 1].
        const double theta = std::acos(std::clamp(r / std::sqrt(-q * q * q), -1.0, 1.0));
        const double mc = m * std::cos(theta / 3.0);
        const double ms = std::sqrt(3.0) * m * std::sin(theta / 3.0);
        add_if_admissible(2.0 * mc - g);
        add_if_admissible(-g - mc - ms);
        add_if_admissible(-g - mc + ms);
    }
}
