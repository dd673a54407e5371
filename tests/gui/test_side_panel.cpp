// The side panel of a job page in a real window: the progress gauge's
// requests and painting, the status pad's lines, fonts and painting, the
// layout chosen by a run, the engine's status lines reaching the calling
// job's pad, and a whole run filling the pad and the "Mesh" pane.
#include <gtest/gtest.h>

#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/frame.h>
#include <wx/gauge.h>
#include <wx/image.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/statbox.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <set>
#include <vector>

#include "GuiTesting.h"
#include "JobPageFrame.h"
#include "GuiWindows.h"
#include "HeatScript.h"
#include "JobSidePanel.h"
#include "PDEPage.h"
#include "PDEPanel.h"
#include "PageList.h"
#include "PageStack.h"
#include "PlotPageDrawing.h"
#include "PlotPane.h"
#include "ProgressGauge.h"
#include "RecordingSurface.h"
#include "StatusPlots.h"
#include "ThreadTesting.h"
#include "WPlayList.h"
#include "host/Dialog.h"
#include "host/GlobalData.h"
#include "control/PDEData.h"
#include "control/PDEThread.h"
#include "host/Progress.h"
#include "solve/StatusPlot.h"
#include "control/TaskList.h"
#include "expr/EvaluatorPool.h"
#include "meshgen/MeshGeneration.h"
#include "runtime/Mutex.h"
#include "runtime/ThreadContext.h"

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// The gauge's state, request by request.

namespace {

struct GaugeStep {
    int code;
    int n;
    int total, current, shown_value, bar;
    float percent;
};

void apply_steps(GaugeState& s, const char* label, const std::vector<GaugeStep>& steps) {
    for (const GaugeStep& step : steps) {
        s.apply(step.code, label, step.n);
        SCOPED_TRACE("request " + std::to_string(step.code) + " n " + std::to_string(step.n));
        EXPECT_EQ(s.total, step.total);
        EXPECT_EQ(s.current, step.current);
        EXPECT_EQ(s.shown_value, step.shown_value);
        EXPECT_EQ(s.bar_value(), step.bar);
        EXPECT_FLOAT_EQ(s.percent, step.percent);
        EXPECT_EQ(s.value_changed, 1);
        EXPECT_EQ(s.shown, 1);  // idle leaves the gauge visible
    }
}

}  // namespace

TEST(GaugeState, CountModeLimitsTheBarToTheTotal) {
    GaugeState s;
    apply_steps(s, "Fitting",
                {{progress_start, 10 * 2, 10, 0, 0, 0, 0},
                 {progress_set, 15, 10, 15, 10, 10, 0},
                 {progress_add, 2, 10, 17, 10, 10, 0},
                 {progress_idle, 0, 0, 0, 0, 0, 0}});
    EXPECT_EQ(s.percent_mode, 0);
    EXPECT_EQ(s.label, "");
    EXPECT_EQ(s.label_changed, 1);
}

TEST(GaugeState, PercentModeKeepsItsLastPercentWhenIdle) {
    GaugeState s;
    s.apply(progress_start, "Refine Mesh", 200 * 2 + 1);
    EXPECT_EQ(s.range(), 100);
    EXPECT_EQ(s.label, "Refine Mesh");
    // (100 * 50 + 1) / 200
    apply_steps(
        s, "",
        {{progress_set, 50, 200, 50, 50, 25, 25.005f}, {progress_idle, 0, 0, 0, 0, 25, 25.005f}});
    EXPECT_EQ(s.percent_mode, 1);
}

TEST(GaugePost, RequestsThatWouldChangeNothingAreNotKeptAndCountsFold) {
    GaugePost p;
    EXPECT_FALSE(p.add(progress_set, nullptr, 3));  // before any start
    EXPECT_FALSE(p.add(progress_add, nullptr, 1));
    EXPECT_TRUE(p.requests.empty());
    // The first request wakes the GUI thread; the rest wait for that wake-up.
    EXPECT_TRUE(p.add(progress_start, "x", 10 * 2));
    EXPECT_FALSE(p.add(progress_set, nullptr, 4));
    struct Case {
        int code, n;
        size_t requests;  ///< Kept after it.
        int last_code, last_n;
    } cases[] = {{progress_set, 4, 2, progress_set, 4},  // unchanged
                 {progress_set, 5, 2, progress_set, 5},
                 {progress_add, 0, 2, progress_set, 5},
                 {progress_add, -2, 2, progress_set, 5},
                 {progress_add, 1, 2, progress_set, 6},
                 {progress_add, 3, 2, progress_set, 9},
                 {progress_idle, 0, 3, progress_idle, 0},
                 {progress_add, 1, 3, progress_idle, 0},  // no total
                 {progress_start, 4 * 2 + 1, 4, progress_start, 9},
                 {progress_add, 2, 5, progress_add, 2},
                 {progress_add, 2, 5, progress_add, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE("code " + std::to_string(c.code) + " n " + std::to_string(c.n));
        EXPECT_FALSE(p.add(c.code, c.code == progress_start ? "y" : nullptr, c.n));
        ASSERT_EQ(p.requests.size(), c.requests);
        EXPECT_EQ(p.requests.back().code, c.last_code);
        EXPECT_EQ(p.requests.back().n, c.last_n);
    }
    const std::vector<GaugePost::Request> taken = p.take();
    ASSERT_EQ(taken.size(), 5u);
    EXPECT_EQ(taken[0].text, "x");
    EXPECT_EQ(taken[3].text, "y");
    // Applied in order they leave what the single requests would.
    GaugeState s;
    for (const GaugePost::Request& r : taken) s.apply(r.code, r.text.c_str(), r.n);
    EXPECT_EQ(s.total, 4);
    EXPECT_EQ(s.current, 4);
    EXPECT_EQ(s.percent_mode, 1);
    EXPECT_TRUE(p.requests.empty());
    EXPECT_TRUE(p.add(progress_add, nullptr, 1));  // wakes again
}

// ---------------------------------------------------------------------------
// The pad's lines and font.

TEST(PadLines, ReportsAppendReplaceAndRefuseLinesBeyondTheCount) {
    PadLines pad;
    EXPECT_EQ(pad.report(0, "Stage", "1"), 1);
    EXPECT_EQ(pad.report(0, "Nodes", "25"), 2);
    EXPECT_EQ(pad.report(0, "Cells", "32"), 3);
    pad.changed = 0;
    EXPECT_EQ(pad.report(5, "Lost", "x"), 0);
    EXPECT_EQ(pad.count(), 3);
    EXPECT_EQ(pad.changed, 0);
    // A value alone keeps the label; a label alone keeps the value.
    EXPECT_EQ(pad.report(2, nullptr, "81"), 2);
    EXPECT_EQ(pad.report(3, "Triangles", nullptr), 3);
    EXPECT_EQ(pad.labels, (std::vector<std::string>{"Stage", "Nodes", "Triangles"}));
    EXPECT_EQ(pad.values, (std::vector<std::string>{"1", "81", "32"}));
    EXPECT_EQ(pad.changed, 1);
}

TEST(PadLines, ClearingRemovesTheLineAndAllAfterIt) {
    struct Case {
        int from;
        int left;
    } cases[] = {{2, 1}, {0, 0}, {-3, 0}, {4, 3}, {9, 4}};
    for (const Case& c : cases) {
        PadLines pad;
        for (int k = 0; k < 4; ++k) pad.report(0, "l", "v");
        pad.changed = 0;
        pad.clear_from(c.from);
        EXPECT_EQ(pad.count(), c.left) << "from " << c.from;
        EXPECT_EQ(pad.values.size(), static_cast<size_t>(c.left));
        EXPECT_EQ(pad.changed, 1);
        // The next line appended follows the ones left.
        EXPECT_EQ(pad.report(0, "next", ""), c.left + 1);
    }
}

TEST(PadLines, TheFontFitsTheLinesToThePadHeight) {
    struct Case {
        int lines;
        int height;
    } cases[] = {{0, 18}, {10, 18}, {14, 14}, {30, 11}};
    for (const Case& c : cases) {
        PadLines pad;
        for (int k = 0; k < c.lines; ++k) pad.report(0, "l", "");
        EXPECT_EQ(pad.fit(220), c.height) << c.lines << " lines";
    }
    // The capacity never shrinks: clearing keeps the small font.
    PadLines pad;
    for (int k = 0; k < 14; ++k) pad.report(0, "l", "");
    pad.fit(220);
    pad.clear_from(1);
    EXPECT_EQ(pad.fit(220), 14);
    EXPECT_EQ(pad.fit(40), 4);  // the smallest font
}

TEST(PadPaint, ALongLabelStopsShortOfItsValue) {
    const int width = 180, line = 16;
    // The second line (black) painted with label and value, the label alone
    // and the value alone: where the value stands, the label adds nothing.
    auto paint = [&](const char* label, const char* value, int* value_width) {
        PadLines pad;
        pad.report(0, "Stage", "");
        pad.report(0, label, value);
        wxBitmap bitmap(width, 2 * line + 10, 24);
        wxMemoryDC dc(bitmap);
        dc.SetBackground(*wxWHITE_BRUSH);
        dc.Clear();
        wxFont font = dc.GetFont();
        font.SetPixelSize(wxSize(0, line));
        dc.SetFont(font);
        paint_pad_lines(dc, pad, width, line);
        if (value_width) *value_width = dc.GetTextExtent(value).x;
        dc.SelectObject(wxNullBitmap);
        return bitmap.ConvertToImage();
    };
    const char* label = "Max Xerr(V1) of the run";
    const char* value = "1.234567e-05";
    int value_width = 0;
    const wxImage both = paint(label, value, &value_width);
    const wxImage label_only = paint(label, "", nullptr);
    const wxImage value_only = paint("", value, nullptr);
    const int value_left = width - value_width - 5;
    ASSERT_GT(value_left, 20);
    int label_beyond = 0, differing = 0, label_kept = 0;
    for (int y = line + 5; y < 2 * line + 5; ++y) {
        for (int x = 0; x < width; ++x) {
            const bool dark_label = label_only.GetRed(x, y) < 128;
            if (x >= value_left) {
                label_beyond += dark_label;  // the label alone does reach there
                differing += both.GetRed(x, y) != value_only.GetRed(x, y);
            } else {
                label_kept += dark_label && both.GetRed(x, y) < 128;
            }
        }
    }
    EXPECT_GT(label_beyond, 0) << "the label must be long enough to run into the value";
    EXPECT_EQ(differing, 0);
    EXPECT_GT(label_kept, 20);
}

TEST(PadPaint, FirstLineBlueOthersBlackValuesAtTheRightMargin) {
    PadLines pad;
    pad.report(0, "Stage", "");
    pad.report(0, "Nodes", "8888");
    const int width = 180, line = 16;
    wxBitmap bitmap(width, 60, 24);
    wxMemoryDC dc(bitmap);
    dc.SetBackground(*wxWHITE_BRUSH);
    dc.Clear();
    wxFont font = dc.GetFont();
    font.SetPixelSize(wxSize(0, line));
    dc.SetFont(font);
    paint_pad_lines(dc, pad, width, line);
    const int value_width = dc.GetTextExtent("8888").x;
    dc.SelectObject(wxNullBitmap);
    const wxImage image = bitmap.ConvertToImage();
    // Per band: strongly blue pixels, dark pixels, and the dark columns.
    auto scan = [&](int y0, int& blue, int& dark, int& left, int& right) {
        blue = dark = 0;
        left = width, right = -1;
        for (int y = y0; y < y0 + line; ++y) {
            for (int x = 0; x < width; ++x) {
                const int r = image.GetRed(x, y), g = image.GetGreen(x, y), b = image.GetBlue(x, y);
                if (b > 150 && r < 100 && g < 100) ++blue;
                if (r < 90 && g < 90 && b < 90) {
                    ++dark;
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
            }
        }
    };
    int blue, dark, left, right;
    scan(5, blue, dark, left, right);
    EXPECT_GT(blue, 10);
    EXPECT_EQ(dark, 0);
    scan(5 + line, blue, dark, left, right);
    EXPECT_EQ(blue, 0);
    EXPECT_GT(dark, 10);
    EXPECT_GE(left, 5);
    // The value ends at the margin: width - value width - 5 + value width.
    EXPECT_LE(right, width - 5);
    EXPECT_GE(right, width - 5 - 3);
    EXPECT_GT(value_width, 10);
}

// ---------------------------------------------------------------------------
// The side panel in a frame.

namespace {

/// A job page 800 x 700 in a frame with its side panel; a job record
/// outside the job chain.
class SideFixture : public testing::Test {
protected:
    void SetUp() override {
        page = show_job_page(frame, &item, "side", 800 - global_data().side_panel_width, 700);
        side = page->side_panel;
        ASSERT_NE(side, nullptr);
        ASSERT_TRUE(run_until([&] { return side->IsShownOnScreen(); }, 3000));
        gauge = side->gauge;
        ASSERT_NE(gauge, nullptr);
    }
    void TearDown() override {
        frame->Destroy();
        run_until([] { return false; }, 50);
    }
    /// Runs `body` on a registered thread while the test serves the queue.
    void on_worker(const std::function<void(Worker&)>& body) {
        std::atomic<bool> done{false};
        Worker* self = nullptr;
        Worker worker([&] {
            body(*self);
            done = true;
        });
        self = &worker;
        ASSERT_EQ(worker.start(), 0);
        EXPECT_TRUE(run_until([&] { return done.load(); }));
        worker.wait();
    }
    wxFrame* frame = nullptr;
    PageItem item;
    GUIPage* page = nullptr;
    JobSidePanel* side = nullptr;
    ProgressGauge* gauge = nullptr;
};

std::atomic<int> g_progress_tasks{0};
TaskSide g_progress_side = nullptr;

void counting_progress(TaskRecord& t) {
    ++g_progress_tasks;
    g_progress_side(t);
}

}  // namespace

TEST_F(SideFixture, TheRecordAndThePartsOfThePanel) {
    EXPECT_EQ(item.side_panel, side);
    EXPECT_EQ(item.gauge, gauge);
    EXPECT_EQ(side->GetName(), "SidePanel");
    EXPECT_EQ(side->pad->GetName(), "StatusPad");
    EXPECT_EQ(side->GetSize().x, global_data().side_panel_width);
    // Only the data area of the small panes is drawn.
    for (PlotPane* pane : {side->mesh_pane, side->view_pane}) {
        ASSERT_NE(pane, nullptr);
        EXPECT_EQ(pane->label_area, nullptr);
        EXPECT_EQ(pane->header_area, nullptr);
        EXPECT_EQ(pane->footer_area, nullptr);
        EXPECT_EQ(pane->pane_number, 0);
    }
    EXPECT_EQ(side->mesh_pane->GetName(), "Mesh");
    // The first layout shows the "Mesh" pane, not the "View" pane, the gauge
    // or a worker picture (a record without a job).
    EXPECT_TRUE(side->mesh_pane->IsShown());
    EXPECT_GE(side->mesh_pane->GetSize().y, global_data().side_panel_width);
    EXPECT_FALSE(side->view_pane->IsShown());
    EXPECT_FALSE(gauge->IsShown());
    EXPECT_FALSE(side->worker_picture->IsShown());
    EXPECT_EQ(side->rotate_controls, nullptr);
}

TEST_F(SideFixture, GaugeRequestsFromAJobThreadArePostedWithoutWaiting) {
    g_progress_side = TaskList::side(task_progress);
    TaskList::set_side(task_progress, counting_progress);
    g_progress_tasks = 0;
    int not_a_gauge = 0;
    // The worker ends while the GUI thread serves nothing: no request waits.
    std::atomic<bool> done{false};
    Worker worker([&] {
        ProgressGauge::start(gauge, "Refine Mesh", 200, true);
        ProgressGauge::update(gauge, 20);
        for (int k = 0; k < 30; ++k) ProgressGauge::increment(gauge, 1);
        ProgressGauge::update(gauge, 50);    // unchanged: not posted
        ProgressGauge::increment(gauge, 0);  // below 1: not posted
        ProgressGauge::increment(gauge, -4);
        // The engine's way in: a handle that is no gauge is ignored.
        progress_front()->start(&not_a_gauge, "stray", 5, false);
        progress_front()->update(&not_a_gauge, 3);
        done = true;
    });
    ASSERT_EQ(worker.start(), 0);
    for (int k = 0; k < 500 && !done; ++k) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(done.load());
    worker.wait();
    EXPECT_EQ(gauge->state.total, 0) << "applied only by the GUI thread";
    // One wake-up for all of them; the GUI thread applies them in order.
    ASSERT_TRUE(run_until([&] { return g_progress_tasks.load() == 1; }, 3000));
    TaskList::set_side(task_progress, g_progress_side);
    EXPECT_EQ(gauge->state.total, 200);
    EXPECT_EQ(gauge->state.current, 50);
    EXPECT_EQ(gauge->gauge->GetRange(), 100);
    EXPECT_TRUE(gauge->IsShown());
    side->check_refresh(0);
    EXPECT_EQ(gauge->state.value_changed, 0);
    ASSERT_TRUE(run_until([&] { return gauge->gauge->GetValue() == 25; }, 3000));
    EXPECT_EQ(gauge->box->GetLabel(), "Refine Mesh");

    // Idle: an empty label at the next paint, the last percentage kept.
    g_progress_tasks = 0;
    TaskList::set_side(task_progress, counting_progress);
    on_worker([&](Worker&) {
        ProgressGauge::idle(gauge);
        ProgressGauge::update(gauge, 9);     // no total: not posted
        ProgressGauge::increment(gauge, 2);  // no total: not posted
    });
    run_until([&] { return g_progress_tasks.load() == 1; }, 3000);
    TaskList::set_side(task_progress, g_progress_side);
    EXPECT_EQ(g_progress_tasks.load(), 1);
    side->check_refresh(0);
    ASSERT_TRUE(run_until([&] { return gauge->box->GetLabel().empty(); }, 3000));
    EXPECT_EQ(gauge->gauge->GetValue(), 25);
    EXPECT_TRUE(gauge->IsShown());

    // Count mode shows the total at most; idle empties the bar.
    gauge->GUIprogress(progress_start, "Fitting", 10 * 2);
    gauge->GUIprogress(progress_set, nullptr, 15);
    gauge->show_state();
    EXPECT_EQ(gauge->gauge->GetRange(), 10);
    EXPECT_EQ(gauge->gauge->GetValue(), 10);
    gauge->GUIprogress(progress_idle, nullptr, 0);
    gauge->show_state();
    EXPECT_EQ(gauge->gauge->GetValue(), 0);
}

TEST_F(SideFixture, TheGaugeMovesWhileAWorkerCounts) {
    // As an assembly counts its cells: the GUI thread shows the count
    // growing while the worker runs, not only at its end.
    constexpr int total = 40;
    std::atomic<bool> done{false};
    Worker worker([&] {
        ProgressGauge::start(gauge, "Assembly", total, false);
        for (int k = 0; k < total; ++k) {
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
            ProgressGauge::increment(gauge, 1);
        }
        done = true;
    });
    ASSERT_EQ(worker.start(), 0);
    std::set<int> seen;
    run_until(
        [&] {
            if (!done) seen.insert(gauge->state.shown_value);
            return done.load();
        },
        10000);
    worker.wait();
    EXPECT_TRUE(run_until([&] { return gauge->state.shown_value == total; }, 3000));
    const auto between = std::count_if(seen.begin(), seen.end(),
                                       [](int v) { return v > 0 && v < total; });
    EXPECT_GE(between, 5) << seen.size() << " values seen";
}

TEST_F(SideFixture, OnlyAskedPaintsCopyTheGaugeAndStartsInARowWaitForTheRefresh) {
    // A new range, label or value lays the whole page out and repaints it,
    // the gauge too: a paint that copied the state each time would repaint
    // the page again and again while a time run starts and counts.
    int paints = 0;
    gauge->Bind(wxEVT_PAINT, [&](wxPaintEvent& event) {
        ++paints;
        event.Skip();
    });
    // As one time step starts its activities: the first start sets the
    // range at once, the next ones within the refresh period do not.
    gauge->GUIprogress(progress_start, "Build Matrix", 1860 * 2);
    EXPECT_EQ(gauge->gauge->GetRange(), 1860);
    gauge->GUIprogress(progress_start, "Scale Matrix", 20 * 2);
    gauge->GUIprogress(progress_start, "Residual", 50 * 2);
    gauge->GUIprogress(progress_set, nullptr, 7);
    EXPECT_EQ(gauge->gauge->GetRange(), 1860);
    // The paint the first start asked for shows the state as it is by then.
    ASSERT_TRUE(run_until([&] { return gauge->box->GetLabel() == "Residual"; }, 3000));
    EXPECT_EQ(gauge->gauge->GetRange(), 50);
    EXPECT_EQ(gauge->gauge->GetValue(), 7);

    // A paint nobody asked for leaves the box and the bar as they are.
    gauge->GUIprogress(progress_set, nullptr, 9);
    const int before = paints;
    gauge->Refresh();
    ASSERT_TRUE(run_until([&] { return paints > before; }, 3000));
    EXPECT_EQ(gauge->gauge->GetValue(), 7);
    // The side panel's refresh asks for one.
    side->check_refresh(0);
    EXPECT_TRUE(run_until([&] { return gauge->gauge->GetValue() == 9; }, 3000));
    EXPECT_EQ(gauge->state.value_changed, 0);
}

TEST_F(SideFixture, APaintBeforeTheFirstStartChangesNothing) {
    gauge->box->SetLabel("kept");
    gauge->gauge->SetValue(30);
    gauge->GUIprogress(progress_idle, nullptr, 0);
    gauge->show_state();
    EXPECT_EQ(gauge->box->GetLabel(), "kept");
    EXPECT_EQ(gauge->gauge->GetValue(), 30);
    // On the GUI thread a request is applied at once.
    ProgressGauge::start(gauge, "Fitting", 4, false);
    EXPECT_EQ(gauge->state.total, 4);
    gauge->show_state();
    EXPECT_EQ(gauge->box->GetLabel(), "Fitting");
}

TEST_F(SideFixture, TheBitsAndTheWorkerCountChooseWhatShows) {
    for (StatusPlot* plot : side->plots) ASSERT_NE(plot, nullptr);
    // The plots by their place: nodes, errors, convergence, steps.
    EXPECT_NE(dynamic_cast<NodeStatus*>(side->plots[0]), nullptr);
    EXPECT_NE(dynamic_cast<ErrorStatus*>(side->plots[1]), nullptr);
    EXPECT_NE(dynamic_cast<ConvStatus*>(side->plots[2]), nullptr);
    EXPECT_NE(dynamic_cast<TimeStatus*>(side->plots[3]), nullptr);
    struct Case {
        int bits, workers;
        bool gauge_shown;
        bool nodes, errors, convergence, steps;
        int picture, picture_width;
    } cases[] = {{0b00101, 4, true, true, false, false, false, 4, 64},
                 {0b00000, 12, false, false, false, false, false, 9, 128},
                 {0b00001, 0, true, false, false, false, false, 9, 128},
                 {0b11110, 1, false, true, true, true, true, 1, 18},
                 {0b01010, 2, false, false, true, true, false, 2, 32}};
    for (const Case& c : cases) {
        SCOPED_TRACE("bits " + std::to_string(c.bits) + " workers " + std::to_string(c.workers));
        side->resizesidepanel(c.bits, c.workers);
        EXPECT_EQ(gauge->IsShown(), c.gauge_shown);
        EXPECT_EQ(side->plots[0]->IsShown(), c.nodes);
        EXPECT_EQ(side->plots[1]->IsShown(), c.errors);
        EXPECT_EQ(side->plots[2]->IsShown(), c.convergence);
        EXPECT_EQ(side->plots[3]->IsShown(), c.steps);
        EXPECT_EQ(side->worker_picture_shown, c.picture);
        EXPECT_TRUE(side->worker_picture->IsShown());
        EXPECT_EQ(side->worker_picture->GetBitmap().GetWidth(), c.picture_width);
        EXPECT_TRUE(side->mesh_pane->IsShown());
        EXPECT_EQ(side->pad->lines.changed, 1);
        side->check_refresh(0);
        EXPECT_EQ(side->pad->lines.changed, 0);
    }
}

TEST_F(SideFixture, TheRefreshRepaintsChangedPlotsAndHelpWindowsHide) {
    side->resizesidepanel(0b00110, 1);
    StatusPlot* nodes = side->plots[0];
    StatusPlot* errors = side->plots[1];  // hidden by the bits
    nodes->changed = 1;
    errors->changed = 1;
    side->check_refresh(0);
    // The shown plot's own paint clears its flag; a hidden plot waits.
    EXPECT_TRUE(run_until([&] { return nodes->changed == 0; }, 3000));
    EXPECT_EQ(errors->changed, 1);

    for (StatusPlot* plot : side->plots) {
        ASSERT_TRUE(plot->help);
        plot->help->Show();
    }
    side->hide_help();
    for (StatusPlot* plot : side->plots) EXPECT_FALSE(plot->help->IsShown());
}

namespace {

std::atomic<int> g_layouts{0};
std::atomic<int> g_shown_byte_at_layout{-1};
std::atomic<bool> g_window_shown_at_layout{true};
TaskSide g_layout_side = nullptr;
ProgressGauge* g_layout_gauge = nullptr;

void watching_layout(TaskRecord& t) {
    ++g_layouts;
    g_shown_byte_at_layout = g_layout_gauge->state.shown;
    g_window_shown_at_layout = g_layout_gauge->IsShown();
    g_layout_side(t);
}

}  // namespace

TEST_F(SideFixture, AJobThreadSetsTheBitsThenWaitsForTheLayout) {
    g_layout_side = TaskList::side(task_resizesidepanel);
    g_layout_gauge = gauge;
    g_layouts = 0;
    TaskList::set_side(task_resizesidepanel, watching_layout);
    int layouts_on_return = -1;
    on_worker([&](Worker&) {
        side->resizesidepanel(0b00001, 3);
        layouts_on_return = g_layouts.load();
    });
    TaskList::set_side(task_resizesidepanel, g_layout_side);
    EXPECT_EQ(layouts_on_return, 1);
    EXPECT_EQ(g_shown_byte_at_layout.load(), 1);
    EXPECT_FALSE(g_window_shown_at_layout.load());
    EXPECT_TRUE(gauge->IsShown());
    EXPECT_EQ(side->worker_picture_shown, 3);
}

TEST_F(SideFixture, StatusLinesGoToThePadOfTheCallingThread) {
    // A thread without a pad keeps its own lines, shown nowhere.
    on_worker([&](Worker&) {
        const int before = SidePanel::count();
        EXPECT_EQ(SidePanel::report(before + 5, "console", ""), before + 1);
    });
    EXPECT_EQ(side->pad->lines.count(), 0);
    int bound_index = -1;
    on_worker([&](Worker& self) {
        bound_index = self.index;
        side->bind_thread(self.index);
        EXPECT_EQ(SidePanel::report(0, "Stage", "1"), 1);
        EXPECT_EQ(SidePanel::report(0, "Nodes", ""), 2);
        EXPECT_EQ(SidePanel::report(5, "Lost", "x"), 0);
        SidePanel::report_value(2, "25");
        {
            // A status builder holds the pad's lock over several lines.
            Locker hold(SidePanel::pad_lock(), "test", self.index);
            EXPECT_EQ(SidePanel::report(0, "Held", "x"), 3);
        }
        EXPECT_EQ(SidePanel::count(), 3);
        EXPECT_STREQ(SidePanel::label(2), "Nodes");
        SidePanel::report_clear(3);
        EXPECT_EQ(side->report_pair(0, "Grid", 3, 4, false), 3);
        EXPECT_EQ(side->report_value_int(1, 2, false), 1);
        EXPECT_EQ(side->report_number(0, "Error", 1.0 / 3.0, false), 4);
    });
    const PadLines& lines = side->pad->lines;
    EXPECT_EQ(lines.labels, (std::vector<std::string>{"Stage", "Nodes", "Grid", "Error"}));
    EXPECT_EQ(lines.values[0], "2");
    EXPECT_EQ(lines.values[1], "25");
    EXPECT_EQ(lines.values[2], "3,4");
    // The system's number text of seven digits: a sign column, then seven
    // characters.
    EXPECT_EQ(lines.values[3], " 0.33333");
    EXPECT_EQ(lines.changed, 1);
    side->check_refresh(0);
    EXPECT_EQ(lines.changed, 0);

    // The bound thread has ended; the next thread takes its table slot (a
    // service thread of another job, say) and is not bound to this pad.
    int later_index = -1;
    on_worker([&](Worker& self) {
        later_index = self.index;
        SidePanel::report(0, "later thread", "x");
        SidePanel::report_value(1, "overwritten");
    });
    EXPECT_EQ(later_index, bound_index) << "the slot is the lowest free one";
    EXPECT_EQ(lines.labels, (std::vector<std::string>{"Stage", "Nodes", "Grid", "Error"}));
    EXPECT_EQ(lines.values[0], "2");
}

TEST_F(SideFixture, TheMeshGeneratorsViewsReachTheCallingJobsPanel) {
    MeshStatusViews* views = mesh_status_views();
    ASSERT_NE(views, nullptr);
    PDEData job;
    job.page_links[3] = side;
    PDEData* slot = &job;
    side->make_status_drawings(job);
    ASSERT_EQ(job.status_drawing, side->status_drawings[0].get());
    PlotPageDrawing& drawing = *side->status_drawings[0];
    EXPECT_EQ(side->mesh_pane->page(), drawing.page);
    int traces = -1;
    double last = -1;
    on_worker([&](Worker&) {
        EvaluatorPool::of_thread(*current_context()).attach(&slot);
        views->reset(2);
        views->push_xy(0, 1, 25);
        views->push_xy(1, 1, 32);
        views->push_xy(1, 2, 40);
        views->sync();
        traces = views->traces();
        last = views->last_x(1);
        drawing.select_list(1);
        drawing.set_window(DRect2{0, 0, 1, 1}, false);
        drawing.line_xy(0.1, 0.1, 0.9, 0.9);
        drawing.swap_redraw();
        EvaluatorPool::of_thread(*current_context()).attach(nullptr);
    });
    EXPECT_EQ(traces, 2);
    EXPECT_EQ(last, 2);
    EXPECT_EQ(side->plots[0]->xs[1].length, 2);
    EXPECT_EQ(side->plots[1]->trace_count, 0);  // only the nodes plot
    auto lines_shown = [&] {
        RecordingSurface surface;
        WPlayList player(180, 180, 0, 1);
        if (PageList* shown = side->mesh_pane->page())
            player.replay(shown->DataList, surface, true);
        return std::count_if(surface.calls.begin(), surface.calls.end(),
                             [](const std::string& c) { return c.rfind("line ", 0) == 0; });
    };
    EXPECT_GT(lines_shown(), 0);
    // Emptied for a new mesh.
    on_worker([&](Worker&) {
        EvaluatorPool::of_thread(*current_context()).attach(&slot);
        views->clear();
        EvaluatorPool::of_thread(*current_context()).attach(nullptr);
    });
    EXPECT_EQ(lines_shown(), 0);
    // A service thread of the run, bound to no pad itself, writes its status
    // rows through its pool's problem to the job's pad.
    on_worker([&](Worker&) {
        EvaluatorPool::of_thread(*current_context()).attach(&slot);
        EXPECT_EQ(SidePanel::report(0, "Elapsed Time", "0:01"), 1);
        SidePanel::report_value(1, "0:02");
        EvaluatorPool::of_thread(*current_context()).attach(nullptr);
    });
    EXPECT_EQ(side->pad->lines.labels, std::vector<std::string>{"Elapsed Time"});
    EXPECT_EQ(side->pad->lines.values, std::vector<std::string>{"0:02"});
    job.status_drawing = nullptr;
}

// ---------------------------------------------------------------------------
// A whole steady run.

namespace {

/// Every call of the list replayed at 180 x 180.
size_t drawn_calls(DrawList* list) {
    RecordingSurface surface;
    WPlayList player(180, 180, 0, 1);
    player.replay(list, surface, true);
    return surface.calls.size();
}

}  // namespace

TEST(SidePanelRun, ASteadyRunFillsThePadAndTheMeshPane) {
    global_data().keep_running = true;
    const fs::path script = fs::current_path() / "regrid.pde";
    std::ofstream(script) << regrid_script;
    PageStack& book = *gui_windows().notebook;
    PageItem* job = book.GUIcreatejob(script.string().c_str(), job_script, false, false);
    ASSERT_NE(job, nullptr);
    book.runjob(job, false);
    ASSERT_TRUE(
        run_until([&] { return job->mode == 10 && job->job->state.load() == PDEIdle; }, 60000));
    auto* page = static_cast<GUIPage*>(job->script_page);
    JobSidePanel* side = page->side_panel;
    ASSERT_NE(side, nullptr);
    PDEData* run = job->job->problem;
    ASSERT_NE(run, nullptr);
    EXPECT_EQ(run->page_links[3], side);
    EXPECT_EQ(run->page_links[4], side->gauge);
    // The run's gauge requests reached the gauge.
    EXPECT_EQ(side->gauge->state.not_started, 0);
    // The pad holds the run's status lines, with its elapsed and CPU times.
    EXPECT_GT(side->pad->lines.count(), 0);
    {
        const std::vector<std::string>& labels = side->pad->lines.labels;
        for (const char* wanted : {"Elapsed Time", "CPU Time"})
            EXPECT_NE(std::find(labels.begin(), labels.end(), wanted), labels.end()) << wanted;
    }
    // The history plots. The run regridded, and each of its meshes put one
    // point on both traces of the nodes plot (after the generator's own
    // progress points) and one on the error plot (after its start point);
    // the meshes grew from one to the next. The convergence plot has points.
    const int meshes = run->grid_number;
    EXPECT_GE(meshes, 2) << "the script must regrid";
    {
        StatusPlot& nodes = *side->plots[static_cast<int>(StatusPlotId::nodes) - 1];
        Locker hold(nodes.lock, "test", thread_index());
        EXPECT_EQ(nodes.trace_count, 2);
        for (int t = 0; t < 2; ++t) {
            const DVector& ys = nodes.ys[t];
            ASSERT_GE(ys.length, meshes) << "trace " << t;
            EXPECT_EQ(nodes.xs[t].length, ys.length);
            for (int k = ys.length - meshes + 2; k <= ys.length; ++k)
                EXPECT_GT(ys[k], ys[k - 1]) << "trace " << t << " point " << k;
        }
    }
    {
        StatusPlot& errors = *side->plots[static_cast<int>(StatusPlotId::errors) - 1];
        Locker hold(errors.lock, "test", thread_index());
        EXPECT_GE(errors.trace_count, 2);
        for (int t = 0; t < errors.trace_count; ++t)
            EXPECT_EQ(errors.xs[t].length, meshes + 1) << "error trace " << t;
    }
    {
        StatusPlot& conv = *side->plots[static_cast<int>(StatusPlotId::convergence) - 1];
        Locker hold(conv.lock, "test", thread_index());
        EXPECT_GT(conv.xs[0].length, 1);
    }
    // The status drawing is the side panel's, shown on the "Mesh" pane,
    // which is pane 0 of the plot panel, and it holds the mesh.
    ASSERT_NE(side->status_drawings[0], nullptr);
    EXPECT_EQ(run->status_drawing, side->status_drawings[0].get());
    EXPECT_EQ(page->plot_panel->panes[0], side->mesh_pane);
    EXPECT_TRUE(side->mesh_pane->IsShown());
    PageList* shown = side->mesh_pane->page();
    ASSERT_NE(shown, nullptr);
    EXPECT_GT(drawn_calls(shown->DataList), 20u);
    // The run chose its parts: a steady run shows the gauge.
    EXPECT_TRUE(side->gauge->IsShown());
    for (StatusPlotId id : {StatusPlotId::nodes, StatusPlotId::errors, StatusPlotId::convergence}) {
        StatusPlot* plot = side->plots[static_cast<int>(id) - 1];
        EXPECT_TRUE(plot->IsShown()) << plot->name.c_str();
        EXPECT_GT(plot->drawing->GetSize().y, 10) << plot->name.c_str();
    }
    EXPECT_FALSE(side->plots[static_cast<int>(StatusPlotId::steps) - 1]->IsShown());
    EXPECT_TRUE(side->worker_picture->IsShown());
    EXPECT_EQ(side->worker_picture_shown, JobSidePanel::picture_of(job->job->worker_count));

    book.closefile(job, true);
    ASSERT_TRUE(run_until([&] { return PageItem::chain_head() == nullptr; }));
}
