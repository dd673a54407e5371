// A time-dependent heat run in the GUI program against the batch program.
//
// heat_batch/<NGRID>: the script below through `Vantrel8n -S` in a fresh
// folder, its wall time.
// heat_gui/<NGRID>: the same script through `Vantrel8 -X -R` (run it, end
// when done) on the display of the environment, with a HOME of its own; the
// GUI program draws its side panel, its progress gauge and its plots while
// it runs, so its time over the batch program's says what showing the run
// costs. Run the benchmark under a display, for instance
//   xvfb-run -a -s "-screen 0 1600x1200x24" build/bench/bench_gui_run
// (without one the GUI cases are skipped).
//
// Counters:
//   seconds      wall time of the run (the GUI's includes its start-up and
//                its window; a few tenths of a second)
//   over_batch   the GUI time over the batch time of the same NGRID, measured
//                in the same program run: about 1 when nothing waits for the
//                GUI thread
//   bw_GBps      the machine's bandwidth (STREAM triad, best of five) at
//                start-up, and load1 the 1-minute load average: the machine
//                is shared, so read the times against them
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <unistd.h>

#include "BenchBandwidth.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double bandwidth = 0;
double load = 0;
std::map<int, double> batch_seconds;

std::string script(int ngrid) {
    return "TITLE 'heat run'\n"
           "SELECT\n"
           "  NGRID = " +
           std::to_string(ngrid) +
           "\n"
           "VARIABLES\n"
           "  u(threshold = 0.01)\n"
           "INITIAL VALUES\n"
           "  u = sin(pi*x)*sin(pi*y)\n"
           "EQUATIONS\n"
           "  u: dt(u) = div(grad(u))\n"
           "BOUNDARIES\n"
           "  REGION 1\n"
           "    START(0, 0) VALUE(u) = 0\n"
           "    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n"
           "TIME 0 TO 0.2\n"
           "PLOTS\n"
           "  FOR t = 0.2\n"
           "    SUMMARY\n"
           "      REPORT EVAL(u, 0.5, 0.5) AS \"u_mid\"\n"
           "END\n";
}

/// A fresh folder, removed at the end.
struct Folder {
    std::string path;
    Folder() {
        char name[] = "/tmp/vantrel_gui_bench_XXXXXX";
        path = ::mkdtemp(name) ? name : "/tmp";
    }
    ~Folder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

/// Wall seconds of one run of the command in a fresh folder holding the
/// script; negative when it failed.
double timed_run(const std::string& program, int ngrid) {
    Folder folder;
    std::ofstream(folder.path + "/heat.pde") << script(ngrid);
    const std::string command = "cd '" + folder.path + "' && HOME='" + folder.path + "' " +
                                program + " heat.pde > /dev/null 2>&1";
    const auto start = Clock::now();
    const int status = std::system(command.c_str());
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    const bool answered = fs::exists(folder.path + "/heat_output");
    return status == 0 && answered ? wall : -1;
}

void run_case(benchmark::State& state, bool gui) {
    const int ngrid = static_cast<int>(state.range(0));
    if (gui && !std::getenv("DISPLAY")) {
        state.SkipWithError("no display: run the benchmark under xvfb-run");
        return;
    }
    const std::string program = gui ? "'" VANTREL8 "' -X -R" : "'" VANTREL8N "' -S";
    double seconds = 0;
    for (auto _ : state) {
        const double wall = timed_run(program, ngrid);
        if (wall < 0) {
            state.SkipWithError("the run failed");
            return;
        }
        state.SetIterationTime(wall);
        seconds += wall;
    }
    seconds /= static_cast<double>(state.iterations());
    state.counters["seconds"] = seconds;
    if (!gui) {
        double& best = batch_seconds[ngrid];
        if (best == 0 || seconds < best) best = seconds;
    } else if (batch_seconds.count(ngrid)) {
        state.counters["over_batch"] = seconds / batch_seconds[ngrid];
    }
    state.counters["bw_GBps"] = bandwidth * 1e-9;
    state.counters["load1"] = load;
}

void bench_heat_batch(benchmark::State& state) {
    run_case(state, false);
}

void bench_heat_gui(benchmark::State& state) {
    run_case(state, true);
}

}  // namespace

// The batch runs first, so that each GUI figure has its batch time.
BENCHMARK(bench_heat_batch)
    ->Name("heat_batch")
    ->Arg(10)
    ->Arg(20)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(3)
    ->Unit(benchmark::kSecond);
BENCHMARK(bench_heat_gui)
    ->Name("heat_gui")
    ->Arg(10)
    ->Arg(20)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(3)
    ->Unit(benchmark::kSecond);

int main(int argc, char** argv) {
    return bench::run_against_machine(argc, argv,
                                      "heat run, GUI program against the batch program", bandwidth, load);
}
