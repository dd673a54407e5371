#!/usr/bin/env python3
"""Encodes text as a coded script section, for the decoder's tests.

Uses the test key pair only (the decoding halves are handed to the decoder by
the tests). Header bits are counted from 0: bit 26 selects the block form,
bits 0-24 seed the mask word; bits 25 and 28 are set as noise the decoder
must ignore.

usage: coded_text_encoder.py simple|block SEED < plain > coded
"""
import sys

# Simple form: v = c^POWER mod MODULUS decodes what c = v^PRIVATE mod MODULUS encoded.
POWER, MODULUS, PRIVATE = 1819, 60637163, 8198371
# Block form, 128-bit.
BLOCK_EXPONENT = 0x2813
BLOCK_MODULUS = 0xFB1F490D466F9A3E37FF4E6A3D69B3B7
BLOCK_PRIVATE = 0x7562A7DCAB81531D0196E44D31D77F37

BLOCK_FLAG = 1 << 26
SEED_MASK = (1 << 25) - 1
NOISE = (1 << 25) | (1 << 28)


def header_for(seed, block):
    return (seed & SEED_MASK) | NOISE | (BLOCK_FLAG if block else 0)


def simple_numbers(data, code_word):
    data += b" " * (-len(data) % 3)
    out = []
    for i in range(0, len(data), 3):
        v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2]
        n = pow(v, PRIVATE, MODULUS) ^ code_word
        if n == 0:
            return None  # would read as the end marker: the caller picks another seed
        out.append(n)
    return out + [0]


def block_numbers(data, code_word):
    data += b" " * (-len(data) % 16)
    out = []
    for i in range(0, len(data), 16):
        y = 0
        for w in range(4):
            word = sum(data[i + 4 * w + b] << (8 * b) for b in range(4))
            y = (y << 32) | word
        if y >= BLOCK_MODULUS:
            raise SystemExit("block does not fit below the modulus")
        x = pow(y, BLOCK_PRIVATE, BLOCK_MODULUS)
        out += [((x >> (32 * (3 - w))) & 0xFFFFFFFF) ^ code_word for w in range(4)]
    return out


def main():
    form, seed = sys.argv[1], int(sys.argv[2])
    data = sys.stdin.buffer.read()
    while True:
        header = header_for(seed, form == "block")
        code_word = pow(header & SEED_MASK, POWER, MODULUS)
        numbers = (block_numbers if form == "block" else simple_numbers)(data, code_word)
        if numbers is not None:
            break
        seed += 1
    lines = ["%X" % header]
    for i in range(0, len(numbers), 6):
        lines.append(" ".join("%x" % n for n in numbers[i:i + 6]))
    sys.stdout.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
