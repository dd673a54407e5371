// In-place rewrites of single nodes that the simplifier, the differentiator
// and the analyzer compose into their transformations.

#include <cstdio>

#include "expr/Tree.h"
#include "runtime/ErrorEntries.h"

namespace {

// Exec_Error must not return, since this function promises its callers that control ends here.
[[noreturn]] void invalid_address(const Tree* node) {
    char text[64];
    std::snprintf(text, sizeof text, "Invalid Tree Address %p", static_cast<const void*>(node));
    Exec_Error(text);
}

}  // namespace

// Converts the node in place, so pointers to it stay valid. The operands are freed first, while
// nleaf still counts them. Negative zero compares equal to 0.0 and becomes realzero too.
double Tree::set_real(Tree* node, double x) {
    if (!node) invalid_address(node);
    free_leaves(node);
    node->dc1 = node->dc2 = node->dc3 = node->du1 = 0;
    node->op = (x == 0.0) ? TreeOp::realzero : TreeOp::realval;
    node->group = OpGroup::leafops;
    node->nleaf = 0;
    node->val = x;
    node->right = nullptr;
    node->extra = nullptr;
    return x;
}

Tree* Tree::take_leaf(Tree* node, int i) {
    if (!node) invalid_address(node);
    if (i < 1 || i > node->nleaf) Parse_Error(node, "Illegal Leaf Selector");
    Tree* kept = node->operand(i);
    // The slot is emptied before the leaves are freed, otherwise the operand being returned would
    // go with them.
    node->operand(i) = nullptr;
    free_leaves(node);
    delete_node(node);
    return kept;
}

Tree* Tree::push_unop(Tree* node) {
    if (!node) invalid_address(node);
    Tree* b = node->left;
    if (!b) invalid_address(b);
    if (b->nleaf != 2) illegal_op(b, "Tree Rewriter");
    // Turns -(a + b) into (-a) + (-b): each operand is wrapped in the unary operator with its
    // derivative fields, and b replaces the node, which is deleted.
    for (int i = 1; i <= 2; ++i) {
        Tree* t = wrap(b->operand(i), node->op);
        t->dc1 = node->dc1;
        t->dc2 = node->dc2;
        t->dc3 = node->dc3;
        t->du1 = node->du1;
        b->operand(i) = t;
    }
    node->left = nullptr;
    delete_node(node);
    return b;
}

Tree* Tree::distribute_right(Tree* node) {
    if (!node) invalid_address(node);
    Tree* r = node->right;
    if (!r) invalid_address(r);
    Tree* l = node->left;
    // Operands 2 and 3 get their own copies of L before operand 1 takes L.
    for (int i = 2; i <= r->nleaf; ++i) {
        Tree* t = wrap(r->operand(i), node->op);
        // wrap places the operand on the left, so it moves right to make room for L and keep the
        // operand order.
        t->right = t->left;
        t->left = copy(l);
        r->operand(i) = t;
    }
    // The node itself is reused for the first operand: L * (a + b) becomes (L * a) + (L * b), and
    // the caller must link r where node was.
    node->right = r->left;
    r->left = node;
    return r;
}

Tree* Tree::distribute_left(Tree* node) {
    if (!node) invalid_address(node);
    Tree* l = node->left;
    if (!l) invalid_address(l);
    Tree* r = node->right;
    for (int i = 2; i <= l->nleaf; ++i) {
        Tree* t = wrap(l->operand(i), node->op);
        t->right = copy(r);
        l->operand(i) = t;
    }
    // The mirror case: (a + b) / c becomes (a / c) + (b / c), with the original c staying in the
    // reused node.
    node->left = l->left;
    l->left = node;
    return l;
}

Tree* Tree::to_sum(Tree* node) {
    if (!node) invalid_address(node);
    if (node->nleaf == 3) {
        // The third operand is taken out before the node becomes a two-operand sum, then added by
        // an outer one: a, b, c gives (a + b) + c.
        Tree* third = node->extra;
        node->extra = nullptr;
        set_op(node, TreeOp::addop);
        Tree* sum = wrap(node, TreeOp::addop);
        sum->right = third;
        return sum;
    }
    // Slot 3 is not owned here; a tree kept there belongs to someone else.
    node->extra = nullptr;
    set_op(node, TreeOp::addop);
    return node;
}
