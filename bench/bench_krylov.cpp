// The iterative solver on the two systems its strategy meets most: the 2-D
// 5-point Laplacian (symmetric: the strategy picks Orthomin/DInv at 10^6
// rows) and an upwinded convection-diffusion matrix (unsymmetric: Lanczos/DInv),
// both on a 1000 x 1000 grid, 10^6 unknowns and 5 x 10^6 entries.
//
// BM_Solve runs one full solve (Relerr 1e-6) and reports its iterations and
// time per iteration. BM_Iterations runs a fixed 100 iterations for a steadier
// time per iteration. Each reports `model_MB`, the bytes one iteration must
// move at least (the matrix once per product at 12 bytes per entry, plus the
// vector passes of the method: Orthomin one product and about 20 passes of 8 MB,
// Lanczos two products and about 31 passes), and `GB/s`, that amount over the
// measured time: compare it with BM_Copy at 2^24 elements (the machine's
// main-memory bandwidth). Argument: worker count (1: no pool).

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "containers/WorkPool.h"
#include "runtime/ServiceThread.h"
#include "runtime/ThreadContext.h"
#include "toolkit/RanTable.h"
#include "toolkit/SparseCG.h"
#include "toolkit/SparseMatrix.h"
#include "toolkit/SparseProducts.h"

namespace {

constexpr int grid = 1000;

void build(SparseMatrix& A, double cx, double cy) {
    const int n = grid * grid;
    A.construct1(n, n, n);
    for (int j = 0; j < grid; ++j)
        for (int i = 0; i < grid; ++i) {
            const int r = j * grid + i + 1;
            if (j > 0) A.set(r, r - grid, 0, -1 - cy);
            if (i > 0) A.set(r, r - 1, 0, -1 - cx);
            A.set(r, r, 0, 4 + cx + cy);
            if (i < grid - 1) A.set(r, r + 1, 0, -1);
            if (j < grid - 1) A.set(r, r + grid, 0, -1);
        }
}

SparseMatrix& matrix(bool symmetric) {
    static SparseMatrix* m[2] = {nullptr, nullptr};
    SparseMatrix*& a = m[symmetric ? 1 : 0];
    if (!a) {
        a = new SparseMatrix();
        if (symmetric) {
            build(*a, 0, 0);
        } else {
            build(*a, 0.4, 0.2);
        }
    }
    return *a;
}

int64_t entries(const SparseMatrix& A) {
    int64_t k = 0;
    for (int i = 1; i <= A.rows; ++i) k += A.row[i].length;
    return k;
}

void run(benchmark::State& state, bool symmetric, int limit, double relerr) {
    ThreadTable::start();
    SparseMatrix& A = matrix(symmetric);
    const int workers = static_cast<int>(state.range(0));
    std::unique_ptr<ServiceThreadVector> pool;
    ServiceThreadVector* slot = nullptr;
    if (workers > 1) {
        pool = std::make_unique<ServiceThreadVector>(workers, stdout, stdout);
        slot = pool.get();
    }
    DVectorPool vectors;
    RanTable generator;
    generator.seed(1);
    CGStrategy strategy(&vectors, &slot, &generator);
    strategy.set_tolerances(limit, relerr, 0);
    SparseCG cg;
    cg.set_matrix(&A, "bench");
    cg.set_strategy(&strategy);
    DVector x, b, xs;
    xs.resize(A.rows, -1);
    for (int i = 1; i <= A.rows; ++i) xs[i] = 1 + (i % 13) * 0.01;
    sparse_ops::mv(A, b, xs);
    int64_t total_iterations = 0;
    int status = 0;
    double seconds = 0;  // Wall time: the workers' time is not the caller's CPU time.
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        status = cg.cg(x, b);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        total_iterations += cg.iteration;
    }
    const double per_solve = static_cast<double>(total_iterations) / state.iterations();
    const int products = symmetric ? 1 : 2;
    const int passes = symmetric ? 20 : 31;
    const double bytes = 12.0 * entries(A) * products + 8.0 * A.rows * passes;
    state.counters["iterations"] = per_solve;
    state.counters["ms_per_iter"] = 1e3 * seconds / total_iterations;
    state.counters["model_MB"] = bytes / 1e6;
    state.counters["GB/s"] = bytes * total_iterations / seconds / 1e9;
    state.counters["status"] = status;
    state.SetLabel(cg.label.c_str());
    x.release();
    b.release();
    xs.release();
}

void BM_SolveLaplacian(benchmark::State& state) {
    run(state, true, 20000, 1e-6);
}
void BM_SolveConvectionDiffusion(benchmark::State& state) {
    run(state, false, 20000, 1e-6);
}
void BM_IterationsLaplacian(benchmark::State& state) {
    run(state, true, 100, 1e-30);
}
void BM_IterationsConvectionDiffusion(benchmark::State& state) {
    run(state, false, 100, 1e-30);
}

/// Plain copy loop over 2^24 doubles: the main-memory bandwidth reference.
void BM_Copy(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    std::unique_ptr<double[]> a(new double[n]), c(new double[n]);
    for (int k = 0; k < n; ++k) a[k] = k;
    for (auto _ : state) {
        for (int k = 0; k < n; ++k) c[k] = a[k];
        benchmark::DoNotOptimize(c.get());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * n * 16);
}

}  // namespace

BENCHMARK(BM_Copy)->Arg(1 << 24)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IterationsLaplacian)
    ->Arg(1)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();
BENCHMARK(BM_IterationsConvectionDiffusion)
    ->Arg(1)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();
BENCHMARK(BM_SolveLaplacian)->Arg(8)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_SolveConvectionDiffusion)
    ->Arg(8)
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

BENCHMARK_MAIN();
