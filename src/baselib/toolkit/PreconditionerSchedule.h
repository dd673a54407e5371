#pragma once
/// Worker-pool forms of the triangular sweeps of the incomplete factors: the
/// forward and backward sweeps of incomplete Cholesky and of incomplete LU.
///
/// A sweep computes x_i from x_j of the rows it depends on (the columns left
/// of the diagonal going forward, right of it going backward). Each worker
/// runs its share of the rows as a sequence of pieces and publishes how many
/// it has finished; before a piece it waits only for the pieces of other
/// workers that hold rows it reads (no barrier over all workers). Every row's
/// sum is formed exactly as the serial sweep forms it (stored order, each
/// product rounded to double, the sum extended, rounded once), from the same
/// values, so the result is bit for bit the serial one for every worker count.
///
/// The schedule packs each worker's rows, in the order it runs them, with
/// their entries: it is a copy of the factor, built once per factorisation,
/// and must be rebuilt or dropped when the factor changes.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class DVector;
class ServiceThreadVector;
class SparseMatrix;

namespace sparse_precond {

/// The four sweeps.
enum class Sweep {
    IcForward,    ///< x_i := D_i (b_i - sum left of the diagonal), D_i = 1 / L_ii stored.
    IcBackward,   ///< x_i := D_i (b_i - sum right of the diagonal).
    IluForward,   ///< x_i := b_i - sum left of the diagonal (unit L).
    IluBackward,  ///< x_i := (b_i - sum right of the diagonal) / pivot_i.
};

/// The schedule of one sweep of one factor for a pool of a given size.
class TriangularSchedule {
public:
    TriangularSchedule();
    TriangularSchedule(const TriangularSchedule&) = delete;
    TriangularSchedule& operator=(const TriangularSchedule&) = delete;
    ~TriangularSchedule();

    /// How the rows are shared among the workers. Rows are grouped by level
    /// (a row's level is one more than the highest level it depends on), so
    /// the rows of one level are independent. ByLevel cuts every level into
    /// equal contiguous pieces, run level by level in lock-step. ByRows
    /// gives each worker the rows of one contiguous block of rows (a worker
    /// then reads only its own block and those before it, going forward: a
    /// pipeline, fast where levels cross all the blocks, as on grids in
    /// natural order); the block runs in pieces ordered so that the rows the
    /// next blocks read come out early and the rows that read the blocks
    /// before come after what they read. Cheaper takes the one a model of
    /// the run finds faster.
    enum class Cut { Cheaper, ByLevel, ByRows };

    /// Builds the schedule of the sweep over F for `workers` workers (the
    /// pivots only for `IluBackward`). False, with no schedule, when F fails
    /// a check of the serial sweep (a column outside 1..rows, a missing
    /// diagonal, pivots too short): the serial sweep then reports it; false
    /// too for a forced cut whose waits could not all be met, and for a
    /// worker's share beyond 2^31 entries (the serial sweep then runs).
    bool build(const SparseMatrix& F, Sweep kind, const DVector* pivots, int workers,
               Cut cut = Cut::Cheaper);
    /// `build` in three steps, so that the copying of the streams can run
    /// on a pool: `plan` (as `build`, without the streams; true when
    /// `build` would succeed), then `fill` of every stream 1..workers (any
    /// order, each once, different streams at the same time), then
    /// `finish`, which makes the schedule usable.
    bool plan(const SparseMatrix& F, Sweep kind, const DVector* pivots, int workers,
              Cut cut = Cut::Cheaper);
    void fill(int stream);
    void finish();
    /// The workers of a plan that awaits its streams (0 when there is none).
    int planned_workers() const;
    void clear();
    /// The factor scheduled, or null.
    const SparseMatrix* source() const { return source_; }
    int worker_count() const { return workers_; }
    int32_t levels() const { return levels_; }
    /// The cut taken by the last build.
    Cut cut() const { return chosen_cut_; }

    /// x := the sweep of b on the pool, which must have `worker_count`
    /// workers ("TRIANGULAR SCHEDULE FOR ANOTHER POOL"; a one-worker schedule
    /// runs on the calling thread). b must have the factor's rows ("VECTOR
    /// LENGTH ERROR"); x is sized like b and may be b.
    void run(DVector& x, const DVector& b, ServiceThreadVector* pool) const;
    /// x := the same sweep on the calling thread alone: the streams' pieces
    /// in an order that meets every wait, each row formed as `run` forms it.
    void run_serial(DVector& x, const DVector& b) const;

    /// One worker's rows in running order and what it waits for. Public for
    /// the job function only.
    struct Stream {
        std::vector<int32_t> row;        ///< Row numbers, piece by piece.
        std::vector<double> scale;       ///< D_i or pivot_i per row (unused: 1).
        std::vector<int32_t> start;      ///< Entry range of each row; one more closes.
        std::vector<int32_t> column;     ///< Dependency columns, in stored order.
        std::vector<double> value;       ///< Their values.
        std::vector<int32_t> piece_end;  ///< End in `row` of piece k (index k; 0 at 0).
        std::vector<int32_t> wait_end;   ///< End in `wait` of piece k's waits (index k).
        std::vector<int32_t> wait;       ///< Pairs (worker, pieces finished) to wait for.
    };
    /// A worker's count of finished pieces, alone on its cache line, and
    /// how many waiters sleep on it.
    struct alignas(64) Progress {
        std::atomic<int32_t> pieces{0};
        mutable std::atomic<int32_t> sleepers{0};
    };
    /// Waits until p has finished `need` pieces; the count it saw. It spins
    /// for a short while, then yields its core for a while, then sleeps
    /// until `finish_piece` wakes it: no wait burns a core without bound.
    static int32_t wait_for(const Progress& p, int32_t need);
    /// Publishes `pieces` finished pieces and wakes the waiters asleep on p.
    static void finish_piece(Progress& p, int32_t pieces);

    Sweep kind = Sweep::IcForward;
    std::vector<Stream> streams;  ///< Index 1..workers.
    std::vector<int> order;       ///< Streams in the order threads take them (index 1..workers).
    std::unique_ptr<Progress[]> progress;

private:
    struct Plan;
    std::unique_ptr<Plan> plan_;            ///< Between `plan` and `finish`.
    const SparseMatrix* source_ = nullptr;  ///< Not owned.
    int workers_ = 0;
    int32_t levels_ = 0;
    Cut chosen_cut_ = Cut::ByLevel;
};

}  // namespace sparse_precond
