// LVector, the reference of the integer family: list operations, ascending
// lists, sorts, wrapping arithmetic, printers and the nested forms LVector2
// to LVector4.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "IntVectorTesting.h"
#include "containers/LVector.h"
#include "containers/LVector2.h"
#include "runtime/BStringVector.h"
#include "runtime/ThreadContext.h"

namespace {

using Values = std::vector<long long>;

using Case = OpCase<LVector>;

// Fixture shared by the six tables below. A table row holds a name, the starting elements, the
// operation, the elements expected afterwards and the answer expected from the operation. Adding a
// row is enough to add a test, because each table is fed to the same body by its INSTANTIATE line.
class LVectorCases : public testing::TestWithParam<Case> {};

TEST_P(LVectorCases, GivesElementsAndAnswer) {
    check_case(GetParam());
}

/// b as an LVector operand for the cases below.
const LVector& operand(const Values& values) {
    // The operand is one static vector, so a second call overwrites what the first returned. Two
    // calls inside one expression yield the same object, whichever runs last deciding its
    // contents. A case that needs two different operands has to assign a local LVector, as the
    // intersect case does.
    static LVector b;
    assign(b, values);
    return b;
}

// Positions count from 1, and operations without a result answer 0 through their lambda.
// push_unique answers where the value stands: 2 for the 5 in {3, 5, 7}, 4 for the newly appended
// 4. A sequence ends on its last argument even if the step misses it, so 1 step 2 to 6 gives 1, 3,
// 5, 6. A step of 0 or one pointing away leaves just that end value. In the wide case the span
// from INT_MIN to INT_MAX is 4294967295, which does not fit in 32 bits.
const Case appending[] = {
    {"push_unique of a present value",
     {3, 5, 7},
     [](LVector& v) { return v.push_unique(5); },
     {3, 5, 7},
     2},
    {"push_unique of an absent value",
     {3, 5, 7},
     [](LVector& v) { return v.push_unique(4); },
     {3, 5, 7, 4},
     4},
    {"push_nonzero of 0", {3}, [](LVector& v) { return v.push_nonzero(0); }, {3}, 0},
    {"push5", {}, [](LVector& v) { return v.push5(1, 2, 3, 4, 5); }, {1, 2, 3, 4, 5}, 5},
    {"push_nonzero3",
     {2},
     [](LVector& v) {
         // Two of the three arguments are dropped for different reasons: 0 because zeros are
         // skipped, 2 because it is already present. Just 6 is appended.
         v.push_nonzero3(0, 2, 6);
         return 0;
     },
     {2, 6},
     0},
    {"append",
     {1},
     [](LVector& v) {
         v.append(operand({2, 3}));
         return 0;
     },
     {1, 2, 3},
     0},
    {"append of itself",
     {1, 2},
     [](LVector& v) {
         // Source and target are the same object, so the number of elements to copy has to be
         // fixed before the length grows. {1, 2} must end with four elements.
         v.append(v);
         return 0;
     },
     {1, 2, 1, 2},
     0},
    {"merge skips zeros and duplicates",
     {3},
     [](LVector& v) {
         // 0 is skipped, 4 is appended, 3 was there from the start, and the second 4 duplicates
         // the one merged a moment earlier. The duplicate test therefore has to see elements added
         // during the same merge.
         v.merge(operand({0, 4, 3, 4}));
         return 0;
     },
     {3, 4},
     0},
    {"intersect",
     {9, 9, 9},
     [](LVector& v) {
         // The result replaces the old 9s and follows the order of the first operand. From {5, 0,
         // 2, 5} the 5 and the 2 are kept, the 0 is dropped although both operands hold it, and
         // the second 5 is not repeated. The answer 2 is the new length.
         LVector a;
         assign(a, {5, 0, 2, 5});
         return v.intersect(a, operand({2, 5, 0}));
     },
     {5, 2},
     2},
    {"load",
     {9},
     [](LVector& v) {
         // The source is a plain C array starting at index 0, while the vector's elements start at
         // 1, so p[0] becomes element 1.
         const int32_t p[] = {4, 5, 6};
         v.load(p, 3);
         return 0;
     },
     {4, 5, 6},
     0},
    {"sequence 1 1 5", {9, 9}, [](LVector& v) { return v.sequence(1, 1, 5); }, {1, 2, 3, 4, 5}, 5},
    {"sequence with a short last step",
     {},
     [](LVector& v) { return v.sequence(1, 2, 6); },
     {1, 3, 5, 6},
     4},
    {"sequence of one value", {9}, [](LVector& v) { return v.sequence(5, 1, 5); }, {5}, 1},
    {"sequence with step 0", {9}, [](LVector& v) { return v.sequence(1, 0, 5); }, {5}, 1},
    {"sequence descending",
     {9},
     [](LVector& v) { return v.sequence(10, -3, 1); },
     {10, 7, 4, 1},
     4},
    {"sequence pointing away", {}, [](LVector& v) { return v.sequence(1, -1, 5); }, {5}, 1},
    {"sequence wide apart",
     {},
     [](LVector& v) { return v.sequence(INT_MIN, INT_MAX, INT_MAX); },
     {INT_MIN, -1, INT_MAX},
     3},
};

// pop and shift answer the removed element, or 0 on an empty vector, so a caller who may store
// zeros has to look at the length first. The removal forms differ in whether they take a value or
// a position and in whether the order survives.
const Case removing[] = {
    {"pop", {8, 9}, [](LVector& v) { return v.pop(); }, {8}, 9},
    {"pop of an empty vector", {}, [](LVector& v) { return v.pop(); }, {}, 0},
    {"shift", {8, 9}, [](LVector& v) { return v.shift(); }, {9}, 8},
    {"shift of an empty vector", {}, [](LVector& v) { return v.shift(); }, {}, 0},
    {"remove takes the last in",
     {1, 3, 5, 7},
     [](LVector& v) {
         // Removal by value fills the hole with the last element: 7 moves into the place of 3.
         // This disturbs the order, so it does not suit a list that must stay ascending.
         v.remove(3);
         return 0;
     },
     {1, 7, 5},
     0},
    {"remove of an absent value",
     {1, 3},
     [](LVector& v) {
         v.remove(4);
         return 0;
     },
     {1, 3},
     0},
    {"remove_value keeps order",
     {1, 3, 5, 7},
     [](LVector& v) {
         // The later elements move down by one instead, which keeps {1, 5, 7} ascending where
         // remove would give {1, 7, 5}.
         v.remove_value(3);
         return 0;
     },
     {1, 5, 7},
     0},
    {"remove_at the last",
     {1, 3, 5, 7},
     [](LVector& v) {
         v.remove_at(4);
         return 0;
     },
     {1, 3, 5},
     0},
    {"remove_at beyond the length",
     {1, 3, 5, 7},
     [](LVector& v) {
         // The argument is a position. One past the length, here 5 of 4, is ignored without an
         // error.
         v.remove_at(5);
         return 0;
     },
     {1, 3, 5, 7},
     0},
    {"keep_from 3",
     {4, 5, 6, 7},
     [](LVector& v) {
         // The argument is the position of the first element to keep: positions 1 and 2 are
         // dropped, and 6 becomes element 1.
         v.keep_from(3);
         return 0;
     },
     {6, 7},
     0},
    {"keep_from 1",
     {4, 5, 6, 7},
     [](LVector& v) {
         v.keep_from(1);
         return 0;
     },
     {4, 5, 6, 7},
     0},
    {"keep_from 5",
     {4, 5, 6, 7},
     [](LVector& v) {
         // A start beyond the length leaves the vector whole; it does not empty it.
         v.keep_from(5);
         return 0;
     },
     {4, 5, 6, 7},
     0},
    {"compress",
     {0, 2, 0, 3, 0},
     [](LVector& v) {
         v.compress();
         return 0;
     },
     {2, 3},
     0},
};

// An answer of 0 means not found, which cannot clash with a position because positions start at 1.
// find_from lifts a start of 0 to 1, but a start of 3 in a vector of 2 finds nothing, even though
// the value 3 is at position 2. find_abs(-3) stops at the 3 in position 2, before the -3. INT_MIN
// has no positive counterpart in 32 bits and must still match itself.
const Case searching[] = {
    {"find on an empty vector", {}, [](LVector& v) { return v.find(1); }, {}, 0},
    {"find the first match", {4, 2, 2}, [](LVector& v) { return v.find(2); }, {4, 2, 2}, 2},
    {"find_from 0 scans from 1", {2, 3}, [](LVector& v) { return v.find_from(2, 0); }, {2, 3}, 1},
    {"find_from beyond the length",
     {2, 3},
     [](LVector& v) { return v.find_from(3, 3); },
     {2, 3},
     0},
    {"find_abs", {4, 3, -3}, [](LVector& v) { return v.find_abs(-3); }, {4, 3, -3}, 2},
    {"find_abs of the most negative value",
     {1, INT_MIN},
     [](LVector& v) { return v.find_abs(INT_MIN); },
     {1, INT_MIN},
     2},
};

// insert_sorted and merge_sorted rely on the vector already being ascending and leave it so,
// without duplicates. insert_at goes by position alone, so it can break that order, as {1, 9, 3,
// 5} shows.
const Case ascending[] = {
    {"insert_sorted inside",
     {1, 3, 5},
     [](LVector& v) {
         v.insert_sorted(4);
         return 0;
     },
     {1, 3, 4, 5},
     0},
    {"insert_sorted of a present value",
     {1, 3, 5},
     [](LVector& v) {
         v.insert_sorted(3);
         return 0;
     },
     {1, 3, 5},
     0},
    {"insert_sorted at the end",
     {1, 3, 5},
     [](LVector& v) {
         v.insert_sorted(9);
         return 0;
     },
     {1, 3, 5, 9},
     0},
    {"insert_sorted first",
     {1, 3, 5},
     [](LVector& v) {
         v.insert_sorted(0);
         return 0;
     },
     {0, 1, 3, 5},
     0},
    {"insert_sorted of -1 compares signed",
     {1, 5},
     [](LVector& v) {
         // The comparison has to be signed. Read as unsigned, -1 would be 4294967295 and would
         // land behind 5.
         v.insert_sorted(-1);
         return 0;
     },
     {-1, 1, 5},
     0},
    {"insert_sorted into an empty vector",
     {},
     [](LVector& v) {
         v.insert_sorted(2);
         return 0;
     },
     {2},
     0},
    {"merge_sorted keeps zeros",
     {1, 5},
     [](LVector& v) {
         // The operand itself need not be ascending. 5 is present already, and 0 and 3 go to their
         // places. Unlike merge, this form treats 0 as an ordinary value.
         v.merge_sorted(operand({5, 0, 3}));
         return 0;
     },
     {0, 1, 3, 5},
     0},
    {"insert_at 2",
     {1, 3, 5},
     [](LVector& v) {
         v.insert_at(2, 9);
         return 0;
     },
     {1, 9, 3, 5},
     0},
    {"insert_at the last position",
     {1, 3, 5},
     [](LVector& v) {
         // Position 3 is still inside the vector, so the new element goes in front of the last one
         // and 5 moves to position 4.
         v.insert_at(3, 9);
         return 0;
     },
     {1, 3, 9, 5},
     0},
    {"insert_at beyond the length appends",
     {1, 3, 5},
     [](LVector& v) {
         // A position beyond the length leaves no gap: 9 becomes element 4, not element 7.
         // Position 0, in contrast, is an error, which ErrorsNameTheClassAndOperation checks.
         v.insert_at(7, 9);
         return 0;
     },
     {1, 3, 5, 9},
     0},
};

const Case sorting[] = {
    {"sort",
     {3, 1, 2},
     [](LVector& v) {
         v.sort();
         return 0;
     },
     {1, 2, 3},
     0},
    {"sort_with moves the companion",
     {3, 1, 2},
     [](LVector& v) {
         LVector c;
         assign(c, {30, 10, 20});
         v.sort_with(c);
         // The elements compared afterwards are those of v, so the companion is packed into the
         // answer instead: 10 * 10000 + 20 * 100 + 30 = 102030. A companion left in its old order
         // would give 301020.
         return c.data[1] * 10000 + c.data[2] * 100 + c.data[3];
     },
     {1, 2, 3},
     102030},
};

// Results that overflow wrap to their low 32 bits. The in-place forms work over the length of v
// and ignore surplus operand elements, while abs_of and sum take their length from the operand.
const Case arithmetic[] = {
    {"negate",
     {1, -2, 0},
     [](LVector& v) {
         v.negate();
         return 0;
     },
     {-1, 2, 0},
     0},
    {"negate wraps",
     {INT_MIN},
     [](LVector& v) {
         // The negative of INT_MIN is 2147483648, one more than an int32_t can hold, so it wraps
         // back to INT_MIN. abs below leaves the same value negative for the same reason.
         v.negate();
         return 0;
     },
     {INT_MIN},
     0},
    {"abs",
     {-1, 2, INT_MIN},
     [](LVector& v) {
         v.abs();
         return 0;
     },
     {1, 2, INT_MIN},
     0},
    {"abs_of takes b's length",
     {7},
     [](LVector& v) {
         v.abs_of(operand({-4, 5}));
         return 0;
     },
     {4, 5},
     0},
    {"add a vector",
     {1, 2},
     [](LVector& v) {
         // The third operand element, 30, has no partner in v and is left out; v keeps its length
         // of 2.
         v += operand({10, 20, 30});
         return 0;
     },
     {11, 22},
     0},
    {"subtract a vector",
     {1, 2},
     [](LVector& v) {
         v -= operand({10, 20});
         return 0;
     },
     {-9, -18},
     0},
    {"multiply by a vector",
     {3, 2},
     [](LVector& v) {
         v *= operand({5, -4});
         return 0;
     },
     {15, -8},
     0},
    {"divide by a vector truncates",
     {-7, 7},
     [](LVector& v) {
         // Quotients round toward zero as in C++: -7 / 2 and 7 / -2 both give -3, where rounding
         // down would give -4.
         v /= operand({2, -2});
         return 0;
     },
     {-3, -3},
     0},
    {"addw",
     {1, 1},
     [](LVector& v) {
         // The weight multiplies the operand, not v: 1 + 3 * 2 = 7 and 1 + 3 * -1 = -2. subw
         // subtracts the same products and gives -5 and 4.
         v.addw(3, operand({2, -1}));
         return 0;
     },
     {7, -2},
     0},
    {"subw",
     {1, 1},
     [](LVector& v) {
         v.subw(3, operand({2, -1}));
         return 0;
     },
     {-5, 4},
     0},
    {"add a constant wraps",
     {INT_MAX},
     [](LVector& v) {
         v += 1;
         return 0;
     },
     {INT_MIN},
     0},
    {"subtract a constant",
     {5},
     [](LVector& v) {
         v -= 7;
         return 0;
     },
     {-2},
     0},
    {"multiply by a constant wraps",
     {65536},
     [](LVector& v) {
         // 65536 * 65536 is 2 to the power 32, whose low 32 bits are all zero.
         v *= 65536;
         return 0;
     },
     {0},
     0},
    {"divide by a constant",
     {9, -9},
     [](LVector& v) {
         v /= 4;
         return 0;
     },
     {2, -2},
     0},
    {"the overflowing quotient wraps",
     {INT_MIN},
     [](LVector& v) {
         // A plain C++ division of INT_MIN by -1 is undefined and traps on x86, so this divisor
         // needs handling of its own to reach the wrapped result.
         v /= -1;
         return 0;
     },
     {INT_MIN},
     0},
    {"rsubc",
     {1, 5},
     [](LVector& v) {
         v.rsubc(3);
         return 0;
     },
     {2, -2},
     0},
    {"scaled keeps the length",
     {1, 1},
     [](LVector& v) {
         // The old elements are overwritten, not added to: -2 * 3 and -2 * 4. v has room for two,
         // so the operand's 5 is unused.
         v.scaled(-2, operand({3, 4, 5}));
         return 0;
     },
     {-6, -8},
     0},
    {"sum",
     {},
     [](LVector& v) {
         // Both arguments refer to the one static operand, so they are given equal values and the
         // order in which the arguments are evaluated cannot matter.
         v.sum(operand({1, 2}), operand({1, 2}));
         return 0;
     },
     {2, 4},
     0},
    {"prod into itself",
     {3, 4},
     [](LVector& v) {
         // The target is also the first factor. An element has to be read before its product is
         // written back, and nothing may be cleared beforehand.
         v.prod(v, operand({2, 3}));
         return 0;
     },
     {6, 12},
     0},
    {"swap_bytes_of",
     {},
     [](LVector& v) {
         v.swap_bytes_of(operand({0x01020304, -1}));
         return 0;
     },
     {0x04030201, -1},
     0},
};

// The first argument becomes the prefix of the generated test names, which keeps the rows of
// different tables apart when tests are filtered.
INSTANTIATE_TEST_SUITE_P(Appending, LVectorCases, testing::ValuesIn(appending), CaseName());
INSTANTIATE_TEST_SUITE_P(Removing, LVectorCases, testing::ValuesIn(removing), CaseName());
INSTANTIATE_TEST_SUITE_P(Searching, LVectorCases, testing::ValuesIn(searching), CaseName());
INSTANTIATE_TEST_SUITE_P(Ascending, LVectorCases, testing::ValuesIn(ascending), CaseName());
INSTANTIATE_TEST_SUITE_P(Sorting, LVectorCases, testing::ValuesIn(sorting), CaseName());
INSTANTIATE_TEST_SUITE_P(Arithmetic, LVectorCases, testing::ValuesIn(arithmetic), CaseName());

// ---- bracket
// ------------------------------------------------------------------

TEST(LVectorBracket, AnswersTheIntervalClampedAtBothEnds) {
    // The answer j is the interval with t[j] <= x < t[j + 1], held to 1..n - 1 so that element j +
    // 1 exists. With four elements, 25 gives 2 and 20, on a boundary, also gives 2. 5 is held to
    // 1, and both 40 and 50 are held to 3.
    LVector t;
    assign(t, {10, 20, 30, 40});
    const int x[] = {25, 20, 10, 5, 40, 50, 39, 11};
    const int want[] = {2, 2, 1, 1, 3, 3, 3, 1};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(t.bracket(x[i]), want[i]) << x[i];
    // Bounds narrow the search; bounds outside 1..n are held to it.
    EXPECT_EQ(t.bracket(35, 2, 3), 3);
    EXPECT_EQ(t.bracket(35, -5, 99), 3);
    LVector empty;
    // Without elements there is no interval, and 0 says so.
    EXPECT_EQ(empty.bracket(3), 0);
}

// The remembered interval is accepted with both its ends. With a hint of 2 the value 30 stays in
// interval 2, whereas a search from scratch assigns a boundary value to the interval it opens, as
// with 20 in the test above. Callers can therefore get a different but adjacent answer depending
// on the hint.
TEST(LVectorBracket, HintIsTriedFirstAndStoredBack) {
    LVector t;
    assign(t, {10, 20, 30, 40});
    struct {
        int remembered, x, answer;
    } cases[] = {{2, 25, 2},
                 {2, 30, 2},
                 {2, 35, 3},
                 {2, 12, 1},
                 {0, 35, 3},
                 // A remembered position with no element after it searches everything.
                 {4, 15, 1},
                 {-3, 45, 3}};
    for (const auto& c : cases) {
        // The call overwrites the hint with its answer, so it works on a copy and the table entry
        // stays available for the failure message.
        int32_t hint = c.remembered;
        EXPECT_EQ(t.bracket_hint(c.x, &hint), c.answer) << c.remembered << " " << c.x;
        EXPECT_EQ(hint, c.answer);
    }
    // The hint is optional; with a null pointer the search runs without one.
    EXPECT_EQ(t.bracket_hint(25, nullptr), 2);
}

// ---- index sorts
// ----------------------------------------------------------------

TEST(LVectorSortIndex, FillsThePermutation) {
    // p[k] is the position in v of the k-th smallest element. For {30, 10, 20} the smallest is at
    // 2, the next at 3 and the largest at 1. v itself must stay as it was.
    LVector v, p, key2, key3;
    assign(v, {30, 10, 20});
    v.sort_index(p);
    EXPECT_EQ(elements(p), (Values{2, 3, 1}));
    EXPECT_EQ(elements(v), (Values{30, 10, 20}));

    // The second key decides ties in the first. 0 at position 3 comes first; the two 1s have
    // second keys 5 and 3, so position 2 goes ahead of position 1.
    assign(v, {1, 1, 0});
    assign(key2, {5, 3, 9});
    v.sort_index2(p, key2);
    EXPECT_EQ(elements(p), (Values{3, 2, 1}));

    // Both leading keys are equal throughout, so the third key alone orders the result: 7, 8, 9 at
    // positions 2, 3, 1.
    assign(v, {2, 2, 2});
    assign(key2, {1, 1, 1});
    assign(key3, {9, 7, 8});
    v.sort_index3(p, key2, key3);
    EXPECT_EQ(elements(p), (Values{2, 3, 1}));

    // p still holds three entries from the sort above, so this also shows that an empty input
    // empties the permutation.
    LVector empty;
    empty.sort_index(p);
    EXPECT_EQ(p.length, 0);
}

TEST(LVectorSortIndex, OrdersAnyInputAsAPermutation) {
    // A linear congruential sequence with many equal keys: the result must be a
    // permutation of 1..n under which the keys never decrease.
    LVector v, p;
    // A fixed seed and unsigned arithmetic, which wraps by definition, make the sequence the same
    // on each run.
    uint32_t s = 12345;
    for (int k = 0; k < 1000; ++k) {
        s = s * 1103515245u + 12345u;
        // The shifted value lies in 0..65535, so the key lies in -25..24. A thousand elements
        // share at most 50 keys, which forces many ties.
        v.push(static_cast<int32_t>(s >> 16) % 50 - 25);
    }
    v.sort_index(p);
    ASSERT_EQ(p.length, 1000);
    std::vector<int> seen(1001, 0);
    for (int k = 1; k <= 1000; ++k) {
        // These two checks must stop the test on failure, because the entry is used as an index
        // right after them.
        ASSERT_GE(p.data[k], 1);
        ASSERT_LE(p.data[k], 1000);
        ++seen[p.data[k]];
        if (k > 1) {
            EXPECT_LE(v.data[p.data[k - 1]], v.data[p.data[k]]);
        }
    }
    // Slot 0 is left out because positions start at 1. A thousand slots holding exactly 1 mean
    // that no position is missing or repeated.
    EXPECT_EQ(std::count(seen.begin() + 1, seen.end(), 1), 1000);
}

// ---- comparing
// ------------------------------------------------------------------

TEST(LVector, RangeAndEquality) {
    LVector a, b;
    assign(a, {3, -4, 9});
    int32_t lo = 0, hi = 0;
    a.range(lo, hi);
    EXPECT_EQ(lo, -4);
    EXPECT_EQ(hi, 9);
    LVector empty;
    // An empty vector has no smallest or largest element, so lo and hi keep whatever the caller
    // put there.
    lo = 5, hi = 5;
    empty.range(lo, hi);
    EXPECT_EQ(lo, 5);
    EXPECT_EQ(hi, 5);

    assign(b, {3, -4, 9});
    EXPECT_TRUE(a == b);
    b.data[3] = 8;
    EXPECT_FALSE(a == b);
    // Now b is a true prefix of a, so the lengths have to be compared as well as the elements.
    b.pop();
    EXPECT_FALSE(a == b);
    EXPECT_TRUE(LVector() == LVector());
}

// ---- growth
// -----------------------------------------------------------------------

TEST(LVector, ThreeOperandFormsGrowToTheSmallerLimit) {
    // Both operands hold 3 elements but have room for 20 and 12. The empty target takes the
    // smaller room, 12, rather than just the 3 elements it needs.
    LVector a(3, 20), b(3, 12), c;
    a.fill(4);
    b.fill(2);
    c.quot(a, b);
    EXPECT_EQ(elements(c), (Values{2, 2, 2}));
    EXPECT_EQ(c.limit, 12);
}

// Ten elements exactly fill a limit of 10. A length equal to the limit must count as fitting, or
// the storage pointer would change.
TEST(LVector, SequenceKeepsStorageThatFits) {
    LVector v(0, 10);
    int32_t* storage = v.data;
    v.sequence(1, 1, 10);
    EXPECT_EQ(v.data, storage);
    EXPECT_EQ(v.limit, 10);
}

// ---- errors
// -------------------------------------------------------------------------

TEST(LVector, ErrorsNameTheClassAndOperation) {
    LVector v, b;
    assign(v, {4, 2});
    assign(b, {2, 0});
    EXPECT_EQ(error_message([&] { v /= 0; }), "Zero Divisor in LVector::operator/=");
    EXPECT_EQ(error_message([&] { v /= b; }), "Zero Divisor in LVector::operator/=");
    LVector c;
    EXPECT_EQ(error_message([&] { c.quot(v, b); }), "Zero Divisor in LVector::quot");
    EXPECT_EQ(error_message([&] { v.insert_at(0, 5); }),
              "Index Error [0] of 2 in LVector (insert_at)");
    // b shrinks to one element, so the next two calls fail on their lengths, reported as 2:1,
    // before the zero question arises.
    b.pop();
    EXPECT_EQ(error_message([&] { v.addw(2, b); }), "Length Error 2:1 in LVector::addw");
    EXPECT_EQ(error_message([&] { v.sort_index3(c, v, b); }),
              "Length Error 2:1 in LVector::sort_index3");
    // 0 to 200000000 in steps of 1 is 200000001 elements, the number in the message. v must come
    // through this failure unchanged, as the last line confirms.
    EXPECT_EQ(error_message([&] { v.sequence(0, 1, 200000000); }),
              "Capacity 200000001 Too Large in LVector::sequence");
    EXPECT_EQ(elements(v), (Values{2, 2}));  // the first element divided before the zero
}

// The view has length 2 and limit 2 inside storage that owner holds, so a push needs room the view
// cannot obtain. The attempted resize is logged first and the error is thrown afterwards, which is
// why both are checked.
TEST(LVector, AppendToAFullReferenceTrapsAfterTheResizeLine) {
    LVector owner;
    assign(owner, {1, 2, 3});
    LVector view;
    make_view(view, owner, 2, 2);  // element 1 of the view is element 2 of owner
    view.name = "view";
    std::string logged;
    {
        LogCapture log;
        try {
            view.push(4);
            ADD_FAILURE() << "no error";
        } catch (const RTException& e) {
            EXPECT_STREQ(e.message.get(), "Illegal LVector Reference Resize");
        }
        // The text is fetched inside the block, while the capture object still exists, and is
        // examined after the block.
        logged = log.text();
    }
    EXPECT_NE(logged.find("RESIZE "), std::string::npos);
    // The log line gives the requested length and limit and then the old ones. The limit 10
    // follows the growth rule for appending: 2 * 5 / 4 + 8.
    EXPECT_NE(logged.find(" view(3,10) was (2,2,"), std::string::npos) << logged;
    EXPECT_NE(logged.find("REF=1\n"), std::string::npos);
    drop_view(view);
}

// ---- printers
// -------------------------------------------------------------------------

TEST(LVectorPrint, LayoutsOfEveryPrinter) {
    // The two numbers after a title or name are the field width and the values per row. The label
    // before the bar is the position of the row's first element, so the second row of three starts
    // at 4. print_range leaves a partial last row without a newline, while print closes it.
    LVector v;
    assign(v, {1, 2, 3, 4, 5});
    struct {
        const char* what;
        std::function<void(FILE*)> print;
        const char* text;
    } cases[] = {
        {"print", [&](FILE* f) { v.print(f, "T", 3, 3); },
         "\n        T\n    1 |   1  2  3\n    4 |   4  5\n"},
        {"print of a full last row", [&](FILE* f) { v.print(f, "T", 2, 5); },
         "\n        T\n    1 |  1 2 3 4 5\n"},
        {"print_range ends no partial row", [&](FILE* f) { v.print_range(f, 2, 4, "R", 2, 2); },
         "\n        R\n    2 |  2 3\n    4 |  4"},
        {"print_range below first", [&](FILE* f) { v.print_range(f, 4, 3, "R", 2, 2); },
         "\n        R\n"},
        {"print_named_range indents every row",
         [&](FILE* f) { v.print_named_range(f, 1, 3, "ab", 2, 2); }, "ab  |  1 2\n  |  3"},
        {"print_named_range below first",
         [&](FILE* f) { v.print_named_range(f, 3, 2, "ab", 2, 2); }, ""},
        {"print_values", [&](FILE* f) { v.print_values(f, 2, 4); }, " 1 2 3 4\n 5\n"},
        {"print_hex", [&](FILE* f) { v.print_hex(f, "h", 2, 4); }, "h 1h 2h 3h 4h\n |  5h\n"},
        {"per_row below 1 counts as 1", [&](FILE* f) { v.print_values(f, 1, 0); },
         "1\n2\n3\n4\n5\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(printed(c.print), c.text) << c.what;
}

TEST(LVectorPrint, NamedRowsIndentToTheName) {
    LVector v, empty;
    assign(v, {1, 2, 3});
    // Continuation rows are indented by the length of the name so that their bar stands below it.
    // An empty name still leaves one blank in front of the bar.
    EXPECT_EQ(printed([&](FILE* f) { v.print_named(f, "ab", 3, 2); }), "ab  1  2\n  |   3\n");
    EXPECT_EQ(printed([&](FILE* f) { v.print_named(f, "", 3, 2); }), "  1  2\n |   3\n");
    EXPECT_EQ(printed([&](FILE* f) { empty.print_named(f, "ab", 3, 2); }), "ab\n");
    EXPECT_EQ(printed([&](FILE* f) { empty.print(f, "T", 3, 2); }), "\n        T\n");
    assign(v, {-1});
    // -1 appears as its full 32-bit pattern; the width of 4 is a minimum and does not cut the
    // eight digits.
    EXPECT_EQ(printed([&](FILE* f) { v.print_hex(f, "", 4, 2); }), "ffffffffh\n");
}

// ---- nested forms
// -----------------------------------------------------------------------

TEST(LVector2, PrintNamedShowsRunsOfEmptyRowsAsDots) {
    // A run of empty rows shares one line with a dot per row: two dots for rows 1 and 2, one for
    // row 4. print and print_hex_listed give empty rows their own lines instead.
    LVector2 v;
    v.Resize(4, 0);
    v[3].push(5);
    EXPECT_EQ(printed([&](FILE* f) { v.print_named(f, "T", 3, 4); }), "T(4)\n..\nT[3]  5\n.\n");
    EXPECT_EQ(printed([&](FILE* f) { v.print(f, "T", 2, 4); }),
              "T(4)\n        T[1]\n\n        T[2]\n\n        T[3]\n    1 |  "
              "5\n\n        T[4]\n");
    // Just row 1 has a name. The remaining rows print an empty title, which leaves row 3 with its
    // value alone.
    BStringVector names;
    names.append("a");
    EXPECT_EQ(printed([&](FILE* f) { v.print_hex_listed(f, "T", names, 2, 4); }),
              "T(4)\na\n\n 5h\n\n");
}

TEST(LVector2, ClearEmptiesEveryAllocatedRowAndKeepsStorage) {
    LVector2 v;
    // Two rows are counted but three are allocated. Row 3 lies beyond the count and still has to
    // be emptied by clear, which is why the loops run to 3.
    v.Resize(2, 3);
    for (int r = 1; r <= 3; ++r) v[r].sequence(1, 1, 4 + r);
    v.Resize(2, 0);
    int32_t* row3 = v[3].data;
    v.clear();
    EXPECT_EQ(v.count, 2);
    for (int r = 1; r <= 3; ++r) {
        EXPECT_EQ(v[r].length, 0);
        EXPECT_GE(v[r].limit, 4 + r);
    }
    EXPECT_EQ(v[3].data, row3);
}

TEST(LVector2, RowWiseArithmetic) {
    LVector2 a, b, c;
    a.Resize(2, 0);
    b.Resize(2, 0);
    assign(a[1], {1, 2});
    assign(a[2], {3});
    assign(b[1], {10, 20});
    assign(b[2], {30});
    c.diff(b, a);
    EXPECT_EQ(c.count, 2);
    EXPECT_EQ(elements(c[1]), (Values{9, 18}));
    EXPECT_EQ(elements(c[2]), (Values{27}));
    // Row 1 goes from {9, 18} to {-9, -18} and, after a is added, to {-8, -16}. Row 2 goes from 27
    // to -27 and -24, then doubles to -48.
    c.negate();
    c += a;
    EXPECT_EQ(elements(c[1]), (Values{-8, -16}));
    c *= 2;
    EXPECT_EQ(elements(c[2]), (Values{-48}));
    c.fill(7);
    EXPECT_EQ(elements(c[1]), (Values{7, 7}));
}

TEST(LVector3, NestedRowsCountTheirOwnBytes) {
    ThreadContext* ctx = current_context();
    const int64_t before = ctx->bytes;
    {
        // The block ends the life of v before the final count, so the last check covers what its
        // destructor gives back.
        LVector3 v;
        v.Resize(2, 0);     // 3 LVector2 objects
        v[1].Resize(1, 0);  // 2 LVector objects
        // The first push makes room for 8 elements. With the unused element 0 that is 9 ints, or
        // 36 bytes. The row arrays carry the same extra slot: 3 objects for two rows and 2 for
        // one.
        v[1][1].push(4);    // 9 ints
        EXPECT_EQ(ctx->bytes - before,
                  3 * static_cast<int64_t>(sizeof(LVector2)) + 2 * sizeof(LVector) + 9 * 4);
        EXPECT_EQ(printed([&](FILE* f) { v.print(f, "L", 2, 4); }),
                  "L(2)L[1](1)\n        L[1][1]\n    1 |  4\nL[2](0)");
    }
    EXPECT_EQ(ctx->bytes, before);
}

}  // namespace
