// ARRAY and MATRIX values: definitions read from a script, classified by the
// engine's classifier and evaluated into doubles. Element-wise arithmetic
// and functions, matrix products, the solve v // M, TRANSPOSE, INVERSE,
// IF-THEN-ELSE, and the errors at their places; after every call the
// evaluator's work pools hold nothing busy.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "../script/ScriptReading.h"
#include "containers/DMatrix.h"
#include "containers/DVector.h"
#include "expr/ArrayEvaluation.h"
#include "expr/Classifier.h"
#include "expr/Evaluator.h"
#include "expr/Modifier.h"

namespace {

/// Every object the pool made is free, and the lowest slot is the one the
/// next borrower gets (so nothing is still lent).
template <class Pool>
bool all_free(Pool& pool) {
    // Objects are counted from 1 and empty slots are skipped. One object still lent is enough to
    // fail the check.
    for (int k = 1; k <= pool.objects.length; ++k) {
        auto* p = pool.objects.data[k];
        if (p && !Pool::is_free(*p)) return false;
    }
    // A pool that has made nothing has no slot 1 to compare with, so the trial loan below is left
    // out.
    if (pool.objects.length == 0) return true;
    // The trial loan is given back before the answer is returned, so the check itself leaves
    // nothing lent for the next one to trip over.
    auto& next = pool.get_work(1, 1);
    const bool lowest = &next == pool.objects.data[1];
    pool.release_work(next);
    return lowest;
}

// Free_Tree wants the address of a pointer. It gets the address of this operator's own copy, so
// the unique_ptr's pointer is not touched.
struct TreeFree {
    void operator()(Tree* t) const { Free_Tree(&t); }
};

// Evaluates definitions of a small script by name. define() reads the script and attaches the
// evaluator to the resulting problem, tree() finds and classifies one definition, and array() and
// matrix() evaluate it and copy the result into vectors counted from 0. expect_error() goes the
// same way but wants an exception. define() has to run first, since the other helpers look names
// up in the table it fills.
class ArrayValues : public ScriptReading {
protected:
    Evaluator evaluator;
    // Owns the reference nodes that tree() makes. tree() hands out bare pointers, so the nodes
    // must live as long as the fixture.
    std::vector<std::unique_ptr<Tree, TreeFree>> leaves_;

    /// Reads the definitions; `R` is the expression under test.
    void define(const std::string& definitions) {
        // END is appended directly, so the definitions passed in must finish with a line break.
        accept("VARIABLES u\nDEFINITIONS\n" + definitions + "END\n");
        evaluator.attach(&run.pde_slot);
    }
    /// The classified definition of a name.
    const Tree* tree(const char* text) {
        IDRecord* r = name(text);
        EXPECT_TRUE(r) << text;
        // EXPECT_TRUE does not stop the test, so an unknown name has to leave here before its
        // record is read.
        if (!r) return nullptr;
        Tree* t = run.table.get(r->index, 0);
        if (run.table.record(r->index).filled) {
            // A listed array or matrix is read through a reference to it.
            leaves_.emplace_back(
                new Tree(r->kind == ArrayName ? TreeOp::arrayref : TreeOp::matrixref, r->index));
            t = leaves_.back().get();
        }
        // Classes are written into the tree itself, on each call. mark_powers has to come second
        // because it reads the operand classes the classifier has just set.
        Modifier m(&run.pde_slot, 0, 0);
        Classifier(m).classify_value(t);
        mark_powers(t);
        return t;
    }
    /// The classifier leaves a power's class as it was stored (Scalar from
    /// the parser); a power with an array operand is an array.
    static void mark_powers(Tree* t) {
        // Operands are marked before their parent, so in (a ^ 2) ^ 3 the outer power already finds
        // an Array on its left. A missing operand ends the descent.
        if (!t) return;
        for (int i = 1; i <= t->nleaf; ++i) mark_powers(t->operand(i));
        if (t->op == TreeOp::powerop &&
            (t->left->valclass == ValueClass::Array || t->right->valclass == ValueClass::Array))
            t->valclass = ValueClass::Array;
    }
    // Called after evaluations that threw as well, so a work object must be returned on the error
    // path too, not just on success.
    void expect_pools_free() {
        EXPECT_TRUE(all_free(evaluator.vector_pool));
        EXPECT_TRUE(all_free(evaluator.matrix_pool));
        EXPECT_TRUE(all_free(evaluator.pivot_pool));
    }
    // Evaluates a name as an array. The optional value_class receives the evaluator's return code,
    // or stays -1 when the evaluation threw.
    std::vector<double> array(const char* text, int* value_class = nullptr) {
        DVector out;
        int c = -1;
        try {
            c = arrays::eval_array(evaluator, out, tree(text));
        } catch (const RTException& e) {
            // An unexpected error is recorded as a failure and the helper goes on, so the pools
            // are still checked and the caller gets whatever the output holds.
            ADD_FAILURE() << text << ": " << message_of(e);
        }
        if (value_class) *value_class = c;
        expect_pools_free();
        // DVector keeps its first element at data[1], so the copied range starts one past data.
        return std::vector<double>(out.data + 1, out.data + 1 + out.length);
    }
    std::vector<std::vector<double>> matrix(const char* text, int* value_class = nullptr) {
        DMatrix out;
        int c = -1;
        try {
            c = Matrices::eval_matrix(evaluator, out, tree(text));
        } catch (const RTException& e) {
            ADD_FAILURE() << text << ": " << message_of(e);
        }
        if (value_class) *value_class = c;
        expect_pools_free();
        std::vector<std::vector<double>> rows(out.I, std::vector<double>(out.J));
        for (int i = 1; i <= out.I; ++i)
            for (int j = 1; j <= out.J; ++j) rows[i - 1][j - 1] = out(i, j);
        return rows;
    }
    /// The error of evaluating R as an array (or a matrix); its place is the
    /// column of `at` in R's line.
    void expect_error(const std::string& definitions, bool as_matrix, const std::string& message,
                      const std::string& at) {
        SCOPED_TRACE(definitions);
        define(definitions);
        try {
            if (as_matrix) {
                DMatrix out;
                Matrices::eval_matrix(evaluator, out, tree("R"));
            } else {
                DVector out;
                arrays::eval_array(evaluator, out, tree("R"));
            }
            ADD_FAILURE() << "no error";
            return;
        } catch (const RTException& e) {
            EXPECT_EQ(message_of(e), message);
            // The location is dereferenced next, so an error without a place must end the helper
            // here.
            ASSERT_TRUE(e.location);
            const std::string line = lines[e.location->line].c_str();
            const size_t column = line.find("R =");
            ASSERT_NE(column, std::string::npos) << "error on line " << line;
            // The search starts behind the equals sign so that text before the expression cannot
            // match. In "  R = a / z", "R =" is found at 2, the search starts at 5 and finds "/"
            // at 8. Script columns count from 1, so the expected column is 9.
            const size_t want = line.find(at, column + 3);
            EXPECT_EQ(static_cast<size_t>(e.location->column), want + 1) << line;
        }
        expect_pools_free();
    }
};

TEST_F(ArrayValues, ElementWiseArithmeticAndClasses) {
    define(
        "  a = ARRAY(1, 2, 3)\n  b = ARRAY(2, 4, 8)\n  s = 2 + 3\n  n = ARRAY(-8, 2)\n"
        "  plus = a + 1\n  minus = 1 - a\n  ratio = a / b\n  squares = n ^ 2\n"
        "  roots = SQRT(b * 2)\n");
    // -1 is none of the codes expected below, so a call that left c unset would show.
    int c = -1;
    EXPECT_EQ(array("A", &c), (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(c, 4);
    // A scalar definition read as an array gives one element, and the code 0 tells it from a real
    // array's 4.
    EXPECT_EQ(array("S", &c), (std::vector<double>{5}));
    EXPECT_EQ(c, 0);
    EXPECT_EQ(array("PLUS"), (std::vector<double>{2, 3, 4}));
    // The scalar stands on the left: s - a_i.
    EXPECT_EQ(array("MINUS"), (std::vector<double>{0, -1, -2}));
    // 1/2, 2/4 and 3/8 are exact in binary, so comparing with == is sound here.
    EXPECT_EQ(array("RATIO"), (std::vector<double>{0.5, 0.5, 0.375}));
    EXPECT_EQ(array("SQUARES"), (std::vector<double>{64, 4}));
    EXPECT_EQ(array("ROOTS"), (std::vector<double>{2, std::sqrt(8.0), 4}));
}

TEST_F(ArrayValues, ANanConditionTakesThen) {
    define("  a = ARRAY(1, 2)\n  b = ARRAY(3, 4)\n  pick = IF a[1] > 1 THEN a ELSE b\n");
    // a[1] is 1 and 1 > 1 is false, so the first evaluation takes ELSE.
    EXPECT_EQ(array("PICK"), (std::vector<double>{3, 4}));
    // The grammar gives conditions as relations; a NaN stands in the place
    // of one here.
    Tree* pick = run.table.get(name("PICK")->index, 0);
    ASSERT_EQ(pick->op, TreeOp::ifthen);
    // The condition of an ifthen node hangs in extra. The old one is freed before the pointer is
    // overwritten, and the new node then belongs to the definition's tree, so the test does not
    // free it.
    Free_Tree(&pick->extra);
    pick->extra = new Tree(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(array("PICK"), (std::vector<double>{1, 2}));
}

// One row of the error table: a script fragment, the evaluator to run on R, and the exact message
// and place expected.
struct EvaluationError {
    const char* label;
    const char* definitions;  ///< R is the expression evaluated.
    bool matrix;
    const char* message;
    const char* at;  ///< Text of R's line the error points to.
};

// googletest finds this overload by argument lookup and prints the label. Without it a failing
// case would be shown as the raw bytes of the struct.
void PrintTo(const EvaluationError& c, std::ostream* os) {
    *os << c.label;
}

class ArrayErrors : public ArrayValues, public testing::WithParamInterface<EvaluationError> {};

TEST_P(ArrayErrors, RaisesAtItsNode) {
    const EvaluationError& c = GetParam();
    expect_error(c.definitions, c.matrix, c.message, c.at);
}

// The expected places follow a pattern. Faults found while computing elements point to the
// operator or function, while size faults point to the operand that does not fit, which is the
// right-hand one here. A matrix divided by a literal zero points to the zero itself, unlike an
// array divided by an array with a zero element. The 1 to 9 matrix is singular in exact
// arithmetic, but rounding during elimination may leave a tiny pivot instead of zero, and it must
// still be refused.
const EvaluationError evaluation_errors[] = {
    {"ZeroDivisorElement", "  a = ARRAY(1, 2, 3)\n  z = ARRAY(1, 0, 2)\n  R = a / z\n", false,
     "Divide by zero", "/"},
    {"LengthMismatch", "  a = ARRAY(1, 2, 3)\n  w = ARRAY(1, 2, 3, 4)\n  R = a + w\n", false,
     "Array Length Mismatch", "w"},
    {"FractionalPowerOfElement", "  n = ARRAY(-8, 2)\n  R = n ^ 0.5\n", false,
     "Fractional Power of Negative Number", "^"},
    {"FractionalPowerOfScalarBase", "  h = ARRAY(2, 0.5)\n  R = (-8) ^ h\n", false,
     "Fractional Power of Negative Number", "^"},
    {"SquareRootOfNegative", "  q = ARRAY(4, -4)\n  R = SQRT(q)\n", false,
     "Square Root of Negative Number (-4)", "SQRT"},
    {"Log10OfNegative", "  q = ARRAY(1, -2)\n  R = LOG10(q)\n", false,
     "Log10 of Negative Number (-2)", "LOG10"},
    {"ExpTooLarge", "  q = ARRAY(700)\n  R = EXP(q)\n", false,
     "Argument of EXP is too large (700)\nMaximum allowed is 690", "EXP"},
    {"AsinOutOfRange", "  q = ARRAY(0.5, 2)\n  R = ARCSIN(q)\n", false,
     "ASIN Argument Out of Range", "ARCSIN"},
    {"GammaOfZero", "  q = ARRAY(1, 0)\n  R = GAMMAF(q)\n", false, "GAMMA Argument Out of Range",
     "GAMMAF"},
    {"SolveByNonSquare", "  n = MATRIX((1, 2, 3), (4, 5, 6))\n  c = ARRAY(1, 2)\n  R = c // n\n",
     false, "Matrix must be square", "n"},
    {"SolveBySingular", "  s = MATRIX((1, 2), (2, 4))\n  c = ARRAY(1, 2)\n  R = c // s\n", false,
     "Matrix inverse failed", "//"},
    {"SolveBySingularInRoundOff",
     "  s = MATRIX((1, 2, 3), (4, 5, 6), (7, 8, 9))\n  c = ARRAY(1, 2, 3)\n  R = c // s\n", false,
     "Matrix inverse failed", "//"},
    {"SolveLengthMismatch", "  m = MATRIX((1, 0), (0, 1))\n  c = ARRAY(1, 2, 3)\n  R = c // m\n",
     false, "Array Length Mismatch", "m"},
    {"ProductLengthMismatch", "  m = MATRIX((1, 0), (0, 1))\n  c = ARRAY(1, 2, 3)\n  R = m ** c\n",
     false, "Array Length Mismatch", "c"},
    {"InverseOfSingular", "  s = MATRIX((1, 2), (2, 4))\n  R = INVERSE(s)\n", true,
     "Matrix inverse failed.", "INVERSE"},
    {"ProductDimensions",
     "  n = MATRIX((1, 2, 3), (4, 5, 6))\n  k = MATRIX((1, 2), (3, 4), (5, 6), (7, 8))\n"
     "  R = n ** k\n",
     true, "Matrix Dimension Mismatch", "k"},
    {"MatrixByZero", "  n = MATRIX((1, 2, 3), (4, 5, 6))\n  R = n / 0\n", true, "Divide by zero",
     "0"},
    {"ElementWiseShapes",
     "  n = MATRIX((1, 2, 3), (4, 5, 6))\n  m = MATRIX((1, 2), (3, 4))\n"
     "  R = n + m\n",
     true, "Matrix Dimension Mismatch", "m"},
};

INSTANTIATE_TEST_SUITE_P(Table, ArrayErrors, testing::ValuesIn(evaluation_errors),
                         [](const testing::TestParamInfo<EvaluationError>& info) {
                             // Labels become part of the test names, so they must be unique and
                             // free of blanks and punctuation.
                             return std::string(info.param.label);
                         });

TEST_F(ArrayValues, MatrixProductsSolvesTransposeAndInverse) {
    define(
        "  m = MATRIX((4, 1, 0), (1, 3, 1), (0, 1, 2))\n  v = ARRAY(1, 2, 3)\n"
        "  n = MATRIX((1, 2, 3), (4, 5, 6))\n  b = MATRIX((1, 0, 1), (2, 1, 1))\n"
        "  mv = m ** v\n  sol = v // m\n  tr = TRANSPOSE(n)\n  inv = INVERSE(m)\n"
        "  nt = n ** TRANSPOSE(b)\n  quotient = n / b\n  shifted = 10 - n\n"
        "  solved = m // m\n");
    int c = -1;
    // Row by row: 4*1 + 1*2 = 6, 1*1 + 3*2 + 1*3 = 10 and 1*2 + 2*3 = 8.
    EXPECT_EQ(array("MV", &c), (std::vector<double>{6, 10, 8}));
    // The product with a matrix reports 5, the code TRANSPOSE also gives below, although its
    // result is a vector. The solve reports 4.
    EXPECT_EQ(c, 5);
    // M x = v, checked by the residual: a well-conditioned 3 by 3 system
    // solves to a few units of rounding.
    const std::vector<double> x = array("SOL", &c);
    EXPECT_EQ(c, 4);
    ASSERT_EQ(x.size(), 3u);
    const double M[3][3] = {{4, 1, 0}, {1, 3, 1}, {0, 1, 2}};
    for (int i = 0; i < 3; ++i) {
        const double r = M[i][0] * x[0] + M[i][1] * x[1] + M[i][2] * x[2];
        // v is 1, 2, 3, so the right-hand side of row i, counted from 0, is i + 1.
        EXPECT_NEAR(r, i + 1.0, 1e-13);
    }
    EXPECT_EQ(matrix("TR", &c), (std::vector<std::vector<double>>{{1, 4}, {2, 5}, {3, 6}}));
    EXPECT_EQ(c, 5);
    const auto inv = matrix("INV");
    ASSERT_EQ(inv.size(), 3u);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            // Multiplies M by the computed inverse and compares with the identity, which avoids
            // writing down rounded inverse elements.
            double s = 0;
            for (int k = 0; k < 3; ++k) s += M[i][k] * inv[k][j];
            EXPECT_NEAR(s, i == j ? 1 : 0, 1e-14);
        }
    // b is transposed inside the product, so the elements are rows of n times rows of b: 1*1 + 2*0
    // + 3*1 = 4 and 4*2 + 5*1 + 6*1 = 19.
    EXPECT_EQ(matrix("NT"), (std::vector<std::vector<double>>{{4, 7}, {10, 19}}));
    // Element-wise quotients have no zero test: a non-zero over zero is infinite.
    const auto q = matrix("QUOTIENT");
    EXPECT_EQ(q[0][0], 1);
    // This is 2 / 0. The zero test of the MatrixByZero case concerns a scalar divisor, not the
    // elements of a matrix divisor.
    EXPECT_EQ(q[0][1], std::numeric_limits<double>::infinity());
    EXPECT_EQ(q[1][2], 6);
    EXPECT_EQ(matrix("SHIFTED"), (std::vector<std::vector<double>>{{9, 8, 7}, {6, 5, 4}}));
    // Solving with the matrix itself as the right-hand side must give the identity, up to
    // rounding.
    const auto id = matrix("SOLVED");
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(id[i][j], i == j ? 1 : 0, 1e-14);
}

TEST_F(ArrayValues, ScalarsAsArraysAndMatricesAndTheEmptyTree) {
    define("  s = 7\n");
    // The vector is filled beforehand to show that a null tree returns 0 and leaves the output's
    // length as it was, rather than emptying it.
    DVector v;
    v.resize(2, 2);
    v[1] = v[2] = 5;
    EXPECT_EQ(arrays::eval_array(evaluator, v, nullptr), 0);
    EXPECT_EQ(v.length, 2);
    EXPECT_EQ(array("S"), (std::vector<double>{7}));
    int c = -1;
    // The same scalar read as a matrix becomes 1 by 1 and keeps the code 0.
    EXPECT_EQ(matrix("S", &c), (std::vector<std::vector<double>>{{7}}));
    EXPECT_EQ(c, 0);
}

TEST_F(ArrayValues, AShortMatrixRowIsRefusedAtTheReference) {
    // Elements are assigned one at a time and [2, 2] is left out, so the slot that the shortened
    // row hides has no value yet.
    define("  m = MATRIX[2, 2]\n  m[1, 1] = 1\n  m[1, 2] = 2\n  m[2, 1] = 3\n  R = m + 1\n");
    // The parser keeps rows square; a row made short afterwards stands for a
    // table whose rows differ.
    ParameterRecord& m = run.table.record(name("M")->index);
    // Lowering the count makes row 2 one element long while row 1 keeps two.
    m.rows[2].count = 1;
    try {
        DMatrix out;
        Matrices::eval_matrix(evaluator, out, tree("R"));
        ADD_FAILURE() << "no error";
    } catch (const RTException& e) {
        EXPECT_EQ(message_of(e), "Matrix Dimension Mismatch");
    }
    // The count is restored before slot 2 is filled. With 4 in place, m + 1 gives 2, 3, 4, 5,
    // which also shows that the refused evaluation did not spoil the definition. matrix() checks
    // the pools as well.
    m.rows[2].count = 2;
    m.rows[2].set(2, new Tree(4.0));
    EXPECT_EQ(matrix("R"), (std::vector<std::vector<double>>{{2, 3}, {4, 5}}));
}

}  // namespace
