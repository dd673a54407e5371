// Sparse index vectors (LDVector, LLVector, LBVector), their nested forms and
// the LClist ring.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "IntVectorTesting.h"
#include "LogCapture.h"
#include "containers/LBVector.h"
#include "containers/LClist.h"
#include "containers/LDVector.h"
#include "containers/LLVector.h"
#include "containers/LVector.h"
#include "runtime/BString.h"
#include "runtime/RTException.h"
#include "runtime/RuntimeSettings.h"
#include "runtime/ThreadContext.h"
#include "runtime/TraceStack.h"

namespace {

using SparseIndex = ByteBalanced;

// Values are converted to int64_t, so fractions are lost: a stored 1.5 is seen as 1. Compare
// value[] directly where the fraction matters.
template <class Row>
std::vector<std::pair<int32_t, int64_t>> entries(const Row& v) {
    std::vector<std::pair<int32_t, int64_t>> out;
    for (int32_t p = 1; p <= v.length; ++p) out.emplace_back(v.index[p], v.value[p]);
    return out;
}

using Entries = std::vector<std::pair<int32_t, int64_t>>;

/// Fills an LDVector with ascending indices (value = 10 x index).
void fill_ascending(LDVector& v, std::initializer_list<int32_t> keys) {
    // Push appends without looking at the order, so the keys must be listed in ascending order for
    // the searches to work.
    for (int32_t k : keys) v.push(k, 10.0 * k);
}

/// The search the cursor contract describes, stepping forward only.
bool forward_locate(const LDVector& v, int32_t key, int32_t& cursor) {
    // A slow reference for locate. The cursor must be 0 or a position whose index is at most the
    // key, since the loop never steps back.
    const int32_t n = v.length;
    if (n == 0 || key < v.index[1]) {
        cursor = 0;
        return false;
    }
    if (key > v.index[n]) {
        cursor = n;
        return false;
    }
    int32_t p = cursor;
    while (p < n && v.index[p + 1] <= key) cursor = ++p;
    // Here p is at least 1: the key is not below index[1], so a cursor of 0 has been stepped
    // forward at least once.
    return v.index[p] == key;
}

// ---- LDVector storage -------------------------------------------------------

TEST_F(SparseIndex, CreateCountsBothArraysAndXresizeNeverShrinks) {
    LDVector v("row", ThreadIndex{-1});
    // A limit below the length is raised to it, so 0 becomes 3. Four slots are allocated, as slot
    // 0 comes on top: 4 x 4 bytes of indices and 4 x 8 of values, 48 in total.
    v.create(3, 0);
    EXPECT_EQ(v.limit, 3);
    EXPECT_EQ(v.length, 3);
    EXPECT_EQ(v.owner, ctx->index);
    EXPECT_EQ(ctx->bytes, 4 * 4 + 4 * 8);
    for (int p = 0; p <= 3; ++p) EXPECT_EQ(v.index[p], 0) << p;

    v.index[2] = 7;
    v.value[2] = 2.5;
    v.xresize(1, 2);  // smaller: storage and limit kept
    EXPECT_EQ(v.limit, 3);
    EXPECT_EQ(v.length, 1);
    EXPECT_EQ(ctx->bytes, 48);

    // The length is 1 when this call grows the arrays, yet entry 2 survives: entries beyond the
    // length are carried over as well.
    v.xresize(2, 6);  // grows: entries copied, new ones zero, counter moved
    EXPECT_EQ(v.limit, 6);
    EXPECT_EQ(v.index[2], 7);
    EXPECT_EQ(v.value[2], 2.5);
    EXPECT_EQ(v.index[6], 0);
    EXPECT_EQ(ctx->bytes, 7 * 12);

    v.xresize(0, 0);  // the engine's "clear"
    EXPECT_EQ(v.limit, 6);
    v.release();
    EXPECT_EQ(v.limit, 0);
    EXPECT_EQ(v.index, nullptr);
    // Release drops the storage but keeps the name, so the vector can be used again under it.
    EXPECT_EQ(v.name, std::string("row"));

    LDVector none;
    // With nothing to allocate the arrays stay null and the vector takes no owner.
    none.create(0, -1);
    EXPECT_EQ(none.index, nullptr);
    EXPECT_EQ(none.owner, -1);
    EXPECT_EQ(ctx->bytes, 0);
}

TEST_F(SparseIndex, AppendsGrowByAQuarterPlusEight) {
    LDVector v;
    v.create(4, 4);
    // This sets the length to 0 and keeps the limit of 4, so the next four pushes fit without
    // growth and the fifth is the one that grows.
    v.xresize(0, 0);
    for (int k = 1; k <= 4; ++k) v.push(k, k);
    EXPECT_EQ(v.limit, 4);
    EXPECT_EQ(v.push(5, 5), 5);
    EXPECT_EQ(v.limit, 13);  // 4 x 5 / 4 + 8
    EXPECT_EQ(ctx->bytes, 14 * 12);
    EXPECT_EQ(entries(v), (Entries{{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}}));

    LDVector w;
    std::vector<int32_t> limits;
    for (int k = 1; k <= 19; ++k) {
        w.push(k, 0);
        if (limits.empty() || limits.back() != w.limit) limits.push_back(w.limit);
    }
    // The quarter is an integer division: 0 + 8 = 8, then 8 x 5 / 4 + 8 = 18, then 18 x 5 / 4 = 22
    // and 8 more make 30.
    EXPECT_EQ(limits, (std::vector<int32_t>{8, 18, 30}));
}

TEST_F(SparseIndex, NegativeLengthIsRefused) {
    LDVector v;
    // The length is rejected before any storage is made, which the unchanged limit of 0 shows.
    EXPECT_NE(error_message([&] { v.xresize(-1, 4); }), "no error");
    EXPECT_EQ(v.limit, 0);
    LLVector w;
    EXPECT_NE(error_message([&] { w.create(-2, 0); }), "no error");
}

TEST_F(SparseIndex, ReleaseOfAnOverwrittenEntryZeroResetsItAndASecondReleaseFrees) {
    struct Case {
        const char* what;
        int32_t index0;
        double value0;
    };
    // Either half of entry 0 is enough to fail the test. It is exact, so 1e-300 counts as an
    // overwrite, and a NaN is caught although it compares unequal to everything.
    const Case cases[] = {{"index", 3, 0.0},
                          {"value", 0, 1e-300},
                          {"nan", 0, std::numeric_limits<double>::quiet_NaN()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LDVector v;
        v.create(2, 5);
        v.index[0] = c.index0;
        v.value[0] = c.value0;
        LogCapture log;
        // The exception is caught by hand because its category is checked too, not just the
        // message.
        try {
            v.release();
            ADD_FAILURE() << "no error";
        } catch (const RTException& e) {
            EXPECT_STREQ(e.message.get(), "LDVector[0] corrupt!");
            EXPECT_EQ(e.category, stop_exec);
        }
        // The throwing release has already put entry 0 back to zero while keeping the storage and
        // the counter. That is why the second call below succeeds and frees the vector.
        EXPECT_EQ(v.index[0], 0);
        EXPECT_EQ(v.value[0], 0.0);
        EXPECT_EQ(v.limit, 5) << "storage kept";
        EXPECT_EQ(v.length, 2);
        EXPECT_EQ(ctx->bytes, 6 * 12);
        EXPECT_EQ(error_message([&] { v.release(); }), "no error");
        EXPECT_EQ(v.limit, 0);
        EXPECT_EQ(ctx->bytes, 0);
    }
}

TEST_F(SparseIndex, CopyScaleMoveAndNegate) {
    LDVector a("a", ThreadIndex{-1});
    fill_ascending(a, {1, 4, 9});
    LDVector b;
    b = a;
    EXPECT_EQ(entries(b), entries(a));
    EXPECT_EQ(b.limit, a.limit) << "grown to the source's limit";
    // Assigning a vector to itself must leave it intact, so its arrays may not be freed or cleared
    // before they are read.
    b = b;
    EXPECT_EQ(entries(b), entries(a));

    LDVector c;
    c.scaled(a, -0.5);
    EXPECT_EQ(entries(c), (Entries{{1, -5}, {4, -20}, {9, -45}}));
    // Source and target may be the same vector: each value is doubled in place, -5 to -10, and the
    // indices stay.
    c.scaled(c, 2.0);
    EXPECT_EQ(entries(c), (Entries{{1, -10}, {4, -40}, {9, -90}}));

    LDVector d;
    const int64_t before = ctx->bytes;
    // The arrays change hands without being copied. The bytes stay counted, and the source is left
    // empty so that they are not freed twice.
    d.move(a);
    EXPECT_EQ(ctx->bytes, before) << "a move counts nothing";
    EXPECT_EQ(a.index, nullptr);
    EXPECT_EQ(a.length, 0);
    EXPECT_EQ(a.limit, 0);
    EXPECT_EQ(d.length, 3);
    d.move(c);  // releases d's own storage first
    EXPECT_EQ(entries(d), (Entries{{1, -10}, {4, -40}, {9, -90}}));

    LDVector z;
    z.push(3, 0.0);
    z.push(4, 1.5);
    z.negate();
    EXPECT_TRUE(std::signbit(z.value[1])) << "0.0 becomes -0.0";
    EXPECT_EQ(z.value[2], -1.5);
}

// ---- LDVector searches ------------------------------------------------------

TEST_F(SparseIndex, LocateBoundaryCases) {
    LDVector empty;
    // The starting value is nonsense for an empty vector on purpose: locate must still set it to
    // 0.
    int32_t cursor = 5;
    EXPECT_FALSE(empty.locate(3, cursor));
    EXPECT_EQ(cursor, 0);

    LDVector v;
    fill_ascending(v, {2, 5, 9, 14});
    struct Case {
        const char* what;
        int32_t key, cursor_in;
        bool found;
        int32_t cursor_out;
    };
    // On a miss the cursor is the last position whose index is below the key: 7 lies between 5 and
    // 9, so it stops at 2. A cursor already past the key, as with 6 from position 3, is not moved
    // back. One outside the vector, such as 77, makes the search start afresh.
    const Case cases[] = {
        {"the last key", 14, 0, true, 4},        {"above the last", 20, 0, false, 4},
        {"below the first", 1, 3, false, 0},     {"between two", 7, 0, false, 2},
        {"from a cursor", 9, 2, true, 3},        {"at the cursor", 5, 2, true, 2},
        {"the first key", 2, 0, true, 1},        {"cursor beyond key", 6, 3, false, 3},
        {"cursor out of range", 9, 77, true, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int32_t cur = c.cursor_in;
        EXPECT_EQ(v.locate(c.key, cur), c.found);
        EXPECT_EQ(cur, c.cursor_out);
    }
}

TEST_F(SparseIndex, LocateWithALongTailAgreesWithTheForwardStep) {
    // A fixed seed makes a failure repeatable on the same library.
    std::mt19937 rng(20240611);
    LDVector v;
    int long_tails = 0;
    for (int trial = 0; trial < 400; ++trial) {
        v.xresize(0, 0);
        const int n = std::uniform_int_distribution<int>(0, 60)(rng);
        int32_t key = 0;
        for (int p = 1; p <= n; ++p) {
            // Steps of 1 to 4 keep the indices strictly ascending and leave gaps, so the probes
            // produce both hits and misses.
            key += std::uniform_int_distribution<int>(1, 4)(rng);
            v.push(key, p);
        }
        for (int probe = 0; probe < 40; ++probe) {
            // The range reaches below the first index and above the last one, which covers both
            // early exits of the search.
            const int32_t k = std::uniform_int_distribution<int>(-2, key + 3)(rng);
            // A valid cursor: 0 or a position whose index is at most the key.
            int32_t start = 0;
            if (n > 0 && k >= v.index[1]) {
                int32_t last = 1;
                while (last < n && v.index[last + 1] <= k) ++last;
                start = std::uniform_int_distribution<int>(0, last)(rng);
            }
            // Counts the probes that start with more than ten entries still ahead, out of 400 x 40
            // = 16000. The total is checked after the loop, so that a change to the random ranges
            // cannot quietly leave these cases out.
            if (n - start > 10) ++long_tails;
            int32_t fast = start;
            int32_t slow = start;
            const bool found = v.locate(k, fast);
            // The answer is compared as well as the cursor, since callers use the cursor even when
            // the key was not found.
            ASSERT_EQ(found, forward_locate(v, k, slow)) << "key " << k << " from " << start;
            ASSERT_EQ(fast, slow) << "key " << k << " from " << start;
            // The contract: the last position whose index is at most the key.
            if (fast > 0) {
                ASSERT_LE(v.index[fast], k);
            }
            if (fast < n) {
                ASSERT_GT(v.index[fast + 1], k);
            }
        }
    }
    EXPECT_GT(long_tails, 1000) << "the binary-search branch was exercised";
}

TEST_F(SparseIndex, LocateThenInsertKeepsARowOrdered) {
    // The sparse matrix's store: overwrite a found entry, else insert after the cursor.
    LDVector row;
    std::mt19937 rng(7);
    std::vector<int32_t> keys(200);
    // 200 draws from 120 possible keys must repeat some, so both the overwrite and the insert path
    // are taken.
    for (int32_t& k : keys) k = std::uniform_int_distribution<int>(1, 120)(rng);
    for (int32_t k : keys) {
        int32_t cursor = 0;
        if (row.locate(k, cursor)) {
            row.value[cursor] += 1.0;
        } else {
            // After a miss the cursor marks the last smaller index, so the next position is the
            // one that keeps the order. For an empty row or a key below the first it is 0, and the
            // entry goes in at 1.
            row.insert_at(cursor + 1, k, 1.0);
        }
    }
    std::vector<int32_t> distinct = keys;
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    ASSERT_EQ(row.length, static_cast<int32_t>(distinct.size()));
    // Each store adds 1.0, whether to a new or an existing entry, so a lost or doubled store would
    // change the sum of 200.
    EXPECT_DOUBLE_EQ(row.total(), 200.0) << "every store counted once";
    for (int32_t p = 1; p <= row.length; ++p) EXPECT_EQ(row.index[p], distinct[p - 1]);
}

TEST_F(SparseIndex, BracketAndBracketFrom) {
    LDVector v;
    fill_ascending(v, {10, 20, 30, 40, 50});
    struct Case {
        int32_t key, low, high, result;
    };
    // Zero bounds mean the whole vector. The result is the last position whose index is at most
    // the key, held within the bounds: 25 gives 2, and 5 gives 1 though it is below index 10. 20
    // searched from position 3 stays at 3, and 45 within 1 to 3 ends at 3.
    const Case cases[] = {{25, 0, 0, 2}, {5, 0, 0, 1},  {60, 0, 0, 5}, {40, 0, 0, 4},
                          {20, 3, 0, 3}, {45, 1, 3, 3}, {35, 2, 5, 3}, {10, 0, 0, 1}};
    for (const Case& c : cases) {
        EXPECT_EQ(v.bracket(c.key, c.low, c.high), c.result)
            << c.key << " in " << c.low << ".." << c.high;
    }
    LDVector empty;
    EXPECT_EQ(empty.bracket(3), 0);

    // The cursor is optional; with a null pointer the whole vector is searched and no position is
    // kept.
    EXPECT_EQ(v.bracket_from(35, nullptr), 3);
    struct FromCase {
        int32_t key, cursor_in, result;
    };
    const FromCase from[] = {
        {35, 0, 3},   // no position yet: a full search
        {15, 3, 1},   // the cursor lies above the key: searched below it
        {30, 2, 2},   // the next index equals the key: the cursor is kept
        {25, 2, 2},   // the key lies in the cursor's interval
        {45, 2, 4},   // beyond the next index: searched above
        {55, 5, 5},   // at the length
        {35, 99, 3},  // out of range: a full search
    };
    for (const FromCase& c : from) {
        int32_t cursor = c.cursor_in;
        EXPECT_EQ(v.bracket_from(c.key, &cursor), c.result) << c.key << " from " << c.cursor_in;
        // The position found is written back to the cursor, ready for the next nearby key.
        EXPECT_EQ(cursor, c.result);
    }
}

// ---- LDVector ordered stores ------------------------------------------------

TEST_F(SparseIndex, SetOverwritesAndInsertsInOrder) {
    LDVector v;
    EXPECT_EQ(v.set(5, 1.0), 1) << "an empty vector appends";
    EXPECT_EQ(v.set(9, 2.0), 2);
    // 7 goes between 5 and 9 at position 2. The later set of 1 moves it to position 3, where the
    // overwrite below finds it.
    EXPECT_EQ(v.set(7, 3.0), 2);
    EXPECT_EQ(v.set(1, 4.0), 1);
    EXPECT_EQ(v.set(7, 30.0), 3) << "an existing index gets the new value";
    EXPECT_EQ(entries(v), (Entries{{1, 4}, {5, 1}, {7, 30}, {9, 2}}));

    // Insertion into a full vector grows it once and keeps every entry.
    LDVector full;
    full.create(0, 3);
    full.set(10, 1);
    full.set(30, 3);
    full.set(40, 4);
    // The three slots are taken, so this insertion first grows the limit to 3 x 5 / 4 + 8 = 11 and
    // then makes room at position 2.
    EXPECT_EQ(full.set(20, 2), 2);
    EXPECT_EQ(full.limit, 11);
    EXPECT_EQ(entries(full), (Entries{{10, 1}, {20, 2}, {30, 3}, {40, 4}}));
}

TEST_F(SparseIndex, InsertAtRemoveAtAndRemove) {
    LDVector v;
    fill_ascending(v, {1, 3});
    EXPECT_EQ(v.insert_at(3, 8, 80.0), 3) << "length+1 appends";
    EXPECT_EQ(v.insert_at(2, 2, 20.0), 2);
    // The vector has four entries here, so position 9 is not used as given: the entry is appended
    // at 5, leaving no gap.
    EXPECT_EQ(v.insert_at(9, 9, 90.0), 5) << "beyond the length answers the new length";
    EXPECT_EQ(entries(v), (Entries{{1, 10}, {2, 20}, {3, 30}, {8, 80}, {9, 90}}));
    // Position 0 is refused with an error, unlike a position that is too high, and the length
    // stays at 5.
    EXPECT_NE(error_message([&] { v.insert_at(0, 0, 0.0); }), "no error");
    EXPECT_EQ(v.length, 5);

    // Removing at a position outside 1 to length is silently ignored, as is removing an index that
    // is absent, like 42 below.
    v.remove_at(0);
    v.remove_at(6);
    EXPECT_EQ(v.length, 5);
    v.remove_at(2);
    v.remove(8);
    v.remove(42);
    EXPECT_EQ(entries(v), (Entries{{1, 10}, {3, 30}, {9, 90}}));
    EXPECT_EQ(v.find(9), 3);
    EXPECT_EQ(v.find(4), 0);
}

TEST_F(SparseIndex, PushUniqueReusesIndexZeroSlotsOnly) {
    LDVector v;
    EXPECT_EQ(v.push_unique(4, 1.0), 1);
    // An index of 0 marks a free slot. The vector now has such slots at 2 and 4, which push_unique
    // fills in that order before it appends again.
    v.push(0, 0.0);
    v.push(6, 3.0);
    v.push(0, 0.0);
    EXPECT_EQ(v.push_unique(6, 99.0), 3) << "found: value untouched";
    EXPECT_EQ(v.value[3], 3.0);
    EXPECT_EQ(v.push_unique(8, 5.0), 2) << "the first index-0 slot";
    EXPECT_EQ(v.push_unique(9, 6.0), 4);
    EXPECT_EQ(v.push_unique(10, 7.0), 5) << "no free slot left: appended";
    EXPECT_EQ(entries(v), (Entries{{4, 1}, {8, 5}, {6, 3}, {9, 6}, {10, 7}}));
}

TEST_F(SparseIndex, InsertByValueKeepsValuesAscending) {
    LDVector v;
    EXPECT_EQ(v.insert_by_value(1, 5.0), 1) << "an empty vector appends";
    EXPECT_EQ(v.insert_by_value(2, 9.0), 2);
    EXPECT_EQ(v.insert_by_value(3, 7.0), 2);
    EXPECT_EQ(v.insert_by_value(4, 9.0), 3) << "equal to the last: nothing inserted";
    EXPECT_EQ(v.insert_by_value(5, 1.0), 1);
    // No comparison with a NaN is true, so it has no place in the order. The answer is 0 and the
    // vector is unchanged.
    EXPECT_EQ(v.insert_by_value(6, std::nan("")), 0);
    EXPECT_EQ(entries(v), (Entries{{5, 1}, {1, 5}, {3, 7}, {2, 9}}));
}

TEST_F(SparseIndex, SumsSortsAndOrder) {
    LDVector empty;
    EXPECT_EQ(empty.total(), 0.0);
    EXPECT_EQ(empty.sum_abs(), 0.0);
    EXPECT_EQ(empty.norm(), 0.0);

    LDVector v;
    v.push(7, 3.0);
    v.push(2, -4.0);
    v.push(5, 12.0);
    EXPECT_EQ(v.total(), 11.0);
    EXPECT_EQ(v.sum_abs(), 19.0);
    // The root of 9 + 16 + 144 = 169 is exactly 13, so the exact comparison is justified.
    EXPECT_EQ(v.norm(), 13.0);  // 3-4-12 is a Pythagorean quadruple

    LVector order;
    // The result lists positions, not values, from the smallest value up: -4 is at 2, 3 at 1 and
    // 12 at 3. The vector itself is not reordered.
    v.order_by_value(order);
    EXPECT_EQ(order.length, 3);
    EXPECT_EQ((std::vector<int32_t>{order[1], order[2], order[3]}),
              (std::vector<int32_t>{2, 1, 3}));
    EXPECT_EQ(entries(v), (Entries{{7, 3}, {2, -4}, {5, 12}})) << "unchanged";

    v.sort_by_index();
    EXPECT_EQ(entries(v), (Entries{{2, -4}, {5, 12}, {7, 3}}));
    v.sort_by_value();
    EXPECT_EQ(entries(v), (Entries{{2, -4}, {7, 3}, {5, 12}}));

    // Heap order on a longer row matches a sort of the values.
    LDVector w;
    std::mt19937 rng(3);
    for (int p = 1; p <= 40; ++p) w.push(p, std::uniform_real_distribution<double>(-1, 1)(rng));
    w.order_by_value(order);
    for (int k = 1; k < 40; ++k) EXPECT_LE(w.value[order[k]], w.value[order[k + 1]]);
    order.release();
}

TEST_F(SparseIndex, LDVectorPrint) {
    LDVector empty;
    EXPECT_EQ(printed([&](FILE* f) { empty.print(f, "E", 4, 3); }), "\n        E\n    1 | \n");
    LDVector v;
    v.push(3, 1.5);
    v.push(12, -2.0);
    v.push(40, 0.25);
    BString one, two, three;
    // The expected value texts come from the same formatter with the same digit count, so this
    // test checks the layout around them and not the number format.
    one.format_double(4, false, false, 1.5);
    two.format_double(4, false, false, -2.0);
    three.format_double(4, false, false, 0.25);
    const std::string expected = std::string("\n        T\n    1 |  (     3)") + one.c_str() +
                                 " (    12)" + two.c_str() + "\n    3 |  (    40)" + three.c_str() +
                                 "\n";
    EXPECT_EQ(printed([&](FILE* f) { v.print(f, "T", 4, 2); }), expected);
    EXPECT_EQ(one.c_str()[0], ' ') << "the value text begins with its sign column";
}

TEST_F(SparseIndex, OwnerCheckLabels) {
    LogCapture log;
    // The settings outlive this test, so the destructor switches both checks off again however the
    // body is left. Otherwise later tests would log mismatches.
    struct Restore {
        ~Restore() {
            runtime_settings().thread_check = false;
            runtime_settings().thread_check_wide = false;
        }
    } restore;
    runtime_settings().thread_check = true;
    LDVector v;
    v.create(2, 0);  // made without an owner: silent unless the check is wide
    EXPECT_EQ(log.text().find("Mismatch"), std::string::npos);
    // A foreign owner is forged so that the next two operations, made on thread 0, each report a
    // mismatch under their own label.
    v.owner = 5;
    v.xresize(9, 0);
    EXPECT_NE(log.text().find("Thread Mismatch was 5 is 0("), std::string::npos);
    EXPECT_NE(log.text().find(") in LDVector::xresize\n"), std::string::npos);
    EXPECT_EQ(v.owner, 5) << "growth keeps the owner";
    v.release();
    EXPECT_NE(log.text().find(") in LDVector::release\n"), std::string::npos);

    // The wide check also reports vectors that have no owner yet, here -1. Create logs the
    // mismatch and then takes ownership for the current thread.
    runtime_settings().thread_check_wide = true;
    LLVector w;
    w.create(1, 0);
    EXPECT_NE(log.text().find("Thread Mismatch was -1 is 0("), std::string::npos);
    EXPECT_NE(log.text().find(") in LLVector::create\n"), std::string::npos);
    EXPECT_EQ(w.owner, 0);
    w.release();
}

// ---- LLVector and LBVector --------------------------------------------------

TEST_F(SparseIndex, InsertSortedKeepsTheOldValue) {
    LLVector l;
    LBVector b;
    // The pairs (5,55) and (2,22) repeat an index that is already present and must be dropped,
    // unlike with LDVector::set, which overwrites.
    for (auto [k, v] : {std::pair{5, 50}, {2, 20}, {9, 90}, {5, 55}, {7, 70}, {2, 22}}) {
        l.insert_sorted(k, v);
        b.insert_sorted(k, v);
    }
    const Entries expected{{2, 20}, {5, 50}, {7, 70}, {9, 90}};
    EXPECT_EQ(entries(l), expected);
    EXPECT_EQ(entries(b), expected);
    // Four entries fit in the first limit of 8, so each vector has nine slots: 4 + 4 bytes per
    // slot for LLVector and 4 + 1 for LBVector, 117 in total.
    EXPECT_EQ(ctx->bytes, 9 * 8 + 9 * 5);
}

TEST_F(SparseIndex, LLVectorSearchesAndPairOperations) {
    LLVector v;
    v.push(4, 1);
    v.push(2, 7);
    v.push(4, 9);
    EXPECT_EQ(v.find_index(4), 1);
    EXPECT_EQ(v.find_value(9), 3);
    EXPECT_EQ(v.find(4, 9), 3);
    // Index 2 and value 1 both occur, but in different entries. Both halves must match at the same
    // position, so the answer is 0.
    EXPECT_EQ(v.find(2, 1), 0);
    EXPECT_EQ(v.push_unique(2, 7), 2);
    EXPECT_EQ(v.push_unique(2, 8), 4) << "only the pair matches: appended";
    LLVector slots;
    slots.push(0, 0);
    EXPECT_EQ(slots.push_unique(5, 5), 2) << "no index-0 slot reuse";
    v.remove(4, 9);
    EXPECT_EQ(entries(v), (Entries{{4, 1}, {2, 7}, {2, 8}}));
    // A vector may be appended to itself: the three entries present at the start are added once,
    // even though the length grows meanwhile.
    v.append(v);
    EXPECT_EQ(entries(v), (Entries{{4, 1}, {2, 7}, {2, 8}, {4, 1}, {2, 7}, {2, 8}}));
    EXPECT_EQ(v.insert_at(2, 3, 3), 2);
    v.remove_at(1);
    v.sort_by_index();
    // The sort brings the four entries with index 2 to the front, followed by 3 and 4. Only the
    // ends are checked, which leaves the order among equal indices open.
    EXPECT_EQ(v.index[1], 2);
    EXPECT_EQ(v.index[v.length], 4);

    LLVector copy;
    copy = v;
    EXPECT_EQ(entries(copy), entries(v));
}

TEST_F(SparseIndex, LBVectorTakesBytesAndIsTraced) {
    TraceStack& trace = *ctx->trace;
    const int depth = trace.depth();
    LBVector v;
    v.create(0, 3);
    // Counts first, then the arrays; no name, no owner.
    int32_t head[2];
    // Copying the raw bytes checks the layout itself: the length of 0 must come first and the
    // limit of 3 next.
    std::memcpy(head, &v, sizeof head);
    EXPECT_EQ(head[0], 0);
    EXPECT_EQ(head[1], 3);
    EXPECT_EQ(sizeof(LBVector), 2 * sizeof(int32_t) + 2 * sizeof(void*));
    EXPECT_EQ(ctx->bytes, 4 * 5);
    v.push(10, 300);  // 300 is 44 as a byte
    v.push(11, 255);
    EXPECT_EQ(v.value[1], 44);
    // The searched value is cut to a byte just like the stored one, so 300 finds the 44 left by
    // the push above.
    EXPECT_EQ(v.find_value(44 + 256), 1);
    EXPECT_EQ(v.find(11, -1), 2) << "-1 is 255 as a byte";
    EXPECT_EQ(v.push_unique(10, 44), 1);
    v.insert_at(1, 5, 1);
    v.remove(11, 255);
    EXPECT_EQ(entries(v), (Entries{{5, 1}, {10, 44}}));
    LBVector w;
    w = v;
    w.append(v);
    EXPECT_EQ(w.length, 4);
    w.resize(1, 0);
    EXPECT_EQ(w.length, 1);
    // The depth is compared with the one taken before the vector was made, so one operation that
    // left its name on the stack would show.
    EXPECT_EQ(trace.depth(), depth) << "every traced operation popped its name";
    EXPECT_EQ(printed([&](FILE* f) { v.print(f, "B", 3, 4); }),
              "\n        B\n    1 |  (  5   1) ( 10  44)\n");
    v.release();
    EXPECT_EQ(v.limit, 0);
    // w is freed by its destructor.
}

TEST_F(SparseIndex, LLVectorPrint) {
    LLVector v;
    for (int p = 1; p <= 3; ++p) v.push(p, -p);
    EXPECT_EQ(printed([&](FILE* f) { v.print(f, "L", 2, 2); }),
              "\n        L\n    1 |  ( 1 -1) ( 2 -2)\n    3 |  ( 3 -3)\n");
    LLVector empty;
    EXPECT_EQ(printed([&](FILE* f) { empty.print(f, "L", 2, 2); }), "\n        L\n    1 | \n");
}

TEST_F(SparseIndex, ZeroStoreChecksTestTheLowByte) {
    // LLVector: nothing reset or freed, every further release fails the same way.
    LLVector l;
    l.create(1, 4);
    // 0x1200 and, further down, 0x100 are not zero but end in a zero byte and pass. 0x301 ends in
    // 0x01 and fails.
    l.value[0] = 0x1200;  // low byte zero: accepted
    l.index[0] = 0x301;
    for (int attempt = 0; attempt < 3; ++attempt) {
        EXPECT_EQ(error_message([&] { l.release(); }), "LLVector zero store!");
        // In contrast to LDVector, the bad value stays in slot 0, so repeating the release does
        // not help until it is put right by hand.
        EXPECT_EQ(l.index[0], 0x301);
        EXPECT_EQ(l.limit, 4);
        EXPECT_EQ(ctx->bytes, 5 * 8);
    }
    l.index[0] = 0x100;
    EXPECT_EQ(error_message([&] { l.release(); }), "no error") << "only the low byte is tested";
    EXPECT_EQ(ctx->bytes, 0);

    LBVector b;
    b.create(1, 1);
    b.value[0] = 1;
    const int depth = ctx->trace->depth();
    EXPECT_EQ(error_message([&] { b.release(); }), "LBVector zero store!");
    // The trace must be balanced on the error path too, when release is left by an exception.
    EXPECT_EQ(ctx->trace->depth(), depth);
    EXPECT_EQ(b.limit, 1);
    b.value[0] = 0;
    b.release();

    // A vector whose release keeps failing is still freed when it goes.
    {
        LLVector stuck;
        stuck.create(2, 2);
        stuck.index[0] = 1;
        // The failed release leaves three slots counted. The counter is back at 0 after the block,
        // so the destructor frees them in spite of slot 0.
        EXPECT_NE(error_message([&] { stuck.release(); }), "no error");
    }
    EXPECT_EQ(ctx->bytes, 0);
}

// ---- nested forms -----------------------------------------------------------

TEST_F(SparseIndex, NestedRowsMoveWithTheirStorage) {
    LDVector2 m;
    m.name = "stale";
    m.Create(3, 0);
    EXPECT_EQ(m.name, nullptr) << "Create clears the name";
    EXPECT_EQ(ctx->bytes, 4 * static_cast<int64_t>(sizeof(LDVector)));
    EXPECT_EQ(m[2].owner, -1) << "a row gets no owner before it has storage";
    // The first push gives the row its storage, and with it an owner. Creating the nest allocates
    // just the row records.
    m[2].push(7, 1.5);
    m[2].push(9, 2.5);
    EXPECT_EQ(m[2].owner, ctx->index);
    const int32_t* storage = m[2].index;

    m.Resize(5, 0);
    EXPECT_EQ(m.limit, 5);
    EXPECT_EQ(m[2].index, storage) << "rows move, their arrays stay";
    // The stored values are 1.5 and 2.5; the helper cuts them to whole numbers.
    EXPECT_EQ(entries(m[2]), (Entries{{7, 1}, {9, 2}}));
    EXPECT_EQ(m[2].owner, ctx->index);

    LDVector2 like;
    like.Create_like(m);
    EXPECT_EQ(like.count, 5);
    EXPECT_EQ(like[2].length, 2);
    EXPECT_EQ(like[2].index[1], 0) << "same shape, values zero";

    like.name = "rows";
    // The four rows are set to six entries each and take over the name of the nest, so that the
    // name must be set before this call.
    like.Resize_rows(4, 6);
    for (int r = 1; r <= 4; ++r) {
        EXPECT_EQ(like[r].length, 6);
        EXPECT_STREQ(like[r].name, "rows");
    }

    LDVector2 copy;
    copy = m;
    EXPECT_EQ(entries(copy[2]), entries(m[2]));
    // The row is copied in as a new sixth row after the five copied from m, and the source row
    // keeps its entries.
    EXPECT_EQ(copy.push(m[2]), 6);
    EXPECT_EQ(entries(copy[6]), entries(m[2]));

    m.Release(1);
    like.Release(0);
    EXPECT_EQ(m.rows, nullptr);
}

TEST_F(SparseIndex, NestedReleaseStopsAtACorruptRow) {
    LLVector2 m;
    m.Create(3, 0);
    for (int r = 1; r <= 3; ++r) m[r].push(r, r);
    // Rows are released in ascending order, so the fault in row 2 leaves row 1 freed and row 3
    // untouched. The row array stays, and once the slot is cleared a second Release finishes the
    // job.
    m[2].index[0] = 5;
    EXPECT_EQ(error_message([&] { m.Release(1); }), "LLVector zero store!");
    EXPECT_EQ(m[1].limit, 0) << "released before the fault";
    EXPECT_EQ(m[3].limit, 8) << "not reached";
    ASSERT_NE(m.rows, nullptr);
    m[2].index[0] = 0;
    m.Release(1);
    EXPECT_EQ(m.limit, 0);
}

TEST_F(SparseIndex, NestedPrintHasNoHeader) {
    LLVector2 m;
    m.Create(2, 0);
    m[1].push(1, 2);
    // Each row prints under the label with its number in brackets, and a row without entries still
    // shows its title and first position.
    EXPECT_EQ(printed([&](FILE* f) { m.print(f, "M", 1, 4); }),
              "\n        M[1]\n    1 |  (1 2)\n\n        M[2]\n    1 | \n");
    LDVector2 d;
    d.Create(1, 0);
    EXPECT_EQ(printed([&](FILE* f) { d.print(f, "D", 4, 4); }), "\n        D[1]\n    1 | \n");
}

// ---- LClist -----------------------------------------------------------------

std::vector<int32_t> ring(const LClist& c) {
    // Reads the ring from oldest to newest without changing it. Positions run from 1 to capacity,
    // so the step after the last one goes back to 1.
    std::vector<int32_t> out;
    for (int32_t k = 0, p = c.head; k < c.count(); ++k, p = p == c.capacity ? 1 : p + 1) {
        out.push_back(c.items[p]);
    }
    return out;
}

TEST(LClist, AFullRingDropsItsOldest) {
    LClist c;
    c.create(3);
    c.push(1);
    c.push2(2, 3);
    // The three places are taken, so 4 overwrites the oldest entry, 1, and the ring reads 2, 3, 4.
    // There is no error and no growth.
    c.push(4);
    EXPECT_EQ(ring(c), (std::vector<int32_t>{2, 3, 4}));
    EXPECT_EQ(c.count(), 3);
    EXPECT_EQ(c.find(4), 3);
    EXPECT_EQ(c.find(1), 0);
    // Take removes from the old end and pop from the new end, which leaves 3 as the only element.
    EXPECT_EQ(c.take(), 2);
    EXPECT_EQ(c.pop(), 4);
    EXPECT_EQ(ring(c), (std::vector<int32_t>{3}));
    EXPECT_EQ(c.take(), 3) << "the only element";
    EXPECT_EQ(c.count(), 0);
    // An empty ring has its head at 0, outside the valid positions. Take and pop then answer 0,
    // which looks the same as a stored 0.
    EXPECT_EQ(c.head, 0);
    EXPECT_EQ(c.take(), 0);
    EXPECT_EQ(c.pop(), 0);

    // Wrapping both ways.
    c.push3(5, 6, 7);
    // Three more entries in a full ring of three replace the previous ones completely.
    c.push3(8, 9, 10);
    EXPECT_EQ(ring(c), (std::vector<int32_t>{8, 9, 10}));
    EXPECT_EQ(c.pop(), 10);
    EXPECT_EQ(c.pop(), 9);
    c.push(11);
    EXPECT_EQ(ring(c), (std::vector<int32_t>{8, 11}));
    MemoryFile out;
    c.print(out.get(), "R", 3);
    EXPECT_EQ(out.text(), "\n        R\n  8 11");
}

TEST(LClist, TakeAllResetAndUnallocated) {
    LClist a;
    LClist b;
    a.create(4);
    b.create(2);
    a.push3(1, 2, 3);
    // The target holds two entries, so of 1, 2, 3 the oldest is dropped on the way, while the
    // source still ends up empty.
    b.take_all(a);
    EXPECT_EQ(a.count(), 0);
    EXPECT_EQ(ring(b), (std::vector<int32_t>{2, 3}));
    b.take_all(b);
    EXPECT_EQ(ring(b), (std::vector<int32_t>{2, 3})) << "taking from itself changes nothing";

    int32_t* storage = b.items;
    // Resetting to the same capacity keeps the array and just empties the ring. A different
    // capacity, as in the next reset, changes the size.
    b.reset(2);
    EXPECT_EQ(b.items, storage);
    EXPECT_EQ(b.count(), 0);
    b.reset(5);
    EXPECT_EQ(b.capacity, 5);

    LClist none;
    EXPECT_EQ(error_message([&] { none.push(1); }), "Illegal LClist Not Allocated");
    EXPECT_EQ(none.count(), 0);
    a.push(9);
    // The target is checked before anything leaves the source; otherwise the 9 would be lost when
    // the push failed.
    EXPECT_EQ(error_message([&] { none.take_all(a); }), "Illegal LClist Not Allocated");
    EXPECT_EQ(a.count(), 1) << "nothing taken when it cannot be pushed";
    a.release();
    EXPECT_EQ(a.capacity, 0);
    EXPECT_EQ(a.items, nullptr);
}

}  // namespace
