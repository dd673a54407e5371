// Whole runs of scripts with global (ODE) variables, read back from the
// SUMMARY print file: globals defined by integrals of a field, globals that
// feed back into a field equation, time-dependent globals with closed-form
// solutions and EXPLICIT globals.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "BatchRunTesting.h"

namespace {

class GlobalRun : public BuiltStagesRunTest {};

/// The Poisson problem div(grad(u)) = 4 with u = x^2 + y^2 on the unit
/// square's boundary, which the quadratic basis reproduces exactly.
std::string steady_square(const std::string& globals, const std::string& equations,
                          const std::string& reports) {
    return "TITLE 'globals'\nSELECT\n  ORDER = 2\nVARIABLES\n  u\nGLOBAL VARIABLES\n" + globals +
           "EQUATIONS\n  u: div(grad(u)) = 4\n" + equations +
           "BOUNDARIES\n  REGION 1\n    START(0, 0) VALUE(u) = x^2 + y^2\n"
           "    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\nPLOTS\n  SUMMARY PRINT\n" +
           reports + "END\n";
}

TEST_F(GlobalRun, SteadyGlobalsTakeTheValuesOfTheirEquations) {
    struct Case {
        const char* what;
        std::string script;
        const char* label;
        double exact;
    } cases[] = {
        {"integral of the field",
         steady_square("  g\n", "  g: g = integral(u)\n", "    REPORT g AS \"g\"\n"), "g", 2.0 / 3},
        {"second global from the first",
         steady_square("  g\n  h\n", "  g: g = integral(u)\n  h: h = 3*g + 1\n",
                       "    REPORT h AS \"h\"\n"),
         "h", 3.0},
        // The SUM index picks the element when the report is evaluated:
        // (1 + 2 + 3) 2/3.
        {"sum over a global array",
         steady_square("  g = ARRAY[3]\n",
                       "  REPEAT i = 1 TO 3\n    g[i]: g[i] = i*integral(u)\n  ENDREPEAT\n",
                       "    REPORT SUM(k, 1, 3, g[k]) AS \"gsum\"\n"),
         "gsum", 4.0},
        // u'' = -g between VALUE(u) = 0 at x = 0 and 1 (no flux through
        // y = 0 and 1): u = g x (1 - x) / 2, whose integral is g / 12, so
        // g = 1 + g / 12 gives g = 12/11.
        {"global fed back into the field",
         "TITLE 'coupled'\nSELECT\n  ORDER = 2\nVARIABLES\n  u\nGLOBAL VARIABLES\n  g\n"
         "EQUATIONS\n  u: div(grad(u)) = -g\n  g: g = 1 + integral(u)\nBOUNDARIES\n"
         "  REGION 1\n    START(0, 0) NATURAL(u) = 0 LINE TO (1, 0)\n"
         "    VALUE(u) = 0 LINE TO (1, 1)\n    NATURAL(u) = 0 LINE TO (0, 1)\n"
         "    VALUE(u) = 0 LINE TO CLOSE\nPLOTS\n  SUMMARY PRINT\n    REPORT g AS \"g\"\n"
         "END\n",
         "g", 12.0 / 11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string text = printed(c.script, "steady");
        // The fields are exact in the basis; what is left is the linear
        // solver's residual and the print's six digits.
        EXPECT_NEAR(reported(text, c.label), c.exact, 2e-6) << text << file("steady_log.txt");
    }
}

/// A time run of the global equations beside the field u, in fixed steps
/// of `step` up to `end`, reporting the listed expressions at the end.
std::string timed(const std::string& field, const std::string& globals, const std::string& initial,
                  const std::string& equations, double end, double step,
                  const std::string& reports) {
    char range[64];
    std::snprintf(range, sizeof range, "TIME 0 TO %g BY %g\n", end, step);
    char at[32];
    std::snprintf(at, sizeof at, "  FOR t = %g\n", end);
    return "TITLE 'ode'\n" + field + "GLOBAL VARIABLES\n" + globals + "INITIAL VALUES\n" + initial +
           "EQUATIONS\n" + equations + range + "PLOTS\n" + at + "    SUMMARY PRINT\n" + reports +
           "END\n";
}

/// A field on (0, 1) with no flux through its ends, which stays constant
/// in space; a few fixed cells keep the runs short.
const char* flat_field =
    "COORDINATES\n  CARTESIAN1\nSELECT\n  ORDER = 2\n  FIXDT = ON\n  REGRID = OFF\n"
    "  NGRID = 5\nVARIABLES\n  u\n";
const char* flat_boundary = "BOUNDARIES\n  REGION 1\n    START(0) LINE TO (1)\n";

TEST_F(GlobalRun, TimeDependentGlobalsConvergeAtSecondOrderToTheirClosedForms) {
    struct Case {
        const char* what;
        std::string field, globals, initial, equations;
        double end, step;
        std::string reports;
        std::vector<std::string> errors;
        double largest;  // bound on each error at the finer step
    } cases[] = {
        {"decay",
         flat_field,
         "  g\n",
         "  u = 1\n  g = 1\n",
         std::string("  u: dt(u) = -u\n  g: dt(g) = -g\n") + flat_boundary,
         1,
         0.01,
         "      REPORT g - exp(-1) AS \"gerr\"\n",
         {"gerr"},
         1e-5},
        // a'' = -a from a = 1, a' = 0: a = cos t, b = a' = -sin t.
        {"oscillator",
         flat_field,
         "  a\n  b (THRESHOLD = 0.1)\n",
         "  u = 1\n  a = 1\n  b = 0\n",
         std::string("  u: dt(u) = -u\n  a: dt(a) = b\n  b: dt(b) = -a\n") + flat_boundary,
         1,
         0.01,
         "      REPORT a - cos(1) AS \"aerr\"\n      REPORT b + sin(1) AS \"berr\"\n",
         {"aerr", "berr"},
         5e-5},
        // The heat equation from sin(pi x) on (0, 1): the global gathers the
        // integral of u, 2/pi e^(-pi^2 t), so g = 2/pi^3 (1 - e^(-pi^2 t)).
        {"integral of a heat field",
         "COORDINATES\n  CARTESIAN1\nSELECT\n  ORDER = 2\n  FIXDT = ON\n  REGRID = OFF\n"
         "  NGRID = 40\nVARIABLES\n  u\n",
         "  g (THRESHOLD = 0.1)\n",
         "  u = sin(pi*x)\n  g = 0\n",
         "  u: dt(u) = dxx(u)\n  g: dt(g) = integral(u)\nBOUNDARIES\n  REGION 1\n"
         "    START(0) POINT VALUE(u) = 0\n    LINE TO (1) POINT VALUE(u) = 0\n",
         0.1,
         0.002,
         "      REPORT g - 2/pi^3*(1 - exp(-pi^2*0.1)) AS \"gerr\"\n",
         {"gerr"},
         1e-5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string coarse =
            printed(timed(c.field, c.globals, c.initial, c.equations, c.end, c.step, c.reports),
                    "coarse", "_1");
        const std::string fine =
            printed(timed(c.field, c.globals, c.initial, c.equations, c.end, c.step / 2, c.reports),
                    "fine", "_1");
        for (const std::string& label : c.errors) {
            SCOPED_TRACE(label);
            const double e1 = reported(coarse, label), e2 = reported(fine, label);
            ASSERT_TRUE(std::isfinite(e1) && std::isfinite(e2))
                << coarse << fine << file("fine_log.txt");
            EXPECT_LT(std::fabs(e2), c.largest) << fine;
            // Two-step backward differences: halving the step quarters the
            // error; the band leaves room for the four printed digits.
            EXPECT_GT(e1 / e2, 3.5) << coarse << fine;
            EXPECT_LT(e1 / e2, 4.5) << coarse << fine;
        }
    }
}

TEST_F(GlobalRun, AGlobalStepsExactlyLikeTheSameEquationOnAField) {
    // dt(g) = -g and dt(u) = -u for a u constant in space are one ODE: under
    // the step control both take the same steps and end at the same value.
    const std::string text =
        printed(timed("COORDINATES\n  CARTESIAN1\nSELECT\n  ORDER = 2\nVARIABLES\n  u\n", "  g\n",
                      "  u = 1\n  g = 1\n",
                      std::string("  u: dt(u) = -u\n  g: dt(g) = -g\n") + flat_boundary, 1, 0.1,
                      "      REPORT g AS \"g\"\n      REPORT EVAL(u, 0.5) AS \"u\"\n"),
                "twin", "_1");
    const double g = reported(text, "g"), u = reported(text, "u");
    // Both within the time error the default ERRLIM allows.
    EXPECT_NEAR(g, std::exp(-1.0), 2e-3) << text << file("twin_log.txt");
    // Six printed digits.
    EXPECT_NEAR(g, u, 2e-6) << text;
}

}  // namespace
