// The front working mesh: its construction, its node column, and the
// topological clean-ups of 2-D chains and 3-D triangle fronts on tiny
// fronts whose outcome is written out by hand.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LogCapture.h"
#include "containers/LVector2.h"
#include "control/PDEData.h"
#include "expr/MeshRunLink.h"
#include "meshgen/FrontMesh.h"
#include "runtime/BString.h"
#include "runtime/ThreadContext.h"

namespace {

using Row = std::vector<int>;

// Vector storage counts from 1, so the copy runs from data + 1 through data[length] and leaves
// slot 0 out. An empty vector gives an empty row.
Row row(const LVector& v) {
    return Row(v.data + 1, v.data + 1 + v.length);
}

bool live_node(const FrontMesh& m, int n) {
    return (m.nodeflags[n] & NodeFlags::LIVE) != 0;
}
bool live_cell(const FrontMesh& m, int c) {
    return (m.cellflags[c] & CellFlags::LIVE) != 0;
}

/// A run whose pauses are recorded through the mesh's link.
class PauseRecorder {
public:
    // The pause hook captures nothing, so it can reach the list only through static storage. Two
    // recorders alive at once would share this list, and the constructor clears it so that a test
    // starts with no pauses from an earlier one.
    static inline std::vector<std::string> pauses;
    PauseRecorder() {
        saved_ = mesh_run_link();
        pauses.clear();
        mesh_run_link().pause_quit = [](PDEData&, const char* text, int) {
            pauses.push_back(text);
        };
    }
    // Puts back the whole link as it was before construction, so later tests do not keep reporting
    // into the list.
    ~PauseRecorder() { mesh_run_link() = saved_; }
    // A copy would hold a problem_ that points into the other object, and would restore the saved
    // link a second time.
    PauseRecorder(const PauseRecorder&) = delete;
    PauseRecorder& operator=(const PauseRecorder&) = delete;
    PDEData** handle() { return &problem_; }
    PDEData problem;

private:
    MeshRunLink saved_;
    // The mesh takes a pointer to a pointer, so the address of the problem needs a variable of its
    // own. The handle is valid as long as the recorder lives, hence the recorder is declared
    // before the mesh that uses it.
    PDEData* problem_ = &problem;
};

/// The counter-clockwise unit square as a chain of segments 1->2->3->4->1;
/// each segment's neighbour 1 is the next segment, neighbour 2 the previous.
void square_chain(FrontMesh& m, std::vector<int> parents = {11, 12, 13, 14}) {
    m.set_basis(1, 1, 1);
    const DPoint3 p[] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    for (const DPoint3& q : p) m.new_node(q, 0);
    // Node k starts segment k, so node and segment numbers coincide here. The parents vector
    // counts from 0, the mesh from 1.
    for (int k = 1; k <= 4; ++k) m.parent[k] = parents[k - 1];
    for (int k = 1; k <= 4; ++k) m.make_cell1(k, k % 4 + 1, 1);
    for (int k = 1; k <= 4; ++k) {
        // The remainder closes the ring: segment 4 gets 4 % 4 + 1 = 1 as its next, and segment 1
        // gets (1 + 2) % 4 + 1 = 4 as its previous.
        m.nabor(k, 1) = k % 4 + 1;
        m.nabor(k, 2) = (k + 2) % 4 + 1;
    }
}

/// Triangle faces over nodes 1..n placed on a line (positions do not matter).
void triangle_front(FrontMesh& m, int nodes, const std::vector<Row>& faces) {
    m.set_basis(2, 1, 1);
    for (int k = 1; k <= nodes; ++k) m.new_node({double(k), double(k * k), 0}, 0);
    for (const Row& f : faces) m.make_cell2(f[0], f[1], f[2], 1);
    // The per-cell arrays must reach ncells before the tags are written below.
    m.cell_resize();
    // Tags differ from cell numbers on purpose: a recorded pair (101, 102) can then not be
    // mistaken for the cells 1 and 2.
    for (int c = 1; c <= m.ncells; ++c) m.facetag[c] = 100 + c;
}

TEST(FrontMesh, ConstructionSetsKindBoundsAndEmptyArrays) {
    FrontMesh m(nullptr, 0, 1, 1.75, 0);
    EXPECT_EQ(m.meshclass, 3);
    EXPECT_EQ(m.clearance, 0.5);
    EXPECT_EQ(m.hit_limit, 1.0);
    EXPECT_EQ(m.max_taco_angle, 1.75);
    EXPECT_EQ(m.min_taco_angle, 0);
    EXPECT_EQ(m.box_mode, 0);
    EXPECT_EQ(m.check_face_links, 1);
    EXPECT_EQ(m.nearcells.count, 2);
    EXPECT_EQ(m.parent.length, 0);
}

TEST(FrontMesh, ParentGrowsWithNodesAndMovesWithCopies) {
    FrontMesh m(nullptr, 0, 0, 1.75, 0);
    m.set_basis(1, 1, 1);
    for (int k = 1; k <= 3; ++k) m.new_node({double(k), 0, 0}, 0);
    ASSERT_EQ(m.parent.length, 3);
    m.parent[3] = 77;
    // The target comes first and the source second: node 1 receives the 77 that was stored at node
    // 3.
    m.copy_node(1, 3);
    EXPECT_EQ(m.parent[1], 77);
    // The first number becomes the length and the second is the least capacity, so the parent
    // column is now longer than the three nodes in use.
    m.more_nodes(10, 20);
    EXPECT_EQ(m.parent.length, 10);
    EXPECT_GE(m.parent.limit, 20);
    // These companion arrays follow nnodes, which is still 3, and not the length of 10 just given
    // to the parent column.
    m.node_resize();
    for (const auto* v : {&m.protoscale, &m.solidang}) EXPECT_EQ(v->length, m.nnodes);
    EXPECT_EQ(m.protodir.length, m.nnodes);
    EXPECT_EQ(m.linkable.length, m.nnodes);
    EXPECT_EQ(m.nearset.count, m.nnodes);
}

TEST(FrontMesh, NodeColumnHeaderAndRows) {
    FrontMesh m(nullptr, 0, 0, 1.75, 0);
    m.set_basis(1, 1, 1);
    m.new_node({0, 0, 0}, 0);
    m.parent[1] = 42;
    MemoryFile file;
    int width = 5;
    // Index 0 asks for the header and a positive index for that node's row. The header call also
    // adds its 9 characters to the width, 5 + 9 = 14, while the row call leaves the width alone.
    EXPECT_EQ(m.print_node_extra(file.get(), 0, width), 9);
    EXPECT_EQ(width, 14);
    EXPECT_EQ(m.print_node_extra(file.get(), 1, width), 9);
    EXPECT_EQ(width, 14);
    EXPECT_EQ(file.text(), "| Parent |      42");
}

TEST(FrontMesh, OppositeFacesVanishSameOrientationStays) {
    // Swapping two corners reverses a face: (1, 3, 2) and (3, 2, 1) face (1, 2, 3) and cancel it.
    // Turning the corners round, as in (2, 3, 1), keeps the orientation, so both faces stay.
    struct Case {
        Row second;
        bool vanish;
    } cases[] = {{{1, 3, 2}, true}, {{3, 2, 1}, true}, {{2, 3, 1}, false}, {{1, 2, 3}, false}};
    for (const Case& c : cases) {
        FrontMesh m(nullptr, 0, 0, 1.75, 0);
        triangle_front(m, 3, {{1, 2, 3}, c.second});
        EXPECT_EQ(m.check_facing_cells(1, m.facetag), c.vanish);
        for (int f = 1; f <= 2; ++f) EXPECT_EQ(live_cell(m, f), !c.vanish);
        for (int n = 1; n <= 3; ++n) {
            EXPECT_EQ(live_node(m, n), !c.vanish);
            // Cancelling must also empty the cell lists of the nodes. Where nothing vanishes, each
            // of the three nodes still lists both faces.
            EXPECT_EQ(m.nodecells[n].length, c.vanish ? 0 : 2);
        }
        EXPECT_EQ(m.facepairs.length, c.vanish ? 1 : 0);
        if (c.vanish) {
            EXPECT_EQ(m.facepairs.find(101, 102), 1);
        }
    }
}

TEST(FrontMesh, FacingScanRestartsAfterEachRemoval) {
    // Two cancelling pairs around node 1: both go in one call; the tag pair
    // of the second is distinct, so two pairs are recorded.
    FrontMesh m(nullptr, 0, 0, 1.75, 0);
    // Faces 1 and 3 cancel, and so do 2 and 4. Node 1 lies on all four, so it dies once the second
    // pair has gone.
    triangle_front(m, 5, {{1, 2, 3}, {1, 4, 5}, {1, 3, 2}, {1, 5, 4}});
    EXPECT_TRUE(m.check_facing_cells(1, m.facetag));
    for (int f = 1; f <= 4; ++f) EXPECT_FALSE(live_cell(m, f));
    EXPECT_EQ(m.facepairs.length, 2);
    EXPECT_FALSE(live_node(m, 1));
}

TEST(FrontMesh, RemoveSegmentSplicesTheChain) {
    FrontMesh m(nullptr, 0, 0, 1.75, 0);
    square_chain(m);
    // The segment whose end changes, the dead segment and the dead node
    // are noted for the front's grid.
    std::vector<int32_t> changed;
    // Recording is switched on after the chain is built, so the list holds what the removal does
    // and nothing from the construction.
    m.changed = &changed;
    m.remove(2);
    // Segments are noted by their number and nodes by its negative, which keeps segment 2 and node
    // 2 apart in one list. The order is compared too.
    EXPECT_EQ(changed, (std::vector<int32_t>{1, 2, -2}));
    EXPECT_FALSE(live_cell(m, 2));
    EXPECT_FALSE(live_node(m, 2));
    EXPECT_EQ((Row{m.nodix(1, 1), m.nodix(1, 2)}), (Row{1, 3}));
    EXPECT_EQ(m.nabor(1, 1), 3);
    EXPECT_EQ(m.nabor(3, 2), 1);
    // Node 3 used to list segments 2 and 3. Segment 1 now ends there and takes the place of the
    // dead segment 2.
    EXPECT_EQ(row(m.nodecells[3]), (Row{1, 3}));
    int live = 0;
    for (int c = 1; c <= m.ncells; ++c) live += live_cell(m, c);
    EXPECT_EQ(live, 3);
}

TEST(FrontMesh, NullCheckRemovesSpikesOnly) {
    {  // spike at node 2: its neighbours 1 and 3 stand for one target node
        FrontMesh m(nullptr, 0, 0, 1.75, 0);
        square_chain(m, {11, 12, 11, 14});
        m.null_check(0, 2);
        EXPECT_FALSE(live_cell(m, 1));
        EXPECT_FALSE(live_cell(m, 2));
        EXPECT_FALSE(live_node(m, 1));
        EXPECT_FALSE(live_node(m, 2));
        // Segment 4 ran from 4 to 1. Node 1 is gone, so it now ends at node 3, leaving the
        // two-segment ring 3->4->3.
        EXPECT_EQ((Row{m.nodix(4, 1), m.nodix(4, 2)}), (Row{4, 3}));
        EXPECT_EQ(m.nabor(4, 1), 3);
        EXPECT_EQ(m.nabor(3, 2), 4);
    }
    {  // the same spike between periodic images stays
        FrontMesh m(nullptr, 0, 0, 1.75, 0);
        square_chain(m, {11, 12, 11, 14});
        m.set_node_image(1, 3);
        m.null_check(2);
        for (int c = 1; c <= 4; ++c) EXPECT_TRUE(live_cell(m, c));
    }
    {  // a zero-length segment 1->2 (one parent): only the incoming side at 2 goes
        FrontMesh m(nullptr, 0, 0, 1.75, 0);
        square_chain(m, {11, 11, 13, 14});
        m.null_check(2);
        EXPECT_FALSE(live_cell(m, 1));
        EXPECT_TRUE(live_cell(m, 2));
        // Segment 4 used to end at node 1 and now ends at node 2, so the ring closes again without
        // the zero-length segment.
        EXPECT_EQ((Row{m.nodix(4, 1), m.nodix(4, 2)}), (Row{4, 2}));
    }
    {  // a node without segments only loses LIVE
        FrontMesh m(nullptr, 0, 0, 1.75, 0);
        square_chain(m);
        const int lone = m.new_node({5, 5, 0}, 0);
        std::vector<int32_t> changed;
        m.changed = &changed;
        m.null_check(lone);
        EXPECT_FALSE(live_node(m, lone));
        EXPECT_EQ(changed, (std::vector<int32_t>{-lone}));
        for (int c = 1; c <= 4; ++c) EXPECT_TRUE(live_cell(m, c));
    }
}

TEST(FrontMesh, MergeParentsJoinsOneDuplicatePerCall) {
    FrontMesh m(nullptr, 0, 0, 1.75, 0);
    triangle_front(m, 9, {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}});
    for (int n = 1; n <= 9; ++n) m.parent[n] = 200 + n;
    // Nodes 1, 4 and 7 now share parent 201. The call joins 4 to 1 and leaves 7 as a live node of
    // its own, so face 3 keeps its first corner.
    m.parent[4] = m.parent[7] = m.parent[1];
    m.merge_parents();
    EXPECT_FALSE(live_node(m, 4));
    EXPECT_TRUE(live_node(m, 7));
    EXPECT_EQ(m.nodix(2, 1), 1);
    EXPECT_EQ(m.nodix(3, 1), 7);
    EXPECT_EQ(row(m.nodecells[1]), (Row{1, 2}));
}

TEST(FrontMesh, MergedParentsCancelFacingFaces) {
    // Nodes 4, 5, 6 duplicate 1, 3, 2: the second face becomes (1, 3, 2)
    // and the pair cancels.
    FrontMesh m(nullptr, 0, 0, 1.75, 0);
    triangle_front(m, 6, {{1, 2, 3}, {4, 5, 6}});
    // The leading 0 fills the unused slot 0, so that parents[n] belongs to node n. Each parent has
    // a single duplicate here, and one call is enough to join all three pairs.
    const int parents[] = {0, 1, 2, 3, 1, 3, 2};
    for (int n = 1; n <= 6; ++n) m.parent[n] = parents[n];
    m.merge_parents();
    EXPECT_FALSE(live_cell(m, 1));
    EXPECT_FALSE(live_cell(m, 2));
    EXPECT_EQ(m.facepairs.find(101, 102), 1);
}

TEST(FrontMesh, Compress3WithoutDeadEntitiesChangesNothing) {
    FrontMesh m(nullptr, 0, 0, 1.75, 0);
    // The four faces close a tetrahedron: each edge is run once in either direction, and each node
    // has three faces. Nothing is dead, so the call returns false and the numbering stays.
    triangle_front(m, 4, {{1, 2, 3}, {1, 3, 4}, {1, 4, 2}, {2, 4, 3}});
    m.node_resize();
    for (int n = 1; n <= 4; ++n) m.parent[n] = 10 * n;
    EXPECT_FALSE(m.front_compress3());
    EXPECT_EQ(row(m.parent), (Row{10, 20, 30, 40}));
    EXPECT_EQ(row(m.facetag), (Row{101, 102, 103, 104}));
    EXPECT_EQ(m.nnodes, 4);
    EXPECT_EQ(m.ncells, 4);
}

TEST(FrontMesh, Compress3CarriesTagsParentsAndBoxKeys) {
    FrontMesh m(nullptr, 0, 0, 1.75, 0);
    triangle_front(m, 5, {{1, 2, 3}, {2, 3, 5}, {1, 3, 5}});
    for (int n = 1; n <= 5; ++n) m.parent[n] = 10 * n;
    m.node_resize();
    // Nodes lie at (k, k * k), so node 5 at (5, 25) still falls inside this box.
    const DRect3 box{0, 0, 0, 6, 26, 1};
    m.build_boxes(box, 1, 2.0);
    // A node n owns the three keys 3n - 2 to 3n, which is 13 to 15 for node 5. They are saved
    // first because the compression renumbers node 5 to 4, whose keys are 10 to 12.
    const uint8_t keys5[] = {m.box_keys[13], m.box_keys[14], m.box_keys[15]};
    // Node 4 has no face; face 1 dies.
    m.nodeflags[4] &= static_cast<uint8_t>(~NodeFlags::LIVE);
    m.delete_cell(1);
    // The dead face leaves the lists of its corners. Node 1 still has face 3, node 2 has face 2
    // and node 3 has both, so node 4 is the one node to be dropped.
    m.nodecells[1].remove(1);
    m.nodecells[2].remove(1);
    m.nodecells[3].remove(1);
    EXPECT_TRUE(m.front_compress3());
    EXPECT_EQ(m.nnodes, 4);
    EXPECT_EQ(row(m.parent), (Row{10, 20, 30, 50}));
    EXPECT_EQ(row(m.facetag), (Row{102, 103}));
    EXPECT_EQ((Row{m.box_keys[10], m.box_keys[11], m.box_keys[12]}),
              (Row{keys5[0], keys5[1], keys5[2]}));
    EXPECT_EQ(m.nearset.count, 4);
    EXPECT_EQ(m.nearset[4].length, 3);  // the old node 5 is joined to 1, 2 and 3
}

TEST(FrontMesh, ChainsReportOverlapsAndCountLiveNodes) {
    {
        FrontMesh m(nullptr, 0, 0, 1.75, 0);
        triangle_front(m, 6, {{1, 2, 3}, {4, 5, 6}});
        LVector2 nodes, faces;
        // The result counts live nodes, not chains. The two faces share no node, so they form two
        // chains of one face each.
        EXPECT_EQ(m.build_chains(nodes, faces), 6);
        ASSERT_EQ(nodes.count, 2);
        EXPECT_EQ(row(faces[1]), Row{1});
        EXPECT_EQ(row(faces[2]), Row{2});
    }
    {
        PauseRecorder run;
        // The debug entry must exist before the mesh is constructed, since the flag is already
        // expected to be set right after construction.
        run.problem.add_debug(BString("FRONTMESH"), 0, 1);
        FrontMesh m(run.handle(), 0, 0, 1.75, 0);
        EXPECT_EQ(m.frontmesh_flag, 1);
        triangle_front(m, 6, {{1, 2, 3}, {4, 5, 6}});
        // Face 2 now names node 3 in place of 4, but the cell lists of 3 and
        // 4 say otherwise: node 3 and face 2 end up in two chains each.
        m.nodix(2, 1) = 3;
        LVector2 nodes, faces;
        MemoryFile out;
        ThreadContext* ctx = current_context();
        FILE* previous = ctx->out;
        // The chain report goes to the thread's output stream. The old stream is put back before
        // the checks, so the thread does not keep pointing at the memory file after this block.
        ctx->out = out.get();
        const int live = m.build_chains(nodes, faces);
        ctx->out = previous;
        // Node 3 appears in two chains but counts once, so the total is still six.
        EXPECT_EQ(live, 6);
        const std::string text = out.text();
        EXPECT_NE(text.find("NODE 3 IS IN CHAINS 1 AND 3\n"), std::string::npos) << text;
        EXPECT_NE(text.find("CELL 2 IS IN CHAINS 2 AND 3\n"), std::string::npos) << text;
        EXPECT_EQ(PauseRecorder::pauses,
                  (std::vector<std::string>{"NODESET OVERLAP!", "CELLSET OVERLAP!"}));
    }
}

}  // namespace
