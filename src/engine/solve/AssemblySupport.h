#pragma once
/// Small shared steps of the matrix assembly and the residual: tree lookups
/// by region and variable, the activity tests of the active lists, the
/// problem's slot, the loading and linking of boundary cells, and the listing
/// of a failed evaluation.

#include <functional>
#include <string>

#include "expr/TreeVector.h"
#include "runtime/ServiceThread.h"

class CompMesh;
class MasterMatrix;
struct LoadLog;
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
/// Calls f(k, v, tree, equation) for every constraint k and every field
/// variable v active in region r whose constraint Jacobian there is not
/// zero: the entries a constraint adds to the matrix's constraint column and,
/// times its multiplier, to the residual's field rows.
void for_constraint_jacobians(
    const PDEData& problem, int r,
    const std::function<void(int k, int v, const Tree* tree, Equation& equation)>& f);
/// Loads cell c into the evaluator with its solution and its locator.
void load_cell(CompMesh& mesh, Evaluator& E, int c);
/// The local number of side s (leg l) in the loaded cell; 0 when it is not
/// one of its own.
int local_side(const Evaluator& E, int s);
int local_leg(const Evaluator& E, int l);
/// For each value degree of freedom d of cell c's side k (its leg k when
/// `leg`), in E1's loaded element a = its coefficient: places E1's locator
/// at the point of d on that entity and calls at(d, a).
void for_value_dofs(CompMesh& mesh, Evaluator& E1, int c, int k, bool leg,
                    const std::function<void(int d, int a)>& at);
/// At a joint node x of a contact cell c (loaded in E1), locates the node in
/// each jump neighbour in E2 and links the two locators across the side.
void link_joint_neighbours(CompMesh& mesh, Evaluator& E1, Evaluator& E2, int x, int c);
/// The integrand of a boundary-integral tree; the tree itself otherwise.
const Tree* integrand(const Tree* tree);
/// The boundary value row scale of variable v: its equation's size measure,
/// 1 where it has none.
double value_scale(const PDEData& problem, int v);
/// The first cell of leg l (a positive entry of its cell list); 0 for none.
int first_leg_cell(const CompMesh& mesh, int l);
/// The problem's slot, which the evaluators of the workers bind to.
PDEData** slot_of(PDEData& problem);
/// Writes "<label>: <message>\nEVALUATING" and the failing tree, then "IN
/// CONTEXT" and the context tree, to the thread's output; records both as
/// the problem's error origin (the context stands for a missing current
/// tree). The message is copied whole, whatever its length. Returns it.
std::string report_failure(PDEData& problem, const char* label, const RTException& error,
                           const Tree* current, const Tree* context);

/// Cells per round of `ordered_loads`: bounds the memory the logs hold
/// (a few tens of bytes per matrix entry a cell loads).
constexpr int load_round_cells = 8192;

/// Runs job over cells 1..cells on the pool, one contiguous range per
/// worker (on the calling thread when the ranges are small), with each worker's loads into `matrix`
/// recorded, in rounds of at most `load_round_cells` cells; after each round the logs are applied
/// in worker order, which is cell order. The matrix and right-hand side thus come out as one thread
/// loading every cell in turn makes them, however the workers are scheduled and however many there
/// are. `terms`, when given, takes each log's terms in the same order. A worker's error is rethrown
/// with nothing of that round applied.
void ordered_loads(ServiceThreadVector& pool, MasterMatrix& matrix, JobFunction job, void* data,
                   int cells, const char* label,
                   const std::function<void(const LoadLog&)>& terms = {});

}  // namespace assembly
