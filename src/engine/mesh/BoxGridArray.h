#pragma once
/// The per-region box grids of a mesh, as far as the mesh base holds them:
/// the record is embedded in every mesh and starts empty. The grids
/// themselves and their use by the boundary-spacing queries are the box
/// grid's own.

#include <cstdint>

/// One uniform box grid per region.
class BoxGridArray {
public:
    uint16_t count = 0;     ///< Grids in use.
    uint16_t capacity = 0;  ///< Grids allocated.
};
