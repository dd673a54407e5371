// The TABLE and TABLEDEF statements: the table file is opened by its name or
// in the script's folder, its coordinates bound to script names, read into
// the run's tables, and the modifier applied to each table read.

#include <memory>
#include <string>
#include <vector>

#include "control/PDEData.h"
#include "script/ScriptRun.h"
#include "control/TableFile.h"
#include "expr/Modifier.h"
#include "expr/Tree.h"
#include "runtime/ErrorEntries.h"
#include "runtime/ParseError.h"
#include "script/PDEParserActions.h"
#include "script/PDEParserData.h"
#include "expr/Parameter.h"
#include "expr/ScriptSymbols.h"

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
    if (data.tabulating) data.close_range_scope();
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

/// The table's dependency codes become the codes its `tableval` leaf reads.
void record_uses(PDEData& problem, const Table& table) {
    if (!problem.definitions) return;
    std::vector<TableReference>& refs = problem.definitions->table_refs;
    if (table.number < 1 || static_cast<size_t>(table.number) > refs.size()) return;
    TableReference& ref = refs[static_cast<size_t>(table.number - 1)];
    for (int c = 0; c < 3; ++c) ref.args[c] = static_cast<uint16_t>(table.dependencies[c]);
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
            record_uses(problem, *table);
        }
        // The argument trees stay with the statement and are freed with it; a
        // staged table keeps copies for the stages to come.
        if (staged) {
            for (const int32_t n : reader.tables)
                reader.list->get(n)->keep_arguments(first, second);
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

// ---------------------------------------------------------------------------
// TABULATE: a table computed on a grid of coordinate values, or given by a
// LIST of values. The coordinate names live in the statement's own scope as
// tabulation arguments while the expression is read.

namespace {

/// A tabulated table above this many values could not be held.
constexpr double most_tabulated_values = 1073741824.0;

/// The table of the TABULATE statement being read.
Table& tabulated(PDEParserData& data) {
    if (!data.table_reader || !data.tabulate_table) Parse_Error("NO TABULATE BEING READ");
    return *data.tabulate_table;
}

/// Runs a step of a table statement; any error first ends the statement.
template <class Step>
void guarded(PDEParserData& data, Step&& step) {
    try {
        step();
    } catch (...) {
        drop_reader(data);
        throw;
    }
}

/// The values of a range's value list, made constant in order; the list's
/// trees are freed.
void constant_values(PDEParserData& data, ParseValue& list, DVector& out) {
    Free_Tree(&list.tree);  // a copy of the last value
    out.resize(0, list.trees.count);
    for (int k = 1; k <= list.trees.count; ++k) {
        Tree*& t = list.trees[k];
        const TextLoc where = t && t->where.line ? t->where : list.loc;
        out.push(data.constize(t, where, false));
    }
}

/// The constant values of the elements of the array `array` names.
void array_values_of(PDEData& problem, PDEParserData& data, const ParseValue& array, DVector& out) {
    const IDRecord* name = array.ident;
    if (!name || name->kind != ArrayName || !problem.definitions)
        Parse_Error(array.loc, "Invalid ARRAY Identifier");
    const treeVECTOR* elements = problem.definitions->elements_in(name->index, 0);
    const int n = elements ? elements->count : 0;
    out.resize(0, n);
    for (int k = 1; k <= n; ++k) {
        double value = 0;
        if (!data.if_constant((*elements)[k], value))
            Parse_Error(array.loc, "A Constant value is required");
        out.push(value);
    }
}

/// The last step of every TABULATE form: the scope popped, the modifier
/// applied, the reader ended.
void finish_tabulate(PDEParserData& data, ParseValue* modifier, Table& table) {
    ScriptRun& run = data.run();
    data.close_range_scope();
    const int kind = modifier ? modifier->integer : Table::modifier_none;
    Tree* first = modifier ? modifier->tree : nullptr;
    Tree* second = modifier ? modifier->tree2 : nullptr;
    table.stage =
        (first && run.stage_dependent(first)) || (second && run.stage_dependent(second)) ? 1 : 0;
    table.apply_modifiers(kind, first, second, [&run](Tree* t) { return run.evaluate(t); });
    if (table.stage) table.keep_arguments(first, second);
    record_uses(run.problem_data(), table);
    free_modifier(modifier);
    drop_reader(data);
}

/// Points of the table along each coordinate, 1 beyond its dimension; a
/// grid too large to hold is refused at the statement.
void grid_size(const Table& table, const TextLoc& where, int n[3]) {
    double product = 1;
    for (int c = 0; c < 3; ++c) {
        n[c] = c < table.dimension ? table.points(c) : 1;
        product *= n[c];
    }
    if (product > most_tabulated_values) Parse_Error(where, "TABLE has too many data values");
}

}  // namespace

void PDEParserData::tabulation_arg(ParseValue& name) {
    IDRecord* read = name.ident;
    if (!read) undefined_name(name);
    if (tabulating) {
        Table& table = tabulated(*this);
        if (tab_count >= 3) Parse_Error(name.loc, "TABULATE takes at most three coordinates");
        if (read->kind == Nullid) {
            Parse_Error(name.loc,
                        "Surrogate TABLE coordinates must be known names\n"
                        "(In order that value may later be computed.)");
        }
        const int code = selector_code(read);
        if (code == 0) Parse_Error(name.loc, "Bad dependency selector");
        for (int16_t& slot : table.dependencies) {
            if (slot == 0) {
                slot = static_cast<int16_t>(code);
                break;
            }
        }
    }
    if (!scopes || scopes->top < 1 || range_scope < 1) uncle("NO SCOPE FOR A TABLE COORDINATE");
    SymTable& scope = *scopes->scopes[scopes->top];
    if (find_name(scope, read->name)) Parse_Error(name.loc, "Duplicate Table Coordinate Name");
    if (tab_count >= 3) uncle("TOO MANY TABLE COORDINATES");
    auto* symbol = new IDRecord(read->name, read->hash);
    scope.insert(symbol);
    const int n = ++tab_count;
    tab_names[n] = read;
    tab_symbols[n] = symbol;
    symbol->kind = FunctionArgument;
    symbol->index = static_cast<uint16_t>(16 * Modifier::table_function + n);
}

void PDEParserData::close_range_scope() {
    if (range_scope >= 1 && scopes) {
        while (scopes->top >= range_scope) {
            forget_names(*scopes->scopes[scopes->top]);
            scopes->unnest();
        }
    }
    range_scope = 0;
}

void PDEParserData::process_tabulate(ParseValue* modifier, ParseValue& value, Tree* expression) {
    // The expression is the statement's; it is freed on every exit.
    struct Owned {
        Tree*& tree;
        ~Owned() { Free_Tree(&tree); }
    } owned{expression};
    Table& table = tabulated(*this);
    // The grammar lets the coordinates be left out; there is no grid then.
    if (table.dimension < 1) Parse_Error(value.loc, "TABULATE needs at least one coordinate");
    ScriptRun& r = run();
    // The analyser's evaluator outlives this action in the thread's pool:
    // it is given the problem's own lasting slot.
    PDEData& problem = r.problem_data();
    Modifier analyser(problem.handle ? problem.handle : problem.metric.problem, 0, 0);
    expression = analyser.intercept_params(expression, tab_names + 1, table.dimension);
    int n[3];
    grid_size(table, value.loc, n);
    const int dimension = table.dimension;
    std::vector<double> values;
    values.reserve(static_cast<size_t>(n[0]) * n[1] * n[2]);
    double at[3] = {0, 0, 0};
    // The first coordinate runs fastest: rows along x, one per y, planes by z.
    for (int k = 0; k < n[2]; ++k) {
        if (dimension >= 3) at[2] = table.coordinates[2][static_cast<size_t>(k)];
        for (int j = 0; j < n[1]; ++j) {
            if (dimension >= 2) at[1] = table.coordinates[1][static_cast<size_t>(j)];
            for (int i = 0; i < n[0]; ++i) {
                at[0] = table.coordinates[0][static_cast<size_t>(i)];
                values.push_back(r.evaluate_arguments(expression, at, dimension));
            }
        }
    }
    table.data = std::move(values);
    finish_tabulate(*this, modifier, table);
}

void PDEParserData::process_tabulatelist(ParseValue* modifier, ParseValue&, ParseValue& list) {
    Table& table = tabulated(*this);
    if (table.dimension != 1)
        Parse_Error(list.loc, "Data dimensionality does not match declaration.");
    if (list.trees.count != table.points(0)) Parse_Error(list.loc, "Wrong number of entries.");
    DVector given;
    constant_values(*this, list, given);
    table.data.assign(given.data + 1, given.data + 1 + given.length);
    finish_tabulate(*this, modifier, table);
}

void PDEParserData::process_tabulategrid(ParseValue* modifier, ParseValue&, ParseValue& rows) {
    Table& table = tabulated(*this);
    if (table.dimension != 2)
        Parse_Error(rows.loc, "Data dimensionality does not match declaration.");
    const int nx = table.points(0), ny = table.points(1);
    if (rows.tree_rows.count != ny) Parse_Error(rows.loc, "Wrong number of entries.");
    for (int j = 1; j <= ny; ++j) {
        if (rows.tree_rows[j].count != nx) Parse_Error(rows.loc, "Wrong number of entries.");
    }
    std::vector<double> values;
    values.reserve(static_cast<size_t>(nx) * ny);
    for (int j = 1; j <= ny; ++j) {
        treeVECTOR& row = rows.tree_rows[j];
        for (int i = 1; i <= nx; ++i) {
            Tree*& t = row[i];
            const TextLoc where = t && t->where.line ? t->where : rows.loc;
            values.push_back(constize(t, where, false));
        }
    }
    table.data = std::move(values);
    finish_tabulate(*this, modifier, table);
}

void PDEParserActions::start_tabulate(PDEParserData& data, ParseValue* v) {
    drop_reader(data);
    ScriptRun& run = data.run();
    Table* table = new_table(data, BString("Internal"), v[1].loc);
    data.table_reader = std::make_unique<TableReader>(run.table_list(), table);
    data.table_reader->place = v[1].loc;
    data.tabulate_table = table;
    v[1].tree = table_leaf(table, v[1].loc);
    v[1].integer = table->number;
    data.scopes->nest();
    data.range_scope = data.scopes->top;
    data.tab_count = 0;
    for (int k = 0; k < 4; ++k) data.tab_names[k] = data.tab_symbols[k] = nullptr;
    data.tabulating = 1;
}

void PDEParserActions::coordrange_list(PDEParserData& data, ParseValue* v) {
    guarded(data, [&] {
        data.tabulation_arg(v[1]);
        constant_values(data, v[3], v[1].reals1);
    });
}

void PDEParserActions::coordrange_array_map(PDEParserData& data, ParseValue* v) {
    guarded(data, [&] {
        data.tabulation_arg(v[1]);
        array_values_of(data.run().problem_data(), data, v[3], v[1].reals1);
    });
}

void PDEParserActions::coordrange_array(PDEParserData& data, ParseValue* v) {
    guarded(data, [&] {
        // The values are those of the array the name stood for when read.
        ParseValue array;
        array.ident = v[1].ident;
        array.loc = v[1].loc;
        data.tabulation_arg(v[1]);
        array_values_of(data.run().problem_data(), data, array, v[1].reals1);
    });
}

void PDEParserActions::start_tabulate_vs(PDEParserData& data, ParseValue* v) {
    guarded(data, [&] {
        Table& table = tabulated(data);
        const DVector& values = v[3].reals1;
        ++table.dimension;
        // Interpolation and spline fits need an interval on every coordinate.
        if (values.length < 2)
            Parse_Error(v[3].loc, "TABULATE needs at least two values per coordinate");
        for (int k = 2; k <= values.length; ++k) {
            if (!(values[k] > values[k - 1]))
                Parse_Error(v[3].loc, "Table Coordinates must be ascending");
        }
        std::vector<double>& axis = table.coordinates[table.dimension - 1];
        axis.assign(values.data + 1, values.data + 1 + values.length);
    });
}

void PDEParserActions::assign_tabulate(PDEParserData& data, ParseValue* v, bool modified) {
    ParseValue& ref = modified ? v[4] : v[3];
    ParseValue& expression = modified ? v[6] : v[5];
    ParseValue* modifier = modified ? &v[3] : nullptr;
    Tree* e = expression.tree;
    expression.tree = nullptr;
    guarded(data, [&] {
        try {
            data.process_tabulate(modifier, ref, e);
        } catch (...) {
            free_modifier(modifier);
            throw;
        }
    });
    Tree* leaf = ref.tree;
    ref.tree = nullptr;
    define_value(data, v, leaf);
}

namespace {

/// The LIST and LIST-of-rows forms of TABULATE: the values given by the
/// record after the name (`process` reads them), then the definition.
void assign_tabulated_values(PDEParserData& data, ParseValue* v, bool modified,
                             void (PDEParserData::*process)(ParseValue*, ParseValue&,
                                                            ParseValue&)) {
    ParseValue& ref = modified ? v[4] : v[3];
    ParseValue* modifier = modified ? &v[3] : nullptr;
    guarded(data, [&] {
        try {
            (data.*process)(modifier, ref, modified ? v[8] : v[7]);
        } catch (...) {
            free_modifier(modifier);
            throw;
        }
    });
    Tree* leaf = ref.tree;
    ref.tree = nullptr;
    PDEParserActions::define_value(data, v, leaf);
}

}  // namespace

void PDEParserActions::assign_tabulatelist(PDEParserData& data, ParseValue* v, bool modified) {
    assign_tabulated_values(data, v, modified, &PDEParserData::process_tabulatelist);
}

void PDEParserActions::assign_tabulategrid(PDEParserData& data, ParseValue* v, bool modified) {
    assign_tabulated_values(data, v, modified, &PDEParserData::process_tabulategrid);
}
