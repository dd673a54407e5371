// Worker-pool forms of the DVector operations at 10^6 and 10^7 elements on
// pools of 1, 2, 4, 8 and 15 workers (workers 0: the single-thread form).
//
// Counters:
//   speedup      single-thread time / pool time for the same operation and n
//   GB/s         nominal traffic (vectors read + vectors written, 8 bytes each
//                per element, as STREAM counts it) per second
//   bw_fraction  GB/s over the machine's bandwidth, measured at start-up by a
//                STREAM-style triad on plain threads, one per core
// At 10^6 elements the operands (8-24 MB) sit in the last-level cache, so the
// fraction can pass 1 there; 10^7 elements (80-240 MB) measure main memory.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "BenchBandwidth.h"
#include "containers/DVector.h"
#include "containers/DVectorParallel.h"
#include "runtime/ServiceThread.h"
#include "runtime/ThreadContext.h"

namespace {

using bench::machine_bandwidth;

using Clock = std::chrono::steady_clock;

enum class Form { add, zaxpy, twosum, dot, selfdot, norms };

struct FormInfo {
    Form form;
    const char* name;
    int streams;  ///< Vectors read plus vectors written per element.
};

const FormInfo forms[] = {
    {Form::add, "add", 3}, {Form::zaxpy, "zaxpy", 3},     {Form::twosum, "twosum", 3},
    {Form::dot, "dot", 2}, {Form::selfdot, "selfdot", 1}, {Form::norms, "zaxpy_norms", 3},
};

/// Operands of one size, built once and shared by every benchmark of it.
struct Operands {
    DVector x, a, b;
    explicit Operands(int n) : x(n), a(n), b(n) {
        for (int k = 1; k <= n; ++k) {
            x[k] = 1.0 / k;
            a[k] = std::sin(0.001 * k);
            b[k] = 1e-9 * k;
        }
    }
};

Operands& operands(int n) {
    static std::map<int, std::unique_ptr<Operands>> all;
    auto& slot = all[n];
    if (!slot) slot = std::make_unique<Operands>(n);
    return *slot;
}

/// One call of the form; its result keeps the call from being optimised away.
double run_form(Form form, Operands& o, ServiceThreadVector* pool) {
    long double r = 0, d = 0;
    switch (form) {
        case Form::add:
            parallel::add(o.x, o.a, pool);
            break;
        case Form::zaxpy:
            parallel::zaxpy(o.x, o.a, o.b, pool, 0.5);
            break;
        case Form::twosum:
            parallel::twosum(o.x, o.a, o.b, pool, 0.5, 0.25);
            break;
        case Form::dot:
            return parallel::dot(o.x, o.a, 0, pool);
        case Form::selfdot:
            return parallel::selfdot(o.a, 0, pool);
        case Form::norms:
            parallel::zaxpy(o.x, r, d, o.a, o.b, pool, 0.5);
            return static_cast<double>(r + d);
    }
    return o.x[1];
}

/// Seconds per call of the single-thread form, timed once per (form, n).
double serial_seconds(Form form, int n) {
    static std::map<std::pair<int, int>, double> cache;
    const auto key = std::make_pair(static_cast<int>(form), n);
    if (auto it = cache.find(key); it != cache.end()) return it->second;
    Operands& o = operands(n);
    run_form(form, o, nullptr);  // warm up
    double best = 1e30;
    for (int round = 0; round < 5; ++round) {
        int calls = 0;
        const auto start = Clock::now();
        double elapsed = 0;
        do {
            benchmark::DoNotOptimize(run_form(form, o, nullptr));
            ++calls;
            elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        } while (elapsed < 0.05);
        best = std::min(best, elapsed / calls);
    }
    return cache[key] = best;
}

void bench_form(benchmark::State& state, FormInfo info, int n, int workers) {
    std::unique_ptr<ServiceThreadVector> pool;
    if (workers > 0) pool = std::make_unique<ServiceThreadVector>(workers, stdout, stdout);
    Operands& o = operands(n);
    const double serial = serial_seconds(info.form, n);
    run_form(info.form, o, pool.get());  // warm up
    double total = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        benchmark::DoNotOptimize(run_form(info.form, o, pool.get()));
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        total += seconds;
    }
    const double per_call = total / static_cast<double>(state.iterations());
    const double bytes_per_s = info.streams * sizeof(double) * static_cast<double>(n) / per_call;
    state.counters["speedup"] = serial / per_call;
    state.counters["GB/s"] = bytes_per_s * 1e-9;
    state.counters["bw_fraction"] = bytes_per_s / machine_bandwidth();
    state.counters["elements/s"] = benchmark::Counter(
        static_cast<double>(n) * static_cast<double>(state.iterations()) / total);
}

void register_all() {
    for (const FormInfo& info : forms) {
        for (int n : {1000000, 10000000}) {
            for (int workers : {0, 1, 2, 4, 8, 15}) {
                char name[80];
                std::snprintf(name, sizeof name, "%s/n:%d/workers:%d", info.name, n, workers);
                benchmark::RegisterBenchmark(name, bench_form, info, n, workers)
                    ->UseManualTime()
                    ->Unit(benchmark::kMicrosecond);
            }
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    ThreadTable::start();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    register_all();
    std::printf("machine bandwidth (triad, %u threads): %.1f GB/s\n",
                std::max(1u, std::thread::hardware_concurrency()), machine_bandwidth() * 1e-9);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
