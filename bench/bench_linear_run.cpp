// The whole linear steady run at scale: the P1 Poisson problem on the unit
// square (u = sin(pi x) sin(pi y)) through `Vantrel8n -TM -S` in a fresh
// folder, with THREADS = 1 and 4, against a peer's time for the same problem.
//
// run/<NGRID>/<THREADS>: one run per repetition. Counters:
//   nodes            of the mesh
//   seconds          wall time of the whole run (mesh, assembly, solves, output)
//   solve_s          wall time of the sparse solves (the solver's own timing
//                    lines, summed): compare THREADS = 1 with 4 for the
//                    speed-up the workers give the solve
//   steps, iters     linear steps of the run and iterations over all of them
//   L2               the run's sqrt(integral (u - exact)^2): the same figure
//                    for both worker counts, else the speed was bought
//   kib_per_node     peak resident memory of the run over its nodes
//   peer_ratio       seconds per node over FreeFem's (unit square, P1, CG:
//                    31.8 s for 1,057,880 nodes on this machine, quiet):
//                    at most 1 when the run is as fast as the peer
//   solve_bw         bytes an iteration of Orthomin with the incomplete
//                    Cholesky factor moves (the matrix at 12 bytes an entry
//                    and 8 a row, the factor's two halves alike, 20 vector
//                    passes of 8 bytes a row; 7 entries a row) times the
//                    iterations, per solve second, over the machine's
//                    bandwidth (a STREAM triad a = b + 3 c over 3 x 128 MiB,
//                    one plain thread per core, best of five, measured at
//                    start-up)
//   load1            the 1-minute load average at start-up: the machine is
//                    shared, so read every figure against it
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "BenchBandwidth.h"
#include "BenchBatchRun.h"

namespace {

double bandwidth = 0;
double load = 0;

constexpr double peer_seconds = 31.8;
constexpr double peer_nodes = 1057880;

std::string script(int ngrid, int threads) {
    return "TITLE 'poisson'\nSELECT\n  NGRID = " + std::to_string(ngrid) +
           "\n  THREADS = " + std::to_string(threads) +
           "\n  ORDER = 1\nVARIABLES\n  u\nDEFINITIONS\n  exact = sin(pi*x)*sin(pi*y)\n"
           "EQUATIONS\n  u: div(grad(u)) + 2*pi^2*exact = 0\nBOUNDARIES\n  REGION 1\n"
           "    START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
           "PLOTS\n  SUMMARY PRINT\n    REPORT sqrt(INTEGRAL((u-exact)^2)) AS \"L2\"\nEND\n";
}

struct Run {
    bool ok = false;
    double seconds = 0, solve_s = 0, l2 = NAN, nodes = 0;
    int steps = 0, iterations = 0;
    long peak_kib = 0;
};

Run run_once(int ngrid, int threads) {
    const bench::BatchRun run("poisson.pde", script(ngrid, threads));
    Run r;
    r.seconds = run.seconds;
    r.peak_kib = run.peak_kib;
    const std::string log = run.text("poisson_output/poisson_log.txt");
    const std::string printed = run.text("poisson_output/poisson.p01");
    const std::string console = run.text("Vantrel8user/Q8console_debug.txt");
    int found = 0;
    r.solve_s = 1e-3 * bench::sum_after(console, "Timing: SparseCG ms=", found);
    r.nodes = bench::sum_after(log, "Nodes=", found);
    const size_t at = printed.find("L2=");
    if (at != std::string::npos) r.l2 = std::strtod(printed.c_str() + at + 3, nullptr);
    // "(1)Linear Step k Error=... Orthomin/ILU(iterations)"
    for (size_t p = log.find("Linear Step"); p != std::string::npos;
         p = log.find("Linear Step", p + 1)) {
        const size_t end = log.find('\n', p);
        const size_t open = log.rfind('(', end);
        if (open != std::string::npos && open > p) {
            r.iterations += std::atoi(log.c_str() + open + 1);
            ++r.steps;
        }
    }
    r.ok = run.ended_well && !std::isnan(r.l2) && r.nodes > 0;
    return r;
}

void bench_run(benchmark::State& state) {
    const int ngrid = static_cast<int>(state.range(0));
    const int threads = static_cast<int>(state.range(1));
    Run last;
    double seconds = 0, solve_s = 0;
    for (auto _ : state) {
        last = run_once(ngrid, threads);
        if (!last.ok) {
            state.SkipWithError("the run failed or reported no L2 error");
            return;
        }
        state.SetIterationTime(last.seconds);
        seconds += last.seconds;
        solve_s += last.solve_s;
    }
    const double runs = static_cast<double>(state.iterations());
    const double per_run = seconds / runs, solve = solve_s / runs;
    const double bytes_per_iteration = last.nodes * (2 * (7 * 12.0 + 8) + 20 * 8.0);
    state.counters["nodes"] = last.nodes;
    state.counters["seconds"] = per_run;
    state.counters["solve_s"] = solve;
    state.counters["steps"] = last.steps;
    state.counters["iters"] = last.iterations;
    state.counters["L2"] = last.l2;
    state.counters["kib_per_node"] = static_cast<double>(last.peak_kib) / last.nodes;
    state.counters["peer_ratio"] = (per_run / last.nodes) / (peer_seconds / peer_nodes);
    state.counters["solve_bw"] =
        solve > 0 ? bytes_per_iteration * last.iterations / solve / bandwidth : 0;
    state.counters["load1"] = load;
}

}  // namespace

BENCHMARK(bench_run)
    ->Name("run")
    ->Args({300, 1})
    ->Args({300, 4})
    ->Args({1000, 1})
    ->Args({1000, 4})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

int main(int argc, char** argv) {
    return bench::run_against_machine(argc, argv,
                                      "linear steady run, P1 Poisson on the unit square", bandwidth, load);
}
