/*
 * Checks how a PointTable sizes, zeroes, keeps and drops its record array through create, resize,
 * release and free. The tests take a table through a sequence of calls and read count, capacity
 * and points directly after them. all_zero tells a freshly made array from one whose records were
 * kept.
 */
#include <gtest/gtest.h>

#include "toolkit/PointTable.h"

namespace {

bool all_zero(const PointTable& t) {
    // Runs to capacity inclusive, so record 0 is checked too and the array must hold capacity + 1
    // records. points must not be null.
    for (int i = 0; i <= t.capacity; ++i) {
        const LocalPoint& p = t.points[i];
        if (p.P != 0 || p.Q != 0 || p.R != 0 || p.S != 0 || p.weight != 0) return false;
    }
    return true;
}

TEST(PointTable, CreateTakesTheLargerOfCountAndCapacity) {
    struct Case {
        int n, cap, count, capacity;
        bool array;
    };
    const Case cases[] = {
        {3, 0, 3, 3, true}, {2, 6, 2, 6, true}, {0, 0, 0, 0, false}, {0, 4, 0, 4, true}};
    for (const Case& c : cases) {
        PointTable t;
        t.create(c.n, c.cap);
        EXPECT_EQ(t.count, c.count);
        EXPECT_EQ(t.capacity, c.capacity);
        EXPECT_EQ(t.points != nullptr, c.array) << c.n << "," << c.cap;
        // The case {0, 0} leaves points null, and all_zero would read record 0 through it.
        if (t.points) {
            EXPECT_TRUE(all_zero(t));
        }
    }
}

TEST(PointTable, GrowingDropsTheRecordsAndShrinkingKeepsThem) {
    PointTable t(3, 3);
    t[1] = {0.5, 0.25, 0.25, 0, 1};
    t[3].weight = 2;
    const LocalPoint* before = t.points;

    t.resize(2, 0);  // within the capacity: same array, same records
    EXPECT_EQ(t.count, 2);
    EXPECT_EQ(t.capacity, 3);
    EXPECT_EQ(t.points, before);
    EXPECT_EQ(t[1].P, 0.5);
    // Record 3 lies beyond the new count of 2 but within the capacity of 3, so it must survive.
    EXPECT_EQ(t[3].weight, 2);

    t.resize(5, 8);  // larger: a fresh zeroed array
    EXPECT_EQ(t.count, 5);
    EXPECT_EQ(t.capacity, 8);
    EXPECT_TRUE(all_zero(t));
}

TEST(PointTable, ResizeOfAnEmptyTableAllocates) {
    PointTable t;
    t.resize(4, 0);
    EXPECT_EQ(t.count, 4);
    EXPECT_EQ(t.capacity, 4);
    ASSERT_NE(t.points, nullptr);
    EXPECT_TRUE(all_zero(t));
}

TEST(PointTable, ReleaseAndFreeEmptyTheTable) {
    PointTable a(2, 2);
    a.release();
    EXPECT_EQ(a.points, nullptr);
    EXPECT_EQ(a.capacity, 0);
    a.release();  // again: nothing held, nothing freed
    PointTable b(2, 2);
    b.free();
    EXPECT_EQ(b.points, nullptr);
    b.create(1, 1);  // usable again
    EXPECT_EQ(b.count, 1);
    b.create(3, 0);  // a second create frees the first array
    EXPECT_EQ(b.capacity, 3);
}

}  // namespace
