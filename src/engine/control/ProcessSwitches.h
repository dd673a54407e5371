#pragma once
/// Switches of the whole process that a script's SELECT and DEBUG items set:
/// shared by every job, so a value one job's script sets is seen by all.
/// Jobs on several threads set them at once; each is a relaxed atomic.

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

struct ProcessSwitches {
    std::atomic<uint8_t> COORD_SUFFIX{0};
    std::atomic<uint8_t> FALLBACK{0};
    std::atomic<uint8_t> FRONTCOMPRESS{1};
    std::atomic<uint8_t> PLOTARCS{1};
    std::atomic<int32_t> MINTHREAD{100};
    std::atomic<uint8_t> RDEBUG{0};
    std::atomic<int32_t> SPLITNEST{2};
    std::atomic<double> EXCLUDERANGE{0.5};
    std::atomic<uint8_t> debug[process_debug::count] = {};

    uint8_t get(int k) const { return debug[k].load(std::memory_order_relaxed); }
    void set(int k, uint8_t v) { debug[k].store(v, std::memory_order_relaxed); }
    /// At the start of a run: FRONTCOMPRESS on, EXCLUDERANGE 0.5, and every
    /// debug switch cleared except those kept from run to run.
    void start_run();
};

/// The process's switches.
ProcessSwitches& process_switches();
