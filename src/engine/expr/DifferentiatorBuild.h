#pragma once
// Node builders shared by the differentiator's rule files. Every new node
// takes the source place of a given node, so errors and listings point at
// the script text the derivative came from.

#include "control/PDEData.h"
#include "expr/Tree.h"

namespace differentiator_build {

/// A constant leaf: `realzero` for 0, else `realval`.
inline Tree* real(double value, const TextLoc& where) {
    Tree* t = new Tree(TreeOp::realval);
    Tree::set_real(t, value);
    t->where = where;
    return t;
}

inline Tree* leaf(TreeOp op, const TextLoc& where) {
    Tree* t = new Tree(op);
    t->where = where;
    return t;
}

/// A two-operand node over l and r (taken), placed like `place`.
inline Tree* binary(TreeOp op, Tree* l, Tree* r, const Tree* place) {
    Tree* t = new Tree(op);
    t->left = l;
    t->right = r;
    t->where = place->where;
    return t;
}

inline Tree* unary(TreeOp op, Tree* x, const Tree* place) {
    Tree* t = new Tree(op);
    t->left = x;
    t->where = place->where;
    return t;
}

/// if condition then a else b.
inline Tree* branch(Tree* condition, Tree* a, Tree* b, const Tree* place) {
    Tree* t = binary(TreeOp::ifthen, a, b, place);
    t->extra = condition;
    return t;
}

/// A coordinate leaf named from the problem's coordinate list.
inline Tree* coordinate(const PDEData* problem, int k, const TextLoc& where) {
    const BString* name = nullptr;
    if (problem && k >= 1 && k <= problem->coordinate_list.count)
        name = &problem->coordinate_list[k];
    Tree* t = new Tree(TreeOp::coordop, k, name);
    t->where = where;
    return t;
}

}  // namespace differentiator_build
