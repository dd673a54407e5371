// Global equations, constraints and initial values as the analysis builds
// them from a script over two regions: their Galerkin and Jacobian trees,
// nonlinearity, the debug banners, the per-region trees of regional
// parameters, and the initial values and rates of every variable.

#include <functional>
#include <string>
#include <vector>

#include "FormulasScript.h"
#include "expr/Classifier.h"
#include "expr/Equation.h"
#include "expr/FitList.h"
#include "expr/Modifier.h"
#include "expr/Simplifier.h"
#include "runtime/TextFile.h"

namespace {

using formulas_script::two_regions;

/// Whether the tree holds a node of the operator.
bool holds(const Tree* t, TreeOp op) {
    if (!t) return false;
    if (t->op == op) return true;
    for (int i = 1; i <= t->nleaf; ++i)
        if (holds(t->operand(i), op)) return true;
    return false;
}

class GlobalEquations : public ScriptAnalysis {
protected:
    MemoryFile debug_;
    FILE* saved_out_ = nullptr;

    /// Reads the script; the thread's output is the debug file from here on.
    void prepare(const std::string& script) {
        ScriptAnalysis::prepare(script);
        saved_out_ = ctx_->out;
        ctx_->out = debug_.get();
    }
    void TearDown() override {
        if (saved_out_) ctx_->out = saved_out_;
        ScriptAnalysis::TearDown();
    }
    /// Fit item k's argument per region and its region set, as the analysis
    /// of the fit items before these steps leaves them.
    void give_region_trees(int k) {
        ASSERT_GE(formulas.fits.count, k);
        FitItem* item = formulas.fits.item(k);
        item->region_trees.resize(2, 2);
        item->region_set.resize(3, 3);
        item->region_set.set_range(1, 2);
        for (int r = 1; r <= 2; ++r) {
            Modifier m(&run.pde_slot, r, 0);
            m.expand_functions = true;
            Tree* t = m.copy_params(Tree::copy(item->argument));
            bool changed = false;
            t = Simplifier(m).simplify(t, changed);
            Classifier(m).classify_rhs(t);
            Classifier(m).classify_value(t);
            item->region_trees.set(r, t);
        }
    }
    /// Equation k of the script.
    Equation& equation(int k) { return formulas.equations.at(k); }
    void run_step(const std::function<void()>& step) {
        auto e = error_of([&] { step(); });
        ASSERT_FALSE(e) << message_of(*e);
    }
};

const char* globals_script =
    "VARIABLES\n  u\nGLOBAL VARIABLES\n  g\n  h\nTIME 0 TO 1\nDEFINITIONS\n  k = 1\nEQUATIONS\n"
    "  u: div(grad(u)) = dt(u)\n  g: g = 3*k\n  h: h*h = 4 + g\n";

TEST_F(GlobalEquations, GlobalsKeepTheirFreePartAndGetTimeSlots) {
    prepare(std::string(globals_script) + two_regions() + "END\n");
    problem.time_dependent = true;
    run_step([&] { formulas.lock_params(); });
    run_step([&] { formulas.build_globals(false); });
    Equation& g = equation(2);
    Equation& h = equation(3);
    ASSERT_EQ(g.kind, 2u);
    // g - 3: the variable-free part, unchanged in sign.
    EXPECT_EQ(shape(g.global_space_galerkin), "addop(globalvar#2,-3)");
    // No time term: a zero time part and one zero time Jacobian per global.
    ASSERT_TRUE(g.global_time_galerkin);
    EXPECT_EQ(shape(g.global_time_galerkin), "0");
    ASSERT_EQ(g.global_time_jacobian.count, 2);
    EXPECT_EQ(shape(g.global_time_jacobian[1]), "0");
    EXPECT_EQ(shape(g.global_time_jacobian[2]), "0");
    // Jacobians: by the globals in their own list, by the field variable per region.
    ASSERT_EQ(g.global_space_jacobian.count, 2);
    EXPECT_EQ(shape(g.global_space_jacobian[1]), "1");
    EXPECT_EQ(shape(g.global_space_jacobian[2]), "0");
    ASSERT_GE(g.space_jacobian.count, 2);
    ASSERT_EQ(g.space_jacobian[1].count, 3);
    EXPECT_EQ(shape(g.space_jacobian[1][1]), "0");
    EXPECT_FALSE(g.nonlinear);
    // h*h - 4 - g: its Jacobian by h depends on h.
    EXPECT_TRUE(h.nonlinear);
    EXPECT_EQ(shape(h.global_space_jacobian[1]), "-1");
    EXPECT_TRUE(holds(h.global_space_jacobian[2], TreeOp::globalvar));
    // The field equation is not a global one.
    EXPECT_FALSE(equation(1).global_space_galerkin);
    // The switch is off after the step.
    EXPECT_FALSE(problem.expand_integrals);
    EXPECT_EQ(debug_.text(), "");
}

TEST_F(GlobalEquations, ATimeTermAndAnIntegralOfTheField) {
    prepare(
        "VARIABLES\n  u\nGLOBAL VARIABLES\n  g\nTIME 0 TO 1\nEQUATIONS\n"
        "  u: div(grad(u)) = dt(u)\n  g: dt(g) = integral(u)\n" +
        two_regions() + "END\n");
    problem.time_dependent = true;
    run_step([&] { formulas.lock_params(); });
    give_region_trees(1);
    run_step([&] { formulas.build_globals(true); });
    Equation& g = equation(2);
    // The time terms are listed twice (before and after the Jacobians), the
    // Jacobian by the global variable once.
    const std::string listing = debug_.text();
    const auto count = [&](const std::string& what) {
        size_t n = 0;
        for (size_t at = listing.find(what); at != std::string::npos;
             at = listing.find(what, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count("GLOBAL_TIMEDEP TIME GALERKIN [G][G]\n"), 2u) << listing;
    EXPECT_EQ(count("GLOBAL_TIMEDEP TIME JACOBIAN [G][G]\n"), 1u) << listing;
    // The time part is the rate of g; its Jacobian the time-step weight.
    EXPECT_EQ(shape(g.global_time_galerkin), "globaldot#2");
    EXPECT_EQ(shape(g.global_time_jacobian[1]), "dotwate");
    EXPECT_EQ(shape(g.global_space_galerkin), "negateop(volint#1)");
    // By the field variable the integral's Jacobian is an integral of the
    // basis; by the global one nothing.
    EXPECT_EQ(shape(g.space_jacobian[1][1]), "negateop(integral#1(febasis#1))");
    EXPECT_EQ(shape(g.space_jacobian[2][1]), "negateop(integral#1(febasis#1))");
    EXPECT_EQ(shape(g.global_space_jacobian[1]), "0");
    EXPECT_FALSE(g.nonlinear);
    // The integral runs over both regions.
    EXPECT_TRUE(g.flag_vregions.test(1));
    EXPECT_TRUE(g.flag_vregions.test(2));
}

TEST_F(GlobalEquations, ASteadyProblemHasNoTimePartAndTheDebugFlagWritesBannersAndTrees) {
    prepare(
        "VARIABLES\n  u\nGLOBAL VARIABLES\n  g\nEQUATIONS\n  u: div(grad(u)) = 0\n  g: g = 1\n"
        "CONSTRAINTS\n  integral(u) = 0\n" +
        two_regions() + "END\n");
    run_step([&] { formulas.lock_params(); });
    run_step([&] { formulas.build_globals(true); });
    run_step([&] { formulas.build_constraints(true); });
    EXPECT_FALSE(equation(2).global_time_galerkin);
    EXPECT_EQ(equation(2).global_time_jacobian.count, 0);
    EXPECT_EQ(debug_.text(),
              "\n========================================================\n     GLOBAL "
              "VARIABLES\n========================================================\n"
              // Each analysed tree under its heading, region by region.
              "GLOBAL SPATIAL EQUATION [G]\nG+ -1\n"
              "REGION 1 VOLUME JACOBIAN [G][U]\n 0\nREGION 1 VOLUME JACOBIAN [G][G]\n 1\n"
              "REGION 2 VOLUME JACOBIAN [G][U]\n 0\nREGION 2 VOLUME JACOBIAN [G][G]\n 1\n"
              "\n========================================================\n     "
              "CONSTRAINTS\n========================================================\n");
}

TEST_F(GlobalEquations, AConstraintOverARegionalParameterDiffersPerRegion) {
    prepare(
        "VARIABLES\n  u\nDEFINITIONS\n  k = 1\nEQUATIONS\n  u: div(grad(u)) = 0\n"
        "CONSTRAINTS\n  integral(k*u) = 1\n" +
        two_regions("    k = 5\n") + "END\n");
    run_step([&] { formulas.lock_params(); });
    ASSERT_EQ(formulas.fits.count, 1);
    give_region_trees(1);
    run_step([&] { formulas.build_constraints(false); });
    Equation& c = equation(2);
    ASSERT_EQ(c.kind, 3u);
    ASSERT_GE(c.space_jacobian.count, 2);
    ASSERT_EQ(c.space_jacobian[1].count, 1);
    // With integral expansion on, the integral of the integrand's derivative.
    EXPECT_EQ(shape(c.space_jacobian[1][1]), "integral#1(febasis#1)");
    EXPECT_EQ(shape(c.space_jacobian[2][1]), "integral#1(mulop(5,febasis#1))");
    EXPECT_FALSE(c.nonlinear);
    EXPECT_FALSE(problem.expand_integrals);
}

TEST_F(GlobalEquations, InitialValuesPerVariableAndRegion) {
    prepare(
        "VARIABLES\n  u\n  v\n  w\nTIME 0 TO 1\nDEFINITIONS\n  k = 2\nEQUATIONS\n  u: div(grad(u)) "
        "= dt(u)\n"
        "  v: div(grad(v)) = 0\n  w: div(grad(w)) = 0\nINITIAL VALUES\n  u = k*x\n  dt(u) = 3\n"
        "  w = 4\n" +
        two_regions("    k = 5\n") + "END\n");
    EXPECT_TRUE(problem.variable(1).initial_rate);
    run_step([&] { formulas.lock_params(); });
    run_step([&] { formulas.build_init(false); });
    ASSERT_EQ(formulas.initial_value_trees.count, 3);
    ASSERT_GE(formulas.initial_value_trees[1].count, 2);
    EXPECT_EQ(shape(formulas.initial_value_trees[1][1]), "mulop(2,coordop#1)");
    EXPECT_EQ(shape(formulas.initial_value_trees[1][2]), "mulop(5,coordop#1)");
    // v has no entry: zero, as a tree and in every region.
    ASSERT_TRUE(formulas.initial_values[2]);
    EXPECT_EQ(formulas.initial_values[2]->op, TreeOp::realzero);
    EXPECT_EQ(shape(formulas.initial_value_trees[2][1]), "0");
    EXPECT_EQ(shape(formulas.initial_value_trees[2][2]), "0");
    EXPECT_EQ(shape(formulas.initial_value_trees[3][2]), "4");
    // The rates: u's from the script, the others zero.
    ASSERT_EQ(formulas.initial_rate_trees.count, 3);
    EXPECT_EQ(shape(formulas.initial_rate_trees[1][1]), "3");
    EXPECT_EQ(shape(formulas.initial_rate_trees[2][2]), "0");
    EXPECT_EQ(shape(formulas.initial_rate_trees[3][1]), "0");
}

TEST(InitialValueSlots, GrowByEightAndReplace) {
    Formulas formulas;
    formulas.define_initial_value(12, new Tree(1.0), 0);
    EXPECT_EQ(formulas.initial_values.count, 12);
    EXPECT_EQ(formulas.initial_values.capacity, 16);
    for (int k = 1; k < 12; ++k) EXPECT_EQ(formulas.initial_values[k], nullptr);
    formulas.define_initial_value(12, new Tree(2.0), 0);
    EXPECT_EQ(formulas.initial_values[12]->val, 2.0);
    // A lower slot keeps the length; a rate goes to its own list.
    formulas.define_initial_value(3, new Tree(3.0), 0);
    EXPECT_EQ(formulas.initial_values.count, 12);
    formulas.define_initial_value(2, new Tree(4.0), 1);
    EXPECT_EQ(formulas.initial_rates.count, 2);
    EXPECT_EQ(formulas.initial_rates.capacity, 8);
    EXPECT_EQ(formulas.initial_rates[2]->val, 4.0);
}

TEST(InitialValueSlots, ARateMarksItsVariable) {
    PDEData problem;
    PDEData* slot = &problem;
    problem.variables.resize(3);
    problem.variable_count = 2;
    Formulas formulas;
    formulas.pde = &slot;
    formulas.define_initial_value(2, new Tree(1.0), 1);
    formulas.define_initial_value(1, new Tree(2.0), 0);
    EXPECT_TRUE(problem.variables[2].initial_rate);
    EXPECT_FALSE(problem.variables[1].initial_rate);
}

}  // namespace
