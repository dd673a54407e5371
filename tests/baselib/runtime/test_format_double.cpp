// Number texts of BString: every printer of the system goes through
// format_double, so its output is checked byte for byte.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "runtime/BString.h"
#include "runtime/NumericUtils.h"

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

/// The formatter's steps in their plain form, every power of ten from
/// `ten_to`: the fast path must give the same text, byte for byte.
std::string plain_format(int w, bool trim, bool wide_exponent, double x) {
    if (w < 1 || w > 18) w = 18;
    char buf[BString::number_buffer];
    std::memset(buf, ' ', sizeof buf);
    buf[0] = ' ';
    if (std::signbit(x) && !std::isnan(x)) {
        if (x < 0) buf[0] = '-';
        x = -x;
    }
    if (!std::isfinite(x)) {
        std::memcpy(buf + 1, std::isnan(x) ? "nan" : "inf", 3);
        return std::string(buf, 4);
    }
    int n = 0;
    double m = x;
    if (m >= 1) {
        while (m >= 10 && n < 308) {
            m /= 10;
            ++n;
        }
    } else if (m > 0) {
        while (m < 1 && n > -308) {
            m *= 10;
            --n;
        }
    }
    const int an = n < 0 ? -n : n;
    const int e = an <= 9 ? 3 : (an <= 99 ? 4 : 5);
    const int s = wide_exponent ? 0 : e;
    const bool exponent_form = w <= n + 1 || (wide_exponent ? n + 2 < 0 : n + e < 0) || n > 8;
    int area, point_after;
    if (exponent_form) {
        if (!wide_exponent && w < e + 1) w = e + 1;
        const int k = (w - s == 1) ? 1 : w - s - 1;
        m += 5.0 / ten_to(static_cast<int16_t>(k));
        if (m >= 10) {
            m /= 10;
            ++n;
        }
        point_after = 1;
        area = w + e - s;
        const int needed = (n < -9 || n > 9) ? ((n < -99 || n > 99) ? 5 : 4) : 3;
        if (area < needed + 1) area = needed + 1;
    } else {
        const int k = n >= 0 ? w - 1 : n + w - 1;
        m += 5.0 / ten_to(static_cast<int16_t>(k));
        if (m >= 10) {
            m /= 10;
            ++n;
        }
        if (n < 0) {
            m /= ten_to(static_cast<int16_t>(-n));
            point_after = 1;
        } else {
            point_after = n + 1;
        }
        area = w;
    }
    int pos = 1, digits = 0;
    while (pos <= area) {
        const int d = m >= 9.0 ? 9 : (m > 0.0 ? static_cast<int>(m) : 0);
        buf[pos++] = static_cast<char>('0' + d);
        m = (m - d) * 10;
        if (++digits == point_after) buf[pos++] = '.';
    }
    int len = 1 + area;
    if (trim) {
        const int t = exponent_form ? e : 0;
        while (len - 1 - t >= 1 && buf[len - 1 - t] == '0' && buf[len - t] != '.') --len;
    }
    if (len > 1 && buf[len - 1] == '.') --len;
    if (exponent_form) {
        int at = len - 1;
        int v = n < 0 ? -n : n;
        do {
            if (at >= 1) buf[at] = static_cast<char>('0' + v % 10);
            --at;
            v /= 10;
        } while (v > 0);
        if (at >= 1) buf[at] = n < 0 ? '-' : '+';
        --at;
        if (at >= 1) buf[at] = 'e';
    }
    return std::string(buf, size_t(len));
}

// The formatter and its buffer form against the plain steps on random bit
// patterns (every exponent), random values of the usual ranges, values
// that round at their last printed digit, integers, denormals and the
// special values, in every width and mode.
TEST(FormatDoubleWidth, SameTextAsThePlainSteps) {
    std::mt19937_64 random(20261228);
    std::vector<double> values = {0.0,
                                  -0.0,
                                  1.0,
                                  0.5,
                                  1e-300,
                                  1e300,
                                  -1e300,
                                  1e-22,
                                  1e22,
                                  1e23,
                                  std::numeric_limits<double>::denorm_min(),
                                  std::numeric_limits<double>::min(),
                                  std::numeric_limits<double>::max(),
                                  std::numeric_limits<double>::infinity(),
                                  -std::numeric_limits<double>::infinity(),
                                  std::nan(""),
                                  -std::nan("")};
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int k = 0; k < 1500; ++k) {
        uint64_t bits = random();
        double x;
        std::memcpy(&x, &bits, sizeof x);
        values.push_back(x);                                // any pattern
        values.push_back(unit(random) * (k % 2 ? 1 : -1));  // a unit-square coordinate
        values.push_back(std::ldexp(unit(random), int(k % 80) - 40));
        values.push_back(double(int64_t(random() % 2000001) - 1000000));  // an integer
        // A value whose digits end in 5 just past the printed ones.
        const int digits = 1 + k % 17;
        values.push_back((std::floor(unit(random) * ten_to(int16_t(digits))) + 0.5) /
                         ten_to(int16_t(digits)));
        values.push_back(std::ldexp(double(random() % 1000 + 1), -1074));  // a denormal
    }
    char buf[BString::number_buffer];
    BString s;
    for (const double x : values) {
        for (int w = 0; w <= 19; ++w) {
            for (int flags = 0; flags < 4; ++flags) {
                const bool trim = flags & 1, wide = flags & 2;
                const std::string want = plain_format(w, trim, wide, x);
                s.format_double(w, trim, wide, x);
                ASSERT_EQ(std::string(s.c_str(), s.length), want)
                    << x << " w=" << w << " trim=" << trim << " wide=" << wide;
                const int n = format_double_chars(buf, w, trim, wide, x);
                ASSERT_EQ(std::string(buf, size_t(n)), want) << x << " w=" << w;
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
