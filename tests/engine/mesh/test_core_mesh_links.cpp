// The mesh base's connectivity upkeep: one table of cases per link
// operation, the reports of missing links, and the composite removals and
// the edge collapse checked against the links a fresh resolution gives.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MeshTesting.h"
#include "runtime/TraceStack.h"

namespace {

using mesh_testing::cells_of;
using mesh_testing::row_of;
using Row = std::vector<int>;

/// A 2-D mesh of n unlinked cells, enough to hold the rows of a case.
void blank_cells(TestMesh& m, int n) {
    // Dimension 2 gives each neighbour row three entries. The cells are numbered 1 to n, and their
    // links start at 0, which a later test relies on when it expects cells 1 to 4 to read (0, 0,
    // 0).
    m.set_basis(2, 1, 0);
    for (int k = 0; k < n; ++k) m.new_cell(1);
}

void set_row(TestMesh& m, int cell, const Row& row) {
    // Mesh arrays count from 1 and the vector from 0, hence the shift. The row must hold at least
    // nvert entries: two in 1-D, three in 2-D, four in 3-D.
    for (int k = 1; k <= m.nvert; ++k) m.nabor(cell, k) = row[k - 1];
}

// ---- neighbour links

struct NaborCase {
    Row before;
    // The sign of cell selects the form of link to look for: 5 seeks old itself and writes now,
    // while -5 seeks -old and writes -now. old and now are given as positive cell numbers, or as 0
    // for now to clear the link.
    int cell, old, now;
    Row after;
};

// Every case works on the row of cell 5.
const NaborCase nabor_cases[] = {
    {{3, -3, 0}, 5, 3, 8, {8, -3, 0}},   // a positive link matches itself only
    {{-3, 3, 0}, -5, 3, 8, {-8, 3, 0}},  // a periodic link matches its negated form
    {{3, 3, 2}, 5, 3, 0, {0, 3, 2}},     // only the first match changes
    {{0, 0, -6}, -5, 6, 2, {0, 0, -2}}, {{1, 2, 4}, 5, 4, 9, {1, 2, 9}},
};

// Both operations run through the same table because they differ only when nothing matches:
// replace stays silent and patch raises, as the next two tests show.
TEST(NeighbourLinks, ReplaceAndPatchRewriteTheFirstMatchKeepingTheSign) {
    for (const NaborCase& c : nabor_cases) {
        for (bool patch : {false, true}) {
            // A fresh mesh for each pass keeps the row written by replace from being seen by
            // patch.
            TestMesh m;
            blank_cells(m, 5);
            set_row(m, 5, c.before);
            if (patch) {
                m.patch_nabor(c.cell, c.old, c.now);
            } else {
                m.replace_nabor(c.cell, c.old, c.now);
            }
            EXPECT_EQ(row_of(m.nabor, 5), c.after)
                << c.cell << " " << c.old << "->" << c.now << (patch ? " patch" : " replace");
        }
    }
}

TEST(NeighbourLinks, ReplaceWithoutAMatchOrWithCellZeroChangesNothing) {
    TestMesh m;
    blank_cells(m, 5);
    set_row(m, 5, {-3, 4, 0});
    m.replace_nabor(5, 3, 8);
    // The row does hold 4, but cell -5 seeks -4, so there is no match.
    m.replace_nabor(-5, 4, 8);
    // Cell 0 stands for no cell. The patch call below has no entry 7 to find and would raise for a
    // real cell, so its silence shows that cell 0 is turned away without an error.
    m.replace_nabor(0, 0, 8);
    m.patch_nabor(0, 7, 8);
    EXPECT_EQ(row_of(m.nabor, 5), (Row{-3, 4, 0}));
    for (int c = 1; c <= 4; ++c) EXPECT_EQ(row_of(m.nabor, c), (Row{0, 0, 0}));
}

TEST(NeighbourLinks, PatchWithoutAMatchReportsTheRowAndRaises) {
    struct Case {
        int cell, old, now;
        const char* line;
    };
    // The report prints cell with its sign and old without it, so the second case shows 4 although
    // the search was for -4.
    const Case cases[] = {{5, 3, 8, "FIX_NABOR cell 5  from 3 to 8 was(-3,4,0)\n"},
                          {-5, 4, 8, "FIX_NABOR cell -5  from 4 to 8 was(-3,4,0)\n"}};
    for (const Case& c : cases) {
        TestMesh m;
        blank_cells(m, 5);
        set_row(m, 5, {-3, 4, 0});
        OutputCapture out;
        try {
            m.patch_nabor(c.cell, c.old, c.now);
            ADD_FAILURE() << "no error";
        } catch (const RTException& e) {
            EXPECT_NE(std::string(e.message.get()).find("BAD NEIGHBOR PATCH"), std::string::npos)
                << e.message.get();
        }
        // Searching backwards from position 0 can only match at the very start, so this is a
        // prefix test: the report must come first, and whatever is printed after it is ignored.
        EXPECT_EQ(out.text().rfind(c.line, 0), 0u) << out.text();
        // A failed patch must leave the row as it was, even though it raises.
        EXPECT_EQ(row_of(m.nabor, 5), (Row{-3, 4, 0}));
    }
}

// Set writes zeros like any other value, while update takes a zero argument as "keep the old
// entry". In 3-D, updating (5, 5, 5, 5) with (1, 0, 0, 7) therefore gives (1, 5, 5, 7), and
// setting (0, 2) in 1-D does store the 0.
TEST(NeighbourLinks, SetAndUpdateWriteTheEntriesOfTheDimension) {
    struct Case {
        int dim;
        bool update;
        Row before, args, after;
    };
    const Case cases[] = {
        {2, false, {5, 5, 5}, {1, -2, 3, 4}, {1, -2, 3}},
        {1, false, {5, 5}, {0, 2, 3, 4}, {0, 2}},
        {3, false, {5, 5, 5, 5}, {1, 2, 3, 4}, {1, 2, 3, 4}},
        {2, true, {5, 5, 5}, {0, -2, 3, 4}, {5, 5, 3}},  // d lies beyond a triangle's row
        {3, true, {5, 5, 5, 5}, {1, 0, 0, 7}, {1, 5, 5, 7}},
    };
    for (const Case& c : cases) {
        TestMesh m;
        m.set_basis(c.dim, 1, 0);
        m.new_cell(1);
        // The second cell is there to catch a write that runs past the end of the first row, which
        // matters in 1-D and 2-D, where four values are passed but fewer fit.
        m.new_cell(1);
        set_row(m, 1, c.before);
        set_row(m, 2, c.before);
        if (c.update) {
            m.update_nabors(1, c.args[0], c.args[1], c.args[2], c.args[3]);
        } else {
            m.set_nabors(1, c.args[0], c.args[1], c.args[2], c.args[3]);
        }
        EXPECT_EQ(row_of(m.nabor, 1), c.after) << c.dim << (c.update ? " update" : " set");
        EXPECT_EQ(row_of(m.nabor, 2), c.before) << "the next row is not touched";
    }
}

// ---- vertex lists

TEST(VertexLists, SettersSkipZerosAndReplacersAnswerTheLocalIndex) {
    TestMesh m;
    mesh_testing::two_tets(m);
    // Cell 1 starts as (1, 2, 3, 4), so the zeros keep vertices 1 and 3. The three-vertex setter
    // below keeps 7 for the same reason and does not reach the fourth entry, which stays 9.
    m.set_nodix3(1, 0, 7, 0, 9);
    EXPECT_EQ(row_of(m.nodix, 1), (Row{1, 7, 3, 9}));
    m.set_nodix2(1, 6, 0, 8);
    EXPECT_EQ(row_of(m.nodix, 1), (Row{6, 7, 8, 9}));
    // The answer is the local index, counted from 1, of the entry that was replaced. 0 means the
    // old number was not in the row and nothing was written.
    EXPECT_EQ(m.replace_node(1, 8, 3), 3);
    EXPECT_EQ(m.replace_node(1, 5, 1), 0);
    EXPECT_EQ(row_of(m.nodix, 1), (Row{6, 7, 3, 9}));
    // The leg number is read from the row itself, so the test does not depend on how the fixture
    // numbers its legs.
    const int leg = m.legix(2, 5);
    EXPECT_EQ(m.replace_leg(2, leg, 99), 5);
    EXPECT_EQ(m.legix(2, 5), 99);
    EXPECT_EQ(m.replace_leg(2, 1000, 1), 0);

    MemoryFile f;
    m.print_nodix(f.get(), 1, "cell 1");
    EXPECT_EQ(f.text(), "  cell 1      6     7     3     9\n");
}

// ---- node cell lists

TEST(NodeCellLists, NewNodecellAppendsOnceSkipsCellZeroAndMarksCrowdedNodes) {
    TestMesh m;
    mesh_testing::two_triangles(m);
    // Node 2 already lists cell 1, so this must not add a second entry.
    m.new_nodecell(2, 1);
    m.new_nodecell(2, 0);
    m.new_nodecell(999, 0);  // cell 0 is never checked against the node
    EXPECT_EQ(cells_of(m.nodecells[2]), (Row{1}));
    // The repeated 5 is dropped. Cells 5 and 6 do not exist in this two-cell mesh, which shows
    // that the node is checked against the mesh but the cell number is not.
    m.add_nodecells(2, {5, 6, 5});
    EXPECT_EQ(cells_of(m.nodecells[2]), (Row{1, 5, 6}));
    EXPECT_EQ(m.crowdednode, 0);
    // Node 4 starts with one cell, so nodecellmax - 1 further distinct cells bring its list
    // exactly to the limit. Counting from 10 avoids the number already held, which would be
    // skipped as a duplicate.
    for (int c = 10; c < 10 + m.nodecellmax - 1; ++c) m.new_nodecell(4, c);
    EXPECT_EQ(m.nodecells[4].length, m.nodecellmax);
    EXPECT_EQ(m.crowdednode, 0) << "exactly nodecellmax cells is not crowded";
    m.new_nodecell(4, 500);
    EXPECT_EQ(m.crowdednode, 4);
}

TEST(NodeCellLists, ANodeOutsideTheMeshIsReportedAndRaises) {
    // The mesh has four nodes, so 5 is the first number past the end, and 0 and -1 lie below the
    // start. The cell passed below must not be 0, because cell 0 is skipped before the node is
    // looked at.
    for (int node : {0, 5, -1}) {
        TestMesh m;
        mesh_testing::two_triangles(m);
        OutputCapture out;
        try {
            m.new_nodecell(node, 3);
            ADD_FAILURE() << "no error for node " << node;
        } catch (const RTException& e) {
            EXPECT_NE(std::string(e.message.get()).find("BAD NODECELL"), std::string::npos);
        }
        const std::string line = "NEW_NODECELL NODE " + std::to_string(node) + " CELL 3\n";
        EXPECT_EQ(out.text().rfind(line, 0), 0u) << out.text();
    }
}

TEST(NodeCellLists, RemovePatchCopyMergeAndStore) {
    TestMesh m;
    mesh_testing::two_triangles(m);
    m.add_nodecells(1, {4, 5});  // node 1: 1 2 4 5
    m.remove_nodecell(1, 2);
    EXPECT_EQ(cells_of(m.nodecells[1]), (Row{1, 4, 5})) << "order kept";
    m.patch_nodecell(1, 4, 7);
    EXPECT_EQ(cells_of(m.nodecells[1]), (Row{1, 7, 5}));
    EXPECT_TRUE(m.pauses.empty());
    // Cell 4 was replaced two steps earlier, so this patch finds nothing. Unlike a failed
    // neighbour patch it does not raise: it records a pause and leaves the list alone.
    m.patch_nodecell(1, 4, 8);
    ASSERT_EQ(m.pauses.size(), 1u);
    EXPECT_EQ(m.pauses[0].message, "Bad Nodecell Patch");
    EXPECT_EQ(m.pauses[0].code, 0);
    EXPECT_EQ(cells_of(m.nodecells[1]), (Row{1, 7, 5}));

    LVector list;
    m.copy_nodecells(list, 3);
    EXPECT_EQ(cells_of(list), (Row{1, 2}));
    // A zero and a cell that node 1 lacks are put in on purpose. The merge leaves both where they
    // are, skips cell 1, which is already present, and appends 7 and 5 in node 1's order.
    list.push(0);
    list.push(9);
    m.merge_nodecells(list, 1);
    EXPECT_EQ(cells_of(list), (Row{1, 2, 0, 9, 7, 5}));
    // Compressing the list drops the zero, so the stored list has no gap. Storing replaces node
    // 2's earlier list (1) instead of adding to it.
    list.compress();
    m.store_nodecells(2, list);
    EXPECT_EQ(cells_of(m.nodecells[2]), (Row{1, 2, 9, 7, 5}));

    MemoryFile f;
    m.print_nodecells(f.get(), 3);
    EXPECT_EQ(f.text(), " NODECELLS:     1     2\n");
}

// ---- side cell pairs

TEST(SideCellPairs, FixSidecellReplacesThenClosesTheGap) {
    struct Case {
        int c1, c2, old, now;
        // count is the value returned: how many of the two entries are still non-zero afterwards.
        int want1, want2, count;
    };
    // An entry equal to old is replaced first, and then a zero in entry 1 is filled from entry 2.
    // For (3, 4) with 3 replaced by 0, the pair becomes (0, 4) and then (4, 0), count 1. In the
    // last case old is 0, so the empty entry itself matches and (0, 4) becomes (2, 4).
    const Case cases[] = {
        {0, 7, 9, 5, 7, 0, 1},  // no match, still moved down
        {3, 4, 3, 0, 4, 0, 1}, {3, 0, 3, 0, 0, 0, 0}, {3, 4, 4, 6, 3, 6, 2},
        {3, 4, 9, 6, 3, 4, 2}, {3, 3, 3, 5, 5, 3, 2},  // entry 1 first
        {0, 4, 0, 2, 2, 4, 2},
    };
    TestMesh m;
    m.set_basis(2, 1, 0);
    m.validsides = 1;
    const int s = m.new_side(0, 0);
    for (const Case& c : cases) {
        // One side serves every case, so both entries are set again before each call.
        m.set_sidecell(s, c.c1, c.c2);
        EXPECT_EQ(m.fix_sidecell(s, c.old, c.now), c.count);
        EXPECT_EQ(m.sidecells(s, 1), c.want1) << c.c1 << "," << c.c2 << " " << c.old;
        EXPECT_EQ(m.sidecells(s, 2), c.want2) << c.c1 << "," << c.c2 << " " << c.old;
    }
    EXPECT_EQ(m.fix_sidecell(0, 0, 5), 0);
}

TEST(SideCellPairs, AddSidecellFillsTheFirstFreeEntryOnce) {
    struct Case {
        int c1, c2, cell;
        int want1, want2;
    };
    // Both entries are searched for the cell before a free one is filled: adding 4 to (0, 4)
    // changes nothing and does not close the gap, while adding 3 gives (3, 4). A full pair ignores
    // a further cell without any report.
    const Case cases[] = {{0, 0, 3, 3, 0}, {3, 0, 3, 3, 0}, {3, 0, 4, 3, 4},
                          {3, 4, 5, 3, 4}, {0, 4, 3, 3, 4}, {0, 4, 4, 0, 4}};
    TestMesh m;
    m.set_basis(2, 1, 0);
    m.validsides = 1;
    const int s = m.new_side(0, 0);
    for (const Case& c : cases) {
        m.set_sidecell(s, c.c1, c.c2);
        m.add_sidecell(s, c.cell);
        EXPECT_EQ(m.sidecells(s, 1), c.want1) << c.c1 << "," << c.c2 << "+" << c.cell;
        EXPECT_EQ(m.sidecells(s, 2), c.want2) << c.c1 << "," << c.c2 << "+" << c.cell;
    }
}

TEST(SideCellPairs, BoundaryIdentifiersThroughACellSetTheKindOfTheDimension) {
    struct Case {
        int dim, id;
        int kind;
    };
    // A non-zero identifier sets the side's kind to the mesh dimension, and identifier 0 leaves a
    // new side at kind 0.
    const Case cases[] = {{1, 4, 1}, {2, 4, 2}, {3, 4, 3}, {2, 0, 0}};
    for (const Case& c : cases) {
        TestMesh m;
        m.set_basis(c.dim, 1, 0);
        m.validsides = 1;
        m.new_cell(1);
        // Only local side 2 gets a side, so local side 1 still names side 0. The check of sbdid[0]
        // below makes sure that an identifier given through it is not stored in that slot.
        m.sidix(1, 2) = m.new_side(1, 0);
        m.set_cell_sbdid(1, 2, c.id);
        m.set_cell_sbdid(1, 1, 6);  // no side there: nothing
        EXPECT_EQ(m.cell_sbdid(1, 2), c.id);
        EXPECT_EQ(m.sidekind[1], c.kind) << "dim " << c.dim;
        EXPECT_EQ(m.sbdid[0], 0);
    }
    TestMesh m;
    mesh_testing::two_tets(m);
    const int l = m.legix(1, 4);
    m.set_cell_lbdid(1, 4, 2, 11);
    EXPECT_EQ(m.lbdid[l], 11);
    EXPECT_EQ(m.legkind[l], 2);
    m.set_cell_lbdid(1, 4, 3, 0);
    EXPECT_EQ(m.lbdid[l], 0);
    EXPECT_EQ(m.legkind[l], 2) << "identifier 0 keeps the kind";
    // The cell's row still names leg l, so the unchanged identifier 0 shows that it is the cleared
    // validlegs that stops the call.
    m.validlegs = 0;
    m.set_cell_lbdid(1, 4, 3, 12);
    EXPECT_EQ(m.lbdid[l], 0);
}

// ---- leg cell lists

TEST(LegCellLists, AddRemoveAndFix) {
    struct Case {
        Row before;
        int op;  // 0 add, 1 remove, 2 fix
        int a, b;
        Row after;
    };
    // Removing keeps the order, so (4, 5, 6) without 4 is (5, 6). Fixing 4 to 0 also removes the
    // entry, but moves the last one into its place and gives (6, 5). Code that depends on the
    // order of a leg's cells must not treat the two as equal.
    const Case cases[] = {
        {{4, 5}, 0, 5, 0, {4, 5}},       {{4, 5}, 0, 6, 0, {4, 5, 6}},
        {{4, 5}, 0, 0, 0, {4, 5}},       {{4, 5, 6}, 1, 4, 0, {5, 6}},
        {{4, 5, 6}, 1, 9, 0, {4, 5, 6}}, {{4, 5, 6}, 2, 5, 8, {4, 8, 6}},
        {{4, 5, 6}, 2, 9, 8, {4, 5, 6}}, {{4, 5, 6}, 2, 4, 0, {6, 5}},  // removed by swap
    };
    for (const Case& c : cases) {
        TestMesh m;
        m.set_basis(3, 1, 0);
        m.validlegs = 1;
        const int leg = m.new_leg(0, 0);
        for (int cell : c.before) m.legcells[leg].push(cell);
        if (c.op == 0) m.add_legcell(leg, c.a);
        if (c.op == 1) m.remove_legcell(leg, c.a);
        if (c.op == 2) m.fix_legcell(leg, c.a, c.b);
        EXPECT_EQ(cells_of(m.legcells[leg]), c.after) << c.op << " " << c.a << " " << c.b;
    }
}

TEST(LegCellLists, ALegOutsideTheMeshIsReportedAndRaises) {
    TestMesh m;
    mesh_testing::two_tets(m);
    m.add_legcell(0, 0);  // cell 0: nothing, whatever the leg
    OutputCapture out;
    // The two tetrahedra have nine legs between them, so 10 is the first number out of range.
    EXPECT_THROW(m.add_legcell(10, 2), RTException);
    EXPECT_EQ(out.text().rfind("ADD_LEGCELL LEG 10 CELL 2\n", 0), 0u) << out.text();
}

// ---- composite operations

/// Every live cell's links agree with the links a fresh resolution of the
/// live cells gives, and every live node lists exactly its live cells.
void expect_consistent(TestMesh& m) {
    // The expected links are found by comparing each side with every side of every other live
    // cell, without using the stored links. A side whose neighbour has died must hold 0. A
    // periodic link would fail here, since the expected value is never negative, so use this only
    // on meshes without them.
    for (int c = 1; c <= m.ncells; ++c) {
        if (!(m.cellflags[c] & CellFlags::LIVE)) continue;
        for (int k = 1; k <= m.nvert; ++k) {
            int across = 0;
            for (int d = 1; d <= m.ncells; ++d) {
                if (d == c || !(m.cellflags[d] & CellFlags::LIVE)) continue;
                for (int j = 1; j <= m.nvert; ++j) {
                    if (mesh_testing::side_nodes(m, d, j) == mesh_testing::side_nodes(m, c, k)) {
                        across = d;
                    }
                }
            }
            EXPECT_EQ(m.nabor(c, k), across) << "cell " << c << " side " << k;
        }
    }
    for (int n = 1; n <= m.nnodes; ++n) {
        if (!(m.nodeflags[n] & NodeFlags::LIVE)) continue;
        Row want;
        for (int c = 1; c <= m.ncells; ++c) {
            if (!(m.cellflags[c] & CellFlags::LIVE)) continue;
            for (int k = 1; k <= m.nvert; ++k) {
                if (m.nodix(c, k) == n) want.push_back(c);
            }
        }
        // The expected cells are gathered in rising order, but a node's list may be in any order,
        // so a copy is sorted first. The vectors are compared with their repeats, so a cell listed
        // twice also fails.
        Row have = cells_of(m.nodecells[n]);
        std::sort(have.begin(), have.end());
        EXPECT_EQ(have, want) << "node " << n;
    }
}

TEST(DeleteCell, ClearsPositiveLinksBothWaysAndKeepsPeriodicOnes) {
    TestMesh m;
    mesh_testing::grid3(m, true);
    // Cell 1 = (1, 2, 5) is linked to cell 2 across (1, 5); give it a periodic
    // partner across its boundary side (1, 2): cell 3.
    ASSERT_EQ(m.nabor(1, 3), 0);
    m.nabor(1, 3) = -3;
    m.nabor(3, 1) = -1;
    const Row sides = row_of(m.sidix, 1);
    const int deadbefore = m.deadcells;
    m.delete_cell(1);
    EXPECT_EQ(m.deadcells, deadbefore + 1);
    EXPECT_EQ(row_of(m.nodix, 1), (Row{0, 0, 0}));
    EXPECT_EQ(row_of(m.nabor, 1), (Row{0, 0, -3})) << "negative entries stay";
    EXPECT_EQ(m.nabor(3, 1), -1) << "and so does the partner's";
    // Cell 1 met cell 2 across (1, 5) and cell 4 across (2, 5). Only the entries that named cell 1
    // become 0: the third of cell 2 and the second of cell 4. Their links to other cells stay.
    EXPECT_EQ(row_of(m.nabor, 2), (Row{5, 0, 0})) << "back links cleared";
    EXPECT_EQ(row_of(m.nabor, 4), (Row{7, 0, 3}));
    EXPECT_EQ(m.cellflags[1], 0);
    EXPECT_EQ(m.cellreg[1], 0);
    EXPECT_EQ(row_of(m.sidix, 1), sides) << "the side row is left alone";
    for (int s : sides) {
        EXPECT_NE(m.sidecells(s, 1), 1);
        EXPECT_NE(m.sidecells(s, 2), 1);
    }
    // After delete_cell alone, nodes 1, 2 and 5 still name the dead cell. A caller that keeps
    // using those lists has to take it out, as expunge does.
    EXPECT_EQ(cells_of(m.nodecells[1]), (Row{1, 2})) << "node lists are left alone";

    m.delete_cell(m.ncells + 1);
    EXPECT_EQ(m.deadcells, deadbefore + 1) << "beyond ncells: nothing";
}

TEST(Expunge, RemovesTheNodesSidesAndLegsOnlyTheCellHeld) {
    TestMesh m;
    mesh_testing::two_tets(m);
    // The side and leg numbers are copied before the call, so the checks below do not depend on
    // what expunge leaves in the rows of the dead cell.
    const Row faces = row_of(m.sidix, 1);
    const Row legs = row_of(m.legix, 1);
    m.expunge(1);
    EXPECT_EQ(m.nodeflags[1] & NodeFlags::LIVE, 0) << "node 1 belonged to cell 1 alone";
    for (int n = 2; n <= 5; ++n) EXPECT_EQ(m.nodeflags[n], NodeFlags::LIVE) << n;
    EXPECT_EQ(m.deadnodes, 1);
    int dead_faces = 0;
    for (int k = 1; k <= 4; ++k) {
        const int s = faces[k - 1];
        // Local side k lies opposite vertex k, so side 1 is the face without node 1, the one both
        // cells share. Its remaining cell must stand in entry 1 with entry 2 empty; the other
        // three faces had no second cell and die.
        if (k == 1) {  // the shared face (2, 3, 4)
            EXPECT_EQ(m.sidecells(s, 1), 2);
            EXPECT_EQ(m.sidecells(s, 2), 0);
            EXPECT_EQ(m.sideflags[s], SideFlags::LIVE);
        } else {
            dead_faces += !(m.sideflags[s] & SideFlags::LIVE);
        }
    }
    EXPECT_EQ(dead_faces, 3);
    EXPECT_EQ(m.deadsides, 3);
    int dead_legs = 0;
    for (int l : legs) {
        if (!(m.legflags[l] & LegFlags::LIVE)) {
            ++dead_legs;
            EXPECT_EQ(m.legcells[l].length, 0);
        } else {
            // The legs joining nodes 2, 3 and 4 also belong to cell 2, so they live on with that
            // cell as their only entry.
            EXPECT_EQ(cells_of(m.legcells[l]), (Row{2}));
        }
    }
    EXPECT_EQ(dead_legs, 3) << "the legs from node 1";
    EXPECT_EQ(m.deadcells, 1);
    EXPECT_EQ(row_of(m.nabor, 2), (Row{0, 0, 0, 0}));
    EXPECT_EQ(cells_of(m.nodecells[2]), (Row{2}));
}

TEST(Expunge, SkipsEntitiesNumberedZero) {
    TestMesh m;
    mesh_testing::two_tets(m);
    // One face, one leg and one vertex are blanked before the removal. Each would otherwise have
    // died with the cell, so the dead counts fall from 3 to 2 for sides and legs and from 1 to 0
    // for nodes. Slot 0 of the flag arrays must stay untouched.
    m.sidix(1, 2) = 0;
    m.legix(1, 3) = 0;
    m.nodix(1, 1) = 0;
    m.expunge(1);
    EXPECT_EQ(m.sideflags[0], 0);
    EXPECT_EQ(m.legflags[0], 0);
    EXPECT_EQ(m.nodeflags[0], 0);
    EXPECT_EQ(m.deadnodes, 0) << "node 1 was no longer named by the cell";
    EXPECT_EQ(m.deadsides, 2);
    EXPECT_EQ(m.deadlegs, 2);
}

TEST(PruneMesh, KillsEverythingAboveTheCountsFromTheTopDown) {
    TestMesh m;
    mesh_testing::two_tets(m);
    // Limits equal to the current counts leave nothing above them, so this call must kill nothing.
    m.prune_mesh(m.ncells, m.nsides, m.nlegs);
    EXPECT_EQ(m.deadcells + m.deadsides + m.deadlegs, 0);
    // With 2 cells, 7 sides and 9 legs, these limits kill cell 2, sides 5 to 7 and legs 7 to 9.
    // The entities are only marked dead; their numbers stay in use until a compress.
    m.prune_mesh(1, 4, 6);
    EXPECT_EQ(m.ncells, 2) << "counts stay";
    EXPECT_EQ(m.deadcells, 1);
    EXPECT_EQ(m.cellflags[2], 0);
    EXPECT_EQ(m.cellflags[1], CellFlags::LIVE);
    EXPECT_EQ(m.deadsides, 3);
    EXPECT_EQ(m.sideflags[4], SideFlags::LIVE);
    EXPECT_EQ(m.sideflags[5] & SideFlags::LIVE, 0);
    EXPECT_EQ(m.deadlegs, 3);
    EXPECT_EQ(m.legflags[7] & LegFlags::LIVE, 0);
    EXPECT_EQ(row_of(m.nabor, 1), (Row{0, 0, 0, 0}));
}

/// Collapses the edge from the centre node 5 to a neighbour of the grid and
/// checks the mesh that remains.
struct CollapseCase {
    // keep is the node that survives and gone the one merged into it. Swapping them collapses the
    // same edge the other way, as the cases (5, 2) and (2, 5) do.
    int keep, gone;
    bool give_list;
};

class CollapseEdge : public ::testing::TestWithParam<CollapseCase> {};

TEST_P(CollapseEdge, TheCellsBeyondTheEdgeBecomeNeighboursOfEachOther) {
    const CollapseCase& c = GetParam();
    TestMesh m;
    mesh_testing::grid3(m);
    // An edge of this flat grid belongs to at most two triangles, so two slots are enough. On a
    // boundary edge only one is found, and b stays 0, which tells the collapse that there is no
    // second cell.
    int ab[2] = {0, 0}, n = 0;
    for (int cell = 1; cell <= m.ncells; ++cell) {
        const Row v = row_of(m.nodix, cell);
        if (std::count(v.begin(), v.end(), c.keep) && std::count(v.begin(), v.end(), c.gone)) {
            ab[n++] = cell;
        }
    }
    const int a = ab[0], b = ab[1];
    ASSERT_GE(a, 1);
    const Row rowa = row_of(m.nodix, a);
    LVector list;
    // When given, the list holds the cells around both end nodes without repeats. Otherwise it
    // goes in empty, and the collapse must leave an equally consistent mesh.
    if (c.give_list) {
        m.copy_nodecells(list, c.keep);
        m.merge_nodecells(list, c.gone);
    }
    // For the edge 5-6, cell (2, 6, 5) is one of the two that vanish. Beyond it lie (2, 3, 6) and
    // (1, 2, 5). Once 6 becomes 5, both have the side (2, 5), so they must now name each other as
    // neighbours.
    m.collapse_edge2(c.keep, c.gone, a, b, list);

    EXPECT_EQ(m.nodeflags[c.gone] & NodeFlags::LIVE, 0);
    EXPECT_EQ(m.cellflags[a] & CellFlags::LIVE, 0);
    if (b) {
        EXPECT_EQ(m.cellflags[b] & CellFlags::LIVE, 0);
    }
    EXPECT_EQ(m.deadcells, 0) << "a and b lose only their LIVE bit";
    // The dead cells still name their old vertices, including gone, so a loop over the rows has to
    // test LIVE first, as the one below does.
    EXPECT_EQ(row_of(m.nodix, a), rowa) << "rows untouched";
    for (int cell = 1; cell <= m.ncells; ++cell) {
        if (!(m.cellflags[cell] & CellFlags::LIVE)) continue;
        const Row v = row_of(m.nodix, cell);
        EXPECT_EQ(std::count(v.begin(), v.end(), c.gone), 0) << cell;
    }
    expect_consistent(m);
}

INSTANTIATE_TEST_SUITE_P(Cases, CollapseEdge,
                         ::testing::Values(CollapseCase{5, 6, false},  // an interior edge
                                           CollapseCase{5, 9, true},   // the diagonal, list given
                                           CollapseCase{5, 2, false},
                                           CollapseCase{3, 2, false},  // boundary edge: one cell
                                           CollapseCase{2, 5, false}));

TEST(CollapseEdge, APeriodicLinkBeyondTheRemovedCellIsHandedOn) {
    TestMesh m;
    mesh_testing::grid3(m);
    // The corner cell (2, 3, 6) has boundary sides (2, 3) and (3, 6).
    // Give its side (3, 6) a periodic partner, the cell (1, 5, 4).
    const int a = 3;
    ASSERT_EQ(row_of(m.nodix, a), (Row{2, 3, 6}));
    const int partner = 2;
    ASSERT_EQ(row_of(m.nodix, partner), (Row{1, 5, 4}));
    // Periodic links are stored negated and set on both sides by hand here, since the grid has
    // none of its own.
    m.nabor(a, 1) = -partner;
    m.nabor(partner, 2) = -a;
    // Collapse the boundary edge (2, 3) into 2: a is the only cell on it.
    LVector list;
    // Merging 3 into 2 makes the sides (3, 6) and (2, 6) of cell 3 coincide. What lay across the
    // first, the periodic link -2, therefore has to go to the cell across the second.
    m.collapse_edge2(2, 3, a, 0, list);
    const int beyond = 4;  // (2, 6, 5), across a's side (2, 6)
    ASSERT_EQ(row_of(m.nodix, beyond), (Row{2, 6, 5}));
    EXPECT_EQ(m.nabor(beyond, 3), -partner) << "the periodic link passes to the cell beyond";
    // The link is one-sided at this point: cell 4 names -2, while cell 2 still names the dead cell
    // 3. That is why the general consistency check is not run here.
    EXPECT_EQ(m.nabor(partner, 2), -a) << "the partner is left for the compress";
}

TEST(ReportTangle, WritesTheMessageAndTraceThenPausesThenDisarms) {
    for (bool quit : {false, true}) {
        TestMesh m;
        m.quit = quit;
        m.trapping = 1;
        OutputCapture out;
        const char* message = nullptr;
        {
            // The scope puts a known name on the trace stack, so the trace printed after the
            // message can be checked for it.
            TraceScope scope("TangleTest::check");
            try {
                message = m.report_tangle("Check cell 7", {1.5, -2, 0.25});
                EXPECT_FALSE(quit);
            } catch (const RTException&) {
                EXPECT_TRUE(quit);
            }
        }
        const std::string text = "Check cell 7\nMesh is tangled near (1.5,-2,0.25)!";
        // The returned text is read after the call and the trace scope have ended, so it must
        // outlive both. In the quit pass the call raises, message stays null and this check is
        // skipped.
        if (message) {
            EXPECT_EQ(message, text);
        }
        ASSERT_EQ(m.pauses.size(), 1u);
        EXPECT_EQ(m.pauses[0].message, text);
        EXPECT_EQ(m.pauses[0].code, 0);
        // The recorded pause holds the value trapping had when the question was asked, 1, while
        // the mesh itself reads 0 afterwards. This order must hold in both passes, so trapping is
        // cleared even when the call ends by raising.
        EXPECT_EQ(m.pauses[0].trapping, 1) << "still armed while asking";
        EXPECT_EQ(m.trapping, 0);
        const std::string printed = out.text();
        EXPECT_EQ(printed.rfind(text + "\n<-TangleTest::check ", 0), 0u) << printed;
    }
}

}  // namespace
