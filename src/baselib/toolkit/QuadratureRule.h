#pragma once
/// Numerical integration rules on the reference point, segment, triangle and
/// tetrahedron. Element matrices, integrals and fits sum integrand values at
/// the rule's points times its weights times the cell measure.

#include <cstdint>

#include "containers/DVector.h"
#include "toolkit/PointTable.h"

/// One rule: its points in local coordinates and their weights, which sum to
/// 1 (fractions of the cell measure). Point i holds (xi, 1 - xi) on a line,
/// (l1, l2, 1 - l1 - l2) on a triangle and (l1, l2, l3, 1 - l1 - l2 - l3) on
/// a tetrahedron; its weight is also kept in the point record.
class QuadratureRule {
public:
    int32_t kind = 0;   ///< 0 point, 1 line, 2 triangle, 3 tetrahedron.
    PointTable points;  ///< 1-based. Owned.
    DVector weights;    ///< 1-based, one per point. Owned.

    QuadratureRule() = default;
    QuadratureRule(const QuadratureRule&) = delete;
    QuadratureRule& operator=(const QuadratureRule&) = delete;

    /// The number of points.
    int32_t size() const { return weights.length; }

    /// Makes this the rule of the kind with count points, rebuilding only
    /// when kind or count differs from the present rule; a negative kind
    /// changes nothing. Kind 0 gives one point of weight 1 for any count.
    /// Lines take 2, 3, 4, 5, 7 or 9 points (Gauss-Legendre, degree 2n - 1),
    /// triangles 3, 4, 7 or 13 (degree 2, 3, 5, 7), tetrahedra 5 or 15
    /// (degree 3, 5). Any other choice raises "Illegal Quadrature selector"
    /// and leaves the rule as it was.
    void select(int32_t kind, int32_t count);
};
