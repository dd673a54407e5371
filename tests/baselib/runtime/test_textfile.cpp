// Script text as lines: the character reader, positions, the sliding window
// of long files, listings, locations and include nesting.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "runtime/RTException.h"
#include "runtime/TextFile.h"
#include "runtime/TextLoc.h"

namespace {

class TextFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp() overwrites the six X characters in place, so this must be a writable array and
        // not a pointer to a literal.
        char pattern[] = "/tmp/textfile_test_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        const std::string command = "rm -rf '" + dir_ + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }
    // Binary mode writes the bytes as given, which matters for tests that mix CR, LF and CR LF. An
    // existing file of the same name is replaced.
    std::string make(const std::string& name, const std::string& bytes) const {
        const std::string p = dir_ + "/" + name;
        FILE* f = std::fopen(p.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        return p;
    }
    static std::string contents(const std::string& p) {
        std::string out;
        FILE* f = std::fopen(p.c_str(), "rb");
        if (!f) return out;
        // The int keeps EOF apart from a byte of value 0xFF.
        for (int c; (c = std::fgetc(f)) != EOF;) out.push_back(static_cast<char>(c));
        std::fclose(f);
        return out;
    }
    static std::string message_of(const RTException& e) {
        // The message pointer may be null, and building a std::string from null is undefined.
        return e.message.get() ? e.message.get() : "";
    }
    /// The message of the error the body raises.
    template <class F>
    static std::string error_of(F body) {
        try {
            body();
        } catch (const RTException& e) {
            return message_of(e);
        }
        // A body that raises nothing yields this text, so a comparison with the expected message
        // fails and shows why.
        return "(no error)";
    }

    std::string dir_;
    LogCapture log_;
};

// Pairs a character with the line number the file reports right after that character was read.
struct Read {
    int ch;
    int line;
};

std::vector<Read> read_all(TextFile& f) {
    std::vector<Read> out;
    // The limit ends the loop even if the reader never returns 0. The closing 0 is kept in the
    // result, so its line can be checked too.
    for (int i = 0; i < 100; ++i) {
        const int c = f.getc_plain();
        out.push_back({c, f.line});
        if (c == 0) break;
    }
    return out;
}

TEST_F(TextFileTest, EmptyLinesGiveNoCharacters) {
    TextFile f;
    ASSERT_TRUE(f.open(make("a.pde", "ab\n\nc\n").c_str(), 65536));
    const std::vector<Read> got = read_all(f);
    const std::vector<std::pair<int, int>> expected = {{'a', 1}, {'b', 1},  {'\n', 1},
                                                       {'c', 3}, {'\n', 3}, {0, 3}};
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].ch, expected[i].first) << i;
        EXPECT_EQ(got[i].line, expected[i].second) << i;
    }
    // The end is lasting: reading on gives 0 again.
    EXPECT_EQ(f.getc_plain(), 0);
}

TEST_F(TextFileTest, TrailingEmptyLinesAreDropped) {
    TextFile f;
    ASSERT_TRUE(f.open(make("t.pde", "x\r\n\r\n\n\r").c_str(), 65536));
    EXPECT_EQ(f.lines.count, 1);
    TextFile blank;
    // Three line ends and no text: no line is held, the first read is already the end, yet
    // file_lines is 3.
    ASSERT_TRUE(blank.open(make("b.pde", "\n\n\r\n").c_str(), 65536));
    EXPECT_EQ(blank.lines.count, 0);
    EXPECT_EQ(blank.getc_plain(), 0);
    // The dropped lines still count for the place of the text's end.
    EXPECT_EQ(f.file_lines, 3);
    EXPECT_EQ(blank.file_lines, 3);
    TextFile empty;
    ASSERT_TRUE(empty.open(make("e.pde", "").c_str(), 65536));
    EXPECT_EQ(empty.file_lines, 0);
}

TEST_F(TextFileTest, MissingFileIsFalse) {
    TextFile f;
    // A file that cannot be opened is reported by the return value and error_text, not by an
    // exception.
    EXPECT_FALSE(f.open((dir_ + "/none.pde").c_str(), 65536));
    EXPECT_STREQ(f.input.error_text.c_str(), "No such file or directory");
}

TEST_F(TextFileTest, CharacterGivenBackIsReadAgainAndLocated) {
    TextFile f;
    f.load_text("abc def\n");
    EXPECT_EQ(f.getc_plain(), 'a');
    EXPECT_EQ(f.getc_plain(), 'b');
    TextLoc at;
    f.location(at);
    // location() gives the place of the next character to be read. With a and b consumed, that is
    // column 3, and giving b back moves it to 2.
    EXPECT_EQ(at.column, 3);
    f.ungetc('b');
    f.location(at);
    EXPECT_EQ(at.file, &f);
    EXPECT_EQ(at.line, 1);
    EXPECT_EQ(at.column, 2);
    EXPECT_EQ(at.end_column, 2);
    TextLoc token;
    token.file = &f;
    EXPECT_EQ(f.getc_plain(), 'b');
    // Unlike location(), this takes the column of the last character read: b is at 2, although the
    // next read is at 3.
    token.mark_start();  // the character just read
    EXPECT_EQ(token.column, 2);
    EXPECT_EQ(f.getc_nonblank(), 'c');
    // The blank at column 4 is skipped, so d is at column 5, where the token ends.
    EXPECT_EQ(f.getc_nonblank(), 'd');
    token.mark_end();
    EXPECT_EQ(token.end_column, 5);

    // Characters given back across the start of a line never place a
    // position before column 1 of the line.
    TextFile g;
    g.load_text("a\nb\n");
    EXPECT_EQ(g.getc_plain(), 'a');
    EXPECT_EQ(g.getc_plain(), '\n');
    EXPECT_EQ(g.getc_plain(), 'b');
    g.ungetc('b');
    g.ungetc('\n');
    g.ungetc('a');
    TextLoc back;
    g.location(back);
    EXPECT_EQ(back.line, 2);
    EXPECT_EQ(back.column, 1);
    back.mark_start();
    EXPECT_EQ(back.column, 1);
}

TEST_F(TextFileTest, NumbersStopAtTheFirstOtherCharacter) {
    TextFile f;
    f.load_text("123x 7fAz");
    const int first = f.getc_plain();
    // The caller has already read the first digit and passes it in. The x that ends the number is
    // given back for the next read.
    EXPECT_EQ(f.read_number(first, false), 123u);
    EXPECT_EQ(f.getc_plain(), 'x');
    const int second = f.getc_nonblank();
    // Hexadecimal accepts both cases: 7, f and A are taken and z stops the number.
    EXPECT_EQ(f.read_number(second, true), 0x7FAu);
    EXPECT_EQ(f.getc_plain(), 'z');
    EXPECT_EQ(f.read_number('q', true), 0u);  // no digit: the character is given back
    EXPECT_EQ(f.getc_plain(), 'q');
}

TEST_F(TextFileTest, ListingShowsEachLineReached) {
    MemoryFile out;
    TextFile f;
    f.set_listing(out.get());
    std::string text;
    for (int k = 1; k <= 8; ++k) text += "line" + std::to_string(k) + "\n";
    ASSERT_TRUE(f.open(make("l.pde", text).c_str(), 65536));
    while (f.line < 7) f.next_line();
    const std::string listed = out.text();
    EXPECT_NE(listed.find("    1| line1\n"), std::string::npos);
    EXPECT_NE(listed.find("    7| line7\n"), std::string::npos);
    EXPECT_EQ(listed.find("line8"), std::string::npos);
}

TEST_F(TextFileTest, PositionsOutsideTheLinesAreRefused) {
    TextFile f;
    f.load_text("one\ntwo\n");
    // Lines are numbered from 1, so with two lines held both 0 and 3 are outside.
    EXPECT_EQ(error_of([&] { f.seek(3, 1); }), "SEEK outside buffer.");
    EXPECT_EQ(error_of([&] { f.seek(0, 1); }), "SEEK outside buffer.");
    BString s;
    EXPECT_EQ(error_of([&] { f.extract(s, 5); }), "EXTRACT outside buffer.");
    EXPECT_EQ(error_of([&] { f.replace(0, s); }), "REPLACE outside buffer.");
    f.replace(2, BString("TWO"));
    f.extract(s, 2);
    EXPECT_STREQ(s.c_str(), "TWO");
    // Columns count from 1 too, so column 2 of the replaced line is its W.
    f.seek(2, 2);
    EXPECT_EQ(f.getc_plain(), 'W');
    f.decoding = true;
    EXPECT_EQ(error_of([&] { f.extract(s, 1); }), "Can\t EXTRACT from encrypted text");
    EXPECT_EQ(error_of([&] { f.replace(1, s); }), "Can\t REPLACE in encrypted text");
}

TEST_F(TextFileTest, TextOfALocation) {
    TextFile f;
    f.load_text("alpha beta\ngamma\n");
    struct Case {
        int line, column, end_line, end_column;
        const char* text;
    };
    // Both end columns are included: 7 to 10 of the first line is the four letters of "beta". For
    // 9 to 12 only columns 9 and 10 hold text, and the two missing columns give a single blank.
    const Case cases[] = {
        {1, 7, 1, 10, "beta"},    {1, 9, 1, 12, "ta "},  // past the end of the line: one blank
        {1, 7, 2, 3, "beta gam"},                        // a span crosses a line end as a blank
        {2, 1, 9, 5, "gamma"},                           // end line clamped into the lines held
        {0, 0, 0, 0, ""},                                // an empty location quotes nothing
    };
    for (const Case& c : cases) {
        TextLoc at(&f, c.line, c.column, c.end_line, c.end_column);
        BString s;
        at.text(s);
        EXPECT_STREQ(s.c_str(), c.text) << c.line << "," << c.column;
        // Once the text has been taken, the location itself holds an end line within the text: the
        // 9 of the fourth case is no more than 2.
        EXPECT_LE(at.end_line, 2);
    }
}

TEST_F(TextFileTest, RewindReadsAgainFromTheFirstLine) {
    TextFile f;
    f.load_text("xy\nz");
    EXPECT_EQ(f.getc_plain(), 'x');
    f.next_line();
    // A character given back belongs to the old position. If rewind() kept it, the next read would
    // give q instead of x.
    f.ungetc('q');
    f.rewind();
    EXPECT_EQ(f.line, 1);
    EXPECT_EQ(f.getc_plain(), 'x');
}

TEST_F(TextFileTest, WriteGivesOneLineFeedPerLine) {
    TextFile f;
    f.load_text("first\r\nsecond\n\nfourth");
    const std::string out = dir_ + "/w.txt";
    f.write_as(out.c_str());
    // CR LF becomes LF, the empty third line is kept, and the last line gains the line feed it
    // lacked.
    EXPECT_EQ(contents(out), "first\nsecond\n\nfourth\n");
    TextFile none;
    // write() takes its target from the name of the file object, whereas write_as() is given a
    // path.
    none.set_name((dir_ + "/empty.txt").c_str());
    none.write();
    EXPECT_EQ(contents(dir_ + "/empty.txt"), "");
}

TEST_F(TextFileTest, EscapeKeepsBinaryValuesInALine) {
    // The explicit length 8 is needed because the bytes include a zero, at which a plain C string
    // would end.
    const std::string raw = "\x1B" + std::string(
                                         "\n\n\r\0"
                                         "abcd",
                                         8);
    TextFile f;
    // Must come before open(), because the escape decides where lines are split during loading.
    f.set_escape('\x1B');
    ASSERT_TRUE(f.open(make("e.dat", "v" + raw + "\nnext\n").c_str(), 65536));
    // The line feeds and CR inside the escaped bytes end no line. Only the line feed after them
    // does, so the text has two lines and not four or more.
    ASSERT_EQ(f.lines.count, 2);
    EXPECT_EQ(std::string(f.lines.items[1].text, f.lines.items[1].length), "v" + raw);
}

// A long file with every kind of line end and empty lines around the place
// where the first window ends.
TEST_F(TextFileTest, LongFileKeepsItsLineNumbersAcrossTheWindow) {
    const int total = 70000;
    // Eleven empty lines, 65530 to 65540, lie across the window limit of 65536, and one more is
    // near the end: twelve in all.
    auto is_blank = [](int k) { return (k >= 65530 && k <= 65540) || k == 69990; };
    std::string text;
    const std::string ends[] = {"\r", "\n", "\r\n"};
    std::string previous;
    for (int k = 1; k <= total; ++k) {
        std::string end = ends[k % 3];
        if (is_blank(k)) {
            // CR then LF would be one line end: an empty line after a CR ends in CR LF.
            if (previous == "\r" && end == "\n") end = "\r\n";
        } else {
            text += "L" + std::to_string(k);
        }
        text += end;
        previous = end;
    }
    const std::string p = make("long.dat", text);

    TextFile f;
    ASSERT_TRUE(f.open(p.c_str(), 65536));
    EXPECT_TRUE(f.more);
    int seen = 0;
    int held_before_slide = 0;
    std::map<int, std::string> lines;
    // The index is the place inside the window, counted from 1, so the file's line number is base
    // plus index. next_line() returns 0 at the end of the text.
    for (int index = f.line - f.base; index != 0; index = f.next_line()) {
        if (f.line == 65536) held_before_slide = f.last;
        lines[f.line] = f.lines.items[index].c_str();
        ++seen;
        if (f.line == 65537) {
            // The window moved on, keeping the last 5 lines of the old one.
            EXPECT_EQ(f.base, held_before_slide - 5);
            for (int k = held_before_slide - 4; k <= held_before_slide; ++k) {
                BString s;
                f.extract(s, k);
                EXPECT_STREQ(s.c_str(), is_blank(k) ? "" : ("L" + std::to_string(k)).c_str());
            }
            EXPECT_EQ(error_of([&] { f.seek(100, 1); }), "SEEK outside buffer.");
            f.seek(65537, 1);
        }
    }
    // This count is needed besides the comparison below: lines[k] creates an empty string for a
    // missing number, which would pass for an empty line.
    EXPECT_EQ(seen, total);
    for (int k = 1; k <= total; ++k) {
        ASSERT_EQ(lines[k], is_blank(k) ? "" : "L" + std::to_string(k)) << "line " << k;
    }
    EXPECT_FALSE(f.more);

    // The character reader sees the same numbers.
    f.clear();
    ASSERT_TRUE(f.open(p.c_str(), 65536));
    std::map<int, std::string> by_reader;
    for (int c; (c = f.getc_plain()) != 0;) {
        if (c != '\n') by_reader[f.line].push_back(static_cast<char>(c));
    }
    // Empty lines give no characters and so get no entry: 70000 - 12 = 69988.
    EXPECT_EQ(by_reader.size(), static_cast<size_t>(total - 12));
    for (const auto& [k, s] : by_reader) ASSERT_EQ(s, "L" + std::to_string(k));
}

TEST_F(TextFileTest, TinyWindowStillAdvances) {
    std::string text;
    for (int k = 1; k <= 50; ++k) text += std::to_string(k) + "\n";
    // A slide normally keeps five old lines. Windows of five lines or fewer would have no room for
    // a new one if that were done blindly, so sizes on both sides of five are tried.
    for (const int window : {1, 2, 5, 6, 7}) {
        TextFile f;
        ASSERT_TRUE(f.open(make("w.dat", text).c_str(), window));
        // Starts at 1 because open() already stands on the first line.
        int count = 1;
        while (f.next_line() != 0) {
            ++count;
            ASSERT_STREQ(f.lines.items[f.line - f.base].c_str(), std::to_string(f.line).c_str());
        }
        EXPECT_EQ(count, 50) << window;
    }
}

// ---- locations

TEST(TextLoc, StartEndAndOtherFiles) {
    TextFile a, b;
    TextLoc x(&a, 3, 4, 3, 9);
    TextLoc y(&b, 7, 1, 8, 2);
    // A location in another file cannot extend this one, so its end stays at 3, 9. With z, in the
    // same file, the end moves to 6, 6.
    x.extend_to(y);
    EXPECT_EQ(x.end_line, 3);
    EXPECT_EQ(x.end_column, 9);
    TextLoc z(&a, 5, 1, 6, 6);
    x.extend_to(z);
    EXPECT_EQ(x.end_line, 6);
    EXPECT_EQ(x.end_column, 6);
    TextLoc w;
    // Copies only the file and the starting place. The end stays 0 until it is set separately.
    w.copy_start(y);
    EXPECT_EQ(w.file, &b);
    EXPECT_EQ(w.line, 7);
    EXPECT_EQ(w.end_line, 0);
    w.clear();
    EXPECT_EQ(w.file, nullptr);
    EXPECT_EQ(w.line, 0);
}

TEST(TextLoc, VectorGrowsAndReports) {
    LogCapture log;
    TextLocVector v;
    TextFile f;
    f.set_name("main.pde");
    for (int k = 1; k <= 20; ++k) v.append(TextLoc(&f, k, 1, k, 2));
    EXPECT_EQ(v.count, 20);
    EXPECT_GE(v.limit, 20);
    EXPECT_EQ(v[13].line, 13);
    // create() is refused on a vector that already holds items.
    EXPECT_THROW(v.create(1, 1), RTException);
    // Changing the limit keeps the items already stored.
    v.resize(3, 40);
    EXPECT_EQ(v.limit, 40);
    EXPECT_EQ(v[3].line, 3);
    MemoryFile out;
    TextLocVector::report(v[2], out.get());
    // An empty location has no file to name and no range to print, so its line is just the null
    // pointer.
    TextLocVector::report(TextLoc(), out.get());
    char expected[200];
    std::snprintf(expected, sizeof expected,
                  "TextFile=%p (L2,C1) to (L2,C2) main.pde\nTextFile=%p\n", static_cast<void*>(&f),
                  static_cast<void*>(nullptr));
    EXPECT_EQ(out.text(), expected);
    v.release();
    EXPECT_EQ(v.items, nullptr);
}

// ---- include nesting

class GroupTest : public TextFileTest {
protected:
    /// One line of text standing in for a file.
    static BStringVector& text_of(BStringVector& v, const char* line) {
        // Emptying the vector first lets one vector serve several files in turn. A file already
        // nested keeps its own text when the vector is refilled.
        v.release_all();
        v.append(line);
        return v;
    }
};

TEST_F(GroupTest, NestPopAndIncludeAgain) {
    const std::string main = make("main.pde", "main1\nmain2\n");
    const std::string inc = make("inc.pde", "inc1\ninc2\n");
    TextFileGroup g;
    ASSERT_TRUE(g.nest_file(main.c_str()));
    EXPECT_EQ(g.depth, 1);
    EXPECT_EQ(g.current_file->getc_plain(), 'm');
    ASSERT_TRUE(g.nest_file(inc.c_str()));
    // depth counts the levels now open, count the files loaded so far. Popping lowers only depth,
    // which is why the second include of inc.pde leaves count at 2.
    EXPECT_EQ(g.depth, 2);
    EXPECT_EQ(g.count, 2);
    EXPECT_EQ(g.current_file->getc_plain(), 'i');
    EXPECT_EQ(g.current_file->getc_plain(), 'n');
    EXPECT_TRUE(g.pop_file());
    EXPECT_EQ(g.current_file->getc_plain(), 'a');  // the includer goes on where it was
    ASSERT_TRUE(g.nest_file(inc.c_str()));         // loaded: rewound, not loaded again
    EXPECT_EQ(g.count, 2);
    EXPECT_EQ(g.current_file->line, 1);
    EXPECT_EQ(g.current_file->getc_plain(), 'i');
    EXPECT_TRUE(g.pop_file());
    // Popping the outermost level returns false, as there is no includer to go back to.
    EXPECT_FALSE(g.pop_file());
    EXPECT_FALSE(g.pop_file());  // never below the outermost level
    EXPECT_EQ(g.depth, 0);
}

TEST_F(GroupTest, UnreadableIncludeKeepsItsLevel) {
    TextFileGroup g;
    ASSERT_TRUE(g.nest_file(make("main.pde", "m\n").c_str()));
    EXPECT_FALSE(g.nest_file((dir_ + "/missing.pde").c_str()));
    // The level is opened even though the file could not be read, so a caller must pop after a
    // false result just as after a true one. No file is added.
    EXPECT_EQ(g.depth, 2);
    EXPECT_EQ(g.count, 1);
    EXPECT_TRUE(g.pop_file());
    EXPECT_EQ(g.current, 1);
}

TEST_F(GroupTest, FoldersAndDevicesAreNotIncluded) {
    TextFileGroup g;
    ASSERT_TRUE(g.nest_file(make("main.pde", "m\n").c_str()));
    // /dev/zero never ends, so the kind of file has to be checked before reading. A refusal here
    // still opens a level, which the loop pops.
    for (const std::string& name : {dir_, std::string("/dev/zero"), std::string("/dev/null")}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(g.nest_file(name.c_str()));
        EXPECT_EQ(g.count, 1);
        EXPECT_TRUE(g.pop_file());
    }
}

TEST_F(GroupTest, ReadingAnIncludeFailsAtItsDirective) {
    // The over-long line is met while the file is opened, or once the
    // window slides past its first lines while it is read.
    std::string later;
    for (int k = 1; k <= 10; ++k) later += "line\n";
    // One character more than a line may hold. The line is the eleventh, beyond a window of four,
    // so open() succeeds and the error arises only during reading.
    later += std::string(BString::max_length + 1, 'z') + "\n";
    struct Case {
        const char* label;
        std::string text;
        int window;
        int long_line;
    } cases[] = {{"first", std::string(BString::max_length + 1, 'y') + "\n", 65536, 1},
                 {"after_a_slide", later, 4, 11}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TextFile main;
        main.load_text("a\n  #INCLUDE 'inc.pde'\n");
        // The directive starts at column 3 after two blanks, and its eight characters end at
        // column 10.
        const TextLoc directive(&main, 2, 3, 2, 10);
        const std::string p = make("inc.pde", c.text);
        TextFile inc;
        // Set before open(), because the first case already fails there and the error takes its
        // place from this field.
        inc.included_at = directive;
        try {
            ASSERT_TRUE(inc.open(p.c_str(), c.window));
            while (inc.getc_plain() != 0) {
            }
            FAIL() << "no error";
        } catch (const RTException& e) {
            EXPECT_EQ(e.category, stop_parse);
            EXPECT_EQ(message_of(e), "Line too long (more than 65519 characters) at line " +
                                         std::to_string(c.long_line) + " of include file " + p);
            ASSERT_TRUE(e.location);
            // The error points to the directive in the including text, while the message names the
            // line within the included file.
            EXPECT_EQ(e.location->file, &main);
            EXPECT_EQ(e.location->line, 2);
            EXPECT_EQ(e.location->column, 3);
        }
    }
    // The main text keeps its own refusal, which names the file.
    const std::string p = make("main_long.pde", std::string(BString::max_length + 1, 'x'));
    TextFile f;
    try {
        f.open(p.c_str(), 65536);
        FAIL() << "no error";
    } catch (const RTException& e) {
        EXPECT_EQ(e.category, stop_exec);
        EXPECT_NE(message_of(e).find("Line too long (more than 65519 characters) in file " + p),
                  std::string::npos)
            << message_of(e);
        EXPECT_FALSE(e.location);
    }
}

TEST_F(GroupTest, IncludeReadFromItsDirectiveIsPlacedThere) {
    // Opened through the group, the directive's place travels with the file,
    // also when it is included again from another place.
    TextFileGroup g;
    BStringVector v;
    ASSERT_TRUE(g.nest_file("main.pde", &text_of(v, "main")));
    const TextLoc first(g.current_file, 1, 1, 1, 8);
    const std::string p = make("inc.pde", "inc\n");
    // A null line vector makes the group read the file from disk, and the third argument tells
    // where the directive is.
    ASSERT_TRUE(g.nest_file(p.c_str(), nullptr, &first));
    EXPECT_EQ(g.current_file->included_at.column, 1);
    ASSERT_TRUE(g.pop_file());
    const TextLoc second(g.files[1], 1, 3, 1, 8);
    // The file is already loaded and is not read again, but its included_at must still be
    // replaced, or errors would point to the first directive.
    ASSERT_TRUE(g.nest_file(p.c_str(), nullptr, &second));
    EXPECT_EQ(g.current_file->included_at.column, 3);
    EXPECT_EQ(g.current_file->included_at.file, g.files[1]);

    // A long line refused while the file is loaded leaves no file behind.
    ASSERT_TRUE(g.pop_file());
    const std::string bad = make("bad.pde", std::string(70000, 'b'));
    EXPECT_THROW(g.nest_file(bad.c_str(), nullptr, &second), RTException);
    // The exception comes before the new file is entered, so count still covers just main.pde and
    // inc.pde.
    EXPECT_EQ(g.count, 2);
}

TEST_F(GroupTest, EditorLinesAreReadFromTheirFirstLine) {
    TextFileGroup g;
    BStringVector v;
    ASSERT_TRUE(g.nest_file("main.pde", &text_of(v, "from the editor")));
    EXPECT_EQ(g.current_file->getc_plain(), 'f');
}

TEST_F(GroupTest, ResetRewindsAndListsTheMainFile) {
    TextFileGroup g;
    BStringVector v;
    g.nest_file("main.pde", &text_of(v, "top"));
    g.nest_file("inc.pde", &text_of(v, "inner"));
    MemoryFile out;
    g.reset(out.get());
    EXPECT_EQ(g.depth, 1);
    EXPECT_EQ(g.current, 1);
    EXPECT_EQ(out.text(), "    1| top\n");
    EXPECT_EQ(g.current_file->getc_plain(), 't');
}

TEST_F(GroupTest, IncludeOnTheChainIsAScriptError) {
    TextFileGroup g;
    BStringVector v;
    g.nest_file("main.pde", &text_of(v, "main"));
    g.nest_file("a.pde", &text_of(v, "a"));
    // Reading one character moves the position to column 2, where the error below is expected.
    g.current_file->getc_plain();
    try {
        g.nest_file("main.pde");
        FAIL() << "no error";
    } catch (const RTException& e) {
        EXPECT_EQ(e.category, stop_parse);
        EXPECT_EQ(message_of(e), "Recursive INCLUDE of file main.pde");
        ASSERT_TRUE(e.location);
        EXPECT_EQ(e.location->file, g.current_file);
        EXPECT_EQ(e.location->line, 1);
        EXPECT_EQ(e.location->column, 2);
    }
    // A recursive include opens no level, unlike an unreadable one, so there is nothing extra to
    // pop here.
    EXPECT_EQ(g.depth, 2);
    EXPECT_THROW(g.nest_file("a.pde"), RTException);  // including itself
}

TEST_F(GroupTest, AtMostOneHundredLevels) {
    TextFileGroup g;
    BStringVector v;
    // No level is popped, so depth and count both climb to 100 together.
    for (int k = 1; k <= TextFileGroup::max_depth; ++k) {
        const std::string name = "f" + std::to_string(k);
        ASSERT_TRUE(g.nest_file(name.c_str(), &text_of(v, "x")));
    }
    EXPECT_EQ(g.depth, 100);
    try {
        g.nest_file("one-more", &text_of(v, "x"));
        FAIL() << "no error";
    } catch (const RTException& e) {
        EXPECT_EQ(e.category, stop_parse);
        EXPECT_EQ(message_of(e), "INCLUDE files nested deeper than 100 levels");
    }
    // The refusal comes before anything changes: neither the level nor the file is added.
    EXPECT_EQ(g.depth, 100);
    EXPECT_EQ(g.count, 100);
}

TEST_F(GroupTest, AtMostOneHundredFiles) {
    TextFileGroup g;
    BStringVector v;
    g.nest_file("main", &text_of(v, "m"));
    for (int k = 2; k <= TextFileGroup::max_files; ++k) {
        const std::string name = "inc" + std::to_string(k);
        ASSERT_TRUE(g.nest_file(name.c_str(), &text_of(v, "x")));
        // Popping each time keeps depth at 2 or below, so the limit on files is met and not the
        // one on nesting.
        ASSERT_TRUE(g.pop_file());
    }
    EXPECT_EQ(g.count, 100);
    EXPECT_EQ(error_of([&] { g.nest_file("inc101", &text_of(v, "x")); }),
              "More than 100 INCLUDE files");
    // The name matches a file already held, so no new slot is needed even though all 100 are
    // taken.
    EXPECT_TRUE(g.nest_file("inc50"));  // a loaded file can still be included
    EXPECT_EQ(g.current_file->getc_plain(), 'x');
}

}  // namespace
