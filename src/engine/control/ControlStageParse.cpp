// The parse stage: the run settings a parse starts from, the header texts,
// the script parse, the well-known parameter names, the axis aliases and the
// pane numbering of the monitors and plots.

#include <cstdio>
#include <string>

#include "control/Config.h"
#include "control/ControlStage.h"
#include "plot/DoPlot.h"
#include "host/Dialog.h"
#include "host/GlobalData.h"
#include "control/PDEData.h"
#include "control/PDEThread.h"
#include "control/PlotPanelFront.h"
#include "host/Progress.h"
#include "control/ProblemScriptRun.h"
#include "control/RunLinks.h"
#include "control/TaskList.h"
#include "expr/Evaluator.h"
#include "expr/EvaluatorHooks.h"
#include "plot/DataExport.h"
#include "plot/Plot.h"
#include "plot/PlotDrawing.h"
#include "runtime/ParseError.h"
#include "runtime/BFile.h"
#include "runtime/DateTime.h"
#include "runtime/FaultGuard.h"
#include "runtime/Platform.h"
#include "runtime/RTException.h"
#include "control/PlotObservers.h"
#include "script/PDEParser.h"
#include "script/PDEParserData.h"
#include "expr/ScriptSymbols.h"

// Deleting needs the complete type, so both release operators stand in a source that includes the
// parser headers.
void PDEData::ParserRelease::operator()(PDEParserData* data) const {
    delete data;
}
void PDEData::ParserRelease::operator()(PDEParser* p) const {
    delete p;
}
// Hands out the parser's data as its import-set part. The problem keeps ownership, and the result
// is null until parse_file has built the data.
ObjImportSets* PDEData::obj_import_sets() const {
    return parser_data.get();
}

// Writes the same six settings as prefer_stability, so whichever of the two runs last decides them
// all; STAGGER is 1 in both.
void PDEData::prefer_speed() {
    PREFER_SPEED = 1;
    PREFER_STABILITY = 0;
    REMATRIX = 0;
    STAGGER = 1;
    NRUPFIT = 0;
    effort = 1;
}

void PDEData::prefer_stability() {
    PREFER_SPEED = 0;
    PREFER_STABILITY = 1;
    REMATRIX = 1;
    STAGGER = 1;
    NRUPFIT = 1;
    effort = 3;
}

namespace {

bool batch_program() {
    return program_kind() == ProgramKind::batch;
}

// A sync point for the task list under the calling thread's index; the batch program passes
// straight through.
void sync(const char* label) {
    if (!batch_program()) task_list().sync(label, ::thread_index());
}

/// The script's full path: the job's folder, name and the process extension.
std::string script_path(const PDEData& p) {
    // A full path given with the job wins. Otherwise the three parts are joined with nothing
    // between them, so the folder text has to end in its own separator.
    if (p.job && p.job->script_path.length > 0) return p.job->script_path.c_str();
    return std::string(p.job_folder.c_str()) + p.job_name.c_str() +
           global_data().script_extension.c_str();
}

/// The order and thread preferences, with their defaults without a file.
int preferred_order() {
    // Without a preferences record the order is 3, the same value a fresh Config holds.
    const Config* c = global_data().preferences;
    return c ? c->default_order : 3;
}

}  // namespace

// The stages object is a function-local static: it is built on the first call and lives as long as
// the process, so the pointer given to set_control_stages stays valid.
Control& Control::install() {
    static Control stages;
    // The stages run the mesh and analysis code, which reach the run
    // through these links.
    install_run_links();
    // The stages and the solvers draw through the plot engine's driver.
    DoPlot::install();
    install_plot_observers();
    set_control_stages(&stages);
    return stages;
}

void Control::restart_export(PDEData& p, const char* file) {
    // Without a mesh there is no solution to write, so the call ends quietly and leaves no file.
    if (!p.comp_mesh || !p.mesh) return;
    DataExport restart(PlotKinds::restart, p.handle);
    restart.file_name.assign(file ? file : "");
    BorrowedEvaluator evaluator(p.mesh->element_mesh(), &p.uset, ::thread_index(), p.current_time);
    restart.restart_export(*evaluator);
}

// ---------------------------------------------------------------------------
// Settings.

void Control::preset(PDEData& p) {
    // The order of the steps matters: defaults first, then the parent's values for a batch child,
    // and all of it before the script is read, so that the script has the last word.
    const GlobalData& g = global_data();
    const bool automesh =
        (g.preferences ? g.preferences->auto_load_mesh : true) && !g.no_initial_mesh_read;
    // Reading the initial mesh starts on only when the preference allows it (or there is no
    // record) and the process has not forbidden it.
    p.preset_selectors(preferred_order(), automesh);
    p.time_dependent = false;
    p.eigen = false;
    for (BString& alias : p.alias_labels) alias.assign("");
    p.movevar.assign(3, 0);
    // The lower-case fields are the effective limits and restart at -1; the upper-case ones are
    // the script's selectors with their defaults.
    p.errlim = p.xerrlim = p.terrlim = -1;
    p.ERRLIM = 0.002;
    p.XERRLIM = 0;
    p.TERRLIM = 0;
    p.order_in_use = p.element_order;
    p.regrid_in_use = 1;
    p.dimension = 0;
    p.variable_count = 0;
    p.global_count = 0;
    p.region_count = 0;
    p.stage_count = 0;
    p.MODES = 0;
    p.SUBSPACE = 0;
    p.modes_loc = TextLoc();
    p.subspace_loc = TextLoc();
    p.subspace_size = 0;
    // Both links must be cleared: do_gridgen dumps the fresh mesh only when both are null, so a
    // link left by an earlier parse would suppress the dump.
    p.initial_mesh_transfer = nullptr;
    p.mesh_transfer = nullptr;
    p.symbols.release(true);
    // A positive process-wide count wins, then the THREADS preference, then 4. With a process
    // count of 0 and THREADS 6 the job gets 6 workers.
    if (p.job) {
        p.job->worker_count =
            g.worker_count > 0 ? g.worker_count : (g.preferences ? g.preferences->threads : 4);
    }
    // Sets the speed defaults before batch_presets, which may replace them with the parent's
    // choice.
    p.prefer_speed();
    // These switches belong to the process, not to this problem, so a preset here changes them for
    // every job running in it. Relaxed stores keep each value whole but order nothing else.
    ProcessSwitches& s = process_switches();
    s.FRONTCOMPRESS.store(1, std::memory_order_relaxed);
    s.EXCLUDERANGE.store(0.5, std::memory_order_relaxed);
    PDEThread* parent = p.job ? p.job->parent : nullptr;
    const PDEData* parent_run = p.job && p.job->batch_child && parent ? parent->problem : nullptr;
    // A batch child shares the debug switches with its parent, so clearing them would clear the
    // parent's too; KEEPDB in the parent's run keeps them.
    if (!(parent_run && parent_run->KEEPDB)) {
        for (int k = 0; k < process_debug::count; ++k) s.set_debug(k, 0);
    }
    if (parent_run) batch_presets(p, *parent_run);
    // Outside the KEEPDB test: this flag is cleared for each parse, whatever the parent asked.
    s.set_debug(process_debug::LINKCHECK, 0);
}

// Settings are copied one by one, so a new run setting reaches batch children only when a line is
// added here. What describes the script itself, such as dimension, counts and MODES, is left at
// the preset values for the child's own parse to fill.
void Control::batch_presets(PDEData& p, const PDEData& q) {
    if (p.job && q.job) p.job->worker_count = q.job->worker_count;
    p.ERRLIM = q.ERRLIM;
    p.errlim = q.errlim;
    p.XERRLIM = q.XERRLIM;
    p.xerrlim = q.xerrlim;
    p.TERRLIM = q.TERRLIM;
    p.terrlim = q.terrlim;
    p.element_order = q.element_order;
    p.order_in_use = q.order_in_use;
    p.UPWIND = q.UPWIND;
    p.GRIDARC = q.GRIDARC;
    p.NGRID = q.NGRID;
    p.ASPECT = q.ASPECT;
    p.AUTOMESH = q.AUTOMESH;
    p.GROW2D = q.GROW2D;
    p.GROW3D = q.GROW3D;
    p.AUTOTRANSFER = q.AUTOTRANSFER;
    p.ERROR_THRESHOLD = q.ERROR_THRESHOLD;
    p.ERROR_WEIGHT = q.ERROR_WEIGHT;
    p.RELAX2_on = q.RELAX2_on;
    p.RELAX3_on = q.RELAX3_on;
    p.NOTIPS = q.NOTIPS;
    p.PAINTED = q.PAINTED;
    p.PAINTGRID = q.PAINTGRID;
    p.PAINTREGIONS = q.PAINTREGIONS;
    p.PREPLOT = q.PREPLOT;
    p.DOPLOTTHREADS = q.DOPLOTTHREADS;
    p.PREFER_SPEED = q.PREFER_SPEED;
    p.PREFER_STABILITY = q.PREFER_STABILITY;
    p.REMATRIX = q.REMATRIX;
    p.STAGGER = q.STAGGER;
    p.NRUPFIT = q.NRUPFIT;
    p.NEWTON = q.NEWTON;
    p.effort = q.effort;
    // Copied member by member rather than as a whole: a strategy member not named here keeps the
    // child's value.
    p.strategy.Method = q.strategy.Method;
    p.strategy.Precon = q.strategy.Precon;
    p.strategy.RT = q.strategy.RT;
    p.strategy.direct = q.strategy.direct;
    p.strategy.MKL = q.strategy.MKL;
    p.strategy.directlimit = q.strategy.directlimit;
    p.strategy.directblimit = q.strategy.directblimit;
    p.strategy.bandwidth = q.strategy.bandwidth;
    p.strategy.lublocksize = q.strategy.lublocksize;
    p.OVERSHOOT = q.OVERSHOOT;
    p.DEGRADECG = q.DEGRADECG;
    p.ITERATE = q.ITERATE;
    p.UPFACTOR = q.UPFACTOR;
    p.LINUPDATE = q.LINUPDATE;
    p.TORDER = q.TORDER;
    p.ENORM = q.ENORM;
    p.CONTOURGRID = q.CONTOURGRID;
    p.SURFACEGRID = q.SURFACEGRID;
    p.VECTORGRID = q.VECTORGRID;
    p.ELEVATIONGRID = q.ELEVATIONGRID;
    p.CONTOURS = q.CONTOURS;
    p.colour_mode = q.colour_mode;
    p.LOGLIMIT = q.LOGLIMIT;
    p.FULLBMATRIX = q.FULLBMATRIX;
    p.master.DIRECT = q.master.DIRECT;
}

// ---------------------------------------------------------------------------
// The parse stage.

void Control::build_header(PDEData& p) {
    // The header reads as name and extension, two spaces, then the time stamp. The run log and the
    // plot file both write it, so it must be built before either.
    std::string header = std::string(p.job_name.c_str()) + global_data().script_extension.c_str();
    header += "  ";
    DateTime now;
    now.now(0);
    // The same moment serves as the job's last log time and as the stamp, so the two agree.
    if (p.job) p.job->last_log_time = now;
    BString stamp;
    now.stamp_text(stamp);
    p.run_time_stamp = stamp;
    header += stamp.c_str();
    p.run_header.assign(header.c_str());
}

namespace {

/// A re-parse of an optimising job (a new problem object) takes the
/// simplex's current values for the optimised parameters, never the start.
void seed_optimizer(PDEData& p) {
    // Nothing to seed without a job, before do_optimize has set up a search (n is 0), or when this
    // problem's record is already started.
    if (!p.job || p.job->optimizer.n < 1 || p.optimizer.started) return;
    const SimplexOptimizer& s = p.job->optimizer;
    OptimizerRecord& r = p.optimizer;
    r.started = true;
    // The search keeps the tolerance it started with; the new problem shows it.
    p.OPTERRLIM = s.ftol;
    // Length 0 with room for n: the pushes below then fill places 1 to n, in step with the
    // simplex's own lists.
    r.parameters.resize(0, s.n);
    r.values.resize(0, s.n);
    // Steps and bounds as the search keeps them: the script's bounded form
    // writes its bounds into these slots again.
    r.steps.resize(0, s.n);
    r.lower.resize(0, s.n);
    r.upper.resize(0, s.n);
    r.bounded.resize(0, 0);
    for (int k = 1; k <= s.n; ++k) {
        r.parameters.push(s.ids[k]);
        // The trial point x is in the parameters' own units, as get_optvars copies it unscaled;
        // the start values stand in when x is shorter.
        r.values.push(k <= s.x.length ? s.x[k] : s.start_values[k]);
        // A missing scale becomes 1, which leaves a vertex coordinate unchanged when get_optvars
        // multiplies by it; missing bounds become limits so wide that they do not bind.
        r.steps.push(k <= s.scales.length ? s.scales[k] : 1.0);
        r.lower.push(k <= s.lower.length ? s.lower[k] : -1e300);
        r.upper.push(k <= s.upper.length ? s.upper[k] : 1e300);
    }
    // These are positions in the lists above, not parameter numbers: get_optvars uses them as
    // indexes into values, lower and upper.
    for (int k = 1; k <= s.bounded.length; ++k) r.bounded.push(s.bounded[k]);
}

}  // namespace

// Opens the script before touching any setting, so a file that cannot be opened leaves the
// problem's earlier settings as they were. An error during the parse leaves as an exception, not
// as a return value.
int Control::parse_file(PDEData& p) {
    // Parser and data are made once per problem and reused by later parses. The parser is built on
    // the data object, so the two must be replaced together.
    if (!p.parser_data) {
        ScriptRun* const* slot = p.job ? &p.job->script_slot : &p.script_run_slot;
        p.script_run_slot = p.script_view;
        p.parser_data.reset(new PDEParserData(slot));
        p.parser.reset(new PDEParser(*p.parser_data));
    }
    const std::string path = script_path(p);
    if (!p.parser_data->initialize(path.c_str())) {
        if (!p.no_dialogs && !global_data().silent) {
            const std::string text = "Can't Open File: " + path;
            Dialog::askok_warning(p.page_links[0], "ERROR", text.c_str());
        }
        // No run took place: the job ended by an error, whether or not a
        // box could say so.
        if (p.job) p.job->ended_in_error = 1;
        return PDEClose;
    }
    // Seeding follows the preset, so the search's tolerance is not lost to the defaults, and
    // precedes the parse, which needs the current trial values.
    preset(p);
    seed_optimizer(p);
    // Must come after preset, which releases the symbol table and would take the new scope with
    // it.
    p.symbols.nest();
    p.parser_data->files.reset(current_context()->out);
    try {
        p.parser->parse();
    } catch (...) {
        // The parser object is kept for the next parse, so what a broken one left on its stacks is
        // dropped before the error goes on to the caller.
        p.parser->release_stacks();
        throw;
    }
    return PDEParsed;
}

// Returns 0 for a missing scope, an unknown name and an exception alike, so a failed lookup never
// stops the run.
uint16_t Control::find_magic(PDEData& p, const char* name) {
    try {
        SymTable* scope = p.global_scope();
        if (!scope) return 0;
        IDRecord* record = find_name(*scope, BString(name));
        return record ? static_cast<uint16_t>(record->index) : 0;
    } catch (...) {
        Dialog::askok(p.page_links[0], "", "find_magic crash", dialog_information);
        return 0;
    }
}

void Control::aliases(PDEData& p) {
    // Coordinate-list places, counted from 1, for alias labels 0 to 3. With two coordinates only
    // the first two labels are filled and the others stay empty; a label set by the script is
    // kept.
    static const int entries[4] = {1, 2, 3, 6};
    for (int k = 0; k < 4; ++k) {
        if (p.alias_labels[k].length > 0) continue;
        if (p.coordinate_list.count >= entries[k]) {
            p.alias_labels[k] = p.coordinate_list[entries[k]];
        }
    }
}

// A mode below 1 means the plot belongs to no single mode and its title stands alone; mode 3 turns
// "Field" into "Field #3".
void Control::eig_caption(PDEData& p, int mode, int pane, const char* title) {
    PlotPanelFront* front = plot_panel_front();
    if (!front || !p.page_links[2]) return;
    if (mode < 1) {
        front->setcaption(p.page_links[2], pane, title);
        return;
    }
    char caption[512];
    // A long title is cut to fit the buffer, and the text is still terminated.
    std::snprintf(caption, sizeof caption, "%s #%d", title, mode);
    front->setcaption(p.page_links[2], pane, caption);
}

namespace {

const char* plot_title(const Plot& plot) {
    return plot.titles.count >= 1 ? plot.titles[1].c_str() : "";
}

}  // namespace

// Numbers panes without gaps: the eigenvalue summary, then monitors, then plots. An eigenvalue run
// with 2 monitors and 3 plots, none an export, gives the summary pane 1, the monitors 2 and 3, and
// the plots 4 to 6; the hard copies are 1 for the summary and 2 to 4 for the plots.
void Control::initialize_plots(PDEData& p) {
    Platform::fault_guard("Control::initialize_plots", [&] {
        // A job without a page counts as batch even inside the GUI program.
        const bool batch = batch_program() || !p.job || !p.job->page;
        // The GUI's panel, when this program has one for the job.
        PlotPanelFront* front = batch ? nullptr : plot_panel_front();
        void* panel = front ? p.page_links[2] : nullptr;
        // Front and panel are now both set or both null, so the code below tests only the front.
        if (!panel) front = nullptr;
        p.monitor_panes.resize(0, 0);
        p.plot_panes.resize(0, 0);
        const int monitors = p.monitor_numbers.length;
        const int plots = p.plot_numbers.length;
        // Counts every listed number, including exports and empty entries that get no pane, so it
        // can exceed the panes numbered below.
        p.display_count = monitors + plots;
        p.monitor_count = monitors;
        const bool eigen = p.eigen || p.MODES > 0;
        // The panel is created at the first stage only; later stages caption and attach to the
        // existing one.
        if (p.stage <= 1) {
            if (front) {
                Progress::start(p.page_links[4], "Create Plot Panel", 100);
                front->createplotpanel(panel, p.display_count + (eigen ? 1 : 0),
                                       global_data().major_version);
            }
            sync("Initialize_Plots");
        }
        if (eigen) {
            p.monitor_panes.push(1);
            p.plot_panes.push(1);
            p.eigen_summary_pane = 1;
            if (front) {
                // The summary page: the SUMMARY plot when the script has one,
                // else the run's own eigenvalue page.
                Plot* summary = p.modal_summary;
                DrawingTarget* drawing = summary ? summary->drawing : nullptr;
                // The run's own page makes its drawing once and keeps it for later stages; without
                // a drawing maker it stays null.
                if (!summary) {
                    if (!p.eigen_page.drawing) {
                        if (PlotDrawingMaker* maker = plot_drawing_maker())
                            p.eigen_page.drawing = maker->make(p.eigen_page.style);
                    }
                    drawing = p.eigen_page.drawing;
                }
                front->attachplot(panel, 1, summary, drawing);
            }
            if (p.HARDMONITOR) {
                Dialog::askok(p.page_links[0], "",
                              "HARDMONITOR is not supported in Eigenvalue problems.",
                              dialog_information);
                // Switched off before the monitors are numbered, so none of them takes a hard-copy
                // number in an eigenvalue run.
                p.HARDMONITOR = 0;
            }
            // The summary already holds pane 1 and hard copy 1, so the increments below begin at
            // 2.
            p.pane_count = 1;
            p.hardcopy_count = 1;
        } else {
            p.eigen_summary_pane = 0;
            p.pane_count = 0;
            p.hardcopy_count = 0;
        }
        sync("Control::initialize_plots");
        // Caption and drawing of one numbered pane.
        auto show_on_pane = [&](Plot& plot) {
            if (!front) return;
            if (eigen)
                eig_caption(p, plot.mode, plot.pane, plot_title(plot));
            else
                front->setcaption(panel, plot.pane, plot_title(plot));
            front->attachplot(panel, plot.pane, &plot, plot.drawing);
        };
        for (int k = 1; k <= monitors; ++k) {
            Plot* plot = p.plot_list[p.monitor_numbers[k]];
            if (!plot) continue;
            plot->pane = static_cast<int16_t>(++p.pane_count);
            if (p.HARDMONITOR) plot->hardcopy_number = ++p.hardcopy_count;
            show_on_pane(*plot);
            p.monitor_panes.push(plot->pane);
        }
        sync("Control::initialize_plots");
        for (int k = 1; k <= plots; ++k) {
            Plot* plot = p.plot_list[p.plot_numbers[k]];
            // Exports write files and are never shown, so they use up neither a pane nor a
            // hard-copy number.
            if (!plot || PlotKinds::is_export(plot->kind)) continue;
            plot->pane = static_cast<int16_t>(++p.pane_count);
            plot->hardcopy_number = ++p.hardcopy_count;
            show_on_pane(*plot);
            p.plot_panes.push(plot->pane);
        }
        sync("Control::initialize_plots");
        if (front && p.page_links[3]) front->status_drawings(panel, p.page_links[3], p);
        // Done after numbering: the monitors keep their panes, but a batch run without hard copies
        // of them reports none.
        if (batch && !p.HARDMONITOR) p.monitor_count = 0;
        // The header is written once, after the numbering, because it carries the final hard-copy
        // count. The order and the 16-bit widths are the file's layout, so a reader depends on
        // both.
        if (p.stage <= 1 && p.plot_file && p.plot_file->state == BFile::writing) {
            sync("Control::initialize_plots");
            BFile& f = *p.plot_file;
            f.write_bstring(global_data().title_and_version);
            f.write_bstring(p.run_header);
            f.write_i16(static_cast<int16_t>(p.hardcopy_count));
            f.write_i16(static_cast<int16_t>(p.MODES));
            f.write_i16(time_run(p) ? 1 : 0);
            f.write_i16(static_cast<int16_t>(p.stage_count));
            f.write_i16(0);
        }
        // The low four bits are set for each run (15); a time-dependent run adds the fifth, 15 +
        // 16 = 31.
        if (front && p.page_links[3]) {
            // The grid stage sets the same bits later; the side panel is laid
            // out now, before the first mesh, so its plots must show already.
            p.status_bits = time_run(p) ? 31 : 15;
            const int workers = p.job ? p.job->worker_count : 0;
            front->resizesidepanel(p.page_links[3], p.status_bits, workers);
        }
        sync("Control::initialize_plots");
    });
}

int Control::do_parse(PDEData& p) {
    build_header(p);
    // Logged before the parse, so a script that fails to parse still leaves its START line.
    if (p.stage <= 1 && p.job && p.job->run_log) {
        std::fprintf(p.job->run_log, "\nSTART %s%s\n", p.job_folder.c_str(), p.run_header.c_str());
        if (process_switches().flush) std::fflush(p.job->run_log);
    }
    const int parsed = parse_file(p);
    // The place in this list is the place in the problem's magic array, for example 3 for ORDER,
    // so the order must not change without its readers.
    static const char* const names[6] = {"ERRLIM", "XERRLIM", "TERRLIM",
                                         "ORDER",  "REGRID",  "CELL_LIMIT"};
    for (int k = 0; k < 6; ++k) p.magic[k] = find_magic(p, names[k]);
    // Tested before the parse result, so a job with a batch list returns here with no aliases or
    // plot panes set up.
    if (p.job && p.job->batch_list) return PDEBatchrun;
    if (global_data().parse_only) return PDEDone;
    if (parsed != PDEParsed) return parsed;
    // A run either steps in time or finds modes; nothing of a time run can
    // show a mode.
    if (p.MODES > 0 && time_run(p)) {
        Parse_Error(p.modes_loc, "MODES cannot be found in a time-dependent problem");
    }
    if (p.job) p.job->optimise = p.optimizer.active ? 1 : 0;
    aliases(p);
    initialize_plots(p);
    // The cap only lowers the count: with a cap of 8, 12 workers become 8 and 4 stay 4.
    if (p.stage <= 1 && p.job && p.job->worker_count > global_data().worker_cap) {
        p.job->worker_count = global_data().worker_cap;
    }
    return PDEParsed;
}
