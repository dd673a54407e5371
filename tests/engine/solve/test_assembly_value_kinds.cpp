// NORMAL and TANGENTIAL entries are value-class in the boundary tables (their
// sides are listed with the value sides and their nodes take boundary rows),
// but the side value rows of the matrix and the residual load nothing for
// them: the same square with the bottom's VALUE entry turned into either
// kind keeps every other row as it was.

#include <cmath>
#include <string>

#include "AssemblyTesting.h"
#include "expr/BCSetList.h"

using assembly_testing::square;

namespace {

class ValueKinds : public AssemblyFixture {
protected:
    struct Rows {
        double bb, rhs;
    };
    /// The boundary block's diagonal and the right-hand side at node n
    /// (a boundary node) after a matrix and a residual at u = 0.
    Rows rows_at(int n) {
        const MasterMatrix& m = problem.master;
        const int R = m.row_of(1, mesh->nodecoflist[1][n]);
        EXPECT_GT(R, m.I) << "node " << n << " has a boundary row";
        return {m.BB.get(R - m.I, R - m.I), m.rhs_value(1, mesh->nodecoflist[1][n])};
    }
    void build() {
        Coupling::build_matrix(problem, *mesh, u, 0);
        Residual::build_residual(problem, *mesh, u, false, false, 0);
    }
};

TEST_F(ValueKinds, NormalAndTangentialEntriesAddNothingToTheValueRows) {
    set_up("VARIABLES\n  u\nEQUATIONS\n  u: div(grad(u)) = 0\n" +
           square("VALUE(u)=5", "VALUE(u)=1", "", "VALUE(u)=0") + "END\n");
    ASSERT_FALSE(HasFatalFailure());
    BCSetList& table = *problem.bc_table;
    const int bottom =
        mesh->domain->find_edge_bc(grid_testing::edge_at(run.domain, {0.5, 0, 0}), 1, table);
    ASSERT_GT(bottom, 0);
    ASSERT_EQ(table[bottom].kind, bc_value);
    build();
    const double bige = problem.bige[1];
    // Bottom-left and bottom-right corners, the bottom's inner nodes, and
    // the inner nodes of the left and right sides.
    const int corners[] = {node(0, 0), node(3, 0)}, inner[] = {node(1, 0), node(2, 0)},
              others[] = {node(0, 1), node(0, 2), node(3, 1), node(3, 2)};
    for (int n : inner) {
        EXPECT_NEAR(rows_at(n).bb, 2 * bige, 1e-12) << n;  // both bottom sides
        EXPECT_NEAR(rows_at(n).rhs, 5 * 2 * bige, 1e-12) << n;
    }
    const int listed = problem.bct.vbcsides.length;
    Rows before[4];
    for (int k = 0; k < 4; ++k) before[k] = rows_at(others[k]);
    for (int kind : {bc_normal, bc_tangential}) {
        SCOPED_TRACE(kind);
        table[bottom].kind = kind;
        problem.bctables_valid = 0;
        Loading::map_master(problem, *mesh);
        build();
        EXPECT_EQ(problem.bct.vbcsides.length, listed) << "the bottom's sides stay listed";
        for (int n : inner) {
            EXPECT_EQ(rows_at(n).bb, 0) << n;
            EXPECT_EQ(rows_at(n).rhs, 0) << n;
        }
        // A corner keeps its other side's half.
        EXPECT_NEAR(rows_at(corners[0]).bb, bige, 1e-12);
        EXPECT_NEAR(rows_at(corners[1]).bb, bige, 1e-12);
        EXPECT_NEAR(rows_at(corners[1]).rhs, bige, 1e-12);
        for (int k = 0; k < 4; ++k) {
            EXPECT_NEAR(rows_at(others[k]).bb, before[k].bb, 1e-12) << others[k];
            EXPECT_NEAR(rows_at(others[k]).rhs, before[k].rhs, 1e-12) << others[k];
        }
    }
}

}  // namespace
