#pragma once
/// Vector of unsigned 32-bit integers, for example the lengths of the keyword
/// names of the script grammar.

#include <cstdint>

#include "containers/IntVectorOps.h"

/// One-level vector of uint32 (element width 4). Comparisons and division are
/// unsigned, `abs` does nothing and `find_abs` is `find`; the index sorts
/// fill a `UVector`; it has no equality operator.
class UVector : public IntVectorOps<uint32_t, UVector, UVector> {
public:
    static constexpr VectorNames names{"UVector", "UVector::create", "UVector::resize",
                                       "UVector::release"};
    using IntVectorOps::IntVectorOps;
};

static_assert(sizeof(UVector) == 32, "UVector keeps the five-field record");
