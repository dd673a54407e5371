// Cell loops on the run's worker pool; see CellBlocks.h.
#include "expr/CellBlocks.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include "control/PDEData.h"
#include "expr/Evaluator.h"
#include "expr/EvaluatorHooks.h"
#include "expr/EvaluatorPool.h"
#include "expr/Formulas.h"
#include "expr/Tree.h"
#include "runtime/FaultGuard.h"
#include "runtime/ServiceThread.h"
#include "runtime/ThreadContext.h"
#include "runtime/TraceStack.h"
#include "expr/Parameter.h"

namespace cell_blocks {

namespace {

/// The cells of one block on the workers, and what the workers leave for
/// the job thread: which cells are done, or the mark that some cell did
/// more than compute.
struct CellBlock {
    const CellLoop* loop = nullptr;
    const CellTest* visit = nullptr;
    const CellWork* work = nullptr;
    int first = 1;              ///< The block's first cell; job index i is cell first + i - 1.
    std::vector<uint8_t> done;  ///< The cell is visited and its results are in.
    /// A cell raised an error or took a fractional power of a negative
    /// number. Every worker stops when it is set.
    std::atomic<bool> irregular{false};
    std::atomic<unsigned> status{0};  ///< Evaluator status bits the workers raised.
};

/// Cells first..last of the block on one worker, with an evaluator of its
/// own bound to the loop's mesh, set and time.
int cell_worker(void* data, int32_t first, int32_t last, int32_t, ThreadIndex thread) {
    TRACE("cell_blocks::cell_worker");
    CellBlock& job = *static_cast<CellBlock*>(data);
    if (first > last) return 0;
    const CellLoop& loop = *job.loop;
    ThreadContext* ctx = current_context(thread);
    if (!ctx->evaluator_pool) EvaluatorPool::of_thread(*ctx).attach(loop.slot);
    QuietStreams quiet(ctx);
    BorrowedEvaluator held(*loop.mesh, loop.set, thread, loop.time);
    Evaluator& E = *held;
    E.problem = loop.slot;
    E.status = 0;
    CellScratch scratch;
    try {
        Platform::fault_guard(ctx, "cell_blocks::cell_worker", [&] {
            for (int i = first; i <= last; ++i) {
                if (job.irregular.load(std::memory_order_relaxed)) return;
                const int c = job.first + i - 1;
                if (!(*job.visit)(c)) continue;
                const size_t at = static_cast<size_t>(i - 1);
                const int powers = E.fractional_powers;
                (*job.work)(E, scratch, c, at);
                if (E.fractional_powers != powers) {
                    job.irregular.store(true, std::memory_order_relaxed);
                    return;
                }
                job.done[at] = 1;
            }
        });
    } catch (...) {
        job.irregular.store(true, std::memory_order_relaxed);
        return 0;
    }
    job.status.fetch_or(E.status, std::memory_order_relaxed);
    held.release();
    return 0;
}

}  // namespace

QuietStreams::QuietStreams(ThreadContext* ctx) : ctx_(ctx), out_(ctx->out), err_(ctx->err) {
    ctx->out = nullptr;
    ctx->err = nullptr;
}

QuietStreams::~QuietStreams() {
    ctx_->out = out_;
    ctx_->err = err_;
}

bool draws_random(const Tree* t) {
    if (!t) return false;
    if (t->op == TreeOp::randomf) return true;
    // A function body is out of sight of this walk.
    if (t->op == TreeOp::function && evaluator_hooks().function_body) return true;
    for (int i = 1; i <= 3; ++i)
        if (draws_random(t->leaf(i))) return true;
    return false;
}

bool draws_random(const treeVECTOR& list) {
    for (int i = 1; i <= list.count; ++i)
        if (draws_random(list[i])) return true;
    return false;
}

bool draws_random(const treeVECTOR2D& rows) {
    for (int i = 1; i <= rows.count; ++i)
        if (draws_random(rows[i])) return true;
    return false;
}

bool definitions_draw_random(PDEData& problem) {
    if (const Formulas* f = problem.formulas) {
        if (draws_random(f->initial_value_trees) || draws_random(f->initial_rate_trees) ||
            draws_random(f->initial_values) || draws_random(f->initial_rates))
            return true;
    }
    if (const Parameter* table = problem.definitions) {
        for (int k = 1; k <= table->count; ++k) {
            const ParameterRecord& r = table->record(k);
            if (draws_random(r.definition) || draws_random(r.compartment0) ||
                draws_random(r.by_region) || draws_random(r.by_layer) ||
                draws_random(r.by_layer_region) || draws_random(r.by_compartment) ||
                draws_random(r.elements) || draws_random(r.rows) || draws_random(r.region_elements))
                return true;
            for (int j = 1; j <= r.region_rows.count; ++j)
                if (draws_random(r.region_rows[j])) return true;
        }
    }
    return false;
}

int block_size(int cells, size_t per_cell) {
    return static_cast<int>(std::clamp<size_t>((size_t{1} << 22) / std::max<size_t>(per_cell, 1), 1,
                                               static_cast<size_t>(std::max(cells, 1))));
}

int on_workers(const CellLoop& loop, int block, const CellTest& visit, const CellWork& work,
               const std::function<void(int c, size_t at)>& take,
               const std::function<void()>& between) {
    CellBlock job;
    job.loop = &loop;
    job.visit = &visit;
    job.work = &work;
    job.done.resize(static_cast<size_t>(block));
    int last = 0;
    for (int first = 1; first <= loop.cells; first += block) {
        const int count = std::min(block, loop.cells - first + 1);
        job.first = first;
        std::fill(job.done.begin(), job.done.end(), 0);
        loop.problem->workers->chunked_service(cell_worker, &job, count, loop.label,
                                               service_grain::cells);
        if (job.irregular.load()) return -1;
        for (int i = 1; i <= count; ++i) {
            const size_t at = static_cast<size_t>(i - 1);
            if (!job.done[at]) continue;
            take(first + i - 1, at);
            last = first + i - 1;
        }
        if (between) between();
    }
    if (loop.status) *loop.status |= static_cast<uint8_t>(job.status.load());
    return last;
}

}  // namespace cell_blocks
