#include "toolkit/geom.h"

#include <algorithm>
#include <cmath>

#include "toolkit/PointAlgebra.h"

namespace geom {

using namespace point_algebra;

namespace {

/// Cross products whose square is at most this fraction of the product of
/// the squared lengths count as parallel.
constexpr double parallel_fraction = 1e-10;

}  // namespace

void line_equation(DPoint3& out, const DPoint2& p, const DPoint2& q) {
    const double l = length(sub(q, p));
    out.x = (q.y - p.y) / l;
    out.y = (p.x - q.x) / l;
    out.z = (p.y * q.x - q.y * p.x) / l;
}

bool segments_intersect(const DPoint2& p1, const DPoint2& p2, const DPoint2& q1, const DPoint2& q2,
                        DPoint2& out, double tol) {
    const DPoint2 r = sub(p2, p1);
    const DPoint2 q = sub(q2, q1);
    const double f = r.y * q.x - r.x * q.y;
    if (f * f <= parallel_fraction * dot(r, r) * dot(q, q)) return false;
    // p1 + s r = q1 + t q, solved by crossing with q and with r; f = q x r.
    const DPoint2 w = sub(q1, p1);
    const double s = -cross(w, q) / f;
    const double t = -cross(w, r) / f;
    out = {p1.x + s * r.x, p1.y + s * r.y};
    return tol < s && s < 1.0 - tol && tol < t && t < 1.0 - tol;
}

bool segment_line_intersect(const DPoint2& a, const DPoint2& b, const DPoint2& p, const DPoint2& d,
                            DPoint2& out, double& s, double tol, double& t) {
    const DPoint2 r = sub(b, a);
    const double e = cross(d, r);
    if (e * e <= parallel_fraction * dot(r, r) * dot(d, d)) return false;
    // a + s r = p + t d; e = d x r.
    const DPoint2 w = sub(p, a);
    s = -cross(w, d) / e;
    t = -cross(w, r) / e;
    out = {a.x + s * r.x, a.y + s * r.y};
    return tol < s && s < 1.0 - tol;
}

void segment_coords(DPoint2& out, const DPoint2& p, const DPoint2& a, const DPoint2& b) {
    const DPoint2 d = sub(b, a);
    const DPoint2 w = sub(p, a);
    const double l2 = dot(d, d);
    out.x = dot(d, w) / l2;
    out.y = cross(d, w) / l2;
}

double triangle_area2(const DPoint2& p, const DPoint2& q, const DPoint2& r) {
    return 0.5 * cross(sub(q, p), sub(r, p));
}

void make_segment3(Segment3& out, const DPoint3& p, const DPoint3& q) {
    out.a = p;
    out.b = q;
}

double point_segment_distance3(DPoint3& foot, const DPoint3& p, const DPoint3& a,
                               const DPoint3& b) {
    const DPoint3 d = sub(b, a);
    const double l2 = dot(d, d);
    if (l2 == 0.0) {
        foot = a;
    } else {
        const double t = dot(d, sub(p, a)) / l2;
        if (t > 1.0) {
            foot = b;
        } else if (t < 0.0) {
            foot = a;
        } else {
            foot = add_scaled(a, t, d);
        }
    }
    return distance(p, foot);
}

double segment_distance3(const DPoint3& p, const DPoint3& a, const DPoint3& b) {
    DPoint3 foot;
    return point_segment_distance3(foot, p, a, b);
}

double segment_segment_closest3(DPoint3& c1, const DPoint3& a0, const DPoint3& a1, DPoint3& c2,
                                const DPoint3& b0, const DPoint3& b1) {
    const double l1 = distance(a1, a0);
    const double l2 = distance(b1, b0);
    if (l1 == 0.0) {
        c1 = a0;
        if (l2 == 0.0) {
            c2 = b0;
            return distance(a0, b0);
        }
        return point_segment_distance3(c2, a0, b0, b1);
    }
    if (l2 == 0.0) {
        c2 = b0;
        return point_segment_distance3(c1, b0, a0, a1);
    }
    const DPoint3 u1 = scaled(sub(a1, a0), 1.0 / l1);
    const DPoint3 u2 = scaled(sub(b1, b0), 1.0 / l2);
    const double g = dot(u1, u2);
    const double h = 1.0 - g * g;
    // Positions in length units: s along the first segment, t along the second.
    double s;
    double t;
    if (h != 0.0) {
        const DPoint3 w = sub(b0, a0);
        const double i = dot(w, u1);
        const double j = dot(w, u2);
        const double k = (i - j * g) / h;
        // s: the nearest point of the first line, held to the segment; t: the
        // point of the second line nearest to that one. When t leaves the
        // second segment, its end is the answer there and s is projected
        // again from that end (clamping t alone misses the nearer point of
        // the first segment). t is taken from s rather than from its own
        // closed form so that the two stay consistent when h is tiny and
        // both closed forms are mostly rounding.
        s = std::clamp(k, 0.0, l1);
        t = dot(sub(add_scaled(a0, s, u1), b0), u2);
        if (t < 0.0) {
            t = 0.0;
            s = std::clamp(i, 0.0, l1);
        } else if (t > l2) {
            t = l2;
            s = std::clamp(dot(sub(b1, a0), u1), 0.0, l1);
        }
    } else {
        // Parallel (g is +1 or -1): the second segment's ends measured along
        // the first direction, where the first occupies [0, l1].
        const double p0 = dot(sub(b0, a0), u1);
        const double p1 = dot(sub(b1, a0), u1);
        const double lo = std::min(p0, p1);
        const double hi = std::max(p0, p1);
        // Position along the first direction -> position along the second.
        auto on_second = [&](double p) { return std::clamp((p - p0) * g, 0.0, l2); };
        if (lo > l1) {
            s = l1;
            t = on_second(lo);
        } else if (hi < 0.0) {
            s = 0.0;
            t = on_second(hi);
        } else {
            s = 0.5 * (std::max(lo, 0.0) + std::min(hi, l1));
            t = on_second(s);
        }
    }
    c1 = add_scaled(a0, s, u1);
    c2 = add_scaled(b0, t, u2);
    return distance(c1, c2);
}

double segment_segment_distance3(const DPoint3& a0, const DPoint3& a1, const DPoint3& b0,
                                 const DPoint3& b1) {
    DPoint3 c1;
    DPoint3 c2;
    return segment_segment_closest3(c1, a0, a1, c2, b0, b1);
}

}  // namespace geom
