// Coarsening by undoing recorded splits: refine-then-coarsen restores the
// mesh in 2-D and 3-D, the splits that must stay, and the errors that end
// a refinement.

#include "DriverTesting.h"

#include <algorithm>

#include "RefineTesting.h"
#include "domain/Domain.h"
#include "domain/Periodic.h"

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

TEST_F(Coarsening, ACurvedBoundarySideGetsItsCurveBack) {
    // The quarter disk as one triangle with quadratic geometry: the arc
    // from (1, 0) to (0, 1) is its side opposite the centre.
    mesh->set_basis(2, 1, 2);
    const int o = mesh->new_node({0, 0, 0}, 0);
    const int a = mesh->new_node({1, 0, 0}, 0);
    const int b = mesh->new_node({0, 1, 0}, 0);
    mesh->make_cell2(o, a, b, 1);
    mesh_testing::link_cells(*mesh, true);
    const int arc = mesh->sidix(1, 1);
    mesh->sidekind[arc] = static_cast<uint8_t>(EntityKind::Edge);
    mesh->sbdid[arc] = 1;
    mesh->sideflags[arc] |= SideFlags::WARPED;
    for (int node : {a, b}) {
        mesh->nodekind[node] = static_cast<uint8_t>(EntityKind::Edge);
        mesh->nbdid[node] = 1;
    }
    const double r = std::sqrt(0.5);
    ASSERT_GE(mesh->bulge.length, arc);
    mesh->bulge[arc] = DPoint3{r - 0.5, r - 0.5, 0};
    CoreRefine::fix_bflag2(*mesh, 1);
    ASSERT_TRUE(mesh->cellflags[1] & CellFlags::WARPED);
    finish();
    const Shape before = shape();
    const std::vector<DPoint3> bulges(mesh->bulge.data + 1, mesh->bulge.data + 1 + mesh->nsides);
    set_measures(1);
    refine(1000, false, 0.5, 0.01);
    ASSERT_EQ(live_cells(), 2);
    // The new node lies on the arc.
    EXPECT_NEAR(mesh->pos[4].x, r, 1e-12);
    EXPECT_NEAR(mesh->pos[4].y, r, 1e-12);
    set_measures(0);
    EXPECT_EQ(refine(1000, true, 0.5, 0.01), 1);
    expect_restored(before);
    ASSERT_EQ(mesh->nsides, static_cast<int>(bulges.size()));
    for (int k = 1; k <= mesh->nsides; ++k)
        EXPECT_TRUE(same_point(mesh->bulge[k], bulges[k - 1], 1e-12)) << "side " << k;
    EXPECT_TRUE(mesh->cellflags[1] & CellFlags::MERGED);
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

TEST_F(Coarsening, AnOpenFanRoundABoundaryLegIsJoinedWithItsSplitFaces) {
    five_tets(4);
    process_switches().SPLITNEST = 0;
    const Shape before = shape();
    const int legs = mesh->nlegs, faces = mesh->nsides;
    ASSERT_GT(CoreRefine::subdivide3(*mesh, 1, true), 0);
    ASSERT_EQ(live_cells(), 8);
    set_measures(0);
    EXPECT_EQ(refine(1000, true, 0.5, 0.01), 4);
    expect_restored(before);
    EXPECT_EQ(mesh->nlegs, legs);
    EXPECT_EQ(mesh->nsides, faces);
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

TEST_F(Coarsening, APeriodicBoundarySplitAndItsImageMergeTogether) {
    // The unit square of 3 x 3 nodes, periodic in x: the right edge (2) is
    // the image of the left edge (4), which runs down, under x + 1.
    Domain d;
    image_testing::square_domain(d);
    image_testing::pair_left_right(d);
    const int n = 3;
    mesh = std::make_unique<CompMesh>(&slot_, 0, 1);
    image_testing::unit_square(*mesh, n, [](int, int) { return 1; });
    mesh_testing::link_cells(*mesh, true);
    mesh->validnabors = 1;
    mesh->domain = &d;
    refine_testing::mark_square_boundary(*mesh);
    image_testing::square_edge_nodes(*mesh, n);
    mesh->map_2d_periodics();
    finish();
    const Shape before = shape();
    // The second uniform refinement splits the square's edges, the
    // periodic ones together with their images.
    for (int pass = 0; pass < 2; ++pass) {
        set_measures(1);
        refine(1000, false, 0.5, 0.01);
    }
    ASSERT_EQ(mesh->check_periodics(), nullptr);
    set_measures(0);
    for (int c = 1; c <= mesh->ncells; ++c)
        mesh->cellflags[c] &= static_cast<uint16_t>(~CellFlags::SPLITTED);
    // A boundary split on the left edge: undone with its image.
    int a = 0, split = 0;
    for (int c = 1; c <= mesh->ncells && a == 0; ++c) {
        const int local = CoreRefine::last_split_entry(*mesh, c) & 15;
        if (local == 0) continue;
        const int node = mesh->nodix(c, local);
        if (mesh->nodecells[node].length == 2 && std::fabs(mesh->pos[node].x) < 1e-12) {
            a = c;
            split = node;
        }
    }
    ASSERT_GT(a, 0);
    const double y = mesh->pos[split].y;
    EXPECT_EQ(CompRefine::merge2(*mesh, a, 0.01), 2);
    // The kept cell on the left now faces, across its whole side, the kept
    // cell on the right, and the two sides are each other's images.
    int kept = 0, k = 0;
    for (int c = 1; c <= mesh->ncells && kept == 0; ++c) {
        if (!(mesh->cellflags[c] & CellFlags::LIVE) || !(mesh->cellflags[c] & CellFlags::MERGED))
            continue;
        for (int j = 1; j <= 3; ++j) {
            int u = 0, v = 0;
            mesh->side_nodes2(c, j, u, v);
            const DPoint3 &U = mesh->pos[u], &V = mesh->pos[v];
            if (std::fabs(U.x) < 1e-12 && std::fabs(V.x) < 1e-12 && std::min(U.y, V.y) < y &&
                std::max(U.y, V.y) > y) {
                kept = c;
                k = j;
            }
        }
    }
    ASSERT_GT(kept, 0);
    const int image = -mesh->nabor(kept, kept == 0 ? 1 : k);
    ASSERT_GT(image, 0);
    EXPECT_TRUE(mesh->cellflags[image] & CellFlags::MERGED);
    EXPECT_EQ(mesh->nabor_index(image, -kept) > 0, true);
    const int s1 = mesh->sidix(kept, k), s2 = mesh->sidix(image, mesh->nabor_index(image, -kept));
    EXPECT_EQ(mesh->sideimage[s1], s2);
    EXPECT_EQ(mesh->sideimage[s2], s1);
    // Coarsening the rest restores the mesh, images included.
    for (int calls = 0; calls < 10; ++calls) {
        set_measures(0);
        if (refine(1000, true, 0.5, 0.01) == 0) break;
    }
    expect_restored(before);
    EXPECT_EQ(mesh->check_periodics(), nullptr);
    mesh->domain = nullptr;
}

}  // namespace
