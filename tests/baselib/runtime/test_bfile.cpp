// Buffered file: line ends, byte order of typed values, buffer hand-off to the
// system, errors, and the mended cases (long lines, long strings, devices that
// stop taking bytes).
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "LogCapture.h"
#include "runtime/BFile.h"
#include "runtime/RTException.h"

namespace {

/// Records the system writes of disk files; optionally takes nothing or only
/// a few bytes per call.
struct WriteSpy {
    // Holds the size each call offered, noted before a refusal or the clipping below, so a test
    // sees what the buffer tried to hand over and not what was taken.
    static inline std::vector<size_t> sizes;
    static inline int refuse_next = 0;  ///< Calls that take nothing; -1 forever.
    static inline size_t max_per_call = 0;

    // Static, with static state, because the hook takes a plain function pointer and leaves no
    // place for an object. SetUp therefore has to reset the counters before each test.
    static ssize_t call(int fd, const void* data, size_t n) {
        sizes.push_back(n);
        if (refuse_next != 0) {
            // A negative count is not decremented, so -1 refuses without end, while 1 refuses a
            // single call and lets the next one through.
            if (refuse_next > 0) --refuse_next;
            // Zero means that nothing was taken but no error was raised, which is a different case
            // from the -1 of a failed write.
            return 0;
        }
        if (max_per_call != 0 && n > max_per_call) n = max_per_call;
        return ::write(fd, data, n);
    }
};

// Gives each test a folder of its own, a write spy in its neutral state and a log capture. Tests
// that count or limit system writes install the spy themselves.
class BFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/bfile_test_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        WriteSpy::sizes.clear();
        WriteSpy::refuse_next = 0;
        WriteSpy::max_per_call = 0;
    }
    void TearDown() override {
        // The hook is global to the process; left in place, it would send the writes of later
        // tests through the spy as well.
        set_bfile_write_call(nullptr);
        std::string command = "rm -rf '" + dir_ + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }
    std::string path(const char* name) const { return dir_ + "/" + name; }
    // Goes around BFile with plain stdio, so the reading tests do not depend on the writing side
    // being right. Binary mode keeps the line ends as given.
    std::string make(const char* name, const std::string& bytes) const {
        const std::string p = path(name);
        FILE* f = std::fopen(p.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        return p;
    }
    // A file that cannot be opened gives an empty string, the same result as an empty file.
    static std::string contents(const std::string& p) {
        std::string out;
        FILE* f = std::fopen(p.c_str(), "rb");
        if (!f) return out;
        // The int keeps EOF apart from the byte 0xFF, which would look the same in a signed char.
        for (int c; (c = std::fgetc(f)) != EOF;) out.push_back(static_cast<char>(c));
        std::fclose(f);
        return out;
    }
    /// Writes through a BFile and returns the bytes of the file.
    template <class F>
    std::string written(bool swapped, F body) {
        const std::string p = path("typed.bin");
        BFile f;
        // The same name is created again on each call, and the callers compare whole contents. A
        // 2-byte result after a 5-byte one thus also shows that create drops the old bytes.
        f.create(64, p.c_str());
        if (swapped) f.set_swap(1);
        body(f);
        // With 64 bytes of buffer, short values reach the disk no earlier than this close, so the
        // contents have to be read after it.
        f.close_write();
        return contents(p);
    }
    static std::string message_of(const RTException& e) {
        // An exception without a message text gives an empty string, since a std::string must not
        // be built from a null pointer.
        return e.message.get() ? e.message.get() : "";
    }

    std::string dir_;
    LogCapture log_;
};

// Reads until a read that began at the end of the file, and keeps that last empty line too. This
// is why the expected lists finish with an extra "". The line cap stops a reader that never
// reports the end from looping forever.
std::vector<std::string> read_all_lines(BFile& f, int max_lines = 20) {
    std::vector<std::string> out;
    BString s;
    for (int i = 0; i < max_lines; ++i) {
        const bool was_at_end = f.at_eof();
        f.read_line(s);
        // Built with the length, because lines with escaped raw bytes may hold NULs that would cut
        // a C string short.
        out.emplace_back(s.c_str(), s.length);
        if (was_at_end) break;
    }
    return out;
}

// Every buffer size puts the line ends (and the CR LF pair) at another place
// relative to a refill.
class LineEnds : public BFileTest, public ::testing::WithParamInterface<int> {};

TEST_P(LineEnds, EachKindEndsOneLine) {
    const std::string p = make("lines.txt", "ab\r\nc\rd\n\ne");
    BFile f;
    ASSERT_TRUE(f.open_read(GetParam(), p.c_str()));
    // CR LF, a lone CR and a lone LF each close one line, and the two LFs in a row give the empty
    // one. "e" has no line end, and the final "" is the read made at the end. The ten bytes are
    // also the position expected below.
    const std::vector<std::string> expected = {"ab", "c", "d", "", "e", ""};
    EXPECT_EQ(read_all_lines(f), expected);
    EXPECT_TRUE(f.at_eof());
    EXPECT_EQ(f.tell(), 10);
    f.close_read();
}

TEST_P(LineEnds, NulEndsALineAndCtrlZEndsTheFile) {
    // The explicit length carries the text past its embedded NUL.
    const std::string p = make("nul.txt", std::string("ab\0cd\n\x1Atail\n", 13));
    BFile f;
    ASSERT_TRUE(f.open_read(GetParam(), p.c_str()));
    // NUL closes "ab" and LF closes "cd". The first "" is the line cut off by Ctrl-Z, the second
    // the read made at the end; "tail" must not appear.
    const std::vector<std::string> expected = {"ab", "cd", "", ""};
    EXPECT_EQ(read_all_lines(f), expected);
    f.close_read();
}

TEST_P(LineEnds, EscapeKeepsEightRawBytes) {
    // The literal is split after \x1A because a, b, c and d are hex digits and would be drawn into
    // the escape. The eight raw bytes include LF, CR, NUL and Ctrl-Z, each of which would
    // otherwise end a line or the file.
    const std::string raw = std::string("\x1B", 1) + std::string(
                                                         "\n\r\0\x1A"
                                                         "abcd",
                                                         8);
    const std::string p = make("esc.txt", "x" + raw + "y\nz");
    BFile f;
    ASSERT_TRUE(f.open_read(GetParam(), p.c_str()));
    f.set_escape('\x1B');
    // The escape byte stays in the line together with its eight followers, so the first line is 11
    // bytes long: x, the escape, eight raw bytes and y.
    const std::vector<std::string> expected = {"x" + raw + "y", "z", ""};
    EXPECT_EQ(read_all_lines(f), expected);
    f.close_read();
}

// With size 1 each byte needs its own refill, so CR and LF are split as well; 32768 holds every
// one of these files whole.
INSTANTIATE_TEST_SUITE_P(BufferSizes, LineEnds, ::testing::Values(1, 2, 3, 4, 5, 32768));

TEST_F(BFileTest, GetcAtTheEndGivesZeroThenCtrlZ) {
    const std::string p = make("two.bin", "xy");
    BFile f;
    ASSERT_TRUE(f.open_read(32768, p.c_str()));
    EXPECT_EQ(f.getc(), 'x');
    EXPECT_EQ(f.getc(), 'y');
    // Reading the last byte does not yet mark the end. It takes one more getc, which finds nothing
    // and returns 0; from then on the result is 26, and the position stays at 2.
    EXPECT_FALSE(f.at_eof());
    EXPECT_EQ(f.getc(), 0);
    EXPECT_TRUE(f.at_eof());
    EXPECT_EQ(f.getc(), 26);
    EXPECT_EQ(f.getc(), 26);
    EXPECT_EQ(f.tell(), 2);
    f.close_read();
}

TEST_F(BFileTest, BlockReadAtTheEndZeroFills) {
    const std::string p = make("five.bin", "12345");
    BFile f;
    ASSERT_TRUE(f.open_read(2, p.c_str()));
    char out[8] = "zzzzzzz";
    // Asks for 7 of 5 bytes through a 2-byte buffer, so a single call has to join several refills
    // and return the short count.
    EXPECT_EQ(f.read(out, 7), 5);
    EXPECT_EQ(std::string(out, 5), "12345");
    EXPECT_EQ(out[5], 'z');  // the rest is left as it was
    EXPECT_TRUE(f.at_eof());
    // A read that begins at the end behaves differently from the short one above: it returns 0 and
    // clears the bytes asked for.
    EXPECT_EQ(f.read(out, 3), 0);
    EXPECT_EQ(std::string(out, 3), std::string(3, '\0'));
    f.close_read();
}

TEST_F(BFileTest, FullBufferGoesOutInOneWriteAndCloseWritesTheRest) {
    set_bfile_write_call(&WriteSpy::call);
    const std::string p = path("big.bin");
    std::string data(40000, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
    BFile f;
    ASSERT_TRUE(f.create(32768, p.c_str()));
    EXPECT_EQ(f.write(data.data(), 40000), 40000);
    // The 7232 bytes left over from 40000 - 32768 are still in the buffer here. tell already
    // counts them, so it reports the logical position and not that of the descriptor.
    EXPECT_EQ(WriteSpy::sizes, std::vector<size_t>{32768});
    EXPECT_EQ(f.tell(), 40000);
    f.close_write();
    EXPECT_EQ(WriteSpy::sizes, (std::vector<size_t>{32768, 7232}));
    EXPECT_EQ(contents(p), data);
    EXPECT_EQ(f.state, BFile::closed);
}

TEST_F(BFileTest, ShortSystemWritesLoseNothing) {
    set_bfile_write_call(&WriteSpy::call);
    // A full buffer of 4096 bytes now needs at least five system calls, and each has to go on
    // where the one before stopped.
    WriteSpy::max_per_call = 1000;
    const std::string p = path("short.bin");
    const std::string data(5000, 'q');
    BFile f;
    f.create(4096, p.c_str());
    f.write(data.data(), 5000);
    EXPECT_EQ(f.tell(), 5000);
    f.close_write();
    EXPECT_EQ(contents(p), data);
}

TEST_F(BFileTest, TypedValuesInMachineAndSwappedOrder) {
    // 1.0 is 0x3FF0000000000000. Swapped order puts the high byte first and machine order the low
    // byte first, so these expectations belong to a little-endian machine. The lengths are
    // explicit because the values contain NULs.
    EXPECT_EQ(written(true, [](BFile& f) { f.write_f64(1.0); }),
              std::string("\x3F\xF0\0\0\0\0\0\0", 8));
    EXPECT_EQ(written(false, [](BFile& f) { f.write_f64(1.0); }),
              std::string("\0\0\0\0\0\0\xF0\x3F", 8));
    // A counted string is a 16-bit length followed by its characters without a NUL. The swap turns
    // the length around but not the characters.
    EXPECT_EQ(written(false, [](BFile& f) { f.write_bstring(BString("abc")); }),
              std::string("\x03\0abc", 5));
    EXPECT_EQ(written(true, [](BFile& f) { f.write_bstring(BString("abc")); }), std::string("\0\x03"
                                                                                            "abc",
                                                                                            5));
    // A string without a buffer is written as a zero count.
    EXPECT_EQ(written(false, [](BFile& f) { f.write_bstring(BString()); }), std::string("\0\0", 2));
    EXPECT_EQ(written(true, [](BFile& f) { f.write_i32(0x01020304); }), "\x01\x02\x03\x04");
    EXPECT_EQ(written(true, [](BFile& f) { f.write_i16(-2); }), "\xFF\xFE");
    EXPECT_EQ(written(true, [](BFile& f) { f.write_f32(1.0f); }), std::string("\x3F\x80\0\0", 4));
    EXPECT_EQ(written(false, [](BFile& f) { f.write_cstring("hi"); }), std::string("\x02\0hi", 4));
}

TEST_F(BFileTest, TypedValuesReadBackInBothOrders) {
    for (const bool swapped : {false, true}) {
        const std::string p = path("round.bin");
        {
            BFile f;
            // Writing through 16 bytes and reading through 7 makes values straddle the buffers.
            // The double lies at offsets 10 to 17 and so crosses 16 when written and 14 when read.
            f.create(16, p.c_str());
            f.set_swap(swapped ? 1 : 0);
            f.write_u16(0xBEEF);
            f.write_i32(-123456789);
            f.write_f32(-2.5f);
            f.write_f64(3.141592653589793);
            f.write_bstring(BString("counted"));
            f.write_cstring("hello");
            f.close_write();
        }
        BFile f;
        ASSERT_TRUE(f.open_read(7, p.c_str()));
        f.set_swap(swapped ? 1 : 0);
        EXPECT_EQ(f.read_u16(), 0xBEEF);
        EXPECT_EQ(f.read_i32(), -123456789);
        EXPECT_EQ(f.read_f32(), -2.5f);
        EXPECT_EQ(f.read_f64(), 3.141592653589793);
        BString s;
        f.read_bstring(s);
        EXPECT_STREQ(s.c_str(), "counted");
        EXPECT_EQ(s.length, 7);
        char two[2];
        // Returns the full stored length, 5, though the array takes two characters and gets no
        // NUL. The other three are skipped, so the next read starts behind the string.
        EXPECT_EQ(f.read_cstring(two, 2), 5);
        EXPECT_EQ(std::string(two, 2), "he");
        EXPECT_EQ(f.getc(), 0);  // positioned after the string: at the end
        EXPECT_TRUE(f.at_eof());
        f.close_read();
    }
}

TEST_F(BFileTest, MissingFileIsNoError) {
    BFile f;
    // open_read answers a missing file with false and a text in error_text, while create throws in
    // the same situation.
    EXPECT_FALSE(f.open_read(32768, path("absent.txt").c_str()));
    EXPECT_STREQ(f.error_text.c_str(), "No such file or directory");
    EXPECT_EQ(f.state, BFile::closed);
    EXPECT_EQ(f.buffer, nullptr);
}

TEST_F(BFileTest, OnlyRegularFilesAreOpenedForReading) {
    // A folder would fail at the first read, /dev/zero never ends, a pipe
    // blocks; a link to a device is followed and refused too. A link to a
    // file is read.
    const std::string fifo = path("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);  // opening it to read would wait for a writer
    const std::string link = path("zero_link");
    ASSERT_EQ(symlink("/dev/zero", link.c_str()), 0);
    const std::string file_link = path("file_link");
    ASSERT_EQ(symlink(make("real.txt", "text\n").c_str(), file_link.c_str()), 0);
    struct Case {
        std::string path;
        const char* error;
    } cases[] = {{dir_, "Is a directory"},
                 {"/dev/zero", "Not a regular file"},
                 {"/dev/null", "Not a regular file"},
                 {fifo, "Not a regular file"},
                 {link, "Not a regular file"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        BFile f;
        EXPECT_FALSE(f.open_read(32768, c.path.c_str()));
        EXPECT_STREQ(f.error_text.c_str(), c.error);
        EXPECT_EQ(f.state, BFile::closed);
        // A refused file must leave neither a descriptor nor a buffer behind.
        EXPECT_EQ(f.fd, -1);
        EXPECT_EQ(f.buffer, nullptr);
    }
    BFile f;
    ASSERT_TRUE(f.open_read(32768, file_link.c_str()));
    BString line;
    f.read_line(line);
    EXPECT_STREQ(line.c_str(), "text");
    f.close_read();
}

TEST_F(BFileTest, SystemFailuresAreCategoryTwoWithOperationAndPath) {
    BFile f;
    const std::string p = path("no/such/dir/out.bin");
    try {
        f.create(32768, p.c_str());
        FAIL() << "no error";
    } catch (const RTException& e) {
        EXPECT_EQ(e.category, sys_err);
        EXPECT_EQ(e.error_number, ENOENT);
        // The message is the operation, the path and, on a second line, the system's text for the
        // error number.
        EXPECT_EQ(message_of(e), "Create: " + p + "\nNo such file or directory");
    }
    EXPECT_EQ(f.state, BFile::closed);
}

TEST_F(BFileTest, WrongStateIsRefused) {
    const std::string p = path("state.bin");
    BFile f;
    f.create(16, p.c_str());
    try {
        f.getc();
        FAIL() << "no error";
    } catch (const RTException& e) {
        EXPECT_EQ(e.category, stop_exec);
        // The number in the message is the state the file is in, here that of a file open for
        // writing.
        EXPECT_EQ(message_of(e), "Illegal file state (2)");
    }
    BString s;
    EXPECT_THROW(f.read_line(s), RTException);
    EXPECT_THROW(f.close_read(), RTException);
    EXPECT_THROW(f.create(16, p.c_str()), RTException);
    // The refused calls have left the file usable: it still closes normally and can be opened for
    // reading next.
    f.close_write();
    BFile r;
    ASSERT_TRUE(r.open_read(16, p.c_str()));
    EXPECT_THROW(r.write_u16(1), RTException);
    EXPECT_THROW(r.flush(), RTException);
    r.close_read();
    EXPECT_THROW(r.tell(), RTException);  // closed
}

TEST_F(BFileTest, SeekInBothDirections) {
    const std::string p = path("seek.bin");
    BFile w;
    w.create(8, p.c_str());
    w.write("0123456789", 10);
    // Ten bytes through a buffer of 8 leave some pending. They must go out before the position
    // moves, or "89" would land at offset 2.
    w.seek(2);
    w.write("ab", 2);
    EXPECT_EQ(w.tell(), 4);
    w.close_write();
    // Positions count from 0, and writing after a seek replaces bytes without cutting off what
    // follows.
    EXPECT_EQ(contents(p), "01ab456789");

    BFile r;
    ASSERT_TRUE(r.open_read(4, p.c_str()));
    char all[16];
    EXPECT_EQ(r.read(all, 16), 10);
    EXPECT_TRUE(r.at_eof());
    r.seek(20);  // past the end: stays at the end
    EXPECT_TRUE(r.at_eof());
    r.seek(7);  // back: reading resumes
    EXPECT_FALSE(r.at_eof());
    EXPECT_EQ(r.tell(), 7);
    EXPECT_EQ(r.getc(), '7');
    EXPECT_EQ(r.tell(), 8);
    r.seek(1);
    EXPECT_EQ(r.getc(), '1');
    // Offset 2 holds the 'a' written over the '2' above.
    EXPECT_EQ(r.getc(), 'a');
    r.close_read();
}

TEST_F(BFileTest, ArrayLineKeepsTheLastByteForOverflow) {
    const std::string p = make("arr.txt", "abcdef\r\nxy");
    BFile f;
    ASSERT_TRUE(f.open_read(3, p.c_str()));
    char out[3];
    EXPECT_EQ(f.read_line(out, 3), 3);
    // a and b fill the first two places, then c, d, e and f each overwrite the last one. The
    // result has no NUL and must be used with the returned count.
    EXPECT_EQ(std::string(out, 3), "abf");
    EXPECT_EQ(f.read_line(out, 3), 2);
    EXPECT_EQ(std::string(out, 2), "xy");
    EXPECT_TRUE(f.at_eof());
    EXPECT_EQ(f.read_line(out, 3), 0);
    f.close_read();
}

TEST_F(BFileTest, TakeMovesAnOpenFile) {
    const std::string p = make("take.txt", "one\ntwo\n");
    BFile a;
    ASSERT_TRUE(a.open_read(32768, p.c_str()));
    BString s;
    a.read_line(s);
    BFile b;
    // The whole file fits the buffer, so "two" has already been read in. The buffer and the
    // position in it have to move along with the descriptor, or b would miss the second line.
    b.take(a);
    EXPECT_EQ(a.state, BFile::closed);
    EXPECT_EQ(a.buffer, nullptr);
    EXPECT_STREQ(b.path.c_str(), p.c_str());
    b.read_line(s);
    EXPECT_STREQ(s.c_str(), "two");
    b.close_read();
}

TEST_F(BFileTest, DestructorFinishesAFileBeingWritten) {
    const std::string p = path("dtor.txt");
    {
        BFile f;
        f.create(32768, p.c_str());
        // Nothing calls close_write; the end of the block has to send the buffered line out before
        // the contents are read.
        f.write_line("kept");
    }
    EXPECT_EQ(contents(p), "kept\n");
}

// ---- mended cases

TEST_F(BFileTest, LineLongerThanAStringIsAnErrorNamingTheFile) {
    const std::string p = make("long.txt", std::string(70000, 'x') + "\nshort\n");
    BFile f;
    ASSERT_TRUE(f.open_read(32768, p.c_str()));
    BString s;
    try {
        f.read_line(s);
        FAIL() << "no error";
    } catch (const RTException& e) {
        EXPECT_EQ(e.category, stop_exec);
        EXPECT_NE(message_of(e).find(p), std::string::npos) << message_of(e);
    }
    // The throw must leave the string within its own limits, and the file open so that close_read
    // still works.
    EXPECT_LE(s.length, BString::max_length);
    f.close_read();

    // The longest line a string holds is still read whole.
    const std::string q = make("max.txt", std::string(BString::max_length, 'y') + "\n");
    ASSERT_TRUE(f.open_read(32768, q.c_str()));
    f.read_line(s);
    EXPECT_EQ(s.length, BString::max_length);
    f.close_read();
}

TEST_F(BFileTest, CutLongLinesLeavesTheReportToTheCaller) {
    // Over-long in one buffered run, and over-long by the escape's raw bytes.
    struct Case {
        const char* label;
        std::string text;
        // Here the plain run fits and the escape overruns: max - 4 characters, the escape byte and
        // 8 raw bytes make max + 5. The literal is split because the digits would otherwise join
        // \x01.
        char escape;
    } cases[] = {{"plain", std::string(70000, 'x') + "\nshort\n", 0},
                 {"escaped", std::string(BString::max_length - 4, 'e') + "\x01" + "12345678\n", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string p = make("cut.txt", c.text);
        BFile f;
        ASSERT_TRUE(f.open_read(4096, p.c_str()));
        f.set_escape(c.escape);
        // With this set, read_line raises no error for an over-long line; it cuts the line and
        // sets long_line for the caller to look at.
        f.cut_long_lines = true;
        BString s;
        f.read_line(s);
        EXPECT_TRUE(f.long_line);
        EXPECT_LE(s.length, BString::max_length);
        f.close_read();
    }
    // A line that fits clears the mark.
    const std::string q = make("fits.txt", std::string(BString::max_length, 'y') + "\nz\n");
    BFile f;
    ASSERT_TRUE(f.open_read(4096, q.c_str()));
    f.cut_long_lines = true;
    // Set by hand so that the check below proves read_line clears it and does not merely leave it
    // alone.
    f.long_line = true;
    BString s;
    f.read_line(s);
    EXPECT_FALSE(f.long_line);
    EXPECT_EQ(s.length, BString::max_length);
    f.close_read();
}

TEST_F(BFileTest, LongTextLineIsWrittenWhole) {
    // Far longer than the 64-byte buffer that written() uses, so the line goes out in many pieces.
    const std::string text(40000, 'L');
    EXPECT_EQ(written(false, [&](BFile& f) { f.write_line(text.c_str()); }), text + "\n");
}

TEST_F(BFileTest, CountedStringBeyondSixteenBitsIsRefused) {
    const std::string text(70000, 'C');
    const std::string out = written(false, [&](BFile& f) {
        // 70000 does not fit a 16-bit count. The refusal has to come before any byte is written,
        // which the file shows by holding nothing but the count and text of "ok".
        EXPECT_THROW(f.write_cstring(text.c_str()), RTException);
        f.write_cstring("ok");
    });
    EXPECT_EQ(out, std::string("\x02\0ok", 4));
}

TEST_F(BFileTest, DeviceTakingNothingOnceLosesNoData) {
    set_bfile_write_call(&WriteSpy::call);
    WriteSpy::refuse_next = 1;
    const std::string p = path("full.bin");
    const std::string data(100, 'd');
    BFile f;
    f.create(64, p.c_str());
    // Filling the buffer exactly still succeeds. The refusal shows when the next byte needs room,
    // and the putc uses it up, so the close gets its bytes through.
    EXPECT_EQ(f.write(data.data(), 64), 64);
    EXPECT_EQ(f.putc('!'), 0);  // the device takes nothing: the buffer is not overwritten
    EXPECT_EQ(f.state, BFile::full);
    EXPECT_THROW(f.write(data.data(), 1), RTException);  // a full file takes nothing more
    f.close_write();                                     // the device takes bytes again
    EXPECT_EQ(contents(p), data.substr(0, 64));

    // The same through a block write that finds the buffer full.
    WriteSpy::refuse_next = 1;
    BFile g;
    g.create(64, p.c_str());
    // Returns the 64 bytes taken into the buffer; the other 36 are not stored, and the caller
    // learns this from the count.
    EXPECT_EQ(g.write(data.data(), 100), 64);
    EXPECT_EQ(g.state, BFile::full);
    g.close_write();
    EXPECT_EQ(contents(p), data.substr(0, 64));
}

TEST_F(BFileTest, DeviceTakingNothingIsReportedByTheCloseAndTheDescriptorIsClosed) {
    set_bfile_write_call(&WriteSpy::call);
    WriteSpy::refuse_next = -1;
    const std::string p = path("dead.bin");
    BFile f;
    f.create(64, p.c_str());
    // Kept aside so that the descriptor can still be tested after the close.
    const int fd = f.fd;
    f.write(std::string(100, 'z').data(), 100);
    EXPECT_EQ(f.state, BFile::full);
    try {
        f.close_write();
        FAIL() << "no error";
    } catch (const RTException& e) {
        EXPECT_EQ(e.category, sys_err);
        // rfind with position 0 matches at the start only, so this checks that the message begins
        // with the operation and the path.
        EXPECT_EQ(message_of(e).rfind("Close: " + p, 0), 0u) << message_of(e);
    }
    EXPECT_EQ(f.state, BFile::closed);
    EXPECT_EQ(f.buffer, nullptr);
    errno = 0;
    // fcntl fails with EBADF on a descriptor that is not open, which proves that the failed close
    // has still given it back.
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);
    EXPECT_EQ(errno, EBADF);
}

}  // namespace
