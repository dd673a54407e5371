// Cost of one round trip through the worker pool: post every worker, let each
// run an empty job, collect every worker. This is the fixed overhead that each
// parallel loop of the engine pays on top of its work.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

#include "runtime/Semaphore.h"
#include "runtime/ServiceThread.h"
#include "runtime/ThreadContext.h"

namespace {

int empty_job(void*, int32_t, int32_t, int32_t, ThreadIndex) {
    return 0;
}

/// Sums its range, so each worker touches only its own slice.
struct SumRecord {
    const double* data;
    double partial[25];
};

int sum_job(void* p, int32_t first, int32_t last, int32_t worker, ThreadIndex) {
    auto* r = static_cast<SumRecord*>(p);
    double s = 0;
    for (int32_t i = first; i <= last; ++i) s += r->data[i - 1];
    r->partial[worker] = s;
    return 0;
}

void BM_ParallelRoundTrip(benchmark::State& state) {
    ThreadTable::start();
    const int workers = static_cast<int>(state.range(0));
    ServiceThreadVector pool(workers, stdout, stdout);
    for (auto _ : state) {
        pool.parallel_service(empty_job, nullptr, workers, "bench");
    }
    state.counters["round_trips/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ParallelRoundTrip)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(15)->UseRealTime();

/// The same with waiters that sleep at once: the toolkit semaphore alone, the
/// cost a call pays when the workers have gone idle.
void BM_ParallelRoundTripSleeping(benchmark::State& state) {
    const int saved = Semaphore::spin_us();
    Semaphore::set_spin_us(0);
    BM_ParallelRoundTrip(state);
    Semaphore::set_spin_us(saved);
}
BENCHMARK(BM_ParallelRoundTripSleeping)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(15)->UseRealTime();

void BM_SequentialPerIndex(benchmark::State& state) {
    ThreadTable::start();
    const int workers = static_cast<int>(state.range(0));
    ServiceThreadVector pool(workers, stdout, stdout);
    constexpr int n = 64;
    for (auto _ : state) {
        pool.sequential_service(empty_job, nullptr, n, "bench");
    }
    state.counters["indices/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * n,
                                                     benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SequentialPerIndex)->Arg(1)->Arg(4)->Arg(8)->UseRealTime();

/// A sum of 8 M doubles (64 MiB) split over the pool: bytes/s against the
/// machine's memory bandwidth shows whether the hand-off or the memory limits.
void BM_ParallelSum(benchmark::State& state) {
    ThreadTable::start();
    const int workers = static_cast<int>(state.range(0));
    constexpr int n = 8 << 20;
    std::unique_ptr<double[]> data(new double[n]);
    for (int i = 0; i < n; ++i) data[i] = 1.0;
    ServiceThreadVector pool(workers, stdout, stdout);
    SumRecord record{data.get(), {}};
    for (auto _ : state) {
        pool.parallel_service(sum_job, &record, n, "bench");
        double s = 0;
        for (int w = 1; w <= workers; ++w) s += record.partial[w];
        benchmark::DoNotOptimize(s);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * n * sizeof(double));
}
BENCHMARK(BM_ParallelSum)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Arg(15)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
