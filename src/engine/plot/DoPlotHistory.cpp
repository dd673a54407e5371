// HISTORY sampling: once per accepted time step ('T') or per stage ('S').
#include <algorithm>

#include "control/PDEData.h"
#include "expr/Evaluator.h"
#include "expr/EvaluatorHooks.h"
#include "expr/Fit.h"
#include "expr/Tree.h"
#include "plot/Plot.h"
#include "runtime/ErrorEntries.h"
#include "runtime/ParseError.h"
#include "runtime/Mutex.h"
#include "runtime/ThreadContext.h"
#include "runtime/TraceStack.h"

namespace {

/// The value tree of expression i for a region; the first region's when the
/// region has none of its own.
const Tree* value_tree(const HistoryPlot& h, int i, int region) {
    // A null entry counts as missing, so the search falls from the region's tree to the row's
    // first tree, then to the plain expression, and may end in null. With a row of 3 trees, region
    // 5 gets row[1].
    if (i >= 1 && i <= h.region_exprs.count) {
        const treeVECTOR& row = h.region_exprs[i];
        if (region >= 1 && region <= row.count && row[region]) return row[region];
        if (row.count >= 1 && row[1]) return row[1];
    }
    return i >= 1 && i <= h.exprs.count ? h.exprs[i] : nullptr;
}

/// One sample; 0 when the evaluation fails (the history goes on).
double sample(Evaluator& e, const Tree* tree) {
    if (!tree) return 0;
    // Cleared first, so that a failure left by an earlier evaluation does not turn this value into
    // 0. Failure can arrive as a nonzero status or as an RTException; other exceptions pass
    // through to the caller.
    e.status = 0;
    try {
        const double v = e.eval_root(tree);
        return e.status ? 0 : v;
    } catch (const RTException&) {
        return 0;
    }
}

/// Series j of value i, made when missing.
DVector& series(HistoryPlot& h, int i, int j) {
    if (h.samples.count < i) h.samples.Resize(i, i);
    DVector2& row = h.samples[i];
    if (row.count < j) row.Resize(j, j);
    return row[j];
}

int value_count(const HistoryPlot& h) {
    return std::max(1, h.expr_count > 0 ? h.expr_count : h.exprs.count);
}

// Appends one number to each series it visits. Without points a series is indexed by value and
// mode, with points by value (or mode) and point. The caller holds p.plot_lock and has set the
// solution in e. Where modes are looped, p.eigenmode stays at the last one.
void sample_history(PDEData& p, HistoryPlot& h, Evaluator& e, char kind) {
    Fit::validate_fits(p, h.fits, e);
    const int values = value_count(h);
    const int points = h.at_exprs.count;
    if (points == 0) {
        const int per_value = h.history_layout == 2 ? std::max(1, p.MODES) : 1;
        for (int i = 1; i <= values; ++i) {
            for (int j = 1; j <= per_value; ++j) {
                if (h.history_layout == 2) p.eigenmode = j;
                series(h, i, j).push(sample(e, value_tree(h, i, 1)));
            }
        }
    } else {
        // The mesh keeps no table of history points, so a point id names
        // none of them.
        constexpr int mesh_history_points = 0;
        // In layout 1 the first index of a series is the mode and value 1 alone is sampled: MODES
        // = 3 with 2 points fills 6 series.
        const int count = h.history_layout == 1 ? std::max(1, p.MODES) : values;
        const int debug = std::max(p.getdbflag("HISTORY"), p.getdbflag("PLOT"));
        for (int k = 1; k <= points; ++k) {
            const int id = k <= h.at_nodes.length ? h.at_nodes[k] : 0;
            DPoint3 at{0, 0, 0};
            if (id != 0) {
                if (id > mesh_history_points) {
                    Parse_Error(h.statement_loc, "'AT' location not found!");
                }
            } else {
                e.eval_point(at, h.at_exprs[k], p.dimension);
            }
            int cell = 0;
            if (p.mesh && p.mesh->cell_count() > 0) {
                e.bind_mesh(p.mesh->element_mesh());
                e.locator = &e.element.locator;
                cell = p.mesh->find_cell(*e.locator, at, true, debug, 0, 0.01);
            }
            // A negative cell number still counts as found, and its sign is dropped for the region
            // lookup. 0 means that there is no mesh or that no cell holds the point.
            const int region = cell != 0 ? p.mesh->cell_region(cell < 0 ? -cell : cell) : 0;
            if (cell != 0) e.element.region = region;
            for (int i = 1; i <= count; ++i) {
                if (h.history_layout == 1) p.eigenmode = i;
                const int value = h.history_layout == 1 ? 1 : i;
                // A point outside the mesh still gets a 0, so its series stays as long as those of
                // the other points.
                series(h, i, k).push(cell != 0 ? sample(e, value_tree(h, value, region)) : 0);
            }
        }
    }
    if (h.versus && h.versus_expr) {
        h.abscissa.push(sample(e, h.versus_expr));
    } else if (kind == 'S') {
        h.abscissa.push(static_cast<double>(p.stage));
    }
}

}  // namespace

void sample_histories(PDEData& p, double t, SolutionSet& set, Evaluator& e, char kind) {
    TRACE("DoPlot::history_point");
    e.set_solution(&set, t);
    if (p.history_numbers.length == 0) return;
    Locker hold(p.plot_lock, "history_point", thread_index());
    // The 'T' histories share this one list of times, so it grows once per call and not once per
    // plot; sample_history adds an abscissa for them only when they have a versus expression.
    if (kind == 'T') p.history_times.push_back(t);
    for (int n = 1; n <= p.history_numbers.length; ++n) {
        auto* h = dynamic_cast<HistoryPlot*>(p.plot_list[p.history_numbers[n]]);
        if (!h || h->kind_letter != static_cast<uint8_t>(kind)) continue;
        sample_history(p, *h, e, kind);
    }
}
