/*
 * Keeps one process-wide observer pointer that the setter stores and the getter reads; with none
 * set, calls land on a fallback that does nothing and reports 0 from the monitors.
 */
#include "solve/PlotObserver.h"

#include <atomic>

namespace {

class NoPlots final : public PlotObserver {
public:
    void mesh_changed(PDEData&) override {}
    void solution_changed(PDEData&) override {}
    void show_plots(PDEData&, const NVector&) override {}
    int show_monitors(PDEData&, const NVector&, int) override { return 0; }
    void do_exports(PDEData&, const NVector&) override {}
    void history_point(PDEData&, double, SolutionSet&, Evaluator&, char) override {}
    void show_eig_monitors(PDEData&) override {}
};

std::atomic<PlotObserver*> g_plot_observer{nullptr};

}  // namespace

void set_plot_observer(PlotObserver* observer) {
    // Release pairs with the getter's acquire: a thread that sees the pointer also sees the
    // observer's finished construction.
    g_plot_observer.store(observer, std::memory_order_release);
}

PlotObserver& plot_observer() {
    static NoPlots none;
    PlotObserver* observer = g_plot_observer.load(std::memory_order_acquire);
    return observer ? *observer : none;
}
