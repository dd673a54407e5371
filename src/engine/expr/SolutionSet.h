#pragma once
/// One discrete solution of a problem, as the evaluator reads it: the
/// coefficients of every field variable on the computational mesh, the
/// values of the global variables and, where the solver keeps them, the time
/// derivatives of both. The record is declared here, below the solvers that
/// size and fill it, because every evaluator gathers from it.

#include "containers/BVector.h"
#include "containers/DVector.h"
#include "containers/DVector2.h"

/// Owns its containers; the basis codes and the name are not owned.
class SolutionSet {
public:
    /// Not owned: per field variable, the local coefficient count of its
    /// basis (a variable of lower order uses a prefix of the cell's list).
    const BVector* basis_codes = nullptr;
    DVector2 values;       ///< Row v: one coefficient per mesh coefficient of variable v.
    DVector2 derivatives;  ///< The same shape: time derivatives; rows only when kept.
    DVector globals;       ///< Values of the global variables 1..G.
    DVector global_derivatives;
    DVector work1;  ///< Solver work vectors, released with the set.
    DVector work2;
    const char* name = nullptr;  ///< Not owned.

    SolutionSet() = default;
    SolutionSet(const SolutionSet&) = delete;
    SolutionSet& operator=(const SolutionSet&) = delete;
    ~SolutionSet() = default;
};
