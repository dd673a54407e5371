#pragma once
/// Vector of signed 16-bit integers: compact lists of small numbers, such as
/// the signed edge numbers of a path through the domain (the sign is the
/// direction of travel, and `find_abs` finds an edge whichever way it was
/// taken), and the degree-of-freedom codes of the element basis.

#include <cstdint>
#include <cstdio>

#include "containers/IntVectorOps.h"
#include "containers/LVector.h"

/// One-level vector of int16 (element width 2). Value arguments are ints cut
/// to their low 16 bits read as signed; the index sorts fill an `LVector`.
class IVector : public IntVectorOps<int16_t, IVector, LVector> {
public:
    static constexpr VectorNames names{"IVector", "IVector::create", "IVector::resize",
                                       "IVector::release"};
    using IntVectorOps::IntVectorOps;

    /// Equal lengths and equal elements; two empty vectors are equal.
    bool operator==(const IVector& b) const { return same_elements(b); }

    /// As `print`, each element written as a degree-of-freedom code by the
    /// mesh core's code printer instead of as a number; width is not used.
    void print_codes(FILE* file, const char* title, int width, int per_row) const;
};

static_assert(sizeof(IVector) == 32, "IVector keeps the five-field record");
