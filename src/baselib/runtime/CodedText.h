#pragma once
/// Coded script sections. The header number of a section holds the block-form
/// flag in bit 26 and the seed of the mask word in bits 0-24 (bits counted
/// from 0). The simple form carries three characters per number; the block
/// form sixteen per group of four numbers, decoded with 128-bit arithmetic.
/// The decoding itself is part of the text reader (`TextFile::begin_decode`,
/// `TextFile::getc`, `TextFile::end_decode`).

#include <cstdint>

/// Bit 26 of a section header: the section uses the block form.
constexpr uint32_t coded_block_flag = 1u << 26;
/// Bits 0-24 of a section header: the seed of `TextFile::code_word`.
constexpr uint32_t coded_seed_mask = (1u << 25) - 1;

/// The key numbers the decoder uses. The defaults are the program's own keys;
/// run control may replace them (from the preferences) before any script is
/// read. Key material is never logged.
struct CodedTextKeys {
    int32_t power;           ///< Simple form: the power (4 decimal digits).
    int32_t modulus;         ///< Simple form: the modulus (8 decimal digits).
    char block_exponent[8];  ///< Block form: the exponent (4 hexadecimal digits).
    char block_modulus[40];  ///< Block form: the modulus (32 hexadecimal digits).
};

/// The process-wide key record; the script lexer hands its fields to
/// `TextFile::begin_decode`.
CodedTextKeys& coded_text_keys();
/// The program's built-in keys (what `coded_text_keys` starts with).
const CodedTextKeys& default_coded_text_keys();

/// a to the power b modulo c in 64-bit arithmetic (left-to-right squaring);
/// 1 mod c for b = 0, and 0 for c = 0 (no division by zero).
uint32_t powmod(uint32_t a, uint32_t b, uint32_t c);
