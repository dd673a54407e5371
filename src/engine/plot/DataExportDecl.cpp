// The export writers that come with their own file formats, and the lineout
// abscissa. Until their code lands each raises "<name> not built" where a
// run reaches it, so no export pretends it wrote a file.
#include "expr/Evaluator.h"
#include "plot/DataExport.h"
#include "plot/PlotBase.h"
#include "runtime/ErrorEntries.h"

void DataExport::transfer_export(Evaluator&) {
    uncle("DataExport::transfer_export not built");
}

bool DataExport::cdf_init(Evaluator&) {
    uncle("DataExport::cdf_init not built");
}

void DataExport::cdf_export(Evaluator&) {
    uncle("DataExport::cdf_export not built");
}

void DataExport::tecp_export(Evaluator&) {
    uncle("DataExport::tecp_export not built");
}

void DataExport::vtk_export(Evaluator&) {
    uncle("DataExport::vtk_export not built");
}

void DataExport::vtklin_export(Evaluator&) {
    uncle("DataExport::vtklin_export not built");
}

double PlotBase::plot_spot(PlotBase*, int, bool) {
    uncle("PlotBase::plot_spot not built");
}
