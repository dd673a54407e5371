// The layer front round the fill: splitting a node where two fans of faces
// meet, faces with two partners, vanishing sheets, the prism between two
// sheets, pulling the front onto its parents, and the collapse of flat
// tetrahedra at the end of a region.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include "../expr/EvalTestSupport.h"
#include "Shells3d.h"
#include "control/PDEData.h"
#include "expr/Evaluator.h"
#include "meshgen/CoreRefine.h"
#include "meshgen/FrontMesh.h"
#include "runtime/RTException.h"

using namespace shell_testing;

namespace {

/// The four faces of a tetrahedron, each its own patch facing out.
void tetra_patches(std::vector<FacePatch>& p, const std::array<DPoint3, 4>& v) {
    const DPoint3 m{(v[0].x + v[1].x + v[2].x + v[3].x) / 4,
                    (v[0].y + v[1].y + v[2].y + v[3].y) / 4,
                    (v[0].z + v[1].z + v[2].z + v[3].z) / 4};
    const int faces[4][3] = {{0, 1, 2}, {0, 1, 3}, {0, 2, 3}, {1, 2, 3}};
    for (const auto& f : faces) {
        p.push_back({{{v[f[0]], v[f[1]], v[f[2]]}}, [m](const DPoint3& c) { return minus(c, m); }});
    }
}

double live_volume(const CompMesh& m, double* smallest = nullptr) {
    double v = 0, s = 1e300;
    for (int c = 1; c <= m.ncells; ++c) {
        if (!(m.cellflags[c] & CellFlags::LIVE)) continue;
        v += m.cell_volume3(c);
        s = std::min(s, m.cell_volume3(c));
    }
    if (smallest != nullptr) *smallest = s;
    return v;
}

std::string error_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const RTException& e) {
        return e.message.get();
    }
    return "";
}

/// A bare front over a target with the triangles given by node numbers;
/// front node k stands for target node k, face k has tag 10 + k.
struct Bare {
    std::unique_ptr<QuietMesh> target = std::make_unique<QuietMesh>(3, 1);
    std::unique_ptr<NodeFront3d> front =
        std::make_unique<NodeFront3d>(nullptr, target.get(), nullptr, 1, 1e36, 4);
    FrontMesh& f = *front->mesh;

    Bare(const std::vector<DPoint3>& points, const std::vector<std::array<int, 3>>& faces) {
        for (const DPoint3& p : points) {
            target->new_node(p, 0);
            f.new_node(p, 0);
        }
        for (const auto& t : faces) f.make_cell2(t[0], t[1], t[2], 1);
        f.node_resize();
        f.cell_resize();
        for (int k = 1; k <= f.nnodes; ++k) {
            f.parent[k] = k;
            f.nodescale[k] = 1;
        }
        for (int c = 1; c <= f.ncells; ++c) f.facetag[c] = 10 + c;
    }
};

}  // namespace

TEST(LayerFront, TwoFansAtOneNodeGiveOneCloneAndFillSeparately) {
    // Two tetrahedra touching at the origin only.
    std::vector<FacePatch> p;
    tetra_patches(p, {DPoint3{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
    tetra_patches(p, {DPoint3{0, 0, 0}, {-1, 0, 0}, {0, -1, 0}, {0, 0, -1}});
    const Shell shell(p, 1);
    Filling fill(shell, 1);
    FrontMesh& f = *fill.front->mesh;
    ASSERT_EQ(f.nnodes, 8) << "seven corners and one clone";
    EXPECT_EQ(fill.target->nnodes, 7);
    EXPECT_EQ(f.parent[8], f.parent[1]);
    EXPECT_EQ(f.nodecells[1].length, 3);
    EXPECT_EQ(f.nodecells[8].length, 3);
    ASSERT_TRUE(fill.front->growfront3("test", 1, 1));
    EXPECT_EQ(fill.front->active_nodes, 0);
    double smallest = 0;
    EXPECT_NEAR(live_volume(*fill.target, &smallest), 2.0 / 6, 1e-15);
    EXPECT_GT(smallest, 0);
    EXPECT_EQ(fill.target->ncells, 2);
}

TEST(LayerFront, AFaceWithTwoPartnersIsAScriptError) {
    Bare b({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{{1, 2, 3}}, {{1, 3, 2}}, {{2, 1, 3}}});
    EXPECT_EQ(error_of([&] { b.front->bifurcate(false); }),
              "Error Bifurcating Cell 1 Match 2\nand Cell 3 Match 0");
}

TEST(LayerFront, CoincidentSheetFacesVanishAndLeaveNoCells) {
    // Two sheets on one triangle, opposite ways: nothing is left to fill.
    Bare b({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{{1, 2, 3}}, {{1, 3, 2}}});
    b.f.sheet_tag_b = 11;
    b.f.sheet_tag_a = 12;
    b.front->bifurcate(true);
    EXPECT_EQ(b.f.nnodes, 0);
    EXPECT_EQ(b.f.ncells, 0);
    EXPECT_EQ(b.target->nnodes, 0) << "their volume nodes held no cell";
    ASSERT_TRUE(b.front->growfront3("test", 1, 1));
    EXPECT_EQ(b.target->ncells, 0);
}

namespace {

/// The prism between the bottom triangle d f e (z = 0) and the top
/// triangle d' e' g' (z = 0.1) above it, its three sides cut along the given
/// diagonals; faces turned into the prism. Nodes: d 1, f 2, e 3, d' 4, g' 5,
/// e' 6; face 1 is the bottom, face 2 the top.
Bare prism(const std::vector<std::array<int, 3>>& sides) {
    std::vector<std::array<int, 3>> faces = {{1, 2, 3}, {4, 6, 5}};
    faces.insert(faces.end(), sides.begin(), sides.end());
    const std::vector<DPoint3> p = {{0, 0, 0},   {1, 0, 0},   {0, 1, 0},
                                    {0, 0, 0.1}, {1, 0, 0.1}, {0, 1, 0.1}};
    const DPoint3 inside{1.0 / 3, 1.0 / 3, 0.05};
    for (auto& t : faces) {
        if (CoreMesh::point_volume(p[t[0] - 1], p[t[1] - 1], p[t[2] - 1], inside) < 0) {
            std::swap(t[1], t[2]);
        }
    }
    return Bare(p, faces);
}

}  // namespace

TEST(LayerFront, ThePrismBetweenTwoSheetsFillsByItsDiagonals) {
    // g'-e, e'-d and g'-d: code 0x112, three tetrahedra.
    Bare b = prism({{{2, 3, 5}}, {{3, 6, 5}}, {{3, 1, 6}}, {{1, 4, 6}}, {{1, 2, 5}}, {{1, 5, 4}}});
    b.f.resolve_nabors2();
    for (int c = 1; c <= b.f.ncells; ++c) b.f.face_data(c);
    b.f.build_tacos();
    ASSERT_EQ(b.f.sheet_link(1, 1, 2, 1), 3);
    ASSERT_EQ(b.target->ncells, 3);
    double smallest = 0;
    EXPECT_NEAR(live_volume(*b.target, &smallest), 0.05, 1e-16);
    EXPECT_GT(smallest, 0);
    // The first cell is (d, f, e, g').
    EXPECT_EQ(b.target->nodix(1, 1), 1);
    EXPECT_EQ(b.target->nodix(1, 4), 5);
}

TEST(LayerFront, ASheetLinkWithoutItsSideEdgesPauses) {
    Bare b = prism({{{2, 3, 5}}, {{3, 6, 5}}, {{3, 1, 6}}, {{1, 4, 6}}, {{1, 2, 5}}, {{1, 5, 4}}});
    b.f.resolve_nabors2();
    // Top face taken from e': the pairs no longer stand on front edges. A
    // run would pause; with none the pause ends the call.
    EXPECT_THAT(error_of([&] { b.f.sheet_link(1, 1, 2, 2); }),
                testing::HasSubstr("MISSING 2-2 LINK"));
    char text[64];
    std::snprintf(text, sizeof text, "SHEET_LINK %03x FAILED!", 0x112);
    EXPECT_THAT(error_of([&] { b.f.sheet_link_failed(0x112); }), testing::HasSubstr(text));
}

TEST(LayerFront, CoercionPutsTheFrontOnItsParentsAndShrinksItsSpacing) {
    const Shell shell(box_patches(0, 0, 0, 1, 1, 1, 4), 0.25);
    Filling fill(shell, 0.25);
    NodeFront3d& front = *fill.front;
    FrontMesh& f = *front.mesh;
    front.region = f.region = 1;
    front.build_border_scales(1);
    front.build_border_boxes(1);
    thread_local Evaluator evaluator;
    front.linkup(evaluator);
    // Some fronts close in one linkup; the test needs nodes left.
    if (front.active_nodes == 0) GTEST_SKIP() << "closed already";
    DVector before;
    before = f.nodescale;
    front.coerce_mesh();
    for (int n = 1; n <= f.nnodes; ++n) {
        EXPECT_DOUBLE_EQ(f.nodescale[n], 0.9 * before[n]);
        if (!(f.nodeflags[n] & NodeFlags::LIVE)) continue;
        const DPoint3& P = fill.target->pos[f.parent[n]];
        EXPECT_EQ(f.pos[n].x, P.x);
        EXPECT_EQ(f.pos[n].y, P.y);
        EXPECT_EQ(f.pos[n].z, P.z);
    }
}

TEST(MergeCheck, CollapsesOnlyTheShortLegOfAFlatTetrahedron) {
    struct Case {
        const char* name;
        DPoint3 apex;
        int collapsed;
        int cells_after;
    };
    // The base (0,0,0), (1,0,0), (0,1,0), longest leg sqrt 2. A flat apex
    // 0.014 from the origin is merged into it; one 0.5 from it is not; a
    // raised apex gives a good cell.
    for (const Case c : {Case{"short", {0.01, 0.01, 0}, 1, 0}, Case{"long", {0.35, 0.35, 0}, 0, 1},
                         Case{"good", {0.2, 0.2, 0.5}, 0, 1}}) {
        QuietMesh m(3, 1);
        for (const DPoint3& p : {DPoint3{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, c.apex}) m.new_node(p, 0);
        m.make_cell3(1, 2, 3, 4, 1);
        EXPECT_EQ(m.merge_check(), c.collapsed) << c.name;
        int live = 0;
        for (int k = 1; k <= m.ncells; ++k) live += (m.cellflags[k] & CellFlags::LIVE) != 0;
        EXPECT_EQ(live, c.cells_after) << c.name;
        // A collapse leaves a consistent mesh: no node lists a dead cell.
        if (c.collapsed) {
            EXPECT_EQ(m.check_mesh("test", 319, 0), nullptr) << c.name;
        }
        for (int n = 1; n <= m.nnodes; ++n) {
            for (int k = 1; k <= m.nodecells[n].length; ++k) {
                EXPECT_TRUE(m.cellflags[m.nodecells[n][k]] & CellFlags::LIVE) << c.name;
            }
        }
        // Compressed only after a collapse.
        EXPECT_EQ(m.nnodes, c.collapsed ? 3 : 4) << c.name;
    }
}

TEST(RelaxHooks3, SmoothingAFilledCubeKeepsItsVolumeAndPositiveCells) {
    const Shell shell(box_patches(0, 0, 0, 1, 1, 1, 4), 0.25);
    Filling fill(shell, 0.25);
    ASSERT_TRUE(fill.front->growfront3("test", 1, 1));
    CoreRefine::link();
    EXPECT_GE(fill.front->relax_hooks3(1), 0);
    double smallest = 0;
    // Node moves keep the sum of volumes up to rounding of ~100 terms.
    EXPECT_NEAR(live_volume(*fill.target, &smallest), 1, 1e-12);
    EXPECT_GT(smallest, 0);
}

namespace {

class RunFront : public eval_testing::EvalFixture {};

}  // namespace

TEST_F(RunFront, OnePassClosesACubeAndAStopEndsTheSmoothingWithoutCompression) {
    const Shell shell(box_patches(0, 0, 0, 1, 1, 1, 3), 1.0 / 3);
    Filling fill(shell, 1.0 / 3, &slot_);
    ASSERT_TRUE(fill.front->growfront3("test", 1, 1));
    EXPECT_EQ(fill.front->active_nodes, 0);
    // The tolerances were tightened once: the first pass closed it.
    EXPECT_NEAR(fill.front->mesh->clearance, 0.4, 1e-15);
    EXPECT_EQ(fill.front->mesh->hit_limit, 0.5);
    const int nodes = fill.target->nnodes, cells = fill.target->ncells;
    problem_->stop_code = 1;
    EXPECT_EQ(fill.front->relax_hooks3(1), 0);
    EXPECT_EQ(fill.target->nnodes, nodes);
    EXPECT_EQ(fill.target->ncells, cells);
    // A fill with a stop pending reports it.
    Filling stopped(shell, 1.0 / 3, &slot_);
    EXPECT_FALSE(stopped.front->growfront3("test", 1, 1));
    problem_->stop_code = 0;
}

TEST(LayerFront, TwoCoincidentSheetsEnteredOppositeWaysCancel) {
    // One sheet triangle of region 2 (a second one of region 3 is not
    // entered), its nodes copied into the volume mesh as nodes 1 to 3.
    QuietMesh sheet(2, 1);
    for (const DPoint3& p : {DPoint3{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}) {
        sheet.new_node(p, 0);
    }
    sheet.make_cell2(1, 2, 3, 2);
    sheet.make_cell2(2, 4, 3, 3);
    QuietMesh target(3, 1);
    sheet.nodeassign.resize(4, 4);
    for (int k = 1; k <= 4; ++k) sheet.nodeassign[k] = target.new_node(sheet.pos[k], 0);
    NodeFront3d front(nullptr, &target, nullptr, 1, 1e36, 4);
    FrontMesh& f = *front.mesh;
    front.activate_face(sheet, 2, 5, false);
    EXPECT_EQ(f.sheet_tag_b, 5);
    ASSERT_EQ(f.ncells, 1);
    EXPECT_EQ(f.facetag[1], 5);
    EXPECT_EQ(f.nnodes, 3);
    for (int n = 1; n <= 3; ++n) {
        EXPECT_EQ(f.parent[n], n);
        EXPECT_EQ(f.nodekind[n], static_cast<uint8_t>(EntityKind::Face));
    }
    front.activate_face(sheet, 2, 6, true);
    EXPECT_EQ(f.sheet_tag_a, 6);
    EXPECT_EQ(f.nnodes, 3) << "the second sheet finds the same front nodes";
    for (int c = 1; c <= f.ncells; ++c) EXPECT_FALSE(f.cellflags[c] & CellFlags::LIVE) << c;
    ASSERT_EQ(target.facepairs.length, 1);
    EXPECT_EQ(target.facepairs.index[1], 5);
    EXPECT_EQ(target.facepairs.value[1], 6);
}
