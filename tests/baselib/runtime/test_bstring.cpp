// The counted string: storage and growth rule, editing, the length-first
// order, searching, parsing, hashing, path splitting and printing.
#include <gtest/gtest.h>

#include <string>

#include "LogCapture.h"
#include "runtime/BString.h"
#include "runtime/RTException.h"

namespace {

// Uses the length field and not the NUL, so a wrong length shows up in the comparison.
std::string str(const BString& s) {
    return std::string(s.c_str(), s.length);
}

/// Every string keeps a capacity that is a multiple of 16 with a NUL at `length`.
void expect_invariants(const BString& s) {
    // A limit of 0 stands for a string without a buffer. Otherwise limit is the index of the last
    // byte, so 16 bytes give 15.
    if (s.limit == 0) {
        EXPECT_EQ(s.text, nullptr);
        EXPECT_EQ(s.length, 0);
        return;
    }
    EXPECT_EQ((s.limit + 1) % 16, 0) << "limit " << s.limit;
    // The length may equal the limit, in which case the NUL takes the last byte.
    EXPECT_LT(s.length, s.limit + 1);
    EXPECT_EQ(s.text[s.length], '\0');
}

// ------------------------------------------------------------------ storage

TEST(BStringStorage, CapacityRule) {
    struct Case {
        int n, m, limit;
    };
    // The second argument is a minimum capacity and is not added to the length. The larger of the
    // two plus one for the NUL is rounded up to 16: (31, 2) needs 32 bytes and gives 31, (2, 32)
    // needs 33 and gives 47. 65519 fills 65520 bytes exactly.
    const Case cases[] = {{0, 0, 15},  {15, 0, 15}, {16, 0, 31},      {0, 16, 31},
                          {31, 2, 31}, {2, 32, 47}, {65519, 0, 65519}};
    for (const Case& c : cases) {
        BString s(c.n, c.m);
        EXPECT_EQ(s.limit, c.limit) << c.n << "," << c.m;
        EXPECT_EQ(s.length, c.n);
        expect_invariants(s);
        // A new buffer is zero-filled.
        for (int i = 0; i <= s.limit; ++i) ASSERT_EQ(s.text[i], '\0');
    }
}

TEST(BStringStorage, ConstructionFromTextAndCopy) {
    BString empty("");
    EXPECT_EQ(empty.limit, 15);
    EXPECT_EQ(empty.length, 0);
    BString nothing;
    BString copied(nothing);  // a source without a buffer gives 16 bytes
    EXPECT_EQ(copied.limit, 15);
    // 101 bytes round up to 112, so the limit is 111. The short text assigned next does not shrink
    // it, and the copy takes over the capacity and not just what "abc" needs.
    BString big(0, 100);
    big.assign("abc");
    BString same(big);  // same capacity as the source
    EXPECT_EQ(same.limit, big.limit);
    EXPECT_EQ(str(same), "abc");
    EXPECT_NE(same.text, big.text);
}

TEST(BStringStorage, ReserveKeepsTextAndZeroesNewBytes) {
    BString s("hello");
    char* before = s.text;
    s.reserve(5, 10);  // fits: no new buffer
    EXPECT_EQ(s.text, before);
    // 41 bytes round up to 48. The text has to survive the move to a new buffer, and the bytes
    // behind its NUL must read as zero.
    s.reserve(5, 40);
    EXPECT_EQ(s.limit, 47);
    EXPECT_EQ(str(s), "hello");
    for (int i = 6; i <= s.limit; ++i) ASSERT_EQ(s.text[i], '\0');
    // The first argument becomes the new length, so a smaller one cuts the text.
    s.reserve(2, 0);
    EXPECT_EQ(str(s), "he");
    EXPECT_EQ(s.limit, 47);  // never shrinks
}

TEST(BStringStorage, PushCharGrowsByOneBlock) {
    BString bare;
    bare.push_char('x');
    EXPECT_EQ(bare.limit, 31);  // first push on a string without a buffer
    BString fromText("");
    fromText.push_char('x');
    EXPECT_EQ(fromText.limit, 15);  // has a buffer with room

    BString s;
    int reallocations = 0;
    char* last = nullptr;
    for (int i = 0; i < 100; ++i) {
        s.push_char(static_cast<char>('a' + i % 26));
        // Counts changes of the buffer address, with the step from no buffer to the first one
        // included.
        if (s.text != last) ++reallocations;
        last = s.text;
        expect_invariants(s);
    }
    EXPECT_EQ(s.length, 100);
    EXPECT_EQ(s.limit, 111);
    EXPECT_EQ(reallocations, 6);  // 32, 48, 64, 80, 96, 112
    // 99 % 26 is 21, so the last character pushed was 'v'.
    EXPECT_EQ(s.pop_char(), 'a' + 99 % 26);
    EXPECT_EQ(s.length, 99);
    BString none;
    EXPECT_EQ(none.pop_char(), 0);
    BString high;
    high.push_char('\xe9');
    // A plain char may be signed and would turn 0xe9 into a negative number; the result must be
    // the byte value.
    EXPECT_EQ(high.pop_char(), 0xe9);  // unsigned byte value
}

// Assignment asks for the text and its NUL, while appending asks for one spare byte more. For 31
// characters that is 32 bytes against 33, hence the limits 31 and 47.
TEST(BStringStorage, AppendLeavesRoomForOneMore) {
    BString s("0123456789abcde");  // 15 characters, limit 15
    EXPECT_EQ(s.limit, 15);
    s.append("f");  // new length 16 needs room for 17
    EXPECT_EQ(s.limit, 31);
    BString t("0123456789abcd");  // assignment grows to exactly its length
    t.assign("0123456789abcdef");
    EXPECT_EQ(t.limit, 31);
    t.assign("0123456789abcdefghijklmnopqrstu");  // 31 fit exactly in 32
    EXPECT_EQ(t.limit, 31);
    BString u("0123456789abcdefghijklmnopqrst");  // 30 characters, limit 31
    u.append("u");                                // the same 31 by appending need room for 32
    EXPECT_EQ(u.limit, 47);
}

TEST(BStringStorage, TakeAndRelease) {
    BString a("abc");
    BString b("xyz");
    char* buffer = a.text;
    b.take(a);
    // The pointer itself changes hands and no text is copied. The source must fall back to the
    // form without a buffer, or two strings would own the same memory.
    EXPECT_EQ(b.text, buffer);
    EXPECT_EQ(str(b), "abc");
    EXPECT_EQ(a.text, nullptr);
    EXPECT_EQ(a.limit, 0);
    EXPECT_EQ(a.length, 0);
    BString moved(std::move(b));
    EXPECT_EQ(moved.text, buffer);
    // Looking at b after the move is intended: a moved-from string has to be in the empty form.
    EXPECT_EQ(b.text, nullptr);
    moved.release();
    EXPECT_EQ(moved.text, nullptr);
    EXPECT_EQ(moved.limit, 0);
}

TEST(BStringStorage, BadReleaseIsLoggedNotFreed) {
    // Must exist before the release below, so that the report lands in the capture.
    LogCapture log;
    BString s;
    s.limit = 15;  // claims a buffer it does not have
    s.release();
    // The fields are reset even though the release was bad, so the destructor no longer finds the
    // false limit.
    EXPECT_EQ(s.limit, 0);
    EXPECT_EQ(s.length, 0);
    const std::string text = log.text();
    EXPECT_NE(text.find("BAD RELEASE BString("), std::string::npos) << text;
    EXPECT_NE(text.find("LIMIT=15 ACCESS="), std::string::npos) << text;
}

TEST(BStringStorage, LengthsBeyondTheModelAreRefused) {
    LogCapture log;  // the error entry writes its record to the log
    BString s("abc");
    // 65519 characters and the NUL fill 65520 bytes, the largest buffer; one character more is
    // refused. The check has to come before any change, as the text below shows.
    EXPECT_THROW(s.reserve(65520, 0), RTException);
    EXPECT_THROW(s.reserve(0, 70000), RTException);
    EXPECT_THROW(BString(-1, 0), RTException);
    EXPECT_EQ(str(s), "abc");  // unchanged by the refusal

    // Here the length equals the limit, so even a single character would need another block.
    BString full(65519, 0);
    full.fill('x');
    EXPECT_THROW(full.push_char('y'), RTException);
    EXPECT_THROW(full.append("y"), RTException);
    EXPECT_EQ(full.length, 65519);
    expect_invariants(full);

    // The largest text is reachable one character at a time.
    BString grown;
    for (int i = 0; i < 65519; ++i) grown.push_char('z');
    // Growing block by block has to end exactly on the largest size and not be refused one block
    // short of it.
    EXPECT_EQ(grown.limit, 65519);
    expect_invariants(grown);
    EXPECT_THROW(grown.insert(BString("q"), 1), RTException);

    std::string huge(70000, 'h');
    BString target;
    EXPECT_THROW(target.assign(huge.c_str()), RTException);
    EXPECT_THROW(BString{huge.c_str()}, RTException);
}

// ------------------------------------------------------------------ editing

TEST(BStringEdit, AssignAppendConcat) {
    BString s;
    // The count limits how much of the text is taken.
    s.assign("abcdef", 3);
    EXPECT_EQ(str(s), "abc");
    s.assign(nullptr);
    EXPECT_EQ(s.length, 0);
    // Null arguments are skipped and do not end the list, so "c" and "d" still arrive.
    s.concat("a", "b", nullptr, "c", nullptr, "d");
    EXPECT_EQ(str(s), "abcd");
    s.append("xyz", 2);
    EXPECT_EQ(str(s), "abcdxy");
    BString empty;
    // The source has no buffer at all, so its text pointer is null; this must count as empty text.
    s.append(empty);
    EXPECT_EQ(str(s), "abcdxy");
    s.assign(empty);
    EXPECT_EQ(s.length, 0);
    expect_invariants(s);
}

TEST(BStringEdit, OwnTextAsSource) {
    BString s("0123456789abcde");
    // 15 characters fill the buffer, so appending needs a new one while the source still points
    // into the old. The old buffer has to stay alive until its text is copied.
    s.append(s);  // grows while reading itself
    EXPECT_EQ(str(s), "0123456789abcde0123456789abcde");
    // Source and target overlap in the same buffer.
    s.assign(s.text + 10, 5);
    EXPECT_EQ(str(s), "abcde");
    // Inserts before the third character: "ab", the whole old text "abcde", then "cde".
    s.insert(s, 3);
    EXPECT_EQ(str(s), "ababcdecde");
    s.substring(s, 3, 4);
    EXPECT_EQ(str(s), "abcd");
    // The source ends at the very NUL that appending overwrites, so its length has to be known
    // before the copy starts.
    s.append(s.text + 2);
    EXPECT_EQ(str(s), "abcdcd");
}

TEST(BStringEdit, InsertEraseRemove) {
    BString s("ace");
    // Positions count from 1, and the text goes in before the character at that position.
    s.insert(BString("b"), 2);
    s.insert(BString("d"), 4);
    s.insert(BString("f"), 6);  // length + 1 appends
    EXPECT_EQ(str(s), "abcdef");
    s.erase(2, 2);
    EXPECT_EQ(str(s), "adef");
    s.erase(9, 1);  // past the end: nothing
    EXPECT_EQ(str(s), "adef");
    BString t("abc");
    // A count that runs past the end is cut to what is there.
    t.erase(2, 100);
    EXPECT_EQ(str(t), "a");
    BString u("one two one");
    // Removes the first occurrence and leaves the second.
    u.remove_text("one");
    EXPECT_EQ(str(u), " two one");
    u.remove_text("zzz");
    EXPECT_EQ(str(u), " two one");
}

TEST(BStringEdit, SubstringAndSpan) {
    const BString src("abc,def");
    BString s;
    // Position 5 is the 'd'. Only three of the ten characters asked for exist, so the result is
    // shorter.
    s.substring(src, 5, 10);
    EXPECT_EQ(str(s), "def");
    BString bare;
    bare.substring(src, 8, 2);  // length + 1 into a string without a buffer
    EXPECT_EQ(bare.length, 0);
    EXPECT_EQ(bare.limit, 15);
    BString run;
    // Copies from the position up to the first stop character and returns the count, so the caller
    // can move on by it.
    EXPECT_EQ(run.span(src, 1, ",;"), 3);
    EXPECT_EQ(str(run), "abc");
    EXPECT_EQ(run.span(src, 5, ","), 3);  // to the end when no stop character
    EXPECT_EQ(str(run), "def");
    // Position 4 is the comma itself, which gives an empty run; position 9 lies past the end and
    // gives the same.
    EXPECT_EQ(run.span(src, 4, ","), 0);
    EXPECT_EQ(run.span(src, 9, ","), 0);
    EXPECT_EQ(run.length, 0);
}

TEST(BStringEdit, CharacterOperations) {
    BString s("a-b-c");
    s.replace_char('-', '+');
    EXPECT_EQ(str(s), "a+b+c");
    s.to_upper();
    EXPECT_EQ(str(s), "A+B+C");
    s.to_lower();
    EXPECT_EQ(str(s), "a+b+c");
    // Overwrites the characters in place and keeps the length.
    s.fill('z');
    EXPECT_EQ(str(s), "zzzzz");
    char plain[] = "MiXed";
    uppercase_text(plain);
    EXPECT_STREQ(plain, "MIXED");
    lowercase_text(plain);
    EXPECT_STREQ(plain, "mixed");
}

TEST(BStringEdit, Trim) {
    struct Case {
        const char* in;
        const char* out;
    };
    // A text of nothing but blanks keeps one of them, so callers must not expect an empty string.
    // Blanks inside the text stay.
    const Case cases[] = {{"   ", " "}, {"  a b  ", "a b"}, {"x", "x"}, {" x", "x"}, {"", ""}};
    for (const Case& c : cases) {
        BString s(c.in);
        EXPECT_EQ(str(s.trim()), c.out) << "'" << c.in << "'";
        expect_invariants(s);
    }
    BString bare;
    bare.trim();
    EXPECT_EQ(bare.text, nullptr);
}

TEST(BStringEdit, TakeLine) {
    const char text[] = "ab\r\ncd";
    BString line;
    // Takes a position counted from 1 and returns where the next line starts. CR and LF at 3 and 4
    // count as one end, so the result is 5.
    EXPECT_EQ(line.take_line(text, 1), 5);
    EXPECT_EQ(str(line), "ab");
    EXPECT_EQ(line.take_line(text, 5), 7);
    EXPECT_EQ(str(line), "cd");
    EXPECT_EQ(line.take_line(text, 7), 7);  // at the NUL: empty, stays
    EXPECT_EQ(line.length, 0);
    const char mixed[] = "x\n\ry\rz";
    // LF followed by CR is not a pair: the line ends at the LF, and the CR at position 3 is left
    // to end an empty line of its own.
    EXPECT_EQ(line.take_line(mixed, 1), 3);
    EXPECT_EQ(line.take_line(mixed, 3), 4);  // a lone CR is one line end
    EXPECT_EQ(line.length, 0);
    EXPECT_EQ(line.take_line(mixed, 4), 6);
    EXPECT_EQ(str(line), "y");
    // 0 is no valid position, so it can mark a missing text.
    EXPECT_EQ(line.take_line(nullptr, 1), 0);
}

// ------------------------------------------------- comparison and searching

TEST(BStringCompare, LengthFirstOrder) {
    struct Case {
        const char* a;
        const char* b;
        int order;
    };
    // The shorter string comes first whatever its characters; equal lengths are ordered by byte
    // value, so "B" (66) precedes "a" (97).
    const Case cases[] = {{"b", "aa", -1}, {"aa", "b", 1}, {"ab", "ac", -1},
                          {"ab", "ab", 0}, {"", "a", -1},  {"B", "a", -1}};
    for (const Case& c : cases) {
        EXPECT_EQ(BString(c.a).compare(BString(c.b)), c.order) << c.a << " vs " << c.b;
    }
    EXPECT_EQ(BString("ab").compare_nocase(BString("AB")), 0);
    // Length still decides first when case is ignored.
    EXPECT_EQ(BString("b").compare_nocase(BString("AA")), -1);
    EXPECT_EQ(BString().compare(BString("")), 0);  // without and with a buffer
    // Against a plain text there is no length rule.
    EXPECT_GT(BString("b").compare("aa"), 0);
    EXPECT_EQ(BString("Ab").compare_nocase("aB"), 0);
}

TEST(BStringCompare, Find) {
    const BString s("abcdef");
    // Results count from 1, which leaves 0 free for "not found". An empty search text matches at
    // 1.
    EXPECT_EQ(s.find("cd"), 3);
    EXPECT_EQ(s.find("xy"), 0);
    EXPECT_EQ(s.find(BString("ef")), 5);
    EXPECT_EQ(s.find(BString()), 1);
    EXPECT_EQ(s.find_nocase(BString("DEF")), 4);
    EXPECT_EQ(s.find_nocase(BString("")), 1);
    EXPECT_EQ(s.find_nocase(BString("abcdefg")), 0);
    EXPECT_EQ(s.find_nocase(BString("XA")), 0);
    EXPECT_EQ(BString().find("a"), 0);
}

TEST(BStringParse, Integers) {
    struct Case {
        const char* text;
        int radix;
        int32_t value;
    };
    // Parsing stops at the first character that is no digit in the radix: "129" in base 2 gives 1.
    // Digits go by their distance from '0', so ':' counts as 10 and "1:" in base 16 is 16 + 10 =
    // 26. Values beyond 32 bits wrap: 4294967297 is 2^32 + 1 and gives 1.
    const Case cases[] = {
        {"-12x", 10, -12},
        {"-", 10, 0},
        {"", 10, 0},
        {"1F", 16, 31},
        {"1:", 16, 26},
        {"ff", 16, 255},
        {"2147483647", 10, 2147483647},
        {"2147483648", 10, INT32_MIN},  // wraps
        {"-2147483648", 10, INT32_MIN},
        {"4294967297", 10, 1},
        {"777", 8, 511},
        {"129", 2, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(BString(c.text).to_int_radix(c.radix), c.value) << c.text;
    }
    EXPECT_EQ(BString("-12x").to_int(), -12);
    EXPECT_EQ(BString("1:").to_hex_int(), 26);
    EXPECT_EQ(BString().to_int(), 0);
}

TEST(BStringHash, RotatingAndFolding) {
    EXPECT_EQ(BString("").hash(), 0u);
    EXPECT_EQ(BString().hash(), 0u);
    // Each step rotates left by one and XORs the next byte in: 97 becomes 194, and 194 ^ 98 is
    // 160.
    EXPECT_EQ(BString("ab").hash(), 160u);
    EXPECT_EQ(hash_text("ab"), 160u);
    // A rotation keeps the top bit: 33 characters of 0xff give the exact
    // pattern of a rotating register.
    std::string ff(33, '\xff');
    uint32_t expect = 0;
    for (int i = 0; i < 33; ++i) expect = ((expect << 1) | (expect >> 31)) ^ 0xffu;
    EXPECT_EQ(hash_text(ff.c_str()), expect);
    EXPECT_EQ(BString(ff.c_str()).hash(), expect);
    // The seed is XORed in again at each character and not just at the start: 1 ^ 97 is 96,
    // doubled 192, then ^ 1 ^ 98 gives 163.
    EXPECT_EQ(BString("ab").hash_seeded(1), ((((0u ^ 1u ^ 97u) << 1)) ^ 1u ^ 98u));
    EXPECT_EQ(hash_text_seeded("ab", 1), BString("ab").hash_seeded(1));
    // Shifting hash: (97*2 ^ 98) = 160, folded: 160 ^ 0.
    EXPECT_EQ(BString("ab").hash_fold(), 160u);
    EXPECT_EQ(hash_fold_text(""), 0u);
    const uint32_t raw = (((0u ^ 7u ^ 'a') << 1) ^ 7u ^ 'b');
    // Folding XORs the upper 16 bits into the lower ones. Two characters leave the upper half at
    // zero, so the result here is still the raw value.
    EXPECT_EQ(hash_fold_text_seeded("ab", 7), raw ^ (raw >> 16));
    EXPECT_EQ(BString("ab").hash_fold_seeded(7), raw ^ (raw >> 16));
    // The shift drops bits the rotation keeps.
    EXPECT_NE(BString(ff.c_str()).hash_fold(), BString(ff.c_str()).hash());
}

// ----------------------------------------------------------- path splitting

TEST(BStringPath, SplitPath) {
    struct Case {
        const char* path;
        const char* dir;
        const char* name;
        const char* ext;
    };
    // The last dot starts the extension and stays part of it, trailing blanks are dropped, and a
    // colon ends the directory just as the separator does.
    const Case cases[] = {
        {"/home/u/case.pde", "/home/u/", "case", ".pde"},
        {"name.", "", "name", "."},
        {"a/b/", "a/b/", "", ""},
        {"/x/y.tar.gz ", "/x/", "y.tar", ".gz"},
        {"plain", "", "plain", ""},
        {"c:file.txt", "c:", "file", ".txt"},
        {"d.x/file", "d.x/", "file", ""},  // the scan stops at the separator
        {"", "", "", ""},
        {"   ", "", "", ""},
    };
    for (const Case& c : cases) {
        // The results start with old text, so a part that is missing has to be emptied and not
        // just left alone.
        BString dir("junk"), name("junk"), ext("junk");
        split_path(BString(c.path), dir, name, ext, '/');
        EXPECT_EQ(str(dir), c.dir) << c.path;
        EXPECT_EQ(str(name), c.name) << c.path;
        EXPECT_EQ(str(ext), c.ext) << c.path;
    }
    // The result may be the path itself.
    BString path("/a/b.c"), name, ext;
    // The directory overwrites the path, so name and extension must not be read from it after
    // that. The separator is left to its default here.
    split_path(path, path, name, ext);
    EXPECT_EQ(str(path), "/a/");
    EXPECT_EQ(str(name), "b");
}

// ----------------------------------------------------------------- printing

TEST(BStringPrint, Forms) {
    MemoryFile out;
    const BString s("abc");
    const BString empty;
    // Prefix and suffix may each be null and are then left out; a string without a buffer prints
    // just what surrounds it.
    s.print(out.get(), "<", ">");
    empty.print(out.get(), nullptr, "|");
    s.println(out.get());
    empty.println(out.get());
    s.print_padded(out.get(), 5, "|");
    // A width below the length does not cut the text; the padding case above fills up on the
    // right.
    s.print_padded(out.get(), 2, "|\n");
    EXPECT_EQ(out.text(), "<abc>|abc\n\nabc  |abc|\n");

    MemoryFile info;
    s.print_info(info.get(), "s", nullptr);
    char expect[96];
    // The form is name(length,limit,address)text. The address differs from run to run, so the
    // expected text is built with the same pointer.
    std::snprintf(expect, sizeof expect, "s(3,15,%p)abc\n", static_cast<void*>(s.text));
    EXPECT_EQ(info.text(), expect);
}

}  // namespace
