// The geometric queries of an edge, dispatched on its shape.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "domain/Edge.h"
#include "domain/Joint.h"
#include "runtime/ErrorEntries.h"

namespace {

// Answers geometric questions about a single edge by switching on its shape and reading that
// shape's data. point_at turns a length along the edge into a point, length_to goes the other way,
// and project_point pulls a point onto the curve; point_at, distance_to and intersect_edge use it
// too. intersect_edge walks one edge in chords and hands each to intersect_segment of the other.
// The crossing functions test a ray running left from a point, and they share the caller's marks
// so that a joint where two edges meet is counted once.
DPoint2 xy(const DPoint3& p) {
    return {p.x, p.y};
}

double dist2(const DPoint2& a, const DPoint2& b) {
    return (a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y);
}

/// Marks a joint as counted for the current loop; false when it already was.
/// The marks grow to the joint's number when the caller sized them short.
bool mark_once(BVector& marks, int32_t joint) {
    if (marks.length < joint) marks.resize(joint, joint);
    if (marks[joint]) return false;
    marks[joint] = 1;
    return true;
}

}  // namespace

// For an elliptic arc the result is signed like the angle from the start, so a caller that needs a
// plain length takes its absolute value. For a cubic the curve's own parameter stands in for
// length, the same value point_at hands to cubic.value.
double Edge::length_to(const DPoint2& p) {
    switch (shape) {
        case edge_line:
            return std::sqrt(dist2(p, xy(start())));
        case edge_arc: {
            const double R = std::max(arc.c, arc.a);
            const DPoint3& P1 = start();
            const double ax = P1.x - arc.cx, ay = P1.y - arc.cy;
            const double px = p.x - arc.cx, py = p.y - arc.cy;
            // The cross product divided by both radii is the sine of the angle at the centre
            // between the start and p. With R = 2 and a sine of 0.5 the result is 2 * asin(0.5),
            // about 1.047.
            const double sigma = std::fabs(ax * py - ay * px) / (std::hypot(px, py) * R);
            // For small sines these are the first two terms of the asin series, x + x^3 / 6.
            if (sigma < 0.001) return R * sigma * (1 + sigma * sigma / 6);
            if (sigma < 1) return R * std::asin(sigma);
            // Rounding can bring the ratio to 1 or slightly above, where asin would give NaN, so
            // the quarter turn is returned directly.
            return R * std::numbers::pi / 2;
        }
        case edge_erc:
            return arc.arc_length(EllipseArc::wrap(arc.parametric_angle(p.x, p.y) - arc.t0));
        case edge_cubic:
            return cubic.nearest_param(p);
        case edge_implicit: {
            int32_t index;
            return implicit.length_at(p, index);
        }
        default:
            Exec_Error("BAD EDGE SHAPE");
    }
}

void Edge::project_point(DPoint2& p) {
    switch (shape) {
        case edge_line: {
            // This is the signed distance to the line only while (line.x, line.y) is a unit
            // normal. For the line (0, 1, -2) the point (3, 5) gives f = 3 and moves to (3, 2).
            const double f = line.x * p.x + line.y * p.y + line.z;
            p.x -= f * line.x;
            p.y -= f * line.y;
            return;
        }
        case edge_arc: {
            const double dx = p.x - arc.cx, dy = p.y - arc.cy;
            const double r = std::hypot(dx, dy);
            if (r == 0) return;  // the centre: no direction to follow
            p = {arc.cx + arc.a * dx / r, arc.cy + arc.a * dy / r};
            return;
        }
        case edge_erc: {
            const DPoint2 l = arc.local(p.x, p.y);
            // q is the factor by which the point lies outside the ellipse, measured along the ray
            // from the centre; dividing by it lands on the curve. With a = 2 and b = 1 the local
            // point (4, 0) has q = 2 and goes to (2, 0). Off the axes this is generally not the
            // nearest point of the ellipse.
            const double q = std::sqrt(l.x * l.x / (arc.a * arc.a) + l.y * l.y / (arc.b * arc.b));
            if (q == 0) return;
            const double xl = l.x / q, yl = l.y / q;
            const double ct = arc.tilted ? arc.tilt_cos : 1.0, st = arc.tilted ? arc.tilt_sin : 0.0;
            p = {arc.cx + xl * ct - yl * st, arc.cy + xl * st + yl * ct};
            return;
        }
        case edge_cubic:
            cubic.project(p);
            return;
        case edge_implicit:
            implicit.project(p);
            return;
        default:
            Exec_Error("ILLEGAL CURVE TYPE");
    }
}

void Edge::point_at(double s, DPoint2& out) {
    // Callers may ask for a point slightly past the end, as the padded chords of intersect_edge
    // do; the clamp keeps these shapes from running beyond their end joint. There is no lower
    // clamp.
    if (shape == edge_line || shape == edge_arc || shape == edge_erc) s = std::min(s, length);
    switch (shape) {
        case edge_line: {
            const DPoint3& P1 = start();
            // The direction from the first joint to the second is (-line.y, line.x), so the stored
            // normal points to the right of the direction of travel.
            out = {P1.x - s * line.y, P1.y + s * line.x};
            return;
        }
        case edge_arc: {
            double phi = s / arc.a;
            // Length is never negative, so the sense of turning comes from the sweep. A start at
            // (2, 0) about the origin with s = pi turns a quarter to (0, 2), or to (0, -2) when
            // the sweep is negative.
            if (arc.sweep < 0) phi = -phi;
            const DPoint3& P1 = start();
            const double u = P1.x - arc.cx, v = P1.y - arc.cy;
            const double c = std::cos(phi), sn = std::sin(phi);
            out = {arc.cx + u * c - v * sn, arc.cy + u * sn + v * c};
            // The rotated start joint keeps its own distance from the centre, which may differ a
            // little from arc.a; projecting puts the result on the circle proper.
            project_point(out);
            return;
        }
        case edge_erc: {
            // The angle found here is an offset from t0, and both the length given and the angle
            // returned carry the sign of the sweep.
            const double T = arc.angle_at_length(arc.sweep < 0 ? -s : s);
            const double ex = arc.a * std::cos(arc.t0 + T), ey = arc.b * std::sin(arc.t0 + T);
            const double ct = arc.tilted ? arc.tilt_cos : 1.0, st = arc.tilted ? arc.tilt_sin : 0.0;
            out = {arc.cx + ex * ct - ey * st, arc.cy + ex * st + ey * ct};
            project_point(out);
            return;
        }
        case edge_cubic:
            out = cubic.value(s);
            return;
        case edge_implicit:
            implicit.point_at(s, out);
            return;
        default:
            Exec_Error("BAD CURVE TYPE");
    }
}

// Only the two shapes that leave the plane are worked out here; the others go through point_at and
// get z = 0.
void Edge::point_at3(double s, DPoint3& out) {
    switch (shape) {
        case edge_vline: {
            const DPoint3& P1 = start();
            const DPoint3& P2 = end();
            out = P1;
            if (P1.x == P2.x && P1.y == P2.y) out.z = P1.z + s * (P2.z - P1.z) / length;
            return;
        }
        case edge_arc3: {
            // Arcs about the x or y axis keep their radius in arc.c, where set_arc3 puts it; arc.a
            // holds it for the z axis.
            const double r = arc.axis == 'z' ? arc.a : arc.c;
            double phi = std::min(length, s) / r;
            if (arc.sweep < 0) phi = -phi;
            const double c = std::cos(phi), sn = std::sin(phi);
            const DPoint3& P1 = start();
            out = P1;
            // Rotates one pair of coordinates about its centre in place; the coordinate along the
            // axis keeps the value of the start joint.
            auto turn = [c, sn](double& u, double& v, double cu, double cv) {
                const double du = u - cu, dv = v - cv;
                u = cu + du * c - dv * sn;
                v = cv + du * sn + dv * c;
            };
            if (arc.axis == 'y') {
                turn(out.x, out.z, arc.cx, arc.cz);
            } else if (arc.axis == 'z') {
                turn(out.x, out.y, arc.cx, arc.cy);
            } else {
                turn(out.y, out.z, arc.cy, arc.cz);
            }
            return;
        }
        default: {
            DPoint2 p;
            point_at(s, p);
            out = {p.x, p.y, 0.0};
        }
    }
}

// Returns the distance and leaves the matching point in out. A foot on the curve takes the z of p,
// while the fallback to an end joint sets z to 0 and measures in the plane only.
double Edge::distance_to(const DPoint3& p, double w, DPoint3& out) {
    const DPoint2 q = xy(p);
    switch (shape) {
        case edge_line: {
            DPoint2 f = q;
            project_point(f);
            // The foot must lie within length + w of both ends, which lets it overshoot either end
            // by less than w. With length 10 and w = 1, a foot 0.5 before the start is 10.5 from
            // the far end and passes; one 2 before it is 12 away and falls through to the nearer
            // joint.
            const double reach = (w + length) * (w + length);
            if (reach > dist2(f, xy(start())) && reach > dist2(f, xy(end()))) {
                out = {f.x, f.y, p.z};
                return std::fabs(line.x * p.x + line.y * p.y + line.z);
            }
            break;
        }
        case edge_arc:
        case edge_erc: {
            const double dc =
                std::sqrt(dist2(q, {arc.cx, arc.cy}) + (p.z - arc.cz) * (p.z - arc.cz));
            // Within w of the centre the direction to p says too little to choose a foot, so the
            // end joints are used instead.
            if (w < dc) {
                const double delta = EllipseArc::wrap(arc.parametric_angle(p.x, p.y) - arc.t0);
                // The foot counts only if its angle runs the same way as the sweep and does not go
                // past it.
                if (delta * arc.sweep >= 0 && std::fabs(delta) <= std::fabs(arc.sweep)) {
                    DPoint2 f = q;
                    project_point(f);
                    out = {f.x, f.y, p.z};
                    return std::sqrt(dist2(f, q));
                }
            }
            break;
        }
        case edge_vline:
            break;
        case edge_arc3:
            return 0.0;
        case edge_cubic: {
            DPoint2 f;
            const double d = cubic.distance(q, f);
            out = {f.x, f.y, p.z};
            return d;
        }
        case edge_implicit: {
            DPoint2 f = q;
            const double d = implicit.distance(q, f);
            out = {f.x, f.y, p.z};
            return d;
        }
        default:
            Exec_Error("ILLEGAL SHAPE");
    }
    // The nearer end joint.
    const DPoint2 P1 = xy(start()), P2 = xy(end());
    const double d1 = dist2(q, P1), d2 = dist2(q, P2);
    const DPoint2& e = d1 < d2 ? P1 : P2;
    out = {e.x, e.y, 0.0};
    return std::sqrt(std::min(d1, d2));
}

// Fills out, numbered from 1, with the crossings strictly inside the segment and returns their
// count. Two slots are enough because a line meets an ellipse at most twice. A segment of zero
// length returns before out is touched, and cubic and implicit edges report no crossing.
int Edge::intersect_segment(DPoint2Vector& out, const DPoint2& A, const DPoint2& B, double tol) {
    if (dist2(A, B) == 0) return 0;
    out.resize(2, 2);
    int n = 0;
    switch (shape) {
        case edge_line: {
            DPoint2 x;
            if (geom::segments_intersect(A, B, xy(start()), xy(end()), x, tol)) {
                out[1] = x;
                n = 1;
            }
            break;
        }
        case edge_arc:
        case edge_erc: {
            // The ellipse in the plane axes: the tilt does not enter here.
            const double dx = B.x - A.x, dy = B.y - A.y;
            const double ex = A.x - arc.cx, ey = A.y - arc.cy;
            const double a2 = arc.a * arc.a, b2 = arc.b * arc.b;
            // Putting A + u (B - A) into the ellipse equation gives a quadratic in u. For the unit
            // circle with A = (-2, 0) and B = (2, 0) the coefficients are 16, -16 and 3, the roots
            // are 0.25 and 0.75, and the crossings are (-1, 0) and (1, 0).
            const double qa = dx * dx / a2 + dy * dy / b2;
            const double qb = 2 * (ex * dx / a2 + ey * dy / b2);
            const double qc = ex * ex / a2 + ey * ey / b2 - 1;
            const double disc = qb * qb - 4 * qa * qc;
            // A tangent counts as no crossing, and written this way the test also stops on NaN.
            if (!(disc > 0)) break;
            const double root = std::sqrt(disc);
            for (const double u : {(-qb - root) / (2 * qa), (-qb + root) / (2 * qa)}) {
                if (u < tol || u > 1 - tol) continue;
                const DPoint2 x{A.x + u * dx, A.y + u * dy};
                if (arc.locate_angle(x.x, x.y, -tol) == 0) continue;
                out[++n] = x;
            }
            if (n == 2) {
                const DPoint2 P1 = xy(start());
                // The crossing nearer the start joint comes first, by straight distance and not by
                // length along the arc.
                if (dist2(out[2], P1) < dist2(out[1], P1)) std::swap(out[1], out[2]);
            }
            break;
        }
        default:
            break;
    }
    out.length = n;
    return n;
}

// Finds one crossing of the two edges. Since intersect_segment ignores the tilt, a tilted ellipse
// must be the edge that is walked, so the roles are swapped when this one is tilted; two tilted
// ellipses return 0.
int Edge::intersect_edge(DPoint2Vector& out, Edge& other, double tol) {
    if (arc.tilted) {
        if (other.arc.tilted) return 0;
        return other.intersect_edge(out, *this, tol);
    }
    Edge& F = other;
    const double LF = F.length;
    // The walk starts just inside F. With a length of 100 and tol = 0.01 it begins at 1 with steps
    // of 9.8, and the padded first chord runs from 0.804 to 10.996.
    double b = tol * LF;
    const double span = (1 - 2 * tol) * LF;
    double h = 0.1 * span;
    for (;;) {
        // Each chord is tested a little beyond both its ends: a crossing that
        // falls on the end of a chord (the middle of F lies on one) is then
        // strictly inside one of the two chords, not excluded by both.
        const double pad = 2 * tol * h;
        DPoint2 P, Q;
        F.point_at(b - pad, P);
        F.point_at(b + h + pad, Q);
        if (intersect_segment(out, P, Q, tol) > 0) {
            if (h > 0.001 * span) {
                h /= 10;  // look again along a shorter chord from the same start
                continue;
            }
            out.length = 1;
            // The crossing found lies on a chord of F, not on F itself. Projecting onto the two
            // edges in turn draws it towards their common point, ending on F.
            project_point(out[1]);
            F.project_point(out[1]);
            project_point(out[1]);
            F.project_point(out[1]);
            return 1;
        }
        if (!(b + h < span)) return 0;
        b += h;
    }
}

// Gives 1 for a joint left of p, 0 when p is on it and -1 for no crossing. The caller has already
// matched the heights. The second edge that meets at the joint finds it marked and gets -1.
int Edge::joint_crossing(int32_t joint, const DPoint2& p, BVector& marks) const {
    const DPoint3& J = (*joints)[joint]->position;
    if (J.x > p.x) return -1;
    if (J.x == p.x) return 0;
    return mark_once(marks, joint) ? 1 : -1;
}

// Judges one computed meeting point of the ray with the full ellipse, using the same three
// results. Near an end joint the joint's own x decides instead of the computed one, so that both
// edges there compare the same number.
int Edge::crossing_at(double x, const DPoint2& p, BVector& marks) const {
    const int where_on = arc.locate_angle(x, p.y, 1e-6);
    if (where_on == 0) return -1;
    if (x == p.x) return 0;
    if (where_on == 1 || where_on == 2) {
        const int32_t joint = where_on == 1 ? j1 : j2;
        if (p.x < (*joints)[joint]->position.x) return -1;
        return mark_once(marks, joint) ? 1 : -1;
    }
    return x < p.x ? 1 : -1;
}

int Edge::crossing(const DPoint2& p, BVector& marks) const {
    switch (shape) {
        case edge_line: {
            const DPoint3& P1 = start();
            const DPoint3& P2 = end();
            // The strict test also keeps the division from zero, since a level edge never passes
            // it. From (0, 0) to (4, 2) with p = (3, 1) the ray meets the edge at x = 2, which is
            // left of p and counts.
            if (std::min(P1.y, P2.y) < p.y && p.y < std::max(P1.y, P2.y)) {
                const double x = P1.x + (p.y - P1.y) * (P2.x - P1.x) / (P2.y - P1.y);
                if (x < p.x) return 1;
                return x == p.x ? 0 : -1;
            }
            if (p.y == P1.y) return joint_crossing(j1, p, marks);
            if (p.y == P2.y) return joint_crossing(j2, p, marks);
            return -1;
        }
        case edge_arc:
        case edge_erc: {
            const double a = arc.a, b = arc.b;
            const double Y = p.y - arc.cy;
            double xl, xr;
            // A ray touching the curve meets it at one abscissa only.
            auto touching = [&](double xt) {
                if (xt != p.x) return -1;
                return arc.locate_angle(p.x, p.y, 1e-6) != 0 ? 0 : -1;
            };
            if (shape == edge_arc) {
                if (std::fabs(Y) > b) return -1;
                if (std::fabs(std::fabs(Y) - b) < 1e-6 * b) return touching(arc.cx);
                const double r = std::sqrt(a * a - Y * Y);
                xl = arc.cx - r;
                xr = arc.cx + r;
            } else {
                const double ct = arc.tilted ? arc.tilt_cos : 1.0;
                const double st = arc.tilted ? arc.tilt_sin : 0.0;
                // With X measured from the centre, the tilted ellipse at this height is m X^2 + hh
                // X + k = 0. Without tilt, a = 2, b = 1 and Y = 0 give m = 1, hh = 0 and k = -4,
                // so X is -2 or 2.
                const double m = (a * st) * (a * st) + (b * ct) * (b * ct);
                const double hh = 2 * (b * b - a * a) * ct * st * Y;
                const double k =
                    Y * Y * ((a * ct) * (a * ct) + (b * st) * (b * st)) - (a * b) * (a * b);
                const double disc = hh * hh - 4 * m * k;
                if (disc < 0) return -1;
                const double root = std::sqrt(disc);
                // root / m is the width of the ellipse at this height; when it nearly vanishes the
                // two roots merge into one at -hh / (2m).
                if (root / m < 1e-6 * std::sqrt(a * b)) return touching(arc.cx - hh / (2 * m));
                xl = arc.cx + (-hh - root) / (2 * m);
                xr = arc.cx + (-hh + root) / (2 * m);
            }
            if (xl > xr) std::swap(xl, xr);
            if (xl > p.x) return -1;
            const int cl = crossing_at(xl, p, marks);
            const int cr = crossing_at(xr, p, marks);
            if (cl == 0 || cr == 0) return 0;
            // Two counted crossings cancel, so an edge contributes only when exactly one of its
            // sides is counted.
            return (cl == 1) != (cr == 1) ? 1 : -1;
        }
        case edge_cubic:
            return cubic.crossings(p) % 2 == 1 ? 1 : -1;
        case edge_implicit:
            return implicit.crossings(p) % 2 == 1 ? 1 : -1;
        default:
            return -1;
    }
}

double Edge::radius_of_curvature(const DPoint2& p) const {
    switch (shape) {
        case edge_arc:
        case edge_erc:
            return arc.curvature_radius(p.x, p.y);
        case edge_cubic:
            return cubic.curvature_radius(p);
        case edge_implicit:
            return implicit.curvature_radius(p);
        default:
            // Shapes without a curvature of their own here, edge_arc3 included, report a radius so
            // large that they act as straight.
            return 1e37;
    }
}
