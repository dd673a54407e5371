// What evaluation reads of a mesh through its view: the anchor point and
// degree class of each local basis function (the reversed point where a
// cell runs against its side's reference node), the coefficient and node
// counts, the live cells and the basis id, for a computational mesh and for
// a mesh without a numbering.

#include <gtest/gtest.h>

#include "MeshTesting.h"
#include "mesh/Basis.h"
#include "mesh/BasisTable.h"
#include "mesh/CompMesh.h"
#include "mesh/MeshEntities.h"
#include "mesh/MeshEvaluation.h"
#include "toolkit/PointTable.h"

namespace {

class MeshEvaluationTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { BasisTable::build(); }
};

TEST_F(MeshEvaluationTest, CubicAnchorPointsFollowTheSideReferences) {
    CompMesh m(nullptr, 0, 0);
    mesh_testing::two_triangles(m, true);
    m.set_basis(2, 3, 0);
    m.build_coefficients();
    m.validsiderefs = 1;
    m.srefnode.resize(m.nsides, m.sidemax);
    for (int k = 1; k <= 3; ++k) m.srefnode[m.sidix(1, k)] = m.nodix(1, MeshLocal::tri_side[k][0]);
    m.srefnode[m.sidix(1, 2)] = m.nodix(1, 1);  // cell 1 runs against side 2
    MeshEvaluation view(m);
    const Basis& b = *m.basis;
    int reversed = 0;
    for (int a = 1; a <= b.Ndof; ++a) {
        const DofCode code = b.codes[a - 1];
        int degree = 0;
        const LocalPoint& p = view.dof_point(1, a, degree);
        const bool against =
            (code & 0x400) && (code & 7) == side_coefficient && ((code >> 3) & 7) == 2;
        EXPECT_EQ(&p, against ? &(*b.altpoints)[a] : &(*b.nodepoints)[a]) << a;
        // Vertices are nodal, the side pairs and the centre cubic.
        const int kind = code & 7;
        EXPECT_EQ(degree, kind == node_coefficient
                              ? 1
                              : (kind == side_coefficient && !(code & 0x400) ? 2 : 3))
            << a;
        reversed += against;
    }
    EXPECT_GT(reversed, 0);
    EXPECT_EQ(view.coefficient_count(), m.meshdof);
    EXPECT_EQ(view.node_count(), 4);
    EXPECT_EQ(view.basis_id(), b.id);
    EXPECT_TRUE(view.cell_live(1) && view.cell_live(2));
    EXPECT_FALSE(view.cell_live(0) || view.cell_live(3));
    m.expunge(2);
    EXPECT_FALSE(view.cell_live(2));
}

// Without a numbering a node carries the one coefficient of a linear field.
TEST_F(MeshEvaluationTest, AMeshWithoutNumberingAnchorsAtTheTabledPoints) {
    TestMesh m;
    mesh_testing::two_triangles(m);
    MeshEvaluation view(m);
    const Basis& b = *m.basis;
    for (int a = 1; a <= 3; ++a) {
        int degree = 0;
        EXPECT_EQ(&view.dof_point(2, a, degree), &(*b.nodepoints)[a]);
        EXPECT_EQ(degree, 1);
    }
    EXPECT_EQ(view.coefficient_count(), 4);
    EXPECT_EQ(view.basis_id(), b.id);
}

}  // namespace
