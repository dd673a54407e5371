// The curve calls of a target that has only `curve_points`.
#include "domain/DrawingTarget.h"

#include <cstdio>

#include "runtime/ErrorEntries.h"

// Packs curves given as separate x and y vectors into point lists for curve_points, which does the
// drawing. Unequal lengths go to trap. A plain curve is sent whole, a masked one run by run.
void DrawingTarget::curve(const DVector& x, const DVector& y, DPoint2Vector& labels,
                          const char* text) {
    if (x.length != y.length) {
        char message[64];
        std::snprintf(message, sizeof message, "LENGTH ERROR (%d,%d)", x.length, y.length);
        trap(message);
    }
    DPoint2Vector points(x.length);
    for (int k = 1; k <= x.length; ++k) points[k] = DPoint2{x[k], y[k]};
    curve_points(points, labels, text);
}

void DrawingTarget::curve_segments(const DVector& x, const DVector& y, DPoint2Vector& labels,
                                   const char* text, const BVector& mask) {
    if (x.length != y.length) trap("LENGTH ERROR");
    // Mask 1 1 0 1 3 1 gives the runs 1-2, 4-5 and 6-6, hence three labelled curves.
    for_each_run(x.length, mask, [&](int first, int last) {
        DPoint2Vector points(last - first + 1);
        for (int k = first; k <= last; ++k) points[k - first + 1] = DPoint2{x[k], y[k]};
        curve_points(points, labels, text);
    });
}
