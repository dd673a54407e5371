// The equation analysis: field equations to per-region sources, weak forms,
// upwind vectors and Jacobians, and boundary conditions to residuals and
// Jacobians. A 2-D Cartesian problem with one included region on the unit
// square, unknowns u (and v) of basis "tri6", k = 2 and f = x; CSE off.
// Trees are compared by their printed form, or structurally (`same_tree`,
// which tries commutative operands crossed) where the simplifier's operand
// order is not fixed.

#include <algorithm>
#include <string>
#include <vector>

#include "FormulasTestSupport.h"

namespace {

/// The signed terms of a weak form, flattened over sums, differences,
/// negations and integrands: "+<Vb.x>(3*u)" and the like, blanks removed,
/// sorted.
void flatten(const Tree* t, bool negative, const Tree* integral, std::vector<std::string>& out) {
    // An absent tree contributes no terms, so a form that was not built gives an empty list.
    // `negative` carries the sign collected on the way down, and `integral` the nearest enclosing
    // integral node, null outside one.
    if (!t) return;
    switch (t->op) {
        case TreeOp::addop:
        case TreeOp::subop:
            flatten(t->left, negative, integral, out);
            // The right operand of a difference flips the inherited sign. For -(a - b) the
            // negation hands down true, so a is listed with "-" while b flips back to "+".
            flatten(t->right, t->op == TreeOp::subop ? !negative : negative, integral, out);
            return;
        case TreeOp::negateop:
            flatten(t->left, !negative, integral, out);
            return;
        case TreeOp::integral:
        case TreeOp::bintegral:
            // The integral is passed down rather than listed, so each term below it gets its own
            // copy: <Vb>(a - b) yields "+<Vb>(a)" and "-<Vb>(b)". This makes one integral of a sum
            // equal to a sum of integrals.
            flatten(t->left, negative, t, out);
            return;
        default:
            break;
    }
    std::string text;
    if (integral) {
        // The term is printed inside a one-node copy of its integral. It is a deep copy too, so
        // freeing the shell leaves the analysed tree untouched.
        Tree* shell = Tree::shallow_copy(integral);
        shell->left = Tree::copy(t);
        text = TreeFixture::infix(shell);
        Free_Tree(&shell);
    } else {
        text = TreeFixture::infix(t);
    }
    // The printer puts a blank before numbers, as in "( 2*u.x)"; dropping blanks lets the expected
    // strings be written as plain "(2*u.x)".
    std::string compact;
    for (char c : text)
        if (c != ' ') compact += c;
    // The sign stands before the integral. A sum below a product is not opened, so 2*(a+b) stays
    // one term and must be expected in that form.
    out.push_back((negative ? "-" : "+") + compact);
}

// Sorting removes the order of the terms but keeps duplicates, so a term produced twice still
// shows up as a mismatch.
std::vector<std::string> terms(const Tree* t) {
    std::vector<std::string> out;
    flatten(t, false, nullptr, out);
    std::sort(out.begin(), out.end());
    return out;
}

// Takes its argument by value, so a test can pass a braced list in reading order and get it in the
// order `terms` returns.
std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// Searches the whole tree, as weighted integrals can sit below sums and negations. The weighting
// is the index of an `integral` node; `bintegral` nodes are not matched, though the search still
// descends through them.
bool holds_weighting(const Tree* t, WeightKind kind) {
    if (!t) return false;
    if (t->op == TreeOp::integral && t->index == static_cast<int>(kind)) return true;
    for (int i = 1; i <= t->nleaf; ++i)
        if (holds_weighting(t->operand(i), kind)) return true;
    return false;
}

class EquationAnalysis : public formulas_testing::FormulasAnalysis {
public:
    void SetUp() override {
        FormulasAnalysis::SetUp();
        // The unit square: joints 1..4 counter-clockwise, edge i from joint i.
        const double corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        for (const auto& c : corners) domain_.joints.add(DPoint3{c[0], c[1], 0}, 0);
        domain_.regions.add(includereg, 0, 1);
        for (int i = 1; i <= 4; ++i) {
            // The modulo closes the square: edge 4 runs from joint 4 to 4 % 4 + 1 = 1. Both ends
            // record the edge, so every corner lists two edges; joint 1 has edges 1 and 4.
            const int e = domain_.edges.new_edge(i, i % 4 + 1, "");
            domain_.edges[e]->regions.push(1);
            domain_.joints[i]->edges.push(e);
            domain_.joints[i % 4 + 1]->edges.push(e);
        }
        for (int j = 1; j <= 4; ++j) domain_.joints[j]->regions.push(1);
        bind_domain();
        problem_.group_list.add(1);
        unknowns(1);
    }

    /// n unknowns u, v, active in region 1.
    void unknowns(int n) { unknowns_in(n, 1); }

    /// A condition of the kind on unknown 1 over edges `edges` of the square.
    BCRecord& condition(int kind, const char* text, std::vector<int> edges) {
        // The tag vector has one slot per variable, and slot 1 takes the number of the condition.
        // Edges store the number of the whole tag set, not of the condition. The vector is sized
        // from the current variable count, so a test with more unknowns has to call `unknowns`
        // first.
        const int k = bcs_.find_or_add(build(text), kind, 1, 0);
        NVector tags;
        tags.resize(problem_.variable_count, problem_.variable_count);
        tags[1] = static_cast<uint16_t>(k);
        const int set = bcs_.tags.find_or_add(tags);
        for (int e : edges) domain_.edges[e]->bcset = set;
        // Tests hold this reference while adding further conditions, so the list must not move its
        // records when it grows.
        return bcs_[k];
    }

    /// `same_tree` against the builder's tree of `want`.
    void expect_same(const Tree* got, const char* want, const std::string& what) {
        // The expected text is parsed but not simplified, so it has to be written in the shape the
        // tree under test really has.
        Tree* w = build(want);
        EXPECT_TRUE(Tree::same_tree(got, w))
            << what << "\n  got  " << infix(got) << "\n  want " << infix(w);
        Free_Tree(&w);
    }
};

TEST_F(EquationAnalysis, PoissonGivesSourceVolumeAndSurfaceForms) {
    Equation& e = equation(1, "vdiv(k*grad(u)) - f");
    analyze();
    // The term -f crosses to the other side of the equation and becomes the source +x, weighted by
    // Vb. The divergence is integrated by parts: a volume form with a minus sign and derivatives
    // on the weight, and a surface form with a plus sign. With k = 2 both carry the factor 2.
    EXPECT_EQ(infix(e.source[1]), "<Vb>(x)");
    EXPECT_EQ(e.source_size[1], 1);
    EXPECT_EQ(infix(e.space_galerkin[1]), "-((<Vb.x>( 2*u.x))+(<Vb.y>( 2*u.y)))");
    // Counted before the upwind weighting (there is no first-order term to
    // upwind) is stripped.
    EXPECT_EQ(e.galerkin_size[1], 18);
    EXPECT_EQ(infix(e.surface_galerkin[1]), "(<S.x>( 2*u.x))+(<S.y>( 2*u.y))");
    // The form is linear in u, so its derivative just replaces u.x by the basis derivative tri6.x.
    // No u is left in it, which is why the equation counts as linear.
    EXPECT_EQ(infix(e.space_jacobian[1][1]), "-((<Vb.x>( 2*tri6.x))+(<Vb.y>( 2*tri6.y)))");
    EXPECT_FALSE(e.nonlinear);
    EXPECT_FALSE(e.point_equation);
    EXPECT_FALSE(e.timedep);
    EXPECT_EQ(problem_.coupling[1][1], 1);
    EXPECT_EQ(problem_.point_equation_count, 0);
    // The parsed tree stays as it was.
    expect_same(e.tree, "vdiv(k*grad(u)) - f", "parsed tree");
}

TEST_F(EquationAnalysis, HeatGivesTimeFormsAndEveryEquationATimeRow) {
    unknowns(2);
    problem_.time_dependent = true;
    Equation& heat = equation(1, "D_t(u) - vdiv(k*grad(u)) - f");
    Equation& still = equation(2, "vdiv(grad(v)) - u");
    analyze();
    EXPECT_TRUE(heat.timedep);
    EXPECT_EQ(infix(heat.time_galerkin[1]), "<Vb>(u.T)");
    {
        // The rate u.T differentiated by u is the basis function times the time weight. The
        // expected tree is wrapped by hand in the base-weighted integral because the parsed text
        // holds just the integrand; the check after it pins the printed form.
        Tree* want = Tree::wrap(build("Beta*DotWate"), TreeOp::integral,
                                static_cast<int>(WeightKind::BaseWate));
        EXPECT_TRUE(Tree::same_tree(heat.time_jacobian[1][1], want));
        Free_Tree(&want);
    }
    EXPECT_EQ(infix(heat.time_jacobian[1][1]), "<Vb>(tri6*W/Dt)");
    // Here the divergence enters with a minus sign, so the signs of the volume and surface forms
    // are the reverse of those in the steady Poisson test.
    EXPECT_EQ(infix(heat.space_galerkin[1]), "(<Vb.y>( 2*u.y))+(<Vb.x>( 2*u.x))");
    EXPECT_EQ(infix(heat.surface_galerkin[1]), "-((<S.y>( 2*u.y))+(<S.x>( 2*u.x)))");
    EXPECT_FALSE(heat.zero_time_diagonal);
    // Without a time derivative: a zero time form, a zero time diagonal,
    // and a space diagonal that is not zero.
    EXPECT_FALSE(still.timedep);
    // The slot holds a tree of the constant zero, not a null pointer, so an equation without a
    // rate still has a time row in a time-dependent problem.
    EXPECT_EQ(infix(still.time_galerkin[1]), " 0");
    EXPECT_TRUE(still.zero_time_diagonal);
    EXPECT_FALSE(still.zero_space_diagonal);
}

TEST_F(EquationAnalysis, ConvectionDiffusionUpwindedAndIntegratedByParts) {
    const char* text = "vdiv(k*grad(u)) - 3*D_x(u) - 4*D_y(u)";
    {
        problem_.UPWIND = 1;
        Equation& e = equation(1, text);
        analyze();
        // The equation has no term free of u, so the source is zero, but it still carries the
        // combined weighting Vbu. The velocity takes the coefficients of the first derivatives
        // with their signs, -3 and -4, and the diffusion takes k = 2 in both directions.
        EXPECT_EQ(infix(e.source[1]), "<Vbu>( 0)");
        EXPECT_EQ(infix(e.upwind_velocity[1]), "vector( -3, -4)");
        EXPECT_EQ(infix(e.upwind_diffusion[1]), "vector( 2, 2)");
        EXPECT_TRUE(e.upwinded);
        // The first-order terms stay whole under Vbu. The diffusion is split: under Vb it is
        // integrated by parts and drops to first derivatives, while under Vu it keeps the second
        // derivatives u.xx and u.yy.
        EXPECT_EQ(terms(e.space_galerkin[1]),
                  sorted({"-<Vbu>(3*u.x)", "-<Vbu>(4*u.y)", "+<Vu>(2*u.xx)", "+<Vu>(2*u.yy)",
                          "-<Vb.x>(2*u.x)", "-<Vb.y>(2*u.y)"}));
    }
    {
        problem_.UPWIND = 0;
        problem_.FIRSTPARTS = 1;
        // A second analysis recomputes into the same slots. (The product
        // prints u*3: the simplifier puts the unknown first.)
        formulas_.equations.set_tree(1, build(text));
        Equation& e = formulas_.equations.at(1);
        analyze();
        // FIRSTPARTS moves the first derivatives onto the weight as well. -3*D_x(u) becomes
        // +<Vb.x>(u*3) in the volume and -<S.x>(u*3) on the surface, opposite in sign like the two
        // halves of the diffusion term.
        EXPECT_EQ(terms(e.space_galerkin[1]),
                  sorted({"+<Vb.x>(u*3)", "+<Vb.y>(u*4)", "-<Vb.x>(2*u.x)", "-<Vb.y>(2*u.y)"}));
        EXPECT_EQ(terms(e.surface_galerkin[1]),
                  sorted({"-<S.x>(u*3)", "-<S.y>(u*4)", "+<S.x>(2*u.x)", "+<S.y>(2*u.y)"}));
        EXPECT_FALSE(e.upwinded);
    }
}

TEST_F(EquationAnalysis, UpwindWithoutFirstOrderTermsStripsTheWeighting) {
    problem_.UPWIND = 1;
    Equation& e = equation(1, "vdiv(k*grad(u)) - f");
    analyze();
    EXPECT_FALSE(e.upwinded);
    // The selector alone must not leave upwind weights behind. Neither the pure upwind nor the
    // combined weighting may survive in the source, the volume form or the Jacobian.
    for (const Tree* t : {e.source[1], e.space_galerkin[1], e.space_jacobian[1][1]}) {
        EXPECT_FALSE(holds_weighting(t, WeightKind::UpWate)) << infix(t);
        EXPECT_FALSE(holds_weighting(t, WeightKind::SumWate)) << infix(t);
    }
    EXPECT_EQ(infix(e.source[1]), "<Vb>(x)");
}

TEST_F(EquationAnalysis, CoupledSystemInOneGroup) {
    unknowns(2);
    Equation& first = equation(1, "vdiv(grad(u)) - v");
    Equation& second = equation(2, "vdiv(grad(v)) - u*u");
    analyze();
    // v is an unknown, so -v stays in the volume form; unlike the parameter f it does not move to
    // the source.
    EXPECT_EQ(terms(first.space_galerkin[1]), sorted({"-<Vb>(v)", "-<Vb.x>(u.x)", "-<Vb.y>(u.y)"}));
    {
        // The tree is built from the inside out: the basis function first, then the base-weighted
        // integral, then the negation. It is the derivative of -<Vb>(v) by v.
        Tree* want = Tree::wrap(new Tree(TreeOp::febasis, 1), TreeOp::integral,
                                static_cast<int>(WeightKind::BaseWate));
        want = Tree::wrap(want, TreeOp::negateop);
        EXPECT_TRUE(Tree::same_tree(first.space_jacobian[1][2], want))
            << infix(first.space_jacobian[1][2]);
        Free_Tree(&want);
    }
    // The list counts from 1, and the fatal check on its length guards the two element reads that
    // follow.
    ASSERT_EQ(first.space_coupled.length, 2);
    EXPECT_EQ(first.space_coupled[1], 1);
    EXPECT_EQ(first.space_coupled[2], 2);
    EXPECT_FALSE(first.nonlinear);
    // Only the second equation is nonlinear: u*u differentiated by u still contains u, so its
    // Jacobian entry keeps a class that depends on the solution. The entry [1][1] here is region
    // 1, unknown 1, while `coupling` is indexed by equation and then unknown.
    EXPECT_TRUE(second.nonlinear);
    EXPECT_EQ(second.space_jacobian[1][1]->rhsclass, RHSClass::Varex);
    EXPECT_EQ(problem_.coupling[2][1], 1);
    EXPECT_EQ(problem_.coupling[1][2], 1);
}

TEST_F(EquationAnalysis, JacobiansOnlyForTheUnknownsOfTheGroup) {
    unknowns(2);
    Equation& e = equation(1, "vdiv(grad(u)) - v");
    analyze();  // v is solved by no group
    EXPECT_NE(e.space_jacobian[1][1], nullptr);
    EXPECT_EQ(e.space_jacobian[1][2], nullptr);
    // A size of -1 marks an entry that has no Jacobian, as distinct from one whose count is small.
    EXPECT_EQ(e.jacobian_size[1][2], -1);
    EXPECT_EQ(problem_.coupling[1][2], 0);
}

TEST_F(EquationAnalysis, ValueAndNaturalConditionsOnTheSquare) {
    Equation& e = equation(1, "vdiv(k*grad(u)) - f");
    BCRecord& value = condition(bc_value, "2*x", {1});
    BCRecord& natural = condition(bc_natural, "3*x - u", {2, 3});
    BCRecord& skipped = condition(bc_explicit, "x", {4});
    analyze();
    ASSERT_EQ(value.regions.length, 1);
    EXPECT_EQ(value.regions[1], 1);
    // A value condition becomes the plain difference u - 2*x with no integral around it, so its
    // Jacobian is the bare basis function. The natural condition below is a surface integral of
    // the given flux, and only its -u part reaches the Jacobian.
    EXPECT_EQ(infix(value.value_trees[1]), " 2*x");
    EXPECT_EQ(infix(value.residual_trees[1]), "u-( 2*x)");
    EXPECT_EQ(infix(value.jacobian_trees[1][1]), "tri6");
    EXPECT_EQ(value.time_trees[1], nullptr) << "steady: no rates";
    ASSERT_EQ(natural.regions.length, 1);
    EXPECT_EQ(infix(natural.residual_trees[1]), "<S0>(( 3*x)-u)");
    EXPECT_EQ(infix(natural.jacobian_trees[1][1]), "<S0>(-(tri6))");
    // An explicit condition is passed over: it gets neither a region list nor any slots for
    // residuals.
    EXPECT_EQ(skipped.regions.length, 0);
    EXPECT_EQ(skipped.residual_trees.count, 0);
    EXPECT_FALSE(e.nonlinear) << "linear conditions leave the equation linear";
}

TEST_F(EquationAnalysis, ConditionOnTheSolutionMakesItsEquationsNonlinear) {
    Equation& e = equation(1, "vdiv(k*grad(u)) - f");
    // The field equation is linear on its own terms. The nonlinear flag has to come from the
    // condition, since u*u differentiated by u still depends on u.
    condition(bc_natural, "u*u", {1, 2, 3, 4});
    analyze();
    EXPECT_TRUE(e.nonlinear);
}

TEST_F(EquationAnalysis, TimeDependentConditionsGetTheirRates) {
    problem_.time_dependent = true;
    equation(1, "D_t(u) - vdiv(k*grad(u)) - f");
    BCRecord& value = condition(bc_value, "2*x", {1});
    analyze();
    // d/dt (u - 2x): the unknown differentiated in time.
    const Tree* rate = value.time_trees[1];
    ASSERT_NE(rate, nullptr);
    EXPECT_EQ(rate->op, TreeOp::varble) << infix(rate);
    EXPECT_EQ(rate->index, 1);
    EXPECT_EQ(rate->dc1, 6);
}

TEST_F(EquationAnalysis, EdgeConditionsAreRefusedIn1D) {
    equation(1, "vdiv(k*grad(u)) - f");
    condition(bc_value, "2*x", {1});
    // The dimension is changed last, so the square and the condition are set up in 2-D and the
    // analysis is what meets the edge condition in 1-D.
    problem_.dimension = 1;
    EXPECT_EQ(analysis_error(), "Use POINT conditions in 1D");
}

TEST_F(EquationAnalysis, ErrorsOfTheEquations) {
    struct Case {
        const char* equation;
        const char* message;
    };
    const Case cases[] = {
        {"c*vdiv(grad(u)) - x", "Equation is Empty in  Region 1"},
        {"u_xxx - f", "Vantrel cannot model equations of order 3"},
    };
    // With c = 0 the divergence term vanishes and just -x remains. No unknown is left in region 1,
    // so the first case reports an empty equation.
    define("c", "0");
    for (const Case& c : cases) {
        // Each case starts from an empty equation list and a fresh group 1. Otherwise the failing
        // equation of the previous case would still be there and could stop the analysis first.
        formulas_.equations.release();
        problem_.group_list.reset(&slot_);
        problem_.group_list.add(1);
        equation(1, c.equation);
        EXPECT_EQ(analysis_error(), c.message) << c.equation;
    }
}

TEST_F(EquationAnalysis, RecursiveDefinitionsStopBeforeAnyEquation) {
    // The loop runs over two parameters, a to b and back to a. Neither is used by the equation, so
    // the stop comes from the parameters themselves, and the equation is left without forms.
    define("a", "b + 1");
    define("b", "a");
    Equation& e = equation(1, "vdiv(k*grad(u)) - f");
    const std::string message = analysis_error();
    EXPECT_NE(message.find("Recursive definition of"), std::string::npos) << message;
    EXPECT_EQ(e.space_galerkin.count, 0);
}

TEST_F(EquationAnalysis, PointEquationsWithPointeqs) {
    problem_.POINTEQS = 1;
    unknowns(2);
    // u - x holds no derivative of u, which makes it a point equation; the second equation keeps
    // its divergence and stays a field equation.
    Equation& point = equation(1, "u - x");
    Equation& field = equation(2, "vdiv(k*grad(v)) - f");
    analyze();
    EXPECT_TRUE(point.point_equation);
    EXPECT_FALSE(field.point_equation);
    EXPECT_EQ(problem_.point_equation_count, 1);
}

TEST_F(EquationAnalysis, ParametersAreExpandedBeforeTheEquations) {
    // The test has no equation, so the expansion cannot depend on one. `get` returns the expanded
    // tree, k + 1 = 2 + 1 = 3, whereas `lookup` returns the sum as parsed.
    const int g = define("g", "k + 1");
    analyze();
    const Tree* locked = table_.get(g, 0);
    ASSERT_NE(locked, nullptr);
    EXPECT_EQ(infix(locked), " 3");
    // The parsed definition stays.
    EXPECT_EQ(table_.lookup(g, 0, 0)->op, TreeOp::addop);
}

TEST_F(EquationAnalysis, SelfReferenceInARegionNamesTheParameter) {
    // A name longer than any fixed message buffer.
    const std::string name(300, 'q');
    // The general definition is the harmless constant 1. Only the definition for region 1 refers
    // to the parameter itself, so the loop appears once that region is expanded.
    const int a = define(name.c_str(), "1");
    IDRecord ident(BString(name.c_str()), 0);
    table_.record(a).ident = &ident;
    table_.define(a, 1, 0, build((name + " + 1").c_str()));
    equation(1, "vdiv(k*grad(u)) - f");
    EXPECT_EQ(analysis_error(), "Recursive Definition of " + name);
    // The table outlives the local `ident`, so the pointer is cleared before the function returns.
    // The check above is a non-fatal EXPECT, so this line is reached even if the message differs.
    table_.record(a).ident = nullptr;
}

TEST_F(EquationAnalysis, RegionalParametersTakeTheirRegionsDefinition) {
    const int k = parameter_number("k");
    // k keeps its general value 2 and gets 3 for region 1. With the regional flag set, the forms
    // of region 1 must use 3, as the factor 3*u.x shows.
    table_.define(k, 1, 0, simplify("3"));
    table_.record(k).regional = 1;
    Equation& e = equation(1, "vdiv(k*grad(u)) - f");
    analyze();
    EXPECT_EQ(infix(table_.get(k, 1)), " 3");
    EXPECT_EQ(infix(e.space_galerkin[1]), "-((<Vb.x>( 3*u.x))+(<Vb.y>( 3*u.y)))");
}

TEST_F(EquationAnalysis, ExcludedRegionsGetNoFormsButTheirConditionsDo) {
    // Region 2, an excluded one, borders the bottom edge.
    domain_.regions.add(excludereg, 0, 1);
    domain_.edges[1]->regions.push(2);
    // Rows are unknowns and columns are regions, both counted from 1 with slot 0 unused: u is
    // active in region 1 and in region 2.
    problem_.varactive.assign(2, std::vector<uint8_t>{0, 1, 1});
    Equation& e = equation(1, "vdiv(k*grad(u)) - f");
    BCRecord& value = condition(bc_value, "2*x", {1});
    analyze();
    // The arrays span both regions even though the excluded one gets no form, so its slot exists
    // and is null. The bottom edge borders both regions, hence the condition is set up twice, once
    // for each.
    ASSERT_EQ(e.space_galerkin.count, 2);
    EXPECT_NE(e.space_galerkin[1], nullptr);
    EXPECT_EQ(e.space_galerkin[2], nullptr);
    ASSERT_EQ(value.regions.length, 2);
    EXPECT_EQ(value.regions[2], 2);
    EXPECT_EQ(infix(value.residual_trees[2]), "u-( 2*x)");
    // A void region loses its condition terms as well.
    domain_.regions[2]->kind = voidreg;
    // The first analysis left a residual in slot 2. The second has to clear it, not merely skip
    // the region, or a stale condition would remain.
    analyze();
    EXPECT_EQ(value.residual_trees[2], nullptr);
}

TEST_F(EquationAnalysis, InactiveVariableAllowsAnEmptyEquation) {
    define("c", "0");
    // The same equation text is refused as empty in the error test. With u inactive in region 1 it
    // is accepted instead, and the source becomes zero too, although -x was left over.
    problem_.varactive[1][1] = 0;
    Equation& e = equation(1, "c*vdiv(grad(u)) - x");
    analyze();
    EXPECT_EQ(infix(e.source[1]), "<Vb>( 0)");
    EXPECT_EQ(infix(e.space_galerkin[1]), " 0");
    EXPECT_TRUE(e.zero_space_diagonal);
}

TEST_F(EquationAnalysis, CylindricalVolumeFactor) {
    ASSERT_GT(problem_.metric.set_system("XCYLINDER", 0, nullptr), 0);
    SymTable names;
    // The coordinates are built after the system is chosen. The fatal checks stop the test here if
    // the metric is not ready, before `analyze` multiplies its volume factor into the forms.
    problem_.metric.build_coords(names, 0, nullptr);
    ASSERT_EQ(problem_.metric.family, 2);
    ASSERT_NE(problem_.metric.h123, nullptr);
    Equation& e = equation(1, "vdiv(k*grad(u)) - f");
    analyze();
    // The volume factor of the x-axis cylinder is its radius, coordinate 2.
    EXPECT_EQ(infix(e.source[1]), "<Vb>(x*R)");
    EXPECT_EQ(infix(e.space_galerkin[1]), "-((<Vb.x>( 2*(R*u.x)))+(<Vb.y>( 2*(R*u.y))))");
}

TEST_F(EquationAnalysis, SecondStageRecomputesTheSameTrees) {
    // CSE is on in this test, and the equation repeats vdiv(k*grad(u)) and f so that there is
    // something to share. Analysing again must reuse the stored subexpressions: their number stays
    // equal, and so does the printed form.
    problem_.CSE = 1;
    Equation& e = equation(1, "vdiv(k*grad(u))*vdiv(k*grad(u)) - f*f");
    analyze();
    const std::string first = infix(e.space_galerkin[1]);
    const int stored = problem_.common_subexpressions.length;
    analyze();
    EXPECT_EQ(infix(e.space_galerkin[1]), first);
    EXPECT_EQ(problem_.common_subexpressions.length, stored);
}

TEST_F(EquationAnalysis, InitialValuesAreAnalysedWithTheEquations) {
    equation(1, "vdiv(k*grad(u)) - f");
    formulas_.define_initial_value(1, build("f + k"), 0);
    analyze();
    ASSERT_EQ(formulas_.initial_value_trees.count, 1);
    EXPECT_EQ(infix(formulas_.initial_value_trees[1][1]), "x+ 2");
    // No rate given: zero.
    EXPECT_EQ(infix(formulas_.initial_rate_trees[1][1]), " 0");
}

TEST_F(EquationAnalysis, AxialDerivativesInCartesianCoordinates) {
    // An x-axis cylinder extruded in 3-D: a = y, the third coordinate z.
    problem_.metric.system = 7;
    struct Case {
        int dc1, dc2;
        const char* cartesian;
    };
    const Case cases[] = {
        {5, 0, "u_z*y - u_y*z"},
    };
    for (const Case& c : cases) {
        Tree* t = build("u");
        t->dc1 = static_cast<uint8_t>(c.dc1);
        t->dc2 = static_cast<uint8_t>(c.dc2);
        // The return value counts the derivatives rewritten, one here and two in the last case.
        // The derivative about the x axis becomes y*u_z - z*u_y. The pointer is passed by address
        // because the root of the tree is replaced.
        EXPECT_EQ(formulas_.axialize_deriv(&t), 1) << c.cartesian;
        Tree* want = simplify(c.cartesian);
        EXPECT_TRUE(Tree::same_tree(t, want))
            << c.cartesian << "\n  got  " << infix(t) << "\n  want " << infix(want);
        Free_Tree(&t);
        Free_Tree(&want);
    }
    // Along R twice: split into two single derivatives, each rewritten.
    Tree* t = build("u");
    t->dc1 = t->dc2 = 4;
    EXPECT_EQ(formulas_.axialize_deriv(&t), 2) << infix(t);
    Free_Tree(&t);
}

}  // namespace
