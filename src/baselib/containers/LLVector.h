#pragma once
/// Sparse rows of (index, int32) entries: the mesh-generation fronts, the
/// sparse matrix's column cross index and lists of the mesh and the problem
/// object. `LLVector2` is a vector of such rows.

#include <cstdint>
#include <cstdio>

#include "containers/NestedVector.h"
#include "containers/SparseRowCore.h"

/// Sparse row of 32-bit integers. Storage counts (limit+1) x (4 + 4) bytes in
/// the calling thread; `create` makes the caller the owner, growth and release
/// do not change it. The destructor frees what a missing `release` left.
class LLVector : public SparseRowCore<int32_t, SparseFields<int32_t>, LLVector> {
    template <class R>
    friend struct sparse_row::RowTraits;

public:
    static constexpr VectorNames names{"LLVector", "LLVector::create", "LLVector::xresize",
                                       "LLVector::release"};

    LLVector() = default;
    explicit LLVector(const char* nm) { name = nm; }
    LLVector(const char* nm, ThreadIndex thread) {
        name = nm;
        owner = thread;
    }
    ~LLVector() {
        if (limit > 0) free_storage(context_for(owner));
    }

    /// Capacity max(len, lim), every entry zero; the caller becomes the owner.
    /// Storage held before is released first.
    void create(int32_t len, int32_t lim) { create_owned(len, lim); }
    /// Sets the length, growing (never shrinking) the storage to max(len, lim).
    void xresize(int32_t len, int32_t lim) { xresize_owned(len, lim); }
    /// Frees the storage. A non-zero low byte in entry 0 (index or value)
    /// raises "LLVector zero store!" and nothing is reset or freed.
    void release();
    LLVector& operator=(const LLVector& src) {
        copy_entries(src);
        return *this;
    }

    /// Appends an entry; returns the new length.
    int32_t push(int32_t key, int32_t v) { return SparseRowCore::append(key, v); }
    /// Appends every entry of the other row (which may be this one).
    void append(const LLVector& other) { append_entries(other); }
    /// Ordered insert; an existing index keeps its old value.
    void insert_sorted(int32_t key, int32_t v) { insert_ordered(key, v); }
    /// Inserts at position p and returns p; p beyond the length appends and
    /// returns the new length.
    int32_t insert_at(int32_t p, int32_t key, int32_t v) {
        return insert_entry(p, key, v, "LLVector::insert_at");
    }
    void remove_at(int32_t p) { remove_entry(p); }
    /// Removes the first entry matching both index and value.
    void remove(int32_t key, int32_t v) { remove_pair(key, v); }
    // First match from position 1, or 0.
    int32_t find_index(int32_t key) const { return find_key(key); }
    int32_t find_value(int32_t v) const { return find_val(v); }
    int32_t find(int32_t key, int32_t v) const { return find_pair(key, v); }
    /// Position of the matching pair, else appended (no slot reuse).
    int32_t push_unique(int32_t key, int32_t v) { return push_pair_unique(key, v); }
    /// Exchange sort by index (quadratic, not stable).
    void sort_by_index() {
        exchange_sort([this](int32_t p) { return index[p]; });
    }
    /// "\n        %s\n", then rows "%5u | " of per_row entries " (%*d %*d)".
    void print(FILE* file, const char* title, int width, int per_row) const;
};

template <>
struct NestedRowTraits<LLVector> : sparse_row::RowTraits<LLVector> {};

/// Vector of `LLVector` rows. Rows get an owner only when they first get
/// storage.
class LLVector2 : public NestedVector<LLVector, LLVector2> {
public:
    static constexpr NestedNames names{"LLVector2", "LLVector2::Release", "LLVector2::Resize"};

    /// Appends a copy of the row; returns the new count.
    int push(const LLVector& row) { return push_row_copy(row); }
    /// Every row by `LLVector::print`, titled "%s[%d]"; no header line.
    void print(FILE* file, const char* title, int width, int per_row) const;
};
