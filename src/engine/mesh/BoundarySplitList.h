#pragma once
/// The refinement's list of boundary sides cut by a split on a periodic
/// boundary, as far as the mesh base holds it: embedded in every mesh and
/// empty until refinement fills it.

#include <cstdint>

/// Split records of the periodic relinking; `count` records in use.
class BoundarySplitList {
public:
    uint8_t count = 0;
};
