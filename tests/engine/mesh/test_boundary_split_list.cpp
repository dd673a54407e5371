// The boundary split list: record 1 is the split being made; opening a
// record moves the others back and never keeps more than six; a record
// holds at most two side entries; rotating brings an older record to the
// front without changing the count.

#include <gtest/gtest.h>

#include "mesh/BoundarySplitList.h"

TEST(BoundarySplitList, RecordsMoveBackAndTheOldestFallsOffAfterSix) {
    BoundarySplitList list;
    EXPECT_EQ(list.count, 1);
    EXPECT_EQ(list.add_side(11, 1, 12, 1), 1);
    EXPECT_EQ(list.add_side(13, 2, 14, 3), 2);
    EXPECT_EQ(list.add_side(15, 1, 16, 1), 0);  // full: nothing indexes past two
    list.set_axis(7, 8);
    EXPECT_EQ(list[1].nsides, 2);
    EXPECT_EQ(list[1].cellB[1], 14);
    EXPECT_EQ(list[1].faceB[1], 3);
    // Each new record pushes the split's record one place back.
    for (int k = 2; k <= 6; ++k) {
        list.open_record();
        EXPECT_EQ(list.count, k);
        EXPECT_EQ(list[1].nsides, 0);
        list.add_side(100 + k, 1, 200 + k, 1);
        EXPECT_EQ(list[k].axis[0], 7) << k;
    }
    // A seventh drops the oldest: the first split's record is gone.
    list.open_record();
    EXPECT_EQ(list.count, 6);
    for (int k = 2; k <= 6; ++k) EXPECT_EQ(list[k].cellA[0], 100 + 8 - k) << k;
    // Rotating four levels brings record 5 to the front.
    list.rotate(4);
    EXPECT_EQ(list.count, 6);
    EXPECT_EQ(list[1].cellA[0], 100 + 3);
    EXPECT_EQ(list[2].nsides, 0);
    EXPECT_EQ(list[3].cellA[0], 106);
    list.reset();
    EXPECT_EQ(list.count, 1);
    EXPECT_EQ(list[1].nsides, 0);
    EXPECT_EQ(list[2].cellA[0], 0);
}
