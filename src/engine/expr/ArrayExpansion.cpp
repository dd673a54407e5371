// Element-wise expansion of ARRAY and MATRIX definitions into one scalar
// tree per element: sums, scalar multiples, element-wise functions,
// transposition and matrix-times-array products.

#include <utility>

#include "expr/Modifier.h"
#include "expr/ModifierDepth.h"
#include "expr/Tree.h"
#include "expr/TreeVector.h"
#include "runtime/ErrorEntries.h"
#include "expr/Parameter.h"

namespace {

// These four are the operators that binary expansion can split into one scalar tree per element.
// The matrix times array product is handled separately, and other operators end in an error there.
bool elementwise(TreeOp op) {
    return op == TreeOp::addop || op == TreeOp::subop || op == TreeOp::mulop || op == TreeOp::divop;
}

/// A shallow copy of the operator node for one element; the classes of the
/// whole array do not belong to it.
Tree* element_node(const Tree* node) {
    Tree* t = Tree::shallow_copy(node);
    t->rhsclass = RHSClass::NoRHSclass;
    t->valclass = ValueClass::Scalar;
    return t;
}

/// A new node of the operator over the two elements (taken); null when
/// either element is missing.
Tree* combine(const Tree* node, Tree* l, Tree* r) {
    if (!l || !r) {
        Free_Tree(&l);
        Free_Tree(&r);
        return nullptr;
    }
    Tree* t = element_node(node);
    t->left = l;
    t->right = r;
    return t;
}

/// The one-operand operator applied to the element (taken).
Tree* apply(const Tree* node, Tree* e) {
    // A missing element stays missing, so a gap in the operand shows up at the same place in the
    // result.
    if (!e) return nullptr;
    Tree* t = element_node(node);
    t->left = e;
    return t;
}

// Complex scalars may multiply or be added to a matrix in expand_matrix. The array expansion does
// not use this test and accepts the class Scalar alone.
bool scalar_like(ValueClass c) {
    return c == ValueClass::Scalar || c == ValueClass::Complex;
}

}  // namespace

// Recurses down to array references and builds the element trees on the way back up. The work is
// done in a local result that is handed to out at the very end, so an error part of the way leaves
// out as it was. A null tree returns early and also leaves out alone.
int Modifier::expand_array(treeVECTOR& out, const Tree* t) {
    if (!t) return static_cast<int>(ValueClass::Unknown);
    DepthGuard guard(depth);
    treeVECTOR result;
    switch (t->group) {
        case OpGroup::leafops: {
            if (t->op != TreeOp::arrayref) Tree::illegal_op(t, "Expression Analyzer");
            class Parameter* p = table();
            if (!p) Exec_Error("UNDEFINED PARAM");
            // A regional array in a region has that region's elements only;
            // none held there means the region was never locked.
            const treeVECTOR* elements = p->elements_in(t->index, region);
            // A null list is an error, but a list that is present and empty is accepted and
            // expands to no elements.
            if (!elements) Exec_Error("REGIONAL ARRAY ELEMENTS ARE NOT HELD");
            // The elements are copied because the callers build them into new trees, while the
            // parameter keeps its own.
            result.copy(*elements);
            break;
        }
        case OpGroup::unops: {
            treeVECTOR a;
            expand_array(a, t->left);
            result.resize(a.count, a.count);
            for (int i = 1; i <= a.count; ++i) {
                result[i] = apply(t, a[i]);
                // The tree now belongs to the new node, so its old slot is cleared before the
                // temporary vector goes out of scope.
                a[i] = nullptr;
            }
            break;
        }
        case OpGroup::binops: {
            const ValueClass l = t->left ? t->left->valclass : ValueClass::Unknown;
            const ValueClass r = t->right ? t->right->valclass : ValueClass::Unknown;
            if (elementwise(t->op) && l == ValueClass::Array && r == ValueClass::Array) {
                treeVECTOR a, b;
                expand_array(a, t->left);
                expand_array(b, t->right);
                // The counts must agree before the loop, which indexes both vectors by the same i.
                // Arrays (a, b) and (c, d) under addition then give the two trees a+c and b+d.
                if (a.count != b.count) Parse_Error(t, "ARRAY Length Mismatch");
                result.resize(a.count, a.count);
                for (int i = 1; i <= a.count; ++i) {
                    result[i] = combine(t, a[i], b[i]);
                    a[i] = b[i] = nullptr;
                }
            } else if (elementwise(t->op) && l == ValueClass::Array && r == ValueClass::Scalar) {
                treeVECTOR a;
                expand_array(a, t->left);
                result.resize(a.count, a.count);
                for (int i = 1; i <= a.count; ++i) {
                    // The new node takes ownership of its operand, so each element needs its own
                    // copy of the scalar tree; the tree in t remains intact.
                    result[i] = combine(t, a[i], Tree::copy(t->right));
                    a[i] = nullptr;
                }
            } else if (elementwise(t->op) && l == ValueClass::Scalar && r == ValueClass::Array) {
                treeVECTOR b;
                expand_array(b, t->right);
                result.resize(b.count, b.count);
                for (int i = 1; i <= b.count; ++i) {
                    // The scalar stays on the left, as subtraction and division need: s - (a, b)
                    // expands to s-a and s-b.
                    result[i] = combine(t, Tree::copy(t->left), b[i]);
                    b[i] = nullptr;
                }
            } else if (t->op == TreeOp::mulmulop && l == ValueClass::Matrix &&
                       r == ValueClass::Array) {
                treeVECTOR2D m;
                treeVECTOR b;
                expand_matrix(m, t->left);
                expand_array(b, t->right);
                // Every row must be as long as the array: a longer row would
                // be read past the array, a shorter one summed short.
                bool fits = m.count > 0;
                // The flag starts false for a matrix without rows, so that case is refused as
                // well. A single row of the wrong length is enough to fail.
                for (int i = 1; i <= m.count; ++i) fits = fits && m[i].count == b.count;
                if (!fits || b.count == 0) Parse_Error(t, "MATRIX/ARRAY Length Mismatch");
                result.resize(m.count, m.count);
                for (int i = 1; i <= m.count; ++i) {
                    treeVECTOR& row = m[i];
                    Tree* sum = nullptr;
                    bool missing = false;
                    // Builds the scalar product of row i and the array, with each later product
                    // placed left of the sum so far. Row (p, q) and array (x, y) give q*y + p*x.
                    for (int j = 1; j <= row.count; ++j) {
                        Tree* product = nullptr;
                        // The matrix element is used once and is moved into the product. The array
                        // element is needed again for the next row, so it is copied.
                        if (row[j] && b[j]) {
                            product = new Tree(TreeOp::mulop);
                            product->where = t->where;
                            product->left = row[j];
                            product->right = Tree::copy(b[j]);
                            row[j] = nullptr;
                        }
                        missing = missing || !product;
                        if (!sum) {
                            sum = product;
                        } else if (product) {
                            Tree* s = new Tree(TreeOp::addop);
                            s->where = t->where;
                            s->left = product;
                            s->right = sum;
                            sum = s;
                        }
                    }
                    // One missing factor makes the whole element missing. The partial sum is
                    // freed, since a tree without that term would look valid and give a different
                    // value.
                    if (missing) Free_Tree(&sum);
                    result[i] = sum;
                }
            } else {
                Tree::illegal_op(t, "Expression Analyzer");
            }
            break;
        }
        default:
            Tree::illegal_op(t, "Expression Analyzer");
    }
    out.take(result);
    return static_cast<int>(ValueClass::Array);
}

// Works like expand_array, on rows of trees: the result is local until the end, and out keeps its
// content if an error is raised or the tree is null.
int Modifier::expand_matrix(treeVECTOR2D& out, const Tree* t) {
    if (!t) return static_cast<int>(ValueClass::Unknown);
    DepthGuard guard(depth);
    treeVECTOR2D result;
    switch (t->group) {
        case OpGroup::leafops: {
            if (t->op != TreeOp::matrixref) Tree::illegal_op(t, "Expression Analyzer");
            class Parameter* p = table();
            if (!p) Exec_Error("UNDEFINED PARAM");
            const treeVECTOR2D* rows = p->rows_in(t->index, region);
            if (!rows) Exec_Error("REGIONAL MATRIX ELEMENTS ARE NOT HELD");
            result.copy(*rows);
            break;
        }
        case OpGroup::unops: {
            expand_matrix(result, t->left);
            if (t->op == TreeOp::transposop) {
                // All row lengths are checked before the first exchange, because the swaps index
                // rows by column numbers and must not run past a short row.
                for (int i = 1; i <= result.count; ++i) {
                    if (result[i].count != result.count)
                        Parse_Error(t, "Transpose requires a square MATRIX");
                }
                for (int i = 1; i <= result.count; ++i) {
                    // Stopping at k below i exchanges each pair across the diagonal once. Running
                    // over the full row would exchange each pair twice and restore the original
                    // order.
                    for (int k = 1; k < i; ++k) std::swap(result[i][k], result[k][i]);
                }
                break;
            }
            for (int i = 1; i <= result.count; ++i) {
                treeVECTOR& row = result[i];
                for (int k = 1; k <= row.count; ++k) row[k] = apply(t, row[k]);
            }
            break;
        }
        case OpGroup::binops: {
            const ValueClass l = t->left ? t->left->valclass : ValueClass::Unknown;
            const ValueClass r = t->right ? t->right->valclass : ValueClass::Unknown;
            const bool matrices = l == ValueClass::Matrix && r == ValueClass::Matrix;
            const bool right_scalar = l == ValueClass::Matrix && scalar_like(r);
            const bool left_scalar = scalar_like(l) && r == ValueClass::Matrix;
            if ((matrices || right_scalar) && !elementwise(t->op))
                Parse_Error(t, "Operator cannot be expanded by Element");
            // A scalar divided by a matrix is refused, while a matrix divided by a scalar passes
            // the test above and is expanded: M / 2 becomes M(i, k) / 2 for each element.
            if (left_scalar && (!elementwise(t->op) || t->op == TreeOp::divop))
                Parse_Error(t, "Operator cannot be expanded by Element");
            if (matrices) {
                treeVECTOR2D b;
                expand_matrix(result, t->left);
                expand_matrix(b, t->right);
                bool same = result.count == b.count;
                // Rows carry their own lengths, so equal row counts are not enough. The loop is
                // entered only when the counts agree, which keeps the index valid for b.
                for (int i = 1; same && i <= result.count; ++i)
                    same = result[i].count == b[i].count;
                if (!same) Parse_Error(t, "MATRIX Length Mismatch");
                for (int i = 1; i <= result.count; ++i) {
                    for (int k = 1; k <= result[i].count; ++k) {
                        // The slot in result is overwritten with the node that took its tree, so
                        // only the slot in b has to be cleared.
                        result[i][k] = combine(t, result[i][k], b[i][k]);
                        b[i][k] = nullptr;
                    }
                }
            } else if (right_scalar || left_scalar) {
                expand_matrix(result, right_scalar ? t->left : t->right);
                const Tree* scalar = right_scalar ? t->right : t->left;
                for (int i = 1; i <= result.count; ++i) {
                    for (int k = 1; k <= result[i].count; ++k) {
                        // The reference names the slot being replaced. The old tree is passed to
                        // combine before the new node is stored, so it is not lost, and the scalar
                        // is copied for each element because each node owns its operands.
                        Tree*& e = result[i][k];
                        e = right_scalar ? combine(t, e, Tree::copy(scalar))
                                         : combine(t, Tree::copy(scalar), e);
                    }
                }
            } else {
                Tree::illegal_op(t, "Expression Analyzer");
            }
            break;
        }
        default:
            Tree::illegal_op(t, "Expression Analyzer");
    }
    out.take(result);
    return static_cast<int>(ValueClass::Matrix);
}
