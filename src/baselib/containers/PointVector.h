#pragma once
/// The operation set shared by the vectors of small fixed records: point
/// records of two to four coordinates and rectangle records. Storage, growth,
/// references and accounting are those of `VectorCore`; this layer adds the
/// record-wise appends, removals, the sort by one coordinate and the pieces
/// the printers share. `PointNestedVector` is the nested form whose rows are
/// such vectors.
///
/// Each class derives with its record and itself (`class DPoint2Vector :
/// public PointVector<DPoint2, DPoint2Vector>`) and adds its own printer and
/// particular operations.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "containers/IntVectorOps.h"
#include "containers/LVector.h"
#include "containers/NestedVector.h"
#include "containers/VectorCore.h"
#include "runtime/BString.h"
#include "runtime/ErrorEntries.h"

namespace point_vector {

/// "%s <Class>(%d,%d,%p)%s": the class-naming form of `print_info`, which has
/// no separate text for a reference.
inline void print_class_info(FILE* file, const char* prefix, const char* suffix,
                             const char* class_name, int32_t length, int32_t limit,
                             const void* data) {
    if (!file) return;
    std::fprintf(file, "%s %s(%d,%d,%p)%s", prefix ? prefix : "(null)", class_name, length, limit,
                 data, suffix ? suffix : "");
}

/// One coordinate as the vector printers write it: `BString::format_double`
/// with w, untrimmed, narrow exponent, no padding.
inline void put_number(FILE* file, int w, double v) {
    print_double(file, w, 0, v);
}

/// The numbers by `put_number`, separated by ",".
inline void put_list(FILE* file, int w, std::initializer_list<double> values) {
    const char* separator = "";
    for (double v : values) {
        std::fputs(separator, file);
        put_number(file, w, v);
        separator = ",";
    }
}

/// The coordinates by `put_list`, then ")\n".
inline void put_coordinates(FILE* file, int w, std::initializer_list<double> values) {
    put_list(file, w, values);
    std::fputs(")\n", file);
}

/// The integer coordinates as "%*d" in width, separated by ",", then ")\n".
inline void put_integers(FILE* file, int width, std::initializer_list<int32_t> values) {
    const char* separator = "";
    for (int32_t v : values) {
        std::fprintf(file, "%s%*d", separator, width, v);
        separator = ",";
    }
    std::fputs(")\n", file);
}

}  // namespace point_vector

/// Record-wise operations of a one-level vector of plain records R.
template <typename R, typename Derived>
class PointVector : public VectorCore<R, Derived> {
    using Core = VectorCore<R, Derived>;

public:
    using Core::Core;

    /// Records 1..length := r.
    void fill(const R& r) {
        for (int32_t k = 1; k <= this->length; ++k) this->data[k] = r;
    }

    /// Records 1..n := p[0..n-1]; resized to n (limit -1) when the length differs.
    void load(const R* p, int32_t n) {
        if (this->length != n) this->resize(n, -1);
        if (n > 0) std::memcpy(this->data + 1, p, sizeof(R) * static_cast<size_t>(n));
    }

    /// Appends r by the growth rule; returns its index. The records are taken
    /// by value, so records of this vector itself survive a growth.
    int push(const R& r) { return this->append_value(r); }
    int push2(R a, R b) {
        push(a);
        return push(b);
    }
    int push3(R a, R b, R c) {
        push(a);
        push(b);
        return push(c);
    }
    int push4(R a, R b, R c, R d) {
        push(a);
        push(b);
        push(c);
        return push(d);
    }
    int push5(R a, R b, R c, R d, R e) {
        push(a);
        push(b);
        push(c);
        push(d);
        return push(e);
    }

    /// Pushes the other's records in order; the index of the last one pushed,
    /// 0 when the other is empty. The other may be this vector: its records are
    /// read afresh after each push, since growing moves them.
    int append(const Derived& other) {
        const int32_t n = other.length;
        int last = 0;
        for (int32_t k = 1; k <= n; ++k) last = push(other.data[k]);
        return last;
    }

    /// The last record, removed; the zero record for an empty vector.
    R pop() {
        if (this->length <= 0) return R{};
        return this->data[this->length--];
    }

    /// Record 1, removed (the rest move down); the zero record for an empty vector.
    R shift() {
        if (this->length <= 0) return R{};
        const R first = this->data[1];
        std::memmove(this->data + 1, this->data + 2, sizeof(R) * (this->length - 1));
        --this->length;
        return first;
    }

    /// r becomes record i, the records from i on move up; an i beyond the
    /// length appends. An i below 1 is an index error: it would write in
    /// front of the storage.
    void insert_at(int i, const R& r) {
        const int32_t n = this->length;
        if (i > n) {
            push(r);
            return;
        }
        if (i < 1) index_error(i, n, Derived::names.class_name, "insert_at");
        const R item = r;  // r may be one of the records that move
        push(this->data[n]);
        std::memmove(this->data + i + 1, this->data + i, sizeof(R) * (n - i));
        this->data[i] = item;
    }

    /// Removes record i; an i outside 1..length changes nothing.
    void remove_at(int i) {
        if (i < 1 || i > this->length) return;
        std::memmove(this->data + i, this->data + i + 1, sizeof(R) * (this->length - i));
        --this->length;
    }

    /// index := the permutation that orders the records by x (axis 1) or by y
    /// (any other axis), by the index heap sort; equal keys do not keep their
    /// input order. The index vector is resized to the length when its length
    /// differs or its limit is smaller.
    void sort_index(LVector& index, int axis) const requires requires(const R& p) {
        p.x;
        p.y;
    }
    {
        const int32_t n = this->length;
        int_vector::fit_permutation(index, n);
        if (n == 0) return;
        const R* p = this->data;
        if (axis == 1) {
            int_vector::heap_sort_index(index.data, n,
                                        [p](int32_t a, int32_t b) { return p[a].x < p[b].x; });
        } else {
            int_vector::heap_sort_index(index.data, n,
                                        [p](int32_t a, int32_t b) { return p[a].y < p[b].y; });
        }
    }

protected:
    /// The index of the first record that `match` accepts, else r pushed and
    /// its new index.
    template <class Match>
    int find_or_push(const R& r, Match match) {
        for (int32_t k = 1; k <= this->length; ++k) {
            if (match(this->data[k])) return k;
        }
        return push(r);
    }

    /// The records as the printers write them: every record on a line that
    /// begins "%5u (" with its index, followed by what `body` writes.
    template <class Body>
    void print_lines(FILE* file, Body body) const {
        for (int32_t k = 1; k <= this->length; ++k) {
            std::fprintf(file, "%5u (", static_cast<unsigned>(k));
            body(this->data[k]);
        }
    }

    /// The heading "\n        %s\n" with the name, then `print_lines`.
    template <class Body>
    void print_titled(FILE* file, const char* name, Body body) const {
        if (!file) return;
        int_vector::print_title(file, name);
        print_lines(file, body);
    }

    /// The class-naming `print_info` for the classes that have one.
    void print_class_info(FILE* file, const char* prefix, const char* suffix) const {
        point_vector::print_class_info(file, prefix, suffix, Derived::names.class_name,
                                       this->length, this->limit, this->data);
    }
};

/// Nested vector whose rows are point vectors (or nested point vectors): the
/// shape and lifecycle of `NestedVector`, no arithmetic, and a printer that
/// titles each row "%s[%d]" and passes the number or field width through.
template <class Row, class Derived>
class PointNestedVector : public NestedVector<Row, Derived> {
    template <class R>
    struct RecordOf {
        using type = typename R::value_type;
    };
    template <class R>
    requires requires { typename R::record_type; }
    struct RecordOf<R> {
        using type = typename R::record_type;
    };

public:
    /// The point record the one-level rows at the bottom hold.
    using record_type = typename RecordOf<Row>::type;

    /// Every row's `fill` with the record.
    Derived& fill(const record_type& r) { return NestedVector<Row, Derived>::fill(r); }

    /// Every row by the row class's `print`, titled "%s[%d]"; no heading of its own.
    void print(FILE* file, const char* name, int w) const {
        if (!file) return;
        char title[nested_row::title_size];
        for (int r = 1; r <= this->count; ++r) {
            this->rows[r].print(file, this->row_title(title, name, r), w);
        }
    }

    /// Drops the last row from the count, leaving it and its storage in place;
    /// returns the new count (0 stays 0).
    int pop_row() {
        if (this->count > 0) --this->count;
        return this->count;
    }

    void print_info(FILE*, const char*, const char*) const = delete;
};
