// TITLE, VARIABLES and GLOBAL VARIABLES with their qualifiers, arrays,
// complex, vector and moving variables, INITIAL VALUES and the TIME section,
// through whole scripts.
#include <gtest/gtest.h>

#include <string>

#include "ScriptReading.h"

namespace {

// Parses whole scripts and checks the records they fill: variable numbers and qualifiers, the name
// table, the initial value trees and the time range. Refused scripts come first as a list with
// message, line and column; accepted ones follow, one test for each kind of declaration. Names are
// looked up in capitals whatever the script wrote. Much rests on the numbering: variables count
// from 1 in order of declaration, and arrays, complex and vector variables take several numbers in
// a row, which the later checks use as indexes.
class Refused : public RefusedScripts {};

// refused_at_place returns the error it caught, which lets the category be checked as well as the
// message and place.
TEST_P(Refused, AtTheirPlace) {
    EXPECT_EQ(refused_at_place().category, stop_parse);
}

INSTANTIATE_TEST_SUITE_P(
    Variables, Refused,
    testing::Values(
        ErrorCase{"second_variables", "VARIABLES\n  u\nVARIABLES\n  v\nEND\n",
                  "This SECTION may not be duplicated", 3, 1},
        ErrorCase{"globals_after_definitions",
                  "VARIABLES\n  u\nDEFINITIONS\n  a = 1\nGLOBAL VARIABLES\n  g\nEND\n",
                  "Section Must follow VARIABLES", 5, 1},
        ErrorCase{"variable_twice", "VARIABLES\n  u, u\nEND\n", "Name has already been defined", 2,
                  6},
        ErrorCase{"unknown_word", "VARIABLES\n  u (FAST)\nEND\n", "Illegal Qualifier", 2, 6},
        ErrorCase{"unknown_valued_word", "VARIABLES\n  u (SPEED = 2)\nEND\n", "Illegal Qualifier",
                  2, 6},
        ErrorCase{"array_element_redefined",
                  "VARIABLES\n  u = ARRAY[3]\nDEFINITIONS\n  u_2 = 1\nEND\n",
                  "Name has already been defined", 4, 3},
        ErrorCase{"empty_array", "VARIABLES\n  u = ARRAY[0]\nEND\n", "Bad ARRAY size", 2, 13},
        ErrorCase{"complex_global",
                  "VARIABLES\n  u\nGLOBAL VARIABLES\n  c = COMPLEX(cr, ci)\nEND\n",
                  "Name has already been defined", 4, 3},
        ErrorCase{"complex_parts_alike", "VARIABLES\n  c = COMPLEX(cr, cr)\nEND\n",
                  "Name has already been defined", 2, 19},
        ErrorCase{"vector_component_taken", "VARIABLES\n  u\n  w = VECTOR(u, wy)\nEND\n",
                  "Name has already been defined", 3, 14},
        ErrorCase{"move_of_a_non_coordinate", "VARIABLES\n  q\n  xm = MOVE(q)\nEND\n",
                  "Coordinate Name Required", 3, 13},
        ErrorCase{"initial_value_of_a_parameter",
                  "VARIABLES\n  u\nDEFINITIONS\n  p = 1\nINITIAL VALUES\n  p = 1\nEND\n",
                  "The name of a VARIABLE is required", 6, 3},
        ErrorCase{"initial_element_of_a_variable",
                  "VARIABLES\n  u\nINITIAL VALUES\n  u[1] = 1\nEND\n",
                  "The name of a VARIABLE is required", 4, 3},
        ErrorCase{"initial_value_under_a_function",
                  "VARIABLES\n  u\nINITIAL VALUES\n  sin(u) = 1\nEND\n",
                  "Illegal Function reference", 4, 3},
        ErrorCase{"second_time_range", "TIME 0 TO 1\nTIME FROM 2 TO 3\nEND\n",
                  "TIME RANGE DUPLICATION", 2, 11},
        // Built at DEFINITIONS, the system finds Y taken by a variable.
        ErrorCase{"variable_named_like_an_axis", "VARIABLES\n  y\nDEFINITIONS\n  a = 1\nEND\n",
                  "Coordinate name 'Y' Conflicts with use of the name as a Variable", 3, 1},
        ErrorCase{"coordinate_value", "COORDINATES\n  CARTESIAN2 z = 1\nEND\n",
                  "This Feature is currently Unimplemented", 2, 18}),
    error_case_name);

TEST_F(ScriptReading, TitleIsTheProblemsTitle) {
    accept("TITLE 'Heat in a rod'\nEND\n");
    EXPECT_STREQ(run.pde.title.c_str(), "Heat in a rod");
    // The title section is over by the end of the script, so the section number is back at 0.
    EXPECT_EQ(data.section, 0);
}

TEST_F(ScriptReading, VariablesAreNumberedAcrossFieldAndGlobalVariables) {
    accept("VARIABLES\n  u, v\nGLOBAL VARIABLES\n  g\nEND\n");
    ASSERT_EQ(run.pde.variable_count, 3);
    EXPECT_EQ(name("U")->kind, Variable);
    EXPECT_EQ(name("V")->index, 2);
    EXPECT_EQ(name("G")->kind, Global);
    EXPECT_EQ(name("G")->index, 3);
    EXPECT_TRUE(run.pde.variable(3).global);
    EXPECT_EQ(run.pde.variables_loc.line, 4);
}

// A bare number in the parentheses, as for v, counts as the threshold. The words LINEAR, QUADRATIC
// and CUBIC give basis 1, 2 and 3.
TEST_F(ScriptReading, QualifiersApplyToTheirVariable) {
    accept(
        "VARIABLES\n  u (THRESHOLD = 0.01, QUADRATIC)\n  v (0.5)\n"
        "  w (ERRWEIGHT = 2, ORDER = 3.7, LINEAR)\n  c (CUBIC)\nEND\n");
    const VariableRecord& u = run.pde.variable(1);
    EXPECT_EQ(u.threshold, 0.01);
    // The flag tells a threshold written in the script from a default; w, which names none, has 0.
    EXPECT_EQ(u.threshold_given, 1);
    EXPECT_EQ(u.basis, 2);
    EXPECT_EQ(u.error_weight, 1.0) << "not given";
    EXPECT_EQ(run.pde.variable(2).threshold, 0.5);
    EXPECT_EQ(run.pde.variable(2).threshold_given, 1);
    const VariableRecord& w = run.pde.variable(3);
    EXPECT_EQ(w.error_weight, 2.0);
    EXPECT_EQ(w.order, 3) << "the integer part";
    // ORDER and the basis word are kept apart: w has order 3 and still basis 1.
    EXPECT_EQ(w.basis, 1);
    EXPECT_EQ(w.threshold_given, 0);
    EXPECT_EQ(run.pde.variable(4).basis, 3);
}

// With a as number 1, the elements of u take 2, 3 and 4, and b follows with 5.
TEST_F(ScriptReading, ArraysOfVariablesGetConsecutiveNumbers) {
    accept("VARIABLES\n  a\n  u (THRESHOLD = 0.1) = ARRAY[3]\n  b\nEND\n");
    IDRecord* u = name("U");
    ASSERT_TRUE(u);
    EXPECT_EQ(u->kind, VariableArray);
    EXPECT_EQ(u->size, 3);
    for (int i = 1; i <= 3; ++i) {
        const std::string element = "U_" + std::to_string(i);
        IDRecord* e = name(element.c_str());
        ASSERT_TRUE(e) << element;
        EXPECT_EQ(e->kind, Variable);
        EXPECT_EQ(e->index, 1 + i) << "U_1 keeps U's number";
        EXPECT_STREQ(run.pde.variable(1 + i).name.c_str(), element.c_str());
        EXPECT_EQ(run.pde.variable(1 + i).threshold, 0.1) << "the qualifiers apply to each";
        EXPECT_EQ(run.pde.variable(1 + i).threshold_given, 1);
    }
    // The first element carries the size of the whole array.
    EXPECT_EQ(name("U_1")->size, 3);
    EXPECT_EQ(name("B")->index, 5);
}

TEST_F(ScriptReading, ComplexVariablesTakeTwoNumbers) {
    accept("VARIABLES\n  a\n  c (THRESHOLD = 0.2) = COMPLEX(cr, ci)\nEND\n");
    IDRecord* c = name("C");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->kind, ComplexVariable);
    EXPECT_EQ(c->index, 2);
    // The real part shares number 2 with C itself; the imaginary part takes the next.
    EXPECT_EQ(name("CR")->index, 2);
    EXPECT_EQ(name("CI")->index, 3);
    EXPECT_STREQ(run.pde.variable(2).name.c_str(), "CR");
    for (int k : {2, 3}) {
        EXPECT_EQ(run.pde.variable(k).complex_part, 1);
        // Both parts point to the real one, number 2, so either leads to the pair; the number of
        // the imaginary part is read from the real part's record.
        EXPECT_EQ(run.pde.variable(k).complex_real, 2);
        EXPECT_EQ(run.pde.variable(k).threshold, 0.2);
    }
    EXPECT_EQ(run.pde.variable(2).complex_imag, 3);
}

TEST_F(ScriptReading, VectorVariablesNameTheirComponents) {
    accept("VARIABLES\n  w (THRESHOLD = 0.25) = VECTOR(wx, 0, wz)\nEND\n");
    IDRecord* w = name("W");
    ASSERT_TRUE(w);
    EXPECT_EQ(w->kind, VectorVariable);
    // Indexed by axis from 1, each entry holds the number of the component's variable, or 0 for
    // none. As the y component is absent, WZ is variable 2 although it belongs to axis 3.
    EXPECT_EQ(w->component_flags[1], 1);
    EXPECT_EQ(w->component_flags[2], 0) << "a number leaves the component absent";
    EXPECT_EQ(w->component_flags[3], 2);
    EXPECT_EQ(name("WZ")->index, 2);
    EXPECT_EQ(run.pde.variable(2).component, 3);
    EXPECT_EQ(run.pde.variable(2).threshold, 0.25);
    EXPECT_STREQ(run.pde.variable(1).name.c_str(), "WX");
    EXPECT_TRUE(run.pde.metric.built) << "a vector needs the coordinates";
}

TEST_F(ScriptReading, MovingVariablesMoveTheirAxis) {
    accept("VARIABLES\n  u\n  ym = MOVE(y)\nEND\n");
    // The two links run opposite ways: move_coord gives the axis a variable moves, movers[2] the
    // variable that moves axis 2. Both are 2 here because ym is the second variable and y the
    // second axis.
    EXPECT_EQ(run.pde.variable(2).move_coord, 2);
    EXPECT_EQ(run.pde.movers[2], 2);
    EXPECT_EQ(run.pde.moving_mesh, 1);
    EXPECT_TRUE(run.mesh_moving);
}

// The numbers are u 1, cr 2, ci 3, wx 4, wy 5 and the two elements of a 6 and 7. A value given to
// a complex or vector variable is split into one tree per component.
TEST_F(ScriptReading, InitialValuesGoToTheirVariables) {
    // Set by hand, as the script gives LAMBDA an initial value but has nothing else that asks for
    // an eigenvalue problem.
    run.eigen = true;
    accept(
        "VARIABLES\n  u\n  c = COMPLEX(cr, ci)\n  w = VECTOR(wx, wy)\n  a = ARRAY[2]\n"
        "INITIAL VALUES\n  u = 1\n  c = 2\n  w = 3\n  a[2] = 4\n  dt(u) = 5\n  LAMBDA = 6\n"
        "END\n");
    const treeVECTOR& values = run.formulas.initial_values;
    // The list is read up to entry 7 below, so a shorter one must stop the test here.
    ASSERT_GE(values.count, 7);
    EXPECT_EQ(shape(values[1]), "1") << "DT(u) leaves u's own value";
    // The 2 in the parentheses is the value given to c, not a variable number.
    EXPECT_EQ(shape(values[2]), "realpart(2)");
    EXPECT_EQ(shape(values[3]), "imagpart(2)");
    EXPECT_EQ(shape(values[4]), "vxcomp(3)");
    EXPECT_EQ(shape(values[5]), "vycomp(3)");
    // Only a[2] was given a value, so the entry of a[1] stays empty.
    EXPECT_EQ(shape(values[6]), "null");
    EXPECT_EQ(shape(values[7]), "4");
    ASSERT_EQ(run.formulas.initial_rates.count, 1);
    EXPECT_EQ(shape(run.formulas.initial_rates[1]), "5");
    // Holds the place of u's rate in initial_rates, which is 1 for the first rate given.
    EXPECT_EQ(run.pde.variable(1).initial_rate, 1);
    EXPECT_EQ(shape(run.formulas.initial_lambda), "6");
    EXPECT_EQ(data.section, 11);
}

// FROM may be left out, and CRITICAL works without an equals sign.
TEST_F(ScriptReading, TimeSectionSetsTheRange) {
    accept(
        "VARIABLES\n  u\nTIME 0 TO 1 BY 0.01 HALT = 1e-6 LIMIT = 0.5 CRITICAL 0.25, 0.5 (0.75)\n"
        "END\n");
    EXPECT_EQ(run.pde.start_time, 0.0);
    EXPECT_EQ(run.pde.end_time, 1.0);
    EXPECT_EQ(run.pde.initial_step, 0.01);
    // HALT with an equals sign and a number sets a step size; HALT with a comparison, as in the
    // next test, sets a condition.
    EXPECT_EQ(run.pde.halt_step, 1e-6);
    EXPECT_EQ(run.pde.step_limit, 0.5);
    // Loose and parenthesised values are joined into one list in the order written.
    EXPECT_EQ(run.pde.critical_times, (std::vector<double>{0.25, 0.5, 0.75}));
    // No word in the script asks for time dependence; giving a range turns it on.
    EXPECT_TRUE(run.timedep);
    EXPECT_TRUE(run.range_given);
}

TEST_F(ScriptReading, HaltConditionIsATree) {
    accept("VARIABLES\n  u\nTIME FROM 2 TO 3 HALT u > 1\nEND\n");
    EXPECT_EQ(run.pde.start_time, 2.0);
    // The first 1 is the number of u, the second the constant it is compared with.
    EXPECT_EQ(shape(run.pde.halt_condition), "gtrop(varble#1,1)");
}

}  // namespace
