/*
 * Implements the ownership, lookup and reset side of the run's problem object. The reset empties
 * the debug list, appends then fill it, and lookups read it against the current stage. Unknowns
 * and debug names are numbered from 1, while the debug levels sit in a vector from 0.
 */
#include "control/PDEData.h"

#include <algorithm>

#include "host/Dialog.h"
#include "control/ProblemScriptRun.h"
#include "domain/ReadOBJ.h"
#include "expr/Tree.h"
#include "runtime/ErrorEntries.h"

// Members are destroyed only after this body, so the plot list and the optimizer's objective tree
// are released when the script view is already gone.
PDEData::~PDEData() {
    Free_Tree(&halt_condition);
    Free_Tree(&volume_factor);
    for (Tree*& tree : gexpliciteq) Free_Tree(&tree);
    for (SpacingRecord& record : spacing_list) Free_Tree(&record.tree);
    // The modal summary is never in the plot list, which deletes the others.
    delete modal_summary;
    delete obj_reader;
    // The reader's view owns the parameter table and the domain the pointers above name.
    delete script_view;
}

VariableRecord& PDEData::variable(int k) {
    // Entry 0 is unused, so unknown k needs at least k + 1 records; the count can run ahead of the
    // vector.
    if (k < 1 || k > variable_count || static_cast<size_t>(k) >= variables.size()) {
        uncle("BAD VARIABLE NUMBER");
    }
    return variables[static_cast<size_t>(k)];
}

int PDEData::field_count() const {
    int n = 0;
    // A number without its record yet counts as a field variable.
    for (int k = 1; k <= variable_count; ++k) {
        const bool global =
            static_cast<size_t>(k) < variables.size() && variables[static_cast<size_t>(k)].global;
        // Keeps the highest field number, not a tally: field, global, field gives 3.
        if (!global) n = k;
    }
    return n;
}

void PDEData::pause_quit(const char* message) {
    Dialog::pause_quit(nullptr, title.c_str(), message);
}

// ---------------------------------------------------------------------------
// Selector settings and the debug list.

int PDEData::getdbflag(const char* name) const {
    int level = 0;
    const BString wanted(name ? name : "");
    // The shorter of the two lists bounds the search, so each name read has its level.
    const size_t n = std::min(static_cast<size_t>(dbnames.count), dblevels.size());
    for (size_t k = 1; k <= n; ++k) {
        const DebugLevel& entry = dblevels[k - 1];
        if (entry.stage != 0 && entry.stage != stage) continue;
        // No early exit, so later entries override: with PLOT at level 1 for stage 0, then level 3
        // for stage 2, stage 2 gets 3 and other stages get 1.
        if (dbnames[static_cast<int>(k)].compare_nocase(wanted) == 0) level = entry.level;
    }
    return level;
}

void PDEData::add_debug(const BString& name, int32_t entry_stage, int32_t level) {
    if (dbnames.limit == 0) dbnames.create(0, 8);
    dbnames.append(name);
    dblevels.push_back(DebugLevel{entry_stage, level});
}

void PDEData::preset_selectors(int32_t default_order, bool automesh) {
    // Assigns only the base-class part, which also clears the DEBUG switches and alias labels. It
    // must come first, or it would undo AUTOMESH below; settings declared outside that base need
    // their own lines.
    static_cast<SelectorSettings&>(*this) = SelectorSettings{};
    AUTOMESH = automesh ? 1 : 0;
    font = 0;
    digits = 8;
    element_order = default_order;
    // Selector settings that older groups of the problem declare.
    DONTSIMPLIFY = 0;
    NONLINEAR = 0;
    REPORT_DISCONTINUITIES = 0;
    NGRID = 0;
    ASPECT = 0;
    GRIDARC = 0;
    GROW2D = 0;
    MIN_FEATURE = 0;
    ZCURVATURE = 1;
    REGULAR_MESH = 0;
    CSE = 1;
    // Differs from the member's initial 0, so factoring is on only after this preset has run.
    DOMULMUL = 1;
    DODIVDIV = 0;
    eigen = false;
    MODES = 0;
    stage_count = 0;
    ARCBREAK = 0.6;
    HISTORY_WINDOW = 0;
    CONTOURGRID = 101;
    SURFACEGRID = 101;
    VECTORGRID = 71;
    ELEVATIONGRID = 401;
    CDFGRID = 101;
    EXPORTGRID = 0;
    PAINTGRID = 1;
    PAINTREGIONS = 0;
    PLOTINTEGRATE = 1;
    VTK_VECTORS = 1;
    NOTIPS = 0;
    PAINTED = 0;
    PRINTMERGE = 0;
    MINMAX = 1;
    NOTAGS = 0;
    LOGLIMIT = 15;
    CONTOURS = 32;
    PENWIDTH = 0;
    SPCUTOFF = 1e-15;
    CHECK_TABLES = 1;
    UPFACTOR = 1;
    CHECK_DUP_REGIONS = 1;
    GHOST_BOUNDARIES = 0;
    AUTOTRANSFER = 1;
    start_time = 0;
    end_time = 0;
    // The main strategy's selector fields; its resources stay.
    strategy.Method = cg_method::Undef;
    strategy.Precon = cg_precon::Undef;
    strategy.RT = CG_COPY;
    strategy.direct = 0;
    strategy.MKL = 1;
    strategy.directlimit = 20000;
    strategy.directblimit = 50;
    strategy.bandwidth = 0;
    strategy.lublocksize = 0;
    for (LoadVector* list : {&allloads, &selectloads, &initialloads}) list->Resize(0, 0);
    // Names and levels are paired by position, so both lists must be emptied together.
    dbnames.release_all();
    dblevels.clear();
}
