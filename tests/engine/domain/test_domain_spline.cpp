// SPLINE runs made into arc-length cubic edges, and FILLET and BEVEL corners
// made into arcs and straight cuts between moved joints.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>

#include "../control/ControlTesting.h"
#include "../expr/EvalTestSupport.h"
#include "DomainTesting.h"
#include "domain/Domain.h"

using namespace eval_testing;
using domain_testing::add_edge;
using domain_testing::arc_edge;
using domain_testing::error_of;
using domain_testing::joint;
using domain_testing::line_between;

namespace {

constexpr double pi = std::numbers::pi;

class Splines : public EvalFixture {
protected:
    void SetUp() override {
        EvalFixture::SetUp();
        d = std::make_unique<Domain>(&slot_, nullptr);
        d->dimension = 2;
        d->tolerance.shortseg = 1e30;
    }
    void TearDown() override {
        d.reset();
        EvalFixture::TearDown();
    }
    /// A SPLINE run through the points: joints and line edges between them.
    void run_through(const std::vector<DPoint2>& points) {
        LVector J, E;
        for (const DPoint2& p : points) J.push(joint(*d, p.x, p.y));
        for (int k = 1; k < J.length; ++k) E.push(line_between(*d, J[k], J[k + 1]).number);
        d->make_spline_edges(J, E);
    }
    int questions(const char* text) {
        int n = 0;
        for (const auto& c : dialogs.calls()) n += c.op == "pause_quit" && c.message == text;
        return n;
    }
    DialogRecorder dialogs;
    std::unique_ptr<Domain> d;
};

}  // namespace

TEST_F(Splines, EvenCollinearPointsGiveStraightPiecesOfEqualLength) {
    run_through({{0, 0}, {1, 0.5}, {2, 1}, {3, 1.5}, {4, 2}});
    const double chord = std::hypot(1, 0.5);
    ASSERT_EQ(d->edges.count, 4);
    for (int e = 1; e <= 4; ++e) {
        const Edge& E = *d->edges[e];
        EXPECT_EQ(E.shape, edge_cubic);
        // The 40 chords of a straight piece add up to its length but for
        // rounding.
        EXPECT_NEAR(E.length, chord, 1e-12) << e;
        const DPoint2 mid = E.cubic.value(E.length / 2);
        EXPECT_NEAR(mid.x, e - 0.5, 1e-12);
        EXPECT_NEAR(mid.y, (e - 0.5) / 2, 1e-12);
    }
    double shortest = 1e30;
    for (int e = 1; e <= 4; ++e) shortest = std::min(shortest, d->edges[e]->length);
    EXPECT_EQ(d->tolerance.shortseg, shortest);
    for (int j = 1; j <= 5; ++j) {
        EXPECT_EQ((d->joints[j]->flags & joint_spline) != 0, j != 1 && j != 5) << j;
    }
    EXPECT_EQ(questions("Build_Spline Can't Converge on Length"), 0);
}

TEST_F(Splines, CurvedRunsFitTheirPointsAndMeasureArcLength) {
    // Points on the unit circle: the pieces pass through them and their
    // lengths approach the arc between them.
    std::vector<DPoint2> points;
    for (int k = 0; k <= 8; ++k) points.push_back({std::cos(k * pi / 8), std::sin(k * pi / 8)});
    run_through(points);
    double total = 0;
    for (int e = 1; e <= 8; ++e) {
        const Edge& E = *d->edges[e];
        const DPoint2 end = E.cubic.value(E.length);
        EXPECT_NEAR(end.x, points[e].x, 1e-12);
        EXPECT_NEAR(end.y, points[e].y, 1e-12);
        total += E.length;
    }
    // A natural spline through nine points of a half circle: its straight
    // ends lose about 2e-3 of pi.
    EXPECT_NEAR(total, pi, 5e-3);
    EXPECT_EQ(questions("Build_Spline Can't Converge on Length"), 0);
}
TEST_F(Splines, ARunThatConvergesOnItsTenthPassAsksNothing) {
    // This zigzag's lengths settle by a factor of about 0.3 a pass and meet
    // the 1e-6 test on the tenth.
    run_through({{0, 0}, {10, 0}, {0, 0.5}, {10, 1}, {0, 1.5}});
    EXPECT_EQ(questions("Build_Spline Can't Converge on Length"), 0);
    for (int e = 1; e <= 4; ++e) EXPECT_GT(d->edges[e]->length, std::hypot(10, 0.5)) << e;
}

namespace {

/// A corner at the origin between a line from (2, 0) and a line to (0, 2),
/// or an arc of radius 2 about (0, 2) on the first side when asked, with
/// the placeholder edge of a FILLET or BEVEL between two joints at the corner.
struct Corner {
    Domain& d;
    int e = 0, F = 0, f = 0;
    Corner(Domain& domain, uint32_t kind, double size, bool arc_first = false) : d(domain) {
        const int K1 = joint(d, 0, 0), K2 = joint(d, 0, 0);
        if (arc_first) {
            // Quarter circle from (-2, 2) down to the corner about (0, 2).
            const int P = joint(d, -2, 2);
            Edge& a = add_edge(d, P, K1);
            a.shape = edge_arc;
            a.flags |= edge_curve;
            a.arc.cx = 0;
            a.arc.cy = 2;
            a.arc.a = a.arc.b = 2;
            a.arc.set_angles(d.joints[P]->position, d.joints[K1]->position);
            a.length = 2 * std::fabs(a.arc.sweep);
            e = a.number;
        } else {
            e = line_between(d, joint(d, 2, 0), K1).number;
        }
        Edge& cut = add_edge(d, K1, K2);
        cut.flags |= kind;
        cut.fillet_size = size;
        F = cut.number;
        f = line_between(d, K2, joint(d, 0, 2)).number;
        d.tolerance.bounds.add_dpoint3({-2, 0, 0});
        d.tolerance.bounds.add_dpoint3({2, 2, 0});
        d.tolerance.derive();
    }
    const DPoint3& at(int j) const { return d.joints[j]->position; }
};

}  // namespace

TEST_F(Splines, AFilletAtARightAngleIsAQuarterCircleTangentToBothEdges) {
    const double r = 0.5;
    Corner c(*d, edge_fillet, r);
    d->filletize();
    const Edge& F = *d->edges[c.F];
    EXPECT_EQ(F.shape, edge_arc);
    EXPECT_TRUE(F.is(edge_curve));
    EXPECT_FALSE(F.is(edge_fillet));
    EXPECT_NEAR(F.length, r * pi / 2, 1e-12);
    EXPECT_NEAR(F.arc.a, r, 1e-12);
    EXPECT_NEAR(std::hypot(F.arc.cx, F.arc.cy), r * std::sqrt(2.0), 1e-12)
        << "centre inside the corner";
    EXPECT_NEAR(F.arc.cx, r, 1e-12);
    EXPECT_NEAR(F.arc.cy, r, 1e-12);
    // The joints moved r along their edges (tan 45 degrees = 1); the edges
    // are shorter by as much.
    EXPECT_NEAR(c.at(F.j1).x, r, 1e-12);
    EXPECT_NEAR(c.at(F.j1).y, 0, 1e-12);
    EXPECT_NEAR(c.at(F.j2).x, 0, 1e-12);
    EXPECT_NEAR(c.at(F.j2).y, r, 1e-12);
    EXPECT_NEAR(d->edges[c.e]->length, 2 - r, 1e-12);
    EXPECT_NEAR(d->edges[c.f]->length, 2 - r, 1e-12);
    // The arc's middle lies r from its centre, on the corner's diagonal.
    DPoint2 mid;
    d->edges[c.F]->point_at(F.length / 2, mid);
    EXPECT_NEAR(mid.x, r - r / std::sqrt(2.0), 1e-9);
    EXPECT_NEAR(mid.y, r - r / std::sqrt(2.0), 1e-9);
}

TEST_F(Splines, ABevelAtARightAngleCutsALineOfItsLength) {
    const double b = 0.6;
    Corner c(*d, edge_bevel, b);
    d->filletize();
    const Edge& F = *d->edges[c.F];
    EXPECT_EQ(F.shape, edge_line);
    EXPECT_NEAR(F.length, b, 1e-12);
    EXPECT_NEAR(c.at(F.j1).x, b / std::sqrt(2.0), 1e-12);
    EXPECT_NEAR(c.at(F.j2).y, b / std::sqrt(2.0), 1e-12);
    EXPECT_NEAR(d->edges[c.e]->length, 2 - b / std::sqrt(2.0), 1e-12);
}

TEST_F(Splines, AnArcNeighbourIsMadeAgainThroughItsMovedJoint) {
    Corner c(*d, edge_fillet, 0.25, true);
    const double before = d->edges[c.e]->length;
    d->filletize();
    const Edge& a = *d->edges[c.e];
    const DPoint3& moved = c.at(a.j2);
    EXPECT_NEAR(std::hypot(moved.x - 0, moved.y - 2), 2, 1e-12) << "still on the circle";
    EXPECT_LT(a.length, before);
    DPoint2 end;
    d->edges[c.e]->point_at(a.length, end);
    EXPECT_NEAR(end.x, moved.x, 1e-9);
    EXPECT_NEAR(end.y, moved.y, 1e-9);
    const Edge& F = *d->edges[c.F];
    EXPECT_EQ(F.shape, edge_arc);
    EXPECT_NEAR(std::hypot(c.at(F.j1).x - F.arc.cx, c.at(F.j1).y - F.arc.cy), 0.25, 1e-12);
    EXPECT_NEAR(std::hypot(c.at(F.j2).x - F.arc.cx, c.at(F.j2).y - F.arc.cy), 0.25, 1e-12);
}

TEST_F(Splines, CornersThatCannotBeCutAreRefusedAtTheFillet) {
    const std::string refused = "fillet joint is too complex or incomplete";
    struct Case {
        const char* what;
        double size;
        bool straight;
        bool third_edge;
    };
    const Case cases[] = {
        {"a third edge at the corner", 0.5, false, true},
        {"a straight corner", 0.5, true, false},
        {"a cut longer than the edges", 2.5, false, false},
    };
    for (const Case& k : cases) {
        d = std::make_unique<Domain>(&slot_, nullptr);
        Corner c(*d, edge_fillet, k.size);
        if (k.straight) {
            d->joints[d->edges[c.f]->j2]->position = {-2, 0, 0};
            d->edges[c.f]->set_line();
        }
        if (k.third_edge) line_between(*d, d->edges[c.F]->j1, joint(*d, 1, -1));
        EXPECT_NE(error_of([&] { d->filletize(); }).find(refused), std::string::npos) << k.what;
        for (int j = 1; j <= d->joints.count; ++j) {
            EXPECT_TRUE(std::isfinite(d->joints[j]->position.x)) << k.what;
        }
    }
}

TEST_F(Splines, TenPassesWithoutConvergenceAskAndKeepTheLastLengths) {
    // A flat hairpin: the spline overshoots its turn, and the lengths settle
    // by far less than 1e-6 in ten passes.
    run_through({{2, 0.066}, {9.84, 0.0008}, {7.76, 0.079}, {8.5, 0.091}});
    EXPECT_EQ(questions("Build_Spline Can't Converge on Length"), 1);
    for (int e = 1; e <= 3; ++e) {
        const Edge& E = *d->edges[e];
        EXPECT_EQ(E.shape, edge_cubic);
        EXPECT_TRUE(std::isfinite(E.length));
        const DPoint2 end = E.cubic.value(E.length);
        const DPoint3& J = d->joints[E.j2]->position;
        EXPECT_NEAR(end.x, J.x, 1e-12) << "the pieces still end at their joints";
        EXPECT_NEAR(end.y, J.y, 1e-12);
    }
}
