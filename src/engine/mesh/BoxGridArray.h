#pragma once
/// The per-region box grids of a mesh: the record is embedded in every mesh
/// and starts empty. Their use by the boundary-spacing queries is theirs.

#include <cstdint>

class BoxGrid;

/// One uniform box grid per region, held in slots 1..count. An empty slot
/// holds no grid; a grid put in a slot is owned by the array.
class BoxGridArray {
public:
    uint16_t count = 0;         ///< Grids in use.
    uint16_t capacity = 0;      ///< Grids allocated.
    BoxGrid** grids = nullptr;  ///< Owned slot array of capacity + 1 entries.

    BoxGridArray() = default;
    BoxGridArray(const BoxGridArray&) = delete;
    BoxGridArray& operator=(const BoxGridArray&) = delete;
    ~BoxGridArray() { release(); }

    /// Capacity becomes max(capacity, n), never below the old one; a new slot
    /// array of capacity + 1 empty slots takes over the old grids in their
    /// slots; the in-use count becomes n.
    void resize(int n, int new_capacity);
    /// Clears and frees every grid from the last slot to the first, then the
    /// slot array; an array without slots is left alone.
    void release();
};
