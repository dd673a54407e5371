// Quadrature points of a cell, its sides and legs: weights against the exact
// measures of a right triangle and a tetrahedron, weighted normals that close
// over the boundary, leg tangents, the weight vector an integrand picks, the
// streamline-upwind weights and their coefficient, cell extents and the
// outer product of the Jacobian entries.

#include <cmath>

#include "../mesh/MeshTesting.h"
#include "EvalTestSupport.h"
#include "expr/EvaluatorHooks.h"
#include "mesh/Locator.h"
#include "mesh/MeshEvaluation.h"

using namespace eval_testing;

namespace {

Tree* vec(double a, double b) {
    return make(TreeOp::vector, ValueClass::Vector, new Tree(a), new Tree(b));
}

// Rule weights sum to 1 in double precision and the cells have unit edges:
// sums of a few terms are exact to a few units of rounding.
constexpr double tol = 1e-14;

class EvaluatorQuadrature : public EvalFixture {
public:
    /// The evaluator on cell `cell` of the mesh.
    void on_cell(Evaluator& e, TestMesh& mesh, int cell) {
        e.bind_mesh(mesh);
        mesh.load_element(e.element, cell);
        e.locator = &e.element.locator;
    }
    void triangle_rules() {
        problem_->volume_rule.select(2, 7);
        problem_->side_rule.select(1, 3);
    }
    std::unique_ptr<TestMesh> mesh_owned_ = std::make_unique<TestMesh>();
    TestMesh& mesh_ = *mesh_owned_;
};

TEST_F(EvaluatorQuadrature, RulesMustExistFirst) {
    mesh_testing::two_triangles(mesh_);
    BorrowedEvaluator e(ctx_->index);
    on_cell(*e, mesh_, 1);
    const char* message = "Quadrature has not been initialized!";
    // Internal errors: the message inside the internal-error text.
    EXPECT_TRUE(contains(error_of([&] { e->volume_weights(); }), message));
    EXPECT_TRUE(contains(error_of([&] { e->surface_weights(); }), message));
    EXPECT_TRUE(contains(error_of([&] { e->leg_weights(1); }), message));
}

// Cell 2 of the square is the right triangle (0,0), (1,1), (0,1); its sides
// are opposite local nodes 1, 2, 3.
TEST_F(EvaluatorQuadrature, TriangleVolumeAndSideWeights) {
    mesh_testing::two_triangles(mesh_);
    triangle_rules();
    BorrowedEvaluator e(ctx_->index);
    on_cell(*e, mesh_, 2);
    e->volume_weights();
    ASSERT_EQ(e->nvquad, 7);
    double area = 0, moment_x = 0, first = 0;
    for (int i = 1; i <= e->nvquad; ++i) {
        Locator& at = e->vquadloc[i];
        area += at.weight;
        moment_x += at.weight * at.x;
        first += at.weight * at.bweight[1];
        EXPECT_EQ(at.bupwind[1], 0);
        EXPECT_EQ(at.btest[2], at.bweight[2]);
    }
    EXPECT_NEAR(area, 0.5, tol);
    EXPECT_NEAR(e->element.measure, 0.5, tol);
    EXPECT_NEAR(moment_x, 0.5 / 3, tol);  // centroid x 1/3 times the area
    EXPECT_NEAR(first, 0.5 / 3, tol);     // each hat function integrates to area / 3

    e->surface_weights();
    ASSERT_EQ(e->nsquad, 3);
    // Outward normal times length of each side: opposite (0,0) the top edge
    // y = 1, opposite (1,1) the edge x = 0, opposite (0,1) the diagonal.
    const DPoint3 expected[4] = {{}, {0, 1, 0}, {-1, 0, 0}, {1, -1, 0}};
    double nx = 0, ny = 0, perimeter = 0;
    for (int s = 1; s <= 3; ++s) {
        double sx = 0, sy = 0;
        for (int j = 1; j <= e->nsquad; ++j) {
            Locator& at = e->squadloc[s][j];
            EXPECT_EQ(at.side, s);
            sx += at.wvec[0];
            sy += at.wvec[1];
            perimeter += at.weight;
            // Points lie on their side: the local coordinate s is 0.
            const double c[4] = {at.P, at.Q, at.R, at.S};
            EXPECT_EQ(c[s - 1], 0);
        }
        EXPECT_NEAR(sx, expected[s].x, tol) << "side " << s;
        EXPECT_NEAR(sy, expected[s].y, tol) << "side " << s;
        nx += sx;
        ny += sy;
    }
    EXPECT_NEAR(nx, 0, tol);
    EXPECT_NEAR(ny, 0, tol);
    EXPECT_NEAR(perimeter, 2 + std::sqrt(2.0), tol);
}

TEST_F(EvaluatorQuadrature, TetrahedronVolumeFaceAndLegWeights) {
    mesh_testing::two_tets(mesh_);
    problem_->volume_rule.select(3, 15);
    problem_->side_rule.select(2, 7);
    problem_->leg_rule.select(1, 3);
    BorrowedEvaluator e(ctx_->index);
    on_cell(*e, mesh_, 1);  // (0,0,0), (1,0,0), (0,1,0), (0,0,1)
    e->volume_weights();
    double volume = 0;
    for (int i = 1; i <= e->nvquad; ++i) volume += e->vquadloc[i].weight;
    EXPECT_NEAR(std::fabs(volume), 1.0 / 6, tol);

    e->surface_weights();
    DPoint3 closed{0, 0, 0};
    double area = 0;
    for (int s = 1; s <= 4; ++s) {
        for (int j = 1; j <= e->nsquad; ++j) {
            const Locator& at = e->squadloc[s][j];
            closed = DPoint3{closed.x + at.wvec[0], closed.y + at.wvec[1], closed.z + at.wvec[2]};
            area += std::fabs(at.weight);
        }
    }
    EXPECT_NEAR(closed.x, 0, tol);
    EXPECT_NEAR(closed.y, 0, tol);
    EXPECT_NEAR(closed.z, 0, tol);
    EXPECT_NEAR(area, 1.5 + std::sqrt(3.0) / 2, tol);

    double legs = 0;
    for (int k = 1; k <= 6; ++k) {
        e->leg_weights(k);
        DPoint3 along{0, 0, 0};
        double l = 0;
        for (int i = 1; i <= e->nlquad; ++i) {
            const Locator& at = e->lquadloc[k][i];
            EXPECT_EQ(at.leg, k);
            along = DPoint3{along.x + at.wvec[0], along.y + at.wvec[1], along.z + at.wvec[2]};
            l += at.weight;
        }
        // The weighted tangents add up to the leg's own vector.
        EXPECT_NEAR(std::sqrt(along.x * along.x + along.y * along.y + along.z * along.z), l, tol);
        legs += l;
    }
    EXPECT_NEAR(legs, 3 + 3 * std::sqrt(2.0), 1e-13);
}

TEST_F(EvaluatorQuadrature, WeightChoiceOfAnIntegrand) {
    mesh_testing::two_triangles(mesh_);
    triangle_rules();
    BorrowedEvaluator e(ctx_->index);
    on_cell(*e, mesh_, 1);
    e->volume_weights();
    e->locator = &e->vquadloc[1];
    Tree integrand(TreeOp::realval);
    DVector w;
    integrand.index = static_cast<int>(WeightKind::BaseWate);
    e->galerkin_weights(w, &integrand);
    ASSERT_EQ(w.length, 3);
    EXPECT_EQ(w[2], e->locator->b[2]);
    // Cell 1 is (0,0), (1,0), (1,1): the first hat function is 1 - x.
    integrand.dc1 = 1;
    e->galerkin_weights(w, &integrand);
    EXPECT_NEAR(w[1], -1, tol);
    integrand.dc1 = 4;
    EXPECT_TRUE(contains(error_of([&] { e->galerkin_weights(w, &integrand); }), "Illegal Coord"));
}

TEST_F(EvaluatorQuadrature, UpwindWeights) {
    mesh_testing::two_triangles(mesh_);
    triangle_rules();
    BorrowedEvaluator e(ctx_->index);
    on_cell(*e, mesh_, 1);
    e->volume_weights();
    TreePtr at_rest(vec(0, 0)), flow(vec(1, 0)), diffusion(vec(0.01, 0.01));
    e->upwind_weights(diffusion.get(), at_rest.get(), false, 1);
    for (int i = 1; i <= e->nvquad; ++i) {
        const Locator& at = e->vquadloc[i];
        for (int j = 1; j <= 3; ++j) {
            EXPECT_EQ(at.bupwind[j], 0);
            EXPECT_EQ(at.btest[j], at.bweight[j]);
        }
    }
    // v = (1, 0), h = 1, D = 0.01: h v > 10 D, so alpha = 1 - 2 D / (h v) and
    // s = alpha (0.5 h) / v / 2; the hat gradients along x are -1, 1, 0.
    e->upwind_weights(diffusion.get(), flow.get(), false, 1);
    const double s = (1 - 0.02) * 0.5 / 2;
    const double expected[4] = {0, -s, s, 0};
    for (int i = 1; i <= e->nvquad; ++i) {
        const Locator& at = e->vquadloc[i];
        for (int j = 1; j <= 3; ++j) {
            EXPECT_NEAR(at.bupwind[j], expected[j], tol);
            EXPECT_NEAR(at.btest[j], at.bweight[j] + expected[j], tol);
        }
    }
    EXPECT_EQ(e->locator, &e->element.locator);
    // UPFACTOR and the equation's factor scale the increment.
    problem_->UPFACTOR = 2;
    e->upwind_weights(diffusion.get(), flow.get(), false, 0.5);
    EXPECT_NEAR(e->vquadloc[1].bupwind[2], s, tol);
}

TEST_F(EvaluatorQuadrature, OptimalUpwindCoefficient) {
    struct Case {
        double D, v, h, dt, alpha;
    };
    const double P = 0.005;  // 0.5 v h / D in the series case
    const Case cases[] = {
        {1, 2, 1, 0, 0.313035285499331},            // coth(1) - 1
        {-1, 2, 1, 0, 0.313035285499331},           // the sign of D does not count
        {1, 10.0001, 1, 0, 1 - 2 / 10.0001},        // just above h v = 10 |D|
        {1, 0.01, 1, 0, (1 - P * P / 15) * P / 3},  // P below 0.1: the series
        {0.001, 1, 1, 0.1, 0.1},                    // the Courant number caps it
        {1, 1e-38, 1, 0, 0},                        // at rest
        {1, 1, 0, 0, 0},                            // no extent
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(Evaluator::alpha_opt(c.D, c.v, c.h, c.dt), c.alpha, 1e-14)
            << c.D << " " << c.v << " " << c.h << " " << c.dt;
    }
    // With a time step the coefficient never exceeds v dt / h.
    for (double dt : {1e-3, 1e-2, 0.1, 1.0}) {
        for (double v : {0.1, 1.0, 10.0}) {
            EXPECT_LE(Evaluator::alpha_opt(0.01, v, 0.5, dt), v * dt / 0.5);
        }
    }
}

TEST_F(EvaluatorQuadrature, CellExtentAndOuterProduct) {
    mesh_testing::two_triangles(mesh_);
    BorrowedEvaluator e(ctx_->index);
    on_cell(*e, mesh_, 1);
    const double r = std::sqrt(0.5);
    EXPECT_NEAR(e->vsize(DPoint3{1, 0, 0}), 1, tol);
    EXPECT_NEAR(e->vsize(DPoint3{0, 1, 0}), 1, tol);
    EXPECT_NEAR(e->vsize(DPoint3{r, r, 0}), std::sqrt(2.0), tol);
    DVector a, b;
    a.resize(2, 2);
    b.resize(3, 3);
    a[1] = 1, a[2] = 2;
    b[1] = 3, b[2] = 4, b[3] = 5;
    DMatrix m;
    Evaluator::colrow(m, a, b);
    ASSERT_EQ(m.I, 2);
    ASSERT_EQ(m.J, 3);
    EXPECT_STREQ(m.name, "JM");
    EXPECT_EQ(m(2, 3), 10);
    EXPECT_EQ(m(1, 1), 3);
}

/// The edge ends the tangent test's hook reports: boundary edge 5 runs
/// from node edge_from to node edge_to.
int edge_from = 1, edge_to = 2;

// Cell 1 of the square is (0,0), (1,0), (1,1); its local side 3 runs from
// local node 1 to 2, along +x, and carries boundary 5.
TEST_F(EvaluatorQuadrature, TangentSignFollowsThePathAndTheEdge) {
    mesh_testing::two_triangles(mesh_, true);
    mesh_.set_cell_sbdid(1, 3, 5);
    MeshEvaluation view(mesh_);
    problem_->mesh = &view;
    evaluator_hooks().edge_nodes = [](PDEData&, int edge, int& a, int& b) {
        a = edge_from, b = edge_to;
        return edge == 5;
    };
    BorrowedEvaluator e(ctx_->index);
    on_cell(*e, mesh_, 1);
    LVector path;
    e->tangent_list = &path;
    struct Case {
        int listed;  ///< The path's signed entry for edge 5; 0 not listed.
        int from, to;
        int side;
        double sign;
    };
    const Case cases[] = {
        {5, 1, 2, 3, 1},  {-5, 1, 2, 3, -1}, {-5, 2, 1, 3, 1},
        {0, 2, 1, 3, -1}, {5, 2, 1, 1, 1},  // side 1 is no boundary
    };
    for (const Case& c : cases) {
        path.resize(c.listed ? 2 : 0, 2);
        if (c.listed) path[1] = 7, path[2] = c.listed;
        edge_from = c.from, edge_to = c.to;
        e->tangent_sign = 0.5;
        e->tangent_setup(c.side, 0);
        EXPECT_EQ(e->tangent_sign, c.sign) << c.listed << " " << c.from << c.to << " " << c.side;
    }
    // TANGENTIAL takes the sign: the side's tangent is +x, the sign -1.
    path.resize(1, 2);
    path[1] = -5;
    edge_from = 1, edge_to = 2;
    e->tangent_setup(3, 0);
    Locator& at = *e->locator;
    at.localize(DPoint3{0.5, 0, 0});
    at.side = 3;
    Tree* t = make(TreeOp::vtcomp, ValueClass::Scalar, vec(2, 3));
    TreePtr owned(t);
    EXPECT_NEAR(e->eval(t), -2, tol);
    e->tangent_list = nullptr;
    problem_->mesh = nullptr;
}

}  // namespace
