/*
 * Measures a tetrahedron in one pass from the edge vectors a, b and c that leave P0. Their
 * pairwise cross products serve the volume, three of the face areas and both centres. The edges
 * are compared by squared length, and the roots are taken at the end.
 */
#include "toolkit/TetShape.h"

#include <cmath>

#include "toolkit/PointAlgebra.h"

using namespace point_algebra;

void TetShape::evaluate(TetShape& shape, const DPoint3& p0, const DPoint3& p1, const DPoint3& p2,
                        const DPoint3& p3) {
    const DPoint3 a = sub(p1, p0);
    const DPoint3 b = sub(p2, p0);
    const DPoint3 c = sub(p3, p0);
    const DPoint3 edges[6] = {sub(p2, p1), b, a, c, sub(p3, p1), sub(p3, p2)};
    for (int k = 0; k < 6; ++k) shape.edge2[k] = dot(edges[k], edges[k]);

    shape.longest = 1;
    shape.shortest = 1;
    for (int k = 1; k < 6; ++k) {
        if (shape.edge2[k] > shape.edge2[shape.longest - 1]) shape.longest = k + 1;
        if (shape.edge2[k] < shape.edge2[shape.shortest - 1]) shape.shortest = k + 1;
    }

    const DPoint3 bc = cross(b, c);
    const DPoint3 ca = cross(c, a);
    const DPoint3 ab = cross(a, b);
    // v6 is six times the signed volume, and f0 to f3 are twice the areas of the faces opposite P0
    // to P3, so v6 / s equals 3V / S. The unit corner tetrahedron has v6 = 1 and s = 3 + sqrt(3),
    // an inradius of about 0.211.
    const double v6 = dot(a, bc);
    shape.volume = std::fabs(v6) / 6.0;

    const double f0 = length(cross(sub(p2, p1), sub(p3, p1)));
    const double f1 = length(bc);
    const double f2 = length(ca);
    const double f3 = length(ab);
    const double s = f0 + f1 + f2 + f3;
    if (s > 0.0) {
        shape.inradius = v6 / s;
        shape.incentre = scaled(add(add(scaled(a, f1), scaled(b, f2)), scaled(c, f3)), 1.0 / s);
    } else {
        shape.inradius = 0.0;
        shape.incentre = {0.0, 0.0, 0.0};
    }

    if (v6 != 0.0) {
        const DPoint3 sum = add(add(scaled(bc, shape.edge2[2]), scaled(ca, shape.edge2[1])),
                                scaled(ab, shape.edge2[3]));
        shape.circumcentre = scaled(sum, 1.0 / (2.0 * v6));
        // Both radii carry the sign of v6, so their ratio is positive for either orientation.
        shape.circumradius = std::copysign(length(shape.circumcentre), v6);
    } else {
        shape.circumcentre = {1e300, 1e300, 1e300};
        shape.circumradius = 1e300;
    }

    for (int k = 0; k < 6; ++k) shape.edge[k] = std::sqrt(shape.edge2[k]);
    shape.ratio = v6 != 0.0 ? shape.circumradius / shape.inradius : 1e300;
}
