// The time error of a step, the step-size control and the time loop, on
// u' = -u over the hand-made 4 x 4-node unit square (every coefficient
// follows e^-t, so the exact answer is known at every time), with the
// levels filled by hand where the estimate itself is checked.

#include <cmath>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "../control/ControlTesting.h"
#include "AssemblyTesting.h"
#include "StatusRecording.h"
#include "MatrixTesting.h"
#include "host/GlobalData.h"
#include "control/PDEThread.h"
#include "expr/Evaluator.h"
#include "expr/Tree.h"
#include "mesh/MeshEvaluation.h"
#include "plot/DoPlot.h"
#include "control/PlotObservers.h"
#include "plot/PlotTime.h"
#include "runtime/RTException.h"
#include "solve/TimeSolve.h"
#include "toolkit/NormAccumulator.h"

using assembly_testing::square;

namespace {

/// u' = -u with a threshold that keeps the error scale at 1.
const char* decay = "VARIABLES\n  u (THRESHOLD = 1)\nEQUATIONS\n  u: dt(u) = -u\n";

/// Stage functions of a run beyond the loop: the selector override only.
class Stages : public ControlStages {
public:
    int overrides = 0;
    void check_select_override(PDEData&) override { ++overrides; }
};

/// Records each drawing with the time the drawing sees.
class Draws : public DoPlot::Driver {
public:
    PDEData* pd = nullptr;
    std::vector<double> plot_times, history_times, history_values;
    void show_plots(PDEData& p, const NVector&) override { plot_times.push_back(p.current_time); }
    int show_monitors(PDEData&, const NVector&, int) override { return 0; }
    void do_exports(PDEData&, const NVector&) override {}
    void history_point(PDEData&, double t, SolutionSet& set, Evaluator&, char kind) override {
        EXPECT_EQ(kind, 'T');
        history_times.push_back(t);
        history_values.push_back(set.values[1][1]);
    }
};

class TimeLoop : public ViewedAssemblyFixture {
protected:
    Stages stages;
    Draws draws;

    void SetUp() override {
        ViewedAssemblyFixture::SetUp();
        set_control_stages(&stages);
        install_plot_observers();
        DoPlot::set_driver(&draws);
    }
    void TearDown() override {
        DoPlot::set_driver(nullptr);
        set_control_stages(nullptr);
        ViewedAssemblyFixture::TearDown();
    }
    /// The script set up as a time run from u = 1; no regrid, direct solves.
    void start(const std::string& script) {
        set_up(script);
        if (HasFatalFailure()) return;
        problem.strategy.direct = 1;
        problem.REGRID = 0;
        view_mesh();
        TimeSolve ts(problem, mesh.get());
        const int F = problem.field_count();
        for (SolutionSet* s : {&problem.uset, &problem.usetn, &problem.usetm, &problem.usetl})
            s->resize(F, 0, true, &counts);
        ts.size_time();
        fill(problem.uset, 1);
        problem.measure_state.range.resize(1, 1);
        problem.measure_state.range[1] = 1;
    }
    void fill(SolutionSet& s, double x) {
        for (int v = 1; v <= s.values.count; ++v) s.values[v].fill(x);
    }
    /// The decay run from u = 1 (no initial rate: derivative 0) at 0 to
    /// `end`; the debug text.
    std::string run(double end, int* result = nullptr) {
        fill(problem.uset, 1);
        for (int v = 1; v <= problem.uset.derivatives.count; ++v)
            problem.uset.derivatives[v].fill(0);
        problem.start_time = 0;
        problem.end_time = end;
        DebugCapture debug;
        TimeSolve ts(problem, mesh.get());
        const int r = ts.evolve();
        if (result) *result = r;
        return debug.text();
    }
    double u_now() const { return problem.uset.values[1][1]; }
    /// Every number that follows `label` in the text.
    static std::vector<double> numbers_after(const std::string& text, const std::string& label) {
        std::vector<double> out;
        for (size_t at = text.find(label); at != std::string::npos; at = text.find(label, at + 1))
            out.push_back(std::strtod(text.c_str() + at + label.size(), nullptr));
        return out;
    }
    static int count(const std::string& text, const std::string& what) {
        int n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    }
};

}  // namespace

TEST_F(TimeLoop, TheEstimateIsTheThirdDividedDifferenceOverTheFourLevels) {
    start(std::string(decay) + square("", "", "", "") + "TIME 0 TO 1\nEND\n");
    ASSERT_FALSE(HasFatalFailure());
    TimeSolve ts(problem, mesh.get());
    TimeState& st = problem.time_run;
    BorrowedEvaluator e(view->element_mesh(), &problem.uset, thread_index(), 0);
    TimeSolve::Accumulators A;
    struct Case {
        int power;  // the levels hold t^power
        double expected;
    };
    // h^2 (T0 - T3) times the third divided difference of t^3 (which is 1)
    // is 0.3^2 * 0.8; a quadratic or a line leave nothing.
    for (const Case& c : {Case{3, 0.072}, Case{2, 0}, Case{1, 0}}) {
        SCOPED_TRACE(c.power);
        st.T0 = 1, st.T1 = 0.7, st.T2 = 0.55, st.T3 = 0.2;
        st.dt = 0.3;
        SolutionSet* sets[4] = {&problem.uset, &problem.usetn, &problem.usetm, &problem.usetl};
        const double times[4] = {st.T0, st.T1, st.T2, st.T3};
        for (int k = 0; k < 4; ++k) fill(*sets[k], std::pow(times[k], c.power));
        double err = -1;
        DebugCapture debug;
        const double next = ts.check_dt(err, A, *e);
        // The cell rule integrates the constant field exactly; the weights
        // leave rounding of a few ulps of the level values.
        EXPECT_NEAR(err, c.expected, 1e-12);
        EXPECT_NEAR(st.rms_time_error, c.expected, 1e-12);
        if (c.expected > 0) {
            EXPECT_NEAR(next, 0.3 * std::pow(problem.ERRLIM / 0.072, 0.25), 1e-12);
            EXPECT_EQ(problem.time_error_record.letter, 'C');
            EXPECT_NE(debug.text().find("Max Time Err=0.072 Var 1(U) Cell "), std::string::npos)
                << debug.text();
            EXPECT_NE(debug.text().find("RMS Time Errors:  0.072\n"), std::string::npos);
        }
    }
    // Only an error of exactly 0 (here: every level 0) grows by the fixed
    // factor.
    for (SolutionSet* s : {&problem.uset, &problem.usetn, &problem.usetm, &problem.usetl})
        fill(*s, 0);
    {
        double err = -1;
        DebugCapture debug;
        EXPECT_DOUBLE_EQ(ts.check_dt(err, A, *e), 1.1 * problem.GROWDT * 0.3);
        EXPECT_EQ(err, 0);
    }
    // The roots of the limit's ratio by TPOWER.
    fill(problem.uset, 1), fill(problem.usetn, 0.343), fill(problem.usetm, 0.166375),
        fill(problem.usetl, 0.008);
    problem.TERRLIM = 0.0072;
    for (int power : {2, 3, 4, 5}) {
        SCOPED_TRACE(power);
        problem.TPOWER = power;
        double err = 0;
        DebugCapture debug;
        EXPECT_NEAR(ts.check_dt(err, A, *e), 0.3 * std::pow(0.1, 1.0 / power), 1e-12);
    }
}

TEST_F(TimeLoop, EqualStepsGiveTheClassicalWeights) {
    start(std::string(decay) + square("", "", "", "") + "TIME 0 TO 1\nEND\n");
    ASSERT_FALSE(HasFatalFailure());
    TimeSolve ts(problem, mesh.get());
    TimeState& st = problem.time_run;
    st.T0 = 0.4, st.T1 = 0.3, st.T2 = 0.2, st.T3 = 0.1, st.dt = 0.1;
    BorrowedEvaluator e(view->element_mesh(), &problem.uset, thread_index(), 0);
    // Each level holds the indicator of itself: the error is that weight.
    const double expected[4] = {0.5, -1.5, 1.5, -0.5};
    SolutionSet* sets[4] = {&problem.uset, &problem.usetn, &problem.usetm, &problem.usetl};
    TimeSolve::Accumulators A;
    for (int k = 0; k < 4; ++k) {
        for (int j = 0; j < 4; ++j) fill(*sets[j], j == k ? 1 : 0);
        double err = 0;
        DebugCapture debug;
        ts.check_dt(err, A, *e);
        EXPECT_NEAR(err, std::fabs(expected[k]), 1e-12) << k;
    }
    // The tree is cL old3 + cM old2 + cN old1 + cP u, in that shape.
    Tree* t = ts.build_error_tree(1, -0.5, 1.5, -1.5, 0.5);
    ASSERT_EQ(t->op, TreeOp::addop);
    const Tree* terms[4] = {t->left->left, t->left->right, t->right->left, t->right->right};
    const int levels[4] = {3, 2, 1, 0};
    for (int k = 0; k < 4; ++k) {
        ASSERT_EQ(terms[k]->op, TreeOp::mulop);
        EXPECT_EQ(terms[k]->left->val, expected[3 - k]);
        const Tree* leaf = terms[k]->right;
        EXPECT_EQ(leaf->op, levels[k] ? TreeOp::oldvarble : TreeOp::varble);
        if (levels[k]) {
            EXPECT_EQ(leaf->idat(), levels[k]);
        }
        EXPECT_EQ(leaf->index, 1);
        ASSERT_NE(leaf->refname, nullptr);
        EXPECT_EQ(leaf->refname, &problem.variables[1].name);
    }
    Free_Tree(t);
}

TEST_F(TimeLoop, TheSmoothedProposalShrinksHoldsOrGrowsTheStepWithinItsBand) {
    start(std::string(decay) + square("", "", "", "") + "TIME 0 TO 1\nEND\n");
    ASSERT_FALSE(HasFatalFailure());
    TimeSolve ts(problem, mesh.get());
    TimeState& st = problem.time_run;
    BorrowedEvaluator e(view->element_mesh(), &problem.uset, thread_index(), 0);
    TimeSolve::Accumulators A;
    // No weight for a new proposal: the smoothed one stays as given, so the
    // band alone decides; a generous limit accepts every step.
    problem.ACTIVEDT = 0;
    problem.TERRLIM = 1;
    struct Case {
        double p;
        uint8_t forced;
        double largest;
        double next;
    };
    const Case cases[] = {
        {0.09, 0, 0, 0.09},      // below 0.98 dt: shrinks to p
        {0.099, 0, 0, 0.1},      // inside the band: holds
        {0.1015, 0, 0, 0.1},     // up to 1.02 dt: holds
        {0.11, 0, 0, 0.11},      // grows to p
        {0.2, 0, 0, 0.125},      // at most by a quarter
        {0.2, 0, 0.105, 0.105},  // never past the largest step
        {0.05, 1, 0, 0.1},       // a forced step keeps its own size
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.p);
        st.T1 = 0, st.T2 = -0.1, st.T3 = -0.2;
        st.step_count = 2;
        st.previous_dt = 0.1;
        fill(problem.usetn, 1);
        fill(problem.usetm, std::exp(0.1));
        fill(problem.usetl, std::exp(0.2));
        problem.step_limit = c.largest;
        double p = c.p;
        uint8_t forced = c.forced;
        DebugCapture debug;
        const double next = ts.controlstep(p, forced, A, *e, 0.1);
        EXPECT_NEAR(next, c.next, 1e-15);
        EXPECT_EQ(st.step_count, 3);
        EXPECT_NEAR(st.T0, 0.1, 1e-15);
        EXPECT_EQ(debug.text().find("STEP FAILED"), std::string::npos);
    }
}

TEST_F(TimeLoop, AFailingStepIsRetriedSmallerUntilTheHaltThreshold) {
    start(std::string(decay) + square("", "", "", "") + "TIME 0 TO 1\nEND\n");
    ASSERT_FALSE(HasFatalFailure());
    TimeSolve ts(problem, mesh.get());
    TimeState& st = problem.time_run;
    BorrowedEvaluator e(view->element_mesh(), &problem.uset, thread_index(), 0);
    TimeSolve::Accumulators A;
    auto levels = [&] {
        st.T1 = 0, st.T2 = -0.1, st.T3 = -0.2;
        st.step_count = 2;
        st.previous_dt = 0.1;
        fill(problem.usetn, 1);
        fill(problem.usetm, std::exp(0.1));
        fill(problem.usetl, std::exp(0.2));
    };
    // The error of BDF2 on e^-t at dt = 0.1 is about 1e-4: a limit of 1e-6
    // asks for (1e-2)^(1/4) = 0.32 of the step, so one retry at a third of
    // it passes (its proposal is above 0.7 of the retried step).
    levels();
    problem.TERRLIM = 1e-6;
    st.initial_dt = 0.1;
    double p = 0.1;
    uint8_t forced = 0;
    std::string text;
    {
        DebugCapture debug;
        const double next = ts.controlstep(p, forced, A, *e, 0.1);
        text = debug.text();
        EXPECT_EQ(forced, 1);
        EXPECT_NEAR(next, st.T0 - st.T1, 1e-15);
        EXPECT_EQ(next, st.dt);
    }
    const std::vector<double> retries = numbers_after(text, "STEP FAILED - Retry at DT=");
    ASSERT_GE(retries.size(), 1u) << text;
    EXPECT_GE(retries[0], 0.01 - 1e-15);
    EXPECT_LT(retries[0], 0.07);
    // The accepted step's error is within the limit's allowance.
    EXPECT_LT(st.rms_time_error, problem.TERRLIM / std::pow(0.7, 4));
    // The accepted u is BDF2's over the retried step from the levels at 0
    // and -0.1, whatever derivative the guess carried.
    {
        const double k = st.dt, H = 0.1;
        const double W2 = k / (H * (k + H)), W1 = -(k + H) / (H * k), W0 = 1 / k + 1 / (k + H);
        EXPECT_NEAR(u_now(), (-W1 - W2 * std::exp(H)) / (W0 + 1), 1e-12);
    }

    // A limit nothing meets: every retry takes a tenth until the step is
    // below DTCUTLIMIT times the first step, and the run halts.
    levels();
    problem.TERRLIM = 1e-300;
    p = 0.1, forced = 0;
    try {
        DebugCapture debug;
        ts.controlstep(p, forced, A, *e, 0.1);
        ADD_FAILURE() << "no halt";
    } catch (const RTException& x) {
        EXPECT_NE(std::string(x.message.get())
                      .find("Timestep has fallen below halt threshold!You may "
                            "have a temporal discontinuity"),
                  std::string::npos)
            << x.message.get();
        EXPECT_NE(std::string(x.message.get()).find("in the TIME section."), std::string::npos);
    }
    EXPECT_LT(st.dt, 1e-9 * 0.1);
    EXPECT_GT(st.dt, 1e-12 * 0.1);
    // A HALT value above the step halts with the short message.
    levels();
    problem.TERRLIM = 0;
    problem.halt_step = 0.5;
    p = 0.1, forced = 0;
    try {
        DebugCapture debug;
        ts.controlstep(p, forced, A, *e, 0.1);
        ADD_FAILURE() << "no halt";
    } catch (const RTException& x) {
        const std::string m = x.message.get();
        EXPECT_NE(m.find("Timestep has fallen below halt threshold!\n"), std::string::npos) << m;
        EXPECT_EQ(m.find("TIME section"), std::string::npos) << m;
    }
}

TEST_F(TimeLoop, WithAFixedStepALargeErrorAsksToContinueAndTheStepIsAccepted) {
    start(std::string(decay) + square("", "", "", "") + "TIME 0 TO 1\nEND\n");
    ASSERT_FALSE(HasFatalFailure());
    TimeSolve ts(problem, mesh.get());
    TimeState& st = problem.time_run;
    BorrowedEvaluator e(view->element_mesh(), &problem.uset, thread_index(), 0);
    TimeSolve::Accumulators A;
    DialogRecorder dialogs;
    problem.no_dialogs = false;
    problem.FIXDT = 1;
    problem.TERRLIM = 1e-300;
    // The exact oldest level, then one a thousand ranges off: an error far
    // above 1.
    for (double oldest : {std::exp(0.2), 1000.0}) {
        SCOPED_TRACE(oldest);
        st.T1 = 0, st.T2 = -0.1, st.T3 = -0.2;
        st.step_count = 2;
        st.previous_dt = 0.1;
        fill(problem.usetn, 1);
        fill(problem.usetm, std::exp(0.1));
        fill(problem.usetl, oldest);
        double p = 0.1;
        uint8_t forced = 0;
        DebugCapture debug;
        EXPECT_EQ(ts.controlstep(p, forced, A, *e, 0.1), 0.1);
        EXPECT_EQ(st.dt, 0.1);
        EXPECT_EQ(forced, 0);
        EXPECT_EQ(debug.text().find("STEP FAILED"), std::string::npos);
    }
    const auto calls = dialogs.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].op, "pause_quit");
    EXPECT_EQ(calls[0].message,
              "Step error is very large.\nContinuing may produce\nInaccurate results.");
}

TEST_F(TimeLoop, FixedStepsConvergeAtTheOrderOfTheDifferences) {
    start(std::string(decay) + square("", "", "", "") + "TIME 0 TO 1\nEND\n");
    ASSERT_FALSE(HasFatalFailure());
    problem.FIXDT = 1;
    for (int order : {1, 2}) {
        SCOPED_TRACE(order);
        problem.TORDER = order;
        std::vector<double> errors;
        for (double dt : {0.05, 0.025, 0.0125}) {
            fill(problem.uset, 1);
            problem.initial_step = dt;
            int result = 0;
            const std::string text = run(1, &result);
            EXPECT_EQ(result, 8);
            EXPECT_NEAR(problem.time_run.T0, 1, 1e-12);
            // One regular cycle per step after the startup's two.
            EXPECT_EQ(problem.cycle, static_cast<int>(std::lround(1 / dt)));
            errors.push_back(std::fabs(u_now() - std::exp(-1.0)));
        }
        for (size_t k = 1; k < errors.size(); ++k)
            EXPECT_NEAR(std::log2(errors[k - 1] / errors[k]), order, 0.1)
                << errors[k - 1] << " " << errors[k];
    }
}

TEST_F(TimeLoop, TheStepControlKeepsEachStepsErrorBelowTheLimitAndEndsOnTheEndTime) {
    start(std::string(decay) + square("", "", "", "") + "TIME 0 TO 1\nEND\n");
    ASSERT_FALSE(HasFatalFailure());
    std::vector<double> errors;
    for (double limit : {1e-3, 1e-4, 1e-5}) {
        SCOPED_TRACE(limit);
        fill(problem.uset, 1);
        problem.TERRLIM = limit;
        const std::string text = run(1);
        // The startup may retry; no regular step does.
        EXPECT_EQ(text.find("STEP FAILED - Retry"), std::string::npos);
        const std::vector<double> step_errors = numbers_after(text, "Max Time Err=");
        EXPECT_GT(step_errors.size(), 3u);
        for (double e : step_errors) EXPECT_LT(e, limit);
        EXPECT_EQ(problem.time_run.T0, 1.0);
        errors.push_back(std::fabs(u_now() - std::exp(-1.0)));
    }
    // The estimate is local: the error at the end exceeds the limit and
    // shrinks more slowly than it.
    EXPECT_NEAR(errors[0] / 1.1e-3, 1, 0.15);
    EXPECT_NEAR(errors[1] / 3.5e-4, 1, 0.15);
    EXPECT_LT(errors[2], errors[1] / 2);
}

TEST_F(TimeLoop, PlotTimesAndCriticalTimesAreHitExactly) {
    start(std::string(decay) + square("", "", "", "") + "TIME 0 TO 0.1\nEND\n");
    ASSERT_FALSE(HasFatalFailure());
    PlotTime* e = problem.plot_times.add(0);
    e->times.resize(2, -1);
    e->times[1] = 0.02, e->times[2] = 0.05;
    e->plots.resize(1, -1);
    e->plots[1] = 1;
    problem.history_numbers.push(1);
    problem.critical_times = {0.2, 0.037, -1};  // beyond the end, inside, already passed
    problem.TERRLIM = 1e-5;
    int result = 0;
    const std::string text = run(0.1, &result);
    EXPECT_EQ(result, 8);
    // Each plot time is drawn once at its own time, and once more at the
    // end time, which is the last plot time of every run.
    ASSERT_EQ(draws.plot_times.size(), 2u);
    EXPECT_NEAR(draws.plot_times[0], 0.02, 1e-12);
    EXPECT_NEAR(draws.plot_times[1], 0.05, 1e-12);
    bool critical = false;
    for (size_t k = 0; k < draws.history_times.size(); ++k) {
        const double t = draws.history_times[k];
        critical |= std::fabs(t - 0.037) < 1e-12;
        // Every step's u against e^-t: BDF2 steps of a 1e-5 limit.
        EXPECT_NEAR(draws.history_values[k] / std::exp(-t), 1, 5e-4) << t;
    }
    EXPECT_TRUE(critical);
    for (double at : {0.02, 0.05}) {
        bool hit = false;
        for (double t : draws.history_times) hit |= std::fabs(t - at) < 1e-12;
        EXPECT_TRUE(hit) << at;
    }
    EXPECT_EQ(draws.history_times.front(), 0);
    EXPECT_EQ(problem.time_run.T0, 0.1);
    EXPECT_NEAR(u_now() / std::exp(-0.1), 1, 5e-4);
    // Histories before the startup, after it and after every cycle.
    EXPECT_EQ(static_cast<int>(draws.history_times.size()), problem.cycle);
}

TEST_F(TimeLoop, AHaltConditionOrAStopCodeEndsTheRun) {
    start(std::string(decay) + square("", "", "", "") + "TIME 0 TO 1 HALT u < 0.5\nEND\n");
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_NE(problem.halt_condition, nullptr);
    DialogRecorder dialogs;
    problem.FIXDT = 1;
    problem.initial_step = 0.01;
    int result = 0;
    run(1, &result);
    EXPECT_EQ(result, 8);
    // u = e^-t falls below 1/2 after ln 2: the cycle after that step halts.
    EXPECT_GT(problem.time_run.T1, std::log(2.0));
    EXPECT_LT(problem.time_run.T1, std::log(2.0) + 0.0101);
    const auto calls = dialogs.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].op, "askok");
    EXPECT_EQ(calls[0].title, "Halt");
    EXPECT_EQ(calls[0].message, "Halt on User Condition");

    // A stop of 103 ends the startup after its first half step and skips the
    // loop; a lesser one lets the run finish; both give state 11.
    Free_Tree(problem.halt_condition);
    struct Case {
        int code;
        int cycles;
    };
    for (const Case& c : {Case{103, 0}, Case{1, 100}}) {
        SCOPED_TRACE(c.code);
        problem.stop_code = c.code;
        run(1, &result);
        EXPECT_EQ(result, 11);
        EXPECT_EQ(problem.cycle, c.cycles);
    }
    problem.stop_code = 0;
}

TEST_F(TimeLoop, WithoutAStepTheRunStartsFromATenThousandthOfItsSpan) {
    start(std::string(decay) + square("", "", "", "") + "TIME 0 TO 0\nEND\n");
    ASSERT_FALSE(HasFatalFailure());
    // No span: a step of 1e-4; a span of 2: 2e-4.
    for (double end : {0.0, 2.0}) {
        SCOPED_TRACE(end);
        problem.FIXDT = end == 0;
        const std::string text = run(end);
        const std::string first = end == 0 ? "STARTUP HALF-STEP TIME (0,0.0001) DTP=0.0001\n"
                                           : "STARTUP HALF-STEP TIME (0,0.0002) DTP=0.0002\n";
        EXPECT_EQ(text.find("STARTUP HALF-STEP"), text.find(first)) << text.substr(0, 400);
        EXPECT_EQ(problem.time_run.initial_dt, end == 0 ? 1e-4 : 2e-4);
    }
}

TEST_F(TimeLoop, TheBatchProgramCountsTheCyclesOnTheConsole) {
    start(std::string(decay) + square("", "", "", "") + "TIME 0 TO 1\nEND\n");
    ASSERT_FALSE(HasFatalFailure());
    problem.FIXDT = 1;
    problem.initial_step = 0.01;
    set_program_kind(ProgramKind::batch);
    testing::internal::CaptureStdout();
    run(1);
    const std::string out = testing::internal::GetCapturedStdout();
    set_program_kind(ProgramKind::gui);
    // 98 cycles after the startup (numbers 3 to 100), one dot each, counted
    // with the run's other dots: the fiftieth dot is marked.
    std::string expected = "<00>";
    for (int k = 1; k <= 98; ++k) {
        expected += ".";
        if (k % 50 == 0) expected += "\n(" + std::to_string(k) + ")";
    }
    EXPECT_EQ(out, expected);
}

TEST_F(TimeLoop, VolumeAndShapeChangesOfAMovingMesh) {
    start(std::string(decay) + square("", "", "", "") + "TIME 0 TO 1\nEND\n");
    ASSERT_FALSE(HasFatalFailure());
    TimeSolve ts(problem, mesh.get());
    problem.time_run.dt = 0.1;
    DPoint3Vector vel;
    vel.resize(mesh->nnodes, mesh->nnodes);
    for (int n = 1; n <= mesh->nnodes; ++n) vel[n] = DPoint3{0, 0, 0};
    int cell = -1, letter = 0;
    // Nodes at rest: every triangle has max(1.1, 1) = 1.1, so sqrt(1.1) - 1
    // scaled by the default limit over VOLCHANGE.
    const double rest = (std::sqrt(1.1) - 1) * 0.002 / 0.3;
    EXPECT_NEAR(ts.vol_change(mesh->pos, vel, cell, letter), rest, 1e-15);
    EXPECT_EQ(letter, 'x');
    EXPECT_GE(cell, 1);
    // A uniform expansion by 1.1 in both axes keeps the shapes; the areas
    // grow by 1.21 (above 1.1/1.21).
    for (int n = 1; n <= mesh->nnodes; ++n) vel[n] = mesh->pos[n];
    EXPECT_NEAR(ts.vol_change(mesh->pos, vel, cell, letter), 0.1 * 0.002 / 0.3, 1e-12);
    EXPECT_EQ(letter, 'x');
    // A stretch of x alone by 2 changes the area by 2 and the shapes more.
    for (int n = 1; n <= mesh->nnodes; ++n) vel[n] = DPoint3{10 * mesh->pos[n].x, 0, 0};
    const double r = ts.vol_change(mesh->pos, vel, cell, letter);
    EXPECT_GT(r, (std::sqrt(2.0) - 1) * 0.002 / 0.3 - 1e-15);
    // A smaller SKEWCHANGE weighs the shape change more: it wins.
    problem.SKEWCHANGE = 0.01;
    ts.vol_change(mesh->pos, vel, cell, letter);
    EXPECT_EQ(letter, 's');
}

TEST_F(TimeLoop, TheStartupRetriesAFailedHalfStepAndALargeStartupError) {
    // The source is not a number after t = 1.5e-4: with the first step of
    // 1e-4 the first half step passes and the second fails.
    start(
        "VARIABLES\n  u (THRESHOLD = 1)\nEQUATIONS\n  u: dt(u) = -u + (IF t > 0.00015 THEN 1e9 "
        "ELSE 0)\n" +
        square("", "", "", "") + "TIME 0 TO 1\nEND\n");
    ASSERT_FALSE(HasFatalFailure());
    problem.time_run.newton_limit = 1;
    problem.end_time = 0;
    std::string text;
    try {
        text = run(0);
    } catch (const RTException& x) {
        FAIL() << x.message.get();
    }
    const size_t escape = text.find("Large-Error Escape");
    const size_t retry = text.find("STEP FAILED. RETRY\n");
    ASSERT_NE(escape, std::string::npos) << text;
    // The failed second half step is retried at a tenth before any whole
    // step is taken on its result.
    EXPECT_LT(text.find("SECOND HALF-STEP TIME (0.0001,0.0002)"), escape);
    EXPECT_LT(escape, retry);
    EXPECT_GT(text.find("STARTUP WHOLE-STEP"), retry);
    EXPECT_NE(text.find("STARTUP HALF-STEP TIME (0,1e-05) DTP=1e-05\n", retry), std::string::npos);
    // The run goes on from the retried startup: u within a few d |u'| of
    // e^-t (d = 1e-5; the second half step keeps the first one's value).
    EXPECT_NEAR(u_now() / std::exp(-problem.time_run.T0), 1, 5e-5);
    // The Newton limit of the startup is put back.
    EXPECT_EQ(problem.time_run.newton_limit, 1);
}

TEST_F(TimeLoop, ALargeStartupErrorHalvesOrCutsTheFirstStepUnlessTheStepIsFixed) {
    start(std::string(decay) + square("", "", "", "") + "TIME 0 TO 1\nEND\n");
    ASSERT_FALSE(HasFatalFailure());
    // The startup error of u' = -u is about d |u'| = 1e-4: a limit of 9e-6
    // asks for a step 0.3 as long, which halves it.
    problem.TERRLIM = 9e-6;
    for (uint8_t fixed : {0, 1}) {
        SCOPED_TRACE(static_cast<int>(fixed));
        problem.FIXDT = fixed;
        const std::string text = run(0);
        const std::vector<double> d = numbers_after(text, "STARTUP HALF-STEP TIME (0,");
        ASSERT_GE(d.size(), 1u);
        EXPECT_EQ(d[0], 1e-4);
        if (fixed) {
            EXPECT_EQ(d.size(), 1u);
            continue;
        }
        ASSERT_GE(d.size(), 2u) << text.substr(0, 2000);
        for (size_t k = 1; k < d.size(); ++k) {
            const double ratio = d[k] / d[k - 1];
            EXPECT_TRUE(std::fabs(ratio - 0.5) < 1e-9 || std::fabs(ratio - 0.1) < 1e-9) << ratio;
        }
        EXPECT_EQ(count(text, "STEP FAILED. RETRY\n"), static_cast<int>(d.size()) - 1);
        // The accepted startup proposes at least half its step.
        EXPECT_GE(problem.time_run.T0 - problem.time_run.T1, 0.5 * d.back() - 1e-18);
    }
}

TEST_F(TimeLoop, TheStatusPlotsAreSetUpForTheRunAndFedEveryStep) {
    start(std::string(decay) + square("", "", "", "") + "TIME 0 TO 0.5\nEND\n");
    ASSERT_FALSE(HasFatalFailure());
    const struct {
        double xerrlim, terrlim;
        const char* errors;  ///< The error plot's set-up.
    } cases[] = {
        // One limit: one bar at ERRLIM, the floor OVERSHOOT below it.
        {0, 0, "errors 4 0.002 2e-07"},
        {0.002, 0.002, "errors 4 0.002 2e-07"},
        // A bar for each limit.
        {0.01, 0.001, "time errors 4 0.01 1e-06 0.001 1e-07"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.errors);
        StatusPlotRecorder plots;
        problem.XERRLIM = c.xerrlim;
        problem.TERRLIM = c.terrlim;
        const std::string text = run(0.5);
        ASSERT_EQ(problem.time_run.T0, 0.5);
        const std::vector<std::string> errors = plots.setups(StatusPlotId::errors);
        ASSERT_FALSE(errors.empty());
        EXPECT_EQ(errors.front(), c.errors);
        const std::vector<std::string> steps = plots.setups(StatusPlotId::steps);
        ASSERT_GE(steps.size(), 2u);
        EXPECT_EQ(steps[0], "log 1");
        EXPECT_EQ(steps[1], "clear") << "the startup starts the step plot afresh";
        EXPECT_EQ(plots.setups(StatusPlotId::convergence).front(), "convergence 1 2e-07");

        // A step size per step, the startup's first; each trimmed.
        const int cycles = count(text, " NODES, ");
        const auto dt = plots.points(StatusPlotId::steps, 0);
        ASSERT_EQ(static_cast<int>(dt.size()), cycles + 1) << text;
        for (size_t k = 0; k < dt.size(); ++k) {
            EXPECT_EQ(dt[k].x, k + 1.0);
            EXPECT_GT(dt[k].y, 0);
        }
        EXPECT_EQ(plots.count(StatusPlotId::steps, "sync"), cycles + 1);
        // The mesh counts after the startup and after every step.
        const auto nodes = plots.points(StatusPlotId::nodes, 0);
        const auto cells = plots.points(StatusPlotId::nodes, 1);
        ASSERT_EQ(static_cast<int>(nodes.size()), cycles + 1);
        ASSERT_EQ(static_cast<int>(cells.size()), cycles + 1);
        EXPECT_EQ(nodes.back().y, mesh->nnodes);
        EXPECT_EQ(cells.back().y, mesh->ncells);
        EXPECT_EQ(plots.count(StatusPlotId::nodes, "sync"), cycles + 1);
    }
    // The batch program has no plots.
    StatusPlotRecorder plots;
    set_program_kind(ProgramKind::batch);
    run(0.5);
    set_program_kind(ProgramKind::gui);
    EXPECT_TRUE(plots.empty());
}
