#pragma once
/// The steady-state solution of a problem: the shell that solves the
/// equation sets on the current mesh, and its smaller steps: whether to
/// regrid after a solve, the status rows of steady-state work and the
/// history that lets a stretch of equation sets repeat until two passes
/// agree. Every operation works on the run's problem object and runs on the
/// job thread.

#include <cstdint>

class CompMesh;
class Evaluator;
class PDEData;

/// Stateless operations; the state they keep lives in `PDEData`.
class CGSolve {
public:
    // ---- The regrid decision, the status rows and the equation iteration.
    /// After a solve: refines the mesh when some cell's measure exceeds
    /// XERRLIM. Returns 0 when nothing was to be refined, the number of cells
    /// over the limit when refining was refused at the regrid limit, else the
    /// refinement's result (positive when the mesh changed). The evaluator is
    /// the solve's; the mesh is the run's computational mesh.
    static int split_check(PDEData& problem, CompMesh& mesh, Evaluator& evaluator);
    /// The question at the regrid limit; true to go on gridding. A run that
    /// asks nothing takes the default, yes.
    static bool warngrid(PDEData& problem, int over_count, int regrid_limit, double max_error);
    /// Rebuilds the steady-state status rows of the job's pad; nothing in
    /// the batch program.
    static void ss_status(PDEData& problem);
    /// The variables of the iterated equation sets (`iterated_vars`) and the
    /// sizing of "usave".
    static void analyze_iterations(PDEData& problem);
    /// Copies the iterated variables of the current solution into "usave".
    static void save_iterations(PDEData& problem);
    /// The ENORM-power mean difference of the iterated variables from
    /// "usave", relative to each variable's range.
    static double compare_iterations(PDEData& problem);
    /// The run asks no questions: a silent run or a child of a batch list.
    static bool unattended(const PDEData& problem);
};
