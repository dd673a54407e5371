// The shape functions of the eleven bases at one local point: values and the
// derivatives to third order in the independent coordinates, checked against
// their anchor values, the partition of unity, finite differences of the
// order below and the polynomials each basis must reproduce.

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "ContainerTesting.h"
#include "containers/DMatrix.h"
#include "containers/DVector.h"
#include "containers/DenseSolve.h"
#include "mesh/BasisTable.h"
#include "mesh/Locator.h"

namespace {

using T = BasisTable;

/// Independent pairs and triples in output order, by dimension.
struct Index2 {
    int x, y;
};
struct Index3 {
    int x, y, z;
};
// Independent pairs per dimension n, n(n+1)/2, so dimension 3 has 3*4/2 = 6. Entry 0 lets loops
// over a basis without coordinates run zero times.
constexpr int pair_count[4] = {0, 1, 3, 6};
// Each pair has x <= y, and its position is the subscript of Outputs::second that holds that
// derivative. The order must follow the argument order of the calls in evaluate(), or the checks
// compare unrelated derivatives.
constexpr Index2 pairs[4][6] = {
    {}, {{1, 1}}, {{1, 1}, {1, 2}, {2, 2}}, {{1, 1}, {1, 2}, {1, 3}, {2, 2}, {2, 3}, {3, 3}}};
// Triples per dimension n, n(n+1)(n+2)/6, so dimension 3 has 3*4*5/6 = 10.
constexpr int triple_count[4] = {0, 1, 4, 10};
// Indices never decrease within a triple, so its last one is the largest. The difference test
// relies on this: it strips the last index and looks up the remaining two as a pair.
constexpr Index3 triples[4][10] = {{},
                                   {{1, 1, 1}},
                                   {{1, 1, 1}, {1, 1, 2}, {1, 2, 2}, {2, 2, 2}},
                                   {{1, 1, 1},
                                    {1, 1, 2},
                                    {1, 1, 3},
                                    {1, 2, 2},
                                    {1, 2, 3},
                                    {1, 3, 3},
                                    {2, 2, 2},
                                    {2, 2, 3},
                                    {2, 3, 3},
                                    {3, 3, 3}}};

// Position of the pair in pairs[dim], counted from 0: (2, 3) in dimension 3 gives 4. Callers must
// pass x <= y, since (3, 2) is not listed and gives -1, and they use the result as a subscript
// without testing it.
int pair_index(int dim, int x, int y) {
    for (int k = 0; k < pair_count[dim]; ++k) {
        if (pairs[dim][k].x == x && pairs[dim][k].y == y) return k;
    }
    return -1;
}

/// Everything the routines give at one point.
struct Outputs {
    // Functions count from 1 here and in the vectors below. In `first` the row is the coordinate
    // and the column the function.
    DVector values;
    DMatrix first;
    // Only the leading pair_count[dim] entries, and triple_count[dim] of `third`, are written for
    // a basis of dimension dim. The rest keep whatever an earlier evaluation left.
    DVector second[6];
    DVector third[10];
};

// The expectations on the returned counts sit here so that each test calling this also checks them
// at its own points. A basis of dimension 0 matches no case, which leaves the second and third
// derivatives untouched.
void evaluate(const Locator& p, const Basis& b, Outputs& o) {
    EXPECT_EQ(b.values(p, o.values), b.Ndof);
    EXPECT_EQ(p.local_derivatives(o.first, b), b.Ndof);
    DVector* s = o.second;
    DVector* t = o.third;
    switch (b.Dim) {
        case 1:
            p.local_second1(s[0], b);
            p.local_third1(t[0], b);
            break;
        case 2:
            p.local_second2(s[0], s[1], s[2], b);
            p.local_third2(t[0], t[1], t[2], t[3], b);
            break;
        case 3:
            p.local_second3(s[0], s[1], s[2], s[3], s[4], s[5], b);
            p.local_third3(t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7], t[8], t[9], b);
            break;
    }
}

/// A locator with its own six orientation factors.
struct Point {
    Locator loc;
    // Subscripts 1 to 6 are the entity numbers found in the function codes; entry 0 is a filler.
    double factors[7] = {
        0, cubic_factor, cubic_factor, cubic_factor, cubic_factor, cubic_factor, cubic_factor};
    Point() { loc.orient = factors; }
    // loc.orient points into the object's own array, so a copy must aim it at its own factors. A
    // memberwise copy would keep reading the source's array, which is gone once moved() or
    // random_point() has returned its local point.
    Point(const Point& o) {
        loc.set_coords(o.loc.coords());
        for (int k = 0; k < 7; ++k) factors[k] = o.factors[k];
        loc.orient = factors;
    }
    // Any k other than 1, 2 or 3 gives S. For dimension n the dependent coordinate is coord(n +
    // 1), so a triangle uses P and Q freely and R follows.
    double& coord(int k) { return k == 1 ? loc.P : k == 2 ? loc.Q : k == 3 ? loc.R : loc.S; }
    void set(const LocalPoint& p) {
        loc.P = p.P;
        loc.Q = p.Q;
        loc.R = p.R;
        loc.S = p.S;
    }
    /// Moved by h along independent coordinate x: the last coordinate takes
    /// up the change.
    Point moved(int dim, int x, double h) const {
        // In dimension 2 with x = 1, P grows by h, R shrinks by h and Q stays, so the sum remains
        // 1. The result may lie slightly outside the simplex, which does no harm to polynomials.
        Point q(*this);
        q.coord(x) += h;
        q.coord(dim + 1) -= h;
        return q;
    }
};

/// Uniform in the simplex of the dimension; the last coordinate is 1 minus
/// the others.
Point random_point(std::mt19937_64& rng, int dim) {
    // Exponential draws divided by their sum are uniformly distributed over the simplex;
    // normalising uniform draws would crowd the points towards the middle.
    std::exponential_distribution<double> e(1.0);
    double L[5] = {0, 0, 0, 0, 0};
    double sum = 0;
    for (int k = 1; k <= dim + 1; ++k) sum += L[k] = e(rng);
    Point p;
    double last = 1;
    // The last coordinate comes from subtraction and not from L[dim + 1] / sum, so that it is the
    // same function of the independent coordinates that the derivatives assume.
    for (int k = 1; k <= dim; ++k) last -= p.coord(k) = L[k] / sum;
    p.coord(dim + 1) = last;
    return p;
}

void random_factors(std::mt19937_64& rng, Point& p) {
    // Only the sign varies, since the anchor test expects the magnitude to be cubic_factor.
    for (int k = 1; k <= 6; ++k) p.factors[k] = (rng() & 1) ? cubic_factor : -cubic_factor;
}

/// The eleven bases and what each must reproduce: polynomials up to
/// `complete` degree from a fit at its `nodepoints`.
struct BasisCase {
    int id;
    int complete;
};
void PrintTo(const BasisCase& c, std::ostream* os) {
    *os << BasisTable::records[c.id].name;
}
// Ids 1 to 3 are one-dimensional, 4 to 7 two-dimensional and 8 to 10 three-dimensional. Id 6 is
// held to degree 2 and id 7 to degree 3, because a cubic such as PQR is out of reach for id 6.
const BasisCase bases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 1}, {5, 2},
                           {6, 2}, {7, 3}, {8, 1}, {9, 2}, {10, 3}};

// Runs each test once per entry of `bases`. The table is built before the first test of the suite
// and released after the last, so the tests share it and must not alter its records.
class ShapeFunctions : public ::testing::TestWithParam<BasisCase> {
protected:
    static void SetUpTestSuite() { BasisTable::build(); }
    static void TearDownTestSuite() { BasisTable::release(); }
    const Basis& basis() const { return T::records[GetParam().id]; }
};

TEST_P(ShapeFunctions, AtEachVertexOnlyItsFunctionIsNonZero) {
    const Basis& b = basis();
    std::mt19937_64 rng(7);
    Outputs o;
    for (int k = 1; k <= b.Dim + 1; ++k) {
        Point p;
        random_factors(rng, p);
        p.set(T::ref_vertices[k]);
        evaluate(p.loc, b, o);
        // Vertex functions come first in the numbering, hence f == k. The comparison is exact on
        // purpose: at a vertex the other functions must vanish whatever the signs of the factors.
        // Without functions the loop is empty and only the counts in evaluate() are checked.
        for (int f = 1; f <= b.Ndof; ++f)
            EXPECT_EQ(o.values[f], f == k ? 1.0 : 0.0) << k << " " << f;
    }
}

/// The value of each function at its own anchor point: 1 for vertex,
/// quadratic, bubble and face functions, f 2/27 for a cubic side or leg
/// function with factor f, and -f 2/27 at the reversed point.
TEST_P(ShapeFunctions, EachFunctionAtItsAnchorPoint) {
    const Basis& b = basis();
    if (b.Ndof == 0) GTEST_SKIP();
    std::mt19937_64 rng(11);
    Outputs o;
    for (const bool alt : {false, true}) {
        for (int f = 1; f <= b.Ndof; ++f) {
            Point p;
            random_factors(rng, p);
            p.set((*(alt ? b.altpoints : b.nodepoints))[f]);
            evaluate(p.loc, b, o);
            // Functions count from 1 but codes from 0.
            const DofCode code = b.codes[f - 1];
            // Bits 3 to 5 hold the entity whose factor applies, bits 8 and 9 the degree, and bit
            // 0x400 marks a function that carries a factor. For example 0x710 gives entity 2,
            // degree 3 and the mark.
            const int entity = (code >> 3) & 7, degree = (code >> 8) & 3;
            double want = 1;
            if (code & 0x400) {
                want = (alt ? -1 : 1) * p.factors[entity] * 2 / 27;
            } else if (b.Dim == 1 && degree == 3) {
                want = cubic_factor * 2 / 27;  // line4: no orientation factor
            }
            // The anchor coordinates carry rounding of one unit in the last
            // place; the cubic values are near 0.77.
            EXPECT_NEAR(o.values[f], want, 1e-15) << f << (alt ? " alt" : "");
            if (code & 0x400) {
                // `want` is itself computed from cubic_factor, so a wrong constant would cancel
                // out above. This compares with a fixed number: 10.39263 * 2 / 27 = 0.769825.
                EXPECT_NEAR(std::fabs(o.values[f]), 0.76982, 5e-6);
            }
        }
    }
}

TEST_P(ShapeFunctions, VertexFunctionsAreAPartitionOfUnity) {
    const Basis& b = basis();
    const int dim = b.Dim;
    if (dim == 0) GTEST_SKIP();
    std::mt19937_64 rng(3);
    Outputs o;
    for (int trial = 0; trial < 1000; ++trial) {
        Point p = random_point(rng, dim);
        random_factors(rng, p);
        evaluate(p.loc, b, o);
        double sum = 0, d1[4] = {}, d2[6] = {}, d3[10] = {};
        for (int k = 1; k <= dim + 1; ++k) {
            // Only the first dim + 1 functions are summed. The higher ones are zero at the
            // vertices and add to the vertex functions without sharing in the unit sum, and a
            // constant sum makes each summed derivative zero.
            sum += o.values[k];
            for (int x = 1; x <= dim; ++x) d1[x] += o.first(x, k);
            for (int i = 0; i < pair_count[dim]; ++i) d2[i] += o.second[i][k];
            for (int i = 0; i < triple_count[dim]; ++i) d3[i] += o.third[i][k];
        }
        // A few roundings of coordinates below 1.
        ASSERT_NEAR(sum, 1.0, 1e-13);
        for (int x = 1; x <= dim; ++x) ASSERT_NEAR(d1[x], 0.0, 1e-13);
        for (int i = 0; i < pair_count[dim]; ++i) ASSERT_NEAR(d2[i], 0.0, 1e-13);
        for (int i = 0; i < triple_count[dim]; ++i) ASSERT_NEAR(d3[i], 0.0, 1e-13);
    }
}

/// Every derivative against the fourth-order central difference of the order
/// below. The functions are cubics, so the 5-point difference is exact but
/// for rounding: about 3e-16 |f| / h with |f| below 130 and h = 1e-3, i.e.
/// 4e-11. A wrong coefficient shows as an error of order 1.
TEST_P(ShapeFunctions, DerivativesMatchDifferencesOfTheOrderBelow) {
    const Basis& b = basis();
    const int dim = b.Dim;
    const int n = b.Ndof;
    if (dim == 0) GTEST_SKIP();
    const double h = 1e-3, tol = 1e-9;
    std::mt19937_64 rng(5);
    Outputs o, at[4];
    const double steps[4] = {-2 * h, -h, h, 2 * h};
    // With the steps above this is (f(-2h) - 8f(-h) + 8f(h) - f(2h)) / 12h. For f = x at 0 it
    // gives (-2 + 8 + 8 - 2)h / 12h = 1, and for x cubed the terms -8 + 8 + 8 - 8 cancel to 0.
    const double weights[4] = {1, -8, 8, -1};
    for (int trial = 0; trial < 1000; ++trial) {
        Point p = random_point(rng, dim);
        random_factors(rng, p);
        evaluate(p.loc, b, o);
        for (int z = 1; z <= dim; ++z) {
            // Refills at[] for the current z before any difference is taken. All functions and
            // orders below reuse these four evaluations.
            for (int s = 0; s < 4; ++s) evaluate(p.moved(dim, z, steps[s]).loc, b, at[s]);
            auto difference = [&](auto get) {
                double d = 0;
                for (int s = 0; s < 4; ++s) d += weights[s] * get(at[s]);
                return d / (12 * h);
            };
            for (int f = 1; f <= n; ++f) {
                const double d1 = difference([&](Outputs& q) { return q.values[f]; });
                ASSERT_NEAR(o.first(z, f), d1, tol) << "d/d" << z << " of " << f;
                // Stopping at z visits each pair once, with z as its larger index, and keeps the
                // arguments of pair_index in ascending order.
                for (int x = 1; x <= z; ++x) {
                    const int i = pair_index(dim, x, z);
                    const double d2 = difference([&](Outputs& q) { return q.first(x, f); });
                    ASSERT_NEAR(o.second[i][f], d2, tol) << "pair " << x << z << " of " << f;
                }
                for (int i = 0; i < triple_count[dim]; ++i) {
                    const Index3 t = triples[dim][i];
                    // Takes the triples whose last index is z, so each is tested once over the z
                    // loop. Triple (1, 2, 3) is handled at z = 3 as the change of pair (1, 2)
                    // along R.
                    if (t.z != z) continue;
                    const int below = pair_index(dim, t.x, t.y);
                    const double d3 = difference([&](Outputs& q) { return q.second[below][f]; });
                    ASSERT_NEAR(o.third[i][f], d3, tol)
                        << "triple " << t.x << t.y << t.z << " of " << f;
                }
            }
        }
    }
}

/// Monomial coefficients of a polynomial in the independent coordinates.
struct Polynomial {
    int dim;
    int degree;
    double coefficient[4][4][4] = {};  // [a][b][c]: P^a Q^b R^c
    double operator()(const Locator& p) const {
        double sum = 0;
        for (int a = 0; a <= degree; ++a) {
            // Terms stop at the total degree, and coordinates beyond the dimension are held to
            // power 0. Dimension 3 with degree 3 gives 20 terms, as many as record 10 has
            // functions. Coefficients outside that range are ignored.
            for (int bb = 0; a + bb <= degree && (dim >= 2 || bb == 0); ++bb) {
                for (int c = 0; a + bb + c <= degree && (dim >= 3 || c == 0); ++c) {
                    sum += coefficient[a][bb][c] * std::pow(p.P, a) * std::pow(p.Q, bb) *
                           std::pow(p.R, c);
                }
            }
        }
        return sum;
    }
};

/// The basis combination that matches the function at the basis's
/// `nodepoints`, and its largest error at 1000 random points.
template <class F>
double fit_error(const Basis& b, Point factors, F&& target, std::mt19937_64& rng) {
    // Builds one equation per node point, with row i the node and column j the function, and
    // solves for the weights u. The basis needs at least one function, which the caller ensures by
    // skipping empty ones.
    const int n = b.Ndof;
    DMatrix V;
    V.Create(n, n, 0);
    DVector rhs(n), u(n);
    LVector pivots(n);
    DVector values;
    Point p(factors);
    for (int i = 1; i <= n; ++i) {
        p.set((*b.nodepoints)[i]);
        b.values(p.loc, values);
        for (int j = 1; j <= n; ++j) V(i, j) = values[j];
        rhs[i] = target(p.loc);
    }
    EXPECT_EQ(lusolve(V, u, rhs, pivots), 1) << "nodepoints unisolvent";
    double worst = 0;
    for (int trial = 0; trial < 1000; ++trial) {
        Point q = random_point(rng, b.Dim);
        // The weights in u hold only for the orientation they were fitted with, so each random
        // point must carry the same factors.
        for (int k = 1; k <= 6; ++k) q.factors[k] = factors.factors[k];
        b.values(q.loc, values);
        double sum = 0;
        for (int j = 1; j <= n; ++j) sum += u[j] * values[j];
        worst = std::max(worst, std::fabs(sum - target(q.loc)));
    }
    return worst;
}

TEST_P(ShapeFunctions, ReproducesThePolynomialsOfItsOrder) {
    const Basis& b = basis();
    const int complete = GetParam().complete;
    if (b.Ndof == 0) GTEST_SKIP();
    std::mt19937_64 rng(13);
    std::uniform_real_distribution<double> coefficient(-1, 1);
    // 1 and -1 give all factors the same sign. 0 first zeroes them, then the line after the loop
    // replaces them with random signs, so mixed orientations are covered too.
    for (int sign : {1, -1, 0}) {
        Point factors;
        for (int k = 1; k <= 6; ++k) factors.factors[k] = sign * cubic_factor;
        if (sign == 0) random_factors(rng, factors);
        Polynomial poly{b.Dim, complete};
        for (auto& a : poly.coefficient)
            for (auto& bb : a)
                for (double& c : bb) c = coefficient(rng);
        // Coefficients of order 1 and a well-conditioned fit: rounding stays
        // near 1e-14.
        EXPECT_LT(fit_error(b, factors, poly, rng), 1e-12) << "factor sign " << sign;
    }
    if (b.id == 6) {
        // tri9 lacks the bubble: PQR is zero at all its points but 1/27 at
        // the centroid.
        Point factors;
        const double miss = fit_error(
            b, factors, [](const Locator& p) { return p.P * p.Q * p.R; }, rng);
        // The fit matches zero at every node, so the combination is zero everywhere and the error
        // is PQR itself. Its peak is 1/27, about 0.037, and 0.03 leaves room for random points
        // that only come near the centroid.
        EXPECT_GT(miss, 0.03);
    }
}

TEST_P(ShapeFunctions, FlippingAFactorFlipsOnlyItsFunction) {
    const Basis& b = basis();
    const int dim = b.Dim;
    if (dim == 0) GTEST_SKIP();
    std::mt19937_64 rng(17);
    Outputs o, flipped;
    // All six factors are tried in every dimension. Where no function's code names entity k,
    // nothing at all may change.
    for (int k = 1; k <= 6; ++k) {
        Point p = random_point(rng, dim);
        random_factors(rng, p);
        Point q(p);
        q.factors[k] = -q.factors[k];
        evaluate(p.loc, b, o);
        evaluate(q.loc, b, flipped);
        for (int f = 1; f <= b.Ndof; ++f) {
            const DofCode code = b.codes[f - 1];
            // Exact comparison works because negating a factor changes only the sign of a
            // floating-point product. It would fail if a factor entered a function other than as a
            // plain multiplier.
            const double s = ((code & 0x400) && ((code >> 3) & 7) == k) ? -1 : 1;
            EXPECT_EQ(flipped.values[f], s * o.values[f]) << k << " " << f;
            for (int x = 1; x <= dim; ++x) EXPECT_EQ(flipped.first(x, f), s * o.first(x, f));
            for (int i = 0; i < pair_count[dim]; ++i)
                EXPECT_EQ(flipped.second[i][f], s * o.second[i][f]);
            for (int i = 0; i < triple_count[dim]; ++i)
                EXPECT_EQ(flipped.third[i][f], s * o.third[i][f]);
        }
    }
}

TEST_P(ShapeFunctions, PowerFunctionEvaluatesTheWholeFamily) {
    const Basis& b = basis();
    // The largest record of the family gives the reference values.
    const int largest = b.id == 0 ? 0 : b.id <= 3 ? 3 : b.id <= 7 ? 7 : 10;
    // The loop below runs over the family's functions, not the basis's own, so a small basis must
    // also evaluate numbers beyond its Ndof.
    const Basis& family = T::records[largest];
    std::mt19937_64 rng(19);
    DVector values;
    for (int trial = 0; trial < 10; ++trial) {
        Point p = random_point(rng, family.Dim);
        random_factors(rng, p);
        family.values(p.loc, values);
        if (b.id == 0) {
            EXPECT_EQ(b.power_function(p.loc, 5), 1.0);
            continue;
        }
        for (int k = 1; k <= family.Ndof; ++k) {
            EXPECT_EQ(b.power_function(p.loc, k), values[k]) << k;
            EXPECT_EQ(b.power_function(p.loc, 0x300 + k), values[k]) << "low 8 bits";
        }
        // Numbers on either side of the family's range give zero and raise no error.
        EXPECT_EQ(b.power_function(p.loc, 0), 0.0);
        EXPECT_EQ(b.power_function(p.loc, family.Ndof + 1), 0.0);
        EXPECT_EQ(b.power_function(p.loc, 255), 0.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Bases, ShapeFunctions, ::testing::ValuesIn(bases),
                         [](const ::testing::TestParamInfo<BasisCase>& info) {
                             // GoogleTest calls this while registering the tests, before
                             // SetUpTestSuite runs, so the names must be readable without build().
                             // They must also be unique and consist of letters, digits and
                             // underscores.
                             return std::string(T::records[info.param.id].name);
                         });

class ShapeFunctionCases : public ::testing::Test {
protected:
    static void SetUpTestSuite() { BasisTable::build(); }
    static void TearDownTestSuite() { BasisTable::release(); }
};

TEST_F(ShapeFunctionCases, Line4InteriorCubicConstants) {
    EXPECT_EQ(6 * cubic_factor, 62.35580220739539);
    std::mt19937_64 rng(23);
    DVector pp, ppp;
    for (int trial = 0; trial < 100; ++trial) {
        Point p = random_point(rng, 1);
        p.loc.local_second1(pp, T::records[3]);
        p.loc.local_third1(ppp, T::records[3]);
        // The second derivative is one product of 6c; the points round the
        // difference Q - P below 1e-16.
        EXPECT_NEAR(pp[4], -6 * cubic_factor * (p.loc.Q - p.loc.P), 1e-13);
        // Differentiating -6c(Q - P) once more with Q = 1 - P gives -6c(-1 - 1) = 12c, twice the
        // constant checked at the top, at every point.
        EXPECT_EQ(ppp[4], 124.71160441479078);
        // Function 3 behaves as 4PQ with Q = 1 - P, that is 4P - 4P^2, whose second derivative is
        // -8.
        EXPECT_EQ(pp[3], -8.0);
    }
}

TEST_F(ShapeFunctionCases, NoBasisGivesOneEntry) {
    const Basis& none = T::records[0];
    Point p;
    DVector v, d[10];
    DMatrix m;
    m.Create(2, 3, 0);
    EXPECT_EQ(none.values(p.loc, v), 0);
    ASSERT_EQ(v.length, 1);
    EXPECT_EQ(v[1], 1.0);
    p.loc.local_derivatives(m, none);
    // The matrix keeps the 2 by 3 shape it was given: without a basis there are no derivatives to
    // store.
    EXPECT_EQ(m.I, 2);
    EXPECT_EQ(m.J, 3);
    // Starts each vector with a wrong length and non-zero contents, so that one zero entry
    // afterwards can only come from the routines.
    for (DVector& w : d) w.resize(4, -1), w.fill(7);
    // Record 0 is accepted by routines of different dimensions, unlike the mismatched bases
    // refused further down. The two calls together cover all ten vectors.
    p.loc.local_second3(d[0], d[1], d[2], d[3], d[4], d[5], none);
    p.loc.local_third2(d[6], d[7], d[8], d[9], none);
    for (DVector& w : d) {
        ASSERT_EQ(w.length, 1);
        EXPECT_EQ(w[1], 0.0);
    }
}

TEST_F(ShapeFunctionCases, OutputsAreResizedOnlyWhenTheirSizeDiffers) {
    Point p = []() {
        std::mt19937_64 rng(29);
        return random_point(rng, 2);
    }();
    const Basis& tri6 = T::records[5];
    DVector v;
    v.resize(20, 50);
    // Comparing addresses shows whether the buffer was replaced, which the length alone would not
    // reveal.
    const double* storage = v.data;
    tri6.values(p.loc, v);
    EXPECT_EQ(v.length, 6);
    EXPECT_EQ(v.data, storage) << "a shorter length fits the storage";
    tri6.values(p.loc, v);
    EXPECT_EQ(v.data, storage);
    DMatrix m;
    p.loc.local_derivatives(m, tri6);
    EXPECT_EQ(m.I, 2);
    EXPECT_EQ(m.J, 6);
    const double* block = m.base;
    p.loc.local_derivatives(m, tri6);
    EXPECT_EQ(m.base, block);
    Point q;
    q.loc.P = q.loc.Q = q.loc.R = q.loc.S = 0.25;
    q.loc.local_derivatives(m, T::records[10]);
    EXPECT_EQ(m.I, 3);
    EXPECT_EQ(m.J, 20);
    // The first function is P, so its derivative along P is 1. The fourth is S = 1 - P - Q - R, so
    // its derivative along R is -1.
    EXPECT_EQ(m(1, 1), 1.0);
    EXPECT_EQ(m(3, 4), -1.0);
}

TEST_F(ShapeFunctionCases, ABasisOfAnotherDimensionIsRefused) {
    Point p;
    DVector a, b, c, d, e, f, g, h, i, j;
    // Each row pairs a routine with a basis of another dimension. The output vectors are shared
    // scratch, as only the error text is examined.
    const struct {
        const char* routine;
        int id;
        std::function<void(const Basis&)> call;
    } cases[] = {
        {"second2", 8, [&](const Basis& x) { p.loc.local_second2(a, b, c, x); }},
        {"second2", 10, [&](const Basis& x) { p.loc.local_second2(a, b, c, x); }},
        {"second1", 4, [&](const Basis& x) { p.loc.local_second1(a, x); }},
        {"second3", 7, [&](const Basis& x) { p.loc.local_second3(a, b, c, d, e, f, x); }},
        {"third1", 9, [&](const Basis& x) { p.loc.local_third1(a, x); }},
        {"third2", 3, [&](const Basis& x) { p.loc.local_third2(a, b, c, d, x); }},
        {"third3", 1, [&](const Basis& x) { p.loc.local_third3(a, b, c, d, e, f, g, h, i, j, x); }},
    };
    for (const auto& k : cases) {
        const std::string message = error_message([&] { k.call(T::records[k.id]); });
        // The line break ends the number, so that a search for id 1 cannot be satisfied by a
        // message about id 10.
        const std::string want = "ILLEGAL BASIS ID=" + std::to_string(k.id) + "\n";
        EXPECT_NE(message.find(want), std::string::npos) << k.routine << ": " << message;
    }
}

TEST_F(ShapeFunctionCases, AnIdOutsideTheTableIsRefused) {
    // Works on a copy so that the shared table stays intact. Every field but the id is still that
    // of record 10, so only the id can cause the refusal.
    Basis outside = T::records[10];
    outside.id = 11;
    Point p;
    DVector v;
    EXPECT_NE(error_message([&] { outside.power_function(p.loc, 1); }).find("ILLEGAL BASIS ID=11"),
              std::string::npos);
    EXPECT_NE(error_message([&] { outside.values(p.loc, v); }).find("ILLEGAL BASIS ID=11"),
              std::string::npos);
}

}  // namespace
