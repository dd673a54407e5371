// The signs of the equations from their Time Jacobians at the first cell of
// a region: a negative mass diagonal gives -1, an equation with nothing to
// tell keeps 0 and is looked at again on the next call.
#include <gtest/gtest.h>

#include <memory>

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

}  // namespace
