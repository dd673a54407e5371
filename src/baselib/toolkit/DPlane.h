#pragma once
/// A plane in 3-D by its unit normal and offset, as built from a triangle.

#include <cstdio>

#include "toolkit/DPoint.h"
#include "toolkit/GeomVector.h"

/// The plane N . p = D0 through three points.
struct DPlane {
    DPoint3 N{0, 0, 0};  ///< Unit normal (zero when the points are collinear).
    double D0 = 0;       ///< Offset.
    double A = 0;        ///< |(b - a) x (c - a)|: twice the triangle's area.
    bool valid = false;  ///< A was not 0.

    /// The plane through a, b, c with N along (b - a) x (c - a); collinear
    /// points leave N zero and the plane invalid. Returns valid.
    static bool from_points(DPlane& plane, const DPoint3& a, const DPoint3& b, const DPoint3& c);
    /// Signed distance N . p - D0.
    static double distance(const DPlane& plane, const DPoint3& p);
    /// out = p moved along N onto the plane.
    static void project(const DPlane& plane, DPoint3& out, const DPoint3& p);

    /// "label N=(%g,%g,%g) D0=%g A=%g\n".
    void print(FILE* file, const char* label) const;
};

class DPlaneVector : public GeomVector<DPlane, DPlaneVector> {
public:
    static constexpr VectorNames names{"DPlaneVector", "DPlaneVector::create",
                                       "DPlaneVector::resize", "DPlaneVector::release"};
    using GeomVector::GeomVector;
};
