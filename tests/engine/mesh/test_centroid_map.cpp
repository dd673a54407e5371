// The reference centroid of a cell mapped to the plane or space, as the cell
// finder files every cell by it: the mesh keeps the geometric basis values at
// the centroid between calls, so each answer must carry the same bits as the
// plain sum of the basis values evaluated afresh for that very call, on
// straight and curved cells, for each geometric order, and when calls from
// meshes of other bases or other orientation factors come in between.

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "MeshTesting.h"
#include "mesh/Basis.h"
#include "mesh/BasisTable.h"
#include "mesh/Locator.h"

namespace {

/// The centroid computed the plain way: a fresh locator, the geometric basis
/// evaluated at the reference centroid with the context's orientation
/// factors, vertices first and then the bulges, each term added in turn.
DPoint3 plain_centroid(const CoreMesh& m, int cell, const ElementContext& context) {
    DVector v;
    const LocalPoint& c = BasisTable::ref_centroids[m.dim];
    Locator at;
    at.orient = context.orient;
    at.P = c.P;
    at.Q = c.Q;
    at.R = c.R;
    at.S = c.S;
    m.gbasis->values(at, v);
    DPoint3 p{0, 0, 0};
    auto add = [&p](double w, const DPoint3& q) {
        p.x += w * q.x;
        p.y += w * q.y;
        p.z += w * q.z;
    };
    for (int k = 1; k <= m.nvert; ++k) add(v[k], m.pos[m.nodix(cell, k)]);
    if (m.cellflags[cell] & CellFlags::WARPED) {
        if (m.dim == 2) {
            for (int k = 1; k <= 3; ++k) add(v[3 + k], m.bulge[m.sidix(cell, k)]);
        } else {
            for (int k = 1; k <= 6; ++k) add(v[4 + k], m.bulge[m.legix(cell, k)]);
        }
    }
    return p;
}

bool same_bits(const DPoint3& a, const DPoint3& b) {
    return std::memcmp(&a.x, &b.x, sizeof(double)) == 0 &&
           std::memcmp(&a.y, &b.y, sizeof(double)) == 0 &&
           std::memcmp(&a.z, &b.z, sizeof(double)) == 0;
}

/// Moves every node off its grid point and gives every side (leg) a random
/// bulge; where the geometric basis has bulge functions, every other cell
/// is marked curved.
void perturb(CoreMesh& m, int entities, std::mt19937& rng) {
    std::uniform_real_distribution<double> d(-0.3, 0.3);
    for (int n = 1; n <= m.nnodes; ++n) {
        m.pos[n].x += d(rng);
        m.pos[n].y += d(rng);
        if (m.dim == 3) m.pos[n].z += d(rng);
    }
    m.bulge.resize(entities, entities);
    for (int s = 1; s <= entities; ++s) {
        m.bulge[s] = DPoint3{d(rng), d(rng), m.dim == 3 ? d(rng) : 0.0};
    }
    if (m.gbasis->Ndof == m.nvert) return;
    for (int c = 1; c <= m.ncells; c += 2) m.cellflags[c] |= CellFlags::WARPED;
}

struct MeshCase {
    const char* name;
    int dim, order, gorder;
};

class CentroidMap : public ::testing::TestWithParam<MeshCase> {
protected:
    static void SetUpTestSuite() { BasisTable::build(); }
};

TEST_P(CentroidMap, GivesTheSameBitsAsThePlainSumOnEveryCell) {
    const MeshCase& mc = GetParam();
    std::mt19937 rng(1234 + 17 * mc.order + mc.gorder);
    TestMesh m;
    if (mc.dim == 2) {
        mesh_testing::square_grid(m, 4, true);
    } else {
        mesh_testing::two_tets(m);
    }
    m.set_basis(mc.dim, mc.order, mc.gorder);
    perturb(m, mc.dim == 2 ? m.nsides : m.nlegs, rng);

    // A second mesh of the other dimension, mapped between the calls, so the
    // values kept for one basis must not leak into the other.
    TestMesh other;
    if (mc.dim == 2) {
        mesh_testing::two_tets(other);
    } else {
        mesh_testing::square_grid(other, 3, true);
    }

    // Orientation factors as a loaded cubic cell would leave them; they
    // change from call to call as the loaded cell does.
    std::uniform_int_distribution<int> sign(0, 1);
    const double f = m.element.orient[1] != 0 ? std::abs(m.element.orient[1]) : 1.0;
    int curved = 0;
    for (int pass = 0; pass < 3; ++pass) {
        for (int c = 1; c <= m.ncells; ++c) {
            for (int k = 1; k <= 6; ++k) m.element.orient[k] = sign(rng) ? f : -f;
            const DPoint3 want = plain_centroid(m, c, m.element);
            const DPoint3 got = m.map_point(c, m.element);
            if (m.cellflags[c] & CellFlags::WARPED) ++curved;
            EXPECT_TRUE(same_bits(got, want))
                << mc.name << " cell " << c << ": (" << got.x << ", " << got.y << ", " << got.z
                << ") against (" << want.x << ", " << want.y << ", " << want.z << ")";
            if (pass == 1) {
                const int o = 1 + c % other.ncells;
                EXPECT_TRUE(same_bits(other.map_point(o, other.element),
                                      plain_centroid(other, o, other.element)));
            }
        }
    }
    // The bulge terms took part wherever the basis has them.
    EXPECT_EQ(curved > 0, m.gbasis->Ndof > m.nvert) << mc.name;
}

INSTANTIATE_TEST_SUITE_P(
    Bases, CentroidMap,
    ::testing::Values(MeshCase{"tri_P1", 2, 1, 0}, MeshCase{"tri_P2", 2, 2, 0},
                      MeshCase{"tri_P3", 2, 3, 0}, MeshCase{"tri_P3_cubic_map", 2, 3, 3},
                      MeshCase{"tet_P1", 3, 1, 0}, MeshCase{"tet_P2", 3, 2, 0},
                      MeshCase{"tet_P3", 3, 3, 0}, MeshCase{"tet_P3_cubic_map", 3, 3, 3}),
    [](const ::testing::TestParamInfo<MeshCase>& i) { return std::string(i.param.name); });

// The straight centroid is the mean of the vertices whatever the geometric
// order: the kept values must be the centroid values, not those of a point
// left over from an earlier evaluation in the same context.
TEST(CentroidMapValues, AStraightCellMapsToTheMeanOfItsVertices) {
    BasisTable::build();
    TestMesh m;
    mesh_testing::two_triangles(m, true);
    m.set_basis(2, 2, 0);
    Locator at;
    at.orient = m.element.orient;
    at.P = 0.9;
    at.Q = 0.05;
    at.R = 0.05;
    m.gbasis->values(at, m.element.gvalues);
    const DPoint3 c = m.map_point(2, m.element);
    EXPECT_NEAR(c.x, 1.0 / 3, 1e-15);
    EXPECT_NEAR(c.y, 2.0 / 3, 1e-15);
}

}  // namespace
