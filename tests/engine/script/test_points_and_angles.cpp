// Points checked against the dimension, named points, VAL, EVAL and LOOKUP,
// DISTANCE, and the angle-unit marks with their conversions, through whole
// scripts.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "ScriptReading.h"
#include "expr/FitList.h"

namespace {

// Both bits live in a tree node's bitflags. The angle tests mask with the two together, so a
// leftover mark of the other unit fails them too.
constexpr uint8_t degrees_mark = TreeFlags::DEGREES;
constexpr uint8_t radians_mark = TreeFlags::RADIANS;

std::string script(const char* system, const char* definitions) {
    return std::string("COORDINATES\n  ") + system + "\nVARIABLES\n  u\nDEFINITIONS\n" +
           definitions + "END\n";
}

class Refused : public RefusedScripts {};

TEST_P(Refused, AtTheirPlace) {
    refused_at_place();
}

// The last two numbers are the line and column, counted from 1, of the argument at fault. In "  p
// = POINT(1)" the coordinate stands in column 13, and in "  a = VAL(u, u, 2)" column 14 is the
// second u, the point, not the expression.
INSTANTIATE_TEST_SUITE_P(
    Points, Refused,
    testing::Values(ErrorCase{"one_coordinate_in_2d", "DEFINITIONS\n  p = POINT(1)\nEND\n",
                              "Geometry is not 1D", 2, 13},
                    ErrorCase{"two_coordinates_in_1d",
                              "COORDINATES\n  CARTESIAN1\nDEFINITIONS\n  p = POINT(1, 2)\nEND\n",
                              "Geometry is only 1D", 4, 13},
                    ErrorCase{"val_of_a_function_argument",
                              "DEFINITIONS\n  f(x) = VAL(x, 0.5, 0.5)\nEND\n", "Use EVAL here", 2,
                              14},
                    ErrorCase{"lookup_of_a_variable",
                              "VARIABLES\n  u\nDEFINITIONS\n  a = LOOKUP(u, 1, 2)\nEND\n",
                              "LOOKUP must reference a TABLE", 4, 14},
                    ErrorCase{"val_at_a_point_of_variables",
                              "VARIABLES\n  u\nDEFINITIONS\n  a = VAL(u, u, 2)\nEND\n",
                              "A Constant value is required", 4, 14}),
    error_case_name);

// The coordinates left out become 0, while size keeps how many were written. Three coordinates are
// accepted even in CARTESIAN1, where two are refused.
TEST_F(ScriptReading, PointLiteralsTakeTheirDimension) {
    accept(script("CARTESIAN1", "  p = POINT(1)\n  q = POINT(1, 2, 3)\n"));
    EXPECT_EQ(definition("P"), "pointval(1,0,0)");
    EXPECT_EQ(name("P")->size, 1);
    EXPECT_EQ(definition("Q"), "pointval(1,2,3)");
    EXPECT_EQ(name("Q")->size, 3);
}

TEST_F(ScriptReading, TwoCoordinatesMakeAPlanePointIn3D) {
    accept(script("CARTESIAN3", "  r = POINT(1, 2)\n"));
    EXPECT_EQ(definition("R"), "pointval(1,2,0)");
    EXPECT_EQ(name("R")->size, 2);
}

// A VAL becomes a numbered reference into the run's fit list. The item is reused when both
// expression and point match; c differs only in y, 0.25 against 0.5, and so gets item 2.
TEST_F(ScriptReading, EqualValUsesShareOneItem) {
    accept(script("CARTESIAN2",
                  "  a = VAL(u, 0.5, 0.5)\n  b = VAL(u, 0.5, 0.5)\n  c = VAL(u, 0.5, 0.25)\n"));
    EXPECT_EQ(definition("A"), "valop#1");
    EXPECT_EQ(definition("B"), "valop#1");
    EXPECT_EQ(definition("C"), "valop#2");
    const FitList& fits = run.formulas.fits;
    // Stops the test here on a wrong count, before items 1 and 2 are dereferenced.
    ASSERT_EQ(fits.count, 2);
    EXPECT_EQ(shape(fits.item(1)->second), "pointval(0.5,0.5,0)");
    EXPECT_EQ(shape(fits.item(2)->second), "pointval(0.5,0.25,0)");
    EXPECT_EQ(shape(fits.item(1)->argument), "varble#1");
    // The item sits at the expression of its latest use.
    EXPECT_EQ(fits.item(1)->where.line, 7);
    EXPECT_EQ(fits.item(1)->where.column, 11);
}

// EVAL keeps its expression and point in the definition's own tree and takes no fit item. VAL
// matches points by their coordinates, so the named p and the literal (0.5, 0.5) lead to the same
// item.
TEST_F(ScriptReading, NamedPointsGiveRunTimeEvaluationsAndSharedVal) {
    accept(script("CARTESIAN2",
                  "  p = POINT(0.5, 0.5)\n  a = EVAL(u, p)\n  b = VAL(u, p)\n"
                  "  c = VAL(u, 0.5, 0.5)\n"));
    EXPECT_EQ(definition("A"), "evalop(varble#1,pointval(0.5,0.5,0))");
    EXPECT_EQ(definition("B"), "valop#1");
    EXPECT_EQ(definition("C"), "valop#1");
}

// LOOKUP is answered by the run while the script is read, and the definition keeps only the
// resulting number. The run is therefore given a table and an answer before the script is
// accepted.
TEST_F(ScriptReading, LookupOfATableIsAConstantAtTheConstantPoint) {
    IDRecord* t = run.add_parameter("T", 90, 0, 0.0);
    (void)t;
    // The index 90 must equal the one given to T above; a tableval tree stored there is what lets
    // LOOKUP take the name as a table.
    run.definitions[90] = new Tree(TreeOp::tableval);
    run.table_answer = 42.5;
    accept("DEFINITIONS\n  a = LOOKUP(t, 1, 2)\nEND\n");
    EXPECT_EQ(definition("A"), "42.5");
    ASSERT_EQ(run.table_points.size(), 1u);
    EXPECT_EQ(run.table_points[0].x, 1);
    EXPECT_EQ(run.table_points[0].y, 2);
    EXPECT_EQ(run.table_points[0].z, 0);
}

// The coordinates are constants, yet the tree is kept as the length of first point minus second
// and is not folded to 5.
TEST_F(ScriptReading, DistanceIsTheLengthOfTheDifference) {
    accept(script("CARTESIAN2", "  d = DISTANCE((0, 0), (3, 4))\n"));
    const Tree* d = run.table.get(name("D")->index, 0);
    EXPECT_EQ(shape(d), "vecleng(subop(pointval(0,0,0),pointval(3,4,0)))");
    // Left alone by the simplifier, so the point difference stays a vector.
    EXPECT_TRUE(d->bitflags & TreeFlags::DONTSIMPLIFY);
    const Tree* difference = d->left;
    // A point node holds x on its left and y on its right, so this is hypot(3 - 0, 4 - 0) = 5.
    EXPECT_EQ(std::hypot(difference->right->left->val - difference->left->left->val,
                         difference->right->right->val - difference->left->right->val),
              5.0);
}

// The node carries the index of the named point beside the coordinates, so the link to P is not
// lost. The value in dc1 selects the coordinate, 2 for y.
TEST_F(ScriptReading, NodeCoordinateOfANamedPoint) {
    accept(script("CARTESIAN2", "  p = POINT(1, 2)\n  a = YCOMP(p)\n"));
    const Tree* a = run.table.get(name("A")->index, 0);
    EXPECT_EQ(shape(a), "nodexyz#" + std::to_string(name("P")->index) + "(pointval(1,2,0))");
    EXPECT_EQ(a->dc1, 2);
}

struct AngleCase {
    const char* label;
    const char* expression;
    const char* tree;
    uint8_t marks;  ///< Unit marks of the root.
};

class Angles : public ScriptReading, public testing::WithParamInterface<AngleCase> {};

// A conversion multiplies only when its operand does not already carry the target unit, and its
// result carries that mark either way. A plain number counts as being in the other unit.
TEST_P(Angles, ConvertOnlyWhatIsInTheOtherUnit) {
    const AngleCase& c = GetParam();
    accept(std::string("DEFINITIONS\n  a = ") + c.expression + "\nEND\n");
    const Tree* a = run.table.get(name("A")->index, 0);
    EXPECT_EQ(shape(a), c.tree);
    EXPECT_EQ(a->bitflags & (degrees_mark | radians_mark), c.marks);
}

// A unit word after an expression only replaces the mark: (30 DEGREES) RADIANS stays 30 and is not
// converted. The factors appear here with six significant digits, so their full precision is
// checked separately below.
INSTANTIATE_TEST_SUITE_P(
    Units, Angles,
    testing::Values(AngleCase{"mark_degrees", "30 DEGREES", "30", degrees_mark},
                    AngleCase{"later_mark_wins", "(30 DEGREES) RADIANS", "30", radians_mark},
                    AngleCase{"toradians_of_a_plain_number", "TORADIANS(180)",
                              "mulop(180,0.0174533)", radians_mark},
                    AngleCase{"toradians_of_radians", "TORADIANS(1 RADIANS)", "1", radians_mark},
                    AngleCase{"todegrees_of_a_plain_number", "TODEGREES(2)", "mulop(2,57.2958)",
                              degrees_mark},
                    AngleCase{"todegrees_of_degrees", "TODEGREES(30 DEGREES)", "30", degrees_mark}),
    [](const testing::TestParamInfo<AngleCase>& info) { return std::string(info.param.label); });

// The factors are compared bit for bit, but the product 180 * factor may round, so it is compared
// with pi within a few units of the last place.
TEST_F(ScriptReading, ConversionFactorsAreExact) {
    accept("DEFINITIONS\n  a = TORADIANS(180)\n  b = TODEGREES(1)\nEND\n");
    const Tree* a = run.table.get(name("A")->index, 0);
    EXPECT_EQ(a->right->val, 0.017453292519943295);
    EXPECT_DOUBLE_EQ(a->left->val * a->right->val, M_PI);
    const Tree* b = run.table.get(name("B")->index, 0);
    EXPECT_EQ(b->right->val, 57.29577951308232);
}

}  // namespace
