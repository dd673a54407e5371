// The plane of a cut-plane plot: its normal and plot axes derived from the
// cut expression, points mapped to plot coordinates and back, and the plot
// window of a projected box.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "../expr/EvalTestSupport.h"
#include "../mesh/MeshTesting.h"
#include "expr/Evaluator.h"
#include "expr/Modifier.h"
#include "expr/Tree.h"
#include "plot/PlotBase.h"

namespace {

using eval_testing::Reader;

// Fixture with the unit cube as a 3D mesh and one plot base that refers to it. The fixture owns
// the cube, while base is a plain pointer to a record pushed onto the problem's list of plot
// bases.
class Projection : public eval_testing::EvalFixture {
protected:
    void SetUp() override {
        EvalFixture::SetUp();
        cube = std::make_unique<TestMesh>();
        cube->set_basis(3, 1, 1);
        // The bits of k give the corner, x in the lowest: k = 5 is binary 101 and becomes (1, 0,
        // 1).
        for (int k = 0; k < 8; ++k)
            cube->new_node({double(k & 1), double((k >> 1) & 1), double(k >> 2)}, 0);
        base = PlotBase::push(problem_->plot_bases, &slot_);
        base->refmesh = cube.get();
    }
    /// The cut "left = right" as the script reader stores it.
    void cut(const char* left, const char* right) {
        // The relation is stored as the difference left - right, so "z = 0.5" becomes z - 0.5 and
        // the plane is where the tree is zero.
        Tree* relation = new Tree(TreeOp::subop, TextLoc());
        relation->left = Reader(left).read();
        relation->right = Reader(right).read();
        PDEData* problem = problem_.get();
        Modifier analyser(&problem, 0, 0);
        Tree* face = nullptr;
        Tree* normal = nullptr;
        analyser.planar_face(face, normal, relation);
        // The trees of an earlier cut are freed before the new ones take their place, so a test
        // may cut the same base several times.
        Free_Tree(base->cutplanetree);
        Free_Tree(base->cutplanenormal);
        base->cutplanetree = face;
        base->cutplanenormal = normal;
        base->oncutplane = 1;
        // The evaluation comes last because infer_cutplane is handed just the base and an
        // evaluator: the trees and the flag must already be stored there.
        BorrowedEvaluator e(ctx_->index);
        PlotBase::infer_cutplane(base, *e);
    }
    // pmatrix is read from index 1: entries 1 to 3 are the first plot axis, 4 to 6 the second.
    DPoint3 e1() const { return {base->pmatrix[1], base->pmatrix[2], base->pmatrix[3]}; }
    DPoint3 e2() const { return {base->pmatrix[4], base->pmatrix[5], base->pmatrix[6]}; }

    std::unique_ptr<TestMesh> cube;
    PlotBase* base = nullptr;
};

void expect_point(const DPoint3& got, const DPoint3& want) {
    // Sums of a few products of unit vectors: rounding only.
    EXPECT_NEAR(got.x, want.x, 1e-12);
    EXPECT_NEAR(got.y, want.y, 1e-12);
    EXPECT_NEAR(got.z, want.z, 1e-12);
}

TEST_F(Projection, TheAxesFollowTheLargestComponentOfTheNormal) {
    struct Case {
        const char *left, *right;
        int tag;
        DPoint3 e1, e2;
    };
    // Tags 1, 2 and 3 stand for x, y and z. The zero axes of the last row are a marker that skips
    // the axis comparison, not expected values.
    const Case cases[] = {
        {"z", "0.5", 3, {1, 0, 0}, {0, 1, 0}},
        {"x", "2", 1, {0, 1, 0}, {0, 0, 1}},
        {"y", "1", 2, {1, 0, 0}, {0, 0, 1}},
        {"x+y+z", "0", 1, {0, 0, 0}, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.left);
        cut(c.left, c.right);
        EXPECT_EQ(base->normaltag, c.tag);
        if (c.e2.x == 0 && c.e2.y == 0 && c.e2.z == 0) continue;  // the tie: checked below
        expect_point(e1(), c.e1);
        expect_point(e2(), c.e2);
    }
    // The tie goes to x: u is y projected onto the plane.
    const DPoint3 u = e1();
    // base still holds the last case, so x+y+z must stay at the end of the table. With the normal
    // along (1,1,1), y loses a third of (1,1,1) and leaves (-1/3, 2/3, -1/3) before scaling: the
    // sum is zero, y is positive, and x equals z.
    EXPECT_NEAR(u.x + u.y + u.z, 0, 1e-15);
    EXPECT_GT(u.y, 0);
    EXPECT_NEAR(u.x, u.z, 1e-15);
}

TEST_F(Projection, AYCutIsTurnedRoundButItsPlaneIsNot) {
    cut("y", "1");
    // The plot axes here are x and z, and their cross product is -y. The coefficients in pcoef
    // follow that direction, (0, -1, 0) with constant 1, while cutplane keeps the normal +y and
    // the distance 1.
    EXPECT_EQ(base->pcoef[1], 0);
    EXPECT_EQ(base->pcoef[2], -1);
    EXPECT_EQ(base->pcoef[3], 0);
    EXPECT_EQ(base->pcoef[4], 1);
    expect_point(base->cutplane.N, {0, 1, 0});
    EXPECT_EQ(base->cutplane.D0, 1);
    expect_point(PlotBase::unproject(base, {0.3, 0.7}), {0.3, 1, 0.7});
}

TEST_F(Projection, PointsGoToThePlaneAndBack) {
    cut("z", "0.5");
    expect_point(PlotBase::unproject(base, {0.25, 0.75}), {0.25, 0.75, 0.5});
    for (const auto& cut_text : {std::pair{"x+2*y-z", "1"}, std::pair{"x", "2"}}) {
        SCOPED_TRACE(cut_text.first);
        cut(cut_text.first, cut_text.second);
        // The normal is copied after the cut, since each round of the loop puts a new plane into
        // the same base.
        const DPoint3 n = base->cutplane.N;
        // A point of the plane comes back as itself...
        const DPoint3 on = PlotBase::unproject(base, {0.4, -1.3});
        EXPECT_NEAR(n.x * on.x + n.y * on.y + n.z * on.z, base->cutplane.D0, 1e-12);
        const DPoint2 q = PlotBase::project(base, on);
        expect_point(PlotBase::unproject(base, q), on);
        // ...and one off it as the foot of its perpendicular.
        const DPoint3 off{on.x + 0.3 * n.x, on.y + 0.3 * n.y, on.z + 0.3 * n.z};
        // The shift of 0.3 n is perpendicular to both plot axes, so project drops it and unproject
        // returns the point it started from.
        expect_point(PlotBase::unproject(base, PlotBase::project(base, off)), on);
    }
}

TEST_F(Projection, AConstantCutHasNoGradient) {
    // The relation 1 - 2 has the same value everywhere, so there is no direction to take as a
    // normal.
    EXPECT_EQ(error_of([&] { cut("1", "2"); }), "ZERO GRADIENT");
}

TEST_F(Projection, OffA3dMeshBothMapsAreTheIdentityOnXAndY) {
    // The cut is made while the 3D cube is still the reference mesh, and remains set after the
    // switch to a 2D mesh. For this cut the 3D maps would give the same x and y, so the telling
    // check is the last one: z comes back as 0, not 0.5.
    cut("z", "0.5");
    auto plane = std::make_unique<TestMesh>();
    plane->set_basis(2, 1, 1);
    base->refmesh = plane.get();
    const DPoint2 q = PlotBase::project(base, {1, 2, 3});
    EXPECT_EQ(q.x, 1);
    EXPECT_EQ(q.y, 2);
    expect_point(PlotBase::unproject(base, {4, 5}), {4, 5, 0});
}

TEST_F(Projection, TheProjectedBoxIsThePlotWindow) {
    cut("z", "0.5");
    // On this cut the plot coordinates are x and y, so the corners of the unit cube span 0 to 1
    // both ways.
    PlotBase::project_box(base, *cube);
    EXPECT_EQ(base->zoombox.xmin, 0);
    EXPECT_EQ(base->zoombox.xmax, 1);
    EXPECT_EQ(base->zoombox.ymin, 0);
    EXPECT_EQ(base->zoombox.ymax, 1);
}

}  // namespace
