// The boundary spacing: joint spacings and the sample rows of the edges,
// from the cell size, gaps, curvature, the user's controls, the growth rate
// and the MIN_FEATURE floor.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>

#include "../control/ControlTesting.h"
#include "../expr/EvalTestSupport.h"
#include "RegionFixtures.h"
#include "domain/Domain.h"
#include "expr/Evaluator.h"

using namespace eval_testing;
using domain_testing::arc_edge;
using domain_testing::error_of;
using domain_testing::joint;
using domain_testing::line_edge;
using domain_testing::rectangle_region;

namespace {

constexpr double pi = std::numbers::pi;

class Features : public EvalFixture {
protected:
    void SetUp() override {
        EvalFixture::SetUp();
        d = std::make_unique<Domain>(&slot_, nullptr);
        d->dimension = 2;
        evaluator = std::make_unique<BorrowedEvaluator>(ctx_->index);
        problem_->ASPECT = 2;
        problem_->GRIDARC = 15;
        problem_->GROW2D = 0.3;
        problem_->spacing_list.resize(1);
    }
    void TearDown() override {
        for (auto& c : problem_->spacing_list) Free_Tree(&c.tree);
        evaluator.reset();
        d.reset();
        EvalFixture::TearDown();
    }
    Evaluator& ev() { return *evaluator->get(); }
    /// Region r lies left of every edge of its counter-clockwise loops.
    void tag_sides() {
        for (int r = 1; r <= d->regions.count; ++r) {
            const LVector& loops = d->regions[r]->loops;
            for (int k = 1; k <= loops.length; ++k) {
                const LVector& es = d->loops[loops[k]]->edges;
                for (int q = 1; q <= es.length; ++q) {
                    Edge& E = *d->edges[std::abs(es[q])];
                    E.left_region = r;
                    E.regions.push_unique(r);
                }
            }
        }
        d->edges.joinings();
        d->phoney_sheets();
    }
    /// A lone edge of region 1 whose joints ask for nothing smaller.
    void lone(Edge& e) {
        e.left_region = 1;
        e.regions.push(1);
        d->regions.add(includereg, 0, 1);
        d->phoney_sheets();
        d->joints[e.j1]->spacing = d->joints[e.j2]->spacing = 10;
    }
    int control(const char* text, double value) {
        problem_->spacing_list.push_back({Reader(text).read(), value});
        return static_cast<int>(problem_->spacing_list.size()) - 1;
    }
    static double largest(const DVector& v) {
        double m = -1e300;
        for (int k = 1; k <= v.length; ++k) m = std::max(m, v[k]);
        return m;
    }
    int near_miss_questions() {
        int n = 0;
        for (const auto& c : dialogs.calls())
            n += c.message.rfind("A near-miss boundary proximity", 0) == 0;
        return n;
    }
    DialogRecorder dialogs;
    std::unique_ptr<Domain> d;
    std::unique_ptr<BorrowedEvaluator> evaluator;
};

}  // namespace

TEST_F(Features, ALoneStraightEdgeStartsWithSixteenSamplesThenTenPerCell) {
    Edge& e = line_edge(*d, 0, 0, 3, 0);
    lone(e);
    d->max_cell = 0.2;
    d->min_spacing = 100;  // no pair is far enough apart to be refined
    d->resolve_features(ev(), 0);
    ASSERT_EQ(e.fdist.length, 16);
    const double step = 3.0 / 15;
    for (int k = 1; k < 16; ++k) EXPECT_NEAR(e.fdist[k], (k - 1) * step, 1e-15) << k;
    EXPECT_NEAR(e.fdist[16], 3 - 0.001 * step, 1e-15);
    EXPECT_NEAR(e.fpoint[16].x, 3 - 0.001 * step, 1e-15);
    EXPECT_EQ(largest(e.fscale), 0.2) << "the cell size caps the spacing";

    d->min_spacing = 1e-3;
    d->resolve_features(ev(), 0);
    // Steps of 0.2 are halved while a step exceeds 0.1 of the spacing 0.2:
    // four times, to 0.0125, so 15 x 16 intervals.
    EXPECT_EQ(e.fdist.length, 241);
    for (int k = 1; k < e.fdist.length; ++k) {
        EXPECT_LE((e.fdist[k + 1] - e.fdist[k]) / e.fscale[k], 0.1 + 1e-12) << k;
    }
}

TEST_F(Features, AJointVeryNearAnEdgeAsksAboutANearMiss) {
    struct Case {
        double offset;  ///< Of the joint from the edge's middle, over its length.
        int questions;
    };
    // Only a run that asks questions asks this one; a silent run refuses it.
    problem_->no_dialogs = false;
    for (const Case& c : {Case{0.9e-4, 1}, Case{2e-4, 0}}) {
        d = std::make_unique<Domain>(&slot_, nullptr);
        dialogs.clear();
        Edge& e = line_edge(*d, 0, 0, 2, 0);
        lone(e);
        d->max_cell = 0.5;
        d->min_spacing = 100;
        joint(*d, 1, 2 * c.offset);
        d->resolve_features(ev(), 0);
        EXPECT_EQ(near_miss_questions(), c.questions) << c.offset;
        EXPECT_EQ(e.fdist.length, 2000) << "the row is as dense as it can be";
    }
    ASSERT_EQ(dialogs.calls().size(), 0u);
}

TEST_F(Features, GridarcCapsTheSpacingOnAnArc) {
    const double R = 2;
    Edge& e = arc_edge(*d, 0, 0, R, R, 0, 0, R);
    lone(e);
    d->max_cell = 10;
    d->min_spacing = 1e-3;
    d->resolve_features(ev(), 0);
    const double cap = R * 15 * pi / 180;
    EXPECT_NEAR(largest(e.fscale), cap, 1e-12);
    for (int k = 1; k <= e.fpoint.length; ++k) {
        EXPECT_NEAR(std::hypot(e.fpoint[k].x, e.fpoint[k].y), R, 1e-9) << "samples on the arc";
    }
}

TEST_F(Features, ANarrowChannelGetsSpacingsOfAtMostAspectTimesItsWidth) {
    const double w = 0.1;
    rectangle_region(*d, 0, 0, 4, w);
    tag_sides();
    d->build_features(4, ev(), 0);
    for (int e : {1, 3}) {  // the two walls
        const Edge& E = *d->edges[e];
        ASSERT_GE(E.fscale.length, 16);
        EXPECT_LE(largest(E.fscale), 2 * w * (1 + 1e-9)) << e;
        EXPECT_GT(largest(E.fscale), 0.5 * 2 * w) << "not smaller than it needs";
    }
    for (int j = 1; j <= 4; ++j) EXPECT_LE(d->joints[j]->spacing, 2 * w * (1 + 1e-9));
}

TEST_F(Features, MinFeatureAboveEverySpacingMakesThemAllEqualToIt) {
    rectangle_region(*d, 0, 0, 1, 1);
    tag_sides();
    problem_->MIN_FEATURE = 5;
    d->build_features(10, ev(), 0);
    for (int e = 1; e <= 4; ++e) {
        const Edge& E = *d->edges[e];
        for (int k = 1; k <= E.fscale.length; ++k) ASSERT_EQ(E.fscale[k], 5);
    }
    for (int j = 1; j <= 4; ++j) EXPECT_EQ(d->joints[j]->spacing, 5);
}

TEST_F(Features, UserControlsAreTheSmallestOfTheEdgesTheGlobalAndTheRegions) {
    rectangle_region(*d, 0, 0, 1, 1);
    tag_sides();
    d->max_cell = 1;
    const int varying = control("0.05 + 0.1*x", 0);  // a constant 0 is no constant
    const int edge_one = control("0.3", 0.3);
    d->regions[1]->spaces.push(varying);
    d->edges[1]->spaces.push(edge_one);
    EXPECT_NEAR(d->user_feature({0, 0, 0}, 1, 0, ev()), 0.05, 1e-15);
    EXPECT_NEAR(d->user_feature({1, 0, 0}, 1, 0, ev()), 0.15, 1e-15);
    EXPECT_EQ(d->user_feature({1, 0, 0}, 0, 1, ev()), 0.3);
    EXPECT_EQ(d->user_feature({1, 0, 0}, 0, 0, ev()), 1e300) << "no control applies";
    d->global_spacing = control("0.01", 0.01);
    EXPECT_EQ(d->user_feature({1, 0, 0}, 0, 0, ev()), 0.01);

    d->global_spacing = control("1e-7", 1e-7);  // below 1e-6 of the cell size
    EXPECT_EQ(error_of([&] {
                  d->user_feature({1, 0, 0}, 0, 0, ev());
              }),
              "Mesh Control Size is too small!");
}

TEST_F(Features, NearEdgeFindsTheClosestCrossingOfAnotherEdge) {
    rectangle_region(*d, 0, 0, 2, 1);
    line_edge(*d, 0, 0.6, 2, 0.6);
    d->edges.joinings();
    // From the bottom edge upwards: edges 2 and 4 touch its joints and do
    // not count; the line at 0.6 and the top at 1 do.
    EXPECT_NEAR(d->near_edge(1, {1, 0}, {1, 2}, 1e-9), 0.6, 1e-12);
    EXPECT_EQ(d->near_edge(1, {1, 0}, {1, 0.5}, 1e-9), 1e37);
}

TEST_F(Features, PeriodicPartnersTakeEachOthersSmallerSpacings) {
    Edge& A = line_edge(*d, 0, 0, 1, 0);
    Edge& B = line_edge(*d, 0, 1, 1, 1);
    /// Samples at x = 0, 0.25, ... 1 with the spacing of the function.
    auto fill = [](Edge& E, double y, double (*f)(double)) {
        E.fdist.create(5, 5);
        E.fscale.create(5, 5);
        E.fpoint.create(5, 5);
        for (int k = 1; k <= 5; ++k) {
            const double x = 0.25 * (k - 1);
            E.fdist[k] = x;
            E.fscale[k] = f(x);
            E.fpoint[k] = {x, y, 0};
        }
    };
    fill(A, 0, [](double) { return 0.5; });
    fill(B, 1, [](double x) { return 0.1 + 0.8 * x; });
    const int m = d->periodics.one_more();
    Periodic& map = *d->periodics[m];
    map.warp_to.identity();
    map.warp_to.translate(0, -1, 0);  // the image of y = 0 is y = 1
    map.warp_from.identity();
    map.warp_from.translate(0, 1, 0);
    map.edge_pairs.set(A.number, B.number);

    map.extrusion_periodic = 1;  // a map that takes no part
    d->mix_periodics();
    EXPECT_EQ(A.fscale[1], 0.5);

    map.extrusion_periodic = 0;
    d->mix_periodics();
    for (int k = 1; k <= 5; ++k) {
        const double x = 0.25 * (k - 1);
        EXPECT_NEAR(A.fscale[k], std::min(0.5, 0.1 + 0.8 * x), 1e-12) << k;
        EXPECT_NEAR(B.fscale[k], std::min(0.5, 0.1 + 0.8 * x), 1e-12) << k;
    }
}
