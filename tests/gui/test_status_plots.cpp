// The side panel's history plots: what they store and trim, how they map
// and label their ranges, what they paint, their legend in a real window,
// and the engine's fronts reaching the calling job's plots.
#include <gtest/gtest.h>

#include <wx/frame.h>
#include <wx/sizer.h>
#include <wx/statbox.h>

#include <wx/bitmap.h>
#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/image.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "GuiTesting.h"
#include "GuiWindows.h"
#include "MainWindow.h"
#include "GuiFonts.h"
#include "PDEPanel.h"
#include "StatusPlots.h"
#include "ThreadTesting.h"
#include "host/Dialog.h"
#include "control/PDEData.h"
#include "solve/StatusPlot.h"
#include "expr/EvaluatorPool.h"
#include "meshgen/FrontStatus.h"
#include "runtime/ThreadContext.h"

namespace {

/// A shown frame to hold plots; destroyed after each test.
class PlotFixture : public testing::Test {
protected:
    void SetUp() override {
        frame = new wxFrame(nullptr, wxID_ANY, "plots");
        frame->SetClientSize(300, 400);
        frame->Show();
    }
    void TearDown() override {
        // Destroying a top-level wxWidgets window only queues it for deletion at idle time. The
        // predicate never turns true, so the wait runs to its limit and gives that deletion a
        // chance to happen, together with the plots the frame owns as child windows.
        frame->Destroy();
        run_until([] { return false; }, 30);
    }
    wxFrame* frame = nullptr;
};

using Construction = PlotFixture;

TEST_F(Construction, EachKindHasItsNameScaleAndLegend) {
    struct Case {
        StatusPlot* plot;
        const char* name;
        bool log;
        std::vector<std::string> legend;
    };
    const std::string fallback = "This is a dialog to explain status plots.";
    const Case cases[] = {
        {new NodeStatus(frame), "Nodes/Cells", false, {"--- Mesh Nodes", "--- Mesh Cells"}},
        {new ConvStatus(frame),
         "log Convergence",
         true,
         {"--- Conjugate Gradient Convergence error", "--- PDE Residual Error"}},
        {new ErrorStatus(frame),
         "log Error",
         true,
         {"--- Largest spatial error", "--- RMS spatial error", "--- Largest time error",
          "--- RMS time error", "--- RMS Front or Resolve error"}},
        {new TimeStatus(frame), "log Timestep", true, {"--- Timestep"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StatusPlot& p = *c.plot;
        // The shown field is separate from window visibility: a new plot has it set to 1 although
        // its window stays hidden until Show is called.
        EXPECT_EQ(p.shown, 1);
        EXPECT_EQ(p.changed, 0);
        EXPECT_FALSE(p.IsShown());
        EXPECT_EQ(std::string(p.name.c_str()), c.name);
        EXPECT_EQ(p.group_box->GetLabel().utf8_string(), c.name);
        EXPECT_EQ(p.log_scale, c.log ? 1 : 0);
        EXPECT_EQ(p.trace_count, 0);
        // An empty range is inverted, with a huge minimum and a hugely negative maximum, so the
        // first point pushed replaces both ends without a special case.
        EXPECT_EQ(p.xmin, 9.999999933815813e36);
        EXPECT_EQ(p.ymin, 9.999999933815813e36);
        EXPECT_EQ(p.xmax, -9.999999933815813e36);
        EXPECT_EQ(p.ymax, -9.999999933815813e36);
        ASSERT_NE(p.help.get(), nullptr);
        EXPECT_FALSE(p.help->IsShown());
        // The legend is a child of the main window and not of its plot, so wxWidgets does not
        // delete it with the plot's children. The plot has to dispose of it itself, which the
        // legend tests check.
        EXPECT_EQ(p.help->GetParent(), static_cast<wxWindow*>(gui_windows().main_window));
        for (int i = 0; i < 5; ++i) {
            const std::string want = i < int(c.legend.size()) ? c.legend[i] : fallback;
            EXPECT_EQ(std::string(p.help->lines[i].c_str()), want) << "line " << i;
        }
        EXPECT_EQ(std::string(p.help->bar_line.c_str()), "--- Errlim target");
    }
}

// ---------------------------------------------------------------- stored values

TEST(StatusValues, LogScaleStoresLogarithmsAndFloorsNonPositive) {
    struct Case {
        bool log;
        double value;
        // In log mode this is the natural logarithm, so exp(2) is stored as 2. Zero and negative
        // values have no finite logarithm and become -50, which keeps infinities and NaN out of
        // the range. Linear mode stores the value unchanged.
        double stored;
    };
    const Case cases[] = {
        {true, 0.0, -50.0},         {true, -3.0, -50.0}, {true, 1.0, 0.0},
        {true, std::exp(2.0), 2.0}, {false, 0.0, 0.0},   {false, -3.0, -3.0},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(status_stored_value(c.log, c.value), c.stored)
            << (c.log ? "log " : "linear ") << c.value;
    }
}

// ---------------------------------------------------------------- trimming

using Trimming = PlotFixture;

TEST_F(Trimming, LongestTraceKeepsTwoHundredStepsOthersStartOnTheCut) {
    auto* plot = new NodeStatus(frame);
    plot->reset(3);
    // Trace 0 is the longest, with x from 1 to 250, so it sets the cut for the others: point 250 -
    // 200 = 50, where x is also 50. Trace storage is 1-based, with [1] the first point and
    // [length] the last.
    for (int k = 1; k <= 250; ++k) plot->push_xy(0, k, 2.0 * k);
    // Straddles the cut at 50: the segment 45 -> 55 crosses it.
    plot->push_xy(1, 45, 10);
    plot->push_xy(1, 55, 30);
    plot->push_xy(1, 60, 40);
    // Ends before the cut.
    plot->push_xy(2, 10, 3);
    plot->push_xy(2, 20, 7);
    plot->sync();

    // Keeping 200 steps means keeping 201 points, here the old points 50 to 250. The plot's xmin
    // moves to the cut along with them.
    EXPECT_EQ(plot->xs[0].length, 201);
    EXPECT_EQ(plot->ys[0].length, 201);
    EXPECT_EQ(plot->xs[0][1], 50);
    EXPECT_EQ(plot->ys[0][1], 100);
    EXPECT_EQ(plot->xs[0][201], 250);
    EXPECT_EQ(plot->xmin, 50);

    // The point at 45 is replaced by one placed on the cut. Its y is interpolated along the
    // crossing segment: 10 + (50 - 45) / (55 - 45) * (30 - 10) = 20. The points at 55 and 60
    // follow unchanged.
    ASSERT_EQ(plot->xs[1].length, 3);
    EXPECT_EQ(plot->xs[1][1], 50);
    EXPECT_DOUBLE_EQ(plot->ys[1][1], 20);  // halfway from 10 to 30
    EXPECT_EQ(plot->xs[1][2], 55);

    // A trace that lies wholly before the cut shrinks to one point on the cut that carries its
    // last y, so it never becomes empty through trimming.
    ASSERT_EQ(plot->xs[2].length, 1);
    EXPECT_EQ(plot->xs[2][1], 50);
    EXPECT_EQ(plot->ys[2][1], 7);

    // The y range is not recomputed.
    EXPECT_EQ(plot->ymin, 2);
    EXPECT_EQ(plot->ymax, 500);
}

TEST_F(Trimming, OnlyWhenChangedAndOnlyShownTraces) {
    auto* plot = new NodeStatus(frame);
    plot->reset(1);
    for (int k = 1; k <= 250; ++k) {
        plot->push_xy(0, k, k);
        // Storing does not check the index against the trace count. These points are kept, but
        // trimming passes over them, so trace 1 still has all 250 at the end.
        plot->push_xy(1, k, k);  // beyond the trace count
    }
    // Pushing a point sets this flag, and sync does nothing while it is 0. Clearing it by hand
    // shows that the flag, not the length, decides whether a trim is attempted.
    plot->changed = 0;  // as the side panel's refresh leaves it
    plot->sync();
    EXPECT_EQ(plot->xs[0].length, 250);
    plot->changed = 1;
    plot->sync();
    EXPECT_EQ(plot->xs[0].length, 201);
    EXPECT_EQ(plot->xs[1].length, 250);
}

// When two traces are equally long, the one with the lower index sets the cut. The choice matters
// because the cut is an x value: trace 0 gives 2 here, while trace 1 would give 101.
TEST(StatusTrimming, LongestIsTheFirstOnATie) {
    DVector xs[5], ys[5];
    // Two traces of 202 points: trace 0 from x 1, trace 1 from x 100.
    for (int k = 1; k <= 202; ++k) {
        xs[0].push(k);
        ys[0].push(0);
        xs[1].push(99 + k);
        ys[1].push(0);
    }
    // The trim writes the cut back through this argument, so it must be a variable that holds the
    // current minimum.
    double xmin = 1;
    trim_status_traces(xs, ys, 2, 200, xmin);
    EXPECT_EQ(xmin, 2);  // X(2) of trace 0, not of trace 1
    EXPECT_EQ(xs[0].length, 201);
    EXPECT_EQ(xs[1].length, 202);  // starts after the cut
}

// ---------------------------------------------------------------- setups

using Setups = PlotFixture;

TEST_F(Setups, FixedRangesAndClearing) {
    auto* plot = new ErrorStatus(frame);
    // Positive limits fix the range. They are given as plain values but held in stored form, so on
    // a log scale 1e-4 becomes ln 1e-4 in both fixed_bottom and ymin.
    plot->setup("first", 2, true, 1e-4, 10);
    EXPECT_EQ(plot->bottom_fixed, 1);
    EXPECT_EQ(plot->top_fixed, 1);
    EXPECT_DOUBLE_EQ(plot->fixed_bottom, std::log(1e-4));
    EXPECT_DOUBLE_EQ(plot->ymin, std::log(1e-4));
    EXPECT_DOUBLE_EQ(plot->ymax, std::log(10.0));
    // Bottom and top 0 keep the earlier fixed range.
    plot->setup("second", 2, true, 0, -1);
    EXPECT_EQ(plot->bottom_fixed, 1);
    EXPECT_DOUBLE_EQ(plot->fixed_bottom, std::log(1e-4));
    EXPECT_DOUBLE_EQ(plot->ymax, std::log(10.0));
    EXPECT_EQ(std::string(plot->title.c_str()), "second");

    // Points outside the fixed range do not move it; clearing resets x only.
    plot->push_xy(0, 1, 1e-9);
    plot->push_xy(0, 2, 1e6);
    EXPECT_DOUBLE_EQ(plot->ymin, std::log(1e-4));
    EXPECT_DOUBLE_EQ(plot->ymax, std::log(10.0));
    // Bars belong to the setup and not to the data: clear empties the traces and resets the x
    // range, yet leaves the bar, its visibility and the trace count as they were.
    plot->push_bar(0.01);
    plot->clear();
    EXPECT_EQ(plot->xs[0].length, 0);
    EXPECT_EQ(plot->last_x[0], 0);
    EXPECT_EQ(plot->xmin, 9.999999933815813e36);
    EXPECT_EQ(plot->xmax, -9.999999933815813e36);
    EXPECT_DOUBLE_EQ(plot->ymin, std::log(1e-4));
    EXPECT_EQ(plot->trace_count, 2);
    EXPECT_EQ(plot->bar1_shown, 1);
    EXPECT_DOUBLE_EQ(plot->bar1, std::log(0.01));

    // An automatic range goes back to the sentinels.
    auto* steps = new TimeStatus(frame);
    steps->setup_log(1);
    // Without fixed limits the y range follows the data, so a single point at 0.5 moves ymin to ln
    // 0.5. The reset below must forget that value, or old data would stretch the next run's scale.
    steps->push_xy(0, 1, 0.5);
    EXPECT_DOUBLE_EQ(steps->ymin, std::log(0.5));
    steps->reset(3);
    EXPECT_EQ(steps->ymin, 9.999999933815813e36);
    EXPECT_EQ(steps->ymax, -9.999999933815813e36);
    EXPECT_EQ(steps->trace_count, 3);
}

TEST_F(Setups, StartPointsBarsAndBottoms) {
    struct Case {
        const char* what;
        std::function<void(StatusPlot&)> setup;
        int traces;
        // The setups give traces a starting point at x 1 with value 1. This is not always tied to
        // the trace count: setup_convergence with one trace still starts two, as the last case
        // shows.
        std::vector<int> points;  // per trace 0..4
        bool bar1, bar2;
        double bottom;
        const char* title;
    };
    const Case cases[] = {
        {"errors 2",
         [](StatusPlot& p) { p.setup_errors(2, 0.01, 1e-5); },
         2,
         {1, 1, 0, 0, 0},
         true,
         false,
         1e-5,
         ""},
        {"errors 4",
         [](StatusPlot& p) { p.setup_errors(4, 0.01, 1e-5); },
         4,
         {1, 1, 1, 1, 0},
         true,
         false,
         1e-5,
         ""},
        {"errors 5",
         [](StatusPlot& p) { p.setup_errors(5, 0.01, 1e-5); },
         5,
         {1, 1, 1, 1, 1},
         true,
         false,
         1e-5,
         ""},
        {"time errors",
         [](StatusPlot& p) { p.setup_time_errors(4, 0.01, 1e-5, 0.02, 1e-6); },
         4,
         {1, 1, 1, 1, 0},
         true,
         true,
         1e-6,
         ""},
        {"convergence 1",
         [](StatusPlot& p) { p.setup_convergence(1, 1e-7); },
         1,
         {1, 1, 0, 0, 0},
         false,
         false,
         1e-7,
         "log Convergence"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto* plot = new ErrorStatus(frame);
        // If the setup kept this point, trace 0 would hold two points and begin at x 7, and the
        // length and first-point checks below would fail.
        plot->push_xy(0, 7, 1);  // emptied by the setup
        c.setup(*plot);
        EXPECT_EQ(plot->trace_count, c.traces);
        EXPECT_EQ(plot->log_scale, 1);
        for (int i = 0; i < 5; ++i) {
            // This has to be an ASSERT because the lines below read element 1, which an empty
            // trace does not have.
            ASSERT_EQ(plot->xs[i].length, c.points[i]) << "trace " << i;
            if (c.points[i]) {
                EXPECT_EQ(plot->xs[i][1], 1);
                EXPECT_EQ(plot->ys[i][1], 0);  // ln 1
                EXPECT_EQ(plot->last_x[i], 1);
            }
        }
        EXPECT_EQ(plot->bar1_shown != 0, c.bar1);
        EXPECT_EQ(plot->bar2_shown != 0, c.bar2);
        if (c.bar1) {
            EXPECT_DOUBLE_EQ(plot->bar1, std::log(0.01));
        }
        if (c.bar2) {
            EXPECT_DOUBLE_EQ(plot->bar2, std::log(0.02));
        }
        // The time error setup receives two bottoms, 1e-5 and 1e-6, and the range must reach down
        // to 1e-6. The top is 10 in all the cases.
        EXPECT_DOUBLE_EQ(plot->ymin, std::log(c.bottom));
        EXPECT_DOUBLE_EQ(plot->ymax, std::log(10.0));
        EXPECT_EQ(std::string(plot->title.c_str()), c.title);
        // One plot is made per case, so each is removed here instead of piling up in the frame. As
        // a child window it is deleted at once, without waiting for the event loop.
        plot->Destroy();
    }
}

TEST_F(Setups, ThreeErrorTracesRelabelTheThirdForGood) {
    auto* plot = new ErrorStatus(frame);
    plot->setup_errors(3, 0.01, 1e-5);
    EXPECT_EQ(std::string(plot->help->lines[2].c_str()), "--- RMS Front or Resolve error");
    // The relabelling is one-way: a later setup with four traces does not bring back the
    // constructor's text for this line, \"--- Largest time error\".
    plot->setup_errors(4, 0.01, 1e-5);
    EXPECT_EQ(std::string(plot->help->lines[2].c_str()), "--- RMS Front or Resolve error");
}

// ---------------------------------------------------------------- labels and mapping

TEST(StatusLabels, PowersOfTenOverTheRange) {
    const double ln10 = std::log(10.0);
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        bool log;
        double ymin, ymax;
        // These are the powers of ten that get a label. A log range is held in natural logarithms,
        // so a bottom of -50 is -50 / 2.3026 = -21.7 decades and the first whole power inside is
        // -21. A linear range stays near its top: 1 to 5000 gives 2 and 3, not 0 and 1. Unusable
        // limits give an empty list.
        std::vector<int> exponents;
    };
    const Case cases[] = {
        {"linear 100..5000", false, 100, 5000, {2, 3}},
        {"linear from 0.1 of the top", false, 1, 5000, {2, 3}},
        {"linear top 0", false, -5, 0, {}},
        {"linear top negative", false, -5, -1, {}},
        {"linear top infinite", false, 1, inf, {}},
        {"log 3.3e-4..10", true, std::log(3.3e-4), ln10, {-3, -2, -1, 0, 1}},
        {"log floor -50", true, -50, 0, {-21, -20, -19, -18, -17, -16, -15, -14, -13, -12, -11,
                                         -10, -9,  -8,  -7,  -6,  -5,  -4,  -3,  -2,  -1,  0}},
        {"log top infinite", true, 0, inf, {}},
        {"log bottom NaN", true, std::nan(""), 1, {}},
    };
    for (const Case& c : cases) {
        std::vector<int> got;
        for (const StatusLabel& l : status_labels(c.log, c.ymin, c.ymax)) {
            got.push_back(l.exponent);
            const double want = c.log ? l.exponent * ln10 : std::pow(10.0, l.exponent);
            // Summed steps of ln 10 drift by rounding only.
            EXPECT_NEAR(l.value, want, 1e-12 * (1 + std::fabs(want))) << c.what;
        }
        EXPECT_EQ(got, c.exponents) << c.what;
    }
}

// Row 0 is the top of the range, so rows count down from ymax. For x = 1 in 0..3 over 200 columns,
// 66.7 becomes 66. Slightly outside, -0.01 in 0..10 gives -0.2 and so column 0, where rounding
// down would give -1. Far values are limited to plus or minus 1000000, because converting a double
// that does not fit an int is undefined in C++.
TEST(StatusScaleMapping, ColumnsAndRowsTruncateTowardZero) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        double xmin, xmax, ymin, ymax;
        double x, y;
        int column, row;
    };
    const Case cases[] = {
        {"middle", 0, 10, 0, 100, 5, 50, 100, 50},
        {"top left", 0, 10, 0, 100, 0, 100, 0, 0},
        {"bottom right", 0, 10, 0, 100, 10, 0, 200, 100},
        {"truncated", 0, 3, 0, 3, 1, 2, 66, 33},
        {"left of the range", 0, 10, 0, 100, -0.01, 100.5, 0, 0},
        // A flat range spans a tenth of its size, a flat zero 1e-20.
        {"flat", 0, 10, 5, 5, 0, 4, 0, 100},
        {"flat zero", 0, 10, 0, 0, 0, -0.5e-20, 0, 50},
        // Far outside stays a defined, clipped pixel.
        {"far below", 0, 10, 0, 1, 0, -1e300, 0, 1000000},
        {"infinite range", 0, 10, 0, inf, 0, 1, 0, -1000000},
    };
    for (const Case& c : cases) {
        const StatusScale s(c.xmin, c.xmax, c.ymin, c.ymax, 200, 100);
        EXPECT_EQ(s.column(c.x), c.column) << c.what;
        EXPECT_EQ(s.row(c.y), c.row) << c.what;
    }
}

// ---------------------------------------------------------------- painting

/// A plot painted on a w x h bitmap, read back.
class Painted {
public:
    Painted(StatusPlot& plot, int w, int h) {
        wxBitmap bitmap(w, h, 24);
        {
            // The inner scope ends the device context before the bitmap is read back. A bitmap
            // should not be converted while a memory DC still has it selected.
            wxMemoryDC dc(bitmap);
            // The bitmap starts black, so a white pixel proves that draw painted its own
            // background. Any area it left untouched would count as ink.
            dc.SetBackground(*wxBLACK_BRUSH);
            dc.Clear();
            plot.draw(dc, w, h);
        }
        image = bitmap.ConvertToImage();
    }
    bool white(int x, int y) const {
        return image.GetRed(x, y) == 255 && image.GetGreen(x, y) == 255 &&
               image.GetBlue(x, y) == 255;
    }
    /// The first row from `top` on with a non-white pixel in columns
    /// [x0, x1); -1 when none.
    int first_ink(int x0, int x1, int top = 0) const {
        // Rows are the outer loop, so the result is the topmost row with ink in any of the
        // columns, not the row of the leftmost ink.
        for (int y = top; y < image.GetHeight(); ++y)
            for (int x = x0; x < x1; ++x)
                if (!white(x, y)) return y;
        return -1;
    }
    wxImage image;
};

using Painting = PlotFixture;

TEST_F(Painting, LinearLabelsSitOnTheirRows) {
    auto* plot = new NodeStatus(frame);
    plot->reset(2);
    // A lone point on trace 0 opens the x range and draws nothing; trace 1
    // runs in the right tenth, leaving the label column clear.
    plot->push_xy(0, 0, 100);
    // With x running from 0 to 10 over 200 columns, this segment starts at column 180. Ink in
    // columns 0 to 99 can then come from the labels alone.
    plot->push_xy(1, 9, 5000);
    plot->push_xy(1, 10, 100);
    plot->changed = 1;
    const int w = 200, h = 200;
    const Painted shot(*plot, w, h);
    // Painting clears the changed flag, which is how other tests recognise that a paint has taken
    // place.
    EXPECT_EQ(plot->changed, 0);
    const StatusScale scale(0, 10, 100, 5000, w, h);
    // Labels are placed 4 rows above their value. For 1000 the row is (5000 - 1000) / 4900 * 200 =
    // 163, less 4 is 159; for 100 it is the bottom, 200 - 4 = 196.
    const int row3 = scale.row(1000) - 4;  // 159
    const int row2 = scale.row(100) - 4;   // 196
    // Ink only below each label's place: the text's own leading may leave a
    // row or two blank, never more than a third of the 6-point line.
    const int first = shot.first_ink(0, 100);
    EXPECT_GE(first, row3);
    EXPECT_LE(first, row3 + 4);
    EXPECT_NE(shot.first_ink(0, 100, row2), -1);
    // The trace is there too, in the right tenth.
    EXPECT_NE(shot.first_ink(w - 20, w), -1);
}

TEST_F(Painting, NoLabelsForANonPositiveOrInfiniteTop) {
    struct Case {
        const char* what;
        double high, low;
        // Whether any ink is expected in the left half. The traces keep to the right tenth, as in
        // the test above, so the positive case shows that labels are detected there and the others
        // that they are absent.
        bool labels;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {"positive top", 100, 1, true},
        {"top 0", 0, -100, false},
        {"negative top", -1, -100, false},
        {"infinite top", inf, 1, false},
    };
    for (const Case& c : cases) {
        auto* plot = new NodeStatus(frame);
        plot->reset(2);
        plot->push_xy(0, 0, c.low);
        plot->push_xy(1, 9, c.high);
        plot->push_xy(1, 10, c.low);
        const Painted shot(*plot, 200, 200);
        EXPECT_EQ(shot.first_ink(0, 100) != -1, c.labels) << c.what;
        plot->Destroy();
    }
}

TEST_F(Painting, WhiteOnlyWithoutTwoDistinctX) {
    auto* plot = new ErrorStatus(frame);
    plot->setup_errors(2, 0.01, 1e-5);  // bars and one point per trace
    // This point shares x 1 with the starting points, so the x range has no width. Nothing is
    // drawn in that state, not even the bars that the setup switched on.
    plot->push_xy(0, 1, 0.1);
    const Painted shot(*plot, 120, 80);
    EXPECT_EQ(shot.first_ink(0, 120), -1);
    auto* empty = new TimeStatus(frame);
    EXPECT_EQ(Painted(*empty, 120, 80).first_ink(0, 120), -1);
}

TEST_F(Painting, BarsCrossTheWholeWidthAndHiddenTracesStayUndrawn) {
    auto* plot = new ConvStatus(frame);
    plot->setup_time_errors(1, 1e-2, 1e-6, 1e-4, 1e-6);
    // Trace 1 is beyond the count: a steep line that must not show.
    plot->push_xy(1, 2, 1e-6);
    // Trace 0 runs flat at value 1 from x 1 to x 3, well above both bars, so it cannot supply the
    // ink that the bar checks look for.
    plot->push_xy(0, 3, 1);
    const int w = 150, h = 120;
    const Painted shot(*plot, w, h);
    // The scale uses the plot's own ranges, so the expected rows come from the same limits that
    // the drawing used.
    const StatusScale scale(plot->xmin, plot->xmax, plot->ymin, plot->ymax, w, h);
    for (double bar : {1e-2, 1e-4}) {
        const int r = scale.row(std::log(bar));
        for (int x = 0; x < w; ++x) {
            bool ink = false;
            // One row either side is accepted for the pen's exact placement, clamped so that no
            // pixel outside the image is read.
            for (int y = std::max(r - 1, 0); y <= std::min(r + 1, h - 1); ++y)
                ink = ink || !shot.white(x, y);
            ASSERT_TRUE(ink) << "bar " << bar << " column " << x;
        }
    }
    // Nothing red: trace 1's pen ("red2") is not used.
    for (int y = 0; y < h; ++y)
        for (int x = 20; x < w; ++x) {
            const int r = shot.image.GetRed(x, y), g = shot.image.GetGreen(x, y);
            ASSERT_FALSE(r > 150 && g < 60) << x << "," << y;
        }
}

TEST_F(Painting, RefreshingAShownPlotRepaintsItsDrawingWindow) {
    auto* plot = new NodeStatus(frame);
    plot->SetSize(0, 0, 200, 150);
    plot->Show();
    plot->reset(1);
    plot->push_xy(0, 1, 1);
    plot->push_xy(0, 2, 3);
    ASSERT_TRUE(run_until([&] { return plot->drawing->IsShownOnScreen(); }, 3000));
    // This lets the paint caused by showing the window finish first. Otherwise that paint could
    // clear the flag in the loop below and be mistaken for the effect of Refresh.
    run_until([&] { return plot->changed == 0; }, 3000);
    // What the side panel's refresh does with a changed plot.
    for (int round = 0; round < 2; ++round) {
        plot->push_xy(0, 3 + round, 2);
        ASSERT_EQ(plot->changed, 1);
        plot->Refresh();
        EXPECT_TRUE(run_until([&] { return plot->changed == 0; }, 5000)) << round;
    }
}

TEST_F(Painting, AJobThreadFeedsWhileTheGuiThreadPaints) {
    auto* plot = new ConvStatus(frame);
    plot->setup_convergence(2, 1e-8);
    std::atomic<bool> done{false};
    Worker feeder([&] {
        for (int k = 0; k < 3000; ++k) {
            // The setup has already placed a point at x 1, so the 3000 pushes run from x 2 to x
            // 3001. Trace 1 then reuses the x just stored, which keeps the two traces aligned.
            plot->push_xy(0, plot->last_x[0] + 1, std::exp(-0.01 * k));
            plot->push_xy(1, plot->last_x[0], 0.5);
            // Trimming here removes points from the traces while the GUI thread may be drawing the
            // same ones, which is the overlap this test exercises.
            plot->sync();
        }
        done = true;
    });
    ASSERT_EQ(feeder.start(), 0);
    int paints = 0;
    // The second condition guarantees five paints even when the feeder finishes before the first
    // one.
    while (!done || paints < 5) {
        Painted(*plot, 100, 60);
        ++paints;
    }
    // The thread must have ended before the fields are read directly below.
    feeder.wait();
    // The last paint may have cleared the flag after the feeder's final push, and sync would then
    // skip the trim. Setting it makes the final state independent of timing: 201 points ending at
    // x 3001 and starting at 3001 - 200 = 2801.
    plot->changed = 1;
    plot->sync();
    EXPECT_EQ(plot->xs[0].length, 201);
    EXPECT_EQ(plot->xs[0][201], 3001);
    EXPECT_EQ(plot->xmin, 2801);
}

// ---------------------------------------------------------------- legend

using Legend = PlotFixture;

TEST_F(Legend, ClicksOpenAndCloseItBesideThePlot) {
    auto* holder = new wxPanel(frame, wxID_ANY, wxPoint(0, 0), wxSize(300, 400));
    auto* plot = new ErrorStatus(holder);
    plot->SetSize(30, 40, 150, 100);
    plot->Show();
    plot->setup_errors(2, 0.01, 1e-5);
    ASSERT_TRUE(run_until([&] { return plot->drawing->IsShownOnScreen(); }, 3000));
    StatusHelp* help = plot->help.get();
    auto click = [](wxWindow* w) {
        // The event goes straight to the window's handler, so the test does not depend on the real
        // pointer or on which window has focus.
        wxMouseEvent down(wxEVT_LEFT_DOWN);
        down.SetEventObject(w);
        w->GetEventHandler()->ProcessEvent(down);
    };

    click(plot->drawing);
    EXPECT_TRUE(help->IsShown());
    // The legend opens 5 pixels right of the plot and 25 below its top edge, which gives (185,
    // 65).
    EXPECT_EQ(help->GetPosition(), wxPoint(30 + 150 + 5, 40 + 25));
    // Its painting fits it to two trace lines and the bar line.
    wxClientDC measure(help);
    measure.SetFont(system_font(400, 8));
    // This repeats the legend's own layout and must change with it: each line adds its text height
    // plus 2, the widest line sets the width, and the margins come last. Font and texts must match
    // those it draws.
    int width = 10, height = 8;
    for (const BString* line : {&help->lines[0], &help->lines[1], &help->bar_line}) {
        const wxSize t = measure.GetTextExtent(wxString::FromUTF8(line->c_str()));
        width = std::max(width, t.x);
        height += t.y + 2;
    }
    const wxSize fit(width + 20, height + 10);
    // The legend is resized while it paints, not when it opens, so events have to run before its
    // size can be compared.
    EXPECT_TRUE(run_until([&] { return help->GetSize() == fit; }, 5000))
        << help->GetSize().x << "x" << help->GetSize().y;
    EXPECT_EQ(help->GetPosition(), wxPoint(185, 65));

    click(plot->drawing);
    EXPECT_FALSE(help->IsShown());
    click(plot->drawing);
    EXPECT_TRUE(help->IsShown());
    click(help);
    EXPECT_FALSE(help->IsShown());
    click(plot->drawing);
    // Besides a click on the plot or on the legend itself, the plot can close it from code.
    plot->hide_help();
    EXPECT_FALSE(help->IsShown());

    // The legend goes with its plot.
    wxWeakRef<StatusHelp> legend(help);
    plot->Destroy();
    EXPECT_EQ(legend.get(), nullptr);
}

TEST_F(Legend, LinesDrawInTheirTracePensColours) {
    auto* plot = new ErrorStatus(frame);
    plot->setup_errors(2, 0.01, 1e-5);
    StatusHelp& help = *plot->help;
    wxBitmap bitmap(400, 100, 24);
    {
        wxMemoryDC dc(bitmap);
        // The legend draws on any device context, so it need not be shown. Drawing also fills
        // line_y, which the bands below rely on.
        help.draw(dc);
    }
    const wxImage image = bitmap.ConvertToImage();
    // Text is smoothed against white, so a pen shows as a tint of its hue.
    auto has = [&](int top, int bottom, const std::function<bool(int, int, int)>& hue) {
        for (int y = top; y < bottom; ++y)
            for (int x = 0; x < 400; ++x)
                if (hue(image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y))) return true;
        return false;
    };
    auto gray = [](int r, int g, int b) {
        return r < 200 && std::max({r, g, b}) - std::min({r, g, b}) < 12;
    };
    // Blending with white shrinks the differences between channels but keeps their order: pure red
    // at half strength is (255, 128, 128), which still passes. Near-equal green and blue is what
    // separates red from the bar's salmon.
    auto red = [](int r, int g, int b) { return r - g > 100 && std::abs(g - b) < 12; };
    auto salmon = [](int r, int g, int b) { return r - b > 50 && g - b > 10; };
    // Entries 0 to 4 belong to the trace lines and 5 to the bar line. With two traces, the second
    // line's band therefore runs from entry 1 to entry 5. The order is asserted first, since an
    // inverted band would search no rows and let the negative checks pass.
    const int* at = help.line_y;
    ASSERT_LT(at[0], at[1]);
    ASSERT_LT(at[1], at[5]);
    EXPECT_TRUE(has(at[0], at[1], gray));
    EXPECT_FALSE(has(at[0], at[1], red));
    EXPECT_TRUE(has(at[1], at[5], red));
    EXPECT_TRUE(has(at[5], 100, salmon));
    EXPECT_FALSE(has(at[5], 100, red));
}

// ---------------------------------------------------------------- engine fronts

/// Two jobs, each with a side panel holding its own four plots.
class Fronts : public PlotFixture {
protected:
    void SetUp() override {
        // The base setup has to come first because it creates the frame that the panels use as
        // parent.
        PlotFixture::SetUp();
        for (int j = 0; j < 2; ++j) {
            side[j] = new JobSidePanel(frame);
            side[j]->plots[0] = new NodeStatus(side[j]);
            side[j]->plots[1] = new ErrorStatus(side[j]);
            side[j]->plots[2] = new ConvStatus(side[j]);
            side[j]->plots[3] = new TimeStatus(side[j]);
            // The fronts find a job's plots through this link. A job without it has no plots to
            // reach, as the bare job in the next test shows.
            job[j].page_links[3] = side[j];
        }
    }
    JobSidePanel* side[2] = {};
    PDEData job[2];
};

TEST_F(Fronts, EngineCallsReachTheJobsOwnPlot) {
    StatusPlotFront* front = status_plot_front();
    ASSERT_NE(front, nullptr);
    // Three traces get a starting point each, so the single push to trace 2 below brings it to two
    // points. Job 0 must stay untouched throughout.
    front->setup_errors(job[1], StatusPlotId::errors, 3, 0.01, 1e-5);
    front->push_xy(job[1], StatusPlotId::errors, 2, 2, 0.5);
    front->sync(job[1], StatusPlotId::errors);
    EXPECT_EQ(front->traces(job[1], StatusPlotId::errors), 3);
    EXPECT_EQ(front->last_x(job[1], StatusPlotId::errors, 2), 2);
    EXPECT_EQ(side[1]->plots[1]->xs[2].length, 2);
    EXPECT_EQ(side[0]->plots[1]->trace_count, 0);

    front->setup_log(job[0], StatusPlotId::steps, 1);
    front->push_xy(job[0], StatusPlotId::steps, 0, 1, 0.25);
    // Unlike the error setup, setup_log adds no starting point, so the one push is all the trace
    // holds.
    EXPECT_EQ(side[0]->plots[3]->xs[0].length, 1);
    EXPECT_EQ(side[1]->plots[3]->xs[0].length, 0);
    front->setup_convergence(job[0], StatusPlotId::convergence, 1, 1e-6);
    front->rename(job[0], StatusPlotId::convergence, "log Convergence(2)");
    EXPECT_EQ(std::string(side[0]->plots[2]->title.c_str()), "log Convergence(2)");
    front->reset(job[0], StatusPlotId::nodes, 2);
    EXPECT_EQ(side[0]->plots[0]->trace_count, 2);
    front->clear(job[1], StatusPlotId::errors);
    EXPECT_EQ(side[1]->plots[1]->xs[2].length, 0);

    // A run without a side panel, or a panel without that plot: nothing.
    PDEData bare;
    front->push_xy(bare, StatusPlotId::nodes, 0, 1, 1);
    EXPECT_EQ(front->traces(bare, StatusPlotId::nodes), 0);
    EXPECT_EQ(front->last_x(bare, StatusPlotId::nodes, 0), 0);
    // This empties the panel's slot without deleting the plot, which remains a child window and
    // goes with the frame. Calls for the missing plot are ignored and queries return 0.
    side[1]->plots[3] = nullptr;
    front->setup_log(job[1], StatusPlotId::steps, 1);
    EXPECT_EQ(front->traces(job[1], StatusPlotId::steps), 0);
}

TEST_F(Fronts, MeshProgressGoesToTheCallingJob) {
    FrontStatus* status = front_status();
    ASSERT_NE(status, nullptr);
    PDEData* slot[2] = {&job[0], &job[1]};
    std::atomic<int> finished{0};
    std::string value[2];
    auto run_as = [&](int j) {
        // The job index is captured by value because run_as has returned, and its parameter is
        // gone, by the time the thread runs. The other captures refer to locals of the test, which
        // outlive both workers.
        return [&, j] {
            // Attaching the job to this thread's evaluator is what ties the calls below to it,
            // since none of them names a job.
            EvaluatorPool::of_thread(*current_context()).attach(&slot[j]);
            SidePanel::report(0, "Nodes", "0");
            SidePanel::report(0, "Cells", "0");
            status->reset(2);
            const double x = status->last_x() + 1;
            // Traces are numbered from 1 in this interface and from 0 in the plot, so this point
            // lands in trace 0 and the next in trace 1.
            status->push_xy(1, x, 100 + j);
            status->push_xy(2, x, 50 + j);
            status->sync();
            status->report_value_int("Cells", 50 + j);
            // No row of this name was reported, so the call must leave the existing rows alone.
            // The text built below would show a change to either one.
            status->report_value_int("Unknown row", 1);
            // The rows are read on the worker itself, while it is still attached to its job. Job 1
            // should read \"0|51\": Nodes keeps its first report and Cells takes the later value.
            value[j] = std::string(SidePanel::value(1)) + "|" + SidePanel::value(2);
            ++finished;
        };
    };
    {
        Worker first(run_as(0)), second(run_as(1));
        ASSERT_EQ(first.start(), 0);
        ASSERT_EQ(second.start(), 0);
        first.wait();
        second.wait();
    }
    // Both bodies must have run to the end before their plots and strings are compared.
    ASSERT_EQ(finished.load(), 2);
    for (int j = 0; j < 2; ++j) {
        const StatusPlot& nodes = *side[j]->plots[0];
        EXPECT_EQ(nodes.trace_count, 2);
        ASSERT_EQ(nodes.xs[0].length, 1) << j;
        EXPECT_EQ(nodes.ys[0][1], 100 + j);
        ASSERT_EQ(nodes.xs[1].length, 1) << j;
        EXPECT_EQ(nodes.ys[1][1], 50 + j);
        EXPECT_EQ(value[j], "0|" + std::to_string(50 + j));
    }
    // A thread serving no problem reaches no plot. (The workers above are
    // gone: a new thread may reuse a finished one's system id.)
    Worker stray([&] {
        status->push_xy(1, 1, 1);
        EXPECT_EQ(status->last_x(), 0);
    });
    ASSERT_EQ(stray.start(), 0);
    stray.wait();
    // Job 0 still holds the one point from its own worker, so the stray push did not fall through
    // to the first job.
    EXPECT_EQ(side[0]->plots[0]->xs[0].length, 1);
}

}  // namespace
