/*
 * Rewrites expression trees in place before evaluation: names of parameters, array elements and
 * function arguments give way to private copies of their definitions for one region and stage. The
 * walk starts in copy_params, which branches on the operator group and comes back to itself for
 * operands and for each definition it inserts. A call may return a different node from the one it
 * was given and free the old one, so the result must be stored where the old pointer was.
 * Definitions come from the problem's parameter table, which keeps its own trees. Two stacks steer
 * the walk: the parameters now being expanded, and the function calls with their arguments.
 * Separate walks reduce trees to constants, collect fit item numbers and look for regional
 * parameters.
 */
#include "expr/Modifier.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "control/PDEData.h"
#include "expr/Classifier.h"
#include "expr/Evaluator.h"
#include "expr/FitList.h"
#include "expr/ModifierDepth.h"
#include "expr/Simplifier.h"
#include "expr/Tree.h"
#include "runtime/ErrorEntries.h"
#include "runtime/ParseError.h"
#include "runtime/ThreadContext.h"
#include "expr/Parameter.h"
#include "expr/ScriptSymbols.h"

// Searches the whole tree, since the index may sit deep inside an expression such as 2*i+1.
// copy_unop asks this before it demands a constant.
bool Modifier::holds_sum_index(const Tree* t) {
    if (!t) return false;
    if (t->op == TreeOp::sumvar) return true;
    for (int i = 1; i <= t->nleaf; ++i)
        if (holds_sum_index(t->leaf(i))) return true;
    return false;
}

namespace {

bool is_real_constant(const Tree* t) {
    return t && t->op == TreeOp::realval;
}

/// The operators of non-local uses whose leaf carries a fit item number.
bool owns_fit_item(TreeOp op) {
    switch (op) {
        case TreeOp::fitfun:
        case TreeOp::resolfun:
        case TreeOp::SAVE:
        case TreeOp::LUMP:
        case TreeOp::globalmin:
        case TreeOp::globalmax:
        case TreeOp::timemin:
        case TreeOp::timemax:
        case TreeOp::volint:
        case TreeOp::surfint:
        case TreeOp::bdryint:
        case TreeOp::timeint:
        case TreeOp::jelem:
        case TreeOp::valop:
        case TreeOp::Edgedistop:
        case TreeOp::Frontop:
        case TreeOp::bxposop:
        case TreeOp::byposop:
        case TreeOp::bzposop:
            return true;
        default:
            return false;
    }
}

// Declared ahead because the two functions call each other: a tree leads to its parameters and a
// parameter to its trees. Both pass on one seen list, which ends the walk when definitions refer
// back to each other.
bool needs_rewrite(const Tree* t, const class Parameter& table, std::vector<int>& seen);

/// True when a definition of the parameter holds a time derivative or one
/// along R or PHI of a rotational system, directly or through the parameters
/// it uses: the analysis rewrites those after substitution, so such a
/// definition cannot be evaluated as it is stored.
bool param_needs_rewrite(int number, const class Parameter& table, std::vector<int>& seen) {
    if (number < 1 || number > table.count) return false;
    // A number met before answers false without harm to the result: its first visit either found
    // something, and that true is already on its way up, or is still searching.
    if (std::find(seen.begin(), seen.end(), number) != seen.end()) return false;
    seen.push_back(number);
    const ParameterRecord& r = table.record(number);
    if (needs_rewrite(r.definition, table, seen) || needs_rewrite(r.compartment0, table, seen))
        return true;
    // All the regional variants are searched, not just the one for the current region, so a single
    // variant that needs rewriting decides for the parameter as a whole.
    for (const treeVECTOR* list : {&r.by_region, &r.by_layer, &r.by_compartment})
        for (int i = 1; i <= list->count; ++i)
            if (needs_rewrite((*list)[i], table, seen)) return true;
    for (int l = 1; l <= r.by_layer_region.count; ++l)
        for (int i = 1; i <= r.by_layer_region[l].count; ++i)
            if (needs_rewrite(r.by_layer_region[l][i], table, seen)) return true;
    return false;
}

bool needs_rewrite(const Tree* t, const class Parameter& table, std::vector<int>& seen) {
    if (!t) return false;
    // A code from 4 to 6 in any of the three derivative slots of a node settles the answer without
    // looking at its operands.
    for (uint8_t c : {t->dc1, t->dc2, t->dc3})
        if (c >= 4 && c <= 6) return true;
    if ((t->op == TreeOp::param || t->op == TreeOp::stageparam) &&
        param_needs_rewrite(t->index, table, seen))
        return true;
    for (int i = 1; i <= t->nleaf; ++i)
        if (needs_rewrite(t->operand(i), table, seen)) return true;
    return false;
}

// Tests and marks in one step: the first call for a number returns false and records it, later
// calls return true. Callers must therefore ask just once per visit.
bool seen_before(std::vector<int>& seen, int number) {
    if (std::find(seen.begin(), seen.end(), number) != seen.end()) return true;
    seen.push_back(number);
    return false;
}

}  // namespace

Modifier::Modifier(PDEData** problem, int region, int stage) {
    init(problem, region, stage);
}

// Brings the object back to a fresh state for another problem, region or stage. Both stacks are
// emptied and both modes switched off, so a caller that wants references marked or functions
// expanded must set those flags after this call. In the bound tables 0 means nothing is bound, and
// positions 1 to 3 are the ones searched.
void Modifier::init(PDEData** problem, int region_number, int stage_number) {
    pde = problem;
    thread = static_cast<int16_t>(thread_index());
    simplify_changed = false;
    mark_references = false;
    expand_functions = false;
    depth = 0;
    call_depth = 0;
    arg_top_ = 0;
    bound_count = 0;
    for (int k = 0; k < 4; ++k) bound_params[k] = bound_vars[k] = bound_coords[k] = 0;
    class_calls.clear();
    class_args.clear();
    open_params_.clear();
    eval_operand_depth_ = 0;
    region = region_number;
    stage = stage_number;
}

int Modifier::dimension() const {
    const PDEData* p = problem();
    return p ? p->dimension : 2;
}

class Parameter* Modifier::table() const {
    const PDEData* p = problem();
    return p ? p->definitions : nullptr;
}

// The number must already include any stage shift, because the record is looked up as given.
// Without a table nothing happens.
void Modifier::mark_referenced(int number) {
    if (class Parameter* t = table()) t->record(number).referenced = 1;
}

// ---------------------------------------------------------------------------
// copy_params

void Modifier::copy_operand(Tree* p, int i) {
    // An operand number beyond the node's count is ignored, which lets callers name positions that
    // a given node may not have.
    if (i > p->nleaf) return;
    // Held by reference so that a replacement node lands in the parent; a plain pointer would
    // leave the parent holding a freed child.
    Tree*& slot = p->operand(i);
    if (slot) slot = copy_params(slot);
}

// Returns the tree that now stands for p, which may be another node; after a normal return the
// caller must not use its old pointer. Null passes through. Despite the name, the given tree is
// modified, so a definition owned by the table has to be copied before it is handed in.
Tree* Modifier::copy_params(Tree* p) {
    if (!p) return p;
    DepthGuard guard(depth);
    switch (p->group) {
        case OpGroup::leafops:
            return copy_leaf(p);
        case OpGroup::unops:
            return copy_unop(p);
        case OpGroup::binops:
            return copy_binop(p);
        case OpGroup::integrops:
        case OpGroup::derivops:
        case OpGroup::complexops:
            for (int i = 1; i <= p->nleaf; ++i) copy_operand(p, i);
            return p;
        case OpGroup::vectorops:
            switch (p->op) {
                // These three come back as they are, and their operands are not visited.
                case TreeOp::vmul:
                case TreeOp::nullvector:
                case TreeOp::unormop:
                    return p;
                default:
                    for (int i = 1; i <= p->nleaf; ++i) copy_operand(p, i);
                    return p;
            }
        case OpGroup::weirdops:
            return copy_special(p);
        default:
            Tree::illegal_op(p, "Expression Analyzer");
    }
}

Tree* Modifier::copy_leaf(Tree* p) {
    class Parameter* t = table();
    if (p->op == TreeOp::param || p->op == TreeOp::stageparam) {
        if (!t) return p;
        int number = p->index;
        const PDEData* pd = problem();
        // A staged parameter occupies consecutive numbers, one per stage: index 10 in stage 3
        // reads record 12, and in stage 1 record 10. With stage 0 the index is used unshifted.
        if (p->op == TreeOp::stageparam && pd && pd->stage > 0) number += pd->stage - 1;
        ParameterRecord& r = t->record(number);
        // Returning this early keeps the leaf in the tree and also skips the reference mark below.
        if (r.optimised) return p;  // varied: read at evaluation time
        if (mark_references) mark_referenced(number);
        Tree* definition = t->get(number, region);
        if (!definition) return p;
        if (bound_count > 0) {
            int k = 0;
            for (int i = 1; i <= 3; ++i) {
                if (bound_params[i] == p->index) k = i;
            }
            if (k) {
                // 32752 is 2047*16, so the new index splits like other argument leaves: with k =
                // 2, 32754 / 16 gives 2047 and 32754 % 16 gives position 2. The comparison above
                // uses the leaf's own index, without the stage shift.
                Tree::set_op(p, TreeOp::fargop, 32752 + k);
                return p;
            }
        }
        // EVAL reads its operand in the cell holding its point, whose region
        // the analysis cannot know: the evaluator picks the definition there.
        if (eval_operand_depth_ > 0 && r.regional) {
            std::vector<int> seen;
            // A definition that still needs rewriting cannot wait for the evaluator, so it falls
            // through and is substituted here with the current region's version.
            if (!param_needs_rewrite(number, *t, seen)) return p;
        }
        // The list holds only parameters whose expansion is under way. With A = B+1 and B = A*2,
        // expanding A opens B, which meets A again and is reported. A = B+B is fine, because B is
        // closed after its first use.
        if (std::find(open_params_.begin(), open_params_.end(), number) != open_params_.end()) {
            const char* name = r.ident ? r.ident->name.c_str() : "";
            const std::string text = std::string("Recursive Definition of ") + name;
            Parse_Error(p, text.c_str());
        }
        // The copy is needed because the expansion below changes and frees nodes, which must not
        // touch the table's tree. It takes the position of the use, so later messages point there
        // and not at the definition.
        Tree* c = Tree::copy(definition);
        c->where = p->where;
        open_params_.push_back(number);
        try {
            c = copy_params(c);
        } catch (...) {
            open_params_.pop_back();
            Free_Tree(&c);
            throw;
        }
        open_params_.pop_back();
        // The leaf is freed only once its replacement is complete; if the expansion throws, the
        // caller's tree still holds a valid leaf.
        Free_Tree(&p);
        return c;
    }
    if (p->op == TreeOp::fargop) {
        // The index packs function*16 + position: 83 means argument 3 of function 5.
        const int function = p->index / 16;
        const int position = p->index % 16;
        // The levels in scope: the innermost expansion, then the level its
        // call was written in, and so on outwards.
        for (int level = arg_top_; level >= 1; level = call_scope_[level]) {
            if (call_function[level] != function) continue;
            // The innermost level of the right function decides. If that call supplied no such
            // argument the leaf stays, and outer calls of the same function are not tried.
            if (position > call_argcount[level] || !call_args[level][position]) return p;
            Tree* c = Tree::copy(call_args[level][position]);
            c->where = p->where;
            // The argument was written at the caller's level; its own
            // argument leaves resolve there.
            const int saved = arg_top_;
            // Take g(b) = f(b*2) and f(a) = a+1. Inside f, at level 2, a becomes b*2, and b must
            // be looked up from level 1, where the call of f was written. Starting again at level
            // 2 could match an argument leaf to itself without end when a function calls itself.
            // call_depth is not lowered, so a call found inside the argument opens level 3 and
            // leaves the live levels intact.
            arg_top_ = call_scope_[level];
            try {
                c = copy_params(c);
            } catch (...) {
                arg_top_ = saved;
                Free_Tree(&c);
                throw;
            }
            arg_top_ = saved;
            Free_Tree(&p);
            return c;
        }
        return p;
    }
    if (bound_count > 0) {
        int k = 0;
        if (p->op == TreeOp::varble || p->op == TreeOp::globalvar) {
            // Counting down lets the lowest position win if the same index is bound twice.
            for (int i = 3; i >= 1; --i) {
                if (bound_vars[i] == p->index) k = i;
            }
        } else if (p->op == TreeOp::coordop) {
            for (int i = 3; i >= 1; --i) {
                if (bound_coords[i] == p->index) k = i;
            }
        }
        if (k) Tree::set_op(p, TreeOp::fargop, 32752 + k);
    }
    return p;
}

// Succeeds only for an operand that is already a literal number; a named constant is refused even
// though it is constant, and the caller then keeps the indexed node. The fraction is cut off, so
// 2.9 gives 2. On false, value is left unchanged.
bool Modifier::constant_index(Tree* operand, int& value) {
    if (!operand) return false;
    Classifier classifier(*this);
    if (classifier.classify_rhs(operand) != RHSClass::Constex || !is_real_constant(operand))
        return false;
    value = static_cast<int>(operand->val);
    return true;
}

// Elements are numbered from 1. Null means no table, no elements or an index out of range, and the
// returned tree still belongs to the table, so callers copy it.
Tree* Modifier::array_element(int number, int n) {
    class Parameter* t = table();
    if (!t) return nullptr;
    // A regional array in a region takes only that region's elements.
    const treeVECTOR* elements = t->elements_in(number, region);
    if (!elements || n < 1 || n > elements->count) return nullptr;
    return (*elements)[n];
}

// Rows and columns both count from 1, and the column is checked against its own row, so rows may
// differ in length.
Tree* Modifier::matrix_element(int number, int row, int column) {
    class Parameter* t = table();
    if (!t) return nullptr;
    const treeVECTOR2D* rows = t->rows_in(number, region);
    if (!rows || row < 1 || row > rows->count) return nullptr;
    const treeVECTOR& cells = (*rows)[row];
    if (column < 1 || column > cells.count) return nullptr;
    return cells[column];
}

Tree* Modifier::copy_unop(Tree* p) {
    // The index goes first, so that a parameter used as an index has become its definition by the
    // time the code below tests for a constant.
    copy_operand(p, 1);
    if (p->op == TreeOp::varrayix || p->op == TreeOp::garrayix) {
        Tree*& operand = p->left;
        if (!operand) Parse_Error(p, "A Constant value is required");
        // An index known only when evaluated (a SUM index) keeps the element
        // node, whose evaluation picks the element; a named constant is
        // evaluated here.
        Simplifier simplifier(*this);
        operand = simplifier.simplify(operand, simplify_changed);
        if (holds_sum_index(operand)) return p;
        // Elements are separate symbols named by number: name c with index 3 is looked up as c_3
        // in the global scope. The index is cut to a whole number first.
        const int n = static_cast<int>(constize(operand, operand->where));
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "_%d", n);
        const std::string name = std::string(p->refname ? p->refname->c_str() : "") + suffix;
        const PDEData* pd = problem();
        SymTable* global = pd ? const_cast<PDEData*>(pd)->global_scope() : nullptr;
        IDRecord* symbol = global ? find_name(*global, BString(name.c_str())) : nullptr;
        if (!symbol) Parse_Error(p, "Undefined Name");
        Free_Tree(&operand);
        Tree::set_op(p, p->op == TreeOp::varrayix ? TreeOp::varble : TreeOp::globalvar,
                     symbol->index);
        // Points into the symbol record without copying the name, so the symbol must outlive this
        // node.
        p->refname = &symbol->name;
        return p;
    }
    if (p->op == TreeOp::arrayix) {
        // Used whether or not its index is constant yet.
        if (mark_references) mark_referenced(p->index);
        int n = 0;
        if (!constant_index(p->left, n)) return p;
        Tree* element = array_element(p->index, n);
        if (!element) return p;
        Tree* c = Tree::copy(element);
        c->where = p->where;
        c = copy_params(c);
        Free_Tree(&p);
        return c;
    }
    return p;
}

Tree* Modifier::copy_binop(Tree* p) {
    // Both indices are expanded before they are tested. The element is substituted only if both
    // are literal numbers; one open index keeps the whole node.
    copy_operand(p, 1);
    copy_operand(p, 2);
    if (p->op != TreeOp::matrixix) return p;
    if (mark_references) mark_referenced(p->index);
    int row = 0;
    int column = 0;
    if (!constant_index(p->left, row) || !constant_index(p->right, column)) return p;
    Tree* element = matrix_element(p->index, row, column);
    if (!element) return p;
    Tree* c = Tree::copy(element);
    c->where = p->where;
    c = copy_params(c);
    Free_Tree(&p);
    return c;
}

Tree* Modifier::copy_special(Tree* p) {
    switch (p->op) {
        case TreeOp::ifthen:
        case TreeOp::swageif:
        case TreeOp::rampif:
        case TreeOp::floorop:
        case TreeOp::ceilop:
            copy_operand(p, 3);
            copy_operand(p, 1);
            copy_operand(p, 2);
            return p;
        case TreeOp::pointval:
        case TreeOp::movepoint:
        case TreeOp::sumop:
        case TreeOp::cylspec:
            for (int i = 1; i <= 3; ++i) copy_operand(p, i);
            return p;
        case TreeOp::fuzzop:
        case TreeOp::fuzzdif:
        case TreeOp::nodexyz:
        case TreeOp::bxposop:
        case TreeOp::byposop:
        case TreeOp::bzposop:
            copy_operand(p, 1);
            return p;
        case TreeOp::evalop:
            {
                // Raised for the first operand only, and counted rather than switched so that an
                // EVAL inside another leaves the outer one's state intact. copy_leaf reads it to
                // keep regional parameters in place.
                DepthGuard inside(eval_operand_depth_);
                copy_operand(p, 1);
            }
            // A second operand that is a bare parameter keeps its name; any other expression there
            // is expanded as usual.
            if (p->nleaf >= 2 && p->right && p->right->op != TreeOp::param) copy_operand(p, 2);
            return p;
        case TreeOp::function:
            return expand_call(p);
        default:
            Tree::illegal_op(p, "Expression Analyzer");
    }
}

// Replaces a call by a copy of the function's definition with the arguments put in, or, when
// expansion is off, keeps the call and only collects the fit items its definition uses.
Tree* Modifier::expand_call(Tree* p) {
    class Parameter* t = table();
    Tree* definition = t ? t->get(p->index, region) : nullptr;
    if (!definition) Exec_Error("Missing FUNCOP definition");
    if (!expand_functions) {
        // Emptied for each call, so the list describes the definition just walked and does not
        // build up over several calls.
        fits.length = 0;
        find_fits(fits, definition);
        return p;
    }
    // Also ends a function that keeps calling itself, since each nested call takes one more level.
    if (call_depth >= max_calls) Parse_Error(p, "Too many nested Functions");
    const int level = call_depth + 1;
    int count = 0;
    // Arguments hang on a chain to the right whose last link may be a bare tree: argchain(a,
    // argchain(b, c)) yields a, b, c as 1, 2, 3. The pointers are stored unexpanded; copy_leaf
    // copies and expands them at each use.
    for (Tree* link = p->left; link; link = link->op == TreeOp::argchain ? link->right : nullptr) {
        Tree* argument = link->op == TreeOp::argchain ? link->left : link;
        if (count == max_arguments) Parse_Error(p, "Too many Function arguments");
        call_args[level][++count] = argument;
    }
    call_function[level] = p->index;
    call_argcount[level] = count;
    // Records the level the call was written in, which need not be the one just below: a call
    // inside an argument links back to the caller's scope. Lookup of argument leaves follows these
    // links.
    call_scope_[level] = arg_top_;
    const int saved_top = arg_top_;
    call_depth = level;
    arg_top_ = level;
    Tree* c = Tree::copy(definition);
    c->where = p->where;
    try {
        c = copy_params(c);
    } catch (...) {
        call_depth = level - 1;
        arg_top_ = saved_top;
        Free_Tree(&c);
        throw;
    }
    call_depth = level - 1;
    arg_top_ = saved_top;
    // The arguments were borrowed from the call: they go with it.
    for (int k = 1; k <= count; ++k) call_args[level][k] = nullptr;
    Free_Tree(&p);
    return c;
}

// ---------------------------------------------------------------------------
// Constants and tabulation arguments

double Modifier::constize(Tree*& tree, const TextLoc& where) {
    if (!tree) Parse_Error(where, "A Constant value is required");
    Simplifier simplifier(*this);
    tree = simplifier.simplify(tree, simplify_changed);
    Classifier classifier(*this);
    if (classifier.classify_rhs(tree) != RHSClass::Constex) {
        Parse_Error(where, "A Constant value is required");
    }
    if (tree->op == TreeOp::realval) return tree->val;
    if (tree->op == TreeOp::realzero) return 0.0;
    // What the simplifier cannot fold (a named constant, a function of
    // constants) is evaluated for the analyzer's region.
    return evaluate_constant(tree, region);
}

// The region and the cleared flag must be set before eval, since the result may depend on the
// region and the flag is read afterwards. Callers who pass unbound learn whether the evaluation
// raised that flag, in which case the value rests on an argument nobody supplied.
double Modifier::evaluate_constant(const Tree* tree, int at_region, bool* unbound) const {
    BorrowedEvaluator e(::thread_index());
    if (pde) e->attach(pde);
    e->element.region = at_region;
    e->unbound_argument = 0;
    const double value = e->eval(tree);
    if (unbound) *unbound = e->unbound_argument != 0;
    return value;
}

Tree* Modifier::intercept_params(Tree* tree, IDRecord* const* arguments, int n) {
    for (int k = 1; k <= n && k <= 3; ++k) {
        bound_params[k] = bound_vars[k] = 0;
        const IDRecord* symbol = arguments ? arguments[k - 1] : nullptr;
        if (!symbol) continue;
        switch (symbol->kind) {
            case IDKind::Parameter:
            case IDKind::StagedParameter:
                bound_params[k] = symbol->index;
                break;
            case IDKind::Variable:
                bound_vars[k] = symbol->index;
                break;
            case IDKind::Coordinate:
                bound_coords[k] = symbol->index;
                break;
            default:
                break;
        }
    }
    bound_count = 0;
    return tree;
}

Tree* Modifier::simplify_node(Tree* tree) {
    Simplifier simplifier(*this);
    return simplifier.simplify(tree, simplify_changed);
}

// Puts first and second in place of arguments 1 and 2 of table_function and simplifies on the way
// back up, so each node is simplified after its operands. Argument leaves of other functions stay.
// The inserted copies are not walked again, so argument leaves inside them survive.
Tree* Modifier::arg_substitute(Tree* tree, const Tree* first, const Tree* second) {
    if (!tree) return tree;
    DepthGuard guard(depth);
    if (tree->op == TreeOp::fargop) {
        if (tree->index / 16 != table_function) return tree;
        const int position = tree->index % 16;
        if (position != 1 && position != 2) Parse_Error(tree, "Illegal argument index");
        Tree* c = Tree::copy(position == 1 ? first : second);
        Free_Tree(&tree);
        return c;
    }
    for (int i = 1; i <= tree->nleaf; ++i) {
        Tree*& slot = tree->operand(i);
        if (slot) slot = arg_substitute(slot, first, second);
    }
    return simplify_node(tree);
}

// ---------------------------------------------------------------------------
// Fit items and regional parameters

void Modifier::find_fits(NVector& list, const Tree* tree) {
    std::vector<int> seen;
    find_fits(list, tree, seen);
}

// Adds to the list without clearing it. The seen list covers one whole walk, which keeps shared
// definitions from being walked twice and circular ones from running forever.
void Modifier::find_fits(NVector& list, const Tree* tree, std::vector<int>& seen) {
    if (!tree) return;
    DepthGuard guard(depth);
    if (tree->op == TreeOp::param || tree->op == TreeOp::stageparam ||
        tree->op == TreeOp::function) {
        const class Parameter* t = table();
        // Each definition is walked once: its items are in the list after that.
        if (t && !seen_before(seen, tree->index))
            find_fits(list, t->get(tree->index, region), seen);
        // The arguments of a call are part of the tree and may use items too.
        if (tree->op == TreeOp::function) find_fits(list, tree->left, seen);
        return;
    }
    if (owns_fit_item(tree->op)) {
        // A node without an item number yet adds nothing.
        if (tree->index < 1) return;
        const int before = list.length;
        list.push_unique(tree->index);
        if (list.length == before) return;  // its tree has been walked
        const PDEData* p = problem();
        const FitItem* item = p && p->fits ? p->fits->item(tree->index) : nullptr;
        if (item) {
            // The expressions come from the item and not from the node's operands. Items may nest,
            // and the length check above stops one that leads back to itself.
            find_fits(list, item->argument, seen);
            find_fits(list, item->second, seen);
        }
        return;
    }
    for (int i = 1; i <= tree->nleaf; ++i) find_fits(list, tree->operand(i), seen);
}

bool Modifier::find_regional_param(const Tree* tree) {
    std::vector<int> seen;
    return find_regional_param(tree, seen);
}

// Tells whether the tree depends on a regional parameter, directly or through the definitions of
// other parameters. A parameter already seen answers false, because its first visit has reported
// or will report anything found.
bool Modifier::find_regional_param(const Tree* tree, std::vector<int>& seen) {
    if (!tree) return false;
    DepthGuard guard(depth);
    if (tree->op == TreeOp::param || tree->op == TreeOp::stageparam) {
        const class Parameter* t = table();
        if (!t || seen_before(seen, tree->index)) return false;
        if (t->record(tree->index).regional) return true;
        // Reached only when the parameter itself is not regional, so its definition is asked for
        // with region 0 and searched for regional parameters further down.
        return find_regional_param(t->get(tree->index, 0), seen);
    }
    for (int i = 1; i <= tree->nleaf; ++i) {
        if (find_regional_param(tree->operand(i), seen)) return true;
    }
    return false;
}
