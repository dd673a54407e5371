// The geometric queries of edges on a table of shapes with hand-computed
// answers: a line, a half circle, a tilted ellipse, a straight and a curved
// spline piece (and a traced implicit curve).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "DomainTesting.h"
#include "runtime/ServiceThread.h"
#include "toolkit/CurveEvaluator.h"

using namespace domain_testing;
using testing::HasSubstr;

namespace {

// The tilted ellipse of the table: centre (1, 2), a = 2, b = 1, tilt 30
// degrees, from parametric angle 0.2 to 1.3.
constexpr double ecx = 1, ecy = 2, ea = 2, eb = 1, etilt = pi / 6, et1 = 0.2, et2 = 1.3;

DPoint2 ellipse_point(double t) {
    const double ex = ea * std::cos(t), ey = eb * std::sin(t);
    return {ecx + ex * std::cos(etilt) - ey * std::sin(etilt),
            ecy + ex * std::sin(etilt) + ey * std::cos(etilt)};
}

/// Arc length of the ellipse between two parametric angles by composite
/// Simpson with 2000 panels: good to far below the quadrature error of the
/// edge's own three-point rule.
double ellipse_length(double t1, double t2) {
    const int n = 2000;
    auto speed = [](double t) { return std::hypot(ea * std::sin(t), eb * std::cos(t)); };
    const double h = (t2 - t1) / n;
    double sum = speed(t1) + speed(t2);
    for (int k = 1; k < n; ++k) sum += speed(t1 + k * h) * (k % 2 ? 4 : 2);
    return sum * h / 3;
}

Edge& make_line(Domain& d) {
    return line_edge(d, 0, 0, 3, 4);
}
Edge& make_half_circle(Domain& d) {
    return arc_edge(d, 0, 0, 1, 1, 0, -1, 0);
}
// Radius 2 about (1, 1), so that R shows in the lengths.
Edge& make_wide_half_circle(Domain& d) {
    return arc_edge(d, 1, 1, 2, 3, 1, -1, 1);
}
Edge& make_ellipse(Domain& d) {
    return erc_edge(d, ecx, ecy, ea, eb, etilt, et1, et2);
}
Edge& make_straight_spline(Domain& d) {
    return cubic_edge(d, 0, 0, 1, 0, 1);
}
// y'' = 2 everywhere: the parabola y = s^2 - s over x = s in [0, 1].
Edge& make_curved_spline(Domain& d) {
    return cubic_edge(d, 0, 0, 1, 0, 1, 0, 2, 0, 2);
}

using Maker = Edge& (*)(Domain&);

double dist(const DPoint2& a, const DPoint2& b) {
    return std::hypot(a.x - b.x, a.y - b.y);
}

}  // namespace

TEST(EdgeGeometry, LengthToAndPointAtOnEachShape) {
    const double r2 = std::sqrt(0.5);
    const DPoint2 mid_ellipse = ellipse_point(0.75);
    const double mid_length = ellipse_length(et1, 0.75);
    struct Case {
        const char* name;
        Maker make;
        DPoint2 p;
        double length;  // distance of p along the edge
        double s;
        DPoint2 at;  // the point at distance s
        double tol;
    };
    // Tolerances: exact shapes to rounding; the ellipse to the three-point
    // rule's error over 0.55 radians (2.5e-6 here); spline parameters to the 1e-5 h stop
    // of the golden-section search.
    const Case cases[] = {
        {"line", make_line, {0, 1}, 1, 2.5, {1.5, 2}, 1e-14},
        {"line beyond the end", make_line, {3, 4}, 5, 7, {3, 4}, 1e-14},
        {"line before the start", make_line, {-0.6, -0.8}, 1, -1, {-0.6, -0.8}, 1e-14},
        {"half circle top", make_half_circle, {0, 1}, pi / 2, pi / 2, {0, 1}, 1e-14},
        {"half circle 45", make_half_circle, {r2, r2}, pi / 4, pi, {-1, 0}, 1e-14},
        // Past a quarter turn the sine folds back: 135 degrees give pi/4.
        {"half circle 135", make_half_circle, {-r2, r2}, pi / 4, 10, {-1, 0}, 1e-14},
        {"radius 2, quarter turn", make_wide_half_circle, {1, 4}, pi, pi, {1, 3}, 1e-14},
        {"radius 2, 135",
         make_wide_half_circle,
         {1 - 3 * r2, 1 + 3 * r2},
         pi / 2,
         2 * pi,
         {-1, 1},
         1e-14},
        {"half circle start", make_half_circle, {1, 0.0002}, 0.0002, 0, {1, 0}, 1e-10},
        {"tilted ellipse", make_ellipse, mid_ellipse, mid_length, mid_length, mid_ellipse, 1e-5},
        {"straight spline", make_straight_spline, {0.3, 5}, 0.3, 0.25, {0.25, 0}, 1e-5},
        {"spline extrapolated", make_straight_spline, {0.7, -1}, 0.7, 2, {2, 0}, 1e-5},
        {"curved spline", make_curved_spline, {0.5, -1}, 0.5, 0.5, {0.5, -0.25}, 1e-5},
        // Above the parabola the end points are nearer than the vertex.
        {"curved spline, end nearest", make_curved_spline, {0.5, 1}, 0, 0, {0, 0}, 1e-12},
    };
    for (const Case& c : cases) {
        Domain d;
        Edge& e = c.make(d);
        EXPECT_NEAR(e.length_to(c.p), c.length, c.tol) << c.name;
        DPoint2 at;
        e.point_at(c.s, at);
        EXPECT_NEAR(at.x, c.at.x, c.tol) << c.name;
        EXPECT_NEAR(at.y, c.at.y, c.tol) << c.name;
    }
}

TEST(EdgeGeometry, ArcLengthsOfTheEllipseAndTheirInverse) {
    Domain d;
    const Edge& e = make_ellipse(d);
    const EllipseArc& arc = e.arc;
    EXPECT_NEAR(arc.t0, et1, 1e-14);
    EXPECT_NEAR(arc.sweep, et2 - et1, 1e-14);
    // One Gauss panel against the fine integral: the rule's error grows as
    // the seventh power of the sweep (1e-5 over 1.1 radians, 1.6e-7 over 0.3).
    EXPECT_NEAR(arc.arc_length(arc.sweep), ellipse_length(et1, et2), 2e-5);
    // Backwards from t0 the length is negative.
    EXPECT_NEAR(arc.arc_length(-0.3), -ellipse_length(et1 - 0.3, et1), 1e-6);
    for (double T : {0.05, 0.4, 1.1}) EXPECT_NEAR(arc.angle_at_length(arc.arc_length(T)), T, 1e-9);
    // A circle: length R T exactly.
    EllipseArc circle;
    circle.a = circle.b = 3;
    EXPECT_NEAR(circle.arc_length(0.7), 2.1, 1e-14);
    EXPECT_NEAR(circle.angle_at_length(2.1), 0.7, 1e-12);
}

TEST(EdgeGeometry, LocateAngleOnTheHalfCircle) {
    Domain d;
    const Edge& e = make_half_circle(d);
    EXPECT_DOUBLE_EQ(e.arc.sweep, pi);
    EXPECT_EQ(e.arc.t0, 0);
    struct Case {
        DPoint2 q;
        double tol;
        int where;
    };
    const Case cases[] = {
        {{0, 1}, 1e-6, 3},
        {{-1, 0}, 1e-6, 2},
        {{1, 0}, 1e-6, 1},
        {{0, -1}, 1e-6, 0},
        {{0, 5}, 0, 3},
        {{-1, 0}, 0, 2},
        {{-1, 0}, -1e-6, 0},  // asked strictly inside: the end joint is not
        {{std::cos(1e-8), std::sin(1e-8)}, 1e-6, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(e.arc.locate_angle(c.q.x, c.q.y, c.tol), c.where) << c.q.x << "," << c.q.y;
    }
    // A clockwise arc reads the sign of the sweep.
    Domain d2;
    const Edge& cw = arc_edge(d2, 0, 0, 1, -1, 0, 0, 1);  // quarter turn clockwise
    EXPECT_DOUBLE_EQ(cw.arc.sweep, -pi / 2);
    EXPECT_EQ(cw.arc.locate_angle(-std::sqrt(0.5), std::sqrt(0.5), 1e-6), 3);
    EXPECT_EQ(cw.arc.locate_angle(std::sqrt(0.5), std::sqrt(0.5), 1e-6), 0);
}

TEST(EdgeGeometry, ProjectionAndDistanceOnEachShape) {
    struct Case {
        const char* name;
        Maker make;
        DPoint3 p;
        double allowance;
        double distance;
        DPoint3 nearest;
        double tol;
    };
    const DPoint2 e1 = ellipse_point(0.75);
    const DPoint3 out_ellipse{ecx + 2 * (e1.x - ecx), ecy + 2 * (e1.y - ecy), 0};
    const Case cases[] = {
        {"line foot", make_line, {0, 5, 0}, 0, 3, {2.4, 3.2, 0}, 1e-14},
        {"line beyond: end joint", make_line, {6, 8, 0}, 0, 5, {3, 4, 0}, 1e-14},
        {"line beyond, allowed", make_line, {6, 8, 0}, 6, 0, {6, 8, 0}, 1e-14},
        {"arc", make_half_circle, {0, 2, 0}, 0, 1, {0, 1, 0}, 1e-14},
        // Below the half circle: the end rule takes j2 on a tie.
        {"arc, off the sweep", make_half_circle, {0, -2, 0}, 0, std::sqrt(5), {-1, 0, 0}, 1e-14},
        // Within the allowance of the centre: the end rule again.
        {"arc, near the centre",
         make_half_circle,
         {0, 0.5, 0},
         1,
         std::sqrt(1.25),
         {-1, 0, 0},
         1e-14},
        {"ellipse, on the ray",
         make_ellipse,
         out_ellipse,
         0,
         dist(e1, {out_ellipse.x, out_ellipse.y}),
         {e1.x, e1.y, 0},
         1e-12},
        // Spline points to the 1e-5 h stop of the parameter search.
        {"straight spline", make_straight_spline, {0.5, 2, 0}, 0, 2, {0.5, 0, 0}, 1e-5},
        {"curved spline", make_curved_spline, {0.5, -1, 0}, 0, 0.75, {0.5, -0.25, 0}, 1e-5},
    };
    for (const Case& c : cases) {
        Domain d;
        Edge& e = c.make(d);
        DPoint3 nearest{-9, -9, -9};
        EXPECT_NEAR(e.distance_to(c.p, c.allowance, nearest), c.distance, c.tol) << c.name;
        EXPECT_NEAR(nearest.x, c.nearest.x, c.tol) << c.name;
        EXPECT_NEAR(nearest.y, c.nearest.y, c.tol) << c.name;
    }
    Domain d;
    Edge& line = make_line(d);
    DPoint2 p{0, 5};
    line.project_point(p);
    EXPECT_NEAR(p.x, 2.4, 1e-14);
    EXPECT_NEAR(p.y, 3.2, 1e-14);
    Edge& arc = make_half_circle(d);
    p = {0, -3};  // an arc projects along the ray, on or off the sweep
    arc.project_point(p);
    EXPECT_NEAR(p.y, -1, 1e-15);
}

TEST(EdgeGeometry, RadiusOfCurvature) {
    struct Case {
        const char* name;
        Maker make;
        DPoint2 p;
        double radius;
        double tol;
    };
    // The untilted ellipse of radii 2 and 1 has radius b^2/a at (a, 0) and
    // a^2/b at (0, b); the parabola y = s^2 - s has radius 1/2 at its vertex.
    auto ellipse = [](Domain& d) -> Edge& { return erc_edge(d, 0, 0, 2, 1, 0, -0.5, 2.0); };
    const Case cases[] = {
        {"line", make_line, {1, 1}, 1e37, 0},
        {"half circle", make_half_circle, {0, 1}, 1, 1e-15},
        {"straight spline", make_straight_spline, {0.5, 1}, 1e37, 0},
        {"curved spline", make_curved_spline, {0.5, -1}, 0.5, 1e-12},
    };
    for (const Case& c : cases) {
        Domain d;
        EXPECT_NEAR(c.make(d).radius_of_curvature(c.p), c.radius, c.tol) << c.name;
    }
    Domain d;
    Edge& e = ellipse(d);
    EXPECT_NEAR(e.radius_of_curvature({2, 0}), 0.5, 1e-14);
    EXPECT_NEAR(e.radius_of_curvature({0, 1}), 4, 1e-14);
}

TEST(EdgeGeometry, IntersectSegmentCountsCrossingsInsideTheSegmentAndTheArc) {
    struct Case {
        const char* name;
        Maker make;
        DPoint2 A, B;
        std::vector<DPoint2> crossings;  // ordered from j1
    };
    const double r3 = std::sqrt(0.75), x5 = 2 / std::sqrt(5.0);
    const Case cases[] = {
        {"line", make_line, {0, 4}, {3, 0}, {{1.5, 2}}},
        {"line, parallel", make_line, {1, 0}, {4, 4}, {}},
        {"line, short", make_line, {0, 4}, {1, 2.5}, {}},
        {"half circle", make_half_circle, {-2, 0.5}, {2, 0.5}, {{r3, 0.5}, {-r3, 0.5}}},
        {"half circle, reversed", make_half_circle, {2, 0.5}, {-2, 0.5}, {{r3, 0.5}, {-r3, 0.5}}},
        {"half circle, below", make_half_circle, {-2, -0.5}, {2, -0.5}, {}},
        {"half circle, ending on it", make_half_circle, {0, 0}, {0, 1}, {}},
        {"through both joints", make_half_circle, {-2, 0}, {2, 0}, {}},
        {"ellipse",
         [](Domain& d) -> Edge& { return erc_edge(d, 0, 0, 2, 1, 0, 0, pi / 2); },
         {0, 0},
         {2, 2},
         {{x5, x5}}},
        {"straight spline", make_straight_spline, {0.5, -1}, {0.5, 1}, {}},
        {"curved spline", make_curved_spline, {0.5, -1}, {0.5, 1}, {}},
    };
    for (const Case& c : cases) {
        Domain d;
        Edge& e = c.make(d);
        DPoint2Vector out;
        const int n = e.intersect_segment(out, c.A, c.B, 1e-6);
        ASSERT_EQ(n, static_cast<int>(c.crossings.size())) << c.name;
        EXPECT_EQ(out.length, n) << c.name;
        for (int k = 1; k <= n; ++k) {
            EXPECT_NEAR(out[k].x, c.crossings[k - 1].x, 1e-12) << c.name << " " << k;
            EXPECT_NEAR(out[k].y, c.crossings[k - 1].y, 1e-12) << c.name << " " << k;
        }
    }
    // A degenerate segment leaves the list as it was.
    Domain d;
    DPoint2Vector out;
    out.create(5, 5);
    EXPECT_EQ(make_line(d).intersect_segment(out, {1, 1}, {1, 1}, 1e-6), 0);
    EXPECT_EQ(out.length, 5);
}

TEST(EdgeGeometry, IntersectEdgeWalksTheOtherEdge) {
    const double tc = [] {  // where the tilted ellipse reaches x = 1.5
        const double c = std::sqrt(3.0), s = 0.5, r = std::hypot(c, s);
        return std::acos(0.5 / r) - std::atan2(s, c);
    }();
    const DPoint2 ellipse_at_x = ellipse_point(tc);
    struct Case {
        const char* name;
        std::function<Edge&(Domain&)> make_e, make_f;
        int count;
        DPoint2 at;
        double tol;
    };
    auto diagonal = [](Domain& d) -> Edge& { return line_edge(d, 0, 0, 2, 2); };
    auto anti = [](Domain& d) -> Edge& { return line_edge(d, 0, 2, 2, 0); };
    auto vertical = [](Domain& d) -> Edge& { return line_edge(d, 0, -0.5, 0, 2); };
    auto at_1_5 = [](Domain& d) -> Edge& { return line_edge(d, 1.5, 0, 1.5, 5); };
    auto far_line = [](Domain& d) -> Edge& { return line_edge(d, 5, 0, 5, 5); };
    // The walk ends its crossing search on chords of 1e-4 of the other edge
    // and then projects back and forth: the lines and the circle meet at
    // right angles, so the point lands on both to rounding; on the tilted
    // ellipse the ray projection leaves about 5e-9. The two lines and the
    // line and arc cross at the middle of the walked edge, where two chords
    // meet.
    const Case cases[] = {
        {"two lines", diagonal, anti, 1, {1, 1}, 1e-12},
        {"arc and line", make_half_circle, vertical, 1, {0, 1}, 1e-12},
        {"line and arc", vertical, make_half_circle, 1, {0, 1}, 1e-12},
        {"tilted ellipse and line (swapped)", make_ellipse, at_1_5, 1, ellipse_at_x, 1e-8},
        {"line and tilted ellipse", at_1_5, make_ellipse, 1, ellipse_at_x, 1e-8},
        {"apart", make_half_circle, far_line, 0, {0, 0}, 0},
        {"two tilted ellipses",
         make_ellipse,
         [](Domain& d) -> Edge& { return erc_edge(d, 2, 2, 2, 1, -pi / 6, 2.0, 3.0); },
         0,
         {0, 0},
         0},
    };
    for (const Case& c : cases) {
        Domain d;
        Edge& e = c.make_e(d);
        Edge& f = c.make_f(d);
        DPoint2Vector out;
        EXPECT_EQ(e.intersect_edge(out, f, 1e-6), c.count) << c.name;
        if (c.count == 0) continue;
        EXPECT_EQ(out.length, 1);
        EXPECT_NEAR(out[1].x, c.at.x, c.tol) << c.name;
        EXPECT_NEAR(out[1].y, c.at.y, c.tol) << c.name;
    }
}

TEST(EdgeGeometry, CrossingCountsAJointOnTheRayOncePerLoop) {
    // The diamond (0,1), (1,0), (2,1), (1,2): the ray from a point at height
    // 1 runs through the joints (0,1) and (2,1), each shared by two edges.
    Domain d;
    const int a = joint(d, 0, 1), b = joint(d, 1, 0), c = joint(d, 2, 1), e = joint(d, 1, 2);
    const int loop[4][2] = {{a, b}, {b, c}, {c, e}, {e, a}};
    for (const auto& edge : loop) line_between(d, edge[0], edge[1]);
    struct Case {
        DPoint2 p;
        int total;  // counted crossings
        bool on_edge;
    };
    const Case cases[] = {
        {{1.5, 1}, 1, false}, {{-1, 1}, 0, false},  {{3, 1}, 2, false},
        {{1, 1.5}, 1, false}, {{1, 2.5}, 0, false}, {{0.5, 0.5}, 0, true},
    };
    for (const Case& k : cases) {
        BVector marks;
        marks.create(d.joints.count, d.joints.count);
        int total = 0;
        bool on = false;
        for (int n = 1; n <= 4; ++n) {
            const int r = d.edges[n]->crossing(k.p, marks);
            total += r == 1;
            on = on || r == 0;
        }
        EXPECT_EQ(total, k.total) << k.p.x << "," << k.p.y;
        EXPECT_EQ(on, k.on_edge) << k.p.x << "," << k.p.y;
    }
}

TEST(EdgeGeometry, CrossingOfArcsAndSplines) {
    struct Case {
        const char* name;
        Maker make;
        DPoint2 p;
        int result;
    };
    auto vertical_spline = [](Domain& d) -> Edge& { return cubic_edge(d, 0, 0, 0, 1, 1); };
    const Case cases[] = {
        {"half circle, inside", make_half_circle, {0, 0.5}, 1},
        {"half circle, right of both", make_half_circle, {2, 0.5}, -1},
        {"half circle, left of both", make_half_circle, {-2, 0.5}, -1},
        {"half circle, on it", make_half_circle, {std::sqrt(0.75), 0.5}, 0},
        {"half circle, touching top", make_half_circle, {0, 1}, 0},
        {"half circle, touching line", make_half_circle, {0.5, 1}, -1},
        {"half circle, above", make_half_circle, {0, 2}, -1},
        {"half circle, below", make_half_circle, {0, -0.5}, -1},
        // The tilted ellipse rises from y 3.152 to 3.323 and falls to 3.102:
        // at height 3.2 the arc is crossed at x 2.526 and 1.257; at 3.12 the
        // ellipse is met at x 1.027 on the arc and at x 2.636 before its start.
        {"ellipse, both crossings left", make_ellipse, {5, 3.2}, -1},
        {"ellipse, one crossing left", make_ellipse, {1.5, 3.2}, 1},
        {"ellipse, falling side only", make_ellipse, {5, 3.12}, 1},
        {"ellipse, right of the ray", make_ellipse, {0, 3.12}, -1},
        {"ellipse, above", make_ellipse, {5, 3.4}, -1},
        {"spline, crossed", vertical_spline, {1, 0.5}, 1},
        {"spline, right", vertical_spline, {-1, 0.5}, -1},
        {"curved spline, twice", make_curved_spline, {2, -0.1}, -1},
        {"curved spline, once", make_curved_spline, {0.5, -0.1}, 1},
        {"line-like spline", make_straight_spline, {2, 0.5}, -1},
    };
    for (const Case& c : cases) {
        Domain d;
        const Edge& e = c.make(d);
        BVector marks;
        marks.create(d.joints.count, d.joints.count);
        EXPECT_EQ(e.crossing(c.p, marks), c.result) << c.name;
    }
    // A ray through both joints of the half circle counts each once.
    Domain d;
    const Edge& e = make_half_circle(d);
    BVector marks;
    marks.create(2, 2);
    EXPECT_EQ(e.crossing({2, 0}, marks), -1);
    EXPECT_EQ(marks[1] + marks[2], 2);
    EXPECT_EQ(e.crossing({2, 0}, marks), -1);  // both marked now: neither counts
}

TEST(EdgeGeometry, SplineSignedDistanceIsNegativeOnTheLeft) {
    Domain d;
    const CubicPiece& piece = make_straight_spline(d).cubic;
    EXPECT_EQ(piece.last_query().x, 1e300);
    EXPECT_NEAR(piece.signed_distance({0.5, 1}), -1, 1e-12);
    EXPECT_NEAR(piece.last_query().s, 0.5, 1e-5);
    EXPECT_NEAR(piece.signed_distance({0.5, -1}), 1, 1e-12);
    DPoint3 n;
    piece.normal({0.5, -1}, n);
    EXPECT_NEAR(n.x, 0, 1e-12);
    EXPECT_NEAR(n.y, -1, 1e-12);
    EXPECT_EQ(n.z, 0);
    // Through the evaluator's interface, for another point: the query is
    // made again there.
    const EdgeDistance& f = piece;
    DPoint3 g;
    f.normal(g, {0.2, 3, 7});
    EXPECT_EQ(piece.last_query().x, 0.2);
    EXPECT_NEAR(f.locate({0.2, 3, 0}), -3, 1e-12);

    // The parabola y = s^2 - s: above the vertex is left of its direction.
    // The distance error is second order in the 1e-5 parameter stop.
    const CubicPiece& curved = make_curved_spline(d).cubic;
    EXPECT_NEAR(curved.signed_distance({0.5, -0.1}), -0.15, 1e-9);
    EXPECT_NEAR(curved.signed_distance({0.5, -1}), 0.75, 1e-9);
    DPoint2 s = curved.slope(0);
    EXPECT_DOUBLE_EQ(s.x, 1);
    EXPECT_DOUBLE_EQ(s.y, -1);

    // Setting the piece again forgets the query; a copy has none of its own.
    CubicPiece copy = curved;
    EXPECT_EQ(copy.last_query().x, 1e300);
    CubicPiece& again = d.edges[2]->cubic;
    again.set(0, 0, 1, 0, 0, 2, 0, 2, 1);
    EXPECT_EQ(again.last_query().x, 1e300);
}

namespace {

struct SharedPiece {
    const CubicPiece* piece;
    std::atomic<int> mismatches{0};
};

/// Each worker asks about its own point and checks that its last query
/// stays its own while the others query the same piece.
int query_own_point(void* record, int32_t first, int32_t last, int32_t, ThreadIndex) {
    auto& shared = *static_cast<SharedPiece*>(record);
    for (int32_t k = first; k <= last; ++k) {
        const DPoint2 q{0.1 + 0.2 * k, 0.5 + 0.1 * k};
        DPoint3 expected{0, 0, 0};
        for (int pass = 0; pass < 2000; ++pass) {
            const double v = shared.piece->signed_distance(q);
            const CubicPiece::Query& mine = shared.piece->last_query();
            if (mine.x != q.x || mine.y != q.y || mine.distance != v) ++shared.mismatches;
            DPoint3 n;
            shared.piece->normal(q, n);
            if (pass == 0) expected = n;
            if (n.x != expected.x || n.y != expected.y) ++shared.mismatches;
        }
    }
    return 0;
}

}  // namespace

TEST(EdgeGeometry, SplineQueriesOfManyThreadsKeepTheirOwnLastQuery) {
    Domain d;
    const CubicPiece& piece = make_curved_spline(d).cubic;
    SharedPiece shared{&piece};
    ServiceThreadVector pool(4, stdout, stderr);
    ASSERT_EQ(pool.workers, 4);
    pool.parallel_service(query_own_point, &shared, 4, "spline queries");
    EXPECT_EQ(shared.mismatches.load(), 0);
}

TEST(EdgeGeometry, PointAt3OnExtrusionEdges) {
    Domain d;
    Edge& v = add_edge(d, joint(d, 1, 1, 0), 0);
    v.j2 = joint(d, 1, 1, 3);
    v.shape = edge_vline;
    v.length = 3;
    DPoint3 p;
    v.point_at3(1, p);
    EXPECT_EQ(p.x, 1);
    EXPECT_EQ(p.y, 1);
    EXPECT_DOUBLE_EQ(p.z, 1);
    DPoint3 none;
    EXPECT_EQ(v.distance_to({5, 1, 1}, 0, none), 4);  // the end rule

    Edge& slanted = add_edge(d, joint(d, 0, 0, 0), 0);
    slanted.j2 = joint(d, 1, 0, 2);
    slanted.shape = edge_vline;
    slanted.length = std::sqrt(5.0);
    slanted.point_at3(1, p);
    EXPECT_EQ(p.x, 0);
    EXPECT_EQ(p.z, 0);

    struct Case {
        char axis;
        DPoint3 start;
        double s;
        DPoint3 at;
    };
    // Radius 2 about each axis through the origin, a quarter turn (s = pi)
    // and the length limit (s beyond it).
    const Case cases[] = {
        {'y', {2, 5, 0}, pi, {0, 5, 2}},
        {'z', {2, 0, 4}, pi, {0, 2, 4}},
        {'x', {7, 2, 0}, pi, {7, 0, 2}},
        {'z', {2, 0, 4}, 100, {-2, 0, 4}},
    };
    for (const Case& c : cases) {
        Domain dd;
        Edge& e = add_edge(dd, dd.joints.add(c.start, 0), 0);
        e.shape = edge_arc3;
        e.arc.axis = c.axis;
        e.arc.a = c.axis == 'z' ? 2 : 0;
        e.arc.c = c.axis == 'z' ? 0 : 2;
        e.arc.sweep = pi;
        e.length = 2 * pi;
        e.point_at3(c.s, p);
        EXPECT_NEAR(p.x, c.at.x, 1e-14) << c.axis;
        EXPECT_NEAR(p.y, c.at.y, 1e-14) << c.axis;
        EXPECT_NEAR(p.z, c.at.z, 1e-14) << c.axis;
        DPoint3 untouched{9, 9, 9};
        EXPECT_EQ(e.distance_to({1, 1, 1}, 0, untouched), 0);
        EXPECT_EQ(untouched.x, 9);
    }
}

TEST(EdgeGeometry, QueriesOnShapesTheyDoNotCoverAreInternalErrors) {
    Domain d;
    Edge& bad = line_edge(d, 0, 0, 1, 0);
    bad.shape = edge_bad;
    DPoint2 p{0, 0};
    DPoint3 q{0, 0, 0};
    EXPECT_THAT(error_of([&] { bad.length_to(p); }), HasSubstr("BAD EDGE SHAPE"));
    EXPECT_THAT(error_of([&] { bad.project_point(p); }), HasSubstr("ILLEGAL CURVE TYPE"));
    EXPECT_THAT(error_of([&] { bad.point_at(0, p); }), HasSubstr("BAD CURVE TYPE"));
    EXPECT_THAT(error_of([&] { bad.distance_to(q, 0, q); }), HasSubstr("ILLEGAL SHAPE"));
    bad.shape = edge_vline;
    EXPECT_THAT(error_of([&] { bad.length_to(p); }), HasSubstr("BAD EDGE SHAPE"));
    EXPECT_THAT(error_of([&] { bad.point_at(0, p); }), HasSubstr("BAD CURVE TYPE"));
    BVector marks;
    EXPECT_EQ(bad.crossing(p, marks), -1);
}

namespace {

const char tags[3] = {};
Tree* tree_f() {
    return reinterpret_cast<Tree*>(const_cast<char*>(&tags[0]));
}
Tree* tree_fx() {
    return reinterpret_cast<Tree*>(const_cast<char*>(&tags[1]));
}
Tree* tree_fy() {
    return reinterpret_cast<Tree*>(const_cast<char*>(&tags[2]));
}

/// F = x^2 + y^2 behind the tracer's evaluation interface.
class Circle : public CurveEvaluator {
public:
    void set_point(double px, double py) override {
        x = px;
        y = py;
    }
    double value(const Tree* t) override {
        if (t == tree_f()) return x * x + y * y;
        return t == tree_fx() ? 2 * x : 2 * y;
    }
    double x = 0, y = 0;
};

}  // namespace

TEST(EdgeGeometry, ImplicitEdgeFollowsItsTrace) {
    // The unit circle traced counter-clockwise from (1, 0) to (0, 1).
    Domain d;
    const int a = joint(d, 1, 0);
    Edge& e = add_edge(d, a, joint(d, 0, 1));
    e.shape = edge_implicit;
    Circle circle;
    ImplicitCurve& curve = e.implicit;
    curve.F = curve.Fs = tree_f();
    curve.Fx = tree_fx();
    curve.Fy = tree_fy();
    RKtrace& rk = curve.tracer;
    rk.setfuntrees(curve.Fs, curve.Fx, curve.Fy);
    rk.setevaluator(&circle);
    rk.level = 1;
    rk.mode = RKtrace::increasing_y;
    rk.setscale(0.1, 0.1);
    ASSERT_TRUE(rk.setflip({1, 0}));
    rk.integrate({1, 0}, {0, 1}, 0, 1000000);
    ASSERT_GT(rk.points.length, 3);
    e.length = rk.arcs[rk.arcs.length];
    // The trace's polyline at error scale 0.1 falls short by about 1.5e-3.
    EXPECT_NEAR(e.length, pi / 2, 3e-3);
    e.update_box();
    EXPECT_NEAR(e.box.xmax, 1, 1e-9);
    EXPECT_NEAR(e.box.ymax, 1, 1e-3);

    // No interpolation: the length at the traced point nearest the query.
    const DPoint2 mid{std::sqrt(0.5), std::sqrt(0.5)};
    const int32_t k = rk.find(mid);
    EXPECT_EQ(e.length_to(mid), rk.arcs[k]);
    DPoint2 at;
    e.point_at(pi / 4, at);
    EXPECT_NEAR(std::hypot(at.x, at.y), 1, 1e-4);  // one Newton step from a chord
    EXPECT_NEAR(std::atan2(at.y, at.x), pi / 4, 1e-3);
    DPoint2 off{0.5, 0.5};
    e.project_point(off);  // one Newton step towards the circle
    EXPECT_LT(std::fabs(std::hypot(off.x, off.y) - 1), 0.3);
    DPoint3 nearest;
    EXPECT_NEAR(e.distance_to({2 * mid.x, 2 * mid.y, 0}, 0, nearest), 1, 0.05);
    DPoint2Vector out;
    EXPECT_EQ(e.intersect_segment(out, {0, 0}, {2, 2}, 1e-6), 0);
    BVector marks;
    EXPECT_EQ(e.crossing({2, 0.5}, marks), 1);
    EXPECT_EQ(e.crossing({0, 0.5}, marks), -1);
    curve.F = curve.Fs = curve.Fx = curve.Fy = nullptr;  // the tags are not trees
}
