/*
 * Turns a pane count and a client size into pixel rectangles, and a plot group into lists of panes
 * to hide and show. The grid chosen by packpanes is handed to grid_place for each pane to be
 * placed; a grid of 0 columns gives an empty rectangle there. Captions lie above their panes, so a
 * pane's y includes the caption height.
 */
#include "PaneLayout.h"

#include <algorithm>
#include <cmath>

PaneGrid packpanes(int visible, int width, int height, int caption) {
    PaneGrid grid;
    grid.margin = 5;
    float best = 0;
    const float W = static_cast<float>(width), H = static_cast<float>(height);
    const float c = static_cast<float>(caption);
    for (int k = 1; k <= visible; ++k) {
        // Rows for k columns, rounded up: 5 panes in 2 columns give 4 / 2 + 1 = 3.
        const int r = (visible - 1) / k + 1;
        const float u = std::min((W / static_cast<float>(k) - 5.0f) * 0.25f,
                                 (H / static_cast<float>(r) - 5.0f - c) / 3.0f);
        // The signed square keeps a negative unit negative, so a layout without room never beats
        // the starting 0. With 4 panes in 800 x 600 and caption 20, 2 columns win: their unit is
        // min(98.75, 91.67), against 41.67 for 1 column and 65.42 for 3.
        const float score = u * 12.0f * std::fabs(u) * static_cast<float>(visible);
        if (score > best) {
            best = score;
            grid.rows = r;
            grid.columns = k;
            grid.unit = u;
        }
    }
    if (grid.columns == 0) return grid;
    grid.pane_width = static_cast<int32_t>(4.0f * grid.unit);
    grid.pane_height = static_cast<int32_t>(3.0f * grid.unit);
    grid.column_pitch = grid.pane_width + 5;
    grid.row_pitch = grid.pane_height + caption + 5;
    return grid;
}

PaneRect grid_place(const PaneGrid& grid, int k, int caption) {
    PaneRect place;
    if (grid.columns <= 0) return place;
    const int column = k % grid.columns, row = k / grid.columns;
    place.x = grid.margin + column * grid.column_pitch;
    place.y = grid.margin + caption + row * grid.row_pitch;
    place.width = grid.pane_width;
    place.height = grid.pane_height;
    return place;
}

PaneRect big_pane_place(int width, int height, int margin, int caption) {
    const int w = width - 2 * margin, h = height - caption;
    PaneRect place;
    place.x = margin;
    place.y = margin + caption;
    // Compares w / h with 4 / 3 without dividing: w = 1000, h = 600 gives 3000 > 2400, so the
    // height limits and the pane is 800 x 600.
    if (3 * w > 4 * h) {
        place.width = 4 * h / 3;
        place.height = h;
    } else {
        place.width = w;
        place.height = 3 * w / 4;
    }
    return place;
}

GroupChange plot_group_change(const std::vector<uint8_t>& shown, const std::vector<uint8_t>& member,
                              const std::vector<int>& group) {
    GroupChange change;
    // An empty `shown` makes n -1; the clamp below then gives 0 entries.
    const int n = static_cast<int>(shown.size()) - 1;
    change.shown.assign(shown.size(), 0);
    for (int i = 1; i <= n; ++i) {
        if (shown[i] && std::find(group.begin(), group.end(), i) == group.end())
            change.hide_now.push_back(i);
    }
    const int a = std::max(0, std::min(n, static_cast<int>(group.size())));
    for (int k = 0; k < a; ++k) {
        const int p = group[static_cast<size_t>(k)];
        if (p >= 1 && p <= n && p < static_cast<int>(member.size())) change.shown[p] = member[p];
    }
    change.visible = a;
    return change;
}
