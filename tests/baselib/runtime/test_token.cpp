/*
 * Checks the tokenizer by feeding it text and comparing the tokens, values, error codes and
 * positions that come out. StringToken supplies characters through getc and ungetc and records the
 * position at the token hooks; scan_all pulls tokens with next until the end and joins what
 * describe makes of them, so a table row can hold a whole scan as one string. Other tests look
 * directly at the class table, a pushed-back token and the word that stores open comment levels.
 * The last two run ReadToken on temporary files.
 */
#include <cstdlib>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "runtime/BToken.h"
#include "runtime/ReadToken.h"

namespace {

/// Tokenizer over a byte string. Give-backs go to a two-slot stack, so a
/// scanner that gives back a third character in a row fails the test, just as
/// a stream source with two bytes of push-back would lose it.
class StringToken : public BToken {
  public:
    explicit StringToken(std::string text) : text_(std::move(text)) {}

    int getc() override {
        // Give-backs come out last in, first out, so a scanner that looked two characters ahead
        // must give back the newer one first to read them again in text order.
        if (pending_count_ > 0) return pending_[--pending_count_];
        if (pos_ >= text_.size()) {
            // pos_ stays at the text size, so each further read gives 0 and calls at_end again. A
            // zero byte inside the text also reads as 0 but does not call at_end.
            if (at_end) at_end();
            return 0;
        }
        return static_cast<unsigned char>(text_[pos_++]);
    }
    void ungetc(int ch) override {
        if (pending_count_ >= 2) {
            ADD_FAILURE() << "third character given back in a row";
            return;
        }
        pending_[pending_count_++] = ch;
    }
    void token_start() override { starts.push_back(position()); }
    void token_end() override { ends.push_back(position()); }

    /// Characters consumed and not given back.
    size_t position() const { return pos_ - static_cast<size_t>(pending_count_); }

    std::vector<size_t> starts;
    std::vector<size_t> ends;
    std::function<void()> at_end;  ///< Called whenever the end of the text is read.

  private:
    std::string text_;
    size_t pos_ = 0;
    int pending_[2] = {};
    int pending_count_ = 0;
};

/// One token as a short text, so a whole scan compares as one string.
std::string describe(const BToken& t) {
    char buf[96];
    switch (t.kind) {
        case BToken::kind_end:
            return "end";
        case BToken::kind_identifier:
            return std::string("id ") + t.word.c_str();
        case BToken::kind_integer:
            // Only hex is told apart, through char_value 'x'; an octal 17 therefore prints as "int
            // 15".
            std::snprintf(buf, sizeof buf, "%s %lld", t.char_value == 'x' ? "hex" : "int",
                          static_cast<long long>(t.int_value));
            return buf;
        case BToken::kind_char:
            return std::string("ch ") + t.char_value;
        case BToken::kind_string:
            return std::string("str ") + t.quoted.c_str();
        case BToken::kind_real:
            // Fifteen digits hide errors in the last bits, so the tests for exact values compare
            // real_value itself.
            std::snprintf(buf, sizeof buf, "real %.15g", t.real_value);
            return buf;
        case BToken::kind_comment:
            return "comment";
        default:
            return "?";
    }
}

/// Scans to the end of input (at most 64 tokens) and joins the descriptions.
std::string scan_all(BToken& t) {
    std::string out;
    for (int i = 0; i < 64; ++i) {
        const int32_t k = t.next();
        if (!out.empty()) out += " | ";
        out += describe(t);
        if (k == BToken::kind_end) return out;
    }
    return out + " | (no end)";
}

// Bits that ScanCase rows combine with | and configure tests one by one, so each value must be a
// separate power of two. 0 means the defaults alone.
enum Config : unsigned {
    leading_period = 1,
    braces = 2,       ///< "{}"
    slash_star = 4,   ///< "/**/"
    paren_star = 8,   ///< "(**)"
    bang_line = 16,   ///< "!"
    slash_line = 32,  ///< "//"
    quotes = 64,      ///< ' and "
    octal = 128,
};

void configure(BToken& t, unsigned config) {
    // Goes first, so that an option that collides with a default class shows up as error 4.
    t.set_defaults();
    if (config & leading_period) t.allow_leading_period();
    if (config & braces) t.add_block_comment("{}");
    if (config & slash_star) t.add_block_comment("/**/");
    if (config & paren_star) t.add_block_comment("(**)");
    if (config & bang_line) t.add_line_comment("!");
    if (config & slash_line) t.add_line_comment("//");
    if (config & quotes) {
        t.add_quote('\'');
        t.add_quote('"');
    }
    if (config & octal) t.set_radix(8);
}

// error is the code left after the whole scan, so a row also shows that the scanner went on: "4ex"
// leaves error 5 after real 4 and still delivers id x.
struct ScanCase {
    const char* input;
    unsigned config;
    const char* tokens;
    int32_t error;
};

// Some rows hinge on lookahead. In "1..5" the second period shows that the first is no decimal
// point, so both must come out as ch tokens; with leading_period the second one starts 0.5. In
// "4e+" the e and + are used up although no exponent digit follows, which is error 5. The wrapped
// decimal is 12345678901234567890 - 18446744073709551616 = -6101065172474983726.
const ScanCase scan_cases[] = {
    // Identifiers and integers.
    {"abc_1 ", 0, "id abc_1 | end", 0},
    {"_x", 0, "ch _ | id x | end", 0},
    {"12ab", 0, "int 12 | id ab | end", 0},
    {"0x1F", 0, "hex 31 | end", 0},
    {"00x10", 0, "hex 16 | end", 0},
    {"12x", 0, "int 12 | id x | end", 0},
    {"0xe5 0XAb", 0, "hex 229 | hex 171 | end", 0},  // 'e' is a hex digit
    {"0x0x5", 0, "hex 5 | end", 0},                  // the prefix counts while the value is 0
    {"17 19", octal, "int 15 | int 1 | int 9 | end", 0},
    {"1234567890123456789", 0, "int 1234567890123456789 | end", 0},
    {"0000000000000000000000001", 0, "int 1 | end", 0},  // leading zeros are not significant
    {"12345678901234567890", 0, "int -6101065172474983726 | end", 3},   // wraps mod 2^64
    {"0x123456789abcdef01234", 0, "hex 6230900220451885620 | end", 3},  // 20 hex digits
    // Periods and reals.
    {"1..5", 0, "int 1 | ch . | ch . | int 5 | end", 0},
    {"1..5", leading_period, "int 1 | ch . | real 0.5 | end", 0},
    {".x", leading_period, "ch . | id x | end", 0},
    {"1.5 7. 1.x", 0, "real 1.5 | real 7 | real 1 | id x | end", 0},
    {"2.5e3", 0, "real 2500 | end", 0},
    {"3E2 3.25e-2", 0, "real 300 | real 0.0325 | end", 0},
    {"1e400", 0, "real 1e+299 | end", 0},
    {"3e-400", 0, "real 0 | end", 0},
    {"4e+", 0, "real 4 | end", 5},
    {"4ex", 0, "real 4 | id x | end", 5},
    {"1e4294967296", 0, "real 1e+299 | end", 0},  // exponent digits saturate, never wrap
    {"2e3x", 0, "real 2000 | id x | end", 0},
    // Strings.
    {"'abc' \"a'b\"", quotes, "str abc | str a'b | end", 0},
    {"'abc\nx", quotes, "str abc | id x | end", 1},
    {"\"open", quotes, "str open | end", 1},
    // Block comments.
    {"{a{b}c}d", braces, "comment | id d | end", 0},
    {"}", braces, "ch } | end", 5},
    {"{ open", braces, "comment | end", 0},
    {"/* { */ } */x", braces | slash_star, "comment | id x | end", 0},
    {"/* a **/b / c", slash_star, "comment | id b | ch / | id c | end", 0},
    {"{ */ }y", braces | slash_star, "comment | id y | end",
     0},  // a shape closes only its own kind
    {"(* a (* b *) c *)d (e)", paren_star, "comment | id d | ch ( | id e | ch ) | end", 0},
    {"{{{{{{{ }}}}}}} x", braces, "comment | id x | end", 0},  // 7 levels fit
    // Line comments.
    {"a ! rest\nb", bang_line, "id a | comment | id b | end", 0},
    {"a // rest\nb / c", slash_line, "id a | comment | id b | ch / | id c | end", 0},
    {"a ! at end", bang_line, "id a | comment | end", 0},
};

class ScanCases : public testing::TestWithParam<ScanCase> {};

TEST_P(ScanCases, GivesTokens) {
    const ScanCase& c = GetParam();
    StringToken t(c.input);
    configure(t, c.config);
    // Setup and scan share one error field, so a configuration conflict has to stop the test here
    // or it would pass for a scan error.
    ASSERT_EQ(t.error, 0);
    EXPECT_EQ(scan_all(t), c.tokens);
    EXPECT_EQ(t.error, c.error);
    EXPECT_EQ(t.depth, 0);
}

INSTANTIATE_TEST_SUITE_P(Tokenizer, ScanCases, testing::ValuesIn(scan_cases));

// Compares the doubles for equality, which the rounded texts of describe cannot do. 1e400 is
// beyond the range of a double and must come out as exactly 1e299.
TEST(Tokenizer, RealValuesAreExact) {
    struct RealCase {
        const char* input;
        double value;
    };
    const RealCase cases[] = {
        {"2.5e3", 2500.0},
        {"1e400", 1e299},
        {"0.5", 0.5},
        {"1.25", 1.25},
    };
    for (const RealCase& c : cases) {
        StringToken t(c.input);
        t.set_defaults();
        ASSERT_EQ(t.next(), BToken::kind_real) << c.input;
        EXPECT_EQ(t.real_value, c.value) << c.input;
    }
}

TEST(Tokenizer, DecimalRealsAreCorrectlyRounded) {
    // A product of powers of ten misses some of these by a bit (0.3 as
    // 3 * 0.1 is 0.30000000000000004); the value must be the double nearest
    // to the written decimal, as the C library reads it.
    const char* cases[] = {"0.3", "0.1", "0.7", "1.1", "2.675", "1e-5", "1.e5",
                           "123456789.123456789e-7", "6.02214076e23", "9.999999999999999e298",
                           "0.000123", "3.14159265358979323846264338327950288"};
    for (const char* input : cases) {
        StringToken t(input);
        t.set_defaults();
        ASSERT_EQ(t.next(), BToken::kind_real) << input;
        // strtod reads the same text, so no expected value is rounded by hand. The scanner has to
        // take the whole text for the two to agree, as in "1.e5", which has no digit after the
        // period.
        EXPECT_EQ(t.real_value, std::strtod(input, nullptr)) << input;
    }
    StringToken lead(".3");
    lead.set_defaults();
    lead.allow_leading_period();
    ASSERT_EQ(lead.next(), BToken::kind_real);
    EXPECT_EQ(lead.real_value, 0.3);
}

TEST(Tokenizer, LongFractionStaysFinite) {
    // 400 fraction digits: accumulating them all would give infinity * 0.
    StringToken t("0." + std::string(400, '3'));
    t.set_defaults();
    ASSERT_EQ(t.next(), BToken::kind_real);
    EXPECT_NEAR(t.real_value, 1.0 / 3.0, 1e-15);
    // Leading zeros push the scale below the 16-bit power range.
    StringToken tiny("0." + std::string(40000, '0') + "7");
    tiny.set_defaults();
    // The value is 7e-40001. A 16-bit count of -40001 would wrap to 25535 and give a huge number,
    // while the right result underflows to 0.
    ASSERT_EQ(tiny.next(), BToken::kind_real);
    EXPECT_EQ(tiny.real_value, 0.0);
}

// A new tokenizer already has a table: 0 for code 0, 5 for digits, 1 for the rest. set_defaults
// then moves digits to 6 and gives letters 3, '_' 4 and white space 2.
TEST(Tokenizer, DefaultClassTable) {
    StringToken t("");
    EXPECT_EQ(t.radix, 10);
    EXPECT_EQ(t.kind, BToken::kind_none);
    for (int c = 0; c < 256; ++c) {
        const uint32_t expected = c == 0 ? 0u : (c >= '0' && c <= '9') ? 5u : 1u;
        EXPECT_EQ(t.classes[c], expected) << c;
    }
    t.set_defaults();
    EXPECT_EQ(t.error, 0);
    EXPECT_EQ(t.classes['a'], 3u);
    EXPECT_EQ(t.classes['Z'], 3u);
    EXPECT_EQ(t.classes['7'], 6u);
    EXPECT_EQ(t.classes['_'], 4u);
    for (int c : {' ', '\t', '\n', '\r', '\f', '\v'}) EXPECT_EQ(t.classes[c], 2u) << c;
    EXPECT_EQ(t.classes['.'], 1u);
    EXPECT_EQ(t.classes[0], 0u);
}

TEST(Tokenizer, ConfiguredClassesAreExact) {
    struct ClassCase {
        std::function<void(BToken&)> setup;
        std::vector<std::pair<int, uint32_t>> classes;
    };
    const ClassCase cases[] = {
        {[](BToken& t) {
             t.add_quote('\'');
             t.add_quote('"');
         },
         {{'\'', 7}, {'"', 8}}},
        {[](BToken& t) { t.allow_leading_period(); }, {{'.', 9}}},
        {[](BToken& t) { t.add_block_comment("{}"); }, {{'{', 10}, {'}', 11}}},
        {[](BToken& t) { t.add_block_comment("<[]>"); },
         {{'<', 12}, {'[', 13}, {']', 14}, {'>', 15}}},
        {[](BToken& t) { t.add_block_comment("/**/"); }, {{'/', 16}, {'*', 17}}},
        {[](BToken& t) { t.add_block_comment("(**)"); }, {{'(', 12}, {'*', 17}, {')', 15}}},
        {[](BToken& t) { t.add_block_comment("/*|/"); }, {{'/', 16}, {'*', 13}, {'|', 14}}},
        {[](BToken& t) { t.add_line_comment("!"); }, {{'!', 18}}},
        {[](BToken& t) { t.add_line_comment("<#"); }, {{'<', 19}, {'#', 20}}},
        {[](BToken& t) { t.add_line_comment("--"); }, {{'-', 21}}},
        {[](BToken& t) { t.set_binary_escape(0x1b); }, {{0x1b, 22}}},
        {[](BToken& t) { t.identifier_range(0xc0, 0xc2); },
         {{0xbf, 1}, {0xc0, 3}, {0xc2, 3}, {0xc3, 1}}},
        {[](BToken& t) { t.identifier_chars("$"); }, {{'$', 3}}},
        {[](BToken& t) { t.continue_chars("'5"); }, {{'\'', 4}, {'5', 6}}},
        {[](BToken& t) { t.continue_range('#', '%'); }, {{'#', 4}, {'$', 4}, {'%', 4}}},
        {[](BToken& t) { t.white_chars(";,"); }, {{';', 2}, {',', 2}}},
        {[](BToken& t) { t.white_range(1, 3); }, {{1, 2}, {3, 2}, {4, 1}}},
    };
    for (const ClassCase& c : cases) {
        StringToken t("");
        c.setup(t);
        EXPECT_EQ(t.error, 0);
        for (const auto& [ch, cls] : c.classes) EXPECT_EQ(t.classes[ch], cls) << ch;
    }
}

// A conflict sets error 4 but need not stop the rest of the call: white_chars("a;") leaves 'a' at
// 3 and still turns ';' to 2, and white_range(250, 300) still sets 250 and 255. A second block or
// line comment is refused whole, and its characters stay at 1.
TEST(Tokenizer, ConflictsSetErrorAndKeepThatCharacter) {
    struct ConflictCase {
        const char* what;
        std::function<void(BToken&)> setup;
        std::vector<std::pair<int, uint32_t>> classes;  ///< Table afterwards.
    };
    const ConflictCase cases[] = {
        {"white over letter", [](BToken& t) { t.white_chars("a;"); }, {{'a', 3}, {';', 2}}},
        {"continue over white", [](BToken& t) { t.continue_chars(" $"); }, {{' ', 2}, {'$', 4}}},
        {"identifier over digit",
         [](BToken& t) { t.identifier_chars("5@"); },
         {{'5', 6}, {'@', 3}}},
        {"third quote",
         [](BToken& t) {
             t.add_quote('\'');
             t.add_quote('"');
             t.add_quote('`');
         },
         {{'`', 1}}},
        {"quote on letter", [](BToken& t) { t.add_quote('q'); }, {{'q', 3}}},
        {"block pair twice",
         [](BToken& t) {
             t.add_block_comment("{}");
             t.add_block_comment("[]");
         },
         {{'[', 1}, {']', 1}}},
        {"block pair half taken",
         [](BToken& t) { t.add_block_comment("x}"); },
         {{'x', 3}, {'}', 11}}},
        {"block wrong length", [](BToken& t) { t.add_block_comment("{"); }, {{'{', 1}}},
        {"line comment twice",
         [](BToken& t) {
             t.add_line_comment("!");
             t.add_line_comment("#");
         },
         {{'!', 18}, {'#', 1}}},
        {"line comment too long", [](BToken& t) { t.add_line_comment("rem"); }, {}},
        {"period taken",
         [](BToken& t) {
             t.continue_char('.');
             t.allow_leading_period();
         },
         {{'.', 4}}},
        {"range past 255", [](BToken& t) { t.white_range(250, 300); }, {{250, 2}, {255, 2}}},
        {"code 0", [](BToken& t) { t.white_char(0); }, {{0, 0}}},
    };
    for (const ConflictCase& c : cases) {
        StringToken t("");
        t.set_defaults();
        ASSERT_EQ(t.error, 0);
        c.setup(t);
        EXPECT_EQ(t.error, 4) << c.what;
        for (const auto& [ch, cls] : c.classes)
            EXPECT_EQ(t.classes[ch], cls) << c.what << " " << ch;
    }
}

// Token push-back is separate from ungetc: the repeated token comes without a read, so the
// position stays put while kind and word are unchanged.
TEST(Tokenizer, PushBackRepeatsWithoutReading) {
    StringToken t("ab 7");
    t.set_defaults();
    ASSERT_EQ(t.next(), BToken::kind_identifier);
    const size_t at = t.position();
    t.push_back();
    EXPECT_EQ(t.next(), BToken::kind_identifier);
    EXPECT_EQ(t.position(), at);
    EXPECT_STREQ(t.word.c_str(), "ab");
    EXPECT_EQ(t.next(), BToken::kind_integer);
    EXPECT_EQ(t.int_value, 7);
    EXPECT_EQ(t.next(), BToken::kind_end);
    t.push_back();
    EXPECT_EQ(t.next(), BToken::kind_end);
    EXPECT_EQ(t.next(), BToken::kind_end);
}

// In "  ab  12;" reading 'a' at index 2 leaves position 3. Reading the blank after "ab" leaves 5,
// and giving it back lowers that to 4. The end token consumes nothing, so both hooks see 9.
TEST(Tokenizer, HooksBracketEachTokenAfterLookahead) {
    StringToken t("  ab  12;");
    t.set_defaults();
    EXPECT_EQ(scan_all(t), "id ab | int 12 | ch ; | end");
    // Start: after the first character is read; end: lookahead given back.
    EXPECT_EQ(t.starts, (std::vector<size_t>{3, 7, 9, 9}));
    EXPECT_EQ(t.ends, (std::vector<size_t>{4, 8, 9, 9}));
}

TEST(Tokenizer, BinaryEscapeReadsEightRawBytes) {
    const double x = -2.75e-3;
    std::string input = "\x1b";
    // The bytes go in using the machine's own order, and the scanner must put them back into a
    // double unchanged. The explicit length keeps zero bytes, at which a C string would stop.
    input.append(reinterpret_cast<const char*>(&x), sizeof x);
    input += "z";
    StringToken t(input);
    t.set_defaults();
    t.set_binary_escape(0x1b);
    ASSERT_EQ(t.next(), BToken::kind_real);
    EXPECT_EQ(t.real_value, x);
    EXPECT_EQ(t.next(), BToken::kind_identifier);
    EXPECT_STREQ(t.word.c_str(), "z");
    // A pattern with zero bytes is taken as it comes, not as an end.
    const double zero_bytes = 1.0;  // 00 .. 00 f0 3f
    std::string padded = "\x1b";
    padded.append(reinterpret_cast<const char*>(&zero_bytes), sizeof zero_bytes);
    StringToken u(padded);
    u.set_binary_escape(0x1b);
    ASSERT_EQ(u.next(), BToken::kind_real);
    EXPECT_EQ(u.real_value, 1.0);
    EXPECT_EQ(u.next(), BToken::kind_end);
}

class NestingTest : public testing::Test {
  protected:
    /// Scans the text's first token; returns the nesting word seen when the
    /// end of the text was reached.
    uint32_t saved_at_end(const std::string& text) {
        StringToken t(text);
        t.set_defaults();
        t.add_block_comment("{}");
        t.add_block_comment("/**/");
        // All ones means nothing has been saved yet. at_end may run more than once in a scan, and
        // the first call comes while the comment is still open, so later calls must not overwrite
        // the word.
        uint32_t saved = 0xffffffffu;
        t.at_end = [&] {
            if (saved == 0xffffffffu) saved = t.save_nesting();
        };
        EXPECT_EQ(t.next(), BToken::kind_comment);
        EXPECT_EQ(t.depth, 0);
        return saved;
    }
};

TEST_F(NestingTest, SaveInsideNestedComments) {
    EXPECT_EQ(saved_at_end("/* { "), 290u);  // 2 + 16*2 + 256*1
    EXPECT_EQ(saved_at_end("{ /* */ {"), 2u + 16u * 1 + 256u * 1);
    // Closed levels leave no stale entries behind.
    EXPECT_EQ(saved_at_end("{ /* */ "), 1u + 16u * 1);
}

TEST_F(NestingTest, RestoreResumesTheOpenComment) {
    StringToken t(" } more */x");
    t.set_defaults();
    t.add_block_comment("{}");
    t.add_block_comment("/**/");
    t.restore_nesting(290);
    EXPECT_EQ(t.depth, 2);
    EXPECT_EQ(scan_all(t), "comment | id x | end");
    EXPECT_EQ(t.starts.front(), 0u);  // called before the continued comment
    EXPECT_EQ(t.save_nesting(), 0u);
    EXPECT_EQ(t.error, 0);
}

TEST_F(NestingTest, DeeperThanSevenIsAnErrorNotAnOverrun) {
    // Eight openings meet seven closings. The eighth level is not counted, so seven closings end
    // the comment and x follows as a normal token.
    StringToken t("{{{{{{{{ }}}}}}} x");
    t.set_defaults();
    t.add_block_comment("{}");
    EXPECT_EQ(t.next(), BToken::kind_comment);
    EXPECT_EQ(t.error, BToken::error_nesting);
    EXPECT_EQ(t.nest[0], 0);
    EXPECT_EQ(t.next(), BToken::kind_identifier);
    EXPECT_STREQ(t.word.c_str(), "x");

    StringToken r("");
    // The low digit f asks for 15 levels, but a 32-bit word has room for just seven four-bit
    // entries above the depth, so the depth is cut to 7.
    r.restore_nesting(0x1111111fu);  // depth 15 cannot be held
    EXPECT_EQ(r.depth, 7);
    EXPECT_EQ(r.error, BToken::error_nesting);
}

// Each scan must consume the surplus characters, closing quote included, or the next token would
// be made of leftovers instead of b.
TEST(Tokenizer, OverlongTextIsCutNotThrown) {
    for (const char* quote : {"", "'"}) {
        StringToken t(std::string(quote) + std::string(70000, 'a') + quote + " b");
        t.set_defaults();
        t.add_quote('\'');
        const int32_t k = t.next();
        const BString& text = *quote ? t.quoted : t.word;
        EXPECT_EQ(k, *quote ? BToken::kind_string : BToken::kind_identifier);
        EXPECT_EQ(text.length, BString::max_length);
        EXPECT_EQ(t.error, BToken::error_too_long);
        EXPECT_EQ(t.next(), BToken::kind_identifier);
        EXPECT_STREQ(t.word.c_str(), "b");
    }
}

/// A temporary file removed at the end of the test.
class TempFile {
  public:
    // mkstemp writes the final name into the array, so path_ is copied after the call. fclose
    // flushes the content and also closes fd, which fdopen took over, so a test can open the path
    // straight away.
    explicit TempFile(const std::string& content) {
        char name[] = "/tmp/vantrel_token_XXXXXX";
        const int fd = mkstemp(name);
        path_ = name;
        FILE* f = fdopen(fd, "w");
        std::fwrite(content.data(), 1, content.size(), f);
        std::fclose(f);
    }
    ~TempFile() { std::remove(path_.c_str()); }
    const char* path() const { return path_.c_str(); }

  private:
    std::string path_;
};

TEST(ReadTokenTest, StylesConfigureComments) {
    struct StyleCase {
        char style;
        const char* content;
        const char* tokens;
    };
    const StyleCase cases[] = {
        {'F', "{c} a 'q' /* x */ \"d\" 1..5 ! line\n 3.5",
         "comment | id a | str q | comment | str d | int 1 | ch . | ch . | int 5 | comment | real "
         "3.5 | end"},
        {'f', "{ { } } b", "comment | id b | end"},
        {'P', "(* x (* y *) *) b { c", "comment | id b | ch { | id c | end"},
        {'0', "{a} ! b", "ch { | id a | ch } | ch ! | id b | end"},
    };
    for (const StyleCase& c : cases) {
        TempFile file(c.content);
        ReadToken t(c.style);
        EXPECT_EQ(t.error, 0) << c.style;
        ASSERT_TRUE(t.open(file.path()));
        EXPECT_EQ(scan_all(t), c.tokens) << c.style;
        EXPECT_TRUE(t.close());
    }
}

// Without an open stream, close returns false and next gives the end, and a failed open does not
// keep the same object from being opened later.
TEST(ReadTokenTest, OpenAndCloseReportFailure) {
    ReadToken t('0');
    EXPECT_FALSE(t.open("/nonexistent/dir/file.ini"));
    EXPECT_FALSE(t.close());
    EXPECT_EQ(t.next(), BToken::kind_end);
    TempFile file("x");
    ASSERT_TRUE(t.open(file.path()));
    ASSERT_TRUE(t.open(file.path()));  // reopening closes the first stream
    EXPECT_EQ(scan_all(t), "id x | end");
    EXPECT_TRUE(t.close());
    EXPECT_FALSE(t.close());
}

}  // namespace
