#pragma once
/// The generic dense matrix shared by every matrix family: row-major, indexed
/// from 1 in both directions, named, owned by one thread and counted in the
/// byte total of the thread that allocates or frees its storage. Each family
/// derives from `MatrixCore` with its element type and itself (`class DMatrix
/// : public MatrixCore<double, DMatrix>`), supplies its texts in a
/// `MatrixNames` record and its one-value printer, and adds its own
/// operations; the storage rules here are identical for all of them.
///
/// Storage is one block of `Lim` elements holding rows 1, 2, ... one after
/// another, each J long. `base` points J + 1 elements before the block, so
/// element (i, j) is base[i*J + j]; engine code addresses elements through
/// this formula directly.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <type_traits>
#include <utility>

#include "containers/BlockStore.h"
#include "containers/VectorCore.h"
#include "runtime/ErrorEntries.h"
#include "runtime/ThreadContext.h"

/// The texts that carry a matrix class's name: those of a vector class (the
/// class name for the reference messages, the owner-check labels of Create,
/// Resize and Release) and the label of Move.
struct MatrixNames : VectorNames {
    const char* move_label;  ///< "DMatrix::Move"
};

namespace matrix_core {

/// "MATRIX DIMENSION ERROR" through `uncle`.
[[noreturn]] void dimension_error();
/// "MATRIX OVERWRITE" through `uncle`: a result that is one of its operands.
[[noreturn]] void overwrite_error();
/// "Move(reference) is illegal." through `uncle`.
[[noreturn]] void move_reference_error();
/// Refuses a negative extent ("Negative Length %d in %s") and a shape whose
/// element count or row capacity the record cannot hold ("Capacity %lld Too
/// Large in %s"). Returns the element count J x max(I, Ilim), 0 when not positive.
int32_t checked_count(int32_t i, int32_t j, int32_t ilim, const char* label);
/// An index error for a row or column number k outside 1..n.
void check_index(int32_t k, int32_t n, const char* name, const char* label);
/// "%s(I %d,J %d,Ilim %d,Lim %d,%p)%s", with "/Ref/" after the label for a view.
void print_info(FILE* file, const char* label, const char* tail, int32_t i, int32_t j, int32_t ilim,
                int32_t lim, const void* base, bool reference);
/// The two heading lines of a column block: seven blanks and the column
/// numbers first..last as "%*d" of the width, then seven blanks and width
/// characters "=" per column.
void print_column_header(FILE* file, int first, int last, int width);
/// A null text as printf shows it.
inline const char* text_or_null(const char* s) {
    return s ? s : "(null)";
}

}  // namespace matrix_core

/// Storage, shape changes, views and the element, row and column operations
/// of a dense matrix. A view (reference bits set) addresses another matrix's
/// storage: it is read and written in place but never released, resized,
/// reshaped or moved; its user dismantles it before it is destroyed.
///
/// Derived supplies `names`, `default_name` (the name of a default-made matrix
/// and of the temporary of `Reshape`), `value_ends_line` (the value printer
/// ends its own line) and `put_value (file, value, digits)`.
template <typename T, typename Derived>
class MatrixCore {
    static_assert(std::is_trivially_copyable_v<T>, "matrix elements are plain values");
    static_assert(alignof(T) <= alignof(std::max_align_t),
                  "the heap's alignment serves every element");

public:
    using value_type = T;

    T* base = nullptr;           ///< Owned unless a view: the block start less J + 1 elements.
    int32_t I = 0;               ///< Rows in use.
    int32_t J = 0;               ///< Columns: the row length and the stride of the storage.
    int32_t ref : 4 = 0;         ///< Low 4 bits of the `Ilim` word: 0 owner, non-zero view.
    int32_t Ilim : 28 = 0;       ///< Row capacity + 1 (a view: its I); 0 when J <= 0.
    int32_t Lim = 0;             ///< Elements in the storage block.
    const char* name = nullptr;  ///< Not owned.
    ThreadIndex owner = -1;      ///< The `ThreadIndex` field: owning thread, -1 none.

    MatrixCore() : name(Derived::default_name) {}
    MatrixCore(const MatrixCore&) = delete;
    /// Releases the storage. A view met while an exception unwinds is left
    /// alone: its storage is not ours and a second exception would terminate.
    ~MatrixCore() noexcept(false) {
        if (ref != 0 && std::uncaught_exceptions() > 0) return;
        Release();
    }

    T& operator()(int i, int j) { return base[i * J + j]; }
    const T& operator()(int i, int j) const { return base[i * J + j]; }
    /// Rows the storage holds (a view: its rows).
    int32_t row_capacity() const { return J > 0 ? Lim / J : 0; }
    bool is_view() const { return ref != 0; }

    /// Zeroed storage for max(i, ilim) rows of j columns, counted in the calling
    /// thread, which becomes the owner; nothing is allocated when that is empty.
    /// Storage already held is released first, so nothing leaks.
    void Create(int32_t i, int32_t j, int32_t ilim) {
        const int32_t n = matrix_core::checked_count(i, j, ilim, Derived::names.create_label);
        if (Lim > 0) Release();
        const int32_t rows = std::max(i, ilim);
        if (n > 0) {
            ThreadContext* ctx = trace_context(owner, Derived::names.create_label);
            T* block = static_cast<T*>(block_store::allocate_zeroed(block_size(n)));
            block_store::value_fill(block, block + n);
            owner = ctx->index;
            ctx->bytes += bytes_of(n);
            base = block - (static_cast<ptrdiff_t>(j) + 1);
        } else {
            base = nullptr;
        }
        I = i;
        J = j;
        Lim = n;
        Ilim = j > 0 ? rows + 1 : 0;
        ref = 0;
    }

    /// Frees the storage; the matrix becomes empty, keeping `name` and `owner`.
    void Release() {
        if (ref != 0) vector_core::reference_error(Derived::names.class_name, "Release");
        if (Lim > 0) {
            ThreadContext* ctx = trace_context(owner, Derived::names.release_label);
            block_store::release(block(), block_size(Lim));
            ctx->bytes -= bytes_of(Lim);
        }
        dismantle();
    }

    /// New storage of the new shape; the overlapping elements keep their (i, j),
    /// the others are zero.
    void Reshape(int32_t i, int32_t j, int32_t ilim) {
        if (ref != 0) vector_core::reference_error(Derived::names.class_name, "Reshape");
        if (Lim == 0) {
            Create(i, j, ilim);
            return;
        }
        Derived fresh;
        fresh.Create(i, j, ilim);
        const int32_t rows = std::min(i, I);
        const int32_t cols = std::min(j, J);
        for (int32_t r = 1; cols > 0 && r <= rows; ++r) {
            std::memcpy(fresh.base + r * j + 1, base + r * J + 1, sizeof(T) * cols);
        }
        Release();
        base = fresh.base;
        Lim = fresh.Lim;
        Ilim = fresh.Ilim;
        owner = fresh.owner;
        I = i;
        J = j;
        fresh.dismantle();  // its storage is ours now
    }

    /// As Create when empty, as Reshape when J changes, else grows the storage
    /// to exactly J x max(i, ilim) keeping every element. Never shrinks: rows
    /// that become visible again show what they held.
    void Resize(int32_t i, int32_t j, int32_t ilim) {
        if (ref != 0) vector_core::reference_error(Derived::names.class_name, "Resize");
        const int32_t need = matrix_core::checked_count(i, j, ilim, Derived::names.resize_label);
        if (Lim == 0) {
            Create(i, j, ilim);
            return;
        }
        if (j != J) {
            Reshape(i, j, ilim);
            return;
        }
        if (Lim < need) {
            ThreadContext* ctx = trace_context(owner, Derived::names.resize_label);
            T* fresh = static_cast<T*>(
                block_store::grow_zeroed(block(), block_size(Lim), block_size(need)));
            owner = ctx->index;
            block_store::value_fill(fresh + Lim, fresh + need);
            ctx->bytes += bytes_of(need) - bytes_of(Lim);
            Lim = need;
            base = fresh - (static_cast<ptrdiff_t>(J) + 1);
        }
        I = i;
        Ilim = Lim / J + 1;
    }

    /// Copy assignment. Into a view: S must have the view's shape and its I x J
    /// elements are copied. Otherwise the target takes S's shape (and at least
    /// its `Ilim`) and mirrors all of S's stored elements, reserved rows included.
    MatrixCore& operator=(const MatrixCore& s) {
        if (this == &s) return *this;
        if (ref != 0) {
            if (s.I != I || s.J != J) matrix_core::dimension_error();
            if (I > 0 && J > 0) std::memmove(block(), s.block(), sizeof(T) * I * J);
            return *this;
        }
        if (s.I != I || s.J != J || Ilim < s.Ilim) Resize(s.I, s.J, s.Ilim);
        const int32_t n = std::min(s.Lim, Lim);
        if (n > 0) std::memmove(block(), s.block(), sizeof(T) * n);
        return *this;
    }

    /// Takes over S's storage and shape, leaving S empty; keeps its own name,
    /// reference bits and owner. No byte counter changes for the moved block.
    Derived& Move(Derived& source) {
        MatrixCore& s = source;
        if (&s == this) return self();
        if (ref != 0 || s.ref != 0) matrix_core::move_reference_error();
        if (Lim > 0) {
            ThreadContext* ctx = trace_context(owner, Derived::names.move_label);
            block_store::release(block(), block_size(Lim));
            ctx->bytes -= bytes_of(Lim);
        }
        base = s.base;
        I = s.I;
        J = s.J;
        Ilim = s.Ilim;
        Lim = s.Lim;
        s.dismantle();
        return self();
    }

    /// Makes this empty matrix a view of rows first..first+rows-1 of src.
    void view_rows(MatrixCore& src, int32_t first, int32_t rows) {
        base = src.base + static_cast<ptrdiff_t>(first - 1) * src.J;
        I = rows;
        J = src.J;
        Ilim = rows;
        ref = 1;
        Lim = rows * src.J;
    }
    /// Clears the storage fields without freeing anything: a view is dismantled
    /// so that its destruction frees nothing.
    void dismantle() {
        base = nullptr;
        I = 0;
        J = 0;
        Ilim = 0;
        ref = 0;
        Lim = 0;
    }

    void print_info(FILE* file, const char* label, const char* tail) const {
        matrix_core::print_info(file, label, tail, I, J, Ilim, Lim, base, ref > 0);
    }

    // Element, row and column operations. Row and column numbers are checked
    // (an index error), the vector offset must not be negative.

    /// Every one of the `Lim` stored elements := x, reserved rows included.
    Derived& fill(const T& x) {
        if (Lim > 0) std::fill(block(), block() + Lim, x);
        return self();
    }
    /// v[off + i] := R(i, k); v grows to off + I when it is shorter.
    template <class V>
    void get_column(VectorCore<T, V>& v, int32_t k, int32_t off) const {
        matrix_core::check_index(k, J, name, Derived::names.class_name);
        copy_line_out(v, J + k, J, I, off);
    }
    /// v[off + j] := R(k, j); v grows to off + J when it is shorter.
    template <class V>
    void get_row(VectorCore<T, V>& v, int32_t k, int32_t off) const {
        matrix_core::check_index(k, I, name, Derived::names.class_name);
        copy_line_out(v, k * J + 1, 1, J, off);
    }
    /// R(i, k) := v[off + i] as far as v reaches; the rest of column k := 0.
    template <class V>
    void set_column(const VectorCore<T, V>& v, int32_t k, int32_t off) {
        matrix_core::check_index(k, J, name, Derived::names.class_name);
        copy_line_in(v, J + k, J, I, off);
    }
    /// R(k, j) := v[off + j] as far as v reaches; the rest of row k := 0.
    template <class V>
    void set_row(const VectorCore<T, V>& v, int32_t k, int32_t off) {
        matrix_core::check_index(k, I, name, Derived::names.class_name);
        copy_line_in(v, k * J + 1, 1, J, off);
    }
    void fill_row(int32_t k, const T& x) {
        matrix_core::check_index(k, I, name, Derived::names.class_name);
        std::fill(base + k * J + 1, base + k * J + J + 1, x);
    }
    /// Square only: every element := a, then every diagonal element := d.
    Derived& set_diagonal(const T& a, const T& d) {
        if (I != J) matrix_core::dimension_error();
        fill_rows(a);
        for (int32_t i = 1; i <= I; ++i) base[i * J + i] = d;
        return self();
    }

    // Text dumps. A column count below 1 counts as 1.

    /// Title line; then per block of columns the heading lines and one line per
    /// row: "%6d|" and the row's values of the block.
    void print(FILE* file, const char* title, int digits, int columns) const {
        print_blocks(file, title, digits + 1, columns,
                     [digits](FILE* f, const T& x) { Derived::put_value(f, x, digits); });
    }
    /// Title line, then each row's values on one line.
    void print_plain(FILE* file, const char* title, int digits) const {
        if (!file) return;
        std::fprintf(file, "%s\n", matrix_core::text_or_null(title));
        for (int32_t i = 1; i <= I; ++i) {
            for (int32_t j = 1; j <= J; ++j) Derived::put_value(file, base[i * J + j], digits);
            end_line(file);
        }
    }
    /// "\n        %s[%d]\n", then per block of columns "%6d|" with the block's
    /// first column number and the values of row k.
    void print_row(FILE* file, int32_t k, const char* title, int digits, int columns) const {
        if (!file) return;
        matrix_core::check_index(k, I, name, Derived::names.class_name);
        std::fprintf(file, "\n        %s[%d]\n", matrix_core::text_or_null(title), k);
        if (columns < 1) columns = 1;
        for (int32_t first = 1; first <= J; first += columns) {
            const int32_t last = std::min(J, first + columns - 1);
            std::fprintf(file, "%6d|", first);
            for (int32_t j = first; j <= last; ++j)
                Derived::put_value(file, base[k * J + j], digits);
            end_line(file);
        }
    }

protected:
    T* block() { return base + J + 1; }
    const T* block() const { return base + J + 1; }

    /// Every element of the I x J rows := x (the rows in use only).
    void fill_rows(const T& x) {
        if (I > 0 && J > 0) std::fill(block(), block() + static_cast<ptrdiff_t>(I) * J, x);
    }

    /// Resizes to i x j (no reserve) when the shape differs.
    void fit(int32_t i, int32_t j) {
        if (I != i || J != j) self().Resize(i, j, 0);
    }
    /// R(i, j) *= v[i]; v must hold I elements.
    template <class V>
    void scale_rows_by(const V& v) {
        if (v.length < I) matrix_core::dimension_error();
        for (int32_t i = 1; i <= I; ++i) {
            for (int32_t j = 1; j <= J; ++j) base[i * J + j] *= v[i];
        }
    }
    /// R(i, j) *= v[j]; v must hold J elements.
    template <class V>
    void scale_columns_by(const V& v) {
        if (v.length < J) matrix_core::dimension_error();
        for (int32_t i = 1; i <= I; ++i) {
            for (int32_t j = 1; j <= J; ++j) base[i * J + j] *= v[j];
        }
    }
    /// Square only: R := R transposed in place.
    void transpose_square() {
        if (I != J) matrix_core::dimension_error();
        for (int32_t i = 1; i <= I; ++i) {
            for (int32_t j = i + 1; j <= J; ++j) std::swap(base[i * J + j], base[j * J + i]);
        }
    }
    /// R := B transposed, resized to B.J x B.I; B must be another matrix.
    void transpose_from(const Derived& B) {
        if (&B == this) matrix_core::overwrite_error();
        fit(B.J, B.I);
        for (int32_t i = 1; i <= I; ++i) {
            for (int32_t j = 1; j <= J; ++j) base[i * J + j] = B(j, i);
        }
    }

    /// The block layout of `print` with a value printer of the caller's.
    template <class Put>
    void print_blocks(FILE* file, const char* title, int width, int columns, Put put) const {
        if (!file) return;
        std::fprintf(file, "%s\n", matrix_core::text_or_null(title));
        if (J <= 0) return;
        if (columns < 1) columns = 1;
        for (int32_t first = 1; first <= J; first += columns) {
            const int32_t last = std::min(J, first + columns - 1);
            matrix_core::print_column_header(file, first, last, width);
            for (int32_t i = 1; i <= I; ++i) {
                std::fprintf(file, "%6d|", i);
                for (int32_t j = first; j <= last; ++j) put(file, base[i * J + j]);
                end_line(file);
            }
        }
    }

private:
    Derived& self() { return static_cast<Derived&>(*this); }
    static int64_t bytes_of(int32_t n) { return static_cast<int64_t>(n) * sizeof(T); }
    static size_t block_size(int32_t n) { return static_cast<size_t>(n) * sizeof(T); }
    void check_offset(int32_t off) const {
        if (off < 0) matrix_core::check_index(off, 0, name, Derived::names.class_name);
    }
    /// v[off + m] := base[first + (m - 1) step] for m = 1..n; v grows to off + n.
    template <class V>
    void copy_line_out(VectorCore<T, V>& v, int32_t first, int32_t step, int32_t n,
                       int32_t off) const {
        check_offset(off);
        if (v.length < off + n) v.resize(off + n, -1);
        for (int32_t m = 0; m < n; ++m) v.data[off + 1 + m] = base[first + m * step];
    }
    /// base[first + (m - 1) step] := v[off + m] as far as v reaches, then 0 up to n.
    template <class V>
    void copy_line_in(const VectorCore<T, V>& v, int32_t first, int32_t step, int32_t n,
                      int32_t off) {
        check_offset(off);
        const int32_t have = std::min(n, v.length - off);
        for (int32_t m = 0; m < n; ++m)
            base[first + m * step] = m < have ? v.data[off + 1 + m] : T{};
    }
    /// Ends a printed row unless the value printer already ended its line.
    static void end_line(FILE* file) {
        if (!Derived::value_ends_line) std::fputc('\n', file);
    }
};

/// The integer and byte matrices: no arithmetic, and in the printers `digits`
/// is the field width w (column numbers of width w + 1, values " %*d" of
/// width w, unsigned classes printed unsigned).
template <typename T, typename Derived>
class IntegerMatrix : public MatrixCore<T, Derived> {
public:
    static constexpr const char* default_name = nullptr;
    static constexpr bool value_ends_line = false;
    static void put_value(FILE* file, T x, int width) {
        std::fprintf(file, " %*d", width, static_cast<int>(x));
    }
};
