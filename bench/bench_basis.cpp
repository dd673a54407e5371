// Shape-function evaluation at one local point, as every quadrature point of
// every assembly, residual, fit and plot runs it: for each basis, the values
// with the first derivatives (`Basis::values` and
// `Locator::local_derivatives`), the second derivatives and the third
// derivatives apart, on 1 and 16 threads. Each thread cycles through 1024
// fixed random points with its own outputs, sized once before timing, so the
// loop allocates nothing.
//
// Counters:
//   evals/s      basis evaluations per second (all functions of the basis at
//                one point), summed over the threads
//   out_GB/s     bytes of results written per second (8 per entry)
//   bw_fraction  out_GB/s over the machine's bandwidth, measured at start-up
//                by a STREAM triad a = b + 3 c over 3 x 128 MiB, one plain
//                thread per core, best of five
//   load1        the machine's 1-minute load average when the run started:
//                the machine is shared, so read the figures against it
// (Google Benchmark prints "/s" after every rate counter, bw_fraction too,
// which is a plain ratio.)
// The work is compute-bound (the results stay in the first-level cache); the
// bandwidth fraction says how far the kernel is from being limited by
// writing its results to memory.
//
// Placements, as every quadrature point and point search runs them, each
// thread in its own one-cell mesh with its own element context and locator:
//   place/<basis>     `Locator::set_local` (mapped point and Jacobian) and
//                     `Locator::eval_gradients` (basis values, local and
//                     global first derivatives) on a curved tri6 or tet10
//   localize/<cell>   `Locator::localize` of a point inside a straight or a
//                     mildly curved triangle or tetrahedron (the curved ones
//                     run the Newton correction)
// with the counters
//   places/s     placements per second, summed over the threads
//   bw_fraction  the bytes of results written (Jacobian, values and
//                derivatives) per second over the machine's bandwidth
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <random>
#include <vector>

#include "BenchBandwidth.h"
#include "BenchSupport.h"
#include "containers/DMatrix.h"
#include "containers/DVector.h"
#include "expr/ElementContext.h"
#include "mesh/BasisTable.h"
#include "mesh/CoreMesh.h"
#include "mesh/Locator.h"
#include "runtime/ThreadContext.h"

namespace {

using bench::load_average;
using bench::machine_bandwidth;

using Clock = std::chrono::steady_clock;

constexpr int max_threads = 16;
constexpr int point_count = 1024;

/// One thread's outputs, made on the main thread before any timing.
struct Outputs {
    DVector values;
    DMatrix first;
    DVector second[6];
    DVector third[10];
};

struct Shared {
    std::deque<Locator> points[4];  ///< By dimension; locators do not move.
    double factors[7];
    Outputs outputs[BasisTable::count][max_threads];  ///< By basis id and thread.
    double bandwidth = 0;
    double load = 0;
};

Shared& shared() {
    static Shared s;
    return s;
}

enum class Stage { values_first, second, third };

constexpr int pairs[4] = {0, 1, 3, 6};
constexpr int triples[4] = {0, 1, 4, 10};

void evaluate(Stage stage, const Locator& p, const Basis& b, Outputs& o) {
    DVector* s = o.second;
    DVector* t = o.third;
    switch (stage) {
        case Stage::values_first:
            b.values(p, o.values);
            p.local_derivatives(o.first, b);
            break;
        case Stage::second:
            if (b.Dim == 1)
                p.local_second1(s[0], b);
            else if (b.Dim == 2)
                p.local_second2(s[0], s[1], s[2], b);
            else
                p.local_second3(s[0], s[1], s[2], s[3], s[4], s[5], b);
            break;
        case Stage::third:
            if (b.Dim == 1)
                p.local_third1(t[0], b);
            else if (b.Dim == 2)
                p.local_third2(t[0], t[1], t[2], t[3], b);
            else
                p.local_third3(t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7], t[8], t[9], b);
            break;
    }
}

void prepare() {
    Shared& s = shared();
    std::mt19937_64 rng(1);
    std::exponential_distribution<double> e(1.0);
    for (int k = 1; k <= 6; ++k) s.factors[k] = (k & 1) ? cubic_factor : -cubic_factor;
    for (int dim = 1; dim <= 3; ++dim) {
        for (int i = 0; i < point_count; ++i) {
            double L[4] = {0, 0, 0, 0};
            double sum = 0;
            for (int k = 0; k <= dim; ++k) sum += L[k] = e(rng);
            Locator& p = s.points[dim].emplace_back();
            p.P = L[0] / sum;
            p.Q = L[1] / sum;
            p.R = L[2] / sum;
            p.S = L[3] / sum;
            p.orient = s.factors;
        }
    }
    // One evaluation of every stage sizes each output for its basis here, on
    // the main thread; the timed loops then find every size right.
    for (int id = 1; id < BasisTable::count; ++id) {
        const Basis& b = BasisTable::records[id];
        for (Outputs& o : s.outputs[id]) {
            for (Stage stage : {Stage::values_first, Stage::second, Stage::third}) {
                evaluate(stage, s.points[b.Dim][0], b, o);
            }
        }
    }
    s.load = load_average();
    s.bandwidth = machine_bandwidth();
}

void bench_basis(benchmark::State& state, int id, Stage stage) {
    Shared& s = shared();
    const Basis& b = BasisTable::records[id];
    const std::deque<Locator>& points = s.points[b.Dim];
    Outputs& o = s.outputs[id][state.thread_index()];
    int i = 0;
    for (auto _ : state) {
        evaluate(stage, points[i], b, o);
        benchmark::ClobberMemory();
        i = (i + 1) & (point_count - 1);
    }
    const int entries = stage == Stage::values_first ? b.Ndof * (1 + b.Dim)
                        : stage == Stage::second     ? b.Ndof * pairs[b.Dim]
                                                     : b.Ndof * triples[b.Dim];
    const double evals = static_cast<double>(state.iterations());
    const double bytes = evals * entries * sizeof(double);
    state.counters["evals/s"] = benchmark::Counter(evals, benchmark::Counter::kIsRate);
    state.counters["out_GB/s"] = benchmark::Counter(bytes * 1e-9, benchmark::Counter::kIsRate);
    state.counters["bw_fraction"] =
        benchmark::Counter(bytes / s.bandwidth, benchmark::Counter::kIsRate);
    state.counters["load1"] = benchmark::Counter(s.load, benchmark::Counter::kAvgThreads);
}

/// A one-cell mesh: the base class with a pause that ends the run.
class BenchMesh : public CoreMesh {
public:
    void pause_quit(const char* message, int) override {
        std::fprintf(stderr, "%s\n", message);
        std::abort();
    }
};

enum class CellKind { tri_straight, tri_curved, tet_straight, tet_curved };

/// One cell loaded into its mesh's element context, with the global points
/// of `point_count` random local points.
struct PlacedCell {
    BenchMesh mesh;
    DPoint3Vector bulges;
    std::vector<LocalPoint> locals;
    std::vector<DPoint3> globals;

    explicit PlacedCell(CellKind kind) {
        const bool tri = kind == CellKind::tri_straight || kind == CellKind::tri_curved;
        const bool curved = kind == CellKind::tri_curved || kind == CellKind::tet_curved;
        const int dim = tri ? 2 : 3;
        mesh.set_basis(dim, 2, curved ? 2 : 1);
        const DPoint3 tv[] = {{0, 0, 0}, {2, 0.2, 0}, {0.3, 1.8, 0}};
        const DPoint3 kv[] = {{0, 0, 0}, {1.5, 0.1, 0}, {0.2, 1.4, 0.1}, {0.1, 0.2, 1.6}};
        for (int k = 0; k <= dim; ++k) mesh.new_node(tri ? tv[k] : kv[k], 0);
        ElementContext& e = mesh.element;
        for (int k = 1; k <= dim + 1; ++k) e.enodix[k] = k;
        for (int k = 1; k <= 6; ++k) e.orient[k] = cubic_factor;
        const int nb = tri ? 3 : 6;
        bulges.resize(nb, nb);
        LVector& entity = tri ? e.esidix : e.elegix;
        for (int k = 1; k <= nb; ++k) {
            bulges[k] = {0.02 * k - 0.07, 0.05 - 0.015 * k, tri ? 0 : 0.01 * k - 0.03};
            entity[k] = k;
        }
        e.cell = 1;
        e.load_nodes(mesh.pos, curved ? &bulges : nullptr);
        e.locator.attach(e);
        std::mt19937_64 rng(9);
        std::exponential_distribution<double> w(1.0);
        for (int i = 0; i < point_count; ++i) {
            double L[4] = {0, 0, 0, 0}, sum = 0;
            for (int k = 0; k <= dim; ++k) sum += L[k] = w(rng);
            const LocalPoint p{L[0] / sum, L[1] / sum, L[2] / sum, L[3] / sum, 0};
            locals.push_back(p);
            e.locator.set_local(p);
            globals.push_back({e.locator.x, e.locator.y, e.locator.z});
        }
        // Size every output of the timed operations here, on the main thread.
        e.locator.eval_gradients();
        e.locator.localize(globals[0]);
    }
};

struct PlacedCells {
    std::unique_ptr<PlacedCell> cells[4][max_threads];  ///< By `CellKind` and thread.
};

PlacedCells& placed() {
    static PlacedCells p;
    return p;
}

void prepare_placements() {
    for (int kind = 0; kind < 4; ++kind) {
        for (auto& c : placed().cells[kind]) c = std::make_unique<PlacedCell>(CellKind(kind));
    }
}

void report_placements(benchmark::State& state, double bytes_each) {
    const double n = static_cast<double>(state.iterations());
    state.counters["places/s"] = benchmark::Counter(n, benchmark::Counter::kIsRate);
    state.counters["bw_fraction"] =
        benchmark::Counter(n * bytes_each / shared().bandwidth, benchmark::Counter::kIsRate);
    state.counters["load1"] = benchmark::Counter(shared().load, benchmark::Counter::kAvgThreads);
}

void bench_place(benchmark::State& state, CellKind kind) {
    PlacedCell& c = *placed().cells[int(kind)][state.thread_index()];
    Locator& l = c.mesh.element.locator;
    int i = 0;
    for (auto _ : state) {
        l.set_local(c.locals[i]);
        l.eval_gradients();
        benchmark::DoNotOptimize(l.bx.data[1]);
        i = (i + 1) & (point_count - 1);
    }
    // J, G and the scalars; xb and xbprime of the geometric basis; b, bprime
    // and the global gradients of the solution basis.
    const int dim = c.mesh.dim, g = c.mesh.gndof, n = c.mesh.ndof;
    report_placements(state, 8.0 * (12 + 12 + 12 + g * (1 + dim) + n * (1 + 2 * dim)));
}

void bench_localize(benchmark::State& state, CellKind kind) {
    PlacedCell& c = *placed().cells[int(kind)][state.thread_index()];
    Locator& l = c.mesh.element.locator;
    int i = 0;
    for (auto _ : state) {
        l.localize(c.globals[i]);
        benchmark::DoNotOptimize(l.P);
        i = (i + 1) & (point_count - 1);
    }
    const int dim = c.mesh.dim, g = c.mesh.element.curved ? c.mesh.gndof : dim + 1;
    report_placements(state, 8.0 * (4 + 12 + 12 + 12 + g * (1 + dim)));
}

void register_placements() {
    const struct {
        const char* name;
        CellKind kind;
        bool place;
    } cases[] = {{"place/tri6", CellKind::tri_curved, true},
                 {"place/tet10", CellKind::tet_curved, true},
                 {"localize/tri_straight", CellKind::tri_straight, false},
                 {"localize/tri_curved", CellKind::tri_curved, false},
                 {"localize/tet_straight", CellKind::tet_straight, false},
                 {"localize/tet_curved", CellKind::tet_curved, false}};
    for (const auto& k : cases) {
        benchmark::RegisterBenchmark(k.name, k.place ? bench_place : bench_localize, k.kind)
            ->Threads(1)
            ->Threads(max_threads)
            ->UseRealTime();
    }
}

void register_all() {
    const struct {
        Stage stage;
        const char* name;
    } stages[] = {
        {Stage::values_first, "values+first"}, {Stage::second, "second"}, {Stage::third, "third"}};
    for (const auto& st : stages) {
        for (int id = 1; id < BasisTable::count; ++id) {
            char name[64];
            std::snprintf(name, sizeof name, "%s/%s", st.name, BasisTable::records[id].name);
            benchmark::RegisterBenchmark(name, bench_basis, id, st.stage)
                ->Threads(1)
                ->Threads(max_threads)
                ->UseRealTime();
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (!bench::start(argc, argv)) return 1;
    prepare();
    prepare_placements();
    bench::print_machine(shared().bandwidth, shared().load);
    register_all();
    register_placements();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (auto& kind : placed().cells) {
        for (auto& c : kind) c.reset();
    }
    BasisTable::release();
    return 0;
}
