#pragma once
/// The problem's variables, one record per declared variable in declaration
/// order (field variables first, then global variables), numbered from 1.
/// Records are held by pointer, so a record's address survives later
/// appends.

#include <cstddef>
#include <cstdint>

#include "containers/DVector.h"
#include "runtime/TextLoc.h"

class IDRecord;

/// Scratch storage of a record: never copied with it.
class VariableWork : public DVector {
public:
    VariableWork() = default;
    VariableWork(const VariableWork&) : DVector() {}
    VariableWork& operator=(const VariableWork&) { return *this; }
};

struct VariableRecord;

/// The records 1..count. Besides its own operations it answers the vector
/// operations its users grew up with: entry 0 holds a blank record and
/// `size` counts it, so `size() - 1` is the number of records.
class VariableList {
public:
    /// Slots gained when the array is full.
    static constexpr int32_t grow_step = 32;

    int32_t count = 0;
    int32_t capacity = 0;
    VariableRecord** items = nullptr;  ///< Owned: `capacity` + 1 slots, slot 0 a blank record.

    VariableList() = default;
    VariableList(const VariableList&) = delete;
    VariableList& operator=(const VariableList&) = delete;
    ~VariableList() { clear(); }

    /// A new record named after the symbol, of kind 1 (field) or 2 (global),
    /// at count + 1; returns its number.
    int32_t append(const IDRecord* symbol, const TextLoc& where, int32_t kind);
    /// Deletes every record and frees the array.
    void clear();

    // ---- the vector view
    VariableRecord& operator[](size_t k) { return *slot(k); }
    const VariableRecord& operator[](size_t k) const { return *slot(k); }
    /// count + 1: the records and the blank entry 0.
    size_t size() const { return static_cast<size_t>(count) + 1; }
    bool empty() const { return count == 0; }
    /// n - 1 records (entry 0 not counted): new ones blank, extra ones deleted.
    void resize(size_t n);
    /// A copy of the record appended (its work vector stays empty).
    void push_back(const VariableRecord& record);

private:
    VariableRecord* slot(size_t k) const;
    /// Room for count + 1 records.
    void reserve_next();
};
