// Locating points with the cell finder, as every evaluation at an arbitrary
// point does: the descent of the box tree and the walk to the cell, on about
// 10^6 triangles (a 707 x 707 square grid, each square cut in two) and about
// 10^6 tetrahedra (a 55^3 cube grid, each cube cut into six), from 1, 4 and
// 16 threads at once, each with its own element context, over uniformly
// random points inside the domain. The tree's build is timed apart.
//
// Counters:
//   points/s     points located per second, all threads together
//   bw_fraction  a nominal 800 bytes per search (a descent of about a dozen
//                boxes at 32 bytes and a walk of about three cell loads of
//                150 bytes) times points/s, over the machine's bandwidth
//                measured at start-up by a STREAM triad a = b + 3 c over
//                3 x 128 MiB, one plain thread per core, best of five. The
//                search is bound by memory latency, not bandwidth, so the
//                fraction says how far from streaming the scattered reads are
//   cells/s      (build) live cells filed per second
//   faults/cell  (build_finder_fresh) minor page faults per live cell: the
//                tree is released before each build, as it is when a mesh
//                is regridded, so every build pays for its fresh storage
//   load1        the machine's 1-minute load average when the run started:
//                the machine is shared, so read the figures against it
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include <sys/resource.h>

#include "BenchBandwidth.h"
#include "BenchSupport.h"
#include "mesh/BasisTable.h"
#include "mesh/CoreMesh.h"
#include "mesh/Locator.h"
#include "runtime/ThreadContext.h"

namespace {

using bench::load_average;
using bench::machine_bandwidth;

constexpr int squares = 707;
constexpr int cubes = 55;
constexpr int points_per_thread = 20000;
constexpr double bytes_per_search = 800;

/// The mesh base with a pause that does nothing: no run owns these meshes.
class BenchMesh : public CoreMesh {
public:
    void pause_quit(const char*, int) override {}
};

struct Shared {
    std::unique_ptr<BenchMesh> tri, tet;
    double bandwidth = 0;
    double load = 0;
};

Shared& shared() {
    static Shared s;
    return s;
}

/// Links the cells that share a side (face) by sorting the packed vertex
/// tuples of every local side: equal keys are the two cells of one side.
void link(CoreMesh& m, int bits) {
    struct Entry {
        uint64_t key;
        int32_t cell, k;
    };
    std::vector<Entry> all;
    all.reserve(static_cast<size_t>(m.ncells) * m.nvert);
    for (int c = 1; c <= m.ncells; ++c) {
        for (int k = 1; k <= m.nvert; ++k) {
            int v[3] = {0, 0, 0}, n = 0;
            for (int j = 1; j <= m.nvert; ++j) {
                if (j != k) v[n++] = m.nodix(c, j);
            }
            // At most three entries: a sorting network.
            if (v[0] > v[1]) std::swap(v[0], v[1]);
            if (n == 3 && v[1] > v[2]) std::swap(v[1], v[2]);
            if (v[0] > v[1]) std::swap(v[0], v[1]);
            uint64_t key = 0;
            for (int j = 0; j < n; ++j) key = key << bits | uint64_t(v[j]);
            all.push_back({key, c, k});
            m.nabor(c, k) = 0;
        }
    }
    std::sort(all.begin(), all.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
    for (size_t i = 0; i + 1 < all.size(); ++i) {
        if (all[i].key == all[i + 1].key) {
            m.nabor(all[i].cell, all[i].k) = all[i + 1].cell;
            m.nabor(all[i + 1].cell, all[i + 1].k) = all[i].cell;
            ++i;
        }
    }
}

void make_triangles(BenchMesh& m) {
    m.set_basis(2, 1, 0);
    bench::square_triangles(m, squares);
    link(m, 20);
}

void make_tetrahedra(BenchMesh& m) {
    m.set_basis(3, 1, 0);
    const int n = cubes + 1;
    auto id = [n](int i, int j, int k) { return (n * k + j) * n + i + 1; };
    for (int k = 0; k < n; ++k) {
        for (int j = 0; j < n; ++j) {
            for (int i = 0; i < n; ++i) m.new_node({double(i), double(j), double(k)}, 0);
        }
    }
    const int perms[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    for (int k = 0; k < cubes; ++k) {
        for (int j = 0; j < cubes; ++j) {
            for (int i = 0; i < cubes; ++i) {
                for (const auto& p : perms) {
                    int c[3] = {i, j, k}, v[4];
                    v[0] = id(c[0], c[1], c[2]);
                    for (int s = 0; s < 3; ++s) {
                        ++c[p[s]];
                        v[s + 1] = id(c[0], c[1], c[2]);
                    }
                    m.make_cell3(v[0], v[1], v[2], v[3], 1);
                }
            }
        }
    }
    link(m, 20);
}

void prepare() {
    Shared& s = shared();
    s.tri = std::make_unique<BenchMesh>();
    make_triangles(*s.tri);
    s.tet = std::make_unique<BenchMesh>();
    make_tetrahedra(*s.tet);
    s.bandwidth = machine_bandwidth();
    s.load = load_average();
}

BenchMesh& mesh_of(int dim) {
    return dim == 2 ? *shared().tri : *shared().tet;
}

/// points/s of range(1) threads searching range(0)-D points at once.
void bench_find_cell(benchmark::State& state) {
    const int dim = static_cast<int>(state.range(0));
    const int threads = static_cast<int>(state.range(1));
    BenchMesh& m = mesh_of(dim);
    m.finder.build_finder(m, "Bench");
    const double extent = dim == 2 ? squares : cubes;
    // Each thread's points and context are made once, outside the timing.
    std::vector<std::vector<DPoint3>> points(threads);
    for (int t = 0; t < threads; ++t) {
        std::mt19937 rng(17 + t);
        std::uniform_real_distribution<double> u(0, extent);
        points[t].resize(points_per_thread);
        for (DPoint3& p : points[t]) p = {u(rng), u(rng), dim == 3 ? u(rng) : 0};
    }
    std::atomic<int64_t> missed{0};
    for (auto _ : state) {
        std::vector<std::unique_ptr<bench::Worker>> team;
        for (int t = 0; t < threads; ++t) {
            team.push_back(std::make_unique<bench::Worker>([&, t] {
                ElementContext context;
                m.load_element(context, 1);
                int64_t lost = 0;
                for (const DPoint3& p : points[t]) {
                    if (m.finder.find_cell(context.locator, p, false, 0, 1e-9) <= 0) ++lost;
                }
                missed += lost;
            }));
        }
        for (auto& w : team) w->start();
        for (auto& w : team) w->wait();
    }
    const double found = static_cast<double>(state.iterations()) * threads * points_per_thread;
    state.counters["points/s"] = benchmark::Counter(found, benchmark::Counter::kIsRate);
    state.counters["bw_fraction"] = benchmark::Counter(
        found * bytes_per_search / shared().bandwidth, benchmark::Counter::kIsRate);
    state.counters["load1"] = benchmark::Counter(shared().load);
    if (missed.load() != 0) state.SkipWithError("a point inside the domain was not found");
}

/// The build of the tree over all cells, on one thread.
void bench_build(benchmark::State& state) {
    BenchMesh& m = mesh_of(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        m.finder.built = false;
        m.finder.build_finder(m);
        benchmark::DoNotOptimize(m.finder.kbox.length);
    }
    state.counters["cells/s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * m.ncells, benchmark::Counter::kIsRate);
    state.counters["boxes"] = benchmark::Counter(m.finder.kbox.length);
    state.counters["load1"] = benchmark::Counter(shared().load);
}

long minor_faults() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_minflt;
}

/// The build from released storage, as after a regrid: its time and the
/// fresh pages it touches.
void bench_build_fresh(benchmark::State& state) {
    BenchMesh& m = mesh_of(static_cast<int>(state.range(0)));
    long faults = 0;
    for (auto _ : state) {
        m.finder.destruct();
        const long before = minor_faults();
        m.finder.build_finder(m);
        faults += minor_faults() - before;
        benchmark::DoNotOptimize(m.finder.kbox.length);
    }
    const double cells = static_cast<double>(state.iterations()) * m.ncells;
    state.counters["cells/s"] = benchmark::Counter(cells, benchmark::Counter::kIsRate);
    state.counters["faults/cell"] = benchmark::Counter(static_cast<double>(faults) / cells);
    state.counters["boxes"] = benchmark::Counter(m.finder.kbox.length);
    state.counters["load1"] = benchmark::Counter(shared().load);
}

}  // namespace

BENCHMARK(bench_find_cell)
    ->Name("find_cell")
    ->ArgNames({"dim", "threads"})
    ->ArgsProduct({{2, 3}, {1, 4, 16}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);
BENCHMARK(bench_build)
    ->Name("build_finder")
    ->ArgName("dim")
    ->Arg(2)
    ->Arg(3)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(bench_build_fresh)
    ->Name("build_finder_fresh")
    ->ArgName("dim")
    ->Arg(2)
    ->Arg(3)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

int main(int argc, char** argv) {
    if (!bench::start(argc, argv)) return 1;
    prepare();
    std::printf("triangles: %d cells; tetrahedra: %d cells; ", shared().tri->ncells,
                shared().tet->ncells);
    bench::print_machine(shared().bandwidth, shared().load);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    shared().tri.reset();
    shared().tet.reset();
    BasisTable::release();
    return 0;
}
