// Whole runs on a mesh moved by two movers, read back from the SUMMARY
// print file: a known motion of the mesh and a field whose exact solution
// on the moved mesh is known.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>

#include "BatchRunTesting.h"

namespace {

class MovingRun : public BuiltStagesRunTest {};

/// u_t + u_x + u_y = div(grad(u)) from u = x + y, whose solution is
/// u = x + y - 2t on any domain, on the unit square moved by xm and ym with
/// the given boundary velocities.
std::string two_movers(int order, int threads, const std::string& xspeed, const std::string& yspeed,
                       const std::string& more = "") {
    return "TITLE 'two movers'\nSELECT\n  ORDER = " + std::to_string(order) +
           "\n  THREADS = " + std::to_string(threads) + more +
           "\n  MOVING = ON\nVARIABLES\n  u(threshold=1)\n  xm(threshold=1) = MOVE(x)\n"
           "  ym(threshold=1) = MOVE(y)\nINITIAL VALUES\n  u = x + y\nEQUATIONS\n"
           "  u: dt(u) + dx(u) + dy(u) = div(grad(u))\n  xm: div(grad(xm)) = 0\n"
           "  ym: div(grad(ym)) = 0\nBOUNDARIES\n  REGION 1\n"
           "    START(0, 0) VALUE(u) = x + y - 2*t VELOCITY(xm) = " +
           xspeed + " VELOCITY(ym) = " + yspeed +
           "\n    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n"
           "TIME 0 TO 1\nPLOTS\n  FOR t = 1\n  SUMMARY PRINT\n"
           "    REPORT INTEGRAL(1) AS \"area\"\n"
           "    REPORT INTEGRAL(u - (x + y - 2*t)) AS \"err\"\n"
           "    REPORT INTEGRAL(x) AS \"ix\"\n    REPORT INTEGRAL(y) AS \"iy\"\nEND\n";
}

// The coordinates in the equations, the conditions and the plots stand for
// the movers; the mesh motion and the field must come out exact, whatever
// the number of workers.
TEST_F(MovingRun, TwoMoversCarryTheMeshAndTheFieldExactly) {
    struct Case {
        const char* what;
        std::string xspeed, yspeed;
        double area, ix, iy;  // at t = 1, over the moved square
    } motions[] = {
        // [1, 2] x [0.5, 1.5]
        {"rigid translation", "1", "0.5", 1, 1.5, 1},
        // x = x0 (1 + t): [0, 2] x [0.5, 1.5]
        {"stretch along x, translation along y", "x/(1 + t)", "0.5", 2, 2, 2},
    };
    for (const Case& c : motions) {
        for (int threads : {1, 4}) {
            SCOPED_TRACE(std::string(c.what) + ", threads " + std::to_string(threads));
            const std::string text = printed(two_movers(1, threads, c.xspeed, c.yspeed),
                                             "movers" + std::to_string(threads), "_1");
            // Positions, u and the motion are linear in x and t, which the
            // basis and the time integrator carry exactly: what is left is
            // the Newton tolerance and the print's six digits.
            EXPECT_NEAR(reported(text, "area"), c.area, 2e-6) << text;
            EXPECT_NEAR(reported(text, "ix"), c.ix, 2e-6) << text;
            EXPECT_NEAR(reported(text, "iy"), c.iy, 2e-6) << text;
            EXPECT_NEAR(reported(text, "err"), 0, 1e-5) << text;
        }
    }
}

// Quadratic cells through the dense direct solver: the system stays small,
// the answer exact, and the dense library must not stall beside the
// system's own workers (on a busy machine its threads once kept such a run
// going for minutes).
TEST_F(MovingRun, QuadraticCellsThroughTheDirectSolverStayExact) {
    const std::string text =
        printed(two_movers(2, 4, "1", "0.5", "\n  NGRID = 6\n  DIRECT = ON"), "direct", "_1");
    // A translation is carried exactly; what is left is rounding and the
    // print's digits.
    EXPECT_NEAR(reported(text, "area"), 1, 2e-6) << text;
    EXPECT_NEAR(reported(text, "ix"), 1.5, 2e-6) << text;
    EXPECT_NEAR(reported(text, "err"), 0, 1e-6) << text;
}

/// The unit square translated at speed 0.2 along x, and u = x + 2y + t
/// solving dt(u) = div(grad(u)) + 1 under plain EQUATIONS: the system adds
/// the motion term itself. The sides carry the flux of u, so every boundary
/// value is solved for; the step is fixed.
std::string translated_square(int order) {
    return "TITLE 'translated'\nSELECT\n  ORDER = " + std::to_string(order) +
           "\n  MOVING = ON\n  FIXDT = 0.05\nVARIABLES\n  u(threshold=1)\n"
           "  xm(threshold=1) = MOVE(x)\nINITIAL VALUES\n  u = x + 2*y\nEQUATIONS\n"
           "  u: dt(u) = div(grad(u)) + 1\n  xm: div(grad(xm)) = 0\nBOUNDARIES\n  REGION 1\n"
           "    START(0, 0) VELOCITY(xm) = 0.2 NATURAL(u) = 2\n"
           "    LINE TO (1, 0) NATURAL(u) = -1 LINE TO (1, 1) NATURAL(u) = -2\n"
           "    LINE TO (0, 1) NATURAL(u) = 1 LINE TO CLOSE\n"
           "TIME 0 TO 1 BY 0.05\nPLOTS\n  FOR t = 1\n  SUMMARY PRINT\n"
           "    REPORT INTEGRAL(u - (x + 2*y + t)) AS \"err\"\n"
           "    REPORT INTEGRAL(x) AS \"ix\"\nEND\n";
}

/// The largest ratio of a step's second Newton correction to its first, from
/// the "Newton Step k of n DNORM=" lines of a debug file; 0 when none.
double worst_newton_ratio(const std::string& debug) {
    std::istringstream in(debug);
    std::string line;
    double first = 0, worst = 0;
    while (std::getline(in, line)) {
        int k = 0, n = 0;
        double d = 0;
        const size_t at = line.find("Newton Step ");
        if (at == std::string::npos ||
            std::sscanf(line.c_str() + at, "Newton Step %d of %d DNORM=%lf", &k, &n, &d) != 3)
            continue;
        if (k == 1) first = d;
        if (k == 2 && first > 0) worst = std::max(worst, d / first);
    }
    return worst;
}

// The system's own motion term and its Jacobians agree: the linear field is
// carried exactly with a fixed step, and the second Newton correction of
// each step is only what the iterative solver leaves.
TEST_F(MovingRun, AFixedStepTranslationCarriesTheFieldExactly) {
    for (int order : {1, 2}) {
        SCOPED_TRACE("ORDER " + std::to_string(order));
        const std::string name = "translated" + std::to_string(order);
        const std::string text = printed(translated_square(order), name, "_1");
        // Everything is linear in x and t: rounding and the Newton tolerance.
        EXPECT_NEAR(reported(text, "err"), 0, 1e-9) << text;
        // [0.2, 1.2] x [0, 1].
        EXPECT_NEAR(reported(text, "ix"), 0.7, 2e-6) << text;
        // A Jacobian that misses the motion term's dependence leaves a
        // linear decay (ratio 0.1 and more, growth at first); a matching one
        // leaves the solver's tolerance, some 1e-5 of the first correction.
        const double ratio = worst_newton_ratio(file(name + "_debug.txt"));
        EXPECT_GT(ratio, 0);
        EXPECT_LT(ratio, 1e-3);
    }
}

}  // namespace
