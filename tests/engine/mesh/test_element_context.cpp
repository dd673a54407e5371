// The element context: its construction and binding to a mesh, the cell
// measures and their rules, gathers and scatters through the coefficient
// map, the conversion of nodal values into coefficients, the printer and
// the context lists.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

#include "LocatorTesting.h"
#include "MeshTesting.h"
#include "mesh/Basis.h"

namespace {

using namespace locator_testing;

// Checks a context that ties one mesh cell to its bases, index vectors and coefficient slices.
// Binding to a mesh sizes the vectors by dimension and basis; a cell is then loaded, and gathers
// read global vectors through ecofix, which maps local coefficient i to its global number, while
// scatters write back the same way. The gather tests set ecofix by hand, so the expected values
// can be read off the map. Vectors count from 1 throughout. Many tests also lean on state a call
// leaves behind, such as measure, tslice or the remembered gather source, so the order of the
// calls inside a test matters.
TEST(ElementContextState, AFreshContextIsUnboundAndEmpty) {
    ElementContext e;
    EXPECT_EQ(e.bound, 0);
    EXPECT_EQ(e.mesh, nullptr);
    EXPECT_EQ(e.basis, nullptr);
    EXPECT_EQ(e.cell, 0);
    EXPECT_EQ(e.NCOF, 0);
    EXPECT_EQ(e.enodix.length, 0);
    EXPECT_EQ(e.enodix.limit, 0);
    EXPECT_STREQ(e.enodix.name, "enodix");
    EXPECT_STREQ(e.ecofix.name, "ecofix");
    EXPECT_STREQ(e.zslice.name, "zslice");
    EXPECT_STREQ(e.tslice.name, "tslice");
}

// One row of inputs (dim, order, gorder, axis) and the sizes that binding must derive from them.
// ncof follows the solution basis and xdof the geometry basis, so the two differ when the orders
// do.
struct BindCase {
    int dim, order, gorder;
    char axis;
    int ncof, xdof, nbulge, nlegs;
    bool curved;
};

class BindMesh : public ::testing::TestWithParam<BindCase> {};

// The parameters reach the context through set_basis, so this covers the whole path from mesh
// bases to vector lengths rather than bind_mesh alone.
TEST_P(BindMesh, SizesTheContextByTheMeshBasesAndDimension) {
    const BindCase& c = GetParam();
    TestMesh m;
    m.axis = static_cast<uint8_t>(c.axis);
    // Stale values are planted before the bind so that the later checks for 0 and null prove a
    // reset, not just an untouched default.
    m.element.cell = 7;
    m.element.region = 2;
    m.element.tslice_source = &m;
    m.set_basis(c.dim, c.order, c.gorder);  // binds the mesh's own context
    const ElementContext& e = m.element;
    EXPECT_EQ(e.mesh, &m);
    EXPECT_EQ(e.bound, 1);
    EXPECT_EQ(e.basis, m.basis);
    EXPECT_EQ(e.egbasis, m.gbasis);
    EXPECT_EQ(e.lbasis, m.lbasis);
    EXPECT_EQ(e.NCOF, c.ncof);
    EXPECT_EQ(e.ecofix.length, c.ncof);
    EXPECT_EQ(e.NDIM, c.dim);
    EXPECT_EQ(e.curved != 0, c.curved);
    EXPECT_EQ(e.nbulge, c.nbulge);
    EXPECT_EQ(e.bulge.length, c.nbulge);
    // A simplex has dim + 1 vertices and as many sides opposite them: 2 on a line, 3 on a
    // triangle, 4 on a tetrahedron.
    for (int n : {e.enodix.length, e.esidix.length, e.enabor.length, e.pos.length}) {
        EXPECT_EQ(n, c.dim + 1);
    }
    // Legs are counted for tetrahedra alone, which have 6; the expected length is 0 in one and two
    // dimensions.
    EXPECT_EQ(e.elegix.length, c.nlegs);
    EXPECT_EQ(e.XDOF, c.xdof);
    for (int n : {e.xslice.length, e.yslice.length, e.zslice.length}) EXPECT_EQ(n, c.xdof);
    EXPECT_EQ(e.cell, 0);
    EXPECT_EQ(e.region, 0);
    EXPECT_EQ(e.tslice_source, nullptr);
    EXPECT_EQ(e.AXIAL, static_cast<uint8_t>(c.axis));
    // Binding attaches the context's own locator, sized by the solution basis.
    EXPECT_EQ(e.locator.element, &e);
    EXPECT_EQ(e.locator.orient, e.orient);
    EXPECT_EQ(e.locator.b.length, c.ncof);
    // One row for each space direction and one column for each solution coefficient, for example 3
    // by 10 for the quadratic tetrahedron.
    EXPECT_EQ(e.locator.bprime.I, c.dim);
    EXPECT_EQ(e.locator.bprime.J, c.ncof);

    // A second context can be bound to the same mesh; the call returns the mesh's axis code, the
    // value the first context keeps in AXIAL.
    ElementContext other;
    EXPECT_EQ(other.bind_mesh(m), static_cast<uint8_t>(c.axis));
}

// With gorder 0 a first-order solution gets straight geometry, while orders 2 and 3 both get
// quadratic geometry: the cubic triangle has 10 coefficients but 6 geometry ones. Bulges number
// one for each triangle side or tetrahedron leg when curved, and none on a line even though its
// row is curved.
INSTANTIATE_TEST_SUITE_P(Cases, BindMesh,
                         ::testing::Values(BindCase{1, 1, 0, 0, 2, 2, 0, 0, false},
                                           BindCase{1, 3, 0, 'x', 4, 3, 0, 0, true},
                                           BindCase{2, 3, 0, 'y', 10, 6, 3, 0, true},
                                           BindCase{2, 2, 1, 0, 6, 3, 0, 0, false},
                                           BindCase{3, 1, 0, 0, 4, 4, 0, 6, false},
                                           BindCase{3, 2, 0, 'x', 10, 10, 6, 6, true}));

// Going from a quadratic tetrahedron to a linear triangle must shrink every size checked here:
// ecofix goes from 10 to 3, enodix from 4 to 3 and bulge from 6 to 0. Lengths left over from the
// first bind would show up as failures.
TEST(BindMeshAgain, RebindingToAnotherDimensionResizesWhatDiffers) {
    TestMesh m;
    m.set_basis(3, 2, 0);
    m.set_basis(2, 1, 0);
    const ElementContext& e = m.element;
    EXPECT_EQ(e.NDIM, 2);
    EXPECT_EQ(e.enodix.length, 3);
    EXPECT_EQ(e.bulge.length, 0) << "a straight mesh keeps no bulges";
    EXPECT_EQ(e.XDOF, 3);
    EXPECT_EQ(e.ecofix.length, 3);
}

class ElementContextCell : public ::testing::Test {
protected:
    // Runs once for each suite. Gathers is an alias of this fixture but a suite name of its own,
    // so both builds are called again in the same process and have to tolerate that.
    static void SetUpTestSuite() {
        BasisTable::build();
        ElementContext::build_quadratures();
    }
};

TEST_F(ElementContextCell, MeasureRulesHaveTheTabledPointsAndUnitWeight) {
    // Both tables are indexed by basis id, with entry 0 as padding. Id 3 is a line basis, 5 a
    // triangle and 9 a tetrahedron, so kind rises with the dimension of the cell.
    const int points[11] = {0, 2, 3, 5, 3, 4, 4, 4, 5, 5, 5};
    const int kinds[11] = {0, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3};
    for (int id = 1; id <= 10; ++id) {
        const QuadratureRule* rule = ElementContext::measure_rule(id);
        ASSERT_NE(rule, nullptr) << id;
        EXPECT_EQ(rule->size(), points[id]) << BasisTable::records[id].name;
        EXPECT_EQ(rule->kind, kinds[id]) << BasisTable::records[id].name;
        double sum = 0;
        // With weights that sum to 1, a rule gives the mean of the integrand over the cell, so a
        // constant volume factor comes back unchanged up to rounding.
        for (int k = 1; k <= rule->size(); ++k) sum += rule->weights[k];
        EXPECT_NEAR(sum, 1.0, 1e-14) << BasisTable::records[id].name;
    }
    // Ids just outside the table on either side give null instead of an entry.
    EXPECT_EQ(ElementContext::measure_rule(0), nullptr);
    EXPECT_EQ(ElementContext::measure_rule(11), nullptr);
    // The pointer itself is compared: a second build must not replace the rules, or pointers
    // already handed out would no longer match.
    const QuadratureRule* before = ElementContext::measure_rule(9);
    ElementContext::build_quadratures();
    EXPECT_EQ(ElementContext::measure_rule(9), before) << "built once, kept for the process";
}

TEST_F(ElementContextCell, ClockwiseTriangleHasNegativeAreaButPositiveMeasure) {
    // Clockwise: (0,0), (0,2), (3,0); area 3.
    LoadedCell c(2, 1, 0, {{0, 0, 0}, {0, 2, 0}, {3, 0, 0}});
    ElementContext& e = c.element();
    // The sign comes from the vertex order: the edges (0,2) and (3,0) have cross product 0*0 - 2*3
    // = -6, and half of that is -3. The call also stores the signed value in measure, which the
    // next check reads.
    EXPECT_DOUBLE_EQ(e.cell_area(2), -3.0);
    EXPECT_DOUBLE_EQ(e.measure, -3.0);
    EXPECT_DOUBLE_EQ(e.cell_measure(), 3.0);
    EXPECT_DOUBLE_EQ(e.SAREA, 3.0);
    // The argument is the number of space dimensions. In three dimensions a triangle has no
    // preferred side, so its area is a length and carries no sign.
    EXPECT_DOUBLE_EQ(e.cell_area(3), 3.0) << "a triangle in space is unsigned";
}

TEST_F(ElementContextCell, StraightTet10MeasuresItsStraightVolume) {
    const std::vector<DPoint3> X = {{0.1, 0, 0}, {2, 0.3, 0}, {0.2, 1.5, 0.1}, {0.4, 0.5, 1.7}};
    // Six zero bulges, one for each leg, give a cell that is flagged curved but has straight
    // sides, so the quadrature can be compared with the straight volume.
    LoadedCell c(3, 2, 0, X, std::vector<DPoint3>(6, DPoint3{0, 0, 0}));
    ElementContext& e = c.element();
    ASSERT_EQ(e.egbasis->id, 9);
    ASSERT_TRUE(e.curved);
    const double straight = e.cell_measure();
    // Guards the relative tolerance below, which would shrink to nothing with the volume. The edge
    // determinant here is 4.708, so the volume is about 0.785.
    ASSERT_GT(straight, 0.3);
    // Five weights summing to 1 times a constant volume factor: rounding only.
    EXPECT_NEAR(e.cell_area(3), straight, 1e-14 * straight);
    // The preceding cell_area call has already stored its result, so the order in which the two
    // arguments are evaluated does not matter.
    EXPECT_DOUBLE_EQ(e.measure, e.cell_area(3));
}

TEST_F(ElementContextCell, CurvedTriangleAddsTheParabolicSegments) {
    // Each curved side is a parabola through its end points; the region
    // between a parabolic arc and its chord has 2/3 of chord length times the
    // arc's mid-point offset along the outward normal.
    const std::vector<DPoint3> X = {{0, 0, 0}, {2, 0, 0}, {0, 1, 0}};
    LoadedCell c(2, 2, 0, X, {{0.1, 0.2, 0}, {-0.15, 0.05, 0}, {0.05, -0.3, 0}});
    ElementContext& e = c.element();
    ASSERT_EQ(e.egbasis->id, 5);
    // Area of the straight triangle, 2 * 1 / 2; the loop adds the signed segment of each side to
    // it.
    double want = 1.0;
    for (int side = 1; side <= 3; ++side) {
        const int a = MeshLocal::tri_side[side][0] - 1, b = MeshLocal::tri_side[side][1] - 1;
        double mid[3] = {0, 0, 0};
        // The middle of a side has 0.5 in the coordinates of its two end points and 0 in the
        // third. Mapping it through the curved geometry gives the arc's mid-point.
        mid[a] = mid[b] = 0.5;
        Locator at;
        // This locator is not attached to the context, so it is given the cell's orientation
        // before map_point uses it.
        at.orient = e.orient;
        at.P = mid[0], at.Q = mid[1], at.R = mid[2];
        DPoint3 m;
        e.map_point(m, at);
        const double dx = m.x - 0.5 * (X[a].x + X[b].x), dy = m.y - 0.5 * (X[a].y + X[b].y);
        const double tx = X[b].x - X[a].x, ty = X[b].y - X[a].y;
        // Outward normal of a counter-clockwise triangle, times the chord length.
        want += 2.0 / 3.0 * (dx * ty - dy * tx);
    }
    // Without this guard, bulges whose segments cancel would let a straight-sided area pass.
    ASSERT_GT(std::fabs(want - 1.0), 0.05) << "the sides really bulge";
    // The determinant is quadratic, the four-point rule of degree 3 exact.
    EXPECT_NEAR(e.cell_area(2), want, 1e-13);
}

TEST_F(ElementContextCell, BasesWithoutMeasureRuleRaise) {
    LoadedCell c(1, 3, 3, {{0, 0, 0}, {1, 0, 0}});
    ElementContext& e = c.element();
    ASSERT_EQ(e.egbasis->id, 3) << "line4";
    char want[64];
    // The message holds the address of the basis, so the expected text has to be formatted at run
    // time from the same pointer.
    std::snprintf(want, sizeof want, "CELL_AREA: BAD egbasis=%p",
                  static_cast<const void*>(e.egbasis));
    const std::string message = error_message([&] { e.cell_area(1); });
    EXPECT_NE(message.find(want), std::string::npos) << message;
    // A 3-4-5 check: the distance counts y as well, although the cell is one-dimensional and the
    // argument is 1.
    LoadedCell line(1, 3, 2, {{0, 0, 0}, {3, 4, 0}});
    EXPECT_DOUBLE_EQ(line.element().cell_area(1), 5.0) << "line3 is the vertex distance";
}

TEST_F(ElementContextCell, ContainsTestsEveryCoordinateAgainstTheTolerance) {
    LoadedCell c(2, 1, 0, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    ElementContext& e = c.element();
    EXPECT_TRUE(e.contains({0.2, 0.2, 0}, 0));
    // The coordinates of a point (x, y) in this triangle are 1 - x - y, x and y. Here the first is
    // 1 - 1.2 = -0.2, which a tolerance of 0.1 rejects and 0.3 accepts.
    EXPECT_FALSE(e.contains({0.6, 0.6, 0}, 0.1)) << "0.2 beyond the hypotenuse";
    EXPECT_TRUE(e.contains({0.6, 0.6, 0}, 0.3));
    EXPECT_FALSE(e.contains({-0.01, 0.5, 0}, 0));
    EXPECT_TRUE(e.contains({-0.01, 0.5, 0}, 0.02));
}

/// A tri6 cell whose coefficients are global numbers 4, 1, 6, 2, 5, 3, and a
/// global vector v[k] = 10 k.
struct GatherCell {
    LoadedCell cell{2, 2, 0, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}};
    DVector v_{6, 6};
    GatherCell() {
        ElementContext& e = cell.element();
        const int map[6] = {4, 1, 6, 2, 5, 3};
        // The map is a permutation of 1 to 6, so each global entry belongs to exactly one local
        // coefficient and a full gather of v_ reads 40, 10, 60, 20, 50, 30.
        for (int i = 1; i <= 6; ++i) e.ecofix[i] = map[i - 1];
        for (int k = 1; k <= 6; ++k) v_[k] = 10.0 * k;
    }
};

std::vector<double> values(const DVector& d) {
    // Slot 0 of the storage is not an element; the copy starts at data + 1 to turn the one-based
    // vector into a zero-based one.
    return std::vector<double>(d.data + 1, d.data + 1 + d.length);
}

/// n rows of length len.
void shape(DVector2& rows, int n, int len) {
    rows.Resize(n, n);
    // Each row is sized on its own, so a test may later give one row a different length.
    for (int r = 1; r <= n; ++r) rows[r].resize(len, len);
}

using Gathers = ElementContextCell;

TEST_F(Gathers, CountsLimitATsliceToItsFirstCoefficients) {
    GatherCell g;
    ElementContext& e = g.cell.element();
    DVector& v_ = g.v_;
    ASSERT_EQ(e.NCOF, 6);
    // The limit counts local coefficients, not global numbers: the first three read v_[4], v_[1]
    // and v_[6], and the rest of the slice is set to zero.
    e.gather_tslice(v_, 3);
    EXPECT_EQ(values(e.tslice), (std::vector<double>{40, 10, 60, 0, 0, 0}));
    EXPECT_EQ(e.tslice_source, &v_);
    DVector w(6, 6);
    // Filling with -1 shows whether the scatter writes the entries beyond its count or skips them.
    for (int k = 1; k <= 6; ++k) w[k] = -1;
    e.gather_tslice(v_, 6);
    // Local 1 to 3 go to globals 4, 1 and 6. The cell's other globals, 2, 5 and 3, are overwritten
    // with zero rather than left at -1, so a limited scatter does alter them.
    e.scatter_tslice(w, 3);
    EXPECT_EQ(values(w), (std::vector<double>{10, 0, 0, 40, 0, 60}));

    DVector2 rows;
    // Starting from an empty list, the call both creates the rows and sizes them to the six
    // coefficients of the cell.
    e.clear_slices(rows, 2);
    ASSERT_EQ(rows.count, 2);
    EXPECT_EQ(values(rows[2]), std::vector<double>(6, 0.0));
    DVector2 source;
    shape(source, 2, 6);
    for (int k = 1; k <= 6; ++k) source[1][k] = k, source[2][k] = -k;
    e.gather_slices(rows, source);
    EXPECT_EQ(values(rows[2]), (std::vector<double>{-4, -1, -6, -2, -5, -3}));
    DVector one;
    e.gather_cslice(one, v_);
    EXPECT_STREQ(one.name, "cslice");
    EXPECT_EQ(values(one), (std::vector<double>{40, 10, 60, 20, 50, 30}));
    DVector2 listed;
    // The sources are passed as separate pointers, so vectors from unrelated owners can be
    // gathered together; row r comes from the r-th pointer.
    e.gather_slices_from_list(listed, {&v_, &source[2]});
    EXPECT_EQ(values(listed[1]), values(one));
    DPoint2Vector points(6, 6);
    for (int k = 1; k <= 6; ++k) points[k] = DPoint2{double(k), 100.0 + k};
    // The last argument picks the component of each point, 1 for the first and 2 for the second.
    // The offset of 100 makes a mix-up visible.
    e.gather_point_slice(one, points, 1);
    EXPECT_EQ(values(one), (std::vector<double>{4, 1, 6, 2, 5, 3}));
    e.gather_point_slice(one, points, 2);
    EXPECT_EQ(values(one), (std::vector<double>{104, 101, 106, 102, 105, 103}));
}

TEST_F(Gathers, VariableAndActiveSlicesKeepOrZeroTheRest) {
    GatherCell g;
    ElementContext& e = g.cell.element();
    DVector& v_ = g.v_;
    DVector2 values_by_var;
    shape(values_by_var, 3, 6);
    values_by_var[2].resize(1, 1);  // a global variable: no nodal values
    for (int k = 1; k <= 6; ++k) values_by_var[1][k] = k, values_by_var[3][k] = 10 * k;
    values_by_var[2][1] = 99;
    BVector counts(3, 3);
    // Variable 2 still asks for 6 coefficients although its row holds one value. The expected
    // result is a row of zeros, so neither the 99 nor anything past the row's end is gathered.
    counts[1] = 6, counts[2] = 6, counts[3] = 3;
    e.gather_var_slices(values_by_var, counts);
    ASSERT_EQ(e.cslices.count, 3);
    EXPECT_EQ(values(e.cslices[1]), (std::vector<double>{4, 1, 6, 2, 5, 3}));
    EXPECT_EQ(values(e.cslices[2]), std::vector<double>(6, 0.0));
    EXPECT_EQ(values(e.cslices[3]), (std::vector<double>{40, 10, 60, 0, 0, 0}));

    // Active slices leave the ungathered tail as it was.
    std::vector<DVector*> active = {&v_, &v_, &v_};
    // Unlike the gather above, this one writes just the counted entries: row 1 becomes 40, 10 and
    // keeps 6, 2, 5, 3 from before, while a count of 0 leaves row 2 alone.
    counts[1] = 2, counts[2] = 0, counts[3] = 6;
    e.gather_active_slices(active, counts);
    EXPECT_EQ(values(e.cslices[1]), (std::vector<double>{40, 10, 6, 2, 5, 3}));
    EXPECT_EQ(values(e.cslices[2]), std::vector<double>(6, 0.0));
    EXPECT_EQ(values(e.cslices[3]), (std::vector<double>{40, 10, 60, 20, 50, 30}));

    DVector2 targets;
    shape(targets, 3, 6);
    // These point straight at the rows of targets, so targets must not be resized before the
    // scatter.
    std::vector<DVector*> out = {&targets[1], &targets[2], &targets[3]};
    counts[1] = 2, counts[2] = 6, counts[3] = 1;
    for (int r = 1; r <= 3; ++r) {
        for (int k = 1; k <= 6; ++k) targets[r][k] = -1;
    }
    // Row 1 sends 40 to global 4 and 10 to global 1, and row 3 sends only 40 to global 4. The
    // cell's remaining entries turn from -1 to 0.
    e.scatter_slices(out, counts);
    EXPECT_EQ(values(targets[1]), (std::vector<double>{10, 0, 0, 40, 0, 0}));
    EXPECT_EQ(values(targets[3]), (std::vector<double>{0, 0, 0, 40, 0, 0}));
}

TEST_F(Gathers, CachedGathersSkipTheRememberedSourceUntilTheCellIsReloaded) {
    TestMesh m;
    m.set_basis(2, 1, 0);
    for (const DPoint3& p : {DPoint3{0, 0, 0}, DPoint3{1, 0, 0}, DPoint3{0, 1, 0}}) {
        m.new_node(p, 0);
    }
    m.make_cell2(1, 2, 3, 1);
    ElementContext& e = m.element;
    m.load_element(e, 1);
    for (int i = 1; i <= 3; ++i) e.ecofix[i] = i;
    DVector u(3, 3);
    DVector2 rows;
    shape(rows, 1, 3);
    BVector counts(1, 1);
    counts[1] = 3;
    for (int k = 1; k <= 3; ++k) u[k] = rows[1][k] = k;
    e.gather_tslice_cached(u, 3);
    e.gather_var_slices_cached(rows, counts);
    // The values change but the source objects stay the same. The cache compares the source, not
    // its contents, so a caller that edits a vector in place must reload the cell or use the
    // uncached gather.
    u[2] = rows[1][2] = 7;
    e.gather_tslice_cached(u, 3);
    e.gather_var_slices_cached(rows, counts);
    EXPECT_EQ(e.tslice[2], 2) << "the same source is not gathered again";
    EXPECT_EQ(e.cslices[1][2], 2);
    std::vector<DVector*> active = {&u};
    // Variable and active gathers share one remembered source and the same cslices, so switching
    // between them causes a new gather, which picks up the 7.
    e.gather_active_slices_cached(active, counts);
    EXPECT_EQ(e.cslices[1][2], 7) << "another source is gathered";
    // Leaves a remembered slice source in place, so that the null check after the reload shows it
    // being cleared.
    e.gather_active_slices_cached(active, counts);

    m.load_element(e, 1);
    EXPECT_EQ(e.tslice_source, nullptr);
    EXPECT_EQ(e.slices_source, nullptr);
    // Set again so that the expected values do not depend on the map the reload leaves.
    for (int i = 1; i <= 3; ++i) e.ecofix[i] = i;
    u[2] = rows[1][2] = 8;
    e.gather_tslice_cached(u, 3);
    e.gather_var_slices_cached(rows, counts);
    EXPECT_EQ(e.tslice[2], 8) << "a reload gathers again";
    EXPECT_EQ(e.cslices[1][2], 8);
}

/// A cubic polynomial in x and y, inside the tri10 basis of a straight cell.
double cubic(double x, double y) {
    return 1 + 2 * x - 3 * y + x * x - 0.5 * x * y + 2 * y * y + 0.3 * x * x * x - y * y * y +
           0.7 * x * x * y;
}

TEST_F(ElementContextCell, NodalValuesOfABasisFunctionGiveItsCoefficients) {
    const std::vector<DPoint3> X = {{0.2, 0.1, 0}, {1.5, 0.3, 0}, {0.4, 1.2, 0}};
    for (int order : {2, 3}) {
        // Geometry order 1 keeps the cell straight, so straight_point gives the true position of
        // each node and the sampled values are exact.
        LoadedCell c(2, order, 1, X);
        ElementContext& e = c.element();
        // Orientation matters for the cubic side functions.
        e.orient[2] = -cubic_factor;
        const Basis& basis = *e.basis;
        DVector nodal(e.NCOF, e.NCOF);
        for (int i = 1; i <= e.NCOF; ++i) {
            const DPoint3 p = straight_point(X, (*basis.nodepoints)[i]);
            // For order 2 the cubic terms 0.3 x^3, -y^3 and 0.7 x^2 y are taken out again, leaving
            // a quadratic that six coefficients can represent exactly.
            nodal[i] = order == 3 ? cubic(p.x, p.y)
                                  : cubic(p.x, p.y) - 0.3 * p.x * p.x * p.x + p.y * p.y * p.y -
                                        0.7 * p.x * p.x * p.y;
        }
        // Turns values at the nodes into basis coefficients. The result is a reference to the
        // context's own tslice, so later writes to tslice change coef as well.
        DVector& coef = e.setup_element_matrix(nodal);
        ASSERT_EQ(&coef, &e.tslice);
        // Interpolating at an interior point that is no node reproduces the
        // polynomial; the conversion is a small dense solve: rounding only.
        Locator& l = c.loc();
        const LocalPoint inside = local(0.23, 0.41, 0.36);
        l.set_local(inside);
        l.eval_basis();
        const DPoint3 p = straight_point(X, inside);
        const double want = order == 3 ? cubic(p.x, p.y)
                                       : cubic(p.x, p.y) - 0.3 * p.x * p.x * p.x + p.y * p.y * p.y -
                                             0.7 * p.x * p.x * p.y;
        EXPECT_NEAR(l.interpolate(coef), want, 1e-12) << "order " << order;

        // Solving for the side coefficients alone, with the vertex ones held.
        DVector full(e.NCOF, e.NCOF);
        // A copy is needed because coef is tslice itself, and the next loop overwrites part of it.
        for (int i = 1; i <= e.NCOF; ++i) full[i] = coef[i];
        LVector selected(e.NCOF - 3, e.NCOF - 3);
        // Selects every coefficient after the three vertex ones: 4 to 6 for order 2, 4 to 10 for
        // order 3. The 5.0 is a wrong start value, so the check fails if the solve leaves any
        // selected entry untouched.
        for (int k = 1; k <= selected.length; ++k) selected[k] = k + 3, e.tslice[k + 3] = 5.0;
        e.setup_element_system(nodal, selected);
        for (int i = 1; i <= e.NCOF; ++i) {
            EXPECT_NEAR(e.tslice[i], full[i], 1e-11) << "order " << order << " coefficient " << i;
        }
        e.cslices.Resize(1, 1);
        // The row starts with just the three held vertex values; the call must lengthen it to NCOF
        // without losing them.
        e.cslices[1].resize(3, 3);
        for (int i = 1; i <= 3; ++i) e.cslices[1][i] = coef[i];
        DVector2 nodal_rows;
        shape(nodal_rows, 1, e.NCOF);
        for (int i = 1; i <= e.NCOF; ++i) nodal_rows[1][i] = nodal[i];
        e.setup_element_rhs(nodal_rows, selected);
        ASSERT_EQ(e.cslices[1].length, e.NCOF) << "the rows take the nodal shape";
        for (int i = 1; i <= e.NCOF; ++i) EXPECT_NEAR(e.cslices[1][i], full[i], 1e-11);
    }
}

TEST_F(ElementContextCell, PrintListsTheCellAndItsIndexVectors) {
    LoadedCell c(2, 2, 0, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}},
                 {{0, 0.25, 0}, {0.5, 0, 0}, {0, 0, 0}});
    ElementContext& e = c.element();
    // Gives 11, 0, 13, so the printed list includes a zero entry as well as two-digit ones.
    for (int k = 1; k <= 3; ++k) e.enabor[k] = k == 2 ? 0 : 10 + k;
    for (int i = 1; i <= 6; ++i) e.ecofix[i] = 7 * i;
    // Called before printing so that the measure fields hold values for this cell.
    e.cell_measure();
    e.clear_slices(e.cslices, 2);
    e.cslices[2][3] = 1.5;
    MemoryFile f;
    e.print(f.get(), "TEST", true);
    std::ifstream golden(TEST_SOURCE_DIR "/element_context_print.golden");
    std::stringstream want;
    want << golden.rdbuf();
    // The comparison is exact, spacing included, so any change to the print format needs the
    // golden file updated with it. If that file cannot be read, want stays empty and the test
    // fails.
    EXPECT_EQ(f.text(), want.str());
}

TEST(ElementContextList, GrowingKeepsTheContextsAndShrinkingKeepsThemForReuse) {
    ElementContextVector list;
    // The arguments are length and limit. Contexts are created up to the limit, not just the
    // length, and slot 0 stays null because the list counts from 1.
    list.resize(2, 4);
    EXPECT_EQ(list.length, 2);
    EXPECT_EQ(list.limit, 4);
    EXPECT_EQ(list.data[0], nullptr);
    ElementContext* first = list.data[1];
    EXPECT_EQ(list[4].bound, 0) << "every slot a fresh context";
    // A requested limit below the present one does not shrink the storage; only the length drops.
    list.resize(1, 0);
    EXPECT_EQ(list.length, 1);
    EXPECT_EQ(list.limit, 4);
    list.resize(6, 0);
    EXPECT_EQ(list.limit, 6);
    // The list stores pointers, so growing from 4 to 6 slots moves the pointers but not the
    // contexts, and the address taken earlier stays valid until release.
    EXPECT_EQ(list.data[1], first);
    EXPECT_NE(list.data[6], nullptr);
    list.release();
    EXPECT_EQ(list.data, nullptr);
    EXPECT_EQ(list.length + list.limit, 0);
}

}  // namespace
