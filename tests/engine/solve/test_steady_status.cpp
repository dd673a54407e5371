// What a steady-state solve shows beside the job's plots: the set-up of the
// convergence and error plots, a point per grid on the "Nodes/Cells" and
// error plots, the linear and Newton steps on the convergence plot with the
// sparse solver's own points, the step rows, and the gauge it names.

#include <algorithm>
#include <string>
#include <vector>

#include "SolveTesting.h"
#include "StatusRecording.h"
#include "host/Dialog.h"
#include "host/GlobalData.h"

using solve_testing::square;

namespace {

const char* poisson =
    "VARIABLES\n  u\nEQUATIONS\n  u: div(grad(u)) + 2*pi^2*sin(pi*x)*sin(pi*y) = 0\n";

class SteadyStatus : public SolveFixture {
protected:
    void SetUp() override {
        SolveFixture::SetUp();
        set_program_kind(ProgramKind::gui);
    }
    void TearDown() override {
        set_program_kind(ProgramKind::gui);
        SolveFixture::TearDown();
    }
    /// The job page's side panel and gauge, as the job record names them.
    void link_page() {
        problem.page_links[3] = &side_panel;
        problem.page_links[4] = &gauge;
        // What a job's problem object links at construction.
        problem.master.Tmx.problem = &problem;
        // The mesh generator leaves the nodes plot with two traces.
        plots.reset(problem, StatusPlotId::nodes, 2);
        plots.forget();
    }
    int solve(std::initializer_list<int> list) {
        sets_.resize(static_cast<int>(list.size()), static_cast<int>(list.size()));
        int k = 0;
        for (int n : list) sets_[++k] = static_cast<uint16_t>(n);
        return CGSolve::ss_shell(problem, *mesh, sets_, false);
    }
    int count(const std::string& text) {
        const std::string all = debug_text();
        int k = 0;
        for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++k;
        return k;
    }
    std::vector<std::string> pad_labels() {
        std::vector<std::string> out;
        for (int k = 1; k <= SidePanel::count(); ++k) out.push_back(SidePanel::label(k));
        return out;
    }
    /// Every gauge request named the job's gauge.
    void expect_gauge_handles() {
        const auto calls = progress.calls();
        EXPECT_FALSE(calls.empty());
        for (const auto& c : calls) EXPECT_EQ(c.handle, &gauge) << c.request;
    }

    int side_panel = 0, gauge = 0;
    StatusPlotRecorder plots;
    ProgressRecorder progress;
    NVector sets_;
};

using Calls = std::vector<std::string>;
const StatusPlotId nodes = StatusPlotId::nodes, errors = StatusPlotId::errors,
                   convergence = StatusPlotId::convergence;

TEST_F(SteadyStatus, ALinearSolveSetsUpItsPlotsAndFeedsThemOnce) {
    set_up(std::string(poisson) + square("VALUE(u)=0") + "END\n", 9, 2);
    ASSERT_FALSE(HasFatalFailure());
    problem.REGRID = 0;
    link_page();
    EXPECT_EQ(solve({1}), 8);

    // Floors: ERRLIM 0.002 times OVERSHOOT 1e-4.
    EXPECT_EQ(plots.setups(convergence),
              (Calls{"convergence 2 2e-07", "rename log Convergence(1)", "sync"}));
    EXPECT_EQ(plots.setups(errors), (Calls{"errors 2 0.002 2e-07", "sync"}));
    // A direct solve reports no iterations: the step's change sits at the
    // starting point's x.
    const auto step = plots.points(convergence, 1);
    ASSERT_EQ(step.size(), 1u);
    EXPECT_EQ(step[0].x, 1);
    EXPECT_EQ(step[0].y, problem.master.Xnorm);
    EXPECT_TRUE(plots.points(convergence, 0).empty());
    // One grid: its counts, then its error measures after the start points.
    EXPECT_EQ(plots.calls(nodes),
              (Calls{"push 0 1 " + StatusPlotRecorder::number(mesh->nnodes),
                     "push 1 1 " + StatusPlotRecorder::number(mesh->ncells), "sync"}));
    const auto largest = plots.points(errors, 0), rms = plots.points(errors, 1);
    ASSERT_EQ(largest.size(), 1u);
    ASSERT_EQ(rms.size(), 1u);
    EXPECT_EQ(largest[0].x, 2);
    EXPECT_EQ(largest[0].y, problem.largest_error);
    EXPECT_EQ(rms[0].x, 2);
    EXPECT_EQ(rms[0].y, problem.rms_error);
    EXPECT_TRUE(plots.points(errors, 2).empty()) << "no front or resolve error";

    ASSERT_FALSE(progress.starts().empty());
    EXPECT_EQ(progress.starts().front(), "Start SS");
    expect_gauge_handles();
    // The step row goes with its iteration.
    const auto labels = pad_labels();
    EXPECT_EQ(std::count(labels.begin(), labels.end(), "Linear Iteration"), 0);
    EXPECT_EQ(std::count(labels.begin(), labels.end(), "Grid"), 1);
}

TEST_F(SteadyStatus, TheBatchProgramShowsNoPlotsAndNoRows) {
    set_up(std::string(poisson) + square("VALUE(u)=0") + "END\n", 5, 1);
    ASSERT_FALSE(HasFatalFailure());
    problem.REGRID = 0;
    problem.strategy.direct = 0;
    problem.master.DIRECT = 0;
    link_page();
    const int rows = SidePanel::count();
    set_program_kind(ProgramKind::batch);
    solve({1});
    EXPECT_EQ(count("Linear Step "), 1) << "the solve itself is the same";
    EXPECT_TRUE(plots.empty());
    EXPECT_EQ(SidePanel::count(), rows);
}

TEST_F(SteadyStatus, TheSparseSolverReportsOnTraceZeroAndTheStepFollowsIt) {
    set_up(std::string(poisson) + square("VALUE(u)=0") + "END\n", 9, 1);
    ASSERT_FALSE(HasFatalFailure());
    problem.REGRID = 0;
    problem.strategy.direct = 0;
    problem.master.DIRECT = 0;
    link_page();
    solve({1});
    const auto reports = plots.points(convergence, 0);
    ASSERT_GT(reports.size(), 2u) << "an iterative solve reports as it converges";
    for (size_t k = 0; k < reports.size(); ++k)
        EXPECT_EQ(reports[k].x, 2.0 + static_cast<double>(k)) << "one x step per report";
    EXPECT_EQ(reports.front().y, 1) << "the first report is the start";
    EXPECT_LT(reports.back().y, 1e-6);
    // Each linear step's change lands at the solver's latest report.
    const auto steps = plots.points(convergence, 1);
    ASSERT_GE(steps.size(), 1u);
    EXPECT_EQ(steps.back().x, reports.back().x);
    EXPECT_EQ(static_cast<int>(steps.size()), count("Linear Step "));
    // Each report is followed by the plot's trim.
    EXPECT_EQ(plots.count(convergence, "sync"), static_cast<int>(reports.size() + steps.size()));

    // A matrix of a run without a side panel reports nothing.
    problem.page_links[3] = nullptr;
    plots.forget();
    solve({1});
    EXPECT_TRUE(plots.points(convergence, 0).empty());
    EXPECT_FALSE(plots.points(convergence, 1).empty()) << "the steps still show";
}

TEST_F(SteadyStatus, NewtonStepsRenameThePlotFromTheSecondStepOn) {
    set_up(
        "VARIABLES\n  u\nEQUATIONS\n  u: div((1 + u^2)*grad(u)) + 10 = 0\n" +
            square("VALUE(u)=0") + "END\n",
        7, 1);
    ASSERT_FALSE(HasFatalFailure());
    problem.REGRID = 0;
    link_page();
    solve({1});
    const int steps = count("NEWTON STEP ");
    ASSERT_GT(steps, 2) << debug_text();
    Calls want{"convergence 2 2e-07", "sync"};
    for (int k = 2; k <= steps; ++k) {
        want.push_back("rename log Convergence(" + std::to_string(k) + ")");
        want.push_back("sync");
    }
    EXPECT_EQ(plots.setups(convergence), want);
    EXPECT_EQ(static_cast<int>(plots.points(convergence, 1).size()), steps);
    const auto labels = pad_labels();
    EXPECT_EQ(std::count(labels.begin(), labels.end(), "Newton Step"), 0);
    expect_gauge_handles();
}

TEST_F(SteadyStatus, EverySetAndTheFinalSetStartTheConvergencePlotAgain) {
    const std::string script =
        "VARIABLES\n  u\n  v (THRESHOLD = 1)\n  w (THRESHOLD = 1)\nEQUATIONS\n"
        "  u: div(grad(u)) + 2*pi^2*sin(pi*x)*sin(pi*y) = 0\n"
        "THEN\n  v: div(grad(v)) + u = 0\n"
        "FINALLY\n  w: div(grad(w)) + 4*pi^2*sin(pi*x)*sin(pi*y) = 0\n" +
        square("VALUE(u)=0 VALUE(v)=0 VALUE(w)=0") + "END\n";
    set_up(script, 5, 1);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(problem.group_list.count, 3);
    problem.REGRID = 0;
    link_page();
    solve({1, 2, 3});
    EXPECT_EQ(count("Linear Step "), 3);
    EXPECT_EQ(plots.count(convergence, "convergence 2 2e-07"), 3)
        << "the first set, the second and the final one";
    EXPECT_EQ(plots.count(convergence, "rename log Convergence(1)"), 3);
}

/// The L-shape of the shell's tests, refined towards its re-entrant corner.
const char* lshape =
    "VARIABLES\n  u\nDEFINITIONS\n  r = sqrt(x^2 + y^2)\n"
    "  theta = if y < 0 then atan2(y, x) + 2*pi else atan2(y, x)\n"
    "  w = r^(2/3)*sin(2*theta/3)\n"
    "EQUATIONS\n  u: div(grad(u)) = 0\n"
    "BOUNDARIES\n  REGION 1\n    START(0,0) VALUE(u)=0 LINE TO (1,0) VALUE(u)=w LINE TO (1,1) TO "
    "(-1,1) TO (-1,-1) TO (0,-1) VALUE(u)=0 LINE TO CLOSE\nEND\n";

TEST_F(SteadyStatus, ARegridRunPlotsEveryGrid) {
    set_up(lshape, 0, 1);
    ASSERT_FALSE(HasFatalFailure());
    build_lshape(9);
    problem.ERRLIM = 1e-3;
    problem.GRIDLIMIT = 20;
    problem.REGRID = 1;
    problem.no_dialogs = true;
    link_page();
    solve({1});
    const int grids = problem.grid_number;
    ASSERT_GT(grids, 1);

    const auto node_counts = plots.points(nodes, 0), cell_counts = plots.points(nodes, 1);
    ASSERT_EQ(static_cast<int>(node_counts.size()), grids);
    ASSERT_EQ(static_cast<int>(cell_counts.size()), grids);
    for (int g = 1; g < grids; ++g) {
        EXPECT_EQ(node_counts[g].x, g + 1);
        EXPECT_GT(node_counts[g].y, node_counts[g - 1].y) << "the mesh grows";
        EXPECT_GT(cell_counts[g].y, cell_counts[g - 1].y);
    }
    EXPECT_EQ(node_counts.back().y, mesh->nnodes);
    EXPECT_EQ(plots.count(nodes, "sync"), grids);
    for (int trace : {0, 1}) {
        const auto e = plots.points(errors, trace);
        ASSERT_EQ(static_cast<int>(e.size()), grids) << trace;
        for (int g = 0; g < grids; ++g) EXPECT_EQ(e[g].x, g + 2) << trace;
    }
    EXPECT_EQ(plots.points(errors, 1).back().y, problem.rms_error);
    // One set-up for the whole solve: the steps of all grids follow on.
    EXPECT_EQ(plots.count(convergence, "convergence 2 1e-07"), 1);
    EXPECT_EQ(static_cast<int>(plots.points(convergence, 1).size()), count("Linear Step "));
    // The regrid's own gauge is the job's too.
    const auto starts = progress.starts();
    EXPECT_NE(std::find(starts.begin(), starts.end(), "Status Mesh"), starts.end());
    expect_gauge_handles();
}

}  // namespace
