// Cell circles and node scales of reconnection: the reference area from
// the node scales, the cap the error measure puts on them when CELLSCALE is
// set, the curvature limit of a bent boundary side, the border feature
// size, and regions without reconnection left alone.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "../expr/EvalTestSupport.h"
#include "ContainerTesting.h"
#include "FrontFixtures.h"
#include "RefineTesting.h"
#include "control/PDEData.h"
#include "expr/Evaluator.h"
#include "meshgen/CompRefine.h"

using namespace refine_testing;
using testing::HasSubstr;

namespace {

class NodeScales : public front_testing::FrontEvalFixture {
protected:
    /// A mesh of the run over the square's domain with one triangle of
    /// area 0.21650635 in region 1 (reconnection on there) and one in
    /// region 2 (no switch). Curvature limits of region 1 give its nodes
    /// the scales (1, 2, 2).
    void triangles(PeriodicSquare& sq) {
        Domain& d = *sq.domain;
        d.regions.add(includereg, 0, 2);
        d.regions[1]->swap = 1;
        CompMesh& m = sq.m();
        m.pdedata = &slot_;
        m.reconnect_on = 1;
        m.usenodescale = 1;
        m.spacinglimit = 10;
        problem_->GROW2D = 100;  // each node's own limit wins
        base = m.nnodes;
        const DPoint3 p[] = {{0, 0, 0}, {1, 0, 0}, {0, 0.4330127, 0},
                             {2, 0, 0}, {3, 0, 0}, {2, 1, 0}};
        for (const DPoint3& q : p) m.new_node(q, 1);
        a = m.make_cell2(base + 1, base + 2, base + 3, 1);
        b = m.make_cell2(base + 4, base + 5, base + 6, 2);
        m.curvelimits.Resize(2, 2);
        m.curvelimits[1].push(base + 1, 1.0);
        m.curvelimits[1].push(base + 2, 2.0);
        m.curvelimits[1].push(base + 3, 2.0);
        m.nodescale.resize(m.nnodes, m.nnodes);
        for (int k = 4; k <= 6; ++k) m.nodescale[base + k] = 7;
        m.refarea.resize(m.ncells, m.ncells);
        m.circles.Resize(m.ncells, 16, m.ncells);
        m.xcircles.Resize(m.ncells, 16, m.ncells);
        for (int j = 1; j <= 16; ++j) m.circles(b, j) = m.xcircles(b, j) = 0;
    }
    int base = 0, a = 0, b = 0;
};

}  // namespace

TEST_F(NodeScales, TheReferenceAreaComesFromTheNodeScales) {
    PeriodicSquare sq(grid_fill(2), false);
    triangles(sq);
    CompMesh& m = sq.m();
    CompRefine::cell_circles(m, a, ev());
    EXPECT_DOUBLE_EQ(m.nodescale[base + 1], 1);
    EXPECT_DOUBLE_EQ(m.nodescale[base + 2], 2);
    EXPECT_DOUBLE_EQ(m.nodescale[base + 3], 2);
    EXPECT_DOUBLE_EQ(m.refarea[a], 1.5);  // (1 + 4 + 4) / 3 / 2
    const TriShape circle = CompRefine::circle(m.circles, a);
    EXPECT_NEAR(circle.area, 0.21650635, 1e-15);
    EXPECT_EQ(circle.longest, 1);
    // Without motion the record one step ahead is the same shape.
    EXPECT_DOUBLE_EQ(CompRefine::circle(m.xcircles, a).area, circle.area);
    // The region without reconnection switches is left alone.
    CompRefine::cell_circles(m, b, ev());
    EXPECT_EQ(m.circles(b, 9), 0);
    EXPECT_EQ(m.refarea[b], 0);
    for (int k = 4; k <= 6; ++k) EXPECT_EQ(m.nodescale[base + k], 7);
}

TEST_F(NodeScales, MovingNodesGiveTheRecordOneStepAhead) {
    PeriodicSquare sq(grid_fill(2), false);
    triangles(sq);
    CompMesh& m = sq.m();
    m.nodevel.resize(m.nnodes, m.nnodes);
    for (int n = 1; n <= m.nnodes; ++n) m.nodevel[n] = {0, 0, 0};
    m.nodevel[base + 3] = {0, 1, 0};
    problem_->time_step = 0.5;
    CompRefine::cell_circles(m, a, ev());
    EXPECT_NEAR(CompRefine::circle(m.xcircles, a).area, 0.5 * 0.9330127, 1e-15);
}

TEST_F(NodeScales, WithCellscaleSetTheMeasureCapsTheNodeScales) {
    struct Case {
        double measure;
        bool set;
        double s1, s2;  // scales of the first node and of the other two
    };
    const Case cases[] = {
        {0.004, true, 0.5, 0.5},
        {0.008, true, 0.25, 0.25},  // twice the measure, half the cap
        {0, true, 1, 2},            // 1e-37 in its place: no cap
        {0.004, false, 1, 2},       // CELLSCALE not given
    };
    for (const Case& c : cases) {
        PeriodicSquare sq(grid_fill(2), false);
        triangles(sq);
        CompMesh& m = sq.m();
        problem_->CELLSCALE = 1;
        problem_->CELLSCALE_set = c.set;
        problem_->XERRLIM = 0.002;
        m.measure[a] = c.measure;
        CompRefine::cell_circles(m, a, ev());
        // The area is 0.21650635 to 8 digits: the cap's square root is 1.
        EXPECT_NEAR(m.nodescale[base + 1], c.s1, 1e-8) << c.measure;
        EXPECT_NEAR(m.nodescale[base + 2], c.s2, 1e-8) << c.measure;
        EXPECT_NEAR(m.nodescale[base + 3], c.s2, 1e-8) << c.measure;
        EXPECT_DOUBLE_EQ(m.refarea[a], 1.5) << "the reference area is taken before the cap";
    }
}

TEST_F(NodeScales, ABentBoundarySideLimitsTheScalesAtItsEnds) {
    struct Case {
        const char* what;
        DPoint3 bulge;
        bool warped;
        double limit;
    };
    const Case cases[] = {
        // Chord 1, normal bulge 0.1: 1^2 x (0.1 x 0.5) / 0.1; the part of
        // the bulge along the chord does not count.
        {"a bent side", {0.3, -0.1, 0}, true, 0.5},
        {"a straight side", {0, 0, 0}, false, 10},
        {"a bulge below the tolerance", {0.3, -1e-7, 0}, true, 10},
    };
    for (const Case& c : cases) {
        PeriodicSquare sq(grid_fill(2), false);
        CompMesh& m = sq.m();
        m.pdedata = &slot_;
        m.spacinglimit = 10;
        problem_->BULGESCALE = 0.1;
        m.curved = 1;
        m.bulge.resize(m.nsides, m.nsides);
        for (int s = 1; s <= m.nsides; ++s) m.bulge[s] = {0, 0, 0};
        const int s = image_testing::side_between(m, 1, 2);  // the bottom side
        m.bulge[s] = c.bulge;
        if (c.warped) m.sideflags[s] |= SideFlags::WARPED;
        CompRefine::boundary_curvature_scale(m, ev());
        ASSERT_GE(m.curvelimits.count, 1) << c.what;
        const LDVector& limits = m.curvelimits[1];
        for (int n = 1; n <= 4; ++n) {
            const int at = limits.find(n);
            ASSERT_GT(at, 0) << c.what << " node " << n;
            EXPECT_DOUBLE_EQ(limits.value[at], n <= 2 ? c.limit : 10) << c.what << " node " << n;
        }
    }
}

TEST_F(NodeScales, TheBorderFeatureSizeGathersTheSpacesAroundANode) {
    PeriodicSquare sq(grid_fill(3), false);
    CompMesh& m = sq.m();
    m.pdedata = &slot_;
    m.spacinglimit = 10;
    Domain& d = *sq.domain;
    problem_->spacing_list.resize(4);
    problem_->spacing_list[1].value = 0.3;
    problem_->spacing_list[2].value = 0.2;
    problem_->spacing_list[3].value = 0.1;
    d.edges[1]->spaces.push(1);
    d.regions[1]->spaces.push(2);
    d.joints[3]->spaces.push(3);
    const int centre = grid_node_at(m, 0.5, 0.5);
    const int bottom = grid_node_at(m, 0.5, 0), left = grid_node_at(m, 0, 0.5);
    const int corner = grid_node_at(m, 1, 1);
    // An edge node takes its edge's and region's spaces, the smaller wins.
    EXPECT_DOUBLE_EQ(m.border_feature(bottom, ev()), 0.2);
    d.regions[1]->spaces.length = 0;
    EXPECT_DOUBLE_EQ(m.border_feature(bottom, ev()), 0.3);
    EXPECT_DOUBLE_EQ(m.border_feature(left, ev()), 10);     // nothing: the limit
    EXPECT_DOUBLE_EQ(m.border_feature(corner, ev()), 0.1);  // the joint's own
    EXPECT_THAT(error_message([&] { m.border_feature(centre, ev()); }),
                HasSubstr("Interior Node in Border_Feature!"));
    problem_->spacing_list.clear();
}

TEST_F(NodeScales, BuildingTheCirclesSizesTheRecordsAndFillsTheCellsOfReconnectingRegions) {
    PeriodicSquare sq(grid_fill(2), false);
    triangles(sq);
    CompMesh& m = sq.m();
    m.refarea.release();
    m.circles.Release();
    m.xcircles.Release();
    CompRefine::build_circles(m, ev());
    EXPECT_EQ(m.refarea.length, m.ncells);
    EXPECT_EQ(m.circles.I, m.ncells);
    EXPECT_EQ(m.xcircles.I, m.ncells);
    // The square's two cells and the first triangle lie in region 1.
    for (int c = 1; c <= m.ncells; ++c) {
        const double area = CompRefine::circle(m.circles, c).area;
        if (c == b) {
            EXPECT_EQ(area, 0) << c;
        } else {
            EXPECT_NEAR(area, signed_area(m, c), 1e-15) << c;
            EXPECT_GT(m.refarea[c], 0) << c;
        }
    }
}
