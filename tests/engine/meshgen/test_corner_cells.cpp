// Corner cells of an extruded periodic domain split by the refinement's own
// leg split: the unit cube's six tetrahedra round its diagonal.

#include <gtest/gtest.h>

#include <memory>

#include "RefineTesting.h"
#include "mesh/MeshRefineLink.h"

using namespace refine_testing;

TEST(CornerCells, TheLegOppositeBothSelfFacesIsSplitThroughEveryCellRoundIt) {
    const MeshRefineLink saved = mesh_refine_link();
    CoreRefine::link();
    auto m = std::make_unique<CompMesh>(nullptr, 0, 0);
    unit_cube(*m);
    // Cell 3 becomes its own periodic neighbour across its two boundary
    // faces: the one opposite the origin and the one opposite (1,1,1). The
    // leg joining those two vertices is the diagonal all six cells share.
    ASSERT_EQ(m->nabor(3, 1), 0);
    ASSERT_EQ(m->nabor(3, 4), 0);
    m->nabor(3, 1) = -3;
    m->nabor(3, 4) = -3;
    const int nodes = m->nnodes;
    m->fix_corner_cells();
    mesh_refine_link() = saved;

    ASSERT_EQ(m->nnodes, nodes + 1);
    const DPoint3 mid = m->pos[m->nnodes];
    EXPECT_NEAR(mid.x, 0.5, 1e-15);
    EXPECT_NEAR(mid.y, 0.5, 1e-15);
    EXPECT_NEAR(mid.z, 0.5, 1e-15);
    EXPECT_EQ(live_cells(*m), 12);
    EXPECT_EQ(euler3(*m), 1);
    double volume = 0;
    for (int c = 1; c <= m->ncells; ++c) {
        if (!(m->cellflags[c] & CellFlags::LIVE)) continue;
        EXPECT_GT(m->cell_volume3(c), 0) << c;
        volume += m->cell_volume3(c);
    }
    EXPECT_NEAR(volume, 1, 1e-14);
    EXPECT_EQ(m->splitnest, 0);
}
