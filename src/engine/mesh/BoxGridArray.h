#pragma once
/// The per-region box grids of a mesh, as far as the mesh base holds them:
/// the record is embedded in every mesh and starts empty. The grids
/// themselves and their use by the boundary-spacing queries are the box
/// grid's own.

#include <cstdint>

class BoxGrid;

/// One uniform box grid per region, held in slots 1..count. An empty slot
/// holds no grid.
class BoxGridArray {
public:
    uint16_t count = 0;         ///< Grids in use.
    uint16_t capacity = 0;      ///< Grids allocated.
    BoxGrid** grids = nullptr;  ///< Owned slot array of capacity + 1 entries.

    BoxGridArray() = default;
    BoxGridArray(const BoxGridArray&) = delete;
    BoxGridArray& operator=(const BoxGridArray&) = delete;
    ~BoxGridArray() { delete[] grids; }

    /// Capacity becomes max(capacity, n), never below the old one; a new slot
    /// array of capacity + 1 empty slots takes over the old grids in their
    /// slots; the in-use count becomes n.
    void resize(int n, int new_capacity);
};
