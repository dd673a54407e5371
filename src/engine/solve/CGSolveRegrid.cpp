// The regrid decision after a steady-state solve: whether the mesh is
// refined, the regrid limit and the question asked at it.

#include <cstdio>
#include <string>

#include "host/Dialog.h"
#include "host/GlobalData.h"
#include "control/PDEData.h"
#include "host/Progress.h"
#include "expr/Fit.h"
#include "mesh/CompMesh.h"
#include "mesh/MeshDebugLink.h"
#include "meshgen/CompRefine.h"
#include "meshgen/CoreRefine.h"
#include "solve/PlotObserver.h"
#include "runtime/BString.h"
#include "runtime/ThreadContext.h"
#include "runtime/TraceStack.h"
#include "solve/CGSolve.h"

// Asks whether gridding may go on past the limit and returns the answer; raising the limit is left
// to split_check.
bool CGSolve::warngrid(PDEData& problem, int over_count, int regrid_limit, double max_error) {
    TraceScope trace("CGSolve::warngrid");
    BString error_text;
    error_text.from_double(max_error);
    char message[512];
    std::snprintf(message, sizeof message,
                  "Regrid Limit (%d) has been reached.\n %d Cells exceed ERRLIM control\n"
                  "Maximum cell error is %s\nDo you want to continue gridding?\n\n"
                  "(This regrid limit can be redefined.\nSee GRIDLIMIT in the Help Index.)",
                  regrid_limit, over_count, error_text.c_str());
    return Dialog::askyesno(problem.page_links[0], global_data().program_title.c_str(), message,
                            true);
}

// Refines the mesh where the cell error exceeds the limit. It returns 0 when no cell does, the
// refinement's result when it ran, and the count of offending cells when the regrid limit stopped
// it. A positive result therefore does not prove that the mesh changed, and ss_shell checks
// grid_number against the limit as well.
int CGSolve::split_check(PDEData& problem, CompMesh& mesh, Evaluator&) {
    TraceScope trace("CGSolve::split_check");
    const bool timing = process_switches().timing.load();
    const int32_t start = timing ? GlobalData::timer_ms(0) : 0;
    // The default is stored in the problem and so holds for later regrids too.
    if (problem.MERGERR < 0) problem.MERGERR = 0.01;
    const double xerrlim = problem.XERRLIM > 0 ? problem.XERRLIM : problem.ERRLIM;
    const int over = CoreRefine::count_over_limit(mesh, mesh.measure, xerrlim, 0);
    if (over == 0) return 0;
    if (problem.grid_number >= problem.regrid_limit) {
        if (!unattended(problem) &&
            warngrid(problem, over, problem.regrid_limit, problem.largest_error)) {
            // The limit grows by a whole GRIDLIMIT: a yes at grid 5 of 5 permits grids up to 10.
            problem.regrid_limit += problem.GRIDLIMIT;
        }
        // Tested again because the question may have been skipped or declined.
        if (problem.grid_number >= problem.regrid_limit) {
            problem.log_timed("GRID LIMIT\n");
            return over;
        }
    }
    const int live_cells = mesh.ncells - mesh.deadcells;
    // When few cells are over, the split threshold is scaled by OVERSPLIT. With 1000 live cells
    // the integer share is 50, so 49 cells over the limit use the scaled threshold and 50 do not.
    // Below 20 live cells the share is 0 and the plain limit applies.
    const double split = over < live_cells / 20 ? xerrlim * problem.OVERSPLIT : xerrlim;
    const double merge = xerrlim * problem.MERGERR;
    const int result =
        CompRefine::refine(mesh, problem.CELL_LIMIT, problem.CELLMERGE != 0, split, merge);
    if (result > 0) {
        if (program_kind() != ProgramKind::batch) {
            Progress::start(problem.page_links[4], "Status Mesh", 100);
            if (mesh_debug_link().redraw_status_mesh) mesh_debug_link().redraw_status_mesh(problem);
            Progress::idle(problem.page_links[4]);
        }
        // Fits built on the old mesh are invalidated before the observer and the status rows are
        // told of the new one.
        Fit::invalidate_fits(problem, 1, false);
        mesh.clear_change_lists();
        plot_observer().mesh_changed(problem);
        ss_status(problem);
    }
    if (timing) {
        std::fprintf(current_context()->out, "Timing: Split_Check ms=%d\n",
                     GlobalData::timer_ms(start));
    }
    return result;
}
