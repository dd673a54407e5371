// The script reader over a real run's problem object: a whole script read
// through the job's reader slot lands in the objects the problem owns.

#include "JobTesting.h"

#include "../script/ScriptTestRun.h"
#include "control/ProblemScriptRun.h"
#include "script/PDEParser.h"
#include "script/PDEParserData.h"

namespace {

// Builds a problem object on an idle job and checks it from two sides: the pointers that tie
// problem, reader view and job slot together, and the objects filled by parsing a complete script.
// The parser is handed the address of the job's slot rather than the problem itself, so what a
// test finds in the problem afterwards must have arrived through that slot. A problem has to exist
// before anything is read.
class ProblemScriptRunTest : public ::testing::Test {
protected:
    ProblemScriptRunTest() {
        problem = new PDEData(job, "square", "d/", 1, false);
        problem->symbols.nest();
    }
    // The destructor body runs before the members are destroyed, so the problem goes while the job
    // it was built on still exists.
    ~ProblemScriptRunTest() override { delete problem; }
    // Returns the parse error as a value, or nullopt on success, so the caller can assert on it
    // and print its message.
    std::optional<RTException> read(const std::string& text) {
        script_lines(lines, text);
        PDEParserData data{&job->script_slot};
        PDEParser parser{data};
        // An ASSERT macro returns void and would not compile in this function, so a failed
        // initialize is recorded and parsing still goes on.
        EXPECT_TRUE(data.initialize("square.pde", &lines));
        try {
            parser.parse();
        } catch (const RTException& e) {
            parser.release_stacks();
            return e;
        }
        return std::nullopt;
    }
    TempFolder folder;
    QuietThread quiet;
    DialogRecorder dialogs;
    IdleJob idle{"d/square.pde", false};
    // Copied from idle, which must therefore stay declared above it.
    PDEThread* job = idle.job;
    PDEData* problem = nullptr;
    BStringVector lines;
};

TEST_F(ProblemScriptRunTest, TheJobsSlotFollowsTheProblemsReaderView) {
    ScriptRun* view = problem->script_run();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(job->script_slot, view);
    EXPECT_EQ(view->problem_handle(), &job->problem);
    EXPECT_STREQ(view->script_directory(), "d/");
    EXPECT_STREQ(view->script_base_name(), "square");
    EXPECT_EQ(view->current_stage(), 1);
    EXPECT_EQ(&view->problem_data(), problem);
    EXPECT_EQ(problem->definitions, &problem->script_view->parameters);
    EXPECT_EQ(problem->bc_table, &problem->script_view->bcs);
    // The equation analysis reaches the problem through the job's slot.
    ASSERT_EQ(problem->formulas, &problem->script_view->formulas);
    EXPECT_EQ(problem->formulas->pde, &job->problem);
    try {
        view->check_select_override();
        // Reached only if the call returns normally; the test requires it to throw.
        ADD_FAILURE() << "no error";
    } catch (const RTException& e) {
        EXPECT_NE(std::string(e.message.get()).find("Control::check_select_override not built"),
                  std::string::npos);
    }
}

TEST_F(ProblemScriptRunTest, AWholeScriptIsReadIntoTheProblem) {
    const auto error = read(
        "TITLE 'square'\n"
        "COORDINATES cartesian2\n"
        "VARIABLES u\n"
        "DEFINITIONS\n"
        "  k = 2\n"
        "  a = k*3\n"
        "EQUATIONS\n"
        "  u: div(k*grad(u)) = a\n"
        "BOUNDARIES\n"
        "  REGION 1\n"
        "    START(0,0)\n"
        "    VALUE(u) = 0\n"
        "    LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
        "END\n");
    ASSERT_FALSE(error) << message_of(*error);
    EXPECT_EQ(problem->variable_count, 1);
    ASSERT_NE(problem->variable_names(), nullptr);
    // Names count from 1 and are stored in upper case: the script's u reads back as U.
    EXPECT_STREQ((*problem->variable_names())[1].c_str(), "U");
    // The variable list keeps the declaration with the record.
    const VariableRecord& u = problem->variable(1);
    EXPECT_EQ(u.kind, 1);
    EXPECT_EQ(u.field, 1);
    EXPECT_EQ(u.declared_at.line, 3);
    ASSERT_NE(u.symbol, nullptr);
    EXPECT_EQ(problem->equation_count, 1);
    ScriptRun* view = problem->script_run();
    EXPECT_EQ(view->parameter_class(2), 0);
    // Parameter 2 is a, the second definition: k*3 with k = 2 gives 6.
    EXPECT_DOUBLE_EQ(view->parameter_value(2), 6.0);
    EXPECT_EQ(problem->script_view->domain.loops.count, 1);
}

}  // namespace
