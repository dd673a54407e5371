// Whole runs of extruded 3-D scripts: the unit square extruded through
// z = 0, 0.5 and 1 (two layers), with conditions on the sheets, on the
// sidewalls of every layer and on the sidewalls of one layer only, against
// solutions that the quadratic or cubic basis holds exactly.

#include <cmath>
#include <string>

#include "BatchRunTesting.h"

namespace {

/// The script of one case: `conditions` stands in the BOUNDARIES section
/// before the region, `region` is the region's parameter lines and `path`
/// its boundary path; the equation is div(k*grad(u)) = `source`, solved at
/// `order` with the value g = `exact`.
std::string cube_script(const std::string& source, const std::string& conditions,
                        const std::string& region, const std::string& path,
                        const std::string& order = "2",
                        const std::string& exact = "x^2 + y^2 + z^2") {
    return "TITLE 'extruded cube'\nCOORDINATES\n  CARTESIAN3\nSELECT\n  ORDER = " + order +
           "\nVARIABLES\n  u\nDEFINITIONS\n  k = 1\n  g = " + exact +
           "\nEQUATIONS\n  u: div(k*grad(u)) = " + source +
           "\nEXTRUSION\n  SURFACE 'bottom' z = 0\n  LAYER 'lower'\n"
           "  SURFACE 'middle' z = 0.5\n  LAYER 'upper'\n  SURFACE 'top' z = 1\n"
           "BOUNDARIES\n" +
           conditions + "  REGION 'box'\n" + region + "    START(0, 0) " + path +
           "\nPLOTS\n  SUMMARY PRINT\n    REPORT INTEGRAL(u) AS \"total\"\n"
           "    REPORT INTEGRAL(u, \"upper\") AS \"upper\"\n"
           "    REPORT INTEGRAL(u, \"box\", \"lower\") AS \"lower\"\n"
           "    REPORT SURF_INTEGRAL(u, \"top\") AS \"top\"\n"
           "    REPORT EVAL(u, 0.3, 0.6, 0.9) AS \"p1\"\n"
           "    REPORT EVAL(u, 0.7, 0.2, 0.25) AS \"p2\"\nEND\n";
}

double quadratic(double x, double y, double z) {
    return x * x + y * y + z * z;
}

double cubic(double x, double y, double z) {
    return x * x * x + y * y * y + z * z * z;
}

/// u = z in the lower layer (k = 1) and 1/2 + (z - 1/2)/2 in the upper one
/// (k = 2): the flux k du/dz = 1 passes the middle sheet unchanged.
double two_layers(double, double, double z) {
    return z <= 0.5 ? z : 0.5 + (z - 0.5) / 2;
}

struct ExtrudedCase {
    const char* name;
    std::string script;
    double (*exact)(double, double, double);
    double total, upper, lower, top;
};

class ExtrudedRun : public BuiltStagesRunTest,
                    public ::testing::WithParamInterface<ExtrudedCase> {};

TEST_P(ExtrudedRun, EveryFaceConditionReachesTheSolver) {
    // Each case fixes u only where it says and lets the natural conditions
    // carry the rest: a condition of a sheet or a sidewall that did not reach
    // the solver leaves the run stopped or the answer off by far more than
    // the tolerance. The basis holds the solution exactly, so only the print
    // (7 digits) and the linear solver's stopping test limit the match.
    const ExtrudedCase& c = GetParam();
    const std::string text = printed(c.script, c.name);
    ASSERT_FALSE(text.empty()) << file(std::string(c.name) + "_log.txt");
    const double tolerance = 1e-5;
    EXPECT_NEAR(reported(text, "total"), c.total, tolerance);
    EXPECT_NEAR(reported(text, "upper"), c.upper, tolerance);
    EXPECT_NEAR(reported(text, "lower"), c.lower, tolerance);
    EXPECT_NEAR(reported(text, "top"), c.top, tolerance);
    EXPECT_NEAR(reported(text, "p1"), c.exact(0.3, 0.6, 0.9), tolerance);
    EXPECT_NEAR(reported(text, "p2"), c.exact(0.7, 0.2, 0.25), tolerance);
}

const std::string value_path = "VALUE(u) = g LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE";
/// Outward fluxes of x^2 + y^2 + z^2: 0 on x = 0 and y = 0, 2 on x = 1 and y = 1.
const std::string natural_path =
    "NATURAL(u) = 0 LINE TO (1, 0) NATURAL(u) = 2 LINE TO (1, 1) TO (0, 1) ";

// The integral of x^2 + y^2 + z^2 over a layer from z1 to z2 of the unit
// square: (1/3 + 1/3)(z2 - z1) + (z2^3 - z1^3)/3; 1 over the cube.
constexpr double upper_quadratic = (2.0 / 3) * 0.5 + (1 - 0.125) / 3;
constexpr double lower_quadratic = (2.0 / 3) * 0.5 + 0.125 / 3;
// The top sheet's integral of x^2 + y^2 + 1.
constexpr double top_quadratic = 2.0 / 3 + 1;
// The same for x^3 + y^3 + z^3: (1/4 + 1/4)(z2 - z1) + (z2^4 - z1^4)/4 over a
// layer, 3/4 over the cube, and 1/4 + 1/4 + 1 on the top sheet.
constexpr double upper_cubic = 0.5 * 0.5 + (1 - 1.0 / 16) / 4;
constexpr double lower_cubic = 0.5 * 0.5 + (1.0 / 16) / 4;
constexpr double top_cubic = 1.5;
/// Outward fluxes of x^3 + y^3 + z^3: 0 on x = 0 and y = 0, 3 on x = 1 and y = 1.
const std::string natural_cubic_path =
    "NATURAL(u) = 0 LINE TO (1, 0) NATURAL(u) = 3 LINE TO (1, 1) TO (0, 1) ";

INSTANTIATE_TEST_SUITE_P(
    Cube, ExtrudedRun,
    ::testing::Values(
        ExtrudedCase{"values",
                     cube_script("6",
                                 "  SURFACE 'bottom' VALUE(u) = g\n"
                                 "  SURFACE 'top' VALUE(u) = g\n",
                                 "", value_path),
                     quadratic, 1, upper_quadratic, lower_quadratic, top_quadratic},
        ExtrudedCase{"naturals",
                     cube_script("6",
                                 "  SURFACE 'bottom' VALUE(u) = g\n"
                                 "  SURFACE 'top' NATURAL(u) = 2\n",
                                 "", natural_path + "VALUE(u) = g LINE TO CLOSE"),
                     quadratic, 1, upper_quadratic, lower_quadratic, top_quadratic},
        // Only the lower layer's wall x = 0 fixes u: sheet and layer-wall
        // conditions alike.
        ExtrudedCase{
            "one_wall",
            cube_script("6",
                        "  SURFACE 'bottom' NATURAL(u) = 0\n"
                        "  SURFACE 'top' NATURAL(u) = 2\n",
                        "",
                        natural_path + "NATURAL(u) = 0 LAYER 'lower' VALUE(u) = g LINE TO CLOSE"),
            quadratic, 1, upper_quadratic, lower_quadratic, top_quadratic},
        // A definition of the upper layer alone: each layer is a region of
        // the analysis with its own parameters.
        ExtrudedCase{
            "layer_k",
            cube_script("0",
                        "  SURFACE 'bottom' VALUE(u) = 0\n"
                        "  SURFACE 'top' VALUE(u) = 0.75\n",
                        "    LAYER 'upper' k = 2\n", "LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE"),
            two_layers, 0.4375, 0.3125, 0.125, 0.75},
        // The cubic basis (the default order) holds a cubic exactly: a leg or
        // face function oriented differently in the two cells that share it
        // leaves the solution off by percent.
        ExtrudedCase{"cubic_values",
                     cube_script("6*(x + y + z)",
                                 "  SURFACE 'bottom' VALUE(u) = g\n"
                                 "  SURFACE 'top' VALUE(u) = g\n",
                                 "", value_path, "3", "x^3 + y^3 + z^3"),
                     cubic, 0.75, upper_cubic, lower_cubic, top_cubic},
        ExtrudedCase{"cubic_naturals",
                     cube_script("6*(x + y + z)",
                                 "  SURFACE 'bottom' VALUE(u) = g\n"
                                 "  SURFACE 'top' NATURAL(u) = 3\n",
                                 "", natural_cubic_path + "VALUE(u) = g LINE TO CLOSE", "3",
                                 "x^3 + y^3 + z^3"),
                     cubic, 0.75, upper_cubic, lower_cubic, top_cubic}),
    [](const ::testing::TestParamInfo<ExtrudedCase>& info) { return info.param.name; });

}  // namespace

namespace {

/// A quarter turn of the square 0 <= a <= 1, 1 <= r <= 2 of the base plane
/// about the system's axis (a along the axis, r the radius), with
/// u = x^2 + y^2 + z^2 on every face, as in `cube_script`.
std::string quarter_turn(const char* system, const char* path, const char* point) {
    return std::string("TITLE 'quarter turn'\nCOORDINATES\n  ") + system +
           "\nSELECT\n  ORDER = 2\nVARIABLES\n  u\nDEFINITIONS\n  g = x^2 + y^2 + z^2\n"
           "EQUATIONS\n  u: div(grad(u)) = 6\nROTATION\n  SURFACE 'start' Z = 0\n"
           "  LAYER 'shell'\n  SURFACE 'end' Z = 90\nBOUNDARIES\n"
           "  SURFACE 'start' VALUE(u) = g\n  SURFACE 'end' VALUE(u) = g\n  REGION 1\n"
           "    START" +
           path +
           "\nPLOTS\n  SUMMARY PRINT\n    REPORT INTEGRAL(1) AS \"volume\"\n"
           "    REPORT INTEGRAL(u) AS \"total\"\n"
           "    REPORT SURF_INTEGRAL(1, \"end\") AS \"end\"\n"
           "    REPORT EVAL(u, " +
           point + ") AS \"p1\"\nEND\n";
}

struct AxialCase {
    const char* name;
    std::string script;
    double px, py, pz;  ///< The point of "p1".
};

class AxialRun : public BuiltStagesRunTest, public ::testing::WithParamInterface<AxialCase> {};

TEST_P(AxialRun, AQuarterTurnHoldsItsVolumeAndSolution) {
    // The sheets are half-planes through the axis and the walls cylinders
    // and annuli in the volume's own coordinates: the volume is
    // (pi/2)(2^2 - 1^2)/2 = 3 pi/4, and u = x^2 + y^2 + z^2 integrates to
    // (pi/2)(1/3 * 3/2 + 15/4) = 17 pi/8. The quadratic basis holds u, so
    // what is left is the curved cells' third-order fit to the cylinders:
    // 2e-7 and 1e-6 relative at the default NGRID, held here to 2e-5. The
    // end sheet is flat (area 1) and a point value is exact to the print.
    const AxialCase& c = GetParam();
    const std::string text = printed(c.script, c.name);
    ASSERT_FALSE(text.empty()) << file(std::string(c.name) + "_log.txt");
    const double pi = std::acos(-1.0);
    EXPECT_NEAR(reported(text, "volume"), 3 * pi / 4, 2e-5 * 3 * pi / 4);
    EXPECT_NEAR(reported(text, "total"), 17 * pi / 8, 2e-5 * 17 * pi / 8);
    EXPECT_NEAR(reported(text, "end"), 1, 1e-5);
    EXPECT_NEAR(reported(text, "p1"), c.px * c.px + c.py * c.py + c.pz * c.pz, 1e-5);
}

INSTANTIATE_TEST_SUITE_P(
    Rotation, AxialRun,
    ::testing::Values(
        AxialCase{"about_x",
                  quarter_turn("XCYLINDER3",
                               "(0, 1) VALUE(u) = g LINE TO (1, 1) TO (1, 2) TO (0, 2) TO CLOSE",
                               "0.5, 1.2, 0.6"),
                  0.5, 1.2, 0.6},
        AxialCase{"about_y",
                  quarter_turn("YCYLINDER3",
                               "(1, 0) VALUE(u) = g LINE TO (2, 0) TO (2, 1) TO (1, 1) TO CLOSE",
                               "1.2, 0.5, 0.6"),
                  1.2, 0.5, 0.6}),
    [](const ::testing::TestParamInfo<AxialCase>& info) { return info.param.name; });

}  // namespace
