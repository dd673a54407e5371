// Contact boundaries: the grouping of a node's cells read from the domain,
// the splitting of the unit square along a contact edge at x = 0.5 (one new
// node per node of the line, sides doubled into image pairs), crossing
// contact edges refused, and the merge of twin nodes.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <set>

#include "ContainerTesting.h"
#include "ImageTesting.h"
#include "LogCapture.h"
#include "domain/Periodic.h"
#include "runtime/RTException.h"

using namespace image_testing;
using testing::ElementsAre;
using testing::HasSubstr;

namespace {

constexpr uint8_t JointK = static_cast<uint8_t>(EntityKind::Joint);
constexpr uint8_t EdgeK = static_cast<uint8_t>(EntityKind::Edge);
constexpr uint8_t FaceK = static_cast<uint8_t>(EntityKind::Face);

std::vector<int> items(const LVector& v) {
    return std::vector<int>(v.data + 1, v.data + 1 + v.length);
}

/// An edge of the domain with its two side regions and contact mark; its
/// joints are fresh ones (the grouping reads only the regions and the mark).
int add_edge(Domain& d, int left, int right, bool jump) {
    const int a = d.joints.add({0, 0, 0}, 0), b = d.joints.add({1, 0, 0}, 0);
    const int e = d.edges.new_edge(a, b, "e");
    Edge& E = *d.edges[e];
    E.left_region = left;
    E.right_region = right;
    if (left) E.regions.push(left);
    if (right) E.regions.push(right);
    if (jump) E.flags |= edge_jump;
    return e;
}

}  // namespace

// ---- grouping

struct GroupCase {
    const char* name;
    std::vector<int> cell_regions;  // of the six cells around the node
    std::vector<int> joint_regions;
    std::vector<std::array<int, 3>> edges;  // left, right, contact
    uint8_t kind;                           // of the node: a joint or an edge
    int groups;
    std::vector<int> groupix;
};

TEST(ContactGroups, TwoDimensionalNodesAreGroupedByTheBoundaryPiecesThere) {
    std::vector<std::array<int, 3>> many(12, {1, 2, 0});
    many.push_back({1, 0, 0});
    many.push_back({0, 2, 0});
    const GroupCase cases[] = {
        {"joint inside a contact line",
         {1, 1, 1, 2, 2, 2},
         {1, 2},
         {{1, 2, 1}, {2, 1, 1}},
         JointK,
         2,
         {1, 2}},
        {"outer joint on an ordinary edge",
         {1, 1, 1, 2, 2, 2},
         {2, 1},
         {{1, 0, 0}, {0, 2, 0}, {1, 2, 0}},
         JointK,
         1,
         {1, 1}},
        {"two joined, one behind contact edges",
         {1, 1, 2, 2, 3, 3},
         {3, 1, 2},
         {{1, 2, 0}, {2, 3, 1}, {3, 1, 1}},
         JointK,
         2,
         {1, 1, 2}},
        {"contact edge ending on the outer boundary",
         {1, 1, 1, 2, 2, 2},
         {1, 2},
         {{1, 0, 0}, {0, 2, 0}, {1, 2, 1}},
         JointK,
         2,
         {1, 2}},
        {"joint without edges", {1, 1, 1, 2, 2, 2}, {1, 2}, {}, JointK, 0, {}},
        {"more ordinary pieces than the first lists held",
         {1, 1, 1, 2, 2, 2},
         {1, 2},
         many,
         JointK,
         1,
         {1, 1}},
        {"node on a contact edge", {1, 1, 1, 2, 2, 2}, {}, {{2, 1, 1}}, EdgeK, 2, {1, 2}},
        {"node on an ordinary edge", {1, 1, 1, 2, 2, 2}, {}, {{2, 1, 0}}, EdgeK, 0, {}},
        {"node of another kind", {1, 1, 1, 2, 2, 2}, {1, 2}, {{1, 2, 1}}, 0, 0, {}},
    };
    for (const GroupCase& g : cases) {
        Domain d;
        d.dimension = 2;
        PausingMesh m;
        m.set_basis(2, 1, 0);
        m.domain = &d;
        // A fan of six cells around node 1.
        m.new_node({0, 0, 0}, 0);
        for (int k = 0; k < 6; ++k)
            m.new_node({std::cos(k * M_PI / 3), std::sin(k * M_PI / 3), 0}, 0);
        for (int k = 0; k < 6; ++k) m.make_cell2(1, 2 + k, 2 + (k + 1) % 6, g.cell_regions[k]);
        const int j = d.joints.add({0, 0, 0}, 0);
        for (const int r : g.joint_regions) d.joints[j]->regions.push(r);
        for (const auto& e : g.edges) d.joints[j]->edges.push(add_edge(d, e[0], e[1], e[2] != 0));
        m.nodekind[1] = g.kind;
        m.nbdid[1] = g.kind == EdgeK ? d.joints[j]->edges[1] : j;
        LVector2 regioncells;
        LVector noderegions, groupix;
        EXPECT_EQ(m.group_cells(1, regioncells, noderegions, groupix), g.groups) << g.name;
        if (g.groups == 0) continue;
        EXPECT_EQ(items(groupix), g.groupix) << g.name;
        // Each region's row holds that region's cells of the node.
        for (int r = 1; r <= noderegions.length; ++r) {
            const auto count =
                std::count(g.cell_regions.begin(), g.cell_regions.end(), noderegions[r]);
            EXPECT_EQ(regioncells[r].length, count) << g.name;
            for (int i = 1; i <= regioncells[r].length; ++i) {
                EXPECT_EQ(m.cellreg[regioncells[r][i]], noderegions[r]) << g.name;
            }
        }
    }
}

TEST(ContactGroups, ARegionJoinedToTwoGroupsJoinsTheFirst) {
    LVector regions, groupix, A, B;
    for (const int r : {1, 2, 3}) regions.push(r);
    A.push(3);
    B.push(2);
    A.push(1);
    B.push(3);
    EXPECT_EQ(CompMesh::assign_groups(regions, groupix, A, B, 2), 2);
    EXPECT_THAT(items(groupix), ElementsAre(1, 2, 1));
    // Only the first pairs given are read.
    EXPECT_EQ(CompMesh::assign_groups(regions, groupix, A, B, 1), 2);
    EXPECT_THAT(items(groupix), ElementsAre(1, 2, 2));
}

TEST(ContactGroups, ThreeDimensionalNodesOnAContactFaceFormTwoGroups) {
    const struct {
        const char* name;
        uint8_t kind;
        bool jump;
        int groups;
    } cases[] = {{"in a contact face", FaceK, true, 2},
                 {"in an ordinary face", FaceK, false, 0},
                 {"of another kind: one group per region", 0, false, 2}};
    for (const auto& c : cases) {
        Domain d;
        d.dimension = 3;
        PausingMesh m;
        mesh_testing::two_tets(m);
        m.cellreg[2] = 2;
        m.domain = &d;
        const int f = d.faces.add(face_surface);
        d.faces[f]->lreg = 2;
        d.faces[f]->rreg = 1;
        d.faces[f]->jump = c.jump;
        m.nodekind[2] = c.kind;
        m.nbdid[2] = c.kind ? f : 0;
        LVector2 regioncells;
        LVector noderegions, groupix;
        EXPECT_EQ(m.group_cells(2, regioncells, noderegions, groupix), c.groups) << c.name;
        if (c.groups) {
            EXPECT_THAT(items(noderegions), ElementsAre(1, 2)) << c.name;
        }
    }
    // An interior node of one region: one group.
    Domain d;
    PausingMesh m;
    mesh_testing::two_tets(m);
    m.domain = &d;
    LVector2 regioncells;
    LVector noderegions, groupix;
    EXPECT_EQ(m.group_cells(2, regioncells, noderegions, groupix), 1);
}

// ---- splitting

TEST(ContactSplit, TheLineGetsItsOwnNodesAndDoubledSides) {
    ContactSquare sq;
    PausingMesh& m = sq.m();
    const int nodes = m.nnodes, sides = m.nsides;
    m.split_jumps();

    // One copy per node of the line, ends included, at the same place.
    ASSERT_EQ(m.nnodes, nodes + 5);
    ASSERT_EQ(m.dupfrom.length, 5);
    for (int k = 1; k <= 5; ++k) {
        const int v = m.dupfrom[k], w = m.dupto[k];
        EXPECT_EQ(m.pos[v].x, 0.5);
        EXPECT_EQ(distance(m.pos[v], m.pos[w]), 0);
        EXPECT_EQ(m.nodekind[w], m.nodekind[v]);
        EXPECT_EQ(m.nbdid[w], m.nbdid[v]);
    }
    EXPECT_EQ(m.modcell.length, 0);  // every record was used
    // No node keeps cells of both regions.
    for (int v = 1; v <= m.nnodes; ++v) {
        std::set<int> regions;
        for (int i = 1; i <= m.nodecells[v].length; ++i)
            regions.insert(m.cellreg[m.nodecells[v][i]]);
        EXPECT_LE(regions.size(), 1u) << v;
    }
    // The four sides of the line became four image pairs.
    EXPECT_EQ(m.nsides, sides + 4);
    int pairs = 0;
    for (int s = 1; s <= m.nsides; ++s) {
        const int i = m.sideimage[s];
        if (i == 0) continue;
        ++pairs;
        EXPECT_EQ(m.sideimage[i], s);
        const auto [a, b] = ends_of(m, s);
        const auto [p, q] = ends_of(m, i);
        EXPECT_EQ(distance(m.pos[a], m.pos[q]) + distance(m.pos[b], m.pos[p]), 0) << s;
        EXPECT_EQ(m.sbdid[s], m.sbdid[i]);
        EXPECT_EQ(m.sbdid[s], 7);
        EXPECT_EQ(m.sidekind[s], m.sidekind[i]);
        EXPECT_EQ(m.sideflags[s], m.sideflags[i]);
        EXPECT_EQ(m.sidecells(s, 2), 0);
        // The reference node is a node of the side's own cell.
        EXPECT_GT(m.node_index(m.sidecells(s, 1), m.srefnode[s]), 0) << s;
        // The two cells are linked across the line by negative entries.
        const int c = m.sidecells(s, 1), e = m.sidecells(i, 1);
        EXPECT_NE(m.cellreg[c], m.cellreg[e]);
        EXPECT_GT(m.nabor_index(c, -e), 0);
        EXPECT_GT(m.nabor_index(e, -c), 0);
    }
    EXPECT_EQ(pairs, 8);
    OutputCapture out;
    EXPECT_EQ(m.check_mesh("CONTACT", 0x3F, 0), nullptr);
    // The twins themselves are what the duplicate test finds.
    EXPECT_NE(m.check_mesh("CONTACT", 0xBF, 0), nullptr);
}

TEST(ContactSplit, ASideAndItsContactImageTieTheCoefficientsOfTwinNodes) {
    ContactSquare sq;
    PausingMesh& m = sq.m();
    m.split_jumps();
    m.build_coefficients();
    int tested = 0;
    for (int s = 1; s <= m.nsides; ++s) {
        const int i = m.sideimage[s];
        if (i == 0) continue;
        PairList pairs;
        m.find_images(pairs, s, i, 0);
        ASSERT_EQ(pairs.count, 2);
        for (int k = 1; k <= 2; ++k) {
            const int a = m.ucofindex[pairs[k].first], b = m.ucofindex[pairs[k].second];
            EXPECT_NE(a, b);
            EXPECT_EQ(distance(m.pos[a], m.pos[b]), 0);
            EXPECT_GT(m.node_index(m.sidecells(s, 1), a), 0);
            EXPECT_GT(m.node_index(m.sidecells(i, 1), b), 0);
        }
        ++tested;
    }
    EXPECT_EQ(tested, 8);
}

TEST(ContactSplit, CrossingContactEdgesAreRefused) {
    // Four quadrant regions; the centre joint ends four contact edges.
    Domain d;
    d.dimension = 2;
    PausingMesh m;
    unit_square(m, 5, [](int i, int j) { return 1 + (i >= 2) + 2 * (j >= 2); });
    m.domain = &d;
    mesh_testing::link_cells(m, true);
    m.validnabors = 1;
    const int j = d.joints.add({0.5, 0.5, 0}, 0);
    for (const int r : {1, 2, 3, 4}) d.joints[j]->regions.push(r);
    const int pieces[4][2] = {{1, 2}, {2, 4}, {4, 3}, {3, 1}};
    for (const auto& p : pieces) d.joints[j]->edges.push(add_edge(d, p[0], p[1], true));
    m.nodekind[grid_node(5, 2, 2)] = JointK;
    m.nbdid[grid_node(5, 2, 2)] = j;
    EXPECT_THAT(error_message([&] { m.split_jumps(); }),
                HasSubstr("Intersecting Contact boundaries are not supported."));
}

TEST(ContactSplit, ALegWithACopiedEndIsClonedOneWithSharedEndsIsNot) {
    // Two tetrahedra of regions 1 and 2 sharing the face (2, 3, 4); only
    // node 2 lies on the contact face, so only the legs at node 2 part.
    Domain d;
    d.dimension = 3;
    d.tolerance.init();
    d.tolerance.fuzz = 1e-6;
    PausingMesh m;
    mesh_testing::two_tets(m);
    m.validnabors = 1;
    m.cellreg[2] = 2;
    m.domain = &d;
    m.validlegrefs = 1;
    m.lrefnode.resize(m.nlegs, -1);
    for (int l = 1; l <= m.nlegs; ++l) {
        int a = 0, b = 0;
        m.leg_endnodes(l, a, b);
        m.lrefnode[l] = a;
    }
    const int f = d.faces.add(face_surface);
    d.faces[f]->lreg = 1;
    d.faces[f]->rreg = 2;
    d.faces[f]->jump = 1;
    m.nodekind[2] = FaceK;
    m.nbdid[2] = f;
    const int legs = m.nlegs;
    const int shared_leg = m.legix(2, 1);  // (3, 4): both ends shared
    m.split_jumps();
    ASSERT_EQ(m.dupfrom.length, 1);
    const int copy = m.dupto[1];
    EXPECT_EQ(m.node_index(2, copy), 1);
    // The legs (2, 3) and (2, 4) of the shared face were cloned; (3, 4) not.
    EXPECT_EQ(m.nlegs, legs + 2);
    EXPECT_EQ(m.legix(2, 1), shared_leg);
    EXPECT_THAT(items(m.legcells[shared_leg]), ElementsAre(1, 2));
    for (int k = 1; k <= 6; ++k) {
        const int l = m.legix(2, k);
        int a = 0, b = 0;
        m.leg_endnodes(l, a, b);
        const bool at_copy = m.node_index(2, copy) > 0 && (a == copy || b == copy);
        if (at_copy) {
            EXPECT_THAT(items(m.legcells[l]), ElementsAre(2)) << k;
            EXPECT_NE(m.lrefnode[l], 2) << k;  // the old node is not cell 2's
        }
    }
    EXPECT_EQ(m.sideimage[m.sidix(1, 1)], m.sidix(2, 4));
    EXPECT_EQ(m.nabor(1, 1), -2);
    EXPECT_EQ(m.nabor(2, 4), -1);
    OutputCapture out;
    EXPECT_EQ(m.check_mesh("CONTACT", 0x3F, 0), nullptr);
}

TEST(ContactSplit, TwoBoundaryTwinsAreNotCollapsed) {
    PausingMesh m;
    mesh_testing::grid3(m, false);
    m.nodekind[2] = m.nodekind[3] = EdgeK;
    std::vector<std::vector<int>> before;
    for (int v = 1; v <= m.nnodes; ++v) before.push_back(items(m.nodecells[v]));
    LVector cells, common;
    EXPECT_EQ(m.collapse_pair(2, 3, cells, common), 0);
    for (int v = 1; v <= m.nnodes; ++v) EXPECT_EQ(items(m.nodecells[v]), before[v - 1]) << v;
    for (int c = 1; c <= m.ncells; ++c)
        EXPECT_EQ(m.cellflags[c] & CellFlags::LIVE, CellFlags::LIVE);
}

TEST(ContactSplit, AOneDimensionalContactPointIsDoubled) {
    // Four line cells over [0, 1], regions 1 and 2 meeting at the contact
    // joint at x = 0.5 (node 3).
    Domain d;
    d.dimension = 1;
    d.tolerance.init();
    d.tolerance.fuzz = 1e-6;
    const int j = d.joints.add({0.5, 0, 0}, 0);
    d.joints[j]->flags |= joint_contact;
    for (const int r : {2, 1}) d.joints[j]->regions.push(r);
    PausingMesh m;
    m.set_basis(1, 1, 0);
    for (int k = 0; k < 5; ++k) m.new_node({0.25 * k, 0, 0}, 0);
    for (int k = 1; k <= 4; ++k) m.make_cell1(k, k + 1, k <= 2 ? 1 : 2);
    mesh_testing::link_cells(m, true);
    m.validnabors = 1;
    m.domain = &d;
    m.nodekind[3] = JointK;
    m.nbdid[3] = j;
    m.split_jumps();
    ASSERT_EQ(m.nnodes, 6);
    EXPECT_EQ(m.nodix(3, 1), 6);
    EXPECT_EQ(m.nodix(2, 2), 3);
    // The side at the contact point lies opposite the cell's other vertex.
    EXPECT_EQ(m.nabor_index(2, -3), 1);
    EXPECT_EQ(m.nabor_index(3, -2), 2);
    const int old = m.sidix(2, m.nabor_index(2, -3)), mine = m.sidix(3, m.nabor_index(3, -2));
    EXPECT_NE(old, mine);
    EXPECT_EQ(m.sideimage[old], mine);
    EXPECT_EQ(m.sideimage[mine], old);
    m.build_coefficients();
    PairList pairs;
    m.find_images(pairs, old, mine, 0);
    ASSERT_EQ(pairs.count, 1);
    EXPECT_EQ(m.ucofindex[pairs[1].first], 3);
    EXPECT_EQ(m.ucofindex[pairs[1].second], 6);
}

TEST(ContactSplit, AnInteriorTwinMergesIntoItsBoundaryTwin) {
    // Node 10 is a twin of boundary node 2 inside the cells at 2: the cells
    // (2, 3, 6) and (2, 6, 5) are moved onto it first.
    PausingMesh m;
    mesh_testing::grid3(m, false);
    const DPoint3 at = m.pos[2];
    const int twin = m.new_node(at, 0);
    for (const int c : {3, 4}) {
        m.replace_node(c, 2, twin);
        m.remove_nodecell(2, c);
        m.new_nodecell(twin, c);
    }
    m.nodekind[2] = EdgeK;
    LVector cells, common;
    EXPECT_EQ(m.collapse_pair(twin, 2, cells, common), 2);  // the boundary node is kept
    EXPECT_EQ(m.nodecells[twin].length, 0);
    EXPECT_THAT(items(m.nodecells[2]), testing::UnorderedElementsAre(1, 3, 4));
    EXPECT_EQ(m.node_index(3, 2), 1);
}
