#include <gtest/gtest.h>

#include <cctype>
#include <stdexcept>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "runtime/Parser.h"
#include "runtime/RTException.h"

namespace {

// Expression grammar, tables built by hand from its LR(0) automaton.
//   symbols: 1 <eof>, 2 <id>, 3 <plus>, 4 <times>, 5 <(>, 6 <)>;
//            7 <S> (start), 8 <E>, 9 <T>, 10 <F>
//   1: S -> E <eof>     2: E -> E + T     3: E -> T
//   4: T -> T * F       5: T -> F         6: F -> ( E )     7: F -> id
// Action numbers are the production numbers + 10, so a mix-up shows.
// States that hold a single complete item (S' -> S., T -> F., F -> id.,
// S -> E eof., T -> T*F., F -> (E).) are folded into shift-and-reduce entries.
enum : uint16_t { eof = 1, id = 2, plus = 3, times = 4, lpar = 5, rpar = 6 };
enum : uint16_t { S = 7, E = 8, T = 9, F = 10 };

const char names[11][parser_name_size] = {"<empty>", "<eof>", "<id>", "<plus>", "<times>", "<(>",
                                          "<)>",     "<S>",   "<E>",  "<T>",    "<F>"};

const ParserProduction productions[8] = {
    {0, 0, 0}, {11, 2, S}, {12, 3, E}, {13, 1, E}, {14, 3, T}, {15, 1, T}, {16, 3, F}, {17, 1, F},
};

// Lists: shift-and-reduce entries first, then shifts and gotos.
const uint16_t tokens[25] = {
    id,    S,    F,    lpar, E, T,  // 1: S' -> .S ...
    eof,   plus,                    // 2: S -> E.eof, E -> E.+T
    times,                          // 3: E -> T., T -> T.*F  (default E -> T)
    id,    F,    lpar, E,    T,     // 4: F -> (.E)
    id,    F,    lpar, T,           // 5: E -> E+.T
    id,    F,    lpar,              // 6: T -> T*.F
    rpar,  plus,                    // 7: F -> (E.), E -> E.+T
    times,                          // 8: E -> E+T., T -> T.*F  (default E -> E+T)
    0,
};
const uint16_t targets[25] = {
    7, 0, 5, 4, 2, 3,  // 1
    1, 5,              // 2
    6,                 // 3
    7, 5, 4, 7, 3,     // 4
    7, 5, 4, 8,        // 5
    7, 4, 4,           // 6
    6, 5,              // 7
    6,                 // 8
    0,
};
const ParserState states[9] = {
    {0, 0, 0, 0, 0},  {6, 3, 0, 0, 0},  {2, 1, 0, 0, 6},  {1, 0, 1, 3, 8},  {5, 2, 0, 0, 9},
    {4, 2, 0, 0, 14}, {3, 2, 0, 0, 18}, {2, 1, 0, 0, 21}, {1, 0, 1, 2, 23},
};
// Set 1 = {eof, plus, rpar}: what may follow E.
const uint32_t sets[2][parser_set_words] = {
    {},
    {(0x80000000u >> eof) | (0x80000000u >> plus) | (0x80000000u >> rpar)},
};

const ParserTables expr_tables = {
    .grammar_name = "EXPR",
    .state_count = 8,
    .production_count = 7,
    .table_size = 15,
    .nonterminal_count = 4,
    .list_size = 25,
    .set_count = 1,
    .set_words = parser_set_words,
    .action_count = 17,
    .terminal_count = 6,
    .last_symbol = 10,
    .symbol_names = names,
    .productions = productions,
    .states = states,
    .tokens = tokens,
    .targets = targets,
    .lookahead_sets = sets,
};

/// Reads "2+3*4"-style text (digits are ids carrying their value) and
/// evaluates it in the semantic actions; records every engine callback.
class ExprParser : public Parser {
public:
    std::string input;
    size_t pos = 0;
    std::vector<long> values;

    std::vector<int> reductions;  ///< Action numbers in reduction order.
    std::vector<int> rescans;     ///< Positions passed to rescan.
    std::vector<int> grows;       ///< Capacities passed to grow_values.
    int ends = 0;
    int throw_on_action = 0;
    int increment = 100;
    bool recover_on_error = false;

    struct ErrorCall {
        int state, symbol, count, terminals;
        std::vector<int> expected;
    };
    std::vector<ErrorCall> errors;
    struct AfterRecover {
        int top, state, token;
        bool done;
        long value;
    } after_recover{};

    ExprParser() { load_tables(expr_tables); }

    long run(const std::string& text) {
        input = text;
        pos = 0;
        parse();
        return values.empty() ? 0 : values[1];
    }

    int next_token(int position) override {
        while (pos < input.size() && input[pos] == ' ') ++pos;
        if (pos >= input.size()) return eof;
        const char c = input[pos++];
        values[position] = 0;
        switch (c) {
            case '+':
                return plus;
            case '*':
                return times;
            case '(':
                return lpar;
            case ')':
                return rpar;
            case '#':
                return 300;  // beyond every symbol and beyond the lookahead sets
            default:
                values[position] = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : -1;
                return id;
        }
    }
    void rpterror(int st, int symbol, const uint16_t* expected, int count, int terminals) override {
        errors.push_back({st, symbol, count, terminals, {expected, expected + count}});
        if (recover_on_error) {
            recover();
            after_recover = {top, state, token, done, values[top]};
        }
    }
    void grow_values(int cap) override {
        grows.push_back(cap);
        values.resize(cap);
    }
    void end_parse() override { ++ends; }
    void copy_value(int to, int from) override { values[to] = values[from]; }
    void init_value(int position) override { values[position] = 0; }
    void extend_span(int, int) override {}
    int stack_increment() override { return increment; }
    void rescan(int position) override { rescans.push_back(position); }
    void reduce(int action, int first, int last_offset) override {
        if (action == throw_on_action) throw std::runtime_error("action failed");
        reductions.push_back(action);
        long* v = &values[first];
        switch (action) {
            case 12:
                v[0] = v[0] + v[2];
                break;  // E -> E + T
            case 14:
                v[0] = v[0] * v[2];
                break;  // T -> T * F
            case 16:
                v[0] = v[1];
                break;  // F -> ( E )
            default:
                break;  // unit productions and S -> E eof
        }
        for (int k = last_offset; k >= 1; --k) init_value(first + k);
    }
};

TEST(Parser, FreshParserHasNoTables) {
    struct Bare : Parser {
        int next_token(int) override { return 1; }
        void rpterror(int, int, const uint16_t*, int, int) override {}
        void grow_values(int) override {}
        void end_parse() override {}
        void copy_value(int, int) override {}
        void init_value(int) override {}
        void extend_span(int, int) override {}
        void reduce(int, int, int) override {}
    } bare;
    EXPECT_STREQ(bare.grammar_name, "empty");
    EXPECT_EQ(bare.states, nullptr);
    EXPECT_EQ(bare.capacity, 0);
    EXPECT_EQ(bare.stack_increment(), 100);
}

struct EvalCase {
    const char* text;
    long value;
    std::vector<int> reductions;
};

class ParserEval : public testing::TestWithParam<EvalCase> {};

TEST_P(ParserEval, ReducesInOrderAndAccepts) {
    const EvalCase& c = GetParam();
    ExprParser p;
    EXPECT_EQ(p.run(c.text), c.value);
    EXPECT_EQ(p.reductions, c.reductions);
    EXPECT_FALSE(p.done);
    EXPECT_EQ(p.errors.size(), 0u);
    EXPECT_EQ(p.ends, 1);
    EXPECT_EQ(p.last_production, 0);
    EXPECT_EQ(p.capacity, 0);
    EXPECT_EQ(p.symbol_stack, nullptr);
    EXPECT_EQ(p.state_stack, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Expressions, ParserEval,
    testing::Values(EvalCase{"7", 7, {17, 15, 13, 11}},
                    EvalCase{"2+3", 5, {17, 15, 13, 17, 15, 12, 11}},
                    EvalCase{"2+3*4", 14, {17, 15, 13, 17, 15, 17, 14, 12, 11}},
                    EvalCase{"(2+3)*4", 20, {17, 15, 13, 17, 15, 12, 16, 15, 17, 14, 13, 11}},
                    EvalCase{"2*3+4", 10, {17, 15, 17, 14, 13, 17, 15, 12, 11}}));

TEST(Parser, RescanOnlyWhenTheHeldLookaheadMoves) {
    ExprParser p;
    // E -> T (length 1) by default on eof: the lookahead stays at position 2.
    p.run("7");
    EXPECT_TRUE(p.rescans.empty());
    // E -> E + T (length 3) by default on eof: eof moves from 4 down to 2.
    p.rescans.clear();
    p.run("2+3");
    EXPECT_EQ(p.rescans, std::vector<int>{2});
    // The "+" after T*F is held over E -> T only, which does not move it.
    p.rescans.clear();
    p.run("2*3+4");
    EXPECT_EQ(p.rescans, std::vector<int>{2});
    // Two moves: "+" from 4 to 2 after 2+3, eof from 4 to 2 after E+4.
    p.rescans.clear();
    p.run("2+3+4");
    EXPECT_EQ(p.rescans, (std::vector<int>{2, 2}));
}

TEST(Parser, RunsAgainOnTheSameObject) {
    ExprParser p;
    EXPECT_EQ(p.run("1+2"), 3);
    EXPECT_EQ(p.run("3*3"), 9);
    EXPECT_EQ(p.ends, 2);
    EXPECT_EQ(p.grows, (std::vector<int>{100, 100}));
}

struct ErrorCase {
    const char* text;
    int state, symbol;
    std::vector<int> expected;
};

class ParserSyntaxError : public testing::TestWithParam<ErrorCase> {};

TEST_P(ParserSyntaxError, ReportsOnceAndStops) {
    const ErrorCase& c = GetParam();
    ExprParser p;
    p.run(c.text);
    ASSERT_EQ(p.errors.size(), 1u);
    EXPECT_EQ(p.errors[0].state, c.state);
    EXPECT_EQ(p.errors[0].symbol, c.symbol);
    EXPECT_EQ(p.errors[0].expected, c.expected);
    EXPECT_EQ(p.errors[0].count, static_cast<int>(c.expected.size()));
    EXPECT_EQ(p.errors[0].terminals, 6);
    EXPECT_TRUE(p.done);
    EXPECT_EQ(p.ends, 1);
    EXPECT_EQ(p.capacity, 0);
    EXPECT_EQ(p.symbol_stack, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Inputs, ParserSyntaxError,
                         testing::Values(
                             // State 1 has no entry and no default on eof.
                             ErrorCase{"", 1, eof, {id, S, F, lpar, E, T}},
                             ErrorCase{"+1", 1, plus, {id, S, F, lpar, E, T}},
                             // After T the default set does not hold id.
                             ErrorCase{"2 3", 3, id, {times}},
                             // ")" is in the default set of state 3, so E -> T is taken first.
                             ErrorCase{"2)", 2, rpar, {eof, plus}},
                             ErrorCase{"(2", 7, eof, {rpar, plus}},
                             // An out-of-range code from the lexer is tested against the default
                             // set of state 3 without reading past it.
                             ErrorCase{"2#", 3, 300, {times}}));

TEST(Parser, ErrorAfterSuccessClearsDone) {
    ExprParser p;
    p.run("2 3");
    EXPECT_TRUE(p.done);
    p.errors.clear();
    EXPECT_EQ(p.run("2"), 2);
    EXPECT_FALSE(p.done);
}

TEST(Parser, DeepNestingGrowsTheStacksByTheIncrement) {
    // 1+(1+(1+( ... (1) ... ))) with 150 levels: three positions a level.
    std::string text;
    const int levels = 150;
    for (int i = 0; i < levels; ++i) text += "1+(";
    text += "1";
    text += std::string(levels, ')');
    ExprParser p;
    EXPECT_EQ(p.run(text), levels + 1);
    EXPECT_FALSE(p.done);
    ASSERT_EQ(p.grows.size(), 5u);
    for (size_t k = 0; k < p.grows.size(); ++k) EXPECT_EQ(p.grows[k], 100 * int(k + 1));

    ExprParser q;
    q.increment = 200;
    EXPECT_EQ(q.run(text), levels + 1);
    EXPECT_EQ(q.grows, (std::vector<int>{200, 400, 600}));
}

TEST(Parser, ThrowLeavesStacksForReleaseStacks) {
    ExprParser p;
    p.throw_on_action = 14;  // T -> T * F
    EXPECT_THROW(p.run("2*3"), std::runtime_error);
    EXPECT_EQ(p.ends, 0);
    EXPECT_GT(p.capacity, 0);
    EXPECT_NE(p.symbol_stack, nullptr);
    p.release_stacks();
    EXPECT_EQ(p.capacity, 0);
    EXPECT_EQ(p.symbol_stack, nullptr);
    EXPECT_EQ(p.state_stack, nullptr);
    p.throw_on_action = 0;
    EXPECT_EQ(p.run("2*3"), 6);
}

TEST(Parser, RecoverResumesAtAStateThatTakesTheToken) {
    struct Case {
        const char* text;
        int top, state, token;
        long value;
        bool done;
    };
    const Case cases[] = {
        // Error at ")" in state 2; "+" is taken by state 2 at the same position.
        {"2)+3", 2, 2, plus, 0, false},
        // ")" again fits no state and is dropped; "3" is taken by state 1 at
        // position 1, its value moved down with it.
        {"2))3", 1, 1, id, 3, false},
        // Error at ")" in state 4; eof fits neither state 4 nor state 1.
        {"()", 1, 4, eof, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ExprParser p;
        p.recover_on_error = true;
        p.run(c.text);
        ASSERT_EQ(p.errors.size(), 1u);
        EXPECT_EQ(p.after_recover.top, c.top);
        EXPECT_EQ(p.after_recover.state, c.state);
        EXPECT_EQ(p.after_recover.done, c.done);
        if (!c.done) {
            EXPECT_EQ(p.after_recover.token, c.token);
            EXPECT_EQ(p.after_recover.value, c.value);
        }
        EXPECT_TRUE(p.done);
        EXPECT_EQ(p.capacity, 0);
    }
}

TEST(Parser, BrokenTableTargetIsAnErrorNotACrash) {
    LogCapture log;
    uint16_t bad_targets[25];
    for (int k = 0; k < 25; ++k) bad_targets[k] = targets[k];
    bad_targets[3] = 99;  // state 1, "(" -> state 99
    ExprParser p;
    p.targets = bad_targets;
    EXPECT_THROW(p.run("(1)"), RTException);
    p.release_stacks();
}

struct BitCase {
    int k;
    int word;
    uint32_t mask;
};

TEST(ParserBitset, BitsCountFromTheMostSignificantEnd) {
    const BitCase cases[] = {{0, 0, 0x80000000u},  {1, 0, 0x40000000u},   {31, 0, 0x00000001u},
                             {32, 1, 0x80000000u}, {236, 7, 0x00080000u}, {255, 7, 0x1u}};
    for (const BitCase& c : cases) {
        SCOPED_TRACE(c.k);
        uint32_t words[parser_set_words] = {};
        EXPECT_FALSE(bitset_test(words, c.k));
        bitset_set(words, c.k);
        EXPECT_EQ(words[c.word], c.mask);
        EXPECT_TRUE(bitset_test(words, c.k));
        for (int w = 0; w < parser_set_words; ++w) {
            if (w != c.word) {
                EXPECT_EQ(words[w], 0u);
            }
        }
        bitset_clear(words, c.k);
        EXPECT_FALSE(bitset_test(words, c.k));
        EXPECT_EQ(words[c.word], 0u);
    }
}

TEST(ParserBitset, NextFindsTheSmallestSetBitAfterK) {
    uint32_t words[parser_set_words] = {};
    for (int k : {3, 31, 100, 255}) bitset_set(words, k);
    EXPECT_EQ(bitset_next(words, -1, 255), 3);
    EXPECT_EQ(bitset_next(words, 3, 255), 31);
    EXPECT_EQ(bitset_next(words, 31, 255), 100);  // words 1 and 2 are empty
    EXPECT_EQ(bitset_next(words, 100, 255), 255);
    EXPECT_EQ(bitset_next(words, 100, 254), 0);  // beyond n
    EXPECT_EQ(bitset_next(words, 255, 255), 0);
    uint32_t empty[parser_set_words] = {};
    EXPECT_EQ(bitset_next(empty, 0, 255), 0);
}

TEST(ParserBitset, BitfieldMovesBitsDown) {
    EXPECT_EQ(bitfield(0x80000000u, 0, 0), 1u);
    EXPECT_EQ(bitfield(0xF0000000u, 0, 3), 0xFu);
    EXPECT_EQ(bitfield(0x12345678u, 0, 31), 0x12345678u);
    EXPECT_EQ(bitfield(0x12345678u, 8, 15), 0x34u);
    EXPECT_EQ(bitfield(0x12345678u, 28, 31), 0x8u);
    EXPECT_EQ(bitfield(0xFFFFFFFFu, 5, 4), 0u);  // empty range
    EXPECT_EQ(bitfield(0xFFFFFFFFu, 0, 32), 0u);
}

}  // namespace
