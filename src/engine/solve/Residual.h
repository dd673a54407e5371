#pragma once
/// The boundary-condition tables of the equation solvers: which condition
/// holds for which variable on every boundary side, leg and joint node of
/// the computational mesh, the coefficients the value conditions fix and the
/// periodic pairing of coefficients.

#include <cstdint>

#include "runtime/ThreadContext.h"

class CompMesh;
class Domain;
class Evaluator;
class PDEData;
class SolutionSet;
struct ResidualJob;

/// Stateless tabulation steps of the equation solvers.
class Residual {
public:
    /// Packs a variable and a BC index into one table entry. An index above
    /// 4095 would alias another condition in the low 12 bits, so it is an
    /// internal error naming the index.
    static int32_t pack_entry(int variable, int bc_index);
    static int entry_variable(int32_t entry) { return entry >> 16; }
    static int entry_bc(int32_t entry) { return entry & 4095; }

    /// Builds the entity lists and maps, the entity flags, "vbccofs" and
    /// "nonjumpcofs" of the problem over its mesh; with `with_values` also
    /// "cofvbc". Does nothing while `bctables_valid` is set.
    static void tabulate_bcs(PDEData& problem, CompMesh& mesh, bool with_values);
    /// Pairs the coefficients of the periodic sides (1-D: joint nodes) into
    /// the domain's periodic maps, then `periodic_consistency`.
    static void tabulate_periodic_bcs(PDEData& problem, CompMesh& mesh);
    /// Makes the current solution agree on every pair (a, a') of every map:
    /// t = (f u[a] + u[a']) / 2, u[a'] = t, u[a] = f t, for each field
    /// variable that is no mesh mover and whose factor f is not 0.
    static void periodic_consistency(PDEData& problem, Domain& domain);
    /// "rigidcofs": the coefficients a moving mesh holds rigid, with the
    /// mesh-mover variables concerned.
    static void tabulate_rigid_coefs(PDEData& problem, CompMesh& mesh);
    /// The sign of each field equation whose sign is still 0, from the first
    /// diagonal entry of its Time Jacobian at the first live cell of the
    /// first region that has one; the evaluator is bound to the mesh and the
    /// solution. Equations with nothing to tell keep 0 and are tried again.
    static void equation_signs(PDEData& problem, CompMesh& mesh, Evaluator& evaluator);

    // ---- The residual of the active equations at a solution, into the
    // matrix's right-hand side (ResidualBuild.cpp), and its boundary parts
    // (ResidualBC.cpp).
    /// The volume part on the job's workers, then (with the problem's
    /// boundary-terms switch) the point, global, constraint and boundary
    /// parts on the calling thread; with `reduce` and `scale` the matrix's
    /// reduction and left scaling are applied to it. A failed evaluation in
    /// a cell becomes a script error at the tree that failed.
    static void build_residual(PDEData& problem, CompMesh& mesh, SolutionSet& set, bool reduce,
                               bool scale, double time);
    /// The service-thread job of `build_residual`; `data` is its `ResidualJob`.
    static int residual_worker(void* data, int32_t first, int32_t last, int32_t worker,
                               ThreadIndex thread);
    /// The volume residual of cells first..last.
    static void partial_residual(PDEData& problem, ResidualJob& data, int first, int last,
                                 int worker, ThreadIndex thread);
    /// The point equations at every live node.
    static void node_residual(PDEData& problem, CompMesh& mesh, Evaluator& E);
    static void sideNBC_residual(PDEData& problem, CompMesh& mesh, Evaluator& E1, Evaluator& E2);
    static void sideVBC_residual(PDEData& problem, CompMesh& mesh, Evaluator& E1);
    static void legNBC_residual(PDEData& problem, CompMesh& mesh, Evaluator& E1);
    static void legVBC_residual(PDEData& problem, CompMesh& mesh, Evaluator& E1);
    static void pointBC_residual(PDEData& problem, CompMesh& mesh, Evaluator& E1, Evaluator& E2);
    static void periodicBC_residual(PDEData& problem, CompMesh& mesh);
    /// Ties the contact coefficients without a jump condition to their images.
    static void noncontact_rhs(PDEData& problem);
    /// Rigid coefficients of a moving mesh: residual 0 and solution 0.
    static void clear_rigid(PDEData& problem);
};

/// What one `build_residual` call hands its workers. Not owned: everything
/// it points to.
struct ResidualJob {
    PDEData* problem = nullptr;
    CompMesh* mesh = nullptr;
    SolutionSet* set = nullptr;
    double time = 0;
};
