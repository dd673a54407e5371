// 3-D splits across periodic faces: the unit cube in six tetrahedra,
// periodic in x and y. A leg on the edge of the two periodic faces is split
// on all its images and every new half is linked to its partner; the
// images of a split's nodes are found through the periodic map of the face
// or, off a periodic face, by distance.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "RefineTesting.h"
#include "domain/Face.h"
#include "mesh/CellEnvironment.h"
#include "meshgen/CompRefine.h"

using namespace refine_testing;

namespace {

/// Splits leg (p, q) with its images, as the refinement does.
int split_with_images(CompMesh& m, int p, int q) {
    m.splitlist.reset();
    CellEnvironment& env = CoreRefine::push_splitnest(m, 0);
    const int n = CoreRefine::split_leg_ring3(m, p, q, env);
    m.subdivide_image3(env);
    CoreRefine::pop_splitnest(m);
    return n;
}

}  // namespace

TEST(PeriodicSplit3, ALegOnTheEdgeOfTwoPeriodicFacesIsSplitOnEveryImage) {
    for (const bool y_periodic : {false, true}) {
        PeriodicCube cube(y_periodic);
        image_testing::PausingMesh& m = cube.m();
        ASSERT_EQ(m.check_mesh("CUBE", 831, 0), nullptr);
        ASSERT_EQ(m.check_periodics(), nullptr);
        const double volume = m.totalarea;
        // The z-leg at x = y = 0 and its images at x = 1, y = 1 and both.
        const int p = cube_node_at(m, 0, 0, 0), q = cube_node_at(m, 0, 0, 1);
        ASSERT_GT(split_with_images(m, p, q), 0);
        EXPECT_EQ(m.splitnest, 0);
        EXPECT_EQ(m.imagedepth, 0);
        for (const auto& [x, y] : {std::pair{0.0, 0.0}, {1.0, 0.0}, {0.0, 1.0}, {1.0, 1.0}}) {
            const bool image = x == 0 || y == 0 || y_periodic;
            const bool split = (x == 0 && y == 0) || (x == 1 && y == 0) || (y_periodic && image);
            EXPECT_EQ(cube_node_at(m, x, y, 0.5) > 0, split) << y_periodic << " " << x << " " << y;
            LVector common;
            EXPECT_EQ(
                m.common_cells(common, cube_node_at(m, x, y, 0), cube_node_at(m, x, y, 1)) == 0,
                split)
                << y_periodic << " " << x << " " << y;
        }
        double total = 0;
        for (int c = 1; c <= m.ncells; ++c) total += m.cell_volume3(c);
        EXPECT_NEAR(total, volume, 1e-15);
        EXPECT_EQ(m.check_mesh("IMAGES", 831, 0), nullptr) << y_periodic;
        EXPECT_EQ(m.check_periodics(), nullptr) << y_periodic;
        EXPECT_TRUE(m.pauses.empty());
    }
}

TEST(PeriodicSplit3, TheImagesOfASplitsNodesComeThroughTheFacesMap) {
    PeriodicCube cube;
    image_testing::PausingMesh& m = cube.m();
    const int p = cube_node_at(m, 0, 0, 0), q = cube_node_at(m, 0, 0, 1);
    // The cell holding the leg with a face on x = 0.
    int cell = 0, face = 0;
    for (int c = 1; c <= m.ncells && cell == 0; ++c) {
        if (m.node_index(c, p) == 0 || m.node_index(c, q) == 0) continue;
        for (int k = 1; k <= 4; ++k) {
            if (m.nabor(c, k) < 0 && m.sbdid[m.sidix(c, k)] == 1) {
                cell = c;
                face = k;
            }
        }
    }
    ASSERT_GT(cell, 0);
    int pi, qi, pair;
    ASSERT_TRUE(CompRefine::match_image_split(m, cell, face, p, q, pi, qi, pair));
    EXPECT_EQ(pair, 1);
    EXPECT_EQ(pi, cube_node_at(m, 1, 0, 0));
    EXPECT_EQ(qi, cube_node_at(m, 1, 0, 1));
    // Seen from the image side the map runs back.
    const int image = -m.nabor(cell, face);
    const int back = m.nabor_index(image, -cell);
    int pb, qb;
    ASSERT_TRUE(CompRefine::match_image_split(m, image, back, pi, qi, pb, qb, pair));
    EXPECT_EQ(pb, p);
    EXPECT_EQ(qb, q);
    // Off a periodic face (a contact), the nodes at the same place: here
    // the image cell holds (0,0,0) itself, a neighbour of it (0,0,1).
    m.sbdid[m.sidix(cell, face)] = 5;
    int u, v;
    EXPECT_TRUE(CompRefine::match_image_split(m, cell, face, p, q, u, v, pair));
    EXPECT_EQ(pair, 0);
    EXPECT_EQ(u, p);
    EXPECT_EQ(v, q);
    // A face without an image across it gives nothing.
    int outer = 0, k0 = 0;
    for (int c = 1; c <= m.ncells && outer == 0; ++c) {
        for (int k = 1; k <= 4; ++k) {
            if (m.nabor(c, k) == 0) {
                outer = c;
                k0 = k;
            }
        }
    }
    EXPECT_FALSE(CompRefine::match_image_split(m, outer, k0, p, q, u, v, pair));
}

TEST(PeriodicSplit3, UniformRoundsWithImagesKeepThePeriodicCubeSound) {
    PeriodicCube cube;
    image_testing::PausingMesh& m = cube.m();
    for (int round = 1; round <= 2; ++round) {
        const int start = m.ncells;
        std::vector<double> volume(start + 1);
        for (int c = 1; c <= start; ++c) volume[c] = m.cell_volume3(c);
        for (int c = 1; c <= start; ++c) {
            if (std::fabs(m.cell_volume3(c) - volume[c]) > 1e-15) continue;
            ASSERT_GT(CoreRefine::subdivide3(m, c, true), 0) << round << " " << c;
            ASSERT_EQ(m.check_mesh("ROUND", 831, 0), nullptr) << round << " " << c;
            ASSERT_EQ(m.splitnest, 0);
        }
        double total = 0;
        for (int c = 1; c <= m.ncells; ++c) {
            EXPECT_GT(m.cell_volume3(c), 0);
            total += m.cell_volume3(c);
        }
        EXPECT_NEAR(total, 1, 1e-14) << round;
        EXPECT_EQ(euler3(m), 1) << round;
    }
    EXPECT_EQ(m.check_periodics(), nullptr);
}
