// Compressing a mesh's families through their remap vectors, copying a mesh,
// and the geometry of single cells, on small fixture meshes whose expected
// renumbering can be written out by hand, and on a randomly thinned grid
// checked against a recount of its links.

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "MeshTesting.h"
#include "mesh/BasisTable.h"
#include "expr/MeshRunLink.h"

namespace {

using mesh_testing::cells_of;
using mesh_testing::row_of;
using Row = std::vector<int>;

/// Installs a link to a fake problem for the scope: the history switch
/// reads `history`, the flag clearing counts its calls. The problem is never
/// dereferenced by the mesh, only handed back to the link.
class FakeProblem {
public:
    static inline bool history = false;
    static inline int clears = 0;

    FakeProblem() {
        saved_ = mesh_run_link();
        history = false;
        clears = 0;
        mesh_run_link().history_switch = [](const PDEData&) { return history; };
        mesh_run_link().clear_numbering_flags = [](PDEData&) { ++clears; };
    }
    ~FakeProblem() { mesh_run_link() = saved_; }
    FakeProblem(const FakeProblem&) = delete;
    FakeProblem& operator=(const FakeProblem&) = delete;

    PDEData** handle() { return &problem_; }

private:
    MeshRunLink saved_;
    int storage_ = 0;
    PDEData* problem_ = reinterpret_cast<PDEData*>(&storage_);
};

Row remap_of(const LVector& v) {
    return cells_of(v);
}

/// Every reference of the base arrays lies in its family's range and names a
/// live entity, and each node's cell list equals, as a set, the cells whose
/// rows name it.
void expect_consistent(const CoreMesh& m) {
    std::vector<std::set<int>> recount(m.nnodes + 1);
    for (int c = 1; c <= m.ncells; ++c) {
        ASSERT_TRUE(m.cellflags[c] & CellFlags::LIVE) << "cell " << c;
        for (int k = 1; k <= m.nvert; ++k) {
            const int v = m.nodix(c, k);
            ASSERT_GE(v, 1) << "cell " << c;
            ASSERT_LE(v, m.nnodes) << "cell " << c;
            ASSERT_TRUE(m.nodeflags[v] & NodeFlags::LIVE) << "node " << v;
            recount[v].insert(c);
            const int n = m.nabor(c, k);
            ASSERT_LE(std::abs(n), m.ncells) << "cell " << c;
            if (m.validsides) {
                const int s = m.sidix(c, k);
                ASSERT_GE(s, 1);
                ASSERT_LE(s, m.nsides);
                ASSERT_TRUE(m.sidecells(s, 1) == c || m.sidecells(s, 2) == c)
                    << "side " << s << " of cell " << c;
            }
        }
    }
    for (int v = 1; v <= m.nnodes; ++v) {
        const LVector& list = m.nodecells[v];
        const std::set<int> held(list.data + 1, list.data + 1 + list.length);
        EXPECT_EQ(held, recount[v]) << "node " << v;
    }
    for (int s = 1; s <= m.nsides && m.validsides; ++s) {
        ASSERT_TRUE(m.sideflags[s] & SideFlags::LIVE) << "side " << s;
        ASSERT_GE(m.sidecells(s, 1), 1) << "side " << s;
        ASSERT_LE(m.sidecells(s, 1), m.ncells);
        ASSERT_LE(m.sidecells(s, 2), m.ncells);
    }
}

// ---- the cell compress by hand

TEST(CellCompress, DropsDeadCellsRenumberingLinksAndClearingTheVacatedSlots) {
    TestMesh m;
    mesh_testing::strip5(m);
    // Periodic links to the cells that stay and die.
    m.nabor(1, 1) = -4;
    m.nabor(3, 1) = -5;
    m.finder.built = true;
    m.expunge(2);
    m.expunge(4);
    ASSERT_EQ(m.deadcells, 2);
    ASSERT_EQ(m.deadnodes, 0);

    EXPECT_TRUE(m.cell_compress());
    EXPECT_EQ(remap_of(m.cellremap), (Row{1, 0, 2, 0, 3}));
    EXPECT_EQ(m.ncells, 3);
    EXPECT_EQ(m.nabor(1, 1), 0);   // -4 died
    EXPECT_EQ(m.nabor(2, 1), -3);  // -5 is now -3
    EXPECT_EQ(row_of(m.nodix, 2), (Row{3, 4, 5}));
    EXPECT_EQ(row_of(m.nodix, 3), (Row{5, 6, 7}));
    // The vacated slots lose LIVE though the arrays shrank over them.
    EXPECT_FALSE(m.cellflags.data[4] & CellFlags::LIVE);
    EXPECT_FALSE(m.cellflags.data[5] & CellFlags::LIVE);
    EXPECT_EQ(m.cellflags.length, 3);
    EXPECT_EQ(m.nodix.I, 3);
    EXPECT_EQ(m.deadcells, 0);
    EXPECT_FALSE(m.finder.built);
    EXPECT_TRUE(m.pauses.empty());
    // Node 7 is now held by cell 3 only; node 4 by the old cell 3.
    EXPECT_EQ(cells_of(m.nodecells[7]), (Row{3}));
    EXPECT_EQ(cells_of(m.nodecells[4]), (Row{2}));
}

TEST(MeshCompress, WithoutDeadEntitiesNothingMovesAndEveryRemapIsTheIdentity) {
    TestMesh m;
    mesh_testing::two_tets(m);
    const Row cells{1, 2};
    EXPECT_FALSE(m.mesh_compress());
    EXPECT_EQ(remap_of(m.cellremap), cells);
    EXPECT_EQ(remap_of(m.noderemap), (Row{1, 2, 3, 4, 5}));
    EXPECT_EQ(remap_of(m.sideremap), (Row{1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(remap_of(m.legremap), (Row{1, 2, 3, 4, 5, 6, 7, 8, 9}));
    expect_consistent(m);
}

TEST(MeshCompress, SidesAndLegsFollowTheirCellsOrDie) {
    // 2-D: cell 1 of two triangles dies with node 2; its two outer sides
    // die, the diagonal keeps the survivor (now cell 1) in entry 1.
    TestMesh tri;
    mesh_testing::two_triangles(tri, true);
    int shared = 0;
    for (int k = 1; k <= 3; ++k) {
        if (tri.nabor(2, k) == 1) shared = tri.sidix(2, k);
    }
    ASSERT_GT(shared, 0);
    tri.expunge(1);
    EXPECT_TRUE(tri.mesh_compress());
    EXPECT_EQ(tri.ncells, 1);
    EXPECT_EQ(tri.nsides, 3);
    EXPECT_EQ(tri.nnodes, 3);
    EXPECT_EQ(row_of(tri.nodix, 1), (Row{1, 2, 3}));
    const int now = tri.sideremap[shared];
    ASSERT_GT(now, 0);
    EXPECT_EQ(tri.sidecells(now, 1), 1);
    EXPECT_EQ(tri.sidecells(now, 2), 0);
    expect_consistent(tri);

    // A cell killed by a collapse keeps its vertices: the compress takes it
    // out of their cell lists.
    TestMesh kept;
    mesh_testing::two_triangles(kept);
    kept.cellflags[1] &= static_cast<uint16_t>(~CellFlags::LIVE);
    kept.nodecells[2].length = 0;
    kept.nodeflags[2] &= static_cast<uint8_t>(~NodeFlags::LIVE);
    kept.nabor(2, 3) = 0;
    EXPECT_TRUE(kept.mesh_compress());
    EXPECT_EQ(kept.ncells, 1);
    expect_consistent(kept);

    // 3-D: the first tetrahedron is expunged; its three legs through node 1
    // die with it and the leg compress removes them.
    TestMesh tet;
    mesh_testing::two_tets(tet);
    tet.expunge(1);
    EXPECT_TRUE(tet.mesh_compress());
    EXPECT_EQ(tet.ncells, 1);
    EXPECT_EQ(tet.nnodes, 4);
    EXPECT_EQ(tet.nsides, 4);
    EXPECT_EQ(tet.nlegs, 6);
    EXPECT_EQ(row_of(tet.nodix, 1), (Row{1, 2, 3, 4}));
    std::set<int> legs;
    for (int k = 1; k <= 6; ++k) legs.insert(tet.legix(1, k));
    EXPECT_EQ(legs, (std::set<int>{1, 2, 3, 4, 5, 6}));
    for (int l = 1; l <= tet.nlegs; ++l) EXPECT_EQ(cells_of(tet.legcells[l]), (Row{1}));
    expect_consistent(tet);
}

// A moving mesh keeps a bulge per side (2-D) or leg (3-D) even when it is
// straight: the compress keeps the two lists the same length.
TEST(MeshCompress, AMovingStraightMeshKeepsABulgePerSideAndLeg) {
    TestMesh tri;
    mesh_testing::two_triangles(tri, true);
    tri.moving = true;
    tri.bulge.resize(tri.nsides, tri.nsides);
    for (int s = 1; s <= tri.nsides; ++s) tri.bulge[s] = DPoint3{0, 0, 0};
    tri.expunge(1);
    EXPECT_TRUE(tri.mesh_compress());
    EXPECT_EQ(tri.bulge.length, tri.nsides);

    TestMesh tet;
    mesh_testing::two_tets(tet);
    tet.moving = true;
    tet.bulge.resize(tet.nlegs, tet.nlegs);
    for (int l = 1; l <= tet.nlegs; ++l) tet.bulge[l] = DPoint3{0, 0, 0};
    tet.expunge(1);
    EXPECT_TRUE(tet.mesh_compress());
    EXPECT_EQ(tet.bulge.length, tet.nlegs);
}

TEST(LegCompress, AMeshWithoutLegsReportsNothingMovedAndLeavesItsRemapUnsized) {
    TestMesh m;
    mesh_testing::two_triangles(m, true);
    EXPECT_FALSE(m.leg_compress());
    EXPECT_EQ(m.legremap.length, 0);
}

TEST(MeshCompress, RandomExpungesLeaveEveryReferenceInRange) {
    for (unsigned seed : {1u, 7u, 42u}) {
        FakeProblem problem;
        TestMesh m;
        m.pdedata = problem.handle();
        mesh_testing::square_grid(m, 6, true);
        std::mt19937 random(seed);
        for (int n = 0; n < 20; ++n) {
            const int c = 1 + static_cast<int>(random() % m.ncells);
            if (m.cellflags[c] & CellFlags::LIVE) m.expunge(c);
        }
        int live = 0;
        for (int c = 1; c <= m.ncells; ++c) live += (m.cellflags[c] & CellFlags::LIVE) ? 1 : 0;
        m.mesh_compress();
        EXPECT_EQ(m.ncells, live) << "seed " << seed;
        EXPECT_EQ(problem.clears, 1);
        expect_consistent(m);
        EXPECT_TRUE(m.pauses.empty());
        // A second pass finds nothing to move.
        EXPECT_FALSE(m.mesh_compress());
    }
}

TEST(MeshCompress, HistoryRowsNeedTheRunsSwitch) {
    for (bool on : {false, true}) {
        FakeProblem problem;
        FakeProblem::history = on;
        TestMesh m;
        m.history = 1;
        m.pdedata = problem.handle();
        mesh_testing::grid3(m);
        m.expunge(3);  // cell (2, 3, 6) takes node 3 with it
        m.mesh_compress();
        ASSERT_EQ(m.nnodes, 8);
        ASSERT_EQ(m.ncells, 7);
        // The new node 3 is the old node 4, the new cell 3 the old cell 4.
        EXPECT_EQ(cells_of(m.node_history[3]), on ? Row{4} : Row{});
        EXPECT_EQ(cells_of(m.node_history[2]), Row{});  // did not move
        EXPECT_EQ(cells_of(m.cell_history[3]), on ? Row{4} : Row{});
        EXPECT_EQ(cells_of(m.cell_history[7]), on ? Row{8} : Row{});
    }
}

TEST(MeshCompress, WithoutAProblemNoFlagsAreCleared) {
    FakeProblem problem;
    TestMesh m;
    mesh_testing::grid3(m);
    m.expunge(3);
    EXPECT_TRUE(m.mesh_compress());
    EXPECT_EQ(problem.clears, 0);
}

// ---- copying

TEST(CopyFrom, CopiesTheListedHeaderAndArraysOnly) {
    TestMesh source;
    mesh_testing::grid3(source, true);
    source.usetags = 1;
    source.deadsides = 5;
    source.boxgrids.resize(3, 4);
    source.expunge(8);

    TestMesh copy;
    copy.copy_from(source);
    EXPECT_EQ(copy.ncells, source.ncells);
    EXPECT_EQ(copy.nnodes, source.nnodes);
    EXPECT_EQ(copy.nsides, source.nsides);
    EXPECT_EQ(copy.deadcells, source.deadcells);
    EXPECT_EQ(copy.validsides, 1);
    EXPECT_EQ(copy.usetags, 0);
    EXPECT_EQ(copy.deadsides, 0);
    EXPECT_EQ(copy.boxgrids.count, 3);
    for (int c = 1; c <= source.ncells; ++c) {
        EXPECT_EQ(row_of(copy.nodix, c), row_of(source.nodix, c));
        EXPECT_EQ(row_of(copy.sidix, c), row_of(source.sidix, c));
    }
    for (int v = 1; v <= source.nnodes; ++v) {
        EXPECT_EQ(copy.pos[v].x, source.pos[v].x);
        EXPECT_EQ(cells_of(copy.nodecells[v]), cells_of(source.nodecells[v]));
    }
    // The copy owns its arrays: compressing it leaves the source alone.
    copy.mesh_compress();
    EXPECT_EQ(copy.ncells, 7);
    EXPECT_EQ(source.ncells, 8);
    expect_consistent(copy);
}

TEST(BoxGridArray, ResizeNeverShrinksTheCapacityAndKeepsTheSlots) {
    BoxGridArray a;
    a.resize(2, 1);
    EXPECT_EQ(a.capacity, 2);
    EXPECT_EQ(a.count, 2);
    auto* marker = reinterpret_cast<BoxGrid*>(&a);
    a.grids[2] = marker;
    a.resize(1, 0);
    EXPECT_EQ(a.capacity, 2);
    EXPECT_EQ(a.count, 1);
    a.resize(3, 5);
    EXPECT_EQ(a.capacity, 5);
    EXPECT_EQ(a.grids[2], marker);
    EXPECT_EQ(a.grids[5], nullptr);
    a.grids[2] = nullptr;
}

// ---- cell geometry

TEST(CellGeometry, LoadMeasureAndCentroidOfStraightCells) {
    BasisTable::build();
    TestMesh m;
    mesh_testing::two_triangles(m, true);
    ElementContext& e = m.element;
    m.load_element(e, 2);
    EXPECT_EQ(e.cell, 2);
    EXPECT_EQ(e.region, 1);
    EXPECT_EQ(cells_of(e.enodix), (Row{1, 3, 4}));
    EXPECT_EQ(e.esidix[1], m.sidix(2, 1));
    EXPECT_DOUBLE_EQ(e.SAREA, 0.5);
    EXPECT_DOUBLE_EQ(m.cell_measure(1, e), 0.5);

    // Clockwise vertices: the plane area is signed, the straight one is not.
    TestMesh cw;
    cw.set_basis(2, 1, 0);
    for (const DPoint3& p : {DPoint3{0, 0, 0}, DPoint3{0, 2, 0}, DPoint3{2, 0, 0}}) {
        cw.new_node(p, 0);
    }
    const int c = cw.make_cell2(1, 2, 3, 1);
    EXPECT_DOUBLE_EQ(cw.cell_measure(c, cw.element), -2.0);
    EXPECT_DOUBLE_EQ(cw.element.SAREA, 2.0);
    const DPoint3 centre = cw.map_point(c, cw.element);
    EXPECT_NEAR(centre.x, 2.0 / 3, 1e-15);
    EXPECT_NEAR(centre.y, 2.0 / 3, 1e-15);

    TestMesh tet;
    mesh_testing::two_tets(tet);
    EXPECT_NEAR(tet.cell_measure(1, tet.element), 1.0 / 6, 1e-15);
    const DPoint3 q = tet.map_point(1, tet.element);
    EXPECT_NEAR(q.x, 0.25, 1e-15);
    EXPECT_NEAR(q.y, 0.25, 1e-15);
    EXPECT_NEAR(q.z, 0.25, 1e-15);
}

struct ScaleCase {
    double s1, s2, s3;
    double measure;
    double ratio;
};

TEST(CellGeometry, ScaleRatioAgainstTheMeanPositiveNodeScale) {
    const ScaleCase cases[] = {
        {1, 1, 1, 0.433, 1.0},
        {0, 2, 2, 4 * 0.433, 1.0},  // the zero scale is left out of the mean 2
        {1, 2, 3, 0.433, 0.25},
        {0, 0, 0, 1.0, 0.0},  // no positive scale
    };
    for (const ScaleCase& c : cases) {
        TestMesh m;
        m.usenodescale = 1;
        mesh_testing::two_triangles(m);
        m.nodescale[1] = c.s1;
        m.nodescale[2] = c.s2;
        m.nodescale[3] = c.s3;
        EXPECT_DOUBLE_EQ(m.cell_scale_ratio(1, c.measure), c.ratio) << c.s1 << c.s2 << c.s3;
    }
    TestMesh m;
    mesh_testing::two_triangles(m);
    EXPECT_EQ(m.cell_scale_ratio(1, 0.433), 0.0);  // no node scales kept
}

TEST(MeshSummary, HeadsTheDumpWithTheCountsAndTitlesEveryArray) {
    TestMesh m;
    mesh_testing::two_triangles(m, true);
    MemoryFile file;
    m.mesh_summary(file.get(), "here");
    const std::string text = file.text();
    EXPECT_NE(text.find(" here  MESH_SUMMARY("), std::string::npos);
    EXPECT_NE(text.find("gtri3(2d) validsides=1 validlegs=0 validsiderefs=0 validlegrefs=0\n"),
              std::string::npos);
    EXPECT_NE(text.find(" CELLS=2 NODES=4 SIDES=5 LEGS=0\n"), std::string::npos);
    size_t at = 0;
    for (const char* title :
         {"NODIX", "CELLFLAGS", "SIDIX", "POS", "NODECELLS", "SIDECELLS", "SREFNODE", "BULGE"}) {
        const size_t next = text.find(title, at);
        EXPECT_NE(next, std::string::npos) << title;
        at = next == std::string::npos ? at : next;
    }
}

}  // namespace
