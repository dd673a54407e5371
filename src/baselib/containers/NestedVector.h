#pragma once
/// The generic nested vector: a growable 1-based vector whose elements ("rows")
/// are container objects of one class, either one-level vectors (`DVector`,
/// `LVector`, ...) or nested vectors themselves, which gives depths 2 to 4.
/// Each family derives from `NestedVector` with its row class and itself
/// (`class DVector2 : public NestedVector<DVector, DVector2>`), supplies its
/// texts in a `NestedNames` record and adds its own row-wise operations; the
/// shape, lifecycle and printers here are the same for all of them.
///
/// The row array holds `limit`+1 row objects (slot 0 constructed, never a
/// row) and is counted as (`limit`+1) row objects in the byte counter of the
/// thread that allocates or frees it; each row counts its own storage. Rows
/// beyond `count` keep their contents, so lowering and raising `count` shows
/// them again. A growing `Resize` moves the row headers into the new array
/// without copying any element storage; rows whose headers may move bytewise
/// move with the block (see `NestedRowTraits::relocatable`).

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <new>
#include <type_traits>

#include "containers/BlockStore.h"
#include "containers/VectorCore.h"
#include "runtime/BStringVector.h"
#include "runtime/ThreadContext.h"

/// The texts that carry a nested class's name.
struct NestedNames {
    const char* class_name;    ///< "DVector2", shown by `print_info`.
    const char* create_label;  ///< "DVector2::Release": the owner-check label `Create` passes.
    const char* resize_label;  ///< "DVector2::Resize"
};

template <class Row, class Derived>
class NestedVector;

namespace nested_row {

/// A row that is a nested vector itself.
template <class R>
concept Nested = requires(R& r) {
    r.rows;
    r.count;
    r.Release(1);
};

/// A row that is a one-level vector of the `VectorCore` pattern.
template <class R>
concept OneLevel = requires(R& r) {
    r.data;
    r.length;
    r.release();
};

template <class R>
concept HasValueType = requires {
    typename R::value_type;
};
template <class R>
concept HasRowType = requires {
    typename R::row_type;
};

/// A one-level row that is a `VectorCore` with nothing of its own added.
template <class R>
concept PlainCore = HasValueType<R> &&
                    std::is_base_of_v<VectorCore<typename R::value_type, R>, R> &&
                    sizeof(R) == sizeof(VectorCore<typename R::value_type, R>);

/// A nested row that is a `NestedVector` with nothing of its own added.
template <class R>
concept PlainNested = HasRowType<R> &&
                      std::is_base_of_v<NestedVector<typename R::row_type, R>, R> &&
                      sizeof(R) == sizeof(NestedVector<typename R::row_type, R>);

/// Longest row title the printers compose; longer titles are cut.
inline constexpr int title_size = 256;

/// Row r's title from a row-name list: its text, or "" when the list has no
/// such entry or the entry holds no text.
inline const char* listed_name(const BStringVector& names, int r) {
    if (r < 1 || r > names.count || names.items == nullptr) return "";
    const char* text = names.items[r].text;
    return text ? text : "";
}

}  // namespace nested_row

/// What the nested core needs of a row class. The default serves one-level
/// rows of the `VectorCore` pattern and nested rows; a row class with a
/// layout of its own specialises it.
template <class Row>
struct NestedRowTraits {
    static constexpr bool nested = nested_row::Nested<Row>;
    static_assert(nested || nested_row::OneLevel<Row>, "rows are one-level or nested vectors");

    static bool empty(const Row& r) {
        if constexpr (nested) {
            return r.count == 0;
        } else {
            return r.length == 0;
        }
    }
    /// Empties the row without freeing anything.
    static void clear(Row& r) {
        if constexpr (nested) {
            r.count = 0;
        } else {
            r.length = 0;
        }
    }
    /// A row of a fresh array made with the other row's shape.
    static void create_like(Row& r, const Row& other) {
        if constexpr (nested) {
            r.Create_like(other);
        } else {
            r.create(other.length, other.limit);
        }
    }
    static void resize_like(Row& r, const Row& other) {
        if constexpr (nested) {
            r.Resize_like(other);
        } else if (r.length != other.length || r.limit < other.limit) {
            r.resize(other.length, other.limit);
        }
    }
    /// A row of n elements (one-level) or n rows (nested, made ownerless first).
    static void resize_to(Row& r, int32_t n) {
        if constexpr (nested) {
            r.owner = -1;
            r.Resize(n, 0);
        } else if (r.length != n) {
            r.resize(n, -1);
        }
    }
    static bool holds_storage(const Row& r) {
        if constexpr (nested) {
            return r.limit > 0;
        } else {
            return r.limit > 0 || r.ref != 0;
        }
    }
    /// Frees the row's storage; a reference row traps with its class's message.
    static void release(Row& r) {
        if constexpr (nested) {
            r.Release(1);
        } else {
            r.release();
        }
    }
    /// Moves the row header (storage, shape, name, owner) into an empty row and
    /// leaves the source empty and owning nothing, so destroying it is silent.
    static void move_into(Row& to, Row& from) {
        if constexpr (nested) {
            to.take(from);
        } else {
            to.move(from);
            to.name = from.name;
            to.owner = from.owner;
        }
    }
    static constexpr int64_t object_bytes = static_cast<int64_t>(sizeof(Row));
    /// The header fields of these rows point to nothing inside the row, so a
    /// growth may move rows bytewise instead of by `move_into`: the result is
    /// the same header, and the old slot, whose header lives on in the grown
    /// block, is not destroyed.
    static constexpr bool relocatable =
        !std::is_polymorphic_v<Row> &&
        (nested ? nested_row::PlainNested<Row> : nested_row::PlainCore<Row>);
};

namespace nested_row {

/// Whether a row traits record allows bytewise relocation (absent: no).
template <class Traits>
constexpr bool relocatable() {
    if constexpr (requires { Traits::relocatable; }) {
        return Traits::relocatable;
    } else {
        return false;
    }
}

}  // namespace nested_row

/// The nested core. Row loops run over slots `origin`..`origin`+`count`-1.
/// Row operations check nothing of their own: operands must have at least as
/// many rows, and rows at least as many elements, as this vector.
template <class Row, class Derived>
class NestedVector {
    using Traits = NestedRowTraits<Row>;

public:
    using row_type = Row;
    static constexpr int grow_add = 8;  ///< Addend of the append growth rule.
    static constexpr int grow_div = 4;  ///< Divisor of the append growth rule.
    static constexpr int origin = 1;    ///< Slot of row 1.

    Row* rows = nullptr;         ///< Owned. `limit`+1 rows; null while `limit` is 0.
    int32_t count = 0;           ///< Rows in use, 1..`count`.
    int32_t limit = 0;           ///< Capacity in rows.
    const char* name = nullptr;  ///< Not owned. Label; rows inherit it in the shape operations.
    ThreadIndex owner = -1;      ///< The `ThreadIndex` field: owning thread, -1 none.

    NestedVector() { Create(0, 0); }
    NestedVector(const NestedVector&) = delete;
    /// `Release` with flag 1. While an exception unwinds nothing may throw, so
    /// the rows are then destroyed without the reference check.
    ~NestedVector() noexcept(false) {
        if (std::uncaught_exceptions() > 0) {
            discard();
        } else {
            Release(1);
        }
    }

    Row& operator[](int k) { return rows[k]; }
    const Row& operator[](int k) const { return rows[k]; }

    /// Allocates max(nrows, lim) + 1 empty rows (none when that maximum is
    /// below 1), counted in the calling thread, which becomes the owner;
    /// `count` := nrows; `name` is always cleared. Rows held before are
    /// released first rather than lost.
    void Create(int32_t nrows, int32_t lim) {
        if (nrows < 0) vector_core::negative_length_error(nrows, Derived::names.create_label);
        if (rows != nullptr) Release(1);
        lim = std::max(nrows, lim);
        if (lim <= 0) {
            rows = nullptr;
            lim = 0;
        } else {
            ThreadContext* ctx = trace_context(-1, Derived::names.create_label);
            owner = ctx->index;
            rows = make_rows(lim);
            ctx->bytes += array_bytes(lim);
        }
        limit = lim;
        count = nrows;
        name = nullptr;
    }

    /// `Create` with the other's shape; every row slot 1..`limit` is made like
    /// the other's row in the same slot.
    void Create_like(const Derived& other) {
        if (&other == this) return;
        Create(other.count, other.limit);
        for (int r = 1; r <= limit; ++r) Traits::create_like(rows[r], other.rows[r]);
    }

    /// Sets `count`, growing the row array to max(nrows, lim) when it is
    /// smaller. Never shrinks, never touches row contents.
    void Resize(int32_t nrows, int32_t lim) {
        // The common call stays within the rows held: only the count changes.
        if (limit > 0 && nrows >= 0 && nrows <= limit && lim <= limit) {
            count = nrows;
            return;
        }
        resize_fully(nrows, lim);
    }

    /// `Resize` to the other's shape; each row 1..`count` is then shaped like
    /// the other's row and takes this vector's name.
    void Resize_like(const Derived& other) {
        Resize(other.count, other.limit);
        for (int r = 1; r <= count; ++r) {
            Traits::resize_like(rows[r], other.rows[r]);
            rows[r].name = name;
        }
    }

    /// nrows rows of n elements each (nested rows: n rows each), named like
    /// this vector.
    void Resize_rows(int32_t nrows, int32_t n) {
        Resize(nrows, 0);
        for (int r = 1; r <= count; ++r) {
            Traits::resize_to(rows[r], n);
            rows[r].name = name;
        }
    }

    /// Frees every row and the array; `name` and `owner` stay. With the flag
    /// the rows are released in ascending order before the array goes (the
    /// order the rows' own accounting expects), else in descending order. A
    /// reference row traps before the array is freed, leaving it whole.
    void Release(int flag) {
        if (limit > 0) {
            ThreadContext* ctx = context_for(owner);
            if (flag) {
                for (int r = 1; r <= limit; ++r) {
                    if (Traits::holds_storage(rows[r])) Traits::release(rows[r]);
                }
                if (Traits::holds_storage(rows[0])) Traits::release(rows[0]);
            } else {
                for (int r = limit; r >= 0; --r) {
                    if (Traits::holds_storage(rows[r])) Traits::release(rows[r]);
                }
            }
            free_rows(rows, limit);
            ctx->bytes -= array_bytes(limit);
        }
        rows = nullptr;
        count = 0;
        limit = 0;
    }

    /// Row k := the other's row k for k = 1..the other's `count` (grown first
    /// when this cannot hold them); `name` and `owner` are not copied.
    NestedVector& operator=(const NestedVector& other) {
        if (&other == this) return *this;
        if (limit < other.count) Resize(other.count, other.limit);
        for (int r = 1; r <= other.count; ++r) rows[r] = other.rows[r];
        count = other.count;
        return *this;
    }

    /// Takes over the other's rows, shape, name and owner, leaving it empty.
    /// No bytes move between thread counters.
    Derived& take(Derived& other) {
        NestedVector& o = other;
        if (&o != this) {
            if (rows != nullptr) Release(1);
            rows = o.rows;
            count = o.count;
            limit = o.limit;
            name = o.name;
            owner = o.owner;
            o.rows = nullptr;
            o.count = 0;
            o.limit = 0;
        }
        return self();
    }

    /// One more row (not cleared: a row beyond the old `count` shows what it
    /// held); grows by the append rule. Returns the new `count`.
    int push_row() {
        const int32_t n = count + 1;
        if (limit < n) Resize(n, grown_limit());
        count = n;
        return n;
    }

    /// Appends a copy of the row (row assignment); grows by the append rule.
    /// The row may be one of this vector's own. Returns the new `count`.
    int push_row_copy(const Row& row) {
        const int32_t n = count + 1;
        if (count >= limit) {
            const bool own = rows != nullptr && &row >= rows && &row <= rows + limit;
            const std::ptrdiff_t slot = own ? &row - rows : 0;
            Resize(n, grown_limit());
            if (own) {
                rows[n] = rows[slot];
                count = n;
                return n;
            }
        }
        rows[n] = row;
        count = n;
        return n;
    }

    /// Every row slot 1..`limit` emptied without freeing anything; `count` stays.
    void clear() {
        for (int r = 1; r <= limit; ++r) Traits::clear(rows[r]);
    }

    void print_info(FILE* file, const char* prefix, const char* suffix) const {
        std::fprintf(file, "%s %s(%d,%d,%p)%s", prefix, Derived::names.class_name, count, limit,
                     static_cast<const void*>(rows), suffix);
    }

    // ---- row-wise operations common to every family -------------------------

    template <class S>
    Derived& fill(const S& s) {
        for (int r = 1; r <= count; ++r) rows[r].fill(s);
        return self();
    }
    Derived& operator+=(const Derived& b) {
        return each_row_with(b, [](Row& x, const Row& y) { x += y; });
    }
    Derived& operator-=(const Derived& b) {
        return each_row_with(b, [](Row& x, const Row& y) { x -= y; });
    }
    Derived& operator*=(const Derived& b) {
        return each_row_with(b, [](Row& x, const Row& y) { x *= y; });
    }
    Derived& operator/=(const Derived& b) {
        return each_row_with(b, [](Row& x, const Row& y) { x /= y; });
    }
    /// Row op= a scalar (of a type the row class takes).
    template <class S>
    requires std::is_arithmetic_v<S> Derived& operator+=(S s) {
        return each_row([s](Row& x) { x += s; });
    }
    template <class S>
    requires std::is_arithmetic_v<S> Derived& operator-=(S s) {
        return each_row([s](Row& x) { x -= s; });
    }
    template <class S>
    requires std::is_arithmetic_v<S> Derived& operator*=(S s) {
        return each_row([s](Row& x) { x *= s; });
    }
    template <class S>
    requires std::is_arithmetic_v<S> Derived& operator/=(S s) {
        return each_row([s](Row& x) { x /= s; });
    }

    // ---- printers -----------------------------------------------------------
    // Rows are titled "%s[%d]" (label, row number) or from a row-name list;
    // d is the row class's digit count or field width.

    /// "%s(%d)", then every row by the row class's `print`.
    void print(FILE* file, const char* label, int d, int per_line) const {
        if (!file) return;
        std::fprintf(file, "%s(%d)", text_of(label), count);
        char title[nested_row::title_size];
        for (int r = 1; r <= count; ++r)
            rows[r].print(file, row_title(title, label, r), d, per_line);
    }
    /// "%s(%d)\n", then every row by the row class's `print` under its listed name.
    void print_listed(FILE* file, const char* label, const BStringVector& names, int d,
                      int per_line) const {
        if (!file) return;
        std::fprintf(file, "%s(%d)\n", text_of(label), count);
        for (int r = 1; r <= count; ++r) {
            rows[r].print(file, nested_row::listed_name(names, r), d, per_line);
        }
    }
    /// "%s(%d)\n", then every row by the row class's `print_named`; a run of
    /// consecutive empty rows shows as one "." per row and a newline.
    void print_named(FILE* file, const char* label, int d, int per_line) const {
        if (!file) return;
        std::fprintf(file, "%s(%d)\n", text_of(label), count);
        char title[nested_row::title_size];
        int run = 0;
        for (int r = 1; r <= count; ++r) {
            if (Traits::empty(rows[r])) {
                std::fputc('.', file);
                ++run;
                continue;
            }
            if (run > 0) std::fputc('\n', file);
            run = 0;
            rows[r].print_named(file, row_title(title, label, r), d, per_line);
        }
        if (run > 0) std::fputc('\n', file);
    }
    /// "%s(%d)\n", then every row, empty or not, by `print_named` under its listed name.
    void print_named_listed(FILE* file, const char* label, const BStringVector& names, int d,
                            int per_line) const {
        if (!file) return;
        std::fprintf(file, "%s(%d)\n", text_of(label), count);
        for (int r = 1; r <= count; ++r) {
            rows[r].print_named(file, nested_row::listed_name(names, r), d, per_line);
        }
    }
    /// "%s(%d)\n", then every row by the row class's `print_hex`.
    void print_hex(FILE* file, const char* label, int width, int per_line) const {
        if (!file) return;
        std::fprintf(file, "%s(%d)\n", text_of(label), count);
        char title[nested_row::title_size];
        for (int r = 1; r <= count; ++r) {
            rows[r].print_hex(file, row_title(title, label, r), width, per_line);
        }
    }
    void print_hex_listed(FILE* file, const char* label, const BStringVector& names, int width,
                          int per_line) const {
        if (!file) return;
        std::fprintf(file, "%s(%d)\n", text_of(label), count);
        for (int r = 1; r <= count; ++r) {
            rows[r].print_hex(file, nested_row::listed_name(names, r), width, per_line);
        }
    }

protected:
    Derived& self() { return static_cast<Derived&>(*this); }

    /// f(row) for rows 1..`count` in order.
    template <class F>
    Derived& each_row(F f) {
        for (int r = 1; r <= count; ++r) f(rows[r]);
        return self();
    }
    /// f(row, b's row) for rows 1..`count` in order.
    template <class F>
    Derived& each_row_with(const Derived& b, F f) {
        for (int r = 1; r <= count; ++r) f(rows[r], b.rows[r]);
        return self();
    }
    /// The three-operand row rule (`sum`, `diff`, `prod`, `quot`): grown to
    /// a's `count` with the smaller of a's and b's limits when this cannot hold
    /// the rows, `count` := a's `count`, then f(row, a's row, b's row).
    template <class F>
    Derived& combine_rows(const Derived& a, const Derived& b, F f) {
        if (limit < std::max(a.count, b.count)) Resize(a.count, std::min(a.limit, b.limit));
        count = a.count;
        for (int r = 1; r <= count; ++r) f(rows[r], a.rows[r], b.rows[r]);
        return self();
    }
    /// The resize of the combinations (`zaxpy`, `twosum`): to a's `count` with
    /// the smaller of a's and b's limits.
    void fit_combination(const Derived& a, const Derived& b) {
        Resize(a.count, std::min(a.limit, b.limit));
    }

    static const char* text_of(const char* label) { return label ? label : "(null)"; }
    /// "%s[%d]" in the buffer, cut to its size.
    static const char* row_title(char* buffer, const char* label, int r) {
        if (std::snprintf(buffer, nested_row::title_size, "%s[%d]", text_of(label), r) < 0) {
            buffer[0] = '\0';
        }
        return buffer;
    }

private:
    /// `Resize` with its checks, creation and growth, out of line.
    [[gnu::noinline]] void resize_fully(int32_t nrows, int32_t lim) {
        if (nrows < 0) vector_core::negative_length_error(nrows, Derived::names.resize_label);
        const int32_t m = std::max(nrows, lim);
        if (limit == 0) {
            Create(nrows, m);
            return;
        }
        if (limit < m) grow_to(m);
        count = nrows;
    }

    static int64_t array_bytes(int32_t lim) {
        return (static_cast<int64_t>(lim) + 1) * Traits::object_bytes;
    }

    /// Capacity of the append rule, held to what an int32 count can index.
    int32_t grown_limit() const {
        const int64_t grown = static_cast<int64_t>(limit) * (grow_div + 1) / grow_div + grow_add;
        if (grown >= INT32_MAX) vector_core::capacity_error(grown, Derived::names.resize_label);
        return static_cast<int32_t>(grown);
    }

    static size_t block_bytes(int32_t lim) { return (static_cast<size_t>(lim) + 1) * sizeof(Row); }

    /// A block of lim+1 default rows.
    static Row* make_rows(int32_t lim) {
        Row* block = static_cast<Row*>(block_store::allocate_zeroed(block_bytes(lim)));
        for (int32_t r = 0; r <= lim; ++r) ::new (static_cast<void*>(block + r)) Row;
        return block;
    }
    /// Destroys rows lim..0 (the order of delete[]) and frees their block.
    static void free_rows(Row* block, int32_t lim) {
        for (int32_t r = lim; r >= 0; --r) block[r].~Row();
        block_store::release(block, block_bytes(lim));
    }

    /// Grows the row array to m+1 rows; rows 0..`limit` keep their headers.
    /// Relocatable rows move with the block itself and only the new rows are
    /// constructed; other rows move one by one into a fresh array.
    void grow_to(int32_t m) {
        ThreadContext* ctx = trace_context(owner, Derived::names.resize_label);
        owner = ctx->index;
        if constexpr (nested_row::relocatable<Traits>()) {
            Row* grown = static_cast<Row*>(
                block_store::grow_zeroed(rows, block_bytes(limit), block_bytes(m)));
            ctx->bytes += array_bytes(m);
            for (int32_t r = limit + 1; r <= m; ++r) ::new (static_cast<void*>(grown + r)) Row;
            ctx->bytes -= array_bytes(limit);
            rows = grown;
        } else {
            Row* fresh = make_rows(m);
            ctx->bytes += array_bytes(m);
            for (int r = 0; r <= limit; ++r) Traits::move_into(fresh[r], rows[r]);
            free_rows(rows, limit);
            ctx->bytes -= array_bytes(limit);
            rows = fresh;
        }
        limit = m;
    }

    /// Frees everything without the reference check (unwinding only): the
    /// rows' own destructors leave reference storage alone.
    void discard() {
        if (limit > 0) {
            ThreadContext* ctx = context_for(owner);
            free_rows(rows, limit);
            ctx->bytes -= array_bytes(limit);
        }
        rows = nullptr;
        count = 0;
        limit = 0;
    }
};
