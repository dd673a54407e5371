// The implicit time step on problems read from short scripts over the
// hand-made 4 x 4-node unit square: u' = -u stepped by the backward
// differences of order 1 to 3 against e^-t, the derivative kept consistent
// with every correction, and the escape of a wild correction.

#include <cmath>
#include <string>
#include <vector>

#include "AssemblyTesting.h"
#include "host/Dialog.h"
#include "host/GlobalData.h"
#include "solve/StatusPlot.h"
#include "toolkit/SparseCG.h"
#include "MatrixTesting.h"
#include "expr/Evaluator.h"
#include "mesh/MeshEvaluation.h"
#include "solve/TimeSolve.h"

using assembly_testing::square;

namespace {

/// u' = -u with no space derivatives: every coefficient follows e^-t.
const char* decay = "VARIABLES\n  u\nEQUATIONS\n  u: dt(u) = -u\n";

class TimeStep : public ViewedAssemblyFixture {
protected:
    /// The script set up as a time run: the four levels with derivatives.
    void start(const std::string& script) {
        set_up(script);
        if (HasFatalFailure()) return;
        problem.strategy.direct = 1;
        view_mesh();
        TimeSolve ts(problem, mesh.get());
        const int F = problem.field_count();
        for (SolutionSet* s : {&problem.uset, &problem.usetn, &problem.usetm, &problem.usetl})
            s->resize(F, 0, true, &counts);
        ts.size_time();
    }
    /// Every coefficient of every field variable of the set := x.
    void fill(SolutionSet& s, double x) {
        for (int v = 1; v <= s.values.count; ++v) s.values[v].fill(x);
    }
    /// Levels 0.1 apart ending at 0.1, every set 1 and the rate of set 1
    /// from them.
    void ones_at_equal_levels(TimeSolve& ts) {
        TimeState& st = problem.time_run;
        st.T0 = 0.1, st.T1 = 0, st.T2 = -0.1, st.T3 = -0.2;
        st.dt = st.previous_dt = 0.1;
        for (SolutionSet* s : {&problem.uset, &problem.usetn, &problem.usetm, &problem.usetl})
            fill(*s, 1);
        ts.set_udot(1);
    }
    /// Steps u' = -u from the exact levels at 0, -h, -2h to t = 1 with the
    /// order; the largest error at t = 1.
    double run_to_one(int order, double h, int* one_iteration_lines = nullptr) {
        TimeSolve ts(problem, mesh.get());
        TimeState& st = problem.time_run;
        st.T1 = 0, st.T2 = -h, st.T3 = -2 * h;
        st.dt = st.previous_dt = h;
        fill(problem.usetn, 1);
        fill(problem.usetm, std::exp(h));
        fill(problem.usetl, std::exp(2 * h));
        problem.uset.copy(problem.usetn, nullptr);
        const int steps = static_cast<int>(std::lround(1 / h));
        DebugCapture debug;
        BorrowedEvaluator e(view->element_mesh(), &problem.uset, thread_index(), 0);
        for (int n = 1; n <= steps; ++n) {
            st.T0 = st.T1 + h;
            st.dt = h;
            ts.set_udot(order);
            EXPECT_TRUE(ts.singlestep(order, *e)) << n;
            if (HasFailure()) return 1;
            // The derivative followed every correction through W0.
            const SolutionSet &P = problem.uset, &N = problem.usetn, &M = problem.usetm,
                              &L = problem.usetl;
            for (int c = 1; c <= mesh->meshdof; ++c) {
                double du = st.W0 * P.values[1][c] + st.W1 * N.values[1][c];
                if (order >= 2) du += st.W2 * M.values[1][c];
                if (order == 3) du += st.W3 * L.values[1][c];
                EXPECT_NEAR(P.derivatives[1][c], du, 1e-12 * std::fabs(st.W0)) << n;
            }
            ts.timeshift();
        }
        if (one_iteration_lines) {
            const std::string text = debug.text();
            int count = 0;
            for (size_t at = text.find("EQset 1 Linear Step 1 of 1 DNORM=");
                 at != std::string::npos;
                 at = text.find("EQset 1 Linear Step 1 of 1 DNORM=", at + 1))
                ++count;
            EXPECT_EQ(text.find(" of 2 "), std::string::npos);
            *one_iteration_lines = count;
        }
        double err = 0;
        for (int c = 1; c <= mesh->meshdof; ++c)
            err = std::max(err, std::fabs(problem.usetn.values[1][c] - std::exp(-1.0)));
        return err;
    }
};

TEST_F(TimeStep, DecayConvergesAtTheOrderOfTheDifferences) {
    start(std::string(decay) + square("", "", "", "") + "TIME 0 TO 1\nEND\n");
    ASSERT_FALSE(HasFatalFailure());
    // Global errors of BDF1-3 on u' = -u at t = 1 with exact start values.
    const double at_tenth[] = {1.77e-2, 1.25e-3, 9.87e-5};
    for (int order = 1; order <= 3; ++order) {
        SCOPED_TRACE(order);
        int lines = 0;
        const double e = run_to_one(order, 0.1, &lines);
        // The figures are given to three digits.
        EXPECT_NEAR(e / at_tenth[order - 1], 1, 0.01);
        EXPECT_EQ(lines, 10);
        double previous = e;
        for (double h : {0.05, 0.025, 0.0125}) {
            SCOPED_TRACE(h);
            const double now = run_to_one(order, h);
            // Direct solves leave only rounding, far below 1.8e-7.
            EXPECT_NEAR(std::log2(previous / now), order, 0.1);
            previous = now;
        }
    }
}

TEST_F(TimeStep, AWildCorrectionEscapesAndFailsTheStep) {
    start(std::string(decay) + square("", "", "", "") + "TIME 0 TO 1\nEND\n");
    ASSERT_FALSE(HasFatalFailure());
    TimeSolve ts(problem, mesh.get());
    TimeState& st = problem.time_run;
    st.T0 = 0.1, st.T1 = 0, st.T2 = -0.1, st.T3 = -0.2;
    st.dt = st.previous_dt = 0.1;
    fill(problem.usetn, 1);
    fill(problem.usetm, 1);
    fill(problem.usetl, 1);
    BorrowedEvaluator e(view->element_mesh(), &problem.uset, thread_index(), 0);
    // A guess a thousand ranges off: the correction's root mean is ~1000.
    fill(problem.uset, 1000);
    ts.set_udot(1);
    {
        DebugCapture debug;
        EXPECT_FALSE(ts.singlestep(1, *e));
        EXPECT_NE(debug.text().find("Large-Error Escape ("), std::string::npos) << debug.text();
    }
    // The same step from a fair guess passes.
    fill(problem.uset, 1);
    ts.set_udot(1);
    DebugCapture debug;
    EXPECT_TRUE(ts.singlestep(1, *e));
    EXPECT_EQ(debug.text().find("Large-Error Escape"), std::string::npos);
    EXPECT_NEAR(problem.uset.values[1][1], 1 / 1.1, 1e-12);
}

TEST_F(TimeStep, AFailedSolveFailsTheStepAndTheLaterSetsAreStillSolved) {
    start("VARIABLES\n  u\n  v\nEQUATIONS\n  u: dt(u) = -u\nTHEN\n  v: dt(v) = -2*v\n" +
          square("", "", "", "") + "TIME 0 TO 1\nEND\n");
    ASSERT_FALSE(HasFatalFailure());
    // The iterative solver at every size.
    problem.strategy.direct = 0;
    problem.strategy.directblimit = 0;
    TimeSolve ts(problem, mesh.get());
    TimeState& st = problem.time_run;
    ones_at_equal_levels(ts);
    // A value that is not a number spoils the first set's residual only.
    problem.uset.values[1][3] = std::nan("");
    BorrowedEvaluator e(view->element_mesh(), &problem.uset, thread_index(), 0);
    DebugCapture debug;
    EXPECT_FALSE(ts.singlestep(1, *e));
    EXPECT_LT(st.set_status[1], 0);
    EXPECT_EQ(st.set_status[2], 0);
    EXPECT_TRUE(st.solver_failed);
    EXPECT_EQ(st.failure_status, st.set_status[1]);
    EXPECT_NE(debug.text().find("EQset 2 Linear Step 1 of 1"), std::string::npos);
    EXPECT_EQ(debug.text().find("EQset 1 "), std::string::npos);
    for (int c = 1; c <= mesh->meshdof; ++c)
        EXPECT_NEAR(problem.uset.values[2][c], 1 / 1.2, 1e-6) << c;
    // The panel names the failure.
    ts.tr_status();
    bool named = false;
    for (int k = 1; k <= SidePanel::count(); ++k)
        named |= std::string(SidePanel::label(k)) == SparseCG::status_name(st.failure_status);
    EXPECT_TRUE(named);
}

TEST_F(TimeStep, AnUnfinishedIterativeSolveIsDampedAtMostThreeTimes) {
    start(std::string(decay) + square("", "", "", "") + "TIME 0 TO 1\nEND\n");
    ASSERT_FALSE(HasFatalFailure());
    problem.strategy.direct = 0;
    problem.strategy.directblimit = 0;
    problem.strategy.Itlimit = 1;
    TimeSolve ts(problem, mesh.get());
    ones_at_equal_levels(ts);
    BorrowedEvaluator e(view->element_mesh(), &problem.uset, thread_index(), 0);
    DebugCapture debug;
    ts.singlestep(1, *e);
    const std::string text = debug.text();
    std::vector<std::string> limits;
    for (size_t at = text.find("CG FlagILimit "); at != std::string::npos;
         at = text.find("CG FlagILimit ", at + 1))
        limits.push_back(text.substr(at, text.find('\n', at) - at));
    ASSERT_EQ(limits.size(), 3u) << text;
    // No earlier update norm: the first stop takes the smallest step.
    EXPECT_NE(limits[0].find(" limit=1 "), std::string::npos) << limits[0];
    EXPECT_NE(limits[0].find("cgxnorm0=0 backtrack=0.1"), std::string::npos) << limits[0];
    EXPECT_NE(text.find("EQset 1 Linear Step 4 of 4 "), std::string::npos);
    EXPECT_EQ(text.find(" of 5 "), std::string::npos);
    EXPECT_EQ(problem.cg_counts[0].size(), 4u);
}

/// Records the convergence plot's set-up and titles.
class ConvergencePlot : public StatusPlotFront {
public:
    std::vector<std::string> events;
    ConvergencePlot() { set_status_plot_front(this); }
    ~ConvergencePlot() override { set_status_plot_front(nullptr); }
    void reset(PDEData&, StatusPlotId, int) override {}
    void push_xy(PDEData&, StatusPlotId, int, double, double) override {}
    void sync(PDEData&, StatusPlotId) override {}
    void rename(PDEData&, StatusPlotId plot, const char* title) override {
        if (plot == StatusPlotId::convergence) events.push_back(title);
    }
    void setup_convergence(PDEData&, StatusPlotId plot, int traces, double target) override {
        char text[64];
        std::snprintf(text, sizeof text, "target %d %g", traces, target);
        if (plot == StatusPlotId::convergence) events.push_back(text);
    }
    void setup_errors(PDEData&, StatusPlotId, int, double, double) override {}
    void setup_time_errors(PDEData&, StatusPlotId, int, double, double, double, double) override {}
    void setup_log(PDEData&, StatusPlotId, int) override {}
    void clear(PDEData&, StatusPlotId) override {}
    int traces(PDEData&, StatusPlotId) override { return 0; }
    double last_x(PDEData&, StatusPlotId, int) override { return 0; }
};

TEST_F(TimeStep, ANonlinearProblemIteratesItsLinearSetUntilItConverges) {
    set_program_kind(ProgramKind::gui);
    ConvergencePlot plot;
    start(std::string(decay) + square("", "", "", "") + "TIME 0 TO 1\nEND\n");
    ASSERT_FALSE(HasFatalFailure());
    problem.NONLINEAR = 1;
    problem.PREFER_STABILITY = 1;
    TimeSolve ts(problem, mesh.get());
    ones_at_equal_levels(ts);
    BorrowedEvaluator e(view->element_mesh(), &problem.uset, thread_index(), 0);
    DebugCapture debug;
    EXPECT_TRUE(ts.singlestep(1, *e));
    const std::string text = debug.text();
    // The second iteration finds the linear step exact and stops.
    EXPECT_NE(text.find("EQset 1 Newton Step 1 of 3 "), std::string::npos) << text;
    EXPECT_NE(text.find("EQset 1 Newton Step 2 of 3 "), std::string::npos) << text;
    EXPECT_EQ(text.find("EQset 1 Newton Step 3 of 3 "), std::string::npos) << text;
    EXPECT_NEAR(problem.uset.values[1][1], 1 / 1.1, 1e-12);
    // The target is TERRLIM x OVERSHOOT; each iteration retitles the plot.
    EXPECT_EQ(plot.events, (std::vector<std::string>{"target 1 2e-07", "log Convergence(1)",
                                                     "log Convergence(2)"}));
    // The pad ends with the step row at its last iteration.
    EXPECT_STREQ(SidePanel::label(SidePanel::count()), "Newton Step");
    EXPECT_STREQ(SidePanel::value(SidePanel::count()), "2");
}

}  // namespace
