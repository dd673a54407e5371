/*
 * Holds a text as numbered lines, reads it character by character and keeps the stack of files
 * that include one another. Loading fills `lines`; `getc_plain` takes given-back characters first,
 * then the current line, and calls `next_line`, which slides the window when the held lines run
 * out and input remains. Line numbers count from the start of the file, so `base` must move
 * together with the strings. `TextFileGroup` switches files by index, and since each file keeps
 * its own place, an including file goes on where it stopped.
 */
#include "runtime/TextFile.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "runtime/ErrorEntries.h"
#include "runtime/ParseError.h"
#include "runtime/RTException.h"
#include "runtime/TextFormat.h"
#include "runtime/TraceStack.h"

namespace {

uint16_t to_u16(int v) {
    return static_cast<uint16_t>(std::clamp(v, 0, 65535));
}

void swap_strings(BString& a, BString& b) {
    BString t;
    t.take(a);
    a.take(b);
    b.take(t);
}

/// Column of the next character; on a line never before column 1, however
/// many characters were given back (see `TextLoc::mark_start`).
int next_column(int column, int pending, int line) {
    // Column 5 with two characters pending gives 3. Just after a line change, column 1 with one
    // pending gives 0, which is raised to 1.
    const int next = column - pending;
    return line > 0 ? std::max(next, 1) : next;
}

void empty(BString& s) {
    s.length = 0;
    if (s.text) s.text[0] = '\0';
}

}  // namespace

// ---------------------------------------------------------------- life cycle

void TextFile::destruct() {
    TRACE("TextFile::destruct");
    if (input.state == BFile::reading || input.state == BFile::at_end) input.close_read();
    loaded = false;
    more = false;
    path.release();
    pushback.release();
    decoded_pushback.release();
    input.error_text.release();
    input.path.release();
    // This runs from the destructor, where an escaping exception would end the program.
    try {
        output.close_write();
    } catch (const RTException&) {
        // Already logged; destroying must go on.
    }
    output.path.release();
    output.error_text.release();
    lines.release_all();
    free_decoder();
    decoding = false;
}

// Leaves `path`, `listing` and `included_at` alone. `nest_file` sets `included_at` before `open`,
// which starts with this call and still needs it to place read errors.
void TextFile::clear() {
    lines.release_all();
    if (input.state == BFile::reading || input.state == BFile::at_end) input.close_read();
    loaded = false;
    more = false;
    column = 1;
    line = 0;
    base = 0;
    last = 0;
    file_lines = 0;
    nul_line = nul_column = 0;
    empty(pushback);
    end_decode();
}

bool TextFile::open(const char* file_path, int max_lines) {
    TRACE("TextFile::open");
    clear();
    path.assign(file_path);
    if (max_lines < 1) max_lines = 1;
    line_limit_ = max_lines;
    bool opened = false;
    try {
        opened = input.open_read(buffer_size, path.c_str());
    } catch (const RTException& e) {
        if (!included_at.file || e.category != sys_err) throw;
        include_error(std::string("Include file could not be read\n") + e.message.get());
    }
    if (!opened) return false;
    input.cut_long_lines = included_at.file != nullptr;
    // About 30 bytes a line, so the array rarely grows.
    const int64_t guess = input.file_size / 30;
    // A file of 60000 bytes gives an estimate of 2000 lines and a step of 400; a tiny one gives
    // 100 and 100. `max_lines` caps the estimate even below 100.
    const int estimate =
        static_cast<int>(std::min<int64_t>(std::max<int64_t>(guess, 100), max_lines));
    const int step = std::max(100, estimate / 5);
    lines.create(0, estimate);
    const int held_count = read_lines(1, max_lines, step);
    last = held_count;
    more = !input.at_eof();
    if (!more) {
        input.close_read();
        drop_trailing_empty();
    }
    loaded = true;
    // A file with nothing but empty lines leaves `line` at 0, and `open` still returns true.
    next_line();
    return true;
}

// `max_lines` bounds the index, not the number of lines read: `from` 6 with a bound of 100 adds up
// to 95 lines behind the 5 kept.
int TextFile::read_lines(int from, int max_lines, int step) {
    int k = from - 1;
    while (!input.at_eof() && k < max_lines) {
        if (k + 1 > lines.limit) lines.resize(k, std::min(lines.limit + step, max_lines));
        read_one_line(k + 1);
        // The empty string read at the end is no line of the file.
        if (input.at_eof() && lines.items[k + 1].length == 0) break;
        // Kept current: growing the vector moves only strings 1..count.
        lines.count = ++k;
    }
    lines.count = k;
    return k;
}

void TextFile::read_one_line(int k) {
    try {
        input.read_line(lines.items[k]);
    } catch (const RTException& e) {
        if (!included_at.file || e.category != sys_err) throw;
        include_error(std::string("Include file could not be read\n") + e.message.get());
    }
    if (input.long_line) {
        include_error(
            format_string("Line too long (more than %d characters) at line %d of include file %s",
                          BString::max_length, base + k, path.c_str()));
    }
    BString& text = lines.items[k];
    // Just the first NUL is recorded. If it follows `abc`, the column is 4.
    if (input.nul_ended && nul_line == 0) {
        nul_line = base + k;
        nul_column = text.length + 1;
    }
    // Editors may begin a UTF-8 text with a byte-order mark: it is no part
    // of the text.

    if (base + k == 1 && text.length >= 3 && std::memcmp(text.text, "\xEF\xBB\xBF", 3) == 0) {
        // Copied out first, because the source lies inside the string being assigned.
        const std::string rest(text.text + 3, static_cast<size_t>(text.length - 3));
        if (rest.empty())
            text.assign("");
        else
            text.assign(rest.data(), static_cast<int>(rest.size()));
    }
}

void TextFile::include_error(const std::string& message) {
    Parse_Error(included_at, message.c_str());
}

void TextFile::drop_trailing_empty() {
    // Only a text whose input has ended has an end: dropping lines at a window
    // boundary would shift the numbers of every later line.
    int n = lines.count;
    // Counted before the empty lines go: of 10 lines with the last 3 empty, `file_lines` is 10
    // while `last` becomes 7.
    file_lines = base + n;
    while (n > 0 && lines.items[n].length == 0) --n;
    lines.count = n;
    last = base + n;
}

void TextFile::slide_window() {
    const int n = lines.count;
    const int keep = std::max(0, std::min({window_overlap, n, line_limit_ - 1}));
    // With 100 lines held and 5 kept, strings 96 to 100 move to 1 to 5. The ascending order
    // matters when the ranges overlap: with 6 held, string 1 is passed along step by step to index
    // 6.
    for (int j = 1; j <= keep; ++j) swap_strings(lines.items[j], lines.items[n - keep + j]);
    base = last - keep;
    const int capacity = std::max(lines.limit, keep + 1);
    const int held_count = read_lines(keep + 1, capacity, 100);
    last = base + held_count;
    more = !input.at_eof();
    if (!more) {
        input.close_read();
        drop_trailing_empty();
    }
}

// `source` must not be this object's own `lines`, which `clear` releases before the copy. `last`
// stays 0 until `rewind` sets it, and with `more` false the window does not slide.
bool TextFile::load_lines(const char* file_path, const BStringVector& source) {
    clear();
    path.assign(file_path);
    lines.copy(source);
    file_lines = lines.count;
    loaded = true;
    return true;
}

void TextFile::load_text(const char* text) {
    clear();
    int k = 0;
    if (text) {
        int p = 1;
        while (text[p - 1] != '\0') {
            // The added 10 lets the array grow from a limit of 0; a limit of 10 then asks for 22.
            if (k + 1 > lines.limit) lines.resize(k, lines.limit * 5 / 4 + 10);
            p = lines.items[k + 1].take_line(text, p);
            lines.count = ++k;
        }
    }
    last = k;
    file_lines = k;
    loaded = true;
    next_line();
}

bool TextFile::set_name(const char* file_path) {
    clear();
    path.assign(file_path);
    loaded = true;
    return true;
}

void TextFile::write() {
    TRACE("TextFile::write");
    output.create(buffer_size, path.c_str());
    // Just the lines held are written, so a file read through a window yields its current window.
    for (int k = 1; k <= lines.count && output.state == BFile::writing; ++k) {
        output.write_line(lines.items[k]);
    }
    output.close_write();
}

void TextFile::write_as(const char* file_path) {
    path.assign(file_path);
    write();
}

// ---------------------------------------------------------------- reading

void TextFile::rewind() {
    line = base;
    last = base + lines.count;
    empty(pushback);
    end_decode();
    next_line();
}

int TextFile::next_line() {
    // Loops because a slide may bring nothing but empty lines, dropped again at the end of the
    // input. Returning 0 leaves `line` and `column` as they are.
    while (line - base >= lines.count) {
        if (!more) return 0;
        slide_window();
    }
    column = 1;
    ++line;
    if (listing) {
        std::fprintf(listing, "%5d| %s\n", line, held(line).c_str());
        std::fflush(listing);
    }
    return line - base;
}

int TextFile::getc_plain() {
    if (pushback.length > 0) return pushback.pop_char();
    if (line <= base) return 0;
    for (;;) {
        // Reaching the end of the input may have dropped the current line itself as a trailing
        // empty one, so the index is checked before `held` uses it.
        if (line - base > lines.count) return 0;
        const BString& current = held(line);
        // For `ab`, columns 1 and 2 give the letters, 3 gives the LF and 4 moves to the next line.
        if (current.length > 0 && column == current.length + 1) {
            ++column;
            return '\n';
        }
        if (column > current.length) {
            if (next_line() == 0) return 0;
            continue;
        }
        return static_cast<unsigned char>(current.text[column++ - 1]);
    }
}

void TextFile::ungetc(int ch) {
    if (decoding) {
        decoded_pushback.push_char(static_cast<char>(ch));
    } else {
        pushback.push_char(static_cast<char>(ch));
    }
}

void TextFile::unget_plain(int ch) {
    pushback.push_char(static_cast<char>(ch));
}

int TextFile::getc_nonblank() {
    int c;
    do {
        c = getc_plain();
    } while (c != 0 && std::isspace(c));
    return c;
}

// A `first` that is no digit yields 0 and is given back. Hexadecimal `1Fg` gives 1 * 16 + 15 = 31
// and gives back the g. Values beyond 32 bits wrap.
uint32_t TextFile::read_number(int first, bool hexadecimal) {
    const uint32_t radix = hexadecimal ? 16 : 10;
    auto digit = [hexadecimal](int c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (!hexadecimal) return -1;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    uint32_t value = 0;
    int c = first;
    for (int d; (d = digit(c)) >= 0; c = getc_plain())
        value = value * radix + static_cast<uint32_t>(d);
    // The end of the text is not given back: it would count as a pending character.
    if (c != 0) unget_plain(c);
    return value;
}

// ---------------------------------------------------------------- positions

void TextFile::location(TextLoc& where) {
    // Start and end get the same place, so the span covers one character: `text` counts the end
    // column as included.
    set_start(where);
    set_end(where);
}

void TextFile::set_start(TextLoc& where) {
    where.file = this;
    where.column = to_u16(next_column(column, pending(), line));
    where.line = to_u16(line);
}

void TextFile::set_end(TextLoc& where) {
    where.file = this;
    where.end_column = to_u16(next_column(column, pending(), line));
    where.end_line = to_u16(line);
}

void TextFile::seek(int line_no, int column_no) {
    if (!holds(line_no)) uncle("SEEK outside buffer.");
    line = line_no;
    // The column has no upper bound here; beyond the line's LF, `getc_plain` simply goes on to the
    // next line.
    column = std::max(1, column_no);
}

void TextFile::extract(BString& out, int line_no) {
    if (decoding) uncle("Can\t EXTRACT from encrypted text");
    if (!holds(line_no)) uncle("EXTRACT outside buffer.");
    out.assign(held(line_no));
}

void TextFile::replace(int line_no, const BString& text) {
    if (decoding) uncle("Can\t REPLACE in encrypted text");
    if (!holds(line_no)) uncle("REPLACE outside buffer.");
    held(line_no).assign(text);
}

void TextFile::text(BString& out, TextLoc& where) {
    out.assign("");
    if (lines.count == 0) return;
    const int first_held = base + 1;
    const int last_held = base + lines.count;
    // The clamped end line is also written back to `where`, so the caller's location changes.
    const int end_line = std::clamp(static_cast<int>(where.end_line), first_held, last_held);
    where.end_line = to_u16(end_line);
    int l = where.line;
    int c = std::max(1, static_cast<int>(where.column));
    if (l < first_held) {
        // The start has slid out of the window: quote from the first line held.
        l = first_held;
        c = 1;
    }
    if (l > end_line) return;
    std::string quoted;
    // A span crosses line ends as one blank, and never leaves the lines held.
    while ((l < end_line || (l == end_line && c <= where.end_column)) &&
           quoted.size() < static_cast<size_t>(BString::max_length)) {
        const BString& s = held(l);
        if (c <= s.length) {
            quoted.push_back(s.text[c - 1]);
            ++c;
        } else {
            // From column 2 of `ab` to column 1 of a following `cd`, the quote is `b c`. An end
            // column past the last line's text adds one blank, then `l` passes `end_line` and the
            // loop ends.
            quoted.push_back(' ');
            ++l;
            c = 1;
        }
    }
    out.assign(quoted.data(), static_cast<int>(quoted.size()));
}

// ---------------------------------------------------------------- group

void TextFileGroup::destruct() {
    TRACE("TextFileGroup::destruct");
    for (int k = count; k >= 1; --k) {
        delete files[k];
        files[k] = nullptr;
    }
    count = 0;
    depth = 0;
    current = 0;
    current_file = nullptr;
}

void TextFileGroup::reset(FILE* listing_stream) {
    TRACE("TextFileGroup::reset");
    if (count == 0) return;
    // The listing is set first so that line 1, reached by the rewind, is listed.
    files[1]->set_listing(listing_stream);
    for (int k = 1; k <= count; ++k) files[k]->rewind();
    current = 1;
    current_file = files[1];
    depth = 1;
}

bool TextFileGroup::nest_file(const char* file_path, const BStringVector* source,
                              const TextLoc* directive) {
    TRACE("TextFileGroup::nest_file");
    const BString name(file_path);
    int found = 0;
    for (int k = 1; k <= count && found == 0; ++k) {
        if (files[k]->path.compare(name) == 0) found = k;
    }
    TextLoc here;
    if (current_file) current_file->location(here);
    char message[400];
    if (depth >= max_depth) {
        std::snprintf(message, sizeof message, "INCLUDE files nested deeper than %d levels",
                      max_depth);
        Parse_Error(here, message);
    }
    if (found != 0) {
        // The chain is `current` plus `saved[1]` to `saved[depth - 1]`. If file 1 includes 2 and 2
        // includes 3, depth is 3 and `saved` holds 1 and 2, so naming 1 again is refused. A file
        // already left is off the chain and may be entered again.
        bool on_chain = found == current;
        for (int k = 1; k < depth && !on_chain; ++k) on_chain = saved[k] == found;
        if (on_chain) {
            std::snprintf(message, sizeof message, "Recursive INCLUDE of file %.300s",
                          name.c_str());
            Parse_Error(here, message);
        }
    } else if (count >= max_files) {
        std::snprintf(message, sizeof message, "More than %d INCLUDE files", max_files);
        Parse_Error(here, message);
    }
    // The level is entered before the file is read. If reading fails, `current` still names the
    // including file, and a later `pop_file` restores that same index.
    saved[depth] = current;
    ++depth;
    if (found != 0) {
        current = found;
        current_file = files[found];
        current_file->included_at = directive ? *directive : TextLoc();
        current_file->rewind();
        return true;
    }
    // Held until it is entered: reading it may end in a script error.
    auto file = std::make_unique<TextFile>();
    // Must be set before `open`, which decides by `included_at.file` whether a failed read or a
    // long line becomes a script error at the directive.
    if (directive) file->included_at = *directive;
    bool ok;
    if (source) {
        ok = file->load_lines(file_path, *source);
        // Read like a file from disk: from its first line.
        if (ok) file->rewind();
    } else {
        ok = file->open(file_path, line_limit);
    }
    if (!ok) return false;
    // Counted just after a successful load, so a file that failed takes no index.
    files[++count] = file.release();
    current = count;
    current_file = files[count];
    return true;
}

bool TextFileGroup::pop_file() {
    TRACE("TextFileGroup::pop_file");
    if (depth <= 0) return false;
    --depth;
    // Leaving the outermost level keeps `current` and `current_file`, as there is no including
    // file to return to.
    if (depth == 0) return false;
    current = saved[depth];
    current_file = current > 0 ? files[current] : nullptr;
    return true;
}
