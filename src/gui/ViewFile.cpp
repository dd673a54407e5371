/*
 * Decodes a stored plot file field by field from a BFile and turns the decoded values into
 * selector and status pad text. The readers keep no offsets and share only the file's position, so
 * they must be called in the file's order: the rest of the header, then a group header, then that
 * group's plot records. The label, search and status functions work on values already read and
 * never touch the file.
 */
#include "ViewFile.h"

#include <cstdio>

#include "runtime/BFile.h"
#include "runtime/BString.h"
#include "runtime/ErrorEntries.h"

namespace {

/// A counted string of the file.
std::string read_counted(BFile& file) {
    const uint16_t length = file.read_u16();
    // The length is a 16-bit value, so the text is at most 65535 bytes; a zero length gives an
    // empty string without a read.
    std::string text(length, '\0');
    if (length > 0) file.read(text.data(), length);
    return text;
}

/// k further 16-bit values after their count.
void skip_counted_values(BFile& file) {
    const uint16_t k = file.read_u16();
    // The values are dropped, but each must be read so that the next field starts at the right
    // place.
    for (int i = 0; i < k; ++i) file.read_u16();
}

int16_t read_short(BFile& file) {
    return static_cast<int16_t>(file.read_i16());
}

}  // namespace

int plot_version_tag(const std::string& identification) {
    if (identification.size() < 9) return -1;
    // Gives 8 for the character '8'; a character that is not a digit gives a number outside 0 to
    // 9.
    return identification[8] - '0';
}

std::string plot_version_refusal(int tag, int digit) {
    if (tag != digit) {
        char text[96];
        std::snprintf(text, sizeof text,
                      "Internal version tag (%d) does not match file extension (%d).", tag, digit);
        return text;
    }
    // Reached only when tag and digit agree: 7 with 7 is refused here, 7 with 8 above, and 8 with
    // 8 passes.
    if (tag < 8) {
        return "Vantrel version 8 cannot display graphic files from other versions.\n"
               "Use Vantrel version 7 to view this file.\n";
    }
    return {};
}

void read_plot_header_rest(BFile& file, PlotFileHeader& header) {
    header.title = read_counted(file);
    header.panes = read_short(file);
    header.modes = read_short(file);
    header.timed = read_short(file) != 0;
    header.stages = read_short(file);
    skip_counted_values(file);
}

bool read_group_header(BFile& file, int panes, PlotGroupHeader& group) {
    group.nodes = file.read_i32();
    // On this return only the node count has been read and stored; the group's other fields keep
    // their earlier values.
    if (group.nodes < 1) return false;
    group.cells = file.read_i32();
    group.rms_error = file.read_f64();
    group.time = file.read_f64();
    group.step = file.read_i32();
    file.read_i32();  // the elapsed time is not shown
    group.stage = read_short(file);
    group.grid = read_short(file);
    group.plots = read_short(file);
    if (group.plots > panes) Exec_Error("CORRUPTED PLOTFILE");
    skip_counted_values(file);
    return true;
}

void read_plot_record(BFile& file, int panes, PlotRecordHeader& record) {
    record.pane = read_short(file);
    if (record.pane < 1 || record.pane > panes) Exec_Error("CORRUPTED PLOTFILE");
    record.plot = read_short(file);
    record.mode = read_short(file);
    record.frame = read_short(file);
    record.caption = read_counted(file);
    const uint16_t m = file.read_u16();
    // Cleared first because the caller may reuse the record. All m values are read though only the
    // first is kept, which leaves the file at the record's lists.
    record.kind = 0;
    for (int i = 0; i < m; ++i) {
        const int16_t value = read_short(file);
        if (i == 0) record.kind = value;
    }
}

std::string group_label(bool timed, bool staged, int stage, double time, int group) {
    BString number;
    if (timed) number.from_double(time);
    const std::string time_text = timed ? number.c_str() : "";
    // Both flags are tested before either alone, otherwise a timed and staged group would lose its
    // stage number.
    if (timed && staged) return std::to_string(stage) + ": " + time_text;
    if (timed) return time_text;
    if (staged) return "Stage " + std::to_string(stage);
    return std::to_string(group);
}

std::string selector_line(int step, const std::string& label) {
    return "(" + std::to_string(step) + ")" + label;
}

int find_group(const std::vector<std::vector<int>>& panes_of_group, int pane, int start,
               int direction, int current) {
    const int n = static_cast<int>(panes_of_group.size());
    // Must precede the clamp: with no groups it would set the start to 0, and the lookup would
    // index row -1.
    if (n < 1) return current;
    auto holds = [&](int g) {
        for (int p : panes_of_group[static_cast<size_t>(g - 1)]) {
            if (p == pane) return true;
        }
        return false;
    };
    if (start < 1) start = 1;
    if (start > n) start = n;
    if (holds(start)) return start;
    // The search does not wrap. With five groups and the pane in 1 and 4, start 3 gives 1 backward
    // and 4 forward, while start 5 forward gives `current`.
    if (direction == search_backward) {
        for (int g = start - 1; g >= 1; --g) {
            if (holds(g)) return g;
        }
    } else if (direction == search_forward && start < n) {
        for (int g = start + 1; g <= n; ++g) {
            if (holds(g)) return g;
        }
    }
    return current;
}

std::string status_number(double x) {
    char text[40];
    std::snprintf(text, sizeof text, "%.7g", x);
    return text;
}

std::vector<std::pair<std::string, std::string>> view_status_lines(const ViewStatus& s) {
    std::vector<std::pair<std::string, std::string>> lines;
    // The file name stands as a label with an empty value. Stage, grid and modes appear only when
    // positive, so the list has four to nine lines and a line's index is not fixed.
    lines.emplace_back(s.file_name, "");
    if (s.stage > 0) lines.emplace_back("STAGE", std::to_string(s.stage));
    if (s.grid > 0) lines.emplace_back("GRID", std::to_string(s.grid));
    if (s.modes > 0) lines.emplace_back("MODES", std::to_string(s.modes));
    if (s.timed) {
        lines.emplace_back("STEP", std::to_string(s.step));
        lines.emplace_back("TIME", status_number(s.time));
    }
    lines.emplace_back("NODES", std::to_string(s.nodes));
    lines.emplace_back("CELLS", std::to_string(s.cells));
    lines.emplace_back("RMS Error", status_number(s.rms_error));
    return lines;
}
