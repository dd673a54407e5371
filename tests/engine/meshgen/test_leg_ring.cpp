// Removal of an interior leg by re-meshing its ring: the octahedron's axis
// goes when the fill is good enough, a boundary leg and a fill that brings
// back a removed leg stay, a ring of four with one diagonal forbidden takes
// the other, and the outer cells keep their links.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "../mesh/ImageTesting.h"
#include "../mesh/MeshTesting.h"
#include "RefineTesting.h"
#include "domain/Domain.h"
#include "mesh/CellEnvironment.h"
#include "mesh/MeshDebugLink.h"
#include "mesh/MeshRefineLink.h"
#include "meshgen/CompRefine.h"
#include "meshgen/CoreRefine.h"
#include "runtime/RTException.h"

using image_testing::PausingMesh;

namespace {

constexpr int P = 1, Q = 2;

/// The octahedron round the leg p = (0,0,1) - q = (0,0,-1): ring nodes
/// 3..6 at (1,0,0), (0,1,0), (-1,0,0), (0,-1,0), four positive cells
/// (p, q, X_i, X_i+1); with `outer` one more cell on each of the eight
/// outer faces, apex beyond the face. All node scales 1.
void octahedron(CoreMesh& m, bool outer, bool open = false) {
    m.set_basis(3, 1, 0);
    m.new_node({0, 0, 1}, 0);
    m.new_node({0, 0, -1}, 0);
    const DPoint3 ring[4] = {{1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, -1, 0}};
    for (const DPoint3& r : ring) m.new_node(r, 0);
    for (int i = 0; i < 4; ++i) {
        if (open && i == 3) continue;
        int a = P, b = Q, c = 3 + i, d = 3 + (i + 1) % 4;
        if (m.tet_volume(a, b, c, d) < 0) std::swap(c, d);
        m.make_cell3(a, b, c, d, 1);
    }
    if (outer) {
        for (int i = 0; i < 4; ++i) {
            for (const int tip : {P, Q}) {
                const int u = 3 + i, v = 3 + (i + 1) % 4;
                const DPoint3 &a = m.pos[tip], &b = m.pos[u], &c = m.pos[v];
                const DPoint3 apex{(a.x + b.x + c.x) * 2 / 3, (a.y + b.y + c.y) * 2 / 3,
                                   (a.z + b.z + c.z) * 2 / 3};
                const int x = m.new_node(apex, 0);
                int e = tip, f = u, g = v;
                if (m.tet_volume(e, f, g, x) < 0) std::swap(f, g);
                m.make_cell3(e, f, g, x, 1);
            }
        }
    }
    m.usenodescale = 1;
    m.nodescale.resize(m.nnodes, m.nnodes);
    for (int n = 1; n <= m.nnodes; ++n) m.nodescale[n] = 1;
    mesh_testing::link_cells(m, false);
    m.validnabors = 1;
}

double live_volume(const CoreMesh& m) {
    double v = 0;
    for (int c = 1; c <= m.ncells; ++c)
        if (m.cellflags[c] & CellFlags::LIVE) v += m.cell_volume3(c);
    return v;
}

struct Snapshot {
    std::vector<int> nodix, nabor, flags;
    explicit Snapshot(const CoreMesh& m) {
        for (int c = 1; c <= m.ncells; ++c) {
            flags.push_back(m.cellflags[c]);
            for (int k = 1; k <= 4; ++k) {
                nodix.push_back(m.nodix(c, k));
                nabor.push_back(m.nabor(c, k));
            }
        }
    }
    bool operator==(const Snapshot& o) const {
        return nodix == o.nodix && nabor == o.nabor && flags == o.flags;
    }
};

class LegRing : public ::testing::Test {
protected:
    void SetUp() override { CoreRefine::link(); }
    std::unique_ptr<PausingMesh> owned = std::make_unique<PausingMesh>();
    PausingMesh& m = *owned;
};

}  // namespace

TEST_F(LegRing, TheOctahedronAxisGoesWhenTheFillIsGoodEnough) {
    octahedron(m, false);
    const Snapshot before(m);
    // The fill's diagonal is 2 long: not above 2.0 x u = 2, above 1.9 x u.
    EXPECT_EQ(CoreRefine::orient_leg_ring(m, 1.9, 0.2, P, Q), 0);
    EXPECT_TRUE(Snapshot(m) == before);
    EXPECT_EQ(m.legswap_q.length, 0);
    EXPECT_EQ(m.splitnest, 0);

    // The ring (h, g, ...) decides the orientation: p and q trade places
    // when (h, g, p, q) is positive.
    bool exchanged = false;
    {
        CellEnvironment& env = CoreRefine::push_splitnest(m, 0);
        ASSERT_EQ(CoreRefine::leg_environment(m, P, Q, env), 1);
        LVector ring;
        CoreRefine::node_ring(m, ring, P, Q, env.kcells, env.llegs);
        exchanged = m.tet_volume(ring[1], ring[2], P, Q) > 0;
        CoreRefine::pop_splitnest(m);
    }
    // Through the mesh core's entry, as the 3-D repair calls it.
    ASSERT_NE(mesh_refine_link().orient_leg_ring, nullptr);
    ASSERT_EQ(mesh_refine_link().orient_leg_ring(m, 2.0, 0.2, P, Q), 1);
    EXPECT_EQ(m.splitnest, 0);
    int live = 0;
    for (int c = 1; c <= m.ncells; ++c) {
        if (!(m.cellflags[c] & CellFlags::LIVE)) continue;
        ++live;
        // Each new cell is a third of a unit square times height 1.
        EXPECT_NEAR(m.cell_volume3(c), 1.0 / 3, 1e-15) << c;
        EXPECT_FALSE(m.node_index(c, P) != 0 && m.node_index(c, Q) != 0) << c;
    }
    EXPECT_EQ(live, 4);
    EXPECT_NEAR(live_volume(m), 4.0 / 3, 1e-14);
    LVector common;
    EXPECT_EQ(m.common_cells(common, P, Q), 0);
    // The ring (h, g, ...) runs so that (h, g, p, q) is positive after the
    // exchange; the history holds the leg as (q, p) of that orientation.
    ASSERT_EQ(m.legswap_q.length, 1);
    EXPECT_EQ(m.legswap_q[1], exchanged ? P : Q);
    EXPECT_EQ(m.legswap_p[1], exchanged ? Q : P);
    EXPECT_EQ(m.check_mesh("LEG RING", 319, 0), nullptr);
}

TEST_F(LegRing, OuterCellsKeepTheirLinksToTheNewCells) {
    octahedron(m, true);
    const double volume = live_volume(m);
    ASSERT_EQ(m.check_mesh("BEFORE", 319, 0), nullptr);
    ASSERT_EQ(CoreRefine::orient_leg_ring(m, 2.0, 0.2, P, Q), 1);
    EXPECT_NEAR(live_volume(m), volume, 1e-14);
    // Every outer cell still has exactly one neighbour, a new ring cell,
    // and that cell links back.
    for (int c = 5; c <= m.ncells; ++c) {
        int inner = 0;
        for (int k = 1; k <= 4; ++k) {
            const int e = m.nabor(c, k);
            if (e == 0) continue;
            ++inner;
            EXPECT_TRUE(m.cellflags[e] & CellFlags::LIVE);
            EXPECT_EQ(m.nabor(e, m.nabor_index(e, c)), c);
        }
        EXPECT_EQ(inner, 1) << "outer cell " << c;
    }
    EXPECT_EQ(m.check_mesh("LEG RING", 319, 0), nullptr);
}

TEST_F(LegRing, ABoundaryLegAndAFillBringingBackARemovedLegStay) {
    octahedron(m, false, true);
    const Snapshot open(m);
    EXPECT_EQ(CoreRefine::orient_leg_ring(m, 10, 0.2, P, Q), 0);
    EXPECT_TRUE(Snapshot(m) == open);

    // The fill of a fresh octahedron cuts its square along one diagonal.
    auto fresh = std::make_unique<PausingMesh>();
    octahedron(*fresh, false);
    ASSERT_EQ(CoreRefine::orient_leg_ring(*fresh, 10, 0.2, P, Q), 1);
    LVector common;
    const bool across35 = fresh->common_cells(common, 3, 5) > 0;
    EXPECT_NE(across35, fresh->common_cells(common, 4, 6) > 0);
    // That diagonal a leg removed before: the fill is refused.
    auto closed = std::make_unique<PausingMesh>();
    octahedron(*closed, false);
    closed->legswap_q.push(across35 ? 5 : 6);
    closed->legswap_p.push(across35 ? 3 : 4);
    const Snapshot before(*closed);
    EXPECT_EQ(CoreRefine::orient_leg_ring(*closed, 10, 0.2, P, Q), 0);
    EXPECT_TRUE(Snapshot(*closed) == before);
    EXPECT_EQ(closed->legswap_q.length, 1);
}

TEST_F(LegRing, AFlatFillIsRefusedByTheVolumeFraction) {
    octahedron(m, false);
    // Squashed: the new cells have volume 1/60, between 0.1 and 0.2 of the
    // regular tetrahedron's 0.11785.
    m.pos[P].z = 0.05;
    m.pos[Q].z = -0.05;
    const Snapshot before(m);
    EXPECT_EQ(CoreRefine::orient_leg_ring(m, 2.0, 0.2, P, Q), 0);
    EXPECT_TRUE(Snapshot(m) == before);
    EXPECT_EQ(CoreRefine::orient_leg_ring(m, 2.0, 0.1, P, Q), 1);
}

TEST_F(LegRing, TheNodeRingFollowsTheCellsAndNamesItsFaults) {
    octahedron(m, false);
    CellEnvironment& env = CoreRefine::push_splitnest(m, 0);
    ASSERT_EQ(CoreRefine::leg_environment(m, P, Q, env), 1);
    LVector ring;
    ASSERT_NE(mesh_debug_link().node_ring, nullptr);
    mesh_debug_link().node_ring(m, ring, P, Q, env.kcells, env.llegs);
    ASSERT_EQ(ring.length, 4);
    // Consecutive ring nodes are neighbours on the square.
    for (int i = 1; i <= 4; ++i) {
        const DPoint3 &a = m.pos[ring[i]], &b = m.pos[ring[i % 4 + 1]];
        EXPECT_NEAR(std::hypot(a.x - b.x, a.y - b.y), std::sqrt(2.0), 1e-15);
    }
    LVector legs;
    legs = env.llegs;
    legs[1] = legs[1] % 6 + 1;  // a local leg that is not p-q
    EXPECT_THROW(CoreRefine::node_ring(m, ring, P, Q, env.kcells, legs), RTException);
    LVector cells;
    cells = env.kcells;
    std::swap(cells[2], cells[3]);  // cells 1 and 3 of the ring share only the leg
    try {
        CoreRefine::node_ring(m, ring, P, Q, cells, env.llegs);
        ADD_FAILURE() << "no error";
    } catch (const RTException& e) {
        EXPECT_THAT(e.message.get(), testing::HasSubstr("Broken Node Ring!"));
    }
    CoreRefine::pop_splitnest(m);
}

TEST_F(LegRing, TwoRingNodesOnOneDomainFaceForbidTheirDiagonal) {
    for (const int face_pair : {35, 46}) {
        auto mesh = std::make_unique<PausingMesh>();
        octahedron(*mesh, false);
        auto d = std::make_unique<Domain>();
        mesh->domain = d.get();
        const int a = face_pair / 10, b = face_pair % 10;
        for (const int n : {a, b}) {
            mesh->nodekind[n] = static_cast<uint8_t>(EntityKind::Face);
            mesh->nbdid[n] = 1;
        }
        LVector links, ring;
        for (const int n : {3, 4, 5, 6}) ring.push(n);
        CompRefine::fit_ring_links(*mesh, links, ring);
        ASSERT_EQ(links.length, 1);
        EXPECT_EQ(links[1], (a - 2) * 256 + (b - 2));
        ASSERT_EQ(CoreRefine::orient_leg_ring(*mesh, 10, 0.2, P, Q), 1) << face_pair;
        LVector common;
        EXPECT_EQ(mesh->common_cells(common, a, b), 0) << face_pair;
        EXPECT_EQ(mesh->common_cells(common, a == 3 ? 4 : 3, b == 5 ? 6 : 5), 4) << face_pair;
        mesh->domain = nullptr;
    }
}
