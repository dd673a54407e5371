#pragma once
/// `DLinearTable`: the double-precision interpolation table behind every
/// non-spline script table and the mesh size along sheet edges.

#include "containers/DVector.h"
#include "containers/DVector2.h"
#include "toolkit/LinearTableCore.h"

/// A function tabulated on a rectilinear grid of one to three coordinates,
/// interpolated linearly (see `LinearTableCore`). A new table is empty; the
/// owner fills `dimension`, the axes and the data directly.
class DLinearTable : public LinearTableCore<double, DVector, DVector2, DVector3, DLinearTable> {
public:
    static constexpr LinearTableNames names{"DLinearTable",           "DLinearTable::resize",
                                            "DLinearTable::copy",     "DLinearTable::print",
                                            "DLinearTable::insert_x", "DLinearTable::insert_y",
                                            "DLinearTable::merge"};
};
