// Loading cells of a computational mesh into an element context, as every
// assembly, residual and integral loop does once per cell: the vertex,
// neighbour and side numbers, the node positions, the straight measure, the
// orientation factors and the coefficient map of `CompMesh::load_element`,
// on a numbered tri6 mesh of about 10^6 cells (a 707 x 707 square grid, each
// square cut in two), walked in cell order on one thread.
//
// Counters:
//   cells/s      cells loaded per second
//   bw_fraction  the bytes one load reads from the mesh arrays (vertex,
//                neighbour and side rows, region and flags, three positions,
//                six coefficient numbers: 138 bytes) times cells/s, over the
//                machine's bandwidth measured at start-up by a STREAM triad
//                a = b + 3 c over 3 x 128 MiB, one plain thread per core,
//                best of five
//   load1        the machine's 1-minute load average when the run started:
//                the machine is shared, so read the figures against it
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <unordered_map>
#include <vector>

#include "BenchBandwidth.h"
#include "BenchSupport.h"
#include "mesh/BasisTable.h"
#include "mesh/CompMesh.h"
#include "runtime/ThreadContext.h"

namespace {

using bench::load_average;
using bench::machine_bandwidth;

using Clock = std::chrono::steady_clock;

constexpr int squares = 707;
constexpr double bytes_per_cell = 3 * 4 + 3 * 4 + 3 * 4 + 4 + 2 + 3 * 24 + 6 * 4;

struct Shared {
    std::unique_ptr<CompMesh> mesh;
    DVector u;
    double bandwidth = 0;
    double load = 0;
};

Shared& shared() {
    static Shared s;
    return s;
}

/// The grid with its sides numbered through a map of vertex pairs, then
/// numbered for the quadratic basis.
void prepare() {
    Shared& s = shared();
    s.mesh = std::make_unique<CompMesh>(nullptr, 0, 0);
    CompMesh& m = *s.mesh;
    m.set_basis(2, 2, 0);
    m.validsides = 1;
    bench::square_triangles(m, squares);
    std::unordered_map<int64_t, int> sides;
    sides.reserve(static_cast<size_t>(m.ncells) * 2);
    for (int c = 1; c <= m.ncells; ++c) {
        for (int k = 1; k <= 3; ++k) {
            const int a = m.nodix(c, MeshLocal::tri_side[k][0]);
            const int b = m.nodix(c, MeshLocal::tri_side[k][1]);
            const int64_t key = int64_t(std::min(a, b)) << 32 | std::max(a, b);
            auto [it, fresh] = sides.try_emplace(key, 0);
            if (fresh) {
                it->second = m.new_side(c, 0);
            } else {
                m.sidecells(it->second, 2) = c;
            }
            m.sidix(c, k) = it->second;
        }
    }
    m.ucoflist.push_back(&s.u);
    m.build_coefficients();
    s.bandwidth = machine_bandwidth();
    s.load = load_average();
}

void bench_load_element(benchmark::State& state) {
    Shared& s = shared();
    CompMesh& m = *s.mesh;
    ElementContext& e = m.element;
    int cell = 0;
    for (auto _ : state) {
        cell = cell == m.ncells ? 1 : cell + 1;
        m.load_element(e, cell);
        benchmark::DoNotOptimize(e.SAREA);
    }
    const double loads = static_cast<double>(state.iterations());
    state.counters["cells/s"] = benchmark::Counter(loads, benchmark::Counter::kIsRate);
    state.counters["bw_fraction"] =
        benchmark::Counter(loads * bytes_per_cell / s.bandwidth, benchmark::Counter::kIsRate);
    state.counters["load1"] = benchmark::Counter(s.load);
}

}  // namespace

BENCHMARK(bench_load_element)->Name("load_element/tri6")->MinTime(2.0);

int main(int argc, char** argv) {
    if (!bench::start(argc, argv)) return 1;
    prepare();
    std::printf("tri6 mesh: %d cells, %d coefficients; ", shared().mesh->ncells,
                shared().mesh->meshdof);
    bench::print_machine(shared().bandwidth, shared().load);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    shared().mesh.reset();
    BasisTable::release();
    return 0;
}
