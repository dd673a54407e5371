#pragma once
/// Shape and quality measures of a triangle: side lengths, inradius,
/// circumradius and their ratio (2 for an equilateral triangle, growing as
/// the triangle degenerates), signed area, incentre and circumcentre.

#include <cstdint>

#include "toolkit/DPoint.h"
#include "toolkit/GeomVector.h"

/// The shape of triangle P1 P2 P3. Side i lies opposite corner i.
struct TriShape {
    int32_t longest = 0;   ///< Number (1 to 3) of the longest side.
    int32_t shortest = 0;  ///< Number (1 to 3) of the shortest side.
    double s1 = 0;         ///< |P3 - P2|.
    double s2 = 0;         ///< |P1 - P3|.
    double s3 = 0;         ///< |P2 - P1|.
    double inradius = 0;
    double circumradius = 0;
    double ratio = 0;    ///< circumradius / inradius.
    double area = 0;     ///< Signed area, positive for counter-clockwise corners.
    double area_xy = 0;  ///< The same, in the xy plane.
    DPoint3 incentre{0, 0, 0};
    DPoint3 circumcentre{0, 0, 0};  ///< 1e300 in x and y for collinear corners.

    /// Fills shape from the three corners. The radii and their ratio use the
    /// area max(Heron's area, 0.001 sigma^2) (sigma the half-perimeter), so
    /// they stay finite for a flat triangle and its ratio stays large.
    static void evaluate(TriShape& shape, const DPoint2& p1, const DPoint2& p2, const DPoint2& p3);
};

class TriShapeVector : public GeomVector<TriShape, TriShapeVector> {
public:
    static constexpr VectorNames names{"TriShapeVector", "TriShapeVector::create",
                                       "TriShapeVector::resize", "TriShapeVector::release"};
    using GeomVector::GeomVector;
};
