#pragma once
/// The equation analysis of a run, as far as the script reader fills it so
/// far: the INITIAL VALUES trees of the variables, their initial rates (the
/// DT(u) = ... entries) and the initial eigenvalue. The equation analysis
/// completes it with its equation and fit lists.

#include "expr/Equation.h"
#include "expr/FitList.h"
#include "expr/TreeVector.h"

class Tree;

class Formulas {
public:
    /// The initial-value tree of variable k at entry k, as parsed. Owned.
    treeVECTOR initial_values;
    /// The initial time derivative of variable k at entry k; empty unless the
    /// script gives DT(u) = ... for it. Owned.
    treeVECTOR initial_rates;
    /// The eigenvalue tree given by LAMBDA = ... in INITIAL VALUES. Owned.
    Tree* initial_lambda = nullptr;
    /// The non-local uses of the script (integrals, VAL, extrema, ...).
    FitList fits;
    /// The equations and constraints of the script, as parsed.
    EquationList equations;

    Formulas() = default;
    Formulas(const Formulas&) = delete;
    Formulas& operator=(const Formulas&) = delete;
    ~Formulas();

    /// Stores the tree as the initial value of the variable (from 1), or with
    /// `derivative` as its initial time derivative. The table takes the tree;
    /// an earlier one in the slot is freed. The slots grow by 8 at a time.
    /// A number below 1 is the internal error "BAD INITIAL VALUE VARIABLE".
    void define_initial_value(int variable, Tree* tree, int derivative);
    /// Replaces the initial eigenvalue, freeing the old tree.
    void set_initial_lambda(Tree* tree);
};
