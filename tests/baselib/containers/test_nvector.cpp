// NVector: the integer operations at unsigned 16 bits (values cut to the low
// 16 bits, unsigned order and division, negation modulo 65536) and the set
// comparison `same_members`.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "IntVectorTesting.h"
#include "containers/LVector.h"
#include "containers/NVector.h"
#include "containers/NVector2.h"

namespace {

using Values = std::vector<long long>;

using Case = OpCase<NVector>;

class NVectorCases : public testing::TestWithParam<Case> {};

TEST_P(NVectorCases, GivesElementsAndAnswer) {
    check_case(GetParam());
}

// The columns are the name, the elements at the start, the operation, the elements expected
// afterwards and the expected answer. An operation checked only for its elements returns 0 from
// its lambda, so its last column is 0.
const Case cases[] = {
    {"push of 70000 keeps the low 16 bits",
     {},
     [](NVector& v) { return v.push(70000); },
     {4464},
     1},
    {"push_nonzero of 65536 appends nothing",
     {},
     [](NVector& v) { return v.push_nonzero(65536); },
     {},
     0},
    {"negate",
     {1, 0, 65535},
     [](NVector& v) {
         v.negate();
         return 0;
     },
     {65535, 0, 1},
     0},
    {"abs does nothing",
     {65535, 1},
     [](NVector& v) {
         // 65535 is a large positive number here, not -1, so there is no sign to remove.
         v.abs();
         return 0;
     },
     {65535, 1},
     0},
    {"sort is unsigned",
     {65535, 2, 40000},
     [](NVector& v) {
         // Read as signed 16-bit values, 40000 and 65535 would be -25536 and -1 and would come
         // before 2.
         v.sort();
         return 0;
     },
     {2, 40000, 65535},
     0},
    {"sequence with a short last step",
     {},
     [](NVector& v) { return v.sequence(1, 2, 6); },
     {1, 3, 5, 6},
     4},
    {"sequence that would descend",
     {4},
     [](NVector& v) { return v.sequence(10, 65533, 1); },
     {1},
     1},
    {"sequence with step 0", {}, [](NVector& v) { return v.sequence(3, 0, 9); }, {9}, 1},
    {"swap_bytes_of exchanges the two bytes",
     {},
     [](NVector& v) {
         NVector b;
         assign(b, {0x0102, 0xff00});
         // The target starts empty, so it must take its length from `b` as well as the swapped
         // elements: 0x0102 becomes 0x0201.
         v.swap_bytes_of(b);
         return 0;
     },
     {0x0201, 0x00ff},
     0},
    {"division is unsigned",
     {65535},
     [](NVector& v) {
         // A signed reading would divide -1 by 2 and give 0 instead of 32767.
         v /= 2;
         return 0;
     },
     {32767},
     0},
    {"multiplication wraps without overflow",
     {65535},
     [](NVector& v) {
         // 65535 * 65535 is 4294836225, more than a signed 32-bit int holds, so the product needs
         // an unsigned or wider type. It equals 65534 * 65536 + 1, which leaves 1 in the low 16
         // bits.
         v *= 65535;
         return 0;
     },
     {1},
     0},
    {"pop answers unsigned", {40000}, [](NVector& v) { return v.pop(); }, {}, 40000},
    {"find_abs is find", {65533, 3}, [](NVector& v) { return v.find_abs(3); }, {65533, 3}, 2},
    {"insert_sorted unsigned",
     {1, 40000},
     [](NVector& v) {
         // As a signed value 50000 would be -15536 and belong before 1; in unsigned order it goes
         // last.
         v.insert_sorted(50000);
         return 0;
     },
     {1, 40000, 50000},
     0},
};

INSTANTIATE_TEST_SUITE_P(Table, NVectorCases, testing::ValuesIn(cases), CaseName());

struct MembersCase {
    const char* what;
    Values a, b;
    int same;
    // GoogleTest finds this overload by argument lookup and shows the case's text instead of its
    // raw bytes.
    friend void PrintTo(const MembersCase& c, std::ostream* os) { *os << c.what; }
};

class SameMembers : public testing::TestWithParam<MembersCase> {};

TEST_P(SameMembers, ComparesLengthAndMembership) {
    const MembersCase& c = GetParam();
    NVector a, b;
    assign(a, c.a);
    assign(b, c.b);
    EXPECT_EQ(a.same_members(b), c.same) << c.what;
}

// The second row has equal lengths and the same set {1, 2} on both sides, so differing counts do
// not matter. The third row has that same set too and fails on length alone.
const MembersCase members_cases[] = {
    {"order is not compared", {1, 2, 3}, {3, 2, 1}, 1},
    {"repetitions are not compared", {1, 1, 2}, {1, 2, 2}, 1},
    {"different lengths", {1, 2}, {1, 2, 2}, 0},
    {"a missing member", {1, 2, 3}, {1, 2, 4}, 0},
    {"two empty vectors", {}, {}, 1},
};

INSTANTIATE_TEST_SUITE_P(Table, SameMembers, testing::ValuesIn(members_cases), CaseName());

TEST(NVector, SortIndexAndPrintersUseUnsignedValues) {
    NVector v;
    assign(v, {65535, 2, 40000});
    LVector p;
    v.sort_index(p);
    // The result holds positions counted from 1, not values: 2 stands at position 2, 40000 at 3
    // and 65535 at 1.
    EXPECT_EQ(elements(p), (Values{2, 3, 1}));
    // Two elements go on a line, each six columns wide; the second line opens with a bar in place
    // of the name.
    EXPECT_EQ(printed([&](FILE* f) { v.print_named(f, "n", 6, 2); }), "n 65535     2\n |  40000\n");
    // The width of 5 covers the digits only, and the `h` follows outside it.
    EXPECT_EQ(printed([&](FILE* f) { v.print_hex(f, "n", 5, 3); }), "n ffffh    2h 9c40h\n");
}

TEST(NVector2, RowWiseOperationsWrapAtSixteenBits) {
    NVector2 a, b;
    a.Resize(2, 0);
    b.Resize(2, 0);
    assign(a[1], {1, 0});
    assign(a[2], {65535});
    assign(b[1], {2, 3});
    assign(b[2], {2});
    a.negate();
    EXPECT_EQ(elements(a[1]), (Values{65535, 0}));
    // After the negation row 1 is {65535, 0}; adding {2, 3} gives 65537, cut to 1, and 3. Row 2
    // went from 65535 to 1, and 1 + 2 is 3.
    a += b;
    EXPECT_EQ(elements(a[1]), (Values{1, 3}));
    EXPECT_EQ(elements(a[2]), (Values{3}));
    a *= 65536 + 2;  // cut to 2
    EXPECT_EQ(elements(a[1]), (Values{2, 6}));
}

TEST(NVector3, PrintsRowsThroughTheRowClasses) {
    NVector3 v;
    v.Resize(2, 0);
    v[1].Resize(1, 0);
    assign(v[1][1], {65535, 7});
    // The 2 in the first title counts both planes, but the empty second plane prints no line of
    // its own.
    EXPECT_EQ(printed([&](FILE* f) { v.print_named(f, "T", 6, 4); }),
              "T(2)\nT[1](1)\nT[1][1] 65535     7\n.\n");
    // Only the text up to the second count is compared; whatever follows it is left open.
    EXPECT_EQ(printed([&](FILE* f) { v.print_info(f, "", ""); }).substr(0, 14), " NVector3(2,2,");
}
}  // namespace
