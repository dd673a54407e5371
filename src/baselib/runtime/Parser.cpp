/*
 * Runs a table-driven bottom-up parse over two parallel stacks, one of symbols and one of states.
 * In the loop of parse, shift puts a token on top, find_entry looks it up in the current state,
 * and reduce_by folds a right side into its left symbol, which is then looked up like a token. A
 * token that only triggers a default reduction waits in held until shift brings it back.
 */
#include "runtime/Parser.h"

#include <cstdlib>

#include "runtime/ErrorEntries.h"
#include "runtime/TraceStack.h"

Parser::~Parser() {
    std::free(symbol_stack);
    std::free(state_stack);
}

// Copies the pointers, not the arrays behind them, so the tables must outlive the parses that use
// them.
void Parser::load_tables(const ParserTables& t) {
    grammar_name = t.grammar_name;
    state_count = t.state_count;
    production_count = t.production_count;
    table_size = t.table_size;
    nonterminal_count = t.nonterminal_count;
    list_size = t.list_size;
    set_count = t.set_count;
    set_words = t.set_words;
    action_count = t.action_count;
    terminal_count = t.terminal_count;
    last_symbol = t.last_symbol;
    symbol_names = t.symbol_names;
    productions = t.productions;
    states = t.states;
    tokens = t.tokens;
    targets = t.targets;
    lookahead_sets = t.lookahead_sets;
}

void Parser::release_stacks() {
    TRACE("Parser::release_stacks");
    std::free(symbol_stack);
    std::free(state_stack);
    symbol_stack = nullptr;
    state_stack = nullptr;
    capacity = 0;
}

// The stacks are already gone when end_parse runs.
void Parser::finish() {
    release_stacks();
    end_parse();
    capacity = 0;
}

int Parser::find_entry(const ParserState& s, int symbol) const {
    const uint16_t* list = tokens + s.first;
    for (int i = 0; i < s.entry_count; ++i) {
        if (list[i] == symbol) return i;
    }
    return -1;
}

bool Parser::in_set(int set, int symbol) const {
    if (set < 1 || set > set_count) trap("PARSER LOOKAHEAD SET OUT OF RANGE");
    // Sets cover 32 * set_words codes; anything beyond is never a member.
    if (symbol < 0 || symbol >= 32 * set_words) return false;
    return bitset_test(lookahead_sets[set], symbol);
}

// Reads a new token, or moves the held one down to the new top. If the token waits in slot 6 and a
// reduction has left top at 3, it lands in slot 4.
void Parser::shift() {
    ++top;
    if (held == 0) {
        if (top >= capacity) {
            const int step = stack_increment();
            if (step < 1) trap("PARSER STACK INCREMENT");
            const int grown = capacity + step;
            // Each grown block is stored at once, because realloc may have freed the old one.
            auto* symbols = static_cast<uint16_t*>(
                std::realloc(symbol_stack, sizeof(uint16_t) * static_cast<size_t>(grown)));
            if (symbols == nullptr) trap("PARSER STACK ALLOCATION FAILED");
            symbol_stack = symbols;
            auto* states_grown = static_cast<uint16_t*>(
                std::realloc(state_stack, sizeof(uint16_t) * static_cast<size_t>(grown)));
            if (states_grown == nullptr) trap("PARSER STACK ALLOCATION FAILED");
            state_stack = states_grown;
            capacity = grown;
            grow_values(capacity);
        }
        state_stack[top] = static_cast<uint16_t>(state);
        symbol_stack[top] = static_cast<uint16_t>(next_token(top));
        return;
    }
    const int h = held;
    if (h != top) {
        symbol_stack[top] = symbol_stack[h];
        state_stack[top] = state_stack[h];
        copy_value(top, h);
        rescan(top);
    }
    held = 0;
}

void Parser::reduce_by(int p) {
    if (p < 1 || p > production_count) trap("PARSER PRODUCTION OUT OF RANGE");
    const ParserProduction& prod = productions[p];
    last_production = p;
    // Leaves top on the first symbol of the right side: length 3 ending in slot 5 gives slot 3.
    top -= prod.length - 1;
    if (top < 1 || prod.length < 1) trap("PARSER STACK UNDERFLOW");
    reduce(prod.action, top, prod.length - 1);
    state = state_stack[top];
    symbol_stack[top] = prod.lhs;
}

void Parser::parse() {
    TRACE("Parser::parse");
    done = false;
    state = 1;
    top = 0;
    held = 0;
    if (states == nullptr) start_parse();
    if (states == nullptr || productions == nullptr || tokens == nullptr || targets == nullptr ||
        state_count < 1) {
        trap("PARSER HAS NO TABLES");
    }
    shift();
    for (;;) {
        state_stack[top] = static_cast<uint16_t>(state);
        token = symbol_stack[top];
        const ParserState& s = states[state];
        const int i = find_entry(s, token);
        if (i >= 0) {
            const int target = targets[s.first + i];
            // The first reduce_count entries of a state are reductions, where target 0 accepts the
            // input; the rest are shifts to a state.
            if (i >= s.reduce_count) {
                if (target < 1 || target > state_count) trap("PARSER STATE OUT OF RANGE");
                state = target;
                shift();
            } else if (target == 0) {
                last_production = 0;
                finish();
                return;
            } else {
                reduce_by(target);
            }
            continue;
        }
        // The token is not part of the right side here, so it is stepped over and remembered for
        // the next shift.
        held = top;
        --top;
        if (s.default_set != 0 && in_set(s.default_set, token)) {
            reduce_by(s.default_production);
            continue;
        }
        rpterror(state, token, tokens + s.first, s.entry_count, terminal_count);
        done = true;
        finish();
        return;
    }
}

// Reads tokens until a state on the stack takes one, searching from the top down, then cuts the
// stack back to that state. Token 1, when no state takes it, ends the search.
void Parser::recover() {
    TRACE("Parser::recover");
    // The offending lookahead is dropped: the next shift reads a new token.
    held = 0;
    while (!done) {
        shift();
        const int tok = symbol_stack[top];
        for (int pos = top; pos >= 1; --pos) {
            const int st = state_stack[pos];
            const ParserState& s = states[st];
            if (find_entry(s, tok) >= 0 || (s.default_set != 0 && in_set(s.default_set, tok))) {
                if (pos != top) {
                    symbol_stack[pos] = static_cast<uint16_t>(tok);
                    copy_value(pos, top);
                }
                top = pos;
                state = st;
                token = tok;
                return;
            }
        }
        --top;  // no state on the stack takes it: discard the token
        if (tok == 1) done = true;
    }
}

// Bit 0 is the highest bit of word 0, so k = 33 tests 0x40000000 in word 1.
bool bitset_test(const uint32_t* words, int k) {
    if (k < 0) return false;
    return (words[k / 32] & (0x80000000u >> (k % 32))) != 0;
}

void bitset_set(uint32_t* words, int k) {
    if (k < 0) return;
    words[k / 32] |= 0x80000000u >> (k % 32);
}

void bitset_clear(uint32_t* words, int k) {
    if (k < 0) return;
    words[k / 32] &= ~(0x80000000u >> (k % 32));
}

// Finds the next member after k, up to and including n. The result 0 means none, so member 0
// cannot be told from the end.
int bitset_next(const uint32_t* words, int k, int n) {
    int i = k + 1 < 0 ? 0 : k + 1;
    while (i <= n) {
        const uint32_t w = words[i / 32];
        if (i % 32 == 0 && w == 0) {
            i += 32;
            continue;
        }
        if (w & (0x80000000u >> (i % 32))) return i;
        ++i;
    }
    return 0;
}

// Bits count from the top and come back right-aligned: 0x12345678 with i = 4 and j = 11 gives
// 0x23.
uint32_t bitfield(uint32_t word, int i, int j) {
    if (i < 0 || j < i || j > 31) return 0;
    return (word & (0xFFFFFFFFu >> i)) >> (31 - j);
}
