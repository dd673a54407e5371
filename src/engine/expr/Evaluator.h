#pragma once
/// The evaluator: computes expression trees at one point of one cell of a
/// mesh, for one solution set and one time. Evaluation is re-entrant, so
/// evaluators are not made per use: every thread that evaluates keeps a
/// stack of ten in its `EvaluatorPool` and borrows them last-in first-out.
/// `BorrowedEvaluator` borrows one for a scope and gives it back on every
/// way out of it.

#include <cstdint>

#include "containers/DMatrix.h"
#include "containers/DPointVector.h"
#include "containers/DVector.h"
#include "containers/DVector2.h"
#include "containers/LVector.h"
#include "containers/NVector.h"
#include "containers/WorkPool.h"
#include "expr/ElementContext.h"
#include "expr/LocatorPool.h"
#include "runtime/ThreadContext.h"

class PDEData;
class SolutionSet;
class Tree;

/// One evaluator: its bindings (problem, mesh through its element context,
/// solution set, time), its quadrature locators and the work storage of the
/// evaluation. Owns its containers and pools; the problem, the solution set,
/// the trees and the tangent list are not owned. Used by one thread at a time.
class Evaluator {
public:
    /// Bits of `status`, cleared by callers before an evaluation and tested
    /// after it to find values not computable at a point.
    static constexpr uint8_t divide_trapped = 1;  ///< A zero or negligible divisor was replaced.
    static constexpr uint8_t sqrt_trapped = 2;    ///< A square root of a negative number was taken.

    ThreadIndex owner;  ///< The thread using the evaluator; checked by its traced operations.
    uint8_t status = 0;
    DVector2 frames;              ///< One row of evaluated arguments per active user-function call.
    NVector calls;                ///< The function number of each active call level.
    PDEData** problem = nullptr;  ///< Not owned: the run's problem slot.
    /// Quadrature locators: the volume points, then per local side 1-4 and
    /// per leg 1-6, each numbered group behind a spare at position 0.
    LocatorPool vquadloc{"auto"};
    LocatorPool squadloc[5];
    LocatorPool lquadloc[7];
    uint8_t nvquad = 0;  ///< Volume, side and leg points last loaded.
    uint8_t nsquad = 0;
    uint8_t nlquad = 0;
    double time = 0;                  ///< The time of time-dependent quantities.
    SolutionSet* solution = nullptr;  ///< Not owned: whose values are gathered.
    ElementContext element;           ///< The cell working set; its locator is the point.
    Locator* locator;                 ///< The locator in use, normally `element.locator`.
    DVectorV basis_work;              ///< Scratch vectors of the basis-function leaf, LIFO.
    DMatrixV matrix_work;             ///< Work matrices of the assembly entries.
    DVector cse_values;               ///< Scalar common subexpressions by number.
    DVector sum_index;                ///< The running index of each SUM.
    DPoint3Vector vector_cse;         ///< Vector and complex common subexpressions.
    DVector2 assembly_rows;           ///< Work array of the assembly entries.
    DMatrix table_derivatives;        ///< Spline-surface derivatives of table lookups.
    DVectorV assembly_vectors;        ///< Further work storage of the assembly entries.
    LVectorV assembly_lists;
    DMatrixV assembly_matrices;
    DVector2 assembly_work;
    const Tree* context_tree = nullptr;  ///< Not owned: root of the evaluation in progress.
    const Tree* current_node = nullptr;  ///< Not owned: the node being evaluated.
    int32_t fractional_powers = 0;       ///< Fractional powers of negative numbers since taken.
    /// Not owned: the boundary path whose direction tangential components take.
    const LVector* tangent_list = nullptr;
    double tangent_sign = 1.0;
    uint8_t unbound_argument = 0;  ///< A function argument was read outside any call.

    /// Empty containers, no problem, no solution, time 0, tangent sign 1,
    /// owned by the calling thread.
    Evaluator();
    /// Releases the work pools' objects; members free the rest. Never passes
    /// an error on: owners destroy evaluators where none can be handled.
    ~Evaluator() noexcept;
    Evaluator(const Evaluator&) = delete;
    Evaluator& operator=(const Evaluator&) = delete;

    /// Binds the evaluator to a problem: clears the status, the fractional
    /// power count, the call frames, the context tree and the tangent list;
    /// takes the problem's current time and solution set; grows the basis and
    /// matrix work pools by 50 when either holds fewer than 16; points the
    /// locator at the element context's own; tangent sign 1. A null slot or
    /// problem leaves time and solution as they are.
    void attach(PDEData** slot);
    void set_solution(SolutionSet* set, double t) {
        solution = set;
        time = t;
    }
    /// Binds the element context to the mesh; returns the mesh's axis letter.
    uint8_t bind_mesh(const ElementMesh& mesh) { return element.bind_mesh(mesh); }

    /// The next free evaluator of the calling thread's pool, owned by the
    /// calling thread, with a zero fractional-power count; its bindings are
    /// left as they were, so callers set mesh, solution and time. "Too many
    /// Evaluators" when ten are out; `owner` is checked against the caller.
    static Evaluator* get_evaluator(int owner);
    /// `get_evaluator`, then bound to the mesh, the solution set and the time.
    static Evaluator* get_mesh_evaluator(const ElementMesh& mesh, SolutionSet* set, int owner,
                                         double t);
    /// Gives the newest borrowed evaluator back. Any other (or an empty
    /// pool) logs the "POP_EV" line and the newest trace entries and raises
    /// "Illegal Release of Evaluator"; the pool is unchanged then.
    static void release_evaluator(Evaluator* evaluator);
};

/// Borrows an evaluator of the calling thread's pool for a scope. Releasing
/// explicitly is strict (`Evaluator::release_evaluator`); the destructor gives
/// back one still held without ever throwing: when an error left newer
/// evaluators borrowed by code without a guard, those go back first (newest
/// first), so the pool is consistent again after the error is caught.
class BorrowedEvaluator {
public:
    explicit BorrowedEvaluator(int owner) : evaluator_(Evaluator::get_evaluator(owner)) {}
    BorrowedEvaluator(const ElementMesh& mesh, SolutionSet* set, int owner, double t)
        : evaluator_(Evaluator::get_mesh_evaluator(mesh, set, owner, t)) {}
    ~BorrowedEvaluator() { give_back(); }
    BorrowedEvaluator(const BorrowedEvaluator&) = delete;
    BorrowedEvaluator& operator=(const BorrowedEvaluator&) = delete;

    Evaluator& operator*() const { return *evaluator_; }
    Evaluator* operator->() const { return evaluator_; }
    Evaluator* get() const { return evaluator_; }
    /// Gives the evaluator back now, by the strict rule; null afterwards.
    void release();

private:
    Evaluator* evaluator_;
    void give_back() noexcept;
};
