// Built-in calls through whole scripts: shared fit items of integrals and
// extrema, the argument forms, angle units of trigonometric arguments,
// user-function argument counts, the ATAN2 notice and ASK USER.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "ScriptReading.h"
#include "control/Config.h"
#include "control/TaskList.h"
#include "expr/FitList.h"

namespace {

// Reads short scripts through the parser and checks either the expression tree a definition
// becomes, the fit items its calls register, or the message and place of a refusal. This helper
// frames the definitions with a coordinate system and the variables u and v, which the trees show
// as varble#1 and varble#2. `definitions` must end in a newline, because END is appended directly
// after it. The last tests also reach through shared global state: the preferences, the silent
// flag and the task queue.
std::string script(const char* system, const char* definitions) {
    return std::string("COORDINATES\n  ") + system + "\nVARIABLES\n  u\n  v\nDEFINITIONS\n" +
           definitions + "END\n";
}

class Refused : public RefusedScripts {};

// Each case gives a label, a script, the expected message, and the line and column of the refusal,
// both counted from 1. In "  a = SIN(1, 2)" column 7 is the S of the name, while in "  c = f(1)"
// column 10 is the closing parenthesis, where the second argument is found missing.
TEST_P(Refused, AtTheirPlace) {
    refused_at_place();
}

// Line 7 is the first definition of `script`.
INSTANTIATE_TEST_SUITE_P(
    Calls, Refused,
    testing::Values(ErrorCase{"line_integral_by_name_in_3d",
                              "COORDINATES\n  CARTESIAN3\nVARIABLES\n  u\nDEFINITIONS\n"
                              "  a = LINE_INTEGRAL(u, 'outer')\nEND\n",
                              "A Surface Specification is Required", 6, 21},
                    ErrorCase{"jacobian_of_an_expression",
                              "VARIABLES\n  u\n  v\nDEFINITIONS\n  a = JACOBIAN(u, 2*v)\nEND\n",
                              "The name of a VARIABLE is required", 5, 19},
                    ErrorCase{"zboundary_in_2d", "DEFINITIONS\n  a = ZBOUNDARY(1)\nEND\n",
                              "Allowed in 3D only", 2, 7},
                    ErrorCase{"user_function_short_of_arguments",
                              "DEFINITIONS\n  f(a, b) = a + b\n  c = f(1)\nEND\n",
                              "Wrong number of arguments", 3, 10},
                    ErrorCase{"builtin_with_a_wrong_count", "DEFINITIONS\n  a = SIN(1, 2)\nEND\n",
                              "Wrong Number of Arguments", 2, 7},
                    ErrorCase{"space_error_of_an_expression",
                              "VARIABLES\n  u\nDEFINITIONS\n  a = SPACE_ERROR(2*u)\nEND\n",
                              "Variable Name required", 4, 19},
                    ErrorCase{"jump_of_a_number", "DEFINITIONS\n  a = JUMP(2)\nEND\n",
                              "Variable Name Required", 2, 12},
                    ErrorCase{"region_from_a_variable",
                              "VARIABLES\n  u\nDEFINITIONS\n  a = INTEGRAL(u, u)\nEND\n",
                              "A Constant value is required", 4, 19},
                    ErrorCase{
                        "three_strings_in_2d",
                        "VARIABLES\n  u\nDEFINITIONS\n  a = SURF_INTEGRAL(u, 'a', 'b', 'c')\nEND\n",
                        "Allowed in 3D Only", 4, 21},
                    ErrorCase{"minimum_over_three_values",
                              "VARIABLES\n  u\nDEFINITIONS\n  a = GLOBALMIN(u, 1, 2)\nEND\n",
                              "Illegal min/max form", 4, 24},
                    ErrorCase{"swage_of_three", "DEFINITIONS\n  a = SIN(1, 2, 3, 4)\nEND\n",
                              "Wrong Number of Arguments", 2, 21}),
    error_case_name);

class Integrals : public ScriptReading {
protected:
    // With a factor of 2 set before any script is read, a multiplied integrand shows up as
    // mulop(varble#1,2) and an untouched one as plain varble#1.
    Integrals() { run.pde.volume_factor = new Tree(2.0); }
    // Answers the definition's tree followed by the argument of the fit item that the tree's index
    // selects. Two definitions share an item exactly when the numbers after # agree. An undefined
    // name gives "none", and an index without an item gives "no item", so a failed lookup appears
    // as a text mismatch.
    std::string item_of(const char* name_text) {
        const Tree* t = run.table.get(name(name_text)->index, 0);
        if (!t) return "none";
        const FitItem* f = run.formulas.fits.item(t->index);
        return shape(t) + " " + (f ? shape(f->argument) : "no item");
    }
};

// Items are numbered from 1 in order of first use, and a repeated call takes no new number. Seven
// definitions therefore end at item 5: B reuses A's item and E reuses D's.
TEST_F(Integrals, EqualCallsShareItemsAndTheVolumeFactorMultipliesIn) {
    accept(script("CARTESIAN2",
                  "  a = INTEGRAL(u)\n  b = VOL_INTEGRAL(u)\n  c = AREA_INTEGRAL(u)\n"
                  "  d = INTEGRAL(u, 2)\n  e = INTEGRAL(u, 1+1)\n  f = INTEGRAL(u, 3)\n"
                  "  g = SURF_INTEGRAL(u)\n"));
    EXPECT_EQ(item_of("A"), "volint#1 mulop(varble#1,2)");
    EXPECT_EQ(item_of("B"), "volint#1 mulop(varble#1,2)");
    // AREA_INTEGRAL leaves the volume factor out, so its argument differs from A's and it needs an
    // item of its own.
    EXPECT_EQ(item_of("C"), "volint#2 varble#1");
    EXPECT_EQ(item_of("D"), "volint#3 mulop(varble#1,2)");
    // A region given by an expression names the same region as the literal.
    EXPECT_EQ(item_of("E"), "volint#3 mulop(varble#1,2)");
    EXPECT_EQ(item_of("F"), "volint#4 mulop(varble#1,2)");
    EXPECT_EQ(item_of("G"), "bdryint#5 mulop(varble#1,2)");
    // Item 3 was made by D and reused by E, so its selector is region 2.
    EXPECT_EQ(run.formulas.fits.item(3)->selector_number, 2u);
    EXPECT_EQ(run.formulas.fits.item(3)->selector_kind, 'R');
}

// The same SURF_INTEGRAL that gives a bdryint in 2D gives a surfint here. The selector names
// belong to an item's identity: B, with names, is separate from A, while C repeats both names and
// shares B's item.
TEST_F(Integrals, SurfaceIntegralsIn3DAndNamedSelectors) {
    accept(script("CARTESIAN3",
                  "  a = SURF_INTEGRAL(u)\n  b = SURF_INTEGRAL(u, 'top', 'box')\n"
                  "  c = SURF_INTEGRAL(u, 'top', 'box')\n  d = TIME_INTEGRAL(u)\n"));
    EXPECT_EQ(item_of("A"), "surfint#1 mulop(varble#1,2)");
    EXPECT_EQ(item_of("B"), "surfint#2 mulop(varble#1,2)");
    EXPECT_EQ(item_of("C"), "surfint#2 mulop(varble#1,2)");
    const FitItem* b = run.formulas.fits.item(2);
    ASSERT_EQ(b->selector_names.count, 2);
    EXPECT_STREQ(b->selector_names[1].c_str(), "top");
    EXPECT_STREQ(b->selector_names[2].c_str(), "box");
    // A took item 1, B and C share item 2, so the time integral is item 3 and the only one listed.
    EXPECT_EQ(run.pde.time_items, std::vector<int32_t>{3});
}

TEST_F(ScriptReading, JacobianItemsRecordBothVariables) {
    accept(script("CARTESIAN2", "  a = JACOBIAN(u, v)\n  b = JACOBIAN(u, v)\n"));
    EXPECT_EQ(definition("A"), "jelem#1");
    EXPECT_EQ(definition("B"), "jelem#1");
    const FitItem* f = run.formulas.fits.item(1);
    ASSERT_EQ(f->variables.length, 2);
    // The list counts from 1 and holds variable numbers in argument order: u is 1 and v is 2.
    EXPECT_EQ(f->variables[1], 1);
    EXPECT_EQ(f->variables[2], 2);
    EXPECT_EQ(run.pde.jacobian_items, std::vector<int32_t>{1});
}

struct ShapeCase {
    const char* label;
    const char* expression;
    // The expected text of the tree: operator, # and index where one is shown, then the operands
    // in parentheses.
    const char* tree;
};

// ScriptReading is already a test fixture, so only the parameter interface is added; TestWithParam
// would bring in a second testing::Test base.
class Shapes : public ScriptReading, public testing::WithParamInterface<ShapeCase> {};

TEST_P(Shapes, OfTheCall) {
    const ShapeCase& c = GetParam();
    // The temporary string behind c_str() lives until the end of this full expression, long enough
    // for script() to copy the text.
    accept(script("CARTESIAN2", (std::string("  a = ") + c.expression + "\n").c_str()));
    EXPECT_EQ(definition("A"), c.tree);
}

// MAX divides its arguments into halves, the smaller half on the left: three split as 1 and 2,
// four as 2 and 2. The Bessel order is cut to a whole number, 2.7 to 2, and DEGREES becomes a
// product with pi/180, about 0.0174533.
INSTANTIATE_TEST_SUITE_P(
    Calls, Shapes,
    testing::Values(
        ShapeCase{"max_of_three", "MAX(1, 2, 3)", "maxop#125(1,maxop#125(2,3))"},
        ShapeCase{"max_of_four", "MAX(1, 2, 3, 4)", "maxop#125(maxop#125(1,2),maxop#125(3,4))"},
        ShapeCase{"swage", "SWAGE(u, 1, 2, 3)", "swageif#184(1,2,fuzzop#1(divop(varble#1,3)))"},
        ShapeCase{"ramp", "RAMP(u, 1, 2, 3)", "rampif#185(1,2,fuzzop(divop(varble#1,3)))"},
        ShapeCase{"bessel_order_from_the_first", "BESSJ(2.7, u)", "besjop#2(varble#1)"},
        ShapeCase{"expint_of_one_argument", "EXPINT(u)", "eifun#105(varble#1)"},
        ShapeCase{"sine_of_degrees", "SIN(30 DEGREES)", "sinop#79(mulop(30,0.0174533))"},
        ShapeCase{"sine_of_a_plain_number", "SIN(0.5)", "sinop#79(0.5)"},
        ShapeCase{"magnitude_of_a_scalar", "MAGNITUDE(u)", "varble#1"},
        ShapeCase{"space_error_of_a_variable", "SPACE_ERROR(u)", "errorval#1"},
        ShapeCase{"list_form_gathers_a_vector", "DIV(u, v)", "vdiv#141(vector(varble#1,varble#2))"},
        ShapeCase{"constant", "CONST(1+2)", "3"}),
    [](const testing::TestParamInfo<ShapeCase>& info) { return std::string(info.param.label); });

TEST_F(ScriptReading, PlainAngleArgumentsAreMarkedRadians) {
    accept(script("CARTESIAN2", "  a = SIN(0.5)\n"));
    const Tree* a = run.table.get(name("A")->index, 0);
    // The mask keeps both unit bits, so the test demands RADIANS set and DEGREES clear. The tree's
    // text does not show these flags, hence the look at the node itself.
    EXPECT_EQ(a->left->bitflags & (TreeFlags::DEGREES | TreeFlags::RADIANS), TreeFlags::RADIANS);
}

class Atan2Notice : public ScriptReading {
protected:
    Config preferences;
    std::string path = testing::TempDir() + "atan2_notice.ini";
    Atan2Notice() {
        preferences.file_path.assign(path.c_str());
        // A file left by an earlier run would satisfy the later check that the notice wrote one.
        std::remove(path.c_str());
        global_data().preferences = &preferences;
    }
    ~Atan2Notice() override {
        // The global pointer refers to a member of this fixture, so it must be cleared before that
        // member is destroyed, and the silent flag is reset for the tests that follow.
        global_data().preferences = nullptr;
        global_data().silent = false;
        std::remove(path.c_str());
    }
};

TEST_F(Atan2Notice, TheFirstUseStopsOnceAndWritesThePreference) {
    const RTException e = refuse("DEFINITIONS\n  a = ATAN2(1, 2)\nEND\n");
    EXPECT_EQ(
        message_of(e).rfind("In Version 7, the result range for the \"ATAN2\" function \n", 0), 0u);
    EXPECT_TRUE(preferences.atan2_noticed);
    FILE* written = std::fopen(path.c_str(), "r");
    EXPECT_NE(written, nullptr);
    if (written) std::fclose(written);
    // The refused reading ended in an exception, so the parser's stacks are released before the
    // same parser reads again.
    parser.release_stacks();
    // The rerun finds the preference set.
    accept("DEFINITIONS\n  b = ATAN2(1, 2)\nEND\n");
}

TEST_F(Atan2Notice, SilentRunsPassAndLeaveThePreferenceUnset) {
    global_data().silent = true;
    accept("DEFINITIONS\n  a = ATAN2(1, 2)\nEND\n");
    EXPECT_FALSE(preferences.atan2_noticed);
}

TEST_F(ScriptReading, AskUserQueuesNumberEntryAndTakesTheAnswer) {
    // The script is read on a job thread; this thread stands for the GUI
    // thread that answers the queued question.
    std::atomic<bool> parsed{false};
    // Written by the job thread and read here only after join(), so it needs no lock.
    std::optional<RTException> error;
    std::thread job([&] {
        error = read("DEFINITIONS\n  h = ASK USER('Height')\nEND\n");
        parsed = true;
    });
    // Waiting also ends when the script finishes without asking; otherwise a missing question
    // would hang the test.
    TaskList& tasks = task_list();
    while (tasks.count() == 0 && !parsed) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_GT(tasks.count(), 0) << "nothing was asked";
    const TaskRecord& task = tasks.record(1);
    EXPECT_EQ(task.code, task_get_double);
    EXPECT_STREQ(static_cast<const char*>(task.ptr2), "Enter a numeric value");
    EXPECT_STREQ(static_cast<const char*>(task.ptr3), "Height");
    // ptr1 is where the answer goes. It starts at 0, and the 7.25 stored there must come back as
    // the value of H.
    double* answer = static_cast<double*>(task.ptr1);
    EXPECT_EQ(*answer, 0.0);
    *answer = 7.25;
    // The answer has to be in place before the task is handled, and the join has to come
    // afterwards, since the job is waiting on its question.
    tasks.one_task(0);
    job.join();
    // The message is evaluated only when the assertion fails, so an empty `error` is never
    // dereferenced.
    ASSERT_FALSE(error) << message_of(*error);
    EXPECT_EQ(definition("H"), "7.25");
}

}  // namespace
