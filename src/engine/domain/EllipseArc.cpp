/*
 * Computes angles, bounds, lengths and curvature on an elliptic arc that may be tilted. Points are
 * moved into the ellipse's own frame and turned into parametric angles, which are compared with
 * the start angle and signed sweep. Centre, radii and tilt must therefore be set before the
 * angles, and the angles before location, bounds and length queries. Length and its inverse use
 * the same quadrature rule, so they agree with each other.
 */
#include "domain/EllipseArc.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "toolkit/mathfn.h"

namespace {

constexpr double pi = std::numbers::pi;

// The three-point Gauss-Legendre rule with its constants as the arc lengths
// have always been computed, so lengths and node placements stay as before.
constexpr double gauss_node = 0.7745966692;
constexpr double gauss_outer = 0.5555555556;
constexpr double gauss_middle = 0.8888888888;

/// Speed |d/dt (a cos t, b sin t)| and its derivative in t.
double speed(double a, double b, double t) {
    const double s = a * std::sin(t), c = b * std::cos(t);
    return std::sqrt(s * s + c * c);
}

// Differentiating the root leaves (a² - b²) sin t cos t over the speed, which is zero on a circle.
// The guard avoids 0/0 where the speed vanishes.
double speed_slope(double a, double b, double t) {
    const double f = speed(a, b, t);
    return f > 0 ? (a * a - b * b) * std::sin(t) * std::cos(t) / f : 0.0;
}

}  // namespace

DPoint2 EllipseArc::local(double x, double y) const {
    const double dx = x - cx, dy = y - cy;
    if (!tilted) return {dx, dy};
    return {dx * tilt_cos + dy * tilt_sin, dy * tilt_cos - dx * tilt_sin};
}

double EllipseArc::parametric_angle(double x, double y) const {
    const DPoint2 l = local(x, y);
    // Cross-scaling turns (a cos t, b sin t) into ab(cos t, sin t), whose direction is t, without
    // dividing by a radius.
    return mathfn::direction_angle(0, 0, l.x * b, l.y * a);
}

// One turn is enough because the callers pass differences of two angles in [0, 2 pi).
double EllipseArc::wrap(double delta) {
    if (delta > pi) return delta - 2 * pi;
    if (delta < -pi) return delta + 2 * pi;
    return delta;
}

// With t0 = 0, sweep = 1.5 and e = 0.01, w is 0.015: angle 0.01 gives 1, 1.49 gives 2, 0.8 gives 3
// and 2 gives 0. A negative e makes w negative, so only 0 or 3 can result.
int EllipseArc::locate_angle(double x, double y, double e) const {
    const double delta = wrap(parametric_angle(x, y) - t0);
    // Every comparison below is false for NaN, which would otherwise fall through to 3.
    if (std::isnan(delta)) return 0;  // no angle: not on the arc
    const double span = std::fabs(sweep);
    const double w = e * span;
    const double f = sweep > 0 ? delta : -delta;
    if (f < -w || f > span + w) return 0;
    if (std::fabs(delta) <= w) return 1;
    if (std::fabs(f - span) <= w) return 2;
    return 3;
}

void EllipseArc::extremes(DRect3& box) const {
    const double ct = tilted ? tilt_cos : 1.0, st = tilted ? tilt_sin : 0.0;
    // In centre-relative coordinates the ellipse is E x² + f x y + G y² = a² b². Untilted, f is 0
    // and the extremes are a and b from the centre. The arc's end points are not added here.
    const double E = (a * st) * (a * st) + (b * ct) * (b * ct);
    const double G = (a * ct) * (a * ct) + (b * st) * (b * st);
    const double f = 2 * ct * st * (b * b - a * a);
    if (!(E > 0 && G > 0)) return;  // a degenerate ellipse has no extremes of its own
    const double xx = a * b / std::sqrt(E - f * f / (4 * G));
    const double xy = -f * xx / (2 * G);
    const double yy = a * b / std::sqrt(G - f * f / (4 * E));
    const double yx = -f * yy / (2 * E);
    const DPoint2 candidates[4] = {
        {cx + xx, cy + xy}, {cx - xx, cy - xy}, {cx + yx, cy + yy}, {cx - yx, cy - yy}};
    for (const DPoint2& p : candidates) {
        if (locate_angle(p.x, p.y, 0) != 0) box.include_xy(p);
    }
}

void EllipseArc::set_angles(const DPoint3& P1, const DPoint3& P2) {
    t0 = parametric_angle(P1.x, P1.y);
    // Going from 6.0 to 0.5 gives -5.5, wrapped to about 0.783, counter-clockwise.
    sweep = wrap(parametric_angle(P2.x, P2.y) - t0);
}

double EllipseArc::arc_length(double T) const {
    const double half = T / 2, mid = t0 + half;
    return half *
           (gauss_outer * speed(a, b, mid - gauss_node * half) + gauss_middle * speed(a, b, mid) +
            gauss_outer * speed(a, b, mid + gauss_node * half));
}

double EllipseArc::angle_at_length(double s) const {
    const double r = std::max(a, b);
    if (!(r > 0)) return 0.0;
    // Dividing by the larger radius gives the exact sweep for a circle.
    double T = s / r;
    // Newton converges in a few steps for any sensible ellipse; the cap only
    // keeps a degenerate one from looping.
    for (int pass = 0; pass < 100; ++pass) {
        const double half = T / 2, mid = t0 + half;
        const double tl = mid - gauss_node * half, tr = mid + gauss_node * half;
        const double sum = gauss_outer * speed(a, b, tl) + gauss_middle * speed(a, b, mid) +
                           gauss_outer * speed(a, b, tr);
        const double slope_sum = gauss_outer * speed_slope(a, b, tl) * (1 - gauss_node) / 2 +
                                 gauss_middle * speed_slope(a, b, mid) / 2 +
                                 gauss_outer * speed_slope(a, b, tr) * (1 + gauss_node) / 2;
        const double g = half * sum - s;
        // The nodes move with T as well as the panel width, hence the second term.
        const double dg = sum / 2 + half * slope_sum;
        if (dg == 0) break;
        const double step = g / dg;
        T -= step;
        if (std::fabs(step) < 1e-6) break;
    }
    return T;
}

double EllipseArc::curvature_radius(double x, double y) const {
    const DPoint2 l = local(x, y);
    const double k = b / a, k2 = k * k;
    const double xl2 = l.x * l.x, yl2 = l.y * l.y;
    // For a = 2, b = 1 at the point (2, 0) this is 0.125 / 0.25 = 0.5, which is b² / a.
    return std::pow(xl2 * k2 * k2 + yl2, 1.5) / (k2 * (yl2 + xl2 * k2));
}
