#pragma once
/// A triangle in 3-D with its plane: closest points, ray and line hits and
/// the dihedral angle between two triangles, for the 3-D mesh generator and
/// the mesh checks.

#include "toolkit/DPlane.h"
#include "toolkit/DPoint.h"
#include "toolkit/GeomVector.h"

/// Triangle abc and its plane. The hit tests leave their last hit point in
/// `work` and the barycentric weights of the last tested point in `bary`.
struct DTriangle3 {
    DPlane plane;
    DPoint3 a{0, 0, 0};
    DPoint3 b{0, 0, 0};
    DPoint3 c{0, 0, 0};
    DPoint3 work{0, 0, 0};  ///< The last hit point.
    DPoint3 bary{0, 0, 0};  ///< Weights of a, b and c of the last tested point.

    DTriangle3() = default;
    DTriangle3(const DPoint3& pa, const DPoint3& pb, const DPoint3& pc);

    /// Distance from p to the triangle's plane, with out the foot, when
    /// inside is false or the foot lies in the triangle. Otherwise, with
    /// edges set, the distance to the nearest edge (bc, ca, ab: the first of
    /// equal ones) and its foot; without edges, 1e300 (out keeps the foot, or
    /// p for a degenerate triangle).
    double closest_point(DPoint3& out, const DPoint3& p, bool inside, bool edges);

    /// Ray parameter of the hit of o + t d, or tmax when there is none nearer
    /// than tmax. one_sided counts only rays that approach the front side
    /// from the front. Hits at t <= 1e-6 tmax are never counted, so a ray
    /// does not hit the triangle it starts on. tol widens the triangle by
    /// that much in barycentric weight.
    double ray_hit(const DPoint3& o, const DPoint3& d, bool one_sided, double tmax, double tol);

    /// Whether p + c d hits the triangle for some c >= 1e-6 |d|.
    bool line_hit(const DPoint3& p, const DPoint3& d, double tol);

    /// The angle in [0, 2 pi) between this triangle's plane and other's about
    /// the axis: pi for coplanar triangles facing the same way, 0 for
    /// triangles folded onto each other.
    double dihedral(const DTriangle3& other, const DPoint3& axis) const;

private:
    /// bary := the barycentric weights of q.
    void set_barycentric(const DPoint3& q);
};

class DTriangle3Vector : public GeomVector<DTriangle3, DTriangle3Vector> {
public:
    static constexpr VectorNames names{"DTriangle3Vector", "DTriangle3Vector::create",
                                       "DTriangle3Vector::resize", "DTriangle3Vector::release"};
    using GeomVector::GeomVector;
};
