#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "LogCapture.h"
#include "runtime/NumericUtils.h"
#include "runtime/RTException.h"

namespace {

struct PowerCase {
    double x;
    int n;
    double expected;
};

TEST(IntPower, MatchesExactPowersAndClampsNearZero) {
    const PowerCase cases[] = {
        {2.0, 10, 1024.0},     {2.0, -2, 0.25},     {3.0, 0, 1.0},         {0.0, 0, 1.0},
        {-3.0, 3, -27.0},      {-2.0, -3, -0.125},  {1.5, 2, 2.25},        {10.0, 22, 1e22},
        {0.0, -1, 1e300},      {0.0, -4, 1e300},    {-1e-301, -1, -1e300}, {-1e-160, -1, -1e160},
        {-1e-200, -2, 1e300},                        // the square underflows to 0
        {1e-300, -1, 1e300},                         // exactly at the bound: clamped, not divided
        {2.0, 1023, 0x1p1023}, {0.5, -1074, 1e300},  // a subnormal result is clamped too
    };
    for (const PowerCase& c : cases) {
        EXPECT_EQ(int_power(c.x, c.n), c.expected) << c.x << "^" << c.n;
    }
}

TEST(IntPower, HandlesTheMostNegativeExponent) {
    // |INT32_MIN| must not overflow: 1^anything is 1; 2^-huge is 1 / inf.
    EXPECT_EQ(int_power(1.0, std::numeric_limits<int32_t>::min()), 1.0);
    EXPECT_EQ(int_power(2.0, std::numeric_limits<int32_t>::min()), 0.0);
    EXPECT_EQ(int_power(-1.0, std::numeric_limits<int32_t>::min()), 1.0);
}

TEST(PowersOfTwo, IntegerTableAndItsBound) {
    EXPECT_EQ(pow2_int(0), 1u);
    EXPECT_EQ(pow2_int(31), 2147483648u);
    LogCapture log;
    try {
        pow2_int(32);
        FAIL() << "no error";
    } catch (const RTException& e) {
        EXPECT_EQ(e.category, stop_exec);
        EXPECT_STREQ(e.message.get(), "BAD POWER OF 2");
    }
}

TEST(PowersOfTwo, DoublesAreExactUpToTheLargestFinite) {
    for (int n = 0; n <= 1023; ++n) {
        EXPECT_EQ(two_to(static_cast<uint16_t>(n)), std::ldexp(1.0, n)) << n;
    }
    EXPECT_EQ(two_to(16), 65536.0);
    EXPECT_EQ(two_to(1024), std::numeric_limits<double>::infinity());
}

TEST(PowersOfTen, ExactWhereRepresentableAndCloseBeyond) {
    // 10^n is exactly representable up to 10^22, and each split product of
    // exact halves then rounds once to the exact value.
    double exact = 1.0;
    for (int n = 0; n <= 22; ++n, exact *= 10.0) {
        EXPECT_EQ(ten_to(static_cast<int16_t>(n)), exact) << n;
    }
    // Beyond, products of rounded halves may miss by a few units in the last
    // place; 8 ulp bounds the error of a 9-level product tree.
    for (int n = 23; n <= 308; ++n) {
        const double reference = std::stod("1e" + std::to_string(n));
        EXPECT_NEAR(ten_to(static_cast<int16_t>(n)), reference,
                    8 * std::nextafter(reference, 0.0) * std::numeric_limits<double>::epsilon())
            << n;
    }
    EXPECT_EQ(ten_to(309), std::numeric_limits<double>::infinity());
    EXPECT_EQ(ten_to(-3), 1.0 / 1000.0);
    EXPECT_EQ(ten_to(-400), 0.0);
    EXPECT_EQ(ten_to(-32767), 0.0);
}

TEST(PowersOfTen, KeepsTheBitsOfTheHalvedProduct) {
    // Number texts depend on these bits: 10^46 is 10^23 x 10^23 (10^23 itself
    // 10^11 x 10^12), one unit in the last place below the correctly rounded
    // 0x1.c06a5ec5433c6p+152; 10^-47 is the reciprocal of the product.
    EXPECT_EQ(ten_to(46), 0x1.c06a5ec5433c5p+152);
    EXPECT_EQ(ten_to(49), 0x1.b5e7e08ca3a90p+162);
    EXPECT_EQ(ten_to(-47), 0x1.d3ae36d13bbd0p-157);
}

TEST(FindValue, IndexZeroAndMissBothGiveZero) {
    const int32_t a32[] = {7, 3, 7};
    EXPECT_EQ(find_value(a32, 7, 2), 0);
    EXPECT_EQ(find_value(a32, 3, 2), 1);
    EXPECT_EQ(find_value(a32, 9, 2), 0);
    EXPECT_EQ(find_value(a32, 3, 0), 0);  // only index 0 searched
    EXPECT_EQ(find_value(a32, 3, -1), 0);

    const int16_t a16[] = {0, 5, -4, -4};
    EXPECT_EQ(find_value(a16, int16_t{-4}, 3), 2);
    const uint16_t u16[] = {0, 65535, 1};
    EXPECT_EQ(find_value(u16, uint16_t{1}, 2), 2);
    const char text[] = "xabcb";
    EXPECT_EQ(find_value(text, 'b', 4), 2);
    EXPECT_EQ(find_value(text, 'z', 4), 0);
}

TEST(ByteOrder, SwapsWordsInPlace) {
    unsigned char b32[] = {1, 2, 3, 4, 5, 6, 7, 8, 0xee};
    swap_bytes32(b32, 2);
    const unsigned char e32[] = {4, 3, 2, 1, 8, 7, 6, 5, 0xee};
    EXPECT_EQ(std::memcmp(b32, e32, sizeof e32), 0);

    unsigned char b16[] = {1, 2, 3, 4, 0xee};
    swap_bytes16(b16, 2);
    const unsigned char e16[] = {2, 1, 4, 3, 0xee};
    EXPECT_EQ(std::memcmp(b16, e16, sizeof e16), 0);

    swap_bytes32(b32, 0);  // nothing to do
    EXPECT_EQ(std::memcmp(b32, e32, sizeof e32), 0);
}

TEST(ReverseText, ReversesTheGivenLengthOnly) {
    char even[] = "abcd!";
    reverse_text(even, 4);
    EXPECT_STREQ(even, "dcba!");
    char odd[] = "abc";
    reverse_text(odd, 3);
    EXPECT_STREQ(odd, "cba");
    char one[] = "ab";
    reverse_text(one, 1);
    EXPECT_STREQ(one, "ab");
    reverse_text(one, 0);
    EXPECT_STREQ(one, "ab");
}

}  // namespace
