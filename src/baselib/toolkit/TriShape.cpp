/*
 * Computes the side lengths, radii, centres and signed area of a plane triangle. The radii rest on
 * an area found from the side lengths with a floor under it, while the signed area and the
 * circumcentre use the cross product, so the two groups treat flat triangles differently.
 */
#include "toolkit/TriShape.h"

#include <algorithm>
#include <cmath>

#include "toolkit/PointAlgebra.h"

using namespace point_algebra;

void TriShape::evaluate(TriShape& shape, const DPoint2& p1, const DPoint2& p2, const DPoint2& p3) {
    const double s1 = length(sub(p3, p2));
    const double s2 = length(sub(p1, p3));
    const double s3 = length(sub(p2, p1));
    shape.s1 = s1;
    shape.s2 = s2;
    shape.s3 = s3;

    shape.longest = 1;
    shape.shortest = 1;
    // Ties go by order: equal s1 and s2 give longest 1 and shortest 2, and side 3 takes either
    // place only when strictly beyond both.
    if (s2 > s1) {
        shape.longest = 2;
    } else {
        shape.shortest = 2;
    }
    if (s3 > s1 && s3 > s2) shape.longest = 3;
    if (s3 < s1 && s3 < s2) shape.shortest = 3;

    const double perimeter = s1 + s2 + s3;
    const double sigma = 0.5 * perimeter;
    // Rounding can make Heron's product slightly negative for flat triangles.
    const double heron =
        std::sqrt(std::max(sigma * (sigma - s1) * (sigma - s2) * (sigma - s3), 0.0));
    // Sides 1, 1 and 2 have sigma 2 and Heron area 0, so a becomes 0.004: inradius 0.002,
    // circumradius 125, ratio 62500.
    const double a = std::max(heron, 0.001 * sigma * sigma);
    if (a > 0.0) {
        shape.inradius = a / sigma;
        shape.circumradius = s1 * s2 * s3 / (4.0 * a);
        shape.ratio = shape.circumradius / shape.inradius;
        shape.incentre = {(s1 * p1.x + s2 * p2.x + s3 * p3.x) / perimeter,
                          (s1 * p1.y + s2 * p2.y + s3 * p3.y) / perimeter, 0.0};
    } else {
        // Three coincident corners: no size, and the worst quality.
        shape.inradius = 0.0;
        shape.circumradius = 0.0;
        shape.ratio = 1e300;
        shape.incentre = {p1.x, p1.y, 0.0};
    }

    const DPoint2 b = sub(p2, p1);
    const DPoint2 c = sub(p3, p1);
    // k is negative for clockwise corners; the circumcentre divides by the signed value, so it
    // comes out the same for both orientations.
    const double k = cross(b, c);
    shape.area = 0.5 * k;
    shape.area_xy = 0.5 * k;
    if (k == 0.0) {
        // Collinear corners have no circumcentre.
        shape.circumcentre = {1e300, 1e300, 0.0};
    } else {
        const double b2 = dot(b, b);
        const double c2 = dot(c, c);
        shape.circumcentre = {p1.x + (c.y * b2 - b.y * c2) / (2.0 * k),
                              p1.y + (b.x * c2 - c.x * b2) / (2.0 * k), 0.0};
    }
}
