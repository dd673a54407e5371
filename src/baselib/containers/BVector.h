#pragma once
/// Vector of unsigned bytes: one byte per entity or entry in mesh generation
/// and import, the domain, plots, transfer files and time stepping, and lists
/// of small distinct numbers.

#include <cstdint>
#include <cstdio>

#include "containers/IntVectorOps.h"
#include "containers/LVector.h"

/// One-level vector of uint8 (element width 1). Value arguments and masks are
/// ints cut to their low byte; arithmetic wraps modulo 256 and compares
/// unsigned; the index sorts fill an `LVector`; it has no equality operator.
class BVector : public IntVectorOps<uint8_t, BVector, LVector> {
public:
    static constexpr VectorNames names{"BVector", "BVector::create", "BVector::resize",
                                       "BVector::release"};
    using IntVectorOps::IntVectorOps;

    /// Element := element AND mask.
    BVector& operator&=(int32_t mask);
    /// Element := element AND NOT mask.
    BVector& clear_bits(int32_t mask);
    /// "\n        %s\n" with the title, then every element as one character
    /// and a line break.
    void print_chars(FILE* file, const char* title) const;
};

static_assert(sizeof(BVector) == 32, "BVector keeps the five-field record");
