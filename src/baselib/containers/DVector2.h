#pragma once
/// Nested vectors of double: `DVector2` (rows of `DVector`), `DVector3` (rows
/// of `DVector2`) and `DVector4` (rows of `DVector3`), the engine's
/// per-region, per-variable and per-cell value lists. Shape, lifecycle and
/// printers are those of `NestedVector`; this header adds the row-wise
/// arithmetic of the double family, and `DVector2` alone the worker-pool forms,
/// the square roots and the column printer.

#include <cstdio>
#include <type_traits>

#include "containers/DVector.h"
#include "containers/NestedVector.h"

class ServiceThreadVector;

/// Row-wise arithmetic shared by the three double classes: each operation
/// applies the row class's single-thread form to rows 1..`count` in order.
template <class Row, class Derived>
class DNestedVector : public NestedVector<Row, Derived> {
    using Base = NestedVector<Row, Derived>;
    static constexpr bool flat = std::is_same_v<Row, DVector>;

public:
    Derived& negate() {
        return this->each_row([](Row& x) {
            if constexpr (flat) {
                x.negate_serial();
            } else {
                x.negate();
            }
        });
    }

    // this := a op b row by row (grown when it cannot hold a's rows).
    Derived& sum(const Derived& a, const Derived& b) {
        return this->combine_rows(a, b, [](Row& x, const Row& y, const Row& z) {
            if constexpr (flat) {
                x.sum_serial(y, z);
            } else {
                x.sum(y, z);
            }
        });
    }
    Derived& diff(const Derived& a, const Derived& b) {
        return this->combine_rows(a, b, [](Row& x, const Row& y, const Row& z) {
            if constexpr (flat) {
                x.diff_serial(y, z);
            } else {
                x.diff(y, z);
            }
        });
    }
    Derived& prod(const Derived& a, const Derived& b) {
        return this->combine_rows(a, b, [](Row& x, const Row& y, const Row& z) {
            if constexpr (flat) {
                x.prod_serial(y, z);
            } else {
                x.prod(y, z);
            }
        });
    }
    Derived& quot(const Derived& a, const Derived& b) {
        return this->combine_rows(a, b, [](Row& x, const Row& y, const Row& z) {
            if constexpr (flat) {
                x.quot_serial(y, z);
            } else {
                x.quot(y, z);
            }
        });
    }

    /// Row k := b's row k + w a's row k: the multiplied operand comes first,
    /// the reverse of `DVector::zaxpy_serial`. Resized to a's `count` with the
    /// smaller of a's and b's limits.
    Derived& zaxpy(const Derived& a, const Derived& b, double w) {
        this->fit_combination(a, b);
        return each_combined(a, b, [w](Row& x, const Row& y, const Row& z) {
            if constexpr (flat) {
                x.zaxpy_serial(z, y, w);
            } else {
                x.zaxpy(y, z, w);
            }
        });
    }
    /// Row k := s a's row k + t b's row k; resized as `zaxpy`.
    Derived& twosum(const Derived& a, const Derived& b, double s, double t) {
        this->fit_combination(a, b);
        return each_combined(a, b, [s, t](Row& x, const Row& y, const Row& z) {
            if constexpr (flat) {
                x.twosum_serial(y, z, s, t);
            } else {
                x.twosum(y, z, s, t);
            }
        });
    }

private:
    template <class F>
    Derived& each_combined(const Derived& a, const Derived& b, F f) {
        for (int r = 1; r <= this->count; ++r) f(this->rows[r], a.rows[r], b.rows[r]);
        return this->self();
    }
};

/// Rows of `DVector`.
class DVector2 : public DNestedVector<DVector, DVector2> {
public:
    static constexpr NestedNames names{"DVector2", "DVector2::Release", "DVector2::Resize"};
    using DNestedVector::diff;
    using DNestedVector::negate;
    using DNestedVector::prod;
    using DNestedVector::quot;
    using DNestedVector::sum;

    // Pool forms: rows one after another, each split across the pool's
    // workers by the `DVector` pool form (null pool: the single-thread forms).
    DVector2& negate(ServiceThreadVector* pool);
    /// Grown as assignment is; row k := a's row k.
    DVector2& copy(const DVector2& a, ServiceThreadVector* pool);
    DVector2& add(const DVector2& a, ServiceThreadVector* pool);
    DVector2& sub(const DVector2& a, ServiceThreadVector* pool);
    DVector2& mul(const DVector2& a, ServiceThreadVector* pool);
    DVector2& div(const DVector2& a, ServiceThreadVector* pool);
    DVector2& addc(ServiceThreadVector* pool, double s);
    DVector2& subc(ServiceThreadVector* pool, double s);
    DVector2& mulc(ServiceThreadVector* pool, double s);
    DVector2& divc(ServiceThreadVector* pool, double s);
    /// Grown as the single-thread `sum`; row k := a's row k + b's row k.
    DVector2& sum(const DVector2& a, const DVector2& b, ServiceThreadVector* pool);
    DVector2& diff(const DVector2& a, const DVector2& b, ServiceThreadVector* pool);
    DVector2& prod(const DVector2& a, const DVector2& b, ServiceThreadVector* pool);
    DVector2& quot(const DVector2& a, const DVector2& b, ServiceThreadVector* pool);

    /// Square roots of every row; "Negative Square Root" from the first bad
    /// element, with the rows before it already replaced.
    DVector2& sqrt();
    /// Resized to a's shape; row k := the square roots of a's row k.
    DVector2& sqrt_of(const DVector2& a);

    /// "%s(%d)\n", then for each column j up to the longest row a work vector
    /// of every row's element j (0 where a row is shorter), printed by
    /// `DVector::print_named` titled "%s[*][%d]".
    void print_columns(FILE* file, const char* label, int d, int per_line) const;

private:
    using PoolForm = DVector& (*)(DVector&, ServiceThreadVector*, double);
    using PoolFormWith = DVector& (*)(DVector&, const DVector&, ServiceThreadVector*);
    using PoolFormPair = DVector& (*)(DVector&, const DVector&, const DVector&,
                                      ServiceThreadVector*);
    /// Each row by a `DVector` pool form.
    template <PoolForm Form>
    DVector2& rows_by(ServiceThreadVector* pool, double s);
    template <PoolFormWith Form>
    DVector2& rows_with(const DVector2& a, ServiceThreadVector* pool);
    template <PoolFormPair Form>
    DVector2& rows_of(const DVector2& a, const DVector2& b, ServiceThreadVector* pool);
};

/// Rows of `DVector2`.
class DVector3 : public DNestedVector<DVector2, DVector3> {
public:
    static constexpr NestedNames names{"DVector3", "DVector3::Release", "DVector3::Resize"};
};

/// Rows of `DVector3`.
class DVector4 : public DNestedVector<DVector3, DVector4> {
public:
    static constexpr NestedNames names{"DVector4", "DVector4::Release", "DVector4::Resize"};
};
