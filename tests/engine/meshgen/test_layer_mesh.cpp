// Layer meshing of an extrusion: spacing profiles and nodes along the
// vertical edges, and sidewall faces meshed as columns of nodes.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "../control/ControlTesting.h"
#include "../domain/VolumeFixture.h"
#include "control/PDEData.h"
#include "mesh/CompMesh.h"
#include "mesh/MeshEntities.h"

namespace {

using domain_testing::rectangle_region;

/// The unit square between z = 0 and z = 1 with its 3-D domain, and a
/// volume mesh holding one node of scale `corner` at every 3-D joint and
/// the joint nodes in the node lists of the joint's edges.
class LayerMesh : public domain_testing::Volume {
protected:
    void SetUp() override {
        Volume::SetUp();
        rectangle_region(*spec, 0, 0, 1, 1);
        in_all_layers(1, 2);
        surfaces({"z", "z - 1"});
        // V is sized by the joint and edge counts of T, so the domain has to be built before it.
        build();
        V = std::make_unique<CompMesh>(&slot_, 1, 0);
        V->domain = T.get();
        V->set_basis(3, 1, 1);
        // One empty row per joint and per edge; joint_nodes fills them.
        V->jnodelist.Resize_rows(T->joints.count, 0);
        V->enodelist.Resize_rows(T->edges.count, 0);
    }
    void TearDown() override {
        // The recorder a test installs is a local of its body and is already gone here, so the
        // pointer must not outlive it.
        set_dialog_front(nullptr);
        for (int f = 1; f <= T->faces.count; ++f) {
            // The tests create these meshes with new and hand over no other owner. They are freed
            // while T still exists, and nulled so that nothing later follows a dead pointer.
            delete T->faces[f]->surface_mesh;
            T->faces[f]->surface_mesh = nullptr;
        }
        V.reset();
        Volume::TearDown();
    }
    /// One node per joint of scale s, listed on the joint and its edges.
    void joint_nodes(double s) {
        for (int j = 1; j <= T->joints.count; ++j) {
            const int n = V->new_node(T->joints[j]->position, j);
            V->nodekind[n] = static_cast<uint8_t>(EntityKind::Joint);
            V->nodescale[n] = s;
            V->jnodelist[j].push(n);
        }
        // Needs a loop of its own after all joints have their node. Each list starts as the j1
        // node, then the j2 node, the order grid_vedge extends. The lists are appended to, so a
        // second call in one test would double the entries.
        for (int e = 1; e <= T->edges.count; ++e) {
            V->enodelist[e].push(V->jnodelist[T->edges[e]->j1][1]);
            V->enodelist[e].push(V->jnodelist[T->edges[e]->j2][1]);
        }
    }
    int first_vertical() const {
        for (int e = 1; e <= T->edges.count; ++e)
            if (T->edges[e]->shape == edge_vline) return e;
        // Edges are numbered from 1, so 0 means that there is no vertical edge.
        return 0;
    }
    /// Edge v's profile: n samples held at s.
    void flat_profile(int v, int n, double s) {
        Edge& E = *T->edges[v];
        // Emptying the three lists together lets a later call replace an earlier profile and keeps
        // them of equal length.
        E.fdist.length = E.fscale.length = E.fpoint.length = 0;
        for (int i = 1; i <= n; ++i) {
            // n samples span n - 1 intervals, from 0 to the full length; n must be at least 2, or
            // this divides zero by zero. With 32 samples on a unit edge the step is 1/31.
            const double t = (i - 1) * E.length / (n - 1);
            DPoint3 p{};
            E.point_at3(t, p);
            E.fdist.push(t);
            E.fscale.push(s);
            E.fpoint.push(p);
        }
    }
    std::unique_ptr<CompMesh> V;
};

}  // namespace

TEST_F(LayerMesh, AVerticalEdgeShorterThanItsEndSpacingsGets32Samples) {
    joint_nodes(5.0);
    const int v = first_vertical();
    ASSERT_GT(v, 0);
    // The profile has to exist before grid_vedge, which places nodes from it. By the ends' scale,
    // 1 / 5 + 1 is about 1, so the minimum of 32 samples applies.
    spec->vedge_scale(*V, v, ev(), 10.0);
    const Edge& E = *T->edges[v];
    ASSERT_EQ(E.fdist.length, 32);
    EXPECT_DOUBLE_EQ(E.fdist[32], 1.0);
    EXPECT_DOUBLE_EQ(E.fpoint[32].z, 1.0);
    EXPECT_DOUBLE_EQ(E.fscale[1], 5.0) << "the end node's scale";
    spec->grid_vedge(*V, v);
    EXPECT_EQ(V->enodelist[v].length, 2) << "one segment places no node";
}

TEST_F(LayerMesh, TheProfileIsTheSmallestOfLargestSpacingAndGrowthFromBothEnds) {
    joint_nodes(0.1);
    // Set before the profile is computed: the scale may rise by 0.5 per unit of distance from an
    // end.
    problem_->GROW2D = 0.5;
    const int v = first_vertical();
    spec->vedge_scale(*V, v, ev(), 0.3);
    const Edge& E = *T->edges[v];
    ASSERT_EQ(E.fdist.length, 32) << "len / 0.1 + 1 = 11 is below 32";
    for (int i = 1; i <= E.fdist.length; ++i) {
        const double t = E.fdist[i];
        // From either end the scale reaches the cap at 0.1 + 0.5 * 0.4 = 0.3, so the profile is
        // flat between t = 0.4 and t = 0.6 and falls to 0.1 at both ends.
        EXPECT_NEAR(E.fscale[i], std::min({0.3, 0.1 + 0.5 * t, 0.1 + 0.5 * (1 - t)}), 1e-15) << i;
    }
}

TEST_F(LayerMesh, AProfileHeldAtAQuarterPlacesThreeEdgeNodes) {
    joint_nodes(0.25);
    const int v = first_vertical();
    flat_profile(v, 32, 0.25);
    // A spacing of 0.25 cuts the unit edge into four segments, which need three nodes between the
    // joints.
    spec->grid_vedge(*V, v);
    const LVector& list = V->enodelist[v];
    ASSERT_EQ(list.length, 5) << "two joint nodes and three new ones";
    const double want[] = {0.0, 0.25, 0.5, 0.75, 1.0};
    // The new nodes must lie between the two joint nodes in order along the edge, not be appended
    // after them; column meshing walks this list.
    for (int q = 1; q <= 5; ++q) EXPECT_NEAR(V->pos[list[q]].z, want[q - 1], 1e-12) << q;
    for (int q = 2; q <= 4; ++q) {
        EXPECT_EQ(V->nodekind[list[q]], static_cast<uint8_t>(EntityKind::Edge));
        // An edge node carries the number of its edge, as a joint node carries that of its joint.
        EXPECT_EQ(V->nbdid[list[q]], v);
        EXPECT_LE(V->nodescale[list[q]], 0.25);
    }
}

TEST_F(LayerMesh, MixingLowersAVerticalProfileToItsGradedNeighbours) {
    joint_nodes(1.0);
    problem_->GROW2D = 0.5;
    problem_->SIDEFACTOR = 10;
    int verticals[4] = {}, n = 0;
    // The bound on n keeps the search inside the four-element array.
    for (int e = 1; e <= T->edges.count && n < 4; ++e)
        if (T->edges[e]->shape == edge_vline) verticals[n++] = e;
    ASSERT_EQ(n, 4);
    // Every edge starts at 1, so the one profile below that is the 0.1 set next, and any lowering
    // must come from it.
    for (int e = 1; e <= T->edges.count; ++e) flat_profile(e, 32, 1.0);
    flat_profile(verticals[1], 32, 0.1);
    const double change = spec->mix_vedge_scale(*V, verticals[0]);
    const Edge& A = *T->edges[verticals[0]];
    const Edge& B = *T->edges[verticals[1]];
    // The distance is horizontal, because the nearest sample of the other edge lies at the same
    // height. A neighbouring corner gives d = 1 and a scale of 0.6, the opposite one d = 1.414 and
    // about 0.807; both are below 1.
    const double d = std::hypot(A.fpoint[1].x - B.fpoint[1].x, A.fpoint[1].y - B.fpoint[1].y);
    EXPECT_NEAR(A.fscale[1], 0.1 + 0.5 * d, 1e-12) << "the nearest sample, grown";
    EXPECT_NEAR(change, 1.0 - (0.1 + 0.5 * d), 1e-12);
    // A return of 0 tells a caller that repeats the pass that the profiles have settled.
    EXPECT_EQ(spec->mix_vedge_scale(*V, verticals[0]), 0) << "a second pass changes nothing";
}

/// The sidewall of the bottom edge, its loop and its two vertical edges.
TEST_F(LayerMesh, AColumnWallWithThreeNodesOnEachVerticalEdgeGivesFourTriangles) {
    joint_nodes(0.5);
    int f = 0;
    for (int q = 1; q <= T->faces.count && !f; ++q)
        if (T->faces[q]->kind == face_sidewall) f = q;
    ASSERT_GT(f, 0);
    Face& F = *T->faces[f];
    const Loop& W = *T->loops[F.loops[1]];
    for (int k = 1; k <= W.edges.length; ++k) {
        // Loop entries are signed, so the edge number is the absolute value.
        const int e = std::abs(W.edges[k]);
        if (T->edges[e]->shape == edge_vline) {
            flat_profile(e, 32, 0.5);
            // Only the vertical edges get extra nodes; the bottom and top edges keep their two
            // joint nodes, which makes two columns.
            spec->grid_vedge(*V, e);
            ASSERT_EQ(V->enodelist[e].length, 3);
        }
    }
    F.surface_mesh = new CompMesh(&slot_, 1, 0);
    F.surface_mesh->set_basis(2, 1, 1);
    EXPECT_EQ(spec->table_face(F, *V, 1), 1);
    const CompMesh& M = *F.surface_mesh;
    // Two columns of three nodes give 6 nodes and two quadrilaterals, each cut into two triangles.
    EXPECT_EQ(M.nnodes, 6);
    EXPECT_EQ(M.ncells, 4);
    double area = 0;
    for (int c = 1; c <= M.ncells; ++c) {
        const DPoint3 a = M.pos[M.nodix(c, 1)], b = M.pos[M.nodix(c, 2)], d = M.pos[M.nodix(c, 3)];
        const DPoint3 u{b.x - a.x, b.y - a.y, b.z - a.z}, w{d.x - a.x, d.y - a.y, d.z - a.z};
        // Half the length of the cross product is the area whatever way a triangle is turned. A
        // gap would leave the sum below 1 and an overlap would push it above.
        area += 0.5 * std::hypot(u.y * w.z - u.z * w.y, u.z * w.x - u.x * w.z,
                                 u.x * w.y - u.y * w.x);
    }
    EXPECT_NEAR(area, 1.0, 1e-12) << "the unit wall, covered once";
}

TEST_F(LayerMesh, AWallWhoseDownEdgeMissesTheFirstBottomNodeIsReportedAndMeshed) {
    joint_nodes(0.5);
    DialogRecorder dialogs;
    set_dialog_front(&dialogs);
    int f = 0;
    for (int q = 1; q <= T->faces.count && !f; ++q)
        if (T->faces[q]->kind == face_sidewall) f = q;
    Face& F = *T->faces[f];
    const Loop& W = *T->loops[F.loops[1]];
    // The down edge's nodes listed top first: its last node is not the
    // wall's first bottom node.
    const int down = std::abs(W.edges[W.edges.length]);
    ASSERT_EQ(T->edges[down]->shape, edge_vline);
    LVector& list = V->enodelist[down];
    // grid_vedge has not run, so the list holds just the two joint nodes and the swap reverses it.
    std::swap(list[1], list[2]);
    F.surface_mesh = new CompMesh(&slot_, 1, 0);
    F.surface_mesh->set_basis(2, 1, 1);
    // The message is a warning only: the call still returns 1, as for a closed loop.
    EXPECT_EQ(spec->table_face(F, *V, 1), 1);
    bool told = false;
    for (const auto& call : dialogs.calls())
        told |= call.op == "askok" && call.message == "SIDEWALL LOOP IS NOT CLOSED!";
    EXPECT_TRUE(told);
}

TEST_F(LayerMesh, TheFrontMeshesAPlaneWallFromTheNodesOnItsLoop) {
    joint_nodes(0.25);
    int f = 0;
    for (int q = 1; q <= T->faces.count && !f; ++q)
        if (T->faces[q]->kind == face_sidewall) f = q;
    Face& F = *T->faces[f];
    const Loop& W = *T->loops[F.loops[1]];
    for (int k = 1; k <= W.edges.length; ++k) {
        const int e = std::abs(W.edges[k]);
        flat_profile(e, 32, 0.25);
        // Here the horizontal edges are divided as well, so each of the four unit edges has four
        // segments and the loop carries 16 nodes.
        spec->grid_vedge(*V, e);
    }
    spec->max_cell = 0.25;
    F.surface_mesh = new CompMesh(&slot_, 1, 0);
    F.surface_mesh->set_basis(2, 1, 1);
    EXPECT_EQ(spec->mesh_face(F, *V, ev()), 1);
    const CompMesh& M = *F.surface_mesh;
    // A loose bound: triangles that use all 16 loop nodes number at least 16 - 2 = 14, even with
    // no node inside.
    EXPECT_GT(M.ncells, 8);
    double area = 0;
    for (int c = 1; c <= M.ncells; ++c) {
        // Cells no longer live can still occupy numbers up to ncells and would be counted into the
        // area.
        if (!(M.cellflags[c] & CellFlags::LIVE)) continue;
        const DPoint3 a = M.pos[M.nodix(c, 1)], b = M.pos[M.nodix(c, 2)], d = M.pos[M.nodix(c, 3)];
        const DPoint3 u{b.x - a.x, b.y - a.y, b.z - a.z}, w{d.x - a.x, d.y - a.y, d.z - a.z};
        area += 0.5 * std::hypot(u.y * w.z - u.z * w.y, u.z * w.x - u.x * w.z,
                                 u.x * w.y - u.y * w.x);
        // The region passed to the mesher ends up on each live cell.
        EXPECT_EQ(M.cellreg[c], 1);
    }
    EXPECT_NEAR(area, 1.0, 1e-9) << "the unit wall, covered once";
}

namespace {

/// The walls at x = 0 and x = 1: the second the periodic image of the
/// first under x -> x + shift, the master meshed as columns.
class MirroredWalls : public LayerMesh {
protected:
    int wall_at(double x) const {
        for (int f = 1; f <= T->faces.count; ++f) {
            const Face& F = *T->faces[f];
            if (F.kind != face_sidewall) continue;
            const Loop& W = *T->loops[F.loops[1]];
            bool on = true;
            for (int k = 1; k <= W.edges.length; ++k) {
                const Edge& E = *T->edges[std::abs(W.edges[k])];
                // Exact comparison works because the corners were given as 0 and 1. Both ends of
                // every edge must match, which rules out the walls that merely touch this plane.
                on = on && T->joints[E.j1]->position.x == x && T->joints[E.j2]->position.x == x;
            }
            if (on) return f;
        }
        return 0;
    }
    void mirror(double shift) {
        joint_nodes(0.5);
        master = wall_at(0);
        image = wall_at(1);
        // A failed assertion leaves only this helper, not the test that called it.
        ASSERT_TRUE(master && image);
        Face& A = *T->faces[master];
        A.surface_mesh = new CompMesh(&slot_, 1, 0);
        A.surface_mesh->set_basis(2, 1, 1);
        // The master must be meshed first, since the image's mesh is copied from it.
        spec->table_face(A, *V, 1);
        const int p = T->periodics.one_more();
        // The stored map leads from the image back to the master, hence the minus sign: with shift
        // 1, x = 1 goes to 0, and the master's nodes travel the other way, from 0 to 1.
        T->periodics[p]->warp_to.translate(-shift, 0, 0);
        Face& B = *T->faces[image];
        // pimage names the master face and pimage2 the periodic record that relates the two.
        B.pimage = master;
        B.pimage2 = p;
        B.surface_mesh = new CompMesh(&slot_, 1, 0);
        B.surface_mesh->set_basis(2, 1, 1);
    }
    int master = 0, image = 0;
};

}  // namespace

TEST_F(MirroredWalls, TheImageWallTakesTheMastersMeshMovedOntoItsSurface) {
    mirror(1.0);
    spec->mirror_face_mesh(*T->faces[image], *T, *V, ev());
    const CompMesh& A = *T->faces[master]->surface_mesh;
    const CompMesh& B = *T->faces[image]->surface_mesh;
    ASSERT_EQ(B.ncells, A.ncells);
    ASSERT_EQ(B.nnodes, A.nnodes);
    for (int n = 1; n <= B.nnodes; ++n) EXPECT_NEAR(B.pos[n].x, 1.0, 1e-12) << n;
    // The signs of the two face references tell whether the faces are oriented alike. If so, the
    // copy swaps the last two corners, and (a, b, c) becomes (a, c, b); otherwise the corners keep
    // their order.
    const bool same = (T->get_face_reference(master) > 0) == (T->get_face_reference(image) > 0);
    for (int c = 1; c <= B.ncells; ++c) {
        EXPECT_EQ(B.nodix(c, 1), A.nodix(c, 1));
        EXPECT_EQ(B.nodix(c, 2), same ? A.nodix(c, 3) : A.nodix(c, 2)) << "turned over when alike";
    }
}

TEST_F(MirroredWalls, AnImageOffItsSurfaceHaltsTheRun) {
    // With a shift of 1.5 the copied nodes would land at x = 1.5, half a unit off the image wall
    // at x = 1.
    mirror(1.5);
    const std::string text = domain_testing::error_of(
        [&] { spec->mirror_face_mesh(*T->faces[image], *T, *V, ev()); });
    EXPECT_NE(text.find("Periodic faces don't match!"), std::string::npos) << text;
    EXPECT_NE(text.find("Run Halted."), std::string::npos) << text;
}
