#pragma once
/// The global linear system of one problem. Rows are numbered in four
/// blocks: I (interior nodal unknowns), B (nodal unknowns that carry a value
/// condition), G (global variables) and K (constraints); the letter M means I
/// and B together. The mapping numbers the rows, worker threads add element
/// blocks through the load operations under one mutex, the reduction splits
/// the boundary rows off when they do not touch the interior, the scaling
/// equilibrates, and the solve is direct (LAPACK) or iterative (`SparseCG`).
///
/// Construction, mapping, zeroing and the transfers are in MasterMatrix.cpp,
/// the load operations in MasterMatrixLoad.cpp, reduction and scaling in
/// MasterMatrixScale.cpp, the solves and diagnostics in MasterMatrixSolve.cpp,
/// the prints in MasterMatrixPrint.cpp.

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <utility>
#include <vector>

#include "containers/DColMatrix.h"
#include "containers/DMatrix.h"
#include "containers/DVector.h"
#include "containers/DVector2.h"
#include "containers/LVector.h"
#include "containers/LVector2.h"
#include "containers/NVector.h"
#include "runtime/BStringVector.h"
#include "runtime/Mutex.h"
#include "solve/FSparseMatrix.h"
#include "toolkit/CGStrategy.h"
#include "toolkit/SparseCG.h"

/// The work of one diagnostic call: a dense copy, pivots and eigenvalues.
struct MatrixDiagnostics {
    DMatrix dense;
    LVector pivots;
    DVector wr;  ///< Real parts of the eigenvalues.
    DVector wi;  ///< Imaginary parts.
    int block_print = 0;
};

/// The loads one worker made during a cell loop, in the order it made them.
/// Applied after the loop in worker order, which is cell order, every
/// matrix entry and right-hand side sums its terms in one order however the
/// workers were scheduled and however many there are.
struct LoadLog {
    struct Entry {
        int32_t row;
        int32_t column;  ///< 0: a right-hand side term.
        double value;
    };
    std::vector<Entry> entries;
    /// Per-variable terms the loop sums beside the matrix (variable, value),
    /// applied by the loop's owner in the same order.
    std::vector<std::pair<int32_t, double>> terms;
    bool brows_touch_i = false;
    void clear() {
        entries.clear();
        terms.clear();
        brows_touch_i = false;
    }
};

/// One per problem. Loads may come from any number of threads at once; all
/// else runs on the job thread while no load is in progress.
class MasterMatrix {
public:
    /// The process-wide block-print switch (the DEBUG level MMX of the run).
    static inline std::atomic<int> block_print{0};

    Mutex lock;  ///< Serialises every load operation.
    int16_t owner = 0;
    int32_t mapped = 0;
    // Switches.
    uint8_t brows_touch_i = 0;  ///< A boundary row holds an entry in an interior column.
    uint8_t SHOW_MODES = 0;
    uint8_t show_condition_on = 0;
    uint8_t symmetric = 0;
    uint8_t FULLBMATRIX = 0;
    uint8_t reduced = 0;
    uint8_t scale_globals = 0;
    uint8_t labelled = 1;  ///< MATRIXLABELS: rows and columns carry variable and node.
    uint8_t DIRECT = 0;
    uint8_t split_symmetric = 0;
    uint8_t MKL = 1;
    uint8_t direct_limit_warned = 0;
    uint8_t FALLBACK = 0;
    uint8_t equilibrated = 0;
    int32_t failures = 0;  ///< Iterative solves that ended in the fallback.
    /// Set by a caller that has not changed the matrix since the last
    /// `solve`: the next `solve` then keeps the preconditioner that solve
    /// built (the same factor a rebuild would give) when it ended without
    /// a fallback. Cleared by every `solve`.
    bool matrix_unchanged = false;
    bool last_solve_plain = false;  ///< The last iterative solve needed no fallback.
    int32_t DIRECT_LIMIT = 20000;
    int32_t DIRECT_BLIMIT = 20;
    int32_t method = cg_method::Undef;
    int32_t precon = cg_precon::Undef;
    double Xnorm = 0;
    CGStrategy* strategy = nullptr;  ///< Not owned: the run's strategy.
    CGStrategy boundary_strategy{nullptr, nullptr, nullptr};
    // Counts and first-row bases.
    int32_t I = 0, B = 0, G = 0, K = 0, M = 0, T = 0;
    int32_t base_B = 0, base_G = 0, base_K = 0;
    // Block bookkeeping of the block preconditioner.
    int32_t interior_blocks = 0;       ///< Node blocks covering the I rows.
    int32_t node_blocks = 0;           ///< Node blocks covering the M rows.
    int32_t g_block = 0, k_block = 0;  ///< Their indices; 0 when absent.
    int32_t norm_rows = 0;             ///< I + B + G.
    int32_t merged_count = 0, merged_g_block = 0, merged_k_block = 0;
    uint16_t biggest_block = 0;
    /// The system matrix "Tmx" (the only one that reports to the job) and the blocks.
    FSparseMatrix Tmx, antisymmetric, BB, IB, GB, KB;
    DColMatrix dense;  ///< Work of the direct solve.
    LVector pivots;
    /// Per variable, per node: the row, 0 where the pair is not an unknown.
    LVector2 VCRowmap;
    LVector global_rows;      ///< Row of each global variable.
    LVector constraint_rows;  ///< Row of each constraint.
    LVector row_node;         ///< Per row: node (global or constraint number for G, K).
    NVector row_variable;     ///< Per row: variable.
    NVector node_sizes, merged_sizes;
    SparseCG solver;                ///< On "Tmx".
    SparseCG boundary_solver;       ///< On "BBmx".
    DVector r, rI, rB, rG, rK, rM;  ///< The right-hand side and its views.
    DVector x, xI, xB, xG, xK, xM;  ///< The solution and its views.
    DVector work;
    DVector left, right;    ///< Row and column scale factors.
    DVector V1, V2, V3;     ///< Scale inputs per variable: ranges, caller's, signed magnitudes.
    BStringVector names;    ///< Variable names, from the strategy.
    void* gauge = nullptr;  ///< Not owned: the job's progress gauge.

    MasterMatrix();
    MasterMatrix(const MasterMatrix&) = delete;
    MasterMatrix& operator=(const MasterMatrix&) = delete;
    /// Non-throwing: the row map holds no references (the problem object
    /// that owns the matrix has a non-throwing destructor).
    ~MasterMatrix() noexcept;

    /// Keeps the strategy and copies method, preconditioner, DIRECT, the two
    /// limits, MKL and the names; Orthomin with BlockInv becomes Lanczos.
    void set_strategy(CGStrategy& s);

    // ---- Mapping.
    void reset_map();
    /// The next row in block `letter` ('I', 'B', 'G', 'K') for the pair.
    int map_row(char letter, int variable, int node);
    void map_matrix();
    void block_sizes();
    void merge_blocks(int n);
    /// Views of r and x over the blocks (references into them).
    void block_views();
    /// The row of (variable, node); 0 when the pair is not an unknown.
    int row_of(int variable, int node) const;
    int global_row(int g) const;
    int constraint_row(int k) const;

    // ---- Zeroing.
    void zero();
    void zero_rhs();

    // ---- Loads (any thread; `thread` is the caller's index, -1 for the
    // calling thread's own). Zero values are skipped; rows and columns
    // below 1 are ignored.
    void load_submatrix(const char* letters, const LVector& nodes, const DMatrix& E, int v, int w,
                        int thread = -1);
    /// `load_submatrix` for a caller that holds `lock` already (the grouped
    /// loads of one cell under one lock).
    void load_submatrix_unlocked(const char* letters, const LVector& nodes, const DMatrix& E, int v,
                                 int w);
    void mixed_load_submatrix(const char* letters, const LVector& row_nodes,
                              const LVector& column_nodes, const DMatrix& E, int v, int w,
                              int thread = -1);
    /// Column form: a column of values against a global or a constraint.
    void load_subvector(const char* letters, const LVector& nodes, const DVector& e, int v, int g,
                        int thread = -1);
    /// Row form: one row of node c against the nodes of variable w.
    void load_subvector(const char* letters, int c, int v, const LVector& nodes, const DVector& e,
                        int w, int thread = -1);
    void load_element(const char* letters, int node, int v, int w, double x_value, int thread = -1);
    double combine_rows(int a, int b, int v, double f, int thread = -1);
    double combine_rows(int a, int b, int v, int w, double f, int thread = -1);
    void clear_row(const char* letters, int node, int v, double x_value, int thread = -1);
    void load_rhs(const char* letters, const LVector& nodes, const DVector& e, int v,
                  int thread = -1);
    void load_rhs(const char* letters, int v, int node, double x_value, int thread = -1);
    void clear_rhs(const char* letters, int v, int node, int thread = -1);
    void combine_rhs(int a, int b, int v, double f, double y, int thread = -1);
    void combine_rhs(int a, int b, int v, int w, double f, double y, int thread = -1);
    double rhs_value(int v, int node) const;

    /// From now on the calling thread's loads into this matrix go to `log`
    /// (no lock taken); null loads directly again. Per thread.
    void record_loads(LoadLog* log);
    /// The calling thread's log for this matrix; null when it loads directly.
    LoadLog* recording() const;
    /// Applies a log's matrix and right-hand side loads in their order. On
    /// the job thread while no load is in progress; the terms are left to
    /// the caller.
    void apply(const LoadLog& log);

    // ---- Transfers in row order I, B, G, K.
    void row_info(int row, int& variable, int& node) const;
    void gather(DVector& u, const DVector2& ucof, const DVector& gval, const DVector& kval) const;
    void scatter(DVector2& ucof, DVector& gval, DVector& kval, const DVector& u) const;
    void scatter_add(DVector2& ucof, DVector& gval, DVector& kval, const DVector& u) const;
    void scatter_add_scaled(DVector2& ucof, DVector& gval, DVector& kval, const DVector& u,
                            double factor) const;

    // ---- Reduction and scaling.
    int reduce(bool allow_split);
    bool reduce_rhs();
    void scale_factors(const DVector& ranges, const DVector& second, const DVector& magnitudes,
                       int selector);
    int LiuEquilibration();
    void scale_matrix();
    void unscale_matrix();
    void scale_rhs();
    void unscale_rhs();
    void unscale_solution();
    void update_residual();

    // ---- Solving and diagnostics.
    int solve(bool print, int digits);
    int solve_direct(SparseMatrix& A, DVector& solution, const DVector& rhs);
    void singular_trap(int row);
    void show_condition(MatrixDiagnostics& ws, const char* name, bool preconditioned);
    void show_modes(MatrixDiagnostics& ws, const char* name, bool preconditioned);
    static void sort_modes(MatrixDiagnostics& ws);
    static void release_work(MatrixDiagnostics& ws);

    // ---- Prints to the debug file.
    void print_matrix(const char* title, const char* letters);
    void print_blocks(const char* title, const char* letters);
    void print_rhs(const char* title, const char* letters);
    void print_solution(const char* title, const char* letters);
    void print_summary(const char* title);
    void print_row(int variable, int node);
    void print_row(int variable, const LVector& nodes);

private:
    /// Dismantles the views without freeing anything.
    void clear_views();
    /// The map entry, created (0-filled) as needed.
    void set_map(int variable, int node, int row);
    int caller(int thread) const;
    /// True when rows first..first+count-1 are symmetric (true for none).
    bool symmetric_rows(const SparseMatrix& A, int first, int count) const;
    /// First and last row of a block letter ('M' for I and B); false for others.
    bool block_range(char letter, int& first, int& last) const;
};
