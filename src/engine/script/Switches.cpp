/*
 * Turns the names and values of SELECT and DEBUG items into settings of the run, its domain and
 * the process. A SELECT name is tried against one list after another until a match returns, so the
 * order of the tests decides where a name goes. Recorded settings are pushed with their target's
 * address to the load list of the section being read and to allloads; immediate ones are written
 * straight into their member. A name that nothing matches is refused at the item's place. DEBUG
 * works differently: each table that knows the name is applied, and an unknown name is no error.
 */
#include "script/Switches.h"

#include <cmath>
#include <cstring>
#include <string>

#include "host/JobSettings.h"
#include "control/PDEData.h"
#include "host/GlobalData.h"
#include "host/ProcessDebug.h"
#include "script/ScriptRun.h"
#include "domain/DomainSpec.h"
#include "expr/Evaluator.h"
#include "plot/Palette.h"
#include "runtime/ErrorEntries.h"
#include "runtime/ParseError.h"
#include "runtime/RuntimeSettings.h"
#include "runtime/TextFormat.h"
#include "runtime/TraceStack.h"
#include "script/PDEParser.h"
#include "script/PDEParserData.h"
#include "toolkit/RanTable.h"

namespace {

// An item without an identifier matches no name, so the lookups built on this need no null test of
// their own.
bool named(const ParseValue& item, const char* name) {
    return item.ident && item.ident->name.compare(name) == 0;
}

/// The list of the section being read, or null outside SELECT and INITIAL SELECT.
LoadVector* section_list(PDEParserData& data, PDEData& problem) {
    // With a null result the recorded stores go to allloads alone.
    if (data.section == ScriptSection::select) return &problem.selectloads;
    if (data.section == ScriptSection::initial_select) return &problem.initialloads;
    return nullptr;
}

/// Plain flag settings of the immediate table: the value is written as given.
struct FlagSetting {
    const char* name;
    // A pointer to member names the field without naming a run, so one constant table serves any
    // PDEData through p.*member.
    uint8_t PDEData::*member;
};

// Two names may share a member, as BUSYMON and BUSYMONITOR do. A name may also stand in a number
// table: RELAX2 as a flag writes RELAX2_on, while RELAX2 with a number writes the integer RELAX2.
const FlagSetting plain_flags[] = {
    {"AUTOHIST", &PDEData::AUTOHIST},
    {"AUTOMESH", &PDEData::AUTOMESH},
    {"AUTOSTAGE", &PDEData::AUTOSTAGE},
    {"AUTOTRANSFER", &PDEData::AUTOTRANSFER},
    {"BUSYMON", &PDEData::BUSYMON},
    {"BUSYMONITOR", &PDEData::BUSYMON},
    {"CDFDOUBLE", &PDEData::CDFDOUBLE},
    {"CELLMERGE", &PDEData::CELLMERGE},
    {"CHECK_SS", &PDEData::CHECK_SS},
    {"CHECK_DUP_REGIONS", &PDEData::CHECK_DUP_REGIONS},
    {"CHECK_TABLES", &PDEData::CHECK_TABLES},
    {"CSE", &PDEData::CSE},
    {"CURVEGRID", &PDEData::CURVEGRID},
    {"CURVEALL", &PDEData::CURVEALL},
    {"DBMERGE", &PDEData::DBMERGE},
    {"DOFULLBORDER", &PDEData::DOFULLBORDER},
    {"DOPLOTTHREADS", &PDEData::DOPLOTTHREADS},
    {"DONTSIMPLIFY", &PDEData::DONTSIMPLIFY},
    {"DODIVDIV", &PDEData::DODIVDIV},
    {"DOMULMUL", &PDEData::DOMULMUL},
    {"EXTRAPOLATE", &PDEData::EXTRAPOLATE},
    {"FIRSTPARTS", &PDEData::FIRSTPARTS},
    {"FIXDT", &PDEData::FIXDT},
    {"FORCE_RGG", &PDEData::FORCE_RGG},
    {"FULLBMATRIX", &PDEData::FULLBMATRIX},
    {"FULLTREES", &PDEData::FULLTREES},
    {"GHOST_BOUNDARIES", &PDEData::GHOST_BOUNDARIES},
    {"GROUPLOAD", &PDEData::GROUPLOAD},
    {"HARDMONITOR", &PDEData::HARDMONITOR},
    {"INDIVIDUAL_DIDCELL", &PDEData::INDIVIDUAL_DIDCELL},
    {"MATRIXLABELS", &PDEData::MATRIXLABELS},
    {"MERGECONTOURS", &PDEData::MERGECONTOURS},
    {"MOVEJAC", &PDEData::MOVEJAC},
    {"MOVING", &PDEData::MOVING},
    {"NOTIFY_DONE", &PDEData::NOTIFY_DONE},
    {"NOTAGS", &PDEData::NOTAGS},
    {"NOTIPS", &PDEData::NOTIPS},
    {"ONEINIT", &PDEData::ONEINIT},
    {"PAINTED", &PDEData::PAINTED},
    {"PAINTGRID", &PDEData::PAINTGRID},
    {"PAINTREGIONS", &PDEData::PAINTREGIONS},
    {"PAUSEPLOTS", &PDEData::PAUSEPLOTS},
    {"PLOTINTEGRATE", &PDEData::PLOTINTEGRATE},
    {"POINTEQS", &PDEData::POINTEQS},
    {"PREPLOT", &PDEData::PREPLOT},
    {"PRINTMERGE", &PDEData::PRINTMERGE},
    {"PROXIMITY", &PDEData::PROXIMITY},
    {"REBORDER", &PDEData::REBORDER},
    {"REFINEOBJ", &PDEData::REFINEOBJ},
    {"REGULAR_MESH", &PDEData::REGULAR_MESH},
    {"REINITIALIZE", &PDEData::REINITIALIZE},
    {"REJECT_FACELINK", &PDEData::REJECT_FACELINK},
    {"REPORT_DISCONTINUITIES", &PDEData::REPORT_DISCONTINUITIES},
    {"RELAX2", &PDEData::RELAX2_on},
    {"RELAX3", &PDEData::RELAX3_on},
    {"SCALERANGE", &PDEData::SCALERANGE},
    {"SHEETLINKS", &PDEData::SHEETLINKS},
    {"SMOOTHINIT", &PDEData::SMOOTHINIT},
    {"SS_TIMECHECK", &PDEData::CHECK_SS},
    {"STAGEGRID", &PDEData::STAGEGRID},
    {"STAGGER", &PDEData::STAGGER},
    {"STARTUPREGRID", &PDEData::STARTUPREGRID},
    {"SURFTAGS", &PDEData::SURFTAGS},
    {"THERMAL_COLORS", &PDEData::THERMAL_COLORS},
    {"TRIGINIT", &PDEData::TRIGINIT},
    {"TMOVEJ", &PDEData::TMOVEJ},
    {"TUNNELOBJ", &PDEData::TUNNELOBJ},
    {"VTK_VECTORS", &PDEData::VTK_VECTORS},
};

/// Flags whose ON writes OFF into another setting.
const FlagSetting inverted_flags[] = {
    {"NOMINMAX", &PDEData::MINMAX},
    {"PAINTMATERIALS", &PDEData::PAINTREGIONS},
    {"SPECTRAL_COLORS", &PDEData::THERMAL_COLORS},
};

// The numbers stored through this table have passed integer_form, so fractions are already cut
// off.
struct IntSetting {
    const char* name;
    int32_t PDEData::*member;
};

/// Immediate integers written as n.
const IntSetting plain_ints[] = {
    {"CDFGRID", &PDEData::CDFGRID},
    {"CONTOURGRID", &PDEData::CONTOURGRID},
    {"CONTOURS", &PDEData::CONTOURS},
    {"DEADTIME", &PDEData::DEADTIME},
    {"DIGITS", &PDEData::digits},
    {"ELEVATIONGRID", &PDEData::ELEVATIONGRID},
    {"ENORM", &PDEData::ENORM},
    {"EXPORTGRID", &PDEData::EXPORTGRID},
    {"GRIDLIMIT", &PDEData::GRIDLIMIT},
    {"HISTORYLIMIT", &PDEData::HISTORYLIMIT},
    {"HISTORY_LIMIT", &PDEData::HISTORYLIMIT},
    {"INITGRIDLIMIT", &PDEData::INITGRIDLIMIT},
    {"ITERATE", &PDEData::ITERATE},
    {"EIGITERATE", &PDEData::EIGITERATE},
    {"LOGLIMIT", &PDEData::LOGLIMIT},
    {"NGRID", &PDEData::NGRID},
    {"NGRIDX", &PDEData::NGRIDX},
    {"NGRIDY", &PDEData::NGRIDY},
    {"NGRIDZ", &PDEData::NGRIDZ},
    {"ORDER", &PDEData::element_order},
    {"PENWIDTH", &PDEData::PENWIDTH},
    {"RELAX2", &PDEData::RELAX2},
    {"RELAX3", &PDEData::RELAX3},
    {"RESOLVETYPE", &PDEData::RESOLVETYPE},
    {"STATUS_WINDOW", &PDEData::STATUS_WINDOW},
    {"SUBSPACE", &PDEData::SUBSPACE},
    {"SURFACEGRID", &PDEData::SURFACEGRID},
    {"TORDER", &PDEData::TORDER},
    {"TPOWER", &PDEData::TPOWER},
    {"TRACKCELL", &PDEData::TRACKCELL},
    {"VECTORGRID", &PDEData::VECTORGRID},
};

// Besides naming the target, an entry of the table below makes selectvalue refuse a value for that
// name that is not finite. A new real added there gets this check without further code.
struct RealSetting {
    const char* name;
    double PDEData::*member;
};

/// Immediate reals written as x.
const RealSetting plain_reals[] = {
    {"ACTIVEDT", &PDEData::ACTIVEDT},
    {"ARCBREAK", &PDEData::ARCBREAK},
    {"AREAWEIGHT", &PDEData::AREAWEIGHT},
    {"ASPECT", &PDEData::ASPECT},
    {"BEND_FRACTION", &PDEData::BEND_FRACTION},
    {"BULGEMIN", &PDEData::BULGEMIN},
    {"BULGESCALE", &PDEData::BULGESCALE},
    {"CONTROL2", &PDEData::CONTROL2},
    {"CUTDT", &PDEData::CUTDT},
    {"DEADSHARE", &PDEData::DEADSHARE},
    {"DEGRADECG", &PDEData::DEGRADECG},
    {"DELTAT", &PDEData::DELTAT},
    {"DTCUTLIMIT", &PDEData::DTCUTLIMIT},
    {"ERROR_WEIGHT", &PDEData::ERROR_WEIGHT},
    {"ERROR_THRESHOLD", &PDEData::ERROR_THRESHOLD},
    {"GRIDARC", &PDEData::GRIDARC},
    {"GROW2D", &PDEData::GROW2D},
    {"GROW3D", &PDEData::GROW3D},
    {"GROWDT", &PDEData::GROWDT},
    {"HISTORY_WINDOW", &PDEData::HISTORY_WINDOW},
    {"INSERTTRIGGER", &PDEData::INSERTTRIGGER},
    {"MERGERR", &PDEData::MERGERR},
    {"MIN_FEATURE", &PDEData::MIN_FEATURE},
    {"OPTERRLIM", &PDEData::OPTERRLIM},
    {"OVERSHOOT", &PDEData::OVERSHOOT},
    {"OVERSPLIT", &PDEData::OVERSPLIT},
    {"PURGETRIGGER", &PDEData::PURGETRIGGER},
    {"SWAPTRIGGER", &PDEData::SWAPTRIGGER},
    {"SPLITTRIGGER", &PDEData::SPLITTRIGGER},
    {"RESTART_DTCUT", &PDEData::RESTART_DTCUT},
    {"STARTTIME", &PDEData::start_time},
    {"SPLITBULGE", &PDEData::SPLITBULGE},
    {"SIDEFACTOR", &PDEData::SIDEFACTOR},
    {"SPCUTOFF", &PDEData::SPCUTOFF},
    {"TGROWTH", &PDEData::TGROWTH},
    {"UPFACTOR", &PDEData::UPFACTOR},
    {"ZCURVATURE", &PDEData::ZCURVATURE},
    {"VOLCHANGE", &PDEData::VOLCHANGE},
    {"SKEWCHANGE", &PDEData::SKEWCHANGE},
};

// The table's length is deduced, so entries can be added without keeping a count. The first entry
// with the item's name is returned, or null when there is none.
template <class Table, size_t N>
const Table* find_entry(const Table (&table)[N], const ParseValue& item) {
    for (const Table& entry : table) {
        if (named(item, entry.name)) return &entry;
    }
    return nullptr;
}

/// A value the run cannot take, refused at the item: "<NAME> <rule>".
/// The most modes or subspace vectors a run may ask for.
constexpr int most_modes = 1000000;

// Joins the item's name and the rule into one message, such as "MODES must not exceed 1000000".
// Callers rely on it not returning: the code after a check stores the value without testing it
// again.
[[noreturn]] void bad_value(const ParseValue& item, const char* rule) {
    const std::string message =
        format_string("%s %s", item.ident ? item.ident->name.c_str() : "", rule);
    Parse_Error(item.loc, message.c_str());
}

// It must not return: selectvalue calls it in mid-function to keep immediate numbers out of other
// sections.
[[noreturn]] void undefined_value(const ParseValue& item) {
    const std::string message =
        format_string("Undefined Selector: %s\n", item.ident ? item.ident->name.c_str() : "");
    Parse_Error(item.loc, message.c_str());
}

// ---------------------------------------------------------------------------
// DEBUG names.

/// Names that stand for another.
const char* const debug_aliases[][2] = {
    {"EXPORTER", "EXPORT"},   {"MATRICES", "MMX"},      {"TREEMODS", "MODIFIER"},
    {"TREEVAL", "EVALUATOR"}, {"VARBLES", "VARIABLES"}, {"XFER", "TRANSFER"},
};

/// Names whose switches take 1 for any level but 0.
const char* const normalised_names[] = {"COMPRESS_HISTORY", "DIVTRAP",   "FFLUSH",
                                        "FRONTVOLUME",      "LINKCHECK", "SPECIALTEST",
                                        "TREEADRESSES",     "VOLERROR"};

struct RunSwitch {
    const char* name;
    uint8_t DebugSwitches::*member;
};

// Names are looked up here after debug_aliases has been applied, so EXPORTER reaches the EXPORT
// entry and MATRICES the MMX entry.
const RunSwitch run_switches[] = {
    {"BCS", &DebugSwitches::BCS},
    {"BUILDEQ", &DebugSwitches::BUILDEQ},
    {"COMPRESS_HISTORY", &DebugSwitches::COMPRESS_HISTORY},
    {"COUPLING", &DebugSwitches::COUPLING},
    {"DIVTRAP", &DebugSwitches::DIVTRAP},
    {"EXPORT", &DebugSwitches::EXPORT},
    {"EXTRA", &DebugSwitches::EXTRA},
    {"FAILMODES", &DebugSwitches::FAILMODES},
    {"FEAT", &DebugSwitches::FEAT},
    {"FRONTVOLUME", &DebugSwitches::FRONTVOLUME},
    {"HISTORY", &DebugSwitches::HISTORY},
    {"IMPORTER", &DebugSwitches::IMPORTER},
    {"INIT", &DebugSwitches::INIT},
    {"LAYERS", &DebugSwitches::LAYERS},
    {"LOADING", &DebugSwitches::LOADING},
    {"MAP", &DebugSwitches::MAP},
    {"MEASURE", &DebugSwitches::MEASURE},
    {"MMX", &DebugSwitches::MMX},
    {"MODES", &DebugSwitches::MODES},
    {"MOVING", &DebugSwitches::MOVING},
    {"MXCOND", &DebugSwitches::MXCOND},
    {"MXMODES", &DebugSwitches::MXMODES},
    {"PERIODICS", &DebugSwitches::PERIODICS},
    {"PLOT", &DebugSwitches::PLOT},
    {"READ", &DebugSwitches::READ},
    {"RESIDUAL", &DebugSwitches::RESIDUAL},
    {"RESOLVER", &DebugSwitches::RESOLVER},
    {"SIDEWALLS", &DebugSwitches::SIDEWALLS},
    {"SOLVE", &DebugSwitches::SOLVE},
    {"TIMEDEP", &DebugSwitches::TIMEDEP},
    {"UPWIND", &DebugSwitches::UPWIND},
    {"VARWISE", &DebugSwitches::VARWISE},
    {"VOLERROR", &DebugSwitches::VOLERROR},
};

/// Process-wide switches that a name sets besides (or instead of) its
/// per-run one; a name of a single process switch is that switch's own.
struct ProcessGroup {
    const char* name;
    int switches[8];
    // Slots past the count are zero, and 0 is itself a switch number, so a reader must stop at the
    // count. It has to be raised with each switch added, up to the 8 slots.
    int count;
};

using namespace process_debug;
// Groups overlap: FORMULAS includes both PARAMS switches, so setting FORMULAS to 0 also clears
// what PARAMS has set. BCS, PERIODICS and PLOT stand in run_switches too and set both kinds.
const ProcessGroup process_groups[] = {
    {"BCS", {BCS}, 1},
    {"EDGES", {EDGES_EDGE, EDGES_JOINT, EDGES_FRONT, EDGES_TRACE, EDGES_SPLIT}, 5},
    {"FITTING", {FITTING_FIT, FITTING_SPLINE}, 2},
    {"FORMULAS",
     {PARAMS_TABLE, PARAMS_REFERENCES, BCS, FORMULAS_EQUATIONS, FORMULAS_SPLIT, FORMULAS_WEAK,
      FORMULAS_DERIVATIVES, FORMULAS_GROUPS},
     8},
    {"NURBS", {NURBS_CURVE, NURBS_SURFACE, NURBS_FIT}, 3},
    {"PARAMS", {PARAMS_TABLE, PARAMS_REFERENCES}, 2},
    {"PERIODICS", {process_debug::PERIODICS}, 1},
    {"PLOT", {process_debug::PLOT, SURFACEPLOT, PLOTBASE}, 3},
    {"TEXTIN", {TEXTIN_FILE, TEXTIN_TOKEN}, 2},
    {"TREES", {TREES_BUILD, TREES_COPY, TREES_SIMPLIFY, TREES_FREE}, 4},
};

/// Single process switches named like their DEBUG name (CSE ... VARSETS).
constexpr int last_single_switch = process_debug::VARSETS;

bool is_normalised(const char* name) {
    for (const char* n : normalised_names) {
        if (std::strcmp(n, name) == 0) return true;
    }
    return false;
}

}  // namespace

// Cuts toward zero, so 3.9 gives 3 and -3.9 gives -3. A magnitude of 1e9 or more, or a NaN, gives
// 0, because converting a double that does not fit the integer type is undefined.
int32_t Switches::integer_form(double x) {
    return std::fabs(x) < 1e9 ? static_cast<int32_t>(x) : 0;
}

// ---------------------------------------------------------------------------
// Recorded stores.

bool Switches::loadflag(PDEParserData& data, const ParseValue& item, const char* name,
                        uint8_t* target, int value) {
    // False means only that the item has another name, which lets callers chain these stores with
    // || and stop at the first that takes the item.
    if (!named(item, name)) return false;
    PDEData& problem = data.run().problem_data();
    // Any value but 0 is stored as 1.
    const uint8_t flag = value != 0 ? 1 : 0;
    // The entry goes to the section's list, if there is one, and to allloads in any case, so
    // allloads holds the recorded stores of all sections in the order they were read.
    if (LoadVector* list = section_list(data, problem)) list->push_flag(target, flag);
    problem.allloads.push_flag(target, flag);
    return true;
}

bool Switches::loadint(PDEParserData& data, const ParseValue& item, const char* name,
                       int32_t* target, int32_t value) {
    if (!named(item, name)) return false;
    PDEData& problem = data.run().problem_data();
    // Unlike a flag, the number is recorded as given; any range check is the caller's task.
    if (LoadVector* list = section_list(data, problem)) list->push_int(target, value);
    problem.allloads.push_int(target, value);
    return true;
}

bool Switches::loadreal(PDEParserData& data, const ParseValue& item, const char* name,
                        double* target, double value) {
    if (!named(item, name)) return false;
    PDEData& problem = data.run().problem_data();
    // The double is recorded whole, without passing through integer_form.
    if (LoadVector* list = section_list(data, problem)) list->push_double(target, value);
    problem.allloads.push_double(target, value);
    return true;
}

// ---------------------------------------------------------------------------
// Flags and choices.

namespace {

/// PREFER_SPEED and PREFER_STABILITY: the own flag as an ordinary recorded
/// store; the rest goes to `selectloads` as chosen and to `allloads` as the
/// settings stand now.
void prefer(PDEData& p, bool stability) {
    // The first entry is the opposite preference, which is switched off so that the two do not
    // stand together. The other three settings follow the choice.
    uint8_t* flags[] = {stability ? &p.PREFER_SPEED : &p.PREFER_STABILITY, &p.REMATRIX, &p.STAGGER,
                        &p.NRUPFIT};
    const uint8_t chosen = stability ? 1 : 0;
    // For stability the four values are 0, 1, 1, 1 and the effort is 3; for speed they are 0, 0,
    // 0, 0 and the effort is 1.
    const uint8_t values[] = {0, chosen, chosen, chosen};
    for (int k = 0; k < 4; ++k) {
        p.selectloads.push_flag(flags[k], values[k]);
        p.allloads.push_flag(flags[k], *flags[k]);
    }
    p.selectloads.push_int(&p.effort, stability ? 3 : 1);
    p.allloads.push_int(&p.effort, p.effort);
}

}  // namespace

void Switches::selectflag(PDEParserData& data, ParseValue& item, int value) {
    TRACE("Switches::selectflag");
    // Without this test a missing name would match nothing and be reported to the user as an
    // undefined selector, although the fault is internal.
    if (!item.ident) Exec_Error("BAD SELECT ITEM");
    PDEData& p = data.run().problem_data();
    CGStrategy& cg = p.strategy;
    const bool on = value != 0;
    // 1. Recorded flags and choices.
    if (loadflag(data, item, "NONLINEAR", &p.NONLINEAR, value) ||
        loadflag(data, item, "NONSYMMETRIC", &p.NONSYMMETRIC, value) ||
        loadflag(data, item, "NRUPFIT", &p.NRUPFIT, value) ||
        loadflag(data, item, "REMATRIX", &p.REMATRIX, value) ||
        loadflag(data, item, "RENORMALIZE", &p.RENORMALIZE, value) ||
        loadflag(data, item, "UPWIND", &p.UPWIND, value) ||
        loadflag(data, item, "SYMMETRIZE", &p.SYMMETRIZE, value)) {
        return;
    }
    // PRECONDITION takes only OFF; ON falls through to the error.
    if (!on && loadint(data, item, "PRECONDITION", &cg.Precon, cg_precon::No)) return;
    // The targets point into this run's settings, so the tables of this type are built on each
    // call and cannot be static.
    struct Choice {
        const char* name;
        int32_t* target;
        int32_t value;
    };
    // Only ICCG looks at the value: ON chooses ILU and OFF chooses BInv. The other names store
    // their own constant either way.
    const Choice preconditioners[] = {
        {"NOPRECON", &cg.Precon, cg_precon::No},
        {"ILUPRECON", &cg.Precon, cg_precon::ILU},
        {"ATAPRECON", &cg.Precon, cg_precon::AtA},
        {"BIPRECON", &cg.Precon, cg_precon::BInv},
        {"DIPRECON", &cg.Precon, cg_precon::DInv},
        {"BLUPRECON", &cg.Precon, cg_precon::BLU},
        {"BLOCKPRECON", &cg.Precon, cg_precon::BlockInv},
        {"ICCG", &cg.Precon, on ? cg_precon::ILU : cg_precon::BInv},
    };
    for (const Choice& c : preconditioners) {
        if (loadint(data, item, c.name, c.target, c.value)) return;
    }
    if (loadflag(data, item, "DIRECT", &cg.direct, value) ||
        loadflag(data, item, "MKL", &cg.MKL, value)) {
        return;
    }
    // The stored value is fixed at 1, so the name itself makes the choice. prefer then records the
    // settings that go with it.
    if (loadflag(data, item, "PREFER_SPEED", &p.PREFER_SPEED, 1)) {
        prefer(p, false);
        return;
    }
    if (loadflag(data, item, "PREFER_STABILITY", &p.PREFER_STABILITY, 1)) {
        prefer(p, true);
        return;
    }
    // The names set one of three targets, error_measure, RT or Method. Those with the same target
    // are alternatives, and the value of the item is not looked at.
    const Choice choices[] = {
        {"LINEAR_ERROR", &p.error_measure, 1},
        {"CURVATURE_ERROR", &p.error_measure, 2},
        {"CG_COPY", &cg.RT, CG_COPY},
        {"CG_RANDOM", &cg.RT, CG_RANDOM},
        {"CG_ONE", &cg.RT, CG_ONE},
        {"FGMRES", &cg.Method, cg_method::FGMRes},
        {"LANCZOS", &cg.Method, cg_method::Lanczos},
        {"LANCZOS2", &cg.Method, cg_method::Lanczos2},
        {"ORTHOMIN", &cg.Method, cg_method::Orthomin},
        {"VANDENBERG", &cg.Method, cg_method::Vandenberg},
        {"BICGSTAB", &cg.Method, cg_method::BiCGstab},
        {"QMRCGSTAB", &cg.Method, cg_method::QMRCGstab},
    };
    for (const Choice& c : choices) {
        if (loadint(data, item, c.name, c.target, c.value)) return;
    }

    // 2. Immediate flags.
    const uint8_t flag = on ? 1 : 0;
    if (named(item, "BOLD")) {
        // Bold is bit 4 and italic is bit 2. Each item clears and sets its own bit only, so the
        // two combine: both ON gives 6 when no other bit is set.
        p.font_style = (p.font_style & ~4) | (on ? 4 : 0);
        return;
    }
    if (named(item, "ITALIC")) {
        p.font_style = (p.font_style & ~2) | (on ? 2 : 0);
        return;
    }
    if (named(item, "SERIF") || named(item, "SANSERIF")) {
        // The name alone decides. The numbers agree with FONT in selectvalue, which stores n - 1:
        // FONT = 2 is the same as SERIF.
        p.font = named(item, "SERIF") ? 1 : 0;
        return;
    }
    if (const FlagSetting* f = find_entry(plain_flags, item)) {
        p.*(f->member) = flag;
        return;
    }
    if (const FlagSetting* f = find_entry(inverted_flags, item)) {
        // OFF writes 1, so SPECTRAL_COLORS set to OFF does the same as THERMAL_COLORS set to ON.
        p.*(f->member) = on ? 0 : 1;
        return;
    }
    // These switches belong to the process and not to the run, so a SELECT item changes them for
    // other runs in it as well. They are atomic for that reason; relaxed order suffices for a lone
    // flag that guards no other data.
    ProcessSwitches& process = process_switches();
    struct ProcessFlag {
        const char* name;
        std::atomic<uint8_t>* target;
    };
    const ProcessFlag process_flags[] = {{"COORD_SUFFIX", &process.COORD_SUFFIX},
                                         {"FALLBACK", &process.FALLBACK},
                                         {"FRONTCOMPRESS", &process.FRONTCOMPRESS},
                                         {"PLOTARCS", &process.PLOTARCS}};
    for (const ProcessFlag& f : process_flags) {
        if (named(item, f.name)) {
            f.target->store(flag, std::memory_order_relaxed);
            return;
        }
    }
    if (named(item, "EQUILIBRATE")) {
        p.EQUILIBRATE = flag;
        // The two settings are tied together: a negative SCALING number turns EQUILIBRATE on in
        // selectvalue.
        p.SCALING = -11;
        return;
    }
    if (named(item, "FEATUREPLOT")) {
        // OFF stores 255, the same value that NOFEATUREPLOT writes in selectvalue.
        p.FEATUREPLOT = on ? process_palette().gray50 : 255;
        return;
    }
    if (named(item, "REGRID")) {
        p.REGRID = flag;
        // Switching regridding off also clears the limit for the initial grid. ON does not bring
        // it back, so OFF followed by ON leaves INITGRIDLIMIT at 0 until an item sets it.
        if (!on) p.INITGRIDLIMIT = 0;
        return;
    }
    if (named(item, "SCALING")) {
        // As a flag, SCALING chooses between the run's default and none; a number given to it is
        // stored by selectvalue.
        p.SCALING = on ? p.default_scaling : 0;
        return;
    }
    if (named(item, "ZCURVATURE")) {
        // The member is a real that also takes a number in selectvalue, so ON and OFF stand for 1
        // and 0.
        p.ZCURVATURE = on ? 1.0 : 0.0;
        return;
    }
    // Choices that ignore the value.
    const Choice fixed[] = {
        {"CUBIC", &p.element_order, 3},   {"QUADRATIC", &p.element_order, 2},
        {"SIMPLEX", &p.element_order, 1}, {"MONO", &p.colour_mode, 1},
        {"GRAY", &p.colour_mode, 1},
    };
    // CUBIC, QUADRATIC and SIMPLEX write the member that ORDER sets, so CUBIC does the same as
    // ORDER = 3.
    for (const Choice& c : fixed) {
        if (named(item, c.name)) {
            *c.target = c.value;
            return;
        }
    }
    if (named(item, "BLACK")) {
        // OFF returns colour_mode to 0, even when MONO or GRAY had set it to 1.
        p.colour_mode = on ? 2 : 0;
        return;
    }
    // The target is null because the choice goes into the process-wide solver settings below; only
    // the name and the constant of each entry are used.
    const Choice methods[] = {
        {"DEFAULT_LANCZOS", nullptr, cg_method::Lanczos},
        {"DEFAULT_LANCZOS2", nullptr, cg_method::Lanczos2},
        {"DEFAULT_BICGSTAB", nullptr, cg_method::BiCGstab},
        {"DEFAULT_QMRCGSTAB", nullptr, cg_method::QMRCGstab},
    };
    for (const Choice& c : methods) {
        if (named(item, c.name)) {
            cg_settings().default_unsymmetric_method.store(c.value, std::memory_order_relaxed);
            return;
        }
    }
    if (named(item, "KEEPDB")) {
        p.KEEPDB = 1;
        return;
    }
    // 3. Nobody's.
    Parse_Error(item.loc, "Undefined SELECTOR");
}

// ---------------------------------------------------------------------------
// Numbers.

void Switches::selectvalue(PDEParserData& data, ParseValue& item, double x) {
    TRACE("Switches::selectvalue");
    if (!item.ident) Exec_Error("BAD SELECT ITEM");
    PDEData& p = data.run().problem_data();
    CGStrategy& cg = p.strategy;
    // Both forms are kept: integer settings take n, real ones take x. A huge number arrives in n
    // as 0, which range checks that start at 1 then refuse.
    const int32_t n = integer_form(x);
    // Recorded numbers, in any section.
    if (loadint(data, item, "DIRECTLIMIT", &cg.directlimit, n) ||
        loadint(data, item, "DIRECT_LIMIT", &cg.directlimit, n) ||
        loadint(data, item, "DIRECT_BLIMIT", &cg.directblimit, n) ||
        loadint(data, item, "NEWTON", &p.NEWTON, n) ||
        loadint(data, item, "LINUPDATE", &p.LINUPDATE, n) ||
        loadreal(data, item, "CHANGECLAMP", &p.CHANGECLAMP, x) ||
        loadreal(data, item, "CHANGELIM", &p.CHANGELIM, x) ||
        loadreal(data, item, "NRMINSTEP", &p.NRMINSTEP, x) ||
        loadreal(data, item, "NRSLOPE", &p.NRSLOPE, x)) {
        return;
    }
    // Immediate numbers only in SELECT itself.
    if (data.section != ScriptSection::select) undefined_value(item);

    if (named(item, "FONT")) {
        // Fonts count from 1 in the script and from 0 in the run: 1 gives 0, the value SANSERIF
        // sets.
        p.font = n - 1;
        return;
    }
    if (named(item, "FEATURE_INDUCTION")) {
        data.run().domain_spec().FEATURE_INDUCTION = n;
        return;
    }
    if (named(item, "BANDLU")) {
        // A number below 1 leaves the preconditioner and its bandwidth as they were.
        if (n < 1) return;
        cg.Precon = cg_precon::BLU;
        // A bandwidth of 1 stands for the default of 10; a larger number is taken as it is, so 5
        // gives 5.
        cg.bandwidth = n == 1 ? 10 : n;
        return;
    }
    if (named(item, "BLOCKPRECON")) {
        cg.Precon = cg_precon::BlockInv;
        // With a number the choice is written at once together with the block size, while the bare
        // name is recorded by selectflag.
        cg.lublocksize = n;
        return;
    }
    if (named(item, "CELLLIMIT") || named(item, "CELL_LIMIT")) {
        // The limit can only be lowered. From 500, an item of 200 brings it to 200, and a later
        // 400 leaves it there.
        if (n < p.CELL_LIMIT) p.CELL_LIMIT = n;
        return;
    }
    if (named(item, "FEATUREPLOT")) {
        // Only the low 16 bits are kept, which is what the member holds: 65537 becomes 1 and -1
        // becomes 65535.
        p.FEATUREPLOT = static_cast<uint16_t>(static_cast<uint32_t>(n) & 0xFFFFu);
        return;
    }
    if (named(item, "NOFEATUREPLOT")) {
        p.FEATUREPLOT = 255;
        return;
    }
    if (named(item, "MODES")) {
        // Each mode asks for a vector as long as the unknowns, which must be
        // at least as many: a million modes are past any memory, and the
        // run sizes its lists from MODES long before the mesh is known.
        if (n > most_modes) bad_value(item, "must not exceed 1000000");
        p.MODES = n;
        // The eigenvalue problem follows the number, so a later MODES = 0 switches it off again.
        p.eigen = n > 0;
        p.modes_loc = item.loc;
        return;
    }
    if (named(item, "MINTHREAD")) {
        process_switches().MINTHREAD.store(n, std::memory_order_relaxed);
        return;
    }
    if (named(item, "RANDOM_SEED")) {
        // A run without a generator ignores the seed. A negative number wraps around in the cast,
        // so -1 seeds with 4294967295.
        if (p.random) p.random->seed(static_cast<uint32_t>(n));
        return;
    }
    if (named(item, "SCALING")) {
        p.SCALING = n;
        // Zero or a positive number leaves EQUILIBRATE as it stands.
        if (n < 0) p.EQUILIBRATE = 1;
        return;
    }
    if (named(item, "RDEBUG")) {
        // Only the low byte is stored, so 256 has the same effect as 0.
        process_switches().rdebug.store(n & 0xFF, std::memory_order_relaxed);
        return;
    }
    if (named(item, "RECONNECT_PASSES")) {
        // The member is a double but holds a whole number: 2.7 is stored as 2.0.
        p.RECONNECT_PASSES = static_cast<double>(n);
        return;
    }
    if (named(item, "SPLITNEST")) {
        process_switches().SPLITNEST.store(n, std::memory_order_relaxed);
        return;
    }
    if (named(item, "STAGES")) {
        p.stage_count = n;
        // Stages given after the time: each stage still starts from the
        // initial values.
        if (n > 0 && data.run().time_dependent()) data.run().set_staged_time();
        // The staged values read so far bound the count from above: with min_staged at 3, STAGES =
        // 3 passes and STAGES = 5 is refused. A min_staged of 0 sets no bound.
        if (p.min_staged > 0 && p.min_staged < n) {
            Parse_Error(item.loc, "STAGE count conflicts with earlier definition");
        }
        return;
    }
    if (named(item, "THREADS")) {
        p.job_standin.threads = n;
        p.run_host().set_worker_count(n);
        return;
    }
    // The bases are linear, quadratic and cubic: any other order would stop
    // the run later without a place.
    if (named(item, "ORDER") && (n < 1 || n > 3)) Parse_Error(item.loc, "Illegal Polynomial Order");
    // The norms are powers 2^ENORM of 1 to 16; the backward differences
    // have orders 1 to 3.
    if (named(item, "ENORM") && (n < 0 || n > 4)) bad_value(item, "must be 0 to 4");
    // The checks here only refuse. A number that passes is stored by the plain_ints lookup further
    // down, so a check has to stand before that lookup to have any effect.
    if (named(item, "TORDER") && (n < 1 || n > 3)) bad_value(item, "must be 1, 2 or 3");
    // The step proposal takes the TPOWER-th root of the error ratio.
    if (named(item, "TPOWER") && n < 1) bad_value(item, "must be 1 or more");
    if (named(item, "SUBSPACE")) {
        if (n > most_modes) bad_value(item, "must not exceed 1000000");
        // There is no return here: only the item's place is kept, and the number itself is written
        // by the plain_ints lookup that follows.
        p.subspace_loc = item.loc;
    }
    if (const IntSetting* s = find_entry(plain_ints, item)) {
        p.*(s->member) = n;
        return;
    }
    // Beyond this point the values are real: one that is not finite makes
    // no sense to any of them and sent step and mesh control into loops
    // without end. A quotient by zero arrives as the evaluator's large
    // stand-in and an exponent past the range as 1e299: both count as
    // infinite, as they do for geometry.
    if (!std::isfinite(x) || std::fabs(x) >= Evaluator::divide_big) {
        // These names have branches of their own below and are missing from plain_reals, so they
        // are listed to get the same check. A new branch for a real value needs its name added
        // here.
        const char* const special_reals[] = {"CELLSCALE", "EXCLUDERANGE", "ENDTIME",
                                             "FIXDT",     "SMOOTHDIST",   "FUZZDIST",
                                             "MERGEDIST", "XMERGEDIST",   "YMERGEDIST",
                                             "ZMERGEDIST"};
        bool real = find_entry(plain_reals, item) != nullptr;
        for (const char* name : special_reals) real = real || named(item, name);
        // A name that is no real setting goes on to the end of the function, so a misspelt item
        // with an infinite value is reported as undefined and not as infinite.
        if (real) bad_value(item, "must be finite");
    }
    if (named(item, "CELLSCALE")) {
        p.CELLSCALE = x;
        // The mark records that the script has given a value, which the number alone could not
        // show if it equals the default.
        p.CELLSCALE_set = 1;
        return;
    }
    if (named(item, "EXCLUDERANGE")) {
        process_switches().EXCLUDERANGE.store(x, std::memory_order_relaxed);
        return;
    }
    if (named(item, "ENDTIME")) {
        // A TIME section after this reports the range as given twice.
        p.end_time = x;
        // The problem, the parser data and the run each keep their own mark that the range is
        // known, so all three are set together.
        p.time_range_selected = 1;
        data.time_from_given = true;
        data.run().set_time_range_given();
        return;
    }
    if (named(item, "FIXDT")) {
        // A step that is not positive never reaches the end time.
        if (!(x > 0)) bad_value(item, "must be positive");
        // With a number, FIXDT sets the step and switches the fixed step on. The flag form in
        // selectflag changes the switch only and leaves DELTAT alone.
        p.DELTAT = x;
        p.FIXDT = 1;
        return;
    }
    if (named(item, "SMOOTHDIST")) {
        p.SMOOTHDIST = x;
        // Giving a distance also turns the smoothing on, so no separate SMOOTHINIT item is needed.
        p.SMOOTHINIT = 1;
        return;
    }
    DomainSpec* domain = nullptr;
    // The domain is asked for only by an item that sets one of its distances, so other items get
    // by without the domain_spec call. The reference is fetched once and then reused.
    auto domain_of = [&]() -> DomainSpec& {
        if (!domain) domain = &data.run().domain_spec();
        return *domain;
    };
    if (named(item, "FUZZDIST")) {
        domain_of().FUZZDIST = x;
        return;
    }
    if (named(item, "MERGEDIST")) {
        DomainSpec& d = domain_of();
        // The general distance overwrites the three axis distances, so order counts: XMERGEDIST =
        // 0.2 after MERGEDIST = 0.1 keeps 0.2 for X, but given before it ends as 0.1.
        d.MERGEDIST = d.XMERGEDIST = d.YMERGEDIST = d.ZMERGEDIST = x;
        return;
    }
    if (named(item, "XMERGEDIST")) {
        domain_of().XMERGEDIST = x;
        return;
    }
    if (named(item, "YMERGEDIST")) {
        domain_of().YMERGEDIST = x;
        return;
    }
    if (named(item, "ZMERGEDIST")) {
        domain_of().ZMERGEDIST = x;
        return;
    }
    // The run halts once its step falls below DTCUTLIMIT times the first
    // one: a limit past 1 halts it at its first step.
    if (named(item, "DTCUTLIMIT") && x > 1) bad_value(item, "must not exceed 1");
    // A negative growth rate makes the mesh relaxation chase cells without end.
    if ((named(item, "GROW2D") || named(item, "GROW3D")) && x < 0) {
        // Zero is accepted. The check precedes the plain_reals lookup, which stores both rates
        // without a test of its own.
        bad_value(item, "must not be negative");
    }
    if (const RealSetting* s = find_entry(plain_reals, item)) {
        // The value is finite by now, because the check above has refused any other for the names
        // in this table.
        p.*(s->member) = x;
        return;
    }
    // The name is still recognised so that an old script is told what to do; otherwise it would
    // get the general message for an undefined selector.
    if (named(item, "TCENTER")) {
        Parse_Error(item.loc,
                    "TCENTER is no longer supported\nYour problem should run stably without it.");
    }
    undefined_value(item);
}

// ---------------------------------------------------------------------------
// DEBUG.

void Switches::debugflag(PDEParserData& data, const BString& name, int level) {
    TRACE("Switches::debugflag");
    PDEData& p = data.run().problem_data();
    // The entry is noted under stage 0 with the name as written and the full level, before aliases
    // and cuts are applied. A name that no table knows is therefore still on record.
    p.add_debug(name, 0, level);

    const char* key = name.c_str();
    for (const auto& alias : debug_aliases) {
        // The search goes on after a match, which does no harm as long as no replacement is itself
        // an alias; none in the table is.
        if (std::strcmp(alias[0], key) == 0) key = alias[1];
    }
    // For the listed names any level but 0 gives 1, so VOLERROR at 256 is on. For the others the
    // low byte counts, so MAP at 256 is 0.
    const uint8_t v = is_normalised(key)
                          ? (level != 0 ? 1 : 0)
                          : static_cast<uint8_t>(static_cast<uint32_t>(level) & 0xFF);
    ProcessSwitches& process = process_switches();
    // None of the lookups returns after a match, because one name may act in several places: PLOT
    // sets the run's switch and, through its group, three process switches.
    for (const RunSwitch& s : run_switches) {
        if (std::strcmp(s.name, key) == 0) p.debug.*(s.member) = v;
    }
    // The single switches are the numbers from 0 to last_single_switch, so the order of the
    // enumeration matters: one numbered after VARSETS is not reached by its name here.
    for (int k = 0; k <= last_single_switch; ++k) {
        if (std::strcmp(process_debug::name(k), key) == 0) process.set_debug(k, v);
    }
    for (const ProcessGroup& g : process_groups) {
        if (std::strcmp(g.name, key) != 0) continue;
        for (int k = 0; k < g.count; ++k) process.set_debug(g.switches[k], v);
    }
    // Besides its three process switches, NURBS also sets the run's MXCOND, the switch that has a
    // name of its own in run_switches.
    if (std::strcmp(key, "NURBS") == 0) p.debug.MXCOND = v;
    if (std::strcmp(key, "THREADREPORT") == 0) {
        // Level 1 turns on the plain report, level 2 or more the wide one as well, and 0 or less
        // turns both off. The level itself is tested and not the cut byte, so 256 still counts as
        // above 1.
        process.set_debug(process_debug::THREADREPORT, level > 0);
        process.set_debug(process_debug::THREADREPORT_WIDE, level > 1);
        // The same two conditions go into the runtime settings, so the checks and their report
        // switches stay in step.
        runtime_settings().thread_check.store(level > 0, std::memory_order_relaxed);
        runtime_settings().thread_check_wide.store(level > 1, std::memory_order_relaxed);
    }
    // The trace flag belongs to the parser object, so the name has no effect on it when no parser
    // is attached.
    if (std::strcmp(key, "PARSER") == 0 && data.parser) data.parser->trace_flag = v;
}
