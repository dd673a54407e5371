#pragma once
/// Sparse rows of (index, double) entries: the rows of the sparse matrix, with
/// column numbers kept ascending, and per-entity lists of the mesh, meshing,
/// mesh import and loading code. `LDVector2` is a vector of such rows.

#include <cstdint>
#include <cstdio>

#include "containers/LVector.h"
#include "containers/NestedVector.h"
#include "containers/SparseRowCore.h"

/// Sparse row of doubles. Storage counts (limit+1) x (4 + 8) bytes in the
/// calling thread; `create` makes the caller the owner, growth and release do
/// not change it. The destructor frees what a missing `release` left.
class LDVector : public SparseRowCore<double, SparseFields<double>, LDVector> {
    template <class R>
    friend struct sparse_row::RowTraits;

public:
    static constexpr VectorNames names{"LDVector", "LDVector::create", "LDVector::xresize",
                                       "LDVector::release"};

    LDVector() = default;
    explicit LDVector(const char* nm) { name = nm; }
    LDVector(const char* nm, ThreadIndex thread) {
        name = nm;
        owner = thread;
    }
    ~LDVector() {
        if (limit > 0) free_storage(context_for(owner));
    }

    /// Capacity max(len, lim), every entry zero; the caller becomes the owner.
    /// Storage held before is released first.
    void create(int32_t len, int32_t lim) { create_owned(len, lim); }
    /// Sets the length, growing (never shrinking) the storage to max(len, lim).
    void xresize(int32_t len, int32_t lim) { xresize_owned(len, lim); }
    /// Frees the storage. Entry 0 overwritten: it is reset to zero and "LDVector[0]
    /// corrupt!" raised with the storage kept, so a second release frees it.
    void release();
    /// Takes over the source's storage; the source is left empty. Owners and
    /// byte counts stay where they were.
    LDVector& move(LDVector& src);
    LDVector& operator=(const LDVector& src) {
        copy_entries(src);
        return *this;
    }
    /// This := w x source (the indices copied); may be applied to itself.
    LDVector& scaled(const LDVector& src, double w);
    /// Flips the sign bit of every value (0.0 becomes -0.0).
    LDVector& negate();

    /// Appends an entry; returns the new length.
    int32_t push(int32_t key, double v) { return append(key, v); }
    /// Ordered store: an existing index gets the new value; else the entry is
    /// inserted before the first larger index. Returns its position.
    int32_t set(int32_t key, double v);
    /// Inserts at position p (later entries move up) and returns p; p beyond
    /// the length appends and returns the new length.
    int32_t insert_at(int32_t p, int32_t key, double v) {
        return insert_entry(p, key, v, "LDVector::insert_at");
    }
    /// Keeps values ascending: inserts before the first larger value; a value
    /// equal to the last inserts nothing and answers the length; 0 when nothing
    /// compares greater (NaN). An empty row appends.
    int32_t insert_by_value(int32_t key, double v);
    void remove_at(int32_t p) { remove_entry(p); }
    /// Removes the first entry with this index.
    void remove(int32_t key) { remove_entry(find_key(key)); }
    /// Position of the entry with this index (value untouched); else the first
    /// entry whose index is 0 takes the pair; else appended.
    int32_t push_unique(int32_t key, double v);
    /// First position with this index, or 0.
    int32_t find(int32_t key) const { return find_key(key); }

    /// Ordered search from a remembered position. The cursor passed is 0 or a
    /// position whose index is at most key; afterwards it is the last position
    /// whose index is at most key (0 below every index), so a caller that did
    /// not find the key inserts at cursor+1. A forward step when at most 10
    /// entries follow the cursor, a binary search to the end otherwise
    /// (galloping from a non-zero cursor). A cursor outside 0..length counts
    /// as 0.
    bool locate(int32_t key, int32_t& cursor) const {
        const int32_t n = length;
        if (n == 0 || key < index[1]) {
            cursor = 0;
            return false;
        }
        if (key > index[n]) {
            cursor = n;
            return false;
        }
        int32_t p = cursor;
        if (static_cast<uint32_t>(p) > static_cast<uint32_t>(n)) p = 0;
        if (n - p > 10) {
            // From a carried cursor the key is usually near; from 0 it is anywhere.
            p = p > 0 ? gallop(key, p, n) : bracket(key, 1, n);
            cursor = p;
            return index[p] == key;
        }
        while (p < n && index[p + 1] <= key) ++p;
        if (p != cursor) cursor = p;
        return index[p] == key;
    }

    /// Binary search between two positions (low 0 means 1, high 0 means the
    /// length; both held to 1..length): low when its index is at least key,
    /// high when its index is at most key, else the last position below high
    /// whose index is at most key. 0 for an empty row.
    int32_t bracket(int32_t key, int32_t low = 0, int32_t high = 0) const {
        const int32_t n = length;
        if (n <= 0) return 0;
        if (low < 1 || low > n) low = 1;
        if (high < 1 || high > n) high = n;
        if (index[low] >= key) return low;
        if (index[high] <= key) return high;
        return narrow(key, low, high);
    }
    /// `bracket` that reuses a remembered position (null: none) and stores the
    /// answer back. A cursor at or beyond the length searches from it to the end.
    int32_t bracket_from(int32_t key, int32_t* cursor) const;

    /// Sum, sum of magnitudes and Euclidean norm of the values, accumulated in
    /// double from position 1; 0 for an empty row.
    double total() const;
    double sum_abs() const;
    double norm() const;

    /// Exchange sorts (quadratic, not stable); index and value move together.
    void sort_by_index();
    void sort_by_value();
    /// order := positions 1..length by ascending value (index heap sort); this
    /// row is unchanged.
    void order_by_value(LVector& order) const;

    /// "\n        %s\n", then rows "%5u | " of per_row entries " (%6d)%s": the
    /// index and the value in the number format with `digits` digits.
    void print(FILE* file, const char* title, int digits, int per_row) const;

private:
    /// `bracket`(key, low, n) for index[1] <= key <= index[n], searched by
    /// doubling steps from low and then halving: the same position, found in
    /// time logarithmic in its distance from low, which is short when a row is
    /// walked with ascending keys.
    int32_t gallop(int32_t key, int32_t low, int32_t n) const {
        if (low < 1) low = 1;
        if (index[low] >= key) return low;
        // index[low] < key <= index[n]: find high with index[high] > key or high = n.
        int32_t step = 1;
        int32_t high = low + 1;
        while (high < n && index[high] <= key) {
            low = high;
            step += step;
            high = low + step;
        }
        if (high >= n) {
            high = n;
            if (index[n] <= key) return n;
        }
        return narrow(key, low, high);
    }

    /// Halving between low and high (index[low] <= key < index[high]): the last
    /// position whose index is at most key.
    int32_t narrow(int32_t key, int32_t low, int32_t high) const {
        while (high - low > 1) {
            const int32_t mid = static_cast<int32_t>(static_cast<uint32_t>(low + high) >> 1);
            if (index[mid] > key) {
                high = mid;
            } else {
                low = mid;
            }
        }
        return low;
    }
};

template <>
struct NestedRowTraits<LDVector> : sparse_row::RowTraits<LDVector> {};

/// Vector of `LDVector` rows (per-entity lists). Rows get an owner only when
/// they first get storage.
class LDVector2 : public NestedVector<LDVector, LDVector2> {
public:
    static constexpr NestedNames names{"LDVector2", "LDVector2::Release", "LDVector2::Resize"};

    /// Appends a copy of the row; returns the new count.
    int push(const LDVector& row) { return push_row_copy(row); }
    /// Every row by `LDVector::print`, titled "%s[%d]"; no header line.
    void print(FILE* file, const char* title, int digits, int per_row) const;
};
