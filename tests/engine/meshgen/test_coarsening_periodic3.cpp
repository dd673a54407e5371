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

/// The cube periodic in x only, with the refinement history and a zero
/// measure per cell that the coarsening reads.
struct PeriodicCubeX : PeriodicCube {
    PeriodicCubeX() : PeriodicCube(false) {
        CompMesh& m = *mesh;
        m.history = 1;
        m.measure.resize(m.ncells, m.ncells);
        m.measure.fill(0);
    }
};

TEST(PeriodicCoarsening3, ALegSplitOnAPeriodicFaceIsJoinedWithItsImage) {
    PeriodicCubeX cube;
    image_testing::PausingMesh& m = *cube.mesh;
    ASSERT_EQ(m.check_periodics(), nullptr);
    const int cells = m.ncells, nodes = m.nnodes, legs = m.nlegs, faces = m.nsides;
    // The z-leg at x = y = 0: two cells round it, its image one cell at x = 1.
    const int p = cube_node_at(m, 0, 0, 0), q = cube_node_at(m, 0, 0, 1);
    m.splitlist.reset();
    CellEnvironment& env = CoreRefine::push_splitnest(m, 0);
    const int split = CoreRefine::split_leg_ring3(m, p, q, env);
    m.subdivide_image3(env);
    CoreRefine::pop_splitnest(m);
    ASSERT_GT(split, 0);
    ASSERT_GT(cube_node_at(m, 1, 0, 0.5), 0) << "the image leg is split too";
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
    EXPECT_EQ(cube_node_at(m, 0, 0, 0.5), 0);
    EXPECT_EQ(cube_node_at(m, 1, 0, 0.5), 0);
    EXPECT_EQ(m.check_mesh("JOINED", 831, 0), nullptr);
    EXPECT_EQ(m.check_periodics(), nullptr);
    // A ring whose image is above the threshold stays.
    PeriodicCubeX again;
    image_testing::PausingMesh& n = *again.mesh;
    n.splitlist.reset();
    CellEnvironment& env2 = CoreRefine::push_splitnest(n, 0);
    const int split2 =
        CoreRefine::split_leg_ring3(n, cube_node_at(n, 0, 0, 0), cube_node_at(n, 0, 0, 1), env2);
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
