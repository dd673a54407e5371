// BVector: the integer operations at byte width (values and masks cut to the
// low byte, arithmetic modulo 256, unsigned order) and the byte operations.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "IntVectorTesting.h"
#include "containers/BVector.h"
#include "containers/BVector2.h"
#include "containers/LVector.h"
#include "runtime/ThreadContext.h"

namespace {

using Values = std::vector<long long>;

using Case = OpCase<BVector>;

// Holds no state of its own; each entry of the table below runs as a separate test.
class BVectorCases : public testing::TestWithParam<Case> {};

TEST_P(BVectorCases, GivesElementsAndAnswer) {
    check_case(GetParam());
}

// Each entry gives a name, the elements at the start, the operation, the elements expected
// afterwards and the answer expected from the operation. Operations without a result answer 0.
const Case cases[] = {
    {"and with a mask",
     {7, 8, 2},
     [](BVector& v) {
         v &= 6;
         return 0;
     },
     {6, 0, 2},
     0},
    {"clear_bits",
     {7, 8, 2},
     [](BVector& v) {
         // The complement of the mask is kept: 7 becomes 1, 8 shares no bit with 6 and stays, 2
         // becomes 0.
         v.clear_bits(6);
         return 0;
     },
     {1, 8, 0},
     0},
    {"mask cut to its low byte",
     {0xff},
     [](BVector& v) {
         v &= 0x10f;
         return 0;
     },
     {0x0f},
     0},
    {"push of 256 stores 0", {}, [](BVector& v) { return v.push(256); }, {0}, 1},
    {"push_nonzero of 256 appends nothing",
     {5},
     [](BVector& v) { return v.push_nonzero(256); },
     {5},
     0},
    {"push_unique of 300 finds 44", {44}, [](BVector& v) { return v.push_unique(300); }, {44}, 1},
    {"negate",
     {0, 1, 255},
     [](BVector& v) {
         // Modulo 256: 1 becomes 255 and 255 becomes 1, while 0 stays.
         v.negate();
         return 0;
     },
     {0, 255, 1},
     0},
    {"abs does nothing",
     {200},
     [](BVector& v) {
         // Bytes have no sign, so 200 is not taken for -56.
         v.abs();
         return 0;
     },
     {200},
     0},
    {"sequence wraps nothing at its end",
     {},
     [](BVector& v) { return v.sequence(250, 3, 255); },
     {250, 253, 255},
     3},
    {"sequence below first gives last", {}, [](BVector& v) { return v.sequence(5, 1, 2); }, {2}, 1},
    {"addition modulo 256",
     {250},
     [](BVector& v) {
         // 250 + 10 = 260, and 260 - 256 = 4.
         v += 10;
         return 0;
     },
     {4},
     0},
    {"division is unsigned",
     {255},
     [](BVector& v) {
         // A signed byte would read 255 as -1 and give 0.
         v /= 2;
         return 0;
     },
     {127},
     0},
    {"swap_bytes_of copies",
     {},
     [](BVector& v) {
         BVector b;
         assign(b, {1, 2, 3});
         // An element of one byte has nothing to swap. The answer returned is the capacity the
         // target ends up with.
         v.swap_bytes_of(b);
         return v.limit;
     },
     {1, 2, 3},
     8},
};

INSTANTIATE_TEST_SUITE_P(Table, BVectorCases, testing::ValuesIn(cases), CaseName());

TEST(BVector, SortIndexFillsAnLVectorPermutation) {
    BVector v;
    assign(v, {200, 5, 100});
    LVector p;
    // The answer lists positions counted from 1: 5 is at 2, 100 at 3 and 200 at 1. Signed order
    // would put 200 first.
    v.sort_index(p);
    EXPECT_EQ(elements(p), (Values{2, 3, 1}));
}

TEST(BVector, Printers) {
    BVector v;
    assign(v, {255});
    EXPECT_EQ(printed([&](FILE* f) { v.print_hex(f, "", 3, 4); }), " ffh\n");
    EXPECT_EQ(printed([&](FILE* f) { v.print_values(f, 4, 4); }), " 255\n");
    assign(v, {'a', 'b'});
    EXPECT_EQ(printed([&](FILE* f) { v.print_chars(f, "T"); }), "\n        T\nab\n");
}

TEST(BVector, CreateCountsOneByteASlot) {
    ThreadContext* ctx = current_context();
    // The test has no fixture that tracks bytes, so it measures against the count found at the
    // start.
    const int64_t before = ctx->bytes;
    {
        BVector v(3, 10);
        // A limit of 10 means slots 0..10, eleven bytes; the length of 3 does not matter.
        EXPECT_EQ(ctx->bytes - before, 11);
    }
    EXPECT_EQ(ctx->bytes, before);
}

TEST(BVector2, RowWiseOperationsAndPrintInfo) {
    BVector2 a, b, c;
    a.Resize(3, 10);
    b.Resize(3, 0);
    for (int r = 1; r <= 3; ++r) {
        assign(a[r], {r, 255});
        assign(b[r], {1, 2});
    }
    // c starts without rows and takes its shape from the operands.
    c.sum(a, b);
    EXPECT_EQ(c.count, 3);
    EXPECT_EQ(elements(c[3]), (Values{4, 1}));  // 255 + 2 wraps to 1
    c.negate();
    // Row 1 of the sum is {2, 1}, since 255 + 2 wraps, and negating gives {254, 255}.
    EXPECT_EQ(elements(c[1]), (Values{254, 255}));
    // 258 is cut to 2, so row 2 goes from {2, 255} to {0, 253}.
    a -= 256 + 2;  // the constant is cut to its low byte in every row
    EXPECT_EQ(elements(a[2]), (Values{0, 253}));

    char address[32];
    // The address differs from run to run, so the expected text is built from the live pointer.
    std::snprintf(address, sizeof address, "%p", static_cast<void*>(a.rows));
    EXPECT_EQ(printed([&](FILE* f) { a.print_info(f, "<", ">"); }),
              std::string("< BVector2(3,10,") + address + ")>");
}
}  // namespace
