// Whole time-dependent runs over several stages: every stage runs the time
// range again from the initial values, with its plot times and cycles due
// afresh, and an optimisation whose every step is such a time run finds the
// parameter of a known decay.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "BatchRunTesting.h"

namespace {

/// u_t = k u_xx on (0, 1) from sin(pi x) with u = 0 at both ends: the mode
/// decays as exp(-k pi^2 t). 40 quadratic cells, no regrid; `select` adds
/// selectors before the time, `after` sections after it.
std::string decay(const std::string& select, const std::string& k, const std::string& after,
                  const std::string& plots, const std::string& definitions = "") {
    return "TITLE 'decay'\nCOORDINATES\n  CARTESIAN1\nSELECT\n  ORDER = 2\n  NGRID = 40\n"
           "  REGRID = OFF\n" +
           select + "VARIABLES\n  u\n" + definitions +
           "INITIAL VALUES\n  u = sin(pi*x)\nEQUATIONS\n  u: dt(u) = " + k +
           "*dxx(u)\nBOUNDARIES\n  REGION 1\n"
           "    START(0) POINT VALUE(u) = 0\n    LINE TO (1) POINT VALUE(u) = 0\n"
           "TIME 0 TO 0.1\n" +
           after + "PLOTS\n" + plots + "END\n";
}

/// One SUMMARY per plot-time clause, each its own print file (.p01, ...).
const char* const three_clauses =
    "  FOR CYCLE = 100000\n    SUMMARY PRINT\n      REPORT EVAL(u, 0.5) AS \"u\" REPORT t AS "
    "\"t\"\n"
    "  FOR t = 0.05\n    SUMMARY PRINT\n      REPORT EVAL(u, 0.5) AS \"u\" REPORT t AS \"t\"\n"
    "  FOR t = 0.1\n    SUMMARY PRINT\n      REPORT EVAL(u, 0.5) AS \"u\" REPORT t AS \"t\"\n";

/// u_t = u_xx from sin(pi x) beside g' = -g from g = 1, on ten quadratic
/// cells with 50 fixed steps: u(0.5) = exp(-pi^2 t) and g = exp(-t).
/// `rates` adds initial rates.
std::string field_and_global(const std::string& select, const std::string& rates) {
    return "TITLE 'ode'\nCOORDINATES\n  CARTESIAN1\nSELECT\n  ORDER = 2\n  NGRID = 10\n"
           "  REGRID = OFF\n  FIXDT = 0.002\n" +
           select +
           "VARIABLES\n  u\nGLOBAL VARIABLES\n  g\nINITIAL VALUES\n  u = sin(pi*x)\n  g = 1\n" +
           rates +
           "EQUATIONS\n  u: dt(u) = dxx(u)\n  g: dt(g) = -g\nBOUNDARIES\n  REGION 1\n"
           "    START(0) POINT VALUE(u) = 0\n    LINE TO (1) POINT VALUE(u) = 0\n"
           "TIME 0 TO 0.1\nPLOTS\n  FOR t = 0.1\n    SUMMARY PRINT\n"
           "      REPORT EVAL(u, 0.5) AS \"u\"\n      REPORT g AS \"g\"\nEND\n";
}

class TimeStagesRun : public BuiltStagesRunTest {
protected:
    std::string log(const std::string& name) { return file(name + "_log.txt"); }
    /// The highest stage number of the run's "<name>_<stage>.p01" files.
    int last_stage(const std::string& name) {
        int last = 0;
        for (const auto& entry : std::filesystem::directory_iterator(folder.path)) {
            const std::string stem = entry.path().stem().string();
            if (entry.path().extension() != ".p01" || stem.rfind(name + "_", 0) != 0) continue;
            last = std::max(last, std::atoi(stem.c_str() + name.size() + 1));
        }
        return last;
    }
};

TEST_F(TimeStagesRun, EachStageRunsItsTimeRangeAgainFromTheInitialValues) {
    // k = stage: stage 2 decays twice as fast from sin(pi x) again, and each
    // of its plot clauses (the cycle clause at cycle 0, the times 0.05 and
    // 0.1) draws once more. The stage count may come before or after the
    // time range.
    struct Case {
        const char* name;
        std::string script;
    } cases[] = {
        {"before", decay("  FIXDT = 0.001\n  STAGES = 2\n", "stage", "", three_clauses)},
        {"after", decay("  FIXDT = 0.001\n", "stage", "SELECT\n  STAGES = 2\n", three_clauses)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            StdoutCapture out;
            run(c.script, c.name);
        }
        for (int stage = 1; stage <= 2; ++stage) {
            const double times[] = {0, 0.05, 0.1};
            for (int clause = 1; clause <= 3; ++clause) {
                SCOPED_TRACE(stage * 10 + clause);
                const std::string text = file(std::string(c.name) + "_" + std::to_string(stage) +
                                              ".p0" + std::to_string(clause));
                ASSERT_FALSE(text.empty()) << log(c.name);
                EXPECT_NE(text.find(" Stage " + std::to_string(stage) + "\n"), std::string::npos)
                    << text;
                const double t = times[clause - 1];
                EXPECT_NEAR(reported(text, "t"), t, 1e-6) << text;
                // Second order in the fixed step 1/100 of the run: up to 6e-5;
                // 40 quadratic cells add below 1e-6, the print's six
                // decimals 5e-7.
                EXPECT_NEAR(reported(text, "u"), std::exp(-stage * M_PI * M_PI * t), 2e-4) << text;
            }
        }
    }
}

TEST_F(TimeStagesRun, TimeIntegralsAndExtremaCoverTheirOwnStageOnly) {
    // k = stage again: over stage k's own run from t = 0 to 0.1 the middle
    // value exp(-k pi^2 t) integrates to (1 - exp(-0.1 k pi^2)) / (k pi^2),
    // its largest value divided by k is 1/k at t = 0, and k times its
    // smallest is k exp(-0.1 k pi^2) at the end.
    const std::string script = decay("  FIXDT = 0.001\n  STAGES = 2\n", "stage", "",
                                     "  FOR t = 0.1\n    SUMMARY PRINT\n"
                                     "      REPORT TIME_INTEGRAL(EVAL(u, 0.5)) AS \"ti\"\n"
                                     "      REPORT TIMEMAX(EVAL(u, 0.5)/stage) AS \"tmax\"\n"
                                     "      REPORT TIMEMIN(stage*EVAL(u, 0.5)) AS \"tmin\"\n");
    {
        StdoutCapture out;
        run(script, "span");
    }
    for (int k = 1; k <= 2; ++k) {
        SCOPED_TRACE(k);
        const std::string text = file("span_" + std::to_string(k) + ".p01");
        ASSERT_FALSE(text.empty()) << log("span");
        const double rate = k * M_PI * M_PI, end = std::exp(-0.1 * rate);
        // The values carry the steps' error of about 1e-5 at the fixed step
        // 1/100 of the run, and the print's six decimals.
        EXPECT_NEAR(reported(text, "ti"), (1 - end) / rate, 5e-5) << text;
        EXPECT_NEAR(reported(text, "tmax"), 1.0 / k, 1e-6) << text;
        EXPECT_NEAR(reported(text, "tmin"), k * end, 5e-5) << text;
    }
}

TEST_F(TimeStagesRun, AGlobalVariableStartsEachStageAtRestAgain) {
    // The second stage must not start g from the rate the first one ended
    // with.
    {
        StdoutCapture out;
        run(field_and_global("  STAGES = 2\n", ""), "ode");
    }
    for (int stage = 1; stage <= 2; ++stage) {
        SCOPED_TRACE(stage);
        const std::string text = file("ode_" + std::to_string(stage) + ".p01");
        ASSERT_FALSE(text.empty()) << log("ode");
        // Second order in the fixed step 1/50 of the run: about 3e-6, and
        // the print's six decimals.
        EXPECT_NEAR(reported(text, "g"), std::exp(-0.1), 1e-5) << text;
    }
}

TEST_F(TimeStagesRun, AGivenInitialRateLeavesTheFirstStepExact) {
    // The exact rates at t = 0: the first step must solve the difference
    // equation from the initial values whatever rate it starts from.
    struct Case {
        const char* name;
        const char* rate;
    } cases[] = {{"field", "  dt(u) = -pi^2*sin(pi*x)\n"}, {"global", "  dt(g) = -1\n"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            StdoutCapture out;
            run(field_and_global("", c.rate), c.name);
        }
        const std::string text = file(std::string(c.name) + "_1.p01");
        ASSERT_FALSE(text.empty()) << log(c.name);
        // Steps of 1/50 of the run: about 1e-4 for u (with ten quadratic
        // cells' 1e-5) and 3e-6 for g. A first step from the given rate
        // instead of the difference equation is off by 1e-2 and 3e-3.
        EXPECT_NEAR(reported(text, "u"), std::exp(-0.1 * M_PI * M_PI), 3e-4) << text;
        EXPECT_NEAR(reported(text, "g"), std::exp(-0.1), 1e-5) << text;
    }
}

TEST_F(TimeStagesRun, AnOptimisationOfATimeRunFindsTheKnownDiffusivity) {
    // The final profile of D = 0.5 is exp(-0.05 pi^2) sin(pi x); the
    // objective, the squared distance from it at the end time, has its
    // minimum there. Every step must start from sin(pi x) at t = 0 again,
    // also when every step parses and meshes afresh. The bounds keep trial
    // values away from a backward heat equation.
    struct Case {
        const char* name;
        const char* select;
    } cases[] = {{"kept", ""}, {"remeshed", "  STAGEGRID = ON\n"}};
    // Ten cells, ten fixed steps and a loose search tolerance keep the
    // run to some 16 short trials.
    const std::string coarse = "  NGRID = 10\n  FIXDT = 0.01\n  OPTERRLIM = 1e-5\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string script = decay(
            coarse + c.select, "D", "",
            "  FOR t = 0.1\n    SUMMARY PRINT\n      REPORT D AS \"D\"\n", "DEFINITIONS\n  D\n");
        const std::string fit =
            script.substr(0, script.rfind("END\n")) +
            "MINIMIZE integral((u - exp(-0.05*pi^2)*sin(pi*x))^2) VS D(1, 0.5, 0.1, 2)\nEND\n";
        {
            StdoutCapture out;
            run(fit, c.name);
        }
        // The search ended the run.
        ASSERT_NE(log(c.name).find("--DONE-- "), std::string::npos) << log(c.name);
        const int last = last_stage(c.name);
        ASSERT_GT(last, 2) << log(c.name);
        EXPECT_NE(log(c.name).find("End Optimization Step " + std::to_string(last)),
                  std::string::npos)
            << log(c.name);
        const std::string text = file(std::string(c.name) + "_" + std::to_string(last) + ".p01");
        // The objective is about 0.18 (D - 0.5)^2; the search stops once its
        // vertices are within about OPTERRLIM = 1e-5 of each other in value,
        // and the final report is the last trial's, near them: within about
        // 1.3e-2 of the optimum (a run from the last trial's end values ends
        // near 1.19). Ten steps of second order shift the optimum by 4e-4.
        EXPECT_NEAR(reported(text, "D"), 0.5, 2e-2) << text << log(c.name);
    }
}

}  // namespace
