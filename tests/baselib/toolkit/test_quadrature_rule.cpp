/*
 * Checks QuadratureRule through select, which fills a kind, a list of weighted points and a
 * parallel list of weights, both indexed from 1. The kind doubles as the dimension of the cell, 0
 * for a point up to 3 for a tetrahedron, so a rule of kind d uses d + 1 local coordinates. One
 * parameterized suite integrates monomials with each tabulated rule. The remaining tests cover
 * known values, the point rule, when a repeated select rebuilds, and selectors that raise an
 * error.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "runtime/RTException.h"
#include "toolkit/QuadratureRule.h"

// Every rule is checked against the exact integral of every monomial in its
// local (barycentric) coordinates up to the rule's degree: over a simplex of
// dimension d, the mean of l1^a1 ... l(d+1)^a(d+1) is
// d! a1! ... a(d+1)! / (a1 + ... + a(d+1) + d)!. The rule values are those of
// the published rules to 13 or more digits, so sums of a few dozen products
// of numbers below 1 agree with the closed form to well within 1e-12.

namespace {

double factorial(int n) {
    double f = 1.0;
    for (int k = 2; k <= n; ++k) f *= k;
    return f;
}

/// The local coordinates of point i of the rule as an array of d + 1.
std::vector<double> coords(const QuadratureRule& rule, int i) {
    const LocalPoint& p = rule.points[i];
    const double all[4] = {p.P, p.Q, p.R, p.S};
    const int d = rule.kind;
    return std::vector<double>(all, all + (d == 0 ? 1 : d + 1));
}

/// Calls f with every exponent vector of length m whose sum is at most deg.
template <class F>
void for_each_exponent(int m, int deg, std::vector<int>& a, int pos, F f) {
    // Positions before pos are already fixed, so each level may only spend what they leave of deg.
    // For m = 2 and deg = 1 the calls are (0,0), (0,1), (1,0). The vector must hold m entries.
    // Since f is copied at each level, a callback that counts has to capture its counter by
    // reference.
    if (pos == m) {
        f(a);
        return;
    }
    int used = 0;
    for (int k = 0; k < pos; ++k) used += a[k];
    for (int e = 0; e + used <= deg; ++e) {
        a[pos] = e;
        for_each_exponent(m, deg, a, pos + 1, f);
    }
    a[pos] = 0;
}

struct RuleCase {
    int kind;
    int points;
    int degree;
};

// Line rules with n points reach degree 2n - 1, for example 5 points and degree 9. A degree set
// too high here fails the monomial test, while one set too low merely weakens it.
const RuleCase rule_cases[] = {
    {1, 2, 3}, {1, 3, 5}, {1, 4, 7}, {1, 5, 9},  {1, 7, 13}, {1, 9, 17},
    {2, 3, 2}, {2, 4, 3}, {2, 7, 5}, {2, 13, 7}, {3, 5, 3},  {3, 15, 5},
};

class RuleTable : public testing::TestWithParam<RuleCase> {};

TEST_P(RuleTable, IntegratesMonomialsUpToItsDegree) {
    const RuleCase c = GetParam();
    QuadratureRule rule;
    rule.select(c.kind, c.points);
    ASSERT_EQ(rule.kind, c.kind);
    ASSERT_EQ(rule.size(), c.points);
    // The loops below index points and weights together up to c.points, so a mismatch in either
    // length has to stop the test here.
    ASSERT_EQ(rule.points.count, c.points);

    const int d = c.kind;
    double sum = 0.0;
    for (int i = 1; i <= c.points; ++i) {
        sum += rule.weights[i];
        // Each weight is held twice, in the point and in the separate list, and the two copies
        // must be identical.
        EXPECT_EQ(rule.points[i].weight, rule.weights[i]);
        const std::vector<double> l = coords(rule, i);
        double total = 0.0;
        for (double v : l) {
            EXPECT_GE(v, 0.0) << "point " << i << " lies outside the cell";
            total += v;
        }
        EXPECT_NEAR(total, 1.0, 1e-15);
        const LocalPoint& p = rule.points[i];
        const double all[4] = {p.P, p.Q, p.R, p.S};
        for (int k = d + 1; k < 4; ++k) EXPECT_EQ(all[k], 0.0) << "unused coordinate " << k;
    }
    EXPECT_NEAR(sum, 1.0, 1e-12);

    std::vector<int> a(d + 1, 0);
    int checked = 0;
    for_each_exponent(d + 1, c.degree, a, 0, [&](const std::vector<int>& e) {
        // For a triangle and exponents (1,1,0) this gives 2! * 1! * 1! * 0! / (2 + 2)! = 2 / 24 =
        // 1/12.
        double exact = factorial(d);
        int n = 0;
        for (int k : e) {
            exact *= factorial(k);
            n += k;
        }
        exact /= factorial(n + d);
        double approx = 0.0;
        for (int i = 1; i <= c.points; ++i) {
            const std::vector<double> l = coords(rule, i);
            double v = rule.weights[i];
            // A zero exponent contributes a factor of 1 even where the coordinate is 0, because
            // std::pow(0, 0) is 1.
            for (int k = 0; k <= d; ++k) v *= std::pow(l[k], e[k]);
            approx += v;
        }
        std::string label;
        for (int k : e) label += std::to_string(k) + " ";
        EXPECT_NEAR(approx, exact, 1e-12) << "exponents " << label;
        ++checked;
    });
    // Guards against an enumeration that ran too few cases to prove anything; two coordinates and
    // degree 3 already give 10 exponent vectors.
    EXPECT_GT(checked, c.degree);
}

std::string rule_name(const testing::TestParamInfo<RuleCase>& info) {
    static const char* kinds[] = {"point", "line", "triangle", "tetrahedron"};
    // Yields names such as triangle7, unique because no kind and count pair repeats in the table.
    // GoogleTest requires unique names made of letters, digits and underscores.
    return std::string(kinds[info.param.kind]) + std::to_string(info.param.points);
}

INSTANTIATE_TEST_SUITE_P(Rules, RuleTable, testing::ValuesIn(rule_cases), rule_name);

TEST(QuadratureRule, ThreePointLineHasThePublishedValues) {
    QuadratureRule rule;
    rule.select(1, 3);
    // The outer nodes are 0.5 -+ sqrt(0.15), the three-point Gauss nodes moved from [-1, 1] to [0,
    // 1].
    const double nodes[] = {0.1127016653793, 0.5, 0.8872983346207};
    const double weights[] = {5.0 / 18, 8.0 / 18, 5.0 / 18};
    for (int i = 1; i <= 3; ++i) {
        EXPECT_NEAR(rule.points[i].P, nodes[i - 1], 1e-13);  // the printed digits
        EXPECT_NEAR(rule.points[i].Q, 1.0 - nodes[i - 1], 1e-13);
        EXPECT_NEAR(rule.weights[i], weights[i - 1], 1e-15);
    }
}

TEST(QuadratureRule, LowOrderTriangleAndTetrahedronRulesHaveANegativeWeight) {
    for (const RuleCase c : {RuleCase{2, 4, 3}, RuleCase{3, 5, 3}}) {
        QuadratureRule rule;
        rule.select(c.kind, c.points);
        double lowest = 1.0;
        for (int i = 1; i <= rule.size(); ++i) lowest = std::min(lowest, rule.weights[i]);
        EXPECT_LT(lowest, 0.0) << "kind " << c.kind;
    }
}

TEST(QuadratureRule, PointRuleIsOnePointOfWeightOneForAnyCount) {
    QuadratureRule rule;
    for (int count : {5, 1, 0}) {
        // Loading a seven-point rule first makes every pass a real change of kind, so leftovers of
        // the larger rule would show in the size and count.
        rule.select(2, 7);
        rule.select(0, count);
        EXPECT_EQ(rule.kind, 0);
        ASSERT_EQ(rule.size(), 1);
        EXPECT_EQ(rule.points.count, 1);
        EXPECT_EQ(rule.weights[1], 1.0);
        EXPECT_EQ(rule.points[1].P, 1.0);
        EXPECT_EQ(rule.points[1].Q, 0.0);
    }
}

TEST(QuadratureRule, SelectRebuildsOnlyOnAChange) {
    QuadratureRule rule;
    rule.select(2, 7);
    rule.weights[1] = 99.0;  // a mark that a rebuild would overwrite
    rule.select(2, 7);
    EXPECT_EQ(rule.weights[1], 99.0);
    rule.select(-1, 4);  // a negative kind changes nothing
    EXPECT_EQ(rule.size(), 7);
    EXPECT_EQ(rule.weights[1], 99.0);
    // Going through another count discards the marked rule, so the return to seven points has to
    // build the weights afresh.
    rule.select(2, 4);
    EXPECT_EQ(rule.size(), 4);
    rule.select(2, 7);
    EXPECT_EQ(rule.size(), 7);
    EXPECT_NE(rule.weights[1], 99.0);
}

struct BadSelector {
    int kind;
    int points;
};

class IllegalSelector : public testing::TestWithParam<BadSelector> {};

TEST_P(IllegalSelector, IsReportedAndLeavesTheRule) {
    LogCapture log;
    QuadratureRule rule;
    rule.select(2, 4);
    // Kept to show that a refused select leaves the earlier rule's weights as well as its sizes
    // untouched.
    const double first = rule.weights[1];
    try {
        rule.select(GetParam().kind, GetParam().points);
        // FAIL returns from the test body, so the checks after the handler run only once an
        // RTException was caught.
        FAIL() << "no error";
    } catch (const RTException& e) {
        EXPECT_NE(std::string(e.message.get()).find("Illegal Quadrature selector"),
                  std::string::npos);
    }
    EXPECT_EQ(rule.kind, 2);
    EXPECT_EQ(rule.size(), 4);
    EXPECT_EQ(rule.points.count, 4);
    EXPECT_EQ(rule.weights[1], first);
}

// Covers counts not offered for a line, triangle or tetrahedron, a kind above 3 and a negative
// count. Unlike a negative kind, which is ignored silently, these must raise the error.
INSTANTIATE_TEST_SUITE_P(Selectors, IllegalSelector,
                         testing::Values(BadSelector{1, 6}, BadSelector{1, 1}, BadSelector{2, 5},
                                         BadSelector{3, 4}, BadSelector{3, 7}, BadSelector{4, 5},
                                         BadSelector{1, -2}));

}  // namespace
