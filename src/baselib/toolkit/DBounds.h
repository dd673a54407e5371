#pragma once
/// A 3-D bounding box with its derived sizes, centre and largest size: the
/// extent of a domain, a mesh or a plotted data set.

#include <cstdio>

#include "toolkit/DPoint.h"

/// Bounding box. The derived fields follow every change of a bound; a size
/// that is exactly 0 is replaced by 0.001 of the largest size, so a flat box
/// still gives every axis a usable scale.
struct DBounds {
    DPoint3 min{1e300, 1e300, 1e300};     ///< Minimum x, y, z.
    DPoint3 max{-1e300, -1e300, -1e300};  ///< Maximum x, y, z.
    DPoint3 size{0, 0, 0};                ///< max - min per axis (see above).
    DPoint3 centre{0, 0, 0};              ///< (min + max) / 2.
    double largest = 0;                   ///< The largest of the three sizes.

    /// Empty: minima +1e300, maxima -1e300, everything else 0.
    void reset();
    /// Recomputes the sizes, the largest size and the centre from the bounds.
    void update();

    /// Widen the box to hold the point(s); `update` runs when a bound moved.
    void add_point(double x, double y, double z);
    void add_dpoint3(const DPoint3& p);
    /// Both corners of a box.
    void add_box(const DPoint3& lo, const DPoint3& hi);
    void add_box(const DBounds& other) { add_box(other.min, other.max); }
    /// x and y only; z is left as it was.
    void add_point2(double x, double y);

    /// " label BOUNDS", then the BOX, RANGE, MAX and REF lines.
    void print(FILE* file, const char* label) const;
};
