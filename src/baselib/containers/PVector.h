#pragma once
/// Vectors of untyped pointers (`PVector`) and vectors of them (`PVector2`).

#include <cstdint>
#include <cstdio>

#include "containers/NestedVector.h"
#include "runtime/ThreadContext.h"

/// One-level vector of untyped pointers (not owned). Unlike the other vectors
/// its storage is neither traced nor counted, it never changes `owner` and
/// never tests `ref`. Elements are 1..`length`; slot 0 stays null and is
/// tested by `release`.
class PVector {
public:
    static constexpr int grow_add = 8;
    static constexpr int grow_div = 4;
    static constexpr int origin = 1;

    void** data = nullptr;       ///< Owned array; the pointers in it are not. Null without storage.
    int32_t length = 0;          ///< Elements in use, 1..`length`.
    int32_t ref : 4 = 0;         ///< Low bits of the limit word: kept, never tested.
    int32_t limit : 28 = 0;      ///< Capacity in elements.
    const char* name = nullptr;  ///< Not owned.
    ThreadIndex owner = -1;      ///< The `ThreadIndex` field; never changed here.

    PVector() = default;
    PVector(const PVector&) = delete;
    /// Frees the array (the pointers in it are not owned).
    ~PVector() { delete[] data; }

    void*& operator[](int k) { return data[k]; }
    void* operator[](int k) const { return data[k]; }

    /// Capacity max(len, lim), every slot null; nothing for a capacity of 0.
    /// Storage held before is released first.
    void create(int32_t len, int32_t lim);
    /// Sets the length, growing (never shrinking) the array to max(len, lim).
    void resize(int32_t len, int32_t lim);
    /// Frees the array. A non-zero low byte in slot 0 raises "PVector zero
    /// store!" and nothing is freed or reset.
    void release();
    /// Copies the pointers; grows to the source's shape when it must.
    PVector& operator=(const PVector& src);
    /// Takes over the source's array, which is left empty.
    PVector& move(PVector& src);

    /// Every element := p.
    void fill(void* p);
    /// Appends p by the growth rule; returns the new length.
    int32_t push(void* p);
    /// 0 for null; the position of p when present; else p goes into the first
    /// null element, or is appended. Returns its position.
    int32_t push_unique(void* p);
    /// The last element, removed; null when empty.
    void* pop();
    /// Position of the first element equal to p, or -1.
    int32_t find(const void* p) const;
    /// Takes out the first element equal to p (the slot freed at the end is
    /// nulled); returns the position it had, or -1.
    int32_t remove(const void* p);
    /// Takes out element k (1..length; the slot freed at the end keeps its
    /// pointer); returns the new length, or -1 for another k.
    int32_t remove_at(int32_t k);

    /// "\n        %s\n", then lines "%5u | " of per_line pointers "%8p ".
    void print(FILE* file, const char* title, int per_line) const;
    /// The label, then the pointers per_line to a line, further lines opened
    /// by "%*s| " to the label's width. An empty vector prints the label and a
    /// newline, or nothing when the label is empty or ends in "]".
    void print_named(FILE* file, const char* label, int per_line) const;
};

/// Vector of `PVector` rows; the row array is counted, the rows' own arrays
/// are not. No arithmetic, no printers.
class PVector2 : public NestedVector<PVector, PVector2> {
public:
    static constexpr NestedNames names{"PVector2", "PVector2::Release", "PVector2::Resize"};
};
