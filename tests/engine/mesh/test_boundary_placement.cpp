// Boundary node placement on a fresh mesh: joint nodes, rows along edges by
// spacing (flat and sloped surfaces), the rounding of the node count,
// periodic copies, table grids and the placement errors.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../expr/EvalTestSupport.h"
#include "domain/Domain.h"
#include "mesh/CompMesh.h"
#include "toolkit/DLinearTable.h"

using eval_testing::EvalFixture;
using eval_testing::Reader;
using testing::HasSubstr;

namespace {

// Each test builds joints and edges in the domain, optionally gives region 1 a surface, and then
// calls place() to fill the mesh rows it checks. The mesh and the domain share one state through
// mesh.domain, so geometry has to be complete before placement. domain_ is declared before mesh_,
// so the mesh is destroyed first, while its domain still exists.
class Placement : public EvalFixture {
protected:
    // Held by pointer: their destructors may raise, the fixture's may not.
    std::unique_ptr<Domain> domain_ = std::make_unique<Domain>();
    std::unique_ptr<CompMesh> mesh_ = std::make_unique<CompMesh>(nullptr, 1, 1);
    Domain& d = *domain_;
    CompMesh& mesh = *mesh_;

    void SetUp() override {
        EvalFixture::SetUp();
        d.tolerance.init();
        mesh.domain = &d;
    }

    int joint(double x, double y, double spacing = 1) {
        const int j = d.joints.add({x, y, 0}, 0);
        d.joints[j]->spacing = spacing;
        return j;
    }
    /// A line in region 1 with the constant spacing s sampled at its ends.
    int line(int a, int b, double s = 1) {
        // The three sample lists run in parallel: entry k of fdist is a distance along the edge,
        // with its spacing in fscale and its point in fpoint. Samples at 0 and at the full length
        // with the same s make the spacing constant.
        const int e = d.edges.make_line_edge(a, b, d.tolerance, "");
        Edge& edge = *d.edges[e];
        edge.regions.push(1);
        edge.fdist.push(0);
        edge.fdist.push(edge.length);
        edge.fscale.push(s);
        edge.fscale.push(s);
        edge.fpoint.push(d.joints[a]->position);
        edge.fpoint.push(d.joints[b]->position);
        return e;
    }
    /// Region 1 lies on F(x, y, z) = 0 with the given gradient components.
    void surface(const char* F, const char* gx, const char* gy, const char* gz) {
        // Region numbers start at 1, so two slots are needed and slot 0 stays null.
        d.sheetreg.assign(2, nullptr);
        d.gradsheet.assign(2, nullptr);
        d.sheetreg[1] = Reader(F).read();
        d.gradsheet[1] = new Tree(Reader(gx).read(), Reader(gy).read(), Reader(gz).read());
    }
    // Joint nodes must come first, because the row of an edge begins and ends with the nodes
    // already made for its two joints.
    void place() {
        BorrowedEvaluator e(ctx_->index);
        mesh.assign_joint_nodes();
        mesh.grid_edges(0, *e);
    }
    std::vector<double> row_x(int e) {
        std::vector<double> xs;
        const LVector& row = mesh.enodelist[e];
        // Rows count from 1, so the loop includes length.
        for (int k = 1; k <= row.length; ++k) xs.push_back(mesh.pos[row[k]].x);
        return xs;
    }
};

}  // namespace

TEST_F(Placement, AFlatEdgeGetsOneNodePerSpacing) {
    const int a = joint(0, 0), b = joint(10, 0);
    const int e = line(a, b);
    place();
    const LVector& row = mesh.enodelist[e];
    // Length 10 at spacing 1 gives 10 intervals, hence 11 nodes: two joint nodes and nine interior
    // ones, with node k at x = k - 1.
    ASSERT_EQ(row.length, 11);
    EXPECT_EQ(row[1], mesh.jnodelist[a][1]);
    EXPECT_EQ(row[11], mesh.jnodelist[b][1]);
    for (int k = 2; k <= 10; ++k) {
        const int v = row[k];
        EXPECT_NEAR(mesh.pos[v].x, k - 1, 1e-12);
        EXPECT_EQ(mesh.nodekind[v], static_cast<uint8_t>(EntityKind::Edge));
        EXPECT_EQ(mesh.nbdid[v], e);
        EXPECT_DOUBLE_EQ(mesh.nodescale[v], 1);
    }
    EXPECT_EQ(mesh.nodekind[row[1]], static_cast<uint8_t>(EntityKind::Joint));
    EXPECT_EQ(mesh.nbdid[row[11]], b);
    EXPECT_EQ(d.fixpoints.length, 0);  // both joints claimed by the edge
}

TEST_F(Placement, ASurfaceSlopedAlongTheEdgeLengthensIt) {
    // z = x + 1: 45 degrees along the edge, f = 1/sqrt(2), N = 14.14.
    surface("z - x - 1", "0 - 1", "0", "1");
    const int a = joint(0, 0), b = joint(10, 0);
    const int e = line(a, b);
    place();
    const LVector& row = mesh.enodelist[e];
    // The 14.14 rounds to 14 intervals, which makes 15 nodes. They are evenly spaced in x by
    // 10/14, about 0.714, so each step is about 1.01 long on the slope.
    ASSERT_EQ(row.length, 15);
    const double step = 10.0 / 14;
    for (int k = 2; k <= 14; ++k) {
        EXPECT_NEAR(mesh.pos[row[k]].x, (k - 1) * step, 1e-12);
        EXPECT_NEAR(mesh.pos[row[k]].z, mesh.pos[row[k]].x + 1, 1e-12);  // on the surface
    }
    // The start joint is lifted onto the surface, the end joint is not.
    EXPECT_NEAR(d.joints[a]->position.z, 1, 1e-12);
    EXPECT_NEAR(mesh.pos[row[1]].z, 1, 1e-12);
    EXPECT_EQ(mesh.pos[row[15]].z, 0);
}

TEST_F(Placement, TheNodeCountRoundsToTheNearestWholeInterval) {
    struct Case {
        double length;
        int interior;
    };
    // The cases sit around the halfway point at spacing 1: 1.4 rounds to one interval and no
    // interior node, 1.5 rounds up to two intervals and one node, 2.6 gives three intervals and
    // two nodes.
    for (const Case c : {Case{1.4, 0}, Case{1.5, 1}, Case{2.6, 2}}) {
        SCOPED_TRACE(c.length);
        // Each case has its own domain and mesh, so no joints, edges or nodes carry over. The
        // fixture's line() works on d, which is why the samples are filled in by hand here.
        Domain fresh;
        fresh.tolerance.init();
        CompMesh m(nullptr, 1, 0);
        m.domain = &fresh;
        const int a = fresh.joints.add({0, 0, 0}, 0), b = fresh.joints.add({c.length, 0, 0}, 0);
        const int e = fresh.edges.make_line_edge(a, b, fresh.tolerance, "");
        Edge& edge = *fresh.edges[e];
        edge.regions.push(1);
        for (double t : {0.0, c.length}) {
            edge.fdist.push(t);
            edge.fscale.push(1);
            edge.fpoint.push({t, 0, 0});
        }
        BorrowedEvaluator ev(ctx_->index);
        m.assign_joint_nodes();
        m.grid_edges(0, *ev);
        ASSERT_EQ(m.enodelist[e].length, c.interior + 2);
        if (c.interior == 1) {
            // Two intervals over 1.5 put the single interior node at 0.75.
            EXPECT_NEAR(m.pos[m.enodelist[e][2]].x, 0.75, 1e-12);
        }
    }
}

TEST_F(Placement, AJointOfNoAliveEdgeStaysAFixedPoint) {
    const int a = joint(0, 0), b = joint(2, 0), loose = joint(1, 1);
    const int c = joint(5, 5), dead_end = joint(6, 5);
    line(a, b);
    const int dead = line(c, dead_end);
    // The flag has to be cleared before place(), so that this edge gets no row and claims neither
    // of its joints.
    d.edges[dead]->flags &= ~edge_alive;
    place();
    const LVector& fixed = d.fixpoints;
    // Joints a and b are claimed by the alive edge. The other three remain, listed in the order in
    // which they were added.
    ASSERT_EQ(fixed.length, 3);
    EXPECT_EQ(fixed[1], mesh.jnodelist[loose][1]);
    EXPECT_EQ(fixed[2], mesh.jnodelist[c][1]);
    EXPECT_EQ(fixed[3], mesh.jnodelist[dead_end][1]);
    EXPECT_EQ(mesh.enodelist[dead].length, 0);
}

TEST_F(Placement, APeriodicImageAgainstItsMasterGetsTheNodesReversed) {
    // The master runs from A to B towards larger x, while the image runs from C to D towards
    // smaller x. The joint pairs A-D and B-C therefore join the start of one edge to the end of
    // the other.
    const int A = joint(0, 0), B = joint(3, 0), C = joint(3, 5), D = joint(0, 5);
    const int s = line(A, B);
    const int t = line(C, D);
    d.edges[t]->pimage = s;
    const int p = d.periodics.one_more();
    Periodic& record = *d.periodics[p];
    record.edge_pairs.set(s, t);
    record.joint_pairs.set(A, D);
    record.joint_pairs.set(B, C);
    record.warp_to.identity();
    // This shift takes the image at y = 5 onto the master at y = 0. The copied nodes are expected
    // at y = 5, so placement has to apply it the other way round.
    record.warp_to.translate(0, -5, 0);
    place();
    EXPECT_THAT(row_x(s), testing::ElementsAre(0, 1, 2, 3));
    const std::vector<double> image = row_x(t);
    ASSERT_EQ(image.size(), 4u);
    // The image row starts at C, where x = 3, so its interior nodes come at x = 2 and then x = 1.
    EXPECT_NEAR(image[1], 2, 1e-12);
    EXPECT_NEAR(image[2], 1, 1e-12);
    const LVector& row = mesh.enodelist[t];
    EXPECT_NEAR(mesh.pos[row[2]].y, 5, 1e-12);
    // The second image node and the third master node both lie at x = 2, and nodeimage links the
    // pair in both directions.
    EXPECT_EQ(mesh.nodeimage[row[2]], mesh.enodelist[s][3]);
    EXPECT_EQ(mesh.nodeimage[mesh.enodelist[s][3]], row[2]);
    EXPECT_EQ(mesh.nbdid[row[2]], t);
    EXPECT_EQ(d.fixpoints.length, 0);
}

TEST_F(Placement, ExtrusionPeriodicRecordsAreSkipped) {
    const int A = joint(0, 0), B = joint(3, 0), C = joint(0, 5), D = joint(3, 5);
    const int s = line(A, B);
    const int t = line(C, D);
    d.edges[t]->pimage = s;
    Periodic& record = *d.periodics[d.periodics.one_more()];
    // With this mark the image edge gets no nodes even though the edge pair is recorded, so the
    // record needs neither joint pairs nor a warp.
    record.extrusion_periodic = 1;
    record.edge_pairs.set(s, t);
    place();
    EXPECT_EQ(mesh.enodelist[t].length, 0);
}

TEST_F(Placement, PlacementErrors) {
    const int a = joint(0, 0), b = joint(1, 0);
    const int e = line(a, b);
    Edge& edge = *d.edges[e];
    edge.regions[1] = 0;
    edge.left_region = 0;
    edge.right_region = 2;
    EXPECT_THAT(error_of([&] { place(); }), HasSubstr("No Region Attached to Edge"));
    EXPECT_THAT(out_.text(), HasSubstr("EDGE 1 LREGION=0 (0,2)"));
    // The region is put back so that the second run gets past the first error and reaches the
    // unification check. place() passes no mesh below, so the unified edge has no row to copy.
    edge.regions[1] = 1;
    edge.unified = 3;
    EXPECT_THAT(error_of([&] { place(); }), HasSubstr("Illegal Sheet Unification"));
}

TEST_F(Placement, TableEdgesMergeCrossingsAtAGridNode) {
    DLinearTable table;
    table.dimension = 2;
    // The grid lines lie at 0, 1, 2 and 3 on both axes.
    for (double v : {0.0, 1.0, 2.0, 3.0}) {
        table.X.push(v);
        table.Y.push(v);
    }
    table.resize(4, 4, 1);
    d.tablesurface = 1;
    d.surface_table = &table;
    // The diagonal meets every grid node it passes: crossings of the
    // vertical and the horizontal line there coincide and become one node.
    const int a = joint(0.5, 0.5), b = joint(2.5, 2.5);
    const int e = line(a, b);
    place();
    const LVector& row = mesh.enodelist[e];
    // The diagonal has four crossings, which merge in pairs at (1, 1) and (2, 2); with the two
    // joints that makes four nodes. Spacing alone would also give four, as a length of 2.83 rounds
    // to three intervals, but at x = 1.17 and 1.83. The position checks tell the two rules apart.
    ASSERT_EQ(row.length, 4);
    EXPECT_NEAR(mesh.pos[row[2]].x, 1, 1e-9);
    EXPECT_NEAR(mesh.pos[row[2]].y, 1, 1e-9);
    EXPECT_NEAR(mesh.pos[row[3]].x, 2, 1e-9);
    // A horizontal edge crosses only the vertical lines.
    Domain flat;
    flat.tolerance.init();
    flat.tablesurface = 1;
    flat.surface_table = &table;
    CompMesh m(nullptr, 1, 0);
    m.domain = &flat;
    const int c = flat.joints.add({0.5, 0.5, 0}, 0), f = flat.joints.add({2.5, 0.5, 0}, 0);
    const int g = flat.edges.make_line_edge(c, f, flat.tolerance, "");
    // No spacing samples are pushed for this edge: its interior nodes come from the crossings with
    // the grid lines at x = 1 and x = 2.
    flat.edges[g]->regions.push(1);
    BorrowedEvaluator ev(ctx_->index);
    m.assign_joint_nodes();
    m.grid_edges(0, *ev);
    ASSERT_EQ(m.enodelist[g].length, 4);
    EXPECT_NEAR(m.pos[m.enodelist[g][2]].x, 1, 1e-9);
    EXPECT_NEAR(m.pos[m.enodelist[g][3]].x, 2, 1e-9);
}

TEST_F(Placement, OrderBnodesSortsByDistanceFromTheStart) {
    // The edge starts at x = 4 and runs towards 0, so a sort by rising x would give the reverse of
    // the expected order.
    const int a = joint(4, 0), b = joint(0, 0);
    const int e = line(a, b);
    place();
    LVector nodes;
    const LVector& row = mesh.enodelist[e];
    for (int k : {3, 5, 1, 4, 2}) nodes.push(row[k]);
    mesh.order_bnodes(e, nodes);
    for (int k = 1; k <= 5; ++k) EXPECT_EQ(nodes[k], row[k]);
}

TEST_F(Placement, FixBoundariesPutsEdgeNodesBackOnEdgeAndSurface) {
    surface("z - 2", "0", "0", "1");
    const int a = joint(0, 0), b = joint(4, 0);
    const int e = line(a, b);
    place();
    const int v = mesh.enodelist[e][2];
    // The second node was placed at x = 1. It is moved off the edge in y and off the surface in z,
    // while x keeps its place along the edge, so the repair should restore y = 0 and z = 2 and
    // leave x alone.
    mesh.pos[v] = {1, 0.3, 7};
    BorrowedEvaluator ev(ctx_->index);
    mesh.fix_boundaries(0, *ev);
    EXPECT_NEAR(mesh.pos[v].x, 1, 1e-12);
    EXPECT_NEAR(mesh.pos[v].y, 0, 1e-12);
    EXPECT_NEAR(mesh.pos[v].z, 2, 1e-12);
}

TEST_F(Placement, AUnifiedEdgeCopiesTheSurfaceBelowOntoThisOne) {
    // The surface below: the plain edge's row from (0, 0) to (3, 0).
    const int a = joint(0, 0), b = joint(3, 0);
    const int e = line(a, b);
    place();
    // This surface: z = 3 over the same joints, the edge unified with edge e
    // of the mesh below.
    Domain upper;
    upper.tolerance.init();
    CompMesh top(nullptr, 1, 0);
    top.domain = &upper;
    const int c = upper.joints.add({0, 0, 3}, 0), f = upper.joints.add({3, 0, 3}, 0);
    const int u = upper.edges.make_line_edge(c, f, upper.tolerance, "");
    // The number is an edge of the mesh below, not of this domain.
    upper.edges[u]->unified = e;
    // This edge has no region list and no spacing samples; left_region names region 1, whose
    // surface z = 3 is set next.
    upper.edges[u]->left_region = 1;
    upper.sheetreg.assign(2, nullptr);
    upper.gradsheet.assign(2, nullptr);
    upper.sheetreg[1] = Reader("z - 3").read();
    upper.gradsheet[1] = new Tree(Reader("0").read(), Reader("0").read(), Reader("1").read());
    BorrowedEvaluator ev(ctx_->index);
    top.assign_joint_nodes();
    // The mesh below must already be placed, since its row for edge e is the source of the copy.
    top.grid_edges(2, *ev, &mesh);
    const LVector& row = top.enodelist[u];
    ASSERT_EQ(row.length, 4);
    EXPECT_EQ(row[1], top.jnodelist[c][1]);
    EXPECT_EQ(row[4], top.jnodelist[f][1]);
    // The interior nodes take x = 1 and x = 2 from the row below and z = 3 from this surface, and
    // they carry this mesh's edge number u rather than e.
    for (int k = 2; k <= 3; ++k) {
        EXPECT_NEAR(top.pos[row[k]].x, k - 1, 1e-12);
        EXPECT_NEAR(top.pos[row[k]].z, 3, 1e-12);
        EXPECT_EQ(top.nbdid[row[k]], u);
        EXPECT_DOUBLE_EQ(top.nodescale[row[k]], 1);
    }
    // The joint nodes stay fixed points: sheet copying does not claim them.
    EXPECT_EQ(upper.fixpoints.length, 2);
}
