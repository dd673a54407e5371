#pragma once
/// Sparse rows of (index, byte) entries: the surface lists of 3-D mesh and
/// contour plots and of the plot views.

#include <cstdint>
#include <cstdio>

#include "containers/SparseRowCore.h"

/// Sparse row of unsigned bytes, with its own field order (counts first) and
/// neither name nor owner. Storage counts (limit+1) x (4 + 1) bytes in the
/// calling thread. `create`, `resize` and `release` are traced operations; the
/// destructor frees the storage.
class LBVector : public SparseRowCore<uint8_t, ByteSparseFields, LBVector> {
public:
    static constexpr VectorNames names{"LBVector", "LBVector::create", "LBVector::resize",
                                       "LBVector::release"};

    LBVector() = default;
    ~LBVector() {
        if (limit > 0) free_storage(current_context());
    }

    /// Capacity max(len, lim), every entry zero. Storage held before is
    /// released first.
    void create(int32_t len, int32_t lim);
    /// Sets the length, growing (never shrinking) the storage to max(len, lim).
    void resize(int32_t len, int32_t lim);
    /// Frees the storage. A non-zero low byte in entry 0 (index or value)
    /// raises "LBVector zero store!" and nothing is reset or freed.
    void release();
    LBVector& operator=(const LBVector& src) {
        copy_entries(src);
        return *this;
    }

    // Value arguments are cut to their low byte.

    /// Appends an entry; returns the new length.
    int32_t push(int32_t key, int32_t v) {
        return SparseRowCore::append(key, static_cast<uint8_t>(v));
    }
    /// Appends every entry of the other row (which may be this one).
    void append(const LBVector& other) { append_entries(other); }
    /// Ordered insert; an existing index keeps its old value.
    void insert_sorted(int32_t key, int32_t v) { insert_ordered(key, static_cast<uint8_t>(v)); }
    /// Inserts at position p (later entries move up); p beyond the length appends.
    void insert_at(int32_t p, int32_t key, int32_t v) {
        insert_entry(p, key, static_cast<uint8_t>(v), "LBVector::insert_at");
    }
    void remove_at(int32_t p) { remove_entry(p); }
    /// Removes the first entry matching both index and byte value.
    void remove(int32_t key, int32_t v) { remove_pair(key, static_cast<uint8_t>(v)); }
    // First match from position 1, or 0.
    int32_t find_index(int32_t key) const { return find_key(key); }
    int32_t find_value(int32_t v) const { return find_val(static_cast<uint8_t>(v)); }
    int32_t find(int32_t key, int32_t v) const { return find_pair(key, static_cast<uint8_t>(v)); }
    /// Position of the matching pair, else appended.
    int32_t push_unique(int32_t key, int32_t v) {
        return push_pair_unique(key, static_cast<uint8_t>(v));
    }
    /// Exchange sort by index (quadratic, not stable).
    void sort_by_index() {
        exchange_sort([this](int32_t p) { return index[p]; });
    }
    /// "\n        %s\n", then rows "%5u | " of per_row entries " (%*d %3d)".
    void print(FILE* file, const char* title, int width, int per_row) const;
};
