#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "toolkit/TetShape.h"
#include "toolkit/TriShape.h"

// Figures with known radii and centres. Values pass through a few square
// roots and divisions: 1e-15 (absolute, for numbers of order 1) covers their
// rounding.

namespace {

void expect_point(const DPoint3& got, const DPoint3& want, double tol, const std::string& what) {
    EXPECT_NEAR(got.x, want.x, tol) << what;
    EXPECT_NEAR(got.y, want.y, tol) << what;
    EXPECT_NEAR(got.z, want.z, tol) << what;
}

double dist(const DPoint3& a, const DPoint3& b) {
    return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) +
                     (a.z - b.z) * (a.z - b.z));
}

// ---- Triangles ----

TEST(TriShape, RightTriangleThreeFourFive) {
    TriShape s;
    TriShape::evaluate(s, {0, 0}, {3, 0}, {0, 4});
    EXPECT_EQ(s.s1, 5);
    EXPECT_EQ(s.s2, 4);
    EXPECT_EQ(s.s3, 3);
    EXPECT_EQ(s.longest, 1);
    EXPECT_EQ(s.shortest, 3);
    EXPECT_NEAR(s.inradius, 1, 1e-15);
    EXPECT_NEAR(s.circumradius, 2.5, 1e-15);
    EXPECT_NEAR(s.ratio, 2.5, 1e-15);
    EXPECT_EQ(s.area, 6);
    EXPECT_EQ(s.area_xy, 6);
    expect_point(s.incentre, {1, 1, 0}, 1e-15, "incentre");
    expect_point(s.circumcentre, {1.5, 2, 0}, 1e-15, "circumcentre");

    // Clockwise: the signed areas turn negative, nothing else changes sign.
    TriShape c;
    TriShape::evaluate(c, {0, 0}, {0, 4}, {3, 0});
    EXPECT_EQ(c.area, -6);
    EXPECT_NEAR(c.inradius, 1, 1e-15);
    EXPECT_NEAR(c.circumradius, 2.5, 1e-15);
    expect_point(c.circumcentre, {1.5, 2, 0}, 1e-15, "circumcentre");
}

TEST(TriShape, GeneralTriangleCentresAreEquidistant) {
    const DPoint2 p[3] = {{0.3, -1.2}, {2.7, 0.4}, {-0.8, 1.9}};
    TriShape s;
    TriShape::evaluate(s, p[0], p[1], p[2]);
    for (const DPoint2& q : p) {
        EXPECT_NEAR(dist(s.circumcentre, {q.x, q.y, 0}), s.circumradius, 1e-14);
    }
    // The incentre lies at the inradius from every side line.
    for (int i = 0; i < 3; ++i) {
        const DPoint2 a = p[(i + 1) % 3], b = p[(i + 2) % 3];
        const double d =
            std::fabs((b.x - a.x) * (s.incentre.y - a.y) - (b.y - a.y) * (s.incentre.x - a.x)) /
            std::hypot(b.x - a.x, b.y - a.y);
        EXPECT_NEAR(d, s.inradius, 1e-14) << "side " << i + 1;
    }
}

/// Height of the equilateral triangle on (0,0)-(1,0) chosen so that all three
/// side lengths come out exactly 1 in double arithmetic.
constexpr double equilateral_h = 0.86602540378443871;

TEST(TriShape, LongestAndShortestSides) {
    struct Case {
        const char* name;
        DPoint2 p1, p2, p3;
        int longest, shortest;
    };
    const Case cases[] = {
        {"right", {0, 0}, {3, 0}, {0, 4}, 1, 3},
        {"second longest", {0, 0}, {1, 0.1}, {3, 0}, 2, 3},
        {"third longest, first shortest", {0, 0}, {3, 0}, {2.5, 0.5}, 3, 1},
        {"two equal short sides", {0, 0}, {1, 1}, {1, -1}, 1, 2},
        {"two equal long sides", {0, 0}, {2, 0}, {1, 3}, 1, 3},
        {"equilateral", {0, 0}, {1, 0}, {0.5, equilateral_h}, 1, 2},
    };
    for (const Case& c : cases) {
        TriShape s;
        TriShape::evaluate(s, c.p1, c.p2, c.p3);
        EXPECT_EQ(s.longest, c.longest) << c.name;
        EXPECT_EQ(s.shortest, c.shortest) << c.name;
    }
    TriShape e;
    TriShape::evaluate(e, {0, 0}, {1, 0}, {0.5, equilateral_h});
    EXPECT_NEAR(e.ratio, 2, 1e-14);  // the best a triangle can do
}

TEST(TriShape, FlatTrianglesStayFinite) {
    TriShape s;
    TriShape::evaluate(s, {0, 0}, {1, 0}, {2, 0});
    // sigma = 2: the floor area 0.001 * 4.
    EXPECT_NEAR(s.inradius, 0.002, 1e-15);
    EXPECT_NEAR(s.circumradius, 2.0 / 0.016, 1e-12);
    EXPECT_NEAR(s.ratio, 62500, 1e-9);
    EXPECT_EQ(s.area, 0);
    EXPECT_EQ(s.circumcentre.x, 1e300);
    EXPECT_EQ(s.circumcentre.y, 1e300);
    expect_point(s.incentre, {1, 0, 0}, 1e-15, "incentre");

    // Nearly flat: Heron's product may round below 0, never to a NaN.
    TriShape n;
    TriShape::evaluate(n, {0, 0}, {1, 1e-17}, {3, 3e-17});
    EXPECT_TRUE(std::isfinite(n.inradius) && std::isfinite(n.ratio));

    // One point three times: no size and the worst ratio.
    TriShape z;
    TriShape::evaluate(z, {2, 3}, {2, 3}, {2, 3});
    EXPECT_EQ(z.inradius, 0);
    EXPECT_EQ(z.circumradius, 0);
    EXPECT_EQ(z.ratio, 1e300);
    expect_point(z.incentre, {2, 3, 0}, 0, "incentre");
    EXPECT_EQ(z.circumcentre.x, 1e300);
}

// ---- Tetrahedra ----

TEST(TetShape, CornerTetrahedron) {
    TetShape s;
    TetShape::evaluate(s, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1});
    const double squared[6] = {2, 1, 1, 1, 2, 2};
    for (int k = 0; k < 6; ++k) {
        EXPECT_EQ(s.edge2[k], squared[k]) << "edge " << k + 1;
        EXPECT_EQ(s.edge[k], std::sqrt(squared[k])) << "edge " << k + 1;
    }
    EXPECT_EQ(s.longest, 1);   // the first of the equal longest
    EXPECT_EQ(s.shortest, 2);  // the first of the equal shortest
    EXPECT_NEAR(s.volume, 1.0 / 6, 1e-16);
    expect_point(s.circumcentre, {0.5, 0.5, 0.5}, 1e-15, "circumcentre");
    EXPECT_NEAR(s.circumradius, std::sqrt(0.75), 1e-15);
    const double area_sum = 3 + std::sqrt(3.0);  // doubled face areas
    EXPECT_NEAR(s.inradius, 1 / area_sum, 1e-15);
    expect_point(s.incentre, {1 / area_sum, 1 / area_sum, 1 / area_sum}, 1e-15, "incentre");
    EXPECT_NEAR(s.ratio, std::sqrt(0.75) * area_sum, 1e-14);

    // Two corners swapped: both radii turn negative, ratio and volume stay.
    TetShape w;
    TetShape::evaluate(w, {0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, 0, 1});
    EXPECT_NEAR(w.inradius, -1 / area_sum, 1e-15);
    EXPECT_NEAR(w.circumradius, -std::sqrt(0.75), 1e-15);
    EXPECT_NEAR(w.ratio, s.ratio, 1e-14);
    EXPECT_NEAR(w.volume, 1.0 / 6, 1e-16);
    expect_point(w.circumcentre, {0.5, 0.5, 0.5}, 1e-15, "circumcentre");
}

TEST(TetShape, RegularTetrahedronHasRatioThree) {
    const DPoint3 a{1, 1, 1}, b{1, -1, -1}, c{-1, 1, -1}, d{-1, -1, 1};
    TetShape neg;
    TetShape::evaluate(neg, a, b, c, d);  // negatively oriented
    TetShape pos;
    TetShape::evaluate(pos, a, c, b, d);
    EXPECT_NEAR(pos.ratio, 3, 1e-14);
    EXPECT_NEAR(neg.ratio, 3, 1e-14);
    EXPECT_GT(pos.inradius, 0);
    EXPECT_LT(neg.inradius, 0);
    EXPECT_LT(neg.circumradius, 0);
    EXPECT_NEAR(pos.volume, 8.0 / 3, 1e-14);
    // Centred at the origin: the offsets point from the first corner to it.
    expect_point(pos.circumcentre, {-1, -1, -1}, 1e-15, "circumcentre");
    expect_point(pos.incentre, {-1, -1, -1}, 1e-15, "incentre");
}

TEST(TetShape, GeneralTetrahedronCentres) {
    const DPoint3 p[4] = {{0.1, 0.2, -0.3}, {2.1, 0.4, 0.2}, {0.5, 1.7, 0.1}, {0.3, 0.6, 1.9}};
    TetShape s;
    TetShape::evaluate(s, p[0], p[1], p[2], p[3]);
    const DPoint3 cc{p[0].x + s.circumcentre.x, p[0].y + s.circumcentre.y,
                     p[0].z + s.circumcentre.z};
    for (const DPoint3& q : p) EXPECT_NEAR(dist(cc, q), s.circumradius, 1e-14);
    // The incentre lies at the inradius from every face plane.
    const DPoint3 ic{p[0].x + s.incentre.x, p[0].y + s.incentre.y, p[0].z + s.incentre.z};
    const int faces[4][3] = {{1, 2, 3}, {0, 2, 3}, {0, 1, 3}, {0, 1, 2}};
    for (const auto& f : faces) {
        const DPoint3 &a = p[f[0]], &b = p[f[1]], &c = p[f[2]];
        const double ux = b.x - a.x, uy = b.y - a.y, uz = b.z - a.z;
        const double vx = c.x - a.x, vy = c.y - a.y, vz = c.z - a.z;
        const double nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
        const double d = std::fabs(nx * (ic.x - a.x) + ny * (ic.y - a.y) + nz * (ic.z - a.z)) /
                         std::sqrt(nx * nx + ny * ny + nz * nz);
        EXPECT_NEAR(d, s.inradius, 1e-14);
    }
}

TEST(TetShape, LongestAndShortestEdges) {
    TetShape s;
    TetShape::evaluate(s, {0, 0, 0}, {4, 0, 0}, {0, 1, 0}, {0, 0, 2});
    // Squared: P1P2 17, P0P2 1, P0P1 16, P0P3 4, P1P3 20, P2P3 5.
    EXPECT_EQ(s.longest, 5);
    EXPECT_EQ(s.shortest, 2);
}

TEST(TetShape, FlatTetrahedronHasNoCircumsphere) {
    TetShape s;
    TetShape::evaluate(s, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0});
    EXPECT_EQ(s.volume, 0);
    EXPECT_EQ(s.inradius, 0);
    expect_point(s.circumcentre, {1e300, 1e300, 1e300}, 0, "circumcentre");
    EXPECT_EQ(s.circumradius, 1e300);
    EXPECT_EQ(s.ratio, 1e300);
    EXPECT_TRUE(std::isfinite(s.incentre.x) && std::isfinite(s.incentre.y));

    // Every corner in one place: no faces either.
    TetShape z;
    TetShape::evaluate(z, {1, 2, 3}, {1, 2, 3}, {1, 2, 3}, {1, 2, 3});
    EXPECT_EQ(z.inradius, 0);
    expect_point(z.incentre, {0, 0, 0}, 0, "incentre");
    EXPECT_EQ(z.ratio, 1e300);
}

TEST(ShapeVectors, ResizeNamedKeepsTheRecords) {
    TetShapeVector v(2);
    TetShape::evaluate(v[1], {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1});
    v.resize_named("spheres", 10, 0);
    EXPECT_STREQ(v.name, "spheres");
    EXPECT_NEAR(v[1].volume, 1.0 / 6, 1e-16);
    expect_point(v[10].circumcentre, {0, 0, 0}, 0, "new record");
    TriShapeVector t(0, 4);
    EXPECT_EQ(t.length, 0);
    EXPECT_EQ(t.limit, 4);
    expect_point(t[4].incentre, {0, 0, 0}, 0, "new record");
}

}  // namespace
