// The export writers that come with their own file formats. Until their
// code lands each raises "<name> not built" where a run reaches it, so no
// export pretends it wrote a file.
#include "expr/Evaluator.h"
#include "plot/DataExport.h"
#include "plot/PlotBase.h"
#include "runtime/ErrorEntries.h"

void DataExport::tecp_export(Evaluator&) {
    uncle("DataExport::tecp_export not built");
}
