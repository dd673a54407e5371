// Adaptive refinement of a 3-D mesh against the solves it serves: a Gaussian
// spot u = exp(-a r^2) in the extruded unit cube (manufactured source, u on
// every wall, ORDER 2) through `Vantrel8n -TM -S` in a fresh folder. The run
// refines from the initial ~2,400 nodes to 1.4*10^4 at ERRLIM 1e-4 and to a
// few 10^4 at 3e-5.
//
// refine3d/<a>/<ERRLIM in 1e-6>: one run per repetition. Counters:
//   nodes            of the final mesh; grids: the meshes solved on
//   refine_s         wall time of the refinement calls (their "Timing: Refine"
//                    lines, summed): splitting and merging cells, the
//                    solution carried onto the new cells included
//   measure_s        wall time of the error estimates that drive it
//   solve_s          wall time of the equation solves ("Timing: Solve
//                    Equation Set"), matrix assembly included
//   refine_ratio     refine_s over solve_s: at most 1 when the mesh costs no
//                    more than the answers on it
//   refine_bw        cells made per refine second times the bytes of one tet
//                    (four nodes, four neighbours, six legs, four faces at 4
//                    bytes, the node positions at 24), over the machine's
//                    bandwidth (a STREAM triad, measured at start-up)
//   int_err          the run's integral of u less the exact integral
//   load1            the 1-minute load average at start-up: the machine is
//                    shared, so read every figure against it
#include <benchmark/benchmark.h>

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

std::string script(int a, int errlim) {
    return "TITLE 'spot'\nCOORDINATES\n  CARTESIAN3\nSELECT\n  ERRLIM = " + std::to_string(errlim) +
           "e-6\n  ORDER = 2\nVARIABLES\n  u\nDEFINITIONS\n  a = " + std::to_string(a) +
           "\n  r2 = (x-0.5)^2 + (y-0.5)^2 + (z-0.5)^2\n  exact = exp(-a*r2)\n"
           "EQUATIONS\n  u: div(grad(u)) = (4*a^2*r2 - 6*a)*exact\n"
           "EXTRUSION\n  SURFACE 'bottom' Z = 0\n  LAYER 'cube'\n  SURFACE 'top' Z = 1\n"
           "BOUNDARIES\n  SURFACE 'bottom' VALUE(u) = exact\n  SURFACE 'top' VALUE(u) = exact\n"
           "  REGION 1\n    START(0, 0) VALUE(u) = exact\n"
           "    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n"
           "PLOTS\n  SUMMARY PRINT\n    REPORT INTEGRAL(u) - INTEGRAL(exact) AS \"err\"\nEND\n";
}

/// The number after the last `key` in the text; 0 without one.
double last_after(const std::string& text, const std::string& key) {
    const size_t at = text.rfind(key);
    return at == std::string::npos ? 0 : std::strtod(text.c_str() + at + key.size(), nullptr);
}

struct Run {
    bool ok = false;
    double seconds = 0, refine_s = 0, measure_s = 0, solve_s = 0, nodes = 0, cells_made = 0;
    double err = NAN;
    int grids = 0;
};

Run run_once(int a, int errlim) {
    const bench::BatchRun run("spot.pde", script(a, errlim));
    Run r;
    r.seconds = run.seconds;
    const std::string log = run.text("spot_output/spot_log.txt");
    const std::string debug = run.text("spot_output/spot_debug.txt");
    const std::string printed = run.text("spot_output/spot.p01");
    int found = 0;
    // Each refinement call writes its running total at the end: "Refine".
    r.refine_s = 1e-3 * bench::sum_after(debug, "Timing: Refine ms=", found);
    r.measure_s = 1e-3 * bench::sum_after(debug, "Timing: Measure ms=", found);
    r.solve_s = 1e-3 * bench::sum_after(debug, "Timing: Solve Equation Set 1 ms=", found);
    bench::sum_after(log, "GRID ", r.grids);
    r.nodes = last_after(log, "Nodes=");
    const double first_cells = [&] {
        const size_t at = log.find("Cells=");
        return at == std::string::npos ? 0.0 : std::strtod(log.c_str() + at + 6, nullptr);
    }();
    r.cells_made = last_after(log, "Cells=") - first_cells;
    const size_t at = printed.find("err=");
    if (at != std::string::npos) r.err = std::strtod(printed.c_str() + at + 4, nullptr);
    r.ok = run.ended_well && !std::isnan(r.err) && r.grids > 1;
    return r;
}

void bench_refine(benchmark::State& state) {
    const int a = static_cast<int>(state.range(0));
    const int errlim = static_cast<int>(state.range(1));
    Run last;
    double refine_s = 0, measure_s = 0, solve_s = 0;
    for (auto _ : state) {
        last = run_once(a, errlim);
        if (!last.ok) {
            state.SkipWithError("the run failed, did not refine or reported no error");
            return;
        }
        state.SetIterationTime(last.seconds);
        refine_s += last.refine_s;
        measure_s += last.measure_s;
        solve_s += last.solve_s;
    }
    const double runs = static_cast<double>(state.iterations());
    const double refine = refine_s / runs, solve = solve_s / runs;
    const double tet_bytes = 4 * (4 + 4 + 6 + 4) + 4 * 24.0;
    state.counters["nodes"] = last.nodes;
    state.counters["grids"] = last.grids;
    state.counters["refine_s"] = refine;
    state.counters["measure_s"] = measure_s / runs;
    state.counters["solve_s"] = solve;
    state.counters["refine_ratio"] = solve > 0 ? refine / solve : 0;
    state.counters["refine_bw"] = refine > 0 ? last.cells_made * tet_bytes / refine / bandwidth : 0;
    state.counters["int_err"] = last.err;
    state.counters["load1"] = load;
}

}  // namespace

BENCHMARK(bench_refine)
    ->Name("refine3d")
    ->Args({40, 100})
    ->Args({40, 30})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

int main(int argc, char** argv) {
    return bench::run_against_machine(
        argc, argv, "3-D adaptive refinement against solving, Gaussian spot in a cube", bandwidth,
        load);
}
