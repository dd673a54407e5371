#pragma once
/// Vector of unsigned 16-bit integers: compact lists of small non-negative
/// numbers, codes and counts where an `LVector` would double the memory.

#include <cstdint>

#include "containers/IntVectorOps.h"
#include "containers/LVector.h"

/// One-level vector of uint16 (element width 2). Value arguments are ints cut
/// to their low 16 bits; comparisons and division are unsigned, `negate` is
/// 65536 minus the value, `abs` does nothing; the index sorts fill an
/// `LVector`.
class NVector : public IntVectorOps<uint16_t, NVector, LVector> {
public:
    static constexpr VectorNames names{"NVector", "NVector::create", "NVector::resize",
                                       "NVector::release"};
    using IntVectorOps::IntVectorOps;

    /// 1 when both have the same length and every element of b occurs
    /// somewhere in this vector (order and repetitions are not compared); two
    /// empty vectors are equal. Quadratic.
    int same_members(const NVector& b) const;
};

static_assert(sizeof(NVector) == 32, "NVector keeps the five-field record");
