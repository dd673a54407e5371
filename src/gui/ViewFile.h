#pragma once
/// The reading side of a stored plot file as a view job uses it: the header
/// checks, the group and plot record headers, the labels of the groups, the
/// search for a group that holds a pane, and the status lines of a group.
/// Plain functions over a `BFile`, free of windows; a stored file is outside
/// input, so every count and pane number is checked before it is used.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class BFile;

/// A first 16-bit value (the identification's length) above 255 means the
/// file was written in the other byte order.
inline bool plot_file_swapped(uint16_t first) {
    return first > 255;
}

/// The refusal of a file whose identification carries `tag` (its ninth
/// character less '0') and whose extension carries `digit`; empty when it
/// may be shown. The mismatch is tested before the old version.
std::string plot_version_refusal(int tag, int digit);
/// The identification's version tag; -1 when it has no ninth character.
int plot_version_tag(const std::string& identification);

/// The file header after the identification.
struct PlotFileHeader {
    std::string identification;
    std::string title;
    int32_t panes = 0;
    int32_t modes = 0;
    bool timed = false;
    int32_t stages = 0;
};
/// Reads the title, the counts and the skipped values (the identification
/// has been read).
void read_plot_header_rest(BFile& file, PlotFileHeader& header);

/// The fields of one group header.
struct PlotGroupHeader {
    int32_t nodes = 0;
    int32_t cells = 0;
    double rms_error = 0;
    double time = 0;
    int32_t step = 0;
    int32_t stage = 0;
    int32_t grid = 0;
    int32_t plots = 0;
};
/// Reads a group header; false when the node count (below 1) ends the
/// data. A plot count above `panes` is "CORRUPTED PLOTFILE".
bool read_group_header(BFile& file, int panes, PlotGroupHeader& group);

/// One plot record up to its stored lists.
struct PlotRecordHeader {
    int32_t pane = 0;
    int32_t plot = 0;
    int32_t mode = 0;
    int32_t frame = 0;
    std::string caption;
    int32_t kind = 0;  ///< The first plot kind; 0 when the record lists none.
};
/// Reads a plot record's fields before its lists. A pane number outside
/// 1..`panes` would index past the panel's panes: "CORRUPTED PLOTFILE".
void read_plot_record(BFile& file, int panes, PlotRecordHeader& record);
/// The OpenGL kinds 20 to 22 (an unsigned test, so that kinds below 20 fail).
inline bool gl_plot_kind(int kind) {
    return static_cast<unsigned>(kind - 20) <= 2u;
}

/// The selector's label of group `group`: stage ": " time, the time,
/// "Stage " stage, or the group number.
std::string group_label(bool timed, bool staged, int stage, double time, int group);
/// A selector line: "(%d)%s" with the step and the label.
std::string selector_line(int step, const std::string& label);

/// Directions of the group search.
enum GroupDirection : int { search_backward = 1, search_forward = 2 };
/// The group from `start` in `direction` whose pane list (row g - 1 of
/// `panes_of_group`) holds `pane`; the start is clamped to 1..N and
/// returned when it holds the pane; `current` when none does or for any
/// other direction.
int find_group(const std::vector<std::vector<int>>& panes_of_group, int pane, int start,
               int direction, int current);

/// What the status pad shows of the current group.
struct ViewStatus {
    std::string file_name;
    int32_t stage = 0, grid = 0, modes = 0;
    bool timed = false;
    int32_t step = 0;
    double time = 0;
    int32_t nodes = 0, cells = 0;
    double rms_error = 0;
};
/// The pad's lines (label, value) in their order.
std::vector<std::pair<std::string, std::string>> view_status_lines(const ViewStatus& status);
/// A double as the status pad shows it: 7 significant digits.
std::string status_number(double x);
