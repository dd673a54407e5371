#include "control/PDEData.h"

#include "control/Dialog.h"
#include "control/ProblemScriptRun.h"
#include "expr/Tree.h"
#include "runtime/ErrorEntries.h"

PDEData::~PDEData() {
    Free_Tree(&halt_condition);
    Free_Tree(&volume_factor);
    for (Tree*& tree : gexpliciteq) Free_Tree(&tree);
    for (SpacingRecord& record : spacing_list) Free_Tree(&record.tree);
    // The modal summary is never in the plot list, which deletes the others.
    delete modal_summary;
    // The reader's view owns the parameter table and the domain the pointers above name.
    delete script_view;
}

VariableRecord& PDEData::variable(int k) {
    if (k < 1 || k > variable_count || static_cast<size_t>(k) >= variables.size()) {
        uncle("BAD VARIABLE NUMBER");
    }
    return variables[static_cast<size_t>(k)];
}

void PDEData::pause_quit(const char* message) {
    Dialog::pause_quit(nullptr, title.c_str(), message);
}
