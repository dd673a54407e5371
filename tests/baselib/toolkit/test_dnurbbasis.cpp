// The B-spline basis: knots and reciprocals of the builders and end rules,
// the span search with its clamping and range mark, and the basis functions
// and derivatives against exact values and a Cox-de Boor recursion.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <functional>
#include <string>
#include <vector>

#include "ContainerTesting.h"
#include "containers/DVector.h"
#include "toolkit/dnurbbasis.h"

namespace {

using BasisTest = ByteBalanced;

void load(DVector& v, std::initializer_list<double> values) {
    v.load(values.begin(), static_cast<int>(values.size()));
}

std::vector<double> knots_of(const dnurbbasis& b) {
    return std::vector<double>(b.knots.data + 1, b.knots.data + 1 + b.knots.length);
}

/// The r-th derivative of the degree-q B-spline on t[i] .. t[i+q+1], by the
/// textbook recursion over the whole knot vector (0/0 read as 0).
double cox_de_boor(const dnurbbasis& b, int i, int q, int r, double x) {
    auto t = [&](int k) { return b.knot(k); };
    auto ratio = [](double num, double den) { return den > 0 ? num / den : 0.0; };
    if (q == 0) return r == 0 && t(i) <= x && x < t(i + 1) ? 1.0 : 0.0;
    if (r == 0) {
        return ratio(x - t(i), t(i + q) - t(i)) * cox_de_boor(b, i, q - 1, 0, x) +
               ratio(t(i + q + 1) - x, t(i + q + 1) - t(i + 1)) *
                   cox_de_boor(b, i + 1, q - 1, 0, x);
    }
    return q * (ratio(cox_de_boor(b, i, q - 1, r - 1, x), t(i + q) - t(i)) -
                ratio(cox_de_boor(b, i + 1, q - 1, r - 1, x), t(i + q + 1) - t(i + 1)));
}

/// The function of control point c: support [t[c-p], t[c+1]].
double reference(const dnurbbasis& b, int c, int r, double x) {
    return cox_de_boor(b, c - b.degree, b.degree, r, x);
}

TEST_F(BasisTest, ClampedCubicOnDataAbscissae) {
    DVector a;
    load(a, {0, 1, 2, 4});
    dnurbbasis b;
    b.set_for_data(a, 3, 0);
    EXPECT_EQ(b.count, 6);
    EXPECT_EQ(b.spans, 3);
    EXPECT_EQ(b.hint, 0);
    EXPECT_EQ(knots_of(b), (std::vector<double>{0, 0, 0, 0, 1, 2, 4, 4, 4, 4}));
    // Reciprocals: inv1 from knot index 0, inv2 from 0, inv3 from -1 (element i + p);
    // repeated knots give 0.
    EXPECT_EQ(b.inv1[0 + 3], 0.0);   // 1/(t1 - t0)
    EXPECT_EQ(b.inv1[3 + 3], 0.5);   // 1/(t4 - t3)
    EXPECT_EQ(b.inv1[4 + 3], 0.0);   // 1/(t5 - t4)
    EXPECT_EQ(b.inv2[0 + 3], 0.0);   // 1/(t1 - t-1)
    EXPECT_EQ(b.inv2[2 + 3], 0.5);   // 1/(t3 - t1)
    EXPECT_EQ(b.inv3[-1 + 3], 0.0);  // 1/(t1 - t-2)
    EXPECT_EQ(b.inv3[1 + 3], 0.5);   // 1/(t3 - t0)
    EXPECT_EQ(b.inv3[2 + 3], 0.25);  // 1/(t4 - t1)
    EXPECT_EQ(b.inv3[5 + 3], 0.0);   // 1/(t7 - t4)

    BasisValues v;
    EXPECT_EQ(b.evaluate_basis(v, 0.0, 0), 1);
    EXPECT_EQ(v, (BasisValues{1, 0, 0, 0}));
    EXPECT_EQ(b.evaluate_basis(v, 4.0, 0), 3);
    EXPECT_EQ(v, (BasisValues{0, 0, 0, 1}));

    // An interior knot starts its span when bisected; a hint already on the
    // span that ends there keeps it.
    double x = 2;
    b.hint = 0;
    EXPECT_EQ(b.locate(x), 3);
    x = 1.5;
    EXPECT_EQ(b.locate(x), 2);
    x = 2;
    EXPECT_EQ(b.locate(x), 2);
}

TEST_F(BasisTest, LocationClampsAndMarksFarPoints) {
    DVector a;
    load(a, {0, 1, 2, 4});
    dnurbbasis b;
    b.set_for_data(a, 3, 0);
    struct Case {
        double x;
        int span;
        double clamped;
        int mark;
    };
    // Half the first span is 0.5, half the last 1.
    const Case cases[] = {{-0.4, 1, 0, 0}, {-0.6, 1, 0, 1}, {4.9, 3, 4, 0},
                          {5.1, 3, 4, 1},  {3.0, 3, 3, 0},  {0.5, 1, 0.5, 0}};
    for (const Case& c : cases) {
        double x = c.x;
        b.range_value = 99;
        EXPECT_EQ(b.locate(x), c.span) << c.x;
        EXPECT_EQ(x, c.clamped) << c.x;
        EXPECT_EQ(b.range_mark, c.mark) << c.x;
        EXPECT_EQ(b.range_value, c.mark ? c.x : 99.0) << c.x;
    }
    // Outside points evaluate as the end point; the caller's copy is untouched.
    BasisValues v;
    double y = -0.6;
    EXPECT_EQ(b.evaluate_basis(v, y, 0), 1);
    EXPECT_EQ(y, -0.6);
    EXPECT_EQ(v, (BasisValues{1, 0, 0, 0}));
    EXPECT_EQ(b.locate_basis(v, y), 1);
    EXPECT_EQ(y, 0.0);
}

TEST_F(BasisTest, DerivativeOrderOutsideTwoIsRefused) {
    DVector a;
    load(a, {0, 1, 2, 4});
    dnurbbasis b;
    b.set_for_data(a, 3, 0);
    BasisValues v{};
    for (int order : {3, -1}) {
        EXPECT_EQ(error_of([&] { b.evaluate_basis(v, 1.0, order); }),
                  "Derivative order not supported");
    }
    NurbTable t;
    EXPECT_EQ(error_of([&] { b.basis_table(t, 1, 4, 1.0); }), "Derivative order not supported");
}

TEST_F(BasisTest, UniformPeriodicCubicExactValues) {
    dnurbbasis b;
    b.set_uniform(9, 3, 1);
    // The periodic ends continue the unit spacing.
    EXPECT_EQ(knots_of(b), (std::vector<double>{-2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    BasisValues v, d1, d2;
    EXPECT_EQ(b.evaluate_basis(v, 3.0, 0), 3);
    EXPECT_EQ(b.evaluate_basis(d1, 3.0, 1), 3);
    EXPECT_EQ(b.evaluate_basis(d2, 3.0, 2), 3);
    const BasisValues want_v{1.0 / 6, 2.0 / 3, 1.0 / 6, 0}, want_d1{-0.5, 0, 0.5, 0},
        want_d2{1, -2, 1, 0};
    for (int j = 0; j < 4; ++j) {
        EXPECT_NEAR(v[j], want_v[j], 1e-15) << j;
        EXPECT_NEAR(d1[j], want_d1[j], 1e-15) << j;
        EXPECT_NEAR(d2[j], want_d2[j], 1e-15) << j;
    }
    b.evaluate_basis(v, 4.5, 0);
    const BasisValues mid{1.0 / 48, 23.0 / 48, 23.0 / 48, 1.0 / 48};
    for (int j = 0; j < 4; ++j) EXPECT_NEAR(v[j], mid[j], 1e-15) << j;
    // Third derivatives of the uniform cubic: (-1, 3, -3, 1) on every span.
    NurbTable t;
    b.basis_table(t, 4, 3, 4.5);
    const double third[4] = {-1, 3, -3, 1};
    for (int j = 0; j < 4; ++j) EXPECT_NEAR(t[j][3], third[j], 1e-14) << j;
}

/// Uneven knots for every degree and end rule.
struct KnotCase {
    int p;
    int mode;
    std::vector<double> values;
};

class BasisAgainstRecursion : public ::testing::TestWithParam<KnotCase> {};

TEST_P(BasisAgainstRecursion, EverySpanAgreesAndSumsToOne) {
    const KnotCase& c = GetParam();
    DVector values;
    values.load(c.values.data(), static_cast<int>(c.values.size()));
    dnurbbasis b;
    b.set_from_knots(values, c.p, c.mode);
    const int p = c.p;
    std::mt19937 gen(1234 + p * 10 + c.mode);
    std::uniform_real_distribution<double> unit(0.01, 0.99);
    for (int k = 1; k <= b.spans; ++k) {
        for (int sample = 0; sample < 5; ++sample) {
            const double x = b.knot(k) + unit(gen) * (b.knot(k + 1) - b.knot(k));
            BasisValues by_order[3];
            b.basis(by_order[0], x, k);
            b.basis_d1(by_order[1], x, k);
            b.basis_d2(by_order[2], x, k);
            NurbTable table;
            b.basis_table(table, k, 3, x);
            for (int r = 0; r <= 3; ++r) {
                double sum = 0, largest = 0;
                for (int j = 0; j <= p; ++j) {
                    const double want = reference(b, k + j, r, x);
                    const double scale = std::max(1.0, std::fabs(want));
                    // Both forms sum a handful of products of knot ratios.
                    if (r <= 2) {
                        EXPECT_NEAR(by_order[r][j], want, 1e-13 * scale) << k << r << j;
                    }
                    EXPECT_NEAR(table[j][r], want, 1e-13 * scale) << k << r << j;
                    if (r > p) {
                        EXPECT_EQ(table[j][r], 0.0);
                    }
                    sum += table[j][r];
                    largest = std::max(largest, std::fabs(table[j][r]));
                }
                // Partition of unity and its derivatives, relative to the largest term.
                EXPECT_NEAR(sum, r == 0 ? 1.0 : 0.0, 1e-14 * std::max(largest, 1.0))
                    << "span " << k << " order " << r;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(DegreesAndEnds, BasisAgainstRecursion,
                         ::testing::Values(KnotCase{1, 0, {0, 0.3, 1.1, 1.5, 2.9}},
                                           KnotCase{1, 1, {0, 0.3, 1.1, 1.5, 2.9}},
                                           KnotCase{2, 0, {-1, 0.2, 0.5, 1.7, 2.0, 3.5, 0}},
                                           KnotCase{2, 1, {-1, 0.2, 0.5, 1.7, 2.0, 3.5, 0}},
                                           KnotCase{3, 0, {0, 0.1, 0.7, 2.0, 2.2, 3.9, 5.0, 0, 0}},
                                           KnotCase{3, 1, {0, 0.1, 0.7, 2.0, 2.2, 3.9, 5.0, 0, 0}},
                                           KnotCase{3, 1, {0, 2.0, 0, 0}}));

TEST_F(BasisTest, PeriodicEndsRepeatTheFarSpans) {
    // Interior knots 0, 1, 3, 6: the three spans below the range take the
    // widths 3, 2, 1 of the last spans, those above 1, 2, 3 of the first.
    DVector values;
    load(values, {0, 1, 3, 6, 0, 0});
    dnurbbasis b;
    b.set_from_knots(values, 3, 2);
    EXPECT_EQ(b.mode, 2);
    EXPECT_EQ(knots_of(b), (std::vector<double>{-6, -5, -3, 0, 1, 3, 6, 7, 9, 12}));
    EXPECT_DOUBLE_EQ(b.inv3[-1 + 3], 1.0 / 6);  // 1/(t1 - t-2)
    EXPECT_DOUBLE_EQ(b.inv2[0 + 3], 0.2);       // 1/(t1 - t-1)
}

TEST_F(BasisTest, BuildersSetTheRangeKnots) {
    dnurbbasis b;
    b.set_uniform_step(5, 1, 0, 0.25);
    EXPECT_EQ(knots_of(b), (std::vector<double>{0, 0, 0.25, 0.5, 0.75, 1, 1}));
    const std::array<double, 2> plane[] = {{0, 0}, {3, 4}, {3, 5}};
    b.set_chord2(plane, 1, 0);
    EXPECT_EQ(knots_of(b), (std::vector<double>{0, 0, 5, 6, 6}));
    const std::array<double, 3> space[] = {{0, 0, 0}, {1, 2, 2}, {1, 2, 2.5}};
    b.set_chord3(space, 1, 0);
    EXPECT_EQ(knots_of(b), (std::vector<double>{0, 0, 3, 3.5, 3.5}));
    DVector a;
    load(a, {1, 2, 5});
    b.set_for_data(a, 1, 0);
    EXPECT_EQ(b.count, 3);
    EXPECT_EQ(knots_of(b), (std::vector<double>{1, 1, 2, 5, 5}));
    EXPECT_EQ(b.inv2.length, 0);
    EXPECT_EQ(b.inv3.length, 0);
}

TEST_F(BasisTest, BuildersRefuseWhatHasNoFormulas) {
    DVector a;
    load(a, {0, 1, 2});
    DVector flat;
    load(flat, {0, 1, 1, 2});
    DVector one;
    load(one, {3});
    dnurbbasis b;
    struct Case {
        std::function<void()> build;
        const char* message;
    };
    const Case cases[] = {
        {[&] { b.set_for_data(a, 2, 0); }, "Unimplemented Nurb Degree"},
        {[&] { b.set_uniform(6, 4, 0); }, "Unimplemented Nurb Degree"},
        {[&] { b.set_uniform(6, 0, 0); }, "Unimplemented Nurb Degree"},
        {[&] { b.set_for_data(flat, 3, 0); }, "SPLINE ABSCISSAE NOT ASCENDING"},
        {[&] { b.set_for_data(one, 3, 0); }, "TOO FEW SPLINE POINTS"},
        {[&] { b.set_uniform(3, 3, 0); }, "TOO FEW SPLINE POINTS"},
    };
    for (const Case& c : cases) EXPECT_EQ(error_of(c.build), c.message);
    // Repeated knots are knots, not data: the degree-1 basis accepts them.
    b.set_from_knots(flat, 1, 0);
    EXPECT_EQ(b.spans, 3);
}

TEST_F(BasisTest, SingleFunctionsMatchTheSpanBasis) {
    const std::vector<double> range = {0, 0.1, 0.7, 2.0, 2.2, 3.9};
    for (int p : {1, 2, 3}) {
        // The last p - 1 values of set_from_knots are not knots.
        std::vector<double> list = range;
        list.resize(range.size() + p - 1, 0.0);
        DVector values;
        values.load(list.data(), static_cast<int>(list.size()));
        for (int mode : {0, 1}) {
            dnurbbasis b;
            b.set_from_knots(values, p, mode);
            std::mt19937 gen(77);
            std::uniform_real_distribution<double> unit(0.01, 0.99);
            for (int k = 1; k <= b.spans; ++k) {
                const double x = b.knot(k) + unit(gen) * (b.knot(k + 1) - b.knot(k));
                BasisValues v, d1, d2;
                b.basis(v, x, k);
                b.basis_d1(d1, x, k);
                b.basis_d2(d2, x, k);
                for (int c = 1; c <= b.count; ++c) {
                    const int j = p > 1 ? c - 1 : c;  // the knot that names function c
                    const bool on_span = c >= k && c <= k + p;
                    EXPECT_NEAR(b.single_value(j, x), on_span ? v[c - k] : 0.0, 1e-13);
                    EXPECT_NEAR(b.single_d1(j, x), on_span ? d1[c - k] : 0.0, 1e-12);
                    EXPECT_NEAR(b.single_d2(j, x), on_span ? d2[c - k] : 0.0, 1e-10);
                }
            }
        }
    }
    // The end of the range belongs to the last span, so the last clamped
    // function is 1 there; the located form clamps its parameter first.
    dnurbbasis b;
    DVector a;
    load(a, {0, 1, 2, 4});
    b.set_for_data(a, 3, 0);
    EXPECT_EQ(b.single_value(5, 4.0), 1.0);  // control point 6
    EXPECT_EQ(b.single_value(4, 4.0), 0.0);
    double x = 9;
    EXPECT_EQ(b.locate_single_value(x), b.single_value(3, 4.0));
    EXPECT_EQ(x, 4.0);
    x = 1.5;
    EXPECT_DOUBLE_EQ(b.locate_single_d1(x), b.single_d1(2, 1.5));
    EXPECT_DOUBLE_EQ(b.locate_single_d2(x), b.single_d2(2, 1.5));
}

}  // namespace
