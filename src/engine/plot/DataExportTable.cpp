// The TABLE export.
#include "expr/Evaluator.h"
#include "plot/DataExport.h"
#include "runtime/ErrorEntries.h"

void DataExport::table_export(Evaluator&) {
    uncle("DataExport::table_export not built");
}
