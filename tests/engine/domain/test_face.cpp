// Faces: region sides, copies, prints and the boundary-shape functions.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../expr/AnalyzerTestSupport.h"
#include "DomainTesting.h"
#include "expr/Differentiator.h"

using testing::EndsWith;
using testing::HasSubstr;

namespace {

// Checks how a face records the regions on its two sides, what a copy keeps, the printed form, and
// the function F with its gradient that a boundary edge gives the face. The fixture turns
// expression trees into numbers: value_at puts constants in place of the coordinates, and
// component_at picks one operand of a vector tree and hands it to value_at. The tests that build F
// share the fixture's Domain d, which holds their edges.
class FaceTest : public AnalyzerFixture {
protected:
    Domain d;

    /// The tree's value at (x, y, 0): the coordinates replaced by constants
    /// and the tree simplified to one number.
    double value_at(const Tree* tree, double x, double y) {
        // The replacement below changes the tree in place, so it works on a copy and the caller
        // can evaluate the same F again at another point.
        Tree* t = Tree::copy(tree);
        const double at[] = {x, y, 0};
        for (int k = 1; k <= 3; ++k) {
            Tree* c = new Tree(TreeOp::realval);
            Tree::set_real(c, at[k - 1]);
            analyzer_.replace_opix(t, TreeOp::coordop, k, c);
            Free_Tree(&c);
        }
        t = simplify(t);
        // NAN stands for a tree that did not reduce to a number. Zero has a node kind of its own,
        // so both kinds are tested; otherwise a zero would look like a failure.
        double v = NAN;
        if (t->op == TreeOp::realval) v = t->val;
        if (t->op == TreeOp::realzero) v = 0;
        EXPECT_FALSE(std::isnan(v)) << infix(t);
        Free_Tree(&t);
        return v;
    }
    /// Component k of a vector tree at (x, y).
    double component_at(const Tree* vector, int k, double x, double y) {
        Tree* t = Tree::copy(vector);
        t = simplify(t);
        EXPECT_EQ(t->op, TreeOp::vector) << infix(t);
        const double v = value_at(t->operand(k), x, y);
        Free_Tree(&t);
        return v;
    }
};

}  // namespace

TEST(Face, AddRegionFillsTheLeftSideThenTheRightThenRefuses) {
    Face f;
    // -1 stands for the left side, 1 for the right and 0 for no room. Asking again with region 4
    // gives -1 once more and leaves the right side free for 7.
    EXPECT_EQ(f.add_region(4), -1);
    EXPECT_EQ(f.add_region(4), -1);
    EXPECT_EQ(f.add_region(7), 1);
    EXPECT_EQ(f.add_region(7), 1);
    EXPECT_EQ(f.add_region(9), 0);
    EXPECT_EQ(f.lreg, 4);
    EXPECT_EQ(f.rreg, 7);
    // With only the right side set, region 3 is found there before the empty left side is
    // considered; region 5 then takes the left.
    Face g;
    g.rreg = 3;
    EXPECT_EQ(g.add_region(3), 1);
    EXPECT_EQ(g.add_region(5), -1);
}

TEST(Face, CopyFaceCarriesTheRecordButNotTheMergeTreesOrLists) {
    FaceList list;
    Face& f = *list[list.add(face_named)];
    f.bcset = 2;
    f.lreg = 1;
    f.rreg = 3;
    f.curve = 1;
    f.jump = 1;
    f.values[5] = 2.5;
    f.name.assign("lid");
    f.pmaster = 4;
    f.pimage = 6;
    f.pimage2 = 7;
    f.merge = 8;
    f.base = 9;
    f.layer = 10;
    f.loops.push(1);
    const Face& c = *list[list.copy_face(f)];
    EXPECT_EQ(c.number, 2);
    EXPECT_EQ(c.kind, face_named);
    EXPECT_EQ(c.bcset, 2);
    EXPECT_EQ(c.lreg, 1);
    EXPECT_EQ(c.rreg, 3);
    EXPECT_EQ(c.curve, 1);
    EXPECT_EQ(c.jump, 1);
    EXPECT_EQ(c.values[5], 2.5);
    EXPECT_STREQ(c.name.c_str(), "lid");
    EXPECT_EQ(c.pmaster, 4);
    EXPECT_EQ(c.pimage, 6);
    EXPECT_EQ(c.base, 9);
    EXPECT_EQ(c.layer, 10);
    EXPECT_EQ(c.pimage2, 0);
    EXPECT_EQ(c.merge, 0);
    EXPECT_EQ(c.loops.length, 0);
}

TEST(Face, PrintShowsKindListsAndState) {
    Domain d;
    d.dimension = 3;
    FaceList& list = d.faces;
    Face& wall = *list[list.add(face_sidewall)];
    // The kind decides how base and layer are labelled: a side wall prints them as Bedge and
    // layer, a surface as Bface and surface.
    wall.base = 5;
    wall.layer = 2;
    wall.lreg = 1;
    wall.loops.push(3);
    wall.loops.push(4);
    wall.curve = 1;
    wall.merge = 6;
    wall.alive = 0;
    Face& top = *list[list.add(face_surface)];
    top.base = 1;
    top.layer = 3;
    top.bloops.push(2);
    // Kind 9 has no label, so the print shows the bare number between question marks.
    Face& odd = *list[list.add(9)];
    odd.pimage = 2;
    odd.pimage2 = 1;
    odd.jump = 1;
    const std::string text = domain_testing::printed([&](FILE* f) { list.print(f, "FACES", &d); });
    EXPECT_EQ(text,
              "FACES\n"
              "3D Face     1  BCSET=0 (Bedge  5) (layer    2) (regions=1,0)  (loops=3,4)  curve"
              "(MERGE 6)DEAD\n"
              "3D Face     2  BCSET=0 (Bface  1) (surface  3) (regions=0,0)  (bloops=2) \n"
              "3D Face     3  BCSET=0 (?9?) (regions=0,0)  pimage=2(1) jump\n");
}

TEST_F(FaceTest, ALineFaceHasAConstantGradientAndIsNotCurved) {
    Edge& e = domain_testing::line_edge(d, 0, 0, 2, 0);
    Face f;
    f.shape_function(e, analyzer_);
    EXPECT_EQ(f.curve, 0);
    // The edge runs along +x: F = -y, zero on the edge.
    EXPECT_NEAR(value_at(f.F, 1, 0), 0, 1e-15);
    // F is negative to the left of the edge's direction. The point lies 3 above the edge and gives
    // -3, not -6, so the edge length of 2 does not scale F.
    EXPECT_NEAR(value_at(f.F, 1, 3), -3, 1e-15);
    EXPECT_NEAR(component_at(f.gradient, 1, 5, 5), 0, 1e-15);
    EXPECT_NEAR(component_at(f.gradient, 2, 5, 5), -1, 1e-15);
}

TEST_F(FaceTest, ArcFacesAreCurvedAndClockwiseOnesNegated) {
    Edge& ccw = domain_testing::arc_edge(d, 1, 1, 2, 3, 1, 1, 3);
    Edge& cw = domain_testing::arc_edge(d, 1, 1, 2, 1, 3, 3, 1);
    ASSERT_GT(ccw.arc.sweep, 0);
    ASSERT_LT(cw.arc.sweep, 0);
    Face a, b;
    a.shape_function(ccw, analyzer_);
    b.shape_function(cw, analyzer_);
    EXPECT_EQ(a.curve, 1);
    EXPECT_EQ(b.curve, 1);
    // Zero on the circle, negative inside for the counter-clockwise arc.
    EXPECT_NEAR(value_at(a.F, 1 + std::sqrt(2.0), 1 + std::sqrt(2.0)), 0, 1e-12);
    // The values fit F = ((x-1)^2 + (y-1)^2 - 4) / 2 for centre (1,1) and radius 2: the centre
    // gives (0 - 4) / 2 = -2, and the x component of the gradient at (4,1) is 4 - 1 = 3. For the
    // clockwise arc both change sign.
    EXPECT_NEAR(value_at(a.F, 1, 1), -2, 1e-12);
    EXPECT_NEAR(value_at(b.F, 1, 1), 2, 1e-12);
    EXPECT_NEAR(component_at(a.gradient, 1, 4, 1), 3, 1e-12);
    EXPECT_NEAR(component_at(b.gradient, 1, 4, 1), -3, 1e-12);
}

TEST_F(FaceTest, ShapesWithoutASurfaceAreRefused) {
    for (int shape : {edge_vline, edge_bad, edge_arc3}) {
        SCOPED_TRACE(shape);
        Edge& e = domain_testing::line_edge(d, 0, 0, 1, 0);
        e.shape = shape;
        Face f;
        EXPECT_THAT(domain_testing::error_of([&] { f.shape_function(e, analyzer_); }),
                    HasSubstr("Illegal Boundary Shape"));
        // A refused edge leaves the face without a tree.
        EXPECT_EQ(f.F, nullptr);
    }
}

TEST_F(FaceTest, AxisymmetricRewriteMakesTheRadiusTheCoordinate) {
    Edge& e = domain_testing::line_edge(d, 0, 1, 1, 2);  // y = x + 1
    Face f;
    f.shape_function(e, analyzer_);
    f.axiface_function(1, analyzer_);
    // The slanted edge makes F depend on y. After the rewrite coordinate 2 is gone from the tree
    // and coordinate 4 is there instead.
    EXPECT_EQ(analyzer_.find_opix(f.F, TreeOp::coordop, 2), nullptr) << infix(f.F);
    EXPECT_NE(analyzer_.find_opix(f.F, TreeOp::coordop, 4), nullptr) << infix(f.F);
}
