/*
 * Keeps one process-wide maker pointer in an atomic, so threads can read it while another sets it.
 */
#include "plot/PlotDrawing.h"

#include <atomic>

namespace {
std::atomic<PlotDrawingMaker*> g_maker{nullptr};
}  // namespace

void set_plot_drawing_maker(PlotDrawingMaker* maker) {
    g_maker = maker;
}

PlotDrawingMaker* plot_drawing_maker() {
    return g_maker.load();
}
