// Snapshots and sweep schedules of the iterative solver.

#include "toolkit/SparseCGKernels.h"

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "containers/DVector.h"
#include "containers/DVectorParallel.h"
#include "containers/LDVector.h"
#include "runtime/ServiceThread.h"
#include "runtime/ThreadContext.h"
#include "toolkit/Preconditioner.h"
#include "toolkit/PreconditionerRows.h"
#include "toolkit/SparseMatrix.h"

using sparse_precond::Sweep;
using sparse_precond::TriangularSchedule;

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

bool SparseCGKernels::Choice::use_pool() const {
    if (calls == 0) return true;
    if (calls == 1) return false;
    const bool pool_faster = pool_s <= serial_s;
    // The other form's turn to be timed again.
    if (calls == next_retime) return !pool_faster;
    return pool_faster;
}

void SparseCGKernels::Choice::record(bool pooled, double seconds) {
    double& kept = pooled ? pool_s : serial_s;
    if (calls < 2 || calls == next_retime) {
        const bool was_pool_faster = pool_s <= serial_s;
        kept = seconds;
        if (calls < 2) {
            interval = retime;
        } else if ((pool_s <= serial_s) == was_pool_faster) {
            interval = std::min(2 * interval, retime_limit);  // the other form lost again
        } else {
            interval = retime;  // the forms changed places
        }
        // A retime costs what the loser takes beyond the winner: spaced by
        // their ratio, retimes cost about a 64th of the run however far
        // apart the forms are.
        const double winner = std::min(pool_s, serial_s), loser = std::max(pool_s, serial_s);
        if (calls >= 1 && winner > 0) {
            const double spaced = 64 * (loser / winner - 1);
            interval =
                std::max(interval,
                         static_cast<int64_t>(std::min(spaced, static_cast<double>(retime_limit))));
        }
        next_retime = calls + interval;
    } else {
        // The form in use is timed on every call, so that a load that slows
        // it shows when the other is timed next; a single late call (a
        // worker that lost its core for a moment) counts at most 4 times.
        kept = 0.9 * kept + 0.1 * std::min(seconds, 4 * kept);
    }
    ++calls;
}

void SparseCGKernels::begin_solve() {
    for (auto& c : copies_) c.clear();
    for (bool& r : refused_) r = false;
    in_solve_ = true;
}

void SparseCGKernels::end_solve() {
    for (auto& c : copies_) c.clear();
    in_solve_ = false;
}

void SparseCGKernels::factor_changed() {
    // The factor whose rows were freed is gone or refactored in place.
    released_ = nullptr;
    forward_.clear();
    backward_.clear();
    schedule_refused_[0] = schedule_refused_[1] = false;
    choice_[0] = choice_[1] = Choice();
    // The block-inverse matrix may have been rebuilt as well.
    copies_[2].clear();
    refused_[2] = false;
    transposed_.clear();
    transposed_refused_ = false;
    // A new factor is built while the old snapshot storage would sit idle
    // beside it (the matrix changes when it is factored again): it goes too
    // and is made afresh at the next product.
    for (auto& c : copies_) c.release();
}

bool SparseCGKernels::transposed_product(const SparseMatrix& P, const DVector& x, DVector& y,
                                         ServiceThreadVector* pool) {
    if (!in_solve_ || transposed_refused_ || x.length != P.rows) return false;
    if (transposed_.source() != &P && !transposed_.build(P)) {
        transposed_refused_ = true;
        return false;
    }
    transposed_.mtvthread(y, x, pool);
    return true;
}

bool SparseCGKernels::product(const SparseMatrix& M, const DVector& x, DVector& y,
                              ServiceThreadVector* pool, const SparseMatrix* A,
                              const SparseMatrix* AT, const SparseMatrix* P) {
    if (!in_solve_ || x.length != M.columns) return false;
    int slot = -1;
    if (&M == A)
        slot = 0;
    else if (&M == AT)
        slot = 1;
    else if (&M == P)
        slot = 2;
    if (slot < 0 || refused_[slot]) return false;
    CompressedRows& copy = copies_[slot];
    if (copy.source() != &M && !copy.build(M, pool)) {
        refused_[slot] = true;
        return false;
    }
    try {
        copy.mvthread(y, x, pool);
    } catch (...) {
        // As the row kernel does: the operands go to the output file.
        FILE* out = current_context()->out;
        if (out) {
            x.print(out, "S", 10, 10);
            y.print(out, "D", 10, 10);
        }
        throw;
    }
    return true;
}

bool SparseCGKernels::scaled_product_dot(const SparseMatrix& A, DVector& q, const DVector& p,
                                         const DVector* d, ServiceThreadVector* pool, double& dot) {
    const int32_t n = A.rows;
    if (!in_solve_ || refused_[0] || A.columns != n || p.length != n || (d && d->length != n) ||
        &q == &p || &q == d)
        return false;
    if (parallel::splits(pool) && pool->workers > parallel::max_workers) return false;
    CompressedRows& copy = copies_[0];
    if (copy.source() != &A && !copy.build(A, pool)) {
        refused_[0] = true;
        return false;
    }
    dot = copy.scaled_product_dot(q, p, d, pool);
    return true;
}

namespace {

/// A factor whose rows give no worker a worker's worth: its sweeps stay
/// serial (the same values), and no schedule is planned for it.
bool too_small(const SparseMatrix& F, const ServiceThreadVector* pool) {
    return pool->runs_inline(F.rows, service_grain::rows);
}

}  // namespace

const TriangularSchedule* SparseCGKernels::schedule(TriangularSchedule& s, const SparseMatrix& F,
                                                    Sweep kind, const DVector* pivots,
                                                    int workers) {
    const bool is_forward = &s == &forward_;
    bool& refused = schedule_refused_[is_forward ? 0 : 1];
    if (s.source() == &F && s.kind == kind && s.worker_count() == workers) return &s;
    if (refused) return nullptr;
    if (!s.build(F, kind, pivots, workers)) {
        refused = true;
        return nullptr;
    }
    return &s;
}

bool SparseCGKernels::sweep(TriangularSchedule& s, const SparseMatrix& F, Sweep kind,
                            const DVector* pivots, DVector& x, const DVector& b,
                            ServiceThreadVector* pool) {
    // The streams wait on one another: on a worker of the pool itself they
    // could only run one after another, so the serial sweep serves there.
    if (!in_solve_ || !parallel::splits(pool) || pool->is_own_worker() || b.length != F.rows ||
        too_small(F, pool))
        return false;
    if (released_ == &F &&
        !(s.source() == &F && s.kind == kind && s.worker_count() == pool->workers))
        restore_factor_rows();
    const TriangularSchedule* ready = schedule(s, F, kind, pivots, pool->workers);
    if (!ready) return false;
    Choice& choice = choice_[&s == &forward_ ? 0 : 1];
    const bool pooled = choice.use_pool();
    const auto start = Clock::now();
    if (pooled) {
        if (&x != &b && x.length != b.length) x.resize(b.length, b.limit);
        ready->run(x, b, pool);
    } else if (released_ == &F) {
        ready->run_serial(x, b);
    } else if (kind == Sweep::IcForward) {
        sparse_precond::ic_forward(F, x, b);
    } else {
        sparse_precond::ic_backward(F, x, b);
    }
    choice.record(pooled, seconds_since(start));
    return true;
}

namespace {

/// The two incomplete Cholesky schedules, planned side by side on two
/// workers.
struct BuildJob {
    TriangularSchedule* schedule[2] = {};
    Sweep kind[2] = {Sweep::IcForward, Sweep::IcBackward};
    const SparseMatrix* factor = nullptr;
    int workers = 0;
    bool planned[2] = {};
    int filling = 0;  ///< The schedule whose streams `fill_job` copies.
};

int plan_job(void* record, int32_t first, int32_t last, int32_t, ThreadIndex) {
    auto* job = static_cast<BuildJob*>(record);
    for (int32_t k = first; k <= last; ++k) {
        job->planned[k - 1] =
            job->schedule[k - 1]->plan(*job->factor, job->kind[k - 1], nullptr, job->workers);
    }
    return 0;
}

/// Worker w copies stream w of the schedule being filled.
int fill_job(void* record, int32_t, int32_t, int32_t worker, ThreadIndex) {
    auto* job = static_cast<BuildJob*>(record);
    job->schedule[job->filling]->fill(worker);
    return 0;
}

}  // namespace

void SparseCGKernels::prepare_ic(const SparseMatrix& F, ServiceThreadVector* pool) {
    if (!in_solve_ || !parallel::splits(pool) || pool->is_own_worker() || too_small(F, pool))
        return;
    const int workers = pool->workers;
    auto stale = [&](const TriangularSchedule& s, Sweep kind, bool refused) {
        return !refused && !(s.source() == &F && s.kind == kind && s.worker_count() == workers);
    };
    // Only when both are due: one alone is built where it is first used.
    if (!stale(forward_, Sweep::IcForward, schedule_refused_[0]) ||
        !stale(backward_, Sweep::IcBackward, schedule_refused_[1]))
        return;
    // The plans read the rows.
    if (released_ == &F) restore_factor_rows();
    BuildJob job;
    job.schedule[0] = &forward_;
    job.schedule[1] = &backward_;
    job.factor = &F;
    job.workers = workers;
    pool->parallel_service(plan_job, &job, 2, "TriangularSchedule::plan");
    // The streams, copies of the factor's halves in the order they run,
    // are the larger part of the work: every worker copies one of each. One
    // schedule at a time, finished (its plan freed) before the other's
    // streams are made, so that both plans and both copies are never held
    // at once.
    for (int k = 0; k < 2; ++k) {
        if (!job.planned[k]) continue;
        job.filling = k;
        pool->parallel_service(fill_job, &job, workers, "TriangularSchedule::fill");
        job.schedule[k]->finish();
    }
    schedule_refused_[0] = !job.planned[0];
    schedule_refused_[1] = !job.planned[1];
}

bool SparseCGKernels::ic_forward(const SparseMatrix& F, DVector& x, const DVector& b,
                                 ServiceThreadVector* pool) {
    prepare_ic(F, pool);
    return sweep(forward_, F, Sweep::IcForward, nullptr, x, b, pool);
}

bool SparseCGKernels::ic_backward(const SparseMatrix& F, DVector& x, const DVector& b,
                                  ServiceThreadVector* pool) {
    prepare_ic(F, pool);
    return sweep(backward_, F, Sweep::IcBackward, nullptr, x, b, pool);
}

bool SparseCGKernels::ilu_solve(SparseMatrix& F, DVector& x, const DVector& pivots,
                                const DVector& b, ServiceThreadVector* pool) {
    if (!in_solve_ || !parallel::splits(pool) || pool->is_own_worker() || b.length != F.rows ||
        pivots.length < F.rows || too_small(F, pool))
        return false;
    const int workers = pool->workers;
    const bool fresh = forward_.source() != &F || forward_.kind != Sweep::IluForward;
    if (!schedule(forward_, F, Sweep::IluForward, nullptr, workers) ||
        !schedule(backward_, F, Sweep::IluBackward, &pivots, workers))
        return false;
    if (fresh) {
        // The positions the serial solve records on every call; the factor
        // does not change until the schedules are dropped, nor do they.
        NVector& diag = F.diagonal_position;
        if (diag.length != F.rows) diag.resize(F.rows, -1);
        for (int32_t i = 1; i <= F.rows; ++i)
            precond_rows::store_position(diag, i, precond_rows::diagonal_of(F.row[i], i));
    }
    Choice& choice = choice_[0];
    const bool pooled = choice.use_pool();
    const auto start = Clock::now();
    if (pooled) {
        if (&x != &b && x.length != b.length) x.resize(b.length, b.limit);
        forward_.run(x, b, pool);
        backward_.run(x, x, pool);
    } else {
        sparse_precond::ilu_solve(F, x, pivots, b);
    }
    choice.record(pooled, seconds_since(start));
    return true;
}

namespace sparse_precond_release {

/// Each row of the schedule's streams with its entry range, by row number.
template <class Visit>
void for_rows(const TriangularSchedule& s, Visit&& visit) {
    for (int w = 1; w <= s.worker_count(); ++w) {
        const TriangularSchedule::Stream& st = s.streams[static_cast<size_t>(w)];
        for (size_t r = 0; r < st.row.size(); ++r) visit(st, r, st.row[r]);
    }
}

}  // namespace sparse_precond_release

void SparseCGKernels::release_factor_rows(SparseMatrix& F) {
    using sparse_precond_release::for_rows;
    if (released_ == &F) return;
    if (released_) restore_factor_rows();
    const int W = forward_.worker_count();
    if (forward_.source() != &F || backward_.source() != &F || forward_.kind != Sweep::IcForward ||
        backward_.kind != Sweep::IcBackward || W < 1 || backward_.worker_count() != W)
        return;
    // Every row must come back as it is: once in each schedule, with its
    // diagonal where the schedules put it and nothing else beside the two
    // parts they hold.
    std::vector<int32_t> lower(static_cast<size_t>(F.rows) + 1, -1);
    bool whole = true;
    int64_t seen = 0;
    for_rows(forward_, [&](const TriangularSchedule::Stream& st, size_t r, int32_t i) {
        if (i < 1 || i > F.rows || lower[i] >= 0) {
            whole = false;
            return;
        }
        lower[i] = st.start[r + 1] - st.start[r];
        ++seen;
    });
    if (!whole || seen != F.rows) return;
    seen = 0;
    for_rows(backward_, [&](const TriangularSchedule::Stream& st, size_t r, int32_t i) {
        if (!whole || i < 1 || i > F.rows || lower[i] < 0) {
            whole = false;
            return;
        }
        const LDVector& row = F.row[i];
        const int32_t d = lower[i] + 1;
        const int32_t upper = st.start[r + 1] - st.start[r];
        if (row.length != d + upper || row.index[d] != i) whole = false;
        lower[i] = -1;  // met once
        ++seen;
    });
    if (!whole || seen != F.rows) return;
    for (int32_t i = 1; i <= F.rows; ++i) F.row[i].release();
    released_ = &F;
#if defined(__GLIBC__)
    // The rows were small heap blocks side by side: handed back now, their
    // pages serve what the solve maps next (the matrix snapshot) instead of
    // staying resident on the heap's free lists.
    malloc_trim(0);
#endif
}

void SparseCGKernels::restore_factor_rows() {
    using sparse_precond_release::for_rows;
    if (!released_) return;
    SparseMatrix& F = *released_;
    released_ = nullptr;
    std::vector<int32_t> lower(static_cast<size_t>(F.rows) + 1, 0);
    for_rows(forward_, [&](const TriangularSchedule::Stream& st, size_t r, int32_t i) {
        lower[i] = st.start[r + 1] - st.start[r];
    });
    for_rows(backward_, [&](const TriangularSchedule::Stream& st, size_t r, int32_t i) {
        const int32_t d = lower[i] + 1;
        const int32_t upper = st.start[r + 1] - st.start[r];
        LDVector& row = F.row[i];
        row.create(d + upper, d + upper);
        row.index[d] = i;
        row.value[d] = st.scale[r];
        for (int32_t k = 0; k < upper; ++k) {
            row.index[d + 1 + k] = st.column[static_cast<size_t>(st.start[r] + k)];
            row.value[d + 1 + k] = st.value[static_cast<size_t>(st.start[r] + k)];
        }
    });
    for_rows(forward_, [&](const TriangularSchedule::Stream& st, size_t r, int32_t i) {
        LDVector& row = F.row[i];
        for (int32_t k = 0; k < lower[i]; ++k) {
            row.index[1 + k] = st.column[static_cast<size_t>(st.start[r] + k)];
            row.value[1 + k] = st.value[static_cast<size_t>(st.start[r] + k)];
        }
    });
}
