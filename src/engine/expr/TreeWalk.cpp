// Recursive walkers that extract or rewrite particular leaves of a tree or
// collect facts about it. Each keeps its state in its own calls.

#include <algorithm>

#include "containers/NVector.h"
#include "expr/Tree.h"

namespace {

constexpr uint8_t time_code = 6;  ///< Derivative code of T.
// The flags that `merge_flags` passes up the tree; other flags stay where they are.
constexpr uint8_t angle_marks = TreeFlags::DEGREES | TreeFlags::RADIANS;

// Walkers visit at most three operands, even when `nleaf` is larger.
int owned(const Tree* t) {
    return std::min<int>(t->nleaf, 3);
}

bool is_sum(const Tree* t) {
    return t->op == TreeOp::addop || t->op == TreeOp::subop;
}
bool is_product_or_quotient(const Tree* t) {
    return t && (t->op == TreeOp::mulop || t->op == TreeOp::divop);
}
bool is_deriv(const Tree* t) {
    return t && t->op == TreeOp::deriv;
}

/// Walks both terms of a sum; when exactly one yields true, the other term
/// becomes 0. Yields the OR.
template <class Walk>
bool keep_marked_terms(Tree* sum, Walk walk) {
    // Both terms are walked before either is cleared, since a walk also rewrites what it visits.
    // If only the first is marked, a + b becomes a + 0. If neither is, both stay and false goes
    // up, so an enclosing sum can clear this one as a whole.
    const bool a = walk(sum->left);
    const bool b = walk(sum->right);
    if (a && !b && sum->right) Tree::set_real(sum->right, 0.0);
    if (b && !a && sum->left) Tree::set_real(sum->left, 0.0);
    return a || b;
}

/// Unknowns and globals differentiated in time become rates.
void make_rate(Tree* leaf) {
    // Callers pass `varble` or `globalvar` leaves, so whatever is not the first is treated as the
    // second.
    const TreeOp rate = leaf->op == TreeOp::varble ? TreeOp::vardot : TreeOp::globaldot;
    if (leaf->dc1 == time_code) {
        Tree::set_op(leaf, rate);
        // The remaining derivative moves to the front: codes (6, 1) become a rate with (1, 0).
        // With (6, 6) a 6 is still in front after the move, which is the error below.
        leaf->dc1 = leaf->dc2;
        leaf->dc2 = 0;
        if (leaf->dc1 == time_code) Parse_Error(leaf, "Illegal Second Time Derivative");
    } else if (leaf->dc2 == time_code) {
        Tree::set_op(leaf, rate);
        leaf->dc2 = 0;
    }
}

/// Removes the time derivative of a leaf; true when it had one.
bool strip_time(Tree* leaf) {
    // Keeps the operator, unlike `make_rate`, and tests for a second time derivative before it
    // changes the leaf.
    if (leaf->dc1 == time_code) {
        if (leaf->dc2 == time_code) Parse_Error(leaf, "Illegal Second Time Derivative");
        leaf->dc1 = leaf->dc2;
        leaf->dc2 = 0;
        return true;
    }
    if (leaf->dc2 == time_code) {
        leaf->dc2 = 0;
        return true;
    }
    return false;
}

/// The shared frame of the three time walkers: negations pass through, sums
/// keep their marked terms, `leaf` decides leaves and products, and any other
/// node stops at its first operand that yields true.
template <class Node>
bool time_walk(Tree* t, Node node) {
    if (!t) return false;
    if (t->op == TreeOp::negateop) return time_walk(t->left, node);
    if (is_sum(t)) return keep_marked_terms(t, [&](Tree* x) { return time_walk(x, node); });
    bool answer = false;
    // The return value of `node` says whether it has dealt with this node, and `answer` carries
    // the result. Without the two, a leaf decided as false could not be told from a node whose
    // operands still need a walk.
    if (node(t, answer)) return answer;
    for (int i = 1; i <= owned(t); ++i) {
        if (time_walk(t->operand(i), node)) return true;
    }
    return false;
}

}  // namespace

// Takes the largest operand count among the vector nodes reached: a vector of 2 inside a vector of
// 3 gives 3, and a tree without vectors gives 0.
int Tree::max_vector_size(const Tree* tree) {
    if (!tree) return 0;
    int n = tree->op == TreeOp::vector ? tree->nleaf : 0;
    for (int i = 1; i <= owned(tree); ++i) n = std::max(n, max_vector_size(tree->operand(i)));
    return n;
}

// Rewrites in place as if lambda were 1 + 0i: the real part and the whole become 1, the imaginary
// part 0.
void Tree::unit_lambda(Tree* tree) {
    if (!tree) return;
    switch (tree->op) {
        case TreeOp::Rlambda:
        case TreeOp::Lambda:
            set_real(tree, 1.0);
            return;
        case TreeOp::Ilambda:
            set_real(tree, 0.0);
            return;
        default:
            break;
    }
    for (int i = 1; i <= owned(tree); ++i) unit_lambda(tree->operand(i));
}

void Tree::unit_basis(Tree* tree) {
    if (!tree) return;
    if (tree->op == TreeOp::febasis) {
        // The basis is treated as the constant 1, so a differentiated one becomes 0.
        set_real(tree, tree->dc1 == 0 ? 1.0 : 0.0);
        return;
    }
    for (int i = 1; i <= owned(tree); ++i) unit_basis(tree->operand(i));
}

Tree* Tree::set_stage_value(Tree* tree, double x) {
    if (!tree) return tree;
    if (tree->op == TreeOp::stageval) {
        set_real(tree, x);
        return tree;
    }
    // Results of the inner calls can be dropped because nodes are changed in place and keep their
    // addresses.
    for (int i = 1; i <= owned(tree); ++i) set_stage_value(tree->operand(i), x);
    return tree;
}

Tree* Tree::find_var_in(Tree* tree, const NVector& numbers) {
    if (!tree) return nullptr;
    switch (tree->op) {
        case TreeOp::varble:
        case TreeOp::vardot:
        case TreeOp::globalvar:
        case TreeOp::globaldot:
        case TreeOp::jump:
        case TreeOp::varrayref:
        case TreeOp::errorval:
            // The list holds 16-bit numbers: a wider index matches nothing.
            if (tree->index >= 0 && tree->index <= 0xFFFF && numbers.find(tree->index) != 0) {
                return tree;
            }
            return nullptr;
        default:
            break;
    }
    for (int i = 1; i <= owned(tree); ++i) {
        if (Tree* found = find_var_in(tree->operand(i), numbers)) return found;
    }
    return nullptr;
}

// Works from the leaves up, so a degree or radian mark on any operand visited shows on the nodes
// above it and a look at the top node is enough. The return value also contains the other flags
// met below, but these are not stored.
uint8_t Tree::merge_flags(Tree* tree) {
    if (!tree) return 0;
    uint8_t below = 0;
    for (int i = 1; i <= owned(tree); ++i) below |= merge_flags(tree->operand(i));
    tree->bitflags |= below & angle_marks;
    return tree->bitflags | below;
}

// Rewrites the tree into the coefficient of variable `v` with exactly these derivative codes. For
// 3*u + w and u, the u becomes 1 and the unmarked w becomes 0, leaving 3*1 + 0 unsimplified. A
// false result means nothing matched and the tree is unchanged.
bool Tree::coefficient_of(Tree* tree, int v, int c1, int c2) {
    if (!tree) return false;
    switch (tree->op) {
        case TreeOp::varble:
            if (tree->index == v && tree->dc1 == c1 && tree->dc2 == c2) {
                set_real(tree, 1.0);
                return true;
            }
            return false;
        case TreeOp::negateop:
        case TreeOp::divop:
            // In a quotient the numerator alone is searched.
            return coefficient_of(tree->left, v, c1, c2);
        case TreeOp::addop:
        case TreeOp::subop:
            return keep_marked_terms(tree, [&](Tree* x) { return coefficient_of(x, v, c1, c2); });
        case TreeOp::mulop: {
            // Two separate calls, because `||` on the calls themselves would skip the right factor
            // after a match on the left.
            const bool a = coefficient_of(tree->left, v, c1, c2);
            const bool b = coefficient_of(tree->right, v, c1, c2);
            return a || b;
        }
        default:
            return false;
    }
}

// Goes down a chain of products and quotients to a derivative factor and returns that node, still
// part of the term. In (k * d) * w, with d a derivative, the top level has none, so the walk
// enters the left product and returns d.
Tree* Tree::derivative_factor(Tree* term, int v) {
    Tree* t = term;
    while (t) {
        Tree* a = t->left;
        Tree* c = t->right;
        if (t->op == TreeOp::mulop) {
            // The right factor wins when it is the only derivative or when the left one has
            // `Xorder` 0.
            if (is_deriv(c) && (!is_deriv(a) || a->Xorder == 0)) return c;
            if (is_deriv(c) && is_deriv(a)) {
                const Tree* u = c->left;
                const bool of_v = u && u->op == TreeOp::varble && u->index == v;
                // Here both factors are derivatives and the left has a nonzero `Xorder`; the right
                // is preferred only if it has one too and differentiates variable `v`.
                return (c->Xorder != 0 && of_v) ? c : a;
            }
            if (is_deriv(a)) return a;
        } else if (t->op == TreeOp::divop) {
            if (is_deriv(a)) return a;
            if (is_deriv(c)) return c;
        } else {
            break;
        }
        // The left branch is preferred, and the walk does not come back to the right one
        // afterwards.
        if (is_product_or_quotient(a)) {
            t = a;
        } else if (is_product_or_quotient(c)) {
            t = c;
        } else {
            break;
        }
    }
    // No derivative factor was met: the node where the walk stopped becomes 0 and is returned, so
    // the result is null only for a null term.
    if (t) set_real(t, 0.0);
    return t;
}

// Adds into slots 1 to 3 for the coordinates and 4 for the constant, so the caller provides five
// entries and sets their starting values. `factor` carries the sign down: with x as coordinate 1,
// 2*x - 3 adds 2 to slot 1 and -3 to slot 4.
void Tree::planar_coefficients(Tree* tree, double* coefficients, double factor) {
    if (!tree) return;
    switch (tree->op) {
        case TreeOp::realval:
            coefficients[4] += factor * tree->val;
            return;
        case TreeOp::realzero:
            return;
        case TreeOp::coordop:
            if (tree->index >= 1 && tree->index <= 3) {
                coefficients[tree->index] += factor;
                return;
            }
            break;
        case TreeOp::negateop:
            planar_coefficients(tree->left, coefficients, -factor);
            return;
        case TreeOp::addop:
            planar_coefficients(tree->left, coefficients, factor);
            planar_coefficients(tree->right, coefficients, factor);
            return;
        case TreeOp::subop:
            planar_coefficients(tree->left, coefficients, factor);
            planar_coefficients(tree->right, coefficients, -factor);
            return;
        case TreeOp::mulop: {
            auto constant = [](const Tree* t) {
                return t && (t->op == TreeOp::realval || t->op == TreeOp::realzero);
            };
            auto coordinate = [](const Tree* t) {
                return t && t->op == TreeOp::coordop && t->index >= 1 && t->index <= 3;
            };
            // Puts x*2 into the order 2*x, in the tree itself, so that one case below serves both.
            if (coordinate(tree->left) && constant(tree->right)) std::swap(tree->left, tree->right);
            if (constant(tree->left) && coordinate(tree->right)) {
                coefficients[tree->right->index] += factor * tree->left->val;
                return;
            }
            break;
        }
        default:
            break;
    }
    // Reached by whatever is not a plain linear term, including 2*(x + 1): products over sums must
    // be multiplied out beforehand.
    Parse_Error(tree, "Planar Surface Required");
}

// True when a time derivative of the basis was found. Unknowns turned into rates count as
// unmarked, so in a sum they are cleared beside a term that has one.
bool Tree::time_dots(Tree* tree) {
    return time_walk(tree, [](Tree* t, bool& answer) {
        switch (t->op) {
            case TreeOp::varble:
            case TreeOp::globalvar:
                make_rate(t);
                answer = false;
                return true;
            case TreeOp::febasis: {
                if (t->dc1 != time_code && t->dc2 != time_code) {
                    answer = false;
                    return true;
                }
                // The basis leaf moves under a new product dotwate * basis,
                // which takes the leaf's place.
                Tree* basis = shallow_copy(t);
                if (basis->dc1 == time_code) basis->dc1 = basis->dc2;
                basis->dc2 = 0;
                set_op(t, TreeOp::mulop);
                t->index = 0;
                t->refname = nullptr;
                t->dc1 = t->dc2 = t->dc3 = t->du1 = 0;
                t->left = new Tree(TreeOp::dotwate);
                t->left->where = t->where;
                t->right = basis;
                answer = true;
                return true;
            }
            case TreeOp::mulop: {
                // Both factors are walked whatever the first yields, since unknowns in either may
                // have to become rates.
                const bool a = time_dots(t->left);
                const bool b = time_dots(t->right);
                answer = a || b;
                return true;
            }
            default:
                return false;
        }
    });
}

// Marks the opposite terms to `time_dots`: a basis whose first code is not time yields true, and
// the basis leaf itself is left as it is. In a sum of a plain and a time-differentiated basis
// term, the plain one stays.
bool Tree::basis_terms(Tree* tree) {
    return time_walk(tree, [](Tree* t, bool& answer) {
        switch (t->op) {
            case TreeOp::varble:
            case TreeOp::globalvar:
                make_rate(t);
                answer = false;
                return true;
            case TreeOp::febasis:
                answer = t->dc1 != time_code;
                return true;
            case TreeOp::mulop: {
                const bool a = basis_terms(t->left);
                const bool b = basis_terms(t->right);
                answer = a || b;
                return true;
            }
            default:
                return false;
        }
    });
}

// Marks the terms that hold a time derivative and takes that derivative off, leaving the factor it
// applied to.
bool Tree::time_coefficient(Tree* tree) {
    return time_walk(tree, [](Tree* t, bool& answer) {
        switch (t->op) {
            case TreeOp::varble:
            case TreeOp::globalvar:
            case TreeOp::febasis:
                answer = strip_time(t);
                return true;
            case TreeOp::vardot:
                // A rate goes back to its plain unknown but yields false, so it does not keep its
                // term in a sum when the other term is marked.
                set_op(t, TreeOp::varble);
                answer = false;
                return true;
            case TreeOp::globaldot:
                set_op(t, TreeOp::globalvar);
                answer = false;
                return true;
            case TreeOp::mulop: {
                const bool a = time_coefficient(t->left);
                const bool b = time_coefficient(t->right);
                // Two marked factors would leave no single coefficient, so both sides are walked
                // first and the pair is refused.
                if (a && b) Parse_Error(t, "Illegal Product of Time Derivatives");
                answer = a || b;
                return true;
            }
            default:
                return false;
        }
    });
}
