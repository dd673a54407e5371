// Quadrature preparation of the assembly: `Evaluator::volume_weights` and
// `Evaluator::surface_weights` (every quadrature point placed, its Jacobian,
// weight or weighted normal and its basis values, and the three Galerkin
// weight vectors of the volume points) over meshes of about 10^6 P2 cells:
// 1 000 000 triangles of a 708 x 708-node grid (7 volume points, 3 per
// side) and 1 053 696 tetrahedra of a 57^3-node grid, six per cube (15
// volume points, 7 per face), on one thread.
//
// Loading each cell is untimed (the mesh's cost, not the weights'); the
// weights of the cell are timed.
//
// Counters:
//   cells/s      cells prepared per second
//   points/s     quadrature points (volume and side) per second
//   bw_fraction  the bytes the preparation stores per second (per point its
//                place, Jacobian and weights, 30 doubles, and per basis
//                function the basis value and, at volume points, the three
//                weight vectors) over the machine's bandwidth measured in the
//                same run by a STREAM triad (a = b + 3 c over 3 x 128 MiB,
//                one thread per core, best of five)
//   load1        the 1-minute load average at start: the machine is shared
// (Google Benchmark prints "/s" after every rate counter, bw_fraction too.)
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>

#include "BenchBandwidth.h"
#include "BenchSupport.h"
#include "control/PDEData.h"
#include "expr/Evaluator.h"
#include "expr/EvaluatorPool.h"
#include "mesh/BasisTable.h"
#include "mesh/CoreMesh.h"
#include "mesh/Locator.h"
#include "runtime/ThreadContext.h"

namespace {

using Clock = std::chrono::steady_clock;

class BenchMesh : public CoreMesh {
public:
    void pause_quit(const char*, int) override {}
};

/// 2 (n - 1)^2 P2 triangles over the unit square.
std::unique_ptr<BenchMesh> triangles(int n) {
    auto m = std::make_unique<BenchMesh>();
    m->set_basis(2, 2, 0);
    const double h = 1.0 / (n - 1);
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) m->new_node({i * h, j * h, 0}, 0);
    }
    for (int j = 0; j + 1 < n; ++j) {
        for (int i = 0; i + 1 < n; ++i) {
            const int n0 = n * j + i + 1, n1 = n0 + 1, n2 = n0 + n + 1, n3 = n0 + n;
            m->make_cell2(n0, n1, n2, 1);
            m->make_cell2(n0, n2, n3, 1);
        }
    }
    return m;
}

/// 6 (n - 1)^3 P2 tetrahedra over the unit cube: each cube cut into the six
/// tetrahedra around its main diagonal.
std::unique_ptr<BenchMesh> tetrahedra(int n) {
    auto m = std::make_unique<BenchMesh>();
    m->set_basis(3, 2, 0);
    const double h = 1.0 / (n - 1);
    for (int k = 0; k < n; ++k) {
        for (int j = 0; j < n; ++j) {
            for (int i = 0; i < n; ++i) m->new_node({i * h, j * h, k * h}, 0);
        }
    }
    // Corners by bits: 1 x, 2 y, 4 z; each path from corner 0 to 7 is a tet.
    const int paths[6][2] = {{1, 3}, {1, 5}, {2, 3}, {2, 6}, {4, 5}, {4, 6}};
    for (int k = 0; k + 1 < n; ++k) {
        for (int j = 0; j + 1 < n; ++j) {
            for (int i = 0; i + 1 < n; ++i) {
                auto corner = [&](int b) {
                    return 1 + (i + (b & 1)) + n * (j + ((b >> 1) & 1)) + n * n * (k + (b >> 2));
                };
                for (const auto& p : paths) {
                    const int c = m->new_cell(1);
                    m->set_nodix3(c, corner(0), corner(p[0]), corner(p[1]), corner(7));
                }
            }
        }
    }
    return m;
}

struct Setup {
    std::unique_ptr<BenchMesh> mesh;
    std::unique_ptr<PDEData> problem;
    PDEData* slot = nullptr;
};

Setup& setup(int dim) {
    static Setup s[4];
    Setup& here = s[dim];
    if (!here.mesh) {
        here.mesh = dim == 2 ? triangles(708) : tetrahedra(57);
        here.problem = std::make_unique<PDEData>();
        here.problem->dimension = dim;
        here.problem->volume_rule.select(dim, dim == 2 ? 7 : 15);
        here.problem->side_rule.select(dim - 1, dim == 2 ? 3 : 7);
        here.slot = here.problem.get();
    }
    return here;
}

void bench_weights(benchmark::State& state) {
    const int dim = static_cast<int>(state.range(0));
    Setup& s = setup(dim);
    const double bandwidth = bench::machine_bandwidth();
    const double load = bench::load_average();
    ThreadContext* ctx = current_context();
    EvaluatorPool& pool = EvaluatorPool::of_thread(*ctx);
    pool.attach(&s.slot);
    double cells = 0, points = 0, bytes = 0, checksum = 0;
    {
        BorrowedEvaluator e(ctx->index);
        e->bind_mesh(*s.mesh);
        e->problem = &s.slot;
        const int ncof = e->element.NCOF;
        for (auto _ : state) {
            Clock::duration spent{};
            for (int c = 1; c <= s.mesh->ncells; ++c) {
                s.mesh->load_element(e->element, c);
                const auto start = Clock::now();
                e->volume_weights();
                e->surface_weights();
                spent += Clock::now() - start;
                checksum += e->element.measure;
            }
            state.SetIterationTime(std::chrono::duration<double>(spent).count());
            const double nv = e->nvquad, ns = e->nsquad * (dim + 1.0);
            cells += s.mesh->ncells;
            points += s.mesh->ncells * (nv + ns);
            bytes += s.mesh->ncells * 8.0 * ((nv + ns) * (30 + ncof) + nv * 3 * ncof);
        }
    }
    benchmark::DoNotOptimize(checksum);
    EvaluatorPool::free_of_thread(*ctx);
    state.counters["cells/s"] = benchmark::Counter(cells, benchmark::Counter::kIsRate);
    state.counters["points/s"] = benchmark::Counter(points, benchmark::Counter::kIsRate);
    state.counters["bw_fraction"] =
        benchmark::Counter(bytes / bandwidth, benchmark::Counter::kIsRate);
    state.counters["load1"] = load;
}

BENCHMARK(bench_weights)
    ->Name("volume_side_weights_p2")
    ->ArgName("dim")
    ->Arg(2)
    ->Arg(3)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (!bench::start(argc, argv)) return 1;
    bench::print_machine(bench::machine_bandwidth(), bench::load_average());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (int d = 2; d <= 3; ++d) {
        setup(d).problem.reset();
        setup(d).mesh.reset();
    }
    BasisTable::release();
    return 0;
}
