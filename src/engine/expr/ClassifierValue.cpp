// The classifier's value classes: the type check of script expressions.

#include <cstdint>

#include "control/PDEData.h"
#include "expr/Classifier.h"
#include "expr/Modifier.h"
#include "expr/Simplifier.h"
#include "runtime/TraceStack.h"
#include "expr/Parameter.h"

namespace {

using V = ValueClass;

/// A 10 × 10 table (left × 10 + right) of results; `Unknown` marks an
/// undefined pair.
struct ValueTable {
    // The row stride of 10 assumes class codes of at most 9; Vector times Matrix, for example, is
    // found at 1 × 10 + 5 = 15.
    uint8_t entry[100];
};

// Starts with each pair undefined and lets the rules fill in the meaningful ones, so a combination
// left out of a rule list is rejected by the type check. A rule needs at least its left and result
// codes, and a later rule overrides an earlier one for the same pair. The rule {3, 3, 0, 1, 2, 3}
// sets entries 30, 31, 32 and 33 to CxVector.
constexpr ValueTable make_table(std::initializer_list<std::initializer_list<int>> rules) {
    ValueTable t{};
    // 9 has to be the numeric code of `Unknown`, because value_binary compares the looked-up entry
    // with that name.
    for (int i = 0; i < 100; ++i) t.entry[i] = 9;
    for (const auto& r : rules) {
        const int* p = r.begin();
        // {left, result, right, right, ...}
        const int left = p[0];
        const int result = p[1];
        for (const int* q = p + 2; q != r.end(); ++q) t.entry[left * 10 + *q] = uint8_t(result);
    }
    return t;
}

// Codes: 0 Scalar, 1 Vector, 2 Complex, 3 CxVector, 4 Array, 5 Matrix,
// 6 Tensor, 7 String, 8 Point. The tables are asymmetric where the rules are.
constexpr ValueTable add_table = make_table({
    {0, 0, 0}, {0, 1, 1}, {0, 2, 2}, {0, 3, 3}, {0, 4, 4},          {0, 5, 5}, {1, 1, 0},
    {1, 1, 1}, {1, 3, 3}, {2, 2, 0}, {2, 2, 2}, {3, 3, 0, 1, 2, 3}, {4, 4, 0}, {4, 4, 4},
    {5, 5, 0}, {5, 5, 5}, {6, 6, 5}, {6, 6, 6}, {7, 7, 7},          {8, 8, 8},
});
// Vector times Vector is a Tensor here; the product of two vectors that yields a Scalar is vdot in
// value_vector. Order counts: Matrix times Array gives Array (entry 54), but Array times Matrix
// (entry 45) has no rule and is rejected.
constexpr ValueTable multiply_table = make_table({
    {0, 0, 0}, {0, 1, 1}, {0, 2, 2}, {0, 3, 3}, {0, 4, 4}, {0, 5, 5},    {0, 6, 6}, {1, 1, 0},
    {1, 6, 1}, {1, 3, 3}, {2, 2, 0}, {2, 2, 2}, {2, 3, 3}, {2, 5, 5},    {2, 6, 6}, {3, 3, 0, 1, 2},
    {4, 4, 0}, {4, 4, 4}, {5, 5, 0}, {5, 4, 4}, {5, 5, 5}, {6, 6, 0, 2},
});
// No rule has Vector, CxVector or Tensor as divisor, so dividing by one of them is rejected. A
// Vector divided by a Scalar, Complex or Matrix stays a Vector.
constexpr ValueTable divide_table = make_table({
    {0, 0, 0},
    {0, 2, 2},
    {0, 4, 4},
    {0, 5, 5},
    {1, 1, 0, 2, 5},
    {2, 2, 0},
    {2, 2, 2},
    {4, 4, 0, 4, 5},
    {5, 5, 0},
    {5, 5, 5},
    {6, 6, 0},
});

int code(V c) {
    return static_cast<int>(c);
}

V lookup(const ValueTable& t, V l, V r) {
    const int a = code(l);
    const int b = code(r);
    // Guards the index: with both codes at most 9 it can reach 9 × 10 + 9 = 99, the last entry.
    // Code 9 itself reads a row or column that no rule fills, so an unknown operand gives an
    // unknown result.
    if (a > 9 || b > 9) return V::Unknown;
    return static_cast<V>(t.entry[a * 10 + b]);
}

// Sets the node's class and returns the same value, so the two cannot differ. The stored copy
// matters later: a parameter leaf reads it from the root of its definition.
V store(Tree* node, V c) {
    node->valclass = c;
    return c;
}

}  // namespace

// Dispatches on the operator group and derives a node's class from those of its operands, which
// are classified first. The basis class is handed down unchanged, except into point coordinates
// and user-function calls, which restart with Scalar. A few paths return without storing and leave
// the class the node already had.
ValueClass Classifier::classify_value(Tree* tree, ValueClass basis) {
    TRACE_OWNER("Classifier::classify_value", m_.thread);
    if (!tree) return V::Unknown;
    switch (tree->group) {
        case OpGroup::leafops:
            switch (tree->op) {
                case TreeOp::varrayref:
                case TreeOp::garrayref:
                    // A reference without leaves means the whole array; one with leaves carries an
                    // index and yields a single element.
                    return store(tree, tree->nleaf == 0 ? V::Array : V::Scalar);
                case TreeOp::arrayref:
                    return store(tree, V::Array);
                case TreeOp::matrixref:
                    return store(tree, V::Matrix);
                case TreeOp::param:
                case TreeOp::stageparam: {
                    // Without a parameter table no definition can be looked up, so the class
                    // already on the node stands.
                    if (!table()) return tree->valclass;
                    int number = tree->index;
                    // Staged values are numbered consecutively from the base parameter: index 5 at
                    // stage 3 reads parameter 5 + 2 = 7, while stage 0 or 1 reads parameter 5
                    // itself.
                    if (tree->op == TreeOp::stageparam && m_.stage > 0) number += m_.stage - 1;
                    // Only the class stored on the definition's root is read. The definition is
                    // not walked here, so it must be classified before the expressions that use
                    // it. A parameter without a definition counts as Scalar.
                    const Tree* d = definition(number);
                    return store(tree, d ? d->valclass : V::Scalar);
                }
                case TreeOp::fargop:
                    // When no call frame matches, frame_class gives 0, which is the code of
                    // Scalar.
                    return store(tree, static_cast<V>(frame_class(tree)));
                case TreeOp::Lambda: {
                    const PDEData* p = m_.problem();
                    return store(tree, p && p->complex_eigenvalues ? V::Complex : V::Scalar);
                }
                case TreeOp::febasis:
                    // The one leaf where the basis argument takes effect: the same tree can be
                    // typed for scalar or for vector basis functions.
                    return store(tree, basis);
                case TreeOp::treestring:
                    return store(tree, V::String);
                default:
                    return store(tree, V::Scalar);
            }
        case OpGroup::unops: {
            const V c = classify_value(tree->leaf(1), basis);
            // The operand has been classified for its own checks and stored classes, but it has no
            // influence on this result.
            if (tree->op == TreeOp::arrayix) return store(tree, V::Scalar);
            // The square of a Vector is its dot product with itself, a single number. A squared
            // Complex falls through and stays Complex.
            if (tree->op == TreeOp::square && c == V::Vector) return store(tree, V::Scalar);
            // The absolute value of a complex number is its modulus.
            if (tree->op == TreeOp::abs && c == V::Complex) return store(tree, V::Scalar);
            return store(tree, c);
        }
        case OpGroup::binops:
            return value_binary(tree, basis);
        case OpGroup::integrops:
            // The operand is walked for its checks and to store the classes inside it; the
            // integral node keeps the class it already carries.
            classify_value(tree->leaf(1), basis);
            return tree->valclass;
        case OpGroup::derivops: {
            const V c = classify_value(tree->leaf(1), basis);
            switch (tree->op) {
                case TreeOp::grad:
                    // The gradient raises the rank by one, Scalar to Vector and Vector to Tensor;
                    // other classes pass through.
                    return store(tree, c == V::Scalar ? V::Vector : c == V::Vector ? V::Tensor : c);
                case TreeOp::vdiv:
                    // The divergence lowers the rank by one. In one dimension the result is Scalar
                    // whatever the operand's class, since there is just one component to
                    // differentiate.
                    if (c == V::Vector || m_.dimension() == 1) return store(tree, V::Scalar);
                    return store(tree, c == V::Tensor ? V::Vector : c);
                case TreeOp::vcurl:
                    return store(tree,
                                 c == V::Complex || c == V::CxVector ? V::CxVector : V::Vector);
                default:
                    return store(tree, c);
            }
        }
        case OpGroup::complexops:
            return value_complex(tree, basis);
        case OpGroup::vectorops:
            return value_vector(tree, basis);
        case OpGroup::weirdops:
            return value_special(tree, basis);
        default:
            Tree::illegal_op(tree, "Expression Classifier");
    }
}

// Types both operands, then looks the pair up in a table or tests it directly. A case that leaves
// `result` at Unknown ends in the shared rejection at the bottom; the others store and return on
// their own.
ValueClass Classifier::value_binary(Tree* node, ValueClass basis) {
    const V l = classify_value(node->leaf(1), basis);
    const V r = classify_value(node->leaf(2), basis);
    const int op = node->code();
    V result = V::Unknown;
    switch (node->op) {
        case TreeOp::addop:
        case TreeOp::subop:
            result = lookup(add_table, l, r);
            break;
        case TreeOp::mulop:
            result = lookup(multiply_table, l, r);
            break;
        case TreeOp::divop:
            result = lookup(divide_table, l, r);
            break;
        case TreeOp::powerop:
            if (l == V::Scalar && r == V::Scalar) return store(node, V::Scalar);
            if (l == V::Complex) return store(node, V::Complex);
            return node->valclass;
        case TreeOp::mulmulop:
            // Unlike mulop, which uses the table, this operator accepts only the pairs listed
            // here. Array with Array gives a single number, as an inner product does.
            if (l == V::Matrix && r == V::Matrix) return store(node, V::Matrix);
            if (l == V::Matrix && r == V::Array) return store(node, V::Array);
            if (l == V::Array && r == V::Array) return store(node, V::Scalar);
            if (l == V::Tensor && r == V::Tensor) return store(node, V::Tensor);
            // Two scalars suggest that the operator was meant as a power, so this pair gets a
            // message that points to ^ instead of the general rejection.
            if (l == V::Scalar && r == V::Scalar) {
                Parse_Error(node,
                            "Version 6 and later allow only ^ as the exponentiation operator.");
            }
            break;
        case TreeOp::divdivop:
            if (l == V::Array && r == V::Matrix) return store(node, V::Array);
            if (l == V::Matrix && r == V::Matrix) return store(node, V::Matrix);
            break;
        case TreeOp::muladdop:
            Tree::illegal_op(node, "Expression Classifier");
        default:
            // These operators take two scalars and give a scalar, so they need no table; the first
            // operand of another class is enough to reject the node.
            if (op == op_code(TreeOp::modop) || (op >= 122 && op <= 137)) {
                if (l != V::Scalar || r != V::Scalar) reject_nonscalar(node);
                return store(node, V::Scalar);
            }
            Tree::illegal_op(node, "Expression Classifier");
    }
    if (result == V::Unknown) reject_pair(l, r, node);
    return store(node, result);
}

ValueClass Classifier::value_complex(Tree* node, ValueClass basis) {
    if (node->op == TreeOp::complex0) return store(node, V::Complex);
    const V a = classify_value(node->leaf(1), basis);
    switch (node->op) {
        case TreeOp::complexval:
        case TreeOp::cexpop2:
        case TreeOp::clog2:
        case TreeOp::csqrtop2:
            // Leaf 1 was classified before the switch. Both classes are stored on the operands but
            // neither limits the result.
            classify_value(node->leaf(2), basis);
            return store(node, V::Complex);
        case TreeOp::realpart:
        case TreeOp::imagpart:
        case TreeOp::cargop:
        case TreeOp::cabsop: {
            (void)a;
            Simplifier simplifier(m_);
            // The operand is rewritten into complex form before a part of it is taken. The
            // returned tree may be a different one, so it replaces the operand and is classified
            // anew; `a` describes the tree before the rewrite.
            node->left = simplifier.complexify(node->left);
            if (classify_value(node->left, basis) != V::Complex) {
                Tree::illegal_op(node, "Expression Classifier");
            }
            return store(node, V::Scalar);
        }
        case TreeOp::cargop2:
        case TreeOp::cabs2: {
            const V b = classify_value(node->leaf(2), basis);
            // Here the complex number arrives as two separate operands, so each must be a plain
            // Scalar.
            if (a != V::Scalar || b != V::Scalar) Tree::illegal_op(node, "Expression Classifier");
            return store(node, V::Scalar);
        }
        case TreeOp::cexpop:
        case TreeOp::conjg:
        case TreeOp::clogop:
        case TreeOp::csqrtop:
            if (a != V::Complex) Tree::illegal_op(node, "Expression Classifier");
            return store(node, V::Complex);
        default:
            Tree::illegal_op(node, "Expression Classifier");
    }
}

ValueClass Classifier::value_vector(Tree* node, ValueClass basis) {
    if (node->op == TreeOp::nullvector || node->op == TreeOp::unormop) {
        return store(node, V::Vector);
    }
    const V e = classify_value(node->leaf(1), basis);
    const int op = node->code();
    switch (node->op) {
        case TreeOp::vector:
            // Leaf 1 was classified before the switch, hence the start at 2. The component classes
            // are stored but do not change the result.
            for (int i = 2; i <= node->nleaf; ++i) classify_value(node->leaf(i), basis);
            return store(node, V::Vector);
        case TreeOp::tensor:
            for (int i = 2; i <= node->nleaf; ++i) classify_value(node->leaf(i), basis);
            return store(node, V::Tensor);
        case TreeOp::vdot: {
            const V f = classify_value(node->leaf(2), basis);
            const Tree* right = node->leaf(2);
            // A literal zero on the right can stand for a zero vector or tensor, so it skips the
            // pair checks: a Tensor on the left gives Vector, anything else Scalar.
            if (right && right->op == TreeOp::realzero) {
                return store(node, e == V::Tensor ? V::Vector : V::Scalar);
            }
            if (e == V::Vector && f == V::Vector) return store(node, V::Scalar);
            if ((e == V::Vector && f == V::Tensor) || (e == V::Tensor && f == V::Vector)) {
                return store(node, V::Vector);
            }
            if (e == V::Tensor && f == V::Tensor) return store(node, V::Tensor);
            Tree::illegal_op(node, "Expression Classifier");
        }
        case TreeOp::vcross: {
            const V f = classify_value(node->leaf(2), basis);
            const bool zero = (node->leaf(1) && node->leaf(1)->op == TreeOp::realzero) ||
                              (node->leaf(2) && node->leaf(2)->op == TreeOp::realzero);
            if (!(e == V::Vector && f == V::Vector) && !zero) {
                Tree::illegal_op(node, "Expression Classifier");
            }
            // Below three dimensions the cross product has only the component normal to the plane,
            // which is returned as a Scalar.
            return store(node, m_.dimension() < 3 ? V::Scalar : V::Vector);
        }
        case TreeOp::vmul: {
            const V f = classify_value(node->leaf(2), basis);
            if (e != V::Vector || f != V::Vector) reject_pair(e, f, node);
            return store(node, V::Vector);
        }
        default:
            // Component selectors belong here: CoordMetric::build_coords registers codes 167 to
            // 169 for vector components and 174 to 182 for tensor components, so these ranges must
            // change together with it.
            if ((op >= 165 && op <= 171) || (op >= 174 && op <= 182)) {
                return store(node, V::Scalar);
            }
            Tree::illegal_op(node, "Expression Classifier");
    }
}

ValueClass Classifier::value_special(Tree* node, ValueClass basis) {
    switch (node->op) {
        case TreeOp::ifthen:
        case TreeOp::swageif:
        case TreeOp::rampif:
        case TreeOp::floorop:
        case TreeOp::ceilop: {
            if (classify_value(node->leaf(3), basis) != V::Scalar) reject_nonscalar(node);
            const V l = classify_value(node->leaf(1), basis);
            const V r = classify_value(node->leaf(2), basis);
            // Both alternatives need exactly the same class, as nothing is promoted here: Scalar
            // against Vector is rejected although add_table accepts that pair.
            if (l != r) reject_pair(l, r, node);
            return store(node, l);
        }
        case TreeOp::fuzzop:
        case TreeOp::fuzzdif:
            return store(node, classify_value(node->leaf(1), basis));
        case TreeOp::pointval:
        case TreeOp::movepoint:
            for (int i = 1; i <= node->nleaf; ++i) {
                // Coordinates are typed with a Scalar basis whatever the caller passed, since a
                // point is built from plain numbers.
                if (classify_value(node->leaf(i), V::Scalar) != V::Scalar) {
                    Parse_Error(node, "Scalar Argument Required");
                }
            }
            return store(node, V::Point);
        case TreeOp::nodexyz:
        case TreeOp::cubicf:
        case TreeOp::bxposop:
        case TreeOp::byposop:
        case TreeOp::bzposop:
            return store(node, V::Scalar);
        case TreeOp::cubicg:
            return store(node, V::Vector);
        case TreeOp::function: {
            // The argument classes go into a call frame, and the fargop leaves of the body read
            // them back through frame_class. Classes travel as uint8_t, the type the frames hand
            // out, and are turned back below. An absent body counts as Scalar.
            const uint8_t c = call_class(
                node,
                [this](Tree* a) { return static_cast<uint8_t>(classify_value(a, V::Scalar)); },
                [this](Tree* body) {
                    return static_cast<uint8_t>(body ? classify_value(body, V::Scalar) : V::Scalar);
                });
            return store(node, static_cast<V>(c));
        }
        case TreeOp::sumop:
            if (classify_value(node->leaf(3), basis) != V::Scalar) reject_nonscalar(node);
            return store(node, V::Scalar);
        case TreeOp::evalop:
            if (classify_value(node->leaf(1), basis) != V::Scalar) reject_nonscalar(node);
            return store(node, V::Scalar);
        case TreeOp::cylspec:
            for (int i = 1; i <= node->nleaf; ++i) {
                const Tree* t = node->leaf(i);
                // Only the operator of each argument is tested, so a parameter that holds a point
                // does not pass. The points are not classified here.
                if (!t || t->op != TreeOp::pointval) {
                    Parse_Error(node, "Cylinder arguments must be points or coordinates");
                }
            }
            return store(node, V::Scalar);
        default:
            Tree::illegal_op(node, "Expression Classifier");
    }
}
