// Neighbour links derived from the vertices in 1-D, 2-D and 3-D, node rings
// and chains, node merging and image pairs.

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <random>
#include <set>
#include <tuple>
#include <vector>

#include "MeshTesting.h"
#include "containers/WorkPool.h"
#include "control/PDEData.h"
#include "expr/MeshRunLink.h"

using namespace mesh_testing;

namespace {

bool live(const CoreMesh& m, int c) {
    return m.cellflags[c] & CellFlags::LIVE;
}

/// Every pair of live cells sharing a side is linked both ways across it,
/// and every positive link is such a pair.
void expect_links_match_vertices(const CoreMesh& m) {
    for (int c = 1; c <= m.ncells; ++c) {
        if (!live(m, c)) continue;
        for (int k = 1; k <= m.nvert; ++k) {
            int expected = 0;
            for (int d = 1; d <= m.ncells; ++d) {
                if (d == c || !live(m, d)) continue;
                for (int j = 1; j <= m.nvert; ++j) {
                    if (side_nodes(m, d, j) == side_nodes(m, c, k)) expected = d;
                }
            }
            EXPECT_EQ(m.nabor(c, k), expected) << "cell " << c << " side " << k;
        }
    }
}

TEST(Nabors1, OneCellAndAChain) {
    TestMesh m;
    m.set_basis(1, 1, 0);
    for (int k = 0; k < 4; ++k) m.new_node({double(k), 0, 0}, 0);
    m.make_cell1(1, 2, 1);
    m.nabor(1, 1) = 9;
    m.resolve_nabors1();
    EXPECT_EQ(row_of(m.nabor, 1), (std::vector<int>{0, 0}));
    EXPECT_EQ(m.validnabors, 1);
    m.make_cell1(2, 3, 1);
    m.make_cell1(3, 4, 1);
    m.resolve_nabors1();
    // Side 1 is the end at local node 2.
    EXPECT_EQ(row_of(m.nabor, 1), (std::vector<int>{2, 0}));
    EXPECT_EQ(row_of(m.nabor, 2), (std::vector<int>{3, 1}));
    EXPECT_EQ(row_of(m.nabor, 3), (std::vector<int>{0, 2}));
}

TEST(Nabors1, TwoCellsStartingAtOneNode) {
    TestMesh m;
    m.set_basis(1, 1, 0);
    for (int k = 0; k < 3; ++k) m.new_node({double(k), 0, 0}, 0);
    m.make_cell1(2, 1, 1);
    m.make_cell1(2, 3, 1);
    LogCapture log;
    OutputCapture out;
    try {
        m.resolve_nabors1();
        FAIL() << "no error";
    } catch (const RTException& e) {
        const std::string text = e.message.get() ? e.message.get() : "";
        EXPECT_NE(text.find("Bad 1D Nabors"), std::string::npos) << text;
    }
    EXPECT_NE(log.text().find("Bad 1D Nabors (1,2)\n"), std::string::npos);
    EXPECT_NE(out.text().find(" BAD 1D NABORS 1D GRID REPORT("), std::string::npos);
    EXPECT_EQ(m.validnabors, 0);
}

TEST(Nabors2, GridLinksAndBoundaryCount) {
    TestMesh m;
    grid3(m);
    for (int c = 1; c <= m.ncells; ++c) {
        for (int k = 1; k <= 3; ++k) m.nabor(c, k) = -7;
    }
    EXPECT_EQ(m.resolve_nabors2(), 8);  // the grid's perimeter
    EXPECT_EQ(m.validnabors, 1);
    expect_links_match_vertices(m);
}

TEST(Nabors2, DegenerateTriangleRemovedFirst) {
    TestMesh m;
    m.set_basis(2, 1, 0);
    const DPoint3 p[] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {2, 2, 0}, {3, 2, 0}};
    for (const DPoint3& q : p) m.new_node(q, 0);
    m.make_cell2(4, 5, 4, 1);  // vertex 1 = vertex 3
    m.make_cell2(1, 2, 3, 1);
    EXPECT_EQ(m.resolve_nabors2(), 3);
    EXPECT_EQ(m.ncells, 1);
    EXPECT_EQ(row_of(m.nodix, 1), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(cells_of(m.nodecells[4]), std::vector<int>{});
    EXPECT_EQ(cells_of(m.nodecells[1]), (std::vector<int>{1}));
}

TEST(Nabors2, OppositeTraversalLinksEveryPairSameDirectionNone) {
    const DPoint3 p[] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0.5, -1, 0}};
    TestMesh reversed, inverted;
    for (TestMesh* m : {&reversed, &inverted}) {
        m->set_basis(2, 1, 0);
        for (const DPoint3& q : p) m->new_node(q, 0);
        m->make_cell2(1, 2, 3, 1);
    }
    reversed.make_cell2(2, 1, 3, 1);  // the same triangle reversed: all three sides match
    inverted.make_cell2(1, 2, 4, 1);  // runs 1 -> 2 as cell 1 does: not a link
    reversed.resolve_nabors2();
    EXPECT_EQ(row_of(reversed.nabor, 1), (std::vector<int>{2, 2, 2}));
    EXPECT_EQ(row_of(reversed.nabor, 2), (std::vector<int>{1, 1, 1}));
    EXPECT_EQ(inverted.resolve_nabors2(), 6);
    EXPECT_EQ(row_of(inverted.nabor, 1), (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(row_of(inverted.nabor, 2), (std::vector<int>{0, 0, 0}));
}

/// The node-wise linking written plainly, every vertex read from the mesh at
/// every comparison: the reference for the linking's order of writes.
void plain_naborize2(CoreMesh& m, int node) {
    auto next = [](int j) { return j % 3 + 1; };
    if (node < 1 || node > m.nnodes || !(m.nodeflags[node] & NodeFlags::LIVE)) return;
    const LVector& list = m.nodecells[node];
    for (int i = 1; i <= list.length; ++i) {
        const int c1 = list[i];
        for (int j = i + 1; j <= list.length; ++j) {
            const int c2 = list[j];
            for (int k1 = 1; k1 <= 3; ++k1) {
                const int u = m.nodix(c1, next(k1)), v = m.nodix(c1, next(next(k1)));
                for (int k2 = 1; k2 <= 3; ++k2) {
                    if (u == m.nodix(c2, next(next(k2))) && v == m.nodix(c2, next(k2))) {
                        m.nabor(c1, k1) = c2;
                        m.nabor(c2, k2) = c1;
                    }
                }
            }
        }
    }
}

TEST(Nabors2, NodeLinkingMatchesThePlainFormOnTriangleSoups) {
    // Few nodes and many random triangles: sides shared by three or more
    // cells, repeated, reversed and collapsed cells, and nodes with more than
    // 32 cells, where the last match decides each link.
    for (const auto& [nodes, cells, seed] : {std::tuple{6, 20, 1u}, {10, 90, 2u}, {12, 160, 3u}}) {
        SCOPED_TRACE(seed);
        TestMesh a, b;
        std::mt19937 rng(seed);
        std::uniform_int_distribution<int> pick(1, nodes);
        for (TestMesh* m : {&a, &b}) {
            m->set_basis(2, 1, 0);
            for (int n = 0; n < nodes; ++n) m->new_node({double(n), double(n * n % 7), 0}, 0);
        }
        for (int c = 0; c < cells; ++c) {
            int v[3];
            do {
                for (int& x : v) x = pick(rng);
            } while (v[0] == v[1] || v[1] == v[2] || v[0] == v[2]);
            a.make_cell2(v[0], v[1], v[2], 1);
            b.make_cell2(v[0], v[1], v[2], 1);
        }
        // Collapsed cells: a repeated vertex matches sides of its own.
        for (TestMesh* m : {&a, &b}) {
            m->make_cell2(1, 2, 1, 1);
            m->make_cell2(1, 4, 1, 1);  // shares only node 1, yet side 1-1 matches
            m->make_cell2(2, 2, 3, 1);
            m->make_cell2(3, 3, 3, 1);
            m->make_cell2(3, 3, 3, 1);
        }
        for (int n = 1; n <= nodes; ++n) {
            a.naborize2(n);
            plain_naborize2(b, n);
        }
        for (int c = 1; c <= a.ncells; ++c) EXPECT_EQ(row_of(a.nabor, c), row_of(b.nabor, c)) << c;
    }
}

/// Tetrahedra over five nodes; the run's pool lends the work lists.
class Nabors3 : public ::testing::Test {
protected:
    static LVectorPool* pool_of_run;

    void SetUp() override {
        m.set_basis(3, 1, 0);
        const DPoint3 p[] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}, {-1, 1, 1}};
        for (const DPoint3& q : p) m.new_node(q, 0);
        m.make_cell3(1, 2, 3, 4, 1);
        m.make_cell3(2, 3, 4, 5, 2);
        pool_of_run = pool.get();
        m.pdedata = &run;
        mesh_run_link().vector_pool = [](PDEData&) { return pool_of_run; };
    }
    void TearDown() override { mesh_run_link().vector_pool = nullptr; }

    std::unique_ptr<LVectorPool> pool = std::make_unique<LVectorPool>();
    std::unique_ptr<PDEData> problem = std::make_unique<PDEData>();
    PDEData* run = problem.get();
    std::unique_ptr<TestMesh> mesh = std::make_unique<TestMesh>();
    TestMesh& m = *mesh;
};

LVectorPool* Nabors3::pool_of_run = nullptr;

TEST_F(Nabors3, SharedFaceLinkedBothWays) {
    m.resolve_nabors3(0);
    EXPECT_EQ(m.validnabors, 1);
    EXPECT_EQ(row_of(m.nabor, 1), (std::vector<int>{2, 0, 0, 0}));
    EXPECT_EQ(row_of(m.nabor, 2), (std::vector<int>{0, 0, 0, 1}));
    // The work list came from the run's pool and went back to it.
    ASSERT_EQ(pool->objects.length, 1);
    EXPECT_EQ(pool->objects.data[1]->length, 0);
    expect_links_match_vertices(m);
}

TEST_F(Nabors3, RegionSelectorLeavesTheFlag) {
    m.resolve_nabors3(5);
    EXPECT_EQ(m.validnabors, 0);
    EXPECT_EQ(row_of(m.nabor, 1), (std::vector<int>{0, 0, 0, 0}));
    m.resolve_nabors3(2);
    EXPECT_EQ(m.validnabors, 0);
    EXPECT_EQ(row_of(m.nabor, 2), (std::vector<int>{0, 0, 0, 1}));
    EXPECT_EQ(row_of(m.nabor, 1), (std::vector<int>{2, 0, 0, 0}));
}

TEST_F(Nabors3, ThirdCellOnAFacePausesAndGoesOn) {
    m.make_cell3(2, 4, 3, 6, 1);  // a third cell on the face (2,3,4)
    m.nabor(1, 1) = 77;
    LogCapture log;
    m.resolve_nabors3(0);
    ASSERT_FALSE(m.pauses.empty());
    EXPECT_EQ(m.pauses[0].message, "Too Many Neighbors for (2,4,3)");
    EXPECT_NE(log.text().find("Too Many Neighbors for (2,4,3)\n"), std::string::npos);
    EXPECT_EQ(m.nabor(1, 1), 77);
    EXPECT_EQ(m.validnabors, 1);
}

TEST_F(Nabors3, SameOrientationOnASharedFaceFails) {
    m.make_cell3(1, 2, 3, 6, 1);  // lists the face (1,2,3) in cell 1's own order
    EXPECT_THROW(m.resolve_cell_nabors3(1, pool->get_work(0, 8)), RTException);
}

/// The cubes of an n x n x n grid, six positive tetrahedra each, and a copy
/// of every interior cell among the first `copies` cells, so that each of
/// the copy's faces has three cells.
void tet_grid(TestMesh& m, int n, int copies) {
    m.set_basis(3, 1, 0);
    auto id = [n](int i, int j, int k) { return 1 + i + (n + 1) * (j + (n + 1) * k); };
    for (int k = 0; k <= n; ++k) {
        for (int j = 0; j <= n; ++j) {
            for (int i = 0; i <= n; ++i) m.new_node({double(i), double(j), double(k)}, 0);
        }
    }
    const int axes[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    for (int k = 0; k < n; ++k) {
        for (int j = 0; j < n; ++j) {
            for (int i = 0; i < n; ++i) {
                for (const auto& order : axes) {
                    int at[3] = {i, j, k}, v[4];
                    v[0] = id(at[0], at[1], at[2]);
                    for (int s = 0; s < 3; ++s) {
                        ++at[order[s]];
                        v[s + 1] = id(at[0], at[1], at[2]);
                    }
                    if (m.tet_volume(v[0], v[1], v[2], v[3]) < 0) std::swap(v[2], v[3]);
                    m.make_cell3(v[0], v[1], v[2], v[3], 1);
                }
            }
        }
    }
    const int made = m.ncells;
    for (int c = 1; c <= made && c <= copies; ++c) {
        // Only a cell whose every face is shared gets a copy: a boundary
        // face would meet its copy alone, the same way round.
        bool interior = true;
        for (int k = 1; k <= 4 && interior; ++k) {
            const std::set<int> face = side_nodes(m, c, k);
            int others = 0;
            for (int d = 1; d <= made; ++d) others += d != c && [&] {
                for (int j = 1; j <= 4; ++j) {
                    if (side_nodes(m, d, j) == face) return true;
                }
                return false;
            }();
            interior = others == 1;
        }
        if (interior) m.make_cell3(m.nodix(c, 1), m.nodix(c, 2), m.nodix(c, 3), m.nodix(c, 4), 1);
    }
}

/// The links of one tetrahedron found by scanning the other two vertex
/// lists for each cell of a face's first vertex; a face of more than two
/// cells is only counted.
void plain_resolve3(CoreMesh& m, int a, int& crowded) {
    for (int i = 1; i <= 4; ++i) {
        const int* f = MeshLocal::tet_face[i];
        const int r1 = m.nodix(a, f[0]), r2 = m.nodix(a, f[1]), r3 = m.nodix(a, f[2]);
        std::vector<int> shared;
        const LVector& la = m.nodecells[r1];
        for (int j = 1; j <= la.length; ++j) {
            const int x = la[j];
            if (x != 0 && m.nodecells[r2].find(x) && m.nodecells[r3].find(x) &&
                std::find(shared.begin(), shared.end(), x) == shared.end())
                shared.push_back(x);
        }
        if (shared.size() == 2) {
            const int o = shared[0] == a ? shared[1] : shared[0];
            const int at = m.face_index3(o, r1, r3, r2);
            ASSERT_NE(at, 0);
            m.nabor(a, i) = o;
            m.nabor(o, at) = a;
        } else if (shared.size() == 1) {
            m.nabor(a, i) = 0;
        } else if (shared.size() > 2) {
            ++crowded;
        }
    }
}

TEST(Nabors3Lists, CellAndNodeRelinkingMatchThePlainScanOnGridsWithCrowdedFaces) {
    // Links start scrambled; a crowded face keeps its entry and pauses.
    for (const auto& [n, copies, seed] : {std::tuple{1, 0, 1u}, {2, 20, 2u}, {3, 60, 3u}}) {
        SCOPED_TRACE(seed);
        TestMesh a, b, c;
        for (TestMesh* m : {&a, &b, &c}) tet_grid(*m, n, copies);
        std::mt19937 rng(seed);
        std::uniform_int_distribution<int> any(-3, a.ncells);
        for (int x = 1; x <= a.ncells; ++x) {
            for (int k = 1; k <= 4; ++k) a.nabor(x, k) = b.nabor(x, k) = c.nabor(x, k) = any(rng);
        }
        // Every cell once, against the plain scan.
        LVector work;
        int crowded = 0;
        for (int x = 1; x <= a.ncells; ++x) {
            a.resolve_cell_nabors3(x, work);
            plain_resolve3(b, x, crowded);
        }
        EXPECT_EQ(a.pauses.size(), static_cast<size_t>(crowded));
        for (int x = 1; x <= a.ncells; ++x) EXPECT_EQ(row_of(a.nabor, x), row_of(b.nabor, x)) << x;
        if (copies > 0) {
            EXPECT_GT(crowded, 0);
        }
        if (copies == 0) expect_links_match_vertices(a);

        // Node by node, with repeats and numbers that are no node, against
        // relinking each node on its own.
        LVector nodes;
        std::uniform_int_distribution<int> node(0, c.nnodes + 2);
        for (int i = 0; i < 3 * c.nnodes; ++i) nodes.push(node(rng));
        TestMesh& d = b;  // scrambled again alike
        for (int x = 1; x <= c.ncells; ++x) {
            for (int k = 1; k <= 4; ++k) c.nabor(x, k) = d.nabor(x, k) = any(rng);
        }
        const size_t before = d.pauses.size();
        c.renabor_nodes3(nodes);
        for (int i = 1; i <= nodes.length; ++i) d.renabor_node3(nodes[i]);
        EXPECT_EQ(c.pauses.size(), d.pauses.size() - before);
        for (size_t i = 0; i < c.pauses.size(); ++i)
            EXPECT_EQ(c.pauses[i].message, d.pauses[before + i].message) << i;
        for (int x = 1; x <= c.ncells; ++x) EXPECT_EQ(row_of(c.nabor, x), row_of(d.nabor, x)) << x;
    }
}

/// A closed fan of n triangles (0, k, k+1) about node 1 at the origin,
/// counter-clockwise; cell k is the k-th of the ring.
void fan(CoreMesh& m, int n) {
    m.set_basis(2, 1, 0);
    m.new_node({0, 0, 0}, 0);
    for (int k = 0; k < n; ++k) {
        const double a = 2 * std::numbers::pi * k / n;
        m.new_node({std::cos(a), std::sin(a), 0}, 0);
    }
    for (int k = 0; k < n; ++k) m.make_cell2(1, 2 + k, 2 + (k + 1) % n, 1);
    m.resolve_nabors2();
}

TEST(NodeRing, InteriorRingAndBoundaryFan) {
    TestMesh m;
    grid3(m);
    m.resolve_nabors2();
    // The centre node's ring, its list given out of order.
    LVector shuffled;
    for (int i = m.nodecells[5].length; i >= 1; --i) shuffled.push(m.nodecells[5][i]);
    shuffled.push(shuffled.shift());
    m.store_nodecells(5, shuffled);
    const int first = m.order_nodecells(5);
    const LVector& ring = m.nodecells[5];
    ASSERT_EQ(ring.length, 6);
    EXPECT_EQ(first, ring[1]);
    EXPECT_GT(first, 0);
    auto turn = [&m](int cell, int node) {
        return m.nabor(cell, m.node_index(cell, node) % 3 + 1);
    };
    for (int i = 1; i <= 6; ++i) EXPECT_EQ(turn(ring[i], 5), ring[i % 6 + 1]) << i;

    // Node 2 at (1,0) on the bottom edge: a fan of three cells.
    LVector fan_list;
    for (int i = m.nodecells[2].length; i >= 1; --i) fan_list.push(m.nodecells[2][i]);
    m.store_nodecells(2, fan_list);
    EXPECT_EQ(m.order_nodecells(2), 0);
    const LVector& f = m.nodecells[2];
    ASSERT_EQ(f.length, 3);
    EXPECT_EQ(turn(f[1], 2), f[2]);
    EXPECT_EQ(turn(f[2], 2), f[3]);
    EXPECT_EQ(turn(f[3], 2), 0);
}

TEST(NodeRing, NoOrderWhenTheFanBreaks) {
    TestMesh m;
    fan(m, 5);
    m.nabor(2, 2) = 0;  // cut the ring twice: two fans
    m.nabor(3, 2) = 0;
    const std::vector<int> before = cells_of(m.nodecells[1]);
    EXPECT_EQ(m.order_nodecells(1), -1);
    EXPECT_EQ(cells_of(m.nodecells[1]), before);
}

TEST(NodeRing, SingleGroupRing) {
    const struct {
        int n;
        std::vector<int> values;  // by ring position
        int answer;
        std::vector<int> order;  // the list afterwards
    } cases[] = {
        {4, {1, 2, 1, 2}, 1, {1, 2, 3, 4}},
        {5, {1, 1, 2, 2, 1}, 0, {3, 4, 5, 1, 2}},
        {5, {2, 2, 2, 2, 2}, 0, {1, 2, 3, 4, 5}},
        {6, {1, 2, 2, 3, 3, 1}, 0, {2, 3, 4, 5, 6, 1}},
    };
    for (const auto& c : cases) {
        TestMesh m;
        fan(m, c.n);
        LVector values;
        values.resize(c.n, c.n);
        for (int k = 1; k <= c.n; ++k) values[k] = c.values[k - 1];
        EXPECT_EQ(m.single_group_ring(1, values), c.answer) << c.n;
        EXPECT_EQ(cells_of(m.nodecells[1]), c.order) << c.n;
    }
}

TEST(NodeChain, AlongTheBottomRow) {
    TestMesh m;
    grid3(m);
    LVector s;
    s.push3(1, 2, 3);
    EXPECT_TRUE(m.order_node_chain(s, 2));
    EXPECT_EQ(cells_of(s), (std::vector<int>{1, 2, 3}));
    s.resize(0, -1);
    s.push3(1, 3, 2);
    EXPECT_FALSE(m.order_node_chain(s, 3));  // 3 is not joined to 1
    EXPECT_EQ(cells_of(s), (std::vector<int>{1}));
    s.resize(0, -1);
    s.push3(1, 2, 9);
    EXPECT_FALSE(m.order_node_chain(s, 2));  // 9 is not joined to 2
    EXPECT_EQ(cells_of(s), (std::vector<int>{1, 2}));
}

TEST(MergeNodes, CollapsedCellsRetiredAndLinksRebuilt) {
    TestMesh m;
    grid3(m);
    m.resolve_nabors2();
    const int dead_nodes = m.deadnodes, dead_cells = m.deadcells;
    LVector cells, common;
    EXPECT_EQ(m.merge_nodes(1, 5, cells, common), 1);
    EXPECT_EQ(cells_of(common), (std::vector<int>{1, 2}));  // (1,2,5) and (1,5,4)
    EXPECT_EQ(m.deadnodes, dead_nodes + 1);
    EXPECT_EQ(m.deadcells, dead_cells + 2);
    EXPECT_FALSE(m.nodeflags[5] & NodeFlags::LIVE);
    for (int c = 1; c <= m.ncells; ++c) {
        if (!live(m, c)) continue;
        for (int k = 1; k <= 3; ++k) EXPECT_NE(m.nodix(c, k), 5) << c;
        for (int k = 1; k <= 3; ++k) {
            const int v = m.nodix(c, k);
            EXPECT_GT(m.nodecells[v].find(c), 0) << "node " << v << " cell " << c;
        }
    }
    EXPECT_FALSE(live(m, 1));
    EXPECT_FALSE(live(m, 2));
    for (int v = 1; v <= m.nnodes; ++v) {
        EXPECT_EQ(m.nodecells[v].find(1), 0) << v;
        EXPECT_EQ(m.nodecells[v].find(2), 0) << v;
    }
    expect_links_match_vertices(m);
}

TEST(NodeImage, SetThenPair) {
    TestMesh m;
    grid3(m);
    EXPECT_FALSE(m.is_image_pair(2, 5));
    m.set_node_image(2, 5);
    EXPECT_EQ(m.useimage, 1);
    EXPECT_EQ(m.nodeimage.length, m.nnodes);
    EXPECT_TRUE(m.is_image_pair(5, 2));
    EXPECT_TRUE(m.is_image_pair(2, 5));
    m.set_node_image(5, 3);
    EXPECT_FALSE(m.is_image_pair(2, 5));
    EXPECT_TRUE(m.is_image_pair(3, 5));
}

}  // namespace

namespace {

TEST(MergeNodes, ThreeDimensionsRelinkThroughTheKeptNode) {
    // Three tetrahedra in a row; merging node 6 into node 5 collapses the
    // last one, whose neighbour then faces nothing.
    TestMesh m;
    m.set_basis(3, 1, 0);
    const DPoint3 p[] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}, {1.2, 1.2, 1.2}};
    for (const DPoint3& q : p) m.new_node(q, 0);
    m.make_cell3(1, 2, 3, 4, 1);
    m.make_cell3(2, 3, 4, 5, 1);
    m.make_cell3(3, 4, 5, 6, 1);  // shares (3,4,5) with cell 2
    m.resolve_nabors3(0);         // no run: a list of the mesh's own
    ASSERT_EQ(m.nabor(2, 1), 3);
    LVector cells, common;
    m.merge_nodes(5, 6, cells, common);
    EXPECT_EQ(cells_of(common), (std::vector<int>{3}));
    EXPECT_FALSE(live(m, 3));
    EXPECT_FALSE(m.nodeflags[6] & NodeFlags::LIVE);
    expect_links_match_vertices(m);
    EXPECT_EQ(cells_of(m.nodecells[5]), (std::vector<int>{2}));
}

}  // namespace
