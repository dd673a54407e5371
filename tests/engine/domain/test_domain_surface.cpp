// The surface functions of a domain (F = Z - height per region, its
// gradient and curvature), the slope factor along a direction, and the
// projection of points onto a surface and onto the edges of an extrusion.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "../expr/EvalTestSupport.h"
#include "DomainTesting.h"
#include "domain/Domain.h"
#include "domain/DomainSpec.h"
#include "expr/Evaluator.h"
#include "expr/Parameter.h"

using namespace eval_testing;
using domain_testing::error_of;
using domain_testing::line_edge;

namespace {

// The fixture makes a fresh two-dimensional domain and an evaluator borrowed from the base
// context's index. A test first adds regions and a surface function to the domain, then asks it
// for values, gradients or slope factors and hands in the evaluator with the call. Because the
// evaluator is not tied to the domain, a test may replace the domain halfway and go on using the
// same evaluator.
class Surfaces : public EvalFixture {
protected:
    void SetUp() override {
        EvalFixture::SetUp();
        d = std::make_unique<Domain>(&slot_, nullptr);
        d->dimension = 2;
        evaluator = std::make_unique<BorrowedEvaluator>(ctx_->index);
    }
    void TearDown() override {
        // Both objects were built on the base fixture's slot and context, so they are released
        // before the base tears down.
        evaluator.reset();
        d.reset();
        EvalFixture::TearDown();
    }
    Evaluator& ev() { return *evaluator->get(); }
    /// n regions and the domain's one extrusion surface.
    void surface(const char* text, int n = 1) {
        // The regions must exist before sheet_fun_2d runs, which gives the one pushed function to
        // them. Tests address them from 1 to n.
        for (int k = 0; k < n; ++k) d->regions.add(includereg, 0, 1);
        d->sheetfuns.push(Reader(text).read());
        d->sheet_fun_2d();
    }
    // F is Z minus the height, so at z = 0 its value is the negated height: for z - x^2 at x = 3
    // the surface value is -9 and this returns 9.
    double height(int r, double x, double y) { return -d->surface_value(r, {x, y, 0}, ev()); }
    std::unique_ptr<Domain> d;
    std::unique_ptr<BorrowedEvaluator> evaluator;
};

}  // namespace

TEST_F(Surfaces, ThePhoneySheetIsThePlaneZEqualsZeroInEveryRegion) {
    for (int k = 0; k < 3; ++k) d->regions.add(includereg, 0, 1);
    d->phoney_sheets();
    for (int r = 1; r <= 3; ++r) {
        ASSERT_NE(d->surface_of(r), nullptr);
        EXPECT_EQ(d->surface_value(r, {0.3, -2, 0}, ev()), 0);
        // The z of the point passed in counts, so 1.5 above the plane gives F = 1.5.
        EXPECT_EQ(d->surface_value(r, {0.3, -2, 1.5}, ev()), 1.5);
        const DPoint3 g = d->surface_gradient(r, {0.3, -2, 0}, ev());
        EXPECT_EQ(g.x, 0);
        EXPECT_EQ(g.y, 0);
        EXPECT_EQ(g.z, 1);
        EXPECT_EQ(d->threed_feature({0.3, -2}, {1, 1}, r, ev()), 1) << "plane: no slope";
    }
    EXPECT_EQ(d->curved_surface, 0);
}

TEST_F(Surfaces, ASurfaceFunctionIsZMinusTheHeightWithItsGradientAndCurvature) {
    surface("z - (1 + 0.5*x)", 2);
    EXPECT_EQ(d->sheet_number, 1);
    for (int r = 1; r <= 2; ++r) {
        EXPECT_DOUBLE_EQ(height(r, 2, 7), 2);
        const DPoint3 g = d->surface_gradient(r, {2, 7, 0}, ev());
        EXPECT_DOUBLE_EQ(g.x, -0.5);
        EXPECT_DOUBLE_EQ(g.y, 0);
        EXPECT_DOUBLE_EQ(g.z, 1);
        EXPECT_EQ(d->tablesurfaces[r], 0);
    }
    EXPECT_EQ(d->curved_surface, 0) << "a plane does not bend";

    // surface() appends, so reusing the old domain would keep its two regions and its first
    // function beside the new ones.
    d = std::make_unique<Domain>(&slot_, nullptr);
    surface("z - x^2");
    EXPECT_DOUBLE_EQ(height(1, 3, 0), 9);
    EXPECT_EQ(d->curved_surface, 1);
    ASSERT_NE(d->curvsheet[1], nullptr);
    ASSERT_EQ(d->curvsheet[1]->op, TreeOp::vector);
    // The curvature leaf is evaluated directly instead of through a domain call, so the point has
    // to be put into the locator by hand.
    ev().locator->x = 3;
    EXPECT_DOUBLE_EQ(ev().eval_root(d->curvsheet[1]->leaf(1)), -2) << "F_xx of F = z - x^2";
}

TEST_F(Surfaces, ALayerDependentParameterCannotDefineASurface) {
    Parameter table;
    const int p = table.add(nullptr);
    table.define(p, 0, 0, new Tree(1.0));
    table.define(p, 0, 2, new Tree(2.0));  // its own value in layer 2
    problem_->definitions = &table;
    const std::string text = "z - LEAF(16, " + std::to_string(p) + ")";
    EXPECT_EQ(error_of([&] { surface(text.c_str()); }),
              "Layer-dependent surface definition is illegal");
    // The reference is recorded although the definition is refused.
    EXPECT_EQ(table.references, std::vector<uint16_t>{static_cast<uint16_t>(p)});
    // The table lives on this test's stack, so the problem must let go of it before the test ends.
    problem_->definitions = nullptr;
}

TEST_F(Surfaces, TheSlopeFactorIsThePlaneOverTheSurfaceLength) {
    struct Case {
        const char* surface;
        DPoint2 direction;
        double factor;
    };
    // The factor is 1 / sqrt(1 + m^2), with m the slope along the direction scaled to unit length.
    // For z - x - y along (1, 1), m = 2 / sqrt 2, so the factor is 1 / sqrt 3. For 200*x it would
    // be about 0.005 and is held at 0.01.
    const Case cases[] = {
        {"z - x", {1, 0}, 0.7071067811865475},
        {"z - x", {0, 1}, 1},
        {"z - x", {-2, 0}, 0.7071067811865475},  // the length of t does not count
        {"z - 200*x", {1, 0}, 0.01},             // steeper than 100: floored
        {"z - x - y", {1, 1}, 1 / std::sqrt(3.0)},
    };
    for (const Case& c : cases) {
        d = std::make_unique<Domain>(&slot_, nullptr);
        surface(c.surface);
        EXPECT_NEAR(d->threed_feature({0.5, 0.5}, c.direction, 1, ev()), c.factor, 1e-15)
            << c.surface;
        EXPECT_EQ(d->threed_feature({0.5, 0.5}, c.direction, 0, ev()), 1) << "region 0";
    }
}

TEST_F(Surfaces, ASlopeThatCannotBeComputedNearThePointIsAScriptError) {
    surface("z - u*x");  // a field value: no point of a mesh to take it at
    EXPECT_EQ(error_of([&] {
                  d->threed_feature({1, 2}, {1, 0}, 1, ev());
              }),
              "Surface function is not computable\nat (1,2)");
}

namespace {

class Projection : public Surfaces {
protected:
    /// F and its gradient, owned by the test.
    void function(const char* text, const char* gx, const char* gy, const char* gz) {
        // reset frees the trees of an earlier call, so one test can set up several functions in
        // turn.
        F.reset(Reader(text).read());
        G.reset(make(TreeOp::vector, ValueClass::Vector, Reader(gx).read(), Reader(gy).read(),
                     Reader(gz).read()));
        place(G.get());
    }
    struct Freer {
        // Free_Tree wants the address of a pointer and gets that of the deleter's own copy.
        void operator()(Tree* t) const { Free_Tree(&t); }
    };
    std::unique_ptr<Tree, Freer> F, G;
};

}  // namespace

TEST_F(Projection, APointBelowAFlatSurfaceEndsOnItByOneBracketAndBisection) {
    function("z - 0.3", "0", "0", "1");
    const double s = 2;
    // The start is z = 0.299, where F = -0.001, so a step upward past 0.3 changes the sign of F
    // and gives the bisection its bracket.
    DPoint3 X{0.2, 0.1, 0.3 - 0.0005 * s};
    const double o = d->push_to_surface(X, F.get(), G.get(), ev(), s);
    EXPECT_NEAR(X.z, 0.3, 1e-7 * s);
    EXPECT_EQ(X.x, 0.2);
    EXPECT_EQ(X.y, 0.1);
    // The returned value is F at the final point, which tells the caller how far off the surface
    // it still is.
    EXPECT_NEAR(o, X.z - 0.3, 1e-15);

    // Already on it: nothing moves and the value is 0.
    DPoint3 on{0.2, 0.1, 0.3};
    EXPECT_EQ(d->push_to_surface(on, F.get(), G.get(), ev(), s), 0);
    EXPECT_EQ(on.z, 0.3);
}

TEST_F(Projection, ATiltedSurfaceIsReachedAlongItsNormal) {
    function("z - x", "-1", "0", "1");
    // F is 1 here and the plane lies 1 / sqrt 2 away, so x rises and z falls by 0.5 each.
    DPoint3 X{0, 0, 1};
    d->push_to_surface(X, F.get(), G.get(), ev(), 1);
    // Along the normal (-1, 0, 1)/sqrt 2 from (0, 0, 1): the foot (0.5, 0, 0.5).
    EXPECT_NEAR(X.x, 0.5, 1e-7);
    EXPECT_NEAR(X.z, 0.5, 1e-7);
}

TEST_F(Projection, WithoutASignChangeOnlyTheVerticalCorrectionIsMade) {
    // This function has no real root, so no step along the normal can bracket one.
    function("z*z + 1", "0", "0", "2*z");
    const double z0 = 0.5;
    DPoint3 X{0, 0, z0};
    const double o = d->push_to_surface(X, F.get(), G.get(), ev(), 1);
    // Thirteen trials at 0.001, -0.002, ... end at 0.001 (-2)^12 = 4.096.
    const double last = z0 + 4.096;
    // The result is F at the last trial, before the correction: 4.596^2 + 1 = 22.123. That amount
    // is then taken off z, which ends near -17.527.
    EXPECT_NEAR(o, last * last + 1, 1e-12);
    EXPECT_NEAR(X.z, last - (last * last + 1), 1e-12);
}

TEST_F(Projection, AGradientOfAnotherFormOrNowhereComputableIsRefused) {
    function("z - 0.3", "0", "0", "1");
    DPoint3 X{0, 0, 0};
    Tree* scalar = Reader("z").read();
    EXPECT_EQ(error_of([&] { d->push_to_surface(X, F.get(), scalar, ev(), 1); }), "Bad Gradient");
    // A gradient passed in stays the caller's, even when it is refused.
    Free_Tree(&scalar);

    // A field value cannot be taken at a free point anywhere: after a hundred
    // jittered points the evaluator's error stands.
    function("z - 0.3", "u", "0", "1");
    const std::string error = error_of([&] { d->push_to_surface(X, F.get(), G.get(), ev(), 1); });
    EXPECT_NE(error.find("Field value with no Location"), std::string::npos) << error;
    EXPECT_LT(std::hypot(X.x, X.y, X.z), 0.1 * std::sqrt(3.0) + 1e-12)
        << "jitter within a hundred steps of 0.001";
}

TEST_F(Projection, LiftingToAnEdgeMovesOntoTheBaseCurveThenOntoTheSurfaceFace) {
    DomainSpec spec(&slot_, nullptr);
    // The curve to move onto comes from the problem's spec domain, so the same edge is laid down
    // both there and in the working domain.
    line_edge(spec, 0, 0, 2, 2);  // the base edge: y = x
    problem_->spec_domain = &spec;
    Edge& e = line_edge(*d, 0, 0, 2, 2);
    DPoint3 X{1, 0, 5};
    EXPECT_FALSE(d->lift_to_edge(e.number, X, ev())) << "no surface face";
    EXPECT_NEAR(X.x, 0.5, 1e-15);
    EXPECT_NEAR(X.y, 0.5, 1e-15);
    EXPECT_EQ(X.z, 5);

    const int f = d->faces.add(face_surface);
    d->faces[f]->F = Reader("z - 2 - x").read();
    d->faces[f]->gradient = make(TreeOp::vector, ValueClass::Vector, Reader("-1").read(),
                                 Reader("0").read(), Reader("1").read());
    e.faces.push(f);
    X = {1, 0, 5};
    EXPECT_TRUE(d->lift_to_edge(e.number, X, ev()));
    // The foot on y = x is (0.5, 0.5) and the face there stands at 2 + 0.5. The second move is
    // therefore vertical and does not follow the face's normal.
    EXPECT_NEAR(X.z, 2.5, 1e-15);
    EXPECT_GE(d->tolerance.bounds.max.z, 2.5);

    // The edge still lists the face; its alive flag alone takes it out of use.
    d->faces[f]->alive = 0;
    X = {1, 0, 5};
    EXPECT_FALSE(d->lift_to_edge(e.number, X, ev())) << "the face is dead";

    problem_->AXIALEXTRUSION = 1;
    X = {1, 0, 5};
    EXPECT_FALSE(d->lift_to_edge(e.number, X, ev()));
    EXPECT_EQ(X.x, 1) << "an axial extrusion moves nothing";
    problem_->AXIALEXTRUSION = 0;
    e.shape = edge_vline;
    EXPECT_FALSE(d->lift_to_edge(e.number, X, ev()));
    // A vertical edge shape leaves the point alone too, without even the move onto the base curve.
    EXPECT_EQ(X.x, 1);
    problem_->spec_domain = nullptr;
}

TEST_F(Projection, AGradientThatFailsAtTheStartIsTakenNearItInstead) {
    // A field value has no value at a free point: taken only at x = 0.
    function("z - 0.3", "IF x = 0 THEN u ELSE 0", "0", "1");
    ev().locator->x = 0;
    // This guards the test itself: if the gradient could be evaluated at x = 0, the checks below
    // would pass without the fallback being used.
    ASSERT_NE(error_of([&] { ev().eval_root(G->leaf(1)); }), "") << "the fixture fails there";
    DPoint3 X{0, 0.1, 0.2};
    d->push_to_surface(X, F.get(), G.get(), ev(), 1);
    EXPECT_NEAR(X.z, 0.3, 1e-7);
    EXPECT_EQ(X.x, 0) << "the search starts from the point itself";
    EXPECT_EQ(X.y, 0.1);
}
