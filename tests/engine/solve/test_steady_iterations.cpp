// The linear and Newton iterations of the steady-state solver on problems
// read from short scripts over grids of the unit square with the exact
// solution u = sin(pi x) sin(pi y): the observed order of the L2 error under
// refinement, the single step of a direct linear solve, Newton's quadratic
// convergence with its line-search lines, and the limited trial update.

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "SolveTesting.h"

using solve_testing::square;

namespace {

double exact(double x, double y) {
    return std::sin(M_PI * x) * std::sin(M_PI * y);
}

const char* poisson =
    "VARIABLES\n  u\nEQUATIONS\n  u: div(grad(u)) + 2*pi^2*sin(pi*x)*sin(pi*y) = 0\n";

/// -div((1 + u^2) grad u) = f for the same u:
/// f = 2 pi^2 u (1 + u^2) - 2 u pi^2 (cos^2 pi x sin^2 pi y + sin^2 pi x cos^2 pi y).
const char* nonlinear =
    "VARIABLES\n  u\nDEFINITIONS\n  s = sin(pi*x)*sin(pi*y)\n"
    "  g2 = (cos(pi*x)*sin(pi*y))^2 + (sin(pi*x)*cos(pi*y))^2\n"
    "  f = 2*pi^2*s*(1 + s^2) - 2*s*pi^2*g2\n"
    "EQUATIONS\n  u: div((1 + u^2)*grad(u)) + f = 0\n";

class SteadyIterations : public SolveFixture {
protected:
    void linear_solve() {
        mark_debug();
        BorrowedEvaluator E(*mesh, &u, problem.thread_index, 0);
        CGSolve::do_linear(problem, *mesh, true, *E, 1);
    }
    /// Occurrences of the text in the debug file.
    int count(const std::string& text) {
        const std::string all = debug_text();
        int k = 0;
        for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++k;
        return k;
    }
};

TEST_F(SteadyIterations, TheL2ErrorFallsWithTheOrderOfTheElements) {
    set_up(std::string(poisson) + square("VALUE(u)=0") + "END\n", 5, 1);
    ASSERT_FALSE(HasFatalFailure());
    struct Case {
        int order;
        double least_order;
    };
    // Optimal rates are 2 (P1) and 3 (P2); the grids are coarse enough that
    // the observed rate still falls short of them by up to a tenth.
    for (const Case c : {Case{1, 1.8}, Case{2, 2.7}}) {
        std::vector<double> errors, cells;
        // Each grid halves the spacing of the one before: two bisection
        // rounds of every cell.
        for (int n : {5, 9, 17}) {
            SCOPED_TRACE(testing::Message() << "P" << c.order << " n=" << n);
            remesh(n, c.order);
            linear_solve();
            errors.push_back(l2_error(1, exact));
            cells.push_back(live_cells());
            // A direct solve of a linear set takes one step, error 0.
            EXPECT_EQ(count("Linear Step "), 1) << debug_text();
            double e = -1;
            const std::string text = debug_text();
            const size_t at = text.find("Linear Step 1 Error=");
            ASSERT_NE(at, std::string::npos) << text;
            EXPECT_EQ(std::sscanf(text.c_str() + at, "Linear Step 1 Error=%lg::", &e), 1);
            EXPECT_EQ(e, 0);
            EXPECT_NE(text.find(" Direct\n", at), std::string::npos);
            EXPECT_EQ(count("NEWTON"), 0) << "a linear set never goes through Newton";
        }
        for (size_t k = 0; k + 1 < errors.size(); ++k) {
            const double observed =
                2 * std::log(errors[k] / errors[k + 1]) / std::log(cells[k + 1] / cells[k]);
            EXPECT_GE(observed, c.least_order) << "P" << c.order << " grids " << k << "-" << k + 1
                                               << ": " << errors[k] << " -> " << errors[k + 1];
        }
    }
}

/// One Newton line of the debug file: a line search's trial ("N-R STEP
/// FRACTION=a, RESIDUAL=b, INITIAL=c"), the first step ("NEWTON STEP
/// step/limit NORM=a") or a later one ("NEWTON STEP step XNORM=a RESNORM=b").
struct NewtonLine {
    enum Kind { search, first_step, later_step } kind = search;
    int step = 0, limit = 0;
    double a = 0, b = 0, c = 0;
};

/// The Newton lines of the debug text, in order; other lines are passed over.
std::vector<NewtonLine> newton_lines(const std::string& text) {
    std::vector<NewtonLine> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        NewtonLine n;
        char label[64];
        if (std::sscanf(line.c_str(), "N-R STEP FRACTION=%lg, RESIDUAL=%lg, INITIAL=%lg", &n.a,
                        &n.b, &n.c) == 3) {
            n.kind = NewtonLine::search;
        } else if (std::sscanf(line.c_str(), "NEWTON STEP %d/%d NORM=%lg", &n.step, &n.limit,
                               &n.a) == 3) {
            n.kind = NewtonLine::first_step;
        } else if (std::sscanf(line.c_str(), "NEWTON STEP %d XNORM=%lg RESNORM=%lg %63s", &n.step,
                               &n.a, &n.b, label) == 4) {
            n.kind = NewtonLine::later_step;
        } else {
            continue;
        }
        out.push_back(n);
    }
    return out;
}

/// The residual norms and fractions of the Newton lines in the debug file.
struct NewtonTrace {
    std::vector<double> norms;      ///< R_0 (INITIAL of the first search), NORM, RESNORMs.
    std::vector<double> fractions;  ///< Per line search.
    std::vector<double> xnorms;     ///< Per later step.
    int steps = 0;                  ///< The last step number.
    bool first_line = false;
};

NewtonTrace read_trace(const std::string& text) {
    NewtonTrace t;
    bool initial_taken = false;
    for (const NewtonLine& n : newton_lines(text)) {
        switch (n.kind) {
            case NewtonLine::search:
                t.fractions.push_back(n.a);
                if (!initial_taken) t.norms.push_back(n.c);
                initial_taken = true;
                break;
            case NewtonLine::first_step:
                t.first_line = n.step == 1 && n.limit == 40;
                t.norms.push_back(n.a);
                t.steps = 1;
                break;
            case NewtonLine::later_step:
                t.xnorms.push_back(n.a);
                t.norms.push_back(n.b);
                t.steps = n.step;
                break;
        }
    }
    return t;
}

TEST_F(SteadyIterations, NewtonConvergesQuadraticallyToTheSolution) {
    set_up(std::string(nonlinear) + square("VALUE(u)=0") + "END\n", 9, 2);
    ASSERT_FALSE(HasFatalFailure());
    problem.ERRLIM = 1e-6;
    BorrowedEvaluator E(*mesh, &u, problem.thread_index, 0);
    CGSolve::do_nonlinear(problem, *mesh, *E, 1);
    const NewtonTrace t = read_trace(debug_text());
    ASSERT_TRUE(t.first_line) << debug_text();
    ASSERT_FALSE(t.xnorms.empty()) << debug_text();
    EXPECT_LE(t.xnorms.back(), 1e-9) << "the iteration ends by the goal";
    EXPECT_LT(t.steps, 40);
    EXPECT_EQ(t.fractions.size(), static_cast<size_t>(t.steps)) << "one line search per step";
    // The last three residual norms above round-off, with full steps after.
    const double floor = 1e-20 * t.norms.front();
    std::vector<size_t> kept;
    for (size_t k = 0; k < t.norms.size(); ++k)
        if (t.norms[k] > floor) kept.push_back(k);
    ASSERT_GE(kept.size(), 3u) << debug_text();
    const size_t k = kept[kept.size() - 3];
    ASSERT_EQ(kept[kept.size() - 1], k + 2) << "consecutive norms";
    // Norm k + 1 follows line search k, norm k + 2 search k + 1.
    EXPECT_EQ(t.fractions[k], 1);
    EXPECT_EQ(t.fractions[k + 1], 1);
    const double q =
        std::log(t.norms[k + 2] / t.norms[k + 1]) / std::log(t.norms[k + 1] / t.norms[k]);
    EXPECT_GE(q, 1.5) << t.norms[k] << " " << t.norms[k + 1] << " " << t.norms[k + 2];
    // The discrete solution of the P2 grid is close to the exact one.
    EXPECT_LT(l2_error(1, exact), 2e-3);
}

TEST_F(SteadyIterations, AFullStepWithSufficientDecreaseIsTakenAtOnce) {
    // A linear problem solved as a Newton set: the full step zeroes the
    // residual, so every search accepts fraction 1 after its first trial.
    set_up(std::string(poisson) + square("VALUE(u)=0") + "END\n", 5, 1);
    ASSERT_FALSE(HasFatalFailure());
    BorrowedEvaluator E(*mesh, &u, problem.thread_index, 0);
    CGSolve::do_nonlinear(problem, *mesh, *E, 1);
    const NewtonTrace t = read_trace(debug_text());
    ASSERT_FALSE(t.fractions.empty());
    for (double f : t.fractions) EXPECT_EQ(f, 1);
}

/// The residual after each line search's last trial and the residual the
/// step then reports (NORM or RESNORM), pairwise.
std::vector<std::pair<double, double>> trial_and_final(const std::string& text) {
    std::vector<std::pair<double, double>> out;
    double trial = -1;
    for (const NewtonLine& n : newton_lines(text)) {
        switch (n.kind) {
            case NewtonLine::search:
                trial = n.b;
                break;
            case NewtonLine::first_step:
                out.emplace_back(trial, n.a);
                break;
            case NewtonLine::later_step:
                out.emplace_back(trial, n.b);
                break;
        }
    }
    return out;
}

TEST_F(SteadyIterations, OnlyTheFirstStepBacktracksBelowTheMinimumAndTheFinalUpdateHasItsOwnLimit) {
    // Ten times the source: the first full step from 0 (a plain Poisson
    // step) overshoots the diffusivity 1 + u^2 badly.
    std::string strong = nonlinear;
    strong.replace(strong.find("+ f = 0"), 7, "+ 10*f = 0");
    set_up(strong + square("VALUE(u)=0") + "END\n", 5, 1);
    ASSERT_FALSE(HasFatalFailure());
    problem.ERRLIM = 1e-4;
    // A search may not go below 0.9 after the first step: the first fraction
    // below 1 that it would try ends it at the last one tried, 1.
    problem.NRMINSTEP = 0.9;
    {
        BorrowedEvaluator E(*mesh, &u, problem.thread_index, 0);
        CGSolve::do_nonlinear(problem, *mesh, *E, 1);
    }
    NewtonTrace t = read_trace(debug_text());
    ASSERT_GE(t.fractions.size(), 2u) << debug_text();
    EXPECT_LT(t.fractions[0], 1) << "the first step backtracks down to 0.001";
    for (size_t k = 1; k < t.fractions.size(); ++k) EXPECT_EQ(t.fractions[k], 1) << k;
    // With CHANGELIM equal to CHANGECLAMP the final update repeats the last
    // trial, so the step's residual is the trial's; with the default 2 the
    // first (large) update is held harder than its trial.
    const auto limited = trial_and_final(debug_text());
    ASSERT_FALSE(limited.empty());
    EXPECT_NE(limited[0].first, limited[0].second);
    u.values[1].fill(0);
    mark_debug();
    problem.CHANGELIM = problem.CHANGECLAMP;
    {
        BorrowedEvaluator E(*mesh, &u, problem.thread_index, 0);
        CGSolve::do_nonlinear(problem, *mesh, *E, 1);
    }
    const auto same = trial_and_final(debug_text());
    ASSERT_FALSE(same.empty());
    for (const auto& [trial, final] : same) EXPECT_EQ(trial, final);
}

TEST_F(SteadyIterations, TheTrialUpdateIsLimitedAroundTheStartValues) {
    set_up(std::string(poisson) + square("VALUE(u)=0") + "END\n", 4, 1);
    ASSERT_FALSE(HasFatalFailure());
    Loading::map_master(problem, *mesh);
    MasterMatrix& m = problem.master;
    ASSERT_EQ(m.M, 16);
    problem.measure_state.range.resize(1, 1);
    problem.measure_state.range[1] = 0;
    DVector u0, x;
    u0.resize(m.T, m.T);
    u0.fill(0);
    x.resize(m.T, m.T);
    for (int i = 1; i <= m.T; ++i) x[i] = i % 2 ? 1 : -1;
    BorrowedEvaluator E(*mesh, &u, problem.thread_index, 0);
    // Range 0: s = 0.01; bound = sqrt(mean (max(h, 0))^2) 10 + s with half
    // the rows at h = 1: sqrt(1/2) 10 + 0.01, and t = h / bound.
    const double f = CGSolve::res_test(problem, *mesh, u, u0, x, *E, 1.0, 10);
    for (int i = 1; i <= m.M; ++i) {
        int v = 0, a = 0;
        m.row_info(i, v, a);
        EXPECT_NEAR(u.values[1][a], x[i] * 0.98282454, 1e-8) << i;
    }
    EXPECT_DOUBLE_EQ(f, CGSolve::res_norm(problem));
    EXPECT_GT(f, 0);
}

}  // namespace
