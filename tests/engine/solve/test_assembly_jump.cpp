// The jump rows of the matrix and residual on the unit square split along a
// contact line at x = 0.5: each side of the line loads its condition's
// Jacobian on its own columns and, negated, on its image's columns, so the
// matrix is the residual's derivative and one step solves the problem.

#include <cmath>
#include <string>

#include "../mesh/ImageTesting.h"
#include "AssemblyTesting.h"

namespace {

class AssemblyJump : public AssemblyFixture {
protected:
    /// The script's conditions on the split square of 5 x 5 nodes (its own
    /// domain: edge 7 the contact line, 6 the left side, 3 the right).
    void set_up_split(const std::string& script) {
        prepare(script);
        if (HasFatalFailure()) return;
        // The regions beside the script's edges, as the domain build leaves
        // them: 1 to 4 round the left region (2 the line), 5 to 7 the right.
        Domain& s = run.domain;
        ASSERT_EQ(s.edges.count, 7);
        for (int e = 1; e <= 7; ++e) {
            if (e <= 4) s.edges[e]->regions.push(1);
            if (e == 2 || e >= 5) s.edges[e]->regions.push(2);
        }
        ASSERT_EQ(formulas.analyze_eq(), 1);
        const int n = problem.variable_count;
        problem.varactive.assign(n + 1, std::vector<uint8_t>(3, 1));
        problem.volume_rule.select(2, 7);
        problem.side_rule.select(1, 3);
        problem.all_active = 1;
        problem.SCALING = 0;
        grid_testing::activate_equations(problem, formulas);
        sq = std::make_unique<image_testing::ContactSquare>();
        Domain& d = *sq->domain;
        // The script's domain: edge 2 the line, 4 the left, 6 the right.
        d.edges[7]->bcset = run.domain.edges[2]->bcset;
        d.edges[6]->bcset = run.domain.edges[4]->bcset;
        d.edges[3]->bcset = run.domain.edges[6]->bcset;
        sq->mesh->split_jumps();
        sq->mesh->build_coefficients();
        mesh.reset(sq->mesh.release());
        problem.master.set_strategy(problem.strategy);
        problem.master.DIRECT = 1;
        Loading::map_active_coefficients(problem, *mesh);
        Loading::map_master(problem, *mesh);
        counts.resize(n, n);
        counts[1] = 3;
        u.resize(1, 0, false, &counts);
        u.values[1].resize(mesh->meshdof, mesh->meshdof);
        for (int a = 1; a <= mesh->meshdof; ++a) u.values[1][a] = 0;
        problem.current_solution = &u;
    }
    /// The stored matrix entry of coefficients a (row) and b (column).
    double entry(int a, int b) const {
        const MasterMatrix& m = problem.master;
        const int R = m.row_of(1, a), C = m.row_of(1, b);
        for (int p = 1; p <= m.Tmx.row[R].length; ++p)
            if (m.Tmx.row[R].index[p] == C) return m.Tmx.row[R].value[p];
        return 0;
    }
    void TearDown() override {
        AssemblyFixture::TearDown();
        sq.reset();
    }
    std::unique_ptr<image_testing::ContactSquare> sq;
};

TEST_F(AssemblyJump, TheJumpRowsAreTheResidualsDerivativeAndOneStepSolves) {
    // Robin conditions on the left and right, across the line a flux of
    // 2 x the jump.
    set_up_split(
        "VARIABLES\n  u\nEQUATIONS\n  u: div(grad(u)) = 0\nBOUNDARIES\n"
        "  REGION 1\n    START(0,0) LINE TO (0.5,0) CONTACT(u)=2*JUMP(u) LINE TO (0.5,1) "
        "NATURAL(u)=0 LINE TO (0,1) NATURAL(u)=-u LINE TO CLOSE\n"
        "  REGION 2\n    START(0.5,0) NATURAL(u)=0 LINE TO (1,0) NATURAL(u)=1-u LINE TO (1,1) "
        "NATURAL(u)=0 LINE TO (0.5,1) TO CLOSE\nEND\n");
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_GT(problem.bct.nbcsides.length, 0);
    MasterMatrix& m = problem.master;
    const int N = mesh->meshdof;
    for (int a = 1; a <= N; ++a) u.values[1][a] = 0.1 * a;
    Coupling::build_matrix(problem, *mesh, u, 0);
    Residual::build_residual(problem, *mesh, u, false, false, 0);
    DVector r0(N, N);
    for (int a = 1; a <= N; ++a) r0[a] = m.rhs_value(1, a);
    // Linear: r(u + e_b) - r(u) = column b, every row, every column.
    for (int b = 1; b <= N; ++b) {
        u.values[1][b] += 1;
        Residual::build_residual(problem, *mesh, u, false, false, 0);
        u.values[1][b] -= 1;
        for (int a = 1; a <= N; ++a)
            EXPECT_NEAR(m.rhs_value(1, a) - r0[a], entry(a, b), 1e-12) << a << " " << b;
    }
    // By hand at the line node (0.5, 0.25), h = 1/4 along the line: the
    // stiffness 2 plus the jump's side mass 2 x (h/6)(1, 4, 1) on its own
    // columns, minus the same mass on its twin's columns.
    int own = 0, twin = 0, below = 0;
    for (int c = 1; c <= N; ++c) {
        const DPoint3 p = mesh->pos[mesh->ucofindex[c]];
        if (p.x != 0.5 || (p.y != 0.25 && p.y != 0)) continue;
        const bool left = mesh->cellreg[mesh->nodecells[mesh->ucofindex[c]][1]] == 1;
        if (p.y == 0.25) (left ? own : twin) = c;
        if (p.y == 0 && !left) below = c;
    }
    ASSERT_TRUE(own && twin && below);
    EXPECT_NEAR(entry(own, own), 2 + 2 * 4 * 0.25 / 6, 1e-13);
    EXPECT_NEAR(entry(own, twin), -2 * 4 * 0.25 / 6, 1e-13);
    EXPECT_NEAR(entry(own, below), -2 * 0.25 / 6, 1e-13);
    step();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_LT(residual_norm(), 1e-12);
    // In x alone: u' = u at 0, u' = 1 - u at 1, the slope s through the
    // line equal to 2 (u+ - u-): s = 2/7, u = s (1 + x) left, 1 - s (2 - x)
    // right, which the linear elements hold exactly.
    const double sl = 2.0 / 7;
    for (int c = 1; c <= N; ++c) {
        const int k = mesh->ucofindex[c];
        const double x = mesh->pos[k].x;
        const bool left = mesh->cellreg[mesh->nodecells[k][1]] == 1;
        EXPECT_NEAR(u.values[1][c], left ? sl * (1 + x) : 1 - sl * (2 - x), 1e-10) << c;
    }
}

}  // namespace
