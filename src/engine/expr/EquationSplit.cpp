// Equation splitting: a classified equation is separated under the segregate
// operators by solution dependence, time order and space order, a sum of
// derivative terms by coordinate, and derivatives are first pulled outward so
// that the splits see them. Every split reuses the nodes of its input.

#include <algorithm>

#include "expr/Classifier.h"
#include "expr/Modifier.h"
#include "expr/ModifierDepth.h"
#include "expr/Simplifier.h"
#include "expr/Tree.h"

namespace {

constexpr const char* analyzer_name = "Expression Analyzer";

bool is(const Tree* t, TreeOp op) {
    return t && t->op == op;
}

bool is_sum(const Tree* t) {
    return is(t, TreeOp::addop) || is(t, TreeOp::subop);
}

/// A new node of op over a and b, placed at `where`, with the classes that
/// merging its operands gives: later tests read the order of the node.
Tree* make(TreeOp op, Tree* a, Tree* b, const TextLoc& where) {
    // The classes start from the new node's defaults and are only raised, so a sum of a term with
    // Xorder 2 and one with Xorder 0 gets Xorder 2. The splits sort by these fields without
    // classifying again, so a node built without them would land in the wrong part.
    Tree* n = new Tree(op);
    n->left = a;
    n->right = b;
    n->where = where;
    for (const Tree* x : {a, b}) {
        // Either operand may be absent, as for the first term that segregate_coord hangs under an
        // empty leaf.
        if (!x) continue;
        n->rhsclass = std::max(n->rhsclass, x->rhsclass);
        n->Xorder = std::max(n->Xorder, x->Xorder);
        n->Torder = std::max(n->Torder, x->Torder);
    }
    // The value class comes from the first operand alone, so a caller whose first operand does not
    // represent the whole must set it afterwards, as lift_second does.
    if (a) n->valclass = a->valclass;
    return n;
}

/// a + b where either may be absent (absent counts as zero).
Tree* add_present(Tree* a, Tree* b, const TextLoc& where) {
    if (!a) return b;
    if (!b) return a;
    return make(TreeOp::addop, a, b, where);
}

/// The slot of a term in a Segregate Order node by its space order.
int order_slot(const Tree* t) {
    // Slot 1 takes second and higher order, slot 2 first order and slot 3 the terms without a
    // space derivative. The sum and product code below relies on this numbering.
    return t->Xorder >= 2 ? 1 : (t->Xorder == 1 ? 2 : 3);
}

/// The special operators a split returns as they are.
bool split_keeps(TreeOp op) {
    switch (op) {
        case TreeOp::ifthen:
        case TreeOp::swageif:
        case TreeOp::rampif:
        case TreeOp::floorop:
        case TreeOp::ceilop:
        case TreeOp::pointval:
        case TreeOp::nodexyz:
        case TreeOp::sumop:
        case TreeOp::evalop:
            return true;
        default:
            return false;
    }
}

TreeOp split_op(bool time) {
    return time ? TreeOp::kkktime : TreeOp::kkkrhs;
}

/// The distinguished property of a two-way split: solution dependence, or
/// a time derivative. A split node holds such terms by construction.
bool marked(const Tree* t, bool time) {
    if (!t) return false;
    if (t->op == split_op(time)) return true;
    // Time order is a count, so a single time derivative is enough; solution dependence is one
    // class, compared exactly.
    return time ? t->Torder > 0 : t->rhsclass == RHSClass::Varex;
}

/// A two-way split node turned back into the sum of its parts.
void collapse_two(Tree* node) {
    // Changing the operator in place is enough because both parts of a two-way split are filled.
    // An order split can have empty slots and needs collapse_order instead.
    Tree::set_op(node, TreeOp::addop);
}

/// The second operand of a sum-like node, standing alone in a part: the
/// subtracted one is negated, the imaginary component of a complex value
/// stays imaginary.
Tree* lift_second(TreeOp op, Tree* x, const TextLoc& where) {
    switch (op) {
        case TreeOp::subop:
            // With a marked, a - b becomes the parts a and -b, whose sum is again a - b.
            return Tree::wrap(x, TreeOp::negateop);
        case TreeOp::complexval: {
            Tree* zero = new Tree(TreeOp::realzero);
            zero->where = where;
            Tree* c = make(TreeOp::complexval, zero, x, where);
            // make took the value class from the zero in the real position, so it is set to
            // Complex here.
            c->valclass = ValueClass::Complex;
            return c;
        }
        default:
            return x;
    }
}

/// Every present slot of an order split op'd with a copy of `other`, on the
/// left (other op slot) or on the right (slot op other). Frees `other` and
/// the node.
Tree* distribute_order(Tree* node, Tree* split, Tree* other, bool other_first) {
    for (int i = 1; i <= 3; ++i) {
        Tree*& slot = split->operand(i);
        // A sum may lack terms of some order, and its empty slot stays empty.
        if (!slot) continue;
        Tree* t = Tree::wrap(slot, node->op);
        if (other_first) {
            t->right = slot;
            // Up to three products need the factor, and each gets a copy of its own so that no
            // node has two parents. The original is freed after the loop.
            t->left = Tree::copy(other);
        } else {
            t->right = Tree::copy(other);
        }
        slot = t;
    }
    Free_Tree(&other);
    // Only the node itself goes: its split operand is the result, and the other operand has just
    // been freed.
    Tree::delete_node(node);
    return split;
}

}  // namespace

// ---- two-way splits: by solution dependence and by time order

Tree* Modifier::segregate_rhs(Tree* tree) {
    return split_two(tree, false);
}

Tree* Modifier::segregate_torder(Tree* tree) {
    return split_two(tree, true);
}

// Expects the operands to have been split already; it combines them at this one node and does not
// descend.
Tree* Modifier::segregate_rhs_addop(Tree* node) {
    return split_two_addop(node, false);
}

Tree* Modifier::segregate_torder_addop(Tree* node) {
    return split_two_addop(node, true);
}

// Returns either a tree without a split on top or one split node with the marked part on the left
// and the rest on the right, as u + 3 gives kkkrhs(u, 3) when u is solution dependent. The input
// is taken apart on the way, so the caller must go on with the returned pointer. A split that
// cannot be carried past an operator is turned back into a sum, so later steps only need to look
// at the top node.
Tree* Modifier::split_two(Tree* t, bool time) {
    if (!t) return t;
    DepthGuard guard(depth);
    const TreeOp S = split_op(time);
    switch (t->group) {
        case OpGroup::leafops:
        case OpGroup::vectorops:
            return t;
        case OpGroup::unops: {
            // Negation is the one unary operator here that distributes over a sum; another
            // function of a sum stays whole and is sorted as a single term.
            if (t->op != TreeOp::negateop) return t;
            t->left = split_two(t->left, time);
            if (!is(t->left, S)) return t;
            Tree* s = t->left;
            t->left = s->left;
            // -(m + r) becomes the parts -m and -r. The existing negation moves to the marked part
            // and the other part gets a new one.
            s->left = t;
            s->right = Tree::wrap(s->right, TreeOp::negateop);
            return s;
        }
        case OpGroup::binops:
            switch (t->op) {
                case TreeOp::addop:
                case TreeOp::subop:
                    t->left = split_two(t->left, time);
                    t->right = split_two(t->right, time);
                    // Both operands are split first, so split_two_addop meets at most one split
                    // node on each side.
                    return split_two_addop(t, time);
                case TreeOp::mulop:
                case TreeOp::divop:
                    t->left = split_two(t->left, time);
                    t->right = split_two(t->right, time);
                    return split_two_product(t, time);
                default:
                    return t;
            }
        case OpGroup::integrops:
            // An integral can be separated by solution dependence but is refused in a split by
            // time order.
            if (time) Tree::illegal_op(t, analyzer_name);
            return split_two_under(t, time);
        case OpGroup::derivops:
            // Under solution dependence a derivative stays whole and counts by its own class; only
            // the time split looks inside it.
            return time ? split_two_under(t, time) : t;
        case OpGroup::complexops:
            return time ? split_two_complex(t) : t;
        case OpGroup::weirdops:
            if (split_keeps(t->op)) return t;
            Tree::illegal_op(t, analyzer_name);
        default:
            Tree::illegal_op(t, analyzer_name);
    }
}

// Works for operators that are linear in their one operand: the integral of m + r is the integral
// of m plus the integral of r. An operand that did not split leaves the operator as it was.
Tree* Modifier::split_two_under(Tree* t, bool time) {
    t->left = split_two(t->left, time);
    Tree* s = t->left;
    if (!is(s, split_op(time))) return t;
    // The node covers the distinguished part, its twin the other.
    Tree* twin = Tree::shallow_copy(t);
    t->left = s->left;
    twin->left = s->right;
    s->left = t;
    s->right = twin;
    return s;
}

Tree* Modifier::split_two_complex(Tree* t) {
    switch (t->op) {
        case TreeOp::complexval:
            // The two components are split separately and then joined like a sum. With a time
            // derivative only in a, complexval(a, b) becomes kkktime(a, complexval(0, b)).
            t->left = split_two(t->left, true);
            t->right = split_two(t->right, true);
            return split_two_addop(t, true);
        case TreeOp::cexpop2:
        case TreeOp::cargop2:
        case TreeOp::clog2:
        case TreeOp::cabs2:
        case TreeOp::csqrtop2:
            // These functions are not linear in their operand, so they have no separate time part
            // and are refused here.
            Tree::illegal_op(t, "Invalid Complex segregation");
        case TreeOp::realpart:
        case TreeOp::imagpart:
            // The real or imaginary part of a sum is the sum of the parts, so the split passes
            // through as it does for an integral.
            return split_two_under(t, true);
        case TreeOp::complex0:
            return t;
        default:
            // The other functions of one complex value stay over the whole.
            t->left = split_two(t->left, true);
            // The split is undone below the function, since a split node left there would be
            // hidden from the callers, which test only the top.
            if (is(t->left, TreeOp::kkktime)) collapse_two(t->left);
            return t;
    }
}

// Joins two operands under addop, subop or complexval. The four outcomes depend on which operands
// are already split; in each, marked terms go left and the others right, and the parts still add
// up to the original value.
Tree* Modifier::split_two_addop(Tree* node, bool time) {
    const TreeOp S = split_op(time);
    const TreeOp op = node->op;
    // Operator and position are read first, because the node is deleted or given another operator
    // before they are last used.
    const TextLoc where = node->where;
    Tree* L = node->left;
    Tree* R = node->right;
    const bool Ls = is(L, S);
    const bool Rs = is(R, S);
    if (Ls && Rs) {
        // (m1 | r1) op (m2 | r2) becomes (m1 op m2 | r1 op r2). The left split node is reused, and
        // the right one and the old sum are dropped.
        L->left = make(op, L->left, R->left, where);
        L->right = make(op, L->right, R->right, where);
        Tree::delete_node(R);
        Tree::delete_node(node);
        return L;
    }
    if (Ls) {
        // The unsplit operand stays second, so subtraction needs no sign change: (m | r) - c with
        // c unmarked becomes (m | r - c).
        Tree*& part = marked(R, time) ? L->left : L->right;
        part = make(op, part, R, where);
        Tree::delete_node(node);
        return L;
    }
    if (Rs) {
        // Here the unsplit operand comes first and can lead only one of the two parts. The other
        // part loses its first operand and must carry the operator itself: a - (m | r) with a
        // unmarked becomes (-m | a - r).
        if (marked(L, time)) {
            R->left = make(op, L, R->left, where);
            R->right = lift_second(op, R->right, where);
        } else {
            R->left = lift_second(op, R->left, where);
            R->right = make(op, L, R->right, where);
        }
        Tree::delete_node(node);
        return R;
    }
    const bool xl = marked(L, time);
    const bool xr = marked(R, time);
    // When both terms are of the same kind there is nothing to separate and the plain sum stays.
    // Callers therefore have to expect a result without a split node.
    if (xl == xr) return node;
    Tree::set_op(node, S);
    if (xl) {
        node->left = L;
        node->right = lift_second(op, R, where);
    } else {
        // The marked term moves to the left although it came second, so 3 - u becomes the parts -u
        // and 3.
        node->left = lift_second(op, R, where);
        node->right = L;
    }
    return node;
}

// A factor can be spread over a split only if it is unmarked; otherwise the parts would no longer
// be one marked and one unmarked term.
Tree* Modifier::split_two_product(Tree* node, bool time) {
    const TreeOp S = split_op(time);
    Tree* L = node->left;
    Tree* R = node->right;
    const bool Ls = is(L, S);
    const bool Rs = is(R, S);
    if (node->op == TreeOp::mulop && !marked(L, time)) {
        // The unmarked factor c goes into both parts: c * (m | r) becomes (c * m | c * r). Without
        // a split on the right the product is one term.
        return Rs ? Tree::distribute_right(node) : node;
    }
    if (Ls) {
        // The same holds from the other side, for a factor as well as for a divisor: (m | r) / c
        // becomes (m / c | r / c).
        if (!Rs && !marked(R, time)) return Tree::distribute_left(node);
        collapse_two(L);
    }
    // This is reached when the right side cannot be spread, as in a / (m | r) or a product with a
    // marked left factor. The split becomes a sum again inside the product.
    if (Rs) collapse_two(R);
    return node;
}

// ---- three-way split by space order

Tree* Modifier::segregate_xorder(Tree* tree) {
    // The result is a kkkord node if terms of different order were found, and otherwise an
    // ordinary tree; collapse_order accepts both.
    return split_order(tree);
}

Tree* Modifier::collapse_order(Tree* node) {
    if (!is(node, TreeOp::kkkord)) return node;
    const TextLoc where = node->where;
    // The present slots are added from the highest order down and empty ones are skipped, so slots
    // 1 and 3 alone give a sum of two terms. The terms move into the sum, which is why only the
    // split node is deleted.
    Tree* sum = add_present(add_present(node->left, node->right, where), node->extra, where);
    Tree::delete_node(node);
    // A split with three empty slots still stands for a value, so it becomes an explicit zero and
    // not a null tree.
    if (!sum) {
        sum = new Tree(TreeOp::realzero);
        sum->where = where;
    }
    return sum;
}

// Follows the same pattern as split_two with three slots instead of two parts. Derivatives and
// complex operators are returned whole and sorted later by their own Xorder.
Tree* Modifier::split_order(Tree* t) {
    if (!t) return t;
    DepthGuard guard(depth);
    switch (t->group) {
        case OpGroup::leafops:
        case OpGroup::derivops:
        case OpGroup::complexops:
        case OpGroup::vectorops:
            return t;
        case OpGroup::integrops:
            Tree::illegal_op(t, analyzer_name);
        case OpGroup::unops: {
            if (t->op != TreeOp::negateop) return t;
            t->left = split_order(t->left);
            Tree* s = t->left;
            if (!is(s, TreeOp::kkkord)) return t;
            // Each present slot gets a negation of its own, so the single one above the split is
            // no longer needed.
            Tree::delete_node(t);
            for (int i = 1; i <= 3; ++i) {
                if (s->operand(i)) s->operand(i) = Tree::wrap(s->operand(i), TreeOp::negateop);
            }
            return s;
        }
        case OpGroup::binops:
            switch (t->op) {
                case TreeOp::addop:
                case TreeOp::subop:
                    // Unlike split_two_addop, this method splits its operands itself, since it
                    // must turn a subtraction into a sum first.
                    return segregate_xorder_addop(t);
                case TreeOp::mulop:
                case TreeOp::divop:
                    t->left = split_order(t->left);
                    t->right = split_order(t->right);
                    return split_order_product(t);
                default:
                    return t;
            }
        case OpGroup::weirdops:
            if (split_keeps(t->op)) return t;
            Tree::illegal_op(t, analyzer_name);
        default:
            Tree::illegal_op(t, analyzer_name);
    }
}

Tree* Modifier::segregate_xorder_addop(Tree* node) {
    // a - b is rewritten as a + (-b) before the descent. The negation is then pushed into the
    // slots of b, and everything below can merge by plain addition without tracking a sign.
    if (node->op == TreeOp::subop) {
        node->right = Tree::wrap(node->right, TreeOp::negateop);
        Tree::set_op(node, TreeOp::addop);
    }
    node->left = split_order(node->left);
    node->right = split_order(node->right);
    const TextLoc where = node->where;
    Tree* L = node->left;
    Tree* R = node->right;
    const bool Ls = is(L, TreeOp::kkkord);
    const bool Rs = is(R, TreeOp::kkkord);
    if (Ls && Rs) {
        for (int i = 1; i <= 3; ++i) {
            L->operand(i) = add_present(L->operand(i), R->operand(i), where);
            // The term now belongs to the left split, so the right node gives it up before it is
            // deleted.
            R->operand(i) = nullptr;
        }
        Tree::delete_node(R);
        Tree::delete_node(node);
        return L;
    }
    if (Ls || Rs) {
        Tree* split = Ls ? L : R;
        Tree* other = Ls ? R : L;
        Tree*& slot = split->operand(order_slot(other));
        // The unsplit term joins the slot of its own order, on the side where it stood, and fills
        // the slot alone if that was empty.
        slot = Ls ? add_present(slot, other, where) : add_present(other, slot, where);
        Tree::delete_node(node);
        return split;
    }
    const int i = order_slot(L);
    const int j = order_slot(R);
    // Terms of the same slot need no split node, so the sum stays as it is.
    if (i == j) return node;
    Tree::set_op(node, TreeOp::kkkord);
    // At most two of the three slots are filled below, so the old operands are cleared first. A
    // second-order term plus one of order 0 gives slots 1 and 3 and leaves slot 2 empty.
    node->left = node->right = node->extra = nullptr;
    node->operand(i) = L;
    node->operand(j) = R;
    return node;
}

Tree* Modifier::split_order_product(Tree* node) {
    Tree* L = node->left;
    Tree* R = node->right;
    const bool Ls = is(L, TreeOp::kkkord);
    const bool Rs = is(R, TreeOp::kkkord);
    if (node->op == TreeOp::divop) {
        // A sum in the divisor cannot be separated, so it is collapsed first. The local pointer is
        // updated too, because the next line copies the divisor into each slot of the numerator.
        if (Rs) node->right = R = collapse_order(R);
        return Ls ? distribute_order(node, L, R, false) : node;
    }
    if (Ls || L->Xorder > 0) {
        // A factor of order 0 does not change the order of what it multiplies, so each product can
        // stay in its slot.
        if (Ls && !Rs && R->Xorder == 0) return distribute_order(node, L, R, false);
        // Both factors contain space derivatives or are split, so the product is kept as one term
        // with its splits turned back into sums.
        if (Ls) node->left = collapse_order(L);
        if (Rs) node->right = collapse_order(R);
        return node;
    }
    // The left factor is unsplit and of order 0 here; it goes on the left of each product to keep
    // the order of the factors.
    return Rs ? distribute_order(node, R, L, true) : node;
}

// ---- split by coordinate and the integrals built from it

void Modifier::segregate_coord(Tree* term, Tree* coord, int variable, bool negate) {
    // The term is used up: each addend ends in a leaf of coord or is freed, and the sum and
    // negation nodes are deleted. The caller must not use it afterwards.
    if (!term) return;
    DepthGuard guard(depth);
    switch (term->op) {
        case TreeOp::negateop:
            // The sign travels in the flag, so the negation node can go. For -(a - b), a arrives
            // with a minus and b with a plus.
            segregate_coord(term->left, coord, variable, !negate);
            Tree::delete_node(term);
            return;
        case TreeOp::addop:
        case TreeOp::subop:
            segregate_coord(term->left, coord, variable, negate);
            segregate_coord(term->right, coord, variable,
                            term->op == TreeOp::subop ? !negate : negate);
            Tree::delete_node(term);
            return;
        default:
            break;
    }
    int k = 0;
    if (term->op == TreeOp::deriv) {
        k = term->dc1;
    } else if (const Tree* factor = Tree::derivative_factor(term, variable)) {
        // A term without a derivative factor has become 0 there.
        k = factor->op == TreeOp::deriv ? factor->dc1 : 0;
    }
    // An addend without a coordinate from 1 to 3, or whose coordinate has no leaf in coord, is
    // dropped here.
    if (k < 1 || k > 3 || !coord || coord->nleaf < k) {
        Free_Tree(&term);
        return;
    }
    Tree*& leaf = coord->operand(k);
    // Terms of one coordinate pile up in its leaf. An empty leaf becomes the absent first operand,
    // so the node also records the minus sign of a first term.
    leaf = make(negate ? TreeOp::subop : TreeOp::addop, leaf, term, term->where);
}

// Builds one integral per coordinate over the sum of the matching leaves of a and b, and adds them
// up. The leaves are copied, so both arguments stay with the caller.
Tree* Modifier::combine_xyz(const Tree* a, const Tree* b, TreeOp op, int index) {
    // At least one coordinate is used, so the result is never null.
    const int n = std::clamp(dimension(), 1, 3);
    const TextLoc where = a ? a->where : TextLoc();
    Tree* sum = nullptr;
    for (int k = 1; k <= n; ++k) {
        Tree* inside = make(TreeOp::addop, Tree::copy(a ? a->leaf(k) : nullptr),
                            Tree::copy(b ? b->leaf(k) : nullptr), where);
        Tree* integral = Tree::wrap(inside, op, index);
        integral->dc1 = static_cast<uint8_t>(k);
        integral->where = where;
        sum = sum ? make(TreeOp::addop, sum, integral, where) : integral;
    }
    return sum;
}

// ---- derivatives outward, and back inward

Tree* Modifier::pullup(Tree* t) {
    // Moves derivatives towards the root and reuses the nodes, so the caller must take the
    // returned pointer.
    if (!t) return t;
    DepthGuard guard(depth);
    Classifier classifier(*this);
    switch (t->group) {
        case OpGroup::leafops: {
            // A variable keeps its derivatives in three bytes, filled from dc1. One is pulled out
            // and the others move up: u with dc1 = 1 and dc2 = 2 becomes the derivative by 1 over
            // u with dc1 = 2.
            if ((t->op != TreeOp::varble && t->op != TreeOp::globalvar) || t->dc1 == 0) return t;
            Tree* d = Tree::wrap(t, TreeOp::deriv);
            d->dc1 = t->dc1;
            t->dc1 = t->dc2;
            t->dc2 = t->dc3;
            t->dc3 = 0;
            return d;
        }
        case OpGroup::unops: {
            t->left = pullup(t->left);
            // -d(F) becomes d(-F) by swapping the two nodes, so the derivative is on top for the
            // sum rule further up.
            if (t->op == TreeOp::negateop && t->left && t->left->group == OpGroup::derivops) {
                Tree* d = t->left;
                t->left = d->left;
                d->left = t;
                return d;
            }
            return t;
        }
        case OpGroup::binops:
            break;
        case OpGroup::derivops: {
            if (t->op != TreeOp::deriv) return t;
            // The last coordinate set moves into a new inner derivative. Bytes 1, 2 become the
            // derivative by 1 of the derivative by 2; one with only dc1 set stays as it is.
            uint8_t* byte = t->dc3 ? &t->dc3 : (t->dc2 ? &t->dc2 : nullptr);
            if (!byte) return t;
            Tree* inner = Tree::wrap(t->left, TreeOp::deriv);
            inner->dc1 = *byte;
            *byte = 0;
            t->left = inner;
            return t;
        }
        case OpGroup::vectorops:
            if (t->op == TreeOp::vector) {
                for (int i = 1; i <= t->nleaf; ++i) t->operand(i) = pullup(t->operand(i));
            }
            return t;
        case OpGroup::integrops:
        case OpGroup::complexops:
            return t;
        case OpGroup::weirdops:
            switch (t->op) {
                case TreeOp::ifthen:
                case TreeOp::swageif:
                case TreeOp::rampif:
                case TreeOp::floorop:
                case TreeOp::ceilop:
                case TreeOp::sumop:
                    for (int i : {3, 1, 2}) {
                        if (i <= t->nleaf) t->operand(i) = pullup(t->operand(i));
                    }
                    return t;
                case TreeOp::fuzzop:
                    t->left = pullup(t->left);
                    return t;
                case TreeOp::fuzzdif:
                    t->left = pullup(t->left);
                    t->right = pullup(t->right);
                    return t;
                case TreeOp::evalop:
                    return t;
                default:
                    Tree::illegal_op(t, analyzer_name);
            }
        default:
            Tree::illegal_op(t, analyzer_name);
    }

    // Two-operand nodes.
    if (is_sum(t)) {
        t->left = pullup(t->left);
        t->right = pullup(t->right);
        Tree* a = t->left;
        Tree* b = t->right;
        if (is(a, TreeOp::deriv) && is(b, TreeOp::deriv) && a->dc1 == b->dc1 && a->dc2 == b->dc2 &&
            a->dc3 == b->dc3 && classifier.classify_xorder(a) == classifier.classify_xorder(b)) {
            // d(F) ± d(G) = d(F ± G).
            t->left = a->left;
            t->right = b->left;
            // The first derivative node becomes the root with the old sum inside it, and the
            // second is no longer needed.
            a->left = t;
            Tree::delete_node(b);
            return a;
        }
        return t;
    }
    if (t->op != TreeOp::mulop && t->op != TreeOp::divop) return t;
    // A product over a sum is multiplied out and handled again as a sum, so that each term can
    // give up its derivative. A sum in a divisor is not taken apart.
    if (t->op == TreeOp::mulop && is_sum(t->right)) return pullup(Tree::distribute_right(t));
    if (is_sum(t->left)) return pullup(Tree::distribute_left(t));
    // Called for its effect on the nodes: the rules below compare the Xorder of factors that may
    // just have been rearranged.
    classifier.classify_xorder(t);
    Tree* r = t->left;
    Tree* s = t->right;
    // The factor of highest order is brought to the top of the product, with the others grouped
    // beside it: (dx(u) * a) / b becomes dx(u) * (a / b). Equal orders match neither rule.
    if (is(r, TreeOp::mulop) && r->Xorder > s->Xorder) {
        Tree* p4 = r->left;
        Tree* p3 = r->right;
        if (p3->Xorder < p4->Xorder) {
            // (p4 * p3) op s = p4 * (p3 op s)
            r->left = p3;
            r->right = s;
            Tree::set_op(r, t->op);
            t->left = p4;
            t->right = r;
            Tree::set_op(t, TreeOp::mulop);
            return pullup(t);
        }
        if (p4->Xorder < p3->Xorder) {
            // (p4 * p3) op s = (p4 op s) * p3
            r->right = s;
            Tree::set_op(r, t->op);
            t->right = p3;
            Tree::set_op(t, TreeOp::mulop);
            return pullup(t);
        }
    }
    if (t->op == TreeOp::mulop && (is(s, TreeOp::mulop) || is(s, TreeOp::divop)) &&
        s->Xorder > r->Xorder) {
        Tree* p4 = s->left;
        Tree* p3 = s->right;
        if (p3->Xorder < p4->Xorder) {
            // r * (p4 op2 p3) = p4 * (r op2 p3)
            s->left = r;
            t->left = p4;
            // The new product is examined again, since its factors may allow a further exchange.
            return pullup(t);
        }
        if (p4->Xorder < p3->Xorder && s->op == TreeOp::mulop) {
            // r * (p4 * p3) = p3 * (p4 * r). A quotient with the divisor of
            // higher order has no such arrangement and stays as it is.
            s->right = r;
            t->left = p3;
            return pullup(t);
        }
    }
    // No rearrangement applied, so the factors are treated separately.
    t->left = pullup(t->left);
    t->right = pullup(t->right);
    return t;
}

// Carries a derivative into a sum, or through one product, and leaves anything else on top
// untouched.
Tree* Modifier::pushdown(Tree* t) {
    if (!is(t, TreeOp::deriv)) return t;
    DepthGuard guard(depth);
    Simplifier simplifier(*this);
    // The operand is simplified first, because the rules below go by its top operator.
    t->left = simplifier.simplify(t->left, simplify_changed);
    Tree* f = t->left;
    if (is_sum(f)) {
        Tree* s = Tree::push_unop(t);
        s = simplifier.simplify(s, simplify_changed);
        // Simplifying may have removed one of the terms, so the result is tested again before both
        // sides are used.
        if (is_sum(s)) {
            s->left = pushdown(s->left);
            s->right = pushdown(s->right);
        } else {
            s = pushdown(s);
        }
        return simplifier.simplify(s, simplify_changed);
    }
    if (is(f, TreeOp::mulop)) {
        // d(a b) = a d(b) + d(a) b
        Tree* first = Tree::copy(f);
        // The copy becomes a d(b), with the new derivative taking the same coordinate as the
        // original one.
        first->right = Tree::wrap(first->right, TreeOp::deriv);
        first->right->dc1 = t->dc1;
        Tree* second = f;
        t->left = second->left;
        // The original nodes serve for the second term: t now covers only a and replaces it in the
        // product, giving d(a) b.
        second->left = t;
        Tree* sum = make(TreeOp::addop, first, second, t->where);
        return simplifier.simplify(sum, simplify_changed);
    }
    return simplifier.simplify(t, simplify_changed);
}
