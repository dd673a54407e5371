// Whole time-dependent runs through the built stages, read back from the
// print files a user reads: coupled pairs of fields with separable exact
// solutions, flux, mixed and time-varying boundary values, the TIME
// section's halt, step limit and critical times, and a run continued from
// its own restart file.

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "BatchRunTesting.h"

namespace {

/// The instants of a HISTORY print file: after the header, the count after
/// " Time", then the values.
std::vector<double> history_times(const std::string& text) {
    std::vector<double> times;
    const size_t body = text.find("}\n");
    const size_t at = body == std::string::npos ? body : text.find("\n Time ", body);
    if (at == std::string::npos) return times;
    char* end = nullptr;
    const char* from = text.c_str() + at + 7;
    const long n = std::strtol(from, &end, 10);
    for (long k = 0; k < n; ++k) times.push_back(std::strtod(end, &end));
    return times;
}

/// A one-dimensional run on (0, 1): 40 quadratic cells, no regrid.
std::string rod(const std::string& select, const std::string& variables, const std::string& initial,
                const std::string& equations, const std::string& ends, const std::string& time,
                const std::string& plots) {
    return "TITLE 'rod'\nCOORDINATES\n  CARTESIAN1\nSELECT\n  ORDER = 2\n  NGRID = 40\n"
           "  REGRID = OFF\n" +
           select + "VARIABLES\n" + variables + "INITIAL VALUES\n" + initial + "EQUATIONS\n" +
           equations + "BOUNDARIES\n  REGION 1\n" + ends + "TIME " + time + "\nPLOTS\n" + plots +
           "END\n";
}

class TimeSystemRun : public BuiltStagesRunTest {
protected:
    std::string log(const std::string& name) {
        return file(name + "_log.txt") + file(name + "_debug.txt");
    }
};

TEST_F(TimeSystemRun, ACoupledPairTurnsItsSeparableModeAndPrintsEachPlotTime) {
    // u_t = u_xx - 10 v, v_t = v_xx + 10 u from (sin(pi x), 0): the mode
    // decays as e^(-pi^2 t) while turning through the angle 10 t.
    const std::string script =
        rod("  FIXDT = 0.00125\n", "  u\n  v (threshold=0.1)\n", "  u = sin(pi*x)\n  v = 0\n",
            "  u: dt(u) = dxx(u) - 10*v\n  v: dt(v) = dxx(v) + 10*u\n",
            "    START(0) POINT VALUE(u) = 0 POINT VALUE(v) = 0\n"
            "    LINE TO (1) POINT VALUE(u) = 0 POINT VALUE(v) = 0\n",
            "0 TO 0.1",
            "  FOR t = 0.05, 0.1\n    SUMMARY PRINT\n      REPORT EVAL(u, 0.5) AS \"umid\"\n"
            "      REPORT EVAL(v, 0.5) AS \"vmid\"\n");
    run(script, "pair");
    // Each plot time has its own print file, numbered by drawing, with the
    // time in its header.
    for (int k = 1; k <= 2; ++k) {
        SCOPED_TRACE(k);
        const double t = 0.05 * k;
        const std::string text = file("pair_" + std::to_string(k) + ".p01");
        ASSERT_FALSE(text.empty()) << log("pair");
        EXPECT_NE(text.find(k == 1 ? " Time 0.05\n" : " Time 0.1\n"), std::string::npos) << text;
        const double decay = std::exp(-M_PI * M_PI * t);
        // Second order in the step: about 6e-5 at 1/800 of the run; the
        // space error of 40 quadratic cells is below 1e-6.
        EXPECT_NEAR(reported(text, "umid"), decay * std::cos(10 * t), 2e-4) << text;
        EXPECT_NEAR(reported(text, "vmid"), decay * std::sin(10 * t), 2e-4) << text;
    }
}

TEST_F(TimeSystemRun, ASteadyPartnerFollowsTheDecayingField) {
    // u_t = u_xx from sin(pi x) and v_xx + u = 0: v = u / pi^2 at every step.
    const std::string script =
        rod("  FIXDT = 0.0025\n", "  u\n  v (threshold=0.01)\n", "  u = sin(pi*x)\n",
            "  u: dt(u) = dxx(u)\n  v: dxx(v) + u = 0\n",
            "    START(0) POINT VALUE(u) = 0 POINT VALUE(v) = 0\n"
            "    LINE TO (1) POINT VALUE(u) = 0 POINT VALUE(v) = 0\n",
            "0 TO 0.1",
            "  FOR t = 0.1\n    SUMMARY PRINT\n      REPORT EVAL(u, 0.5) AS \"umid\"\n"
            "      REPORT EVAL(v, 0.5) AS \"vmid\"\n");
    run(script, "lag");
    const std::string text = file("lag_1.p01");
    ASSERT_FALSE(text.empty()) << log("lag");
    const double decay = std::exp(-M_PI * M_PI * 0.1);
    // The step's time error (about 1e-4 of the field) carries over to v
    // divided by pi^2.
    EXPECT_NEAR(reported(text, "umid"), decay, 3e-4) << text;
    EXPECT_NEAR(reported(text, "vmid"), decay / (M_PI * M_PI), 3e-5) << text;
}

TEST_F(TimeSystemRun, FluxMixedAndTimeVaryingEndsKeepTheExactSolution) {
    // u_t = u_xx with the natural value the flux of the equation as written
    // (here -du/dn, the divergence term standing on the right side).
    struct Case {
        const char* name;
        const char* initial;
        const char* left;
        const char* right;
        double (*exact)(double x, double t);
    };
    const Case cases[] = {
        // e^(-t) cos x: no flux at 0, an outflow e^(-t) sin 1 at 1.
        {"flux", "cos(x)", "NATURAL(u) = 0", "NATURAL(u) = exp(-t)*sin(1)",
         [](double x, double t) { return std::exp(-t) * std::cos(x); }},
        // e^(-t) cos(x - 1/2): the loss -du/dn = tan(1/2) u at both ends.
        {"mixed", "cos(x-0.5)", "NATURAL(u) = tan(0.5)*u", "NATURAL(u) = tan(0.5)*u",
         [](double x, double t) { return std::exp(-t) * std::cos(x - 0.5); }},
        // The same with the right end held at its exact, decaying value.
        {"held", "cos(x-0.5)", "NATURAL(u) = tan(0.5)*u", "VALUE(u) = exp(-t)*cos(0.5)",
         [](double x, double t) { return std::exp(-t) * std::cos(x - 0.5); }},
        // t + x^2/2: a constant inflow of 1 at 1 raises the level steadily.
        {"inflow", "x^2/2", "NATURAL(u) = 0", "NATURAL(u) = -1",
         [](double x, double t) { return t + x * x / 2; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string script =
            rod("  FIXDT = 0.0025\n", "  u\n", std::string("  u = ") + c.initial + "\n",
                "  u: dt(u) = dxx(u)\n",
                std::string("    START(0) POINT ") + c.left + "\n    LINE TO (1) POINT " + c.right +
                    "\n",
                "0 TO 1",
                "  FOR t = 0.5, 1\n    SUMMARY PRINT\n      REPORT EVAL(u, 0) AS \"u0\"\n"
                "      REPORT EVAL(u, 0.5) AS \"umid\"\n      REPORT EVAL(u, 1) AS \"u1\"\n");
        run(script, c.name);
        for (int k = 1; k <= 2; ++k) {
            const double t = 0.5 * k;
            const std::string text = file(std::string(c.name) + "_" + std::to_string(k) + ".p01");
            ASSERT_FALSE(text.empty()) << log(c.name);
            // Second order in the step, about 3e-6 over the run; the prints
            // carry six decimals.
            EXPECT_NEAR(reported(text, "u0"), c.exact(0, t), 2e-5) << text;
            EXPECT_NEAR(reported(text, "umid"), c.exact(0.5, t), 2e-5) << text;
            EXPECT_NEAR(reported(text, "u1"), c.exact(1, t), 2e-5) << text;
        }
    }
}

TEST_F(TimeSystemRun, EndFluxesCoupledThroughTheOtherFieldKeepBothModes) {
    // u = e^(-t) cos x and v = e^(-t/4) cos(x/2); each flux at x = 1 is its
    // own Robin loss plus a multiple of the other field's departure from its
    // exact value, which couples the boundary rows without moving the answer.
    const std::string script =
        rod("  FIXDT = 0.0025\n", "  u\n  v\n", "  u = cos(x)\n  v = cos(x/2)\n",
            "  u: dt(u) = dxx(u)\n  v: dt(v) = dxx(v)\n",
            "    START(0) POINT NATURAL(u) = 0 POINT NATURAL(v) = 0\n"
            "    LINE TO (1) POINT NATURAL(u) = tan(1)*u + 3*(v - exp(-t/4)*cos(0.5))\n"
            "      POINT NATURAL(v) = tan(0.5)/2*v + (u - exp(-t)*cos(1))\n",
            "0 TO 0.5",
            "  FOR t = ENDTIME\n    SUMMARY PRINT\n      REPORT EVAL(u, 1) AS \"u1\"\n"
            "      REPORT EVAL(v, 1) AS \"v1\"\n      REPORT EVAL(v, 0) AS \"v0\"\n");
    run(script, "ends");
    const std::string text = file("ends_1.p01");
    ASSERT_FALSE(text.empty()) << log("ends");
    // Second order in the step, a few 1e-6 over the run.
    EXPECT_NEAR(reported(text, "u1"), std::exp(-0.5) * std::cos(1.0), 2e-5) << text;
    EXPECT_NEAR(reported(text, "v1"), std::exp(-0.125) * std::cos(0.5), 2e-5) << text;
    EXPECT_NEAR(reported(text, "v0"), std::exp(-0.125), 2e-5) << text;
}

TEST_F(TimeSystemRun, HaltLimitAndCriticalTimesShapeTheSteps) {
    const std::string plots =
        "  FOR t = ENDTIME\n    SUMMARY PRINT\n      REPORT t AS \"tend\"\n"
        "      REPORT EVAL(u, 0.5) AS \"umid\"\nHISTORIES\n  HISTORY(u) AT (0.5) PRINT\n";
    const std::string ends =
        "    START(0) POINT VALUE(u) = 0\n    LINE TO (1) POINT VALUE(u) = 0\n";
    auto heat = [&](const std::string& select, const std::string& time, const std::string& name) {
        run(rod(select, "  u\n", "  u = sin(pi*x)\n", "  u: dt(u) = dxx(u)\n", ends, time, plots),
            name);
        return history_times(file(name + ".p02"));
    };
    {
        // e^(-pi^2 t) falls below 1/2 at ln 2 / pi^2: the run stops after
        // the first step past it, and draws its end plot there.
        const std::vector<double> times =
            heat("  TERRLIM = 1e-4\n", "0 TO 1 HALT (EVAL(u, 0.5) < 0.5)", "halt");
        ASSERT_GE(times.size(), 3u) << log("halt");
        const double crossing = std::log(2.0) / (M_PI * M_PI);
        EXPECT_LT(times[times.size() - 2], crossing);
        EXPECT_GT(times.back(), crossing);
        const std::string text = file("halt_1.p01");
        EXPECT_NEAR(reported(text, "tend"), times.back(), 1e-6) << text;
        EXPECT_LT(reported(text, "umid"), 0.5) << text;
    }
    {
        // A loose error limit would take long steps; the limit caps them.
        const std::vector<double> times = heat("  TERRLIM = 0.01\n", "0 TO 0.1 LIMIT 0.004", "cap");
        ASSERT_GE(times.size(), 3u) << log("cap");
        for (size_t k = 1; k < times.size(); ++k)
            EXPECT_LE(times[k] - times[k - 1], 0.004 + 1e-12) << k;
        EXPECT_NEAR(times.back(), 0.1, 1e-12);
    }
    {
        // Steps land on each critical time.
        const std::vector<double> times =
            heat("  TERRLIM = 0.01\n", "0 TO 0.1 CRITICAL 0.0333, 0.071", "crit");
        for (double c : {0.0333, 0.071, 0.1}) {
            bool hit = false;
            for (double t : times) hit = hit || std::fabs(t - c) < 1e-9;
            EXPECT_TRUE(hit) << c << "\n" << file("crit.p02");
        }
    }
}

TEST_F(TimeSystemRun, ARestartContinuesFromTheFilesTime) {
    // u_t = div(grad u) on the unit square with u = e^(-2t) cos x cos y:
    // no flux at x = 0 and y = 0, the outflow e^(-2t) sin 1 cos y at x = 1,
    // the decaying exact value along y = 1.
    auto script = [](const char* initial, const char* end) {
        return std::string(
                   "TITLE 'plate'\nSELECT\n  ORDER = 2\n  NGRID = 8\n  REGRID = OFF\n"
                   // The restart keeps the fixed step uncut.
                   "  FIXDT = 0.005\n  RESTART_DTCUT = 1\nVARIABLES\n  u\nINITIAL VALUES\n  ") +
               initial +
               "\nEQUATIONS\n  u: dt(u) = div(grad(u))\nBOUNDARIES\n  REGION 1\n"
               "    START(0,0) NATURAL(u) = 0 LINE TO (1,0)\n"
               "    NATURAL(u) = exp(-2*t)*sin(1)*cos(y) LINE TO (1,1)\n"
               "    VALUE(u) = exp(-2*t)*cos(x)*cos(1) LINE TO (0,1)\n"
               "    NATURAL(u) = 0 LINE TO CLOSE\nTIME 0 TO " +
               end +
               "\nPLOTS\n  FOR t = ENDTIME\n    SUMMARY PRINT\n"
               "      REPORT EVAL(u, 0.5, 0.5) AS \"uc\"\n      REPORT integral(u) AS \"iu\"\n"
               "END\n";
    };
    run(script("u = cos(x)*cos(y)", "0.25"), "plate");
    const std::string restart = file("plate_restart.xfr");
    ASSERT_NE(restart.find(" TIME = 0.25\n"), std::string::npos) << restart.substr(0, 600);
    // The same script, now from its own last state, to the new end time.
    run(script("RESTART", "0.5"), "plate");
    const std::string text = file("plate_1.p01");
    ASSERT_FALSE(text.empty()) << log("plate");
    const double decay = std::exp(-1.0);
    // Second order in the step (about 3e-5 here); 8 quadratic cells across
    // keep the space error near 1e-5.
    EXPECT_NEAR(reported(text, "uc"), decay * std::cos(0.5) * std::cos(0.5), 2e-4) << text;
    EXPECT_NEAR(reported(text, "iu"), decay * std::sin(1.0) * std::sin(1.0), 2e-4) << text;
    EXPECT_NE(log("plate").find("Time= 0.260000"), std::string::npos) << log("plate");
}

}  // namespace
