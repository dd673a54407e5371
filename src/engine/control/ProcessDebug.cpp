/*
 * Pairs each debug switch number with a print name and a mark that says whether it survives from
 * run to run, and resets the switches when a run starts. The reset asks for the mark of each
 * number before clearing it, so the table decides what a new run inherits.
 */
#include "host/ProcessDebug.h"

#include "host/GlobalData.h"

namespace process_debug {
namespace {

// A new switch needs its row at the same position as in the enumeration. A missing row still
// compiles, but shifts the later names and marks and leaves a null name at the end.
struct Entry {
    const char* name;
    bool kept;
};

// Order of the enumeration.
constexpr Entry entries[count] = {
    {"CSE", true},
    {"CUTPOLY", true},
    {"DOMAIN", false},
    {"DRAWING", false},
    {"DRAWLIST", true},
    {"ELEMENTS", true},
    {"EVALUATOR", false},
    {"FACES", true},
    {"FFLUSH", true},
    {"FINDER", false},
    {"JOINTS", false},
    {"LINKCHECK", false},
    {"LOCALCOORD", true},
    {"LOCATOR", false},
    {"METRIC", true},
    {"MODIFIER", false},
    {"PARSERDATA", true},
    {"PLOTBASE", false},
    {"PLOTFRAME", false},
    {"RELAX", false},
    {"SPARSECG", false},
    {"SPARSEMX", false},
    {"SPECIALTEST", true},
    {"SURFACEPLOT", false},
    {"SYMTAB", false},
    {"TABLE", false},
    {"TIMING", true},
    {"TRANSFER", false},
    {"TREEADRESSES", true},
    {"VARIABLES", true},
    {"VARSETS", true},
    {"BCS", false},
    {"EDGES_EDGE", true},
    {"EDGES_JOINT", true},
    {"EDGES_FRONT", false},
    {"EDGES_TRACE", false},
    {"EDGES_SPLIT", false},
    {"FITTING_FIT", true},
    {"FITTING_SPLINE", false},
    {"FORMULAS_EQUATIONS", true},
    {"FORMULAS_SPLIT", false},
    {"FORMULAS_WEAK", false},
    {"FORMULAS_DERIVATIVES", false},
    {"FORMULAS_GROUPS", false},
    {"NURBS_CURVE", true},
    {"NURBS_SURFACE", true},
    {"NURBS_FIT", true},
    {"PARAMS_TABLE", true},
    {"PARAMS_REFERENCES", false},
    {"PERIODICS", true},
    {"PLOT", false},
    {"TEXTIN_FILE", true},
    {"TEXTIN_TOKEN", false},
    {"TREES_BUILD", false},
    {"TREES_COPY", false},
    {"TREES_SIMPLIFY", false},
    {"TREES_FREE", false},
    {"THREADREPORT", true},
    {"THREADREPORT_WIDE", true},
};

}  // namespace

const char* name(int k) {
    return k >= 0 && k < count ? entries[k].name : "";
}

bool kept(int k) {
    return k >= 0 && k < count && entries[k].kept;
}

}  // namespace process_debug

void ProcessSwitches::start_run() {
    // The switches are shared by the whole process, so starting one run also resets them for jobs
    // already running.
    FRONTCOMPRESS.store(1, std::memory_order_relaxed);
    EXCLUDERANGE.store(0.5, std::memory_order_relaxed);
    // For example, TIMING keeps its value here while TABLE goes back to 0.
    for (int k = 0; k < process_debug::count; ++k) {
        if (!process_debug::kept(k)) set_debug(k, 0);
    }
}
