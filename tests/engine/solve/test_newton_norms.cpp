// The norms of the Newton iteration on a hand-mapped global matrix: the
// residual norm takes every row, constraints too, the convergence norm weighs
// each variable by its range and its row count, and the iteration limit.
#include <gtest/gtest.h>

#include <cmath>

#include "../expr/EvalTestSupport.h"
#include "solve/CGSolve.h"

using namespace eval_testing;

namespace {

class NewtonNorms : public EvalFixture {
protected:
    void SetUp() override {
        EvalFixture::SetUp();
        problem_->variable_count = 3;
        problem_->variables.resize(4);
        problem_->variable(3).global = true;
        problem_->constraint_count = 1;
        MasterMatrix& m = problem_->master;
        m.set_strategy(problem_->strategy);
        m.reset_map();
        // Variable 1 on three nodes, variable 2 on one, global 3, one constraint.
        for (int n = 1; n <= 3; ++n) m.map_row('I', 1, n);
        m.map_row('B', 2, 1);
        m.map_row('G', 3, 1);
        m.map_row('K', 4, 1);
        m.map_matrix();
        m.r.resize(m.T, m.T);
        m.x.resize(m.T, m.T);
    }
};

TEST_F(NewtonNorms, TheResidualNormTakesTheConstraintRowsToo) {
    MasterMatrix& m = problem_->master;
    ASSERT_EQ(m.T, 6);
    // A field that meets its equation while its constraint is unmet is not
    // yet a solution.
    const double r[] = {1, -2, 3, 4, 5, 100};
    for (int i = 1; i <= 6; ++i) m.r[i] = r[i - 1];
    EXPECT_DOUBLE_EQ(CGSolve::res_norm(*problem_), 0.5 * (1 + 4 + 9 + 16 + 25 + 10000));
}

TEST_F(NewtonNorms, TheConvergenceNormIsTheMeanOverVariablesOfTheRelativeRms) {
    MasterMatrix& m = problem_->master;
    const double x[] = {3, 0, 0, 2, 1, 1000};
    for (int i = 1; i <= 6; ++i) m.x[i] = x[i - 1];
    DVector& range = problem_->measure_state.range;
    range.resize(3, 3);
    range[1] = 1;
    range[2] = 4;
    range[3] = 0.5;
    // Variable 1: 9 / 3 rows / 1; variable 2: 4 / 1 / 16; global: 1 / 1 / 0.25.
    const double E = 3 + 0.25 + 4;
    EXPECT_NEAR(CGSolve::convergence(*problem_), std::sqrt(E / 3), 1e-15);
}

TEST_F(NewtonNorms, IterateZeroTakesTheRootOfTheUnknownsPlusTwoThousand) {
    problem_->master.T = 10000;
    problem_->ITERATE = 0;
    EXPECT_EQ(CGSolve::iteration_limit(*problem_), 2100);
    problem_->master.T = 10001;
    EXPECT_EQ(CGSolve::iteration_limit(*problem_), 2100);
    problem_->ITERATE = 7;
    EXPECT_EQ(CGSolve::iteration_limit(*problem_), 7);
}

TEST_F(NewtonNorms, UnsetToleranceSettingsTakeTheirDefaults) {
    problem_->ERRLIM = 0.004;
    problem_->XERRLIM = 0;
    problem_->OVERSHOOT = -1;
    EXPECT_EQ(CGSolve::xerrlim(*problem_), 0.004);
    EXPECT_EQ(CGSolve::overshoot(*problem_), 1e-4);
    problem_->eigen = true;
    EXPECT_EQ(CGSolve::overshoot(*problem_), 1e-6);
    problem_->XERRLIM = 0.01;
    problem_->OVERSHOOT = 0.5;
    EXPECT_EQ(CGSolve::xerrlim(*problem_), 0.01);
    EXPECT_EQ(CGSolve::overshoot(*problem_), 0.5);
}

}  // namespace
