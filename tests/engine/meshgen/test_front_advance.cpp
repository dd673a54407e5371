// The 3-D advance of one front node inside flat boxes: the refusals (solid
// angle, hit limit, clearance), the step shortened before a near face, the
// snap to a pending feature node, and the tunnel across a thin slab.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "Shells3d.h"
#include "domain/Domain.h"
#include "meshgen/FrontMesh.h"

using namespace shell_testing;

namespace {

/// The front of an axis box of uniform spacing 0.5, ready to advance: its
/// border spacings and boxes built and every node's proposal computed.
struct Ready {
    Shell shell;
    Filling fill;
    FrontMesh& f;
    CompMesh& t;

    Ready(double x, double y, double z)
        : shell(box_patches(0, 0, 0, x, y, z, 2), 0.5),
          fill(shell, 0.5),
          f(*fill.front->mesh),
          t(*fill.target) {
        fill.front->region = 1;
        f.region = 1;
        fill.front->build_border_scales(1);
        fill.front->build_border_boxes(1);
        f.node_resize();
        f.cell_resize();
        for (int c = 1; c <= f.ncells; ++c) f.face_data(c);
        for (int n = 1; n <= f.nnodes; ++n) f.vertex_data(n);
    }
    int node_at(double x, double y, double z) const {
        for (int n = 1; n <= f.nnodes; ++n) {
            if (std::fabs(f.pos[n].x - x) + std::fabs(f.pos[n].y - y) + std::fabs(f.pos[n].z - z) <
                1e-12) {
                return n;
            }
        }
        return 0;
    }
};

int live_faces(const FrontMesh& f) {
    int n = 0;
    for (int c = 1; c <= f.ncells; ++c) n += (f.cellflags[c] & CellFlags::LIVE) != 0;
    return n;
}

}  // namespace

TEST(Advance3d, ANodeBeforeANearFaceStepsHalfWayToItAndKeepsItsFaces) {
    // The bottom centre looks at the top 0.7 away: hit ratio 0.7 / step.
    Ready r(2, 2, 0.7);
    const int P = r.node_at(1, 1, 0);
    ASSERT_GT(P, 0);
    EXPECT_NEAR(r.f.protodir[P].z, 1, 1e-12);
    const double step = r.f.protoscale[P];
    EXPECT_NEAR(step, 0.5, 1e-9);
    LVector faces;
    faces = r.f.nodecells[P];
    const int cells = r.t.ncells, old_parent = r.f.parent[P];
    ASSERT_EQ(r.f.advance3d(P, false), 1);
    // Shortened to step x r / 2 = half the distance to the hit.
    const int W = r.f.parent[P];
    EXPECT_NE(W, old_parent);
    EXPECT_NEAR(r.t.pos[W].z, 0.35, 1e-12);
    EXPECT_EQ(r.f.pos[P].z, r.t.pos[W].z);
    EXPECT_EQ(r.t.nodekind[W], static_cast<uint8_t>(EntityKind::Interior));
    EXPECT_EQ(r.t.nbdid[W], 1);
    // The same faces in the same order, one new cell on each.
    ASSERT_EQ(r.f.nodecells[P].length, faces.length);
    for (int k = 1; k <= faces.length; ++k) EXPECT_EQ(r.f.nodecells[P][k], faces[k]);
    ASSERT_EQ(r.t.ncells, cells + faces.length);
    const double h = 0.5;
    for (int c = cells + 1; c <= r.t.ncells; ++c) {
        EXPECT_GE(r.t.cell_volume3(c), 0.01 * 0.11785 * h * h * h);
        EXPECT_EQ(r.t.nodix(c, 4), W);
    }
}

TEST(Advance3d, RefusalsLeaveTheMeshAsItWas) {
    struct Case {
        const char* name;
        double solidang, hit_limit, clearance;
        int crowded;
    };
    // The hit ratio is 1.4; a clearance factor of 10 asks 3.5 of the top.
    for (const Case c : {Case{"solid angle", 0.7, 1.0, 0.5, 0}, Case{"hit limit", -1, 1.5, 0.5, 0},
                         Case{"clearance", -1, 1.0, 10, 1}}) {
        Ready r(2, 2, 0.7);
        const int P = r.node_at(1, 1, 0);
        if (c.solidang > 0) r.f.solidang[P] = c.solidang;
        r.f.hit_limit = c.hit_limit;
        r.f.clearance = c.clearance;
        const int nodes = r.t.nnodes, cells = r.t.ncells, parent = r.f.parent[P];
        EXPECT_EQ(r.f.advance3d(P, false), 0) << c.name;
        EXPECT_EQ(r.t.nnodes, nodes) << c.name;
        EXPECT_EQ(r.t.ncells, cells) << c.name;
        EXPECT_EQ(r.f.parent[P], parent) << c.name;
        EXPECT_EQ(r.f.pos[P].z, 0) << c.name;
        EXPECT_EQ(r.f.crowded_count, c.crowded) << c.name;
    }
}

TEST(Advance3d, APendingFeatureNodeIsTakenOnlyWithTheRayClearBeyond175Steps) {
    struct Case {
        double height;
        bool taken;
    };
    // From (1, 1, 0) to the feature node (1, 1, 0.3): 0.3 + 0.2 < 1.4. The
    // top at 1 gives a hit ratio of 2, at 0.7 of 1.4.
    for (const Case c : {Case{1.0, true}, Case{0.7, false}}) {
        Ready r(2, 2, c.height);
        Domain domain;
        r.f.domain = &domain;
        const int W = r.t.new_node({1, 1, 0.3}, 1);
        domain.feature_nodes.push(W);
        const int P = r.node_at(1, 1, 0);
        const int nodes = r.t.nnodes;
        EXPECT_EQ(r.f.advance3d(P, false), c.taken ? 1 : 0) << c.height;
        EXPECT_EQ(r.t.nnodes, nodes) << "no new node either way";
        if (c.taken) {
            EXPECT_EQ(r.f.parent[P], W);
            EXPECT_EQ(r.f.pos[P].z, 0.3);
            EXPECT_EQ(domain.feature_nodes.length, 0);
        } else {
            EXPECT_EQ(domain.feature_nodes.length, 1);
            EXPECT_EQ(r.f.pos[P].z, 0);
        }
        r.f.domain = nullptr;
    }
}

TEST(Advance3d, TwoFacesAcrossAThinSlabCloseAsATunnelOnlyWhenAllowed) {
    for (const bool tunnels : {true, false}) {
        Ready r(3, 3, 0.2);
        r.f.hit_limit = 0.1;
        const int P = r.node_at(1.5, 1.5, 0);
        ASSERT_GT(P, 0);
        const int cells = r.t.ncells, faces = r.f.ncells, live = live_faces(r.f);
        const int nodes = r.t.nnodes;
        const int result = r.f.advance3d(P, tunnels);
        if (!tunnels) {
            // Hit ratio 0.4: a step of 0.1, half way to the top.
            ASSERT_EQ(result, 1);
            EXPECT_EQ(r.t.nnodes, nodes + 1);
            EXPECT_NEAR(r.t.pos[r.f.parent[P]].z, 0.1, 1e-12);
            continue;
        }
        ASSERT_EQ(result, -1);
        EXPECT_EQ(r.t.nnodes, nodes) << "a tunnel makes no node";
        ASSERT_EQ(r.t.ncells, cells + 3);
        double volume = 0;
        for (int c = cells + 1; c <= r.t.ncells; ++c) {
            EXPECT_GT(r.t.cell_volume3(c), 0);
            volume += r.t.cell_volume3(c);
        }
        // The prism between two facing triangles of area 1/8, 0.2 apart.
        EXPECT_NEAR(volume, 0.125 * 0.2, 1e-15);
        EXPECT_EQ(r.f.ncells, faces + 6);
        EXPECT_EQ(live_faces(r.f), live + 4);
        // The front is still closed.
        for (int c = 1; c <= r.f.ncells; ++c) {
            if (!(r.f.cellflags[c] & CellFlags::LIVE)) continue;
            for (int k = 1; k <= 3; ++k) EXPECT_GT(r.f.nabor(c, k), 0) << c;
        }
    }
}

TEST(Advance3d, AnAdvancePassClosesAtMostOneTunnel) {
    Ready r(3, 3, 0.2);
    r.f.hit_limit = 0.1;
    for (int n = 1; n <= r.f.nnodes; ++n)
        r.f.linkable[n] = (r.f.nodeflags[n] & NodeFlags::LIVE) != 0;
    // Count the tunnels as the cells made without a new node: each advance
    // makes one node and as many cells as the node has faces.
    const int cells = r.t.ncells, nodes = r.t.nnodes;
    bool tunnels = true;
    const int made = r.fill.front->do_advances(tunnels);
    EXPECT_GT(made, 0);
    EXPECT_FALSE(tunnels) << "the first tunnel switches them off";
    const int advances = r.t.nnodes - nodes;
    EXPECT_EQ(made, advances + 1) << "one tunnel, the rest advances";
    EXPECT_GT(r.t.ncells, cells);
}
