// The debug views of a mesh drawn into recording drawings: what each view
// shows, when it presents and pauses, the repaint of the stored view and
// the batch program's silence.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "../domain/DomainTesting.h"
#include "MeshTesting.h"
#include "control/PDEData.h"
#include "mesh/BasisTable.h"
#include "mesh/DebugMesh.h"

namespace {

using domain_testing::RecordingDrawing;
using namespace mesh_testing;

// The recording palette.
constexpr int black = 10, red = 11, orange = 12, green = 13, blue = 14, magenta = 15, gray50 = 16,
              gray75 = 17;

// Wires one DebugMesh to two recording drawings: the status drawing is reached through the problem
// record, the panel drawing is handed to the constructor. Recordings accumulate over a test, so a
// count covers all views drawn so far unless the test swaps in a new drawing.
class DebugViews : public ::testing::Test {
protected:
    static void SetUpTestSuite() { BasisTable::build(); }
    std::unique_ptr<PDEData> problem = std::make_unique<PDEData>();
    // DebugMesh receives the address of this pointer, so the member has to be declared before
    // debug and thereby outlive it.
    PDEData* handle = problem.get();
    RecordingDrawing status, panel;
    std::unique_ptr<DebugMesh> debug = std::make_unique<DebugMesh>(&handle, &panel);
    std::unique_ptr<TestMesh> owned = std::make_unique<TestMesh>();
    TestMesh& m = *owned;
    LogCapture quiet;

    DebugViews() {
        problem->status_drawing = &status;
        problem->no_dialogs = true;  // a silent run: code 0 ends it
        // The switch is static and so shared by all DebugMesh objects; the destructor turns it off
        // again.
        DebugMesh::set_views_shown(true);
    }
    ~DebugViews() override {
        DebugMesh::set_views_shown(false);
        // Hooks that a test installs are global too. Resetting them here keeps them out of the
        // next test, even when an assertion has ended this one early.
        mesh_debug_link() = MeshDebugLink{};
    }
    /// The pens of the 3-D lines drawn, in order.
    std::vector<int> pens(const RecordingDrawing& D) const {
        // Each recorded entry pairs a segment with its pen, so the order of drawing can be
        // compared as a plain list of pens.
        std::vector<int> out;
        for (const auto& l : D.pen_lines) out.push_back(l.second);
        return out;
    }
    int count(const RecordingDrawing& D, int pen) const {
        int n = 0;
        for (const auto& l : D.pen_lines) n += l.second == pen;
        return n;
    }
    bool has_text(const RecordingDrawing& D, const std::string& s) const {
        for (const auto& t : D.texts)
            if (t.text == s) return true;
        return false;
    }
};

TEST_F(DebugViews, NodeViewPresentsThenEndsASilentRun) {
    grid3(m);
    try {
        // The final true asks for a pause. In a silent run that pause throws stop_exec with the
        // title as its message, so FAIL is reached only if the view returns normally. The page
        // must have been presented before the throw, which the checks after the catch confirm.
        debug->show_node(m, 5, "Bad node", nullptr, true);
        FAIL() << "went on";
    } catch (const RTException& e) {
        EXPECT_EQ(e.category, stop_exec);
        EXPECT_STREQ(e.message.get(), "Bad node");
    }
    EXPECT_EQ(status.shown, 1);
    // The title in the footer list, then the box in the data list.
    EXPECT_EQ(status.selected_lists, (std::vector<int>{4, 1}));
    ASSERT_FALSE(status.labels.empty());
    EXPECT_EQ(status.labels[0].text, "Bad node");
    ASSERT_EQ(status.boxes.size(), 1u);
    EXPECT_EQ(status.boxes[0].box.xmin, 0);
    EXPECT_EQ(status.boxes[0].box.xmax, 2);
    // Centre node 5 joins the six nodes around it, in red.
    EXPECT_EQ(count(status, red), 6);
    for (const char* n : {"5", "1", "2", "4", "6", "8", "9"}) EXPECT_TRUE(has_text(status, n)) << n;
    EXPECT_EQ(debug->view, 2);
}

TEST_F(DebugViews, NodeViewDrawsTheDisplacement) {
    grid3(m);
    DPoint3Vector moved;
    moved.resize(m.nnodes, m.nnodes);
    // All nodes keep their place except node 5, which leaves one displacement to draw, ending at y
    // = 1.5.
    for (int n = 1; n <= m.nnodes; ++n) moved[n] = m.pos[n];
    moved[5] = {1.25, 1.5, 0};
    debug->show_node(m, 5, "moved", &moved, false);
    ASSERT_EQ(count(status, green), 1);
    EXPECT_EQ(status.pen_lines.back().first.b.y, 1.5);
    EXPECT_EQ(status.shown, 1);
}

TEST_F(DebugViews, CellsViewDrawsEverySideOnceAndGoesOnAfterItsPause) {
    grid3(m);
    // Unlike show_node, this view returns after its pause although the run is silent, so the test
    // can go on without a catch.
    debug->show_cells(m, "All cells", true, 0, 0.5);
    EXPECT_EQ(status.shown, 1);
    // Sixteen sides of the eight cells, each once, and the marker.
    EXPECT_EQ(count(status, gray50), 16);
    ASSERT_EQ(count(status, orange), 1);
    EXPECT_EQ(status.pen_lines.back().first.b.x, 0.5);
    // Option 4 leaves the page for the caller to present.
    debug->show_cells(m, "All cells", false, 4, 0);
    // The count is still the 1 left by the first call, so the second call added no presentation.
    EXPECT_EQ(status.shown, 1);
}

TEST_F(DebugViews, CellNormalsStandAtTheCentroids) {
    one_triangle(m);
    debug->show_cells(m, "normals", false, 1, 0);
    ASSERT_EQ(count(status, green), 1);
    const auto& l = status.pen_lines.back().first;
    // Normal (0, 0, 1) of a cross product of length 1: 0.2 long.
    EXPECT_NEAR(l.a.x, 1.0 / 3, 1e-12);
    EXPECT_NEAR(l.b.z - l.a.z, 0.2, 1e-12);
    EXPECT_TRUE(has_text(status, "x"));
}

TEST_F(DebugViews, RedrawRepeatsTheLastViewWithoutPausing) {
    grid3(m);
    // The pause throws here, but only after the view has been drawn and stored; otherwise redraw
    // would have nothing to repeat.
    EXPECT_THROW(debug->show_point(m, 3, "cell", {0.5, 0.2, 0}, true, 0), RTException);
    const size_t lines = status.pen_lines.size();
    EXPECT_EQ(count(status, red), 3);
    EXPECT_TRUE(has_text(status, "o"));
    EXPECT_NO_THROW(debug->redraw());
    // The recording is not cleared between the two drawings, so an identical repaint exactly
    // doubles the number of lines.
    EXPECT_EQ(status.pen_lines.size(), 2 * lines);
    EXPECT_EQ(status.shown, 2);
}

TEST_F(DebugViews, EmptyBoxDrawsNothingButIsPresented) {
    grid3(m);
    // Clearing the flags makes cell 3 dead, which leaves the view no geometry to span a box.
    m.cellflags[3] = 0;
    debug->show_point(m, 3, "dead", {0, 0, 0}, false, 0);
    EXPECT_EQ(status.drawn(), 0u);
    EXPECT_EQ(status.shown, 1);
}

TEST_F(DebugViews, TacoRecordEdgesAndDeadNodes) {
    grid3(m);
    m.nodeflags[4] = 0;
    TacoRecord record;
    // In the order a, b, c, d the record holds nodes 1, 2, 5, 4, so the magenta line b-c is 2-5
    // and the green line a-d is 1-4.
    record.A = 1;
    record.H1 = 2;
    record.H2 = 5;
    record.B = 4;
    debug->show_taco_record(m, record, "taco", false, 0);
    // a-b, d-b, a-c, d-c red, b-c magenta, a-d green, after the shell.
    std::vector<int> p = pens(status);
    ASSERT_GE(p.size(), 6u);
    // Only the last six pens are compared, because the number of lines drawn before them is not
    // part of this check.
    EXPECT_EQ(std::vector<int>(p.end() - 6, p.end()),
              (std::vector<int>{red, red, red, red, magenta, green}));
    EXPECT_EQ(status.coloured_texts.back().first.text, "4");
    EXPECT_EQ(status.coloured_texts.back().second, blue);
    // With option 2 the dead node carries its parent's number.
    mesh_debug_link().parent_node = [](const CoreMesh&, int node) { return 10 * node; };
    debug->show_taco_record(m, record, "taco", false, 2);
    EXPECT_EQ(status.coloured_texts.back().first.text, "4(40)");
}

TEST_F(DebugViews, TacoIsBuiltByTheFrontWhenOneIsThere) {
    grid3(m);
    // With no create_taco hook installed there is no record to draw, and the view returns without
    // presenting a page.
    debug->show_taco(m, 1, 2, 5, 4, "taco", false, 0);
    EXPECT_EQ(status.shown, 0);
    mesh_debug_link().create_taco = [](CoreMesh&, TacoRecord& r, int a, int b, int c, int d) {
        r.A = a;
        r.H1 = b;
        r.H2 = c;
        r.B = d;
        return 1.0;
    };
    debug->show_taco(m, 1, 2, 5, 4, "taco", false, 0);
    EXPECT_EQ(status.shown, 1);
    // The record filled by the hook stays in the debug object after the call.
    EXPECT_EQ(debug->taco.H2, 5);
    EXPECT_EQ(count(status, magenta), 1);
}

TEST_F(DebugViews, CellsToNodeJoinsTheSecondMeshsNode) {
    grid3(m);
    TestMesh other;
    other.set_basis(2, 1, 0);
    other.new_node({5, 5, 0}, 0);
    debug->show_cells_to_node(m, other, 1, "to node", true, 0, 4);
    // One green line runs from each node of the first mesh to the single node of the second, which
    // lies outside the grid.
    EXPECT_EQ(count(status, green), m.nnodes);
    EXPECT_EQ(status.shown, 1);
    EXPECT_EQ(status.coloured_texts.back().second, black);
}

TEST_F(DebugViews, CellSetAndNaborViews) {
    grid3(m);
    LVector set, path;
    set.push(1);
    set.push(2);
    path.push(1);
    path.push(5);
    path.push(9);
    debug->show_cell_set(m, 4, set, path, "set", 0, false);
    // Two cells of three sides each give 6 grey lines, and cell 4 gives 3 red ones. The path 1, 5,
    // 9 has three nodes and hence two green segments.
    EXPECT_EQ(count(status, gray50), 6);
    EXPECT_EQ(count(status, red), 3);
    EXPECT_EQ(count(status, green), 2);
    RecordingDrawing fresh;
    // The status drawing is looked up through the problem at each call, so replacing it here
    // restarts the counts at zero.
    problem->status_drawing = &fresh;
    debug->show_cell_nabors(m, 4, set, "nabors", false);
    EXPECT_EQ(count(fresh, gray50), 6);
    EXPECT_EQ(count(fresh, red), 3);
    EXPECT_TRUE(has_text(fresh, "6"));
}

TEST_F(DebugViews, WarpedLegIsDrawnThroughItsBulgedPoints) {
    two_tets(m);
    m.bulge.resize(m.nlegs, m.nlegs);
    const int leg = m.legix(1, 1);
    m.bulge[leg] = {0, 0, 0.4};
    m.legflags[leg] |= LegFlags::WARPED;
    RecordingDrawing D;
    debug->draw_leg3(D, m, 1, 1);
    ASSERT_EQ(D.lines.size(), 4u);
    int a = 0, b = 0;
    m.leg_nodes(1, 1, a, b);
    // The leg is drawn as four segments, with points at quarters of its length. The bulge is
    // weighted by 4t(1-t): at t = 1/4 that is 0.75, and 0.75 * 0.4 = 0.3; at t = 1/2 the full 0.4
    // applies.
    EXPECT_NEAR(D.lines[0].b.z, m.pos[a].z + 0.25 * (m.pos[b].z - m.pos[a].z) + 0.3, 1e-12);
    EXPECT_NEAR(D.lines[1].b.z, (m.pos[a].z + m.pos[b].z) / 2 + 0.4, 1e-12);
    EXPECT_EQ(D.lines[3].b.x, m.pos[b].x);
    D.lines.clear();
    // Without the WARPED flag the leg is a single line again, so a tetrahedron gives six lines for
    // its six legs, plus four node labels.
    m.legflags[leg] = 0;
    debug->draw_cell3(D, m, 2, true);
    EXPECT_EQ(D.lines.size(), 6u);
    EXPECT_EQ(D.texts.size(), 4u);
}

TEST_F(DebugViews, WholeMeshPanelViewOnlyFor2dAnd3dMeshesWithNodes) {
    TestMesh line;
    line.set_basis(1, 1, 0);
    line.new_node({0, 0, 0}, 0);
    line.new_node({1, 0, 0}, 0);
    line.make_cell1(1, 2, 1);
    debug->show_mesh3(line, 0, "line");
    TestMesh empty;
    empty.set_basis(3, 1, 0);
    debug->show_mesh3(empty, 0, "empty");
    // Both refusals are checked together: a 1-D mesh that has nodes, and a 3-D mesh that has none.
    EXPECT_EQ(panel.drawn(), 0u);
    EXPECT_EQ(panel.shown, 0);
    two_tets(m);
    debug->show_mesh3(m, 0, "tets");
    EXPECT_EQ(panel.shown, 1);
    // Two cells of six legs each give 12, so the legs on a shared face are drawn once per cell.
    EXPECT_EQ(count(panel, gray75), 12);
    EXPECT_EQ(count(panel, green), 4);  // the frame
    EXPECT_EQ(panel.axes3, std::vector<std::string>{"PX,PY,PZ"});
    // The question resets the view: a repaint falls back on what is left.
    EXPECT_EQ(debug->mesh, nullptr);
}

TEST_F(DebugViews, MarkedCellsAndFaces) {
    two_tets(m);
    BVector marks;
    marks.resize(2, 2);
    marks[1] = 0;
    marks[2] = 2;
    debug->show_marked_cells3(m, marks, 2, 0, "marked");
    // Only cell 2 is marked and its six legs appear; the unmarked cell is left out rather than
    // drawn in grey.
    EXPECT_EQ(count(panel, blue), 6);
    EXPECT_EQ(count(panel, gray75), 0);
    BVector nodes;
    nodes.resize(m.nnodes, m.nnodes);
    // A leg is drawn only when both its end nodes are marked, so marking two nodes selects the one
    // leg between them.
    nodes[2] = nodes[3] = 1;
    RecordingDrawing fresh;
    debug->panel = &fresh;
    debug->show_marked_faces3(m, nodes, 0, "faces");
    EXPECT_EQ(count(fresh, magenta), 2);  // leg 2-3 in both cells
}

TEST_F(DebugViews, CellPanelViewShowsNeighboursAndTheCell) {
    grid3(m);
    debug->show_mesh(m, 4, 0, "cell");
    EXPECT_EQ(panel.shown, 1);
    // The cell last, in red, after its neighbours in green.
    std::vector<int> p = pens(panel);
    ASSERT_GE(p.size(), 3u);
    // Sides shared with a neighbour are drawn in both colours, so the cell has to come last for
    // its red to remain on top.
    EXPECT_EQ(std::vector<int>(p.end() - 3, p.end()), (std::vector<int>{red, red, red}));
    EXPECT_GT(count(panel, green), 0);
    RecordingDrawing fresh;
    debug->panel = &fresh;
    debug->show_cell_segment(m, 4, {0, 0, 0}, {2, 2, 0}, 0, "segment");
    EXPECT_EQ(fresh.pen_lines.back().second, blue);
    RecordingDrawing nodes;
    debug->panel = &nodes;
    debug->show_nodes(m, 2, 1, 9, 0, true, 0, "two nodes");
    EXPECT_EQ(count(nodes, red), 1);
    EXPECT_TRUE(has_text(nodes, "9"));
}

TEST_F(DebugViews, BatchProgramShowsNothing) {
    DebugMesh::set_views_shown(false);
    grid3(m);
    // With the views switched off, even the calls that ask for a pause return normally, where a
    // shown view would have thrown.
    debug->show_node(m, 5, "Bad node", nullptr, true);
    debug->show_cells(m, "cells", true, 0, 1);
    debug->show_point(m, 1, "cell", {0, 0, 0}, true, 1);
    debug->show_mesh(m, 1, 0, "panel");
    debug->redraw();
    EXPECT_EQ(status.drawn(), 0u);
    EXPECT_EQ(panel.drawn(), 0u);
    EXPECT_EQ(status.shown + panel.shown, 0);
    // No view was stored either, so the redraw above had nothing to repeat.
    EXPECT_EQ(debug->view, 0);
}

}  // namespace
