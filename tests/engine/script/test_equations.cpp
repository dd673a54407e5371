// EQUATIONS, INITIAL EQUATIONS and CONSTRAINTS, RESOLVE and FRONT, the
// optimisation statement and the end of the script, read as whole scripts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ScriptReading.h"
#include "expr/Equation.h"
#include "expr/EquationGroup.h"

namespace {

// Adds short access to the equation and group lists of the run, together with helpers that turn
// the engine's integer vectors into standard ones, so that a whole list can be compared in one
// check. The equation and group lists are counted from 1.
class EquationReading : public ScriptReading {
protected:
    EquationList& equations() { return run.formulas.equations; }
    Equation& equation(int k) { return equations().at(k); }
    EquationGroupList& groups() { return run.pde.group_list; }
    /// Entries 1..length of an integer vector.
    template <class V>
    static std::vector<int> entries(const V& v) {
        std::vector<int> out;
        for (int k = 1; k <= v.length; ++k) out.push_back(static_cast<int>(v[k]));
        return out;
    }
    // Copies a standard vector into one of int. Vectors with different element types cannot be
    // compared directly.
    template <class T>
    static std::vector<int> ints(const std::vector<T>& v) {
        return std::vector<int>(v.begin(), v.end());
    }
};

/// The first node of the operator, depth first.
const Tree* find(const Tree* t, TreeOp op) {
    if (!t) return nullptr;
    if (t->op == op) return t;
    for (int i = 1; i <= t->nleaf; ++i) {
        if (const Tree* found = find(t->leaf(i), op)) return found;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// Equations and their groups.

TEST_F(EquationReading, OneVariableTakesAnUntaggedEquation) {
    accept("VARIABLES\n  u\nEQUATIONS\n  u + 1 = 2*x\nEND\n");
    ASSERT_EQ(equations().count, 1);
    const Equation& e = equation(1);
    // An equation is stored as left side minus right side, so that solving it means bringing the
    // tree to zero. The two sides are not simplified or rearranged.
    EXPECT_EQ(shape(e.tree), "subop(addop(varble#1,1),mulop(2,coordop#1))");
    // Located at the right side.
    EXPECT_EQ(e.tree->where.line, 4);
    EXPECT_EQ(e.tree->where.column, 11);
    EXPECT_EQ(e.variable, 1);
    EXPECT_EQ(e.group, 1u);
    EXPECT_EQ(e.kind, 1u);
    EXPECT_EQ(run.pde.equation_count, 1);
    ASSERT_EQ(groups().count, 1);
    EXPECT_EQ(groups().at(1).type, 1);
    // DoVars and DoEqs run in parallel: entry k names a variable and the equation that belongs to
    // it.
    EXPECT_EQ(entries(groups().at(1).DoVars), (std::vector<int>{1}));
    EXPECT_EQ(entries(groups().at(1).DoEqs), (std::vector<int>{1}));
    EXPECT_EQ(run.pde.equation_groups, (std::vector<int32_t>{1}));
}

TEST_F(EquationReading, GroupsFollowThenIterationBlocksAndFinally) {
    // u has its equation in the first group and takes another one inside
    // the iteration block.
    accept(
        "VARIABLES\n  u\n  v\n  w\nEQUATIONS\n  u: u = 1\nTHEN\n"
        "  START_ITERATION\n  v: v = 2\n  THEN\n  v: v = 3\n  u: u = 6\n  END_ITERATION\n"
        "FINALLY\n  w: w = 4\nEND\n");
    ASSERT_EQ(groups().count, 4);
    std::vector<int> types;
    for (int k = 1; k <= 4; ++k) types.push_back(groups().at(k).type);
    // THEN followed directly by START_ITERATION opens one group, not an empty one and then
    // another. The THEN inside the block opens a second group of the same type 2, and FINALLY
    // opens one of type 4.
    EXPECT_EQ(types, (std::vector<int>{1, 2, 2, 4}));
    EXPECT_EQ(ints(run.pde.equation_groups), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(ints(run.pde.iteration_groups), (std::vector<int>{2, 3}));
    ASSERT_EQ(equations().count, 5);
    std::vector<int> variables, group_of;
    for (int k = 1; k <= 5; ++k) {
        variables.push_back(equation(k).variable);
        group_of.push_back(static_cast<int>(equation(k).group));
    }
    // Variables are numbered by declaration, u = 1, v = 2, w = 3, while equations keep the order
    // of the script. Inside the iteration block v may have an equation in both groups; after a
    // plain THEN a repeated tag is refused.
    EXPECT_EQ(variables, (std::vector<int>{1, 2, 2, 1, 3}));
    EXPECT_EQ(group_of, (std::vector<int>{1, 2, 3, 3, 4}));
    // Group 3 lists v before u because its equations come in that order. The entries are not
    // sorted by variable, so DoVars {2, 1} must be read together with DoEqs {3, 4}.
    EXPECT_EQ(entries(groups().at(3).DoVars), (std::vector<int>{2, 1}));
    EXPECT_EQ(entries(groups().at(3).DoEqs), (std::vector<int>{3, 4}));
    // END_ITERATION has to clear this flag, or the FINALLY group would still count as part of the
    // block.
    EXPECT_FALSE(data.in_iteration);
    EXPECT_EQ(data.section, ScriptSection::finally_group);
}

TEST_F(EquationReading, GlobalVariablesTakeGlobalEquations) {
    accept("VARIABLES\n  u\nGLOBAL VARIABLES\n  g\nEQUATIONS\n  u: u = 1\n  g: g = 5\nEND\n");
    ASSERT_EQ(equations().count, 2);
    EXPECT_EQ(equation(1).kind, 1u);
    EXPECT_EQ(equation(2).kind, 2u);
    // Global variables continue the numbering of the ordinary ones, so g is variable 2. The kind
    // of the equation, 2 instead of 1, tells them apart.
    EXPECT_EQ(equation(2).variable, 2);
}

TEST_F(EquationReading, TimeDerivativesMarkTheEquationItsVariableAndGroupEntry) {
    run.range_given = true;  // END wants a time range once time is used
    accept("VARIABLES\n  u\n  v\nEQUATIONS\n  u: dt(u) = 1\n  v: v = u\nEND\n");
    ASSERT_EQ(equations().count, 2);
    EXPECT_EQ(equation(1).timedep, 1);
    EXPECT_EQ(equation(2).timedep, 0) << "the mark is cleared after each equation";
    EXPECT_EQ(run.pde.variable(1).time_dependent, 1);
    EXPECT_EQ(run.pde.variable(2).time_dependent, 0);
    // One entry for each variable of the group, in the order of DoVars: u has a time derivative, v
    // has none.
    EXPECT_EQ(entries(groups().at(1).Tdep), (std::vector<int>{1, 0}));
}

TEST_F(EquationReading, ComplexVariableTakesRealAndImaginaryPartEquations) {
    accept("VARIABLES\n  c = COMPLEX(cr, ci)\nEQUATIONS\n  c: cr - 1 = ci\nEND\n");
    ASSERT_EQ(equations().count, 2);
    // One tagged equation becomes two over the same difference, one taking its real part and the
    // other its imaginary part. The parts cr and ci are variables 1 and 2, and the two equations
    // are assigned to them in that order.
    EXPECT_EQ(shape(equation(1).tree), "realpart(subop(subop(varble#1,1),varble#2))");
    EXPECT_EQ(shape(equation(2).tree), "imagpart(subop(subop(varble#1,1),varble#2))");
    EXPECT_EQ(equation(1).variable, 1);
    EXPECT_EQ(equation(2).variable, 2);
    // Each equation owns its tree.
    EXPECT_NE(equation(1).tree->left, equation(2).tree->left);
}

TEST_F(EquationReading, VectorVariableTakesOneEquationPerGivenComponent) {
    accept("VARIABLES\n  w = VECTOR(wx, 0, wz)\nEQUATIONS\n  w: w = vector(1, 2, 3)\nEND\n");
    ASSERT_EQ(equations().count, 2);
    EXPECT_EQ(equation(1).tree->op, TreeOp::vxcomp);
    // The component given as 0 has no variable and gets no equation. The second equation therefore
    // takes the z component, not the y component, and belongs to variable 2, which is wz.
    EXPECT_EQ(equation(2).tree->op, TreeOp::vzcomp);
    EXPECT_EQ(equation(1).variable, 1);
    EXPECT_EQ(equation(2).variable, 2);
    for (int k : {1, 2}) {
        ASSERT_TRUE(equation(k).tree->left);
        EXPECT_EQ(equation(k).tree->left->op, TreeOp::subop);
    }
    EXPECT_NE(equation(1).tree->left, equation(2).tree->left);
}

TEST_F(EquationReading, IndexedTagNamesAnElementOfAVariableArray) {
    accept("VARIABLES\n  a = ARRAY[2]\nEQUATIONS\n  a[2]: a_2 = 1\n  a[1]: a_1 = 2\nEND\n");
    ASSERT_EQ(equations().count, 2);
    // The index in the tag selects the variable, not the place in the list: a[2] is written first
    // and becomes equation 1, but it belongs to variable 2.
    EXPECT_EQ(equation(1).variable, 2);
    EXPECT_EQ(equation(2).variable, 1);
}

TEST_F(EquationReading, MovingVariableGradientAppliesToItsVelocity) {
    accept(
        "VARIABLES\n  u\n  xm = MOVE(x)\nEQUATIONS\n  u: div(grad(u)) = 0\n"
        "  xm: div(grad(xm)) = 0\nEND\n");
    ASSERT_EQ(equations().count, 2);
    const Tree* still = find(equation(1).tree, TreeOp::grad);
    ASSERT_TRUE(still);
    EXPECT_EQ(shape(still->left), "varble#1") << "a variable that moves nothing is left alone";
    const Tree* moved = find(equation(2).tree, TreeOp::grad);
    ASSERT_TRUE(moved);
    ASSERT_TRUE(moved->left);
    EXPECT_EQ(moved->left->op, TreeOp::deriv);
    // The derivative is taken along coordinate 6, which is time. The gradient of xm thus becomes
    // the gradient of its time derivative, with the variable itself one level further down.
    EXPECT_EQ(moved->left->dc1, 6);
    EXPECT_EQ(shape(moved->left->left), "varble#2");
}

TEST_F(EquationReading, InitialEquationsHaveTheirOwnGroupAndNeedNotBeComplete) {
    run.range_given = true;
    accept(
        "VARIABLES\n  u\n  v\nINITIAL EQUATIONS\n  u: u = 0\nEQUATIONS\n  u: dt(u) = v\n"
        "  v: v = 1\nINITIAL EQUATIONS\n  v: v = 2\nEND\n");
    ASSERT_EQ(groups().count, 3);
    // Initial equations form groups of type 8 and are listed apart from the main ones. The first
    // has an equation for u only. In a main group the missing v would be refused.
    EXPECT_EQ(groups().at(1).type, 8);
    EXPECT_EQ(groups().at(2).type, 1);
    EXPECT_EQ(ints(run.pde.initial_groups), (std::vector<int>{1, 3}));
    EXPECT_EQ(ints(run.pde.equation_groups), (std::vector<int>{2}));
    // Equations are numbered through all sections: the initial u is 1, the main pair 2 and 3, and
    // the v of the last section is 4.
    EXPECT_EQ(equation(4).group, 3u);
}

TEST_F(EquationReading, LagrangianHeaderSetsTheFlag) {
    accept("VARIABLES\n  u\nLAGRANGIAN EQUATIONS\n  u: u = 1\nEND\n");
    EXPECT_TRUE(run.pde.lagrangian);
    EXPECT_EQ(groups().at(1).type, 1);
}

TEST_F(EquationReading, EulerianHeaderClearsTheFlag) {
    // The second header both clears the flag and starts a new main group. In a new section u may
    // be tagged again, which is not allowed after THEN.
    accept(
        "VARIABLES\n  u\nLAGRANGIAN EQUATIONS\n  u: u = 1\nEULERIAN EQUATIONS\n  u: u = 2\nEND\n");
    EXPECT_FALSE(run.pde.lagrangian);
    EXPECT_EQ(groups().count, 2);
}

TEST_F(EquationReading, ThenIsRefusedInEigenvalueProblems) {
    run.eigen = true;
    RTException e = refuse("VARIABLES\n  u\nEQUATIONS\n  u: u = 1\nTHEN\n  u: u = 2\nEND\n");
    EXPECT_EQ(message_of(e), "'THEN' equations are illegal\nin eigenvalue problems");
    ASSERT_TRUE(e.location);
    EXPECT_EQ(e.location->line, 5);
}

/// Nine EQUATIONS sections of one variable: as many groups as fit.
std::string nine_groups() {
    std::string text = "VARIABLES\n  u\n";
    for (int k = 1; k <= 9; ++k) text += "EQUATIONS\n  u: u = 1\n";
    return text;
}

TEST_F(EquationReading, NineEquationGroupsFit) {
    accept(nine_groups() + "END\n");
    EXPECT_EQ(groups().count, 9);
    EXPECT_EQ(equations().count, 9);
}

class TenthGroup : public EquationReading, public testing::WithParamInterface<const char*> {};

TEST_P(TenthGroup, IsRefusedAtItsHeader) {
    RTException e = refuse(nine_groups() + GetParam() + "\n  u: u = 2\nEND\n");
    EXPECT_EQ(message_of(e), "Too many Equation Groups (at most 9)");
    ASSERT_TRUE(e.location);
    EXPECT_EQ(e.location->line, 21);
    EXPECT_EQ(e.location->column, 1);
    // The refusal must come before a group is added. The count stays at 9 and nothing is written
    // past the last place.
    EXPECT_EQ(groups().count, 9);
}

// Each of these headers opens a group, so each has to respect the limit.
INSTANTIATE_TEST_SUITE_P(Headers, TenthGroup,
                         testing::Values("EQUATIONS", "INITIAL EQUATIONS", "THEN", "FINALLY"));

// ---------------------------------------------------------------------------
// Constraints, RESOLVE and FRONT.

TEST_F(EquationReading, IntegralConstraintsBecomeEquationsWithMultiplierNames) {
    // The third constraint starts with a comma, which is accepted as a separator. Sums and
    // differences of integrals are allowed; a constant term beside them is not, as a refused case
    // below shows.
    accept(
        "VARIABLES\n  u\nEQUATIONS\n  u: u = 1\nCONSTRAINTS\n  integral(u) = 1\n"
        "  integral(u) - integral(2*u) = 0\n  , integral(u) + integral(u*u) = 3\nEND\n");
    ASSERT_EQ(equations().count, 4);
    // Constraints share the equation list and follow the equation of u, so they take places 2 to
    // 4. They are counted separately.
    EXPECT_EQ(ints(run.pde.constraint_equations), (std::vector<int>{2, 3, 4}));
    EXPECT_EQ(run.pde.constraint_count, 3);
    EXPECT_EQ(run.pde.equation_count, 1) << "constraints are no variable's equations";
    EXPECT_EQ(run.multiplier_names, (std::vector<std::string>{"Cx1", "Cx2", "Cx3"}));
    for (int k = 2; k <= 4; ++k) {
        EXPECT_EQ(equation(k).kind, 3u);
        EXPECT_EQ(equation(k).group, 0u) << "constraints join no group";
        EXPECT_EQ(equation(k).tree->op, TreeOp::subop);
    }
    // Only the start of the shape is compared, 13 characters up to the #, so the test does not
    // depend on the number given to the integral.
    EXPECT_EQ(shape(equation(2).tree).substr(0, 13), "subop(volint#");
    EXPECT_EQ(data.section, ScriptSection::constraints);
}

TEST_F(EquationReading, ResolveAndFrontClausesBecomeFitItems) {
    accept(
        "VARIABLES\n  u\nEQUATIONS\n  u: u = 1\nRESOLVE (u) (u, 2*u) ON 'a' ON REGION 'b'\n"
        "  , (u) ON LAYER 'c'\nFRONT (u, 0.5)\nEND\n");
    const FitList& fits = run.formulas.fits;
    ASSERT_EQ(run.pde.resolve_items.size(), 3u);
    // The same expression without a weight is one item.
    EXPECT_EQ(run.pde.resolve_items[0], run.pde.resolve_items[2]);
    const FitItem* single = fits.item(run.pde.resolve_items[0]);
    const FitItem* weighted = fits.item(run.pde.resolve_items[1]);
    ASSERT_TRUE(single && weighted);
    EXPECT_EQ(single->op, static_cast<uint32_t>(op_code(TreeOp::resolfun)));
    EXPECT_EQ(shape(single->argument), "varble#1");
    EXPECT_EQ(single->second, nullptr);
    EXPECT_EQ(shape(weighted->second), "mulop(2,varble#1)");
    ASSERT_EQ(weighted->selector_names.count, 2);
    EXPECT_STREQ(weighted->selector_names[1].c_str(), "a");
    EXPECT_STREQ(weighted->selector_names[2].c_str(), "b");
    // The shared item collects selectors from both clauses: the first gave none, and the third
    // adds 'c'.
    ASSERT_EQ(single->selector_names.count, 1);
    EXPECT_STREQ(single->selector_names[1].c_str(), "c");
    ASSERT_EQ(run.pde.front_items.size(), 1u);
    const FitItem* front = fits.item(run.pde.front_items[0]);
    ASSERT_TRUE(front);
    EXPECT_EQ(front->op, static_cast<uint32_t>(op_code(TreeOp::Frontop)));
    EXPECT_EQ(shape(front->second), "0.5");
    EXPECT_EQ(data.section, ScriptSection::resolve);
}

// ---------------------------------------------------------------------------
// Optimisation.

TEST_F(EquationReading, MaximizeStoresTheNegatedObjectiveAndItsParameters) {
    // The values in brackets are start value, step, lower bound and upper bound, the last two
    // optional. The parameter a was declared before, while b first appears here and is created by
    // the statement.
    accept(
        "VARIABLES\n  u\nDEFINITIONS\n  a\nEQUATIONS\n  u: u = a\n"
        "MAXIMIZE integral(u) VS a(1, 0.5), b(2, 1, 0, 3)\nEND\n");
    const OptimizerRecord& o = run.pde.optimizer;
    EXPECT_TRUE(o.active);
    EXPECT_TRUE(o.maximize);
    // Maximising a quantity is the same as minimising its negative, so the sign is turned once
    // here.
    EXPECT_EQ(shape(o.objective).substr(0, 16), "negateop(volint#");
    EXPECT_EQ(run.pde.stage_count, 268435455);
    ASSERT_TRUE(name("A") && name("B"));
    const int a = name("A")->index;
    const int b = name("B")->index;
    EXPECT_EQ(entries(o.parameters), (std::vector<int>{a, b}));
    EXPECT_EQ(o.values[1], 1.0);
    EXPECT_EQ(o.values[2], 2.0);
    EXPECT_EQ(o.steps[1], 0.5);
    EXPECT_EQ(o.steps[2], 1.0);
    // A parameter without bounds gets -1e300 and 1e300, so both arrays have an entry for every
    // parameter and can be read at the same position.
    EXPECT_EQ(o.lower[1], -1e300);
    EXPECT_EQ(o.upper[1], 1e300);
    EXPECT_EQ(o.lower[2], 0.0);
    EXPECT_EQ(o.upper[2], 3.0);
    EXPECT_EQ(entries(o.bounded), (std::vector<int>{2}));
    // The start values also become the definitions of the parameters, so the equations that use a
    // see 1 at the beginning.
    EXPECT_EQ(definition("A"), "1");
    EXPECT_EQ(definition("B"), "2");
    EXPECT_EQ(run.table.record(a).optimised, 1);
    EXPECT_EQ(run.table.record(b).optimised, 1);
    EXPECT_TRUE(run.pde.declared_params.empty()) << "a is defined now";
}

TEST_F(EquationReading, MinimizeKeepsTheObjective) {
    accept("VARIABLES\n  u\nEQUATIONS\n  u: u = 1\nMINIMIZE integral(u*u) VS k(3, 1)\nEND\n");
    const OptimizerRecord& o = run.pde.optimizer;
    EXPECT_TRUE(o.active);
    EXPECT_FALSE(o.maximize);
    EXPECT_EQ(shape(o.objective).substr(0, 7), "volint#");
    EXPECT_EQ(definition("K"), "3");
}

TEST_F(EquationReading, StartedOptimizerSuppliesItsCurrentValues) {
    OptimizerRecord& o = run.pde.optimizer;
    o.started = true;
    // The five lists belong together and need one entry each for the same parameter. Here they
    // describe parameter 1 with the current value 7.5, as if a step had already been made.
    o.parameters.push(1);
    o.values.push(7.5);
    o.steps.push(0.5);
    o.lower.push(-1e300);
    o.upper.push(1e300);
    accept("VARIABLES\n  u\nEQUATIONS\n  u: u = 1\nMINIMIZE u VS k(1, 0.5)\nEND\n");
    ASSERT_TRUE(name("K"));
    EXPECT_EQ(name("K")->index, 1);
    // The script still says k(1, 0.5), but a running optimizer wins: the start value 1 is ignored
    // and K is defined as 7.5.
    EXPECT_EQ(definition("K"), "7.5");
    EXPECT_EQ(o.parameters.length, 1) << "no parameter is registered again";
}

// ---------------------------------------------------------------------------
// The end of the script.

TEST_F(EquationReading, EndRecordsItsPlace) {
    // Text after END does not cause an error, and the recorded place is that of the word END.
    accept("VARIABLES\n  u\nEQUATIONS\n  u: u = 1\nEND 3\n");
    EXPECT_EQ(run.pde.end_loc.line, 5);
    EXPECT_EQ(run.pde.end_loc.column, 1);
}

TEST_F(EquationReading, EndWithoutBoundariesIsRefusedAtEnd) {
    // Turns off what lets the other scripts here pass END without a BOUNDARIES section, so that
    // the real check is reached.
    boundaries = false;
    RTException e = refuse("VARIABLES\n  u\nEQUATIONS\n  u: u = 1\n\nEND\n");
    EXPECT_EQ(message_of(e), "No BOUNDARIES Specified");
    ASSERT_TRUE(e.location);
    EXPECT_EQ(e.location->line, 6);
    EXPECT_EQ(e.location->column, 1);
}

// The check for boundaries hangs on the END statement. The same script with END is refused in the
// test before this one.
TEST_F(EquationReading, WithoutEndNoClosingCheckIsMade) {
    boundaries = false;
    accept("VARIABLES\n  u\nEQUATIONS\n  u: u = 1\n");
}

TEST_F(EquationReading, TimeRangeIsCheckedBeforeBoundaries) {
    boundaries = false;
    // This script fails both checks, since it uses dt without a time range and has no boundaries.
    // The message shows which comes first.
    RTException e = refuse("VARIABLES\n  u\nEQUATIONS\n  u: dt(u) = 1\nEND\n");
    EXPECT_EQ(message_of(e), "No Time Range Has been Specified");
}

TEST_F(EquationReading, MissingEndFailsOnlyWhenEndIsRequired) {
    // By default a script may simply stop, as an earlier test shows. With this flag the end of the
    // text without END is an error.
    data.require_end = true;
    RTException e = refuse("VARIABLES\n  u\nEQUATIONS\n  u: u = 1\n");
    EXPECT_EQ(message_of(e), "Unexpected End of File");
}

// ---------------------------------------------------------------------------
// Refused scripts.

class Refused : public RefusedScripts {};

TEST_P(Refused, AtTheirPlace) {
    EXPECT_EQ(refused_at_place().category, stop_parse);
}

INSTANTIATE_TEST_SUITE_P(
    Equations, Refused,
    testing::Values(
        ErrorCase{"untagged_with_two_variables",
                  "VARIABLES\n  u\n  v\nEQUATIONS\n  u + 1 = 0\nEND\n",
                  "Each equation must identify its primary variable\n with the prefix "
                  "'variable_name :'",
                  5, 3},
        ErrorCase{"two_untagged", "VARIABLES\n  u\nEQUATIONS\n  u = 1\n  u = 2\nEND\n",
                  "Too Many Equations", 5, 3},
        ErrorCase{"then_after_header", "VARIABLES\n  u\nEQUATIONS\nTHEN\n  u: u = 1\nEND\n",
                  "Empty Equation List", 4, 1},
        ErrorCase{"finally_after_empty_then",
                  "VARIABLES\n  u\nEQUATIONS\n  u: u = 1\nTHEN\nFINALLY\nEND\n",
                  "Empty Equation List", 6, 1},
        ErrorCase{"second_equal_sign", "VARIABLES\n  u\nEQUATIONS\n  u = 1 = 2\nEND\n",
                  "Second Equal Sign\nDid you omit an equation tag?", 4, 9},
        ErrorCase{"tagged_again_after_then",
                  "VARIABLES\n  u\n  v\nEQUATIONS\n  u: u = 1\n  v: v = 1\nTHEN\n  u: u = 2\nEND\n",
                  "This Variable already has an associated Equation", 8, 3},
        ErrorCase{"variable_without_equation", "VARIABLES\n  u\n  v\nEQUATIONS\n  u: u = 1\nEND\n",
                  "Variable V is not associated with any Equation.", 4, 1},
        ErrorCase{"tag_of_a_parameter",
                  "VARIABLES\n  u\nDEFINITIONS\n  k = 2\nEQUATIONS\n  k: u = 1\nEND\n",
                  "The name of a VARIABLE is required", 6, 3},
        ErrorCase{"indexed_tag_of_a_plain_variable",
                  "VARIABLES\n  u\nEQUATIONS\n  u[1]: u = 1\nEND\n", "Variable Array name required",
                  4, 3},
        ErrorCase{"scalar_equation_of_a_vector",
                  "VARIABLES\n  w = VECTOR(wx, 0, wz)\nEQUATIONS\n  w: 1 = 2\nEND\n",
                  "Using a scalar equation to define a vector variable", 4, 10},
        ErrorCase{"constraint_without_integral",
                  "VARIABLES\n  u\nEQUATIONS\n  u: u = 1\nCONSTRAINTS\n  u = 1\nEND\n",
                  "Only Integrals may be constrained", 6, 3},
        ErrorCase{
            "constraint_with_a_constant_term",
            "VARIABLES\n  u\nEQUATIONS\n  u: u = 1\nCONSTRAINTS\n  integral(u) - 1 = 0\nEND\n",
            "Only Integrals may be constrained", 6, 3},
        ErrorCase{"optimised_variable",
                  "VARIABLES\n  u\nEQUATIONS\n  u: u = 1\nMINIMIZE u VS u(1, 0.1)\nEND\n",
                  "Bad Identifier Class", 5, 15},
        ErrorCase{"unclosed_repeat", "DEFINITIONS\n  REPEAT i = 1 TO 2\n    a = i\nEND\n",
                  "Unclosed REPEAT loop", 2, 19}),
    error_case_name);

}  // namespace
