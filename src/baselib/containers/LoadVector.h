#pragma once
/// The pending-store list: stores of typed values to remembered addresses,
/// queued while the script is parsed and applied again at several stages of a
/// run, always in the order they were queued.

#include <cstdint>
#include <cstdio>

#include "containers/VectorCore.h"

/// One queued store: where, with which width, and the value.
struct LoadRecord {
    static constexpr int32_t kind_byte = 0;    ///< One byte.
    static constexpr int32_t kind_short = 1;   ///< 16-bit integer.
    static constexpr int32_t kind_int = 2;     ///< 32-bit integer.
    static constexpr int32_t kind_flag = 3;    ///< Flag byte (0 or 1).
    static constexpr int32_t kind_double = 4;  ///< Double.

    void* target = nullptr;  ///< Not owned: must outlive every `apply`.
    int32_t kind = 0;
    /// Read from its start according to the kind.
    union {
        uint8_t byte;
        uint16_t short_bits;
        int32_t int_value;
        double double_value;
        uint64_t bits = 0;
    } value;
};

static_assert(sizeof(LoadRecord) == 24, "a pending store is 24 bytes");

/// List of pending stores, records 1..`length` (record 0 reserved, its target
/// null). Storage follows the one-level vector core with 24-byte elements,
/// except that the list grows to limit x 9 / 8 + 8 when full, `Create` is
/// checked without an owner and `Resize` never changes the owner. The base is
/// private so that only these rules are reachable.
class LoadVector : private VectorCore<LoadRecord, LoadVector> {
    using Core = VectorCore<LoadRecord, LoadVector>;
    friend Core;

public:
    static constexpr VectorNames names{"LoadVector", "LoadVector::Create", "LoadVector::Resize",
                                       "LoadVector::release"};
    static constexpr int grow_add = 8;  ///< Addend of the append growth rule.
    static constexpr int grow_div = 8;  ///< Divisor of the append growth rule.
    static constexpr int origin = 1;    ///< Slot of record 1.

    using Core::data;  // the records
    using Core::length;
    using Core::limit;
    using Core::name;
    using Core::owner;
    using Core::ref;

    LoadVector() = default;

    /// Capacity max(len, lim) of empty records; the caller becomes the owner.
    /// Storage held before is released first.
    void Create(int32_t len, int32_t lim);
    /// Sets the length, growing (never shrinking) the storage to max(len, lim);
    /// records are copied whole. The owner stays.
    void Resize(int32_t len, int32_t lim);
    /// Frees the storage. A non-zero low byte in record 0's target raises
    /// "LoadVector zero store!" and the list is unchanged.
    void release();
    /// Records 1..n of the source, copied whole.
    LoadVector& operator=(const LoadVector& src) {
        if (&src != this && limit < src.length) Resize(src.length, src.limit);
        Core::operator=(src);
        return *this;
    }

    /// Appends a record with the target and the kind (value zero); returns the
    /// new length. The typed pushes below write the value.
    int32_t push(void* target, int32_t kind);
    /// Kind 0: the low byte of v.
    int32_t push_byte(void* target, int32_t v);
    /// Kind 1: the low 16 bits of v.
    int32_t push_short(void* target, int32_t v);
    /// Kind 2.
    int32_t push_int(void* target, int32_t v);
    /// Kind 3: the byte unchanged.
    int32_t push_flag(void* target, uint8_t flag);
    /// Kind 4.
    int32_t push_double(void* target, double v);

    /// Performs the stores of records 1..length in order, each with exactly
    /// the width of its kind; records of other kinds are skipped. The list is
    /// not changed, so applying it again gives the same result.
    void apply() const;
    /// "\n        %s\n", then "%5u | %8p " and the value per record.
    void print(FILE* file, const char* title) const;
};
