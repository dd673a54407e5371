// Throughput of the DVector kernels every solver iteration runs: the inner
// product, the zaxpy combination (plain and with its two norms) and the norm
// reductions, at 10^6 elements, against plain double loops over the same
// storage. The plain copy is the bandwidth reference: compare a kernel's
// bytes_per_second with the copy's at the same size. The copy at 2^24
// elements (128 MiB per vector) shows the machine's main-memory bandwidth;
// 10^6 elements (8 MiB per vector) may sit in a large last-level cache.
//
// The extended-precision kernels carry an 80-bit sum through every element in
// order, so they are bound by the latency of one x87 add per element rather
// than by memory; the "plain dot" shows what a double sum would cost.

#include <benchmark/benchmark.h>

#include "containers/DVector.h"
#include "runtime/ThreadContext.h"

namespace {

constexpr int n_default = 1000000;

void fill(DVector& v, int n, double scale) {
    v.resize(n, -1);
    for (int k = 1; k <= n; ++k) v[k] = scale * (1.0 + (k % 97) * 1e-3);
}

/// Plain copy loop, the bandwidth reference.
void copy_loop(double* __restrict c, const double* __restrict a, int n) {
    for (int k = 1; k <= n; ++k) c[k] = a[k];
}

/// Counts elements and the bytes each element moves (reads plus writes).
void report(benchmark::State& state, int n, int bytes_per_element) {
    const int64_t items = static_cast<int64_t>(state.iterations()) * n;
    state.SetItemsProcessed(items);
    state.SetBytesProcessed(items * bytes_per_element);
}

void BM_CopyPlain(benchmark::State& state) {
    ThreadTable::start();
    const int n = static_cast<int>(state.range(0));
    DVector a;
    DVector c;
    fill(a, n, 1);
    fill(c, n, 0);
    for (auto _ : state) {
        copy_loop(c.data, a.data, n);
        benchmark::DoNotOptimize(c.data);
        benchmark::ClobberMemory();
    }
    report(state, n, 16);
}
BENCHMARK(BM_CopyPlain)->Arg(n_default)->Arg(1 << 24);

void BM_DotPlainDouble(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    DVector a;
    DVector b;
    fill(a, n, 1);
    fill(b, n, 2);
    for (auto _ : state) {
        double sum = 0;
        for (int k = 1; k <= n; ++k) sum += a[k] * b[k];
        benchmark::DoNotOptimize(sum);
    }
    report(state, n, 16);
}
BENCHMARK(BM_DotPlainDouble)->Arg(n_default);

void BM_Dot(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    DVector a;
    DVector x;
    fill(a, n, 1);
    fill(x, n, 2);
    for (auto _ : state) benchmark::DoNotOptimize(x.dot_serial(a, 0));
    report(state, n, 16);
}
BENCHMARK(BM_Dot)->Arg(n_default);

void BM_Zaxpy(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    DVector a;
    DVector b;
    DVector x;
    fill(a, n, 1);
    fill(b, n, 2);
    fill(x, n, 0);
    for (auto _ : state) {
        x.zaxpy_serial(a, b, 0.5);
        benchmark::DoNotOptimize(x.data);
        benchmark::ClobberMemory();
    }
    report(state, n, 24);
}
BENCHMARK(BM_Zaxpy)->Arg(n_default);

void BM_ZaxpyNorms(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    DVector a;
    DVector b;
    DVector x;
    fill(a, n, 1);
    fill(b, n, 2);
    fill(x, n, 0);
    long double rnorm = 0;
    long double dnorm = 0;
    for (auto _ : state) {
        x.zaxpy_norms_serial(rnorm, dnorm, a, b, 0.5);
        benchmark::DoNotOptimize(rnorm);
        benchmark::DoNotOptimize(dnorm);
        benchmark::ClobberMemory();
    }
    report(state, n, 24);
}
BENCHMARK(BM_ZaxpyNorms)->Arg(n_default);

/// The norm reductions over one vector; the argument picks the norm.
void BM_Norm(benchmark::State& state) {
    const int n = n_default;
    const int which = static_cast<int>(state.range(0));
    DVector x;
    fill(x, n, 3);
    static const char* const labels[] = {"selfdot", "rms", "pnorm4", "maxabs", "total"};
    state.SetLabel(labels[which]);
    for (auto _ : state) {
        double v = 0;
        switch (which) {
            case 0:
                v = x.selfdot_serial(0);
                break;
            case 1:
                v = x.rms(0);
                break;
            case 2:
                v = x.pnorm(4, 0);
                break;
            case 3:
                v = x.maxabs(0);
                break;
            default:
                v = x.total();
                break;
        }
        benchmark::DoNotOptimize(v);
    }
    report(state, n, 8);
}
BENCHMARK(BM_Norm)->DenseRange(0, 4);

/// A plain element-wise operation for comparison (vectorised double loop).
void BM_AddInPlace(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    DVector a;
    DVector x;
    fill(a, n, 1);
    fill(x, n, 0);
    for (auto _ : state) {
        x += a;
        benchmark::DoNotOptimize(x.data);
        benchmark::ClobberMemory();
    }
    report(state, n, 24);
}
BENCHMARK(BM_AddInPlace)->Arg(n_default);

}  // namespace

BENCHMARK_MAIN();
