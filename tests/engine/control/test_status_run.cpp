// Whole runs of short scripts through every stage in the window program's
// form, with recording status plots and gauge: what a steady run with
// regridding, a time run and an eigenvalue run leave in the side panel.

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "../solve/StatusRecording.h"
#include "BatchRunTesting.h"
#include "host/Dialog.h"
#include "meshgen/FrontStatus.h"
#include "meshgen/MeshGeneration.h"
#include "plot/DoPlot.h"

namespace {

/// At each drawing of the PLOTS, on the job thread: the rows of its pad
/// and the gauge the run names.
class PadAtPlots : public DoPlot::Driver {
public:
    void show_eig_monitors(PDEData&) override {}
    // Eigenvalue drawings are counted and recorded like ordinary ones; the empty vector is enough
    // because show_plots ignores that argument.
    void show_eig_plots(PDEData& p) override { show_plots(p, NVector()); }
    void show_plots(PDEData& p, const NVector&) override {
        std::lock_guard<std::mutex> hold(mutex_);
        // The rows are replaced at each drawing, so after a run the labels are those of the last
        // drawing only. The pad's rows count from 1, hence the inclusive upper bound.
        labels.clear();
        for (int k = 1; k <= SidePanel::count(); ++k) labels.push_back(SidePanel::label(k));
        gauge = p.page_links[4];
        ++drawings;
    }
    int show_monitors(PDEData&, const NVector&, int) override { return 0; }
    void do_exports(PDEData&, const NVector&) override {}
    void history_point(PDEData&, double, SolutionSet&, Evaluator&, char) override {}

    std::vector<std::string> labels;
    // The starting value is a non-null marker that is never dereferenced. Until a drawing stores
    // the real handle, a gauge request carrying a null handle cannot pass for a match.
    void* gauge = reinterpret_cast<void*>(1);
    int drawings = 0;

private:
    std::mutex mutex_;
};

/// The mesh generators' and the front's views of the "Nodes/Cells" plot:
/// in the window program the same plot as the solvers'.
class NodesViews : public MeshStatusViews {
public:
    // Construction registers both views globally and destruction withdraws them, so the object
    // must outlive every run that reports through them. Both write to the one recorder, which lets
    // the tests see the mesh's and the front's points in a single sequence of calls.
    explicit NodesViews(StatusPlotRecorder& plots) : plots_(plots), front_(plots) {
        set_mesh_status_views(this);
        set_front_status(&front_);
    }
    ~NodesViews() override {
        set_mesh_status_views(nullptr);
        set_front_status(nullptr);
    }
    // The recorder's calls take a problem, but these views have none to give, so any_ stands in
    // for it. It is mutable so that the const queries can pass it too.
    int traces() const override { return plots_.traces(any_, id); }
    double last_x(int trace) const override { return plots_.last_x(any_, id, trace); }
    void reset(int n) override { plots_.reset(any_, id, n); }
    void push_xy(int trace, double x, double y) override { plots_.push_xy(any_, id, trace, x, y); }
    void sync() override { plots_.sync(any_, id); }
    void status_mesh(const CoreMesh&, int, const char*) override {}
    void explode(int) override {}
    void clear() override {}

private:
    // Shared with the nested Front, so both views address the same plot.
    static constexpr StatusPlotId id = StatusPlotId::nodes;
    /// The front's view; it numbers its traces from 1.
    class Front : public FrontStatus {
    public:
        explicit Front(StatusPlotRecorder& plots) : plots_(plots) {}
        void reset(int n) override { plots_.reset(any_, id, n); }
        double last_x() override { return plots_.last_x(any_, id, 0); }
        void push_xy(int trace, double x, double y) override {
            // Shifts to the recorder's numbering from 0: the front's trace 1 lands in trace 0, the
            // one last_x reads, and its trace 2 in trace 1.
            plots_.push_xy(any_, id, trace - 1, x, y);
        }
        void sync() override { plots_.sync(any_, id); }
        void report_value_int(const char*, int) override {}

    private:
        StatusPlotRecorder& plots_;
        PDEData any_;
    };
    StatusPlotRecorder& plots_;
    mutable PDEData any_;
    Front front_;
};

class StatusRun : public BuiltStagesRunTest {
protected:
    void SetUp() override {
        BuiltStagesRunTest::SetUp();
        set_program_kind(ProgramKind::gui);
        DoPlot::set_driver(&pad);
    }
    // The driver is withdrawn before the base class tears down, while pad still exists; pad is
    // destroyed only with the fixture.
    void TearDown() override {
        DoPlot::set_driver(nullptr);
        BuiltStagesRunTest::TearDown();
    }
    /// Runs the script as a window program's job: the run, back to idle,
    /// then the close (the page's removal counted here, as the notebook
    /// would do it).
    void run(const std::string& script, const std::string& name) {
        StdoutCapture out;
        const std::string path = folder.path + "/" + name + ".pde";
        write_file(path, script);
        // Static, so the handler below can count without capturing anything. It therefore keeps
        // its value between runs and has to be zeroed before each one.
        static std::atomic<int> closed{0};
        closed = 0;
        TaskList::set_side(task_closejob, [](TaskRecord&) { ++closed; });
        PageItem record;
        auto* job = new PDEThread(path.c_str(), false, &record);
        ASSERT_FALSE(job->failed);
        // The command and the state are set before the post, so the job finds them when it wakes.
        // Leaving PDENamed in the state also keeps the wait below from taking an earlier idle for
        // the end of this run.
        job->control_word = control_run;
        job->state = PDENamed;
        job->go.post("test");
        // Queued tasks are run on this thread while waiting. Idle alone does not end the wait;
        // something must also have been drawn. That is why each test first asserts on pad.drawings
        // and shows the run's log if there was none.
        drain_until([] { task_list().run_all(0); },
                    [&] { return pad.drawings > 0 && job->state == PDEIdle; }, 60);
        job->control_word = control_close;
        job->go.post("test");
        // The job is deleted only after its close task has been handled here, and the handler is
        // removed after that.
        drain_until([] { task_list().run_all(0); }, [] { return closed.load() > 0; });
        delete job;
        TaskList::set_side(task_closejob, nullptr);
    }
    bool has_row(const std::string& label) {
        for (const std::string& l : pad.labels)
            if (l == label) return true;
        return false;
    }
    /// Every gauge request named the run's gauge.
    void expect_the_runs_gauge() {
        const auto calls = progress.calls();
        // Without this check a run that made no gauge requests would pass, since the loop would
        // have nothing to compare.
        EXPECT_FALSE(calls.empty());
        for (const auto& c : calls) EXPECT_EQ(c.handle, pad.gauge) << c.request;
    }

    StatusPlotRecorder plots;
    NodesViews views{plots};
    ProgressRecorder progress;
    PadAtPlots pad;
};

const StatusPlotId nodes = StatusPlotId::nodes, errors = StatusPlotId::errors,
                   convergence = StatusPlotId::convergence, steps = StatusPlotId::steps;

TEST_F(StatusRun, ASteadyRunWithRegriddingFeedsThePlotsAndThePad) {
    run("TITLE 'heat'\nSELECT\n  ORDER = 1\n  ERRLIM = 1e-3\nVARIABLES\n  u\nEQUATIONS\n"
        "  u: div(grad(u)) + 1 = 0\nBOUNDARIES\n  REGION 1\n    START(0,0) VALUE(u)=0 LINE TO "
        "(1,0) TO (1,1) TO (0,1) TO CLOSE\nPLOTS\n  CONTOUR(u)\nEND\n",
        "heat");
    ASSERT_GE(pad.drawings, 1) << file("heat_log.txt");
    EXPECT_TRUE(has_row("Elapsed Time"));
    EXPECT_TRUE(has_row("CPU Time"));
    EXPECT_TRUE(has_row("Grid"));
    // The mesh's start and counts, then one point per grid of the solve.
    const auto calls = plots.calls(nodes);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0], "clear") << "the new run's problem";
    // The generator starts the plot (and its front again) with two traces.
    EXPECT_GE(plots.count(nodes, "reset 2"), 1);
    // Each sync of the error plot is taken as one grid solved. The checks below rest on this
    // count: both error traces need exactly one point per grid, while the node traces need more,
    // because meshing adds points of its own.
    const int grids = plots.count(errors, "sync") ;
    ASSERT_GT(grids, 1) << "ERRLIM 1e-3 refines the first linear mesh";
    EXPECT_EQ(plots.points(nodes, 0).size(), plots.points(nodes, 1).size());
    EXPECT_GT(plots.points(nodes, 0).size(), static_cast<size_t>(grids));
    EXPECT_EQ(static_cast<int>(plots.points(errors, 0).size()), grids);
    EXPECT_EQ(static_cast<int>(plots.points(errors, 1).size()), grids);
    EXPECT_FALSE(plots.points(convergence, 1).empty());
    EXPECT_TRUE(plots.points(steps, 0).empty()) << "no time steps";
    expect_the_runs_gauge();
}

TEST_F(StatusRun, ATimeRunFeedsTheStepPlotEveryStep) {
    run("TITLE 'rod'\nCOORDINATES\n  CARTESIAN1\nSELECT\n  NGRID = 10\n  REGRID = OFF\n"
        "VARIABLES\n  u\nINITIAL VALUES\n  u = sin(pi*x)\nEQUATIONS\n  u: dt(u) = dxx(u)\n"
        "BOUNDARIES\n  REGION 1\n    START(0) POINT VALUE(u)=0 LINE TO (1) POINT VALUE(u)=0\n"
        "TIME 0 TO 0.05\nPLOTS\n  FOR T = ENDTIME ELEVATION(u) FROM (0) TO (1)\nEND\n",
        "rod");
    ASSERT_GE(pad.drawings, 1) << file("rod_log.txt");
    EXPECT_TRUE(has_row("Elapsed Time"));
    EXPECT_TRUE(has_row("Cycle"));
    EXPECT_EQ(plots.setups(errors).front(), "clear");
    EXPECT_NE(plots.count(errors, "errors 4 0.002 2e-07"), 0);
    EXPECT_EQ(plots.count(steps, "log 1"), 1);
    const auto dt = plots.points(steps, 0);
    ASSERT_GT(dt.size(), 3u);
    // The steps are plotted against their number, counted from 1: after 5 steps the last x must be
    // 5. Plotted against time, x could not pass the end time of 0.05.
    EXPECT_EQ(dt.back().x, static_cast<double>(dt.size()));
    EXPECT_GE(plots.points(nodes, 0).size(), dt.size()) << "the mesh counts of every step";
    EXPECT_FALSE(plots.points(errors, 3).empty()) << "the RMS time error";
    expect_the_runs_gauge();
}

// With REGRID off there is a single grid, so the convergence plot is renamed once and the error
// trace gets one point, however many passes the two modes take. The passes themselves show up as
// points in the convergence plot.
TEST_F(StatusRun, AnEigenvalueRunPlotsItsPasses) {
    run("TITLE 'modes'\nCOORDINATES\n  CARTESIAN1\nSELECT\n  MODES = 2\n  REGRID = OFF\n"
        "VARIABLES\n  u\nEQUATIONS\n  u: dxx(u) + lambda*u = 0\nBOUNDARIES\n  REGION 1\n"
        "    START(0) POINT VALUE(u)=0 LINE TO (1) POINT VALUE(u)=0\nPLOTS\n  ELEVATION(u) "
        "FROM (0) TO (1)\nEND\n",
        "modes");
    ASSERT_GE(pad.drawings, 1) << file("modes_log.txt");
    EXPECT_TRUE(has_row("Elapsed Time"));
    EXPECT_TRUE(has_row("RMS Error"));
    EXPECT_EQ(plots.count(convergence, "rename log Convergence"), 1) << "one grid";
    EXPECT_FALSE(plots.points(convergence, 1).empty());
    EXPECT_EQ(plots.points(errors, 0).size(), 1u);
    expect_the_runs_gauge();
}

}  // namespace
