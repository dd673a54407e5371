#pragma once
/// The working set of one analysis step for one region: an analyzer bound
/// to the problem and region (user-function calls expanded) with its
/// simplifier, classifier and differentiator, and the small tree builders
/// the steps share. Internal to the equation analysis.

#include <cmath>

#include "expr/Classifier.h"
#include "expr/Differentiator.h"
#include "expr/Modifier.h"
#include "expr/Simplifier.h"
#include "expr/Tree.h"

class PDEData;

struct FormulasWork {
    Modifier m;
    Simplifier s{m};
    Classifier c{m};
    Differentiator d{m};

    FormulasWork(PDEData** problem, int region) : m(problem, region, 0) { at(region); }

    /// Works for region r from here on.
    void at(int region) {
        m.region = region;
        m.expand_functions = true;
    }
    Tree* simplify(Tree* tree) {
        bool changed = false;
        return s.simplify(tree, changed);
    }
    /// The simplified Jacobian of a copy of the tree with respect to unknown
    /// v; null for a null tree.
    Tree* jacobian(const Tree* tree, int v) {
        if (!tree) return nullptr;
        return simplify(d.differentiate(Tree::copy(tree), -v));
    }
};

/// A new node of the binary operator over the two trees (taken), at a's place.
inline Tree* formulas_binop(TreeOp op, Tree* a, Tree* b) {
    Tree* node = new Tree(op);
    if (a) node->where = a->where;
    node->left = a;
    node->right = b;
    return node;
}

/// The tree holds a constant that folded past the range of the reals.
inline bool formulas_non_finite(const Tree* tree) {
    if (!tree) return false;
    if (tree->op == TreeOp::realval && !std::isfinite(tree->val)) return true;
    for (int i = 1; i <= tree->nleaf; ++i) {
        if (formulas_non_finite(tree->operand(i))) return true;
    }
    return false;
}

inline bool formulas_zero(const Tree* tree) {
    return tree && tree->op == TreeOp::realzero;
}

class Domain;

/// The domain the analysis walks: the 3-D domain of an extruded problem
/// once it is meshed, else the script's domain; null when the run has none
/// (then the problem's region count holds and every region is an included
/// one).
const Domain* formulas_domain(const PDEData& problem);
/// Regions the analysis walks: the domain's, else the problem's count.
int formulas_region_count(const PDEData& problem);
/// Region r is an included region (kind `includereg`).
bool formulas_included(const PDEData& problem, int region);
/// Region r carries the void mark.
bool formulas_void(const PDEData& problem, int region);
/// Variable v is active in region r (the activity table; no row: active).
bool formulas_active(const PDEData& problem, int variable, int region);
/// Number of field variables (the unknowns before the first global one).
int formulas_field_count(const PDEData& problem);
/// Fills the mesh-motion list (per axis the variable that moves it) and
/// answers the variable names, as `Modifier::motion_convert` takes them.
/// The names are the problem's own list: the converted leaves keep pointers
/// to them, so they must live as long as the trees.
const BStringVector& formulas_motion_lists(const PDEData& problem, NVector& list);
/// The tree (taken) in the moving frame when the mesh moves, else as it is.
Tree* formulas_motion_convert(const PDEData& problem, Modifier& m, Tree* tree);
