// Number texts of BString: every printer of the system goes through
// format_double, so its output is checked byte for byte.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "LogCapture.h"
#include "runtime/BString.h"

namespace {

struct FormatCase {
    double x;
    int w;
    bool trim;
    bool wide;
    const char* text;
};

std::string format(double x, int w, bool trim, bool wide) {
    BString s;
    s.format_double(w, trim, wide, x);
    return std::string(s.c_str(), s.length);
}

class FormatDouble : public testing::TestWithParam<FormatCase> {};

TEST_P(FormatDouble, GivesExactText) {
    const FormatCase& c = GetParam();
    EXPECT_EQ(format(c.x, c.w, c.trim, c.wide), c.text)
        << "x=" << c.x << " w=" << c.w << " trim=" << c.trim << " wide=" << c.wide;
}

// The documented examples; where an example and the formatting steps differ
// (0.000123456 with a wide exponent, untrimmed) the steps are followed: the
// mantissa keeps all w digits before the exponent is written.
const FormatCase documented[] = {
    {3.14159265, 8, false, false, " 3.141593"},
    {2.5, 8, true, false, " 2.5"},
    {0.0, 8, false, false, " 0.000000"},
    {0.0, 8, true, false, " 0"},
    {100.0, 8, true, false, " 100"},
    {1e20, 8, false, false, " 1.00e+20"},
    {1e20, 8, true, false, " 1.e+20"},
    {123456789.0, 8, false, false, " 1.235e+8"},
    {0.00123456, 8, false, false, " 0.001235"},
    {0.001, 8, true, false, " 0.001"},
    {0.000123456, 8, false, false, " 1.235e-4"},
    {0.000123456, 8, false, true, " 1.234560e-4"},
    {0.000123456, 8, true, true, " 1.23456e-4"},
    {1e-300, 8, false, false, " 1.0e-300"},
    {1234.5678, 8, true, false, " 1234.568"},
    {99999.9, 6, false, false, " 100000"},
    {99999.9, 6, true, false, " 100000"},
    {1234.0, 4, false, true, " 1.23e+3"},
    {1234.0, 4, false, false, " 1e+3"},
};
INSTANTIATE_TEST_SUITE_P(Documented, FormatDouble, testing::ValuesIn(documented));

// Negative values put '-' in the sign column and otherwise read the same.
const FormatCase negative[] = {
    {-3.14159265, 8, false, false, "-3.141593"},  {-2.5, 8, true, false, "-2.5"},
    {-1e20, 8, false, false, "-1.00e+20"},        {-123456789.0, 8, false, false, "-1.235e+8"},
    {-0.000123456, 8, false, false, "-1.235e-4"}, {-1e-300, 8, false, false, "-1.0e-300"},
    {-99999.9, 6, false, false, "-100000"},       {-1234.0, 4, false, false, "-1e+3"},
};
INSTANTIATE_TEST_SUITE_P(Negative, FormatDouble, testing::ValuesIn(negative));

// The boundaries between the fixed and the exponent form, and rounding that
// carries into a new leading digit.
const FormatCase boundaries[] = {
    {12345678.0, 8, false, false, " 1.235e+7"},  // n+1 = w: no room for the point
    {1234567.0, 8, false, false, " 1234567"},    // point in the last position, dropped
    {0.001, 8, false, false, " 0.001000"},       // n = -3: still fixed when narrow
    {0.001, 8, false, true, " 1.000000e-3"},     // wide: fixed only from 10^-2
    {0.01, 8, false, true, " 0.010000"},
    {9.9999999, 8, false, false, " 10.00000"},       // rounding adds an integer digit
    {1e9, 18, false, false, " 1.0000000000000e+9"},  // n > 8 is always exponent form
    {5e8, 18, true, false, " 500000000"},
    {1e100, 8, false, false, " 1.0e+100"},
    {9.96, 2, true, false, " 10"},  // carried point lands past the area
};
INSTANTIATE_TEST_SUITE_P(Boundaries, FormatDouble, testing::ValuesIn(boundaries));

// w outside 1..18 behaves as 18.
TEST(FormatDoubleWidth, OutOfRangeWidthIsEighteen) {
    for (double x : {3.14159265, 1e20, 0.000123456, 0.0}) {
        const std::string w18 = format(x, 18, false, false);
        EXPECT_EQ(format(x, 0, false, false), w18);
        EXPECT_EQ(format(x, 25, false, false), w18);
        EXPECT_EQ(format(x, -4, false, false), w18);
        EXPECT_EQ(w18.size(), 19u);
    }
}

// The digits reproduce the value: the fixed form reads back within half a
// unit of its last printed place over a spread of magnitudes.
TEST(FormatDoubleWidth, FixedDigitsReadBack) {
    for (double x = 1.234567890123e-3; x < 1e8; x *= 7.3) {
        const std::string t = format(x, 12, false, false);
        ASSERT_EQ(t.find('e'), std::string::npos) << t;
        const size_t point = t.find('.');
        const int decimals = point == std::string::npos ? 0 : int(t.size() - point - 1);
        const double half_unit = 0.5 * std::pow(10.0, -decimals);
        // Scaling by ten in binary adds a few ulps on top of the rounding.
        EXPECT_NEAR(std::stod(t), x, half_unit * (1 + 1e-9) + x * 1e-15) << t;
    }
}

// Narrow exponent with w at most e: the text widens to one mantissa digit and
// the exponent instead of writing over the sign column.
TEST(FormatDoubleWidth, TooNarrowForExponentStaysInside) {
    EXPECT_EQ(format(123456.0, 2, false, false), " 1e+5");
    EXPECT_EQ(format(1.5, 1, false, false), " 2e+0");
    // Rounding into a longer exponent keeps one mantissa digit.
    EXPECT_EQ(format(9.99e9, 4, false, false), " 1e+10");
    EXPECT_EQ(format(9.99e9, 1, false, true), " 1e+10");
    EXPECT_EQ(format(9.99e9, 6, false, false), " 1.e+10");  // the literal steps
    EXPECT_EQ(format(-123456.0, 3, false, false), "-1e+5");
    EXPECT_EQ(format(1e-200, 4, false, false), " 1e-200");
    EXPECT_EQ(format(1e-200, 1, true, true), " 1e-200");
}

TEST(FormatDoubleWidth, NonFiniteValues) {
    EXPECT_EQ(format(std::numeric_limits<double>::infinity(), 8, false, false), " inf");
    EXPECT_EQ(format(-std::numeric_limits<double>::infinity(), 8, true, false), "-inf");
    EXPECT_EQ(format(std::nan(""), 8, false, false), " nan");
    EXPECT_EQ(format(-0.0, 8, true, false), " 0");
}

// Extremes of the double range stay within the 43-character buffer and keep
// a well-formed exponent.
TEST(FormatDoubleWidth, ExtremeMagnitudes) {
    EXPECT_EQ(format(std::numeric_limits<double>::max(), 8, false, false), " 1.8e+308");
    const std::string tiny = format(std::numeric_limits<double>::denorm_min(), 18, false, true);
    EXPECT_EQ(tiny.substr(tiny.size() - 5), "e-308");
    EXPECT_LE(tiny.size(), 42u);
}

// Every width and mode over magnitudes from the smallest to the largest
// double: the text starts with the sign column, holds only number
// characters, stays inside the buffer and a narrow exponent form ends in a
// well-formed exponent.
TEST(FormatDoubleWidth, SweepStaysWellFormed) {
    const double values[] = {5e-324, 1e-308, 3.7e-200, 1e-10, 0.000999, 0.0099,
                             0.5,    0.95,   1.0,      9.999, 12.5,     999.5,
                             1e5,    8.9e8,  9.99e9,   1e99,  1e300,    1.7976931348623157e308};
    for (double v : values) {
        for (double x : {v, -v}) {
            for (int w = 0; w <= 19; ++w) {
                for (int flags = 0; flags < 4; ++flags) {
                    const std::string t = format(x, w, flags & 1, flags & 2);
                    ASSERT_GE(t.size(), 2u);
                    ASSERT_LE(t.size(), 42u);
                    EXPECT_EQ(t[0], x < 0 ? '-' : ' ') << t;
                    EXPECT_EQ(t.find_first_not_of("0123456789.e+-", 1), std::string::npos) << t;
                    const size_t e = t.find('e');
                    if (e != std::string::npos) {
                        EXPECT_GE(e, 2u) << t;  // at least one mantissa digit
                        EXPECT_EQ(t.find_first_not_of("0123456789", e + 2), std::string::npos) << t;
                    }
                }
            }
        }
    }
}

TEST(FromDouble, UsesDefaultDigits) {
    BString s;
    EXPECT_EQ(std::string(s.from_double(3.14159265).c_str()), " 3.141593");
    EXPECT_EQ(std::string(s.from_double_trim(2.5).c_str()), " 2.5");
    const int previous = BString::set_default_digits(6);
    EXPECT_EQ(previous, 8);
    EXPECT_EQ(std::string(s.from_double(3.14159265).c_str()), " 3.1416");
    EXPECT_EQ(BString::set_default_digits(previous), 6);
    EXPECT_EQ(BString::default_digits(), 8);
}

TEST(FromInt, PrintfForms) {
    BString s;
    EXPECT_STREQ(s.from_int(-42).c_str(), "-42");
    EXPECT_STREQ(s.from_int_width(42, 5).c_str(), "   42");
    EXPECT_STREQ(s.from_hex(255).c_str(), "ff");
    EXPECT_STREQ(s.from_hex_width(0xab, 4).c_str(), "00ab");
    // A field wider than the stack buffer is not cut short.
    EXPECT_EQ(s.from_int_width(7, 100).length, 100);
    EXPECT_EQ(s.text[99], '7');
}

TEST(PrintDouble, PadsInWidth) {
    MemoryFile out;
    print_double(out.get(), 8, 12, 3.14159265);
    println_double(out.get(), 4, 6, 1234.0);
    EXPECT_EQ(out.text(), "    3.141593  1e+3\n");
}

}  // namespace
