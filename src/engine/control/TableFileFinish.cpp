// A new stage re-applies the modifiers whose arguments depend on the stage.
#include "control/DataTables.h"
#include "expr/Evaluator.h"
#include "runtime/TraceStack.h"

void TableList::finish(Evaluator& evaluator) {
    TRACE("TableList::finish");
    for (const std::unique_ptr<Table>& table : entries_) {
        if (!table->stage) continue;
        if (table->modifier != Table::modifier_smooth && table->modifier != Table::modifier_block)
            continue;
        table->apply_modifiers(table->modifier, table->arguments[0], table->arguments[1],
                               [&evaluator](Tree* t) { return evaluator.eval(t); });
    }
}
