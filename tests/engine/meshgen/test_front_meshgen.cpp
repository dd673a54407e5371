// Region meshing of four small domains (square, L-shape, disk, square with a
// hole) at spacing 0.1: orientation, area, boundary placement, conformity,
// Euler characteristic, cell count, smallest angle and repeatability.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "../control/ControlTesting.h"
#include "FrontFixtures.h"
#include "../solve/StatusRecording.h"
#include "control/PDEData.h"
#include "meshgen/FrontStatus.h"

using namespace eval_testing;
using namespace front_testing;

namespace {

constexpr double h = 0.1;

// One row of the parameter table. The name also becomes part of the test name, so it may hold only
// letters, digits and underscores, and the hole count enters the Euler check.
struct Fixture {
    const char* name;
    Shape shape;
    int holes;
    /// The exact area for the polygons; 0 for the disk, whose total is the
    /// polygon through its boundary nodes.
    double area;
    /// Smallest angle (degrees) of the first faithful run; a change may not
    /// lower it by more than a degree.
    double smallest_angle;
};

const Fixture fixtures[] = {
    {"square", Shape::square, 0, 1.0, 27.88},
    {"ell", Shape::ell, 0, 0.75, 35.85},
    {"disk", Shape::disk, 0, 0, 35.80},
    {"holed", Shape::holed, 1, 0.84, 32.91},
};

// The class serves both kinds of test. Those written with TEST_P run once per row of the table,
// while those written with TEST_F run once and must not call GetParam.
class Meshgen : public GrowthFixture, public testing::WithParamInterface<Fixture> {};

// Half the cross product of two sides from the first corner, positive when the corners run
// counter-clockwise: (0,0), (1,0), (0,1) gives 0.5, and swapping the last two gives -0.5.
double signed_area(const CoreMesh& m, int c) {
    const DPoint3 &a = m.pos[m.nodix(c, 1)], &b = m.pos[m.nodix(c, 2)], &d = m.pos[m.nodix(c, 3)];
    return 0.5 * ((b.x - a.x) * (d.y - a.y) - (b.y - a.y) * (d.x - a.x));
}

/// The smallest interior angle of the cell, degrees.
double smallest_angle(const CoreMesh& m, int c) {
    double least = 180;
    for (int k = 1; k <= 3; ++k) {
        const DPoint3& p = m.pos[m.nodix(c, k)];
        // The indices wrap within 1 to 3: for corner 3, q is corner 1 and r is corner 2.
        const DPoint3& q = m.pos[m.nodix(c, k % 3 + 1)];
        const DPoint3& r = m.pos[m.nodix(c, (k + 1) % 3 + 1)];
        const double ux = q.x - p.x, uy = q.y - p.y, vx = r.x - p.x, vy = r.y - p.y;
        // The arctangent of cross over dot product needs no side lengths and stays accurate for
        // very small and obtuse angles. The absolute value makes the result independent of the
        // cell's orientation.
        const double angle = std::atan2(std::fabs(ux * vy - uy * vx), ux * vx + uy * vy);
        least = std::min(least, angle * 180 / std::numbers::pi);
    }
    return least;
}

/// The area of the polygons through every edge's nodes, signed by the side
/// the region lies on.
double boundary_polygon_area(Meshing& m) {
    // Shoelace sum taken edge by edge. On the unit square run counter-clockwise, the right and top
    // sides add 1 each and the other two add 0, so twice is 2 in total and the area is 1.
    double total = 0;
    const Domain& d = *m.domain;
    for (int e = 1; e <= d.edges.count; ++e) {
        const Edge& edge = *d.edges[e];
        if (!edge.is(edge_alive)) continue;
        const LVector& nodes = m.mesh->enodelist[e];
        double twice = 0;
        // The loop stops one short of the length because each step also reads node k + 1.
        for (int k = 1; k < nodes.length; ++k) {
            const DPoint3 &p = m.mesh->pos[nodes[k]], &q = m.mesh->pos[nodes[k + 1]];
            twice += p.x * q.y - q.x * p.y;
        }
        // An edge with region 1 on its left runs counter-clockwise around it and counts as
        // positive. Any other edge is taken as running the opposite way, so its sum changes sign.
        total += (edge.left_region == 1 ? 0.5 : -0.5) * twice;
    }
    return total;
}

}  // namespace

TEST_P(Meshgen, TheMeshHasTheShapeOfAConformingTriangulation) {
    const Fixture& f = GetParam();
    Meshing m(&slot_, ev(), f.shape, h);
    // An assertion, since everything below reads the finished mesh.
    ASSERT_TRUE(m.front->meshgen("test", 0, ev()));
    const CompMesh& mesh = *m.mesh;
    Domain& d = *m.domain;

    double total = 0, least = 180;
    int cells = 0, worst = 0;
    std::map<std::pair<int, int>, int> edges;
    for (int c = 1; c <= mesh.ncells; ++c) {
        if (!(mesh.cellflags[c] & CellFlags::LIVE)) continue;
        ++cells;
        const double a = signed_area(mesh, c);
        EXPECT_GT(a, 0) << "cell " << c << " is not counter-clockwise";
        total += a;
        const double angle = smallest_angle(mesh, c);
        // The worst cell is kept with its angle so that the summary line at the end can print its
        // corners.
        if (angle < least) least = angle, worst = c;
        for (int k = 1; k <= 3; ++k) {
            const int p = mesh.nodix(c, k), q = mesh.nodix(c, k % 3 + 1);
            // Two neighbouring cells run their common side in opposite directions. Putting the
            // smaller node first gives both the same key, so an inner side ends with a count of 2.
            ++edges[{std::min(p, q), std::max(p, q)}];
        }
    }
    // The disk has no tabulated area: a mesh with straight sides fills the polygon through its
    // boundary nodes, not the circle itself.
    const double expected = f.area > 0 ? f.area : boundary_polygon_area(m);
    // Sums of a few hundred areas of size 0.004 round at about 1e-16 each.
    EXPECT_NEAR(total, expected, 1e-12 * expected);
    EXPECT_NEAR(mesh.expectedarea, expected, 1e-12 * expected);

    // One tolerance serves both ways: boundary nodes must lie closer to their joint or edge than
    // this, and interior nodes farther from every edge.
    const double fuzz = d.tolerance.fuzz;
    int nodes = 0;
    for (int i = 1; i <= mesh.nnodes; ++i) {
        if (!(mesh.nodeflags[i] & NodeFlags::LIVE)) continue;
        ++nodes;
        const DPoint3& p = mesh.pos[i];
        DPoint3 near;
        // The kind decides which table the number in nbdid refers to, the joints or the edges.
        switch (static_cast<EntityKind>(mesh.nodekind[i])) {
            case EntityKind::Joint: {
                const DPoint3& j = d.joints[mesh.nbdid[i]]->position;
                EXPECT_LT(std::hypot(p.x - j.x, p.y - j.y), fuzz) << "joint node " << i;
                break;
            }
            case EntityKind::Edge:
                EXPECT_LT(d.edges[mesh.nbdid[i]]->distance_to(p, fuzz, near), fuzz)
                    << "edge node " << i;
                break;
            default: {
                EXPECT_EQ(d.find_region(p), 1) << "interior node " << i;
                for (int e = 1; e <= d.edges.count; ++e) {
                    EXPECT_GT(d.edges[e]->distance_to(p, fuzz, near), fuzz)
                        << "interior node " << i;
                }
            }
        }
    }
    int boundary_edges = 0;
    for (const auto& [pair, count] : edges) {
        const auto [p, q] = pair;
        // Two boundary nodes alone do not make a boundary side, since a side can cut across a
        // corner between nodes of different edges. The nodes must also share an edge of the
        // domain.
        const bool on_boundary = mesh.nodekind[p] != 0 && mesh.nodekind[q] != 0 &&
                                 mesh.common_edge(p, q) != 0 && count == 1;
        if (count == 1) {
            ++boundary_edges;
            EXPECT_TRUE(on_boundary) << "open edge " << p << "-" << q << " off the boundary";
        } else {
            EXPECT_EQ(count, 2) << "edge " << p << "-" << q;
        }
    }
    int segments = 0;
    for (int e = 1; e <= d.edges.count; ++e) {
        // An edge with n nodes has n - 1 segments. The sum must equal the number of open sides, so
        // no segment may be split or left without a cell.
        if (d.edges[e]->is(edge_alive)) segments += mesh.enodelist[e].length - 1;
    }
    EXPECT_EQ(boundary_edges, segments);
    // Euler's relation, nodes - sides + cells: a single triangle gives 3 - 3 + 1 = 1, and a hole
    // lowers the value by one, so the holed square must give 0.
    EXPECT_EQ(nodes - static_cast<int>(edges.size()) + cells, 1 - f.holes);
    // An equilateral triangle of side h has an area of about 0.433 h * h. The unit square at
    // spacing 0.1 would take about 231 of them, so 116 to 461 cells pass.
    const double ideal = expected / (0.433 * h * h);
    EXPECT_GE(cells, 0.5 * ideal);
    EXPECT_LE(cells, 2 * ideal);
    EXPECT_GE(least, f.smallest_angle - 1);
    const std::string log = out_.text();
    // Complaints about links are looked for in the log, because a mesh can pass the counts above
    // and still have reported trouble on the way.
    EXPECT_EQ(log.find("Bad Link"), std::string::npos);
    EXPECT_EQ(log.find("HAS NO LINKS"), std::string::npos);
    std::printf(
        "%s: %d nodes, %d cells, smallest angle %.2f deg in cell %d (%g,%g) (%g,%g) (%g,%g)\n",
        f.name, nodes, cells, least, worst, mesh.pos[mesh.nodix(worst, 1)].x,
        mesh.pos[mesh.nodix(worst, 1)].y, mesh.pos[mesh.nodix(worst, 2)].x,
        mesh.pos[mesh.nodix(worst, 2)].y, mesh.pos[mesh.nodix(worst, 3)].x,
        mesh.pos[mesh.nodix(worst, 3)].y);
}

TEST_P(Meshgen, MeshingTwiceGivesTheSameMesh) {
    const Fixture& f = GetParam();
    Meshing a(&slot_, ev(), f.shape, h);
    // Both meshings are set up on the same problem before either runs, so anything the first run
    // leaves behind that affects the second would show as a difference.
    Meshing b(&slot_, ev(), f.shape, h);
    ASSERT_TRUE(a.front->meshgen("a", 0, ev()));
    ASSERT_TRUE(b.front->meshgen("b", 0, ev()));
    ASSERT_EQ(a.mesh->nnodes, b.mesh->nnodes);
    ASSERT_EQ(a.mesh->ncells, b.mesh->ncells);
    for (int i = 1; i <= a.mesh->nnodes; ++i) {
        // Coordinates are compared exactly, without a tolerance: a repeated run must go through
        // the same arithmetic in the same order.
        EXPECT_EQ(a.mesh->pos[i].x, b.mesh->pos[i].x) << i;
        EXPECT_EQ(a.mesh->pos[i].y, b.mesh->pos[i].y) << i;
    }
    for (int c = 1; c <= a.mesh->ncells; ++c) {
        for (int k = 1; k <= 3; ++k) EXPECT_EQ(a.mesh->nodix(c, k), b.mesh->nodix(c, k)) << c;
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Meshgen, testing::ValuesIn(fixtures),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Meshgen, TheTreesOfThePlaneGiveTheSameMesh) {
    Meshing flat(&slot_, ev(), Shape::ell, h);
    auto d = std::make_unique<Domain>(&slot_, nullptr);
    build_shape(*d, Shape::ell, h);
    // The sheets are added to the finished shape before the domain is handed over, since the move
    // below leaves d empty.
    d->phoney_sheets();
    Meshing plane(&slot_, ev(), std::move(d));
    ASSERT_TRUE(flat.front->meshgen("flat", 0, ev()));
    ASSERT_TRUE(plane.front->meshgen("plane", 0, ev()));
    ASSERT_EQ(flat.mesh->nnodes, plane.mesh->nnodes);
    ASSERT_EQ(flat.mesh->ncells, plane.mesh->ncells);
    for (int i = 1; i <= flat.mesh->nnodes; ++i) {
        EXPECT_EQ(flat.mesh->pos[i].x, plane.mesh->pos[i].x) << i;
        EXPECT_EQ(flat.mesh->pos[i].y, plane.mesh->pos[i].y) << i;
        EXPECT_EQ(plane.mesh->pos[i].z, 0) << i;
    }
}

TEST_F(Meshgen, TheRegionPictureAndReviewBelongToTheFirstStageOrStageGrid) {
    struct Case {
        int stage;
        bool stagegrid;
        bool shown;
    };
    // The picture is expected in stage 1, or in a later stage when STAGEGRID is set. Stage 2
    // without it must stay silent.
    const Case cases[] = {{1, false, true}, {2, false, false}, {2, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "stage " << c.stage << " stagegrid " << c.stagegrid);
        problem_->no_dialogs = false;
        problem_->domain_review = 1;
        problem_->stage = c.stage;
        problem_->STAGEGRID = c.stagegrid;
        domain_testing::RecordingDrawing drawing;
        problem_->status_drawing = &drawing;
        DialogRecorder dialogs;
        Meshing m(&slot_, ev(), Shape::square, 0.25);
        // A plain expectation rather than an assertion: a failure must not leave the test here, or
        // the problem would keep a pointer to the local drawing.
        EXPECT_TRUE(m.front->meshgen("square", 0, ev()));
        problem_->status_drawing = nullptr;
        const auto calls = dialogs.calls();
        if (c.shown) {
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(calls[0].message, "Region 1");
            EXPECT_EQ(drawing.shown, 1);
            ASSERT_EQ(drawing.frames.size(), 1u);
            EXPECT_EQ(drawing.frames[0].xtitle, "Region 1");
        } else {
            EXPECT_TRUE(calls.empty());
            EXPECT_EQ(drawing.shown, 0);
        }
        // Sheets of an extruded domain show no region picture.
        DialogRecorder sheet_dialogs;
        Meshing s(&slot_, ev(), Shape::square, 0.25);
        EXPECT_TRUE(s.front->meshgen("sheet", 2, ev()));
        EXPECT_TRUE(sheet_dialogs.calls().empty());
    }
}

TEST_F(Meshgen, TwoRegionsMeetConformingAlongTheirCommonEdge) {
    auto d = std::make_unique<Domain>(&slot_, nullptr);
    d->dimension = 2;
    polygon_region(*d, {{0, 0}, {1, 0}, {1, 1}, {0, 1}});
    // The second square runs its side x = 1 as the first square's edge 2,
    // backwards, as the construction leaves a shared edge.
    const int l = d->loops.new_loop();
    // The corners follow the second square counter-clockwise from (1,0) to (1,1). Three new lines
    // join them, and the way back down to (1,0) is edge 2 reversed, entered below as -2.
    const int corners[4] = {joint_at(*d, 1, 0), joint_at(*d, 2, 0), joint_at(*d, 2, 1),
                            joint_at(*d, 1, 1)};
    for (int k = 0; k < 3; ++k) {
        Edge& e = line_between(*d, corners[k], corners[k + 1]);
        e.update_box();
        d->loops.set_edge(l, e.number);
    }
    d->loops.set_edge(l, -2);
    const int r = d->regions.add(includereg, 0, 1);
    d->regions[r]->loops.push(l);
    finish_domain(*d, h);
    // Edge 2 runs upwards from (1,0) to (1,1), so the first square lies on its left and the second
    // on its right. The assertions confirm this layout before the meshing relies on it.
    ASSERT_EQ(d->edges[2]->left_region, 1);
    ASSERT_EQ(d->edges[2]->right_region, 2);
    Meshing m(&slot_, ev(), std::move(d));
    ASSERT_TRUE(m.front->meshgen("pair", 0, ev()));
    const CompMesh& mesh = *m.mesh;
    std::map<std::pair<int, int>, int> edges;
    // Indexed by region number, so slot 0 stays unused.
    double area[3] = {0, 0, 0};
    for (int c = 1; c <= mesh.ncells; ++c) {
        area[mesh.cellreg[c]] += signed_area(mesh, c);
        for (int k = 1; k <= 3; ++k) {
            const int p = mesh.nodix(c, k), q = mesh.nodix(c, k % 3 + 1);
            ++edges[{std::min(p, q), std::max(p, q)}];
        }
    }
    EXPECT_NEAR(area[1], 1, 1e-12);
    EXPECT_NEAR(area[2], 1, 1e-12);
    int open = 0;
    for (const auto& [pair, count] : edges) {
        EXPECT_LE(count, 2);
        if (count == 1) {
            ++open;
            EXPECT_NE(mesh.common_edge(pair.first, pair.second), 0);
        }
    }
    // Each square adds three outer sides of 10 segments. The 10 segments of the common edge have a
    // cell on both sides and are not open; a gap between the squares would raise the count to 80.
    EXPECT_EQ(open, 60) << "the outer boundary only: 6 sides of 10 segments";
    int nodes = 0, cells = 0;
    for (int i = 1; i <= mesh.nnodes; ++i) nodes += (mesh.nodeflags[i] & NodeFlags::LIVE) != 0;
    for (int c = 1; c <= mesh.ncells; ++c) cells += (mesh.cellflags[c] & CellFlags::LIVE) != 0;
    // Joined along a full side, the two squares form one piece without a hole, so the Euler number
    // is 1 and not 2.
    EXPECT_EQ(nodes - static_cast<int>(edges.size()) + cells, 1);
}

namespace {

/// The front's status views, recorded.
class FrontCalls : public FrontStatus {
public:
    FrontCalls() { set_front_status(this); }
    ~FrontCalls() override { set_front_status(nullptr); }
    std::vector<std::string> calls;
    void reset(int traces) override { calls.push_back("reset " + std::to_string(traces)); }
    double last_x() override { return 0; }
    void push_xy(int trace, double, double) override {
        calls.push_back("push " + std::to_string(trace));
    }
    void sync() override { calls.push_back("sync"); }
    void report_value_int(const char*, int) override {}
};

}  // namespace

TEST_F(Meshgen, AMeshStartsTheNodesPlotAfreshAndShowsOnTheJobsGauge) {
    FrontCalls status;
    ProgressRecorder progress;
    int gauge = 0;
    // The gauge is just an address to recognise: its value is not read here, and the progress
    // calls are checked for carrying this same pointer.
    problem_->page_links[4] = &gauge;
    Meshing m(&slot_, ev(), Shape::ell, h);
    ASSERT_TRUE(m.front->meshgen("m", 0, ev()));
    ASSERT_GT(status.calls.size(), 1u);
    EXPECT_EQ(status.calls.front(), "reset 2") << "nodes and cells, before any point";
    // A second reset during the run would discard the points already plotted, so exactly one is
    // expected.
    EXPECT_EQ(std::count(status.calls.begin(), status.calls.end(), "reset 2"), 1);
    EXPECT_NE(std::find(status.calls.begin(), status.calls.end(), "push 1"), status.calls.end());
    ASSERT_FALSE(progress.starts().empty());
    EXPECT_EQ(progress.starts().front(), "Mesh Generation");
    for (const auto& c : progress.calls()) EXPECT_EQ(c.handle, &gauge) << c.request;
}
