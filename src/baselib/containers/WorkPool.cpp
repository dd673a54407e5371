/*
 * Implements the text printers of the pointer vectors and the list operations that treat a vector
 * of pointers as a 1-based list. The printers walk slots 1 to length, build a title for a slot and
 * hand the numeric output to the element's own printer; a null file makes them do nothing. The
 * list operations work on the pointers, not on what they point to: searches compare addresses, and
 * removals shift or overwrite slots without deleting an object. Growth goes through the
 * one-argument push, and position 0 reports that nothing was found.
 */
#include "containers/WorkPool.h"

#include <algorithm>
#include <cstdio>

#include "runtime/BStringVector.h"

namespace {

// Passing null for a "%s" argument is undefined in C, so labels go through here before they reach
// a print call.
const char* text_or_null(const char* s) {
    return s ? s : "(null)";
}

}  // namespace

// ------------------------------------------------------------ DVectorV printers

const char* DVectorV::title(char* buffer, int size, const char* label, const BStringVector* names,
                            int k) {
    // Without names the title is built in the caller's buffer, cut to its size if the label is
    // long, and lasts until the next call overwrites it. With names the buffer stays untouched and
    // the result points into the names' own storage.
    if (!names) {
        std::snprintf(buffer, size, "%s[%d]", text_or_null(label), k);
        return buffer;
    }
    return k <= names->count ? (*names)[k].c_str() : "";
}

// Titles carry the slot number, not a running count, so with slot 2 null the output goes from
// label[1] to label[3].
void DVectorV::print(FILE* file, const char* label, int d, int per_line) const {
    if (!file) return;
    std::fprintf(file, "%s(%d)", text_or_null(label), length);
    char buffer[160];
    for (int k = 1; k <= length; ++k) {
        if (data[k])
            data[k]->print(file, title(buffer, sizeof buffer, label, nullptr, k), d, per_line);
    }
}

void DVectorV::print(FILE* file, const char* label, const BStringVector& names, int d,
                     int per_line) const {
    if (!file) return;
    std::fprintf(file, "%s(%d)\n", text_or_null(label), length);
    char buffer[160];
    for (int k = 1; k <= length; ++k) {
        if (data[k])
            data[k]->print(file, title(buffer, sizeof buffer, label, &names, k), d, per_line);
    }
}

void DVectorV::print_named_rows(FILE* file, const char* label, const BStringVector* names, int d,
                                int per_line) const {
    if (!file) return;
    std::fprintf(file, "%s(%d)\n", text_or_null(label), length);
    char buffer[160];
    // True while the current output line consists of dots. With rows 2 and 3 of four empty, row 1
    // prints, then "..", and the newline is written just before row 4.
    bool in_empty_run = false;
    for (int k = 1; k <= length; ++k) {
        const DVector* row = data[k];
        if (!row || row->length == 0) {
            std::fputc('.', file);
            in_empty_run = true;
            continue;
        }
        if (in_empty_run) std::fputc('\n', file);
        in_empty_run = false;
        row->print_named(file, title(buffer, sizeof buffer, label, names, k), d, per_line);
    }
    // A run that reaches the last row has no following row to end its line, so it is ended here.
    if (in_empty_run) std::fputc('\n', file);
}

void DVectorV::print_named(FILE* file, const char* label, int d, int per_line) const {
    print_named_rows(file, label, nullptr, d, per_line);
}

void DVectorV::print_named(FILE* file, const char* label, const BStringVector& names, int d,
                           int per_line) const {
    print_named_rows(file, label, &names, d, per_line);
}

void DVectorV::print_hex(FILE* file, const char* label, int width, int per_line) const {
    if (!file) return;
    std::fprintf(file, "%s(%d)\n", text_or_null(label), length);
    char buffer[160];
    for (int k = 1; k <= length; ++k) {
        if (data[k]) {
            data[k]->print_hex(file, title(buffer, sizeof buffer, label, nullptr, k), width,
                               per_line);
        }
    }
}

void DVectorV::print_hex(FILE* file, const char* label, const BStringVector& names, int width,
                         int per_line) const {
    if (!file) return;
    std::fprintf(file, "%s(%d)\n", text_or_null(label), length);
    char buffer[160];
    for (int k = 1; k <= length; ++k) {
        if (data[k]) {
            data[k]->print_hex(file, title(buffer, sizeof buffer, label, &names, k), width,
                               per_line);
        }
    }
}

void DVectorV::print_info(FILE* file, const char* prefix, const char* suffix) const {
    if (!file) return;
    // Arguments of a variadic call are not converted to match the format, hence the explicit casts
    // to the types that %d and %p expect.
    std::fprintf(file, "%s DVectorV(%d,%d,%p)%s", text_or_null(prefix), length,
                 static_cast<int>(limit), static_cast<const void*>(data), text_or_null(suffix));
}

// ------------------------------------------------------------ LVectorV lists

int LVectorV::push(LVector* p1, LVector* p2) {
    // The longer overloads build on the shorter ones, so the elements land in argument order and
    // the result is the length after the last.
    push(p1);
    return push(p2);
}

int LVectorV::push(LVector* p1, LVector* p2, LVector* p3) {
    push(p1, p2);
    return push(p3);
}

int LVectorV::push(LVector* p1, LVector* p2, LVector* p3, LVector* p4) {
    push(p1, p2, p3);
    return push(p4);
}

int LVectorV::push(LVector* p1, LVector* p2, LVector* p3, LVector* p4, LVector* p5) {
    push(p1, p2, p3, p4);
    return push(p5);
}

int LVectorV::append(const LVectorV& other) {
    // The count is fixed first because push raises the length; appending a list to itself would
    // otherwise never reach its end.
    const int n = other.length;  // the other may be this list
    for (int k = 1; k <= n; ++k) push(other.data[k]);
    return length;
}

int LVectorV::find(const LVector* p) const {
    return find_from(p, 1);
}

int LVectorV::find_from(const LVector* p, int start) const {
    // A null p matches the first null slot, since both compare as 0. A start beyond the length
    // skips the loop and gives 0.
    for (int k = std::max(start, 1); k <= length; ++k) {
        if (value(data[k]) == value(p)) return k;
    }
    return 0;
}

int LVectorV::push_unique(LVector* p) {
    if (!p) return 0;
    const int at = find(p);
    return at ? at : push(p);
}

int LVectorV::push_unique(LVector* p1, LVector* p2) {
    push_unique(p1);
    return push_unique(p2);
}

int LVectorV::push_unique(LVector* p1, LVector* p2, LVector* p3) {
    push_unique(p1, p2);
    return push_unique(p3);
}

int LVectorV::push_unique_all(const LVectorV& other) {
    const int n = other.length;
    for (int k = 1; k <= n; ++k) push_unique(other.data[k]);
    return length;
}

int LVectorV::intersect(const LVectorV& other, const LVectorV& filter) {
    // Read before the length is cleared: with other being this list, every
    // write lands at or below the position being read.
    const int n = other.length;
    // The filter must be a different list from this one, because clearing the length here would
    // empty it too. For other {a, b, a} and filter {a, c} the result is {a}.
    length = 0;
    for (int k = 1; k <= n; ++k) {
        if (filter.find(other.data[k])) push_unique(other.data[k]);
    }
    return length;
}

void LVectorV::remove(const LVector* p) {
    const int at = find(p);
    if (at) remove_at(at);
}

void LVectorV::remove_unordered(const LVector* p) {
    const int at = find(p);
    if (!at) return;
    // Constant time, at the price of the order: {a, b, c, d} without b becomes {a, d, c}. If the
    // match is the last element, it is copied onto itself and dropped by the shorter length.
    data[at] = data[length];
    --length;
}

void LVectorV::remove_at(int k) {
    if (k < 1 || k > length) return;
    // Elements k+1..length move down one place. The ranges overlap, but a forward copy works
    // because the target starts before the source; for k equal to length the range is empty.
    std::copy(data + k + 1, data + length + 1, data + k);
    --length;
}

void LVectorV::keep_from(int k) {
    if (k < 1 || k > length) return;
    std::copy(data + k, data + length + 1, data + 1);
    // With length 5 and k 3, elements 3..5 now sit in 1..3 and the length becomes 5 - 3 + 1 = 3.
    length = length - k + 1;
}

void LVectorV::compact() {
    int kept = 0;
    for (int k = 1; k <= length; ++k) {
        // kept never passes k, so a write cannot overwrite an element that is still to be read.
        if (data[k]) data[++kept] = data[k];
    }
    length = kept;
}

void LVectorV::insert_at(int k, LVector* p) {
    if (k > length || length == 0) {
        push(p);
        return;
    }
    if (k < 1) k = 1;
    push(data[length]);  // grows by the append rule; the old last moves up
    // The length already counts the extra slot, so this moves the old elements k..last-1 up by
    // one, from the back because the target overlaps the source from above. Inserting p at 2 in
    // {a, b, c} gives {a, b, c, c}, then {a, b, b, c}, then {a, p, b, c}.
    std::copy_backward(data + k, data + length - 1, data + length);
    data[k] = p;
}

// Relies on the list already ascending by address: the scan stops at the first larger element, so
// an equal one further on would be missed. A null counts as 0 and goes first.
void LVectorV::insert_sorted(LVector* p) {
    for (int k = 1; k <= length; ++k) {
        if (value(data[k]) == value(p)) return;
        if (value(data[k]) > value(p)) {
            insert_at(k, p);
            return;
        }
    }
    push(p);
}

void LVectorV::insert_sorted_all(const LVectorV& other) {
    const int n = other.length;
    for (int k = 1; k <= n; ++k) insert_sorted(other.data[k]);
}

LVector* LVectorV::pop() {
    if (length <= 0) return nullptr;
    return data[length--];
}

LVector* LVectorV::shift() {
    if (length <= 0) return nullptr;
    // Has to be read before remove_at, which overwrites slot 1 with its successor.
    LVector* first = data[1];
    remove_at(1);
    return first;
}

// Binary search for the interval that holds key. With elements 10, 20, 30, 40 and key 25, low and
// high go from 1, 4 to 2, 4 to 2, 3, and the result is 2. Key 40 gives 3, so that position + 1 is
// still an element; for the same reason a one-element list gives 0 for a larger key.
int LVectorV::bracket(const LVector* key, int low, int high) const {
    if (length <= 0) return 0;
    const uint64_t v = value(key);
    if (low <= 0) low = 1;
    if (high <= 0 || high > length) high = length;
    low = std::min(low, high);
    if (value(data[low]) >= v) return std::max(low - 1, 1);
    if (v >= value(data[high])) return std::min(high, length - 1);
    // Holds on entry and after each halving: element low does not exceed the key and element high
    // is above it. The loop ends when they are neighbours.
    while (high - low > 1) {
        const int mid = (high + low) >> 1;
        if (v < value(data[mid])) {
            high = mid;
        } else {
            low = mid;
        }
    }
    return low;
}

// Suits keys that change little between calls: the remembered interval is tested first, and
// otherwise the search covers just the side where the key lies. A remembered position outside the
// list, such as 0 from an empty one, leads to a full search.
int LVectorV::bracket_from(const LVector* key, int* remembered) const {
    if (!remembered) return bracket(key, 0, 0);
    const int r = *remembered;
    const uint64_t v = value(key);
    int result;
    if (r < 1 || r > length) {
        result = bracket(key, 0, 0);
    } else if (v < value(data[r])) {
        // Element r is above the key, so it can serve as the upper bound.
        result = bracket(key, 1, r);
    } else if (r < length && v <= value(data[r + 1])) {
        // A key equal to element r + 1 stays in interval r, whereas a full search may answer r +
        // 1.
        result = r;
    } else {
        result = bracket(key, r, 0);
    }
    *remembered = result;
    return result;
}

// ------------------------------------------------------------ matrixpool debug printers

void matrixpool::print_values(FILE* file, const char* label, const double* values,
                              const uint8_t* record) {
    if (!file) return;
    // The count comes from a single byte; a null record or a zero count still prints one value.
    const int n = std::max<int>(record ? record[1] : 1, 1);
    std::fputs(text_or_null(label), file);
    for (int k = 0; k < n; ++k) std::fprintf(file, " %g", values[k]);
}

void matrixpool::print_rows4(FILE* file, const char* label, const double (*rows)[4], int n) {
    if (!file) return;
    std::fprintf(file, "%s\n", text_or_null(label));
    // n is the highest index, not the count: 2 prints a 3 by 3 block, -1 just the label. The cap
    // of 4 matches the row width of the array.
    const int count = std::clamp(n + 1, 0, 4);
    for (int r = 0; r < count; ++r) {
        for (int c = 0; c < count; ++c) std::fprintf(file, " %g", rows[r][c]);
        std::fputc('\n', file);
    }
}

void LVectorV::print_blocks(FILE* file, const char* title, int /*width*/, int /*per_row*/) const {
    if (!file) return;
    std::fprintf(file, "%s\n", title);
    char block_title[32];
    for (int k = 1; k <= length; ++k) {
        if (!data[k]) continue;
        std::snprintf(block_title, sizeof block_title, "Block %d", k);
        data[k]->print(file, block_title, 7, 20);
    }
}
