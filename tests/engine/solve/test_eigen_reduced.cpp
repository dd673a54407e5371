// The reduced problems of the subspace eigensolver against LAPACK: the QZ
// and zggev paths on seeded pencils, the mode ordering, the expansion back
// to the solution sets, and the complex variable maps.

#include <gtest/gtest.h>
#include <lapacke.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <random>
#include <string>
#include <vector>

#include "MatrixTesting.h"
#include "control/PDEData.h"
#include "solve/Eigensol.h"

namespace {

using cplx = std::complex<double>;
using Rows = std::vector<std::vector<double>>;

/// The reduced problems use no part of the field problem.
class NoSystem : public EigenSystem {
public:
    // Stubs that only satisfy the abstract interface. Each one does nothing or returns 0, so the
    // results in these tests come from the matrices handed to the solver.
    void map_rows() override {}
    void build_matrix(SolutionSet&) override {}
    void build_residual(SolutionSet&) override {}
    void prepare_vector(SolutionSet&) override {}
    double measure_mode(SolutionSet&, bool, double) override { return 0; }
    double finish_measure(double) override { return 0; }
    int split_check() override { return 0; }
    int mesh_dof() const override { return 0; }
};

// Fills an n by n matrix row by row with draws from [-1, 1). The generator is taken by reference
// and advances, so the order of calls within a test decides which matrix each call gets.
Rows random_rows(std::mt19937& gen, int n) {
    std::uniform_real_distribution<double> u(-1, 1);
    Rows a(n, std::vector<double>(n));
    for (auto& row : a)
        for (double& x : row) x = u(gen);
    return a;
}

/// M^T M + n I: symmetric positive definite.
Rows spd(std::mt19937& gen, int n) {
    // Both factors of the product below must come from this one draw, because M^T M is symmetric
    // only when the two are the same matrix.
    const Rows m = random_rows(gen, n);
    Rows a(n, std::vector<double>(n, 0));
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            // Dot product of columns i and j of M, hence the row index k runs first in both
            // factors.
            for (int k = 0; k < n; ++k) a[i][j] += m[k][i] * m[k][j];
            // The shift is added once per diagonal entry, after the sum over k. It bounds the
            // eigenvalues away from zero: for n = 6 the trace of M^T M is at most 36, so the
            // eigenvalues lie between 6 and 42 and the condition number is at most 7.
            if (i == j) a[i][j] += n;
        }
    return a;
}

void to_dmatrix(const Rows& a, DMatrix& A) {
    const int n = static_cast<int>(a.size());
    A.Create(n, n, 0);
    // The engine's matrices count from 1 and the nested vectors from 0, so entry (1, 1) takes
    // a[0][0]. The matrix is taken to be square, as n is the row count alone.
    for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= n; ++j) A(i, j) = a[i - 1][j - 1];
}

void to_zmatrix(const Rows& a, DComplexMatrix& A) {
    const int n = static_cast<int>(a.size());
    A.Create(n, n, 0);
    // The imaginary parts are zero, so the complex path solves the same real pencil as the real
    // path and the two can be held to the same reference values.
    for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= n; ++j) A(i, j) = DComplex(a[i - 1][j - 1], 0);
}

double frobenius(const Rows& a) {
    double s = 0;
    for (const auto& row : a)
        for (double x : row) s += x * x;
    return std::sqrt(s);
}

/// ||A q - lambda B q|| / ((||A|| + |lambda| ||B||) ||q||).
double relative_residual(const Rows& a, const Rows& b, cplx lambda, const std::vector<cplx>& q) {
    const int n = static_cast<int>(a.size());
    double r2 = 0, q2 = 0;
    for (int i = 0; i < n; ++i) {
        cplx r = 0;
        for (int j = 0; j < n; ++j) r += (a[i][j] - lambda * b[i][j]) * q[j];
        // std::norm is the squared magnitude, so the square roots are taken once, on the sums.
        r2 += std::norm(r);
        q2 += std::norm(q[i]);
    }
    return std::sqrt(r2) / ((frobenius(a) + std::abs(lambda) * frobenius(b)) * std::sqrt(q2));
}

/// dsygv's eigenvalues, increasing.
std::vector<double> dsygv(const Rows& a, const Rows& b) {
    const int n = static_cast<int>(a.size());
    std::vector<double> A, B, w(n);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            // Flat row-major copies are needed because LAPACK overwrites both matrices, while the
            // caller still uses a and b afterwards.
            A.push_back(a[i][j]);
            B.push_back(b[i][j]);
        }
    // Type 1 is A x = lambda B x, with values only and the upper triangles read. The check is an
    // EXPECT because the ASSERT macros cannot be used in a function that returns a value.
    EXPECT_EQ(LAPACKE_dsygv(LAPACK_ROW_MAJOR, 1, 'N', 'U', n, A.data(), n, B.data(), n, w.data()),
              0);
    return w;
}

/// zggev's eigenvalues of the real pencil, by magnitude.
std::vector<cplx> zggev(const Rows& a, const Rows& b) {
    const int n = static_cast<int>(a.size());
    // v is a one-element placeholder for both eigenvector arguments, which LAPACK does not
    // reference when the job letters are 'N'.
    std::vector<cplx> A, B, alpha(n), beta(n), v(1);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            A.emplace_back(a[i][j], 0);
            B.emplace_back(b[i][j], 0);
        }
    auto z = [](std::vector<cplx>& x) {
        return reinterpret_cast<lapack_complex_double*>(x.data());
    };
    EXPECT_EQ(LAPACKE_zggev(LAPACK_ROW_MAJOR, 'N', 'N', n, z(A), n, z(B), n, z(alpha), z(beta),
                            z(v), n, z(v), n),
              0);
    std::vector<cplx> w;
    // The plain division needs every beta to be nonzero, so b must be nonsingular. The caller
    // passes a positive definite one.
    for (int k = 0; k < n; ++k) w.push_back(alpha[k] / beta[k]);
    // Ordering by magnitude does not fix the order inside a conjugate pair, whose magnitudes agree
    // up to rounding. That is why callers compare the result as a multiset and not index by index.
    std::stable_sort(w.begin(), w.end(), [](cplx x, cplx y) { return std::abs(x) < std::abs(y); });
    return w;
}

/// Every value of `want` matched by a distinct value of `got` within the
/// relative tolerance (a multiset comparison that rounding order cannot
/// upset within a conjugate pair).
testing::AssertionResult same_multiset(const std::vector<cplx>& got, const std::vector<cplx>& want,
                                       double tolerance) {
    if (got.size() != want.size()) return testing::AssertionFailure() << "sizes differ";
    // Marks values already taken, so that duplicates are counted: got {2, 3} against want {2, 2}
    // fails on the second 2.
    std::vector<bool> used(got.size(), false);
    for (cplx w : want) {
        bool found = false;
        for (size_t k = 0; k < got.size() && !found; ++k) {
            // The tolerance is relative to the wanted value, so a wanted zero needs an exact
            // match. The first free value within tolerance is taken, not the nearest, which suits
            // tolerances far smaller than the gaps between distinct eigenvalues.
            if (!used[k] && std::abs(got[k] - w) <= tolerance * std::abs(w)) {
                used[k] = true;
                found = true;
            }
        }
        if (!found) return testing::AssertionFailure() << "no match for " << w;
    }
    return testing::AssertionSuccess();
}

class ReducedEigen : public testing::Test {
protected:
    // The declaration order matters: members are initialised in this order, and the solver is
    // constructed from problem and system, so both must stand before it.
    PDEData problem;
    NoSystem system;
    Eigensol solver{problem, system};
    // Both paths write their eigenvalues here, so a test must finish its checks on one path before
    // it runs the other.
    DComplexVector evals;

    std::vector<cplx> values() const {
        std::vector<cplx> w;
        // Turns the engine's counting from 1 into counting from 0: mode k is values()[k - 1].
        for (int k = 1; k <= evals.length; ++k) w.emplace_back(evals[k].re, evals[k].im);
        return w;
    }
    char type(int k) const { return problem.eigen_types[static_cast<size_t>(k)]; }

    /// Runs the real path on copies of the pencil.
    void real_path(const Rows& a, const Rows& b, DMatrix& Q) {
        // Fresh engine matrices are built on each call, so the caller's rows stay intact for the
        // reference solution, the residuals and the other path.
        DMatrix A, B;
        to_dmatrix(a, A);
        to_dmatrix(b, B);
        EXPECT_EQ(solver.real_subeigs(evals, Q, A, B, static_cast<int>(a.size())), 1);
    }
    void complex_path(const Rows& a, const Rows& b, DComplexMatrix& Q) {
        DComplexMatrix A, B;
        to_zmatrix(a, A);
        to_zmatrix(b, B);
        EXPECT_EQ(solver.subeigs(evals, Q, A, B, static_cast<int>(a.size())), 1);
    }
    /// The eigenvector of mode k on the real path.
    std::vector<cplx> real_vector(const DMatrix& Q, int k) const {
        // Rebuilds a complex vector from real storage, in which a conjugate pair shares two
        // columns: the real part, then the imaginary part. With a pair at modes 2 and 3, mode 2 is
        // column 2 + i column 3 and mode 3 is column 2 - i column 3. This relies on 'P' standing
        // directly before its 'M', and on the types left by the real path.
        const int n = Q.I;
        std::vector<cplx> q(n);
        for (int i = 1; i <= n; ++i) {
            if (type(k) == 'R') {
                q[i - 1] = Q(i, k);
            } else if (type(k) == 'P') {
                q[i - 1] = cplx(Q(i, k), Q(i, k + 1));
            } else {
                q[i - 1] = cplx(Q(i, k - 1), -Q(i, k));
            }
        }
        return q;
    }
    static std::vector<cplx> complex_vector(const DComplexMatrix& Q, int k) {
        std::vector<cplx> q;
        for (int i = 1; i <= Q.I; ++i) q.emplace_back(Q(i, k).re, Q(i, k).im);
        return q;
    }
};

/// Non-decreasing |lambda|; the two members of a conjugate pair differ in
/// magnitude by rounding, and the pair step puts the positive one first.
void expect_by_magnitude(const std::vector<cplx>& w) {
    for (size_t k = 1; k < w.size(); ++k) {
        EXPECT_LE(std::abs(w[k - 1]), std::abs(w[k]) * (1 + 1e-12)) << k;
    }
}

}  // namespace

// With both matrices positive definite and their eigenvalues between 6 and 42, the pencil's
// eigenvalues lie between 1/7 and 7. All are positive, so dsygv's increasing order is also the
// order by magnitude and the modes can be compared index by index.
TEST_F(ReducedEigen, SymmetricPositivePencilsGiveDsygvsValuesOnBothPaths) {
    std::mt19937 gen(20261227);
    for (int trial = 0; trial < 4; ++trial) {
        SCOPED_TRACE(trial);
        const Rows a = spd(gen, 6), b = spd(gen, 6);
        const std::vector<double> want = dsygv(a, b);
        double largest = 0;
        for (double w : want) largest = std::max(largest, std::fabs(w));

        DMatrix Q;
        real_path(a, b, Q);
        for (int k = 1; k <= 6; ++k) {
            EXPECT_NEAR(evals[k].re, want[k - 1], 1e-10 * std::fabs(want[k - 1])) << k;
            // Exactly zero on the real path, whereas the complex path below is allowed a rounding
            // residue, measured against the largest eigenvalue.
            EXPECT_EQ(evals[k].im, 0) << k;
            EXPECT_EQ(type(k), 'R') << k;
            EXPECT_NEAR(problem.eigen_magnitudes[k], std::fabs(want[k - 1]), 1e-10 * largest);
            EXPECT_LE(relative_residual(a, b, values()[k - 1], real_vector(Q, k)), 1e-10) << k;
        }

        DComplexMatrix Z;
        complex_path(a, b, Z);
        for (int k = 1; k <= 6; ++k) {
            EXPECT_NEAR(evals[k].re, want[k - 1], 1e-10 * std::fabs(want[k - 1])) << k;
            EXPECT_LE(std::fabs(evals[k].im), 1e-12 * largest) << k;
            EXPECT_LE(relative_residual(a, b, values()[k - 1], complex_vector(Z, k)), 1e-10) << k;
        }
    }
}

TEST_F(ReducedEigen, UnsymmetricPencilsGiveZggevsValuesSortedByMagnitude) {
    std::mt19937 gen(78);
    // Counts the complex pairs over all trials. Without the final check on it, the pair assertions
    // could be skipped in every trial and the test would still pass.
    int pairs = 0;
    for (int trial = 0; trial < 6; ++trial) {
        SCOPED_TRACE(trial);
        // The unsymmetric a allows complex eigenvalues, while the positive definite b keeps them
        // all finite. The draws for a come before those for b.
        const Rows a = random_rows(gen, 6), b = spd(gen, 6);
        const std::vector<cplx> want = zggev(a, b);
        // Close magnitudes may come in either order; the tolerance covers
        // the rounding of two different algorithms on a well-conditioned B.
        DMatrix Q;
        real_path(a, b, Q);
        EXPECT_TRUE(same_multiset(values(), want, 1e-10));
        expect_by_magnitude(values());
        for (int k = 1; k <= 6; ++k) {
            EXPECT_LE(relative_residual(a, b, values()[k - 1], real_vector(Q, k)), 1e-10) << k;
            // Each pair is checked once, from its positive member. The residual check above still
            // covers the 'M' member as a mode of its own.
            if (type(k) == 'P') {
                ++pairs;
                ASSERT_LT(k, 6);
                EXPECT_EQ(type(k + 1), 'M') << "the positive member comes first";
                EXPECT_GT(evals[k].im, 0);
                // The tolerance scales with the magnitude of the eigenvalue and not with its real
                // part, which may be close to zero when the pair is nearly imaginary.
                EXPECT_NEAR(evals[k + 1].re, evals[k].re, 1e-12 * problem.eigen_magnitudes[k]);
                EXPECT_NEAR(evals[k + 1].im, -evals[k].im, 1e-12 * problem.eigen_magnitudes[k]);
            }
        }

        DComplexMatrix Z;
        complex_path(a, b, Z);
        EXPECT_TRUE(same_multiset(values(), want, 1e-10));
        expect_by_magnitude(values());
        for (int k = 1; k <= 6; ++k) {
            EXPECT_LE(relative_residual(a, b, values()[k - 1], complex_vector(Z, k)), 1e-10) << k;
        }
    }
    EXPECT_GT(pairs, 0) << "the seeds must give complex pairs";
}

// The 1 by 1 pencil -3 q = lambda 2 q has lambda = -3/2 = -1.5. The value keeps its sign and only
// the stored magnitude, 1.5, is positive.
TEST_F(ReducedEigen, OneVectorIsStoredAsIs) {
    const Rows a{{-3.0}}, b{{2.0}};
    DMatrix Q;
    real_path(a, b, Q);
    ASSERT_EQ(evals.length, 1);
    EXPECT_DOUBLE_EQ(evals[1].re, -1.5);
    EXPECT_EQ(type(1), 'R');
    EXPECT_DOUBLE_EQ(problem.eigen_magnitudes[1], 1.5);
    // Any nonzero number is an eigenvector here, so the test does not fix its size or sign.
    EXPECT_NE(Q(1, 1), 0);
    DComplexMatrix Z;
    complex_path(a, b, Z);
    ASSERT_EQ(evals.length, 1);
    EXPECT_DOUBLE_EQ(evals[1].re, -1.5);
    EXPECT_EQ(evals[1].im, 0);
}

TEST_F(ReducedEigen, AZeroDenominatorKeepsItsNumeratorAndSortsByIt) {
    // B singular: one infinite eigenvalue, which both paths report by its
    // numerator, sorted among the finite ones by that value.
    const Rows a{{4, 0, 0}, {0, 0.5, 0}, {0, 0, 3}}, b{{1, 0, 0}, {0, 0, 0}, {0, 0, 1}};
    DMatrix Q;
    real_path(a, b, Q);
    DMatrix A, B, Z;
    to_dmatrix(a, A);
    to_dmatrix(b, B);
    DVector alfr, alfi, beta;
    int32_t ierr = 0;
    // The numerators and denominators come straight from the engine's own QZ call, on newly built
    // matrices. The numerator of the infinite eigenvalue is thus taken from the routine and not
    // assumed.
    A.rgg(B, alfr, alfi, beta, 0, Z, ierr);
    ASSERT_EQ(ierr, 0);
    std::vector<double> want;
    // The rule under test: divide where beta is nonzero, otherwise keep the numerator. The
    // imaginary parts can be ignored because the pencil is real and diagonal. Its finite
    // eigenvalues are 4/1 and 3/1.
    for (int k = 1; k <= 3; ++k) want.push_back(beta[k] != 0 ? alfr[k] / beta[k] : alfr[k]);
    std::sort(want.begin(), want.end(),
              [](double x, double y) { return std::fabs(x) < std::fabs(y); });
    for (int k = 1; k <= 3; ++k) EXPECT_NEAR(evals[k].re, want[k - 1], 1e-12) << k;
    // The infinite one's numerator (0.5 here) puts it first.
    EXPECT_NEAR(evals[2].re, 3, 1e-12);
    EXPECT_NEAR(evals[3].re, 4, 1e-12);

    DComplexMatrix W;
    complex_path(a, b, W);
    bool infinite_seen = false;
    // The complex path's numerator is not compared with a fixed number. It only has to be finite
    // and differ from 3 and 4, which shows that the third mode was neither lost nor turned into an
    // infinity.
    for (int k = 1; k <= 3; ++k) {
        EXPECT_TRUE(std::isfinite(evals[k].re)) << k;
        if (std::fabs(evals[k].re - 3) > 1e-9 && std::fabs(evals[k].re - 4) > 1e-9)
            infinite_seen = true;
    }
    EXPECT_TRUE(infinite_seen);
    expect_by_magnitude(values());
}

// Calls the ordering step directly on hand-made modes, with no eigenproblem solved, so the exact
// input order is under control. It needs no Eigensol object.
TEST(EigenOrder, SortAndPairStepsOnGivenModes) {
    struct Case {
        const char* name;
        std::vector<cplx> in;
        std::vector<cplx> out;
        const char* types;
    } cases[] = {
        {"pair after a smaller real one",
         {{1, 1}, {1, -1}, {0.5, 0}},
         {{0.5, 0}, {1, 1}, {1, -1}},
         "RPM"},
        {"equal magnitudes keep their order",
         {{-2, 0}, {2, 0}, {1, 0}},
         {{1, 0}, {2, 0}, {-2, 0}},
         "RRR"},
        // A purely imaginary pair fails the |wr_i - wr_i+1| < 1e-9 |wr_i| test.
        {"imaginary pair left reversed", {{0, -1}, {0, 1}}, {{0, -1}, {0, 1}}, "MP"},
        {"reversed pair mended", {{3, -1}, {3, 1}}, {{3, 1}, {3, -1}}, "PM"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int s = static_cast<int>(c.in.size());
        DVector wr, wi, emag;
        wr.resize(s, s);
        wi.resize(s, s);
        emag.resize(s, s);
        // One slot more than the modes, since the types are indexed from 1 and slot 0 stays
        // unused.
        std::vector<char> etype(s + 1, 0);
        DMatrix Q;
        Q.Create(s, s, 0);
        for (int k = 1; k <= s; ++k) {
            wr[k] = c.in[k - 1].real();
            wi[k] = c.in[k - 1].imag();
            emag[k] = std::abs(c.in[k - 1]);
            // The type follows from the sign of the imaginary part: 'P' for positive, 'M' for
            // negative and 'R' for exactly zero.
            etype[k] = wi[k] > 0 ? 'P' : wi[k] < 0 ? 'M' : 'R';
            for (int r = 1; r <= s; ++r) Q(r, k) = 10 * r + k;  // column k tagged by k
        }
        // Values, magnitudes, types and columns must all move together. For the input -2, 2, 1 the
        // expected result is 1, 2, -2, which a single exchange of the first and third modes gives.
        Eigensol::order_modes(wr, wi, emag, etype, Q);
        for (int k = 1; k <= s; ++k) {
            // Exact comparison is right here, because the step is expected to move numbers and not
            // to recompute them.
            EXPECT_EQ(cplx(wr[k], wi[k]), c.out[k - 1]) << k;
            EXPECT_EQ(etype[k], c.types[k - 1]) << k;
            EXPECT_EQ(emag[k], std::abs(c.out[k - 1])) << k;
            // The column that went with the value moved with it.
            const auto from = std::find(c.in.begin(), c.in.end(), c.out[k - 1]) - c.in.begin() + 1;
            // In the first case 0.5 moves from place 3 to place 1, so Q(1, 1) must be 10 + 3 = 13.
            // Looking the place up by value works because no case repeats a value in its input.
            EXPECT_EQ(Q(1, k), 10 + from) << k;
        }
    }
}

TEST_F(ReducedEigen, ASmallProblemThatIsNotFiniteIsTheScriptsError) {
    // A NaN below the diagonal keeps QZ from ever deflating and LAPACK
    // refuses it; such values come from an equation that overflows, so they
    // are refused as the script's error before LAPACK is called.
    const double nan = std::nan("");
    // Both NaNs stand in A, just below the diagonal, and B is the identity, so A alone makes the
    // problem not finite.
    const Rows a{{1, 0, 1}, {nan, 2, 0}, {0, nan, 3}}, b{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    const char* message = "The equation gives values that are not finite";
    DComplexMatrix Z;
    EXPECT_TRUE(raises([&] { complex_path(a, b, Z); }, message));
    DMatrix Q;
    EXPECT_TRUE(raises([&] { real_path(a, b, Q); }, message));
}

namespace {

/// Field variables by name; a complex variable's parts are given as
/// (real-part number, imaginary-part number) the way the script reader
/// records them.
void declare_variables(PDEData& p, const std::vector<std::string>& names) {
    p.variable_count = static_cast<int>(names.size());
    // Variables are numbered from 1, so the array has one entry more than there are names and
    // entry 0 stays unnamed.
    p.variables.resize(names.size() + 1);
    for (size_t k = 0; k < names.size(); ++k) p.variables[k + 1].name.assign(names[k].c_str());
}

// Both parts are flagged complex and both point to the real part's number. The variables must be
// declared first, since they are looked up by number.
void make_complex(PDEData& p, int real_part, int imaginary_part) {
    for (int k : {real_part, imaginary_part}) {
        p.variable(k).complex_part = 1;
        p.variable(k).complex_real = real_part;
    }
    // Only the real part records its partner. The imaginary part's own field is left alone, which
    // is why the listing expected further down shows ImPart=0 for wi.
    p.variable(real_part).complex_imag = imaginary_part;
}

/// Rows: every (variable, coefficient) pair, coefficient D as a value row
/// and the others interior, then one global and one constraint row.
void map_pairs(MasterMatrix& m, int variables, int D) {
    // Clears the old map, adds the rows, and calls map_matrix last, once all rows are known. With
    // 2 variables and D = 4 this makes 6 interior, 2 value, 1 global and 1 constraint row, 10 in
    // all.
    m.reset_map();
    for (int a = 1; a < D; ++a)
        for (int v = 1; v <= variables; ++v) m.map_row('I', v, a);
    for (int v = 1; v <= variables; ++v) m.map_row('B', v, D);
    m.map_row('G', variables + 1, 1);
    m.map_row('K', variables + 2, 1);
    m.map_matrix();
}

}  // namespace

TEST_F(ReducedEigen, ExpansionIsTheProductXQUnscaledAndRenormalised) {
    declare_variables(problem, {"u", "v"});
    const int D = 4, s = 3;
    MasterMatrix& m = problem.master;
    map_pairs(m, 2, D);
    const int N = m.T;
    ASSERT_EQ(N, 10);
    std::mt19937 gen(5);
    std::uniform_real_distribution<double> u(-1, 1);
    m.right.resize(N, N);
    // A different factor for each row, from 0.75 to 3.0, so that a missing scale or one taken from
    // the wrong row changes the result.
    for (int t = 1; t <= N; ++t) m.right[t] = 0.5 + 0.25 * t;
    solver.X.Resize_rows(s, N);
    for (int j = 1; j <= s; ++j)
        for (int t = 1; t <= N; ++t) solver.X[j][t] = u(gen);
    DMatrix Q;
    Q.Create(s, s, 0);
    for (int j = 1; j <= s; ++j)
        for (int k = 1; k <= s; ++k) Q(j, k) = u(gen);
    // The solution sets are sized here by hand to match the map: 2 variables by D coefficients,
    // plus one global.
    problem.eigu.create(s);
    for (int k = 1; k <= s; ++k) {
        problem.eigu[k].values.Resize_rows(2, D);
        problem.eigu[k].globals.resize(1, 1);
    }
    // The dense product, in unscaled form.
    std::vector<std::vector<double>> want(s + 1, std::vector<double>(N + 1, 0));
    for (int k = 1; k <= s; ++k)
        for (int t = 1; t <= N; ++t) {
            for (int j = 1; j <= s; ++j) want[k][t] += solver.X[j][t] * Q(j, k);
            // The row's scale is applied after the sum over j is complete. Inside that loop it
            // would be multiplied in once per term.
            want[k][t] *= m.right[t];
        }
    auto stored = [&](int k, int t) {
        // Translates a master row into its place in the solution set. Field rows, up to m.M, go by
        // variable and coefficient; the rows after them go by their index among the globals.
        int v = 0, a = 0;
        m.row_info(t, v, a);
        return t <= m.M ? problem.eigu[k].values[v][a] : problem.eigu[k].globals[a];
    };

    problem.RENORMALIZE = 0;
    solver.real_eigexpand(Q);
    for (int k = 1; k <= s; ++k) {
        double diff = 0, norm = 0;
        // Stops before the constraint row, because stored() has a place only for field values and
        // globals.
        for (int t = 1; t <= m.M + m.G; ++t) {
            diff += std::pow(stored(k, t) - want[k][t], 2);
            norm += want[k][t] * want[k][t];
        }
        EXPECT_LE(std::sqrt(diff), 1e-12 * std::sqrt(norm)) << k;
    }

    problem.RENORMALIZE = 1;
    solver.real_eigexpand(Q);
    for (int k = 1; k <= s; ++k) {
        SCOPED_TRACE(k);
        double g = 0;
        // The maximum runs over the interior rows alone. Value and global rows are scaled along
        // with them but do not set the factor, so they may end up larger than 2.
        for (int t = 1; t <= m.I; ++t) g = std::max(g, std::fabs(stored(k, t)));
        EXPECT_NEAR(g, 2.0, 1e-14) << "the number of field variables";
        double g0 = 0;
        for (int t = 1; t <= m.I; ++t) g0 = std::max(g0, std::fabs(want[k][t]));
        // Every row, value and global rows too, takes the same factor.
        for (int t = 1; t <= m.M + m.G; ++t) {
            // The factor is 2 / g0, with g0 the largest interior magnitude before scaling: if g0
            // were 0.5, every entry would be multiplied by 4. Signs are kept.
            EXPECT_NEAR(stored(k, t), want[k][t] * 2.0 / g0, 1e-12 * std::fabs(want[k][t] / g0));
        }
    }
}

TEST_F(ReducedEigen, ComplexMapsPairTheVariableParts) {
    declare_variables(problem, {"u", "wr", "wi"});
    make_complex(problem, 2, 3);
    const int D = 3;
    MasterMatrix& m = problem.master;
    map_pairs(m, 3, D);
    // The capture must exist before complex_remap runs, since the text checked below is printed
    // during that call.
    DebugCapture out;
    solver.complex_remap(D);
    const std::string text = out.text();
    EXPECT_NE(text.find("Var 1 u Real\nVar 2 wr Complex RePart=2 ImPart=3\n"
                        "Var 3 wi Complex RePart=2 ImPart=0\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Map Real var to Complex"), std::string::npos);
    EXPECT_NE(text.find("Map Complex var to Imag"), std::string::npos);
    EXPECT_NE(text.find("Meshdof=3, ncomplex=2, nreal=0\n"), std::string::npos) << text;
    // Three real variables make two complex ones: u by itself, and wr with wi.
    EXPECT_EQ(solver.ncomplex, 2);
    for (int a = 1; a <= D; ++a) {
        EXPECT_EQ(solver.real_rows[1][a], m.row_of(1, a));
        // Row 0 means that there is no imaginary part, as master rows count from 1.
        EXPECT_EQ(solver.imag_rows[1][a], 0);
        EXPECT_EQ(solver.real_rows[2][a], m.row_of(2, a));
        EXPECT_EQ(solver.imag_rows[2][a], m.row_of(3, a));
    }

    // Every field row comes back through the complex form; the global and
    // the constraint rows have no complex place and come back 0.
    DVector x;
    x.resize(m.T, m.T);
    // Distinct nonzero values, so that a swapped row shows up and a row that was never carried
    // over can be told from its 0.
    for (int t = 1; t <= m.T; ++t) x[t] = 100 + t;
    DComplexVector z;
    solver.complex_extract(z, x);
    ASSERT_EQ(z.length, 2 * D);
    for (int a = 1; a <= D; ++a) {
        // The coefficient is the outer index and the complex variable the inner one: coefficient 2
        // takes places 3 (u) and 4 (wr + i wi).
        EXPECT_EQ(z[(a - 1) * 2 + 1], DComplex(x[m.row_of(1, a)], 0));
        EXPECT_EQ(z[(a - 1) * 2 + 2], DComplex(x[m.row_of(2, a)], x[m.row_of(3, a)]));
    }
    DVector back;
    solver.complex_scatter(back, z);
    ASSERT_EQ(back.length, m.T);
    // With 3 variables and D = 3 the field rows are 1 to 9 and must survive the round trip
    // exactly, since values are only moved. Rows 10 and 11 are the global and the constraint.
    for (int t = 1; t <= m.M; ++t) EXPECT_EQ(back[t], x[t]) << t;
    for (int t = m.M + 1; t <= m.T; ++t) EXPECT_EQ(back[t], 0) << t;
}
