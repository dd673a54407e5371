/*
 * Compares the generated tables of the script grammar with known figures and consistency rules,
 * then runs token lists through the real parser engine on those same tables. The first tests read
 * the arrays directly: counts, names, entry lists and lookahead sets. The later ones give symbol
 * names to a small parser subclass, which turns them into codes, feeds them to the engine and
 * records what it calls back. Acceptance, production numbers and rescans are then judged from
 * those records. Production and symbol numbers are written out as literals, so a change to the
 * grammar that renumbers them means updating the tests as well.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "runtime/Parser.h"
#include "script/PDEGrammarTables.h"

namespace {

// The direct checks read the same table object that `TokenParser` loads into the engine.
const ParserTables& G = pde_grammar_tables;

/// Code of a symbol by its name in the generated name table; -1 when absent.
int code_of(const std::string& name) {
    // The highest symbol is itself a valid code, so the loop includes it: codes 0 to 462 make 463
    // names.
    for (int k = 0; k <= G.last_symbol; ++k) {
        if (name == G.symbol_names[k]) return k;
    }
    return -1;
}

/// Runs the engine over the script grammar with a token list given by symbol
/// names, recording reductions, rescans and syntax errors. Values are not kept.
class TokenParser : public Parser {
public:
    // Symbol codes rather than names, with `next` as the read position. After a run, `next` also
    // tells how many listed tokens the engine took.
    std::vector<int> input;
    size_t next = 0;
    std::vector<int> productions_reduced;
    std::vector<int> rescans;
    std::vector<int> rescanned_symbols;
    std::vector<int> grows;
    // What the engine reports at a syntax error; `count` is later compared with the number of
    // entries of the state.
    struct ErrorCall {
        int state, symbol, count;
    };
    std::vector<ErrorCall> errors;

    TokenParser() { load_tables(pde_grammar_tables); }

    // Clears only the input, not the recorded lists, so records of a second run would add to the
    // first. The tests therefore make a new parser for each script. An unknown name marks the test
    // as failed, but its -1 still goes into the input.
    void run(const std::vector<std::string>& names) {
        input.clear();
        for (const std::string& n : names) {
            const int c = code_of(n);
            if (c < 0) ADD_FAILURE() << "no symbol " << n;
            input.push_back(c);
        }
        next = 0;
        parse();
    }
    // The engine leaves `done` set after a syntax error, so acceptance needs both an empty error
    // list and `done` still false.
    bool accepted() const { return errors.empty() && !done; }

    // Past the end of the list it goes on returning 1, the end of input, without moving `next`. An
    // empty list therefore acts like an empty script.
    int next_token(int) override { return next < input.size() ? input[next++] : 1; }
    void rpterror(int st, int symbol, const uint16_t*, int count, int) override {
        errors.push_back({st, symbol, count});
    }
    void grow_values(int cap) override { grows.push_back(cap); }
    void end_parse() override {}
    void copy_value(int, int) override {}
    void init_value(int) override {}
    void extend_span(int, int) override {}
    // The step by which the stacks grow; the nesting test depends on this value.
    int stack_increment() override { return 200; }
    // The symbol is copied at once because the stack changes as parsing goes on, and the position
    // alone would not tell later what was there.
    void rescan(int position) override {
        rescans.push_back(position);
        rescanned_symbols.push_back(symbol_stack[position]);
    }
    // Ignores its arguments and takes the production number from the engine, which gives the order
    // of reductions that the grammar tests compare.
    void reduce(int, int, int) override { productions_reduced.push_back(last_production); }
};

int count_of(const std::vector<int>& v, int x) {
    return static_cast<int>(std::count(v.begin(), v.end(), x));
}
// Returns -1 when the value is absent, which would pass a "comes before" comparison. The callers
// therefore also check that the production was reduced.
int first_index(const std::vector<int>& v, int x) {
    auto it = std::find(v.begin(), v.end(), x);
    return it == v.end() ? -1 : static_cast<int>(it - v.begin());
}

// Several figures depend on each other: 960 states and 827 productions make 1787, and 236
// terminals plus 226 nonterminals give 462 as the highest symbol. Eight words of 32 bits cover
// codes 0 to 255, while seven would end at 223, short of terminal 236.
TEST(PDEGrammarTables, Counts) {
    EXPECT_STREQ(G.grammar_name, "PDE");
    const struct {
        const char* what;
        int value, expected;
    } counts[] = {
        {"states", G.state_count, 960},
        {"productions", G.production_count, 827},
        {"states plus productions", G.table_size, 1787},
        {"nonterminals", G.nonterminal_count, 226},
        {"list entries plus one", G.list_size, 13930},
        {"lookahead sets", G.set_count, 72},
        {"words per set", G.set_words, 8},
        {"highest action", G.action_count, 485},
        {"highest terminal", G.terminal_count, 236},
        {"highest symbol", G.last_symbol, 462},
    };
    for (const auto& c : counts) EXPECT_EQ(c.value, c.expected) << c.what;

    std::set<int> actions;
    int longest = 0;
    for (int p = 1; p <= G.production_count; ++p) {
        if (G.productions[p].action != 0) actions.insert(G.productions[p].action);
        longest = std::max<int>(longest, G.productions[p].length);
    }
    // There are as many distinct actions as the highest action number, so the numbering has no
    // gaps. Action 0 was left out of the set above.
    EXPECT_EQ(actions.size(), 485u);
    EXPECT_EQ(longest, 10);

    int entries = 0, largest = 0;
    for (int s = 1; s <= G.state_count; ++s) {
        entries += G.states[s].entry_count;
        largest = std::max<int>(largest, G.states[s].entry_count);
    }
    // The entries of the states add up to one less than the list size, 13930 - 1.
    EXPECT_EQ(entries, 13929);
    EXPECT_EQ(largest, 76);
}

// Names are compared byte for byte, so uneven brackets and dots are part of the expected text and
// must not be tidied.
TEST(PDEGrammarTables, SymbolNamesAreByteExact) {
    const struct {
        int code;
        const char* name;
    } names[] = {
        {0, "<empty>"},
        {1, "<eof>"},
        {2, "<identifier>"},
        {33, "<power>"},
        {43, "<string.ident>"},
        {44, "ACUMESH"},
        {118, "@GRIDSIZE"},
        {232, "<conic.seg>"},
        {236, "TODEGREES"},
        {237, "<descriptor>"},
        {292, "<parameter.definition"},
        {304, "<func.name(>"},
        {404, "<(primary)>"},
        {462, "<vs.var>"},
    };
    for (const auto& n : names) EXPECT_STREQ(G.symbol_names[n.code], n.name) << n.code;
    for (int k = 0; k <= G.last_symbol; ++k) {
        const char* rec = G.symbol_names[k];
        // This has to come before `strlen`. A record without a terminator would give the full
        // record size here and stop the test, instead of letting `strlen` run on past the record.
        ASSERT_LT(strnlen(rec, parser_name_size), static_cast<size_t>(parser_name_size)) << k;
        // NUL padding to the end of the record.
        for (size_t i = std::strlen(rec); i < parser_name_size; ++i) ASSERT_EQ(rec[i], 0) << k;
    }
}

// Each state owns a slice of two parallel arrays, symbols and targets. The first `reduce_count`
// entries of a slice hold production numbers, the others hold states to go to, so the same target
// number means different things in the two parts.
TEST(PDEGrammarTables, ListsAreConsistent) {
    for (int s = 1; s <= G.state_count; ++s) {
        SCOPED_TRACE(s);
        const ParserState& st = G.states[s];
        ASSERT_LE(st.reduce_count, st.entry_count);
        // The last entry read is `first + entry_count - 1`, so this bound keeps the reads below
        // inside the arrays.
        ASSERT_LE(st.first + st.entry_count, G.list_size - 1);
        std::set<int> seen;
        for (int i = 0; i < st.entry_count; ++i) {
            const int sym = G.tokens[st.first + i];
            const int target = G.targets[st.first + i];
            // With a symbol listed twice, the engine's choice would depend on the order of the
            // entries.
            ASSERT_TRUE(seen.insert(sym).second) << "symbol twice: " << sym;
            ASSERT_GE(sym, 1);
            ASSERT_LE(sym, G.last_symbol);
            if (i < st.reduce_count) {
                ASSERT_LE(target, G.production_count);
                // Target 0 is no production but the mark for accepting. It may appear only in
                // state 1 and only on the first nonterminal, code 237.
                if (target == 0) {
                    EXPECT_EQ(s, 1) << "accept outside the start state";
                    EXPECT_EQ(sym, G.terminal_count + 1);
                }
            } else {
                ASSERT_GE(target, 1);
                ASSERT_LE(target, G.state_count);
            }
        }
        // A set number of 0 means the state has no default reduction; otherwise both the set and
        // the production must exist.
        if (st.default_set != 0) {
            ASSERT_LE(st.default_set, G.set_count);
            ASSERT_GE(st.default_production, 1);
            ASSERT_LE(st.default_production, G.production_count);
        }
    }
    for (int p = 1; p <= G.production_count; ++p) {
        // No production has an empty right side, and the symbol it yields must lie above the
        // terminals, from 237 to 462.
        ASSERT_GE(G.productions[p].length, 1) << p;
        ASSERT_GT(G.productions[p].lhs, G.terminal_count) << p;
        ASSERT_LE(G.productions[p].lhs, G.last_symbol) << p;
    }
    // Lookahead sets hold terminals only.
    for (int k = 1; k <= G.set_count; ++k) {
        // Terminals end at 236, so the spare bits 237 to 255 of a set must stay clear.
        for (int b = G.terminal_count + 1; b < 32 * G.set_words; ++b) {
            ASSERT_FALSE(bitset_test(G.lookahead_sets[k], b)) << k << " " << b;
        }
    }
}

// End of input has no entry here and there is no default reduction either, so an empty script is a
// syntax error. The start symbol must sit in the reduce part of the list with target 0.
TEST(PDEGrammarTables, StartStateAcceptsOnTheStartSymbolOnly) {
    const ParserState& st = G.states[1];
    bool accept = false;
    for (int i = 0; i < st.entry_count; ++i) {
        const int sym = G.tokens[st.first + i];
        EXPECT_NE(sym, 1) << "end of input has an entry in state 1";
        if (sym == 237) {
            EXPECT_LT(i, st.reduce_count);
            EXPECT_EQ(G.targets[st.first + i], 0);
            accept = true;
        }
    }
    EXPECT_TRUE(accept);
    EXPECT_EQ(st.default_set, 0);
}

// These codes must be missing from both the state entries and the lookahead sets. Checking only
// the entries would miss a token that still triggers a default reduction.
TEST(PDEGrammarTables, ReservedAndUnusedTerminalsAppearNowhere) {
    const int unused[] = {0,  4,  7,  11, 25,  26,  28,  31, 32,  // no production
                          68, 84, 85, 93, 155, 189, 190,          // reserved words
                          118};                                   // "@GRIDSIZE"
    for (int s = 1; s <= G.state_count; ++s) {
        const ParserState& st = G.states[s];
        for (int i = 0; i < st.entry_count; ++i) {
            for (int u : unused) ASSERT_NE(G.tokens[st.first + i], u) << "state " << s;
        }
    }
    for (int k = 1; k <= G.set_count; ++k) {
        for (int u : unused) ASSERT_FALSE(bitset_test(G.lookahead_sets[k], u)) << k;
    }
}

// One script that must be accepted, with the production that ends it and the number of tokens
// read.
struct ScriptCase {
    const char* label;
    std::vector<std::string> tokens;
    int last_production;  ///< Last reduction before accept.
    size_t tokens_read;   ///< Tokens taken from the input (ends included).
};

class PDEGrammarAccepts : public testing::TestWithParam<ScriptCase> {};

TEST_P(PDEGrammarAccepts, EndsThroughTheExpectedProduction) {
    const ScriptCase& c = GetParam();
    TokenParser p;
    p.run(c.tokens);
    ASSERT_TRUE(p.accepted()) << "error in state " << p.errors[0].state << " at "
                              << G.symbol_names[p.errors[0].symbol];
    // Guards the call to `back` below, which needs a list with something in it.
    ASSERT_FALSE(p.productions_reduced.empty());
    EXPECT_EQ(p.productions_reduced.back(), c.last_production);
    // Accepting happens directly on the start symbol, through target 0. Production 1 is therefore
    // not reduced, and the engine finishes with `last_production` at 0.
    EXPECT_EQ(count_of(p.productions_reduced, 1), 0) << "production 1 reduced";
    EXPECT_EQ(p.next, c.tokens_read);
    EXPECT_EQ(p.last_production, 0);
}

// After a normal END the parser reads one more token before it finishes, whatever that token is,
// which makes four in the first five scripts. Without END the end of input closes the script
// through production 3 instead of 2.
INSTANTIATE_TEST_SUITE_P(
    Scripts, PDEGrammarAccepts,
    testing::Values(
        ScriptCase{"end_then_eof", {"TITLE", "<string>", "END", "<eof>"}, 2, 4},
        ScriptCase{"end_then_period", {"TITLE", "<string>", "END", "<.>"}, 2, 4},
        ScriptCase{"end_then_name", {"TITLE", "<string>", "END", "<identifier>"}, 2, 4},
        ScriptCase{"end_number", {"SELECT", "END", "<integer>", "<eof>"}, 2, 4},
        ScriptCase{"end_string", {"SELECT", "END", "<string>", "END"}, 2, 4},
        ScriptCase{"no_end", {"TITLE", "<string>", "<eof>"}, 3, 3},
        ScriptCase{"batch_eof", {"BATCH", "<string>", "<comma>", "<string>", "<eof>"}, 4, 5},
        // END closes the list at once: nothing after it is read.
        ScriptCase{"batch_end", {"BATCH", "<string>", "<identifier>", "END", "<eof>"}, 5, 4},
        ScriptCase{"repeat_in_variables",
                   {"VARIABLES", "REPEAT", "<identifier>", "<equal>", "<integer>", "TO",
                    "<integer>", "<identifier>", "ENDREPEAT", "END", "<eof>"},
                   2,
                   11}),
    [](const testing::TestParamInfo<ScriptCase>& info) { return info.param.label; });

// One script that must fail, with the token the error is reported at and whether that happens in
// the start state.
struct RejectCase {
    const char* label;
    std::vector<std::string> tokens;
    const char* symbol;  ///< Token the error is reported at.
    bool start_state;    ///< Reported in state 1.
};

class PDEGrammarRejects : public testing::TestWithParam<RejectCase> {};

// The engine must stop after the first error: exactly one is recorded, `done` is set and the stack
// capacity is back to 0.
TEST_P(PDEGrammarRejects, ReportsOneSyntaxError) {
    const RejectCase& c = GetParam();
    TokenParser p;
    p.run(c.tokens);
    ASSERT_EQ(p.errors.size(), 1u);
    EXPECT_TRUE(p.done);
    EXPECT_EQ(p.errors[0].symbol, code_of(c.symbol));
    // In the start state the reported count can be checked exactly, since it is that state's
    // number of entries. For other states the test only requires that the error came later than
    // state 1.
    if (c.start_state) {
        EXPECT_EQ(p.errors[0].state, 1);
        EXPECT_EQ(p.errors[0].count, G.states[1].entry_count);
    } else {
        EXPECT_NE(p.errors[0].state, 1);
    }
    EXPECT_EQ(p.capacity, 0);
}

// The REPEAT case is the counterpart of the accepted one under VARIABLES: the same word is refused
// after a material name. The empty script fails at the end of input that `next_token` supplies.
INSTANTIATE_TEST_SUITE_P(
    Scripts, PDEGrammarRejects,
    testing::Values(
        RejectCase{"empty", {}, "<eof>", true},
        RejectCase{"reserved_word", {"DIRECTION"}, "DIRECTION", true},
        RejectCase{"reserved_as_name",
                   {"DEFINITIONS", "NEUMANN", "<equal>", "<integer>"},
                   "NEUMANN",
                   false},
        RejectCase{
            "repeat_in_materials", {"MATERIALS", "<string>", "<:>", "REPEAT"}, "REPEAT", false},
        RejectCase{
            "builtin_called_in_definitions", {"DEFINITIONS", "<func.ident>", "<(>"}, "<(>", false}),
    [](const testing::TestParamInfo<RejectCase>& info) { return info.param.label; });

// Two IFs share one ELSE. The form with ELSE must be reduced first, as the inner expression, and
// the form without it afterwards, as the outer one.
TEST(PDEGrammar, ElseBelongsToTheInnerIf) {
    TokenParser p;
    p.run({"DEFINITIONS", "<identifier>", "<equal>", "IF", "<identifier>", "<gtr>", "<integer>",
           "THEN", "IF", "<identifier>", "<gtr>", "<integer>", "THEN", "<integer>", "ELSE",
           "<integer>", "END", "<eof>"});
    ASSERT_TRUE(p.accepted());
    const std::vector<int>& r = p.productions_reduced;
    EXPECT_EQ(count_of(r, 807), 1);  // IF ... THEN ... ELSE ...
    EXPECT_EQ(count_of(r, 806), 1);  // IF ... THEN ...
    EXPECT_LT(first_index(r, 807), first_index(r, 806));
}

// The script reads like a = b + c - d followed by e = 1, with no separator between. The parser has
// to fold the plus and the minus into the first equation and end it only when a name follows
// without an operator.
TEST(PDEGrammar, EquationContinuesOverPlusAndMinus) {
    TokenParser p;
    p.run({"EQUATIONS", "<identifier>", "<equal>", "<identifier>", "<plus>", "<identifier>",
           "<minus>", "<identifier>", "<identifier>", "<equal>", "<integer>", "END", "<eof>"});
    ASSERT_TRUE(p.accepted());
    const std::vector<int>& r = p.productions_reduced;
    ASSERT_EQ(count_of(r, 264), 2);
    EXPECT_EQ(count_of(r, 685), 1);  // expression + vterm
    EXPECT_EQ(count_of(r, 686), 1);  // expression - vterm
    // The subtraction must be finished before the first equation is reduced; otherwise the
    // equation would have been closed too early.
    EXPECT_LT(first_index(r, 686), first_index(r, 264));
}

TEST(PDEGrammar, HeldIdentifierIsRescannedWhereItMoved) {
    TokenParser p;
    p.run({"DEFINITIONS", "<identifier>", "<equal>", "<integer>", "<identifier>", "<equal>",
           "<integer>", "END", "<eof>"});
    ASSERT_TRUE(p.accepted());
    // Makes sure there is something to look at before `front` is called below.
    ASSERT_FALSE(p.rescans.empty());
    // The second name, held over the reduction of the first definition, moves
    // down from position 5; every rescan sees the name or the END after it.
    EXPECT_EQ(p.rescanned_symbols.front(), code_of("<identifier>"));
    for (int s : p.rescanned_symbols) {
        EXPECT_TRUE(s == code_of("<identifier>") || s == code_of("END")) << s;
    }
}

// The three leading tokens and 250 open parentheses need more than 200 stack positions but fewer
// than 400. The stacks therefore grow exactly twice, from 0 to 200 and then to 400.
TEST(PDEGrammar, DeepNestingGrowsTheStacksBy200) {
    std::vector<std::string> t = {"DEFINITIONS", "<identifier>", "<equal>"};
    const int depth = 250;
    for (int i = 0; i < depth; ++i) t.push_back("<(>");
    t.push_back("<integer>");
    for (int i = 0; i < depth; ++i) t.push_back("<)>");
    t.push_back("END");
    t.push_back("<eof>");
    TokenParser p;
    p.run(t);
    ASSERT_TRUE(p.accepted());
    EXPECT_EQ(p.grows, (std::vector<int>{200, 400}));
    // Each level is one parenthesised expression.
    EXPECT_EQ(count_of(p.productions_reduced, 702) + count_of(p.productions_reduced, 739), depth);
}

}  // namespace
