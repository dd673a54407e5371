#pragma once
/// Rows of bit sets over the problem's variable numbers, each row with an
/// id (a coefficient, node or equation number): which variables belong to
/// a row. Bit b of a row is bit 31 - (b mod 32) of its word b / 32, so the
/// most significant bit of each word holds the lowest number.

#include <cstdint>
#include <cstdio>

#include "containers/LMatrix.h"
#include "containers/LVector.h"

class VariableSetList {
public:
    int32_t rows = 0;
    int32_t capacity = 0;        ///< Rows allocated; never below `rows`.
    int32_t bits = 0;            ///< Largest variable number a row can hold.
    const char* name = nullptr;  ///< Not owned: names the list in messages; may be null.
    LVector ids;                 ///< Entry r: the id of row r.
    /// Row r + 1 holds the words of row r: row 0 and variable 0 are legal
    /// arguments of `set`, so row 0 needs storage of its own.
    LMatrix sets;

    VariableSetList() = default;
    VariableSetList(int rows, int bits, int limit);
    VariableSetList(int rows, int bits, const char* name);
    VariableSetList(const VariableSetList&) = delete;
    VariableSetList& operator=(const VariableSetList&) = delete;
    ~VariableSetList() noexcept;

    /// Capacity max(rows, limit); ids 0 and every bit clear.
    void create(int rows, int bits, int limit);
    /// Capacity max(rows, limit); storage is reallocated only when its shape
    /// or capacity no longer fits, keeping the stored words.
    void resize(int rows, int bits, int limit);
    /// The list takes the name, then `resize` with limit 0.
    void resize(int rows, int bits, const char* name);

    /// Sets the bit; outside 0..rows or 0..bits "Bad call to VariableSetList::set".
    void set(int row, int variable);
    /// The bit's state; no range check.
    bool test(int row, int variable) const;
    /// The next variable above `after` in the row, up to `bits`; 0 when none.
    int next(int row, int after) const;
    bool any(int row) const;
    /// A new row with this id and no bits; grows to capacity x 5/4 + 8 when full.
    int push(int id);
    /// The first row of this id, else a new one.
    int find_or_push(int id);
    /// Row r gets id r; every bit clear.
    void identity();

    /// "%s DB=%d\n" (title, DEBUG VARSETS), then the rows in `columns`
    /// columns: line i holds rows i, i + n, i + 2n, ... for n lines.
    void print(FILE* file, const char* title, int columns) const;

private:
    int words() const { return bits / 32 + 1; }
    /// The word holding the variable's bit in the row, and its mask.
    int32_t& word(int row, int variable) { return sets(row + 1, variable / 32 + 1); }
    int32_t word(int row, int variable) const { return sets(row + 1, variable / 32 + 1); }
    static int32_t mask(int variable) {
        return static_cast<int32_t>(UINT32_C(1) << (31 - variable % 32));
    }
};
