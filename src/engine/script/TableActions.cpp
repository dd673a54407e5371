// The TABLE and TABLEDEF statements: the table file is opened by its name or
// in the script's folder, its coordinates bound to script names, read into
// the run's tables, and the modifier applied to each table read.

#include <memory>
#include <string>

#include "control/PDEData.h"
#include "control/ScriptRun.h"
#include "control/TableFile.h"
#include "expr/Tree.h"
#include "runtime/ParseError.h"
#include "script/PDEParserActions.h"
#include "script/PDEParserData.h"
#include "script/Parameter.h"
#include "script/ScriptSymbols.h"

namespace {

/// Selector code of a name that a table depends on; 0 for any other kind.
int selector_code(const IDRecord* record) {
    if (!record) return 0;
    switch (record->kind) {
        case Coordinate:
            return record->index;
        case Variable:
            return record->index + 4;
        case Parameter:
            return record->index + 100;
        default:
            return 0;
    }
}

/// Ends the table statement: the reader and the TABULATE state are dropped,
/// so that the next statement (or the next parse) starts clean.
void drop_reader(PDEParserData& data) {
    data.table_reader.reset();
    data.tabulate_table = nullptr;
    data.tabulating = 0;
}

/// A new table in the run's list, with the reference its `tableval` leaf reads.
Table* new_table(PDEParserData& data, const BString& name, const TextLoc& where) {
    ScriptRun& run = data.run();
    PDEData& problem = run.problem_data();
    TableList& list = run.table_list();
    problem.tables = &list;
    Table* table = list.add(name.text ? name.text : "");
    table->place = where;
    if (problem.definitions) {
        std::vector<TableReference>& refs = problem.definitions->table_refs;
        if (refs.size() < static_cast<size_t>(table->number))
            refs.resize(static_cast<size_t>(table->number));
        refs[static_cast<size_t>(table->number - 1)].table = table;
    }
    return table;
}

Tree* table_leaf(const Table* table, const TextLoc& where) {
    Tree* leaf = new Tree(TreeOp::tableval, where);
    leaf->index = table->number;
    return leaf;
}

/// Opens the file of TABLE ( s or TABLEDEF ( s and makes its reader.
void open_table_file(PDEParserData& data, ParseValue* v) {
    drop_reader(data);
    ScriptRun& run = data.run();
    ParseValue& file = v[3];
    Table* table = new_table(data, file.text, file.loc);
    data.table_reader = std::make_unique<TableReader>(run.table_list(), table);
    TableReader& reader = *data.table_reader;
    reader.place = v[1].loc;
    SymTable* global = run.global_scope();
    reader.lookup = [&run, global](const BString& name, bool unset) -> int {
        if (!global) return -2;
        const IDRecord* record = find_name(*global, name);
        if (!record || record->kind == Nullid) {
            if (unset && name.compare_nocase(run.time_name()) == 0) {
                run.make_time_dependent();
                return 4;
            }
            return 0;
        }
        const int code = selector_code(record);
        return code != 0 || record->kind == Coordinate ? code : -1;
    };
    std::string path = file.text.text ? file.text.text : "";
    run.save_open_page(path.c_str());
    if (!reader.open(path.c_str())) {
        path = std::string(run.script_directory()) + path;
        table->name.assign(path.c_str());
        run.save_open_page(path.c_str());
        if (!reader.open(path.c_str())) {
            drop_reader(data);
            const std::string message = "Missing TABLE File " + path;
            Parse_Error(file.loc, message.c_str());
        }
    }
    v[1].tree = table_leaf(table, v[1].loc);
    v[1].integer = table->number;
}

/// The modifier's argument trees are the statement's; the tables keep no pointer to them.
void free_modifier(ParseValue* modifier) {
    if (!modifier) return;
    Free_Tree(&modifier->tree);
    Free_Tree(&modifier->tree2);
}

/// Reads the file into the reader's tables and applies the modifier to each.
void finish_table(PDEParserData& data, ParseValue* modifier) {
    if (!data.table_reader) Parse_Error("NO TABLE BEING READ");
    ScriptRun& run = data.run();
    TableReader& reader = *data.table_reader;
    try {
        reader.read();
        const int kind = modifier ? modifier->integer : Table::modifier_none;
        Tree* first = modifier ? modifier->tree : nullptr;
        Tree* second = modifier ? modifier->tree2 : nullptr;
        const bool staged =
            (first && run.stage_dependent(first)) || (second && run.stage_dependent(second));
        PDEData& problem = run.problem_data();
        for (const int32_t n : reader.tables) {
            Table* table = reader.list->get(n);
            if (table->dimension == 0) {
                const std::string message = std::string("Table <") +
                                            (table->name.text ? table->name.text : "") +
                                            "> Has NO DATA\nPlease EXIT Vantrel and repair it.";
                Parse_Error(table->place, message.c_str());
            }
            table->stage = staged ? 1 : 0;
            table->apply_modifiers(kind, first, second,
                                   [&run](Tree* t) { return run.evaluate(t); });
            if (problem.definitions &&
                static_cast<size_t>(n) <= problem.definitions->table_refs.size()) {
                TableReference& ref = problem.definitions->table_refs[static_cast<size_t>(n - 1)];
                for (int c = 0; c < 3; ++c)
                    ref.args[c] = static_cast<uint16_t>(table->dependencies[c]);
            }
        }
        // The argument trees stay with the statement and are freed with it.
        for (const int32_t n : reader.tables) {
            Table* table = reader.list->get(n);
            table->arguments[0] = table->arguments[1] = table->arguments[2] = nullptr;
        }
    } catch (...) {
        drop_reader(data);
        free_modifier(modifier);
        throw;
    }
    drop_reader(data);
    free_modifier(modifier);
}

}  // namespace

void PDEParserActions::start_table(PDEParserData& data, ParseValue* v) {
    open_table_file(data, v);
}

void PDEParserActions::tabledef1(PDEParserData& data, ParseValue* v) {
    open_table_file(data, v);
    // Each name that follows gets a leaf of its own; the statement keeps none.
    Free_Tree(&v[1].tree);
    // The names that follow are bound to the tables; the first to this one.
    v[1].index = 0;
}

void PDEParserActions::table_override(PDEParserData& data, ParseValue* v) {
    const int code = selector_code(v[3].ident);
    if (code == 0) {
        drop_reader(data);
        Parse_Error(v[3].loc, "Bad dependency selector");
    }
    if (!data.table_reader) return;
    for (int16_t& slot : data.table_reader->dependencies) {
        if (slot == 0) {
            slot = static_cast<int16_t>(code);
            break;
        }
    }
}

void PDEParserActions::file_name_expected(PDEParserData& data, ParseValue* v) {
    drop_reader(data);
    Parse_Error(v[3].loc, "File Name Expected");
}

void PDEParserActions::tabledef_names(PDEParserData& data, ParseValue* v) {
    if (!data.table_reader) Parse_Error(v[3].loc, "NO TABLE BEING READ");
    TableReader& reader = *data.table_reader;
    Table* table = reader.list->get(reader.tables.front());
    if (v[1].index > 0) {
        table = new_table(data, table->name, v[3].loc);
        reader.tables.push_back(table->number);
    } else {
        table->place = v[3].loc;
    }
    ++v[1].index;
    // $1 of the definition is slot 1 of a record pair (slot 0 is never read).
    ParseValue pair[2];
    ParseValue& name = pair[1];
    name.move_from(v[3]);
    ParseValue* w = pair;
    try {
        define_value(data, w, table_leaf(table, name.loc));
    } catch (...) {
        Free_Tree(&name.tree);
        drop_reader(data);
        throw;
    }
    Free_Tree(&name.tree);
}

void PDEParserActions::tableq(PDEParserData& data, ParseValue* v, bool modified) {
    ParseValue& ref = modified ? v[4] : v[3];
    finish_table(data, modified ? &v[3] : nullptr);
    Tree* leaf = ref.tree;
    ref.tree = nullptr;
    define_value(data, v, leaf);
}

void PDEParserActions::process_tabledef(PDEParserData& data, ParseValue* v, bool modified) {
    finish_table(data, modified ? &v[2] : nullptr);
}

void PDEParserActions::smoothmod(PDEParserData&, ParseValue* v, bool two) {
    v[1].integer = Table::modifier_smooth;
    v[1].tree = v[3].tree;
    v[3].tree = nullptr;
    if (two) {
        v[1].tree2 = v[5].tree;
        v[5].tree = nullptr;
    }
}

void PDEParserActions::block_mod(PDEParserData&, ParseValue* v, bool width) {
    v[1].integer = Table::modifier_block;
    if (width) {
        v[1].tree = v[3].tree;
        v[3].tree = nullptr;
    } else {
        v[1].tree = new Tree(v[1].loc, 0.1);
    }
}

void PDEParserActions::spline_mod(PDEParserData&, ParseValue* v) {
    v[1].integer = Table::modifier_spline;
}
