// Coded script sections: sections made by an independent encoder
// (coded_text_encoder.py beside this file, with a test key pair) decode to
// their text in both forms; the 32-bit power and the big-integer wrapper
// against exact values.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "LogCapture.h"
#include "runtime/BigInt.h"
#include "runtime/CodedText.h"
#include "runtime/TextFile.h"

namespace {

// The decoding halves of the test key pair (the encoder holds the others).
constexpr int test_power = 1819;
constexpr int test_modulus = 60637163;
constexpr const char* test_exponent = "2813";
constexpr const char* test_block_modulus = "FB1F490D466F9A3E37FF4E6A3D69B3B7";

std::string source_file(const std::string& name) {
    std::ifstream in(std::string(TEST_SOURCE_DIR) + "/" + name, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string padded(std::string text, size_t unit) {
    while (text.size() % unit != 0) text.push_back(' ');
    return text;
}

void begin(TextFile& f) {
    f.begin_decode(test_power, test_modulus, test_exponent, test_block_modulus);
}

/// Decodes a simple-form section to its end marker (the blank it gives).
std::string decode_simple(TextFile& f) {
    begin(f);
    EXPECT_FALSE(f.block_mode);
    std::string out;
    while (f.decoding && out.size() < 100000) out.push_back(static_cast<char>(f.getc()));
    return out;
}

std::string decode_block(TextFile& f, size_t n) {
    begin(f);
    EXPECT_TRUE(f.block_mode);
    std::string out;
    for (size_t i = 0; i < n; ++i) out.push_back(static_cast<char>(f.getc()));
    f.end_decode();
    return out;
}

std::string rest_of(TextFile& f) {
    std::string out;
    for (int c; (c = f.getc()) != 0;) out.push_back(static_cast<char>(c));
    return out;
}

TEST(CodedText, HeaderMasks) {
    EXPECT_EQ(coded_block_flag, 0x04000000u);
    EXPECT_EQ(coded_seed_mask, 0x01FFFFFFu);
}

TEST(CodedText, SimpleFormFixtureDecodes) {
    const std::string plain = source_file("coded_text_plain.txt");
    ASSERT_FALSE(plain.empty());
    TextFile f;
    const std::string script = source_file("coded_text_simple.txt") + "after\n";
    f.load_text(script.c_str());
    EXPECT_EQ(decode_simple(f), padded(plain, 3) + " ");
    EXPECT_EQ(rest_of(f), "\nafter\n");
}

TEST(CodedText, BlockFormFixtureDecodes) {
    const std::string plain = source_file("coded_text_plain.txt");
    TextFile f;
    const std::string script = source_file("coded_text_block.txt") + "after\n";
    f.load_text(script.c_str());
    const std::string text = padded(plain, 16);
    EXPECT_EQ(decode_block(f, text.size()), text);
    EXPECT_FALSE(f.decoding);
    EXPECT_EQ(rest_of(f), "\nafter\n");
}

// The encoder run afresh on a longer text with other seeds, so the fixture is
// not the only evidence that encoder and decoder agree.
TEST(CodedText, FreshEncoderOutputDecodes) {
    if (std::system("python3 -c pass >/dev/null 2>&1") != 0) GTEST_SKIP() << "no python3";
    char dir[] = "/tmp/coded_text_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string plain_path = std::string(dir) + "/plain.txt";
    std::string plain;
    for (int k = 0; k < 60; ++k)
        plain += "  u" + std::to_string(k) + " = sin(" + std::to_string(k) + "*x)\t{ row }\n";
    std::ofstream(plain_path, std::ios::binary) << plain;
    for (const char* form : {"simple", "block"}) {
        const std::string coded_path = std::string(dir) + "/" + form + ".txt";
        const std::string command = std::string("python3 '") + TEST_SOURCE_DIR +
                                    "/coded_text_encoder.py' " + form + " 31415926 < '" +
                                    plain_path + "' > '" + coded_path + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        TextFile f;
        ASSERT_TRUE(f.open(coded_path.c_str(), 65536));
        if (std::string(form) == "simple") {
            EXPECT_EQ(decode_simple(f), padded(plain, 3) + " ");
        } else {
            EXPECT_EQ(decode_block(f, padded(plain, 16).size()), padded(plain, 16));
        }
    }
    const std::string cleanup = std::string("rm -rf '") + dir + "'";
    ASSERT_EQ(std::system(cleanup.c_str()), 0);
}

TEST(CodedText, CharactersGivenBackComeBeforeTheNextNumber) {
    TextFile f;
    const std::string script = source_file("coded_text_simple.txt");
    f.load_text(script.c_str());
    begin(f);
    const int t = f.getc();
    const int i = f.getc();
    EXPECT_EQ(t, 'T');
    EXPECT_EQ(i, 'I');
    f.ungetc(i);
    f.ungetc(t);
    TextLoc at;
    f.location(at);  // counts the waiting decoded characters
    EXPECT_EQ(f.decoded_pushback.length, 3);
    EXPECT_EQ(at.column, f.column - f.pushback.length - 3);
    EXPECT_EQ(f.getc(), 'T');
    EXPECT_EQ(f.getc(), 'I');
    EXPECT_EQ(f.getc(), 'T');
    EXPECT_EQ(f.getc(), 'L');
    f.rewind();  // leaves decoding
    EXPECT_FALSE(f.decoding);
    EXPECT_EQ(f.decoded_pushback.length, 0);
}

TEST(CodedText, EndOfTextInsideASectionEndsReading) {
    TextFile f;
    f.load_text("1212D687\n30598fc");  // a section cut off after one number
    begin(f);
    EXPECT_EQ(f.getc(), 'T');
    EXPECT_EQ(f.getc(), 'I');
    EXPECT_EQ(f.getc(), 'T');
    EXPECT_EQ(f.getc(), 0);
    EXPECT_EQ(f.getc(), 0);
}

TEST(CodedText, MalformedBlockInputStillAdvances) {
    TextFile f;
    f.load_text("1674CBB1\nzz");
    begin(f);
    int delivered = 0;
    while (f.getc() != 0 && delivered < 1000) ++delivered;
    EXPECT_EQ(delivered % 16, 0);  // meaningless characters, but the reader moves on
    EXPECT_LT(delivered, 1000);
}

TEST(CodedText, KeysAreASettingWithBuiltInDefaults) {
    const CodedTextKeys& builtin = default_coded_text_keys();
    CodedTextKeys& keys = coded_text_keys();
    EXPECT_EQ(keys.power, builtin.power);
    EXPECT_EQ(keys.modulus, builtin.modulus);
    EXPECT_STREQ(keys.block_exponent, builtin.block_exponent);
    EXPECT_STREQ(keys.block_modulus, builtin.block_modulus);
    // The sizes the lexer hands the key texts over in.
    EXPECT_GE(builtin.power, 1000);
    EXPECT_LE(builtin.power, 9999);
    EXPECT_GE(builtin.modulus, 1 << 24);  // every 24-bit group must stay below it
    EXPECT_LE(builtin.modulus, 99999999);
    EXPECT_EQ(std::string(builtin.block_exponent).size(), 4u);
    EXPECT_EQ(std::string(builtin.block_modulus).size(), 32u);
    const CodedTextKeys saved = keys;
    keys.power = test_power;
    EXPECT_EQ(coded_text_keys().power, test_power);
    keys = saved;
}

TEST(CodedText, PowmodExactValues) {
    struct Case {
        uint32_t a, b, c, expected;
    };
    const Case cases[] = {
        {5, 0, 7, 1},
        {5, 0, 1, 0},
        {123, 45, 1, 0},
        {4, 13, 497, 445},
        {2, 10, 1000, 24},
        {7, 1, 5, 2},
        {0, 5, 13, 0},
        {3, 4, 0, 0},                                // modulus 0: no division by zero
        {4294967295u, 4294967295u, 4294967291u, 0},  // filled below
    };
    for (const Case& k : cases) {
        uint64_t expected = k.expected;
        if (k.a == 4294967295u) {
            // Square-and-multiply in 128-bit arithmetic as the reference.
            unsigned __int128 r = 1, base = k.a % k.c;
            for (uint32_t e = k.b; e != 0; e >>= 1) {
                if (e & 1) r = r * base % k.c;
                base = base * base % k.c;
            }
            expected = static_cast<uint64_t>(r);
        }
        EXPECT_EQ(powmod(k.a, k.b, k.c), expected) << k.a << "^" << k.b << " mod " << k.c;
    }
    // Fermat: a^(p-1) = 1 mod p for a prime p.
    EXPECT_EQ(powmod(123456789u, 4294967290u, 4294967291u), 1u);
}

TEST(BigInt, WordsHexAndModularPower) {
    BigInt e, m, x, y;
    ASSERT_TRUE(e.set_hex("10001"));
    ASSERT_TRUE(m.set_hex("fffffffffffffffffffffffffffffffF"));
    const uint32_t words[4] = {0, 0, 0, 3};
    x.set_words(words, 4);
    y.power_mod(x, e, m);
    uint32_t out[4];
    // 3^65537 mod (2^128 - 1): checked against Python's pow.
    EXPECT_EQ(y.get_words(out, 4), 4);
    EXPECT_EQ(out[0], 0x347D03A7u);
    EXPECT_EQ(out[1], 0xD88D19FFu);
    EXPECT_EQ(out[2], 0x818295CEu);
    EXPECT_EQ(out[3], 0x71734C8Du);
    const uint32_t big[3] = {0x1, 0x2, 0x3};
    x.set_words(big, 3);
    uint32_t two[2];
    EXPECT_EQ(x.get_words(two, 2), 3);  // needs three words; the low two are given
    EXPECT_EQ(two[0], 2u);
    EXPECT_EQ(two[1], 3u);
    BigInt zero;
    y.power_mod(x, e, zero);
    EXPECT_EQ(y.get_words(out, 4), 0);
    EXPECT_FALSE(y.set_hex("xyz"));
    EXPECT_EQ(y.get_words(out, 4), 0);
}

}  // namespace
