// The 3-D layer mesher at scale: the unit cube, the unit square extruded
// through z = 0, 0.5 and 1 (two layers), P1, gridded by the batch program's
// own stages in this process (parse, domain, the 3-D mesh-generation
// driver; no solve), one job per repetition, in a fresh folder each time so
// that no initial mesh is imported.
//
// mesh/<NGRID>: NGRID 26, 38 and 56 give about 10^5, 3 10^5 and 10^6
// tetrahedra.
//
// Counters:
//   nodes, tets      of the finished mesh
//   seconds          wall time of the grid stage
//   us/tet           grid-stage microseconds per tetrahedron: flat in NGRID
//                    when the mesher scales
//   cpu/wall         the process's CPU time over the wall time of the stage
//   bw_fraction      the bytes of the finished mesh's positions and cell rows
//                    (24 per node, 16 per tet) written per grid-stage second,
//                    over the machine's bandwidth (bench/BenchBandwidth.h)
//   load1            the machine's 1-minute load average at the start
// At the end, per NGRID, a hash of the mesh's node and cell lists (which a
// speed-up must leave alone), and the line "exponent" gives d log(seconds) / d log(tets) between
// the smallest and the largest mesh measured (1 when the mesher is linear).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <cstdint>
#include <map>
#include <string>

#include <time.h>

#include "BenchBandwidth.h"
#include "BenchGridRun.h"
#include "BenchSupport.h"
#include "host/GlobalData.h"
#include "control/PDEData.h"
#include "mesh/CompMesh.h"

namespace {


double bandwidth = 0;
double load = 0;
/// Per NGRID the tets and the best grid-stage seconds, for the exponent.
std::map<int, std::pair<double, double>> measured;
/// Per NGRID a 64-bit FNV-1a hash of the live nodes' numbers and coordinate
/// bits and the live cells' numbers and node lists: a speed-up must leave it.
std::map<int, uint64_t> fingerprints;

uint64_t fingerprint(const CompMesh& m) {
    uint64_t h = 0xcbf29ce484222325ull;
    auto add = [&](const void* data, size_t size) {
        const auto* p = static_cast<const unsigned char*>(data);
        for (size_t i = 0; i < size; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
    };
    for (int64_t n = 1; n <= m.nnodes; ++n) {
        if (!(m.nodeflags[n] & NodeFlags::LIVE)) continue;
        add(&n, sizeof n);
        add(&m.pos[n].x, 8);
        add(&m.pos[n].y, 8);
        add(&m.pos[n].z, 8);
    }
    for (int64_t c = 1; c <= m.ncells; ++c) {
        if (!(m.cellflags[c] & CellFlags::LIVE)) continue;
        add(&c, sizeof c);
        for (int k = 1; k <= m.nvert; ++k) {
            const int64_t v = m.nodix(c, k);
            add(&v, sizeof v);
        }
    }
    return h;
}

std::string script(int ngrid) {
    return "TITLE 'cube'\nCOORDINATES\n  CARTESIAN3\nSELECT\n  NGRID = " + std::to_string(ngrid) +
           "\n  ORDER = 1\nVARIABLES\n  u\nEQUATIONS\n  u: div(grad(u)) = 6\n"
           "EXTRUSION\n  SURFACE 'bottom' Z = 0\n  LAYER 'lower'\n  SURFACE 'middle' Z = 0.5\n"
           "  LAYER 'upper'\n  SURFACE 'top' Z = 1\n"
           "BOUNDARIES\n  SURFACE 'bottom' VALUE(u) = x^2 + y^2 + z^2\n"
           "  SURFACE 'top' VALUE(u) = x^2 + y^2 + z^2\n  REGION 1\n"
           "    START(0,0) VALUE(u) = x^2 + y^2 + z^2 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
           "END\n";
}

using bench::GridOnly;

void bench_mesh(benchmark::State& state) {
    const int ngrid = static_cast<int>(state.range(0));
    GridOnly stages;
    uint64_t hash = 0;
    stages.meshed = [&hash](const CompMesh& m) { hash = fingerprint(m); };
    double seconds = 0, cpu_seconds = 0, best = 1e300;
    for (auto _ : state) {
        const bool ran = bench::run_script("cube.pde", script(ngrid));
        if (!ran || stages.cells == 0) {
            state.SkipWithError("the grid stage made no mesh");
            return;
        }
        state.SetIterationTime(stages.seconds);
        seconds += stages.seconds;
        cpu_seconds += stages.cpu_seconds;
        best = std::min(best, stages.seconds);
    }
    const double per_run = seconds / static_cast<double>(state.iterations());
    fingerprints[ngrid] = hash;
    auto& entry = measured[ngrid];
    if (entry.second == 0 || best < entry.second) entry = {double(stages.cells), best};
    state.counters["nodes"] = stages.nodes;
    state.counters["tets"] = stages.cells;
    state.counters["seconds"] = per_run;
    state.counters["us/tet"] = per_run * 1e6 / stages.cells;
    state.counters["cpu/wall"] = cpu_seconds / seconds;
    state.counters["bw_fraction"] =
        (24.0 * stages.nodes + 16.0 * stages.cells) / per_run / bandwidth;
    state.counters["load1"] = load;
}

}  // namespace

BENCHMARK(bench_mesh)
    ->Name("mesh")
    ->Arg(26)
    ->Arg(38)
    ->Arg(56)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(2)
    ->Unit(benchmark::kSecond);

int main(int argc, char** argv) {
    if (!bench::start_batch_jobs(argc, argv)) return 1;
    bandwidth = bench::machine_bandwidth();
    load = bench::load_average();
    std::printf("3-D layer mesher on the extruded unit cube; ");
    bench::print_machine(bandwidth, load);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const auto& [ngrid, hash] : fingerprints)
        std::printf("NGRID %d mesh hash %016llx\n", ngrid, static_cast<unsigned long long>(hash));
    if (measured.size() >= 2) {
        const auto& lo = measured.begin()->second;
        const auto& hi = measured.rbegin()->second;
        std::printf("best us/tet: %.2f at %.0f tets, %.2f at %.0f tets; exponent %.3f\n",
                    lo.second * 1e6 / lo.first, lo.first, hi.second * 1e6 / hi.first, hi.first,
                    std::log(hi.second / lo.second) / std::log(hi.first / lo.first));
    }
    return 0;
}
