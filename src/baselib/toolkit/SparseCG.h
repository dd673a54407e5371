#pragma once
/// The iterative solver of every large linear system A x = b of the engine:
/// it copies a `CGStrategy`, chooses and builds the preconditioner, and runs
/// the driver `cg`, which calls the selected Krylov method phase by phase and
/// alone decides when to stop. Progress and stop polls go through the
/// matrix's hooks, so the same code runs silently on a plain `SparseMatrix`
/// and drives a job's gauge and stop button through its derived matrix.
///
/// The driver and the preconditioner choice are in SparseCG.cpp, the methods
/// in SparseCGMethods.cpp, the preconditioner forms, the shadow start and the
/// products in SparseCGApply.cpp.

#include <cstdint>
#include <cstdio>

#include "containers/DVector.h"
#include "containers/NVector.h"
#include "runtime/BString.h"
#include "toolkit/CGStrategy.h"

class BandLU;
class DMatrixV;
class DVectorPool;
class LVectorV;
class ServiceThreadVector;
class SparseCGKernels;
class SparseMatrix;

/// Result of `SparseCG::givens`: c a + s b = r >= 0 and -s a + c b = 0.
struct GivensRotation {
    double c = 1;
    double s = 0;
    double r = 0;
};

/// Status codes of `SparseCG::cg`.
namespace cg_status {
enum : int32_t {
    NotANumber = -6,  ///< The residual norm stopped being a number.
    Interrupt = -4,
    Failed = -3,
    BadInitialization = -2,
    BadLength = -1,
    Ok = 0,
    Unknown = 1,
    Terminated = 2,
    Abort = 3,
    IterationLimit = 4
};
}  // namespace cg_status

/// Preconditioned Krylov solver. Used by one thread at a time; keeps the
/// preconditioner, the pool and the transpose between solves, never the work
/// vectors.
class SparseCG {
public:
    static constexpr int32_t symmetry_unknown = 0;
    static constexpr int32_t symmetric_matrix = 1;
    static constexpr int32_t unsymmetric_matrix = 2;
    static constexpr int max_work = 11;
    /// Krylov vectors kept per cycle of `FGMRes` (restart length).
    static constexpr int fgmres_restart = 4;

    CGStrategy* strategy = nullptr;  ///< Not owned. Last strategy given.
    BString name;                    ///< Label given with the matrix.
    BString label;                   ///< "method/preconditioner" of the current solve.
    int32_t Method = cg_method::Undef;
    uint8_t symmetric = 0;
    int32_t RT = CG_COPY;
    int32_t Precon = cg_precon::Undef;
    int32_t bandwidth = 0;
    double growth_total = 1000;  ///< Tolerance growth over the second half of the limit.
    double Rabort = 1e6;
    int32_t symmetry = symmetry_unknown;
    uint16_t biggestblock = 0;
    int32_t iteration = 0;
    int32_t norm_power = 4;
    int32_t first_block = 0;
    int32_t special_block = 0;
    int32_t boundary_row = 0;
    uint8_t rebuild = 0;
    double Relerr = 1e-6;
    double Abserr = 0;
    int32_t Itlimit = 1000;
    int32_t norm_length = 0;  ///< Norms cover 1..norm_length; 0: all rows.
    int32_t status = 0;
    double relerr_now = 0;
    double abserr_now = 0;
    double Rnorm0 = 0;
    double Rnorm = 0;
    double Rnormin = 1e300;
    double Raverage = 0;
    double Xnorm = 0;
    double Xaverage = 0;
    double Xvariance = 0;
    // Scalars of the methods, kept between phases.
    double rho = 0, rho_old = 0, alpha = 0, beta = 0, gamma = 0, delta = 0, omega = 0;
    double sigma = 0, sigma_prev = 0, tau = 0, theta = 0, eta = 0, theta_t = 0, eta_t = 0;
    // State of `FGMRes`: Hessenberg column by column, rotations, right side, last y.
    int32_t gm_step = 0;
    double gm_h[fgmres_restart + 2][fgmres_restart + 1] = {};
    GivensRotation gm_rot[fgmres_restart + 1] = {};
    double gm_g[fgmres_restart + 2] = {};
    double gm_y[fgmres_restart + 1] = {};
    double rhistory[10] = {};
    double xhistory[10] = {};
    DVector* x = nullptr;        ///< Not owned.
    const DVector* b = nullptr;  ///< Not owned.
    SparseMatrix* A = nullptr;   ///< Not owned.
    NVector blocksizes;
    ServiceThreadVector* workers = nullptr;  ///< Not owned. May be null.
    SparseMatrix* AT = nullptr;              ///< Owned. Transpose of A.
    int32_t work_count = 0;
    DVector* work[max_work] = {};       ///< Lent by `pool` between set-up and clean-up.
    DVector* diagonal = nullptr;        ///< Owned. `DInv`/`AtA` scaling.
    SparseMatrix* P = nullptr;          ///< Owned. `BInv` or `ILU` matrix.
    BandLU* band = nullptr;             ///< Owned. `BLU` factors of the band.
    BandLU* band_transposed = nullptr;  ///< Owned. `BLU` factors of its transpose.
    DMatrixV* block_factors = nullptr;  ///< Owned. `BlockInv` LU factors.
    LVectorV* block_pivots = nullptr;   ///< Owned. `BlockInv` pivots.
    /// False runs each vector pass of an iteration on its own: the same
    /// bits, more memory traffic (for comparisons).
    bool fuse_passes = true;
    uint8_t owns_pool = 0;
    DVectorPool* pool = nullptr;
    /// Owned. Snapshots of the matrices and schedules of the factor's sweeps
    /// that the products and preconditioner solves use on the worker pool.
    SparseCGKernels* kernels = nullptr;

    SparseCG();
    SparseCG(const SparseCG&) = delete;
    SparseCG& operator=(const SparseCG&) = delete;
    ~SparseCG();

    void set_strategy(CGStrategy* s);
    void set_matrix(SparseMatrix* matrix, const char* matrix_name);
    void set_blocks(int32_t first, int32_t special, int32_t boundary, const NVector& sizes);
    /// Solves A x = b; the status is also left in `status`.
    int32_t cg(DVector& x_out, const DVector& b_in);
    /// Solves for every column 1..count of B, writing the solutions back; the
    /// smallest status (0 when count < 1).
    int32_t cgm(SparseMatrix& B, int32_t count);
    static const char* status_name(int32_t code);

    /// Chooses `Method` and `Precon` and builds the preconditioner; false
    /// when the preconditioner could not be built.
    bool setup_precon();
    /// The choice without building: Undef becomes Orthomin, which an
    /// unsymmetric matrix trades for the default unsymmetric method and which
    /// takes ILU for BlockInv; an Undef preconditioner is resolved by symmetry,
    /// size, memory and blocks: a symmetric matrix takes ILU below 100000 rows,
    /// and at any size when `factor_fits` (the factor and its sweep copies fit
    /// in a quarter of the machine's memory), since the diagonal needs several
    /// times the iterations there. `precon` is the kind to try building first.
    static void choose(int32_t& method, int32_t& precon, bool is_symmetric, int32_t rows,
                       uint16_t biggest, bool have_blocks, bool factor_fits = false);
    /// True when an incomplete factorisation of A, with the copies its
    /// sweeps make, takes at most half of `available` bytes; `available`
    /// below 0 takes half the machine's physical memory.
    static bool factor_fits(const SparseMatrix& A, int64_t available = -1);

    // Preconditioner forms.
    void apply_precon(DVector& z, DVector* scratch, const DVector& r);
    void apply_split(DVector& q, DVector& h, const DVector& p);
    void apply_left(DVector& q, DVector& h, const DVector& p);
    void apply_right(DVector& u, DVector& z, const DVector& p);
    void apply_transposed(DVector& q, DVector& h, const DVector& p);
    /// The left (L^-1) and right (R^-1) factors of the split form; out may be in.
    void left_factor(DVector& out, const DVector& in);
    void right_factor(DVector& out, const DVector& in, DVector& scratch);
    /// out := in solved block by block with the `BlockInv` factors ('N' or 'T').
    void block_solve(DVector& out, const DVector& in, char trans);
    /// h := M^-T p.
    void apply_transposed_precon(DVector& h, const DVector& p);
    void initial_guess(DVector& shadow, const DVector& r);
    static GivensRotation givens(double a, double b);

    /// Fills M with A times the preconditioner; false for kinds without that form.
    bool bundle_precon(SparseMatrix& M);
    void print_precon(FILE* file) const;
    void clear_history();
    /// Shifts the histories and returns the solution-norm variance.
    double track_history(int32_t iter, double rnorm, double xnorm);
    void get_work_vectors(int n);
    void release_work_vectors();
    /// Frees what a solve builds and keeps for the next one (the
    /// preconditioner, the transpose, the compressed copies and sweep
    /// schedules): the next `cg` builds them again. For a caller that has
    /// done its solves on a matrix, so that they do not stay alive beside
    /// what comes next.
    void release_storage();

    // The methods: phase 0 set-up, 1 start, 2 iteration, 3 finish, 4 clean-up.
    void dispatch(int phase);
    void orthomin(int phase);
    void lanczos(int phase);
    void lanczos2(int phase);
    void vandenberg(int phase);
    void bicgstab(int phase);
    void qmrcgstab(int phase);
    void fgmres(int phase);

    /// y := M x (sized to M's rows), row sums in extended precision.
    void product(const SparseMatrix& M, const DVector& xv, DVector& y) const;

private:
    /// The norm of x a method formed in its last update pass, taken by the
    /// driver in place of a pass of its own (x unchanged since).
    double xnorm_formed_ = 0;
    bool xnorm_ready_ = false;

    /// Mean `norm_power`-norm over 1..`norm_length`.
    double norm(const DVector& v) const;
    /// q := the split-preconditioned product of p and returns the dot of p
    /// and q, in one pass where the preconditioner is a diagonal (or none)
    /// and A's snapshot serves; else `apply_split` and the dot.
    double split_product_dot(DVector& q, DVector& h, const DVector& p);
    /// True when A equals its transpose within a relative 1e-6.
    bool test_symmetry() const;
    /// Creates `AT` when missing and fills it with the transpose of A.
    void refresh_transpose();
    /// The incomplete Cholesky sweeps of `P`, on the pool when it splits.
    void ic_forward_sweep(DVector& out, const DVector& in);
    void ic_backward_sweep(DVector& out, const DVector& in);
    /// Builds the kind K, or names the kind to fall back to in K.
    bool build_precon(int32_t& K);
    void release_precon();
    /// The `FGMRes` update of x and the residual after step j of a cycle.
    void fgmres_update(int j);
    /// Starts an `FGMRes` cycle from the residual b - A x.
    void fgmres_restart_cycle();
};
