#pragma once
/// The fast paths of one iterative solve: compressed-row snapshots of the
/// matrices the solver multiplies by (A, its transpose, the block-inverse
/// matrix, and that matrix by columns for its transposed product) and the
/// level schedules of the incomplete factor's sweeps. Each
/// gives the bits of the row kernel or serial sweep it stands in for.
///
/// Snapshots live for one `SparseCG::cg` call only: the caller may edit A
/// between solves through its rows, which nothing could detect, so every
/// solve copies afresh on its first product. The schedules and the snapshot
/// of the block-inverse matrix by columns copy the preconditioner, which only
/// the solver's own set-up changes: they are built on first use after it and
/// dropped at the next one. Private to the SparseCG*.cpp files.

#include <cstdint>

#include "toolkit/PreconditionerSchedule.h"
#include "toolkit/SparseCompressed.h"

class DVector;
class ServiceThreadVector;
class SparseMatrix;

class SparseCGKernels {
public:
    /// Opens a solve: snapshots may be built from now on.
    void begin_solve();
    /// Closes the solve and forgets every snapshot (storage kept).
    void end_solve();
    /// The factor or the other preconditioner objects were rebuilt.
    void factor_changed();
    /// The transpose was refilled: its snapshot is stale.
    void begin_solve_transpose() {
        copies_[1].clear();
        refused_[1] = false;
    }

    /// y := M x through M's snapshot, made on first use in this solve (with
    /// or without a pool: the flat rows are faster on one thread too). False
    /// when there is none to use (outside a solve, or M not snapshot-able):
    /// the caller takes the row kernel.
    bool product(const SparseMatrix& M, const DVector& x, DVector& y, ServiceThreadVector* pool,
                 const SparseMatrix* A, const SparseMatrix* AT, const SparseMatrix* P);

    /// y := P^T x through P's snapshot by columns, made on first use after
    /// the preconditioner was built (with or without a pool), the bits of
    /// `sparse_ops::mtv`. False
    /// when there is none to use (outside a solve, x not of P's rows, P not
    /// snapshot-able): the caller takes the row scatter.
    bool transposed_product(const SparseMatrix& P, const DVector& x, DVector& y,
                            ServiceThreadVector* pool);

    /// q := d (A (d p)) (d null: A p) through A's snapshot, with the dot of p
    /// and q, in one pass giving the bits of the separate passes (see
    /// `CompressedRows::scaled_product_dot`). False when it cannot stand in
    /// for them (outside a solve, no snapshot, A not square, lengths that
    /// differ, a pool beyond the partial slots): the caller runs the passes.
    bool scaled_product_dot(const SparseMatrix& A, DVector& q, const DVector& p, const DVector* d,
                            ServiceThreadVector* pool, double& dot);

    /// The incomplete Cholesky sweeps and the incomplete LU solve of F on the
    /// pool; false when the serial form must run instead (no pool, lengths
    /// the serial form refuses, a factor its checks refuse).
    bool ic_forward(const SparseMatrix& F, DVector& x, const DVector& b, ServiceThreadVector* pool);
    bool ic_backward(const SparseMatrix& F, DVector& x, const DVector& b,
                     ServiceThreadVector* pool);
    bool ilu_solve(SparseMatrix& F, DVector& x, const DVector& pivots, const DVector& b,
                   ServiceThreadVector* pool);
    /// Once both incomplete Cholesky schedules of F hold every entry of its
    /// rows (each row its lower part, its diagonal and its upper part), frees
    /// the rows' storage: the sweeps run from the schedules alone, on the
    /// pool or on one thread. Anything else that reads F's rows calls
    /// `restore_factor_rows` first.
    void release_factor_rows(SparseMatrix& F);
    /// Builds both incomplete Cholesky schedules of F for the pool when a
    /// solve will use them, then `release_factor_rows`.
    void prepare_factor(SparseMatrix& F, ServiceThreadVector* pool) {
        prepare_ic(F, pool);
        release_factor_rows(F);
    }
    /// Writes the released rows back from the schedules, entry for entry.
    void restore_factor_rows();

private:
    /// The schedule of the sweep for this pool, built when missing; null
    /// when it cannot be built.
    const sparse_precond::TriangularSchedule* schedule(sparse_precond::TriangularSchedule& s,
                                                       const SparseMatrix& F,
                                                       sparse_precond::Sweep kind,
                                                       const DVector* pivots, int workers);
    /// Builds both incomplete Cholesky schedules at once when both are due
    /// (a solve needs both; each takes as long as a few sweeps to build):
    /// planned side by side on two workers of the pool, their streams
    /// copied on all of them.
    void prepare_ic(const SparseMatrix& F, ServiceThreadVector* pool);
    bool sweep(sparse_precond::TriangularSchedule& s, const SparseMatrix& F,
               sparse_precond::Sweep kind, const DVector* pivots, DVector& x, const DVector& b,
               ServiceThreadVector* pool);

    /// Which form of a sweep runs. Both give the same bits, so the choice is
    /// free to follow the clock: a level schedule gains on a machine with a
    /// core per worker and loses badly when the workers must share cores.
    /// The pool form is timed on the first call after a factorisation, the
    /// serial form on the second; the faster runs (timed on every call), and
    /// the other is timed again after `retime` calls, an interval that doubles (to at most
    /// `retime_limit`) each time the other form loses again and is never
    /// shorter than 64 calls per unit of the loser's excess ratio: a form
    /// that loses by much, under a passing load or for good, costs little.
    struct Choice {
        int64_t calls = 0;
        int64_t next_retime = 0;  ///< Call that times the other form; 0: not yet set.
        int64_t interval = 0;
        double pool_s = 0;
        double serial_s = 0;
        /// True when this call is to run on the pool.
        bool use_pool() const;
        void record(bool pooled, double seconds);
    };
    static constexpr int64_t retime = 50;
    static constexpr int64_t retime_limit = 3200;

    bool in_solve_ = false;
    SparseMatrix* released_ = nullptr;  ///< Not owned: a factor whose rows are freed.
    CompressedRows copies_[3];          ///< Of A, AT and P.
    bool refused_[3] = {};              ///< A snapshot failed this solve: do not retry.
    CompressedColumns transposed_;      ///< Of P, for its transposed product.
    bool transposed_refused_ = false;
    sparse_precond::TriangularSchedule forward_, backward_;
    bool schedule_refused_[2] = {};  ///< Since the last factorisation.
    Choice choice_[2];               ///< Of the forward (or whole LU) and backward sweeps.
};
