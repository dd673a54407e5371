#pragma once
/// Vector of signed 64-bit integers: quantities that outgrow 32 bits, such as
/// the file positions of the groups of a plot file.

#include <cstdint>

#include "containers/IntVectorOps.h"

/// One-level vector of int64 (element width 8). Its index sorts store the
/// positions in an `L64Vector`; it has no equality operator.
class L64Vector : public IntVectorOps<int64_t, L64Vector, L64Vector> {
public:
    static constexpr VectorNames names{"L64Vector", "L64Vector::create", "L64Vector::resize",
                                       "L64Vector::release"};
    using IntVectorOps::IntVectorOps;
};

static_assert(sizeof(L64Vector) == 32, "L64Vector keeps the five-field record");
