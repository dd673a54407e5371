#pragma once
// Small hand-built domains for the region, drawing and construction tests:
// rectangles of line edges, each filed as a loop and a region.

#include "DomainTesting.h"

namespace domain_testing {

/// The joint at the point, reused when one is there already.
inline int joint_at(Domain& d, double x, double y) {
    const int k = d.joints.find_within({x, y, 0}, 1e-12, 1e-12, 1e-12);
    return k ? k : joint(d, x, y);
}

/// A loop of line edges through the points in order, closed back to the
/// first; returns its number.
inline int polygon_loop(Domain& d, const std::vector<DPoint2>& corners) {
    const int l = d.loops.new_loop();
    const size_t n = corners.size();
    for (size_t k = 0; k < n; ++k) {
        const DPoint2 a = corners[k], b = corners[(k + 1) % n];
        const int ja = joint_at(d, a.x, a.y);  // in order: the joints number alike
        Edge& e = line_between(d, ja, joint_at(d, b.x, b.y));
        e.update_box();
        d.loops.set_edge(l, e.number);
    }
    return l;
}

/// A region of the kind bounded by the counter-clockwise rectangle.
inline int rectangle_region(Domain& d, double x0, double y0, double x1, double y1,
                            int kind = includereg) {
    const int l = polygon_loop(d, {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}});
    const int r = d.regions.add(kind, 0, 1);
    d.regions[r]->loops.push(l);
    if (kind == excludereg) d.excluded.push(r);
    for (int k = 1; k <= d.joints.count; ++k) {
        d.tolerance.bounds.add_dpoint3(d.joints[k]->position);
    }
    d.tolerance.derive();
    d.bound_regions();
    return r;
}

}  // namespace domain_testing
