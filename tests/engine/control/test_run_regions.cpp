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

}  // namespace
