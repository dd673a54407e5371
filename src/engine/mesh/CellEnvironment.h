#pragma once
/// The work record of the 3-D refinement: the cells around one leg and their
/// neighbours. Each mesh keeps a stack of 20 of them.

#include <cstdint>
#include <cstdio>

#include "containers/LVector.h"

/// The cells around an axis leg, gathered before the leg is split.
class CellEnvironment {
public:
    int32_t axisleg = 0;  ///< The leg the cells surround.
    LVector kcells;
    LVector lcells;
    LVector llegs;
    LVector leftnab;
    LVector rightnab;
    LVector kflags;
    LVector lflags;

    /// Names the seven vectors; no storage is allocated.
    CellEnvironment() { construct(); }
    CellEnvironment(const CellEnvironment&) = delete;
    CellEnvironment& operator=(const CellEnvironment&) = delete;

    /// Names the seven vectors and empties any that hold elements (their
    /// storage is kept).
    void construct();
    /// "CellEnvironment %p %s axis leg=%d\n", then the seven vectors under
    /// their names.
    void print(FILE* file, const char* label) const;
};
