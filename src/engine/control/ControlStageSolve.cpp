// The solve, final-plot, next-stage, stop and close stages, the options
// line of the run log and the eigenvalue file.

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "control/ControlStage.h"
#include "host/Dialog.h"
#include "host/GlobalData.h"
#include "control/PDEData.h"
#include "control/PDEThread.h"
#include "control/ProblemScriptRun.h"
#include "control/TaskList.h"
#include "domain/Domain.h"
#include "expr/Evaluator.h"
#include "expr/Fit.h"
#include "mesh/CompMesh.h"
#include "mesh/MeshEntities.h"
#include "plot/DataExport.h"
#include "plot/DoPlot.h"
#include "plot/HistoryStore.h"
#include "plot/Plot.h"
#include "plot/PlotBase.h"
#include "plot/PlotOutput.h"
#include "runtime/OutputFile.h"
#include "runtime/BThread.h"
#include "runtime/DateTime.h"
#include "runtime/ErrorEntries.h"
#include "runtime/Log.h"
#include "runtime/TextFormat.h"
#include "runtime/ThreadContext.h"
#include "solve/CGSolve.h"
#include "solve/Eigensol.h"
#include "solve/InitialVal.h"
#include "solve/TimeSolve.h"

namespace {

// Guards the pause dialogs in the stages below and turns on their direct writes to stdout, so one
// test decides both.
bool batch_program() {
    return program_kind() == ProgramKind::batch;
}

/// After a change of order between stages, every solution link and the
/// solution sets carry as many coefficients per cell as the new order has:
/// gathers and scatters of a cell otherwise move only the old count and
/// leave the new coefficients (side and cell ones) at 0.
void refresh_coefficient_counts(PDEData& p, CompMesh& mesh) {
    // Variable numbers count from 1 while vcofnum counts from 0, hence the shift; a number outside
    // the table gives 0. Raising a 2-D variable from order 2 to 3 turns its count from 6 into 10.
    // The table must already hold the new order, which order_selection fills in.
    auto cofnum = [&](int v) {
        return v >= 1 && v - 1 < static_cast<int>(p.vcofnum.size()) ? p.vcofnum[v - 1] : 0;
    };
    // ucofnum is indexed from 1 and varno from 0; the shorter of the two bounds the loop, so
    // neither is read past its end.
    const int links = std::min(mesh.ucofnum.length, static_cast<int>(mesh.varno.size()));
    for (int i = 1; i <= links; ++i) mesh.ucofnum[i] = cofnum(mesh.varno[i - 1]);
    for (int v = 1; v <= p.cofnum_codes.length; ++v) p.cofnum_codes[v] = cofnum(v);
}

/// A 2-D mesh made for order 1 or 2 has sides without reference nodes; the
/// cubic side functions take their sign from them, so that both cells of a
/// side see the same function. Raising the order to 3 between stages gives
/// every side the first node of the first live cell that holds it.
void orient_sides(CompMesh& mesh, int order) {
    // Order 1 and 2 need no references, and a mesh that already has valid ones keeps them:
    // choosing them again could flip the sign of a side function under existing coefficients.
    if (mesh.dim != 2 || order <= 2 || !mesh.validsides || mesh.validsiderefs) return;
    mesh.srefnode.resize(mesh.nsides, mesh.sidemax);
    mesh.srefnode.name = "srefnode";
    // Zero marks a side that has no reference yet, which is the test the loop over the cells
    // relies on.
    for (int s = 1; s <= mesh.nsides; ++s) mesh.srefnode[s] = 0;
    for (int c = 1; c <= mesh.ncells; ++c) {
        if (!(mesh.cellflags[c] & CellFlags::LIVE)) continue;
        for (int k = 1; k <= 3; ++k) {
            const int s = mesh.sidix(c, k);
            // The first live cell to reach a side sets its node. The neighbour then finds a
            // nonzero entry and leaves it, so both cells take the same sign.
            if (s >= 1 && s <= mesh.nsides && mesh.srefnode[s] == 0)
                mesh.srefnode[s] = mesh.nodix(c, MeshLocal::tri_side[k][0]);
        }
    }
    mesh.validsiderefs = 1;
}

// A positive MODES is enough to make an eigenvalue run, without the eigen flag. Control::sizes
// uses the same test, so the eigenvalue arrays are sized whenever this holds.
bool eigen_run(const PDEData& p) {
    return p.eigen || p.MODES > 0;
}

// Writes to the output stream of the calling thread's context; text is dropped when that context
// has none.
void out_line(const char* text) {
    FILE* out = current_context()->out;
    if (!out) return;
    std::fputs(text, out);
    if (process_switches().flush) std::fflush(out);
}

std::string now_stamp() {
    DateTime now;
    now.now(0);
    BString stamp;
    now.stamp_text(stamp);
    return stamp.c_str();
}

// The job's run log is flushed whenever it is open, the thread's output stream only under the
// flush switch.
void flush_log(PDEData& p) {
    if (p.job && p.job->run_log) std::fflush(p.job->run_log);
    if (process_switches().flush && current_context()->out) std::fflush(current_context()->out);
}

/// Milliseconds since `start` with -TM, written as "Timing: <name> ms=%d".
void timing(const char* name, int32_t start) {
    if (!process_switches().timing) return;
    out_line(format_string("Timing: %s ms=%d\n", name, GlobalData::timer_ms(start)).c_str());
}

}  // namespace

// Writes one line to the thread's output and a fuller one to the run log. The orders in
// parentheses come from order_used, which order_selection sets, so do_runjob calls this after it;
// two variables of orders 2 and 1 give "(2,1) ".
void Control::log_options(PDEData& p) {
    const int workers = p.job ? p.job->worker_count : 1;
    out_line(format_string("LOG Threads=%d Order=%d Speed=%d Stability=%d\n", workers,
                           p.element_order, p.PREFER_SPEED, p.PREFER_STABILITY)
                 .c_str());
    static const char* const names[4] = {"Null", "Linear", "Quadratic", "Cubic"};
    const int order = p.element_order;
    // An order outside 0 to 3 gets an empty name instead of an index past the end of the array.
    std::string line =
        format_string(" %d Threads  %s ", workers, order >= 0 && order <= 3 ? names[order] : "");
    if (p.variable_count < 1) {
        line += "No Variables!";
    } else {
        line += "(";
        for (int v = 1; v <= p.variable_count; ++v) {
            if (v > 1) line += ",";
            line += std::to_string(p.variable(v).order_used);
        }
        line += ") ";
    }
    line += " ";
    // Speed wins when both preferences are set, and runs that are not time runs show neither.
    if (time_run(p) && p.PREFER_SPEED)
        line += "speed ";
    else if (time_run(p) && p.PREFER_STABILITY)
        line += "stability ";
    if (p.strategy.direct) line += std::string(" Direct ") + (p.strategy.MKL ? "MKL" : " ");
    line += "\n";
    p.log(line.c_str());
}

// Rebuilds the per-region switch lists and derives run-wide switches from them: one region asking
// for a split is enough to set SPLIT for the run.
void Control::region_reconnections(PDEData& p) {
    p.INSERT = p.PURGE = p.SPLIT = p.SWAP = 0;
    // The lists are read by the cells' regions, those of the meshed domain:
    // in 3-D the volume domain, whose regions carry each layer's switches.
    const Domain* meshed = p.comp_mesh && p.comp_mesh->domain ? p.comp_mesh->domain
                           : p.script_view                    ? &p.script_view->domain
                                                              : nullptr;
    const RegionList* regions = meshed ? &meshed->regions : nullptr;
    // Regions are numbered from 1 and slot 0 is unused, so three regions need four entries. With
    // no domain the lists still hold one entry.
    const size_t n = static_cast<size_t>(regions ? regions->count : 0) + 1;
    for (std::vector<uint8_t>* list : {&p.splitlegs, &p.swaplegs, &p.insertnodes, &p.purgenodes,
                                       &p.recenternodes, &p.anyreconnect}) {
        list->assign(n, 0);
    }
    // The mesh keeps circles and node scales only while regions carry their
    // own reconnection switches.
    if (p.comp_mesh) p.comp_mesh->reconnect_on = p.region_mesh_control ? 1 : 0;
    // The lists are sized and zeroed before this return, so a lookup by region number finds 0 when
    // regions carry no switches of their own.
    if (!p.region_mesh_control || !regions) return;
    for (int r = 1; r <= regions->count; ++r) {
        const Region& region = *(*regions)[r];
        const auto k = static_cast<size_t>(r);
        p.splitlegs[k] = region.split;
        p.swaplegs[k] = region.swap;
        p.insertnodes[k] = region.insert;
        p.purgenodes[k] = region.purge;
        p.recenternodes[k] = region.recenter;
        if (region.split) p.SPLIT = 1;
        if (region.swap) p.SWAP = 1;
        if (region.insert) p.INSERT = 1;
        if (region.purge) p.PURGE = 1;
        if (region.recenter) p.RECENTER = 1;
        p.anyreconnect[k] =
            region.split || region.swap || region.insert || region.purge || region.recenter;
    }
}

// Gives each cell the material of its region through the domain's matmap.
void Control::cell_materials(PDEData& p, CompMesh& mesh) {
    if (!p.script_view) return;
    // The cells' regions are those of the meshed domain: in 3-D the volume
    // domain, whose regions are the script's regions in every layer.
    Domain& domain = mesh.domain ? *mesh.domain : p.script_view->domain;
    // Comes before the return for an empty mesh, so the domain's materials are sorted even when
    // there are no cells to fill.
    domain.sort_materials();
    if (mesh.ncells < 1) return;
    if (mesh.cellmat.length < mesh.ncells) mesh.cellmat.resize(mesh.ncells, mesh.ncells);
    for (int c = 1; c <= mesh.ncells; ++c) {
        const int r = mesh.cellreg[c];
        // A region number outside matmap gives material 0 rather than a read out of bounds.
        mesh.cellmat[c] = r >= 1 && r <= domain.matmap.length ? domain.matmap[r] : 0;
    }
}

// Prepares the mesh, orders, quadratures and loads for the current stage, then hands over to one
// of three solvers: time stepping, eigenvalues or steady state. The solver's result is the stage's
// result. The order must be settled before the quadrature rules and the initial values, which
// depend on it.
int Control::do_runjob(PDEData& p) {
    if (!p.comp_mesh) Exec_Error("NO MESH");
    CompMesh& mesh = *p.comp_mesh;
    // Takes back the histories do_nextstage saved. The condition matches the one there: a stage
    // that reuses its parse still has its histories in place.
    if (p.stage > 1 && (p.STAGEGRID || p.staged_geometry) && p.job) {
        HistoryStore store = HistoryStore::of(*p.job);
        Plot::restore_histories(p.plot_list, store, p.history_numbers);
    }
    p.all_active = !p.explicit_given && !p.inactive_given ? 1 : 0;
    region_reconnections(p);
    cell_materials(p, mesh);
    // Taken before select_override, which overwrites order_in_use. Only the final value counts:
    // with a run order of 2 and one variable of order 3, select_override writes 2 and
    // order_selection returns 3, so a mesh already at 3 is left alone.
    const int before = p.order_in_use;
    select_override(p);
    p.order_in_use = order_selection(p);
    if (p.order_in_use != before) {
        // Kept because set_basis replaces mesh.basis and the conversion below needs both the old
        // and the new one.
        const Basis* old_basis = mesh.basis;
        // The cells keep the geometry they were made with.
        mesh.set_basis(p.dimension, p.order_in_use, mesh.gorder);
        orient_sides(mesh, p.order_in_use);
        // A later stage starts from the previous solution, so its coefficients are converted to
        // the new basis; in the first stage they are built instead.
        if (p.stage > 1 && old_basis && mesh.basis) {
            mesh.convert_coefficients(*old_basis, *mesh.basis);
        } else {
            mesh.build_coefficients();
        }
        refresh_coefficient_counts(p, mesh);
        // Both were made for the old coefficient counts, so their valid flags are dropped.
        p.activemap_valid = 0;
        p.bctables_valid = 0;
    }
    // Zero means no measure has been chosen: orders 1 and 2 get 1, order 3 gets 2. A nonzero value
    // is kept.
    if (p.error_measure == 0) p.error_measure = p.order_in_use < 3 ? 1 : 2;
    set_quadratures(p);
    // Stays null unless this is a time run; the test on it further down picks the time branch.
    std::unique_ptr<TimeSolve> stepper;
    if (time_run(p)) {
        stepper = std::make_unique<TimeSolve>(p, &mesh);
        stepper->size_time();
    }
    InitialVal::initial_val(p, mesh, p.start_time);
    // Above 0 shows monitors and plots of the initial values; above 2 also ends the run there,
    // before any loads are applied or equations solved.
    const int dbinit = p.getdbflag("DBINIT");
    if (dbinit > 0) {
        DoPlot::show_monitors(p, p.monitor_numbers, 0);
        if (!batch_program())
            Dialog::pause_quit(p.page_links[0], "PAUSE", "Initial VALUE Monitors");
        DoPlot::show_plots(p, p.plot_numbers);
        if (!batch_program()) Dialog::pause_quit(p.page_links[0], "PAUSE", "Initial VALUE Plots");
        if (dbinit > 2) {
            if (!batch_program()) Dialog::askok(p.page_links[0], "", "DBINIT>2 ENDS RUN");
            return PDESolved;
        }
    }
    p.allloads.apply();
    p.selectloads.apply();
    if (stepper) {
        // Initial equations are solved once as a steady system under their own loads, and the
        // result is the starting state of the time run.
        if (!p.initial_groups.empty()) {
            p.initial_phase = 1;
            p.initialloads.apply();
            log_options(p);
            NVector initial;
            for (int32_t g : p.initial_groups) initial.push(static_cast<uint16_t>(g));
            CGSolve::ss_shell(p, mesh, initial, true);
            p.initial_phase = 0;
            if (dbinit > 0) {
                DoPlot::show_monitors(p, p.monitor_numbers, 0);
                if (!batch_program())
                    Dialog::pause_quit(p.page_links[0], "PAUSE", "Initial EQUATION Monitors");
                DoPlot::show_plots(p, p.plot_numbers);
                if (!batch_program())
                    Dialog::pause_quit(p.page_links[0], "PAUSE", "Initial EQUATION Plots");
            }
            // The initial equations ran with initialloads applied, so the run's own loads are put
            // back before the first time step.
            p.allloads.apply();
            p.selectloads.apply();
        }
        log_options(p);
        return stepper->evolve();
    }
    log_options(p);
    const bool console = batch_program();
    // Steady stages after the first do not restart the progress display; an eigenvalue run
    // restarts it in each stage.
    if (console && (eigen_run(p) || p.stage <= 1)) {
        p.progress_ticks = 0;
        std::printf("<00>");
        std::fflush(stdout);
    }
    if (eigen_run(p)) {
        FieldEigenSystem system(p, mesh);
        Eigensol solver(p, system);
        return p.FORCE_RGG ? solver.real_eigen() : solver.complex_eigen();
    }
    NVector sets;
    for (int32_t g : p.equation_groups) sets.push(static_cast<uint16_t>(g));
    return CGSolve::ss_shell(p, mesh, sets, false);
}

void Control::stage_history_point(PDEData& p) {
    // Without a plot driver there is nothing to record unless some history
    // asks for it (then the driver's absence is reported).
    if (!DoPlot::driver() && p.history_numbers.length == 0 && p.stage_history_numbers.length == 0) {
        // No error is raised here, so a run without histories or a plot driver passes through even
        // when it has no mesh.
        return;
    }
    if (!p.comp_mesh) Exec_Error("NO MESH");
    SolutionSet* set = &p.uset;
    // An eigenvalue run records its first mode; if none is stored, the general solution set is
    // used.
    if (eigen_run(p) && p.eigu.count >= 1) set = &p.eigu[1];
    BorrowedEvaluator evaluator(*p.comp_mesh, set, p.thread_index, p.current_time);
    DoPlot::history_point(p, p.current_time, *set, *evaluator, stage_history_kind);
}

void Control::stage_tables(PDEData& p) {
    if (!p.script_view || p.script_view->tables.count() == 0) return;
    BorrowedEvaluator evaluator(::thread_index());
    p.script_view->tables.finish(*evaluator);
}

int Control::do_finalplots(PDEData& p) {
    // All the timings below are measured from this one start, so each includes the steps before
    // it: Do_Exports also counts the time of the plots.
    const int32_t start = GlobalData::timer_ms(0);
    if (p.stage_count > 1) {
        stage_history_point(p);
        timing("History_Point", start);
        // A staged time run shows just its history plots here and leaves before the final plots
        // and exports.
        if (time_run(p)) {
            if (p.history_numbers.length > 0) DoPlot::show_plots(p, p.history_numbers);
            return PDEEndStage;
        }
    }
    const bool optimising = p.job && p.job->optimise;
    // An optimisation skips plots and exports at each step; do_nextstage makes them once no
    // further step follows.
    if (!optimising && !time_run(p)) {
        if (eigen_run(p)) {
            DoPlot::show_eig_plots(p);
            timing("Show_Eig_Plots", start);
        } else {
            DoPlot::show_plots(p, p.plot_numbers);
            timing("Show_Plots", start);
        }
        DoPlot::do_exports(p, p.export_numbers);
        timing("Do_Exports", start);
    }
    return PDEEndStage;
}

void Control::eig_write(PDEData& p, int stage) {
    // Folder and job name are joined as they stand, so the folder text has to end with its own
    // separator.
    std::string path = p.job ? p.job->output_folder.c_str() : p.job_folder.c_str();
    path += p.job_name.c_str();
    // Stage 0 gives "_eigen.txt" and stage 3 gives "_eigen_3.txt". Callers pass the smaller of
    // stage_count and stage, so a run with a stage_count of 0 gets the plain name.
    path += stage < 1 ? std::string("_eigen.txt") : "_eigen_" + std::to_string(stage) + ".txt";
    FILE* f = OutputFile::open(path.c_str(), false);
    if (!f) Exec_Error("Can't open Eigenvalue File");
    std::fprintf(f, "%s\n", p.run_header.c_str());
    std::fputs("\nEIGENVALUES\n", f);
    for (int i = 1; i <= p.MODES; ++i) {
        BString re, im;
        // The file has MODES rows whatever the solver delivered; a row past the end of the array
        // is written as 0.
        const double r = i <= p.eigenvalues_real.length ? p.eigenvalues_real[i] : 0;
        re.format_double(p.digits, true, false, r);
        if (p.complex_eigenvalues) {
            const double m = i <= p.eigenvalues_imag.length ? p.eigenvalues_imag[i] : 0;
            im.format_double(p.digits, true, false, m);
            std::fprintf(f, "%4d: (%s,%s)\n", i, re.c_str(), im.c_str());
        } else {
            std::fprintf(f, "%4d: %s\n", i, re.c_str());
        }
    }
    PlotOutput::finish(f);
}

// Either advances to the next stage and returns the state to resume from, or closes the run's
// files and returns PDEDone. A refusal from the user or the optimiser takes the closing path as
// well.
int Control::do_nextstage(PDEData& p) {
    const bool optimising = p.job && p.job->optimise;
    if (p.stage_count > 1) {
        if (optimising) {
            p.log_timed(format_string("End Optimization Step %d  Fmin=%g Fmax=%g\n", p.stage,
                                      p.job->optimizer.ylo, p.job->optimizer.yhi)
                            .c_str());
        } else {
            p.log_timed(format_string("END STAGE %d\n", p.stage).c_str());
        }
    }
    const int file_stage = std::min(p.stage_count, p.stage);
    bool go_on = false;
    // A stop code of 102 or more ends the run with this stage even if further stages remain.
    if (p.stage < p.stage_count && p.stop_code.load() < 102) {
        p.test_interrupt();
        const bool unattended = p.AUTOSTAGE || p.no_dialogs || global_data().silent;
        if (batch_program()) {
            // A batch run has nobody to ask, so unless it is set to go on unattended it ends here.
            go_on = unattended;
        } else if (unattended) {
            // Waits one second per count: a stage_delay of 3 holds the finished stage for three
            // seconds.
            for (int k = 0; k < p.stage_delay; ++k) sleep_ms(1000);
            go_on = true;
        } else {
            go_on =
                Dialog::askyesno(p.page_links[0], p.job_name.c_str(), "Start Next Stage?", true);
        }
    }
    if (go_on) {
        // Written before the optimiser and the stage counter move on, while the eigenvalues and
        // the stage number still belong to the finished stage.
        if (eigen_run(p)) eig_write(p, file_stage);
        if (optimising && !do_nextoptimize(p)) go_on = false;
    }
    if (go_on) {
        p.stage += 1;
        // On an unchanged grid the next stage resumes from the gridded state; a staged grid or
        // geometry goes back to PDEDefined.
        int result = PDEGridded;
        if (p.STAGEGRID || p.staged_geometry) {
            // The next stage parses afresh: its histories start from these.
            if (p.job) {
                HistoryStore store = HistoryStore::of(*p.job);
                Plot::save_histories(p.plot_list, store, p.history_numbers);
            }
            result = PDEDefined;
        }
        if (p.fits) Fit::invalidate_fits(p, 1, false);
        // Plot meshes made for the finished stage are marked stale, as its solution and possibly
        // its mesh are about to change.
        PlotBase::invalidate_plotmeshes(p.plot_bases);
        // A time run on the same mesh runs its time range again: every plot
        // time and cycle is due afresh, as after a new parse.
        for (int k = 1; k <= p.plot_times.count; ++k) {
            p.plot_times.entries[k].next_cycle() = 0;
            p.plot_times.entries[k].next_time_index() = 0;
        }
        stage_tables(p);
        return result;
    }
    if (eigen_run(p)) eig_write(p, file_stage);
    // These are the plots and exports do_finalplots held back during the optimisation steps.
    if (optimising) {
        DoPlot::show_plots(p, p.plot_numbers);
        DoPlot::do_exports(p, p.export_numbers);
    }
    DataExport::close_cdf_files(p);
    // The state test keeps a plot file from being closed twice, since do_close makes the same
    // check later.
    if (p.plot_file && p.plot_file->state == BFile::writing) p.plot_file->close_write();
    // The time run's rows are its integrator's; the other kinds refresh here.
    if (eigen_run(p)) {
        Eigensol::eig_status(p);
    } else if (!time_run(p)) {
        CGSolve::ss_status(p);
    }
    const std::string done = "--DONE-- " + now_stamp() + "\n";
    p.log_timed(done.c_str());
    if (batch_program()) {
        std::printf("\n%s\n", done.c_str());
        std::fflush(stdout);
    }
    flush_log(p);
    if (!p.no_dialogs && !global_data().exit_when_done && p.NOTIFY_DONE) {
        Dialog::askok(p.page_links[0], global_data().program_title.c_str(),
                      "DONE\nClick to continue");
    }
    return PDEDone;
}

// A finished job has already written its eigenvalues and closed its export files in do_nextstage,
// and a parse-only run has no results, so both return at once.
int Control::do_stop(PDEData& p, int state) {
    if (global_data().parse_only || state == PDEDone) return PDEDone;
    if (eigen_run(p)) eig_write(p, std::min(p.stage_count, p.stage));
    DataExport::close_cdf_files(p);
    p.log_timed("--STOP--\n");
    flush_log(p);
    return PDEEndStage;
}

void Control::do_close(PDEData& p) {
    const std::string line = "END " + std::string(p.job_name.c_str()) + " " + now_stamp() + "\n";
    // The log is reopened for appending only if it is closed and its path is known; otherwise the
    // line goes through log_timed.
    if (p.job && !p.job->run_log && p.job->log_path.length > 0) {
        // The job thread closes the run log before the close stage; the
        // closing line still belongs at its end.
        if (FILE* f = std::fopen(p.job->log_path.c_str(), "a")) {
            std::fputs(line.c_str(), f);
            // Needs the open handle, so it comes after the last write and before fclose.
            p.job->check_job_file(f, 1);
            std::fclose(f);
        }
    } else {
        p.log_timed(line.c_str());
    }
    flush_log(p);
    out_line(line.c_str());
    if (!global_data().parse_only && p.plot_file && p.plot_file->state == BFile::writing) {
        p.plot_file->close_write();
    }
    // The GUI hides the closing job's tab before its page goes.
    if (program_kind() != ProgramKind::batch && !global_data().parse_only && p.job && p.job->page &&
        TaskList::side(task_hidetab)) {
        task_list().push_wait("Control::do_close", task_hidetab, p.job->page, 0, p.job, 0, nullptr,
                              ::thread_index());
    }
}
