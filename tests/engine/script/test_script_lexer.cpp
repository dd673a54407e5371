// The script lexer: token codes and values, operators, comments, errors with
// their places, name classification and re-scan, and the "#" directives.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "ScriptTestRun.h"
#include "expr/Tree.h"
#include "runtime/BStringVector.h"
#include "runtime/CodedText.h"
#include "runtime/RTException.h"
#include "runtime/TextFile.h"
#include "runtime/ThreadContext.h"
#include "script/PDEGrammarTables.h"
#include "script/PDEParserData.h"

namespace {

/// What a test keeps of one token.
struct Token {
    // The fields are copied out of the parser's value slot, so a Token stays valid after next()
    // has come round and overwritten that slot. Only the field that fits the code means something:
    // integer for code 3, real for code 6, ch for the single-character tokens.
    int code;
    int integer;
    double real;
    std::string text;
    std::string name;  ///< The identifier's record name, if any.
    int ch;
    TextLoc loc;
};

// A failed ASSERT leaves only this helper, not the test that called it. Mode "w" empties a file
// that already exists, which lets a test write the same script name again with new text.
void write_file(const std::string& path, const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr) << path;
    std::fputs(text.c_str(), f);
    std::fclose(f);
}

class ScriptLexer : public ::testing::Test {
protected:
    QuietThread quiet;
    ScriptTestRun run;
    // The parser data receives the address of this pointer, not the run itself, so the pointer has
    // to be declared before data and live as long as it does.
    ScriptRun* slot = &run;
    PDEParserData data{&slot};
    BStringVector lines;
    // Index of the value slot filled last. Slots count from 1, so 0 means that no token has been
    // read yet. open() does not reset it; a second script in the same test simply goes on round
    // the slots.
    int position = 0;

    // The size must match the wrap in next(), which hands out the slots 1 to 200.
    void SetUp() override { data.values.grow(200); }

    void open(const std::string& text) {
        script_lines(lines, text);
        ASSERT_TRUE(data.initialize("script.pde", &lines));
    }
    // Reads one new token into the next slot and returns a copy. It also checks on every read that
    // the code returned by readsymbol is the one stored in the slot, since the re-scan relies on
    // the stored one.
    Token next() {
        // Runs through 1 to 200 and then starts again: 0 gives 1, 199 gives 200, 200 gives 1. A
        // position kept by a test is therefore good for the next 199 tokens only.
        position = position % 200 + 1;
        // With false a new token is taken from the input. With true, as the re-scan test uses it,
        // the token already in the slot is classified again and no input is consumed.
        const int code = data.readsymbol(position, false);
        ParseValue& v = data.values.at(position);
        EXPECT_EQ(static_cast<int>(v.code), code);
        // Numbers, operators and strings may come without an identifier record, so the pointer is
        // tested before its name is read, and the name is left empty.
        return Token{code, v.integer, v.real, v.text.c_str(), v.ident ? v.ident->name.c_str() : "",
                     v.ch, v.loc};
    }
    /// Every token up to and including the end of input.
    std::vector<Token> tokens() {
        std::vector<Token> all;
        // The bound turns a lexer that never reaches the end of input into a failed comparison
        // instead of a test that hangs. In that case the last token is not <eof>.
        for (int guard = 0; guard < 1000; ++guard) {
            all.push_back(next());
            if (all.back().code == ScriptToken::eof) break;
        }
        return all;
    }
    // The list includes the closing <eof>, so an expected list has to end in 1.
    std::vector<int> codes(const std::string& text) {
        open(text);
        std::vector<int> out;
        for (const Token& t : tokens()) out.push_back(t.code);
        return out;
    }
    /// A temporary folder, removed with its files by the destructor.
    struct Folder {
        // Ends in "/", so that file names can be appended directly and the path can serve as the
        // run's directory.
        std::string path;
        std::vector<std::string> files;
        Folder() {
            // mkdtemp writes the generated name over the X characters, so this has to be a
            // writable array and not a pointer to a literal.
            char name[] = "/tmp/vantrel_lexer_XXXXXX";
            path = mkdtemp(name);
            path += "/";
        }
        ~Folder() {
            // The files go first because rmdir removes only an empty folder. A name added twice is
            // listed twice; its second removal just fails and is ignored.
            for (const std::string& f : files) std::remove(f.c_str());
            rmdir(path.c_str());
        }
        // Notes the path before writing, so that the destructor also removes a file whose writing
        // failed half way. Returns the full path for tests that compare it with a reported one.
        std::string add(const std::string& name, const std::string& text) {
            files.push_back(path + name);
            write_file(path + name, text);
            return path + name;
        }
    };
    /// Opens a script file of the folder as the run's script.
    void open_file(Folder& folder, const std::string& name) {
        // Set before the script is read, because relative names in its directives are looked up in
        // this folder first.
        run.directory = folder.path;
        ASSERT_TRUE(data.initialize((folder.path + name).c_str()));
    }
    // Gives the record name where a token has one and otherwise its text. Operators and numbers
    // have neither and appear as empty strings, which still keep their place in the list; the
    // <eof> is left out.
    std::vector<std::string> names_until_end() {
        std::vector<std::string> out;
        for (const Token& t : tokens()) {
            if (t.code == ScriptToken::eof) break;
            out.push_back(t.name.empty() ? t.text : t.name);
        }
        return out;
    }
};

// ------------------------------------------------------------------ numbers

TEST_F(ScriptLexer, NumbersAndTheirCodes) {
    // 2147483647 is the largest signed 32-bit integer, so one more turns the token into a real.
    // "1..2" must give 1, two periods and 2, not the reals "1." and ".2". The last number is too
    // small for a double and becomes 0 without an error.
    open("2147483647 2147483648 0x1F 1..2 .5 1E-400");
    const std::vector<Token> t = tokens();
    ASSERT_EQ(t.size(), 10u);
    const int expected[] = {3, 6, 3, 3, 18, 18, 3, 6, 6, 1};
    for (size_t k = 0; k < 10; ++k) EXPECT_EQ(t[k].code, expected[k]) << "token " << k;
    EXPECT_EQ(t[0].integer, 2147483647);
    EXPECT_EQ(t[1].real, 2147483648.0);
    EXPECT_EQ(t[2].integer, 31);
    EXPECT_EQ(t[3].integer, 1);
    EXPECT_EQ(t[4].ch, '.');
    EXPECT_EQ(t[5].ch, '.');
    EXPECT_EQ(t[6].integer, 2);
    EXPECT_EQ(t[7].real, 0.5);
    EXPECT_EQ(t[8].real, 0.0);
}

TEST_F(ScriptLexer, PeriodsAfterPeriodsNeverStartNumbers) {
    // A period directly after another period stays a period even when a digit follows: "..5" gives
    // two periods and the integer 5. In ". .5" the blank breaks the row, so the last token is the
    // real 0.5.
    open("1...25 ..5 . .5");
    const std::vector<Token> t = tokens();
    const std::vector<int> expected = {3, 18, 18, 18, 3, 18, 18, 3, 18, 6, 1};
    ASSERT_EQ(t.size(), expected.size());
    for (size_t k = 0; k < expected.size(); ++k) EXPECT_EQ(t[k].code, expected[k]) << k;
    EXPECT_EQ(t[4].integer, 25);
    EXPECT_EQ(t[9].real, 0.5);
    // Each period has its own column.
    EXPECT_EQ(t[1].loc.column, 2);
    EXPECT_EQ(t[2].loc.column, 3);
    EXPECT_EQ(t[3].loc.column, 4);
}

TEST_F(ScriptLexer, NumberEdges) {
    struct Case {
        const char* text;
        int code;
        double value;
    } cases[] = {
        {"1.5e300", 6, 1e299},
        {"1e-400", 6, 0.0},
        {"0x1f", 3, 31},
        {"2.5E3", 6, 2500.0},
        {"007", 3, 7},
        // 19 digits pass the signed 64-bit range: still a real, not a wrapped integer.
        {"9999999999999999999", 6, 9999999999999999999.0},
        {"4294967296", 6, 4294967296.0},
    };
    // The second next() proves that the whole text was used as one number and that no digit or
    // letter was left over for another token.
    for (const Case& c : cases) {
        open(c.text);
        const Token t = next();
        EXPECT_EQ(t.code, c.code) << c.text;
        // The integer field is compared as a double, which holds every 32-bit integer exactly, so
        // one expected column serves both codes.
        EXPECT_EQ(t.code == 3 ? t.integer : t.real, c.value) << c.text;
        EXPECT_EQ(next().code, ScriptToken::eof) << c.text;
    }
    // An "x" after a non-zero value ends the number.
    open("2x");
    // Compare "0x1F" in the first number test, where the leading zero makes the "x" part of a
    // hexadecimal number. Here the lexer yields 2 and then the name X, in upper case as names are
    // stored.
    EXPECT_EQ(next().integer, 2);
    EXPECT_EQ(next().name, "X");
}

// ---------------------------------------------------------------- operators

TEST_F(ScriptLexer, TokensAreTheGrammarsSymbols) {
    // Each input's first token, named as the grammar names its symbol.
    struct Case {
        const char* text;
        const char* symbol;
    } cases[] = {
        {"$", "<dollar>"},
        {"%", "<percent>"},
        {"&", "<and>"},
        {"(", "<(>"},
        {")", "<)>"},
        {"*", "<times>"},
        {"+", "<plus>"},
        {",", "<comma>"},
        {"-", "<minus>"},
        {". x", "<.>"},
        {"/", "<divide>"},
        {":", "<:>"},
        {";", "<semicolon>"},
        {"<", "<ltn>"},
        {"=", "<equal>"},
        {">", "<gtr>"},
        {"@", "<at>"},
        {"[", "<[>"},
        {"]", "<]>"},
        {"^", "<^>"},
        {"|", "<or>"},
        {"~", "<tilde>"},
        {"<>", "<neq>"},
        {"/=", "<neq>"},
        {"<=", "<leq>"},
        {">=", "<geq>"},
        {"*+", "<timesplus>"},
        {"**", "<timestimes>"},
        {"//", "<divdiv>"},
        {"?", "<character>"},
        {"\\", "<character>"},
        {"`", "<character>"},
        {"\x01", "<character>"},
        {"#word", "<character>"},
        {"#", "<sharp>"},
        {"abc", "<identifier>"},
        {"7", "<integer>"},
        {"'s'", "<string>"},
        {"2.5", "<float>"},
        {"", "<eof>"},
        {"#include", "<empty>"},
        {"sin", "<func.ident>"},
        {"Title", "TITLE"},
    };
    // Comparing names through the grammar's own table ties the lexer's codes to the parser's
    // symbol numbers: if the grammar were renumbered and the lexer not, the names would no longer
    // agree.
    for (const Case& c : cases) {
        open(c.text);
        const int code = next().code;
        // Both bounds are asserted, not just expected, because the code is used as an index into
        // symbol_names right after. The upper bound itself is a valid code.
        ASSERT_GE(code, 0) << c.text;
        ASSERT_LE(code, pde_grammar_tables.terminal_count) << c.text;
        EXPECT_STREQ(pde_grammar_tables.symbol_names[code], c.symbol) << c.text;
    }
    // The classified names that need a declaration.
    run.add_name("F", FunctionParameter);
    // The third argument decides the token class: 8 gives a point name, 7 with a text gives a
    // string name, and 0, as in ScriptNamesByKind, gives a plain identifier.
    run.add_parameter("P", 1, 8, 0.0);
    run.add_parameter("S", 2, 7, 0.0, "text");
    open("f p s");
    EXPECT_STREQ(pde_grammar_tables.symbol_names[next().code], "<ufunc.ident>");
    EXPECT_STREQ(pde_grammar_tables.symbol_names[next().code], "<point.ident>");
    EXPECT_STREQ(pde_grammar_tables.symbol_names[next().code], "<string.ident>");
}

TEST_F(ScriptLexer, OperatorsNeedNoBlanks) {
    // Two-character operators win over their first character wherever both would fit: "*+" is the
    // single token 37 and not 14 followed by a plus. "/=" and "<>" share the code 34, being two
    // spellings of one symbol.
    EXPECT_EQ(codes("a**b*+c/=d//e<=f<>g>=h<i>j*k/l"),
              (std::vector<int>{2, 38, 2, 37, 2, 34, 2, 39, 2, 35, 2, 34,
                                2, 36, 2, 22, 2, 24, 2, 14, 2, 19, 2, 1}));
}

TEST_F(ScriptLexer, TwoCharacterOperatorsSpanBothColumns) {
    // End columns are inclusive. "<=" covers columns 2 to 3, while the lone "<" in column 6 begins
    // and ends there although a letter follows it at once.
    open("a<=b <c");
    next();
    const Token leq = next();
    EXPECT_EQ(leq.code, ScriptToken::leq);
    EXPECT_EQ(leq.loc.column, 2);
    EXPECT_EQ(leq.loc.end_column, 3);
    EXPECT_EQ(next().name, "B");
    const Token less = next();
    EXPECT_EQ(less.code, 22);
    EXPECT_EQ(less.loc.column, 6);
    EXPECT_EQ(less.loc.end_column, 6);
    EXPECT_EQ(next().name, "C");
}

// --------------------------------------------------------- strings, comments

TEST_F(ScriptLexer, StringsHaveNoEscapes) {
    // A doubled quote is no escape: the second quote ends the string "it" and the third opens a
    // new one, "s". The other kind of quote inside a string is ordinary text. With <eof> that
    // makes four tokens.
    open("'it''s' \"a'b\"");
    const std::vector<Token> t = tokens();
    ASSERT_EQ(t.size(), 4u);
    EXPECT_EQ(t[0].code, ScriptToken::string);
    EXPECT_EQ(t[0].text, "it");
    EXPECT_EQ(t[1].text, "s");
    EXPECT_EQ(t[2].text, "a'b");
}

TEST_F(ScriptLexer, CommentsNestEachKindClosingOnlyItself) {
    struct Case {
        const char* text;
        std::vector<std::string> names;
    } cases[] = {
        {"{a {b} c} x", {"X"}},
        {"{ /* } */ } y", {"Y"}},   // "}" does not close the inner "/*"
        {"/* { */ } */ z", {"Z"}},  // "*/" does not close the inner "{"
        {"a ! rest { of line\nb", {"A", "B"}},
        {"p {open to the end", {"P"}},
    };
    for (const Case& c : cases) {
        open(c.text);
        EXPECT_EQ(names_until_end(), c.names) << c.text;
    }
}

// ------------------------------------------------------------------- errors

TEST_F(ScriptLexer, TokenizerErrorsAreScriptErrorsAtTheToken) {
    struct Case {
        const char* text;
        const char* message;
        int column;
    } cases[] = {
        {"a }", "Illegal Character", 3},
        {"x = 1E", "Illegal Character", 5},
        {"x = 1E+ 2", "Illegal Character", 5},
        {"2e-", "Illegal Character", 1},
        {"}", "Illegal Character", 1},
        {"t 'abc", "Un-terminated String", 3},
        {"\"abc", "Un-terminated String", 1},
        {"  123456789012345678901", "Integer Overflow (>9 digits)", 3},
        {"x {{{{{{{{deep}}}}}}}}", "Comments Nested Too Deeply", 3},
    };
    // The column is where the refused token starts, not where the trouble was noticed: "x = 1E" is
    // reported at the digit in column 5, an open string at its quote and too deep nesting at the
    // outermost brace. NumberEdges reads 19 digits as a real; the 21 digits here are refused.
    for (const Case& c : cases) {
        open(c.text);
        const RTException e = caught([&] { tokens(); });
        EXPECT_EQ(e.category, stop_parse) << c.text;
        EXPECT_EQ(message_of(e), c.message) << c.text;
        // Asserted because the following checks dereference the location.
        ASSERT_TRUE(e.location) << c.text;
        EXPECT_EQ(e.location->line, 1) << c.text;
        EXPECT_EQ(e.location->column, c.column) << c.text;
        // A code left standing would still be there when the same parser data opens the next
        // script, as this loop does.
        EXPECT_EQ(data.token.error, 0) << "the code is reset: " << c.text;
    }
}

// -------------------------------------------------------------------- names

TEST_F(ScriptLexer, KeywordsBuiltinsAndLiterals) {
    open("region Region ceil CEILING PI begin BEGIN");
    Token t = next();
    EXPECT_EQ(t.code, 175);
    EXPECT_EQ(t.text, "REGION");
    EXPECT_EQ(next().code, 175);
    t = next();
    EXPECT_EQ(t.code, ScriptToken::func_ident);
    // A Token keeps only the name, so the record itself is fetched from the slot that next() has
    // just filled. This has to happen before another token moves the position on.
    IDRecord* ceil = data.values.at(position).ident;
    ASSERT_NE(ceil, nullptr);
    EXPECT_EQ(ceil->index, 189);
    next();
    // "ceil" and "CEILING" are two spellings of one builtin and lead to the same index.
    EXPECT_EQ(data.values.at(position).ident->index, 189);
    t = next();
    EXPECT_EQ(t.code, ScriptToken::identifier);
    IDRecord* pi = data.values.at(position).ident;
    ASSERT_NE(pi, nullptr);
    // PI has the token code of an ordinary identifier; what sets it apart is its record, whose
    // kind is Literal and whose value is a constant node in the expression tree.
    EXPECT_EQ(pi->kind, Literal);
    ASSERT_NE(pi->value, nullptr);
    EXPECT_EQ(pi->value->op, TreeOp::realval);
    EXPECT_EQ(pi->value->val, 3.141592653589793);
    // BEGIN is not a keyword here, so it comes back as a name, and both spellings give the same
    // upper-case one.
    EXPECT_EQ(next().name, "BEGIN");
    EXPECT_EQ(next().name, "BEGIN");
}

TEST_F(ScriptLexer, ScriptNamesByKind) {
    run.add_name("F", FunctionParameter);
    run.add_name("DX", DifferentialOp);
    run.add_parameter("P", 1, 8, 0.0);
    run.add_parameter("S", 2, 7, 0.0, "text");
    run.add_parameter("K", 3, 0, 5.0);
    run.add_name("U", Variable, 1);
    // The names are written in lower case but were declared in upper case, so finding them also
    // shows that case is folded before the lookup. A DifferentialOp shares the token code of the
    // builtin functions.
    open("f dx p s k u w");
    EXPECT_EQ(next().code, ScriptToken::ufunc_ident);
    EXPECT_EQ(next().code, ScriptToken::func_ident);
    EXPECT_EQ(next().code, ScriptToken::point_ident);
    EXPECT_EQ(next().code, ScriptToken::string_ident);
    EXPECT_EQ(next().code, ScriptToken::identifier);
    EXPECT_EQ(next().code, ScriptToken::identifier);
    EXPECT_EQ(data.values.at(position).ident->kind, Variable);
    // An unknown name gets a new record, entered nowhere.
    const Token w = next();
    EXPECT_EQ(w.code, ScriptToken::identifier);
    IDRecord* fresh = data.values.at(position).ident;
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->kind, Nullid);
    EXPECT_EQ(fresh->index, 0);
    ASSERT_NE(fresh->value, nullptr);
    EXPECT_EQ(fresh->value->op, TreeOp::realzero);
    // The value node of an unknown name keeps the place of its token, so a later message about the
    // name can point at it.
    EXPECT_EQ(fresh->value->where.column, w.loc.column);
    // The record hangs only on the token's slot. Until enter_name() puts it in a table, a lookup
    // by name and hash finds nothing.
    EXPECT_EQ(run.names.find(fresh->name, fresh->hash), nullptr);
}

TEST_F(ScriptLexer, RescanSeesNamesDeclaredMeanwhile) {
    open("k g 3");
    EXPECT_EQ(next().code, ScriptToken::identifier);
    // The positions are kept because the re-scan works on slots and not on the text, which has
    // long been read past.
    const int k_position = position;
    EXPECT_EQ(next().code, ScriptToken::identifier);
    const int g_position = position;
    EXPECT_EQ(next().code, ScriptToken::integer);
    const int number_position = position;

    run.add_parameter("K", 1, 7, 0.0, "s");
    run.add_name("G", FunctionParameter);
    // The slot held a plain identifier, and the name is looked up again now that K is declared.
    // This is how a token read ahead of its declaration gets the right class.
    EXPECT_EQ(data.readsymbol(k_position, true), ScriptToken::string_ident);
    EXPECT_EQ(data.values.at(k_position).ident->kind, Parameter);
    EXPECT_EQ(data.readsymbol(g_position, true), ScriptToken::ufunc_ident);
    // Only plain identifiers are looked up again. An integer passes through unchanged, and so does
    // K below, which is no longer a plain identifier after its first re-scan.
    EXPECT_EQ(data.readsymbol(number_position, true), ScriptToken::integer);
    // Another code is left alone.
    EXPECT_EQ(data.readsymbol(k_position, true), ScriptToken::string_ident);
}

TEST_F(ScriptLexer, EnteredNamesAreFoundAndNoLongerLoose) {
    open("v v");
    next();
    IDRecord* fresh = data.values.at(position).ident;
    // The returned pointer is the record to go on with. Nothing by this name was in the table, so
    // it is the same one that was passed in.
    IDRecord* held = data.enter_name(*run.global, fresh);
    EXPECT_EQ(held, fresh);
    fresh->kind = Variable;
    next();
    // The second "v" must lead to the very same record and not to an equal copy, since everything
    // set on the record, such as the kind above, would otherwise be lost to later uses.
    EXPECT_EQ(data.values.at(position).ident, fresh);
    // Entering it again keeps it; entering a name held by another table fails.
    EXPECT_EQ(data.enter_name(*run.global, fresh), fresh);
    SymTable other;
    const RTException e = caught([&] { data.enter_name(other, fresh); });
    // The category is stop_exec and not the stop_parse of script errors: the misuse lies in the
    // calling code, not in the script text.
    EXPECT_EQ(e.category, stop_exec);
}

TEST_F(ScriptLexer, KeywordHashesMirrorTheGrammar) {
    open("");
    // The first keyword follows the last special symbol, so entry k of the hash list belongs to
    // symbol 43 + k. REGION, code 175, has its hash in entry 132, and the 193 keywords end at
    // symbol 236.
    EXPECT_EQ(data.last_special, 43);
    ASSERT_EQ(data.keyword_hash.length, 193);
    for (int k = 1; k <= data.keyword_hash.length; ++k) {
        const char* keyword = pde_grammar_tables.symbol_names[43 + k];
        EXPECT_EQ(data.keyword_hash[k], BString(keyword).hash()) << keyword;
    }
    // The loop computes its expected values with the same hash function it checks, so a change to
    // that function could go unnoticed there. One fixed value guards against this.
    EXPECT_EQ(BString("ab").hash(), 160u);
    EXPECT_EQ(next().code, ScriptToken::eof);
    EXPECT_EQ(next().code, ScriptToken::eof) << "the lexer keeps returning <eof>";
}

TEST_F(ScriptLexer, TokensCarryTheirSpans) {
    // The span of a string includes both quotes: 'cd' runs from column 5 to 8 although its text
    // has two characters. Lines and columns count from 1, and columns start again on each line.
    open("ab  'cd'\n  3.25");
    Token t = next();
    EXPECT_EQ(t.loc.line, 1);
    EXPECT_EQ(t.loc.column, 1);
    EXPECT_EQ(t.loc.end_column, 2);
    t = next();
    EXPECT_EQ(t.loc.column, 5);
    EXPECT_EQ(t.loc.end_column, 8);
    t = next();
    EXPECT_EQ(t.loc.line, 2);
    EXPECT_EQ(t.loc.column, 3);
    EXPECT_EQ(t.loc.end_column, 6);
    EXPECT_EQ(t.loc.file, data.files.current_file);
}

TEST_F(ScriptLexer, TextPreludeIsReadFirstLastPushedFirst) {
    open("z");
    // Each prelude goes in front of all that is still unread, including an earlier prelude, so the
    // order of reading is "b=2 ", "a=1 ", "z". The empty strings in the expected list stand for
    // the equal signs and numbers.
    data.text_prelude("a=1 ");
    data.text_prelude("b=2 ");
    EXPECT_EQ(names_until_end(), (std::vector<std::string>{"B", "", "", "A", "", "", "Z"}));
}

// --------------------------------------------------------------- directives

TEST_F(ScriptLexer, SharpBeforeWhatIsNoDirective) {
    // Before a word that is no directive, "#" is a plain character token and the word is then read
    // as a name of its own. Before a digit or at the end it is the <sharp> symbol. In both cases
    // the following token keeps its own column.
    open("#FOO #3 #");
    Token t = next();
    EXPECT_EQ(t.code, ScriptToken::character);
    EXPECT_EQ(t.ch, '#');
    t = next();
    EXPECT_EQ(t.code, ScriptToken::identifier);
    EXPECT_EQ(t.name, "FOO");
    EXPECT_EQ(t.loc.column, 2);
    t = next();
    EXPECT_EQ(t.code, ScriptToken::sharp);
    t = next();
    EXPECT_EQ(t.code, ScriptToken::integer);
    EXPECT_EQ(t.integer, 3);
    EXPECT_EQ(t.loc.column, 7);
    EXPECT_EQ(next().code, ScriptToken::sharp);
    EXPECT_EQ(next().code, ScriptToken::eof);
}

TEST_F(ScriptLexer, IncludeByStageFromTheScriptFolder) {
    Folder folder;
    folder.add("main.pde", "a\n#INCLUDE 'part'+$STAGE+'.pde'\nc\n");
    // The comment is left open on purpose: it must end with its file, or it would swallow the "c"
    // that follows the directive in main.pde.
    folder.add("part2.pde", "b {a comment left open\n");
    run.stage = 2;
    open_file(folder, "main.pde");
    MemoryFile listing;
    // A file has to be open before it can be given a listing, and the listing must be set before
    // the directive is read for the included file to inherit it.
    data.files.current_file->set_listing(listing.get());
    EXPECT_EQ(names_until_end(), (std::vector<std::string>{"A", "B", "C"}));
    ASSERT_FALSE(run.saved_pages.empty());
    // With stage 2 the parts join to "part2.pde", and the script's folder is put in front. The
    // path is recorded by the run when the file is looked for.
    EXPECT_EQ(run.saved_pages.front(), folder.path + "part2.pde");
    EXPECT_NE(listing.text().find("    1| b {a comment left open\n"), std::string::npos)
        << "the included file inherits the listing";
}

TEST_F(ScriptLexer, IncludeTakesTheScriptFolderBeforeTheWorkingDirectory) {
    // The same name in both places: the script folder's file is the one read.
    Folder folder;
    Folder working;
    folder.add("main.pde", "a\n#INCLUDE 'part'+$STAGE+'.pde'\nc\n");
    folder.add("part2.pde", "b\n");
    working.add("part2.pde", "wrong\n");
    run.stage = 2;
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    // The working directory belongs to the whole process. The names are therefore gathered first
    // and the old directory restored before they are compared.
    ASSERT_EQ(chdir(working.path.c_str()), 0);
    open_file(folder, "main.pde");
    const std::vector<std::string> names = names_until_end();
    ASSERT_EQ(chdir(previous), 0);
    EXPECT_EQ(names, (std::vector<std::string>{"A", "B", "C"}));
    // A single entry shows that the search ended with the first hit and that the working directory
    // was not tried at all.
    EXPECT_EQ(run.saved_pages, (std::vector<std::string>{folder.path + "part2.pde"}));
}

TEST_F(ScriptLexer, IncludeFallsBackToTheNameAsWritten) {
    Folder folder;
    Folder elsewhere;
    const std::string other = elsewhere.add("other.pde", "b\n");
    folder.add("main.pde", "a #include '" + other + "' c");
    open_file(folder, "main.pde");
    EXPECT_EQ(names_until_end(), (std::vector<std::string>{"A", "B", "C"}));
    // Both attempts are recorded in order. The name is already a full path, so putting the
    // script's folder in front gives a path that does not exist, and the second attempt takes the
    // name as it stands.
    EXPECT_EQ(run.saved_pages, (std::vector<std::string>{folder.path + other, other}));
}

TEST_F(ScriptLexer, MissingIncludeFileIsReportedAtTheDirective) {
    Folder folder;
    folder.add("main.pde", "a\n  #INCLUDE 'part'+$STAGE+'.pde'\n");
    run.stage = 2;
    open_file(folder, "main.pde");
    next();
    const RTException e = caught([&] { next(); });
    EXPECT_EQ(e.category, stop_parse);
    EXPECT_EQ(message_of(e), "Missing Include File\npart2.pde");
    ASSERT_TRUE(e.location);
    EXPECT_EQ(e.location->line, 2);
    EXPECT_EQ(e.location->column, 3);
    // One entry for the script's folder and one for the name as written; both must be tried before
    // the file counts as missing.
    EXPECT_EQ(run.saved_pages.size(), 2u);
}

TEST_F(ScriptLexer, IncludeFileRefusalsArePlacedAtTheDirectiveThatNamesIt) {
    // Two levels deep: the place is the directive in the file that includes
    // the refused one, and the message names the refused file.
    Folder folder;
    folder.add("main.pde", "a\n#INCLUDE 'mid.pde'\nz\n");
    folder.add("mid.pde", "b\n\n   #include 'deep.pde'\n");
    // The second line is over the limit of 65519 characters. The "c" in front of it never turns up
    // among the tokens, because the whole file is refused before any of it is read.
    const std::string deep = folder.add("deep.pde", "c\n" + std::string(70000, 'd') + "\n");
    open_file(folder, "main.pde");
    std::vector<std::string> seen;
    // The names are gathered outside the lambda so that those read before the exception can still
    // be checked.
    const RTException e = caught([&] {
        for (int guard = 0; guard < 10; ++guard) {
            const Token t = next();
            if (t.code == ScriptToken::eof) break;
            seen.push_back(t.name);
        }
    });
    EXPECT_EQ(seen, (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(e.category, stop_parse);
    EXPECT_EQ(message_of(e),
              "Line too long (more than 65519 characters) at line 2 of include file " + deep);
    ASSERT_TRUE(e.location);
    ASSERT_NE(e.location->file, nullptr);
    EXPECT_EQ(std::string(e.location->file->path.c_str()), folder.path + "mid.pde");
    EXPECT_EQ(e.location->line, 3);
    EXPECT_EQ(e.location->column, 4);
    // The location spans the word "#include" alone, eight characters from column 4 to 11, without
    // the file name.
    EXPECT_EQ(e.location->end_column, 11);
}

TEST_F(ScriptLexer, IncludeAgainAfterLeavingButNeverRecursively) {
    Folder folder;
    // The first inclusion has ended before the second directive is read, so the file is no longer
    // on the active chain and may be opened again. What follows a directive on its line is read
    // after the included file.
    folder.add("main.pde", "#INCLUDE 'twice.pde' #INCLUDE 'twice.pde' end");
    folder.add("twice.pde", "t");
    open_file(folder, "main.pde");
    EXPECT_EQ(names_until_end(), (std::vector<std::string>{"T", "T", "END"}));

    folder.add("self.pde", "s\n#INCLUDE 'self.pde'\n");
    open_file(folder, "self.pde");
    next();
    // The first token, "s", was fine; the directive then names the file it stands in, which is
    // still being read.
    const RTException e = caught([&] { next(); });
    EXPECT_EQ(e.category, stop_parse);
    EXPECT_NE(message_of(e).find("Recursive INCLUDE"), std::string::npos) << message_of(e);
    ASSERT_TRUE(e.location);
    EXPECT_EQ(e.location->line, 2);
}

TEST_F(ScriptLexer, IncludeCycleThroughOtherFilesIsAnErrorAtTheDirective) {
    // a includes b, b includes a: a is still on the active chain when b names
    // it. Spelled "./a.pde" the name is another path, so the cycle is caught
    // one step later, when that copy of a names b again.
    struct Case {
        const char* back;
        int line;
        const char* file;  ///< End of the path of the file holding the directive.
    } cases[] = {{"a.pde", 3, "/b.pde"}, {"./a.pde", 2, "/./a.pde"}};
    // In the first case X and Y are read before b.pde names a.pde again. In the second, the other
    // spelling opens a.pde once more, giving X, Y and X, hence the limit of three names below.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.back);
        Folder folder;
        folder.add("a.pde", "x\n#INCLUDE 'b.pde'\n");
        folder.add("b.pde", std::string("y\n\n#INCLUDE '") + c.back + "'\n");
        open_file(folder, "a.pde");
        std::vector<std::string> seen;
        const RTException e = caught([&] {
            for (int guard = 0; guard < 1000; ++guard) {
                const Token t = next();
                if (t.code == ScriptToken::eof) break;
                seen.push_back(t.name);
            }
        });
        EXPECT_EQ(e.category, stop_parse);
        EXPECT_NE(message_of(e).find("Recursive INCLUDE"), std::string::npos) << message_of(e);
        ASSERT_TRUE(e.location);
        EXPECT_EQ(e.location->line, c.line);
        ASSERT_NE(e.location->file, nullptr);
        const std::string path = e.location->file->path.c_str();
        EXPECT_EQ(path.substr(path.size() - std::strlen(c.file)), c.file) << path;
        // Shows that the cycle was recognised by its path and not merely stopped by the nesting
        // limit.
        EXPECT_LT(data.files.depth, TextFileGroup::max_depth);
        EXPECT_LE(seen.size(), 3u);
    }
}

TEST_F(ScriptLexer, IncludeChainsStopAtTheNestingLimit) {
    Folder folder;
    // Each of the 102 files includes the next, which is more than the limit allows. The last one
    // names a file that does not exist, but the chain is stopped before it gets there.
    for (int k = 0; k <= 101; ++k) {
        folder.add("f" + std::to_string(k) + ".pde",
                   "n\n#include 'f" + std::to_string(k + 1) + ".pde'\n");
    }
    open_file(folder, "f0.pde");
    const RTException e = caught([&] { tokens(); });
    EXPECT_EQ(e.category, stop_parse);
    EXPECT_NE(message_of(e).find("100"), std::string::npos) << message_of(e);
    ASSERT_TRUE(e.location);
    EXPECT_EQ(e.location->line, 2);
    // The error is raised in the deepest file allowed. The directive there is refused without
    // opening another level, so the depth stays at the limit.
    EXPECT_EQ(data.files.depth, TextFileGroup::max_depth);
}

TEST_F(ScriptLexer, IncludeNamesFromParameters) {
    Folder folder;
    folder.add("p7.pde", "seven");
    folder.add("named.pde", "named");
    run.add_parameter("FILE", 1, 7, 0.0, "named.pde");
    // LEVEL starts at value index 3 and has one entry for each stage, so stage 2 reads index 3 + 2
    // - 1 = 4, which is set below.
    run.add_parameter("LEVEL", 3, 0, 5.0, nullptr, StagedParameter);
    // The fraction shows how a number becomes part of a name: 7.9 is cut to 7 and gives "p7.pde",
    // where rounding would look for "p8.pde".
    run.values[4] = 7.9;  // the entry of stage 2
    run.stage = 2;
    folder.add("main.pde", "#include file\n#include 'p' + $level + '.pde'\n");
    open_file(folder, "main.pde");
    EXPECT_EQ(names_until_end(), (std::vector<std::string>{"NAMED", "SEVEN"}));
    EXPECT_TRUE(run.stage_text);

    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {"#include nobody", "Unknown Identifier"},
        {"#include level", "String Identifier Required"},
    };
    // "bad.pde" is overwritten for each case. The column is that of the name, the tenth character
    // after "#include " with its nine, since here the name is at fault and not the directive.
    // LEVEL is known but numeric, and without "$" only a string parameter will do.
    for (const Case& c : cases) {
        folder.add("bad.pde", c.text);
        open_file(folder, "bad.pde");
        const RTException e = caught([&] { next(); });
        EXPECT_EQ(message_of(e), c.message) << c.text;
        ASSERT_TRUE(e.location);
        EXPECT_EQ(e.location->column, 10) << c.text;
    }
}

TEST_F(ScriptLexer, IncludeWithoutNameGivesTheEmptyCode) {
    open("#INCLUDE");
    // Neither a missing name nor a number in its place is raised as an error by the lexer. The
    // parser gets the <empty> symbol instead, for which the grammar has no text of its own.
    EXPECT_EQ(next().code, ScriptToken::empty);
    open("#DECODE 3");
    EXPECT_EQ(next().code, ScriptToken::empty);
}

// ---------------------------------------------------------------- coded text

/// Encodes text as a simple-form coded section with the test key pair (the
/// decoding half is handed to the decoder through the key setting).
class CodedScript : public ScriptLexer {
protected:
    static constexpr uint32_t power = 1819;
    static constexpr uint32_t modulus = 60637163;
    // Undoes power under the same modulus: what encode() raises to this exponent, the decoder
    // brings back by raising it to the other. Changing one of the three numbers means changing
    // them together.
    static constexpr uint32_t private_power = 8198371;
    // Copied when the fixture is built, before SetUp() changes the keys. They are one setting for
    // the whole process, so TearDown() must put them back for the tests that follow.
    CodedTextKeys saved_keys = coded_text_keys();

    void SetUp() override {
        // Still needed, because the base class makes the value slots there and next() could not
        // store a token without them.
        ScriptLexer::SetUp();
        coded_text_keys().power = power;
        coded_text_keys().modulus = modulus;
    }
    void TearDown() override { coded_text_keys() = saved_keys; }
    /// The numbers of the text; with `end_marker` the closing 0 that returns
    /// the reader to plain text.
    static std::string encode(std::string plain, bool end_marker = true) {
        // The seed is written at the head of the section as it is. The decoder raises it to power
        // and so arrives at the same code_word that is mixed into every number here.
        const uint32_t seed = 0x1234;
        const uint32_t code_word = powmod(seed, power, modulus);
        while (plain.size() % 3) plain += ' ';
        // Large enough for eight hexadecimal digits, the blank or newline and the closing zero.
        char number[16];
        std::snprintf(number, sizeof number, "%X\n", seed);
        std::string out = number;
        for (size_t i = 0; i < plain.size(); i += 3) {
            // Three characters make one number, the first in the highest byte: "sec" becomes
            // 0x736563. The largest possible value, 0xFFFFFF or 16777215, is below the modulus; a
            // larger one could not be recovered.
            const uint32_t v = (static_cast<unsigned char>(plain[i]) << 16) |
                               (static_cast<unsigned char>(plain[i + 1]) << 8) |
                               static_cast<unsigned char>(plain[i + 2]);
            const uint32_t n = powmod(v, private_power, modulus) ^ code_word;
            // A zero would be read as the end marker and cut the section short.
            EXPECT_NE(n, 0u);
            std::snprintf(number, sizeof number, "%x ", n);
            out += number;
        }
        // Without the marker the section stays open, so that a test can end it by a directive
        // inside the coded text.
        return end_marker ? out + "0\n" : out + "\n";
    }
};

TEST_F(CodedScript, CodedSectionIsReadThroughTheDecoder) {
    MemoryFile listing;
    const std::string coded = encode("secret = 42");
    open("a\n#CODED\n" + coded + "z");
    data.files.reset(listing.get());
    const std::vector<Token> t = tokens();
    // The six are a, secret, the equal sign, 42, z and <eof>. "z" stands behind the closing 0 and
    // is plain text again.
    ASSERT_EQ(t.size(), 6u);
    EXPECT_EQ(t[0].name, "A");
    EXPECT_EQ(t[1].name, "SECRET");
    EXPECT_EQ(t[2].code, 23);
    EXPECT_EQ(t[3].integer, 42);
    EXPECT_EQ(t[4].name, "Z");
    EXPECT_TRUE(run.coded);
    // The listing shows the coded lines as they stand, never the decoded text.
    const std::string numbers = coded.substr(coded.find('\n') + 1);
    EXPECT_NE(listing.text().find("| " + numbers), std::string::npos) << listing.text();
    EXPECT_EQ(listing.text().find("secret"), std::string::npos);
    EXPECT_EQ(quiet.log.text().find("secret"), std::string::npos);
}

TEST_F(CodedScript, ErrorsInACodedSectionShowNoDecodedText) {
    const std::string coded = encode("secret = 'open");
    open("a\n#CODED\n" + coded);
    const RTException e = caught([&] { tokens(); });
    EXPECT_EQ(message_of(e), "Un-terminated String");
    ASSERT_TRUE(e.location);
    EXPECT_EQ(e.location->line, 4);
    // Gathers every channel in which the error could show up, then looks for words from both sides
    // of the quote. The detail text is optional and may be null.
    std::string report = quiet.output.text() + quiet.log.text() + message_of(e);
    if (e.detail.get()) report += e.detail.get();
    EXPECT_EQ(report.find("secret"), std::string::npos) << report;
    EXPECT_EQ(report.find("open"), std::string::npos) << report;
}

TEST_F(CodedScript, BlockFormUsesTheBlockKeysOfTheSetting) {
    // "blk1 blk2 #UNCODED" in the block form, made with the test key pair by
    // tests/baselib/runtime/coded_text_encoder.py (block, seed 4242).
    const std::string coded =
        "16001092\n"
        "b40130cb 460a4211 257b1f9f aa057865 9ecb0790 5cb0dc7d\n"
        "cf0e4e7b 8170955c\n";
    // The keys are fixed-size character arrays, so snprintf keeps the text within them and closes
    // it with a zero. TearDown() restores these two along with the others.
    std::snprintf(coded_text_keys().block_exponent, sizeof coded_text_keys().block_exponent, "%s",
                  "2813");
    std::snprintf(coded_text_keys().block_modulus, sizeof coded_text_keys().block_modulus, "%s",
                  "FB1F490D466F9A3E37FF4E6A3D69B3B7");
    open("a\n#CODED\n" + coded + "z");
    EXPECT_EQ(names_until_end(), (std::vector<std::string>{"A", "BLK1", "BLK2", "Z"}));
    EXPECT_TRUE(run.coded);
}

TEST_F(CodedScript, DecodeOpensACodedFile) {
    Folder folder;
    // A file opened by #DECODE is coded from its first line, so it holds the seed and the numbers
    // with no #CODED in front.
    folder.add("hidden.pde", encode("h1 h2"));
    folder.add("main.pde", "a #DECODE 'hidden.pde' b");
    open_file(folder, "main.pde");
    EXPECT_EQ(names_until_end(), (std::vector<std::string>{"A", "H1", "H2", "B"}));
    EXPECT_TRUE(run.decoding);
}

TEST_F(CodedScript, UncodedEndsDecoding) {
    // The directive that ends the section is itself coded and must be recognised after decoding.
    // There is no end marker, so "plain" is readable only if the directive has worked.
    open("#CODED\n" + encode("#UNCODED", false) + "plain");
    // Set by hand, since #CODED alone is not what this flag is tested with elsewhere; only then
    // can the last check show that #UNCODED clears it.
    run.decoding = true;
    EXPECT_EQ(next().name, "PLAIN");
    EXPECT_FALSE(data.files.current_file->decoding);
    EXPECT_FALSE(run.decoding);
}

}  // namespace
