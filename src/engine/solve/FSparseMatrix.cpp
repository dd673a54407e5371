#include "solve/FSparseMatrix.h"

#include "host/GlobalData.h"
#include "control/PDEData.h"
#include "host/Progress.h"
#include "host/RunHost.h"
#include "solve/StatusPlot.h"

namespace {

/// The job's gauge, or null where nothing is shown (no problem, or the
/// console program, which has no gauge).
void* gauge_of(const PDEData* problem) {
    if (!problem || program_kind() == ProgramKind::batch) return nullptr;
    return problem->page_links[4];
}

}  // namespace

int32_t FSparseMatrix::progress_start(const char* label, int32_t count) {
    if (void* gauge = gauge_of(problem)) Progress::start(gauge, label ? label : "", count);
    return 0;
}

void FSparseMatrix::progress_update(int32_t, int32_t position) {
    if (void* gauge = gauge_of(problem)) Progress::update(gauge, position);
}

void FSparseMatrix::progress_end(int32_t) {
    if (void* gauge = gauge_of(problem)) Progress::start(gauge, "", 100, true);
}

void FSparseMatrix::status_point(double value) {
    // Only a run whose job page has a side panel has a convergence plot.
    if (!problem || !problem->page_links[3] || program_kind() == ProgramKind::batch) return;
    StatusPlotFront* plots = status_plot_front();
    if (!plots) return;
    const StatusPlotId id = StatusPlotId::convergence;
    plots->push_xy(*problem, id, 0, plots->last_x(*problem, id, 0) + 1, value);
    plots->sync(*problem, id);
}

void FSparseMatrix::service() {
    if (problem) problem->service();
}

bool FSparseMatrix::stop_requested() {
    return problem && problem->stop_code.load() > stop_code_step;
}
