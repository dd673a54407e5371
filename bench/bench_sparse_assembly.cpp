// Assembly speed of SparseMatrix: the 5-point Laplacian of a 1000 x 1000 node
// grid (10^6 rows, 4,996,000 entries), loaded
//  - entry by entry (`add_entry`, each row's columns in ascending order), and
//  - by 3 x 3 element blocks (`load_submatrix`, the locked path the threaded
//    assembly takes): linear triangles, two per grid square, whose stiffness
//    matrices add up to exactly the 5-point stencil (the diagonal couplings
//    cancel and stay as stored zeros: 7 entries per interior row, 18 million
//    block elements added per assembly).
// "fresh" starts from a matrix without rows (the first assembly on a mesh:
// rows grow as entries arrive); "reuse" loads into the structure of the last
// assembly after `fill(0)` (every later Newton step or time step on that mesh).
// entries/s counts the entries added (block elements for the block form).
// The reference builds the same entry stream into bare CSR arrays by a
// counting sort: the least work any assembly can do, its entries/s the
// ceiling to compare with. The machine is shared: each figure comes with the
// load average and the triad bandwidth of the same run (load1, triad_GB/s),
// and old and new code are compared run against run, back to back.

#include <benchmark/benchmark.h>

#include "BenchBandwidth.h"

#include <cstdint>
#include <vector>

#include "containers/DMatrix.h"
#include "containers/LVector.h"
#include "runtime/ThreadContext.h"
#include "toolkit/SparseMatrix.h"

namespace {

constexpr int32_t grid = 1000;
constexpr int32_t nodes = grid * grid;

int32_t node(int32_t ix, int32_t iy) {
    return (iy - 1) * grid + ix;
}

/// The stencil of one row in ascending column order; returns the count.
int stencil(int32_t k, int32_t* cols, double* vals) {
    const int32_t ix = (k - 1) % grid + 1;
    const int32_t iy = (k - 1) / grid + 1;
    int n = 0;
    auto put = [&](int32_t c, double v) {
        cols[n] = c;
        vals[n] = v;
        ++n;
    };
    if (iy > 1) put(k - grid, -1.0);
    if (ix > 1) put(k - 1, -1.0);
    put(k, 4.0);
    if (ix < grid) put(k + 1, -1.0);
    if (iy < grid) put(k + grid, -1.0);
    return n;
}

int64_t assemble_entries(SparseMatrix& m) {
    int32_t cols[5];
    double vals[5];
    int64_t added = 0;
    for (int32_t k = 1; k <= nodes; ++k) {
        const int n = stencil(k, cols, vals);
        for (int e = 0; e < n; ++e) m.add_entry(k, cols[e], 0, vals[e]);
        added += n;
    }
    return added;
}

int64_t assemble_blocks(SparseMatrix& m, const LVector& map, LVector& list, const DMatrix& K) {
    int64_t added = 0;
    for (int32_t iy = 1; iy < grid; ++iy) {
        for (int32_t ix = 1; ix < grid; ++ix) {
            // Right angle first: (ix, iy) then its two legs; then the
            // opposite triangle with its right angle at (ix+1, iy+1).
            list[1] = node(ix, iy);
            list[2] = node(ix + 1, iy);
            list[3] = node(ix, iy + 1);
            m.load_submatrix(list, K, map, map);
            list[1] = node(ix + 1, iy + 1);
            list[2] = node(ix, iy + 1);
            list[3] = node(ix + 1, iy);
            m.load_submatrix(list, K, map, map);
            added += 18;
        }
    }
    return added;
}

void report(benchmark::State& state, int64_t added) {
    state.counters["entries/s"] =
        benchmark::Counter(static_cast<double>(added), benchmark::Counter::kIsRate);
    state.counters["load1"] = benchmark::Counter(bench::load_average());
    state.counters["triad_GB/s"] = benchmark::Counter(bench::machine_bandwidth() / 1e9);
}

/// Times assemble(m) on a fresh matrix (range 0) or on the structure of the
/// previous assembly after fill(0) (range 1).
template <class Assemble>
void run(benchmark::State& state, SparseMatrix& m, Assemble assemble) {
    const bool reuse = state.range(0) != 0;
    m.resize1(nodes, nodes, -1);
    if (reuse) assemble(m);
    int64_t added = 0;
    for (auto _ : state) {
        if (reuse) {
            m.fill(0.0);
        } else {
            state.PauseTiming();
            m.release();
            m.resize1(nodes, nodes, -1);
            state.ResumeTiming();
        }
        added += assemble(m);
        benchmark::DoNotOptimize(m.row[nodes / 2].value);
    }
    report(state, added);
}

void BM_EntryByEntry(benchmark::State& state) {
    SparseMatrix m;
    run(state, m, assemble_entries);
}

void BM_ElementBlocks(benchmark::State& state) {
    LVector map(nodes, "map");
    for (int32_t k = 1; k <= nodes; ++k) map[k] = k;
    LVector list(3, "list");
    DMatrix K;
    K.Create(3, 3, 0);
    const double k3[3][3] = {{1.0, -0.5, -0.5}, {-0.5, 0.5, 0.0}, {-0.5, 0.0, 0.5}};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) K(i + 1, j + 1) = k3[i][j];
    }
    SparseMatrix m;
    run(state, m, [&](SparseMatrix& target) { return assemble_blocks(target, map, list, K); });
    // The stencil came out: an interior row holds 4 on its diagonal.
    const int32_t centre = node(grid / 2, grid / 2);
    if (m.get(centre, centre) != 4.0 || m.get(centre, centre + 1) != -1.0) {
        state.SkipWithError("wrong stencil");
    }
}

/// Counting-sort CSR build of the same entry stream into plain arrays.
void BM_CsrReference(benchmark::State& state) {
    std::vector<int32_t> starts(nodes + 2), cols(5 * nodes);
    std::vector<double> vals(5 * nodes);
    int64_t added = 0;
    for (auto _ : state) {
        int32_t c[5];
        double v[5];
        std::fill(starts.begin(), starts.end(), 0);
        for (int32_t k = 1; k <= nodes; ++k) starts[k + 1] += stencil(k, c, v);
        for (int32_t k = 1; k <= nodes; ++k) starts[k + 1] += starts[k];
        for (int32_t k = 1; k <= nodes; ++k) {
            const int n = stencil(k, c, v);
            for (int e = 0; e < n; ++e) {
                cols[starts[k] + e] = c[e];
                vals[starts[k] + e] = v[e];
            }
            added += n;
        }
        benchmark::DoNotOptimize(vals.data());
        benchmark::ClobberMemory();
    }
    report(state, added);
}

BENCHMARK(BM_EntryByEntry)->ArgName("reuse")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ElementBlocks)->ArgName("reuse")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CsrReference)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    ThreadTable::start();
    // Measured first: the triad's 384 MiB come and go before any matrix does,
    // so no assembly meets the heap or the pages it leaves.
    bench::machine_bandwidth();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
