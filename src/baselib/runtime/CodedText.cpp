/*
 * Decodes coded script sections by masking each number and raising it to a power modulo a key.
 * begin_decode reads the section header, which selects the simple or block form and seeds the mask
 * word. getc_decoded then returns one character per call, decoding more input only when
 * decoded_pushback is empty. The state lives in the TextFile between calls, so begin_decode must
 * run first; end_decode wipes the characters not yet delivered.
 */
#include "runtime/CodedText.h"

#include <cctype>
#include <cstring>

#include "runtime/BigInt.h"
#include "runtime/TextFile.h"
#include "runtime/TraceStack.h"

namespace {

const CodedTextKeys g_default_keys = {7347, 62408803, "9973", "F4FBF06052E38E4EA0E36B36D580773D"};

/// Forgets decoded characters so no decoded text stays behind in memory.
void wipe(BString& s) {
    // Clears limit + 1 bytes rather than length, so characters beyond the current length go too.
    if (s.text) std::memset(s.text, 0, static_cast<size_t>(s.limit) + 1);
    s.length = 0;
}

}  // namespace

const CodedTextKeys& default_coded_text_keys() {
    return g_default_keys;
}

CodedTextKeys& coded_text_keys() {
    static CodedTextKeys keys = g_default_keys;
    return keys;
}

uint32_t powmod(uint32_t a, uint32_t b, uint32_t c) {
    if (c == 0) return 0;
    // 64 bits wide so that d can reach 2^32 when b is above 2^31; in 32 bits it would wrap to 0
    // and loop for ever. For b = 5, d starts at 8 and r goes 1, a, a^2, a^5 (modulo c).
    uint64_t d = 1;
    while (d < b) d <<= 1;
    uint64_t r = 1;
    for (; d != 0; d >>= 1) {
        r = r * r % c;
        if (b & d) r = static_cast<uint64_t>(a) * r % c;
    }
    return static_cast<uint32_t>(r);
}

void TextFile::free_decoder() {
    delete block_exponent;
    delete block_modulus;
    delete block_value;
    delete block_result;
    block_exponent = block_modulus = block_value = block_result = nullptr;
}

void TextFile::begin_decode(int power, int modulus, const char* exponent_hex,
                            const char* modulus_hex) {
    TRACE("TextFile::begin_decode");
    const int first = getc_nonblank();
    const uint32_t header = first == 0 ? 0 : read_number(first, true);
    decoding = true;
    code_power = power;
    code_modulus = modulus;
    block_mode = (header & coded_block_flag) != 0;
    wipe(decoded_pushback);
    code_word = powmod(header & coded_seed_mask, static_cast<uint32_t>(power),
                       static_cast<uint32_t>(modulus));
    if (block_mode) {
        // end_decode keeps the numbers of an earlier block section, so they are freed before the
        // pointers are replaced.
        free_decoder();
        block_exponent = new BigInt;
        block_modulus = new BigInt;
        block_value = new BigInt;
        block_result = new BigInt;
        // Nothing is validated: bad key texts give meaningless characters.
        block_exponent->set_hex(exponent_hex);
        block_modulus->set_hex(modulus_hex);
    }
}

void TextFile::end_decode() {
    decoding = false;
    wipe(decoded_pushback);
}

int TextFile::getc_decoded() {
    if (decoded_pushback.length > 0) return decoded_pushback.pop_char();
    const int c = getc_nonblank();
    if (c == 0) return 0;
    if (!block_mode) {
        const uint32_t n = read_number(c, true);
        // A zero number closes a simple section; the caller gets a blank in its place.
        if (n == 0) {
            decoding = false;
            return ' ';
        }
        // v = 0x414243 returns 'A' and leaves 'B', then 'C', for the next two calls.
        const uint32_t v = powmod(n ^ code_word, static_cast<uint32_t>(code_power),
                                  static_cast<uint32_t>(code_modulus));
        // Delivered as bits 16-23, 8-15, 0-7; the pushback is last-in first-out.
        decoded_pushback.push_char(static_cast<char>(v & 0xFF));
        decoded_pushback.push_char(static_cast<char>((v >> 8) & 0xFF));
        return static_cast<int>((v >> 16) & 0xFF);
    }
    uint32_t words[4];
    // A group that does not start with a digit consumes that character, so
    // malformed input cannot stall the reader.
    words[0] = std::isxdigit(c) ? read_number(c, true) : 0;
    for (int k = 1; k < 4; ++k) {
        const int next = getc_nonblank();
        words[k] = next == 0 ? 0 : read_number(next, true);
    }
    for (uint32_t& w : words) w ^= code_word;
    block_value->set_words(words, 4);
    block_result->power_mod(*block_value, *block_exponent, *block_modulus);
    uint32_t out[4];
    block_result->get_words(out, 4);
    char chars[16];
    for (int w = 0; w < 4; ++w) {
        // Words run from the most significant, but bytes within a word from the lowest: out[0] =
        // 0x44434241 gives 'A', 'B', 'C', 'D'.
        for (int b = 0; b < 4; ++b)
            chars[4 * w + b] = static_cast<char>((out[w] >> (8 * b)) & 0xFF);
    }
    for (int k = 15; k >= 1; --k) decoded_pushback.push_char(chars[k]);
    // Goes through unsigned char so that bytes from 0x80 up do not turn negative where char is
    // signed.
    const int result = static_cast<unsigned char>(chars[0]);
    std::memset(chars, 0, sizeof chars);
    std::memset(out, 0, sizeof out);
    return result;
}
