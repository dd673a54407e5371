#pragma once
/// The boundary-condition tables of the equation solvers: which condition
/// holds for which variable on every boundary side, leg and joint node of
/// the computational mesh, the coefficients the value conditions fix and the
/// periodic pairing of coefficients.

#include <cstdint>

class CompMesh;
class Domain;
class Evaluator;
class PDEData;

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
};
