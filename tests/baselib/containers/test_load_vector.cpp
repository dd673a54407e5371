// The pending-store list: growth, exact store widths, repeated application,
// the listing and the release test of record 0.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "IntVectorTesting.h"
#include "LogCapture.h"
#include "containers/LoadVector.h"
#include "runtime/RTException.h"
#include "runtime/ThreadContext.h"

namespace {

using LoadVectorTest = ByteBalanced;

/// Settings of every width, fenced by guard bytes so that a store of the wrong
/// width shows.
struct Settings {
    // Guard bytes ahead of the first setting; the pads between the fields and the bytes after the
    // last do the same work. A 4-byte store into small, for example, would run over pad2.
    uint8_t before[8];
    uint8_t flag;
    uint8_t byte;
    uint8_t pad[2];
    uint16_t small;
    uint8_t pad2[2];
    int32_t number;
    uint8_t pad3[4];
    double real;
    uint8_t after[8];
};
// The tests compare whole structures with memcmp, so every one of the 40 bytes must belong to a
// named field.
static_assert(sizeof(Settings) == 40, "no hidden padding");

// Each new limit is nine eighths of the old one, rounded down, plus 8: 0 gives 8, then 9 + 8 = 17
// and 19 + 8 = 27.
TEST_F(LoadVectorTest, GrowsByAnEighthPlusEight) {
    LoadVector v;
    int32_t target = 0;
    std::vector<int32_t> limits;
    for (int k = 1; k <= 18; ++k) {
        EXPECT_EQ(v.push_int(&target, k), k);
        if (limits.empty() || limits.back() != v.limit) limits.push_back(v.limit);
    }
    EXPECT_EQ(limits, (std::vector<int32_t>{8, 17, 27}));
    EXPECT_EQ(v.owner, ctx->index) << "the first push creates the list";
    // An owner that no push would set by itself. Pushes 19 to 27 still fit; the 28th makes the
    // list grow, and the owner must come through.
    v.owner = 7;
    for (int k = 19; k <= 28; ++k) v.push_int(&target, k);
    EXPECT_EQ(v.limit, 27 * 9 / 8 + 8);
    EXPECT_EQ(v.owner, 7) << "growth keeps the owner";
    // The limit is now 38, and storage holds one record more, record 0, at 24 bytes each.
    EXPECT_EQ(ctx->bytes, (38 + 1) * 24);
    EXPECT_EQ(v.data[0].target, nullptr);
    // Record 30 lies past the length of 28 but inside the limit, so it was cleared when the
    // storage grew.
    EXPECT_EQ(v.data[30].target, nullptr) << "new records are empty";
    for (int k = 1; k <= 28; ++k) EXPECT_EQ(v.data[k].value.int_value, k);
    v.release();
    EXPECT_EQ(v.limit, 0);
    EXPECT_EQ(v.data, nullptr);
}

TEST_F(LoadVectorTest, EachStoreWritesExactlyItsWidth) {
    Settings s;
    // With every byte at 0xAB, a store that is too wide changes a guard byte and one that is too
    // narrow leaves 0xAB in its field. The expected copy starts from the same bytes and differs
    // only in the five settings.
    std::memset(&s, 0xAB, sizeof s);
    Settings expected;
    std::memcpy(&expected, &s, sizeof s);
    LoadVector v;
    v.push_flag(&s.flag, 1);
    v.push_byte(&s.byte, 0x1FE);  // low byte 0xFE
    v.push_short(&s.small, 70000);
    v.push_int(&s.number, -123456);
    v.push_double(&s.real, 0.1);
    v.apply();
    expected.flag = 1;
    expected.byte = 0xFE;
    expected.small = 4464;  // 70000 - 65536
    expected.number = -123456;
    expected.real = 0.1;
    EXPECT_EQ(std::memcmp(&s, &expected, sizeof s), 0) << "neighbouring bytes untouched";

    // A second application performs the same stores.
    std::memset(&s, 0, sizeof s);
    std::memset(&expected, 0, sizeof expected);
    expected.flag = 1;
    expected.byte = 0xFE;
    expected.small = 4464;
    expected.number = -123456;
    expected.real = 0.1;
    v.apply();
    v.apply();
    EXPECT_EQ(std::memcmp(&s, &expected, sizeof s), 0);
}

TEST_F(LoadVectorTest, LaterStoresWinAndACopyAppliesTheSame) {
    int32_t a = 0;
    double b = 0;
    LoadVector v;
    v.apply();  // empty: nothing happens
    v.push_int(&a, 1);
    v.push_double(&b, 2.5);
    // The same target as the first record: stores run in the order they were pushed, so 3 replaces
    // 1.
    v.push_int(&a, 3);
    v.apply();
    EXPECT_EQ(a, 3);
    EXPECT_EQ(b, 2.5);
    a = 0;
    v.apply();
    EXPECT_EQ(a, 3) << "applying again gives the same result";

    LoadVector copy;
    copy = v;
    // Assigning a list to itself must keep its three records.
    copy = copy;
    EXPECT_EQ(copy.length, 3);
    a = 0;
    b = 0;
    copy.apply();
    EXPECT_EQ(a, 3);
    EXPECT_EQ(b, 2.5);

    // A record of an unknown kind is skipped.
    copy.push(&a, 9);
    a = 7;
    copy.apply();
    EXPECT_EQ(a, 3);
}

TEST_F(LoadVectorTest, Listing) {
    uint8_t flag = 0, byte = 0;
    uint16_t small = 0;
    int32_t number = 0;
    double real = 0;
    LoadVector v;
    v.push_short(&small, 70000);
    v.push_short(&small, -1);
    v.push_flag(&flag, 1);
    v.push_byte(&byte, 200);
    v.push_int(&number, -5);
    v.push_double(&real, 0.5);
    v.push(&number, 7);
    // Addresses change from run to run, so the expected text is built with the same %8p. Shorts
    // are listed as the unsigned 16 bits that will be stored, and the unknown kind shows its
    // address without a value.
    char expected[512];
    std::snprintf(expected, sizeof expected,
                  "\n        stores\n"
                  "    1 | %8p     4464 \n"
                  "    2 | %8p    65535 \n"
                  "    3 | %8p        1 \n"
                  "    4 | %8p      200 \n"
                  "    5 | %8p       -5 \n"
                  "    6 | %8p      0.5 \n"
                  "    7 | %8p \n",
                  static_cast<void*>(&small), static_cast<void*>(&small), static_cast<void*>(&flag),
                  static_cast<void*>(&byte), static_cast<void*>(&number), static_cast<void*>(&real),
                  static_cast<void*>(&number));
    MemoryFile out;
    v.print(out.get(), "stores");
    EXPECT_EQ(out.text(), expected);
    // Both short records aim at the same variable, so the later one decides. Printing alone stores
    // nothing.
    v.apply();
    EXPECT_EQ(small, 65535) << "the 16 bits of -1";
}

TEST_F(LoadVectorTest, ReleaseTestsTheLowByteOfRecordZero) {
    LoadVector v;
    int32_t target = 0;
    v.push_int(&target, 1);
    // The address serves only as a bit pattern and is not stored through. Its low byte is 1, so
    // release refuses and must leave limit, length and byte count as they were: 8 + 1 records of
    // 24 bytes.
    v.data[0].target = reinterpret_cast<void*>(uintptr_t{0x1001});
    EXPECT_EQ(error_message([&] { v.release(); }), "LoadVector zero store!");
    EXPECT_EQ(v.limit, 8) << "the list is unchanged";
    EXPECT_EQ(v.length, 1);
    EXPECT_EQ(ctx->bytes, 9 * 24);
    // The low byte is now 0, so release goes through although the pointer is not null.
    v.data[0].target = reinterpret_cast<void*>(uintptr_t{0x1000});
    EXPECT_EQ(error_message([&] { v.release(); }), "no error") << "only the low byte is tested";
    EXPECT_EQ(ctx->bytes, 0);

    LoadVector sized;
    // An explicit size is taken exactly, without the extra room that push adds. Resize(1) keeps
    // the limit of 2, and Resize(5) makes it 5, so 5 + 1 records are counted.
    sized.Create(2, 0);
    EXPECT_EQ(sized.length, 2);
    EXPECT_EQ(sized.limit, 2);
    sized.Resize(1, 0);
    EXPECT_EQ(sized.limit, 2);
    sized.Resize(5, 0);
    EXPECT_EQ(sized.limit, 5);
    EXPECT_EQ(ctx->bytes, 6 * 24);
    // Freed by the destructor.
}

}  // namespace
