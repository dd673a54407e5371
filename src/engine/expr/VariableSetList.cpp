/*
 * Stores one row of packed bits per id and keeps the id vector and the word matrix in step, so
 * that row r of one belongs to row r of the other. Shape changes after creation go through resize,
 * which also serves push when a row is added. Readers walk a row with next, which passes over
 * empty words.
 */
#include "expr/VariableSetList.h"

#include <algorithm>

#include "runtime/ErrorEntries.h"
#include "runtime/TraceStack.h"

VariableSetList::VariableSetList(int rows_, int bits_, int limit) {
    create(rows_, bits_, limit);
}

VariableSetList::VariableSetList(int rows_, int bits_, const char* name_) : name(name_) {
    create(rows_, bits_, 0);
}

VariableSetList::~VariableSetList() noexcept {
    rows = 0;
    capacity = 0;
    sets.Release();
    ids.release();
}

void VariableSetList::create(int rows_, int bits_, int limit) {
    TRACE("VariableSetList::create");
    const int c = std::max(rows_, limit);
    rows = rows_;
    capacity = c;
    // Must be set before the matrix is created, since words() reads it.
    bits = bits_;
    ids.create(rows_, c);
    sets.Create(rows_ + 1, words(), c + 1);
}

void VariableSetList::resize(int rows_, int bits_, int limit) {
    TRACE("VariableSetList::resize");
    const int c = std::max(rows_, limit);
    if (ids.length != rows_ || ids.limit < c) ids.resize(rows_, c);
    // Computed from the argument because the member still has the old value here. Numbers 0..bits
    // need bits + 1 positions, so 31 fits in one word and 32 takes two.
    const int w = bits_ / 32 + 1;
    if (sets.I != rows_ + 1 || sets.J != w || sets.row_capacity() < c + 1) {
        sets.Resize(rows_ + 1, w, c + 1);
    }
    rows = rows_;
    capacity = c;
    bits = bits_;
}

void VariableSetList::resize(int rows_, int bits_, const char* name_) {
    name = name_;
    resize(rows_, bits_, 0);
}

void VariableSetList::set(int row, int variable) {
    // The test on sets.J catches a list that was never given storage, where row 0 and variable 0
    // would pass the range checks.
    if (row < 0 || row > rows || variable < 0 || variable > bits || sets.J == 0) {
        Exec_Error("Bad call to VariableSetList::set");
    }
    word(row, variable) |= mask(variable);
}

bool VariableSetList::test(int row, int variable) const {
    // Compared with 0 and not for a positive value, because variables 0, 32, 64 use the sign bit.
    return (word(row, variable) & mask(variable)) != 0;
}

int VariableSetList::next(int row, int after) const {
    for (int b = std::max(after + 1, 0); b <= bits; ++b) {
        const int32_t w = word(row, b);
        // From b = 5 this moves to 31, and the loop's increment goes on to 32, the first bit of
        // the next word.
        if (w == 0) {
            // Skip the rest of an empty word at once.
            b = (b / 32) * 32 + 31;
            continue;
        }
        if (w & mask(b)) return b;
    }
    return 0;
}

bool VariableSetList::any(int row) const {
    for (int k = 1; k <= sets.J; ++k) {
        if (sets(row + 1, k) != 0) return true;
    }
    return false;
}

int VariableSetList::push(int id) {
    TRACE("VariableSetList::push");
    if (rows >= capacity) resize(rows, bits, capacity * 5 / 4 + 8);
    const int r = rows + 1;
    // Passing the current capacity keeps the spare rows. With limit 0 it would fall back to the
    // row count and every push would have to grow again.
    resize(r, bits, capacity);
    ids[r] = id;
    // The storage may still hold words from a row dropped earlier, so the new row is cleared.
    for (int k = 1; k <= sets.J; ++k) sets(r + 1, k) = 0;
    return r;
}

int VariableSetList::find_or_push(int id) {
    for (int r = 1; r <= rows; ++r) {
        if (ids[r] == id) return r;
    }
    return push(id);
}

void VariableSetList::identity() {
    for (int r = 1; r <= rows; ++r) {
        ids[r] = r;
        for (int k = 1; k <= sets.J; ++k) sets(r + 1, k) = 0;
    }
}

void VariableSetList::print(FILE* file, const char* title, int columns) const {
    if (!file) return;
    std::fprintf(file, "%s DB=%d\n", title ? title : "", debug_flag("VARSETS"));
    if (columns < 1) columns = 1;
    // Rounds up: 7 rows in 3 columns give 3 lines, the first with rows 1, 4 and 7. Lines whose ids
    // sum to 0 or less are left out.
    const int n = (rows + columns - 1) / columns;
    for (int i = 1; i <= n; ++i) {
        long sum = 0;
        for (int r = i; r <= rows; r += n) sum += ids[r];
        if (sum <= 0) continue;
        for (int r = i; r <= rows; r += n) {
            if (r != i) std::fputc('|', file);
            std::fprintf(file, " %6d (", ids[r]);
            int shown = 0;
            for (int b = next(r, 0); b > 0; b = next(r, b), ++shown) std::fprintf(file, " %d", b);
            std::fputc(')', file);
            for (int k = shown; k < bits; ++k) std::fputs("  ", file);
            std::fputc('\t', file);
        }
        std::fputc('\n', file);
    }
}
