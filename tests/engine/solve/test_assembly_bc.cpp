// The boundary-condition rows of the matrix and the residual on the 4 x 4-node
// unit square: an internal natural boundary shared by its two cells, a value
// at a joint, a point condition off a joint, periodic and rigid rows, and the
// residual's parts and labels.

#include <cmath>
#include <string>

#include "AssemblyTesting.h"
#include "domain/Periodic.h"

using assembly_testing::square;

namespace {

class AssemblyBC : public AssemblyFixture {
protected:
    /// The interior side between nodes a and b.
    int side_between(int a, int b) const {
        for (int s = 1; s <= mesh->nsides; ++s) {
            int p = 0, q = 0;
            mesh->side_endnodes(s, p, q);
            if ((p == a && q == b) || (p == b && q == a)) return s;
        }
        return 0;
    }
    /// The right-hand side at node n of variable 1 after a plain residual.
    double rhs_at(int n) const { return problem.master.rhs_value(1, mesh->nodecoflist[1][n]); }
};

TEST_F(AssemblyBC, AnInternalNaturalBoundaryIsSharedByItsTwoCells) {
    // Nodes 6 and 7 are interior; the side between them borders two cells.
    set_up("VARIABLES\n  u\nEQUATIONS\n  u: div(grad(u)) = 0\n" +
           square("VALUE(u)=0", "NATURAL(u)=1-u", "VALUE(u)=0", "VALUE(u)=0") + "END\n");
    ASSERT_FALSE(HasFatalFailure());
    const int s = side_between(node(1, 1), node(2, 1));
    ASSERT_GT(s, 0);
    ASSERT_GT(mesh->sidecells(s, 2), 0);
    mesh->sbdid[s] = mesh->sbdid[side_between(node(3, 0), node(3, 1))];
    problem.bctables_valid = 0;
    Loading::map_master(problem, *mesh);
    ASSERT_EQ(problem.bct.nbcsides.length, 4) << "three right sides and the inner one";
    // At u = 0 the inner side's integral of 1 x test function is h / 2 at
    // each end, half from each cell; natural rows are subtracted.
    Coupling::build_matrix(problem, *mesh, u, 0);
    Residual::build_residual(problem, *mesh, u, false, false, 0);
    EXPECT_NEAR(rhs_at(node(1, 1)), -h / 2, 1e-14);
    EXPECT_NEAR(rhs_at(node(2, 1)), -h / 2, 1e-14);
    // The matrix takes the same halves: after one step the residual vanishes.
    step();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_LT(residual_norm(), 1e-13);
}

TEST_F(AssemblyBC, AValueAtAJointFixesAFieldOfZeroFlux) {
    set_up(
        "VARIABLES\n  u\nEQUATIONS\n  u: div(grad(u)) = 0\n"
        "BOUNDARIES\n  REGION 1\n    START(0,0) NATURAL(u)=0 LINE TO (1,0) POINT VALUE(u)=2 "
        "LINE TO (1,1) TO (0,1) TO CLOSE\nEND\n");
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(problem.bct.pointbcnodes.length, 1);
    EXPECT_EQ(problem.bct.pointbcnodes[1], node(3, 0));
    ASSERT_EQ(problem.master.B, 1) << "the joint's row is a value row";
    step();
    ASSERT_FALSE(HasFatalFailure());
    for (int n = 1; n <= 16; ++n) EXPECT_NEAR(at(1, n), 2, 1e-10) << n;
    EXPECT_LT(residual_norm(), 1e-12);
    // The same table entry on a node that is no joint is a script error.
    mesh->nodekind[node(3, 0)] = static_cast<uint8_t>(EntityKind::Edge);
    for (int residual = 0; residual < 2; ++residual) {
        auto e = error_of([&] {
            if (residual)
                Residual::build_residual(problem, *mesh, u, true, true, 0);
            else
                Coupling::build_matrix(problem, *mesh, u, 0);
        });
        ASSERT_TRUE(e);
        EXPECT_EQ(e->category, 100);
        EXPECT_NE(message_of(*e).find("Point BC Node is not a Joint"), std::string::npos);
    }
}

TEST_F(AssemblyBC, ValueRowsAreScaledByTheVariablesMagnitudeAndLoadedOncePerSide) {
    set_up("VARIABLES\n  u\nEQUATIONS\n  u: div(grad(u)) + 1 = 0\n" +
           square("VALUE(u)=1", "", "", "") + "END\n");
    ASSERT_FALSE(HasFatalFailure());
    Coupling::build_matrix(problem, *mesh, u, 0);
    Residual::build_residual(problem, *mesh, u, false, false, 0);
    // u - 1 at u = 0, times bige, from each of the two sides at a node; the
    // value rows are subtracted.
    for (int n : {node(0, 0), node(1, 0), node(3, 3)})
        EXPECT_NEAR(rhs_at(n), -2 * problem.bige[1] * (0 - 1), 1e-14) << n;
    // The volume rows at u = x^2: the source (-1 against a hat, -h^2) less
    // the Space Galerkin (minus the stiffness row on x^2, +2 h^2).
    for (int a = 1; a <= mesh->nnodes; ++a)
        u.values[1][mesh->nodecoflist[1][a]] = mesh->pos[a].x * mesh->pos[a].x;
    Residual::build_residual(problem, *mesh, u, false, false, 0);
    EXPECT_NEAR(rhs_at(node(1, 1)), -3 * h * h, 1e-14);
    // Without the boundary terms only the source is left, and no value rows.
    problem.boundary_terms = 0;
    Residual::build_residual(problem, *mesh, u, false, false, 0);
    problem.boundary_terms = 1;
    EXPECT_NEAR(rhs_at(node(1, 1)), -h * h, 1e-14);
    EXPECT_EQ(rhs_at(node(1, 0)), 0);
}

TEST_F(AssemblyBC, PeriodicPairsFoldTheImageRowAndRigidRowsEndAtZero) {
    set_up("VARIABLES\n  u\nEQUATIONS\n  u: div(grad(u)) + 1 = 0\n" +
           square("NATURAL(u)=0", "NATURAL(u)=0", "NATURAL(u)=0", "NATURAL(u)=0") + "END\n");
    ASSERT_FALSE(HasFatalFailure());
    MasterMatrix& m = problem.master;
    Residual::build_residual(problem, *mesh, u, false, false, 0);
    const int a = mesh->nodecoflist[1][node(1, 1)], b = mesh->nodecoflist[1][node(2, 2)];
    const double ra = m.rhs_value(1, a), rb = m.rhs_value(1, b);
    ASSERT_NE(rb, 0);
    Periodic& P = *run.domain.periodics[run.domain.periodics.one_more()];
    P.weights.resize(1, 1);
    P.weights[1] = -1;
    P.coefficient_pairs.set(a, b);
    P.coefficient_pairs.set(a, a);  // a pair of one coefficient is skipped
    Residual::periodicBC_residual(problem, *mesh);
    EXPECT_DOUBLE_EQ(m.rhs_value(1, a), ra - rb);
    EXPECT_EQ(m.rhs_value(1, b), 0);
    // A factor of 0 leaves the variable alone.
    P.weights[1] = 0;
    Residual::build_residual(problem, *mesh, u, false, false, 0);
    Residual::periodicBC_residual(problem, *mesh);
    EXPECT_DOUBLE_EQ(m.rhs_value(1, b), rb);
    // A rigid coefficient of a moving mesh: residual 0 and solution 0, its
    // matrix row bige on the diagonal and nothing else.
    P.coefficient_pairs.create(0, 0);
    problem.rigidcofs.create(0, 1, 4);
    problem.rigidcofs.set(problem.rigidcofs.push(a), 1);
    problem.MOVING = 1;
    u.values[1][a] = 0.25;
    Coupling::build_matrix(problem, *mesh, u, 0);
    const int R = m.row_of(1, a);
    EXPECT_EQ(m.Tmx.row[R].length, 1);
    Residual::build_residual(problem, *mesh, u, false, false, 0);
    problem.MOVING = 0;
    EXPECT_EQ(m.rhs_value(1, a), 0);
    EXPECT_EQ(u.values[1][a], 0);
}

}  // namespace
