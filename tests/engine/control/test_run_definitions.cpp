// Whole runs of scripts whose DEFINITIONS carry the answer: parameters that
// an optimisation gives their value, staged selectors, user functions,
// tables, arrays and REPEAT loops, each against a closed form read back from
// the SUMMARY print files.

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "BatchRunTesting.h"
#include "control/DialogConsole.h"
#include "runtime/ParseError.h"

namespace {

/// The print files of a run in stage order, each as the map of its
/// " label= value" lines.
using Report = std::map<std::string, double>;

std::vector<Report> reports(const std::string& folder, const std::string& name) {
    std::vector<std::string> paths;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string file = entry.path().filename().string();
        const std::string stem = entry.path().stem().string();
        if (entry.path().extension() == ".p01" && (stem == name || stem.rfind(name + "_", 0) == 0))
            paths.push_back(entry.path().string());
    }
    // "<name>.p01" for one stage, "<name>_<stage>.p01" for several: by stage
    // number, not by text.
    auto stage = [&](const std::string& p) {
        const std::string stem = std::filesystem::path(p).stem().string();
        return stem == name ? 0 : std::stoi(stem.substr(name.size() + 1));
    };
    std::sort(paths.begin(), paths.end(),
              [&](const std::string& a, const std::string& b) { return stage(a) < stage(b); });
    std::vector<Report> out;
    for (const std::string& p : paths) {
        Report r;
        std::istringstream in(read_file(p));
        std::string line;
        while (std::getline(in, line)) {
            const size_t eq = line.find('=');
            if (eq == std::string::npos || line.empty() || line[0] != ' ') continue;
            const std::string label = line.substr(1, eq - 1);
            if (label.find(' ') != std::string::npos) continue;
            r[label] = std::stod(line.substr(eq + 1));
        }
        out.push_back(r);
    }
    return out;
}

class DefinitionRuns : public BuiltStagesRunTest {
protected:
    std::vector<Report> run_script(const std::string& script, const std::string& name) {
        StdoutCapture out;
        run(script, name);
        return reports(folder.path, name);
    }
    std::string log(const std::string& name) { return file(name + "_log.txt"); }
};

TEST_F(DefinitionRuns, AnOptimisedParameterMayBeDeclaredBareBeforeTheBoundaries) {
    // u'' = 0, u(0) = 0, u(1) = a gives u = a x; the objective (a - 0.7)^2/3
    // has its minimum at 0.7. `a` is declared without a value and first gets
    // one from the MINIMIZE statement after BOUNDARIES.
    const auto r = run_script(
        "TITLE 'fit'\nCOORDINATES\n  CARTESIAN1\nVARIABLES\n  u\nDEFINITIONS\n  a\n"
        "EQUATIONS\n  u: dxx(u) = 0\nBOUNDARIES\n  REGION 1\n"
        "    START(0) POINT VALUE(u)=0 LINE TO (1) POINT VALUE(u)=a\n"
        "PLOTS\n  SUMMARY PRINT\n    REPORT a AS \"a\"\n"
        "MINIMIZE integral((u - 0.7*x)^2) VS a(0, 1)\nEND\n",
        "fit");
    ASSERT_FALSE(r.empty()) << log("fit");
    ASSERT_TRUE(r.back().count("a")) << log("fit");
    // The search stops once the vertex values differ by less than
    // OPTERRLIM = 2e-7: (a - 0.7)^2 / 3 below 2e-7 puts a within 8e-4.
    EXPECT_NEAR(r.back().at("a"), 0.7, 1e-3) << log("fit");
}

TEST_F(DefinitionRuns, AnOptimisedLengthAfterTheBoundariesMeshesEveryStep) {
    // The bar's length L, read through H = L/2 by the boundary before the
    // MINIMIZE statement, is searched until the length is 2: every step must
    // mesh its own bar, or the objective never changes.
    const auto r = run_script(
        "TITLE 'bar'\nCOORDINATES\n  CARTESIAN1\nVARIABLES\n  u\nDEFINITIONS\n  L = 1\n"
        "  H = L/2\nEQUATIONS\n  u: dxx(u) = 0\nBOUNDARIES\n  REGION 1\n"
        "    START(0) POINT VALUE(u)=0 LINE TO (H) TO (2*H) POINT VALUE(u)=1\n"
        "PLOTS\n  SUMMARY PRINT\n    REPORT L AS \"L\"\n    REPORT INTEGRAL(1) AS \"length\"\n"
        "MINIMIZE (INTEGRAL(1) - 2)^2 VS L(1, 0.5)\nEND\n",
        "bar");
    ASSERT_FALSE(r.empty()) << log("bar");
    ASSERT_TRUE(r.back().count("L") && r.back().count("length")) << log("bar");
    // The search ends once its vertex values differ by less than
    // OPTERRLIM = 2e-7, with the vertices about 1e-3 from the optimum.
    EXPECT_NEAR(r.back().at("L"), 2.0, 5e-3) << log("bar");
    // The last mesh is the last trial's bar, to the print's six digits.
    EXPECT_NEAR(r.back().at("length"), r.back().at("L"), 1e-6) << log("bar");
}

TEST_F(DefinitionRuns, AParameterDeclaredBareAndNeverGivenIsNamedAtItsRegion) {
    // The check waits for the end of the script, but still names the region
    // header's line.
    StdoutCapture out;
    run("TITLE 'bare'\nVARIABLES\n  u\nDEFINITIONS\n  k\nEQUATIONS\n  u: div(k*grad(u)) = 1\n"
        "BOUNDARIES\n  REGION 1\n    START(0,0) VALUE(u)=0 LINE TO (1,0) TO (1,1) TO (0,1) TO "
        "CLOSE\n"
        "END\n",
        "bare");
    const std::string text = log("bare") + out.text();
    EXPECT_NE(text.find("K is undefined in region 1"), std::string::npos) << text;
    EXPECT_NE(text.find("Line 9"), std::string::npos) << text;
}

TEST_F(DefinitionRuns, AStagedOrderSolvesEachStageAtItsOwnOrder) {
    // div(grad(u)) = 4 with u = x^2 + y^2 on the unit square, on one mesh:
    // the quadratic and cubic stages reproduce u exactly, on the boundary
    // sides as inside. The staged order raises and lowers the order of the
    // kept mesh; each of its stages must match a run made at that order.
    struct Case {
        const char* name;
        std::string select, definitions;
        std::vector<int> orders;
    } cases[] = {
        {"select", "  ORDER = STAGED(1, 2, 3)\n", "", {1, 2, 3}},
        {"definitions", "", "  ORDER = STAGED(1, 3, 2)\n", {1, 3, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = std::string("order_") + c.name;
        const auto r = run_script("TITLE 'orders'\nSELECT\n  REGRID = OFF\n" + c.select +
                                      "VARIABLES\n  u\nDEFINITIONS\n" + c.definitions +
                                      "EQUATIONS\n  u: div(grad(u)) = 4\nBOUNDARIES\n  REGION 1\n"
                                      "    START(0,0) VALUE(u) = x^2 + y^2\n"
                                      "    LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
                                      "PLOTS\n  SUMMARY PRINT\n    REPORT INTEGRAL(u) AS \"int\"\n"
                                      "    REPORT EVAL(u, 0.53, 0) AS \"side\"\n"
                                      "    REPORT EVAL(u, 0.3, 0.4) AS \"inner\"\nEND\n",
                                  name);
        const std::string text = log(name);
        ASSERT_EQ(r.size(), 3u) << text;
        // The options line of each stage names the order of u.
        size_t at = 0;
        for (int order : c.orders) {
            at = text.find("(" + std::to_string(order) + ") ", at);
            EXPECT_NE(at, std::string::npos) << order << "\n" << text;
        }
        for (size_t k = 0; k < r.size(); ++k) {
            if (c.orders[k] < 2) continue;
            SCOPED_TRACE(k + 1);
            // Exact in the basis: what is left is the linear solve, which
            // stops near 1e-9.
            EXPECT_NEAR(r[k].at("int"), 2.0 / 3.0, 1e-6) << text;
            EXPECT_NEAR(r[k].at("side"), 0.53 * 0.53, 1e-6) << text;
            EXPECT_NEAR(r[k].at("inner"), 0.25, 1e-6) << text;
        }
    }
}

TEST_F(DefinitionRuns, FunctionsTablesArraysAndLoopsGiveTheirClosedForms) {
    // Tables written beside the script: x y on a 3 x 3 grid, which bilinear
    // interpolation reproduces; two tables on one axis for TABLEDEF.
    write_file(folder.path + "/xy.tbl",
               "x 3\n0 0.5 1\ny 3\n0 0.5 1\ndata\n"
               "0 0 0\n0 0.25 0.5\n0 0.5 1\n");
    write_file(folder.path + "/two.tbl", "! two tables\nx 3  0 0.5 1\ndata 1 2 3\ndata 10 20 30\n");
    const auto r = run_script(
        "TITLE 'defs'\nSELECT\n  ORDER = 2\nVARIABLES\n  u\nDEFINITIONS\n"
        "  f(p, q) = p^2 + q^2\n  g(s) = 2*s\n  k = 3\n"
        "  h = TABLE('xy.tbl')\n  TABLEDEF('two.tbl', a1, a2)\n"
        "  tb = TABULATE VS x (0, 0.5, 1) : 3*x + 1\n"
        "  tl = TABULATE VS x (0, 1) VS y (0, 1) : LIST ((1, 2), (3, 4))\n"
        "  A = ARRAY(0 BY 0.3 TO 1)\n  B = ARRAY FOR x(0, 1, 2) : x^2\n"
        "  D = ARRAY (1, u, 2*u)\n  M = MATRIX FOR x(1, 2) FOR y(1, 2, 3) : x*10 + y\n"
        "  E = ARRAY[4]\n  REPEAT i = 1 TO 4\n    E[i] = i^2\n  ENDREPEAT\n"
        "EQUATIONS\n  u: div(grad(u)) = g(k) - 2\nBOUNDARIES\n  REGION 1\n"
        "    START(0,0) VALUE(u) = f(x, y)\n    LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
        "  REPEAT j = 1 TO 2\n  REGION 'inner' + $j\n"
        "    START(0.3*j - 0.2, 0.1) LINE TO (0.3*j, 0.1) TO (0.3*j, 0.3) TO (0.3*j - 0.2, 0.3)"
        " TO CLOSE\n  ENDREPEAT\n"
        "PLOTS\n  SUMMARY PRINT\n"
        "    REPORT INTEGRAL(u) AS \"intu\"\n    REPORT g(f(1, 2)) AS \"gf\"\n"
        "    REPORT INTEGRAL(h) AS \"inth\"\n    REPORT EVAL(h, 0.3, 0.7) AS \"h\"\n"
        "    REPORT EVAL(a1, 0.25, 0.9) AS \"a1\"\n    REPORT EVAL(a2, 0.75, 0.9) AS \"a2\"\n"
        "    REPORT INTEGRAL(tb) AS \"inttb\"\n    REPORT EVAL(tl, 0.5, 0.5) AS \"tl\"\n"
        "    REPORT A[4] + 10*SIZEOF(A) AS \"A\"\n    REPORT B[3] AS \"B\"\n"
        "    REPORT INTEGRAL(D[3]) AS \"intD\"\n    REPORT M[2,3] AS \"M\"\n"
        "    REPORT SUM(i, 1, 4, E[i]) AS \"sumE\"\n"
        "    REPEAT n = 3 BY -1 TO 1\n      REPORT EVAL(u, n/4, 0.5) AS \"u\" + $n\n"
        "    ENDREPEAT\n"
        "    REPORT INTEGRAL(1, 'inner1') + INTEGRAL(1, 'inner2') AS \"inner\"\nEND\n",
        "defs");
    ASSERT_EQ(r.size(), 1u) << log("defs");
    const Report& v = r[0];
    // u = x^2 + y^2 is exact in the quadratic basis; the tables interpolate
    // linearly, which is exact for these data; the integrals of piecewise
    // polynomials of degree 2 at most are exact in the cell rules. What is
    // left is the linear solve and the six digits of the print.
    const std::pair<const char*, double> expected[] = {
        {"intu", 2.0 / 3.0}, {"gf", 10},      {"inth", 0.25}, {"h", 0.21},    {"a1", 1.5},
        {"a2", 25},          {"inttb", 2.5},  {"tl", 2.5},    {"A", 50.9},    {"B", 4},
        {"intD", 4.0 / 3.0}, {"M", 23},       {"sumE", 30},   {"u3", 0.8125}, {"u2", 0.5},
        {"u1", 0.3125},      {"inner", 0.08},
    };
    for (const auto& [label, value] : expected) {
        ASSERT_TRUE(v.count(label)) << label << "\n" << log("defs");
        EXPECT_NEAR(v.at(label), value, 2e-6 * std::max(1.0, std::fabs(value))) << label;
    }
}

TEST_F(DefinitionRuns, ABadScriptStopsWithOneMessageAtItsPlace) {
    // The batch program's own report, as its start-up installs it.
    const ScriptErrorReport before = script_error_report();
    set_script_error_report(console_script_error);
    struct Case {
        const char* definitions;
        const char* source;  ///< Right side of the equation (line 7).
        const char* report;  ///< The reported value (line 13).
        const char* expected;
    } cases[] = {
        // Raised in the assembly workers and again on the job thread: the
        // place is named once.
        {"  A = ARRAY(1, 2)", "A[0]", "1", "***** Line 7 Col 21: Index out of range \n"},
        {"  A = ARRAY(1, 2)", "1", "A[3]", "***** Line 13 Col 12: Index out of range \n"},
        {"  A = ARRAY[3] (1, 2)", "1", "1",
         "***** Line 5 Col 17: Incompatible ARRAY Length (3 : 2)"},
        {"  f(p) = p^2", "f(1, 2)", "1", "***** Line 7 Col 27: Wrong number of arguments"},
        {"  f(p) = f(p)", "1", "f(1)", "***** Line 5 Col 10: Recursive Definition of F"},
        {"  REPEAT i = 1 BY 0 TO 3 ENDREPEAT", "1", "1",
         "***** Line 5 Col 19: Loop Increment is ZERO"},
        {"  REPEAT i = 1 TO 3", "1", "1", "***** Line 5 Col 19: Unclosed REPEAT loop"},
        {"  t = TABULATE VS x (0, 2, 1) : x", "1", "1",
         "***** Line 5 Col 19: Table Coordinates must be ascending"},
        // Orders without a basis: at the value, also in a later stage.
        {"  ORDER = 5", "1", "1", "***** Line 5 Col 11: Illegal Polynomial Order"},
        {"  ORDER = STAGED(2, 4)", "1", "1", "***** Line 5 Col 21: Illegal Polynomial Order"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.definitions + std::string(" | ") + c.source + " | " + c.report);
        StdoutCapture out;
        run(std::string("TITLE 'e'\nVARIABLES\n  u\nDEFINITIONS\n") + c.definitions +
                "\nEQUATIONS\n  u: div(grad(u)) = " + c.source +
                "\nBOUNDARIES\n  REGION 1\n"
                "    START(0,0) VALUE(u)=0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
                "PLOTS\n  SUMMARY PRINT\n    REPORT " +
                c.report + " AS \"v\"\nEND\n",
            "bad");
        const std::string text = out.text();
        EXPECT_NE(text.find(c.expected), std::string::npos) << text;
        EXPECT_EQ(text.find("*****"), text.rfind("*****")) << text;
    }
    {
        StdoutCapture out;
        run("TITLE 'e'\nSELECT\n  ORDER = 4\nVARIABLES\n  u\nEQUATIONS\n  u: div(grad(u)) = 1\n"
            "BOUNDARIES\n  REGION 1\n"
            "    START(0,0) VALUE(u)=0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\nEND\n",
            "bad");
        const std::string text = out.text();
        EXPECT_NE(text.find("***** Line 3 Col 3: Illegal Polynomial Order"), std::string::npos)
            << text;
    }
    set_script_error_report(before);
}

}  // namespace
