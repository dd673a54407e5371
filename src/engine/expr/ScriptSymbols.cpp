#include "expr/ScriptSymbols.h"

#include <string>

#include "expr/Tree.h"
#include "runtime/ErrorEntries.h"
#include "runtime/ParseError.h"
#include "runtime/TraceStack.h"

namespace {

/// Kind names by value; 15 is never used.
constexpr const char* kind_names[] = {
    "Nullid",
    "Literal",
    "Coordinate",
    "Variable",
    "Global",
    "Parameter",
    "StagedParameter",
    "FunctionParameter",
    "Function Argument",
    "String",
    "Function",
    "Fit",
    "DifferentialOp",
    "DifferentialFunc",
    "ArrayName",
    "?",
    "RepeatVariable",
    "SumVariable",
    "MatrixName",
    "VariableArray",
    "GlobalArray",
    "ComplexVariable",
    "VectorVariable",
};
constexpr int kind_count = static_cast<int>(sizeof kind_names / sizeof kind_names[0]);

/// A new record inserted for a name the table must not hold yet; the
/// internal error `duplicate` when it does.
IDRecord* insert_new(SymTable& table, const char* name, const char* duplicate) {
    const BString key(name);
    const uint32_t hash = key.hash();
    if (SymNode* found = table.find(key, hash)) {
        // A name the reader met before the coordinate system was built (DT
        // read ahead in a VARIABLES line) waits undefined: it becomes the
        // system's own, and the script's use of it is judged as it would
        // be after a COORDINATES section.
        auto* waiting = dynamic_cast<IDRecord*>(found);
        if (!waiting || waiting->kind != Nullid || waiting->value) Exec_Error(duplicate);
        return waiting;
    }
    auto* record = new IDRecord(key, hash);
    table.insert(record);
    return record;
}

}  // namespace

const char* id_kind_name(int kind) {
    return (kind >= 0 && kind < kind_count) ? kind_names[kind] : "?";
}

bool is_function_kind(int kind) {
    return kind == Function || kind == Fit || kind == DifferentialOp || kind == DifferentialFunc;
}

IDRecord::~IDRecord() {
    Free_Tree(&value);
}

void IDRecord::set_value(Tree* tree) {
    if (tree == value) return;
    Free_Tree(&value);
    value = tree;
}

PDESymTable::~PDESymTable() = default;

IDRecord* find_name(const SymTable& table, const BString& name) {
    return dynamic_cast<IDRecord*>(table.find(name, name.hash()));
}

IDRecord* add_operator(SymTable& table, const char* name, int op, int selector, int selector2,
                       int arg_counts, int list_form, int math_flag, int kind) {
    TRACE("SymTable::add_operator");
    // A name the script declared before the coordinate system was built
    // (no COORDINATES section yet): refused as the same name is after one.
    if (auto* declared = dynamic_cast<IDRecord*>(table.find(BString(name), BString(name).hash()));
        declared && declared->kind != Nullid && declared->kind != Literal &&
        declared->kind != Coordinate && !is_function_kind(declared->kind)) {
        const std::string message =
            std::string("The built-in function ") + name + " cannot be used here.";
        if (declared->value && declared->value->where.file) {
            Parse_Error(declared->value->where, message.c_str());
        }
        Parse_Error(message.c_str());
    }
    const std::string duplicate = std::string("DUPLICATE OPERATOR NAME ") + name + "\n";
    IDRecord* record = insert_new(table, name, duplicate.c_str());
    record->index = static_cast<uint16_t>(op);
    record->selector = static_cast<uint8_t>(selector);
    record->selector2 = static_cast<uint8_t>(selector2);
    record->arg_counts = static_cast<uint16_t>(arg_counts);
    record->list_form = static_cast<uint8_t>(list_form);
    record->math_flag = static_cast<uint8_t>(math_flag);
    record->kind = kind;
    return record;
}

IDRecord* add_builtin(SymTable& table, const char* name, double value) {
    TRACE("SymTable::add_builtin");
    IDRecord* record = insert_new(table, name, "DUPLICATE BUILTIN NAME");
    record->kind = Literal;
    record->value = new Tree(value);
    return record;
}

IDRecord* add_coordinate(SymTable& table, const char* name, int axis) {
    TRACE("SymTable::add_coordinate");
    const BString key(name);
    const uint32_t hash = key.hash();
    IDRecord* record = dynamic_cast<IDRecord*>(table.find(key, hash));
    if (!record) {
        if (table.find(key, hash)) Exec_Error("COORDINATE NAME HELD BY A FOREIGN NODE");
        record = new IDRecord(key, hash);
        table.insert(record);
    } else if (record->kind != Nullid) {
        const std::string message = std::string("Coordinate name '") + key.c_str() +
                                    "' Conflicts with use of the name as a " +
                                    id_kind_name(record->kind);
        Parse_Error(message.c_str());
    }
    record->kind = Coordinate;
    record->index = static_cast<uint16_t>(axis);
    record->selector = 0;
    record->selector2 = 0;
    record->set_value(nullptr);
    return record;
}

void add_constants(SymTable& table) {
    TRACE("SymTable::add_constants");
    add_builtin(table, "PI", 3.141592653589793);
}
