// Whole runs read back from the SUMMARY print file: integral constraints,
// where pure natural boundaries leave the field's constant free and the
// constraint alone must fix it, also with a multiplier that is not zero;
// JUMP away from a contact boundary; and fields on a moving mesh.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "BatchRunTesting.h"
#include "control/DialogConsole.h"
#include "runtime/ParseError.h"

namespace {

class ConstraintRun : public BuiltStagesRunTest {};

/// A rectangle with NATURAL(u) = 0 all round unless `sides` says otherwise.
std::string neumann_box(const std::string& select, const std::string& equation,
                        const std::string& target, const std::string& sides) {
    return "TITLE 'constraint'\nSELECT\n" + select +
           "VARIABLES\n  u(threshold=1)\nEQUATIONS\n  u: " + equation +
           "\nCONSTRAINTS\n  integral(u) = " + target + "\nBOUNDARIES\n  REGION 1\n" + sides +
           "PLOTS\n  SUMMARY PRINT\n    REPORT INTEGRAL(u) AS \"integral\"\n"
           "    REPORT val(u, 0.3, 0.4) AS \"u\"\nEND\n";
}

const char* const unit_square =
    "    START(0, 0) NATURAL(u) = 0\n    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n";

TEST_F(ConstraintRun, TheConstraintFixesTheConstantOfAPureNeumannProblem) {
    struct Case {
        const char* what;
        std::string script;
        double integral, value;
    } cases[] = {
        // The default mesh is too big for the direct solver: the iterative
        // solve starts with a residual in the constraint row alone.
        {"Laplace, quadratic", neumann_box("  ORDER = 2\n", "div(grad(u)) = 0", "2", unit_square),
         2, 2},
        {"Laplace, linear, 2 x 1",
         neumann_box("  ORDER = 1\n  NGRID = 30\n", "div(grad(u)) = 0", "3",
                     "    START(0, 0) NATURAL(u) = 0\n"
                     "    LINE TO (2, 0) TO (2, 1) TO (0, 1) TO CLOSE\n"),
         3, 1.5},
        {"Laplace, small mesh",
         neumann_box("  ORDER = 1\n  NGRID = 2\n", "div(grad(u)) = 0", "2", unit_square), 2, 2},
        // Newton's line search must see the constraint's residual: the
        // start u = 0 meets the field equation already.
        {"nonlinear conductivity",
         neumann_box("  ORDER = 2\n", "div((1 + u^2)*grad(u)) = 0", "2", unit_square), 2, 2},
        // div(grad(u)) = 4 with outward fluxes 2 on x = 1 and y = 1:
        // u = x^2 + y^2 + c, and the integral 1 makes c = 1/3.
        {"Poisson with fluxes",
         neumann_box("  ORDER = 2\n", "div(grad(u)) = 4", "1",
                     "    START(0, 0) NATURAL(u) = 0 LINE TO (1, 0)\n"
                     "    NATURAL(u) = 2 LINE TO (1, 1) LINE TO (0, 1)\n"
                     "    NATURAL(u) = 0 LINE TO CLOSE\n"),
         1, 0.3 * 0.3 + 0.4 * 0.4 + 1.0 / 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string text = printed(c.script, "constraint");
        // The solutions lie in the basis; what is left is the linear
        // solver's tolerance and the print's six digits.
        EXPECT_NEAR(reported(text, "integral"), c.integral, 2e-6)
            << text << file("constraint_log.txt");
        EXPECT_NEAR(reported(text, "u"), c.value, 2e-6) << text;
    }
}

// A linear iteration that spends its steps without settling says so in the
// log; a settled one does not.
TEST_F(ConstraintRun, AnUnsettledLinearIterationIsLogged) {
    struct Case {
        const char* what;
        std::string script;
        bool warned;
    } cases[] = {
        // No constraint: div(grad(u)) = 1 with zero outward flux has no
        // solution, and each step's change stays large.
        {"flux and source disagree",
         "TITLE 'unsettled'\nSELECT\n  ORDER = 2\nVARIABLES\n  u(threshold=1)\nEQUATIONS\n"
         "  u: div(grad(u)) = 1\nBOUNDARIES\n  REGION 1\n" +
             std::string(unit_square) + "PLOTS\n  SUMMARY PRINT\n    REPORT INTEGRAL(u)\nEND\n",
         true},
        {"constraint makes it well posed",
         neumann_box("  ORDER = 2\n", "div(grad(u)) = 0", "2", unit_square), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        printed(c.script, "unsettled");
        const std::string log = file("unsettled_log.txt");
        ASSERT_NE(log.find("--DONE--"), std::string::npos) << log;
        EXPECT_EQ(
            log.find("Warning: Linear iteration not converged after 5 steps") != std::string::npos,
            c.warned)
            << log;
    }
}

/// The number of the last "Newton Step" line of a run log; 0 when none.
int newton_steps(const std::string& log) {
    const std::string key = "Newton Step ";
    const size_t at = log.rfind(key);
    return at == std::string::npos ? 0 : std::atoi(log.c_str() + at + key.size());
}

// The constraint's multiplier is not zero at these solutions: the field
// equations alone do not balance, and the residual is zero only with the
// multiplier's share in it.
TEST_F(ConstraintRun, ANonzeroMultiplierLeavesNewtonConvergingToTheSolution) {
    struct Case {
        const char* what;
        std::string script;
        double integral, value;
    } cases[] = {
        // The source 1 has nowhere to go but the multiplier: u = 2.
        {"nonlinear conductivity",
         neumann_box("  ORDER = 2\n", "div((1 + u^2)*grad(u)) + 1 = 0", "2", unit_square), 2, 2},
        // A constraint nonlinear in u makes the set nonlinear even when
        // the field equation is linear; from u = 1 one linear step gives
        // 2.5. The solution u = 2.
        {"nonlinear constraint",
         neumann_box("  ORDER = 2\n", "div(grad(u)) + 1 = 0", "2", unit_square), 2, 2},
        // Outward flux 2 on x = 1 against the source 4: the multiplier
        // takes the difference, u = x^2 + 2/3; the square vanishes there
        // but makes the set nonlinear.
        {"flux and source disagree",
         neumann_box("  ORDER = 2\n", "div(grad(u)) = 4 + (u - x^2 - 2/3)^2", "1",
                     "    START(0, 0) NATURAL(u) = 0 LINE TO (1, 0)\n"
                     "    NATURAL(u) = 2 LINE TO (1, 1)\n"
                     "    NATURAL(u) = 0 LINE TO (0, 1) TO CLOSE\n"),
         1, 0.3 * 0.3 + 2.0 / 3},
        // The constraint on the right half alone: its multiplier is a sink
        // there only, and u is the piecewise parabola w with u'' = -1 on
        // the left, +1 on the right; the square vanishes on it.
        {"constraint on one region",
         "TITLE 'constraint'\nSELECT\n  ORDER = 2\nVARIABLES\n  u(threshold=1)\n"
         "DEFINITIONS\n  w = if x < 1 then 11/6 - x^2/2 else x^2/2 - 2*x + 17/6\n"
         "EQUATIONS\n  u: div(grad(u)) + 1 + 0.1*(u - w)^2 = 0\n"
         "CONSTRAINTS\n  integral(u, 'right') = 1\nBOUNDARIES\n  REGION 1\n"
         "    START(0, 0) NATURAL(u) = 0 LINE TO (2, 0) TO (2, 1) TO (0, 1) TO CLOSE\n"
         "  REGION 'right'\n    START(1, 0) LINE TO (2, 0) TO (2, 1) TO (1, 1) TO CLOSE\n"
         "PLOTS\n  SUMMARY PRINT\n    REPORT INTEGRAL(u, 'right') AS \"integral\"\n"
         "    REPORT val(u, 0.3, 0.4) AS \"u\"\nEND\n",
         1, 11.0 / 6 - 0.3 * 0.3 / 2},
    };
    // The second case's constraint is on u^2, from a start where its
    // gradient is not zero.
    {
        std::string& s = cases[1].script;
        s.replace(s.find("integral(u) = 2"), 15, "integral(u^2) = 4");
        s.replace(s.find("EQUATIONS"), 9, "INITIAL VALUES\n  u = 1\nEQUATIONS");
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string text = printed(c.script, "multiplier");
        const std::string log = file("multiplier_log.txt");
        // The solutions lie in the basis: the linear solver's tolerance and
        // the print's six digits are what is left.
        EXPECT_NEAR(reported(text, "integral"), c.integral, 2e-6) << text << log;
        EXPECT_NEAR(reported(text, "u"), c.value, 2e-6) << text;
        // Newton from an error of order one settles in about five steps;
        // a line search held back by the multiplier spends all forty.
        const int steps = newton_steps(log);
        EXPECT_GE(steps, 2) << log;
        EXPECT_LE(steps, 8) << log;
        EXPECT_EQ(log.find("not converged"), std::string::npos) << log;
    }
}

// JUMP needs the other side of a contact boundary; on an ordinary interior
// edge there is none, also when the problem has a contact elsewhere.
TEST_F(ConstraintRun, AJumpOnAnOrdinaryEdgeStopsAtItsPlace) {
    const ScriptErrorReport before = script_error_report();
    set_script_error_report(console_script_error);
    const std::string head =
        "TITLE 'jump'\nSELECT\n  ORDER = 2\nVARIABLES\n  u\nEQUATIONS\n  u: div(grad(u)) = 0\n"
        "BOUNDARIES\n  REGION 1\n"
        "    START(0, 0) NATURAL(u) = 0 LINE TO (3, 0) VALUE(u) = 1 LINE TO (3, 1)\n"
        "    NATURAL(u) = 0 LINE TO (0, 1) VALUE(u) = 0 LINE TO CLOSE\n  REGION 2\n";
    struct Case {
        const char* what;
        const char* west;  ///< Condition of region 2's side x = 1 (line 13).
        const char* expected;
    } cases[] = {
        {"no contact", "NATURAL(u) = 0",
         "***** Line 15 Col 18: Can't find JUMP Neighbor\nDid you mean to use a CONTACT boundary?"},
        {"contact on the other side", "CONTACT(u) = JUMP(u)",
         "***** Line 15 Col 18: Can't find JUMP Neighbor\nDid you mean to use a CONTACT boundary?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StdoutCapture out;
        run(head + "    START(1, 0) " + c.west + " LINE TO (1, 1)\n" +
                "    NATURAL(u) = 0 LINE TO (2, 1)\n" +
                "    NATURAL(u) = JUMP(u) LINE TO (2, 0)\n" +
                "    NATURAL(u) = 0 LINE TO CLOSE\n"
                "PLOTS\n  SUMMARY PRINT\n    REPORT val(u, 2.5, 0.5) AS \"u\"\nEND\n",
            "jump");
        const std::string text = out.text();
        EXPECT_NE(text.find(c.expected), std::string::npos) << text;
        EXPECT_EQ(text.find("*****"), text.rfind("*****")) << text;
    }
    set_script_error_report(before);
}

/// u_t + u_x = div(grad(u)) from u = x, whose solution is u = x - t on
/// any domain; the mover xm carries the mesh with the right wall's speed.
std::string advection_on_mover(double wall_speed) {
    const std::string speed = std::to_string(wall_speed);
    return "TITLE 'moving'\nSELECT\n  ORDER = 2\n  MOVING = ON\nVARIABLES\n"
           "  u(threshold=1)\n  xm(threshold=1) = MOVE(x)\nINITIAL VALUES\n  u = x\n"
           "EQUATIONS\n  u: dt(u) + dx(u) = div(grad(u))\n  xm: div(grad(xm)) = 0\n"
           "BOUNDARIES\n  REGION 1\n"
           "    START(0, 0) NATURAL(u) = 0 VELOCITY(xm) = 0 NATURAL(xm) = 0 LINE TO (1, 0)\n"
           "    VALUE(u) = 1 + (" +
           speed + " - 1)*t VELOCITY(xm) = " + speed +
           " LINE TO (1, 1)\n"
           "    NATURAL(u) = 0 NATURAL(xm) = 0 LINE TO (0, 1)\n"
           "    VALUE(u) = -t VELOCITY(xm) = 0 LINE TO CLOSE\n"
           "TIME 0 TO 1\nPLOTS\n  FOR t = 1\n  SUMMARY PRINT\n"
           "    REPORT INTEGRAL(1) AS \"area\"\n    REPORT INTEGRAL(u) AS \"integral\"\n"
           "    REPORT val(u, 0.5, 0.5) AS \"u50\"\n    REPORT val(u, 0.9, 0.5) AS \"u90\"\n"
           "END\n";
}

// The equations are written in the fixed frame: the mesh's own motion must
// be taken out of the time derivative, and a mesh at rest changes nothing.
TEST_F(ConstraintRun, AFixedFrameEquationOnAMovingMeshKeepsItsSolution) {
    struct Case {
        const char* what;
        double speed;
        double area, integral;  // at t = 1, of u = x - 1 on [0, 1 + speed]
    } cases[] = {
        {"mesh at rest", 0, 1, -0.5},
        {"right wall moving", 1, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string text =
            printed(advection_on_mover(c.speed), c.speed > 0 ? "moving" : "rest", "_1");
        // u and the mesh motion are linear in x and t, which the quadratic
        // basis and the time integrator carry exactly: what is left is the
        // Newton tolerance and the print's six digits.
        EXPECT_NEAR(reported(text, "area"), c.area, 2e-6) << text;
        EXPECT_NEAR(reported(text, "integral"), c.integral, 2e-5) << text;
        EXPECT_NEAR(reported(text, "u50"), -0.5, 2e-5) << text;
        EXPECT_NEAR(reported(text, "u90"), -0.1, 2e-5) << text;
    }
}

}  // namespace
