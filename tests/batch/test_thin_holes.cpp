// Whole runs of a plate with a thin elliptic hole, extruded into one layer:
// the thinner the hole, the finer the cells at its tips and the more legs
// the repairs of the volume mesh remove; each run must mesh and solve within
// its time limit rather than run on.

#include <cmath>
#include <cstdlib>
#include <string>
#include <iterator>
#include <thread>
#include <vector>

#include "ProgramTesting.h"

namespace {

/// The plate (-1,-0.5)-(1,0.5), 0 < z < 0.2, without the ellipse of half
/// axes 0.3 and `b` (four arcs about the origin), at a grid count. It
/// prints its volume less the exact one, 0.4 - 0.2 pi 0.3 b.
std::string thin_hole(const std::string& b, int ngrid) {
    return "TITLE 'thin hole'\nCOORDINATES\n  CARTESIAN3\nSELECT\n  ORDER = 2\n  NGRID = " +
           std::to_string(ngrid) +
           "\nVARIABLES\n  u\nEQUATIONS\n  u: div(grad(u)) = 0\n"
           "EXTRUSION\n  SURFACE 'bottom' Z = 0\n  LAYER 'only'\n  SURFACE 'top' Z = 0.2\n"
           "BOUNDARIES\n  REGION 1\n    START(-1, -0.5) VALUE(u) = x\n"
           "    LINE TO (1, -0.5) TO (1, 0.5) TO (-1, 0.5) TO CLOSE\n"
           "  EXCLUDE 'hole'\n    START(0.3, 0) NATURAL(u) = 0\n"
           "    ARC(CENTER = 0, 0) TO (0, " +
           b + ")\n    ARC(CENTER = 0, 0) TO (-0.3, 0)\n    ARC(CENTER = 0, 0) TO (0, -" + b +
           ")\n    ARC(CENTER = 0, 0) TO CLOSE\n"
           "PLOTS\n  SUMMARY PRINT\n    REPORT (INTEGRAL(1) - (0.4 - 0.2*pi*0.3*" +
           b + ")) AS \"err\"\nEND\n";
}

/// The number printed after "err=" in the run's summary; NaN without one.
double reported_error(const fs::path& folder, const std::string& name) {
    const std::string text = read_text(folder / (name + "_output") / (name + ".p01"));
    const size_t at = text.find("err=");
    return at == std::string::npos ? std::nan("") : std::atof(text.c_str() + at + 4);
}

// Once the leg removal of the repairs could fill a ring with a triangle
// that a cell at a leg end already capped, putting a second cell on the
// same four nodes: the half-height 0.03 then stopped with "Broken Node
// Ring!". The cells at the hole's tips shrink with its curvature, so the
// mesh grows as the hole thins (2350 nodes at 0.08, 31665 at 0.02) and
// hardly with NGRID. The volume misses the exact one by the fit of the
// quadratic cells to the ellipse: within 1e-6 at NGRID 5 and 10, 2.2e-5 at
// NGRID 20, far below the hole's own volume (5.7e-3 at 0.03). The
// half-height 0.02 meshes too (31,665 nodes, minutes of work), too long a
// run for the suite.
TEST(ThinHole, EveryHalfHeightMeshesWithinItsLimitAndKeepsTheVolume) {
    struct Case {
        const char* b;
        int ngrid;
        double bound;
    } cases[] = {
        {"0.08", 10, 5e-5}, {"0.05", 10, 5e-5}, {"0.03", 10, 5e-5},
        {"0.05", 5, 5e-5},  {"0.05", 20, 5e-5},
    };
    struct Result {
        ProgramRun run;
        double error = std::nan("");
    };
    const int n = static_cast<int>(std::size(cases));
    std::vector<Result> results(n);
    std::vector<std::thread> workers;
    for (int i = 0; i < n; ++i) {
        workers.emplace_back([&, i] {
            ProgramFolder folder;
            write_text(folder.path / "hole.pde", thin_hole(cases[i].b, cases[i].ngrid));
            results[i].run = run_program(folder.path, {"-S", "hole"}, 600);
            results[i].error = reported_error(folder.path, "hole");
        });
    }
    for (std::thread& t : workers) t.join();
    for (int i = 0; i < n; ++i) {
        SCOPED_TRACE(std::string("b = ") + cases[i].b + ", NGRID = " +
                     std::to_string(cases[i].ngrid));
        const Result& r = results[i];
        EXPECT_FALSE(r.run.timed_out);
        EXPECT_EQ(r.run.status, 0) << r.run.out;
        EXPECT_LT(std::fabs(r.error), cases[i].bound);
    }
}

}  // namespace
