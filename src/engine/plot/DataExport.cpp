#include "plot/DataExport.h"

#include "control/PDEData.h"

DataExport::DataExport(PlotKind k, PDEData* const* problem_slot) : Plot(k, problem_slot) {
    if (const PDEData* p = problem_data()) cutoff = p->SPCUTOFF;
}
