// What a time run shows: the plot times that are due and the next one, the
// status rows of the job's pad, the error status plot after a step and the
// labels of the step line.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "../expr/EvalTestSupport.h"
#include "../mesh/MeshTesting.h"
#include "host/Dialog.h"
#include "host/GlobalData.h"
#include "control/PDEData.h"
#include "solve/StatusPlot.h"
#include "expr/SolutionSet.h"
#include "mesh/BasisTable.h"
#include "mesh/CompMesh.h"
#include "mesh/MeshEvaluation.h"
#include "plot/DoPlot.h"
#include "control/PlotObservers.h"
#include "plot/PlotTime.h"
#include "solve/TimeSolve.h"

using namespace eval_testing;

namespace {

/// Records the drawing requests: kind letter ('P' plots, 'M' monitors, 'E'
/// exports) and the first number of the list.
class DrawRecorder : public DoPlot::Driver {
public:
    // Plots, monitors and exports share one list, so a test can check the order between the kinds
    // as well as the numbers.
    std::vector<std::pair<char, int>> calls;
    void show_plots(PDEData&, const NVector& plots) override { note('P', plots); }
    int show_monitors(PDEData&, const NVector& monitors, int) override {
        note('M', monitors);
        return 0;
    }
    void do_exports(PDEData&, const NVector& exports) override { note('E', exports); }

private:
    // The number lists count from 1, so list[1] is the first entry; an empty list is noted as 0
    // instead of being read.
    void note(char kind, const NVector& list) {
        calls.emplace_back(kind, list.length > 0 ? list[1] : 0);
    }
};

// Sizes the list to exactly the given values and fills it from index 1, hence the increment before
// the store. Values are narrowed to 16 bits, so they must lie in 0..65535.
void set_numbers(NVector& v, std::initializer_list<int> values) {
    v.resize(static_cast<int>(values.size()), -1);
    int k = 0;
    for (int x : values) v[++k] = static_cast<uint16_t>(x);
}

class PlotTimes : public ::testing::Test {
protected:
    // The driver is a global pointer to this fixture's own recorder. The destructor has to take it
    // back, or a later drawing would reach a destroyed object.
    PlotTimes() {
        install_plot_observers();
        DoPlot::set_driver(&drawn);
    }
    ~PlotTimes() override { DoPlot::set_driver(nullptr); }

    /// A time entry of plots `plot` (exports `plot` + 100) at the times.
    PlotTime& at_times(int plot, std::initializer_list<double> times, bool monitor = false) {
        PlotTime* e = pd.plot_times.add(monitor ? 1 : 0);
        e->monitor = monitor ? 1 : 0;
        e->times.resize(static_cast<int>(times.size()), -1);
        int k = 0;
        for (double t : times) e->times[++k] = t;
        set_numbers(e->plots, {plot});
        set_numbers(e->exports, {plot + 100});
        return *e;
    }
    // An entry that comes by cycle number and has no times. The caller sets next_cycle() itself
    // where the first due cycle matters.
    PlotTime& every(int cycles, int plot, bool monitor = false) {
        PlotTime* e = pd.plot_times.add(monitor ? 1 : 0);
        e->monitor = monitor ? 1 : 0;
        e->cycle = cycles;
        set_numbers(e->plots, {plot});
        set_numbers(e->exports, {plot + 100});
        return *e;
    }
    // Hands over the calls noted so far and leaves the recorder empty, so each expectation sees
    // only what happened since the previous take().
    std::vector<std::pair<char, int>> take() { return std::exchange(drawn.calls, {}); }
    using Calls = std::vector<std::pair<char, int>>;

    PDEData pd;
    // Built from pd, so it must stay declared after it: members are initialised in declaration
    // order. The mesh is null because these tests only look at scheduling.
    TimeSolve ts{pd, nullptr};
    DrawRecorder drawn;
};

TEST_F(PlotTimes, TheNextPlotTimeIsTheEarliestAheadOrTheEndTime) {
    pd.end_time = 1;
    EXPECT_EQ(ts.next_plot_time(0), 1);  // no time entries at all
    PlotTime& e = at_times(1, {0.1, 0.2});
    every(5, 2);               // cycle entries have no plot times
    e.next_time_index() = -3;  // below 1 counts as 1
    EXPECT_EQ(ts.next_plot_time(0), 0.1);
    EXPECT_EQ(e.next_time_index(), 1);
    // A time equal to the one asked about is no longer ahead: at 0.1 the answer is 0.2, and at 0.2
    // it is the end time 1. The index follows and ends at 3, one past the two times, which marks
    // the entry as used up.
    EXPECT_EQ(ts.next_plot_time(0.1), 0.2);
    EXPECT_EQ(e.next_time_index(), 2);
    EXPECT_EQ(ts.next_plot_time(0.2), 1);
    EXPECT_EQ(e.next_time_index(), 3);
    EXPECT_EQ(ts.next_plot_time(0.5), 1);
    // The end time limits a plot time beyond it.
    at_times(3, {5});
    EXPECT_EQ(ts.next_plot_time(0.5), 1);
}

TEST_F(PlotTimes, AnEntryIsDueWithinOnePercentOfTheStep) {
    PlotTime& e = at_times(1, {0.1, 0.2});
    // One percent of the step 0.1 is 0.001. The time 0.098 lies 0.002 before 0.1, so nothing is
    // drawn and the index stays untouched; 0.0995 lies only 0.0005 before it, so the entry is
    // drawn and its index moves on to 2.
    ts.show_timeplots(1, false, 0.098, 0.1);
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(e.next_time_index(), 0);
    ts.show_timeplots(1, false, 0.0995, 0.1);
    EXPECT_EQ(take(), (Calls{{'P', 1}, {'E', 101}}));
    EXPECT_EQ(e.next_time_index(), 2);
}

TEST_F(PlotTimes, TwoTimesPassedInOneStepDrawOnce) {
    pd.end_time = 1;
    PlotTime& e = at_times(1, {0.1, 0.2, 0.6});
    // The step from 0 to 0.25 passes both 0.1 and 0.2, yet the entry gives a single pair of calls.
    ts.show_timeplots(1, false, 0.25, 0.25);
    EXPECT_EQ(take(), (Calls{{'P', 1}, {'E', 101}}));
    // The loop asks for the next plot time before the next step: past both.
    EXPECT_EQ(ts.next_plot_time(0.25), 0.6);
    EXPECT_EQ(e.next_time_index(), 3);
    // The index now points at 0.6, far ahead of 0.3. Were it still at 0.2, the entry would count
    // as due again here.
    ts.show_timeplots(2, false, 0.3, 0.05);
    EXPECT_TRUE(take().empty());
}

TEST_F(PlotTimes, CycleEntriesComeEveryIntervalAndMonitorsOnlyLeavesTheCount) {
    PlotTime& plots = every(2, 1);
    PlotTime& monitors = every(3, 2, true);
    // The first due cycle is one full interval in, so the entries come at 2, 4, 6 and at 3, 6.
    plots.next_cycle() = 2;
    monitors.next_cycle() = 3;
    Calls seen;
    for (int cycle = 1; cycle <= 6; ++cycle) {
        ts.show_timeplots(cycle, false, 0.1 * cycle, 0.1);
        // Replaces the recorded plot number by the cycle, so the expected list reads as kind and
        // cycle. At cycle 6 both entries are due and come in the order they were added.
        for (const auto& c : take()) seen.emplace_back(c.first, cycle);
    }
    EXPECT_EQ(
        seen,
        (Calls{{'P', 2}, {'E', 2}, {'M', 3}, {'P', 4}, {'E', 4}, {'P', 6}, {'E', 6}, {'M', 6}}));
    // Monitors-only draws the monitors now and counts nothing.
    ts.show_timeplots(7, true, 0.7, 0.1);
    EXPECT_EQ(take(), (Calls{{'M', 2}}));
    // These are the values left by cycle 6: 6 + 2 = 8 and 6 + 3 = 9. The monitors-only call at
    // cycle 7 changed neither.
    EXPECT_EQ(plots.next_cycle(), 8);
    EXPECT_EQ(monitors.next_cycle(), 9);
}

TEST_F(PlotTimes, StopNowDrawsEveryEntryAndHistoriesFollowADrawing) {
    // The history number 9 differs from all entry numbers, so a redrawn history shows up as {'M',
    // 9} and can't be mistaken for the monitor entry 2.
    set_numbers(pd.history_numbers, {9});
    at_times(1, {0.1});
    at_times(2, {5}, true);
    every(100, 3).next_cycle() = 100;
    PlotTime& done = at_times(4, {0.01});
    // Index 2 is past the single time 0.01. This keeps the entry out of the drawing at 0.1,
    // although 0.01 has been passed by then.
    done.next_time_index() = 2;  // all its times have passed
    ts.show_timeplots(1, false, 0.0, 0.1);
    EXPECT_TRUE(take().empty());
    // A drawing with bookkeeping redraws the histories (AUTOHIST).
    ts.show_timeplots(2, false, 0.1, 0.1);
    EXPECT_EQ(take(), (Calls{{'P', 1}, {'E', 101}, {'M', 9}}));
    // Switching AUTOHIST off removes the trailing {'M', 9} from the next expected list.
    pd.AUTOHIST = 0;
    // With this stop code all four entries are drawn at 0.15: the one already drawn, the one due
    // at 5, the one due at cycle 100 and the one whose times are used up.
    pd.stop_code = 108;
    ts.show_timeplots(3, false, 0.15, 0.05);
    EXPECT_EQ(take(),
              (Calls{{'P', 1}, {'E', 101}, {'M', 2}, {'P', 3}, {'E', 103}, {'P', 4}, {'E', 104}}));
    // The forced drawing draws PLOTS only and counts nothing.
    ts.forceplots();
    // The monitor entry 2 is missing here, while the three plot entries still bring their exports
    // along.
    EXPECT_EQ(take(), (Calls{{'P', 1}, {'E', 101}, {'P', 3}, {'E', 103}, {'P', 4}, {'E', 104}}));
}

TEST_F(PlotTimes, TheDrawingSeesTheDrawnTimeAndWithoutADriverItIsNotBuilt) {
    at_times(1, {0.5});
    pd.time_run.T0 = 0.4;
    // Overrides only show_plots, to catch T0 during the drawing. It is a local object, so the
    // driver must be cleared before the test ends.
    struct TimeProbe : DrawRecorder {
        double seen = -1;
        void show_plots(PDEData& p, const NVector&) override { seen = p.time_run.T0; }
    } probe;
    DoPlot::set_driver(&probe);
    ts.show_timeplots(1, false, 0.5, 0.1);
    // T0 is 0.5 only while the driver runs; afterwards it is back at the 0.4 set above.
    EXPECT_EQ(probe.seen, 0.5);
    EXPECT_EQ(pd.time_run.T0, 0.4);
    DoPlot::set_driver(nullptr);
    // The only time of the entry has been drawn already, so the stop code is what makes the next
    // call draw at all.
    pd.stop_code = 108;
    try {
        ts.show_timeplots(1, false, 0.6, 0.1);
        ADD_FAILURE() << "drawing without a driver";
    } catch (const RTException& e) {
        EXPECT_NE(std::string(e.message.get()).find("DoPlot::show_plots not built"),
                  std::string::npos);
    }
    // T0 is put back on the way out through the exception too, not only after a drawing that
    // succeeds.
    EXPECT_EQ(pd.time_run.T0, 0.4);
}

/// Records what reaches the status plots.
class PlotRecorder : public StatusPlotFront {
public:
    struct Point {
        StatusPlotId plot;
        int trace;
        double x, y;
    };
    std::vector<Point> points;
    std::vector<std::string> events;
    // The answer to traces(). A test lowers it to see that no more points are pushed than the plot
    // has traces.
    int trace_count = 5;
    // The answer to last_x() for any trace; new points are expected one further along, so 6 leads
    // to x = 7.
    double last = 0;
    void reset(PDEData&, StatusPlotId, int traces) override {
        events.push_back("reset " + std::to_string(traces));
    }
    void push_xy(PDEData&, StatusPlotId plot, int trace, double x, double y) override {
        points.push_back({plot, trace, x, y});
    }
    void sync(PDEData&, StatusPlotId) override { events.push_back("sync"); }
    void rename(PDEData&, StatusPlotId, const char* title) override {
        events.push_back(std::string("rename ") + title);
    }
    void setup_convergence(PDEData&, StatusPlotId, int traces, double target) override {
        events.push_back("convergence " + std::to_string(traces) + " " + std::to_string(target));
    }
    void setup_errors(PDEData&, StatusPlotId, int traces, double target, double floor) override {
        events.push_back("errors " + std::to_string(traces) + " " + std::to_string(target) + " " +
                         std::to_string(floor));
    }
    // The two unnamed numbers are not recorded, so a test can't notice a change in them.
    void setup_time_errors(PDEData&, StatusPlotId, int traces, double target1, double,
                           double target2, double) override {
        events.push_back("time errors " + std::to_string(traces) + " " +
                         std::to_string(target1) + " " + std::to_string(target2));
    }
    void setup_log(PDEData&, StatusPlotId, int traces) override {
        events.push_back("log " + std::to_string(traces));
    }
    void clear(PDEData&, StatusPlotId) override { events.push_back("clear"); }
    int traces(PDEData&, StatusPlotId) override { return trace_count; }
    double last_x(PDEData&, StatusPlotId, int) override { return last; }
};

/// A time run on the 4 x 4-node square of 18 linear triangles.
class TimeStatus : public EvalFixture {
protected:
    static void SetUpTestSuite() { BasisTable::build(); }
    void SetUp() override {
        EvalFixture::SetUp();
        set_program_kind(ProgramKind::gui);
        // Variables are numbered from 1, so the array has one slot more than the count. Two fields
        // and one global variable give three; the global one has no values at the nodes and adds a
        // single unknown.
        pd().variable_count = 3;
        pd().variables.resize(4);
        pd().variable(1).name.assign("u");
        pd().variable(2).name.assign("v");
        pd().variables[3].global = true;
        // The order matters: the grid fills the mesh, the coefficients are built on it, and the
        // evaluation view is then made from the finished mesh.
        mesh = std::make_unique<CompMesh>(&slot_, 0, 0);
        mesh_testing::square_grid(*mesh, 4, true);
        mesh->build_coefficients();
        view = std::make_unique<MeshEvaluation>(*mesh);
        pd().mesh = view.get();
        pd().job_name.assign("heat");
        set_status_plot_front(&plots);
    }
    // Undoes the set-up in reverse. The problem lets go of the view before it is destroyed, and
    // the view goes before the mesh it was built from. The program kind is set back because some
    // tests switch to batch.
    void TearDown() override {
        set_status_plot_front(nullptr);
        set_program_kind(ProgramKind::gui);
        pd().mesh = nullptr;
        view.reset();
        mesh.reset();
        EvalFixture::TearDown();
    }
    PDEData& pd() { return *problem_; }
    /// The rows a rebuild appended after the blanked ones.
    std::vector<std::string> rows() const {
        std::vector<std::string> out;
        for (int k = first_row; k <= SidePanel::count(); ++k)
            out.push_back(std::string(SidePanel::label(k)) + "=" + SidePanel::value(k));
        return out;
    }

    /// tr_status, noting where its rows start.
    void rebuild(TimeSolve& ts) {
        // Must be read before tr_status. The old rows are blanked but still counted, so the new
        // ones start right after the present count.
        first_row = SidePanel::count() + 1;
        ts.tr_status();
    }

    std::unique_ptr<CompMesh> mesh;
    std::unique_ptr<MeshEvaluation> view;
    PlotRecorder plots;
    int first_row = 1;
};

TEST_F(TimeStatus, TheRowsComeInTheirOrderWithTheirNumbers) {
    TimeSolve ts(pd(), mesh.get());
    PDEData& p = pd();
    p.stage_count = 3;
    p.stage = 2;
    p.cycle = 17;
    p.time_run.T0 = 0.25;
    p.time_run.dt = 1.0 / 3;
    p.constraint_count = 2;
    p.rms_error = 0.00125;
    // The letter C with number 2 becomes "V2" in the row label and the last value is the one
    // shown; the 7 appears nowhere in the row.
    p.space_error_record = MaxErr{'C', 2, 7, 0.0031};
    p.time_run.rms_time_error = 2.5e-4;
    p.time_error_record = MaxErr{'C', 1, 4, 6.5e-4};
    p.time_run.solver_failed = 1;
    p.time_run.failure_status = -3;
    p.set_table_error(1, DPoint3{0, 0, 0}, nullptr, nullptr);
    p.shown_set = 2;
    const int stale = SidePanel::report(0, "stale", "row");
    rebuild(ts);
    EXPECT_STREQ(SidePanel::label(stale), "");  // the rows before are cleared
    const int dof = mesh->meshdof;
    EXPECT_EQ(
        rows(),
        (std::vector<std::string>{
            "heat=", "Stage=2", "Cycle=17", "Time=0.25", "Dt=0.3333333", "Nodes=16", "Cells=18",
            "DOF=" + std::to_string(dof), "Unknowns=" + std::to_string(dof * 2 + 1 + 2),
            "Mem(KiB)=0", "RMS Xerr=0.00125", "Max Xerr(V2)=0.0031", "RMS Terr=0.00025",
            "Max Terr(V1)=0.00065", "CG Failed=", "TABLE RANGE Error=", "PDE set=2"}));
    // The panel index of each row is kept so that later steps can overwrite the value without a
    // rebuild. The job name takes first_row itself, so the stage is at + 1.
    const TimeState::Rows& r = p.time_run.rows;
    EXPECT_EQ(r.stage, first_row + 1);
    EXPECT_EQ(r.cycle, first_row + 2);
    EXPECT_EQ(r.time, first_row + 3);
    EXPECT_EQ(r.max_terr, first_row + 13);
    EXPECT_EQ(r.pde_set, first_row + 16);

    // The startup updates the time rows in place.
    p.time_run.T0 = 0.5;
    p.time_run.previous_dt = 0.125;
    // The step size shown is previous_dt, 0.125, not dt, which is still 1/3. The cycle comes from
    // the argument, 1, not from the problem's 17.
    ts.step_status(1);
    EXPECT_STREQ(SidePanel::value(r.time), "0.5");
    EXPECT_STREQ(SidePanel::value(r.dt), "0.125");
    EXPECT_STREQ(SidePanel::value(r.cycle), "1");
    p.clear_table_error();
}

TEST_F(TimeStatus, TheCellLimitTheFinalSetAndTheTimeErrorLetters) {
    TimeSolve ts(pd(), mesh.get());
    PDEData& p = pd();
    // The grid has exactly 18 cells, so the limit label already appears when the count equals the
    // limit.
    p.CELL_LIMIT = 18;
    p.shown_set = -1;
    const struct {
        MaxErr record;
        const char* row;
    } cases[] = {{{'x', 0, 0, 1}, "Max Terr(Vol)=1"},
                 {{'s', 0, 0, 2}, "Max Terr(Skew)=2"},
                 {{'r', 0, 0, 3}, "Grow Limit=3"},
                 {{'G', 1, 0, 4}, "Max Terr(G1)=4"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        p.time_error_record = c.record;
        rebuild(ts);
        const std::vector<std::string> shown = rows();
        // Nodes is at index 4, one earlier than in the test above, because no stage count is set
        // here and the stage row is left out.
        EXPECT_EQ(shown[4], "Nodes=16");
        EXPECT_EQ(shown[5], "Cells>Limit=18");
        EXPECT_EQ(shown[shown.size() - 2], c.row);
        EXPECT_EQ(shown.back(), "Final set=");
    }
    // The batch program has no pad.
    const int kept = SidePanel::report(0, "kept", "");
    set_program_kind(ProgramKind::batch);
    ts.tr_status();
    // Neither a new row nor a blanked one: in batch the call leaves the pad entirely alone.
    EXPECT_EQ(SidePanel::count(), kept);
    EXPECT_STREQ(SidePanel::label(kept), "kept");
}

TEST_F(TimeStatus, TheStepLineLabelsTheTimeErrorByItsLetter) {
    TimeSolve ts(pd(), mesh.get());
    PDEData& p = pd();
    // A variable label is filled up to three characters, so "V3 " and "V12" take the same width,
    // while "G2" is not filled. The skew label is the shorter "Skw", unlike "Skew" on the pad.
    const struct {
        MaxErr record;
        int fields;
        const char* label;
    } cases[] = {{{'G', 2, 0, 1}, 2, "G2"},
                 {{'C', 3, 5, 1}, 2, "V3 "},
                 {{'C', 12, 5, 1}, 12, "V12"},
                 {{'x', 0, 0, 1}, 2, "Vol"},
                 {{'s', 0, 0, 1}, 2, "Skw"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // One global variable follows the fields, and slot 0 is unused, hence fields + 1 for the
        // count and fields + 2 for the array.
        p.variable_count = c.fields + 1;
        p.variables.resize(static_cast<size_t>(c.fields) + 2);
        p.variables[static_cast<size_t>(c.fields) + 1].global = true;
        p.time_error_record = c.record;
        EXPECT_EQ(ts.time_error_label(), c.label);
    }
    p.cycle = 4;
    p.time_run.T0 = 0.5;
    p.time_run.dt = 0.25;
    p.time_error_record = MaxErr{'C', 1, 3, 1};
    p.variable_count = 3;
    p.variables.resize(4);
    p.rms_error = 0.5;
    p.largest_error = 2;
    p.time_run.rms_time_error = 0.125;
    BString a, b, c, d, e, f;
    // The expected numbers go through BString's own formatting, so the test fixes the layout of
    // the line and not the digits. The label names the variable with the largest time error, but
    // the value beside it is the RMS time error, 0.125, not the record's 1.
    const std::string line = ts.step_line_head();
    EXPECT_EQ(line, "Step 4 Time=" + std::string(a.from_double(0.5).c_str()) +
                        " Dt=" + b.from_double(0.25).c_str() + " Nodes=16 Cells=18 DOF=" +
                        std::to_string(mesh->meshdof) + " RMS ERR=" + c.from_double(0.5).c_str() +
                        " MAX ERR=" + d.from_double(2).c_str() +
                        " TIME ERR(V1 )=" + e.from_double(0.125).c_str());
}

TEST_F(TimeStatus, TheMeasureFeedsTheErrorPlotAtTheNextStep) {
    TimeSolve ts(pd(), mesh.get());
    PDEData& p = pd();
    p.variable_count = 1;
    p.variables.resize(2);
    p.uset.resize(1, 0, true, nullptr);
    p.uset.values[1].resize(mesh->meshdof, mesh->meshdof);
    // Sets u = x * x at the nodes. Linear triangles can't represent it exactly, so the measured
    // error must come out above zero.
    for (int n = 1; n <= mesh->nnodes; ++n)
        p.uset.values[1][mesh->nodecoflist[1][n]] = mesh->pos[n].x * mesh->pos[n].x;
    p.time_run.startup_time_error = 0.03;
    p.time_run.rms_time_error = 0.04;
    p.resolve_error = 0.05;
    p.front_error = 0.01;
    plots.last = 6;
    BorrowedEvaluator e(view->element_mesh(), &p.uset, thread_index(), 0);
    ts.tmeasure(*e);
    EXPECT_GT(p.rms_error, 0);
    EXPECT_EQ(p.largest_error, Measure::max_measure(*mesh));
    ASSERT_EQ(plots.points.size(), 5u);
    // The order of the traces: largest and RMS space error, startup and RMS time error, then
    // resolve_error. The last point is 0.05, not the smaller front_error of 0.01.
    const double expected[5] = {p.largest_error, p.rms_error, 0.03, 0.04, 0.05};
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(plots.points[static_cast<size_t>(k)].trace, k);
        EXPECT_EQ(plots.points[static_cast<size_t>(k)].x, 7);
        EXPECT_EQ(plots.points[static_cast<size_t>(k)].y, expected[k]);
    }
    // One sync serves all five points, and a plain measure neither resets the plot nor sets it up
    // again.
    EXPECT_EQ(plots.events, (std::vector<std::string>{"sync"}));
    // A plot of fewer traces gets as many; the batch program updates none.
    plots.points.clear();
    plots.trace_count = 2;
    ts.tmeasure(*e);
    EXPECT_EQ(plots.points.size(), 2u);
    plots.points.clear();
    set_program_kind(ProgramKind::batch);
    ts.tmeasure(*e);
    EXPECT_TRUE(plots.points.empty());
}

}  // namespace
