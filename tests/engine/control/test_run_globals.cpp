// Whole runs of scripts with global (ODE) variables, read back from the
// SUMMARY print file: globals defined by integrals of a field, globals that
// feed back into a field equation, time-dependent globals with closed-form
// solutions and EXPLICIT globals.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "BatchRunTesting.h"

namespace {

class GlobalRun : public BuiltStagesRunTest {
protected:
    /// Runs the script; the text of its first print file.
    std::string printed(const std::string& script, const std::string& name) {
        StdoutCapture out;
        run(script, name);
        return file(name + ".p01");
    }
};

/// The value printed as " <label>= <value>"; NaN when absent.
double reported(const std::string& text, const std::string& label) {
    const std::string key = " " + label + "=";
    const size_t at = text.find(key);
    if (at == std::string::npos) return NAN;
    double value = NAN;
    if (std::sscanf(text.c_str() + at + key.size(), "%lf", &value) != 1) return NAN;
    return value;
}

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

}  // namespace
