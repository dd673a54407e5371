// The differentiator's entry, its leaf rules and the rules of the one- and
// two-operand operators, tables and non-local items. Every rule rewrites the
// slot it is given so that the slot holds a complete tree at every moment:
// new structure is hung in first, then the places that need derivatives are
// differentiated in place.

#include "expr/Differentiator.h"

#include <cmath>

#include "control/PDEData.h"
#include "expr/Classifier.h"
#include "expr/FitList.h"
#include "expr/Modifier.h"
#include "expr/ModifierDepth.h"
#include "expr/Simplifier.h"
#include "expr/Tree.h"
#include "runtime/ErrorEntries.h"
#include "runtime/TraceStack.h"
#include "expr/Parameter.h"

#include "expr/DifferentiatorBuild.h"

using namespace differentiator_build;

// Differentiates expression trees symbolically. `differentiate` takes a tree and a selector;
// `derive` then recurses, hands each node to the rule for its operator group and simplifies the
// slot once the rule is done. The selector names the variable: 1 to 3 are the space coordinates, 6
// is time, −k is unknown k, and 0 leaves the tree as it is. Leaves with no expanded form, such as
// unknowns under a space derivative, carry the derivative as a label in dc1 to dc3 or du1. Fit and
// integral leaves also store their integrand's derivative in the problem's fit list for the region
// in `m_.region`, so a call can change the problem as well as the tree.
const double Differentiator::fuzz_k = [] {
    const double pi = 3.14159265358979323846;
    // The divisor is the smaller root of x² − 5πx + 5 = 0, about 0.325, which makes the constant
    // about 3.077. The square root needs 6.25π² (about 61.7) to exceed 5, which it does by a wide
    // margin.
    return 1.0 / (2.5 * pi - std::sqrt(6.25 * pi * pi - 5.0));
}();

Tree* Differentiator::simplify(Tree* tree) {
    Simplifier simplifier(m_);
    return simplifier.simplify(tree, m_.simplify_changed);
}

// The rules count on this call not returning. After it, a leaf without a derivative would
// otherwise run on to the line that turns it into 0, and the error would become a wrong result.
void Differentiator::cannot(const Tree* node) {
    Parse_Error(node, "Can't Differentiate This Function");
}

// An absent operand counts as constant. Otherwise only the class Constex does, so an expression of
// any other class makes the callers keep a derivative term or report an error.
bool Differentiator::constant(Tree* tree) {
    if (!tree) return true;
    Classifier classifier(m_);
    return classifier.classify_rhs(tree) == RHSClass::Constex;
}

// Positive selectors push onto a queue of three with the newest in dc1: labelling with 1, then 2,
// then 3 leaves dc1 = 3, dc2 = 2, dc3 = 1, and a fourth is an error. Negative selectors have the
// single place du1, so a second derivative by an unknown is an error too.
void Differentiator::tag_deriv(Tree* node, int selector) {
    if (!node || selector == 0) return;
    if (selector > 0) {
        if (node->dc3) Exec_Error("TOO MANY DERIVATIVES");
        // The shift has to run from the oldest place upwards; moving dc1 first would overwrite dc2
        // before it had been saved in dc3.
        if (node->dc2) node->dc3 = node->dc2;
        if (node->dc1) node->dc2 = node->dc1;
        node->dc1 = static_cast<uint8_t>(selector);
        return;
    }
    // du1 holds one byte, so an unknown numbered above 255 is refused here instead of being cut to
    // a wrong number by the cast.
    if (node->du1 || -selector > 255) Exec_Error("TOO MANY DERIVATIVES");
    node->du1 = static_cast<uint8_t>(-selector);
}

// Takes over the tree: the caller must go on with the returned pointer, since the root may have
// been replaced. On an exception the tree is freed here, so a caller must not free it again.
Tree* Differentiator::differentiate(Tree* tree, int selector) {
    TRACE_OWNER("Differentiator::differentiate", m_.thread);
    if (!tree || selector == 0) return tree;
    try {
        derive(tree, selector);
    } catch (...) {
        Free_Tree(&tree);
        throw;
    }
    return tree;
}

// Takes the slot by reference because a rule may put another node in its place. Callers therefore
// pass the parent's own link, such as `product->right`; with a local copy of the pointer the
// parent would keep pointing at the replaced node.
void Differentiator::derive(Tree*& slot, int selector) {
    if (!slot || selector == 0) return;
    DepthGuard guard(m_.depth);
    Tree* p = slot;
    switch (p->group) {
        case OpGroup::leafops:
            differ_leafop(slot, selector);
            break;
        case OpGroup::unops:
            differ_unop(slot, selector);
            break;
        case OpGroup::binops:
            differ_binop(slot, selector);
            break;
        case OpGroup::integrops:
            // Differentiates under the integral sign: the integral node stays and only its
            // integrand changes.
            derive(p->left, selector);
            break;
        case OpGroup::derivops: {
            if (p->op != TreeOp::deriv) cannot(p);
            // The labels are read before the node is taken apart on the next line. They are then
            // applied from dc3 to dc1, oldest first, followed by the unknown in du1, and only then
            // the derivative asked for now. With dc2 = 1, dc1 = 2 and selector 3 the operand is
            // differentiated by 1, 2 and 3 in turn.
            const int c3 = p->dc3, c2 = p->dc2, c1 = p->dc1, u = p->du1;
            slot = Tree::take_leaf(p, 1);
            if (c3) derive(slot, c3);
            if (c2) derive(slot, c2);
            if (c1) derive(slot, c1);
            if (u) derive(slot, -u);
            derive(slot, selector);
            break;
        }
        case OpGroup::complexops:
            differ_complex(slot, selector);
            break;
        case OpGroup::vectorops:
            differ_vector(slot, selector);
            break;
        case OpGroup::weirdops:
            differ_special(slot, selector);
            break;
        default:
            cannot(p);
    }
    // Runs at every level of the recursion, so operands are already simplified when their parent
    // is. Rules that look at a finished operand, such as the zero test for `upulsef`, depend on
    // this.
    slot = simplify(slot);
}

// ---------------------------------------------------------------------------
// Leaves

void Differentiator::differ_leafop(Tree*& slot, int selector) {
    // Every `break` in the switch leads to the last line, which turns the leaf into 0; a case with
    // any other result returns by itself.
    TRACE_OWNER("Differentiator::differ_leafop", m_.thread);
    Tree* p = slot;
    PDEData* problem = m_.problem();
    const bool unknown = selector < 0;
    const int k = -selector;
    const int n = p->code();
    switch (p->op) {
        case TreeOp::coordop:
            if (unknown) break;
            if (p->index == selector) {
                Tree::set_real(p, 1.0);
                return;
            }
            // Indices 4 and 5 are the radius and the angle about the axis. They depend on the
            // space coordinates and so need the chain rule, while any other coordinate differing
            // from the selector gives 0.
            if (p->index == 4) return radius_derivative(slot, selector);
            if (p->index == 5) return angle_derivative(slot, selector);
            break;
        case TreeOp::varble:
        case TreeOp::vardot:
        case TreeOp::jump:
            if (!unknown) {
                tag_deriv(p, selector);
                return;
            }
            // Unknowns are independent of each other: the derivative of unknown 2 by unknown 3 is
            // 0.
            if (p->index != k) break;
            {
                // `basis_number` is indexed by the unknown's own number, so k must be below its
                // size; the check stands before the lookup further down.
                if (!problem || k >= static_cast<int>(problem->basis_number.size()))
                    Exec_Error("UNKNOWN WITHOUT BASIS");
                const bool rate = p->op == TreeOp::vardot;
                Tree::set_op(p, TreeOp::febasis, problem->basis_number[k]);
                // The unknown label is cleared, while dc1 to dc3 are not touched here. A space
                // derivative of the unknown thereby turns into the same derivative of its basis
                // function.
                p->du1 = 0;
                // For the time derivative of an unknown, the basis function is multiplied by a
                // `dotwate` leaf; the unknown itself gets no such factor.
                if (rate) slot = binary(TreeOp::mulop, p, leaf(TreeOp::dotwate, p->where), p);
            }
            return;
        case TreeOp::globalvar:
        case TreeOp::globaldot:
            if (!unknown) {
                // A global variable has no dependence on position, so of the positive selectors
                // only time leaves a label and the others give 0.
                if (selector != 6) break;
                tag_deriv(p, selector);
                return;
            }
            if (p->index != k) break;
            if (p->op == TreeOp::globaldot) {
                // Both new leaves take their text position from the old node and so must be built
                // before it is freed. The result is 1·dotwate, the counterpart of the plain 1 that
                // `globalvar` gets.
                Tree* one = real(1.0, p->where);
                Tree* weight = leaf(TreeOp::dotwate, p->where);
                Free_Tree(&slot);
                slot = binary(TreeOp::mulop, one, weight, one);
                return;
            }
            Tree::set_real(p, 1.0);
            return;
        case TreeOp::param: {
            const class Parameter* table = problem ? problem->definitions : nullptr;
            // An optimised parameter counts as a constant here, whatever its definition holds.
            if (table && table->record(p->index).optimised) break;
            // A per-region parameter kept inside an EVAL operand: its
            // derivative is taken from the definition of the analysed region.
            const Tree* definition = table && table->record(p->index).regional
                                         ? table->get(p->index, m_.region)
                                         : nullptr;
            if (!definition) Tree::illegal_op(p, "Expression Differentiator");
            Tree* d = Tree::copy(definition);
            // The copy takes the text position of the place where the parameter is used, so that
            // later messages point there and not at the definition.
            d->where = p->where;
            Free_Tree(&slot);
            slot = d;
            derive(slot, selector);
            return;
        }
        case TreeOp::stageparam:
            Tree::illegal_op(p, "Expression Differentiator");
        case TreeOp::febasis:
            if (unknown) Exec_Error("BASIS.U");
            tag_deriv(p, selector);
            return;
        case TreeOp::tableval:
            return differ_table(slot, selector);
        case TreeOp::xferval:
        case TreeOp::fitfun:
        case TreeOp::SAVE:
        case TreeOp::LUMP:
            // None of these leaves depends on an unknown as far as the derivative goes, and
            // `xferval` does not depend on time either. In the remaining cases the leaf is kept
            // and labelled.
            if (unknown || (p->op == TreeOp::xferval && selector == 6)) break;
            tag_deriv(p, selector);
            return;
        case TreeOp::volint:
        case TreeOp::surfint:
        case TreeOp::bdryint:
            return differ_integral(slot, selector);
        case TreeOp::timeint: {
            // By time, the derivative of a time integral is its integrand, taken for the current
            // region. Every other selector gives 0, as does an item without a tree in this region.
            if (selector != 6) break;
            const FitList* fits = problem ? problem->fits : nullptr;
            if (!fits || !fits->item(p->index)) Exec_Error("UNDEFINED FIT ITEM");
            Tree* integrand = Tree::copy(fits->item_tree(p->index, m_.region, 0));
            if (!integrand) break;
            Free_Tree(&slot);
            slot = integrand;
            return;
        }
        case TreeOp::valop:
            differ_fit(slot, p->index, selector);
            return;
        case TreeOp::Edgedistop: {
            // The range check also protects the array lookup below, which uses selector − 1. The
            // results are −`unormy` for 1, `unormx` for 2 and `utanz` for 3.
            if (unknown || selector < 1 || selector > 3) break;
            static constexpr TreeOp normal[] = {TreeOp::unormy, TreeOp::unormx, TreeOp::utanz};
            Tree::set_op(p, normal[selector - 1], 0);
            p->dc1 = p->dc2 = p->dc3 = p->du1 = 0;
            if (selector == 1) slot = unary(TreeOp::negateop, p, p);
            return;
        }
        default:
            // Codes 7, 11, 12, 15, 19, 23, 24, 28, 31, 34, 43, 49, 50, 58 and
            // 62 to 65 have no derivative; every other leaf is constant.
            if (n == 7 || n == 11 || n == 12 || n == 15 || n == 19 || n == 23 || n == 24 ||
                n == 28 || n == 31 || n == 34 || n == 43 || n == 49 || n == 50 || n == 58 ||
                (n >= 62 && n <= 65)) {
                cannot(p);
            }
            break;
    }
    Tree::set_real(p, 0.0);
}

void Differentiator::radius_derivative(Tree*& slot, int selector) {
    // R = sqrt(q² + s²) about the axis: ∂R/∂q = q/R.
    const PDEData* problem = m_.problem();
    // Without an X or Y axis the radius is treated as independent of position, and along the axis
    // itself the derivative is 0 as well. With the axis on X, selector 2 gives Y/R and selector 3
    // gives Z/R.
    const int axis = problem && problem->axis == 'x' ? 1 : problem && problem->axis == 'y' ? 2 : 0;
    Tree* p = slot;
    if (axis == 0 || selector < 1 || selector > 3 || selector == axis) {
        Tree::set_real(p, 0.0);
        return;
    }
    Tree* q = coordinate(problem, selector, p->where);
    Tree* r = coordinate(problem, 4, p->where);
    Free_Tree(&slot);
    slot = binary(TreeOp::divop, q, r, q);
}

void Differentiator::angle_derivative(Tree*& slot, int selector) {
    // PHI = atan2(Z, q) about the axis: ∂PHI/∂q = −Z/R², ∂PHI/∂Z = q/R².
    const PDEData* problem = m_.problem();
    const int axis = problem && problem->axis == 'x' ? 1 : problem && problem->axis == 'y' ? 2 : 0;
    Tree* p = slot;
    if (axis == 0 || selector < 1 || selector > 3 || selector == axis) {
        Tree::set_real(p, 0.0);
        return;
    }
    // The coordinate across the axis, in the plane where the angle is measured. With the axis on Y
    // it is X, so selector 1 gives −(Z/R²) and selector 3 gives X/R².
    const int other = axis == 1 ? 2 : 1;
    const TextLoc where = p->where;
    Tree* r2 = unary(TreeOp::square, coordinate(problem, 4, where), p);
    Tree* result = nullptr;
    if (selector == 3) {
        result = binary(TreeOp::divop, coordinate(problem, other, where), r2, p);
    } else {
        result =
            unary(TreeOp::negateop, binary(TreeOp::divop, coordinate(problem, 3, where), r2, p), p);
    }
    Free_Tree(&slot);
    slot = result;
}

// ---------------------------------------------------------------------------
// Tables and non-local items

void Differentiator::differ_table(Tree*& slot, int selector) {
    TRACE_OWNER("Differentiator::differ_table", m_.thread);
    Tree* p = slot;
    // A table value can carry two derivative labels; with both in use, a further derivative is
    // taken as 0.
    if (p->dc2) {
        Tree::set_real(p, 0.0);
        return;
    }
    const PDEData* problem = m_.problem();
    const class Parameter* table = problem ? problem->definitions : nullptr;
    const TableReference* ref = table ? table->table_reference(p->index) : nullptr;
    if (!ref) Exec_Error("UNDEFINED TABLE REFERENCE");
    if (ref->args[0] == 0) return;
    Tree* sum = nullptr;
    try {
        // Chain rule over up to three arguments, ending at the first code 0: the sum of (table
        // differentiated by argument i)·(argument i)′. For a table of X and time under selector 1
        // this gives T₁·1 + T₂·0.
        for (int position = 1; position <= 3 && ref->args[position - 1] != 0; ++position) {
            Tree* labelled = Tree::copy(p);
            // The labels here are argument positions, not selectors, and they fill upwards: the
            // first derivative stays in dc1 and the second goes to dc2, unlike in `tag_deriv`.
            if (!labelled->dc1) {
                labelled->dc1 = static_cast<uint8_t>(position);
            } else {
                labelled->dc2 = static_cast<uint8_t>(position);
            }
            Tree* term = binary(TreeOp::mulop, labelled, nullptr, p);
            term->right = differ_table_arg(ref->args[position - 1], selector, p);
            sum = sum ? binary(TreeOp::addop, sum, term, p) : term;
        }
    } catch (...) {
        Free_Tree(&sum);
        throw;
    }
    Free_Tree(&slot);
    slot = sum;
}

// Returns a new tree with the derivative of one table argument. Codes from 100 are parameters
// numbered code − 100, 1 to 3 the space coordinates, 4 the time, and the unknowns begin at 5, so
// code 7 is unknown 3.
Tree* Differentiator::differ_table_arg(int code, int selector, const Tree* table_node) {
    const PDEData* problem = m_.problem();
    const TextLoc& where = table_node->where;
    if (code >= 100) {
        const class Parameter* table = problem ? problem->definitions : nullptr;
        if (!table) Exec_Error("UNDEFINED PARAM");
        const Tree* definition = table->get(code - 100, m_.region);
        if (!definition) return real(0.0, where);
        // The flag is shared through `m_`, so it is set only while the parameters are expanded and
        // is put back on the normal path and on an exception alike.
        const bool saved = m_.expand_functions;
        m_.expand_functions = true;
        Tree* d = Tree::copy(definition);
        try {
            d = m_.copy_params(d);
        } catch (...) {
            m_.expand_functions = saved;
            Free_Tree(&d);
            throw;
        }
        m_.expand_functions = saved;
        // Stands outside the `try` blocks because `differentiate` frees the tree itself when it
        // throws; catching here as well would free it twice.
        d = differentiate(d, selector);
        try {
            d = simplify(d);
        } catch (...) {
            Free_Tree(&d);
            throw;
        }
        d = differ_tree(d);
        try {
            return simplify(d);
        } catch (...) {
            Free_Tree(&d);
            throw;
        }
    }
    if (selector > 0) {
        // Keys 1 to 3 are the space coordinates and key 4 the time.
        const bool match =
            (code >= 1 && code <= 3 && code == selector) || (code == 4 && selector == 6);
        return real(match ? 1.0 : 0.0, where);
    }
    const int k = -selector;
    if (code != k + 4) return real(0.0, where);
    // An unknown flagged in `unit_derivative` has derivative 1 by itself; the others get a basis
    // function leaf.
    const bool unit = problem && k < static_cast<int>(problem->unit_derivative.size()) &&
                      problem->unit_derivative[k];
    if (unit) return real(1.0, where);
    Tree* basis = new Tree(TreeOp::febasis, problem ? problem->first_basis : 0);
    basis->where = where;
    return basis;
}

// Differentiates the tree of a fit item for the current region, stores the result with the item
// and labels the leaf in the slot. Returns the stored tree, which the caller must copy and not
// free, or null when the derivative is 0 and the slot has been turned into a zero.
const Tree* Differentiator::differ_fit(Tree*& slot, int number, int selector) {
    TRACE_OWNER("Differentiator::differ_fit", m_.thread);
    PDEData* problem = m_.problem();
    FitList* fits = problem ? problem->fits : nullptr;
    FitItem* item = fits ? fits->item(number) : nullptr;
    if (!item) Exec_Error("UNDEFINED FIT ITEM");
    Tree* d = Tree::copy(fits->item_tree(number, m_.region, 0));
    if (!d) {
        Tree::set_real(slot, 0.0);
        return nullptr;
    }
    d = differentiate(d, selector);
    try {
        d = simplify(d);
        Classifier classifier(m_);
        classifier.classify_rhs(d);
        classifier.classify_value(d, ValueClass::Scalar);
        // Kept inside the `try` because it throws when the leaf's labels are used up, and the new
        // tree has not been handed to the item yet.
        tag_deriv(slot, selector);
    } catch (...) {
        Free_Tree(&d);
        throw;
    }
    if (d->op == TreeOp::realzero) {
        Free_Tree(&slot);
        slot = d;
        return nullptr;
    }
    // Derivatives by an unknown are stored under the unknown's number, those by a coordinate or
    // time under the selector, so the two kinds go to separate places in the item.
    if (selector < 0) {
        item->set_jacobian_term(m_.region, -selector, d, problem->region_count,
                                problem->variable_count);
    } else {
        item->set_derivative_term(m_.region, selector, d, problem->region_count);
    }
    return d;
}

void Differentiator::differ_integral(Tree*& slot, int selector) {
    Tree* p = slot;
    PDEData* problem = m_.problem();
    FitList* fits = problem ? problem->fits : nullptr;
    const FitItem* item = fits ? fits->item(p->index) : nullptr;
    if (!item) Exec_Error("UNDEFINED FIT ITEM");
    // Outside the item's regions the integral does not depend on anything local, and the item is
    // left without a new term.
    if (!item->region_set.test(m_.region)) {
        Tree::set_real(p, 0.0);
        return;
    }
    // The operator and the number are read before `differ_fit`, which may free the node `p` points
    // to. Surface and boundary integrals both become `bintegral`.
    const TreeOp op = p->op == TreeOp::volint ? TreeOp::integral : TreeOp::bintegral;
    const int number = p->index;
    const Tree* stored = differ_fit(slot, number, selector);
    // Without `expand_integrals` the labelled leaf is already the answer. Otherwise it is replaced
    // by an explicit integral over a copy of the stored term, with the item number kept in its
    // index.
    if (!stored || !problem->expand_integrals) return;
    // The integral of the integrand's derivative, which the stored term is.
    Tree* integral = unary(op, Tree::copy(stored), slot);
    integral->index = number;
    Free_Tree(&slot);
    slot = integral;
}

// ---------------------------------------------------------------------------
// One-operand operators

void Differentiator::differ_unop(Tree*& slot, int selector) {
    TRACE_OWNER("Differentiator::differ_unop", m_.thread);
    Tree* p = slot;
    const int n = p->index;
    switch (p->op) {
        case TreeOp::negateop:
        case TreeOp::lognot:
            derive(p->left, selector);
            return;
        case TreeOp::intpower:
            return differ_intpower(slot, selector);
        case TreeOp::square: {
            // 2·(u·u′)
            Tree* u = Tree::take_leaf(p, 1);
            // Taking the operand out uses up the old node, so the slot is pointed at the operand
            // at once. The other rules that call `take_leaf` do the same.
            slot = u;
            // Only the copy on the right is differentiated; the left factor must stay u. For u = X
            // and selector 1 the result is 2·(X·1).
            Tree* product = binary(TreeOp::mulop, u, Tree::copy(u), u);
            slot = binary(TreeOp::mulop, real(2.0, u->where), product, u);
            derive(product->right, selector);
            return;
        }
        case TreeOp::sqrt: {
            // 0.5·(u′/sqrt(u))
            Tree* q = binary(TreeOp::divop, Tree::copy(p->left), p, p);
            slot = binary(TreeOp::mulop, real(0.5, p->where), q, p);
            derive(q->left, selector);
            return;
        }
        case TreeOp::round:
        case TreeOp::signop:
        case TreeOp::ustepf:
        case TreeOp::arrayix:
            // Step-like functions are flat between their jumps, so their derivative is 0; the
            // jumps themselves are ignored.
            Tree::set_real(p, 0.0);
            return;
        case TreeOp::abs: {
            Tree* u = Tree::copy(p->left);
            Tree::set_op(p, TreeOp::signop);
            slot = binary(TreeOp::mulop, p, u, p);
            derive(slot->right, selector);
            return;
        }
        case TreeOp::asinop:
        case TreeOp::acosop: {
            // ±u′/sqrt(1 − u²)
            const bool cosine = p->op == TreeOp::acosop;
            Tree* u = Tree::take_leaf(p, 1);
            slot = u;
            Tree* root = unary(TreeOp::sqrt,
                               binary(TreeOp::subop, real(1.0, u->where),
                                      unary(TreeOp::square, Tree::copy(u), u), u),
                               u);
            Tree* q = binary(TreeOp::divop, u, root, u);
            slot = q;
            if (cosine) slot = unary(TreeOp::negateop, q, q);
            derive(q->left, selector);
            return;
        }
        case TreeOp::atanop: {
            // u′/(1 + u²)
            Tree* u = Tree::take_leaf(p, 1);
            slot = u;
            Tree* q = binary(TreeOp::divop, u,
                             binary(TreeOp::addop, real(1.0, u->where),
                                    unary(TreeOp::square, Tree::copy(u), u), u),
                             u);
            slot = q;
            derive(q->left, selector);
            return;
        }
        case TreeOp::sinop:
        case TreeOp::cosop:
        case TreeOp::sinhop:
        case TreeOp::coshop:
        case TreeOp::expop: {
            // f′(u)·u′ with f′ = cos, −sin, cosh, sinh, exp.
            Tree* u = Tree::copy(p->left);
            Tree* factor = p;
            if (p->op == TreeOp::sinop)
                Tree::set_op(p, TreeOp::cosop);
            else if (p->op == TreeOp::sinhop)
                Tree::set_op(p, TreeOp::coshop);
            else if (p->op == TreeOp::coshop)
                Tree::set_op(p, TreeOp::sinhop);
            else if (p->op == TreeOp::cosop) {
                Tree::set_op(p, TreeOp::sinop);
                factor = unary(TreeOp::negateop, p, p);
            }
            slot = binary(TreeOp::mulop, factor, u, p);
            derive(slot->right, selector);
            return;
        }
        case TreeOp::tanop:
        case TreeOp::tanhop:
        case TreeOp::cothhop: {
            // u′/cos(u)², u′/cosh(u)², −(u′/sinh(u)²)
            Tree* u = Tree::copy(p->left);
            Tree::set_op(p, p->op == TreeOp::tanop    ? TreeOp::cosop
                            : p->op == TreeOp::tanhop ? TreeOp::coshop
                                                      : TreeOp::sinhop);
            // The operator was rewritten just above, so finding `sinhop` here means that the node
            // was a `cothhop`.
            const bool negated = p->op == TreeOp::sinhop;
            Tree* q = binary(TreeOp::divop, u, unary(TreeOp::square, p, p), p);
            slot = negated ? unary(TreeOp::negateop, q, p) : q;
            derive(q->left, selector);
            return;
        }
        case TreeOp::sechop:
        case TreeOp::cschop: {
            // (−sinh(u))·(u′/cosh(u)²), (−cosh(u))·(u′/sinh(u)²)
            const bool sech = p->op == TreeOp::sechop;
            Tree* u = Tree::copy(p->left);
            Tree* other = Tree::copy(p);
            Tree::set_op(p, sech ? TreeOp::sinhop : TreeOp::coshop);
            Tree::set_op(other, sech ? TreeOp::coshop : TreeOp::sinhop);
            Tree* q = binary(TreeOp::divop, u, unary(TreeOp::square, other, p), p);
            slot = binary(TreeOp::mulop, unary(TreeOp::negateop, p, p), q, p);
            derive(q->left, selector);
            return;
        }
        case TreeOp::besjop:
        case TreeOp::besyop:
        case TreeOp::besiop:
        case TreeOp::beskop: {
            // u′·((n/u)·B_n(u) ∓ B_(n+1)(u))
            Tree* u = Tree::copy(p->left);
            Tree* next = Tree::copy(p);
            next->index = n + 1;
            // n is the order of the function, kept in the node's index. For order 0 the ratio is
            // 0/u, which leaves −B₁(u) in the bracket, or +B₁(u) for `besiop`.
            Tree* ratio = binary(TreeOp::divop, real(n, p->where), Tree::copy(p->left), p);
            Tree* first = binary(TreeOp::mulop, ratio, p, p);
            Tree* bracket =
                binary(p->op == TreeOp::besiop ? TreeOp::addop : TreeOp::subop, first, next, p);
            slot = binary(TreeOp::mulop, u, bracket, p);
            derive(slot->left, selector);
            return;
        }
        case TreeOp::erfop:
        case TreeOp::erfcop: {
            // ±u′·((2/sqrt(π))·exp(−(u²)))
            const bool complement = p->op == TreeOp::erfcop;
            Tree* u = Tree::take_leaf(p, 1);
            slot = u;
            const double two_over_root_pi = 1.1283791670955126;
            Tree* gauss =
                unary(TreeOp::expop,
                      unary(TreeOp::negateop, unary(TreeOp::square, Tree::copy(u), u), u), u);
            Tree* product =
                binary(TreeOp::mulop, u,
                       binary(TreeOp::mulop, real(two_over_root_pi, u->where), gauss, u), u);
            slot = complement ? unary(TreeOp::negateop, product, u) : product;
            derive(product->left, selector);
            return;
        }
        case TreeOp::log10op:
        case TreeOp::logop: {
            // u′/u, times 1/ln 10 for the decimal logarithm
            const bool decimal = p->op == TreeOp::log10op;
            Tree* u = Tree::take_leaf(p, 1);
            slot = u;
            Tree* q = binary(TreeOp::divop, u, Tree::copy(u), u);
            slot =
                decimal ? binary(TreeOp::mulop, real(1.0 / 2.302585092994046, u->where), q, u) : q;
            derive(q->left, selector);
            return;
        }
        case TreeOp::recipop: {
            // −(u′/u²)
            Tree* u = Tree::take_leaf(p, 1);
            slot = u;
            Tree* q = binary(TreeOp::divop, u, unary(TreeOp::square, Tree::copy(u), u), u);
            slot = unary(TreeOp::negateop, q, u);
            derive(q->left, selector);
            return;
        }
        case TreeOp::passive:
            // Hides its operand from derivatives by unknowns, which give 0, while derivatives by
            // coordinates and time go through and keep the wrapper.
            if (selector < 0) break;
            derive(p->left, selector);
            return;
        case TreeOp::gamma:
        case TreeOp::eifun:
        case TreeOp::expint:
            // These functions have no derivative rule, so they are accepted only with a constant
            // operand, where the answer is 0.
            if (!constant(p->left)) cannot(p);
            break;
        default:
            cannot(p);
    }
    Tree::set_real(p, 0.0);
}

void Differentiator::differ_intpower(Tree*& slot, int selector) {
    Tree* p = slot;
    const int n = p->index;
    if (n == 0) {
        Tree::set_real(p, 0.0);
        return;
    }
    if (n == 1) {
        slot = Tree::take_leaf(p, 1);
        derive(slot, selector);
        return;
    }
    // n·(u^(n−1)·u′); u^1 is u itself and u^2 a square.
    Tree* u = Tree::copy(p->left);
    Tree* power = p;
    // Builds u^(n−1) in its simplest form. For n = 2 the power is u itself, for n = 3 a square
    // with its index cleared, and for n = 5 the old node with index 4, giving 5·(u⁴·u′).
    if (n == 2) {
        power = Tree::take_leaf(p, 1);
    } else if (n == 3) {
        Tree::set_op(p, TreeOp::square);
        p->index = 0;
    } else {
        p->index = n - 1;
    }
    slot = power;
    Tree* product = binary(TreeOp::mulop, power, u, power);
    slot = binary(TreeOp::mulop, real(n, power->where), product, power);
    derive(product->right, selector);
}

// ---------------------------------------------------------------------------
// Two-operand operators

void Differentiator::differ_binop(Tree*& slot, int selector) {
    TRACE_OWNER("Differentiator::differ_binop", m_.thread);
    Tree* p = slot;
    switch (p->op) {
        case TreeOp::addop:
        case TreeOp::subop:
            derive(p->left, selector);
            derive(p->right, selector);
            return;
        case TreeOp::mulop: {
            // a·b′ + a′·b
            Tree* other = Tree::copy(p);
            slot = binary(TreeOp::addop, p, other, p);
            derive(p->right, selector);
            derive(other->left, selector);
            return;
        }
        case TreeOp::divop: {
            // a′/b − b′·(a/b²)
            Tree* a = Tree::copy(p->left);
            Tree* b = Tree::copy(p->right);
            Tree* ratio =
                binary(TreeOp::divop, a, unary(TreeOp::square, Tree::copy(p->right), p), p);
            // The divisor's copy sits on the left as the place for b′. All copies are taken before
            // the original node is differentiated into a′/b.
            Tree* second = binary(TreeOp::mulop, b, ratio, p);
            slot = binary(TreeOp::subop, p, second, p);
            derive(p->left, selector);
            derive(second->left, selector);
            return;
        }
        case TreeOp::modop:
            // The modulus is treated as constant, and the jumps of the remainder are ignored: the
            // result is just a′.
            slot = Tree::take_leaf(p, 1);
            derive(slot, selector);
            return;
        case TreeOp::powerop:
            return differ_power(slot, selector);
        case TreeOp::atan2op:
        case TreeOp::atan2piop: {
            // (a′·b − a·b′)/(a² + b²)
            Tree* a = p->left;
            Tree* b = p->right;
            Tree* first = binary(TreeOp::mulop, Tree::copy(a), Tree::copy(b), p);
            Tree* second = binary(TreeOp::mulop, Tree::copy(a), Tree::copy(b), p);
            Tree* norm =
                binary(TreeOp::addop, unary(TreeOp::square, a, p), unary(TreeOp::square, b, p), p);
            // The operands now belong to `norm`. They are unhooked before the old node is deleted,
            // so that the two trees do not both refer to them.
            p->left = p->right = nullptr;
            Tree::delete_node(p);
            slot = norm;
            slot = binary(TreeOp::divop, binary(TreeOp::subop, first, second, norm), norm, norm);
            derive(first->left, selector);
            derive(second->right, selector);
            return;
        }
        case TreeOp::minop:
        case TreeOp::maxop: {
            // if a < b (a > b) then a′ else b′
            Tree* then_value = Tree::copy(p->left);
            Tree* else_value = Tree::copy(p->right);
            // The old node turns into the condition. The comparison is strict, so for equal
            // operands the derivative of the second one is used.
            Tree::set_op(p, p->op == TreeOp::minop ? TreeOp::ltnop : TreeOp::gtrop);
            Tree* choice = branch(p, then_value, else_value, p);
            slot = choice;
            derive(choice->left, selector);
            derive(choice->right, selector);
            return;
        }
        case TreeOp::urampf: {
            // if a < 0 then 0 else (if b < 0 then (a/(a − b))′ else 0)
            const TextLoc where = p->where;
            Tree* a_negative = binary(TreeOp::ltnop, Tree::copy(p->left), real(0.0, where), p);
            Tree* b_negative = binary(TreeOp::ltnop, Tree::copy(p->right), real(0.0, where), p);
            Tree* a = Tree::copy(p->left);
            // The old node is reused as a − b, the ramp's divisor. With a = 3 and b = −1 the ramp
            // is 3/4, and only this quotient is differentiated, since both outer branches are
            // constant 0.
            Tree::set_op(p, TreeOp::subop);
            Tree* ramp = binary(TreeOp::divop, a, p, p);
            Tree* inner = branch(b_negative, ramp, real(0.0, where), p);
            slot = inner;
            slot = branch(a_negative, real(0.0, where), inner, p);
            derive(inner->left, selector);
            return;
        }
        case TreeOp::upulsef: {
            // Labelled, with the point of the two limits' derivatives.
            Tree* limits = Tree::copy(p);
            Tree::set_op(limits, TreeOp::pointval);
            limits->nleaf = 2;
            limits->dc1 = limits->dc2 = limits->dc3 = limits->du1 = 0;
            p->extra = limits;
            p->nleaf = 3;
            derive(limits->left, selector);
            derive(limits->right, selector);
            // If neither limit depends on the variable, the pulse does not either, and the label
            // is not needed.
            if (limits->left->op == TreeOp::realzero && limits->right->op == TreeOp::realzero) {
                Tree::set_real(p, 0.0);
                return;
            }
            tag_deriv(p, selector);
            return;
        }
        default:
            cannot(p);
    }
}

void Differentiator::differ_power(Tree*& slot, int selector) {
    // a^b·((a′·b)/a [+ ln(a)·b′])
    Tree* p = slot;
    Tree* b = p->right;
    bool log_term = false;
    if (selector > 0) {
        // A coordinate or time derivative needs the logarithm unless the exponent is constant; for
        // an unknown it is added only when the exponent is classified Varex. Leaving it out avoids
        // ln(a) for something like X³, where a may be negative.
        log_term = !constant(b);
    } else {
        Classifier classifier(m_);
        log_term = classifier.classify_rhs(b) == RHSClass::Varex;
    }
    Tree* a_prime = Tree::copy(p->left);
    Tree* bracket = binary(TreeOp::divop, binary(TreeOp::mulop, a_prime, Tree::copy(b), p),
                           Tree::copy(p->left), p);
    Tree* b_prime = nullptr;
    if (log_term) {
        b_prime = Tree::copy(b);
        bracket = binary(
            TreeOp::addop, bracket,
            binary(TreeOp::mulop, unary(TreeOp::logop, Tree::copy(p->left), p), b_prime, p), p);
    }
    slot = binary(TreeOp::mulop, p, bracket, p);
    // With the logarithm the quotient lies one level deeper. For 2^X and selector 1 the result is
    // 2^X·((0·X)/2 + ln(2)·1) before simplification.
    Tree* first = log_term ? bracket->left : bracket;
    derive(first->left->left, selector);
    // Passes the link inside the bracket and not `b_prime`, which serves only as a flag here,
    // because `derive` may replace the node.
    if (b_prime) derive(bracket->right->right, selector);
}
