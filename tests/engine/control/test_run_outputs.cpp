// What whole runs write, read back: print files, CDF exports (through
// ncdump, a reader that is not ours) and transfer files carried into a
// second run. The scripts have exact answers: u = t + (x^2 + y^2)/4 solves
// dt(u) = div(grad(u)) exactly in quadratic cells, and the backward
// differences are exact for a solution linear in time.

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "BatchRunTesting.h"
#include "CommandOutput.h"

namespace {

/// The heat run on the unit square; `plots` follows the time range.
std::string heat_script(const std::string& definitions, const std::string& plots) {
    return "TITLE 'heat'\nSELECT\n  ORDER = 2\nVARIABLES\n  u(threshold=0.1)\n" + definitions +
           "INITIAL VALUES\n  u = (x^2 + y^2)/4\nEQUATIONS\n  u: dt(u) = div(grad(u))\n"
           "BOUNDARIES\n  REGION 1\n    START(0,0) VALUE(u) = t + (x^2 + y^2)/4\n"
           "    LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\nTIME 0 TO 1\n" +
           plots + "END\n";
}

class RunOutputs : public BuiltStagesRunTest {
protected:
    bool exists(const std::string& name) {
        return std::filesystem::exists(folder.path + "/" + name);
    }
};

TEST_F(RunOutputs, ATimeRunNumbersItsPrintsAndStampsEachWithItsTime) {
    run(heat_script("",
                    "PLOTS\n  FOR t = 0.5 BY 0.5 TO 1\n    SUMMARY PRINT\n"
                    "      REPORT EVAL(u, 0.5, 0.5) AS \"umid\"\n"),
        "heat");
    ASSERT_NE(file("heat_log.txt").find("--DONE--"), std::string::npos) << file("heat_log.txt");
    // One file per drawing, each holding that drawing's values; the
    // summary's six digits bound the comparison.
    EXPECT_FALSE(exists("heat.p01"));
    const std::string first = file("heat_1.p01"), second = file("heat_2.p01");
    EXPECT_NE(first.find("\n Time 0.5\n"), std::string::npos) << first;
    EXPECT_NE(second.find("\n Time 1\n"), std::string::npos) << second;
    EXPECT_NEAR(reported(first, "umid"), 0.625, 1e-6) << first;
    EXPECT_NEAR(reported(second, "umid"), 1.125, 1e-6) << second;
}

TEST_F(RunOutputs, AHistoryExportedOnlyAtSomeTimesHoldsTheValuesAtThoseTimes) {
    // Neither time is a plot time: the steps must land on them to keep them.
    run(heat_script("", "HISTORIES\n  HISTORY(u) AT (0.5, 0.5) PRINT EXPORT ONLY(0.35, 0.8)\n"),
        "heat");
    ASSERT_NE(file("heat_log.txt").find("--DONE--"), std::string::npos) << file("heat_log.txt");
    const std::string text = file("heat.p01");
    const size_t times = text.find("\n Time  2\n");
    const size_t data = text.find("DATA {");
    ASSERT_NE(times, std::string::npos) << text;
    ASSERT_NE(data, std::string::npos) << text;
    std::istringstream t_in(text.substr(times + 10)), u_in(text.substr(text.find('\n', data)));
    double t1 = 0, t2 = 0, u1 = 0, u2 = 0;
    ASSERT_TRUE(t_in >> t1 >> t2) << text;
    ASSERT_TRUE(u_in >> u1 >> u2) << text;
    EXPECT_NEAR(t1, 0.35, 1e-9);
    EXPECT_NEAR(t2, 0.8, 1e-9);
    // u = t + 1/8 at the centre, exact in the cells and the time steps;
    // the ten printed digits bound the match.
    EXPECT_NEAR(u1, 0.475, 1e-8) << text;
    EXPECT_NEAR(u2, 0.925, 1e-8) << text;
}

/// The numbers of a print file's block that follows the line starting with
/// `head` (" Y" or " DATA"), up to the next heading; blank lines part rows
/// and a braced comment line may come first.
std::vector<double> print_block(const std::string& text, const std::string& head) {
    std::vector<double> values;
    const size_t at = text.find("\n" + head);
    if (at == std::string::npos) return values;
    std::istringstream in(text.substr(text.find('\n', at + 1) + 1));
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '{') continue;
        std::istringstream row(line);
        double v;
        while (row >> v) values.push_back(v);
        if (!row.eof()) break;
    }
    return values;
}

TEST_F(RunOutputs, APeriodicProblemsContourElevationAndTableHoldItsSolution) {
    // Periodic in x, u = 0 at y = 0 and 1 at y = 1: u = y^2, which the
    // quadratic cells hold exactly; the ten printed digits bound the match.
    // The plot meshes of the contour and the exports are copied from a mesh
    // with sides on the periodic seam.
    run("TITLE 'seam'\nSELECT\n  ORDER = 2\nVARIABLES\n  u\nEQUATIONS\n  u: div(grad(u)) = 2\n"
        "BOUNDARIES\n  REGION 1\n    START(0,0) VALUE(u) = 0 LINE TO (1,0)\n"
        "    PERIODIC(x-1, y) LINE TO (1,1)\n    VALUE(u) = 1 LINE TO (0,1)\n"
        "    NOBC(u) LINE TO CLOSE\nPLOTS\n  CONTOUR(u)\n"
        "  ELEVATION(u) FROM (0.3,0) TO (0.3,1) EXPORT\n  TABLE(u) POINTS = 3\nEND\n",
        "seam");
    ASSERT_NE(file("seam_log.txt").find("--DONE--"), std::string::npos) << file("seam_log.txt");
    const std::string elevation = file("seam.p02");
    const std::vector<double> y = print_block(elevation, " Y"), u = print_block(elevation, " DATA");
    ASSERT_GT(y.size(), 10u) << elevation;
    ASSERT_EQ(u.size(), y.size()) << elevation;
    for (size_t k = 0; k < y.size(); ++k) EXPECT_NEAR(u[k], y[k] * y[k], 1e-8) << y[k];
    const std::string table = file("seam_01.tbl");
    const std::vector<double> values = print_block(table, " DATA");
    const std::vector<double> expected = {0, 0, 0, 0.25, 0.25, 0.25, 1, 1, 1};
    ASSERT_EQ(values.size(), expected.size()) << table;
    for (size_t k = 0; k < values.size(); ++k) EXPECT_NEAR(values[k], expected[k], 1e-8) << k;
}

TEST_F(RunOutputs, ATimeRunsCDFExportHoldsOneRecordPerExportTime) {
    run(heat_script("", "PLOTS\n  FOR t = 0.5 BY 0.5 TO 1\n    CDF(u) POINTS = 3\n"), "heat");
    ASSERT_NE(file("heat_log.txt").find("--DONE--"), std::string::npos) << file("heat_log.txt");
    std::string dump;
    ASSERT_EQ(run_command("ncdump '" + folder.path + "/heat_01.cdf'", dump), 0) << dump;
    // The record dimension is named after the time variable.
    EXPECT_NE(dump.find("t = UNLIMITED ; // (2 currently)"), std::string::npos) << dump;
    const std::vector<double> t = ncdump_data(dump, "t"), u = ncdump_data(dump, "u");
    ASSERT_EQ(t.size(), 2u) << dump;
    EXPECT_DOUBLE_EQ(t[0], 0.5);
    EXPECT_DOUBLE_EQ(t[1], 1.0);
    ASSERT_EQ(u.size(), 18u) << dump;
    // x slowest, then y; ncdump prints floats with seven digits, and the
    // solver's tolerance is far below that.
    for (int r = 0; r < 2; ++r)
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                const double x = 0.5 * i, y = 0.5 * j;
                EXPECT_NEAR(u[static_cast<size_t>(9 * r + 3 * i + j)], t[r] + (x * x + y * y) / 4,
                            1e-6)
                    << r << " " << x << " " << y;
            }
}

TEST_F(RunOutputs, ATransferOfATimeRunCarriesItsTimeIntoTheRunThatRestartsFromIt) {
    run(heat_script("", "PLOTS\n  FOR t = 0.5\n    TRANSFER(u) FILE \"half.xfr\"\n"), "first");
    ASSERT_NE(file("first_log.txt").find("--DONE--"), std::string::npos);
    const std::string half = file("half_1.xfr");
    EXPECT_NE(half.find(" TIME = 0.5\n"), std::string::npos) << half.substr(0, 600);
    // The step the run was taking, not the script's (unset) DELTAT.
    const size_t step = half.find(" DELTAT = ");
    ASSERT_NE(step, std::string::npos) << half.substr(0, 600);
    EXPECT_GT(std::atof(half.c_str() + step + 10), 0) << half.substr(0, 600);

    // The script's names are read in any case: the file's "u" is the
    // variable U.
    run(heat_script("DEFINITIONS\n  RESTART('half_1.xfr')\n",
                    "PLOTS\n  FOR t = 1\n    SUMMARY PRINT\n"
                    "      REPORT EVAL(u, 0.5, 0.5) AS \"umid\"\n"
                    "      REPORT INTEGRAL(u) AS \"uint\"\n"
                    "HISTORIES\n  HISTORY(u) AT (0.5, 0.5) PRINT\n"),
        "second");
    const std::string log = file("second_log.txt");
    ASSERT_NE(log.find("--DONE--"), std::string::npos) << log;
    // The second run starts at the file's time, from its values.
    const std::string history = file("second.p02");
    // The time axis follows the header, which names the time too.
    const size_t axis = history.find("\n Time ", history.find("}\n"));
    ASSERT_NE(axis, std::string::npos) << history;
    std::istringstream times(history.substr(axis + 7));
    int count = 0;
    double first_time = -1;
    times >> count >> first_time;
    EXPECT_GT(count, 1);
    EXPECT_DOUBLE_EQ(first_time, 0.5) << history;
    const std::string summary = file("second_1.p01");
    EXPECT_NEAR(reported(summary, "umid"), 1.125, 1e-6) << summary;
    EXPECT_NEAR(reported(summary, "uint"), 1 + 1.0 / 6, 1e-6) << summary;
}

TEST_F(RunOutputs, AnEigenvalueRunsCDFExportHoldsOneRecordPerMode) {
    run("TITLE 'modes'\nSELECT\n  MODES = 3\n  ORDER = 2\nVARIABLES\n  u\nEQUATIONS\n"
        "  u: del2(u) + lambda*u = 0\nBOUNDARIES\n  REGION 1\n    START(0,0) VALUE(u) = 0\n"
        "    LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\nPLOTS\n  CDF(u) POINTS = 5\nEND\n",
        "modes");
    ASSERT_NE(file("modes_log.txt").find("--DONE--"), std::string::npos) << file("modes_log.txt");
    std::string dump;
    ASSERT_EQ(run_command("ncdump '" + folder.path + "/modes_01.cdf'", dump), 0) << dump;
    EXPECT_NE(dump.find("Mode = UNLIMITED ; // (3 currently)"), std::string::npos) << dump;
    const std::vector<double> mode = ncdump_data(dump, "Mode"), u = ncdump_data(dump, "u");
    ASSERT_EQ(mode.size(), 3u) << dump;
    for (int m = 0; m < 3; ++m) EXPECT_EQ(mode[static_cast<size_t>(m)], m + 1);
    ASSERT_EQ(u.size(), 75u) << dump;
    // The first mode is sin(pi x) sin(pi y) in some scale: a quarter of the
    // way in it holds half its middle value. The mesh's discretisation
    // error in the mode shape is well below a percent.
    const double middle = u[12], quarter = u[6];
    ASSERT_GT(std::fabs(middle), 0.1) << dump;
    EXPECT_NEAR(quarter / middle, 0.5, 5e-3) << dump;
    // The second record is another mode, not the first again.
    double differs = 0;
    for (size_t k = 0; k < 25; ++k) differs = std::max(differs, std::fabs(u[25 + k] - u[k]));
    EXPECT_GT(differs, 0.1) << dump;
}

}  // namespace
