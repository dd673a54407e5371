// The front base and the 2-D front: construction and sheet mapping, the
// boundary spacing of the mesh, the front's target spacing with the
// curvature limit on a paraboloid sheet, the walk of one spacing, the
// vertex data of small chains and the progress report.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "../domain/DomainTesting.h"
#include "../expr/EvalTestSupport.h"
#include "control/PDEData.h"
#include "host/Progress.h"
#include "domain/Domain.h"
#include "expr/Evaluator.h"
#include "mesh/CompMesh.h"
#include "meshgen/FrontMesh.h"
#include "meshgen/FrontStatus.h"
#include "meshgen/NodeFront2d.h"

using namespace eval_testing;

namespace {

class Front2d : public EvalFixture {
protected:
    void SetUp() override {
        EvalFixture::SetUp();
        d = std::make_unique<Domain>(&slot_, nullptr);
        d->dimension = 2;
        evaluator = std::make_unique<BorrowedEvaluator>(ctx_->index);
        target = std::make_unique<CompMesh>(&slot_, 1, 0);
        target->set_basis(2, 1, 1);
        target->spacinglimit = 10;
        target->borderlists.Resize(1, 1);
    }
    void TearDown() override {
        front.reset();
        target.reset();
        evaluator.reset();
        d.reset();
        EvalFixture::TearDown();
    }
    Evaluator& ev() { return *evaluator->get(); }
    /// The front over region 1 with the surface of the text (the plane
    /// when none).
    NodeFront2d& make_front(const char* surface_text = nullptr) {
        d->regions.add(includereg, 0, 1);
        if (surface_text != nullptr) {
            d->sheetfuns.push(Reader(surface_text).read());
            d->sheet_fun_2d();
        } else {
            d->phoney_sheets();
        }
        front = std::make_unique<NodeFront2d>(&slot_, target.get(), d.get(), 1e36, 4);
        front->region = 1;
        front->surface = d->surface_of(1);
        front->gradient = d->surface_gradient_of(1);
        return *front;
    }
    /// A border node of the target mesh with its spacing.
    void border_node(const DPoint3& p, double spacing) {
        const int node = target->new_node(p, 0);
        target->borderlists[1].push(node, spacing);
    }
    std::unique_ptr<Domain> d;
    std::unique_ptr<BorrowedEvaluator> evaluator;
    std::unique_ptr<CompMesh> target;
    std::unique_ptr<NodeFront2d> front;
};

TEST_F(Front2d, ConstructionBindsTheWorkingMeshAndTakesTheDomainSizes) {
    d->max_cell = 7;
    d->aspect = 3;
    problem_->REJECT_FACELINK = 0;
    NodeFront2d with(&slot_, target.get(), d.get(), 1e36, 4);
    EXPECT_EQ(with.max_cell, 7);
    EXPECT_EQ(with.aspect, 3);
    EXPECT_EQ(with.has_domain, 1);
    NodeFront2d without(&slot_, target.get(), nullptr, 1e36, 4);
    EXPECT_EQ(without.max_cell, 1e36);
    EXPECT_EQ(without.aspect, 4);
    EXPECT_EQ(without.has_domain, 0);

    const FrontMesh& m = *with.mesh;
    EXPECT_EQ(m.meshclass, 3);
    EXPECT_EQ(m.box_mode, 0);
    EXPECT_EQ(m.check_face_links, 0);
    EXPECT_EQ(m.max_taco_angle, 1.75);
    EXPECT_EQ(m.min_taco_angle, 0);
    EXPECT_EQ(m.usenodescale, 1);
    EXPECT_EQ(m.dim, 1);
    EXPECT_EQ(m.target, target.get());
    EXPECT_EQ(m.domain, d.get());
    EXPECT_EQ(with.clearance_factor, 1.0);
    EXPECT_EQ(with.size_cap, 100.0);
    EXPECT_EQ(with.border_max, 1e37);
    const DPoint3 expect[] = {{0, 0, 1}, {0, 1, 0}, {1, 0, 0}};
    const DPoint3* got[] = {&with.n, &with.u, &with.v};
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(got[k]->x, expect[k].x);
        EXPECT_EQ(got[k]->y, expect[k].y);
        EXPECT_EQ(got[k]->z, expect[k].z);
    }
}

TEST_F(Front2d, MappingNormalisesAndProjectsOnVAndU) {
    NodeFront2d& f = make_front();
    f.set_mapping({0, 0, 2}, {0, 3, 0});
    EXPECT_EQ(f.n.z, 1);
    EXPECT_EQ(f.u.y, 1);
    EXPECT_EQ(f.v.x, 1);
    const DPoint2 p = f.mapped_point({2, 5, 9});
    EXPECT_EQ(p.x, 2);
    EXPECT_EQ(p.y, 5);
    // A tilted face: n along x, u along z gives v = u x n along y.
    f.set_mapping({4, 0, 0}, {0, 0, 1});
    const DPoint2 q = f.mapped_point({2, 5, 9});
    EXPECT_EQ(q.x, 5);
    EXPECT_EQ(q.y, 9);
    f.set_mapping({0, 0, 0}, {0, 1, 0});
    EXPECT_EQ(f.n.x, 0);
    EXPECT_EQ(f.n.y, 0);
    EXPECT_EQ(f.n.z, 0);
}

TEST_F(Front2d, MappedLinesAndCellsAreDrawnAtTheMappedPoints) {
    NodeFront2d& f = make_front();
    // n along x, u along z: (x, y, z) maps to (y, z).
    f.set_mapping({4, 0, 0}, {0, 0, 1});
    domain_testing::RecordingDrawing drawing;
    f.mapped_line(drawing, {9, 1, 2}, {9, 3, 4});
    ASSERT_EQ(drawing.plane_lines.size(), 1u);
    EXPECT_EQ(drawing.plane_lines[0].xa, 1);
    EXPECT_EQ(drawing.plane_lines[0].yb, 4);
    f.mapped_cell(drawing, {0, 1, 2}, {0, 3, 4}, {0, 5, 7}, 6, 2);
    ASSERT_EQ(drawing.triangles.size(), 1u);
    const auto& t = drawing.triangles[0];
    EXPECT_EQ(t.a.x, 1);
    EXPECT_EQ(t.b.y, 4);
    EXPECT_EQ(t.c.x, 5);
    EXPECT_EQ(t.c.y, 7);
    EXPECT_EQ(t.fill, 6);
    EXPECT_EQ(t.outline, 2);
    EXPECT_EQ(t.edges, 7);  // every edge outlined
}

TEST_F(Front2d, BoundarySpacingGrowsFromTheBorderAndObeysTheEntries) {
    problem_->GROW2D = 0.25;
    border_node({2, 0, 0}, 0.5);
    NVector none;
    double mean = 0;
    EXPECT_DOUBLE_EQ(target->bspace_feature({0, 0, 0}, target->borderlists[1], none, ev(), &mean),
                     1.0);
    EXPECT_DOUBLE_EQ(mean, (2 + 1e37) / 2) << "one border node: the second distance is 1e37";
    border_node({0, 3, 0}, 0.1);
    target->borderlists[1].push(0, 0.001);  // entries of node 0 are ignored
    EXPECT_DOUBLE_EQ(target->bspace_feature({0, 0, 0}, target->borderlists[1], none, ev(), &mean),
                     0.85);
    EXPECT_DOUBLE_EQ(mean, 2.5);
    // Mesh-space entries: a constant caps, a constant 0 evaluates its expression.
    problem_->spacing_list.resize(3);
    problem_->spacing_list[1].value = 0.3;
    Tree* expression = Reader("0.2 + x").read();
    problem_->spacing_list[2].tree = expression;
    NVector entries;
    entries.push(1);
    EXPECT_DOUBLE_EQ(
        target->bspace_feature({0, 0, 0}, target->borderlists[1], entries, ev(), nullptr), 0.3);
    entries.push(2);
    EXPECT_DOUBLE_EQ(
        target->bspace_feature({0.05, 0, 0}, target->borderlists[1], entries, ev(), nullptr), 0.25);
    Free_Tree(&expression);
    problem_->spacing_list.clear();
}

TEST_F(Front2d, FlatSpacingIsCappedByTheBorderMaximum) {
    NodeFront2d& f = make_front();
    problem_->GROW2D = 0.25;
    border_node({2, 0, 0}, 0.5);
    double h = 0;
    EXPECT_TRUE(f.fspace_feature2(h, {0, 0, 0}, ev()));
    EXPECT_DOUBLE_EQ(h, 1.0);
    f.border_max = 0.008;
    EXPECT_TRUE(f.fspace_feature2(h, {0, 0, 0}, ev()));
    EXPECT_DOUBLE_EQ(h, 0.8);
}

TEST_F(Front2d, CurvatureLimitsTheSpacingFarFromTheBorder) {
    // z = (x^2 + y^2)/2 has curvature 1 at the origin in every direction.
    struct Case {
        double gridarc, distance, spacing;
    } cases[] = {
        {30, 10, 30 * std::numbers::pi / 180},
        {90, 10, 1},   // the arc allows more than the border asks
        {30, 0.5, 1},  // near the border: d <= 0.55 h
    };
    for (const Case& c : cases) {
        SetUp();
        NodeFront2d& f = make_front("z - (x^2 + y^2)/2");
        f.curvature_on = 1;
        problem_->GROW2D = 0;
        problem_->GRIDARC = c.gridarc;
        border_node({c.distance, 0, 0}, 1);
        border_node({0, c.distance, 0}, 1);
        double h = 0;
        EXPECT_TRUE(f.fspace_feature2(h, {0, 0, 0}, ev()));
        EXPECT_NEAR(h, c.spacing, 1e-6) << c.gridarc << " " << c.distance;
        TearDown();
    }
}

TEST_F(Front2d, WalkingOneSpacingInUniformSpacing) {
    NodeFront2d& f = make_front();
    for (const double h : {0.5, 1.0, 3.0}) {
        target->spacinglimit = h;
        DPoint3 end{0, 0, 0};
        const DPoint3 t{0.6, 0.8, 0};
        const double r = f.integrate_scale({1, 1, 0}, t, end, ev(), h);
        // Steps of 0.05 h add 0.05 each, so the walk ends after 20 steps
        // (21 when rounding leaves the sum just below 1).
        EXPECT_GE(r, h * (1 - 1e-12));
        EXPECT_LE(r, 1.05 * h * (1 + 1e-12));
        EXPECT_NEAR(end.x - 1, 0.6 * r, 1e-12);
        EXPECT_NEAR(end.y - 1, 0.8 * r, 1e-12);
    }
}

/// The walk of `integrate_scale` written out for one spacing on the plane:
/// the first step from the given spacing, every later one from the fixed.
double plain_walk(const DPoint3& P0, const DPoint3& t, double spacing, double fixed, DPoint3& end) {
    auto norm = [](const DPoint3& a) { return std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z); };
    DPoint3 c = P0;
    double hc = spacing, walked = 0;
    for (;;) {
        const double s = 0.05 * hc, hq = fixed;
        const DPoint3 q{c.x + s * t.x, c.y + s * t.y, c.z + s * t.z};
        walked += norm({q.x - c.x, q.y - c.y, q.z - c.z}) / ((hc + hq) / 2);
        if (walked >= 1) {
            end = q;
            return norm({q.x - P0.x, q.y - P0.y, q.z - P0.z});
        }
        c = q;
        hc = hq;
    }
}

TEST_F(Front2d, AWalkInOneSpacingOnThePlaneIsThePlainWalkAndStaysWithinItsLimit) {
    NodeFront2d& f = make_front();
    const double h = 0.3;
    target->spacinglimit = h;
    // Border spacings above the size limit: the spacing is the limit everywhere.
    border_node({0, 0, 0}, 5);
    border_node({4, 0, 0}, 5);
    f.index_border(1);
    double fixed = 0;
    ASSERT_TRUE(f.fixed_spacing(fixed));
    ASSERT_EQ(fixed, h);
    std::mt19937 random(7);
    std::uniform_real_distribution<double> place(-3, 3), turn(0, 2 * std::numbers::pi),
        ratio(0.05, 20);
    for (int k = 0; k < 2000; ++k) {
        const DPoint3 P0{place(random), place(random), 0};
        const double a = turn(random);
        const DPoint3 t{std::cos(a), std::sin(a), 0};
        const double spacing = h * ratio(random);
        DPoint3 want_end, end{9, 9, 9};
        const double want = plain_walk(P0, t, spacing, h, want_end);
        const double got = f.integrate_scale(P0, t, end, ev(), spacing);
        ASSERT_EQ(got, want) << k;
        ASSERT_EQ(end.x, want_end.x) << k;
        ASSERT_EQ(end.y, want_end.y) << k;
        ASSERT_EQ(end.z, want_end.z) << k;
        // The evaluator is left at the last point, as the push leaves it.
        ASSERT_EQ(ev().locator->x, end.x) << k;
        ASSERT_EQ(ev().locator->y, end.y) << k;
        ASSERT_LT(got, f.walk_limit(P0, t, spacing)) << k;
    }
    // Off the plane, or with a spacing that varies, the limit is not known.
    EXPECT_EQ(f.walk_limit({0, 0, 1}, {1, 0, 0}, h), 1e300);
    EXPECT_EQ(f.walk_limit({0, 0, 0}, {0.6, 0, 0.8}, h), 1e300);
    target->spacinglimit = 10;
    EXPECT_EQ(f.walk_limit({0, 0, 0}, {1, 0, 0}, h), 1e300);
}

TEST_F(Front2d, AWalkWhoseSpacingAlwaysFailsStopsAtItsStart) {
    NodeFront2d& f = make_front("z - (x^2 + y^2)/2");
    f.curvature_on = 1;
    problem_->GRIDARC = 30;
    // A gradient naming a parameter the run does not define: its evaluation
    // fails everywhere.
    Tree* bad = Reader("LEAF(16, 1)").read();
    f.gradient = bad;
    double h = 0;
    ASSERT_FALSE(f.fspace_feature2(h, {0, 2, 0}, ev()));
    DPoint3 end{9, 9, 9};
    const double r = f.integrate_scale({0, 2, 0}, {0, 1, 0}, end, ev(), 1);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(end.x, 0);
    EXPECT_EQ(end.y, 2);
    f.gradient = nullptr;
    Free_Tree(&bad);
}

/// A counter-clockwise chain through the points; segment k runs from node
/// k to node k + 1 (the last back to node 1). Every node scale is 5.
void chain(NodeFront2d& f, Evaluator& ev, const std::vector<DPoint3>& points) {
    FrontMesh& m = *f.mesh;
    for (const DPoint3& p : points) f.new_frontnode(p, ev, 1);
    const int n = static_cast<int>(points.size());
    for (int k = 1; k <= n; ++k) m.make_cell1(k, k % n + 1, 1);
    m.nodescale.resize(m.nnodes, m.nodemax);
    for (int k = 1; k <= n; ++k) m.nodescale[k] = 5;
}

TEST_F(Front2d, VertexDataOfAConvexCorner) {
    NodeFront2d& f = make_front();
    chain(f, ev(), {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
    f.mesh->nodescale[1] = 0.3;
    f.mesh->nodescale[3] = 0.4;
    target->spacinglimit = 2;
    f.vertex_data(2, ev());
    EXPECT_NEAR(f.vcosine[2], 0, 1e-15);
    EXPECT_NEAR(f.protodir[2].x, -std::sqrt(0.5), 1e-15);
    EXPECT_NEAR(f.protodir[2].y, std::sqrt(0.5), 1e-15);
    EXPECT_EQ(f.protodir[2].z, 0);
    EXPECT_EQ(f.vnorm[2].z, 1);
    EXPECT_EQ(f.vscale[2], 0.3);
    EXPECT_EQ(f.linkable[2], 1);
    // The spacing at the chord midpoint wins when it is the smallest.
    target->spacinglimit = 0.1;
    f.vertex_data(2, ev());
    EXPECT_DOUBLE_EQ(f.vscale[2], 0.1);
}

TEST_F(Front2d, ReflexAndPeriodicVerticesOnlyGetTheirCosine) {
    struct Case {
        bool images;
        double vcosine;
    } cases[] = {{false, -2}, {true, -1}};
    for (const Case& c : cases) {
        SetUp();
        NodeFront2d& f = make_front();
        // An L-shape; node 4 at (1, 1) is the re-entrant corner.
        chain(f, ev(), {{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1, 1, 0}, {1, 2, 0}, {0, 2, 0}});
        if (c.images) f.mesh->set_node_image(3, 5);
        f.vscale[4] = 7;
        f.vertex_data(4, ev());
        EXPECT_EQ(f.vcosine[4], c.vcosine);
        EXPECT_EQ(f.vscale[4], 7);
        EXPECT_EQ(f.linkable[4], 0);
        EXPECT_EQ(f.protodir[4].x, 0);
        EXPECT_EQ(f.vnorm[4].z, 0);
        TearDown();
    }
}

/// Status views and gauge that record what they are asked.
class RecordingStatus : public FrontStatus, public ProgressFront {
public:
    std::vector<std::string> calls;
    void reset(int traces) override { calls.push_back("reset " + std::to_string(traces)); }
    double last_x() override { return 4; }
    void push_xy(int trace, double x, double y) override {
        calls.push_back("push " + std::to_string(trace) + " " + std::to_string(int(x)) + " " +
                        std::to_string(int(y)));
    }
    void sync() override { calls.push_back("sync"); }
    void report_value_int(const char* row, int value) override {
        calls.push_back(std::string(row) + " " + std::to_string(value));
    }
    void start(void*, const char*, int, bool) override {}
    void update(void*, int value) override { calls.push_back("gauge " + std::to_string(value)); }
    void increment(void*, int) override {}
    void idle(void*) override {}
};

TEST_F(Front2d, ProgressIsShownOncePerPercentAndOnlyWithStatusViews) {
    NodeFront2d& f = make_front();
    static int services = 0;
    services = 0;
    problem_->service_point = [](PDEData&) { ++services; };
    RecordingStatus status;
    target->expectedarea = 100;
    target->totalarea = 5;
    f.show_progress();  // the batch program: nothing at all
    EXPECT_EQ(services, 0);

    set_front_status(&status);
    set_progress_front(&status);
    f.show_progress();
    EXPECT_EQ(services, 1);
    const int nodes = target->nnodes, cells = target->ncells;
    EXPECT_EQ(
        status.calls,
        (std::vector<std::string>{
            "gauge 5", "push 1 5 " + std::to_string(nodes), "push 2 5 " + std::to_string(cells),
            "sync", "Nodes " + std::to_string(nodes), "Cells " + std::to_string(cells)}));
    status.calls.clear();
    target->totalarea = 5.9;  // less than one more percent
    f.show_progress();
    target->expectedarea = 0;  // unknown total: p = 0
    target->totalarea = 50;
    f.show_progress();
    EXPECT_TRUE(status.calls.empty());
    EXPECT_EQ(services, 1);
    set_front_status(nullptr);
    set_progress_front(nullptr);
}

}  // namespace
