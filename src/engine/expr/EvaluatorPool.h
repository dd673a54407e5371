#pragma once
/// The per-thread evaluator pool as far as tree labels and printers use it:
/// the pool leads to the names of the problem its thread serves. Run control
/// attaches a pool to a problem and fills in the names; a thread that serves
/// no problem has no names, and the printers fall back to their defaults.

#include "runtime/BString.h"
#include "runtime/BStringVector.h"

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

/// One per registered thread that evaluates, held in its thread context.
class EvaluatorPool {
  public:
    /// Not owned. The names of the problem the pool is attached to; null while
    /// the thread serves no problem.
    const ProblemNames* names = nullptr;
};

/// The names of the problem the calling thread serves; null when its context
/// has no pool or the pool serves no problem.
const ProblemNames* thread_problem_names();

/// Entry k of a name list; null when the list is absent or k lies outside it.
const BString* name_entry(const BStringVector* list, int k);
