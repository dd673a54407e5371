/*
 * Allocates, grows and frees the point array, always with one record more than the capacity so
 * that indices can start at 1.
 */
#include "toolkit/PointTable.h"

#include <algorithm>

void PointTable::create(int32_t n, int32_t cap) {
    free();
    cap = std::max(cap, n);
    points = cap > 0 ? new LocalPoint[static_cast<size_t>(cap) + 1]() : nullptr;
    count = n;
    capacity = std::max(cap, 0);
}

void PointTable::resize(int32_t n, int32_t cap) {
    cap = std::max(cap, n);
    if (capacity < cap) {
        // Allocated before the old array is deleted, so a failed allocation leaves the table
        // unchanged.
        LocalPoint* fresh = new LocalPoint[static_cast<size_t>(cap) + 1]();
        delete[] points;
        points = fresh;
        capacity = cap;
    }
    count = n;
}

void PointTable::release() {
    if (capacity > 0) free();
}

void PointTable::free() {
    delete[] points;
    points = nullptr;
    count = 0;
    capacity = 0;
}
