// The simplifier's entry, main loop and dispatch, and its rules for leaves,
// elementary functions, integrals, derivative operators, relations, powers and
// the special operators.

#include "expr/Simplifier.h"

#include <cmath>
#include <cstdint>

#include "control/PDEData.h"
#include "expr/Modifier.h"
#include "expr/Tree.h"
#include "runtime/NumericUtils.h"
#include "runtime/TraceStack.h"

namespace {

// A null pointer counts as not constant, so callers may test an operand that is absent. Zero has
// an operator of its own, so a test for realval alone leaves zero out, and several rules below
// depend on that difference.
bool is_constant(const Tree* t) {
    return t && (t->op == TreeOp::realzero || t->op == TreeOp::realval);
}
bool is_negation(const Tree* t) {
    return t && t->op == TreeOp::negateop;
}
bool has(const Tree* t, TreeOp op) {
    return t && t->op == op;
}

/// Node N over −u becomes −N(u): the negation node moves above N.
Tree* raise_negation(Tree* node) {
    // The caller must have checked that the left operand is a negation. For sin(-u) the sine node
    // takes u first and only then goes under the negation, since the other order would lose u. No
    // node is made or freed, but the root changes, so the caller has to keep the returned pointer.
    Tree* negation = node->left;
    node->left = negation->left;
    negation->left = node;
    return negation;
}

}  // namespace

Tree* Simplifier::simplify(Tree* tree, bool& changed) {
    TRACE_OWNER("Simplifier::simplify", m_.thread);
    if (!tree) return nullptr;
    const PDEData* problem = m_.problem();
    if (problem && problem->DONTSIMPLIFY) return tree;
    if (tree->bitflags & TreeFlags::DONTSIMPLIFY) return tree;
    return simplifier(tree, changed);
}

// The recursion is not traced: its depth is the tree's depth, which may pass
// the trace stack's limit on long generated sums; the entry is traced.
Tree* Simplifier::simplifier(Tree* p, bool& changed) {
    // Each round starts with a fresh `pass` flag, because `changed` may already be true from
    // earlier work and could not tell whether this round did anything.
    for (;;) {
        bool pass = false;
        for (int i = 1; i <= p->nleaf && i <= 3; ++i) {
            // The slot is a reference into the node, so a replacement made for an operand is
            // written straight back into the tree.
            Tree*& slot = p->operand(i);
            if (!slot) {
                // An absent operand stands for 0; filling it is not a change.
                slot = new Tree(TreeOp::realzero);
                slot->where = p->where;
            } else {
                // A counted change in an operand sets this node's `pass` too, so the node is
                // walked once more after its own rule has run.
                slot = simplifier(slot, pass);
            }
        }
        bool end_loop = false;
        // The rule runs after the operands, so it can rely on their simplified shape. It may
        // return a different node, which the next round then works on.
        p = apply_rule(p, pass, end_loop);
        if (pass) changed = true;
        // `end_loop` stops the repetition even when something was counted; derivative_rule sets it
        // for a tensor operand it leaves alone.
        if (!pass || end_loop) return p;
    }
}

// Dispatch goes in stages: single operators first, then the complex operators as a range of codes,
// then the vector operators, then the tensor components as a range. A rule that rewrites without
// setting `R` does not by itself cause another round.
Tree* Simplifier::apply_rule(Tree* p, bool& R, bool& end_loop) {
    switch (p->op) {
        case TreeOp::realval:
            if (p->val == 0.0) {
                // After this step a realval operand is known to be non-zero, which branch_rule
                // needs when it reads a constant condition.
                Tree::set_op(p, TreeOp::realzero);  // keeps the value, -0.0 too
                R = true;
            }
            return p;
        case TreeOp::negateop:
            return negations(p, R);
        case TreeOp::intpower:
            return intpowers(p, R);
        case TreeOp::square:
            return square_rule(p, R);
        case TreeOp::sqrt:
            return sqrt_rule(p, R);
        case TreeOp::abs:
        case TreeOp::cosop:
        case TreeOp::coshop:
        case TreeOp::sechop:
            return even_rule(p, R);
        case TreeOp::asinop:
        case TreeOp::atanop:
        case TreeOp::sinop:
        case TreeOp::tanop:
        case TreeOp::sinhop:
        case TreeOp::tanhop:
        case TreeOp::cothhop:
        case TreeOp::cschop:
        case TreeOp::erfop:
        case TreeOp::recipop:
        case TreeOp::signop:
            return odd_rule(p, R);
        case TreeOp::acosop:
        case TreeOp::erfcop:
        case TreeOp::expop:
        case TreeOp::log10op:
        case TreeOp::logop:
        case TreeOp::ustepf:
            return fold_rule(p, R);
        case TreeOp::transposop:
            if (p->left && p->left->valclass == ValueClass::Tensor) return transpose(p, R);
            return p;
        case TreeOp::addop:
            return sums(p, R);
        case TreeOp::subop:
            return differences(p, R);
        case TreeOp::mulop:
            return products(p, R);
        case TreeOp::divop:
            return quotients(p, R);
        case TreeOp::modop:
        case TreeOp::atan2op:
        case TreeOp::minop:
        case TreeOp::maxop:
        case TreeOp::urampf:
        case TreeOp::upulsef:
            return fold2_rule(p, R);
        case TreeOp::powerop:
            return powerfuns(p, R);
        case TreeOp::mulmulop:
            if (p->left->valclass == ValueClass::Tensor &&
                p->right->valclass == ValueClass::Tensor) {
                Tree::set_op(p, TreeOp::vdot);
                // Set before the call, so the change of operator is counted even if v_products
                // finds nothing to do.
                R = true;
                return v_products(p, R);
            }
            return p;
        case TreeOp::ltnop:
        case TreeOp::leqop:
        case TreeOp::equop:
        case TreeOp::neqop:
        case TreeOp::geqop:
        case TreeOp::gtrop:
        case TreeOp::logor:
        case TreeOp::logand:
            return relations(p, R);
        case TreeOp::integral:
        case TreeOp::bintegral:
            return integral_rule(p, R);
        case TreeOp::deriv:
        case TreeOp::vdiv:
        case TreeOp::grad:
        case TreeOp::vcurl:
        case TreeOp::del2:
            return derivative_rule(p, R, end_loop);
        // Returned here so that the range test for complex operators further down cannot pass them
        // to complex_values.
        case TreeOp::cargop:
        case TreeOp::cargop2:
            return p;
        case TreeOp::ifthen:
        case TreeOp::swageif:
        case TreeOp::rampif:
            return branch_rule(p, R);
        case TreeOp::nodexyz:
            return node_coordinate_rule(p);
        case TreeOp::sumop:
            return sum_rule(p, R);
        case TreeOp::subdef:
        case TreeOp::subref:
            return common_rule(p, R);
        default:
            break;
    }
    const int code = p->code();
    // The test compares numeric codes, so it depends on the order of the enumerators: an operator
    // placed between these two would be sent to complex_values. The tensor component range below
    // has the same dependence.
    if (code >= op_code(TreeOp::complexval) && code <= op_code(TreeOp::csqrtop2)) {
        return complex_values(p, R);
    }
    switch (p->op) {
        case TreeOp::vdot:
        case TreeOp::vcross:
        case TreeOp::vmul:
            return v_products(p, R);
        case TreeOp::vxcomp:
        case TreeOp::vycomp:
        case TreeOp::vzcomp:
            return v_select(p, R);
        case TreeOp::vector:
        case TreeOp::tensor:
        case TreeOp::vecleng:
        case TreeOp::vecleng2:
        case TreeOp::vncomp:
        case TreeOp::vtcomp:
            return vector_values(p, R);
        default:
            break;
    }
    if (code >= op_code(TreeOp::txxcomp) && code <= op_code(TreeOp::tzzcomp)) {
        return t_select(p, R);
    }
    return p;
}

// ---------------------------------------------------------------------------
// Functions of one operand

Tree* Simplifier::square_rule(Tree* p, bool& R) {
    Tree* x = p->left;
    if (is_constant(x)) {
        Tree::set_real(p, funeval(p, x->val));
    } else if (is_negation(x)) {
        // The sign vanishes in a square: sqr(-u) becomes sqr(u).
        p->left = Tree::take_leaf(x, 1);
    } else if (has(x, TreeOp::vector)) {
        // The square of a literal vector is its squared length, so only the operator changes and
        // the vector stays as operand.
        Tree::set_op(p, TreeOp::vecleng2);
    } else if (has(x, TreeOp::sqrt)) {
        // The inner call removes the square and the outer one the root, leaving u from
        // sqr(sqrt(u)).
        p = Tree::take_leaf(Tree::take_leaf(p, 1), 1);
    } else if (has(x, TreeOp::complexval)) {
        // sqr(a + ib) = (sqr(a) - sqr(b)) + i 2ab
        Tree* a = x->left;
        Tree* b = x->right;
        // Both parts are needed twice, so the product takes copies while the originals go under
        // the two squares. For 3 + 4i the real part is 9 - 16 = -7 and the imaginary part 2 * 12 =
        // 24. The complexval node is reused for the result, and the square above it is dropped
        // last.
        Tree* product = Tree::wrap(Tree::copy(a), TreeOp::mulop);
        product->right = Tree::copy(b);
        Tree* twice = Tree::wrap(new Tree(x->where, 2.0), TreeOp::mulop);
        twice->right = product;
        Tree* real = Tree::wrap(Tree::wrap(a, TreeOp::square), TreeOp::subop);
        real->right = Tree::wrap(b, TreeOp::square);
        x->left = real;
        x->right = twice;
        p = Tree::take_leaf(p, 1);
    } else {
        // Leaves before the common exit, so an untouched square is not counted as a change.
        return p;
    }
    R = true;
    return p;
}

Tree* Simplifier::sqrt_rule(Tree* p, bool& R) {
    Tree* x = p->left;
    if (is_constant(x)) {
        Tree::set_real(p, funeval(p, x->val));
        R = true;
    } else if (has(x, TreeOp::vecleng2)) {
        // Not counted.
        Tree::set_op(x, TreeOp::vecleng);
        p = Tree::take_leaf(p, 1);
    } else if (has(x, TreeOp::square)) {
        // Not counted.
        Tree::set_op(x, TreeOp::abs);
        // The root of a square is the absolute value, not u itself: for u = -3 the square is 9 and
        // its root 3. The inner node is relabelled first because it is the one that survives.
        p = Tree::take_leaf(p, 1);
    }
    return p;
}

// For functions with f(-u) = f(u), such as cos and abs, the negation is simply dropped and the
// function node stays the root.
Tree* Simplifier::even_rule(Tree* p, bool& R) {
    Tree* x = p->left;
    if (is_constant(x)) {
        Tree::set_real(p, funeval(p, x->val));
        R = true;
    } else if (is_negation(x)) {
        p->left = Tree::take_leaf(x, 1);
        R = true;
    }
    return p;
}

// For functions with f(-u) = -f(u), the sign moves above the node, so 1/(-u) becomes -(1/u). The
// negation is then the root, and the next round applies its own rule to it.
Tree* Simplifier::odd_rule(Tree* p, bool& R) {
    Tree* x = p->left;
    if (is_constant(x)) {
        Tree::set_real(p, funeval(p, x->val));
        R = true;
    } else if (is_negation(x)) {
        p = raise_negation(p);
        R = true;
    }
    return p;
}

// These functions have no sign identity applied here, so exp(-u) stays as it is and only a
// constant operand is folded. The value is computed as an argument, while the node still has the
// operator funeval needs.
Tree* Simplifier::fold_rule(Tree* p, bool& R) {
    if (is_constant(p->left)) {
        Tree::set_real(p, funeval(p, p->left->val));
        R = true;
    }
    return p;
}

Tree* Simplifier::fold2_rule(Tree* p, bool& R) {
    // Both operands must be constant; max(2, u) is left alone.
    if (is_constant(p->left) && is_constant(p->right)) {
        Tree::set_real(p, funeval2(p, p->left->val, p->right->val));
        R = true;
    }
    return p;
}

// ---------------------------------------------------------------------------
// Integrals and derivative operators

Tree* Simplifier::integral_rule(Tree* p, bool& R) {
    Tree* x = p->left;
    // Only a zero integrand folds. The integral of another constant depends on the size of the
    // region, which is not known from the tree.
    if (has(x, TreeOp::realzero)) {
        Tree::set_real(p, 0.0);
        R = true;
    } else if (is_negation(x)) {
        p = raise_negation(p);
        R = true;
    }
    return p;
}

Tree* Simplifier::derivative_rule(Tree* p, bool& R, bool& end_loop) {
    Tree* x = p->left;
    if (p->op == TreeOp::deriv && p->dc2 == 0 && has(x, TreeOp::coordop)) {
        // D of a coordinate: not counted.
        Tree::set_real(p, p->dc1 == x->index ? 1.0 : 0.0);
        return p;
    }
    if (is_constant(x) || has(x, TreeOp::nullvector)) {
        Tree::set_real(p, 0.0);
        R = true;
        return p;
    }
    if (is_negation(x)) {
        R = true;
        return raise_negation(p);
    }
    if (has(x, TreeOp::complex0)) {
        // The node is reused as a complex zero leaf, so its operands are freed and its derivative
        // fields and operand pointers cleared; otherwise it would still carry the directions of
        // the old derivative.
        Tree::free_leaves(p);
        Tree::set_op(p, TreeOp::complex0);
        p->dc1 = p->dc2 = p->dc3 = p->du1 = 0;
        p->index = 0;
        p->left = p->right = p->extra = nullptr;
        R = true;
        return p;
    }
    if (has(x, TreeOp::complexval)) {
        // D(a + ib) = D(a) + i D(b); the second D copies the node's fields.
        Tree* second = Tree::shallow_copy(p);
        second->left = x->right;
        p->left = x->left;
        x->left = p;
        x->right = second;
        R = true;
        return x;
    }
    const bool vector = has(x, TreeOp::vector);
    const bool tensor = has(x, TreeOp::tensor);
    if (vector || tensor) {
        Tree* result = p;
        switch (p->op) {
            case TreeOp::vdiv:
                result = m_.expand_vdiv(p);
                break;
            case TreeOp::del2:
                result = m_.del2vec(p);
                break;
            case TreeOp::deriv:
            case TreeOp::grad:
            case TreeOp::vcurl:
                if (tensor) {
                    // A tensor under these three operators has no expansion here. The node is kept
                    // and the loop ended, whatever its operands counted.
                    end_loop = true;
                    return p;
                }
                result = p->op == TreeOp::deriv  ? m_.dervec(p)
                         : p->op == TreeOp::grad ? m_.expand_grad(p)
                                                 : m_.expand_vcurl(p);
                break;
            default:
                break;
        }
        // The returned pointer tells whether an expansion took place: getting the same node back
        // counts as no change.
        if (result != p) R = true;
        return result;
    }
    if (p->op == TreeOp::vcurl && x->valclass == ValueClass::Scalar) {
        if (m_.dimension() != 2) Parse_Error(p, "Vector Argument Required");
        // The curl of a scalar s in the plane is the curl of (0, 0, s).
        Tree* lifted = new Tree(new Tree(x->where, 0.0), new Tree(x->where, 0.0), x);
        lifted->where = x->where;
        p->left = lifted;
        // Counting the lift brings another round, in which the curl meets a vector operand and can
        // be expanded.
        R = true;
    }
    return p;
}

// ---------------------------------------------------------------------------
// Relations and powers

Tree* Simplifier::relations(Tree* p, bool& R) {
    TRACE_OWNER("Simplifier::relations", m_.thread);
    Tree* a = p->left;
    Tree* b = p->right;
    if (is_constant(a) && is_constant(b)) {
        const double x = a->val;
        const double y = b->val;
        bool truth = false;
        switch (p->op) {
            case TreeOp::ltnop:
                truth = x < y;
                break;
            case TreeOp::leqop:
                truth = x <= y;
                break;
            case TreeOp::equop:
                truth = x == y;
                break;
            case TreeOp::neqop:
                truth = x != y;  // true when either is NaN
                break;
            case TreeOp::geqop:
                truth = x >= y;
                break;
            case TreeOp::gtrop:
                truth = x > y;
                break;
            case TreeOp::logor:
                // For the logical operators an operand holds only when it is greater than 0, so -1
                // counts as false, just like 0.
                truth = x > 0.0 || y > 0.0;
                break;
            default:  // logand
                truth = x > 0.0 && y > 0.0;
                break;
        }
        Tree::set_real(p, truth ? 1.0 : 0.0);
        R = true;
        return p;
    }
    // The logical operators are kept out because they test the sign of each operand, which
    // dropping two negations would reverse.
    const bool comparison = p->op != TreeOp::logor && p->op != TreeOp::logand;
    if (comparison && is_negation(a) && is_negation(b)) {
        // (-u) < (-v) is v < u.
        p->left = Tree::take_leaf(b, 1);
        p->right = Tree::take_leaf(a, 1);
        R = true;
        return p;
    }
    // Equal indices mean both sides stand for the same common expression, so the relation is
    // decided without its value: <=, = and >= hold, while <, > and <> do not.
    if (comparison && (has(a, TreeOp::subdef) || has(a, TreeOp::subref)) &&
        has(b, TreeOp::subref) && a->index == b->index) {
        const bool equal_holds =
            p->op == TreeOp::leqop || p->op == TreeOp::equop || p->op == TreeOp::geqop;
        Tree::set_real(p, equal_holds ? 1.0 : 0.0);
        R = true;
    }
    return p;
}

Tree* Simplifier::intpowers(Tree* p, bool& R) {
    TRACE_OWNER("Simplifier::intpowers", m_.thread);
    Tree* base = p->left;
    const int32_t n = p->index;
    // The order of these tests matters. A zero base with a positive exponent gives 0 here, while
    // 0^0 and negative exponents go on to int_power, ahead of the rules for non-constant bases.
    if (has(base, TreeOp::realzero) && n > 0) {
        Tree::set_real(p, 0.0);
    } else if (is_constant(base)) {
        // Also 0^0 = 1 and 0^-n = 1e300, as the evaluator's power gives them.
        Tree::set_real(p, int_power(base->val, n));
    } else if (n == 0) {
        Tree::set_real(p, 1.0);
    } else if (n == 1) {
        p = Tree::take_leaf(p, 1);
    } else if (n == 2) {
        // The exponent is now expressed by the operator, so the index that held it is reset to 0.
        Tree::set_op(p, TreeOp::square, 0);
    } else {
        return p;
    }
    R = true;
    return p;
}

Tree* Simplifier::powerfuns(Tree* p, bool& R) {
    TRACE_OWNER("Simplifier::powerfuns", m_.thread);
    Tree* a = p->left;
    Tree* b = p->right;
    // Both operands are non-zero constants here, since zero has its own operator. A zero base with
    // a whole exponent is handled further down: 0^2 turns into an integer power and then into 0.
    if (has(a, TreeOp::realval) && has(b, TreeOp::realval)) {
        const double x = a->val;
        const double y = b->val;
        const double value = std::pow(x, y);
        // A domain error (a negative base to a fractional power) or an
        // overflow of finite operands is an error of the script.
        const bool domain = std::isnan(value) && !std::isnan(x) && !std::isnan(y);
        const bool overflow = std::isinf(value) && std::isfinite(x) && std::isfinite(y);
        if (domain || overflow) Parse_Error(p, "Illegal Power Function");
        Tree::set_real(p, value);
        R = true;
        return p;
    }
    if (has(a, TreeOp::realval) && a->val == 1.0) {
        R = true;
        return Tree::take_leaf(p, 1);
    }
    // This comes before the complex case, so a complex base to the power 0 also becomes the real
    // constant 1.
    if (has(b, TreeOp::realzero)) {
        Tree::set_real(p, 1.0);
        R = true;
        return p;
    }
    if (a && a->valclass == ValueClass::Complex) {
        // a^b = cexp(b clog(a))
        Tree* product = Tree::wrap(b, TreeOp::mulop);
        product->right = Tree::wrap(a, TreeOp::clogop);
        Tree* result = Tree::wrap(product, TreeOp::cexpop);
        result->valclass = ValueClass::Complex;
        // Both operands now belong to the new tree, so they are detached before the old node is
        // deleted.
        p->left = p->right = nullptr;
        Tree::delete_node(p);
        R = true;
        return result;
    }
    if (has(b, TreeOp::realval)) {
        const double y = b->val;
        if (y == 1.0) {
            R = true;
            return Tree::take_leaf(p, 1);
        }
        if (y == 0.5) {
            Free_Tree(&p->right);
            Tree::set_op(p, TreeOp::sqrt);
            R = true;
            return p;
        }
        // The range is tested before the cast because converting a double outside the int32_t
        // range is undefined. A NaN exponent fails these comparisons too.
        if (y >= INT32_MIN && y <= INT32_MAX && y == std::trunc(y)) {
            Free_Tree(&p->right);
            Tree::set_op(p, TreeOp::intpower, static_cast<int32_t>(y));
            R = true;
            // Called at once so that the special exponents are settled in the same round: u^2.0
            // becomes an integer power with index 2 and then a square.
            return intpowers(p, R);
        }
    }
    return p;
}

// ---------------------------------------------------------------------------
// Special operators

Tree* Simplifier::branch_rule(Tree* p, bool& R) {
    if (p->op == TreeOp::ifthen) {
        // The condition is in `extra`, the value for true on the left and the one for false on the
        // right. Zero selects the right operand and a non-zero constant of either sign the left.
        if (has(p->extra, TreeOp::realzero)) {
            R = true;
            return Tree::take_leaf(p, 2);
        }
        if (has(p->extra, TreeOp::realval)) {
            R = true;
            return Tree::take_leaf(p, 1);
        }
    }
    // When both branches are the same tree the condition makes no difference, so it is dropped;
    // this also covers swageif and rampif.
    if (Tree::same_tree(p->left, p->right)) {
        R = true;
        return Tree::take_leaf(p, 1);
    }
    return p;
}

Tree* Simplifier::node_coordinate_rule(Tree* p) {
    // Not counted.
    const int k = p->index;
    Tree* point = p->left;
    // The index must name a coordinate the point has: with a two-coordinate point, k = 2 yields
    // the second one, while k = 3 leaves the node as it is.
    if (has(point, TreeOp::pointval) && k >= 1 && k <= 3 && k <= point->nleaf) {
        return Tree::take_leaf(Tree::take_leaf(p, 1), k);
    }
    return p;
}

Tree* Simplifier::sum_rule(Tree* p, bool& R) {
    // A non-zero constant summand is left to the evaluator.
    if (has(p->extra, TreeOp::realzero)) {
        Tree::set_real(p, 0.0);
        R = true;
    }
    return p;
}

Tree* Simplifier::common_rule(Tree* p, bool& R) {
    // The defined expression: a definition's operand, a reference's target.
    const Tree* defined = p->left;
    // Only a constant is taken over; any larger expression stays behind its definition or
    // reference.
    if (is_constant(defined)) {
        Tree::set_real(p, defined->val);
        R = true;
    }
    return p;
}
