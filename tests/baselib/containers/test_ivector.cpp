// IVector: the integer operations at 16 bits (values cut to the low 16 bits
// read as signed, wrapping arithmetic, LVector permutations) and the printer
// of degree-of-freedom codes through the code-printer hook.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "IntVectorTesting.h"
#include "containers/DofCodePrinter.h"
#include "containers/IVector.h"
#include "containers/LVector.h"

namespace {

using Values = std::vector<long long>;

using Case = OpCase<IVector>;

// Each row of the table below runs as its own test, named after the row.
class IVectorCases : public testing::TestWithParam<Case> {};

TEST_P(IVectorCases, GivesElementsAndAnswer) {
    check_case(GetParam());
}

// Values are cut to 16 bits before anything else is done with them: 70000 - 65536 = 4464, and
// 40000 - 65536 = -25536. The cut also comes before the test for zero, so push_nonzero(65536) sees
// 0 and appends nothing.
const Case cases[] = {
    {"push of 70000 keeps the low 16 bits",
     {},
     [](IVector& v) { return v.push(70000); },
     {4464},
     1},
    {"find of 70000 finds the cut value",
     {1, 4464},
     [](IVector& v) { return v.find(70000); },
     {1, 4464},
     2},
    {"push of 40000 reads back negative",
     {},
     [](IVector& v) { return v.push(40000); },
     {-25536},
     1},
    {"push_nonzero of 65536 appends nothing",
     {3},
     [](IVector& v) { return v.push_nonzero(65536); },
     {3},
     0},
    {"negate wraps the most negative value",
     {-32768, 1, 0},
     [](IVector& v) {
         // -32768 has no positive counterpart in 16 bits: 32768 wraps back to -32768. The same
         // holds for abs below.
         v.negate();
         return 0;
     },
     {-32768, -1, 0},
     0},
    {"abs",
     {-5, 7, -32768},
     [](IVector& v) {
         v.abs();
         return 0;
     },
     {5, 7, -32768},
     0},
    {"find_abs finds an edge taken either way",
     {4, -3, 3},
     [](IVector& v) { return v.find_abs(3); },
     {4, -3, 3},
     2},
    {"find_abs of -32768",
     {5, -32768},
     [](IVector& v) { return v.find_abs(-32768); },
     {5, -32768},
     2},
    {"addition wraps at 16 bits",
     {32767},
     [](IVector& v) {
         v += 1;
         return 0;
     },
     {-32768},
     0},
    {"multiplication wraps at 16 bits",
     {300},
     [](IVector& v) {
         // 300 * 300 = 90000, and 90000 - 65536 = 24464.
         v *= 300;
         return 0;
     },
     {24464},
     0},
    {"division truncates toward zero",
     {-7, 7},
     [](IVector& v) {
         // -7 / 2 gives -3; a shift to the right would give -4.
         v /= 2;
         return 0;
     },
     {-3, 3},
     0},
    {"the overflowing quotient wraps",
     {-32768},
     [](IVector& v) {
         // The quotient 32768 is one too large for 16 bits and wraps.
         v /= -1;
         return 0;
     },
     {-32768},
     0},
    {"constant cut to 16 bits",
     {1},
     [](IVector& v) {
         // The constant is cut to 1 first, so the result is 1 + 1 = 2. The sequence row below cuts
         // its arguments in the same way, to 1, 2 and 6.
         v += 65537;
         return 0;
     },
     {2},
     0},
    {"sequence descends", {9}, [](IVector& v) { return v.sequence(10, -3, 1); }, {10, 7, 4, 1}, 4},
    {"sequence takes its values at 16 bits",
     {},
     [](IVector& v) { return v.sequence(65537, 65536 + 2, 65542); },
     {1, 3, 5, 6},
     4},
    {"insert_sorted signed",
     {-2, 5},
     [](IVector& v) {
         v.insert_sorted(-3);
         return 0;
     },
     {-3, -2, 5},
     0},
    {"pop answers the signed value", {7, -9}, [](IVector& v) { return v.pop(); }, {7}, -9},
    {"swap_bytes_of reverses two bytes",
     {0x0102, -2},
     [](IVector& v) {
         // -2 is 0xFFFE; with its bytes exchanged it is 0xFEFF, which reads as -257.
         IVector b;
         assign(b, {0x0102, -2});
         v.swap_bytes_of(b);
         return 0;
     },
     {0x0201, -257},
     0},
};

INSTANTIATE_TEST_SUITE_P(Table, IVectorCases, testing::ValuesIn(cases), CaseName());

TEST(IVector, SortIndexFillsAnLVectorPermutation) {
    IVector v;
    assign(v, {3, -1, 2});
    // Positions go into an LVector, so they are not bound to the 16 bits of the values. Only p is
    // written; v keeps its order.
    LVector p;
    v.sort_index(p);
    EXPECT_EQ(elements(p), (Values{2, 3, 1}));
    EXPECT_EQ(elements(v), (Values{3, -1, 2}));

    IVector key2;
    assign(key2, {5, 3, 9});
    assign(v, {1, 1, 0});
    // The equal ones at positions 1 and 2 are ordered by the second key, 3 before 5.
    v.sort_index2(p, key2);
    EXPECT_EQ(elements(p), (Values{3, 2, 1}));
}

TEST(IVector, RangeComparesSigned) {
    IVector v;
    assign(v, {3, -4, 2});
    // Compared as unsigned, -4 would be 65532 and turn up as the upper end.
    int16_t lo = 0, hi = 0;
    v.range(lo, hi);
    EXPECT_EQ(lo, -4);
    EXPECT_EQ(hi, 3);
}

TEST(IVector, EqualityComparesLengthsAndElements) {
    IVector a, b, empty1, empty2;
    assign(a, {1, 2});
    assign(b, {1, 2});
    EXPECT_TRUE(a == b);
    b.push(3);
    EXPECT_FALSE(a == b);
    // Back to equal lengths, so that the next comparison can differ only through element 2, the
    // last one.
    b.pop();
    b.data[2] = 5;
    EXPECT_FALSE(a == b);
    EXPECT_TRUE(empty1 == empty2);
}

TEST(IVector, PrintersWidenWithSign) {
    IVector v;
    assign(v, {-1});
    // The element is widened to 32 bits with its sign before printing, so -1 shows eight digits
    // and overruns the field of 4.
    EXPECT_EQ(printed([&](FILE* f) { v.print_hex(f, "h", 4, 8); }), "hffffffffh\n");
    EXPECT_EQ(printed([&](FILE* f) { v.print_named(f, "v", 4, 8); }), "v  -1\n");
    assign(v, {0x7f});
    EXPECT_EQ(printed([&](FILE* f) { v.print_hex(f, "", 4, 8); }), "  7fh\n");
}

// The divisor is tested after the cut to 16 bits and before any division, so the constant form
// leaves v unchanged. For the vector form only the message is checked.
TEST(IVector, ZeroDivisorIsAnError) {
    IVector v, b;
    assign(v, {4, 6});
    assign(b, {2, 0});
    // 65536 is cut to 0.
    EXPECT_EQ(error_message([&] { v /= 65536; }), "Zero Divisor in IVector::operator/=");
    EXPECT_EQ(elements(v), (Values{4, 6}));
    EXPECT_EQ(error_message([&] { v /= b; }), "Zero Divisor in IVector::operator/=");
}

/// A stand-in for the mesh core's printer that shows which code it was given.
void bracketed_code(FILE* file, uint16_t code) {
    std::fprintf(file, "<%x>", code);
}

TEST(IVector, PrintCodesWritesEachEntryThroughTheHook) {
    IVector v;
    assign(v, {0x109, 0x452, 3, 4, 5});
    // The printer is one setting shared by all vectors, so it is installed just for this call and
    // taken out again before the checks.
    set_dof_code_printer(&bracketed_code);
    const std::string text = printed([&](FILE* f) { v.print_codes(f, "Codes", 99, 2); });
    // Null brings back the plain numbers that the second half of the test relies on: 0x109 prints
    // as 265 and 0x452 as 1106.
    set_dof_code_printer(nullptr);
    // The row label is the only number of each row; the width is not used.
    EXPECT_EQ(text, "\n        Codes\n    1 | <109><452>\n    3 | <3><4>\n    5 | <5>\n");

    // Without an installed printer every code still shows, as a number.
    EXPECT_EQ(printed([&](FILE* f) { v.print_codes(f, "C", 3, 5); }),
              "\n        C\n    1 | 265 1106 3 4 5 \n");
    IVector empty;
    // An empty list still prints its title, but no rows.
    EXPECT_EQ(printed([&](FILE* f) { empty.print_codes(f, "C", 3, 5); }), "\n        C\n");
}

}  // namespace
