// The parallel sparse products `mvthread` (y = A x, the kernel of every Krylov
// iteration) and the transposed product y = A^T x of the block-inverse
// preconditioner (`CompressedColumns::mtvthread`, as the solver runs it) on the 2-D 5-point and
// 9-point patterns of a 2000 x 2000 grid (4 million rows), over pools of 1, 2, 4, 8 and 15 workers
// (1 worker is the serial product on the calling thread).
//
// Counters:
//   nnz/s        stored entries multiplied per second
//   GB/s         the least traffic the row storage allows, per second: every
//                entry's column and value (4 + 8 bytes), every row's slot
//                record, one read of x and one write of y per row
//   line_GB/s    the 64-byte lines those bytes actually occupy in memory (each
//                row's arrays are separate heap blocks with spare capacity),
//                plus x and y, per second: what the memory system must move
//   bw_fraction  line_GB/s over the machine's read bandwidth, measured at
//                start-up by summing a 1 GiB array on one plain thread per core
//                (mtvthread over two or more workers: the snapshot's flat
//                arrays, x and y, which are its lines)
//   first_ms     (mtvthread) building the snapshot by columns that the
//                solver makes once per solve; not in the other figures
// The matrices are assembled entry by entry as the engine assembles them, so
// each row's arrays carry the capacity the growth rule gave them.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "containers/DVector.h"
#include "containers/LDVector.h"
#include "containers/WorkPool.h"
#include "runtime/ServiceThread.h"
#include "runtime/ThreadContext.h"
#include "toolkit/SparseCompressed.h"
#include "toolkit/SparseMatrix.h"
#include "toolkit/SparseProducts.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int32_t grid = 2000;

/// The stencil's matrix on the grid, rows numbered row by row; 9 points add
/// the diagonal neighbours. Columns are appended in ascending order.
std::unique_ptr<SparseMatrix> stencil(int points) {
    auto A = std::make_unique<SparseMatrix>();
    const int32_t n = grid * grid;
    A->construct1(n, n, n);
    for (int32_t gy = 0; gy < grid; ++gy) {
        for (int32_t gx = 0; gx < grid; ++gx) {
            const int32_t i = gy * grid + gx + 1;
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                    if (points == 5 && dx != 0 && dy != 0) continue;
                    const int32_t x = gx + dx, y = gy + dy;
                    if (x < 0 || y < 0 || x >= grid || y >= grid) continue;
                    const double v = (dx == 0 && dy == 0) ? points - 1.0 : -1.0;
                    A->add_entry(i, i + dy * grid + dx, 0, v);
                }
            }
        }
    }
    return A;
}

SparseMatrix& matrix(int points) {
    static std::unique_ptr<SparseMatrix> five, nine;
    auto& slot = points == 5 ? five : nine;
    if (!slot) slot = stencil(points);
    return *slot;
}

int64_t stored_entries(const SparseMatrix& A) {
    int64_t n = 0;
    for (int32_t i = 1; i <= A.rows; ++i) n += A.row[i].length;
    return n;
}

/// Read bandwidth of the machine: one thread per core sums its slice of a
/// 1 GiB array (first touched by that thread), best of five passes.
double read_bandwidth() {
    static double measured = 0;
    if (measured > 0) return measured;
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const size_t count = size_t(1) << 27;
    std::unique_ptr<double[]> data(new double[count]);
    std::vector<double> sums(cores);
    auto team = [&](bool touch) {
        std::vector<std::thread> threads;
        for (unsigned t = 0; t < cores; ++t) {
            threads.emplace_back([&, t, touch] {
                double* p = data.get() + count * t / cores;
                double* end = data.get() + count * (t + 1) / cores;
                double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
                if (touch) {
                    std::fill(p, end, 1.0);
                    return;
                }
                for (; p + 4 <= end; p += 4) {
                    s0 += p[0];
                    s1 += p[1];
                    s2 += p[2];
                    s3 += p[3];
                }
                sums[t] = s0 + s1 + s2 + s3;
            });
        }
        for (auto& th : threads) th.join();
    };
    team(true);
    double best = 1e30;
    for (int pass = 0; pass < 5; ++pass) {
        const auto start = Clock::now();
        team(false);
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    benchmark::DoNotOptimize(sums.data());
    measured = static_cast<double>(count * sizeof(double)) / best;
    return measured;
}

/// Bytes of the distinct 64-byte lines one product must bring in: each
/// row's slot record and the stretches of its column and value arrays in use
/// (the growth rule's spare capacity and the allocator's headers shift them
/// onto more lines than their bytes), plus x and y.
double line_bytes(const SparseMatrix& A) {
    std::vector<uintptr_t> lines;
    lines.reserve(static_cast<size_t>(A.rows) * 6);
    auto add = [&](const void* p, size_t bytes) {
        if (bytes == 0) return;
        const uintptr_t a = reinterpret_cast<uintptr_t>(p);
        for (uintptr_t l = a / 64; l <= (a + bytes - 1) / 64; ++l) lines.push_back(l);
    };
    for (int32_t i = 1; i <= A.rows; ++i) {
        const LDVector& r = A.row[i];
        add(&r, sizeof(LDVector));
        add(r.index + 1, sizeof(int32_t) * r.length);
        add(r.value + 1, sizeof(double) * r.length);
    }
    std::sort(lines.begin(), lines.end());
    const size_t distinct = std::unique(lines.begin(), lines.end()) - lines.begin();
    return 64.0 * static_cast<double>(distinct) + 2.0 * sizeof(double) * A.rows;
}

/// Runs `product` once to warm up, then once per iteration, timing each call
/// by hand; the mean seconds per call.
template <class Product>
double seconds_per_call(benchmark::State& state, DVector& y, Product&& product) {
    product();
    double total = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        product();
        benchmark::DoNotOptimize(y.data);
        benchmark::ClobberMemory();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        total += seconds;
    }
    return total / static_cast<double>(state.iterations());
}

void bench_mvthread(benchmark::State& state, int points, int workers) {
    SparseMatrix& A = matrix(points);
    static double lines[10] = {};
    if (lines[points] == 0) lines[points] = line_bytes(A);
    ServiceThreadVector pool(workers, stdout, stdout);
    DVector x(A.columns), y(A.rows);
    for (int32_t k = 1; k <= A.columns; ++k) x[k] = std::sin(1e-3 * k);
    const double per_call = seconds_per_call(state, y, [&] { sparse_ops::mvthread(A, y, x, &pool); });
    const double nnz = static_cast<double>(stored_entries(A));
    const double bytes = nnz * (sizeof(int32_t) + sizeof(double)) +
                         static_cast<double>(A.rows) * (sizeof(LDVector) + 2 * sizeof(double));
    state.counters["nnz/s"] = nnz / per_call;
    state.counters["GB/s"] = bytes / per_call * 1e-9;
    state.counters["line_GB/s"] = lines[points] / per_call * 1e-9;
    state.counters["bw_fraction"] = lines[points] / per_call / read_bandwidth();
    x.release();
    y.release();
}

void bench_mtvthread(benchmark::State& state, int points, int workers) {
    SparseMatrix& A = matrix(points);
    static double lines[10] = {};
    if (lines[points] == 0) lines[points] = line_bytes(A);
    ServiceThreadVector pool(workers, stdout, stdout);
    DVectorPool work;
    DVector x(A.rows), y(A.columns);
    for (int32_t k = 1; k <= A.rows; ++k) x[k] = std::sin(1e-3 * k);
    // The solver's transposed product: the snapshot by columns (one worker:
    // the row scatter, the serial reference).
    const auto first = Clock::now();
    CompressedColumns by_columns;
    if (workers > 1 && !by_columns.build(A)) state.SkipWithError("no snapshot");
    const double first_seconds = std::chrono::duration<double>(Clock::now() - first).count();
    auto product = [&] {
        if (workers > 1) {
            by_columns.mtvthread(y, x, &pool);
        } else {
            sparse_ops::mtvthread(A, y, x, &pool, work);
        }
    };
    const double per_call = seconds_per_call(state, y, product);
    const double nnz = static_cast<double>(stored_entries(A));
    // The snapshot is read as flat arrays (row and value per entry, a start
    // per column, x, y): its bytes are its lines. The scatter moves the row
    // storage's lines as the product above does.
    const double flat = nnz * (sizeof(int32_t) + sizeof(double)) +
                        static_cast<double>(A.columns) * (sizeof(uint32_t) + 2 * sizeof(double));
    const double moved = workers > 1 ? flat : lines[points];
    state.counters["nnz/s"] = nnz / per_call;
    state.counters["GB/s"] = flat / per_call * 1e-9;
    state.counters["line_GB/s"] = moved / per_call * 1e-9;
    state.counters["bw_fraction"] = moved / per_call / read_bandwidth();
    state.counters["first_ms"] = first_seconds * 1e3;
    x.release();
    y.release();
}

}  // namespace

int main(int argc, char** argv) {
    ThreadTable::start();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    const double bandwidth = read_bandwidth();
    std::printf("machine read bandwidth: %.1f GB/s\n", bandwidth * 1e-9);
    // Pattern by pattern, so each 4-million-row matrix is built once.
    for (const int points : {5, 9}) {
        for (const int workers : {1, 2, 4, 8, 15}) {
            const std::string name = "mvthread/" + std::to_string(points) +
                                     "point/rows:" + std::to_string(grid * grid) +
                                     "/workers:" + std::to_string(workers);
            benchmark::RegisterBenchmark(name.c_str(), bench_mvthread, points, workers)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
        }
        for (const int workers : {1, 2, 4, 8, 15}) {
            const std::string name = "mtvthread/" + std::to_string(points) +
                                     "point/rows:" + std::to_string(grid * grid) +
                                     "/workers:" + std::to_string(workers);
            benchmark::RegisterBenchmark(name.c_str(), bench_mtvthread, points, workers)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
