#pragma once
/// Script and data text held as lines, with a character reader that keeps the
/// line and column, gives characters back, writes a numbered listing and
/// decodes coded sections; and the group of files one script includes.

#include <cstdint>
#include <cstdio>
#include <string>

#include "runtime/BFile.h"
#include "runtime/BString.h"
#include "runtime/BStringVector.h"
#include "runtime/TextLoc.h"

class BigInt;

/// The lines of one text file and a reader over them. Files up to the line
/// limit are held whole; longer ones in a window that slides forward keeping
/// its last 5 lines. Line k of `lines` is line `base` + k of the file.
class TextFile {
public:
    static constexpr int default_buffer_size = 32768;
    /// Lines a sliding window keeps when it moves on.
    static constexpr int window_overlap = 5;

    uint32_t code_word = 0;  ///< Decoder: mask word from the section header.
    int32_t buffer_size = default_buffer_size;
    int32_t code_power = 0;    ///< Decoder: power of the simple form.
    int32_t code_modulus = 0;  ///< Decoder: modulus of the simple form.
    BString path;
    int32_t column = 1;  ///< Column (1-based) of the next character of the current line.
    int32_t line = 0;    ///< Current line; 0 before the first.
    int32_t base = 0;    ///< Line number just before the first line held.
    int32_t last = 0;    ///< Number of the last line read from the file.
    /// Lines of the whole text, trailing empty lines included, once its end
    /// has been read; places the end of a text that holds no character.
    int32_t file_lines = 0;
    BStringVector lines;
    BFile input;
    BFile output;
    bool loaded = true;
    bool more = false;  ///< The input is open and holds lines not read yet.
    bool decoding = false;
    bool block_mode = false;
    /// A data file read for the script (a table): the console report of a
    /// script error placed in it names the file before the place.
    bool named_in_errors = false;
    /// Line and column of the first NUL byte read from the file (0: none).
    /// The byte ends its line: a reader of text that may hold none refuses
    /// the file there.
    int32_t nul_line = 0;
    int32_t nul_column = 0;
    BString pushback;          ///< Characters given back; the last one is read first.
    BString decoded_pushback;  ///< Decoded characters waiting to be read.
    FILE* listing = nullptr;   ///< Not owned. Receives "%5d| %s\n" per line reached.
    /// For an include file, the directive that opened it (its file not owned);
    /// no file for a main text. A line too long to hold, or a failed read, of
    /// an include file is a script error placed there and naming this file.
    TextLoc included_at;
    BigInt* block_exponent = nullptr;  ///< Owned. Decoder, block form only.
    BigInt* block_modulus = nullptr;   ///< Owned.
    BigInt* block_value = nullptr;     ///< Owned.
    BigInt* block_result = nullptr;    ///< Owned.

    TextFile() = default;
    TextFile(const TextFile&) = delete;
    TextFile& operator=(const TextFile&) = delete;
    ~TextFile() { destruct(); }

    /// Closes the input and releases texts, files, lines and decoder numbers.
    void destruct();
    void set_buffer_size(int n) { buffer_size = n; }
    /// The input's escape byte: a line keeps it and the 8 bytes after it whole.
    void set_escape(char ch) { input.set_escape(ch); }
    void set_listing(FILE* stream) { listing = stream; }

    /// Loads up to max_lines lines (more by sliding), drops trailing empty
    /// lines of a fully read file and moves to line 1. False when the file
    /// cannot be opened (`input.error_text` says why).
    bool open(const char* file_path, int max_lines);
    /// Takes a copy of the given lines in place of a file; positioned before
    /// line 1.
    bool load_lines(const char* file_path, const BStringVector& source);
    /// Takes its lines from a text in memory and moves to line 1.
    void load_text(const char* text);
    /// A name without lines.
    bool set_name(const char* file_path);
    /// Releases the lines and closes a still-open input.
    void clear();

    /// Writes the lines held to `path`, each followed by LF.
    void write();
    void write_as(const char* file_path);

    /// Back to the first line held; both pushbacks emptied, decoding left.
    void rewind();
    /// Moves to the start of the next line; its index in `lines`, 0 at the end.
    int next_line();

    /// Next character; each line with characters ends with one LF, empty lines
    /// give nothing; 0 at the end of the text.
    int getc_plain();
    /// Gives a character back (to the decoded characters while decoding).
    void ungetc(int ch);
    void unget_plain(int ch);
    int getc_nonblank();
    /// Digits starting with `first`; the first other character is given back.
    uint32_t read_number(int first, bool hexadecimal);
    /// The reader of the tokenizers: plain text, or decoded text inside a
    /// coded section.
    int getc() { return decoding ? getc_decoded() : getc_plain(); }

    /// Position of the next character (characters given back are unread).
    void location(TextLoc& where);
    void set_start(TextLoc& where);
    void set_end(TextLoc& where);
    /// Characters given back and not read again.
    int pending() const { return pushback.length + decoded_pushback.length; }

    /// Moves to a line held; "SEEK outside buffer." otherwise.
    void seek(int line_no, int column_no);
    /// A copy of a line held.
    void extract(BString& out, int line_no);
    void replace(int line_no, const BString& text);
    /// The text a location covers (end line clamped into the held lines).
    void text(BString& out, TextLoc& where);

    /// Reads the coded section's header and starts decoding (see CodedText.h).
    void begin_decode(int power, int modulus, const char* exponent_hex, const char* modulus_hex);
    /// Leaves decoding and drops undelivered decoded characters.
    void end_decode();

    /// True when line_no is among the lines held.
    bool holds(int line_no) const { return line_no > base && line_no <= base + lines.count; }

private:
    int getc_decoded();
    /// Reads lines into `lines` from index `from` until max_lines are held or
    /// the input ends; returns the count held.
    int read_lines(int from, int max_lines, int step);
    /// Reads one line into `lines.items[k]` (line `base` + k of the file).
    void read_one_line(int k);
    /// The include file's refusal, placed at its directive.
    [[noreturn]] void include_error(const std::string& message);
    void slide_window();
    /// Drops empty lines at the end of a fully read text.
    void drop_trailing_empty();
    void free_decoder();
    /// The string of a line held (index `line_no` - `base`).
    BString& held(int line_no) { return lines.items[line_no - base]; }

    int line_limit_ = 0;  ///< Capacity the window may use.
};

/// The files of one script: the main file and the files it includes, with the
/// stack of include levels. At most 100 files and 100 levels; a file already
/// on the include chain is a script error, not a loop.
class TextFileGroup {
public:
    static constexpr int max_files = 100;
    static constexpr int max_depth = 100;
    static constexpr int line_limit = 65536;

    int32_t depth = 0;                    ///< Open include levels.
    int32_t count = 0;                    ///< Files loaded.
    int32_t current = 0;                  ///< Index of the current file.
    int32_t saved[max_depth + 1] = {};    ///< The including file's index for each level.
    TextFile* files[max_files + 1] = {};  ///< Owned. Entries 1..`count`.
    TextFile* current_file = nullptr;     ///< Not owned.

    TextFileGroup() = default;
    TextFileGroup(const TextFileGroup&) = delete;
    TextFileGroup& operator=(const TextFileGroup&) = delete;
    ~TextFileGroup() { destruct(); }

    /// Destroys every file, last first.
    void destruct();
    /// Rewinds every file, makes file 1 current at depth 1 with the listing.
    void reset(FILE* listing_stream);
    /// Enters an include level and makes the named file current (read from
    /// its first line). With `source`, its lines stand in for the file on disk.
    /// `directive` is the place of the INCLUDE that names the file, where the
    /// errors of reading it are placed; none for the main script.
    /// False when the file cannot be read; the level stays entered.
    bool nest_file(const char* file_path, const BStringVector* source = nullptr,
                   const TextLoc* directive = nullptr);
    /// Leaves an include level; false at the outermost level.
    bool pop_file();
};
