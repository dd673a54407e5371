/*
 * Answers geometric queries on a traced curve by handing each to the tracer; the results refer to
 * traced points numbered from 1, with 0 meaning that nothing was traced.
 */
#include "domain/ImplicitCurve.h"

#include <cmath>

double ImplicitCurve::length_at(const DPoint2& p, int32_t& index) const {
    index = tracer.find(p);
    // Index 0 means an empty trace, so no arc length is read.
    return index > 0 ? tracer.arcs[index] : 0.0;
}

void ImplicitCurve::project(DPoint2& p) {
    tracer.push_to_curve(p.x, p.y);
}

void ImplicitCurve::point_at(double s, DPoint2& out) {
    tracer.find_param(out, s);
}

double ImplicitCurve::distance(const DPoint2& p, DPoint2& out) const {
    const int32_t k = tracer.find(p);
    if (k == 0) return 1e300;  // nothing traced: no nearest point
    out = tracer.points[k];
    return std::hypot(out.x - p.x, out.y - p.y);
}
