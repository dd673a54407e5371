#pragma once
/// The per-thread evaluator pool: a stack of ten evaluators borrowed last-in
/// first-out, a spare element context for lookups on another mesh, and the
/// binding to the problem the thread serves, which also leads the tree
/// labels and printers to that problem's names. A thread that serves no
/// problem has no names, and the printers fall back to their defaults.

#include <cstdint>

#include "expr/ElementContext.h"
#include "runtime/BString.h"
#include "runtime/BStringVector.h"

class Evaluator;
class PDEData;
class ThreadContext;

/// Name lists of one problem, read by derivative labels, coordinate leaves and
/// the infix printer. Implemented by run control over its problem object.
class ProblemNames {
public:
    virtual ~ProblemNames() = default;
    /// Coordinate names by coordinate number; null when the problem has none.
    virtual const BStringVector* coordinate_names() const = 0;
    /// Variable names, variable k at entry k; null when the problem has none.
    virtual const BStringVector* variable_names() const = 0;
    /// Name of user function `number`; null when the problem has no such function.
    virtual const BString* function_name(int number) const = 0;
    /// Name of argument `argument` of user function `number`; null when unknown.
    virtual const BString* argument_name(int number, int argument) const = 0;
    /// Name of summation variable `number`; null when unknown.
    virtual const BString* sum_variable_name(int number) const = 0;
};

/// The pool's evaluators: positions 1..`top` are borrowed, `top` the newest.
class EvaluatorStack {
public:
    static constexpr int capacity = 10;
    int32_t top = 0;                      ///< 0: none borrowed.
    Evaluator* slots[capacity + 1] = {};  ///< Owned: positions 1..10; 0 unused.

    /// Creates the ten evaluators (on the calling thread) and sets top to 0.
    void fill();
    /// Destroys the evaluators, skipping empty positions.
    void free();
    /// Position of the evaluator among the borrowed ones; 0 when it is not.
    int position(const Evaluator* evaluator) const;
};

/// One per registered thread that evaluates, held in its thread context and
/// used only by that thread, so nothing in it is locked.
class EvaluatorPool {
public:
    PDEData** problem = nullptr;  ///< Not owned: the slot of the problem served.
    /// Not owned. The names of the problem the pool is attached to; null while
    /// the thread serves no problem.
    const ProblemNames* names = nullptr;
    ElementContext spare;  ///< For lookups on another mesh (transfer data).
    EvaluatorStack stack;

    /// The spare context, then the ten evaluators; no problem.
    EvaluatorPool();
    /// The evaluators, then the spare context. Never passes an error on: a
    /// thread's teardown frees its pool.
    ~EvaluatorPool() noexcept;
    EvaluatorPool(const EvaluatorPool&) = delete;
    EvaluatorPool& operator=(const EvaluatorPool&) = delete;

    /// Serves the problem in the slot: stores the binding and its names,
    /// empties the stack (evaluators an error left borrowed come back) and
    /// attaches every evaluator.
    void attach(PDEData** slot);

    /// The thread's pool, created when the thread has none yet; installs the
    /// pool deleter the thread context uses when it goes.
    static EvaluatorPool& of_thread(ThreadContext& ctx);
    /// Frees the thread's pool, if any, and clears its slot.
    static void free_of_thread(ThreadContext& ctx);
    /// Makes `RuntimeSettings::free_evaluator_pool` free pools of this kind.
    static void install_deleter();
};

/// The names of the problem the calling thread serves; null when its context
/// has no pool or the pool serves no problem.
const ProblemNames* thread_problem_names();

/// Entry k of a name list; null when the list is absent or k lies outside it.
const BString* name_entry(const BStringVector* list, int k);
