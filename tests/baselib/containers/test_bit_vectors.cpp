// Packed bit vectors (BitVector, BitVector2) and the flag vector (BoolVector).

#include <gtest/gtest.h>

#include <bitset>
#include <cstdint>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "IntVectorTesting.h"
#include "LogCapture.h"
#include "containers/BitVector.h"
#include "containers/BoolVector.h"
#include "runtime/RTException.h"
#include "runtime/ThreadContext.h"
#include "runtime/TraceStack.h"

namespace {

/// The byte counter held to account, and the trace stack as deep after each
/// test as before it.
class BitVectors : public ByteBalanced {
protected:
    // The depth is read before each test body, so TearDown compares with what the trace already
    // held, not with zero.
    void SetUp() override { depth = ctx->trace->depth(); }
    void TearDown() override { EXPECT_EQ(ctx->trace->depth(), depth) << "trace stack balanced"; }

    int depth = 0;
};

// Lists the elements in ascending order. 0 serves both as the start of the scan and as the "none"
// answer, which is unambiguous because bit 0 is never an element. A bit in storage beyond the
// length is not listed.
std::vector<int32_t> set_bits(const BitVector& v) {
    std::vector<int32_t> out;
    for (int32_t j = v.next_set(0); j != 0; j = v.next_set(j)) out.push_back(j);
    return out;
}

// ---- storage ----------------------------------------------------------------

TEST_F(BitVectors, StorageIsWholeWordsCountedFourBytesEach) {
    BitVector v("bits", ThreadIndex{4});
    // Bit 40 lies in word 40 >> 5 = 1, so words 0 and 1 are needed: 64 bits, limit 63, 8 bytes.
    v.create(40, 0);
    EXPECT_EQ(v.limit, 63);
    EXPECT_EQ(v.length, 40);
    EXPECT_EQ(ctx->bytes, 8);
    EXPECT_EQ(v.owner, 4) << "the bit operations never set the owner";

    v.data[1] = 0x12345678;
    v.resize(10, 0);  // within the capacity: untouched
    EXPECT_EQ(v.limit, 63);
    // 100 >> 5 = 3, so four words: limit 127 and 16 bytes. Word 1 was marked above to show that
    // the growth carries old contents over.
    v.resize(100, 0);
    EXPECT_EQ(v.limit, 127);
    EXPECT_EQ(v.data[1], 0x12345678u) << "old words copied";
    EXPECT_EQ(v.data[3], 0u) << "new words zero";
    EXPECT_EQ(ctx->bytes, 16);
    v.release();
    EXPECT_EQ(v.data, nullptr);
    EXPECT_EQ(ctx->bytes, 0);

    BitVector none;
    // A length of 0 allocates nothing and is legal; a negative length is an error.
    none.create(0, 0);
    EXPECT_EQ(none.data, nullptr);
    EXPECT_EQ(none.limit, 0);
    EXPECT_NE(error_message([&] { none.create(-3, 0); }), "no error");
}

TEST_F(BitVectors, SetGrowsTheLengthAndUsesTheMostSignificantBitFirst) {
    BitVector v;
    // Setting a bit in a vector without storage allocates it. Bit 100 is in word 100 >> 5 = 3 at
    // position 100 & 31 = 4 from the top, hence 0x80000000 >> 4 = 0x08000000.
    v.set(100);
    EXPECT_EQ(v.length, 100);
    EXPECT_EQ(v.limit, 127);
    EXPECT_EQ(ctx->bytes, 16);
    EXPECT_EQ(v.data[3], 0x08000000u) << "bit 100 is word 3, position 4";
    EXPECT_EQ(v.test(100), 1);
    // Written straight into the word, so the length stays 100 and test answers 0. The bit remains
    // in storage and becomes an element once the length passes it.
    v.data[3] |= BitVector::bit_mask[101 & 31];
    EXPECT_EQ(v.test(101), 0) << "beyond the length";
    v.clear(100);
    EXPECT_EQ(v.test(100), 0);
    // Raising the length to 120 takes in the raw bit 101 set above, which is why 101 appears in
    // the next list although set was not called for it.
    v.clear(120);
    EXPECT_EQ(v.length, 120) << "clear also grows the length";
    v.assign_bit(1, 1);
    EXPECT_EQ(v.data[0], 0x40000000u);
    v.assign_bit(1, 0);
    EXPECT_EQ(v.data[0], 0u);
    // The first argument is the number of bits that follow, here three.
    v.set_list(3, 2, 33, 64);
    EXPECT_EQ(set_bits(v), (std::vector<int32_t>{2, 33, 64, 101}));
    v.clear_list(2, 33, 101);
    EXPECT_EQ(set_bits(v), (std::vector<int32_t>{2, 64}));
    // Two bits are announced and one is given, which must be reported as an error.
    EXPECT_NE(error_message([&] { v.set_list(2, 5); }), "no error")
        << "a count that does not match the list";
    // Elements start at 1. Setting bit 0 is an error, whereas testing bit 0 or a negative bit just
    // answers 0.
    EXPECT_NE(error_message([&] { v.set(0); }), "no error");
    EXPECT_EQ(v.test(0), 0);
    EXPECT_EQ(v.test(-4), 0);
}

TEST_F(BitVectors, MaskTables) {
    EXPECT_EQ(BitVector::lead_mask[0], 0xffffffffu);
    EXPECT_EQ(BitVector::lead_mask[31], 1u);
    // The table has an entry for 32, the empty mask, one past the last position in a word.
    EXPECT_EQ(BitVector::lead_mask[32], 0u);
    EXPECT_EQ(BitVector::bit_mask[0], 0x80000000u);
    EXPECT_EQ(BitVector::bit_mask[31], 1u);
    EXPECT_EQ(BitVector::mask_range(0, 31), 0xffffffffu);
    // Positions count from the most significant bit, so 4..7 are the low half of the top byte.
    // Both ends are included and must lie in 0..31.
    EXPECT_EQ(BitVector::mask_range(4, 7), 0x0f000000u);
    EXPECT_EQ(BitVector::mask_range(31, 31), 1u);
    EXPECT_NE(error_message([] { BitVector::mask_range(0, 32); }), "no error");
}

// ---- ranges, counts, scans --------------------------------------------------

TEST_F(BitVectors, SetRangeAcrossAndWithinWords) {
    BitVector v;
    // 64 >> 5 = 2, so there is a third word holding bit 64. It lets the test see that the range
    // does not spill past its last word.
    v.create(64, 0);
    // Word 0 loses only its top three bits, 0..2. Word 1 gets nine ones from the top, for bits
    // 32..40.
    v.set_range(3, 40);
    EXPECT_EQ(v.data[0], 0x1fffffffu) << "bits 3..31";
    EXPECT_EQ(v.data[1], 0xff800000u) << "bits 32..40";
    EXPECT_EQ(v.data[2], 0u);

    BitVector w;
    w.create(200, 0);
    w.set_range(10, 12);
    // The range starts in word 0, covers words 1 to 3 whole and ends at position 2 of word 4.
    // Together with 10..12 that makes 3 + 101 = 104 bits.
    w.set_range(30, 130);
    std::vector<int32_t> expected = {10, 11, 12};
    for (int k = 30; k <= 130; ++k) expected.push_back(k);
    EXPECT_EQ(set_bits(w), expected);
    EXPECT_EQ(w.count(), 104);
    w.set_range(50, 40);  // an empty range
    EXPECT_EQ(w.count(), 104);
}

TEST_F(BitVectors, CountTakesWholeWords) {
    BitVector v;
    v.create(40, 0);
    // Length 40 takes two words, and count adds up all 64 bits in them. So count can exceed what a
    // scan with next_set finds whenever stray bits are stored.
    v.fill_words(0xffffffffu);
    EXPECT_EQ(v.count(), 64) << "bit 0 and the bits beyond the length in the last word";
    v.clear_all();
    EXPECT_EQ(v.count(), 0);
    BitVector empty;
    EXPECT_EQ(empty.count(), 0);
}

TEST_F(BitVectors, NextSetScansFromAfterTheGivenBit) {
    BitVector v;
    v.create(100, 0);
    v.set(5);
    v.set(70);
    // The second argument is the answer when no further element exists; without it the answer is
    // 0.
    EXPECT_EQ(v.next_set(0, 0), 5);
    EXPECT_EQ(v.next_set(5, 0), 70);
    EXPECT_EQ(v.next_set(70, 0), 0);
    EXPECT_EQ(v.next_set(70, -1), -1) << "the caller's none";
    // The scan has to stop at the length inside a word: 100 is found, while 101..127 are set in
    // the same word but are not elements.
    v.data[3] = 0xffffffffu;  // bits 96..127, of which 96..100 are elements
    EXPECT_EQ(v.next_set(99), 100);
    EXPECT_EQ(v.next_set(100), 0);
    // A negative start scans from the beginning, as 0 does.
    EXPECT_EQ(v.next_set(-5), 5);
    BitVector empty;
    EXPECT_EQ(empty.next_set(0, 7), 7);

    // Against a plain set of random bits.
    std::mt19937 rng(11);
    BitVector r;
    // The set drops repeated draws and iterates in ascending order, just as repeated calls of set
    // leave one bit and next_set scans upwards.
    std::set<int32_t> model;
    r.create(1000, 0);
    for (int k = 0; k < 60; ++k) {
        const int32_t bit = std::uniform_int_distribution<int>(1, 1000)(rng);
        r.set(bit);
        model.insert(bit);
    }
    EXPECT_EQ(set_bits(r), std::vector<int32_t>(model.begin(), model.end()));
}

// ---- word-wise operations ---------------------------------------------------

TEST_F(BitVectors, WordWiseSetOperations) {
    struct Case {
        const char* what;
        std::function<void(BitVector&, const BitVector&)> op;
        uint32_t word;
    };
    // Between them the two patterns hold all four pairings of a bit in x with a bit in y, so each
    // operation has its own result: or gives fff0fff0, and f000f000, xor 0ff00ff0, and_not
    // 0f000f00, not_and 00f000f0.
    const uint32_t a = 0xff00ff00u, b = 0xf0f0f0f0u;
    const Case cases[] = {
        {"or", [](BitVector& x, const BitVector& y) { x |= y; }, a | b},
        {"and", [](BitVector& x, const BitVector& y) { x &= y; }, a & b},
        {"xor", [](BitVector& x, const BitVector& y) { x ^= y; }, a ^ b},
        {"and_not", [](BitVector& x, const BitVector& y) { x.and_not(y); }, a & ~b},
        {"not_and", [](BitVector& x, const BitVector& y) { x.not_and(y); }, ~a & b},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BitVector x;
        BitVector y;
        // Length 64 reaches into a third word, so an operation that handled only length / 32 = 2
        // words would fail the check of data[2].
        x.create(64, 0);
        y.create(64, 0);
        x.fill_words(a);
        y.fill_words(b);
        c.op(x, y);
        EXPECT_EQ(x.data[0], c.word);
        EXPECT_EQ(x.data[1], c.word);
        EXPECT_EQ(x.data[2], c.word) << "words 0..(length >> 5)";
    }

    BitVector x;
    BitVector y;
    x.create(40, 0);
    y.create(40, 0);
    x.set(3);
    y.set(4);
    // x holds {3} and y holds {4}. The call answers whether any bit is common and also leaves the
    // intersection in x, so x is empty afterwards.
    EXPECT_EQ(x.and_any(y), 0);
    x.set(4);
    EXPECT_NE(x.and_any(y), 0);
    // Had and_any only tested, bit 3 would still be here beside 4.
    EXPECT_EQ(set_bits(x), (std::vector<int32_t>{4}));

    BitVector none;  // an operand of length 0: nothing happens
    x |= none;
    EXPECT_EQ(set_bits(x), (std::vector<int32_t>{4}));

    BitVector shorter;
    shorter.create(10, 0);
    BitVector longer;
    longer.create(100, 0);
    // Nonzero lengths that do not fit are an error; the message gives the left operand's length
    // first.
    EXPECT_EQ(error_message([&] { longer |= shorter; }),
              "Incompatible Length 100::10 in BitVector");
    EXPECT_EQ(error_message([] { BitVector::length_mismatch(3, 4); }),
              "Incompatible Length 3::4 in BitVector");
}

TEST_F(BitVectors, AssignmentCopiesExactlyTheOthersBits) {
    BitVector src;
    src.set(2);
    src.set(40);
    src.data[1] |= 1u;  // bit 63, beyond src's length but in its last word
    BitVector dst;
    // 200 >> 5 = 6, so seven words and limit 223. All of them are filled with ones so that
    // anything the assignment fails to clear shows up.
    dst.create(200, 0);
    dst.fill_words(0xffffffffu);
    dst = src;
    EXPECT_EQ(dst.length, 40);
    EXPECT_EQ(dst.limit, 223) << "storage is never shrunk";
    EXPECT_EQ(set_bits(dst), (std::vector<int32_t>{2, 40}));
    EXPECT_EQ(dst.data[1], src.data[1]) << "whole words copied";
    // The source supplies words 0 and 1 only; the remaining words must be zeroed, or old bits
    // would come back when the length grows.
    for (int w = 2; w < 7; ++w) EXPECT_EQ(dst.data[w], 0u) << w;

    BitVector nothing;
    BitVector full;
    // Length 0 with a limit of 64 asks for storage without any elements.
    full.create(0, 64);
    full.fill_words(0xffffffffu);
    full = nothing;
    EXPECT_EQ(full.count(), 0) << "a source without storage leaves no bits";
    // Assigning a vector to itself must not clear its words before they are copied.
    dst = dst;
    EXPECT_EQ(set_bits(dst), (std::vector<int32_t>{2, 40}));
}

// ---- printers and the nested form ------------------------------------------

TEST_F(BitVectors, Printers) {
    BitVector v;
    v.create(40, 0);
    // Bits 1 and 33 sit at position 1 of words 0 and 1, so both words print as 40000000. The
    // heading shows the count before the name.
    v.set(1);
    v.set(33);
    EXPECT_EQ(printed([&](FILE* f) { v.print(f, "flags"); }),
              "    2 flags\n    0 |  40000000 40000000\n");
    BitVector many;
    // 400 >> 5 = 12, so thirteen words are printed, ten to a line. Each line starts with the
    // number of its first bit: 10 * 32 = 320 for the second.
    many.create(400, 0);
    EXPECT_EQ(printed([&](FILE* f) { many.print(f, "m"); }),
              "    0 m\n    0 | "
              " 00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000 "
              "00000000\n  320 |  00000000 00000000 00000000\n");
    // Eleven elements, 3 to 33, are one more than a line of print_set takes.
    for (int k = 1; k <= 11; ++k) many.set(k * 3);
    EXPECT_EQ(
        printed([&](FILE* f) { many.print_set(f, "S"); }),
        " S        3       6       9      12      15      18      21      24      27      30\n"
        "      33\n");
    BitVector empty;
    EXPECT_EQ(printed([&](FILE* f) { empty.print(f, "e"); }), "    0 e\n");
}

TEST_F(BitVectors, BitVector2RowsFillAndPrint) {
    BitVector2 m;
    m.Create(3, 0);
    // Row 2 is left without storage on purpose, to check that fill and print cope with it.
    m[1].create(40, 0);
    m[3].create(10, 0);
    // Each word gets bits 0 and 31. Row 1 has two words and so counts 4. Row 3 has length 10, yet
    // its count is 2 because whole words are counted.
    m.fill(0x80000001u);
    EXPECT_EQ(m[1].data[1], 0x80000001u);
    EXPECT_EQ(m[2].data, nullptr) << "rows without storage are skipped";
    EXPECT_EQ(printed([&](FILE* f) { m.print(f, "B"); }),
              "    4 B[1]\n    0 |  80000001 80000001\n    0 B[2]\n"
              "    2 B[3]\n    0 |  80000001\n");

    BitVector2 like;
    // Only the shape is taken over: row 1 gets the same limit, but its words are zero.
    like.Create_like(m);
    EXPECT_EQ(like[1].limit, 63);
    EXPECT_EQ(like[1].data[0], 0u);
    m.Resize(12, 0);
    EXPECT_EQ(m[1].data[1], 0x80000001u) << "rows move with their words";
    // m has grown to twelve rows since like was shaped after it, so the assignment also has to
    // bring over the new array size.
    like = m;
    EXPECT_EQ(like[3].data[0], 0x80000001u);
    m.Release(1);
    // like goes with its destructor.
}

// ---- BoolVector -------------------------------------------------------------

TEST_F(BitVectors, BoolVectorFollowsTheVectorCore) {
    BoolVector v("flags", ThreadIndex{-1});
    // Unlike the bit vector, create replaces the owner given to the constructor with the current
    // thread's index. Slots 0..3 of one byte each make the 4 bytes.
    v.create(3, 0);
    EXPECT_EQ(ctx->bytes, 4);
    EXPECT_EQ(v.owner, ctx->index);
    EXPECT_EQ(v.push(1), 4);
    // The full vector grows in integer arithmetic: 3 * 5 / 4 + 8 = 3 + 8 = 11 slots.
    EXPECT_EQ(v.limit, 3 * 5 / 4 + 8);
    v.push2(256, 7);  // values are bytes: 256 is 0
    EXPECT_EQ(v[5], 0);
    EXPECT_EQ(v.pop(), 7);
    // The first element is one of the zeros from create, not a pushed value.
    EXPECT_EQ(v.shift(), 0);
    const uint8_t raw[] = {1, 0, 1};
    v.load(raw, 3);
    BoolVector w;
    w.fill(9);  // nothing to fill
    w.push3(1, 1, 0);
    // load replaced v with {1, 0, 1}, so w becomes {1, 1, 0, 1, 0, 1}. The printers below take
    // four values to a line and label a line with the index of its first element.
    w.append(v);
    EXPECT_EQ(w.length, 6);
    EXPECT_EQ(printed([&](FILE* f) { w.print(f, "W", 2, 4); }),
              "\n        W\n    1 |  1 1 0 1\n    5 |  0 1\n");
    EXPECT_EQ(printed([&](FILE* f) { w.print_named(f, "ab", 2, 4); }), "ab 1 1 0 1\n  |  0 1\n");
    EXPECT_EQ(printed([&](FILE* f) { BoolVector::print_named_range(w, f, 2, 3, "r", 2, 4); }),
              "r |  1 0");
    w.fill(255);
    EXPECT_EQ(printed([&](FILE* f) { w.print_hex(f, "h", 3, 8); }), "h ffh ffh ffh ffh ffh ffh\n");

    BoolVector copy;
    copy = w;
    EXPECT_EQ(copy.length, 6);
    EXPECT_EQ(error_message([&] {
                  // A view on w's storage: ref marks the data as borrowed, and releasing borrowed
                  // data must raise an error instead of freeing it.
                  BoolVector view;
                  view.data = w.data;
                  view.length = view.limit = 2;
                  view.ref = 1;
                  // Declared after view, so it is destroyed first when the error unwinds the
                  // scope. It empties the view before the view's own destructor runs, leaving w as
                  // the sole holder of the storage.
                  struct Drop {
                      BoolVector& v;
                      ~Drop() {
                          v.data = nullptr;
                          v.length = v.limit = 0;
                          v.ref = 0;
                      }
                  } drop{view};
                  view.release();
              }),
              "Illegal BoolVector Reference Release");
}

}  // namespace
