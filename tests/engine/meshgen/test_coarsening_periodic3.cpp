// Coarsening across a periodic face: a leg split on the face x = 0 of the
// unit cube, periodic in x, is undone together with its image at x = 1,
// and the joined cells are linked across the boundary again.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "RefineTesting.h"
#include "domain/Face.h"
#include "mesh/CellEnvironment.h"
#include "meshgen/CompRefine.h"

using namespace refine_testing;

namespace {

/// The unit cube in six tetrahedra; face 2 (x = 1) is the image of face 1
/// (x = 0) under x + 1; the other faces are plain boundary.
struct PeriodicCubeX {
    std::unique_ptr<Domain> domain = std::make_unique<Domain>();
    std::unique_ptr<image_testing::PausingMesh> mesh =
        std::make_unique<image_testing::PausingMesh>();

    PeriodicCubeX() {
        Domain& d = *domain;
        d.dimension = 3;
        d.tolerance.init();
        d.tolerance.fuzz = 1e-6;
        d.regions.add(includereg, 0, 1);
        for (int f = 1; f <= 6; ++f) d.faces.add(0);
        Periodic& p = *d.periodics[d.periodics.one_more()];
        p.warp_to.identity();
        p.warp_to.m[0][3] = 1;
        p.warp_from.identity();
        p.warp_from.m[0][3] = -1;
        p.face_pairs.set(1, 2);
        d.faces[2]->pimage = 1;
        d.faces[2]->pimage2 = 1;
        CompMesh& m = *mesh;
        unit_cube(m);
        m.domain = &d;
        m.node_bounds();
        for (int s = 1; s <= m.nsides; ++s) {
            if (m.sidecells(s, 2) != 0) continue;
            const int c = m.sidecells(s, 1);
            for (int k = 1; k <= 4; ++k) {
                if (m.sidix(c, k) != s) continue;
                int a, b, e;
                m.face_nodes(c, k, a, b, e);
                const DPoint3 &A = m.pos[a], &B = m.pos[b], &E = m.pos[e];
                auto on = [&](int axis, double v) {
                    auto x = [axis](const DPoint3& P) {
                        return axis == 0 ? P.x : axis == 1 ? P.y : P.z;
                    };
                    return x(A) == v && x(B) == v && x(E) == v;
                };
                int face = 0;
                for (int axis = 0; axis < 3; ++axis) {
                    if (on(axis, 0)) face = 2 * axis + 1;
                    if (on(axis, 1)) face = 2 * axis + 2;
                }
                m.sidekind[s] = static_cast<uint8_t>(EntityKind::Face);
                m.sbdid[s] = face;
            }
        }
        m.map_3d_periodics();
        m.history = 1;
        m.measure.resize(m.ncells, m.ncells);
        m.measure.fill(0);
    }
};

int node_at(const CoreMesh& m, double x, double y, double z) {
    for (int n = 1; n <= m.nnodes; ++n) {
        if (std::fabs(m.pos[n].x - x) + std::fabs(m.pos[n].y - y) + std::fabs(m.pos[n].z - z) <
            1e-12)
            return n;
    }
    return 0;
}

TEST(PeriodicCoarsening3, ALegSplitOnAPeriodicFaceIsJoinedWithItsImage) {
    PeriodicCubeX cube;
    image_testing::PausingMesh& m = *cube.mesh;
    ASSERT_EQ(m.check_periodics(), nullptr);
    const int cells = m.ncells, nodes = m.nnodes, legs = m.nlegs, faces = m.nsides;
    // The z-leg at x = y = 0: two cells round it, its image one cell at x = 1.
    const int p = node_at(m, 0, 0, 0), q = node_at(m, 0, 0, 1);
    m.splitlist.reset();
    CellEnvironment& env = CoreRefine::push_splitnest(m, 0);
    const int split = CoreRefine::split_leg_ring3(m, p, q, env);
    m.subdivide_image3(env);
    CoreRefine::pop_splitnest(m);
    ASSERT_GT(split, 0);
    ASSERT_GT(node_at(m, 1, 0, 0.5), 0) << "the image leg is split too";
    ASSERT_EQ(m.ncells, cells + 3);
    m.measure.resize(m.ncells, m.ncells);
    m.measure.fill(0);
    // A cell whose last split names the node at x = 0.
    int a = 0;
    for (int c = 1; c <= m.ncells && a == 0; ++c) {
        const int local = CoreRefine::last_split_entry(m, c) & 15;
        if (local > 0 && m.nodix(c, local) == split) a = c;
    }
    ASSERT_GT(a, 0);
    for (int c = 1; c <= m.ncells; ++c)
        m.cellflags[c] &= static_cast<uint16_t>(~CellFlags::SPLITTED);
    // The image ring's one pair and the ring's two.
    EXPECT_EQ(CompRefine::merge3(m, a, 0.01), 3);
    EXPECT_EQ(m.splitnest, 0);
    m.mesh_compress();
    EXPECT_EQ(m.ncells, cells);
    EXPECT_EQ(m.nnodes, nodes);
    EXPECT_EQ(m.nlegs, legs);
    EXPECT_EQ(m.nsides, faces);
    EXPECT_EQ(node_at(m, 0, 0, 0.5), 0);
    EXPECT_EQ(node_at(m, 1, 0, 0.5), 0);
    EXPECT_EQ(m.check_mesh("JOINED", 831, 0), nullptr);
    EXPECT_EQ(m.check_periodics(), nullptr);
    // A ring whose image is above the threshold stays.
    PeriodicCubeX again;
    image_testing::PausingMesh& n = *again.mesh;
    n.splitlist.reset();
    CellEnvironment& env2 = CoreRefine::push_splitnest(n, 0);
    const int split2 =
        CoreRefine::split_leg_ring3(n, node_at(n, 0, 0, 0), node_at(n, 0, 0, 1), env2);
    n.subdivide_image3(env2);
    CoreRefine::pop_splitnest(n);
    n.measure.resize(n.ncells, n.ncells);
    n.measure.fill(0);
    for (int c = 1; c <= n.ncells; ++c)
        n.cellflags[c] &= static_cast<uint16_t>(~CellFlags::SPLITTED);
    int b = 0;
    for (int c = 1; c <= n.ncells && b == 0; ++c) {
        const int local = CoreRefine::last_split_entry(n, c) & 15;
        if (local > 0 && n.nodix(c, local) == split2) b = c;
    }
    ASSERT_GT(b, 0);
    // Every cell across face x = 0 from the ring: its image, made large.
    for (int c = 1; c <= n.ncells; ++c)
        for (int k = 1; k <= 4; ++k)
            if (n.nabor(c, k) < 0 && n.node_index(c, split2) > 0) n.measure[-n.nabor(c, k)] = 1;
    const int before = n.ncells;
    EXPECT_EQ(CompRefine::merge3(n, b, 0.01), 0);
    EXPECT_EQ(n.ncells, before);
    EXPECT_EQ(n.splitnest, 0);
}

}  // namespace
