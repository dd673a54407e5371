#pragma once
/// What the equation analysis reads and fills of a plot: its kind, the
/// expressions as parsed and as analysed per region, the AT points and the
/// REPORT items, the fits the plot depends on. A plot is made of this part,
/// so the analysis works on the run's plots without the plot engine.

#include <cstdint>

#include "containers/IVector.h"
#include "containers/LVector2.h"
#include "containers/NVector.h"
#include "expr/TreeVector.h"

/// The 32-bit kind code of a plot; it selects the class at creation and at
/// replication. 9 is never created.
using PlotKind = int32_t;

/// The kind's name in listings ("CONTOUR", "SUMMARY", ...); "PLOT" for an
/// unknown kind.
const char* plot_kind_name(PlotKind kind);

struct PlotExpressions {
    PlotKind kind = 0;
    treeVECTOR2D report_exprs;  ///< One row of expressions per REPORT item.
    treeVECTOR exprs;           ///< The plotted expressions, from 1.
    int32_t expr_count = 0;
    treeVECTOR at_exprs;  ///< History points: position trees.
    IVector at_nodes;     ///< The point value's integer of each AT point.
    // ---- The analysed formulas of the equation analysis.
    treeVECTOR2D region_exprs;  ///< [expression][region] analysed trees. Owned.
    LVector2 plot_sizes;        ///< [expression][region] node counts; -1 when none.
    NVector plot_param_refs;    ///< Parameters the expressions refer to.
    uint8_t compartment = 0;    ///< Some parameter of `plot_param_refs` is regional.
    /// The REPORT expressions as the equation analysis prepares them.
    treeVECTOR2D report_values;
    NVector fits;  ///< FIT and SAVE items the plot depends on.
};

/// The run's plots as the equation analysis reaches them.
class PlotExpressionList {
public:
    virtual ~PlotExpressionList() = default;
    virtual int plot_count() const = 0;
    /// Plot n (1..`plot_count`); null outside.
    virtual PlotExpressions* plot_expressions(int n) const = 0;
    /// The run's MODESUMMARY plot; null when it has none.
    virtual PlotExpressions* modal_summary_expressions() const = 0;
};
