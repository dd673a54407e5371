// Scalar evaluation of operators and functions: one table of expressions
// with their value, the status flags they leave and the error they raise,
// then the cases that need more than one evaluation: the DIVTRAP switch,
// fractional powers counted per borrowing, recursion depth, arguments,
// sums, common subexpressions, array indices and the report's lines.

#include <cmath>
#include <string>

#include "EvalTestSupport.h"
#include "host/Dialog.h"
#include "expr/FitList.h"
#include "expr/OpTable.h"
#include "expr/Parameter.h"

using namespace eval_testing;

namespace {

constexpr double pi = 3.14159265358979323846;

struct OpCase {
    const char* expression;
    double value;
    uint8_t flags;
    const char* message;  ///< The error raised; null when none.
    /// Allowed difference; 0 asks for the value within 4 units in the last
    /// place (libm against libm).
    double tolerance = 0;
};

// The divisor rule replaces x/0 by 1e37 held in single precision; the sign
// follows the sign of the product, so -1/1e-301 is positive.
constexpr double big = 9.999999933815813e36;

const OpCase op_cases[] = {
    {"0/0", 0, 0, nullptr},
    {"0/1e-320", 0, 0, nullptr},
    {"1/1e-301", big, 1, nullptr},
    {"-1/1e-301", big, 1, nullptr},
    {"1/(-1e-301)", -big, 1, nullptr},
    {"3/1e-299", 3e299, 0, nullptr},
    {"SQRT(-4)", -2, 2, nullptr},
    {"SQRT(9)", 3, 0, nullptr},
    {"LN(0)", -690.7755278982137, 0, nullptr},
    {"LN(1e-301)", -690.7755278982137, 0, nullptr},
    {"LN(-1)", 0, 0, "Log of negative number (-1)"},
    {"LOG10(-1)", 0, 0, "Log10 of negative number (-1)"},
    {"LOG10(1000)", 3, 0, nullptr},
    {"LOG10(0)", -300, 0, nullptr},
    {"EXP(700)", 0, 0, "Argument of EXP is too large(700)\nMaximum allowed is 690.776"},
    {"EXP(-700)", 0, 0, nullptr},
    {"EXP(1)", 2.718281828459045, 0, nullptr},
    {"0^(-1)", 0, 0, "Negative Power of Zero"},
    {"0^0.5", 0, 0, nullptr},
    {"0^0", 1, 0, nullptr},
    {"(-2)^3", -8, 0, nullptr},
    {"(-2)^(-2)", 0.25, 0, nullptr},
    {"2^0.5", 1.4142135623730951, 0, nullptr},
    {"POW3(-2)", -8, 0, nullptr},
    {"POWM2(2)", 0.25, 0, nullptr},
    {"POWM2(0)", 1e300, 0, nullptr},
    {"SQR(-3)", 9, 0, nullptr},
    {"ROUND(-1.2)", -1, 0, nullptr},
    {"ROUND(-0.5)", 0, 0, nullptr},
    {"ROUND(2.5)", 3, 0, nullptr},
    {"ROUND(-2.7)", -3, 0, nullptr},
    {"RECIP(0)", 0, 0, "Reciprocal of Zero"},
    {"RECIP(4)", 0.25, 0, nullptr},
    {"ASIN(1.000005)", pi / 2, 0, nullptr},
    {"ASIN(1.1)", 0, 0, "ASIN Argument Out of Range (1.1)"},
    {"ACOS(-1.00001)", pi, 0, nullptr},
    {"ACOS(2)", 0, 0, "ACOS Argument Out of Range (2)"},
    {"COT(pi4)", 1, 0, nullptr, 1e-15},
    {"COTH(0)", 0, 0, nullptr},
    {"CSCH(1e-38)", 0, 0, nullptr},
    {"COTH(1)", 1.3130352854993312, 0, nullptr},
    {"SECH(0)", 1, 0, nullptr},
    {"SIGN(0)", 1, 0, nullptr},
    {"SIGN(-3)", -1, 0, nullptr},
    {"USTEP(0)", 1, 0, nullptr},
    {"USTEP(-1e-9)", 0, 0, nullptr},
    {"ABS(-2.5)", 2.5, 0, nullptr},
    {"GAMMA(5)", 24, 0, nullptr, 1e-9},
    {"GAMMA(0)", 0, 0, "Illegal Function Argument"},
    {"GAMMAI(-1, 1)", 0, 0, "Illegal Function Argument"},
    {"J0(0)", 1, 0, nullptr, 1e-8},
    {"ERF(0)", 0, 0, nullptr, 1e-7},
    {"MIN(2, 1)", 1, 0, nullptr},
    {"MAX(2, 1)", 2, 0, nullptr},
    {"MOD(7, 3)", 1, 0, nullptr},
    {"MOD(-7, 3)", -1, 0, nullptr},
    {"ATAN2(1, 1)", pi / 4, 0, nullptr},
    {"ATAN2PI(-1, 1)", 7 * pi / 4, 0, nullptr},
    {"URAMP(-1, 2)", 0, 0, nullptr},
    {"URAMP(1, -1)", 0.5, 0, nullptr},
    {"URAMP(1, 1)", 1, 0, nullptr},
    {"1 = NaN", 0, 0, nullptr},
    {"1 <> NaN", 1, 0, nullptr},
    {"NaN < 1", 0, 0, nullptr},
    {"2 >= 2", 1, 0, nullptr},
    {"2 > 2", 0, 0, nullptr},
    {"1 <= 0", 0, 0, nullptr},
    {"1 AND 0", 0, 0, nullptr},
    {"1 AND 0.5", 1, 0, nullptr},
    {"-1 OR 0.5", 1, 0, nullptr},
    {"-1 OR 0", 0, 0, nullptr},
    {"CABS(3, 4)", 5, 0, nullptr},
    {"CARG(1, 1)", pi / 4, 0, nullptr},
    {"IF NaN THEN 1 ELSE 2", 1, 0, nullptr},
    {"IF 0 THEN 1 ELSE 2", 2, 0, nullptr},
    {"IF 1 THEN 1 ELSE LN(-1)", 1, 0, nullptr},
    {"RAMP(0, 1, 3)", 2, 0, nullptr},
    {"RAMP(-0.5, 1, 3)", 1, 0, nullptr},
    {"RAMP(0.5, 1, 3)", 3, 0, nullptr},
    {"RAMP(0.25, 1, 3)", 2.5, 0, nullptr},
    {"SWAGE(-0.25, 1, 3)", 1.5, 0, nullptr},
    {"FUZZ(0)", 0, 0, nullptr},
    {"FUZZ(20)", 0.5, 0, nullptr},
    {"FUZZ(-20)", -0.5, 0, nullptr},
    {"CLAMP(3)", 0.5, 0, nullptr},
    {"CLAMP(-0.25)", -0.25, 0, nullptr},
    {"SUM(1, 3, 1, 5)", 0, 0, nullptr},
    {"SUM(1, 1, 4, SUMVAR(1))", 10, 0, nullptr},
    {"SUM(2, 1.9, 3.7, SUMVAR(2) * 10)", 60, 0, nullptr},
    {"u", 0, 0, "A Scalar Evaluation has encountered\na Field value with no Location Specified"},
    {"DX(u) + 1", 0, 0,
     "A Scalar Evaluation has encountered\na Field value with no Location Specified"},
    {"ARG(1, 1) + 2", 2, 0, nullptr},
    {"LEAF(26, 0)", 0, 0, "treeSTRING?"},
    {"LEAF(49, 3)", 0, 0, nullptr},
    {"LEAF(62, 0)", 0, 0, "TANGENTIAL must be Evaluated on a Boundary."},
    {"FLOORS(3, 1, 0.5)", 3, 0, nullptr},
    {"FLOORS(0, 1, 0.5)", 1, 0, nullptr},
    {"FLOORS(1, 1, 0.5)", 1.125, 0, nullptr},
    {"CEILS(3, 1, 0.5)", 1, 0, nullptr},
    {"CEILS(1, 1, 0.5)", 0.875, 0, nullptr},
    {"UPULSE(1, -1)", 1, 0, nullptr},
    // erfc by its rational fit, good to about 1e-7.
    {"UPULSE(0, -1)", 0.5, 0, nullptr, 1e-7},
    {"UPULSE(-1, -2)", 0, 0, nullptr},
    {"x + 2*y - z", -1, 0, nullptr},
    {"t", 0.5, 0, nullptr},
};

class EvaluatorOps : public EvalFixture {};

/// Internal errors carry the standard text after the message.
std::string internal(const char* text) {
    return std::string("Error: ") + text +
           "\nAn internal processing error has occurred.\n       Please contact Torvell Inc.";
}

/// The table's messages: script errors as written, internal ones with the
/// standard text.
bool same_error(const std::string& actual, const char* expected) {
    return actual == expected || actual == internal(expected);
}

/// "pi4" reads as pi/4 in the table; the reader knows no constants.
std::string expand(std::string text) {
    const size_t at = text.find("pi4");
    if (at != std::string::npos) text.replace(at, 3, "0.7853981633974483");
    return text;
}

TEST_F(EvaluatorOps, TableOfOperators) {
    // The table holds the divisor rule of a run whose DIVTRAP switch is off.
    problem_->debug.DIVTRAP = 0;
    for (const OpCase& c : op_cases) {
        SCOPED_TRACE(c.expression);
        TreePtr tree(expand(c.expression));
        // A borrowing of its own: the fractional-power count starts at 0.
        BorrowedEvaluator e(ctx_->index);
        e->locator->x = 1;
        e->locator->y = -1;
        e->locator->z = 0;
        e->time = 0.5;
        e->status = 0;
        if (c.message) {
            const std::string error = error_of([&] { e->eval(tree.get()); });
            EXPECT_TRUE(same_error(error, c.message)) << error;
            continue;
        }
        double v = 0;
        ASSERT_EQ(error_of([&] { v = e->eval(tree.get()); }), "");
        if (c.tolerance > 0) {
            EXPECT_NEAR(v, c.value, c.tolerance);
        } else {
            EXPECT_DOUBLE_EQ(v, c.value);
        }
        EXPECT_EQ(e->status, c.flags);
    }
}

TEST_F(EvaluatorOps, IllegalOperatorsNameTheirOperator) {
    struct Case {
        int code;
        const char* name;
    };
    // A leaf, a unary and a binary code without a value, a differential
    // operator and a code past the table.
    const Case cases[] = {{0, OpTable::trap_name(0)},
                          {101, OpTable::trap_name(101)},
                          {119, OpTable::trap_name(119)},
                          {140, OpTable::trap_name(140)},
                          {230, "Illegal op"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        Tree node(TreeOp::realzero);
        // A node whose code lies past the table keeps its raw byte.
        node.op = static_cast<TreeOp>(c.code);
        node.group = OpTable::row(c.code).group;
        node.nleaf = 0;
        node.left = node.right = node.extra = nullptr;
        place(&node);
        BorrowedEvaluator e(ctx_->index);
        EXPECT_EQ(error_of([&] { e->eval(&node); }),
                  std::string("Expression Evaluator has encountered\nan ILLEGAL OPERATOR (") +
                      c.name + ")");
    }
}

TEST_F(EvaluatorOps, DivtrapRaisesInsteadOfReplacing) {
    TreePtr tree("1/1e-301");
    BorrowedEvaluator e(ctx_->index);
    // The bound run's switch, on from the start of every run, is the one
    // read; the thread's DEBUG lookup answers nothing here.
    ASSERT_EQ(problem_->debug.DIVTRAP, 1);
    EXPECT_EQ(error_of([&] { e->eval(tree.get()); }), "Divide by Zero");
    problem_->debug.DIVTRAP = 0;
    e->status = 0;
    EXPECT_EQ(e->eval(tree.get()), Evaluator::divide_big);
    EXPECT_EQ(e->status, Evaluator::divide_trapped);
    // An evaluator bound to no run asks the thread's DEBUG lookup.
    e->problem = nullptr;
    debug_flags().insert("DIVTRAP");
    EXPECT_EQ(error_of([&] { e->eval(tree.get()); }), "Divide by Zero");
    e->problem = &slot_;
    // The switch is asked only for a negligible divisor.
    TreePtr plain("1/4");
    EXPECT_DOUBLE_EQ(e->eval(plain.get()), 0.25);
}

TEST_F(EvaluatorOps, FractionalPowersOfNegativeNumbersAreCountedPerBorrowing) {
    TreePtr tree("(-8)^(1/3)");
    {
        BorrowedEvaluator e(ctx_->index);
        for (int k = 1; k <= 5; ++k) EXPECT_EQ(e->eval(tree.get()), 0) << "event " << k;
        EXPECT_EQ(error_of([&] { e->eval(tree.get()); }),
                  "Fractional Power(0.333333) of Negative Number(-8)");
    }
    // Five warning lines before the sixth event's report.
    const std::string text = out_.text();
    const std::string warnings = text.substr(0, text.find("EVALUATING: "));
    int lines = 0;
    for (size_t at = 0; (at = warnings.find("Fractional Power(0.333333) of Negative Number(-8)\n",
                                            at)) != std::string::npos;
         ++at) {
        ++lines;
    }
    EXPECT_EQ(lines, 6) << "five warnings and the report's message line:\n" << text;
    // The same evaluator borrowed again starts from 0.
    BorrowedEvaluator again(ctx_->index);
    for (int k = 1; k <= 5; ++k) EXPECT_EQ(again->eval(tree.get()), 0) << "event " << k;
}

TEST_F(EvaluatorOps, UserFunctionsBindTheirArgumentsAndStopAtDepthTen) {
    // f1(a) = a * 10 + ARG of the caller; f2(n) = f2(n - 1), never ending.
    static Tree* scale_body;
    static Tree* forever_body;
    TreePtr scale("ARG(1, 1) * 10 + ARG(1, 2)");
    TreePtr forever("CALL(2, ARG(2, 1) - 1)");
    scale_body = scale.get();
    forever_body = forever.get();
    evaluator_hooks().function_body = [](PDEData&, int f, int) -> const Tree* {
        return f == 1 ? scale_body : forever_body;
    };
    BorrowedEvaluator e(ctx_->index);
    // Arguments are evaluated in the caller's frame: the inner call reads
    // its own arguments, the outer one its.
    TreePtr nested("CALL(1, CALL(1, 2, 3), 4)");
    EXPECT_DOUBLE_EQ(e->eval(nested.get()), 234);
    EXPECT_EQ(e->frames.count, 0);
    EXPECT_EQ(e->calls.length, 0);
    EXPECT_EQ(e->unbound_argument, 0);

    TreePtr runaway("CALL(2, 5)");
    EXPECT_EQ(error_of([&] { e->eval(runaway.get()); }), "Recursive Evaluation");
    EXPECT_EQ(e->frames.count, 10) << "the frames keep their depth after the error";
    // Given back and borrowed again, the same evaluator calls from depth 0.
    Evaluator* const used = e.get();
    e.release();
    BorrowedEvaluator again(ctx_->index);
    ASSERT_EQ(again.get(), used);
    EXPECT_EQ(again->frames.count, 0);
    TreePtr call("CALL(1, 2, 3)");
    EXPECT_DOUBLE_EQ(again->eval(call.get()), 23);
}

// An error inside a function body passes through a borrower that gives its
// evaluator back only in its destructor: the next borrowing of the same
// evaluator still calls the function.
TEST_F(EvaluatorOps, AnErrorInsideAFunctionBodyLeavesNoFrameBehind) {
    static Tree* body;
    TreePtr failing("ARG(1, 1) / 1e-301");
    body = failing.get();
    evaluator_hooks().function_body = [](PDEData&, int, int) -> const Tree* { return body; };
    TreePtr call("CALL(1, 2)");
    Evaluator* used = nullptr;
    for (int k = 1; k <= 12; ++k) {
        BorrowedEvaluator e(ctx_->index);
        used = e.get();
        EXPECT_EQ(error_of([&] { e->eval(call.get()); }), "Divide by Zero") << "call " << k;
    }
    TreePtr fine("ARG(1, 1) * 3");
    body = fine.get();
    BorrowedEvaluator e(ctx_->index);
    ASSERT_EQ(e.get(), used);
    EXPECT_EQ(e->frames.count, 0);
    EXPECT_DOUBLE_EQ(e->eval(call.get()), 6);
}

TEST_F(EvaluatorOps, AnArgumentOutsideAnyCallReadsZeroAndIsMarked) {
    TreePtr tree("ARG(3, 2)");
    BorrowedEvaluator e(ctx_->index);
    e->unbound_argument = 0;
    EXPECT_EQ(e->eval(tree.get()), 0);
    EXPECT_EQ(e->unbound_argument, 1);
    // Inside a call of another function the reference has no level.
    static Tree* body;
    TreePtr inner("ARG(3, 1)");
    body = inner.get();
    evaluator_hooks().function_body = [](PDEData&, int, int) -> const Tree* { return body; };
    TreePtr call("CALL(4, 1)");
    EXPECT_EQ(error_of([&] { e->eval(call.get()); }), internal("Illegal Argument Reference"));
    EXPECT_TRUE(contains(out_.text(), "Illegal Argument Reference FID=3 NARG=1\n"));
}

TEST_F(EvaluatorOps, ASumVariableTableOnlyGrows) {
    BorrowedEvaluator e(ctx_->index);
    // An evaluator that has run no SUM has no variables.
    TreePtr first("SUMVAR(1)");
    EXPECT_EQ(error_of([&] { e->eval(first.get()); }), "Invalid FIT Reference(1).");
    TreePtr sum("SUM(5, 1, 2, SUMVAR(5))");
    EXPECT_EQ(e->eval(sum.get()), 3);
    EXPECT_EQ(e->sum_index.length, 8) << "grown to a multiple of 8";
    // After the SUM its variable keeps its last value; a number beyond the
    // table still fails.
    TreePtr after("SUMVAR(5)");
    EXPECT_EQ(e->eval(after.get()), 2);
    TreePtr beyond("SUMVAR(9)");
    EXPECT_EQ(error_of([&] { e->eval(beyond.get()); }), "Invalid FIT Reference(9).");
}

TEST_F(EvaluatorOps, CommonSubexpressionsAreComputedOncePerPoint) {
    // (x*x + 1) stored once by the definition and read twice.
    TreePtr def("x*x + 1");
    Tree* d = Tree::wrap(def.tree, TreeOp::subdef, 3);
    def.tree = nullptr;
    Tree* r1 = new Tree(TreeOp::subref, 3);
    r1->left = d;
    Tree* sum = new Tree(TreeOp::addop);
    sum->left = d;
    sum->right = new Tree(TreeOp::mulop);
    sum->right->left = r1;
    sum->right->right = new Tree(2.0);
    TreePtr whole(sum);
    BorrowedEvaluator e(ctx_->index);
    e->locator->x = 3;
    EXPECT_EQ(e->eval(whole.get()), 30);
    EXPECT_EQ(e->cse_values.length, 16);
    EXPECT_EQ(e->cse_values[3], 10);
}

TEST_F(EvaluatorOps, AVectorNodeInAPlaneContextGivesItsThirdOperand) {
    Tree* v = new Tree(1.0, 2.0, 7.0);
    v->valclass = ValueClass::Vector;
    place(v);
    TreePtr tree(v);
    BorrowedEvaluator e(ctx_->index);
    e->element.NDIM = 2;
    EXPECT_EQ(e->eval(tree.get()), 7);
    e->element.NDIM = 3;
    EXPECT_EQ(error_of([&] { e->eval(tree.get()); }), "A Scalar Value is required.");
    e->element.NDIM = 0;
}

TEST_F(EvaluatorOps, ArrayAndMatrixIndicesOutsideTheirListsAreReported) {
    Parameter table;
    problem_->definitions = &table;
    const int a = table.add(nullptr);
    treeVECTOR& elements = table.elements_for(a, 0);
    elements.push(new Tree(5.0));
    elements.push(new Tree(6.0));
    const int m = table.add(nullptr);
    treeVECTOR2D& rows = table.rows_for(m, 0);
    rows.resize(1, 1);
    rows[1].push(new Tree(7.0));
    BorrowedEvaluator e(ctx_->index);
    auto element = [&](TreeOp op, int param, double i, double j) {
        Tree* t = new Tree(op, param);
        t->left = new Tree(i);
        if (op == TreeOp::matrixix) t->right = new Tree(j);
        place(t);
        TreePtr tree(t);
        return e->eval(tree.get());
    };
    EXPECT_EQ(element(TreeOp::arrayix, a, 2.9, 0), 6) << "the index is truncated";
    EXPECT_EQ(error_of([&] { element(TreeOp::arrayix, a, 3, 0); }), "Index out of range");
    EXPECT_EQ(error_of([&] { element(TreeOp::arrayix, a, 0, 0); }), "Index out of range");
    EXPECT_EQ(element(TreeOp::matrixix, m, 1, 1), 7);
    EXPECT_EQ(error_of([&] { element(TreeOp::matrixix, m, 1, 2); }), "Index out of range");
    EXPECT_EQ(error_of([&] { element(TreeOp::matrixix, m, 2, 1); }), "Index out of range");
    // Variable and global array elements past their lists.
    problem_->variable_count = 2;
    EXPECT_EQ(error_of([&] { element(TreeOp::varrayix, 2, 2, 0); }), "Index out of range");
    EXPECT_EQ(error_of([&] { element(TreeOp::garrayix, 1, 1, 0); }), "Index out of range");
    problem_->definitions = nullptr;
}

TEST_F(EvaluatorOps, TheReportNamesTheNodeAndTheRootUnlessTheScriptIsCoded) {
    TreePtr tree("2 + LN(-1)");
    BorrowedEvaluator e(ctx_->index);
    EXPECT_EQ(error_of([&] { e->eval_root(tree.get()); }), "Log of negative number (-1)");
    std::string text = out_.text();
    EXPECT_TRUE(contains(text, "Log of negative number (-1)\nEVALUATING: ")) << text;
    EXPECT_TRUE(contains(text, "\nIN CONTEXT: ")) << text;
    EXPECT_TRUE(contains(text, "<-Evaluator::eval")) << "the newest trace entries:\n" << text;
    EXPECT_EQ(e->context_tree, nullptr) << "cleared on the way out";

    // A later plain evaluation has no context.
    const size_t before = text.size();
    TreePtr plain("LN(-2)");
    EXPECT_EQ(error_of([&] { e->eval(plain.get()); }), "Log of negative number (-2)");
    text = out_.text().substr(before);
    EXPECT_TRUE(contains(text, "EVALUATING: ")) << text;
    EXPECT_FALSE(contains(text, "IN CONTEXT: ")) << text;

    // Coded scripts keep both lines, without the expression.
    problem_->coded_text = true;
    const size_t coded = out_.text().size();
    EXPECT_EQ(error_of([&] { e->eval_root(tree.get()); }), "Log of negative number (-1)");
    text = out_.text().substr(coded);
    EXPECT_TRUE(contains(text, "EVALUATING: \nIN CONTEXT: \n")) << text;
    EXPECT_FALSE(contains(text, "Ln")) << text;
    EXPECT_FALSE(contains(text, "LN")) << text;
    problem_->coded_text = false;
}

TEST_F(EvaluatorOps, ACylinderSurfaceAndItsSlopes) {
    // Axis through the origin along y (d = 1, c = 0), radius e = 2, height
    // f = 1, tilt b = 0.5, offset a = 1, at (1, 1): g = 1, h = sqrt(3).
    Tree* t = new Tree(TreeOp::cylspec);
    t->left = new Tree(DPoint3{0, 0, 1});
    t->right = new Tree(DPoint3{1, 0, 0});
    t->extra = new Tree(DPoint3{2, 0.5, 1});
    place(t);
    TreePtr tree(t);
    BorrowedEvaluator e(ctx_->index);
    e->locator->x = 1;
    e->locator->y = 1;
    const double h = std::sqrt(3.0);
    struct Case {
        int dc1, dc2;
        double value;
    };
    const Case cases[] = {{0, 0, h + 0.5 + 1},       {1, 0, 0.5}, {2, 0, -1 / h}, {1, 1, 0},
                          {2, 2, (1.0 / 3 + 1) / h}, {3, 0, 0}};
    for (const Case& c : cases) {
        t->dc1 = static_cast<uint8_t>(c.dc1);
        t->dc2 = static_cast<uint8_t>(c.dc2);
        EXPECT_NEAR(e->eval(t), c.value, 1e-15) << c.dc1 << "," << c.dc2;
    }
}

TEST_F(EvaluatorOps, NonLocalItemsAreValidatedOnDemand) {
    FitList fits;
    problem_->fits = &fits;
    const int integral = fits.new_item();
    const int lump = fits.new_item();
    const int val = fits.new_item();
    fits.item(lump)->data.resize(2, 2);
    fits.item(lump)->data[2] = 7;
    // The validation hook computes an item on the borrowed evaluator, which
    // carries the asking evaluator's call frames.
    static int validations;
    static double frame_value;
    validations = 0;
    evaluator_hooks().validate_fit = [](Evaluator& helper, int item) {
        ++validations;
        frame_value = helper.frames.count >= 1 ? helper.frames[1][1] : -1;
        FitItem* f = helper.run()->fits->item(item);
        if (f->number == 1) {
            f->value = 12.5;
            f->data.resize(2, 2);
            f->data[2] = 4;
            f->valid = 1;
        }
    };
    BorrowedEvaluator e(ctx_->index);
    auto leaf = [&](TreeOp op, int n, int du1 = 0) {
        Tree* t = new Tree(op, n);
        t->du1 = static_cast<uint8_t>(du1);
        place(t);
        TreePtr tree(t);
        return e->eval(tree.get());
    };
    EXPECT_EQ(leaf(TreeOp::volint, integral), 12.5);
    EXPECT_EQ(validations, 1);
    EXPECT_EQ(leaf(TreeOp::volint, integral, 2), 4) << "a component";
    EXPECT_EQ(leaf(TreeOp::volint, integral, 3), 0) << "beyond the components";
    EXPECT_EQ(validations, 1) << "a valid item is not computed again";
    EXPECT_EQ(pool_->stack.top, 1) << "the helper went back";
    // Frames of a call in progress reach the validation.
    static Tree* body;
    TreePtr inner(new Tree(TreeOp::globalmax, val));
    place(inner.get());
    body = inner.get();
    evaluator_hooks().function_body = [](PDEData&, int, int) -> const Tree* { return body; };
    TreePtr call("CALL(1, 8)");
    EXPECT_EQ(error_of([&] { e->eval(call.get()); }), "Invalid FIT Reference(3).");
    EXPECT_EQ(frame_value, 8);
    EXPECT_EQ(error_of([&] { leaf(TreeOp::valop, val); }), "Invalid GLOBAL Reference.");
    // A cell average needs a cell and a valid item.
    e->element.cell = 2;
    EXPECT_EQ(error_of([&] { leaf(TreeOp::LUMP, lump); }), "Invalid FIT Reference(2).");
    fits.item(lump)->valid = 1;
    EXPECT_EQ(leaf(TreeOp::LUMP, lump), 7);
    e->element.cell = 0;
    problem_->fits = nullptr;
}

/// Answers every question with NO and counts them.
class NoFront : public DialogFront {
public:
    int asked = 0;
    void askok(void*, const char*, const char*, int, bool) override {}
    bool askyesno(void*, const char*, const char* message, bool, int, bool) override {
        ++asked;
        last = message;
        return false;
    }
    void pause_quit(void*, const char*, const char*, bool) override {}
    int yesnodlg(void*, const char*, const char*, const char*, const char*, const char*,
                 bool) override {
        return 0;
    }
    bool get_double(void*, double*, const char*, const char*) override { return false; }
    std::string last;
};

TEST_F(EvaluatorOps, ADiscontinuityIsReportedOncePerRun) {
    const char* warning =
        "WARNING: A discontinuity has been detected in computing a Jacobian Matrix.\n"
        "This can cause instability or slow execution.\n";
    TreePtr tree("IF x > 0 THEN 10 ELSE 1");
    BorrowedEvaluator e(ctx_->index);
    e->locator->x = -1;
    // The plain form evaluates only the chosen branch.
    EXPECT_EQ(e->eval(tree.get()), 1);
    EXPECT_FALSE(problem_->discontinuity_reported.test());
    // The Jacobian form compares the branches; a run without dialogs is
    // told in the log and the output, and goes on.
    tree.get()->index = 1;
    {
        LogCapture log;
        EXPECT_EQ(e->eval(tree.get()), 1);
        EXPECT_TRUE(contains(log.text(), std::string(warning) + "Values 10::1\n")) << log.text();
    }
    EXPECT_TRUE(contains(out_.text(), warning));
    EXPECT_EQ(tree.get()->index, 0) << "the marker is cleared";
    EXPECT_TRUE(problem_->discontinuity_reported.test());
    // Once per run: another node of the same form no longer compares.
    TreePtr other("IF x > 0 THEN LN(-1) ELSE 2");
    other.get()->index = 1;
    EXPECT_EQ(e->eval(other.get()), 2);

    // A run with dialogs asks; NO ends the evaluation with the warning.
    problem_->discontinuity_reported.clear();
    problem_->no_dialogs = false;
    NoFront front;
    set_dialog_front(&front);
    tree.get()->index = 1;
    EXPECT_EQ(error_of([&] { e->eval(tree.get()); }), warning);
    set_dialog_front(nullptr);
    EXPECT_EQ(front.asked, 1);
    EXPECT_EQ(front.last, std::string(warning) + "\n\nContinue?\n");
}

}  // namespace
