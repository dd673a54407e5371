#pragma once
/// The subspace eigensolver of an eigenvalue run (SELECT MODES): K x = lambda
/// B x by subspace iteration over s vectors. Each pass takes one step of
/// inverse iteration per vector, projects K and B onto the new vectors,
/// solves the small pencil (LAPACK's zggev on the complex path, the QZ solver
/// under FORCE_RGG) and rotates the vectors to the Ritz vectors ordered by
/// |lambda|. Between grids the error measure decides whether to refine.
///
/// The pass loop is in Eigensol.cpp, the reduced problems in
/// EigensolReduced.cpp, the run's field problem in EigensolField.cpp.

#include <cstdint>
#include <vector>

#include "containers/DComplexMatrix.h"
#include "containers/DComplexVector.h"
#include "containers/DMatrix.h"
#include "containers/DVector.h"
#include "containers/DVector2.h"
#include "containers/LVector.h"
#include "containers/LVector2.h"

class Evaluator;
class PDEData;
class SolutionSet;

/// What the subspace iteration asks of the discretised problem. The run's
/// form (`FieldEigenSystem`) assembles and measures the script's equations;
/// every call works on the problem's `MasterMatrix` and "eigu" sets.
class EigenSystem {
public:
    virtual ~EigenSystem() = default;
    /// Selects the equations of the first group, hands the run's solver
    /// strategy to the matrix and maps equations and variables to its rows.
    virtual void map_rows() = 0;
    /// K from set u (eigenvalue 0), reduced and scaled.
    virtual void build_matrix(SolutionSet& u) = 0;
    /// The right-hand side := B u (Source terms only), reduced and scaled.
    virtual void build_residual(SolutionSet& u) = 0;
    /// Re-fits the stale fit items of set u and takes its value ranges for
    /// the later error estimates.
    virtual void prepare_vector(SolutionSet& u) = 0;
    /// The error measure of mode j (set u, accumulating from the second
    /// mode on, scaled by `scale`): the norm of the cell measures.
    virtual double measure_mode(SolutionSet& u, bool accumulate, double scale) = 0;
    /// Divides every live cell's measure by the factor; returns the largest
    /// measure afterwards. Applies the RESOLVE items when the script has any.
    virtual double finish_measure(double divisor) = 0;
    /// Refines where the error is too large: > 0 when the mesh changed.
    virtual int split_check() = 0;
    /// Draws the monitors of the current modes; returns the milliseconds it
    /// took (nothing and 0 without a window).
    virtual int32_t show_monitors() { return 0; }
    /// The mesh's coefficient count D.
    virtual int mesh_dof() const = 0;
};

/// One solve. Holds the problem (not owned) and the work of the passes; the
/// results (eigenvalues, "emag", "etype", the "eigu" sets) stay in the
/// problem.
class Eigensol {
public:
    Eigensol(PDEData& problem, EigenSystem& system);
    Eigensol(const Eigensol&) = delete;
    Eigensol& operator=(const Eigensol&) = delete;
    ~Eigensol() noexcept;

    // ---- The pass loop.
    /// The real path (FORCE_RGG); returns the job state 8 (PDESolved).
    int real_eigen();
    /// The complex path (the default); returns 8.
    int complex_eigen();
    /// One step of inverse iteration for every subspace vector: X row i :=
    /// the scaled solution of K x = B u_i, set i := it unscaled. Returns 0.
    double e_solve();
    /// Rebuilds the job's status rows of an eigenvalue run (nothing in the
    /// batch program); run control's sizing and next-stage steps call the
    /// static form.
    void eig_status() { eig_status(problem_); }
    static void eig_status(PDEData& problem);

    // ---- The reduced problems.
    /// A(j, i) := x_j . K x_i, B(j, i) := x_j . B x_i over the N rows.
    void real_subspace(DMatrix& A, DMatrix& B);
    /// The eigenpairs of the s x s pencil by QZ, ordered by |lambda| with
    /// each conjugate pair's 'P' member first; writes "emag" and "etype".
    /// A and B are overwritten. "RGG failure" when QZ does not converge.
    int real_subeigs(DComplexVector& evals, DMatrix& Q, DMatrix& A, DMatrix& B, int s);
    /// Set k := sum over j of x_j Q(j, k), unscaled (and renormalised).
    void real_eigexpand(const DMatrix& Q);
    /// The complex variable maps and row tables for a mesh of D coefficients.
    void complex_remap(int mesh_dof);
    /// z (nc x D complex values) from the reduced vector x.
    void complex_extract(DComplexVector& z, const DVector& x) const;
    /// x (N values, 0 off the field unknowns) from the complex vector z.
    void complex_scatter(DVector& x, const DComplexVector& z) const;
    /// A(l, j) := z_l^T (K x_j), B(l, j) := z_l^T (B x_j), not conjugated.
    void complex_subspace(DComplexMatrix& A, DComplexMatrix& B);
    /// The eigenpairs of the pencil by zggev, ordered by |lambda|. A and B
    /// are overwritten. "ZGGEV failure", with the pass and what to try,
    /// when LAPACK reports one.
    int subeigs(DComplexVector& evals, DComplexMatrix& Q, DComplexMatrix& A, DComplexMatrix& B,
                int s);
    /// Set k := the complex Ritz vector k mapped back to the reduced rows.
    void complex_eigexpand(const DComplexMatrix& Q);

    /// The exchange sort by magnitude and the conjugate-pair step of the real
    /// path over modes 1..wr.length; the columns of Q follow their modes.
    static void order_modes(DVector& wr, DVector& wi, DVector& emag, std::vector<char>& etype,
                            DMatrix& Q);

    // ---- Work of the passes.
    DVector2 X;    ///< Row i: the last inverse-iteration result x_i (scaled form).
    DVector2 Y;    ///< Row i: K x_i, then Ritz vector i.
    DVector kval;  ///< Constraint values of the scatters.
    /// Complex variable maps: per variable its complex number as a real part
    /// and as an imaginary part; per complex number its real-part and
    /// imaginary-part variables (0 for none).
    LVector real_to_complex, imag_to_complex, complex_real_vars, complex_imag_vars;
    /// [complex number][mesh coefficient]: row of the real part and of the
    /// imaginary part in the reduced system (0 for none).
    LVector2 real_rows, imag_rows;
    int32_t ncomplex = 0;                ///< nc: complex variables plus real ones.
    int32_t meshdof = 0;                 ///< D.
    DComplexVector2 cY, cAY, cBY, Xeig;  ///< "Complex(Y)", "Complex(A*Y)", "Complex(B*Y)", "Xeig".
    /// Linear-solver status codes of the current pass.
    std::vector<int> pass_status;
    int32_t passes = 0;  ///< Passes of the last grid.
    int32_t pass = 0;    ///< The pass under way, named when its reduced problem fails.
    /// Set once a solve shows K singular (a pure Neumann problem has the
    /// constants as null space): from then on the inverse-iteration solves
    /// take K with its diagonal raised by `singular_shift` of itself, while
    /// the projections keep K.
    bool singular = false;
    /// Small, so that the raised K barely turns the subspace (1e-6 left the
    /// zero eigenvalue at 2e-6 of pi^2 on refined linear meshes), yet large
    /// beside rounding, so that the null space outgrows the other modes in
    /// a solve by some 1e5 only and they keep the solver's accuracy.
    static constexpr double singular_shift = 1e-8;

private:
    PDEData& problem_;
    EigenSystem& system_;
    DVector held_diagonal;  ///< K's diagonal while the solves hold the shift.
    bool shift_held = false;
    /// Whether the last solve missed its right-hand side: K x far from b
    /// although the solver may report success.
    bool solve_missed();
    DVector product;  ///< K x of the last solve, for `solve_missed`.
    /// Raises K's diagonal for the solves; `release_shift` restores it.
    void hold_shift();
    void release_shift();
    /// The subspace size s.
    int subspace() const;
    /// Unscales Y row k, renormalises it and scatters it into set k.
    void store_mode(int k);
    /// The shared grid and pass loops; `complex_path` picks the reduced problem.
    int run(bool complex_path);
};

class CompMesh;
class BorrowedEvaluator;

/// The run's eigenproblem: the script's first equation group on the
/// computational mesh, assembled and measured by the equation solvers. Holds
/// the solve's evaluator E (bound to the mesh and "eigu" set 1, time 0) for
/// its lifetime.
class FieldEigenSystem : public EigenSystem {
public:
    FieldEigenSystem(PDEData& problem, CompMesh& mesh);
    ~FieldEigenSystem() override;
    FieldEigenSystem(const FieldEigenSystem&) = delete;
    FieldEigenSystem& operator=(const FieldEigenSystem&) = delete;

    void map_rows() override;
    void build_matrix(SolutionSet& u) override;
    void build_residual(SolutionSet& u) override;
    void prepare_vector(SolutionSet& u) override;
    double measure_mode(SolutionSet& u, bool accumulate, double scale) override;
    double finish_measure(double divisor) override;
    int split_check() override;
    int mesh_dof() const override;
    /// The MONITORS of every mode through the plot driver.
    int32_t show_monitors() override;

private:
    PDEData& problem_;
    CompMesh& mesh_;
    BorrowedEvaluator* evaluator_;  ///< Owned.
};
