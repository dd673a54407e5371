// The geometric queries of the 3-D front: the proposed advance of a node of
// a flat front, one-sided ray hits, edges piercing a proposed face, and the
// check of the tetrahedra already made.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "LogCapture.h"
#include "mesh/CompMesh.h"
#include "meshgen/FrontMesh.h"
#include "runtime/ThreadContext.h"

namespace {

/// A target mesh of uniform spacing: no border, the spacing limit h.
class Target : public CompMesh {
public:
    explicit Target(double h) : CompMesh(nullptr, 0, 0) {
        set_basis(3, 1, 0);
        spacinglimit = h;
    }
    void pause_quit(const char*, int) override {}
};

/// The front nodes of an n x n grid over [0, n-1]^2 in the plane z = 0,
/// node (i, j) numbered n j + i + 1, each square cut along its rising
/// diagonal into faces whose normals point up; node k stands for target
/// node 100 + k.
void flat_front(FrontMesh& f, int n, double spacing) {
    f.set_basis(2, 1, 1);
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) f.new_node({double(i), double(j), 0}, 0);
    }
    for (int j = 0; j + 1 < n; ++j) {
        for (int i = 0; i + 1 < n; ++i) {
            const int a = n * j + i + 1, b = a + 1, c = a + n + 1, d = a + n;
            f.make_cell2(a, b, c, 1);
            f.make_cell2(a, c, d, 1);
        }
    }
    for (int k = 1; k <= f.nnodes; ++k) f.parent[k] = 100 + k;
    f.resolve_nabors2();
    f.node_resize();
    f.cell_resize();
    f.nodescale.resize(f.nnodes, f.nnodes);
    for (int k = 1; k <= f.nnodes; ++k) f.nodescale[k] = spacing;
    for (int c = 1; c <= f.ncells; ++c) f.face_data(c);
    for (int k = 1; k <= f.nnodes; ++k) f.rebuild_vertex(k);
}

struct Fixture {
    std::unique_ptr<Target> target;
    std::unique_ptr<FrontMesh> front;
    Fixture(double h, int box_mode = 0) {
        target = std::make_unique<Target>(h);
        front = std::make_unique<FrontMesh>(nullptr, box_mode, 0, 1.75, 0);
        front->target = target.get();
        front->region = 1;
    }
};

}  // namespace

TEST(FrontQueries, AnInnerNodeOfAFlatFrontAdvancesAlongTheNormalByOneSpacing) {
    for (const double h : {0.25, 1.0, 3.0}) {
        Fixture fx(h);
        FrontMesh& f = *fx.front;
        flat_front(f, 3, h);
        f.vertex_data(5);
        EXPECT_EQ(f.nearset[5].length, 6);
        EXPECT_NEAR(f.protodir[5].x, 0, 1e-15);
        EXPECT_NEAR(f.protodir[5].y, 0, 1e-15);
        EXPECT_NEAR(f.protodir[5].z, 1, 1e-15);
        // The step closes within one 5 % sub-step past the spacing.
        EXPECT_GE(f.protoscale[5], h * (1 - 1e-12)) << h;
        EXPECT_LE(f.protoscale[5], 1.05 * h * (1 + 1e-12)) << h;
        EXPECT_NEAR(f.protopos[5].z, f.protoscale[5], 1e-12);
        // The unmeshed side of a flat front is a half sphere.
        EXPECT_NEAR(f.solidang[5], 0.5, 1e-12) << h;
    }
}

TEST(FrontQueries, ANodeWithTwoNeighboursKeepsItsProposal) {
    Fixture fx(1);
    FrontMesh& f = *fx.front;
    flat_front(f, 3, 1);
    // Node 3 (corner (2, 0)) lies in one face only.
    f.protodir[3] = {1, 2, 3};
    f.protopos[3] = {4, 5, 6};
    f.protoscale[3] = 7;
    f.solidang[3] = 0.125;
    f.vertex_data(3);
    EXPECT_EQ(f.nearset[3].length, 2);
    EXPECT_EQ(f.protodir[3].z, 3);
    EXPECT_EQ(f.protopos[3].x, 4);
    EXPECT_EQ(f.protoscale[3], 7);
    EXPECT_EQ(f.solidang[3], 0.125);
}

TEST(FrontQueries, ARayMeetingAFaceFromBehindIsNoHit) {
    Fixture fx(1);
    FrontMesh& f = *fx.front;
    flat_front(f, 2, 1);  // faces (1,2,4) and (1,4,3), normals up
    const DPoint3 up{0, 0, 1}, down{0, 0, -1};
    EXPECT_NEAR(f.hit_cell(1, {0.7, 0.2, 2}, down, 10, 0), 2, 1e-15) << "from the front";
    EXPECT_EQ(f.hit_cell(1, {0.7, 0.2, -2}, up, 10, 0), 10) << "from behind";
    EXPECT_EQ(f.hit_cell(1, {0.7, 0.2, 2}, up, 10, 0), 10) << "away from it";
}

namespace {

/// Front faces: the triangle T = (1, 2, 3) in z = 0 over (0,0), (2,0),
/// (0,2), and a separate vertical face (4, 5, 6) whose edge 4-5 runs from
/// (0.5, 0.5, z4) to (0.5, 0.5, z5) or lies in the plane, as given.
void piercing_front(FrontMesh& f, const DPoint3& p4, const DPoint3& p5) {
    f.set_basis(2, 1, 1);
    for (const DPoint3 p : {DPoint3{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, p4, p5, {3, 3, 3}})
        f.new_node(p, 0);
    f.make_cell2(1, 2, 3, 1);
    f.make_cell2(4, 5, 6, 1);
    for (int k = 1; k <= f.nnodes; ++k) f.parent[k] = 100 + k;
    f.node_resize();
    f.cell_resize();
    for (int k = 1; k <= f.nnodes; ++k) f.node_nabors(f.nearset[k], k);
    DRect3 box;
    box.clear();
    for (int k = 1; k <= f.nnodes; ++k) box.include(f.pos[k]);
    f.build_boxes(box, 4, 1.0);
    f.boxes.gather({0.5, 0.5, 0}, true);
}

}  // namespace

TEST(FrontQueries, PiercingEdgesOfTheGatheredBoxes) {
    struct Case {
        const char* name;
        DPoint3 p4, p5;
        bool cut, cutp;
    };
    const Case cases[] = {
        {"crossing the plane inside", {0.5, 0.5, -1}, {0.5, 0.5, 1}, true, true},
        {"crossing outside", {3, 3, -1}, {3, 3, 1}, false, false},
        {"ending short of the plane", {0.5, 0.5, 0.5}, {0.5, 0.5, 1}, false, false},
        // Within a tenth of its length of the plane, far from the triangle
        // itself: only the cell test reaches past an edge's end.
        {"ending short by under a tenth", {0.5, 0.5, 1.6}, {0.5, 0.5, 20}, true, false},
        {"in the plane, middle inside", {0.2, 0.5, 0}, {0.8, 0.5, 0}, true, false},
    };
    for (const Case& c : cases) {
        Fixture fx(1);
        FrontMesh& f = *fx.front;
        piercing_front(f, c.p4, c.p5);
        EXPECT_EQ(f.cut_cell(1, 2, 3), c.cut) << c.name;
        EXPECT_EQ(f.cut_cellp(1, 2, f.pos[3]), c.cutp) << c.name;
        // Edges whose ends stand for the triangle's nodes never count.
        f.parent[4] = f.parent[2];
        f.parent[5] = f.parent[1];
        EXPECT_FALSE(f.cut_cell(1, 2, 3)) << c.name;
        EXPECT_FALSE(f.cut_cellp(1, 2, f.pos[3])) << c.name;
    }
}

TEST(FrontQueries, TheLinkCheckReportsFlatCellsAndNodesInsideCellsOnce) {
    Fixture fx(1);
    Target& t = *fx.target;
    for (const DPoint3 p : {DPoint3{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}})
        t.new_node(p, 0);
    t.make_cell3(1, 2, 3, 4, 1);  // positive
    t.make_cell3(1, 2, 5, 3, 1);  // flat: all in z = 0
    FrontMesh& f = *fx.front;
    f.set_basis(2, 1, 1);
    f.new_node({0.2, 0.2, 0.2}, 0);  // inside cell 1
    f.new_node({0.5, 0.5, 0.5}, 0);
    f.new_node({0.5, 0, 0.5}, 0);
    f.make_cell2(1, 2, 3, 1);
    f.parent[1] = 9;
    f.parent[2] = 2;  // a corner of both cells: never reported
    f.parent[3] = 8;
    f.node_resize();
    MemoryFile out;
    ThreadContext* ctx = current_context();
    FILE* previous = ctx->out;
    ctx->out = out.get();
    f.link_check("TACO", 1);
    f.link_check("TACO", 1);
    ctx->out = previous;
    const std::string text = out.text();
    EXPECT_NE(text.find("TACO ILLEGAL LINK!\nCELL 2(1,2,5,3)\nHAS NEGATIVE VOLUME 0\n"),
              std::string::npos)
        << text;
    const std::string inside = "TACO ILLEGAL LINK!\nNODE 1(P9) IS INSIDE CELL 1\n(1,2,3,4)";
    const auto first = text.find(inside);
    EXPECT_NE(first, std::string::npos) << text;
    EXPECT_EQ(text.find(inside, first + 1), std::string::npos) << "reported once";
    EXPECT_EQ(text.find("NODE 2(P2)"), std::string::npos);
    EXPECT_NE(f.reported_links.find(1, 1), 0);
}

TEST(FrontQueries, TheAdvanceRayFindsTheFaceAboveAndAZeroDirectionStaysPut) {
    Fixture fx(1, 1);
    FrontMesh& f = *fx.front;
    flat_front(f, 3, 1);
    // A face 1.5 above the middle, facing down onto the front.
    const int a = f.new_node({0, 0, 1.5}, 0), b = f.new_node({2, 0, 1.5}, 0),
              c = f.new_node({1, 2, 1.5}, 0);
    f.make_cell2(a, c, b, 1);
    f.node_resize();
    f.cell_resize();
    for (int k = a; k <= c; ++k) f.parent[k] = 100 + k;
    f.face_data(f.ncells);
    DRect3 box;
    box.clear();
    for (int k = 1; k <= f.nnodes; ++k) box.include(f.pos[k]);
    f.build_boxes(box, 2, 1.0);
    f.vertex_data(5);
    f.find_hits(5);
    ASSERT_EQ(f.hits.length, 1);
    EXPECT_EQ(f.hits[1], f.ncells);
    EXPECT_NEAR(f.hit_ratio[1], 1.5 / f.protoscale[5], 1e-12);
    DPoint3 end;
    EXPECT_EQ(f.integrate_scale(end, f.pos[5], {0, 0, 0}, 1), 0);
    EXPECT_EQ(end.z, 0);
}
