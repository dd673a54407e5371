// Tacos: the four faces of a regular tetrahedron close into one cell with
// their tags; coplanar and folded faces are never enabled; the smallest
// angle is picked with ties to the lower face and side; the pair no taco
// may join; and the split of a long link on an octahedron front.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "containers/LDVector.h"
#include "expr/Evaluator.h"
#include "mesh/CompMesh.h"
#include "mesh/MeshDebugLink.h"
#include "meshgen/CoreRefine.h"
#include "meshgen/FrontMesh.h"
#include "runtime/RTException.h"

namespace {

class Target : public CompMesh {
public:
    explicit Target(double h) : CompMesh(nullptr, 0, 0) {
        set_basis(3, 1, 0);
        spacinglimit = h;
        usetags = 1;
    }
    void pause_quit(const char*, int) override {}
};

/// A closed front over the points, its faces turned so that their normals
/// point towards `inside`; front node k stands for target node k, face k
/// carries tag 10 + k.
struct Closed {
    std::unique_ptr<Target> target;
    std::unique_ptr<FrontMesh> front;
    std::unique_ptr<Evaluator> evaluator = std::make_unique<Evaluator>();
    std::unique_ptr<LDVector> border = std::make_unique<LDVector>();
    std::unique_ptr<BoxGrid> border_boxes = std::make_unique<BoxGrid>();

    Closed(const std::vector<DPoint3>& points, const std::vector<std::array<int, 3>>& faces,
           const DPoint3& inside, double h, double max_angle = 1.75) {
        target = std::make_unique<Target>(h);
        front = std::make_unique<FrontMesh>(nullptr, 0, 0, max_angle, 0);
        FrontMesh& f = *front;
        f.target = target.get();
        f.region = 1;
        f.set_basis(2, 1, 1);
        for (const DPoint3& p : points) {
            target->new_node(p, 0);
            f.new_node(p, 0);
        }
        for (auto t : faces) {
            if (CoreMesh::point_volume(points[t[0] - 1], points[t[1] - 1], points[t[2] - 1],
                                       inside) < 0) {
                std::swap(t[1], t[2]);
            }
            f.make_cell2(t[0], t[1], t[2], 1);
        }
        for (int k = 1; k <= f.nnodes; ++k) f.parent[k] = k;
        f.resolve_nabors2();
        f.node_resize();
        f.cell_resize();
        for (int c = 1; c <= f.ncells; ++c) {
            f.facetag[c] = 10 + c;
            f.face_data(c);
        }
        for (int k = 1; k <= f.nnodes; ++k) f.rebuild_vertex(k);
    }
    int do_tacos(bool split) { return front->do_tacos(*border, *border_boxes, *evaluator, split); }
};

Closed tetrahedron() {
    return Closed({{1, 1, 1}, {1, -1, -1}, {-1, 1, -1}, {-1, -1, 1}},
                  {{{1, 2, 3}}, {{1, 2, 4}}, {{1, 3, 4}}, {{2, 3, 4}}}, {0, 0, 0}, 1);
}

int live_faces(const FrontMesh& f) {
    int n = 0;
    for (int c = 1; c <= f.ncells; ++c) n += (f.cellflags[c] & CellFlags::LIVE) != 0;
    return n;
}
int live_nodes(const CoreMesh& f) {
    int n = 0;
    for (int k = 1; k <= f.nnodes; ++k) n += (f.nodeflags[k] & NodeFlags::LIVE) != 0;
    return n;
}

}  // namespace

TEST(Tacos, TheFourFacesOfATetrahedronCloseIntoOneCellWithTheirTags) {
    Closed t = tetrahedron();
    FrontMesh& f = *t.front;
    f.build_tacos();
    // The inner dihedral angle of the regular tetrahedron, on every edge.
    for (int c = 1; c <= 4; ++c) {
        for (int i = 1; i <= 3; ++i) {
            EXPECT_NEAR(f.taco_angle(c, i), std::acos(1.0 / 3), 1e-12);
            EXPECT_EQ(f.taco_ok(c, i), 1);
        }
    }
    TacoRecord r;
    ASSERT_TRUE(f.pick_taco(r));
    EXPECT_EQ(r.face1, 1) << "equal angles: the lowest face";
    EXPECT_EQ(r.side1, 1) << "then the lowest side";
    const int A = r.A, H1 = r.H1, H2 = r.H2, B = r.B;
    EXPECT_EQ(f.common_cell3(A, H1, H2), r.face1);
    EXPECT_EQ(f.common_cell3(H2, H1, B), r.face2);
    const int tag1 = f.facetag[r.face1], tag2 = f.facetag[r.face2];
    const int tagN = f.facetag[f.common_cell3(A, B, H1)];
    const int tagO = f.facetag[f.common_cell3(A, H2, B)];

    ASSERT_EQ(t.do_tacos(false), 1);
    Target& m = *t.target;
    ASSERT_EQ(m.ncells, 1);
    // Edge 2 sqrt 2: volume a^3 / (6 sqrt 2) = 8 / 3.
    EXPECT_NEAR(m.cell_volume3(1), 8.0 / 3, 1e-14);
    EXPECT_EQ(live_faces(f), 0);
    EXPECT_EQ(live_nodes(f), 0);
    EXPECT_EQ(m.sbdid_tags(1, 4), tag1);
    EXPECT_EQ(m.sbdid_tags(1, 1), tag2);
    EXPECT_EQ(m.sbdid_tags(1, 3), tagN);
    EXPECT_EQ(m.sbdid_tags(1, 2), tagO);
    for (int c = 1; c <= 4; ++c) EXPECT_EQ(f.facetag[c], 0) << c;
}

TEST(Tacos, CoplanarAndFoldedFacesAreNeverEnabled) {
    // A flat pillow: the top faces coplanar across their diagonal, the top
    // and bottom faces folded onto each other across the rim.
    Closed p({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}},
             {{{1, 2, 3}}, {{1, 3, 4}}, {{1, 4, 2}}, {{2, 4, 3}}}, {0.5, 0.5, 1}, 1);
    FrontMesh& f = *p.front;
    // The bottom faces keep their opposite orientation.
    for (int c = 3; c <= 4; ++c) {
        const int b = f.nodix(c, 2);
        f.nodix(c, 2) = f.nodix(c, 3);
        f.nodix(c, 3) = b;
    }
    f.resolve_nabors2();
    for (int c = 1; c <= 4; ++c) f.face_data(c);
    f.build_tacos();
    int flat = 0, folded = 0;
    for (int c = 1; c <= 4; ++c) {
        for (int i = 1; i <= 3; ++i) {
            EXPECT_EQ(f.taco_ok(c, i), 0) << c << " " << i;
            flat += f.taco_angle(c, i) == M_PI;
            folded += f.taco_angle(c, i) == 0;
        }
    }
    EXPECT_EQ(flat, 4);
    EXPECT_EQ(folded, 8);
    TacoRecord r;
    EXPECT_FALSE(f.pick_taco(r));
    EXPECT_EQ(r.face1, 0);
    EXPECT_EQ(p.do_tacos(false), 0);
}

TEST(Tacos, ThePairNoTacoMayJoinIsNeverEnabled) {
    Closed t = tetrahedron();
    FrontMesh& f = *t.front;
    f.build_tacos();
    TacoRecord first;
    ASSERT_TRUE(f.pick_taco(first));
    f.no_link_pair[0] = first.B;
    f.no_link_pair[1] = first.A;
    f.build_tacos();
    EXPECT_EQ(f.taco_ok(first.face1, first.side1), 0);
    EXPECT_EQ(f.taco_ok(first.face2, first.side2), 0);
    TacoRecord r;
    ASSERT_TRUE(f.pick_taco(r));
    EXPECT_FALSE((r.A == first.A && r.B == first.B) || (r.A == first.B && r.B == first.A));
}

TEST(Tacos, FourNodesWithoutBothFacesAreNoTaco) {
    Closed t = tetrahedron();
    FrontMesh& f = *t.front;
    f.build_tacos();
    TacoRecord r;
    const double angle = f.create_taco(r, f.nodix(1, 1), f.nodix(1, 2), f.nodix(1, 3),
                                       f.nodix(2, f.nabor_index(2, 1)));
    EXPECT_NEAR(angle, std::acos(1.0 / 3), 1e-12);
    FrontMesh::link();
    ASSERT_NE(mesh_debug_link().create_taco, nullptr);
    TacoRecord through_link;
    EXPECT_EQ(mesh_debug_link().create_taco(f, through_link, r.A, r.H1, r.H2, r.B), angle);
    EXPECT_EQ(through_link.face2, r.face2);
    // A node put where no face has it.
    const int stray = f.new_node({5, 5, 5}, 0);
    try {
        f.create_taco(r, f.nodix(1, 1), f.nodix(1, 2), f.nodix(1, 3), stray);
        ADD_FAILURE() << "no error";
    } catch (const RTException& e) {
        EXPECT_THAT(e.message.get(), testing::HasSubstr("No Common Cell in create_taco"));
    }
}

namespace {

/// The octahedron front (+-1 on each axis) with faces facing in; the taco
/// across the hinge (+x, +y) joins +z and -z, a link of length 2.
Closed octahedron(double h) {
    const std::vector<DPoint3> p = {{1, 0, 0},  {0, 1, 0}, {-1, 0, 0},
                                    {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    std::vector<std::array<int, 3>> faces;
    for (int i = 0; i < 4; ++i) {
        for (const int pole : {5, 6}) faces.push_back({pole, 1 + i, 1 + (i + 1) % 4});
    }
    return Closed(p, faces, {0, 0, 0}, h, 2.0);
}

}  // namespace

TEST(Tacos, ALongLinkBetweenNeighbouringFacesIsSplitWhenAsked) {
    struct Case {
        double h;
        bool split;
        bool expect_split;
    };
    // The link is 2 long: split above 1.8 s, so with s = 1 but not 1.2.
    for (const Case c : {Case{1.0, true, true}, Case{1.2, true, false}, Case{1.0, false, false}}) {
        Closed o = octahedron(c.h);
        FrontMesh& f = *o.front;
        CoreRefine::link();
        f.build_tacos();
        // H1 follows A = +z in the face of the hinge (+x, +y).
        const int face = f.common_cell3(5, 1, 2), k = f.node_index(face, 5);
        TacoRecord r;
        f.create_taco(r, 5, f.nodix(face, k % 3 + 1), f.nodix(face, (k + 1) % 3 + 1), 6);
        const int nodes = f.nnodes;
        ASSERT_EQ(f.link_taco(r, *o.border, *o.border_boxes, *o.evaluator, c.split), 1);
        Target& m = *o.target;
        EXPECT_GT(m.cell_volume3(1), 0);
        if (!c.expect_split) {
            EXPECT_EQ(f.nnodes, nodes) << c.h;
            EXPECT_EQ(m.ncells, 1);
            EXPECT_NEAR(m.cell_volume3(1), 1.0 / 3, 1e-15);
            continue;
        }
        ASSERT_EQ(f.nnodes, nodes + 1) << c.h;
        const int X = f.nnodes;
        EXPECT_NEAR(std::fabs(f.pos[X].x) + std::fabs(f.pos[X].y) + std::fabs(f.pos[X].z), 0,
                    1e-15);
        const int px = f.parent[X];
        ASSERT_GT(px, 6);
        EXPECT_NEAR(std::fabs(m.pos[px].z), 0, 1e-15);
        double volume = 0;
        for (int k = 1; k <= m.ncells; ++k) {
            if (!(m.cellflags[k] & CellFlags::LIVE)) continue;
            EXPECT_GT(m.cell_volume3(k), 0);
            volume += m.cell_volume3(k);
        }
        EXPECT_NEAR(volume, 1.0 / 3, 1e-15);
        // The link's two faces are now four round X.
        EXPECT_EQ(f.nodecells[X].length, 4);
    }
}

TEST(Tacos, AFrontEdgeAcrossATacosLinkIsSplitWithItsTargetLeg) {
    // A square pyramid over P1 (1,0,0), P2 (0,1,0), P3 (-1,0,0), P4 (0,-1,0)
    // with apex N (0,0,1), its base cut along P1-P3. The taco across the
    // hinge N-P1 joins P4 and P2, a link through the middle of P1-P3.
    Closed p({{1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, -1, 0}, {0, 0, 1}},
             {{{5, 1, 2}}, {{5, 2, 3}}, {{5, 3, 4}}, {{5, 4, 1}}, {{1, 2, 3}}, {{1, 3, 4}}},
             {0, 0, 0.3}, 1);
    FrontMesh& f = *p.front;
    Target& t = *p.target;
    // The target cell under the base holds the leg P1-P3.
    const int below = t.new_node({0, 0, -1}, 0);
    int a = 1, b = 3, c = 2;
    if (t.tet_volume(a, b, c, below) < 0) std::swap(b, c);
    t.make_cell3(a, b, c, below, 1);
    CoreRefine::link();
    f.build_tacos();
    const int face = f.common_cell3(4, 5, 1), k = f.node_index(face, 4);
    const int nodes = f.nnodes, targets = t.nnodes;
    const int X = f.split_crossing_edge_by_nodes(4, f.nodix(face, k % 3 + 1),
                                                 f.nodix(face, (k + 1) % 3 + 1), 2);
    ASSERT_EQ(X, nodes + 1);
    EXPECT_NEAR(std::fabs(f.pos[X].x) + std::fabs(f.pos[X].y) + std::fabs(f.pos[X].z), 0, 1e-15);
    EXPECT_EQ(f.nodecells[X].length, 4);
    ASSERT_EQ(f.parent[X], targets + 1);
    EXPECT_NEAR(std::fabs(t.pos[f.parent[X]].x) + std::fabs(t.pos[f.parent[X]].z), 0, 1e-15);
    double volume = 0;
    for (int cell = 1; cell <= t.ncells; ++cell) {
        if (!(t.cellflags[cell] & CellFlags::LIVE)) continue;
        EXPECT_GT(t.cell_volume3(cell), 0);
        volume += t.cell_volume3(cell);
    }
    EXPECT_NEAR(volume, 1.0 / 3, 1e-15);
    EXPECT_EQ(f.target->splitnest, 0);
    // No edge is left across that link.
    EXPECT_EQ(f.split_crossing_edge_by_nodes(4, f.nodix(face, k % 3 + 1),
                                             f.nodix(face, (k + 1) % 3 + 1), 2),
              0);
}

TEST(Tacos, AShellEdgeWithoutTetrahedraIsSplitWithANewTargetNode) {
    // The pyramid of the test above with no target cell under its base: the
    // edge P1-P3 has no target leg, so its new front node stands for a new
    // target node at the same place.
    Closed p({{1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, -1, 0}, {0, 0, 1}},
             {{{5, 1, 2}}, {{5, 2, 3}}, {{5, 3, 4}}, {{5, 4, 1}}, {{1, 2, 3}}, {{1, 3, 4}}},
             {0, 0, 0.3}, 1);
    FrontMesh& f = *p.front;
    Target& t = *p.target;
    CoreRefine::link();
    f.build_tacos();
    const int face = f.common_cell3(4, 5, 1), k = f.node_index(face, 4);
    const int targets = t.nnodes;
    const int X = f.split_crossing_edge_by_nodes(4, f.nodix(face, k % 3 + 1),
                                                 f.nodix(face, (k + 1) % 3 + 1), 2);
    ASSERT_GT(X, 0);
    ASSERT_EQ(f.parent[X], targets + 1);
    EXPECT_EQ(t.pos[f.parent[X]].x, f.pos[X].x);
    EXPECT_EQ(t.pos[f.parent[X]].y, f.pos[X].y);
    EXPECT_EQ(t.pos[f.parent[X]].z, f.pos[X].z);
    EXPECT_EQ(t.ncells, 0);
    EXPECT_EQ(f.target->splitnest, 0);
}
