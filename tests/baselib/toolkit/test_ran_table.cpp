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

/// The generator written out once more from its definition, in the plain
/// 32-bit signed arithmetic the definition prescribes (every product of a
/// valid state stays below 2^31), with the table read through a separately
/// computed index. It shares nothing with the code under test.
class ReferenceGenerator {
public:
    explicit ReferenceGenerator(uint32_t s) {
        ix1_ = static_cast<int32_t>((s + 54772u) % 259200u);
        ix1_ = (7141 * ix1_ + 54772) % 259200;
        ix2_ = ix1_ % 134456;
        ix1_ = (7141 * ix1_ + 54772) % 259200;
        ix3_ = ix1_ % 243000;
        for (double& t : table_) {
            ix1_ = (7141 * ix1_ + 54772) % 259200;
            ix2_ = (8121 * ix2_ + 28411) % 134456;
            t = (ix1_ + ix2_ * (1.0 / 134456)) * (1.0 / 259200);
        }
    }
    double next() {
        ix1_ = (7141 * ix1_ + 54772) % 259200;
        ix2_ = (8121 * ix2_ + 28411) % 134456;
        ix3_ = (4561 * ix3_ + 51349) % 243000;
        const int32_t j = (97 * ix3_) / 243000;
        const double result = table_[j];
        table_[j] = (ix1_ + ix2_ * (1.0 / 134456)) * (1.0 / 259200);
        return result;
    }
    int32_t ix1_, ix2_, ix3_;

private:
    double table_[97];
};

TEST(RanTable, LongSequencesMatchAnIndependentGeneratorBitForBit) {
    // 4294912524 = 2^32 - 54772: the seed sum wraps to exactly 0. 259199 and
    // 259200 sit either side of the first modulus.
    const uint32_t seeds[] = {0u,      1u,      2u,          12345u,     54772u,
                              259199u, 259200u, 4294912524u, 4294967295u};
    for (uint32_t seed : seeds) {
        SCOPED_TRACE(seed);
        RanTable r;
        r.seed(seed);
        ReferenceGenerator ref(seed);
        int mismatches = 0;
        for (int k = 0; k < 300000 && mismatches < 5; ++k) {
            const double want = ref.next();
            const double got = r.ranf();
            if (got != want) {
                ++mismatches;
                ADD_FAILURE() << "draw " << k << ": " << got << " != " << want;
            }
            ASSERT_GE(got, 0.0);
            ASSERT_LT(got, 1.0);
        }
        EXPECT_EQ(r.IX1, ref.ix1_);
        EXPECT_EQ(r.IX2, ref.ix2_);
        EXPECT_EQ(r.IX3, ref.ix3_);
    }
    // The wrapped sum 0 is the sum of seed 204428 (259200 = 0 mod 259200):
    // a sum formed in wider arithmetic would start elsewhere.
    RanTable wrapped, same_start;
    wrapped.seed(4294912524u);
    same_start.seed(259200u - 54772u);
    for (int k = 0; k < 100; ++k) ASSERT_EQ(wrapped.ranf(), same_start.ranf()) << k;
}

TEST(RanTable, EverySeedOfALongRunStartsAsTheDefinitionSays) {
    // A matrix build seeds once per cell with 12345 + cell: every state the
    // first generator can start from comes up, and each start must give the
    // step-by-step state and table.
    int mismatches = 0;
    for (uint32_t seed = 12345u; seed < 12345u + 2u * 259200u && mismatches < 5; ++seed) {
        RanTable r;
        r.seed(seed);
        ReferenceGenerator ref(seed);
        bool same = r.IX1 == ref.ix1_ && r.IX2 == ref.ix2_ && r.IX3 == ref.ix3_;
        for (int k = 0; k < 4 && same; ++k) same = r.ranf() == ref.next();
        if (!same) {
            ++mismatches;
            ADD_FAILURE() << "seed " << seed;
        }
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
