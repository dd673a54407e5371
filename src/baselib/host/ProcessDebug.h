#pragma once
/// The process-wide DEBUG switches of scripts: shared by every job, so a
/// level one job's script sets is seen by all. `ProcessSwitches` holds them.

#include <atomic>
#include <cstdint>

/// The process-wide debug switches, by number. The group names of DEBUG
/// (EDGES, FITTING, FORMULAS, NURBS, PARAMS, PLOT, TEXTIN, TREES,
/// THREADREPORT) set several of them.
namespace process_debug {
enum : int {
    CSE,
    CUTPOLY,
    DOMAIN,
    DRAWING,
    DRAWLIST,
    ELEMENTS,
    EVALUATOR,
    FACES,
    FFLUSH,
    FINDER,
    JOINTS,
    LINKCHECK,
    LOCALCOORD,
    LOCATOR,
    METRIC,
    MODIFIER,
    PARSERDATA,
    PLOTBASE,
    PLOTFRAME,
    RELAX,
    SPARSECG,
    SPARSEMX,
    SPECIALTEST,
    SURFACEPLOT,
    SYMTAB,
    TABLE,
    TIMING,
    TRANSFER,
    TREEADRESSES,
    VARIABLES,
    VARSETS,
    BCS,  ///< Set by BCS and FORMULAS.
    EDGES_EDGE,
    EDGES_JOINT,
    EDGES_FRONT,
    EDGES_TRACE,
    EDGES_SPLIT,
    FITTING_FIT,
    FITTING_SPLINE,
    FORMULAS_EQUATIONS,
    FORMULAS_SPLIT,
    FORMULAS_WEAK,
    FORMULAS_DERIVATIVES,
    FORMULAS_GROUPS,
    NURBS_CURVE,
    NURBS_SURFACE,
    NURBS_FIT,
    PARAMS_TABLE,
    PARAMS_REFERENCES,
    PERIODICS,
    PLOT,
    TEXTIN_FILE,
    TEXTIN_TOKEN,
    TREES_BUILD,
    TREES_COPY,
    TREES_SIMPLIFY,
    TREES_FREE,
    THREADREPORT,
    THREADREPORT_WIDE,
    count
};
/// Name of switch k (for prints); "" outside the list.
const char* name(int k);
/// Switch k keeps its value from one run to the next.
bool kept(int k);
}  // namespace process_debug
