/*
 * Answers closest-point, ray, line and dihedral-angle queries on one triangle. The constructor
 * derives the plane from the corners, and the queries first work against that plane, then use
 * barycentric weights to decide whether the point found lies inside. `bary` and `work` are scratch
 * members overwritten by the queries, so one object must not serve concurrent queries. Changing a
 * corner requires rebuilding the plane.
 */
#include "toolkit/DTriangle3.h"

#include <cmath>

#include "toolkit/PointAlgebra.h"
#include "toolkit/geom.h"

using namespace point_algebra;

namespace {

constexpr double pi = 3.14159265358979323846;
constexpr double missing = 1e300;

}  // namespace

DTriangle3::DTriangle3(const DPoint3& pa, const DPoint3& pb, const DPoint3& pc)
    : a(pa), b(pb), c(pc) {
    DPlane::from_points(plane, a, b, c);
}

void DTriangle3::set_barycentric(const DPoint3& q) {
    const DPoint3 n = cross(sub(b, a), sub(c, a));
    // Needs a triangle with area, as n2 is the divisor. For corners (0,0,0), (1,0,0), (0,1,0) and
    // q = (0.25, 0.25, 0) the weights are 0.5, 0.25, 0.25; a negative weight puts q beyond the
    // opposite edge.
    const double n2 = dot(n, n);
    bary.x = dot(cross(sub(c, b), sub(q, b)), n) / n2;
    bary.y = dot(cross(sub(a, c), sub(q, c)), n) / n2;
    bary.z = dot(cross(sub(b, a), sub(q, a)), n) / n2;
}

double DTriangle3::closest_point(DPoint3& out, const DPoint3& p, bool inside, bool edges) {
    if (plane.A != 0.0) {
        const double l = DPlane::distance(plane, p);
        out = add_scaled(p, -l, plane.N);
        if (!inside) return std::fabs(l);
        set_barycentric(out);
        if (bary.x >= 0.0 && bary.y >= 0.0 && bary.z >= 0.0) return std::fabs(l);
    } else {
        out = p;
    }
    // With edges excluded, the huge distance means no point was found; `out` then holds the
    // projection outside the triangle, or p itself for a degenerate one.
    if (!edges) return missing;
    const DPoint3* ends[3][2] = {{&b, &c}, {&c, &a}, {&a, &b}};
    double best = 0.0;
    for (int k = 0; k < 3; ++k) {
        DPoint3 foot;
        const double d = geom::point_segment_distance3(foot, p, *ends[k][0], *ends[k][1]);
        if (k == 0 || d < best) {
            best = d;
            out = foot;
        }
    }
    return best;
}

double DTriangle3::ray_hit(const DPoint3& o, const DPoint3& d, bool one_sided, double tmax,
                           double tol) {
    const double r = DPlane::distance(plane, o);
    const double c_ = dot(plane.N, d);
    // Rejects hits at `tmax` or beyond without dividing. A parallel ray or a degenerate triangle
    // has `c_` = 0 and also returns here, so the division below is never by zero.
    if (std::fabs(r) >= std::fabs(c_) * tmax) return tmax;
    const double t = -r / c_;
    // A one-sided test accepts only origins on the side N points to, with the ray heading against
    // N. The small lower limit on t drops hits behind or practically at the origin.
    if ((one_sided && (r <= 0.0 || c_ >= 0.0)) || t <= 1e-6 * tmax) return tmax;
    work = add_scaled(o, t, d);
    set_barycentric(work);
    if (bary.x >= -tol && bary.y >= -tol && bary.z >= -tol) return t;
    return tmax;
}

bool DTriangle3::line_hit(const DPoint3& p, const DPoint3& d, double tol) {
    const double g = dot(plane.N, d);
    // A degenerate triangle has a zero normal and leaves here too, before the weights would divide
    // by zero.
    if (g == 0.0) return false;
    const double s = -DPlane::distance(plane, p) / g;
    if (s < 1e-6 * length(d)) return false;
    work = add_scaled(p, s, d);
    set_barycentric(work);
    return bary.x >= -tol && bary.y >= -tol && bary.z >= -tol;
}

double DTriangle3::dihedral(const DTriangle3& other, const DPoint3& axis) const {
    const DPoint3& n1 = plane.N;
    const DPoint3& n2 = other.plane.N;
    const double g = dot(n1, n2);
    // Equal normals mean the faces continue flat, giving pi; opposite normals mean they are folded
    // together, giving 0. In both cases the cross product is too short to supply a reliable sign.
    if (g > 0.999999) return pi;
    if (1.0 + g < 1e-12) return 0.0;
    const DPoint3 x = cross(n1, n2);
    const double s = dot(x, axis) > 0.0 ? 1.0 : -1.0;
    // The angle between the faces is pi minus that between the normals, hence the negated cosine.
    // Perpendicular normals give pi/2 or 3 pi/2, depending on which way their cross product points
    // along `axis`.
    double angle = std::atan2(s * length(x), -g);
    if (angle < 0.0) angle += 2.0 * pi;
    return angle;
}
