// The simplifier's rules for complex values, vectors and tensors: operations
// on literal values are expanded into real formulas of their components,
// and the lifting walks bring literal values (or parameters defined as such)
// to the top of a tree where the operators allow.

#include <algorithm>

#include "control/PDEData.h"
#include "expr/Classifier.h"
#include "expr/Modifier.h"
#include "expr/Simplifier.h"
#include "expr/Tree.h"
#include "runtime/TraceStack.h"
#include "expr/Parameter.h"

namespace {

// Missing operands fail the test, so the walks and rules need no separate null checks.
bool has(const Tree* t, TreeOp op) {
    return t && t->op == op;
}
// Both forms of zero make the selections and lengths below collapse to a real 0.
bool is_zero_or_null(const Tree* t) {
    return has(t, TreeOp::realzero) || has(t, TreeOp::nullvector);
}

// Returns the tree it was given, so that a node can be built and placed in one expression. Without
// a place the position is left as it is.
Tree* placed(Tree* t, const Tree* place) {
    if (place) t->where = place->where;
    return t;
}
// The operands are linked, not copied; where a formula uses a part twice, the caller passes a copy
// for the second use.
Tree* binary(TreeOp op, Tree* l, Tree* r, const Tree* place) {
    Tree* t = new Tree(op);
    t->left = l;
    t->right = r;
    return placed(t, place);
}
Tree* unary(TreeOp op, Tree* x, const Tree* place) {
    return placed(Tree::wrap(x, op), place);
}
// Zero gets the realzero operator and not a constant holding 0.0, because the rules recognise a
// zero by its operator.
Tree* constant(double value, const Tree* place) {
    Tree* t = value == 0.0 ? new Tree(TreeOp::realzero) : new Tree(value);
    return placed(t, place);
}
Tree* complex_of(Tree* a, Tree* b, const Tree* place) {
    return binary(TreeOp::complexval, a, b, place);
}
/// sqr(a) + sqr(b)
Tree* square_sum(Tree* a, Tree* b, const Tree* place) {
    return binary(TreeOp::addop, unary(TreeOp::square, a, place), unary(TreeOp::square, b, place),
                  place);
}

/// A new literal value (vector or tensor) over n components.
Tree* literal(TreeOp op, Tree* const* parts, int n, const Tree* place) {
    // The new node takes over the parts, and n must not exceed 3, the number of operand slots. The
    // callers pass arrays of three.
    Tree* t = placed(new Tree(op), place);
    t->nleaf = static_cast<uint8_t>(n);
    for (int i = 1; i <= n; ++i) t->operand(i) = parts[i - 1];
    return t;
}

/// Each component c of a literal value becomes −c.
void negate_parts(Tree* t) {
    for (int i = 1; i <= t->nleaf; ++i) t->operand(i) = unary(TreeOp::negateop, t->operand(i), t);
}

/// A literal vector with at least n components, the missing ones 0.
void pad_vector(Tree* v, int n) {
    // A vector (a, b) asked for three components becomes (a, b, 0). The loop stops at 3 whatever n
    // is, and a vector that is long enough is not changed.
    for (int i = v->nleaf + 1; i <= n && i <= 3; ++i) v->operand(i) = constant(0.0, v);
    if (v->nleaf < n) v->nleaf = static_cast<uint8_t>(std::min(n, 3));
}

/// The size of a literal tensor: its rows and the longest row.
int tensor_size(const Tree* t) {
    // Two rows of which one has three components give size 3. Rows that are not literal vectors
    // count just as rows.
    int n = t->nleaf;
    for (int i = 1; i <= t->nleaf; ++i) {
        const Tree* row = t->operand(i);
        if (has(row, TreeOp::vector)) n = std::max<int>(n, row->nleaf);
    }
    return n;
}

/// Makes a literal tensor square of at least size n, the missing rows and
/// elements 0, so that no element beyond a row's count is ever read. False
/// (nothing changed) when a row is not a literal vector or null vector.
bool square_up(Tree* t, int n) {
    // The check runs over all the rows before anything is changed, so a refusal leaves the tensor
    // as it was.
    for (int i = 1; i <= t->nleaf; ++i) {
        const Tree* row = t->operand(i);
        if (!has(row, TreeOp::vector) && !has(row, TreeOp::nullvector)) return false;
    }
    // The size is the largest of the wanted size, the number of rows and the longest row, but at
    // most 3. With n = 0 the rows (a, b) and a null vector become (a, b) and (0, 0).
    n = std::min(std::max(n, tensor_size(t)), 3);
    for (int i = 1; i <= n; ++i) {
        Tree*& row = t->operand(i);
        if (i > t->nleaf || has(row, TreeOp::nullvector)) {
            // A null row is freed before its slot is reused. A slot beyond the row count holds no
            // row, so there is nothing to free.
            if (i <= t->nleaf) Free_Tree(&row);
            row = placed(new Tree(TreeOp::vector), t);
            // The count starts at 0 so that pad_vector fills the new row from its first component.
            row->nleaf = 0;
        }
        pad_vector(row, n);
    }
    t->nleaf = static_cast<uint8_t>(n);
    return true;
}

/// Exchanges the off-diagonal elements of a square literal tensor.
void exchange_off_diagonal(Tree* t) {
    // Starting j at i + 1 exchanges each pair once; a full loop would exchange it back. Every row
    // must have as many elements as there are rows, which the callers ensure with square_up.
    for (int i = 1; i <= t->nleaf; ++i) {
        for (int j = i + 1; j <= t->nleaf; ++j) {
            std::swap(t->operand(i)->operand(j), t->operand(j)->operand(i));
        }
    }
}

/// A one-operand node over its operand lifted by `walk`; the negation of a
/// literal of the sought shape becomes that literal with negated parts.
template <class Walk>
Tree* lift_negation(Tree* t, TreeOp shape, Walk walk) {
    // −(a, b) becomes (−a, −b), so the literal gets to the top. Over other one-operand operators
    // the node stays, with its lifted operand stored back.
    t->left = walk(t->left);
    if (t->op == TreeOp::negateop && has(t->left, shape)) {
        negate_parts(t->left);
        return Tree::take_leaf(t, 1);
    }
    return t;
}

/// The three operands of an IF node lifted by `walk`; other special
/// operators are left as they are.
template <class Walk>
Tree* lift_branches(Tree* t, Walk walk) {
    if (t->op == TreeOp::ifthen) {
        // The results are stored back because a walk may return a different root from the one it
        // was given.
        t->extra = walk(t->extra);
        t->left = walk(t->left);
        t->right = walk(t->right);
    }
    return t;
}

}  // namespace

// ---------------------------------------------------------------------------
// Shared helpers

int Simplifier::value_class(Tree* tree) {
    // A new classifier is set up for every call, so the answer follows the tree as it is now,
    // after any rewriting.
    Classifier classifier(m_);
    return static_cast<int>(classifier.classify_value(tree, ValueClass::Scalar));
}

// The report of changes is dropped, so a rule that wants to count this work sets R itself. The
// returned tree must replace the old one, since the root can change.
Tree* Simplifier::resimplify(Tree* tree) {
    bool changed = false;
    return simplify(tree, changed);
}

// A dot of two literal vectors is the vector-product rule's expansion of it.
Tree* Simplifier::dot(Tree* v, Tree* w, const Tree* place) {
    // Takes over both operands. If they do not both come out as literal vectors of equal length,
    // or as another pair that v_products can expand, the dot node itself is returned.
    Tree* d = binary(TreeOp::vdot, vectorize(v), vectorize(w), place);
    bool changed = false;
    return v_products(d, changed);
}

// Replaces a parameter by its definition if the definition lifts to the wanted shape, and
// otherwise gives back the leaf untouched. The shape and the walk belong together: the three walks
// pass themselves with the literal they look for.
Tree* Simplifier::lift_parameter(Tree* leaf, TreeOp shape, Tree* (Simplifier::*walk)(Tree*)) {
    const PDEData* problem = m_.problem();
    const Parameter* table = problem ? problem->definitions : nullptr;
    if (!table) return leaf;
    const int number = leaf->index;
    // The definition is looked up for the current region, so the same parameter may lift in one
    // region and stay a leaf in another.
    const Tree* definition = table->get(number, m_.region);
    if (!definition) return leaf;
    // A definition that refers to itself is not lifted again inside itself.
    if (std::find(lifting_.begin(), lifting_.end(), number) != lifting_.end()) return leaf;
    // lifting_ holds the parameters being expanded at the moment. If p is defined through q and q
    // through p, the walk from p enters q, finds p on the list and leaves that inner p as a leaf,
    // so the recursion ends.
    lifting_.push_back(number);
    // The walk rewrites its tree in place, so it works on a copy and the table's definition is not
    // altered.
    Tree* lifted = (this->*walk)(Tree::copy(definition));
    lifting_.pop_back();
    if (has(lifted, shape)) {
        Free_Tree(&leaf);
        return lifted;
    }
    // The attempt failed, and the expanded copy goes; the original leaf remains in the tree.
    Free_Tree(&lifted);
    return leaf;
}

// ---------------------------------------------------------------------------
// Complex values

Tree* Simplifier::complex_values(Tree* N, bool& R) {
    // Works in two halves: a complex value with a complex part is flattened, and an operation on a
    // literal complex value is replaced by real formulas of its parts a and b. The second half
    // needs both parts to be scalar and otherwise leaves the node alone.
    TRACE_OWNER("Simplifier::complex_values", m_.thread);
    const auto scalar = static_cast<int>(ValueClass::Scalar);
    if (N->op == TreeOp::complexval) {
        const auto complex = static_cast<int>(ValueClass::Complex);
        if (value_class(N->left) != complex && value_class(N->right) != complex) return N;
        // complex(a, b) = a + complex(0, 1)·b
        Tree* i = complex_of(constant(0.0, N), constant(1.0, N), N);
        // complex(complex(1, 2), 3) becomes complex(1, 2) + complex(0, 1)·3. Simplifying that sum
        // lets the complex rules gather it into one real and one imaginary part.
        Tree* sum = binary(TreeOp::addop, N->left, binary(TreeOp::mulop, i, N->right, N), N);
        N->left = N->right = nullptr;
        Free_Tree(&N);
        // The result is not used; the new nodes pass through the classifier before they are
        // simplified.
        value_class(sum);
        R = true;
        return resimplify(sum);
    }
    // The parts a and b: the operands of the two-operand forms, the parts of
    // the literal operand of the one-operand forms.
    Tree* a = nullptr;
    Tree* b = nullptr;
    // The operand count tells the two forms apart: with two operands the parts stand directly in
    // N, with one they are inside the literal below it.
    if (N->nleaf == 2) {
        a = N->left;
        b = N->right;
    } else {
        Tree* x = N->left;
        if (!has(x, TreeOp::complexval)) return N;
        a = x->left;
        b = x->right;
    }
    if (value_class(a) != scalar || value_class(b) != scalar) return N;
    // The parts are taken out of the nodes they were in.
    if (N->nleaf == 2) {
        // Emptying the slots lets the old nodes be freed at the end without the parts, which by
        // then belong to the result.
        N->left = N->right = nullptr;
    } else {
        N->left->left = N->left->right = nullptr;
    }
    Tree* result = nullptr;
    // Taking the real or imaginary part replaces the node but is not reported as a change; the
    // other rules here are.
    bool counted = true;
    switch (N->op) {
        case TreeOp::realpart:
            result = a;
            Free_Tree(&b);
            counted = false;
            break;
        case TreeOp::imagpart:
            result = b;
            Free_Tree(&a);
            counted = false;
            break;
        case TreeOp::cexpop:
        case TreeOp::cexpop2: {
            // exp(a)·(cos b + i sin b)
            Tree* sine = unary(TreeOp::sinop, Tree::copy(b), N);
            // b is needed twice, so the sine gets a copy and the cosine the original.
            Tree* turn = complex_of(unary(TreeOp::cosop, b, N), sine, N);
            result = binary(TreeOp::mulop, unary(TreeOp::expop, a, N), turn, N);
            break;
        }
        case TreeOp::conjg:
            result = complex_of(a, unary(TreeOp::negateop, b, N), N);
            break;
        case TreeOp::clogop:
        case TreeOp::clog2: {
            // ln|z| + i atan2(b, a)
            Tree* angle = binary(TreeOp::atan2op, Tree::copy(b), Tree::copy(a), N);
            // Here a and b themselves move into the modulus, since the angle was built from
            // copies.
            Tree* modulus = unary(TreeOp::sqrt, square_sum(a, b, N), N);
            result = complex_of(unary(TreeOp::logop, modulus, N), angle, N);
            break;
        }
        case TreeOp::cabsop:
        case TreeOp::cabs2:
            result = unary(TreeOp::sqrt, square_sum(a, b, N), N);
            // The class is set by hand, as the new root has not been through the classifier and a
            // magnitude is real.
            result->valclass = ValueClass::Scalar;
            break;
        case TreeOp::csqrtop:
        case TreeOp::csqrtop2: {
            // With m = |z|: sqrt((m + a)/2) + i sign(b) sqrt((m − a)/2)
            Tree* m = unary(TreeOp::sqrt, square_sum(Tree::copy(a), Tree::copy(b), N), N);
            // m and a occur in both roots; the copies go here and the originals into the real
            // part. For z = 3 + 4i, m is 5, so the parts are sqrt(8/2) = 2 and sqrt(2/2) = 1, and
            // (2 + i)² gives 3 + 4i again.
            Tree* lower = binary(TreeOp::subop, Tree::copy(m), Tree::copy(a), N);
            Tree* imaginary = binary(
                TreeOp::mulop, unary(TreeOp::signop, b, N),
                unary(TreeOp::sqrt, binary(TreeOp::mulop, lower, constant(0.5, N), N), N), N);
            Tree* upper = binary(TreeOp::addop, m, a, N);
            Tree* real = unary(TreeOp::sqrt, binary(TreeOp::mulop, upper, constant(0.5, N), N), N);
            result = complex_of(real, imaginary, N);
            break;
        }
        default:
            // No rule: the parts go back where they were.
            if (N->nleaf == 2) {
                N->left = a;
                N->right = b;
            } else {
                N->left->left = a;
                N->left->right = b;
            }
            return N;
    }
    // The parts were taken out above, so this frees just the operator node and, in the one-operand
    // form, the emptied literal.
    Free_Tree(&N);
    if (counted) R = true;
    return result;
}

// ---------------------------------------------------------------------------
// Vectors and tensors

Tree* Simplifier::vector_values(Tree* N, bool& R) {
    // Folds zero vectors, lengths and the normal and tangential selections of signed or zero
    // operands. A node that matches no case comes back unchanged with R untouched.
    TRACE_OWNER("Simplifier::vector_values", m_.thread);
    switch (N->op) {
        case TreeOp::vector:
        case TreeOp::tensor: {
            // One operand that is not the zero node is enough to keep the literal; if all are
            // zero, the node itself becomes the null vector.
            for (int i = 1; i <= N->nleaf; ++i) {
                if (!has(N->operand(i), TreeOp::realzero)) return N;
            }
            Tree::free_leaves(N);
            // The freed operands leave stale pointers behind, so the slots are cleared before the
            // node lives on as a leaf.
            N->left = N->right = N->extra = nullptr;
            Tree::set_op(N, TreeOp::nullvector);
            N->nleaf = 0;
            R = true;
            return N;
        }
        case TreeOp::vecleng:
        case TreeOp::vecleng2: {
            Tree* x = N->left = vectorize(N->left);
            if (is_zero_or_null(x)) {
                Tree::set_real(N, 0.0);
                R = true;
                return N;
            }
            // |−v| = |v|, so the sign is dropped.
            if (has(x, TreeOp::negateop)) {
                N->left = Tree::take_leaf(x, 1);
                R = true;
                return N;
            }
            if (!has(x, TreeOp::vector)) return N;
            for (int i = 1; i <= x->nleaf; ++i) {
                // Squaring the components gives a length for real numbers, so a component of
                // another class is reported as an error.
                if (value_class(x->operand(i)) != static_cast<int>(ValueClass::Scalar)) {
                    Parse_Error(x->operand(i), "Vector components must be scalar");
                }
            }
            Tree* sum = nullptr;
            for (int i = 1; i <= x->nleaf; ++i) {
                Tree* square = unary(TreeOp::square, x->operand(i), N);
                // The component now belongs to its square, so its old slot is emptied before the
                // vector is freed with N.
                x->operand(i) = nullptr;
                sum = sum ? binary(TreeOp::addop, sum, square, N) : square;
            }
            // A vector without components has length 0.
            if (!sum) sum = constant(0.0, N);
            // The two operators differ in the root alone: for (3, 4) vecleng gives sqrt(9 + 16) =
            // 5 and vecleng2 stays at 25.
            if (N->op == TreeOp::vecleng) sum = unary(TreeOp::sqrt, sum, N);
            Free_Tree(&N);
            R = true;
            return sum;
        }
        case TreeOp::vncomp:
        case TreeOp::vtcomp: {
            Tree* x = N->left;
            if (is_zero_or_null(x)) {
                Tree::set_real(N, 0.0);
                R = true;
                return N;
            }
            // The component of −v is the negated component of v: the negation node moves above the
            // selection, where the sign rules can go on with it.
            if (has(x, TreeOp::negateop)) {
                N->left = x->left;
                x->left = N;
                R = true;
                return x;
            }
            return N;
        }
        default:
            return N;
    }
}

Tree* Simplifier::v_select(Tree* N, bool& R) {
    TRACE_OWNER("Simplifier::v_select", m_.thread);
    if (is_zero_or_null(N->left)) {
        Tree::set_real(N, 0.0);
        R = true;
        return N;
    }
    Tree* x = N->left = vectorize(N->left);
    // The component number comes from the distance of the operator codes, so vxcomp, vycomp and
    // vzcomp must follow one another: vycomp gives 1 + 1 = 2.
    const int k = N->code() - op_code(TreeOp::vxcomp) + 1;
    // A component the literal value does not have is left to the classifier.
    if ((has(x, TreeOp::vector) || has(x, TreeOp::tensor)) && k <= x->nleaf) {
        R = true;
        // The inner call takes the literal out of the selection, the outer one takes component k
        // out of the literal; the other components are freed on the way.
        return Tree::take_leaf(Tree::take_leaf(N, 1), k);
    }
    return N;
}

Tree* Simplifier::t_select(Tree* N, bool& R) {
    TRACE_OWNER("Simplifier::t_select", m_.thread);
    if (is_zero_or_null(N->left)) {
        Tree::set_real(N, 0.0);
        R = true;
        return N;
    }
    Tree* x = N->left = tensorize(N->left);
    if (!has(x, TreeOp::tensor)) return N;
    // The nine selectors are counted row by row from txxcomp. Selector 5 gives i = 5/3 + 1 = 2 and
    // j = 5 % 3 + 1 = 3, the third element of the second row.
    const int selector = N->code() - op_code(TreeOp::txxcomp);
    const int i = selector / 3 + 1;
    const int j = selector % 3 + 1;
    // A row or element that the literal does not have leaves the selection standing and nothing is
    // read beyond the counts.
    if (i > x->nleaf) return N;
    Tree* row = x->operand(i) = vectorize(x->operand(i));
    if (!has(row, TreeOp::vector) || j > row->nleaf) return N;
    // The element is copied first because it still hangs in the tensor, which is freed with N.
    Tree* element = Tree::copy(row->operand(j));
    Free_Tree(&N);
    R = true;
    return element;
}

Tree* Simplifier::transpose(Tree* N, bool& R) {
    TRACE_OWNER("Simplifier::t_select", m_.thread);
    if (is_zero_or_null(N->left)) {
        Tree::set_real(N, 0.0);
        R = true;
        return N;
    }
    Tree* x = N->left = tensorize(N->left);
    // The size 0 asks for the tensor's own size. Squaring is needed because the exchange reads
    // both (i, j) and (j, i). For ((a, b), (c, d)) the result is ((a, c), (b, d)).
    if (!has(x, TreeOp::tensor) || !square_up(x, 0)) return N;
    exchange_off_diagonal(x);
    R = true;
    return Tree::take_leaf(N, 1);
}

// ---------------------------------------------------------------------------
// Vector products

Tree* Simplifier::v_products(Tree* N, bool& R) {
    // Expands dot, cross and component-wise products of literal operands. Operands that are not
    // literal, or two vectors with different counts, leave the node as it is.
    TRACE_OWNER("Simplifier::v_products", m_.thread);
    Tree* l = N->left;
    Tree* r = N->right;
    const bool is_dot = N->op == TreeOp::vdot;
    if (has(l, TreeOp::nullvector) || has(r, TreeOp::nullvector)) {
        R = true;
        if (is_dot) {
            Tree::set_real(N, 0.0);
            return N;
        }
        // The null operand itself is the result of a cross or component-wise product, which keeps
        // the vector shape; a dot product gives a real 0 above.
        return Tree::take_leaf(N, has(l, TreeOp::nullvector) ? 1 : 2);
    }
    if (has(l, TreeOp::tensor)) {
        if (has(r, TreeOp::vector)) {
            if (!is_dot) Parse_Error(N, "tensor <cross> vector is not implemented.");
            // The tensor must reach at least the length of the vector; vtdot then pads the vector
            // if the tensor is the larger one.
            if (!square_up(l, r->nleaf)) return N;
            // Both operands live on in the call below, so they are detached before the product
            // node is freed.
            N->left = N->right = nullptr;
            Free_Tree(&N);
            R = true;
            return vtdot(r, l, false);
        }
        if (has(r, TreeOp::tensor)) {
            if (!is_dot) Parse_Error(N, "tensor <cross> tensor is not implemented.");
            // Both factors are brought to one common size, because ttdot pairs every row of the
            // one with every column of the other.
            const int n = std::max(tensor_size(l), tensor_size(r));
            if (!square_up(l, n) || !square_up(r, n)) return N;
            N->left = N->right = nullptr;
            Free_Tree(&N);
            R = true;
            return ttdot(l, r);
        }
        return N;
    }
    if (has(l, TreeOp::vector) && has(r, TreeOp::tensor)) {
        if (!is_dot) Parse_Error(N, "vector <cross> tensor is not implemented.");
        if (!square_up(r, l->nleaf)) return N;
        N->left = N->right = nullptr;
        Free_Tree(&N);
        R = true;
        // For vector · tensor the sums run over the columns, hence the transposed form; tensor ·
        // vector above runs over the rows.
        return vtdot(l, r, true);
    }
    if (!has(l, TreeOp::vector) || !has(r, TreeOp::vector) || l->nleaf != r->nleaf) return N;
    const int n = l->nleaf;
    Tree* a[3] = {l->leaf(1), l->leaf(2), l->leaf(3)};
    Tree* b[3] = {r->leaf(1), r->leaf(2), r->leaf(3)};
    auto product = [N](Tree* x, Tree* y) { return binary(TreeOp::mulop, x, y, N); };
    Tree* result = nullptr;
    switch (N->op) {
        case TreeOp::vdot:
            // (L3·R3) + ((L2·R2) + (L1·R1))
            for (int i = 0; i < n; ++i) {
                Tree* term = product(a[i], b[i]);
                result = result ? binary(TreeOp::addop, term, result, N) : term;
            }
            break;
        case TreeOp::vcross:
            // In two dimensions the cross product is a single number: (1, 2) × (3, 4) gives 1·4 −
            // 2·3 = −2.
            if (n == 2) {
                result = binary(TreeOp::subop, product(a[0], b[1]), product(a[1], b[0]), N);
            } else if (n == 3) {
                Tree* c[3];
                // Each component occurs in two products. Over the three lines every original is
                // used once and its second use is a copy, so the slots of l and r can simply be
                // emptied afterwards.
                c[0] = binary(TreeOp::subop, product(a[1], b[2]), product(a[2], b[1]), N);
                c[1] = binary(TreeOp::subop, product(Tree::copy(a[2]), Tree::copy(b[0])),
                              product(a[0], Tree::copy(b[2])), N);
                c[2] = binary(TreeOp::subop, product(Tree::copy(a[0]), Tree::copy(b[1])),
                              product(Tree::copy(a[1]), b[0]), N);
                result = literal(TreeOp::vector, c, 3, N);
            } else {
                return N;
            }
            break;
        case TreeOp::vmul: {
            Tree* c[3];
            for (int i = 0; i < n; ++i) c[i] = product(a[i], b[i]);
            result = literal(TreeOp::vector, c, n, N);
            break;
        }
        default:
            return N;
    }
    // The components now live in the result.
    for (int i = 1; i <= n; ++i) l->operand(i) = r->operand(i) = nullptr;
    Free_Tree(&N);
    R = true;
    // The new vectors are simplified at once, while the sum of a dot product is returned as built.
    return is_dot ? result : resimplify(result);
}

// Takes over both operands and returns a vector whose component i is v · (row i of T). Exchanging
// T first turns its columns into rows. T must be square already.
Tree* Simplifier::vtdot(Tree* v, Tree* T, bool transposed) {
    TRACE_OWNER("Simplifier::vtdot", m_.thread);
    if (transposed) exchange_off_diagonal(T);
    const int n = T->nleaf;
    pad_vector(v, n);
    Tree* c[3];
    // dot consumes its operands and v is needed for every row, so copies are passed and the
    // originals are freed at the end.
    for (int i = 1; i <= n; ++i) c[i - 1] = dot(Tree::copy(v), Tree::copy(T->operand(i)), T);
    Tree* result = literal(TreeOp::vector, c, n, T);
    Free_Tree(&v);
    Free_Tree(&T);
    return result;
}

// Element (i, j) is row i of A · column j of B. Exchanging B first lets its columns be taken as
// rows. Both tensors must be square and of the same size, and both are freed here.
Tree* Simplifier::ttdot(Tree* A, Tree* B) {
    TRACE_OWNER("Simplifier::ttdot", m_.thread);
    exchange_off_diagonal(B);
    const int n = B->nleaf;
    Tree* rows[3];
    for (int i = 1; i <= n; ++i) {
        Tree* c[3];
        for (int j = 1; j <= n; ++j) {
            c[j - 1] = dot(Tree::copy(A->operand(i)), Tree::copy(B->operand(j)), B);
        }
        rows[i - 1] = literal(TreeOp::vector, c, n, B);
    }
    Tree* result = literal(TreeOp::tensor, rows, n, B);
    Free_Tree(&A);
    Free_Tree(&B);
    return result;
}

// ---------------------------------------------------------------------------
// Lifting walks

Tree* Simplifier::complexify(Tree* t) {
    // Tries to bring a literal complex value to the top of t, rewriting the tree in place; the
    // caller must use the returned root. Operators that cannot pass the value upwards keep it
    // where it is.
    TRACE_OWNER("Simplifier::complexify", m_.thread);
    if (!t) return t;
    if (static_cast<int>(t->group) > 7) Tree::illegal_op(t, "Expression Simplifier");
    switch (t->group) {
        case OpGroup::leafops:
            if (t->op == TreeOp::param)
                return lift_parameter(t, TreeOp::complexval, &Simplifier::complexify);
            return t;
        case OpGroup::unops:
            return lift_negation(t, TreeOp::complexval, [this](Tree* x) { return complexify(x); });
        case OpGroup::binops:
            t->left = complexify(t->left);
            t->right = complexify(t->right);
            // With both operands lifted, the arithmetic rules can merge them: complex(a, b) + s
            // becomes one complex value at the top.
            return resimplify(t);
        case OpGroup::complexops:
            if (t->op == TreeOp::complexval) {
                for (int i = 1; i <= 2; ++i) {
                    Tree*& part = t->operand(i);
                    part = complexify(part);
                    // Lifting may reveal that a part is itself complex, for instance through a
                    // parameter. A complex value needs real parts here, so that is an error.
                    if (has(part, TreeOp::complexval))
                        Tree::illegal_op(part, "Expression Simplifier");
                }
            }
            return t;
        case OpGroup::vectorops:
            if (t->op == TreeOp::vector) {
                // A vector stays on top, and the complex values are brought to the top of its
                // components instead.
                for (int i = 1; i <= t->nleaf; ++i) t->operand(i) = complexify(t->operand(i));
            }
            return t;
        case OpGroup::weirdops:
            return lift_branches(t, [this](Tree* x) { return complexify(x); });
        default:
            return t;
    }
}

Tree* Simplifier::tensorize(Tree* t) {
    TRACE_OWNER("Simplifier::tensorize", m_.thread);
    if (!t) return t;
    if (static_cast<int>(t->group) > 7) Tree::illegal_op(t, "Expression Simplifier");
    switch (t->group) {
        case OpGroup::leafops:
            if (t->op == TreeOp::param)
                return lift_parameter(t, TreeOp::tensor, &Simplifier::tensorize);
            return t;
        case OpGroup::unops:
            return lift_negation(t, TreeOp::tensor, [this](Tree* x) { return tensorize(x); });
        case OpGroup::binops:
            t->left = tensorize(t->left);
            t->right = tensorize(t->right);
            // A sum or difference of tensors is merged by the arithmetic rules, which work row by
            // row once both sides are literal.
            if (t->op == TreeOp::addop || t->op == TreeOp::subop) return resimplify(t);
            // s·T puts the factor into each row. The right operand is tested first, so with two
            // tensors the left one is distributed over the rows of the right one.
            if (t->op == TreeOp::mulop && has(t->right, TreeOp::tensor)) {
                return Tree::distribute_right(t);
            }
            // T·s and T/s are carried into the rows; a tensor in the divisor gets no such
            // treatment.
            if ((t->op == TreeOp::mulop || t->op == TreeOp::divop) &&
                has(t->left, TreeOp::tensor)) {
                return Tree::distribute_left(t);
            }
            return t;
        case OpGroup::complexops:
            Tree::illegal_op(t, "Expression Simplifier");
        case OpGroup::weirdops:
            return lift_branches(t, [this](Tree* x) { return tensorize(x); });
        default:
            return t;
    }
}

Tree* Simplifier::vectorize(Tree* t) {
    TRACE_OWNER("Simplifier::vectorize", m_.thread);
    if (!t) return t;
    if (static_cast<int>(t->group) > 7) Tree::illegal_op(t, "Expression Simplifier");
    switch (t->group) {
        case OpGroup::leafops:
            if (t->op == TreeOp::param)
                return lift_parameter(t, TreeOp::vector, &Simplifier::vectorize);
            return t;
        case OpGroup::unops:
            return lift_negation(t, TreeOp::vector, [this](Tree* x) { return vectorize(x); });
        case OpGroup::binops: {
            t->left = vectorize(t->left);
            t->right = vectorize(t->right);
            const bool left_vector = has(t->left, TreeOp::vector);
            const bool right_vector = has(t->right, TreeOp::vector);
            // Distribution is done here when exactly one factor is a vector. Two literal vectors
            // are left to the product rule, which forms their outer product.
            if (t->op == TreeOp::mulop && left_vector && !right_vector) {
                t = Tree::distribute_left(t);
            } else if (t->op == TreeOp::mulop && right_vector && !left_vector) {
                t = Tree::distribute_right(t);
            } else if (t->op == TreeOp::divop && left_vector) {
                t = Tree::distribute_left(t);
            }
            // Sums of lifted vectors are merged here, and the components produced by a
            // distribution are simplified as well.
            return resimplify(t);
        }
        case OpGroup::complexops:
            if (t->op == TreeOp::complexval) {
                t->left = vectorize(t->left);
                t->right = vectorize(t->right);
                Tree* v = t->left;
                Tree* w = t->right;
                // Both parts must be literal vectors to be paired. If one is not, the complex
                // value stays, with its lifted parts stored back.
                if (!has(v, TreeOp::vector) || !has(w, TreeOp::vector)) return t;
                // The shorter vector is filled up with zeros: complex((a, b), (c)) becomes
                // (complex(a, c), complex(b, 0)).
                const int n = std::max<int>(v->nleaf, w->nleaf);
                pad_vector(v, n);
                pad_vector(w, n);
                Tree* c[3];
                for (int i = 1; i <= n; ++i) {
                    c[i - 1] = complexify(complex_of(v->operand(i), w->operand(i), t));
                    // The components have moved into the new complex values, so both old slots are
                    // emptied before t is freed.
                    v->operand(i) = w->operand(i) = nullptr;
                }
                Tree* result = literal(TreeOp::vector, c, n, t);
                Free_Tree(&t);
                return result;
            }
            return t;
        case OpGroup::vectorops:
            if (t->op == TreeOp::vxcomp || t->op == TreeOp::vycomp || t->op == TreeOp::vzcomp) {
                t->left = tensorize(t->left);
                // Uses the same numbering by operator code as v_select, with 1 for vxcomp. A
                // component beyond the count leaves the selection in place.
                const int k = t->code() - op_code(TreeOp::vxcomp) + 1;
                if (has(t->left, TreeOp::vector) && k <= t->left->nleaf) {
                    return Tree::take_leaf(Tree::take_leaf(t, 1), k);
                }
            }
            return t;
        case OpGroup::weirdops:
            return lift_branches(t, [this](Tree* x) { return vectorize(x); });
        default:
            return t;
    }
}
