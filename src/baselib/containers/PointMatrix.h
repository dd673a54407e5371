#pragma once
/// Dense row-major matrices of the toolkit's points (two, three and four
/// doubles), indexed from 1: grids of node coordinates. Storage, views, shape
/// changes and the row and column operations are those of `MatrixCore`;
/// there is no arithmetic.

#include <cstdio>

#include "containers/MatrixCore.h"
#include "toolkit/DPoint.h"

namespace point_matrix {
/// One point on a line of its own, 12 significant digits per component (all
/// three components of a `DPoint3`).
inline void print_point(FILE* file, const DPoint2& p) {
    p.print(file, "", "\n", 12);
}
inline void print_point(FILE* file, const DPoint3& p) {
    p.print(file, "", "\n", 12, 3);
}
inline void print_point(FILE* file, const DPoint4& p) {
    p.print(file, "", "\n", 12);
}
}  // namespace point_matrix

/// What the point matrices share: every point printed on a line of its own;
/// `digits` only sets the width of the column numbers of `print`, `print_row`
/// ignores it and `print_plain` takes none.
template <class R, class Derived>
class PointMatrix : public MatrixCore<R, Derived> {
public:
    static constexpr const char* default_name = nullptr;
    static constexpr bool value_ends_line = true;
    static void put_value(FILE* file, const R& p, int /*digits*/) {
        point_matrix::print_point(file, p);
    }
    void print_plain(FILE* file, const char* title) const {
        MatrixCore<R, Derived>::print_plain(file, title, 0);
    }
};

/// Matrix of `DPoint2` (16-byte elements).
class DPoint2Matrix : public PointMatrix<DPoint2, DPoint2Matrix> {
public:
    static constexpr MatrixNames names{{"DPoint2Matrix", "DPoint2Matrix::Create",
                                        "DPoint2Matrix::Resize", "DPoint2Matrix::Release"},
                                       "DPoint2Matrix::Move"};
};

/// Matrix of `DPoint3` (24-byte elements).
class DPoint3Matrix : public PointMatrix<DPoint3, DPoint3Matrix> {
public:
    static constexpr MatrixNames names{{"DPoint3Matrix", "DPoint3Matrix::Create",
                                        "DPoint3Matrix::Resize", "DPoint3Matrix::Release"},
                                       "DPoint3Matrix::Move"};
};

/// Matrix of `DPoint4` (32-byte elements).
class DPoint4Matrix : public PointMatrix<DPoint4, DPoint4Matrix> {
public:
    static constexpr MatrixNames names{{"DPoint4Matrix", "DPoint4Matrix::Create",
                                        "DPoint4Matrix::Resize", "DPoint4Matrix::Release"},
                                       "DPoint4Matrix::Move"};
};
