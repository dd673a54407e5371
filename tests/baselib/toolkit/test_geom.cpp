#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>

#include "LogCapture.h"
#include "toolkit/DBounds.h"
#include "toolkit/DPoint.h"
#include "toolkit/geom.h"

// Cases are small figures whose answers are known exactly. Where a result
// passes through a square root or a division, 1e-15 allows the last bits.

namespace {

void expect_point(const DPoint3& got, const DPoint3& want, double tol, const std::string& what) {
    EXPECT_NEAR(got.x, want.x, tol) << what;
    EXPECT_NEAR(got.y, want.y, tol) << what;
    EXPECT_NEAR(got.z, want.z, tol) << what;
}

// ---- Bounding boxes ----

TEST(DBounds, FlatAxesTakeAThousandthOfTheLargestSize) {
    DBounds b;
    b.add_point(0, 0, 0);
    // One point: every size is 0 and so is the largest, so they stay 0.
    expect_point(b.size, {0, 0, 0}, 0, "one point");
    EXPECT_EQ(b.largest, 0);
    expect_point(b.centre, {0, 0, 0}, 0, "one point");
    b.add_point(2, 0, 0);
    expect_point(b.size, {2, 0.002, 0.002}, 0, "segment");
    EXPECT_EQ(b.largest, 2);
    expect_point(b.centre, {1, 0, 0}, 0, "segment");
    b.add_dpoint3({1, -4, 0.5});
    expect_point(b.min, {0, -4, 0}, 0, "min");
    expect_point(b.max, {2, 0, 0.5}, 0, "max");
    expect_point(b.size, {2, 4, 0.5}, 0, "box");
    EXPECT_EQ(b.largest, 4);
    expect_point(b.centre, {1, -2, 0.25}, 0, "box");
}

TEST(DBounds, BoxesAndPlanePointsWiden) {
    DBounds b;
    b.add_box({-1, -2, -3}, {1, 2, 3});
    expect_point(b.size, {2, 4, 6}, 0, "box");
    DBounds c;
    c.add_box(b);
    c.add_point2(5, -6);  // z untouched
    expect_point(c.min, {-1, -6, -3}, 0, "min");
    expect_point(c.max, {5, 2, 3}, 0, "max");
    expect_point(c.size, {6, 8, 6}, 0, "size");
    c.reset();
    expect_point(c.min, {1e300, 1e300, 1e300}, 0, "reset");
    expect_point(c.max, {-1e300, -1e300, -1e300}, 0, "reset");
    expect_point(c.size, {0, 0, 0}, 0, "reset");
    EXPECT_EQ(c.largest, 0);
}

TEST(DBounds, PrintWritesTheBoxRangeMaxAndReference) {
    DBounds b;
    b.add_point(0, 0, 0);
    b.add_point(2, 0, 0);
    MemoryFile f;
    b.print(f.get(), "DOMAIN");
    // The RANGE and REF points are in the number formatter's 12-character form.
    EXPECT_EQ(f.text(),
              " DOMAIN BOUNDS\n"
              "BOX=(0,0,0)-(2,0,0)\n"
              "RANGE=( 2.0000000000, 0.0020000000, 0.0020000000)\n"
              "MAX=2\n"
              "REF=( 1.0000000000, 0.0000000000, 0.0000000000)\n");
}

// ---- Points ----

TEST(DPoint, LineDistanceIsSignedLeftPositive) {
    const DPoint2 a{0, 0}, b{2, 0};
    EXPECT_EQ(DPoint2::line_distance({1, 1}, a, b), 1);
    EXPECT_EQ(DPoint2::line_distance({5, -3}, a, b), -3);
    EXPECT_EQ(DPoint2::line_distance({3, 4}, a, a), 5);  // a = b: distance to a
}

TEST(DPoint, TriangleAreaAndNormalDot) {
    const DPoint3 a{0, 0, 0}, b{2, 0, 0}, c{0, 3, 0};
    EXPECT_EQ(DPoint3::triangle_area(a, b, c), 3);
    EXPECT_EQ(DPoint3::triangle_area(a, c, b), 3);
    EXPECT_EQ(DPoint3::normal_dot(a, b, c, {0, 0, 1}), 6);
    EXPECT_EQ(DPoint3::normal_dot(a, c, b, {0, 0, 2}), -12);
}

TEST(DPoint, DirectionIsAUnitVectorWithItsOffset) {
    DPoint4 d{9, 9, 9, 7};
    EXPECT_TRUE(DPoint4::direction(d, {1, 2, 3}, {1, 2, 7}));
    EXPECT_EQ(d.x, 0);
    EXPECT_EQ(d.y, 0);
    EXPECT_EQ(d.z, 1);
    EXPECT_EQ(d.w, 3);
    EXPECT_FALSE(DPoint4::direction(d, {1, 2, 3}, {1, 2, 3}));
    EXPECT_EQ(d.x, 0);
    EXPECT_EQ(d.z, 0);
    EXPECT_EQ(d.w, 3);  // kept
}

/// The solid angle fraction by an independent route, the half-angle formula
/// tan(omega / 2) = |a . (b x c)| / (abc + (a . b) c + (a . c) b + (b . c) a)
/// for the vectors a, b, c from p to the corners.
double reference_fraction(const DPoint3& p, const DPoint3& pa, const DPoint3& pb,
                          const DPoint3& pc) {
    const double a[3] = {pa.x - p.x, pa.y - p.y, pa.z - p.z};
    const double b[3] = {pb.x - p.x, pb.y - p.y, pb.z - p.z};
    const double c[3] = {pc.x - p.x, pc.y - p.y, pc.z - p.z};
    auto dot = [](const double* u, const double* v) {
        return u[0] * v[0] + u[1] * v[1] + u[2] * v[2];
    };
    const double triple = a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) +
                          a[2] * (b[0] * c[1] - b[1] * c[0]);
    const double la = std::sqrt(dot(a, a)), lb = std::sqrt(dot(b, b)), lc = std::sqrt(dot(c, c));
    const double den = la * lb * lc + dot(a, b) * lc + dot(a, c) * lb + dot(b, c) * la;
    double omega = 2 * std::atan2(std::fabs(triple), den);
    if (omega < 0) omega += 4 * M_PI;
    return omega / (4 * M_PI);
}

struct SolidAngleCase {
    const char* name;
    DPoint3 p, a, b, c;
    double fraction;  ///< Negative: use the reference formula.
};

TEST(DPoint, SolidAngleIsTheSphereFraction) {
    const SolidAngleCase cases[] = {
        // One octant of the sphere.
        {"octant", {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, 0.125},
        {"octant reversed", {0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {0, 1, 0}, 0.125},
        {"octant scaled", {0, 0, 0}, {3, 0, 0}, {0, 5, 0}, {0, 0, 0.5}, 0.125},
        // Inside a flat triangle: half the sphere.
        {"on the face", {0.2, 0.2, 0}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 0.5},
        // Seen edge-on from outside: nothing.
        {"in the plane", {2, 2, 0}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 0},
        // Two corners in one direction from p.
        {"collinear corners", {0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 1, 0}, 0},
        // So far away that the corners lie within the parallel cutoff.
        {"beyond the cutoff", {0, 0, 1e4}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 0},
        // From a corner: 0, not 0/0.
        {"at a corner", {1, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, 0},
        {"general", {0.3, -0.2, 0.7}, {1, 0.5, -1}, {-2, 1, 0}, {0.5, -1.5, 0.25}, -1},
        {"distant", {0.2, 0.3, 10}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0.5}, -1},
        {"below", {0.2, 0.3, -2}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, -1},
    };
    for (const SolidAngleCase& c : cases) {
        const double want = c.fraction >= 0 ? c.fraction : reference_fraction(c.p, c.a, c.b, c.c);
        const double got = DPoint3::solid_angle(c.p, c.a, c.b, c.c);
        // Each corner angle comes from an arccosine good to about 1e-16 of
        // its argument's distance from +-1; 1e-13 bounds the sum for these
        // figures.
        EXPECT_NEAR(got, want, 1e-13) << c.name;
    }
}

// ---- Lines and segments in 2-D ----

TEST(Geom, LineEquationIsTheUnitNormalForm) {
    DPoint3 l;
    geom::line_equation(l, {1, 1}, {1, 3});  // x = 1, normal +x
    EXPECT_EQ(l.x, 1);
    EXPECT_EQ(l.y, 0);
    EXPECT_EQ(l.z, -1);
    geom::line_equation(l, {0, 1}, {4, 4});
    EXPECT_NEAR(l.x * l.x + l.y * l.y, 1, 1e-15);
    for (const DPoint2 p : {DPoint2{0, 1}, DPoint2{4, 4}, DPoint2{8, 7}}) {
        EXPECT_NEAR(l.x * p.x + l.y * p.y + l.z, 0, 1e-15);
    }
    // The normal lies to the right of the direction of travel.
    EXPECT_GT(l.x * 4 + l.y * 0 + l.z, 0);
}

struct CrossCase {
    const char* name;
    DPoint2 p1, p2, q1, q2;
    double tol;
    bool crosses;
    DPoint2 at;
};

TEST(Geom, SegmentsIntersect) {
    const CrossCase cases[] = {
        {"diagonals", {0, 0}, {2, 2}, {0, 2}, {2, 0}, 0, true, {1, 1}},
        {"skewed", {0, 0}, {4, 0}, {1, -1}, {2, 3}, 0, true, {1.25, 0}},
        {"touching at an end", {0, 0}, {2, 2}, {1, 1}, {2, 0}, 0, false, {}},
        {"sharing an end point", {0, 0}, {2, 2}, {0, 0}, {2, 0}, 0, false, {}},
        {"lines cross beyond the ends", {0, 0}, {1, 1}, {3, 0}, {2, 1}, 0, false, {}},
        {"parallel", {0, 0}, {2, 0}, {0, 1}, {2, 1}, 0, false, {}},
        {"collinear overlapping", {0, 0}, {2, 0}, {1, 0}, {3, 0}, 0, false, {}},
        // sine of the angle 5e-6: counted as parallel.
        {"nearly parallel", {0, 0}, {1, 0}, {0.5, -1e-6}, {0.7, 0}, 0, false, {}},
        // sine 2e-5: a crossing.
        {"narrow but crossing", {0, 0}, {1, 0}, {0.5, -1e-6}, {0.55, 1e-6}, 0, true, {0.525, 0}},
        // The crossing at 0.05 along the first is inside the tolerance band.
        {"inside the tolerance band", {0, 0}, {1, 0}, {0.05, -1}, {0.05, 1}, 0.1, false, {}},
        {"outside the tolerance band", {0, 0}, {1, 0}, {0.2, -1}, {0.2, 1}, 0.1, true, {0.2, 0}},
    };
    for (const CrossCase& c : cases) {
        DPoint2 out{-7, -7};
        EXPECT_EQ(geom::segments_intersect(c.p1, c.p2, c.q1, c.q2, out, c.tol), c.crosses)
            << c.name;
        if (c.crosses) {
            EXPECT_NEAR(out.x, c.at.x, 1e-12) << c.name;
            EXPECT_NEAR(out.y, c.at.y, 1e-12) << c.name;
        }
    }
}

TEST(Geom, SegmentLineIntersect) {
    DPoint2 out{-7, -7};
    double s = -7, t = -7;
    // Segment (0,0)-(4,0) and the line through (1,2) going (1,-2): hits (2,0).
    EXPECT_TRUE(geom::segment_line_intersect({0, 0}, {4, 0}, {1, 2}, {1, -2}, out, s, 0, t));
    EXPECT_DOUBLE_EQ(s, 0.5);
    EXPECT_DOUBLE_EQ(t, 1);
    EXPECT_DOUBLE_EQ(out.x, 2);
    EXPECT_DOUBLE_EQ(out.y, 0);
    // Beyond the segment: false, but the parameters are written.
    EXPECT_FALSE(geom::segment_line_intersect({0, 0}, {1, 0}, {3, 1}, {0, -1}, out, s, 0, t));
    EXPECT_DOUBLE_EQ(s, 3);
    EXPECT_DOUBLE_EQ(t, 1);
    // At the end point with tolerance 0: excluded.
    EXPECT_FALSE(geom::segment_line_intersect({0, 0}, {1, 0}, {1, 1}, {0, 1}, out, s, 0, t));
    EXPECT_DOUBLE_EQ(s, 1);
    // Parallel: false and nothing written.
    s = t = -7;
    out = {-7, -7};
    EXPECT_FALSE(geom::segment_line_intersect({0, 0}, {1, 0}, {0, 1}, {3, 0}, out, s, 0, t));
    EXPECT_EQ(s, -7);
    EXPECT_EQ(t, -7);
    EXPECT_EQ(out.x, -7);
}

TEST(Geom, SegmentCoordsAndSignedArea) {
    DPoint2 uv;
    geom::segment_coords(uv, {1, 1}, {0, 0}, {2, 0});
    EXPECT_EQ(uv.x, 0.5);
    EXPECT_EQ(uv.y, 0.5);
    geom::segment_coords(uv, {3, -2}, {1, 1}, {1, 3});
    EXPECT_EQ(uv.x, -1.5);
    EXPECT_EQ(uv.y, -1);  // right of a->b
    EXPECT_EQ(geom::triangle_area2({0, 0}, {3, 0}, {0, 4}), 6);
    EXPECT_EQ(geom::triangle_area2({0, 0}, {0, 4}, {3, 0}), -6);
}

// ---- Segments in 3-D ----

TEST(Geom, PointSegmentDistanceClampsTheFoot) {
    struct Case {
        DPoint3 p, a, b;
        double d;
        DPoint3 foot;
    };
    const Case cases[] = {
        {{1, 2, 0}, {0, 0, 0}, {2, 0, 0}, 2, {1, 0, 0}},
        {{-3, 4, 0}, {0, 0, 0}, {2, 0, 0}, 5, {0, 0, 0}},
        {{5, 0, 4}, {0, 0, 0}, {2, 0, 0}, 5, {2, 0, 0}},
        {{1, 1, 1}, {1, 1, 4}, {1, 1, 4}, 3, {1, 1, 4}},  // a point segment
    };
    for (const Case& c : cases) {
        DPoint3 foot;
        EXPECT_EQ(geom::point_segment_distance3(foot, c.p, c.a, c.b), c.d);
        expect_point(foot, c.foot, 0, "foot");
        EXPECT_EQ(geom::segment_distance3(c.p, c.a, c.b), c.d);
    }
    geom::Segment3 s;
    geom::make_segment3(s, {1, 2, 3}, {4, 5, 6});
    expect_point(s.a, {1, 2, 3}, 0, "a");
    expect_point(s.b, {4, 5, 6}, 0, "b");
}

struct ClosestCase {
    const char* name;
    DPoint3 a0, a1, b0, b1;
    double d;
    DPoint3 c1, c2;
};

TEST(Geom, SegmentSegmentClosestPoints) {
    const double r2 = std::sqrt(2.0), r5 = std::sqrt(5.0);
    const ClosestCase cases[] = {
        {"skew crossing", {-1, 0, 0}, {1, 0, 0}, {0, -1, 1}, {0, 1, 1}, 1, {0, 0, 0}, {0, 0, 1}},
        {"beyond the first's end",
         {0, 0, 0},
         {1, 0, 0},
         {3, -1, 1},
         {3, 1, 1},
         r5,
         {1, 0, 0},
         {3, 0, 1}},
        {"before the first's start",
         {0, 0, 0},
         {1, 0, 0},
         {-2, -1, 1},
         {-2, 1, 1},
         r5,
         {0, 0, 0},
         {-2, 0, 1}},
        {"before the second's start",
         {-1, 0, 0},
         {1, 0, 0},
         {0, 1, 1},
         {0, 3, 1},
         r2,
         {0, 0, 0},
         {0, 1, 1}},
        {"beyond the second's end",
         {-1, 0, 0},
         {1, 0, 0},
         {0, -3, 1},
         {0, -1, 1},
         r2,
         {0, 0, 0},
         {0, -1, 1}},
        // The first line's nearest point lies before its start and the second
        // segment's end is nearer to an inner point of the first.
        {"both clamped", {0, 0, 0}, {4, 0, 0}, {1, 1, 1}, {3, 1.5, 1}, r2, {1, 0, 0}, {1, 1, 1}},
        {"parallel overlapping",
         {0, 0, 0},
         {2, 0, 0},
         {1, 1, 0},
         {3, 1, 0},
         1,
         {1.5, 0, 0},
         {1.5, 1, 0}},
        {"antiparallel overlapping",
         {0, 0, 0},
         {2, 0, 0},
         {3, 1, 0},
         {1, 1, 0},
         1,
         {1.5, 0, 0},
         {1.5, 1, 0}},
        {"parallel beyond", {0, 0, 0}, {1, 0, 0}, {3, 1, 0}, {4, 1, 0}, r5, {1, 0, 0}, {3, 1, 0}},
        {"parallel before, reversed",
         {0, 0, 0},
         {1, 0, 0},
         {-2, 1, 0},
         {-3, 1, 0},
         r5,
         {0, 0, 0},
         {-2, 1, 0}},
        {"first is a point", {0, 0, 5}, {0, 0, 5}, {0, 0, 0}, {1, 0, 0}, 5, {0, 0, 5}, {0, 0, 0}},
        {"second is a point", {0, 0, 0}, {2, 0, 0}, {1, 3, 0}, {1, 3, 0}, 3, {1, 0, 0}, {1, 3, 0}},
        {"both are points",
         {1, 1, 1},
         {1, 1, 1},
         {0, 0, 0},
         {0, 0, 0},
         std::sqrt(3.0),
         {1, 1, 1},
         {0, 0, 0}},
    };
    for (const ClosestCase& c : cases) {
        DPoint3 c1{-7, -7, -7}, c2{-7, -7, -7};
        EXPECT_NEAR(geom::segment_segment_closest3(c1, c.a0, c.a1, c2, c.b0, c.b1), c.d, 1e-15)
            << c.name;
        expect_point(c1, c.c1, 1e-15, c.name);
        expect_point(c2, c.c2, 1e-15, c.name);
        EXPECT_NEAR(geom::segment_segment_distance3(c.a0, c.a1, c.b0, c.b1), c.d, 1e-15) << c.name;
    }
}

/// The least distance between two segments by an independent route: the
/// four end-point distances and, when it lies inside both, the common
/// perpendicular.
double reference_distance(const DPoint3& a0, const DPoint3& a1, const DPoint3& b0,
                          const DPoint3& b1) {
    auto d3 = [](const DPoint3& p, const DPoint3& a, const DPoint3& b) {
        const double dx = b.x - a.x, dy = b.y - a.y, dz = b.z - a.z;
        double t = ((p.x - a.x) * dx + (p.y - a.y) * dy + (p.z - a.z) * dz) /
                   (dx * dx + dy * dy + dz * dz);
        t = std::clamp(t, 0.0, 1.0);
        return std::hypot(p.x - a.x - t * dx, p.y - a.y - t * dy, p.z - a.z - t * dz);
    };
    double best = std::min({d3(a0, b0, b1), d3(a1, b0, b1), d3(b0, a0, a1), d3(b1, a0, a1)});
    const double ux = a1.x - a0.x, uy = a1.y - a0.y, uz = a1.z - a0.z;
    const double vx = b1.x - b0.x, vy = b1.y - b0.y, vz = b1.z - b0.z;
    const double wx = a0.x - b0.x, wy = a0.y - b0.y, wz = a0.z - b0.z;
    const double a = ux * ux + uy * uy + uz * uz, b = ux * vx + uy * vy + uz * vz;
    const double e = vx * vx + vy * vy + vz * vz;
    const double c = ux * wx + uy * wy + uz * wz, f = vx * wx + vy * wy + vz * wz;
    const double den = a * e - b * b;
    if (den > 1e-12 * a * e) {
        const double s = (b * f - c * e) / den, t = (a * f - b * c) / den;
        if (s >= 0 && s <= 1 && t >= 0 && t <= 1) {
            best = std::min(
                best, std::hypot(wx + s * ux - t * vx, wy + s * uy - t * vy, wz + s * uz - t * vz));
        }
    }
    return best;
}

TEST(Geom, SegmentSegmentDistanceMatchesAnIndependentMinimum) {
    std::mt19937 gen(20240607);
    std::normal_distribution<double> n;
    for (int i = 0; i < 5000; ++i) {
        const DPoint3 a0{n(gen), n(gen), n(gen)}, a1{n(gen), n(gen), n(gen)};
        const DPoint3 b0{n(gen), n(gen), n(gen)}, b1{n(gen), n(gen), n(gen)};
        DPoint3 c1, c2;
        const double d = geom::segment_segment_closest3(c1, a0, a1, c2, b0, b1);
        // Both the distance and its points: the points lie on the segments
        // and are d apart. Unit-sized figures: 1e-12 is far above rounding.
        EXPECT_NEAR(d, reference_distance(a0, a1, b0, b1), 1e-12) << "case " << i;
        EXPECT_NEAR(geom::segment_distance3(c1, a0, a1), 0, 1e-12) << "case " << i;
        EXPECT_NEAR(geom::segment_distance3(c2, b0, b1), 0, 1e-12) << "case " << i;
        EXPECT_NEAR(std::hypot(c1.x - c2.x, c1.y - c2.y, c1.z - c2.z), d, 1e-15) << "case " << i;
    }
}

}  // namespace
