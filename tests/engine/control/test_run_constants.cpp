// Whole runs where a constant is given by name: a named constant or an
// array element picked by one stands wherever a number may.

#include <gtest/gtest.h>

#include <string>

#include "BatchRunTesting.h"

namespace {

class ConstantRun : public BuiltStagesRunTest {};

// An element of an array picked by a named index has the element's own
// class: a[k] = 2 is a constant even though another element depends on x,
// so it may give the corners of the domain.
TEST_F(ConstantRun, AnArrayElementPickedByANamedIndexIsAConstant) {
    const std::string text = printed(
        "TITLE 'named index'\nVARIABLES\n  u\nDEFINITIONS\n  k = 3\n  a = ARRAY(1, x, 2)\n"
        "EQUATIONS\n  u: div(grad(u)) = 0\nBOUNDARIES\n  REGION 1\n"
        "    START(0, 0) VALUE(u) = x + y\n"
        "    LINE TO (a[k], 0) TO (a[k], 1) TO (0, 1) TO CLOSE\n"
        "PLOTS\n  SUMMARY PRINT\n    REPORT INTEGRAL(1) AS \"area\"\nEND\n",
        "index");
    // The [0, 2] x [0, 1] rectangle; six printed digits.
    EXPECT_NEAR(reported(text, "area"), 2, 1e-6) << text;
}

// A variable of an array picked by a named constant is that variable:
// w[k] with k = 2 is w_2 = y.
TEST_F(ConstantRun, AVariableArrayIndexedByANamedConstantPicksItsVariable) {
    const std::string text = printed(
        "TITLE 'named variable'\nVARIABLES\n  w = ARRAY[2]\nDEFINITIONS\n  k = 2\n"
        "EQUATIONS\n  w_1: div(grad(w_1)) = 0\n  w_2: div(grad(w_2)) = 0\nBOUNDARIES\n"
        "  REGION 1\n    START(0, 0) VALUE(w_1) = x VALUE(w_2) = y\n"
        "    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n"
        "PLOTS\n  SUMMARY PRINT\n    REPORT VAL(w[k], 0.25, 0.75) AS \"wk\"\nEND\n",
        "variable");
    // Linear fields are exact; six printed digits.
    EXPECT_NEAR(reported(text, "wk"), 0.75, 1e-6) << text;
}

}  // namespace
