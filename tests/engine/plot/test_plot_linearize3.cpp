// Cutting curved tetrahedra of plot meshes into straight ones: counts,
// volumes through a curved map, points on the curved faces, conformity
// between neighbours and boundary ids.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "../mesh/MeshTesting.h"
#include "PlotMeshTesting.h"
#include "mesh/BasisTable.h"
#include "plot/PlotMesh.h"
#include "runtime/RTException.h"
#include "host/GlobalData.h"
#include "LogCapture.h"

namespace {

using namespace plot_mesh_testing;

/// Bend of the curved map (x, y, z) -> (x, y, z + alpha x y).
constexpr double alpha = 0.3;

/// Tetrahedra of the listed vertex quadruples on the given corner points,
/// linked, with faces and legs, on a quadratic geometry whose leg bulges
/// follow the curved map (exact for it: the map is quadratic).
void curved_mesh(PlotMesh& m, const std::vector<DPoint3>& points,
                 const std::vector<std::array<int, 4>>& cells, int order) {
    m.set_basis(3, order, 2);
    for (const DPoint3& p : points) m.new_node({p.x, p.y, p.z + alpha * p.x * p.y}, 0);
    for (auto c : cells) {
        if (CoreMesh::point_volume(m.pos[c[0]], m.pos[c[1]], m.pos[c[2]], m.pos[c[3]]) < 0)
            std::swap(c[1], c[2]);
        m.make_cell3(c[0], c[1], c[2], c[3], 1);
    }
    mesh_testing::link_cells(m, true);
    m.validnabors = 1;
    m.build_leg_lists(false);
    m.bulge.resize(m.nlegs, m.nlegs);
    for (int l = 1; l <= m.nlegs; ++l) {
        int a, b;
        m.leg_endnodes(l, a, b);
        // Straight midpoint of the curved leg versus the map of the midpoint.
        const DPoint3 &p = points[a - 1], &q = points[b - 1];
        const double mx = (p.x + q.x) / 2, my = (p.y + q.y) / 2;
        const double curvedz = (p.z + q.z) / 2 + alpha * mx * my;
        const double straightz = (m.pos[a].z + m.pos[b].z) / 2;
        m.bulge[l] = {0, 0, curvedz - straightz};
    }
    for (int c = 1; c <= m.ncells; ++c) m.cellflags[c] |= CellFlags::WARPED;
    identity_refs(m);
}

double volume(const PlotMesh& m, int& negative) {
    double v = 0;
    negative = 0;
    for (int c = 1; c <= m.ncells; ++c) {
        const double w = CoreMesh::point_volume(m.pos[m.nodix(c, 1)], m.pos[m.nodix(c, 2)],
                                                m.pos[m.nodix(c, 3)], m.pos[m.nodix(c, 4)]);
        if (w <= 0) ++negative;
        v += w;
    }
    return v;
}

int boundary_faces(const PlotMesh& m) {
    int n = 0;
    for (int c = 1; c <= m.ncells; ++c)
        for (int k = 1; k <= 4; ++k) n += m.nabor(c, k) == 0 ? 1 : 0;
    return n;
}

const std::vector<DPoint3> tet_points{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
/// The reference tetrahedron and one beyond its slanted face.
const std::vector<DPoint3> two_points{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}};

struct Case {
    int order, basis, cells, nodes;
};

class CurvedTet : public ::testing::TestWithParam<Case> {};

// The reference tetrahedron under z + alpha x y keeps its volume 1/6: the
// bottom and slanted faces, the only ones with a z-normal, project onto the
// same triangle with the same lattice. The straight pieces keep it exactly
// too, since each piece's volume is linear in its z-offsets and the two
// faces' interpolants of x y cancel the same way; so 1e-14 is rounding.
TEST_P(CurvedTet, PiecesFillTheCurvedCellAndLieOnItsCurvedFaces) {
    const Case c = GetParam();
    PlotMesh m(nullptr, 3);
    curved_mesh(m, tet_points, {{1, 2, 3, 4}}, c.order);
    m.REFCELL[1] = 7;
    m.linearize(BasisTable::records[c.basis]);
    EXPECT_EQ(m.ncells, c.cells);
    EXPECT_EQ(m.nnodes, c.nodes);
    EXPECT_TRUE(in_step(m));
    EXPECT_EQ(m.dim, 3);
    EXPECT_EQ(m.order, 1);
    EXPECT_EQ(m.gorder, 1);
    int negative = 0;
    EXPECT_NEAR(volume(m, negative), 1.0 / 6, 1e-14);
    EXPECT_EQ(negative, 0) << "every piece keeps the parent's orientation";
    for (int k = 1; k <= m.ncells; ++k) EXPECT_EQ(m.REFCELL[k], 7);
    // Every lattice point lies on the curved image: bottom-face points at
    // z = alpha x y, and all points at (x, y, z0 + alpha x y) with x, y, z0
    // on the lattice of n = order.
    const int n = c.cells == 8 ? 2 : 3;
    for (int v = 1; v <= m.nnodes; ++v) {
        const DPoint3& p = m.pos[v];
        const double z0 = p.z - alpha * p.x * p.y;
        for (double t : {p.x, p.y, z0}) EXPECT_NEAR(t * n, std::round(t * n), 1e-12) << v;
        EXPECT_LE(p.x + p.y + z0, 1 + 1e-12);
    }
    EXPECT_EQ(boundary_faces(m), 4 * c.cells / (n == 2 ? 2 : 3)) << "n^2 pieces per face";
}

INSTANTIATE_TEST_SUITE_P(Templates, CurvedTet,
                         ::testing::Values(Case{2, 9, 8, 10}, Case{3, 10, 27, 20},
                                           Case{1, 8, 8, 10}));

TEST(PlotMeshLinearize3, NeighboursShareTheLatticeOfTheirCommonFace) {
    PlotMesh m(nullptr, 3);
    curved_mesh(m, two_points, {{1, 2, 3, 4}, {2, 3, 4, 5}}, 2);
    m.linearize(BasisTable::records[9]);
    EXPECT_EQ(m.ncells, 16);
    EXPECT_EQ(m.nnodes, 14);
    EXPECT_EQ(boundary_faces(m), 24) << "the shared face's four pieces are linked";
    // The new faces: one per distinct triangle.
    EXPECT_EQ(m.nsides, (16 * 4 + 24) / 2);
    int negative = 0;
    volume(m, negative);
    EXPECT_EQ(negative, 0);
}

TEST(PlotMeshLinearize3, TheCubeOfSixBecomesFortyEightOnTwentySevenNodes) {
    std::vector<DPoint3> corners;
    for (int k = 0; k < 8; ++k)
        corners.push_back({double(k & 1), double((k >> 1) & 1), double(k >> 2)});
    const int paths[6][2] = {{2, 4}, {2, 6}, {3, 4}, {3, 7}, {5, 6}, {5, 7}};
    std::vector<std::array<int, 4>> cells;
    for (const auto& p : paths) cells.push_back({1, p[0], p[1], 8});
    PlotMesh m(nullptr, 3);
    curved_mesh(m, corners, cells, 2);
    m.linearize(BasisTable::records[9]);
    EXPECT_EQ(m.ncells, 48);
    EXPECT_EQ(m.nnodes, 27);
    EXPECT_EQ(boundary_faces(m), 6 * 2 * 4);
    int negative = 0;
    // The curved cube's volume: z + alpha x y moves top and bottom alike.
    EXPECT_NEAR(volume(m, negative), 1.0, 1e-14);
    EXPECT_EQ(negative, 0);
    for (int c = 1; c <= m.ncells; ++c) EXPECT_GE(m.REFCELL[c], 1);
}

TEST(PlotMeshLinearize3, LinearSolutionOnStraightGeometryIsLeftAlone) {
    PlotMesh m(nullptr, 3);
    for (const DPoint3& p : tet_points) m.new_node(p, 0);
    m.make_cell3(1, 2, 3, 4, 1);
    m.linearize(BasisTable::records[8]);
    EXPECT_EQ(m.ncells, 1);
    EXPECT_EQ(m.nnodes, 4);
}

TEST(PlotMeshLinearize3, ALegIdReachesItsPointsBeforeAFaceId) {
    PlotMesh m(nullptr, 3);
    curved_mesh(m, tet_points, {{1, 2, 3, 4}}, 2);
    // Face 4 (vertices 1, 2, 3) has id 5, its leg 3 (1 to 2) id 9.
    const int face = m.sidix(1, 4);
    m.sbdid[face] = 5;
    m.sidekind[face] = static_cast<uint8_t>(EntityKind::Face);
    const int leg = m.legix(1, 3);
    m.lbdid[leg] = 9;
    m.legkind[leg] = static_cast<uint8_t>(EntityKind::Edge);
    const DPoint3 a = m.pos[m.nodix(1, 1)], b = m.pos[m.nodix(1, 2)], c = m.pos[m.nodix(1, 3)];
    m.linearize(BasisTable::records[9]);
    auto find = [&m](double x, double y) {
        for (int v = 1; v <= m.nnodes; ++v)
            if (std::fabs(m.pos[v].x - x) < 1e-12 && std::fabs(m.pos[v].y - y) < 1e-12 &&
                std::fabs(m.pos[v].z - alpha * x * y) < 1e-12)
                return v;
        return 0;
    };
    const int on_leg = find((a.x + b.x) / 2, (a.y + b.y) / 2);
    const int on_face = find((b.x + c.x) / 2, (b.y + c.y) / 2);
    ASSERT_GT(on_leg, 0);
    ASSERT_GT(on_face, 0);
    EXPECT_EQ(m.nbdid[on_leg], 9);
    EXPECT_EQ(m.nodekind[on_leg], static_cast<uint8_t>(EntityKind::Edge));
    EXPECT_EQ(m.nbdid[on_face], 5);
    int faces5 = 0, legs9 = 0;
    for (int s = 1; s <= m.nsides; ++s) faces5 += m.sbdid[s] == 5 ? 1 : 0;
    for (int l = 1; l <= m.nlegs; ++l) legs9 += m.lbdid[l] == 9 ? 1 : 0;
    EXPECT_EQ(faces5, 4);
    EXPECT_EQ(legs9, 2);
}

TEST(PlotMeshLinearize3, ANeighbourWithoutTheSharedCornersIsABrokenLink) {
    PlotMesh m(nullptr, 3);
    curved_mesh(m, two_points, {{1, 2, 3, 4}, {2, 3, 4, 5}}, 2);
    // Cell 2 claims cell 1 also across one of its outer faces.
    int k = 0;
    for (int f = 1; f <= 4; ++f)
        if (m.nabor(2, f) == 0) k = f;
    ASSERT_GT(k, 0);
    m.nabor(2, k) = 1;
    try {
        m.linearize(BasisTable::records[9]);
        ADD_FAILURE() << "no error";
    } catch (const RTException& e) {
        EXPECT_STREQ(e.message.get(), "NABOR MATCH FAILED!");
    }
}

TEST(PlotMeshLinearize3, TheTimingSwitchLogsBothStepsInOrder) {
    PlotMesh m(nullptr, 3);
    curved_mesh(m, tet_points, {{1, 2, 3, 4}}, 2);
    process_switches().timing.store(true);
    std::string text;
    {
        LogCapture log;
        m.linearize(BasisTable::records[9]);
        text = log.text();
    }
    process_switches().timing.store(false);
    const auto primary = text.find("Timing: Primary Linearize ms=");
    const auto total = text.find("Timing: Total Linearize ms=");
    ASSERT_NE(primary, std::string::npos) << text;
    ASSERT_NE(total, std::string::npos) << text;
    EXPECT_LT(primary, total);
    EXPECT_NE(text.find("Timing: Pre-Linearize Compress ms="), std::string::npos);
}

}  // namespace
