/*
 * Grows a bounding box point by point and keeps its sizes, centre and largest size in step. The
 * adders widen the bounds and call `update` only if one moved, so code that writes `min` or `max`
 * directly must call `update` itself.
 */
#include "toolkit/DBounds.h"

#include <algorithm>

namespace {

/// Widens [lo, hi] to hold v; true when either bound moved.
bool widen(double& lo, double& hi, double v) {
    bool moved = false;
    if (v < lo) {
        lo = v;
        moved = true;
    }
    // A separate test rather than an else, because the first point in an empty box has to move
    // both bounds. A NaN fails both tests and changes nothing.
    if (v > hi) {
        hi = v;
        moved = true;
    }
    return moved;
}

}  // namespace

void DBounds::reset() {
    *this = DBounds{};
}

void DBounds::update() {
    size = {max.x - min.x, max.y - min.y, max.z - min.z};
    largest = std::max({size.x, size.y, size.z});
    // Taken before any size is replaced. A 10 x 5 x 0 box gets a z size of 0.01, while a single
    // point keeps three zero sizes.
    const double floor = 0.001 * largest;
    if (size.x == 0.0) size.x = floor;
    if (size.y == 0.0) size.y = floor;
    if (size.z == 0.0) size.z = floor;
    centre = {0.5 * (min.x + max.x), 0.5 * (min.y + max.y), 0.5 * (min.z + max.z)};
}

void DBounds::add_point(double x, double y, double z) {
    // Every axis is widened: no short-circuit.
    const bool mx = widen(min.x, max.x, x);
    const bool my = widen(min.y, max.y, y);
    const bool mz = widen(min.z, max.z, z);
    if (mx || my || mz) update();
}

void DBounds::add_dpoint3(const DPoint3& p) {
    add_point(p.x, p.y, p.z);
}

void DBounds::add_box(const DPoint3& lo, const DPoint3& hi) {
    add_point(lo.x, lo.y, lo.z);
    add_point(hi.x, hi.y, hi.z);
}

void DBounds::add_point2(double x, double y) {
    const bool mx = widen(min.x, max.x, x);
    const bool my = widen(min.y, max.y, y);
    if (mx || my) update();
}

void DBounds::print(FILE* file, const char* label) const {
    if (!file) return;
    std::fprintf(file, " %s BOUNDS\n", label ? label : "");
    std::fprintf(file, "BOX=(%g,%g,%g)-(%g,%g,%g)\n", min.x, min.y, min.z, max.x, max.y, max.z);
    size.print(file, "RANGE=", "\n", 12, 3);
    std::fprintf(file, "MAX=%g\n", largest);
    centre.print(file, "REF=", "\n", 12, 3);
}
