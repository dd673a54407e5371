// The DEFINITIONS actions: bare names, definitions by an expression, ON/OFF,
// a string, a point or a cascade, user functions with their arguments, and
// STAGED values. Each records the name in the problem's parameter table and
// the symbol scopes.
#include <algorithm>
#include <cmath>
#include <string>

#include "host/GlobalData.h"
#include "control/PDEData.h"
#include "script/ScriptRun.h"
#include "expr/Tree.h"
#include "runtime/ErrorEntries.h"
#include "runtime/ParseError.h"
#include "runtime/SymTable.h"
#include "runtime/TraceStack.h"
#include "script/PDEParser.h"
#include "script/PDEParserActions.h"
#include "script/PDEParserData.h"
#include "expr/Parameter.h"
#include "script/ParseValue.h"
#include "expr/ScriptSymbols.h"
#include "script/ActionHelpers.h"

using script_actions::take;

namespace {

/// Form of a definition a cascade reads from the result's `integer`.
constexpr int form_expression = 0;
// A point carries more than its tree: define_cascade also copies the three coordinates and
// value_kind when it finds this form.
constexpr int form_point = 1;
constexpr int form_string = 2;
/// A STAGED range may not produce more values than this: a step far smaller
/// than its range would otherwise fill memory.
constexpr int most_staged_values = 10000;

// The word class is needed in this signature because Parameter is also the name of a record kind,
// as in record->kind = Parameter. The elaborated form picks the table type.
class Parameter& table_of(PDEData& problem) {
    if (!problem.definitions) uncle("NO PARAMETER TABLE FOR THE SCRIPT");
    return *problem.definitions;
}

// Scopes are counted from 1, so a top of 0 means that none is open.
SymTable& innermost(PDEParserData& data) {
    if (!data.scopes || data.scopes->top < 1) uncle("NO SCOPE FOR A DEFINITION");
    return *data.scopes->scopes[data.scopes->top];
}

SymTable& outermost(PDEParserData& data) {
    SymTable* global = data.run().global_scope();
    if (!global) uncle("NO GLOBAL SCOPE FOR A DEFINITION");
    return *global;
}

/// The name's record in the outermost scope, else the record the lexer gave.
IDRecord* look_up(PDEParserData& data, ParseValue& name) {
    if (!name.ident) uncle("DEFINITION WITHOUT A NAME");
    // The outer record wins because a name met inside a nested scope may have come from the lexer
    // as a fresh record, although DEFINITIONS already knows it. Callers read a kind of Nullid in
    // the result as "not yet defined".
    IDRecord* outer = find_name(outermost(data), name.ident->name);
    return outer ? outer : name.ident;
}

/// The name was redefined on the command line ("-param name=value").
bool redefined_on_command_line(const IDRecord& name) {
    const BStringVector& names = global_data().parameter_names;
    // The names count from 1 and are compared without regard to case, so a command line "-param
    // Width=3" also matches WIDTH in the script.
    for (int k = 1; k <= names.count; ++k) {
        if (name.name.compare_nocase(names[k]) == 0) return true;
    }
    return false;
}

/// Enters a new name in the scope of declarations and adds it to the table.
int enter_parameter(PDEParserData& data, ParseValue& name, IDRecord*& record) {
    // The record is passed by reference and replaced by the one entered in the scope. The caller
    // must still set its kind and index from the returned table number; until then it reads as
    // undefined.
    record = data.enter_name(data.definition_scope(), record);
    name.ident = record;
    return table_of(data.run().problem_data()).add(record);
}

[[noreturn]] void already_defined(ParseValue* v, int first, int last, const TextLoc& where) {
    // The trees go first because Parse_Error does not come back. The positions first to last are
    // the grammar values that still own one.
    for (int k = first; k <= last; ++k) Free_Tree(&v[k].tree);
    Parse_Error(where, "Name has already been defined");
}

void remove_declared(PDEData& problem, int number) {
    auto& list = problem.declared_params;
    // A number that is not in the list leaves it unchanged, so callers need not test for it.
    list.erase(std::remove(list.begin(), list.end(), number), list.end());
}

/// The steps every expression definition shares: N at $1 defined by the
/// tree (taken), in DEFINITIONS or in a region or layer block.
void define_expression(PDEParserData& data, ParseValue* v, Tree* tree) {
    TRACE("PDEParserActions::define_parameter");
    // The tree belongs to this function from here on: each path hands it to the table or the
    // material list, or frees it before reporting an error.
    ScriptRun& run = data.run();
    PDEData& problem = run.problem_data();
    class Parameter& table = table_of(problem);
    ParseValue& name = v[1];
    IDRecord* record = look_up(data, name);

    run.classify_value(tree);
    // The region is set before simplify runs, so that the tree is worked on for the block it was
    // written in.
    run.set_analysis_region(data.current_region);
    tree = run.simplify(tree);
    run.classify_value(tree);
    // The class kept is that of the simplified tree, since simplify returns the tree to be used
    // from then on.
    const int value_class = run.classify_value(tree);

    // Inside a material block the tree is stored with the material and the result is already
    // filled in, so none of the region or DEFINITIONS steps may follow.
    if (data.material_define(name, tree)) return;
    if (data.current_region != 0) {
        if (record->kind == Nullid) {
            data.regional_select(name, record, tree);
            data.undefined_name(record, name.loc);
        }
        // A region or layer may redefine a plain parameter. Names holding arrays or matrices have
        // the kinds ArrayName and MatrixName, and functions FunctionParameter, so they are refused
        // here.
        if (record->kind != Parameter) {
            Free_Tree(&tree);
            Parse_Error(name.loc, "This name cannot be redefined");
        }
        // The table is handed the tree itself, so the record's own copy has to be made beforehand.
        // A nonzero result from define is reported as a repeated definition for this region and
        // layer.
        Tree* kept = Tree::copy(tree);
        if (table.define(record->index, data.current_region, data.current_layer, tree) != 0) {
            Free_Tree(&kept);
            Parse_Error(name.loc, "Name has already been defined");
        }
        record->set_value(kept);
    } else {
        if (record->kind != Nullid && redefined_on_command_line(*record)) {
            // The command line's definition stands; a cascade reads it.
            Free_Tree(&tree);
            // Region 0 holds the default definition, the one the command line has already entered.
            const Tree* present = record->kind == Parameter ? table.get(record->index, 0) : nullptr;
            name.ident = record;
            name.tree = Tree::copy(present);
            name.integer = form_expression;
            return;
        }
        int number = 0;
        if (record->kind != Nullid) {
            const Tree* present =
                record->kind == Parameter ? table.record(record->index).definition : nullptr;
            // An existing name may be defined here if it is a parameter whose definition is
            // missing or undef, as declare_name leaves it. With "N", "N = 5", "N = 6" in turn, the
            // second fills the number reserved by the first, and the third finds a constant and
            // fails.
            if (record->kind != Parameter || (present && present->op != TreeOp::undef)) {
                Free_Tree(&tree);
                Parse_Error(name.loc, "Name has already been defined");
            }
            number = record->index;
            // The name now has a default value, so it leaves the list of names that were declared
            // without one.
            remove_declared(problem, number);
        } else {
            number = enter_parameter(data, name, record);
        }
        table.record(number).value_class = value_class;
        // Value class 4 makes the name an array and 5 a matrix; other classes leave it a
        // parameter. Later tests on kind, such as the one for regional redefinition, depend on
        // this choice.
        record->kind = value_class == 4 ? ArrayName : value_class == 5 ? MatrixName : Parameter;
        record->index = static_cast<uint16_t>(number);
        // Once the search runs, a parameter it varies holds the trial value
        // from its first definition on, so that what the script reads before
        // the MINIMIZE or MAXIMIZE statement (the domain) follows the search.
        const OptimizerRecord& optimizer = problem.optimizer;
        if (const int slot = optimizer.started ? optimizer.slot_of(number) : 0) {
            // The location is read before the tree is freed, because it lies inside the tree.
            const TextLoc where = tree ? tree->where : name.loc;
            Free_Tree(&tree);
            tree = new Tree(where, optimizer.values[slot]);
        }
        // The copy for the record comes before define, which is given the original.
        record->set_value(Tree::copy(tree));
        table.define(number, 0, 0, tree);
    }
    name.ident = record;
    // The name's result carries its own copy of the value. In "A = B = 5" the inner definition is
    // reduced first, and define_cascade reads this tree to define A.
    name.tree = Tree::copy(record->value);
    name.integer = form_expression;
}

}  // namespace

bool PDEParserData::material_define(ParseValue& name, Tree*& tree) {
    TRACE("PDEParserData::material_define");
    // Returning false leaves the tree with the caller, which goes on with the ordinary definition.
    // Returning true means the tree has been taken over.
    if (!material_mode || current_material < 1) return false;
    PDEData& problem = run().problem_data();
    class Parameter& table = table_of(problem);
    IDRecord* record = look_up(*this, name);
    // Materials are numbered from 1, the vectors from 0.
    auto& params = material_params[static_cast<size_t>(current_material - 1)];
    if (record->kind == Nullid) {
        // First seen in a material: every region must then define it.
        const int number = enter_parameter(*this, name, record);
        record->kind = Parameter;
        record->index = static_cast<uint16_t>(number);
        record->set_value(new Tree(TreeOp::undef, name.loc));
        table.record(number).value_class = 9;
        table.define(number, 0, 0, new Tree(TreeOp::undef, name.loc));
        problem.declared_params.push_back(number);
    } else if (record->kind != Parameter ||
               std::find(params.begin(), params.end(), record->index) != params.end()) {
        Free_Tree(&tree);
        Parse_Error(name.loc, "Name has already been defined");
    }
    // The two lists are filled together: entry i of material_params names the parameter that entry
    // i of material_trees defines. Two materials may both define one parameter, but a second
    // definition within the same material was refused above.
    params.push_back(record->index);
    material_trees[static_cast<size_t>(current_material - 1)].push_back(tree);
    name.ident = record;
    name.tree = Tree::copy(tree);
    name.integer = form_expression;
    // The material list now owns the tree, so the caller's pointer is cleared to keep it from
    // being used or freed twice.
    tree = nullptr;
    return true;
}

namespace {

/// A string definition of N at $1 with the text (taken).
void define_text(PDEParserData& data, ParseValue* v, BString& text, const TextLoc& where) {
    TRACE("PDEParserActions::define_string");
    ParseValue& name = v[1];
    // Strings have no regional form: they are entered for region 0 and layer 0, and a region block
    // is refused before anything is recorded.
    if (data.current_region != 0) {
        Parse_Error(where, "This definition must appear in the DEFINITIONS section");
    }
    IDRecord* record = look_up(data, name);
    if (record->kind != Nullid) {
        // As for expressions, a name given on the command line keeps that value.
        if (redefined_on_command_line(*record)) {
            name.ident = record;
            data.run().parameter_text(record->index, name.text);
            name.integer = form_string;
            return;
        }
        Parse_Error(name.loc, "Name has already been defined");
    }
    const int number = enter_parameter(data, name, record);
    class Parameter& table = table_of(data.run().problem_data());
    // The copy is made before keep_text takes the text over. It becomes name.text, which an
    // enclosing cascade needs to define its own name.
    BString copy(text);
    Tree* leaf = new Tree(TreeOp::treestring, data.keep_text(text));
    leaf->where = where;
    record->kind = Parameter;
    record->index = static_cast<uint16_t>(number);
    record->set_value(Tree::copy(leaf));
    table.record(number).value_class = 7;
    table.define(number, 0, 0, leaf);
    name.tree = Tree::copy(leaf);
    name.text.take(copy);
    name.integer = form_string;
    name.value_kind = 7;
}

/// A point definition of N at $1 with the point record.
void define_point_value(PDEParserData& data, ParseValue* v, ParseValue& point, bool movable) {
    TRACE("PDEParserActions::define_point");
    ParseValue& name = v[1];
    if (data.current_region != 0) {
        // The point's tree is still owned by the grammar value here, so each refusal frees it
        // before the error.
        Free_Tree(&point.tree);
        Parse_Error(point.loc, "This definition must appear in the DEFINITIONS section");
    }
    IDRecord* record = look_up(data, name);
    if (record->kind != Nullid) {
        Free_Tree(&point.tree);
        Parse_Error(name.loc, "Name has already been defined");
    }
    Tree* tree = take(point);
    if (!tree) Parse_Error(point.loc, "BAD DEFINITION");
    const int number = enter_parameter(data, name, record);
    class Parameter& table = table_of(data.run().problem_data());
    record->kind = Parameter;
    record->index = static_cast<uint16_t>(number);
    // The point's value_kind is kept in the record as its size and also in the result, so that a
    // cascaded name gets the same one.
    record->size = point.value_kind;
    record->set_value(Tree::copy(tree));
    ParameterRecord& entry = table.record(number);
    entry.value_class = 8;
    // The flag tells the two point forms apart: define_movable_point sets it and define_point and
    // cascades clear it.
    entry.movable = movable ? 1 : 0;
    table.define(number, 0, 0, tree);
    name.tree = Tree::copy(tree);
    name.value_kind = point.value_kind;
    // The coordinates travel beside the tree, because a cascade rebuilds its point from this
    // result and not from the table.
    for (int k = 0; k < 3; ++k) name.point[k] = point.point[k];
    name.index = number;
    name.integer = form_point;
}

/// The constant tree of ON (1) or OFF (0) for the record of <onoff>.
Tree* onoff_tree(const ParseValue& value) {
    // The result is a new tree in both cases, so the caller still has to free value.tree. Without
    // a tree, the text "on" in any case gives 1.0 and other text gives 0.0.
    if (value.tree) return Tree::copy(value.tree);
    return new Tree(value.loc, value.text.compare_nocase("ON") == 0 ? 1.0 : 0.0);
}

}  // namespace

// ---------------------------------------------------------------------------
// DEFINITIONS header and bare names.

void PDEParserActions::definitions_header(PDEParserData& data, ParseValue*) {
    TRACE("PDEParserActions::definitions_header");
    data.build_coords();
    // Region 0 stands for the default definitions. The actions below test it to tell the
    // DEFINITIONS section from a region block.
    data.current_region = 0;
    data.run().set_analysis_region(0);
    data.section = ScriptSection::definitions;
    // Each text goes in front of the ones before it, so the last given is
    // read first. Each ends in a line break: run together, "B=x" and "A=5"
    // would read as B = XA = 5.
    const BStringVector& texts = global_data().parameter_definitions;
    for (int k = 1; k <= texts.count; ++k) {
        std::string text(texts[k].c_str());
        text += '\n';
        data.text_prelude(text.c_str());
    }
}

void PDEParserActions::declare_name(PDEParserData& data, ParseValue* v) {
    TRACE("PDEParserActions::declare_name");
    ParseValue& name = v[1];
    IDRecord* record = look_up(data, name);
    if (record->kind != Nullid) {
        // A bare name that the command line has defined keeps its value; marking it undef here
        // would lose it.
        if (redefined_on_command_line(*record)) return;
        Parse_Error(name.loc, "Name has already been defined");
    }
    if (data.current_region != 0) {
        Parse_Error(name.loc, "Only redefinitions of known names\ncan appear here.");
    }
    PDEData& problem = data.run().problem_data();
    const int number = enter_parameter(data, name, record);
    record->kind = Parameter;
    record->index = static_cast<uint16_t>(number);
    // The record and the table each get an undef tree of their own, since each owns what it is
    // given. The name also joins declared_params until an expression or the optimiser gives it a
    // value.
    record->set_value(new Tree(TreeOp::undef, name.loc));
    class Parameter& table = table_of(problem);
    table.record(number).value_class = 9;
    table.define(number, 0, 0, new Tree(TreeOp::undef, name.loc));
    problem.declared_params.push_back(number);
}

void PDEParserActions::define_value(PDEParserData& data, ParseValue* v, Tree* tree) {
    define_expression(data, v, tree);
}

void PDEParserActions::define_parameter(PDEParserData& data, ParseValue* v) {
    define_expression(data, v, take(v[3]));
}

void PDEParserActions::define_onoff(PDEParserData& data, ParseValue* v) {
    Tree* tree = onoff_tree(v[3]);
    // onoff_tree has returned a separate tree, so the parsed one is freed before the definition,
    // which may leave through an error.
    Free_Tree(&v[3].tree);
    define_expression(data, v, tree);
}

void PDEParserActions::define_flag(PDEParserData& data, ParseValue* v) {
    // A flag given by its name alone gets the value 1, the same as ON.
    define_expression(data, v, new Tree(v[1].loc, 1.0));
}

void PDEParserActions::define_string(PDEParserData& data, ParseValue* v, int at) {
    define_text(data, v, v[at].text, v[at].loc);
}

void PDEParserActions::define_directory(PDEParserData& data, ParseValue* v) {
    // Grammar values count from 1 and current_directory writes its result to element 1, so the
    // array has two elements and element 0 stays unused.
    ParseValue folder[2];
    current_directory(data, folder);
    define_text(data, v, folder[1].text, v[3].loc);
}

void PDEParserActions::define_point(PDEParserData& data, ParseValue* v) {
    define_point_value(data, v, v[4], false);
}

void PDEParserActions::define_movable_point(PDEParserData& data, ParseValue* v) {
    // This form has one symbol more than the fixed point, so the point stands at position 5
    // instead of 4.
    define_point_value(data, v, v[5], true);
}

void PDEParserActions::define_cascade(PDEParserData& data, ParseValue* v) {
    TRACE("PDEParserActions::define_cascade");
    ParseValue& inner = v[3];
    // An inner definition that left no tree gets -1 and so falls to the default, whatever form its
    // integer claims.
    switch (inner.tree ? inner.integer : -1) {
        case form_expression:
            // The outer name gets a copy, because the inner tree stays with v[3] until it is freed
            // at the end.
            define_expression(data, v, Tree::copy(inner.tree));
            break;
        case form_point: {
            // A separate value is built because define_point_value takes the tree out of the point
            // it is given.
            ParseValue point;
            point.tree = Tree::copy(inner.tree);
            point.loc = inner.loc;
            point.value_kind = inner.value_kind;
            for (int k = 0; k < 3; ++k) point.point[k] = inner.point[k];
            define_point_value(data, v, point, false);
            break;
        }
        case form_string: {
            // N receives a copy of M's text; M's tree has taken over the text.
            BString text(inner.text);
            define_text(data, v, text, inner.loc);
            break;
        }
        default:
            Free_Tree(&inner.tree);
            Parse_Error(inner.loc, "This definition cannot be cascaded.");
    }
    Free_Tree(&inner.tree);
}

void PDEParserActions::redefine_builtin(PDEParserData&, ParseValue* v) {
    Free_Tree(&v[3].tree);
    Parse_Error(v[1].loc, "Attempting to redefine a built-in function name.");
}

// ---------------------------------------------------------------------------
// User functions.

void PDEParserActions::function_name(PDEParserData& data, ParseValue* v) {
    TRACE("PDEParserActions::function_name");
    ParseValue& name = v[1];
    PDEData& problem = data.run().problem_data();
    IDRecord* record = look_up(data, name);
    int number = 0;
    if (data.current_region == 0) {
        if (record->kind != Nullid) Parse_Error(name.loc, "Name has already been defined");
        number = enter_parameter(data, name, record);
        record->kind = FunctionParameter;
        record->index = static_cast<uint16_t>(number);
        problem.func_names.append(record->name.c_str());
        // func_names, func_arg_names and func_params share positions. The resize adds an empty
        // argument list for the new function, which function_argument then fills.
        problem.func_arg_names.resize(static_cast<size_t>(problem.func_names.count));
        problem.func_params.push_back(number);
    } else {
        if (record->kind == Nullid) data.undefined_name(record, name.loc);
        // A region may give a known function another body but cannot turn a parameter or an array
        // into a function.
        if (record->kind != FunctionParameter) {
            Parse_Error(name.loc, "This name cannot be redefined");
        }
        number = record->index;
        name.ident = record;
    }
    // The number goes to function_argument and function_body through this field of v[1].
    name.integer = number;
    // Argument names are looked up only in the function's own scope.
    data.scopes->nest();
    // The floor is set after nest, so that it points at the new scope. An argument may thus have
    // the name of a global parameter without being taken for it.
    data.scopes->floor = data.scopes->top;
    data.arg_count = 0;
    data.in_function_header = true;
}

void PDEParserActions::function_argument(PDEParserData& data, ParseValue* v, int at) {
    TRACE("PDEParserActions::function_argument");
    ParseValue& argument = v[at];
    IDRecord* record = argument.ident;
    if (!record || record->kind != Nullid) {
        Parse_Error(argument.loc, "Name has already been defined");
    }
    // A name already in the function's scope means the same argument was written twice.
    if (find_name(innermost(data), record->name)) {
        Parse_Error(argument.loc, "Name has already been defined");
    }
    if (data.arg_count >= 10) Parse_Error(argument.loc, "Too many Function arguments");
    record = data.enter_name(innermost(data), record);
    argument.ident = record;
    const int position = ++data.arg_count;
    data.func_args[position] = record;
    const int function = v[1].integer;
    record->kind = FunctionArgument;
    // The index packs the function number and the position: argument 2 of function 3 gives 3 * 16
    // + 2 = 50. Positions run from 1 to 10, so they fit in the low four bits.
    record->index = static_cast<uint16_t>(function * 16 + position);
    PDEData& problem = data.run().problem_data();
    const auto slot = std::find(problem.func_params.begin(), problem.func_params.end(), function);
    if (slot != problem.func_params.end()) {
        problem.func_arg_names[static_cast<size_t>(slot - problem.func_params.begin())].push_back(
            record->name);
    }
}

void PDEParserActions::function_header(PDEParserData& data, ParseValue* v) {
    if (v[1].ident) v[1].ident->selector = static_cast<uint8_t>(data.arg_count);
    // With the floor back at 0, the body can see the names outside the function as well as its
    // arguments.
    data.scopes->floor = 0;
}

void PDEParserActions::function_body(PDEParserData& data, ParseValue* v) {
    TRACE("PDEParserActions::function_body");
    const int number = v[1].integer;
    Tree* body = take(v[3]);
    if (number <= 0) {
        Free_Tree(&body);
        Parse_Error(v[1].loc, "BAD DEFINITION");
    }
    ScriptRun& run = data.run();
    run.set_analysis_region(data.current_region);
    body = run.simplify(body);
    run.classify_value(body);
    IDRecord* function = v[1].ident;
    const int n = data.arg_count;
    if (function) {
        // The argument count is stored as one bit: three arguments set bit 2, which is the value
        // 4, and no arguments leave 0.
        function->arg_counts = static_cast<uint16_t>(n >= 1 ? 1u << (n - 1) : 0u);
        function->set_value(Tree::copy(body));
    }
    table_of(run.problem_data()).define(number, data.current_region, data.current_layer, body);
    data.arg_count = 0;
    if (data.scopes->top >= 1) {
        // The argument names are forgotten while top still points at their scope; after unnest it
        // would name the scope outside.
        data.forget_names(*data.scopes->scopes[data.scopes->top]);
        data.scopes->unnest();
    }
    data.in_function_header = false;
}

// ---------------------------------------------------------------------------
// STAGED values.

namespace {

/// One more parameter record of the staged name with the value at $at.
void add_stage_value(PDEParserData& data, IDRecord* name, ParseValue& value, bool text,
                     bool first) {
    ScriptRun& run = data.run();
    class Parameter& table = table_of(run.problem_data());
    // Each stage value gets a table record of its own under the same name. The name's index is set
    // once, to the record of the first value, and the later ones are added behind it.
    const int number = table.add(name);
    Tree* tree = nullptr;
    int value_class = 0;
    if (text) {
        tree = new Tree(TreeOp::treestring, data.keep_text(value.text));
        tree->where = value.loc;
        value_class = 7;
    } else {
        tree = take(value);
        if (!tree) Parse_Error(value.loc, "A Constant value is required");
        value_class = run.classify_value(tree);
    }
    table.record(number).value_class = value_class;
    if (first) {
        name->kind = StagedParameter;
        name->index = static_cast<uint16_t>(number);
    }
    // The grammar value gets a copy, so that the caller can keep the latest stage value in v[1]
    // for a range to continue from.
    value.tree = Tree::copy(tree);
    table.define(number, 0, 0, tree);
}

bool stageable_selector(const BString& name) {
    for (const char* s : {"ERRLIM", "XERRLIM", "TERRLIM", "ORDER", "REGRID", "CELL_LIMIT"}) {
        if (name.compare(s) == 0) return true;
    }
    return false;
}

/// The production of the current reduction: the string and ON/OFF forms.
int production(const PDEParserData& data) {
    // Without a parser the result is 0, which matches none of the forms tested below.
    return data.parser ? data.parser->last_production : 0;
}

}  // namespace

void PDEParserActions::staged_first(PDEParserData& data, ParseValue* v) {
    TRACE("PDEParserActions::staged_first");
    ScriptRun& run = data.run();
    ParseValue& name = v[1];
    if (run.time_dependent()) {
        Free_Tree(&v[5].tree);
        Parse_Error(v[3].loc, "Time Dependent Problems Cannot Be Staged.");
    }
    if (data.section != ScriptSection::select && data.section != ScriptSection::definitions) {
        Free_Tree(&v[5].tree);
        Parse_Error(v[3].loc, "This Construct is not allowed here.");
    }
    IDRecord* record = look_up(data, name);
    if (record->kind != Nullid) already_defined(v, 5, 5, name.loc);
    if (data.section == ScriptSection::select) {
        if (!stageable_selector(record->name)) {
            Free_Tree(&v[5].tree);
            Parse_Error(name.loc, "This Selector cannot be staged");
        }
        double order = 0.0;
        // ORDER is noted from its first staged value, and before add_stage_value takes the tree.
        if (record->name.compare("ORDER") == 0 && data.if_constant(v[5].tree, order)) {
            run.problem_data().staged_order = PDEParserData::integer_part(order);
        }
    }
    record = data.enter_name(data.definition_scope(), record);
    name.ident = record;
    const int form = production(data);
    ParseValue& value = v[5];
    // The forms are grammar production numbers: 175 and 177 here, 176 and 178 in staged_next. If
    // the grammar is renumbered, these must change with it. An ON or OFF without a tree gets its
    // constant here.
    if (form == 175 && !value.tree) value.tree = onoff_tree(value);
    add_stage_value(data, record, value, form == 177, true);
    data.staged_count = 1;
    // The name carries the latest value from now on. staged_next replaces it, staged_range counts
    // from it and staged_close frees it.
    name.tree = take(value);
}

void PDEParserActions::staged_next(PDEParserData& data, ParseValue* v) {
    TRACE("PDEParserActions::staged_next");
    IDRecord* record = v[1].ident;
    if (!record || record->kind != StagedParameter) uncle("STAGED VALUE WITHOUT ITS NAME");
    const int form = production(data);
    ParseValue& value = v[3];
    if (form == 176 && !value.tree) value.tree = onoff_tree(value);
    add_stage_value(data, record, value, form == 178, false);
    ++data.staged_count;
    Free_Tree(&v[1].tree);
    v[1].tree = take(value);
}

void PDEParserActions::staged_range(PDEParserData& data, ParseValue* v) {
    TRACE("PDEParserActions::staged_range");
    IDRecord* record = v[1].ident;
    if (!record || record->kind != StagedParameter) uncle("STAGED VALUE WITHOUT ITS NAME");
    double last = 0.0;
    if (!v[1].tree || !data.if_constant(v[1].tree, last)) {
        // At the value, not at the name the record starts with.
        const TextLoc at = v[1].tree && v[1].tree->where.line ? v[1].tree->where : v[1].loc;
        Free_Tree(&v[3].tree);
        Free_Tree(&v[5].tree);
        Parse_Error(at, "A Constant value is required");
    }
    const double step = data.constize(v[3], false);
    const double end = data.constize(v[5], false);
    // A tenth of a step is allowed beyond the end, so that rounding does not drop the last value.
    // From 1 by 0.5 to 3 the limit is 3.05, and 1.5, 2, 2.5 and 3 are added.
    const double limit = end + 0.1 * step;
    for (int k = 1; step != 0.0; ++k) {
        // Each value is computed from the starting one, not from its predecessor, so rounding
        // errors do not add up. A zero step never enters the loop and adds nothing.
        const double x = last + k * step;
        // A negative step counts down: from 10 by -2 to 5 the limit is 4.8, so 8 and 6 are added
        // and 4 ends the loop. The comparisons are negated so that a value that is not a number
        // also ends it.
        if (step > 0 ? !(x <= limit) : !(x >= limit)) break;
        if (k > most_staged_values) {
            Parse_Error(v[3].loc, "A STAGED range gives more than 10000 values.");
        }
        ParseValue value;
        value.tree = new Tree(v[1].loc, x);
        value.loc = v[1].loc;
        add_stage_value(data, record, value, false, false);
        ++data.staged_count;
        Free_Tree(&v[1].tree);
        v[1].tree = take(value);
    }
}

void PDEParserActions::staged_close(PDEParserData& data, ParseValue* v, int at) {
    TRACE("PDEParserActions::staged_close");
    Free_Tree(&v[at].tree);
    PDEData& problem = data.run().problem_data();
    // A stage count above zero that is already set must be met by each staged name; longer lists
    // are accepted.
    if (problem.stage_count > 0 && data.staged_count < problem.stage_count) {
        Parse_Error(v[at + 1].loc, "Not Enough STAGE Values.");
    }
    // min_staged keeps the shortest list seen, with 0 meaning none yet. Lists of 5, 3 and 7 values
    // leave 5, then 3, then 3.
    if (problem.min_staged == 0 || problem.min_staged > data.staged_count) {
        problem.min_staged = data.staged_count;
    }
}
