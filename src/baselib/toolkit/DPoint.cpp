/*
 * Prints points of two to four doubles and computes basic triangle, line and solid-angle
 * quantities. The printers send each component through one number formatter and do nothing without
 * a file. The geometric functions are static, keep no state, and build on the shared point
 * algebra, with degenerate input caught before a division by a zero length.
 */
#include "toolkit/DPoint.h"

#include <algorithm>
#include <cmath>

#include "runtime/BString.h"
#include "toolkit/PointAlgebra.h"

namespace {

// Turns a null lead or tail into empty text, since `%s` must not receive a null pointer.
const char* text(const char* s) {
    return s ? s : "";
}

/// One component as the number formatter writes it, untrimmed.
void put(FILE* file, int digits, double v) {
    BString s;
    s.format_double(digits, false, false, v);
    std::fputs(s.c_str(), file);
}

/// Cosine of the corner angle at u of the spherical triangle (u, v, w): the
/// angle between the planes through the centre that hold (u, v) and (u, w),
/// clamped against rounding.
double corner_cosine(const DPoint3& u, const DPoint3& v, const DPoint3& w) {
    using namespace point_algebra;
    const DPoint3 n1 = cross(u, v);
    const DPoint3 n2 = cross(u, w);
    const double c = dot(n1, n2) / (length(n1) * length(n2));
    // Rounding can leave the quotient just beyond 1 in magnitude, for which `acos` would return
    // NaN.
    return std::clamp(c, -1.0, 1.0);
}

}  // namespace

void DPoint2::print(FILE* file, const char* lead, const char* tail, int digits) const {
    if (!file) return;
    std::fprintf(file, "%s(", text(lead));
    put(file, digits, x);
    std::fputc(',', file);
    put(file, digits, y);
    std::fprintf(file, ") %s", text(tail));
}

void DPoint3::print(FILE* file, const char* lead, const char* tail, int digits, int count) const {
    if (!file) return;
    std::fprintf(file, "%s(", text(lead));
    put(file, digits, x);
    if (count > 1) {
        std::fputc(',', file);
        put(file, digits, y);
    }
    // A count of 2 prints x and y, 3 prints all three, and 1 prints x and z, the pair in a
    // vertical plane.
    if (count != 2) {
        std::fputc(',', file);
        put(file, digits, z);
    }
    std::fprintf(file, ")%s", text(tail));
}

void DPoint4::print(FILE* file, const char* lead, const char* tail, int digits) const {
    if (!file) return;
    std::fprintf(file, "%s(", text(lead));
    put(file, digits, x);
    std::fputc(',', file);
    put(file, digits, y);
    std::fputc(',', file);
    put(file, digits, z);
    std::fputc(',', file);
    put(file, digits, w);
    std::fprintf(file, ") %s", text(tail));
}

double DPoint2::line_distance(const DPoint2& p, const DPoint2& a, const DPoint2& b) {
    using namespace point_algebra;
    const DPoint2 d = sub(b, a);
    const double l = length(d);
    if (l == 0.0) return length(sub(p, a));
    // The cross product is the base length times the height, so dividing by the length leaves the
    // height. For a = (0,0), b = (2,0), p = (1,3) that is 6 / 2 = 3.
    return cross(d, sub(p, a)) / l;
}

double DPoint3::triangle_area(const DPoint3& a, const DPoint3& b, const DPoint3& c) {
    using namespace point_algebra;
    return 0.5 * length(cross(sub(b, a), sub(c, a)));
}

double DPoint3::normal_dot(const DPoint3& a, const DPoint3& b, const DPoint3& c, const DPoint3& v) {
    using namespace point_algebra;
    return dot(cross(sub(b, a), sub(c, a)), v);
}

double DPoint3::solid_angle(const DPoint3& p, const DPoint3& a, const DPoint3& b,
                            const DPoint3& c) {
    using namespace point_algebra;
    // Corners are moved so that p is the origin and then scaled to the unit sphere, which leaves
    // only their directions.
    DPoint3 u[3] = {sub(a, p), sub(b, p), sub(c, p)};
    for (DPoint3& v : u) {
        const double l = length(v);
        // Seen from one of its own corners the triangle has no solid angle;
        // the corner planes would otherwise be 0/0.
        if (l == 0.0) return 0.0;
        v = scaled(v, 1.0 / l);
    }
    constexpr double parallel = 0.999999;
    // The limit corresponds to about 0.0014 radians. The absolute value also catches opposite
    // directions, where the two corners and p lie on one line and the plane through them is just
    // as undefined.
    if (std::fabs(dot(u[0], u[1])) > parallel || std::fabs(dot(u[1], u[2])) > parallel ||
        std::fabs(dot(u[2], u[0])) > parallel) {
        return 0.0;
    }
    const double pi = 3.14159265358979323846;
    const double sum = std::acos(corner_cosine(u[0], u[1], u[2])) +
                       std::acos(corner_cosine(u[1], u[2], u[0])) +
                       std::acos(corner_cosine(u[2], u[0], u[1]));
    // The angle sum of a spherical triangle exceeds pi by its area on the unit sphere. Corners on
    // the three axes seen from the origin give three right angles, so (1.5 pi - pi) / (4 pi) =
    // 1/8. The angles are unsigned, so reversing the corner order does not change the result.
    return (sum - pi) / (4.0 * pi);
}

bool DPoint4::direction(DPoint4& out, const DPoint3& a, const DPoint3& b) {
    using namespace point_algebra;
    const DPoint3 d = sub(b, a);
    const double l = length(d);
    if (l == 0.0) {
        out.x = out.y = out.z = 0.0;
        return false;
    }
    out.x = d.x / l;
    out.y = d.y / l;
    out.z = d.z / l;
    // The position of a along the direction: a = (1,0,0) and b = (3,0,0) give direction (1,0,0)
    // and w = 1.
    out.w = out.x * a.x + out.y * a.y + out.z * a.z;
    return true;
}
