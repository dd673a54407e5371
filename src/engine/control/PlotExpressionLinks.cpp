// The run's plots as the equation analysis reaches them.

#include "control/PDEData.h"
#include "plot/Plot.h"

int PDEData::plot_count() const {
    return plot_list.count;
}

PlotExpressions* PDEData::plot_expressions(int n) const {
    return plot_list[n];
}

PlotExpressions* PDEData::modal_summary_expressions() const {
    return modal_summary;
}
