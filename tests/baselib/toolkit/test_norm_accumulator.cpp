#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "LogCapture.h"
#include "runtime/RTException.h"
#include "runtime/ThreadContext.h"
#include "toolkit/NormAccumulator.h"

namespace {

/// Keeps the log and the thread's output file out of the test output.
class NormAccumulatorTest : public testing::Test {
protected:
    void SetUp() override {
        ctx_ = current_context();
        saved_out_ = ctx_->out;
        ctx_->out = out_.get();
    }
    void TearDown() override { ctx_->out = saved_out_; }

    ThreadContext* ctx_ = nullptr;
    FILE* saved_out_ = nullptr;
    MemoryFile out_;
    LogCapture log_;
};

}  // namespace

TEST_F(NormAccumulatorTest, TwoNormOfThreeAndFour) {
    NormAccumulator acc;
    acc.init(2);
    acc.add(10, 1, 3.0);
    acc.add(20, 2, -4.0);
    EXPECT_EQ(acc.count, 2);
    EXPECT_EQ(acc.sum, 25.0);
    EXPECT_EQ(acc.mean(), 12.5);
    EXPECT_DOUBLE_EQ(acc.norm(), std::sqrt(12.5));
    EXPECT_EQ(acc.max, 4.0);
    EXPECT_EQ(acc.where1, 20);
    EXPECT_EQ(acc.where2, 2);

    // A sample equal to the maximum keeps the earlier location.
    acc.add(30, 3, 4.0);
    EXPECT_EQ(acc.where1, 20);
    EXPECT_EQ(acc.where2, 2);
}

TEST_F(NormAccumulatorTest, OverflowingSampleSaturatesTheSum) {
    NormAccumulator acc(16);
    EXPECT_NEAR(acc.limit, std::pow(1e300, 1.0 / 16.0), 1e-14 * acc.limit);
    EXPECT_NEAR(acc.limit, 5.62341325e18, 1e10);
    acc.add(1, 1, 1e20);
    EXPECT_EQ(acc.sum, 1e300);
    EXPECT_NEAR(acc.norm(), std::pow(1e300, 1.0 / 16.0), 1e-14 * acc.limit);
    // Further samples, large or small, never carry it past 1e300.
    acc.add(2, 1, 5e18);
    acc.add(3, 1, 1.0);
    EXPECT_EQ(acc.sum, 1e300);
    EXPECT_EQ(acc.count, 3);
    EXPECT_NEAR(acc.norm(), std::pow(1e300 / 3, 1.0 / 16.0), 1e-14 * acc.limit);

    // p = 1 has no power to overflow; the sum itself saturates.
    NormAccumulator linear(1);
    EXPECT_EQ(linear.limit, 1e300);
    linear.add(1, 1, 1e300);
    linear.add(2, 1, -1e300);
    EXPECT_EQ(linear.sum, 1e300);

    // Each power's limit is where its p-th power reaches 1e300.
    for (int p = 2; p <= 16; ++p) {
        NormAccumulator a(p);
        EXPECT_NEAR(a.power(a.limit), 1e300, 1e-13 * 1e300) << p;
        EXPECT_EQ(a.power(a.limit * (1 + 1e-12)), 1e300) << p;
    }
}

TEST_F(NormAccumulatorTest, EmptyAndClearedAccumulators) {
    NormAccumulator acc(4);
    EXPECT_EQ(acc.norm(), 0.0);
    EXPECT_EQ(acc.mean(), 0.0);
    acc.add(5, 6, 2.0);
    const double limit = acc.limit;
    acc.clear();
    EXPECT_EQ(acc.type, 4);
    EXPECT_EQ(acc.limit, limit);
    EXPECT_EQ(acc.count, 0);
    EXPECT_EQ(acc.sum, 0.0);
    EXPECT_EQ(acc.max, 0.0);
    EXPECT_EQ(acc.where1, 0);
    EXPECT_EQ(acc.where2, 0);
    EXPECT_EQ(acc.norm(), 0.0);

    acc.add(1, 1, 3.0);
    acc.reset(2);
    EXPECT_EQ(acc.type, 2);
    EXPECT_NEAR(acc.limit, 1e150, 1e-13 * 1e150);  // exp(ln(1e300) / 2)
    EXPECT_EQ(acc.count, 0);
    EXPECT_EQ(acc.sum, 0.0);
}

TEST_F(NormAccumulatorTest, PowersAgreeWithPow) {
    // Repeated multiplication rounds at most five times: a few ulps.
    for (int p = 1; p <= 16; ++p) {
        NormAccumulator acc(p);
        for (double x : {-3.7, -1.0, 0.0, 0.3, 1.25, 17.0}) {
            const double expected = std::pow(std::fabs(x), p);
            EXPECT_NEAR(acc.power(x), expected, 1e-15 * 8 * expected) << "p=" << p << " x=" << x;
        }
    }
}

TEST_F(NormAccumulatorTest, MeanPowerOfAnEvenGridMatchesFaulhaber) {
    // Samples k/N, k = 1..N: sum k^4 = N(N+1)(2N+1)(3N^2+3N-1)/30 exactly.
    const int n = 1000;
    NormAccumulator acc(4);
    for (int k = 1; k <= n; ++k) acc.add(k, 0, static_cast<double>(k) / n);
    const double nn = n;
    const double exact_sum =
        nn * (nn + 1) * (2 * nn + 1) * (3 * nn * nn + 3 * nn - 1) / 30.0 / (nn * nn * nn * nn);
    EXPECT_NEAR(acc.sum, exact_sum, 1e-13 * exact_sum);  // 1000 roundings of a positive sum
    EXPECT_NEAR(acc.norm(), std::pow(exact_sum / n, 0.25), 1e-13);
    EXPECT_EQ(acc.max, 1.0);
    EXPECT_EQ(acc.where1, n);
}

TEST_F(NormAccumulatorTest, MergeAddsCountsAndSumsOnly) {
    NormAccumulator a(2);
    NormAccumulator b(2);
    a.add(1, 1, 1.0);
    b.add(2, 2, 3.0);
    b.add(3, 3, 1.0);
    a.merge(b);
    EXPECT_EQ(a.count, 3);
    EXPECT_EQ(a.sum, 11.0);
    EXPECT_EQ(a.max, 1.0);
    EXPECT_EQ(a.where1, 1);
    EXPECT_DOUBLE_EQ(a.norm(), std::sqrt(11.0 / 3.0));
}

TEST_F(NormAccumulatorTest, BadNormSelector) {
    for (int p : {0, 17, -2}) {
        NormAccumulator acc(p);
        try {
            acc.power(1.0);
            ADD_FAILURE() << "no error for type " << p;
        } catch (const RTException& e) {
            EXPECT_EQ(e.category, 1);
            EXPECT_STREQ(e.message.get(), "Bad Norm Selector");
        }
        EXPECT_THROW(acc.add(1, 1, 1.0), RTException);
        EXPECT_EQ(acc.count, 0);
    }
    EXPECT_NE(log_.text().find("UNCLE: Bad Norm Selector\n"), std::string::npos);
}

TEST(NormRoot, AgreesWithPow) {
    // Square roots round once each; the cube roots stop once a Newton step is
    // below 1e-9 of the value, and the quadratic convergence leaves far less;
    // exp(ln(m) / p) carries the rounding of ln m, about 1e-16 |ln m|.
    for (int p = 1; p <= 16; ++p) {
        const bool by_square_roots = p == 1 || p == 2 || p == 4 || p == 8 || p == 16;
        for (double m : {1e-300, 1e-200, 1e-8, 0.5, 1.0, 3.0, 12.5, 1e100, 1e300}) {
            const double expected = std::pow(m, 1.0 / p);
            double tol = 1e-15;
            if (p == 3 || p == 6) tol = 1e-12;
            if (!by_square_roots && p != 3 && p != 6) tol = 4e-16 * (1.0 + std::fabs(std::log(m)));
            EXPECT_NEAR(norm_root(p, m), expected, tol * expected) << "p=" << p << " m=" << m;
        }
        EXPECT_EQ(norm_root(p, 0.0), 0.0) << p;
    }
    // Powers beyond the accumulator's range still have roots.
    EXPECT_NEAR(norm_root(20, 1e20), 10.0, 1e-13);
}
