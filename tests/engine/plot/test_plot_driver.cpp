// The plot driver on a problem without a mesh: monitor intervals, the plot
// lock, the kinds a plot list may hold, the shared-mesh list, timing and
// pause, history sampling, SUMMARY layout and the eigenvalue page.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "PlotTesting.h"
#include "host/GlobalData.h"
#include "expr/Tree.h"
#include "plot/DoPlot.h"
#include "runtime/BFile.h"
#include "runtime/RTException.h"

namespace {

using plot_testing::PageRecorder;

// Plots are built by hand on a problem without a mesh, filed in its lists by number, and drawn
// through recorders that page() returns. Report values are constant trees, so they can be
// evaluated with no cells. Tests that look at the file on disk must call open_plot_file() before
// drawing.
class Driver : public plot_testing::PlotFixture {
public:
    void SetUp() override {
        PlotFixture::SetUp();
        DoPlot::install();
        global_data().silent = false;
    }
    // The driver, the timing switch and the silent flag belong to the process, not to the problem,
    // so they are put back here or they would leak into the next test.
    void TearDown() override {
        // The problem's plots and page give their drawings back to the maker
        // that made them.
        problem_.reset();
        DoPlot::set_driver(nullptr);
        process_switches().timing = false;
        global_data().silent = false;
        PlotFixture::TearDown();
    }

    /// A plot filed in the problem's list, with a base of its own.
    Plot& add(PlotKind kind) {
        Plot* p = Plot::make(kind, &slot_);
        p->plot_number = static_cast<int16_t>(Plot::push(problem_->plot_list, p));
        p->plotbase = PlotBase::push(problem_->plot_bases, &slot_);
        PlotBase::pbinit(p->plotbase, 101, 1, TextLoc());
        return *p;
    }
    /// A SUMMARY with constant REPORT values (owned by the plot).
    Plot& summary(const std::vector<std::pair<std::string, double>>& items,
                  const char* title = "SUMMARY") {
        Plot& p = add(PlotKinds::summary);
        p.titles.resize(0, 0);
        p.titles.append(title);
        for (const auto& [label, value] : items) report(p, label, {value});
        return p;
    }
    // Names and value rows must stay in step: the count after the append is the 1-based row of the
    // new name.
    static void report(Plot& p, const std::string& label, const std::vector<double>& values) {
        p.report_names.append(label.c_str());
        const int k = p.report_names.count;
        p.report_values.resize(k, k);
        treeVECTOR& row = p.report_values[k];
        row.resize(static_cast<int>(values.size()), static_cast<int>(values.size()));
        for (size_t j = 0; j < values.size(); ++j) {
            row[static_cast<int>(j) + 1] = new Tree(TextLoc(), values[j]);
        }
    }
    /// A list of plot numbers kept by the fixture.
    NVector& list(std::initializer_list<int> numbers) {
        // A deque does not move its elements when it grows at the end, so references handed out
        // earlier in a test stay valid.
        NVector& v = lists_.emplace_back();
        set(v, numbers);
        return v;
    }
    static void set(NVector& v, std::initializer_list<int> numbers) {
        v.resize(0, 0);
        for (int n : numbers) v.push(static_cast<uint16_t>(n));
    }
    static std::vector<std::string> texts(const PageRecorder& r, int list) {
        std::vector<std::string> out;
        for (const auto& t : r.in_list(list)) out.push_back(t.text);
        return out;
    }
    /// The plot file of the test, in the temporary folder.
    std::string open_plot_file() {
        path_ = testing::TempDir() + "driver_" +
                testing::UnitTest::GetInstance()->current_test_info()->name() + ".pg8";
        EXPECT_TRUE(file_.create(32768, path_.c_str()));
        problem_->plot_file = &file_;
        return path_;
    }
    // Flushes first, since bytes still in the buffer would not be counted in the file on disk.
    // Gives -1 when the file cannot be opened.
    long file_size() {
        file_.flush();
        FILE* f = std::fopen(path_.c_str(), "rb");
        if (!f) return -1;
        std::fseek(f, 0, SEEK_END);
        const long n = std::ftell(f);
        std::fclose(f);
        return n;
    }
    static std::vector<uint8_t> bytes_of(const std::string& path) {
        std::vector<uint8_t> b;
        FILE* f = std::fopen(path.c_str(), "rb");
        if (!f) return b;
        int c;
        while ((c = std::fgetc(f)) != EOF) b.push_back(static_cast<uint8_t>(c));
        std::fclose(f);
        return b;
    }
    static int category_of(const std::function<void()>& call) {
        try {
            call();
        } catch (const RTException& e) {
            return e.category;
        }
        return 0;
    }

    BFile file_;
    std::string path_;
    std::deque<NVector> lists_;
};

TEST_F(Driver, AnEmptyMonitorListReturnsAtOnceEvenWhileTheLockIsHeld) {
    // 1 means the holder has the lock, 2 tells it to let go. The call in between is therefore made
    // while another thread owns the lock, and it would wait for ever if it asked for it, because 2
    // is set only after it returns.
    std::atomic<int> phase{0};
    std::thread holder([&] {
        problem_->plot_lock.lock("holder", -1);
        phase = 1;
        while (phase != 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        problem_->plot_lock.unlock("holder");
    });
    while (phase != 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(DoPlot::show_monitors(*problem_, NVector(), 0), 0);
    phase = 2;
    holder.join();
}

TEST_F(Driver, MonitorsWaitForTheirIntervalUnlessBusy) {
    Plot& m = summary({{"a", 1}});
    const NVector& monitors = list({m.plot_number});
    // 400 ms of the interval of 1000 have gone by, so nothing is due yet; the check holds as long
    // as the first call comes within the other 600.
    problem_->last_monitor_clock = GlobalData::timer_ms(0) - 400;
    EXPECT_EQ(DoPlot::show_monitors(*problem_, monitors, 1000), 0);
    EXPECT_EQ(page(m).shown, 0);
    // The clock is not touched by the test again, so it is this flag that lets the second call
    // draw; the result is then above 0, where a skipped round gives 0.
    problem_->BUSYMON = 1;
    EXPECT_GT(DoPlot::show_monitors(*problem_, monitors, 1000), 0);
    EXPECT_EQ(page(m).shown, 1);
    // Monitors are not kept: no sequence number is used up.
    EXPECT_EQ(m.draw_count, 0);
    EXPECT_TRUE(problem_->monitors_shown);
    EXPECT_FALSE(problem_->plots_shown);
}

TEST_F(Driver, APlotListHoldsOnlyDrawnKinds) {
    open_plot_file();
    const long empty = file_size();
    Plot& s = summary({{"a", 1}});
    Plot& table = add(PlotKinds::table);
    table.statement_loc = TextLoc(nullptr, 12, 3, 12, 4);
    const NVector& plots = list({s.plot_number, table.plot_number});
    EXPECT_EQ(error_of([&] { DoPlot::show_plots(*problem_, plots); }), "Export in plotlist");
    // The call is repeated because error_of gives the text alone. The summary may be drawn on both
    // runs, so its count is checked below as at least 1.
    EXPECT_EQ(category_of([&] { DoPlot::show_plots(*problem_, plots); }), 100);
    // The summary before it is drawn, but no group goes to the file.
    EXPECT_GE(page(s).shown, 1);
    EXPECT_EQ(file_size(), empty);
    // The lock was given back on the way out.
    EXPECT_TRUE(problem_->plot_lock.try_lock("test", -1));
    problem_->plot_lock.unlock("test");

    for (PlotKind k : {0, 19, 23}) {
        Plot& odd = summary({});
        // The kind is changed after a summary has been made, so a complete plot object reaches the
        // driver and just its kind is one that show_plots does not handle.
        odd.kind = k;
        const NVector& one = list({odd.plot_number});
        EXPECT_PRED2(contains, error_of([&] { DoPlot::show_plots(*problem_, one); }),
                     "Plot type not handled in Show_Plots!")
            << "kind " << k;
        EXPECT_EQ(category_of([&] { DoPlot::show_plots(*problem_, one); }), 1);
    }
}

TEST_F(Driver, PlotsOnOneBaseShareOneMeshEntry) {
    Plot& a = add(PlotKinds::contour);
    Plot& b = add(PlotKinds::contour);
    b.plotbase = a.plotbase;
    Plot& e = add(PlotKinds::elevation);
    Plot& g = add(PlotKinds::mesh_surface);  // kind 5 builds its own
    Plot& valid = add(PlotKinds::surface);
    // This plot and the next two are left out because of their bases: one is already valid, one
    // has matrixgrid set, one arraygrid.
    valid.plotbase->pvalid = 1;
    Plot& matrix = add(PlotKinds::vector);
    matrix.plotbase->matrixgrid = 1;
    Plot& array = add(PlotKinds::elevation);
    array.plotbase->arraygrid = 1;
    problem_->PREPLOT = 0;  // nothing to build on a problem without a mesh
    BorrowedEvaluator ev(ctx_->index);
    DoPlot::get_mesh_list(*problem_,
                          list({a.plot_number, b.plot_number, e.plot_number, g.plot_number,
                                valid.plot_number, matrix.plot_number, array.plot_number}),
                          "Plots", *ev);
    // Seven plots shrink to two entries, in the order in which their bases first occur: a with b,
    // then e.
    ASSERT_EQ(problem_->mesh_list_bases.length, 2);
    EXPECT_EQ(problem_->mesh_list_bases[1], a.plotbase->pbasenum);
    EXPECT_EQ(problem_->mesh_list_kinds[1], 2);
    EXPECT_EQ(problem_->mesh_list_plots[1], (std::vector<int32_t>{a.plot_number, b.plot_number}));
    EXPECT_EQ(problem_->mesh_list_bases[2], e.plotbase->pbasenum);
    EXPECT_EQ(problem_->mesh_list_kinds[2], 1);
    EXPECT_FALSE(a.plotbase->pvalid);
    EXPECT_EQ(a.plotbase->ownerplot, nullptr);
}

TEST_F(Driver, AnEmptyPlotListStillRunsItsFrame) {
    open_plot_file();
    const long empty = file_size();
    process_switches().timing = true;
    problem_->PAUSEPLOTS = 1;
    // Nothing is drawn, so no group is written, but the flag, the pause and the timing line still
    // come.
    DoPlot::show_plots(*problem_, NVector());
    EXPECT_EQ(file_size(), empty);
    EXPECT_TRUE(problem_->plots_shown);
    ASSERT_EQ(warnings.messages.size(), 1u);
    EXPECT_EQ(warnings.messages[0], "Pause");
    EXPECT_EQ(warnings.titles[0], global_data().program_title.c_str());
    EXPECT_NE(out_.text().find("Timing: SHOW_PLOTS TIME="), std::string::npos) << out_.text();
    EXPECT_NE(out_.text().find(" MS\n"), std::string::npos);

    // Silent running skips the pause: the count stays at the one message of the first call.
    global_data().silent = true;
    DoPlot::show_plots(*problem_, NVector());
    EXPECT_EQ(warnings.messages.size(), 1u);
}

TEST_F(Driver, AGroupHoldsOneRecordPerDrawnPlot) {
    const std::string path = open_plot_file();
    const long empty = file_size();
    Plot& s = summary({{"a", 1}}, "first");
    s.hardcopy_number = 3;
    DoPlot::show_plots(*problem_, list({s.plot_number}));
    EXPECT_EQ(s.draw_count, 1);
    file_.close_write();
    const std::vector<uint8_t> bytes = bytes_of(path);
    ASSERT_EQ(empty, 0);
    // Group header: 4 + 4 + 8 + 8 + 4 + 4 + 2 + 2 + 2 + 2 bytes, then the
    // record 2 + 2 + 2 + 2 + (2 + 5) + 2 + 2 and four empty lists of the
    // recorder, then the group's 0.
    ASSERT_EQ(bytes.size(), 40u + 19u + 4 * 12u + 2u);
    auto i16 = [&](size_t at) { return static_cast<int16_t>(bytes[at] | (bytes[at + 1] << 8)); };
    // Puts four little-endian bytes together. The top one is made unsigned before the shift,
    // because shifting it as an int could run into the sign bit.
    auto i32 = [&](size_t at) {
        return static_cast<int32_t>(bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) |
                                    (static_cast<uint32_t>(bytes[at + 3]) << 24));
    };
    EXPECT_EQ(i16(36), 1);  // records
    // The record starts at 40, right after the header. The title's length at 48 decides where the
    // rest lies: 50 + 5 = 55 for the number of kinds and 57 for the kind itself.
    EXPECT_EQ(i16(40), 3);  // pane
    EXPECT_EQ(i16(42), s.plot_number);
    EXPECT_EQ(i16(44), 0);
    EXPECT_EQ(i16(46), 1);
    EXPECT_EQ(i16(48), 5);
    EXPECT_EQ(std::string(bytes.begin() + 50, bytes.begin() + 55), "first");
    EXPECT_EQ(i16(55), 1);
    EXPECT_EQ(i16(57), 11);
    // The four lists take 12 bytes each from 59 on, so they end at 107, where the closing 0 of the
    // group fills the last two of the 109 bytes.
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(i32(59 + 12 * k), 0x0001002A);
        EXPECT_EQ(i32(63 + 12 * k), 12 + k);
        EXPECT_EQ(i32(67 + 12 * k), 0);
    }
    EXPECT_EQ(i16(bytes.size() - 2), 0);
}

TEST_F(Driver, ALongTitleIsCutSoItsLengthStaysTrue) {
    const std::string path = open_plot_file();
    Plot& s = summary({}, "");
    s.titles.resize(0, 0);
    // 40000 characters do not fit a signed 16-bit length, whose largest value is 32767. Were just
    // the length cut, a reader would take the rest of the title for the next fields.
    s.titles.append(std::string(40000, 't').c_str());
    s.hardcopy_number = 1;
    // Written without a group, so the record starts at offset 0 and its title length lies at 8.
    s.write_pgx();
    file_.close_write();
    const std::vector<uint8_t> b = bytes_of(path);
    ASSERT_EQ(b.size(), 8u + 2u + 32767u + 4u + 4 * 12u);
    EXPECT_EQ(b[8] | (b[9] << 8), 32767);
    EXPECT_EQ(b[10 + 32767] | (b[11 + 32767] << 8), 1);  // one kind follows the title
}

// ---- SUMMARY pages.

struct SummaryCase {
    const char* label;
    float title_size;
    int items;
    int label_length;
    bool titled;
    int font;                // the page's font size
    std::vector<double> xs;  // first and last item's x
    std::vector<double> ys;  // first and last item's y
    int first_column;        // items in the first column
};

class SummaryLayout : public Driver, public testing::WithParamInterface<SummaryCase> {};

TEST_P(SummaryLayout, ItemsFillOneOrTwoColumns) {
    const SummaryCase& c = GetParam();
    Plot& p = summary({}, c.titled ? "SUMMARY" : "");
    p.style.title_size = c.title_size;
    for (int k = 1; k <= c.items; ++k) {
        // The length of the labels decides between one column and two; the letter merely changes
        // from item to item.
        std::string label(static_cast<size_t>(c.label_length), 'a' + static_cast<char>(k % 26));
        report(p, label, {static_cast<double>(k)});
    }
    BorrowedEvaluator e(ctx_->index);
    p.summary_plot(*e);
    const auto data = page(p).in_list(1);
    const size_t first = c.titled ? 1 : 0;
    ASSERT_EQ(data.size(), first + static_cast<size_t>(c.items));
    EXPECT_EQ(data[first].size, c.font);
    EXPECT_EQ(data[first].window.xmax, c.font);
    EXPECT_EQ(data[first].at.x, c.xs[0]);
    // The top item lies 4 below the page size under a title and 2 below it without one: 30 gives
    // 26 or 28, and 45 gives 41.
    EXPECT_EQ(data[first].at.y, c.ys[0]);
    EXPECT_EQ(data.back().at.x, c.xs[1]);
    EXPECT_EQ(data.back().at.y, c.ys[1]);
    int in_first = 0;
    for (size_t k = first; k < data.size(); ++k) in_first += data[k].at.x == 1 ? 1 : 0;
    EXPECT_EQ(in_first, c.first_column);
}

// The 40 long labels fit into one column because the size is raised to 40 + 5 = 45: the first item
// stands at 41 and the last, 39 rows lower, at 2.
INSTANTIATE_TEST_SUITE_P(
    Pages, SummaryLayout,
    testing::Values(
        // 40 short items, title: n = 20, n + 5 = 25 <= 30; 27 rows 26..0, then 13 at x = 16.
        SummaryCase{"forty_short", 30, 40, 3, true, 30, {1, 16}, {26, 14}, 27},
        // Labels too long for two columns: one column of 40, size 45.
        SummaryCase{"forty_long", 30, 40, 50, true, 45, {1, 1}, {41, 2}, 40},
        SummaryCase{"three_untitled", 30, 3, 1, false, 30, {1, 1}, {28, 26}, 3},
        SummaryCase{"default_size", 35, 2, 1, true, 35, {1, 1}, {31, 30}, 2}),
    [](const testing::TestParamInfo<SummaryCase>& info) { return std::string(info.param.label); });

// A row with several values stays one line, its values joined by commas. At size 30 the title
// stands at 28, one row is left free, and the items follow from 26 down.
TEST_F(Driver, SummaryLinesJoinTheirValues) {
    Plot& p = summary({{"v", 0.75}}, "Report");
    report(p, "pair", {1, 2.5});
    p.style.title_size = 30;
    BorrowedEvaluator e(ctx_->index);
    p.summary_plot(*e);
    EXPECT_EQ(texts(page(p), 1),
              (std::vector<std::string>{"Report", "v=  0.750000", "pair=  1.000000,  2.500000"}));
    const auto data = page(p).in_list(1);
    EXPECT_EQ(data[0].at.y, 28);
    EXPECT_EQ(data[1].at.y, 26);
    EXPECT_EQ(data[2].at.y, 25);
}

// ---- The eigenvalue page.

class EigenPage : public Driver {
public:
    // Mode m gets 1.5 m and -0.25 m, so mode 2 is 3.0 with -0.5. The imaginary parts are filled
    // for real problems too, where the page must not show them.
    void modes(int n, bool complex) {
        problem_->eigen = true;
        problem_->MODES = n;
        problem_->complex_eigenvalues = complex;
        problem_->eigenvalues_real.resize(n, n);
        problem_->eigenvalues_imag.resize(n, n);
        for (int m = 1; m <= n; ++m) {
            problem_->eigenvalues_real[m] = m * 1.5;
            problem_->eigenvalues_imag[m] = -m * 0.25;
        }
    }
    // To be used only after eig_list has drawn the page without a modal summary; until then the
    // page's drawing is null.
    PageRecorder& spare() { return *static_cast<PageRecorder*>(problem_->eigen_page.drawing); }
};

TEST_F(EigenPage, ModesRunInColumnsOfTheDataWindow) {
    modes(12, false);
    // A size of 10 leaves seven rows under the heading at 8: modes 1 to 7 stand at 7 down to 1.
    // Mode 8 starts the second column at x = 6, y = 15 - 8 = 7, and mode 12 ends it at 3.
    problem_->eigen_page.style.title_size = 10;
    DoPlot::eig_list(*problem_, false);
    const auto data = spare().in_list(1);
    ASSERT_EQ(data.size(), 13u);
    EXPECT_EQ(data[0].text, "Eigenvalues:");
    EXPECT_EQ(data[0].at.x, 1);
    EXPECT_EQ(data[0].at.y, 8);
    // The expected number is formatted with the problem's own digits setting, so the test does not
    // depend on its default.
    BString v;
    v.format_double(problem_->digits, false, false, 1.5);
    EXPECT_EQ(data[1].text, std::string("Mode   1: ") + v.c_str());
    for (int m = 1; m <= 12; ++m) {
        const auto& t = data[static_cast<size_t>(m)];
        EXPECT_EQ(t.at.x, m <= 7 ? 1 : 6) << m;
        EXPECT_EQ(t.at.y, m <= 7 ? 8 - m : 15 - m) << m;
    }
    EXPECT_EQ(spare().shown, 1);
    EXPECT_EQ(out_.text().find("DUMP PLOT"), std::string::npos);
}

TEST_F(EigenPage, ComplexValuesArePairs) {
    modes(2, true);
    DoPlot::eig_list(*problem_, true);
    BString re, im;
    re.format_double(problem_->digits, false, false, 3.0);
    im.format_double(problem_->digits, false, false, -0.5);
    EXPECT_EQ(spare().in_list(1)[2].text,
              std::string("Mode   2: (") + re.c_str() + "," + im.c_str() + ")");
    EXPECT_NE(out_.text().find("DUMP PLOT 1 Eigenvalues:\n"), std::string::npos);
}

TEST_F(EigenPage, GlobalRowsOfTheSummaryComeOnceWithoutModePrefix) {
    modes(3, false);
    Plot* s = Plot::make(PlotKinds::summary, &slot_);
    // With a modal summary set, the page is drawn on that plot, so its drawing is read instead of
    // spare(). Three modes and two rows give three texts with the title: a value that belongs to
    // no mode is not repeated per mode.
    problem_->modal_summary = s;
    s->titles.append("Values");
    report(*s, "k", {4});
    report(*s, "q", {5, 6});
    DoPlot::eig_list(*problem_, false);
    const auto data = static_cast<PageRecorder*>(s->drawing)->in_list(1);
    ASSERT_EQ(data.size(), 3u);
    const int n = static_cast<int>(s->style.title_size);
    EXPECT_EQ(data[0].text, "Values");
    EXPECT_EQ(data[0].at.y, n - 2);
    EXPECT_EQ(data[1].text, "k= 4.000000");
    EXPECT_EQ(data[1].at.y, n - 4);
    EXPECT_EQ(data[2].text, "q= 5.000000, 6.000000");
    EXPECT_EQ(data[2].at.y, n - 5);
}

TEST_F(EigenPage, EmptyMonitorsDrawNothingNotEvenThePage) {
    modes(3, false);
    // With no monitors listed the call returns before the page gets a drawing, so having modes
    // does not bring one up by itself.
    DoPlot::show_eig_monitors(*problem_);
    EXPECT_EQ(problem_->eigen_page.drawing, nullptr);
}

TEST_F(EigenPage, ThePlotsOfEveryModeFollowThePage) {
    const std::string path = open_plot_file();
    modes(2, false);
    problem_->mode_solutions.assign(3, &problem_->uset);
    Plot& m1 = summary({{"a", 1}}, "S");
    m1.mode = 1;
    m1.hardcopy_number = 2;
    Plot& m2 = summary({{"a", 1}}, "S");
    m2.mode = 2;
    m2.hardcopy_number = 3;
    // The list names this plot first, but its pane is 4 and its record comes last, after those of
    // modes 1 and 2. It belongs to no mode, so its title gets no # suffix.
    Plot& fixed = summary({{"a", 1}}, "F");
    fixed.hardcopy_number = 4;
    set(problem_->plot_numbers, {fixed.plot_number, m1.plot_number, m2.plot_number});
    set(problem_->plot_panes, {1, 4, 2, 3});
    DoPlot::show_eig_plots(*problem_);
    file_.close_write();
    const std::vector<uint8_t> b = bytes_of(path);
    auto i16 = [&](size_t at) { return static_cast<int16_t>(b[at] | (b[at + 1] << 8)); };
    EXPECT_EQ(i16(36), 4);
    // The page record, then pane 2 (mode 1), 3 (mode 2), 4 (mode 0).
    size_t at = 40;
    std::vector<std::string> seen;
    // Walks record by record, because each title's length moves the start of the next record. The
    // size check ends the walk on a file that is too short.
    for (int r = 0; r < 4 && at + 10 < b.size(); ++r) {
        const int pane = i16(at);
        const int mode = i16(at + 4);
        const int len = i16(at + 8);
        std::string title(b.begin() + static_cast<long>(at) + 10,
                          b.begin() + static_cast<long>(at) + 10 + len);
        at += 10 + static_cast<size_t>(len);
        const int kinds = i16(at);
        at += 2 + 2 * static_cast<size_t>(kinds) + 48;
        seen.push_back(std::to_string(pane) + " " + std::to_string(mode) + " " + title);
    }
    EXPECT_EQ(seen,
              (std::vector<std::string>{"1 0 Eigenvalues:", "2 1 S #1", "3 2 S #2", "4 0 F"}));
    EXPECT_EQ(i16(at), 0);
    // After the closing 0 the file must end: a record too many or a wrong length would leave bytes
    // over.
    EXPECT_EQ(at + 2, b.size());
}

// ---- Histories and the footer.

TEST_F(Driver, HistoriesSamplePerStepOrStage) {
    BorrowedEvaluator e(ctx_->index);
    // No history is listed yet, so the call returns without adding an instant.
    DoPlot::history_point(*problem_, 0.5, problem_->uset, *e, 'T');
    EXPECT_TRUE(problem_->history_times.empty());

    auto* h = static_cast<HistoryPlot*>(&add(PlotKinds::history));
    h->kind_letter = 'S';
    h->exprs.resize(1, 1);
    h->exprs[1] = new Tree(TextLoc(), 7.0);
    h->expr_count = 1;
    set(problem_->history_numbers, {h->plot_number});
    for (int stage = 1; stage <= 2; ++stage) {
        problem_->stage = stage;
        DoPlot::history_point(*problem_, stage, problem_->uset, *e, 'S');
    }
    ASSERT_EQ(h->abscissa.length, 2);
    EXPECT_EQ(h->abscissa[1], 1.0);
    EXPECT_EQ(h->abscissa[2], 2.0);
    ASSERT_GE(h->samples.count, 1);
    ASSERT_GE(h->samples[1].count, 1);
    EXPECT_EQ(h->samples[1][1].length, 2);
    EXPECT_EQ(h->samples[1][1][2], 7.0);
    // A time step does not sample a stage history, but the time axis grows.
    DoPlot::history_point(*problem_, 0.25, problem_->uset, *e, 'T');
    EXPECT_EQ(problem_->history_times, std::vector<double>{0.25});
    EXPECT_EQ(h->abscissa.length, 2);
}

TEST_F(Driver, HistoryPointsOutsideTheMeshGiveZeroOrAnError) {
    BorrowedEvaluator e(ctx_->index);
    auto* h = static_cast<HistoryPlot*>(&add(PlotKinds::history));
    h->kind_letter = 'T';
    h->exprs.resize(1, 1);
    h->exprs[1] = new Tree(TextLoc(), 7.0);
    h->expr_count = 1;
    h->at_exprs.resize(1, 1);
    h->at_exprs[1] = new Tree(DPoint3{0.5, 0.5, 0});
    h->at_nodes.resize(1, 1);
    h->at_nodes[1] = 0;
    set(problem_->history_numbers, {h->plot_number});
    // No mesh: the finder names no cell, so the value is 0.
    DoPlot::history_point(*problem_, 1, problem_->uset, *e, 'T');
    ASSERT_GE(h->samples[1].count, 1);
    EXPECT_EQ(h->samples[1][1].length, 1);
    // The expression is 7, so the 0 shows that it was not evaluated at a point without a cell.
    EXPECT_EQ(h->samples[1][1][1], 0.0);

    // A node number says that the point is a node of the mesh; when that node cannot be found the
    // result is an error, not a 0.
    h->at_nodes[1] = 3;
    h->statement_loc = TextLoc(nullptr, 9, 5, 9, 6);
    EXPECT_EQ(error_of([&] { DoPlot::history_point(*problem_, 2, problem_->uset, *e, 'T'); }),
              "'AT' location not found!");
    EXPECT_EQ(category_of([&] { DoPlot::history_point(*problem_, 2, problem_->uset, *e, 'T'); }),
              100);
    EXPECT_TRUE(problem_->plot_lock.try_lock("test", -1));
    problem_->plot_lock.unlock("test");
}

TEST_F(Driver, TheFooterNamesTheRunState) {
    problem_->job_name.assign("heat");
    problem_->grid_number = 1;
    problem_->order_in_use = 2;
    problem_->rms_error = 0.00123;
    BString text;
    DoPlot::status_line(*problem_, text);
    EXPECT_STREQ(text.c_str(), "heat:  Grid#1  P2  Nodes=0 Cells=0 RMS Err=0.00123");
    // From here the cycle, time and step take the place of the grid number, which stays set but is
    // not printed.
    problem_->time_dependent = true;
    problem_->cycle = 12;
    problem_->current_time = 0.5;
    problem_->time_step = 0.0625;
    // The same string is passed again: the new line must replace the old text, not be added to it.
    DoPlot::status_line(*problem_, text);
    EXPECT_STREQ(text.c_str(),
                 "heat:  Cycle=12  Time=0.5  dt=0.0625  P2  Nodes=0 Cells=0 RMS Err=0.00123");
}

}  // namespace
