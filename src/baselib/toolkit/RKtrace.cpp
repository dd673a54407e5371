// The implicit-curve tracer: tangent integration, the Newton push back onto
// the curve, the stop at the target and the queries on the traced points.

#include "toolkit/RKtrace.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "runtime/ErrorEntries.h"
#include "runtime/TraceStack.h"

// Records the building thread, which the trace entries of the later methods name, and sizes the
// base's vectors for the state (x, y, arc).
RKtrace::RKtrace() : owner(thread_index()) {
    set_dimension(3);
}

// Only the pointers are kept, so the trees must outlive their use here. fx and fy must be the
// derivatives of the same f: derivs steers by them and push_to_curve divides by their squared
// length.
void RKtrace::setfuntrees(const Tree* f, const Tree* fx, const Tree* fy) {
    F = f;
    Fx = fx;
    Fy = fy;
}

void RKtrace::setscale(double a, double b) {
    if (yscal.length != 3) yscal.resize(3, -1);
    yscal[1] = a;
    yscal[2] = b;
    yscal[3] = std::sqrt(a * a + b * b);
}

// The gradient turned by a quarter turn, so F stays constant along the motion. For F = x^2 + y^2
// at (1, 0) with flip 1 the slope is (0, 2, 2), counterclockwise. The arc slope is a length, so it
// stays nonnegative whatever flip is.
void RKtrace::derivs(const DVector& state, DVector& slope, double /*t*/) {
    evaluator->set_point(state[1], state[2]);
    const double fx = evaluator->value(Fx);
    const double fy = evaluator->value(Fy);
    slope[1] = -flip * fy;
    slope[2] = flip * fx;
    slope[3] = std::sqrt(slope[1] * slope[1] + slope[2] * slope[2]);
}

bool RKtrace::setflip(const DPoint2& P) {
    TRACE_OWNER("RKtrace::setflip", owner);
    yout[1] = P.x;
    yout[2] = P.y;
    yout[3] = 0.0;
    // The modes are tested against the natural orientation, so flip has to be 1 before derivs
    // runs. It starts at 0, which would make every slope zero.
    flip = 1.0;
    derivs(yout, dydx, 0.0);
    if (dydx[1] == 0.0 && dydx[2] == 0.0) return false;
    if ((mode == increasing_x && dydx[1] < 0.0) || (mode == decreasing_x && dydx[1] > 0.0) ||
        (mode == increasing_y && dydx[2] < 0.0) || (mode == decreasing_y && dydx[2] > 0.0)) {
        flip = -1.0;
    }
    return true;
}

// The step goes along the gradient by d / |grad F|. With F = x^2 + y^2, level 1 and the point
// (1.1, 0), d is 0.21 and x becomes 1.1 - 2.2 * 0.21 / 4.84, about 1.0045; the return value is
// still 0.21.
double RKtrace::push_to_curve(double& px, double& py) {
    evaluator->set_point(px, py);
    const double fx = evaluator->value(Fx);
    const double fy = evaluator->value(Fy);
    const double d = evaluator->value(F) - level;
    // A point exactly on the curve is left alone, which also avoids 0 / 0 where the gradient
    // vanishes.
    if (d != 0.0) {
        const double g2 = fx * fx + fy * fy;
        px -= fx * d / g2;
        py -= fy * d / g2;
    }
    return d;
}

void RKtrace::integrate0(const DPoint2& start, const DPoint2& goal, bool halt_at_goal, double t1,
                         double t2) {
    TRACE_OWNER("RKtrace::integrate0", owner);
    yout[1] = start.x;
    yout[2] = start.y;
    yout[3] = 0.0;
    target = goal;
    halting = halt_at_goal;
    // The three lists run in parallel and must hold the start before the integration begins,
    // because normalize reads the previous entries by index.
    arcs.resize(0, -1);
    points.resize(0, -1);
    turning.resize(0, -1);
    arcs.push(0.0);
    points.push(start);
    turning.push(0.0);
    bounds = DRect2{start.x, start.y, start.x, start.y};
    if (halting) bounds.include(target);
    RungeKutta::integrate(t1, t2, 0.001, 1e-4);
}

void RKtrace::normalize(DVector& state, double /*t*/) {
    push_to_curve(state[1], state[2]);
    const DPoint2 p{state[1], state[2]};
    // Taken before the push, so afterwards points[i] is the previous point and points[i + 1] the
    // new one.
    const int32_t i = points.length;  // the previous point
    points.push(p);
    arcs.push(state[3]);
    bounds.include(p);
    // The second point only ends the first chord; there is no turn to measure yet.
    if (i < 2) {
        turning.push(0.0);
        return;
    }
    const double a = arcs[i] - arcs[i - 1];
    const double b = arcs[i + 1] - arcs[i];
    double angle = turning[i];
    if (a != 0.0 && b != 0.0) {
        const DPoint2& p0 = points[i - 1];
        // The cross product of the two chords over the product of their arc lengths approximates
        // the sine of the turn. For (0, 0), (1, 0), (1, 1) with arcs 0, 1, 2 it is -1, adding pi /
        // 2; the absolute value makes left and right turns both add up.
        const DPoint2& p1 = points[i];
        const double cross = (p.x - p1.x) * (p1.y - p0.y) - (p.y - p1.y) * (p1.x - p0.x);
        // A chord can be longer than its arc increment after the pushes or an
        // interpolated last arc; the sine is kept inside arcsin's domain.
        angle += std::fabs(std::asin(std::clamp(cross / (a * b), -1.0, 1.0)));
    }
    turning.push(angle);
}

double RKtrace::halt(double scaled_error) {
    if (!halting) return RungeKutta::halt(scaled_error);
    const double x0 = y[1], y0 = y[2], s0 = y[3];
    const double xa = yout[1], ya = yout[2], s1 = yout[3];
    const double ds = s1 - s0;
    // The coordinate tests below look at x or y alone, so a step far from the target could pass
    // them by merely crossing its x or y. This distance limit rules that out.
    if (std::hypot(target.x - x0, target.y - y0) < 2.0 * ds) {
        double f = 0.0;
        bool reached = false;
        // A negative product means target.x lies between the two ends of the step; the small slack
        // admits a target just beyond an end. From x0 = 0 to xa = 1 with target.x = 0.25, f is
        // 0.25, so a quarter of the arc increment and of h is used.
        if ((target.x - xa) * (target.x - x0) < 1e-6 * ds) {
            f = xa != x0 ? (target.x - x0) / (xa - x0) : 0.0;
            reached = true;
        } else if ((target.y - ya) * (target.y - y0) < 1e-6 * ds) {
            f = ya != y0 ? (target.y - y0) / (ya - y0) : 0.0;
            reached = true;
        }
        if (reached) {
            yout[1] = target.x;
            yout[2] = target.y;
            yout[3] = s0 + f * ds;
            return f * h;
        }
    }
    return x2 - x1;
}

void RKtrace::refine(double tolerance) {
    TRACE_OWNER("RKtrace::refine", owner);
    // Written as a negated comparison so that a NaN tolerance is refused too.
    if (!(tolerance > 0.0) || points.length < 2) return;
    DPoint2Vector fine("fine");
    DVector fine_arcs("fine_arcs");
    fine.push(points[1]);
    fine_arcs.push(arcs[1]);
    // Each chord is halved depth-first; a pending stack holds the far ends.
    struct Pending {
        DPoint2 p;
        double s;
        int depth;
    };
    // The near end of the current chord is the last point of fine, the far end the top of the
    // stack. When A-B splits at M, M goes above B: A-M is settled first, then M-B, so fine grows
    // in curve order.
    std::vector<Pending> stack;
    for (int32_t i = 2; i <= points.length; ++i) {
        stack.push_back({points[i], arcs[i], 0});
        while (!stack.empty()) {
            const Pending b = stack.back();
            const DPoint2 a = fine[fine.length];
            const double sa = fine_arcs[fine_arcs.length];
            DPoint2 m{(a.x + b.p.x) / 2, (a.y + b.p.y) / 2};
            const DPoint2 chord_middle = m;
            bool split =
                b.depth < 30 && fine.length + static_cast<int32_t>(stack.size()) < refine_limit;
            if (split) {
                // One Newton step from a chord's middle leaves a remainder that a second one
                // reduces, so off measures the gap to the curve more closely.
                push_to_curve(m.x, m.y);
                push_to_curve(m.x, m.y);
                const double off = std::hypot(m.x - chord_middle.x, m.y - chord_middle.y);
                const double chord = std::hypot(b.p.x - a.x, b.p.y - a.y);
                // A push that lands farther than the chord is long left the
                // curve's branch (a cusp, a near singularity): keep the chord.
                split = std::isfinite(off) && off > tolerance && off < chord;
            }
            if (split) {
                // The new point gets the mean of the end arcs, not a measured length, so the arcs
                // of the original points do not change.
                stack.push_back({m, (sa + b.s) / 2, b.depth + 1});
                continue;
            }
            stack.pop_back();
            fine.push(b.p);
            fine_arcs.push(b.s);
        }
    }
    points = fine;
    arcs = fine_arcs;
    // Indices have shifted and chords are shorter, so turning is summed afresh, by the same
    // formula as in normalize.
    turning.resize(0, -1);
    turning.push(0.0);
    bounds = DRect2{points[1].x, points[1].y, points[1].x, points[1].y};
    if (halting) bounds.include(target);
    for (int32_t i = 2; i <= points.length; ++i) {
        bounds.include(points[i]);
        double angle = turning[i - 1];
        if (i >= 3) {
            const double a = arcs[i - 1] - arcs[i - 2];
            const double b = arcs[i] - arcs[i - 1];
            if (a != 0.0 && b != 0.0) {
                const DPoint2& p0 = points[i - 2];
                const DPoint2& p1 = points[i - 1];
                const DPoint2& p = points[i];
                const double cross = (p.x - p1.x) * (p1.y - p0.y) - (p.y - p1.y) * (p1.x - p0.x);
                angle += std::fabs(std::asin(std::clamp(cross / (a * b), -1.0, 1.0)));
            }
        }
        turning.push(angle);
    }
}

int32_t RKtrace::find(const DPoint2& P) const {
    int32_t best = 0;
    double best_d2 = 0.0;
    for (int32_t i = 1; i <= points.length; ++i) {
        const double dx = points[i].x - P.x;
        const double dy = points[i].y - P.y;
        const double d2 = dx * dx + dy * dy;
        if (best == 0 || d2 < best_d2) {
            best = i;
            best_d2 = d2;
        }
    }
    return best;
}

void RKtrace::find_param(DPoint2& out, double s) {
    TRACE_OWNER("RKtrace::find_param", owner);
    const int32_t count = points.length;
    bool found = false;
    for (int32_t i = 1; i < count; ++i) {
        // An arc value shared by two intervals is taken by the earlier one, giving the same point.
        // With arcs 1 and 3 and s = 1.5, f is 0.25; a zero span uses its first point.
        if (arcs[i] <= s && s <= arcs[i + 1]) {
            const double span = arcs[i + 1] - arcs[i];
            const double f = span != 0.0 ? (s - arcs[i]) / span : 0.0;
            out.x = points[i].x + f * (points[i + 1].x - points[i].x);
            out.y = points[i].y + f * (points[i + 1].y - points[i].y);
            found = true;
            break;
        }
    }
    if (!found) {
        // A one-point trace covers its own arc 0 as well.
        if (count == 0 || !(s >= arcs[count])) Exec_Error("Point not found in RKtrace::find");
        out = points[count];
    }
    // Interpolation lands on the chord, so one Newton step brings the point towards the curve.
    push_to_curve(out.x, out.y);
}

int32_t RKtrace::cross_yline(const DPoint2& P) const {
    if (points.length == 0) return 0;
    int32_t count = P.y == points[1].y ? 1 : 0;
    for (int32_t i = 1; i < points.length; ++i) {
        const DPoint2& a = points[i];
        const DPoint2& b = points[i + 1];
        const double dy = b.y - a.y;
        if (dy == 0.0) continue;
        const double f = (P.y - a.y) / dy;
        // The range excludes the chord's start and includes its end, so a vertex shared by two
        // chords is not counted for both. For a = (0, 0), b = (2, 2) and P = (3, 1), f is 0.5 and
        // the crossing at x = 1 counts.
        if (f > 0.0 && f <= 1.0 && P.x > a.x + f * (b.x - a.x)) ++count;
    }
    return count;
}

double RKtrace::radius(const DPoint2& P) const {
    const int32_t count = points.length;
    if (count < 3) return no_curvature;
    // The parabola needs a point on each side.
    const int32_t i = count == 3 ? 2 : std::clamp(find(P), 2, count - 2);
    // u is the arc offset back to pm and v the one forward to pp. With u = -1 and v = 1, w is 2
    // and xpp reduces to pm.x + pp.x - 2 p0.x. Because the parameter is arc length, the length of
    // the second derivative is the curvature.
    const double u = arcs[i - 1] - arcs[i];
    const double v = arcs[i + 1] - arcs[i];
    const DPoint2& pm = points[i - 1];
    const DPoint2& p0 = points[i];
    const DPoint2& pp = points[i + 1];
    const double w = u * v * (u - v);
    const double xpp = 2.0 * ((pm.x - p0.x) * v - (pp.x - p0.x) * u) / w;
    const double ypp = 2.0 * ((pm.y - p0.y) * v - (pp.y - p0.y) * u) / w;
    const double kappa = std::sqrt(xpp * xpp + ypp * ypp);
    return kappa == 0.0 ? no_curvature : 1.0 / kappa;
}

// The owner stays that of this object, and trees and evaluator are shared by pointer. Without the
// lists, bounds describes the source's trace while the points here remain the old ones.
void RKtrace::copy(const RKtrace& source, bool with_lists) {
    TRACE_OWNER("RKtrace::copy", owner);
    level = source.level;
    flip = source.flip;
    target = source.target;
    halting = source.halting;
    mode = source.mode;
    F = source.F;
    Fx = source.Fx;
    Fy = source.Fy;
    evaluator = source.evaluator;
    bounds = source.bounds;
    yscal = source.yscal;
    if (with_lists) {
        arcs = source.arcs;
        points = source.points;
        turning = source.turning;
    }
}
