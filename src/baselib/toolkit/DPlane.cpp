/*
 * Builds a plane from three points and measures or projects other points against it. `distance`
 * and `project` depend on the unit normal and offset that `from_points` stores.
 */
#include "toolkit/DPlane.h"

#include "toolkit/PointAlgebra.h"

using namespace point_algebra;

bool DPlane::from_points(DPlane& plane, const DPoint3& a, const DPoint3& b, const DPoint3& c) {
    const DPoint3 n = cross(sub(b, a), sub(c, a));
    plane.A = length(n);
    plane.valid = plane.A != 0.0;
    // A zero length skips the division. For (0,0,2), (1,0,2), (0,1,2) the result is N = (0,0,1), A
    // = 1, D0 = 2.
    plane.N = plane.valid ? scaled(n, 1.0 / plane.A) : n;
    plane.D0 = dot(plane.N, a);
    return plane.valid;
}

double DPlane::distance(const DPlane& plane, const DPoint3& p) {
    return dot(plane.N, p) - plane.D0;
}

void DPlane::project(const DPlane& plane, DPoint3& out, const DPoint3& p) {
    out = add_scaled(p, -distance(plane, p), plane.N);
}

void DPlane::print(FILE* file, const char* label) const {
    if (!file) return;
    std::fprintf(file, "%s N=(%g,%g,%g) D0=%g A=%g\n", label ? label : "", N.x, N.y, N.z, D0, A);
}
