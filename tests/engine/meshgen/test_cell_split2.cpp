// Splitting of line cells and triangles: uniform rounds of conforming
// longest-side bisection keep the unit square conforming and exact, the
// choice of the side follows the lengths and the boundary rule, a neighbour
// is split directly or refined first, and a curved boundary side splits on
// its curve.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "ContainerTesting.h"
#include "RefineTesting.h"

using namespace refine_testing;
using image_testing::PausingMesh;
using testing::HasSubstr;

namespace {

/// One round: every cell of the round's start that no split of this round
/// has halved yet is refined once.
void uniform_round(CoreMesh& m, const std::function<void()>& after_split) {
    for (int c = 1; c <= m.ncells; ++c) m.cellflags[c] &= ~CellFlags::SPLITTED;
    const int start = m.ncells;
    std::vector<double> area(start + 1);
    for (int c = 1; c <= start; ++c) area[c] = signed_area(m, c);
    for (int c = 1; c <= start; ++c) {
        if (!(m.cellflags[c] & CellFlags::LIVE)) continue;
        if (std::fabs(signed_area(m, c) - area[c]) > 1e-15) continue;
        ASSERT_GT(CoreRefine::refine_cell2(m, c, true), 0) << c;
        after_split();
    }
}

/// A mesh of two triangles given by their node positions: cell 1 = nodes
/// (1, 2, 3), cell 2 = (2, 1, 4), sharing side 3 of cell 1 (nodes 1-2).
void two_cells(CoreMesh& m, const DPoint3 p[4]) {
    m.set_basis(2, 1, 0);
    for (int k = 0; k < 4; ++k) m.new_node(p[k], 0);
    m.make_cell2(1, 2, 3, 1);
    m.make_cell2(2, 1, 4, 1);
    mesh_testing::link_cells(m, true);
    m.validnabors = 1;
}

}  // namespace

TEST(CellSplit2, UniformRoundsQuarterEveryCellAndKeepTheSquareConforming) {
    PausingMesh m;
    unit_square_mesh(m, 5);
    ASSERT_EQ(live_cells(m), 32);
    int splits = 0;
    auto check = [&] {
        ++splits;
        ASSERT_EQ(m.check_mesh("SPLIT", 319, 0), nullptr) << "after split " << splits;
        ASSERT_EQ(m.splitnest, 0);
    };
    uniform_round(m, check);
    uniform_round(m, check);
    EXPECT_EQ(live_cells(m), 4 * 32);
    double total = 0;
    for (int c = 1; c <= m.ncells; ++c) {
        const double a = signed_area(m, c);
        // Every cell is a quarter of an original cell of area 1/32; the
        // midpoints of dyadic coordinates are exact in binary.
        EXPECT_NEAR(a, 1.0 / 128, 1e-14) << c;
        total += a;
    }
    EXPECT_NEAR(total, 1, 1e-14);
    const auto [euler, conforming] = euler2(m);
    EXPECT_EQ(euler, 1);
    EXPECT_TRUE(conforming);
    // Every boundary side keeps its edge; the nodes made on it lie on it.
    for (int s = 1; s <= m.nsides; ++s) {
        int a = 0, b = 0;
        m.side_endnodes(s, a, b);
        EXPECT_EQ(m.sbdid[s], square_edge(m.pos[a], m.pos[b])) << s;
    }
    for (int n = 26; n <= m.nnodes; ++n) {
        const int e = m.nbdid[n];
        if (m.nodekind[n] == static_cast<uint8_t>(EntityKind::Edge)) {
            EXPECT_EQ(e, square_edge(m.pos[n], m.pos[n])) << n;
        } else {
            EXPECT_EQ(square_edge(m.pos[n], m.pos[n]), 0) << n;
        }
    }
    EXPECT_TRUE(m.pauses.empty());
}

TEST(CellSplit2, LongestSideFollowsLengthsTiesAndTheBoundaryRule) {
    struct Case {
        const char* what;
        DPoint3 apex;    // node 3 of cell 1 over the side (0,0)-(1,0)
        bool boundary1;  // side 1 of cell 1 has a boundary id
        bool any;
        int preferred;  // 0 or cell 2
        int expected;
    };
    const Case cases[] = {
        {"equal lengths give the lowest side", {0.5, 1, 0}, false, true, 0, 1},
        {"the longest side", {0, 1, 0}, false, true, 0, 1},
        {"a boundary side is taken when any", {0, 1, 0}, true, true, 0, 1},
        {"a boundary side is skipped but raises the maximum", {0, 1, 0}, true, false, 0, 0},
        // Sides (0,0)-(1,0) = 1, (1,0)-(0,1.1) and (0,1.1)-(0,0): the shared
        // side 3 has squared length 1 against 2.21: below 0.64 of it.
        {"a shared side below 0.8 of the longest is not preferred", {0, 1.1, 0}, false, true, 2, 1},
        // Apex (0.3,0.9): sides^2 1.3, 0.9, shared 1 above 0.64 x 1.3.
        {"a shared side above 0.8 of the longest is preferred", {0.3, 0.9, 0}, false, true, 2, 3},
    };
    for (const Case& c : cases) {
        PausingMesh m;
        const DPoint3 p[4] = {{0, 0, 0}, {1, 0, 0}, c.apex, {0.5, -1, 0}};
        two_cells(m, p);
        if (c.boundary1) {
            m.sbdid[m.sidix(1, 1)] = 7;
            m.sidekind[m.sidix(1, 1)] = static_cast<uint8_t>(EntityKind::Edge);
        }
        EXPECT_EQ(CoreRefine::longest_side2(m, 1, c.preferred, c.any), c.expected) << c.what;
    }
}

TEST(CellSplit2, WithoutAnySideATriangleIsNeverSplitAcrossABoundarySide) {
    PausingMesh m;
    unit_square_mesh(m, 2);
    // Both cells' longest side is the diagonal: split together.
    EXPECT_GT(CoreRefine::refine_cell2(m, 1, false), 0);
    EXPECT_EQ(live_cells(m), 4);
    // Now every cell's longest side is a boundary side: whatever is split,
    // no new node lies on the boundary.
    for (int c = 1; c <= 4; ++c) {
        CoreRefine::refine_cell2(m, c, false);
        EXPECT_EQ(m.splitnest, 0);
        ASSERT_EQ(m.check_mesh("BOUNDARY", 319, 0), nullptr) << c;
    }
    for (int n = 6; n <= m.nnodes; ++n) EXPECT_EQ(square_edge(m.pos[n], m.pos[n]), 0) << n;
    // Allowed, the boundary side of a cell is split.
    const int cells = live_cells(m);
    const int n = CoreRefine::refine_cell2(m, 1, true);
    EXPECT_GT(n, 0);
    EXPECT_GT(live_cells(m), cells);
    EXPECT_EQ(m.check_mesh("BOUNDARY", 319, 0), nullptr);
}

TEST(CellSplit2, ANeighbourIsSplitAcrossTheSharedSideOrRefinedFirst) {
    struct Case {
        const char* what;
        DPoint3 far;    // node 4, the apex of cell 2 below the shared side
        DPoint3 first;  // where the first new node lands
    };
    const Case cases[] = {
        // Cell 2 = (1,0),(0,0),(0.5,-0.8): its longest is the shared side.
        {"shared side longest: both split across it", {0.5, -0.8, 0}, {0.5, 0, 0}},
        // With apex (2.5,-0.5) the longest side of cell 2 runs from (0,0)
        // to the apex: it is refined first, alone on the boundary.
        {"another side longer: the neighbour first", {2.5, -0.5, 0}, {1.25, -0.25, 0}},
    };
    for (const Case& c : cases) {
        PausingMesh m;
        const DPoint3 p[4] = {{0, 0, 0}, {1, 0, 0}, {0.5, 0.6, 0}, c.far};
        two_cells(m, p);
        // Cell 1's longest side must be the shared one for the test to mean it.
        ASSERT_EQ(CoreRefine::longest_side2(m, 1, 0, true), 3) << c.what;
        const double before = signed_area(m, 1) + signed_area(m, 2);
        EXPECT_GT(CoreRefine::refine_cell2(m, 1, true), 0) << c.what;
        ASSERT_GE(m.nnodes, 5);
        EXPECT_NEAR(m.pos[5].x, c.first.x, 1e-15) << c.what;
        EXPECT_NEAR(m.pos[5].y, c.first.y, 1e-15) << c.what;
        // Cell 1 was split across the old shared side: node (0.5, 0) exists.
        bool midpoint = false;
        for (int n = 5; n <= m.nnodes; ++n) midpoint |= m.pos[n].x == 0.5 && m.pos[n].y == 0;
        EXPECT_TRUE(midpoint) << c.what;
        EXPECT_EQ(m.check_mesh("NEIGHBOUR", 319, 0), nullptr) << c.what;
        EXPECT_EQ(m.splitnest, 0);
        double total = 0;
        for (int k = 1; k <= m.ncells; ++k) {
            EXPECT_GT(signed_area(m, k), 0) << c.what << " " << k;
            total += signed_area(m, k);
        }
        EXPECT_NEAR(total, before, 1e-14) << c.what;
    }
}

TEST(CellSplit2, AChainOfLongerNeighboursSplitsFromTheFarEndBack) {
    // A fan about the origin whose radii grow by 1.3: each cell's longest
    // side is shared with the next, below 0.8 of that one's longest, and
    // the last lies on the boundary. Refining the first runs the chain.
    PausingMesh m;
    m.set_basis(2, 1, 0);
    const int N = 5;
    m.new_node({0, 0, 0}, 0);
    for (int k = 0; k <= N; ++k) {
        const double r = std::pow(1.3, k), t = 0.3 * k;
        m.new_node({r * std::cos(t), r * std::sin(t), 0}, 0);
    }
    for (int k = 0; k < N; ++k) m.make_cell2(1, k + 2, k + 3, 1);
    mesh_testing::link_cells(m, true);
    m.validnabors = 1;
    const double before = m.totalarea;
    EXPECT_GT(CoreRefine::refine_cell2(m, 1, true), 0);
    // The first new node halves the far boundary side (origin, last node).
    const DPoint3& last = m.pos[N + 2];
    EXPECT_NEAR(m.pos[N + 3].x, 0.5 * last.x, 1e-15);
    EXPECT_NEAR(m.pos[N + 3].y, 0.5 * last.y, 1e-15);
    // The last cell alone, then each earlier cell with the next one's half.
    EXPECT_EQ(live_cells(m), 3 * N - 1);
    EXPECT_EQ(m.check_mesh("CHAIN", 319, 0), nullptr);
    double total = 0;
    for (int k = 1; k <= m.ncells; ++k) total += signed_area(m, k);
    EXPECT_NEAR(total, before, 1e-13);
    EXPECT_EQ(m.splitnest, 0);
}

TEST(CellSplit2, ACurvedBoundarySideSplitsOnItsCurve) {
    // A quadratic cell whose hypotenuse is a boundary side bulging outwards.
    PausingMesh m;
    m.curved = 1;
    m.usenodescale = 1;
    mesh_testing::one_triangle(m);
    mesh_testing::link_cells(m, true);
    m.validnabors = 1;
    m.validsiderefs = 1;
    m.srefnode.resize(m.nsides, m.nsides);
    for (int k = 1; k <= 3; ++k) m.srefnode[m.sidix(1, k)] = m.nodix(1, MeshLocal::tri_side[k][0]);
    m.bulge.resize(m.nsides, m.nsides);
    const int s = m.sidix(1, 1);
    m.sidekind[s] = static_cast<uint8_t>(EntityKind::Edge);
    m.sbdid[s] = 5;
    m.sideflags[s] |= SideFlags::WARPED;
    m.bulge[s] = {0.1, 0.1, 0};
    m.nodescale.resize(3, 3);
    m.nodescale[1] = 9;
    m.nodescale[2] = 0.2;
    m.nodescale[3] = 0.4;
    CoreRefine::fix_bflag2(m, 1);
    ASSERT_TRUE(m.cellflags[1] & CellFlags::WARPED);
    const int n = CoreRefine::refine_cell2(m, 1, true);
    ASSERT_EQ(n, 4);
    EXPECT_DOUBLE_EQ(m.pos[n].x, 0.6);
    EXPECT_DOUBLE_EQ(m.pos[n].y, 0.6);
    EXPECT_EQ(m.nodekind[n], static_cast<uint8_t>(EntityKind::Edge));
    EXPECT_EQ(m.nbdid[n], 5);
    EXPECT_DOUBLE_EQ(m.nodescale[n], 0.3);
    const int l = 2, h = m.sidix(l, 1);
    EXPECT_EQ(live_cells(m), 2);
    for (int side : {s, h}) {
        EXPECT_DOUBLE_EQ(m.bulge[side].x, 0.025) << side;
        EXPECT_DOUBLE_EQ(m.bulge[side].y, 0.025) << side;
        EXPECT_EQ(m.sbdid[side], 5);
        EXPECT_TRUE(m.sideflags[side] & SideFlags::WARPED);
        EXPECT_EQ(m.srefnode[side], n);
    }
    EXPECT_TRUE(m.cellflags[1] & CellFlags::WARPED);
    EXPECT_TRUE(m.cellflags[l] & CellFlags::WARPED);
    EXPECT_EQ(m.check_mesh("CURVED", 319, 0), nullptr);
}

TEST(CellSplit2, ATriangleWithoutAQualifyingSideOrFacingItsOwnImageStays) {
    PausingMesh m;
    mesh_testing::one_triangle(m);
    mesh_testing::link_cells(m, true);
    m.nabor(1, 1) = -1;  // its longest side faces its own image
    EXPECT_EQ(CoreRefine::refine_cell2(m, 1, true), 0);
    EXPECT_EQ(m.ncells, 1);
    EXPECT_EQ(m.splitnest, 0);
}

TEST(CellSplit2, SplitBetweenTwoNodesSplitsTheirInteriorSide) {
    PausingMesh m;
    mesh_testing::two_triangles(m, true);
    m.validnabors = 1;
    EXPECT_EQ(CoreRefine::split_between2(m, 2, 4), 0);  // no side joins them
    const int n = CoreRefine::split_between2(m, 1, 3);
    ASSERT_GT(n, 0);
    EXPECT_DOUBLE_EQ(m.pos[n].x, 0.5);
    EXPECT_DOUBLE_EQ(m.pos[n].y, 0.5);
    EXPECT_EQ(m.nodecells[n].length, 4);
    EXPECT_EQ(m.check_mesh("BETWEEN", 319, 0), nullptr);
}

TEST(CellSplit1, ALineCellSplitsAtItsMidpointWithItsLinksAndSides) {
    PausingMesh m;
    m.set_basis(1, 1, 0);
    for (double x : {0.0, 1.0, 3.0}) m.new_node({x, 0, 0}, 0);
    m.nodekind[1] = m.nodekind[3] = static_cast<uint8_t>(EntityKind::Joint);
    const int a = m.make_cell1(1, 2, 1), b = m.make_cell1(2, 3, 1);
    m.nabor(a, 1) = b;  // neighbour 1 lies beyond node 2
    m.nabor(b, 2) = a;
    m.cellflags[a] |= CellFlags::BOUNDING;
    m.cellflags[b] |= CellFlags::BOUNDING;
    m.validsides = 1;
    m.more_cells(m.ncells, m.cellmax);
    m.sidix(a, 2) = m.new_side(a, 0);
    const int shared = m.new_side(a, b);
    m.sidix(a, 1) = shared;
    m.sidix(b, 2) = shared;
    m.sidix(b, 1) = m.new_side(b, 0);

    const int outer = m.sidix(b, 1);
    const int n = CoreRefine::split_cell(m, b);  // (2, 3) at 2
    ASSERT_EQ(n, 4);
    const int h = 3;
    EXPECT_DOUBLE_EQ(m.pos[n].x, 2);
    EXPECT_EQ(m.nodekind[n], static_cast<uint8_t>(EntityKind::Edge));
    EXPECT_EQ(mesh_testing::row_of(m.nodix, b), (std::vector<int>{2, n}));
    EXPECT_EQ(mesh_testing::row_of(m.nodix, h), (std::vector<int>{n, 3}));
    EXPECT_EQ(mesh_testing::row_of(m.nabor, b), (std::vector<int>{h, a}));
    EXPECT_EQ(mesh_testing::row_of(m.nabor, h), (std::vector<int>{0, b}));
    EXPECT_EQ(mesh_testing::cells_of(m.nodecells[3]), (std::vector<int>{h}));
    EXPECT_EQ(mesh_testing::cells_of(m.nodecells[n]), (std::vector<int>{b, h}));
    // b's node 1 is no joint: b loses BOUNDING; h ends at a joint.
    EXPECT_FALSE(m.cellflags[b] & CellFlags::BOUNDING);
    EXPECT_TRUE(m.cellflags[h] & CellFlags::BOUNDING);
    // h takes b's outer side; the new side lies between them.
    EXPECT_EQ(m.sidix(h, 1), outer);
    EXPECT_EQ(m.sidecells(outer, 1), h);
    EXPECT_EQ(m.sidix(b, 1), m.sidix(h, 2));
    EXPECT_EQ(m.sidecells(m.sidix(h, 2), 1), b);
    EXPECT_EQ(m.sidecells(m.sidix(h, 2), 2), h);
    EXPECT_EQ(m.check_mesh("LINE", 319, 0), nullptr);

    // A periodic link beyond node 2 is kept negative on the new cell.
    PausingMesh p;
    p.set_basis(1, 1, 0);
    for (double x : {0.0, 1.0, 2.0, 3.0}) p.new_node({x, 0, 0}, 0);
    const int c1 = p.make_cell1(1, 2, 1), c2 = p.make_cell1(3, 4, 1);
    p.nabor(c1, 1) = -c2;
    p.nabor(c2, 2) = -c1;
    CoreRefine::split_cell1(p, c1);
    EXPECT_EQ(p.nabor(3, 1), -c2);
    EXPECT_EQ(p.nabor(c2, 2), -3);
}

TEST(CellSplit, AnyOtherDimensionIsABadBasis) {
    PausingMesh m;
    mesh_testing::one_triangle(m);
    m.dim = 4;
    EXPECT_THAT(error_message([&] { CoreRefine::split_cell(m, 1); }), HasSubstr("BAD BASIS"));
}
