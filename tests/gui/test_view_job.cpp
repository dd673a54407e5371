// View jobs of stored plot files: the header checks, labels and group
// search as plain functions, and the view job in the program's own window,
// on plot files that the batch program wrote and on odd ones written here.
#include <gtest/gtest.h>

#include <wx/image.h>
#include <wx/listbox.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "GuiTesting.h"
#include "DeferredOps.h"
#include "GuiWindows.h"
#include "JobSidePanel.h"
#include "ProgressGauge.h"
#include "MainWindow.h"
#include "PDEPanel.h"
#include "PageList.h"
#include "PageStack.h"
#include "PlotPageDrawing.h"
#include "PlotPane.h"
#include "RecordingSurface.h"
#include "ViewFile.h"
#include "ViewPage.h"
#include "WPlayList.h"
#include "host/GlobalData.h"
#include "control/PDEThread.h"
#include "runtime/BFile.h"
#include "runtime/RTException.h"

namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------------------
// A writer of plot files that follows the stored layout, for the odd files.

struct PlotRecordSpec {
    // The pane has no default and has to be given, so {1} is a plot in pane 1 with frame 0 and
    // kind 1. The numbers are written as they stand, which lets a test ask for a pane the file
    // does not have.
    int pane;
    int frame = 0;
    int kind = 1;
};

// Filled by position in the tests, so the order of the fields matters. {{{2, 7, 21}}, 14, 0.5, 3}
// is one plot in pane 2 with frame 7 and kind 21, at step 14, time 0.5 and stage 3.
struct GroupSpec {
    std::vector<PlotRecordSpec> plots;
    int step = 0;
    double time = 0;
    int stage = 0;
    int declared = -1;  ///< The plot count written; -1 the real one.
};

// Writes in call order with no checks of its own: header first, then the groups, then close. A
// test of the group reader alone may leave the header out, and then has to start reading at the
// group.
class PlotFileWriter {
public:
    PlotFileWriter(const fs::path& path, bool swapped = false) {
        EXPECT_TRUE(file_.create(4096, path.c_str()));
        // Set before the first value is written, so that the whole file is in one byte order.
        file_.swap = swapped;
    }
    // A text is a 16-bit length followed by its characters, with no terminator. The byte order
    // touches the length only.
    void text(const std::string& s) {
        file_.write_u16(static_cast<uint16_t>(s.size()));
        file_.write(s.data(), static_cast<int>(s.size()));
    }
    // The parameters are not in the order of the file, which stores panes, modes, timed, stages.
    // The 0 after them is the count of further 16-bit values, here none; swap_copy reads it as
    // such a count.
    void header(const std::string& identification, int panes, int timed = 0, int stages = 0,
                int modes = 0) {
        text(identification);
        text("odd.pde  00:00:00 01/01/27");
        for (int v : {panes, modes, timed, stages, 0}) file_.write_i16(static_cast<int16_t>(v));
    }
    // The field order must stay in step with swap_copy and with the header test below. Nodes are
    // fixed at 25 and cells at 32; the node count must not be below 1, since such a count ends the
    // file for a reader. The last 0 before the plots counts further 16-bit values.
    void group(const GroupSpec& g) {
        file_.write_i32(25);
        file_.write_i32(32);
        file_.write_f64(1e-3);
        file_.write_f64(g.time);
        file_.write_i32(g.step);
        file_.write_i32(0);
        file_.write_i16(static_cast<int16_t>(g.stage));
        file_.write_i16(0);
        file_.write_i16(static_cast<int16_t>(g.declared >= 0 ? g.declared : g.plots.size()));
        file_.write_i16(0);
        for (const PlotRecordSpec& p : g.plots) {
            // The pane number is written twice, as the record's pane and as its plot number; a 0
            // and the frame follow.
            for (int v : {p.pane, p.pane, 0, p.frame}) file_.write_i16(static_cast<int16_t>(v));
            text("Plot" + std::to_string(p.pane));
            // A count of 1 and then that one value, the kind. swap_copy reads this place as a
            // count followed by as many 16-bit values.
            file_.write_i16(1);
            file_.write_i16(static_cast<int16_t>(p.kind));
            // Each plot carries four lists of three integers: two leading values and a 0 that ends
            // the list at once. The second value is 4 * pane + k, so pane 2 gets 8 to 11 and lists
            // of different panes differ.
            for (int k = 0; k < 4; ++k) {
                file_.write_i32(0x0001002A);
                file_.write_i32(4 * p.pane + k);
                file_.write_i32(0);
            }
        }
        // A 16-bit value closes each group, after its last plot. A reader that skipped it would
        // take the next node count from the wrong place.
        file_.write_i16(0);
    }
    // Has to be called before the file is opened for reading; the tests open it only after this.
    void close() { file_.close_write(); }
    BFile& file() { return file_; }

private:
    BFile file_;
};

// These are 16 characters, so a native file begins with the 16-bit value 16, and a file in the
// other order with 0x1000. The tag 8 agrees with the extension .pg8, which lets the file pass the
// version check.
const std::string id8 = "Vantrel 8.00/L64";

/// One group of one plot in pane p for each entry.
void write_groups(const fs::path& path, int panes, const std::vector<GroupSpec>& groups,
                  int timed = 1, int stages = 0) {
    PlotFileWriter w(path);
    w.header(id8, panes, timed, stages);
    for (const GroupSpec& g : groups) w.group(g);
    w.close();
}

/// A copy of a plot file in the other byte order, value by value.
void swap_copy(const fs::path& from, const fs::path& to) {
    // The bytes cannot be reversed blindly: values are 2, 4 or 8 bytes wide and characters are not
    // reversed at all. So the copy walks the whole layout and passes each value through a read and
    // a write of its own width, with only the output set to swap.
    BFile in, out;
    ASSERT_TRUE(in.open_read(1 << 16, from.c_str()));
    ASSERT_TRUE(out.create(1 << 16, to.c_str()));
    out.swap = true;
    auto text = [&] {
        const uint16_t n = in.read_u16();
        out.write_u16(n);
        std::string s(n, '\0');
        in.read(s.data(), n);
        out.write(s.data(), n);
    };
    // The two number helpers return the value as well as copying it, so a count can steer the
    // loops below. The 16-bit value is unsigned, so a count comes back as zero or more.
    auto i16 = [&] {
        const uint16_t v = in.read_u16();
        out.write_u16(v);
        return v;
    };
    auto i32 = [&] {
        const int32_t v = in.read_i32();
        out.write_i32(v);
        return v;
    };
    text();
    text();
    for (int k = 0; k < 4; ++k) i16();
    // The loop's start value is itself copied by the call; the count and the values after it
    // therefore all reach the output.
    for (int k = i16(); k > 0; --k) i16();
    for (;;) {
        // A node count below 1 or the end of the input ends the groups. The value is already
        // copied when it is tested, so the copy may close with a count of 0, which a reader also
        // takes as the end.
        const int32_t nodes = i32();
        if (nodes < 1 || in.at_eof()) break;
        i32();
        out.write_f64(in.read_f64());
        out.write_f64(in.read_f64());
        i32();
        i32();
        i16();
        i16();
        const int plots = i16();
        for (int k = i16(); k > 0; --k) i16();
        for (int p = 0; p < plots; ++p) {
            for (int k = 0; k < 4; ++k) i16();
            text();
            for (int k = i16(); k > 0; --k) i16();
            // Four lists per plot, each with two leading integers before its instructions.
            for (int list = 0; list < 4; ++list) {
                i32();
                i32();
                for (;;) {
                    const uint32_t op = static_cast<uint32_t>(i32());
                    // The upper 16 bits of an instruction hold its operand count: 0x00020005 is
                    // followed by two operands. An upper half of 0xFFFF means the count did not
                    // fit there and stands in the next integer.
                    uint32_t operands = op >> 16;
                    if (op >= 0xFFFF0000u) operands = static_cast<uint32_t>(i32());
                    for (uint32_t k = 0; k < operands; ++k) i32();
                    // Lower 16 bits of 0 end the list. The test comes after the operands are
                    // copied, so an ending instruction that has some would not put the copy out of
                    // step.
                    if ((op & 0xFFFF) == 0) break;
                }
            }
        }
        i16();
    }
    in.close_read();
    out.close_write();
}

// ---------------------------------------------------------------------------
// Runs of the batch program and the view job in the test's own program.

const char* const timed_script =
    "TITLE 'timed heat'\n"
    "VARIABLES\n"
    "  u(threshold = 0.01)\n"
    "INITIAL VALUES\n"
    "  u = 0\n"
    "EQUATIONS\n"
    "  u: div(grad(u)) + 4 = dt(u)\n"
    "BOUNDARIES\n"
    "  REGION 1\n"
    "    START(0, 0) VALUE(u) = 0\n"
    "    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n"
    "TIME 0 TO 0.1\n"
    "PLOTS\n"
    "  FOR t = 0 BY 0.05 TO 0.1\n"
    "  CONTOUR(u)\n"
    "  ELEVATION(u) FROM (0, 0.5) TO (1, 0.5)\n"
    "END\n";

// A one-dimensional problem with a single elevation and no time range, so its plot file holds one
// group. It serves the case where the mesh pane gives a text instead of a one-dimensional mesh.
const char* const rod_script =
    "TITLE 'rod'\n"
    "COORDINATES\n"
    "  CARTESIAN1\n"
    "VARIABLES\n"
    "  u\n"
    "EQUATIONS\n"
    "  u: div(grad(u)) + 2 = 0\n"
    "BOUNDARIES\n"
    "  REGION 1\n"
    "    START(0) POINT VALUE(u) = 0\n"
    "    LINE TO (1) POINT VALUE(u) = 0\n"
    "PLOTS\n"
    "  ELEVATION(u) FROM (0) TO (1)\n"
    "END\n";

// The unit square extruded from z = 0 to z = 1, which makes a cube with six outer faces. The test
// of the three-dimensional mesh counts on that shape.
const char* const cube_script =
    "TITLE 'cube'\n"
    "SELECT\n"
    "  ngrid = 1\n"
    "COORDINATES\n"
    "  CARTESIAN3\n"
    "VARIABLES\n"
    "  u\n"
    "EQUATIONS\n"
    "  u: div(grad(u)) + 4 = 0\n"
    "EXTRUSION\n"
    "  z = 0, 1\n"
    "BOUNDARIES\n"
    "  SURFACE 1 VALUE(u) = 0\n"
    "  SURFACE 2 VALUE(u) = 0\n"
    "  REGION 1\n"
    "    START(0, 0) VALUE(u) = 0\n"
    "    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n"
    "PLOTS\n"
    "  CONTOUR(u) ON z = 0.5\n"
    "END\n";

/// The output folder of a silent batch run of the script, run once.
fs::path batch_run(const std::string& name, const char* script) {
    const fs::path folder = fs::current_path() / "runs";
    const fs::path output = folder / (name + "_output");
    // The plot file marks a finished run, and several tests share one run this way. The script
    // text is not compared, so after a change to a script the old "runs" folder has to go before
    // the new text is used.
    if (fs::exists(output / (name + ".pg8"))) return output;
    fs::create_directories(folder);
    std::ofstream(folder / (name + ".pde")) << script;
    // VANTREL8N has to be a string literal, as it is joined to its neighbours at compile time. The
    // run starts inside the folder so that its output lands there; the folder and the program are
    // quoted against blanks, while the name is not and must be a plain word.
    const std::string command =
        "cd '" + folder.string() + "' && '" VANTREL8N "' -S " + name + ".pde > /dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return output;
}

PageStack& book() {
    return *gui_windows().notebook;
}

// The cast is not checked, so the item must be a view job, as open_view makes it. The same holds
// for page_of.
ViewThread* reader_of(PageItem* item) {
    return static_cast<ViewThread*>(item->view_thread);
}

ViewPage* page_of(PageItem* item) {
    return static_cast<ViewPage*>(item->view_page);
}

using Boxes = std::vector<std::pair<std::string, std::string>>;

/// Runs `act` and serves the GUI until the view thread has handled `more`
/// further requests, answering its boxes with OK; the boxes shown.
/// A box of a job thread stays shown until its close task has run, so the
/// poll may see one box twice: each request here shows one box at most.
Boxes once_each(Boxes seen) {
    // Removes only neighbours that are equal: A, A, B, A becomes A, B, A. Two separate boxes with
    // the same title and text in a row would count as one.
    seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
    return seen;
}

Boxes until_handled(ViewThread* reader, int more, const std::function<void()>& act) {
    // The target is fixed before the act runs. Read afterwards, the counter could already include
    // a quick request, and the wait would then be for one that never comes.
    const int target = reader->handled.load() + more;
    return once_each(answering(wxID_YES, [&] {
        act();
        // The GUI has to be served while waiting, because the view thread needs it to finish a
        // request. A plain blocking wait here would hold up both.
        EXPECT_TRUE(run_until([&] { return reader->handled.load() >= target; }, 30000));
    }));
}

/// A view job of the file, loaded (its first request handled).
PageItem* open_view(const fs::path& path, Boxes* boxes = nullptr) {
    global_data().keep_running = true;
    PageItem* item = nullptr;
    // The job is created inside answering, so boxes that appear during the load are answered as
    // well. Without a job the lambda returns early and the caller gets null, which the tests
    // check.
    Boxes seen = answering(wxID_YES, [&] {
        item = book().GUIcreatejob(path.c_str(), job_view, false, false);
        if (!item) return;
        // The first load counts as a handled request, so a count of 1 means the file has been read
        // or refused.
        EXPECT_TRUE(run_until([&] { return reader_of(item)->handled.load() >= 1; }, 30000));
    });
    if (boxes) *boxes = once_each(seen);
    return item;
}

/// A request as the View menu makes it, and its boxes.
Boxes ask(PageItem* item, int word) {
    ViewThread* reader = reader_of(item);
    return until_handled(reader, 1, [&] {
        // The word is stored before the thread is woken. The other way round, the thread could
        // wake and still find the old word.
        reader->request = word;
        reader->go.post("test");
    });
}

void close_view(PageItem* item) {
    // Closing goes through the view thread, so the page may disappear only after closefile has
    // returned. The GUI is served until the page count falls below the one noted here.
    const size_t pages = book().GetPageCount();
    book().closefile(item, true);
    ASSERT_TRUE(run_until([&] { return book().GetPageCount() < pages; }, 30000));
}

/// Every call of the page's four lists replayed at 640 x 480.
std::vector<std::string> recorded(PageList* page) {
    // A recording surface turns drawing into a list of texts, so two pictures can be compared for
    // equality. Size and list order are fixed here, so a difference comes from the lists and not
    // from the window. A null page gives an empty list.
    RecordingSurface surface;
    if (!page) return surface.calls;
    WPlayList player(640, 480, 0, 1);
    for (DrawList* list : {page->DataList, page->LabelList, page->HeaderList, page->FooterList})
        player.replay(list, surface, true);
    return surface.calls;
}

/// The grid panes shown now.
std::vector<int> shown_panes(PDEPanel* panel) {
    std::vector<int> out;
    // Panes are numbered from 1 to pane_count, so the result can be compared with the pane numbers
    // in the files.
    for (int i = 1; i <= panel->pane_count; ++i) {
        if (panel->getplot(i)->shown) out.push_back(i);
    }
    return out;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool ends_with(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The path follows HOME at each call. The tests note the log's length before an action and look
// only at what was added after it.
fs::path console_log() {
    return fs::path(std::getenv("HOME")) / "Vantrel8user/Q8console_debug.txt";
}

}  // namespace

// ---------------------------------------------------------------------------
// Plain functions.

TEST(ViewFile, VersionTagsAgainstTheExtension) {
    // Two refusals in order: first a tag that disagrees with the extension's digit, then a tag
    // that agrees but is not 8. That is why "7.00" gives the mismatch text with digit 8 and the
    // text about other versions with digit 7.
    const struct {
        std::string identification;
        int digit;
        std::string refusal;
    } rows[] = {
        {"Vantrel 8.00/L64", 8, ""},
        {"Vantrel 9.00/L64", 8, "Internal version tag (9) does not match file extension (8)."},
        {"Vantrel 7.00/L64", 8, "Internal version tag (7) does not match file extension (8)."},
        {"Vantrel 7.00/L64", 7,
         "Vantrel version 8 cannot display graphic files from other versions.\nUse Vantrel "
         "version 7 to view this file.\n"},
        // Too short to carry a tag: refused as a mismatch, never read past.
        {"Vantrel", 8, "Internal version tag (-1) does not match file extension (8)."},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(plot_version_refusal(plot_version_tag(row.identification), row.digit),
                  row.refusal)
            << row.identification;
    }
    // The first 16-bit value of a plot file is the length of its identification. Values up to 255
    // pass as native and 256 is already taken as swapped, so the 16 of a usual file and its
    // swapped form 0x1000 fall on different sides.
    EXPECT_FALSE(plot_file_swapped(255));
    EXPECT_TRUE(plot_file_swapped(256));
    EXPECT_TRUE(plot_file_swapped(0x1000));  // 16 written in the other order
    for (int kind : {20, 21, 22}) EXPECT_TRUE(gl_plot_kind(kind));
    for (int kind : {0, 1, 19, 23, -5}) EXPECT_FALSE(gl_plot_kind(kind));
}

TEST(ViewFile, GroupLabelsAndSelectorLines) {
    // The expected time text comes from the same number formatting as the program's, so the test
    // fixes how a label is put together and not how 0.25 is spelled.
    BString time_text;
    time_text.from_double(0.25);
    const std::string t = time_text.c_str();
    // The label uses the stage and the time when both exist, then the time alone, then the stage
    // alone, and falls back on the group number. Stage and group are set in the rows without them
    // too, to show that they are ignored there.
    const struct {
        bool timed, staged;
        int stage;
        int group;
        std::string label;
    } rows[] = {
        {true, true, 2, 5, "2: " + t},
        {true, false, 2, 5, t},
        {false, true, 3, 5, "Stage 3"},
        {false, false, 3, 5, "5"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(group_label(row.timed, row.staged, row.stage, 0.25, row.group), row.label);
    }
    EXPECT_EQ(selector_line(12, "Stage 3"), "(12)Stage 3");
}

TEST(ViewFile, FindGroupFollowsThePane) {
    // Pane 2 lives in groups 1, 3 and 5.
    const std::vector<std::vector<int>> groups = {{1, 2}, {1}, {1, 2}, {1}, {2}};
    // The search starts at the start group itself, after clamping it to 1..5, and walks in the
    // direction until a group holds the pane. For pane 2 from 4 backward, group 4 lacks it and
    // group 3 has it, so 3 is found. With no hit, or with an unknown direction, the current group
    // is returned.
    const struct {
        int pane, start, direction, current, found;
    } rows[] = {
        {2, 1, search_forward, 4, 1},   // the start itself
        {2, 2, search_forward, 1, 3},   // skips group 2
        {2, 4, search_backward, 5, 3},  // backward from a group without it
        {2, 4, search_forward, 1, 5},
        {2, 2, search_backward, 3, 1},
        {2, 0, search_forward, 3, 1},   // clamped up to 1
        {2, 9, search_backward, 1, 5},  // clamped down to N
        {1, 5, search_backward, 3, 4},
        {1, 5, search_forward, 3, 3},  // nothing after N: the current group
        {3, 1, search_forward, 2, 2},  // no group holds pane 3
        {2, 2, 7, 4, 4},               // another direction
    };
    for (const auto& row : rows) {
        EXPECT_EQ(find_group(groups, row.pane, row.start, row.direction, row.current), row.found)
            << row.pane << " from " << row.start << " dir " << row.direction;
    }
    // With no groups there is nothing to clamp to, and the current group, 0, comes back.
    EXPECT_EQ(find_group({}, 1, 1, search_forward, 0), 0);
}

TEST(ViewFile, StatusLinesInTheirOrder) {
    ViewStatus timed;
    timed.file_name = "heat.pg8";
    timed.stage = 2;
    timed.grid = 1;
    timed.modes = 0;
    timed.timed = true;
    timed.step = 14;
    timed.time = 0.125;
    timed.nodes = 506;
    timed.cells = 930;
    timed.rms_error = 1.5e-4;
    using Lines = std::vector<std::pair<std::string, std::string>>;
    // The MODES line is missing because the count is 0, while stage and grid are set and do
    // appear. The steady case below leaves stage, grid and timed unset and so loses STAGE, GRID,
    // STEP and TIME.
    const Lines expected = {{"heat.pg8", ""},  {"STAGE", "2"},
                            {"GRID", "1"},     {"STEP", "14"},
                            {"TIME", "0.125"}, {"NODES", "506"},
                            {"CELLS", "930"},  {"RMS Error", status_number(1.5e-4)}};
    EXPECT_EQ(view_status_lines(timed), expected);
    ViewStatus steady;
    steady.file_name = "modes.pg8";
    steady.modes = 3;
    steady.nodes = 9;
    steady.cells = 8;
    const Lines modes = {
        {"modes.pg8", ""}, {"MODES", "3"}, {"NODES", "9"}, {"CELLS", "8"}, {"RMS Error", "0"}};
    EXPECT_EQ(view_status_lines(steady), modes);
    // Seven significant digits.
    EXPECT_EQ(std::stod(status_number(1.2345678e-4)), 1.234568e-4);
}

TEST(ViewFile, GroupAndRecordHeadersRefuseWhatWouldIndexPastThePanes) {
    const fs::path path = fs::current_path() / "records.pg8";
    for (const bool swapped : {false, true}) {
        {
            PlotFileWriter w(path, swapped);
            // No header is written, so read_group_header can start at the first byte of the file.
            w.group({{{2, 7, 21}}, 14, 0.5, 3});
            w.close();
        }
        BFile f;
        ASSERT_TRUE(f.open_read(4096, path.c_str()));
        // The byte order has to be set before the first read. With writer and reader set alike,
        // both rounds must give the same values.
        f.swap = swapped;
        PlotGroupHeader group;
        ASSERT_TRUE(read_group_header(f, 2, group));
        EXPECT_EQ(group.nodes, 25);
        EXPECT_EQ(group.cells, 32);
        EXPECT_EQ(group.rms_error, 1e-3);
        EXPECT_EQ(group.step, 14);
        EXPECT_EQ(group.time, 0.5);
        EXPECT_EQ(group.stage, 3);
        EXPECT_EQ(group.plots, 1);
        PlotRecordHeader record;
        read_plot_record(f, 2, record);
        EXPECT_EQ(record.pane, 2);
        EXPECT_EQ(record.plot, 2);
        EXPECT_EQ(record.frame, 7);
        EXPECT_EQ(record.kind, 21);
        EXPECT_EQ(record.caption, "Plot2");
        // Skips the plot's four lists of three integers, 4 * 3 = 12, to reach the 16-bit value
        // that closes the group.
        for (int k = 0; k < 12; ++k) f.read_i32();
        EXPECT_EQ(f.read_i16(), 0);
        // The end of the file reads as a node count of 0: no group.
        EXPECT_FALSE(read_group_header(f, 2, group));
        f.close_read();
    }
    // A file is outside input: counts and pane numbers that would index past
    // the two panes are refused before anything is read into a pane.
    const struct {
        // The first row has more plots than panes, though each pane number is fine; the next three
        // have one plot whose pane lies outside 1..2. The last row fills both panes exactly and
        // must pass.
        GroupSpec group;
        const char* refusal;
    } rows[] = {
        {{{{1}, {2}, {1}}}, "CORRUPTED PLOTFILE"},
        {{{{0}}}, "CORRUPTED PLOTFILE"},
        {{{{3}}}, "CORRUPTED PLOTFILE"},
        {{{{-4}}}, "CORRUPTED PLOTFILE"},
        {{{{1}, {2}}}, ""},
    };
    for (const auto& row : rows) {
        {
            PlotFileWriter w(path);
            w.group(row.group);
            w.close();
        }
        BFile f;
        ASSERT_TRUE(f.open_read(4096, path.c_str()));
        std::string refusal;
        // Both headers are read inside the try, so a row passes whichever of the two refuses: the
        // group header can see the plot count, the record header the pane number.
        try {
            PlotGroupHeader group;
            read_group_header(f, 2, group);
            for (int k = 0; k < group.plots; ++k) {
                PlotRecordHeader record;
                read_plot_record(f, 2, record);
                // Moves past the lists of this plot, so that the next round starts at a record
                // header.
                for (int j = 0; j < 12; ++j) f.read_i32();
            }
        } catch (const RTException& e) {
            refusal = e.message.get();
        }
        // An empty text is found in any string, so a search could not fail for the row that should
        // be accepted. It is compared for equality instead.
        if (*row.refusal) {
            EXPECT_NE(refusal.find(row.refusal), std::string::npos) << row.group.plots.size();
        } else {
            EXPECT_EQ(refusal, "");
        }
        f.close_read();
    }
}

// ---------------------------------------------------------------------------
// The view job of a real run.

TEST(ViewJob, ATimedRunStepsThroughItsGroupsAndClosesThroughItsThread) {
    const fs::path output = batch_run("heat", timed_script);
    const fs::path plot = output / "heat.pg8";
    ASSERT_TRUE(fs::exists(plot));
    Boxes boxes;
    PageItem* item = open_view(plot, &boxes);
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(boxes.empty());
    ViewThread* reader = reader_of(item);
    ViewPage* page = page_of(item);
    PDEPanel* panel = page->plot_panel;
    EXPECT_EQ(book().GetPageText(static_cast<size_t>(book().page_index(item))), "heat");
    // Pictures of a view job go beside the plot file.
    EXPECT_FALSE(item->consolidated);
    // A contour and an elevation at t = 0, 0.05 and 0.1.
    const int n = reader->count;
    // The script plots at t = 0, 0.05 and 0.1, so three groups are the least; the exact number is
    // taken from the reader and used in the loops below.
    ASSERT_GE(n, 3);
    EXPECT_EQ(reader->panes, 2);
    EXPECT_EQ(panel->pane_count, 2);
    EXPECT_EQ(reader->current, 1);
    EXPECT_EQ(reader->request.load(), view_idle);
    EXPECT_TRUE(reader->timed);
    EXPECT_EQ(reader->time, 0.0);
    EXPECT_EQ(shown_panes(panel), (std::vector<int>{1, 2}));
    EXPECT_EQ(panel->getplot(1)->caption.c_str(), std::string("u"));
    EXPECT_GT(recorded(panel->getplot(1)->page()).size(), 100u);
    // The pad: the name, STEP, TIME, NODES, CELLS and RMS Error.
    auto pad_lines = [&] {
        std::vector<std::pair<std::string, std::string>> lines;
        const PadLines& pad = page->side_panel->pad->lines;
        for (int k = 0; k < pad.count(); ++k)
            lines.emplace_back(pad.labels[static_cast<size_t>(k)],
                               pad.values[static_cast<size_t>(k)]);
        return lines;
    };
    using Lines = std::vector<std::pair<std::string, std::string>>;
    const Lines first = {{"heat.pg8", ""},
                         {"STEP", "0"},
                         {"TIME", "0"},
                         {"NODES", std::to_string(reader->nodes)},
                         {"CELLS", std::to_string(reader->cells)},
                         {"RMS Error", status_number(reader->rms_error)}};
    EXPECT_EQ(pad_lines(), first);
    EXPECT_EQ(reader->status_lines, (std::vector<int>{1, 2, 3, 4, 5, 6}));
    EXPECT_GT(reader->nodes, 100);
    // The side panel shows the gauge, idle once the file is indexed.
    ASSERT_NE(page->side_panel->gauge, nullptr);
    EXPECT_EQ(page->side_panel->gauge->state.shown, 1);
    EXPECT_EQ(page->side_panel->gauge->state.total, 0);

    // The selector: one line per group, the step and the time.
    ASSERT_NE(page->selector, nullptr);
    ASSERT_EQ(static_cast<int>(page->selector->list->GetCount()), n);
    // Groups count from 1, while the list box and the reader's vectors count from 0, hence g - 1
    // throughout.
    for (int g = 1; g <= n; ++g) {
        EXPECT_EQ(page->selector->list->GetString(static_cast<unsigned>(g - 1)).utf8_string(),
                  selector_line(reader->steps[static_cast<size_t>(g - 1)],
                                reader->labels[static_cast<size_t>(g - 1)]));
    }
    BString zero;
    zero.from_double(0.0);
    EXPECT_EQ(reader->labels[0], zero.c_str());

    // Next to the last group, then once more; Back at the first.
    for (int g = 2; g <= n; ++g) {
        EXPECT_TRUE(ask(item, view_next).empty());
        EXPECT_EQ(reader->current, g);
    }
    EXPECT_GT(reader->time, 0.09);
    const Lines at_end = pad_lines();
    ASSERT_EQ(at_end.size(), 6u);
    EXPECT_EQ(at_end[1].second, std::to_string(reader->step));
    EXPECT_EQ(at_end[2].second, status_number(reader->time));
    // The picture is kept before the request that goes too far. It shows that a refused step
    // leaves the drawing alone and, further down, that a direct jump to the last group draws the
    // same as stepping there.
    const std::vector<std::string> last = recorded(panel->getplot(1)->page());
    const Boxes more = {{"Vantrel", "No More Plot Data"}};
    EXPECT_EQ(ask(item, view_next), more);
    EXPECT_EQ(reader->current, n);
    EXPECT_EQ(recorded(panel->getplot(1)->page()), last);
    EXPECT_EQ(reader->request.load(), view_idle);
    EXPECT_TRUE(ask(item, view_first).empty());
    EXPECT_EQ(reader->current, 1);
    EXPECT_EQ(ask(item, view_back), more);
    EXPECT_EQ(reader->current, 1);
    EXPECT_TRUE(ask(item, view_last).empty());
    EXPECT_EQ(reader->current, n);
    EXPECT_EQ(recorded(panel->getplot(1)->page()), last);

    // The initial mesh of the run is drawn in the "Mesh" drawing.
    ASSERT_NE(reader->mesh_drawing, nullptr);
    // The texts shown in place of a mesh contain the word "Mesh", such as "No Mesh File Found".
    // Many calls and none with that word mean that the mesh itself was drawn.
    const std::vector<std::string> mesh = recorded(reader->mesh_drawing->page);
    EXPECT_GT(mesh.size(), 100u);
    for (const std::string& call : mesh) EXPECT_EQ(call.find("Mesh"), std::string::npos) << call;
    ASSERT_NE(reader->transfer, nullptr);

    // Closing ends the thread through request 7 and deletes its debug file.
    const fs::path debug = output / "heat_view_debug.txt";
    // The debug file is checked while the job is open; otherwise its absence after the close would
    // prove nothing.
    EXPECT_TRUE(fs::exists(debug));
    close_view(item);
    EXPECT_FALSE(fs::exists(debug));
    // An empty chain shows that the item was removed as well as the page.
    EXPECT_EQ(PageItem::chain_head(), nullptr);
}

TEST(ViewJob, AByteSwappedCopyShowsTheSamePictures) {
    const fs::path output = batch_run("heat", timed_script);
    const fs::path swapped = fs::current_path() / "swapped";
    fs::create_directories(swapped);
    swap_copy(output / "heat.pg8", swapped / "heat.pg8");
    // The two files must differ. If swap_copy made an identical file, the rest of the test would
    // pass without reading a swapped one.
    ASSERT_NE(read_file(output / "heat.pg8"), read_file(swapped / "heat.pg8"));
    PageItem* native = open_view(output / "heat.pg8");
    PageItem* other = open_view(swapped / "heat.pg8");
    ASSERT_TRUE(native && other);
    ASSERT_EQ(reader_of(other)->count, reader_of(native)->count);
    // Both jobs get the same requests in turn, so they should stand at the same group each time:
    // the first, the second and the last.
    for (int word : {view_first, view_next, view_last}) {
        ask(native, word);
        ask(other, word);
        ASSERT_EQ(reader_of(other)->current, reader_of(native)->current);
        EXPECT_EQ(reader_of(other)->time, reader_of(native)->time);
        EXPECT_EQ(reader_of(other)->nodes, reader_of(native)->nodes);
        for (int pane : {1, 2}) {
            const std::vector<std::string> a =
                recorded(page_of(native)->plot_panel->getplot(pane)->page());
            // Two empty recordings would be equal too, so the native picture has to contain
            // something first.
            EXPECT_GT(a.size(), 10u);
            EXPECT_EQ(recorded(page_of(other)->plot_panel->getplot(pane)->page()), a) << pane;
        }
    }
    close_view(native);
    close_view(other);
}

// ---------------------------------------------------------------------------
// Odd files.

TEST(ViewJob, RefusedAndDamagedFilesReportAndTheJobStays) {
    const fs::path folder = fs::current_path() / "odd";
    fs::create_directories(folder);
    // Group 1 fills pane 1 only, group 2 both panes. The damaged files start with these two, so a
    // test can tell from the shown panes whether group 2 was really read.
    const std::vector<GroupSpec> good = {{{{1}}, 1, 0.5}, {{{1}, {2}}, 2, 1.0}};
    const std::string old_message =
        "Vantrel version 8 cannot display graphic files from other versions.\nUse Vantrel "
        "version 7 to view this file.\n\n";
    // Each row writes its own file, then names the boxes expected at opening and the number of
    // groups that remain usable.
    const struct {
        const char* name;
        std::function<void(const fs::path&)> write;
        Boxes boxes;
        int groups;
    } rows[] = {
        {"nine.pg8",
         [](const fs::path& p) {
             PlotFileWriter w(p);
             w.header("Vantrel 9.00/L64", 2);
             w.close();
         },
         {{"Error", "Internal version tag (9) does not match file extension (8).\n"}},
         0},
        {"seven.pg7",
         [](const fs::path& p) {
             // Here the tag and the extension agree on 7, so the mismatch check passes and the
             // refusal is about the version itself.
             PlotFileWriter w(p);
             w.header("Vantrel 7.00/L64", 2);
             w.close();
         },
         {{"Error", old_message}},
         0},
        {"empty.pg8",
         [](const fs::path& p) { std::ofstream{p}; },
         {{"Vantrel", "Empty Plot File"}},
         0},
        // One byte: not even the identification's length.
        {"onebyte.pg8",
         [](const fs::path& p) { std::ofstream{p} << 'V'; },
         {{"Error", "Empty View File.\n"}},
         0},
        {"nogroups.pg8",
         [](const fs::path& p) { write_groups(p, 2, {}); },
         {{"Vantrel", "Empty Plot File"}},
         0},
        {"nopanes.pg8",
         [&](const fs::path& p) {
             // The file does hold a group, but its header names no panes, and it is reported like
             // a file without groups.
             write_groups(p, 0, {{{}, 1, 0.5}});
         },
         {{"Vantrel", "Empty Plot File"}},
         0},
        // A damaged header asks for far more panes than a page can show:
        // refused, with the file's name, before any pane is made.
        {"hugepanes.pg8",
         [&](const fs::path& p) { write_groups(p, 32767, good); },
         {{"Error", "CORRUPTED PLOTFILE " + (folder / "hugepanes.pg8").string() + ": 32767 panes"}},
         0},
        // Two good groups, then one of three plots for two panes.
        {"toomany.pg8",
         [&](const fs::path& p) {
             // The third group declares three plots for a file of two panes, so it is refused at
             // its group header. The two groups before it are already indexed, hence the expected
             // count of 2.
             std::vector<GroupSpec> groups = good;
             groups.push_back({{{1}, {2}, {1}}, 3, 1.5});
             write_groups(p, 2, groups);
         },
         {{"Error", "CORRUPTED PLOTFILE"}},
         2},
        // A pane number beyond the file's panes.
        {"farpane.pg8",
         [&](const fs::path& p) {
             // The plot count is fine this time and the pane number 5 is not, so the damage shows
             // only at the plot record.
             std::vector<GroupSpec> groups = good;
             groups.push_back({{{5}}, 3, 1.5});
             write_groups(p, 2, groups);
         },
         {{"Error", "CORRUPTED PLOTFILE"}},
         2},
    };
    for (const auto& row : rows) {
        const fs::path path = folder / row.name;
        row.write(path);
        Boxes boxes;
        PageItem* item = open_view(path, &boxes);
        ASSERT_NE(item, nullptr) << row.name;
        ViewThread* reader = reader_of(item);
        // Asserted before the loop, since the loop uses the same index in both lists.
        ASSERT_EQ(boxes.size(), row.boxes.size()) << row.name;
        for (size_t k = 0; k < boxes.size(); ++k) {
            EXPECT_EQ(boxes[k].first, row.boxes[k].first) << row.name;
            // A damaged group's box carries the trace after the message.
            EXPECT_NE(boxes[k].second.find(row.boxes[k].second), std::string::npos)
                << row.name << ": " << boxes[k].second;
        }
        EXPECT_EQ(reader->count, row.groups) << row.name;
        // A refused file does not close its job: the page is still in the notebook and has to be
        // closed below like any other.
        EXPECT_EQ(book().page_index(item) >= 0, true) << row.name;
        if (row.groups > 0) {
            // The groups before the damage still answer requests.
            EXPECT_EQ(reader->current, 1) << row.name;
            EXPECT_EQ(reader->request.load(), view_idle) << row.name;
            EXPECT_TRUE(ask(item, view_next).empty()) << row.name;
            EXPECT_EQ(reader->current, 2) << row.name;
            EXPECT_EQ(shown_panes(page_of(item)->plot_panel), (std::vector<int>{1, 2}));
            // The damaged third group does not count as a further group: a step beyond group 2
            // gives the usual message and not a second error.
            EXPECT_EQ(ask(item, view_next), (Boxes{{"Vantrel", "No More Plot Data"}})) << row.name;
        }
        close_view(item);
    }
}

TEST(ViewJob, TheSelectorChoosesAGroupAndCancellingChangesNothing) {
    const fs::path path = fs::current_path() / "staged.pg8";
    // Steps 3, 7 and 9 with stages 1, 2 and 3, in a file that is both timed and staged. Step,
    // stage and group number differ in the second and third groups, so a mix-up of step with group
    // would show: the second line must read "(7)2: " and the time.
    write_groups(path, 2, {{{{1}}, 3, 0.5, 1}, {{{1}}, 7, 1.0, 2}, {{{1}}, 9, 1.5, 3}}, 1, 3);
    PageItem* item = open_view(path);
    ASSERT_NE(item, nullptr);
    ViewThread* reader = reader_of(item);
    ViewPage* page = page_of(item);
    ASSERT_NE(page->selector, nullptr);
    EXPECT_EQ(page->selector->GetTitle(), "Plot Group Selector");
    BString t;
    t.from_double(1.0);
    EXPECT_EQ(page->selector->list->GetString(1).utf8_string(), std::string("(7)2: ") + t.c_str());
    // The menu command carries no page, so the job's page is made the selected one before the
    // command is sent.
    book().SetSelection(static_cast<size_t>(book().page_index(item)));
    MainWindow& frame = *gui_windows().main_window;
    auto select_frame = [&] {
        wxCommandEvent event(wxEVT_MENU, cmd_select_frame);
        event.SetEventObject(&frame);
        frame.GetEventHandler()->ProcessEvent(event);
    };
    // Cancel, Escape and the close box all end it with "Cancel Select".
    const std::vector<std::function<void(SelectList*)>> cancels = {
        [](SelectList* box) {
            wxCommandEvent cancel(wxEVT_BUTTON, wxID_CANCEL);
            box->GetEventHandler()->ProcessEvent(cancel);
        },
        [](SelectList* box) {
            wxKeyEvent escape(wxEVT_CHAR_HOOK);
            escape.m_keyCode = WXK_ESCAPE;
            box->GetEventHandler()->ProcessEvent(escape);
        },
        [](SelectList* box) { box->Close(); },
    };
    for (const auto& cancel : cancels) {
        // Only what is added to the log after this length is looked at, so a "Cancel Select" from
        // an earlier round cannot satisfy the check.
        const size_t before = read_file(console_log()).size();
        // Set up before the menu command: the command returns only after the box has closed, so
        // the act has to be waiting already.
        WhenReady act([] { return shown_box<SelectList>() != nullptr; },
                      [&] { cancel(shown_box<SelectList>()); });
        const int handled = reader->handled.load();
        select_frame();
        EXPECT_TRUE(act.fired);
        EXPECT_TRUE(ends_with(read_file(console_log()).substr(before), " Cancel Select\n"));
        // Serves the GUI for a short while with a condition that stays false. A request sent by
        // mistake gets time to be handled, and the next line would then see the counter move.
        run_until([] { return false; }, 100);
        EXPECT_EQ(reader->handled.load(), handled);
        EXPECT_EQ(reader->current, 1);
        // Groups count from 1, so 0 means that none has been chosen.
        EXPECT_EQ(page->selected_group, 0);
    }
    // A double click on line 2 shows group 3.
    const size_t before = read_file(console_log()).size();
    WhenReady pick([] { return shown_box<SelectList>() != nullptr; },
                   [] {
                       SelectList* box = shown_box<SelectList>();
                       // The list counts from 0, so entry 2 is the third line. The log names the
                       // entry, "SelectGroup 2", while selected_group holds the group number 3.
                       box->list->SetSelection(2);
                       wxCommandEvent click(wxEVT_LISTBOX_DCLICK, 1322);
                       click.SetInt(2);
                       box->GetEventHandler()->ProcessEvent(click);
                   });
    // The choice is a request to the view thread like those of the menu, so the test waits for one
    // more handled request and not just for the box to close.
    until_handled(reader, 1, select_frame);
    EXPECT_TRUE(ends_with(read_file(console_log()).substr(before), " SelectGroup 2\n"));
    EXPECT_EQ(page->selected_group, 3);
    EXPECT_EQ(reader->current, 3);
    EXPECT_EQ(reader->step, 9);
    EXPECT_EQ(reader->stage, 3);
    // Read again (request 2): the selector lists the new index.
    write_groups(path, 2, {{{{1}}, 4, 0.5, 1}, {{{1}}, 8, 1.0, 2}}, 1, 3);
    EXPECT_TRUE(ask(item, view_load).empty());
    EXPECT_EQ(reader->count, 2);
    EXPECT_EQ(reader->current, 1);
    ASSERT_NE(page->selector, nullptr);
    ASSERT_EQ(page->selector->list->GetCount(), 2u);
    EXPECT_EQ(page->selector->list->GetString(1).utf8_string(), std::string("(8)2: ") + t.c_str());
    close_view(item);
}

TEST(ViewJob, TheSelectorShowsItsLinesWhole) {
    // Up to ten lines show without scrolling; the toolkit's own guess of
    // the box's height cut the fourth off.
    for (int groups : {4, 7}) {
        SCOPED_TRACE(groups);
        const fs::path path = fs::current_path() / ("lines" + std::to_string(groups) + ".pg8");
        std::vector<GroupSpec> specs;
        for (int g = 1; g <= groups; ++g) specs.push_back({{{1}}, g, 0.5 * g});
        write_groups(path, 1, specs);
        PageItem* item = open_view(path);
        ASSERT_NE(item, nullptr);
        ViewPage* page = page_of(item);
        ASSERT_NE(page->selector, nullptr);
        // Starts below any real count, so the check also fails when the box never opened.
        int per_page = -1;
        WhenReady act([] { return shown_box<SelectList>() != nullptr; },
                      [&] {
                          SelectList* box = shown_box<SelectList>();
                          // Gives the box time to be laid out, as the number of lines that fit is
                          // known only from its real height.
                          run_until([] { return false; }, 200);
                          per_page = box->list->GetCountPerPage();
                          // Ends the modal loop started by ShowModal below; without it the test
                          // would not get past that call.
                          box->Close();
                      });
        page->selector->ShowModal();
        EXPECT_GE(per_page, groups);
        close_view(item);
    }
}

TEST(ViewJob, AnEnlargedPaneFollowsOnlyTheGroupsThatHoldIt) {
    const fs::path path = fs::current_path() / "panes.pg8";
    write_groups(path, 3,
                 {{{{1}, {2}}, 1, 0.1}, {{{1}}, 2, 0.2}, {{{1}, {2}}, 3, 0.3}, {{{1}}, 4, 0.4}});
    PageItem* item = open_view(path);
    ASSERT_NE(item, nullptr);
    ViewThread* reader = reader_of(item);
    PDEPanel* panel = page_of(item)->plot_panel;
    // Indexed by the pane number itself, not from 0. Pane 2 appears in groups 1 and 3 of the four,
    // and each step below follows from that list.
    EXPECT_EQ(reader->groups_of_pane[2], (std::vector<int>{1, 3}));
    panel->GUIexplode(2);
    ASSERT_EQ(panel->exploded, 2);
    // With pane 2 enlarged, a step forward from group 1 passes over group 2 and lands on 3. Group
    // 4 lacks the pane as well, so the next step finds nothing and the job stays at 3, and Last
    // also means 3.
    EXPECT_TRUE(ask(item, view_next).empty());
    EXPECT_EQ(reader->current, 3);
    EXPECT_EQ(ask(item, view_next), (Boxes{{"Vantrel", "No More Plot Data"}}));
    EXPECT_EQ(reader->current, 3);
    EXPECT_TRUE(ask(item, view_back).empty());
    EXPECT_EQ(reader->current, 1);
    EXPECT_TRUE(ask(item, view_last).empty());
    EXPECT_EQ(reader->current, 3);
    EXPECT_EQ(panel->exploded, 2);
    // A chosen group without pane 2: the whole group in the grid.
    page_of(item)->selected_group = 4;
    ask(item, view_select);
    EXPECT_EQ(reader->current, 4);
    // The return to the grid may come after the request counts as handled, so the GUI is served
    // until it happens. A negative value means that no pane is enlarged.
    ASSERT_TRUE(run_until([&] { return panel->exploded < 0; }));
    EXPECT_EQ(shown_panes(panel), (std::vector<int>{1}));
    close_view(item);
}

TEST(ViewJob, MoviesEndAtTheLastGroupOrAfterOneMoreFrameAndWriteTheirPictures) {
    const fs::path folder = fs::current_path() / "movie";
    fs::create_directories(folder);
    const fs::path path = folder / "movie.pg8";
    std::vector<GroupSpec> groups;
    for (int g = 1; g <= 6; ++g) groups.push_back({{{1, g}}, g, 0.1 * g});
    write_groups(path, 2, groups);
    PageItem* item = open_view(path);
    ASSERT_NE(item, nullptr);
    ViewThread* reader = reader_of(item);
    // A reference to a setting shared by the whole program. The old value is kept here and put
    // back at the end, so that later tests do not run with this test's delay.
    int& delay = MainWindow::movie_delay_ms();
    const int saved_delay = delay;

    // From the last group it ends at once.
    delay = 0;
    ask(item, view_last);
    EXPECT_TRUE(ask(item, view_movie).empty());
    EXPECT_EQ(reader->current, 6);
    EXPECT_EQ(reader->request.load(), view_idle);

    // Stop Movie during a delay: one more frame, then the end.
    ask(item, view_first);
    delay = 400;
    until_handled(reader, 1, [&] {
        reader->request = view_movie;
        reader->go.post("test");
        // Waits until the movie has moved from group 1 to 2 and stands in its delay of 400. The
        // stop is then seen after the next frame, so the movie ends at 3 and not at 2.
        ASSERT_TRUE(run_until([&] { return reader->current == 2; }));
        // Only the word is changed and nothing is posted: the movie is already running and reads
        // the word itself. Start and stop together count as one handled request.
        reader->request = view_idle;
    });
    EXPECT_EQ(reader->current, 3);

    // Export Movie: one picture per frame, the one shown at the start
    // included, named by the chosen base and the frame's suffix.
    delay = 0;
    ask(item, view_first);
    PDEPanel* panel = page_of(item)->plot_panel;
    panel->GUIexplode(1);
    ASSERT_EQ(panel->exploded, 1);
    book().SetSelection(static_cast<size_t>(book().page_index(item)));
    // The two dialogs are replaced by functions that answer at once, since a real one would wait
    // for a user. The second holds a reference to the local folder, so the old functions must be
    // back before the test ends.
    const DeferredOps saved = deferred_ops();
    deferred_ops().export_dialog = [](wxWindow*, const char*) {
        export_settings().format = export_png;
        export_settings().extension = ".png";
        export_settings().width = 160;
        return 1;
    };
    deferred_ops().ask_export_file = [&](PlotPane&, BString& chosen, BString& base, const char*) {
        // Two answers are given: the chosen folder, and the base to which the program adds the
        // frame's suffix, so "frame" becomes "frame_001.png".
        chosen.assign((folder.string() + "/").c_str());
        base.assign((folder / "frame").c_str());
        return true;
    };
    // The whole movie is one request, so a single handled request means that all its pictures have
    // been written.
    until_handled(reader, 1, [] {
        MainWindow& frame = *gui_windows().main_window;
        wxCommandEvent event(wxEVT_MENU, cmd_export_movie);
        event.SetEventObject(&frame);
        frame.GetEventHandler()->ProcessEvent(event);
    });
    deferred_ops() = saved;
    export_settings() = ExportSettings();
    EXPECT_EQ(reader->current, 6);
    EXPECT_EQ(reader->movie_export, 0);
    // The movie starts at group 1 and the picture on show is exported first, so six groups give
    // 001 to 006. The width of 160 comes from the replaced dialog and proves that its settings
    // were used.
    for (int g = 1; g <= 6; ++g) {
        char name[32];
        std::snprintf(name, sizeof name, "frame_%03d.png", g);
        wxImage picture;
        EXPECT_TRUE(picture.LoadFile((folder / name).string(), wxBITMAP_TYPE_PNG)) << name;
        EXPECT_EQ(picture.GetWidth(), 160) << name;
    }
    // The end of the movie must not export the last group a second time.
    EXPECT_FALSE(fs::exists(folder / "frame_007.png"));
    delay = saved_delay;
    close_view(item);
}

TEST(ViewJob, AThreeDimensionalInitialMeshIsDrawnAsItsSurface) {
    const fs::path cube = batch_run("cube", cube_script);
    Boxes boxes;
    PageItem* item = open_view(cube / "cube.pg8", &boxes);
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(boxes.empty());
    ViewThread* reader = reader_of(item);
    // The transfer file of the run was found and read; without it the pane would show a text and
    // no polygons.
    ASSERT_NE(reader->transfer, nullptr);
    const std::vector<std::string> calls = recorded(reader->mesh_drawing->page);
    // The outer surface: at least the two triangles of each of the cube's faces.
    EXPECT_GE(std::count_if(calls.begin(), calls.end(),
                            [](const std::string& c) { return c.rfind("polygon", 0) == 0; }),
              12);
    for (const std::string& c : calls) EXPECT_EQ(c.find("Mesh"), std::string::npos) << c;
    close_view(item);
}

TEST(ViewJob, TheMeshPaneSaysWhyItShowsNoMesh) {
    const fs::path rod = batch_run("rod", rod_script);
    const fs::path bare = fs::current_path() / "bare";
    fs::create_directories(bare);
    // Nothing but the plot file is put in this folder, so there is no mesh file to find beside it.
    write_groups(bare / "lonely.pg8", 2, {{{{1}}, 1, 0.5}});
    const fs::path broken = fs::current_path() / "broken";
    fs::create_directories(broken);
    write_groups(broken / "bad.pg8", 2, {{{{1}}, 1, 0.5}});
    // The mesh file is looked for by the plot file's base name with "_initialmesh.xfr" added. This
    // one exists under the right name but has unreadable contents, which gives a box and not a
    // text in the pane.
    std::ofstream(broken / "bad_initialmesh.xfr") << "{\nnot a transfer file\n}\n";
    // Each row has either a text in the mesh pane or an error box; the null one chooses the branch
    // below.
    const struct {
        fs::path plot;
        const char* text;
        const char* box;
    } rows[] = {
        {rod / "rod.pg8", "1D Mesh Not Shown", nullptr},
        {bare / "lonely.pg8", "No Mesh File Found", nullptr},
        {broken / "bad.pg8", nullptr, "Invalid Transfer File"},
    };
    for (const auto& row : rows) {
        Boxes boxes;
        PageItem* item = open_view(row.plot, &boxes);
        ASSERT_NE(item, nullptr);
        ViewThread* reader = reader_of(item);
        EXPECT_EQ(reader->count, 1) << row.plot;
        if (row.text) {
            EXPECT_TRUE(boxes.empty()) << row.plot;
            const std::vector<std::string> calls = recorded(reader->mesh_drawing->page);
            // Compared as the beginning of the recorded call, as the call may go on after the
            // text. It must occur exactly once.
            const std::string wanted = std::string("text '") + row.text + "'";
            EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                                    [&](const std::string& c) { return c.rfind(wanted, 0) == 0; }),
                      1)
                << row.plot;
        } else {
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].first, "Error");
            EXPECT_NE(boxes[0].second.find(row.box), std::string::npos) << boxes[0].second;
            EXPECT_EQ(reader->request.load(), view_idle);
        }
        // The plots are shown all the same.
        EXPECT_EQ(shown_panes(page_of(item)->plot_panel), (std::vector<int>{1})) << row.plot;
        close_view(item);
    }
}

TEST(ViewJob, ALongFileIndexesPastAHundredGroupsAndAStopKeepsWhatWasRead) {
    const fs::path path = fs::current_path() / "long.pg8";
    std::vector<GroupSpec> groups;
    // Odd groups go to pane 2 and even ones to pane 1: 1 + 1 % 2 = 2 and 1 + 2 % 2 = 1. Each pane
    // therefore has 125 of the 250 groups.
    for (int g = 1; g <= 250; ++g) groups.push_back({{{1 + g % 2}}, g, 0.01 * g});
    write_groups(path, 2, groups);
    PageItem* item = open_view(path);
    ASSERT_NE(item, nullptr);
    ViewThread* reader = reader_of(item);
    EXPECT_EQ(reader->count, 250);
    // The vector counts from 0, so entry 249 is group 250, and its step was written as 250.
    EXPECT_EQ(reader->steps[249], 250);
    EXPECT_EQ(static_cast<int>(page_of(item)->selector->list->GetCount()), 250);
    EXPECT_EQ(reader->groups_of_pane[1].size(), 125u);
    ask(item, view_last);
    EXPECT_EQ(reader->current, 250);
    EXPECT_EQ(reader->step, 250);
    close_view(item);

    // Stop while reading: the thread waits for the GUI at its first group,
    // so the stop is seen right after it.
    global_data().keep_running = true;
    Boxes boxes = answering(wxID_YES, [&] {
        item = book().GUIcreatejob(path.c_str(), job_view, false, false);
        ASSERT_NE(item, nullptr);
        // Read as a load, which the Stop button asks about.
        const int word = reader_of(item)->request.load();
        EXPECT_TRUE(word == view_init || word == view_load) << word;
        // Set right after the job is made, with no serving of the GUI in between. The thread
        // cannot get past its first group until run_until serves it, and so it finds the stop
        // there; that fixes the count at exactly 1.
        reader_of(item)->control_word = control_finish;
        EXPECT_TRUE(run_until([&] { return reader_of(item)->handled.load() >= 1; }));
    });
    EXPECT_TRUE(boxes.empty());
    reader = reader_of(item);
    // The group read before the stop stays usable: it is shown, and a step forward reports the end
    // of the data although the file holds 250 groups.
    EXPECT_EQ(reader->count, 1);
    EXPECT_EQ(reader->current, 1);
    EXPECT_EQ(ask(item, view_next), (Boxes{{"Vantrel", "No More Plot Data"}}));
    close_view(item);
}
