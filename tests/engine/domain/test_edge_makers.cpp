// The edge makers: lines and arcs found again between the same joints, the
// ways an arc is given and their errors, copies, cuts and joint lists.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "DomainTesting.h"
#include "expr/CoordMetric.h"
#include "domain/MeshTolerance.h"

using namespace domain_testing;
using testing::HasSubstr;

namespace {

// Each test builds its own Fixture, so its edge numbers start at 1 and a test can assert literal
// numbers. The fuzz is set by hand after init(), because most tests here never fill the bounds or
// call derive().
struct Fixture {
    Domain d;
    // A reference into d, so d must be declared first. The makers receive f.t and lower shortseg
    // through it, which is how a test reads the result from the same domain.
    MeshTolerance& t = d.tolerance;
    Fixture() {
        t.init();
        t.fuzz = 1e-6;
    }
    int j(double x, double y) { return joint(d, x, y); }
    // The makers return a negative number when an existing edge runs the other way, so the sign is
    // dropped before the lookup.
    const Edge& edge(int32_t signed_number) { return *d.edges[std::abs(signed_number)]; }
};

}  // namespace

// The second and third calls must return the first edge instead of adding one: the sign of the
// result carries the direction, and the edge collects the names it was drawn under.
TEST(EdgeMakers, ALineDrawnAgainIsFoundAgainAndNegatedWhenReversed) {
    Fixture f;
    const int a = f.j(0, 0), b = f.j(3, 4);
    const int32_t n = f.d.edges.make_line_edge(a, b, f.t, "first");
    EXPECT_EQ(n, 1);
    EXPECT_DOUBLE_EQ(f.edge(n).length, 5);
    EXPECT_DOUBLE_EQ(f.t.shortseg, 5);
    EXPECT_EQ(f.d.edges.make_line_edge(b, a, f.t, "second"), -1);
    EXPECT_EQ(f.d.edges.make_line_edge(a, b, f.t, ""), 1);
    EXPECT_EQ(f.d.edges.count, 1);
    // Three calls leave two names: the repeat with an empty name matches the edge but adds nothing
    // to the list. Names are indexed from 1.
    ASSERT_EQ(f.edge(n).names.count, 2);
    EXPECT_STREQ(f.edge(n).names[2].c_str(), "second");
    // A freshly made edge is its own base, which is what later lets a cut or copied piece be
    // traced back to the edge it came from.
    EXPECT_EQ(f.edge(n).base.length, 1);
    EXPECT_EQ(f.edge(n).base[1], 1);
    // Unit normal: the direction turned clockwise.
    EXPECT_DOUBLE_EQ(f.edge(n).line.x, 0.8);
    // From (0, 0) to (3, 4) the unit direction is (0.6, 0.8); turned clockwise it becomes (0.8,
    // -0.6).
    EXPECT_DOUBLE_EQ(f.edge(n).line.y, -0.6);
}

// Runs each way of giving an arc through the same maker and compares centre, radii and signed
// sweep. A positive sweep is counter-clockwise.
TEST(EdgeMakers, ArcForms) {
    const double pi = domain_testing::pi;
    struct Case {
        const char* what;
        int kind;
        double x1, y1, x2, y2, x3, y3;  // joints (the third for three_point)
        // The meaning of angle depends on the form: a tilt in degrees for arc_two_point_center
        // (the 30 below), but a sweep in radians for arc_two_point_angle (pi / 2).
        double cx, cy, radius, angle;
        int shape;
        double want_cx, want_cy, want_a, want_b, want_sweep;
    };
    // The sign of the radius picks the side of the chord. From (1, 0) to (0, 1), radius 1 puts the
    // centre at (0, 0) with sweep pi / 2, while -1 puts it at (1, 1), where the angle runs from
    // -pi / 2 to -pi. A tilted circle keeps radii 2 and 2, since turning it changes nothing.
    const Case cases[] = {
        {"three_point quarter circle", arc_three_point, 1, 0, 0, 1, -1, 0, 0, 0, 0, 0, edge_arc, 0,
         0, 1, 1, pi / 2},
        {"centre, untilted circle", arc_two_point_center, 2, 0, 0, 2, 0, 0, 0, 0, 0, 0, edge_arc, 0,
         0, 2, 2, pi / 2},
        {"centre, tilted circle", arc_two_point_center, 2, 0, 0, 2, 0, 0, 0, 0, 0, 30, edge_arc, 0,
         0, 2, 2, pi / 2},
        {"centre, ellipse", arc_two_point_center, 3, 0, 0, 2, 0, 0, 0, 0, 0, 0, edge_erc, 0, 0, 3,
         2, pi / 2},
        {"radius, counter-clockwise", arc_two_point_radius, 1, 0, 0, 1, 0, 0, 0, 0, 1, 0, edge_arc,
         0, 0, 1, 1, pi / 2},
        {"radius, clockwise", arc_two_point_radius, 1, 0, 0, 1, 0, 0, 0, 0, -1, 0, edge_arc, 1, 1,
         1, 1, -pi / 2},
        {"radius half the chord", arc_two_point_radius, -1, 0, 1, 0, 0, 0, 0, 0, 1, 0, edge_arc, 0,
         0, 1, 1, pi},
        {"radius half the chord, clockwise", arc_two_point_radius, -1, 0, 1, 0, 0, 0, 0, 0, -1, 0,
         edge_arc, 0, 0, 1, 1, -pi},
        {"radius half the chord, upward", arc_two_point_radius, 0, -1, 0, 1, 0, 0, 0, 0, 1, 0,
         edge_arc, 0, 0, 1, 1, pi},
        {"two points and the angle", arc_two_point_angle, 1, 0, 0, 1, 0, 0, 0, 0, 0, pi / 2,
         edge_arc, 0, 0, 1, 1, pi / 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new domain for each row: a leftover arc between the same joints could be found again,
        // and the number would not be 1.
        Fixture f;
        const int a = f.j(c.x1, c.y1), b = f.j(c.x2, c.y2), third = f.j(c.x3, c.y3);
        const int32_t n = f.d.edges.make_arc_edge(a, b, third, c.kind, c.cx, c.cy, c.radius,
                                                  c.angle, f.t, TextLoc{}, "");
        ASSERT_EQ(n, 1);
        const Edge& e = f.edge(n);
        EXPECT_EQ(e.shape, c.shape);
        EXPECT_TRUE(e.is(edge_curve));
        EXPECT_NEAR(e.arc.cx, c.want_cx, 1e-12);
        EXPECT_NEAR(e.arc.cy, c.want_cy, 1e-12);
        EXPECT_NEAR(e.arc.a, c.want_a, 1e-12);
        EXPECT_NEAR(e.arc.b, c.want_b, 1e-12);
        // A half turn has no shorter way round: the radius's sign gives it.
        if (std::fabs(c.want_sweep) == pi && c.kind != arc_two_point_radius) {
            EXPECT_NEAR(std::fabs(e.arc.sweep), pi, 1e-12);
        } else {
            EXPECT_NEAR(e.arc.sweep, c.want_sweep, 1e-12);
        }
        EXPECT_GT(e.length, 0);
        // With a single edge in the domain, the shortest segment seen so far has to be that edge's
        // own length.
        EXPECT_DOUBLE_EQ(f.t.shortseg, e.length);
    }
}

// The input tilt of 30 degrees is stored as pi / 6 with its sine, 0.5, kept beside it. Both joints
// lie 2 from the centre, so the arc is a circle and the tilt does not affect whether it fits.
TEST(EdgeMakers, TheTiltIsStoredInRadians) {
    Fixture f;
    const int a = f.j(2, 0), b = f.j(0, 2);
    const int32_t n =
        f.d.edges.make_arc_edge(a, b, 0, arc_two_point_center, 0, 0, 0, 30, f.t, TextLoc{}, "");
    EXPECT_NEAR(f.edge(n).arc.tilt, domain_testing::pi / 6, 1e-15);
    EXPECT_TRUE(f.edge(n).arc.tilted);
    EXPECT_NEAR(f.edge(n).arc.tilt_sin, 0.5, 1e-15);
}

// Each refusal must come before the edge is added, so the edge count stays 0, and must carry the
// location handed to the maker.
TEST(EdgeMakers, BadArcsRaiseTheirErrorsAndAddNothing) {
    struct Case {
        const char* what;
        int kind;
        double x1, y1, x2, y2, cx, cy, radius, angle;
        const char* message;
    };
    // In the first two rows both points have x² = 1 but y² of 1 and 4. Then 1/a² + 1/b² = 1 and
    // 1/a² + 4/b² = 1 hold together only if 1/b² = 0, so no ellipse is determined.
    const Case cases[] = {
        {"mirror points about the centre", arc_two_point_center, 1, 1, -1, 2, 0, 0, 0, 0,
         ambiguous_arc_message},
        {"equal |x| in the tilted frame", arc_two_point_center, 1, 1, 1, 2, 0, 0, 0, 0,
         "Arc Specification is ambiguous"},
        {"coincident joints for a radius", arc_two_point_radius, 1, 1, 1, 1, 0, 0, 1, 0,
         "Arc Specification is ambiguous"},
        {"unknown form", 9, 0, 0, 1, 1, 0, 0, 1, 0, "Arc Specification is ambiguous"},
        {"zero radius", arc_two_point_radius, 0, 0, 0, 0, 0, 0, 0, 0,
         "Arc Specification is ambiguous"},
        {"centre at a joint", arc_two_point_center, 0, 0, 0, 0, 0, 0, 0, 0, "Zero-Radius arc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        const int a = f.j(c.x1, c.y1), b = f.j(c.x2, c.y2);
        // The line number is only a marker: the exception has to report 7, showing that the
        // location comes from this argument and not from the joints, whose lines are left alone.
        TextLoc at{};
        at.line = 7;
        try {
            f.d.edges.make_arc_edge(a, b, 0, c.kind, c.cx, c.cy, c.radius, c.angle, f.t, at, "");
            ADD_FAILURE() << "no error";
        } catch (const RTException& x) {
            EXPECT_EQ(x.category, stop_parse);
            EXPECT_THAT(x.message.get(), HasSubstr(c.message));
            ASSERT_TRUE(x.location);
            EXPECT_EQ(x.location->line, 7);
        }
        EXPECT_EQ(f.d.edges.count, 0);
    }
}

TEST(EdgeMakers, NoEllipseThroughThePointsIsABadArc) {
    // Any two points in general position fit one axis-aligned ellipse; a
    // point on the ellipse's axis (y = 0) against one off it with larger |x|
    // gives a negative a² from the formula, whose |.| fits neither point.
    Fixture f;
    // The first point forces 1/a² = 1; the second then needs 4 + 1/b² = 1, so 1/b² = -3, which no
    // real ellipse has.
    const int a = f.j(1, 0), b = f.j(2, 1);
    EXPECT_THAT(error_of([&] {
                    f.d.edges.make_arc_edge(a, b, 0, arc_two_point_center, 0, 0, 0, 0, f.t,
                                            TextLoc{}, "");
                }),
                HasSubstr("Bad Arc. No ellipse passes through the given points."));
}

TEST(EdgeMakers, RadiusTooSmallAndAngleErrorStopTheRun) {
    Fixture f;
    // The chord is 2 long, so 1 is the smallest radius that reaches both joints; 0.9 misses by far
    // more than the fuzz of 1e-6.
    const int a = f.j(-1, 0), b = f.j(1, 0);
    EXPECT_THAT(error_of([&] {
                    f.d.edges.make_arc_edge(a, b, 0, arc_two_point_radius, 0, 0, 0.9, 0, f.t,
                                            TextLoc{}, "");
                }),
                HasSubstr("Radius too small for distance."));
    // Slightly under half the chord, inside the fuzz: the half circle.
    const int32_t n = f.d.edges.make_arc_edge(a, b, 0, arc_two_point_radius, 0, 0, 1 - 1e-7, 0, f.t,
                                              TextLoc{}, "");
    // The tolerance is wide because the centre's distance from the chord is a square root: being
    // 1e-7 off in the radius can give sqrt(2e-7), about 4.5e-4.
    EXPECT_NEAR(f.edge(n).arc.cx, 0, 1e-3);
    EXPECT_NEAR(f.edge(n).arc.cy, 0, 1e-3);
    // A sweep beyond a half turn cannot come out of the shorter-way angles.
    Fixture g;
    // A sweep of 3 * pi / 2 between these joints belongs to the centre (1, 1), from which the
    // shorter way is -pi / 2, so the two disagree.
    const int c = g.j(1, 0), e = g.j(0, 1);
    EXPECT_THAT(error_of([&] {
                    g.d.edges.make_arc_edge(c, e, 0, arc_two_point_angle, 0, 0, 0,
                                            3 * domain_testing::pi / 2, g.t, TextLoc{}, "");
                }),
                HasSubstr("ANGLE ERROR"));
}

TEST(EdgeMakers, ARepeatedArcWithinOnePercentIsTheExistingEdge) {
    Fixture f;
    const int a = f.j(1, 0), b = f.j(0, 1);
    const int32_t n =
        f.d.edges.make_arc_edge(a, b, 0, arc_two_point_center, 0, 0, 0, 0, f.t, TextLoc{}, "one");
    // The shifted centre changes both radii from 1 to about 0.999, within the one percent allowed.
    // The joints are swapped, hence -n, and the second name goes to the existing edge.
    EXPECT_EQ(f.d.edges.make_arc_edge(b, a, 0, arc_two_point_center, 0.001, 0.001, 0, 0, f.t,
                                      TextLoc{}, "two"),
              -n);
    EXPECT_EQ(f.edge(n).names.count, 2);
    // A centre 2% of the radius away is another arc.
    EXPECT_EQ(
        f.d.edges.make_arc_edge(a, b, 0, arc_two_point_radius, 0, 0, 1.05, 0, f.t, TextLoc{}, ""),
        2);
}

// In this form the end joint is passed as 0 and the maker computes the end from start, centre and
// sweep, then looks for a joint there before adding one.
TEST(EdgeMakers, PointCenterAngleEndsAtAnExistingJointWithinTolerance) {
    Fixture f;
    const int a = f.j(1, 0);
    const int near_end = f.j(0, 1 + 1e-9);
    // The bounds are filled before derive() is called, and both come before the arc is made, since
    // the search for an end joint depends on the tolerances.
    f.t.bounds.add_point(-1, -1, 0);
    f.t.bounds.add_point(1, 1, 0);
    f.t.derive();
    f.d.joints[a]->where.line = 12;
    const int32_t n = f.d.edges.make_arc_edge(a, 0, 0, arc_point_center_angle, 0, 0, 0,
                                              domain_testing::pi / 2, f.t, TextLoc{}, "");
    const Edge& e = f.edge(n);
    EXPECT_EQ(e.j2, near_end);
    // Still two joints: the computed end (0, 1) was matched to the one 1e-9 away.
    EXPECT_EQ(f.d.joints.count, 2);
    EXPECT_NEAR(e.arc.sweep, domain_testing::pi / 2, 1e-15);
    EXPECT_NEAR(e.arc.t0, 0, 1e-15);
    // An end nowhere near a joint makes one, located like the start joint.
    const int32_t m = f.d.edges.make_arc_edge(a, 0, 0, arc_point_center_angle, 0, 0, 0,
                                              -5 * domain_testing::pi / 2, f.t, TextLoc{}, "");
    const Edge& g = f.edge(m);
    EXPECT_EQ(g.j2, 3);
    EXPECT_NEAR(g.arc.sweep, -5 * domain_testing::pi / 2, 1e-15);  // not reduced
    // A sweep of -5 * pi / 2 is one full clockwise turn and a quarter more, so from (1, 0) it ends
    // at (0, -1).
    EXPECT_NEAR(f.d.joints[3]->position.y, -1, 1e-12);
    EXPECT_EQ(f.d.joints[3]->where.line, 12);
}

// One maker serves two shapes: joints above one another give a straight vertical edge, while
// joints labelled with an axis give an arc about that axis, which also needs a metric.
TEST(EdgeMakers, VerticalLinesAndAxisArcs) {
    Fixture f;
    const int a = joint(f.d, 1, 2, 0), b = joint(f.d, 1, 2, 4);
    const int32_t n = f.d.edges.make_vline_edge(a, b, f.t, "", nullptr);
    EXPECT_EQ(f.edge(n).shape, edge_vline);
    EXPECT_DOUBLE_EQ(f.edge(n).length, 4);
    EXPECT_DOUBLE_EQ(f.edge(n).midpoint.z, 2);
    EXPECT_EQ(f.d.edges.make_vline_edge(b, a, f.t, "", nullptr), -n);

    // Joints on a cylinder about x: own coordinates (x, r, phi).
    const int c = f.d.joints.add({0, 2, 3 * domain_testing::pi / 2}, 'x');
    const int e = f.d.joints.add({0, 2, 0}, 'x');
    EXPECT_THAT(error_of([&] { f.d.edges.make_vline_edge(c, e, f.t, "", nullptr); }),
                HasSubstr("NULL Metric pointer in make_vline_edge"));
    CoordMetric metric;
    metric.variant = 1;
    const int32_t k = f.d.edges.make_vline_edge(c, e, f.t, "", &metric);
    const Edge& arc = f.edge(k);
    EXPECT_EQ(arc.shape, edge_arc3);
    EXPECT_EQ(arc.arc.axis, 'x');
    EXPECT_DOUBLE_EQ(arc.arc.c, 2);
    EXPECT_NEAR(arc.arc.sweep, domain_testing::pi / 2, 1e-15);  // made positive
    EXPECT_NEAR(arc.length, domain_testing::pi, 1e-14);
}

// The new edge takes the part from the old start to the cut, and the old edge keeps its number and
// the rest: 0 to 1 and 1 to 4.
TEST(EdgeMakers, SplitCutsALineAtTheJoint) {
    Fixture f;
    const int J1 = f.j(0, 0), J2 = f.j(4, 0), k = f.j(1, 0);
    const int32_t e = f.d.edges.make_line_edge(J1, J2, f.t, "wall");
    // An entry is planted so that the test can see the new edge inherit the loop list of the edge
    // it was cut from.
    f.d.edges[e]->bloops.push(3);
    // Taken by value before the cut, so that it still holds the box of the whole line when
    // compared below.
    const DRect3 box = f.edge(e).box;
    const int32_t n = f.d.edges.split(e, k, f.t);
    const Edge& E = f.edge(e);
    const Edge& N = f.edge(n);
    EXPECT_EQ(N.j1, J1);
    EXPECT_EQ(N.j2, k);
    EXPECT_EQ(E.j1, k);
    EXPECT_EQ(E.j2, J2);
    EXPECT_DOUBLE_EQ(N.length, 1);
    EXPECT_DOUBLE_EQ(E.length, 3);
    EXPECT_DOUBLE_EQ(N.box.xmax, 1);
    EXPECT_DOUBLE_EQ(E.box.xmin, box.xmin);  // E keeps its old box
    EXPECT_DOUBLE_EQ(f.t.shortseg, 1);
    EXPECT_EQ(N.bloops.length, 1);
    EXPECT_EQ(E.split_bases.length, 1);
    EXPECT_EQ(E.split_bases[1], e);
    EXPECT_STREQ(N.names[1].c_str(), "wall");
    EXPECT_EQ(N.base[1], e);  // the copy descends from the edge it was cut from
}

// The half circle is cut at its top: the new edge covers angles 0 to pi / 2, and the old one must
// move its start angle t0 to pi / 2.
TEST(EdgeMakers, SplitOfAnArcSharesTheSweep) {
    Fixture f;
    const int a = f.j(1, 0), b = f.j(-1, 0);
    const int32_t e =
        f.d.edges.make_arc_edge(a, b, 0, arc_two_point_radius, 0, 0, 1, 0, f.t, TextLoc{}, "");
    const int k = f.j(0, 1);
    const int32_t n = f.d.edges.split(e, k, f.t);
    EXPECT_NEAR(f.edge(n).length, domain_testing::pi / 2, 1e-12);
    EXPECT_NEAR(f.edge(e).length, domain_testing::pi / 2, 1e-12);
    EXPECT_NEAR(f.edge(e).arc.t0, domain_testing::pi / 2, 1e-12);
}

// The copy is made before the shape is checked, so a refused cut still leaves two edges in the
// list. The error is located at the edge, not at the joint.
TEST(EdgeMakers, SplitOfASplineOrImplicitEdgeIsRefusedAfterTheCopy) {
    for (int shape : {edge_cubic, edge_implicit}) {
        Fixture f;
        Edge& c = cubic_edge(f.d, 0, 0, 1, 0, 1);
        c.shape = shape;
        c.where.line = 21;
        const int k = f.j(0.5, 0);
        try {
            f.d.edges.split(c.number, k, f.t);
            ADD_FAILURE() << "no error";
        } catch (const RTException& x) {
            EXPECT_THAT(x.message.get(),
                        HasSubstr(shape == edge_cubic ? "Illegal Intersection with Spline Edge"
                                                      : "Illegal Intersection with Implicit Edge"));
            ASSERT_TRUE(x.location);
            EXPECT_EQ(x.location->line, 21);
        }
        EXPECT_EQ(f.d.edges.count, 2);
        c.shape = edge_line;  // the copy shares no trees with a fake implicit edge
        f.d.edges[2]->shape = edge_line;
    }
}

// joinings() rebuilds the lists from the edges: the closed edge has both ends at one joint yet is
// listed there once, and the planted 9 disappears.
TEST(EdgeMakers, JoiningsListEachEdgeOnceAtEachJoint) {
    Fixture f;
    const int a = f.j(0, 0), b = f.j(1, 0);
    f.d.edges.make_line_edge(b, a, f.t, "");
    const int32_t loop = f.d.edges.new_edge(a, a, "");  // a closed curve at one joint
    f.d.joints[b]->edges.push(9);                       // stale entry, dropped
    f.d.edges.joinings();
    const LVector& at_a = f.d.joints[a]->edges;
    ASSERT_EQ(at_a.length, 2);
    EXPECT_EQ(at_a[1], 1);
    EXPECT_EQ(at_a[2], loop);
    ASSERT_EQ(f.d.joints[b]->edges.length, 1);
    EXPECT_EQ(f.d.joints[b]->edges[1], 1);
}

TEST(EdgeMakers, SplitOfAClockwiseEllipticArcKeepsPositiveLengths) {
    Fixture f;
    // The upper half of x²/4 + y² = 1 from (-2, 0) over (0, 1) to (2, 0):
    // clockwise.
    Edge& e = erc_edge(f.d, 0, 0, 2, 1, 0, domain_testing::pi * 0.99, 0.01);
    ASSERT_LT(e.arc.sweep, 0);
    // Saved before the cut, because e itself is shortened by it and the sum below needs the
    // original length.
    const double whole = e.length;
    const int k = f.j(0, 1);
    const int32_t n = f.d.edges.split(e.number, k, f.t);
    EXPECT_GT(f.edge(n).length, 0);
    EXPECT_GT(e.length, 0);
    // Each length is one three-point Gauss panel over its sweep: the whole
    // half ellipse's is good to a percent, the quarters' better.
    EXPECT_NEAR(f.edge(n).length + e.length, whole, 1e-2 * whole);
}
