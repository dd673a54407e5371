// DVector tables: interval search, interpolation and trapezoid integrals,
// checked against functions each method reproduces exactly or converges to at
// its known order.

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <functional>
#include <initializer_list>
#include <string>

#include "ContainerTesting.h"
#include "containers/DVector.h"
#include "runtime/RTException.h"
#include "runtime/ThreadContext.h"

namespace {

using DVectorTable = ByteBalanced;

/// Samples f at the nodes of x.
void sample(DVector& y, const DVector& x, const std::function<double(double)>& f) {
    y.resize(x.length, -1);
    for (int k = 1; k <= x.length; ++k) y[k] = f(x[k]);
}

/// n+1 equal steps over [a, b]; the last node is b itself.
void grid(DVector& x, double a, double b, int n) {
    x.resize(n + 1, -1);
    for (int k = 0; k <= n; ++k) x[k + 1] = a + (b - a) * k / n;
    x[n + 1] = b;
}

/// Nodes with unequal steps over [0, 3].
void uneven(DVector& x) {
    set(x, {0, 0.3, 0.5, 1.2, 1.25, 2.0, 2.7, 3.0});
}

TEST_F(DVectorTable, BracketFindsTheIntervalAndKeepsBothEndsValid) {
    DVector x;
    set(x, {0, 1, 2, 3});
    struct Case {
        double s;
        int want;
    };
    const Case cases[] = {{-1, 1}, {0, 1}, {0.5, 1}, {1, 2}, {1.5, 2}, {2.999, 3}, {3, 3}, {10, 3}};
    for (const Case& c : cases) EXPECT_EQ(x.bracket(0, 0, c.s), c.want) << "s = " << c.s;

    DVector u;
    uneven(u);
    for (double s = -0.5; s <= 3.5; s += 0.01) {
        const int i = u.bracket(0, 0, s);
        ASSERT_GE(i, 1);
        ASSERT_LE(i, u.length - 1);
        if (s >= u[1] && s < u[u.length]) {
            ASSERT_LE(u[i], s);
            ASSERT_LT(s, u[i + 1]);
        }
    }
}

TEST_F(DVectorTable, BracketHintStartsFromAndUpdatesTheHint) {
    DVector x;
    uneven(x);
    int hint = 0;
    for (double s : {0.1, 0.4, 2.9, 1.22, 1.22, 0.0, 3.0, -1.0, 2.5}) {
        const int plain = x.bracket(0, 0, s);
        const int hinted = x.bracket_hint(&hint, s);
        EXPECT_EQ(hint, hinted);
        EXPECT_LE(x[hinted], std::max(s, x[1]));
        EXPECT_GE(x[hinted + 1], std::min(s, x[x.length]));
        if (s > x[1] && s < x[x.length]) {
            EXPECT_EQ(hinted, plain) << s;
        }
    }
    // s on the node above the hinted interval keeps the hint.
    hint = 3;
    EXPECT_EQ(x.bracket_hint(&hint, x[4]), 3);
    EXPECT_EQ(x.bracket_hint(nullptr, x[4]), 4);
    // A hint beyond the table (left from a longer one) counts as no hint.
    hint = 50;
    EXPECT_EQ(x.bracket_hint(&hint, 1.0), x.bracket(0, 0, 1.0));
    EXPECT_EQ(hint, 3);
}

TEST_F(DVectorTable, TablesTooShortForTheirSearchAreRefused) {
    LogCapture log;
    DVector one;
    DVector y;
    set(one, {2});
    set(y, {5});
    EXPECT_EQ(error_of([&] { one.bracket(0, 0, 2); }), "TABLE TOO SHORT IN DVector::bracket");
    EXPECT_EQ(y.interp_linear(one, nullptr, 2), 5) << "one node: a constant";
    EXPECT_EQ(y.interp_linear(one, nullptr, 7), 5);
    DVector none;
    EXPECT_EQ(error_of([&] { none.interp_linear(none, nullptr, 0); }),
              "TABLE TOO SHORT IN DVector::interp_linear");
    EXPECT_EQ(error_of([&] { none.interp_spline(none, none, nullptr, 0); }),
              "TABLE TOO SHORT IN DVector::interp_spline");
    EXPECT_EQ(error_of([&] { none.interp_quadratic(none, none, none, nullptr, 0); }),
              "TABLE TOO SHORT IN DVector::interp_quadratic");
}

TEST_F(DVectorTable, LinearInterpolationIsExactOnLinesAndHoldsTheEnds) {
    DVector x;
    DVector y;
    uneven(x);
    auto line = [](double t) { return 3 * t - 2; };
    sample(y, x, line);
    // Rounding of the sampled values, amplified by at most 1/h of the
    // shortest interval (h = 0.05): a few hundred ulps of values near 10.
    const double tol = 1e-13;
    int hint = 0;
    for (double s = 0; s <= 3; s += 0.05) {
        EXPECT_NEAR(y.interp_linear(x, &hint, s), line(s), tol) << s;
        EXPECT_NEAR(DVector::interp_linear_open(y, x, &hint, s), line(s), tol) << s;
    }
    EXPECT_EQ(y.interp_linear(x, &hint, -1), y[1]);
    EXPECT_EQ(y.interp_linear(x, &hint, 4), y[y.length]);
    // Without holding, the end intervals extend the line.
    EXPECT_NEAR(DVector::interp_linear_open(y, x, &hint, 4), line(4), tol);
    EXPECT_NEAR(DVector::interp_linear_open(y, x, &hint, -1), line(-1), tol);
}

TEST_F(DVectorTable, NaturalSplineReproducesALineExactly) {
    DVector x;
    DVector y;
    DVector y2;
    uneven(x);
    auto line = [](double t) { return -0.5 * t + 4; };
    sample(y, x, line);
    y.spline_coeffs(y2, x);
    ASSERT_EQ(y2.length, x.length);
    // Second differences of rounded samples over steps down to 0.05: zero up
    // to a few hundred ulps.
    for (int k = 1; k <= y2.length; ++k) EXPECT_NEAR(y2[k], 0, 1e-12) << k;
    int hint = 0;
    for (double s = 0; s <= 3; s += 0.05) {
        EXPECT_NEAR(y.interp_spline(y2, x, &hint, s), line(s), 1e-13) << s;
        EXPECT_NEAR(DVector::spline_slope(y, y2, x, &hint, s), -0.5, 1e-12) << s;
    }
    EXPECT_EQ(y.interp_spline(y2, x, &hint, -3), y[1]);
    EXPECT_EQ(y.interp_spline(y2, x, &hint, 9), y[y.length]);
}

/// Largest error of the spline of sin on [0, pi] with n intervals, at points
/// between the nodes; sin'' vanishes at both ends, as the natural spline's
/// does, so the error is O(h^4) and the slope's O(h^3).
void spline_errors(int n, double& value_error, double& slope_error) {
    DVector x;
    DVector y;
    DVector y2;
    grid(x, 0, M_PI, n);
    sample(y, x, [](double t) { return std::sin(t); });
    y.spline_coeffs(y2, x);
    value_error = 0;
    slope_error = 0;
    int hint = 0;
    for (int k = 0; k < 20 * n; ++k) {
        const double s = M_PI * (k + 0.37) / (20 * n);
        value_error =
            std::max(value_error, std::fabs(y.interp_spline(y2, x, &hint, s) - std::sin(s)));
        slope_error = std::max(slope_error,
                               std::fabs(DVector::spline_slope(y, y2, x, &hint, s) - std::cos(s)));
    }
}

TEST_F(DVectorTable, SplineConvergesAtFourthOrderAndItsSlopeAtThird) {
    double v1, s1, v2, s2;
    spline_errors(16, v1, s1);
    spline_errors(32, v2, s2);
    EXPECT_LT(v1, 1e-5);
    // Halving h divides the error by 16 (values) and 8 (slopes); allow 20%.
    EXPECT_NEAR(std::log2(v1 / v2), 4.0, 0.3);
    EXPECT_NEAR(std::log2(s1 / s2), 3.0, 0.3);
}

TEST_F(DVectorTable, TrapezoidOfXSquaredHasTheKnownError) {
    for (int n : {1, 2, 3, 10, 100, 1000}) {
        DVector x;
        DVector y;
        grid(x, 0, 1, n);
        sample(y, x, [](double t) { return t * t; });
        const double want = 1.0 / 3 + 1.0 / (6.0 * n * n);
        // The nodes k/n are rounded; the rule itself is exact for this sum.
        EXPECT_NEAR(y.trapezoid(x), want, 4 * DBL_EPSILON) << n;
        DVector c;
        c.cumulative_trapezoid(y, x);
        ASSERT_EQ(c.length, n + 1);
        EXPECT_EQ(c[1], 0);
        EXPECT_NEAR(c[n + 1], want, 4 * DBL_EPSILON * std::sqrt(n));
    }
    DVector x;
    DVector y;
    set(x, {1});
    set(y, {5});
    EXPECT_EQ(y.trapezoid(x), 0) << "a single point has no area";
    DVector empty;
    EXPECT_EQ(empty.trapezoid(empty), 0);
}

TEST_F(DVectorTable, CumulativeTrapezoidIsExactForLines) {
    DVector x;
    DVector y;
    uneven(x);
    sample(y, x, [](double t) { return 2 * t + 1; });
    DVector c;
    c.cumulative_trapezoid(y, x);
    for (int k = 1; k <= x.length; ++k) {
        const double t = x[k];
        EXPECT_NEAR(c[k], t * t + t, 1e-14) << k;  // integral of 2t+1 from 0
    }
}

TEST_F(DVectorTable, QuadraticInterpolationReproducesAParabolaOnEveryInterval) {
    LogCapture log;
    DVector x;
    DVector y;
    DVector b;
    DVector c;
    uneven(x);
    auto parabola = [](double t) { return 1.5 * t * t - 2 * t + 0.25; };
    sample(y, x, parabola);
    y.quadratic_coeff(b, c, x);
    EXPECT_NE(log.text().find("quadratic_coeff(8)\n"), std::string::npos);
    ASSERT_EQ(b.length, 8);
    ASSERT_EQ(c.length, 8);
    EXPECT_EQ(b[1], 0);
    EXPECT_EQ(c[8], 0);
    for (int k = 2; k < 8; ++k) {
        EXPECT_NEAR(b[k], 3 * x[k] - 2, 1e-12) << "slope at node " << k;
        EXPECT_NEAR(c[k], 1.5, 1e-12) << "curvature at node " << k;
    }
    int hint = 0;
    for (double s = 0; s <= 3; s += 0.01) {
        EXPECT_NEAR(y.interp_quadratic(c, b, x, &hint, s), parabola(s), 1e-12) << s;
    }
    EXPECT_NEAR(y.interp_quadratic(c, b, x, &hint, x[1]), y[1], 1e-15) << "the first node";
    EXPECT_EQ(y.interp_quadratic(c, b, x, &hint, -1), y[1]);
    EXPECT_EQ(y.interp_quadratic(c, b, x, &hint, 5), y[8]);
}

TEST_F(DVectorTable, QuadraticInterpolationOfTwoNodesIsLinear) {
    LogCapture log;
    DVector x;
    DVector y;
    DVector b;
    DVector c;
    set(x, {1, 3});
    set(y, {2, 6});
    y.quadratic_coeff(b, c, x);
    int hint = 0;
    for (double s : {1.0, 1.5, 2.0, 3.0}) {
        EXPECT_NEAR(y.interp_quadratic(c, b, x, &hint, s), 2 * s, 1e-15) << s;
    }
}

TEST_F(DVectorTable, RepeatedNodesLeaveTheirCoefficientsAlone) {
    LogCapture log;
    DVector x;
    DVector y;
    set(x, {0, 1, 1, 2});
    set(y, {0, 1, 1, 4});
    DVector b;
    DVector c;
    set(b, {9, 9, 9, 9});
    set(c, {9, 9, 9, 9});
    y.quadratic_coeff(b, c, x);
    EXPECT_EQ(b[2], 9);
    EXPECT_EQ(b[3], 9);
    EXPECT_EQ(b[1], 0);
    EXPECT_EQ(b[4], 0);
}

}  // namespace
