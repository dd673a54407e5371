// The 2-D front on tiny hand-built fronts: the four linking steps, the
// vertex choice, the crowded-node pause, untangling of a boundary that
// touches itself, and closure.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "../control/ControlTesting.h"
#include "FrontFixtures.h"
#include "control/PDEData.h"
#include "meshgen/FrontMesh.h"

using namespace eval_testing;
using namespace front_testing;

namespace {

constexpr double E = 0.1;  ///< The uniform spacing of every test front.

/// A front of region 1 over target nodes placed at given points; spacing E
/// everywhere (no border nodes, so the mesh's size limit applies).
class TinyFront : public FrontEvalFixture {
protected:
    void SetUp() override {
        FrontEvalFixture::SetUp();
        d = std::make_unique<Domain>(&slot_, nullptr);
        d->dimension = 2;
        d->regions.add(includereg, 0, 1);
        target = std::make_unique<CompMesh>(&slot_, 1, 0);
        target->set_basis(2, 1, 1);
        target->spacinglimit = E;
        target->borderlists.Resize(1, 1);
        front = std::make_unique<NodeFront2d>(&slot_, target.get(), d.get(), 1e36, 4);
        front->region = 1;
    }
    void TearDown() override {
        front.reset();
        target.reset();
        d.reset();
        FrontEvalFixture::TearDown();
    }
    FrontMesh& fm() { return *front->mesh; }

    /// Target nodes at the points; their numbers.
    std::vector<int> nodes(const std::vector<DPoint2>& points) {
        std::vector<int> out;
        for (const DPoint2& p : points) {
            const int n = target->new_node({p.x, p.y, 0}, 0);
            target->nodekind[n] = static_cast<uint8_t>(EntityKind::Edge);
            target->nodescale[n] = E;
            out.push_back(n);
        }
        return out;
    }
    /// The closed chain through the target nodes in the given order.
    void loop(const std::vector<int>& chain) {
        for (size_t k = 0; k < chain.size(); ++k) {
            front->activate(chain[k], chain[(k + 1) % chain.size()], 1, 1e-9);
        }
    }
    /// Untangles, links the segments and computes every vertex, with the
    /// clearance of the growth.
    void ready() {
        front->clearance_factor = 0.5;
        ASSERT_TRUE(front->bifurcate(ev()));
        fm().resolve_nabors1();
        front->node_resize();
        for (int n = 1; n <= fm().nnodes; ++n) front->vertex_data(n, ev());
    }
    /// The front node standing for target node t.
    int front_node(int t) {
        for (int n = 1; n <= fm().nnodes; ++n) {
            if (fm().parent[n] == t) return n;
        }
        return 0;
    }
    int live_front_nodes() {
        int live = 0;
        for (int n = 1; n <= fm().nnodes; ++n) live += (fm().nodeflags[n] & NodeFlags::LIVE) != 0;
        return live;
    }
    std::vector<int> cell(int c) {
        return {target->nodix(c, 1), target->nodix(c, 2), target->nodix(c, 3)};
    }
    /// A front whose vertex P at the origin has the interior angle (degrees)
    /// between P -> B along +x and P -> A, sides of length s; the loop closes
    /// far away. Returns the front node of P.
    int vertex_front(double degrees, double s) {
        const double t = degrees * std::numbers::pi / 180;
        const auto n = nodes({{0, 0},
                              {s, 0},
                              {6 * E, 0},
                              {6 * E, 6 * E},
                              {-6 * E, 6 * E},
                              {s * std::cos(t), s * std::sin(t)}});
        loop(n);
        ready();
        return front_node(n[0]);
    }

    std::unique_ptr<Domain> d;
    std::unique_ptr<CompMesh> target;
    std::unique_ptr<NodeFront2d> front;
};

}  // namespace

TEST_F(TinyFront, ATriangularLoopClosesWithOneTriangle) {
    const auto n = nodes({{0, 0}, {E, 0}, {0, E}});
    loop(n);
    ready();
    ASSERT_TRUE(front->easy_links(front_node(n[0]), ev()));
    ASSERT_EQ(target->ncells, 1);
    EXPECT_EQ(cell(1), (std::vector<int>{n[0], n[1], n[2]})) << "(P, B, A)";
    EXPECT_EQ(live_front_nodes(), 0);
}

TEST_F(TinyFront, AFourNodeLoopSplitsAlongItsShorterDiagonal) {
    struct Case {
        const char* what;
        double wide;  ///< x of B and -x of A; the loop P, B, AA, A is a rhombus.
        std::vector<std::vector<int>> cells;
    };
    // P = 0 (bottom), B = 1 (right), AA = 2 (top), A = 3 (left).
    const Case cases[] = {
        {"P-AA shorter", 2 * E, {{0, 1, 2}, {0, 2, 3}}},
        {"A-B shorter", 0.5 * E, {{0, 1, 3}, {3, 1, 2}}},
        {"equal: A-B", E, {{0, 1, 3}, {3, 1, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();  // a fresh fixture per case
        SetUp();
        const auto n = nodes({{0, -E}, {c.wide, 0}, {0, E}, {-c.wide, 0}});
        loop(n);
        ready();
        ASSERT_TRUE(front->easy_links(front_node(n[0]), ev()));
        ASSERT_EQ(target->ncells, 2);
        for (int k = 0; k < 2; ++k) {
            const std::vector<int>& want = c.cells[k];
            EXPECT_EQ(cell(k + 1), (std::vector<int>{n[want[0]], n[want[1]], n[want[2]]}));
        }
        EXPECT_EQ(live_front_nodes(), 0);
    }
}

TEST_F(TinyFront, ASharpVertexClosesWithItsChordByItsAngleAndLength) {
    // E is walked from A towards B: between E and 1.05 E for uniform spacing.
    struct Case {
        double degrees, chord;  ///< chord in units of E
        bool closed;
    };
    const Case cases[] = {
        {90, 1.2, true},   // right angle: c < 1.42 E
        {90, 1.5, false},  // beyond 1.42 E
        {95, 1.2, false},  // obtuse: only c < E
        {95, 0.9, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.degrees << " deg, chord " << c.chord);
        TearDown();  // a fresh fixture per case
        SetUp();
        const double s = c.chord * E / (2 * std::sin(c.degrees * std::numbers::pi / 360));
        const int P = vertex_front(c.degrees, s);
        EXPECT_EQ(front->link_vertex(P, ev()), c.closed);
        EXPECT_EQ(target->ncells, c.closed ? 1 : 0);
        EXPECT_EQ(live_front_nodes(), c.closed ? 5 : 6);
    }
}

TEST_F(TinyFront, AWideVertexWithALongChordAdvancesByTwoPoints) {
    // |A - B| >= 2.4 vscale(P): the one-point advance is not tried.
    const double s = 1.5 * E;
    int P = vertex_front(130, s);
    ASSERT_LT(front->vcosine[P], -0.5);
    const int before = target->nnodes;
    ASSERT_TRUE(front->advance2d(P, ev(), -0.999));
    EXPECT_EQ(target->ncells, 3);
    EXPECT_EQ(target->nnodes, before + 2);
    EXPECT_EQ(live_front_nodes(), 7);
    for (int c = 1; c <= 3; ++c) {
        const DPoint3 &a = target->pos[target->nodix(c, 1)], &b = target->pos[target->nodix(c, 2)],
                      &q = target->pos[target->nodix(c, 3)];
        EXPECT_GT((b.x - a.x) * (q.y - a.y) - (b.y - a.y) * (q.x - a.x), 0) << c;
    }
    // A nearly straight vertex gets nothing and waits for its neighbours.
    TearDown();  // a fresh fixture per case
    SetUp();
    P = vertex_front(178, s);
    ASSERT_LT(front->vcosine[P], -0.999);
    EXPECT_FALSE(front->advance2d(P, ev(), -0.999));
    EXPECT_EQ(target->ncells, 0);
}

TEST_F(TinyFront, TheSharpestLinkableVertexIsPickedFirst) {
    const auto n = nodes({{0, 0}, {E, 0}, {E, E}, {0, E}});
    loop(n);
    ready();
    double best = 0;
    int live = 0;
    EXPECT_EQ(front->pick_vertex(best, live), 1) << "ties go to the lower number";
    EXPECT_EQ(live, 4);
    EXPECT_NEAR(best, 0, 1e-12);
    front->vcosine[3] = 0.5;
    front->vcosine[4] = 0.5;
    EXPECT_EQ(front->pick_vertex(best, live), 3);
    front->linkable[3] = 0;
    EXPECT_EQ(front->pick_vertex(best, live), 4);
    // Reflex vertices (-2) are never served.
    for (int k = 1; k <= 4; ++k) front->vcosine[k] = -2;
    EXPECT_EQ(front->pick_vertex(best, live), 0);
    EXPECT_EQ(best, -2);
    for (int k = 1; k <= 4; ++k) front->linkable[k] = 0;
    front->vcosine[1] = 0.9;
    EXPECT_EQ(front->pick_vertex(best, live), 0);
    EXPECT_EQ(best, -2);
}

TEST_F(TinyFront, ACrowdedNodePausesOnceAndTheReportIsCleared) {
    problem_->no_dialogs = false;
    DialogRecorder dialogs;
    target->nodecellmax = 0;  // every cell list is too long: the last node of the cell
    // (P, B, A) is reported; P is the first 45 degree corner, (E, 0), so A = (0, 0).
    const auto n = nodes({{0, 0}, {E, 0}, {0, E}});
    loop(n);
    ready();
    EXPECT_EQ(front->linkup(ev()), 1);
    EXPECT_EQ(target->crowdednode, 0);
    const auto calls = dialogs.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].message,
              "Recursive Gridding at (0,0)\nThe gridder seems to be overlaying\n"
              "multiple cells on the same area.");
}

TEST_F(TinyFront, AFigureEightBifurcatesIntoTwoLoopsAtAnImageCopy) {
    // Two triangles touching at the origin.
    const auto n = nodes({{0, 0}, {E, 0}, {E, E}, {-E, -E}, {0, -E}});
    loop({n[0], n[1], n[2]});
    loop({n[0], n[3], n[4]});
    ASSERT_EQ(fm().nnodes, 5);
    ready();
    ASSERT_EQ(fm().nnodes, 6);
    const int copy = 6;
    EXPECT_EQ(fm().parent[copy], n[0]);
    EXPECT_TRUE(fm().is_image_pair(front_node(n[0]), copy));
    EXPECT_EQ(fm().nodekind[copy], static_cast<uint8_t>(EntityKind::Edge));
    for (int k = 1; k <= 6; ++k) EXPECT_EQ(fm().nodecells[k].length, 2) << k;
    // Each copy sits on one loop: its neighbours are one triangle's.
    int previous = 0, next = 0;
    ASSERT_TRUE(front->vertex_nabors(front_node(n[0]), previous, next));
    EXPECT_EQ(fm().parent[previous], n[2]);
    EXPECT_EQ(fm().parent[next], n[1]);
    ASSERT_TRUE(front->vertex_nabors(copy, previous, next));
    EXPECT_EQ(fm().parent[previous], n[4]);
    EXPECT_EQ(fm().parent[next], n[3]);
    // Both loops then close.
    EXPECT_EQ(front->linkup(ev()), 2);
    EXPECT_EQ(target->ncells, 2);
}

TEST_F(TinyFront, NodeCopiesStayImagesWhenTheFrontIsCompressed) {
    // A lone triangle (front nodes 1-3), then a figure eight whose shared
    // node 4 gets the copy 9.
    const auto far = nodes({{5 * E, 5 * E}, {6 * E, 5 * E}, {5 * E, 6 * E}});
    loop(far);
    const auto n = nodes({{0, 0}, {E, 0}, {E, E}, {-E, -E}, {0, -E}});
    loop({n[0], n[1], n[2]});
    loop({n[0], n[3], n[4]});
    ready();
    ASSERT_TRUE(fm().is_image_pair(4, 9));
    ASSERT_TRUE(front->easy_links(1, ev()));
    front->compress_front();
    ASSERT_EQ(fm().nnodes, 6);
    EXPECT_TRUE(fm().is_image_pair(1, 6));
    EXPECT_EQ(fm().parent[6], n[0]);
    EXPECT_EQ(front->linkup(ev()), 2);
    EXPECT_EQ(target->ncells, 3);
}

TEST_F(TinyFront, ThreeSegmentsAtANodeBreakTheBoundary) {
    problem_->no_dialogs = false;
    DialogRecorder dialogs;
    const auto n = nodes({{0, 0}, {E, 0}, {0, E}, {-E, 0}});
    loop({n[0], n[1], n[2]});
    front->activate(n[0], n[3], 1, 1e-9);
    domain_testing::RecordingDrawing drawing;
    problem_->status_drawing = &drawing;
    EXPECT_FALSE(front->bifurcate(ev()));
    problem_->status_drawing = nullptr;
    // The failure picture: every segment, and the node marked twice.
    EXPECT_EQ(drawing.plane_lines.size(), 4u);
    ASSERT_GE(drawing.labels.size(), 2u);
    const auto& mark = drawing.labels.back();
    EXPECT_EQ(mark.text, "X");
    EXPECT_EQ(mark.at.x, 0);
    EXPECT_EQ(mark.at.y, 0);
    EXPECT_EQ(drawing.labels[drawing.labels.size() - 2].h, 0.4);
    const auto calls = dialogs.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].message, "Region 1 Boundary is broken at (0,0,0)");
    EXPECT_NE(out_.text().find("Region 1 Boundary is broken at (0,0,0)"), std::string::npos);
}

TEST_F(TinyFront, ARegionThatClosesAtOnceIsGrown) {
    const auto n = nodes({{0, 0}, {E, 0}, {E, E}, {0, E}});
    loop(n);
    ready();
    EXPECT_TRUE(front->growfront2("square", 1, ev()));
    EXPECT_EQ(front->clearance_factor, 0.5);
    EXPECT_EQ(target->ncells, 2);
    EXPECT_EQ(fm().nnodes, 0) << "compressed after closing";
}

TEST_F(TinyFront, AClockwiseFrontIsNotClosed) {
    const auto n = nodes({{0, 0}, {0, E}, {E, E}, {E, 0}});
    loop(n);
    ready();
    for (int k = 1; k <= 4; ++k) EXPECT_EQ(front->vcosine[k], -2) << "every vertex is reflex";
    const char* message = "Frontal Mesh Not Closed\n4 Unlinked Joints at (0,0)";
    {
        problem_->no_dialogs = false;
        DialogRecorder dialogs;
        EXPECT_FALSE(front->growfront2("square", 1, ev()));
        EXPECT_EQ(target->ncells, 0);
        const auto calls = dialogs.calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].message, message);
        EXPECT_NE(out_.text().find(message), std::string::npos) << "titles the front's listing";
    }
    // Without questions the run stops with the message.
    problem_->no_dialogs = true;
    try {
        front->growfront2("square", 1, ev());
        ADD_FAILURE() << "no stop";
    } catch (const RTException& e) {
        EXPECT_EQ(e.category, stop_exec);
        EXPECT_STREQ(e.message.get(), message);
    }
}

TEST_F(TinyFront, EachPairOfAnUntangledNodeIsNudgedToTheLeftOfItsWay) {
    // The first pair (from (E, E) on to (E, 0)) stays on the node, the second
    // (from (0, -E) on to (-E, -E)) goes to the copy; each moves by
    // 1e-9 (g x (E - Ts)), g the surface gradient as evaluated.
    struct Case {
        const char* what;
        const char* gz;  ///< z of the gradient; none: a gradient that always fails
        double g;        ///< the z of the gradient that moves the nodes
    };
    const Case cases[] = {
        {"the plane's gradient", "1", 1},
        {"not normalised", "2", 2},
        {"failing everywhere: the mapping normal", nullptr, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();  // a fresh fixture per case
        SetUp();
        Tree* gradient = c.gz != nullptr
                             ? new Tree(Reader("0").read(), Reader("0").read(), Reader(c.gz).read())
                             : Reader("LEAF(16, 1)").read();
        front->gradient = gradient;
        const auto n = nodes({{0, 0}, {E, 0}, {E, E}, {-E, -E}, {0, -E}});
        loop({n[0], n[1], n[2]});
        loop({n[0], n[3], n[4]});
        ASSERT_TRUE(front->bifurcate(ev()));
        const DPoint3 first = fm().pos[front_node(n[0])], copy = fm().pos[6];
        EXPECT_NEAR(first.x, 1e-9 * c.g * E, 1e-24);
        EXPECT_NEAR(first.y, 0, 1e-24);
        EXPECT_NEAR(copy.x, 0, 1e-24);
        EXPECT_NEAR(copy.y, -1e-9 * c.g * E, 1e-24);
        front->gradient = nullptr;
        Free_Tree(&gradient);
    }
}

TEST_F(TinyFront, AVertexFacingTheFrontAcrossAGapSplitsItIntoTwoLoops) {
    // A U-shaped front: P on the bottom faces K at the bottom of a slot
    // that comes down from the top.
    const auto n = nodes({{-E, 0},
                          {0, 0},
                          {E, 0},
                          {2 * E, 0},
                          {2 * E, 3 * E},
                          {0.6 * E, 3 * E},
                          {0.6 * E, 0.9 * E},
                          {0, 0.9 * E},
                          {-0.6 * E, 0.9 * E},
                          {-0.6 * E, 3 * E},
                          {-2 * E, 3 * E},
                          {-2 * E, 0}});
    loop(n);
    ready();
    const int P = front_node(n[1]), K = front_node(n[7]);
    ASSERT_TRUE(front->close_link(P, ev(), 1.42));
    ASSERT_EQ(target->ncells, 2);
    EXPECT_EQ(cell(1), (std::vector<int>{n[1], n[2], n[7]})) << "(P, B, K)";
    EXPECT_EQ(cell(2), (std::vector<int>{n[1], n[7], n[0]})) << "(P, K, A)";
    EXPECT_EQ(fm().parent[P], n[7]);
    EXPECT_EQ(fm().pos[P].y, 0.9 * E);
    auto loop_length = [&](int node) {
        int count = 0, first = front->out_segment(node);
        for (int s = first; s > 0 && count < 20; s = fm().nabor(s, 1)) {
            ++count;
            if (fm().nabor(s, 1) == first) break;
        }
        return count;
    };
    EXPECT_EQ(loop_length(P), 6) << "P, B and the right side of the slot";
    EXPECT_EQ(loop_length(K), 6) << "K, the left side of the slot and A";
    EXPECT_EQ(live_front_nodes(), 12);

    // A wide slot whose bottom comes near P makes thin triangles: below a
    // tenth of the equilateral area ((K - P) x (A - P) < 0.0866 hP hA)
    // nothing is joined.
    for (const double y : {0.05, 0.2}) {
        SCOPED_TRACE(y);
        TearDown();  // a fresh fixture per case
        SetUp();
        const auto m = nodes({{-E, 0},
                              {0, 0},
                              {E, 0},
                              {2 * E, 0},
                              {2 * E, 3 * E},
                              {1.5 * E, 3 * E},
                              {1.5 * E, y * E},
                              {0, y * E},
                              {-1.5 * E, y * E},
                              {-1.5 * E, 3 * E},
                              {-2 * E, 3 * E},
                              {-2 * E, 0}});
        loop(m);
        ready();
        EXPECT_EQ(front->close_link(front_node(m[1]), ev(), 1.42), y > 0.0866);
    }
}

TEST_F(TinyFront, TheWallDistanceIsWhereTheDirectionMeetsTheFront) {
    // P at the middle of the bottom of the unit square; the segments at P
    // do not count, so each ray ends on the top or a side.
    const auto n = nodes({{0, 0}, {0.5, 0}, {1, 0}, {1, 1}, {0, 1}});
    loop(n);
    ready();
    const int P = front_node(n[1]);
    const double diagonal = std::sqrt(0.5);
    struct Case {
        const char* what;
        DPoint3 direction;
        double distance;
    };
    const Case cases[] = {
        {"up to the top", {0, 1, 0}, 1.0},
        {"up and right to the right side", {1, 1, 0}, diagonal},
        {"up and left to the left side", {-1, 1, 0}, diagonal},
        {"steeply right to the top", {0.25, 1, 0}, std::hypot(0.25, 1.0)},
        {"down out of the square: nothing", {0, -1, 0}, 10.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const double l = std::hypot(c.direction.x, c.direction.y);
        const DPoint3 t{c.direction.x / l, c.direction.y / l, 0};
        // Rounding of the crossing point only: a few units of 1e-16.
        EXPECT_NEAR(front->hit_wall(P, t, 0, 10.0), c.distance, 1e-12);
        // The limit caps the distance.
        EXPECT_EQ(front->hit_wall(P, t, 0, 0.5), 0.5);
    }
}
