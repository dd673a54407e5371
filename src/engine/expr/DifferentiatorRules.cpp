// The differentiator's rules of complex, vector and special operators, the
// replacement of explicit derivative nodes and the gradients.

#include <algorithm>

#include "control/PDEData.h"
#include "expr/Classifier.h"
#include "expr/Differentiator.h"
#include "expr/DifferentiatorBuild.h"
#include "expr/Modifier.h"
#include "expr/ModifierDepth.h"
#include "expr/Simplifier.h"
#include "expr/Tree.h"
#include "runtime/TraceStack.h"

using namespace differentiator_build;

// ---------------------------------------------------------------------------
// Complex operators

void Differentiator::differ_complex(Tree*& slot, int selector) {
    // Where a rule wraps or replaces the node, the slot is relinked before derive runs on the
    // parts, so an error raised halfway still leaves one complete tree for its owner to free.
    Tree* p = slot;
    switch (p->op) {
        case TreeOp::complex0:
            return;
        case TreeOp::complexval:
            derive(p->left, selector);
            derive(p->right, selector);
            return;
        case TreeOp::realpart:
        case TreeOp::imagpart:
        case TreeOp::conjg:
            derive(p->left, selector);
            return;
        case TreeOp::cexpop: {
            // Cexp(z)′ = Cexp(z)·z′
            Tree* z = Tree::copy(p->left);
            // The node itself becomes the left factor and only the copied exponent is derived.
            // Deriving p->left instead would change the exponential that the product still needs.
            slot = binary(TreeOp::mulop, p, z, p);
            derive(slot->right, selector);
            return;
        }
        case TreeOp::cexpop2: {
            // Cexp2(a, b)·Complex(a′, b′)
            Tree* z = binary(TreeOp::complexval, Tree::copy(p->left), Tree::copy(p->right), p);
            // z hangs in the product before its two parts are derived in place, while p keeps the
            // undifferentiated ones.
            slot = binary(TreeOp::mulop, p, z, p);
            derive(z->left, selector);
            derive(z->right, selector);
            return;
        }
        case TreeOp::cargop: {
            // Carg(complex(a, b)) = atan2(b, a)
            if (!p->left || p->left->op != TreeOp::complexval) cannot(p);
            Tree* z = Tree::take_leaf(p, 1);
            Tree::set_op(z, TreeOp::atan2op);
            // complexval holds the real part first but atan2 takes the imaginary part first:
            // Carg(complex(3, 4)) becomes atan2(4, 3), whose own rule then does the work.
            std::swap(z->left, z->right);
            slot = z;
            derive(slot, selector);
            return;
        }
        case TreeOp::cabsop:
            if (!p->left || p->left->op != TreeOp::complexval) cannot(p);
            return differ_vlength(slot, p->left, selector, false);
        case TreeOp::cabs2:
            // The modulus of its own two operands.
            return differ_vlength(slot, p, selector, false);
        case TreeOp::csqrtop: {
            if (!p->left || p->left->op != TreeOp::complexval) cannot(p);
            bool changed = false;
            Simplifier simplifier(m_);
            // The root has no direct rule here: the simplifier has to rewrite it as an explicit
            // complexval, whose two parts are then derived. The slot takes the result before the
            // check, so a refusal leaves the current tree in place.
            slot = simplifier.simplify(p, changed);
            if (!changed || slot->op != TreeOp::complexval) cannot(slot);
            derive(slot->left, selector);
            derive(slot->right, selector);
            return;
        }
        default:
            cannot(p);
    }
}

void Differentiator::differ_vlength(Tree*& slot, Tree* components, int selector, bool squared) {
    TRACE_OWNER("Differentiator::differ_vlength", m_.thread);
    // (Σ cᵢ·cᵢ′)/|v| or 2·(Σ cᵢ·cᵢ′); the components are the operands of
    // `components`, which is the node itself or its operand.
    Tree* p = slot;
    // The length is copied while the components are untouched, because the products below
    // overwrite them. The squared form needs no divisor.
    Tree* length = squared ? nullptr : Tree::copy(p);
    Tree* holder = components;
    if (holder != p) {
        holder = Tree::take_leaf(p, 1);
        slot = holder;
    }
    const int n = holder->nleaf;
    Tree* products[3] = {};
    for (int i = 1; i <= n && i <= 3; ++i) {
        Tree*& c = holder->operand(i);
        if (!c) continue;
        c = binary(TreeOp::mulop, c, Tree::copy(c), c);
        // Each component c becomes c·c and the product is remembered, so that deriving its right
        // factor later gives c·c′. For components a = 3 and b = 4 the result is (3·a′ + 4·b′)/5,
        // or 2·(3·a′ + 4·b′) when squared.
        products[i - 1] = c;
    }
    Tree* sum = nullptr;
    if (n <= 1) {
        // A single product stands alone as the sum. An empty holder gives a zero, which is built
        // first because it still reads the holder's source place.
        sum = n == 1 ? Tree::take_leaf(holder, 1) : real(0.0, holder->where);
        if (n == 0) Free_Tree(&holder);
    } else {
        sum = Tree::to_sum(holder);
    }
    slot = sum;
    if (squared) {
        slot = binary(TreeOp::mulop, real(2.0, sum->where), sum, sum);
    } else {
        slot = binary(TreeOp::divop, sum, length, sum);
    }
    // Derivation comes last, when the products are already linked under the slot. Absent
    // components left a null entry and are skipped.
    for (Tree* product : products) {
        if (product) derive(product->right, selector);
    }
}

// ---------------------------------------------------------------------------
// Vector operators

void Differentiator::differ_vector(Tree*& slot, int selector) {
    TRACE_OWNER("Differentiator::differ_vector", m_.thread);
    Tree* p = slot;
    switch (p->op) {
        case TreeOp::nullvector:
            return;
        case TreeOp::vector:
            if (selector < 0) {
                // The unit vectors are treated as independent of an unknown, so deriving the
                // components is enough.
                for (int i = 1; i <= p->nleaf; ++i) derive(p->operand(i), selector);
                return;
            }
            // The unit vectors of the coordinate system may turn along the
            // coordinate; the components' derivatives are then formed.
            slot = m_.dervec_shell(p, selector);
            differ_tree_in(slot);
            return;
        case TreeOp::vdot:
        case TreeOp::vcross: {
            // Product rule: p derives its right operand and the copy its left one. Both keep the
            // operand order, which matters for the cross product because swapping the operands
            // changes its sign.
            Tree* other = Tree::copy(p);
            slot = binary(TreeOp::addop, p, other, p);
            derive(p->right, selector);
            derive(other->left, selector);
            return;
        }
        case TreeOp::vecleng:
        case TreeOp::vecleng2: {
            Simplifier simplifier(m_);
            // differ_vlength needs the components one by one, so the operand must first become an
            // explicit vector; if it does not, there is no rule for it.
            p->left = simplifier.vectorize(p->left);
            if (!p->left || p->left->op != TreeOp::vector) cannot(p);
            return differ_vlength(slot, p->left, selector, p->op == TreeOp::vecleng2);
        }
        case TreeOp::vxcomp:
        case TreeOp::vycomp:
        case TreeOp::vzcomp:
        case TreeOp::vncomp:
        case TreeOp::vtcomp:
            // Taking a component is linear, so the node stays and its operand is derived; the
            // direction it selects counts as fixed.
            derive(p->left, selector);
            return;
        case TreeOp::unormop:
            // The zero has to be a vector here, since the node it replaces is vector-valued.
            Tree::set_op(p, TreeOp::nullvector);
            return;
        default:
            cannot(p);
    }
}

// ---------------------------------------------------------------------------
// Special operators

void Differentiator::differ_special(Tree*& slot, int selector) {
    TRACE_OWNER("Differentiator::differ_special", m_.thread);
    Tree* p = slot;
    switch (p->op) {
        case TreeOp::ifthen:
            // The condition in `extra` is left as it is, so a jump at the point where it switches
            // contributes nothing.
            derive(p->left, selector);
            derive(p->right, selector);
            return;
        case TreeOp::swageif:
        case TreeOp::rampif:
            return differ_switch(slot, selector);
        case TreeOp::fuzzop:
            return differ_fuzz(slot, selector);
        case TreeOp::fuzzdif:
            return differ_fuzzdif(slot, selector);
        case TreeOp::floorop:
        case TreeOp::ceilop: {
            // (left − right, former third, (left − right)′) with index 1.
            Tree* difference = binary(TreeOp::subop, p->left, p->right, p);
            p->left = difference;
            p->right = p->extra;
            // The copy is made before derive runs, which leaves the plain difference in the left
            // operand and its derivative in `extra`.
            p->extra = Tree::copy(difference);
            p->index = 1;
            derive(p->extra, selector);
            return;
        }
        case TreeOp::sumop:
            derive(p->extra, selector);
            return;
        case TreeOp::evalop:
            // With respect to an unknown the node counts as constant and falls to the zero at the
            // end; along a coordinate only its first operand is derived.
            if (selector < 0) break;
            derive(p->left, selector);
            return;
        case TreeOp::kkkxyz:
            for (int i = 1; i <= p->nleaf; ++i) derive(p->operand(i), selector);
            return;
        case TreeOp::cylspec:
            if (selector < 0) break;
            // The node is kept and labelled instead of expanded. Negative selectors have already
            // left, so the casts to uint8_t see coordinate codes only.
            if (p->dc1) {
                p->dc2 = static_cast<uint8_t>(selector);
            } else {
                p->dc1 = static_cast<uint8_t>(selector);
            }
            return;
        case TreeOp::pointval:
        case TreeOp::nodexyz:
        case TreeOp::function:
        case TreeOp::bxposop:
        case TreeOp::byposop:
        case TreeOp::bzposop:
            break;
        default:
            cannot(p);
    }
    // Reached only by break: the node becomes a zero in place, so the slot keeps its pointer.
    Tree::set_real(p, 0.0);
}

void Differentiator::differ_switch(Tree*& slot, int selector) {
    // The branches' derivatives, plus (right − left)·s′.
    Tree* p = slot;
    // Both branches and s are copied before derive replaces the branches; otherwise the jump would
    // be built from left′ and right′. With constant branches 2 and 5 the branch derivatives vanish
    // and 3·s′ remains.
    Tree* jump = binary(TreeOp::subop, Tree::copy(p->right), Tree::copy(p->left), p);
    Tree* term = binary(TreeOp::mulop, jump, Tree::copy(p->extra), p);
    slot = binary(TreeOp::addop, p, term, p);
    derive(p->left, selector);
    derive(p->right, selector);
    derive(term->right, selector);
}

void Differentiator::differ_fuzz(Tree*& slot, int selector) {
    Tree* p = slot;
    Tree* d = new Tree(TreeOp::fuzzdif, p->index);
    d->where = p->where;
    // The chain rule stays in one node, fuzzdif(u, u′), with the index carried over to select the
    // form. The copy has to precede take_leaf, which removes the operand from p.
    d->right = Tree::copy(p->left);
    d->left = Tree::take_leaf(p, 1);
    slot = d;
    derive(d->right, selector);
}

void Differentiator::differ_fuzzdif(Tree*& slot, int selector) {
    // The evaluator's value of fuzzdif(u, v): v/(1 + (k·u)²) for a non-zero
    // index, 8·v/(1 + (8k·u)²) for index 0.
    Tree* p = slot;
    const bool ramp = p->index == 0;
    // fuzz_k is about 3.08, so index 0 scales u by about 24.6. At u = 0 the denominator is 1 and
    // the value is v, or 8·v for index 0.
    const double m = ramp ? 8.0 * fuzz_k : fuzz_k;
    Tree* u = p->left;
    Tree* v = p->right;
    // Emptying the operands lets Free_Tree below release just the old node, while u and v live on
    // in the quotient.
    p->left = p->right = nullptr;
    Tree* scaled = binary(TreeOp::mulop, real(m, p->where), u, p);
    Tree* denominator =
        binary(TreeOp::addop, real(1.0, p->where), unary(TreeOp::square, scaled, p), p);
    Tree* value = binary(TreeOp::divop, v, denominator, p);
    if (ramp) value = binary(TreeOp::mulop, real(8.0, p->where), value, p);
    Free_Tree(&slot);
    slot = value;
    // Written out in ordinary operators, the expression is derived by the general rules, so higher
    // derivatives need no further node type.
    derive(slot, selector);
}

// ---------------------------------------------------------------------------
// Explicit derivative nodes and gradients

Tree* Differentiator::differ_tree(Tree* tree) {
    TRACE_OWNER("Differentiator::differ_tree", m_.thread);
    try {
        // The tree is passed by reference, so after an error `tree` names the current, partly
        // replaced tree, and that is the one freed.
        differ_tree_in(tree);
    } catch (...) {
        Free_Tree(&tree);
        throw;
    }
    return tree;
}

void Differentiator::differ_tree_in(Tree*& slot) {
    if (!slot) return;
    DepthGuard guard(m_.depth);
    Tree* p = slot;
    if (p->op == TreeOp::deriv && p->left && p->left->op != TreeOp::fargop) {
        // The labels are read before take_leaf gives up the node that holds them. du1 is stored as
        // a positive number and turned into a selector by its sign: 2 becomes -2.
        const int c3 = p->dc3, c2 = p->dc2, c1 = p->dc1, u = p->du1;
        slot = Tree::take_leaf(p, 1);
        if (c3) derive(slot, c3);
        if (c2) derive(slot, c2);
        if (c1) derive(slot, c1);
        if (u) derive(slot, -u);
    }
    // The walk continues in the replacement, so derivative nodes further down in the operand are
    // resolved as well.
    for (int i = 1; i <= slot->nleaf; ++i) differ_tree_in(slot->operand(i));
}

Tree* Differentiator::gradient3(const Tree* tree) {
    TRACE_OWNER("Differentiator::gradient3", m_.thread);
    if (!tree) return nullptr;
    const bool second = tree->op == TreeOp::vector;
    // (tree, selector) of each component.
    const Tree* source[3] = {tree, tree, tree};
    int along[3] = {1, 2, 3};
    // For h = x²y the gradient is (2xy, x²). Deriving g1 along 1 and 2 and g2 along 2 gives (2y,
    // 2x, 0); the other mixed derivative, g2 along X, is not formed.
    if (second) {
        source[0] = source[1] = tree->leaf(1);
        source[2] = tree->leaf(2);
        along[2] = 2;
    }
    Tree* c[3] = {};
    try {
        for (int i = 0; i < 3; ++i) {
            // differentiate consumes its argument, hence the copies. If it raises an error, the
            // entries not yet reached are still null and only the finished ones hold trees.
            c[i] =
                source[i] ? differentiate(Tree::copy(source[i]), along[i]) : real(0.0, tree->where);
        }
    } catch (...) {
        for (Tree*& t : c) Free_Tree(&t);
        throw;
    }
    // From here v owns the three components, so the second handler frees v alone.
    Tree* v = new Tree(c[0], c[1], c[2]);
    v->where = tree->where;
    try {
        Classifier classifier(m_);
        classifier.classify_rhs(v);
        classifier.classify_value(v, ValueClass::Scalar);
    } catch (...) {
        Free_Tree(&v);
        throw;
    }
    return v;
}
