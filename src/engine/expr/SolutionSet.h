#pragma once
/// One discrete solution of a problem, as the evaluator reads it: the
/// coefficients of every field variable on the computational mesh, the
/// values of the global variables and, where the solver keeps them, the time
/// derivatives of both. The record is declared here, below the solvers that
/// size and fill it, because every evaluator gathers from it.

#include "containers/BVector.h"
#include "containers/DVector.h"
#include "containers/DVector2.h"

class ServiceThreadVector;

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
    /// Sets never hold references, so releasing their rows cannot fail:
    /// the problem object that owns sets has a non-throwing destructor.
    ~SolutionSet() noexcept = default;

    // ---- Sizing and copying, as the solvers shape the sets of a run.
    /// `rows` value rows, `globals` global values (when positive); with
    /// derivatives the derivative rows and global derivatives alike.
    SolutionSet(int rows, int globals, bool with_derivatives);
    /// Row counts only (existing rows kept, lengths untouched); the global
    /// containers only when `globals` > 0; the derivative containers only
    /// with derivatives. Stores `codes`.
    void resize(int rows, int globals, bool with_derivatives, const BVector* codes);
    /// Stores the name, then `resize`.
    void resize_named(int rows, int globals, bool with_derivatives, const BVector* codes,
                      const char* set_name);
    /// Every existing value and derivative row whose length is not n or whose
    /// capacity is below cap gets length n and capacity cap.
    void resize_rows(int n, int cap);
    /// Values (and derivatives, global values, global derivatives where the
    /// source holds any) := the source's; the destination grows as needed.
    /// With a pool the rows are spread over its workers. Name, codes and work
    /// vectors stay this set's own.
    void copy(const SolutionSet& source, ServiceThreadVector* pool);
};
