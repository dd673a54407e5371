#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "toolkit/RootList.h"

// Roots are compared with the exact roots of polynomials built from them.
// 1e-12 is a few hundred ulps of roots near 1: Cardano's trigonometric and
// cube-root forms lose a few digits to cancellation, never more here. A
// double root is ill-conditioned (its error grows as the square root of the
// rounding), so the double-root cases are chosen with exactly representable
// coefficients where the discriminant comes out exactly 0.

namespace {

struct RootCase {
    const char* name;
    int degree;  ///< 2 or 3: which entry
    double a, b, c, d;
    double lo, hi;
    std::vector<double> expected;  ///< In the order found.
};

const RootCase root_cases[] = {
    // t^3 - 1.5 t^2 - 1.5 t + 1 = (t - 2)(t + 1)(t - 0.5): only 0.5 lies in (0, 1).
    {"ThreeRealRootsOneInside", 3, 1, -1.5, -1.5, 1, 0, 0, {0.5}},
    // The same with margins wide enough for all three, in the order found.
    {"ThreeRealRootsWideMargins", 3, 1, -1.5, -1.5, 1, 1.5, 1.5, {2, -1, 0.5}},
    // (t - 0.5)^3: a triple root, found twice.
    {"TripleRoot", 3, 1, -1.5, 0.75, -0.125, 0, 0, {0.5, 0.5}},
    // (t - 0.25)(t^2 + 1): one real root by the cube-root form.
    {"OneRealRoot", 3, 1, -0.25, 1, -0.25, 0, 0, {0.25}},
    // (t - 0.5)^2 (t + 0.25): a double and a single root (discriminant 0).
    {"DoubleRoot", 3, 1, -0.75, 0, 0.0625, 0.5, 0, {-0.25, 0.5}},
    // A leading coefficient below 1e-6 of the next: solved as -t^2 + t - 0.1875.
    {"TinyCubicTermIsQuadratic", 3, 1e-9, -1, 1, -0.1875, 0, 0, {0.75, 0.25}},
    {"ZeroCubicTermIsQuadratic", 3, 0, -1, 1, -0.1875, 0, 0, {0.75, 0.25}},
    // -t^2 + t - 0.1875 = -(t - 0.25)(t - 0.75): the minus-root form first.
    {"QuadraticTwoRoots", 2, -1, 1, -0.1875, 0, 0, 0, {0.75, 0.25}},
    {"QuadraticNoRealRoot", 2, 1, 0, 1, 0, 0, 0, {}},
    // t = 0 is not strictly inside (0, 1).
    {"LinearRootOnTheBound", 2, 0, 1, 0, 0, 0, 0, {}},
    {"LinearRootInsideAMargin", 2, 0, 1, 0, 0, 0.01, 0, {0}},
    // 4t - 2 with a tiny quadratic term is treated as linear.
    {"TinyQuadraticTermIsLinear", 2, 1e-7, 4, -2, 0, 0, 0, {0.5}},
    {"ConstantHasNoRoot", 2, 0, 0, 3, 0, 0, 0, {}},
    // Upper bound strict: t = 1 excluded, t = 1 admitted with a margin.
    {"RootOnTheUpperBound", 2, 0, 1, -1, 0, 0, 0, {}},
    {"RootInsideTheUpperMargin", 2, 0, 1, -1, 0, 0, 0.5, {1}},
};

class Roots : public testing::TestWithParam<RootCase> {};

TEST_P(Roots, AppendsTheAdmissibleRootsInOrder) {
    const RootCase& c = GetParam();
    RootList list;
    list.lo = c.lo;
    list.hi = c.hi;
    if (c.degree == 3) {
        list.add_cubic_roots(c.a, c.b, c.c, c.d);
    } else {
        list.add_quadratic_roots(c.a, c.b, c.c);
    }
    ASSERT_EQ(list.roots.length, static_cast<int>(c.expected.size()));
    for (int i = 1; i <= list.roots.length; ++i) {
        EXPECT_NEAR(list.roots[i], c.expected[i - 1], 1e-12) << "root " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Polynomials, Roots, testing::ValuesIn(root_cases),
                         [](const testing::TestParamInfo<RootCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(RootList, RootsAccumulateAcrossCalls) {
    RootList list;
    list.add_quadratic_roots(-1, 1, -0.1875);
    list.add_cubic_roots(1, -1.5, -1.5, 1);
    ASSERT_EQ(list.roots.length, 3);
    EXPECT_NEAR(list.roots[1], 0.75, 1e-12);
    EXPECT_NEAR(list.roots[2], 0.25, 1e-12);
    EXPECT_NEAR(list.roots[3], 0.5, 1e-12);
}

TEST(RootList, ThreeCloseRootsAreFoundNearTheirCluster) {
    // Roots 0.3, 0.3 + 1e-9, 0.3 + 2e-9: the discriminant is a difference of
    // nearly equal numbers, and every branch must still land on the cluster
    // (no lost root, no value that is not a number).
    const double r1 = 0.3, r2 = 0.3 + 1e-9, r3 = 0.3 + 2e-9;
    RootList list;
    list.add_cubic_roots(1, -(r1 + r2 + r3), r1 * r2 + r2 * r3 + r3 * r1, -r1 * r2 * r3);
    ASSERT_GE(list.roots.length, 1);
    for (int i = 1; i <= list.roots.length; ++i) {
        // A triple-ish root is resolved only to the cube root of the rounding.
        EXPECT_NEAR(list.roots[i], 0.3, 1e-5) << "root " << i;
    }
}

}  // namespace
