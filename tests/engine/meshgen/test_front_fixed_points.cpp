// The closing steps of region meshing: the three-way split that takes in a
// fixed point, fixed points on a cell side and outside the domain, the
// duplicate-node report, a region the front cannot close, and a fixed point
// inside a meshed region.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../control/ControlTesting.h"
#include "FrontFixtures.h"
#include "control/PDEData.h"
#include "meshgen/CoreRefine.h"

using namespace eval_testing;
using namespace front_testing;

namespace {

using ClosingSteps = GrowthFixture;

/// A target mesh of hand-placed triangles.
struct HandMesh {
    // Nodes and cells are numbered from 1 in the order they are made, and the tests rely on those
    // numbers.
    CompMesh mesh{nullptr, 1, 0};
    HandMesh() { mesh.set_basis(2, 1, 1); }
    int node(double x, double y) { return mesh.new_node({x, y, 0}, 0); }
    int cell(int a, int b, int c) { return mesh.make_cell2(a, b, c, 1); }
    // Kept in local order, not sorted, so a comparison also checks the orientation and which node
    // comes first.
    std::vector<int> nodes_of(int c) const {
        return {mesh.nodix(c, 1), mesh.nodix(c, 2), mesh.nodix(c, 3)};
    }
    std::vector<int> nabors_of(int c) const {
        return {mesh.nabor(c, 1), mesh.nabor(c, 2), mesh.nabor(c, 3)};
    }
    // The list counts from 1: slot 0 of its data is skipped, and the last entry sits at
    // data[length].
    std::vector<int> cells_of(int n) const {
        const LVector& l = mesh.nodecells[n];
        return std::vector<int>(l.data + 1, l.data + 1 + l.length);
    }
};

}  // namespace

// One triangle with a neighbour across each side is split at an inner node. The old cell keeps its
// number and its side P-Q, two cells are appended, and the links are checked from both sides of
// every shared edge.
TEST(StarSplit, ACellSplitsIntoThreeAtANodeKeepingItsNeighbours) {
    HandMesh h;
    const int P = h.node(0, 0), Q = h.node(1, 0), R = h.node(0, 1);
    const int beyond_qr = h.node(1, 1), beyond_rp = h.node(-1, 0.5), beyond_pq = h.node(0.5, -1);
    const int c = h.cell(P, Q, R);
    const int across_qr = h.cell(Q, beyond_qr, R);
    const int across_rp = h.cell(R, beyond_rp, P);
    const int across_pq = h.cell(P, beyond_pq, Q);
    // Linked before the split, so that there are outer neighbours to hand on to the three cells.
    h.mesh.resolve_nabors2();
    const double area = h.mesh.totalarea;
    // The three parts have areas 1/8, 1/4 and 1/8 of the old 1/2. These are exact in binary, so
    // the total area can be compared without a tolerance.
    const int n = h.node(0.25, 0.25);
    CoreRefine::star_split2(h.mesh, c, n);
    ASSERT_EQ(h.mesh.ncells, 6);
    // Cells 1 to 4 were made by hand, so the two appended ones are 5 and 6.
    const int c2 = 5, c3 = 6;
    EXPECT_EQ(h.nodes_of(c), (std::vector<int>{P, Q, n}));
    EXPECT_EQ(h.nodes_of(c2), (std::vector<int>{Q, R, n}));
    EXPECT_EQ(h.nodes_of(c3), (std::vector<int>{R, P, n}));
    EXPECT_EQ(h.mesh.cellreg[c2], 1);
    // Local side k lies opposite local node k.
    EXPECT_EQ(h.nabors_of(c), (std::vector<int>{c2, c3, across_pq}));
    // c2 is (Q, R, n): opposite Q lies R-n, shared with c3; opposite R lies n-Q, shared with c;
    // opposite n lies the old side Q-R with its outer cell.
    EXPECT_EQ(h.nabors_of(c2), (std::vector<int>{c3, c, across_qr}));
    EXPECT_EQ(h.nabors_of(c3), (std::vector<int>{c, c2, across_rp}));
    // The links back: each outer cell must name the part that now owns the shared side, and that
    // side lies opposite the outer cell's far node. A link left at c would be wrong for Q-R and
    // R-P.
    EXPECT_EQ(h.mesh.nabor_index(across_qr, c2), h.mesh.node_index(across_qr, beyond_qr));
    EXPECT_EQ(h.mesh.nabor_index(across_rp, c3), h.mesh.node_index(across_rp, beyond_rp));
    EXPECT_EQ(h.mesh.nabor_index(across_pq, c), h.mesh.node_index(across_pq, beyond_pq));
    EXPECT_EQ(h.cells_of(n), (std::vector<int>{c, c2, c3}));
    // R has left c, which is now (P, Q, n), so c is gone from R's list and the two new cells
    // follow the outer ones.
    EXPECT_EQ(h.cells_of(R), (std::vector<int>{across_qr, across_rp, c2, c3}));
    EXPECT_EQ(h.mesh.totalarea, area) << "the three cover the old cell";
    // Relinking from scratch finds the same neighbours.
    const std::vector<std::vector<int>> links = {h.nabors_of(c), h.nabors_of(c2), h.nabors_of(c3)};
    h.mesh.resolve_nabors2();
    EXPECT_EQ(links,
              (std::vector<std::vector<int>>{h.nabors_of(c), h.nabors_of(c2), h.nabors_of(c3)}));
}

// The point lies on the side shared by both cells, yet just one of them is split: 2 - 1 + 3 = 4
// cells, three of them at the point.
TEST_F(ClosingSteps, AFixedPointOnACellSideIsInserted) {
    auto d = std::make_unique<Domain>(&slot_, nullptr);
    Meshing m(&slot_, ev(), std::move(d));
    CompMesh& mesh = *m.mesh;
    const int a = mesh.new_node({0, 0, 0}, 0), b = mesh.new_node({1, 0, 0}, 0),
              c = mesh.new_node({1, 1, 0}, 0), e = mesh.new_node({0, 1, 0}, 0);
    mesh.make_cell2(a, b, c, 1);
    mesh.make_cell2(a, c, e, 1);
    mesh.resolve_nabors2();
    // On the diagonal from (0,0) to (1,1): smallest area coordinate 0.
    const int f = mesh.new_node({0.5, 0.5, 0}, 0);
    m.domain->fixpoints.push(f);
    m.front->link_fixpoints();
    EXPECT_TRUE(mesh.nodeflags[f] & NodeFlags::LIVE);
    EXPECT_EQ(mesh.nodecells[f].length, 3);
    EXPECT_EQ(mesh.ncells, 4);
}

TEST_F(ClosingSteps, AFixedPointOutsideEveryRegionIsAScriptErrorAtItsJoint) {
    auto d = std::make_unique<Domain>(&slot_, nullptr);
    build_shape(*d, Shape::square, 0.25);
    const int loose = d->joints.add({2, 0.5, 0}, 0);
    d->joints[loose]->where = TextLoc(&script_file(), 7, 3, 7, 9);
    Meshing m(&slot_, ev(), std::move(d));
    // The joint's mesh node exists before meshing starts; its number is needed for the printed
    // report.
    const int node = m.mesh->jnodelist[loose][1];
    try {
        m.front->meshgen("square", 0, ev());
        ADD_FAILURE() << "no error";
    } catch (const RTException& e) {
        EXPECT_EQ(e.category, stop_parse);
        EXPECT_STREQ(e.message.get(), "Unlinked Node at (2,0.5)!\nIs it Outside Domain?");
        ASSERT_TRUE(e.location);
        EXPECT_EQ(e.location->line, 7);
    }
    const std::string expected = "UNLINKED FIXED POINT! Node=" + std::to_string(node) + " \n ";
    EXPECT_NE(out_.text().find(expected), std::string::npos);
}

TEST_F(ClosingSteps, AFixedPointInsideARegionBecomesAMeshNode) {
    auto d = std::make_unique<Domain>(&slot_, nullptr);
    build_shape(*d, Shape::square, 0.1);
    const int inside = d->joints.add({0.43, 0.57, 0}, 0);
    d->joints[inside]->spacing = 0.1;
    Meshing m(&slot_, ev(), std::move(d));
    const int node = m.mesh->jnodelist[inside][1];
    ASSERT_TRUE(m.front->meshgen("square", 0, ev()));
    // A node strictly inside the region needs at least three triangles to surround it.
    EXPECT_GE(m.mesh->nodecells[node].length, 3);
    // Exact comparison: meshing must not move a fixed point, not even by rounding.
    EXPECT_EQ(m.mesh->pos[node].x, 0.43);
    EXPECT_EQ(m.mesh->pos[node].y, 0.57);
    // Positive cells whose areas add up to the square's area of 1 leave no room for an inverted
    // cell, or for a gap made up by an overlap.
    double total = 0;
    for (int c = 1; c <= m.mesh->ncells; ++c) {
        const DPoint3 &a = m.mesh->pos[m.mesh->nodix(c, 1)], &b = m.mesh->pos[m.mesh->nodix(c, 2)],
                      &q = m.mesh->pos[m.mesh->nodix(c, 3)];
        const double twice = (b.x - a.x) * (q.y - a.y) - (b.y - a.y) * (q.x - a.x);
        EXPECT_GT(twice, 0) << c;
        total += twice / 2;
    }
    EXPECT_NEAR(total, 1, 1e-12);
}

TEST_F(ClosingSteps, CoincidentNeighboursAreReportedFromEachSide) {
    // Dialogs must be on for the recorder to receive the messages.
    problem_->no_dialogs = false;
    DialogRecorder dialogs;
    auto d = std::make_unique<Domain>(&slot_, nullptr);
    Meshing m(&slot_, ev(), std::move(d));
    CompMesh& mesh = *m.mesh;
    const int a = mesh.new_node({0, 0, 0}, 0), b = mesh.new_node({1, 0, 0}, 0),
              c = mesh.new_node({0, 1, 0}, 0), twin = mesh.new_node({0, 1 + 1e-9, 0}, 0);
    mesh.make_cell2(a, b, c, 1);
    // This cell makes c and its twin, 1e-9 apart, neighbours.
    mesh.make_cell2(a, c, twin, 1);
    // Duplicates are reported but do not fail the check; the return value turns false only further
    // down, for the node without cells.
    EXPECT_TRUE(m.front->check_node_links(2));
    std::vector<std::string> messages;
    for (const auto& call : dialogs.calls()) messages.push_back(call.message);
    EXPECT_EQ(messages, (std::vector<std::string>{"Sheet 2 Node 3 Duplicates Node 4",
                                                  "Sheet 2 Node 4 Duplicates Node 3"}));
    // A node in no cell fails the check.
    mesh.new_node({5, 5, 0}, 0);
    EXPECT_FALSE(m.front->check_node_links(2));
    EXPECT_NE(out_.text().find("NODE 5 HAS NO LINKS!\n"), std::string::npos);
    EXPECT_NE(out_.text().find("BAD LINKS"), std::string::npos);
}

TEST_F(ClosingSteps, ARegionTheFrontCannotCloseStopsTheGrid) {
    problem_->no_dialogs = false;
    DialogRecorder dialogs;
    auto d = std::make_unique<Domain>(&slot_, nullptr);
    build_shape(*d, Shape::square, 0.25);
    // The edges name the region on their right: the front runs clockwise.
    for (int e = 1; e <= d->edges.count; ++e)
        std::swap(d->edges[e]->left_region, d->edges[e]->right_region);
    Meshing m(&slot_, ev(), std::move(d));
    EXPECT_FALSE(m.front->meshgen("square", 0, ev()));
    EXPECT_GE(problem_->stop_code.load(), 103);
    ASSERT_FALSE(dialogs.calls().empty());
    // Four sides of length 1 at spacing 0.25 give 16 joints. Only the start of the message is
    // compared, so the reported position is left open.
    EXPECT_EQ(
        dialogs.calls().back().message.rfind("Frontal Mesh Not Closed\n16 Unlinked Joints at", 0),
        0u);
    // A stop requested before meshing ends it after the first region.
    problem_->stop_code = 0;
    auto again = std::make_unique<Domain>(&slot_, nullptr);
    build_shape(*again, Shape::square, 0.25);
    Meshing n(&slot_, ev(), std::move(again));
    // Set after the first run's code was cleared and just before meshing. The region is still
    // finished, then the call returns false and the code has gone from 102 to 103.
    problem_->stop_code = 102;
    EXPECT_FALSE(n.front->meshgen("square", 0, ev()));
    EXPECT_EQ(problem_->stop_code.load(), 103);
    EXPECT_GT(n.mesh->ncells, 0) << "the region itself was meshed";
}

TEST_F(ClosingSteps, OpenSidesWithAnInteriorEndAreHoles) {
    problem_->no_dialogs = false;
    DialogRecorder dialogs;
    auto d = std::make_unique<Domain>(&slot_, nullptr);
    Meshing m(&slot_, ev(), std::move(d));
    CompMesh& mesh = *m.mesh;
    const int a = mesh.new_node({0, 0, 0}, 0), b = mesh.new_node({2, 0, 0}, 0),
              c = mesh.new_node({0, 2, 0}, 0);
    // Only a and b are marked as boundary nodes; c keeps the kind it was made with.
    for (const int n : {a, b}) mesh.nodekind[n] = static_cast<uint8_t>(EntityKind::Edge);
    mesh.make_cell2(a, b, c, 1);
    mesh.resolve_nabors2();
    // None of the three sides has a neighbour. Messages follow the local sides and give midpoints:
    // side 1, b-c, at (1,1), then side 2, c-a, at (0,1).
    m.front->check_nabors();
    std::vector<std::string> messages;
    for (const auto& call : dialogs.calls()) messages.push_back(call.message);
    // The side a-b has two boundary ends: it is the outer boundary.
    EXPECT_EQ(messages, (std::vector<std::string>{"Bad Link at (1,1,0)", "Bad Link at (0,1,0)"}));
}
