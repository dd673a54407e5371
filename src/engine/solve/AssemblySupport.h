#pragma once
/// Small shared steps of the matrix assembly and the residual: tree lookups
/// by region and variable, the activity tests of the active lists, the
/// problem's slot, and the listing of a failed evaluation.

#include <string>

#include "expr/TreeVector.h"

class Equation;
class Evaluator;
class PDEData;
class RTException;
class Tree;

namespace assembly {

/// Entry i of the list; null outside it.
const Tree* tree_at(const treeVECTOR& list, int i);
/// Entry (r, u) of the table; null outside it.
const Tree* tree_at(const treeVECTOR2D& table, int r, int u);
/// Missing or the constant zero.
bool zero_tree(const Tree* tree);
/// The variable is active in the region: its activity entry is neither 0
/// nor 2 (a missing entry counts as active).
bool active_in(const PDEData& problem, int v, int region);
/// The activity entry is exactly 1 (a missing entry counts as 1).
bool fully_active_in(const PDEData& problem, int v, int region);
/// The active variable at position j of the active list, and its equation
/// (null when the problem has no equation of that number).
int active_variable(const PDEData& problem, int j);
Equation* active_equation(const PDEData& problem, int j);
/// The equation the active list pairs with variable v; null for none.
Equation* equation_of(const PDEData& problem, int v);
/// A global variable g (a number above the field variables) is active:
/// it has a G row (its activity code is not 2).
bool global_active(const PDEData& problem, int g);
/// The problem's slot, which the evaluators of the workers bind to.
PDEData** slot_of(PDEData& problem);
/// Writes "<label>: <message>\nEVALUATING" and the failing tree, then "IN
/// CONTEXT" and the context tree, to the thread's output; records both as
/// the problem's error origin (the context stands for a missing current
/// tree). The message is copied whole, whatever its length. Returns it.
std::string report_failure(PDEData& problem, const char* label, const RTException& error,
                           const Tree* current, const Tree* context);

}  // namespace assembly
