// The Jacobian of the cell map at a placed locator: its entries, inverse,
// determinant, measure and cell sizes on straight cells with known answers,
// the degenerate and illegal cases, and the unit normals and tangents.

#include <gtest/gtest.h>

#include <cmath>

#include "LocatorTesting.h"

namespace {

using namespace locator_testing;

// Fixture that builds the basis table once before the suite's first test, since the cells are
// loaded with bases from it.
class LocatorJacobian : public ::testing::Test {
protected:
    static void SetUpTestSuite() { BasisTable::build(); }
};

// Compares only as many entries as the list holds, so a two-element list leaves the third entry
// unchecked. As k has already advanced when the message is written, failures are numbered from 1.
void expect_row(const double* row, std::initializer_list<double> want, const char* what) {
    int k = 0;
    for (double w : want) EXPECT_NEAR(row[k++], w, 1e-15) << what << " entry " << k;
}

TEST_F(LocatorJacobian, UnitTriangle) {
    LoadedCell c(2, 1, 0, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    Locator& l = c.loc();
    l.set_local(local(0.2, 0.3, 0.5));
    // Columns P and Q are nodes 1 and 2 less node 3, so xP = 0 - 0 and xQ = 1 - 0. The determinant
    // is xP yQ - xQ yP = 0 + 1 = 1, and the measure is half of it.
    EXPECT_EQ(l.J[0][0], 0);   // xP
    EXPECT_EQ(l.J[0][1], 1);   // xQ
    EXPECT_EQ(l.J[1][0], -1);  // yP
    EXPECT_EQ(l.J[1][1], -1);  // yQ
    EXPECT_EQ(l.J[0][2], -1);  // -xP - xQ
    EXPECT_EQ(l.det, 1);
    EXPECT_EQ(l.measure, 0.5);
    // The rows of G are the gradients of the three linear functions.
    expect_row(l.G[0], {-1, -1, 0}, "G[P]");
    expect_row(l.G[1], {1, 0, 0}, "G[Q]");
    expect_row(l.G[2], {0, 1}, "G[R]");
    expect_row(l.G[3], {0, 0, 0}, "G[S]");
    // The squared sizes sum the P and Q columns only: dx2 = 0 + 1 and dy2 = 1 + 1. Adding the
    // third column would make dx2 equal to 2.
    EXPECT_EQ(l.dx2, 1);
    EXPECT_EQ(l.dy2, 2);
}

// From node 1 the edges are (3, 1) and (1, 4), so the determinant is 3 * 4 - 1 * 1 = 11. Listing
// the nodes clockwise flips the sign, which must be kept and not removed by an absolute value.
TEST_F(LocatorJacobian, TriangleDeterminantIsTwiceTheSignedArea) {
    LoadedCell ccw(2, 1, 0, {{1, 1, 0}, {4, 2, 0}, {2, 5, 0}});
    ccw.loc().set_local(local(0.3, 0.3, 0.4));
    EXPECT_NEAR(ccw.loc().det, 11, 1e-14);
    LoadedCell cw(2, 1, 0, {{1, 1, 0}, {2, 5, 0}, {4, 2, 0}});
    cw.loc().set_local(local(0.3, 0.3, 0.4));
    EXPECT_NEAR(cw.loc().det, -11, 1e-14);
}

TEST_F(LocatorJacobian, UnitTetrahedronAndItsMirrorImage) {
    const DPoint3 o{0, 0, 0}, ex{1, 0, 0}, ey{0, 1, 0}, ez{0, 0, 1};
    LoadedCell c(3, 1, 0, {o, ex, ey, ez});
    Locator& l = c.loc();
    l.set_local(local(0.1, 0.2, 0.3, 0.4));
    EXPECT_EQ(l.det, 1);
    // A tetrahedron's measure is a sixth of the determinant and, like it, is signed: the mirrored
    // cell below has -1/6.
    EXPECT_DOUBLE_EQ(l.measure, 1.0 / 6);
    expect_row(l.G[0], {-1, -1, -1}, "G[P]");
    expect_row(l.G[1], {1, 0, 0}, "G[Q]");
    expect_row(l.G[2], {0, 1, 0}, "G[R]");
    expect_row(l.G[3], {0, 0, 1}, "G[S]");

    // Nodes 1 and 2 swapped: H = -1 and every entry of G changes sign.
    LoadedCell m(3, 1, 0, {ex, o, ey, ez});
    Locator& k = m.loc();
    k.set_local(local(0.1, 0.2, 0.3, 0.4));
    EXPECT_EQ(k.det, -1);
    EXPECT_DOUBLE_EQ(k.measure, -1.0 / 6);
    expect_row(k.G[0], {-1, 0, 0}, "mirror G[P]");
    expect_row(k.G[1], {1, 1, 1}, "mirror G[Q]");
    expect_row(k.G[2], {0, -1, 0}, "mirror G[R]");
    expect_row(k.G[3], {0, 0, -1}, "mirror G[S]");
}

// Checks the inverse by its defining property on a cell without symmetry, where a swapped index or
// sign cannot hide behind zeros and ones.
TEST_F(LocatorJacobian, GeneralTetrahedronInverseAndVolume) {
    const std::vector<DPoint3> X = {{0.1, 0, 0.2}, {2, 0.3, 0.5}, {0.3, 1.5, 0}, {0.2, 0.1, 1.7}};
    LoadedCell c(3, 1, 0, X);
    Locator& l = c.loc();
    l.set_local(local(0.25, 0.25, 0.25, 0.25));
    // G J = identity on the columns P, Q, R, and the rows of G sum to zero.
    for (int r = 0; r < 3; ++r) {
        for (int s = 0; s < 3; ++s) {
            double sum = 0;
            for (int k = 0; k < 3; ++k) sum += l.G[r][k] * l.J[k][s];
            EXPECT_NEAR(sum, r == s ? 1 : 0, 1e-14);
        }
    }
    // The four local coordinates sum to 1 everywhere, so their gradients must cancel component by
    // component.
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(l.G[0][k] + l.G[1][k] + l.G[2][k] + l.G[3][k], 0, 1e-14);
    }
    const DPoint3 a{X[1].x - X[0].x, X[1].y - X[0].y, X[1].z - X[0].z};
    const DPoint3 b{X[2].x - X[0].x, X[2].y - X[0].y, X[2].z - X[0].z};
    const DPoint3 d{X[3].x - X[0].x, X[3].y - X[0].y, X[3].z - X[0].z};
    // Scalar triple product (a x b) . d over 6, computed from the node positions without using the
    // locator.
    const double volume = ((a.y * b.z - a.z * b.y) * d.x + (a.z * b.x - a.x * b.z) * d.y +
                           (a.x * b.y - a.y * b.x) * d.z) /
                          6;
    // The measure carries a sign, so the comparison is meant for a right-handed cell; the guard
    // stops the test if changed nodes break that.
    ASSERT_GT(volume, 0);
    EXPECT_NEAR(l.measure, volume, 1e-14);
}

// Only node 3 moves, from y = 1 to y = 10, and it enters only the R column. The sizes must
// therefore stay exactly equal although the volume grows tenfold.
TEST_F(LocatorJacobian, CellSizesLeaveOutTheRColumn) {
    const DPoint3 o{0, 0, 0}, ex{1, 0, 0}, ez{0, 0, 1};
    LoadedCell base(3, 1, 0, {o, ex, {0, 1, 0}, ez});
    LoadedCell stretched(3, 1, 0, {o, ex, {0, 10, 0}, ez});
    for (LoadedCell* c : {&base, &stretched}) c->loc().set_local(local(0.25, 0.25, 0.25, 0.25));
    EXPECT_EQ(stretched.loc().dx2, base.loc().dx2);
    EXPECT_EQ(stretched.loc().dy2, base.loc().dy2);
    EXPECT_EQ(stretched.loc().dz2, base.loc().dz2);
    EXPECT_NE(stretched.loc().measure, base.loc().measure);
}

TEST_F(LocatorJacobian, Segment) {
    LoadedCell c(1, 1, 0, {{0, 0, 0}, {2, 0, 0}});
    Locator& l = c.loc();
    l.set_local(local(0.5, 0.5));
    // xP is node 1 less node 2, 0 - 2 = -2. The determinant is the length itself, the measure
    // takes no fraction of it, and the gradients are -1/2 and 1/2.
    EXPECT_EQ(l.J[0][0], -2);  // xP
    EXPECT_EQ(l.J[0][1], 2);
    EXPECT_EQ(l.det, 2);
    EXPECT_EQ(l.measure, 2);
    EXPECT_EQ(l.G[0][0], -0.5);
    EXPECT_EQ(l.G[1][0], 0.5);
    EXPECT_EQ(l.dx2, 4);
}

// With a zero determinant the cofactors are kept as they are instead of being divided, so G stays
// finite. Callers have to recognise such a cell by its zero measure, since G alone looks ordinary.
TEST_F(LocatorJacobian, DegenerateCellsUseTheUndividedCofactors) {
    LoadedCell flat(2, 1, 0, {{0, 0, 0}, {1, 1, 0}, {2, 2, 0}});
    Locator& l = flat.loc();
    l.set_local(local(0.3, 0.3, 0.4));
    EXPECT_EQ(l.det, 0);
    EXPECT_EQ(l.measure, 0);
    // xP = -2, xQ = -1, yP = -2, yQ = -1: G[P] = (yQ, -xQ) with the factor 1.
    expect_row(l.G[0], {-1, 1, 0}, "flat G[P]");

    // Both nodes coincide, so the length is 0 and the gradients are the bare cofactors -1 and 1.
    LoadedCell point(1, 1, 0, {{3, 0, 0}, {3, 0, 0}});
    point.loc().set_local(local(0.5, 0.5));
    EXPECT_EQ(point.loc().measure, 0);
    EXPECT_EQ(point.loc().G[0][0], -1);
    EXPECT_EQ(point.loc().G[1][0], 1);
}

TEST_F(LocatorJacobian, ABasisWithoutADimensionIsRefused) {
    LoadedCell c(2, 1, 0, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    // The cell itself is a valid triangle; only the basis record passed in lacks a dimension, so
    // the error must come from the check inside jacobian().
    const std::string message = error_message([&] { c.loc().jacobian(BasisTable::records[0]); });
    EXPECT_NE(message.find("ILLEGAL JACOBIAN"), std::string::npos) << message;
}

TEST_F(LocatorJacobian, FaceNormalsPointAwayFromTheOppositeNode) {
    LoadedCell tri(2, 1, 0, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    Locator& l = tri.loc();
    l.set_local(local(0.3, 0.3, 0.4));
    const double h = std::sqrt(0.5);
    struct Case {
        // Side k lies opposite node k, so side 1 is the slanted side between nodes 2 and 3, with
        // the normal (h, h).
        int side;
        DPoint3 n;
    } tri_cases[] = {{1, {h, h, 0}}, {2, {-1, 0, 0}}, {3, {0, -1, 0}}};
    for (const Case& k : tri_cases) {
        l.side = static_cast<uint8_t>(k.side);
        ASSERT_TRUE(l.face_normal());
        EXPECT_NEAR(l.nx, k.n.x, 1e-15) << k.side;
        EXPECT_NEAR(l.ny, k.n.y, 1e-15) << k.side;
        EXPECT_EQ(l.normal_ok, 1);
    }
    // The loop ended with a valid normal (0, -1) and normal_ok set. The refused call must clear
    // both, or a caller would read the normal of the previous side.
    l.side = 0;
    EXPECT_FALSE(l.face_normal());
    EXPECT_EQ(l.normal_ok, 0);
    EXPECT_EQ(l.nx, 0);
    EXPECT_EQ(l.ny, 0);

    LoadedCell tet(3, 1, 0, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
    Locator& t = tet.loc();
    t.set_local(local(0.25, 0.25, 0.25, 0.25));
    t.side = 4;  // the face z = 0, opposite node 4
    ASSERT_TRUE(t.face_normal());
    EXPECT_NEAR(t.nz, -1, 1e-15);
    // Face 1 is the plane x + y + z = 1 opposite the origin, so the three components equal 1 /
    // sqrt(3).
    t.side = 1;
    ASSERT_TRUE(t.face_normal());
    const double third = 1 / std::sqrt(3.0);
    EXPECT_NEAR(t.nx, third, 1e-15);
    EXPECT_NEAR(t.nz, third, 1e-15);
}

TEST_F(LocatorJacobian, TangentsRunFromTheFirstNodeToTheSecond) {
    const std::vector<DPoint3> X = {{0, 0, 0}, {2, 0, 0}, {0, 3, 0}, {0, 0, 4}};
    LoadedCell tet(3, 1, 0, X);
    Locator& t = tet.loc();
    t.set_local(local(0.25, 0.25, 0.25, 0.25));
    // Legs (2,3), (3,1), (1,2), (4,1), (4,2), (4,3).
    const int legs[7][2] = {{}, {2, 3}, {3, 1}, {1, 2}, {4, 1}, {4, 2}, {4, 3}};
    for (int k = 1; k <= 6; ++k) {
        t.leg = static_cast<uint8_t>(k);
        ASSERT_TRUE(t.edge_tangent()) << k;
        const DPoint3& a = X[legs[k][0] - 1];
        const DPoint3& b = X[legs[k][1] - 1];
        // The direction counts as well as the line: leg 2 runs from node 3 to node 1, so its
        // tangent is (0, -1, 0).
        DPoint3 d{b.x - a.x, b.y - a.y, b.z - a.z};
        const double len = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
        EXPECT_NEAR(t.tx, d.x / len, 1e-15) << k;
        EXPECT_NEAR(t.ty, d.y / len, 1e-15) << k;
        EXPECT_NEAR(t.tz, d.z / len, 1e-15) << k;
    }
    // Leg 6 left a valid tangent behind, so this also shows that a refused leg resets tangent_ok.
    t.leg = 7;
    EXPECT_FALSE(t.edge_tangent());
    EXPECT_EQ(t.tangent_ok, 0);

    // 2-D sides: the outward normal turned clockwise, so the side is run
    // counter-clockwise around the cell.
    LoadedCell tri(2, 1, 0, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    Locator& l = tri.loc();
    l.set_local(local(0.3, 0.3, 0.4));
    // In 2-D the side, not the leg, selects the tangent. The outward normal here is (0, -1), and
    // the expected tangent (1, 0) equals (-ny, nx).
    l.side = 3;  // from node 1 to node 2
    ASSERT_TRUE(l.edge_tangent());
    EXPECT_NEAR(l.tx, 1, 1e-15);
    EXPECT_NEAR(l.ty, 0, 1e-15);
    l.side = 0;
    EXPECT_FALSE(l.edge_tangent());
}

// Needs no cell, as the vectors are supplied directly: (3, 0, 4) has length 5 and becomes (0.6, 0,
// 0.8).
TEST_F(LocatorJacobian, GivenNormalsAndTangentsAreNormalised) {
    Locator l;
    l.set_normal({3, 0, 4});
    EXPECT_DOUBLE_EQ(l.nx, 0.6);
    EXPECT_DOUBLE_EQ(l.nz, 0.8);
    EXPECT_EQ(l.normal_ok, 1);
    // A zero vector cannot be normalised and stays zero, yet tangent_ok is set. The flag says that
    // a tangent was given, not that it has unit length.
    l.set_tangent3(0, 0, 0);
    EXPECT_EQ(l.tx + l.ty + l.tz, 0);
    EXPECT_EQ(l.tangent_ok, 1);
    l.set_tangent({0, -2, 0});
    EXPECT_DOUBLE_EQ(l.ty, -1);
}

TEST_F(LocatorJacobian, MeasureDerivativesMatchFiniteDifferences) {
    // djacobian: d(measure)/d(coefficient i) of a curved triangle, against a
    // central difference of the measure in the x slice (the measure is
    // polynomial in the coefficients, so the difference error is rounding).
    LoadedCell c(2, 2, 2, {{0, 0, 0}, {2, 0.2, 0}, {0.3, 1.8, 0}},
                 {{0.06, 0.05, 0}, {-0.05, 0.02, 0}, {0.01, -0.07, 0}});
    Locator& l = c.loc();
    const LocalPoint at = local(0.2, 0.5, 0.3);
    l.set_local(at);
    DVector gx, gy, gz;
    // The analytic derivatives are taken first, at the unperturbed cell, because each set_local
    // below recomputes the locator from changed coefficients.
    l.djacobian(gx, gy, gz);
    ASSERT_EQ(gx.length, 6);
    const double eps = 1e-6;
    for (int i = 1; i <= 6; ++i) {
        for (int comp = 0; comp < 2; ++comp) {
            DVector& slice = comp == 0 ? c.element().xslice : c.element().yslice;
            const double keep = slice[i];
            slice[i] = keep + eps;
            // The measure is refreshed only by placing the locator again, so each change of the
            // slice must be followed by set_local.
            l.set_local(at);
            const double up = l.measure;
            slice[i] = keep - eps;
            l.set_local(at);
            const double down = l.measure;
            // Restores the saved value instead of adding eps back, which could leave a rounding
            // error for the following coefficients.
            slice[i] = keep;
            // Rounding of about 1e-16 divided by 2e-6 gives an error near 1e-10, well inside the
            // tolerance.
            EXPECT_NEAR((comp == 0 ? gx : gy)[i], (up - down) / (2 * eps), 1e-8) << i;
        }
    }
}

}  // namespace
