#pragma once
/// Shape and quality measures of a tetrahedron: edge lengths, signed
/// inradius and circumradius, their ratio (3 for a regular tetrahedron),
/// volume, and the incentre and circumcentre as offsets from the first
/// corner.

#include <cstdint>

#include "toolkit/DPoint.h"
#include "toolkit/GeomVector.h"

/// The shape of tetrahedron P0 P1 P2 P3. Edges 1 to 6 are P1P2, P0P2, P0P1,
/// P0P3, P1P3, P2P3.
struct TetShape {
    int32_t longest = 0;            ///< Number (1 to 6) of the longest edge.
    int32_t shortest = 0;           ///< Number (1 to 6) of the shortest edge.
    double edge2[6] = {};           ///< Squared edge lengths; edge2[k - 1] is edge k.
    double edge[6] = {};            ///< Edge lengths, same order.
    double inradius = 0;            ///< Signed as the orientation volume.
    double circumradius = 0;        ///< Signed as the orientation volume.
    double ratio = 0;               ///< circumradius / inradius.
    double volume = 0;              ///< Unsigned.
    DPoint3 incentre{0, 0, 0};      ///< Offset from P0.
    DPoint3 circumcentre{0, 0, 0};  ///< Offset from P0.

    /// Fills shape from the four corners. A flat tetrahedron has no
    /// circumsphere: its circumcentre offset, circumradius and ratio are
    /// 1e300; with all faces of zero area too, its inradius and incentre
    /// offset are 0.
    static void evaluate(TetShape& shape, const DPoint3& p0, const DPoint3& p1, const DPoint3& p2,
                         const DPoint3& p3);
};

class TetShapeVector : public GeomVector<TetShape, TetShapeVector> {
public:
    static constexpr VectorNames names{"TetShapeVector", "TetShapeVector::create",
                                       "TetShapeVector::resize", "TetShapeVector::release"};
    using GeomVector::GeomVector;
};
