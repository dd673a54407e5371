#pragma once
// Shared pieces of the graphics tests: the ops of a display chain decoded
// word by word, and the float view of an operand word.

#include <bit>
#include <cstdint>
#include <vector>

#include "DrawList.h"

struct DecodedOp {
    int code;
    std::vector<uint32_t> operands;

    float f(int k) const { return std::bit_cast<float>(operands[k]); }
    int count() const { return static_cast<int>(operands.size()); }
};

/// Every op of the display chain, read with the list's own reader.
inline std::vector<DecodedOp> display_ops(DrawList& list) {
    std::vector<DecodedOp> ops;
    if (list.is_empty()) return ops;
    list.rewind();
    int count = 0;
    int code;
    while ((code = list.get_op(count)) != DLend) {
        DecodedOp op{code, {}};
        for (int k = 0; k < count; ++k) op.operands.push_back(list.get());
        ops.push_back(op);
    }
    return ops;
}

/// The ops drawn so far into the load chain: the chain is swapped into the
/// display chain and read there.
inline std::vector<DecodedOp> drawn_ops(DrawList& list) {
    list.swap();
    return display_ops(list);
}

/// The codes of the ops, in order.
inline std::vector<int> codes(const std::vector<DecodedOp>& ops) {
    std::vector<int> c;
    for (const DecodedOp& op : ops) c.push_back(op.code);
    return c;
}

/// Every word of the display chain up to its end, zero words included.
inline std::vector<uint32_t> display_words(DrawList& list) {
    std::vector<uint32_t> words;
    list.rewind();
    while (!list.at_end()) words.push_back(list.get());
    return words;
}

#include <cstring>
#include <string>

/// The text of a `DLprint` op.
inline std::string op_text(const DecodedOp& op) {
    std::string s;
    for (uint32_t w : op.operands) {
        char c[4];
        std::memcpy(c, &w, 4);
        for (char ch : c) {
            if (ch == 0) return s;
            s.push_back(ch);
        }
    }
    return s;
}

/// A text of a display list with the place of the `DLmove` before it.
struct PlacedText {
    std::string text;
    float x, y;
};

inline std::vector<PlacedText> placed_texts(const std::vector<DecodedOp>& ops) {
    std::vector<PlacedText> out;
    float x = 0, y = 0;
    for (const DecodedOp& op : ops) {
        if (op.code == DLmove) {
            x = op.f(0);
            y = op.f(1);
        } else if (op.code == DLprint) {
            out.push_back({op_text(op), x, y});
        }
    }
    return out;
}
