// The semantic actions of function calls: built-in calls by their argument
// forms, the non-local ones (fits, saved values, extrema, integrals,
// boundary positions, edge distances, Jacobian elements) registered as
// shared fit items, user-function calls, JUMP, SIZEOF, CONST and ASK USER.
#include <string>

#include "host/Dialog.h"
#include "host/GlobalData.h"
#include "host/ParsePreferences.h"
#include "control/PDEData.h"
#include "script/ScriptRun.h"
#include "expr/FitList.h"
#include "expr/Formulas.h"
#include "expr/Tree.h"
#include "runtime/BStringVector.h"
#include "runtime/ErrorEntries.h"
#include "runtime/ParseError.h"
#include "runtime/ThreadContext.h"
#include "runtime/TraceStack.h"
#include "script/PDEParserActions.h"
#include "script/PDEParserData.h"
#include "expr/Parameter.h"
#include "script/ParseValue.h"
#include "expr/ScriptSymbols.h"
#include "script/ActionHelpers.h"

using script_actions::problem_of;
using script_actions::take;

namespace {

// Slots follow the grammar rule: the name is v[1] and the arguments stand at the odd places from
// 3, so a two-argument call has arguments in v[3] and v[5] and ends at v[6]. Callers may pass a
// range that includes arguments already moved into a node, so take must leave its slot without a
// tree, or this would free the operand twice.
void drop(ParseValue* v, int first, int last) {
    for (int k = first; k <= last; ++k) Free_Tree(&v[k].tree);
}

// Common exit for a rejected call: it frees the trees of slots 1 to last, then raises the error.
// The place is copied first, so a caller may pass a reference that lives inside one of the freed
// trees. Control does not come back, which is why callers have no return after it and why switch
// cases may end with it.
[[noreturn]] void fail(ParseValue* v, int last, const TextLoc& where, const char* message) {
    const TextLoc at = where;
    drop(v, 1, last);
    Parse_Error(at, message);
}

// For a built-in function the identifier's index is its operator code. For a user function the
// same field goes into the call node as the function's index, so actions that accept user
// functions must test for them before they ask for an operator. A name without an identifier gives
// lastop.
TreeOp op_of(const ParseValue& name) {
    return name.ident ? static_cast<TreeOp>(name.ident->index) : TreeOp::lastop;
}

// The time integral is left out on purpose of the test: it has its own case in fcall1, and the
// three-argument actions that use this only to choose an error text treat it like any other
// function.
bool is_integral(TreeOp op) {
    return op == TreeOp::volint || op == TreeOp::areaint || op == TreeOp::surfint ||
           op == TreeOp::bdryint;
}

// Covers the extrema over space only. The time extrema are separate operators handled in fcall1,
// because their items must also be entered in the problem's time list.
bool is_extremum(TreeOp op) {
    return op == TreeOp::globalmin || op == TreeOp::globalmax || op == TreeOp::gminspot ||
           op == TreeOp::gmaxspot;
}

/// The item operator of an extremum: GLOBALMIN's for the _X/Y/Z forms.
TreeOp extremum_item_op(TreeOp op) {
    // Operators other than the two spot forms pass through unchanged, so callers apply this to any
    // extremum without testing which form they have.
    if (op == TreeOp::gminspot) return TreeOp::globalmin;
    if (op == TreeOp::gmaxspot) return TreeOp::globalmax;
    return op;
}

// The list belongs to the problem's formulas and is shared by all calls of the script, so an
// action may get back the number of an item that an earlier call registered. uncle must not
// return, since the next line dereferences the pointer just tested.
FitList& fit_list(PDEParserData& data) {
    PDEData& problem = data.run().problem_data();
    if (!problem.formulas) uncle("NO FIT LIST FOR THE SCRIPT");
    return problem.formulas->fits;
}

int dimension_of(PDEParserData& data) {
    return problem_of(data).dimension;
}

// Depth-first search of the node itself and then its leaves, which are numbered from 1 to nleaf. A
// null tree or leaf counts as not holding the operator.
bool holds_op(const Tree* tree, TreeOp op) {
    if (!tree) return false;
    if (tree->op == op) return true;
    for (int i = 1; i <= tree->nleaf; ++i) {
        if (holds_op(tree->leaf(i), op)) return true;
    }
    return false;
}

// Same walk as holds_op, but it returns the first match: a node before its leaves, and lower
// leaves before higher ones. The result points into the tree and is not a copy, so it must be read
// before the tree is handed on.
Tree* find_op(Tree* tree, TreeOp op) {
    if (!tree) return nullptr;
    if (tree->op == op) return tree;
    for (int i = 1; i <= tree->nleaf; ++i) {
        if (Tree* found = find_op(tree->leaf(i), op)) return found;
    }
    return nullptr;
}

/// The general node: the function's operator at the name, its name and code.
Tree* general(const ParseValue& name, TreeOp op, Tree* a, Tree* b = nullptr, Tree* c = nullptr) {
    Tree* t = new Tree(op, name.loc);
    // The node points at the name inside the identifier record instead of copying it, so the
    // record has to outlive the tree.
    t->refname = name.ident ? &name.ident->name : nullptr;
    // The operator code is only the starting value. Callers overwrite the index with the
    // function's number for user functions and with the order for Bessel functions.
    t->index = static_cast<int>(op);
    t->left = a;
    t->right = b;
    t->extra = c;
    return t;
}

// The node stands for a value that is worked out elsewhere: it carries the item's number as its
// index, while the expression itself is kept in the fit list.
Tree* item_node(TreeOp op, int item, const TextLoc& where) {
    Tree* t = new Tree(op, item);
    t->where = where;
    return t;
}

/// x times a copy of the coordinate system's volume factor (x alone without one).
void times_volume_factor(PDEParserData& data, ParseValue& x) {
    // The factor belongs to the problem and is needed again for later integrals, so the product
    // gets its own copy that can be freed with it. Call this before make_integral_is, which takes
    // the tree out of x.
    const Tree* factor = problem_of(data).volume_factor;
    if (!factor) return;
    Tree* product = new Tree(TreeOp::mulop, x.loc);
    product->left = x.tree;
    product->right = Tree::copy(factor);
    x.tree = product;
}

/// A region or order argument: its constant value, integer part. Any
/// expression is evaluated, not just a literal, so k = 2 or 1+1 name region 2.
int constant_integer(PDEParserData& data, const ParseValue& value) {
    // A copy is evaluated, so the slot keeps its own tree and the caller still has to free it. An
    // argument written 1+1.7 evaluates to 2.7 and gives 2.
    Tree* copy = Tree::copy(value.tree);
    return PDEParserData::integer_part(data.constize(copy, value.loc, false));
}

// Keeps the first position of a number and ignores repeats. Repeats do occur, because the fit list
// can return an existing item when the same expression is used twice.
void add_unique(std::vector<int32_t>& list, int number) {
    for (int32_t k : list) {
        if (k == number) return;
    }
    list.push_back(number);
}

void set_kind(PDEParserData& data, int item, char kind) {
    // The kind tells what the item's number selects: 'R' for a region, 'S' for a surface. It is
    // set after registration because the item's number is only known then; a number without an
    // item is ignored.
    if (FitItem* f = fit_list(data).item(item)) f->selector_kind = static_cast<uint8_t>(kind);
}

/// A variable leaf's number, 0 for anything else.
int variable_of(const Tree* tree) {
    // Zero works as the answer for "not a variable" only because variable numbers start at 1;
    // callers test the result for zero and raise their own error.
    return tree && tree->op == TreeOp::varble ? tree->index : 0;
}

/// The string's text as a selector name.
BString name_text(const ParseValue& s) {
    return BString(s.text);
}

// For forms that user functions cannot take. The dialog is skipped in silent mode, but the error
// is raised either way.
[[noreturn]] void user_function_box(ParseValue* v, int last, const char* box, const TextLoc& where,
                                    const char* message) {
    if (!global_data().silent) Dialog::askok(nullptr, "PDEParser", box);
    fail(v, last, where, message);
}

// Shows the same dialog without failing; the caller goes on to build the call node.
void user_function_note(const char* box) {
    if (!global_data().silent) Dialog::askok(nullptr, "PDEParser", box);
}

bool is_user_function(const ParseValue& name) {
    return name.ident && name.ident->kind == FunctionParameter;
}

/// The count bit a form needs; "Wrong Number of Arguments" at `where` without it.
void check_count(PDEParserData& data, ParseValue* v, int last, uint16_t bit, const TextLoc& where) {
    // arg_counts is a bit mask, so one function may accept several argument counts, and the form
    // reached by the grammar has to be among them. Passing this test also proves that v[1].ident
    // is not null, which the actions rely on when they later read the identifier without a check.
    if (v[1].ident && (v[1].ident->arg_counts & bit)) return;
    // The trees go first because wrong_arguments does not come back to the caller.
    drop(v, 1, last);
    data.wrong_arguments(where);
}

}  // namespace

// ---------------------------------------------------------------------------
// Fit items of integrals, extrema and boundary positions.

int PDEParserData::make_integral_is(ParseValue& call, ParseValue& x, int region,
                                    const BString* name, int op) {
    TRACE("PDEParserData::make_integral_is");
    ScriptRun& r = run();
    // Simplifying and classifying are done with analysis region 0, not with a region left over
    // from an earlier statement.
    r.set_analysis_region(0);
    Tree* tree = r.simplify(take(x));
    r.classify_value(tree);
    // Both searches run before the tree goes to the fit list. After that call this function no
    // longer owns the tree and must not look into it.
    const bool argument = holds_op(tree, TreeOp::fargop);
    Tree* edge = find_op(tree, TreeOp::Edgedistop);
    // Item number 0 stands for no edge distance in the integrand; the lookup further down then has
    // to yield no item.
    const int edge_item = edge ? edge->index : 0;
    FitList& fits = fit_list(*this);
    // The number may belong to an item that already existed. Its place is then overwritten with
    // that of the latest call, while the function_argument mark is only ever set here, so a shared
    // item keeps it once it has it.
    const int number = fits.find_or_add_named(tree, region, name, op);
    FitItem* item = fits.item(number);
    item->where = call.loc;
    if (argument) item->function_argument = 1;
    Free_Tree(&call.tree);
    call.tree = item_node(static_cast<TreeOp>(op), number, x.loc);
    // A named integral lends its name to the edge distance found in its integrand, but only if
    // that item has no names yet; names it already holds stay as they are. Only the first edge
    // distance in the tree is considered. The vector is created on first use, since append needs
    // its storage.
    if (name) {
        FitItem* distance = fits.item(edge_item);
        if (distance && distance->selector_names.count == 0) {
            if (!distance->selector_names.items) distance->selector_names.create(0, 1);
            distance->selector_names.append(*name);
        }
    }
    // Callers use the number to set the selector kind, to enter the item in the time list, or to
    // replace the call node by one with another operator.
    return number;
}

namespace {

// Counterpart of make_integral_is for several selector names. The region number is fixed at 0, so
// the names alone select where the integral is taken, and no name is passed on to an edge distance
// in the integrand.
int integral_list(PDEParserData& data, ParseValue& call, ParseValue& x, const BStringVector& names,
                  int op) {
    ScriptRun& r = data.run();
    r.set_analysis_region(0);
    Tree* tree = r.simplify(take(x));
    r.classify_value(tree);
    const bool argument = holds_op(tree, TreeOp::fargop);
    FitList& fits = fit_list(data);
    const int number = fits.find_or_add_list(tree, 0, names, op);
    FitItem* item = fits.item(number);
    item->where = call.loc;
    if (argument) item->function_argument = 1;
    Free_Tree(&call.tree);
    call.tree = item_node(static_cast<TreeOp>(op), number, x.loc);
    return number;
}

}  // namespace

// Collects the two names in argument order and leaves the work to integral_list, which consumes
// the tree of x.
int PDEParserData::make_integral_ss(ParseValue& call, ParseValue& x, const BString& s,
                                    const BString& t, int op) {
    TRACE("PDEParserData::make_integral_ss");
    BStringVector names;
    names.create(0, 2);
    names.append(s);
    names.append(t);
    return integral_list(*this, call, x, names, op);
}

// Same with three names; used by fcall4sss, which admits it in 3D only.
int PDEParserData::make_integral_sss(ParseValue& call, ParseValue& x, const BString& s,
                                     const BString& t, const BString& u, int op) {
    TRACE("PDEParserData::make_integral_sss");
    BStringVector names;
    names.create(0, 3);
    names.append(s);
    names.append(t);
    names.append(u);
    return integral_list(*this, call, x, names, op);
}

// The item is registered without an expression, under the boundary name and the operator alone.
// The point stays on the call's node as its left operand, so calls on the same boundary at
// different points need not differ in their item. The node takes ownership of the point.
void PDEParserData::make_posop(ParseValue& call, ParseValue& name, Tree* point, int op) {
    TRACE("PDEParserData::make_posop");
    const BString text(name.text);
    const int number = fit_list(*this).find_or_add_named(nullptr, 0, &text, op);
    Tree* t = new Tree(static_cast<TreeOp>(op), number);
    t->where = name.loc;
    t->refname = call.ident ? &call.ident->name : nullptr;
    t->left = point;
    Free_Tree(&call.tree);
    call.tree = t;
    name.text.release();
}

// ---------------------------------------------------------------------------
// Built-in calls by form.

void PDEParserActions::fcall0(PDEParserData& data, ParseValue* v) {
    TRACE("PDEParserActions::fcall0");
    // With no arguments the rule has only three slots, hence 3 as the last one.
    check_count(data, v, 3, ArgCount::none, v[1].loc);
    const TreeOp op = op_of(v[1]);
    // Without an argument the error applies to the problem as a whole: the node names no variable,
    // and for errorval the flag is set on the problem. fcall1 handles the form with a variable and
    // marks that variable instead.
    if (op == TreeOp::errorval || op == TreeOp::timerror) {
        Tree* t = new Tree(op, v[1].loc);
        t->refname = &v[1].ident->name;
        v[1].tree = t;
        if (op == TreeOp::errorval) problem_of(data).want_space_error = true;
    } else if (op == TreeOp::Edgedistop) {
        const int number = fit_list(data).find_or_add(new Tree(1.0), 0, op_code(op), 0);
        // The item holds the constant 1; the leaf node owns no operand, so
        // it keeps none (one hung on its value word would never be freed).
        Tree* t = item_node(op, number, v[1].loc);
        t->refname = &v[1].ident->name;
        v[1].tree = t;
    }
}

// Three outcomes are possible for a one-argument call: an operator node holding the argument, a
// node that refers to a fit item which has taken the argument over, or the argument itself
// rewritten in place. In each case the result goes into name.tree. Arguments are checked while x
// still owns its tree, so that fail can free it.
void PDEParserActions::fcall1(PDEParserData& data, ParseValue* v) {
    TRACE("PDEParserActions::fcall1");
    ParseValue& name = v[1];
    ParseValue& x = v[3];
    if (is_user_function(name)) {
        user_function_note("Parser sees user function in fcall1");
        Tree* t = general(name, TreeOp::function, take(x));
        // general stored the operator code here; a user function needs its own number instead, so
        // that the node can be tied to the right definition.
        t->index = name.ident->index;
        v[1].tree = t;
        return;
    }
    check_count(data, v, 4, ArgCount::one, name.loc);
    const TreeOp op = op_of(name);
    FitList& fits = fit_list(data);
    PDEData& problem = problem_of(data);
    const int dimension = problem.dimension;
    switch (op) {
        // With one argument this is a different function from the two-argument form, so the
        // operator is switched to eifun. fcall2 keeps expint and stores the order in the index.
        case TreeOp::expint:
            name.tree = general(name, TreeOp::eifun, take(x));
            return;
        case TreeOp::fitfun: {
            const int number = fits.find_or_add_pair(take(x), nullptr, op_code(op));
            name.tree = item_node(op, number, name.loc);
            return;
        }
        case TreeOp::SAVE:
        case TreeOp::LUMP:
        case TreeOp::globalmin:
        case TreeOp::globalmax: {
            // The problem's element order is passed where the two-argument SAVE passes the value
            // of its second argument.
            const int number = fits.find_or_add(take(x), problem.element_order, op_code(op), 0);
            name.tree = item_node(op, number, name.loc);
            return;
        }
        case TreeOp::gminspot:
        case TreeOp::gmaxspot: {
            // The item is registered under the plain minimum or maximum, while the node keeps the
            // spot operator. The selector in dc1 then says which coordinate of the extremum is
            // wanted.
            const int number = fits.find_or_add(take(x), 0, op_code(extremum_item_op(op)), 0);
            Tree* t = item_node(op, number, name.loc);
            t->dc1 = name.ident->selector;
            name.tree = t;
            return;
        }
        case TreeOp::timemin:
        case TreeOp::timemax: {
            const int number = fits.find_or_add_pair(take(x), nullptr, op_code(op));
            name.tree = item_node(op, number, name.loc);
            add_unique(problem.time_items, number);
            return;
        }
        case TreeOp::tminspot:
        case TreeOp::tmaxspot: {
            // The time at which an extremum occurs is read from a timemin or timemax item. The 6
            // put in dc1 is the same selector that the derivative case below treats as time.
            const TreeOp item_op = op == TreeOp::tminspot ? TreeOp::timemin : TreeOp::timemax;
            const int number = fits.find_or_add(take(x), 0, op_code(item_op), 0);
            Tree* t = item_node(op, number, name.loc);
            t->dc1 = 6;
            name.tree = t;
            add_unique(problem.time_items, number);
            return;
        }
        case TreeOp::volint:
            // volint and areaint both end as volint items. The difference lies in the integrand:
            // only volint multiplies it by the volume factor, so the two agree when the coordinate
            // system has none.
            times_volume_factor(data, x);
            data.make_integral_is(name, x, 0, nullptr, op_code(TreeOp::volint));
            return;
        case TreeOp::areaint:
            data.make_integral_is(name, x, 0, nullptr, op_code(TreeOp::volint));
            return;
        case TreeOp::surfint:
            // Outside 3D a surface integral becomes a boundary integral whose integrand carries
            // the volume factor. The bdryint case below registers the same operator with the
            // integrand as written.
            times_volume_factor(data, x);
            data.make_integral_is(name, x, 0, nullptr,
                                  op_code(dimension == 3 ? TreeOp::surfint : TreeOp::bdryint));
            return;
        case TreeOp::bdryint:
            data.make_integral_is(name, x, 0, nullptr, op_code(TreeOp::bdryint));
            return;
        case TreeOp::timeint: {
            const int number = data.make_integral_is(name, x, 0, nullptr, op_code(op));
            add_unique(problem.time_items, number);
            return;
        }
        case TreeOp::errorval:
        case TreeOp::timerror: {
            Tree* leaf = x.tree;
            if (!leaf || leaf->op != TreeOp::varble) {
                fail(v, 4, x.loc, "Variable Name required");
            }
            // The variable's own leaf is turned into the result: its operator changes and its
            // index keeps the variable number. Clearing the slot passes ownership to name.tree, so
            // the leaf is not freed twice.
            x.tree = nullptr;
            Tree::set_op(leaf, op);
            if (op == TreeOp::errorval) {
                const size_t k = static_cast<size_t>(leaf->index);
                // The index is checked against the table before the variable is marked as needing
                // a space error estimate.
                if (k < problem.variables.size()) problem.variables[k].space_error = 1;
            }
            name.tree = leaf;
            return;
        }
        case TreeOp::asinop:
        case TreeOp::acosop:
        case TreeOp::atanop:
        case TreeOp::sinop:
        case TreeOp::cosop:
        case TreeOp::tanop:
            // The first unit is the one wanted and the second the one assumed for an unmarked
            // argument, so a plain number is taken as radians here, unlike the degrees assumed for
            // rotation surfaces.
            data.convert_angle(x, TreeFlags::RADIANS, TreeFlags::RADIANS);
            name.tree = general(name, op, take(x));
            return;
        case TreeOp::deriv: {
            Tree* t = general(name, op, take(x));
            t->dc1 = name.ident->selector;
            t->dc2 = name.ident->selector2;
            // Selector 6 is time. A first or second derivative in time makes the problem
            // time-dependent, even if nothing else in the script does.
            if (t->dc1 == 6 || t->dc2 == 6) {
                data.set_timedep(name.loc);
                data.time_derivative_seen = true;
            }
            name.tree = t;
            return;
        }
        case TreeOp::cexpop:
        case TreeOp::cargop:
        case TreeOp::conjg:
        case TreeOp::clogop: {
            if (data.run().classify_value(x.tree) != static_cast<int>(ValueClass::Complex)) {
                fail(v, 4, x.loc, "Complex argument required");
            }
            name.tree = general(name, op, take(x));
            return;
        }
        case TreeOp::vecleng: {
            // One function serves three value classes. A scalar argument becomes the call's value
            // with no node around it, a complex one goes to cabsop, and a vector keeps vecleng;
            // other classes are refused while x still owns its tree.
            const int value_class = data.run().classify_value(x.tree);
            if (value_class == static_cast<int>(ValueClass::Scalar)) {
                name.tree = take(x);
            } else if (value_class == static_cast<int>(ValueClass::Complex)) {
                name.tree = general(name, TreeOp::cabsop, take(x));
            } else if (value_class == static_cast<int>(ValueClass::Vector)) {
                name.tree = general(name, TreeOp::vecleng, take(x));
            } else {
                fail(v, 4, x.loc, "Illegal argument type");
            }
            return;
        }
        case TreeOp::bzposop: {
            if (dimension != 3) fail(v, 4, name.loc, "Allowed in 3D only");
            // The argument is a surface number, passed in the region's place and marked 'S'. The
            // item takes over the first zero, so the node below needs a zero of its own as its
            // point; the argument's tree was only read and is freed here.
            const int surface = constant_integer(data, x);
            Tree* zero = new Tree(TreeOp::realzero, x.loc);
            const int number = fits.find_or_add_named(zero, surface, nullptr, op_code(op));
            FitItem* item = fits.item(number);
            item->where = x.loc;
            item->selector_kind = 'S';
            Free_Tree(&x.tree);
            Tree* t = item_node(op, number, name.loc);
            t->left = new Tree(TreeOp::realzero, x.loc);
            name.tree = t;
            return;
        }
        default:
            name.tree = general(name, op, take(x));
            return;
    }
}

// The single argument is a string naming a boundary or a similar selector. Only the edge distance
// and the three boundary positions accept it; other functions are refused even if they take one
// argument.
void PDEParserActions::fcall1s(PDEParserData& data, ParseValue* v) {
    TRACE("PDEParserActions::fcall1s");
    ParseValue& name = v[1];
    ParseValue& s = v[3];
    check_count(data, v, 4, ArgCount::one, name.loc);
    const TreeOp op = op_of(name);
    if (op == TreeOp::Edgedistop) {
        const BString text = name_text(s);
        FitList& fits = fit_list(data);
        // The expression is the constant 1, as in the form without arguments, and the name limits
        // the distance to the named edges.
        const int number = fits.find_or_add_named(new Tree(s.loc, 1.0), 0, &text, op_code(op));
        fits.item(number)->where = s.loc;
        Tree* t = item_node(op, number, s.loc);
        t->refname = &name.ident->name;
        name.tree = t;
        return;
    }
    if (op == TreeOp::bxposop || op == TreeOp::byposop || op == TreeOp::bzposop) {
        // No coordinate was given, so a single zero stands in the place of a point.
        data.make_posop(name, s, new Tree(TreeOp::realzero, s.loc), op_code(op));
        return;
    }
    fail(v, 4, s.loc, "Illegal Function Call");
}

void PDEParserActions::fcall2(PDEParserData& data, ParseValue* v) {
    TRACE("PDEParserActions::fcall2");
    ParseValue& name = v[1];
    ParseValue& x = v[3];
    ParseValue& y = v[5];
    if (is_user_function(name)) {
        user_function_note("Parser sees user function in fcall2");
        Tree* t = general(name, TreeOp::function, take(x), take(y));
        t->index = name.ident->index;
        name.tree = t;
        return;
    }
    check_count(data, v, 6, ArgCount::two, name.loc);
    const TreeOp op = op_of(name);
    if (name.ident->list_form) {
        // Functions with the list mark get their arguments behind one list node, which becomes the
        // only operand. nleaf is set to 2 so that walks over the leaves stop before the empty
        // third place.
        Tree* list = new Tree(take(x), take(y), nullptr);
        list->where = name.loc;
        list->nleaf = 2;
        name.tree = general(name, op, list);
        return;
    }
    FitList& fits = fit_list(data);
    PDEData& problem = problem_of(data);
    const int dimension = problem.dimension;
    switch (op) {
        case TreeOp::fitfun: {
            const int number = fits.find_or_add_pair(take(x), take(y), op_code(op));
            name.tree = item_node(op, number, name.loc);
            return;
        }
        case TreeOp::SAVE: {
            const int n = constant_integer(data, y);
            Free_Tree(&y.tree);
            const int number = fits.find_or_add(take(x), n, op_code(op), 0);
            name.tree = item_node(op, number, name.loc);
            return;
        }
        case TreeOp::globalmin:
        case TreeOp::globalmax:
        case TreeOp::gminspot:
        case TreeOp::gmaxspot: {
            // The region number is worked out and its tree freed before the item is made; the item
            // stores the number, not the expression.
            const int n = constant_integer(data, y);
            Free_Tree(&y.tree);
            const int number =
                data.make_integral_is(name, x, n, nullptr, op_code(extremum_item_op(op)));
            set_kind(data, number, 'R');
            // make_integral_is has already left a plain minimum or maximum node in name.tree. The
            // spot forms free it and refer to the same item through a node with their own operator
            // and coordinate selector.
            if (op == TreeOp::gminspot || op == TreeOp::gmaxspot) {
                Free_Tree(&name.tree);
                Tree* t = item_node(op, number, name.loc);
                t->dc1 = name.ident->selector;
                name.tree = t;
            }
            return;
        }
        case TreeOp::volint:
        case TreeOp::areaint:
        case TreeOp::surfint:
        case TreeOp::bdryint: {
            // A region number alone does not select a boundary outside 2D. In 3D the boundary
            // integral needs a name as well, which fcall3si and the forms with several names
            // provide.
            if (op == TreeOp::bdryint && dimension != 2) {
                fail(v, 6, x.loc, "Allowed in 2D Only");
            }
            const int n = constant_integer(data, y);
            Free_Tree(&y.tree);
            if (op == TreeOp::volint || op == TreeOp::surfint) times_volume_factor(data, x);
            TreeOp item_op = op == TreeOp::areaint ? TreeOp::volint : op;
            char kind = 'R';
            // What the number means depends on the dimension. For a surface integral of f with 2
            // as second argument, 3D gives a surfint item on surface 2 with kind 'S', while 2D
            // gives a bdryint item on region 2 with kind 'R'.
            if (op == TreeOp::surfint) {
                item_op = dimension == 3 ? TreeOp::surfint : TreeOp::bdryint;
                kind = dimension == 3 ? 'S' : 'R';
            }
            const int number = data.make_integral_is(name, x, n, nullptr, op_code(item_op));
            set_kind(data, number, kind);
            return;
        }
        case TreeOp::jelem: {
            // Both variable numbers are read from the leaves before y is freed and x is handed to
            // the fit list. They are kept in the item at places 1 and 2, in argument order, and
            // the item is also entered in the problem's list of Jacobian items.
            const int u = variable_of(x.tree);
            if (!u) fail(v, 6, x.loc, "The name of a VARIABLE is required");
            const int w = variable_of(y.tree);
            if (!w) fail(v, 6, y.loc, "The name of a VARIABLE is required");
            Free_Tree(&y.tree);
            const int number = fits.find_or_add(take(x), w, op_code(op), 0);
            FitItem* item = fits.item(number);
            item->where = name.loc;
            item->variables.resize(2, 2);
            item->variables[1] = u;
            item->variables[2] = w;
            add_unique(problem.jacobian_items, number);
            name.tree = item_node(op, number, name.loc);
            return;
        }
        case TreeOp::besjop:
        case TreeOp::besyop:
        case TreeOp::besiop:
        case TreeOp::beskop:
        case TreeOp::expint: {
            // The first argument is the order and must be a constant; only its integer part is
            // kept. It replaces the operator code in the node's index, and the second argument
            // becomes the sole operand.
            const int order = PDEParserData::integer_part(data.constize(x, false));
            Tree* t = general(name, op, take(y));
            t->index = order;
            name.tree = t;
            return;
        }
        case TreeOp::gamma:
            // From here on several names stand for a different operator when given two arguments,
            // so the argument count, already checked, decides which one is built.
            name.tree = general(name, TreeOp::gammai, take(x), take(y));
            return;
        case TreeOp::deriv: {
            const int w = variable_of(y.tree);
            if (!w) fail(v, 6, x.loc, "The name of a VARIABLE is required");
            Free_Tree(&y.tree);
            Tree* t = general(name, op, take(x));
            // A derivative with respect to a variable is recorded in du1, whereas the coordinate
            // forms in fcall1 use dc1 and dc2. The number is never zero here because of the test
            // above.
            t->du1 = static_cast<uint8_t>(w);
            name.tree = t;
            return;
        }
        case TreeOp::cexpop:
            name.tree = general(name, TreeOp::cexpop2, take(x), take(y));
            return;
        case TreeOp::cargop:
            name.tree = general(name, TreeOp::cargop2, take(x), take(y));
            return;
        case TreeOp::clogop:
            name.tree = general(name, TreeOp::clog2, take(x), take(y));
            return;
        case TreeOp::cabsop:
            name.tree = general(name, TreeOp::cabs2, take(x), take(y));
            return;
        case TreeOp::csqrtop:
            name.tree = general(name, TreeOp::csqrtop2, take(x), take(y));
            return;
        default:
            break;
    }
    name.tree = general(name, op, take(x), take(y));
    if (op != TreeOp::atan2op) return;
    GlobalData& g = global_data();
    ParsePreferences* preferences = data.run().preferences();
    if (g.silent || g.no_preferences_file || !preferences || preferences->atan2_noticed) return;
    // The notice is raised as a parse error, so it stops this run although the call itself is
    // valid. The flag has to be set and written out before fail, which does not return; otherwise
    // the next run would stop at the same place. Silent runs and runs without preferences skip the
    // notice.
    preferences->atan2_noticed = true;
    preferences->write_config();
    fail(v, 6, name.loc,
         "In Version 7, the result range for the \"ATAN2\" function \n"
         "was changed to (-pi,pi) instead of (0,2*pi) as in version 6\n"
         "to conform to customary usage.\n"
         "Use ATAN2PI() to recover old usage.\n"
         "(this warning will not be repeated)");
}

// Two arguments of which the second is a string: the expression and the name of the place it is
// taken over. Region number 0 goes with the name, since the name does the selecting.
void PDEParserActions::fcall2s(PDEParserData& data, ParseValue* v) {
    TRACE("PDEParserActions::fcall2s");
    ParseValue& name = v[1];
    ParseValue& x = v[3];
    ParseValue& s = v[5];
    check_count(data, v, 6, ArgCount::two, name.loc);
    const TreeOp op = op_of(name);
    const int dimension = dimension_of(data);
    const BString text = name_text(s);
    if (is_extremum(op)) {
        const int number = data.make_integral_is(name, x, 0, &text, op_code(extremum_item_op(op)));
        // As with a region number, the node made by make_integral_is is replaced so that the spot
        // operator and its coordinate are kept.
        if (op == TreeOp::gminspot || op == TreeOp::gmaxspot) {
            Free_Tree(&name.tree);
            Tree* t = item_node(op, number, name.loc);
            t->dc1 = name.ident->selector;
            name.tree = t;
        }
        return;
    }
    switch (op) {
        case TreeOp::volint:
            times_volume_factor(data, x);
            data.make_integral_is(name, x, 0, &text, op_code(TreeOp::volint));
            return;
        case TreeOp::areaint:
            data.make_integral_is(name, x, 0, &text, op_code(TreeOp::volint));
            return;
        case TreeOp::surfint:
            times_volume_factor(data, x);
            data.make_integral_is(name, x, 0, &text,
                                  op_code(dimension == 3 ? TreeOp::surfint : TreeOp::bdryint));
            return;
        case TreeOp::bdryint:
            // In 3D one name does not fix the surface a boundary integral belongs to; the call
            // must use a form that also gives a surface.
            if (dimension == 3) fail(v, 6, x.loc, "A Surface Specification is Required");
            data.make_integral_is(name, x, 0, &text, op_code(TreeOp::bdryint));
            return;
        case TreeOp::vncomp:
        case TreeOp::vtcomp:
            fail(v, 6, s.loc, "String Parameter is Illegal");
        default:
            fail(v, 6, v[6].loc, "ILLEGAL FUNCTION IN FCALL2s !");
    }
}

void PDEParserActions::fcall2sx(PDEParserData& data, ParseValue* v) {
    TRACE("PDEParserActions::fcall2sx");
    ParseValue& name = v[1];
    ParseValue& s = v[3];
    ParseValue& x = v[5];
    check_count(data, v, 6, ArgCount::two, v[6].loc);
    const TreeOp op = op_of(name);
    // One coordinate fixes a point on a boundary in the plane, so only the x and y positions are
    // accepted. The z position needs two coordinates and comes through fcall3sxx.
    if (op != TreeOp::bxposop && op != TreeOp::byposop) {
        fail(v, 6, x.loc, "Illegal Function Call");
    }
    Tree* point = new Tree(TreeOp::pointval, x.loc);
    Tree* value = take(x);
    // The known coordinate goes to its own axis and the sought one is left zero. With the value 2,
    // the y position gets the point (2, 0, 0) and the x position gets (0, 2, 0).
    const bool first = op == TreeOp::byposop;
    point->left = first ? value : new Tree(TreeOp::realzero, x.loc);
    point->right = first ? new Tree(TreeOp::realzero, x.loc) : value;
    point->extra = new Tree(TreeOp::realzero, x.loc);
    data.make_posop(name, s, point, op_code(op));
}

void PDEParserActions::fcall3(PDEParserData& data, ParseValue* v) {
    TRACE("PDEParserActions::fcall3");
    ParseValue& name = v[1];
    // Most errors of the longer forms are reported at the closing parenthesis, which is slot 8 for
    // three arguments.
    const TextLoc close = v[8].loc;
    if (is_user_function(name)) {
        user_function_note("Parser sees user function in fcall3");
        // In this form a user function is accepted only if its record carries the list mark; the
        // three arguments then become the operands directly, without a list node.
        if (!name.ident->list_form) fail(v, 8, close, "ILLEGAL FUNCTION IN FCALL3 !");
        Tree* t = general(name, TreeOp::function, take(v[3]), take(v[5]), take(v[7]));
        t->index = name.ident->index;
        name.tree = t;
        return;
    }
    check_count(data, v, 8, ArgCount::three, name.loc);
    const TreeOp op = op_of(name);
    if (name.ident->list_form) {
        // The three arguments fill the left, right and extra places of one list node, which is the
        // function's only operand.
        Tree* list = new Tree(take(v[3]), take(v[5]), take(v[7]));
        list->where = name.loc;
        list->refname = &name.ident->name;
        Tree* t = general(name, op, list);
        name.tree = t;
        return;
    }
    // These two tests serve only to give a clearer message: three plain values never form a valid
    // extremum or space integral.
    if (is_extremum(op)) fail(v, 8, close, "Illegal min/max form");
    if (is_integral(op)) fail(v, 8, close, "Illegal Integral form: Name Required");
    if (op == TreeOp::minop || op == TreeOp::maxop) {
        // The operator takes two operands, so three are nested: the maximum of 1, 5 and 3 becomes
        // max(1, max(5, 3)).
        Tree* inner = general(name, op, take(v[5]), take(v[7]));
        name.tree = general(name, op, take(v[3]), inner);
        return;
    }
    if (op == TreeOp::floorop || op == TreeOp::ceilop) {
        name.tree = general(name, op, take(v[3]), take(v[5]), take(v[7]));
        return;
    }
    fail(v, 8, close, "ILLEGAL FUNCTION IN FCALL3 !");
}

void PDEParserActions::fcall3ss(PDEParserData& data, ParseValue* v) {
    TRACE("PDEParserActions::fcall3ss");
    ParseValue& name = v[1];
    ParseValue& x = v[3];
    const TextLoc close = v[8].loc;
    if (is_user_function(name)) {
        user_function_box(v, 8, "Parser sees user function in fcall3ss", close,
                          "ILLEGAL FUNCTION IN FCALL3s !");
    }
    check_count(data, v, 8, ArgCount::three, close);
    const TreeOp op = op_of(name);
    const int dimension = dimension_of(data);
    const BString s = name_text(v[5]);
    const BString t = name_text(v[7]);
    if (is_extremum(op)) {
        // Both names go into one item, and the node is replaced for the spot forms as in fcall2s.
        const int number = data.make_integral_ss(name, x, s, t, op_code(extremum_item_op(op)));
        if (op == TreeOp::gminspot || op == TreeOp::gmaxspot) {
            Free_Tree(&name.tree);
            Tree* node = item_node(op, number, name.loc);
            node->dc1 = name.ident->selector;
            name.tree = node;
        }
        return;
    }
    switch (op) {
        case TreeOp::areaint:
        case TreeOp::vncomp:
            // The trees are freed by hand because wrong_arguments reports the error and does not
            // return; without that, control would run on into the volint case.
            drop(v, 1, 8);
            data.wrong_arguments(name.loc);
        case TreeOp::volint:
            times_volume_factor(data, x);
            data.make_integral_ss(name, x, s, t, op_code(TreeOp::volint));
            return;
        case TreeOp::surfint:
            times_volume_factor(data, x);
            data.make_integral_ss(name, x, s, t,
                                  op_code(dimension == 3 ? TreeOp::surfint : TreeOp::bdryint));
            return;
        case TreeOp::bdryint:
            data.make_integral_ss(name, x, s, t, op_code(TreeOp::bdryint));
            return;
        default:
            fail(v, 8, close, "ILLEGAL FUNCTION IN FCALL3s !");
    }
}

void PDEParserActions::fcall3si(PDEParserData& data, ParseValue* v) {
    TRACE("PDEParserActions::fcall3si");
    ParseValue& name = v[1];
    const TextLoc close = v[8].loc;
    if (is_user_function(name)) {
        user_function_box(v, 8, "Parser sees user function in fcall3si", close,
                          "ILLEGAL FUNCTION IN FCALL3si !");
    }
    check_count(data, v, 8, ArgCount::three, close);
    const TreeOp op = op_of(name);
    // Only the boundary integral can take a name and a number together; the other integrals get a
    // message of their own.
    if (op == TreeOp::areaint || op == TreeOp::volint || op == TreeOp::surfint) {
        fail(v, 8, close, "Illegal Integral form: Name Required");
    }
    if (op != TreeOp::bdryint) fail(v, 8, close, "ILLEGAL FUNCTION IN FCALL3si !");
    // The number is evaluated and its tree freed first, then the integral is registered under both
    // the boundary name and the number. In 3D the number means a surface, otherwise a region.
    const int n = constant_integer(data, v[7]);
    Free_Tree(&v[7].tree);
    const BString s = name_text(v[5]);
    const int number = data.make_integral_is(name, v[3], n, &s, op_code(TreeOp::bdryint));
    set_kind(data, number, dimension_of(data) == 3 ? 'S' : 'R');
}

// No function accepts a number followed by a name, so every path ends in an error. The action
// exists to tell an integral with its selectors in the wrong order from other misuse.
void PDEParserActions::fcall3is(PDEParserData& data, ParseValue* v) {
    TRACE("PDEParserActions::fcall3is");
    ParseValue& name = v[1];
    const TextLoc close = v[8].loc;
    if (is_user_function(name)) {
        user_function_box(v, 8, "Parser sees user function in fcall3is", close,
                          "ILLEGAL FUNCTION IN FCALL3is !");
    }
    check_count(data, v, 8, ArgCount::three, close);
    if (is_integral(op_of(name))) {
        fail(v, 8, close, "Illegal Integral form:\n Region or Surface Name Required.");
    }
    fail(v, 8, close, "ILLEGAL FUNCTION IN FCALL3is !");
}

void PDEParserActions::fcall3sxx(PDEParserData& data, ParseValue* v) {
    TRACE("PDEParserActions::fcall3sxx");
    ParseValue& name = v[1];
    ParseValue& x = v[5];
    ParseValue& y = v[7];
    check_count(data, v, 8, ArgCount::three, v[8].loc);
    const TreeOp op = op_of(name);
    if (op != TreeOp::bxposop && op != TreeOp::byposop && op != TreeOp::bzposop) {
        fail(v, 8, x.loc, "Illegal Function Call");
    }
    Tree* a = take(x);
    Tree* b = take(y);
    Tree* zero = new Tree(TreeOp::realzero, x.loc);
    Tree* point = new Tree(TreeOp::pointval, y.loc);
    // The two values fill the axes other than the sought one, in axis order. With 3 and 4 the x
    // position gets (0, 3, 4), the y position (3, 0, 4) and the z position (3, 4, 0).
    if (op == TreeOp::bxposop) {
        point->left = zero, point->right = a, point->extra = b;
    } else if (op == TreeOp::byposop) {
        point->left = a, point->right = zero, point->extra = b;
    } else {
        point->left = a, point->right = b, point->extra = zero;
    }
    data.make_posop(name, v[3], point, op_code(op));
}

void PDEParserActions::fcall4(PDEParserData& data, ParseValue* v) {
    TRACE("PDEParserActions::fcall4");
    ParseValue& name = v[1];
    check_count(data, v, 10, ArgCount::four, v[10].loc);
    const TreeOp op = op_of(name);
    if (op == TreeOp::minop || op == TreeOp::maxop) {
        // Four operands are paired: the minimum of a, b, c and d becomes min(min(a, b), min(c,
        // d)).
        Tree* first = general(name, op, take(v[3]), take(v[5]));
        Tree* second = general(name, op, take(v[7]), take(v[9]));
        name.tree = general(name, op, first, second);
        return;
    }
    if (op == TreeOp::swageif || op == TreeOp::rampif) {
        // The first argument divided by the fourth, the transition width, becomes the operand of a
        // fuzzop node, and the second and third arguments are the two values switched between. The
        // index of that node is 1 for swageif and 0 for rampif, which tells the two transition
        // shapes apart.
        Tree* ratio = new Tree(TreeOp::divop, v[3].loc);
        ratio->left = take(v[3]);
        ratio->right = take(v[9]);
        Tree* fuzz = new Tree(TreeOp::fuzzop, op == TreeOp::swageif ? 1 : 0);
        fuzz->where = name.loc;
        fuzz->left = ratio;
        name.tree = general(name, op, take(v[5]), take(v[7]), fuzz);
        return;
    }
    fail(v, 10, name.loc, "Undecipherable Input");
}

void PDEParserActions::fcall4sss(PDEParserData& data, ParseValue* v) {
    TRACE("PDEParserActions::fcall4sss");
    ParseValue& name = v[1];
    ParseValue& x = v[3];
    if (is_user_function(name)) fail(v, 10, v[10].loc, "Illegal Function Call");
    check_count(data, v, 10, ArgCount::four, v[10].loc);
    const TreeOp op = op_of(name);
    if (op != TreeOp::surfint && op != TreeOp::bdryint) {
        fail(v, 10, v[7].loc, "Illegal Function Call");
    }
    // Three names are accepted for surface and boundary integrals in 3D only. The volume factor is
    // applied to the surface integral alone, as in the shorter forms.
    if (dimension_of(data) != 3) fail(v, 10, x.loc, "Allowed in 3D Only");
    if (op == TreeOp::surfint) times_volume_factor(data, x);
    data.make_integral_sss(name, x, name_text(v[5]), name_text(v[7]), name_text(v[9]), op_code(op));
}

// Two strings with four arguments match no valid call; the action only chooses between the message
// for a surface integral and the general one.
void PDEParserActions::fcall4ss(PDEParserData& data, ParseValue* v) {
    TRACE("PDEParserActions::fcall4ss");
    ParseValue& name = v[1];
    if (is_user_function(name)) fail(v, 10, v[10].loc, "Illegal Function Call");
    check_count(data, v, 10, ArgCount::four, v[10].loc);
    if (op_of(name) == TreeOp::surfint) fail(v, 10, v[10].loc, "Illegal Integral form");
    fail(v, 10, v[7].loc, "Illegal Function Call");
}

// ---------------------------------------------------------------------------
// User functions, JUMP, SIZEOF, CONST and ASK USER.

void PDEParserActions::ucall_first(PDEParserData&, ParseValue* v) {
    TRACE("PDEParserActions::ucall_first");
    ParseValue& name = v[1];
    // Arguments of a user call form a chain: each link has the argument on its left and the next
    // link on its right. The call node holds the first link, and the slot's integer counts the
    // arguments for ucall_close.
    Tree* link = new Tree(TreeOp::argchain, v[3].loc);
    link->left = take(v[3]);
    link->right = nullptr;
    Tree* t = new Tree(TreeOp::function, name.ident ? name.ident->index : 0,
                       name.ident ? &name.ident->name : nullptr);
    t->where = name.loc;
    t->left = link;
    name.tree = t;
    name.integer = 1;
}

void PDEParserActions::ucall_next(PDEParserData&, ParseValue* v) {
    TRACE("PDEParserActions::ucall_next");
    // The new link is hung at the end of the chain, so the arguments stay in the order they were
    // written.
    Tree* link = v[1].tree ? v[1].tree->left : nullptr;
    while (link && link->right) link = link->right;
    Tree* next = new Tree(TreeOp::argchain, v[3].loc);
    next->left = take(v[3]);
    next->right = nullptr;
    if (link) link->right = next;
    ++v[1].integer;
}

void PDEParserActions::ucall_close(PDEParserData&, ParseValue* v) {
    TRACE("PDEParserActions::ucall_close");
    const IDRecord* function = v[1].ident;
    // For a user function the selector holds the number of parameters. A call with three arguments
    // passes ucall_first once and ucall_next twice, so the count is 3 when it is compared here.
    // Without an identifier 0 is wanted, which a counted call cannot match.
    const int wanted = function ? function->selector : 0;
    if (v[1].integer != wanted) fail(v, 2, v[2].loc, "Wrong number of arguments");
}

void PDEParserActions::jump_call(PDEParserData&, ParseValue* v) {
    TRACE("PDEParserActions::jump_call");
    ParseValue& argument = v[3];
    Tree* leaf = argument.tree;
    const IDRecord* name = argument.ident;
    // The argument must be a bare variable, not an expression, and if an identifier came with it,
    // that must be a variable too.
    if (!leaf || leaf->op != TreeOp::varble || (name && name->kind != Variable)) {
        fail(v, 4, argument.loc, "Variable Name Required");
    }
    // The variable's number and name are copied into the new node before the argument's leaf is
    // freed.
    Tree* t = new Tree(TreeOp::jump, leaf->index, leaf->refname);
    t->where = v[1].loc;
    t->rhsclass = RHSClass::Varex;
    Free_Tree(&argument.tree);
    v[1].tree = t;
}

void PDEParserActions::sizeof_call(PDEParserData& data, ParseValue* v) {
    TRACE("PDEParserActions::sizeof_call");
    const IDRecord* name = v[3].ident;
    if (!name || (name->kind != ArrayName && name->kind != MatrixName)) {
        Parse_Error(v[3].loc, "Illegal Argument");
    }
    double size = 0;
    class Parameter* table = problem_of(data).definitions;
    // Records are numbered from 1. A name whose index is outside the table keeps the size 0
    // instead of raising an error.
    if (table && name->index >= 1 && name->index <= table->count) {
        const ParameterRecord& record = table->record(name->index);
        // An array counts its elements, a matrix only its rows.
        size = name->kind == ArrayName ? record.elements.count : record.rows.count;
    }
    v[1].tree = new Tree(v[4].loc, size);
    v[1].real = size;
}

void PDEParserActions::const_call(PDEParserData& data, ParseValue* v) {
    TRACE("PDEParserActions::const_call");
    // The argument is evaluated while the script is parsed, and the tree receives a plain number,
    // so later changes to what it was computed from have no effect. The same value is left in the
    // slot's real field.
    const double value = data.constize(v[3], false);
    v[1].tree = new Tree(v[4].loc, value);
    v[1].real = value;
}

void PDEParserActions::askuser(PDEParserData& data, ParseValue* v, bool with_default) {
    TRACE("PDEParserActions::askuser");
    // The default is the sixth slot, which moves the closing parenthesis from slot 5 to 7. Without
    // a default the dialog starts from 0.
    double answer = with_default ? data.constize(v[6], false) : 0.0;
    const TextLoc close = v[with_default ? 7 : 5].loc;
    const BString prompt(v[4].text);
    static const char title[] = "Enter a numeric value";
    // answer carries the default in and the user's number out. The reply is then stored as a
    // constant, so the question is asked once for each time this text is parsed.
    data.run().problem_data().run_host().ask_number(title, prompt.c_str(), answer);
    v[1].tree = new Tree(close, answer);
    v[1].real = answer;
}
