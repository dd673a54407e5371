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

}  // namespace
