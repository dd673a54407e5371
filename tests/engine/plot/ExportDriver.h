#pragma once
// The plot driver's export step for whole-run export tests.

#include <functional>

#include "control/PDEData.h"
#include "expr/Evaluator.h"
#include "expr/EvaluatorHooks.h"
#include "plot/DoPlot.h"
#include "plot/Plot.h"
#include "runtime/ThreadContext.h"

namespace plot_testing {

/// The plot driver's export step as the driver runs it: each export of the
/// list once, with the job thread's evaluators bound to the current solution.
class ExportDriver : public DoPlot::Driver {
public:
    /// Runs on each export before it writes.
    std::function<void(Plot&)> prepare;
    void show_plots(PDEData&, const NVector&) override {}
    int show_monitors(PDEData&, const NVector&, int) override { return 0; }
    void do_exports(PDEData& p, const NVector& exports) override {
        if (p.mesh == nullptr) return;
        const int owner = ::thread_index();
        Evaluator* first = Evaluator::get_evaluator(owner);
        Evaluator* second = Evaluator::get_evaluator(owner);
        for (Evaluator* e : {first, second}) {
            e->attach(p.handle);
            e->bind_mesh(p.mesh->element_mesh());
            e->set_solution(p.current_solution, p.current_time);
        }
        try {
            for (int k = 1; k <= exports.length; ++k) {
                Plot* plot = p.plot_list[exports[k]];
                if (plot == nullptr) continue;
                if (prepare) prepare(*plot);
                plot->do_plot(true, *first, *second);
            }
        } catch (...) {
            Evaluator::release_evaluator(second);
            Evaluator::release_evaluator(first);
            throw;
        }
        Evaluator::release_evaluator(second);
        Evaluator::release_evaluator(first);
    }
};

}  // namespace plot_testing
