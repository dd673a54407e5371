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
#include "MatrixTesting.h"
#include "control/GlobalData.h"
#include "control/PDEThread.h"
#include "expr/Evaluator.h"
#include "expr/Tree.h"
#include "mesh/MeshEvaluation.h"
#include "plot/DoPlot.h"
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
    std::vector<double> plot_times, history_times;
    void show_plots(PDEData& p, const NVector&) override { plot_times.push_back(p.current_time); }
    int show_monitors(PDEData&, const NVector&, int) override { return 0; }
    void do_exports(PDEData&, const NVector&) override {}
    void history_point(PDEData&, double t, SolutionSet&, Evaluator&, char kind) override {
        EXPECT_EQ(kind, 'T');
        history_times.push_back(t);
    }
};

class TimeLoop : public AssemblyFixture {
protected:
    std::unique_ptr<MeshEvaluation> view;
    Stages stages;
    Draws draws;

    void SetUp() override {
        AssemblyFixture::SetUp();
        set_control_stages(&stages);
        DoPlot::set_driver(&draws);
    }
    void TearDown() override {
        DoPlot::set_driver(nullptr);
        set_control_stages(nullptr);
        problem.mesh = nullptr;
        view.reset();
        AssemblyFixture::TearDown();
    }
    /// The script set up as a time run from u = 1; no regrid, direct solves.
    void start(const std::string& script) {
        set_up(script);
        if (HasFatalFailure()) return;
        problem.strategy.direct = 1;
        problem.REGRID = 0;
        view = std::make_unique<MeshEvaluation>(*mesh);
        problem.mesh = view.get();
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
    /// The decay run from 0 to `end`; the debug text.
    std::string run(double end, int* result = nullptr) {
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
