// Scalar evaluation of a weak-form integrand, as every residual, Jacobian,
// fit and plot runs it: `Evaluator::eval` of one 40-node tree (products, a
// quotient, a power, an IF, two field values with their gradients, a sine
// and an exponential) at 10^6 quadrature points, on 1 and 8 registered
// threads, each with its own evaluator pool.
//
// The points: 50 per cell of a 101 x 101-node grid of 20000 triangles. Per
// cell each thread loads the cell and places its 50 quadrature locators
// (basis values and gradients evaluated), untimed, as the quadrature does
// once for all the integrands of a point; then it evaluates the tree at the
// 50 points, timed. The first field value of each cell gathers the cell's
// coefficients, so that cost is in the figure.
//
// Counters:
//   evals/s      tree evaluations per second over all threads (the points
//                over the slowest thread's evaluation time)
//   nodes/s      the same times the tree's node count
//   bw_fraction  nodes/s times the node size, in bytes per second, over the
//                machine's bandwidth measured in the same run by a STREAM
//                triad (a = b + 3 c over 3 x 128 MiB, one thread per core,
//                best of five); the tree stays in cache, so this says how far
//                evaluation is from being limited by streaming its nodes
//   load1        the 1-minute load average at start: the machine is shared
//
// eval_guarded: a small tree, sin(x) exp(-y) + x y (8 nodes), at one point,
// evaluated plainly (`Evaluator::eval`) and as a guarded root
// (`Evaluator::eval_root`, which arms the thread's recovery point) in
// alternating batches of 1000 on one registered thread.
//   plain_ns, guarded_ns  nanoseconds per evaluation of each kind
//   guard_ratio           guarded_ns / plain_ns: what the guard costs
//   bw_fraction           guarded nodes/s times the node size over the
//                         machine's bandwidth, as above
// (Google Benchmark prints "/s" after every rate counter, bw_fraction too.)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "BenchBandwidth.h"
#include "BenchSupport.h"
#include "control/PDEData.h"
#include "expr/Evaluator.h"
#include "expr/EvaluatorPool.h"
#include "expr/SolutionSet.h"
#include "expr/Tree.h"
#include "mesh/BasisTable.h"
#include "mesh/CoreMesh.h"
#include "mesh/Locator.h"
#include "runtime/ThreadContext.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int grid_nodes = 101;
constexpr int points_per_cell = 50;

/// The mesh base with the coefficient list of a linear basis.
class BenchMesh : public CoreMesh {
public:
    void pause_quit(const char*, int) override {}
    void load_element(ElementContext& e, int cell) override {
        CoreMesh::load_element(e, cell);
        for (int k = 1; k <= e.ecofix.length && k <= nvert; ++k) e.ecofix[k] = e.enodix[k];
    }
};

// Tree builders.
Tree* num(double v) {
    return new Tree(v);
}
Tree* coord(int k) {
    return new Tree(TreeOp::coordop, k);
}
Tree* field(int v, int d = 0) {
    Tree* t = new Tree(TreeOp::varble, v);
    t->dc1 = static_cast<uint8_t>(d);
    return t;
}
Tree* op(TreeOp code, Tree* a, Tree* b = nullptr, Tree* c = nullptr) {
    Tree* t = new Tree(code);
    t->left = a;
    t->right = b;
    t->extra = c;
    return t;
}

/// (1 + 0.5 u^2)(ux vx + uy vy) / (1 + x x) + IF u > v THEN u v ELSE -(u v)
/// + sin(x) exp(-y).
Tree* integrand() {
    Tree* k = op(TreeOp::addop, num(1),
                 op(TreeOp::mulop, num(0.5), op(TreeOp::powerop, field(1), num(2))));
    Tree* grad = op(TreeOp::addop, op(TreeOp::mulop, field(1, 1), field(2, 1)),
                    op(TreeOp::mulop, field(1, 2), field(2, 2)));
    Tree* quotient = op(TreeOp::divop, op(TreeOp::mulop, k, grad),
                        op(TreeOp::addop, num(1), op(TreeOp::mulop, coord(1), coord(1))));
    Tree* branch = op(TreeOp::ifthen, op(TreeOp::mulop, field(1), field(2)),
                      op(TreeOp::negateop, op(TreeOp::mulop, field(1), field(2))),
                      op(TreeOp::gtrop, field(1), field(2)));
    Tree* source = op(TreeOp::mulop, op(TreeOp::sinop, coord(1)),
                      op(TreeOp::expop, op(TreeOp::negateop, coord(2))));
    return op(TreeOp::addop, op(TreeOp::addop, quotient, branch), source);
}

struct Shared {
    std::unique_ptr<BenchMesh> mesh;
    std::unique_ptr<BVector> counts;
    std::unique_ptr<SolutionSet> solution;
    std::unique_ptr<PDEData> problem;
    PDEData* slot = nullptr;
    Tree* tree = nullptr;
    int nodes = 0;
    LocalPoint points[points_per_cell];
    double bandwidth = 0;
    double load = 0;
};

Shared& shared() {
    static Shared s;
    return s;
}

void prepare() {
    Shared& s = shared();
    s.mesh = std::make_unique<BenchMesh>();
    BenchMesh& m = *s.mesh;
    m.set_basis(2, 1, 0);
    const double h = 1.0 / (grid_nodes - 1);
    for (int j = 0; j < grid_nodes; ++j) {
        for (int i = 0; i < grid_nodes; ++i) m.new_node({i * h, j * h, 0}, 0);
    }
    for (int j = 0; j + 1 < grid_nodes; ++j) {
        for (int i = 0; i + 1 < grid_nodes; ++i) {
            const int n0 = grid_nodes * j + i + 1, n1 = n0 + 1, n2 = n0 + grid_nodes + 1,
                      n3 = n0 + grid_nodes;
            m.make_cell2(n0, n1, n2, 1);
            m.make_cell2(n0, n2, n3, 1);
        }
    }
    s.counts = std::make_unique<BVector>();
    s.counts->resize(2, 2);
    (*s.counts)[1] = (*s.counts)[2] = 3;
    s.solution = std::make_unique<SolutionSet>();
    s.solution->basis_codes = s.counts.get();
    s.solution->values.Resize_rows(2, m.nnodes);
    for (int n = 1; n <= m.nnodes; ++n) {
        const DPoint3& p = m.pos[n];
        s.solution->values[1][n] = p.x + 2 * p.y;
        s.solution->values[2][n] = p.x * p.y;
    }
    s.problem = std::make_unique<PDEData>();
    s.problem->current_solution = s.solution.get();
    s.problem->variable_count = 2;
    s.slot = s.problem.get();
    s.tree = integrand();
    s.nodes = Tree::count_nodes(s.tree);
    // Fixed interior points of the reference triangle.
    for (int k = 0; k < points_per_cell; ++k) {
        const double p = 0.05 + 0.9 * ((k * 7) % points_per_cell) / points_per_cell;
        const double q = (1 - p) * (0.1 + 0.8 * ((k * 13) % points_per_cell) / points_per_cell);
        s.points[k] = {p, q, 1 - p - q, 0, 0};
    }
    s.bandwidth = bench::machine_bandwidth();
    s.load = bench::load_average();
}

/// One thread's share: cells [first, last), its evaluation seconds and sum.
struct Share {
    int first = 0, last = 0;
    double seconds = 0;
    double sum = 0;
};

void run_share(Share& share) {
    Shared& s = shared();
    ThreadContext* ctx = current_context();
    EvaluatorPool& pool = EvaluatorPool::of_thread(*ctx);
    pool.attach(&s.slot);
    {
        BorrowedEvaluator e(ctx->index);
        e->bind_mesh(*s.mesh);
        LocatorPool& quad = e->vquadloc;
        quad.resize(points_per_cell, points_per_cell);
        for (int k = 1; k <= points_per_cell; ++k) quad[k].attach(e->element);
        double sum = 0;
        Clock::duration spent{};
        for (int c = share.first; c < share.last; ++c) {
            s.mesh->load_element(e->element, c);
            for (int k = 1; k <= points_per_cell; ++k) {
                Locator& at = quad[k];
                at.set_local(s.points[k - 1]);
                at.eval_basis();
            }
            const auto start = Clock::now();
            for (int k = 1; k <= points_per_cell; ++k) {
                e->locator = &quad[k];
                sum += e->eval(s.tree);
            }
            spent += Clock::now() - start;
        }
        e->locator = &e->element.locator;
        share.seconds = std::chrono::duration<double>(spent).count();
        share.sum = sum;
    }
    EvaluatorPool::free_of_thread(*ctx);
}

void bench_eval(benchmark::State& state) {
    Shared& s = shared();
    const int threads = static_cast<int>(state.range(0));
    const int cells = s.mesh->ncells;
    double points = 0;
    double checksum = 0;
    for (auto _ : state) {
        std::vector<Share> shares(threads);
        std::vector<std::unique_ptr<bench::Worker>> team;
        for (int t = 0; t < threads; ++t) {
            shares[t].first = 1 + cells * t / threads;
            shares[t].last = 1 + cells * (t + 1) / threads;
            team.push_back(std::make_unique<bench::Worker>([&shares, t] { run_share(shares[t]); }));
        }
        for (auto& w : team) w->start();
        for (auto& w : team) w->wait();
        double slowest = 0;
        for (const Share& sh : shares) {
            slowest = std::max(slowest, sh.seconds);
            checksum += sh.sum;
        }
        state.SetIterationTime(slowest);
        points += static_cast<double>(cells) * points_per_cell;
    }
    benchmark::DoNotOptimize(checksum);
    const double evals = points;
    state.counters["evals/s"] = benchmark::Counter(evals, benchmark::Counter::kIsRate);
    state.counters["nodes/s"] = benchmark::Counter(evals * s.nodes, benchmark::Counter::kIsRate);
    state.counters["bw_fraction"] = benchmark::Counter(evals * s.nodes * sizeof(Tree) / s.bandwidth,
                                                       benchmark::Counter::kIsRate);
    state.counters["load1"] = s.load;
}

/// sin(x) exp(-y) + x y.
Tree* small_tree() {
    return op(TreeOp::addop,
              op(TreeOp::mulop, op(TreeOp::sinop, coord(1)),
                 op(TreeOp::expop, op(TreeOp::negateop, coord(2)))),
              op(TreeOp::mulop, coord(1), coord(2)));
}

/// Plain and guarded batches in alternation, timed apart.
void bench_guard_ratio(benchmark::State& state) {
    Shared& s = shared();
    Tree* tree = small_tree();
    const int nodes = Tree::count_nodes(tree);
    constexpr int batch = 1000, rounds = 200;
    double plain_s = 0, guarded_s = 0, evals = 0, checksum = 0;
    for (auto _ : state) {
        Clock::duration plain{}, guarded{};
        bench::Worker worker([&] {
            ThreadContext* ctx = current_context();
            EvaluatorPool& pool = EvaluatorPool::of_thread(*ctx);
            pool.attach(&s.slot);
            {
                BorrowedEvaluator e(ctx->index);
                e->bind_mesh(*s.mesh);
                e->locator->x = 0.3;
                e->locator->y = 0.7;
                for (int round = 0; round < rounds; ++round) {
                    auto start = Clock::now();
                    for (int k = 0; k < batch; ++k) checksum += e->eval(tree);
                    plain += Clock::now() - start;
                    start = Clock::now();
                    for (int k = 0; k < batch; ++k) checksum += e->eval_root(tree);
                    guarded += Clock::now() - start;
                }
            }
            EvaluatorPool::free_of_thread(*ctx);
        });
        worker.start();
        worker.wait();
        plain_s += std::chrono::duration<double>(plain).count();
        guarded_s += std::chrono::duration<double>(guarded).count();
        evals += double(batch) * rounds;
        state.SetIterationTime(std::chrono::duration<double>(plain + guarded).count());
    }
    benchmark::DoNotOptimize(checksum);
    Free_Tree(tree);
    state.counters["plain_ns"] = plain_s / evals * 1e9;
    state.counters["guarded_ns"] = guarded_s / evals * 1e9;
    state.counters["guard_ratio"] = guarded_s / plain_s;
    state.counters["bw_fraction"] = evals * nodes * sizeof(Tree) / guarded_s / s.bandwidth;
    state.counters["load1"] = s.load;
}

BENCHMARK(bench_guard_ratio)
    ->Name("eval_guarded")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);

BENCHMARK(bench_eval)
    ->Name("eval_integrand")
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(8)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
    if (!bench::start(argc, argv)) return 1;
    prepare();
    std::printf("integrand: %d nodes; %d cells x %d points; ", shared().nodes,
                shared().mesh->ncells, points_per_cell);
    bench::print_machine(shared().bandwidth, shared().load);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    Free_Tree(shared().tree);
    shared().problem.reset();
    shared().solution.reset();
    shared().mesh.reset();
    BasisTable::release();
    return 0;
}
