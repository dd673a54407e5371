// Integral constraints in the assembly on the hand-made 4 x 4-node unit
// square: the constraint's Jacobian row "KM" and its residual row "K-",
// where the constraint alone fixes the constant of a pure Neumann problem.

#include <cmath>
#include <memory>
#include <string>

#include "AssemblyTesting.h"
#include "expr/Fit.h"
#include "mesh/MeshEvaluation.h"

using assembly_testing::square;

namespace {

/// The integrals are taken over the problem's evaluation view of the mesh,
/// and are cached items that the solvers renew after each update.
class Constraints : public ViewedAssemblyFixture {
protected:
    void set_up(const std::string& script) {
        AssemblyFixture::set_up(script);
        if (HasFatalFailure()) return;
        view_mesh();
    }
    /// The constraint's residual entry at the current set.
    double constraint_residual(int row) {
        Fit::invalidate_fits(problem, 3, false);
        Residual::build_residual(problem, *mesh, u, false, false, 0);
        return problem.master.r[row];
    }
};

TEST_F(Constraints, AnIntegralConstraintFixesTheNeumannConstant) {
    set_up("VARIABLES\n  u\nEQUATIONS\n  u: div(grad(u)) = 0\nCONSTRAINTS\n  integral(u) = 2\n" +
           square("NATURAL(u)=0", "", "", "") + "END\n");
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(problem.constraint_count, 1);
    const int row = problem.master.constraint_row(1);
    ASSERT_GT(row, 0);
    // The residual is minus (integral - target): the linear u = x integrates
    // exactly to 1/2.
    struct Case {
        double a, bx;  // u = a + bx x
        double expected;
    };
    for (const Case& c : {Case{0, 0, 2}, Case{0, 1, 1.5}, Case{2, 0, 0}}) {
        for (int n = 1; n <= 16; ++n)
            u.values[1][mesh->nodecoflist[1][n]] = c.a + c.bx * mesh->pos[n].x;
        EXPECT_NEAR(constraint_residual(row), c.expected, 1e-14) << c.a << " " << c.bx;
    }
    // The row's entries are the integrals of the basis functions, all of
    // one sign (the step below shows it is the residual's): they sum to the
    // area.
    for (int n = 1; n <= 16; ++n) u.values[1][mesh->nodecoflist[1][n]] = 0;
    Fit::invalidate_fits(problem, 3, false);
    Coupling::build_matrix(problem, *mesh, u, 0);
    const MasterMatrix& m = problem.master;
    double sum = 0, sum_abs = 0;
    for (int p = 1; p <= m.Tmx.row[row].length; ++p) {
        if (m.Tmx.row[row].index[p] == row) continue;
        sum += m.Tmx.row[row].value[p];
        sum_abs += std::fabs(m.Tmx.row[row].value[p]);
    }
    EXPECT_NEAR(std::fabs(sum), 1, 1e-13);
    EXPECT_NEAR(sum_abs, 1, 1e-13);
    // One step: the constant the constraint asks for, and nothing left.
    step();
    for (int n = 1; n <= 16; ++n) EXPECT_NEAR(at(1, n), 2, 1e-12) << n;
    Fit::invalidate_fits(problem, 3, false);
    EXPECT_LT(residual_norm(), 1e-12);
}

}  // namespace
