// In-place node rewrites and the tree walkers.

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "TreeTestSupport.h"
#include "containers/NVector.h"
#include "runtime/RTException.h"

namespace {

// Input trees are mostly parsed from text, and the rewrites work on them in place. A test must
// therefore know who owns a node afterwards: expect_tree frees the result it is given, while trees
// inspected by hand are freed in the test.
class TreeRewrite : public TreeFixture {
public:
    LogCapture log_;

    /// The error an action raises; a failure when it raises none.
    static RTException raised(const std::function<void()>& action) {
        // Only RTException is caught; any other exception leaves the helper and fails the test.
        // The error is returned by value, so its category, message and location can be examined
        // after the handler has ended. Without an error the failure is recorded and a default
        // object lets the caller carry on.
        try {
            action();
        } catch (const RTException& e) {
            return e;
        }
        ADD_FAILURE() << "no error was raised";
        return RTException();
    }
    /// Builds, checks and frees: the rewritten tree must equal `expected`.
    void expect_tree(Tree* result, const char* expected) {
        // The expected text goes through the same parser, so trees are compared by structure and
        // the infix forms serve only as failure output. Both trees are freed here, so the caller
        // must not touch the result again.
        Tree* want = build(expected);
        EXPECT_TRUE(Tree::same_tree(result, want))
            << "got " << infix(result) << "\nwant " << infix(want);
        Free_Tree(&want);
        Free_Tree(&result);
    }
};

std::string message_of(const RTException& e) {
    // An error may carry no message; building a std::string from a null pointer is not allowed, so
    // null becomes an empty string.
    return e.message.get() ? e.message.get() : "";
}

// ---------------------------------------------------------------------------
// Node rewrites

TEST_F(TreeRewrite, SetRealMakesTheCanonicalConstant) {
    // Flags, index and a derivative code are set beforehand to show which of them survive. The
    // node is reused in place: its operator, group, leaf count and derivative code are reset,
    // while flags, index and source position stay.
    Tree* t = build("sin(a) + b");
    t->bitflags = TreeFlags::DEGREES;
    t->index = 7;
    t->dc1 = 2;
    const TextLoc where = t->where;
    // -0.0 compares equal to 0.0, so this check alone cannot see the sign; the signbit check below
    // does that.
    EXPECT_EQ(Tree::set_real(t, -0.0), -0.0);
    EXPECT_EQ(t->op, TreeOp::realzero);
    EXPECT_TRUE(std::signbit(t->val)) << "the zero keeps its sign";
    EXPECT_EQ(t->nleaf, 0);
    EXPECT_EQ(t->group, OpGroup::leafops);
    EXPECT_EQ(t->dc1, 0);
    EXPECT_EQ(t->bitflags, TreeFlags::DEGREES);
    EXPECT_EQ(t->index, 7);
    EXPECT_EQ(t->where.column, where.column);

    // NaN is not equal to zero, so the node becomes an ordinary realval. It is also unequal to
    // itself, hence isnan instead of a comparison.
    Tree::set_real(t, std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(t->op, TreeOp::realval);
    EXPECT_TRUE(std::isnan(t->val));
    Free_Tree(&t);

    const RTException e = raised([] { Tree::set_real(nullptr, 1.0); });
    EXPECT_EQ(e.category, stop_exec);
    EXPECT_NE(message_of(e).find("Invalid Tree Address"), std::string::npos);
}

TEST_F(TreeRewrite, TakeLeafKeepsOneOperand) {
    Tree* v = build("vector(a, b, c)");
    Tree* b = Tree::take_leaf(v, 2);  // components 1 and 3 and the node are freed
    ASSERT_TRUE(b && b->refname);
    EXPECT_STREQ(b->refname->c_str(), "b");
    Free_Tree(&b);

    // A sum has two operands, so selector 3 is refused. The tree is left for the caller to free,
    // and the position is that of the node itself: the plus sign in "a + b" is column 3, counted
    // from 1.
    Tree* sum = build("a + b");
    const RTException e = raised([&] { Tree::take_leaf(sum, 3); });
    EXPECT_EQ(e.category, stop_parse);
    EXPECT_EQ(message_of(e), "Illegal Leaf Selector");
    ASSERT_TRUE(e.location);
    EXPECT_EQ(e.location->column, 3) << "raised at the node";
    Free_Tree(&sum);
    EXPECT_EQ(raised([] { Tree::take_leaf(nullptr, 1); }).category, stop_exec);
}

TEST_F(TreeRewrite, PushUnopDistributesOverTheBinaryOperand) {
    Tree* d = build("D_x(a + b)");
    expect_tree(Tree::push_unop(d), "D_x(a) + D_x(b)");
    // The pushed nodes take all four derivative bytes.
    Tree* e = build("D_y(a * b)");
    // The parser has set only dc1, to 2 for y. Setting du1 by hand gives the node a second code,
    // and the checks look for one on each side, so both new nodes must have received it.
    e->du1 = 2;
    Tree* r = Tree::push_unop(e);
    EXPECT_EQ(r->left->dc1, 2);
    EXPECT_EQ(r->right->du1, 2);
    Free_Tree(&r);
    EXPECT_EQ(raised([] { Tree::push_unop(nullptr); }).category, stop_exec);
}

TEST_F(TreeRewrite, DistributionCopiesTheSharedOperand) {
    Tree* n = build("2 * (a + b)");
    // The address of the shared operand is remembered to tell the original from its copy: the
    // first term keeps the original and the second must hold a different node. Sharing one node
    // between both terms would release it twice.
    Tree* two = n->left;
    Tree* r = Tree::distribute_right(n);
    EXPECT_EQ(r->left, n) << "the node becomes the first term";
    EXPECT_EQ(n->left, two);
    EXPECT_NE(r->right->left, two);
    expect_tree(r, "2 * a + 2 * b");

    Tree* k = build("vector(a, b, c) * k");
    expect_tree(Tree::distribute_left(k), "vector(a * k, b * k, c * k)");
    Tree* q = build("k / vector(a, b)");
    expect_tree(Tree::distribute_right(q), "vector(k / a, k / b)");
    EXPECT_EQ(raised([] { Tree::distribute_left(nullptr); }).category, stop_exec);
}

TEST_F(TreeRewrite, ToSumAddsTheOperands) {
    expect_tree(Tree::to_sum(build("vector(a, b, c)")), "(a + b) + c");
    expect_tree(Tree::to_sum(build("vector(a, b)")), "a + b");
}

// ---------------------------------------------------------------------------
// Collecting walkers

TEST_F(TreeRewrite, MaxVectorSize) {
    // The result is the largest size of any one vector and not a sum over nested ones: a vector of
    // three whose last component has two still gives 3. A tree without vectors gives 0, and so
    // does null.
    const std::vector<std::pair<const char*, int>> cases = {
        {"a + b", 0},
        {"vector(a, b, vector(c, d))", 3},
        {"vector(a, vector(b, c))", 2},
        {"sin(vector(a, b)) + vector(c, d, e)", 3},
    };
    for (const auto& [text, size] : cases) {
        Tree* t = build(text);
        EXPECT_EQ(Tree::max_vector_size(t), size) << text;
        Free_Tree(&t);
    }
    EXPECT_EQ(Tree::max_vector_size(nullptr), 0);
}

TEST_F(TreeRewrite, UnitLeavesAndStageValues) {
    // Lambda and Rlambda become 1 and Ilambda becomes 0. The nodes are replaced where they stand
    // and nothing is simplified, so the product 1 * 0 remains in the tree.
    Tree* t =
        bin(TreeOp::addop, bin(TreeOp::mulop, new Tree(TreeOp::Rlambda), new Tree(TreeOp::Ilambda)),
            new Tree(TreeOp::Lambda));
    Tree::unit_lambda(t);
    expect_tree(t, "1 * 0 + 1");

    // The plain test function becomes 1 and its derivative 0; the unknowns beside them are
    // untouched.
    t = build("Beta * u + Beta_x * v");
    Tree::unit_basis(t);
    expect_tree(t, "1 * u + 0 * v");

    Tree* s = bin(TreeOp::mulop, new Tree(TreeOp::stageval), build("a"));
    EXPECT_EQ(Tree::set_stage_value(s, 3.0), s);
    expect_tree(s, "3 * a");
}

// The unknowns u and v have the numbers 1 and 2. With only 2 in the list the search finds v inside
// the sine. Once 1 is added as well, u is returned although 2 was pushed first, because the order
// of the tree decides and not that of the list.
TEST_F(TreeRewrite, FindVarInSearchesDepthFirst) {
    Tree* t = build("a * u_x + sin(v)");
    NVector numbers;
    numbers.push(2);
    EXPECT_EQ(Tree::find_var_in(t, numbers), t->right->left);
    numbers.push(1);
    EXPECT_EQ(Tree::find_var_in(t, numbers), t->left->right) << "u comes first";
    NVector none;
    none.push(5);
    EXPECT_EQ(Tree::find_var_in(t, none), nullptr);
    Free_Tree(&t);
}

TEST_F(TreeRewrite, MergeFlagsRaisesAngleMarksOnly) {
    Tree* t = build("sin(a) + b");
    // DELETED is set next to an angle mark to separate the two results: the return value is the
    // union of all flags below, but only DEGREES and RADIANS are stored in the parents.
    t->left->left->bitflags = TreeFlags::DEGREES | TreeFlags::DELETED;
    t->right->bitflags = TreeFlags::RADIANS;
    EXPECT_EQ(Tree::merge_flags(t), TreeFlags::DEGREES | TreeFlags::DELETED | TreeFlags::RADIANS);
    EXPECT_EQ(t->bitflags, TreeFlags::DEGREES | TreeFlags::RADIANS);
    EXPECT_EQ(t->left->bitflags, TreeFlags::DEGREES);
    Free_Tree(&t);
}

TEST_F(TreeRewrite, CoefficientOfOneDerivative) {
    Tree* t = build("a * u_xx + b * u_yy + c");
    // The arguments ask for unknown 1 differentiated twice by x. Thus u_xx turns into 1, while the
    // u_yy term and the term c turn into 0.
    EXPECT_TRUE(Tree::coefficient_of(t, 1, 1, 1));
    expect_tree(t, "a * 1 + 0 + 0");
    t = build("-(u_x / k) - v_x");
    EXPECT_TRUE(Tree::coefficient_of(t, 1, 1, 0));
    expect_tree(t, "-(1 / k) - 0");
    // When the unknown does not occur the result is false and the tree stays as it was, instead of
    // being reduced to 0.
    t = build("a * v");
    EXPECT_FALSE(Tree::coefficient_of(t, 1, 0, 0));
    expect_tree(t, "a * v");
}

TEST_F(TreeRewrite, DerivativeFactorOfATerm) {
    // The derivative factor of a product or quotient, or the node the walk
    // ends at turned to 0.
    auto d = [this](const char* operand) {
        return build((std::string("D_x(") + operand + ")").c_str());
    };
    Tree* t = bin(TreeOp::mulop, P("a"), d("u"));
    EXPECT_EQ(Tree::derivative_factor(t, 1), t->right);
    Free_Tree(&t);

    // Both factors derivatives: the right one only when it is of space order
    // and differentiates the unknown asked for.
    t = bin(TreeOp::mulop, d("v"), d("u"));
    t->left->Xorder = 1;
    t->right->Xorder = 1;
    EXPECT_EQ(Tree::derivative_factor(t, 1), t->right);
    EXPECT_EQ(Tree::derivative_factor(t, 2), t->left);
    Free_Tree(&t);

    t = bin(TreeOp::divop, bin(TreeOp::mulop, P("a"), d("u")), P("k"));
    EXPECT_EQ(Tree::derivative_factor(t, 1), t->left->right);
    Free_Tree(&t);

    t = build("(a * b) / k");
    Tree* product = t->left;
    EXPECT_EQ(Tree::derivative_factor(t, 1), product);
    EXPECT_EQ(product->op, TreeOp::realzero) << "the path without derivative ends at 0";
    expect_tree(t, "0 / k");
}

TEST_F(TreeRewrite, PlanarCoefficients) {
    double c[5] = {0, 0, 0, 0, 0};
    // Slots 1 to 3 receive the factors of x, y and z, and slot 4 the constant term. The
    // subtraction makes the 3 of y negative.
    Tree* t = build("2 * x - 3 * y + 5");
    Tree::planar_coefficients(t, c, 1.0);
    EXPECT_EQ(c[1], 2.0);
    EXPECT_EQ(c[2], -3.0);
    EXPECT_EQ(c[3], 0.0);
    EXPECT_EQ(c[4], 5.0);
    Free_Tree(&t);

    // Coordinate times constant is turned round; negation flips the factor.
    double d[5] = {0, 0, 0, 0, 0};
    // The starting factor 0.5 scales every term: the negated z * 4 gives -0.5 * 4 = -2, and the
    // subtracted x gives -0.5.
    t = build("-(z * 4) - x");
    Tree::planar_coefficients(t, d, 0.5);
    EXPECT_EQ(d[3], -2.0);
    EXPECT_EQ(d[1], -0.5);
    EXPECT_EQ(t->left->left->left->op, TreeOp::realval) << "the constant stands first";
    Free_Tree(&t);

    // A product of coordinates, a function of a coordinate and a factor that is a parameter
    // instead of a number are all refused. The tree still belongs to the test after the error and
    // is freed here.
    for (const char* text : {"x * y", "2 * x + sin(y)", "a * x"}) {
        t = build(text);
        const RTException e = raised([&] { Tree::planar_coefficients(t, d, 1.0); });
        EXPECT_EQ(e.category, stop_parse) << text;
        EXPECT_EQ(message_of(e), "Planar Surface Required") << text;
        Free_Tree(&t);
    }
}

// ---------------------------------------------------------------------------
// Time-derivative walkers

TEST_F(TreeRewrite, TimeDotsKeepsTheTimeDifferentiatedTestFunctionTerms) {
    // The term with Beta_t is kept, with Beta_t rewritten as DotWate * Beta; the other term
    // becomes 0. The return value tells whether such a test function was found.
    Tree* t = build("u * Beta_t + v * Beta");
    EXPECT_TRUE(Tree::time_dots(t));
    expect_tree(t, "u * (DotWate * Beta) + 0");

    // Rates of unknowns, no time-differentiated test function: both terms stay.
    t = build("u_t * Beta + u * Beta");
    EXPECT_FALSE(Tree::time_dots(t));
    ASSERT_EQ(t->op, TreeOp::addop);
    const Tree* rate = t->left->left;
    EXPECT_EQ(rate->op, TreeOp::vardot);
    EXPECT_EQ(rate->dc1, 0);
    EXPECT_EQ(t->right->left->op, TreeOp::varble);
    Free_Tree(&t);

    // A space derivative behind the time derivative moves forward.
    t = build("u_tx + Beta_xt");
    // The u_tx term has no time-differentiated test function and becomes 0. In the other, removing
    // t from Beta_xt leaves x alone, so dc1 is 1 and dc2 is 0.
    EXPECT_TRUE(Tree::time_dots(t));
    EXPECT_EQ(t->left->op, TreeOp::realzero);
    EXPECT_EQ(t->right->op, TreeOp::mulop);
    EXPECT_EQ(t->right->right->dc1, 1);
    EXPECT_EQ(t->right->right->dc2, 0);
    Free_Tree(&t);

    t = build("a + u_tt");
    const RTException e = raised([&] { Tree::time_dots(t); });
    EXPECT_EQ(message_of(e), "Illegal Second Time Derivative");
    ASSERT_TRUE(e.location);
    EXPECT_EQ(e.location->column, 5) << "raised at the leaf";
    Free_Tree(&t);
}

TEST_F(TreeRewrite, BasisTermsKeepsTheUndifferentiatedTestFunctionTerms) {
    // This is the counterpart of time_dots: the term with Beta_t goes to 0 and the one with plain
    // Beta stays. The root is still a sum, so the zero is not folded away.
    Tree* t = build("u_t * Beta_t + u * Beta");
    EXPECT_TRUE(Tree::basis_terms(t));
    ASSERT_EQ(t->op, TreeOp::addop);
    EXPECT_EQ(t->left->op, TreeOp::realzero);
    EXPECT_EQ(t->right->op, TreeOp::mulop);
    Free_Tree(&t);
}

TEST_F(TreeRewrite, TimeCoefficientExtractsTheTimeDerivative) {
    // The time derivative is taken off u_t, leaving a * u, and the term without one becomes 0.
    Tree* t = build("a * u_t + b * u");
    EXPECT_TRUE(Tree::time_coefficient(t));
    expect_tree(t, "a * u + 0");

    // A rate becomes the unknown again and counts as no time derivative.
    t = bin(TreeOp::addop, new Tree(TreeOp::vardot, 1, name("u")), build("v_xt"));
    EXPECT_TRUE(Tree::time_coefficient(t));
    EXPECT_EQ(t->left->op, TreeOp::realzero);
    EXPECT_EQ(t->right->dc1, 1);
    EXPECT_EQ(t->right->dc2, 0);
    Free_Tree(&t);

    // The result must be linear in the time derivative, so a product of two rates and a second
    // time derivative are both refused, each with its own message.
    const std::vector<std::pair<const char*, const char*>> errors = {
        {"u_t * v_t", "Illegal Product of Time Derivatives"},
        {"u_tt", "Illegal Second Time Derivative"},
    };
    for (const auto& [text, message] : errors) {
        t = build(text);
        const RTException e = raised([&] { Tree::time_coefficient(t); });
        EXPECT_EQ(e.category, stop_parse) << text;
        EXPECT_EQ(message_of(e), message) << text;
        Free_Tree(&t);
    }
}

}  // namespace
