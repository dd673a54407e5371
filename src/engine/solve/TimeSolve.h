#pragma once
/// The time integrator of a run: an implicit variable-step backward
/// difference formula of order 1 to 3 over the problem's four stored levels.
/// The levels and weights are in TimeSolveLevels.cpp, the implicit step in
/// TimeSolveStep.cpp, the plot times, status rows and log lines in
/// TimeSolveStatus.cpp. Everything runs on the job thread.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class CompMesh;
class DVector;
class DVector2;
class Evaluator;
class PDEData;
class SolutionSet;
class Tree;
class DPoint3Vector;
class NormAccumulator;
struct MaxErr;

/// Operations on a problem's time levels (`PDEData::time_run`) and its sets
/// "uset" (P), "usetn" (N), "usetm" (M) and "usetl" (L). Neither the
/// problem nor the mesh is owned; the mesh may be null for a problem of
/// global variables only.
class TimeSolve {
public:
    /// The field-cell letter of the time error records, shown as V.
    static constexpr int field_cell_letter = 'C';
    TimeSolve(PDEData& problem, CompMesh* mesh) : pd(problem), mesh(mesh) {}

    PDEData& pd;
    CompMesh* mesh;

    // ---- Levels, weights and extrapolation.
    /// W0..W3 of the order for T0..T3: the derivatives at T0 of the Lagrange
    /// polynomials through the order + 1 newest levels. Coincident times
    /// keep the previous weights.
    void time_weights(int order);
    /// P.du and P.dg from the weights of the order.
    void set_udot(int order);
    /// Polynomial extrapolation of one row to T0 through N (order 0), M and N
    /// (1) or L, M and N (2 and 3); `dout`, when given, takes the derivative.
    void extrapolate(int order, const DVector& l, const DVector& m, const DVector& n, DVector& out,
                     DVector* dout) const;
    /// The starting guess of P for the new step (EXTRAPOLATE, STAGGER).
    void guess_u(int order);
    /// The explicitly defined coefficients and globals of the set at T0.
    void explicit_extrapolation(SolutionSet& set);
    /// After an accepted step: the levels move back by one, by moving row
    /// storage; P starts again from a copy of the accepted solution.
    void timeshift();
    /// Initial derivatives the script did not give take the first step's.
    void reset_dtinit(DVector2& mdu, DVector& mdg, const DVector2& pdu, const DVector& pdg);
    /// The four levels sized to the current mesh.
    void size_time();
    /// What the evaluator reads of the levels: the time, the step, the older
    /// times, the derivative weight and the three older sets.
    void publish_levels();

    // ---- The implicit step.
    /// One attempt of the step at T0, set after set; false when a solve
    /// failed or the corrections escaped.
    bool gearstep(Evaluator& evaluator);
    /// The linear solve of one iteration of equation set s; its status.
    int tsolve(int set);
    /// The weights of the order, the step, then the mesh motion.
    bool singlestep(int order, Evaluator& evaluator);
    /// Node positions and velocities from the mesh-mover variables.
    void move_nodes(const DVector2& values, const DVector2& derivatives);
    /// Scale of variable v in the convergence and error norms.
    double variable_scale(int v) const;
    /// The variable's corrections count as time-dependent.
    bool time_dependent(int v) const;

    // ---- Plot times, status rows and log lines.
    /// The earliest plot time after t, at most the end time.
    double next_plot_time(double t);
    /// Draws the plot-time entries that are due at t.
    void show_timeplots(int cycle, bool monitors_only, double t, double dt);
    /// Draws every PLOTS entry once.
    void forceplots();
    /// The spatial error measure of P and its status plot.
    void tmeasure(Evaluator& evaluator);
    /// Rebuilds the status rows of a time run; nothing in the batch program.
    void tr_status();
    /// The time rows during the startup.
    void step_status(int cycle);
    /// The step line of the job log.
    void log_step();
    /// "STEP FAILED at Dt=%s. RETRY at Dt=%s\n".
    void log_retry(double old_dt, double new_dt);
    /// The label of the time-error maximum in the step line.
    std::string time_error_label() const;
    /// The part of the step line before the solver counts.
    std::string step_line_head() const;

    // ---- The time error, the step control and the time loop.
    /// The per-variable norm accumulators of the time error (1..F+G).
    using Accumulators = std::vector<NormAccumulator>;
    /// cL oldvarble(v,3) + cM oldvarble(v,2) + cN oldvarble(v,1) + cP varble(v).
    Tree* build_error_tree(int v, double cL, double cM, double cN, double cP) const;
    /// oldvarble(v, 3) - varble(v): the startup's two-level difference.
    Tree* build_error_tree(int v) const;
    /// Restarts A[v] (v = 1..F, power p) and adds to it and to the error
    /// record `mx` every live cell's scaled RMS of the error tree
    /// `tree_of(v)`, evaluated with E on the mesh.
    void accumulate_cell_errors(Accumulators& A, int F, int p,
                                const std::function<Tree*(int)>& tree_of, MaxErr& mx,
                                Evaluator& E);
    /// The local time error of P from the four levels into `err`; the
    /// proposed next step.
    double check_dt(double& err, Accumulators& A, Evaluator& evaluator);
    /// The scaled volume or shape change of the cells over the next step of
    /// a moving mesh; the worst cell and its letter ('x' volume, 's' shape).
    double vol_change(const DPoint3Vector& pos, const DPoint3Vector& vel, int& cell,
                      int& letter);
    /// Debug dump of one tetrahedron's volume change.
    void dberrvol3(int cell);
    /// Raises the halt error when the step fell below the halt threshold.
    void check_halt();
    /// Steps from T1, retrying smaller until the error is accepted; the
    /// smoothed proposal `p` and the `forced` flag live in the caller.
    double controlstep(double& p, uint8_t& forced, Accumulators& A, Evaluator& evaluator,
                       double dt0);
    /// Two half steps and one whole step of low order from the initial
    /// values; their difference chooses a safe first step.
    void startup(Accumulators& A);
    /// Runs the time-dependent problem to its end time; the job state,
    /// 8 solved or 11 stopped.
    int evolve();
};
