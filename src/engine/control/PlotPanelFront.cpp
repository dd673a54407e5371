/*
 * Publishes the plot panel pointer across threads by release and acquire; null until one is set.
 */
#include "control/PlotPanelFront.h"

#include <atomic>

namespace {

std::atomic<PlotPanelFront*> g_front{nullptr};

}  // namespace

void set_plot_panel_front(PlotPanelFront* front) {
    g_front.store(front, std::memory_order_release);
}

PlotPanelFront* plot_panel_front() {
    return g_front.load(std::memory_order_acquire);
}
