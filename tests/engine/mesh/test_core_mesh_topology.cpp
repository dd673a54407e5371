// The read-only topology queries and the local entities and coordinates of
// a cell: the index and mask answers in one table, the shared-cell and
// neighbourhood lists against what the vertex rows say, and the coordinate
// operations against exact barycentric answers.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "LocatorTesting.h"
#include "MeshTesting.h"
#include "toolkit/DPlane.h"

namespace {

using mesh_testing::cells_of;
using Row = std::vector<int>;

/// Nodes 1..7 with one triangle (5, 6, 7); its side numbers are 11, 12, 13.
struct OneTriangle {
    TestMesh m;
    OneTriangle() {
        m.set_basis(2, 1, 0);
        for (int k = 0; k < 7; ++k) m.new_node({double(k), double(k * k % 5), 0}, 0);
        m.make_cell2(5, 6, 7, 1);
        m.validsides = 1;
        m.more_cells(m.ncells, m.cellmax);
        for (int k = 1; k <= 3; ++k) m.sidix(1, k) = 10 + k;
        m.set_nabors(1, 0, -4, 9);
    }
};

/// The tetrahedron (1, 2, 3, 4), legs numbered 21..26 in local order.
struct OneTet {
    TestMesh m;
    OneTet() {
        m.set_basis(3, 1, 0);
        const DPoint3 p[] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
        for (const DPoint3& q : p) m.new_node(q, 0);
        m.make_cell3(1, 2, 3, 4, 1);
        m.validlegs = 1;
        m.more_cells(m.ncells, m.cellmax);
        for (int k = 1; k <= 6; ++k) m.legix(1, k) = 20 + k;
    }
};

struct IndexCase {
    const char* what;
    std::function<int()> answer;
    int expected;
};

TEST(TopologyQueries, IndexAndMaskAnswers) {
    OneTriangle t;
    OneTet q;
    TestMesh line;
    line.set_basis(1, 1, 0);
    const CoreMesh& a = t.m;
    const CoreMesh& b = q.m;
    const IndexCase cases[] = {
        {"directed (6,7)", [&] { return a.directed_side_index(1, 6, 7); }, 1},
        {"directed (7,6)", [&] { return a.directed_side_index(1, 7, 6); }, 0},
        {"directed (7,5)", [&] { return a.directed_side_index(1, 7, 5); }, 2},
        {"directed (5,6)", [&] { return a.directed_side_index(1, 5, 6); }, 3},
        {"directed, cell 0", [&] { return a.directed_side_index(0, 6, 7); }, 0},
        {"side (7,6)", [&] { return a.side_index(1, 7, 6); }, 1},
        {"side (5,7)", [&] { return a.side_index(1, 5, 7); }, 2},
        {"side (5,1)", [&] { return a.side_index(1, 5, 1); }, 0},
        {"node 6", [&] { return a.node_index(1, 6); }, 2},
        {"node 1", [&] { return a.node_index(1, 1); }, 0},
        {"node 0", [&] { return a.node_index(1, 0); }, 0},
        {"nabor 9", [&] { return a.nabor_index(1, 9); }, 3},
        {"nabor -4 as stored", [&] { return a.nabor_index(1, -4); }, 2},
        {"nabor 4 is not -4", [&] { return a.nabor_index(1, 4); }, 0},
        {"nabor 0 is the boundary", [&] { return a.nabor_index(1, 0); }, 0},
        {"side of (7,5)", [&] { return a.side_of_nodes(1, 7, 5); }, 12},
        {"side of (5,7)", [&] { return a.side_of_nodes(1, 5, 7); }, 0},
        {"nabor side 9", [&] { return a.nabor_side(1, 9); }, 13},
        {"face (4,3,2)", [&] { return b.face_index3(1, 4, 3, 2); }, 1},
        {"face (3,2,4)", [&] { return b.face_index3(1, 3, 2, 4); }, 1},
        {"face (2,3,4)", [&] { return b.face_index3(1, 2, 3, 4); }, 0},
        {"face (3,4,1)", [&] { return b.face_index3(1, 3, 4, 1); }, 2},
        {"either face (2,3,4)", [&] { return b.face_index(1, 2, 3, 4); }, 1},
        {"either face (3,2,1)", [&] { return b.face_index(1, 3, 2, 1); }, 4},
        {"either face (1,2,5)", [&] { return b.face_index(1, 1, 2, 5); }, 0},
        {"leg 24", [&] { return b.leg_index(1, 24); }, 4},
        {"leg 27", [&] { return b.leg_index(1, 27); }, 0},
        {"2-D side mask 1", [&] { return int(a.side_mask(1)); }, 0x16},
        {"2-D side mask 3", [&] { return int(a.side_mask(3)); }, 0x43},
        {"3-D face mask 4", [&] { return int(b.side_mask(4)); }, 0x787},
        {"3-D face mask 1", [&] { return int(b.side_mask(1)); }, 0x311E},
        {"1-D mask 2", [&] { return int(line.side_mask(2)); }, 0x2},
        {"leg mask 6", [&] { return int(CoreMesh::leg_mask(6)); }, 0x200C},
        {"leg mask 1", [&] { return int(CoreMesh::leg_mask(1)); }, 0x106},
    };
    for (const IndexCase& c : cases) EXPECT_EQ(c.answer(), c.expected) << c.what;
}

// ---- cells shared by nodes and the neighbourhood of a node

/// The brute-force answer: cells having every given node as a vertex, in
/// cell order.
std::vector<int> cells_with(const CoreMesh& m, std::initializer_list<int> nodes) {
    std::vector<int> out;
    for (int c = 1; c <= m.ncells; ++c) {
        bool all = true;
        for (int n : nodes) all = all && m.node_index(c, n) != 0;
        if (all) out.push_back(c);
    }
    return out;
}

TEST(TopologyQueries, CommonCellsFollowTheFirstNodesList) {
    TestMesh m;
    mesh_testing::grid3(m, true);
    // The diagonal 1-5 is shared by cells 1 and 2; node 1's list holds them in
    // that order, so the first and last shared cell differ.
    EXPECT_EQ(m.common_cell(1, 5), 1);
    EXPECT_EQ(m.last_common_cell(1, 5), 2);
    // Node 5 lists its cells in the order they were made; reversing node 1's
    // list makes the last shared cell the first one.
    std::reverse(m.nodecells[1].data + 1, m.nodecells[1].data + 1 + m.nodecells[1].length);
    EXPECT_EQ(m.common_cell(1, 5), 2);
    EXPECT_EQ(m.last_common_cell(1, 5), 1);
    std::reverse(m.nodecells[1].data + 1, m.nodecells[1].data + 1 + m.nodecells[1].length);
    EXPECT_EQ(m.common_cell3(1, 5, 4), 2);
    EXPECT_EQ(m.last_common_cell3(5, 6, 9), 7);
    EXPECT_EQ(m.common_cell(1, 9), 0);
    EXPECT_EQ(m.common_cell(0, 5), 0);
    LVector list;
    for (int a = 1; a <= 9; ++a) {
        for (int b = 1; b <= 9; ++b) {
            EXPECT_EQ(m.common_cells(list, a, b), int(cells_with(m, {a, b}).size()));
            EXPECT_EQ(cells_of(list), cells_with(m, {a, b})) << a << "," << b;
        }
    }
    EXPECT_EQ(m.common_cells3(list, 5, 6, 9), 1);
    EXPECT_EQ(cells_of(list), (Row{7}));
    list.push(3);
    EXPECT_EQ(m.common_cells(list, 0, 5), 0);
    EXPECT_EQ(list.length, 0);
}

TEST(TopologyQueries, NodeNeighboursAndSides) {
    TestMesh m;
    mesh_testing::grid3(m, true);
    LVector list;
    // In 2-D the neighbours come side by side in the order of the node's
    // cells: the rising diagonals leave out nodes 3 and 7.
    m.node_nabors(list, 5);
    EXPECT_EQ(cells_of(list), (Row{1, 2, 4, 6, 8, 9}));
    m.node_nabors(list, 1);
    EXPECT_EQ(cells_of(list), (Row{2, 5, 4}));

    // Every side found joins the node to a neighbour, once each.
    m.node_sides(list, 5);
    ASSERT_EQ(list.length, 6);
    std::set<std::set<int>> ends;
    for (int i = 1; i <= list.length; ++i) {
        int a = 0, b = 0;
        ASSERT_GT(m.side_cell_nodes(list[i], a, b), 0);
        ends.insert({a, b});
    }
    EXPECT_EQ(ends, (std::set<std::set<int>>{{5, 1}, {5, 2}, {5, 4}, {5, 6}, {5, 8}, {5, 9}}));
    LVector some;
    some.push(9);
    some.push(3);  // no common cell: adds nothing
    m.node_sides(list, 5, &some);
    ASSERT_EQ(list.length, 1);
    int a = 0, b = 0;
    m.side_endnodes(list[1], a, b);
    EXPECT_EQ((std::set<int>{a, b}), (std::set<int>{5, 9}));

    // The sides meeting at a corner node: the two triangles at node 1 give
    // the sides 1-2, 1-5 and 1-4.
    m.sides_at_node2(list, 1);
    ASSERT_EQ(list.length, 3);
    ends.clear();
    for (int i = 1; i <= list.length; ++i) {
        m.side_endnodes(list[i], a, b);
        ends.insert({a, b});
    }
    EXPECT_EQ(ends, (std::set<std::set<int>>{{1, 2}, {1, 5}, {1, 4}}));
}

TEST(TopologyQueries, BoundarySideAtNodeSkipsTheExcludedSide) {
    TestMesh m;
    mesh_testing::grid3(m, true);
    // The two boundary sides at node 1 lie on edge 7.
    LVector list;
    std::vector<int> edge7;
    for (int s = 1; s <= m.nsides; ++s) {
        int a = 0, b = 0;
        m.side_endnodes(s, a, b);
        const bool boundary = m.sidecells(s, 2) == 0;
        if (boundary && (a == 1 || b == 1)) {
            m.sidekind[s] = static_cast<uint8_t>(EntityKind::Edge);
            m.sbdid[s] = 7;
            edge7.push_back(s);
        }
    }
    ASSERT_EQ(edge7.size(), 2u);
    const int first = m.boundary_side_at_node(1, 7, list, 0);
    ASSERT_TRUE(first == edge7[0] || first == edge7[1]);
    const int second = m.boundary_side_at_node(1, 7, list, first);
    EXPECT_NE(second, first);
    EXPECT_TRUE(second == edge7[0] || second == edge7[1]);
    m.sbdid[second] = 8;
    EXPECT_EQ(m.boundary_side_at_node(1, 7, list, first), 0);
    EXPECT_EQ(m.boundary_side_at_node(1, 8, list, 0), second);
}

TEST(TopologyQueries, SideCellNodesAndEndNodes) {
    OneTriangle t;
    CoreMesh& m = t.m;
    m.more_sides(13, 16);
    m.set_sidecell(12, 0, 1);
    int a = -1, b = -1;
    // The side's pair holds cell 1 in its second entry.
    EXPECT_EQ(m.side_cell_nodes(12, a, b), 1);
    EXPECT_EQ(a, 7);
    EXPECT_EQ(b, 5);
    a = b = -1;
    m.set_sidecell(13, 0, 0);
    EXPECT_EQ(m.side_cell_nodes(13, a, b), 0);
    EXPECT_EQ(a, -1);
    // A side whose first cell does not list it leaves the outputs as they were.
    m.set_sidecell(5, 1, 0);
    m.side_endnodes(5, a, b);
    EXPECT_EQ(a, -1);
    EXPECT_EQ(b, -1);
    m.set_sidecell(11, 1, 0);
    m.side_endnodes(11, a, b);
    EXPECT_EQ(a, 6);
    EXPECT_EQ(b, 7);
}

TEST(TopologyQueries, SideNearPointsTriesTheFirstVertexNearP) {
    TestMesh m;
    mesh_testing::one_triangle(m);
    const double tol = 0.01;
    struct Case {
        DPoint3 P, Q;
        int side;
    };
    const Case cases[] = {
        {{0.005, 0, 0}, {1, 0.005, 0}, 3},  // vertices 1 and 2
        {{1, 0, 0}, {0.001, 0, 0}, 3},      // either order
        {{0, 1, 0}, {1, 0, 0}, 1},         {{0, 0, 0}, {0, 1, 0}, 2}, {{0, 0, 0}, {0.5, 0.5, 0}, 0},
        {{0.01, 0, 0}, {1, 0, 0}, 0},  // the distance must be strictly below
    };
    for (const Case& c : cases) EXPECT_EQ(m.side_near_points(1, c.P, c.Q, tol), c.side);
    // A tolerance wide enough for two vertices near P: the first one decides.
    EXPECT_EQ(m.side_near_points(1, {0.5, 0, 0}, {0, 1, 0}, 0.6), 2);
}

TEST(TopologyQueries, NodeFacesInThreeDimensions) {
    TestMesh m;
    mesh_testing::two_tets(m);
    LVector sides, locals;
    m.node_faces3(sides, locals, 2);
    EXPECT_EQ(cells_of(locals), (Row{2, 1}));
    EXPECT_EQ(cells_of(sides), (Row{m.sidix(1, 2), m.sidix(2, 1)}));
    TestMesh flat;
    mesh_testing::two_triangles(flat, true);
    sides.push(4);
    flat.node_faces3(sides, locals, 1);
    EXPECT_EQ(sides.length, 0);
}

TEST(TopologyQueries, NodeBoundsCoverOnlyLiveNodes) {
    TestMesh m;
    mesh_testing::two_triangles(m);
    m.node_bounds();
    EXPECT_EQ(m.bounds.xmin, 0);
    EXPECT_EQ(m.bounds.xmax, 1);
    const int far = m.new_node({100, -50, 7}, 0);
    m.delete_node(far);
    m.node_bounds();
    EXPECT_EQ(m.bounds.xmax, 1);
    EXPECT_EQ(m.bounds.ymin, 0);
    EXPECT_EQ(m.bounds.zmax, 0);
    TestMesh empty;
    empty.set_basis(2, 1, 0);
    empty.node_bounds();
    EXPECT_EQ(empty.bounds.xmin, 1e300);
    EXPECT_EQ(empty.bounds.xmax, -1e300);
}

TEST(TopologyQueries, LocateNodePrefersTheHighestRegion) {
    BasisTable::build();
    TestMesh m;
    mesh_testing::grid3(m);
    // Node 5 lies in cells 1, 2, 4, 5, 7 and 8; cells 4 and 7 get region 5,
    // cell 1 region 0, the rest region 2.
    for (int c = 1; c <= m.ncells; ++c) m.cellreg[c] = 2;
    m.cellreg[4] = 5;
    m.cellreg[7] = 5;
    m.cellreg[1] = 0;
    ElementContext context;
    m.load_element(context, 1);
    Locator& at = context.locator;
    EXPECT_EQ(m.locate_node(at, 5, 0), 4);
    EXPECT_EQ(context.cell, 4);
    // Node 5 is vertex 3 of cell 4.
    EXPECT_DOUBLE_EQ(at.R, 1);
    EXPECT_DOUBLE_EQ(at.P + at.Q, 0);
    EXPECT_EQ(at.x, 1);
    EXPECT_EQ(at.y, 1);
    // A given cell is taken as it is; a node not in it gets zero coordinates.
    EXPECT_EQ(m.locate_node(at, 1, 8), 8);
    EXPECT_EQ(at.P + at.Q + at.R, 0);
    EXPECT_EQ(at.x, 0);
    // No cell of a positive region: none.
    for (int c = 1; c <= m.ncells; ++c) m.cellreg[c] = 0;
    EXPECT_EQ(m.locate_node(at, 5, 0), 0);
    EXPECT_EQ(m.locate_node(at, 0, 0), 0);
}

// ---- local entities

TEST(LocalEntities, SideNodesAndLegsByDimension) {
    OneTet q;
    CoreMesh& m = q.m;
    LVector list;
    m.side_nodes(list, 1, 1);
    EXPECT_EQ(cells_of(list), (Row{2, 4, 3}));
    EXPECT_STREQ(list.name, "snodes");
    m.side_legs(list, 1, 2);
    EXPECT_EQ(cells_of(list), (Row{26, 24, 22}));
    EXPECT_STREQ(list.name, "slegs");
    int a, b, c;
    m.face_nodes(1, 3, a, b, c);
    EXPECT_EQ((Row{a, b, c}), (Row{1, 4, 2}));
    m.face_legs(1, 3, a, b, c);
    EXPECT_EQ((Row{a, b, c}), (Row{25, 23, 24}));
    m.leg_nodes(1, 5, a, b);
    EXPECT_EQ((Row{a, b}), (Row{4, 2}));
    EXPECT_DOUBLE_EQ(m.leg_length(1, 5), std::sqrt(2.0));

    OneTriangle t;
    t.m.side_nodes(list, 1, 2);
    EXPECT_EQ(cells_of(list), (Row{7, 5}));
    t.m.side_legs(list, 1, 2);
    EXPECT_EQ(list.length, 0);
    t.m.side_nodes2(1, 3, a, b);
    EXPECT_EQ((Row{a, b}), (Row{5, 6}));

    TestMesh line;
    line.set_basis(1, 1, 0);
    line.new_node({0, 0, 0}, 0);
    line.new_node({2, 0, 0}, 0);
    EXPECT_EQ(line.make_cell1(2, 1, 3), 1);
    EXPECT_EQ(cells_of(line.nodecells[2]), (Row{1}));
    EXPECT_EQ(line.cellreg[1], 3);
    list.resize(0, -1);
    list.push(8);
    list.push(9);
    line.side_nodes(list, 1, 1);
    EXPECT_EQ(cells_of(list), (Row{8, 9}));
}

TEST(LocalEntities, LegEndNodesThroughTheFirstCell) {
    TestMesh m;
    mesh_testing::two_tets(m);
    for (int leg = 1; leg <= m.nlegs; ++leg) {
        int a = 0, b = 0;
        m.leg_endnodes(leg, a, b);
        const int cell = m.legcells[leg][1];
        const int k = m.leg_index(cell, leg);
        ASSERT_GT(k, 0);
        EXPECT_EQ(a, m.nodix(cell, MeshLocal::tet_leg[k][0]));
        EXPECT_EQ(b, m.nodix(cell, MeshLocal::tet_leg[k][1]));
    }
}

TEST(LocalEntities, VolumesAndTheTetrahedronMaker) {
    const DPoint3 o{0, 0, 0}, x{1, 0, 0}, y{0, 1, 0}, z{0, 0, 1};
    // z lies on the side of the plane (o, x, y) that x cross y points to.
    EXPECT_DOUBLE_EQ(CoreMesh::point_volume(o, x, y, z), 1.0 / 6);
    EXPECT_DOUBLE_EQ(CoreMesh::point_volume(o, y, x, z), -1.0 / 6);
    EXPECT_DOUBLE_EQ(CoreMesh::point_volume(o, x, y, {3, 4, 2}), 2.0 / 6);
    OneTet q;
    EXPECT_DOUBLE_EQ(q.m.totalarea, 1.0 / 6);
    EXPECT_DOUBLE_EQ(q.m.cell_volume3(1), 1.0 / 6);
    EXPECT_EQ(cells_of(q.m.nodecells[4]), (Row{1}));
    const int c = q.m.make_cell3(2, 1, 3, 4, 2);
    EXPECT_DOUBLE_EQ(q.m.cell_volume3(c), -1.0 / 6);
    EXPECT_DOUBLE_EQ(q.m.totalarea, 0);
}

TEST(LocalCoordinates, StraightCellsGiveBarycentricCoordinates) {
    BasisTable::build();
    TestMesh m;
    mesh_testing::two_triangles(m);
    ElementContext context;
    m.load_element(context, 2);
    Locator& at = context.locator;
    // Cell 2 = (0,0), (1,1), (0,1): the point (0.25, 0.5) has weights
    // (0.5, 0.25, 0.25).
    at.x = 0.25, at.y = 0.5, at.z = 0;
    EXPECT_DOUBLE_EQ(m.cell_coords(2, at), 0.25);
    EXPECT_DOUBLE_EQ(at.P, 0.5);
    EXPECT_DOUBLE_EQ(at.Q, 0.25);
    EXPECT_DOUBLE_EQ(at.R, 0.25);
    EXPECT_DOUBLE_EQ(m.cell_coords(1, at), -0.25);
    EXPECT_DOUBLE_EQ(m.straight_cell_coords(1, {0.25, 0.5, 0}), -0.25);

    TestMesh line;
    line.set_basis(1, 1, 0);
    line.new_node({1, 0, 0}, 0);
    line.new_node({3, 0, 0}, 0);
    line.make_cell1(1, 2, 1);
    LocalPoint c;
    EXPECT_DOUBLE_EQ(line.in_line2(1, {1.5, 7, 0}, c), 0.25);
    EXPECT_DOUBLE_EQ(c.P, 0.75);  // the weight of vertex 1
    EXPECT_DOUBLE_EQ(c.Q, 0.25);
    EXPECT_DOUBLE_EQ(line.in_line2(1, {4, 0, 0}, c), -0.5);

    OneTet q;
    ElementContext tc;
    q.m.load_element(tc, 1);
    tc.locator.x = 0.1, tc.locator.y = 0.2, tc.locator.z = 0.3;
    EXPECT_NEAR(q.m.cell_coords(1, tc.locator), 0.1, 1e-15);
    EXPECT_NEAR(tc.locator.P, 0.4, 1e-15);
    EXPECT_NEAR(tc.locator.S, 0.3, 1e-15);
}

TEST(LocalCoordinates, WarpedCellsGoThroughTheLocator) {
    BasisTable::build();
    TestMesh m;
    m.set_basis(2, 2, 0);
    m.new_node({0, 0, 0}, 0);
    m.new_node({1, 0, 0}, 0);
    m.new_node({0, 1, 0}, 0);
    m.make_cell2(1, 2, 3, 1);
    mesh_testing::link_cells(m, true);
    ASSERT_EQ(m.bulge.length, m.nsides);
    // Side 1, from (1,0) to (0,1), bowed outwards.
    m.bulge[m.sidix(1, 1)] = {0.2, 0.2, 0};
    ElementContext context;
    Locator& at = context.locator;
    m.cellflags[1] |= CellFlags::WARPED;
    m.load_element(context, 1);
    at.set_local({0.2, 0.3, 0.5, 0, 0});
    const DPoint3 curved{at.x, at.y, at.z};
    // Warped: the curved map is inverted.
    EXPECT_NEAR(m.cell_coords(1, at), 0.2, 1e-6);
    EXPECT_NEAR(at.Q, 0.3, 1e-6);
    // The same cell unflagged: the straight triangle's area coordinates.
    m.cellflags[1] &= ~CellFlags::WARPED;
    at.x = curved.x, at.y = curved.y;
    m.cell_coords(1, at);
    EXPECT_DOUBLE_EQ(at.Q, curved.x);
    EXPECT_DOUBLE_EQ(at.R, curved.y);
}

TEST(LocalCoordinates, BadBasesAreReported) {
    TestMesh m;
    mesh_testing::two_triangles(m);
    Locator at;
    m.lbasis = &BasisTable::records[0];
    EXPECT_THAT(locator_testing::error_message([&] { m.cell_coords(1, at); }),
                ::testing::HasSubstr("Error: Bad Cell Type (no_basis)\n"));
    EXPECT_THAT(locator_testing::error_message([&] {
                    m.straight_cell_coords(1, {0, 0, 0});
                }),
                ::testing::HasSubstr("Error: Bad Cell Geometry (no_basis)\n"));
}

TEST(LocalCoordinates, InsideTriangleAndPlaneDistances) {
    const DPoint3 a{0, 0, 0}, b{2, 0, 0}, c{0, 2, 0};
    DPlane plane;
    DPlane::from_points(plane, a, b, c);
    struct Case {
        DPoint3 p;
        double tol;
        bool inside;
    };
    const Case cases[] = {
        {{0.5, 0.5, 0}, 0, true},   {{1, 0, 0}, 0, true},  // on an edge
        {{1, -1e-12, 0}, 0, false}, {{1, 1, 0}, 0, true},  // on the hypotenuse
        {{1, 1.001, 0}, 0, false},  {{1, -1e-3, 0}, 0.1, true},
        {{1, -0.1, 0}, 0.1, false}, {{0.5, 0.5, 9}, 0, true},  // off the plane
    };
    for (const Case& k : cases) {
        EXPECT_EQ(CoreMesh::inside_triangle3(a, b, c, k.p, plane, k.tol), k.inside)
            << k.p.x << "," << k.p.y << " tol " << k.tol;
    }
    // The faces of the tetrahedron o, 2x, 2y, 2z with inward normals: the
    // result is the smallest distance times twice the face's area.
    DPlane f[4];
    const DPoint3 o{0, 0, 0}, x{2, 0, 0}, y{0, 2, 0}, z{0, 0, 2};
    DPlane::from_points(f[0], o, x, y);
    DPlane::from_points(f[1], o, z, x);
    DPlane::from_points(f[2], o, y, z);
    DPlane::from_points(f[3], x, z, y);
    EXPECT_NEAR(CoreMesh::min_plane_distance(f, {0.1, 0.2, 0.3}), 4 * 0.1, 1e-14);
    // Nearest the slanted face, at distance 0.2 / sqrt(3), area 4 sqrt(3).
    EXPECT_NEAR(CoreMesh::min_plane_distance(f, {0.4, 0.6, 0.8}), 4 * 0.2, 1e-14);
    EXPECT_NEAR(CoreMesh::min_plane_distance(f, {-0.5, 0.2, 0.2}), 4 * -0.5, 1e-14);
}

}  // namespace
