#pragma once
/// The steady-state solution of a problem: the shell that solves the
/// equation sets on the current mesh, and its smaller steps: whether to
/// regrid after a solve, the status rows of steady-state work and the
/// history that lets a stretch of equation sets repeat until two passes
/// agree. Every operation works on the run's problem object and runs on the
/// job thread.

#include <cstdint>

class CompMesh;
class DVector;
class NVector;
class SolutionSet;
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

    // ---- The steady-state shell, the linear iteration and the damped
    // Newton iteration. The evaluator is one of the job thread's, bound to
    // the mesh and the current solution.
    /// Solves the groups of `set_list` (1-based group numbers in solution
    /// order) set after set on the current mesh, regrids until the error
    /// limits are met, then solves the final set; with `show_plots` the
    /// PLOTS are drawn after every grid. Returns the next job state, 8.
    static int ss_shell(PDEData& problem, CompMesh& mesh, const NVector& set_list, bool show_plots);
    /// Draws the MONITORS once `interval_ms` has passed since their last
    /// update; the milliseconds spent, 0 when nothing was drawn or the run
    /// draws no monitors (the batch program without HARDMONITOR).
    static int run_monitors(PDEData& problem, int interval_ms);
    /// One linear set: the matrix once, then up to LINUPDATE solves of the
    /// remaining linear residual, each added to the current solution.
    static void do_linear(PDEData& problem, CompMesh& mesh, bool first_pass, Evaluator& evaluator,
                          int set_number);
    /// One nonlinear set by damped Newton steps.
    static void do_nonlinear(PDEData& problem, CompMesh& mesh, Evaluator& evaluator,
                             int set_number);
    /// Applies the matrix's correction with a backtracking line search on
    /// 1/2 |r|^2; returns the fraction taken.
    static double nlupdate(PDEData& problem, CompMesh& mesh, double min_fraction,
                           Evaluator& evaluator);
    /// Writes start + the limited fraction x correction into the set (no
    /// constraint rows), rebuilds the residual unreduced and returns its norm.
    static double res_test(PDEData& problem, CompMesh& mesh, SolutionSet& set, const DVector& start,
                           const DVector& correction, Evaluator& evaluator, double fraction,
                           double clamp);
    /// 1/2 the sum of squares of the right-hand side over the rows of the
    /// interior, boundary, global and constraint blocks.
    static double res_norm(const PDEData& problem);
    /// The RMS of the last correction, per variable relative to its range.
    static double convergence(PDEData& problem);
    /// The variable ranges of the current solution for the scaling and the
    /// convergence norm; a field still zero everywhere takes range 1.
    static void iteration_ranges(PDEData& problem, CompMesh& mesh);
    /// XERRLIM, or ERRLIM when it is not positive.
    static double xerrlim(const PDEData& problem);
    /// OVERSHOOT, or its default (1e-4; 1e-6 in eigenvalue runs) when it is
    /// not positive.
    static double overshoot(const PDEData& problem);
    /// ITERATE, or floor(sqrt(T)) + 2000 when it is not positive.
    static int iteration_limit(const PDEData& problem);
    // ---- The side panel's view of steady-state work; nothing in the batch
    // program.
    /// Sets up the convergence plot of a set's solve: 2 traces, floor
    /// ERRLIM x OVERSHOOT.
    static void setup_convergence_plot(PDEData& problem);
    /// Titles the convergence plot "log Convergence(step)".
    static void name_convergence_step(PDEData& problem, int step);
    /// A step's change on trace 1 of the convergence plot, at the x of the
    /// sparse solver's latest point on trace 0.
    static void push_convergence(PDEData& problem, double e);
    /// Appends the row that counts an iteration's steps, starting at 1;
    /// returns its number (0 in the batch program).
    static int step_row(PDEData& problem, const char* label);
    /// Shows the step in its row and refreshes the time and memory rows.
    static void show_step(PDEData& problem, int row, int step);
    /// Logs that an iteration used all its steps while its last change was
    /// still above XERRLIM: the run goes on, but not in silence.
    static void report_unconverged(PDEData& problem, const char* iteration, int steps, double e);
};
