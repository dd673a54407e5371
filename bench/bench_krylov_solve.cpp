// Whole iterative solves at 10^6 unknowns, against the machine's bandwidth
// measured in the same run.
//
// Matrices (both symmetric positive definite, 10^6 rows):
//   laplace5  the 5-point Laplacian of a 1000 x 1000 interior grid (Dirichlet
//             boundary), 5 entries a row;
//   p1        linear triangles on a 1002 x 1002 node grid (two per square),
//             stiffness plus mass, boundary nodes left out (Dirichlet): the
//             1000 x 1000 interior nodes, 7 entries a row, assembled through
//             `load_submatrix` of 3 x 3 element blocks.
//   p1-mid    the same on a 313 x 313 node grid: 96,721 unknowns, where an
//             iteration is short enough for its hand-offs to show.
//
// BM_Triad      a[k] = b[k] + s c[k] over three arrays of 2^23 doubles (6 times
//               the last-level cache) on the pool's workers; 24 bytes per
//               element; the best of the passes is the bandwidth B the other
//               figures are divided by.
// BM_Product    y = A x through the solver's compressed-row snapshot (copy) and
//               through the row kernel (rows): G entries/s, and the time over
//               the floor (12 bytes an entry, 8 a row start, x and y) / B; the
//               snapshot moves less where its columns fit 16-bit offsets
//               (10 bytes an entry, 4 a row start: narrow = 1). Third
//               argument 2: the solver's fused pass d (A (d p)) with the dot
//               of p and the result (d read as well).
// BM_Sweep      the incomplete Cholesky forward and backward sweeps on the pool
//               (scheduled) and serially: ms per sweep, speed-up; the time of
//               the factorisation and of building both schedules, one after
//               the other (a solve builds them side by side), and whether the
//               schedules cut by blocks of rows (by_rows: each block runs in
//               tiles a little behind the block it reads).
// BM_Symmetry   the symmetry test of the preconditioner set-up, serially and
//               over the pool: ms, speed-up.
// BM_Solve      Orthomin to Relerr 1e-6 per preconditioner (0 No, 1 DInv,
//               2 IC), with the iteration's passes fused (1) or each on its
//               own (0): iterations, total_s of the first solve
//               (preconditioner built), ms_per_iter of a second solve
//               (preconditioner reused), ms_per_iter_per_M (per million
//               unknowns), and floor_ratio: ms_per_iter over the bandwidth
//               floor of the separate passes, the bytes one iteration of them
//               moves (the matrix snapshot once at 12 bytes an entry and 8 a
//               row, the factor's two halves for IC, and every vector pass of
//               the method: 16 for No, 22 for DInv, 20 for IC, 8 bytes an
//               element) / B; the same floor for fused and separate runs, so
//               their ratios compare directly. passes: the vector passes the
//               run makes (fused: 11, 12, 17); moved_ratio: ms_per_iter over
//               the bytes the run moves (its passes, the snapshot's own
//               width) / B.
// First argument of every benchmark: the worker count (the pool is made once
// and held in a static, as tools hold theirs). On a shared machine a level
// schedule cut by level needs every worker on a core of its own (its front
// moves in lock-step); one cut by blocks of rows suffers less: compare the
// counts below the free cores with the serial figure.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>

#include "containers/DMatrix.h"
#include "containers/DVector.h"
#include "containers/LDVector.h"
#include "containers/LVector.h"
#include "containers/WorkPool.h"
#include "runtime/ServiceThread.h"
#include "runtime/ThreadContext.h"
#include "toolkit/CGStrategy.h"
#include "toolkit/Preconditioner.h"
#include "toolkit/PreconditionerSchedule.h"
#include "toolkit/RanTable.h"
#include "toolkit/SparseCG.h"
#include "toolkit/SparseCompressed.h"
#include "toolkit/SparseMatrix.h"
#include "toolkit/SparseProducts.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

constexpr int32_t side = 1000;  // interior nodes per direction
constexpr int32_t n_rows = side * side;
/// The mid-size P1 matrix: about the 10^5 unknowns of a NGRID 300 run, where
/// the hand-offs between the phases of an iteration weigh most.
constexpr int32_t mid_side = 311;

ServiceThreadVector* pool_of(int workers) {
    static std::unique_ptr<ServiceThreadVector> pool;
    if (workers <= 1) return nullptr;
    if (!pool || pool->workers != workers) {
        ThreadTable::start();
        pool = std::make_unique<ServiceThreadVector>(workers, stdout, stdout);
    }
    return pool.get();
}

// ---- Bandwidth ----------------------------------------------------------------

struct TriadJob {
    double* a;
    const double* b;
    const double* c;
    int64_t n;
    int workers;
};

int triad_job(void* record, int32_t, int32_t, int32_t worker, ThreadIndex) {
    auto* t = static_cast<TriadJob*>(record);
    const int64_t lo = t->n * (worker - 1) / t->workers, hi = t->n * worker / t->workers;
    for (int64_t k = lo; k < hi; ++k) t->a[k] = t->b[k] + 3.0 * t->c[k];
    return 0;
}

int fill_job(void* record, int32_t, int32_t, int32_t worker, ThreadIndex) {
    auto* t = static_cast<TriadJob*>(record);
    const int64_t lo = t->n * (worker - 1) / t->workers, hi = t->n * worker / t->workers;
    for (int64_t k = lo; k < hi; ++k) {
        t->a[k] = 0;
        const_cast<double*>(t->b)[k] = 1;
        const_cast<double*>(t->c)[k] = 2;
    }
    return 0;
}

/// Best triad bandwidth in bytes per second over `passes` passes.
double triad_bandwidth(int workers, int passes) {
    const int64_t n = int64_t{1} << 23;
    std::unique_ptr<double[]> a(new double[n]), b(new double[n]), c(new double[n]);
    ServiceThreadVector* pool = pool_of(workers);
    TriadJob job{a.get(), b.get(), c.get(), n, pool ? pool->workers : 1};
    auto run = [&](JobFunction f) {
        if (pool) {
            pool->parallel_service(f, &job, job.workers, "triad");
        } else {
            f(&job, 1, 1, 1, 0);
        }
    };
    run(fill_job);
    double best = 1e30;
    for (int k = 0; k < passes; ++k) {
        const auto start = Clock::now();
        run(triad_job);
        best = std::min(best, seconds_since(start));
    }
    benchmark::DoNotOptimize(a[n / 2]);
    return 24.0 * static_cast<double>(n) / best;
}

double bandwidth(int workers) {
    static double measured[64] = {};
    double& b = measured[std::min(workers, 63)];
    if (b == 0) b = triad_bandwidth(workers, 10);
    return b;
}

// ---- Matrices -----------------------------------------------------------------

void build_laplace5(SparseMatrix& A) {
    A.construct1(n_rows, n_rows, n_rows);
    for (int32_t j = 0; j < side; ++j)
        for (int32_t i = 0; i < side; ++i) {
            const int32_t r = j * side + i + 1;
            if (j > 0) A.add_entry(r, r - side, 0, -1);
            if (i > 0) A.add_entry(r, r - 1, 0, -1);
            A.add_entry(r, r, 0, 4);
            if (i < side - 1) A.add_entry(r, r + 1, 0, -1);
            if (j < side - 1) A.add_entry(r, r + side, 0, -1);
        }
}

/// P1 stiffness plus mass on the unit square, node (i, j) of the (s + 2) x
/// (s + 2) grid (0-based), interior nodes numbered row by row, boundary nodes
/// mapped to 0 (left out).
void build_p1(SparseMatrix& A, int32_t s) {
    const int32_t nodes_side = s + 2;
    const double h = 1.0 / (nodes_side - 1);
    LVector map(nodes_side * nodes_side, "map");
    for (int32_t j = 0; j < nodes_side; ++j)
        for (int32_t i = 0; i < nodes_side; ++i) {
            const bool inside = i > 0 && j > 0 && i < nodes_side - 1 && j < nodes_side - 1;
            map[j * nodes_side + i + 1] = inside ? (j - 1) * s + i : 0;
        }
    DMatrix K;
    K.Create(3, 3, 0);
    // Right angle first: stiffness of the right isosceles triangle (independent
    // of h), mass h^2/24 (2 on the diagonal, 1 off it).
    const double stiff[3][3] = {{1.0, -0.5, -0.5}, {-0.5, 0.5, 0.0}, {-0.5, 0.0, 0.5}};
    const double m = h * h / 24;
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) K(a + 1, b + 1) = stiff[a][b] + (a == b ? 2 : 1) * m;
    A.construct1(s * s, s * s, s * s);
    LVector list(3, "list");
    auto node = [&](int32_t i, int32_t j) { return j * nodes_side + i + 1; };
    for (int32_t j = 0; j < nodes_side - 1; ++j)
        for (int32_t i = 0; i < nodes_side - 1; ++i) {
            list[1] = node(i, j);
            list[2] = node(i + 1, j);
            list[3] = node(i, j + 1);
            A.load_submatrix(list, K, map, map);
            list[1] = node(i + 1, j + 1);
            list[2] = node(i, j + 1);
            list[3] = node(i + 1, j);
            A.load_submatrix(list, K, map, map);
        }
    map.release();
    list.release();
}

SparseMatrix& matrix(int which) {
    static SparseMatrix* m[3] = {nullptr, nullptr, nullptr};
    if (!m[which]) {
        m[which] = new SparseMatrix();
        if (which == 0) {
            build_laplace5(*m[which]);
        } else {
            build_p1(*m[which], which == 1 ? side : mid_side);
        }
    }
    return *m[which];
}

int64_t entries(const SparseMatrix& A) {
    int64_t k = 0;
    for (int32_t i = 1; i <= A.rows; ++i) k += A.row[i].length;
    return k;
}

const char* matrix_name(int which) {
    const char* names[] = {"laplace5", "p1", "p1-mid"};
    return names[which];
}

// ---- Benchmarks ---------------------------------------------------------------

void BM_Triad(benchmark::State& state) {
    const int workers = static_cast<int>(state.range(0));
    double best = 0;
    for (auto _ : state) best = std::max(best, triad_bandwidth(workers, 10));
    state.counters["GB/s"] = best / 1e9;
}

/// range(0): workers; range(1): matrix; range(2): 1 snapshot, 0 row kernel,
/// 2 the snapshot's diagonally scaled product with its dot.
void BM_Product(benchmark::State& state) {
    const int workers = static_cast<int>(state.range(0));
    const int which = static_cast<int>(state.range(1));
    const bool snapshot = state.range(2) != 0;
    const bool scaled = state.range(2) == 2;
    SparseMatrix& A = matrix(which);
    ServiceThreadVector* pool = pool_of(workers);
    const double B = bandwidth(workers);
    DVector x, y, d;
    x.resize(A.columns, -1);
    for (int32_t i = 1; i <= A.columns; ++i) x[i] = 1 + (i % 17) * 0.01;
    d.resize(A.columns, -1);
    for (int32_t i = 1; i <= A.columns; ++i) d[i] = 0.5 + (i % 7) * 0.01;
    double dot = 0;
    CompressedRows copy;
    if (snapshot && !copy.build(A, pool)) state.SkipWithError("no snapshot");
    double seconds = 0;
    int64_t products = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        for (int k = 0; k < 20; ++k) {
            if (scaled) {
                dot += copy.scaled_product_dot(y, x, &d, pool);
            } else if (snapshot) {
                copy.mvthread(y, x, pool);
            } else {
                sparse_ops::mvthread(A, y, x, pool);
            }
        }
        seconds += seconds_since(start);
        products += 20;
    }
    const double nnz = static_cast<double>(entries(A));
    const double per = seconds / static_cast<double>(products);
    benchmark::DoNotOptimize(dot);
    // The scaled product reads d as well.
    const double floor_bytes = 12 * nnz + 8.0 * A.rows * (scaled ? 4 : 3);
    state.counters["Gentries/s"] = nnz / per / 1e9;
    state.counters["narrow"] = snapshot && copy.narrow() ? 1 : 0;
    state.counters["ms"] = per * 1e3;
    state.counters["floor_ratio"] = per / (floor_bytes / B);
    state.counters["triad_GB/s"] = B / 1e9;
    state.SetLabel(std::string(matrix_name(which)) + (scaled     ? "/copy-scaled-dot"
                                                      : snapshot ? "/copy"
                                                                 : "/rows"));
    x.release();
    y.release();
    d.release();
}

/// range(0): workers; range(1): matrix.
void BM_Sweep(benchmark::State& state) {
    const int workers = static_cast<int>(state.range(0));
    const int which = static_cast<int>(state.range(1));
    SparseMatrix& A = matrix(which);
    ServiceThreadVector* pool = pool_of(workers);
    SparseMatrix F;
    auto started = Clock::now();
    if (!sparse_precond::ic_factor(F, A, 0)) state.SkipWithError("no factor");
    const double factor_s = seconds_since(started);
    sparse_precond::TriangularSchedule forward, backward;
    const int w = pool ? pool->workers : 1;
    started = Clock::now();
    forward.build(F, sparse_precond::Sweep::IcForward, nullptr, w);
    backward.build(F, sparse_precond::Sweep::IcBackward, nullptr, w);
    const double build_s = seconds_since(started);
    DVector b, x;
    b.resize(A.rows, -1);
    for (int32_t i = 1; i <= A.rows; ++i) b[i] = 1 + (i % 13) * 0.01;
    x.resize(A.rows, -1);
    double parallel_s = 0, serial_s = 0;
    int64_t runs = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        for (int k = 0; k < 5; ++k) {
            forward.run(x, b, pool);
            backward.run(x, x, pool);
        }
        parallel_s += seconds_since(start);
        start = Clock::now();
        for (int k = 0; k < 5; ++k) {
            sparse_precond::ic_forward(F, x, b);
            sparse_precond::ic_backward(F, x, x);
        }
        serial_s += seconds_since(start);
        runs += 5;
    }
    state.counters["pool_ms"] = 1e3 * parallel_s / static_cast<double>(runs) / 2;
    state.counters["serial_ms"] = 1e3 * serial_s / static_cast<double>(runs) / 2;
    state.counters["speedup"] = serial_s / parallel_s;
    state.counters["factor_ms"] = 1e3 * factor_s;
    state.counters["schedules_ms"] = 1e3 * build_s;
    state.counters["levels"] = forward.levels();
    state.counters["by_rows"] = forward.cut() == sparse_precond::TriangularSchedule::Cut::ByRows;
    state.SetLabel(matrix_name(which));
    b.release();
    x.release();
}

/// range(0): workers; range(1): matrix. The symmetry test a solve makes when
/// it builds its preconditioner, serially and over the pool.
void BM_Symmetry(benchmark::State& state) {
    const int workers = static_cast<int>(state.range(0));
    const int which = static_cast<int>(state.range(1));
    SparseMatrix& A = matrix(which);
    ServiceThreadVector* pool = pool_of(workers);
    double serial_s = 0, pool_s = 0;
    bool same = true;
    int64_t runs = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        const bool serial = sparse_ops::check_symmetry(A, 0, 0, 1e-6);
        serial_s += seconds_since(start);
        start = Clock::now();
        same = same && sparse_ops::check_symmetry_thread(A, 1e-6, pool) == serial;
        pool_s += seconds_since(start);
        ++runs;
    }
    if (!same) state.SkipWithError("the forms disagree");
    state.counters["serial_ms"] = 1e3 * serial_s / static_cast<double>(runs);
    state.counters["pool_ms"] = 1e3 * pool_s / static_cast<double>(runs);
    state.counters["speedup"] = serial_s / pool_s;
    state.SetLabel(matrix_name(which));
}

/// range(0): workers; range(1): matrix; range(2): preconditioner 0 No, 1 DInv,
/// 2 IC; range(3): 1 fused passes, 0 separate.
void BM_Solve(benchmark::State& state) {
    const int workers = static_cast<int>(state.range(0));
    const int which = static_cast<int>(state.range(1));
    const int kind = static_cast<int>(state.range(2));
    const bool fused = state.range(3) != 0;
    SparseMatrix& A = matrix(which);
    ServiceThreadVector* slot = pool_of(workers);
    const double B = bandwidth(workers);
    DVectorPool vectors;
    RanTable generator;
    generator.seed(1);
    CGStrategy strategy(&vectors, &slot, &generator);
    strategy.set_tolerances(20000, 1e-6, 0);
    strategy.Method = cg_method::Orthomin;
    const int32_t precon[] = {cg_precon::No, cg_precon::DInv, cg_precon::ILU};
    strategy.Precon = precon[kind];
    DVector x, b, xs;
    xs.resize(A.rows, -1);
    for (int32_t i = 1; i <= A.rows; ++i) xs[i] = std::sin(0.001 * i) + (i % 13) * 0.01;
    sparse_ops::mv(A, b, xs);
    double first_s = 0, second_s = 0;
    int32_t iterations = 0, status = 0;
    for (auto _ : state) {
        SparseCG cg;
        cg.set_matrix(&A, matrix_name(which));
        cg.set_strategy(&strategy);
        cg.fuse_passes = fused;
        auto start = Clock::now();
        status = cg.cg(x, b);
        first_s = seconds_since(start);
        iterations = cg.iteration;
        start = Clock::now();
        cg.cg(x, b);
        second_s = seconds_since(start);
        state.SetLabel(std::string(matrix_name(which)) + " " + cg.label.c_str() +
                       (fused ? " fused" : " separate"));
    }
    const double rows = A.rows;
    const double nnz = static_cast<double>(entries(A));
    // The factor holds A's pattern; each sweep reads its half with a row
    // number, a scale and an entry start per row.
    const double factor_bytes = kind == 2 ? 12 * nnz + 2 * 20 * rows : 0;
    const int separate_passes[] = {16, 22, 20};
    const double bytes =
        12 * nnz + 8 * (rows + 1) + factor_bytes + 8 * rows * separate_passes[kind];
    const int fused_passes[] = {11, 12, 17};
    const int passes = fused ? fused_passes[kind] : separate_passes[kind];
    CompressedRows probe;
    const bool narrow = probe.build(A, slot) && probe.narrow();
    const double moved = (narrow ? 10 * nnz + 4 * (rows + 1) : 12 * nnz + 4 * (rows + 1)) +
                         factor_bytes + 8 * rows * passes;
    const double ms = 1e3 * second_s / std::max(iterations, 1);
    state.counters["iterations"] = iterations;
    state.counters["status"] = status;
    state.counters["total_s"] = first_s;
    state.counters["ms_per_iter"] = ms;
    state.counters["ms_per_iter_per_M"] = ms / (rows / 1e6);
    state.counters["floor_ratio"] = ms / (1e3 * bytes / B);
    state.counters["passes"] = passes;
    state.counters["moved_ratio"] = ms / (1e3 * moved / B);
    state.counters["triad_GB/s"] = B / 1e9;
    x.release();
    b.release();
    xs.release();
}

}  // namespace

BENCHMARK(BM_Triad)->Arg(1)->Arg(15)->Iterations(1)->UseRealTime();
BENCHMARK(BM_Product)
    ->ArgsProduct({{1, 8, 15}, {0, 1}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Sweep)
    ->ArgsProduct({{4, 8, 12, 15}, {0, 1}})
    ->ArgsProduct({{4, 15}, {2}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();
BENCHMARK(BM_Symmetry)
    ->ArgsProduct({{4, 15}, {1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Solve)
    ->ArgsProduct({{8, 15}, {0, 1}, {0, 1, 2}, {1}})
    ->Args({15, 0, 1, 0})
    ->Args({15, 1, 1, 0})
    ->ArgsProduct({{1, 4, 15}, {2}, {2}, {0, 1}})
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

BENCHMARK_MAIN();
