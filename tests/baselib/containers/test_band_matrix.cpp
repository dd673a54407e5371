// Band matrices: shape rules, products and transposes, the Crout
// factorization without pivoting and the band LU with partial pivoting,
// checked against dense answers.

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <random>
#include <vector>

#include "LogCapture.h"
#include "MatrixTesting.h"
#include "containers/BandMatrix.h"
#include "containers/DVector.h"

namespace {

using BandTest = ByteBalanced;

void set_values(DVector& v, std::initializer_list<double> values) {
    v.load(values.begin(), static_cast<int>(values.size()));
}

/// The matrix element (i, k) of a band (0 outside it).
double element(const DBandMatrix& a, int i, int k) {
    // Row i of the band starts at matrix column i - lower, so the diagonal sits in slot lower + 1.
    // With lower 1, element (2, 3) is in slot 3.
    const int c = k - i + a.lower + 1;
    return (c >= 1 && c <= a.width) ? a(i, c) : 0.0;
}

/// Band of order n with random entries inside the matrix, weighted on the
/// diagonal so that it factors without pivoting.
void random_band(DBandMatrix& a, int n, int lower, int upper, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-1, 1);
    a.Create(n, lower, upper);
    for (int i = 1; i <= n; ++i) {
        for (int c = 1; c <= a.width; ++c) {
            // The inverse of the mapping in element. Slots that fall before column 1 or after
            // column n are not written.
            const int k = i - lower + c - 1;
            // The added weight makes each row diagonally dominant. With lower and upper 2 the
            // diagonal lies between 5 and 7, while the at most four other entries are no larger
            // than 1 in size.
            if (k >= 1 && k <= n) a(i, c) = u(gen) + (k == i ? lower + upper + 2.0 : 0.0);
        }
    }
}

/// max over i of |A x - b|.
double residual(const DBandMatrix& a, const DVector& x, const DVector& b) {
    // The product is summed through element rather than mult, so the check does not depend on the
    // class's own multiplication. It needs the matrix as it was before factoring.
    double worst = 0;
    for (int i = 1; i <= a.I; ++i) {
        double s = 0;
        for (int k = 1; k <= a.I; ++k) s += element(a, i, k) * x[k];
        worst = std::max(worst, std::fabs(s - b[i]));
    }
    return worst;
}

TEST_F(BandTest, CreateResizeAndRelease) {
    DBandMatrix a;
    // A negative upper width takes the value of lower, giving 2 + 1 + 2 = 5 slots per row.
    a.Create(5, 2, -1);
    EXPECT_EQ(a.lower, 2);
    EXPECT_EQ(a.upper, 2);
    EXPECT_EQ(a.width, 5);
    EXPECT_EQ(a.I, 5);
    EXPECT_EQ(a.J, 5);
    a(3, 3) = 7;
    a.Resize(5, 2, 2);  // same shape: storage kept
    EXPECT_EQ(a(3, 3), 7);
    // An upper width of 0 is taken literally: one slot below the diagonal and the diagonal itself.
    // Order 6 with J 2 shows that J is the band width, which the square case above cannot tell
    // apart.
    a.Resize(6, 1, 0);
    EXPECT_EQ(a.width, 2);
    EXPECT_EQ(a.J, 2);
    DBandMatrix b;
    b.resize_like(a);
    EXPECT_EQ(b.I, 6);
    EXPECT_EQ(b.lower, 1);
    EXPECT_EQ(b.upper, 0);
    a.Release();
    EXPECT_EQ(a.width, 0);
    EXPECT_EQ(a.I, 0);
    EXPECT_EQ(error_of([&] { b.Create(3, -2, 1); }), "MATRIX DIMENSION ERROR");
}

TEST_F(BandTest, MultIdentityAndTranspose) {
    DBandMatrix a, t;
    random_band(a, 6, 2, 2, 1);
    DVector x, y;
    set_values(x, {1, -1, 2, 0.5, 3, -2});
    a.mult(y, x);
    for (int i = 1; i <= 6; ++i) {
        double s = 0;
        for (int k = 1; k <= 6; ++k) s += element(a, i, k) * x[k];
        EXPECT_NEAR(y[i], s, 1e-14);
    }
    t.transpose_of(a);
    for (int i = 1; i <= 6; ++i)
        for (int k = 1; k <= 6; ++k) EXPECT_EQ(element(t, i, k), element(a, k, i));
    for (int c = 1; c <= 2; ++c) EXPECT_EQ(t(1, c), 0);  // outside the matrix
    // This overwrites a, so the comparison with its transpose has to come first. Products with 1
    // and 0 do not round, which allows exact equality below.
    a.set_identity();
    a.mult(y, x);
    for (int i = 1; i <= 6; ++i) EXPECT_EQ(y[i], x[i]);
    DVector longer(7);
    EXPECT_EQ(error_of([&] { a.mult(y, longer); }), "SIZE MISMATCH");
    DBandMatrix u;
    u.Create(4, 1, 2);
    EXPECT_EQ(error_of([&] { t.transpose_of(u); }), "transpose unsymmetric band matrix");
    EXPECT_EQ(t.lower, 1);  // it took the source's shape first
    EXPECT_EQ(t.upper, 2);
}

TEST_F(BandTest, TridiagonalFactorsToTheCroutRowsAndSolves) {
    DBandMatrix a;
    a.Create(3, 1, 1);
    // Each row lists the entries below, on and above the diagonal, so this is the matrix with 2 on
    // the diagonal and 1 beside it; the two zeros lie outside it.
    const double rows[3][3] = {{0, 2, 1}, {1, 2, 1}, {1, 2, 0}};
    for (int i = 1; i <= 3; ++i)
        for (int c = 1; c <= 3; ++c) a(i, c) = rows[i - 1][c - 1];
    EXPECT_EQ(a.factor(), 1);
    // The pivots stay on the diagonal and the upper entries are divided by them: 1/2 = 0.5, 2 - 1
    // * 0.5 = 1.5, 1/1.5 = 2/3, 2 - 2/3 = 4/3.
    const double factored[3][3] = {{0, 2, 0.5}, {1, 1.5, 2.0 / 3}, {1, 4.0 / 3, 0}};
    for (int i = 1; i <= 3; ++i)
        for (int c = 1; c <= 3; ++c) EXPECT_NEAR(a(i, c), factored[i - 1][c - 1], 1e-15);
    DVector b, x;
    // Forward substitution gives 0.5, 1 and 1.5; going back, x3 = 1.5, x2 = 1 - 2/3 * 1.5 = 0 and
    // x1 = 0.5.
    set_values(b, {1, 2, 3});
    a.solve(x, b);
    EXPECT_NEAR(x[1], 0.5, 1e-15);
    EXPECT_NEAR(x[2], 0, 1e-15);
    EXPECT_NEAR(x[3], 1.5, 1e-15);
    a.solve(b, b);  // in place
    EXPECT_NEAR(b[3], 1.5, 1e-15);
    DVector wrong(2);
    int category = 0;
    EXPECT_EQ(error_of([&] { a.solve(x, wrong); }, &category), "SIZE MISMATCH");
    EXPECT_EQ(category, 1);
    EXPECT_NEAR(x[1], 0.5, 1e-15);  // nothing changed
    DBandMatrix empty;
    EXPECT_EQ(empty.factor(), 0);
}

TEST_F(BandTest, CroutSolvesWiderAndUnequalBands) {
    struct Shape {
        int n, lower, upper;
    };
    for (const Shape& s : {Shape{12, 2, 2}, Shape{10, 1, 3}, Shape{9, 3, 1}, Shape{5, 0, 0}}) {
        DBandMatrix a, f;
        random_band(a, s.n, s.lower, s.upper, 17);
        // Factoring overwrites the band, so a copy is factored and a stays whole for the residual.
        f.Create(s.n, s.lower, s.upper);
        for (int i = 1; i <= s.n; ++i)
            for (int c = 1; c <= a.width; ++c) f(i, c) = a(i, c);
        ASSERT_EQ(f.factor(), 1);
        DVector b, x;
        b.resize(s.n, -1);
        for (int i = 1; i <= s.n; ++i) b[i] = std::sin(i);
        f.solve(x, b);
        EXPECT_LT(residual(a, x, b), 1e-13) << s.n << " " << s.lower << " " << s.upper;
    }
}

TEST_F(BandTest, BandLUPivotsAndSolves) {
    BandLU lu;
    lu.band.Create(2, 1, 1);
    // With lower 1, slot 3 of row 1 is column 2 and slot 1 of row 2 is column 1. The diagonal is
    // zero, so a row exchange is needed, and the single exchange gives the parity -1.
    lu.band(1, 3) = 1;  // rows (0, 1) and (1, 0)
    lu.band(2, 1) = 1;
    EXPECT_EQ(lu.factor(), -1.0);
    DVector b, x;
    set_values(b, {1, 2});
    lu.solve(x, b);
    EXPECT_EQ(x[1], 2);
    EXPECT_EQ(x[2], 1);
    EXPECT_EQ(error_of([&] { lu.forward(x, DVector(3)); }), "SIZE MISMATCH");
    EXPECT_EQ(error_of([&] { lu.backward(x, DVector(1)); }), "SIZE MISMATCH");
    lu.Release();
    EXPECT_EQ(lu.band.width, 0);
    // With no rows there are no exchanges, hence parity 1.
    EXPECT_EQ(lu.factor(), 1.0);
}

TEST_F(BandTest, BandLUSolvesRandomSystemsThatNeedPivots) {
    struct Shape {
        int n, lower, upper;
    };
    // The last shape has a band reaching past the matrix: nine slots per row for order 3.
    for (const Shape& s : {Shape{15, 2, 2}, Shape{11, 1, 1}, Shape{8, 2, 3}, Shape{3, 4, 4}}) {
        BandLU lu;
        DBandMatrix a;
        // Seeding with the order makes every run use the same numbers.
        std::mt19937 gen(s.n);
        std::uniform_real_distribution<double> u(-1, 1);
        a.Create(s.n, s.lower, s.upper);
        for (int i = 1; i <= s.n; ++i) {
            for (int c = 1; c <= a.width; ++c) {
                const int k = i - s.lower + c - 1;
                if (k >= 1 && k <= s.n) a(i, c) = u(gen) * (k == i ? 0.01 : 1);  // weak diagonal
            }
        }
        lu.band.Create(s.n, s.lower, s.upper);
        for (int i = 1; i <= s.n; ++i)
            for (int c = 1; c <= a.width; ++c) lu.band(i, c) = a(i, c);
        const double parity = lu.factor();
        EXPECT_TRUE(parity == 1.0 || parity == -1.0);
        DVector b, x;
        b.resize(s.n, -1);
        for (int i = 1; i <= s.n; ++i) b[i] = std::cos(i);
        lu.solve(x, b);
        EXPECT_LT(residual(a, x, b), 1e-11) << s.n << " " << s.lower << " " << s.upper;
        lu.solve(b, b);  // in place
        // Solving in place must take the same steps as solving into a second vector, so the
        // results are compared exactly.
        for (int i = 1; i <= s.n; ++i) EXPECT_EQ(b[i], x[i]);
    }
}

TEST_F(BandTest, BandLUReplacesAZeroPivot) {
    BandLU lu;
    lu.band.Create(2, 1, 1);  // the zero matrix
    EXPECT_EQ(lu.factor(), 1.0);
    // A pivot of exactly zero is replaced by 1e-20, so later divisions stay defined. After
    // factoring, the pivot of each row is in slot 1, not in the diagonal slot 2 where the matrix
    // was entered.
    EXPECT_EQ(lu.band(1, 1), 1e-20);
    EXPECT_EQ(lu.band(2, 1), 1e-20);
}

}  // namespace
