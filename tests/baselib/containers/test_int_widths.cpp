// The integer widths: the list operations every class shares, run at every
// element width, and what L64Vector (64-bit, L64Vector permutations) and
// UVector (unsigned 32-bit, unsigned order, UVector permutations) do
// differently.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "IntVectorTesting.h"
#include "containers/BVector.h"
#include "containers/IVector.h"
#include "containers/L64Vector.h"
#include "containers/LVector.h"
#include "containers/NVector.h"
#include "containers/UVector.h"

namespace {

using Values = std::vector<long long>;

// ---- the shared list operations at every width -------------------------------

template <class V>
class EveryWidth : public testing::Test {};

using Widths = testing::Types<LVector, IVector, L64Vector, UVector, NVector, BVector>;
// The six classes differ in element width and in sign, so the shared cases use small non-negative
// values that give the same answer in all of them.
TYPED_TEST_SUITE(EveryWidth, Widths);

/// One list operation with small values, the same answer at every width; the
/// moves and copies must step by the element size.
struct ListCase {
    // Shown when a case fails, since all cases run inside one test and the index alone says
    // little.
    const char* what;
    Values start;
    Values expected;
    // What the operation returns; 0 for the operations that run_list_case calls without using a
    // result.
    long long answer;
};

// The index ties each case to the row of list_cases at the same place, so a row added in the
// middle means renumbering the cases here. A row without a case gets -1, which no row expects, and
// so fails.
template <class V>
long long run_list_case(int index, V& v) {
    switch (index) {
        case 0:
            // The answer is a position counted from 1: 5 already stands at 2, while 4 is appended
            // and answers its new position, also 4.
            return v.push_unique(5);
        case 1:
            return v.push_unique(4);
        case 2:
            // The argument is a value, not a position. The last element, 7, fills the gap, which
            // saves moving the rest but gives up the order; remove_value below keeps it.
            v.remove(3);
            return 0;
        case 3:
            v.remove_value(3);
            return 0;
        case 4:
            v.remove_at(1);
            return 0;
        case 5:
            // The argument is the position that becomes the first: of {4, 5, 6, 7}, the elements
            // from position 3 on remain.
            v.keep_from(3);
            return 0;
        case 6:
            return v.shift();
        case 7:
            v.compress();
            return 0;
        case 8:
            v.insert_sorted(4);
            return 0;
        case 9:
            v.insert_sorted(0);
            return 0;
        case 10:
            // The position comes first, then the value. The old element at that position and those
            // after it move up by one.
            v.insert_at(2, 9);
            return 0;
        case 11:
            v.insert_at(3, 9);
            return 0;
        case 12:
            // The arguments are first, step and last. After 1, 3, 5 the next step would pass 6, so
            // 6 itself closes the list and the answer is the length, 4.
            return v.sequence(1, 2, 6);
        case 13:
            // A step of 1 from 5 leads away from 2, so only the last value is stored. The earlier
            // contents are replaced.
            return v.sequence(5, 1, 2);
        case 14:
            // The search starts at position 3 and so passes over the equal value at position 1.
            return v.find_from(3, 3);
        case 15:
            // 25 lies between 20 and 30, and the answer is the position of the lower one, 2. The
            // list must be ascending.
            return v.bracket(25);
        case 16:
            v.sort();
            return 0;
        default:
            return -1;
    }
}

// Rows are matched to run_list_case by place. Each gives the label, the starting list, the list
// afterwards and the answer.
const ListCase list_cases[] = {
    {"push_unique present", {3, 5, 7}, {3, 5, 7}, 2},
    {"push_unique absent", {3, 5, 7}, {3, 5, 7, 4}, 4},
    {"remove takes the last in", {1, 3, 5, 7}, {1, 7, 5}, 0},
    {"remove_value keeps order", {1, 3, 5, 7}, {1, 5, 7}, 0},
    {"remove_at first", {1, 3, 5}, {3, 5}, 0},
    {"keep_from", {4, 5, 6, 7}, {6, 7}, 0},
    {"shift", {8, 9}, {9}, 8},
    {"compress", {0, 2, 0, 3, 0}, {2, 3}, 0},
    {"insert_sorted inside", {1, 3, 5}, {1, 3, 4, 5}, 0},
    {"insert_sorted first", {1, 3, 5}, {0, 1, 3, 5}, 0},
    {"insert_at 2", {1, 3, 5}, {1, 9, 3, 5}, 0},
    {"insert_at last", {1, 3, 5}, {1, 3, 9, 5}, 0},
    {"sequence with a short last step", {7, 7}, {1, 3, 5, 6}, 4},
    {"sequence away from last", {7}, {2}, 1},
    {"find_from", {3, 1, 3}, {3, 1, 3}, 3},
    {"bracket", {10, 20, 30, 40}, {10, 20, 30, 40}, 2},
    {"sort", {3, 1, 2, 1}, {1, 1, 2, 3}, 0},
};

TYPED_TEST(EveryWidth, ListOperations) {
    for (int i = 0; i < static_cast<int>(std::size(list_cases)); ++i) {
        const ListCase& c = list_cases[i];
        // A new vector for each case, so no limit or content carries over from the case before.
        TypeParam v;
        assign(v, c.start);
        const long long answer = run_list_case(i, v);
        EXPECT_EQ(elements(v), c.expected) << c.what;
        EXPECT_EQ(answer, c.answer) << c.what;
    }
}

// Limits are read at the pushes that no longer fit: the 1st, 9th and 19th. They agree with a
// growth of a quarter of the old limit plus 8: 0 gives 8, 8 + 2 + 8 = 18, and 18 + 4 + 8 = 30.
TYPED_TEST(EveryWidth, AppendsGrowByTheRule) {
    TypeParam v;
    int limits[3] = {};
    for (int k = 1; k <= 19; ++k) {
        v.push(k);
        if (k == 1) limits[0] = v.limit;
        if (k == 9) limits[1] = v.limit;
        if (k == 19) limits[2] = v.limit;
    }
    EXPECT_EQ(limits[0], 8);
    EXPECT_EQ(limits[1], 18);
    EXPECT_EQ(limits[2], 30);
    // The values equal their positions, so finding 19 at 19 shows that the elements survived both
    // moves to larger storage.
    EXPECT_EQ(v.find(19), 19);
}

TYPED_TEST(EveryWidth, ThreeOperandFormsGrowTheTarget) {
    TypeParam a, b, c;
    assign(a, {6, 8, 9});
    assign(b, {3, 2, 3});
    // The target starts empty and takes its size from the operands. The quotients 6/3, 8/2 and 9/3
    // are exact, so signed and unsigned classes agree.
    c.quot(a, b);
    EXPECT_EQ(elements(c), (Values{2, 4, 3}));
    EXPECT_EQ(c.limit, 8);  // the smaller of the operands' limits
    c.sum(c, b);            // this may be an operand
    EXPECT_EQ(elements(c), (Values{5, 6, 6}));
}

TYPED_TEST(EveryWidth, ShortOperandIsALengthError) {
    TypeParam v, b;
    assign(v, {1, 2, 3});
    assign(b, {1, 2});
    const std::string name = TypeParam::names.class_name;
    EXPECT_EQ(error_message([&] { v += b; }), "Length Error 3:2 in " + name + "::operator+=");
    EXPECT_EQ(error_message([&] { v.sort_with(b); }),
              "Length Error 3:2 in " + name + "::sort_with");
    TypeParam c;
    // The target is empty, yet the message gives 3:2, the lengths of the two operands.
    EXPECT_EQ(error_message([&] { c.diff(v, b); }), "Length Error 3:2 in " + name + "::diff");
    // The lengths are checked before any element is changed, so v is still whole after the failed
    // calls.
    EXPECT_EQ(elements(v), (Values{1, 2, 3}));
}

TYPED_TEST(EveryWidth, ReferenceGrowthTraps) {
    TypeParam owner;
    assign(owner, {1, 2, 3});
    TypeParam view;
    make_view(view, owner, 2, 2);  // element 1 of the view is element 2 of owner
    view.fill(7);
    // Filling the view writes straight into the owner's elements 2 and 3. Growing would need new
    // storage, which a reference may not take.
    EXPECT_EQ(elements(owner), (Values{1, 7, 7}));
    const std::string name = TypeParam::names.class_name;
    EXPECT_EQ(error_message([&] { view.push(4); }), "Illegal " + name + " Reference Resize");
    // Detach the view while its owner still exists.
    drop_view(view);
}

// ---- L64Vector ---------------------------------------------------------------

TEST(L64Vector, KeepsWholeSixtyFourBitValues) {
    L64Vector v;
    // 5000000000 needs more than 32 bits; cut to 32 it would become 705032704, and the searches
    // and printers below would show it.
    assign(v, {7, 5000000000LL, -5000000000LL});
    EXPECT_EQ(v.data[2], 5000000000LL);
    EXPECT_EQ(v.find(5000000000LL), 2);
    // The argument may have either sign. Elements 2 and 3 both match, and the first one is the
    // answer.
    EXPECT_EQ(v.find_abs(-5000000000LL), 2);
    EXPECT_EQ(printed([&](FILE* f) { v.print_named(f, "p", 12, 4); }),
              "p           7  5000000000 -5000000000\n");
    EXPECT_EQ(printed([&](FILE* f) { v.print_hex(f, "", 1, 1); }),
              "7h\n | 12a05f200h\n | fffffffed5fa0e00h\n");
}

TEST(L64Vector, ArithmeticWrapsAtSixtyFourBits) {
    L64Vector v;
    assign(v, {INT64_MAX, INT64_MIN});
    v += 1;
    EXPECT_EQ(elements(v), (Values{INT64_MIN, INT64_MIN + 1}));
    assign(v, {INT64_MIN});
    // The quotient 2^63 does not fit, and in C++ this division is undefined for plain signed
    // integers. The operator must still give the wrapped value, INT64_MIN; abs below meets the
    // same limit.
    v /= -1;
    EXPECT_EQ(v.data[1], INT64_MIN);
    v.abs();
    EXPECT_EQ(v.data[1], INT64_MIN);
}

TEST(L64Vector, SortIndexFillsAnL64VectorPermutation) {
    L64Vector v, p, key2;
    assign(v, {30, -5000000000LL, 20});
    // The permutation lists positions in ascending order of value: -5000000000 stands at 2, 20 at
    // 3 and 30 at 1.
    v.sort_index(p);
    EXPECT_EQ(elements(p), (Values{2, 3, 1}));
    assign(v, {1, 1, 0});
    assign(key2, {5, 3, 9});
    // The 0 at position 3 comes first. The two ones tie, and the second key decides: 3 at position
    // 2 goes before 5 at position 1.
    v.sort_index2(p, key2);
    EXPECT_EQ(elements(p), (Values{3, 2, 1}));
}

TEST(L64Vector, SequenceBeyondThirtyTwoBits) {
    L64Vector v;
    // After 6000000000 the next step would pass the last value, so 6500000000 is stored as the
    // fourth element.
    EXPECT_EQ(v.sequence(4000000000LL, 1000000000LL, 6500000000LL), 4);
    EXPECT_EQ(elements(v), (Values{4000000000LL, 5000000000LL, 6000000000LL, 6500000000LL}));
}

// ---- UVector -------------------------------------------------------------------

using UCase = OpCase<UVector>;

// Each row of ucases becomes a test of its own, so a failure is reported under the name of the
// row.
class UVectorCases : public testing::TestWithParam<UCase> {};

TEST_P(UVectorCases, GivesElementsAndAnswer) {
    check_case(GetParam());
}

// A row holds the name, the starting elements, the operation, the elements afterwards and the
// answer. Elements are written as long long because the values above 2147483647 do not fit a
// signed 32-bit integer.
const UCase ucases[] = {
    {"insert_sorted of the largest value appends",
     {1, 5},
     [](UVector& v) {
         // Compared as signed, this value would be -1 and go to the front.
         v.insert_sorted(4294967295u);
         return 0;
     },
     {1, 5, 4294967295LL},
     0},
    {"sort is unsigned",
     {4294967295LL, 2, 40000},
     [](UVector& v) {
         v.sort();
         return 0;
     },
     {2, 40000, 4294967295LL},
     0},
    {"negate",
     {1, 0},
     [](UVector& v) {
         // Negation is modulo 2^32: 1 becomes 4294967295, and 0 stays 0.
         v.negate();
         return 0;
     },
     {4294967295LL, 0},
     0},
    {"abs does nothing",
     {4294967295LL, 3},
     [](UVector& v) {
         // Nothing is negative here, so a value with its top bit set stays as it is. For the same
         // reason the find_abs rows below do not take 4294967293 for -3.
         v.abs();
         return 0;
     },
     {4294967295LL, 3},
     0},
    {"find_abs is find",
     {3, 4294967293LL},
     [](UVector& v) { return v.find_abs(4294967293u); },
     {3, 4294967293LL},
     2},
    {"find_abs does not match the negation",
     {4294967293LL},
     [](UVector& v) { return v.find_abs(3); },
     {4294967293LL},
     0},
    {"division is unsigned",
     {4294967295LL},
     [](UVector& v) {
         // A signed division would see -1 / 2 and give 0.
         v /= 2;
         return 0;
     },
     {2147483647},
     0},
    {"sequence below first gives last",
     {9},
     [](UVector& v) { return v.sequence(5, 1, 2); },
     {2},
     1},
    {"sequence ascends", {}, [](UVector& v) { return v.sequence(1, 2, 6); }, {1, 3, 5, 6}, 4},
    {"bracket unsigned",
     {1, 3000000000LL, 4000000000LL},
     [](UVector& v) { return v.bracket(3500000000u); },
     {1, 3000000000LL, 4000000000LL},
     2},
    {"abs_of copies",
     {},
     [](UVector& v) {
         UVector b;
         assign(b, {4294967295LL, 2});
         v.abs_of(b);
         return 0;
     },
     {4294967295LL, 2},
     0},
};

INSTANTIATE_TEST_SUITE_P(Table, UVectorCases, testing::ValuesIn(ucases), CaseName());

// The values 2, 3 and 4294967295 stand at positions 3, 1 and 2. In signed order the largest would
// come first and the result would be {2, 3, 1}.
TEST(UVector, SortIndexFillsAUVectorPermutation) {
    UVector v, p;
    assign(v, {3, 4294967295LL, 2});
    v.sort_index(p);
    EXPECT_EQ(elements(p), (Values{3, 1, 2}));
}

TEST(UVector, RangeAndPrintersAreUnsigned) {
    UVector v;
    assign(v, {4294967295LL, 7});
    uint32_t lo = 100, hi = 0;
    // With signed comparison the two results would change places.
    v.range(lo, hi);
    EXPECT_EQ(lo, 7u);
    EXPECT_EQ(hi, 4294967295u);
    EXPECT_EQ(printed([&](FILE* f) { v.print_values(f, 11, 5); }), " 4294967295          7\n");
    // The field of 9 covers the digits only; the h follows it.
    EXPECT_EQ(printed([&](FILE* f) { v.print_hex(f, "u", 9, 5); }), "u ffffffffh        7h\n");
}

}  // namespace
