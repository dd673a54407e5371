// The restart export.
#include "expr/Evaluator.h"
#include "plot/DataExport.h"
#include "runtime/ErrorEntries.h"

void DataExport::restart_export(Evaluator&) {
    uncle("DataExport::restart_export not built");
}
