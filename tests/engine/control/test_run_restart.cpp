// Whole runs continued from their own restart file, read back from the
// print files a user reads: the time, the step, the mesh and the histories
// a restart takes over.

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "BatchRunTesting.h"

namespace {

/// A HISTORY print file: its instants, and per DATA block its label and
/// values.
struct History {
    std::vector<double> times;
    struct Block {
        std::string label;
        std::vector<double> values;
    };
    std::vector<Block> blocks;
};

/// Reads `count` numbers from `from` on; `from` moves past them.
std::vector<double> numbers(const char*& from, long count) {
    std::vector<double> values;
    for (long k = 0; k < count; ++k) {
        char* end = nullptr;
        const double v = std::strtod(from, &end);
        if (end == from) break;
        values.push_back(v);
        from = end;
    }
    return values;
}

History history(const std::string& text) {
    History h;
    const size_t body = text.find("}\n");
    const size_t at = body == std::string::npos ? body : text.find("\n Time ", body);
    if (at == std::string::npos) return h;
    const char* from = text.c_str() + at + 7;
    char* end = nullptr;
    const long n = std::strtol(from, &end, 10);
    from = end;
    h.times = numbers(from, n);
    for (size_t k = text.find("\n DATA { "); k != std::string::npos;
         k = text.find("\n DATA { ", k + 1)) {
        const size_t close = text.find(" }\n", k);
        if (close == std::string::npos) break;
        History::Block b;
        b.label = text.substr(k + 9, close - k - 9);
        const char* values = text.c_str() + close + 3;
        b.values = numbers(values, n);
        h.blocks.push_back(b);
    }
    return h;
}

class RestartRun : public BuiltStagesRunTest {
protected:
    std::string log(const std::string& name) {
        return file(name + "_log.txt") + file(name + "_debug.txt");
    }
};

/// u_t = u_xx on (0, 1) from sin(pi x), held at 0 at both ends: u = e^(-pi^2
/// t) sin(pi x). `initial` is the initial value or RESTART.
std::string rod(const std::string& select, const std::string& initial, const std::string& end) {
    return "TITLE 'rod'\nCOORDINATES\n  CARTESIAN1\nSELECT\n  ORDER = 2\n" + select +
           "VARIABLES\n  u\nINITIAL VALUES\n  " + initial +
           "\nEQUATIONS\n  u: dt(u) = dxx(u)\nBOUNDARIES\n  REGION 1\n"
           "    START(0) POINT VALUE(u) = 0\n    LINE TO (1) POINT VALUE(u) = 0\n"
           "TIME 0 TO " +
           end +
           "\nPLOTS\n  FOR t = ENDTIME\n    SUMMARY PRINT\n"
           "      REPORT EVAL(u, 0.5) AS \"um\"\n      REPORT EVAL(u, 0.25) AS \"uq\"\n"
           "HISTORIES\n  HISTORY(EVAL(u, 0.5)) PRINT\nEND\n";
}

TEST_F(RestartRun, ALineRestartContinuesFromTheFilesTimeMeshAndHistory) {
    struct Case {
        const char* name;
        const char* select;
        double tolerance;
    };
    const Case cases[] = {
        // A fixed grid with a fixed step, kept uncut by the restart: the
        // restart mesh is the one a fresh grid would make. The first-order
        // start-up steps of each run leave up to 1.6e-4.
        {"fixed", "  NGRID = 10\n  REGRID = OFF\n  FIXDT = 0.00125\n  RESTART_DTCUT = 1\n", 4e-4},
        // A coarse grid that the first run refines: the values belong to
        // the refined mesh, which the restart must take over. The error
        // limit of 1e-3 holds the error near it (up to 8.5e-4 seen).
        {"refined", "  NGRID = 4\n  ERRLIM = 1e-3\n", 1.5e-3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        run(rod(c.select, "u = sin(pi*x)", "0.025"), c.name);
        ASSERT_NE(file(std::string(c.name) + "_restart.xfr").find(" TIME = 0.025\n"),
                  std::string::npos)
            << log(c.name);
        // The same script from its own last state to the new end time.
        run(rod(c.select, "RESTART", "0.05"), c.name);
        const std::string text = file(std::string(c.name) + "_1.p01");
        ASSERT_FALSE(text.empty()) << log(c.name);
        const double decay = std::exp(-M_PI * M_PI * 0.05);
        EXPECT_NEAR(reported(text, "um"), decay, c.tolerance) << text;
        EXPECT_NEAR(reported(text, "uq"), decay * std::sin(M_PI / 4), c.tolerance) << text;
        // The history carries the first run's instants on into the second.
        const History h = history(file(std::string(c.name) + ".p02"));
        ASSERT_EQ(h.blocks.size(), 1u) << file(std::string(c.name) + ".p02");
        ASSERT_EQ(h.blocks[0].values.size(), h.times.size());
        ASSERT_GE(h.times.size(), 4u);
        EXPECT_EQ(h.times.front(), 0);
        EXPECT_NEAR(h.times.back(), 0.05, 1e-12);
        bool crossed = false;
        for (size_t k = 0; k < h.times.size(); ++k) {
            SCOPED_TRACE(h.times[k]);
            if (k > 0) {
                EXPECT_GE(h.times[k], h.times[k - 1]);
                crossed = crossed || (h.times[k] > 0.025 && h.times[k - 1] <= 0.025);
            }
            EXPECT_NEAR(h.blocks[0].values[k], std::exp(-M_PI * M_PI * h.times[k]), c.tolerance);
        }
        EXPECT_TRUE(crossed);
    }
}

TEST_F(RestartRun, ALineRestartOfAnotherGridIsRefusedAtTheStatement) {
    // The file's values belong to its own mesh: a script whose grid has
    // changed since must not take them over.
    run(rod("  NGRID = 10\n  REGRID = OFF\n  FIXDT = 0.005\n", "u = sin(pi*x)", "0.01"), "other");
    StdoutCapture out;
    run(rod("  NGRID = 12\n  REGRID = OFF\n  FIXDT = 0.005\n", "RESTART", "0.02"), "other");
    const std::string text = log("other") + out.text();
    EXPECT_NE(text.find("Line 12 Col 3"), std::string::npos) << text;
    EXPECT_NE(text.find("Different NGRID\nTransferred mesh does not match local domain!"),
              std::string::npos)
        << text;
}

TEST_F(RestartRun, ARestartStartsFromTheFilesStepCut) {
    // The restart's fixed step is the file's step times RESTART_DTCUT: the
    // file holds 0.002, the cut of 1/2 gives 0.001.
    const std::string select =
        "  NGRID = 20\n  REGRID = OFF\n  FIXDT = 0.002\n  RESTART_DTCUT = 0.5\n";
    run(rod(select, "u = sin(pi*x)", "0.02"), "cut");
    ASSERT_NE(file("cut_restart.xfr").find(" DELTAT = 0.002\n"), std::string::npos) << log("cut");
    run(rod(select, "RESTART", "0.03"), "cut");
    const History h = history(file("cut.p02"));
    ASSERT_EQ(h.blocks.size(), 1u) << log("cut");
    std::vector<double> after;
    for (double t : h.times)
        if (t > 0.02 + 1e-12) after.push_back(t);
    // The start-up ends two steps on, then a sample every step to the end.
    ASSERT_EQ(after.size(), 9u) << file("cut.p02");
    EXPECT_NEAR(after.front(), 0.022, 1e-12);
    for (size_t k = 1; k < after.size(); ++k) EXPECT_NEAR(after[k] - after[k - 1], 0.001, 1e-12);
    const std::string text = file("cut_1.p01");
    // The first-order start-up steps of each run leave up to 1e-4.
    EXPECT_NEAR(reported(text, "um"), std::exp(-M_PI * M_PI * 0.03), 3e-4) << text;
}

}  // namespace
