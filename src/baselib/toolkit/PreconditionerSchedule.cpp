// Level schedules of the triangular sweeps and their worker-pool run.

#include "toolkit/PreconditionerSchedule.h"

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>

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

/// The slow part of `TriangularSchedule::wait_for`. A waiter first spins:
/// one woken from a sleep comes back late, makes its own next piece late for
/// the workers that wait on it, and soon every piece costs a wake-up. After
/// about 50 microseconds it also yields its core on every round, so that
/// when workers outnumber free cores the one it waits for gets to run; after
/// about a millisecond the wait is long anyway (that worker has lost its
/// core, or the run has no work for this one), and it sleeps until woken.
int32_t wait_slowly(const Schedule::Progress& p, int32_t need) {
    const auto start = std::chrono::steady_clock::now();
    const auto patient = start + std::chrono::microseconds(50);
    const auto sleepy = start + std::chrono::microseconds(1000);
    bool yielding = false;
    for (unsigned spins = 1;; ++spins) {
        __builtin_ia32_pause();
        const int32_t now = p.pieces.load(std::memory_order_acquire);
        if (now >= need) return now;
        if (yielding) {
            sched_yield();
            if ((spins & 15) == 0 && std::chrono::steady_clock::now() >= sleepy) break;
        } else if ((spins & 63) == 0) {
            yielding = std::chrono::steady_clock::now() >= patient;
        }
    }
    for (;;) {
        // Counted before the last look, and the publisher looks at the
        // count after its store (both sequentially consistent): either this
        // look sees the new count or the publisher sees a sleeper.
        p.sleepers.fetch_add(1, std::memory_order_seq_cst);
        const int32_t now = p.pieces.load(std::memory_order_seq_cst);
        if (now < need) p.pieces.wait(now, std::memory_order_acquire);
        p.sleepers.fetch_sub(1, std::memory_order_relaxed);
        if (now >= need) return now;
    }
}

/// Rows ahead whose b and x lines are fetched early: a piece's rows lie on
/// many lines of the vectors, which no hardware stream prefetch follows.
constexpr int32_t prefetch_ahead = 24;

/// Rows r .. rend - 1 of a stream, each sum exactly as the serial sweep
/// forms it; p is the stream's entry cursor.
template <Sweep K>
void run_rows(const Schedule::Stream& st, int32_t r, int32_t rend, int32_t& p, double* x,
              const double* b) {
    const int32_t* row = st.row.data();
    const double* scale = st.scale.data();
    const int32_t* start = st.start.data();
    const int32_t* column = st.column.data();
    const double* value = st.value.data();
    const int32_t last = static_cast<int32_t>(st.row.size()) - 1;
    for (; r < rend; ++r) {
        const int32_t i = row[r];
        const int32_t f = row[std::min(r + prefetch_ahead, last)];
        __builtin_prefetch(b + f);
        __builtin_prefetch(x + f, 1);
        ext sum = 0;
        for (const int32_t end = start[r + 1]; p < end; ++p) sum += value[p] * x[column[p]];
        if constexpr (K == Sweep::IcForward || K == Sweep::IcBackward) {
            x[i] = static_cast<double>(scale[r] * (b[i] - sum));
        } else if constexpr (K == Sweep::IluForward) {
            x[i] = static_cast<double>(b[i] - sum);
        } else {
            x[i] = static_cast<double>((b[i] - sum) / scale[r]);
        }
    }
}

/// Worker w's rows: each row's sum exactly as the serial sweep forms it.
template <Sweep K>
void run_stream(const Schedule& s, int w, double* x, const double* b) {
    const Schedule::Stream& st = s.streams[w];
    Schedule::Progress* progress = s.progress.get();
    const int32_t* wait = st.wait.data();
    const int32_t pieces = static_cast<int32_t>(st.piece_end.size()) - 1;
    // The counts seen of the others: a wait already met by an earlier look
    // costs no read of a line another core keeps writing.
    std::vector<int32_t> seen(static_cast<size_t>(s.worker_count()) + 1, 0);
    int32_t r = 0;
    int32_t q = 0;
    int32_t p = 0;
    for (int32_t k = 1; k <= pieces; ++k) {
        for (const int32_t wend = st.wait_end[k]; q < wend; q += 2) {
            const int32_t o = wait[q], need = wait[q + 1];
            if (seen[o] < need) seen[o] = Schedule::wait_for(progress[o], need);
        }
        const int32_t rend = st.piece_end[k];
        run_rows<K>(st, r, rend, p, x, b);
        r = rend;
        Schedule::finish_piece(progress[w], k);
    }
}

/// All streams on one thread: passes over the streams in the schedule's
/// order, each running a stream's pieces while their waits are met.
template <Sweep K>
void run_streams_serially(const Schedule& s, double* x, const double* b) {
    const int W = s.worker_count();
    std::vector<int32_t> done(static_cast<size_t>(W) + 1, 0), r(done), q(done), p(done);
    int left = 0;  // streams with pieces still to run
    for (int w = 1; w <= W; ++w) left += s.streams[static_cast<size_t>(w)].piece_end.size() > 1;
    while (left > 0) {
        bool moved = false;
        for (int k = 1; k <= W; ++k) {
            const int w = s.order[static_cast<size_t>(k)];
            const Schedule::Stream& st = s.streams[static_cast<size_t>(w)];
            const int32_t pieces = static_cast<int32_t>(st.piece_end.size()) - 1;
            if (done[w] >= pieces) continue;
            while (done[w] < pieces) {
                const int32_t piece = done[w] + 1;
                bool ready = true;
                for (int32_t at = q[w]; at < st.wait_end[piece] && ready; at += 2)
                    ready = done[st.wait[at]] >= st.wait[at + 1];
                if (!ready) break;
                q[w] = st.wait_end[piece];
                run_rows<K>(st, r[w], st.piece_end[piece], p[w], x, b);
                r[w] = st.piece_end[piece];
                done[w] = piece;
                moved = true;
            }
            if (done[w] >= pieces) --left;
        }
        // A schedule whose waits cannot all be met is refused when planned.
        if (!moved && left > 0) trap("TRIANGULAR SCHEDULE WAITS NEVER MET");
    }
}

struct SweepJob {
    const Schedule* schedule = nullptr;
    double* x = nullptr;
    const double* b = nullptr;
    /// Streams taken so far. A pool thread takes the next stream in the
    /// schedule's order when it arrives, not the one of its own number: a
    /// thread that starts late (its core lent to another process) then runs
    /// a stream that would wait longest anyway, or none, instead of holding
    /// up all the streams after its own.
    std::atomic<int> taken{0};
};

int sweep_job(void* record, int32_t, int32_t, int32_t, ThreadIndex) {
    auto* job = static_cast<SweepJob*>(record);
    const Schedule& s = *job->schedule;
    // A thread that finishes its stream takes the next one left: where only
    // some of the pool's threads have a core, those run all the streams in
    // turn. Streams wait only for streams taken before them (row cut) or for
    // streams some thread of the pool will take (level cut), never for one
    // that no thread is left to take.
    for (int k; (k = job->taken.fetch_add(1) + 1) <= s.worker_count();) {
        const int worker = s.order[static_cast<size_t>(k)];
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
    }
    return 0;
}

/// Row i's dependencies: columns start[i] .. start[i + 1] - 1 of `column`.
struct Dependencies {
    const int64_t* start;
    const int32_t* column;
};

/// Every worker's rows in running order, cut into pieces: worker w's rows
/// start at rows[begin[w]], its piece k ends before rows[ends[w][k - 1]]
/// (its last piece's end closes its range: the row cut lays the blocks out
/// in the sweep's order, not the workers').
struct Assignment {
    std::vector<int32_t> rows;
    std::vector<int64_t> begin;
    std::vector<std::vector<int64_t>> ends;

    void reset(int W, int32_t n) {
        rows.clear();
        rows.reserve(static_cast<size_t>(n));
        begin.assign(static_cast<size_t>(W) + 2, 0);
        ends.assign(static_cast<size_t>(W) + 1, {});
    }
};

/// What each piece waits for: pairs (worker, pieces finished), those of
/// worker w's piece k at list[w][end[w][k - 1] .. end[w][k] - 1] (end[w][0] = 0).
struct Waits {
    std::vector<std::vector<int32_t>> list;
    std::vector<std::vector<int32_t>> end;
};

/// Where a row runs: its worker, its piece there and its place in the
/// assignment's rows.
struct Place {
    int32_t owner = 0;
    int32_t piece = 0;
    int32_t at = 0;
};

/// The waits of every piece: the other workers' pieces that hold the rows it
/// reads, less what the worker has already waited for. False when a row
/// reads a row of its own worker that runs after it (no order of the
/// worker's run could then give the serial result).
bool find_waits(int32_t n, int W, const Assignment& a, const Dependencies& deps,
                std::vector<Place>& place, Waits& out) {
    place.assign(static_cast<size_t>(n) + 1, Place());
    for (int w = 1; w <= W; ++w) {
        int64_t r = a.begin[w];
        for (size_t k = 0; k < a.ends[w].size(); ++k)
            for (; r < a.ends[w][k]; ++r) {
                Place& at = place[a.rows[static_cast<size_t>(r)]];
                at.owner = w;
                at.piece = static_cast<int32_t>(k) + 1;
                at.at = static_cast<int32_t>(r);
            }
    }
    out.list.assign(static_cast<size_t>(W) + 1, {});
    out.end.assign(static_cast<size_t>(W) + 1, {});
    std::vector<int32_t> need(static_cast<size_t>(W) + 1, 0);
    std::vector<int32_t> waited(static_cast<size_t>(W) + 1, 0);
    std::vector<int32_t> touched;
    for (int w = 1; w <= W; ++w) {
        std::fill(waited.begin(), waited.end(), 0);
        std::vector<int32_t>& list = out.list[w];
        std::vector<int32_t>& end = out.end[w];
        end.reserve(a.ends[w].size() + 1);
        end.push_back(0);
        int64_t r = a.begin[w];
        for (size_t k = 0; k < a.ends[w].size(); ++k) {
            for (; r < a.ends[w][k]; ++r) {
                const int32_t i = a.rows[static_cast<size_t>(r)];
                for (int64_t e = deps.start[i]; e < deps.start[i + 1]; ++e) {
                    const Place& c = place[deps.column[e]];
                    if (c.owner == w) {
                        if (c.at >= r) return false;
                        continue;
                    }
                    if (need[c.owner] == 0) touched.push_back(c.owner);
                    need[c.owner] = std::max(need[c.owner], c.piece);
                }
            }
            for (int32_t o : touched) {
                if (need[o] > waited[o]) {
                    list.push_back(o);
                    list.push_back(need[o]);
                    waited[o] = need[o];
                }
                need[o] = 0;
            }
            touched.clear();
            end.push_back(static_cast<int32_t>(list.size()));
        }
    }
    return true;
}

/// Costs of the simulated run, in the time of one row with no entries: an
/// entry, a look at another worker's progress, and the hand-over when the
/// worker must wait for it (the other's store reaching this core, and the
/// lateness a lock-step front gathers from every worker's delays; set so
/// that the level cut of the 10^6 grid Laplacian takes what it was measured
/// to take on 15 workers).
constexpr double entry_cost = 0.5;
constexpr double look_cost = 10;
constexpr double handover_cost = 150;

/// The time the workers would take to run an assignment: each worker runs
/// its pieces in order, a piece starting when the worker is free and the
/// pieces it waits for are finished. Deterministic (a model, not a clock),
/// so the same factor always gets the same schedule. Infinite when the waits
/// go round in a circle (the run would never end).
double simulated_time(int W, const Assignment& a, const Dependencies& deps, const Waits& waits) {
    std::vector<std::vector<double>> finish(static_cast<size_t>(W) + 1);
    std::vector<size_t> next(static_cast<size_t>(W) + 1, 0);
    std::vector<double> clock(static_cast<size_t>(W) + 1, 0);
    size_t left = 0;
    for (int w = 1; w <= W; ++w) {
        finish[w].resize(a.ends[w].size());
        left += a.ends[w].size();
    }
    auto work_of = [&](int w, size_t k) {
        double work = 0;
        for (int64_t r = k == 0 ? a.begin[w] : a.ends[w][k - 1]; r < a.ends[w][k]; ++r) {
            const int32_t i = a.rows[static_cast<size_t>(r)];
            work += 1 + entry_cost * static_cast<double>(deps.start[i + 1] - deps.start[i]);
        }
        return work;
    };
    while (left > 0) {
        bool moved = false;
        for (int w = 1; w <= W; ++w) {
            const std::vector<int32_t>& list = waits.list[w];
            const std::vector<int32_t>& end = waits.end[w];
            for (size_t& k = next[w]; k < a.ends[w].size(); ++k) {
                bool ready = true;
                for (int32_t q = end[k]; q < end[k + 1] && ready; q += 2)
                    ready = next[list[q]] >= static_cast<size_t>(list[q + 1]);
                if (!ready) break;
                double start = clock[w];
                for (int32_t q = end[k]; q < end[k + 1]; q += 2) {
                    start += look_cost;
                    start = std::max(start, finish[list[q]][list[q + 1] - 1] + handover_cost);
                }
                clock[w] = start + work_of(w, k);
                finish[w][k] = clock[w];
                --left;
                moved = true;
            }
        }
        if (!moved) return HUGE_VAL;
    }
    return *std::max_element(clock.begin(), clock.end());
}

/// The level cut: worker w's piece l is its share of level l's rows (by
/// level, ascending within a level, in `order`; level l at first[l] ..
/// first[l + 1] - 1).
void cut_by_level(int W, int32_t levels, const std::vector<int32_t>& order,
                  const std::vector<int32_t>& first, Assignment& a) {
    a.reset(W, static_cast<int32_t>(order.size()));
    for (int w = 1; w <= W; ++w) {
        a.begin[w] = static_cast<int64_t>(a.rows.size());
        a.ends[w].reserve(static_cast<size_t>(levels));
        for (int32_t l = 1; l <= levels; ++l) {
            const int64_t base = first[l];
            const int64_t count = first[l + 1] - first[l];
            const int64_t lo = base + count * (w - 1) / W, hi = base + count * w / W;
            a.rows.insert(a.rows.end(), order.begin() + lo, order.begin() + hi);
            a.ends[w].push_back(static_cast<int64_t>(a.rows.size()));
        }
    }
    a.begin[W + 1] = static_cast<int64_t>(a.rows.size());
}

/// Stable counting sort of `rows` by key[row] (keys 0..top).
void sort_by_key(std::vector<int32_t>& rows, const std::vector<int32_t>& key, int32_t top,
                 std::vector<int32_t>& scratch, std::vector<int32_t>& count) {
    count.assign(static_cast<size_t>(top) + 2, 0);
    for (int32_t i : rows) ++count[static_cast<size_t>(key[i]) + 1];
    for (size_t k = 1; k < count.size(); ++k) count[k] += count[k - 1];
    scratch.resize(rows.size());
    for (int32_t i : rows) scratch[static_cast<size_t>(count[key[i]]++)] = i;
    rows.swap(scratch);
}

/// Stable sort of `rows` by level: counting where the levels span little
/// more than the rows.
void sort_by_level(std::vector<int32_t>& rows, const std::vector<int32_t>& level,
                   std::vector<int32_t>& scratch, std::vector<int32_t>& count) {
    if (rows.size() < 2) return;
    int32_t lo = level[rows[0]], hi = lo;
    for (int32_t i : rows) {
        lo = std::min(lo, level[i]);
        hi = std::max(hi, level[i]);
    }
    const int64_t span = static_cast<int64_t>(hi) - lo + 1;
    if (span > 4 * static_cast<int64_t>(rows.size()) + 64) {
        std::stable_sort(rows.begin(), rows.end(),
                         [&](int32_t x, int32_t y) { return level[x] < level[y]; });
        return;
    }
    count.assign(static_cast<size_t>(span) + 1, 0);
    for (int32_t i : rows) ++count[static_cast<size_t>(level[i] - lo) + 1];
    for (size_t k = 1; k < count.size(); ++k) count[k] += count[k - 1];
    scratch.resize(rows.size());
    for (int32_t i : rows) scratch[static_cast<size_t>(count[level[i] - lo]++)] = i;
    rows.swap(scratch);
}

/// The row cut: worker w takes the block of rows bound[w] .. bound[w + 1] - 1.
/// Blocks are ordered in the sweep's direction (a block reads only blocks
/// before it) and laid out in that order. Each block runs in pieces keyed by
/// (supply, demand): supply, the latest piece of an earlier block that the
/// row needs, directly or through the rows of its own block it reads;
/// demand, the group of the row: the rows of the block that later blocks
/// read are taken in the sweep's order, each with the rows of the block it
/// needs that no earlier group took, a group closing at `group` rows (rows
/// no later block needs go last). Within a key the rows run by level (then in
/// the sweep's order), so rows next to each other rarely depend on each
/// other. On a grid in natural order the pieces are tiles a few columns wide
/// across the block's lines: each block runs a tile behind the one before.
void cut_by_rows(int32_t n, int W, bool forward, const std::vector<int32_t>& bound,
                 const Dependencies& deps, const std::vector<int32_t>& level, Assignment& a) {
    a.reset(W, n);
    // Rows that a row of another block reads.
    std::vector<uint8_t> exported(static_cast<size_t>(n) + 1, 0);
    for (int w = 1; w <= W; ++w)
        for (int32_t i = bound[w]; i < bound[w + 1]; ++i)
            for (int64_t e = deps.start[i]; e < deps.start[i + 1]; ++e) {
                const int32_t c = deps.column[e];
                if (c < bound[w] || c >= bound[w + 1]) exported[c] = 1;
            }
    constexpr int32_t unclaimed = -1;
    std::vector<int32_t> demand(static_cast<size_t>(n) + 1, unclaimed);
    std::vector<int32_t> supply(static_cast<size_t>(n) + 1, 0);
    std::vector<int32_t> piece_of(static_cast<size_t>(n) + 1, 0);
    std::vector<int32_t> stack, rows, wanted, scratch, count, run;
    for (int t = 1; t <= W; ++t) {
        const int w = forward ? t : W + 1 - t;
        const int32_t lo = bound[w], hi = bound[w + 1] - 1;
        a.begin[w] = static_cast<int64_t>(a.rows.size());
        if (lo > hi) continue;
        const int32_t size = hi - lo + 1;
        const int32_t group = std::max<int32_t>(64, size / 128);
        // The block's rows in the sweep's order.
        rows.clear();
        for (int32_t k = 0; k < size; ++k) rows.push_back(forward ? lo + k : hi - k);
        // Demand groups, the rows that later blocks read taken by level (a
        // row's level tells how soon the rows it needs can be done; where a
        // block starts inside a grid line the sweep's order would first take
        // rows that need most of the block).
        wanted.clear();
        for (int32_t e : rows)
            if (exported[e]) wanted.push_back(e);
        sort_by_level(wanted, level, scratch, count);
        int32_t g = 0, in_group = 0;
        for (int32_t e : wanted) {
            if (demand[e] != unclaimed) continue;
            stack.push_back(e);
            demand[e] = g;
            while (!stack.empty()) {
                const int32_t i = stack.back();
                stack.pop_back();
                ++in_group;
                for (int64_t d = deps.start[i]; d < deps.start[i + 1]; ++d) {
                    const int32_t c = deps.column[d];
                    if (c < lo || c > hi || demand[c] != unclaimed) continue;
                    demand[c] = g;
                    stack.push_back(c);
                }
            }
            if (in_group >= group) {
                ++g;
                in_group = 0;
            }
        }
        const int32_t trailing = g + 1;
        for (int32_t i : rows)
            if (demand[i] == unclaimed) demand[i] = trailing;
        // Supply, in the sweep's order (the rows a row reads come first).
        int32_t top = 0;
        for (int32_t i : rows) {
            int32_t s = 0;
            for (int64_t d = deps.start[i]; d < deps.start[i + 1]; ++d) {
                const int32_t c = deps.column[d];
                s = std::max(s, c >= lo && c <= hi ? supply[c] : piece_of[c]);
            }
            supply[i] = s;
            top = std::max(top, s);
        }
        sort_by_key(rows, demand, trailing, scratch, count);
        sort_by_key(rows, supply, top, scratch, count);
        // Runs of one key, each by level; a piece closes at `min_piece` rows
        // (a run too short joins the next) and at the block's end.
        constexpr int64_t min_piece = 32;
        int32_t pieces = 0;
        int64_t open = a.begin[w];
        size_t at = 0;
        while (at < rows.size()) {
            size_t stop = at + 1;
            while (stop < rows.size() && supply[rows[stop]] == supply[rows[at]] &&
                   demand[rows[stop]] == demand[rows[at]])
                ++stop;
            run.assign(rows.begin() + static_cast<int64_t>(at),
                       rows.begin() + static_cast<int64_t>(stop));
            sort_by_level(run, level, scratch, count);
            a.rows.insert(a.rows.end(), run.begin(), run.end());
            const int64_t filled = static_cast<int64_t>(a.rows.size());
            if (stop == rows.size() || filled - open >= min_piece) {
                a.ends[w].push_back(filled);
                ++pieces;
                for (int64_t r = open; r < filled; ++r)
                    piece_of[a.rows[static_cast<size_t>(r)]] = pieces;
                open = filled;
            }
            at = stop;
        }
    }
    a.begin[W + 1] = static_cast<int64_t>(a.rows.size());
}

}  // namespace

/// What `plan` found, kept for `fill`: the rows' dependencies and scales,
/// the cut taken and its waits.
struct TriangularSchedule::Plan {
    const SparseMatrix* factor = nullptr;
    bool forward = true;
    bool cholesky = true;
    const DVector* pivots = nullptr;  ///< Not owned. `IluBackward` only.
    int32_t levels = 0;
    /// Each row's dependency count is dep_start[i + 1] - dep_start[i]; the
    /// streams take the columns and values from the factor's rows, which
    /// do not change between `plan` and `finish`, rather than from a flat
    /// copy held beside the streams.
    std::vector<int64_t> dep_start;
    Assignment chosen;
    Waits waits;
};

TriangularSchedule::TriangularSchedule() = default;
TriangularSchedule::~TriangularSchedule() = default;

void TriangularSchedule::clear() {
    plan_.reset();
    source_ = nullptr;
    workers_ = 0;
    levels_ = 0;
    streams.clear();
    order.clear();
    progress.reset();
}

bool TriangularSchedule::build(const SparseMatrix& F, Sweep sweep, const DVector* pivots,
                               int workers, Cut cut) {
    TRACE("TriangularSchedule::build");
    if (!plan(F, sweep, pivots, workers, cut)) return false;
    for (int w = 1; w <= planned_workers(); ++w) fill(w);
    finish();
    return true;
}

int TriangularSchedule::planned_workers() const {
    return plan_ ? static_cast<int>(plan_->chosen.ends.size()) - 1 : 0;
}

bool TriangularSchedule::plan(const SparseMatrix& F, Sweep sweep, const DVector* pivots,
                              int workers, Cut cut) {
    TRACE("TriangularSchedule::plan");
    clear();
    kind = sweep;
    const int32_t n = F.rows;
    const int W = std::max(workers, 1);
    const bool forward = sweep == Sweep::IcForward || sweep == Sweep::IluForward;
    const bool cholesky = sweep == Sweep::IcForward || sweep == Sweep::IcBackward;
    if (sweep == Sweep::IluBackward && (!pivots || pivots->length < n)) return false;

    // Each row's dependency columns (positions lo..hi, in stored order),
    // with the checks of the serial sweeps. They go to a flat array: the
    // passes below visit rows in level order, and the rows' own blocks lie
    // all over the heap. The values and scales are not copied here: the
    // streams read them from the rows.
    std::vector<int64_t> dep_start(static_cast<size_t>(n) + 2, 0);
    std::vector<int32_t> dep_col;
    dep_col.reserve(static_cast<size_t>(F.rows) * 4);
    for (int32_t i = 1; i <= n; ++i) {
        if (i + 8 <= n) {
            // The rows' arrays are heap blocks of their own, which no stream
            // prefetch finds.
            __builtin_prefetch(F.row[i + 8].index);
            __builtin_prefetch(F.row[i + 8].value);
        }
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
        for (int32_t p = lo; p <= hi; ++p) dep_col.push_back(r.index[p]);
        dep_start[i + 1] = static_cast<int64_t>(dep_col.size());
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

    // The two cuts, and the model's choice between them. The level cut is
    // not modelled when the row cut beats what it could hope for: it takes
    // at least the even share of the work, and in the model pays a hand-over
    // at nearly every level on top of it (half of that is allowed for), so a
    // row cut within `near_even` of the share, or below the share and half
    // the levels' hand-overs, is kept.
    constexpr double near_even = 1.25;
    Assignment by_level, by_rows;
    Waits level_waits, row_waits;
    std::vector<Place> place;
    double row_time = HUGE_VAL, level_time = HUGE_VAL;
    if (cut != Cut::ByLevel) {
        std::vector<int32_t> bound(static_cast<size_t>(W) + 2);
        for (int w = 1; w <= W + 1; ++w)
            bound[w] = 1 + static_cast<int32_t>(static_cast<int64_t>(n) * (w - 1) / W);
        cut_by_rows(n, W, forward, bound, deps, level, by_rows);
        if (!find_waits(n, W, by_rows, deps, place, row_waits)) return false;
        row_time = simulated_time(W, by_rows, deps, row_waits);
        if (cut == Cut::Cheaper) {
            const double share =
                (static_cast<double>(n) + entry_cost * static_cast<double>(dep_col.size())) / W;
            const double hope =
                std::max(near_even * share, share + 0.5 * handover_cost * std::max(levels - 1, 0));
            if (W == 1 || row_time <= hope) cut = Cut::ByRows;
        }
    }
    if (cut != Cut::ByRows) {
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
        cut_by_level(W, levels, order, first, by_level);
        if (!find_waits(n, W, by_level, deps, place, level_waits)) return false;
        level_time = simulated_time(W, by_level, deps, level_waits);
        if (cut == Cut::Cheaper) cut = row_time < level_time ? Cut::ByRows : Cut::ByLevel;
    }
    // A worker's waits must be met by workers that never wait for it in
    // turn: a cut whose simulated run never ends is refused.
    if ((cut == Cut::ByRows ? row_time : level_time) == HUGE_VAL) return false;
    chosen_cut_ = cut;

    // Streams index their entries in 32 bits.
    if (dep_col.size() > static_cast<size_t>(INT32_MAX)) return false;
    streams.assign(static_cast<size_t>(W) + 1, Stream());
    // Streams are taken in the order their waits run: a row cut reads only
    // the blocks before it in the sweep's direction.
    order.assign(static_cast<size_t>(W) + 1, 0);
    for (int w = 1; w <= W; ++w) order[w] = cut == Cut::ByRows && !forward ? W + 1 - w : w;
    plan_ = std::make_unique<Plan>();
    Plan& pl = *plan_;
    pl.factor = &F;
    pl.forward = forward;
    pl.cholesky = cholesky;
    pl.pivots = sweep == Sweep::IluBackward ? pivots : nullptr;
    pl.levels = levels;
    pl.dep_start.swap(dep_start);
    pl.chosen = std::move(cut == Cut::ByRows ? by_rows : by_level);
    pl.waits = std::move(cut == Cut::ByRows ? row_waits : level_waits);
    return true;
}

void TriangularSchedule::fill(int w) {
    const Plan& pl = *plan_;
    const Assignment& chosen = pl.chosen;
    const int64_t* dep_start = pl.dep_start.data();
    const SparseMatrix& F = *pl.factor;
    Stream& st = streams[static_cast<size_t>(w)];
    const int64_t lo = chosen.begin[w];
    const int64_t hi = chosen.ends[w].empty() ? lo : chosen.ends[w].back();
    int64_t entries = 0;
    for (int64_t r = lo; r < hi; ++r) {
        const int32_t i = chosen.rows[static_cast<size_t>(r)];
        entries += dep_start[i + 1] - dep_start[i];
    }
    const size_t count = static_cast<size_t>(hi - lo);
    st.row.resize(count);
    st.scale.resize(count);
    st.start.resize(count + 1);
    st.column.resize(static_cast<size_t>(entries));
    st.value.resize(static_cast<size_t>(entries));
    int32_t* row_out = st.row.data();
    double* scale_out = st.scale.data();
    int32_t* start_out = st.start.data();
    int32_t* column_out = st.column.data();
    double* value_out = st.value.data();
    int32_t filled = 0;
    start_out[0] = 0;
    for (size_t r = 0; r < count; ++r) {
        const int32_t i = chosen.rows[static_cast<size_t>(lo) + r];
        if (r + 8 < count) {
            const LDVector& ahead = F.row[chosen.rows[static_cast<size_t>(lo) + r + 8]];
            __builtin_prefetch(ahead.index);
            __builtin_prefetch(ahead.value);
        }
        const LDVector& row = F.row[i];
        const int32_t deps = static_cast<int32_t>(dep_start[i + 1] - dep_start[i]);
        // The positions the plan took: 1..d-1 going forward, d+1..length
        // going backward, d the diagonal's.
        const int32_t first = pl.forward ? 1 : row.length - deps + 1;
        const int32_t diagonal = pl.forward ? deps + 1 : row.length - deps;
        row_out[r] = i;
        scale_out[r] = pl.cholesky ? row.value[diagonal] : pl.pivots ? pl.pivots->data[i] : 1.0;
        for (int32_t p = first; p < first + deps; ++p, ++filled) {
            column_out[filled] = row.index[p];
            value_out[filled] = row.value[p];
        }
        start_out[r + 1] = filled;
    }
    st.piece_end.reserve(chosen.ends[w].size() + 1);
    st.piece_end.push_back(0);
    for (int64_t e : chosen.ends[w]) st.piece_end.push_back(static_cast<int32_t>(e - lo));
    st.wait = pl.waits.list[w];
    st.wait_end = pl.waits.end[w];
}

void TriangularSchedule::finish() {
    const int W = planned_workers();
    progress.reset(new Progress[static_cast<size_t>(W) + 1]);
    workers_ = W;
    levels_ = plan_->levels;
    source_ = plan_->factor;
    plan_.reset();
}

int32_t TriangularSchedule::wait_for(const Progress& p, int32_t need) {
    const int32_t now = p.pieces.load(std::memory_order_acquire);
    if (now >= need) return now;
    return wait_slowly(p, need);
}

void TriangularSchedule::finish_piece(Progress& p, int32_t pieces) {
    p.pieces.store(pieces, std::memory_order_seq_cst);
    if (p.sleepers.load(std::memory_order_seq_cst) > 0) p.pieces.notify_all();
}

void TriangularSchedule::run_serial(DVector& x, const DVector& b) const {
    TRACE("TriangularSchedule::run_serial");
    if (!source_) trap("TRIANGULAR SCHEDULE NOT BUILT");
    precond_rows::fit_solve(*source_, x, b);
    switch (kind) {
        case Sweep::IcForward:
            run_streams_serially<Sweep::IcForward>(*this, x.data, b.data);
            break;
        case Sweep::IcBackward:
            run_streams_serially<Sweep::IcBackward>(*this, x.data, b.data);
            break;
        case Sweep::IluForward:
            run_streams_serially<Sweep::IluForward>(*this, x.data, b.data);
            break;
        case Sweep::IluBackward:
            run_streams_serially<Sweep::IluBackward>(*this, x.data, b.data);
            break;
    }
}

void TriangularSchedule::run(DVector& x, const DVector& b, ServiceThreadVector* pool) const {
    TRACE("TriangularSchedule::run");
    if (!source_) trap("TRIANGULAR SCHEDULE NOT BUILT");
    // Each stream needs a worker of its own: with fewer, a wait is never
    // met; with more, a worker has no stream.
    if (workers_ > 1 && (!pool || pool->workers != workers_))
        trap("TRIANGULAR SCHEDULE FOR ANOTHER POOL");
    // Inline on one of its own workers a stream could wait for a later one.
    if (workers_ > 1 && pool->is_own_worker()) trap("TRIANGULAR SCHEDULE RUN ON ITS OWN WORKER");
    precond_rows::fit_solve(*source_, x, b);
    for (int w = 1; w <= workers_; ++w) progress[w].pieces.store(0, std::memory_order_relaxed);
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
