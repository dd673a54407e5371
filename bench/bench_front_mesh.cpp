// The 2-D advancing front at scale, and the whole P1 Poisson run around it.
//
// mesh/<NGRID>: the unit square with NGRID 100, 300 and 1000 is gridded by
// the batch program's own stages in this process (parse, domain, the 2-D
// mesh-generation driver; no solve), one job per repetition, in a fresh
// folder each time so that no initial mesh is imported.
// mesh_one_worker/300: the same with THREADS = 1.
// poisson_run/300: the whole script below (u = sin(pi x) sin(pi y), P1,
// NGRID 300) through `Vantrel8n -S` in a fresh folder, its wall time and the
// L2 error it reports.
//
// Counters:
//   nodes, cells     of the finished mesh
//   seconds          wall time of the grid stage (mesh), of the run (poisson)
//   us/node          grid-stage microseconds per node: flat in NGRID when the
//                    mesher scales
//   cpu/wall         the process's CPU time over the wall time of the grid
//                    stage: about 1 with one worker when nothing spins idle;
//                    above 1 with the default workers, which share the
//                    per-cell and per-node loops of the stage
//   bw_fraction      the bytes of the finished mesh's positions and cell rows
//                    (24 per node, 12 per cell) written per grid-stage second,
//                    over the machine's bandwidth measured at start-up by a
//                    STREAM triad a = b + 3 c over 3 x 128 MiB, one plain
//                    thread per core, best of five
//   L2               the run's sqrt(integral (u - exact)^2)
//   load1            the machine's 1-minute load average when the program
//                    started: the machine is shared, so read the figures
//                    against it
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <time.h>

#include "BenchBandwidth.h"
#include "BenchGridRun.h"
#include "BenchSupport.h"
#include "host/GlobalData.h"
#include "control/PDEData.h"
#include "mesh/CompMesh.h"

namespace {

using Clock = std::chrono::steady_clock;

double bandwidth = 0;
double load = 0;

/// threads > 0 sets THREADS, the job's worker count.
std::string script(int ngrid, int threads = 0) {
    const std::string workers =
        threads > 0 ? "\n  THREADS = " + std::to_string(threads) : std::string();
    return "TITLE 'poisson'\nSELECT\n  NGRID = " + std::to_string(ngrid) + workers +
           "\n  ORDER = 1\nVARIABLES\n  u\nDEFINITIONS\n  exact = sin(pi*x)*sin(pi*y)\n"
           "EQUATIONS\n  u: div(grad(u)) + 2*pi^2*exact = 0\nBOUNDARIES\n  REGION 1\n"
           "    START(0,0) VALUE(u) = 0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
           "PLOTS\n  SUMMARY PRINT\n    REPORT sqrt(INTEGRAL((u-exact)^2)) AS \"L2\"\nEND\n";
}

using bench::Folder;
using bench::GridOnly;

/// threads 0: the default worker count.
void mesh_square(benchmark::State& state, int threads) {
    const int ngrid = static_cast<int>(state.range(0));
    GridOnly stages;
    double seconds = 0, cpu_seconds = 0;
    for (auto _ : state) {
        const bool ran = bench::run_script("square.pde", script(ngrid, threads));
        if (!ran || stages.nodes == 0) {
            state.SkipWithError("the grid stage made no mesh");
            return;
        }
        state.SetIterationTime(stages.seconds);
        seconds += stages.seconds;
        cpu_seconds += stages.cpu_seconds;
    }
    const double runs = static_cast<double>(state.iterations());
    const double per_run = seconds / runs;
    state.counters["nodes"] = stages.nodes;
    state.counters["cells"] = stages.cells;
    state.counters["seconds"] = per_run;
    state.counters["us/node"] = per_run * 1e6 / stages.nodes;
    state.counters["cpu/wall"] = cpu_seconds / seconds;
    state.counters["bw_fraction"] =
        (24.0 * stages.nodes + 12.0 * stages.cells) / per_run / bandwidth;
    state.counters["load1"] = load;
}

void bench_mesh(benchmark::State& state) {
    mesh_square(state, 0);
}

void bench_mesh_one_worker(benchmark::State& state) {
    mesh_square(state, 1);
}

#ifdef VANTREL8N
/// The number after "L2=" in the run's print file; NaN when missing.
double reported_l2(const std::string& folder) {
    std::ifstream in(folder + "/poisson_output/poisson.p01");
    std::stringstream text;
    text << in.rdbuf();
    const std::string s = text.str();
    const size_t at = s.find("L2=");
    return at == std::string::npos ? NAN : std::strtod(s.c_str() + at + 3, nullptr);
}

void bench_poisson_run(benchmark::State& state) {
    const int ngrid = static_cast<int>(state.range(0));
    double seconds = 0, l2 = NAN;
    for (auto _ : state) {
        Folder folder;
        std::ofstream(folder.path + "/poisson.pde") << script(ngrid);
        const std::string command =
            "cd '" + folder.path + "' && '" VANTREL8N "' -S poisson.pde > /dev/null 2>&1";
        const auto start = Clock::now();
        const int status = std::system(command.c_str());
        const double wall = std::chrono::duration<double>(Clock::now() - start).count();
        l2 = reported_l2(folder.path);
        if (status != 0 || std::isnan(l2)) {
            state.SkipWithError("the run failed or reported no L2 error");
            return;
        }
        state.SetIterationTime(wall);
        seconds += wall;
    }
    state.counters["seconds"] = seconds / static_cast<double>(state.iterations());
    state.counters["L2"] = l2;
    state.counters["load1"] = load;
}
#endif

}  // namespace

BENCHMARK(bench_mesh)
    ->Name("mesh")
    ->Arg(100)
    ->Arg(300)
    ->Arg(1000)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(3)
    ->Unit(benchmark::kSecond);
// The same with one worker: the mesher's own single-threaded figures and its
// CPU over wall time with no worker busy.
BENCHMARK(bench_mesh_one_worker)
    ->Name("mesh_one_worker")
    ->Arg(300)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(3)
    ->Unit(benchmark::kSecond);
#ifdef VANTREL8N
BENCHMARK(bench_poisson_run)
    ->Name("poisson_run")
    ->Arg(300)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(3)
    ->Unit(benchmark::kSecond);
#endif

int main(int argc, char** argv) {
    if (!bench::start_batch_jobs(argc, argv)) return 1;
    bandwidth = bench::machine_bandwidth();
    load = bench::load_average();
    std::printf("2-D front on the unit square; ");
    bench::print_machine(bandwidth, load);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
