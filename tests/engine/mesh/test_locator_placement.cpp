// Placing a locator in a loaded cell: local coordinates of global points in
// straight and curved cells (the Newton correction), the mapped points, the
// flags a placement clears, the coordinate operations and the pools.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

#include "LocatorTesting.h"
#include "runtime/BString.h"
#include "toolkit/QuadratureRule.h"

namespace {

using namespace locator_testing;

class LocatorPlacement : public ::testing::Test {
protected:
    static void SetUpTestSuite() { BasisTable::build(); }
};

/// The single-precision 1e37 negated and widened.
constexpr double far_outside = -9.999999933815813e36;

void expect_coords(const Locator& l, const LocalPoint& want, double tol, const char* what) {
    EXPECT_NEAR(l.P, want.P, tol) << what;
    EXPECT_NEAR(l.Q, want.Q, tol) << what;
    EXPECT_NEAR(l.R, want.R, tol) << what;
    EXPECT_NEAR(l.S, want.S, tol) << what;
}

TEST_F(LocatorPlacement, StraightTriangleCoordinatesOfVerticesCentroidAndOutsidePoints) {
    const std::vector<DPoint3> X = {{1, 1, 0}, {4, 2, 0}, {2, 5, 0}};
    LoadedCell c(2, 1, 0, X);
    Locator& l = c.loc();
    struct Case {
        LocalPoint want;
        const char* what;
    } cases[] = {{local(1, 0, 0), "vertex 1"},
                 {local(0, 1, 0), "vertex 2"},
                 {local(0, 0, 1), "vertex 3"},
                 {local(1. / 3, 1. / 3, 1. / 3), "centroid"},
                 {local(0.5, 0.7, -0.2), "beyond side 3"},
                 {local(-0.1, 0.6, 0.5), "beyond side 1"}};
    for (const Case& k : cases) {
        const DPoint3 p = straight_point(X, k.want);
        l.localize(p);
        expect_coords(l, k.want, 1e-14, k.what);
        EXPECT_EQ(l.x, p.x) << "the global point stays the given one";
        EXPECT_EQ(l.y, p.y);
    }
    // inside accepts a smallest coordinate above -tolerance.
    double margin = 0;
    EXPECT_TRUE(l.inside(straight_point(X, local(-0.1, 0.6, 0.5)), 0.11, &margin));
    EXPECT_NEAR(margin, 0.01, 1e-14);
    EXPECT_FALSE(l.inside(straight_point(X, local(-0.1, 0.6, 0.5)), 0.09, &margin));
    EXPECT_NEAR(margin, -0.01, 1e-14);
}

TEST_F(LocatorPlacement, StraightTetrahedronCoordinates) {
    const std::vector<DPoint3> X = {{0, 0, 0}, {2, 0, 0.5}, {0.3, 1.5, 0}, {0.2, 0.1, 1.7}};
    LoadedCell c(3, 1, 0, X);
    Locator& l = c.loc();
    for (const LocalPoint& want : {local(1, 0, 0, 0), local(0, 0, 0, 1),
                                   local(0.25, 0.25, 0.25, 0.25), local(0.4, -0.3, 0.5, 0.4)}) {
        l.localize(straight_point(X, want));
        expect_coords(l, want, 1e-14, "tetrahedron");
    }
    EXPECT_NEAR(l.min_coord(3), -0.3, 1e-14);
}

TEST_F(LocatorPlacement, DegenerateCellsMarkEveryPointFarOutside) {
    LocalPoint out;
    Locator::linear_coords2(out, {0, 0, 0}, {1, 1, 0}, {2, 2, 0}, {0.5, 0.2, 0});
    EXPECT_EQ(out.P, far_outside);
    EXPECT_EQ(out.Q, far_outside);
    EXPECT_EQ(out.R, far_outside);
    // A flat tetrahedron gives the same, never NaN.
    Locator::linear_coords3(out, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {0.2, 0.2, 0.3});
    for (double v : {out.P, out.Q, out.R, out.S}) EXPECT_EQ(v, far_outside);
    EXPECT_EQ(Locator::tet_coords(out, {0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 1, 0}, {0, 0, 0}),
              far_outside);

    LoadedCell c(2, 1, 0, {{0, 0, 0}, {1, 1, 0}, {2, 2, 0}});
    c.loc().localize({0.3, 0.1, 0});
    EXPECT_EQ(c.loc().min_coord(2), far_outside);
}

TEST_F(LocatorPlacement, SegmentNodesLocalizeToUnitCoordinates) {
    for (int order : {1, 2, 3}) {
        LoadedCell c(1, order, 0, {{0, 0, 0}, {2, 0, 0}});
        Locator& l = c.loc();
        l.localize({0, 0, 0});
        expect_coords(l, local(1, 0), 1e-15, "node 1");
        l.localize({2, 0, 0});
        expect_coords(l, local(0, 1), 1e-15, "node 2");
        l.localize({0.5, 0, 0});
        expect_coords(l, local(0.75, 0.25), 1e-15, "quarter point");
    }
}

/// A mildly curved triangle and tetrahedron: the bulges are a few per cent
/// of the edge lengths, so the map stays one-to-one over the cell.
const std::vector<DPoint3> tri_vertices = {{0, 0, 0}, {2, 0.2, 0}, {0.3, 1.8, 0}};
const std::vector<DPoint3> tri_bulges = {{0.06, 0.05, 0}, {-0.05, 0.02, 0}, {0.01, -0.07, 0}};
const std::vector<DPoint3> tet_vertices = {
    {0, 0, 0}, {1.5, 0.1, 0}, {0.2, 1.4, 0.1}, {0.1, 0.2, 1.6}};
const std::vector<DPoint3> tet_bulges = {{0.03, 0.02, -0.01}, {-0.02, 0.01, 0.03},
                                         {0.01, -0.03, 0.02}, {0.02, 0.02, -0.02},
                                         {-0.01, 0.03, 0.01}, {0.03, -0.01, 0.02}};

struct RoundTrip {
    int dim;
    bool curved;
};

class LocalizeRoundTrip : public LocatorPlacement,
                          public ::testing::WithParamInterface<RoundTrip> {};

TEST_P(LocalizeRoundTrip, RandomLocalPointsComeBackFromTheirMappedPoints) {
    const RoundTrip& k = GetParam();
    const bool tri = k.dim == 2;
    LoadedCell c(k.dim, 2, k.curved ? 2 : 1, tri ? tri_vertices : tet_vertices,
                 k.curved ? (tri ? tri_bulges : tet_bulges) : std::vector<DPoint3>{});
    ASSERT_EQ(c.element().curved != 0, k.curved);
    Locator& l = c.loc();
    Locator at;
    at.orient = c.element().orient;
    std::mt19937_64 rng(7);
    std::exponential_distribution<double> e(1.0);
    for (int i = 0; i < 200; ++i) {
        double w[4] = {e(rng), e(rng), e(rng), tri ? 0 : e(rng)};
        const double sum = w[0] + w[1] + w[2] + w[3];
        const LocalPoint want = local(w[0] / sum, w[1] / sum, w[2] / sum, w[3] / sum);
        at.set_coords(want);
        DPoint3 p;
        c.element().map_point(p, at);
        l.localize(p);
        // The correction stops at steps below 1e-6; Newton's quadratic
        // convergence leaves an error of the order of that step squared.
        expect_coords(l, want, 1e-10, "round trip");
    }
}

INSTANTIATE_TEST_SUITE_P(Cells, LocalizeRoundTrip,
                         ::testing::Values(RoundTrip{2, false}, RoundTrip{2, true},
                                           RoundTrip{3, false}, RoundTrip{3, true}));

TEST_F(LocatorPlacement, CurvedCellWithZeroBulgesStopsInTheFirstPass) {
    const std::vector<DPoint3> zero(3, DPoint3{0, 0, 0});
    LoadedCell c(2, 2, 2, tri_vertices, zero);
    ASSERT_TRUE(c.element().curved);
    Locator& l = c.loc();
    const DPoint3 p = straight_point(tri_vertices, local(0.2, 0.3, 0.5));
    LocalPoint straight;
    Locator::linear_coords2(straight, tri_vertices[0], tri_vertices[1], tri_vertices[2], p);
    l.localize(p);
    expect_coords(l, straight, 1e-15, "zero bulges");
    // One pass with the smallest step limit: no restart can rescue it, so
    // convergence must come from the first pass.
    l.set_coords(straight);
    EXPECT_TRUE(l.refine_coords2(1, 0.001));
}

TEST_F(LocatorPlacement, FarPointsKeepTheStraightCoordinates) {
    LoadedCell c(2, 2, 2, tri_vertices, tri_bulges);
    Locator& l = c.loc();
    for (const DPoint3& p : {DPoint3{20, 15, 0}, DPoint3{-15, 2, 0}}) {
        LocalPoint straight;
        Locator::linear_coords2(straight, tri_vertices[0], tri_vertices[1], tri_vertices[2], p);
        ASSERT_GE(straight.P * straight.P + straight.Q * straight.Q + straight.R * straight.R, 25);
        l.localize(p);
        expect_coords(l, straight, 0, "far point");
    }
    // Nearer, the bulges move the coordinates off the straight ones.
    const DPoint3 p = straight_point(tri_vertices, local(0.1, 0.45, 0.45));
    LocalPoint straight;
    Locator::linear_coords2(straight, tri_vertices[0], tri_vertices[1], tri_vertices[2], p);
    l.localize(p);
    EXPECT_GT(std::fabs(l.P - straight.P), 1e-3);
}

TEST_F(LocatorPlacement, QuadratureOfTheMeasureGivesTheBowedArea) {
    // Side 1 runs from (2, 0) to (0, 2); bowing it out by h adds the area of
    // a parabolic segment, (2/3) L h. The measure is quadratic over the cell,
    // so the 7-point rule (degree 5) integrates it exactly.
    const double h = 0.3, L = 2 * std::sqrt(2.0);
    const DPoint3 out{h / std::sqrt(2.0), h / std::sqrt(2.0), 0};
    LoadedCell c(2, 2, 2, {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}}, {out, {0, 0, 0}, {0, 0, 0}});
    QuadratureRule rule;
    rule.select(2, 7);
    Locator& l = c.loc();
    double area = 0;
    for (int i = 1; i <= rule.size(); ++i) {
        l.set_local(rule.points[i]);
        area += rule.weights[i] * l.measure;
    }
    EXPECT_NEAR(area, 2 + 2.0 / 3 * L * h, 1e-13);
}

TEST_F(LocatorPlacement, PlacementsMapThePointAndClearTheFlags) {
    LoadedCell c(2, 2, 1, {{0, 0, 0}, {2, 0, 0}, {0, 1, 0}});
    Locator& l = c.loc();
    l.basis_ok = l.grads_ok = l.normal_ok = l.tangent_ok = 1;
    l.side = 2;
    l.leg = 3;
    l.set_local(local(0.5, 0.25, 0.25));
    EXPECT_DOUBLE_EQ(l.x, 0.5);
    EXPECT_DOUBLE_EQ(l.y, 0.25);
    EXPECT_EQ(l.basis_ok + l.grads_ok + l.normal_ok + l.tangent_ok + l.side + l.leg, 0);

    l.set_local_global(local(0.5, 0.25, 0.25), {7, 8, 9});
    EXPECT_EQ(l.x, 7);
    EXPECT_EQ(l.z, 9);

    l.grads_ok = 1;
    l.set_centroid();
    EXPECT_EQ(l.basis_ok, 1);
    EXPECT_EQ(l.grads_ok, 0);
    EXPECT_NEAR(l.x, 2.0 / 3, 1e-15);
    EXPECT_NEAR(l.y, 1.0 / 3, 1e-15);
    EXPECT_NEAR(l.b[4], 4.0 / 9, 1e-15) << "the basis is evaluated at the centroid";
    EXPECT_NEAR(c.element().center().x, 2.0 / 3, 1e-15);

    Locator other;
    other.P = 0.1;
    other.Q = 0.2;
    other.R = 0.7;
    l.copy_coords(other);
    EXPECT_EQ(l.basis_ok, 0);
    EXPECT_EQ(l.R, 0.7);

    l.basis_ok = 1;
    l.localize({0.2, 0.2, 0});
    EXPECT_EQ(l.basis_ok, 0);
}

TEST_F(LocatorPlacement, AxialCoordinates) {
    struct Case {
        DPoint3 p;
        int axis;
        double r, phi;
    } cases[] = {{{1, 0, -1}, 'x', 1, 1.5 * std::numbers::pi},
                 {{3, 2, 4}, 'y', 5, std::atan2(4.0, 3.0)},
                 {{-1, 5, 0}, 'y', 1, std::numbers::pi},
                 {{1, 2, 3}, 'z', 0, 0},
                 {{1, 2, 3}, 0, 0, 0}};
    for (const Case& k : cases) {
        double r = -1, phi = -1;
        Locator::axial_coords(k.p, k.axis, r, phi);
        EXPECT_NEAR(r, k.r, 1e-15);
        EXPECT_NEAR(phi, k.phi, 1e-15);
    }
    // An axisymmetric element fills the locator's axial coordinates.
    LoadedCell c(2, 1, 0, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    c.element().AXIAL = 'x';
    c.loc().set_local(local(0, 0, 1));
    EXPECT_NEAR(c.loc().axial_r, 1, 1e-15);
    EXPECT_NEAR(c.loc().axial_phi, 0, 1e-15);
}

TEST_F(LocatorPlacement, CoordinateOperations) {
    Locator l;
    l.P = 0.3;
    l.Q = -0.2;
    l.R = 0.2;
    l.S = 0.7;
    EXPECT_EQ(l.min_coord(1), -0.2);
    EXPECT_EQ(l.min_coord(2), -0.2);
    EXPECT_EQ(l.min_coord(4), 0);
    // Equal magnitudes: the later index.
    EXPECT_EQ(l.smallest_abs_coord(2), 3);
    EXPECT_EQ(l.smallest_abs_coord(1), 2);
    EXPECT_EQ(l.smallest_abs_coord(0), 0);
    EXPECT_EQ(l.smallest_coord(3), 2);
    EXPECT_DOUBLE_EQ(l.coord_dot(1, 2, 3), 0.3 - 0.4 + 0.6);
    EXPECT_DOUBLE_EQ(l.coord_dot4(1, 2, 3, 4), 0.3 - 0.4 + 0.6 + 2.8);

    LocalPoint out;
    Locator::lerp_coords(out, local(1, 0, 0, 0), local(0, 0, 1, 0), 0.25);
    EXPECT_DOUBLE_EQ(out.P, 0.75);
    EXPECT_DOUBLE_EQ(out.R, 0.25);

    // P is the fraction along a->b: the weight of b.
    const DPoint3 a{1, 1, 0}, b{3, 1, 0};
    EXPECT_DOUBLE_EQ(Locator::line_coords(out, a, b, a), 0);
    EXPECT_DOUBLE_EQ(out.P, 0);
    EXPECT_DOUBLE_EQ(out.Q, 1);
    Locator::line_coords(out, a, b, b);
    EXPECT_DOUBLE_EQ(out.P, 1);
    EXPECT_DOUBLE_EQ(Locator::line_coords(out, a, b, {1.5, 4, 0}), 0.25);
    EXPECT_DOUBLE_EQ(Locator::tri_coords(out, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0.5, 0.7, 0}),
                     -0.2);

    l.P = 1, l.Q = 2, l.R = 1, l.S = 99;
    l.normalize_coords(2);
    EXPECT_DOUBLE_EQ(l.Q, 0.5);
    EXPECT_EQ(l.S, 99);
}

TEST_F(LocatorPlacement, PrintCoordsByDimension) {
    Locator l;
    l.P = 0.5;
    l.Q = 0.25;
    l.R = 0.25;
    MemoryFile f;
    l.print_coords(f.get(), 1, "AC", "\n");
    l.print_coords(f.get(), 3, nullptr, nullptr);
    BString s;
    const std::string p = s.from_double(0.5).c_str(), q = s.from_double(0.25).c_str(),
                      z = s.from_double(0).c_str();
    EXPECT_EQ(f.text(), "AC(" + p + "," + q + ")\n(" + p + "," + q + "," + q + "," + z + ")");
}

TEST_F(LocatorPlacement, PoolsGrowAndKeepTheirLocators) {
    LocatorPool pool("vquadloc");
    pool.resize(3, 0);
    EXPECT_EQ(pool.count, 3);
    EXPECT_EQ(pool.capacity, 3);
    Locator* kept[4] = {nullptr, pool.slots[1], pool.slots[2], pool.slots[3]};
    for (int k = 1; k <= 3; ++k) ASSERT_NE(kept[k], nullptr);
    pool.resize(2, 0);
    EXPECT_EQ(pool.count, 2);
    EXPECT_EQ(pool.capacity, 3);
    pool.resize(5, 8);
    EXPECT_EQ(pool.capacity, 8);
    for (int k = 1; k <= 3; ++k) EXPECT_EQ(pool.slots[k], kept[k]);
    for (int k = 4; k <= 8; ++k) EXPECT_NE(pool.slots[k], nullptr);
    pool.destruct();
    EXPECT_EQ(pool.capacity, 0);
    EXPECT_EQ(pool.slots, nullptr);
}

}  // namespace

namespace {

using namespace locator_testing;

TEST_F(LocatorPlacement, LoadingNodesFillsPositionsSlicesAndBulges) {
    LoadedCell c(2, 2, 2, tri_vertices, tri_bulges);
    ElementContext& e = c.element();
    EXPECT_EQ(e.XDOF, 6);
    for (int k = 1; k <= 3; ++k) {
        EXPECT_EQ(e.pos[k].x, tri_vertices[k - 1].x);
        EXPECT_EQ(e.xslice[k], tri_vertices[k - 1].x);
        EXPECT_EQ(e.yslice[k], tri_vertices[k - 1].y);
        EXPECT_EQ(e.bulge[k].y, tri_bulges[k - 1].y);
        EXPECT_EQ(e.xslice[3 + k], tri_bulges[k - 1].x);
        EXPECT_EQ(e.yslice[3 + k], tri_bulges[k - 1].y);
    }
    // The curved map: at the midpoint of side 1 the bulge is added in full.
    Locator at;
    at.orient = e.orient;
    at.set_coords(local(0, 0.5, 0.5));
    DPoint3 p;
    e.map_point(p, at);
    EXPECT_NEAR(p.x, (tri_vertices[1].x + tri_vertices[2].x) / 2 + tri_bulges[0].x, 1e-15);
    EXPECT_NEAR(p.y, (tri_vertices[1].y + tri_vertices[2].y) / 2 + tri_bulges[0].y, 1e-15);
    EXPECT_EQ(e.centre_valid, 0);
    e.center();
    EXPECT_EQ(e.centre_valid, 1);

    // A straight cell of the same mesh: the straight count, bulge slices
    // zeroed; a vertex numbered 0 is skipped.
    e.curved = 0;
    e.enodix[3] = 0;
    e.pos[3] = {9, 9, 9};
    e.load_nodes(c.mesh.pos, &c.bulges);
    EXPECT_EQ(e.XDOF, 3);
    EXPECT_EQ(e.pos[3].x, 9);
    EXPECT_EQ(e.centre_valid, 0);
}

}  // namespace

namespace {

using namespace locator_testing;

TEST_F(LocatorPlacement, ACorrectionWithoutASolutionEndsAndReportsFailure) {
    // Side 3 of the unit triangle bowed by (0, -1): y = R (1 + 4Q) - 4Q(1 - Q),
    // so on the line x = Q = -1/4 every point maps to y = 1.25 and the point
    // (-1/4, 0) has no preimage. The Newton matrix is singular on that line,
    // so every pass reuses the zero step of the first: that is no
    // convergence, and the correction gives up after all its attempts.
    LoadedCell tri(2, 2, 2, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 0, 0}, {0, 0, 0}, {0, -1, 0}});
    Locator& l = tri.loc();
    l.localize({-0.25, 0, 0});
    EXPECT_TRUE(std::isfinite(l.P) && std::isfinite(l.Q) && std::isfinite(l.R));
    EXPECT_EQ(l.x, -0.25);
    l.set_coords(local(1.25, -0.25, 0));
    EXPECT_FALSE(l.refine_coords2(10, 1.0));

    // The same in a tetrahedron: leg 3 (nodes 1, 2) bowed by (0, -1, 0) maps
    // the plane x = -1/4 onto y + z = 1.25.
    std::vector<DPoint3> legs(6, DPoint3{0, 0, 0});
    legs[2] = {0, -1, 0};
    LoadedCell tet(3, 2, 2, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, legs);
    Locator& t = tet.loc();
    t.set_coords(local(1.25, -0.25, 0, 0));
    t.x = -0.25, t.y = 0, t.z = 0;
    EXPECT_FALSE(t.refine_coords3(10, 0.5));
    EXPECT_TRUE(std::isfinite(t.P) && std::isfinite(t.S));
}

}  // namespace

TEST(LocatorWithoutElement, LocalizingKeepsJustThePoint) {
    // Domain surfaces are evaluated at points before there is any mesh.
    Locator locator;
    locator.localize(DPoint3{1, 2, 3});
    EXPECT_EQ(locator.x, 1);
    EXPECT_EQ(locator.y, 2);
    EXPECT_EQ(locator.z, 3);
}
