// Splits across a periodic boundary: the image cell is split too and the
// four halves are linked across the boundary in opposite pairs; a sliver
// on the image side is refined once more; a periodic triangle whose angle
// opposite the boundary became obtuse is moved across it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "ContainerTesting.h"
#include "RefineTesting.h"
#include "meshgen/CompRefine.h"

using namespace refine_testing;
using testing::HasSubstr;

namespace {

/// Six cells over the periodic square: cell 1 = (0,0),(apex),(0,1) on the
/// left edge with the apex at (x5, 0.5); cell 4 = (1,0),(1,1),(0.95,0.5) a
/// thin one on the right edge, the image side of cell 1's.
std::function<void(CompMesh&)> six_cells(double x5) {
    return [x5](CompMesh& m) {
        m.set_basis(2, 1, 0);
        const DPoint3 p[] = {{0, 0, 0}, {1, 0, 0},    {1, 1, 0},
                             {0, 1, 0}, {x5, 0.5, 0}, {0.95, 0.5, 0}};
        for (const DPoint3& q : p) m.new_node(q, 0);
        const int cells[6][3] = {{1, 5, 4}, {1, 2, 5}, {2, 6, 5}, {2, 3, 6}, {3, 5, 6}, {3, 4, 5}};
        for (const auto& c : cells) m.make_cell2(c[0], c[1], c[2], 1);
    };
}

int periodic_side_of(const CoreMesh& m, int c) {
    for (int k = 1; k <= 3; ++k) {
        if (m.nabor(c, k) < 0) return k;
    }
    return 0;
}

}  // namespace

TEST(PeriodicSplit, SplittingAPeriodicSideSplitsItsImageAndCrossLinksTheHalves) {
    PeriodicSquare sq(grid_fill(5));
    image_testing::PausingMesh& m = sq.m();
    ASSERT_EQ(m.check_mesh("PERIODIC", 831, 0), nullptr);
    // One round: every square's diagonal; the halves then have their
    // longest side on the square's sides, the periodic ones included.
    const int start = m.ncells;
    for (int c = 1; c <= start; ++c) {
        if (!(m.cellflags[c] & CellFlags::SPLITTED)) CoreRefine::refine_cell2(m, c, true);
    }
    ASSERT_EQ(m.check_mesh("ROUND", 831, 0), nullptr);
    int a = 0;
    for (int c = 1; c <= m.ncells && a == 0; ++c) {
        const int k = periodic_side_of(m, c);
        if (k > 0 && m.pos[m.nodix(c, k)].x < 0.5 && CoreRefine::longest_side2(m, c, 0, true) == k)
            a = c;
    }
    ASSERT_GT(a, 0);
    const int cells = m.ncells;
    const int n = CoreRefine::refine_cell2(m, a, true);
    ASSERT_GT(n, 0);
    EXPECT_EQ(m.ncells, cells + 2);  // a and its image, each alone
    const BoundarySplit image = m.splitlist[1], split = m.splitlist[2];
    ASSERT_EQ(split.cellA[0], a);
    const int B = split.cellB[0], A1 = image.cellA[0], B1 = image.cellB[0];
    // Each half meets the opposite-numbered half on the other side.
    EXPECT_EQ(m.nabor(A1, image.faceA[0]), -B);
    EXPECT_EQ(m.nabor(B, split.faceB[0]), -A1);
    EXPECT_EQ(m.nabor(B1, image.faceB[0]), -a);
    EXPECT_EQ(m.nabor(a, split.faceA[0]), -B1);
    const int sa = m.sidix(a, split.faceA[0]), sB = m.sidix(B, split.faceB[0]);
    const int sA1 = m.sidix(A1, image.faceA[0]), sB1 = m.sidix(B1, image.faceB[0]);
    EXPECT_EQ(m.sideimage[sa], sB1);
    EXPECT_EQ(m.sideimage[sB1], sa);
    EXPECT_EQ(m.sideimage[sB], sA1);
    EXPECT_EQ(m.sideimage[sA1], sB);
    // The image halves are the master halves moved by x + 1.
    for (const auto& [s, t] : {std::pair{sa, sB1}, std::pair{sB, sA1}}) {
        const auto [p, q] = image_testing::ends_of(m, s);
        const auto [u, v] = image_testing::ends_of(m, t);
        EXPECT_NEAR(m.pos[p].x + 1, m.pos[v].x, 1e-15);
        EXPECT_NEAR(m.pos[p].y, m.pos[v].y, 1e-15);
        EXPECT_NEAR(m.pos[q].x + 1, m.pos[u].x, 1e-15);
        EXPECT_NEAR(m.pos[q].y, m.pos[u].y, 1e-15);
    }
    EXPECT_EQ(m.check_mesh("PERIODIC SPLIT", 831, 0), nullptr);
    EXPECT_EQ(m.check_periodics(), nullptr);
    EXPECT_EQ(m.splitnest, 0);
    EXPECT_TRUE(m.pauses.empty());
}

TEST(PeriodicSplit, ASliverOnTheImageSideIsRefinedOnceMoreUnlessItFacesABoundary) {
    struct Case {
        const char* what;
        uint8_t flag;
        bool refined;
    };
    const Case cases[] = {
        {"an interior side opposite the new node", 0, true},
        {"a contact side", SideFlags::JBC, false},
        {"a periodic side", SideFlags::PBC, false},
    };
    for (const Case& c : cases) {
        PeriodicSquare sq(six_cells(0.5));
        image_testing::PausingMesh& m = sq.m();
        ASSERT_EQ(m.check_mesh("SLIVER", 831, 0), nullptr) << c.what;
        // The sides of cell 4 that stay opposite the new node in its halves.
        for (const auto& [u, v] : {std::pair{6, 2}, std::pair{3, 6}}) {
            m.sideflags[image_testing::side_between(m, u, v)] |= c.flag;
        }
        ASSERT_EQ(CoreRefine::longest_side2(m, 1, 0, true), 2);
        EXPECT_GT(CoreRefine::refine_cell2(m, 1, true), 0) << c.what;
        EXPECT_EQ(m.ncells > 8, c.refined) << c.what;
        EXPECT_EQ(m.check_mesh("SLIVER SPLIT", 831, 0), nullptr) << c.what;
        EXPECT_EQ(m.check_periodics(), nullptr) << c.what;
    }
}

TEST(PeriodicReconnect, AnObtuseTriangleMovesAcrossThePeriodicBoundary) {
    struct Case {
        double cosine;
        bool moved;
    };
    for (const Case& c : {Case{-0.09, false}, Case{-0.11, true}}) {
        // Cell 1's apex angle opposite its periodic side has this cosine.
        const double x5 = std::sqrt(1 / (2 * (1 - c.cosine)) - 0.25);
        PeriodicSquare sq(six_cells(x5));
        image_testing::PausingMesh& m = sq.m();
        ASSERT_EQ(m.check_mesh("RECONNECT", 831, 0), nullptr);
        const int nodes = m.nnodes;
        CompRefine::reconnect_periodics(m);
        EXPECT_EQ(m.nnodes > nodes, c.moved) << c.cosine;
        EXPECT_EQ(m.check_mesh("RECONNECTED", 831, 0), nullptr) << c.cosine;
        EXPECT_EQ(m.check_periodics(), nullptr) << c.cosine;
        if (!c.moved) continue;
        // Cell 1 now lies beyond x = 1 beside cell 4, its apex the image of
        // the old one; its two other sides face its old neighbours.
        const int apex = m.nnodes;
        EXPECT_NEAR(m.pos[apex].x, 1 + x5, 1e-15);
        EXPECT_NEAR(m.pos[apex].y, 0.5, 1e-15);
        EXPECT_GT(m.node_index(1, apex), 0);
        EXPECT_GT(m.nabor_index(1, 4), 0);
        EXPECT_GT(m.nabor_index(1, -2), 0);
        EXPECT_GT(m.nabor_index(1, -6), 0);
        EXPECT_GT(m.nabor_index(2, -1), 0);
        EXPECT_GT(m.nabor_index(6, -1), 0);
        EXPECT_EQ(mesh_testing::cells_of(m.nodecells[apex]), (std::vector<int>{1}));
        EXPECT_EQ(m.nodecells[5].find(1), 0);
        double area = 0;
        for (int k = 1; k <= m.ncells; ++k) {
            EXPECT_GT(signed_area(m, k), 0) << k;
            area += signed_area(m, k);
        }
        EXPECT_NEAR(area, 1, 1e-14);
    }
}

TEST(PeriodicReconnect, ABrokenPairingIsAMismatch) {
    PeriodicSquare sq(six_cells(0.5));
    image_testing::PausingMesh& m = sq.m();
    const int s = m.sidix(1, 2), t = m.sideimage[s];
    ASSERT_GT(t, 0);
    m.sidecells(t, 2) = -3;
    EXPECT_THAT(error_message([&] { CompRefine::reconnect_periodics(m); }),
                HasSubstr("PERIODIC MISMATCH(1,-3)(-4,4) IN RECONNECT_2D_PERIODICS"));
}
