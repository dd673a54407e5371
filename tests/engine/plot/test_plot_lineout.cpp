// The straight lineout: the segment's set-up, the line mesh clipped to the
// domain and broken at holes and region interfaces, and the values sampled
// at its nodes.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "ContainerTesting.h"
#include "PlotLineTesting.h"
#include "containers/DVector2.h"
#include "expr/TreeVector.h"
#include "plot/Plot.h"
#include "plot/PlotMesh.h"

namespace {

using namespace plot_line_testing;
using eval_testing::Reader;

class Lineout : public LineFixture {
public:
    /// Builds the line mesh of the segment; whether validation found it usable.
    bool build(PlotBase* pb) {
        BorrowedEvaluator e(ctx_->index);
        return PlotBase::validate_1d_plotmesh(pb, *cmesh, *e);
    }
    /// The line cells in order of their first node's abscissa.
    static void expect_ascending(const PlotMesh& m) {
        for (int n = 2; n <= m.nnodes; ++n) EXPECT_LE(m.pos[n - 1].x, m.pos[n].x) << n;
        for (int c = 1; c <= m.ncells; ++c) EXPECT_LT(m.nodix(c, 1), m.nodix(c, 2)) << c;
    }
};

TEST_F(Lineout, SegmentSetUpByDirection) {
    struct Case {
        DPoint3 from, to;
        int dim, tag;
        double p[5];
    } cases[] = {
        // Along x: the normal (0, -1), the plane y = 0.
        {{0, 0, 0}, {1, 0, 0}, 2, 1, {0, 0, -1, 0, 0}},
        // Diagonal: the abscissa stays the distance.
        {{0, 0, 0}, {1, 1, 0}, 2, 0, {0, M_SQRT1_2, -M_SQRT1_2, 0, 0}},
        // Along y through x = 2: the plane x = 2 (normal (1, 0)).
        {{2, 0, 0}, {2, 3, 0}, 2, 2, {0, 1, 0, 0, -2}},
        // 3-D along z: x, the smallest (tied with y), is dropped.
        {{0, 0, 0}, {0, 0, 2}, 3, 3, {0, 0, 1, 0, 0}},
    };
    for (const Case& c : cases) {
        problem_->dimension = c.dim;
        PlotBase* pb = segment(c.from, c.to, 10);
        BorrowedEvaluator e(ctx_->index);
        PlotBase::fromtopoints(pb, *e);
        EXPECT_EQ(pb->axistag, c.tag);
        for (int k = 1; k <= 4; ++k) EXPECT_NEAR(pb->pcoef[k], c.p[k], 1e-15) << k;
        if (c.dim == 3) {
            // The second plane is edir x p = (0, 0, 1) x (0, 1, 0) = (-1, 0, 0).
            EXPECT_NEAR(pb->qcoef[1], -1, 1e-15);
            EXPECT_NEAR(pb->qcoef[4], 0, 1e-15);
        }
        EXPECT_NEAR(PlotBase::elevation_project(pb, c.to), pb->eleng, 1e-12);
    }
    problem_->dimension = 2;
    PlotBase* zero = segment({0.5, 0.5, 0}, {0.5, 0.5, 0}, 10);
    BorrowedEvaluator e(ctx_->index);
    EXPECT_PRED2(contains, error_of([&] { PlotBase::fromtopoints(zero, *e); }),
                 "ZERO Length Plot Axis");
}

TEST_F(Lineout, SegmentInsideSamplesAscendingWithRunMarks) {
    square(5);
    PlotBase* pb = segment({0, 0.3, 0}, {1, 0.3, 0}, 10);
    ASSERT_TRUE(build(pb));
    const PlotMesh& m = *pb->pmesh;
    ASSERT_EQ(m.nnodes, 11);
    ASSERT_EQ(m.ncells, 10);
    expect_ascending(m);
    for (int n = 1; n <= m.nnodes; ++n) {
        EXPECT_NEAR(m.pos[n].x, 0.1 * (n - 1), 1e-12);
        EXPECT_NEAR(m.REFPOS[n].y, 0.3, 1e-15);
        EXPECT_EQ(m.endmarks[n], n == 1 ? 2 : n == 11 ? 3 : 1);
    }
    // Every line cell is evaluated in a computation cell that holds it.
    for (int c = 1; c <= m.ncells; ++c) {
        const DPoint3 mid{(m.REFPOS[m.nodix(c, 1)].x + m.REFPOS[m.nodix(c, 2)].x) / 2, 0.3, 0};
        const int r = m.REFCELL[c];
        ASSERT_GT(r, 0);
        LocalPoint lp;
        EXPECT_GT(
            Locator::tri_coords(lp, cmesh->pos[cmesh->nodix(r, 1)], cmesh->pos[cmesh->nodix(r, 2)],
                                cmesh->pos[cmesh->nodix(r, 3)], mid),
            -1e-12);
    }
    EXPECT_EQ(pb->axistag, 1);
    EXPECT_EQ(pb->fitbox.xmin, 0);
    EXPECT_NEAR(pb->fitbox.xmax, 1, 1e-15);
}

TEST_F(Lineout, SegmentEnteringFromOutsideStartsOnTheBoundary) {
    square(5);
    // The bracket from FROM to the first inside point is 0.5 long.
    PlotBase* pb = segment({-0.5, 0.4, 0}, {0.8, 0.4, 0}, 13);
    ASSERT_TRUE(build(pb));
    const PlotMesh& m = *pb->pmesh;
    // The bisection's bound, 1e-6 of that bracket, plus the lookups'
    // tolerance of 1e-6 in local coordinates of cells 0.25 wide.
    EXPECT_NEAR(m.REFPOS[1].x, 0, 1e-6 * 0.5 + 0.25e-6);
    EXPECT_NEAR(m.REFPOS[m.nnodes].x, 0.8, 1e-12);
    EXPECT_EQ(m.pos[1].x, 0);
    EXPECT_NEAR(m.pos[m.nnodes].x, 0.8, 1e-6);
    expect_ascending(m);
    // And leaving: TO is clipped in the same way.
    PlotBase* out = segment({0.2, 0.6, 0}, {1.7, 0.6, 0}, 13);
    ASSERT_TRUE(build(out));
    EXPECT_NEAR(out->pmesh->REFPOS[out->pmesh->nnodes].x, 1, 1e-6);
}

TEST_F(Lineout, RegionInterfaceInsertsABreakNode) {
    square(5);
    second_region_right_of(0.5);
    serve();
    // Seven pieces put no node on the interface x = 0.5.
    PlotBase* pb = segment({0, 0.3, 0}, {1, 0.3, 0}, 7);
    ASSERT_TRUE(build(pb));
    const PlotMesh& m = *pb->pmesh;
    EXPECT_EQ(m.nnodes, 9);
    expect_ascending(m);
    int at = 0;
    for (int k = 1; k <= pb->breaknodes2.length; ++k) {
        const int n = pb->breaknodes2[k];
        if (std::fabs(m.REFPOS[n].x - 0.5) < 1e-6) at = n;
    }
    ASSERT_GT(at, 0);
    EXPECT_EQ(m.nodekind[at], edge_kind);
    EXPECT_EQ(m.nbdid[at], 1);
    EXPECT_EQ(pb->breaknodes2[1], 1);
    EXPECT_EQ(pb->breaknodes2[pb->breaknodes2.length], m.nnodes);
    // The cells on either side are evaluated in their own region's cells.
    for (int c = 1; c <= m.ncells; ++c) {
        const double x = (m.REFPOS[m.nodix(c, 1)].x + m.REFPOS[m.nodix(c, 2)].x) / 2;
        EXPECT_EQ(cmesh->cellreg[m.REFCELL[c]], x < 0.5 ? 1 : 2) << c;
    }
}

TEST_F(Lineout, HoleSplitsTheLineIntoTwoRuns) {
    square(5);
    hole(0.25, 0.25, 0.5, 0.5);
    // 23 pieces put no node on the hole's edges.
    PlotBase* pb = segment({0, 0.4, 0}, {1, 0.4, 0}, 23);
    ASSERT_TRUE(build(pb));
    const PlotMesh& m = *pb->pmesh;
    expect_ascending(m);
    int starts = 0, ends = 0, before = 0, after = 0;
    for (int n = 1; n <= m.nnodes; ++n) {
        starts += m.endmarks[n] == 2;
        ends += m.endmarks[n] == 3;
        if (m.endmarks[n] == 3 && n < m.nnodes) before = n;
        if (m.endmarks[n] == 2 && n > 1) after = n;
    }
    EXPECT_EQ(starts, 2);
    EXPECT_EQ(ends, 2);
    ASSERT_GT(before, 0);
    ASSERT_EQ(after, before + 1);
    // Both ends of the gap are pulled onto the hole's edges.
    EXPECT_NEAR(m.REFPOS[before].x, 0.25, 1e-6);
    EXPECT_NEAR(m.REFPOS[after].x, 0.5, 1e-6);
    for (int n : {before, after}) {
        EXPECT_EQ(m.nodekind[n], edge_kind) << n;
        EXPECT_EQ(m.nbdid[n], 1) << n;
    }
    for (int c = 1; c <= m.ncells; ++c) {
        const double x = (m.REFPOS[m.nodix(c, 1)].x + m.REFPOS[m.nodix(c, 2)].x) / 2;
        EXPECT_FALSE(x > 0.25 && x < 0.5) << "cell " << c << " lies in the hole";
    }
}

TEST_F(Lineout, NothingToSample) {
    square(5);
    struct Case {
        DPoint3 from, to;
        int points;
    } cases[] = {
        {{2, 2, 0}, {3, 2, 0}, 10},     // wholly outside
        {{0, 0.3, 0}, {1, 0.3, 0}, 1},  // one piece of a linear basis
    };
    for (const Case& c : cases) {
        PlotBase* pb = segment(c.from, c.to, c.points);
        EXPECT_FALSE(build(pb));
        EXPECT_TRUE(pb->pmesh == nullptr || pb->pmesh->nnodes == 0);
    }
}

TEST_F(Lineout, AbscissaByAxisTag) {
    PlotBase* pb = segment({0, 0, 0}, {1, 0, 0}, 2);
    pb->fitbox.clear();
    const DPoint3 p{0.25, 0.5, 0.75};
    const struct {
        int tag;
        double x;
    } cases[] = {{0, 2.0}, {1, 0.25}, {8, 0.25}, {2, 0.5}, {3, 0.75}};
    for (const auto& c : cases) {
        pb->axistag = c.tag;
        pb->fitbox.clear();
        PlotBase::boxer1(pb, p, 2.0);
        EXPECT_EQ(pb->fitbox.xmin, c.x);
        EXPECT_EQ(pb->fitbox.xmax, c.x);
    }
    pb->axistag = 4;
    EXPECT_PRED2(contains, error_of([&] { PlotBase::boxer1(pb, p, 0); }), "Illegal Axis Tag");
}

TEST_F(Lineout, ValuesAtEveryNodeWithTheirExtremes) {
    square(5);
    second_region_right_of(0.5);
    serve();
    PlotBase* pb = segment({0, 0.3, 0}, {1, 0.3, 0}, 10);
    ASSERT_TRUE(build(pb));
    treeVECTOR2D exprs;
    exprs.allocate(2, 2);
    exprs[1].push(Reader("x*x").read());
    exprs[1].push(Reader("x*x").read());
    // A value written per region: 1 in region 1, 10 in region 2.
    exprs[2].push(Reader("1").read());
    exprs[2].push(Reader("10").read());
    DVector2 data;
    PlotRange range;
    BorrowedEvaluator e(ctx_->index), e2(ctx_->index);
    EXPECT_EQ(PlotBase::build_lineout_data(pb, *cmesh, data, range, exprs, *e, *e2), 1);
    const PlotMesh& m = *pb->pmesh;
    ASSERT_EQ(data.count, 2);
    ASSERT_EQ(data[1].length, m.nnodes);
    for (int n = 1; n <= m.nnodes; ++n) {
        const double x = m.REFPOS[n].x;
        EXPECT_NEAR(data[1][n], x * x, 1e-12) << n;
        if (x < 0.5 - 1e-6) {
            EXPECT_EQ(data[2][n], 1) << n;
        } else if (x > 0.5 + 1e-6) {
            EXPECT_EQ(data[2][n], 10) << n;
        }
    }
    EXPECT_EQ(range.data_max, 10);
    EXPECT_NEAR(range.data_min, 0, 1e-15);
    EXPECT_EQ(range.min_x, 0);
    EXPECT_GT(range.max_x, 0.5);
}

}  // namespace
