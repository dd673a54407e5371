// ARRAY and MATRIX values of trees: element-wise functions and arithmetic,
// matrix products, the array solve v // M, TRANSPOSE and INVERSE, and
// IF-THEN-ELSE, computed into vectors and matrices of doubles.

#include "expr/ArrayEvaluation.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <string>

#include "containers/DMatrix.h"
#include "containers/DVector.h"
#include "containers/DenseSolve.h"
#include "containers/MatrixWorkspace.h"
#include "control/PDEData.h"
#include "expr/Evaluator.h"
#include "expr/EvaluatorHooks.h"
#include "expr/PlainFunctions.h"
#include "expr/Tree.h"
#include "runtime/NumericUtils.h"
#include "runtime/TraceStack.h"
#include "expr/Parameter.h"
#include "toolkit/mathfn.h"

namespace {

/// A work object of one of the evaluator's pools for a scope: given back on
/// every way out, so an error leaves no object marked busy.
template <class Pool, class Object>
class Work {
public:
    // The pool is asked for an object of the given size, and only a reference is kept, so the pool
    // must outlive this scope. Copying is deleted because two holders would give the same object
    // back twice.
    Work(Pool& pool, int a, int b) : pool_(pool), object_(pool.get_work(a, b)) {}
    ~Work() { pool_.release_work(object_); }
    Work(const Work&) = delete;
    Work& operator=(const Work&) = delete;
    Object& operator*() { return object_; }
    Object* operator->() { return &object_; }

private:
    Pool& pool_;
    Object& object_;
};

using WorkVector = Work<DVectorPool, DVector>;
using WorkMatrix = Work<matrixpool, DMatrix>;
using WorkPivots = Work<LVectorPool, LVector>;

constexpr const char* illegal_array = "Illegal ARRAY Operator";
constexpr const char* illegal_matrix = "Illegal MATRIX Operator";
constexpr const char* length_mismatch = "Array Length Mismatch";
constexpr const char* dimension_mismatch = "Matrix Dimension Mismatch";
constexpr const char* divide_by_zero = "Divide by zero";
constexpr const char* fractional_power = "Fractional Power of Negative Number";
constexpr const char* gamma_range = "GAMMA Argument Out of Range";

// A missing operand counts as Unknown, so the callers can choose a case by class without testing
// for null first.
ValueClass class_of(const Tree* t) {
    return t ? t->valclass : ValueClass::Unknown;
}

/// "(%g)" of the value, the detail of an element's error.
std::string detail(double x) {
    char text[64];
    std::snprintf(text, sizeof text, "(%g)", x);
    return text;
}

[[noreturn]] void raise_with(const Tree* node, const char* text, double x,
                             const char* tail = nullptr) {
    const std::string value = detail(x);
    Parse_Error(node, text, value.c_str(), tail);
}

/// The parameter table of the evaluator's problem; "UNDEFINED PARAM" for a
/// number outside it.
class Parameter& table_of(Evaluator& e, int number) {
    PDEData* pd = e.run();
    class Parameter* table = pd ? pd->definitions : nullptr;
    // Parameter numbers run from 1 to count. A missing problem or a missing table ends in the same
    // error as a bad number, so the returned reference is always to a real table.
    if (!table || number < 1 || number > table->count) Exec_Error("UNDEFINED PARAM");
    return *table;
}

/// The region whose elements apply at the evaluator's point (0 without a cell).
int region_of(const Evaluator& e) {
    return e.element.cell ? e.element.region : 0;
}

/// One-operand element rule shared by arrays and matrices.
double unop_element(const Tree* t, double x, const char* illegal) {
    switch (t->op) {
        case TreeOp::negateop:
            return -x;
        case TreeOp::intpower:
            return int_power(x, t->index);
        case TreeOp::sqrt:
            if (x < 0) raise_with(t, "Square Root of Negative Number ", x);
            return std::sqrt(x);
        case TreeOp::asinop:
        case TreeOp::acosop: {
            const bool is_asin = t->op == TreeOp::asinop;
            if (std::fabs(x) > Evaluator::asin_tolerance)
                Parse_Error(t,
                            is_asin ? "ASIN Argument Out of Range" : "ACOS Argument Out of Range");
            // An argument that passed the tolerance test may still lie just outside -1 to 1, where
            // std::asin and std::acos give NaN, so it is pulled back to the nearest end. A NaN
            // argument fails each comparison and comes out as NaN.
            const double c = x > 1 ? 1 : (x < -1 ? -1 : x);
            return is_asin ? std::asin(c) : std::acos(c);
        }
        case TreeOp::cothhop:
            return std::cosh(x) / std::sinh(x);
        case TreeOp::cschop:
            return 1 / std::sinh(x);
        case TreeOp::expop:
            // Far below zero the result is taken as 0 without an error, while the same distance
            // above zero is refused, because there the exponential would head for overflow.
            if (x < -Evaluator::exp_limit) return 0;
            if (x > Evaluator::exp_limit)
                raise_with(t, "Argument of EXP is too large ", x, "\nMaximum allowed is 690");
            return std::exp(x);
        case TreeOp::log10op:
            if (x < 0) raise_with(t, "Log10 of Negative Number ", x);
            // Zero passes the sign test above and is lifted to the floor here, so std::log is not
            // called with 0. The division by ln10 turns the natural logarithm into base 10.
            return std::log(x > Evaluator::log_floor ? x : Evaluator::log_floor) / Evaluator::ln10;
        case TreeOp::logop:
            if (x < 0) raise_with(t, "Log of Negative Number ", x);
            return std::log(x > Evaluator::log_floor ? x : Evaluator::log_floor);
        case TreeOp::recipop:
            if (x == 0) Parse_Error(t, "Reciprocal of Zero");
            return 1 / x;
        case TreeOp::gamma:
            if (x <= 0) Parse_Error(t, gamma_range);
            return mathfn::gamma(x);
        case TreeOp::eifun:
            if (x <= 0) Parse_Error(t, "EXPINT Argument Out of Range");
            return mathfn::ei(x);
        case TreeOp::expint:
            if (x <= 0) Parse_Error(t, "EXPINT Argument Out of Range");
            return mathfn::expint(static_cast<uint16_t>(t->index), x);
        default:
            // The test is on whether a value came back, not on the value itself, so a function
            // result of 0 still counts as found. The Bessel lookup also needs the node's index and
            // is tried second.
            if (const auto v = plain_function(t->op, x)) return *v;
            if (const auto v = bessel_function(t->op, t->index, x)) return *v;
            Parse_Error(t, illegal);
    }
}

/// Which operand pairings an element-wise operation serves; each admits its
/// own set of operators.
enum class Pairing { arrays, matrices, matrix_scalar, scalar_matrix };

// The order of scalar and matrix matters: a matrix raised to a scalar power is admitted, a scalar
// raised to a matrix is not. An array with a scalar on either side is checked as Pairing::arrays,
// so it gets the same operators as two arrays. An operator added to binop_element stays refused
// until it is listed here too.
bool admitted(TreeOp op, Pairing pairing) {
    switch (op) {
        case TreeOp::addop:
        case TreeOp::subop:
        case TreeOp::mulop:
        case TreeOp::divop:
            return true;
        case TreeOp::modop:
        case TreeOp::powerop:
        case TreeOp::minop:
        case TreeOp::maxop:
            return pairing != Pairing::scalar_matrix;
        case TreeOp::atan2op:
            return pairing == Pairing::arrays || pairing == Pairing::matrices;
        case TreeOp::atan2piop:
            return pairing == Pairing::matrices;
        case TreeOp::urampf:
        case TreeOp::gammai:
            return pairing == Pairing::arrays;
        default:
            return false;
    }
}

/// x op y by the element-wise rule. `zero_test` asks for the divisor check
/// (arrays, matrix by scalar); its error is raised at `divisor_at`.
double binop_element(const Tree* t, double x, double y, bool zero_test, const Tree* divisor_at) {
    switch (t->op) {
        case TreeOp::addop:
            return x + y;
        case TreeOp::subop:
            return x - y;
        case TreeOp::mulop:
            return x * y;
        case TreeOp::divop:
            if (zero_test && y == 0) Parse_Error(divisor_at, divide_by_zero);
            return x / y;
        case TreeOp::powerop:
            // A negative base is accepted with a whole exponent only: -2 to the power 3 gives -8,
            // while -8 to the power 0.5 is refused because std::pow would return NaN.
            if (x < 0 && y != std::trunc(y)) Parse_Error(t, fractional_power);
            return std::pow(x, y);
        case TreeOp::gammai:
            // The scalar evaluator's incomplete gamma, so that both agree.
            if (x <= 0) Parse_Error(t, gamma_range);
            // A second argument at or below 0 is replaced by 0, so the lower limit of the
            // integral's range is kept; only the first argument can raise the range error.
            return mathfn::incomplete_gamma(x, y > 0 ? y : 0.0);
        default:
            if (const auto v = plain_function2(t->op, x, y)) return *v;
            Parse_Error(t, illegal_array);
    }
}

/// Checks the operator for the pairing; the error stands at the right operand.
void check_op(const Tree* t, Pairing pairing, const char* illegal) {
    // Callers run this once before their element loop, so a refused operator is reported even when
    // there are no elements to visit.
    if (!admitted(t->op, pairing)) Parse_Error(t->right ? t->right : t, illegal);
}

/// M x = b by LU with partial pivoting; false for a singular M. A pivot that
/// is negligible beside its row's size counts as singular: the factorisation
/// would otherwise carry on with a substituted pivot and give a solution of
/// no meaning.
bool solve_in_place(Evaluator& e, DMatrix& M, DVector& b, DVector& x) {
    const int n = M.I;
    WorkVector scale(e.vector_pool, n, n);
    WorkPivots pivots(e.pivot_pool, n, n);
    // The largest magnitude of each row has to be taken before the factorisation, which overwrites
    // M. These sizes are the yardstick for the pivots below. For rows (0, 2) and (3, 1) they are 2
    // and 3.
    for (int i = 1; i <= n; ++i) {
        double m = 0;
        for (int j = 1; j <= n; ++j) m = std::fmax(m, std::fabs(M(i, j)));
        (*scale)[i] = m;
    }
    if (ludcmp(M, x, *pivots) == 0) return false;
    for (int j = 1; j <= n; ++j) {
        // Replay the row exchange of step j on the row sizes.
        const int p = (*pivots)[j];
        // The pivot of step j belongs to the row that was moved into place j, so its size must
        // move with it. In the example above step 1 exchanges the rows, and pivot 3 is then
        // compared with size 3 rather than 2.
        if (p != j) std::swap((*scale)[p], (*scale)[j]);
        const double pivot = std::fabs(M(j, j));
        // For n = 2 the bound is 8 times DBL_EPSILON, about 1.8e-15 of the row's size. The negated
        // comparison is deliberate in effect: a NaN pivot fails it and counts as singular, and so
        // does a zero pivot in a row of zeros, where the bound itself is 0.
        if (!(pivot > 4.0 * n * DBL_EPSILON * (*scale)[j])) return false;
    }
    lubksb(M, x, b, *pivots);
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Arrays.

int arrays::eval_array(Evaluator& e, DVector& out, const Tree* t) {
    TRACE("arrays::eval_array");
    if (!t) return 0;
    const ValueClass c = t->valclass;
    if (c == ValueClass::Scalar) {
        const double value = e.eval(t);
        // The length is set to 0 with room for one, and the push then makes it 1. The value is
        // computed beforehand, so out is still as it was if the scalar evaluation raises an error.
        out.resize(0, 1);
        out.push(value);
        return 0;
    }
    if (c != ValueClass::Array) Tree::illegal_op(t, "Array Evaluator");
    switch (t->group) {
        case OpGroup::leafops: {
            if (t->op != TreeOp::arrayref) Tree::illegal_op(t, "Array Evaluator");
            class Parameter& table = table_of(e, t->index);
            const int region = region_of(e);
            const treeVECTOR* list = table.elements_in(t->index, region);
            PDEData* pd = e.run();
            // An array without elements for this region gets one chance to be locked through the
            // hook. The list must be fetched again afterwards, since the earlier pointer was null
            // or led to an empty list.
            if ((!list || list->count == 0) && evaluator_hooks().lock_array && pd) {
                evaluator_hooks().lock_array(*pd, t->index);
                list = table.elements_in(t->index, region);
            }
            if (list && list->count > 0) {
                const int n = list->count;
                // An out of the right length is reused as it is, which spares a resize when the
                // same array is evaluated point after point.
                if (out.length != n) out.resize(n, n);
                for (int i = 1; i <= n; ++i) out[i] = e.eval((*list)[i]);
                return 4;
            }
            const Tree* definition = table.get(t->index, 0);
            // With no elements held, the parameter's definition tree is evaluated instead. A
            // definition that is this very node would recurse without end, so it is treated like
            // an undefined one and yields an empty array.
            if (!definition || definition == t || definition->op == TreeOp::undef) {
                out.resize(0, 0);
                return 4;
            }
            // The class returned by the recursion is dropped on purpose of the contract: a
            // reference reports 4 even if its definition is a scalar, in which case out has length
            // 1.
            eval_array(e, out, definition);
            return 4;
        }
        case OpGroup::unops:
            return array_unop(e, out, t);
        case OpGroup::binops:
            return array_binop(e, out, t);
        case OpGroup::weirdops: {
            if (t->op != TreeOp::ifthen) Tree::illegal_op(t, "Array Evaluator");
            // The condition sits in the node's extra branch and is evaluated first. Just the
            // chosen side is evaluated after it, so a domain error in the other side does not
            // surface.
            const double condition = e.eval(t->extra);
            // A NaN condition is not false.
            if (condition != 0 || std::isnan(condition)) return eval_array(e, out, t->left);
            return eval_array(e, out, t->right);
        }
        default:
            Tree::illegal_op(t, "Array Evaluator");
    }
}

int arrays::array_unop(Evaluator& e, DVector& out, const Tree* t) {
    TRACE("arrays::array_unop");
    // These two operators are refused before the operand is evaluated, so their error comes ahead
    // of one the operand might raise.
    if (t->op == TreeOp::transposop || t->op == TreeOp::invertop) Parse_Error(t, illegal_array);
    // The operand's class code is passed on, so a function of a matrix times array product still
    // reports 5. The mapping needs no second vector because an element depends on its own old
    // value only.
    const int c = eval_array(e, out, t->left);
    for (int i = 1; i <= out.length; ++i) out[i] = unop_element(t, out[i], illegal_array);
    return c;
}

// The classes of the operands choose the case, starting with the left one. The first array
// evaluated goes into out and a second operand into pooled work storage, so neither overwrites the
// other. Lengths are checked before the operator, so a node with both problems reports the length.
int arrays::array_binop(Evaluator& e, DVector& out, const Tree* t) {
    TRACE("arrays::array_binop");
    const Tree* L = t->left;
    const Tree* R = t->right;
    const ValueClass lc = class_of(L);
    const ValueClass rc = class_of(R);
    if (lc == ValueClass::Matrix) {
        if (rc != ValueClass::Array) Parse_Error(t, "unimplemented");
        WorkMatrix M(e.matrix_pool, 1, 1);
        // The array operand gets its own vector because mult reads it while writing out. A matrix
        // of 3 rows and 2 columns needs an array of length 2 and gives one of length 3.
        WorkVector v(e.vector_pool, 0, 0);
        const int c = Matrices::eval_matrix(e, *M, L);
        eval_array(e, *v, R);
        if (v->length != M->J) Parse_Error(R, length_mismatch);
        if (t->op != TreeOp::mulmulop) Parse_Error(R, illegal_array);
        M->mult(out, *v);
        return c;
    }
    if (lc == ValueClass::Array) {
        const int c = eval_array(e, out, L);
        if (rc == ValueClass::Matrix) {
            if (t->op != TreeOp::divdivop) Parse_Error(R, illegal_array);
            WorkMatrix M(e.matrix_pool, 1, 1);
            Matrices::eval_matrix(e, *M, R);
            if (M->I != M->J) Parse_Error(R, "Matrix must be square");
            if (M->I != out.length) Parse_Error(R, length_mismatch);
            // The solve reads out as its right-hand side, so the solution needs a separate vector,
            // which is moved into out afterwards. With M diagonal (2, 4) and array (2, 8) the
            // result is (1, 2).
            WorkVector x(e.vector_pool, out.length, out.length);
            if (!solve_in_place(e, *M, out, *x)) Parse_Error(t, "Matrix inverse failed");
            out.move(*x);
        } else if (rc == ValueClass::Array) {
            WorkVector w(e.vector_pool, 0, 0);
            eval_array(e, *w, R);
            if (w->length != out.length) Parse_Error(R, length_mismatch);
            check_op(t, Pairing::arrays, illegal_array);
            for (int i = 1; i <= out.length; ++i)
                out[i] = binop_element(t, out[i], (*w)[i], true, t);
        } else if (rc == ValueClass::Scalar) {
            // The scalar is evaluated once and used for the whole array, so it must not depend on
            // the element.
            const double s = e.eval(R);
            check_op(t, Pairing::arrays, illegal_array);
            for (int i = 1; i <= out.length; ++i) out[i] = binop_element(t, out[i], s, true, t);
        }
        return c;
    }
    if (rc == ValueClass::Array) {
        const int c = eval_array(e, out, R);
        if (lc == ValueClass::Scalar) {
            const double s = e.eval(L);
            check_op(t, Pairing::arrays, illegal_array);
            // Here out holds the right operand and the scalar is x: 12 divided by (3, 4) gives (4,
            // 3). Swapping the two arguments would leave sums and products right but spoil
            // differences and quotients.
            for (int i = 1; i <= out.length; ++i) out[i] = binop_element(t, s, out[i], true, t);
        }
        return c;
    }
    // Neither operand is an array and the left one is no matrix, so nothing has been evaluated and
    // out is unchanged.
    return 9;
}

// ---------------------------------------------------------------------------
// Matrices.

int Matrices::eval_matrix(Evaluator& e, DMatrix& out, const Tree* t) {
    TRACE("Matrices::eval_matrix");
    if (!t) return 0;
    const ValueClass c = t->valclass;
    if (c == ValueClass::Scalar) {
        const double value = e.eval(t);
        if (out.I != 1 || out.J != 1) out.Resize(1, 1, 0);
        out(1, 1) = value;
        return 0;
    }
    if (c != ValueClass::Matrix) Tree::illegal_op(t, "Matrix Evaluator");
    switch (t->group) {
        case OpGroup::leafops: {
            if (t->op != TreeOp::matrixref) Tree::illegal_op(t, "Matrix Evaluator");
            class Parameter& table = table_of(e, t->index);
            const int region = region_of(e);
            const treeVECTOR2D* rows = table.rows_in(t->index, region);
            PDEData* pd = e.run();
            // The hook may fill in the rows, so they are looked up a second time before the code
            // falls back on the definition tree.
            if ((!rows || rows->count == 0) && evaluator_hooks().lock_matrix && pd) {
                evaluator_hooks().lock_matrix(*pd, t->index);
                rows = table.rows_in(t->index, region);
            }
            if (rows && rows->count > 0) {
                const int I = rows->count;
                // The first row fixes the number of columns. Rows of 2 and 3 entries give a 2 by 2
                // matrix with the last entry unread; rows of 3 and 2 entries are an error, since
                // reading them would pass the end of the second. The check comes before out is
                // resized or written.
                const int J = (*rows)[1].count;
                // Every row is read to the first row's length.
                for (int i = 2; i <= I; ++i)
                    if ((*rows)[i].count < J) Parse_Error(t, dimension_mismatch);
                if (out.I != I || out.J != J) out.Resize(I, J, 0);
                for (int i = 1; i <= I; ++i) {
                    const treeVECTOR& row = (*rows)[i];
                    for (int j = 1; j <= J; ++j) out(i, j) = e.eval(row[j]);
                }
                return 5;
            }
            const Tree* definition = table.get(t->index, 0);
            // The comparison with t stops a parameter that refers to itself at this node from
            // recursing forever; such a matrix comes out empty.
            if (!definition || definition == t || definition->op == TreeOp::undef) {
                out.Resize(0, 0, 0);
                return 5;
            }
            eval_matrix(e, out, definition);
            return 5;
        }
        case OpGroup::unops:
            return matrix_unop(e, out, t);
        case OpGroup::binops:
            return matrix_binop(e, out, t);
        case OpGroup::weirdops: {
            if (t->op != TreeOp::ifthen) Tree::illegal_op(t, "Matrix Evaluator");
            const double condition = e.eval(t->extra);
            // As for arrays, a NaN condition takes the left side, and the side not taken is never
            // evaluated.
            if (condition != 0 || std::isnan(condition)) return eval_matrix(e, out, t->left);
            return eval_matrix(e, out, t->right);
        }
        default:
            Tree::illegal_op(t, "Matrix Evaluator");
    }
}

int Matrices::matrix_unop(Evaluator& e, DMatrix& out, const Tree* t) {
    TRACE("Matrices::matrix_unop");
    eval_matrix(e, out, t->left);
    if (t->op == TreeOp::transposop) {
        // The transposed shape has its own storage, so the matrix need not be square: 2 by 3
        // becomes 3 by 2. Writing into out directly would overwrite elements still to be read.
        WorkMatrix T(e.matrix_pool, out.J, out.I);
        for (int i = 1; i <= out.I; ++i)
            for (int j = 1; j <= out.J; ++j) (*T)(j, i) = out(i, j);
        out = *T;
        return 5;
    }
    if (t->op == TreeOp::invertop) {
        if (out.I != out.J) Parse_Error(t, "Matrix must be square");
        // The inverse replaces the operand in out, and a return of 0 reports failure. The
        // squareness test has to come first.
        if (invert(out, matrix_workspace()) == 0) Parse_Error(t, "Matrix inverse failed.");
        return 5;
    }
    // What remains acts on single elements, so the shape is kept and the values can be replaced
    // where they stand.
    for (int i = 1; i <= out.I; ++i)
        for (int j = 1; j <= out.J; ++j) out(i, j) = unop_element(t, out(i, j), illegal_matrix);
    return 5;
}

int Matrices::matrix_binop(Evaluator& e, DMatrix& out, const Tree* t) {
    TRACE("Matrices::matrix_binop");
    const Tree* L = t->left;
    const Tree* R = t->right;
    const ValueClass lc = class_of(L);
    const ValueClass rc = class_of(R);
    if (lc == ValueClass::Matrix) {
        // The left matrix goes into out before the right operand is looked at, so an error in the
        // left operand is the one reported when both have one.
        const int c = eval_matrix(e, out, L);
        if (rc == ValueClass::Matrix) {
            WorkMatrix B(e.matrix_pool, 1, 1);
            eval_matrix(e, *B, R);
            if (t->op == TreeOp::mulmulop) {
                if (B->I != out.J) Parse_Error(R, dimension_mismatch);
                // The product cannot be formed in out, which is still its left factor. A 2 by 3
                // matrix times a 3 by 4 one gives 2 by 4; the inner sizes, 3 and 3, are what the
                // test above compares.
                WorkMatrix P(e.matrix_pool, out.I, B->J);
                P->product(out, *B);
                out.Move(*P);
                return c;
            }
            if (t->op == TreeOp::divdivop) {
                // A // B is computed as the inverse of B times A, so B must be square with as many
                // rows as A, while A may have a different number of columns.
                if (B->I != B->J || B->I != out.I) Parse_Error(R, dimension_mismatch);
                if (invert(*B, matrix_workspace()) == 0) Parse_Error(t, "Matrix inverse failed");
                // The product writes into out, so the old left operand is copied aside first to
                // serve as the right factor. The result has the shape of A: for 1 by 1 matrices, 6
                // // 2 gives 3.
                WorkMatrix right(e.matrix_pool, out.I, out.J);
                *right = out;
                out.product(*B, *right);
                return c;
            }
            if (B->I != out.I || B->J != out.J) Parse_Error(R, dimension_mismatch);
            check_op(t, Pairing::matrices, illegal_matrix);
            for (int i = 1; i <= out.I; ++i)
                for (int j = 1; j <= out.J; ++j)
                    out(i, j) = binop_element(t, out(i, j), (*B)(i, j), false, R);
        } else if (rc == ValueClass::Scalar) {
            // One evaluation of the scalar serves all elements. A zero divisor is reported at the
            // right operand, not at the operator node.
            const double s = e.eval(R);
            check_op(t, Pairing::matrix_scalar, illegal_matrix);
            for (int i = 1; i <= out.I; ++i)
                for (int j = 1; j <= out.J; ++j)
                    out(i, j) = binop_element(t, out(i, j), s, true, R);
        }
        return c;
    }
    if (lc == ValueClass::Array) Parse_Error(L, "What?");
    // Of the pairings left, this function handles a scalar before a matrix. For the others it
    // returns 0 with out untouched.
    if (lc != ValueClass::Scalar || rc != ValueClass::Matrix) return 0;
    const double s = e.eval(L);
    eval_matrix(e, out, R);
    check_op(t, Pairing::scalar_matrix, illegal_matrix);
    // The scalar is the left operand x, so 10 minus the row (1, 2) gives (9, 8).
    for (int i = 1; i <= out.I; ++i)
        for (int j = 1; j <= out.J; ++j) out(i, j) = binop_element(t, s, out(i, j), false, R);
    return 5;
}
