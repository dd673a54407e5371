/*
 * Keeps the state that one run's script parses share and gives the grammar actions their common
 * helpers. The constructor fills the built-in table once; each parse then starts in initialize,
 * which unwinds what a failed parse left behind before it opens the new script and points the
 * token reader at it. Names pass from a list of loose records into a scope through enter_name, and
 * expression trees are reduced to numbers by constize or if_constant. Script errors leave through
 * Parse_Error and broken internal assumptions through uncle, so ownership has to be settled before
 * either is called.
 */
#include "script/PDEParserData.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>

#include "script/ScriptRun.h"
#include "expr/Tree.h"
#include "plot/Plot.h"
#include "runtime/ErrorEntries.h"
#include "runtime/ParseError.h"
#include "runtime/Parser.h"
#include "runtime/SymTable.h"
#include "runtime/ThreadContext.h"
#include "runtime/TraceStack.h"
#include "script/PDEGrammarTables.h"
#include "script/PDEParser.h"
#include "script/RepeatStack.h"

namespace {

/// Frees a tree on every exit unless released; evaluation may throw.
class TreeGuard {
public:
    // Binds to the caller's pointer variable, not to the tree it holds now, so the tree freed is
    // whatever the variable holds at scope exit. The variable must outlive the guard.
    explicit TreeGuard(Tree*& tree) : tree_(tree) {}
    TreeGuard(const TreeGuard&) = delete;
    TreeGuard& operator=(const TreeGuard&) = delete;
    ~TreeGuard() {
        if (armed_) Free_Tree(&tree_);
    }
    void release() { armed_ = false; }

private:
    Tree*& tree_;
    bool armed_ = true;
};

}  // namespace

// Truncates toward zero: 2.9 gives 2 and -2.9 gives -2. The range tests come first because casting
// an out-of-range double to int is undefined.
int PDEParserData::integer_part(double x) {
    // Only NaN compares unequal to itself.
    if (!(x == x)) return 0;
    if (x >= 2147483647.0) return 2147483647;
    // Written as a subtraction because 2147483648 does not fit an int, so negating it would not be
    // an int expression.
    if (x <= -2147483648.0) return -2147483647 - 1;
    return static_cast<int>(std::trunc(x));
}

PDEParserData::PDEParserData(ScriptRun* const* problem_slot) : problem(problem_slot) {
    TRACE("PDEParserData::PDEParserData");
    if (problem && *problem) scopes = (*problem)->scopes();
    builtins.label.assign("builtins");
    builtins.clear();
    add_functions(builtins);
    add_constants(builtins);
}

PDEParserData::~PDEParserData() {
    // A parse that ended in an error leaves its records' trees.
    values.free_trees();
    free_loose_names();
    reset_boundaries();
    // Members are destroyed in reverse order, so files goes before token; clearing this keeps the
    // reader from pointing at a destroyed file.
    token.loc.file = nullptr;
}

// Reads the slot at each call, since a stage re-parse may have put another problem there.
ScriptRun& PDEParserData::run() const {
    if (!problem || !*problem) uncle("NO PROBLEM FOR THE SCRIPT READER");
    return **problem;
}

bool PDEParserData::initialize(const char* script_path, const BStringVector* source) {
    TRACE("PDEParserData::initialize");
    const ParserTables& grammar = pde_grammar_tables;
    // Only the leading run of names without a capital: the punctuation and
    // classified-name terminals before the first keyword.
    last_special = 0;
    for (int k = 1; k <= grammar.terminal_count; ++k) {
        const char first = grammar.symbol_names[k][0];
        if (first >= 'A' && first <= 'Z') break;
        last_special = k;
    }
    const int keywords = grammar.terminal_count - last_special;
    keyword_hash.create(keywords, keywords);
    // Entry k belongs to terminal last_special + k; were last_special 43, entry 21 would hold the
    // hash of terminal 64.
    for (int k = 1; k <= keywords; ++k) {
        keyword_hash[k] = hash_text(grammar.symbol_names[last_special + k]);
    }

    values.free_trees();  // what a parse ended by an error left
    // A stage re-parse reads into a fresh problem: its scopes, not those of
    // the problem read last, which may be gone.
    if (problem && *problem) {
        symtab* current = (*problem)->scopes();
        if (current != scopes) {
            scopes = current;
            // These two marks describe levels of the old stack. Clearing them here stops the
            // unwinding steps below from popping scopes of the new problem.
            in_function_header = false;
            range_scope = 0;
        }
    }
    // Loops an earlier parse left open point into texts about to be replaced.
    if (problem && *problem) {
        RepeatStack& loops = (*problem)->repeat_stack();
        while (loops.depth > 0) loops.pop();
    }
    // A function definition an error ended leaves its argument scope as the
    // lowest one searched: the names below it would stay hidden.
    if (in_function_header && scopes && scopes->floor > 1) {
        // Taken once, before the loop, so the limit stays fixed while scopes go. With floor 3 and
        // top 4, levels 4 and 3 are removed.
        const int lowest = scopes->floor;
        while (scopes->top >= lowest) scopes->unnest();
    }
    // A table statement or FOR range an error ended leaves its reader and scope.
    if (range_scope >= 1 && scopes) {
        while (scopes->top >= range_scope) scopes->unnest();
    }
    range_scope = 0;
    table_reader.reset();
    tabulate_table = nullptr;
    tabulating = 0;
    if (scopes) scopes->floor = 0;
    in_function_header = false;
    arg_count = 0;
    staged_count = 0;
    pending = false;
    in_sum = false;
    sum_count = 0;
    error_count = 0;
    token.loc.clear();
    token.error = 0;
    token.depth = 0;
    token.pushed_back = false;
    reset_boundaries();
    files.destruct();
    if (!files.nest_file(script_path, source)) {
        files.pop_file();  // A failed open leaves its level entered.
        return false;
    }
    // Must follow a successful nest_file, which provides the current file the reader is bound to.
    bind_reader();
    files.current_file->set_listing(current_context()->out);
    return true;
}

// Needs a successful initialize first, because that binds the reader's file. A null or empty text
// changes nothing.
void PDEParserData::text_prelude(const char* text) {
    TRACE("PDEParserData::text_prelude");
    if (!text) return;
    if (!token.loc.file) uncle("TEXT PRELUDE WITHOUT A SCRIPT FILE");
    // Characters are pushed back last to first, so "AB" is pushed as B, then A, and read as A,
    // then B. The cast keeps bytes above 127 from turning negative.
    for (size_t k = std::strlen(text); k > 0; --k) {
        token.ungetc(static_cast<unsigned char>(text[k - 1]));
    }
}

IDRecord* PDEParserData::enter_name(SymTable& scope, IDRecord* record) {
    TRACE("PDEParserData::enter_name");
    if (!record) uncle("ENTER OF A NULL NAME");
    // Searches from the newest record backwards.
    const auto loose = std::find(loose_names_.rbegin(), loose_names_.rend(), record);
    if (loose == loose_names_.rend()) {
        // Inserting a record a second time would make the table delete it.
        if (scope.find(record->name, record->hash) == record) return record;
        uncle("ENTER OF A NAME HELD ELSEWHERE");
    }
    // Ownership leaves the list before the insert, which may delete the record in favour of an
    // existing one; a stale entry would be deleted again later. A reverse iterator's base lies one
    // element further on, hence the step by next.
    loose_names_.erase(std::next(loose).base());
    return dynamic_cast<IDRecord*>(scope.insert(record));
}

// Each text has its own heap object, so the returned address stays valid when the vector grows.
const BString* PDEParserData::keep_text(BString& text) {
    auto kept = std::make_unique<BString>();
    kept->take(text);
    texts_.push_back(std::move(kept));
    return texts_.back().get();
}

void PDEParserData::forget_names(const SymTable& scope) {
    if (!parser || parser->held < 1 || parser->held > values.capacity) return;
    ParseValue& held = values.at(parser->held);
    // Compares record addresses, not just names: a lookahead naming a record of another scope is
    // left alone.
    if (!held.ident || scope.find(held.ident->name, held.ident->hash) != held.ident) return;
    auto* fresh = new IDRecord(held.ident->name, held.ident->hash);
    // The list owns the fresh record until enter_name hands it to a scope.
    loose_names_.push_back(fresh);
    fresh->value = new Tree(TreeOp::realzero, held.loc);
    held.ident = fresh;
}

void PDEParserData::free_loose_names() {
    for (IDRecord* record : loose_names_) delete record;
    loose_names_.clear();
}

// The only value returned is 1; a duplicate leaves through Parse_Error.
int PDEParserData::uniquename(const BString& name, const TextLoc& where) {
    TRACE("PDEParserData::uniquename");
    if (run().is_component_name(name)) {
        const std::string message =
            std::string("Duplicated Domain component Name: ") + name.c_str() + "\n";
        Parse_Error(where, message.c_str(), "Component names must be unique.");
    }
    return 1;
}

int PDEParserData::newvar(ParseValue& value, const TextLoc& where) {
    TRACE("PDEParserData::newvar");
    IDRecord* name = value.ident;
    if (!name) uncle("NEWVAR WITHOUT A NAME");
    const bool global = section == ScriptSection::global_variables;
    const int number = run().add_variable(name, where, global);
    name->kind = global ? Global : Variable;
    name->index = static_cast<uint16_t>(number);
    // Gives the name a zero tree as its value, located at the declaration.
    name->set_value(new Tree(TreeOp::realzero, where));
    return number;
}

void PDEParserData::tcheck(const TextLoc& where) {
    TRACE("PDEParserData::tcheck");
    ScriptRun& r = run();
    if (r.time_dependent() && !r.time_range_given()) {
        Parse_Error(where, "No Time Range Has been Specified");
    }
}

void PDEParserData::set_timedep(const TextLoc& where) {
    TRACE("PDEParserData::set_timedep");
    ScriptRun& r = run();
    // Done before the early return, so a problem that is already time-dependent still gets its
    // staged time.
    if (r.has_stages()) r.set_staged_time();
    if (r.time_dependent()) return;
    const BString& time = r.time_name();
    SymTable* global = r.global_scope();
    // The clash is tested before the problem is switched, so an error leaves it not
    // time-dependent.
    if (global && global->find(time, time.hash())) {
        const std::string message = std::string("Duplicate use of time variable ") + time.c_str();
        Parse_Error(where, message.c_str());
    }
    r.make_time_dependent();
}

double PDEParserData::constize(Tree*& tree, const TextLoc& where, bool keep) {
    TRACE("PDEParserData::constize");
    if (!tree) Parse_Error(where, "A Constant value is required");
    ScriptRun& r = run();
    r.set_analysis_region(current_region);
    // Simplifying consumes the tree, and an error frees it: no pointer to
    // it may stay behind meanwhile.
    Tree* taken = std::exchange(tree, nullptr);
    tree = r.simplify(taken);
    TreeGuard guard(tree);
    // Released before the constancy test, so with keep the simplified tree stays with the caller
    // even when that test fails. Without keep, the guard frees it after evaluate has produced the
    // result.
    if (keep) guard.release();
    if (!tree || !r.is_constant(tree)) Parse_Error(where, "A Constant value is required");
    r.record_parameter_references(tree);
    return r.evaluate(tree);
}

double PDEParserData::constize(ParseValue& value, bool keep) {
    return constize(value.tree, value.loc, keep);
}

IDRecord* PDEParserData::indexed_var(ParseValue& name, ParseValue& index) {
    TRACE("PDEParserData::indexed_var");
    IDRecord* array = name.ident;
    if (!array || (array->kind != VariableArray && array->kind != GlobalArray)) return nullptr;
    // For an array kind the index tree is used up here, even if the element turns out undefined.
    // An index of 3.7 on array U looks up "U_3".
    const int element = integer_part(constize(index, false));
    const std::string text = std::string(array->name.c_str()) + "_" + std::to_string(element);
    const BString key(text.c_str());
    SymTable* global = run().global_scope();
    IDRecord* found = global ? find_name(*global, key) : nullptr;
    if (!found) Parse_Error(name.loc, "Undefined Name");
    name.ident = found;
    return found;
}

bool PDEParserData::if_constant(const Tree* tree, double& result) {
    TRACE("PDEParserData::if_constant");
    if (!tree) return true;
    ScriptRun& r = run();
    r.set_analysis_region(current_region);
    // Simplifying consumes its argument, so it works on a copy and the caller's tree stays intact.
    Tree* copy = r.simplify(Tree::copy(tree));
    TreeGuard guard(copy);
    if (!copy) return false;
    const bool constant = r.is_constant(copy);
    // Recorded whether or not the tree is constant, unlike in constize, which records only after
    // its test has passed.
    r.record_parameter_references(copy);
    if (constant) result = r.evaluate(copy);
    return constant;
}

SymTable& PDEParserData::definition_scope() {
    if (!scopes || scopes->top < 1) uncle("NO SCOPE FOR A DECLARATION");
    const int loops = run().repeat_stack().depth;
    // Counts on each open loop having one scope on top of the stack. With top 4 and two loops the
    // level is 2; the lower bound keeps it at 1 or more.
    const int level = std::max(1, scopes->top - loops);
    return *scopes->scopes[level];
}

void PDEParserData::undefined_name(const ParseValue& value) {
    // Does not return, so the lines below serve only values without a record, whose text supplies
    // the name.
    if (value.ident) undefined_name(value.ident, value.loc);
    const std::string message = std::string("Undefined Name: ") + value.text.c_str() + "\n";
    Parse_Error(value.loc, message.c_str());
}

void PDEParserData::undefined_name(const IDRecord* name, const TextLoc& where) {
    const std::string message =
        std::string("Undefined Name: ") + (name ? name->name.c_str() : "") + "\n";
    Parse_Error(where, message.c_str());
}

void PDEParserData::wrong_arguments(const TextLoc& where) {
    Parse_Error(where, "Wrong Number of Arguments");
}

// Null parts count as empty: "F" and "X" give "F(X)", and a null argument gives "F()".
void PDEParserData::join_call(BString& out, const char* name, const char* argument) {
    out.concat(name ? name : "", "(", argument ? argument : "", ")");
}

void PDEParserData::join_member(BString& out, const char* name, const char* member) {
    out.concat(name ? name : "", ".", member ? member : "");
}
