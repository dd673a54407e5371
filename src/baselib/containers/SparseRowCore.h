#pragma once
/// The generic sparse row shared by `LDVector`, `LLVector` and `LBVector`: a
/// short list of (index, value) entries kept in two parallel arrays of
/// `limit`+1 entries, entry 0 reserved and zero, entries 1..`length` in use.
/// Each class derives from `SparseRowCore` with its value type, its field
/// record and itself, and offers the shared operations under its own names;
/// the storage arithmetic, the growth rule, the entry moves, the scans and the
/// row printer are written once here. The classes differ in their field
/// layout, their owner rules, their release checks and their operation sets.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

#include "containers/IntVectorOps.h"
#include "containers/VectorCore.h"
#include "runtime/ThreadContext.h"

/// Field record of the named, owned sparse rows (`LDVector`, `LLVector`).
template <typename V>
struct SparseFields {
    int32_t* index = nullptr;    ///< Owned. Keys of entries 0..`limit`; null without storage.
    V* value = nullptr;          ///< Owned. Values of entries 0..`limit`; null without storage.
    int32_t length = 0;          ///< Entries in use, 1..`length`.
    int32_t ref : 4 = 0;         ///< Low bits of the limit word: carried, never tested.
    int32_t limit : 28 = 0;      ///< Entries allocated, not counting entry 0.
    const char* name = nullptr;  ///< Not owned. Label of reports.
    ThreadIndex owner = -1;      ///< The `ThreadIndex` field: owning thread, -1 none.
};

/// Field record of `LBVector`: counts first, no name, no owner.
struct ByteSparseFields {
    int32_t length = 0;        ///< Entries in use, 1..`length`.
    int32_t limit = 0;         ///< Entries allocated, not counting entry 0.
    int32_t* index = nullptr;  ///< Owned. Keys of entries 0..`limit`.
    uint8_t* value = nullptr;  ///< Owned. Byte values of entries 0..`limit`.
};

namespace sparse_row {

/// How the nested core handles sparse rows (their arrays are not a `data`
/// field): grows go through the row's own resize, a move hands over both
/// arrays. Used as `NestedRowTraits` of the nested sparse forms.
template <class R>
struct RowTraits {
    static constexpr bool nested = false;
    static bool empty(const R& r) { return r.length == 0; }
    static void clear(R& r) { r.length = 0; }
    static void create_like(R& r, const R& other) { r.create(other.length, other.limit); }
    static void resize_like(R& r, const R& other) {
        if (r.length != other.length || r.limit < other.limit) r.xresize(other.length, other.limit);
    }
    static void resize_to(R& r, int32_t n) {
        if (r.length != n) r.xresize(n, n);
    }
    static bool holds_storage(const R& r) { return r.limit > 0; }
    static void release(R& r) { r.release(); }
    /// Arrays, shape, name and owner move; the source is left empty.
    static void move_into(R& to, R& from) {
        to.take_storage(from);
        to.name = from.name;
        to.owner = from.owner;
    }
    static constexpr int64_t object_bytes = static_cast<int64_t>(sizeof(R));
};

}  // namespace sparse_row

/// Storage and entry operations of a sparse row. V is the value type, Fields
/// the field record, Derived the row class, which supplies its texts in a
/// `VectorNames` record `names` and its grow operation (`xresize`, or `resize`
/// for `LBVector`). The operations
/// that search by order rely on ascending indices and do not check them.
template <typename V, class Fields, class Derived>
class SparseRowCore : public Fields {
    template <class R>
    friend struct sparse_row::RowTraits;

public:
    using value_type = V;
    static constexpr int grow_add = 8;  ///< Addend of the append growth rule.
    static constexpr int grow_div = 4;  ///< Divisor of the append growth rule.
    static constexpr int origin = 1;    ///< Entry of position 1.

    using Fields::index;
    using Fields::length;
    using Fields::limit;
    using Fields::value;

    SparseRowCore() = default;
    SparseRowCore(const SparseRowCore&) = delete;
    SparseRowCore& operator=(const SparseRowCore&) = delete;

    /// Bytes counted for the two arrays of capacity lim.
    static int64_t storage_bytes(int32_t lim) {
        return (static_cast<int64_t>(lim) + 1) * static_cast<int64_t>(sizeof(int32_t) + sizeof(V));
    }

protected:
    ~SparseRowCore() = default;

    Derived& self() { return static_cast<Derived&>(*this); }

    /// Refuses a negative length or a capacity the limit field cannot hold,
    /// before anything changes.
    static void check_shape(int32_t len, int32_t lim, const char* label) {
        if (len < 0) vector_core::negative_length_error(len, label);
        if (lim > vector_core::max_limit) vector_core::capacity_error(lim, label);
    }

    /// Both arrays for capacity lim >= 1, every entry zero, counted in ctx.
    void allocate(int32_t lim, ThreadContext* ctx) {
        const size_t n = static_cast<size_t>(lim) + 1;
        int32_t* keys = new int32_t[n]();
        try {
            value = new V[n]();
        } catch (...) {
            delete[] keys;
            throw;
        }
        index = keys;
        ctx->bytes += storage_bytes(lim);
        limit = lim;
    }

    /// New arrays of capacity m > `limit`: entries 0..old `limit` copied, the
    /// rest zero; the counter of ctx moves from the old to the new amount.
    void reallocate(int32_t m, ThreadContext* ctx) {
        const size_t n = static_cast<size_t>(m) + 1;
        const size_t old = static_cast<size_t>(limit) + 1;
        int32_t* keys = new int32_t[n]();
        V* values;
        try {
            values = new V[n]();
        } catch (...) {
            delete[] keys;
            throw;
        }
        std::memcpy(keys, index, old * sizeof(int32_t));
        std::memcpy(values, value, old * sizeof(V));
        ctx->bytes += storage_bytes(m) - storage_bytes(limit);
        delete[] index;
        delete[] value;
        index = keys;
        value = values;
        limit = m;
    }

    /// Frees both arrays and uncounts them in ctx; the row becomes empty.
    void free_storage(ThreadContext* ctx) {
        delete[] index;
        delete[] value;
        ctx->bytes -= storage_bytes(limit);
        index = nullptr;
        value = nullptr;
        length = 0;
        limit = 0;
    }

    /// The body of `create`: capacity max(len, lim) with every entry zero;
    /// context() gives the counting context and is called only when storage
    /// is made. Storage held before is released first.
    template <class Context>
    void make_storage(int32_t len, int32_t lim, const char* label, Context context) {
        lim = std::max(len, lim);
        check_shape(len, lim, label);
        if (limit > 0) self().release();
        if (lim >= 1) {
            allocate(lim, context());
        } else {
            index = nullptr;
            value = nullptr;
            limit = 0;
        }
        length = len;
    }

    /// The body of the grow operation: without storage `create`; else new
    /// arrays when the capacity is below max(len, lim) (context() counts them);
    /// then the length. Storage never shrinks.
    template <class Context>
    void resize_storage(int32_t len, int32_t lim, const char* label, Context context) {
        const int32_t m = std::max(len, lim);
        check_shape(len, m, label);
        if (limit == 0) {
            self().create(len, m);
            return;
        }
        if (limit < m) reallocate(m, context());
        length = len;
    }

    // The owned family (fields with `owner`): `create` makes the calling thread
    // the owner and is checked without an owner (only the strict switch
    // reports); growth and release are checked against the owner and keep it.
    void create_owned(int32_t len, int32_t lim) {
        make_storage(len, lim, Derived::names.create_label, [this] {
            ThreadContext* ctx = trace_context(-1, Derived::names.create_label);
            this->owner = ctx->index;
            return ctx;
        });
    }
    void xresize_owned(int32_t len, int32_t lim) {
        resize_storage(len, lim, Derived::names.resize_label,
                       [this] { return trace_context(this->owner, Derived::names.resize_label); });
    }
    /// check() raises when entry 0 was overwritten, before anything is freed.
    template <class Check>
    void release_owned(Check check) {
        if (limit > 0) {
            ThreadContext* ctx = trace_context(this->owner, Derived::names.release_label);
            check();
            free_storage(ctx);
        }
        length = 0;
    }

    /// Takes the source's arrays, length and limit; the source is left without
    /// storage. Each row keeps its own other fields.
    void take_storage(Derived& src) {
        SparseRowCore& s = src;
        index = std::exchange(s.index, nullptr);
        value = std::exchange(s.value, nullptr);
        length = std::exchange(s.length, 0);
        limit = s.limit;
        s.limit = 0;
    }

    /// Grows through the row class's own resize, which knows its labels.
    void grow(int32_t len, int32_t lim) {
        if constexpr (requires(Derived & d) { d.xresize(len, lim); }) {
            self().xresize(len, lim);
        } else {
            self().resize(len, lim);
        }
    }

    /// Appends one entry; a full row first grows to limit x 5 / 4 + 8 (held to
    /// the largest capacity). Returns the new length.
    int32_t append(int32_t key, V v) {
        const int32_t n = length;
        if (n >= limit) {
            int64_t grown = static_cast<int64_t>(limit) * (grow_div + 1) / grow_div + grow_add;
            if (grown > vector_core::max_limit && n < vector_core::max_limit) {
                grown = vector_core::max_limit;
            }
            if (grown > vector_core::max_limit) {
                vector_core::capacity_error(grown, Derived::names.resize_label);
            }
            grow(n + 1, static_cast<int32_t>(grown));
        }
        length = n + 1;
        index[n + 1] = key;
        value[n + 1] = v;
        return n + 1;
    }

    /// Inserts at p (1 <= p <= `length`): the last entry is appended once more
    /// (so the arrays grow at most once), entries p..old last-1 move up by one,
    /// and (key, v) is written at p.
    void open_at(int32_t p, int32_t key, V v) {
        const int32_t n = length;
        append(index[n], value[n]);
        const size_t moved = static_cast<size_t>(n - p);
        std::memmove(index + p + 1, index + p, moved * sizeof(int32_t));
        std::memmove(value + p + 1, value + p, moved * sizeof(V));
        index[p] = key;
        value[p] = v;
    }

    /// p beyond the length appends (answers the new length); else inserts at p
    /// and answers p. A position below 1 is an index error.
    int32_t insert_entry(int32_t p, int32_t key, V v, const char* operation) {
        if (p > length) return append(key, v);
        if (p < 1) int_vector::position_error(p, length, Derived::names.class_name, operation);
        open_at(p, key, v);
        return p;
    }

    /// Takes out entry p for 1 <= p <= `length`; later entries move down.
    void remove_entry(int32_t p) {
        const int32_t n = length;
        if (p < 1 || p > n) return;
        const size_t moved = static_cast<size_t>(n - p);
        std::memmove(index + p, index + p + 1, moved * sizeof(int32_t));
        std::memmove(value + p, value + p + 1, moved * sizeof(V));
        length = n - 1;
    }

    // Linear scans from position 1: the first match, or 0.
    int32_t find_key(int32_t key) const {
        for (int32_t p = 1; p <= length; ++p) {
            if (index[p] == key) return p;
        }
        return 0;
    }
    int32_t find_val(V v) const {
        for (int32_t p = 1; p <= length; ++p) {
            if (value[p] == v) return p;
        }
        return 0;
    }
    int32_t find_pair(int32_t key, V v) const {
        for (int32_t p = 1; p <= length; ++p) {
            if (index[p] == key && value[p] == v) return p;
        }
        return 0;
    }

    /// Removes the first entry holding both key and v.
    void remove_pair(int32_t key, V v) { remove_entry(find_pair(key, v)); }

    /// Ordered insert that keeps an existing entry of the same index as it is.
    void insert_ordered(int32_t key, V v) {
        for (int32_t p = 1; p <= length; ++p) {
            if (index[p] == key) return;
            if (index[p] > key) {
                open_at(p, key, v);
                return;
            }
        }
        append(key, v);
    }

    /// Position of the entry holding both key and v, else appended.
    int32_t push_pair_unique(int32_t key, V v) {
        const int32_t p = find_pair(key, v);
        return p > 0 ? p : append(key, v);
    }

    /// Appends the other row's entries 1..n (n fixed first: the other may be
    /// this row).
    void append_entries(const Derived& other) {
        const SparseRowCore& o = other;
        const int32_t n = o.length;
        for (int32_t p = 1; p <= n; ++p) append(o.index[p], o.value[p]);
    }

    /// Exchange sort by key(p) ascending: for i < j, entries i and j swap when
    /// key j is below key i. Quadratic; the rows are short.
    template <class Key>
    void exchange_sort(Key key) {
        for (int32_t i = 1; i < length; ++i) {
            for (int32_t j = i + 1; j <= length; ++j) {
                if (key(j) < key(i)) {
                    std::swap(index[i], index[j]);
                    std::swap(value[i], value[j]);
                }
            }
        }
    }

    /// Entries 1..n of the source; this row grows to the source's length and
    /// limit when its capacity is below n. `name` and owner are not copied.
    void copy_entries(const Derived& src) {
        const SparseRowCore& s = src;
        if (&s == this) return;
        if (limit < s.length) grow(s.length, s.limit);
        if (s.length > 0) {
            std::memcpy(index + 1, s.index + 1, static_cast<size_t>(s.length) * sizeof(int32_t));
            std::memcpy(value + 1, s.value + 1, static_cast<size_t>(s.length) * sizeof(V));
        }
        length = s.length;
    }

    /// "\n        %s\n" with the title, then rows of per_row entries, each
    /// opened by "%5u | " with the position of its first entry and ended by a
    /// newline; put(p) writes entry p. An empty row prints one line that holds
    /// only the position 1 and its separator.
    template <class Put>
    void print_entries(FILE* file, const char* title, int per_row, Put put) const {
        if (!file) return;
        int_vector::print_title(file, title);
        if (length == 0) {
            std::fprintf(file, "%5u | \n", 1u);
            return;
        }
        int_vector::print_rows(
            file, 1, length, per_row, true,
            [file](int32_t p) { std::fprintf(file, "%5u | ", static_cast<unsigned>(p)); }, put);
    }
};
