/*
 * Records spans of script text and keeps them in a 1-based array. mark_start and mark_end sample
 * the file reader's present line and column, so each must run right after the character it is to
 * mark has been read. Numbers too large for 16 bits stick at 65535 instead of wrapping. The array
 * gets its storage on the first create, resize or append, and release returns it to the empty
 * state, ready for reuse.
 */
#include "runtime/TextLoc.h"

#include <algorithm>

#include "runtime/BString.h"
#include "runtime/ErrorEntries.h"
#include "runtime/TextFile.h"
#include "runtime/TraceStack.h"

namespace {

uint16_t to_u16(int v) {
    return static_cast<uint16_t>(std::clamp(v, 0, 65535));
}

/// Column of the character the file's reader returned last. Characters given
/// back across a line end, or decoded characters still waiting, can put the
/// count before the line's start: a place on a line is never before column 1.
uint16_t last_read_column(const TextFile& file) {
    // With column 8 and 2 characters pending the result is 5. Column 1 with none pending gives 0,
    // which is raised to 1 on a real line but kept while the line is still 0.
    const int column = file.column - 1 - file.pending();
    return to_u16(file.line > 0 ? std::max(column, 1) : column);
}

}  // namespace

TextLoc::TextLoc(TextFile* where, int line_no, int column_no, int end_line_no, int end_column_no)
    : file(where),
      column(to_u16(column_no)),
      line(to_u16(line_no)),
      end_column(to_u16(end_column_no)),
      end_line(to_u16(end_line_no)) {}

void TextLoc::clear() {
    *this = TextLoc();
}

void TextLoc::copy_start(const TextLoc& other) {
    file = other.file;
    column = other.column;
    line = other.line;
}

void TextLoc::extend_to(const TextLoc& other) {
    // An end in another file would make the span meaningless, so the old end stays.
    if (file != other.file) return;
    end_column = other.end_column;
    end_line = other.end_line;
}

void TextLoc::mark_start() {
    if (!file) return;
    column = last_read_column(*file);
    line = to_u16(file->line);
}

void TextLoc::mark_end() {
    if (!file) return;
    end_column = last_read_column(*file);
    end_line = to_u16(file->line);
}

void TextLoc::text(BString& out) {
    if (!file) {
        out.assign("");
        return;
    }
    file->text(out, *this);
}

void TextLoc::file_name(BString& out) const {
    out.assign(file ? file->path.c_str() : "");
}

void TextLocVector::create(int n, int max) {
    TRACE("TextLocVector::create");
    if (items) uncle("VECTOR NOT EMPTY");
    n = std::max(n, 0);
    limit = std::max(n, max);
    // The extra entry is slot 0, which keeps indexes 1 to limit valid.
    items = new TextLoc[static_cast<size_t>(limit) + 1];
    count = n;
}

void TextLocVector::resize(int n, int max) {
    TRACE("TextLocVector::resize");
    if (!items) {
        create(n, max);
        return;
    }
    n = std::max(n, 0);
    const int wanted = std::max(n, max);
    if (wanted > limit) {
        auto* grown = new TextLoc[static_cast<size_t>(wanted) + 1];
        // Copies count + 1 entries because slot 0 moves along with entries 1 to count.
        std::copy(items, items + count + 1, grown);
        delete[] items;
        items = grown;
        limit = wanted;
    }
    // A smaller n only lowers the count; the storage and its limit stay for later growth.
    count = n;
}

void TextLocVector::append(const TextLoc& where) {
    if (count + 1 > limit) {
        // From an empty vector this asks for count 1 and limit 8; when 8 of 8 are used, for count
        // 9 and limit 16.
        resize(count + 1, limit + 8);
    } else {
        ++count;
    }
    items[count] = where;
}

void TextLocVector::release() {
    delete[] items;
    items = nullptr;
    count = 0;
    limit = 0;
}

void TextLocVector::report(const TextLoc& where, FILE* stream) {
    TRACE("TextLocVector::report");
    if (!stream) return;
    if (where.file) {
        std::fprintf(stream, "TextFile=%p (L%d,C%d) to (L%d,C%d) %s\n",
                     static_cast<void*>(where.file), where.line, where.column, where.end_line,
                     where.end_column, where.file->path.c_str());
    } else {
        std::fprintf(stream, "TextFile=%p\n", static_cast<void*>(nullptr));
    }
}
