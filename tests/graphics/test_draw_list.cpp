// Display lists: block storage and its byte charge, the op word forms, the
// op encodings, the two chains and the text dump.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "DrawList.h"
#include "GraphicsTesting.h"
#include "runtime/BString.h"

namespace {

// Returns the whole content of a stream that was just written. The stream is left open, so the
// caller still has to close it.
std::string read_file(FILE* f) {
    std::string s;
    // Writing leaves the position at the end. The rewind brings it back to the start, and C also
    // requires a repositioning between output and input on the same stream.
    std::rewind(f);
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    return s;
}

}  // namespace

// The charge is compared with the context's value at the start, so bytes charged earlier in the
// process don't matter. One block costs 131096 bytes: 32768 words of 4 bytes are 131072, and 24
// more go to the rest of the block.
TEST(DrawListStorage, BlocksFillAt32768WordsAndChargeTheOwnerPerBlock) {
    ThreadContext* ctx = current_context();
    const int64_t before = ctx->bytes;
    {
        DrawList list;
        EXPECT_TRUE(list.is_empty());
        // The words start at 1, not 0, so none of them can be mistaken for the zero that a read
        // past the end returns.
        for (int k = 0; k < 32768; ++k) list.put(k + 1);
        // Filling a block exactly doesn't open the next one. Only the following put does, so 32768
        // words take one block and 32769 take two.
        EXPECT_EQ(list.load_count, 1);
        EXPECT_EQ(list.load_last->fill, 32768);
        EXPECT_EQ(ctx->bytes - before, 131096);
        list.put(99);
        EXPECT_EQ(list.load_count, 2);
        EXPECT_EQ(list.load_last->fill, 1);
        EXPECT_EQ(list.load_last->prior, list.load_first);
        EXPECT_EQ(list.load_first->next, list.load_last);
        EXPECT_EQ(ctx->bytes - before, 2 * 131096);

        // The words survive the block boundary in order.
        list.swap();
        // A swap hands the blocks from one chain to the other, so the charge neither grows nor
        // shrinks.
        EXPECT_EQ(ctx->bytes - before, 2 * 131096);
        list.rewind();
        bool in_order = true;
        for (int k = 0; k < 32768; ++k) in_order = in_order && list.get() == uint32_t(k + 1);
        EXPECT_TRUE(in_order);
        EXPECT_EQ(list.get(), 99u);
        // Past the end: zero, and it stays there.
        EXPECT_EQ(list.get(), 0u);
        EXPECT_EQ(list.get(), 0u);
        EXPECT_TRUE(list.at_end());

        list.clear();
        EXPECT_EQ(ctx->bytes - before, 0);
        EXPECT_TRUE(list.is_empty());
        EXPECT_EQ(list.display_count, 0);
        // The list is filled again after the clear, so that its destructor has a charged block to
        // give back when the scope ends.
        for (int k = 0; k < 10; ++k) list.put(k);
    }
    // Destroying a list gives its blocks back as well.
    EXPECT_EQ(ctx->bytes - before, 0);
}

TEST(DrawListStorage, ANewListHasNoOpAndReadsAsTheEnd) {
    DrawList list;
    EXPECT_TRUE(list.is_empty());
    EXPECT_TRUE(DrawList::is_empty(nullptr));
    EXPECT_EQ(list.x0, 0.0f);
    EXPECT_EQ(list.y1, 1.0f);
    list.rewind();
    // The count starts at -1 to show that get_op writes a zero into it at the end of the chain and
    // doesn't leave it untouched.
    int count = -1;
    EXPECT_EQ(list.get_op(count), 0);
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(display_ops(list).empty());
}

// An op word holds the code in its low 16 bits and the operand count in the high 16. A high half
// of 0xFFFF says that the count follows in a word of its own, so 65534 is the largest count the
// short form can hold: 65535 would look like the mark itself.
TEST(DrawListStorage, OpWordsUseTheLongFormFrom65535Operands) {
    struct Case {
        int count;
        std::vector<uint32_t> head;  // the words written for the op
    };
    const Case cases[] = {
        {0, {uint32_t(DLunclip)}},
        {65534, {DLpoly | (65534u << 16)}},
        {65535, {DLpoly | 0xFFFF0000u, 65535u}},
        {100000, {DLpoly | 0xFFFF0000u, 100000u}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        const int op = c.count == 0 ? DLunclip : DLpoly;
        DrawList list;
        list.put_op(op, c.count);
        // put_op writes only the head of the op. The caller must follow it with exactly as many
        // operand words as it announced.
        for (int k = 0; k < c.count; ++k) list.put(0x3f800000u);
        list.swap();
        std::vector<uint32_t> words = display_words(list);
        // The size is asserted first, because the next check builds iterators that far into the
        // words.
        ASSERT_EQ(words.size(), c.head.size() + c.count);
        EXPECT_EQ(std::vector<uint32_t>(words.begin(), words.begin() + c.head.size()), c.head);
        list.rewind();
        int count = -1;
        EXPECT_EQ(list.get_op(count), op);
        EXPECT_EQ(count, c.count);
    }
}

// 16383 points are 32766 operands, two to a point. 40000 points therefore make two full ops and a
// third of 40000 - 2 * 16383 = 7234 points, or 14468 operands.
TEST(DrawListEncoding, APolylineIsSplitIntoOpsOfAtMost16383Points) {
    SPointVector points;
    for (int k = 1; k <= 40000; ++k) points.push(SPoint{float(k), float(-k)});
    DrawList list;
    list.poly_op(DLpoly, points);
    const auto ops = drawn_ops(list);
    ASSERT_EQ(ops.size(), 3u);
    const int expected[] = {32766, 32766, 14468};
    int next = 1;
    // Point k is (k, -k), so a lost, repeated or swapped coordinate shows at once. The counter
    // runs on across the ops and must end at 40001.
    bool pairs_in_order = true;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(ops[i].code, DLpoly);
        EXPECT_EQ(ops[i].count(), expected[i]);
        for (int k = 0; k < ops[i].count(); k += 2, ++next) {
            pairs_in_order =
                pairs_in_order && ops[i].f(k) == float(next) && ops[i].f(k + 1) == float(-next);
        }
    }
    EXPECT_TRUE(pairs_in_order);
    EXPECT_EQ(next, 40001);

    // Without points not even an op head is written, so no block is allocated.
    DrawList empty;
    empty.poly_op(DLpolyfill, SPointVector());
    EXPECT_EQ(empty.load_count, 0);
}

// The text always gets at least one zero byte and is padded to whole words, which makes kept / 4 +
// 1 words: 3 characters fit in one word, 4 need a second, and 255 fill 64.
TEST(DrawListEncoding, PrintPacksAtMost255CharactersEndingInAZeroByte) {
    struct Case {
        std::string text;
        int words;
        int kept;
    };
    const Case cases[] = {
        {std::string(300, 'x'), 64, 255},
        {"abcd", 2, 4},
        {"abc", 1, 3},
        {"abcdefg", 2, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.size());
        DrawList list;
        list.print(c.text.c_str());
        const auto ops = drawn_ops(list);
        ASSERT_EQ(ops.size(), 1u);
        EXPECT_EQ(ops[0].code, DLprint);
        ASSERT_EQ(ops[0].count(), c.words);
        std::string bytes(static_cast<size_t>(4 * c.words), '?');
        std::memcpy(bytes.data(), ops[0].operands.data(), bytes.size());
        EXPECT_EQ(bytes.substr(0, c.kept), c.text.substr(0, c.kept));
        EXPECT_EQ(bytes.find_first_not_of('\0', c.kept), std::string::npos);
        EXPECT_EQ(bytes.back(), '\0');
        if (c.text == "abcd") {
            EXPECT_EQ(ops[0].operands[1], 0u);
        }

        // Read back as text.
        list.rewind();
        int count = 0;
        // get_op must come first: it gives the number of words to read and leaves the cursor on
        // the first of them.
        list.get_op(count);
        BString text;
        list.get_string(count, text);
        EXPECT_EQ(text.length, c.kept);
        EXPECT_EQ(std::string(text.text, text.length), c.text.substr(0, c.kept));
    }
    DrawList nothing;
    nothing.print("");
    nothing.print(nullptr);
    EXPECT_EQ(nothing.load_count, 0);
}

// The font word holds the family from bit 24, the size from bit 16, the style from bit 12 and the
// angle in the low bits. With 0x8000 set the size is in eighths, so 7 is stored as 56 and 2.5 as
// 20; the larger sizes here are stored whole. A negative angle is brought into the full circle:
// -90 becomes 270.
TEST(DrawListEncoding, FontColourAndTextWords) {
    struct FontCase {
        int family, style, angle;
        float size;
        uint32_t word;
    };
    const FontCase fonts[] = {
        {0, 0, 0, 7, (56u << 16) | 0x8000u},
        {0, 0, 0, 35, 35u << 16},
        {0, 0, -90, 35, (35u << 16) | 270u},
        {2, 5, 45, 2.5f, (2u << 24) | (20u << 16) | 0x8000u | (5u << 12) | 45u},
        {1, 0, 0, 16, (1u << 24) | (16u << 16)},
    };
    for (const FontCase& c : fonts) {
        SCOPED_TRACE(c.size);
        DrawList list;
        list.txfont(c.family, c.style, c.angle, c.size);
        const auto ops = drawn_ops(list);
        ASSERT_EQ(ops.size(), 1u);
        EXPECT_EQ(ops[0].code, DLtxfont);
        EXPECT_EQ(ops[0].operands, std::vector<uint32_t>{c.word});
    }

    DrawList list;
    list.color(3, 8);
    list.txcolor(4, 1);
    list.pencolor(0x12345);
    // The first operand is stored as an integer, the other four as the bit patterns of floats: 0.5
    // is 0x3f000000.
    list.setplotmap(9, 0.5f, 1, 2, 3);
    list.swap();
    const std::vector<uint32_t> words = display_words(list);
    const std::vector<uint32_t> expected = {0x00010005u, 0x00030008u,  // color (3, 8)
                                            0x00010029u, 0x00010004u,  // txcolor, flag in bit 16
                                            0x00010003u, 0x2345u,      // pencolor, low 16 bits
                                            0x0005002Bu, 9u,          0x3f000000u,
                                            0x3f800000u, 0x40000000u, 0x40400000u};
    EXPECT_EQ(words, expected);
}

// Drawing goes into the load chain and shows only after a swap, which replaces the picture, or a
// merge or flush, which extends it.
TEST(DrawListChains, SwapMergeAndFlush) {
    ThreadContext* ctx = current_context();
    const int64_t before = ctx->bytes;
    DrawList list;
    list.move(1, 2);
    list.swap();
    EXPECT_EQ(codes(display_ops(list)), std::vector<int>{DLmove});
    EXPECT_EQ(list.load_count, 0);

    // A swap with nothing drawn leaves the picture empty: the old one is gone.
    list.swap();
    EXPECT_TRUE(list.is_empty());
    EXPECT_EQ(ctx->bytes - before, 0);

    // Merge appends after what is shown, and only once.
    list.move(1, 2);
    list.swap();
    list.draw(3, 4);
    list.merge();
    EXPECT_EQ(list.load_count, 0);
    EXPECT_EQ(codes(display_ops(list)), (std::vector<int>{DLmove, DLdraw}));
    // The first merge emptied the load chain, so a second one has nothing to append.
    list.merge();
    EXPECT_EQ(codes(display_ops(list)), (std::vector<int>{DLmove, DLdraw}));

    // Flush copies zero words too, from the load reading cursor.
    list.put(0);
    list.unclip();
    list.flush();
    const std::vector<uint32_t> words = display_words(list);
    // Move and draw take three words each, an op word and two coordinates. The flushed zero and
    // the unclip op follow as words 6 and 7.
    ASSERT_EQ(words.size(), 8u);
    EXPECT_EQ(words[6], 0u);
    EXPECT_EQ(words[7], uint32_t(DLunclip));
}

TEST(DrawListChains, MergeAfterAReaderStoppedShortAppendsAtTheTrueEnd) {
    // Two full display blocks; a reader that stops inside the first must not
    // make the next merge write into the middle of the picture.
    DrawList list;
    // 40000 words fill one block and put 7232 in a second, so the merged word fits there and the
    // display chain stays at two blocks.
    for (int k = 0; k < 40000; ++k) list.put(7);
    list.swap();
    list.rewind();
    list.get();
    list.put(0xABCDu);
    list.merge();
    EXPECT_EQ(list.display_count, 2);
    const std::vector<uint32_t> words = display_words(list);
    ASSERT_EQ(words.size(), 40001u);
    EXPECT_EQ(words.back(), 0xABCDu);
}

TEST(DrawListChains, TheLoadChainIsReadWithItsOwnCursor) {
    DrawList list;
    // The count passes 32768, so the load cursor also has to cross from one block into the next.
    for (uint32_t k = 1; k <= 40000; ++k) list.put(k);
    list.rewind_load();
    bool ok = true;
    for (uint32_t k = 1; k <= 40000; ++k) ok = ok && list.get_load() == k;
    EXPECT_TRUE(ok);
    EXPECT_EQ(list.get_load(), 0u);
    EXPECT_EQ(list.get_load(), 0u);
    // Reading the load chain does not touch the display chain.
    EXPECT_TRUE(list.is_empty());
}

// The groups are written without op words, so nothing in the chain marks where one ends. They must
// be read in the order they were written, with counts supplied by the reader.
TEST(DrawListReaders, OperandGroupsComeBackIntoTheirVectors) {
    DrawList list;
    SPoint3Vector p3;
    p3.push(SPoint3{1, 2, 3});
    p3.push(SPoint3{4, 5, 6});
    SPoint4Vector quads;
    quads.push(SPoint4{1, 2, 3, 14});
    LPoint3Vector tri;
    tri.push(LPoint3{1, 2, 3});
    LPointVector pairs;
    pairs.push(LPoint{7, 8});
    pairs.push(LPoint{9, 10});
    list.put_spoint3(p3);
    list.put_quads(quads);
    list.put_triples(tri);
    list.put_pairs(pairs);
    list.put4(0.5f, 1.5f, 2.5f, 3.5f);
    list.swap();
    list.rewind();

    SPoint3Vector r3;
    list.get_spoint3(2, r3);
    ASSERT_EQ(r3.length, 2);
    EXPECT_EQ(r3[2].z, 6.0f);
    SPoint4Vector rq;
    list.get_quads(1, rq);
    EXPECT_EQ(rq[1].w, 14.0f);
    LPoint3Vector rt;
    list.get_triples(1, rt);
    EXPECT_EQ(rt[1].z, 3);
    LPointVector rp;
    rp.push(LPoint{-1, -1});  // emptied first
    // This count is in words, not in points: 4 words give 2 pairs. The readers above count whole
    // groups.
    list.get_points_l(4, rp);
    ASSERT_EQ(rp.length, 2);
    EXPECT_EQ(rp[2].x, 9);
    SRect2 r;
    list.get_rect(r);
    EXPECT_EQ(r.xmin, 0.5f);
    EXPECT_EQ(r.ymax, 3.5f);
}

// The outline covers both chains, but only the display chain is listed op by op. Its six words are
// two for the colour, three for the move and one for the illegal code. Operands are printed in
// hexadecimal without leading zeros.
TEST(DrawListDump, WritesTheOutlineAndEveryOp) {
    DrawList list;
    list.color(3, 8);
    list.move(1, 0);
    list.put_op(60, 0);  // not a legal code
    list.swap();
    // This comes after the swap, so the word stays in the load chain and appears only as windex=1
    // in the outline.
    list.put(5);  // a load block of one word
    list.map_flags = 9;
    FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    DrawList::write(f, "Data", &list);
    const std::string text = read_file(f);
    std::fclose(f);

    char head[512];
    // The expected head is built at run time, since it contains the addresses of the list and its
    // blocks and the printed form of %p depends on the platform.
    std::snprintf(head, sizeof head,
                  "DrawList::outline Data(%p)\nLOAD LIST (1 Buffers) uflag=9:\n"
                  "  LBLOCK(%p) Prior=%p Next=%p windex=1 rindex=0\n"
                  "DISPLAY LIST (1 Buffers):\n  DBLOCK(%p) Prior=%p Next=%p windex=6 rindex=0\n",
                  static_cast<void*>(&list), static_cast<void*>(list.load_first),
                  static_cast<void*>(nullptr), static_cast<void*>(nullptr),
                  static_cast<void*>(list.display_first), static_cast<void*>(nullptr),
                  static_cast<void*>(nullptr));
    EXPECT_EQ(text.rfind(head, 0), 0u) << text;
    const std::string ops =
        "5 DLcolorop(1) 30008 \n"
        "9 DLmove(2) 3f800000 0 \n"
        "60 Illegal Drawlist OP 60\n"
        "DLend\n"
        "End Drawlist\n";
    // Without this check a text shorter than the expected tail would make the unsigned subtraction
    // below wrap around.
    ASSERT_GE(text.size(), ops.size());
    EXPECT_EQ(text.substr(text.size() - ops.size()), ops) << text;

    FILE* g = std::tmpfile();
    // For a null list the dump is the outline line alone, with no chains and no end line.
    DrawList::write(g, "None", nullptr);
    char absent[64];
    std::snprintf(absent, sizeof absent, "DrawList::outline None(%p)\n", nullptr);
    EXPECT_EQ(read_file(g), absent);
    std::fclose(g);
}

// The head announces a billion operands but one follows. The dump prints the count as stored, then
// the single word, and ends normally instead of looping to the announced count.
TEST(DrawListDump, ADamagedCountStopsAtTheEndOfTheChain) {
    DrawList list;
    list.put_op(DLpoly, 1000000000);
    list.put(1);
    list.swap();
    FILE* f = std::tmpfile();
    DrawList::write(f, "Bad", &list);
    const std::string text = read_file(f);
    std::fclose(f);
    EXPECT_NE(text.find("27 DLpoly(1000000000) 1 \nDLend\nEnd Drawlist\n"), std::string::npos)
        << text;
}
