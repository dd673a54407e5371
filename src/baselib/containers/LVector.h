#pragma once
/// Vector of signed 32-bit integers: the engine's index lists (node, side, leg
/// and cell numbers, neighbour lists, pivot rows), the permutations that the
/// sorts produce and small sets of numbers gathered without duplicates.

#include <cstdint>

#include "containers/IntVectorOps.h"

/// One-level vector of int32 (element width 4) with the integer operation set
/// of `IntVectorOps`; its index sorts fill an `LVector`. The nested forms are
/// in LVector2.h.
class LVector : public IntVectorOps<int32_t, LVector, LVector> {
public:
    static constexpr VectorNames names{"LVector", "LVector::create", "LVector::resize",
                                       "LVector::release"};
    using IntVectorOps::IntVectorOps;

    /// Equal lengths and equal elements; two empty vectors are equal.
    bool operator==(const LVector& b) const { return same_elements(b); }
};

static_assert(sizeof(LVector) == 32, "LVector keeps the five-field record");
