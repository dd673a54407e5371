// Vector, point, complex and string values: vector operators by dimension,
// the scalar results through the evaluator's own entry, complex arithmetic
// and conditionals, strings, and the surface function of a boundary piece
// (value and normal) on a straight line.

#include <cmath>
#include <string>

#include "EvalTestSupport.h"
#include "containers/DComplex.h"
#include "expr/EdgeDistance.h"
#include "mesh/Locator.h"
#include "runtime/BString.h"

using namespace eval_testing;

namespace {

// Each call allocates a fresh leaf, so operand trees share no nodes and can be released through
// their root alone.
Tree* num(double v) {
    return new Tree(v);
}

// With c left out the third operand is null, which gives a two-component vector; the 1-D checks
// pass null for b as well.
Tree* vec(Tree* a, Tree* b, Tree* c = nullptr) {
    return make(TreeOp::vector, ValueClass::Vector, a, b, c);
}

// The operands match those of a vector, but the value class is Point. That class decides the
// outcome in 3-D, where vecleng rejects a point although the 2-D case accepts one.
Tree* point(double x, double y, double z) {
    return make(TreeOp::pointval, ValueClass::Point, num(x), num(y), num(z));
}

/// A scalar operator of the vector group over one or two operands.
Tree* vop(TreeOp op, Tree* a, Tree* b = nullptr) {
    return make(op, ValueClass::Scalar, a, b);
}

/// The line through the origin along (3, 4)/5: signed distance positive on
/// the right of the direction, normal toward growing values.
class StraightLine : public EdgeDistance {
public:
    // At (1, 2) this gives 0.8 - 1.2 = -0.4, a point on the left of the direction.
    double locate(const DPoint3& p) const override { return 0.8 * p.x - 0.6 * p.y; }
    // The normal is the gradient of locate, constant along a straight line, so the query point is
    // not needed.
    void normal(DPoint3& out, const DPoint3&) const override { out = DPoint3{0.8, -0.6, 0}; }
};

// Runs expression trees at a bare point: the locator fields are written directly and no mesh is
// bound, so nothing but the dimension, the coordinates and the flags set in at() feeds the
// results.
class EvaluatorVectors : public EvalFixture {
public:
    /// An evaluator at (x, y, z) with no cell, in dimension dim.
    Evaluator& at(BorrowedEvaluator& e, int dim, double x = 0.5, double y = 0.25, double z = 0) {
        // The element and the problem each hold a dimension. Both are set so that they agree when
        // one test moves the same evaluator from 2-D to 3-D to 1-D.
        e->element.NDIM = static_cast<uint8_t>(dim);
        problem_->dimension = dim;
        e->locator = &e->element.locator;
        e->locator->x = x, e->locator->y = y, e->locator->z = z;
        // No side and no valid normal or tangent: the NORMAL and Tangential errors depend on this,
        // and a normal set for an earlier check must not carry over into the next dimension.
        e->locator->side = 0;
        e->locator->normal_ok = 0;
        e->locator->tangent_ok = 0;
        return *e;
    }
    // Takes ownership of t before anything can raise, so the tree is freed on every path and the
    // caller must not use it again.
    double scalar(BorrowedEvaluator& e, Tree* t) {
        TreePtr owned(t);
        place(t);
        return e->eval(t);
    }
    // Owns t in the same way, but returns the error text of the evaluation, which is empty if
    // nothing was raised.
    std::string scalar_error(BorrowedEvaluator& e, Tree* t) {
        TreePtr owned(t);
        place(t);
        return error_of([&] { e->eval(t); });
    }
};

TEST_F(EvaluatorVectors, ScalarResultsOfVectorOperatorsByDimension) {
    BorrowedEvaluator e(ctx_->index);
    at(e, 2);
    // 2-D: only x and y count.
    EXPECT_DOUBLE_EQ(scalar(e, vop(TreeOp::vecleng, vec(num(3), num(4)))), 5);
    // 9 + 16 = 25; counting the third component would give 169.
    EXPECT_DOUBLE_EQ(scalar(e, vop(TreeOp::vecleng2, vec(num(3), num(4), num(12)))), 25);
    EXPECT_DOUBLE_EQ(scalar(e, vop(TreeOp::vdot, vec(num(1), num(2)), vec(num(3), num(4)))), 11);
    // In 2-D the cross product is the single number 1*4 - 2*3 = -2.
    EXPECT_DOUBLE_EQ(scalar(e, vop(TreeOp::vcross, vec(num(1), num(2)), vec(num(3), num(4)))), -2);
    EXPECT_DOUBLE_EQ(scalar(e, vop(TreeOp::vecleng, point(6, 8, 99))), 10);
    // XCOMP of a literal vector reads its first operand only: the second
    // would raise if it were evaluated.
    Tree* failing = make(TreeOp::logop, ValueClass::Scalar, num(-1));
    EXPECT_DOUBLE_EQ(scalar(e, vop(TreeOp::vxcomp, vec(new Tree(TreeOp::coordop, 1), failing))),
                     0.5);
    EXPECT_EQ(scalar_error(e, vop(TreeOp::vzcomp, vec(num(1), num(2)))),
              "Expression Evaluator has encountered\nan ILLEGAL OPERATOR (Zcomp())");
    // A scalar operand is refused for its type; the next check passes a real vector and so gets as
    // far as the missing boundary.
    EXPECT_EQ(scalar_error(e, vop(TreeOp::vncomp, num(1))), "A Vector Value is required.");
    EXPECT_EQ(scalar_error(e, vop(TreeOp::vncomp, vec(num(1), num(2)))),
              "NORMAL must be Evaluated on a Boundary.");

    at(e, 3);
    EXPECT_DOUBLE_EQ(scalar(e, vop(TreeOp::vecleng, vec(num(2), num(3), num(6)))), 7);
    EXPECT_DOUBLE_EQ(scalar(e, vop(TreeOp::vzcomp, vec(num(2), num(3), num(6)))), 6);
    EXPECT_DOUBLE_EQ(
        scalar(e, vop(TreeOp::vdot, vec(num(1), num(2), num(3)), vec(num(4), num(5), num(6)))), 32);
    EXPECT_EQ(scalar_error(e, vop(TreeOp::vecleng, point(6, 8, 0))), "A Vector Value is required.");
    EXPECT_EQ(scalar_error(e, vop(TreeOp::vncomp, vec(num(1), num(2), num(3)))),
              "NORMAL() has been called, but it is unclear\nwhat reference surface is intended.");
    EXPECT_EQ(scalar_error(e, vop(TreeOp::vtcomp, vec(num(1), num(2), num(3)))),
              "Tangential is Ambiguous");
    // With a valid normal the tangential part is what is left of v.
    e->locator->nx = 0, e->locator->ny = 0, e->locator->nz = 1;
    // The flag makes the stored normal count, so the operators that just failed as ambiguous now
    // have a reference direction.
    e->locator->normal_ok = 1;
    EXPECT_DOUBLE_EQ(scalar(e, vop(TreeOp::vncomp, vec(num(3), num(4), num(5)))), 5);
    // Removing the normal part (0, 0, 5) from (3, 4, 5) leaves (3, 4, 0), whose length is also 5.
    EXPECT_DOUBLE_EQ(scalar(e, vop(TreeOp::vtcomp, vec(num(3), num(4), num(5)))), 5);

    at(e, 1);
    // The missing second operands are accepted because a 1-D result needs only the first
    // components: 3*4 = 12.
    EXPECT_DOUBLE_EQ(scalar(e, vop(TreeOp::vdot, vec(num(3), nullptr), vec(num(4), nullptr))), 12);
    EXPECT_DOUBLE_EQ(scalar(e, vop(TreeOp::vecleng2, vec(num(3), nullptr))), 9);
}

TEST_F(EvaluatorVectors, VectorValues) {
    BorrowedEvaluator e(ctx_->index);
    at(e, 2);
    DPoint3 v;
    struct Case {
        Tree* tree;
        DPoint3 value;
        // The code eval_vec_root returns for the kind of value found: 1 for a vector, 8 for a
        // point, 0 for a plain scalar, which lands in x with y and z zero.
        int value_class;
    };
    // 2 (1, 2) - (0.5, 1) / 0.5, -(x, y), point sums in the problem's dimension.
    Case cases[] = {
        {make(TreeOp::subop, ValueClass::Vector,
              make(TreeOp::mulop, ValueClass::Vector, num(2), vec(num(1), num(2))),
              make(TreeOp::divop, ValueClass::Vector, vec(num(0.5), num(1)), num(0.5))),
         {1, 2, 0},
         1},
        {make(TreeOp::negateop, ValueClass::Vector,
              vec(new Tree(TreeOp::coordop, 1), new Tree(TreeOp::coordop, 2))),
         {-0.5, -0.25, 0},
         1},
        {make(TreeOp::addop, ValueClass::Point, point(1, 2, 3), point(10, 20, 30)), {11, 22, 0}, 8},
        {make(TreeOp::ifthen, ValueClass::Vector, vec(num(1), num(1)), vec(num(2), num(2)), num(0)),
         {2, 2, 0},
         1},
        {num(4), {4, 0, 0}, 0},
    };
    // All cases write into the same v, so the scalar case also shows that the y of 2 left by the
    // conditional before it is cleared.
    for (Case& c : cases) {
        TreePtr owned(c.tree);
        place(c.tree);
        EXPECT_EQ(e->eval_vec_root(v, c.tree), c.value_class);
        EXPECT_EQ(v.x, c.value.x);
        EXPECT_EQ(v.y, c.value.y);
        EXPECT_EQ(v.z, c.value.z);
    }
    Tree* nested = vec(num(1), vec(num(2), num(3)));
    TreePtr owned(nested);
    place(nested);
    EXPECT_EQ(error_of([&] { e->eval_vec_root(v, nested); }), "Vector requires scalar components");
    // A null tree is not an error here; it returns 0, the same code as a scalar.
    EXPECT_EQ(e->eval_vec(v, nullptr), 0);
}

TEST_F(EvaluatorVectors, ComplexValues) {
    BorrowedEvaluator e(ctx_->index);
    at(e, 2);
    auto cx = [](double re, double im) {
        return make(TreeOp::complexval, ValueClass::Complex, num(re), num(im));
    };
    struct Case {
        Tree* tree;
        DComplex value;
    };
    // For example (1 + 2i)(3 + 4i) = (3 - 8) + (4 + 6)i = -5 + 10i, and 2 / 2i = -i. A real
    // operand acts as a complex number with no imaginary part, and the root of -4 is the one with
    // positive imaginary part, 2i.
    Case cases[] = {
        {make(TreeOp::mulop, ValueClass::Complex, cx(1, 2), cx(3, 4)), {-5, 10}},
        {make(TreeOp::divop, ValueClass::Complex, num(2), cx(0, 2)), {0, -1}},
        {make(TreeOp::subop, ValueClass::Complex, num(1), cx(3, 4)), {-2, -4}},
        {make(TreeOp::square, ValueClass::Complex, cx(1, 2)), {-3, 4}},
        {make(TreeOp::csqrtop, ValueClass::Complex, cx(-4, 0)), {0, 2}},
        {make(TreeOp::conjg, ValueClass::Complex, cx(1, 2)), {1, -2}},
        {make(TreeOp::ifthen, ValueClass::Complex, cx(1, 1), cx(2, 2), num(0)), {2, 2}},
    };
    for (Case& c : cases) {
        TreePtr owned(c.tree);
        place(c.tree);
        DComplex z;
        EXPECT_EQ(e->eval_complex_root(z, c.tree), 2);
        EXPECT_DOUBLE_EQ(z.re, c.value.re);
        EXPECT_DOUBLE_EQ(z.im, c.value.im);
    }
    // A scalar over the complex zero gives NaN parts, no report.
    Tree* zero = make(TreeOp::divop, ValueClass::Complex, num(1), cx(0, 0));
    TreePtr owned(zero);
    DComplex z;
    // Runs outside error_of, so an error raised by the zero divisor would fail the test instead of
    // being captured.
    e->eval_complex(z, zero);
    EXPECT_TRUE(std::isnan(z.re) && std::isnan(z.im));
    // The scalar operators reach the complex value through the same entry.
    EXPECT_DOUBLE_EQ(scalar(e, make(TreeOp::cabsop, ValueClass::Scalar, cx(3, 4))), 5);
}

TEST_F(EvaluatorVectors, StringsFollowTheCondition) {
    BorrowedEvaluator e(ctx_->index);
    at(e, 2);
    // The string nodes are given the addresses of these locals, which are declared before the
    // tree's owner and therefore outlive it.
    BString yes("yes"), no("no");
    Tree* a = new Tree(TreeOp::treestring, &yes);
    Tree* b = new Tree(TreeOp::treestring, &no);
    Tree* pick =
        make(TreeOp::ifthen, ValueClass::String, a, b,
             make(TreeOp::gtrop, ValueClass::Scalar, new Tree(TreeOp::coordop, 1), num(1)));
    TreePtr owned(pick);
    place(pick);
    // Here x is 0.5, so x > 1 is false and the second operand is chosen. The comparison is by
    // address: stringeval returns the string the node refers to, not a copy.
    EXPECT_EQ(e->stringeval(pick), &no);
    e->locator->x = 2;
    EXPECT_EQ(e->stringeval(pick), &yes);
    // extra holds the third operand, the condition; a comparison has no string value, so it is
    // reported as an illegal operator.
    EXPECT_EQ(error_of([&] { e->stringeval(pick->extra); }),
              "Expression Evaluator has encountered\nan ILLEGAL OPERATOR (" +
                  std::string(pick->extra->trap_name()) + ")");
}

TEST_F(EvaluatorVectors, SurfaceFunctionValueAndNormalOnAStraightLine) {
    BorrowedEvaluator e(ctx_->index);
    at(e, 2, 1.0, 2.0);
    StraightLine line;
    Tree* value = new Tree(TreeOp::cubicf);
    value->cubicp = static_cast<EdgeDistance*>(&line);
    Tree* normal = new Tree(TreeOp::cubicg);
    normal->cubicp = static_cast<EdgeDistance*>(&line);
    // This node is built without make, so its vector class has to be set by hand.
    normal->valclass = ValueClass::Vector;
    // Neither node owns its surface: the test frees the nodes alone.
    EXPECT_NEAR(e->eval(value), 0.8 - 1.2, 1e-15);
    DPoint3 n;
    EXPECT_EQ(e->eval_vec(n, normal), 1);
    EXPECT_EQ(n.x, 0.8);
    EXPECT_EQ(n.y, -0.6);
    // The surface is a local object, so both pointers are cleared before Free_Tree sees the nodes.
    value->cubicp = nullptr;
    normal->cubicp = nullptr;
    Free_Tree(value);
    Free_Tree(normal);
}

}  // namespace
