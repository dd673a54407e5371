#pragma once
/// `SLinearTable`: the single-precision twin of `DLinearTable`, with its axes,
/// data, points and results in 32-bit floats and every rule carried out in
/// float arithmetic.

#include "containers/SVector.h"
#include "toolkit/LinearTableCore.h"

/// A function tabulated on a rectilinear grid of one to three coordinates in
/// single precision (see `LinearTableCore`).
class SLinearTable : public LinearTableCore<float, SVector, SVector2, SVector3, SLinearTable> {
public:
    static constexpr LinearTableNames names{"SLinearTable",           "SLinearTable::resize",
                                            "SLinearTable::copy",     "SLinearTable::print",
                                            "SLinearTable::insert_x", "SLinearTable::insert_y",
                                            "SLinearTable::merge"};
};
