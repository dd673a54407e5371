// The classifier's RHS classes, time and space orders, user-function call
// frames and rejections.

#include "expr/Classifier.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "control/PDEData.h"
#include "expr/FitList.h"
#include "expr/Modifier.h"
#include "runtime/ErrorEntries.h"
#include "runtime/ParseError.h"
#include "runtime/ThreadContext.h"
#include "runtime/TraceStack.h"
#include "expr/Parameter.h"

namespace {

// The numeric values of these classes index the rows and columns of both merge tables, so the enum
// and the tables must change together.
constexpr auto No = RHSClass::NoRHSclass;
constexpr auto Const = RHSClass::Constex;
constexpr auto Coord = RHSClass::Coordex;
constexpr auto Var = RHSClass::Varex;
constexpr auto Lam = RHSClass::Lamdex;

/// RHS merge of sums and everything else (row = first operand).
constexpr uint8_t general_merge[5][5] = {
    {0, 0, 0, 0, 0}, {0, 1, 2, 3, 4}, {0, 2, 2, 3, 4}, {0, 3, 3, 3, 3}, {0, 4, 4, 3, 4}};
/// RHS merge of products: an unknown times the eigenvalue depends on the
/// eigenvalue.
constexpr uint8_t multiply_merge[5][5] = {
    {0, 0, 0, 0, 0}, {0, 1, 2, 3, 4}, {0, 2, 2, 3, 4}, {0, 3, 3, 3, 4}, {0, 4, 4, 4, 4}};

// A value above 4 falls to row 0, where each result is 0, so a class the tables don't know makes
// the merge unclassified instead of reading past the array.
int code(RHSClass c) {
    const int v = static_cast<int>(c);
    return v <= 4 ? v : 0;
}

// Both tables are symmetric, so operand order doesn't matter. They differ only for the pair of 3
// and 4: the general table gives 3, the product table 4. A 0 on either side gives 0.
RHSClass merged(RHSClass a, RHSClass b, bool product = false) {
    const auto& table = product ? multiply_merge : general_merge;
    return static_cast<RHSClass>(table[code(a)][code(b)]);
}

// Merging with Coord lifts a constant to Coord, leaves Var and Lam as they are, and keeps No as
// No, so an unclassified operand is not hidden.
RHSClass with_coordinates(RHSClass c) {
    return merged(c, Coord);
}

bool in(int op, int first, int last) {
    return op >= first && op <= last;
}

/// A classification stored on the node and returned.
RHSClass store(Tree* node, RHSClass c) {
    node->rhsclass = c;
    return c;
}

/// The frame entry of a function argument: function number in bits 4 and up.
int argument_function(const Tree* t) {
    return t->index >> 4;
}
// The low four bits hold the 1-based position, so a position can't exceed 15. Index 35, for
// example, is 2 * 16 + 3: argument 3 of function 2.
int argument_position(const Tree* t) {
    return t->index & 15;
}

// Searches the node and its leaves and stops at the first function argument. index_value asks this
// first, because an argument has no value of its own while a body is being classified.
bool holds_argument(const Tree* t) {
    if (!t) return false;
    if (t->op == TreeOp::fargop) return true;
    for (int i = 1; i <= t->nleaf; ++i) {
        if (holds_argument(t->leaf(i))) return true;
    }
    return false;
}

/// Counts the derivative bytes in a range of codes.
int count_codes(const Tree* t, int first, int last) {
    // Each of the three bytes counts by itself, so a repeated code counts again: bytes 1, 1, 0
    // with the range 1 to 5 give 2.
    int n = 0;
    for (int c : {t->dc1, t->dc2, t->dc3}) n += in(c, first, last) ? 1 : 0;
    return n;
}

/// The link of an argument chain that follows `link`, or null at its end.
Tree* next_link(Tree* link) {
    // A chain may end in a realzero node as well as in a null leaf; both come back as null, so
    // callers need a single loop test.
    Tree* next = link->leaf(2);
    return (next && next->op != TreeOp::realzero) ? next : nullptr;
}

/// The highest derivative order (`Torder` or `Xorder`) among the node's
/// operands, stored on the node.
uint8_t merge_order(Tree* node, uint8_t Tree::*order_of) {
    // Reads only what the operands already store, so they must be classified before this runs. The
    // result is the maximum, not the sum: operands of order 1 and 2 give 2. The leaf count guards
    // the right and extra operands.
    uint8_t order = node->left ? node->left->*order_of : 0;
    if (node->nleaf >= 2 && node->right) order = std::max(order, node->right->*order_of);
    if (node->nleaf == 3 && node->extra) order = std::max(order, node->extra->*order_of);
    node->*order_of = order;
    return order;
}

}  // namespace

// ---------------------------------------------------------------------------
// Problem data

Parameter* Classifier::table() const {
    // Null when no problem is attached or it has no definitions; the lookups below pass that null
    // on, and the array cases test it themselves.
    const PDEData* p = m_.problem();
    return p ? p->definitions : nullptr;
}

// The tree found depends on the region currently set in m_, so the same number can give different
// trees, and so different classes, from one region to the next. symbol_tree takes no region.
Tree* Classifier::definition(int number) const {
    const Parameter* t = table();
    return t ? t->get(number, m_.region) : nullptr;
}

Tree* Classifier::symbol_tree(int number) const {
    const Parameter* t = table();
    return t ? t->symbol_value(number) : nullptr;
}

// An index given by a constant (folded or named) is evaluated for no region;
// one that reads the solution, a coordinate or a SUM's running index is known
// only where it is evaluated.
bool Classifier::index_value(const Tree* index, int& value) {
    // An index built on a function argument can't be evaluated here, so element 1 stands for
    // whichever element the call will pick.
    if (holds_argument(index)) {
        value = 1;
        return true;
    }
    if (!index) return false;
    double v = index->val;
    // A realzero node counts as 0 whatever its val field holds; only a realval is read from val
    // directly.
    if (index->op == TreeOp::realzero) {
        v = 0;
    } else if (index->op != TreeOp::realval) {
        if (!m_.problem() || Modifier::holds_sum_index(index)) return false;
        // Classified on a copy: the index itself is classified where it stands.
        Tree* copy = Tree::copy(index);
        // classify_rhs writes classes into the nodes it visits, hence the copy. The result is
        // taken before the copy is freed, and the free comes before both ways out.
        const bool constant = classify_rhs(copy) == RHSClass::Constex;
        Free_Tree(&copy);
        if (!constant) return false;
        bool unbound = false;
        v = m_.evaluate_constant(index, 0, &unbound);
        // When the evaluation reports something unbound, the number it returned is dropped and
        // element 1 is used, as for a function argument.
        if (unbound) {
            value = 1;
            return true;
        }
    }
    // Truncation goes toward zero: 2.9 gives 2 and -0.5 gives 0, which the callers' lower bound of
    // 1 then turns down. The range test is written as a negation so that NaN fails it too;
    // converting such a value to int would be undefined.
    const double x = std::trunc(v);
    if (!(x >= -2147483648.0 && x <= 2147483647.0)) return false;
    value = static_cast<int>(x);
    return true;
}

// Walks the open calls from the innermost outward and takes the first one of the argument's
// function. Gives 0 when that function isn't open or the call passed too few arguments. The byte
// is a class or an order, depending on which pass filled the frame.
uint8_t Classifier::frame_class(const Tree* argument) const {
    const int function = argument_function(argument);
    const int position = argument_position(argument);
    // The decrement sits in the test, so the unsigned counter visits index 0 and stops without
    // wrapping, and an empty list skips the loop.
    for (size_t k = m_.class_calls.size(); k-- > 0;) {
        if (m_.class_calls[k] != function) continue;
        const std::vector<uint8_t>& args = m_.class_args[k];
        return (position >= 1 && position <= static_cast<int>(args.size())) ? args[position - 1]
                                                                            : 0;
    }
    return 0;
}

// Serves the class, time-order and space-order passes, which differ only in the two callbacks. The
// result of the body is the result of the call, worked out with the arguments of this particular
// call in the frame.
uint8_t Classifier::call_class(Tree* call, const std::function<uint8_t(Tree*)>& argument_class,
                               const std::function<uint8_t(Tree*)>& body_class) {
    const int function = call->index;
    if (std::find(m_.class_calls.begin(), m_.class_calls.end(), function) != m_.class_calls.end()) {
        return 0;  // a call inside its own body cannot be classified
    }
    // Arguments are classified before the frame is pushed, so an argument that names a parameter
    // of an enclosing function still finds the outer call. It also lets f(f(x)) through: the inner
    // call is finished before f counts as open.
    std::vector<uint8_t> args;
    for (Tree* link = call->leaf(1); link; link = next_link(link)) {
        if (link->op == TreeOp::argchain) args.push_back(argument_class(link->leaf(1)));
    }
    // class_calls and class_args are parallel stacks: entry k of one belongs to entry k of the
    // other, so they are pushed and popped together.
    m_.class_calls.push_back(static_cast<uint16_t>(function));
    m_.class_args.push_back(std::move(args));
    const uint8_t result = body_class(definition(function));
    m_.class_calls.pop_back();
    m_.class_args.pop_back();
    return result;
}

bool Classifier::coded_script() const {
    const PDEData* p = m_.problem();
    return p && p->coded_text;
}

// ---------------------------------------------------------------------------
// RHS class

RHSClass Classifier::classmerge_rhs(Tree* node) {
    // Folds left with right, then that result with extra, from the classes the operands already
    // store; callers classify the operands first. The product table applies to the left and right
    // of a mulop only. Without a left operand the node's own class is the start.
    RHSClass c = node->left ? node->left->rhsclass : node->rhsclass;
    if (node->nleaf > 1 && node->right) {
        c = merged(c, node->right->rhsclass, node->op == TreeOp::mulop);
    }
    if (node->nleaf == 3 && node->extra) c = merged(c, node->extra->rhsclass);
    return store(node, c);
}

// Decodes one argument number of a table: 0 is constant, 1 to 3 are coordinates, 4 to 100 are Var,
// and above 100 it is a definition's number plus 100, so 103 reads definition 3. That definition's
// stored class is used as it stands.
RHSClass Classifier::tableclass(int argument) {
    if (argument == 0) return Const;
    if (argument <= 3) return Coord;
    if (argument <= 100) return Var;
    const Tree* d = definition(argument - 100);
    return d ? d->rhsclass : No;
}

// The Y or Z component of a vector written out in the expression takes the class of that component
// alone, so a constant Y next to a solution-dependent X stays constant. Other operands are
// classified whole.
RHSClass Classifier::vcompclass(Tree* node) {
    Tree* x = node->left;
    if ((node->op == TreeOp::vycomp || node->op == TreeOp::vzcomp) && x &&
        x->op == TreeOp::vector) {
        const int k = node->op == TreeOp::vycomp ? 2 : 3;
        Tree* component = x->leaf(k);
        if (!component) {
            Parse_Error(x, k == 2 ? "Illegal Y-Component" : "Illegal Z-Component");
        }
        const RHSClass c = classify_rhs(component);
        // The vector node is given the class of the chosen component too, so afterwards its stored
        // class doesn't describe its other components.
        x->rhsclass = c;
        return store(node, c);
    }
    return store(node, classify_rhs(x));
}

// The nine selectors run row by row: selector 5 gives row 5 / 3 + 1 = 2 and element 5 % 3 + 1 = 3.
RHSClass Classifier::tcompclass(Tree* node) {
    const int selector = node->code() - op_code(TreeOp::txxcomp);
    if (selector < 0 || selector > 8) Parse_Error(node, "Illegal Tensor component selector");
    Tree* x = node->left;
    // The whole operand is classified first, which leaves a fresh class on each element; the
    // chosen element's class then replaces the merged one. If the row isn't a written-out vector,
    // the merged class stands.
    RHSClass c = classify_rhs(x);
    if (x && x->op == TreeOp::tensor) {
        const Tree* row = x->leaf(selector / 3 + 1);
        const Tree* element =
            row && row->op == TreeOp::vector ? row->leaf(selector % 3 + 1) : nullptr;
        if (element) c = element->rhsclass;
    }
    return store(node, c);
}

// Returns the class without storing it; classify_rhs does the storing. Named ops that need problem
// data are settled in the switch, and the rest by numeric code below it.
RHSClass Classifier::rhs_leaf(Tree* node) {
    const int op = node->code();
    switch (node->op) {
        case TreeOp::undef:
            return No;
        case TreeOp::voljac: {
            const PDEData* p = m_.problem();
            return p && p->mesh_mover ? Var : Coord;
        }
        case TreeOp::arrayref:
        case TreeOp::matrixref: {
            const Tree* whole = symbol_tree(node->index);
            return whole ? whole->rhsclass : No;
        }
        case TreeOp::param:
        case TreeOp::stageparam: {
            const int number = node->index;
            Tree* d = definition(number);
            if (!d) {
                // Without a table the leaf keeps what it was given.
                return table() ? No : node->rhsclass;
            }
            // A definition is classified on first use and keeps its class in its tree.
            // open_params_ lists the ones in progress, which ends circular definitions: with a = b
            // + 1 and b = a * 2, reaching a again gives No, and that No carries through b back to
            // a.
            if (d->rhsclass == No) {
                if (std::find(open_params_.begin(), open_params_.end(), number) !=
                    open_params_.end()) {
                    return No;
                }
                open_params_.push_back(number);
                classify_rhs(d);
                open_params_.pop_back();
            }
            return d->rhsclass;
        }
        case TreeOp::fargop:
            return static_cast<RHSClass>(frame_class(node));
        case TreeOp::tableval: {
            const Parameter* t = table();
            const TableReference* ref = t ? t->table_reference(node->index) : nullptr;
            if (!ref) return No;
            // One Var argument settles the class, so the walk stops there; a coordinate only
            // raises the result from constant and the walk goes on.
            RHSClass c = Const;
            for (uint16_t argument : ref->args) {
                const RHSClass a = tableclass(argument);
                if (a == Var) return Var;
                if (a == Coord) c = Coord;
            }
            return c;
        }
        // Values loaded per node vary over the mesh, so they count as Coord; otherwise the
        // transfer is a constant.
        case TreeOp::xferval: {
            const PDEData* p = m_.problem();
            const bool loaded =
                p && p->transfers && p->transfers->nodal_values_loaded(node->index, node->idat());
            return loaded ? Coord : Const;
        }
        case TreeOp::valop: {
            const PDEData* p = m_.problem();
            Tree* item =
                p && p->fits ? p->fits->item_tree(node->index, m_.region, node->du1) : nullptr;
            // The item is classified only if it has no class yet. A constant item still comes out
            // as Coord, and a missing one as No, because the merge keeps 0.
            if (item && item->rhsclass == No) classify_rhs(item);
            return with_coordinates(item ? item->rhsclass : No);
        }
        case TreeOp::farrayref:
        case TreeOp::resolfun:
        case TreeOp::partfun:
        case TreeOp::areaint:
            Tree::illegal_op(node, "Expression Classifier");
        default:
            break;
    }
    // From here leaves are sorted by the number of their op code, so renumbering TreeOp changes
    // classes without a compile error. A code outside these tests ends at the rejection below.
    if (op == 1 || op == 2 || op == 18 || op == 26 || op == 28 || op == 52) return Const;
    if (op == 3 || op == 24 || op == 25 || op == 49 || op == 50 || in(op, 53, 57) ||
        in(op, 59, 61) || op == 65 || op == 69) {
        return Coord;
    }
    if (in(op, 4, 12) || op == 58) return Var;
    if (in(op, 21, 23)) return Lam;
    if (op == 30 || op == 32 || op == 33 || in(op, 35, 42) || in(op, 44, 48)) {
        // Unlike valop, these look the item up with 0 as the last argument and classify it on each
        // visit.
        const PDEData* p = m_.problem();
        Tree* item = p && p->fits ? p->fits->item_tree(node->index, m_.region, 0) : nullptr;
        return with_coordinates(classify_rhs(item));
    }
    Tree::illegal_op(node, "Expression Classifier");
}

RHSClass Classifier::rhs_special(Tree* node) {
    switch (node->op) {
        case TreeOp::ifthen:
        case TreeOp::swageif:
        case TreeOp::rampif:
        case TreeOp::floorop:
        case TreeOp::ceilop:
        case TreeOp::sumop:
            // classmerge_rhs reads the stored classes of all three leaves, so each one has to be
            // classified before the merge.
            classify_rhs(node->leaf(3));
            classify_rhs(node->leaf(1));
            classify_rhs(node->leaf(2));
            return classmerge_rhs(node);
        case TreeOp::fuzzop:
            return store(node, classify_rhs(node->leaf(1)));
        case TreeOp::fuzzdif:
            classify_rhs(node->leaf(1));
            classify_rhs(node->leaf(2));
            return classmerge_rhs(node);
        case TreeOp::pointval:
        case TreeOp::cylspec: {
            bool constant = true;
            for (int i = 1; i <= node->nleaf; ++i) {
                // The call stands before the && so that each leaf is classified even after one has
                // turned out not to be constant. With the operands swapped, later leaves would
                // keep old classes.
                constant = classify_rhs(node->leaf(i)) == Const && constant;
            }
            // A pointval is constant only when all its leaves are; a cylspec is Coord even then.
            return store(node, constant && node->op == TreeOp::pointval ? Const : Coord);
        }
        case TreeOp::movepoint:
        case TreeOp::nodexyz:
        case TreeOp::cubicf:
        case TreeOp::cubicg:
            return store(node, Coord);
        case TreeOp::bxposop:
        case TreeOp::byposop:
        case TreeOp::bzposop:
            return store(node, Const);
        case TreeOp::function: {
            // Classes pass through call_class as bytes because the two order passes share it; the
            // casts turn them back into RHSClass.
            const uint8_t c = call_class(
                node, [this](Tree* a) { return static_cast<uint8_t>(classify_rhs(a)); },
                [this](Tree* body) { return static_cast<uint8_t>(classify_rhs(body)); });
            return store(node, static_cast<RHSClass>(c));
        }
        case TreeOp::evalop:
        case TreeOp::subdef:
            return store(node, classify_rhs(node->leaf(1)));
        case TreeOp::subref:
            // The target is shared, not owned: its stored class is the class.
            return store(node, node->left ? node->left->rhsclass : No);
        default:
            Tree::illegal_op(node, "Expression Classifier");
    }
}

// Works from the leaves up and stores a class on the nodes it visits. A class already stored on
// the tree is computed again, so calling this after an edit or a change of region refreshes it. A
// null tree gives No.
RHSClass Classifier::classify_rhs(Tree* tree) {
    TRACE_OWNER("Classifier::classify_rhs", m_.thread);
    if (!tree) return No;
    const int op = tree->code();
    switch (tree->group) {
        case OpGroup::leafops:
            return store(tree, rhs_leaf(tree));
        case OpGroup::unops:
            // These two are Var whatever their index is; the operand isn't classified here.
            if (tree->op == TreeOp::varrayix || tree->op == TreeOp::garrayix) {
                return store(tree, Var);
            }
            // A known index in range gives the class of that element alone, so element 1 of an
            // array holding 1 and x is constant. An unknown or out-of-range index falls back to
            // the class stored for the whole array.
            if (tree->op == TreeOp::arrayix) {
                const Parameter* t = table();
                if (!t) return store(tree, tree->rhsclass);
                const treeVECTOR& elements = t->record(tree->index).elements;
                int k = 0;
                if (index_value(tree->left, k) && k >= 1 && k <= elements.count) {
                    return store(tree, classify_rhs(elements[k]));
                }
                const Tree* whole = symbol_tree(tree->index);
                return store(tree, whole ? whole->rhsclass : No);
            }
            return store(tree, classify_rhs(tree->leaf(1)));
        case OpGroup::binops:
            if (tree->op == TreeOp::matrixix) {
                const Parameter* t = table();
                if (!t) return store(tree, tree->rhsclass);
                const treeVECTOR2D& rows = t->record(tree->index).rows;
                int i = 0;
                int j = 0;
                // The row number is checked before rows[i].count is read, and each row is held to
                // its own length. If either index is unknown or out of range, the whole matrix's
                // stored class is used.
                if (index_value(tree->left, i) && index_value(tree->right, j) && i >= 1 &&
                    i <= rows.count && j >= 1 && j <= rows[i].count) {
                    return store(tree, classify_rhs(rows[i][j]));
                }
                const Tree* whole = symbol_tree(tree->index);
                return store(tree, whole ? whole->rhsclass : No);
            }
            classify_rhs(tree->leaf(1));
            classify_rhs(tree->leaf(2));
            return classmerge_rhs(tree);
        case OpGroup::integrops:
            // An integral is at least Coord, even when its integrand is constant.
            return store(tree, with_coordinates(classify_rhs(tree->leaf(1))));
        // A derivative takes its operand's class unchanged; the orders are worked out in separate
        // passes.
        case OpGroup::derivops:
            return store(tree, classify_rhs(tree->leaf(1)));
        case OpGroup::complexops:
            if (tree->op == TreeOp::complex0) return store(tree, Const);
            if (tree->nleaf == 1) return store(tree, classify_rhs(tree->leaf(1)));
            classify_rhs(tree->leaf(1));
            classify_rhs(tree->leaf(2));
            return classmerge_rhs(tree);
        case OpGroup::vectorops:
            if (tree->op == TreeOp::nullvector) return store(tree, Const);
            if (tree->op == TreeOp::unormop) return store(tree, Coord);
            // Component selectors come before the general merge, because they may need the class
            // of one component instead of all of them.
            if (in(op, 167, 169)) return vcompclass(tree);
            if (in(op, 174, 182)) return tcompclass(tree);
            for (int i = 1; i <= tree->nleaf; ++i) classify_rhs(tree->leaf(i));
            return classmerge_rhs(tree);
        case OpGroup::weirdops:
            return rhs_special(tree);
        default:
            Tree::illegal_op(tree, "Expression Classifier");
    }
}

// ---------------------------------------------------------------------------
// Time order

uint8_t Classifier::merge_torder(Tree* node) {
    return merge_order(node, &Tree::Torder);
}

// Finds the highest time-derivative order in the tree, where derivative code 6 stands for time.
// Cases that return merge_torder have the order stored there; those that break store it at the
// end.
uint8_t Classifier::classify_torder(Tree* tree) {
    TRACE_OWNER("Classifier::classify_torder", m_.thread);
    if (!tree) return 0;
    const int op = tree->code();
    uint8_t order = 0;
    switch (tree->group) {
        case OpGroup::leafops:
            // Codes 21 to 23 are the leaves that rhs_leaf classes as Lam; an eigenvalue counts as
            // one time derivative.
            if (in(op, 21, 23) || op == 5 || op == 9) {
                order = 1;
            } else if (op == 4 || op == 8) {
                // Counts the time codes among the three bytes: 6, 6, 0 gives order 2.
                order = static_cast<uint8_t>(count_codes(tree, 6, 6));
            } else if (op == 19) {
                order = frame_class(tree);
            }
            break;
        case OpGroup::unops:
            order = classify_torder(tree->leaf(1));
            break;
        case OpGroup::binops:
            classify_torder(tree->leaf(1));
            classify_torder(tree->leaf(2));
            return merge_torder(tree);
        case OpGroup::derivops:
            // Adds to the operand's order instead of taking a maximum: a time derivative of
            // something of order 1 has order 2. A derivative by anything else passes the order
            // through.
            order = static_cast<uint8_t>(classify_torder(tree->leaf(1)) + (tree->dc1 == 6 ? 1 : 0));
            break;
        case OpGroup::complexops:
        case OpGroup::vectorops:
            // These three codes have order 0 and their leaves aren't visited; the space pass
            // treats them alike.
            if (op == 145 || op == 160 || op == 172) break;
            for (int i = 1; i <= tree->nleaf; ++i) classify_torder(tree->leaf(i));
            return merge_torder(tree);
        case OpGroup::weirdops:
            switch (tree->op) {
                case TreeOp::ifthen:
                case TreeOp::swageif:
                case TreeOp::rampif:
                case TreeOp::floorop:
                case TreeOp::ceilop:
                case TreeOp::sumop:
                case TreeOp::fuzzdif:
                    for (int i = 1; i <= tree->nleaf; ++i) classify_torder(tree->leaf(i));
                    return merge_torder(tree);
                case TreeOp::fuzzop:
                    order = classify_torder(tree->leaf(1));
                    break;
                // These count as order 0 whatever their operands contain, and the operands aren't
                // visited, so their stored Torder isn't updated.
                case TreeOp::pointval:
                case TreeOp::nodexyz:
                case TreeOp::evalop:
                case TreeOp::cylspec:
                case TreeOp::bxposop:
                case TreeOp::byposop:
                case TreeOp::bzposop:
                    break;
                case TreeOp::function:
                    // During this pass the call frames hold time orders, not classes, and the
                    // argument leaves in the body read them through frame_class.
                    order = call_class(
                        tree, [this](Tree* a) { return classify_torder(a); },
                        [this](Tree* body) { return classify_torder(body); });
                    break;
                default:
                    Tree::illegal_op(tree, "Expression Classifier");
            }
            break;
        default:  // integrals and anything past the groups
            Tree::illegal_op(tree, "Expression Classifier");
    }
    tree->Torder = order;
    return order;
}

// ---------------------------------------------------------------------------
// Space order

uint8_t Classifier::merge_xorder(Tree* node) {
    return merge_order(node, &Tree::Xorder);
}

// Same walk as the time pass, but it counts derivative codes 1 to 5 and needs the RHS class of
// what a derivative is applied to.
uint8_t Classifier::classify_xorder(Tree* tree) {
    TRACE_OWNER("Classifier::classify_xorder", m_.thread);
    if (!tree) return 0;
    const int op = tree->code();
    uint8_t order = 0;
    switch (tree->group) {
        case OpGroup::leafops:
            if (in(op, 4, 5) || in(op, 8, 9) || in(op, 11, 12) || in(op, 16, 17)) {
                order = static_cast<uint8_t>(count_codes(tree, 1, 5));
            } else if (op == 10) {
                order = 1;
            } else if (op == 19) {
                order = frame_class(tree);
            }
            break;
        case OpGroup::unops:
            order = classify_xorder(tree->leaf(1));
            break;
        case OpGroup::binops:
            classify_xorder(tree->leaf(1));
            classify_xorder(tree->leaf(2));
            return merge_xorder(tree);
        case OpGroup::derivops: {
            Tree* x = tree->leaf(1);
            order = classify_xorder(x);
            // The order of a derivative depends on its operand's class, so a missing class is
            // filled in here. If it is still No, nothing can be decided and the expression is
            // rejected.
            if (x && x->rhsclass == No) classify_rhs(x);
            if (!x || x->rhsclass == No) Parse_Error(tree, "UNCLASSIFIABLE EXPRESSION");
            // Only a derivative of a Var operand raises the order; for coordinates and constants
            // the operand's order passes through.
            if (x->rhsclass == Var) {
                // The first byte adds one unless it is time, and later bytes add to that: 1, 0, 0
                // adds 1; 1, 2, 0 adds 2; 1, 2, 3 adds 3; a lone 6 adds nothing.
                int added = tree->dc1 != 6 ? 1 : 0;
                if (tree->dc3 != 0 && tree->dc3 != 6) {
                    added += 1 + (tree->dc2 != 0 ? 1 : 0);
                } else if (tree->dc3 == 0) {
                    added += tree->dc2 != 0 ? 1 : 0;
                }
                order = static_cast<uint8_t>(order + added);
            }
            break;
        }
        case OpGroup::complexops:
        case OpGroup::vectorops:
            if (op == 145 || op == 160 || op == 172) break;
            for (int i = 1; i <= tree->nleaf; ++i) classify_xorder(tree->leaf(i));
            return merge_xorder(tree);
        case OpGroup::weirdops:
            switch (tree->op) {
                case TreeOp::ifthen:
                case TreeOp::swageif:
                case TreeOp::rampif:
                case TreeOp::floorop:
                case TreeOp::ceilop:
                case TreeOp::fuzzdif:
                    for (int i = 1; i <= tree->nleaf; ++i) classify_xorder(tree->leaf(i));
                    return merge_xorder(tree);
                case TreeOp::fuzzop:
                    order = classify_xorder(tree->leaf(1));
                    break;
                // Only the third leaf of a sum counts toward the space order, while the time pass
                // merges all its leaves.
                case TreeOp::sumop:
                    order = classify_xorder(tree->leaf(3));
                    break;
                case TreeOp::evalop:
                case TreeOp::bxposop:
                case TreeOp::byposop:
                case TreeOp::bzposop:
                    break;
                case TreeOp::function:
                    order = call_class(
                        tree, [this](Tree* a) { return classify_xorder(a); },
                        [this](Tree* body) { return classify_xorder(body); });
                    break;
                default:
                    // Ops not listed above are rejected, among them pointval, nodexyz and cylspec,
                    // which the time pass accepts as order 0.
                    Tree::illegal_op(tree, "Expression Classifier");
            }
            break;
        default:
            Tree::illegal_op(tree, "Expression Classifier");
    }
    tree->Xorder = order;
    return order;
}

// ---------------------------------------------------------------------------
// Fields

bool Classifier::uses_regional_parameter(const Tree* tree) const {
    // Looks at parameters named in the tree itself and doesn't follow them into their definitions.
    // The index is checked against 1 to count before the record is read.
    if (!tree) return false;
    if (tree->op == TreeOp::param || tree->op == TreeOp::stageparam) {
        const Parameter* t = table();
        if (t && tree->index >= 1 && tree->index <= t->count && t->record(tree->index).regional) {
            return true;
        }
    }
    for (int i = 1; i <= tree->nleaf; ++i) {
        if (uses_regional_parameter(tree->leaf(i))) return true;
    }
    return false;
}

// Relies on the class already stored on the node, so classify_rhs has to run first. A constant
// still counts as a field if it names a regional parameter, since its value can change from region
// to region.
bool Classifier::is_field_value(const Tree* tree) {
    if (!tree) return false;
    if (tree->op == TreeOp::valop || tree->op == TreeOp::evalop) return false;
    if (tree->rhsclass == Const) return uses_regional_parameter(tree);
    if (tree->rhsclass == Lam) return false;
    return tree->op != TreeOp::globalvar && tree->op != TreeOp::globaldot;
}

// ---------------------------------------------------------------------------
// Rejections

void Classifier::reject(const Tree* node, const char* heading, const char* message) {
    // The output stream may be null, in which case nothing is printed but the error is still
    // raised.
    FILE* out = current_context()->out;
    const bool coded = coded_script();
    if (out) {
        // The trees of a script with coded text are never shown.
        if (coded) {
            std::fprintf(out, "%s\n", heading);
        } else {
            Tree::print_tree(node, out, heading);
        }
    }
    if (coded) {
        // The tree form of the error would list the tree in batch runs.
        if (node && node->where.file) Parse_Error(node->where, message);
        Exec_Error(message);
    }
    Parse_Error(node, message);
}

void Classifier::reject_nonscalar(const Tree* node) {
    reject(node, "RESULT IS NOT SCALAR", "RESULT IS NOT SCALAR");
}

void Classifier::reject_pair(ValueClass left, ValueClass right, const Tree* node) {
    // snprintf cuts a long message to fit and still ends it with a null. A null node is named "?"
    // here, and the later tests of node guard its position as well.
    char message[200];
    std::snprintf(message, sizeof message, "The %s Operation is undefined for the pair (%s,%s)\n",
                  node ? node->trap_name() : "?", value_class_name(static_cast<int>(left)),
                  value_class_name(static_cast<int>(right)));
    FILE* out = current_context()->out;
    // The heading or tree is printed first and then the message naming the pair; the error below
    // carries the same message, so it reaches the caller even when the stream is closed.
    if (out) {
        const bool coded = coded_script();
        if (coded) {
            std::fputs("CLASSIFY VALUE REJECTS TREE\n", out);
        } else {
            Tree::print_tree(node, out, "CLASSIFY VALUE REJECTS TREE");
        }
        std::fputs(message, out);
    }
    if (coded_script()) {
        if (node && node->where.file) Parse_Error(node->where, message);
        Exec_Error(message);
    }
    Parse_Error(node, message);
}
