// Whole runs of scripts with several regions, holes, interior and contact
// boundaries, against piecewise exact solutions, read back from the
// summary's print file.

#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>

#include "BatchRunTesting.h"

namespace {

class RegionRun : public BuiltStagesRunTest {
protected:
    /// Runs the script; the summary's " label= value" lines by label.
    std::map<std::string, double> reported(const std::string& script, const std::string& name) {
        run(script, name);
        std::map<std::string, double> values;
        std::istringstream in(file(name + ".p01"));
        std::string line;
        while (std::getline(in, line)) {
            const size_t eq = line.find('=');
            if (eq == std::string::npos || line.rfind(" ", 0) != 0) continue;
            const std::string label = line.substr(1, eq - 1);
            char* end = nullptr;
            const double v = std::strtod(line.c_str() + eq + 1, &end);
            if (end != line.c_str() + eq + 1) values[label] = v;
        }
        return values;
    }
    /// The value reported under the label; fails the test when none was.
    static double at(const std::map<std::string, double>& values, const std::string& label) {
        auto it = values.find(label);
        EXPECT_NE(it, values.end()) << "no value for " << label;
        return it == values.end() ? NAN : it->second;
    }
};

/// div(grad(u)) = 4 on (0,2)^2 less the excluded square (0.5,1.5)^2, with
/// u = x^2 + y^2 on the outer boundary and its outward flux on the hole's
/// sides: the quadratic basis holds the exact solution.
const char* square_with_hole =
    "TITLE 'hole'\nSELECT\n  ORDER = 2\nVARIABLES\n  u\nEQUATIONS\n  u: div(grad(u)) = 4\n"
    "BOUNDARIES\n  REGION 1\n    START(0,0) VALUE(u) = x^2 + y^2\n"
    "    LINE TO (2,0) TO (2,2) TO (0,2) TO CLOSE\n"
    "  EXCLUDE 'hole'\n    START(0.5,0.5) NATURAL(u) = 1 LINE TO (1.5,0.5)\n"
    "    NATURAL(u) = -3 LINE TO (1.5,1.5) TO (0.5,1.5)\n    NATURAL(u) = 1 LINE TO CLOSE\n"
    "PLOTS\n  SUMMARY PRINT\n    REPORT INTEGRAL(u) AS \"total\"\n"
    "    REPORT EVAL(u, 0.8, 0.5) AS \"b1\"\n    REPORT EVAL(u, 1.2, 0.5) AS \"b2\"\n"
    "    REPORT EVAL(u, 1, 0.497) AS \"b3\"\n    REPORT VAL(u, 1.3, 0.5) AS \"b4\"\n"
    "    REPORT EVAL(u, 1.5, 0.8) AS \"b5\"\nEND\n";

TEST_F(RegionRun, PointValuesBesideAHoleAreTheSolutionThere) {
    // Points on or next to the hole's sides are where a walk from the
    // finder's box ends at the hole: the value must come from the cell that
    // holds the point. The basis reproduces the solution, so only the print
    // precision (7 digits) limits the match.
    const auto v = reported(square_with_hole, "hole");
    ASSERT_FALSE(v.empty()) << file("hole_log.txt");
    EXPECT_NEAR(at(v, "total"), 8.5, 1e-5);
    const struct {
        const char* label;
        double x, y;
    } points[] = {
        {"b1", 0.8, 0.5}, {"b2", 1.2, 0.5}, {"b3", 1, 0.497}, {"b4", 1.3, 0.5}, {"b5", 1.5, 0.8}};
    for (const auto& p : points) {
        SCOPED_TRACE(p.label);
        EXPECT_NEAR(at(v, p.label), p.x * p.x + p.y * p.y, 1e-5);
    }
}

/// div(grad(u)) + 1 = 0 on the disc r < 2, u = 0 on r = 2, with the core
/// r < 1 behind a contact resistance R = 1/2 (JUMP is this side's value less
/// the other's, so CONTACT(u) = JUMP(u)/R lets the flux -du/dr = r/2 through
/// with the core hotter by R/2): u = (4 - r^2)/4 in the shell and
/// 1 + (1 - r^2)/4 in the core.
const char* contact_core =
    "TITLE 'core'\nSELECT\n  ORDER = 2\n  ERRLIM = 1e-4\nVARIABLES\n  u\nDEFINITIONS\n  R = 0.5\n"
    "EQUATIONS\n  u: div(grad(u)) + 1 = 0\nBOUNDARIES\n  REGION 1 'shell'\n"
    "    START(2,0) VALUE(u) = 0 ARC(CENTER=0,0) ANGLE=360\n  REGION 2 'core'\n"
    "    START(1,0) CONTACT(u) = JUMP(u)/R ARC(CENTER=0,0) ANGLE=360\n"
    "PLOTS\n  SUMMARY PRINT\n    REPORT EVAL(u, 0, 0) AS \"center\"\n"
    "    REPORT EVAL(u, 0.999, 0) AS \"inside\"\n    REPORT EVAL(u, 1.001, 0) AS \"outside\"\n"
    "    REPORT INTEGRAL(u, 'core') AS \"core\"\n    REPORT INTEGRAL(u, 'shell') AS "
    "\"shell\"\nEND\n";

TEST_F(RegionRun, AContactCoreKeepsItsJumpThroughRegrids) {
    // The error limit makes the run refine cells along the contact circle,
    // splitting contact sides and their images. The arcs are meshed by
    // curved quadratic cells; 1e-4 is well above what the refined mesh
    // leaves of the geometry and the quadratic solution.
    const auto v = reported(contact_core, "core");
    ASSERT_FALSE(v.empty()) << file("core_log.txt");
    EXPECT_NE(file("core_log.txt").find("GRID 2 "), std::string::npos);
    const double r_in = 0.999, r_out = 1.001;
    EXPECT_NEAR(at(v, "center"), 1.25, 1e-4);
    EXPECT_NEAR(at(v, "inside"), 1 + (1 - r_in * r_in) / 4, 1e-4);
    EXPECT_NEAR(at(v, "outside"), (4 - r_out * r_out) / 4, 1e-4);
    // Both integrals are 9 pi / 8.
    EXPECT_NEAR(at(v, "core"), 9 * M_PI / 8, 1e-4);
    EXPECT_NEAR(at(v, "shell"), 9 * M_PI / 8, 1e-4);
}

/// Piecewise exact solutions across region boundaries: each script with the
/// values it must report. Every solution is piecewise linear or quadratic in
/// x alone, which the quadratic basis holds exactly on straight cells, so
/// only the print precision (7 digits) limits the match.
TEST_F(RegionRun, PiecewiseExactSolutionsAcrossRegions) {
    const std::string head = "TITLE 'pieces'\nSELECT\n  ORDER = 2\nVARIABLES\n  u\n";
    // The strip (0,2)x(0,1) with u = 0 at x = 0, insulated top and bottom.
    const std::string left = "    START(0,0) NATURAL(u) = 0 LINE TO (1,0)\n";
    const std::string left_end =
        "    NATURAL(u) = 0 LINE TO (0,1)\n    VALUE(u) = 0 LINE TO CLOSE\n";
    const std::string right = "    START(1,0) NATURAL(u) = 0 LINE TO (2,0)\n";
    const struct Case {
        const char* name;
        std::string script;
        std::map<std::string, double> expected;
    } cases[] = {
        // Materials k = 1, s = 2 and k = 2, s = 0, u = 0 at x = 2: u = -x^2
        // + 4x/3, then (2 - x)/3.
        {"materials",
         head +
             "MATERIALS\n  'soft' : k = 1  s = 2\n  'hard' : k = 2  s = 0\n"
             "EQUATIONS\n  u: div(k*grad(u)) + s = 0\nBOUNDARIES\n  REGION 1\n"
             "    USE MATERIAL 'soft'\n" +
             left + "    LINE TO (1,1)\n" + left_end + "  REGION 2\n    USE MATERIAL 'HARD'\n" +
             right +
             "    VALUE(u) = 0 LINE TO (2,1)\n    NATURAL(u) = 0 LINE TO (1,1)\n"
             "    LINE TO CLOSE\nPLOTS\n  SUMMARY PRINT\n    REPORT EVAL(u, 1, 0.5) AS \"mid\"\n"
             "    REPORT INTEGRAL(u, 1) AS \"one\"\n    REPORT INTEGRAL(u, 2) AS \"two\"\nEND\n",
         {{"mid", 1.0 / 3}, {"one", 1.0 / 3}, {"two", 1.0 / 6}}},
        // A contact of resistance 1/2 at x = 1 and u = 3 at x = 2: slope 6/5
        // on both sides, a rise of 3/5 across the contact.
        {"contact",
         head +
             "DEFINITIONS\n  R = 0.5\nEQUATIONS\n  u: div(grad(u)) = 0\nBOUNDARIES\n"
             "  REGION 1 'left'\n" +
             left +
             "    LABEL 'mid'\n    CONTACT(u) = JUMP(u)/R LINE TO (1,1)\n"
             "    ENDLABEL 'mid'\n" +
             left_end + "  REGION 2\n" + right +
             "    VALUE(u) = 3 LINE TO (2,1)\n    NATURAL(u) = 0 LINE TO (1,1)\n"
             "    LINE TO CLOSE\nPLOTS\n  SUMMARY PRINT\n"
             "    REPORT EVAL(u, 0.999, 0.5) AS \"before\"\n"
             "    REPORT EVAL(u, 1.001, 0.5) AS \"after\"\n"
             "    REPORT LINE_INTEGRAL(JUMP(u), 'mid', 'left') AS \"jump\"\n"
             "    REPORT INTEGRAL(u, 2) AS \"two\"\nEND\n",
         {{"before", 1.2 * 0.999}, {"after", 1.2 * 1.001 + 0.6}, {"jump", -0.6}, {"two", 2.4}}},
        // u lives in region 1 only, with the flux 1 out through x = 1; v
        // spans both regions with v = 2 at x = 2: u = x, v = x.
        {"inactive",
         "TITLE 'inactive'\nSELECT\n  ORDER = 2\nVARIABLES\n  u\n  v\nEQUATIONS\n"
         "  u: div(grad(u)) = 0\n  v: div(grad(v)) = 0\nBOUNDARIES\n  REGION 1\n"
         "    START(0,0) LINE TO (1,0)\n    NATURAL(u) = 1 LINE TO (1,1)\n"
         "    NATURAL(u) = 0 LINE TO (0,1)\n    VALUE(u) = 0 VALUE(v) = 0 LINE TO CLOSE\n"
         "  REGION 2\n    INACTIVE(u)\n    START(1,0) LINE TO (2,0)\n"
         "    VALUE(v) = 2 LINE TO (2,1)\n    NATURAL(v) = 0 LINE TO (1,1)\n    LINE TO CLOSE\n"
         "PLOTS\n  SUMMARY PRINT\n    REPORT INTEGRAL(u, 1) AS \"u\"\n"
         "    REPORT INTEGRAL(v) AS \"v\"\n    REPORT INTEGRAL(u*v, 1) AS \"uv\"\nEND\n",
         {{"u", 0.5}, {"v", 2}, {"uv", 1.0 / 3}}},
        // Periodic in y across two regions of conductivity 1 and 2 split at
        // x = 1/2, u = 0 at x = 0 and 3 at x = 1: the flux is 4.
        {"periodic",
         head + "DEFINITIONS\n  k\nEQUATIONS\n  u: div(k*grad(u)) = 0\nBOUNDARIES\n"
                "  REGION 1 'a'\n    k = 1\n    START(0,0) LINE TO (0.5,0) TO (0.5,1)\n"
                "    PERIODIC(x, y-1) LINE TO (0,1)\n    VALUE(u) = 0 LINE TO CLOSE\n"
                "  REGION 2 'b'\n    k = 2\n    START(0.5,0) LINE TO (1,0)\n"
                "    VALUE(u) = 3 LINE TO (1,1)\n    PERIODIC(x, y-1) LINE TO (0.5,1)\n"
                "    NOBC(u) LINE TO CLOSE\nPLOTS\n  SUMMARY PRINT\n"
                "    REPORT EVAL(u, 0.5, 0) AS \"mid\"\n    REPORT INTEGRAL(u, 'a') AS \"a\"\n"
                "    REPORT INTEGRAL(u, 'b') AS \"b\"\nEND\n",
         {{"mid", 2}, {"a", 0.5}, {"b", 1.25}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto v = reported(c.script, c.name);
        ASSERT_FALSE(v.empty()) << file(std::string(c.name) + "_log.txt");
        for (const auto& [label, exact] : c.expected)
            EXPECT_NEAR(at(v, label), exact, 1e-5) << label;
    }
}

/// Regions bounded by a CURVE long enough to be cut into pieces at joints of
/// their own: each piece must mesh as the part of the curve it follows, so
/// the meshed area is the drawn one. Curved quadratic cells follow the
/// circle to far better than the 1e-5 relative tolerance.
TEST_F(RegionRun, CurvesCutIntoPiecesMeshTheDrawnArea) {
    const std::string head =
        "TITLE 'cut'\nSELECT\n  ORDER = 2\nVARIABLES\n  u\nEQUATIONS\n  u: div(grad(u)) = 4\n"
        "BOUNDARIES\n  REGION 1\n";
    const std::string tail = "PLOTS\n  SUMMARY PRINT\n    REPORT INTEGRAL(1) AS \"area\"\nEND\n";
    const struct Case {
        const char* name;
        const char* path;
        double area;
    } cases[] = {
        {"sector",
         "    START(0,0) VALUE(u) = x^2 + y^2 LINE TO (1,0)\n"
         "    CURVE(x^2 + y^2 = 1) BY(+y) TO (cos(2*pi/3), sin(2*pi/3))\n    LINE TO CLOSE\n",
         M_PI / 3},
        {"half",
         "    START(-1,0) VALUE(u) = x^2 + y^2 LINE TO (1,0)\n"
         "    CURVE(x^2 + y^2 = 1) BY(+y) TO (-1,0)\n",
         M_PI / 2},
        // A long quarter circle: its length once asked for eleven pieces.
        {"quarter",
         "    START(0,0) VALUE(u) = x^2 + y^2 LINE TO (10,0)\n"
         "    CURVE(x^2 + y^2 = 100) BY(+y) TO (0,10)\n    LINE TO CLOSE\n",
         25 * M_PI},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto v = reported(head + c.path + tail, c.name);
        ASSERT_FALSE(v.empty()) << file(std::string(c.name) + "_log.txt");
        EXPECT_NEAR(at(v, "area"), c.area, 1e-5 * c.area);
    }
}

}  // namespace
