#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "LogCapture.h"
#include "runtime/RTException.h"
#include "toolkit/RanTable.h"

namespace {

/// First deviates of three seeds, computed independently of this code from the
/// generator's definition (increment 54772, moduli 259200, 134456, 243000).
/// Seed 2^32-1 checks the unsigned wrap of the seed sum.
struct Golden {
    uint32_t seed;
    int32_t ix1, ix2, ix3;  ///< State after seeding.
    double first[3];
};

const Golden goldens[] = {
    {0u, 228400, 29835, 82956, {0.018782754932633892, 0.1614057919356059, 0.622316701389348}},
    {12345u, 167845, 6744, 1701, {0.8362263541616166, 0.48832468138528223, 0.4780448570949274}},
    {4294967295u,
     72339,
     17094,
     151475,
     {0.8945211473042813, 0.7653829904117057, 0.8885925975221505}},
};

TEST(RanTable, SeedingAndFirstDeviatesMatchTheDefinition) {
    for (const Golden& g : goldens) {
        SCOPED_TRACE(g.seed);
        RanTable r;
        r.seed(g.seed);
        EXPECT_EQ(r.IX1, g.ix1);
        EXPECT_EQ(r.IX2, g.ix2);
        EXPECT_EQ(r.IX3, g.ix3);
        EXPECT_EQ(r.RM1, 1.0 / 259200);
        EXPECT_EQ(r.RM2, 1.0 / 134456);
        for (double want : g.first) EXPECT_EQ(r.ranf(), want);
    }
}

TEST(RanTable, SameSeedSameSequenceAndReseedingRestarts) {
    RanTable a;
    RanTable b;
    a.seed(99);
    b.seed(99);
    double first[50];
    for (double& v : first) {
        v = a.ranf();
        EXPECT_EQ(v, b.ranf());
    }
    a.seed(99);
    for (double v : first) EXPECT_EQ(a.ranf(), v);
}

TEST(RanTable, DeviatesAreUniformOnTheUnitInterval) {
    RanTable r;
    r.seed(2024);
    constexpr int n = 200000;
    constexpr int bins = 10;
    int counts[bins] = {};
    double sum = 0;
    for (int i = 0; i < n; ++i) {
        const double u = r.ranf();
        ASSERT_GE(u, 0.0);
        ASSERT_LT(u, 1.0);
        sum += u;
        ++counts[static_cast<int>(u * bins)];
    }
    // Standard error of the mean is 1/sqrt(12 n) = 0.00065; 5 of them.
    EXPECT_NEAR(sum / n, 0.5, 0.0033);
    // Chi-square with 9 degrees of freedom: 27.9 is its 0.1% point.
    double chi2 = 0;
    for (int c : counts) chi2 += (c - n / bins) * double(c - n / bins) / (n / bins);
    EXPECT_LT(chi2, 27.9);
}

TEST(RanTable, ADamagedRecordRaisesBadRanf) {
    LogCapture log;
    RanTable r;
    r.seed(1);
    r.IX3 = -5000;  // leads to a negative shuffle index
    try {
        r.ranf();
        FAIL() << "no error";
    } catch (const RTException& e) {
        EXPECT_EQ(e.category, 1);
        EXPECT_STREQ(e.message.get(), "BAD RANF");
    }
    EXPECT_NE(log.text().find("UNCLE: BAD RANF\n"), std::string::npos);
}

TEST(RanTable, PrintShowsStateAndEveryEntry) {
    RanTable r;
    r.seed(0);
    MemoryFile out;
    r.print(out.get());
    const std::string text = out.text();
    char head[160];
    std::snprintf(head, sizeof head,
                  "RANTABLE @%p IX(228400,29835,82956) RM(%g,%g)\nTABLE:\n[0] %g\n",
                  static_cast<const void*>(&r), 1.0 / 259200, 1.0 / 134456, r.TABLE[0]);
    EXPECT_EQ(text.rfind(head, 0), 0u) << text.substr(0, 200);
    char last[64];
    std::snprintf(last, sizeof last, "[96] %g\n", r.TABLE[96]);
    EXPECT_EQ(text.substr(text.size() - std::strlen(last)), last);
    int lines = 0;
    for (char c : text) lines += c == '\n';
    EXPECT_EQ(lines, 2 + 97);
}

}  // namespace
