// The simplifier's rules for complex values, vectors and tensors and its
// lifting walks.

#include "AnalyzerTestSupport.h"

namespace {

// Checks how the simplifier takes apart complex, vector and tensor literals and rebuilds them
// component by component. Inputs go through simplify, which applies the full rules, or straight to
// complexify, vectorize and tensorize, which lift a literal to the top of the tree. Some tests
// first store parameter definitions with define, so that a name can be replaced by its literal
// value during simplification. Expected trees are built from text and compared by structure, and
// failing inputs are judged by the message and location of the RTException.
class Values : public AnalyzerFixture {};

// Numeric parts are folded to numbers: cabsop(complex(3, 4)) is sqrt(9 + 16) = 5, and the root of
// -4 comes out as 0 + 2i. Symbolic parts yield formulas instead. A plain parameter has no parts to
// take, so conjg(a) is left alone.
TEST_F(Values, ComplexFunctionsBecomeRealFormulas) {
    expect_rewrites(
        *this, {
                   {"realpart(complex(a, b))", "a"},
                   {"imagpart(complex(a, b))", "b"},
                   {"conjg(complex(a, b))", "complex(a, -b)"},
                   {"cabsop(complex(3, 4))", "5"},
                   {"cabs2(a, b)", "sqrt(sqr(a) + sqr(b))"},
                   {"csqrtop(complex(-4, 0))", "complex(0, 2)"},
                   {"csqrtop(complex(4, 0))", "complex(2, 0)"},
                   {"cexpop(complex(0, 0))", "complex(1, 0)"},
                   // The product distributes the scalar factor over the parts.
                   {"cexpop2(a, b)", "complex(cos(b) * exp(a), sin(b) * exp(a))"},
                   {"clogop(complex(a, b))", "complex(ln(sqrt(sqr(a) + sqr(b))), atan2(b, a))"},
                   {"conjg(a)", "conjg(a)"},
               });
}

TEST_F(Values, ANestedComplexValueIsSpreadOut) {
    // complex(x, complex(y, z)) = x + i·(y + iz) = complex(x − z, y)
    expect_rewrites(*this, {{"complex(x, complex(y, z))", "complex(x - z, y)"}});
}

// The sum of squares is grouped from the first component on, (first + second) + third. A sign
// inside Length is dropped because it can't change the length, and a zero vector disappears from a
// sum.
TEST_F(Values, LengthsOfLiteralVectors) {
    expect_rewrites(*this, {
                               {"Length(vector(3, 4))", "5"},
                               {"Length2(vector(a, b, w))", "(sqr(a) + sqr(b)) + sqr(w)"},
                               {"Length(-w)", "Length(w)"},
                               {"Length(vector(0, 0, 0))", "0"},
                               {"vector(0, 0, 0) + vector(a, b, c)", "vector(a, b, c)"},
                           });
}

// Taking one component of a tensor yields a whole row, so vycomp gives vector(c, d). In the
// two-letter forms the first letter picks the row and the second the column: txycomp is b, tyxcomp
// is c. Operands that are not literals, such as u, keep the component operator.
TEST_F(Values, ComponentsOfVectorsAndTensors) {
    expect_rewrites(*this, {
                               {"vxcomp(vector(a, b, c))", "a"},
                               {"vzcomp(vector(a, b, c))", "c"},
                               {"vxcomp(vector(0, 0, 0))", "0"},
                               {"vycomp(tensor(vector(a, b), vector(c, d)))", "vector(c, d)"},
                               {"txycomp(tensor(vector(a, b), vector(c, d)))", "b"},
                               {"tyxcomp(tensor(vector(a, b), vector(c, d)))", "c"},
                               {"vxcomp(u)", "vxcomp(u)"},
                               {"Length(vector(vxcomp(u), b))", "sqrt(sqr(vxcomp(u)) + sqr(b))"},
                           });
}

// The cross product of two-component vectors is the scalar a * e - b * d, not a vector. A dot
// product of vectors with different sizes is left unchanged instead of raising an error.
TEST_F(Values, VectorProducts) {
    expect_rewrites(
        *this, {
                   {"vcross(vector(a, b, c), vector(d, e, f))",
                    "vector(b * f - c * e, c * d - a * f, a * e - b * d)"},
                   {"vcross(vector(a, b), vector(d, e))", "a * e - b * d"},
                   {"vdot(vector(a, b, c), vector(d, e, f))", "c * f + (b * e + a * d)"},
                   {"vmul(vector(a, b), vector(d, e))", "vector(a * d, b * e)"},
                   {"vdot(vector(a, b), vector(d, e, f))", "vdot(vector(a, b), vector(d, e, f))"},
               });
}

TEST_F(Values, TensorProducts) {
    // A tensor applied to a vector, a vector to a tensor, and the matrix
    // product of two tensors, element by element.
    expect_rewrites(
        *this, {
                   {"vdot(tensor(vector(a, b), vector(c, d)), vector(e, f))",
                    "vector(b * f + a * e, d * f + c * e)"},
                   {"vdot(vector(e, f), tensor(vector(a, b), vector(c, d)))",
                    "vector(c * f + a * e, d * f + b * e)"},
                   {"vdot(tensor(vector(a, b), vector(c, d)), tensor(vector(e, f), vector(g, h)))",
                    "tensor(vector(b * g + a * e, b * h + a * f), vector(d * g + c * e, d * h + "
                    "c * f))"},
               });
}

TEST_F(Values, TransposeOfAClassifiedTensor) {
    Tree* t = build("transposop(tensor(vector(a, b), vector(c, d)))");
    // The tree is classified explicitly between build and simplify; keep that order, since this
    // case covers a tensor that already carries its class.
    classifier_.classify_value(t);
    t = simplify(t);
    Tree* want = build("tensor(vector(a, c), vector(b, d))");
    EXPECT_TRUE(Tree::same_tree(t, want)) << infix(t);
    Free_Tree(&t);
    Free_Tree(&want);
}

TEST_F(Values, TensorProductsOfShortRowsCountMissingElementsAsZero) {
    // A row of two elements in a three-row tensor: the missing ones are 0.
    // (A parameter times 1 stays a product.)
    expect_rewrites(*this, {{"vdot(tensor(vector(a, b), vector(c, d), vector(e, f, g)), "
                             "vector(1, 2, 3))",
                             "vector(2 * b + 1 * a, 2 * d + 1 * c, 3 * g + (2 * f + 1 * e))"}});
}

TEST_F(Values, UnimplementedProductsAreScriptErrors) {
    struct ErrorCase {
        const char* input;
        const char* message;
    };
    const ErrorCase cases[] = {
        {"vcross(tensor(vector(a, b), vector(c, d)), vector(e, f))",
         "tensor <cross> vector is not implemented."},
        {"vmul(tensor(vector(a, b), vector(c, d)), tensor(vector(a, b), vector(c, d)))",
         "tensor <cross> tensor is not implemented."},
        {"vcross(vector(e, f), tensor(vector(a, b), vector(c, d)))",
         "vector <cross> tensor is not implemented."},
        {"Length(vector(a, complex(1, 2)))", "Vector components must be scalar"},
    };
    for (const ErrorCase& c : cases) {
        const RTException e = simplify_error(c.input);
        EXPECT_EQ(message_of(e), c.message) << c.input;
        EXPECT_TRUE(e.location) << c.input;
    }
    // The component that is not scalar is the place of the error.
    const RTException e = simplify_error("Length(vector(a, complex(1, 2)))");
    ASSERT_TRUE(e.location);
    // Counted from 1, "Length(vector(" fills columns 1 to 14 and "a, " columns 15 to 17, so the
    // inner complex starts at 18.
    EXPECT_EQ(e.location->column, 18);
}

TEST_F(Values, ParametersDefinedAsLiteralValuesAreLifted) {
    define("w", "vector(a, b, c)");
    define("t", "tensor(vector(a, b), vector(c, d))");
    define("cz", "complex(a, b)");
    // Lifting also reaches through an operator: vycomp(2 * w) finds the vector behind w and gives
    // 2 * b. The complex parameter is not lifted, so realpart(cz) stays as written.
    expect_rewrites(*this, {
                               {"vycomp(w)", "b"},
                               {"Length2(w)", "(sqr(a) + sqr(b)) + sqr(c)"},
                               {"tyycomp(t)", "d"},
                               {"vycomp(2 * w)", "2 * b"},
                               {"realpart(cz)", "realpart(cz)"},
                           });
    // The definitions themselves are untouched.
    Tree* w = table_.get(1, 0);
    // A lift that moved or edited the stored tree instead of working on its own copy would show up
    // here, and would spoil later uses of w. The table keeps ownership, so this pointer is not
    // freed.
    EXPECT_EQ(w->op, TreeOp::vector);
    EXPECT_EQ(w->nleaf, 3);
}

TEST_F(Values, ASelfReferringParameterIsNotLiftedForEver) {
    // Replacing w by its definition brings back another w, so unlimited expansion would never end.
    // The component operator has to survive at the top.
    define("w", "w + vector(a, b)");
    Tree* t = simplify("vxcomp(w)");
    EXPECT_EQ(t->op, TreeOp::vxcomp) << infix(t);
    Free_Tree(&t);
}

TEST_F(Values, LiftingWalks) {
    struct Case {
        const char* input;
        const char* expected;
        // Selects the walk called in the loop below; any value other than 0 or 1 runs tensorize.
        int walk;  // 0 complexify, 1 vectorize, 2 tensorize
    };
    // These walks lift without simplifying the pieces. tensorize moves the sign or factor only
    // onto the rows, giving -vector(a, b) rather than vector(-a, -b), and vectorize turns a
    // complex pair of vectors into a vector of complex pairs. A conditional keeps its IF on top
    // with a vector in each branch.
    const Case cases[] = {
        {"-complex(a, b)", "complex(-a, -b)", 0},
        {"-vector(a, b)", "vector(-a, -b)", 1},
        {"vector(a, b) * c", "vector(a * c, b * c)", 1},
        {"c * vector(a, b)", "vector(c * a, c * b)", 1},
        {"vector(a, b) / c", "vector(a / c, b / c)", 1},
        {"complex(vector(a, b), vector(c, d))", "vector(complex(a, c), complex(b, d))", 1},
        {"IF e THEN vector(a, b) ELSE vector(c, d)", "IF e THEN vector(a, b) ELSE vector(c, d)", 1},
        {"-tensor(vector(a, b), vector(c, d))", "tensor(-vector(a, b), -vector(c, d))", 2},
        {"c * tensor(vector(a, b), vector(c, d))", "tensor(c * vector(a, b), c * vector(c, d))", 2},
    };
    for (const Case& c : cases) {
        Tree* t = build(c.input);
        // A walk may put a new node on top, so the returned root replaces t before it is compared
        // and freed.
        t = c.walk == 0   ? simplifier_.complexify(t)
            : c.walk == 1 ? simplifier_.vectorize(t)
                          : simplifier_.tensorize(t);
        Tree* want = build(c.expected);
        EXPECT_TRUE(Tree::same_tree(t, want))
            << c.input << "\n  got  " << infix(t) << "\n  want " << infix(want);
        Free_Tree(&t);
        Free_Tree(&want);
    }
}

TEST_F(Values, LiftingWalkErrors) {
    // A complex value nested in a complex value, a complex operator met while
    // looking for a tensor.
    const RTException nested =
        raised("complex(a, complex(b, c))", [this](Tree* t) { return simplifier_.complexify(t); });
    EXPECT_EQ(message_of(nested),
              "Expression Simplifier has encountered\nan ILLEGAL OPERATOR (Complex Value)");
    const RTException complex =
        raised("conjg(a)", [this](Tree* t) { return simplifier_.tensorize(t); });
    EXPECT_EQ(message_of(complex),
              "Expression Simplifier has encountered\nan ILLEGAL OPERATOR (Conj())");
}

}  // namespace
