// The plot driver: which plots are drawn at a stage end, a plot time, a
// monitor interval or per eigenmode; their shared plot meshes; the plot lock;
// the plot-file group; the optional pause.
#include <algorithm>
#include <cstdio>
#include <string>

#include "containers/NVector.h"
#include "solve/SolutionSetList.h"
#include "host/Dialog.h"
#include "host/GlobalData.h"
#include "control/PDEData.h"
#include "host/Progress.h"
#include "control/TaskList.h"
#include "expr/Evaluator.h"
#include "expr/Fit.h"
#include "mesh/CoreMesh.h"
#include "expr/EvaluatorHooks.h"
#include "plot/DataExport.h"
#include "plot/DoPlot.h"
#include "plot/Plot.h"
#include "plot/PlotBase.h"
#include "runtime/BFile.h"
#include "runtime/ErrorEntries.h"
#include "runtime/FaultGuard.h"
#include "runtime/ParseError.h"
#include "runtime/RTException.h"
#include "runtime/ServiceThread.h"
#include "runtime/ThreadContext.h"
#include "runtime/TraceStack.h"
#include "runtime/TextLoc.h"

// Declared outside the unnamed namespace because the eigenvalue page calls the same function from
// another source file; inside it, this would name a different function with internal linkage.
void bind_mode_solutions(PDEData& p);

namespace {

// The links are untyped pointers told apart by position alone: slot 4 goes to Progress as the
// gauge, and show_group takes slot 2 as the panel.
void* gauge_of(PDEData& p) {
    return p.page_links[4];
}

/// The set the plots show: the current one, or the run's solution once no
/// solver holds one.
SolutionSet* shown_solution(PDEData& p) {
    return p.current_solution ? p.current_solution : &p.uset;
}

/// An evaluator of the calling thread bound to the run's mesh, its current
/// solution and time; given back when the scope ends.
class BoundEvaluator : public BorrowedEvaluator {
public:
    // Without a mesh there is no solution to bind, so the evaluator is only attached to the
    // problem's handle. Callers hold two of these at once on the same thread because do_plot takes
    // two evaluators.
    explicit BoundEvaluator(PDEData& p) : BorrowedEvaluator(thread_index()) {
        if (p.mesh) {
            get()->bind_mesh(p.mesh->element_mesh());
            get()->set_solution(shown_solution(p), p.current_time);
        } else {
            get()->attach(p.handle);
        }
    }
};

/// The plot lock for the scope: tried first; when busy the gauge says
/// "Wait for Plot Action" and the operation waits.
class PlotLock {
public:
    // The owner pointer is kept for the unlock, so the string has to outlive the lock; the callers
    // pass literals. The plot count serves only as the gauge's total while waiting.
    PlotLock(PDEData& p, const char* owner, int plots) : p_(p), owner_(owner) {
        const int thread = thread_index();
        if (!p.plot_lock.try_lock(owner, thread)) {
            Progress::start(gauge_of(p), "Wait for Plot Action", plots);
            p.plot_lock.lock(owner, thread);
        }
    }
    // Runs on an exception too, so a failing plot does not leave the lock held. Callers declare
    // the lock after their evaluators, hence it is released before they are given back.
    ~PlotLock() { p_.plot_lock.unlock(owner_); }
    PlotLock(const PlotLock&) = delete;
    PlotLock& operator=(const PlotLock&) = delete;

private:
    PDEData& p_;
    const char* owner_;
};

/// The GUI's panel shows a group of panes; the batch program has no panel.
void show_group(PDEData& p, bool monitors, bool always) {
    // In a time run monitors and plots are shown together, so one request covers both. In other
    // runs the two groups alternate, and a request is needed only when the wanted group is not the
    // one on show. With `always` the group is requested whatever the flags say.
    const bool time_run = p.time_dependent;
    if (!always) {
        if (time_run && p.monitors_shown && p.plots_shown) return;
        if (!time_run && (monitors ? p.monitors_shown : p.plots_shown)) return;
    }
    void* panel = p.page_links[2];
    if (panel && program_kind() == ProgramKind::gui) {
        NVector& panes = monitors ? p.monitor_panes : p.plot_panes;
        if (time_run && !always) {
            task_list().push_wait("DoPlot::displayall", task_displayall, panel, 0, nullptr, 0,
                                  nullptr, thread_index());
        } else {
            task_list().push_wait("DoPlot::displayplotgroup", task_displayplotgroup, panel,
                                  monitors ? 1 : 0, &panes, 0, nullptr, thread_index());
        }
    }
    // The flags are updated even when there is no panel. Outside the combined time-run view
    // exactly one of them ends up set, so the next request for the other group passes the test at
    // the top again.
    if (time_run && !always) {
        p.monitors_shown = p.plots_shown = 1;
    } else if (monitors) {
        p.monitors_shown = 1;
        p.plots_shown = 0;
    } else {
        p.plots_shown = 1;
        p.monitors_shown = 0;
    }
}

// Accepts kinds 1 to 12 and 20 to 22, bounds included; 13 and 19 are refused.
bool drawn_kind(PlotKind k) {
    return (k >= 1 && k <= 12) || (k >= 20 && k <= 22);
}

// An export kind in a plot list is reported at the statement that defined the plot, since exports
// belong to do_exports. Other kinds that cannot be drawn have no such wording and raise a run
// error.
void check_plot_kind(const Plot& plot) {
    const PlotKind k = plot.kind;
    if (drawn_kind(k)) return;
    if (k >= PlotKinds::cdf && k <= PlotKinds::vtklin) {
        Parse_Error(plot.statement_loc, "Export in plotlist");
    }
    Exec_Error("Plot type not handled in Show_Plots!");
}

// Two lookups, both counted from 1 by the callers: with list[2] = 7 the result is plot_list[7].
// The entry may be null, which the loops test before use.
Plot* plot_at(PDEData& p, const NVector& list, int k) {
    return p.plot_list[list[k]];
}

/// Fields of the group header, the records, the closing 0 and the flush.
void write_group(PDEData& p, const std::vector<Plot*>& records) {
    // Does nothing unless the plot file is open for writing. The header states the number of
    // records that follow, so `records` must hold exactly the plots to be written and no nulls.
    if (!p.plot_file || p.plot_file->state != BFile::writing) return;
    p.put_group(static_cast<int>(records.size()));
    for (Plot* plot : records) plot->write_pgx();
    p.plot_file->write_i16(0);
    p.plot_file->flush();
}

// A silent run must not stop at a dialog. Both callers still hold the plot lock here, so other
// plot actions wait until the dialog is answered.
void pause_plots(PDEData& p) {
    if (!p.PAUSEPLOTS || global_data().silent) return;
    Dialog::askok(Dialog::main_window(), global_data().program_title.c_str(), "Pause");
}

// The format must contain exactly one %d, which receives the milliseconds.
void timing_line(const char* format, int ms) {
    if (!process_switches().timing) return;
    FILE* out = current_context()->out;
    if (!out) return;
    std::fprintf(out, format, ms);
    if (process_switches().flush) std::fflush(out);
}

/// Draws the plots of mode m (all bases' grid data stale, evaluators on the
/// mode's solution); `records` collects them when given.
void draw_mode(PDEData& p, const NVector& list, int m, bool keep, Evaluator& e1, Evaluator& e2,
               std::vector<Plot*>* records) {
    // The mode number, the stale marks and the evaluators' solution are all set before the first
    // do_plot; otherwise a plot could reuse fits or grid data of the previous mode.
    p.eigenmode = m;
    Fit::invalidate_fits(p, 3, false);
    PlotBase::invalidate_ongrids(p.plot_bases);
    // Slot 0 is not a mode. A mode beyond the bound solutions falls back to the shown one: with 4
    // slots, modes 1 to 3 have their own set and mode 4 does not.
    SolutionSet* set = m >= 1 && m < static_cast<int>(p.mode_solutions.size())
                           ? p.mode_solutions[static_cast<size_t>(m)]
                           : shown_solution(p);
    e1.set_solution(set, 0);
    e2.set_solution(set, 0);
    for (int k = 1; k <= list.length; ++k) {
        Plot* plot = plot_at(p, list, k);
        if (!plot || plot->mode != m) continue;
        plot->do_plot(keep, e1, e2);
        Progress::increment(gauge_of(p), 1);
        if (records) records->push_back(plot);
    }
}

/// The driver the plot engine installs.
class PlotDriver final : public DoPlot::Driver {
public:
    void show_plots(PDEData& p, const NVector& plots) override {
        TRACE("DoPlot::show_plots");
        // Called with 0 the timer gives a reading, and called with an earlier reading it gives the
        // milliseconds since. The inner block ends before the second call, so the time includes
        // waiting for the lock and any pause.
        const int32_t start = GlobalData::timer_ms(0);
        {
            BoundEvaluator e1(p), e2(p);
            PlotLock lock(p, "show_plots", plots.length);
            show_group(p, false, false);
            // The gauge total and the shared plot meshes are set up before the drawing loop, which
            // advances the same gauge by one for each plot.
            DoPlot::get_mesh_list(p, plots, "Plots", *e1);
            std::vector<Plot*> records;
            for (int k = 1; k <= plots.length; ++k) {
                Plot* plot = plot_at(p, plots, k);
                if (!plot) continue;
                check_plot_kind(*plot);
                plot->do_plot(true, *e1, *e2);
                Progress::increment(gauge_of(p), 1);
                records.push_back(plot);
            }
            // Records are written after the whole list has been drawn, because the group header
            // needs their count. A list of nulls writes no group at all.
            if (!records.empty()) write_group(p, records);
            pause_plots(p);
        }
        timing_line("Timing: SHOW_PLOTS TIME=%d MS\n", GlobalData::timer_ms(start));
    }

    int show_monitors(PDEData& p, const NVector& monitors, int interval_ms) override {
        TRACE("DoPlot::show_monitors");
        if (monitors.length == 0) return 0;
        const int32_t elapsed = GlobalData::timer_ms(p.last_monitor_clock);
        // The comparison is unsigned, so a negative elapsed time, as after a clock wrap, becomes
        // huge and counts as due. With an interval of 500, an elapsed 200 returns 0, while -5
        // turns into 4294967291 and draws.
        if (static_cast<uint32_t>(interval_ms) > static_cast<uint32_t>(elapsed) && !p.BUSYMON) {
            return 0;
        }
        BoundEvaluator e1(p), e2(p);
        PlotLock lock(p, "show_monitors", monitors.length);
        // Taken after the lock is held, so the returned time leaves out the wait for another plot
        // action.
        const int32_t start = GlobalData::timer_ms(0);
        show_group(p, true, false);
        DoPlot::get_mesh_list(p, monitors, "Monitors", *e1);
        // One switch decides both how the plots are drawn and whether their records go to the plot
        // file at the end.
        const bool keep = p.HARDMONITOR != 0;
        std::vector<Plot*> records;
        for (int k = 1; k <= monitors.length; ++k) {
            Plot* plot = plot_at(p, monitors, k);
            if (!plot) continue;
            plot->do_plot(keep, *e1, *e2);
            Progress::increment(gauge_of(p), 1);
            records.push_back(plot);
        }
        int ms = GlobalData::timer_ms(start);
        if (ms < 1) ms = 1;  // something was drawn
        // The next interval counts from the end of the drawing, not its start. With an interval of
        // 500 ms and a drawing that takes 800 ms, the solver still gets 500 ms before the next
        // update is due.
        p.last_monitor_clock = GlobalData::timer_ms(0);
        if (keep) write_group(p, records);
        return ms;
    }

    void do_exports(PDEData& p, const NVector& exports) override {
        TRACE("DoPlot::do_exports");
        if (exports.length == 0) return;
        BoundEvaluator e1(p), e2(p);
        // Outside an eigenvalue run each export is drawn once, straight from the list.
        if (!p.eigen && p.MODES == 0) {
            for (int k = 1; k <= exports.length; ++k) {
                if (Plot* plot = plot_at(p, exports, k)) plot->do_plot(true, *e1, *e2);
            }
            return;
        }
        bind_mode_solutions(p);
        // Modes form the outer loop, so the copies of one export are written in mode order, each
        // continuing where the previous one stopped.
        for (int m = 1; m <= p.MODES; ++m) {
            p.eigenmode = m;
            Fit::invalidate_fits(p, 3, false);
            for (int k = 1; k <= exports.length; ++k) {
                Plot* plot = plot_at(p, exports, k);
                if (!plot || plot->mode != m) continue;
                export_replica(*plot, *e1, *e2);
            }
        }
    }

    void show_eig_monitors(PDEData& p) override {
        TRACE("DoPlot::show_eig_monitors");
        const NVector& list = p.monitor_numbers;
        if (list.length == 0) return;
        bind_mode_solutions(p);
        BoundEvaluator e1(p), e2(p);
        PlotLock lock(p, "show_eig_monitors", list.length);
        show_group(p, true, true);
        // The eigenvalue page comes before the plot meshes and mode plots; false keeps its record
        // out of the plot file.
        DoPlot::eig_list(p, false);
        DoPlot::get_mesh_list(p, list, "Monitors", *e1);
        for (int m = 1; m <= p.MODES; ++m) draw_mode(p, list, m, false, *e1, *e2, nullptr);
        // draw_mode is called from mode 1 upwards and takes only plots of that mode, so plots with
        // mode 0 are left for this pass and drawn once.
        for (int k = 1; k <= list.length; ++k) {
            Plot* plot = plot_at(p, list, k);
            if (!plot || plot->mode != 0) continue;
            plot->do_plot(false, *e1, *e2);
            Progress::increment(gauge_of(p), 1);
        }
    }

    void show_eig_plots(PDEData& p) override {
        TRACE("DoPlot::show_eig_plots");
        // There is no early return for an empty list, unlike the monitors: the eigenvalue page is
        // still drawn and filed.
        const NVector& list = p.plot_numbers;
        bind_mode_solutions(p);
        BoundEvaluator e1(p), e2(p);
        PlotLock lock(p, "show_eig_plots", list.length);
        show_group(p, false, true);
        const bool filing = p.plot_file && p.plot_file->state == BFile::writing;
        // The group header has to come before eig_list, which writes the page's record to the file
        // as soon as it has drawn it. The plot records and the closing 0 follow after the drawing,
        // which is why write_group is not used here.
        if (filing) p.put_group(p.plot_panes.length);
        DoPlot::eig_list(p, true);
        DoPlot::get_mesh_list(p, list, "Plots", *e1);
        std::vector<Plot*> records;
        for (int m = 1; m <= p.MODES; ++m) draw_mode(p, list, m, true, *e1, *e2, &records);
        for (int k = 1; k <= list.length; ++k) {
            Plot* plot = plot_at(p, list, k);
            if (!plot || plot->mode != 0) continue;
            plot->do_plot(true, *e1, *e2);
            Progress::increment(gauge_of(p), 1);
            records.push_back(plot);
        }
        if (filing) {
            for (Plot* plot : records) plot->write_pgx();
            p.plot_file->write_i16(0);
            p.plot_file->flush();
        }
        pause_plots(p);
    }

    void history_point(PDEData& p, double t, SolutionSet& set, Evaluator& evaluator,
                       char kind) override;

private:
    /// A mode's export continues the file and count of the export it was
    /// copied from.
    static void export_replica(Plot& plot, Evaluator& e1, Evaluator& e2);
};

}  // namespace

/// The eigenvector of each mode is the solver's set of that number; the
/// plots of a mode find it here.
void bind_mode_solutions(PDEData& p) {
    // Slots are numbered by mode, so one extra is needed for the unused slot 0. With MODES = 5 and
    // 3 sets in the solver, the vector grows to 4 and slots 1 to 3 are filled.
    const int modes = std::min(p.MODES, p.eigu.count);
    if (static_cast<int>(p.mode_solutions.size()) < modes + 1) {
        p.mode_solutions.resize(static_cast<size_t>(modes) + 1, nullptr);
    }
    for (int m = 1; m <= modes; ++m) {
        // A slot that already points to a set is kept, so repeated calls change nothing that is
        // bound. The pointers refer to the solver's own sets and are not owned.
        if (!p.mode_solutions[static_cast<size_t>(m)])
            p.mode_solutions[static_cast<size_t>(m)] = &p.eigu[m];
    }
}

// Defined with the histories.
void sample_histories(PDEData& p, double t, SolutionSet& set, Evaluator& evaluator, char kind);
namespace {
/// Moves the open text stream between two exports, so exactly one of them
/// holds it. The netCDF writer stays with the origin: a replica writes
/// through its origin's writer and ranges, so every mode is one record.
void take_export_file(Plot& to, Plot& from) {
    // If either plot is not a DataExport nothing moves. The receiving export must hold no stream
    // of its own, because its pointer is simply overwritten.
    auto* a = dynamic_cast<DataExport*>(&to);
    auto* b = dynamic_cast<DataExport*>(&from);
    if (!a || !b) return;
    a->file = b->file;
    b->file = nullptr;
}
}  // namespace

void PlotDriver::history_point(PDEData& p, double t, SolutionSet& set, Evaluator& evaluator,
                               char kind) {
    // The caller's solution set and evaluator are used as they are; no evaluator is borrowed and
    // the plot lock is not taken here.
    sample_histories(p, t, set, evaluator, kind);
}

// Stream, draw count and path are lent to the copy, and the stream and the new count are handed
// back afterwards. If the origin stands at 2 and the copy's do_plot raises that to 3, the origin
// gets 3 and the next mode continues from there. An export without an origin is drawn directly.
void PlotDriver::export_replica(Plot& plot, Evaluator& e1, Evaluator& e2) {
    Plot* origin = plot.origin;
    if (origin) {
        take_export_file(plot, *origin);
        plot.draw_count = origin->draw_count;
        plot.output_path = origin->output_path;
    }
    plot.do_plot(true, e1, e2);
    if (origin) {
        origin->draw_count = plot.draw_count;
        take_export_file(*origin, plot);
    }
}

DoPlot::Driver& DoPlot::builtin() {
    // Built on the first call and alive until the program ends, which suits set_driver, since that
    // stores the pointer without owning it.
    static PlotDriver driver;
    return driver;
}

void DoPlot::install() {
    set_driver(&builtin());
}

namespace {
void fill_mesh_list(PDEData& p, const NVector& plots, const char* label, Evaluator& evaluator);
}

void DoPlot::get_mesh_list(PDEData& p, const NVector& plots, const char* label,
                           Evaluator& evaluator) {
    // A fault signal while the meshes are built becomes a run error.
    Platform::fault_guard("DoPlot::get_mesh_list",
                          [&] { fill_mesh_list(p, plots, label, evaluator); });
}

namespace {
void fill_mesh_list(PDEData& p, const NVector& plots, const char* label, Evaluator& evaluator) {
    LVector& bases = p.mesh_list_bases;
    LVector& kinds = p.mesh_list_kinds;
    auto& lists = p.mesh_list_plots;
    // The three lists run in parallel: entry j has its base number in bases[j], its mesh form in
    // kinds[j] and its plot numbers in lists[j]. Entries count from 1, so lists starts with an
    // unused element 0 to keep the indices equal.
    bases.resize(0, plots.length);
    kinds.resize(0, plots.length);
    lists.assign(1, {});
    int plot_count = 0;
    for (int k = 1; k <= plots.length; ++k) {
        Plot* plot = plot_at(p, plots, k);
        if (!plot || !plot->plotbase) continue;
        const PlotKind kind = plot->kind;
        // This leaves kinds 1, 2, 3, 6, 7 and 8. Kinds 1 and 2 need a one-dimensional plot mesh
        // and the others a two-dimensional one.
        if (kind < 1 || kind > 8 || kind == 4 || kind == 5) continue;
        const bool two_d = kind == 3 || kind >= 6;
        PlotBase* pb = plot->plotbase;
        // A base whose mesh is still valid, or that has the grid matching the plot's form, does
        // not enter the list.
        if (pb->pvalid) continue;
        if (two_d ? pb->matrixgrid : pb->arraygrid) continue;
        int entry = 0;
        // Plots sharing a base share one entry, so its mesh is built once.
        for (int j = 1; j <= bases.length; ++j) {
            if (bases[j] == pb->pbasenum) entry = j;
        }
        if (entry == 0) {
            bases.push(pb->pbasenum);
            kinds.push(two_d ? 2 : 1);
            lists.emplace_back();
            entry = bases.length;
        } else if (two_d) {
            // A shared base takes the larger form and is not lowered again. If plots 4 (kind 1)
            // and 9 (kind 3) share base 5, the result is bases[1] = 5, kinds[1] = 2 and lists[1] =
            // {4, 9}.
            kinds[entry] = 2;
        }
        lists[static_cast<size_t>(entry)].push_back(plots[k]);
        ++plot_count;
    }
    const int entries = bases.length;
    // One step for each mesh and one for each listed plot: two bases shared by three plots give 5.
    Progress::start(gauge_of(p), label, entries + plot_count);
    // Without PREPLOT the lists and the gauge are still set, but no mesh is built here.
    if (!p.PREPLOT || entries == 0) return;
    // The workers reach the lists through the problem pointer, so the lists must stay unchanged
    // until the service returns. The evaluator passed in is not used on this path.
    if (p.DOPLOTTHREADS && p.workers) {
        try {
            p.workers->sequential_service(&DoPlot::plotbasethread, &p, entries, "Plot");
        } catch (const RTException& e) {
            // Reported on this thread's output first, then passed on so that the run still fails.
            e.report(current_context()->out, "get_mesh_list");
            throw;
        }
        return;
    }
    // Validation needs a modifiable CoreMesh, hence the cast; with no mesh, or one of another
    // type, nothing is built.
    auto* cmesh = p.mesh
                      ? dynamic_cast<CoreMesh*>(const_cast<ElementMesh*>(&p.mesh->element_mesh()))
                      : nullptr;
    if (!cmesh) return;
    for (int j = 1; j <= entries; ++j) {
        PlotBase* pb = p.plot_bases[bases[j]];
        if (!pb) continue;
        // The first plot that asked for the base becomes its owner. front() is valid because an
        // entry is created only together with its first plot number.
        pb->ownerplot = p.plot_list[lists[static_cast<size_t>(j)].front()];
        if (kinds[j] == 2) {
            PlotBase::validate_plotmesh(pb, *cmesh, evaluator);
        } else {
            PlotBase::validate_1d_plotmesh(pb, *cmesh, evaluator);
        }
        Progress::increment(gauge_of(p), 1);
    }
}
}  // namespace
