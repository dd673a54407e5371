#pragma once
/// Small vector helpers of the 2-D front's geometry.

#include <cmath>

#include "toolkit/DPoint.h"
#include "toolkit/geom.h"

namespace front_vectors {

inline DPoint3 sub(const DPoint3& a, const DPoint3& b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
inline DPoint3 add(const DPoint3& a, const DPoint3& b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
inline DPoint3 scale(double s, const DPoint3& a) {
    return {s * a.x, s * a.y, s * a.z};
}
inline double dot(const DPoint3& a, const DPoint3& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
inline double norm(const DPoint3& a) {
    return std::sqrt(dot(a, a));
}
inline double dist(const DPoint3& a, const DPoint3& b) {
    return norm(sub(a, b));
}
inline DPoint3 cross(const DPoint3& a, const DPoint3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
/// The unit vector; a zero vector stays zero.
inline DPoint3 unit(const DPoint3& a) {
    const double l = norm(a);
    return l == 0 ? a : DPoint3{a.x / l, a.y / l, a.z / l};
}

/// Whether p lies strictly inside the triangle (a, b, c) of doubled area
/// area2 = `geom::triangle_area2(a, b, c)`, nonzero: the least of the three
/// area coordinates `Locator::tri_coords` would give is positive. Each
/// coordinate is its quotient, so the answer is the same; the others are
/// not computed once one rules the point out.
inline bool inside_triangle(const DPoint2& a, const DPoint2& b, const DPoint2& c, double area2,
                            const DPoint2& p) {
    // The least of (P, Q, R) is taken as P, then Q or R when below: a NaN
    // after the first never replaces it.
    const double P = geom::triangle_area2(b, c, p) / area2;
    if (!(P > 0)) return false;
    if (geom::triangle_area2(c, a, p) / area2 <= 0) return false;
    return !(geom::triangle_area2(a, b, p) / area2 <= 0);
}

}  // namespace front_vectors
