/*
 * Carries out the grammar-specific steps of a table-driven shift-reduce parse: it reads symbols,
 * keeps one value record per stack position, runs the numbered action of a reduction and reports
 * syntax errors. The records live in PDEParserData and run parallel to symbol_stack, so one
 * position number addresses both. A reduction enters at reduce, which checks the action number and
 * passes it to call_action; that logs the call in action_calls and lets run_action choose the
 * PDEParserActions function. Afterwards the record of $1 stands for the left side, and the
 * positions above it are emptied. Both end_parse and rpterror free the trees and the records, so
 * nothing may use a position's value after either of them.
 */
#include "script/PDEParser.h"

#include <cstdio>
#include <string>

#include "expr/Tree.h"
#include "runtime/ErrorEntries.h"
#include "runtime/ParseError.h"
#include "runtime/TextFormat.h"
#include "runtime/ThreadContext.h"
#include "runtime/TraceStack.h"
#include "script/PDEGrammarTables.h"
#include "script/PDEParserActions.h"
#include "script/PDEParserData.h"
#include "expr/ScriptSymbols.h"

namespace {

/// Entries of a state's list that a syntax-error report considers.
constexpr int listed_entries = 5;
// Symbol numbers in the grammar tables' own numbering, compared in rpterror with the symbol that
// could not be accepted. They are written out by hand here, so a change of the tables that
// renumbers symbols has to be followed in both constants, or the bracket message goes to the wrong
// symbols.
constexpr int left_bracket = 27;
constexpr int right_bracket = 29;

}  // namespace

// Keeps the address of parser_data, not a copy, so that object has to outlive the parser. The link
// runs both ways: data also gets a pointer to this parser. Moving or copying the parser would
// leave that pointer on the old object, and a second parser built on the same data takes the link
// over.
PDEParser::PDEParser(PDEParserData& parser_data) : data(&parser_data) {
    TRACE("PDEParser::PDEParser");
    // The tables are loaded before data->parser is set, so whoever reaches the parser through data
    // finds it with its grammar in place.
    load_tables(pde_grammar_tables);
    data->parser = this;
}

// Looks a symbol number up in the grammar's name table and gives "?" for numbers outside it, so
// the error report can print whatever it was handed. The upper bound is inclusive: last_symbol
// itself has a name, and the table therefore needs last_symbol + 1 entries.
const char* PDEParser::symbol_name(int symbol) const {
    if (symbol < 0 || symbol > last_symbol) return "?";
    return symbol_names[symbol];
}

// Reads the next symbol into the record at position and returns its number. The log of action
// calls is emptied at the start of a parse and not at its end, so the calls of a finished or
// failed parse can still be examined until the next one begins.
int PDEParser::next_token(int position) {
    // Position 1 is read once per parse, when it starts.
    if (position == 1) action_calls.clear();
    // The second argument is false for an ordinary read; rescan passes true when it reads a
    // position again.
    return data->readsymbol(position, false);
}

// Reports a symbol that the grammar cannot accept in state st and ends the parse. It works in
// three steps: a diagnostic line for the output stream, a message whose wording depends on the
// kind of symbol, and the release of the parse's stacks and values before the message goes to
// Parse_Error. expected holds count symbol numbers, of which those above last_terminal are not
// shown to the user.
void PDEParser::rpterror(int st, int symbol, const uint16_t* expected, int count,
                         int last_terminal) {
    TRACE("PDEParserActions::rpterror");
    // Without a list there is nothing to count. Setting count to 0 here protects the read of
    // expected[0] just below and the loop over the list further down.
    if (!expected) count = 0;
    // Symbol 0 stands in when no entry is known, so the diagnostic line then names symbol 0 as
    // wanted. Otherwise the first entry alone is printed there, whatever the length of the list.
    const int wanted = count > 0 ? expected[0] : 0;
    // The diagnostic line is optional: with no output stream in the current context it is skipped,
    // while the error is still counted and reported.
    if (FILE* out = current_context()->out) {
        std::fprintf(out, "ERROR in state %d: GOT: %d(%s) WANTED: %d(%s)\n", st, symbol,
                     symbol_name(symbol), wanted, symbol_name(wanted));
    }
    // Counted before the message is built and handed over, so the count is right whether or not
    // Parse_Error returns to this function.
    ++data->error_count;

    // The token in error is held just above the top of the stacks.
    const ParseValue* token_value = nullptr;
    // held is checked against both ends before it is used as an index. If it is 0, or beyond the
    // capacity of the records, token_value stays null; the report then falls back to the grammar's
    // symbol name and a default location.
    if (held >= 1 && held <= data->values.capacity) token_value = &data->values.at(held);
    // Prefers the name the user wrote, taken from the identifier entry of the token, to the
    // grammar's name for its class. For a misplaced function name this gives the function itself
    // in the message and not the name of the token kind. The pointer may lead into the token's
    // entry, so it is used up before the values are freed.
    const char* as_read =
        token_value && token_value->ident ? token_value->ident->name.c_str() : symbol_name(symbol);

    std::string message;
    // Brackets get their own text in place of the list of allowable symbols, because the list
    // would not tell the user that parentheses are needed here.
    if (symbol == left_bracket || symbol == right_bracket) {
        message = format_string(
            "Illegal symbol encountered in input:  %s\nVersion 6 and later do not allow "
            "brackets in place of parens.",
            symbol_name(symbol));
    } else if (symbol == ScriptToken::func_ident) {
        message = format_string("The built-in function %s cannot be used here.", as_read);
    } else if (symbol == ScriptToken::ufunc_ident) {
        message = format_string("The user-defined function %s cannot be used here.", as_read);
    } else {
        // The general case names the symbol by its grammar name, not by as_read, and follows it
        // with what the state could have accepted.
        message = format_string("Vantrel grammar does not allow '%s' in this location.\n",
                                symbol_name(symbol));
        int considered = count;
        // The limit applies to entries looked at, not to names printed. With count = 12 the
        // heading says "Some of the 12", the first five entries are considered, and if three of
        // those are above last_terminal only two names follow. With count = 5 the other heading is
        // used and the whole list is considered.
        if (count > listed_entries) {
            message += format_string("Some of the %d allowable symbols are:\n", count);
            considered = listed_entries;
        } else {
            message += "Allowable symbols are:\n";
        }
        for (int i = 0; i < considered; ++i) {
            // Numbers above last_terminal belong to nonterminals, which are names internal to the
            // grammar and mean nothing to someone writing a script. They are passed over without
            // being replaced by later entries.
            if (expected[i] <= last_terminal) {
                message += symbol_name(expected[i]);
                message += '\n';
            }
        }
    }

    // The parse ends here as after an accept: nothing of its stacks is kept.
    const TextLoc where = token_value ? token_value->loc : TextLoc();
    // The order matters from here on. The location has already been copied and the message is a
    // string of its own, so neither depends on the token's record, which the next calls give up.
    // Parse_Error comes last, so the clean-up is complete even if control does not come back from
    // it.
    done = true;
    release_stacks();
    data->values.free_trees();
    data->values.free();
    Parse_Error(where, message.c_str());
}

// Enlarges the value records to new_capacity. Since records and symbol_stack are addressed by the
// same positions, the records have to keep pace with the stacks, or a position that is valid for
// one would be out of range for the other.
void PDEParser::grow_values(int new_capacity) {
    data->values.grow(new_capacity);
}

// Gives up what the parse still holds in its value records. The trees go first, while the records
// that lead to them still exist; rpterror uses the same order when a parse fails.
void PDEParser::end_parse() {
    data->values.free_trees();
    data->values.free();
}

// Hands the contents of one record to another position. This is a move and not a duplicate, so
// callers should treat the record at from as given up and rely on the one at to.
void PDEParser::copy_value(int to, int from) {
    data->values.at(to).move_from(data->values.at(from));
}

// Empties one record. reduce uses it for the positions above $1, so that a later symbol read into
// such a position does not meet the values of an earlier right side.
void PDEParser::init_value(int position) {
    data->values.at(position).clear();
}

// Widens the source span of the record at to until it covers the one at from. reduce calls it with
// the first and last symbol of a right side, which makes the left side span the whole text it was
// built from.
void PDEParser::extend_span(int to, int from) {
    data->values.at(to).extend_to(data->values.at(from));
}

// Reads the symbol at position a second time, with the flag that next_token leaves false, and puts
// the result on the symbol stack in place of the old one. It relies on the record at position
// having been filled by an earlier read, because the code stored there decides whether anything
// happens.
void PDEParser::rescan(int position) {
    TRACE("PDEParser::rescan");
    // Anything but a plain identifier keeps the symbol it was first read as, and symbol_stack is
    // left alone.
    if (data->values.at(position).code != ScriptToken::identifier) return;
    // The stack entry is replaced along with the re-read, as the parser would otherwise go on with
    // the number from the first reading. The stack holds 16-bit entries, hence the cast; symbol
    // numbers have to fit in that range.
    symbol_stack[position] = static_cast<uint16_t>(data->readsymbol(position, true));
}

// Replaces the right side at first .. first + last_offset by its left side, which takes over the
// position and record of $1. For first = 7 and last_offset = 2 the right side is positions 7, 8
// and 9: its length is 3, the result stays in 7, and 8 and 9 are emptied.
void PDEParser::reduce(int action, int first, int last_offset) {
    TRACE("PDEParser::reduce");
    // Action 0 is valid and means that the production has no action; action_count itself is the
    // highest valid number. last_offset is one less than the length, so 0 is a right side of one
    // symbol and a negative value would mean an empty one, which is stopped here because $1 has to
    // exist.
    if (action < 0 || action > action_count || last_offset < 0) trap("PDE ACTION OUT OF RANGE");
    const int last = first + last_offset;
    if (action != 0) {
        // run_action and free_unused work with a length, not an offset to the last symbol, hence
        // the added one.
        call_action(action, first, last_offset + 1);
        // Done after the action, so the action still sees the location of $1 alone, and before the
        // loop below, which clears the record at last that the span is taken from.
        extend_span(first, last);
    } else {
        // Without an action the left side is $1: what $2 .. $n hold is
        // nobody's.
        free_unused(first, last_offset + 1);
    }
    // Clears from the top down and stops above first, since that record now belongs to the left
    // side. With a right side of one symbol, last equals first and nothing is cleared.
    for (int k = last; k > first; --k) init_value(k);
}

// Frees the trees held by $2 .. $n when no action has taken them over. $1 is left out because it
// lives on as the left side, so a length of 1 does nothing. This must run before the records are
// cleared in reduce, while their tree pointers can still be followed.
void PDEParser::free_unused(int first, int length) {
    for (int k = first + 1; k < first + length; ++k) {
        ParseValue& value = data->values.at(k);
        // A record can hold trees in two single pointers and in two lists, and all of them are
        // given up here. A further tree field in ParseValue would have to be added to this place
        // as well.
        Free_Tree(&value.tree);
        Free_Tree(&value.tree2);
        value.trees.release(true);
        value.tree_rows.release(true);
    }
}

// Logs one action call and runs it. first and length describe the right side as in run_action. The
// return value of run_action decides who is responsible for the trees of $2 .. $n: after true that
// is the action's business, after false they are freed here.
void PDEParser::call_action(int action, int first, int length) {
    // Every action is dispatched from here; an action without an
    // implementation is recorded and leaves $1 as it stands.
    PDEActionCall call;
    call.action = action;
    call.production = last_production;
    call.first = first;
    call.length = length;
    // received keeps the location of $1 as it was before the action ran, and span covers $1
    // through $n. Both are taken now because the action may change the records. For a right side
    // of one symbol the two are the same.
    call.received = data->values.at(first).loc;
    call.span = call.received;
    call.span.extend_to(data->values.at(first + length - 1).loc);
    action_calls.push_back(call);
    // The record is kept even when the action raises an error.
    const size_t at = action_calls.size() - 1;
    if (run_action(action, first, length)) {
        // Set only once the action has come back with true. An entry without it belongs to an
        // action that run_action does not know, or to one that was left by an exception.
        action_calls[at].built = true;
        return;
    }
    // No action takes the trees of $2 .. $n, and the reduction drops them.
    free_unused(first, length);
}

// Maps the action number to the function that implements it and returns false for a number without
// one. The caller has to act on that result, since a false return means that nobody has looked at
// the trees of the right side.
bool PDEParser::run_action(int action, int first, int length) {
    // Records first .. first + length - 1 are $1 .. $n; v[k] is $k (record
    // first - 1 exists: position 0 is never a right side).
    data->values.at(first + length - 1);  // the last one must exist
    // Shifts the base by one record so that the index matches grammar notation. For first = 7 and
    // length = 3, v points at record 6, v[1] is record 7 and v[3] is record 9. It is a raw pointer
    // into the records, good only as long as they stay where they are while the action runs.
    ParseValue* v = &data->values.at(first) - 1;
    PDEParserData& d = *data;
    using A = PDEParserActions;
    // The labels are action numbers from the grammar tables and are grouped by subject, not by
    // value, so a number is best found by searching. Renumbering the grammar's actions means
    // changing them here too. Where related productions share a function, the action number is
    // turned into a flag or a small number that tells them apart.
    switch (action) {
        case 42:  // <=string> ::= <equal> <string.term>, <layerstring> ::= <,> <string>
            A::pass_text(d, v);
            return true;
        case 19:
            A::title(d, v);
            return true;
        // BATCH lists, SELECT and INITIAL SELECT, DEBUG, PRINT and RECONNECT.
        case 4:
            A::batch_end(d, v);
            return true;
        case 8:
            A::batch_start(d, v);
            return true;
        case 9:
            A::batch_file(d, v);
            return true;
        case 10:
            A::batch_file_entry(d, v);
            return true;
        case 11:
            A::batch_delay(d, v);
            return true;
        case 12:
            A::batch_name(d, v);
            return true;
        case 20:
        case 21:
            // Both headers share one function; 20 passes false and 21 passes true.
            A::select_header(d, v, action == 21);
            return true;
        case 22:
            A::select_flag(d, v);
            return true;
        case 23:
            A::select_onoff(d, v);
            return true;
        case 24:
            A::select_value(d, v);
            return true;
        case 25:
            A::select_string(d, v);
            return true;
        case 26:
            A::select_deltat(d, v);
            return true;
        case 27:
            A::select_literal(d, v);
            return true;
        case 29:
            A::select_alias(d, v);
            return true;
        case 33:
            A::select_align_mesh(d, v);
            return true;
        case 34:
        case 35:
            A::debug_item(d, v, action == 35);
            return true;
        case 36:
            A::debug_name(d, v);
            return true;
        case 37:
            A::debug_stage(d, v);
            return true;
        case 38:
            A::print_item(d, v);
            return true;
        case 39:
            A::reconnect_start(d, v);
            return true;
        case 40:
        case 41:
            A::reconnect_word(d, v);
            return true;
        case 28:  // <select> ::= <select> <stagedef> <)>
            // In this production <stagedef> is $2, and 2 is the number passed. Action 72 closes
            // its stages through the same function with 1.
            A::staged_close(d, v, 2);
            return true;
        case 47:
        case 48:
        case 49:
        case 50:
            // Turns 47 .. 50 into 0 .. 3, so the four labels have to stay consecutive and in this
            // order.
            A::coordinates_section(d, v, action - 47);
            return true;
        case 51:
            A::coordinate_value(d, v);
        case 52:
            A::time_coordinate_name(d, v);
            return true;
        case 53:
            A::variables_header(d, v);
            return true;
        case 54:
            A::global_variables_header(d, v);
            return true;
        case 55:
            A::variable_array(d, v);
            return true;
        case 56:
            A::complex_variable(d, v);
            return true;
        case 57:
        case 58:
        case 59:
            // The offset is 56, not 57, so the three actions pass 1, 2 and 3.
            A::vector_variable(d, v, action - 56);
            return true;
        case 60:
            A::move_variable(d, v);
            return true;
        case 61:
            A::declare_variable(d, v);
            return true;
        case 62:
            A::threshold_literal(d, v);
            return true;
        case 63:
            A::basis_qualifier(d, v);
            return true;
        case 64:
            A::valued_qualifier(d, v);
            return true;
        case 65:
            A::move_warning(d, v);
            return true;
        case 66:
            A::definitions_header(d, v);
            return true;
        case 70:
            A::declare_name(d, v);
            return true;
        case 71:
            A::function_body(d, v);
            return true;
        case 72:
            A::staged_close(d, v, 1);
            return true;
        case 74:
            A::redefine_builtin(d, v);
        case 76:
            A::define_point(d, v);
            return true;
        case 77:
            A::define_movable_point(d, v);
            return true;
        case 78:
            A::define_parameter(d, v);
            return true;
        case 79:
            // The last argument is what separates this action from 82: here it is 3, there 4.
            A::define_string(d, v, 3);
            return true;
        case 80:
            A::define_onoff(d, v);
            return true;
        case 81:
            A::define_directory(d, v);
            return true;
        case 82:
            A::define_string(d, v, 4);
            return true;
        case 91:
            A::define_cascade(d, v);
            return true;
        case 93:
            A::function_header(d, v);
            return true;
        case 94:
            A::function_argument(d, v, 2);
            return true;
        case 95:
            A::function_argument(d, v, 3);
            return true;
        case 96:
            A::function_name(d, v);
            return true;
        case 97:
            A::staged_first(d, v);
            return true;
        case 98:
            A::staged_next(d, v);
            return true;
        case 99:
            A::staged_range(d, v);
            return true;
        case 68:
        case 69:
            A::process_tabledef(d, v, action == 69);
            return true;
        case 89:
        case 90:
            A::tableq(d, v, action == 90);
            return true;
        case 120:
            A::start_table(d, v);
            return true;
        case 121:
            A::table_override(d, v);
            return true;
        case 122:
            A::file_name_expected(d, v);
        case 128:
        case 129:
            A::smoothmod(d, v, action == 129);
            return true;
        case 130:
        case 131:
            A::block_mod(d, v, action == 131);
            return true;
        case 132:
            A::spline_mod(d, v);
            return true;
        case 133:
            A::tabledef1(d, v);
            return true;
        case 134:
            A::tabledef_names(d, v);
            return true;
        // TABULATE, ARRAY and MATRIX definitions, value lists, TRANSFER and RESTART.
        case 83:
        case 84:
            // This pair and the two after it follow one pattern: the even action of the pair
            // passes true, the odd one false.
            A::assign_tabulate(d, v, action == 84);
            return true;
        case 85:
        case 86:
            A::assign_tabulatelist(d, v, action == 86);
            return true;
        case 87:
        case 88:
            A::assign_tabulategrid(d, v, action == 88);
            return true;
        case 123:
            A::start_tabulate(d, v);
            return true;
        case 124:
            A::start_tabulate_vs(d, v);
            return true;
        case 125:
            A::coordrange_list(d, v);
            return true;
        case 126:
            A::coordrange_array_map(d, v);
            return true;
        case 127:
            A::coordrange_array(d, v);
            return true;
        case 100:  // N = ARRAY
            A::array_declare(d, v, false, 3);
            return true;
        case 101:  // N = CONST ARRAY
        case 102:  // N = FUNC ARRAY
            // The number follows the count of words in the heading: "N = ARRAY" has three and
            // passes 3, while CONST or FUNC adds one and makes it 4. The flag is true for 101
            // alone, so FUNC ARRAY is declared as not constant.
            A::array_declare(d, v, action == 101, 4);
            return true;
        case 103:
            A::array_size(d, v);
            return true;
        case 104:
            A::array_values(d, v);
            return true;
        case 105:
            A::array_function(d, v);
            return true;
        case 106:
        case 113:
            // Arrays and matrices open their scope in the same way, so both actions lead here
            // without a flag.
            A::open_scope(d, v);
            return true;
        case 107:
            A::array_range(d, v);
            return true;
        case 73:
            A::array_element(d, v);
            return true;
        case 108:  // N = MATRIX
        case 109:  // N = CONST MATRIX
            // Both arguments depend on the optional CONST: 108 passes false and 3, 109 passes true
            // and 4, as with the array headings above.
            A::matrix_declare(d, v, action == 109, action == 109 ? 4 : 3);
            return true;
        case 110:
            A::matrix_size(d, v);
            return true;
        case 111:
            A::matrix_values(d, v);
            return true;
        case 112:
            A::matrix_function(d, v);
            return true;
        case 114:
            A::matrix_range(d, v);
            return true;
        case 75:
            A::matrix_element(d, v);
            return true;
        case 115:
            A::list_first(d, v);
            return true;
        case 116:
            A::list_next(d, v);
            return true;
        case 117:
            A::list_range(d, v);
            return true;
        case 118:
            A::grid_first(d, v);
            return true;
        case 119:
            A::grid_next(d, v);
            return true;
        case 135:
            A::transfer_file(d, v);
            return true;
        case 136:
            A::transfer_mesh_file(d, v);
            return true;
        case 137:
            A::transfer_mesh_time_file(d, v);
            return true;
        case 138:
            A::transfer_name(d, v);
            return true;
        case 67:
            A::transfer_end(d, v);
            return true;
        case 139:
            A::restart_default(d, v);
            return true;
        case 140:
            A::restart_file(d, v);
            return true;
        case 143:
            A::initial_values_header(d, v);
            return true;
        case 144:
            A::initial_value(d, v);
            return true;
        case 145:
            A::initial_lambda(d, v);
            return true;
        case 146:
            A::initial_element(d, v);
            return true;
        case 147:
            A::initial_derivative(d, v);
            return true;
        case 208:
            A::define_flag(d, v);
            return true;
        case 276:
        case 277:
        case 278:
        case 279:  // CENTER [=] point or point name
            // Two independent choices are packed into four numbers. The optional equal sign moves
            // what follows by one symbol, so 276 and 278 pass 2 while 277 and 279 pass 3. The flag
            // tells a point name (278 and 279) from a point written out (276 and 277).
            A::center_point(d, v, action == 276 || action == 278 ? 2 : 3, action >= 278);
            return true;
        case 280:
        case 281:
        case 282:
            // The mapping is not in numeric order: 280 gives 2, 281 gives 3 and 282 gives 1.
            A::point_literal(d, v, action == 280 ? 2 : action == 281 ? 3 : 1);
            return true;
        case 283:
            A::named_point(d, v, 1);
            return true;
        case 284:
            A::named_point(d, v, 2);
            return true;
        case 285:
            A::const_point(d, v);
            return true;
        case 286:
        case 287:
        case 288:
            // Counts downwards: 286 passes 3, 287 passes 2 and 288 passes 1.
            A::bare_point(d, v, 289 - action);
            return true;
        case 291:
        case 292:
            A::time_halt(d, v, action == 292);
            return true;
        case 293:
            A::time_limit(d, v);
            return true;
        case 294:
            // Shared with action 295, which passes 1 where this one passes 2.
            A::time_from(d, v, 2);
            return true;
        case 295:
            A::time_from(d, v, 1);
            return true;
        case 296:
            A::time_to(d, v);
            return true;
        case 297:
            A::time_by(d, v);
            return true;
        case 298:
            A::time_critical(d, v);
            return true;
        case 45:   // <=simplex>, <=onoff>, <=mapsource> after an equal sign
        case 149:  // <equation.list> ::= <equation.list> <equation>
        case 402:  // a leading plus
        case 411:  // ( if.clause )
        case 420:  // <,simplex>, <,string.term>
            A::pass_value(d, v);
            return true;
        case 410:
            A::pass_value2(d, v);
            return true;
        case 398:
        case 399:
        case 404:
        case 405:
        case 406:
        case 407:
        case 408:
        case 409:
            // The action number itself is passed on, as it is what tells the operators apart. The
            // labels leave out 400 .. 403, which are the angle unit marks, the leading plus and
            // the negation.
            A::binary(d, v, action);
            return true;
        case 403:
            A::negate(d, v);
            return true;
        case 412:
        case 413:
        case 414:
            // length is enough to tell the three productions apart. It counts the symbols of the
            // right side, punctuation included, and is therefore not the number of components.
            A::vector(d, v, length);
            return true;
        case 415:
        case 416:
            A::tensor_points(d, v, length);
            return true;
        case 417:
        case 418:
            // As with the points above, the two forms differ in the length of their right side,
            // which is passed in place of a flag.
            A::tensor_rows(d, v, length);
            return true;
        case 419:
            A::unormal(d, v);
            return true;
        case 421:
            A::name_leaf(d, v);
            return true;
        case 422:
            A::time_level(d, v);
            return true;
        case 423:
            A::power_selector(d, v);
            return true;
        case 424:
            A::literal_primary(d, v);
            return true;
        case 425:
            A::index1(d, v);
            return true;
        case 426:
            A::index2(d, v);
            return true;
        case 427:
        case 428:
            // Both slice forms share one function and are told apart by the length of the right
            // side.
            A::index_slice(d, v, length);
            return true;
        case 429:
            A::lambda(d, v);
            return true;
        case 430:
            A::special(d, v);
            return true;
        case 431:
            A::special_level(d, v);
            return true;
        case 400:
        case 401:
            // Here the flag is true for the lower number, 400, unlike most of the pairs in this
            // switch.
            A::angle_unit_mark(d, v, action == 400);
            return true;
        case 432:
            A::jump_call(d, v);
            return true;
        case 433:
            A::sizeof_call(d, v);
            return true;
        case 434:
            A::const_call(d, v);
            return true;
        case 435:
            A::fcall0(d, v);
            return true;
        case 436:
            A::fcall1(d, v);
            return true;
        case 437:
            A::fcall1s(d, v);
            return true;
        case 439:
            A::fcall2(d, v);
            return true;
        case 440:
            A::fcall2s(d, v);
            return true;
        case 441:
            A::fcall3(d, v);
            return true;
        case 442:
            A::fcall3ss(d, v);
            return true;
        case 443:
            A::fcall3is(d, v);
            return true;
        case 444:
            A::fcall3si(d, v);
            return true;
        case 445:
            A::fcall2sx(d, v);
            return true;
        case 446:
            A::fcall3sxx(d, v);
            return true;
        case 447:
            A::fcall4sss(d, v);
            return true;
        case 448:
            A::fcall4ss(d, v);
            return true;
        case 449:
            A::fcall4(d, v);
            return true;
        case 451:
            A::ucall_close(d, v);
            return true;
        case 460:
            A::ucall_first(d, v);
            return true;
        case 461:
            A::ucall_next(d, v);
            return true;
        case 454:
        case 455:
            A::askuser(d, v, action == 455);
            return true;
        case 438:
            A::point_component(d, v);
            return true;
        case 452:
            A::val_at_point(d, v);
            return true;
        case 453:
            A::val_at_named_point(d, v);
            return true;
        case 456:
            A::distance(d, v);
            return true;
        case 458:
            A::to_radians(d, v);
            return true;
        case 459:
            A::to_degrees(d, v);
            return true;
        case 450:
            A::sum_close(d, v);
            return true;
        case 457:
            A::complex(d, v);
            return true;
        case 462:
            A::string_append(d, v);
            return true;
        case 463:
            A::current_directory(d, v);
            return true;
        case 464:
            A::string_ident(d, v);
            return true;
        case 465:
            A::dollar_text(d, v);
            return true;
        case 466:
            A::dollar_width(d, v, false);
            return true;
        case 467:
            A::dollar_width(d, v, true);
            return true;
        case 468:
            A::sum_header(d, v);
            return true;
        case 469:
            A::integer_literal(d, v);
            return true;
        case 470:  // a float: the lexer has set the value
            // Returning true without touching v matters: it marks the call as built, where leaving
            // the number out would log it as an action without an implementation. The value
            // already stands in $1, which becomes the left side as it is.
            return true;
        case 471:
            A::if_without_else(d, v);
        case 472:
            A::if_else(d, v);
            return true;
        case 473:
            A::if_else_strings(d, v);
            return true;
        case 474:
            A::if_expr(d, v);
            return true;
        case 475:
        case 476:
            // True for 475 and false for 476; one function handles both connectives.
            A::logical(d, v, action == 475);
            return true;
        case 477:
            A::relation(d, v);
            return true;
        case 478:
            A::logical_not(d, v);
            return true;
        case 479:
            A::repeat_to(d, v);
            return true;
        case 480:
            A::repeat_by_to(d, v);
            return true;
        case 481:
            A::repeat_to_by(d, v);
            return true;
        case 482:
            A::end_repeat(d, v);
            return true;
        // Equations, constraints, RESOLVE, FRONT, optimisation and the end.
        case 1:
        case 2:  // <paragraphs> <end_key> [<junk>]
            // Goes to the parser data directly and not through PDEParserActions. v[2] is the
            // <end_key> in both productions, because the optional <junk> comes after it.
            d.endup(v[2]);
            return true;
        case 3:
            A::check_eof(d, v);
            return true;
        case 5:
            A::end_key(d, v);
            return true;
        case 6:
            A::end_key_number(d, v);
            return true;
        case 16:
            A::check_equations(d, v);
            return true;
        case 150:
            A::then_group(d, v);
            return true;
        case 151:
            A::finally_group(d, v);
            return true;
        case 152:
            A::second_equal(d, v);
        case 153:
            A::start_iteration(d, v);
            return true;
        case 154:
            A::end_iteration(d, v);
            return true;
        case 155:
            A::untagged_equation(d, v);
            return true;
        case 156:
            A::tagged_equation(d, v);
            return true;
        case 157:
            A::equation_tag(d, v);
            return true;
        case 158:
            A::indexed_equation_tag(d, v);
            return true;
        case 159:
            A::equations_header(d, v);
            return true;
        case 160:
            A::lagrangian_header(d, v);
            return true;
        case 161:
            A::eulerian_header(d, v);
            return true;
        case 162:
            A::initial_equations_header(d, v);
            return true;
        case 163:
            A::constraints_header(d, v);
            return true;
        case 164:
        case 165:  // the second form has a separator before the left side
            // The separator in the second form moves the left side by one symbol, so 164 passes 2
            // and 165 passes 3.
            A::constraint(d, v, action == 164 ? 2 : 3);
            return true;
        case 166:
            A::resolve_single(d, v);
            return true;
        case 167:
            A::resolve_weighted(d, v);
            return true;
        case 168:
        case 169:
        case 170:  // ON, ON REGION and ON LAYER name alike
            // The plain ON form passes 3. REGION or LAYER puts one more word before the name, so
            // 169 and 170 pass 4 and need no distinction between them.
            A::resolve_on(d, v, action == 168 ? 3 : 4);
            return true;
        case 171:
            A::front_pair(d, v);
            return true;
        case 483:
            A::optexpr(d, v);
            return true;
        case 484:
            A::optimize_parameter(d, v);
            return true;
        case 485:
            A::optimize_parameter_bounded(d, v);
            return true;
        // Sections, regions, materials and boundary paths.
        case 13:
        case 14:
            A::end_paragraph(d, v);
            return true;
        case 18:
            A::boundaries_end(d, v);
            return true;
        case 188:
            A::import_obj(d, v);
            return true;
        case 189:
            A::import_file(d, v);
            return true;
        case 141:
            A::material_header(d, v);
            return true;
        case 148:
            A::global_explicit(d, v);
            return true;
        case 190:
            A::global_surface_bcs(d, v);
            return true;
        case 191:
            A::region_end(d, v);
            return true;
        case 192:
            A::boundaries_start(d, v);
            return true;
        case 193:
            A::loop_end(d, v);
            return true;
        case 194:
        case 197:
            // Six tags are made from a kind and a flag. The kinds are 0 for 194 and 197, 2 for 195
            // and 198, and 1 for 196 and 199, so they do not rise with the action number. The flag
            // is true for the upper three, 197 .. 199.
            A::region_tag(d, v, 0, action == 197);
            return true;
        case 195:
        case 198:
            A::region_tag(d, v, 2, action == 198);
            return true;
        case 196:
        case 199:
            A::region_tag(d, v, 1, action == 199);
            return true;
        case 200:
            A::region_number(d, v);
            return true;
        case 201:
            A::region_name(d, v);
            return true;
        case 209:
            A::use_material(d, v);
            return true;
        case 210:
            A::region_explicit(d, v);
            return true;
        case 211:
        case 212:
            // Gives 2 for action 211 and 3 for 212.
            A::inactive_var(d, v, action - 209);
            return true;
        case 213:
            A::segment_end(d, v);
            return true;
        case 214:
            A::label_start(d, v);
            return true;
        case 215:
            A::label_end(d, v);
            return true;
        case 216:
            A::node_point_bcs(d, v);
            return true;
        case 217:
            A::node_point(d, v);
            return true;
        case 218:
            A::fixed_point(d, v);
        case 219:
        case 220:
            A::path_start(d, v, action == 220);
            return true;
        case 241:
            A::line_end(d, v);
            return true;
        case 242:
            A::line_first_point(d, v);
            return true;
        case 243:
            A::line_next_point(d, v);
            return true;
        case 244:
        case 245:
            A::line_list(d, v, action == 245);
            return true;
        case 246:
            A::arc_angle(d, v);
            return true;
        case 247:
            A::arc_center_to(d, v);
            return true;
        case 248:
            A::arc_radius_to(d, v);
            return true;
        case 249:
            A::arc_three_point(d, v);
            return true;
        case 250:
            A::arc_continue(d, v);
            return true;
        case 251:
        case 252:
            // True for 251, the lower of the two, whereas curve_equation below gets true for its
            // higher number, 254.
            A::curve_segment(d, v, action == 251);
            return true;
        case 253:
        case 254:
            A::curve_equation(d, v, action == 254);
            return true;
        case 255:
            A::curve_by(d, v);
            return true;
        case 256:
        case 257:
            A::curve_direction(d, v, action == 257);
            return true;
        case 258:
            A::segment_name(d, v);
            return true;
        case 268:
            A::fillet(d, v);
            return true;
        case 269:
            A::bevel(d, v);
            return true;
        case 270:
        case 271:
            A::pass_const_value(d, v);
            return true;
        case 272:
            A::arc_radius_spec(d, v);
            return true;
        case 273:
        case 274:
        case 275:
            // The three forms pass 0, 4 and 5 for 273, 274 and 275. The values are not
            // consecutive, which is why they are chosen one by one and not by subtraction.
            A::arc_center_spec(d, v, action == 273 ? 0 : action == 274 ? 4 : 5);
            return true;
        case 289:
            A::to_point(d, v);
            return true;
        case 290:
            A::to_close(d, v);
            return true;
        // PLOTS, MONITORS and HISTORIES: sections, statements, plot times.
        case 299:
            A::start_plots(d, v);
            return true;
        case 300:
            A::start_monitors(d, v);
            return true;
        case 301:
            A::finish_plot(d, v);
            return true;
        case 302:
            A::finish_history(d, v);
            return true;
        case 310:
            A::elevation_close(d, v);
            return true;
        case 311:
            A::elevation_path(d, v);
            return true;
        case 313:
            A::elevation_first_item(d, v);
            return true;
        case 314:
        case 336:
            // Items of an elevation list and of an export list are added by the same function, so
            // a change to it affects both kinds of statement.
            A::add_export_item(d, v);
            return true;
        case 315:
            A::elevation_header(d, v);
            return true;
        case 316:
            // Three actions share this function with different number pairs: 316 passes 3 and 0,
            // 318 passes 4 and 1, and 319 passes 3 and 2. Action 317, which lies between them, has
            // a function of its own.
            A::contour_plot(d, v, 3, 0);
            return true;
        case 317:
            A::contour_pair_plot(d, v);
            return true;
        case 318:
            A::contour_plot(d, v, 4, 1);
            return true;
        case 319:
            A::contour_plot(d, v, 3, 2);
            return true;
        case 320:
            A::glcontour_plot(d, v);
            return true;
        case 321:
            A::surface_plot(d, v);
            return true;
        case 322:
            A::glsurface_plot(d, v);
            return true;
        case 323:
            A::grid_plot1(d, v);
            return true;
        case 324:
            A::grid_plot2(d, v);
            return true;
        case 325:
        case 326:
            A::grid_plot3(d, v, action == 326);
            return true;
        case 327:
            A::vector_pair_plot(d, v);
            return true;
        case 328:
            A::vector_plot(d, v);
            return true;
        case 329:
        case 330:
            // The first number separates this pair from the next: 11 here and 12 for 331 and 332.
            // The second is 0 for the shorter numbers 329 and 331, and 3 or 4 for 330 and 332.
            A::summary_plot(d, v, 11, action == 330 ? 3 : 0);
            return true;
        case 331:
        case 332:
            A::summary_plot(d, v, 12, action == 332 ? 4 : 0);
            return true;
        case 333:
            A::export_restart(d, v);
            return true;
        case 334:
            A::export_start(d, v);
            return true;
        case 335:
            A::export_empty(d, v);
            return true;
        case 382:
            A::for_name_time(d, v);
            return true;
        case 383:
            A::for_time(d, v);
            return true;
        case 384:
            A::add_plot_time(d, v);
            return true;
        case 385:
            A::plot_time_series(d, v);
            return true;
        case 386:
            A::start_histories(d, v);
            return true;
        case 387:
            A::history_window_range(d, v);
            return true;
        case 388:
            A::history_window(d, v);
            return true;
        case 389:
            A::history_start_value(d, v);
            return true;
        case 390:
            A::history_versus(d, v);
            return true;
        case 391:
            A::history_start(d, v);
            return true;
        case 392:
            A::history_add_item(d, v);
            return true;
        case 393:
        case 394:
        case 395:
            // Indexes the string literal to get one letter: 393 gives 'X', 394 gives 'T' and 395
            // gives 'S'. A further label in this group would need a further letter, because index
            // 3 is the terminating null character.
            A::history_header(d, v, "XTS"[action - 393]);
            return true;
        case 396:
        case 397:
            // Gives 2 for action 396 and 3 for 397.
            A::at_point(d, v, action - 394);
            return true;
        // Plot qualifiers, REPORT lines and the SELECT view forms.
        case 30:
            A::select_viewpoint(d, v);
            return true;
        case 31:
            A::select_viewangle2(d, v);
            return true;
        case 32:
            A::select_viewangle3(d, v);
            return true;
        case 303:
            A::report_value(d, v);
            return true;
        case 304:
            A::report_value_as(d, v);
            return true;
        case 305:
            A::report_text(d, v);
            return true;
        case 306:
            A::report_text_paren(d, v);
            return true;
        case 307:
            A::report_list_as(d, v);
            return true;
        case 308:
            A::report_list_start(d, v);
            return true;
        case 309:
            A::report_list_add(d, v);
            return true;
        case 312:
            A::versus_clause(d, v);
            return true;
        case 337:
            A::export_only(d, v);
            return true;
        case 338:
            A::export_file(d, v);
            return true;
        case 339:
            A::export_format(d, v);
            return true;
        case 340:
            A::export_merge(d, v);
            return true;
        case 341:
            A::export_as(d, v);
            return true;
        case 342:
            A::export_stmt(d, v);
            return true;
        case 343:
            A::export_stmt1(d, v);
            return true;
        case 344:
            A::export_stmt2(d, v);
            return true;
        case 346:
            A::zoom_auto(d, v);
            return true;
        case 347:
            A::zoom3(d, v);
            return true;
        case 348:
            A::zoom4(d, v);
            return true;
        case 349:
            A::zoom6(d, v);
            return true;
        case 350:
            A::plot_viewpoint(d, v);
            return true;
        case 351:
            A::plot_viewangle2(d, v);
            return true;
        case 352:
            A::plot_viewangle3(d, v);
            return true;
        case 353:
            A::plot_mod_word(d, v);
            return true;
        case 354:
            A::plot_mod_single(d, v);
            return true;
        case 355:
            A::plot_mod_pair(d, v);
            return true;
        case 356:
            A::plot_mod_assign(d, v);
            return true;
        case 357:
            A::plot_mod_onoff(d, v);
            return true;
        case 358:
            A::on_name(d, v);
            return true;
        case 359:
            A::on_cut(d, v);
            return true;
        case 360:
            A::on_grid2(d, v);
            return true;
        case 361:
            A::on_grid3(d, v);
            return true;
        case 362:
            A::frame4(d, v);
            return true;
        case 363:
            A::frame6(d, v);
            return true;
        case 364:
            A::on_region_number(d, v);
            return true;
        case 365:
            A::on_region_name(d, v);
            return true;
        case 366:
            A::on_list_start(d, v);
            return true;
        case 367:
            A::on_layer_number(d, v);
            return true;
        case 368:
            A::on_layer_name(d, v);
            return true;
        case 369:
            A::on_surface_name(d, v);
            return true;
        case 370:
            A::on_surface_number(d, v);
            return true;
        case 371:
            A::on_surface_cut(d, v);
            return true;
        case 372:
            A::set_plot_value(d, v);
            return true;
        case 373:
            A::add_plot_value(d, v);
            return true;
        case 374:
            A::points_value(d, v);
            return true;
        case 375:
            A::points_1(d, v);
            return true;
        case 376:
            A::points_2(d, v);
            return true;
        case 377:
            A::points_3(d, v);
            return true;
        case 378:
            A::range_pair(d, v);
            return true;
        case 379:
            A::range_pair_eq(d, v);
            return true;
        case 380:
            A::fixed_range_pair(d, v);
            return true;
        case 381:
            A::fixed_range_pair_eq(d, v);
            return true;
        case 345:  // the export tag's reduction then marks the export
            A::print_only(d, v);
            return true;
        // Boundary conditions, BC groups, periodic maps, mesh spacing, layers,
        // surfaces and extrusion.
        case 17:
            A::extrusion_end(d, v);
            return true;
        case 92:
            A::align_mesh(d, v);
            return true;
        case 142:
            A::bc_group_header(d, v);
            return true;
        case 172:
            A::lone_surface(d, v);
            return true;
        case 173:
        case 174:
        case 175:
            // Turns 173 .. 175 into 1 .. 3, which needs the three labels to stay consecutive.
            A::extrusion_value(d, v, action - 172);
            return true;
        case 176:
            A::extrusion_tag(d, v);
            return true;
        case 177:
        case 178:
        case 179:
            // 177 passes 0, 178 passes 1 and 179 passes -1, so the function has to accept a
            // negative value as its third case.
            A::extrusion_start(d, v, action == 177 ? 0 : action == 178 ? 1 : -1);
            return true;
        case 180:
            A::extrusion_keyword(d, v);
            return true;
        case 181:
            A::rotation_keyword(d, v);
            return true;
        case 182:
            A::layer_name(d, v);
            return true;
        case 183:
        case 184:
            // True for 184. The layer and surface selections further down, 204 .. 207, use the
            // same pattern, with true for the odd number of each pair.
            A::surface_statement(d, v, action == 184);
            return true;
        case 185:
            A::plane_surface(d, v);
            return true;
        case 186:
            A::sphere_surface(d, v);
            return true;
        case 187:
            A::cylinder_surface(d, v);
            return true;
        case 202:
            A::layer_void(d, v);
            return true;
        case 203:
            A::layer_merge(d, v);
            return true;
        case 204:
        case 205:
            A::layer_select(d, v, action == 205);
            return true;
        case 206:
        case 207:
            A::surface_select(d, v, action == 207);
            return true;
        case 221:
            A::bc_assign(d, v);
            return true;
        case 222:
            A::nobc(d, v);
            return true;
        case 223:
            A::freeze(d, v);
            return true;
        case 224:
            A::use_bc_group(d, v);
            return true;
        case 225:
            A::bc_equation(d, v);
        case 226:  // NATURAL and LOAD
        case 227:
        case 228:
        case 229:
            A::bc_kind(d, v, action - 225);
            return true;
        case 230:
            // Actions 226 .. 229 reach this function with 1 .. 4. The two that follow them add the
            // values at either end, 0 here and 5 for 231.
            A::bc_kind(d, v, 0);
            return true;
        case 231:
            A::bc_kind(d, v, 5);
            return true;
        case 232:
        case 233:
        case 234:
            // 232, 233 and 234 pass 6, 7 and 8. Action 235 uses the same function but passes 3,
            // outside that run, and so has a call of its own.
            A::point_bc(d, v, action - 226);
            return true;
        case 235:
            A::point_bc(d, v, 3);
            return true;
        case 236:
            A::point_periodic(d, v);
            return true;
        case 237:
            A::indexed_var_name(d, v);
            return true;
        case 238:
        case 239:
            A::mesh_spacing(d, v, action == 239);
            return true;
        case 240:
            A::path_merge(d, v);
            return true;
        case 259:
        case 260:
        case 261:
            // Gives 1, 2 and 3 for 259, 260 and 261. map_source below gets the same three values
            // from 263 .. 265 with its own offset, so each group can be moved only together with
            // its subtraction.
            A::periodic_segment(d, v, action - 258);
            return true;
        case 262:
            A::map_variable(d, v);
            return true;
        case 263:
        case 264:
        case 265:
            A::map_source(d, v, action - 262);
            return true;
        case 266:
        case 267:
            // The two actions differ only in sign, and the factor is passed as a number so that
            // the function can use it without a further choice.
            A::periodic_sign(d, v, action == 266 ? 1.0 : -1.0);
            return true;
        default:
            // Reached by numbers that have no label, such as 7, 15 or 43. The record in
            // action_calls then stays without its built mark, call_action frees the trees of $2 ..
            // $n, and $1 serves as the left side unchanged. A new action that returned false after
            // taking over such a tree would have it freed a second time.
            return false;
    }
}
