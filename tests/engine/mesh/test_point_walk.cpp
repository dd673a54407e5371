// The walking and ring searches from a known cell: points inside, just
// outside and beyond the boundary, periodic and contact links, and the turn
// to the ring search when the walk comes back to a cell.

#include <gtest/gtest.h>

#include "MeshSearchTesting.h"

namespace {

class Walk : public ::testing::Test {
protected:
    static void SetUpTestSuite() { BasisTable::build(); }
};

/// Two triangles that meet along a side without sharing its nodes, linked
/// negatively as a contact (or, flagged, a periodic) boundary: cell 1 =
/// (0,0), (1,0), (0,1); cell 2 = (1,0), (1,1), (0,1) on nodes of its own.
struct SplitPair {
    TestMesh m;
    explicit SplitPair(uint8_t flag) {
        m.set_basis(2, 1, 0);
        const DPoint3 p[] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
        for (const DPoint3& q : p) m.new_node(q, 0);
        m.make_cell2(1, 2, 3, 1);
        m.make_cell2(4, 5, 6, 1);
        m.validsides = 1;
        m.more_cells(m.ncells, m.cellmax);
        for (int c = 1; c <= 2; ++c) {
            for (int k = 1; k <= 3; ++k) m.sidix(c, k) = m.new_side(c, 0);
        }
        // Cell 1's side 1 (2-3) faces cell 2's side 2 (6-4).
        m.nabor(1, 1) = -2;
        m.nabor(2, 2) = -1;
        m.sideflags[m.sidix(1, 1)] |= flag;
        m.sideflags[m.sidix(2, 2)] |= flag;
    }
};

TEST_F(Walk, FindsTheCellAndAcceptsPointsJustOutside) {
    TestMesh m;
    search_testing::unit_square(m, 4, 0, false);
    ElementContext context;
    m.load_element(context, 1);
    Locator& at = context.locator;
    // (0.6, 0.3) lies in the square (2, 1), lower triangle: cell 2 (4 j + i) + 1.
    const int target = 2 * (4 * 1 + 2) + 1;
    EXPECT_EQ(m.walk_search({0.6, 0.3, 0}, 32, at, 0), target);
    EXPECT_EQ(m.walk_search({0.6, 0.3, 0}, target, at, 0), target);
    EXPECT_NEAR(at.min_coord(2), m.straight_cell_coords(target, {0.6, 0.3, 0}), 1e-15);

    // Below the bottom side of cell 3 = square (1, 0), lower triangle: the
    // coordinate opposite its top vertex is -4 y (the square's edge is 1/4).
    struct Case {
        double y, tol;
        int result;
    };
    const Case cases[] = {
        {-1e-4, 1e-3, 3},   // between -tolerance and -eps: inside
        {-1e-4, 1e-5, -3},  // beyond the tolerance
        {-1e-18, 0, 3},     // above -eps: inside even with no tolerance
        {-0.3, 1.5, 3},     // a wide tolerance
    };
    for (const Case& c : cases) {
        EXPECT_EQ(m.walk_search({0.3, c.y, 0}, 30, at, c.tol), c.result) << c.y << " " << c.tol;
    }
    EXPECT_EQ(context.cell, 3);
    EXPECT_NEAR(at.R, -4e-1 * 3, 1e-12);  // the last case: y = -0.3
}

TEST_F(Walk, PeriodicSidesBlockAndContactSidesPass) {
    ElementContext context;
    {
        SplitPair contact(SideFlags::JBC);
        contact.m.load_element(context, 1);
        EXPECT_EQ(contact.m.walk_search({0.8, 0.7, 0}, 1, context.locator, 0), 2);
        EXPECT_EQ(contact.m.ring_search({0.8, 0.7, 0}, 1, context.locator, 0), 2);
    }
    SplitPair periodic(SideFlags::PBC);
    periodic.m.load_element(context, 1);
    EXPECT_EQ(periodic.m.walk_search({0.8, 0.7, 0}, 1, context.locator, 0), -1);
    // The coordinate beyond the side is 1 - x - y = -0.5.
    EXPECT_EQ(periodic.m.walk_search({0.8, 0.7, 0}, 1, context.locator, 0.6), 1);
}

/// The base mesh with every side blocking the ring search.
class BlockingMesh : public TestMesh {
public:
    int side_boundary_value(int, int) override { return 1; }
};

TEST_F(Walk, RingSearchFollowsNegativeLinksUnlessTheSideBlocks) {
    BlockingMesh m;
    m.set_basis(2, 1, 0);
    const DPoint3 p[] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    for (const DPoint3& q : p) m.new_node(q, 0);
    m.make_cell2(1, 2, 3, 1);
    m.make_cell2(4, 5, 6, 1);
    m.nabor(1, 1) = -2;
    m.nabor(2, 2) = -1;
    ElementContext context;
    m.load_element(context, 1);
    EXPECT_EQ(m.ring_search({0.8, 0.7, 0}, 1, context.locator, 0), -1);
    // The walk is not the ring search: it crosses the negative link.
    EXPECT_EQ(m.walk_search({0.8, 0.7, 0}, 1, context.locator, 0), 2);
}

TEST_F(Walk, EveryNegativeLinkIsCrossedInOneDimension) {
    TestMesh m;
    m.set_basis(1, 1, 0);
    for (int k = 0; k <= 3; ++k) m.new_node({double(k), 0, 0}, 0);
    m.make_cell1(1, 2, 1);
    m.make_cell1(2, 3, 1);
    m.make_cell1(3, 4, 1);
    m.validsides = 1;
    m.more_cells(m.ncells, m.cellmax);
    // Local side 1 of a line lies at vertex 2; every side is flagged periodic.
    for (int c = 1; c <= 3; ++c) {
        for (int k = 1; k <= 2; ++k) {
            m.sidix(c, k) = m.new_side(c, 0);
            m.sideflags[m.sidix(c, k)] |= SideFlags::PBC;
        }
    }
    m.set_nabors(1, -2, 0);
    m.set_nabors(2, 3, -1);
    m.set_nabors(3, 0, 2);
    ElementContext context;
    m.load_element(context, 1);
    EXPECT_EQ(m.walk_search({2.5, 0, 0}, 1, context.locator, 0), 3);
    EXPECT_NEAR(context.locator.P, 0.5, 1e-15);
    EXPECT_EQ(m.walk_search({0.5, 0, 0}, 3, context.locator, 0), 1);
    EXPECT_EQ(m.walk_search({3.5, 0, 0}, 1, context.locator, 0), -3);
}

TEST_F(Walk, ComingBackToACellTurnsToTheRingSearchAroundTheCurrentCell) {
    TestMesh m;
    mesh_testing::grid3(m);
    // (1.2, 1.7) lies in cell 8 = (5, 9, 8). From cell 7 = (5, 6, 9) the walk
    // goes across its side 9-5; that link is bent to cell 4 = (2, 6, 5), from
    // which the walk goes back to 7.
    const DPoint3 p{1.2, 1.7, 0};
    ASSERT_EQ(m.nabor(7, 2), 8);
    m.nabor(7, 2) = 4;
    ElementContext context;
    m.load_element(context, 1);
    Locator& at = context.locator;
    // Around cell 4 the fourth ring reaches cell 8 through 1, 2 and 5;
    // around cell 7 it does not.
    EXPECT_EQ(m.ring_search(p, 4, at, 0), 8);
    EXPECT_EQ(m.ring_search(p, 7, at, 0), -7);
    EXPECT_EQ(m.walk_search(p, 7, at, 0), 8);
    EXPECT_EQ(context.cell, 8);
    // A point far outside: minus the cell the ring search started from.
    EXPECT_EQ(m.ring_search({9, 9, 0}, 4, at, 0), -4);
}

TEST_F(Walk, ACircleLongerThanTheVisitedListEndsInTheRingSearch) {
    // A strip of 240 triangles whose last cell is bent back to the first:
    // a point beyond the far end makes the walk go round and round, each
    // cell more than 100 steps after its last visit.
    TestMesh m;
    m.set_basis(2, 1, 0);
    const int squares = 120;
    for (int i = 0; i <= squares; ++i) {
        m.new_node({double(i), 0, 0}, 0);
        m.new_node({double(i), 1, 0}, 0);
    }
    for (int i = 0; i < squares; ++i) {
        const int a = 2 * i + 1, b = a + 2, c = a + 3, d = a + 1;
        m.make_cell2(a, b, c, 1);
        m.make_cell2(a, c, d, 1);
    }
    search_testing::link_by_vertices(m);
    // The lower triangle (a, b, c) of the last square holds the far end, its
    // side 1 (b-c): send it back to cell 1.
    const int last = m.ncells - 1;
    ASSERT_EQ(m.nabor(last, 1), 0);
    m.nabor(last, 1) = 1;
    ElementContext context;
    m.load_element(context, 1);
    const int r = m.walk_search({500, 0.5, 0}, 1, context.locator, 0);
    EXPECT_LT(r, 0);
}

}  // namespace
