// Meshes drawn into a recording drawing: filled and outlined cells, curved
// cells through their bulges, the debug picture with cell numbers, node
// boxes and the outline of meshes of each dimension.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "../domain/DomainTesting.h"
#include "MeshTesting.h"
#include "domain/Region.h"
#include "mesh/BasisTable.h"
#include "plot/ViewPoint.h"

namespace {

using domain_testing::error_of;
using domain_testing::RecordingDrawing;
using namespace mesh_testing;

constexpr int black = 10;  // the recording palette's black

class MeshDrawing : public ::testing::Test {
protected:
    static void SetUpTestSuite() { BasisTable::build(); }
    // The mesh's destructor may throw, which a fixture's may not.
    std::unique_ptr<TestMesh> owned = std::make_unique<TestMesh>();
    TestMesh& m = *owned;
    RecordingDrawing D;
    LVector colours;

    void colour(std::initializer_list<int> levels) {
        colours.resize(static_cast<int>(levels.size()), static_cast<int>(levels.size()));
        int k = 1;
        for (int v : levels) colours[k++] = v;
    }
    /// The drawn pen steps as (from, to) pairs of moves followed by draws.
    std::vector<std::pair<DPoint2, DPoint2>> pieces() const {
        std::vector<std::pair<DPoint2, DPoint2>> out;
        DPoint2 at{};
        for (const auto& s : D.steps) {
            if (s.op == 'd') out.push_back({at, s.at});
            at = s.at;
        }
        return out;
    }
};

bool same(const DPoint2& a, const DPoint2& b) {
    return std::fabs(a.x - b.x) < 1e-12 && std::fabs(a.y - b.y) < 1e-12;
}

TEST_F(MeshDrawing, FilledCellsTakeTheirLevelColourWithABlackOutline) {
    two_triangles(m);
    colour({1, 2});
    m.draw_mesh(D, m.pos, colours, 0, true, 2);
    ASSERT_EQ(D.triangles.size(), 2u);
    EXPECT_EQ(D.triangles[0].fill, 101);
    EXPECT_EQ(D.triangles[1].fill, 102);
    for (const auto& t : D.triangles) {
        EXPECT_EQ(t.outline, black);
        EXPECT_EQ(t.edges, 7);
    }
    EXPECT_TRUE(same(D.triangles[1].b, {1, 1}));
    EXPECT_TRUE(same(D.triangles[1].c, {0, 1}));
    // Displaced positions are drawn where they are given.
    DPoint3Vector moved;
    moved.resize(m.nnodes, m.nnodes);
    for (int n = 1; n <= m.nnodes; ++n) moved[n] = {m.pos[n].x + 5, m.pos[n].y, 0};
    D.triangles.clear();
    m.draw_mesh(D, moved, colours, 2, true, 2);
    EXPECT_EQ(D.triangles.size(), 0u);  // no cell of region 2
    m.draw_mesh(D, moved, colours, 1, true, 2);
    ASSERT_EQ(D.triangles.size(), 2u);
    EXPECT_TRUE(same(D.triangles[0].a, {5, 0}));
}

TEST_F(MeshDrawing, FilledCellWithoutRegionIsAnInternalError) {
    two_triangles(m);
    m.cellreg[2] = 0;
    colour({1, 1});
    LogCapture quiet;
    EXPECT_NE(error_of([&] { m.draw_mesh(D, m.pos, colours, 0, true, 1); }).find("ZERO REGION"),
              std::string::npos);
    // Outlines need no region.
    EXPECT_EQ(error_of([&] { m.draw_mesh(D, m.pos, colours, 0, false, 1); }), "");
}

TEST_F(MeshDrawing, WarpedCellIsFilledThroughItsBulgedSideMiddles) {
    two_triangles(m, true);
    colour({1, 1});
    m.cellflags[1] |= CellFlags::WARPED;
    // Without bulges the warped cell is a plain triangle.
    m.draw_mesh(D, m.pos, colours, 0, true, 1);
    EXPECT_EQ(D.hexagons.size(), 0u);
    EXPECT_EQ(D.triangles.size(), 2u);
    m.bulge.resize(m.nsides, m.nsides);
    for (int s = 1; s <= m.nsides; ++s) m.bulge[s] = {0.01 * s, -0.02 * s, 0};
    D.triangles.clear();
    m.draw_mesh(D, m.pos, colours, 0, true, 1);
    ASSERT_EQ(D.hexagons.size(), 1u);
    EXPECT_EQ(D.triangles.size(), 1u);  // cell 2 is not warped
    const auto& h = D.hexagons[0];
    auto mid = [&](int a, int b, int k) {
        const DPoint3 g = m.bulge[m.sidix(1, k)];
        return DPoint2{(m.pos[a].x + m.pos[b].x) / 2 + g.x, (m.pos[a].y + m.pos[b].y) / 2 + g.y};
    };
    // Corner 1, side 3, corner 2, side 1, corner 3, side 2.
    const DPoint2 expected[6] = {{0, 0}, mid(1, 2, 3), {1, 0}, mid(2, 3, 1), {1, 1}, mid(3, 1, 2)};
    for (int k = 0; k < 6; ++k) EXPECT_TRUE(same(h.p[k], expected[k])) << k;
    EXPECT_EQ(h.outline, black);
    EXPECT_EQ(h.edges, 7);
    // The sides only count while they are valid.
    m.validsides = 0;
    D.hexagons.clear();
    m.draw_mesh(D, m.pos, colours, 0, true, 1);
    EXPECT_EQ(D.hexagons.size(), 0u);
}

TEST_F(MeshDrawing, OutlinesDrawInteriorSidesOnceUnlessARegionIsSelected) {
    two_triangles(m);
    colour({3, 4});
    m.draw_mesh(D, m.pos, colours, 0, false, 4);
    auto all = pieces();
    ASSERT_EQ(all.size(), 5u);
    int shared = 0;
    for (size_t k = 0; k < D.steps.size(); k += 2) {
        EXPECT_EQ(D.steps[k].op, 'm');
        EXPECT_EQ(D.steps[k + 1].op, 'd');
        const auto& a = D.steps[k].at;
        const auto& b = D.steps[k + 1].at;
        if ((same(a, {0, 0}) && same(b, {1, 1})) || (same(a, {1, 1}) && same(b, {0, 0}))) {
            ++shared;
            EXPECT_EQ(D.steps[k + 1].colour, 104);  // by cell 2
        }
    }
    EXPECT_EQ(shared, 1);
    D.steps.clear();
    m.draw_mesh(D, m.pos, colours, 1, false, 4);
    EXPECT_EQ(pieces().size(), 6u);
}

TEST_F(MeshDrawing, WarpedOutlineFollowsTheMappedSide) {
    two_triangles(m, true);
    m.set_basis(2, 2, 2);
    m.validsides = 1;
    ASSERT_EQ(m.bulge.length, m.nsides);
    for (int s = 1; s <= m.nsides; ++s) m.bulge[s] = {0, 0, 0};
    // Bow the bottom side (1, 2) of cell 1 downwards.
    const int bottom = m.sidix(1, 3);
    m.bulge[bottom] = {0, -0.2, 0};
    m.cellflags[1] |= CellFlags::WARPED;
    colour({1, 1});
    m.draw_mesh(D, m.pos, colours, 1, false, 1);
    // Cell 1's sides 1, 2, 3 each: a move, three mapped points, the far
    // end; then the straight sides of cell 2.
    ASSERT_EQ(D.steps.size(), 15u + 6u);
    const auto* s = &D.steps[10];
    EXPECT_TRUE(same(s[0].at, {0, 0}));
    // A quadratic side through its bulged middle: 4 t (1 - t) of the bulge
    // at t = 1/4, 1/2, 3/4.
    EXPECT_NEAR(s[1].at.x, 0.25, 1e-12);
    EXPECT_NEAR(s[1].at.y, -0.15, 1e-12);
    EXPECT_NEAR(s[2].at.y, -0.2, 1e-12);
    EXPECT_NEAR(s[3].at.x, 0.75, 1e-12);
    EXPECT_NEAR(s[3].at.y, -0.15, 1e-12);
    EXPECT_TRUE(same(s[4].at, {1, 0}));
    // The outline through the same side's mapped middle.
    RecordingDrawing O;
    m.draw_side(O, 1, 3);
    ASSERT_EQ(O.plane_lines.size(), 2u);
    EXPECT_NEAR(O.plane_lines[0].xb, 0.5, 1e-12);
    EXPECT_NEAR(O.plane_lines[0].yb, -0.2, 1e-12);
    m.draw_side(O, 2, 1);  // straight cell: one segment
    EXPECT_EQ(O.plane_lines.size(), 3u);
}

TEST_F(MeshDrawing, ShowMeshFramesTheWholeMesh) {
    m.set_basis(2, 1, 0);
    m.show_mesh(D, {0, 0, 1, 1}, "t", "s", colours, true);
    EXPECT_EQ(D.drawn(), 0u);
    EXPECT_TRUE(D.frames.empty());
    two_triangles(m);
    colour({1, 3});
    m.show_mesh(D, {0, 0, 2, 1}, "Grid", "2 cells", colours, false);
    ASSERT_EQ(D.frames.size(), 1u);
    EXPECT_EQ(D.frames[0].xtitle, "Grid");
    EXPECT_EQ(D.frames[0].ytitle, "2 cells");
    EXPECT_EQ(pieces().size(), 5u);
    EXPECT_EQ(D.steps.back().colour, 103);
}

TEST_F(MeshDrawing, RegionMeshDrawsOneRegionInItsBox) {
    grid3(m);
    for (int c = 5; c <= 8; ++c) m.cellreg[c] = 2;
    colour({1, 1, 1, 1, 1, 1, 1, 1});
    Region r;
    r.number = 2;
    r.box = {0, 1, 0, 2, 2, 0};
    DPoint3Vector none;
    m.show_region_mesh(D, r, none, "R", "", colours, true);
    EXPECT_EQ(D.drawn(), 0u);
    m.show_region_mesh(D, r, m.pos, "R", "", colours, true);
    ASSERT_EQ(D.frames.size(), 1u);
    EXPECT_EQ(D.frames[0].window.ymin, 1);
    EXPECT_EQ(D.frames[0].window.xmax, 2);
    EXPECT_EQ(D.triangles.size(), 4u);
}

TEST_F(MeshDrawing, DebugMeshNumbersTheCellsAndShowsThePage) {
    two_triangles(m);
    colour({1, 1});
    m.show_dbmesh(D, {0, 0, 1, 1}, "t", "s", colours, true, 11, true);
    EXPECT_EQ(D.selected_lists, std::vector<int>{1});
    EXPECT_EQ(D.unclipped, 1);
    ASSERT_EQ(D.rects.size(), 1u);
    EXPECT_EQ(D.rects[0].second, 11);
    ASSERT_EQ(D.labels.size(), 2u);
    EXPECT_EQ(D.labels[0].text, "1");
    EXPECT_NEAR(D.labels[0].at.x, 2.0 / 3, 1e-12);
    EXPECT_NEAR(D.labels[0].at.y, 1.0 / 3, 1e-12);
    EXPECT_EQ(D.labels[1].text, "2");
    EXPECT_EQ(D.labels[1].colour, black);
    EXPECT_EQ(D.labels[1].h, 0.5);
    EXPECT_EQ(D.shown, 1);
    // Without a frame colour no frame; an empty mesh only shows the page.
    TestMesh empty;
    empty.set_basis(2, 1, 0);
    RecordingDrawing E;
    empty.show_dbmesh(E, {0, 0, 1, 1}, "t", "s", colours, true, 0, true);
    EXPECT_EQ(E.drawn(), 0u);
    EXPECT_EQ(E.shown, 1);
}

TEST_F(MeshDrawing, NodeBoxesSurroundEveryLiveNode) {
    two_triangles(m);
    m.nodeflags[3] &= static_cast<uint8_t>(~NodeFlags::LIVE);
    m.draw_node_boxes(D, 0.2);
    ASSERT_EQ(D.steps.size(), 15u);
    for (size_t k = 0; k < D.steps.size(); ++k) {
        EXPECT_EQ(D.steps[k].op, k % 5 == 0 ? 'm' : 'd');
        EXPECT_EQ(D.steps[k].colour, black);
    }
    // Node 4 at (0, 1): the square from its lower left corner round.
    const DPoint2 corners[5] = {{-0.1, 0.9}, {0.1, 0.9}, {0.1, 1.1}, {-0.1, 1.1}, {-0.1, 0.9}};
    for (int k = 0; k < 5; ++k) EXPECT_TRUE(same(D.steps[10 + k].at, corners[k])) << k;
}

TEST_F(MeshDrawing, OutlineOfTwoRegionsIsTheBoundaryAndTheBorder) {
    grid3(m);
    // Cells left of x = 1 in region 1, the others in region 2.
    for (int c = 1; c <= m.ncells; ++c) {
        double x = 0;
        for (int k = 1; k <= 3; ++k) x += m.pos[m.nodix(c, k)].x / 3;
        m.cellreg[c] = x < 1 ? 1 : 2;
    }
    ViewPoint view;
    m.draw_outline(D, view, "x", "y", "z");
    ASSERT_EQ(D.maps.size(), 1u);
    EXPECT_EQ(D.maps[0].window.xmax, 2);
    std::map<std::set<std::pair<double, double>>, int> drawn;
    for (const auto& l : D.plane_lines) {
        EXPECT_EQ(l.colour, black);
        drawn[{{l.xa, l.ya}, {l.xb, l.yb}}]++;
    }
    // Eight boundary pieces once, the two border pieces once from each side.
    EXPECT_EQ(D.plane_lines.size(), 12u);
    EXPECT_EQ(drawn.size(), 10u);
    for (const auto& [piece, times] : drawn) {
        const auto& a = *piece.begin();
        const auto& b = *piece.rbegin();
        const bool boundary = (a.first == b.first && (a.first == 0 || a.first == 2)) ||
                              (a.second == b.second && (a.second == 0 || a.second == 2));
        const bool border = a.first == 1 && b.first == 1;
        EXPECT_TRUE(boundary || border);
        EXPECT_EQ(times, border ? 2 : 1);
    }
}

TEST_F(MeshDrawing, OutlineIn3dIsThePlotBoxAndIn1dEverySegment) {
    ViewPoint view;
    two_tets(m);
    m.draw_outline(D, view, "x", "y", "z");
    ASSERT_EQ(D.boxes.size(), 1u);
    EXPECT_EQ(D.boxes[0].factor, 1.1);
    EXPECT_EQ(D.boxes[0].box.zmax, 1);
    EXPECT_EQ(D.axes3, std::vector<std::string>{"x,y,z"});
    EXPECT_EQ(D.views, 1);
    EXPECT_EQ(D.drawn(), 0u);
    TestMesh line;
    line.set_basis(1, 1, 0);
    for (double x : {0.0, 0.5, 2.0}) line.new_node({x, 0, 0}, 0);
    line.make_cell1(1, 2, 1);
    line.make_cell1(2, 3, 1);
    RecordingDrawing L;
    line.draw_outline(L, view, "x", "", "");
    ASSERT_EQ(L.plane_lines.size(), 2u);
    EXPECT_EQ(L.plane_lines[1].xa, 0.5);
    EXPECT_EQ(L.plane_lines[1].xb, 2);
    EXPECT_EQ(L.maps.size(), 1u);
}

}  // namespace
