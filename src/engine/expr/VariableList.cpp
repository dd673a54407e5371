/*
 * Keeps an array of owned record pointers numbered from 1, with a blank record in slot 0 that the
 * first growth creates. Both ways of adding a record make room first and then store a heap record
 * at count + 1, so growth moves pointers and not records.
 */
#include "expr/VariableList.h"

#include "control/PDEData.h"
#include "runtime/ErrorEntries.h"
#include "runtime/TraceStack.h"
#include "expr/ScriptSymbols.h"

VariableRecord* VariableList::slot(size_t k) const {
    // The upper bound is count and not capacity, because the slots past count hold null.
    if (!items || k > static_cast<size_t>(count)) uncle("BAD VARIABLE RECORD");
    return items[k];
}

void VariableList::reserve_next() {
    if (count + 1 <= capacity) return;
    // The trailing () sets the new slots to null. From capacity 0 this allocates 33 slots, one
    // blank and 32 for records.
    auto** bigger = new VariableRecord*[capacity + grow_step + 1]();
    if (items) {
        for (int32_t k = 0; k <= count; ++k) bigger[k] = items[k];
    } else {
        bigger[0] = new VariableRecord();
    }
    delete[] items;
    items = bigger;
    capacity += grow_step;
}

int32_t VariableList::append(const IDRecord* symbol, const TextLoc& where, int32_t kind) {
    TRACE("VariableList::append");
    reserve_next();
    auto* record = new VariableRecord();
    if (symbol) record->name.assign(symbol->name);
    record->symbol = symbol;
    record->declared_at = where;
    record->kind = kind;
    record->global = kind == 2;
    record->field = kind == 1 ? 1 : 0;
    record->error_weight = 1.0;
    items[count + 1] = record;
    return ++count;
}

void VariableList::push_back(const VariableRecord& record) {
    reserve_next();
    items[count + 1] = new VariableRecord(record);
    ++count;
}

void VariableList::resize(size_t n) {
    // n counts the blank entry, so 5 leaves 4 records, and 0 and 1 both leave none.
    const int32_t wanted = n > 0 ? static_cast<int32_t>(n) - 1 : 0;
    while (count > wanted) {
        delete items[count];
        items[count--] = nullptr;
    }
    while (count < wanted) push_back(VariableRecord());
}

void VariableList::clear() {
    if (items) {
        for (int32_t k = 0; k <= count; ++k) delete items[k];
    }
    delete[] items;
    items = nullptr;
    count = 0;
    capacity = 0;
}
