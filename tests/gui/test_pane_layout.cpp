// The plot panel's layout arithmetic: the grid that gives the largest
// panes, the place of the enlarged pane, and which panes a plot group shows.
#include <gtest/gtest.h>

#include "PaneLayout.h"

namespace {

struct GridCase {
    int panes, width, height;
    int columns, rows, pane_width, pane_height;
};

// Sizes worked out by hand from u = min((W/k - 5)/4, (H/r - 9)/3).
const GridCase grid_cases[] = {
    // u = min(198.75, 197): the height limits one pane.
    {1, 800, 600, 1, 1, 788, 591},
    // Wide: 3 columns (u = 130.33) beat 2 (63.67) and 1 (41.44).
    {3, 1600, 400, 3, 1, 521, 391},
    // Tall: 1 column (u = 98.75); 2 columns give only 48.75.
    {3, 400, 1600, 1, 3, 395, 296},
    // One column and two give u = 10 exactly: the tie keeps one column.
    {2, 90, 78, 1, 2, 40, 30},
    // Four panes in 800 x 600: a 2 x 2 grid (u = 97) beats 3 columns (65.4).
    {4, 800, 600, 2, 2, 388, 291},
    // Nothing fits: no grid, and nothing to divide by.
    {1, 5, 5, 0, 0, 0, 0},
    {1, 800, 9, 0, 0, 0, 0},
    {0, 800, 600, 0, 0, 0, 0},
};

}  // namespace

TEST(PaneLayout, PackpanesChoosesTheLargestPanes) {
    for (const GridCase& c : grid_cases) {
        SCOPED_TRACE(testing::Message() << c.panes << " panes in " << c.width << " x " << c.height);
        const PaneGrid g = packpanes(c.panes, c.width, c.height, 4);
        EXPECT_EQ(g.columns, c.columns);
        EXPECT_EQ(g.rows, c.rows);
        EXPECT_EQ(g.pane_width, c.pane_width);
        EXPECT_EQ(g.pane_height, c.pane_height);
        EXPECT_EQ(g.margin, 5);
        if (g.columns > 0) {
            EXPECT_EQ(g.column_pitch, g.pane_width + 5);
            EXPECT_EQ(g.row_pitch, g.pane_height + 4 + 5);
        }
    }
}

TEST(PaneLayout, GridPlacesRowByRowBelowTheCaptionStrip) {
    const PaneGrid one = packpanes(1, 800, 600, 4);
    const PaneRect first = grid_place(one, 0, 4);
    EXPECT_EQ(first.x, 5);
    EXPECT_EQ(first.y, 9);
    EXPECT_EQ(first.width, 788);
    EXPECT_EQ(first.height, 591);
    const PaneGrid four = packpanes(4, 800, 600, 4);
    const PaneRect last = grid_place(four, 3, 4);
    EXPECT_EQ(last.x, 5 + 388 + 5);
    EXPECT_EQ(last.y, 9 + 291 + 4 + 5);
    // With no grid nothing is placed (and nothing divides by zero columns).
    const PaneRect none = grid_place(packpanes(1, 5, 5, 4), 2, 4);
    EXPECT_EQ(none.width, 0);
}

TEST(PaneLayout, BigPaneIsTheLargest4By3Area) {
    // 790 x 596 is narrower than 4:3: the width rules.
    PaneRect r = big_pane_place(800, 600, 5, 4);
    EXPECT_EQ(r.x, 5);
    EXPECT_EQ(r.y, 9);
    EXPECT_EQ(r.width, 790);
    EXPECT_EQ(r.height, 592);
    // 1590 x 396 is wider: the height rules.
    r = big_pane_place(1600, 400, 5, 4);
    EXPECT_EQ(r.width, 528);
    EXPECT_EQ(r.height, 396);
    // Too small an area gives an empty (or negative) size, no fault.
    r = big_pane_place(5, 5, 5, 4);
    EXPECT_LE(r.width, 0);
}

namespace {

struct GroupCase {
    const char* what;
    std::vector<uint8_t> shown;  // panes 1 to n, entry 0 unused
    std::vector<int> group;
    std::vector<int> hide_now;
    std::vector<uint8_t> after;
    int visible;
};

const GroupCase group_cases[] = {
    {"(2, 3) of 3 shown panes", {0, 1, 1, 1}, {2, 3}, {1}, {0, 0, 1, 1}, 2},
    {"a group longer than n shows n", {0, 0, 0, 0}, {1, 2, 3, 1, 2}, {}, {0, 1, 1, 1}, 3},
    {"an empty group hides all", {0, 1, 0, 1}, {}, {1, 3}, {0, 0, 0, 0}, 0},
    {"kept panes are not hidden in between", {0, 1, 1, 0}, {1, 3}, {2}, {0, 1, 0, 1}, 2},
    {"numbers outside 1 to n show nothing", {0, 1, 1}, {0, 7}, {1, 2}, {0, 0, 0}, 2},
};

}  // namespace

TEST(PaneLayout, PlotGroupShowsExactlyItsPanes) {
    for (const GroupCase& c : group_cases) {
        SCOPED_TRACE(c.what);
        const std::vector<uint8_t> member(c.shown.size(), 1);
        const GroupChange g = plot_group_change(c.shown, member, c.group);
        EXPECT_EQ(g.hide_now, c.hide_now);
        EXPECT_EQ(g.shown, c.after);
        EXPECT_EQ(g.visible, c.visible);
    }
    // A pane that is no grid member stays hidden though the group names it.
    const GroupChange g = plot_group_change({0, 0, 0}, {0, 1, 0}, {1, 2});
    EXPECT_EQ(g.shown, (std::vector<uint8_t>{0, 1, 0}));
}
