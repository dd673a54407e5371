// The simplifier's rules for negations, sums, differences, products and
// quotients: they give arithmetic its standard shape (signs outwards,
// constant factors leftmost, quotients on top, equal factors cancelled, x·x
// as sqr(x)) and carry the operations over literal complex values, vectors
// and tensors into their components.

#include <cmath>

#include "control/PDEData.h"
#include "expr/Modifier.h"
#include "expr/Simplifier.h"
#include "expr/Tree.h"
#include "runtime/ErrorEntries.h"
#include "runtime/TraceStack.h"

namespace {

/// The process-wide thresholds of safe division and of infinite results.
constexpr double tiny_value = 1e-300;
// The two thresholds are reciprocal, so a quotient cut off at a tiny divisor joins the ordinary
// one without a jump: a / 1e-300 and a · 1e300 agree.
constexpr double huge_value = 1e300;

// A null tree simply fails the test, so the rules may ask about an operand that is missing without
// checking it first.
bool has(const Tree* t, TreeOp op) {
    return t && t->op == op;
}
bool is_value(const Tree* t) {
    return has(t, TreeOp::realval);
}
// Zero has an operator of its own. A realval node whose val happens to be 0.0 does not match here,
// which is why quotients tests a divisor for both forms.
bool is_zero(const Tree* t) {
    return has(t, TreeOp::realzero);
}
bool is_negation(const Tree* t) {
    return has(t, TreeOp::negateop);
}
bool is_sum_or_difference(const Tree* t) {
    return has(t, TreeOp::addop) || has(t, TreeOp::subop);
}
bool is_coordinate(const Tree* t) {
    return has(t, TreeOp::coordop);
}
bool is_vector_or_tensor(const Tree* t) {
    return has(t, TreeOp::vector) || has(t, TreeOp::tensor);
}
bool is_literal_value(const Tree* t) {
    return has(t, TreeOp::complexval) || is_vector_or_tensor(t);
}
// Unlike the tests above, this one needs a non-null tree. It reads the class stored in the node
// and computes nothing.
bool is_lamdex(const Tree* t) {
    return t->rhsclass == RHSClass::Lamdex;
}

/// A new node of the operator over two operands, placed at `place`.
Tree* binary(TreeOp op, Tree* l, Tree* r, const Tree* place) {
    // The operands are linked in, not copied. A caller that uses a subtree in two places must pass
    // Tree::copy for one of them, or two parents would own the same node.
    Tree* t = new Tree(op);
    t->left = l;
    t->right = r;
    if (place) t->where = place->where;
    return t;
}

/// A new negation over the tree, at its place.
Tree* negated(Tree* t) {
    return Tree::wrap(t, TreeOp::negateop);
}

/// The node becomes a one-operand node of `op` over x; its other slots are
/// left to the caller.
void become_unary(Tree* node, TreeOp op, Tree* x) {
    // The old operand slots are overwritten, not freed, so the caller must have moved or freed
    // what they held. The differences rule, for instance, frees its zero left operand first.
    Tree::set_op(node, op);
    node->left = x;
    node->right = nullptr;
    node->extra = nullptr;
}

/// The node becomes `op` (binary) over l and r.
void become_binary(Tree* node, TreeOp op, Tree* l, Tree* r) {
    // As in become_unary, the previous operands are overwritten without being freed. The callers
    // pass subtrees that are already reachable through l, r or another node they hold.
    Tree::set_op(node, op);
    node->left = l;
    node->right = r;
}

/// Each component c of a literal value becomes −c.
void negate_components(Tree* t) {
    // Operands are numbered from 1 to nleaf, so the same loop serves complex values, vectors and
    // tensors. For a tensor the operands are its rows, and the negation goes over a whole row.
    for (int i = 1; i <= t->nleaf; ++i) t->operand(i) = negated(t->operand(i));
}

/// Operand k of a two-operand node alone survives; the node and the other
/// operand are freed.
Tree* keep(Tree* node, int k) {
    return Tree::take_leaf(node, k);
}

/// L ± R whose operands share operand `common` (1 or 2): N, now over the
/// other operands of L and R, takes the other's place in L's node, which is
/// returned; R's node and its copy of the shared operand are freed.
Tree* pull_common(Tree* N, int common) {
    // For (a·x) + (a·y) with common = 1, other is 2: N becomes x + y and moves into slot 2 of L's
    // node, giving a·(x + y). No new node is needed.
    Tree* l = N->left;
    Tree* r = N->right;
    const int other = 3 - common;
    N->left = l->operand(other);
    N->right = r->operand(other);
    // N owns this operand now. The slot must be emptied before R's node is freed, or the operand
    // would be freed with it.
    r->operand(other) = nullptr;
    Free_Tree(&r);
    l->operand(other) = N;
    return l;
}

/// The product N of a quotient x/y (operand `slot`) and another factor F:
/// F cancels against y, y², or yⁿ when it can; else the product moves into
/// the numerator, F keeping its side: L·(x/y) = (L·x)/y, (x/y)·R = (x·R)/y.
Tree* times_quotient(Tree* N, int slot) {
    // q is the quotient and f the other factor. The slot numbers are 1 and 2, so 3 − slot names
    // the opposite side.
    Tree* q = N->operand(slot);
    Tree* f = N->operand(3 - slot);
    Tree* y = q->right;
    // (x/y)·y = x: keep takes the quotient out of N and frees F, then take_leaf takes x out of the
    // quotient and frees y.
    if (Tree::same_tree(f, y)) return Tree::take_leaf(keep(N, slot), 1);
    // (x/sqr(w))·w = x/w: the square is replaced by its own operand, and F goes away with N's
    // node.
    if (has(y, TreeOp::square) && Tree::same_tree(f, y->left)) {
        q->right = Tree::take_leaf(y, 1);
        return keep(N, slot);
    }
    // (x/w³)·w = x/w²: the index drops from 3 to 2. A negative index works too, since x/w^−2·w is
    // x·w³, that is x/w^−3.
    if (has(y, TreeOp::intpower) && Tree::same_tree(f, y->left)) {
        y->index -= 1;
        return keep(N, slot);
    }
    // N is reused as the new numerator. It takes x into the slot where the quotient stood, so the
    // factors keep their order, and the quotient node becomes the root.
    N->operand(slot) = q->left;
    q->left = N;
    return q;
}

/// Component-wise L op R of two literal values with the same component
/// count; the result is L, R's node is freed.
Tree* componentwise(Tree* node, TreeOp op) {
    Tree* l = node->left;
    Tree* r = node->right;
    // R must have at least as many operands as L. The vector and tensor rules compare the counts
    // before they call this, and two complex values have two parts each.
    for (int i = 1; i <= l->nleaf; ++i) {
        l->operand(i) = binary(op, l->operand(i), r->operand(i), node);
        r->operand(i) = nullptr;
    }
    // L is the result, so it is detached before the node is freed. R's slots are empty by then,
    // and only its shell goes with the node.
    node->left = nullptr;
    Free_Tree(&node);
    return l;
}

/// complex(a, b) op R for + or − once R is simplified: a complex zero drops,
/// a complex R goes component-wise and a scalar R joins the real part; else
/// N as it is.
template <class IsScalar>
Tree* complex_with(Tree* N, TreeOp op, bool& R, IsScalar is_scalar) {
    // The left operand must be a literal complex value. The right one has to be simplified
    // beforehand, because its operator and value class choose the case.
    Tree* l = N->left;
    Tree* r = N->right;
    if (has(r, TreeOp::complex0)) {
        R = true;
        return keep(N, 1);
    }
    if (has(r, TreeOp::complexval)) {
        R = true;
        return componentwise(N, op);
    }
    if (is_scalar(r)) {
        // complex(a, b) − s = complex(a − s, b): the imaginary part stays as it is for both
        // operators.
        l->left = binary(op, l->left, r, N);
        N->left = N->right = nullptr;
        Free_Tree(&N);
        R = true;
        return l;
    }
    return N;
}

}  // namespace

// ---------------------------------------------------------------------------
// Negation

Tree* Simplifier::negations(Tree* N, bool& R) {
    // Moves a minus sign into the operand where it can be absorbed. R is set when something was
    // rewritten; over any other operand, a sum for example, the negation stays as it is and R is
    // left alone.
    TRACE_OWNER("Simplifier::negations", m_.thread);
    Tree* x = N->left;
    if (!x) return N;
    if (is_zero(x)) {
        Tree::set_real(N, 0.0);
    } else if (is_value(x)) {
        x->val = -x->val;
        N = keep(N, 1);
    } else if (is_negation(x)) {
        N = Tree::take_leaf(keep(N, 1), 1);
    } else if (has(x, TreeOp::subop)) {
        // −(u − v) = v − u, done by exchanging the two operands of the difference and dropping the
        // negation.
        Tree* a = x->left;
        x->left = x->right;
        x->right = a;
        N = keep(N, 1);
    } else if (has(x, TreeOp::mulop)) {
        // Both names are references to the product's slots, so assigning to them relinks the
        // factor in place. The sign goes into a factor that is a difference or a negation: −(a·(u
        // − v)) becomes a·(v − u). The nested call ends at once, since those two operands are
        // handled without further recursion.
        Tree*& b = x->right;
        Tree*& a = x->left;
        // The nested call's report is not needed, because R is set below for the whole rewrite.
        bool dummy = false;
        if (has(b, TreeOp::subop) || is_negation(b)) {
            b = negations(negated(b), dummy);
        } else if (has(a, TreeOp::subop) || is_negation(a)) {
            a = negations(negated(a), dummy);
        } else {
            return N;
        }
        N = keep(N, 1);
    } else if (has(x, TreeOp::complex0) || has(x, TreeOp::nullvector)) {
        // A complex zero and a null vector are their own negatives, so the sign just drops.
        N = keep(N, 1);
    } else if (is_literal_value(x)) {
        negate_components(x);
        N = keep(N, 1);
    } else {
        return N;
    }
    R = true;
    return N;
}

// ---------------------------------------------------------------------------
// Signs and factors of products and quotients

Tree* Simplifier::mult_signs(Tree* N, bool& did) {
    // Serves products and quotients alike, since a sign moves out of either operand in the same
    // way. The caller returns at once when did is true, so its other rules see operands without a
    // leading sign.
    TRACE_OWNER("Simplifier::mult_signs", m_.thread);
    Tree* l = N->left;
    Tree* r = N->right;
    did = true;
    // (−a)·(−b) = a·b and (−a)/(−b) = a/b: both signs go together, without an intermediate
    // negation on top.
    if (is_negation(l) && is_negation(r)) {
        N->left = Tree::take_leaf(l, 1);
        N->right = Tree::take_leaf(r, 1);
        return N;
    }
    if (is_negation(l)) {
        // (−a)·b = −(a·b): the negation node changes places with N and becomes the new root, so
        // nothing is allocated or freed.
        N->left = l->left;
        l->left = N;
        return l;
    }
    if (is_negation(r)) {
        N->right = r->left;
        r->left = N;
        return r;
    }
    did = false;
    return N;
}

// Removes one occurrence of F from the product in the given slot of P and puts the remaining
// factor in its place. False means that nothing was changed. F is only compared, so it may be
// another operand of the same tree, as it is when quotients passes the divisor.
bool Simplifier::cancel_factor(Tree* P, int slot, const Tree* F) {
    Tree* Q = P->operand(slot);
    if (!has(Q, TreeOp::mulop)) return false;
    if (Tree::same_tree(Q->left, F)) {
        P->operand(slot) = Tree::take_leaf(Q, 2);
        return true;
    }
    if (Tree::same_tree(Q->right, F)) {
        P->operand(slot) = Tree::take_leaf(Q, 1);
        return true;
    }
    // The search goes down through nested products. For (a·b)·c with F = b neither direct factor
    // matches, so it enters a·b, leaves a there, and the result is a·c. The right factor is
    // entered when the left one is not a product itself.
    if (has(Q->left, TreeOp::mulop)) return left_cancel(Q, F);
    if (has(Q->right, TreeOp::mulop)) return right_cancel(Q, F);
    return false;
}

// Searches operand 1 of P. With cancel_factor it forms a mutual recursion that goes one product
// deeper at each step.
bool Simplifier::left_cancel(Tree* P, const Tree* F) {
    TRACE_OWNER("Simplifier::left_cancel", m_.thread);
    return cancel_factor(P, 1, F);
}

// The same search for operand 2 of P.
bool Simplifier::right_cancel(Tree* P, const Tree* F) {
    TRACE_OWNER("Simplifier::right_cancel", m_.thread);
    return cancel_factor(P, 2, F);
}

// Pulls a shared factor or divisor out of a sum or difference, if the problem's switches allow it.
// When tried comes back true, both operands were products or both quotients, and the callers
// return the result without trying their later rules, even if nothing was pulled out.
Tree* Simplifier::factor_out(Tree* N, bool& R, bool& tried) {
    const PDEData* problem = m_.problem();
    Tree* l = N->left;
    Tree* r = N->right;
    tried = false;
    if (!problem) return N;
    if (problem->DOMULMUL && has(l, TreeOp::mulop) && has(r, TreeOp::mulop)) {
        tried = true;
        // The product rule distributes a product of this class over a sum, so factoring one out
        // here would be undone there and the two rules would alternate.
        if (is_lamdex(l) || is_lamdex(r)) return N;
        // The coordinate stays inside the sum and the common left factor goes out. A left factor
        // that is itself a coordinate is excluded, because products would distribute it over the
        // sum again.
        if (is_coordinate(l->right) && !is_coordinate(l->left) &&
            Tree::same_tree(l->left, r->left)) {
            // (a·x) ± (a·y) = a·(x ± y); L's node is the product.
            R = true;
            return pull_common(N, 1);
        }
        if (!is_coordinate(l->right) && Tree::same_tree(l->right, r->right)) {
            // (x·a) ± (y·a) = (x ± y)·a; a coordinate factor is left out, as
            // the product rule distributes it again and the two would cycle.
            R = true;
            return pull_common(N, 2);
        }
        return N;
    }
    if (problem->DODIVDIV && has(l, TreeOp::divop) && has(r, TreeOp::divop)) {
        tried = true;
        // A coordinate divisor is left out because quotients distributes it over a sum, which
        // would undo this step.
        if (!is_coordinate(l->right) && Tree::same_tree(l->right, r->right)) {
            // (x/d) ± (y/d) = (x ± y)/d
            R = true;
            return pull_common(N, 2);
        }
        return N;
    }
    return N;
}

// ---------------------------------------------------------------------------
// Sums

Tree* Simplifier::sums(Tree* N, bool& R) {
    // Rules are tried from the cheapest shape to the literal values, and the first match returns.
    // New component sums are not folded here; they are left as nodes for a later pass.
    TRACE_OWNER("Simplifier::sums", m_.thread);
    Tree* l = N->left;
    Tree* r = N->right;
    if (!l && !r) {
        Tree::set_real(N, 0.0);
        R = true;
        return N;
    }
    // A missing operand counts as zero, so the one that is present is the whole sum.
    if (!l || !r) {
        R = true;
        return keep(N, l ? 1 : 2);
    }
    // If both operands are negated, (−a) + (−b) first becomes (−b) − a, and the difference rule
    // then turns that into −(b + a).
    if (is_negation(l)) {
        // (−a) + R = R − a
        become_binary(N, TreeOp::subop, r, Tree::take_leaf(l, 1));
        R = true;
        return N;
    }
    if (is_negation(r)) {
        N->right = Tree::take_leaf(r, 1);
        Tree::set_op(N, TreeOp::subop);
        R = true;
        return N;
    }
    // A constant on the left can be neither the zero node nor a product or quotient, so the flag
    // skips the zero tests and the factoring. The literal rules further down still apply, as in 2
    // + complex(c, d).
    bool literal_left = false;
    if (is_value(l)) {
        if (is_value(r)) {
            Tree::set_real(N, l->val + r->val);
            R = true;
            return N;
        }
        if (is_zero(r)) {
            R = true;
            return keep(N, 1);
        }
        literal_left = true;  // on at the literal values
    }
    if (!literal_left) {
        if (is_zero(l)) {
            R = true;
            return keep(N, 2);
        }
        if (is_zero(r)) {
            R = true;
            return keep(N, 1);
        }
        bool tried = false;
        Tree* factored = factor_out(N, R, tried);
        if (tried) return factored;
    }
    if (!has(l, TreeOp::complexval)) {
        if (has(r, TreeOp::complexval)) {
            // L is simplified before it is classified, and the returned tree is stored back
            // because its root may have changed. If L is not scalar, the sum stays with the
            // simplified operand.
            l = N->left = resimplify(l);
            if (value_class(l) != static_cast<int>(ValueClass::Scalar)) return N;
            // L + complex(c, d) = complex(L + c, d)
            r->left = binary(TreeOp::addop, l, r->left, N);
            N->left = N->right = nullptr;
            Free_Tree(&N);
            R = true;
            return r;
        }
        if (has(l, TreeOp::vector)) {
            if (has(r, TreeOp::vector)) {
                // The counts have to agree, as componentwise pairs the operands of R by L's count.
                if (l->nleaf != r->nleaf) Parse_Error(N, "Incompatible vector dimensions");
                R = true;
                return componentwise(N, TreeOp::addop);
            }
            if (has(r, TreeOp::nullvector)) {
                R = true;
                return keep(N, 1);
            }
            return N;
        }
        if (has(l, TreeOp::nullvector)) {
            if (has(r, TreeOp::vector) || has(r, TreeOp::nullvector)) {
                R = true;
                return keep(N, 2);
            }
            return N;
        }
        if (has(l, TreeOp::tensor)) {
            // R may hide a tensor below other operators or behind a parameter. tensorize tries to
            // bring it to the top, and whatever it returns has to be stored back.
            if (!has(r, TreeOp::tensor)) r = N->right = tensorize(r);
            if (!has(r, TreeOp::tensor)) return N;
            if (l->nleaf != r->nleaf) Parse_Error(N, "Incompatible tensor dimensions");
            R = true;
            return componentwise(N, TreeOp::addop);
        }
        return N;
    }
    // complex(a, b) + R
    r = N->right = resimplify(r);
    // The class of R is asked for only after the two complex shapes have failed, which is why it
    // is passed as a function and not as a value.
    return complex_with(N, TreeOp::addop, R, [this](Tree* t) {
        return value_class(t) == static_cast<int>(ValueClass::Scalar);
    });
}

// ---------------------------------------------------------------------------
// Differences

Tree* Simplifier::differences(Tree* N, bool& R) {
    // Works like sums, with sign rules of its own. The result often needs another pass: complex(a,
    // b) − complex(c, d), for example, comes back as complex(a − c, b − d) with both differences
    // still to be folded.
    TRACE_OWNER("Simplifier::differences", m_.thread);
    Tree* l = N->left;
    Tree* r = N->right;
    if (!l && !r) {
        Tree::set_real(N, 0.0);
        R = true;
        return N;
    }
    // A missing left operand counts as zero, so the difference is −R.
    if (!l) {
        become_unary(N, TreeOp::negateop, r);
        R = true;
        return N;
    }
    if (!r) {
        R = true;
        return keep(N, 1);
    }
    bool literal_left = false;
    if (is_value(l)) {
        if (is_value(r)) {
            Tree::set_real(N, l->val - r->val);
            R = true;
            return N;
        }
        if (is_zero(r)) {
            R = true;
            return keep(N, 1);
        }
        literal_left = true;
    }
    if (!literal_left) {
        if (is_zero(l)) {
            // The zero must be freed first, because become_unary overwrites the left slot with R.
            Free_Tree(&N->left);
            become_unary(N, TreeOp::negateop, r);
            R = true;
            return N;
        }
        if (is_zero(r)) {
            R = true;
            return keep(N, 1);
        }
        if (is_negation(l)) {
            if (is_negation(r)) {
                // (−a) − (−b) = b − a
                N->left = Tree::take_leaf(r, 1);
                N->right = Tree::take_leaf(l, 1);
                R = true;
                return N;
            }
            // (−a) − R = −(a + R); the negation node goes on top.
            become_binary(N, TreeOp::addop, l->left, r);
            l->left = N;
            R = true;
            return l;
        }
    }
    // L − (−b) = L + b. This also covers a constant on the left, which skipped the block above.
    if (is_negation(r)) {
        N->right = Tree::take_leaf(r, 1);
        Tree::set_op(N, TreeOp::addop);
        R = true;
        return N;
    }
    // Two operands with different operators can neither share a factor by these rules nor be equal
    // trees, so the comparison of the operators saves the deeper tests.
    if (l->op == r->op) {
        bool tried = false;
        Tree* factored = factor_out(N, R, tried);
        if (tried) return factored;
        if (has(l, TreeOp::complexval)) {
            R = true;
            return componentwise(N, TreeOp::subop);
        }
        if (has(l, TreeOp::vector)) {
            if (l->nleaf != r->nleaf) Exec_Error("Incompatible vector dimensions");
            R = true;
            return componentwise(N, TreeOp::subop);
        }
        // u − u = 0. Complex values and vectors do not get this far; they were subtracted by
        // components above, so they keep their shape.
        if (Tree::same_tree(l, r)) {
            Tree::set_real(N, 0.0);
            R = true;
            return N;
        }
    }
    if (has(l, TreeOp::tensor)) {
        if (!has(r, TreeOp::tensor)) r = N->right = tensorize(r);
        if (has(r, TreeOp::tensor)) {
            if (l->nleaf != r->nleaf) Parse_Error(N, "Incompatible tensor dimensions");
            R = true;
            return componentwise(N, TreeOp::subop);
        }
    }
    // The two operands of the inner difference stay in their nodes; just the u on its left is
    // exchanged for a zero.
    if (has(l, TreeOp::subop) && Tree::same_tree(l->left, r)) {
        // (u − v) − u = 0 − v, which the next pass makes −v.
        Free_Tree(&l->left);
        l->left = new Tree(TreeOp::realzero);
        l->left->where = l->where;
        R = true;
        return keep(N, 1);
    }
    if (has(r, TreeOp::subop) && Tree::same_tree(l, r->left)) {
        // u − (u − v) = v
        R = true;
        return Tree::take_leaf(keep(N, 2), 2);
    }
    // Here the left operand of the subref is compared by address and not by same_tree: it has to
    // be the very node L.
    if (has(r, TreeOp::subref) && r->left == l) {
        Tree::set_real(N, 0.0);
        R = true;
        return N;
    }
    if (has(l, TreeOp::complexval)) {
        r = N->right = resimplify(r);
        return complex_with(N, TreeOp::subop, R, [this](Tree* t) {
            return value_class(t) == static_cast<int>(ValueClass::Scalar);
        });
    }
    if (has(r, TreeOp::complexval)) {
        l = N->left = resimplify(l);
        // This is tested before the class, so that a complex zero gives plain negated parts and no
        // differences with zero.
        if (has(l, TreeOp::complex0)) {
            // 0 − complex(c, d) = complex(−c, −d)
            negate_components(r);
            R = true;
            return keep(N, 2);
        }
        // s − complex(c, d) = complex(s − c, −d). For 5 − complex(2, 3) the parts are 5 − 2 and
        // −3; R's node is reused as the result.
        if (value_class(l) == static_cast<int>(ValueClass::Scalar)) {
            r->left = binary(TreeOp::subop, l, r->left, N);
            r->right = negated(r->right);
            N->left = N->right = nullptr;
            Free_Tree(&N);
            R = true;
            return r;
        }
        return N;
    }
    if (has(l, TreeOp::vector) && has(r, TreeOp::nullvector)) {
        R = true;
        return keep(N, 1);
    }
    // 0 − v = −v, with the sign put into the components so that the result stays a literal vector.
    if (has(l, TreeOp::nullvector) && has(r, TreeOp::vector)) {
        negate_components(r);
        R = true;
        return keep(N, 2);
    }
    return N;
}

// ---------------------------------------------------------------------------
// Products

Tree* Simplifier::products(Tree* N, bool& R) {
    // A ladder of rules in a fixed order: signs, zeros, constants, quotients, negative powers,
    // coordinates, constant factors, vectors, equal factors and complex values. The labels are
    // entry points into it, and a goto skips tests already known to fail for the operands at hand.
    TRACE_OWNER("Simplifier::products", m_.thread);
    // Only this rule's own rewrite counts: a pass in which only the operands
    // of a product changed is not reported upwards.
    R = false;
    bool did = false;
    N = mult_signs(N, did);
    if (did) {
        R = true;
        return N;
    }
    Tree* l = N->left;
    Tree* r = N->right;
    if (!l || !r) return N;
    auto parameter_like = [](const Tree* t) {
        return has(t, TreeOp::param) || has(t, TreeOp::stageparam) || has(t, TreeOp::fargop);
    };
    // A product with such an operand is left as it stands, even if the other factor is 0 or 1,
    // because this test comes before those rules. A leading sign has already been moved out.
    if (parameter_like(l) || parameter_like(r)) return N;
    // For this class the distribution over sums comes before every rule below; factor_out leaves
    // such products alone in return.
    if (is_lamdex(N)) {
        if (is_sum_or_difference(l)) {
            R = true;
            return Tree::distribute_left(N);
        }
        if (is_sum_or_difference(r)) {
            R = true;
            return Tree::distribute_right(N);
        }
    }
    if (is_zero(l) || is_zero(r)) {
        Tree::set_real(N, 0.0);
        R = true;
        return N;
    }
    // Zero times a vector stays a null vector: the null operand itself is the result, so the
    // vector shape is not lost.
    if (has(l, TreeOp::nullvector)) {
        R = true;
        return keep(N, 1);
    }
    if (has(r, TreeOp::nullvector)) {
        R = true;
        return keep(N, 2);
    }
    R = true;  // every alternative below but the last rewrites
    if (is_value(l)) {
        const double a = l->val;
        if (is_value(r)) {
            Tree::set_real(N, a * r->val);
            return N;
        }
        if (a == 1.0) return keep(N, 2);
        if (a == -1.0) {
            Free_Tree(&N->left);
            become_unary(N, TreeOp::negateop, r);
            return N;
        }
        // Two constants merge into the inner one: 2·(3·x) changes 3 to 6 and drops N, giving 6·x.
        if (has(r, TreeOp::mulop)) {
            if (is_value(r->right)) {
                r->right->val *= a;
                return keep(N, 2);
            }
            if (is_value(r->left)) {
                r->left->val *= a;
                return keep(N, 2);
            }
            // A constant times a product without a constant factor already has the standard shape,
            // so the rules in between are skipped and R ends up false.
            goto same_factors;
        }
        if (is_literal_value(r)) return Tree::distribute_right(N);
        if (has(r, TreeOp::divop)) goto quotient_right;
        if (has(r, TreeOp::intpower)) goto integer_powers;
        goto coordinate_left;
    }
    if (is_value(r)) {
        const double b = r->val;
        if (b == 1.0) return keep(N, 1);
        if (b == -1.0) {
            Free_Tree(&N->right);
            become_unary(N, TreeOp::negateop, l);
            return N;
        }
        // The mirror case: (3·x)·2 becomes 6·x. If the product has no constant factor, control
        // goes on to the rules below.
        if (has(l, TreeOp::mulop)) {
            if (is_value(l->right)) {
                l->right->val *= b;
                return keep(N, 1);
            }
            if (is_value(l->left)) {
                l->left->val *= b;
                return keep(N, 1);
            }
        }
        if (is_literal_value(l)) return Tree::distribute_left(N);
        goto quotient_left;
    }
quotient_right:
    if (has(r, TreeOp::divop)) return times_quotient(N, 2);
quotient_left:
    if (has(l, TreeOp::divop)) return times_quotient(N, 1);
integer_powers:
    // With w^−2·R the index becomes 2 and the operands change sides, giving R / w^2.
    if (has(l, TreeOp::intpower) && l->index < 0) {
        // w^−n · R = R / w^n
        l->index = -l->index;
        become_binary(N, TreeOp::divop, r, l);
        return N;
    }
    // L·w^−2 = L / w^2: the power is already on the right, so a new sign and a new operator are
    // enough.
    if (has(r, TreeOp::intpower) && r->index < 0) {
        r->index = -r->index;
        Tree::set_op(N, TreeOp::divop);
        return N;
    }
    // Two powers that are left now have no negative index; equal ones can still become a square.
    if (has(l, TreeOp::intpower) && has(r, TreeOp::intpower)) goto same_factors;
    if (has(l, TreeOp::intpower)) goto coordinate_right;
coordinate_left:
    // X·(u ± v) = X·u ± X·v for a coordinate X.
    if (is_coordinate(l) && is_sum_or_difference(r)) return Tree::distribute_right(N);
coordinate_right:
    if (is_coordinate(r)) {
        if (is_sum_or_difference(l)) return Tree::distribute_left(N);
        if (has(l, TreeOp::mulop)) goto constant_factors;
        if (is_vector_or_tensor(l)) return Tree::distribute_left(N);
        goto same_factors;
    }
constant_factors:
    // Moves a constant outwards, with N reused as the inner product. For (2·x)·(3·y) this gives
    // 2·(x·(3·y)); later passes make the inner part 3·(x·y) and then merge the constants to
    // 6·(x·y).
    if (has(l, TreeOp::mulop)) {
        Tree* u = l->left;
        Tree* v = l->right;
        if (is_value(u)) {
            // (u·v)·R = u·(v·R)
            become_binary(N, TreeOp::mulop, v, r);
            l->right = N;
            return l;
        }
        if (is_value(v)) {
            // (u·v)·R = v·(u·R)
            become_binary(N, TreeOp::mulop, u, r);
            l->left = v;
            l->right = N;
            return l;
        }
    }
    if (has(r, TreeOp::mulop)) {
        Tree* u = r->left;
        Tree* v = r->right;
        if (is_value(u)) {
            // L·(u·v) = u·(L·v)
            become_binary(N, TreeOp::mulop, l, v);
            r->right = N;
            return r;
        }
        if (is_value(v)) {
            // L·(u·v) = v·(u·L)
            become_binary(N, TreeOp::mulop, u, l);
            r->left = v;
            r->right = N;
            return r;
        }
    }
    // At least one operand is a product without a constant factor here. A vector or tensor on the
    // other side takes the product into its components.
    if (has(l, TreeOp::mulop) || has(r, TreeOp::mulop)) {
        if (is_vector_or_tensor(l)) return Tree::distribute_left(N);
        if (is_vector_or_tensor(r)) return Tree::distribute_right(N);
        goto same_factors;
    }
    if (has(l, TreeOp::vector)) {
        if (has(r, TreeOp::vector)) {
            // The outer product; components beyond an operand's count are 0.
            TextLoc where = l->where;
            where.extend_to(r->where);
            Tree* rows[3];
            for (int i = 1; i <= 3; ++i) {
                Tree* e[3];
                for (int j = 1; j <= 3; ++j) {
                    // The components are copied because each of them occurs in several elements;
                    // the originals are freed with N. For two vectors of two components the third
                    // row and the third column are zeros.
                    if (i <= l->nleaf && j <= r->nleaf) {
                        e[j - 1] = binary(TreeOp::mulop, Tree::copy(l->operand(i)),
                                          Tree::copy(r->operand(j)), nullptr);
                        e[j - 1]->where = where;
                    } else {
                        e[j - 1] = new Tree(TreeOp::realzero, where);
                    }
                }
                rows[i - 1] = new Tree(e[0], e[1], e[2]);
                rows[i - 1]->where = where;
            }
            Tree* t = new Tree(TreeOp::tensor, where);
            t->left = rows[0];
            t->right = rows[1];
            t->extra = rows[2];
            Free_Tree(&N);
            return t;
        }
        return Tree::distribute_left(N);
    }
    if (has(l, TreeOp::tensor)) return Tree::distribute_left(N);
    if (is_vector_or_tensor(r)) return Tree::distribute_right(N);
same_factors:
    // x·x = sqr(x): the left copy stays as the operand of the square and the right one is freed.
    if (Tree::same_tree(l, r)) {
        Free_Tree(&N->right);
        Tree::set_op(N, TreeOp::square);
        return N;
    }
    // Puts the complex value on the left, so the cases below need to look at one side. Complex
    // multiplication commutes, so it does no harm when both operands are complex.
    if (has(r, TreeOp::complexval)) {
        N->left = r;
        N->right = l;
        l = N->left;
        r = N->right;
    }
    if (has(l, TreeOp::complexval)) {
        if (has(r, TreeOp::complexval)) {
            // complex(a, b)·complex(c, d) = complex(a·c − b·d, a·d + b·c)
            Tree* a = l->left;
            Tree* b = l->right;
            Tree* c = r->left;
            Tree* d = r->right;
            // The original parts go into a·c and b·d, and copies go into the other two products,
            // so that no node has two parents. For complex(1, 2)·complex(3, 4) the parts come to 3
            // − 8 = −5 and 4 + 6 = 10.
            Tree* ac = binary(TreeOp::mulop, a, c, N);
            Tree* bd = binary(TreeOp::mulop, b, d, N);
            Tree* ad = binary(TreeOp::mulop, Tree::copy(a), Tree::copy(d), N);
            Tree* bc = binary(TreeOp::mulop, Tree::copy(b), Tree::copy(c), N);
            l->left = binary(TreeOp::subop, ac, bd, N);
            l->right = binary(TreeOp::addop, ad, bc, N);
            r->left = r->right = nullptr;
            N->left = nullptr;
            Free_Tree(&N);
            return l;
        }
        if (value_class(r) == static_cast<int>(ValueClass::Scalar)) return Tree::distribute_left(N);
    }
    // No rule applied, so the early assumption made before the constant rules is taken back.
    R = false;
    return N;
}

// ---------------------------------------------------------------------------
// Quotients

Tree* Simplifier::quotients(Tree* N, bool& R) {
    // Brings constants and cancelled factors out of a quotient and spreads it over literal values.
    // R is set when a rule applies and otherwise left as it came in, unlike in products, which
    // clears it first.
    TRACE_OWNER("Simplifier::quotients", m_.thread);
    bool did = false;
    N = mult_signs(N, did);
    if (did) {
        R = true;
        return N;
    }
    Tree* l = N->left;
    Tree* r = N->right;
    if (!l || !r) return N;
    if (has(r, TreeOp::complexval)) {
        // L / (c + id) = (L·(c − id)) / (c² + d²)
        Tree* conjugate = Tree::copy(r);
        // The conjugate is built from a copy, because the original parts c and d move into the new
        // divisor. For 1 / complex(3, 4) this gives 1·complex(3, −4) over sqr(3) + sqr(4), that is
        // 25.
        conjugate->right = negated(conjugate->right);
        Tree* c = r->left;
        Tree* d = r->right;
        r->left = r->right = nullptr;
        Free_Tree(&r);
        N->left = binary(TreeOp::mulop, l, conjugate, N);
        N->right =
            binary(TreeOp::addop, Tree::wrap(c, TreeOp::square), Tree::wrap(d, TreeOp::square), N);
        R = true;
        return N;
    }
    if (is_zero(l)) {
        Tree::set_real(N, 0.0);
        R = true;
        return N;
    }
    if (is_value(l)) {
        const double a = l->val;
        if (is_value(r)) {
            const double b = r->val;
            // For a divisor no larger than 1e-300 in magnitude the quotient is replaced by
            // ±a·1e300, with the sign taken from b and zero counted as positive. So 3/0 folds to
            // 3e300.
            Tree::set_real(N, std::fabs(b) > tiny_value ? a / b : (b < 0 ? -a : a) * huge_value);
            R = true;
            return N;
        }
        // With k found in either slot, 3 − k is the slot of y. Example: 6 / (2·y) = 3 / y.
        if (has(r, TreeOp::mulop) && (is_value(r->left) || is_value(r->right))) {
            // a / (k·y) = (a/k) / y
            const int k = is_value(r->left) ? 1 : 2;
            l->val = a / r->operand(k)->val;
            N->right = Tree::take_leaf(r, 3 - k);
            R = true;
            return N;
        }
        // Example: 6 / (2/y) = 3·y. The operator changes because y moves up into the numerator.
        if (has(r, TreeOp::divop) && is_value(r->left)) {
            // a / (k/y) = (a/k)·y
            l->val = a / r->left->val;
            N->right = Tree::take_leaf(r, 2);
            Tree::set_op(N, TreeOp::mulop);
            R = true;
            return N;
        }
        // Example: 6 / (y/2) = 12 / y.
        if (has(r, TreeOp::divop) && is_value(r->right)) {
            // a / (y/k) = (a·k) / y
            l->val = a * r->right->val;
            N->right = Tree::take_leaf(r, 1);
            R = true;
            return N;
        }
        return N;
    }
    if (has(l, TreeOp::mulop)) {
        // (a·b)/b = a: left_cancel searches the numerator for the whole divisor. After a success
        // the divisor has done its work and keep frees it; otherwise the quotient stays and none
        // of the rules below are tried.
        if (!left_cancel(N, r)) return N;
        R = true;
        return keep(N, 1);
    }
    if (has(l, TreeOp::complex0) || has(l, TreeOp::nullvector)) {
        R = true;
        return keep(N, 1);
    }
    if (has(l, TreeOp::complexval)) {
        if (value_class(r) != static_cast<int>(ValueClass::Scalar)) return N;
        R = true;
        return Tree::distribute_left(N);
    }
    if (is_vector_or_tensor(l)) {
        R = true;
        return Tree::distribute_left(N);
    }
    // A zero divisor can be the zero node or a constant node holding 0.0, so both forms are tested
    // before the reciprocal is taken.
    if (is_zero(r)) Parse_Error(N, "DIVIDE BY ZERO!");
    if (is_value(r)) {
        const double b = r->val;
        if (b == 0.0) Parse_Error(N, "DIVIDE BY ZERO!");
        R = true;
        if (b == 1.0) return keep(N, 1);
        // x / 4 = x·0.25: the divisor node is reused for the reciprocal, and the quotient becomes
        // a product.
        r->val = 1.0 / b;
        Tree::set_op(N, TreeOp::mulop);
        return N;
    }
    // (u ± v)/X = u/X ± v/X for a coordinate X; factor_out refuses to gather such a divisor again.
    if (is_coordinate(r) && is_sum_or_difference(l)) {
        R = true;
        return Tree::distribute_left(N);
    }
    // L / L = 1. Comparing the operators first avoids a walk over trees that cannot be equal, and
    // a subref counts when its left operand is the very node L.
    if ((r->op == l->op && Tree::same_tree(l, r)) || (has(r, TreeOp::subref) && r->left == l)) {
        Tree::set_real(N, 1.0);
        R = true;
        return N;
    }
    return N;
}
