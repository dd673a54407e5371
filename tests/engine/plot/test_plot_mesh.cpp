// The plot mesh: its reference arrays through growth, splits and compress,
// its reports, its element loading, contour and field lines and integrals.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "PlotMeshTesting.h"
#include "PlotTesting.h"
#include "meshgen/CoreRefine.h"
#include "plot/PlotBase.h"

namespace {

using namespace mesh_testing;
using namespace plot_mesh_testing;
using plot_testing::PageRecorder;

TEST(PlotMeshArrays, ReferenceArraysFollowNodesCellsSplitsAndCompress) {
    PlotMesh m(nullptr);
    EXPECT_EQ(m.meshclass, 2);
    EXPECT_EQ(m.DOKMAP, 0);
    square_grid(m, 3);
    // The checks below count on cell 4 naming itself, so REFCELL 4 marks a cell that stems from
    // it.
    identity_refs(m);
    ASSERT_TRUE(in_step(m));
    // Side 2 is set on cell 4 alone, so a new cell that names 4 but lost its side in the split
    // would be caught.
    m.refside[4] = 2;
    // A 2-D split: both new cells take their parents' references and the
    // new node is evaluated where it stands.
    const int cells = m.ncells;
    const int n = CoreRefine::split_cell(m, 4);
    ASSERT_GT(n, 0);
    ASSERT_TRUE(in_step(m));
    // The loop below starts at the old count plus one. Without at least one new cell it would
    // check nothing and still pass.
    EXPECT_GT(m.ncells, cells);
    EXPECT_EQ(m.REFPOS[n].x, m.pos[n].x);
    EXPECT_EQ(m.REFPOS[n].y, m.pos[n].y);
    for (int c = cells + 1; c <= m.ncells; ++c) {
        EXPECT_GE(m.REFCELL[c], 1) << c;
        // The split may also cut a neighbour of cell 4, so a new cell can name another parent.
        // Side 2 is then not expected of it.
        if (m.REFCELL[c] == 4) {
            EXPECT_EQ(m.refside[c], 2);
        }
    }
    // A copy moves the references with the entity; compress keeps the step.
    m.copy_cell(1, 4);
    // The destination comes first and the source second: cell 1 now names cell 4.
    EXPECT_EQ(m.REFCELL[1], 4);
    m.delete_cell(2);
    m.mesh_compress();
    EXPECT_TRUE(in_step(m));
    // DOKMAP is still 0, so the splits and the compress left KMAP empty.
    EXPECT_EQ(m.KMAP.length, 0);
    // Turning the maps on late means they must catch up. After one more node their length is the
    // full node count, not 1.
    m.DOKMAP = 1;
    m.more_nodes(m.nnodes, m.nodemax);
    m.new_node({5, 5, 0}, 0);
    EXPECT_EQ(m.KMAP.length, m.nnodes);
    EXPECT_EQ(m.RMAP.length, m.nnodes);
}

TEST(PlotMeshArrays, LineSplitHandsItsReferenceToTheNewCell) {
    PlotMesh m(nullptr, 1);
    line_mesh(m, 2);
    m.REFCELL[1] = 7;
    m.refside[1] = 3;
    const int n = CoreRefine::split_cell(m, 1);
    ASSERT_TRUE(in_step(m));
    // The new cell is appended last, so m.ncells is its number. Cell 1 ran from 0 to 0.5, which
    // puts the new node at 0.25.
    EXPECT_EQ(m.REFCELL[m.ncells], 7);
    EXPECT_EQ(m.refside[m.ncells], 3);
    EXPECT_DOUBLE_EQ(m.REFPOS[n].x, 0.25);
}

TEST(PlotMeshReports, SummaryAndCellRowsCarryTheReferences) {
    PlotMesh m(nullptr);
    two_triangles(m);
    identity_refs(m);
    m.refside[2] = 3;
    MemoryFile file;
    m.mesh_summary(file.get(), "T");
    // The bracketed numbers are array lengths: 4 nodes, 2 cells, and empty maps while DOKMAP is 0.
    EXPECT_NE(file.text().find("REFPOS[4] REFCELL[2] DOKMAP=0 KMAP[0] RMAP[0]\n"),
              std::string::npos);
    MemoryFile cells;
    int width = 0;
    // Row 0 asks for the column head and row 2 for cell 2. Both go to one file, so the expected
    // text is the head followed by the reference cell and side as 2.3.
    m.print_cell_extra(cells.get(), 0, width);
    m.print_cell_extra(cells.get(), 2, width);
    EXPECT_EQ(cells.text(), "| RefC.S  |   2.3");
    EXPECT_EQ(width, 9);
    MemoryFile nodes;
    width = 0;
    m.print_node_extra(nodes.get(), 0, width);
    EXPECT_EQ(width, 24);
    // The title takes 13 characters and 11 blanks follow, which gives the width of 24.
    EXPECT_EQ(nodes.text(), "|   Ref Pos  " + std::string(11, ' '));
}

TEST(PlotMeshLoading, CoefficientsAreTheNodeNumbers) {
    PlotMesh m(nullptr);
    two_triangles(m);
    m.set_basis(2, 2, 1);  // a quadratic solution basis still holds one value per node
    ElementContext e;
    m.load_element(e, 2);
    ASSERT_EQ(e.ecofix.length, 3);
    // A quadratic triangle has six basis functions, yet three coefficients are loaded. As each is
    // a node number, it can index a vector of nodal values directly.
    for (int k = 1; k <= 3; ++k) EXPECT_EQ(e.ecofix[k], m.nodix(2, k));
}

TEST(PlotMeshBoundaryIds, SharedOnlyByBoundaryNodesOfOneId) {
    PlotMesh m(nullptr);
    two_triangles(m);
    for (int n : {1, 2, 3}) {
        m.nodekind[n] = static_cast<uint8_t>(EntityKind::Edge);
        m.nbdid[n] = 5;
    }
    m.nbdid[3] = 6;
    m.nbdid[4] = 5;  // interior kind: no boundary id counts
    // Nodes 1 and 2 agree on 5. Nodes 2 and 3 differ (5 and 6), and node 4 has the number 5 but
    // not the kind, so both of those sides give 0.
    EXPECT_EQ(m.side_bdid(1, 2), 5);
    EXPECT_EQ(m.side_bdid(2, 3), 0);
    EXPECT_EQ(m.side_bdid(1, 4), 0);
    // One differing node is enough to deny the face an id; once node 3 is back at 5, the same face
    // gives 5.
    EXPECT_EQ(m.face_bdid(1, 2, 3), 0);
    m.nbdid[3] = 5;
    EXPECT_EQ(m.face_bdid(1, 2, 3), 5);
}

// ---- contours

TEST(PlotMeshContour, OpenLineAcrossTheSquare) {
    PlotMesh m(nullptr);
    two_triangles(m);
    DVector x;
    nodal(x, m, [](double px, double) { return px; });
    PageRecorder page;
    DPoint2Vector labels;
    MemoryFile print;
    // The level x = 0.5 crosses the bottom side, the diagonal and the top side, hence three
    // points.
    m.draw_contour(page, x, labels, 'a', print.get(), 0.5);
    ASSERT_EQ(page.curves.size(), 1u);
    const auto& pts = page.curves[0].points;
    ASSERT_EQ(pts.size(), 3u);
    // Either direction: (0.5, 0), (0.5, 0.5), (0.5, 1).
    const double y0 = pts.front().y;
    EXPECT_TRUE(y0 == 0 || y0 == 1);
    for (size_t k = 0; k < 3; ++k) {
        EXPECT_DOUBLE_EQ(pts[k].x, 0.5);
        EXPECT_DOUBLE_EQ(pts[k].y, y0 == 0 ? 0.5 * k : 1 - 0.5 * k);
    }
    EXPECT_EQ(page.curves[0].label, "");  // three points carry no label
    // Comparing rfind from position 0 with 0 tests the start of the text, so the points printed
    // after the title are left open.
    EXPECT_EQ(print.text().rfind("\n        CONTOUR a 0.5\n\n", 0), 0u);
}

TEST(PlotMeshContour, LevelOnEveryValueDrawsNothing) {
    PlotMesh m(nullptr);
    two_triangles(m);
    DVector c;
    nodal(c, m, [](double, double) { return 2.0; });
    PageRecorder page;
    DPoint2Vector labels;
    m.draw_contour(page, c, labels, 'b', nullptr, 2.0);
    EXPECT_TRUE(page.curves.empty());
}

TEST(PlotMeshContour, ClosedLineAroundAMaximumIsLabelled) {
    PlotMesh m(nullptr);
    square_grid(m, 5);  // [0, 4]^2, centre node (2, 2)
    DVector hill;
    nodal(hill, m, [](double x, double y) { return 10 - (x - 2) * (x - 2) - (y - 2) * (y - 2); });
    PageRecorder page;
    DPoint2Vector labels;
    // The centre is 10, its four direct neighbours are 9, the diagonal ones 8, and the highest
    // boundary value is 6. Level 8.5 therefore circles the centre without touching the boundary.
    m.draw_contour(page, hill, labels, 'c', nullptr, 8.5);
    ASSERT_EQ(page.curves.size(), 1u);
    const auto& pts = page.curves[0].points;
    ASSERT_GT(pts.size(), 3u);
    EXPECT_DOUBLE_EQ(pts.front().x, pts.back().x);
    EXPECT_DOUBLE_EQ(pts.front().y, pts.back().y);
    EXPECT_EQ(page.curves[0].label, "c");
}

TEST(PlotMeshContour, LineCrossesAMaterialInterfaceThroughContactLinks) {
    PlotMesh m(nullptr);
    square_grid(m, 3);  // [0, 2]^2, materials split at x = 1
    identity_refs(m);
    for (int c = 1; c <= m.ncells; ++c) {
        double cx = 0;
        for (int k = 1; k <= 3; ++k) cx += m.pos[m.nodix(c, k)].x / 3;
        // The centroid decides the material, since a node on x = 1 belongs to cells of both sides.
        m.cellmat[c] = cx < 1 ? 1 : 2;
    }
    PlotBase base(nullptr, 1);
    // This must come after the materials are set. It gives the two sides their own nodes on x = 1
    // and links the cells across as contacts, which the contour has to follow or it would break
    // into two curves.
    m.replicate2(base);
    DVector y;
    nodal(y, m, [](double, double py) { return py; });
    PageRecorder page;
    DPoint2Vector labels;
    m.draw_contour(page, y, labels, 'd', nullptr, 0.5);
    // One line from boundary to boundary, passing x = 1 once.
    ASSERT_EQ(page.curves.size(), 1u);
    const auto& pts = page.curves[0].points;
    const double x0 = pts.front().x, x1 = pts.back().x;
    EXPECT_EQ(std::min(x0, x1), 0.0);
    EXPECT_EQ(std::max(x0, x1), 2.0);
    // The crossing at x = 1 is found from both materials, so a line that recorded it twice would
    // count 2 here.
    int at_interface = 0;
    for (const DPoint2& p : pts) {
        EXPECT_DOUBLE_EQ(p.y, 0.5);
        at_interface += p.x == 1.0;
    }
    EXPECT_EQ(at_interface, 1);
}

TEST(PlotMeshField, LineFollowsTheGradientToTheBoundary) {
    PlotMesh m(nullptr);
    square_grid(m, 3);  // [0, 2]^2
    DVector x;
    nodal(x, m, [](double px, double) { return px; });
    PageRecorder page;
    MemoryFile print;
    // Start near the left boundary inside cell 2 (0,0)-(1,1)-(0,1).
    m.start_field(page, x, {0.1, 0.7, 0}, 2, 3, print.get());
    ASSERT_EQ(page.polys.size(), 1u);
    const auto& pts = page.polys[0].points;
    ASSERT_GE(pts.size(), 2u);
    // The gradient of x is (1, 0), so the line keeps the starting height of 0.7 until it leaves
    // the mesh at x = 2.
    for (const DPoint2& p : pts) EXPECT_NEAR(p.y, 0.7, 1e-12);
    EXPECT_NEAR(pts.back().x, 2.0, 1e-12);
    EXPECT_EQ(print.text().rfind("\n        FIELDLINE 3\n\n0.1  0.7\n", 0), 0u);
}

// ---- integrals

TEST(PlotMeshIntegrate, RulesAreExactForLowDegrees) {
    PlotMesh m(nullptr);
    square_grid(m, 3);
    // Measured in computation-mesh space: REFPOS is the unit square.
    for (int n = 1; n <= m.nnodes; ++n) m.REFPOS[n] = {m.pos[n].x / 2, m.pos[n].y / 2, 0};
    DVector one;
    nodal(one, m, [](double, double) { return 1.0; });
    DVector x(m.nnodes), y(m.nnodes), empty;
    for (int n = 1; n <= m.nnodes; ++n) {
        // The factors are taken from REFPOS as well, so x * y over the unit square is 1/2 * 1/2 =
        // 0.25.
        x[n] = m.REFPOS[n].x;
        y[n] = m.REFPOS[n].y;
    }
    // Rules exact to the rounding of a few dozen products.
    EXPECT_NEAR(m.integrate(one, empty), 1.0, 1e-14);
    // Degree 2 with the three-point rule: exact.
    EXPECT_NEAR(m.integrate(x, y), 0.25, 1e-14);
    // Plot positions do not enter.
    for (int n = 1; n <= m.nnodes; ++n) m.pos[n] = {m.pos[n].x * 7, 3 - m.pos[n].y, 0};
    // The positions were stretched by 7 and mirrored in y, which also turns the cells clockwise.
    // Neither the size nor the sign of the result may change.
    EXPECT_NEAR(m.integrate(x, y), 0.25, 1e-14);

    // On a line the product t * t is of degree 2, which two Gauss points integrate exactly: 1/3
    // over [0, 1].
    PlotMesh line(nullptr, 1);
    line_mesh(line, 4);
    DVector t(line.nnodes);
    for (int n = 1; n <= line.nnodes; ++n) t[n] = line.REFPOS[n].x;
    // The two Gauss points are stored to 13 decimals: 1e-12.
    EXPECT_NEAR(line.integrate(t, t), 1.0 / 3, 1e-12);

    PlotMesh solid(nullptr, 3);
    EXPECT_EQ(solid.integrate(one, empty), 0.0);
}

TEST(PlotMeshBoundary, SidesWithIdsDrawnAtHeight) {
    PlotMesh m(nullptr);
    two_triangles(m, true);
    const int s = m.sidix(1, 3);  // (1, 2)
    m.sbdid[s] = 4;
    PageRecorder page;
    m.draw_3d_boundary(page, 7, 2.5);
    // One side has an id, so the other boundary sides, left without one, must not be drawn.
    ASSERT_EQ(page.zlines.size(), 1u);
    EXPECT_EQ(page.zlines[0].z, 2.5);
    EXPECT_EQ(page.zlines[0].pen, 7);
}

}  // namespace
