// COORDINATES, DEFINITIONS and the predefined names through whole scripts:
// the coordinate system, parameters with their table entries, command-line
// redefinitions, strings and cascades, user functions, STAGED values, and
// the errors with their places.
#include <gtest/gtest.h>

#include <string>

#include "ScriptReading.h"

namespace {

// An empty subclass of the shared parameterized fixture. It gives this file a suite name of its
// own, so the cases instantiated below run here and nowhere else.
class Refused : public RefusedScripts {};

TEST_P(Refused, AtTheirPlace) {
    EXPECT_EQ(refused_at_place().category, stop_parse);
}

INSTANTIATE_TEST_SUITE_P(
    Definitions, Refused,
    testing::Values(
        ErrorCase{"duplicate_axis", "COORDINATES\n  CARTESIAN2('X', 'x')\nEND\n",
                  "Duplicate coordinate name", 1, 1},
        ErrorCase{"coordinates_after_definitions",
                  "DEFINITIONS\n  a = 1\nCOORDINATES\n  CARTESIAN2\nEND\n", "SECTION OUT OF ORDER",
                  3, 1},
        ErrorCase{"unknown_system", "COORDINATES\n  FOO\nEND\n", "BAD COORDINATE SPECIFIER", 2, 3},
        ErrorCase{"time_named_like_an_axis", "COORDINATES\n  CARTESIAN2 TIME('X')\nEND\n",
                  "Duplicate time coordinate name", 2, 19},
        ErrorCase{"defined_twice", "DEFINITIONS\n  a = 1\n  a = 2\nEND\n",
                  "Name has already been defined", 3, 3},
        ErrorCase{"declared_twice", "DEFINITIONS\n  a\n  a\nEND\n", "Name has already been defined",
                  3, 3},
        ErrorCase{"string_after_a_number", "DEFINITIONS\n  s = 1\n  s = 'two'\nEND\n",
                  "Name has already been defined", 3, 3},
        ErrorCase{"builtin_redefined", "DEFINITIONS\n  sin = 3\nEND\n",
                  "Attempting to redefine a built-in function name.", 2, 3},
        ErrorCase{"repeated_argument", "DEFINITIONS\n  f(a, a) = a\nEND\n",
                  "Name has already been defined", 2, 8},
        ErrorCase{"eleven_arguments",
                  "DEFINITIONS\n  f(a, b, c, d, e, g, h, i, j, k, l) = a\nEND\n",
                  "Too many Function arguments", 2, 35},
        ErrorCase{"staged_range_from_a_variable",
                  "VARIABLES\n  u\nDEFINITIONS\n  k = STAGED(u BY 1 TO 3)\nEND\n",
                  "A Constant value is required", 4, 14},
        ErrorCase{"undefined_name", "DEFINITIONS\n  a = 2*q\nEND\n", "Undefined Name: Q\n", 2, 9},
        ErrorCase{"start_time_of_a_steady_script", "DEFINITIONS\n  a = STARTTIME\nEND\n",
                  "No Time Range Has been Specified", 2, 7}),
    error_case_name);

TEST_F(ScriptReading, CoordinatesSetTheSystemTheirNamesAndTheDimension) {
    // The names are given in capitals and used in small letters, so the lookup must ignore case.
    // Naming an axis R also takes the name away from the predefined radius: r reads as coordop#2
    // here, while in plain Cartesian coordinates it becomes a parameter.
    accept("COORDINATES\n  XCYLINDER('Z', 'R')\nDEFINITIONS\n  a = z + r\nEND\n");
    EXPECT_EQ(run.pde.dimension, 2);
    // The coordinate list is read from entry 1, matching the numbers in coordop#1 and coordop#2.
    EXPECT_STREQ(run.pde.coordinate_list[1].c_str(), "Z");
    EXPECT_STREQ(run.pde.coordinate_list[2].c_str(), "R");
    EXPECT_EQ(definition("A"), "addop(coordop#1,coordop#2)");
    EXPECT_EQ(run.pde.coords_loc.line, 1);
    // DT, the derivative along time, comes with the system.
    ASSERT_TRUE(name("DT"));
    EXPECT_EQ(name("DT")->kind, DifferentialOp);
}

TEST_F(ScriptReading, RotationalSystemsMarkTheirAxis) {
    accept("COORDINATES\n  YCYLINDER3\nEND\n");
    EXPECT_EQ(run.pde.axis, 'y');
    EXPECT_EQ(run.pde.dimension, 3);
    // The axis is kept twice, in the problem record and in the parser's data, and both copies must
    // agree.
    EXPECT_EQ(data.rotational, 'y');
}

TEST_F(ScriptReading, DefinitionsWithoutCoordinatesAreCartesianInTwoDimensions) {
    accept("DEFINITIONS\n  a = x*y\nEND\n");
    EXPECT_EQ(run.pde.metric.system, 2);
    EXPECT_EQ(definition("A"), "mulop(coordop#1,coordop#2)");
}

TEST_F(ScriptReading, ParametersEnterTheTableInOrder) {
    accept("DEFINITIONS\n  a\n  b\n  c = 2\n  a = c + 1\n  flag = ON\n  dark = OFF\nEND\n");
    // A name takes its table index when it is first seen, even if it is only declared. The later a
    // = c + 1 fills entry 1 and adds no new one, so A stays in front of C although its value
    // refers to param#3.
    EXPECT_EQ(name("A")->index, 1);
    EXPECT_EQ(name("B")->index, 2);
    EXPECT_EQ(name("C")->index, 3);
    EXPECT_EQ(definition("A"), "addop(param#3,1)");
    EXPECT_EQ(definition("B"), "undef") << "declared, not defined";
    EXPECT_EQ(run.table.value_class_of(2), 9);
    EXPECT_EQ(run.table.value_class_of(1), 0);
    // A declaration may be followed by one definition, which removes the index from this list.
    // Only B, index 2, is still waiting for a value at the end. A second definition of a name that
    // already has a value is refused, as the case "defined_twice" shows.
    EXPECT_EQ(run.pde.declared_params, std::vector<int32_t>{2}) << "A left the list";
    EXPECT_EQ(definition("FLAG"), "1");
    EXPECT_EQ(definition("DARK"), "0");
}

TEST_F(ScriptReading, CommandLineRedefinitionsAreReadFirstAndStand) {
    redefine({"A=5", "B=6"});
    accept("DEFINITIONS\n  a = 1\n  b\nEND\n");
    // The script's a = 1 would normally fail as a second definition. A name set on the command
    // line is exempt: the script's version is read without an error and leaves the value 5 in
    // place.
    EXPECT_EQ(definition("A"), "5") << "the script's own definition is skipped";
    EXPECT_EQ(definition("B"), "6") << "a bare name is accepted";
    // The last text given is read first.
    EXPECT_EQ(name("B")->index, 1);
    EXPECT_EQ(name("A")->index, 2);
}

TEST_F(ScriptReading, CommandLineRedefinitionsEndInALineBreak) {
    // Run together, "B=x" and "A=5" would read as B = XA = 5.
    redefine({"A=5", "B=x"});
    accept("DEFINITIONS\nEND\n");
    // The x in a redefinition resolves to the first coordinate, so the default coordinate names
    // must already be known when the command-line text is read.
    EXPECT_EQ(definition("B"), "coordop#1");
    EXPECT_EQ(definition("A"), "5");
    EXPECT_FALSE(name("XA"));
}

TEST_F(ScriptReading, StringsAndCascades) {
    accept(
        "DEFINITIONS\n  s = 'hello'\n  a = b = 3\n  n = m = 'text'\n  d = CURRENT_DIRECTORY\n"
        "END\n");
    BString text;
    ASSERT_TRUE(run.table.text_of(name("S")->index, text));
    EXPECT_STREQ(text.c_str(), "hello");
    EXPECT_EQ(definition("B"), "3");
    // In a = b = 3 each name gets the value itself. A holds 3, not a reference to the parameter B.
    EXPECT_EQ(definition("A"), "3");
    // Both names of a string cascade hold the text.
    ASSERT_TRUE(run.table.text_of(name("M")->index, text));
    EXPECT_STREQ(text.c_str(), "text");
    ASSERT_TRUE(run.table.text_of(name("N")->index, text));
    EXPECT_STREQ(text.c_str(), "text");
    EXPECT_EQ(run.table.value_class_of(name("N")->index), 7);
    ASSERT_TRUE(run.table.text_of(name("D")->index, text));
    // The directory text ends in a slash. The index is taken from the stored length, so the check
    // relies on the text not being empty.
    EXPECT_EQ(text.c_str()[text.length - 1], '/');
}

TEST_F(ScriptReading, UserFunctionsTakeTheirArgumentsFromTheirOwnScope) {
    // X and Y name the coordinates too: inside the definition only the
    // arguments are seen, after it the coordinates again.
    accept("DEFINITIONS\n  k = 2\n  f(x, y) = k*x*y\n  g = x\nEND\n");
    IDRecord* f = name("F");
    ASSERT_TRUE(f);
    EXPECT_EQ(f->kind, FunctionParameter);
    // k took entry 1, so the function gets entry 2. User functions and plain parameters share one
    // table and one run of numbers.
    EXPECT_EQ(f->index, 2);
    EXPECT_EQ(f->selector, 2);
    // The count is kept as a bit, 1 << (n - 1) for n arguments: two arguments give 1 << 1 = 2, and
    // the ten of a later test give 1 << 9.
    EXPECT_EQ(f->arg_counts, 2) << "the bit of two arguments";
    // Worked through for entry 2: x is 2 * 16 + 1 = 33 and y is 2 * 16 + 2 = 34. The name k is no
    // argument and still resolves to the parameter outside.
    EXPECT_EQ(definition("F"), "mulop(mulop(param#1,fargop#33),fargop#34)")
        << "argument index = parameter * 16 + position";
    EXPECT_EQ(definition("G"), "coordop#1");
    ASSERT_EQ(run.pde.func_names.count, 1);
    EXPECT_STREQ(run.pde.func_names[1].c_str(), "F");
    ASSERT_EQ(run.pde.func_arg_names.size(), 1u);
    // The outer and inner argument lists are standard vectors counted from 0, so [0][1] is the
    // second argument of the first function. The list of function names beside them is counted
    // from 1.
    ASSERT_EQ(run.pde.func_arg_names[0].size(), 2u);
    EXPECT_STREQ(run.pde.func_arg_names[0][1].c_str(), "Y");
    EXPECT_EQ(run.pde.func_params, std::vector<int32_t>{2});
    EXPECT_EQ(run.names.top, 1) << "the argument scope is gone";
}

TEST_F(ScriptReading, AFunctionHeaderEndedByAnErrorHidesNoNamesFromTheNextParse) {
    // The header fails after its argument scope has been opened, and the same fixture then parses
    // a second script. If the scope were left on the stack, x would be looked up among the
    // arguments of the failed function and the coordinate would not be found.
    refuse("DEFINITIONS\n  f(a, a) = a\nEND\n");
    accept("DEFINITIONS\n  b = x\nEND\n");
    EXPECT_EQ(definition("B"), "coordop#1");
    EXPECT_EQ(run.names.top, 1);
}

TEST_F(ScriptReading, NamesALoopDeclaresOutliveTheLoop) {
    accept(
        "VARIABLES\n  REPEAT i = 1 TO 1\n    u\n  ENDREPEAT\nDEFINITIONS\n"
        "  REPEAT i = 1 TO 1\n    k = 2*i\n  ENDREPEAT\n  m = k + u\nEND\n");
    // The loop variable is replaced by its current value, and the product is stored as written:
    // 2*i with i = 1 gives mulop(2,1), not 2.
    EXPECT_EQ(definition("K"), "mulop(2,1)");
    EXPECT_EQ(definition("M"), "addop(param#1,varble#1)");
    // The table record points back to the identifier. The pointer must still lead to the live name
    // after the loop has closed, or later users of the record would follow a stale one.
    EXPECT_EQ(run.table.record(1).ident, name("K"));
}

TEST_F(ScriptReading, TenArgumentsAreTheMost) {
    accept("DEFINITIONS\n  f(a, b, c, d, e, g, h, i, j, k) = k\nEND\n");
    EXPECT_EQ(name("F")->arg_counts, 1 << 9);
    // The function is entry 1 and k is its tenth argument, so the index is 1 * 16 + 10 = 26. Ten
    // still fits below the next multiple of 16, so the numbers of two functions do not run into
    // each other.
    EXPECT_EQ(definition("F"), "fargop#26");
}

TEST_F(ScriptReading, StagedValuesGiveOneRecordPerStage) {
    accept(
        "DEFINITIONS\n  k = STAGED(1 BY 1 TO 3)\n  w = STAGED(0 BY 0.1 TO 0.3)\n"
        "  d = STAGED(3 BY -1 TO 1)\n  z = STAGED(1 BY 0 TO 3)\n  s = STAGED('a', 'b')\nEND\n");
    IDRecord* k = name("K");
    ASSERT_TRUE(k);
    EXPECT_EQ(k->kind, StagedParameter);
    EXPECT_EQ(k->index, 1);
    // Each row gives the table number of a name's first stage and the values expected from there
    // on. The stages of one name lie next to each other: k fills 1 to 3, w 4 to 7, d 8 to 10 and z
    // only 11, which leaves 12 and 13 for the two strings of s.
    const struct {
        int first;
        std::vector<std::string> values;
    } rows[] = {{1, {"1", "2", "3"}},
                {4, {"0", "0.1", "0.2", "0.3"}},  // rounding does not lose the end
                {8, {"3", "2", "1"}},
                {11, {"1"}}};  // a zero step adds nothing
    for (const auto& row : rows) {
        for (size_t i = 0; i < row.values.size(); ++i) {
            const int number = row.first + static_cast<int>(i);
            EXPECT_EQ(shape(run.table.get(number, 0)), row.values[i]) << number;
            // The records of all stages of a name share one identifier, so the owner can be found
            // from any stage.
            EXPECT_EQ(run.table.record(number).ident, run.table.record(row.first).ident);
        }
    }
    EXPECT_EQ(run.table.value_class_of(12), 7);
    EXPECT_EQ(run.table.value_class_of(13), 7);
    EXPECT_EQ(run.table.count, 13);
    // The name z has a single value because its step is zero, and that one value sets the minimum
    // for the whole script.
    EXPECT_EQ(run.pde.min_staged, 1);
}

TEST_F(ScriptReading, StageCountComesFromTheFewestStagedValues) {
    accept("DEFINITIONS\n  k = STAGED(1, 2, 3)\n  j = STAGED(4, 5)\nEND\n");
    EXPECT_EQ(run.pde.min_staged, 2);
    EXPECT_EQ(run.pde.stage_count, 0) << "settled when the coordinates are built";
}

TEST_F(ScriptReading, StagedValuesAreRefusedInTimeDependentProblems) {
    run.timedep = true;
    const RTException e = refuse("DEFINITIONS\n  k = STAGED(1, 2)\nEND\n");
    EXPECT_EQ(message_of(e), "Time Dependent Problems Cannot Be Staged.");
    ASSERT_TRUE(e.location);
    // Column 7 is the word STAGED itself: the refusal comes before the values matter.
    EXPECT_EQ(e.location->column, 7);
}

TEST_F(ScriptReading, EnoughStagedValuesForTheStageCount) {
    // With a stage count already set, each staged name is measured against it. Four values just
    // suffice. The second script on the same fixture keeps the count of 4 and is refused with
    // three, at the point where the list closes and its length is known.
    run.pde.stage_count = 4;
    accept("DEFINITIONS\n  k = STAGED(1 BY 1 TO 4)\nEND\n");
    EXPECT_EQ(run.pde.min_staged, 4);
    const RTException e = refuse("DEFINITIONS\n  j = STAGED(1, 2, 3)\nEND\n");
    EXPECT_EQ(message_of(e), "Not Enough STAGE Values.");
    ASSERT_TRUE(e.location);
    EXPECT_EQ(e.location->column, 21) << "at the closing parenthesis";
}

// ---------------------------------------------------------------------------
// Predefined names.

TEST_F(ScriptReading, PredefinedNamesBecomeParameters) {
    run.pde.ERRLIM = 0.01;
    accept("DEFINITIONS\n  a = r + theta\n  b = VERSION\n  c = ERRLIM\n  d = XERRLIM\nEND\n");
    // In two dimensions the third component of the radius vector is the constant 0. In three
    // dimensions it is coordop#3.
    EXPECT_EQ(definition("R"), "vecleng(vector(coordop#1,coordop#2,0))");
    EXPECT_EQ(definition("THETA"), "atan2piop(coordop#2,coordop#1)");
    EXPECT_EQ(definition("VERSION"), "8");
    EXPECT_EQ(definition("ERRLIM"), "0.01");
    EXPECT_EQ(definition("XERRLIM"), "0.01") << "XERRLIM not set: ERRLIM";
    EXPECT_EQ(run.select_overrides, 1) << "XERRLIM reads the script's settings first";
    // Each is entered when first read, before the name it defines.
    EXPECT_EQ(definition("A"), "addop(param#1,param#2)");
    EXPECT_EQ(name("R")->kind, Parameter);
}

TEST_F(ScriptReading, RadiusIncludesZInThreeDimensions) {
    accept("COORDINATES\n  CARTESIAN3\nDEFINITIONS\n  a = r\nEND\n");
    EXPECT_EQ(definition("R"), "vecleng(vector(coordop#1,coordop#2,coordop#3))");
}

TEST_F(ScriptReading, TimeRangeNamesNeedARange) {
    // The TIME section stands before the definitions, so the range is known when STARTTIME is
    // read. Without a range the same name is an error, as in the case
    // "start_time_of_a_steady_script".
    accept("TIME 0.5 TO 2\nDEFINITIONS\n  a = STARTTIME\n  b = ENDTIME\nEND\n");
    EXPECT_EQ(definition("STARTTIME"), "0.5");
    EXPECT_EQ(definition("ENDTIME"), "2");
}

TEST_F(ScriptReading, TheTimeNameMakesTheProblemTimeDependent) {
    run.range_given = true;  // END wants a time range once time is used
    accept("DEFINITIONS\n  a = 2*t\nEND\n");
    EXPECT_TRUE(run.timedep);
    // Time is coordinate 6, outside the numbers used by the space coordinates.
    EXPECT_EQ(definition("A"), "mulop(2,coordop#6)");
    ASSERT_TRUE(name("T"));
    EXPECT_EQ(name("T")->kind, Coordinate);
}

}  // namespace

namespace {

/// Counts the regions of the BOUNDARIES section, as the region actions do:
/// the definitions of a region block redefine names for that region.
class RegionParser : public PDEParser {
public:
    int regions = 0;
    using PDEParser::PDEParser;
    void reduce(int action, int first, int last_offset) override {
        // The region number is raised before the base class handles the action, so definitions
        // that follow in the block are stored under the new region. The first region is 1, because
        // 0 addresses the general value in the table. The bounds are action numbers of the parser
        // and have to follow it if its actions are renumbered.
        if (action >= 194 && action <= 199) data->current_region = ++regions;
        PDEParser::reduce(action, first, last_offset);
    }
};

class RegionDefinitions : public ScriptReading {
protected:
    // Built on the fixture's own data, so name() and run show what this parser has read.
    RegionParser regional{data};

    // Reads the text and returns the error it stopped with, or nothing on success. The exception
    // is copied into the result, so it outlives the catch block, and the parser's stacks are
    // released first.
    std::optional<RTException> read_regions(const std::string& text) {
        script_lines(lines, text);
        // A non-fatal check is needed here: the fatal ASSERT macros return without a value and do
        // not compile in a function that returns one.
        EXPECT_TRUE(data.initialize("script.pde", &lines));
        try {
            regional.parse();
        } catch (const RTException& e) {
            regional.release_stacks();
            return e;
        }
        return std::nullopt;
    }
};

TEST_F(RegionDefinitions, RedefineKnownNamesForTheirRegion) {
    const std::string head = "DEFINITIONS\n  k = 1\n  lit\nBOUNDARIES\n  REGION 1\n";
    const std::string shape_of_region = "    START(0,0) LINE TO (1,0) TO (1,1) TO CLOSE\n";
    std::optional<RTException> e =
        read_regions(head + "    k = 5\n    lit\n" + shape_of_region + "END\n");
    // The message is built only if the assertion fails, so the empty optional is not dereferenced
    // on success.
    ASSERT_FALSE(e) << message_of(*e);
    const int k = name("K")->index;
    EXPECT_EQ(shape(run.table.get(k, 0)), "1");
    // The table is asked per region: 0 gives the general value, still 1, and 1 gives the value set
    // inside REGION 1. A region definition adds a value and leaves the general one alone.
    EXPECT_EQ(shape(run.table.get(k, 1)), "5");
    EXPECT_EQ(shape(run.table.get(name("LIT")->index, 1)), "1") << "a bare name is 1 there";
}

TEST_F(RegionDefinitions, RefuseNamesDefinitionsDoNotKnow) {
    // Each row breaks a different rule: a number for an unknown name, a string for an unknown
    // name, and a new value for a coordinate. The first two fail with different messages although
    // neither name is known.
    const struct {
        const char* body;
        const char* message;
    } rows[] = {{"    q = 5\n", "Undefined Name: Q\n"},
                {"    s = 'x'\n", "This definition must appear in the DEFINITIONS section"},
                {"    x = 2\n", "This name cannot be redefined"}};
    for (const auto& row : rows) {
        std::optional<RTException> e =
            read_regions(std::string("DEFINITIONS\nBOUNDARIES\n  REGION 1\n") + row.body + "END\n");
        ASSERT_TRUE(e) << row.body;
        EXPECT_EQ(message_of(*e), row.message) << row.body;
    }
}

TEST_F(ScriptReading, StageizeMarksStagedGeometry) {
    accept("DEFINITIONS\n  k = STAGED(1, 2)\n  c = 3\nEND\n");
    Tree* constant = new Tree(2.0);
    // The call takes the pointer by reference: it returns the value of the tree, frees it and sets
    // the pointer to null. The caller must not delete the tree afterwards.
    EXPECT_EQ(data.stageize_tree(constant), 2.0);
    EXPECT_FALSE(constant) << "the tree is freed";
    EXPECT_FALSE(run.pde.staged_geometry);
    // The node is built by hand as a reference to the staged parameter K. Only such a tree sets
    // the staged geometry flag; the constant above left it false.
    Tree* staged = new Tree(TreeOp::stageparam, name("K")->index, &name("K")->name);
    data.stageize_tree(staged);
    EXPECT_TRUE(run.pde.staged_geometry);
}

}  // namespace
