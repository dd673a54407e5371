// Whole runs that evaluate expressions at points (EVAL) and export sampled
// values, read back from the print files and through ncdump.

#include <cmath>
#include <string>
#include <vector>

#include "BatchRunTesting.h"
#include "CommandOutput.h"

namespace {

class EvalRun : public BuiltStagesRunTest {};

/// Two unit squares side by side; k and m take other definitions in the
/// right one (region 2). The source is 2*EVAL(k) at a point of region 2, so
/// u = x^2 + y^2 exactly (the quadratic basis holds it) only when EVAL
/// reads region 2's k = 2 there.
const char* two_region_script =
    "TITLE 'regionwise'\nSELECT\n  ORDER = 2\nVARIABLES\n  u\n"
    "DEFINITIONS\n  k = 1\n  k3 = 3*k\n  g(a) = a*k\n  m = x\n"
    "EQUATIONS\n  u: div(grad(u)) = 2*EVAL(k, 1.5, 0.5)\n"
    "BOUNDARIES\n  REGION 1\n    START(0,0) VALUE(u) = x^2 + y^2\n"
    "    LINE TO (2,0) TO (2,1) TO (0,1) TO CLOSE\n"
    "  REGION 2\n    k = 2\n    m = 3*x\n"
    "    START(1,0) LINE TO (2,0) TO (2,1) TO (1,1) TO CLOSE\n"
    "PLOTS\n  SUMMARY PRINT\n"
    "    REPORT EVAL(k, 0.5, 0.5) AS \"k_left\"\n"
    "    REPORT EVAL(k, 1.5, 0.5) AS \"k_right\"\n"
    "    REPORT EVAL(k*u, 1.5, 0.5) AS \"ku_right\"\n"
    "    REPORT EVAL(k3, 1.5, 0.5) AS \"k3_right\"\n"
    "    REPORT EVAL(g(3), 1.5, 0.5) AS \"g_right\"\n"
    "    REPORT EVAL(m, 1.5, 0.5) AS \"m_right\"\n"
    "    REPORT INTEGRAL(EVAL(k, 1.5, 0.5), 1) AS \"left_of_right\"\n"
    "    REPORT INTEGRAL(EVAL(k, 0.5, 0.5), 2) AS \"right_of_left\"\n"
    "    REPORT INTEGRAL(u) AS \"total\"\nEND\n";

TEST_F(EvalRun, EvalReadsRegionWiseDefinitionsInTheRegionHoldingThePoint) {
    const std::string text = printed(two_region_script, "regionwise");
    // Report items are analysed for no region, and an integral's operand
    // for the region integrated over: neither may decide the point's
    // region. The summary prints six decimals; the fields are exact.
    struct Case {
        const char* label;
        double exact;
    } cases[] = {
        {"k_left", 1},       {"k_right", 2},       {"ku_right", 2 * 2.5},  // u(1.5, 0.5) = 2.5
        {"k3_right", 6},     {"g_right", 6},  // through a dependent definition and a function
        {"m_right", 4.5},    {"left_of_right", 2}, {"right_of_left", 1},
        {"total", 10.0 / 3},  // integral of x^2 + y^2 over (0,2)x(0,1)
    };
    for (const Case& c : cases)
        EXPECT_NEAR(reported(text, c.label), c.exact, 2e-6) << c.label << "\n" << text;
}

TEST_F(EvalRun, EvalOfARegionWiseRateDefinitionReadsTheRate) {
    // u = t + (x^2 + y^2)/4 solves dt(u) = div(grad(u)) exactly in quadratic
    // cells, so dt(u) = 1 everywhere. A definition holding a time derivative
    // cannot be read as stored: region 1's point must still see the rate.
    const std::string text = printed(
        "TITLE 'rates'\nSELECT\n  ORDER = 2\nVARIABLES\n  u(threshold=0.1)\n"
        "DEFINITIONS\n  k = dt(u)\nINITIAL VALUES\n  u = (x^2 + y^2)/4\n"
        "EQUATIONS\n  u: dt(u) = div(grad(u))\nBOUNDARIES\n  REGION 1\n"
        "    START(0,0) VALUE(u) = t + (x^2 + y^2)/4\n    LINE TO (2,0) TO (2,1) TO (0,1) TO "
        "CLOSE\n"
        "  REGION 2\n    k = 2*dt(u)\n    START(1,0) LINE TO (2,0) TO (2,1) TO (1,1) TO CLOSE\n"
        "TIME 0 TO 1\nPLOTS\n  FOR t = 1\n    SUMMARY PRINT\n"
        "      REPORT EVAL(k, 0.5, 0.5) AS \"rate_left\"\nEND\n",
        "rates", "_1");
    // Backward differences are exact for a solution linear in time.
    EXPECT_NEAR(reported(text, "rate_left"), 1, 2e-6) << text;
}

TEST_F(EvalRun, CDFExportNamesEveryVariableOnceAndValidly) {
    // u = t + (x^2 + y^2)/4 solves dt(u) = div(grad(u)) exactly in quadratic
    // cells. The labels t (the record variable's name), u/2 ('/' is no
    // netCDF name character), -u (no name starts with '-') and a second u
    // each need a name of their own.
    run("TITLE 'heat'\nSELECT\n  ORDER = 2\nVARIABLES\n  u(threshold=0.1)\n"
        "INITIAL VALUES\n  u = (x^2 + y^2)/4\nEQUATIONS\n  u: dt(u) = div(grad(u))\n"
        "BOUNDARIES\n  REGION 1\n    START(0,0) VALUE(u) = t + (x^2 + y^2)/4\n"
        "    LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\nTIME 0 TO 1\n"
        "PLOTS\n  FOR t = 0.5 BY 0.5 TO 1\n    CDF(u, t, u/2, -u, u) POINTS = 2\nEND\n",
        "names");
    ASSERT_NE(file("names_log.txt").find("--DONE--"), std::string::npos) << file("names_log.txt");
    const std::string cdf = "'" + folder.path + "/names_01.cdf'";
    // The netCDF library checks every name as it copies the file.
    std::string copied;
    EXPECT_EQ(run_command("nccopy " + cdf + " '" + folder.path + "/copy.nc'", copied), 0) << copied;
    std::string dump;
    ASSERT_EQ(run_command("ncdump " + cdf, dump), 0) << dump;
    for (const char* declared :
         {"float t(t) ;", "float u(t, X, Y) ;", "float t_2(t, X, Y) ;", "float u_2(t, X, Y) ;",
          "float _-u(t, X, Y) ;", "float u_3(t, X, Y) ;"})
        EXPECT_NE(dump.find(declared), std::string::npos) << declared << "\n" << dump;
    const std::vector<double> t = ncdump_data(dump, "t"), time_values = ncdump_data(dump, "t_2"),
                              half = ncdump_data(dump, "u_2");
    ASSERT_EQ(t.size(), 2u) << dump;
    ASSERT_EQ(time_values.size(), 8u) << dump;
    ASSERT_EQ(half.size(), 8u) << dump;
    // Records of 2 x 2 points, x slowest; floats hold seven digits.
    for (int r = 0; r < 2; ++r)
        for (int i = 0; i < 2; ++i)
            for (int j = 0; j < 2; ++j) {
                const size_t k = static_cast<size_t>(4 * r + 2 * i + j);
                EXPECT_DOUBLE_EQ(time_values[k], t[static_cast<size_t>(r)]);
                EXPECT_NEAR(half[k], (t[static_cast<size_t>(r)] + (i * i + j * j) / 4.0) / 2, 1e-6)
                    << r << " " << i << " " << j;
            }
}

}  // namespace
