// TABULATE statements: tables computed on a grid of coordinate values or
// given by LIST, the statement's own scope of coordinate names, and the
// refusals of the statement.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ScriptReading.h"
#include "control/DataTables.h"

namespace {

// Runs short scripts through the parser and compares the tables they leave in the run with values
// worked out by hand. A test calls accept or refuse, then looks at the table list for grids and
// data, at the name definitions for the tableval leaf that stands for a table, and at the parser
// data for state left behind. Refusals come both as a written-out test and as a list of scripts
// with the expected message and place. Both forms check that a failed statement resets the
// tabulating state, because a later parse uses the same parser data.
class Tabulate : public ScriptReading {
protected:
    // Tables are numbered from 1, the number shown after tableval# in a definition. The pointer is
    // dereferenced unchecked, so ask only for a table the script has made.
    const Table& table(int n) { return *run.tables.get(n); }
    /// The scope stack holds the global scope only: no TABULATE scope is left open.
    void expect_clean() {
        // These are EXPECTs, not ASSERTs, so one leftover does not hide the others.
        EXPECT_EQ(run.names.top, 1);
        EXPECT_FALSE(data.table_reader);
        EXPECT_EQ(data.tabulating, 0);
        EXPECT_EQ(data.tabulate_table, nullptr);
    }
};

TEST_F(Tabulate, ExpressionIsEvaluatedAtEveryCoordinateValue) {
    accept("DEFINITIONS\n  f = TABULATE VS x (0, 1, 2) : x^2\n  g = x\nEND\n");
    ASSERT_EQ(run.tables.count(), 1);
    const Table& t = table(1);
    EXPECT_EQ(t.dimension, 1);
    EXPECT_EQ(t.coordinates[0], (std::vector<double>{0, 1, 2}));
    EXPECT_EQ(t.data, (std::vector<double>{0, 1, 4}));
    EXPECT_EQ(t.dependencies[0], 1);  // looked up with the current x
    EXPECT_EQ(t.linear.F1.length, 3);
    EXPECT_EQ(definition("F"), "tableval#1");
    ASSERT_EQ(run.table.table_refs.size(), 1u);
    // The reference carries the same selector as the table's dependency, 1 for x, so the lookup
    // follows the current x and not a grid value.
    EXPECT_EQ(run.table.table_refs[0].args[0], 1);
    // Outside the statement x is the coordinate again.
    EXPECT_EQ(definition("G"), "coordop#1");
    expect_clean();
}

TEST_F(Tabulate, FirstCoordinateRunsFastest) {
    accept("DEFINITIONS\n  f = TABULATE VS x (0, 1, 2) FOR y (10, 20) : x + y\nEND\n");
    const Table& t = table(1);
    EXPECT_EQ(t.dimension, 2);
    EXPECT_EQ(t.dependencies[0], 1);
    EXPECT_EQ(t.dependencies[1], 2);
    // Entry i + 3 j belongs to the i-th x and j-th y: the fourth value, 20, is x = 0 with y = 10 +
    // 10.
    EXPECT_EQ(t.data, (std::vector<double>{10, 11, 12, 20, 21, 22}));
    EXPECT_EQ(run.arguments.size(), 2u);
    // One evaluation per grid point, 3 x 2 = 6, with one argument for each of the two coordinates.
    EXPECT_EQ(run.argument_evaluations, 6);
}

TEST_F(Tabulate, CoordinatesMayBeVariablesAndRanges) {
    accept("VARIABLES u\nDEFINITIONS\n  f = TABULATE VS u (0 BY 0.5 TO 1) : 2*u\nEND\n");
    const Table& t = table(1);
    // A variable's selector lies beyond those of the coordinates: u is variable 1 and is expected
    // as 1 + 4 = 5.
    EXPECT_EQ(t.dependencies[0], 1 + 4);
    EXPECT_EQ(t.coordinates[0], (std::vector<double>{0, 0.5, 1}));
    EXPECT_EQ(t.data, (std::vector<double>{0, 1, 2}));
}

TEST_F(Tabulate, CoordinateValuesFromAnArray) {
    accept("DEFINITIONS\n  xs = ARRAY (0, 2, 5)\n  f = TABULATE VS x (xs) : x + 1\nEND\n");
    EXPECT_EQ(table(1).coordinates[0], (std::vector<double>{0, 2, 5}));
    EXPECT_EQ(table(1).data, (std::vector<double>{1, 3, 6}));
}

TEST_F(Tabulate, ListsGiveTheValuesDirectly) {
    accept(
        "DEFINITIONS\n  f = TABULATE VS x (0, 1) VS y (0, 1) : LIST ((1, 2), (3, 4))\n"
        "  g = TABULATE VS x (0, 1, 3) : LIST (5, 6, 7)\nEND\n");
    // Row j holds the values along x at the j-th y.
    EXPECT_EQ(table(1).data, (std::vector<double>{1, 2, 3, 4}));
    // Indexes into value count from 0 with x first, so (1, 0) is the second entry of the first
    // row.
    EXPECT_EQ(table(1).value(1, 0), 2);
    EXPECT_EQ(table(1).value(0, 1), 3);
    EXPECT_EQ(table(2).data, (std::vector<double>{5, 6, 7}));
    EXPECT_EQ(definition("G"), "tableval#2");
    expect_clean();
}

TEST_F(Tabulate, ModifiersApplyToTheComputedTable) {
    accept(
        "DEFINITIONS\n  f = BLOCK TABULATE VS x (0, 1) : x\n"
        "  g = SMOOTH(0) TABULATE VS x (0, 1, 2, 3) : LIST (0, 4, 1, 3)\nEND\n");
    // BLOCK and SMOOTH stand before TABULATE and act on the finished table, whether its data were
    // computed or listed.
    EXPECT_EQ(table(1).modifier, Table::modifier_block);
    EXPECT_EQ(table(1).linear.X.length, 3);  // 2 points give 3
    // Smoothing of width 0 keeps the data.
    const DVector& g = table(2).linear.F1;
    // Checked with ASSERT because the reads below need the entries. DVector counts from 1, so g[2]
    // is the second listed value, 4.
    ASSERT_EQ(g.length, 4);
    EXPECT_EQ(g[2], 4);
    EXPECT_EQ(g[3], 1);
}

// The first script fails on its grid values, the second inside the expression after the
// coordinates are read. The final script shows that neither leaves x bound to a grid argument.
TEST_F(Tabulate, ErrorInsideTheStatementLeavesNothingOpen) {
    refuse("DEFINITIONS\n  f = TABULATE VS x (0, 2, 1) : x\nEND\n");
    expect_clean();
    // The next parse on the same parser data starts clean.
    refuse("DEFINITIONS\n  f = TABULATE VS x (0, 1) : x +\nEND\n");
    accept("DEFINITIONS\n  g = TABULATE VS x (0, 1) : x\n  h = x\nEND\n");
    EXPECT_EQ(definition("H"), "coordop#1");
    expect_clean();
}

class TabulateRefusals : public RefusedScripts {};

TEST_P(TabulateRefusals, MessageAtItsPlace) {
    refused_at_place();
    EXPECT_FALSE(data.table_reader);
    EXPECT_EQ(data.tabulating, 0);
}

// Columns count from 1 and point at the item at fault: in NotAscending, column 19 is the x after
// VS. For LIST errors it is the first item inside the outer parenthesis, so ShortRow reports
// column 48, the start of the first row, although the second row is the short one.
const ErrorCase tabulate_refusals[] = {
    {"NotAscending", "DEFINITIONS\n  f = TABULATE VS x (0, 2, 1) : x\nEND\n",
     "Table Coordinates must be ascending", 2, 19},
    {"EqualValues", "DEFINITIONS\n  f = TABULATE VS x (0, 1, 1) : x\nEND\n",
     "Table Coordinates must be ascending", 2, 19},
    {"NoCoordinate", "DEFINITIONS\n  f = TABULATE : 1\nEND\n",
     "TABULATE needs at least one coordinate", 2, 7},
    {"ListWithoutCoordinate", "DEFINITIONS\n  f = TABULATE : LIST (1)\nEND\n",
     "Data dimensionality does not match declaration.", 2, 24},
    {"OneValue", "DEFINITIONS\n  f = TABULATE VS x (1) : x\nEND\n",
     "TABULATE needs at least two values per coordinate", 2, 19},
    {"ListForTwoCoordinates",
     "DEFINITIONS\n  f = TABULATE VS x (0, 1) VS y (0, 1) : LIST (1, 2)\nEND\n",
     "Data dimensionality does not match declaration.", 2, 48},
    {"RowsForOneCoordinate", "DEFINITIONS\n  f = TABULATE VS x (0, 1) : LIST ((1, 2))\nEND\n",
     "Data dimensionality does not match declaration.", 2, 36},
    {"ShortRow", "DEFINITIONS\n  f = TABULATE VS x (0, 1) VS y (0, 1) : LIST ((1, 2), (3))\nEND\n",
     "Wrong number of entries.", 2, 48},
    {"ShortList", "DEFINITIONS\n  f = TABULATE VS x (0, 1, 2) : LIST (1, 2)\nEND\n",
     "Wrong number of entries.", 2, 39},
    {"UnknownCoordinate", "DEFINITIONS\n  f = TABULATE VS q (0, 1) : q\nEND\n",
     "Surrogate TABLE coordinates must be known names\n(In order that value may later be "
     "computed.)",
     2, 19},
    // The second x finds the grid argument of the first.
    {"SameCoordinateTwice", "DEFINITIONS\n  f = TABULATE VS x (0, 1) VS x (0, 1) : x\nEND\n",
     "Bad dependency selector", 2, 31},
    {"FourCoordinates",
     "COORDINATES cartesian3\nVARIABLES u\nDEFINITIONS\n"
     "  f = TABULATE VS x (0, 1) VS y (0, 1) VS z (0, 1) VS u (0, 1) : x\nEND\n",
     "TABULATE takes at most three coordinates", 4, 55},
    {"NotConstant", "VARIABLES u\nDEFINITIONS\n  f = TABULATE VS x (0, u) : x\nEND\n",
     "A Constant value is required", 3, 25},
    {"BlockOfTwoCoordinates",
     "DEFINITIONS\n  f = BLOCK TABULATE VS x (0, 1) VS y (0, 1) : x\nEND\n",
     "Only 1D Tables can be BLOCKed", 2, 13},
    {"SplineOfThreeCoordinates",
     "COORDINATES cartesian3\nDEFINITIONS\n  f = SPLINE TABULATE VS x (0, 1) VS y (0, 1) VS z "
     "(0, 1) : x\nEND\n",
     "3D Spline Tables are not supported", 3, 14},
    {"MatrixCoordinateTwice", "DEFINITIONS\n  m = MATRIX FOR x (0, 1) FOR x (0, 1) : x\nEND\n",
     "Duplicate Table Coordinate Name", 2, 31},
};

// Every entry becomes a test of its own, named through error_case_name, so the names in the list
// must be unique and fit for a test name.
INSTANTIATE_TEST_SUITE_P(Statements, TabulateRefusals, testing::ValuesIn(tabulate_refusals),
                         error_case_name);

}  // namespace
