// The simplifier's entry, main loop, constant folding and the rules for
// elementary functions, integrals, derivative operators, relations, powers and
// the special operators.

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "TreeTestSupport.h"
#include "control/PDEData.h"
#include "expr/Modifier.h"
#include "expr/Simplifier.h"
#include "runtime/RTException.h"
#include "toolkit/mathfn.h"

namespace {

// The simplifier reaches the problem through the analyzer, which holds the address of slot_ and
// not a copy of it. A test can therefore change problem_, or set slot_ to null, after construction
// and still affect the next call.
class Simplify : public TreeFixture {
public:
    LogCapture log_;
    PDEData problem_;
    PDEData* slot_ = &problem_;
    // Member order matters: the analyzer takes the address of slot_ and the simplifier takes the
    // analyzer, so the members they use are declared before them.
    Modifier analyzer_{&slot_, 0, 0};
    Simplifier simplifier_{analyzer_};

    // The root itself may be replaced, so callers go on with the returned pointer and free that
    // one, not the argument.
    Tree* simplify(Tree* t, bool& changed) { return simplifier_.simplify(t, changed); }
    Tree* simplify(const char* text) {
        bool changed = false;
        return simplify(build(text), changed);
    }

    /// The error simplifying the text raises; a failure when it raises none.
    RTException raised(const char* text) {
        Tree* t = build(text);
        try {
            bool changed = false;
            // When this call throws, the assignment does not happen and t still holds the original
            // root, which the handler frees.
            t = simplify(t, changed);
        } catch (const RTException& e) {
            // The tree is left partly rewritten; it is still whole and freed here.
            Free_Tree(&t);
            return e;
        }
        // The failure is recorded without stopping, and the default exception returned below lets
        // the caller's own checks run on.
        ADD_FAILURE() << "no error was raised by " << text;
        Free_Tree(&t);
        return RTException();
    }
};

// A null message becomes an empty string, since a std::string must not be built from a null
// pointer.
std::string message_of(const RTException& e) {
    return e.message.get() ? e.message.get() : "";
}

struct RuleCase {
    const char* input;
    const char* expected;
};

/// Each input simplifies to the expected tree (structural equality, so
/// constants must match bit for bit).
void run_rules(Simplify& f, const std::vector<RuleCase>& cases) {
    for (const RuleCase& c : cases) {
        Tree* result = f.simplify(c.input);
        // The expected text is built but not simplified, so a row has to spell out the final form,
        // for example 27 and not ipow(3, 3).
        Tree* want = f.build(c.expected);
        EXPECT_TRUE(Tree::same_tree(result, want))
            << c.input << "\n  got  " << TreeFixture::infix(result) << "\n  want "
            << TreeFixture::infix(want);
        Free_Tree(&result);
        Free_Tree(&want);
    }
}

/// The argument as the running program sees it, so that the library
/// functions of the expected values run at run time as the folding does (the
/// compiler's own constant evaluation may round differently).
double at_run_time(double x) {
    volatile double v = x;
    return v;
}

// Values are compared exactly, without a tolerance, so an expectation has to come from the same
// arithmetic as the folding. Replacing std::cosh(two) / std::sinh(two) by 1 / std::tanh(two), for
// example, could differ in the last bit.
TEST_F(Simplify, ConstantFoldingOfFunctions) {
    const double one = at_run_time(1.0);
    const double two = at_run_time(2.0);
    const double half = at_run_time(0.5);
    struct FoldCase {
        const char* input;
        double value;
    };
    // Out-of-range arguments get finite substitutes. The square root and logarithm use the
    // magnitude, so sqrt(-4) is 2 and ln(-1) is 0; logarithm arguments below 1e-300 count as
    // 1e-300. exp(700), about 1e304, is cut to 1e300, and ipow(0, -1) gives 1e300 instead of
    // infinity. An asin argument of 1.000005 is taken as 1, while 1.0001 is an error in
    // ScriptErrorsAtTheNode. In uramp(1, -1) the result is 1 / (1 + 1) = 0.5.
    const std::vector<FoldCase> cases = {
        // Folding differs from evaluation here on purpose: no NaN, no flag.
        {"sqrt(-4)", 2.0},
        {"ln(-1)", 0.0},
        {"ln(0)", std::log(at_run_time(1e-300))},
        {"ln(1e-301)", std::log(at_run_time(1e-300))},
        {"exp(700)", 1e300},
        {"exp(-700)", 0.0},
        {"exp(1)", std::exp(one)},
        {"log10(100)", 2.0},
        {"log10(0)", std::log(at_run_time(1e-300)) / 2.302585092994046},
        {"asin(1.000005)", 1.5707963267948966},
        {"acos(-1.000005)", std::acos(-one)},
        {"2^0.5", 1.4142135623730951},
        {"2^3", 8.0},
        {"sqr(3)", 9.0},
        {"abs(-2)", 2.0},
        {"sin(2)", std::sin(two)},
        {"cosh(1)", std::cosh(one)},
        {"sech(1)", 1.0 / std::cosh(one)},
        {"coth(2)", std::cosh(two) / std::sinh(two)},
        {"csch(2)", 1.0 / std::sinh(two)},
        {"erfc(0.5)", mathfn::erfc(half)},
        {"erf(0.5)", 1.0 - mathfn::erfc(half)},
        {"recip(4)", 0.25},
        {"sign(-3)", -1.0},
        {"sign(0)", 1.0},
        {"ustep(-1)", 0.0},
        {"ustep(0)", 1.0},
        {"mod(-7, 3)", -1.0},
        {"atan2(1, 2)", std::atan2(one, two)},
        {"min(2, -3)", -3.0},
        {"max(2, -3)", 2.0},
        {"uramp(-1, 2)", 0.0},
        {"uramp(1, -1)", 0.5},
        {"uramp(1, 2)", 1.0},
        {"upulse(1, -1)", 1.0},
        {"upulse(-1, -2)", 0.0},
        {"upulse(0.001, -1)", mathfn::half_erfc(-4.0 * 0.001 / ((0.001 + 1.0) * 0.01))},
        {"ipow(2, -2)", 0.25},
        {"ipow(0, 3)", 0.0},
        {"ipow(0, 0)", 1.0},
        {"ipow(0, -1)", 1e300},
    };
    for (const FoldCase& c : cases) {
        Tree* t = simplify(c.input);
        ASSERT_NE(t, nullptr);
        EXPECT_TRUE(t->op == TreeOp::realval || t->op == TreeOp::realzero) << c.input;
        EXPECT_EQ(t->val, c.value) << c.input;
        // The operator and the value have to agree both ways: a zero result must be realzero, and
        // a nonzero one must not be.
        EXPECT_EQ(t->op == TreeOp::realzero, c.value == 0.0) << c.input;
        Free_Tree(&t);
    }
}

TEST_F(Simplify, RulesOfFunctionsAndPowers) {
    // Rows whose two texts are equal, such as a^2.5 or max(a, 2), check that no rule fires.
    // sqrt(sqr(a)) needs abs because a may be negative: for a = -3 the root is 3. The complex
    // square follows from (a + ib)^2 = a^2 - b^2 + 2iab.
    run_rules(*this, {
                         {"sqr(-a)", "sqr(a)"},
                         {"sqr(vector(a, b))", "sqr(a) + sqr(b)"},
                         {"sqr(sqrt(a))", "a"},
                         {"sqr(complex(a, b))", "complex(sqr(a) - sqr(b), 2 * (a * b))"},
                         {"sqrt(Length2(w))", "Length(w)"},
                         {"sqrt(sqr(a))", "abs(a)"},
                         {"cos(-a)", "cos(a)"},
                         {"abs(-a)", "abs(a)"},
                         {"sin(-a)", "-sin(a)"},
                         {"recip(-a)", "-recip(a)"},
                         {"exp(-a)", "exp(-a)"},
                         {"max(a, 2)", "max(a, 2)"},
                         // The power rules in their order.
                         {"a^1.0", "a"},
                         {"a^0.5", "sqrt(a)"},
                         {"a^3.0", "ipow(a, 3)"},
                         {"a^-1", "ipow(a, -1)"},
                         {"a^2", "sqr(a)"},
                         {"a^0", "1"},
                         {"1^a", "1"},
                         {"1^0", "1"},
                         {"a^b", "a^b"},
                         {"a^2.5", "a^2.5"},
                         {"ipow(a, 0)", "1"},
                         {"ipow(a, 1)", "a"},
                         {"ipow(a, 2)", "sqr(a)"},
                         {"ipow(a, 4)", "ipow(a, 4)"},
                         {"ipow(3, 3)", "27"},
                     });
}

TEST_F(Simplify, RulesOfIntegralsAndDerivatives) {
    // The row integral(sin(0)) shows that operands are simplified first: the sine folds to 0, and
    // only then does the integral's zero rule apply. The curl of a scalar is treated as that of a
    // field normal to the plane, which gives D_y(a) and -D_x(a).
    run_rules(*this, {
                         {"D_x(x)", "1"},
                         {"D_y(x)", "0"},
                         {"D_x(3)", "0"},
                         {"GRAD(nullvector())", "0"},
                         {"D_x(-a)", "-D_x(a)"},
                         {"DIV(-a)", "-DIV(a)"},
                         {"D_x(complex0())", "complex0()"},
                         {"D_y(complex(a, b))", "complex(D_y(a), D_y(b))"},
                         {"D_x(vector(a, b))", "vector(D_x(a), D_x(b))"},
                         {"CURL(a)", "vector(D_y(a), -D_x(a), 0)"},
                         {"CURL(a + b)", "vector(D_y(a + b), -D_x(a + b), 0)"},
                         {"D_x(a)", "D_x(a)"},
                         {"integral(0)", "0"},
                         {"integral(sin(0))", "0"},
                         {"integral(-a)", "-integral(a)"},
                     });
    // D of a tensor is returned as it is.
    Tree* t = build("D_x(tensor(a, b, c))");
    // The second pointer allows a check of identity and not just of structure. There is still one
    // tree, so it is freed once.
    Tree* kept = t;
    bool changed = false;
    EXPECT_EQ(simplify(t, changed), kept);
    EXPECT_FALSE(changed);
    Free_Tree(&kept);
}

TEST_F(Simplify, RulesOfRelationsBranchesAndSpecialOperators) {
    // For OR and AND an operand counts as true only when it is positive: -1 OR 0 gives 0, and 2
    // AND -1 gives 0. Negating both sides therefore changes their truth, and -a OR -b stays,
    // whereas -a < -b can turn into b < a. A nodexyz index of 4 selects none of the three
    // coordinates, so that node is kept.
    run_rules(*this, {
                         {"2 < 3", "1"},
                         {"3 <= 2", "0"},
                         {"2 = 2", "1"},
                         {"2 <> 2", "0"},
                         {"3 >= 3", "1"},
                         {"2 > 3", "0"},
                         {"0 OR 2", "1"},
                         {"-1 OR 0", "0"},
                         {"2 AND 0.5", "1"},
                         {"2 AND -1", "0"},
                         {"-a < -b", "b < a"},
                         {"-a >= -b", "b >= a"},
                         {"-a OR -b", "-a OR -b"},
                         {"-a AND -b", "-a AND -b"},
                         {"IF 0 THEN a ELSE b", "b"},
                         {"IF 3 THEN a ELSE b", "a"},
                         {"IF t THEN a ELSE a", "a"},
                         {"IF t THEN a ELSE b", "IF t THEN a ELSE b"},
                         {"IF 2 < 1 THEN a ELSE sqrt(4)", "2"},
                         {"sum(a, b, sin(0))", "0"},
                         {"sum(a, b, 2)", "sum(a, b, 2)"},
                         {"nodexyz(point(1, 2, 3), 2)", "2"},
                         {"nodexyz(point(1, 2, 3), 4)", "nodexyz(point(1, 2, 3), 4)"},
                         {"subdef(sqr(2))", "4"},
                     });
}

TEST_F(Simplify, SwageAndRampKeepDifferentValues) {
    // Two equal values make the result independent of the third argument, so the node can go. With
    // different values it stays even for a constant third argument, where IF 3 THEN a ELSE b would
    // be reduced to a.
    run_rules(*this, {
                         {"swageif(a, a, w)", "a"},
                         {"rampif(a, a, w)", "a"},
                         // Only an IF is decided by a constant condition.
                         {"swageif(a, b, 2)", "swageif(a, b, 2)"},
                         {"rampif(a, b, 0)", "rampif(a, b, 0)"},
                     });
}

TEST_F(Simplify, NaNComparisonsAndZeroLiterals) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // NaN compares unequal to everything, itself included, so only <> folds to 1 while = and <
    // fold to 0.
    for (auto [op, truth] : {std::pair{TreeOp::neqop, 1.0}, std::pair{TreeOp::equop, 0.0},
                             std::pair{TreeOp::ltnop, 0.0}}) {
        Tree* t = bin(op, new Tree(nan), new Tree(1.0));
        bool changed = false;
        t = simplify(t, changed);
        EXPECT_EQ(t->val, truth);
        Free_Tree(&t);
    }

    // A written 0.0, also -0.0, becomes the canonical zero; NaN stays a value.
    for (double zero : {0.0, -0.0}) {
        Tree* t = new Tree(zero);
        bool changed = false;
        t = simplify(t, changed);
        EXPECT_EQ(t->op, TreeOp::realzero);
        // The operator changes but the stored value keeps its sign. Comparing the values would not
        // show this, because 0.0 == -0.0 holds.
        EXPECT_EQ(std::signbit(t->val), std::signbit(zero));
        EXPECT_TRUE(changed);
        Free_Tree(&t);
    }
    Tree* t = new Tree(nan);
    bool changed = false;
    t = simplify(t, changed);
    EXPECT_EQ(t->op, TreeOp::realval);
    EXPECT_FALSE(changed);
    Free_Tree(&t);
}

TEST_F(Simplify, ReferencesToConstantsAndEqualSubexpressions) {
    // A reference whose target is a constant becomes that constant.
    Tree* target = new Tree(5.0);
    Tree* ref = new Tree(TreeOp::subref);
    // The link is set by hand because the reference only borrows its target; freeing the reference
    // must leave the target intact, and the test frees it separately.
    ref->left = target;
    bool changed = false;
    ref = simplify(ref, changed);
    EXPECT_EQ(ref->op, TreeOp::realval);
    EXPECT_EQ(ref->val, 5.0);
    EXPECT_EQ(target->val, 5.0) << "the target is not owned by the reference";
    Free_Tree(&ref);
    Free_Tree(&target);

    // Two references to one definition compare as equal.
    Tree* def = un(TreeOp::subdef, P("a"), 1);
    for (auto [op, truth] : {std::pair{TreeOp::leqop, 1.0}, std::pair{TreeOp::neqop, 0.0}}) {
        Tree* r1 = new Tree(TreeOp::subref, 1);
        r1->left = def;
        Tree* r2 = new Tree(TreeOp::subref, 1);
        r2->left = def;
        Tree* t = simplify(bin(op, r1, r2), changed);
        // A result that was not folded maps to -1, which matches neither expected truth, so an
        // untouched comparison cannot pass as 0.
        EXPECT_EQ(t->op == TreeOp::realval    ? t->val
                  : t->op == TreeOp::realzero ? 0.0
                                              : -1.0,
                  truth);
        Free_Tree(&t);
    }
    Tree* r1 = new Tree(TreeOp::subref, 1);
    r1->left = def;
    Tree* r2 = new Tree(TreeOp::subref, 1);
    r2->left = def;
    Tree* t = simplify(bin(TreeOp::logor, r1, r2), changed);
    EXPECT_EQ(t->op, TreeOp::logor) << "logical operators are left alone";
    Free_Tree(&t);
    // The definition is shared by all the references above, so it is freed once, after the last
    // tree that points to it.
    Free_Tree(&def);
}

TEST_F(Simplify, ComplexBaseBecomesTheComplexExponential) {
    Tree* base = P("c");
    // The value class selects the rule: a^b with unmarked operands stays a power in
    // RulesOfFunctionsAndPowers. Here c^b is rewritten as exp(b * ln(c)) with the complex
    // operators.
    base->valclass = ValueClass::Complex;
    bool changed = false;
    Tree* t = simplify(bin(TreeOp::powerop, base, P("b")), changed);
    Tree* want = build("cexpop(b * clogop(c))");
    EXPECT_TRUE(Tree::same_tree(t, want)) << infix(t);
    EXPECT_EQ(t->valclass, ValueClass::Complex);
    EXPECT_TRUE(changed);
    Free_Tree(&t);
    Free_Tree(&want);
}

TEST_F(Simplify, TensorProductBecomesADotProduct) {
    Tree* t = build("mulmulop(a, b)");
    bool changed = false;
    t = simplify(t, changed);
    EXPECT_EQ(t->op, TreeOp::mulmulop) << "scalar operands stay";
    EXPECT_FALSE(changed);
    // The first pass left the tree as it was, so the same nodes can be marked as tensors and
    // simplified again; only the value classes differ between the two passes.
    t->left->valclass = ValueClass::Tensor;
    t->right->valclass = ValueClass::Tensor;
    t = simplify(t, changed);
    EXPECT_EQ(t->op, TreeOp::vdot);
    EXPECT_TRUE(changed);
    Free_Tree(&t);
}

TEST_F(Simplify, DeepTreesNeedNoTraceEntryPerLevel) {
    // A long generated sum is deeper than the trace stack may grow.
    Tree* t = build("sin(0)");
    // Each step puts the previous sum on the left, so the depth grows by one per addition and the
    // foldable sin(0) ends up at the very bottom.
    for (int i = 0; i < 10000; ++i) t = bin(TreeOp::addop, t, P("a"));
    bool changed = false;
    t = simplify(t, changed);
    EXPECT_TRUE(changed);
    // sin(0) + a folds to a at the bottom of the chain.
    Tree* leftmost = t;
    while (leftmost->op == TreeOp::addop) leftmost = leftmost->left;
    EXPECT_EQ(leftmost->op, TreeOp::param);
    // The bottom addition disappears together with sin(0), leaving 10000 leaves and 9999
    // additions, or 19999 nodes.
    EXPECT_EQ(Tree::count_nodes(t), 2 * 10000 - 1);
    Free_Tree(&t);
}

TEST_F(Simplify, ScriptErrorsAtTheNode) {
    struct ErrorCase {
        const char* input;
        const char* message;
        int column;
    };
    // Columns count from 1 and point at the failing node: the function name in 1 + asin(1.0001) is
    // at 5, and the ^ in 10^400 is at 3. (-8)^0.3 has no real value, and 10^400 exceeds the range
    // of a double.
    const std::vector<ErrorCase> cases = {
        {"1 + asin(1.0001)", "ASIN Argument Out of Range", 5},
        {"acos(-1.0001)", "ACOS Argument Out of Range", 1},
        {"(-8)^0.3", "Illegal Power Function", 5},
        {"10^400", "Illegal Power Function", 3},
    };
    for (const ErrorCase& c : cases) {
        const RTException e = raised(c.input);
        EXPECT_EQ(e.category, stop_parse) << c.input;
        EXPECT_EQ(message_of(e), c.message) << c.input;
        // The assertion guards the dereference below, since an error may carry no location.
        ASSERT_TRUE(e.location) << c.input;
        EXPECT_EQ(e.location->column, c.column) << c.input;
    }
}

TEST_F(Simplify, CurlOfAScalarNeedsAPlaneProblem) {
    // Both other dimensions are tried on one fixture, which works because the dimension is read at
    // each call. The column is that of CURL inside the product, not of the root.
    for (int dimension : {1, 3}) {
        problem_.dimension = dimension;
        const RTException e = raised("2 * CURL(a)");
        EXPECT_EQ(message_of(e), "Vector Argument Required") << dimension;
        ASSERT_TRUE(e.location);
        EXPECT_EQ(e.location->column, 5);
    }
}

TEST_F(Simplify, FoldingAnOperatorWithoutARuleIsAnIllegalOperator) {
    Tree* t = build("a + b");
    const RTException e = [&] {
        try {
            // The folding function is called directly, because simplify would not pass a sum of
            // two parameters to it. The message names the operator in words, Add, after a line
            // break.
            simplifier_.funeval(t, 1.0);
        } catch (const RTException& x) {
            return x;
        }
        return RTException();
    }();
    EXPECT_EQ(message_of(e), "Expression Simplifier has encountered\nan ILLEGAL OPERATOR (Add)");
    Free_Tree(&t);
}

TEST_F(Simplify, DontSimplifyStopsOnlyAtTheRoot) {
    Tree* root = build("sqrt(4)");
    // Without the flag this root would fold to 2, so the unchanged operator shows that the flag
    // was honoured.
    root->bitflags = TreeFlags::DONTSIMPLIFY;
    bool changed = false;
    EXPECT_EQ(simplify(root, changed), root);
    EXPECT_EQ(root->op, TreeOp::sqrt);
    EXPECT_FALSE(changed);
    Free_Tree(&root);

    Tree* outer = build("a + sqrt(4)");
    outer->right->bitflags = TreeFlags::DONTSIMPLIFY;
    outer = simplify(outer, changed);
    EXPECT_EQ(outer->right->op, TreeOp::realval) << "an inner flag stops nothing";
    EXPECT_TRUE(changed);
    Free_Tree(&outer);

    // The problem's own switch stops the work without any flag on the tree. It is reached through
    // slot_, so setting it now affects the simplifier that already exists.
    problem_.DONTSIMPLIFY = 1;
    Tree* t = build("sqrt(4)");
    changed = false;
    EXPECT_EQ(simplify(t, changed), t);
    EXPECT_EQ(t->op, TreeOp::sqrt);
    EXPECT_FALSE(changed);
    Free_Tree(&t);
    EXPECT_EQ(simplify(nullptr, changed), nullptr);
}

TEST_F(Simplify, ChangedFlagIsSetAndNeverCleared) {
    bool changed = false;
    Tree* t = simplify(build("a + b"), changed);
    EXPECT_FALSE(changed);
    // The flag is still false here; the sin(0) that follows is what sets it, and the later pass
    // over the same unchanged sum must not reset it.
    t = simplify(t, changed);
    Tree* u = simplify(build("sin(0)"), changed);
    EXPECT_TRUE(changed);
    t = simplify(t, changed);
    EXPECT_TRUE(changed) << "an unchanged tree leaves the flag set";
    Free_Tree(&t);
    Free_Tree(&u);

    // An absent operand becomes 0 without counting as a change.
    changed = false;
    // The missing second operand is filled in with a realzero node, so the tree does change
    // although the flag stays false.
    Tree* gap = simplify(bin(TreeOp::atan2op, P("a"), nullptr), changed);
    ASSERT_NE(gap->right, nullptr);
    EXPECT_EQ(gap->right->op, TreeOp::realzero);
    EXPECT_FALSE(changed);
    Free_Tree(&gap);

    // The not-counted rewrites replace the node but report nothing.
    for (const char* text :
         {"D_x(x)", "sqrt(sqr(a))", "sqrt(Length2(w))", "nodexyz(point(1, 2, 3), 1)"}) {
        // The flag has to be reset for each text, because a call never clears it. A false flag
        // after these rewrites does not mean that the old root is still valid, so the returned
        // pointer is the one to use.
        changed = false;
        Tree* r = simplify(build(text), changed);
        EXPECT_FALSE(changed) << text;
        Free_Tree(&r);
    }
}

TEST_F(Simplify, WorksWithoutAProblem) {
    // The analyzer sees the null through its pointer to slot_. CURL of a scalar is then expanded
    // as in a plane problem and not refused as it is for dimensions 1 and 3.
    slot_ = nullptr;
    bool changed = false;
    Tree* t = simplify(build("CURL(a)"), changed);
    Tree* want = build("vector(D_y(a), -D_x(a), 0)");
    EXPECT_TRUE(Tree::same_tree(t, want)) << "the default plane problem" << infix(t);
    Free_Tree(&t);
    Free_Tree(&want);
}

}  // namespace
