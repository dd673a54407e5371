// The QZ generalized eigensolver of DMatrix against known eigenvalues and
// against LAPACK's dggev on fixed and seeded random pencils.

#include <gtest/gtest.h>
#include <lapacke.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "MatrixTesting.h"
#include "containers/DMatrix.h"
#include "containers/DVector.h"

namespace {

using cplx = std::complex<double>;
using QZTest = ByteBalanced;

/// A dense n x n matrix as rows, the tests' own copy of a pencil member.
using Rows = std::vector<std::vector<double>>;

void load(DMatrix& m, const Rows& rows) {
    const int n = static_cast<int>(rows.size());
    m.Create(n, n, 0);
    for (int i = 1; i <= n; ++i) {
        for (int j = 1; j <= n; ++j) m(i, j) = rows[i - 1][j - 1];
    }
}

/// The largest row sum of absolute values.
double norm_inf(const Rows& m) {
    double r = 0.0;
    for (const auto& row : m) {
        double s = 0.0;
        for (double v : row) s += std::fabs(v);
        r = std::max(r, s);
    }
    return r;
}

Rows identity(int n) {
    Rows m(n, std::vector<double>(n, 0.0));
    for (int i = 0; i < n; ++i) m[i][i] = 1.0;
    return m;
}

/// Elements uniform in [-1, 1) from a fixed seed, the same on every platform.
Rows random_matrix(int n, uint64_t seed) {
    std::mt19937_64 gen(seed);
    Rows m(n, std::vector<double>(n));
    for (auto& row : m) {
        for (double& v : row) v = static_cast<double>(gen() >> 11) * 0x1p-52 - 1.0;
    }
    return m;
}

/// One solution of `rgg`.
struct Solution {
    DVector alfr, alfi, beta;
    DMatrix Z;
    int32_t ierr = -1;
};

/// Solves on copies, so the pencil stays available for the residuals.
void solve(const Rows& a, const Rows& b, int16_t matz, Solution& s) {
    DMatrix A, B;
    load(A, a);
    load(B, b);
    A.rgg(B, s.alfr, s.alfi, s.beta, matz, s.Z, s.ierr);
}

/// The eigenvector of place j as complex components (for a pair's second
/// place, the conjugate of the first's).
std::vector<cplx> vector_of(const Solution& s, int j) {
    const int n = s.Z.I;
    std::vector<cplx> z(n);
    for (int i = 1; i <= n; ++i) {
        if (s.alfi[j] == 0.0) {
            z[i - 1] = s.Z(i, j);
        } else if (s.alfi[j] > 0.0) {
            z[i - 1] = cplx(s.Z(i, j), s.Z(i, j + 1));
        } else {
            z[i - 1] = cplx(s.Z(i, j - 1), -s.Z(i, j));
        }
    }
    return z;
}

/// ||A z - lambda B z|| (infinity norm) for the pencil's own rows.
double residual(const Rows& a, const Rows& b, const std::vector<cplx>& z, cplx lambda) {
    double r = 0.0;
    for (size_t i = 0; i < a.size(); ++i) {
        cplx s = 0.0;
        for (size_t k = 0; k < a.size(); ++k) s += (a[i][k] - lambda * b[i][k]) * z[k];
        r = std::max(r, std::abs(s));
    }
    return r;
}

/// LAPACK's eigenvalues of the pencil: the finite ones, and the count of those
/// whose beta lies below tiny.
struct Reference {
    std::vector<cplx> finite;
    int infinite = 0;
};

Reference dggev(const Rows& a, const Rows& b, double tiny) {
    const int n = static_cast<int>(a.size());
    std::vector<double> A, B, ar(n), ai(n), be(n), vl(1), vr(1);
    for (const auto& row : a) A.insert(A.end(), row.begin(), row.end());
    for (const auto& row : b) B.insert(B.end(), row.begin(), row.end());
    const lapack_int info =
        LAPACKE_dggev(LAPACK_ROW_MAJOR, 'N', 'N', n, A.data(), n, B.data(), n, ar.data(), ai.data(),
                      be.data(), vl.data(), 1, vr.data(), 1);
    EXPECT_EQ(info, 0);
    Reference r;
    for (int j = 0; j < n; ++j) {
        if (std::fabs(be[j]) < tiny) {
            ++r.infinite;
        } else {
            r.finite.push_back(cplx(ar[j], ai[j]) / be[j]);
        }
    }
    return r;
}

// ---------------------------------------------------------------- known answers

TEST_F(QZTest, OneByOneIsTheQuotientWithTheUnitVector) {
    struct Case {
        double a, b, alfr, beta;
    };
    // A negative b11 moves its sign onto alfr so that beta stays >= 0.
    const Case cases[] = {{3.0, 2.0, 3.0, 2.0}, {-1.5, 0.5, -1.5, 0.5}, {4.0, -2.0, -4.0, 2.0}};
    for (const Case& c : cases) {
        for (int16_t matz : {0, 1}) {
            Solution s;
            solve({{c.a}}, {{c.b}}, matz, s);
            EXPECT_EQ(s.ierr, 0);
            ASSERT_EQ(s.alfr.length, 1);
            EXPECT_EQ(s.alfr[1], c.alfr);
            EXPECT_EQ(s.alfi[1], 0.0);
            EXPECT_EQ(s.beta[1], c.beta);
            ASSERT_EQ(s.Z.I, 1);
            ASSERT_EQ(s.Z.J, 1);
            if (matz) {
                EXPECT_EQ(s.Z(1, 1), 1.0);
            }
        }
    }
}

TEST_F(QZTest, SymmetricPencilWithIdentityHasRealEigenvaluesAndUnitVectors) {
    const Rows a = {{2, 1}, {1, 2}};
    const Rows b = identity(2);
    Solution s;
    solve(a, b, 1, s);
    ASSERT_EQ(s.ierr, 0);
    std::vector<double> lambda;
    for (int j = 1; j <= 2; ++j) {
        EXPECT_EQ(s.alfi[j], 0.0);
        ASSERT_GT(s.beta[j], 0.0);
        lambda.push_back(s.alfr[j] / s.beta[j]);
        // The eigenvectors are (1, 1) and (1, -1): both components are +-1.
        for (int i = 1; i <= 2; ++i) EXPECT_NEAR(std::fabs(s.Z(i, j)), 1.0, 1e-15);
        EXPECT_LE(residual(a, b, vector_of(s, j), lambda.back()), 1e-14);
    }
    std::sort(lambda.begin(), lambda.end());
    EXPECT_NEAR(lambda[0], 1.0, 1e-14);
    EXPECT_NEAR(lambda[1], 3.0, 1e-14);
}

TEST_F(QZTest, MismatchedShapesAreRefusedBeforeAnyChange) {
    DMatrix A, B, Z;
    DVector alfr, alfi, beta;
    int32_t ierr = -7;
    load(A, {{1, 2}, {3, 4}});
    load(B, identity(3));
    int category = 0;
    EXPECT_EQ(error_of([&] { A.rgg(B, alfr, alfi, beta, 1, Z, ierr); }, &category),
              "B: Size Mismatch");
    EXPECT_EQ(category, 1);
    EXPECT_EQ(ierr, -7);
    EXPECT_EQ(A(2, 1), 3.0);
    EXPECT_EQ(alfr.length, 0);

    // A matrix that is not square would be read outside its rows.
    DMatrix R;
    R.Create(2, 3, 0);
    load(B, identity(2));
    EXPECT_EQ(error_of([&] { R.rgg(B, alfr, alfi, beta, 1, Z, ierr); }), "MATRIX DIMENSION ERROR");
    DMatrix C;
    C.Create(2, 3, 0);
    EXPECT_EQ(error_of([&] { A.rgg(C, alfr, alfi, beta, 1, Z, ierr); }), "B: Size Mismatch");
}

// ------------------------------------------------------------ against dggev

struct Pencil {
    const char* name;
    Rows a, b;
    int infinite;  ///< eigenvalues with beta = 0
};

std::vector<Pencil> pencils() {
    std::vector<Pencil> p;
    p.push_back({"rotation", {{0, -1}, {1, 0}}, identity(2), 0});
    p.push_back({"hessenberg_singular_b",
                 {{4, 1, 2}, {3, 5, -1}, {0, 2, 6}},
                 {{1, 0, 0}, {0, 1, 0}, {0, 0, 0}},
                 1});
    // A zero at the top of B is chased out by rotations from the left.
    p.push_back({"singular_b_top",
                 {{4, 1, 2}, {3, 5, -1}, {0, 2, 6}},
                 {{0, 1, 0}, {0, 1, 2}, {0, 0, 3}},
                 1});
    // The cyclic shift: all eigenvalues on the unit circle, the classic pencil
    // on which plain double shifts stall and the exceptional shift is needed.
    p.push_back(
        {"cyclic_shift", {{0, 0, 0, 1}, {1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}, identity(4), 0});
    p.push_back({"random_6", random_matrix(6, 6001), random_matrix(6, 6002), 0});
    p.push_back({"random_10", random_matrix(10, 10001), random_matrix(10, 10002), 0});
    return p;
}

void PrintTo(const Pencil& p, std::ostream* os) {
    *os << p.name;
}

class QZAgainstLapack : public ::testing::TestWithParam<Pencil> {};

TEST_P(QZAgainstLapack, EigenvaluesMatchAndVectorsSolveThePencil) {
    const Pencil& p = GetParam();
    const int n = static_cast<int>(p.a.size());
    const double anorm = norm_inf(p.a);
    const double bnorm = norm_inf(p.b);
    // dggev's infinite eigenvalues carry a beta at roundoff level of ||B||.
    const Reference ref = dggev(p.a, p.b, 1e-14 * bnorm);
    ASSERT_EQ(ref.infinite, p.infinite);

    Solution s;
    solve(p.a, p.b, 1, s);
    ASSERT_EQ(s.ierr, 0);
    ASSERT_EQ(s.alfr.length, n);
    ASSERT_EQ(s.Z.I, n);
    ASSERT_EQ(s.Z.J, n);

    std::vector<cplx> finite;
    int infinite = 0;
    for (int j = 1; j <= n; ++j) {
        EXPECT_TRUE(std::isfinite(s.alfr[j]) && std::isfinite(s.alfi[j])) << j;
        EXPECT_GE(s.beta[j], 0.0) << j;
        if (s.alfi[j] > 0.0) {
            // A pair: the conjugate follows at once (each computed on its
            // own, so equal to rounding).
            ASSERT_LT(j, n);
            const cplx first = cplx(s.alfr[j], s.alfi[j]) / s.beta[j];
            const cplx second = cplx(s.alfr[j + 1], s.alfi[j + 1]) / s.beta[j + 1];
            EXPECT_LE(std::abs(second - std::conj(first)), 1e-13 * std::abs(first)) << j;
        }
        if (s.alfi[j] < 0.0) {
            EXPECT_GT(j > 1 ? s.alfi[j - 1] : 0.0, 0.0) << j;
        }
        if (s.beta[j] == 0.0) {
            ++infinite;
            continue;
        }
        const cplx lambda = cplx(s.alfr[j], s.alfi[j]) / s.beta[j];
        finite.push_back(lambda);
        const std::vector<cplx> z = vector_of(s, j);
        double largest = 0.0;
        for (const cplx& c : z) largest = std::max(largest, std::abs(c));
        EXPECT_NEAR(largest, 1.0, 1e-15) << j;
        // A backward-stable solver leaves a residual of roundoff size relative
        // to the pencil's scale; 1e-10 leaves room for n and conditioning.
        EXPECT_LE(residual(p.a, p.b, z, lambda), 1e-10 * (anorm + std::abs(lambda) * bnorm)) << j;
    }
    EXPECT_EQ(infinite, p.infinite);

    // The finite eigenvalues as multisets: each of ours takes its nearest
    // unmatched partner.
    ASSERT_EQ(finite.size(), ref.finite.size());
    std::vector<bool> used(ref.finite.size(), false);
    for (const cplx& lambda : finite) {
        size_t best = ref.finite.size();
        for (size_t k = 0; k < ref.finite.size(); ++k) {
            if (used[k]) continue;
            if (best == ref.finite.size() ||
                std::abs(ref.finite[k] - lambda) < std::abs(ref.finite[best] - lambda)) {
                best = k;
            }
        }
        used[best] = true;
        EXPECT_LE(std::abs(ref.finite[best] - lambda), 1e-10 * std::abs(ref.finite[best]))
            << lambda << " against " << ref.finite[best];
    }

    // Without vectors the eigenvalues are the same up to the rounding of the
    // smaller updates, and Z is not computed.
    Solution e;
    solve(p.a, p.b, 0, e);
    ASSERT_EQ(e.ierr, 0);
    std::vector<cplx> finite0;
    for (int j = 1; j <= n; ++j) {
        if (e.beta[j] != 0.0) finite0.push_back(cplx(e.alfr[j], e.alfi[j]) / e.beta[j]);
    }
    ASSERT_EQ(finite0.size(), finite.size());
    for (const cplx& mu : finite0) {
        double nearest = INFINITY;
        for (const cplx& lambda : finite) nearest = std::min(nearest, std::abs(mu - lambda));
        EXPECT_LE(nearest, 1e-10 * std::abs(mu)) << mu;
    }
}

INSTANTIATE_TEST_SUITE_P(Pencils, QZAgainstLapack, ::testing::ValuesIn(pencils()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(QZTest, LeavesTheBToleranceInTheCornerOfB) {
    // A triangular pencil needs no sweep, so the tolerance is exactly 2^-52
    // times B's largest absolute row sum, or 2^-52 itself for a zero B (whose
    // eigenvalues are then all infinite, with finite alfr).
    struct Case {
        double b_scale, tolerance;
    };
    const Case cases[] = {{2.0, 0x1p-51}, {0.0, 0x1p-52}};
    for (const Case& c : cases) {
        DMatrix A, B, Z;
        DVector alfr, alfi, beta;
        int32_t ierr = -1;
        load(A, {{1, 0, 0}, {0, 2, 0}, {0, 0, 3}});
        load(B, identity(3));
        B *= c.b_scale;
        A.rgg(B, alfr, alfi, beta, 1, Z, ierr);
        EXPECT_EQ(ierr, 0);
        EXPECT_EQ(B(3, 1), c.tolerance);
        for (int j = 1; j <= 3; ++j) {
            EXPECT_EQ(alfr[j], j);
            EXPECT_EQ(alfi[j], 0.0);
            EXPECT_EQ(beta[j], c.b_scale);
            for (int i = 1; i <= 3; ++i) EXPECT_EQ(std::fabs(Z(i, j)), i == j ? 1.0 : 0.0);
        }
    }
}

TEST_F(QZTest, AnIterationThatNeverDeflatesEndsWithTheFailureIndex) {
    // A NaN never compares below the tolerance: the 30 n iterations run out
    // on the last place, the eigenvalue stage still runs and the vectors are
    // not computed, so Z keeps the accumulated transformations.
    Solution s;
    solve({{NAN, 1, 2}, {3, 4, 5}, {0, 6, 7}}, identity(3), 1, s);
    EXPECT_EQ(s.ierr, 3);
    EXPECT_EQ(s.alfr.length, 3);
    EXPECT_EQ(s.Z.I, 3);
}

}  // namespace
