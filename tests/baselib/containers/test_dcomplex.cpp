// DComplex: the plain complex formulas -- no scaling, no conjugation, IEEE
// values instead of errors -- and the branch rules of the root and logarithm.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

#include "LogCapture.h"
#include "containers/DComplex.h"
#include "runtime/BString.h"

namespace {

struct RootCase {
    double re, im;
    double want_re, want_im;
    bool negative_im;  ///< Sign bit of the imaginary part of the result.
};

TEST(DComplexTest, SquareRootIsPrincipalWithTheCutOnTheNegativeRealAxis) {
    // An imaginary part of -0 is not below 0, so it stays on the upper side
    // of the cut; a tiny negative one goes to the lower side.
    const RootCase cases[] = {
        {-4, 0, 0, 2, false}, {-4, -0.0, 0, 2, false}, {-4, -1e-300, 0, -2, true},
        {0, 0, 0, 0, false},  {3, 4, 2, 1, false},     {0, -2, 1, -1, true},
        {4, 0, 2, 0, false},
    };
    for (const RootCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "(" << c.re << "," << c.im << ")");
        const DComplex z = DComplex::sqrt(c.re, c.im);
        EXPECT_EQ(z.re, c.want_re);
        EXPECT_EQ(z.im, c.want_im);
        EXPECT_EQ(std::signbit(z.im), c.negative_im);
        EXPECT_FALSE(std::signbit(z.re));
    }
    // The root squared gives the argument back (within a rounding or two).
    const DComplex r = DComplex::sqrt(-3, 7);
    const DComplex back = r * r;
    EXPECT_NEAR(back.re, -3, 1e-14);
    EXPECT_NEAR(back.im, 7, 1e-14);
    EXPECT_DOUBLE_EQ(DComplex::sqrt_modulus(3, 4), std::sqrt(5.0));
}

TEST(DComplexTest, LogarithmAndExponential) {
    const DComplex origin = DComplex::log(0, 0);
    EXPECT_TRUE(std::isinf(origin.re) && origin.re < 0);
    EXPECT_EQ(origin.im, 0);
    const DComplex minus_one = DComplex::log(-1, 0);
    EXPECT_EQ(minus_one.re, 0);
    EXPECT_EQ(minus_one.im, std::numbers::pi);
    const DComplex e = DComplex::log(std::numbers::e, 0);
    EXPECT_DOUBLE_EQ(e.re, 1);
    EXPECT_EQ(e.im, 0);

    const DComplex i = DComplex::exp(0, std::numbers::pi / 2);
    EXPECT_NEAR(i.re, 0, 1e-16);
    EXPECT_EQ(i.im, 1);
    const DComplex z = DComplex::log(-2, 5);
    const DComplex w = DComplex::exp(z.re, z.im);
    EXPECT_NEAR(w.re, -2, 1e-14);
    EXPECT_NEAR(w.im, 5, 1e-14);
}

TEST(DComplexTest, ProductAndQuotientUseThePlainFormulas) {
    DComplex p;
    DComplex::product(p, {1, 2}, {3, 4});
    EXPECT_EQ(p, DComplex(-5, 10));
    DComplex q;
    DComplex::quotient(q, p, {3, 4});
    EXPECT_EQ(q, DComplex(1, 2));
    DComplex z(0, 1);
    z *= z;  // an operand that is the target itself
    EXPECT_EQ(z, DComplex(-1, 0));
    z /= z;
    EXPECT_EQ(z, DComplex(1, 0));
    // No scaling: both the divisor's squared modulus and the numerator
    // overflow, so inf / inf leaves NaN where a scaled division gives (1, 0).
    DComplex big(1e200, 0);
    big /= DComplex(1e200, 0);
    EXPECT_TRUE(std::isnan(big.re));
    EXPECT_EQ(big.im, 0);
}

TEST(DComplexTest, DivisionByZeroGivesNotANumberWithoutAnError) {
    LogCapture log;
    DComplex z(1, 2);
    EXPECT_NO_THROW(z /= DComplex(0, 0));
    EXPECT_TRUE(std::isnan(z.re));
    EXPECT_TRUE(std::isnan(z.im));
    EXPECT_FALSE(z == z);  // NaN parts are never equal
    EXPECT_EQ(log.text(), "");
}

TEST(DComplexTest, PrintWritesBothPartsInParentheses) {
    MemoryFile f;
    DComplex(0.5, -3).print(f.get(), 6);
    BString re, im;
    re.format_double(6, false, false, 0.5);
    im.format_double(6, false, false, -3);
    EXPECT_EQ(f.text(), "(" + std::string(re.c_str()) + "," + im.c_str() + ")");
}

}  // namespace
