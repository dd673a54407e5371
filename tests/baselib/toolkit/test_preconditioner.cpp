// Preconditioner builders and their solves: scalings against hand values,
// incomplete factors against exact factorisations where no fill is dropped
// (tridiagonal Cholesky, full-band LU) and against a literal column-by-column
// elimination where fill is dropped, block inverses against the identity,
// and the hooks each builder calls.

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "SparseTesting.h"
#include "containers/BandMatrix.h"
#include "containers/DMatrix.h"
#include "containers/DVector.h"
#include "containers/DenseSolve.h"
#include "containers/MatrixWorkspace.h"
#include "containers/NVector.h"
#include "containers/WorkPool.h"
#include "runtime/ThreadContext.h"
#include "toolkit/Preconditioner.h"
#include "toolkit/SparseMatrix.h"

namespace {

using namespace sparse_precond;
using sparse_testing::Dense;
using sparse_testing::error_of;

/// Records the hooks a builder calls; stop_requested answers `stop`.
class HookedMatrix : public SparseMatrix {
public:
    std::vector<std::string> events;
    int updates = 0;
    int services = 0;
    bool stop = false;

    int32_t progress_start(const char* label, int32_t count) override {
        events.push_back(std::string(label) + "/" + std::to_string(count));
        // The fixed handle lets progress_update and progress_end check that a builder hands back
        // the value it was given here.
        return 7;
    }
    void progress_update(int32_t handle, int32_t) override {
        EXPECT_EQ(handle, 7);
        ++updates;
    }
    void progress_end(int32_t handle) override {
        EXPECT_EQ(handle, 7);
        events.push_back("end");
    }
    void service() override { ++services; }
    bool stop_requested() override { return stop; }
};

/// The sparse fixture (byte counter back at 0) with the thread's output file
/// captured; the dense work record the block builders use is freed first.
class Precond : public sparse_testing::SparseTest {
protected:
    void SetUp() override {
        SparseTest::SetUp();
        saved_out = ctx->out;
        ctx->out = out.get();
    }
    void TearDown() override {
        free_matrix_work();
        // The file is put back while `out` still exists; as a member it is destroyed after
        // TearDown, and the thread must not be left pointing at it.
        ctx->out = saved_out;
        SparseTest::TearDown();
    }

    /// Entries (i, c, v) stored as given, zeros included.
    struct Entry {
        int32_t i, c;
        double v;
    };
    static void build(SparseMatrix& A, int32_t n, const std::vector<Entry>& entries) {
        A.construct1(n, n, n);
        for (const Entry& e : entries) A.set(e.i, e.c, 0, e.v);
    }
    static void fill(DVector& v, const std::vector<double>& values) {
        v.resize(static_cast<int32_t>(values.size()), -1);
        // DVector elements count from 1 and the std::vector's from 0, hence the shift by one.
        for (size_t k = 0; k < values.size(); ++k) v[static_cast<int>(k) + 1] = values[k];
    }
    /// y = D x for a dense table (long double sums).
    static std::vector<double> times(const Dense& D, const std::vector<double>& x) {
        std::vector<double> y(D.size());
        for (size_t i = 0; i < D.size(); ++i) {
            long double s = 0;
            for (size_t j = 0; j < x.size(); ++j) s += static_cast<long double>(D[i][j]) * x[j];
            y[i] = static_cast<double>(s);
        }
        return y;
    }
    static Dense transposed(const Dense& D) {
        // The column count comes from the first row, so D needs at least one row and all its rows
        // must have the same length.
        Dense t(D[0].size(), std::vector<double>(D.size()));
        for (size_t i = 0; i < D.size(); ++i)
            for (size_t j = 0; j < D[i].size(); ++j) t[j][i] = D[i][j];
        return t;
    }
    static Dense product(const Dense& A, const Dense& B) {
        Dense C(A.size(), std::vector<double>(B[0].size()));
        for (size_t i = 0; i < A.size(); ++i)
            for (size_t j = 0; j < B[0].size(); ++j) {
                // Where long double is wider than double, the reference product carries much less
                // rounding than the code under test, so the tolerances can be spent on the solver.
                long double s = 0;
                for (size_t k = 0; k < B.size(); ++k)
                    s += static_cast<long double>(A[i][k]) * B[k][j];
                C[i][j] = static_cast<double>(s);
            }
        return C;
    }
    /// Unit lower L and upper U read from an incomplete LU factor.
    static void split_lu(const SparseMatrix& F, Dense& L, Dense& U) {
        const size_t n = static_cast<size_t>(F.rows);
        L.assign(n, std::vector<double>(n));
        U.assign(n, std::vector<double>(n));
        for (int32_t i = 1; i <= F.rows; ++i) {
            // The unit diagonal of L is not stored in F. The stored diagonal belongs to U, because
            // the test below sends just the columns c < i to L. Both tables count from 0, the
            // factor's rows and columns from 1.
            L[i - 1][i - 1] = 1;
            for (int32_t p = 1; p <= F.row[i].length; ++p) {
                const int32_t c = F.row[i].index[p];
                (c < i ? L : U)[i - 1][c - 1] = F.row[i].value[p];
            }
        }
    }
    static std::vector<double> values(const DVector& v) {
        // Element 0 of data is skipped: the vector's values occupy elements 1 to length.
        return std::vector<double>(v.data + 1, v.data + 1 + v.length);
    }
    // Divides the largest difference by the largest magnitude in b, so a small entry may carry a
    // large relative error of its own. For a = {1, 2.1} and b = {1, 2} the result is 0.1 / 2 =
    // 0.05. b must be at least as long as a and hold a nonzero value, or the division is by zero.
    static double max_relative(const std::vector<double>& a, const std::vector<double>& b) {
        double scale = 0, diff = 0;
        for (size_t k = 0; k < a.size(); ++k) {
            scale = std::max(scale, std::fabs(b[k]));
            diff = std::max(diff, std::fabs(a[k] - b[k]));
        }
        return diff / scale;
    }

    MemoryFile out;
    FILE* saved_out = nullptr;
};

// ---- Diagonal scalings ---------------------------------------------------------

TEST_F(Precond, DiagonalInverseUsesTheRowSizeForATinyDiagonalAndOneForAnEmptyRow) {
    SparseMatrix A;
    // Row 1's diagonal is tiny beside its neighbour, so the root mean square of the row's two
    // entries, about 0.7071, takes its place and d[1] is about 1.4142. Row 2 uses its diagonal, 1
    // / -4. Row 3 stores nothing and gets 1.
    build(A, 3, {{1, 1, 1e-12}, {1, 2, 1}, {2, 2, -4}, {2, 3, 1}});
    DVector d;
    ASSERT_TRUE(diagonal_inverse(A, d, false));
    EXPECT_DOUBLE_EQ(d[1], 1 / std::sqrt((1e-24 + 1) / 2));
    EXPECT_DOUBLE_EQ(d[2], -0.25);
    EXPECT_EQ(d[3], 1);
    ASSERT_TRUE(diagonal_inverse(A, d, true));
    // The flag asks for the square root of the scaling, taken from the magnitude: sqrt(|-0.25|) =
    // 0.5, so the sign of the diagonal is lost.
    EXPECT_DOUBLE_EQ(d[2], 0.5);
    EXPECT_DOUBLE_EQ(d[1], std::sqrt(1 / std::sqrt((1e-24 + 1) / 2)));
}

TEST_F(Precond, DiagonalInverseFailsAtARowOfZerosKeepingTheRowsBefore) {
    SparseMatrix A;
    // Row 2 stores two explicit zeros. Unlike an empty row, which gets 1, it makes the call return
    // false. By then d has its full length and d[1] = 1 / 2, while d[3] is still 0 although row 3
    // holds 5.
    build(A, 3, {{1, 1, 2}, {2, 1, 0}, {2, 2, 0}, {3, 3, 5}});
    DVector d;
    EXPECT_FALSE(diagonal_inverse(A, d, false));
    EXPECT_EQ(d.length, 3);
    EXPECT_EQ(d[1], 0.5);
    EXPECT_EQ(d[3], 0);
}

TEST_F(Precond, AtaScalingGivesReciprocalColumnNormsAndOneForAnEmptyColumn) {
    SparseMatrix A;
    build(A, 3, {{1, 1, 3}, {2, 1, 4}, {1, 3, 2}, {3, 3, 0}});
    DVector d;
    column_sumsq(A, d);
    // Column 1 gives 3 * 3 + 4 * 4 = 25 and column 3 gives 2 * 2 = 4, to which the stored zero at
    // (3, 3) adds nothing. The reciprocal roots are then 1 / 5 and 1 / 2; column 2, with sum 0,
    // gets 1 instead of a division by zero.
    EXPECT_EQ(values(d), (std::vector<double>{25, 0, 4}));
    ata_scaling(A, d, false);
    EXPECT_EQ(values(d), (std::vector<double>{0.2, 1, 0.5}));
    ata_scaling(A, d, true);
    EXPECT_DOUBLE_EQ(d[1], std::sqrt(0.2));
    EXPECT_DOUBLE_EQ(d[3], std::sqrt(0.5));
}

TEST_F(Precond, ColumnSumsRefuseAColumnBeyondTheRows) {
    SparseMatrix A;
    // Two rows and three columns: the entry at (1, 3) sits in a column numbered past the last row.
    // The check accepts any nonempty error message.
    A.construct1(2, 3, 2);
    A.set(1, 3, 0, 1.0);
    DVector d;
    EXPECT_NE(error_of([&] { column_sumsq(A, d); }), "");
}

// ---- Incomplete Cholesky -----------------------------------------------------

/// Tridiagonal SPD: no fill is dropped, so L L^T is exactly the matrix with
/// its diagonal raised by 1 %.
TEST_F(Precond, IncompleteCholeskyOfATridiagonalMatrixSolvesTheRaisedMatrixExactly) {
    const int32_t n = 40;
    SparseMatrix A;
    std::vector<Entry> e;
    for (int32_t i = 1; i <= n; ++i) {
        // The diagonal is at least 2.1 and the neighbours add up to at most 2 in magnitude, so the
        // matrix is strictly diagonally dominant and positive definite, and no pivot can fail.
        e.push_back({i, i, 2.0 + 0.1 * i});
        if (i > 1) e.push_back({i, i - 1, -1});
        if (i < n) e.push_back({i, i + 1, -1});
    }
    build(A, n, e);
    SparseMatrix F;
    ASSERT_TRUE(ic_factor(F, A, 0));
    Dense raised(n, std::vector<double>(n));
    // Repeats the 1 % raise that the factor applies to the diagonal. A right-hand side made from A
    // itself would not give `exact` back.
    for (const Entry& x : e) raised[x.i - 1][x.c - 1] = x.i == x.c ? 1.01 * x.v : x.v;
    std::vector<double> exact(n);
    for (int32_t i = 0; i < n; ++i) exact[i] = std::sin(0.3 * i) + 1;
    DVector b, x;
    fill(b, times(raised, exact));
    ic_solve(F, x, b);
    // The factor's rounding only: a few ulps times the condition (below 10 here).
    EXPECT_LT(max_relative(values(x), exact), 1e-13);
    // Layout: L left, 1/L_ii on the diagonal, L^T right.
    EXPECT_DOUBLE_EQ(F.get(1, 1), 1 / std::sqrt(1.01 * 2.1));
    EXPECT_EQ(F.get(1, 2), F.get(2, 1));
    // The stored diagonal is already the reciprocal, so L(2,1) = A(2,1) / L(1,1) becomes a
    // product: -1 * 1 / sqrt(2.121), about -0.687.
    EXPECT_DOUBLE_EQ(F.get(2, 1), -1 * F.get(1, 1));
    // The same through the separate sweeps, in place.
    DVector y;
    y = b;
    ic_forward(F, y, y);
    ic_backward(F, y, y);
    // Exact equality: the two sweeps, run with one vector as both input and output, must do the
    // same arithmetic as ic_solve. A sweep that read an element after overwriting it too early
    // would show here.
    EXPECT_EQ(values(y), values(x));
}

TEST_F(Precond, IncompleteCholeskyForgivesANegativePivotOnlyBelowTheBoundary) {
    struct Case {
        int32_t boundary;
        bool ok;
    };
    // The negative pivot is in row 2. Boundary 0 forgives nothing and boundary 2 still covers row
    // 2, so both fail. Boundary 1 leaves row 2 past it, and the factor goes on with the pivot's
    // magnitude: |1.01 * -1| gives 1 / sqrt(1.01).
    for (const Case& c : {Case{0, false}, Case{2, false}, Case{1, true}}) {
        SparseMatrix A, F;
        build(A, 3, {{1, 1, 1}, {2, 2, -1}, {3, 3, 1}});
        EXPECT_EQ(ic_factor(F, A, c.boundary), c.ok) << c.boundary;
        if (c.ok) {
            EXPECT_DOUBLE_EQ(F.get(2, 2), 1 / std::sqrt(1.01));
        }
    }
    SparseMatrix A, F;
    // Row 2 has an entry, but at column 1 and not on the diagonal; this is a different failure
    // from the row with no entries at all built next.
    build(A, 2, {{1, 1, 1}, {2, 1, 0}});
    EXPECT_FALSE(ic_factor(F, A, 0)) << "row without its diagonal";
    build(A, 2, {{1, 1, 1}});
    EXPECT_FALSE(ic_factor(F, A, 0)) << "empty row";
}

TEST_F(Precond, IncompleteCholeskyInsertsMissingMirrorsAsZero) {
    SparseMatrix A;
    // (1, 3) is stored but its mirror (3, 1) is not, so the pattern is not symmetric until the
    // factor adds the missing entry.
    build(A, 3, {{1, 1, 4}, {1, 3, 1}, {2, 2, 4}, {3, 3, 4}});
    for (bool in_place : {false, true}) {
        SparseMatrix F;
        bool ok;
        if (in_place) {
            build(F, 3, {{1, 1, 4}, {1, 3, 1}, {2, 2, 4}, {3, 3, 4}});
            ok = ic_factor_in_place(F, 0);
        } else {
            ok = ic_factor(F, A, 0);
        }
        ASSERT_TRUE(ok);
        // Starting at -1 shows that get_at really wrote the 0 found at the inserted place.
        double v = -1;
        EXPECT_EQ(F.get_at(3, 1, v), 1) << in_place;
        EXPECT_EQ(v, 0);
        EXPECT_EQ(F.get(1, 3), 0) << "L^T takes the mirror's value";
        // The inserted zero removes the coupling, so nothing is subtracted from row 3's pivot:
        // 1.01 * 4 = 4.04. Had the 1 at (1, 3) been used, the pivot would have been 4.04 - 1 /
        // 4.04, about 3.79.
        EXPECT_DOUBLE_EQ(F.get(3, 3), 1 / std::sqrt(4.04));
    }
}

TEST_F(Precond, IncompleteCholeskyInPlaceEqualsTheCopyingForm) {
    const int32_t n = 30;
    std::vector<Entry> e;
    for (int32_t i = 1; i <= n; ++i) {
        e.push_back({i, i, 6});
        // Offsets 1 and 5 leave gaps inside the band where elimination creates fill, so the two
        // forms must also agree on what is dropped. The diagonal 6 exceeds the at most four
        // neighbours of size 1, which keeps the matrix positive definite.
        for (int32_t d : {1, 5}) {
            if (i > d) e.push_back({i, i - d, -1});
            if (i + d <= n) e.push_back({i, i + d, -1});
        }
    }
    SparseMatrix A, F, G;
    build(A, n, e);
    build(G, n, e);
    ASSERT_TRUE(ic_factor(F, A, 0));
    ASSERT_TRUE(ic_factor_in_place(G, 0));
    EXPECT_EQ(sparse_testing::dense_of(F), sparse_testing::dense_of(G));
}

TEST_F(Precond, IncompleteCholeskyHooksAndAStopInTheTransposePhase) {
    // 300 rows pass the multiple 256 once and the multiples of 100 three times, which fixes the
    // hook counts checked below. Changing n changes them.
    const int32_t n = 300;
    std::vector<Entry> e;
    for (int32_t i = 1; i <= n; ++i) {
        e.push_back({i, i, 3});
        if (i > 1) e.push_back({i, i - 1, -1});
        if (i < n) e.push_back({i, i + 1, -1});
    }
    SparseMatrix A;
    build(A, n, e);
    HookedMatrix F;
    ASSERT_TRUE(ic_factor(F, A, 0));
    EXPECT_EQ(F.events, (std::vector<std::string>{"Factoring/300", "end", "Transpose/300", "end"}));
    EXPECT_EQ(F.updates, 2);   // row 256 in each phase
    EXPECT_EQ(F.services, 6);  // rows 100, 200, 300 in each phase
    HookedMatrix S;
    // The stop is requested from the outset, yet the factoring phase still runs to its end; the
    // request takes effect in the transpose phase, which returns false without a progress_end
    // call.
    S.stop = true;
    EXPECT_FALSE(ic_factor(S, A, 0));
    EXPECT_EQ(S.events, (std::vector<std::string>{"Factoring/300", "end", "Transpose/300"}));
    HookedMatrix N;
    // A pivot failure, unlike the stop, closes the progress of the factoring phase, and the
    // transpose phase is not started.
    build(A, 2, {{1, 1, 1}, {2, 2, -1}});
    EXPECT_FALSE(ic_factor(N, A, 0));
    EXPECT_EQ(N.events, (std::vector<std::string>{"Factoring/2", "end"}));
}

TEST_F(Precond, RowdotSumsSharedColumnsAndRefusesALimitTheRowLacks) {
    SparseMatrix A;
    build(A, 3, {{3, 1, 2}, {3, 2, 3}, {3, 3, 1}, {2, 1, 5}, {2, 2, 1}});
    // The sum covers columns below the limit. Rows 3 and 2 with limit 2 share column 1: 2 * 5 =
    // 10. Row 3 with itself and limit 3 gives 2 * 2 + 3 * 3 = 13; its own entry at column 3 is
    // left out.
    EXPECT_EQ(rowdot(A, 3, 2, 2), 10);
    EXPECT_EQ(rowdot(A, 3, 3, 3), 13);
    int category = 0;
    // Row 2 stores columns 1 and 2, so it has no element at the limit column 3 and the call raises
    // an error, after writing the three numbers to the captured output file.
    EXPECT_EQ(error_of([&] { rowdot(A, 2, 3, 3); }, &category), "NO ROWDOT ELEMENT");
    EXPECT_EQ(category, 1);
    EXPECT_NE(out.text().find("NO ROWDOT ELEMENT, LISTI=2, COL=2, LIM=3\n"), std::string::npos);
}

TEST_F(Precond, SolvesRefuseARightHandSideOfTheWrongLength) {
    SparseMatrix A;
    build(A, 2, {{1, 1, 1}, {2, 2, 1}});
    // b has three elements for a matrix of two rows. A is passed without being factored, so the
    // length check has to come before any use of a factor or pivot.
    DVector x, b(3), piv(2);
    EXPECT_EQ(error_of([&] { ic_solve(A, x, b); }), "VECTOR LENGTH ERROR");
    EXPECT_NE(out.text().find("VECTOR LENGTH ERROR 3 :: 2\n"), std::string::npos);
    EXPECT_EQ(error_of([&] { ilu_solve(A, x, piv, b); }), "VECTOR LENGTH ERROR");
    EXPECT_EQ(error_of([&] { sgs_solve(A, x, b); }), "VECTOR LENGTH ERROR");
}

// ---- Incomplete LU -----------------------------------------------------------

/// A literal column-by-column Crout elimination over every row, on dense
/// tables: the reference for the factor when fill is dropped.
struct LiteralILU {
    // Starts as a dense copy of A and ends as the factor: multipliers of L left of the diagonal, U
    // on it and to its right. Places that A does not store keep the value they had in the copy.
    Dense F;
    // Counts from 1 like the matrix rows; element 0 is unused.
    std::vector<double> pivots;

    // Step k first computes column k of U for rows 1 to k in work, then divides column k of the
    // rows below by the pivot. Fill is dropped from F but kept in work for the rest of the step.
    // If l(2,1) = 0.5, u(1,3) = 1 and row 2 stores columns 1, 2 and 4, work[2] becomes -0.5 at k =
    // 3: F(2,3) stays untouched, yet row 3 uses the -0.5 if it stores column 2.
    LiteralILU(const SparseMatrix& A) {
        const int32_t n = A.rows;
        F = sparse_testing::dense_of(A);
        // The stored pattern is kept apart from the values because a stored zero and an absent
        // entry look the same in the dense table, yet the first takes an update and the second
        // does not.
        std::vector<std::vector<bool>> held(n + 1, std::vector<bool>(n + 1));
        // The defaults suit an empty row: it begins after the last column and ends before the
        // first, so both range tests below pass over it. Reading the first and last index relies
        // on each row's columns being in ascending order.
        std::vector<int32_t> first(n + 1, n + 1), last(n + 1, 0);
        for (int32_t i = 1; i <= n; ++i) {
            const LDVector& r = A.row[i];
            for (int32_t p = 1; p <= r.length; ++p) held[i][r.index[p]] = true;
            if (r.length) first[i] = r.index[1], last[i] = r.index[r.length];
        }
        auto f = [&](int32_t i, int32_t c) -> double& { return F[i - 1][c - 1]; };
        std::vector<double> work(n + 1);
        Dense orig = F;
        pivots.assign(n + 1, 0);
        for (int32_t k = 1; k <= n; ++k) {
            for (int32_t j = 1; j <= k; ++j) {
                // A row whose last stored entry is left of column k counts as 0 there, even if
                // elimination would put fill in that place. This differs from a gap inside the
                // row, whose fill does reach work.
                if (last[j] < k) {
                    work[j] = 0;
                    continue;
                }
                // Needs work[1] to work[j - 1] of this same column, so j has to run upwards.
                long double s = 0;
                for (int32_t c = 1; c < j; ++c)
                    if (held[j][c]) s += work[c] * f(j, c);
                if (held[j][k]) {
                    f(j, k) = static_cast<double>(orig[j - 1][k - 1] - s);
                    work[j] = f(j, k);
                } else {
                    work[j] = static_cast<double>(-s);
                }
            }
            // Row k comes last in the loop above, so work[k] is complete here. It must be nonzero,
            // since the rows below are divided by it; the matrix in the test stores every
            // diagonal.
            pivots[k] = work[k];
            for (int32_t i = k + 1; i <= n; ++i) {
                if (first[i] > k || !held[i][k]) continue;
                // The sum stops before column k: the unknown multiplier l(i,k) is what remains
                // once the earlier columns are subtracted and the rest is divided by the pivot.
                long double s = 0;
                for (int32_t c = 1; c < k; ++c)
                    if (held[i][c]) s += work[c] * f(i, c);
                f(i, k) = static_cast<double>((orig[i - 1][k - 1] - s) / pivots[k]);
            }
        }
    }
};

TEST_F(Precond, IncompleteLUOfAFullBandEqualsTheDenseLU) {
    const int32_t n = 25;
    // The seed fixes the generator's sequence, but the standard leaves the distribution's
    // algorithm to the library, so the entries may differ between platforms. The tolerances must
    // hold for any draw.
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(-1, 1);
    std::vector<Entry> e;
    // The band holds two places left and three right of the diagonal with no gaps. Elimination
    // without row exchanges makes no fill outside such a band, so nothing is dropped and L U must
    // equal A. The diagonal, 7 to 9, outweighs the at most five neighbours below 1 in size, which
    // keeps the pivots away from zero.
    for (int32_t i = 1; i <= n; ++i)
        for (int32_t c = std::max(1, i - 2); c <= std::min(n, i + 3); ++c)
            e.push_back({i, c, c == i ? 8 + u(rng) : u(rng)});
    SparseMatrix A, F;
    build(A, n, e);
    DVector piv;
    ilu_factor(F, A, piv);
    Dense L, U;
    split_lu(F, L, U);
    const Dense A_dense = sparse_testing::dense_of(A);
    const Dense LU = product(L, U);
    for (int32_t i = 0; i < n; ++i) {
        // The pivots come back twice, in piv and on the diagonal of the factor, and the two copies
        // must be identical.
        EXPECT_EQ(piv[i + 1], U[i][i]);
        // Entries of size 1..9, a handful of rounded operations each.
        for (int32_t j = 0; j < n; ++j)
            EXPECT_NEAR(LU[i][j], A_dense[i][j], 1e-13) << i << "," << j;
    }
    std::vector<double> exact(n);
    for (int32_t i = 0; i < n; ++i) exact[i] = 1 + 0.5 * std::cos(i);
    DVector b, x;
    fill(b, times(A_dense, exact));
    ilu_solve(F, x, piv, b);
    EXPECT_LT(max_relative(values(x), exact), 1e-13);
    fill(b, times(transposed(A_dense), exact));
    ilu_solve_transposed(F, x, piv, b);
    EXPECT_LT(max_relative(values(x), exact), 1e-13);
}

TEST_F(Precond, IncompleteLUWithDroppedFillMatchesTheLiteralElimination) {
    const int32_t n = 36;
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> u(-1, 1);
    // About 15 % of the 35 other places in a row are stored, some five entries at scattered
    // columns, so elimination produces fill that the factor has to drop.
    std::bernoulli_distribution keep(0.15);
    std::vector<Entry> e;
    for (int32_t i = 1; i <= n; ++i)
        for (int32_t c = 1; c <= n; ++c)
            if (c == i || keep(rng)) e.push_back({i, c, c == i ? 6 + u(rng) : u(rng)});
    SparseMatrix A, F, G;
    build(A, n, e);
    build(G, n, e);
    DVector piv, piv_in_place;
    ilu_factor(F, A, piv);
    ilu_factor_in_place(G, piv_in_place);
    const LiteralILU ref(A);
    const Dense got = sparse_testing::dense_of(F);
    for (int32_t i = 1; i <= n; ++i) {
        // Equality to the last bit. The reference must therefore keep its long double sums, their
        // ascending column order and the single rounding at the end; a rearranged but
        // mathematically equal formula can fail here.
        EXPECT_EQ(piv[i], ref.pivots[i]) << i;
        for (int32_t c = 1; c <= n; ++c) EXPECT_EQ(got[i - 1][c - 1], ref.F[i - 1][c - 1]);
    }
    EXPECT_EQ(sparse_testing::dense_of(G), got);
    EXPECT_EQ(values(piv_in_place), values(piv));
    // The solves invert exactly the product of the incomplete factors.
    Dense L, U;
    split_lu(F, L, U);
    // With fill dropped, L U is no longer A, so the right-hand sides are made from the product of
    // the factors. Made from A, they would measure the quality of the approximation and not the
    // correctness of the solve.
    const Dense LU = product(L, U);
    std::vector<double> exact(n);
    for (int32_t i = 0; i < n; ++i) exact[i] = 2 - std::sin(i);
    DVector b, x;
    fill(b, times(LU, exact));
    ilu_solve(F, x, piv, b);
    EXPECT_LT(max_relative(values(x), exact), 1e-12);
    fill(b, times(transposed(LU), exact));
    ilu_solve_transposed(F, x, piv, b);
    EXPECT_LT(max_relative(values(x), exact), 1e-12);
}

TEST_F(Precond, IncompleteLUHooksAndServiceOfItsSolves) {
    // 600 rows take in the multiples 256 and 512 but not 768, which gives two service calls in
    // each sweep of the solve.
    const int32_t n = 600;
    std::vector<Entry> e;
    for (int32_t i = 1; i <= n; ++i) {
        e.push_back({i, i, 4});
        if (i > 1) e.push_back({i, i - 1, -1});
        if (i < n) e.push_back({i, i + 1, -2});
    }
    SparseMatrix A;
    build(A, n, e);
    HookedMatrix F;
    DVector piv;
    ilu_factor(F, A, piv);
    EXPECT_EQ(F.events, (std::vector<std::string>{"Factoring/600", "end"}));
    EXPECT_GT(F.updates, 0);
    // The number of calls is left open; what is fixed is that the builder makes as many service
    // calls as progress updates.
    EXPECT_EQ(F.updates, F.services);
    // Clears the calls made while factoring, so that the count below belongs to the solve alone.
    F.services = 0;
    DVector b(n), x;
    b.fill(1);
    ilu_solve(F, x, piv, b);
    EXPECT_EQ(F.services, 4);  // rows 256 and 512, both sweeps
}

// ---- Gauss-Seidel ------------------------------------------------------------

TEST_F(Precond, SymmetricGaussSeidelInvertsItsSplitting) {
    const Dense A_dense = {{4, -1, 0, 1}, {-2, 5, 1, 0}, {0, 1, 6, -1}, {1, 0, -3, 7}};
    SparseMatrix A;
    sparse_testing::load_dense(A, A_dense);
    // M = (D + L) D^-1 (D + U).
    Dense DL(4, std::vector<double>(4)), DinvDU(4, std::vector<double>(4));
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            // The diagonal goes into both tables: DL is D + L, while DinvDU is D^-1 (D + U) and so
            // has ones on its diagonal.
            if (j <= i) DL[i][j] = A_dense[i][j];
            if (j >= i) DinvDU[i][j] = A_dense[i][j] / A_dense[i][i];
        }
    // Multiplied out, M is A + L D^-1 U and not A. One solve inverts this splitting, which is why
    // the right-hand sides come from M.
    const Dense M = product(DL, DinvDU);
    const std::vector<double> exact = {1, -2, 0.5, 3};
    DVector b, x;
    fill(b, times(M, exact));
    sgs_solve(A, x, b);
    EXPECT_LT(max_relative(values(x), exact), 1e-14);
    fill(b, times(transposed(M), exact));
    sgs_solve_transposed(A, x, b);
    EXPECT_LT(max_relative(values(x), exact), 1e-14);
    // Blocks of one: the block sweep is the point sweep.
    DMatrix inv;
    // One row for each matrix row and one column for each place in a block. With blocks of one,
    // this is a single column of reciprocal diagonals.
    inv.Create(4, 1, 0);
    for (int i = 1; i <= 4; ++i) inv(i, 1) = 1 / A_dense[i - 1][i - 1];
    fill(b, times(M, exact));
    bsgs_solve(A, x, inv, b);
    EXPECT_LT(max_relative(values(x), exact), 1e-14);
}

TEST_F(Precond, BlockGaussSeidelWithExactBlockInversesSolvesABlockTriangularSystem) {
    // Block lower triangular: the forward sweep alone is exact and the
    // backward sweep has nothing to subtract.
    const Dense A_dense = {{4, 1, 0, 0}, {1, 3, 0, 0}, {2, -1, 5, 2}, {0, 1, 2, 6}};
    SparseMatrix A, M;
    sparse_testing::load_dense(A, A_dense);
    ASSERT_TRUE(diag_bip(A, M, 2, false, 0));
    DMatrix inv;
    inv.Create(4, 2, 0);
    // Copies the inverted blocks out of the sparse M into the narrow table, whose columns count
    // from the start of the row's own block. For row 3, (3 - 1) / 2 * 2 = 2, so M's columns 3 and
    // 4 go to places 1 and 2.
    for (int i = 1; i <= 4; ++i)
        for (int c = 1; c <= 2; ++c) inv(i, c) = M.get(i, (i - 1) / 2 * 2 + c);
    const std::vector<double> exact = {1, 2, -1, 0.5};
    DVector b, x;
    fill(b, times(A_dense, exact));
    bsgs_solve(A, x, inv, b);
    EXPECT_LT(max_relative(values(x), exact), 1e-14);
}

TEST_F(Precond, UnfinishedAndInconsistentSolvesStopWithTheirAborts) {
    SparseMatrix A;
    build(A, 2, {{1, 1, 1}, {2, 1, 1}, {2, 2, 1}});
    DMatrix inv;
    inv.Create(2, 1, 0);
    DVector x, b(2);
    EXPECT_EQ(error_of([&] { bsgs_solvet(A, x, inv, b); }), "bsgs_solvet not implemented");
    EXPECT_NE(out.text().find("UNCLE: bsgs_solvet not implemented\n"), std::string::npos);
    DVector bad(3);
    // The length check comes before the abort for the missing solve, so a vector of the wrong
    // length is reported as such.
    EXPECT_EQ(error_of([&] { bsgs_solvet(A, x, inv, bad); }), "VECTOR LENGTH ERROR");
    SparseMatrix B;
    // Row 2 stores column 1 but not column 2, so it has no diagonal to find.
    build(B, 2, {{1, 1, 1}, {2, 1, 1}});
    EXPECT_EQ(error_of([&] { find_diagonals(B); }), "No Diagonal Element");
    EXPECT_NE(out.text().find("UNCLE: No Diagonal Element\n"), std::string::npos);
    find_diagonals(A);
    // Row 2 of A stores columns 1 and 2, so its diagonal is the second stored entry.
    EXPECT_EQ(A.diagonal_position[2], 2);
}

// ---- Block and band forms ----------------------------------------------------

TEST_F(Precond, BlockInverseSkipsEmptyBlocksAndFailsOnASingularOne) {
    const Dense A_dense = {
        {2, 1, 9, 0, 0}, {1, 3, 0, 0, 0}, {0, 0, 4, 1, 0}, {7, 0, 1, 5, 2}, {0, 0, 0, 2, 6}};
    SparseMatrix A;
    sparse_testing::load_dense(A, A_dense);
    NVector sizes;
    // Rows 1 and 2 form the first block and rows 3 to 5 the last; the empty block between them
    // shifts no row. The 9 at (1, 3) and the 7 at (4, 1) lie outside both blocks and must not
    // reach M.
    sizes.push(2);
    sizes.push(0);
    sizes.push(3);
    for (bool refine : {false, true}) {
        HookedMatrix H;
        sparse_testing::load_dense(H, A_dense);
        SparseMatrix M;
        ASSERT_TRUE(diag_bip(H, M, sizes, refine, 0));
        EXPECT_EQ(H.events, (std::vector<std::string>{"Build Preconditioner/5", "end"}));
        for (int32_t i = 1; i <= 5; ++i) {
            const int32_t lo = i <= 2 ? 1 : 3, hi = i <= 2 ? 2 : 5;
            ASSERT_EQ(M.row[i].length, hi - lo + 1);
            EXPECT_EQ(M.row[i].index[1], lo);
        }
        // M times the block (M^2 for the refined inverse square root) is I.
        for (int32_t i = 1; i <= 5; ++i)
            for (int32_t j = 1; j <= 5; ++j) {
                const int32_t lo = i <= 2 ? 1 : 3, hi = i <= 2 ? 2 : 5;
                if (j < lo || j > hi) continue;
                long double s = 0;
                for (int32_t k = lo; k <= hi; ++k) {
                    double mk = M.get(i, k);
                    if (refine) {
                        // The refined form is an inverse square root, so the entry of M * M stands
                        // where the plain inverse has a single entry of M.
                        mk = 0;
                        for (int32_t m = lo; m <= hi; ++m) mk += M.get(i, m) * M.get(m, k);
                    }
                    s += mk * A_dense[k - 1][j - 1];
                }
                EXPECT_NEAR(static_cast<double>(s), i == j, 1e-12) << i << j;
            }
    }
    SparseMatrix S, M;
    // The first block is singular, 1 * 4 - 2 * 2 = 0, so the build returns false.
    sparse_testing::load_dense(S, {{1, 2, 0}, {2, 4, 0}, {0, 0, 1}});
    NVector two;
    two.push(2);
    two.push(1);
    EXPECT_FALSE(diag_bip(S, M, two, false, 0));
    // The matrix has five rows, which blocks of two cannot divide evenly; this raises an error
    // where a singular block just returns false.
    EXPECT_EQ(error_of([&] { diag_bip(A, M, 2, false, 0); }), "Size Mismatch");
}

TEST_F(Precond, BlockInverseOfASpecialBlockUsesItsSchurForm) {
    SparseMatrix A, M;
    // Entry (3, 3) is 0, so the second block has no inverse of its own. The last argument, 2,
    // selects the form built from the first block's inverse and the column t = (1, 2) that couples
    // the blocks. The plain inverse of the first block has determinant 4 * 3 - 1 * 1 = 11.
    sparse_testing::load_dense(A, {{4, 1, 1}, {1, 3, 2}, {1, 2, 0}});
    NVector sizes;
    sizes.push(2);
    sizes.push(1);
    ASSERT_TRUE(diag_bip(A, M, sizes, false, 2));
    // inv([[4,1],[1,3]]) = [[3,-1],[-1,4]] / 11; t = (1, 2): t^T inv t = 15 / 11.
    EXPECT_NEAR(M.get(3, 3), 11.0 / 15.0, 1e-15);
    EXPECT_NEAR(M.get(1, 2), -1.0 / 11.0, 1e-15);
}

TEST_F(Precond, BlockLUFactorsBlocksAndMakesAZeroBlockTheIdentity) {
    SparseMatrix A;
    sparse_testing::load_dense(A, {{0, 2, 0, 0}, {3, 1, 0, 0}, {0, 0, 0, 0}, {5, 0, 0, 0}});
    NVector sizes;
    sizes.push(2);
    sizes.push(0);
    sizes.push(2);
    DMatrixV blocks;
    LVectorV pivots;
    HookedMatrix H;
    // The first block has 0 in its top left corner, so it can be factored after a row exchange,
    // which the pivots record. The last block is all zeros; the 5 at (4, 1) lies outside it.
    sparse_testing::load_dense(H, {{0, 2, 0, 0}, {3, 1, 0, 0}, {0, 0, 0, 0}, {5, 0, 0, 0}});
    diag_bipLU(H, blocks, pivots, sizes);
    EXPECT_EQ(H.events, (std::vector<std::string>{"Build Preconditioner/4", "end"}));
    ASSERT_EQ(blocks.length, 3);
    // An empty block still takes its place in the list, as a null pointer, so block numbers match
    // those in sizes. Code walking the list must expect it.
    EXPECT_EQ(blocks[2], nullptr);
    const DMatrix& zero = *blocks[3];
    EXPECT_EQ(zero(1, 1), 1);
    EXPECT_EQ(zero(1, 2), 0);
    EXPECT_EQ(zero(2, 1), 0);
    EXPECT_EQ(zero(2, 2), 1);
    // The first block solves [[0,2],[3,1]] y = (4, 5): y = (1, 2).
    DVector y;
    fill(y, {4, 5});
    // y goes in as the right-hand side and comes back as the solution; a return of 0 means
    // success. Check: 2 * 2 = 4 and 3 * 1 + 1 * 2 = 5.
    EXPECT_EQ(lapack_solve(*blocks[1], y, *pivots[1], 'N'), 0);
    EXPECT_DOUBLE_EQ(y[1], 1);
    EXPECT_DOUBLE_EQ(y[2], 2);
    blocks.Release(1);
    pivots.Release(1);
}

TEST_F(Precond, BandCopyKeepsTheEntriesWithinHalfTheWidth) {
    SparseMatrix A;
    Dense full(6, std::vector<double>(6));
    // Each value names its own place, 34 being row 3 and column 4, so an entry copied to the wrong
    // place shows in the failure message.
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j) full[i][j] = 10 * (i + 1) + (j + 1);
    sparse_testing::load_dense(A, full);
    // A band wider than the matrix (BANDLU = 1000000) holds the whole matrix.
    for (int32_t width : {5, 1, 1000000}) {
        HookedMatrix H;
        sparse_testing::load_dense(H, full);
        DBandMatrix B;
        to_band(H, B, width);
        // Half the width, rounded down, on each side: 5 gives 2 and 1 gives 0, the diagonal alone.
        // 1000000 is cut to 5, the farthest a column can be from the diagonal with six rows.
        const int32_t h = std::min(width / 2, 5);
        EXPECT_EQ(B.lower, h);
        EXPECT_EQ(B.upper, h);
        EXPECT_EQ(H.events, (std::vector<std::string>{"Banding Matrix/6", "end"}));
        for (int32_t i = 1; i <= 6; ++i)
            for (int32_t place = 1; place <= 2 * h + 1; ++place) {
                // Places count from the left edge of the band, with the diagonal at h + 1. For i =
                // 3 and h = 2, place 1 is column 1 and place 3 is column 3. For i = 1, place 1
                // would be column -1, outside the matrix, and must hold 0.
                const int32_t c = i - h + place - 1;
                const double want = c >= 1 && c <= 6 ? full[i - 1][c - 1] : 0;
                EXPECT_EQ(B(i, place), want) << width << " " << i << " " << c;
            }
    }
}

TEST_F(Precond, ExtractBlockDiagonalKeepsTheBlocksUninverted) {
    SparseMatrix A, M;
    sparse_testing::load_dense(A, {{2, 1, 9}, {1, 3, 0}, {4, 0, 5}});
    NVector sizes;
    sizes.push(2);
    sizes.push(1);
    extract_block_diagonal(A, M, sizes);
    // The 9 at (1, 3) and the 4 at (3, 1) couple different blocks and are dropped; the rest keeps
    // its original values.
    EXPECT_EQ(sparse_testing::dense_of(M), (Dense{{2, 1, 0}, {1, 3, 0}, {0, 0, 5}}));
}

// ---- Fill-in patterns ----------------------------------------------------------

TEST_F(Precond, FillInPatternAddsTheColumnsOfTheRowsAbove) {
    // Arrow from the first row and column: every later row fills to the end.
    SparseMatrix A;
    sparse_testing::load_dense(A, {{5, 1, 0, 1}, {1, 5, 0, 0}, {0, 0, 5, 0}, {1, 0, 0, 5}});
    HookedMatrix F;
    fill_in_pattern(F, A);
    EXPECT_EQ(F.events, (std::vector<std::string>{"Matrix Fill-in/4", "end"}));
    using E = sparse_testing::Entries;
    EXPECT_EQ(sparse_testing::entries(F, 1), (E{{1, 5}, {2, 1}, {4, 1}}));
    // Row 2 stores column 1 and row 1 stores column 4, so (2, 4) joins the pattern. New places
    // carry the value 0, and the old ones keep theirs.
    EXPECT_EQ(sparse_testing::entries(F, 2), (E{{1, 1}, {2, 5}, {4, 0}}));
    EXPECT_EQ(sparse_testing::entries(F, 3), (E{{3, 5}}));
    // Row 4 gains column 3 as well, although rows 1 and 2 do not store it: the row is filled
    // without gaps from its first column up to the diagonal.
    EXPECT_EQ(sparse_testing::entries(F, 4), (E{{1, 1}, {2, 0}, {3, 0}, {4, 5}}));
    // A tridiagonal matrix has no fill.
    SparseMatrix T, G;
    sparse_testing::load_dense(T, {{2, 1, 0}, {1, 2, 1}, {0, 1, 2}});
    fill_in_pattern(G, T);
    EXPECT_EQ(sparse_testing::dense_of(G), sparse_testing::dense_of(T));
    // The dense comparison cannot see a stored zero, so the row lengths are compared to show that
    // no place was added.
    for (int32_t i = 1; i <= 3; ++i) EXPECT_EQ(G.row[i].length, T.row[i].length);
}

TEST_F(Precond, FillInLevelsKeepsTheMatrixAtLevelZeroAndAddsFirstLevelFill) {
    SparseMatrix A;
    sparse_testing::load_dense(A, {{5, 1, 0, 0}, {1, 5, 0, 1}, {1, 0, 5, 0}, {0, 0, 1, 5}});
    SparseMatrix F0, F1;
    fill_in_levels(F0, A, 0);
    EXPECT_EQ(sparse_testing::dense_of(F0), sparse_testing::dense_of(A));
    for (int32_t i = 1; i <= 4; ++i) EXPECT_EQ(F0.row[i].length, A.row[i].length);
    fill_in_levels(F1, A, 1);
    using E = sparse_testing::Entries;
    // Row 3 meets row 1 through (3,1) and (1,2): (3,2) at level 1. Row 2's
    // (2,4) reaches (3,4) only through that fill: level 2. Row 4 starts at
    // column 3 and has no fill.
    EXPECT_EQ(sparse_testing::entries(F1, 3), (E{{1, 1}, {2, 0}, {3, 5}}));
    EXPECT_EQ(sparse_testing::entries(F1, 4), (E{{3, 1}, {4, 5}}));
    SparseMatrix F2;
    fill_in_levels(F2, A, 2);
    // A fill's level is the sum of the two levels that make it, plus one. (3, 2) has level 1 and
    // the original entry (2, 4) has level 0, so (3, 4) has level 1 + 0 + 1 = 2 and appears at this
    // limit but not at 1.
    EXPECT_EQ(sparse_testing::entries(F2, 3), (E{{1, 1}, {2, 0}, {3, 5}, {4, 0}}));
}

}  // namespace
