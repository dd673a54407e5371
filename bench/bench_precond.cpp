// Preconditioner factorisations and their solves on the 5-point Laplacian of
// a k x k grid (k = 1000: 10^6 rows, 5 x 10^6 entries). Figures: rows per
// second ("items") and, for the solves, the bytes of the factor they stream
// per second ("bytes": 12 bytes an entry, index and value) next to a
// triad over three arrays of 2^23 doubles (192 MiB, well past the caches),
// the machine's main-memory streaming peer.
//
// The incomplete LU factorisation sweeps, for every pivot column, the rows
// whose profile reaches it (about k of them on this grid), so its cost grows
// as rows x k; it runs once per measurement.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "containers/DVector.h"
#include "runtime/ThreadContext.h"
#include "toolkit/Preconditioner.h"
#include "toolkit/SparseMatrix.h"

namespace {

void start_threads() {
    static bool started = false;
    if (!started) {
        ThreadTable::start();
        started = true;
    }
}

/// The 5-point Laplacian of a k x k grid, rows in grid order.
std::unique_ptr<SparseMatrix> laplacian(int32_t k) {
    start_threads();
    const int32_t n = k * k;
    auto A = std::make_unique<SparseMatrix>();
    A->construct1(n, n, n);
    for (int32_t i = 1; i <= n; ++i) {
        const int32_t x = (i - 1) % k;
        LDVector& r = A->row[i];
        if (i > k) r.push(i - k, -1);
        if (x > 0) r.push(i - 1, -1);
        r.push(i, 4);
        if (x < k - 1) r.push(i + 1, -1);
        if (i + k <= n) r.push(i + k, -1);
    }
    return A;
}

int64_t entries(const SparseMatrix& A) {
    int64_t total = 0;
    for (int32_t i = 1; i <= A.rows; ++i) total += A.row[i].length;
    return total;
}

struct Problem {
    std::unique_ptr<SparseMatrix> A;
    SparseMatrix ic;
    SparseMatrix lu;
    DVector pivots;
    DVector b;
    DVector x;

    explicit Problem(int32_t k) : A(laplacian(k)) {
        b.resize(A->rows, -1);
        b.fill(1);
    }
    SparseMatrix& ic_factor() {
        if (ic.rows == 0) sparse_precond::ic_factor(ic, *A, 0);
        return ic;
    }
    SparseMatrix& lu_factor() {
        if (lu.rows == 0) sparse_precond::ilu_factor(lu, *A, pivots);
        return lu;
    }
};

Problem& problem(int32_t k) {
    static std::unique_ptr<Problem> p;
    if (!p || static_cast<int32_t>(p->A->rows) != k * k) p = std::make_unique<Problem>(k);
    return *p;
}

void set_rates(benchmark::State& state, const SparseMatrix& F, int sweeps) {
    state.SetItemsProcessed(state.iterations() * F.rows);
    if (sweeps > 0) state.SetBytesProcessed(state.iterations() * sweeps * entries(F) * 12);
}

void BM_ic_factor(benchmark::State& state) {
    Problem& p = problem(static_cast<int32_t>(state.range(0)));
    SparseMatrix F;
    for (auto _ : state) benchmark::DoNotOptimize(sparse_precond::ic_factor(F, *p.A, 0));
    set_rates(state, F, 0);
}

void BM_ic_solve(benchmark::State& state) {
    Problem& p = problem(static_cast<int32_t>(state.range(0)));
    SparseMatrix& F = p.ic_factor();
    for (auto _ : state) {
        sparse_precond::ic_solve(F, p.x, p.b);
        benchmark::DoNotOptimize(p.x.data);
    }
    set_rates(state, F, 2);
}

void BM_ilu_factor(benchmark::State& state) {
    Problem& p = problem(static_cast<int32_t>(state.range(0)));
    SparseMatrix F;
    DVector pivots;
    for (auto _ : state) {
        sparse_precond::ilu_factor(F, *p.A, pivots);
        benchmark::DoNotOptimize(pivots.data);
    }
    set_rates(state, F, 0);
}

void BM_ilu_solve(benchmark::State& state) {
    Problem& p = problem(static_cast<int32_t>(state.range(0)));
    SparseMatrix& F = p.lu_factor();
    for (auto _ : state) {
        sparse_precond::ilu_solve(F, p.x, p.pivots, p.b);
        benchmark::DoNotOptimize(p.x.data);
    }
    set_rates(state, F, 2);
}

void BM_ilu_solve_transposed(benchmark::State& state) {
    Problem& p = problem(static_cast<int32_t>(state.range(0)));
    SparseMatrix& F = p.lu_factor();
    for (auto _ : state) {
        sparse_precond::ilu_solve_transposed(F, p.x, p.pivots, p.b);
        benchmark::DoNotOptimize(p.x.data);
    }
    set_rates(state, F, 2);
}

/// a = b + s c over 2^23 doubles: 24 bytes an element, the streaming peer.
void BM_triad_peer(benchmark::State& state) {
    const size_t n = size_t{1} << 23;
    std::vector<double> a(n), b(n, 1.0), c(n, 2.0);
    for (auto _ : state) {
        for (size_t i = 0; i < n; ++i) a[i] = b[i] + 0.5 * c[i];
        benchmark::DoNotOptimize(a.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(n) * 24);
}

}  // namespace

BENCHMARK(BM_triad_peer);
BENCHMARK(BM_ic_factor)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ic_solve)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ilu_solve)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ilu_solve_transposed)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ilu_factor)
    ->Arg(100)
    ->Arg(300)
    ->Arg(1000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
