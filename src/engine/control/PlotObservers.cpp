// The plot engine as what the lower layers see of the plots: the solvers'
// plot observer (the plot bases of the run record and the plot driver) and
// the history step of a mesh import.

#include "control/PlotObservers.h"

#include "control/HistoryImport.h"
#include "control/PDEData.h"
#include "meshgen/MeshImport.h"
#include "plot/DoPlot.h"
#include "plot/PlotBase.h"
#include "solve/PlotObserver.h"

namespace {

class SolvePlots final : public PlotObserver {
public:
    void mesh_changed(PDEData& problem) override {
        PlotBase::invalidate_plotmeshes(problem.plot_bases);
    }
    void solution_changed(PDEData& problem) override {
        PlotBase::invalidate_ongrids(problem.plot_bases);
    }
    void show_plots(PDEData& problem, const NVector& plots) override {
        DoPlot::show_plots(problem, plots);
    }
    int show_monitors(PDEData& problem, const NVector& monitors, int interval_ms) override {
        return DoPlot::show_monitors(problem, monitors, interval_ms);
    }
    void do_exports(PDEData& problem, const NVector& exports) override {
        DoPlot::do_exports(problem, exports);
    }
    void history_point(PDEData& problem, double t, SolutionSet& set, Evaluator& evaluator,
                       char kind) override {
        DoPlot::history_point(problem, t, set, evaluator, kind);
    }
    void show_eig_monitors(PDEData& problem) override { DoPlot::show_eig_monitors(problem); }
};

}  // namespace

void install_plot_observers() {
    static SolvePlots plots;
    set_plot_observer(&plots);
    MeshImport::set_history_step(HistoryImport::import_histories);
}
