/*
 * Forwards the solvers' drawing requests to one process-wide driver and supplies the footer text
 * of plot pages. The driver and the optional footer source sit in atomic pointers that start null,
 * so set_driver has to run before the first request that has work to do. With no driver, a request
 * with an empty list returns quietly, while a list with entries, or a history point, raises an
 * error naming the request. The history and eigenvalue methods of the Driver base raise that same
 * error unless a derived driver overrides them.
 */
#include "plot/DoPlot.h"

#include "containers/NVector.h"
#include "control/PDEData.h"

#include <atomic>

#include "runtime/BString.h"
#include "runtime/ErrorEntries.h"

namespace {
std::atomic<DoPlot::FooterSource> g_footer{nullptr};
std::atomic<DoPlot::Driver*> g_driver{nullptr};

DoPlot::Driver& installed(const char* missing) {
    DoPlot::Driver* d = g_driver.load();
    // uncle has to leave by raising, because the next line dereferences d.
    if (!d) uncle(missing);
    return *d;
}
}  // namespace

void DoPlot::set_footer_source(FooterSource source) {
    g_footer = source;
}

void DoPlot::footer_text(PDEData& problem, BString& text, BString& scratch) {
    scratch.assign("");
    // The pointer is loaded once into a local, so a source removed by another thread after the
    // test cannot turn the call into one through null.
    if (FooterSource source = g_footer.load()) {
        source(problem, text);
        return;
    }
    status_line(problem, text);
}

void DoPlot::set_driver(Driver* driver) {
    g_driver = driver;
}

DoPlot::Driver* DoPlot::driver() {
    return g_driver.load();
}

void DoPlot::show_plots(PDEData& problem, const NVector& plots) {
    // An empty list needs no driver: nothing is drawn.
    if (!g_driver.load() && plots.length == 0) return;
    installed("DoPlot::show_plots not built").show_plots(problem, plots);
}

int DoPlot::show_monitors(PDEData& problem, const NVector& monitors, int interval_ms) {
    if (!g_driver.load() && monitors.length == 0) return 0;
    return installed("DoPlot::show_monitors not built")
        .show_monitors(problem, monitors, interval_ms);
}

void DoPlot::do_exports(PDEData& problem, const NVector& exports) {
    if (!g_driver.load() && exports.length == 0) return;
    installed("DoPlot::do_exports not built").do_exports(problem, exports);
}

// ---- History values of a time run.
void DoPlot::Driver::history_point(PDEData&, double, SolutionSet&, Evaluator&, char) {
    Exec_Error("DoPlot::history_point not built");
}

void DoPlot::history_point(PDEData& problem, double t, SolutionSet& set, Evaluator& evaluator,
                           char kind) {
    installed("DoPlot::history_point not built").history_point(problem, t, set, evaluator, kind);
}

// ---- Eigenvalue runs.
void DoPlot::Driver::show_eig_monitors(PDEData&) {
    Exec_Error("DoPlot::show_eig_monitors not built");
}

void DoPlot::Driver::show_eig_plots(PDEData&) {
    Exec_Error("DoPlot::show_eig_plots not built");
}

void DoPlot::show_eig_monitors(PDEData& problem) {
    if (!g_driver.load() && problem.monitor_numbers.length == 0) return;
    installed("DoPlot::show_eig_monitors not built").show_eig_monitors(problem);
}

void DoPlot::show_eig_plots(PDEData& problem) {
    if (!g_driver.load() && problem.plot_numbers.length == 0) return;
    installed("DoPlot::show_eig_plots not built").show_eig_plots(problem);
}
