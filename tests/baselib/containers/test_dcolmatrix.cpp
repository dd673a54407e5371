// The column-major matrix of the direct solver: LU with partial pivoting and
// its solution, zero pivots, the pool threshold of the column updates, and
// the column-major dump.

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <memory>
#include <random>
#include <string>

#include "LogCapture.h"
#include "MatrixTesting.h"
#include "containers/DColMatrix.h"
#include "containers/DMatrix.h"
#include "containers/DVector.h"
#include "containers/LVector.h"
#include "runtime/FaultGuard.h"
#include "runtime/ServiceThread.h"

namespace {

using DColMatrixTest = ByteBalanced;

/// a := the given rows, stored column-major.
void set_rows(DColMatrix& a, std::initializer_list<std::initializer_list<double>> rows) {
    // The number of rows serves as both dimensions, so each row has to list n values for the
    // system to be complete.
    const int n = static_cast<int>(rows.size());
    a.Create(n, n, 0);
    int i = 1;
    for (const auto& row : rows) {
        int j = 1;
        for (double v : row) a.at(i, j++) = v;
        ++i;
    }
}

void set_values(DVector& v, std::initializer_list<double> values) {
    v.load(values.begin(), static_cast<int>(values.size()));
}

/// A diagonally weighted random matrix and the right-hand side of the
/// solution x[i] = i.
void random_system(DColMatrix& a, DVector& b, int n, unsigned seed) {
    // A fixed seed makes the system repeatable. The pool test relies on this: two calls with the
    // same n and seed give the same matrix and right-hand side.
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-1, 1);
    a.Create(n, n, 0);
    // Off-diagonal elements lie between -1 and 1 and diagonal ones between 2 and 4. Drawing runs
    // row by row.
    for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= n; ++j) a.at(i, j) = u(gen) + (i == j ? 3.0 : 0.0);
    b.resize(n, -1);
    for (int i = 1; i <= n; ++i) {
        // The row sum is kept in long double and rounded to double once, which keeps the
        // right-hand side close to the exact one where that type is wider.
        long double s = 0;
        for (int j = 1; j <= n; ++j) s += a.at(i, j) * j;
        b[i] = static_cast<double>(s);
    }
}

TEST_F(DColMatrixTest, SolvesSmallSystems) {
    DColMatrix a;
    DVector b;
    LVector p;
    // The equations are x2 = 1 and -x1 = 2, hence (-2, 1). The first diagonal element is 0, so
    // step 1 must take row 2 as its pivot (p[1] = 2). Step 2 has just row 2 left (p[2] = 2).
    set_rows(a, {{0, 1}, {-1, 0}});
    set_values(b, {1, 2});
    EXPECT_EQ(a.solve(b, p), 0);
    EXPECT_EQ(b[1], -2);
    EXPECT_EQ(b[2], 1);
    EXPECT_EQ(p[1], 2);
    EXPECT_EQ(p[2], 2);
}

TEST_F(DColMatrixTest, SingularSystemReturnsTheLastZeroPivotAndLeavesBAlone) {
    struct Case {
        std::initializer_list<std::initializer_list<double>> rows;
        int info;
    };
    // In the first case the pivot is 2 and the remainder 2 - 0.5 x 4 is 0 at step 2. In the
    // fourth, step 2 takes 5 and leaves 4 - 0.6 x 7 = -0.2, so the zero at step 1 is the last one.
    const Case cases[] = {
        {{{1, 2}, {2, 4}}, 2},
        {{{0}}, 1},
        {{{5}}, 0},
        {{{0, 1, 2}, {0, 3, 4}, {0, 5, 7}}, 1},  // zero first column, rest regular
        {{{0, 1, 1}, {0, 2, 2}, {0, 3, 3}}, 3},  // zero pivots at 1 and 3
    };
    for (const Case& c : cases) {
        DColMatrix a;
        DVector b;
        LVector p;
        set_rows(a, c.rows);
        b.resize(a.I, -1);
        // Distinct values 11, 12, 13 make a changed or swapped element of b visible after a
        // singular solve.
        for (int i = 1; i <= a.I; ++i) b[i] = 10 + i;
        EXPECT_EQ(a.solve(b, p), c.info);
        if (c.info != 0) {
            for (int i = 1; i <= a.I; ++i) EXPECT_EQ(b[i], 10 + i);
        } else {
            EXPECT_EQ(b[1], 11.0 / 5);
        }
    }
}

TEST_F(DColMatrixTest, RandomSystemAndFactorThenSolveAgain) {
    const int n = 40;
    DColMatrix a;
    DVector b, b2;
    LVector p;
    random_system(a, b, n, 9);
    // solve puts the solution into b, so the right-hand side is copied first for the second pass.
    b2 = b;
    ASSERT_EQ(a.solve(b, p), 0);
    for (int i = 1; i <= n; ++i) EXPECT_NEAR(b[i], i, 1e-12 * n);
    // The factors serve a second right-hand side.
    EXPECT_EQ(a.solve_factored(b2, p), 0);
    // Exact equality holds if solve_factored does the same arithmetic in the same order as the
    // substitution inside solve.
    for (int i = 1; i <= n; ++i) EXPECT_EQ(b2[i], b[i]);
    DVector wrong(n + 1);
    EXPECT_NE(error_of([&] { a.solve_factored(wrong, p); }), "");
}

TEST_F(DColMatrixTest, PivotRowTakesTheFirstLargestMagnitude) {
    DColMatrix a;
    // Column 1 holds 1, -3, 3. The magnitudes of rows 2 and 3 tie, and the earlier row wins.
    set_rows(a, {{1, 0, 0}, {-3, 0, 0}, {3, 0, 0}});
    EXPECT_EQ(a.pivot_row(1), 2);
    EXPECT_EQ(a.pivot_row(2), 2);  // zero column from row 2 down
    EXPECT_EQ(a.pivot_row(3), 3);
}

TEST_F(DColMatrixTest, ConstructionResetsTheThreshold) {
    // The threshold is static and every construction sets it back to 100, so a different value has
    // to be set after the last matrix is constructed.
    DColMatrix::min_thread = 7;
    DColMatrix a;
    EXPECT_EQ(DColMatrix::min_thread, 100);
    EXPECT_EQ(a.pool, nullptr);
    EXPECT_EQ(a.I, 0);
    LVector p;
    // Factoring a matrix of order 0 succeeds and reports no zero pivot.
    EXPECT_EQ(a.factor(p), 0);
}

TEST_F(DColMatrixTest, PrintReadsColumnMajor) {
    DColMatrix a;
    // Stored by columns, these rows run 1, 3, 2, 4. A dump that walked the storage as rows would
    // exchange 2 and 3 and differ from the DMatrix text.
    set_rows(a, {{1, 2}, {3, 4}});
    DMatrix r;
    r.Create(2, 2, 0);
    r(1, 1) = 1;
    r(1, 2) = 2;
    r(2, 1) = 3;
    r(2, 2) = 4;
    MemoryFile col, row;
    a.print(col.get(), "A", 4, 10);
    r.print(row.get(), "A", 4, 10);
    EXPECT_EQ(col.text(), row.text());
}

// The pools are static and shared by the tests of this suite, so the labels and ranges on their
// threads carry over from one test to the next. A test that checks for an untouched worker clears
// the label first.
class DColMatrixPoolTest : public ByteBalanced {
protected:
    static void SetUpTestSuite() {
        platform::set_signals();
        pool1 = std::make_unique<ServiceThreadVector>(1, stdout, stdout);
        pool4 = std::make_unique<ServiceThreadVector>(4, stdout, stdout);
    }
    static void TearDownTestSuite() {
        // Resetting here ends the pools with the suite instead of leaving them to static
        // destruction after main.
        pool1.reset();
        pool4.reset();
    }
    static inline std::unique_ptr<ServiceThreadVector> pool1;
    static inline std::unique_ptr<ServiceThreadVector> pool4;
};

TEST_F(DColMatrixPoolTest, ColumnUpdatesUseThePoolOnlyAboveTheThreshold) {
    const int n = 150;
    ASSERT_EQ(pool4->workers, 4);
    DColMatrix serial, pooled;
    DVector bs, bp;
    LVector ps, pp;
    // Equal seeds give both solvers the same system, so a difference in the results can come from
    // the pool alone.
    random_system(serial, bs, n, 5);
    random_system(pooled, bp, n, 5);
    pooled.set_pool(pool4.get());
    ASSERT_EQ(serial.solve(bs, ps), 0);
    ASSERT_EQ(pooled.solve(bp, pp), 0);
    // Element-wise updates: the split changes nothing, bit for bit.
    for (int i = 1; i <= n; ++i) ASSERT_EQ(bp[i], bs[i]) << i;
    EXPECT_TRUE(ps == pp);
    // The last pooled update had 101 elements (step 49): the fourth worker's
    // chunk ended there; steps from 50 on (100 elements or fewer) stayed home.
    EXPECT_STREQ(pool4->threads[4]->label, "DColMatrix::daxpy");
    EXPECT_EQ(pool4->threads[4]->last, 101);
    // Workers are numbered from 1. Sharing 101 elements among four gives 25 each and one over, and
    // the first worker's range shows it took the extra one: 1 to 26.
    EXPECT_EQ(pool4->threads[1]->first, 1);
    EXPECT_EQ(pool4->threads[1]->last, 26);
}

TEST_F(DColMatrixPoolTest, NoUpdateReachesThePoolAtOrBelowTheThreshold) {
    DColMatrix a;
    DVector b;
    LVector p;
    // An earlier test may have left its label on this thread.
    pool4->threads[1]->label = nullptr;
    random_system(a, b, 101, 6);  // the first step updates 100 elements
    a.set_pool(pool4.get());
    ASSERT_EQ(a.solve(b, p), 0);
    EXPECT_EQ(pool4->threads[1]->label, nullptr);
    for (int i = 1; i <= 101; ++i) EXPECT_NEAR(b[i], i, 1e-10);
}

TEST_F(DColMatrixPoolTest, DaxpyWithOneWorkerIsThePlainLoop) {
    double x[5] = {0, 1, 2, 3, 4};
    double y[5] = {0, 1, 1, 1, 1};
    pool1->threads[1]->label = nullptr;
    // The arrays start at position 1 and slot 0 is padding. This adds 2x to y, so y[4] = 1 + 2 x 4
    // = 9, and the call with -2 below brings each element back to 1.
    DColMatrix::daxpy(4, x, y, pool1.get(), 2);
    EXPECT_EQ(pool1->threads[1]->label, nullptr);
    EXPECT_EQ(y[4], 9);
    DColMatrix::daxpy(4, x, y, pool4.get(), -2);
    for (int m = 1; m <= 4; ++m) EXPECT_EQ(y[m], 1);
    EXPECT_EQ(y[0], 0);
}

}  // namespace
