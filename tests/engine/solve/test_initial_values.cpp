// The starting solution on the 4 x 4-node square [0, 3]^2: value conditions
// before initial values, the mean of a coefficient shared by cells of two
// regions, zero coefficients above a variable's degree class, exact
// interpolation of a quadratic, two passes for an initial value that reads a
// variable, initial derivatives and the start vectors of an eigenvalue run.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "../domain/DomainTesting.h"
#include "../expr/EvalTestSupport.h"
#include "../mesh/MeshTesting.h"
#include "domain/Domain.h"
#include "domain/Region.h"
#include "expr/Formulas.h"
#include "mesh/BasisTable.h"
#include "mesh/CompMesh.h"
#include "mesh/MeshEntities.h"
#include "mesh/MeshEvaluation.h"
#include "runtime/RTException.h"
#include "expr/BCSetList.h"
#include "solve/InitialVal.h"
#include "toolkit/RanTable.h"

using namespace eval_testing;
using domain_testing::line_edge;

namespace {

// Builds a small two-region domain and a triangle mesh, hands both to a problem by hand, runs one
// of the starting-value routines and compares the stored coefficients with values worked out on
// paper. Small expression trees made by the helpers at the top stand in for a parsed script. The
// order of calls matters: the fixture prepares domain and tables, `build` fixes the basis, numbers
// the coefficients and shapes `uset`, and only then are trees and conditions added and a routine
// run. The problem holds plain pointers to fixture members, so these are cleared before the
// members go. Indices start at 1 throughout.
Tree* node(TreeOp op, Tree* a, Tree* b) {
    Tree* t = new Tree(op);
    t->left = a;
    t->right = b;
    t->nleaf = 2;
    return t;
}

// A leaf that reads variable v. The leaf count is set to 0 because the tree is made by hand, and
// the second constructor argument carries the variable's number, not a child.
Tree* variable_leaf(int v) {
    Tree* t = new Tree(TreeOp::varble, v);
    t->nleaf = 0;
    return t;
}

// A leaf that reads a position coordinate: the tests compare axis 1 with x and axis 2 with y.
Tree* coordinate(int axis) {
    Tree* t = new Tree(TreeOp::coordop, axis);
    t->nleaf = 0;
    return t;
}

// Shared setting for the tests: two fields u and v, both active in two regions. No mesh is
// generated here, since each test picks its own order through `build`. A test that needs a global
// or time derivatives reshapes `uset` afterwards, because `build` shapes it for two fields without
// either.
class InitialValues : public EvalFixture {
protected:
    static void SetUpTestSuite() { BasisTable::build(); }
    void SetUp() override {
        EvalFixture::SetUp();
        d = std::make_unique<Domain>(&slot_, nullptr);
        d->dimension = 2;
        // The four edges run round the square from the origin, so they get the numbers 1 bottom, 2
        // right, 3 top, 4 left. `build` assigns its side ids by the same order, and `bottom_value`
        // relies on edge 1 being the bottom.
        line_edge(*d, 0, 0, 3, 0);
        line_edge(*d, 3, 0, 3, 3);
        line_edge(*d, 3, 3, 0, 3);
        line_edge(*d, 0, 3, 0, 0);
        for (int r = 1; r <= 2; ++r) {
            const int k = d->regions.add(includereg, 0, 1);
            // Three entries for two variables, because slot 0 is not used. The same holds for the
            // problem's own activity table below.
            d->regions[k]->varactive.resize(3, 3);
            for (int v = 1; v <= 2; ++v) d->regions[k]->varactive[v] = 1;
        }
        problem_->variable_count = 2;
        problem_->variables.resize(3);
        problem_->variable(1).name.assign("u");
        problem_->variable(2).name.assign("v");
        problem_->bc_table = &table;
        problem_->region_count = 2;
        problem_->varactive.assign(3, std::vector<uint8_t>(3, 1));
        problem_->formulas = &formulas;
        problem_->volume_rule.select(2, 7);
        mesh = std::make_unique<CompMesh>(&slot_, 0, 0);
    }
    void TearDown() override {
        // The problem outlives these objects within the fixture, so its pointers to them are
        // dropped first. The mesh goes before the domain because it keeps a pointer to it.
        problem_->bc_table = nullptr;
        problem_->formulas = nullptr;
        problem_->mesh = nullptr;
        problem_->current_solution = nullptr;
        mesh.reset();
        d.reset();
        EvalFixture::TearDown();
    }
    /// The square's 18 triangles at the order, outer sides on edges 1-4
    /// (bottom, right, top, left), and "uset" shaped for it.
    void build(int order) {
        mesh_testing::square_grid(*mesh, 4, true);
        // The order has to be set before `build_coefficients`, which numbers the coefficients for
        // the current basis: nodes only at order 1, nodes and sides at order 2.
        mesh->set_basis(2, order, 0);
        mesh->domain = d.get();
        for (int s = 1; s <= mesh->nsides; ++s) {
            // A side with a second cell lies inside the square and belongs to no edge.
            if (mesh->sidecells(s, 2) != 0) continue;
            const DPoint3 p = end(s, 1), q = end(s, 2);
            // Both ends must lie on the line. A corner node is on two edges, so one end alone
            // would not decide: the bottom side from (2, 0) to (3, 0) has an end on x = 3 and
            // still gets 1. What fails the first three tests lies on x = 0.
            mesh->sbdid[s] = p.y == 0 && q.y == 0   ? 1
                             : p.x == 3 && q.x == 3 ? 2
                             : p.y == 3 && q.y == 3 ? 3
                                                    : 4;
            mesh->sidekind[s] = static_cast<uint8_t>(EntityKind::Edge);
        }
        mesh->build_coefficients();
        view = std::make_unique<MeshEvaluation>(*mesh);
        problem_->mesh = view.get();
        counts.resize(2, 2);
        // Both variables get the full number of coefficients per cell, 3 at order 1 and 6 at order
        // 2. A lower degree class is set separately by the test that needs one.
        counts[1] = counts[2] = static_cast<uint8_t>(mesh->basis->Ndof);
        problem_->uset.resize(2, 0, false, &counts);
        problem_->current_solution = &problem_->uset;
    }
    /// End k of outer side s.
    DPoint3 end(int s, int k) const {
        const int c = mesh->sidecells(s, 1);
        int found = 0;
        for (int j = 1; j <= 3; ++j) {
            // Side j of a triangle lies opposite its node j, so skipping the index of side s
            // leaves exactly its two end nodes, which are counted off until the k-th is reached.
            if (mesh->sidix(c, j) == s) continue;
            if (++found == k) return mesh->pos[mesh->nodix(c, j)];
        }
        return {};
    }
    /// The initial value of variable v in both regions (one tree each).
    void initial(int v, Tree* region1, Tree* region2 = nullptr) {
        // The lists are sized on the first call only; a later call for the other variable just
        // sets its entries.
        if (formulas.initial_value_trees.count < 2) {
            formulas.initial_value_trees.resize(2, 2);
            for (int r = 1; r <= 2; ++r) formulas.initial_value_trees[r].resize(2, 2);
        }
        formulas.initial_value_trees[v].set(1, region1);
        // Without a second tree region 2 gets a copy, so that no tree is entered under two
        // regions.
        formulas.initial_value_trees[v].set(2, region2 ? region2 : Tree::copy(region1));
    }
    /// A value condition of variable v on the bottom edge, for both regions.
    void bottom_value(int v, double value) {
        // The condition is reached in two steps: `b` is its row in the table, and the tag list
        // holds one such row per variable, with 0 for a variable without a condition. The edge
        // stores only the number of that tag list. With v = 1 the list reads b, 0, so the second
        // variable stays free on the edge.
        const int b = table.find_or_add(new Tree(value), bc_value, v, 0);
        table[b].regions.push(1);
        table[b].regions.push(2);
        NVector tags;
        tags.resize(2, 2);
        tags[1] = tags[2] = 0;
        tags[v] = static_cast<uint16_t>(b);
        d->edges[1]->bcset = table.tags.find_or_add(tags);
    }
    void init_ss() {
        BorrowedEvaluator E(*mesh, &problem_->uset, ctx_->index, 0);
        InitialVal::init_ss(*problem_, *mesh, *E);
    }
    // Goes through the node's coefficient number, since node n does not have to own coefficient n.
    double node_value(int v, int n) const {
        return problem_->uset.values[v][mesh->nodecoflist[1][n]];
    }

    BCSetList table;
    Formulas formulas;
    BVector counts;
    std::unique_ptr<Domain> d;
    std::unique_ptr<CompMesh> mesh;
    std::unique_ptr<MeshEvaluation> view;
};

// The two corner nodes at y = 0 also touch the left or right edge, which has no condition, and
// must still take 2. The second variable checks that the condition does not spill over to others
// on the same edge.
TEST_F(InitialValues, AValueConditionBeatsTheInitialValueOnItsCoefficients) {
    build(1);
    initial(1, new Tree(5.0));
    initial(2, new Tree(7.0));
    bottom_value(1, 2.0);
    init_ss();
    for (int n = 1; n <= mesh->nnodes; ++n) {
        const bool bottom = mesh->pos[n].y == 0;
        EXPECT_DOUBLE_EQ(node_value(1, n), bottom ? 2.0 : 5.0) << n;
        EXPECT_DOUBLE_EQ(node_value(2, n), 7.0) << "v has no condition, node " << n;
    }
}

TEST_F(InitialValues, ANodeSharedByTwoRegionsTakesTheMeanOfItsCells) {
    build(1);
    // Region 2 is the cells right of x = 1.5 (by centroid): its value is 1.
    for (int c = 1; c <= mesh->ncells; ++c) {
        double x = 0;
        for (int k = 1; k <= 3; ++k) x += mesh->pos[mesh->nodix(c, k)].x / 3;
        // The cut at 1.5 runs through the middle column: its triangles have centroids at x = 4/3
        // or 5/3, so each square there is split between the regions. Nodes on x = 1 and x = 2
        // therefore can see both regions.
        mesh->cellreg[c] = x > 1.5 ? 2 : 1;
    }
    initial(1, new Tree(0.0), new Tree(1.0));
    initial(2, new Tree(0.0));
    init_ss();
    for (int n = 1; n <= mesh->nnodes; ++n) {
        int k = 0, m = 0;
        const LVector& cells = mesh->nodecells[n];
        // Counts the cells round the node by region, m for region 2 and k for the rest. With the
        // values 1 and 0 the mean is m / (k + m): one region 2 cell among six gives 1/6.
        for (int i = 1; i <= cells.length; ++i) (mesh->cellreg[cells[i]] == 2 ? m : k) += 1;
        EXPECT_DOUBLE_EQ(node_value(1, n), static_cast<double>(m) / (k + m)) << n;
    }
}

TEST_F(InitialValues, AQuadraticIsInterpolatedExactlyAndALinearVariableGetsNoSideValues) {
    build(2);
    // The basis is quadratic for both, so only the degree class separates them: the same x^2 keeps
    // its side part in the first variable and loses it in the second.
    problem_->variable(1).degree_class = 2;
    problem_->variable(2).degree_class = 1;
    initial(1, node(TreeOp::mulop, coordinate(1), coordinate(1)));
    initial(2, node(TreeOp::mulop, coordinate(1), coordinate(1)));
    init_ss();
    for (int n = 1; n <= mesh->nnodes; ++n) {
        const double x = mesh->pos[n].x;
        EXPECT_NEAR(node_value(1, n), x * x, 1e-12) << n;
        EXPECT_NEAR(node_value(2, n), x * x, 1e-12) << n;
    }
    // The side function of a quadratic along a side of x-extent dx carries
    // -dx^2 / 4 for x^2 (the two cells of an inner side agree, so the mean
    // is exact); the class-1 variable has 0 there.
    for (int s = 1; s <= mesh->nsides; ++s) {
        const int c = mesh->sidecells(s, 1);
        std::vector<DPoint3> ends;
        for (int j = 1; j <= 3; ++j)
            if (mesh->sidix(c, j) != s) ends.push_back(mesh->pos[mesh->nodix(c, j)]);
        // At the midpoint x^2 lies dx^2 / 4 below the mean of its end values. From x = 0 to 1 that
        // is 0.25 against 0.5, hence a coefficient of -0.25; a vertical side has dx = 0 and
        // expects 0.
        const double dx = ends[0].x - ends[1].x;
        const int a = mesh->sidecoflist[1][s];
        EXPECT_NEAR(problem_->uset.values[1][a], -dx * dx / 4, 1e-12) << s;
        EXPECT_EQ(problem_->uset.values[2][a], 0) << s;
    }
}

TEST_F(InitialValues, AnInitialValueReadingAVariableTakesTheFirstPassValues) {
    build(1);
    initial(1, new Tree(1.0));
    // The tree reads u, so its result is right only if u already holds its value 1 when v is
    // evaluated.
    initial(2, node(TreeOp::addop, variable_leaf(1), new Tree(1.0)));
    init_ss();
    for (int n = 1; n <= mesh->nnodes; ++n) {
        EXPECT_DOUBLE_EQ(node_value(1, n), 1) << n;
        EXPECT_DOUBLE_EQ(node_value(2, n), 2) << "v = u + 1 after the second pass, node " << n;
    }
}

TEST_F(InitialValues, AMeshMoverStartsAtItsCoordinateAndGlobalsAtTheirTrees) {
    build(1);
    // The third variable is added after `build`, so every table sized for two variables has to
    // grow with it. As a global it has no row of coefficients: its value goes to `globals[1]`, the
    // first global, not to a slot numbered 3.
    problem_->variable_count = 3;
    problem_->variables.resize(4);
    problem_->variable(3).name.assign("g");
    problem_->variable(3).global = true;
    problem_->variable(3).kind = 2;
    problem_->variable(2).move_coord = 2;
    problem_->varactive.assign(4, std::vector<uint8_t>(3, 1));
    initial(1, new Tree(0.5));
    // A decoy: the variable moves coordinate 2, so each node must start at its y and the 9 must
    // not show up anywhere.
    initial(2, new Tree(9.0));
    formulas.initial_values.resize(3, 3);
    formulas.initial_values[3] = new Tree(4.25);
    problem_->uset.resize(2, 1, false, &counts);
    init_ss();
    ASSERT_GE(problem_->uset.globals.length, 1);
    EXPECT_DOUBLE_EQ(problem_->uset.globals[1], 4.25);
    for (int n = 1; n <= mesh->nnodes; ++n) EXPECT_DOUBLE_EQ(node_value(2, n), mesh->pos[n].y) << n;
}

TEST_F(InitialValues, InitialDerivativesOnlyForVariablesThatGiveOne) {
    build(1);
    problem_->time_dependent = true;
    // Shaped again with the flag for time derivatives, which `build` leaves off; the results are
    // read from `derivatives`.
    problem_->uset.resize(2, 0, true, &counts);
    problem_->variable(1).initial_rate = 1;
    formulas.initial_rate_trees.resize(2, 2);
    for (int v = 1; v <= 2; ++v) formulas.initial_rate_trees[v].resize(2, 2);
    formulas.initial_rate_trees[1].set(1, coordinate(1));
    formulas.initial_rate_trees[1].set(2, coordinate(1));
    // The second variable has a tree but its `initial_rate` stays unset. The expected 0 shows that
    // the flag decides, not the presence of a tree.
    formulas.initial_rate_trees[2].set(1, new Tree(3.0));
    BorrowedEvaluator E(*mesh, &problem_->uset, ctx_->index, 0);
    InitialVal::init_dt(*problem_, *mesh, *E);
    for (int n = 1; n <= mesh->nnodes; ++n) {
        const int a = mesh->nodecoflist[1][n];
        EXPECT_NEAR(problem_->uset.derivatives[1][a], mesh->pos[n].x, 1e-13) << n;
        EXPECT_EQ(problem_->uset.derivatives[2][a], 0) << "v gives no rate, node " << n;
    }
}

TEST_F(InitialValues, SmoothedInitialValuesKeepALinearFieldAndTakeTheMeshDistance) {
    build(1);
    problem_->time_dependent = true;
    problem_->REGRID = 0;  // The distance is that of the 18 cells.
    problem_->SMOOTHINIT = 1;
    problem_->side_rule.select(1, 3);
    initial(1,
            node(TreeOp::addop, coordinate(1), node(TreeOp::mulop, new Tree(2.0), coordinate(2))));
    initial(2, node(TreeOp::mulop, coordinate(1), coordinate(1)));
    init_ss();
    // Per square of the grid the consecutive vertex pairs of its two cells
    // have squared lengths 1, 1 and 2, 1: 18 cells, sum of 1/h^2 = 31.5.
    EXPECT_NEAR(problem_->SMOOTHDIST, 0.1 * std::sqrt(18 / 31.5), 1e-15);
    // The smoothing term integrates by parts to the Laplacian, which a linear
    // field lacks; what remains is the fit solve's relative tolerance. x^2
    // is no linear field: its fit moves off the interpolated values, which
    // shows that the fit replaced them.
    double moved = 0;
    for (int n = 1; n <= mesh->nnodes; ++n) {
        const DPoint3 p = mesh->pos[n];
        EXPECT_NEAR(node_value(1, n), p.x + 2 * p.y, 1e-5) << n;
        moved = std::max(moved, std::fabs(node_value(2, n) - p.x * p.x));
    }
    EXPECT_GT(moved, 1e-4);
}

TEST_F(InitialValues, OnlyATimeDependentRunRefinesItsInitialMeshAndWithinItsLimits) {
    // A peak the 18 cells resolve badly.
    auto peak = [] {
        // The tree is exp(-4 r^2) about the centre (1.5, 1.5). The centre, where it is 1, is no
        // node; the nearest nodes have r^2 = 0.5 and see only exp(-2), about 0.135. The factors
        // are copied so that no subtree hangs under two parents.
        Tree* dx = node(TreeOp::subop, coordinate(1), new Tree(1.5));
        Tree* dy = node(TreeOp::subop, coordinate(2), new Tree(1.5));
        Tree* r2 = node(TreeOp::addop, node(TreeOp::mulop, dx, Tree::copy(dx)),
                        node(TreeOp::mulop, dy, Tree::copy(dy)));
        Tree* e = new Tree(TreeOp::expop);
        e->left = node(TreeOp::mulop, new Tree(-4.0), r2);
        e->nleaf = 1;
        return e;
    };
    struct Case {
        const char* what;
        bool time_dependent;
        int passes, cell_limit;
        bool refines;
    };
    const Case cases[] = {
        {"a steady run", false, 5, 40000000, false},
        {"a time-dependent run", true, 5, 40000000, true},
        {"a run at its cell limit", true, 5, 18, false},
        {"one pass allowed", true, 1, 40000000, true},
    };
    int one_pass = 0, five_passes = 0;
    for (const Case& c : cases) {
        // Each case needs the unrefined mesh and default settings again. The set-up done by the
        // test framework is taken down first, and the last one made here is left for the framework
        // to take down.
        TearDown();
        SetUp();
        build(1);
        initial(1, peak());
        initial(2, new Tree(1.0));
        problem_->time_dependent = c.time_dependent;
        problem_->INITGRIDLIMIT = c.passes;
        problem_->CELL_LIMIT = c.cell_limit;
        init_ss();
        int cells = 0;
        for (int k = 1; k <= mesh->ncells; ++k)
            cells += (mesh->cellflags[k] & CellFlags::LIVE) ? 1 : 0;
        EXPECT_EQ(cells > 18, c.refines) << c.what << ": " << cells << " cells";
        // The bound is 180 cells, below which a pass may still start, times 4 for the growth
        // allowed in that pass.
        EXPECT_LT(cells, 10 * 18 * 4) << c.what << ": a pass starts only below 10 times the cells";
        // Every coefficient of the refined mesh has its value.
        for (int n = 1; n <= mesh->nnodes; ++n) {
            // Only live nodes are checked. The constant 1 is the expected value at old and new
            // nodes alike, whatever the refinement did.
            if (mesh->nodeflags[n] & NodeFlags::LIVE) {
                EXPECT_DOUBLE_EQ(node_value(2, n), 1) << c.what;
            }
        }
        if (c.passes == 1 && c.refines) one_pass = cells;
        if (c.passes == 5 && c.refines) five_passes = cells;
    }
    EXPECT_GT(five_passes, one_pass) << "later passes refine further";
}

// Uses order 2 so that there are side coefficients beside the nodal ones to check. The switch that
// chooses the kind of start vector must be set before `start`, which runs `init_eigen` at once.
class StartVectors : public InitialValues {
protected:
    void start(int vectors) {
        build(2);
        problem_->eigu.create(vectors);
        BorrowedEvaluator E(*mesh, &problem_->uset, ctx_->index, 0);
        InitialVal::init_eigen(*problem_, *mesh, *E);
    }
    double value(int j, int v, int n) const {
        return problem_->eigu[j].values[v][mesh->nodecoflist[1][n]];
    }
    /// Every coefficient that is not a node's first.
    template <class F>
    void for_other_coefficients(int j, int v, F&& check) const {
        // Marks the coefficients that belong to nodes; the extra entry is for the unused index 0.
        // What stays unmarked goes to the check.
        std::vector<char> nodal(static_cast<size_t>(mesh->meshdof) + 1, 0);
        for (int n = 1; n <= mesh->nnodes; ++n)
            nodal[static_cast<size_t>(mesh->nodecoflist[1][n])] = 1;
        for (int a = 1; a <= mesh->meshdof; ++a)
            if (!nodal[static_cast<size_t>(a)]) check(problem_->eigu[j].values[v][a]);
    }
};

TEST_F(StartVectors, OneInitGivesTheVectorCountAtEveryNodeAndZeroElsewhere) {
    problem_->ONEINIT = 1;
    start(3);
    for (int j = 1; j <= 3; ++j) {
        EXPECT_EQ(problem_->eigenvalues_real[j], 1) << "no initial eigenvalue given";
        EXPECT_EQ(problem_->eigenvalues_imag[j], 0);
        for (int v = 1; v <= 2; ++v) {
            ASSERT_EQ(problem_->eigu[j].values[v].length, mesh->meshdof);
            // The value is the number of vectors, not the number of the vector: all three hold 3,
            // the first as well.
            for (int n = 1; n <= mesh->nnodes; ++n) EXPECT_EQ(value(j, v, n), 3) << j << " " << n;
            for_other_coefficients(j, v, [](double x) { EXPECT_EQ(x, 0); });
        }
    }
}

TEST_F(StartVectors, TrigInitModesVanishOnTheLowestLinesOfTheBox) {
    problem_->TRIGINIT = 1;
    start(2);
    for (int j = 1; j <= 2; ++j)
        for (int n = 1; n <= mesh->nnodes; ++n) {
            const double x = mesh->pos[n].x, y = mesh->pos[n].y;
            // A quarter wave over the box length 3 for j = 1, so the mode is 0 on x = 0 and 1 at x
            // = 3; for j = 2 it is a half wave and returns to 0 at x = 3.
            const double k = j * M_PI / 2 / 3;
            EXPECT_NEAR(value(j, 1, n), std::sin(k * x) * std::sin(k * y), 1e-14) << j << " " << n;
            if (x == 0 || y == 0) {
                EXPECT_NEAR(value(j, 2, n), 0, 1e-15) << j << " " << n;
            }
        }
}

TEST_F(StartVectors, RandomVectorsAreUniformDeviatesAndTheEigenvalueReadsTheVectorNumber) {
    // Twice the mode number: vector 1 expects the eigenvalue 2 and vector 2 expects 4.
    Tree* lambda = node(TreeOp::mulop, new Tree(TreeOp::mode), new Tree(2.0));
    lambda->left->nleaf = 0;
    formulas.set_initial_lambda(lambda);
    RanTable generator;
    generator.seed(7);
    problem_->random = &generator;
    start(2);
    // The generator is local to the test, so the problem must not keep its address.
    problem_->random = nullptr;
    // Started at the wrong ends of the range, so that the first deviate replaces both.
    double lo = 1, hi = 0;
    for (int n = 1; n <= mesh->nnodes; ++n) {
        lo = std::min(lo, value(1, 1, n));
        hi = std::max(hi, value(1, 1, n));
    }
    EXPECT_GE(lo, 0);
    EXPECT_LT(hi, 1);
    EXPECT_GT(hi - lo, 0.1) << "sixteen deviates are not all alike";
    EXPECT_NE(value(1, 1, 1), value(2, 1, 1));
    EXPECT_EQ(problem_->eigenvalues_real[1], 2);
    EXPECT_EQ(problem_->eigenvalues_real[2], 4);
}

TEST_F(InitialValues, ALaterStageKeepsThePreviousSolutionUnlessAskedToStartAgain) {
    build(1);
    initial(1, new Tree(5.0));
    initial(2, new Tree(6.0));
    problem_->stage = 2;
    problem_->uset.values.Resize_rows(2, mesh->meshdof);
    // A mark that no initial value gives, so a kept solution can be told from a new start.
    problem_->uset.values[1].fill(-3);
    InitialVal::initial_val(*problem_, *mesh, 0.5);
    EXPECT_EQ(node_value(1, 1), -3) << "stage 2 keeps the solution";
    // The stage is still 2; only this switch changes between the calls, so the 5 that follows is
    // its doing.
    problem_->REINITIALIZE = 1;
    InitialVal::initial_val(*problem_, *mesh, 0.5);
    EXPECT_EQ(node_value(1, 1), 5);
    EXPECT_EQ(problem_->current_time, 0.5);
}

}  // namespace
