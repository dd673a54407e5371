// The timing switch -TM reaches the iterative solver: every sparse solve of a
// run writes its timing line to the program's log.

#include <string>

#include "ProgramTesting.h"

namespace {

/// A Poisson problem big enough (NGRID 12) for the iterative solver.
const char* const poisson =
    "TITLE 'timed'\nSELECT\n  NGRID = 12\nVARIABLES\n  u\nEQUATIONS\n"
    "  u: div(grad(u)) + 4 = 0\nBOUNDARIES\n  REGION 1\n"
    "    START(0, 0) VALUE(u) = 0 LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n"
    "PLOTS\n  SUMMARY PRINT\n    REPORT INTEGRAL(u) AS \"I\"\nEND\n";

int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

}  // namespace

TEST(TimingSwitch, EverySparseSolveWritesItsTimingLine) {
    for (bool timed : {false, true}) {
        ProgramFolder folder;
        write_text(folder.path / "timed.pde", poisson);
        const ProgramRun run = timed ? run_program(folder.path, {"-TM", "-S", "timed"})
                                     : run_program(folder.path, {"-S", "timed"});
        ASSERT_EQ(run.status, 0) << run.out;
        const std::string log = read_text(folder.path / "timed_output" / "timed_log.txt");
        const int steps = count(log, "Linear Step");
        ASSERT_GE(steps, 1) << log;
        const std::string console = read_text(folder.user("Q8console_debug.txt"));
        EXPECT_EQ(count(console, "Timing: SparseCG ms="), timed ? steps : 0) << console;
    }
}
