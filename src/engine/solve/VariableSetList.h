#pragma once
/// Rows that each carry an id (a coefficient, a node or an equation number)
/// and a bit set over the variable numbers: the relation the solvers keep
/// wherever they need to know which variables belong to a row, among them
/// the value-condition coefficients of a problem.

#include <cstdint>

#include "containers/LMatrix.h"
#include "containers/LVector.h"

/// Owns its id vector and its word matrix.
class VariableSetList {
public:
    int32_t rows = 0;            ///< Rows in use.
    int32_t capacity = 0;        ///< Rows allocated (never below `rows`).
    int32_t bits = 0;            ///< The largest variable number a row can hold.
    const char* name = nullptr;  ///< Not owned; may be null.
    LVector ids;                 ///< Id of each row.
    /// Per row bits / 32 + 1 words; bit b lies in word b / 32 at bit
    /// 31 - (b mod 32), so each word's most significant bit holds the
    /// lowest number.
    LMatrix sets;

    VariableSetList() = default;
    VariableSetList(int32_t rows, int32_t bits, int32_t limit);
    VariableSetList(const VariableSetList&) = delete;
    VariableSetList& operator=(const VariableSetList&) = delete;
    ~VariableSetList();

    /// Capacity max(rows, limit); every id 0 and every bit clear.
    void create(int32_t rows, int32_t bits, int32_t limit);
    /// Sets a bit; "Bad call to VariableSetList::set" outside 0..rows, 0..bits.
    void set(int32_t row, int32_t variable);
    /// The bit's state; callers stay within range.
    bool test(int32_t row, int32_t variable) const;
    /// Appends a row with this id and no bits; returns its number.
    int32_t push(int32_t id);
};
