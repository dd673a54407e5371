/*
 * Holds the one front the status plots go through; a release store pairs with the acquire load.
 */
#include "solve/StatusPlot.h"

#include <atomic>

namespace {
std::atomic<StatusPlotFront*> g_status_plots{nullptr};
}  // namespace

void set_status_plot_front(StatusPlotFront* front) {
    g_status_plots.store(front, std::memory_order_release);
}

StatusPlotFront* status_plot_front() {
    return g_status_plots.load(std::memory_order_acquire);
}
