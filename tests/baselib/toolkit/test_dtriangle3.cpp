/*
 * Checks planes through three points, queries on a triangle (closest point, ray and line hits,
 * dihedral angle) and the growable arrays of both records. A triangle carries its plane, and the
 * queries build on it; when the corners are collinear the plane is marked invalid and only the
 * edges can answer. Queries also leave results in the triangle: work holds the hit point and bary
 * the corner weights, and the next query may overwrite them, so they have to be read directly
 * after the call.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "LogCapture.h"
#include "toolkit/DPlane.h"
#include "toolkit/DTriangle3.h"

// The fixture triangle lies in the plane z = 0 with corners (0,0,0), (1,0,0),
// (0,1,0) and its normal along +z; the answers are exact or one rounding
// away (1e-15).

namespace {

constexpr double pi = 3.14159265358979323846;

void expect_point(const DPoint3& got, const DPoint3& want, double tol, const std::string& what) {
    EXPECT_NEAR(got.x, want.x, tol) << what;
    EXPECT_NEAR(got.y, want.y, tol) << what;
    EXPECT_NEAR(got.z, want.z, tol) << what;
}

// The triangle is built anew for each test, so the work and bary left by one test do not reach
// another.
class Triangle : public testing::Test {
protected:
    DTriangle3 tri{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
};

TEST(DPlane, FromPointsGivesTheUnitNormalOffsetAndArea) {
    DPlane p;
    EXPECT_TRUE(DPlane::from_points(p, {0, 0, 2}, {2, 0, 2}, {0, 3, 2}));
    expect_point(p.N, {0, 0, 1}, 0, "normal");
    EXPECT_EQ(p.D0, 2);
    // A is the length of the cross product of two edges, 2 * 3 = 6, which is twice the area of the
    // triangle.
    EXPECT_EQ(p.A, 6);
    EXPECT_TRUE(p.valid);
    // The distance is signed along the normal: z - D0 = -1 - 2 = -3.
    EXPECT_EQ(DPlane::distance(p, {5, 5, -1}), -3);
    DPoint3 foot;
    DPlane::project(p, foot, {5, 6, -1});
    expect_point(foot, {5, 6, 2}, 0, "projection");

    MemoryFile f;
    p.print(f.get(), "FACE");
    EXPECT_EQ(f.text(), "FACE N=(0,0,1) D0=2 A=6\n");

    // Collinear points: no plane.
    EXPECT_FALSE(DPlane::from_points(p, {0, 0, 0}, {1, 1, 1}, {3, 3, 3}));
    EXPECT_FALSE(p.valid);
    EXPECT_EQ(p.A, 0);
    expect_point(p.N, {0, 0, 0}, 0, "no normal");
    EXPECT_EQ(p.D0, 0);
}

TEST_F(Triangle, ClosestPointOfAPointAboveIsItsFoot) {
    DPoint3 out;
    EXPECT_EQ(tri.closest_point(out, {0.25, 0.25, 3}, true, true), 3);
    expect_point(out, {0.25, 0.25, 0}, 0, "foot");
    // The weights belong to a, b and c in that order and sum to 1: 1 - 0.25 - 0.25 = 0.5 for a.
    expect_point(tri.bary, {0.5, 0.25, 0.25}, 1e-15, "weights");
    // Unlike the plane distance, the result has no sign: a point 2 below the triangle gives 2.
    EXPECT_EQ(tri.closest_point(out, {0.25, 0.25, -2}, true, false), 2);
}

TEST_F(Triangle, ClosestPointOutsideTheTriangle) {
    DPoint3 out;
    const DPoint3 p{2, 2, 1};
    // Plane distance only.
    EXPECT_EQ(tri.closest_point(out, p, false, false), 1);
    expect_point(out, {2, 2, 0}, 0, "projection");
    // Inside required, no edges: missing, out keeps the projection.
    EXPECT_EQ(tri.closest_point(out, p, true, false), 1e300);
    expect_point(out, {2, 2, 0}, 0, "projection kept");
    // Nearest edge bc at its middle.
    EXPECT_NEAR(tri.closest_point(out, p, true, true), std::sqrt(5.5), 1e-15);
    expect_point(out, {0.5, 0.5, 0}, 1e-15, "edge foot");
    // Nearest to the corner a (both edges ca and ab end there).
    EXPECT_NEAR(tri.closest_point(out, {-1, -2, 0}, true, true), std::sqrt(5.0), 1e-15);
    expect_point(out, {0, 0, 0}, 0, "corner");
}

// Without a plane there is no foot to compute: out receives p itself and the distance is 1e300,
// unless the last flag allows the edges to be searched.
TEST(DTriangle3, ClosestPointOfAFlatTriangleUsesItsEdges) {
    DTriangle3 flat({0, 0, 0}, {1, 0, 0}, {2, 0, 0});
    EXPECT_FALSE(flat.plane.valid);
    DPoint3 out;
    EXPECT_EQ(flat.closest_point(out, {1.5, 2, 0}, true, false), 1e300);
    expect_point(out, {1.5, 2, 0}, 0, "p itself");
    EXPECT_EQ(flat.closest_point(out, {1.5, 2, 0}, false, true), 2);
    expect_point(out, {1.5, 0, 0}, 0, "edge foot");
}

struct RayCase {
    const char* name;
    DPoint3 o, d;
    // When set, rays that travel along the normal, thus reaching the triangle from behind, count
    // as misses.
    bool one_sided;
    // Slack on the corner weights: the point (0.55, 0.5) has weight -0.05 for a, refused with 0
    // and accepted with 0.1.
    double tol;
    double t;  ///< Expected; tmax for a miss.
};

TEST_F(Triangle, RayHit) {
    // Both the reach of the ray and the value returned for a miss. The hit parameter counts
    // multiples of d, which need not have unit length.
    const double tmax = 10;
    const RayCase cases[] = {
        {"from the front", {0.2, 0.2, 1}, {0, 0, -1}, true, 0, 1},
        {"from the front, two-sided", {0.2, 0.2, 1}, {0, 0, -1}, false, 0, 1},
        {"slanted", {0.2, 0.2, 2}, {0.05, 0.05, -1}, true, 0, 2},
        {"from behind, one-sided", {0.2, 0.2, -1}, {0, 0, 1}, true, 0, tmax},
        {"from behind, two-sided", {0.2, 0.2, -1}, {0, 0, 1}, false, 0, 1},
        {"going away", {0.2, 0.2, 1}, {0, 0, 1}, false, 0, tmax},
        {"going away, one-sided", {0.2, 0.2, 1}, {0, 0, 1}, true, 0, tmax},
        {"too far", {0.2, 0.2, 20}, {0, 0, -1}, false, 0, tmax},
        {"parallel", {0.2, 0.2, 1}, {1, 0, 0}, false, 0, tmax},
        {"starting on the triangle", {0.2, 0.2, 0}, {0, 0, -1}, false, 0, tmax},
        {"missing", {2, 2, 1}, {0, 0, -1}, false, 0, tmax},
        {"just outside, tol 0", {0.55, 0.5, 1}, {0, 0, -1}, false, 0, tmax},
        {"just outside, tol 0.1", {0.55, 0.5, 1}, {0, 0, -1}, false, 0.1, 1},
    };
    for (const RayCase& c : cases) {
        EXPECT_NEAR(tri.ray_hit(c.o, c.d, c.one_sided, tmax, c.tol), c.t, 1e-15) << c.name;
    }
    // The slanted ray is repeated because later cases overwrote the stored results. At t = 2 it
    // has moved by (0.1, 0.1, -2).
    tri.ray_hit({0.2, 0.2, 2}, {0.05, 0.05, -1}, true, tmax, 0);
    expect_point(tri.work, {0.3, 0.3, 0}, 1e-15, "hit point");
    expect_point(tri.bary, {0.4, 0.3, 0.3}, 1e-15, "hit weights");
}

// The line test has no upper limit and accepts both sides, but it shares the rule that the hit
// must lie strictly ahead of the start.
TEST_F(Triangle, LineHitLooksAheadOnly) {
    EXPECT_TRUE(tri.line_hit({0.2, 0.2, 1}, {0, 0, -1}, 0));
    expect_point(tri.work, {0.2, 0.2, 0}, 0, "hit point");
    EXPECT_TRUE(tri.line_hit({0.2, 0.2, -1}, {0, 0, 2}, 0));  // either side
    EXPECT_FALSE(tri.line_hit({0.2, 0.2, 1}, {0, 0, 1}, 0));  // behind the start
    EXPECT_FALSE(tri.line_hit({0.2, 0.2, 0}, {0, 0, 1}, 0));  // at the start
    EXPECT_FALSE(tri.line_hit({0.2, 0.2, 1}, {1, 1, 0}, 0));  // parallel
    EXPECT_FALSE(tri.line_hit({2, 2, 1}, {0, 0, -1}, 0));     // beside
    EXPECT_TRUE(tri.line_hit({0.55, 0.5, 1}, {0, 0, -1}, 0.1));
}

// The result is pi less the turn from one normal to the other about the axis. For "leaning" the
// normal turns by pi / 4, giving 3 pi / 4; reversing the axis changes the sign of the turn and
// gives 5 pi / 4.
TEST_F(Triangle, DihedralAngleAboutTheHinge) {
    struct Case {
        const char* name;
        DPoint3 c;  ///< Third corner of (0,0,0), (1,0,0), c: hinge along x.
        DPoint3 axis;
        double angle;
    };
    const Case cases[] = {
        {"coplanar", {0.5, 2, 0}, {1, 0, 0}, pi},
        {"upright", {0, 0, 1}, {1, 0, 0}, pi / 2},
        {"upright, other axis", {0, 0, 1}, {-1, 0, 0}, 3 * pi / 2},
        {"leaning", {0, 1, 1}, {1, 0, 0}, 3 * pi / 4},
        {"leaning, other axis", {0, 1, 1}, {-1, 0, 0}, 5 * pi / 4},
        {"open", {0, -1, 1}, {1, 0, 0}, pi / 4},
    };
    for (const Case& c : cases) {
        const DTriangle3 other({0, 0, 0}, {1, 0, 0}, c.c);
        const double got = tri.dihedral(other, c.axis);
        EXPECT_NEAR(got, c.angle, 1e-15) << c.name;
        // The angle is kept in the half-open range from 0 to 2 pi.
        EXPECT_GE(got, 0) << c.name;
        EXPECT_LT(got, 2 * pi) << c.name;
    }
    // Folded onto each other: opposite normals.
    const DTriangle3 folded({0, 0, 0}, {0, 1, 0}, {1, 0, 0});
    EXPECT_EQ(tri.dihedral(folded, {1, 0, 0}), 0);
}

TEST(GeomVectors, NewRecordsAreZeroAndGrowingKeepsThem) {
    DTriangle3Vector tris(2);
    EXPECT_EQ(tris.length, 2);
    EXPECT_EQ(tris[2].plane.valid, false);
    expect_point(tris[2].a, {0, 0, 0}, 0, "new record");
    tris[1] = DTriangle3({0, 0, 0}, {1, 0, 0}, {0, 1, 0});
    // Growing from 2 to 5 records, with room for 8, has to carry record 1 over and deliver record
    // 5 zeroed.
    tris.resize_named("faces", 5, 8);
    EXPECT_STREQ(tris.name, "faces");
    EXPECT_EQ(tris.length, 5);
    EXPECT_EQ(tris.limit, 8);
    EXPECT_TRUE(tris[1].plane.valid);
    expect_point(tris[1].b, {1, 0, 0}, 0, "kept record");
    EXPECT_EQ(tris[5].plane.A, 0);
    // The request for less room leaves the limit at 8; release() is what gives the storage up.
    tris.resize(3, 0);  // never shrinks
    EXPECT_EQ(tris.limit, 8);
    tris.release();
    EXPECT_EQ(tris.length, 0);
    EXPECT_EQ(tris.data, nullptr);

    DPlaneVector planes(3, 6);
    EXPECT_EQ(planes.limit, 6);
    EXPECT_EQ(planes[3].D0, 0);
    EXPECT_FALSE(planes[3].valid);
}

}  // namespace
