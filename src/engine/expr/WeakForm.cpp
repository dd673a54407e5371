// Weak-form construction: the terms of an equation split by space order are
// integrated against the test functions, terms with a space derivative by
// parts (a·d_k(F) = d_k(a·F) − F·d_k(a)), into the Galerkin integral, the
// per-coordinate flux node and the upwind integral; and the small passes
// used around weak forms.

#include <algorithm>
#include <utility>

#include "containers/NVector.h"
#include "expr/Classifier.h"
#include "expr/Modifier.h"
#include "expr/ModifierDepth.h"
#include "expr/Simplifier.h"
#include "expr/Tree.h"
#include "runtime/BStringVector.h"

namespace {

// A null tree matches no op, so callers can test an operand without checking it first.
bool is(const Tree* t, TreeOp op) {
    return t && t->op == op;
}

/// a op b placed at `where`.
Tree* make(TreeOp op, Tree* a, Tree* b, const TextLoc& where) {
    Tree* n = new Tree(op);
    n->left = a;
    n->right = b;
    n->where = where;
    return n;
}

/// The place from the accumulator's to the term's.
TextLoc span(const Tree* from, const Tree* to) {
    TextLoc where = from->where;
    // A start without a file has no place to extend, so the term's own place is used, if there is
    // a term.
    if (!where.file) return to ? to->where : where;
    if (to) where.extend_to(to->where);
    return where;
}

TreeOp sign_op(bool negate) {
    return negate ? TreeOp::subop : TreeOp::addop;
}

}  // namespace

// Takes over term and hands its pieces to G, T and U. The order classification runs on the tree
// pullup returns, because galerkint reads Xorder from each of those nodes.
void Modifier::galerkinize(Tree* term, Tree* G, Tree* T, Tree* U, bool firstparts) {
    term = pullup(term);
    Classifier classifier(*this);
    classifier.classify_xorder(term);
    galerkint(term, G, T, U, false, firstparts);
}

// Walks down through signs and sums, carrying the sign in negate and deleting the emptied nodes,
// until it reaches single terms. For a - (b - c) the flag flips twice on the way to c, so a and c
// are added and b is subtracted.
void Modifier::galerkint(Tree* term, Tree* G, Tree* T, Tree* U, bool negate, bool firstparts) {
    if (!term) return;
    DepthGuard guard(depth);
    switch (term->op) {
        case TreeOp::negateop:
            galerkint(term->left, G, T, U, !negate, firstparts);
            Tree::delete_node(term);
            return;
        case TreeOp::addop:
        case TreeOp::subop:
            galerkint(term->left, G, T, U, negate, firstparts);
            galerkint(term->right, G, T, U, term->op == TreeOp::subop ? !negate : negate,
                      firstparts);
            Tree::delete_node(term);
            return;
        default:
            break;
    }
    // Order 2 and above is integrated by parts regardless of firstparts; order 1 only when the
    // caller asks. Everything else joins the Galerkin integrand whole.
    if (term->Xorder >= 2 || (term->Xorder == 1 && firstparts)) {
        by_parts(term, G, T, U, negate);
        return;
    }
    G->left = make(sign_op(negate), G->left, term, span(G, term));
}

// Tries a bare derivative, then a product, then a quotient. For an added u·d_x(v), slot 1 of T
// gains + v·u and G gains - v·d_x(u). With negate set both signs swap.
void Modifier::by_parts(Tree* term, Tree* G, Tree* T, Tree* U, bool negate) {
    const TreeOp op = sign_op(negate);
    const TreeOp opposite = sign_op(!negate);
    if (is(term, TreeOp::deriv)) {
        // The upwind copy is taken first, while the term still holds its derivative; the steps
        // below dismantle it.
        if (U) add_to_tupwind(U, term, op);
        Tree* F = term->left;
        const int k = term->dc1;
        Tree::delete_node(term);
        add_to_tparts(T, F, op, k);
        return;
    }
    if (is(term, TreeOp::mulop) && term->left && term->right) {
        const auto fits = [](const Tree* d, const Tree* a) {
            return is(d, TreeOp::deriv) && a->Xorder == 0;
        };
        // The Derivative factor first.
        if (!fits(term->left, term->right) && fits(term->right, term->left))
            std::swap(term->left, term->right);
        Tree* d = term->left;
        if (fits(d, term->right)) {
            if (U) add_to_tupwind(U, term, op);
            const int k = d->dc1;
            term->left = d->left;
            Tree::delete_node(d);
            // T takes ownership of term, and add_to_tparts may even free it, so the copy for G
            // must exist before that call.
            Tree* rest = Tree::copy(term);
            add_to_tparts(T, term, op, k);
            add_to_tgalerkin(G, rest, opposite, k);
            return;
        }
    }
    if (is(term, TreeOp::divop) && is(term->left, TreeOp::deriv) && term->right &&
        term->right->Xorder == 0) {
        if (U) add_to_tupwind(U, term, op);
        Tree* d = term->left;
        const int k = d->dc1;
        term->left = d->left;
        Tree::delete_node(d);
        // F / a = F · (1/a)
        Tree* rest = Tree::copy(term);
        // The quotient rule used is d_k(F)/a = d_k(F/a) - F·d_k(1/a). Only the copy becomes a
        // product with the reciprocal; T receives the plain quotient.
        Tree::set_op(rest, TreeOp::mulop);
        rest->right = Tree::wrap(rest->right, TreeOp::recipop);
        add_to_tparts(T, term, op, k);
        add_to_tgalerkin(G, rest, opposite, k);
        return;
    }
    // No pattern matched, for example a product of two space derivatives, so the term enters G
    // undivided.
    G->left = make(op, G->left, term, span(G, term));
}

void Modifier::add_to_tparts(Tree* T, Tree* term, TreeOp op, int k) {
    // The term belongs to this method, so when T is null or has no slot for direction k it is
    // freed here.
    if (!T || k < 1 || k > 3 || k > T->nleaf) {
        Free_Tree(&term);
        return;
    }
    Tree*& leaf = T->operand(k);
    leaf = make(op, leaf, term, term ? term->where : T->where);
}

void Modifier::add_to_tgalerkin(Tree* G, Tree* term, TreeOp op, int k) {
    // The product arrives as F·a, since by_parts put the derivative factor on the left. Wrapping
    // the right operand therefore gives F·d_k(a).
    if (term && term->nleaf >= 2) {
        term->right = Tree::wrap(term->right, TreeOp::deriv);
        term->right->dc1 = static_cast<uint8_t>(k);
    }
    G->left = make(op, G->left, term, span(G, term));
}

void Modifier::add_to_tupwind(Tree* U, const Tree* term, TreeOp op) {
    U->left = make(op, U->left, Tree::copy(term), span(U, term));
}

// Integrals are rewritten and not searched further: UpWate becomes zero, SumWate becomes BaseWate,
// other weights stay. Operands are handled before their parent is simplified, so the parent is
// simplified with the zeros in place.
Tree* Modifier::strip_upwind(Tree* t) {
    if (!t) return t;
    DepthGuard guard(depth);
    if (t->op == TreeOp::integral) {
        if (t->index == static_cast<int>(WeightKind::UpWate)) {
            Tree::set_real(t, 0.0);
        } else if (t->index == static_cast<int>(WeightKind::SumWate)) {
            t->index = static_cast<int>(WeightKind::BaseWate);
        }
        return t;
    }
    for (int i = 1; i <= t->nleaf && i <= 3; ++i) t->operand(i) = strip_upwind(t->operand(i));
    Simplifier simplifier(*this);
    return simplifier.simplify(t, simplify_changed);
}

// Replaces each derivative with code 6 taken directly of the given variable. Every match gets its
// own copy, so replacement stays with the caller; it must not lie inside tree t, whose matched
// part is freed before the copy is made.
Tree* Modifier::floatdt(Tree* t, int variable, const Tree* replacement) {
    if (!t) return t;
    DepthGuard guard(depth);
    const Tree* f = t->op == TreeOp::deriv ? t->left : nullptr;
    if (f && t->dc1 == 6 && (f->op == TreeOp::varble || f->op == TreeOp::globalvar) &&
        f->index == variable) {
        Free_Tree(&t);
        return Tree::copy(replacement);
    }
    for (int i = 1; i <= t->nleaf && i <= 3; ++i)
        t->operand(i) = floatdt(t->operand(i), variable, replacement);
    return t;
}

// Entry k of the list is the variable that stands for coordinate k, and 0 keeps the coordinate.
// With entries 4, 0, 7, coordinates 1 and 3 become variables 4 and 7. A number outside names is
// still substituted, with a null name.
Tree* Modifier::motion_convert(Tree* tree, const NVector& list, const BStringVector& names) {
    for (int k = 1; k <= 3 && k <= list.length; ++k) {
        const int d = list[k];
        if (d == 0) continue;
        const BString* name = (d >= 1 && d <= names.count) ? &names[d] : nullptr;
        tree = substitute(tree, TreeOp::coordop, k, TreeOp::varble, d, name);
    }
    return tree;
}

Tree* Modifier::negate_into_integral(Tree* tree) {
    if (!is(tree, TreeOp::negateop)) return tree;
    Tree* integral = tree->left;
    if (!is(integral, TreeOp::integral) && !is(integral, TreeOp::bintegral)) return tree;
    // Both nodes are reused to turn -∫f into ∫(-f). The negation must take the integrand before
    // integral->left is overwritten, or f would be lost.
    tree->left = integral->left;
    integral->left = tree;
    return integral;
}

// Collects boundary integrands into a new vector with one component per space dimension, which the
// caller owns. The source tree is only read.
Tree* Modifier::find_gflux(const Tree* tree) {
    Tree* v = new Tree(TreeOp::vector);
    v->nleaf = static_cast<uint8_t>(std::clamp(dimension(), 1, 3));
    v->left = v->right = v->extra = nullptr;
    if (tree) v->where = tree->where;
    try {
        flux_into(tree, v, false);
    } catch (...) {
        // An unsupported op can raise an error halfway, so the partly filled vector is freed
        // before the error goes on.
        Free_Tree(&v);
        throw;
    }
    for (int i = 1; i <= v->nleaf; ++i) {
        // Directions without a flux get an explicit zero, so no component within nleaf is left
        // null.
        if (!v->operand(i)) {
            v->operand(i) = new Tree(TreeOp::realzero);
            v->operand(i)->where = v->where;
        }
    }
    return v;
}

void Modifier::flux_into(const Tree* t, Tree* v, bool negate) {
    if (!t) return;
    DepthGuard guard(depth);
    switch (t->op) {
        case TreeOp::negateop:
            flux_into(t->left, v, !negate);
            return;
        case TreeOp::addop:
        case TreeOp::subop:
            flux_into(t->left, v, negate);
            flux_into(t->right, v, t->op == TreeOp::subop ? !negate : negate);
            return;
        case TreeOp::bintegral: {
            const int j = t->dc1;
            if (j < 1 || j > 3) Tree::illegal_op(t, "Expression Analyzer");
            if (j > v->nleaf) return;  // a direction the problem does not have
            Tree* c = Tree::copy(t->left);
            // The sign gathered on the way down moves onto the copied integrand, as its enclosing
            // nodes are not kept.
            if (negate) c = Tree::wrap(c, TreeOp::negateop);
            Free_Tree(&v->operand(j));
            v->operand(j) = c;
            return;
        }
        default:
            Tree::illegal_op(t, "Expression Analyzer");
    }
}
