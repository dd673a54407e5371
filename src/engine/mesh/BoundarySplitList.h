#pragma once
/// The refinement's list of boundary sides cut by a split on a periodic
/// boundary: embedded in every mesh, filled by the split hooks and read by
/// the periodic relinking. Record 1 is always the split being made; older
/// ones follow.

#include <cstdint>

/// The sides one split cut on a periodic boundary: per entry the cell on
/// the first side of the cut side and the new cell made there.
struct BoundarySplit {
    uint8_t nsides = 0;         ///< Side entries used, at most 2.
    uint8_t Pindex = 0;         ///< The periodic pair the image was found through.
    int32_t axis[2] = {0, 0};   ///< End nodes of the split leg (3-D).
    int32_t cellA[2] = {0, 0};  ///< Per entry the cell on the cut side.
    int32_t cellB[2] = {0, 0};  ///< Per entry the new cell of the split.
    uint8_t faceA[2] = {0, 0};  ///< Local side (face) of cellA.
    uint8_t faceB[2] = {0, 0};  ///< Local side (face) of cellB.

    void clear() { *this = BoundarySplit(); }
};

/// Split records of the periodic relinking; `count` records in use, never
/// more than six: opening a seventh drops the oldest.
class BoundarySplitList {
public:
    static constexpr int max_records = 6;
    uint8_t count = 1;
    BoundarySplit records[max_records];

    /// Record k, 1..6.
    BoundarySplit& operator[](int k) { return records[k - 1]; }
    const BoundarySplit& operator[](int k) const { return records[k - 1]; }

    /// Every record cleared, one in use (before each top-level split).
    void reset() {
        for (BoundarySplit& r : records) r.clear();
        count = 1;
    }
    /// Adds a side entry to record 1; its entry number (1 or 2), or 0 when
    /// the record is full.
    int add_side(int cellA, int faceA, int cellB, int faceB) {
        BoundarySplit& r = records[0];
        if (r.nsides >= 2) return 0;
        r.cellA[r.nsides] = cellA;
        r.faceA[r.nsides] = static_cast<uint8_t>(faceA);
        r.cellB[r.nsides] = cellB;
        r.faceB[r.nsides] = static_cast<uint8_t>(faceB);
        return ++r.nsides;
    }
    void set_axis(int p, int q) {
        records[0].axis[0] = p;
        records[0].axis[1] = q;
    }
    /// Moves the records one place back and clears record 1; the oldest
    /// falls off when all six are in use.
    void open_record() {
        for (int k = max_records - 1; k >= 1; --k) records[k] = records[k - 1];
        records[0].clear();
        if (count < max_records) ++count;
    }
    /// Brings the record made `levels` image levels up (record levels + 1)
    /// to the front, the ones before it moving back one place; the count
    /// stays. Nothing beyond the records in use moves.
    void rotate(int levels) {
        const int from = levels + 1;
        if (from < 2 || from > count) return;
        const BoundarySplit front = records[from - 1];
        for (int k = from - 1; k >= 1; --k) records[k] = records[k - 1];
        records[0] = front;
    }
};
