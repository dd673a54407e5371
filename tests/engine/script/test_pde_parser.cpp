// The script parser: whole scripts through the lexer and the grammar tables,
// the reduce dispatch (its record of action calls, spans and cleared
// records), re-classification of held names, and the syntax-error reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "ScriptTestRun.h"
#include "runtime/RTException.h"
#include "runtime/TextFormat.h"
#include "script/PDEGrammarTables.h"
#include "script/PDEParser.h"
#include "script/PDEParserData.h"

namespace {

const ParserTables& G = pde_grammar_tables;

int calls_of(const PDEParser& p, int action) {
    return static_cast<int>(
        std::count_if(p.action_calls.begin(), p.action_calls.end(),
                      [action](const PDEActionCall& c) { return c.action == action; }));
}

/// The last call of an action; fails the test when there is none.
const PDEActionCall* last_call(const PDEParser& p, int action) {
    for (auto it = p.action_calls.rbegin(); it != p.action_calls.rend(); ++it) {
        if (it->action == action) return &*it;
    }
    ADD_FAILURE() << "action " << action << " was not called";
    return nullptr;
}

/// Start and end of a span as (line, column, end line, end column).
std::vector<int> place(const TextLoc& loc) {
    return {loc.line, loc.column, loc.end_line, loc.end_column};
}

/// The script parser as the tests watch it: after every reduction it checks
/// that only $1 is left, and on request it plays the declaring action of a
/// DEFINITIONS name (action 70), making the name a function as a declaration
/// may change a name's class.
class ProbeParser : public PDEParser {
public:
    int reductions = 0;
    int uncleared = 0;               ///< Records of $2 .. $n left with contents.
    SymTable* declare_in = nullptr;  ///< Scope for the declaration; none: not played.
    std::vector<int> rescanned;      ///< Codes of the identifiers read again.

    using PDEParser::PDEParser;
    void reduce(int action, int first, int last_offset) override {
        PDEParser::reduce(action, first, last_offset);
        ++reductions;
        for (int k = first + 1; k <= first + last_offset; ++k) {
            const ParseValue& v = data->values.at(k);
            if (v.code != 0 || v.loc.file || v.ident || v.text.length != 0) ++uncleared;
        }
        if (action == 70 && declare_in) {
            IDRecord* name = data->enter_name(*declare_in, data->values.at(first).ident);
            name->kind = Function;
        }
    }
    void rescan(int position) override {
        const bool identifier = data->values.at(position).code == ScriptToken::identifier;
        PDEParser::rescan(position);
        if (identifier) rescanned.push_back(symbol_stack[position]);
    }
};

class ScriptParser : public ::testing::Test {
protected:
    QuietThread quiet;  ///< Holds the thread's output file.
    MemoryFile& output = quiet.output;
    ScriptTestRun run;
    ScriptRun* slot = &run;
    BStringVector lines;  ///< Text of the script; outlives the files reading it.
    PDEParserData data{&slot};
    ProbeParser parser{data};
    /// These scripts are read without a BOUNDARIES section, which END
    /// otherwise requires.
    bool boundaries = true;

    /// The names the scripts of these tests use without declaring them:
    /// the variable U and the parameters A, B, V, EXACT, SOURCE and K; LAMBDA
    /// is allowed.
    void declare_names() {
        run.add_name("U", Variable, 1);
        int number = 0;
        for (const char* name : {"A", "B", "V", "EXACT", "SOURCE", "K"}) {
            run.add_parameter(name, ++number, 0, 0.0);
        }
        run.eigen = true;
    }
    /// Opens the text as the script "script.pde".
    void open_text(const std::string& text) {
        script_lines(lines, text);
        ASSERT_TRUE(data.initialize("script.pde", &lines));
        data.boundaries_given = boundaries;
    }
    /// Runs one parse of the open script; the error that ended it, if any.
    /// Like run control, frees the engine's stacks after an error.
    std::optional<RTException> parse() {
        try {
            parser.parse();
        } catch (const RTException& e) {
            parser.release_stacks();
            return e;
        }
        return std::nullopt;
    }
    std::optional<RTException> parse_text(const std::string& text) {
        open_text(text);
        return parse();
    }
    /// The error of a script that must fail.
    RTException failure(const std::string& text) {
        std::optional<RTException> e = parse_text(text);
        if (!e) {
            ADD_FAILURE() << "accepted: " << text;
            return RTException();
        }
        return *e;
    }
};

// ---------------------------------------------------------------------------
// Complete scripts.

struct ScriptCase {
    const char* file;
    /// Actions each script must reach, with their number of calls.
    std::vector<std::pair<int, int>> actions;
};

class CompleteScripts : public ScriptParser, public testing::WithParamInterface<ScriptCase> {};

TEST_P(CompleteScripts, AreAcceptedThroughEndAndJunk) {
    const ScriptCase& c = GetParam();
    // The scripts declare their own names; only SELECT MODES, which allows
    // LAMBDA, is read by actions these tests do not run.
    run.eigen = true;
    const std::string path = std::string(TEST_SOURCE_DIR) + "/scripts/" + c.file;
    ASSERT_TRUE(data.initialize(path.c_str())) << path;
    data.boundaries_given = boundaries;

    std::optional<RTException> e = parse();
    ASSERT_FALSE(e) << message_of(*e);
    EXPECT_EQ(data.error_count, 0);
    EXPECT_FALSE(parser.done);
    // The script ends in END and the end of the file: production 2.
    ASSERT_FALSE(parser.action_calls.empty());
    EXPECT_EQ(parser.action_calls.back().production, 2);
    EXPECT_EQ(parser.action_calls.back().action, 2);
    EXPECT_EQ(calls_of(parser, 1), 0);
    // Every reduction leaves only $1.
    EXPECT_GT(parser.reductions, static_cast<int>(parser.action_calls.size()));
    EXPECT_EQ(parser.uncleared, 0);
    for (const auto& [action, calls] : c.actions) {
        EXPECT_EQ(calls_of(parser, action), calls) << "action " << action;
    }
    for (const PDEActionCall& call : parser.action_calls) {
        ASSERT_EQ(G.productions[call.production].action, call.action) << call.production;
        ASSERT_EQ(G.productions[call.production].length, call.length) << call.production;
    }
    // An accepted parse keeps nothing of its stacks.
    EXPECT_EQ(parser.capacity, 0);
    EXPECT_EQ(data.values.capacity, 0);
    EXPECT_EQ(data.values.records, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, CompleteScripts,
    testing::Values(
        // 221 bc_assign, 227 VALUE, 316 contour_plot, 311 elevation_path,
        // 303 REPORT(one value), 47 coordinates_section, 24 SELECT assignment.
        ScriptCase{"steady_square.pde",
                   {{221, 1}, {227, 1}, {316, 2}, {311, 1}, {303, 1}, {47, 1}, {24, 2}}},
        // 232 POINT VALUE, 295/296 time range, 300 MONITORS, 382 FOR name,
        // 385 BY ... TO, 396 AT points, 64 variable qualifier, 144 initial value.
        ScriptCase{"heat_1d.pde",
                   {{232, 2},
                    {295, 1},
                    {296, 1},
                    {300, 1},
                    {382, 2},
                    {385, 1},
                    {396, 3},
                    {64, 1},
                    {144, 1}}},
        // 24 SELECT MODES, 303 REPORT, 329 SUMMARY, 316 two CONTOURs.
        ScriptCase{"membrane_modes.pde", {{24, 1}, {303, 2}, {329, 1}, {316, 2}, {227, 1}}}),
    [](const testing::TestParamInfo<ScriptCase>& info) {
        std::string name = info.param.file;
        return name.substr(0, name.find('.'));
    });

// ---------------------------------------------------------------------------
// How a script may end.

struct EndCase {
    const char* label;
    const char* text;
    int last_production;  ///< Production of the last action call.
};

class ScriptEnds : public ScriptParser, public testing::WithParamInterface<EndCase> {};

TEST_P(ScriptEnds, AreAccepted) {
    const EndCase& c = GetParam();
    std::optional<RTException> e = parse_text(c.text);
    ASSERT_FALSE(e) << message_of(*e);
    ASSERT_FALSE(parser.action_calls.empty());
    EXPECT_EQ(parser.action_calls.back().production, c.last_production);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ScriptEnds,
    testing::Values(
        EndCase{"end_eof", "TITLE 'a'\nEND\n", 2},
        // Nothing after the period is read: neither the unclosed string nor
        // the character no token starts with.
        EndCase{"end_period_then_anything", "TITLE 'a'\nEND.\nPLOTS [[ ` 'unclosed\n", 2},
        EndCase{"end_name", "TITLE 'a'\nEND here", 2}, EndCase{"end_real", "TITLE 'a'\nEND .5", 2},
        EndCase{"end_end", "TITLE 'a'\nEND END", 2}, EndCase{"end_number", "TITLE 'a'\nEND 3", 2},
        EndCase{"end_string", "TITLE 'a'\nEND 'done' END", 2},
        // Without END the parse ends through check_eof.
        EndCase{"no_end", "TITLE 'a'\n", 3},
        EndCase{"batch_end", "BATCH 'a.pde', 'b.pde' END PLOTS [[", 5},
        EndCase{"batch_eof", "BATCH 'a.pde' 'b'\n", 4}),
    [](const testing::TestParamInfo<EndCase>& info) { return info.param.label; });

TEST_F(ScriptParser, TextWithoutATokenFailsAtItsLastLine) {
    // Editor lines (the text after the last line end is a line too): the end
    // of input stands at the last line, from column 1.
    struct Case {
        const char* text;
        int line;
    } cases[] = {{"", 1}, {"\n\n", 3}, {"   \n\t\n", 3}, {"{ only a comment }\n", 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        const RTException e = failure(c.text);
        EXPECT_EQ(e.category, stop_parse);
        EXPECT_EQ(
            message_of(e).rfind("Vantrel grammar does not allow '<eof>' in this location.\n", 0),
            0u)
            << message_of(e);
        ASSERT_TRUE(e.location);
        EXPECT_EQ(e.location->line, c.line);
        EXPECT_GE(e.location->column, 1);
    }
}

TEST_F(ScriptParser, EndFollowedByPlotsFailsAtPlots) {
    const RTException e = failure("TITLE 'a'\nEND\nPLOTS\n  CONTOUR(u)\n");
    EXPECT_EQ(e.category, stop_parse);
    EXPECT_EQ(message_of(e).rfind("Vantrel grammar does not allow 'PLOTS' in this location.\n", 0),
              0u)
        << message_of(e);
    ASSERT_TRUE(e.location);
    EXPECT_EQ(place(*e.location), (std::vector<int>{3, 1, 3, 5}));
}

// ---------------------------------------------------------------------------
// Syntax-error reports.

struct MessageCase {
    const char* label;
    const char* text;
    const char* message;
    int symbol;           ///< Token code in the "GOT" of the report line.
    std::vector<int> at;  ///< Line, column, end line, end column of the token.
};

class SyntaxErrors : public ScriptParser, public testing::WithParamInterface<MessageCase> {};

TEST_P(SyntaxErrors, NameTheTokenAtItsPlace) {
    const MessageCase& c = GetParam();
    run.add_name("F", FunctionParameter);
    declare_names();
    const RTException e = failure(c.text);
    EXPECT_EQ(e.category, stop_parse);
    EXPECT_EQ(message_of(e), c.message);
    ASSERT_TRUE(e.location);
    EXPECT_EQ(place(*e.location), c.at);
    EXPECT_EQ(data.error_count, 1);

    // The report line comes first in the thread's output, before the script
    // error's own report.
    const ParserState& st = G.states[parser.state];
    const int wanted = G.tokens[st.first];
    const std::string line =
        format_string("ERROR in state %d: GOT: %d(%s) WANTED: %d(%s)\n", parser.state, c.symbol,
                      G.symbol_names[c.symbol], wanted, G.symbol_names[wanted]);
    const std::string out = output.text();
    const size_t report = out.find(line);
    ASSERT_NE(report, std::string::npos) << out;
    EXPECT_LT(report, out.find("Parse_Error at Line"));
}

INSTANTIATE_TEST_SUITE_P(
    Texts, SyntaxErrors,
    testing::Values(
        MessageCase{"left_bracket",
                    "DEFINITIONS\n  a = grad[u]\n",
                    "Illegal symbol encountered in input:  <[>\nVersion 6 and later do not "
                    "allow brackets in place of parens.",
                    27,
                    {2, 11, 2, 11}},
        MessageCase{"right_bracket",
                    "DEFINITIONS\n  a = (b]\n",
                    "Illegal symbol encountered in input:  <]>\nVersion 6 and later do not "
                    "allow brackets in place of parens.",
                    29,
                    {2, 9, 2, 9}},
        MessageCase{"builtin_as_statement",
                    "VARIABLES\n  w\n  sin\n",
                    "The built-in function SIN cannot be used here.",
                    40,
                    {3, 3, 3, 5}},
        MessageCase{"user_function_as_statement",
                    "VARIABLES f",
                    "The user-defined function F cannot be used here.",
                    41,
                    {1, 11, 1, 11}},
        // A state of 10 entries: the first 5 are considered, of which one is
        // a nonterminal and is not named.
        MessageCase{"reserved_word_as_variable",
                    "VARIABLES\n  direction\n",
                    "Vantrel grammar does not allow 'DIRECTION' in this location.\n"
                    "Some of the 10 allowable symbols are:\n<identifier>\n<comma>\n"
                    "<semicolon>\nENDREPEAT\n",
                    85,
                    {2, 3, 2, 11}},
        // A state of exactly 5 entries: the short heading; its two
        // nonterminals are skipped.
        MessageCase{"five_entries",
                    "BOUNDARIES\n  REGION 1\n    START(0,0) LINE direction (1,0)\n",
                    "Vantrel grammar does not allow 'DIRECTION' in this location.\n"
                    "Allowable symbols are:\nCLOSE\nLIST\nTO\n",
                    85,
                    {3, 21, 3, 29}},
        MessageCase{"name_where_a_keyword_is_due",
                    "TITLE 'a'\nEND\nPLOTS",
                    "Vantrel grammar does not allow 'PLOTS' in this location.\n"
                    "Some of the 8 allowable symbols are:\n<integer>\n<string>\n"
                    "<string.ident>\nCURRENT_DIRECTORY\n",
                    166,
                    {3, 1, 3, 5}}),
    [](const testing::TestParamInfo<MessageCase>& info) { return info.param.label; });

TEST_F(ScriptParser, ReportListsTheTerminalsOfTheStateInOrder) {
    declare_names();
    // The general form, against the tables: for each failing text, the
    // heading by the list length and the terminal names among the first five.
    for (const char* text : {"VARIABLES direction", "SELECT ALIAS direction",
                             "EQUATIONS u = direction", "DEFINITIONS a = 1 +", "TIME direction"}) {
        SCOPED_TRACE(text);
        const RTException e = failure(text);
        const ParserState& st = G.states[parser.state];
        std::string expected = "Vantrel grammar does not allow '";
        expected += G.symbol_names[parser.token];
        expected += "' in this location.\n";
        expected += st.entry_count > 5
                        ? format_string("Some of the %d allowable symbols are:\n", st.entry_count)
                        : std::string("Allowable symbols are:\n");
        for (int i = 0; i < std::min<int>(st.entry_count, 5); ++i) {
            const int symbol = G.tokens[st.first + i];
            if (symbol <= G.terminal_count) expected += std::string(G.symbol_names[symbol]) + "\n";
        }
        EXPECT_EQ(message_of(e), expected);
    }
}

// ---------------------------------------------------------------------------
// The reduce dispatch.

TEST_F(ScriptParser, ActionsSpanTheirRightSideOthersKeepTheFirstSpan) {
    declare_names();
    // The one variable an untagged equation defines.
    run.add_variable(find_name(*run.global, BString("U")), TextLoc(), false);
    ASSERT_FALSE(parse_text("EQUATIONS\n  u = v + 1\nEND\n"));
    // <left.side> ::= <expression> <equal> calls no action: the equation's
    // action receives it with the span of u alone.
    const PDEActionCall* equation = last_call(parser, 155);
    ASSERT_TRUE(equation);
    EXPECT_EQ(equation->production, 264);
    EXPECT_EQ(place(equation->received), (std::vector<int>{2, 3, 2, 3}));
    EXPECT_EQ(place(equation->span), (std::vector<int>{2, 3, 2, 11}));
    // <expression> ::= <expression> <plus> <vterm> calls action 398.
    const PDEActionCall* sum = last_call(parser, 398);
    ASSERT_TRUE(sum);
    EXPECT_EQ(place(sum->received), (std::vector<int>{2, 7, 2, 7}));
    EXPECT_EQ(place(sum->span), (std::vector<int>{2, 7, 2, 11}));
    // The header's action spans its one keyword.
    const PDEActionCall* header = last_call(parser, 159);
    ASSERT_TRUE(header);
    EXPECT_EQ(place(header->span), (std::vector<int>{1, 1, 1, 9}));
}

TEST_F(ScriptParser, RecordsSurviveTheGrowthOfTheStacks) {
    // 300 nested parentheses need more than one step of 200 positions; the
    // records of the outer ones are moved with the growth.
    const int depth = 300;
    std::string text = "DEFINITIONS\n  a =\n";
    for (int row = 0; row < depth / 30; ++row) text += std::string(30, '(') + "\n";
    text += "1\n";
    for (int row = 0; row < depth / 30; ++row) text += std::string(30, ')') + "\n";
    text += "END\n";
    ASSERT_FALSE(parse_text(text));
    EXPECT_EQ(calls_of(parser, 410), depth);  // pass_value2, one per pair
    const PDEActionCall* outer = last_call(parser, 410);
    ASSERT_TRUE(outer);
    EXPECT_EQ(place(outer->span), (std::vector<int>{3, 1, 23, 30}));
    const PDEActionCall* definition = last_call(parser, 78);
    ASSERT_TRUE(definition);
    EXPECT_EQ(place(definition->span), (std::vector<int>{2, 3, 23, 30}));
}

TEST_F(ScriptParser, HeldNameIsReclassifiedAfterItsDeclaration) {
    const char* text = "DEFINITIONS\n  a\n  a = 1\nEND\n";
    // Undeclared, the second A is a parameter definition.
    ASSERT_FALSE(parse_text(text));
    EXPECT_EQ(calls_of(parser, 78), 1);
    EXPECT_EQ(calls_of(parser, 74), 0);

    // Declared by the reduction it was held over, it is read again as a
    // function name and redefines it (a new name: A is defined now).
    parser.declare_in = run.global;
    std::optional<RTException> e = parse_text("DEFINITIONS\n  b\n  b = 1\nEND\n");
    ASSERT_TRUE(e);
    EXPECT_EQ(message_of(*e), "Attempting to redefine a built-in function name.");
    EXPECT_EQ(calls_of(parser, 70), 1);
    EXPECT_EQ(calls_of(parser, 78), 0);
    EXPECT_EQ(calls_of(parser, 74), 1);
    EXPECT_NE(std::find(parser.rescanned.begin(), parser.rescanned.end(), ScriptToken::func_ident),
              parser.rescanned.end());
}

// ---------------------------------------------------------------------------
// Ends of a parse.

TEST_F(ScriptParser, SyntaxErrorFreesTheStacksAndTheNextParseStartsAfresh) {
    open_text("VARIABLES\n  direction\n");
    try {
        parser.parse();
        ADD_FAILURE() << "accepted";
    } catch (const RTException& e) {
        EXPECT_EQ(e.category, stop_parse);
    }
    // Freed by the report itself, without the owner's help.
    EXPECT_TRUE(parser.done);
    EXPECT_EQ(parser.capacity, 0);
    EXPECT_EQ(parser.state_stack, nullptr);
    EXPECT_EQ(data.values.records, nullptr);

    ASSERT_FALSE(parse_text("TITLE 'again'\nEND\n"));
    EXPECT_FALSE(parser.done);
    ASSERT_FALSE(parser.action_calls.empty());
    EXPECT_EQ(parser.action_calls.front().action, 19);  // title: nothing of the first parse
}

TEST_F(ScriptParser, LexerErrorsPassUnchanged) {
    const RTException e = failure("TITLE 'never closed\nEND\n");
    EXPECT_EQ(e.category, stop_parse);
    EXPECT_EQ(message_of(e), "Un-terminated String");
    EXPECT_EQ(data.error_count, 0);
    EXPECT_EQ(output.text().find("ERROR in state"), std::string::npos);

    ASSERT_FALSE(parse_text("TITLE 'closed'\nEND\n"));
}

}  // namespace
