// Whole runs of short scripts through every stage as built, as jobs of the
// batch program: the steady run's log lines and files, the eigenvalue file
// of u'' + lambda u = 0 on (0, 1), stages, stops and DBINIT.

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "BatchRunTesting.h"
#include "control/ControlStage.h"
#include "mesh/BasisTable.h"

namespace {

// Sends short scripts through the built stages and judges a run by what it leaves behind: the log,
// the debug file, the eigenvalue file and the printed text. run writes the script, executes the
// job and returns what was printed; the tests then read the run's files by name, and in_order
// checks that log lines follow one another. The timing and parse_only switches are process-wide,
// so a test that sets one puts it back. The do_stop test needs no job and calls the stage
// directly.
class StageRun : public BuiltStagesRunTest {
protected:
    /// Runs the script; what the run printed to standard output.
    std::string run(const std::string& script, const std::string& name) {
        StdoutCapture out;
        // Qualified because this run hides the base class's; the capture has to be open before the
        // job starts.
        BatchRunTest::run(script, name);
        return out.text();
    }
    /// Positions of the texts in order; npos where one is missing or out of order.
    static bool in_order(const std::string& text, const std::vector<std::string>& parts) {
        size_t at = 0;
        for (const std::string& part : parts) {
            at = text.find(part, at);
            if (at == std::string::npos) return false;
            // The next search begins behind this match, so parts may not overlap: "ab" then "b" is
            // not found in the text "ab".
            at += part.size();
        }
        return true;
    }
};

// The 4 threads and order 2 set here reappear in the log and debug lines that the steady test
// looks for.
const char* steady2d =
    "TITLE 'heat'\nSELECT\n  THREADS = 4\n  ORDER = 2\nVARIABLES\n  u\nEQUATIONS\n"
    "  u: div(grad(u)) + 1 = 0\nBOUNDARIES\n  REGION 1\n    START(0,0) VALUE(u)=0 LINE TO (1,0) "
    "TO (1,1) TO (0,1) TO CLOSE\nEND\n";

// select goes on its own lines after ERRLIM and needs no final newline.
std::string eigen1d(const std::string& select) {
    return "TITLE 'modes'\nCOORDINATES\n  CARTESIAN1\nSELECT\n  ERRLIM = 1e-5\n" + select +
           "\nVARIABLES\n  u\nEQUATIONS\n  u: dxx(u) + lambda*u = 0\nBOUNDARIES\n  REGION 1\n"
           "    START(0) POINT VALUE(u)=0 LINE TO (1) POINT VALUE(u)=0\nEND\n";
}

TEST_F(StageRun, ASteadyRunLogsItsStagesInOrder) {
    // Without the switch the debug file could not be expected to hold the Timing lines; it is on
    // for this run alone.
    process_switches().timing = true;
    const std::string out = run(steady2d, "heat");
    process_switches().timing = false;
    const std::string log = file("heat_log.txt");
    EXPECT_TRUE(in_order(log, {"\nSTART " + folder.path + "/heat.pde  ", "Mesh Generation Complete",
                               "Mesh dump written to " + folder.path + "/heat_initialmesh.xfr",
                               " 4 Threads  Quadratic (2)   ", "--DONE-- ", "END heat "}))
        << log;
    const std::string debug = file("heat_debug.txt");
    EXPECT_NE(debug.find("LOG Threads=4 Order=2 Speed=1 Stability=0"), std::string::npos);
    EXPECT_NE(debug.find("Timing: Show_Plots ms="), std::string::npos);
    EXPECT_NE(debug.find("Timing: Do_Exports ms="), std::string::npos);
    EXPECT_NE(out.find("<00>"), std::string::npos) << out;
    EXPECT_NE(out.find("\n--DONE-- "), std::string::npos) << out;
}

TEST_F(StageRun, AnEigenvalueRunWritesItsFile) {
    run(eigen1d("  MODES = 3"), "modes");
    const std::string text = file("modes_eigen.txt");
    ASSERT_FALSE(text.empty()) << file("modes_log.txt");
    EXPECT_EQ(text.rfind("modes.pde  ", 0), 0u);
    EXPECT_NE(text.find("\n\nEIGENVALUES\n"), std::string::npos);
    const std::vector<double> values = eigenvalues(text);
    // The file lists the modes asked for, not the larger set of vectors a run computes. The size
    // is asserted because the loop indexes up to 2.
    ASSERT_EQ(values.size(), 3u) << text;
    // (k pi)^2 on an adaptively refined quadratic mesh: well inside 0.1 %.
    for (int k = 1; k <= 3; ++k) {
        // sin(k pi x) vanishes at both ends, which gives (k pi)^2; for k = 2 that is about 39.48,
        // with a margin of 0.039.
        const double exact = k * k * M_PI * M_PI;
        EXPECT_NEAR(values[k - 1], exact, 1e-3 * exact) << k;
    }
}

// Setting STAGES is enough to number the files: even a single stage writes modes_eigen_1.txt, and
// the plain name must not appear.
TEST_F(StageRun, StagedEigenvalueRunsNumberTheirFiles) {
    struct Case {
        int stages;
        std::vector<std::string> files;
    } cases[] = {{1, {"modes_eigen_1.txt"}},
                 {3, {"modes_eigen_1.txt", "modes_eigen_2.txt", "modes_eigen_3.txt"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stages);
        run(eigen1d("  MODES = 2\n  STAGES = " + std::to_string(c.stages)), "modes");
        for (const std::string& f : c.files) EXPECT_FALSE(file(f).empty()) << f;
        EXPECT_TRUE(file("modes_eigen.txt").empty());
        if (c.stages == 3) {
            EXPECT_TRUE(in_order(file("modes_log.txt"),
                                 {"END STAGE 1", "END STAGE 2", "END STAGE 3", "--DONE-- "}));
        }
    }
}

TEST_F(StageRun, BatchRunsWithoutAutostageEndAfterTheFirstStage) {
    // Inserting before VARIABLES puts the two settings at the end of the SELECT section. The
    // position comes from a second, equal copy of the script, so it fits the one being changed.
    run(std::string(steady2d).insert(std::string(steady2d).find("VARIABLES"),
                                     "  STAGES = 2\n  AUTOSTAGE = OFF\n"),
        "heat");
    const std::string log = file("heat_log.txt");
    EXPECT_NE(log.find("END STAGE 1"), std::string::npos) << log;
    EXPECT_EQ(log.find("END STAGE 2"), std::string::npos) << log;
}

TEST_F(StageRun, ATimeDependentRunSolvesAndDrawsNothingAtItsEnd) {
    const char* script =
        "TITLE 'rod'\nCOORDINATES\n  CARTESIAN1\nSELECT\n  ORDER = 2\nVARIABLES\n  u\n"
        "INITIAL VALUES\n  u = sin(pi*x)\nEQUATIONS\n  u: dt(u) = dxx(u)\nBOUNDARIES\n"
        "  REGION 1\n    START(0) POINT VALUE(u)=0 LINE TO (1) POINT VALUE(u)=0\n"
        "TIME 0 TO 0.1\nEND\n";
    // Timing has to be on here: with it off, the missing Show_Plots line below would prove
    // nothing.
    process_switches().timing = true;
    run(script, "rod");
    process_switches().timing = false;
    const std::string log = file("rod_log.txt");
    EXPECT_TRUE(in_order(log, {"(2)  speed  \n", "--DONE-- "})) << log;
    const std::string debug = file("rod_debug.txt");
    EXPECT_EQ(debug.find("Timing: Show_Plots"), std::string::npos);
}

// A stop ends the stage, a run already done stays done, and under parse_only a stop ends the whole
// run.
TEST_F(StageRun, AStopEndsTheStageUnlessTheRunIsDone) {
    struct Case {
        bool parse_only;
        int state, result;
    } cases[] = {
        {false, PDEStop, PDEEndStage}, {false, PDEDone, PDEDone}, {true, PDEStop, PDEDone}};
    for (const Case& c : cases) {
        PDEData p;
        global_data().parse_only = c.parse_only;
        EXPECT_EQ(stages.do_stop(p, c.state), c.result) << c.parse_only << " " << c.state;
    }
    global_data().parse_only = false;
}

TEST_F(StageRun, DbinitAboveTwoEndsBeforeTheSolve) {
    const std::string script = std::string(steady2d);
    std::string staged = script;
    // Lands in the SELECT section, just ahead of VARIABLES.
    staged.insert(staged.find("VARIABLES"), "  DEBUG(DBINIT = 3)\n");
    run(staged, "heat");
    const std::string debug = file("heat_debug.txt");
    // The steady test finds this line in the debug file of the same script without DBINIT, so its
    // absence shows that the run ended earlier, yet the log still closes with its DONE line.
    EXPECT_EQ(debug.find("LOG Threads="), std::string::npos) << debug.substr(0, 2000);
    EXPECT_NE(file("heat_log.txt").find("--DONE-- "), std::string::npos) << debug;
}

}  // namespace
