// The matrix assembly and the residual of problems read from short scripts
// over the hand-made 4 x 4-node unit square: the discrete Poisson problem,
// the element space reproduced exactly at the nodes, and the same matrix
// and solution on any number of workers.

#include <cmath>
#include <string>

#include "AssemblyTesting.h"

using assembly_testing::square;

namespace {

const char* poisson = "VARIABLES\n  u\nEQUATIONS\n  u: div(grad(u)) + 1 = 0\n";

class Assembly : public AssemblyFixture {};

TEST_F(Assembly, PoissonWithValueSidesHasTheFivePointRowsAndItsDiscreteSolution) {
    set_up(std::string(poisson) + square("VALUE(u)=0", "", "", "") + "END\n");
    ASSERT_FALSE(HasFatalFailure());
    Coupling::build_matrix(problem, *mesh, u, 0);
    const MasterMatrix& m = problem.master;
    ASSERT_EQ(m.I, 4);
    ASSERT_EQ(m.B, 12);
    // Every cell's diagonal block is minus the P1 stiffness, eigenvalues
    // 0, -1/2, -3/2; the power iteration stops at a relative 1e-3.
    EXPECT_NEAR(problem.bige[1], -1.5, 1.5e-3);
    EXPECT_EQ(problem.pose[1], 0);
    EXPECT_EQ(problem.nege[1], 18);
    for (int n = 1; n <= 16; ++n) {
        const int R = m.row_of(1, n);
        if (boundary_node(n)) {
            EXPECT_NEAR(m.Tmx.get(R, R), 1, 1e-14) << "identity row " << n;
            EXPECT_EQ(m.Tmx.row[R].length, 1) << n;
            // Each boundary node lies on two value sides, each loading bige.
            EXPECT_NEAR(m.BB.get(R - m.I, R - m.I), 2 * problem.bige[1], 1e-14) << n;
            continue;
        }
        EXPECT_NEAR(m.Tmx.get(R, R), 4, 1e-13) << n;
        const int i = (n - 1) % 4, j = (n - 1) / 4;
        for (int p = 1; p <= m.Tmx.row[R].length; ++p) {
            const int C = m.Tmx.row[R].index[p];
            if (C == R) continue;
            ASSERT_LE(C, m.I) << "boundary columns moved into IB";
            int cv = 0, cn = 0;
            m.row_info(C, cv, cn);
            const int ci = (cn - 1) % 4, cj = (cn - 1) / 4;
            const bool grid_neighbour = std::abs(ci - i) + std::abs(cj - j) == 1;
            EXPECT_NEAR(m.Tmx.row[R].value[p], grid_neighbour ? -1.0 : 0.0, 1e-13)
                << n << " -> " << cn;
        }
    }
    Residual::build_residual(problem, *mesh, u, true, true, 0);
    ASSERT_EQ(problem.master.solve(false, 10), 0);
    problem.master.unscale_solution();
    DVector g, k;
    problem.master.scatter_add(u.values, g, k, problem.master.x);
    for (int n = 1; n <= 16; ++n)
        EXPECT_NEAR(at(1, n), boundary_node(n) ? 0.0 : 1.0 / 18, 1e-12) << n;
    EXPECT_LT(residual_norm(), 1e-14);
}

struct SpaceCase {
    const char* name;
    std::string script;
    int order;
    double (*exact)(double, double);
};

class ElementSpace : public AssemblyFixture, public testing::WithParamInterface<SpaceCase> {};

/// Fields the element space holds exactly are reproduced at the nodes; a
/// quadratic's side coefficients are -l^2/4 (the side function is 1 at the
/// side's middle, where x^2 + y^2 lies l^2/4 below the mean of its ends).
TEST_P(ElementSpace, ReproducesTheFieldAtTheNodes) {
    const SpaceCase& c = GetParam();
    set_up(c.script, c.order);
    ASSERT_FALSE(HasFatalFailure());
    step();
    ASSERT_FALSE(HasFatalFailure());
    for (int n = 1; n <= 16; ++n) {
        const DPoint3 p = mesh->pos[n];
        EXPECT_NEAR(at(1, n), c.exact(p.x, p.y), 1e-10) << c.name << " node " << n;
    }
    if (c.order == 2) {
        for (int s = 1; s <= mesh->nsides; ++s) {
            int a = 0, b = 0;
            mesh->side_endnodes(s, a, b);
            const double dx = mesh->pos[a].x - mesh->pos[b].x, dy = mesh->pos[a].y - mesh->pos[b].y;
            EXPECT_NEAR(u.values[1][mesh->sidecoflist[1][s]], -(dx * dx + dy * dy) / 4, 1e-10)
                << "side " << s;
        }
    }
    EXPECT_LT(residual_norm(), 1e-12) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Fields, ElementSpace,
    testing::Values(SpaceCase{"plane",
                              "VARIABLES\n  u\nEQUATIONS\n  u: div(grad(u)) = 0\n" +
                                  square("VALUE(u)=1+2*x+3*y", "", "", "") + "END\n",
                              1, [](double x, double y) { return 1 + 2 * x + 3 * y; }},
                    // The natural value is the outward flux of the divergence term.
                    SpaceCase{
                        "flux",
                        "VARIABLES\n  u\nEQUATIONS\n  u: div(grad(u)) = 0\n" +
                            square("NATURAL(u)=0", "NATURAL(u)=1", "NATURAL(u)=0", "VALUE(u)=0") +
                            "END\n",
                        1, [](double x, double) { return x; }},
                    SpaceCase{"quadratic",
                              "VARIABLES\n  u\nEQUATIONS\n  u: div(grad(u)) = 4\n" +
                                  square("VALUE(u)=x^2+y^2", "", "", "") + "END\n",
                              2, [](double x, double y) { return x * x + y * y; }}),
    [](const testing::TestParamInfo<SpaceCase>& info) { return std::string(info.param.name); });

}  // namespace
