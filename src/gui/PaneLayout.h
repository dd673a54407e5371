#pragma once
/// The arithmetic of a plot panel's layout, apart from its windows: the
/// grid that gives v panes of shape 4:3 the largest total area, the place
/// of the enlarged pane, and which panes a plot group shows.

#include <cstdint>
#include <vector>

/// The grid chosen for a number of panes in a client area.
struct PaneGrid {
    int32_t rows = 0;
    int32_t columns = 0;  ///< 0 when no pane fits: nothing may be placed.
    float unit = 0;       ///< A pane is 4 units wide and 3 high.
    int32_t pane_width = 0;
    int32_t pane_height = 0;
    int32_t column_pitch = 0;
    int32_t row_pitch = 0;
    int32_t margin = 5;
};

/// The grid for `visible` panes in `width` x `height` pixels, each row
/// losing `caption` pixels to its captions. Single precision throughout,
/// so that the panes come out the same on every machine; the first column
/// count whose total area is strictly the largest (and positive) wins.
PaneGrid packpanes(int visible, int width, int height, int caption);

/// Where the `k`-th shown pane (from 0) of the grid goes.
struct PaneRect {
    int32_t x = 0, y = 0, width = 0, height = 0;
};
PaneRect grid_place(const PaneGrid& grid, int k, int caption);

/// The enlarged pane: the largest 4:3 area inside the client area less the
/// margins and the caption strip, at (margin, margin + caption).
PaneRect big_pane_place(int width, int height, int margin, int caption);

/// What showing a plot group does to panes 1 to n: `hide_now` lists the
/// panes shown before and not in the group (hidden at once, so that panes
/// kept in the group never flicker), `shown` the new shown flags (entry 0
/// unused), and `visible` the panes the layout is computed for.
struct GroupChange {
    std::vector<int> hide_now;
    std::vector<uint8_t> shown;
    int32_t visible = 0;
};

/// `shown` and `member` hold the flags of panes 1 to n (entry 0 unused);
/// `group` the pane numbers of the group in order. Numbers outside 1 to n
/// show nothing.
GroupChange plot_group_change(const std::vector<uint8_t>& shown, const std::vector<uint8_t>& member,
                              const std::vector<int>& group);
