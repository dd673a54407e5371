/*
 * Keeps rows that pair an id with a bit set over variable numbers and grows as rows are pushed.
 * Ids and word matrix count rows from 1 and share one capacity, so they grow together. set checks
 * its arguments and ignores row 0, while test reads without a check.
 */
#include "solve/VariableSetList.h"

#include <algorithm>

#include "runtime/ErrorEntries.h"

namespace {

// The extra word makes room for the number equal to bits: 32 needs a second word.
int32_t words_of(int32_t bits) {
    return bits / 32 + 1;
}

}  // namespace

VariableSetList::VariableSetList(int32_t n, int32_t b, int32_t limit) {
    create(n, b, limit);
}

VariableSetList::~VariableSetList() {
    rows = 0;
    capacity = 0;
}

void VariableSetList::create(int32_t n, int32_t b, int32_t limit) {
    const int32_t c = std::max(n, limit);
    ids.resize(c, c);
    for (int32_t r = 1; r <= c; ++r) ids[r] = 0;
    ids.length = n;
    sets.Create(c, words_of(b), c);
    rows = n;
    capacity = c;
    bits = b;
}

void VariableSetList::set(int32_t row, int32_t variable) {
    if (row < 0 || row > rows || variable < 0 || variable > bits)
        Exec_Error("Bad call to VariableSetList::set");
    if (row == 0) return;
    const uint32_t bit = 1u << (31 - variable % 32);
    int32_t& word = sets(row, variable / 32 + 1);
    word = static_cast<int32_t>(static_cast<uint32_t>(word) | bit);
}

bool VariableSetList::test(int32_t row, int32_t variable) const {
    const uint32_t word = static_cast<uint32_t>(sets(row, variable / 32 + 1));
    return (word & (1u << (31 - variable % 32))) != 0;
}

int32_t VariableSetList::push(int32_t id) {
    if (rows >= capacity) {
        // A quarter more plus 8, so even a capacity of 0 grows: 0 becomes 8, and 8 becomes 18.
        const int32_t grown = capacity * 5 / 4 + 8;
        // The overlapping rows keep their words; new rows start clear.
        sets.Reshape(grown, words_of(bits), grown);
        ids.resize(rows, grown);
        capacity = grown;
    }
    ++rows;
    ids.resize(rows, capacity);
    ids[rows] = id;
    for (int32_t w = 1; w <= words_of(bits); ++w) sets(rows, w) = 0;
    return rows;
}
