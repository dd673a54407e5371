/*
 * Creates, copies, compares, labels and frees expression tree nodes, and keeps per-thread records
 * that let an interrupted build be undone. Constructors start with clear_fields, which takes the
 * group and operand count from OpTable; copying, counting and freeing then use that count to
 * decide which slots to visit. Operator new and delete of Tree report to the calling thread's
 * TreeScope chain: a scope left by an exception deletes the nodes still in its record, while one
 * left normally hands them to the scope that was recording before it. Scopes must close in reverse
 * order of opening, because each restores the thread pointers it found.
 */
#include "expr/Tree.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <exception>
#include <new>
#include <unordered_set>
#include <utility>
#include <vector>

#include "expr/EvaluatorPool.h"
#include "expr/TreeScope.h"
#include "runtime/BString.h"
#include "runtime/Log.h"
#include "runtime/ThreadContext.h"
#include "runtime/TraceStack.h"

namespace {

// Fixed-width name records of the vocabularies stored in nodes.
const char rhs_names[6][15] = {"NoRHSclass", "Constex", "Coordex", "Varex", "Lamdex", "BADRHS"};
const char value_names[10][15] = {"Scalar", "Vector", "Complex", "CxVector", "Array",
                                  "Matrix", "Tensor", "String",  "Point",    "Unknown"};
const char weight_names[4][15] = {"Unwated", "BaseWate", "UpWate", "SumWate"};
const char coord_letters[7][4] = {"?", "X", "Y", "Z", "R", "PHI", "T"};

/// Operand slots a walker may visit: `nleaf`, never more than the three slots.
int owned(const Tree* t) {
    return std::min<int>(t->nleaf, 3);
}

}  // namespace

const char* rhs_class_name(int value) {
    // Row 5 is the fallback, so the accepted range stops at 4: both -1 and 7 give "BADRHS".
    return rhs_names[(value >= 0 && value <= 4) ? value : 5];
}
const char* value_class_name(int value) {
    return value_names[(value >= 0 && value <= 8) ? value : 9];
}
const char* weight_kind_name(int value) {
    return (value >= 0 && value <= 3) ? weight_names[value] : "?";
}
const char* coord_letter(int value) {
    // Index 0 is in range but its row is also "?", so an unset coordinate and an out-of-range one
    // print alike.
    return (value >= 0 && value <= 6) ? coord_letters[value] : "?";
}

// The settings are built on the first call and shared by all threads. That is why dlabel reads its
// flag through an atomic load.
TreeSettings& tree_settings() {
    static TreeSettings settings;
    return settings;
}

// ---------------------------------------------------------------------------
// Construction

void Tree::clear_fields(int code) {
    // An out-of-range code becomes lastop before the table is indexed. This differs from set_op,
    // which keeps the code it was given.
    if (code < 0 || code > last_legal_op) code = op_code(TreeOp::lastop);
    const OpRecord& r = OpTable::rows[code];
    op = static_cast<TreeOp>(code);
    group = r.group;
    nleaf = r.leaves;
    bitflags = 0;
    rhsclass = RHSClass::NoRHSclass;
    valclass = ValueClass::Scalar;
    Xorder = 0;
    Torder = 0;
    index = 0;
    dc1 = dc2 = dc3 = du1 = 0;
    where.clear();
    refname = nullptr;
    left = nullptr;
    right = nullptr;
    extra = nullptr;
}

Tree::Tree(int code) {
    clear_fields(code);
}

Tree::Tree(TreeOp op) {
    clear_fields(op_code(op));
}

Tree::Tree(TreeOp op, int index) {
    clear_fields(op_code(op));
    this->index = index;
}

Tree::Tree(TreeOp op, const BString* name) {
    clear_fields(op_code(op));
    refname = name;
}

Tree::Tree(TreeOp op, int index, const BString* name) {
    clear_fields(op_code(op));
    this->index = index;
    refname = name;
}

Tree::Tree(TreeOp op, const TextLoc& where) {
    clear_fields(op_code(op));
    this->where = where;
}

Tree::Tree(double value) {
    clear_fields(op_code(TreeOp::realval));
    val = value;
}

Tree::Tree(const TextLoc& where, double value) {
    clear_fields(op_code(TreeOp::realval));
    this->where = where;
    val = value;
}

Tree::Tree(double x, double y, double z) {
    clear_fields(op_code(TreeOp::vector));
    left = new Tree(x);
    right = new Tree(y);
    extra = new Tree(z);
}

// Takes the three pointers as they are, without copying. Free_Tree on this node frees them too, so
// the same operand must not also be freed through another owner.
Tree::Tree(Tree* x, Tree* y, Tree* z) {
    clear_fields(op_code(TreeOp::vector));
    left = x;
    right = y;
    extra = z;
}

Tree::Tree(const DPoint3& point, const TextLoc* where) {
    clear_fields(op_code(TreeOp::pointval));
    if (where) this->where = *where;
    left = new Tree(point.x);
    right = new Tree(point.y);
    extra = new Tree(point.z);
}

// Without problem names on the calling thread the tag is still created, with a null name; the
// number alone identifies the coordinate. Otherwise the node holds a pointer to the entry, so the
// entry has to outlive that use.
Tree* Tree::CoordTag(int number) {
    const ProblemNames* names = thread_problem_names();
    const BString* name = names ? name_entry(names->coordinate_names(), number) : nullptr;
    return new Tree(TreeOp::coordop, number, name);
}

// ---------------------------------------------------------------------------
// Structure

Tree* Tree::wrap(Tree* tree, TreeOp op) {
    Tree* t = new Tree(op);
    t->left = tree;
    if (tree) {
        t->where = tree->where;
        t->rhsclass = tree->rhsclass;
        t->valclass = tree->valclass;
        t->Xorder = tree->Xorder;
        t->Torder = tree->Torder;
    }
    return t;
}

Tree* Tree::wrap(Tree* tree, TreeOp op, int index) {
    Tree* t = wrap(tree, op);
    t->index = index;
    return t;
}

void Tree::set_op(Tree* node, TreeOp op) {
    if (!node) return;
    // The code is kept as given (no clamping), but a code past the table must
    // not read past it: such a node takes the sentinel row's counts and is
    // then reported by every walker.
    const OpRecord& r = OpTable::row(op);
    node->op = op;
    node->group = r.group;
    // The operand slots stay untouched while the count changes. Going from two operands to one
    // leaves the right slot filled but no longer visited by copy, count_nodes or Free_Tree, so a
    // caller must deal with that operand first.
    node->nleaf = r.leaves;
}

void Tree::set_op(Tree* node, TreeOp op, int index) {
    if (!node) return;
    set_op(node, op);
    node->index = index;
}

// ---------------------------------------------------------------------------
// Node records of open scopes

struct TreeScope::Record {
    // Addresses of nodes recorded here and not yet deleted. They are untyped because operator new
    // records the raw storage before the constructor has run.
    std::unordered_set<void*> live;
};

namespace {

/// The innermost open scope of the thread, and the one that records new
/// nodes (null under `TreeScope::Outside`).
thread_local TreeScope* innermost_scope = nullptr;
// Kept apart from innermost_scope because Outside switches off recording only. Deletions must
// still reach the open scopes then, or a record would keep the address of a node that is gone.
thread_local TreeScope* recording_scope = nullptr;

}  // namespace

// Records the storage before construction. If the constructor then throws, the language calls the
// matching operator delete, which removes the entry again.
void* Tree::operator new(std::size_t size) {
    void* node = ::operator new(size);
    if (TreeScope* scope = recording_scope) {
        // The insertion may itself run out of memory. The storage is in no record at that point,
        // so it has to be released here before the exception goes on.
        try {
            scope->record_->live.insert(node);
        } catch (...) {
            ::operator delete(node, size);
            throw;
        }
    }
    return node;
}

// Erases the address from every open scope of this thread before releasing the storage; a stale
// entry would be deleted a second time during unwinding. Other threads' scopes are not searched,
// so a recorded node must be deleted on the recording thread while its scope is open.
void Tree::operator delete(void* node, std::size_t size) {
    // A node adopted by an inner scope may be recorded by an outer one too.
    for (TreeScope* scope = innermost_scope; scope; scope = scope->outer_) {
        scope->record_->live.erase(node);
    }
    ::operator delete(node, size);
}

TreeScope::TreeScope()
    : record_(new Record),
      outer_(innermost_scope),
      recording_before_(recording_scope),
      exceptions_(std::uncaught_exceptions()) {
    innermost_scope = this;
    recording_scope = this;
}

// The scope unlinks itself and moves the set out before deleting anything. Operator delete then
// erases from the outer records only and cannot change the set being iterated.
TreeScope::~TreeScope() {
    innermost_scope = outer_;
    recording_scope = recording_before_;
    std::unordered_set<void*> live = std::move(record_->live);
    delete record_;
    if (std::uncaught_exceptions() > exceptions_) {
        // Each node alone: its operands are in the record themselves, or
        // belong to someone else.
        for (void* node : live) {
            Tree* t = static_cast<Tree*>(node);
            // With a zero count the node no longer claims its operands, so none is deleted twice,
            // whatever order the set yields them in.
            t->nleaf = 0;
            delete t;
        }
    } else if (recording_before_) {
        // Goes to the scope that was recording when this one opened, which is not always the
        // enclosing one: under Outside there is none, and the nodes simply live on unrecorded. An
        // adopted node already in the target stays there once.
        recording_before_->record_->live.merge(live);
    }
}

// Records a tree built elsewhere, so that an exception leaving this scope deletes all of its
// nodes; the caller must not free it as well in that case. An explicit stack replaces recursion,
// and a node reached twice is recorded once. Null passes through.
Tree* TreeScope::adopt(Tree* tree) {
    std::vector<Tree*> pending;
    if (tree) pending.push_back(tree);
    while (!pending.empty()) {
        Tree* t = pending.back();
        pending.pop_back();
        record_->live.insert(t);
        for (int i = 1; i <= owned(t); ++i) {
            if (Tree* operand = t->operand(i)) pending.push_back(operand);
        }
    }
    return tree;
}

std::size_t TreeScope::recorded() const {
    return record_->live.size();
}

// Nodes created during this object's lifetime enter no record and so survive an exception. The
// earlier recorder is saved rather than assumed, which lets these objects nest.
TreeScope::Outside::Outside() : saved_(recording_scope) {
    recording_scope = nullptr;
}

TreeScope::Outside::~Outside() {
    recording_scope = saved_;
}

// Duplicates the node first, then replaces each visited operand slot with a deep copy. An operand
// reachable by two paths is copied twice, so the result shares no visited node with the source.
Tree* Tree::copy(const Tree* tree) {
    if (!tree) return nullptr;
    Tree* t = new Tree(*tree);
    for (int i = 1; i <= owned(tree); ++i) {
        if (const Tree* operand = tree->operand(i)) t->operand(i) = copy(operand);
    }
    return t;
}

Tree* Tree::shallow_copy(const Tree* node) {
    return node ? new Tree(*node) : nullptr;
}

// Counts visits rather than distinct nodes: a vector of three constants gives 4, and an operand
// reachable by two paths counts twice.
int Tree::count_nodes(const Tree* tree) {
    if (!tree) return 0;
    int n = 1;
    for (int i = 1; i <= owned(tree); ++i) n += count_nodes(tree->operand(i));
    return n;
}

// The node itself stays, with its operand count unchanged. Free_Tree receives the address of each
// slot and nulls it, so later walkers find empty slots instead of dangling pointers.
void Tree::free_leaves(Tree* node) {
    if (!node) return;
    for (int i = 1; i <= owned(node); ++i) {
        if (node->operand(i)) Free_Tree(&node->operand(i));
    }
}

void Tree::delete_node(Tree* node) {
    if (!node) return;
    // Clearing the count first detaches the operands, so only this node goes. The caller must
    // still hold them elsewhere if they are to be used or freed.
    node->nleaf = 0;
    delete node;
}

ThreadContext* Tree::get_context() {
    return current_context();
}

// Frees operands before the node and nulls the caller's pointer, which makes a repeated call
// through the same pointer harmless. Other pointers to the node are not updated.
void Free_Tree(Tree** tree) {
    if (!tree || !*tree) return;
    Tree* t = *tree;
    // A code past the last legal one is reported and the node left alone, since its operand count
    // cannot be relied on. The caller's pointer then stays non-null.
    if (t->code() > last_legal_op) {
        ThreadContext* ctx = current_context();
        Log::write_current_flush("Free_Tree %p ILLEGAL OP=%d\n", static_cast<void*>(t), t->code());
        if (ctx->out) {
            std::fprintf(ctx->out, "Free_Tree %p ILLEGAL OP=%d\n", static_cast<void*>(t),
                         t->code());
            if (ctx->trace) ctx->trace->dump_to(ctx->out);
        }
        return;
    }
    // The count is read again after every operand.
    for (int i = 1; i <= owned(t); ++i) {
        if (t->operand(i)) Free_Tree(&t->operand(i));
    }
    delete t;
    *tree = nullptr;
}

// ---------------------------------------------------------------------------
// Structural equality

namespace {

/// How two leaves of one code are compared (their derivative bytes already
/// match).
enum class LeafRule : uint8_t { never, always, number, index, index_idat, index_dc1, string };

constexpr std::array<LeafRule, 70> make_leaf_rules() {
    // Zero initialisation means "never" only because that is the first enumerator of LeafRule;
    // reordering the enum would silently change the rule of unlisted codes.
    std::array<LeafRule, 70> rules{};  // every code not listed: never equal
    using R = LeafRule;
    for (int c : {0, 1, 18, 20, 21, 22, 24, 50, 53, 54}) rules[c] = R::always;
    rules[2] = R::number;
    for (int c : {3, 19, 35, 36, 39, 40, 43, 44, 45, 46, 47, 49, 52}) rules[c] = R::index;
    // These also need equal derivative bytes, compared before the dispatch.
    for (int c : {4, 5, 8, 9}) rules[c] = R::index;
    for (int c : {10, 13, 14, 16, 17, 25, 27, 30, 32, 33, 51, 58}) rules[c] = R::index;
    for (int c : {6, 29}) rules[c] = R::index_idat;
    for (int c : {37, 38, 41, 42}) rules[c] = R::index_dc1;
    rules[26] = R::string;
    return rules;
}
constexpr std::array<LeafRule, 70> leaf_rules = make_leaf_rules();

// Expects equal op codes and derivative bytes, which same_tree has checked. Codes outside 0 to 69
// compare unequal, so a leaf op numbered 70 or more needs a larger table.
bool same_leaf(const Tree* a, const Tree* b) {
    const int code = a->code();
    if (code < 0 || code >= static_cast<int>(leaf_rules.size())) return false;
    switch (leaf_rules[code]) {
        case LeafRule::always:
            return true;
        case LeafRule::number:
            return a->val == b->val;  // a NaN is never equal
        case LeafRule::index:
            return a->index == b->index;
        case LeafRule::index_idat:
            return a->index == b->index && a->idat() == b->idat();
        case LeafRule::index_dc1:
            return a->index == b->index && a->dc1 == b->dc1;
        case LeafRule::string:
            // Pointer equality also covers two null names; after it, a single null name makes the
            // leaves differ.
            if (a->refname == b->refname) return true;
            return a->refname && b->refname && a->refname->compare(*b->refname) == 0;
        case LeafRule::never:
            break;
    }
    return false;
}

/// Compares operands 1..n in order; with `commutes` and two operands the
/// crossed order is tried when the direct one fails.
bool same_operands(const Tree* a, const Tree* b, int n, bool commutes) {
    bool direct = true;
    for (int i = 1; i <= n && direct; ++i) direct = Tree::same_tree(a->operand(i), b->operand(i));
    if (direct) return true;
    if (!commutes || n != 2) return false;
    // Lets a commuting node with operands (x, y) match one with (y, x). Only the two direct
    // operands are swapped, so (x, y) combined with z does not match x combined with (y, z).
    return Tree::same_tree(a->left, b->right) && Tree::same_tree(a->right, b->left);
}

bool same_chain(const Tree* a, const Tree* b) {
    // Walked in step while both links are present; a chain ends at an absent
    // link or at a `realzero` link.
    auto live = [](const Tree* link) { return link && link->op != TreeOp::realzero; };
    while (live(a) && live(b)) {
        if (!Tree::same_tree(a->leaf(1), b->leaf(1))) return false;
        a = a->leaf(2);
        b = b->leaf(2);
    }
    return true;
}

}  // namespace

// Tests identity, then op code, then derivative bytes, and finally dispatches on the group. The
// answer leans towards false: unknown groups and unlisted ops never match, so false does not prove
// that two expressions differ in value. Looping on the last operand keeps long chains on that side
// from deepening the stack.
bool Tree::same_tree(const Tree* a, const Tree* b) {
    // Iterative on the last operand, recursive on the others.
    for (;;) {
        if (a == b) return true;
        if (!a || !b) return false;
        if (a->op != b->op) {
            // A subref equals the very node it points to, tested by address. A structurally equal
            // copy of that node does not match it.
            if (a->op == TreeOp::subref && a->left == b) return true;
            if (b->op == TreeOp::subref && b->left == a) return true;
            return false;
        }
        if (a->dc1 != b->dc1 || a->dc2 != b->dc2 || a->dc3 != b->dc3 || a->du1 != b->du1) {
            return false;
        }
        const int code = a->code();
        switch (a->group) {
            case OpGroup::leafops:
                return same_leaf(a, b);
            case OpGroup::unops:
                // Two separate randomf nodes never match, even with equal operands. One node still
                // matches itself through the pointer test above.
                if (a->op == TreeOp::randomf) return false;
                // For these ops the index is part of the value: intpower nodes with indexes 2 and
                // 3 over the same operand differ. Other unary ops ignore it.
                if ((a->op == TreeOp::intpower || (code >= 89 && code <= 92) ||
                     a->op == TreeOp::arrayix) &&
                    a->index != b->index) {
                    return false;
                }
                a = a->left;
                b = b->left;
                continue;
            case OpGroup::derivops:
                a = a->left;
                b = b->left;
                continue;
            case OpGroup::binops:
                if (a->op == TreeOp::matrixix && a->index != b->index) return false;
                if (OpTable::commutes(a->op)) return same_operands(a, b, 2, true);
                if (!same_tree(a->left, b->left)) return false;
                a = a->right;
                b = b->right;
                continue;
            case OpGroup::integrops:
                if (a->index != b->index || a->dc1 != b->dc1) return false;
                a = a->left;
                b = b->left;
                continue;
            case OpGroup::complexops:
            case OpGroup::vectorops:
                // These match on op and derivative bytes alone; their operands are not looked at.
                if (a->op == TreeOp::complex0 || a->op == TreeOp::nullvector ||
                    a->op == TreeOp::unormop) {
                    return true;
                }
                // The counts must agree first, because only the slots within a's count are read: a
                // two-component vector never matches a three-component one.
                if (a->nleaf != b->nleaf) return false;
                return same_operands(a, b, owned(a), OpTable::commutes(a->op));
            case OpGroup::weirdops:
                switch (a->op) {
                    case TreeOp::ifthen:
                    case TreeOp::swageif:
                    case TreeOp::rampif:
                        if (!same_tree(a->extra, b->extra)) return false;
                        if (!same_tree(a->left, b->left)) return false;
                        a = a->right;
                        b = b->right;
                        continue;
                    case TreeOp::evalop:
                        if (!same_tree(a->left, b->left)) return false;
                        a = a->right;
                        b = b->right;
                        continue;
                    case TreeOp::pointvec:
                    case TreeOp::pointval:
                    case TreeOp::sumop:
                    case TreeOp::cylspec:
                        // Points may carry fewer than three components; slots
                        // beyond the count are never read.
                        if (a->nleaf != b->nleaf) return false;
                        return same_operands(a, b, owned(a), false);
                    case TreeOp::movepoint:
                        return a->index == b->index;
                    case TreeOp::nodexyz:
                        // The coordinate selector is part of the value too.
                        if (a->index != b->index || a->kdat() != b->kdat()) return false;
                        a = a->left;
                        b = b->left;
                        continue;
                    case TreeOp::function:
                        if (a->index != b->index || a->nleaf != b->nleaf) return false;
                        return same_chain(a->leaf(1), b->leaf(1));
                    case TreeOp::subref:
                        // Compares the targets by address and does not walk them, so subrefs to
                        // two equal but separate trees differ.
                        return a->left == b->left;
                    default:
                        return false;
                }
            default:
                return false;
        }
    }
}

// ---------------------------------------------------------------------------
// Derivative label

void Tree::dlabel(BString& out, const char* base, int dc1, int dc2, int dc3, int du1) {
    out.assign(base);
    const ProblemNames* names = thread_problem_names();
    const BStringVector* coords = names ? names->coordinate_names() : nullptr;
    const bool suffix = tree_settings().coord_suffix.load(std::memory_order_relaxed);
    char number[24];
    for (const int dc : {dc1, dc2, dc3}) {
        if (dc == 0) continue;
        bool empty = false;
        if (coords) {
            const BString* name = name_entry(coords, dc);
            if (name) out.append(*name);
            empty = !name || name->empty();
        } else {
            out.append(coord_letter(dc));
        }
        // A missing or empty coordinate name forces the number even with the suffix off, so the
        // derivative still shows in the label: index 2 then adds "_2".
        if (suffix || empty) {
            std::snprintf(number, sizeof number, "_%d", dc);
            out.append(number);
        }
    }
    if (du1 != 0) {
        const BString* name = names ? name_entry(names->variable_names(), du1) : nullptr;
        if (name) {
            out.append(*name);
        } else {
            std::snprintf(number, sizeof number, "Var%d", du1);
            out.append(number);
        }
    }
}
