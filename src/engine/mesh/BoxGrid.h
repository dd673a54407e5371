#pragma once
/// A uniform grid of at most 50 cubic boxes per axis over a bounding box,
/// each box holding a list of item numbers (nodes, border segments), for the
/// near-neighbour searches of the meshing code.

#include <cstdint>
#include <cstdio>

#include "containers/BVector.h"
#include "containers/LVector.h"
#include "containers/LVector2.h"
#include "containers/Rect.h"
#include "containers/WorkPool.h"
#include "runtime/BString.h"
#include "toolkit/DPoint.h"

/// The box grid. Owns its box lists; `gathered` points into them.
class BoxGrid {
public:
    /// Largest box count on an axis.
    static constexpr int max_boxes = 50;

    int32_t radius = 0;              ///< Search radius of `gather`, in boxes.
    int32_t nx = 0, ny = 0, nz = 0;  ///< Boxes per axis (1..50 after a build).
    double delta = 0;                ///< Edge of a cubic box.
    double x0 = 0, y0 = 0, z0 = 0;   ///< Origin: the box's minimum corner less 0.001 delta.
    LVectorV gathered;               ///< Not owning: the box lists collected by the last `gather`.
    LVector4 boxes;                  ///< [i][j][k] the items of box (i, j, k), from 1.

    BoxGrid() = default;
    BoxGrid(const BoxGrid&) = delete;
    BoxGrid& operator=(const BoxGrid&) = delete;
    ~BoxGrid() { clear(); }

    /// Lays the grid over the box starting from the box edge delta, which
    /// grows until no axis needs more than 50 boxes; every list empty.
    /// Returns the edge used.
    double build(const DRect3& box, int radius, double delta);
    /// The packed key i | j << 8 | k << 16 of the point's box, unclamped.
    int box_key(const DPoint3& point) const;
    /// Appends the item to its box (duplicates allowed); the key. A point
    /// outside the grid files in the nearest border box.
    int insert(int item, const DPoint3& point);
    /// As `insert`, only for a non-zero item not yet in that box.
    int insert_unique(int item, const DPoint3& point);
    /// Moves the item from the old key's box to the point's when they differ
    /// (order kept); the new key.
    int move(int item, int old_key, const DPoint3& point);
    /// Collects the point's box and every box within the radius of it into
    /// `gathered` (emptied first with clear); the point's indices are clamped
    /// to the grid. Returns the clamped key.
    int gather(const DPoint3& point, bool clear);
    /// Every item a becomes map[a]; items mapped to a number below 1 go.
    void renumber(const LVector& map);
    /// Releases the boxes and the gathered list; nx := 0.
    void clear();
    /// "%s (%d,%d,%d) DELTA=%g\n", then the boxes titled "BOXES".
    void print(FILE* file, const char* label) const;
    /// The label, then the keys (three bytes i, j, k each) ten per line.
    static void print_keys(FILE* file, const char* label, const BVector& keys);
    /// "(%d,%d,%d)" of three key bytes.
    static BString key_text(const uint8_t key[3]);

private:
    /// The point's box indices, clamped to the grid; the packed key.
    int clamped_box(const DPoint3& point, int& i, int& j, int& k) const;
};

/// The packed key of box indices, each masked to 8 bits.
constexpr int box_key_of(int i, int j, int k) {
    return (i & 0xFF) | (j & 0xFF) << 8 | (k & 0xFF) << 16;
}
