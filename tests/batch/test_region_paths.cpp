// Whole runs of regions drawn as several paths, of region and path names
// as the selectors of 3-D integrals, and of region boundaries that are open
// or enclose nothing.

#include <cmath>
#include <string>
#include <vector>

#include "ProgramTesting.h"

namespace {

/// Runs `script` as name.pde; the values of its summary, or "" when the
/// run failed (the output is then in the test's report).
std::string summary_of(const std::string& name, const std::string& script) {
    ProgramFolder folder;
    write_text(folder.path / (name + ".pde"), script);
    const ProgramRun run = run_program(folder.path, {"-S", name}, 240);
    EXPECT_FALSE(run.timed_out) << run.out;
    EXPECT_EQ(run.status, 0) << run.out;
    return read_text(folder.path / (name + "_output") / (name + ".p01"));
}

/// The number printed after " label=" in a summary; NaN when absent.
double reported(const std::string& text, const std::string& label) {
    const size_t at = text.find(" " + label + "=");
    if (at == std::string::npos) return std::nan("");
    return std::stod(text.substr(at + label.size() + 2));
}

/// The error line of a failed run with `script`.
void expect_refused(const std::string& script, const std::string& message) {
    ProgramFolder folder;
    write_text(folder.path / "bad.pde", script);
    const ProgramRun run = run_program(folder.path, {"-S", "bad"}, 240);
    EXPECT_FALSE(run.timed_out) << run.out;
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_NE(run.out.find("***** " + message), std::string::npos) << run.out;
}

/// The square 0 <= z <= 1, 0 <= r <= 1 about the axis r = 0 with
/// div(grad(u)) = -4, u = 0 on the cylinder r = 1 and no flux through the
/// ends: u = 1 - r^2, which the quadratic basis holds exactly. `paths` is
/// its boundary.
std::string axisymmetric(const std::string& paths) {
    return "TITLE 'paths'\nCOORDINATES\n  XCYLINDER('Z','R')\nSELECT\n  ORDER = 2\n"
           "VARIABLES\n  u\nEQUATIONS\n  u: div(grad(u)) + 4 = 0\nBOUNDARIES\n  REGION 1\n" +
           paths +
           "PLOTS\n  SUMMARY PRINT\n    REPORT EVAL(u, 0.5, 0.5) AS \"mid\"\n"
           "    REPORT INTEGRAL(u) AS \"total\"\nEND\n";
}

// A boundary written as paths that meet end to end is one boundary, whatever
// the order and direction of its paths: u = 1 - r^2, so u = 3/4 at r = 1/2
// and the integral of u over the volume is 2 pi (1/2 - 1/4) = pi/2.
TEST(SeveralPaths, BoundAnAxisymmetricSquareAsOnePathDoes) {
    const struct {
        const char* what;
        std::string paths;
    } cases[] = {
        {"one path",
         "    START(0,0) LINE TO (1,0) TO (1,1) VALUE(u) = 0 LINE TO (0,1)\n"
         "    NATURAL(u) = 0 LINE TO CLOSE\n"},
        {"three paths end to end",
         "    START 'axis' (0,0) LINE TO (1,0)\n    START 'end' (1,0) LINE TO (1,1)\n"
         "    START 'rest' (1,1) VALUE(u) = 0 LINE TO (0,1) NATURAL(u) = 0 LINE TO (0,0)\n"},
        {"three paths out of order, one reversed",
         "    START 'rest' (0,0) LINE TO (0,1) VALUE(u) = 0 LINE TO (1,1)\n"
         "    START 'axis' (0,0) LINE TO (1,0)\n    START 'end' (1,1) LINE TO (1,0)\n"},
    };
    const double pi = std::acos(-1.0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string text = summary_of("paths", axisymmetric(c.paths));
        // Exact but for the six printed decimals and the curved metric's
        // quadrature, well below 1e-5.
        EXPECT_NEAR(reported(text, "mid"), 0.75, 1e-5) << text;
        EXPECT_NEAR(reported(text, "total"), pi / 2, 1e-5) << text;
    }
}

/// The unit square extruded from z = 0 to z = 1 with u = g = x^2 + y^2 +
/// z^2 on every face: div(grad(u)) = 6 and u = g exactly at ORDER 2. `base`
/// is the square's boundary; the flux of u through its side x = 1 is the
/// integral of du/dx = 2 over that unit face.
std::string extruded(const std::string& base, const std::string& extra = "") {
    return "TITLE 'cube'\nCOORDINATES\n  CARTESIAN3\nSELECT\n  ORDER = 2\nVARIABLES\n  u\n"
           "DEFINITIONS\n  g = x^2 + y^2 + z^2\nEQUATIONS\n  u: div(grad(u)) = 6\n"
           "EXTRUSION\n  SURFACE 'bottom' Z = 0\n  LAYER 'lower'\n  SURFACE 'top' Z = 1\n"
           "BOUNDARIES\n  SURFACE 'bottom' VALUE(u) = g\n  SURFACE 'top' VALUE(u) = g\n"
           "  REGION 1\n" +
           base + extra +
           "PLOTS\n  SUMMARY PRINT\n    REPORT INTEGRAL(u) AS \"total\"\n"
           "    REPORT SURF_INTEGRAL(normal(grad(u)), 'east') AS \"east\"\nEND\n";
}

// The walls of a base drawn as one path per side, and the wall of one side
// named by its path or by a LABEL around it: the flux through x = 1 is 2
// and the integral of u over the cube 1.
TEST(SeveralPaths, BoundAnExtrudedCubeWhoseSideIsSelectedByItsName) {
    const struct {
        const char* what;
        std::string base;
    } cases[] = {
        {"four paths, one per side",
         "    START 'south' (0,0) VALUE(u) = g LINE TO (1,0)\n"
         "    START 'east' (1,0) VALUE(u) = g LINE TO (1,1)\n"
         "    START 'north' (1,1) VALUE(u) = g LINE TO (0,1)\n"
         "    START 'west' (0,1) VALUE(u) = g LINE TO (0,0)\n"},
        {"one path with a label on a side",
         "    START(0,0) VALUE(u) = g LINE TO (1,0)\n"
         "    LABEL 'east' LINE TO (1,1) ENDLABEL 'east' LINE TO (0,1) TO CLOSE\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string text = summary_of("cube", extruded(c.base));
        EXPECT_NEAR(reported(text, "east"), 2, 1e-5) << text;
        EXPECT_NEAR(reported(text, "total"), 1, 1e-5) << text;
    }
}

// A path of the script runs on every surface of the extrusion: the line
// integral along it on a surface, named or numbered, is the one along that
// surface's copy. The square's rim is 4 long, so z along it is 4 z of the
// surface.
TEST(SeveralPaths, ALineIntegralRunsAlongThePathOnTheSurfaceNamed) {
    const std::string text = summary_of(
        "rims",
        "TITLE 'rims'\nCOORDINATES\n  CARTESIAN3\nSELECT\n  NGRID = 4\nEXTRUSION\n"
        "  SURFACE 'bottom' Z = 0\n  LAYER 'lower'\n  SURFACE 'middle' Z = 0.5\n"
        "  LAYER 'upper'\n  SURFACE 'top' Z = 1\nBOUNDARIES\n"
        "  REGION 1\n    START 'rim' (0,0) LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
        "PLOTS\n  SUMMARY PRINT\n    REPORT LINE_INTEGRAL(z, 'rim', 'bottom') AS \"bottom\"\n"
        "    REPORT LINE_INTEGRAL(z, 'rim', 'middle') AS \"middle\"\n"
        "    REPORT LINE_INTEGRAL(z, 'rim', 'top') AS \"top\"\n"
        "    REPORT LINE_INTEGRAL(z, 'rim', 3) AS \"third\"\n"
        "    REPORT LINE_INTEGRAL(1, 'rim', 'top') AS \"length\"\nEND\n");
    const struct {
        const char* label;
        double value;
    } expected[] = {{"bottom", 0}, {"middle", 2}, {"top", 4}, {"third", 4}, {"length", 4}};
    for (const auto& e : expected)
        EXPECT_NEAR(reported(text, e.label), e.value, 1e-9) << e.label << "\n" << text;
}

// A region that the upper layer alone holds, selected by its name, is the
// region selected by its number: u = 1 over a quarter of the square in the
// upper half, 1/8.
TEST(RegionNames, SelectARegionOfOneLayerAsItsNumberDoes) {
    const std::string text = summary_of(
        "limited",
        "TITLE 'limited'\nCOORDINATES\n  CARTESIAN3\nVARIABLES\n  u\nEQUATIONS\n"
        "  u: div(grad(u)) = 0\nEXTRUSION\n  SURFACE 'bottom' Z = 0\n  LAYER 'lower'\n"
        "  SURFACE 'middle' Z = 0.5\n  LAYER 'upper'\n  SURFACE 'top' Z = 1\nBOUNDARIES\n"
        "  REGION 1\n    START(0,0) VALUE(u) = 1 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
        "  LIMITED REGION 2 'block'\n    LAYER 'upper'\n"
        "    START(0,0) LINE TO (0.5,0) TO (0.5,0.5) TO (0,0.5) TO CLOSE\n"
        "PLOTS\n  SUMMARY PRINT\n    REPORT INTEGRAL(u, 'block') AS \"byname\"\n"
        "    REPORT INTEGRAL(u, 2) AS \"bynumber\"\n"
        "    REPORT INTEGRAL(u, 'block', 'upper') AS \"layer\"\nEND\n");
    for (const char* label : {"byname", "bynumber", "layer"})
        EXPECT_NEAR(reported(text, label), 0.125, 1e-6) << label << "\n" << text;
}

// Paths that leave a joint ending one edge are refused there, however many
// paths the boundary has; a region that runs out and back along its edges
// has no inside, and an extrusion refuses it at its header.
TEST(RegionBoundaries, OpenOrEmptyBoundariesAreRefusedWithTheirPlace) {
    expect_refused(axisymmetric("    START 'axis' (0,0) LINE TO (1,0)\n"
                                "    START 'end' (1,0) LINE TO (1,1)\n"
                                "    START 'rest' (1,1) VALUE(u) = 0 LINE TO (0,1)\n"),
                   "Line 14 Col 45: Region boundary path is not closed.");
    expect_refused(extruded("    START(0,0) VALUE(u) = g LINE TO (1,0) TO (1,1) TO (0,1) TO "
                            "CLOSE\n",
                            "  REGION 2\n    START(0.2,0.5) LINE TO (0.8,0.5) TO CLOSE\n"),
                   "Line 21 Col 3: Region boundary encloses no area");
}

}  // namespace
