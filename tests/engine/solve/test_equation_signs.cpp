// The signs of the equations from their Time Jacobians at the first cell of
// a region: a negative mass diagonal gives -1, an equation with nothing to
// tell keeps 0 and is looked at again on the next call.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../expr/EvalTestSupport.h"
#include "../mesh/MeshTesting.h"
#include "expr/Equation.h"
#include "expr/Evaluator.h"
#include "expr/Formulas.h"
#include "expr/SolutionSet.h"
#include "expr/Tree.h"
#include "mesh/BasisTable.h"
#include "mesh/CompMesh.h"
#include "mesh/MeshEvaluation.h"
#include "runtime/RTException.h"
#include "expr/BCSetList.h"
#include "solve/Residual.h"

using namespace eval_testing;

namespace {

Tree* node(TreeOp op, Tree* a = nullptr, Tree* b = nullptr) {
    Tree* t = new Tree(op);
    t->left = a;
    t->right = b;
    t->nleaf = static_cast<uint8_t>(b ? 2 : (a ? 1 : 0));
    return t;
}

/// integral(c * phi) against the Galerkin weights: c times the mass matrix.
Tree* scaled_mass(double c) {
    Tree* t = node(TreeOp::integral, node(TreeOp::mulop, new Tree(c), new Tree(TreeOp::febasis)));
    t->index = 1;
    return t;
}

class EquationSigns : public EvalFixture {
protected:
    static void SetUpTestSuite() { BasisTable::build(); }
    void SetUp() override {
        EvalFixture::SetUp();
        mesh = std::make_unique<CompMesh>(&slot_, 0, 0);
        mesh_testing::square_grid(*mesh, 3, true);
        mesh->build_coefficients();
        counts.resize(2, 2);
        counts[1] = counts[2] = 3;
        u.basis_codes = &counts;
        u.values.Resize_rows(2, mesh->meshdof);
        view = std::make_unique<MeshEvaluation>(*mesh);
        problem_->mesh = view.get();
        problem_->variable_count = 2;
        problem_->variables.resize(3);
        problem_->region_count = 1;
        problem_->current_solution = &u;
        problem_->volume_rule.select(2, 7);
        problem_->side_rule.select(1, 3);
        problem_->formulas = &formulas;
        formulas.equations.pde = &slot_;
    }
    void TearDown() override {
        problem_->formulas = nullptr;
        problem_->bc_table = nullptr;
        problem_->mesh = nullptr;
        problem_->current_solution = nullptr;
        EvalFixture::TearDown();
    }
    /// A field equation of variable v with the Time Jacobian tree in region 1.
    Equation& equation(int v, Tree* time_jacobian) {
        Equation& eq = formulas.equations.at(formulas.equations.add(1));
        eq.variable = v;
        if (time_jacobian) {
            eq.time_jacobian.resize(1, 1);
            eq.time_jacobian[1].resize(2, 2);
            eq.time_jacobian[1][v] = time_jacobian;
        }
        return eq;
    }

    /// A value condition for u in region 1 (or an unlisted region) on the
    /// outer sides along x = at, entered into the side table.
    void value_sides(double at, int region = 1) {
        const int i = table.append();
        table[i].kind = bc_value;
        table[i].variable = 1;
        table[i].regions.push(region);
        problem_->bc_table = &table;
        for (int c = 1; c <= mesh->ncells; ++c) {
            for (int k = 1; k <= 3; ++k) {
                const int side = mesh->sidix(c, k);
                if (mesh->sidecells(side, 2) > 0) continue;
                bool on = true;
                for (int q = 1; q <= 3; ++q)
                    if (q != k && mesh->pos[mesh->nodix(c, q)].x != at) on = false;
                if (!on) continue;
                problem_->bct.vbcsides.push(side);
                const int r = problem_->bct.vbcsides.length;
                problem_->bct.vbcsidemap.Resize_rows(r, 0);
                problem_->bct.vbcsidemap[r].push(1 * 65536 + i);
            }
        }
    }
    /// Region 1's tree of an upwind list.
    static void set_region_tree(treeVECTOR& list, Tree* t) {
        list.resize(1, 1);
        list[1] = t;
    }
    void run_signs() {
        BorrowedEvaluator e(ctx_->index);
        e->bind_mesh(*mesh);
        e->set_solution(&u, 0);
        Residual::equation_signs(*problem_, *mesh, *e);
    }

    BCSetList table;
    Formulas formulas;
    std::unique_ptr<CompMesh> mesh;
    BVector counts;
    SolutionSet u;
    std::unique_ptr<MeshEvaluation> view;
};

TEST_F(EquationSigns, TheMassDiagonalGivesTheSignAndSilenceKeepsZero) {
    Equation& negative = equation(1, scaled_mass(-2));
    Equation& silent = equation(2, nullptr);
    BorrowedEvaluator e(ctx_->index);
    e->bind_mesh(*mesh);
    e->set_solution(&u, 0);
    Residual::equation_signs(*problem_, *mesh, *e);
    EXPECT_EQ(negative.sign, -1);
    EXPECT_EQ(silent.sign, 0);
    // Tried again on the next call, where it now has a positive diagonal.
    silent.time_jacobian.resize(1, 1);
    silent.time_jacobian[1].resize(2, 2);
    silent.time_jacobian[1][2] = scaled_mass(3);
    Residual::equation_signs(*problem_, *mesh, *e);
    EXPECT_EQ(silent.sign, 1);
    EXPECT_EQ(negative.sign, -1) << "a sign once set stays";
}

Tree* vec(Tree* a, Tree* b) {
    return make(TreeOp::vector, ValueClass::Vector, a, b, nullptr);
}

TEST_F(EquationSigns, TheSecondaryUpwindVectorGivesMinusItsFirstNonZeroComponent) {
    struct Case {
        double x, y;
        double sign;
    };
    // Zero components are passed over; all zero leaves the sign open.
    const Case cases[] = {{0, 2, -1}, {-3, 5, 1}, {0, -0.5, 1}, {0, 0, 0}};
    for (const Case& c : cases) {
        Equation& eq = equation(1, nullptr);
        set_region_tree(eq.upwind_diffusion, vec(new Tree(c.x), new Tree(c.y)));
        run_signs();
        EXPECT_EQ(eq.sign, c.sign) << c.x << " " << c.y;
    }
}

TEST_F(EquationSigns, TheUpwindVectorAgainstTheValueBoundaryNormalGivesTheSign) {
    struct Case {
        double boundary;  // x of the value-condition sides
        double wx;
        double sign;
    };
    // Outer normal (-1, 0) on x = 0 and (1, 0) on x = 2 (3 x 3 nodes).
    const Case cases[] = {{0, 1, -1}, {2, 1, 1}, {0, -2, 1}, {2, -2, -1}};
    for (const Case& c : cases) {
        problem_->bct.vbcsides.resize(0, 0);
        problem_->bct.vbcsidemap.Resize_rows(0, 0);
        value_sides(c.boundary);
        ASSERT_EQ(problem_->bct.vbcsides.length, 2);
        Equation& eq = equation(1, nullptr);
        set_region_tree(eq.upwind_velocity, vec(new Tree(c.wx), new Tree(0.0)));
        run_signs();
        EXPECT_EQ(eq.sign, c.sign) << c.boundary << " " << c.wx;
    }
    // No value condition for the equation's variable: nothing to tell.
    Equation& other = equation(2, nullptr);
    set_region_tree(other.upwind_velocity, vec(new Tree(1.0), new Tree(0.0)));
    run_signs();
    EXPECT_EQ(other.sign, 0);
}

TEST_F(EquationSigns, InOneDimensionTheValueEndsOfTheDomainGiveTheSign) {
    // [0, 2] in two line cells; node 2 is inside, nodes 1 and 3 end it.
    view.reset();
    mesh = std::make_unique<CompMesh>(&slot_, 0, 0);
    mesh->set_basis(1, 1, 0);
    for (const double x : {0.0, 1.0, 2.0}) mesh->new_node({x, 0, 0}, 0);
    mesh->make_cell1(1, 2, 1);
    mesh->make_cell1(2, 3, 1);
    mesh->build_coefficients();
    u.values.Resize_rows(2, mesh->meshdof);
    view = std::make_unique<MeshEvaluation>(*mesh);
    problem_->mesh = view.get();
    problem_->bc_table = &table;
    const int value = table.append(), load = table.append();
    table[value].kind = bc_value_point;
    table[value].variable = 1;
    table[load].kind = bc_load_point;
    table[load].variable = 1;
    struct Point {
        int node, bc;
    };
    struct Case {
        std::vector<Point> points;
        const char* wx;  // taken at the centre of the end's cell
        int sign;
    };
    const Case cases[] = {
        {{{1, value}}, "1", 1},  // the first node of its cell: +w
        {{{1, value}}, "-3", -1},
        {{{3, value}}, "1", -1},                    // the second node: -w
        {{{2, value}}, "1", 0},                     // inside the domain: not an end
        {{{1, load}}, "1", 0},                      // no value there
        {{{1, value}, {3, value}}, "x - 0.5", -1},  // 0 at 0.5, 1 at 1.5: the larger
    };
    for (const Case& c : cases) {
        problem_->bct.pointbcnodes.resize(0, 0);
        problem_->bct.pointbcmap.Resize_rows(0, 0);
        for (const Point& p : c.points) {
            problem_->bct.pointbcnodes.push(p.node);
            const int r = problem_->bct.pointbcnodes.length;
            problem_->bct.pointbcmap.Resize_rows(r, 0);
            problem_->bct.pointbcmap[r].push(1);
            problem_->bct.pointbcmap[r].push(p.bc);
        }
        Equation& eq = equation(1, nullptr);
        set_region_tree(eq.upwind_velocity, vec(Reader(c.wx).read(), new Tree(0.0)));
        run_signs();
        EXPECT_EQ(eq.sign, c.sign) << c.points.front().node << " " << c.wx;
    }
}

TEST_F(EquationSigns, FailuresAreScriptErrorsWithTheTreesListed) {
    // A value condition that does not list the region it is looked up in.
    value_sides(0, 7);
    Equation& eq = equation(1, nullptr);
    set_region_tree(eq.upwind_velocity, vec(new Tree(1.0), new Tree(0.0)));
    try {
        run_signs();
        ADD_FAILURE() << "no error";
    } catch (const RTException& x) {
        EXPECT_NE(std::string(x.message.get()).find("Look Up BC in Unlisted Region"),
                  std::string::npos);
    }
    EXPECT_EQ(eq.sign, 0);
    // A vector component that is itself a vector.
    Equation& bad = equation(2, nullptr);
    Tree* root = vec(vec(new Tree(1.0), new Tree(2.0)), new Tree(1.0));
    set_region_tree(bad.upwind_diffusion, root);
    eq.sign = 1;
    try {
        run_signs();
        ADD_FAILURE() << "no error";
    } catch (const RTException& x) {
        // A script error at the failing tree, which stays recorded with its
        // context for the error report.
        EXPECT_EQ(x.category, 100);
        ASSERT_NE(problem_->error_tree, nullptr);
        EXPECT_EQ(problem_->error_context, root);
        const std::string message = x.message.get();
        EXPECT_NE(out_.text().find("EQUATION_SIGNS: " + message + "\nEVALUATING"),
                  std::string::npos)
            << out_.text();
    }
    EXPECT_NE(out_.text().find("IN CONTEXT"), std::string::npos);
}

}  // namespace
