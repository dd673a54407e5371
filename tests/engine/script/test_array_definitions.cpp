// ARRAY and MATRIX definitions: sizes, value lists and BY ... TO ranges, FOR
// ranges, CONST forms, element definitions, and their refusals.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ScriptReading.h"
#include "script/PDEParserActions.h"

namespace {

// Reads back what a parsed definition left in the parameter table. Names are asked for in upper
// case, although the scripts write them in lower case.
class ArrayDefinitions : public ScriptReading {
protected:
    ParameterRecord& record(const char* text) {
        IDRecord* r = name(text);
        EXPECT_TRUE(r);
        // The expectation above does not stop the test, so a missing name falls back to record 0
        // instead of dereferencing null.
        return run.table.record(r ? r->index : 0);
    }
    /// The elements of an array, each as a line.
    std::vector<std::string> elements(const char* text) {
        std::vector<std::string> out;
        const treeVECTOR& list = record(text).elements;
        // Elements count from 1. One that was never defined shows up as "null", which the
        // element-by-element test relies on.
        for (int k = 1; k <= list.count; ++k) out.push_back(shape(list[k]));
        return out;
    }
    /// The value of constant element k.
    double element(const char* text, int k) {
        const Tree* t = record(text).elements[k];
        // Demands a stored number, not an expression that would evaluate to one; the offending
        // tree is printed when the check fails.
        EXPECT_TRUE(t && t->op == TreeOp::realval) << shape(t);
        return t ? t->val : 0.0;
    }
    // Returns the matrix as text, outer index row and inner index column. Each row's own count is
    // used, so a row of the wrong length would show in the comparison.
    std::vector<std::vector<std::string>> rows(const char* text) {
        std::vector<std::vector<std::string>> out;
        const treeVECTOR2D& grid = record(text).rows;
        for (int i = 1; i <= grid.count; ++i) {
            out.emplace_back();
            for (int j = 1; j <= grid[i].count; ++j) out.back().push_back(shape(grid[i][j]));
        }
        return out;
    }
};

TEST_F(ArrayDefinitions, RangesAppendStepsFromTheFirstValueAndEndAtTheLast) {
    accept(
        "DEFINITIONS\n  a = ARRAY (0 BY 0.3 TO 1)\n  b = ARRAY (0 BY 0.25 TO 1)\n"
        "  c = ARRAY (1, 5 BY -2 TO 0)\nEND\n");
    // Steps 0, 0.3, 0.6 and 0.9 fit below 1, and the limit is added as the fifth element. The size
    // is asserted first because the reads below need those elements to exist.
    ASSERT_EQ(elements("A").size(), 5u);
    // a + j s, not a running sum: the third value is 0 + 3 * 0.3.
    for (int j = 0; j < 4; ++j) EXPECT_EQ(element("A", j + 1), j * 0.3);
    EXPECT_EQ(element("A", 5), 1);
    // Here the fourth step lands on the limit itself, so 1 must appear once, not twice.
    EXPECT_EQ(elements("B"), (std::vector<std::string>{"0", "0.25", "0.5", "0.75", "1"}));
    // The range follows a plain value in the same list: 1 is kept, then 5, 3 and 1 come from
    // stepping by -2, and the limit 0 closes the list.
    EXPECT_EQ(elements("C"), (std::vector<std::string>{"1", "5", "3", "1", "0"}));
    EXPECT_EQ(name("A")->kind, ArrayName);
    EXPECT_EQ(name("A")->size, 5);
}

TEST_F(ArrayDefinitions, ConstFormsStoreValuesOthersKeepTrees) {
    accept(
        "VARIABLES u\nDEFINITIONS\n  c = CONST ARRAY (1+1, 2*3)\n  k = ARRAY (1+1, u)\n"
        "  n = SIZEOF(k)\nEND\n");
    // CONST evaluates each element when it is stored, so 1+1 becomes 2; the same expression in K,
    // below, must still be a sum of two ones.
    EXPECT_EQ(elements("C"), (std::vector<std::string>{"2", "6"}));
    EXPECT_EQ(record("C").const_mark, 1);
    EXPECT_EQ(elements("K"), (std::vector<std::string>{"addop(1,1)", "varble#1"}));
    EXPECT_EQ(record("K").const_mark, 0);
    // The name's own tree carries the largest class of its elements.
    EXPECT_EQ(record("K").definition->rhsclass, RHSClass::Varex);
    EXPECT_EQ(record("C").definition->rhsclass, RHSClass::Constex);
    // SIZEOF gives the element count as a constant, even though K holds a variable.
    EXPECT_EQ(definition("N"), "2");
}

// The range name acts as a placeholder within the expression, which is worked out once for each
// listed value: x^2 over 0, 1, 2 gives 0, 1, 4.
TEST_F(ArrayDefinitions, ForRangeSubstitutesEachValue) {
    accept(
        "VARIABLES u\nDEFINITIONS\n  a = ARRAY FOR x (0, 1, 2) : x^2\n"
        "  b = ARRAY VERSUS x (0, 1) : x + u\n  g = x\nEND\n");
    EXPECT_EQ(elements("A"), (std::vector<std::string>{"0", "1", "4"}));
    // Marked constant without the word CONST, as every element came out as a number; B, which
    // contains u, is not.
    EXPECT_EQ(record("A").const_mark, 1);
    ASSERT_EQ(elements("B").size(), 2u);
    EXPECT_EQ(record("B").const_mark, 0);
    EXPECT_NE(elements("B")[1].find("varble#1"), std::string::npos) << elements("B")[1];
    // No placeholder node may survive in a stored element, since its value is known only while the
    // range is being expanded.
    EXPECT_EQ(elements("B")[0].find("fargop"), std::string::npos) << elements("B")[0];
    // The range's scope is gone: x is the coordinate again.
    EXPECT_EQ(definition("G"), "coordop#1");
    EXPECT_EQ(run.names.top, 1);
}

// A range can take its values from an existing array. Without a list, the array's own name stands
// for the current value, so 2*xs gives 2 and 4; with a list, x takes the values 1 and 2, and x + 1
// gives 2 and 3.
TEST_F(ArrayDefinitions, ForRangeOverTheValuesOfAnArray) {
    accept(
        "DEFINITIONS\n  xs = ARRAY (1, 2)\n  a = ARRAY FOR xs : 2*xs\n"
        "  b = ARRAY FOR x (xs) : x + 1\nEND\n");
    EXPECT_EQ(elements("A"), (std::vector<std::string>{"2", "4"}));
    EXPECT_EQ(elements("B"), (std::vector<std::string>{"2", "3"}));
}

TEST_F(ArrayDefinitions, AnErrorInTheForExpressionLeavesNoScopeOpen) {
    RTException e = refuse("DEFINITIONS\n  a = ARRAY FOR x (0, 1) : x + q\nEND\n");
    // Searching backwards from position 0 can match only at the start, so this checks the
    // beginning of the message and leaves the rest open.
    EXPECT_EQ(message_of(e).rfind("Undefined Name", 0), 0u) << message_of(e);
    // The next parse on the same parser data sees x as the coordinate.
    accept("DEFINITIONS\n  g = x\nEND\n");
    EXPECT_EQ(definition("G"), "coordop#1");
    // Back at 1, so the scope opened for the range was closed although the error cut the
    // definition short.
    EXPECT_EQ(run.names.top, 1);
}

TEST_F(ArrayDefinitions, ElementsAreDefinedOneByOne) {
    accept("DEFINITIONS\n  a = ARRAY[3]\n  a[2] = 5\n  m = MATRIX[2, 2]\n  m[2, 1] = 7\nEND\n");
    // Declaring a size alone creates empty slots; only the assigned one gets a tree.
    EXPECT_EQ(elements("A"), (std::vector<std::string>{"null", "5", "null"}));
    // The first index is the row: m[2, 1] fills the second row's first column.
    EXPECT_EQ(rows("M"), (std::vector<std::vector<std::string>>{{"null", "null"}, {"7", "null"}}));
    EXPECT_EQ(name("M")->size, 2);
    EXPECT_EQ(name("M")->columns, 2);
    EXPECT_EQ(record("A").filled, 1);
}

TEST_F(ArrayDefinitions, MatricesByRowsAndByTwoRanges) {
    accept(
        "DEFINITIONS\n  m = MATRIX ((1, 2, 3), (4, 5, 6))\n  k = CONST MATRIX ((1+1, 2), (3, "
        "2*2))\n"
        "  f = MATRIX FOR x (0, 1) FOR y (0, 2) : x + 10*y\nEND\n");
    EXPECT_EQ(rows("M"), (std::vector<std::vector<std::string>>{{"1", "2", "3"}, {"4", "5", "6"}}));
    EXPECT_EQ(name("M")->kind, MatrixName);
    EXPECT_EQ(name("M")->size, 2);
    EXPECT_EQ(name("M")->columns, 3);
    EXPECT_EQ(rows("K"), (std::vector<std::vector<std::string>>{{"2", "2"}, {"3", "4"}}));
    // Row i by the first range, column j by the second.
    EXPECT_EQ(rows("F"), (std::vector<std::vector<std::string>>{{"0", "20"}, {"1", "21"}}));
    EXPECT_EQ(run.names.top, 1);
}

// Calls the actions directly with a hand-made value stack, so the refusal is tested without a
// script that would have to reach this state.
TEST_F(ArrayDefinitions, NotInsideARegionBlock) {
    ParseValue v[5];
    v[1].ident = new IDRecord(BString("A"), BString("A").hash());
    // A location unlike anything a default would give, so the check below proves that the error
    // took its place from slot 3.
    v[3].loc.line = 7;
    v[3].loc.column = 9;
    // A nonzero region puts the parser data inside a region block; it is set back to 0 at the end
    // of the test.
    data.current_region = 1;
    RTException e = caught([&] { PDEParserActions::array_declare(data, v, false, 3); });
    EXPECT_EQ(message_of(e), "This construct is not allowed here");
    // Stops the test here if there is no location, because the next lines dereference it.
    ASSERT_TRUE(e.location);
    EXPECT_EQ(e.location->line, 7);
    EXPECT_EQ(e.location->column, 9);
    e = caught([&] { PDEParserActions::matrix_declare(data, v, true, 3); });
    EXPECT_EQ(message_of(e), "This construct is not allowed here");
    // The test owns this record. The same identifier is passed to both calls, so a refused action
    // must neither free it nor keep it.
    delete v[1].ident;
    data.current_region = 0;
}

// Adds nothing to its base; it exists to give these cases a suite name of their own.
class ArrayRefusals : public RefusedScripts {};

TEST_P(ArrayRefusals, MessageAtItsPlace) {
    refused_at_place();
}

// Each row gives a case name, the script, the expected message, and the line and column, both
// counted from 1. In "ArrayLength" column 17 is the first listed value, and "(3 : 2)" is the
// declared length followed by the given one. The limits are told apart: 1e-9 steps up to 1 need
// about 1e9 elements and meet the 16777216 limit, while 1e-300 gives a count beyond 32 bits and is
// reported as an empty list. "MatrixBeyondMemory" has sizes that pass singly; their product, 1e10,
// does not.
const ErrorCase array_refusals[] = {
    {"ArrayLength", "DEFINITIONS\n  a = ARRAY[3] (1, 2)\nEND\n",
     "Incompatible ARRAY Length (3 : 2)", 2, 17},
    {"EmptyRange", "DEFINITIONS\n  a = ARRAY (0 BY 1 TO 0)\nEND\n", "Empty List", 2, 24},
    {"WrongDirection", "DEFINITIONS\n  a = ARRAY (0 BY -1 TO 5)\nEND\n", "Empty List", 2, 25},
    {"ZeroStep", "DEFINITIONS\n  a = ARRAY (0 BY 0 TO 1)\nEND\n", "Empty List", 2, 24},
    {"CountBeyond32Bits", "DEFINITIONS\n  a = ARRAY (0 BY 1e-300 TO 1)\nEND\n", "Empty List", 2,
     29},
    {"RangeBeyondMemory", "DEFINITIONS\n  a = ARRAY (0 BY 1e-9 TO 1)\nEND\n",
     "An ARRAY or MATRIX holds at most 16777216 elements", 2, 27},
    {"SizeBeyondMemory", "DEFINITIONS\n  a = ARRAY[1e9]\nEND\n",
     "An ARRAY or MATRIX holds at most 16777216 elements", 2, 13},
    {"MatrixBeyondMemory", "DEFINITIONS\n  m = MATRIX[1e5, 1e5]\nEND\n",
     "An ARRAY or MATRIX holds at most 16777216 elements", 2, 3},
    {"RangeNotConstant", "VARIABLES u\nDEFINITIONS\n  a = ARRAY (0 BY u TO 1)\nEND\n",
     "A Constant value is required", 3, 19},
    {"ConstElementNotConstant", "VARIABLES u\nDEFINITIONS\n  a = CONST ARRAY (1, u)\nEND\n",
     "A Constant value is required", 3, 23},
    {"SizeNotPositive", "DEFINITIONS\n  a = ARRAY[0] (1)\nEND\n",
     "ARRAY and MATRIX sizes must be positive", 2, 13},
    {"ArrayIndexZero", "DEFINITIONS\n  a = ARRAY (1, 2)\n  a[0] = 1\nEND\n", "Invalid ARRAY Index",
     3, 5},
    {"ArrayIndexBeyond", "DEFINITIONS\n  a = ARRAY (1, 2)\n  a[3] = 1\nEND\n",
     "Invalid ARRAY Index", 3, 5},
    {"NotAnArray", "DEFINITIONS\n  b = 1\n  b[1] = 2\nEND\n", "Invalid ARRAY Identifier", 3, 3},
    {"NameTaken", "DEFINITIONS\n  a = 1\n  a = ARRAY (1)\nEND\n", "Name has already been defined",
     3, 3},
    {"RowLength", "DEFINITIONS\n  m = MATRIX((1,2),(3))\nEND\n", "Incompatible Row Length (2 : 1)",
     2, 21},
    {"DeclaredColumns", "DEFINITIONS\n  m = MATRIX[2,3]((1,2),(3,4))\nEND\n",
     "Incompatible Row Length (3 : 2)", 2, 20},
    {"ColumnLength", "DEFINITIONS\n  m = MATRIX[3,2]((1,2),(3,4))\nEND\n",
     "Incompatible Column Length (3 : 2)", 2, 19},
    {"MatrixRowIndex", "DEFINITIONS\n  m = MATRIX((1,2),(3,4))\n  m[0,1] = 1\nEND\n",
     "Invalid MATRIX Index", 3, 5},
    {"MatrixColumnIndex", "DEFINITIONS\n  m = MATRIX((1,2),(3,4))\n  m[1,3] = 1\nEND\n",
     "Invalid MATRIX Index", 3, 7},
    {"NotAMatrix", "DEFINITIONS\n  a = ARRAY (1, 2)\n  a[1,1] = 2\nEND\n",
     "Invalid MATRIX Identifier", 3, 3},
};

// The last argument produces the test names, which googletest requires to be unique and made of
// letters, digits or underscores, so new rows need distinct names of that form.
INSTANTIATE_TEST_SUITE_P(Definitions, ArrayRefusals, testing::ValuesIn(array_refusals),
                         error_case_name);

}  // namespace
