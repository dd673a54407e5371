// Common subexpressions: marking repeated subtrees as references to their
// first occurrence and linking the references to numbered definitions.

#include <string>

#include "containers/PVector.h"
#include "expr/Tree.h"
#include "runtime/ErrorEntries.h"

namespace {

/// Highest definition number; the evaluator's tables hold 16-bit signed indices.
constexpr int max_definitions = 32766;

bool is_conditional(TreeOp op) {
    return op == TreeOp::ifthen || op == TreeOp::swageif || op == TreeOp::rampif;
}

/// Arrays, matrices and tensors are evaluated as a whole; their components
/// are never shared with the outside.
bool opaque_operands(const Tree* t) {
    if (t->op == TreeOp::valop || t->op == TreeOp::evalop || t->op == TreeOp::cylspec) return true;
    return t->valclass == ValueClass::Array || t->valclass == ValueClass::Matrix ||
           t->valclass == ValueClass::Tensor;
}

int operand_count(const Tree* t) {
    return t->nleaf < 3 ? t->nleaf : 3;
}

void mark_scope(Tree* tree) {
    Tree::mark_common(tree, tree);
}

void link(Tree* t, PVector& table, int depth) {
    if (!t) return;
    for (int i = 1; i <= operand_count(t); ++i) link(t->operand(i), table, depth + 1);
    if (t->op != TreeOp::subref) return;
    Tree* target = t->left;
    if (!target) {
        // The indentation shows how deep below the root the broken reference sits.
        const std::string text =
            std::string(static_cast<size_t>(depth) + 1, ' ') + "INVALID SUBREF";
        Exec_Error(text.c_str());
    }
    int position = table.find(target);
    const bool added = position < 1;
    if (added) position = table.push(target);
    t->index = position;
    if (position > max_definitions) Parse_Error(t, "Common Subexpression Table has Overflowed.");
    if (!added) return;
    // The target keeps its address, so every reference to it stays valid:
    // its contents move into a new node that becomes its operand.
    Tree* body = Tree::shallow_copy(target);
    Tree::set_op(target, TreeOp::subdef, position);
    target->left = body;
    target->right = nullptr;
    target->extra = nullptr;
    target->dc1 = target->dc2 = target->dc3 = target->du1 = 0;
}

int duplicates(const Tree* a, const Tree* b) {
    if (!a && !b) return 0;
    if (a == b) {
        int n = 1;
        for (int i = 1; i <= operand_count(a); ++i) n += duplicates(a->operand(i), a->operand(i));
        return n;
    }
    if (!a || !b || a->op != b->op) Exec_Error("Trees don't match in Find_Duplicate_Links");
    int n = 0;
    for (int i = 1; i <= operand_count(a) && i <= operand_count(b); ++i) {
        n += duplicates(a->operand(i), b->operand(i));
    }
    return n;
}

}  // namespace

void Tree::mark_common(Tree* scope, Tree* node) {
    if (!scope || !node) return;
    switch (node->op) {
        case TreeOp::integral:
        case TreeOp::bintegral:
        case TreeOp::fuzzdif:
        case TreeOp::evalop:
            if (node->nleaf >= 1) mark_scope(node->left);
            return;
        case TreeOp::valop:
            // A VAL leaf may hold its argument tree in the first slot.
            mark_scope(node->left);
            return;
        case TreeOp::ifthen:
        case TreeOp::swageif:
        case TreeOp::rampif:
            // The branches are evaluated apart, so nothing is shared between
            // them; the condition stays as it is.
            mark_scope(node->left);
            mark_scope(node->right);
            return;
        case TreeOp::sumop:
            mark_scope(node->extra);
            return;
        default:
            break;
    }
    if (node->nleaf == 0) return;
    for (int i = 1; i <= operand_count(node); ++i) mark_common(scope, node->operand(i));
    Tree* found = find_equal(scope, node);
    if (!found || found == node) return;
    free_leaves(node);
    set_op(node, TreeOp::subref, 0);
    node->left = found;
    node->right = nullptr;
    node->extra = nullptr;
    node->dc1 = node->dc2 = node->dc3 = node->du1 = 0;
}

Tree* Tree::find_equal(Tree* tree, const Tree* x) {
    if (!tree) return nullptr;
    if (tree == x) return tree;
    if (tree->nleaf > 0) {
        if (is_conditional(tree->op)) {
            if (tree->nleaf >= 3) {
                if (Tree* t = find_equal(tree->extra, x)) return t;
            }
        } else if (!opaque_operands(tree)) {
            for (int i = 1; i <= operand_count(tree); ++i) {
                if (Tree* t = find_equal(tree->operand(i), x)) return t;
            }
        }
    }
    return same_tree(tree, x) ? tree : nullptr;
}

void Tree::link_common(Tree* tree, PVector& table) {
    link(tree, table, 0);
}

int Find_Duplicate_Links(const Tree* a, const Tree* b) {
    return duplicates(a, b);
}
