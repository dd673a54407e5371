#pragma once
/// Row-wise arithmetic of the nested integer vectors (`LVector2` to `LVector4`,
/// `NVector2`, `NVector3`, `BVector2`). Shape, lifecycle, `fill`, `clear`,
/// the operators with another nested vector or a constant and the printers are
/// those of `NestedVector`; the integer families add `negate` and the
/// three-operand forms, each applying the row class's operation row by row.
/// They have no pool forms, square roots, column printer, `zaxpy` or `twosum`.

#include "containers/NestedVector.h"

template <class Row, class Derived>
class IntNestedVector : public NestedVector<Row, Derived> {
public:
    Derived& negate() {
        return this->each_row([](Row& x) { x.negate(); });
    }

    // this := a op b row by row: grown to a's rows (with the smaller of a's and
    // b's row limits) when it cannot hold them; every row grows as its class
    // does.
    Derived& sum(const Derived& a, const Derived& b) {
        return this->combine_rows(a, b, [](Row& x, const Row& y, const Row& z) { x.sum(y, z); });
    }
    Derived& diff(const Derived& a, const Derived& b) {
        return this->combine_rows(a, b, [](Row& x, const Row& y, const Row& z) { x.diff(y, z); });
    }
    Derived& prod(const Derived& a, const Derived& b) {
        return this->combine_rows(a, b, [](Row& x, const Row& y, const Row& z) { x.prod(y, z); });
    }
    Derived& quot(const Derived& a, const Derived& b) {
        return this->combine_rows(a, b, [](Row& x, const Row& y, const Row& z) { x.quot(y, z); });
    }
};
