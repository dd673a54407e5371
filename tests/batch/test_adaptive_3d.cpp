// Adaptive refinement of 3-D meshes through whole runs: a manufactured
// Gaussian u = exp(-a r^2) with its source and u on every wall, so the
// error estimate splits cells round the spot until ERRLIM holds. The meshes
// of every grid are pinned (nodes and cells as the refinement made them),
// so a faster refinement must make the same choices; the integral of u is
// checked against the exact one.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ProgramTesting.h"

namespace {

constexpr double pi = 3.14159265358979323846;

std::string number(double x) {
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", x);
    return text;
}

/// A steady quadratic run with ERRLIM 1e-3 of u = exp(-a r2) in the given
/// extruded domain, r2 a squared distance in `dims` coordinates; reports the
/// relative error of the integral of u.
std::string gaussian(const std::string& r2, int dims, int a, double exact,
                     const std::string& extrusion, const std::string& boundaries) {
    return "TITLE 'spot'\nCOORDINATES\n  CARTESIAN3\nSELECT\n  ERRLIM = 1e-3\n  ORDER = 2\n"
           "VARIABLES\n  u\nDEFINITIONS\n  a = " +
           std::to_string(a) + "\n  r2 = " + r2 +
           "\n  exact = exp(-a*r2)\nEQUATIONS\n  u: div(grad(u)) = (4*a^2*r2 - " +
           std::to_string(2 * dims) + "*a)*exact\nEXTRUSION\n" + extrusion +
           "BOUNDARIES\n  SURFACE 'bottom' VALUE(u) = exact\n  SURFACE 'top' VALUE(u) = exact\n" +
           boundaries + "PLOTS\n  SUMMARY PRINT\n    REPORT INTEGRAL(u)/" + number(exact) +
           " - 1 AS \"err\"\nEND\n";
}

/// (nodes, cells) of every "GRID" line of the log, in order.
std::vector<std::pair<int, int>> grids(const std::string& log) {
    std::vector<std::pair<int, int>> out;
    for (size_t at = log.find("GRID "); at != std::string::npos; at = log.find("GRID ", at + 1)) {
        const size_t nodes = log.find("Nodes=", at), cells = log.find("Cells=", at);
        if (nodes == std::string::npos || cells == std::string::npos) break;
        out.emplace_back(std::atoi(log.c_str() + nodes + 6), std::atoi(log.c_str() + cells + 6));
    }
    return out;
}

// The cube refines round its middle; the plate's spot lies between its
// elliptic hole and its end, where the hole's curved wall bends the cells.
TEST(Adaptive3d, RefinementMakesTheSameMeshesAndTheExactIntegral) {
    const double cube = std::pow(std::sqrt(pi / 40) * std::erf(std::sqrt(40.0) / 2), 3);
    struct Case {
        const char* name;
        std::string script;
        std::vector<std::pair<int, int>> meshes;
        double tolerance;
    } cases[] = {
        {"cube",
         gaussian("(x-0.5)^2 + (y-0.5)^2 + (z-0.5)^2", 3, 40, cube,
                  "  SURFACE 'bottom' Z = 0\n  LAYER 'cube'\n  SURFACE 'top' Z = 1\n",
                  "  REGION 1\n    START(0, 0) VALUE(u) = exact\n"
                  "    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n"),
         {{2370, 10560}, {3087, 14346}, {3570, 17174}},
         2e-4},
        // The Gaussian is below 1.2e-7 on every wall, so the plate's
        // integral is that of the whole plane times the thickness.
        {"plate with an elliptic hole",
         gaussian("(x-0.5)^2 + y^2", 2, 400, 0.2 * pi / 400,
                  "  SURFACE 'bottom' Z = 0\n  LAYER 'plate'\n  SURFACE 'top' Z = 0.2\n",
                  "  REGION 1\n    START(-1, -0.5) VALUE(u) = exact\n"
                  "    LINE TO (1, -0.5) TO (1, 0.5) TO (-1, 0.5) TO CLOSE\n"
                  "  EXCLUDE\n    START(0.3, 0) VALUE(u) = exact\n"
                  "    ARC(CENTER = 0, 0) TO (0, 0.1)\n    ARC(CENTER = 0, 0) TO (-0.3, 0)\n"
                  "    ARC(CENTER = 0, 0) TO (0, -0.1)\n    ARC(CENTER = 0, 0) TO CLOSE\n"),
         {{1572, 6575}, {2023, 8914}, {2548, 11515}, {4305, 21075}},
         2e-4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramFolder folder;
        write_text(folder.path / "spot.pde", c.script);
        const ProgramRun run = run_program(folder.path, {"-S", "spot"}, 240);
        ASSERT_EQ(run.status, 0) << run.out;
        const std::string log = read_text(folder.path / "spot_output" / "spot_log.txt");
        EXPECT_EQ(grids(log), c.meshes) << log;
        const std::string printed = read_text(folder.path / "spot_output" / "spot.p01");
        const size_t at = printed.find("err=");
        ASSERT_NE(at, std::string::npos) << printed;
        const double err = std::atof(printed.c_str() + at + 4);
        std::printf("%s: relative error of the integral %g\n", c.name, err);
        EXPECT_LT(std::fabs(err), c.tolerance);
    }
}

}  // namespace
