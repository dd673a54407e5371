// The batch program as a user meets it: its start with and without a script,
// its switches, a normal run, a script error and the exit status of each.

#include <algorithm>
#include <regex>

#include "ProgramTesting.h"

namespace {

class BatchProgramRun : public ::testing::Test {
protected:
    ProgramFolder folder;

    /// A copy of the heat example in the test's folder.
    void copy_heat() {
        fs::copy_file(fs::path(EXAMPLES_DIR) / "heat.pde", folder.path / "heat.pde");
    }
    std::string cwd() const { return folder.path.string() + "/"; }
    std::string console_log() const { return read_text(folder.user("Q8console_debug.txt")); }
};

TEST_F(BatchProgramRun, WithoutArgumentsItEndsAtOnceWithStatusOne) {
    const ProgramRun run = run_program(folder.path, {});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(fs::exists(folder.path / "Vantrel8user"));
}

TEST_F(BatchProgramRun, AScriptThatIsNoRegularFileHaltsWithStatusOne) {
    struct Case {
        const char* argument;
        const char* completed;  ///< The path as completed, after the current folder.
        bool in_cwd;            ///< A name without folder is taken in the current folder.
        bool make_folder;
    } cases[] = {
        {"nosuch", "nosuch.pde", true, false},
        {"nosuch.pde", "nosuch.pde", true, false},
        {"deep/nosuch", "deep/nosuch.pde", false, false},
        // Only a regular file exists: a folder of the script's name does not.
        {"folder", "folder.pde", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argument);
        if (c.make_folder) fs::create_directories(folder.path / c.completed);
        const ProgramRun run = run_program(folder.path, {c.argument});
        const std::string message =
            "File " + (c.in_cwd ? cwd() : std::string()) + c.completed + " Does not exist!";
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.out.find("Halt: Error: " + message + "\n"), std::string::npos) << run.out;
        EXPECT_NE(console_log().find("ERROR: " + message + "\n"), std::string::npos);
        EXPECT_TRUE(fs::is_regular_file(folder.user("vantrel8.ini")));
    }
}

TEST_F(BatchProgramRun, ANormalRunEndsByItselfWithItsFilesAndDots) {
    copy_heat();
    const ProgramRun run = run_program(folder.path, {"heat"});
    ASSERT_FALSE(run.timed_out);
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("START  heat\n"), std::string::npos) << run.out;
    EXPECT_TRUE(fs::is_regular_file(folder.path / "heat_output" / "heat.pg8"));
    const std::string log = read_text(folder.path / "heat_output" / "heat_log.txt");
    EXPECT_NE(log.find("--DONE-- "), std::string::npos) << log;
    EXPECT_NE(console_log().find("Final WMEM="), std::string::npos);
    // Progress: dots, and from 50 of them on the count after a dot.
    const size_t ticks = static_cast<size_t>(std::count(run.out.begin(), run.out.end(), '.'));
    if (ticks >= 50) {
        EXPECT_NE(run.out.find(".\n(50)"), std::string::npos) << run.out;
    }
    EXPECT_GT(ticks, 0u) << run.out;
}

TEST_F(BatchProgramRun, SwitchesAreReadBeforeThePreferences) {
    copy_heat();
    // The preferences ask for consolidated output; -NC wins for this run.
    write_text(folder.user("vantrel8.ini"), "[CONSOLIDATE_OUTPUT] 1\n");
    const ProgramRun run = run_program(folder.path, {"-NC", "heat"});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_TRUE(fs::is_regular_file(folder.path / "heat_log.txt"));
    EXPECT_FALSE(fs::exists(folder.path / "heat_output"));
}

TEST_F(BatchProgramRun, AnInvalidSwitchIsReportedAndTheScriptStillRuns) {
    copy_heat();
    const ProgramRun run = run_program(folder.path, {"-Z", "heat"});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("Halt: Vantrel: Invalid Switch\n"), std::string::npos) << run.out;
    EXPECT_NE(read_text(folder.path / "heat_output" / "heat_log.txt").find("--DONE-- "),
              std::string::npos);
}

TEST_F(BatchProgramRun, AThreadCountGoesIntoThePreferences) {
    copy_heat();
    struct Case {
        const char* argument;
        const char* line;
    } cases[] = {{"-T6", "[THREADS] 6\n"}, {"-T0", "[THREADS] 4\n"}, {"-T", "[THREADS] 4\n"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argument);
        fs::remove_all(folder.path / "Vantrel8user");
        const ProgramRun run = run_program(folder.path, {c.argument, "heat"});
        EXPECT_EQ(run.status, 0) << run.out;
        EXPECT_NE(read_text(folder.user("vantrel8.ini")).find(c.line), std::string::npos);
    }
}

TEST_F(BatchProgramRun, WithoutTheRunSwitchNothingRuns) {
    copy_heat();
    const ProgramRun run = run_program(folder.path, {"-E", "heat"});
    ASSERT_FALSE(run.timed_out);
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_FALSE(fs::exists(folder.path / "heat_output"));
    EXPECT_TRUE(fs::is_regular_file(folder.user("vantrel8.ini")));
}

TEST_F(BatchProgramRun, AScriptErrorIsOneLineAndStatusOne) {
    const char* script =
        "TITLE 'broken'\n"
        "COORDINATES\n"
        "  CARTESIAN1\n"
        "VARIABLES\n"
        "  u\n"
        "EQUATIONS\n"
        "  u: dxx(u) + 1 = 0\n"
        "BOUNDARIES\n"
        "  REGION 1\n"
        "    START(0) POINT VALUE(u) = 0\n"
        "    LINE TO (1) POINT VALUE(u) = 0\n"
        "    ) TO (2)\n"
        "END\n";
    write_text(folder.path / "broken.pde", script);
    const ProgramRun run = run_program(folder.path, {"broken"});
    // The program must not wait for input: standard input stays open and empty.
    ASSERT_FALSE(run.timed_out) << run.out;
    EXPECT_EQ(run.status, 1);
    // The parser's text may run over several lines; the report closes with
    // its blank, a line end and an empty line.
    const std::regex report("\\*\\*\\*\\*\\* Line 12 Col 5: [\\s\\S]* \n\n$");
    EXPECT_TRUE(std::regex_search(run.out, report)) << run.out;
    EXPECT_FALSE(fs::exists(folder.path / "broken_output" / "broken_restart.xfr"));
    EXPECT_FALSE(fs::exists(folder.path / "broken_restart.xfr"));
}

TEST_F(BatchProgramRun, ARunEndedByAnErrorGivesStatusOne) {
    // The evaluation of the equation fails at the first assembly.
    const char* script =
        "TITLE 'failing'\nCOORDINATES\n  CARTESIAN1\nVARIABLES\n  u\nDEFINITIONS\n"
        "  k = TABLE('nosuch_table.tbl', x)\nEQUATIONS\n  u: dxx(u) + k = 0\nBOUNDARIES\n"
        "  REGION 1\n    START(0) POINT VALUE(u) = 0\n    LINE TO (1) POINT VALUE(u) = 0\nEND\n";
    write_text(folder.path / "failing.pde", script);
    const ProgramRun run = run_program(folder.path, {"-S", "failing"});
    ASSERT_FALSE(run.timed_out) << run.out;
    EXPECT_EQ(run.status, 1) << run.out;
}

TEST_F(BatchProgramRun, AJobThatCannotStartEndsTheProgramWithStatusOne) {
    copy_heat();
    // A file where the job's output folder should be: no debug file.
    write_text(folder.path / "heat_output", "in the way\n");
    const ProgramRun run = run_program(folder.path, {"heat"});
    ASSERT_FALSE(run.timed_out);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("Failed to open file "), std::string::npos) << run.out;
}

TEST_F(BatchProgramRun, ABatchListEndsAfterItsLastChild) {
    const std::string rod =
        "TITLE 'rod'\nCOORDINATES\n  CARTESIAN1\nVARIABLES\n  u\nEQUATIONS\n"
        "  u: dxx(u) + 1 = 0\nBOUNDARIES\n  REGION 1\n    START(0) POINT VALUE(u) = 0\n"
        "    LINE TO (1) POINT VALUE(u) = 0\nEND\n";
    write_text(folder.path / "one.pde", rod);
    write_text(folder.path / "two.pde", rod);
    write_text(folder.path / "list.pde", "BATCH 'one' 'two'\nEND\n");
    const ProgramRun run = run_program(folder.path, {"list"});
    ASSERT_FALSE(run.timed_out) << run.out;
    EXPECT_EQ(run.status, 0) << run.out;
    const size_t one = run.out.find("--START-- " + cwd() + "one.pde");
    const size_t two = run.out.find("--START-- " + cwd() + "two.pde");
    ASSERT_NE(one, std::string::npos) << run.out;
    ASSERT_NE(two, std::string::npos) << run.out;
    EXPECT_LT(one, two);
    // A child writes into its list's run log.
    const std::string log = read_text(folder.path / "list_output" / "list_log.txt");
    EXPECT_NE(log.find("END one "), std::string::npos) << log;
    EXPECT_NE(log.find("END two "), std::string::npos) << log;
}

}  // namespace
