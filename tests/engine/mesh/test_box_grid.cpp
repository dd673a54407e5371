// The point tolerances derived from a box size, and the uniform box grid:
// its layout, filing, moving, gathering and renumbering of items.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "mesh/BoxGrid.h"
#include "mesh/BoxGridArray.h"
#include "domain/MeshTolerance.h"

namespace {

MeshTolerance with_size(double S) {
    MeshTolerance t;
    t.init();
    if (S > 0) {
        t.bounds.add_point(0, 0, 0);
        t.bounds.add_point(S, S / 2, 0);
    }
    return t;
}

TEST(MeshTolerance, FuzzFollowsTheBoxSize) {
    struct Case {
        double size, fuzz, minimum, expected;
    };
    const Case cases[] = {
        {2, 0, 0, 1e-6},        // 1e-6 already lies in [2e-7, 2e-6]
        {1000, 0, 0, 1e-4},     // two steps up
        {2, 0, 1e-3, 1e-3},     // held at the minimum
        {0, 3e-5, 0, 3e-5},     // no size: a given fuzz stays
        {0, 3e-5, 1e-4, 1e-4},  // ... raised to the minimum
        {1e-3, 0.5, 0, 5e-10},  // a given fuzz brought down into the window
        {5, -1, 0, 1e-6},       // a start with no power of ten in the window
    };
    for (const Case& c : cases) {
        MeshTolerance t = with_size(c.size);
        t.fuzz = c.fuzz;
        t.fuzzmin = c.minimum;
        t.derive();
        // Each step multiplies or divides by 10, so the result is the power
        // of ten to a few rounding errors.
        EXPECT_NEAR(t.fuzz, c.expected, c.expected * 1e-12) << c.size << " " << c.fuzz;
        EXPECT_EQ(t.gridlock, t.fuzz);
        EXPECT_EQ(t.xtol, t.fuzz);
        EXPECT_EQ(t.ztol, t.fuzz);
    }
}

TEST(MeshTolerance, SettingsOverrideTheDerivedValues) {
    MeshTolerance t = with_size(2);
    t.gridlock_set = 5e-5;
    t.yset = 0.25;
    t.derive();
    EXPECT_EQ(t.fuzz, 1e-6);
    EXPECT_EQ(t.gridlock, 5e-5);
    EXPECT_EQ(t.xtol, 5e-5);
    EXPECT_EQ(t.ytol, 0.25);
    EXPECT_EQ(t.ztol, 5e-5);
    EXPECT_EQ(t.shortseg, 1e300);
    EXPECT_EQ(t.afuzz, 0.001);
    MemoryFile out;
    t.print(out.get(), "DOMAIN");
    const std::string text = out.text();
    EXPECT_EQ(text.substr(0, 15), " DOMAIN BOUNDS\n");
    EXPECT_NE(text.find("\nshortseg=1e+300,fuzz=1e-06,afuzz=0.001,gridlock=5e-05\n"),
              std::string::npos)
        << text;
}

DRect3 box(double x0, double y0, double z0, double x1, double y1, double z1) {
    return {x0, y0, z0, x1, y1, z1};
}

TEST(BoxGrid, BuildLimitsTheBoxesPerAxis) {
    BoxGrid g;
    // 101 boxes on x at 0.01; one pass with the factor 101/50 gives 50.
    const double d = g.build(box(0, 0, 0, 1, 1, 0), 2, 0.01);
    EXPECT_EQ(d, 0.01 * double(101.0f / 50.0f));
    EXPECT_EQ(g.nx, 50);
    EXPECT_EQ(g.ny, 50);
    EXPECT_EQ(g.nz, 1);
    EXPECT_EQ(g.radius, 2);
    EXPECT_DOUBLE_EQ(g.x0, -0.001 * d);
    EXPECT_EQ(g.boxes.count, 50);
    EXPECT_EQ(g.boxes[50][50].count, 1);
    // A coarse start needs no scaling.
    EXPECT_EQ(g.build(box(-1, 0, 0, 1, 0.5, 0.2), 0, 0.5), 0.5);
    EXPECT_EQ(g.nx, 5);
    EXPECT_EQ(g.ny, 2);
    EXPECT_EQ(g.nz, 1);
    EXPECT_EQ(g.boxes[3][2][1].length, 0);
    // An edge that is no positive number still lays a grid of at most 50.
    g.build(box(0, 0, 0, 10, 10, 10), 1, 0);
    EXPECT_GE(g.nx, 1);
    EXPECT_LE(g.nx, 50);
}

TEST(BoxGrid, InsertMoveAndKeys) {
    BoxGrid g;
    g.build(box(0, 0, 0, 4, 4, 0), 0, 1);  // 5 x 5 x 1, origin -0.001
    const DPoint3 p{1.5, 2.5, 0};
    EXPECT_EQ(g.box_key(p), 2 | 3 << 8 | 1 << 16);
    EXPECT_EQ(g.insert(7, p), g.box_key(p));
    EXPECT_EQ(g.insert(7, p), g.box_key(p));
    EXPECT_EQ(g.insert_unique(7, p), g.box_key(p));
    EXPECT_EQ(g.insert_unique(0, p), g.box_key(p));
    EXPECT_EQ(g.boxes[2][3][1].length, 2);  // duplicates only through insert
    int key = g.insert(8, p);
    // The same box: nothing moves.
    EXPECT_EQ(g.move(7, key, {1.9, 2.1, 0}), key);
    EXPECT_EQ(g.boxes[2][3][1].length, 3);
    // Another box: the first 7 leaves, order kept.
    key = g.move(7, key, {3.5, 0.2, 0});
    EXPECT_EQ(key, 4 | 1 << 8 | 1 << 16);
    EXPECT_EQ(g.boxes[2][3][1][1], 7);
    EXPECT_EQ(g.boxes[2][3][1][2], 8);
    EXPECT_EQ(g.boxes[4][1][1][1], 7);
    // Outside the grid the key is not clamped, but filing is.
    EXPECT_EQ(g.box_key({-3, 9, 0}) & 0xFF, 0xFF);  // trunc(-2.999) + 1 = -1
    EXPECT_EQ(g.insert(9, {-3, 9, 0}), 1 | 5 << 8 | 1 << 16);
    EXPECT_EQ(g.boxes[1][5][1][1], 9);
    EXPECT_EQ(g.insert_unique(10, {100, -100, 5}), 5 | 1 << 8 | 1 << 16);
    EXPECT_EQ(g.move(10, 5 | 1 << 8 | 1 << 16, {1e300, 0, 0}), 5 | 1 << 8 | 1 << 16);
    key = g.move(10, 5 | 1 << 8 | 1 << 16, {2, 2, 0});
    EXPECT_EQ(g.boxes[5][1][1].length, 0);
    EXPECT_EQ(g.boxes[3][3][1][1], 10);
}

/// The items of every gathered box, in gathered order.
std::vector<int> gathered_items(const BoxGrid& g) {
    std::vector<int> out;
    for (int b = 1; b <= g.gathered.length; ++b) {
        const LVector& list = *g.gathered[b];
        for (int t = 1; t <= list.length; ++t) out.push_back(list[t]);
    }
    return out;
}

TEST(BoxGrid, GatherCollectsTheBoxesWithinTheRadius) {
    BoxGrid g;
    g.build(box(0, 0, 0, 4, 4, 0), 0, 1);
    // Item 10 i + j in box (i, j).
    for (int i = 1; i <= 5; ++i) {
        for (int j = 1; j <= 5; ++j) g.insert(10 * i + j, {i - 0.5, j - 0.5, 0});
    }
    g.gather({2.5, 2.5, 0}, true);
    EXPECT_EQ(gathered_items(g), (std::vector<int>{33}));
    g.radius = 1;
    EXPECT_EQ(g.gather({0.5, 4.5, 0}, true), 1 | 5 << 8 | 1 << 16);
    // The own box first, then i, then j order.
    EXPECT_EQ(gathered_items(g), (std::vector<int>{15, 14, 24, 25}));
    // Outside: the boxes of the nearest border; without clear the list grows
    // by the boxes not there yet.
    g.gather({-7, 9, 0}, false);
    EXPECT_EQ(g.gathered.length, 4);
    g.gather({9, -7, 0}, false);
    EXPECT_EQ(gathered_items(g), (std::vector<int>{15, 14, 24, 25, 51, 41, 42, 52}));
}

TEST(BoxGrid, RenumberDropsItemsMappedAway) {
    BoxGrid g;
    g.build(box(0, 0, 0, 2, 2, 2), 0, 1);
    g.insert(1, {0.5, 0.5, 0.5});
    g.insert(2, {0.5, 0.5, 0.5});
    g.insert(3, {0.5, 0.5, 0.5});
    g.insert(2, {1.5, 1.5, 1.5});
    LVector map;
    map.resize(3, -1);
    map[1] = 5, map[2] = 0, map[3] = 1;
    g.renumber(map);
    EXPECT_EQ(g.boxes[1][1][1].length, 2);
    EXPECT_EQ(g.boxes[1][1][1][1], 5);
    EXPECT_EQ(g.boxes[1][1][1][2], 1);
    EXPECT_EQ(g.boxes[2][2][2].length, 0);
    g.clear();
    EXPECT_EQ(g.nx, 0);
    EXPECT_EQ(g.boxes.count, 0);
}

TEST(BoxGrid, Printers) {
    BoxGrid g;
    g.build(box(0, 0, 0, 1, 1, 0), 0, 0.5);
    MemoryFile out;
    g.print(out.get(), "GRID");
    EXPECT_EQ(out.text().substr(0, 22), "GRID (3,3,1) DELTA=0.5");
    BVector keys;
    for (int t = 1; t <= 11; ++t) {
        keys.push(t);
        keys.push(2);
        keys.push(3);
    }
    MemoryFile k;
    BoxGrid::print_keys(k.get(), "KEYS", keys);
    const std::string text = k.text();
    EXPECT_EQ(text.substr(0, 26), "KEYS\n 1| (1,2,3) (2,2,3) (");
    EXPECT_NE(text.find("(10,2,3)\n 11| (11,2,3)\n"), std::string::npos) << text;
    const uint8_t key[3] = {4, 50, 1};
    EXPECT_STREQ(BoxGrid::key_text(key).c_str(), "(4,50,1)");
}

TEST(BoxGridArray, ReleaseFreesTheGridsHeld) {
    BoxGridArray a;
    a.release();  // nothing held: nothing done
    a.resize(2, 3);
    a.grids[1] = new BoxGrid;
    a.grids[1]->build(box(0, 0, 0, 1, 1, 1), 1, 0.1);
    a.grids[3] = new BoxGrid;
    a.resize(4, 0);
    EXPECT_EQ(a.capacity, 4);
    EXPECT_EQ(a.grids[1]->nx, 11);
    a.release();
    EXPECT_EQ(a.capacity, 0);
    EXPECT_EQ(a.grids, nullptr);
}

}  // namespace
