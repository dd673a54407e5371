// A script run again writes the same files: the matrix and residual sums,
// the error measure and the mesh choices do not depend on which worker
// finishes first, however loaded the machine is; nor do they depend on the
// number of workers: the sums are formed over fixed blocks, so the moving
// mesh and its reconnections come out the same too. Every file is recorded
// afresh by the runs themselves: none is kept beside the test.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "BusyLoops.h"
#include "ProgramTesting.h"

namespace {

/// A 3-D extrusion of an annulus through a sloping middle surface.
const char* const extrusion = R"(TITLE 'Extruded ring'
COORDINATES
  CARTESIAN3
SELECT
  ORDER = 2
VARIABLES
  u
EQUATIONS
  u: div(grad(u)) = 6
EXTRUSION
  SURFACE 'bottom' Z = 0
  LAYER 'lower'
  SURFACE 'middle' Z = 0.4 + 0.1*x
  LAYER 'upper'
  SURFACE 'top' Z = 1
BOUNDARIES
  SURFACE 'bottom' VALUE(u) = x^2 + y^2 + z^2
  SURFACE 'top' VALUE(u) = x^2 + y^2 + z^2
  REGION 1
    START(1, 0) VALUE(u) = x^2 + y^2 + z^2
    ARC(CENTER = 0, 0) ANGLE = 360
    START(0.4, 0) VALUE(u) = x^2 + y^2 + z^2
    ARC(CENTER = 0, 0) ANGLE = -360
PLOTS
  SUMMARY PRINT
    REPORT INTEGRAL(u) AS "integral"
  VTK(u)
  TRANSFER(u) FILE 'ring.xfr'
END
)";

/// A steep circular front that the adaptive refinement follows.
const char* const adaptive = R"(TITLE 'Adaptive front'
SELECT
  ORDER = 2
  ERRLIM = 1e-4
VARIABLES
  u
DEFINITIONS
  r = sqrt(x^2 + y^2)
  ue = arctan(40*(r - 0.5))
EQUATIONS
  u: div(grad(u)) = div(grad(ue))
BOUNDARIES
  REGION 1
    START(0, 0) VALUE(u) = ue
    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE
PLOTS
  SUMMARY PRINT
    REPORT INTEGRAL(u) AS "integral"
    REPORT INTEGRAL(abs(u - ue)) AS "error"
  VTK(u, grad(u))
  TRANSFER(u) FILE 'front.xfr'
END
)";

/// A box sheared by its moving mesh, reconnected as its cells flatten.
const char* const reconnecting = R"(TITLE 'Sheared box'
COORDINATES
  CARTESIAN3
SELECT
  MOVING = ON
  ORDER = 2
  NGRID = 4
  RECONNECT(ON)
VARIABLES
  u(threshold=1)
  xm(threshold=1) = MOVE(x)
INITIAL VALUES
  u = x + y
EQUATIONS
  u: dt(u) + dx(u) + dy(u) = div(grad(u))
  xm: div(grad(xm)) = 0
EXTRUSION
  SURFACE 'bottom' z = 0
  LAYER 'box'
  SURFACE 'top' z = 1
BOUNDARIES
  SURFACE 'bottom' NATURAL(u) = 0 NATURAL(xm) = 0
  SURFACE 'top' NATURAL(u) = 0 NATURAL(xm) = 0
  REGION 1
    START(0, 0) VALUE(u) = x + y - 2*t VELOCITY(xm) = 1.5*y
    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE
TIME 0 TO 1
PLOTS
  FOR t = 1
    SUMMARY PRINT
      REPORT INTEGRAL(u) AS "u_int"
    TRANSFER(u, xm) FILE 'box.xfr'
END
)";

/// Three coupled fields with convection: an unsymmetric system with three
/// unknowns per node, which the solver preconditions by the inverses of the
/// nodal blocks and so multiplies by that matrix's transpose every step.
const char* const coupled = R"(TITLE 'Three coupled fields'
SELECT
  ORDER = 2
  NGRID = 30
VARIABLES
  u
  v
  w
DEFINITIONS
  ue = sin(x)*cosh(y)
  ve = x*y + x^3
  we = exp(-x)*cos(2*y)
EQUATIONS
  u: div(grad(u)) - 3*dx(u) + 2*dy(v) + v - w = div(grad(ue)) - 3*dx(ue) + 2*dy(ve) + ve - we
  v: div(grad(v)) + 4*dy(v) - dx(u) - u + 0.5*w = div(grad(ve)) + 4*dy(ve) - dx(ue) - ue + 0.5*we
  w: div(grad(w)) + dx(w) + 0.3*u - v = div(grad(we)) + dx(we) + 0.3*ue - ve
BOUNDARIES
  REGION 1
    START(0, 0) VALUE(u) = ue VALUE(v) = ve VALUE(w) = we
    LINE TO (2, 0) TO (2, 1) TO (0, 1) TO CLOSE
PLOTS
  SUMMARY PRINT
    REPORT INTEGRAL(abs(u - ue)) AS "uerr"
    REPORT INTEGRAL(abs(v - ve)) AS "verr"
    REPORT INTEGRAL(abs(w - we)) AS "werr"
  TRANSFER(u, v, w) FILE 'coupled.xfr'
  TABLE(u, v, w) FILE 'coupled.tbl'
END
)";

struct Script {
    const char* name;
    const char* text;
};
const Script scripts[] = {
    {"ring", extrusion}, {"front", adaptive}, {"box", reconnecting}, {"coupled", coupled}};

/// The script with THREADS selected first.
std::string with_threads(const char* text, int threads) {
    std::string s = text;
    const size_t at = s.find("SELECT\n");
    return s.insert(at + 7, "  THREADS = " + std::to_string(threads) + "\n");
}

/// Starts the program on `script` in `folder` (also its HOME), output
/// discarded.
pid_t start_run(const fs::path& folder, const std::string& script) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(folder.c_str()) != 0) _exit(127);
        setenv("HOME", folder.c_str(), 1);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0), dup2(null, 1), dup2(null, 2);
        alarm(600);
        execl(VANTREL8N, VANTREL8N, "-S", script.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

/// The files a run wrote beside its print file, by name, with the run's
/// folder written as "DIR" (the headers name the script's path) and the
/// clock times of the plot file's pages ("18:11:12 12/28/26") as "TIME".
/// The log and debug files hold timings and are left out.
std::map<std::string, std::string> outputs(const fs::path& folder, const std::string& name) {
    std::map<std::string, std::string> files;
    const std::string dir = folder.string();
    for (const auto& entry : fs::directory_iterator(folder / (name + "_output"))) {
        const std::string file = entry.path().filename().string();
        if (file.ends_with("_log.txt") || file.ends_with("_debug.txt")) continue;
        std::string text = read_text(entry.path());
        for (size_t at = text.find(dir); at != std::string::npos; at = text.find(dir, at))
            text.replace(at, dir.size(), "DIR");
        static const std::regex clock(R"(\d\d:\d\d:\d\d \d\d/\d\d/\d\d)");
        files[file] = std::regex_replace(text, clock, "TIME");
    }
    return files;
}

/// The first line where two texts differ, for the failure message.
std::string first_difference(const std::string& a, const std::string& b) {
    size_t line = 1, start = 0;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        if (a[i] != b[i]) {
            const size_t end = a.find('\n', i);
            return "line " + std::to_string(line) + ": " + a.substr(start, end - start);
        }
        if (a[i] == '\n') ++line, start = i + 1;
    }
    return "lengths " + std::to_string(a.size()) + " and " + std::to_string(b.size());
}

// Five runs of each script at once for each worker count, beside busy loops
// on every processor: every file is byte for byte the same, within a worker
// count and across them.
TEST(SameScript, WritesTheSameFilesUnderLoadForAnyWorkerCount) {
    ProgramFolder folder;
    const int runs = 5;
    // By script: the files of the first run of the first worker count.
    std::map<std::string, std::map<std::string, std::string>> first_count;
    for (const int threads : {4, 1, 15}) {
        SCOPED_TRACE("THREADS = " + std::to_string(threads));
        std::vector<std::pair<pid_t, std::string>> started;
        {
            BusyLoops busy(BusyLoops::per_processor(1));
            for (const Script& s : scripts) {
                for (int k = 1; k <= runs; ++k) {
                    const fs::path run =
                        folder.path / (std::string(s.name) + "_" + std::to_string(threads) + "_" +
                                       std::to_string(k));
                    write_text(run / (std::string(s.name) + ".pde"), with_threads(s.text, threads));
                    started.emplace_back(start_run(run, s.name), run.string());
                }
            }
            for (auto& [pid, run] : started) {
                int status = -1;
                waitpid(pid, &status, 0);
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << run;
            }
        }
        for (const Script& s : scripts) {
            SCOPED_TRACE(s.name);
            const auto run_folder = [&](int k) {
                return folder.path / (std::string(s.name) + "_" + std::to_string(threads) + "_" +
                                      std::to_string(k));
            };
            const auto first = outputs(run_folder(1), s.name);
            ASSERT_TRUE(first.count(std::string(s.name) + "_restart.xfr"));
            for (int k = 2; k <= runs; ++k) {
                const auto again = outputs(run_folder(k), s.name);
                ASSERT_EQ(again.size(), first.size()) << "run " << k;
                for (const auto& [file, text] : first) {
                    const auto it = again.find(file);
                    ASSERT_NE(it, again.end()) << file << " missing in run " << k;
                    EXPECT_TRUE(it->second == text) << file << " of run " << k << " differs at "
                                                    << first_difference(text, it->second);
                }
            }
            // Every file, the final (moved, reconnected) mesh, the restart
            // and transfer files among them, is also that of THREADS = 4.
            auto [it, fresh] = first_count.emplace(s.name, first);
            if (fresh) continue;
            const auto& reference = it->second;
            ASSERT_EQ(first.size(), reference.size());
            for (const auto& [file, text] : reference) {
                const auto other = first.find(file);
                ASSERT_NE(other, first.end()) << file << " missing";
                EXPECT_TRUE(other->second == text) << file << " differs from THREADS = 4 at "
                                                   << first_difference(text, other->second);
            }
        }
    }
}

}  // namespace
