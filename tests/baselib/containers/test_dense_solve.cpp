// Dense solvers of DMatrix: Gauss-Jordan inversion, Crout LU, determinants,
// Cramer's rule, the LAPACK block solves and the eigen-solvers, checked
// against exact inverses, analytic eigenvalues and residuals.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "MatrixTesting.h"
#include "containers/DMatrix.h"
#include "containers/DVector.h"
#include "containers/DenseEigen.h"
#include "containers/DenseSolve.h"
#include "containers/LVector.h"
#include "containers/MatrixWorkspace.h"
#include "containers/WorkPool.h"
#include "toolkit/RanTable.h"

namespace {

/// Bytes balanced, with the thread's work record freed before the check.
class DenseTest : public ByteBalanced {
protected:
    // A derived destructor runs before its base's, so the record's bytes are given back before
    // ByteBalanced is torn down. Matrices local to a test body are already gone by then.
    ~DenseTest() override { free_matrix_work(); }
    // googletest builds a new fixture object for each test, so this reference is taken afresh
    // after the preceding test has freed the record.
    MatrixWorkspace& work = matrix_workspace();
};

// Returns v, so a call can be nested as an argument, as set_rows does. The first value lands in
// v[1].
DVector& set_values(DVector& v, std::initializer_list<double> values) {
    return v.load(values.begin(), static_cast<int>(values.size()));
}

/// m := the given rows (all of one length).
void set_rows(DMatrix& m, std::initializer_list<std::initializer_list<double>> rows) {
    const int n = static_cast<int>(rows.size());
    // The test on n keeps an empty list from being dereferenced and gives a 0 x 0 matrix. The
    // first row alone fixes the column count.
    m.Create(n, n ? static_cast<int>(rows.begin()->size()) : 0, 0);
    DVector row;
    for (int i = 1; const auto& r : rows) m.set_row(set_values(row, r), i++, 0);
}

/// A well-conditioned random n x n matrix (diagonally weighted).
void random_matrix(DMatrix& m, int n, unsigned seed) {
    // The fixed seed repeats the same matrix on each run, but the standard leaves the algorithm of
    // uniform_real_distribution to the library. Tolerances therefore must not be tuned to one
    // particular draw.
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-1, 1);
    m.Create(n, n, 0);
    for (int i = 1; i <= n; ++i) {
        // Off-diagonal entries lie in [-1, 1) and diagonal ones in [1, 3). For larger n this is
        // not strict diagonal dominance, so a new seed or size can turn out worse conditioned.
        for (int j = 1; j <= n; ++j) m(i, j) = u(gen) + (i == j ? 2.0 : 0.0);
    }
}

// Entries lie in [-1, 1). With the same seed the values would repeat the first n draws of
// random_matrix, so callers pass a different seed for the right-hand side.
void random_vector(DVector& v, int n, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-1, 1);
    v.resize(n, -1);
    for (int i = 1; i <= n; ++i) v[i] = u(gen);
}

/// max |A x - b| / (max |A| max |x|): the relative residual of a solve.
double residual(const DMatrix& A, const DVector& x, const DVector& b) {
    // A and x must each have a nonzero entry, since the largest magnitudes form the divisor.
    double worst = 0, amax = 0, xmax = 0;
    for (int i = 1; i <= A.I; ++i) {
        // Where long double is wider than double, the row sum adds almost no rounding of its own,
        // so the result measures the solver's error rather than this check's.
        long double s = 0;
        for (int j = 1; j <= A.J; ++j) {
            s += static_cast<long double>(A(i, j)) * x[j];
            amax = std::max(amax, std::fabs(A(i, j)));
        }
        worst = std::max(worst, std::fabs(static_cast<double>(s) - b[i]));
    }
    for (int i = 1; i <= x.length; ++i) xmax = std::max(xmax, std::fabs(x[i]));
    return worst / (amax * xmax);
}

int64_t binomial(int64_t n, int64_t k) {
    if (k < 0 || k > n) return 0;
    int64_t r = 1;
    // Multiplying before dividing keeps the division exact, because after step i the value r is
    // itself the binomial of n - k + i over i. For n = 5, k = 2 it goes 1, 4, then 4 * 5 / 2 = 10.
    for (int64_t i = 1; i <= k; ++i) r = r * (n - k + i) / i;
    return r;
}

/// The exact inverse of the n x n Hilbert matrix.
int64_t hilbert_inverse(int n, int i, int j) {
    // Signs alternate like a chessboard. For n = 2 the entry (1,1) is 1 * 2 * 2 * 1 = 4 and the
    // entry (1,2) is -2 * 1 * 3 * 1 = -6, matching the inverse {{4, -6}, {-6, 12}}.
    const int64_t sign = ((i + j) % 2 == 0) ? 1 : -1;
    const int64_t c = binomial(i + j - 2, i - 1);
    return sign * (i + j - 1) * binomial(n + i - 1, n - j) * binomial(n + j - 1, n - i) * c * c;
}

// ------------------------------------------------------------ invert

struct InvertCase {
    // Becomes the suffix of the generated test name, so it must be unique and hold only letters,
    // digits and underscores.
    const char* name;
    // Square, stored row by row with indices from 0, unlike DMatrix, which counts from 1.
    std::vector<std::vector<double>> a;
    // The expected return of invert: 1 for an inverse, 0 for a singular matrix.
    int result;
    std::vector<std::vector<double>> inverse;  ///< Checked when result is 1.
};

// The exchange case has a zero diagonal, so it succeeds only if the pivot is sought off the
// diagonal. In the singular case the second row is twice the first. The general case has
// determinant 2 * 1 - 1 * 1 = 1, so its inverse is made of integers.
const InvertCase invert_cases[] = {
    {"zero_1x1", {{0}}, 0, {}},
    {"four", {{4}}, 1, {{0.25}}},
    {"exchange", {{0, 1}, {1, 0}}, 1, {{0, 1}, {1, 0}}},
    {"singular", {{1, 2}, {2, 4}}, 0, {}},
    {"general", {{2, 1}, {1, 1}}, 1, {{1, -1}, {-1, 2}}},
};

class InvertTable : public DenseTest, public ::testing::WithParamInterface<InvertCase> {};

TEST_P(InvertTable, GivesTheInverseOrReportsSingular) {
    const InvertCase& c = GetParam();
    DMatrix m;
    const int n = static_cast<int>(c.a.size());
    m.Create(n, n, 0);
    for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= n; ++j) m(i, j) = c.a[i - 1][j - 1];
    EXPECT_EQ(invert(m, work), c.result);
    if (c.result == 1) {
        for (int i = 1; i <= n; ++i)
            for (int j = 1; j <= n; ++j) EXPECT_DOUBLE_EQ(m(i, j), c.inverse[i - 1][j - 1]);
    }
    // Only the 1 x 1 case promises an untouched matrix on failure. The singular 2 x 2 case checks
    // the return value alone, so callers should not count on its contents.
    if (n == 1 && c.result == 0) {
        EXPECT_EQ(m(1, 1), 0);  // left unchanged
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, InvertTable, ::testing::ValuesIn(invert_cases),
                         [](const auto& info) { return std::string(info.param.name); });

using InvertTest = DenseTest;

TEST_F(InvertTest, HilbertInvertsToItsIntegerInverse) {
    const int n = 6;
    DMatrix h;
    h.Create(n, n, 0);
    for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= n; ++j) h(i, j) = 1.0 / (i + j - 1);
    ASSERT_EQ(invert(h, work), 1);
    // Condition number about 1.5e7: roughly 1e-9 relative error is expected.
    for (int i = 1; i <= n; ++i) {
        for (int j = 1; j <= n; ++j) {
            const double exact = static_cast<double>(hilbert_inverse(n, i, j));
            // The tolerance is relative because the exact entries run from 36 at (1,1) to 4410000
            // at (5,5). None of them is zero, so the bound never collapses to nothing.
            EXPECT_NEAR(h(i, j), exact, 1e-6 * std::fabs(exact)) << i << "," << j;
        }
    }
}

// Both diagonal entries tie at 2, and the first step must record (2,2). This pins the tie rule of
// the pivot search: a later candidate of equal size replaces the earlier one. ludcmp keeps the
// opposite rule.
TEST_F(InvertTest, OfEqualPivotsTheLastOneWins) {
    DMatrix m;
    set_rows(m, {{2, 0}, {0, 2}});
    ASSERT_EQ(invert(m, work), 1);
    EXPECT_EQ(work.pivot_rows[1], 2);
    EXPECT_EQ(work.pivot_columns[1], 2);
    EXPECT_EQ(m(1, 1), 0.5);
    EXPECT_EQ(m(2, 2), 0.5);
}

TEST_F(InvertTest, RandomInverseTimesMatrixIsIdentityAndReusesTheWorkRecord) {
    DMatrix a, inv, product;
    random_matrix(a, 8, 7);
    // invert overwrites its argument, so the original stays in a for the product check.
    inv = a;
    ASSERT_EQ(invert(inv, work), 1);
    product.product(a, inv);
    for (int i = 1; i <= 8; ++i)
        for (int j = 1; j <= 8; ++j) EXPECT_NEAR(product(i, j), i == j ? 1.0 : 0.0, 1e-13);
    // A second inversion of the same size allocates nothing.
    const int64_t before = ctx->bytes;
    // The byte count was read while inv already had this size, so the check covers this assignment
    // as well as the inversion.
    inv = a;
    ASSERT_EQ(invert(inv, work), 1);
    EXPECT_EQ(ctx->bytes, before);
}

// Every ordered comparison with NaN is false, so a search for the largest entry may select
// nothing. The call must then return 0 instead of using a pivot position that was never chosen.
TEST_F(InvertTest, NaNCandidatesReportSingularInsteadOfOverrunning) {
    DMatrix m;
    set_rows(m, {{NAN, NAN}, {NAN, NAN}});
    EXPECT_EQ(invert(m, work), 0);
}

TEST_F(InvertTest, NonSquareIsADimensionError) {
    DMatrix m;
    m.Create(2, 3, 0);
    EXPECT_EQ(error_of([&] { invert(m, work); }), "MATRIX DIMENSION ERROR");
}

// ------------------------------------------------------------ ludcmp / lubksb

using LUTest = DenseTest;

// Eliminating the equal rows leaves exactly 2 - 1 * 2 = 0 at (2,2), which ludcmp replaces by
// 1e-20. A nonzero return therefore does not prove that the matrix is regular.
TEST_F(LUTest, RepeatedRowStillFactorsWithATinyPivot) {
    DMatrix m;
    DVector v;
    LVector p;
    set_rows(m, {{1, 2}, {1, 2}});
    const int parity = ludcmp(m, v, p);
    EXPECT_TRUE(parity == 1 || parity == -1);
    EXPECT_EQ(m(2, 2), 1e-20);
}

// Keeping the first of two equal candidates means no row exchange, hence parity 1 and p = (1, 2).
// Taking the later one would exchange the rows and flip the parity.
TEST_F(LUTest, OfEqualScaledPivotsTheFirstOneWins) {
    DMatrix m;
    DVector v;
    LVector p;
    set_rows(m, {{1, 1}, {1, 1}});
    EXPECT_EQ(ludcmp(m, v, p), 1);
    EXPECT_EQ(p[1], 1);
    EXPECT_EQ(p[2], 2);
}

// The vector v receives the reciprocal of each row's largest magnitude, 1/3 for the first row. A
// zero row has no such scale, so factoring stops there with 0, unlike the repeated-row case above.
TEST_F(LUTest, ZeroRowReturnsZero) {
    DMatrix m;
    DVector v;
    LVector p;
    set_rows(m, {{1, 2, 3}, {0, 0, 0}, {4, 5, 6}});
    EXPECT_EQ(ludcmp(m, v, p), 0);
    EXPECT_EQ(v[1], 1.0 / 3);  // rows before the zero row have their scale
}

TEST_F(LUTest, SolvesARandomSystem) {
    DMatrix a, lu;
    DVector x, b, b0, v;
    LVector p;
    random_matrix(a, 12, 3);
    random_vector(b0, 12, 4);
    lu = a;
    const int parity = ludcmp(lu, v, p);
    ASSERT_NE(parity, 0);
    // lubksb permutes its right-hand side, so b0 is kept intact for the residual.
    b = b0;
    lubksb(lu, x, b, p);
    EXPECT_LT(residual(a, x, b0), 1e-14);
    // The determinant from the factors agrees with cofactor expansion.
    DMatrix small, small_lu;
    random_matrix(small, 5, 11);
    small_lu = small;
    // The vectors v and p still hold the results of order 12 and are reused here for order 5.
    const int sp = ludcmp(small_lu, v, p);
    // The product of the factors' diagonal gives the determinant up to sign, and the parity sp of
    // the row exchanges supplies the sign.
    EXPECT_NEAR(diagonal_product(small_lu, sp), determinant(small),
                1e-12 * std::fabs(determinant(small)));
}

TEST_F(LUTest, SolvingTwiceAfterAnExchangeNeedsAFreshCopyOfB) {
    DMatrix m;
    DVector v, x, b;
    LVector p;
    set_rows(m, {{0, 1}, {1, 0}});
    // The zero at (1,1) forces one row exchange, which gives the parity -1.
    ASSERT_EQ(ludcmp(m, v, p), -1);
    set_values(b, {1, 2});
    lubksb(m, x, b, p);
    EXPECT_EQ(x[1], 2);
    EXPECT_EQ(x[2], 1);
    EXPECT_EQ(b[1], 1);  // b is left permuted: (b[2], b[2]) := (b[2], b[1])
    EXPECT_EQ(b[2], 1);
    lubksb(m, x, b, p);  // so a second solve from it is wrong
    EXPECT_EQ(x[1], 1);
}

TEST_F(LUTest, LusolveAndErrors) {
    DMatrix m;
    DVector x, b;
    LVector p;
    set_rows(m, {{4, 1}, {2, 3}});
    set_values(b, {1, 2});
    // The determinant is 4 * 3 - 1 * 2 = 10, so x = ((3 - 2) / 10, (8 - 2) / 10) = (0.1, 0.6). The
    // matrix and p then hold the factors that the lubksb call below receives.
    EXPECT_EQ(lusolve(m, x, b, p), 1);
    EXPECT_NEAR(x[1], 0.1, 1e-15);
    EXPECT_NEAR(x[2], 0.6, 1e-15);
    DVector wrong;
    set_values(wrong, {1, 2, 3});
    EXPECT_EQ(error_of([&] { lubksb(m, x, wrong, p); }), "MATRIX DIMENSION ERROR");
    DMatrix zero;
    zero.Create(2, 2, 0);
    set_values(b, {1, 2});
    EXPECT_EQ(lusolve(zero, x, b, p), 0);
}

// ------------------------------------------------------------ determinants, Cramer

using CramerTest = DenseTest;

TEST_F(CramerTest, TwoByTwo) {
    double x = 7, y = 7;
    // Coefficients are passed row by row, then the right-hand side: x + 2y = 5, 3x + 4y = 6. The
    // determinant is -2, so x = (20 - 12) / -2 = -4 and y = (6 - 15) / -2 = 4.5.
    EXPECT_EQ(solve2x2(x, y, 1, 2, 3, 4, 5, 6), 1);
    EXPECT_DOUBLE_EQ(x, -4);
    EXPECT_DOUBLE_EQ(y, 4.5);
    x = y = 7;
    EXPECT_EQ(solve2x2(x, y, 1, 2, 2, 4, 5, 6), 0);
    EXPECT_EQ(x, 7);  // nothing written
    EXPECT_EQ(y, 7);
    DPoint2 s{0, 0};
    EXPECT_EQ(solve2_rows(s, {1, 2}, {3, 4}, {5, 6}), 1);
    EXPECT_DOUBLE_EQ(s.x, -4);
    EXPECT_DOUBLE_EQ(s.y, 4.5);
}

TEST_F(CramerTest, MatrixFormsOfThreeAndFourSolveKnownSystems) {
    // x = (1, -2, 3, 0.5) of a 4 x 4 system; its leading 3 x 3 block solved too.
    DMatrix m;
    set_rows(m, {{2, 1, 0, 1}, {1, 3, 1, 0}, {0, 1, 4, 1}, {1, 0, 1, 5}});
    const double x4[4] = {1, -2, 3, 0.5};
    DVector b, x;
    b.resize(4, -1);
    for (int i = 1; i <= 4; ++i) {
        // The right-hand side comes out as (0.5, -2, 10.5, 6.5), which binary floating point holds
        // exactly, so the error measured below is the solver's own.
        b[i] = 0;
        for (int j = 1; j <= 4; ++j) b[i] += m(i, j) * x4[j - 1];
    }
    x.resize(4, -1);
    ASSERT_EQ(solve4(m, x, b), 1);
    for (int i = 1; i <= 4; ++i) EXPECT_NEAR(x[i], x4[i - 1], 1e-14);
    double y1, y2, y3;
    // The leading 3 x 3 block, checked by its equations.
    ASSERT_EQ(solve3(m, y1, y2, y3, 0, 1, 5), 1);
    EXPECT_NEAR(2 * y1 + y2, 0, 1e-14);
    EXPECT_NEAR(y1 + 3 * y2 + y3, 1, 1e-14);
    EXPECT_NEAR(y2 + 4 * y3, 5, 1e-14);
    DPoint3 p3{0, 0, 0};
    ASSERT_EQ(solve3(m, p3, DPoint3{0, 1, 5}), 1);
    // Exact equality requires both overloads of solve3 to carry out the same arithmetic.
    EXPECT_EQ(p3.x, y1);
    DPoint2 p2{0, 0};
    ASSERT_EQ(solve2(m, p2, DPoint2{3, 4}), 1);  // 2x + y = 3, x + 3y = 4
    EXPECT_NEAR(p2.x, 1, 1e-15);
    EXPECT_NEAR(p2.y, 1, 1e-15);
    DMatrix singular;
    singular.Create(4, 4, 0);
    // The value 9 is a marker: it must survive, since a zero determinant returns 0 without writing
    // x.
    x.fill(9);
    EXPECT_EQ(solve4(singular, x, b), 0);
    EXPECT_EQ(x[1], 9);
}

TEST_F(CramerTest, DeterminantsByCofactorExpansion) {
    DMatrix h;
    h.Create(4, 4, 0);
    for (int i = 1; i <= 4; ++i)
        for (int j = 1; j <= 4; ++j) h(i, j) = 1.0 / (i + j - 1);
    // The determinant is about 1.65e-7, so the absolute bound of 1e-18 still asks for roughly
    // eleven correct digits.
    EXPECT_NEAR(determinant(h), 1.0 / 6048000, 1e-18);
    const double a[16] = {2, 1, 0, 1, 1, 3, 1, 0, 0, 1, 4, 1, 1, 0, 1, 5};
    DMatrix m;
    m.Create(4, 4, 0);
    // Unpacks the row-major array into 1-based indices; i = 6, for instance, goes to row 2, column
    // 3.
    for (int i = 0; i < 16; ++i) m(i / 4 + 1, i % 4 + 1) = a[i];
    EXPECT_NEAR(det4(a), determinant(m), 1e-12);
    // Expanding along the first row gives 1 * (0 - 24) - 2 * (0 - 20) + 3 * (0 - 5) = 1.
    EXPECT_DOUBLE_EQ(det3_rows({1, 2, 3}, {0, 1, 4}, {5, 6, 0}), 1.0);
    DMatrix five;
    random_matrix(five, 5, 2);
    DMatrix lu;
    lu = five;
    DVector v;
    LVector p;
    const int parity = ludcmp(lu, v, p);
    EXPECT_NEAR(determinant(five), diagonal_product(lu, parity), 1e-12);
    DMatrix rect;
    rect.Create(2, 3, 0);
    EXPECT_EQ(error_of([&] { determinant(rect); }), "MATRIX DIMENSION ERROR");
}

// ------------------------------------------------------------ LAPACK

using LapackTest = DenseTest;

TEST_F(LapackTest, AgreesWithLudcmpForTheMatrixAndItsTranspose) {
    const int n = 50;
    DMatrix a, at, f, lu;
    DVector b0, b, x, v;
    // lapack_lu expects p to have its full length beforehand, while q is left for ludcmp to size.
    LVector p(n), q;
    random_matrix(a, n, 21);
    at.transpose_of(a);
    random_vector(b0, n, 22);
    f = a;
    ASSERT_EQ(lapack_lu(f, p), 0);
    // One factorization serves both directions. The matrix is not symmetric, so confusing rows
    // with columns or 'N' with 'T' would show up in the residual.
    for (char trans : {'N', 'T'}) {
        const DMatrix& op = trans == 'N' ? a : at;
        // lapack_solve overwrites b with the solution, so each pass starts from a new copy of b0.
        b = b0;
        ASSERT_EQ(lapack_solve(f, b, p, trans), 0);
        EXPECT_LT(residual(op, b, b0), 1e-12) << trans;
        lu = op;
        ASSERT_NE(ludcmp(lu, v, q), 0);
        DVector rhs;
        rhs = b0;
        lubksb(lu, x, rhs, q);
        for (int i = 1; i <= n; ++i) EXPECT_NEAR(x[i], b[i], 1e-12 * (1 + std::fabs(x[i])));
    }
}

TEST_F(LapackTest, ZeroPivotAndShortPivotVector) {
    DMatrix m;
    LVector p(2);
    set_rows(m, {{1, 2}, {2, 4}});
    // Partial pivoting takes the row (2, 4) first and leaves 2 - 0.5 * 4 = 0 as the second pivot.
    // The return is the 1-based position of that zero pivot; no tiny value is put in its place.
    EXPECT_EQ(lapack_lu(m, p), 2);
    LVector short_p(1);
    set_rows(m, {{1, 2}, {3, 4}});
    // LAPACK writes one pivot index per row of a square matrix, so a shorter vector must be
    // refused before the call.
    EXPECT_EQ(error_of([&] { lapack_lu(m, short_p); }), "MATRIX DIMENSION ERROR");
}

TEST_F(LapackTest, BlockDiagonalSolveFillsEachBlocksSlice) {
    DMatrixV blocks;
    LVectorV pivots;
    blocks.resize(2, 2);
    pivots.resize(2, 2);
    blocks.data[1] = new DMatrix();
    blocks.data[2] = new DMatrix();
    pivots.data[1] = new LVector(2);
    pivots.data[2] = new LVector(3);
    DMatrix& b1 = *blocks.data[1];
    DMatrix& b2 = *blocks.data[2];
    set_rows(b1, {{2, 0}, {1, 1}});
    set_rows(b2, {{1, 0, 0}, {0, 4, 0}, {0, 1, 2}});
    // Solutions (1, 2) and (3, 4, 5).
    DVector b, bt;
    // Entries 1 to 2 belong to the first block and 3 to 5 to the second. The last one, for
    // example, is 1 * 4 + 2 * 5 = 14.
    set_values(b, {2, 3, 3, 16, 14});
    set_values(bt, {4, 2, 3, 21, 10});  // A^T x of the same solutions
    // Each block is factored in place with its own pivot vector before the block solve, which
    // works from these factors for both 'N' and 'T'.
    ASSERT_EQ(lapack_lu(b1, *pivots.data[1]), 0);
    ASSERT_EQ(lapack_lu(b2, *pivots.data[2]), 0);
    EXPECT_EQ(lapack_solve(blocks, b, pivots, 'N'), 0);
    EXPECT_EQ(lapack_solve(blocks, bt, pivots, 'T'), 0);
    const double expected[5] = {1, 2, 3, 4, 5};
    for (int i = 1; i <= 5; ++i) {
        EXPECT_NEAR(b[i], expected[i - 1], 1e-15);
        EXPECT_NEAR(bt[i], expected[i - 1], 1e-15);
    }
    MemoryFile out;
    // The blocks hold their factors by now, so only the headings of the printout are compared.
    print(blocks, out.get(), "Blocks");
    const std::string text = out.text();
    EXPECT_EQ(text.rfind("Blocks\nBlock 1\n", 0), 0u);
    EXPECT_NE(text.find("Block 2\n"), std::string::npos);
    DVector too_short;
    set_values(too_short, {1, 2, 3});
    EXPECT_EQ(error_of([&] { lapack_solve(blocks, too_short, pivots, 'N'); }),
              "MATRIX DIMENSION ERROR");
    pivots.Release(1);
    blocks.Release(1);
}

// ------------------------------------------------------------ eigen-solvers

using EigenTest = DenseTest;

/// tridiag(-1, 2, -1) of order n.
void second_difference(DMatrix& m, int n) {
    m.Create(n, n, 0);
    for (int i = 1; i <= n; ++i) {
        m(i, i) = 2;
        if (i > 1) m(i, i - 1) = m(i - 1, i) = -1;
    }
}

std::vector<double> second_difference_eigenvalues(int n) {
    std::vector<double> e;
    // The cosine falls as k grows, so the list is ascending, which the tests rely on. All values
    // lie between 0 and 4, making the matrix positive definite. Order 2 gives 1 and 3.
    for (int k = 1; k <= n; ++k) e.push_back(2 - 2 * std::cos(k * std::numbers::pi / (n + 1)));
    return e;
}

TEST_F(EigenTest, JacobiGivesTheSecondDifferenceSpectrum) {
    const int n = 10;
    DMatrix a, copy, V;
    DVector d;
    second_difference(a, n);
    // jacobi works on its argument in place, and a is needed unchanged for the check of A V below.
    copy = a;
    EXPECT_GT(jacobi(copy, d, V, work), 0);
    // Elements start at data[1], so the half-open range ends at data + n + 1.
    std::vector<double> got(d.data + 1, d.data + n + 1);
    // Only this copy is sorted. The eigenvalues in d must keep their order, because d[j] belongs
    // to column j of V.
    std::sort(got.begin(), got.end());
    const std::vector<double> exact = second_difference_eigenvalues(n);
    for (int k = 0; k < n; ++k) EXPECT_NEAR(got[k], exact[k], 1e-12);
    // A V = V diag(d), column by column.
    for (int j = 1; j <= n; ++j) {
        for (int i = 1; i <= n; ++i) {
            double s = 0;
            for (int m = 1; m <= n; ++m) s += a(i, m) * V(m, j);
            EXPECT_NEAR(s, d[j] * V(i, j), 1e-12);
        }
    }
}

// With nothing off the diagonal the rotation count is 0, V stays the identity and d keeps the
// diagonal's order, unsorted even with the negative entry.
TEST_F(EigenTest, JacobiOfADiagonalMatrixMakesNoRotation) {
    DMatrix m, V;
    DVector d;
    set_rows(m, {{3, 0, 0}, {0, -1, 0}, {0, 0, 5}});
    EXPECT_EQ(jacobi(m, d, V, work), 0);
    EXPECT_EQ(d[1], 3);
    EXPECT_EQ(d[2], -1);
    EXPECT_EQ(d[3], 5);
    for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 3; ++j) EXPECT_EQ(V(i, j), i == j ? 1 : 0);
}

TEST_F(EigenTest, JacobiThatCannotConvergeFails) {
    DMatrix m, V;
    DVector d;
    // A NaN off the diagonal never compares as small enough, so the iteration cannot finish and
    // must end in the error instead of looping on.
    set_rows(m, {{1, NAN}, {NAN, 1}});
    EXPECT_EQ(error_of([&] { jacobi(m, d, V, work); }), "Convergence Failure.");
}

TEST_F(EigenTest, InverseRootCases) {
    DMatrix a, r;
    set_rows(a, {{4, 0}, {0, 9}});
    // With root count 1 the result is the inverse square root: 4 becomes 1/2 and 9 becomes 1/3.
    EXPECT_EQ(inverse_root(r, a, 1, work), 1);
    EXPECT_DOUBLE_EQ(r(1, 1), 0.5);
    EXPECT_DOUBLE_EQ(r(2, 2), 1.0 / 3);
    EXPECT_EQ(r(1, 2), 0);
    set_rows(a, {{4}});
    EXPECT_EQ(inverse_root(r, a, 1, work), 1);
    EXPECT_EQ(r(1, 1), 0.5);
    set_rows(a, {{0}});
    EXPECT_EQ(inverse_root(r, a, 1, work), 0);
    EXPECT_EQ(r(1, 1), 1);
    // The eigenvalues are 0 and 2, and the zero one has no inverse root, hence the return 0.
    set_rows(a, {{1, 1}, {1, 1}});
    EXPECT_EQ(inverse_root(r, a, 1, work), 0);
    a.Create(2, 3, 0);
    EXPECT_EQ(error_of([&] { inverse_root(r, a, 1, work); }), "MATRIX DIMENSION ERROR");
}

TEST_F(EigenTest, InverseRootSquaredIsTheInverseAlsoInPlace) {
    const int n = 6;
    DMatrix a, r, rr, check;
    // This matrix is positive definite, which a real inverse square root requires.
    second_difference(a, n);
    ASSERT_EQ(inverse_root(r, a, 1, work), 1);
    rr.product(r, r);
    check.product(rr, a);
    for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= n; ++j) EXPECT_NEAR(check(i, j), i == j ? 1.0 : 0.0, 1e-12);
    // R may be A itself; root count 0 is the plain inverse.
    DMatrix b;
    b = a;
    ASSERT_EQ(inverse_of(b, b, 0, work), 1);
    check.product(b, a);
    for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= n; ++j) EXPECT_NEAR(check(i, j), i == j ? 1.0 : 0.0, 1e-12);
}

TEST_F(EigenTest, PowerIteration) {
    DMatrix m;
    DVector x, y;
    RanTable gen;
    gen.seed(5);
    set_rows(m, {{3, 0}, {0, 1}});
    const double lambda = power_iteration(m, x, y, gen, 0, 1, 0.001);
    EXPECT_NEAR(lambda, 3, 0.003);
    // From the start (1, 1) the Rayleigh quotients are (3 * 9^k + 1) / (9^k + 1): 2, 2.8, 2.9756,
    // 2.9973, 2.9997. The last step changes the estimate by about 0.0008 of its size, below the
    // tolerance of 0.001.
    EXPECT_NEAR(lambda, 19684.0 / 6562.0, 1e-12);  // the fifth estimate stops it
    // From a random start: the dominant eigenvalue of diag(5, 1, 1).
    set_rows(m, {{1, 0, 0}, {0, 5, 0}, {0, 0, 1}});
    EXPECT_NEAR(power_iteration(m, x, y, gen, 1, 0.5, 1e-12), 5, 1e-9);
    m.fill(0);
    // A zero matrix sends any start vector to zero, so the result must be 0 and not a quotient of
    // zeros.
    EXPECT_EQ(power_iteration(m, x, y, gen, 0, 1, 0.001), 0);
}

TEST_F(EigenTest, SymmetricEigenWithScaledIdentityHalvesTheEigenvalues) {
    const int n = 8;
    DMatrix a, b, r;
    DVector d;
    second_difference(a, n);
    for (double s : {2.0, -2.0}) {
        b.Create(n, n, 0);
        b.set_diagonal(0, s);
        ASSERT_EQ(symmetric_eigen(r, d, a, b), 1);
        const std::vector<double> exact = second_difference_eigenvalues(n);
        // Eigenvalues come ordered by modulus, so the ascending exact list divided by s still
        // matches index by index when s is -2 and all of them are negative.
        for (int k = 1; k <= n; ++k) EXPECT_NEAR(d[k], exact[k - 1] / s, 1e-12) << s;
        for (int j = 1; j <= n; ++j) {
            double len = 0;
            for (int i = 1; i <= n; ++i) len += r(i, j) * r(i, j);
            // The columns have Euclidean length 1. Scaling them by B instead would give a squared
            // length of 1/2 for s = 2.
            EXPECT_NEAR(len, 1, 1e-12);
        }
    }
}

TEST_F(EigenTest, SymmetricEigenSolvesAGeneralDefinitePair) {
    const int n = 7;
    DMatrix a, b, r;
    DVector d;
    random_matrix(a, n, 31);
    // The random matrix is not symmetric as drawn, and the solver is meant for a symmetric A.
    a.symmetrize();
    b.Create(n, n, 0);  // tridiag(1, 4, 1): definite
    for (int i = 1; i <= n; ++i) {
        b(i, i) = 4;
        if (i > 1) b(i, i - 1) = b(i - 1, i) = 1;
    }
    ASSERT_EQ(symmetric_eigen(r, d, a, b), 1);
    // A can have eigenvalues of both signs, so the order is checked on magnitudes.
    for (int k = 2; k <= n; ++k) EXPECT_LE(std::fabs(d[k - 1]), std::fabs(d[k]));
    for (int j = 1; j <= n; ++j) {
        for (int i = 1; i <= n; ++i) {
            double ax = 0, bx = 0;
            for (int m = 1; m <= n; ++m) {
                ax += a(i, m) * r(m, j);
                bx += b(i, m) * r(m, j);
            }
            // Checks A r = d B r for each column, which holds for any scaling of the eigenvectors.
            EXPECT_NEAR(ax, d[j] * bx, 1e-12);
        }
    }
}

TEST_F(EigenTest, SymmetricEigenFailures) {
    DMatrix a, b, r;
    DVector d;
    set_rows(a, {{1, 0}, {0, 1}});
    // The eigenvalues of this B are 3 and -1. A definite B of either sign is accepted, as the
    // scaled identities above show, but mixed signs give 0.
    set_rows(b, {{1, 2}, {2, 1}});  // indefinite
    EXPECT_EQ(symmetric_eigen(r, d, a, b), 0);
    set_rows(b, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
    EXPECT_EQ(error_of([&] { symmetric_eigen(r, d, a, b); }), "Dimension Error");
}

TEST_F(EigenTest, ModulusSortOrdersComplexPairsWithTheirColumns) {
    DMatrix r;
    DVector re, im;
    set_rows(r, {{1, 2, 3}, {4, 5, 6}});
    set_values(re, {3, 0, 1});
    set_values(im, {4, 2, 0});
    // The moduli of 3+4i, 2i and 1 are 5, 2 and 1, so ascending order reverses the three entries.
    // The columns of r move along: old column 3 comes first and old column 1 last.
    modulus_sort(r, re, im);
    EXPECT_EQ(re[1], 1);
    EXPECT_EQ(re[2], 0);
    EXPECT_EQ(re[3], 3);
    EXPECT_EQ(im[3], 4);
    EXPECT_EQ(r(1, 1), 3);
    EXPECT_EQ(r(2, 3), 4);
}

}  // namespace
