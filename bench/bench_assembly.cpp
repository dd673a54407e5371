// The finite-element core of every solver step: `Coupling::build_matrix`
// and `Residual::build_residual` of the P1 Laplacian div(grad(u)) + 1 = 0 on
// a structured 1000 x 1000 square mesh (1,002,001 unknowns, 2 x 10^6
// triangles), on 1 and 15 workers, the matrix with GROUPLOAD off and on.
// The equation's analysed trees are built by hand as the analysis leaves
// them; no boundary conditions, so every cell's work is the same.
//
// Counters:
//   cells/s      cells assembled per second (wall clock of one call)
//   exit_ms      the "Exit Build_Matrix" milliseconds of the call's timing
//                line (-TM): cell loop, boundary part, reduction and scaling
//   threads_ms   of those, the cell loop on the workers ("Start Threads" to
//                "End Threads")
//   bw_fraction  cells/s times the bytes a cell moves at least (the mesh
//                rows its load reads, 138 bytes, and nine matrix entries or
//                three right-hand-side values written), over the machine's
//                bandwidth measured at start-up by a STREAM triad a = b + 3 c
//                over 3 x 128 MiB, one plain thread per core, best of five
//   load1        the machine's 1-minute load average at start: it is shared
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>

#include <unistd.h>

#include "BenchBandwidth.h"
#include "BenchSupport.h"
#include "host/GlobalData.h"
#include "control/PDEData.h"
#include "domain/Domain.h"
#include "expr/Equation.h"
#include "expr/EvaluatorPool.h"
#include "expr/Formulas.h"
#include "expr/SolutionSet.h"
#include "expr/Tree.h"
#include "mesh/BasisTable.h"
#include "mesh/CompMesh.h"
#include "mesh/MeshEntities.h"
#include "runtime/ServiceThread.h"
#include "runtime/ThreadContext.h"
#include "expr/BCSetList.h"
#include "solve/Coupling.h"
#include "solve/Loading.h"
#include "solve/Residual.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int squares = 1000;
constexpr double mesh_bytes = 138;
constexpr double matrix_bytes = 9 * 12;
constexpr double rhs_bytes = 3 * 12;

Tree* node(TreeOp op, Tree* a = nullptr, Tree* b = nullptr) {
    Tree* t = new Tree(op);
    t->left = a;
    t->right = b;
    t->nleaf = static_cast<uint8_t>(b ? 2 : (a ? 1 : 0));
    return t;
}
/// The integral of the integrand against the test function (dc 0) or its
/// derivative along coordinate dc.
Tree* weighted(int dc, Tree* integrand) {
    Tree* t = node(TreeOp::integral, integrand);
    t->index = static_cast<int>(WeightKind::BaseWate);
    t->dc1 = static_cast<uint8_t>(dc);
    return t;
}
Tree* basis(int dc) {
    Tree* t = new Tree(TreeOp::febasis);
    t->dc1 = static_cast<uint8_t>(dc);
    return t;
}
Tree* field(int dc) {
    Tree* t = new Tree(TreeOp::varble, 1);
    t->dc1 = static_cast<uint8_t>(dc);
    return t;
}

struct Shared {
    PDEData problem;
    PDEData* slot = &problem;
    Formulas formulas;
    BCSetList table;
    Domain domain;
    std::unique_ptr<CompMesh> mesh;
    BVector counts;
    std::unique_ptr<ServiceThreadVector> pools[2];
    FILE* out = nullptr;  ///< The timing lines of the job thread and the workers.
    double bandwidth = 0;
    double load = 0;
};

Shared& shared() {
    static Shared s;
    return s;
}

/// The grid with its sides, the equation -(grad u, grad v) + (-1, v) = 0 as
/// the analysis leaves it, the active list and the matrix rows.
void prepare() {
    Shared& s = shared();
    PDEData& pd = s.problem;
    EvaluatorPool::of_thread(*current_context()).attach(&s.slot);
    s.mesh = std::make_unique<CompMesh>(&s.slot, 0, 0);
    CompMesh& m = *s.mesh;
    m.set_basis(2, 1, 0);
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
    s.domain.dimension = 2;
    m.domain = &s.domain;
    m.build_coefficients();

    s.formulas.equations.pde = &s.slot;
    Equation& q = s.formulas.equations.at(s.formulas.equations.add(1));
    q.variable = 1;
    q.space_jacobian.resize(1, 1);
    q.space_jacobian[1].resize(1, 1);
    q.space_jacobian[1][1] =
        node(TreeOp::negateop, node(TreeOp::addop, weighted(1, basis(1)), weighted(2, basis(2))));
    q.space_galerkin.resize(1, 1);
    q.space_galerkin[1] =
        node(TreeOp::negateop, node(TreeOp::addop, weighted(1, field(1)), weighted(2, field(2))));
    q.source.resize(1, 1);
    q.source[1] = weighted(0, new Tree(-1.0));
    pd.formulas = &s.formulas;
    pd.bc_table = &s.table;
    pd.variable_count = 1;
    pd.variables.resize(2);
    // A range for the scaling: the field starts at zero everywhere.
    pd.variable(1).threshold = 1;
    pd.variable(1).threshold_given = 1;
    pd.varactive.assign(2, std::vector<uint8_t>(2, 1));
    pd.global_ids = {0, 1};
    pd.global_slots = {0, 1};
    pd.global_count = 1;
    pd.all_active = 1;
    pd.region_count = 1;
    pd.volume_rule.select(2, 7);
    pd.side_rule.select(1, 3);
    pd.SCALING = 0;
    pd.master.set_strategy(pd.strategy);
    Loading::map_master(pd, m);
    s.counts.resize(1, 1);
    s.counts[1] = 3;
    pd.uset.resize(1, 0, false, &s.counts);
    pd.uset.values[1].resize(m.meshdof, m.meshdof);
    for (int a = 1; a <= m.meshdof; ++a) pd.uset.values[1][a] = 0;
    pd.current_solution = &pd.uset;
    s.out = std::tmpfile();
    s.pools[0] = std::make_unique<ServiceThreadVector>(1, s.out, s.out);
    s.pools[1] = std::make_unique<ServiceThreadVector>(15, s.out, s.out);
    s.bandwidth = bench::machine_bandwidth();
    s.load = bench::load_average();
}

/// The milliseconds of the last timing line that starts with the label.
double line_ms(const std::string& text, const char* label) {
    const size_t at = text.rfind(label);
    return at == std::string::npos ? -1 : std::atof(text.c_str() + at + std::strlen(label));
}

/// The timing file's text, which is emptied.
std::string take_lines(FILE* out) {
    std::fflush(out);
    std::rewind(out);
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, out)) > 0) text.append(buffer, n);
    std::rewind(out);
    if (ftruncate(fileno(out), 0) != 0) text.clear();
    return text;
}

/// The interior rows of the scaled matrix hold 4 on the diagonal: the
/// figure is of a real assembly.
void check(const PDEData& pd) {
    const MasterMatrix& m = pd.master;
    const int n = squares / 2 * (squares + 1) + squares / 2 + 1;
    const int R = m.row_of(1, n);
    if (std::fabs(m.Tmx.get(R, R) - 4) > 1e-12) {
        std::fprintf(stderr, "bench_assembly: diagonal %g at node %d, not 4\n", m.Tmx.get(R, R), n);
        std::exit(2);
    }
}

void bench_build_matrix(benchmark::State& state) {
    Shared& s = shared();
    PDEData& pd = s.problem;
    pd.workers = s.pools[state.range(0) == 1 ? 0 : 1].get();
    pd.GROUPLOAD = static_cast<uint8_t>(state.range(1));
    FILE* saved = current_context()->out;
    current_context()->out = s.out;
    process_switches().timing = true;
    double seconds = 0, ms = 0, loop = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        Coupling::build_matrix(pd, *s.mesh, pd.uset, 0);
        seconds += std::chrono::duration<double>(Clock::now() - start).count();
        const std::string lines = take_lines(s.out);
        ms += line_ms(lines, "Exit Build_Matrix ");
        loop += line_ms(lines, "Build_Matrix: End Threads ") -
                line_ms(lines, "Build_Matrix: Start Threads ");
    }
    process_switches().timing = false;
    current_context()->out = saved;
    check(pd);
    const double cells = static_cast<double>(s.mesh->ncells) * state.iterations();
    state.counters["cells/s"] = cells / seconds;
    state.counters["exit_ms"] = ms / state.iterations();
    state.counters["threads_ms"] = loop / state.iterations();
    state.counters["bw_fraction"] = cells / seconds * (mesh_bytes + matrix_bytes) / s.bandwidth;
    state.counters["load1"] = s.load;
}

void bench_build_residual(benchmark::State& state) {
    Shared& s = shared();
    PDEData& pd = s.problem;
    pd.workers = s.pools[state.range(0) == 1 ? 0 : 1].get();
    double seconds = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        Residual::build_residual(pd, *s.mesh, pd.uset, true, true, 0);
        seconds += std::chrono::duration<double>(Clock::now() - start).count();
    }
    const double cells = static_cast<double>(s.mesh->ncells) * state.iterations();
    state.counters["cells/s"] = cells / seconds;
    state.counters["bw_fraction"] = cells / seconds * (mesh_bytes + rhs_bytes) / s.bandwidth;
    state.counters["load1"] = s.load;
}

}  // namespace

BENCHMARK(bench_build_matrix)
    ->Name("build_matrix/P1_1000x1000")
    ->ArgNames({"workers", "groupload"})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({15, 0})
    ->Args({15, 1})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(bench_build_residual)
    ->Name("build_residual/P1_1000x1000")
    ->ArgNames({"workers"})
    ->Arg(1)
    ->Arg(15)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

int main(int argc, char** argv) {
    if (!bench::start(argc, argv)) return 1;
    prepare();
    std::printf("P1 mesh: %d cells, %d unknowns; ", shared().mesh->ncells,
                shared().problem.master.T);
    bench::print_machine(shared().bandwidth, shared().load);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    Shared& s = shared();
    s.problem.workers = nullptr;
    s.pools[0].reset();
    s.pools[1].reset();
    s.problem.formulas = nullptr;
    s.problem.bc_table = nullptr;
    s.mesh.reset();
    BasisTable::release();
    return 0;
}
