#pragma once
/// The starting solution of a run: the initial values of the script at the
/// degrees of freedom of every cell (value conditions first), the initial
/// time derivatives, the smoothed initial values, the start vectors of an
/// eigenvalue run and the variables carried over from a transfer file.

class CompMesh;
class Evaluator;
class PDEData;
class Transfer;

/// Stateless operations on the problem's current solution sets. With a
/// worker pool of two or more, the per-cell work of the point interpolation
/// and of the initial mesh's error measure runs on the workers, and the
/// job thread adds the cells up in cell order, so the values are those of a
/// single thread; initial values that draw random numbers, and cells that
/// raise or take a fractional power of a negative number, take the single
/// thread's loop, whose draws, counts and reports are the ones to give.
class InitialVal {
public:
    /// The starting solution at time t for the current stage: imported, set
    /// from the initial values (first stage, a changed grid, a re-read time
    /// declaration or REINITIALIZE), or kept from the stage before; the fit
    /// items are re-fitted in every case.
    static void initial_val(PDEData& problem, CompMesh& mesh, double t);
    /// Global values from their initial trees, then the field values by point
    /// interpolation, in a second pass when an initial value reads a
    /// variable; a time-dependent run may refine the mesh between passes.
    static void init_ss(PDEData& problem, CompMesh& mesh, Evaluator& evaluator);
    /// The initial time derivatives of the evaluator's set; variables without
    /// one start at 0.
    static void init_dt(PDEData& problem, CompMesh& mesh, Evaluator& evaluator);
    /// Start eigenvalues and the start vectors of "eigu": sine modes of the
    /// bounding box (TRIGINIT), the vector count everywhere (ONEINIT) or
    /// uniform deviates of the job's generator, at the node coefficients.
    static void init_eigen(PDEData& problem, CompMesh& mesh, Evaluator& evaluator);
    /// The initial values replaced by their smoothed least-squares fit.
    static void smoothinit(PDEData& problem, CompMesh& mesh, Evaluator& evaluator);
    /// The variables of a transfer file copied into "uset"; every variable is
    /// checked before any row is copied.
    static void importvars(PDEData& problem, CompMesh& mesh, Transfer& data);
};
