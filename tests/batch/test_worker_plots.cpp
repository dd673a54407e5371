// Plots whose meshes are built on a plot worker: the worker's own searches
// (the cell finder of a vector plot's mesh, of a cut through an extrusion)
// once asked the pool it belongs to for work and waited for themselves for
// ever, using no processor time. Each run must end, with its plot written.

#include <string>

#include "ProgramTesting.h"

namespace {

const char* const square_vector =
    "TITLE 'vector'\n"
    "VARIABLES\n  u\n"
    "EQUATIONS\n  u: div(grad(u)) = 0\n"
    "BOUNDARIES\n  REGION 1\n"
    "    START(0,0) VALUE(u) = x + y\n"
    "    LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
    "PLOTS\n  VECTOR(grad(u))\n"
    "END\n";

/// The unit cube extruded through z = 0, 0.5 and 1; `plot` is its one plot.
std::string cube(const std::string& plot) {
    return "TITLE 'cube'\n"
           "COORDINATES\n  CARTESIAN3\n"
           "SELECT\n  ORDER = 2\n"
           "VARIABLES\n  u\n"
           "EQUATIONS\n  u: div(grad(u)) = 6\n"
           "EXTRUSION\n  SURFACE 'bottom' Z = 0\n  LAYER 'lower'\n"
           "  SURFACE 'middle' Z = 0.5\n  LAYER 'upper'\n  SURFACE 'top' Z = 1\n"
           "BOUNDARIES\n"
           "  SURFACE 'bottom' VALUE(u) = x^2 + y^2 + z^2\n"
           "  SURFACE 'top' VALUE(u) = x^2 + y^2 + z^2\n"
           "  REGION 1\n"
           "    START(0, 0) VALUE(u) = x^2 + y^2 + z^2\n"
           "    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n"
           "PLOTS\n  " +
           plot + "\nEND\n";
}

TEST(WorkerPlots, PlotsWhoseMeshIsSearchedOnAPlotWorkerEnd) {
    struct Case {
        const char* what;
        std::string script;
        const char* threads;
    } const cases[] = {
        {"vector plot", square_vector, nullptr},
        {"vector plot, 4 workers", square_vector, "-T4"},
        // z = 0.5 is the layer surface 'middle': the cut's mesh is searched.
        {"contour on a layer surface", cube("CONTOUR(u) ON z = 0.5"), nullptr},
        {"contour on a plane inside a layer", cube("CONTOUR(u) ON z = 0.3"), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProgramFolder folder;
        write_text(folder.path / "plot.pde", c.script);
        std::vector<std::string> args = {"-S"};
        if (c.threads) args.push_back(c.threads);
        args.push_back("plot");
        const ProgramRun run = run_program(folder.path, args, 120);
        ASSERT_FALSE(run.timed_out) << run.out;
        EXPECT_EQ(run.status, 0) << run.out;
        EXPECT_NE(run.out.find("--DONE--"), std::string::npos) << run.out;
        std::error_code ec;
        EXPECT_GT(fs::file_size(folder.path / "plot_output" / "plot.pg8", ec), 0u) << run.out;
    }
}

}  // namespace
