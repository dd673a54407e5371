// Coarsening by undoing recorded splits: refine-then-coarsen restores the
// mesh in 2-D and 3-D, the splits that must stay, and the errors that end
// a refinement.

#include "DriverTesting.h"

using namespace driver_testing;

namespace {

class Coarsening : public RefineFixture {
protected:
    /// The mesh's shape: counts, vertex rows and positions.
    struct Shape {
        int nodes = 0, cells = 0;
        std::vector<std::vector<int>> rows;
        std::vector<DPoint3> pos;
    };
    Shape shape() const {
        Shape s;
        s.nodes = mesh->nnodes;
        s.cells = mesh->ncells;
        for (int c = 1; c <= mesh->ncells; ++c)
            s.rows.push_back(mesh_testing::row_of(mesh->nodix, c));
        s.pos = positions();
        return s;
    }
    void expect_restored(const Shape& before) const {
        const Shape after = shape();
        EXPECT_EQ(after.nodes, before.nodes);
        EXPECT_EQ(after.cells, before.cells);
        ASSERT_EQ(after.pos.size(), before.pos.size());
        for (size_t k = 0; k < after.pos.size(); ++k)
            EXPECT_TRUE(same_point(after.pos[k], before.pos[k], 1e-12)) << "node " << k + 1;
        // The same cells, each with the same vertex set.
        ASSERT_EQ(after.rows.size(), before.rows.size());
        for (size_t c = 0; c < after.rows.size(); ++c) {
            std::vector<int> a = after.rows[c], b = before.rows[c];
            std::sort(a.begin(), a.end());
            std::sort(b.begin(), b.end());
            EXPECT_EQ(a, b) << "cell " << c + 1;
        }
    }
};

TEST_F(Coarsening, RefineThenCoarsenRestoresTheSquare) {
    square(4);
    const Shape before = shape();
    // Two uniform refinements, then coarsening until nothing merges.
    set_measures(1);
    refine(1000, false, 0.5, 0.01);
    const int calls = refine_then_coarsen(0.5);
    EXPECT_LE(calls, 4);
    expect_restored(before);
    for (int c = 1; c <= mesh->ncells; ++c) {
        EXPECT_EQ(mesh->splitnode[c].length, 0) << c;
    }
    EXPECT_EQ(mesh->check_mesh("COARSENED", 319, 0), nullptr);
}

TEST_F(Coarsening, OneSubdivisionOfFiveTetrahedraIsJoinedInOneCall) {
    five_tets();
    process_switches().SPLITNEST = 0;
    const Shape before = shape();
    const int legs = mesh->nlegs, faces = mesh->nsides;
    ASSERT_GT(CoreRefine::subdivide3(*mesh, 1, true), 0);
    ASSERT_EQ(live_cells(), 10);
    set_measures(0);
    EXPECT_EQ(refine(1000, true, 0.5, 0.01), 5);
    expect_restored(before);
    EXPECT_EQ(mesh->nlegs, legs);
    EXPECT_EQ(mesh->nsides, faces);
    for (int c = 1; c <= 5; ++c) EXPECT_TRUE(mesh->cellflags[c] & CellFlags::MERGED) << c;
    EXPECT_EQ(mesh->check_mesh("COARSENED", 319, 0), nullptr);
}

TEST_F(Coarsening, SplitsThatAreNotWholeOrNotSmallStay) {
    // Each case starts from one uniform refinement of the square; the
    // merge is asked of cell 1, one of the four cells round a diagonal.
    struct Case {
        const char* what;
        void (*prepare)(CompMesh& mesh, int group[4]);
    };
    const Case cases[] = {
        {"one of the four above the threshold", [](CompMesh& m, int g[4]) { m.measure[g[2]] = 1; }},
        {"a cell produced in this call",
         [](CompMesh& m, int*) { m.cellflags[1] |= CellFlags::SPLITTED; }},
        {"a neighbour split again since",
         [](CompMesh& m, int g[4]) {
             CoreRefine::refine_cell2(m, g[3], true);
             for (int c = 1; c <= m.ncells; ++c) m.measure[c] = 0;
         }},
    };
    for (const Case& c : cases) {
        mesh = std::make_unique<CompMesh>(&slot_, 0, 0);
        square(4);
        set_measures(1);
        refine(1000, false, 0.5, 0.01);
        set_measures(0);
        for (int k = 1; k <= mesh->ncells; ++k)
            mesh->cellflags[k] &= static_cast<uint16_t>(~CellFlags::SPLITTED);
        const int n = mesh->nodix(1, CoreRefine::last_split_entry(*mesh, 1) & 15);
        const LVector& around = mesh->nodecells[n];
        ASSERT_EQ(around.length, 4) << c.what;
        int group[4];
        for (int k = 0; k < 4; ++k) group[k] = around[k + 1];
        c.prepare(*mesh, group);
        const int cells = live_cells();
        EXPECT_EQ(CompRefine::merge2(*mesh, 1, 0.01), 0) << c.what;
        EXPECT_EQ(live_cells(), cells) << c.what;
    }
    // A cell without history is never merged.
    mesh = std::make_unique<CompMesh>(&slot_, 0, 0);
    square(3);
    EXPECT_EQ(CompRefine::merge2(*mesh, 1, 0.01), 0);
}

TEST_F(Coarsening, ATetrahedralRingSplitAgainSinceStays) {
    five_tets();
    process_switches().SPLITNEST = 0;
    const int first = CoreRefine::subdivide3(*mesh, 1, true);
    ASSERT_GT(first, 0);
    // Split one ring cell again: its last entry names another node now.
    ASSERT_GT(CoreRefine::subdivide3(*mesh, 2, true), 0);
    set_measures(0);
    for (int c = 1; c <= mesh->ncells; ++c)
        mesh->cellflags[c] &= static_cast<uint16_t>(~CellFlags::SPLITTED);
    const int cells = live_cells();
    // The cells still naming the first split cannot undo it.
    int asked = 0;
    for (int c = 1; c <= mesh->ncells; ++c) {
        const int local = CoreRefine::last_split_entry(*mesh, c) & 15;
        if (local < 1 || mesh->nodix(c, local) != first) continue;
        ++asked;
        EXPECT_EQ(CompRefine::merge3(*mesh, c, 0.01), 0) << c;
    }
    EXPECT_GT(asked, 0);
    EXPECT_EQ(live_cells(), cells);
}

TEST_F(Coarsening, BrokenRecordsRaiseTheirErrors) {
    // A tetrahedral ring joined with its lists the wrong way round, or with
    // a removed cell whose record is not the new half's.
    five_tets();
    process_switches().SPLITNEST = 0;
    ASSERT_GT(CoreRefine::subdivide3(*mesh, 1, true), 0);
    LVector kept, removed;
    for (int c = 1; c <= 5; ++c) kept.push(c);
    for (int c = 6; c <= 10; ++c) removed.push(c);
    LVector shifted;
    for (int k = 2; k <= 5; ++k) shifted.push(removed[k]);
    shifted.push(removed[1]);
    EXPECT_TRUE(contains(error_of([&] { CoreRefine::unsplit3(*mesh, kept, shifted); }),
                         "Merge Pairs don't match"));
    mesh->splitnode[removed[1]][mesh->splitnode[removed[1]].length] = 0x21;
    // The pair check comes first: find v's true partner.
    int h = 0;
    for (int c = 1; c <= 5; ++c)
        for (int k = 1; k <= 4; ++k)
            if (mesh->nabor(c, k) == removed[1]) h = c;
    ASSERT_GT(h, 0);
    LVector one_kept, one_removed;
    one_kept.push(h);
    one_removed.push(removed[1]);
    EXPECT_TRUE(contains(error_of([&] { CoreRefine::unsplit3(*mesh, one_kept, one_removed); }),
                         "Bad Cell Pair"));
}

TEST_F(Coarsening, ABoundarySplitWithOneImageLinkIsAnError) {
    mesh = std::make_unique<CompMesh>(&slot_, 0, 1);
    square(3);
    // Split boundary cell 1 alone across its boundary side.
    int k = 0;
    for (int j = 1; j <= 3; ++j)
        if (mesh->nabor(1, j) == 0) k = j;
    ASSERT_GT(k, 0);
    const int n = CoreRefine::split_cell2(*mesh, 1, k, 0, 0);
    ASSERT_GT(n, 0);
    set_measures(0);
    for (int c = 1; c <= mesh->ncells; ++c)
        mesh->cellflags[c] &= static_cast<uint16_t>(~CellFlags::SPLITTED);
    const LVector& halves = mesh->nodecells[n];
    ASSERT_EQ(halves.length, 2);
    const int h1 = halves[1], h2 = halves[2];
    auto half_side = [&](int cell) {
        for (int j = 1; j <= 3; ++j)
            if (mesh->nodix(cell, j) != n && mesh->nabor(cell, j) == 0) return j;
        return 0;
    };
    const int k1 = half_side(h1), k2 = half_side(h2);
    ASSERT_GT(k1 * k2, 0);
    // Two other cells with sides that share no node stand in for images.
    int i1 = 0, j1 = 0, i2 = 0, j2 = 0;
    for (int c = 1; c <= mesh->ncells && i2 == 0; ++c) {
        for (int d = c + 1; d <= mesh->ncells && i2 == 0; ++d) {
            if (c == h1 || c == h2 || d == h1 || d == h2) continue;
            int p = 0, q = 0, u = 0, v = 0;
            mesh->side_nodes2(c, 1, p, q);
            mesh->side_nodes2(d, 1, u, v);
            if (p != u && p != v && q != u && q != v) {
                i1 = c, j1 = 1, i2 = d, j2 = 1;
            }
        }
    }
    ASSERT_GT(i2, 0);
    mesh->nabor(h1, k1) = -i1;
    EXPECT_TRUE(contains(error_of([&] { CompRefine::merge2(*mesh, h1, 0.01); }),
                         "Interior boundary split"));
    mesh->nabor(h2, k2) = -i2;
    mesh->nabor(i1, j1) = -h1;
    mesh->nabor(i2, j2) = -h2;
    EXPECT_TRUE(contains(error_of([&] { CompRefine::merge2(*mesh, h1, 0.01); }),
                         "Garbled Periodic Images"));
}

}  // namespace
