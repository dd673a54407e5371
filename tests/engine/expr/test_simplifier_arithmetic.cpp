// The simplifier's rules for negations, sums, differences, products and
// quotients: the standard shape of arithmetic.

#include <cmath>

#include "AnalyzerTestSupport.h"

namespace {

// Runs short script expressions through the simplifier and compares the result with an expected
// shape. Tables of input and expected text go to expect_rewrites; where text can't set up or show
// a case, a test builds the tree by hand, marks a node or reads single nodes. simplify takes over
// the tree it is given and returns the root to use from then on, so the tests reassign the pointer
// and release the result with Free_Tree. The factoring tests also switch DOMULMUL and DODIVDIV in
// the fixture's problem_, which must be set before the simplifier runs.
class Arithmetic : public AnalyzerFixture {};

// A minus sign is absorbed where an operand can take it: a difference swaps its sides, even as a
// factor inside a product, and complex and vector literals negate their components. With no such
// operand, as in -(a * b), the sign stays outside the product.
TEST_F(Arithmetic, NegationsPullSignsOutwards) {
    expect_rewrites(*this, {
                               {"-(0)", "0"},
                               {"-(3)", "-3"},
                               {"-(-a)", "a"},
                               {"-(a - b)", "b - a"},
                               {"-(a * (b - c))", "a * (c - b)"},
                               {"-((b - c) * a)", "(c - b) * a"},
                               {"-(a * b)", "-(a * b)"},
                               {"-complex(a, b)", "complex(-a, -b)"},
                               {"-vector(a, b, c)", "vector(-a, -b, -c)"},
                           });
}

// Negated operands turn a sum into a difference and back, and two negative terms share one outer
// sign: (-a) - b gives -(a + b). A scalar combined with a complex value touches only the real
// part, except that c - complex(a, b) must also negate the imaginary part.
TEST_F(Arithmetic, SumsAndDifferences) {
    expect_rewrites(*this, {
                               {"2 + 3", "5"},
                               {"a + 0", "a"},
                               {"0 + a", "a"},
                               {"(-a) + b", "b - a"},
                               {"a + (-b)", "a - b"},
                               {"5 - 3", "2"},
                               {"0 - a", "-a"},
                               {"a - (-b)", "a + b"},
                               {"(-a) - (-b)", "b - a"},
                               {"(-a) - b", "-(a + b)"},
                               {"x - x", "0"},
                               {"(x - y) - x", "-y"},
                               {"x - (x - y)", "y"},
                               {"vector(a, b) + vector(c, d)", "vector(a + c, b + d)"},
                               {"vector(a, b, c) - vector(d, e, f)", "vector(a - d, b - e, c - f)"},
                               {"complex(a, b) + complex(c, d)", "complex(a + c, b + d)"},
                               {"complex(a, b) - complex(c, d)", "complex(a - c, b - d)"},
                               {"complex(a, b) + c", "complex(a + c, b)"},
                               {"c + complex(a, b)", "complex(c + a, b)"},
                               {"c - complex(a, b)", "complex(c - a, -b)"},
                               {"complex(a, b) - c", "complex(a - c, b)"},
                           });
}

TEST_F(Arithmetic, NullVectorMinusAVectorNegatesItsComponents) {
    // The nullvector node is created directly, so the difference rule meets it as its left operand
    // without depending on how a zero vector is parsed.
    Tree* t = bin(TreeOp::subop, new Tree(TreeOp::nullvector), build("vector(a, b, c)"));
    t = simplify(t);
    Tree* want = build("vector(-a, -b, -c)");
    EXPECT_TRUE(Tree::same_tree(t, want)) << infix(t);
    Free_Tree(&t);
    Free_Tree(&want);
}

// Constants gather in one left factor, so (x * 2) * 3 becomes 6 * x. Powers of the same base
// cancel by exponent: x * (y / ipow(x, 3)) leaves 3 - 1 = 2, hence y / sqr(x). Only a coordinate
// factor is distributed over a sum: x * (a + b) is split, while a * (x + y) stays whole.
TEST_F(Arithmetic, ProductsPutConstantsLeftAndCancel) {
    expect_rewrites(*this,
                    {
                        {"3 * (2 * x)", "6 * x"},
                        {"(x * 2) * 3", "6 * x"},
                        {"1 * x", "x"},
                        {"(-1) * x", "-x"},
                        {"0 * x", "0"},
                        {"(2 * x) * y", "2 * (x * y)"},
                        {"x * (2 * y)", "2 * (x * y)"},
                        {"x * (y * 2)", "2 * (y * x)"},
                        {"x * (y / x)", "y"},
                        {"x * (y / sqr(x))", "y / x"},
                        {"x * (y / ipow(x, 3))", "y / sqr(x)"},
                        {"ipow(x, -2) * y", "y / sqr(x)"},
                        {"x * x", "sqr(x)"},
                        {"(-a) * (-b)", "a * b"},
                        {"(-a) * b", "-(a * b)"},
                        {"a * (x + y)", "a * (x + y)"},
                        {"x * (a + b)", "x * a + x * b"},
                        {"(a - b) * y", "a * y - b * y"},
                        {"vector(a, b) * 2", "vector(a * 2, b * 2)"},
                        {"complex(a, b) * complex(c, d)", "complex(a * c - b * d, a * d + b * c)"},
                    });
}

TEST_F(Arithmetic, ConstantFactorComesOutOfTheRightOperand) {
    // Equality is commutative, so the order of y and x is checked here.
    Tree* t = simplify("x * (y * 2)");
    // The ASSERT checks come before the child accesses because a different operator at this node
    // might not have these operands.
    ASSERT_EQ(t->op, TreeOp::mulop);
    ASSERT_EQ(t->left->op, TreeOp::realval);
    EXPECT_EQ(t->left->val, 2.0);
    ASSERT_EQ(t->right->op, TreeOp::mulop);
    EXPECT_EQ(t->right->left->index, 2) << "y";
    EXPECT_EQ(t->right->right->index, 1) << "x";
    Free_Tree(&t);
}

TEST_F(Arithmetic, AParameterIsNeverFoldedIntoAProduct) {
    // The top operator is enough to catch a fold of the first three inputs: a * 1 would become a
    // bare a, and a * 0 a plain zero.
    for (const char* text : {"a * 1", "1 * a", "a * 0", "2 * (3 * a)"}) {
        Tree* t = simplify(text);
        EXPECT_EQ(t->op, TreeOp::mulop) << text << " gave " << infix(t);
        Free_Tree(&t);
    }
}

TEST_F(Arithmetic, OuterProductOfTwoVectorsIsATensor) {
    Tree* t = simplify("vector(a, b, c) * vector(d, e, f)");
    ASSERT_EQ(t->op, TreeOp::tensor);
    // The left, right and extra links hold the first, second and third entries, of rows and of
    // elements alike. Row 2 comes from b and column 3 from f, so this element must be b * f.
    Tree* element = t->right->extra;  // (2, 3)
    Tree* want = build("b * f");
    EXPECT_TRUE(Tree::same_tree(element, want)) << infix(t);
    Free_Tree(&t);
    Free_Tree(&want);
}

TEST_F(Arithmetic, OuterProductCountsMissingComponentsAsZero) {
    // Two-component vectors: the third row and column are 0 and no slot past
    // an operand's count is read (the sanitizer build checks the reads).
    Tree* t = simplify("vector(a, b) * vector(c, d)");
    ASSERT_EQ(t->op, TreeOp::tensor);
    Tree* want = build("b * d");
    EXPECT_TRUE(Tree::same_tree(t->right->right, want)) << infix(t);
    // A third row without any source component is a single nullvector node, whereas a missing
    // element inside an existing row is a realzero.
    EXPECT_EQ(t->extra->op, TreeOp::nullvector) << infix(t);
    EXPECT_EQ(t->left->extra->op, TreeOp::realzero) << infix(t);
    Free_Tree(&t);
    Free_Tree(&want);
}

TEST_F(Arithmetic, ProductsOfTheEigenvalueAreDistributed) {
    Tree* t = simplify("(x + y) * u");
    EXPECT_EQ(t->op, TreeOp::mulop) << "not distributed otherwise";
    // The mark goes on the product node itself, not on u. The same tree that the first pass left
    // alone is then split by the second pass.
    t->rhsclass = RHSClass::Lamdex;
    t = simplify(t);
    Tree* want = build("x * u + y * u");
    EXPECT_TRUE(Tree::same_tree(t, want)) << infix(t);
    Free_Tree(&t);
    Free_Tree(&want);
}

// A quotient too large for a double is replaced by the numerator times 1e300: 1 / 1e-310 would be
// 1e310, beyond the limit of about 1.8e308, and -2 / 1e-310 gives -2e300. Division by a constant
// becomes multiplication by its reciprocal, so x / 4 is x * 0.25. A complex denominator is removed
// by multiplying with its conjugate.
TEST_F(Arithmetic, Quotients) {
    expect_rewrites(*this, {
                               {"6 / 3", "2"},
                               {"1 / 1e-310", "1e300"},
                               {"1 / (-1e-310)", "-1e300"},
                               {"-2 / 1e-310", "-2e300"},
                               {"0 / 0", "0"},
                               {"x / 4", "x * 0.25"},
                               {"x / 1", "x"},
                               {"(x * y) / y", "x"},
                               {"(x * y * z) / y", "x * z"},
                               {"x / x", "1"},
                               {"(-a) / b", "-(a / b)"},
                               {"(a + b) / x", "a / x + b / x"},
                               {"6 / (2 * x)", "3 / x"},
                               {"6 / (2 / x)", "3 * x"},
                               {"6 / (x / 2)", "12 / x"},
                               {"vector(a, b) / c", "vector(a / c, b / c)"},
                               {"a / complex(c, d)", "(a * complex(c, -d)) / (sqr(c) + sqr(d))"},
                           });
}

// Three zero denominators behave differently: 0 / 0 folds to 0, 1 / 0 keeps its divop node, and x
// / 0 raises an error.
TEST_F(Arithmetic, OneOverZeroIsLeftToTheEvaluator) {
    Tree* t = simplify("1 / 0");
    EXPECT_EQ(t->op, TreeOp::divop);
    Free_Tree(&t);
}

TEST_F(Arithmetic, ErrorsAtTheirNode) {
    struct ErrorCase {
        const char* input;
        const char* message;
        // Columns count from 1 and point at the operator, not at the start of the expression: in
        // "x / 0" the slash is character 3.
        int column;
    };
    const ErrorCase cases[] = {
        {"x / 0", "DIVIDE BY ZERO!", 3},
        {"vector(a, b) + vector(c, d, e)", "Incompatible vector dimensions", 14},
        {"tensor(vector(a, b), vector(c, d)) + tensor(vector(a, b))",
         "Incompatible tensor dimensions", 36},
    };
    for (const ErrorCase& c : cases) {
        const RTException e = simplify_error(c.input);
        EXPECT_EQ(message_of(e), c.message) << c.input;
        ASSERT_TRUE(e.location) << c.input;
        EXPECT_EQ(e.location->column, c.column) << c.input;
    }
}

// A sum of mismatched vectors reports its place in the script, but a difference raises category 1
// without a location. The text is searched for rather than compared whole, so the message may hold
// more around it.
TEST_F(Arithmetic, VectorsOfDifferentSizesInADifferenceAreAnInternalError) {
    const RTException e = simplify_error("vector(a, b) - vector(c, d, e)");
    EXPECT_NE(message_of(e).find("Incompatible vector dimensions"), std::string::npos);
    EXPECT_EQ(e.category, 1);
    EXPECT_FALSE(e.location) << "no script place";
}

TEST_F(Arithmetic, FactoringUnderDomulmulAndDodivdiv) {
    struct Case {
        const char* input;
        const char* with_selector;
        // Chooses the selector to switch on: DODIVDIV for common denominators, DOMULMUL for common
        // factors.
        bool divdiv;
    };
    const Case cases[] = {
        {"2 * x + 2 * y", "2 * (x + y)", false},   {"2 * x - 2 * y", "2 * (x - y)", false},
        {"u * a + v * a", "(u + v) * a", false},   {"u * a - v * a", "(u - v) * a", false},
        {"2 * u + 2 * v", "2 * u + 2 * v", false}, {"a / d + b / d", "(a + b) / d", true},
        {"a / d - b / d", "(a - b) / d", true},    {"a / x + b / x", "a / x + b / x", true},
    };
    for (const Case& c : cases) {
        problem_.DOMULMUL = !c.divdiv;
        problem_.DODIVDIV = c.divdiv;
        expect_rewrites(*this, {{c.input, c.with_selector}});
        problem_.DOMULMUL = problem_.DODIVDIV = 0;
        // With both selectors at 0 each input must come back as it was, which shows that the
        // selector alone caused the factoring above.
        expect_rewrites(*this, {{c.input, c.input}});
    }
}

TEST_F(Arithmetic, ACoordinateFactorIsNotFactoredBackOut) {
    // The product rule distributes a coordinate over a sum; factoring it out
    // again would cycle for ever (an axisymmetric time equation times R).
    problem_.DOMULMUL = 1;
    expect_rewrites(*this, {{"(u - v) * x", "u * x - v * x"},
                            {"u * x + v * x", "u * x + v * x"},
                            {"(u + v * a) * y", "u * y + (v * a) * y"}});
    problem_.DOMULMUL = 0;
}

TEST_F(Arithmetic, EigenvalueProductsAreNotFactored) {
    problem_.DOMULMUL = 1;
    Tree* t = build("u * a + v * a");
    // Marking one of the two products is enough to block factoring. Unmarked, the same sum becomes
    // (u + v) * a under DOMULMUL, so the top operator would be mulop.
    t->left->rhsclass = RHSClass::Lamdex;
    t = simplify(t);
    EXPECT_EQ(t->op, TreeOp::addop) << infix(t);
    Free_Tree(&t);
}

TEST_F(Arithmetic, ProductRuleReportsOnlyItsOwnRewrite) {
    // Only the operands of the product change: the pass is not reported.
    bool changed = false;
    // Here a + 0 shrinks to a inside the operand, yet the flag must stay false. A caller that
    // repeats passes while changed is set would otherwise run again for nothing.
    Tree* t = simplifier_.simplify(build("u * (a + 0)"), changed);
    EXPECT_EQ(t->op, TreeOp::mulop);
    EXPECT_FALSE(changed);
    Free_Tree(&t);
    // A rewrite of the product itself is.
    changed = false;
    t = simplifier_.simplify(build("2 * 3"), changed);
    EXPECT_TRUE(changed);
    Free_Tree(&t);
}

}  // namespace
