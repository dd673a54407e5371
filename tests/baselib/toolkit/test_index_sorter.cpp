/*
 * Checks sorts that arrange the item numbers 1..n in an LVector and learn about the items solely
 * through a subclass's before(i, j). The parameterized tests reach the routines through a table of
 * function pointers, so one body covers them all, and its stable flag switches on a stricter order
 * check. One sorter answers from a key vector and counts the questions for the tests of comparison
 * counts; another raises an error midway, to show that the trace depth is restored. A last test
 * covers sign_of at zeros, infinities and NaN.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <ostream>
#include <random>
#include <vector>

#include "LogCapture.h"
#include "containers/LVector.h"
#include "runtime/ErrorEntries.h"
#include "runtime/RTException.h"
#include "runtime/ThreadContext.h"
#include "runtime/TraceStack.h"
#include "toolkit/IndexSorter.h"

namespace {

/// Orders items 1..n by an integer key, smaller first; counts the questions.
class KeySorter : public IndexSorter {
public:
    explicit KeySorter(std::vector<int> keys) : keys_(std::move(keys)) {}
    // Items are 1-based, so item i has keys_[i - 1]. The strict less-than answers false both ways
    // for a tie, which the stability checks rely on.
    bool before(int i, int j) override {
        ++comparisons;
        EXPECT_GE(i, 1);
        EXPECT_GE(j, 1);
        EXPECT_LE(i, static_cast<int>(keys_.size()));
        EXPECT_LE(j, static_cast<int>(keys_.size()));
        return keys_[i - 1] < keys_[j - 1];
    }
    int key(int item) const { return keys_[item - 1]; }
    long comparisons = 0;

private:
    std::vector<int> keys_;
};

/// Raises an error on the given comparison.
class FailingSorter : public IndexSorter {
public:
    explicit FailingSorter(int fail_at) : fail_at_(fail_at) {}
    bool before(int i, int j) override {
        // Counting starts at 1: with fail_at 4, three comparisons are answered and the fourth
        // raises.
        if (++count_ == fail_at_) uncle("Sorter failed");
        return i > j;
    }

private:
    int fail_at_;
    int count_ = 0;
};

// Shifts the 1-based permutation to a 0-based vector, so p[1] becomes v[0].
std::vector<int> as_vector(const LVector& p) {
    std::vector<int> v;
    for (int k = 1; k <= p.length; ++k) v.push_back(p[k]);
    return v;
}

using SortFn = void (*)(IndexSorter&, LVector&, int);

struct SortCase {
    const char* name;
    SortFn sort;
    // Whether items with equal keys must keep their input order.
    bool stable;
};

const SortCase sort_cases[] = {
    {"exchange_sort", &IndexSorter::exchange_sort, false},
    {"insertion_sort", &IndexSorter::insertion_sort, true},
    {"heap_sort", &IndexSorter::heap_sort, false},
};

void PrintTo(const SortCase& c, std::ostream* os) {
    *os << c.name;
}

class IndexSort : public testing::TestWithParam<SortCase> {};

}  // namespace

TEST_P(IndexSort, ThreeKeys) {
    KeySorter sorter({3, 1, 2});
    LVector p;
    GetParam().sort(sorter, p, 3);
    // Item 2 has key 1, item 3 key 2 and item 1 key 3, hence 2, 3, 1.
    EXPECT_EQ(as_vector(p), (std::vector<int>{2, 3, 1}));
}

TEST_P(IndexSort, RandomKeysWithTies) {
    std::mt19937 rng(20240611);
    for (int n : {2, 3, 7, 64, 257, 1000}) {
        std::vector<int> keys(n);
        // For n = 7 the keys are 0..3, so seven items share four values and some must tie.
        for (int& k : keys) k = static_cast<int>(rng() % (n / 2 + 1));  // many ties
        KeySorter sorter(keys);
        LVector p("perm", current_context()->index);
        GetParam().sort(sorter, p, n);
        ASSERT_EQ(p.length, n);
        std::vector<int> got = as_vector(p);

        std::vector<int> sorted = got;
        std::sort(sorted.begin(), sorted.end());
        std::vector<int> identity(n);
        std::iota(identity.begin(), identity.end(), 1);
        EXPECT_EQ(sorted, identity) << "not a permutation, n = " << n;
        for (int k = 1; k < n; ++k) {
            // Asks whether the later item belongs before the earlier one; the opposite question
            // would wrongly fail on ties.
            EXPECT_FALSE(sorter.before(got[k], got[k - 1])) << "n = " << n << " k = " << k;
        }
        if (GetParam().stable) {
            std::vector<int> expected = identity;
            std::stable_sort(expected.begin(), expected.end(),
                             [&](int a, int b) { return keys[a - 1] < keys[b - 1]; });
            EXPECT_EQ(got, expected) << "n = " << n;
        }
    }
}

TEST_P(IndexSort, EmptyAndSingleItem) {
    KeySorter sorter({5});
    LVector p(4);  // a stale permutation of another length
    // A negative count must behave like zero and also clear the stale length.
    for (int n : {0, -3}) {
        GetParam().sort(sorter, p, n);
        EXPECT_EQ(p.length, 0);
    }
    LVector fresh;
    GetParam().sort(sorter, fresh, 0);
    EXPECT_EQ(fresh.length, 0);
    EXPECT_EQ(sorter.comparisons, 0);

    GetParam().sort(sorter, p, 1);
    EXPECT_EQ(as_vector(p), (std::vector<int>{1}));
    EXPECT_EQ(sorter.comparisons, 0);
}

TEST_P(IndexSort, ReusesAndResizesThePermutation) {
    KeySorter sorter({4, 3, 2, 1, 0});
    LVector p(2, 50);  // room for more, but the wrong length
    // 99 is no valid item here, so a sort that started from the old contents would fail the range
    // checks in before().
    p[1] = 99;
    GetParam().sort(sorter, p, 5);
    EXPECT_EQ(as_vector(p), (std::vector<int>{5, 4, 3, 2, 1}));
    // A second sort of the same size starts again from 1..n.
    GetParam().sort(sorter, p, 5);
    EXPECT_EQ(as_vector(p), (std::vector<int>{5, 4, 3, 2, 1}));
}

TEST_P(IndexSort, ComparisonErrorPropagatesAndUnwindsTheTrace) {
    ThreadContext* ctx = current_context();
    FILE* saved_out = ctx->out;
    MemoryFile out;
    LogCapture log;
    ctx->out = out.get();
    const int depth = ctx->trace->depth();
    // Ordering ten items takes at least nine comparisons, so the fourth is reached in each
    // routine.
    FailingSorter sorter(4);
    LVector p;
    EXPECT_THROW(GetParam().sort(sorter, p, 10), RTException);
    EXPECT_EQ(ctx->trace->depth(), depth);
    // The stream belongs to the local MemoryFile, so the context must not keep it after the test.
    ctx->out = saved_out;
}

INSTANTIATE_TEST_SUITE_P(Routines, IndexSort, testing::ValuesIn(sort_cases),
                         [](const testing::TestParamInfo<SortCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(IndexSorter, EqualKeysKeepInputOrderInInsertionSort) {
    KeySorter sorter({2, 1, 2, 1, 2});
    LVector p;
    IndexSorter::insertion_sort(sorter, p, 5);
    // Items 2 and 4 have key 1, items 1, 3 and 5 key 2; both groups stay in input order.
    EXPECT_EQ(as_vector(p), (std::vector<int>{2, 4, 1, 3, 5}));
}

TEST(IndexSorter, ComparisonCounts) {
    const int n = 512;
    std::vector<int> ascending(n);
    std::iota(ascending.begin(), ascending.end(), 0);

    KeySorter ordered(ascending);
    LVector p;
    IndexSorter::insertion_sort(ordered, p, n);
    EXPECT_EQ(ordered.comparisons, n - 1);  // linear on ordered input

    KeySorter all_pairs(ascending);
    IndexSorter::exchange_sort(all_pairs, p, n);
    // One question for each pair: 512 * 511 / 2 = 130816.
    EXPECT_EQ(all_pairs.comparisons, static_cast<long>(n) * (n - 1) / 2);

    std::vector<int> shuffled = ascending;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
    KeySorter heap(shuffled);
    IndexSorter::heap_sort(heap, p, n);
    // Each of the n/2 + n-1 sift-downs makes at most 2 log2(n) comparisons.
    EXPECT_LE(heap.comparisons, static_cast<long>(3 * n / 2) * 2 * 9);
    // The keys are distinct, so the order can be checked as strictly ascending.
    for (int k = 1; k < n; ++k) EXPECT_LT(heap.key(p[k]), heap.key(p[k + 1]));
}

// The sign is -1 just where x < 0 holds. That comparison is false for -0.0 and for NaN, so both
// give 1.
TEST(SignOf, NegativeOnlyBelowZero) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double x;
        double sign;
    };
    const Case cases[] = {{-2.5, -1.0}, {-1e-300, -1.0}, {-inf, -1.0}, {0.0, 1.0},
                          {-0.0, 1.0},  {3.0, 1.0},      {inf, 1.0},   {nan, 1.0}};
    for (const Case& c : cases) EXPECT_EQ(sign_of(c.x), c.sign) << c.x;
}
