// The machine's memory bandwidth and load, measured in the same run as a
// benchmark so its figures can be read as ratios to what the machine gives.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

namespace bench {

/// Bytes per second of a STREAM triad a = b + 3 c over 3 x 128 MiB on one
/// plain thread per core, best of five; each thread first touches its slice.
/// Measured once per program, since every benchmark reads the same machine.
inline double machine_bandwidth() {
    using Clock = std::chrono::steady_clock;
    static double measured = 0;
    if (measured > 0) return measured;
    const int threads = std::max(1u, std::thread::hardware_concurrency());
    const size_t n = size_t(1) << 24;
    std::unique_ptr<double[]> a(new double[n]), b(new double[n]), c(new double[n]);
    auto parallel_for = [&](auto body) {
        std::vector<std::thread> team;
        for (int t = 0; t < threads; ++t) {
            team.emplace_back([&, t] { body(n * t / threads, n * (t + 1) / threads); });
        }
        for (auto& th : team) th.join();
    };
    parallel_for([&](size_t lo, size_t hi) {
        for (size_t i = lo; i < hi; ++i) a[i] = 0, b[i] = 1, c[i] = 2;
    });
    double best = 1e30;
    for (int round = 0; round < 5; ++round) {
        const auto start = Clock::now();
        parallel_for([&](size_t lo, size_t hi) {
            for (size_t i = lo; i < hi; ++i) a[i] = b[i] + 3.0 * c[i];
        });
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    benchmark::DoNotOptimize(a[n / 2]);
    measured = 3.0 * sizeof(double) * n / best;
    return measured;
}

/// The 1-minute load average, or −1 where the system does not give it: the
/// machine is shared, so the figures are read against it.
inline double load_average() {
    double load[1] = {0};
    return getloadavg(load, 1) == 1 ? load[0] : -1;
}

/// The main of a whole-run benchmark program: measures the bandwidth and
/// load into `bandwidth` and `load`, prints them after `title`, then runs
/// the registered benchmarks. 1 when the command line is not understood.
inline int run_against_machine(int argc, char** argv, const char* title, double& bandwidth,
                               double& load) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    bandwidth = machine_bandwidth();
    load = load_average();
    std::printf("%s; triad %.1f GB/s; load %.2f\n", title, bandwidth * 1e-9, load);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace bench
