#pragma once
/// The parser of the script language: the LR engine over the tables of the
/// grammar "PDE", reading tokens from the script lexer, keeping its values in
/// the parser data's value stack and reporting syntax errors as script errors.

#include <cstdint>
#include <vector>

#include "runtime/Parser.h"
#include "runtime/TextLoc.h"

class PDEParserData;

/// One reduction that reached a semantic action, kept in the order of the
/// parse. A semantic action without an implementation is only recorded here,
/// and the value of its left side is the record of $1 as it stood.
struct PDEActionCall {
    int32_t action = 0;      ///< 1..485.
    int32_t production = 0;  ///< The production reduced.
    int32_t first = 0;       ///< Stack position of $1.
    int32_t length = 0;      ///< Symbols of the right side.
    TextLoc received;        ///< Span of $1 as the action receives it.
    TextLoc span;            ///< Span of $1 .. $n, which $1 carries afterwards.
    bool built = false;      ///< The action has an implementation and ran.
};

/// The script parser of one run; lives as long as its parser data, which
/// initialises the text before each parse (`PDEParserData::initialize`).
/// A syntax error ends the parse with the stacks and the value stack freed;
/// after an error raised by the lexer or an action the owner frees the
/// engine's stacks
/// (`Parser::release_stacks`), as for any subclass of the engine.
class PDEParser : public Parser {
public:
    PDEParserData* data;  ///< Not owned.
    /// Calls of semantic actions of the current (or last) parse, in order;
    /// emptied when a parse reads its first token. The locations point into
    /// the parser data's files and are valid until its next initialisation.
    std::vector<PDEActionCall> action_calls;

    /// Loads the grammar "PDE" and links the data to this parser.
    explicit PDEParser(PDEParserData& parser_data);

    int next_token(int position) override;
    /// The syntax-error report: the "ERROR in state" line in the thread's
    /// output file, then a script error at the current token naming what the
    /// state accepts. Does not return.
    void rpterror(int state, int symbol, const uint16_t* expected, int count,
                  int terminal_count) override;
    void grow_values(int capacity) override;
    void end_parse() override;
    void copy_value(int to, int from) override;
    void init_value(int position) override;
    void extend_span(int to, int from) override;
    /// 200 positions at first, then half the current size: every growth moves
    /// all records, so a fixed step would make deep nesting cost time
    /// quadratic in its depth.
    int stack_increment() override { return capacity < 400 ? 200 : capacity / 2; }
    /// Re-classifies a plain identifier moved over a reduction, which may have
    /// just declared the name.
    void rescan(int position) override;
    /// The reduce dispatch: the action (if any) on $1 .. $n, the span of $1
    /// widened over the right side when an action was reached, and $2 .. $n
    /// cleared so that only $1 survives.
    void reduce(int action, int first, int last_offset) override;

private:
    /// Dispatches semantic action `action` on the `length` records from
    /// `first`. Every call is recorded in `action_calls`; an action without
    /// an implementation leaves $1 as it stands.
    void call_action(int action, int first, int length);
    /// Runs an implemented action; false for one without an implementation.
    bool run_action(int action, int first, int length);
    /// Frees the trees of $2 .. $n of a reduction that no action reads.
    void free_unused(int first, int length);
    /// The grammar's name of a symbol; "?" for a code outside the table.
    const char* symbol_name(int symbol) const;
};
