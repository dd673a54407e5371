#pragma once
/// The assembly of the global Jacobian of the active equation set into the
/// problem's `MasterMatrix`: the cell contributions on the job's workers,
/// one contiguous range of cells each, then the boundary-condition rows and
/// the couplings between coefficient pairs on the job thread, then the
/// reduction and the scaling.
///
/// The cell loop is in Coupling.cpp, the boundary rows in CouplingBC.cpp.

#include <cstdint>

#include "containers/DMatrix.h"
#include "containers/DVector.h"
#include "containers/LVector.h"
#include "runtime/Mutex.h"
#include "runtime/ThreadContext.h"

class CompMesh;
class Equation;
class Evaluator;
class PDEData;
class RanTable;
class SolutionSet;
class Tree;

/// What one `build_matrix` call hands its workers. Not owned: everything
/// it points to.
struct MatrixJob {
    PDEData* problem = nullptr;
    CompMesh* mesh = nullptr;
    SolutionSet* set = nullptr;
    double time = 0;
    int32_t mask = 31;  ///< Progress step minus one (2^E - 1).
    Mutex lock;         ///< Guards the merge of the per-variable statistics.
};

/// The per-worker assembly record, made and destroyed on the worker's own
/// thread.
struct MatrixWork {
    DVector lbige;         ///< Per variable: sum of squared dominant eigenvalues.
    DVector x, y;          ///< Work of the power iteration.
    LVector lpose, lnege;  ///< Per variable: positive / non-positive diagonal blocks.
    DMatrix block;         ///< The element block.
    DMatrix time_block;    ///< The time-derivative block.
    DMatrix mx, my, mz;    ///< Motion-coupling blocks.
    DMatrix global_block;  ///< Coupling block of a global variable.
    DVector cv;            ///< One column of a coupling block.
    DVector gv;            ///< A global row against the cell's coefficients.
    /// GROUPLOAD: the element blocks [row position][column position] (the
    /// A x A list in row-major order) and their presence (1 = absent).
    DMatrix* blocks = nullptr;      ///< Owned: A x A blocks.
    int32_t block_count = 0;        ///< A.
    LVector present;                ///< A x A entries, 0 where a block is stored.
    RanTable* generator = nullptr;  ///< Not owned: the worker's stream for the power iteration.
    const Tree* root = nullptr;     ///< Not owned: the tree being evaluated, for a failure report.

    MatrixWork() = default;
    MatrixWork(const MatrixWork&) = delete;
    MatrixWork& operator=(const MatrixWork&) = delete;
    ~MatrixWork();
    /// Sizes the block list to A x A blocks of N x N, zeroed and absent.
    void size_blocks(int A, int N);
    DMatrix& block_at(int i, int j) { return blocks[(i - 1) * block_count + (j - 1)]; }
};

/// Stateless assembly operations of the equation solvers.
class Coupling {
public:
    /// Assembles the Jacobian of the active equations at (set, time) into
    /// the problem's matrix, reduces and scales it. Raises `RTException` on
    /// failure; then the matrix is left partly loaded and unreduced.
    static void build_matrix(PDEData& problem, CompMesh& mesh, SolutionSet& set, double time);
    /// The service-thread job of `build_matrix`; `job` is its `MatrixJob`.
    static int matrixthread(void* job, int32_t first, int32_t last, int32_t worker,
                            ThreadIndex thread);
    /// Assembles the cells first..last.
    static void partial_matrix(PDEData& problem, MatrixJob& job, int first, int last, int worker,
                               ThreadIndex thread);
    /// The element blocks of equation q (solving v) against every active
    /// field variable in the loaded cell.
    static void field_matrix(PDEData& problem, CompMesh& mesh, int cell, int v, Equation& q,
                             Evaluator& E, MatrixWork& work);
    /// The couplings of global variable g's equation q with the field
    /// variables in the loaded cell.
    static void global_matrix(PDEData& problem, CompMesh& mesh, int cell, int g, Equation& q,
                              Evaluator& E, MatrixWork& work);
    /// The global-against-global block.
    static void global_global(PDEData& problem, Evaluator& E);
    /// An active point equation reaching the assembly is an internal error.
    static void point_matrix(PDEData& problem, Evaluator& E);

    // ---- Boundary-condition rows (CouplingBC.cpp), in the order the
    // assembly calls them.
    static void sideNBC_matrix(PDEData& problem, CompMesh& mesh, Evaluator& E1, Evaluator& E2);
    static void sideVBC_matrix(PDEData& problem, CompMesh& mesh, Evaluator& E1);
    static void legNBC_matrix(PDEData& problem, CompMesh& mesh, Evaluator& E1);
    static void legVBC_matrix(PDEData& problem, CompMesh& mesh, Evaluator& E1);
    static void pointBC_matrix(PDEData& problem, CompMesh& mesh, Evaluator& E1, Evaluator& E2);
    static void periodicBC_matrix(PDEData& problem, CompMesh& mesh);
    static void clear_rigid_coefs(PDEData& problem);
    static void link_noncontacts(PDEData& problem);

    /// The progress exponent E = floor(log2(max(33, 0.01 cells))); the mask
    /// is 2^E - 1.
    static int progress_exponent(int cells);
};
