// The mesh base's entity storage: a fresh mesh, the growth rule, dimension
// and bases, creating, matching, copying and killing entities, and the
// subclass hooks of the growth operations.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "MeshTesting.h"
#include "mesh/Basis.h"
#include "runtime/TraceStack.h"

namespace {

using mesh_testing::cells_of;
using mesh_testing::row_of;

// The thread's byte counter is compared before construction, after it and after the scope. The two
// tetrahedra built in between give the mesh memory to return, so the last comparison tests freeing
// and not just an idle mesh.
TEST(CoreMeshState, FreshMeshHoldsNothingAndDestructFreesEverything) {
    ThreadContext* ctx = current_context();
    const int64_t before = ctx->bytes;
    {
        TestMesh m;
        EXPECT_EQ(m.ThreadIndex, thread_index());
        EXPECT_EQ(m.nnodes + m.ncells + m.nsides + m.nlegs, 0);
        EXPECT_EQ(m.nodemax + m.cellmax + m.sidemax + m.legmax, 0);
        for (int step : {m.nodestep, m.cellstep, m.sidestep, m.legstep}) EXPECT_EQ(step, 16384);
        EXPECT_EQ(m.areatrap, 1);
        EXPECT_EQ(m.trapping, 0);
        EXPECT_EQ(m.dim, 0);
        EXPECT_EQ(m.pos.limit, 0);
        EXPECT_EQ(m.bounds.xmax, 0.0);
        EXPECT_FALSE(m.finder.built.load());
        // Looks at an element well past the start of the stack, so naming only the first one would
        // not pass.
        EXPECT_STREQ(m.splitstack[19].lflags.name, "lflags");
        EXPECT_EQ(ctx->bytes, before) << "construction allocates nothing";

        mesh_testing::two_tets(m);
        m.destruct();
        EXPECT_EQ(m.pos.length, 0);
        EXPECT_EQ(m.nodix.Lim, 0);
        EXPECT_EQ(m.legcells.limit, 0);
        m.destruct();  // the destructor runs it again
    }
    EXPECT_EQ(ctx->bytes, before);
}

// ---- growth

TEST(CoreMeshGrowth, NodeArraysGrowByOneStepUntilThirtyTwoStepsThenTheStepDoubles) {
    TestMesh m;
    m.set_basis(2, 1, 0);
    m.new_node({0, 0, 0}, 0);
    EXPECT_EQ(m.nodemax, 16384);
    // Raises the count to the full capacity without making nodes one by one, so the next new_node
    // has no room and must grow the arrays.
    m.more_nodes(16384, 0);
    m.new_node({0, 0, 0}, 0);
    EXPECT_EQ(m.nnodes, 16385);
    EXPECT_EQ(m.nodemax, 32768);
    EXPECT_EQ(m.pos.limit, 32768);
    EXPECT_EQ(m.nodecells.limit, 32768);
    EXPECT_EQ(m.nodestep, 16384);

    // 524288 is 32 * 16384, the last capacity reached with the first step. The next node needs
    // 524289, which rounds up to 33 * 16384 = 540672, and only then does the step become 32768.
    m.more_nodes(524288, 0);
    EXPECT_EQ(m.nodemax, 524288);
    EXPECT_EQ(m.nodestep, 16384) << "32 steps exactly: no doubling yet";
    const int n = m.new_node({1, 2, 3}, 7);
    EXPECT_EQ(n, 524289);
    EXPECT_EQ(m.nodemax, 540672) << "rounded with the old step";
    EXPECT_EQ(m.nodestep, 32768);
    // The count jumped by thousands in single calls, yet each of these arrays must end at the new
    // node's number, since nodes are numbered from 1 and the number is used directly as the index.
    for (int length :
         {m.pos.length, m.nodeflags.length, m.nodekind.length, m.nbdid.length, m.nodecells.count}) {
        EXPECT_EQ(length, n);
    }
    EXPECT_EQ(m.nbdid[n], 7);
}

// A copy of an existing node, made when the arrays are full, grows `pos`
// under the point it was given (the sanitizer build sees a stale read).
TEST(CoreMeshGrowth, ANodeMadeAtAnotherNodesPositionSurvivesTheGrowth) {
    TestMesh m;
    m.set_basis(2, 1, 0);
    m.new_node({0.25, 0.5, 0.75}, 0);
    m.more_nodes(16384, 0);
    // Without full arrays the next call would not reallocate, and the test would pass without
    // exercising the case it is for.
    ASSERT_EQ(m.nnodes, m.nodemax);
    const int n = m.new_node(m.pos[1], 3);
    EXPECT_GT(m.nodemax, n - 1);
    EXPECT_EQ(m.pos[n].x, 0.25);
    EXPECT_EQ(m.pos[n].y, 0.5);
    EXPECT_EQ(m.pos[n].z, 0.75);
}

TEST(CoreMeshGrowth, StepDoublesOncePerCallAndRequestsBelowTheCountAreRaised) {
    TestMesh m;
    m.set_basis(2, 1, 0);
    // Set before the growth call, because the side arrays exist only under this flag.
    m.validsides = 1;
    // Asks for a count of 1 and a capacity one above 65 steps. That rounds up to 66 steps, showing
    // that capacity can be requested independently of the count.
    m.more_sides(1, 65 * 16384 + 1);
    EXPECT_EQ(m.sidemax, 66 * 16384);
    EXPECT_EQ(m.sidestep, 32768) << "one doubling although 64 steps are passed";
    EXPECT_EQ(m.sidecells.row_capacity(), m.sidemax);

    m.more_sides(5, 0);
    m.more_sides(2, 0);  // a count below the current one is raised to it
    EXPECT_EQ(m.nsides, 5);
    EXPECT_EQ(m.sbdid.length, 5);
}

// ---- dimension and bases

struct BasisCase {
    int dim, order, gorder;
    bool moving;
    // The geometry order expected after set_basis, which can differ from the requested gorder.
    int want_gorder;
    bool curved;
    int nodecellmax;
    const char* basis;
    const char* gbasis;
};

class SetBasis : public ::testing::TestWithParam<BasisCase> {};

TEST_P(SetBasis, ChoosesOrdersBasesAndCounts) {
    const BasisCase& c = GetParam();
    TestMesh m;
    // Must come before set_basis, which takes the moving flag into account when it chooses the
    // geometry order.
    m.moving = c.moving;
    m.set_basis(c.dim, c.order, c.gorder);
    EXPECT_EQ(m.gorder, c.want_gorder);
    EXPECT_EQ(m.curved != 0, c.curved);
    EXPECT_EQ(m.nodecellmax, c.nodecellmax);
    EXPECT_STREQ(m.basis->name, c.basis);
    EXPECT_STREQ(m.gbasis->name, c.gbasis);
    // The third basis follows the dimension but stays at order 1 whatever orders were requested.
    EXPECT_EQ(m.lbasis->Dim, c.dim);
    EXPECT_EQ(m.lbasis->Ord, 1);
    EXPECT_EQ(m.ndof, m.basis->Ndof);
    EXPECT_EQ(m.gndof, m.gbasis->Ndof);
    EXPECT_EQ(m.nvert, c.dim + 1);
    EXPECT_EQ(m.ncelllegs, MeshLocal::cell_legs[c.dim]);
    EXPECT_EQ(m.nodix.J, c.dim + 1);
    EXPECT_EQ(m.nabor.J, c.dim + 1);
}

// A requested geometry order of 0 lets the mesh choose: order 3 gives 2, order 1 gives 1. In 2-D a
// moving mesh gets that same choice whatever is requested, so 1 becomes 2 and 3 becomes 1, while a
// mesh at rest keeps its request. The 1-D moving row keeps its 1. In these rows curved is true
// exactly when the resulting order exceeds 1, and nodecellmax depends on the dimension alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, SetBasis,
    ::testing::Values(BasisCase{2, 3, 0, false, 2, true, 81, "tri10", "tri6"},
                      BasisCase{2, 3, 1, true, 2, true, 81, "tri10", "tri6"},
                      BasisCase{2, 3, 1, false, 1, false, 81, "tri10", "tri3"},
                      BasisCase{2, 1, 0, false, 1, false, 81, "tri3", "tri3"},
                      BasisCase{2, 1, 3, true, 1, false, 81, "tri3", "tri3"},
                      BasisCase{1, 3, 1, true, 1, false, 16, "line4", "line2"},
                      BasisCase{1, 2, 0, false, 2, true, 16, "line3", "line3"},
                      BasisCase{3, 2, 0, false, 2, true, 256, "tet10", "tet10"},
                      BasisCase{3, 1, 3, false, 3, true, 256, "tet4", "tet20"}));

TEST(CoreMeshBasis, ChangingTheDimensionKeepsVerticesAndMovesTheBulgesToTheNewFamily) {
    TestMesh m;
    mesh_testing::two_triangles(m, true);
    // Order 3 with no geometry order requested resolves to geometry order 2, so the mesh is curved
    // and has bulges to move.
    m.set_basis(2, 3, 0);
    EXPECT_EQ(m.bulge.length, m.nsides) << "2-D: one bulge per side";
    EXPECT_STREQ(m.bulge.name, "bulge");
    m.validlegs = 1;
    // Gives the legs a count of their own before the switch, so a bulge array of length 9 can only
    // have followed the legs and not the sides.
    m.more_legs(9, 0);
    m.set_basis(3, 2, 0);
    EXPECT_EQ(m.nodecellmax, 256);
    EXPECT_EQ(m.maxdim, 3);
    EXPECT_EQ(m.bulge.length, 9) << "3-D: one bulge per leg";
    // Going from 2-D to 3-D widens the rows from three columns to four. The old entries must stay
    // in their columns and the added one must read 0, not leftover memory.
    EXPECT_EQ(row_of(m.nodix, 1), (std::vector<int>{1, 2, 3, 0}));
    EXPECT_EQ(row_of(m.nodix, 2), (std::vector<int>{1, 3, 4, 0}));
    EXPECT_EQ(row_of(m.nabor, 1), (std::vector<int>{0, 2, 0, 0}));
    m.set_basis(2, 1, 0);
    EXPECT_EQ(m.maxdim, 3) << "never lowered";
}

// ---- creation

TEST(CoreMeshCreate, NewCellZeroesOnlyItsLinksAndLeavesVerticesAndMaterialToTheCaller) {
    TestMesh m;
    m.set_basis(2, 1, 0);
    m.validsides = 1;
    const int c = m.new_cell(4);
    // Fills the slot with distinct nonzero values, so that after it is reused the rows new_cell
    // clears can be told from those it leaves alone.
    for (int k = 1; k <= 3; ++k) {
        m.nodix(c, k) = 7;
        m.nabor(c, k) = 8;
        m.sidix(c, k) = 9;
    }
    m.cellmat[c] = 5;
    // Cleared so that the LIVE flag seen below must come from the second new_cell.
    m.cellflags[c] = 0;
    m.ncells = 0;  // hand the same slot out again
    EXPECT_EQ(m.new_cell(6), c);
    EXPECT_EQ(row_of(m.nodix, c), (std::vector<int>{7, 7, 7}));
    EXPECT_EQ(row_of(m.nabor, c), (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(row_of(m.sidix, c), (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(m.cellmat[c], 5);
    EXPECT_EQ(m.cellreg[c], 6);
    EXPECT_EQ(m.cellflags[c], CellFlags::LIVE);
}

TEST(CoreMeshCreate, NewLegListsEachPositiveCellOnce) {
    struct Case {
        int c1, c2;
        std::vector<int> cells;
    };
    // The pairs cover a repeated cell, which is entered once, and zero or negative numbers, which
    // are dropped. In {-2, 5} and {0, 4} the second cell moves up to be the first entry, leaving
    // no gap.
    const Case cases[] = {{3, 3, {3}}, {0, 0, {}}, {3, 5, {3, 5}}, {-2, 5, {5}}, {0, 4, {4}}};
    TestMesh m;
    m.set_basis(3, 1, 0);
    m.validlegs = 1;
    for (const Case& c : cases) {
        const int leg = m.new_leg(c.c1, c.c2);
        EXPECT_EQ(cells_of(m.legcells[leg]), c.cells) << c.c1 << "," << c.c2;
        EXPECT_STREQ(m.legcells[leg].name, "legcells");
        EXPECT_EQ(m.legflags[leg], LegFlags::LIVE);
    }
}

TEST(CoreMeshCreate, MakeCell2EntersTheCellInItsNodesAndSumsAreas) {
    TestMesh m;
    mesh_testing::two_triangles(m);
    EXPECT_DOUBLE_EQ(m.totalarea, 1.0);
    // Clockwise order still adds a positive area.
    m.make_cell2(1, 4, 3, 2);
    // Triangle 1, 4, 3 has area 0.5 and covers the same ground as cell 2. The total is a plain sum
    // over cells made, so it rises to 1.5 although the square's area is 1.
    EXPECT_DOUBLE_EQ(m.totalarea, 1.5);
    // The vertices are stored in the order given; a clockwise cell is not turned round.
    EXPECT_EQ(row_of(m.nodix, 3), (std::vector<int>{1, 4, 3}));
    // Each new cell is appended, so a node's list is in order of creation. Queries that return the
    // first or last shared cell depend on this order.
    EXPECT_EQ(cells_of(m.nodecells[1]), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(cells_of(m.nodecells[2]), (std::vector<int>{1}));
    EXPECT_STREQ(m.nodecells[1].name, "nodecells");
    EXPECT_EQ(m.cellreg[3], 2);
}

TEST(CoreMeshCreate, MakeNodeMatchesStrictlyWithinTheToleranceDeadNodesIncluded) {
    TestMesh m;
    m.set_basis(2, 1, 0);
    const int a = m.new_node({1, 1, 0}, 0);
    const int b = m.new_node({2, 1, 0}, 0);
    EXPECT_EQ(m.make_node({1, 1, 0}, 0, 0.0), 3) << "tolerance 0 never matches";
    m.delete_node(a);
    // Node 3 lies at the same place as the dead node 1 and is also within tolerance, so this also
    // shows that the lowest-numbered match wins.
    EXPECT_EQ(m.make_node({1.05, 1, 0}, 0, 0.1), a) << "a dead node still matches";
    EXPECT_EQ(m.make_node({2.1, 1, 0}, 0, 0.1), 4) << "a difference equal to tol is not below it";
    // Node 2 lies exactly here, but a count of 1 stops the scan before it, so a new node is made.
    // The next call raises the count to 2 and finds it.
    EXPECT_EQ(m.make_node({2, 1, 0}, 1, 0.1), 5) << "only nodes 1..count are scanned";
    EXPECT_EQ(m.make_node({2, 1, 0}, 2, 0.1), b);
}

TEST(CoreMeshCreate, BoundaryNodeFindersMatchKindIdentifierAndPerAxisTolerance) {
    TestMesh m;
    m.set_basis(3, 1, 0);
    const DPoint3 tol{0.1, 0.01, 0.5};
    const int j = m.joint_node({1, 1, 1}, 4, tol, 0);
    EXPECT_EQ(m.nodekind[j], static_cast<uint8_t>(EntityKind::Joint));
    EXPECT_EQ(m.nbdid[j], 4);
    // The offsets 0.05, 0.005 and 0.4 are each below the tolerance of their own axis. The next
    // call's y offset of 0.05 would pass on x or z but exceeds 0.01, so it makes a new node.
    EXPECT_EQ(m.joint_node({1.05, 1.005, 1.4}, 4, tol, 0), j);
    EXPECT_EQ(m.joint_node({1, 1.05, 1}, 4, tol, 0), 2) << "y is held to its own tolerance";
    EXPECT_EQ(m.joint_node({1, 1, 1}, 5, tol, 0), 3) << "another identifier";
    const int e = m.edge_node({1, 1, 1}, 4, tol, 0);
    EXPECT_EQ(e, 4) << "another kind at the same place";
    EXPECT_EQ(m.nodekind[e], static_cast<uint8_t>(EntityKind::Edge));
    const int f = m.face_node({1, 1, 1}, 4, tol, 0);
    EXPECT_EQ(m.nodekind[f], static_cast<uint8_t>(EntityKind::Face));
    EXPECT_EQ(m.face_node({1, 1, 1}, 4, tol, 0), f);
    // The matching edge node is number 4 and the scan ends at 3. Node 5 is the face node, so the
    // new one is 6.
    EXPECT_EQ(m.edge_node({1, 1, 1}, 4, tol, 3), 6) << "the edge node lies beyond the count";
}

// ---- copies and kills

TEST(CoreMeshCopy, CopyNodeMovesTheCellListAndLeavesTheSourceLive) {
    TestMesh m;
    mesh_testing::two_triangles(m);
    m.usenodescale = 1;
    // The flag was set after the nodes were made. This call leaves the count as it is but brings
    // the scale array into being, so it can be indexed below.
    m.more_nodes(m.nnodes, 0);
    m.nodescale[3] = 0.25;
    m.nodekind[3] = 2;
    m.nbdid[3] = 9;
    // The destination comes first, then the source, as in the other copy methods.
    m.copy_node(2, 3);
    // Node 2 belonged to cell 1 only. Its old list is replaced by node 3's, not merged with it,
    // and node 3's list is left empty so that the entries are not held twice.
    EXPECT_EQ(cells_of(m.nodecells[2]), (std::vector<int>{1, 2}));
    EXPECT_EQ(m.nodecells[3].length, 0);
    EXPECT_EQ(m.nodeflags[3], NodeFlags::LIVE);
    EXPECT_EQ(m.pos[2].x, 1.0);
    EXPECT_EQ(m.pos[2].y, 1.0);
    EXPECT_EQ(m.nodescale[2], 0.25);
    EXPECT_EQ(m.nodekind[2], 2);
    EXPECT_EQ(m.nbdid[2], 9);
}

TEST(CoreMeshCopy, CopyCellCopiesRowsByTheirFlagsAndKeepsTheSource) {
    TestMesh m;
    mesh_testing::two_triangles(m, true);
    m.cellmat[2] = 3;
    // A negative marker shows that neighbour entries are copied exactly as stored, sign included.
    m.nabor(2, 1) = -9;
    m.copy_cell(1, 2);
    for (int c : {1, 2}) {
        EXPECT_EQ(row_of(m.nodix, c), (std::vector<int>{1, 3, 4}));
        // The row is copied without relinking, so cell 1 now names itself as its third neighbour.
        // Correcting such links is left to the caller.
        EXPECT_EQ(row_of(m.nabor, c), (std::vector<int>{-9, 0, 1}));
        EXPECT_EQ(row_of(m.sidix, c), row_of(m.sidix, 2));
        EXPECT_EQ(m.cellmat[c], 3);
    }
}

/// The bulges follow their family whenever they exist: a moving mesh of
/// order 1 keeps one per side (2-D) or leg (3-D) although it is not curved.
TEST(CoreMeshCopy, BulgesOfAMovingStraightMeshGrowAndMoveWithTheirFamily) {
    TestMesh m;
    m.moving = 1;
    m.set_basis(2, 1, 0);
    ASSERT_FALSE(m.curved);
    m.validsides = 1;
    m.validsiderefs = 1;
    for (int k = 0; k < 3; ++k) m.new_side(k + 1, 0);
    EXPECT_EQ(m.bulge.length, 3);
    m.bulge[3] = {0.5, -0.25, 0};
    m.srefnode[3] = 7;
    // Unlike copy_cell, this clears the source: its bulge, reference node and cell pair read zero
    // afterwards.
    m.copy_side(1, 3);
    EXPECT_EQ(m.bulge[1].x, 0.5);
    EXPECT_EQ(m.bulge[1].y, -0.25);
    EXPECT_EQ(m.bulge[3].x, 0.0);
    EXPECT_EQ(m.srefnode[1], 7);
    EXPECT_EQ(m.srefnode[3], 0);
    EXPECT_EQ(m.sidecells(1, 1), 3);
    EXPECT_EQ(m.sidecells(3, 1), 0);
    m.more_sides(20, 0);
    EXPECT_EQ(m.bulge.length, 20);

    TestMesh t;
    t.moving = 1;
    t.set_basis(3, 1, 0);
    t.validlegs = 1;
    // Makes the per-leg bit array present. copy_leg must move the bit too, setting it at the
    // destination and clearing it at the source.
    t.usedrawleg = 1;
    for (int k = 0; k < 4; ++k) t.new_leg(k + 1, 0);
    EXPECT_EQ(t.bulge.length, 4);
    t.bulge[4] = {1, 2, 3};
    t.drawleg.set(4);
    t.copy_leg(2, 4);
    EXPECT_EQ(t.bulge[2].z, 3.0);
    EXPECT_EQ(t.bulge[4].z, 0.0);
    EXPECT_EQ(cells_of(t.legcells[2]), (std::vector<int>{4}));
    EXPECT_EQ(t.legcells[4].length, 0);
    EXPECT_EQ(t.drawleg.test(2), 1);
    EXPECT_EQ(t.drawleg.test(4), 0);
}

TEST(CoreMeshKill, DeletesClearLiveAndCountButKeepEverythingElse) {
    TestMesh m;
    mesh_testing::two_tets(m);
    m.delete_node(2);
    m.delete_side(1);
    m.delete_leg(3);
    m.delete_leg(4);
    EXPECT_EQ(m.deadnodes, 1);
    EXPECT_EQ(m.deadsides, 1);
    EXPECT_EQ(m.deadlegs, 2);
    EXPECT_EQ(m.nodeflags[2] & NodeFlags::LIVE, 0);
    EXPECT_EQ(m.sideflags[1] & SideFlags::LIVE, 0);
    EXPECT_EQ(m.legflags[3] & LegFlags::LIVE, 0);
    // The dead node still lists its cells, so code walking nodes must test the LIVE flag and not
    // infer death from an empty list.
    EXPECT_EQ(cells_of(m.nodecells[2]), (std::vector<int>{1, 2}));
    // The counts remain the highest number in use, not the number alive. Here 5 nodes less 1 dead
    // leaves 4 live ones, and no entity is renumbered.
    EXPECT_EQ(m.nnodes, 5);
    EXPECT_EQ(m.nlegs, 9);
    EXPECT_EQ(m.nsides, 7);
}

// ---- the subclass hooks

/// A mesh with an array of its own per node, grown in its growth override
/// after the base body, as the derived meshes do.
class ExtendedMesh : public TestMesh {
public:
    LVector extra;
    std::vector<std::string> callers;
    void more_nodes(int n, int L) override {
        // Entry 0 of the trace, read before the base body runs, names the method that asked for
        // the growth.
        callers.emplace_back(current_context()->trace->entry_text(0));
        CoreMesh::more_nodes(n, L);
        // Must follow the base call, which updates nnodes and nodemax; resizing earlier would use
        // the old sizes.
        extra.resize(nnodes, nodemax);
    }
};

TEST(CoreMeshVirtuals, BaseEntityCodeGrowsTheSubclassArraysThroughTheTable) {
    ExtendedMesh m;
    mesh_testing::two_triangles(m);
    m.make_node({5, 5, 0}, 0, 0.1);
    // Checks capacity and not length: the override runs only when the family grows, so a node that
    // fits in the existing capacity does not lengthen this array.
    EXPECT_GE(m.extra.limit, m.nnodes);
    // Several nodes are made, but only the first finds no room. The others fit in its 16384 slots,
    // so the override runs once.
    ASSERT_EQ(m.callers.size(), 1u);
    EXPECT_EQ(m.callers[0], "CoreMesh::new_node") << "traced under its class-qualified name";

    CoreMesh& base = m;
    // Starts nonzero so that a hook writing to it, even a zero, would be noticed.
    int width = 5;
    EXPECT_EQ(base.print_node_extra(nullptr, 0, width), 0);
    EXPECT_EQ(width, 5);
    EXPECT_EQ(base.jacobian_ratio(1), 0.0);
    EXPECT_EQ(base.side_boundary_value(1, 1), 0);
}

TEST(CellEnvironmentRecord, ConstructNamesAndEmptiesTheVectorsAndPrintsThem) {
    CellEnvironment e;
    // Entries pushed before construct show that it empties vectors already in use. The leg number
    // set below survives it and appears in the printed heading.
    e.kcells.push(4);
    e.lflags.push(1);
    e.axisleg = 12;
    e.construct();
    EXPECT_EQ(e.kcells.length, 0);
    EXPECT_EQ(e.lflags.length, 0);
    EXPECT_STREQ(e.rightnab.name, "rightnab");
    e.kcells.push(7);
    MemoryFile f;
    e.print(f.get(), "split");
    const std::string text = f.text();
    char head[128];
    std::snprintf(head, sizeof head, "CellEnvironment %p split axis leg=12\n",
                  static_cast<const void*>(&e));
    // Searching backwards from position 0 can match only at the start, so this tests that the text
    // begins with the heading.
    EXPECT_EQ(text.rfind(head, 0), 0u) << text;
    for (const char* name :
         {"kcells", "lcells", "llegs", "leftnab", "rightnab", "kflags", "lflags"}) {
        EXPECT_NE(text.find(name), std::string::npos) << name;
    }
}

}  // namespace

namespace {

/// Every array a flag makes present keeps the length of its family, whether
/// a new entity grows the family or only lengthens it.
TEST(CoreMeshGrowth, EveryPresentArrayKeepsTheLengthOfItsFamily) {
    for (int dim : {2, 3}) {
        TestMesh m;
        // Order 1 gives a straight mesh, so it is the moving flag that makes the bulge array
        // present here.
        m.moving = 1;
        m.usenodescale = m.useimage = m.history = 1;
        m.validsides = m.validsiderefs = m.usetags = 1;
        m.validlegs = m.validlegrefs = m.usedrawleg = 1;
        m.set_basis(dim, 1, 0);
        for (int k = 0; k < 3; ++k) {  // the first of each grows, the others lengthen
            m.new_node({0, 0, 0}, 0);
            m.new_cell(1);
            m.new_side(1, 0);
            m.new_leg(1, 0);
        }
        SCOPED_TRACE(dim);
        for (int n : {m.pos.length, m.nodescale.length, m.nodeimage.length, m.node_history.count})
            EXPECT_EQ(n, 3);
        for (int n : {m.nodix.I, m.nabor.I, m.sidix.I, m.legix.I, m.sbdid_tags.I,
                      m.cell_history.count, m.cellflags.length, m.cellmat.length})
            EXPECT_EQ(n, 3);
        for (int n : {m.sidecells.I, m.sbdid.length, m.srefnode.length}) EXPECT_EQ(n, 3);
        for (int n : {m.legcells.count, m.lbdid.length, m.lrefnode.length, m.drawleg.length})
            EXPECT_EQ(n, 3);
        EXPECT_EQ(m.bulge.length, 3) << "per side in 2-D, per leg in 3-D";
        // The leg rows have six columns in 2-D as well as in 3-D, whereas the side tags have one
        // column per vertex.
        EXPECT_EQ(m.legix.J, 6);
        EXPECT_EQ(m.sbdid_tags.J, dim + 1);
    }
}

/// The local tables agree with each other: a side or face is the cell less
/// its vertex, and each face's legs join the face vertices other than the one
/// they are listed against.
TEST(MeshLocalNumbering, SidesFacesAndLegsAgree) {
    for (int k = 1; k <= 3; ++k) {
        const int* s = MeshLocal::tri_side[k];
        // Side k runs between the other two vertices in cyclic order: 1 gives (2, 3), 2 gives (3,
        // 1) and 3 gives (1, 2). The direction matters to queries that tell the two orders apart.
        EXPECT_EQ(s[0], k % 3 + 1);
        EXPECT_EQ(s[1], (k + 1) % 3 + 1);
        EXPECT_EQ(s[2], 0);
        EXPECT_EQ(MeshLocal::tet_leg[k][0], s[0]) << "legs 1-3 are the triangle's sides";
        EXPECT_EQ(MeshLocal::tet_leg[k][1], s[1]);
    }
    for (int f = 1; f <= 4; ++f) {
        const int* v = MeshLocal::tet_face[f];
        for (int i = 0; i < 3; ++i) {
            EXPECT_NE(v[i], f);
            // Takes the two face vertices other than v[i]. Face 3 is (1, 4, 2), so against vertex
            // 1 the pair is 4 and 2, which leg 5 joins. Either direction is accepted, because a
            // leg shared by two faces has one stored direction.
            const int a = v[(i + 1) % 3], b = v[(i + 2) % 3];
            const int* leg = MeshLocal::tet_leg[MeshLocal::face_legs[f][i]];
            EXPECT_TRUE((leg[0] == a && leg[1] == b) || (leg[0] == b && leg[1] == a))
                << "face " << f << " vertex " << v[i];
        }
    }
}

}  // namespace
