// Implicit edges: traced between joints on the curve, found again, refused
// off the curve, cut into segments and copied with their trees shared.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <numbers>

#include "../expr/EvalTestSupport.h"
#include "domain/Domain.h"
#include "expr/FitList.h"
#include "domain/MeshTolerance.h"
#include "expr/Parameter.h"

using eval_testing::EvalFixture;
using eval_testing::Reader;
using testing::HasSubstr;

namespace {

constexpr double pi = std::numbers::pi;

class ImplicitEdges : public EvalFixture {
protected:
    Parameter table_;
    FitList fits_;
    std::unique_ptr<Domain> domain_ = std::make_unique<Domain>();
    Domain& d = *domain_;
    MeshTolerance& t = d.tolerance;
    Tree* circle = nullptr;

    void SetUp() override {
        EvalFixture::SetUp();
        problem_->definitions = &table_;
        problem_->fits = &fits_;
        t.init();
        t.gridlock = 1e-6;
        circle = Reader("x * x + y * y - 1").read();
    }
    void TearDown() override {
        Free_Tree(circle);
        domain_.reset();  // the trees go with the edge list, while the pool lives
        EvalFixture::TearDown();
    }
    int joint(double x, double y) { return d.joints.add({x, y, 0}, 0); }
};

}  // namespace

TEST_F(ImplicitEdges, AQuarterCircleIsTracedAndFoundAgain) {
    const int a = joint(1, 0), b = joint(0, 1);
    const int32_t n = d.edges.make_implicit_edge(a, b, circle, 0, t, "arc", &slot_);
    ASSERT_EQ(n, 1);
    const Edge& e = *d.edges[n];
    EXPECT_EQ(e.shape, edge_implicit);
    EXPECT_TRUE(e.is(edge_curve));
    // The tracer ends its last step at the joint with the arc length
    // interpolated linearly in one coordinate, which costs up to a percent
    // on a quarter turn.
    EXPECT_NEAR(e.length, pi / 2, 0.01 * pi / 2);
    const DPoint2 last = e.implicit.tracer.points[e.implicit.tracer.points.length];
    EXPECT_NEAR(last.x, 0, 1e-9);
    EXPECT_NEAR(last.y, 1, 1e-9);
    EXPECT_NEAR(e.box.xmax, 1, 1e-3);
    EXPECT_NEAR(e.box.ymax, 1, 1e-3);
    EXPECT_NEAR(t.shortseg, e.length, 0);
    EXPECT_EQ(d.edges.make_implicit_edge(b, a, circle, 0, t, "again", &slot_), -1);
    EXPECT_EQ(e.names.count, 2);
}

TEST_F(ImplicitEdges, EndsOffTheCurveAreRefusedAtTheirJoint) {
    const int a = joint(1.5, 0), b = joint(0, 1);
    d.joints[a]->where.line = 4;
    try {
        d.edges.make_implicit_edge(a, b, circle, 0, t, "", &slot_);
        ADD_FAILURE() << "no error";
    } catch (const RTException& x) {
        EXPECT_THAT(x.message.get(), HasSubstr("Start point is not on the curve."));
        ASSERT_TRUE(x.location);
        EXPECT_EQ(x.location->line, 4);
    }
    EXPECT_EQ(d.edges.count, 1);  // the edge made before the error stays
    const int c = joint(1, 0), e = joint(0, 1.5);
    EXPECT_THAT(error_of([&] { d.edges.make_implicit_edge(c, e, circle, 0, t, "", &slot_); }),
                HasSubstr("End point is not on the curve."));
}

TEST_F(ImplicitEdges, SegmentsAndCopiesShareTheTrees) {
    const int a = joint(1, 0), b = joint(-1, 0);
    const int32_t n = d.edges.make_implicit_edge(a, b, circle, 0, t, "round", &slot_);
    const int mid = joint(std::sqrt(0.5), std::sqrt(0.5));
    const int32_t s = d.edges.segment_implicit_edge(a, mid, *d.edges[n]);
    const Edge& seg = *d.edges[s];
    // The segment reuses the whole curve's step scale, so its one or two
    // steps end at the joint with a coarse length (see above).
    EXPECT_NEAR(seg.length, pi / 4, 0.15 * pi / 4);
    const DPoint2 end = seg.implicit.tracer.points[seg.implicit.tracer.points.length];
    EXPECT_NEAR(end.x, std::sqrt(0.5), 1e-9);
    EXPECT_NEAR(end.y, std::sqrt(0.5), 1e-9);
    EXPECT_LT(seg.length, d.edges[n]->length);
    EXPECT_EQ(seg.implicit.Fs, d.edges[n]->implicit.Fs);
    EXPECT_STREQ(seg.names[1].c_str(), "round");
    EXPECT_EQ(d.edges.segment_implicit_edge(mid, a, *d.edges[n]), -s);
    const int32_t c = d.edges.copy_edge(n);
    EXPECT_EQ(d.edges[c]->implicit.Fx, d.edges[n]->implicit.Fx);
    EXPECT_NEAR(d.edges[c]->length, d.edges[n]->length, 0);
    EXPECT_EQ(d.edges[c]->implicit.tracer.points.length, d.edges[n]->implicit.tracer.points.length);
}

TEST_F(ImplicitEdges, TracesAndSegmentsStayCloseToTheCurveAndBoxIt) {
    // Region searches count crossings of the traced polyline and start from
    // the edge boxes: a chord across most of a radian would put points
    // beside the curve on the wrong side and leave the top of the half
    // circle out of its box. The trace keeps its chords within a thousandth
    // of its extent (2) of the curve.
    const int a = joint(1, 0), b = joint(-1, 0);
    const int32_t n = d.edges.make_implicit_edge(a, b, circle, 4, t, "", &slot_);
    const int mid = joint(std::sqrt(0.5), std::sqrt(0.5));
    const int32_t s = d.edges.segment_implicit_edge(mid, b, *d.edges[n]);
    for (const int32_t k : {n, s}) {
        SCOPED_TRACE(k);
        const Edge& e = *d.edges[k];
        const RKtrace& r = e.implicit.tracer;
        for (int i = 1; i < r.points.length; ++i) {
            const DPoint2 m{(r.points[i].x + r.points[i + 1].x) / 2,
                            (r.points[i].y + r.points[i + 1].y) / 2};
            EXPECT_LT(1 - std::hypot(m.x, m.y), 2e-3) << i;
        }
        EXPECT_NEAR(e.box.ymax, 1, 2e-3);
        // The turning follows the angle the piece sweeps.
        const double sweep = k == n ? pi : 3 * pi / 4;
        EXPECT_NEAR(r.turning[r.turning.length], sweep, 0.05 * sweep);
    }
}
