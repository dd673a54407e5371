// A small run on a busy machine: examples/heat.pde (201 unknowns, a few
// hundred time steps) through `Vantrel8n -S`, first on the machine as it
// is, then beside two busy loops per processor that this program starts and
// stops itself. Small work should stay on the job thread, and a thread that
// waits for a partner should sleep rather than spin, so the busy run takes
// only a few times its quiet time.
//
// heat/quiet, heat/busy, heat/busy_one_worker (THREADS = 1):
//   seconds        wall time of one run, mean of the repetitions
//   over_quiet     the best busy run over the best quiet run of the default
//                  worker count: the figure to read (at most 5 is the aim)
//   triad_GBps     the machine's bandwidth measured at start-up by a STREAM
//                  triad a = b + 3 c over 3 x 128 MiB, one plain thread per
//                  core, best of five, with no busy loops running: the scale
//                  the machine gives, printed with the load average
//   load1          the 1-minute load average when the program started
#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "BenchBandwidth.h"
#include "BenchSupport.h"
#include "BusyLoops.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double bandwidth = 0;
double load = 0;
double best_quiet = 0;

/// The example with THREADS = threads selected (0: the default).
std::string heat_script(int threads) {
    std::ifstream in(EXAMPLES_DIR "/heat.pde");
    std::stringstream s;
    s << in.rdbuf();
    std::string text = s.str();
    if (threads > 0) {
        const size_t at = text.find("SELECT\n");
        text.insert(at + 7, "  THREADS = " + std::to_string(threads) + "\n");
    }
    return text;
}

/// One run in a fresh folder (also its HOME); its wall time, or -1 when it
/// failed or did not report the answer.
double run_once(const std::string& script) {
    char pattern[] = "/tmp/vantrel_bench_XXXXXX";
    const fs::path folder = mkdtemp(pattern);
    std::ofstream(folder / "heat.pde") << script;
    const std::string command = "cd '" + folder.string() + "' && HOME='" + folder.string() +
                                "' '" VANTREL8N "' -S heat.pde > /dev/null 2>&1";
    const auto start = Clock::now();
    const int status = std::system(command.c_str());
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    std::ifstream printed(folder / "heat_output" / "heat_1.p01");
    std::stringstream text;
    text << printed.rdbuf();
    const bool answered = text.str().find("u_mid=") != std::string::npos;
    std::error_code ec;
    fs::remove_all(folder, ec);
    return status == 0 && answered ? wall : -1;
}

void heat(benchmark::State& state, bool busy, int threads) {
    const std::string script = heat_script(threads);
    double total = 0, best = 1e30;
    for (auto _ : state) {
        double wall;
        if (busy) {
            BusyLoops loops(BusyLoops::per_processor(2));
            wall = run_once(script);
        } else {
            wall = run_once(script);
        }
        if (wall < 0) {
            state.SkipWithError("the run failed or did not report u_mid");
            return;
        }
        state.SetIterationTime(wall);
        total += wall;
        best = std::min(best, wall);
    }
    if (!busy && threads == 0) best_quiet = best;
    state.counters["seconds"] = total / static_cast<double>(state.iterations());
    if (best_quiet > 0) state.counters["over_quiet"] = best / best_quiet;
    state.counters["triad_GBps"] = bandwidth * 1e-9;
    state.counters["load1"] = load;
}

void heat_quiet(benchmark::State& state) {
    heat(state, false, 0);
}
void heat_busy(benchmark::State& state) {
    heat(state, true, 0);
}
void heat_busy_one_worker(benchmark::State& state) {
    heat(state, true, 1);
}

}  // namespace

// Iterations(1) with repetitions: each run is a whole process in a folder
// of its own; the quiet runs come first, since the busy figure is read
// against them.
BENCHMARK(heat_quiet)->Name("heat/quiet")->UseManualTime()->Iterations(5)->Unit(benchmark::kSecond);
BENCHMARK(heat_busy)->Name("heat/busy")->UseManualTime()->Iterations(3)->Unit(benchmark::kSecond);
BENCHMARK(heat_busy_one_worker)
    ->Name("heat/busy_one_worker")
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kSecond);

int main(int argc, char** argv) {
    if (!bench::start(argc, argv)) return 1;
    bandwidth = bench::machine_bandwidth();
    load = bench::load_average();
    std::printf("heat example beside busy loops; ");
    bench::print_machine(bandwidth, load);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
