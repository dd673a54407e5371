// Line plot meshes along boundary and feature paths (arc length as the plot
// coordinate) and the copy of a one-dimensional computation mesh.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ContainerTesting.h"
#include "PlotLineTesting.h"
#include "containers/DVector2.h"
#include "expr/TreeVector.h"
#include "plot/Plot.h"
#include "plot/PlotMesh.h"

namespace {

using namespace plot_line_testing;

class LoopMesh : public LineFixture {
public:
    bool build(PlotBase* pb) {
        BorrowedEvaluator e(ctx_->index);
        return PlotBase::validate_1d_plotmesh(pb, *cmesh, *e);
    }
    /// Arc lengths of the nodes of each run, in run order.
    static std::vector<std::vector<double>> runs(const PlotMesh& m) {
        std::vector<std::vector<double>> out;
        for (int c = 1; c <= m.ncells; ++c) {
            if (m.nabor(c, 2) != 0) continue;
            std::vector<double> run{m.pos[m.nodix(c, 1)].x};
            for (int k = c; k > 0; k = m.nabor(k, 1)) run.push_back(m.pos[m.nodix(k, 2)].x);
            out.push_back(run);
        }
        return out;
    }
};

TEST_F(LoopMesh, PointCountBoundsEveryCellOnThePath) {
    square(3);  // cells 0.5 wide
    const int l = loop({1});
    PlotBase* pb = path(l, 20);
    ASSERT_TRUE(build(pb));
    const PlotMesh& m = *pb->pmesh;
    EXPECT_NEAR(pb->eleng, 1, 1e-15);
    ASSERT_GE(m.ncells, 20);
    for (int c = 1; c <= m.ncells; ++c) EXPECT_LE(cell_length(m, c), 0.05 + 1e-12) << c;
    // Every node is evaluated on the bottom edge, at its arc length.
    for (int n = 1; n <= m.nnodes; ++n) {
        EXPECT_NEAR(m.REFPOS[n].y, 0, 1e-15) << n;
        EXPECT_NEAR(m.REFPOS[n].x, m.pos[n].x, 1e-12) << n;
    }
    const auto r = runs(m);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_NEAR(r[0].back(), 1, 1e-12);
    // The plot is framed by the whole arc length, its start included.
    EXPECT_EQ(pb->fitbox.xmin, 0);
    EXPECT_NEAR(pb->fitbox.xmax, 1, 1e-12);
    // Cells on the side of the path point at it through their side.
    for (int c = 1; c <= m.ncells; ++c) {
        const int k = m.refside[c];
        ASSERT_GT(k, 0);
        EXPECT_EQ(cmesh->cell_sbdid(m.REFCELL[c], k), 1);
    }
    EXPECT_EQ(pb->axlabel.c_str(), std::string("Distance"));
}

TEST_F(LoopMesh, JoinedAndDisconnectedEdges) {
    square(3);
    struct Case {
        std::initializer_list<int> edges;
        std::vector<double> run_ends;  // first and last arc length of each run
        int breaks;
    } cases[] = {
        // Bottom then right: one joint, two runs meeting at arc length 1.
        {{1, 2}, {0, 1, 1, 2}, 3},
        // Bottom then top: the top starts 1 away from the bottom's end.
        {{1, 3}, {0, 1, 2, 3}, 4},
    };
    for (const Case& c : cases) {
        const int l = loop(c.edges);
        PlotBase* pb = path(l, 4);
        ASSERT_TRUE(build(pb));
        const PlotMesh& m = *pb->pmesh;
        const auto r = runs(m);
        ASSERT_EQ(r.size(), 2u);
        EXPECT_NEAR(r[0].front(), c.run_ends[0], 1e-12);
        EXPECT_NEAR(r[0].back(), c.run_ends[1], 1e-12);
        EXPECT_NEAR(r[1].front(), c.run_ends[2], 1e-12);
        EXPECT_NEAR(r[1].back(), c.run_ends[3], 1e-12);
        EXPECT_EQ(pb->breaknodes.length, c.breaks);
        int ends = 0, starts = 0;
        for (int n = 1; n <= m.nnodes; ++n) {
            ends += m.endmarks[n] == 3;
            starts += m.endmarks[n] == 2;
        }
        EXPECT_EQ(starts, 2);
        EXPECT_EQ(ends, 2);
        // The first run's end and the second's start: end mark, then start mark.
        const int last_of_first = pb->breaknodes2[2];
        EXPECT_EQ(m.endmarks[last_of_first], 3);
        EXPECT_EQ(m.endmarks[last_of_first + 1], 2);
    }
}

TEST_F(LoopMesh, ClosedLoopEndsOnItsFirstNode) {
    square(3);
    PlotBase* pb = path(1, 8);
    ASSERT_TRUE(build(pb));
    const PlotMesh& m = *pb->pmesh;
    const auto r = runs(m);
    ASSERT_EQ(r.size(), 4u);
    EXPECT_NEAR(r[3].back(), 4, 1e-12);
    // The last node is evaluated where the first one is.
    const int last = m.nodix(m.ncells, 2);
    EXPECT_NEAR(m.REFPOS[last].x, m.REFPOS[1].x, 1e-15);
    EXPECT_NEAR(m.REFPOS[last].y, m.REFPOS[1].y, 1e-15);
    EXPECT_EQ(pb->breaknodes.length, 5);
    // The domain lies left of the counter-clockwise loop, so the normal
    // (ty, -tx) of the right-hand choice points out of it.
    EXPECT_EQ(pb->rightnormal, 1);
}

TEST_F(LoopMesh, InteriorPathTakesTheCellsOnOneSide) {
    square(5);
    struct Case {
        std::vector<int> regions;
        int region_taken;
        int rightnormal;
    } cases[] = {
        // No list: only cells whose side runs up the path, those on its left.
        {{}, 1, 1},
        {{1}, 1, 1},
        // Kept for its right region on a forward edge: the normal turns.
        {{2}, 2, 0},
    };
    const int l = interior_edge(0.5);
    serve();
    for (const Case& c : cases) {
        PlotBase* pb = path(l, 8);
        for (int r : c.regions) pb->OnRegion.push(r);
        ASSERT_TRUE(build(pb));
        const PlotMesh& m = *pb->pmesh;
        EXPECT_EQ(pb->rightnormal, c.rightnormal);
        EXPECT_NEAR(pb->eleng, 1, 1e-12);
        for (int k = 1; k <= m.ncells; ++k) {
            EXPECT_EQ(cmesh->cellreg[m.REFCELL[k]], c.region_taken) << k;
            EXPECT_NEAR(m.REFPOS[m.nodix(k, 1)].x, 0.5, 1e-15);
        }
        EXPECT_NEAR(runs(m)[0].back(), 1, 1e-12);
    }
}

TEST_F(LoopMesh, ValuesOnAPathSeeItsOutwardNormalAndTangent) {
    square(3);
    struct Case {
        std::initializer_list<int> edges;
        double nx, ny, tx, ty;
    } cases[] = {
        {{1}, 0, -1, 1, 0},    // along the bottom, to the right
        {{2}, 1, 0, 0, 1},     // up the right side
        {{-1}, 0, -1, -1, 0},  // the bottom run backwards: still outward
    };
    for (const Case& c : cases) {
        PlotBase* pb = path(loop(c.edges), 4);
        ASSERT_TRUE(build(pb));
        treeVECTOR2D exprs;
        exprs.allocate(4, 4);
        const TreeOp ops[4] = {TreeOp::unormx, TreeOp::unormy, TreeOp::utanx, TreeOp::utany};
        for (int k = 1; k <= 4; ++k) exprs[k].push(new Tree(ops[k - 1]));
        DVector2 data;
        PlotRange range;
        BorrowedEvaluator e(ctx_->index), e2(ctx_->index);
        PlotBase::build_lineout_data(pb, *cmesh, data, range, exprs, *e, *e2);
        const double want[4] = {c.nx, c.ny, c.tx, c.ty};
        for (int k = 1; k <= 4; ++k) {
            for (int n = 1; n <= pb->pmesh->nnodes; ++n) {
                EXPECT_NEAR(data[k][n], want[k - 1], 1e-12) << k << " at node " << n;
            }
        }
    }
}

TEST_F(LoopMesh, PathOutsideTheSelectedRegions) {
    square(3);
    PlotBase* pb = path(1, 4);
    pb->OnRegion.push(7);
    BorrowedEvaluator e(ctx_->index);
    EXPECT_PRED2(contains, error_of([&] { PlotBase::validate_1d_plotmesh(pb, *cmesh, *e); }),
                 "Plot path selects no cells!\nDid you mean to use a FEATURE?");
}

TEST_F(LoopMesh, OneDimensionalGridCopy) {
    // Nodes out of order along the line: x = 0.5, 0, 1, 0.75.
    FieldMesh line;
    line.pdedata = &slot_;
    line.set_basis(1, 1, 1);
    for (double x : {0.5, 0.0, 1.0, 0.75}) line.new_node({x, 0, 0}, 0);
    const int a = line.make_cell1(2, 1, 1), b = line.make_cell1(1, 4, 1),
              c = line.make_cell1(4, 3, 1);
    line.set_nabors(a, b, 0);
    line.set_nabors(b, c, a);
    line.set_nabors(c, 0, b);
    PlotBase* pb = path(0, 10);
    pb->gridmapped = 1;
    BorrowedEvaluator e(ctx_->index);
    problem_->dimension = 1;
    ASSERT_TRUE(PlotBase::validate_1d_plotmesh(pb, line, *e));
    const PlotMesh& m = *pb->pmesh;
    ASSERT_EQ(m.nnodes, 4);
    const double xs[] = {0, 0.5, 0.75, 1};
    const int marks[] = {2, 1, 1, 3};
    for (int n = 1; n <= 4; ++n) {
        EXPECT_EQ(m.pos[n].x, xs[n - 1]);
        EXPECT_EQ(m.REFPOS[n].x, xs[n - 1]);
        EXPECT_EQ(m.endmarks[n], marks[n - 1]) << n;
    }
    for (int k = 1; k <= m.ncells; ++k) {
        EXPECT_LT(m.nodix(k, 1), m.nodix(k, 2));
        EXPECT_EQ(m.REFCELL[k], k);
    }
}

}  // namespace
