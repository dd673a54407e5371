// Level schedules of the triangular sweeps and their worker-pool run.

#include "toolkit/PreconditionerSchedule.h"

#include <sched.h>

#include <algorithm>
#include <chrono>

#include "containers/DVector.h"
#include "containers/LDVector.h"
#include "runtime/ErrorEntries.h"
#include "runtime/ServiceThread.h"
#include "runtime/TraceStack.h"
#include "toolkit/PreconditionerRows.h"
#include "toolkit/SparseMatrix.h"

using ext = long double;

namespace sparse_precond {

namespace {

using Schedule = TriangularSchedule;

/// Waits until worker `p` has finished `need` levels. A waiter never sleeps:
/// one woken from a sleep comes back late, makes its own next level late for
/// the workers that wait on it, and soon every level costs a wake-up. It
/// spins, and after about 50 microseconds also yields its core on every
/// round, so that when workers outnumber free cores the one it waits for
/// gets to run.
void wait_slowly(const Schedule::Progress& p, int32_t need) {
    const auto patient = std::chrono::steady_clock::now() + std::chrono::microseconds(50);
    bool yielding = false;
    for (unsigned spins = 1;; ++spins) {
        __builtin_ia32_pause();
        if (p.level.load(std::memory_order_acquire) >= need) return;
        if (yielding) {
            sched_yield();
        } else if ((spins & 63) == 0) {
            yielding = std::chrono::steady_clock::now() >= patient;
        }
    }
}

inline void wait_for(const Schedule::Progress& p, int32_t need) {
    if (p.level.load(std::memory_order_acquire) >= need) return;
    wait_slowly(p, need);
}

/// Publishes worker w's finished level.
inline void finish_level(Schedule::Progress& p, int32_t level) {
    p.level.store(level, std::memory_order_release);
}

/// Worker w's rows: each row's sum exactly as the serial sweep forms it.
template <Sweep K>
void run_stream(const Schedule& s, int w, double* x, const double* b) {
    const Schedule::Stream& st = s.streams[w];
    Schedule::Progress* progress = s.progress.get();
    const int32_t* row = st.row.data();
    const double* scale = st.scale.data();
    const int64_t* start = st.start.data();
    const int32_t* column = st.column.data();
    const double* value = st.value.data();
    const int32_t* wait = st.wait.data();
    int32_t r = 0;
    int32_t q = 0;
    int64_t p = 0;
    const int32_t levels = s.levels();
    for (int32_t l = 1; l <= levels; ++l) {
        for (const int32_t wend = st.wait_end[l]; q < wend; q += 2) {
            wait_for(progress[wait[q]], wait[q + 1]);
        }
        for (const int32_t rend = st.piece_end[l]; r < rend; ++r) {
            const int32_t i = row[r];
            ext sum = 0;
            for (const int64_t end = start[r + 1]; p < end; ++p) sum += value[p] * x[column[p]];
            if constexpr (K == Sweep::IcForward || K == Sweep::IcBackward) {
                x[i] = static_cast<double>(scale[r] * (b[i] - sum));
            } else if constexpr (K == Sweep::IluForward) {
                x[i] = static_cast<double>(b[i] - sum);
            } else {
                x[i] = static_cast<double>((b[i] - sum) / scale[r]);
            }
        }
        finish_level(progress[w], l);
    }
}

struct SweepJob {
    const Schedule* schedule = nullptr;
    double* x = nullptr;
    const double* b = nullptr;
};

int sweep_job(void* record, int32_t, int32_t, int32_t worker, ThreadIndex) {
    const auto* job = static_cast<SweepJob*>(record);
    const Schedule& s = *job->schedule;
    switch (s.kind) {
        case Sweep::IcForward:
            run_stream<Sweep::IcForward>(s, worker, job->x, job->b);
            break;
        case Sweep::IcBackward:
            run_stream<Sweep::IcBackward>(s, worker, job->x, job->b);
            break;
        case Sweep::IluForward:
            run_stream<Sweep::IluForward>(s, worker, job->x, job->b);
            break;
        case Sweep::IluBackward:
            run_stream<Sweep::IluBackward>(s, worker, job->x, job->b);
            break;
    }
    return 0;
}

/// Row i's dependencies: columns start[i] .. start[i + 1] - 1 of `column`.
struct Dependencies {
    const int64_t* start;
    const int32_t* column;
};

/// Costs of the simulated run, in the time of one row with no entries: an
/// entry, a look at another worker's progress, and the hand-over when the
/// worker must wait for it (the other's store reaching this core, and the
/// lateness a lock-step front gathers from every worker's delays; set so
/// that the level cut of the 10^6 grid Laplacian takes what it was measured
/// to take on 15 workers).
constexpr double entry_cost = 0.5;
constexpr double look_cost = 10;
constexpr double handover_cost = 150;

/// The time the workers would take to run the schedule of a cut: each worker
/// runs its pieces in level order, a piece starting when the worker is free
/// and the levels it waits for are finished. Deterministic (a model, not a
/// clock), so the same factor always gets the same schedule.
template <class Piece>
double simulated_time(int32_t n, Schedule::Cut cut, int W, int32_t levels,
                      const std::vector<int32_t>& order, const Dependencies& deps,
                      const std::vector<int32_t>& level, Piece&& piece) {
    std::vector<int32_t> owner(static_cast<size_t>(n) + 1, 0);
    std::vector<int32_t> need(static_cast<size_t>(W) + 1, 0);
    std::vector<int32_t> waited((static_cast<size_t>(W) + 1) * (W + 1), 0);
    std::vector<int32_t> touched;
    std::vector<double> clock(static_cast<size_t>(W) + 1, 0);
    // Per worker, the levels of its pieces and when each finished.
    std::vector<std::vector<std::pair<int32_t, double>>> done(static_cast<size_t>(W) + 1);
    auto finished = [&](int o, int32_t l) {
        const auto& d = done[o];
        auto it = std::upper_bound(d.begin(), d.end(), std::make_pair(l, 1e300));
        return it == d.begin() ? 0.0 : std::prev(it)->second;
    };
    for (int32_t l = 1; l <= levels; ++l) {
        for (int w = 1; w <= W; ++w) {
            int64_t a = 0, e = 0;
            piece(cut, l, w, a, e);
            if (a == e) continue;
            double work = 0;
            for (int64_t k = a; k < e; ++k) {
                const int32_t i = order[k];
                owner[i] = w;
                work += 1 + entry_cost * static_cast<double>(deps.start[i + 1] - deps.start[i]);
                for (int64_t p = deps.start[i]; p < deps.start[i + 1]; ++p) {
                    const int32_t c = deps.column[p];
                    const int32_t o = owner[c];
                    if (o == w) continue;
                    if (need[o] == 0) touched.push_back(o);
                    need[o] = std::max(need[o], level[c]);
                }
            }
            double start = clock[w];
            for (int32_t o : touched) {
                int32_t& seen = waited[static_cast<size_t>(w) * (W + 1) + o];
                if (need[o] > seen) {
                    start += look_cost;
                    start = std::max(start, finished(o, need[o]) + handover_cost);
                    seen = need[o];
                }
                need[o] = 0;
            }
            touched.clear();
            clock[w] = start + work;
            done[w].emplace_back(l, clock[w]);
        }
    }
    return *std::max_element(clock.begin(), clock.end());
}

}  // namespace

TriangularSchedule::~TriangularSchedule() = default;

void TriangularSchedule::clear() {
    source_ = nullptr;
    workers_ = 0;
    levels_ = 0;
    streams.clear();
    progress.reset();
}

bool TriangularSchedule::build(const SparseMatrix& F, Sweep sweep, const DVector* pivots,
                               int workers, Cut cut) {
    TRACE("TriangularSchedule::build");
    clear();
    kind = sweep;
    const int32_t n = F.rows;
    const int W = std::max(workers, 1);
    const bool forward = sweep == Sweep::IcForward || sweep == Sweep::IluForward;
    const bool cholesky = sweep == Sweep::IcForward || sweep == Sweep::IcBackward;
    if (sweep == Sweep::IluBackward && (!pivots || pivots->length < n)) return false;

    // Each row's dependencies (columns and values of positions lo..hi, in
    // stored order) and its scale, with the checks of the serial sweeps. The
    // dependencies go to flat arrays: the passes below visit rows in level
    // order, and the rows' own blocks lie all over the heap.
    std::vector<int64_t> dep_start(static_cast<size_t>(n) + 2, 0);
    std::vector<int32_t> dep_col;
    std::vector<double> dep_val;
    dep_col.reserve(static_cast<size_t>(F.rows) * 4);
    dep_val.reserve(static_cast<size_t>(F.rows) * 4);
    std::vector<double> scale(static_cast<size_t>(n) + 1, 1.0);
    for (int32_t i = 1; i <= n; ++i) {
        int32_t lo = 0, hi = 0;
        const LDVector& r = F.row[i];
        if (r.length > 0 && (r.index[1] < 1 || r.index[r.length] > n)) return false;
        const int32_t d = precond_rows::diagonal_of(r, i);
        if (cholesky && d > r.length) return false;
        if (!cholesky && d > 65535) return false;
        if (forward) {
            lo = 1;
            hi = d - 1;
        } else {
            lo = d + 1;
            hi = r.length;
            // Backward rows may read only rows below them, which the serial
            // sweep has finished; columns out of order would read rows it has
            // not, an order no schedule could reproduce.
            for (int32_t p = lo; p <= hi; ++p) {
                if (r.index[p] <= i) return false;
            }
        }
        for (int32_t p = lo; p <= hi; ++p) {
            dep_col.push_back(r.index[p]);
            dep_val.push_back(r.value[p]);
        }
        dep_start[i + 1] = static_cast<int64_t>(dep_col.size());
        if (cholesky) scale[i] = r.value[d];
        if (sweep == Sweep::IluBackward) scale[i] = pivots->data[i];
    }
    const Dependencies deps{dep_start.data(), dep_col.data()};

    // Levels: one more than the highest level depended on.
    std::vector<int32_t> level(static_cast<size_t>(n) + 1, 0);
    int32_t levels = 0;
    for (int32_t k = 1; k <= n; ++k) {
        const int32_t i = forward ? k : n + 1 - k;
        int32_t lv = 0;
        for (int64_t p = dep_start[i]; p < dep_start[i + 1]; ++p)
            lv = std::max(lv, level[dep_col[p]]);
        level[i] = lv + 1;
        levels = std::max(levels, lv + 1);
    }

    // Rows by level, ascending within a level: level l's rows are places
    // first[l] .. first[l + 1] - 1 of `order`.
    std::vector<int32_t> first(static_cast<size_t>(levels) + 2, 0);
    for (int32_t i = 1; i <= n; ++i) ++first[level[i] + 1];
    for (int32_t l = 1; l <= levels + 1; ++l) first[l] += first[l - 1];
    std::vector<int32_t> order(static_cast<size_t>(n));
    {
        std::vector<int32_t> at(first.begin(), first.end());
        for (int32_t i = 1; i <= n; ++i) order[at[level[i]]++] = i;
    }

    // Worker w's piece of level l: places a..e of `order`. ByLevel cuts
    // every level into W equal pieces; ByRows gives each worker the rows of
    // one contiguous block of rows, so a worker reads only rows of its own
    // block and of blocks before it (after it, going backward): the workers
    // form a pipeline, each running ahead of the next without waiting for it.
    std::vector<int32_t> bound(static_cast<size_t>(W) + 2);
    for (int w = 1; w <= W + 1; ++w)
        bound[w] = 1 + static_cast<int32_t>(static_cast<int64_t>(n) * (w - 1) / W);
    auto piece = [&](Cut c, int32_t l, int w, int64_t& a, int64_t& e) {
        const int64_t base = first[l];
        const int64_t count = first[l + 1] - first[l];
        if (c == Cut::ByLevel) {
            a = base + count * (w - 1) / W;
            e = base + count * w / W;
            return;
        }
        const int32_t* begin = order.data() + base;
        const int32_t* end = begin + count;
        a = std::lower_bound(begin, end, bound[w]) - order.data();
        e = std::lower_bound(begin, end, bound[w + 1]) - order.data();
    };
    if (cut == Cut::Cheaper) {
        cut = W > 1 && simulated_time(n, Cut::ByRows, W, levels, order, deps, level, piece) <
                           simulated_time(n, Cut::ByLevel, W, levels, order, deps, level, piece)
                  ? Cut::ByRows
                  : Cut::ByLevel;
    }
    chosen_cut_ = cut;

    // The waits of a piece are the other workers' levels that hold the rows
    // it reads, less what the worker has already waited for.
    streams.assign(static_cast<size_t>(W) + 1, Stream());
    std::vector<int32_t> owner(static_cast<size_t>(n) + 1, 0);
    std::vector<int32_t> need(static_cast<size_t>(W) + 1, 0);
    std::vector<int32_t> waited((static_cast<size_t>(W) + 1) * (W + 1), 0);
    std::vector<int32_t> touched;
    for (int w = 1; w <= W; ++w) {
        Stream& st = streams[w];
        st.row.reserve(static_cast<size_t>(n / W + 1));
        st.scale.reserve(static_cast<size_t>(n / W + 1));
        st.start.reserve(static_cast<size_t>(n / W + 2));
        st.column.reserve(dep_col.size() / W + 16);
        st.value.reserve(dep_col.size() / W + 16);
        st.start.push_back(0);
        st.piece_end.assign(static_cast<size_t>(levels) + 1, 0);
        st.wait_end.assign(static_cast<size_t>(levels) + 1, 0);
    }
    for (int32_t l = 1; l <= levels; ++l) {
        for (int w = 1; w <= W; ++w) {
            Stream& st = streams[w];
            int64_t a = 0, e = 0;
            piece(cut, l, w, a, e);
            for (int64_t k = a; k < e; ++k) {
                const int32_t i = order[k];
                owner[i] = w;
                const int64_t p0 = dep_start[i], p1 = dep_start[i + 1];
                for (int64_t p = p0; p < p1; ++p) {
                    const int32_t c = dep_col[p];
                    const int32_t o = owner[c];
                    if (o == w) continue;
                    if (need[o] == 0) touched.push_back(o);
                    need[o] = std::max(need[o], level[c]);
                }
                st.row.push_back(i);
                st.scale.push_back(scale[i]);
                st.column.insert(st.column.end(), dep_col.begin() + p0, dep_col.begin() + p1);
                st.value.insert(st.value.end(), dep_val.begin() + p0, dep_val.begin() + p1);
                st.start.push_back(static_cast<int64_t>(st.column.size()));
            }
            for (int32_t o : touched) {
                int32_t& done = waited[static_cast<size_t>(w) * (W + 1) + o];
                if (need[o] > done) {
                    st.wait.push_back(o);
                    st.wait.push_back(need[o]);
                    done = need[o];
                }
                need[o] = 0;
            }
            touched.clear();
            st.piece_end[l] = static_cast<int32_t>(st.row.size());
            st.wait_end[l] = static_cast<int32_t>(st.wait.size());
        }
    }
    progress.reset(new Progress[static_cast<size_t>(W) + 1]);
    workers_ = W;
    levels_ = levels;
    source_ = &F;
    return true;
}

void TriangularSchedule::run(DVector& x, const DVector& b, ServiceThreadVector* pool) const {
    TRACE("TriangularSchedule::run");
    if (!source_) trap("TRIANGULAR SCHEDULE NOT BUILT");
    precond_rows::fit_solve(*source_, x, b);
    for (int w = 1; w <= workers_; ++w) progress[w].level.store(0, std::memory_order_relaxed);
    SweepJob job;
    job.schedule = this;
    job.x = x.data;
    job.b = b.data;
    if (workers_ == 1 || !pool) {
        sweep_job(&job, 1, 1, 1, 0);
        return;
    }
    // Posting the workers orders the resets above before their first read.
    pool->parallel_service(sweep_job, &job, workers_, "TriangularSchedule::run");
}

}  // namespace sparse_precond
