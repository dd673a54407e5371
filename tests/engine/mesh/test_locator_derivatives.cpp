// Fields at a placed locator: values and global derivatives to third order
// by the chain rule, checked against polynomials each basis reproduces
// exactly on straight cells; the derivative vectors, the selector dispatch
// and the selector names.

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "LocatorTesting.h"
#include "containers/DenseSolve.h"

namespace {

using namespace locator_testing;

// Fixture whose static SetUpTestSuite fills the basis table before the first cell of the suite is
// loaded. ExactDerivatives inherits it, so the build runs again for that suite.
class LocatorDerivatives : public ::testing::Test {
protected:
    static void SetUpTestSuite() { BasisTable::build(); }
};

/// A polynomial in x, y, z as a sum of monomials.
struct Monomial {
    double c;
    int i, j, k;
};
using Poly = std::vector<Monomial>;

// Multiplies n(n-1)...(n-d+1) into the remaining power, e.g. falling(2, 3, 2) = 3 * 2 * 2 = 12.
// The early return for d > n matters at x = 0, where a negative power would be infinite and turn
// the product into NaN.
double falling(double x, int n, int d) {
    // d-th derivative of x^n.
    if (d > n) return 0;
    double f = 1;
    for (int m = 0; m < d; ++m) f *= n - m;
    // pow(0, 0) is 1, so a constant factor survives at a zero coordinate; the 2-D cells depend on
    // this, since z is 0 there.
    return f * std::pow(x, n - d);
}

/// The derivative of the polynomial with dx, dy, dz differentiations.
double derivative(const Poly& p, const DPoint3& at, int dx, int dy, int dz) {
    double sum = 0;
    for (const Monomial& m : p) {
        // Each monomial separates into x, y and z factors, so a mixed derivative is the product of
        // three one-variable ones. With dx = dy = dz = 0 this is the plain value, which fit()
        // uses.
        sum += m.c * falling(at.x, m.i, dx) * falling(at.y, m.j, dy) * falling(at.z, m.k, dz);
    }
    return sum;
}

/// All monomials of total degree up to `degree` in `dim` variables, with
/// fixed pseudo-random coefficients of order 1.
Poly full_polynomial(int dim, int degree) {
    // The fixed seed gives the same polynomial for the same dim and degree on each call.
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> u(-1, 1);
    Poly p;
    for (int i = 0; i <= degree; ++i) {
        // A variable the dimension lacks keeps exponent 0. The term count then equals the size of
        // the full polynomial space: 4 for a cubic in 1-D, 10 in 2-D, 20 in 3-D.
        for (int j = 0; j <= (dim >= 2 ? degree - i : 0); ++j) {
            for (int k = 0; k <= (dim == 3 ? degree - i - j : 0); ++k)
                p.push_back({u(rng), i, j, k});
        }
    }
    return p;
}

// Normalised exponential variates are uniformly distributed over the simplex. The first dim + 1
// weights sum to 1 and the rest stay 0, so the point lies inside the cell.
LocalPoint random_local(std::mt19937_64& rng, int dim) {
    std::exponential_distribution<double> e(1.0);
    double w[4] = {0, 0, 0, 0}, sum = 0;
    for (int k = 0; k <= dim; ++k) sum += w[k] = e(rng);
    return local(w[0] / sum, w[1] / sum, w[2] / sum, w[3] / sum);
}

/// The element coefficients of a polynomial the solution basis holds: the
/// basis values at Ndof random local points against the polynomial there
/// (random points are unisolvent with probability 1).
void fit(DVector& coef, LoadedCell& c, const std::vector<DPoint3>& X, const Poly& p) {
    const Basis& basis = *c.element().basis;
    const int n = basis.Ndof, dim = basis.Dim;
    std::mt19937_64 rng(5);
    DMatrix A;
    A.Create(n, n, 0);
    coef.create(n, n);
    DVector rhs(n), v;
    LVector pivots(n);
    Locator at;
    // This locator is not the cell's own, so it must be given the element's orientation before the
    // basis is evaluated; otherwise the coefficients could belong to differently oriented
    // functions.
    at.orient = c.element().orient;
    for (int k = 1; k <= n; ++k) {
        const LocalPoint xi = random_local(rng, dim);
        at.set_coords(xi);
        basis.values(at, v);
        // Row k holds all basis functions at the k-th point, so solving A coef = rhs makes the
        // expansion match the polynomial at n points. Matrix and vectors are indexed from 1.
        for (int l = 1; l <= n; ++l) A(k, l) = v[l];
        rhs[k] = derivative(p, straight_point(X, xi), 0, 0, 0);
    }
    // A result other than 1 is recorded but does not stop the caller, so later mismatches in the
    // same test may only follow from a failed solve.
    EXPECT_EQ(lusolve(A, coef, rhs, pivots), 1);
}

// X lists the dim + 1 corner nodes, and order serves both as the basis order and as the degree of
// the polynomial.
struct ExactCase {
    int dim, order;
    std::vector<DPoint3> X;
};

class ExactDerivatives : public LocatorDerivatives,
                         public ::testing::WithParamInterface<ExactCase> {};

// Fits the polynomial once, then compares derivatives at ten points drawn with another seed than
// fit() uses, so agreement is tested away from the fitting points.
TEST_P(ExactDerivatives, PolynomialsOfTheBasisOrderAreDifferentiatedExactly) {
    const ExactCase& k = GetParam();
    LoadedCell c(k.dim, k.order, 1, k.X);
    const Poly p = full_polynomial(k.dim, k.order);
    DVector coef;
    fit(coef, c, k.X, p);
    Locator& l = c.loc();
    std::mt19937_64 rng(3);
    for (int trial = 0; trial < 10; ++trial) {
        const LocalPoint xi = random_local(rng, k.dim);
        l.set_local(xi);
        const DPoint3 at = straight_point(k.X, xi);
        // Every derivative leaf the dimension allows: (d1, d2, d3) with
        // coordinates 0 (none) to dim.
        for (int d1 = 0; d1 <= k.dim; ++d1) {
            for (int d2 = 0; d2 <= k.dim; ++d2) {
                for (int d3 = 0; d3 <= k.dim; ++d3) {
                    // Counts differentiations per coordinate; slot 0 absorbs the unused digits.
                    // For (0, 2, 1) the counts are {1, 1, 1, 0}, one in x and one in y.
                    int count[4] = {0, 0, 0, 0};
                    count[d1]++, count[d2]++, count[d3]++;
                    // Third derivatives exist for non-decreasing digits only.
                    const bool exists = !(d1 && d2 && d3) || (d1 <= d2 && d2 <= d3);
                    const double want =
                        exists ? derivative(p, at, count[1], count[2], count[3]) : 0;
                    // Coefficients of order 1 on cells of size 1-2: derivatives
                    // of order 1-10 computed from a well conditioned fit.
                    EXPECT_NEAR(l.eval_derivative(d1, d2, d3, coef), want, 1e-9)
                        << "d = " << d1 << d2 << d3 << " trial " << trial;
                }
            }
        }
    }
}

// The two cubic triangles differ only in the order of nodes 2 and 3. The second therefore runs
// clockwise and has a negative determinant, which the derivatives must survive.
INSTANTIATE_TEST_SUITE_P(
    StraightCells, ExactDerivatives,
    ::testing::Values(ExactCase{1, 3, {{0.5, 0, 0}, {2, 0, 0}}},
                      ExactCase{2, 2, {{0.1, 0, 0}, {1.2, 0.3, 0}, {0.4, 1.1, 0}}},
                      ExactCase{2, 3, {{0.1, 0, 0}, {1.2, 0.3, 0}, {0.4, 1.1, 0}}},
                      ExactCase{2, 3, {{0.1, 0, 0}, {0.4, 1.1, 0}, {1.2, 0.3, 0}}},
                      ExactCase{3, 2, {{0, 0, 0.1}, {1.1, 0.2, 0}, {0.3, 1.2, 0.1}, {0.2, 0.1, 1}}},
                      ExactCase{
                          3, 3, {{0, 0, 0.1}, {1.1, 0.2, 0}, {0.3, 1.2, 0.1}, {0.2, 0.1, 1}}}));

// Uses closed-form coefficients, so this check does not depend on fit(). With local coordinates L,
// x^2 = sum L_k x_k^2 - sum L_i L_j (x_i - x_j)^2, and a side function 4 L_i L_j turns the second
// sum into the quarter factors below.
TEST_F(LocatorDerivatives, SquareOfXOnAStraightTri6) {
    const std::vector<DPoint3> X = {{0.2, 0.1, 0}, {1.5, 0.4, 0}, {0.6, 1.3, 0}};
    LoadedCell c(2, 2, 1, X);
    // Vertex coefficients x_k^2; side (i, j) coefficient -(x_i - x_j)^2 / 4.
    auto sq = [](double v) { return v * v; };
    DVector coef(6);
    for (int k = 1; k <= 3; ++k) coef[k] = sq(X[k - 1].x);
    // Coefficient 3 + k belongs to the side opposite node k. Here nodes 2 and 3 give -(1.5 -
    // 0.6)^2 / 4 = -0.2025.
    coef[4] = -sq(X[1].x - X[2].x) / 4;
    coef[5] = -sq(X[2].x - X[0].x) / 4;
    coef[6] = -sq(X[0].x - X[1].x) / 4;
    Locator& l = c.loc();
    for (const LocalPoint& xi : {local(1, 0, 0), local(0.2, 0.3, 0.5), local(0.6, 0.1, 0.3)}) {
        l.set_local(xi);
        EXPECT_NEAR(l.interpolate(coef), sq(l.x), 1e-14);
        // Second-derivative selectors are 8a + b with x = 1, y = 2, z = 3: 9 is XX, 10 is XY, 17
        // is YX and 18 is YY.
        EXPECT_NEAR(l.eval_second_derivative(coef, 9), 2, 1e-12);
        EXPECT_NEAR(l.eval_second_derivative(coef, 10), 0, 1e-12);
        EXPECT_NEAR(l.eval_second_derivative(coef, 17), 0, 1e-12);
        EXPECT_NEAR(l.eval_second_derivative(coef, 18), 0, 1e-12);
        DVector v;
        // The vector holds the same derivative per basis function, so its product with the
        // coefficients must reproduce the evaluated value 2.
        l.derivative_vector(v, 9);
        double sum = 0;
        for (int i = 1; i <= 6; ++i) sum += v[i] * coef[i];
        EXPECT_NEAR(sum, 2, 1e-12);
    }
}

TEST_F(LocatorDerivatives, DispatchAndSymmetricSelectors) {
    const std::vector<DPoint3> X = {{0, 0, 0.1}, {1.1, 0.2, 0}, {0.3, 1.2, 0.1}, {0.2, 0.1, 1}};
    LoadedCell c(3, 3, 1, X);
    DVector coef;
    fit(coef, c, X, full_polynomial(3, 3));
    Locator& l = c.loc();
    l.set_local(local(0.1, 0.2, 0.3, 0.4));
    // Exact equality is asked because the dispatcher should end in the very same evaluation. Zero
    // digits are dropped wherever they stand: (1, 0, 0) and (0, 0, 3) both select a gradient
    // component.
    EXPECT_EQ(l.eval_derivative(1, 0, 0, coef), l.eval_gradient_component(coef, 1));
    EXPECT_EQ(l.eval_derivative(0, 2, 1, coef), l.eval_second_derivative(coef, 17));
    EXPECT_EQ(l.eval_derivative(0, 0, 3, coef), l.eval_gradient_component(coef, 3));
    EXPECT_EQ(l.eval_derivative(0, 0, 0, coef), l.interpolate(coef));
    // The pairs are XY/YX, XZ/ZX and YZ/ZY, e.g. 11 = 8 * 1 + 3 and 25 = 8 * 3 + 1.
    for (auto [a, b] : {std::pair{10, 17}, {11, 25}, {19, 26}}) {
        EXPECT_NEAR(l.eval_second_derivative(coef, a), l.eval_second_derivative(coef, b), 1e-12);
    }
    DPoint3 g;
    l.eval_gradient(g, coef);
    // Fills bx, by and bz per basis function; summed with the 20 cubic coefficients they must give
    // the gradient computed directly above.
    l.eval_gradients();
    EXPECT_EQ(l.grads_ok, 1);
    double sx = 0, sy = 0, sz = 0;
    for (int i = 1; i <= 20; ++i) {
        sx += l.bx[i] * coef[i];
        sy += l.by[i] * coef[i];
        sz += l.bz[i] * coef[i];
    }
    EXPECT_NEAR(sx, g.x, 1e-12);
    EXPECT_NEAR(sy, g.y, 1e-12);
    EXPECT_NEAR(sz, g.z, 1e-12);
    EXPECT_EQ(l.eval_gradient_component(coef, 4), 0);
    EXPECT_EQ(Locator::derivative_selector(0, 2, 1), 17);
    int order = 0;
    // 83 = 64 * 1 + 8 * 2 + 3, and the optional last argument receives the number of
    // differentiations.
    EXPECT_EQ(Locator::derivative_selector(1, 2, 3, &order), 83);
    EXPECT_EQ(order, 3);
}

TEST_F(LocatorDerivatives, SelectorsADimensionLacksGiveZero) {
    const std::vector<DPoint3> X = {{0.1, 0, 0}, {1.2, 0.3, 0}, {0.4, 1.1, 0}};
    LoadedCell c(2, 3, 1, X);
    DVector coef;
    fit(coef, c, X, full_polynomial(2, 3));
    Locator& l = c.loc();
    l.set_local(local(0.2, 0.3, 0.5));
    // A non-zero XXY value first, so that the zeros below cannot come from vanishing coefficients.
    EXPECT_NE(l.eval_third_derivative(coef, 74), 0);
    EXPECT_EQ(l.eval_third_derivative(coef, 75), 0);   // XXZ in 2-D
    EXPECT_EQ(l.eval_second_derivative(coef, 11), 0);  // XZ in 2-D
    EXPECT_EQ(l.eval_second_derivative(coef, 5), 0);
    DVector v;
    // In 2-D this vector is sized but left zero even for XXX, a derivative the cell does have;
    // eval_third_derivative is the call that delivers it.
    l.third_derivative_vector(v, 73);
    ASSERT_EQ(v.length, 10);
    for (int i = 1; i <= 10; ++i) EXPECT_EQ(v[i], 0) << "only 1-D fills the third vector";
    l.derivative_vector(v, 27);
    for (int i = 1; i <= 10; ++i) EXPECT_EQ(v[i], 0);
}

// The third derivative of a cubic is constant, so the chosen point does not matter. A function
// cubic_factor * L1 L2 (L2 - L1) has the leading term -2 s^3 in s = L2, which gives -12, and the
// chain rule adds 1 / h^3.
TEST_F(LocatorDerivatives, ThirdDerivativeVectorOfLine4) {
    const double x1 = 0.7, h = 1.3;
    LoadedCell c(1, 3, 0, {{x1, 0, 0}, {x1 + h, 0, 0}});
    Locator& l = c.loc();
    l.set_local(local(0.4, 0.6));
    // All three selectors must give the same result: in 1-D there is just one third derivative.
    for (int selector : {73, 0, 146}) {
        DVector v;
        l.third_derivative_vector(v, selector);
        ASSERT_EQ(v.length, 4);
        EXPECT_NEAR(v[4], -12 * cubic_factor / (h * h * h), 1e-12) << selector;
        EXPECT_EQ(v[1], 0);
    }
}

TEST_F(LocatorDerivatives, InterpolationByDegreeAndOfPoints) {
    LoadedCell c(2, 3, 1, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    Locator& l = c.loc();
    l.set_local(local(0.2, 0.3, 0.5));
    DVector coef(10);
    for (int i = 1; i <= 10; ++i) coef[i] = i;
    EXPECT_EQ(l.basis_ok, 0);
    // This call must come before l.b is read, because set_local leaves the basis unevaluated. Kind
    // 3 sums functions 7 to 10 only, and kind 2 sums 4 to 6.
    const double cubic = l.interpolate_kind(coef, 3);
    EXPECT_EQ(l.basis_ok, 1) << "the basis is evaluated on demand";
    double want = 0;
    for (int i = 7; i <= 10; ++i) want += l.b[i] * i;
    EXPECT_DOUBLE_EQ(cubic, want);
    want = 0;
    for (int i = 4; i <= 6; ++i) want += l.b[i] * i;
    EXPECT_DOUBLE_EQ(l.interpolate_kind(coef, 2), want);

    DPoint2Vector points(3);
    points[1] = {1, 2};
    points[2] = {3, 4};
    points[3] = {5, 8};
    DPoint2 out;
    // The points are weighted by the local coordinates: x = 0.2 * 1 + 0.3 * 3 + 0.5 * 5 = 3.6.
    l.interpolate_points(out, points);
    EXPECT_DOUBLE_EQ(out.x, 0.2 + 0.9 + 2.5);
    EXPECT_DOUBLE_EQ(out.y, 0.4 + 1.2 + 4);

    DVector U(20);
    for (int i = 1; i <= 10; ++i) {
        // Maps local coefficients 1 to 10 onto global entries 19, 17, ..., 1. Reversed and with
        // gaps, the map exposes code that reads U by the local index.
        c.element().ecofix[i] = 21 - 2 * i;
        U[21 - 2 * i] = i;
    }
    EXPECT_DOUBLE_EQ(l.global_interpolate(U), l.interpolate(coef));
}

// Codes are base-8 digits, e.g. 155 = 64 * 2 + 8 * 3 + 3 is UYZZ. Second derivatives are named in
// both orders, but third ones only with non-decreasing digits: 137 (2, 1, 1) and 145 (2, 2, 1) are
// illegal.
TEST_F(LocatorDerivatives, DerivativeNames) {
    const std::pair<int, const char*> names[] = {
        {0, "U"},         {1, "UX"},      {2, "UY"},     {3, "UZ"},        {9, "UXX"},
        {10, "UXY"},      {11, "UXZ"},    {17, "UYX"},   {18, "UYY"},      {19, "UYZ"},
        {25, "UZX"},      {26, "UZY"},    {27, "UZZ"},   {73, "UXXX"},     {74, "UXXY"},
        {75, "UXXZ"},     {82, "UXYY"},   {83, "UXYZ"},  {91, "UXZZ"},     {146, "UYYY"},
        {147, "UYYZ"},    {155, "UYZZ"},  {219, "UZZZ"}, {137, "illegal"}, {4, "illegal"},
        {145, "illegal"}, {-1, "illegal"}};
    for (auto [code, name] : names) EXPECT_STREQ(Basis::derivative_name(code), name) << code;
}

}  // namespace
