// The plane of a cut-plane plot of a 3-D problem: its normal and its two
// plot axes from the cut expression, points mapped to plot coordinates and
// back, and the plot window of the projected mesh box.

#include <cmath>

#include "expr/Evaluator.h"
#include "expr/Tree.h"
#include "mesh/CoreMesh.h"
#include "plot/PlotBase.h"
#include "runtime/ParseError.h"

namespace {

bool three_d(const PlotBase* pb) {
    return pb->refmesh != nullptr && pb->refmesh->dim == 3 && pb->oncutplane;
}

}  // namespace

void PlotBase::infer_cutplane(PlotBase* pb, Evaluator& ev) {
    ev.locator->x = ev.locator->y = ev.locator->z = 0;
    for (int k = 1; k <= 4; ++k) pb->pcoef[k] = 0;
    DPoint3 g{0, 0, 0};
    if (pb->cutplanenormal) ev.eval_vec_root(g, pb->cutplanenormal);
    ev.locator->x = ev.locator->y = ev.locator->z = 0;
    double d = ev.eval_root(pb->cutplanetree);
    double a = g.x, b = g.y, c = g.z;
    const double length = std::sqrt(a * a + b * b + c * c);
    if (length == 0) {
        const Tree* at = pb->cutplanetree ? pb->cutplanetree : pb->cutplanenormal;
        Parse_Error(at ? at->where : pb->plotloc, "ZERO GRADIENT");
    }
    a /= length, b /= length, c /= length, d /= length;
    pb->cutplane.N = {a, b, c};
    pb->cutplane.D0 = -d;
    pb->cutplane.valid = true;
    pb->pcoef[1] = a, pb->pcoef[2] = b, pb->pcoef[3] = c;
    pb->pcoef[4] = d * (a * a + b * b + c * c);
    DPoint3 e1;
    if (std::fabs(a) >= std::fabs(b) && std::fabs(a) >= std::fabs(c)) {
        // Mostly along x: u is the y axis projected onto the plane.
        pb->normaltag = 1;
        const double s = std::sqrt(a * b * a * b + (1 - b * b) * (1 - b * b) + b * c * b * c);
        e1 = {-a * b / s, (1 - b * b) / s, -b * c / s};
    } else {
        if (std::fabs(c) < std::fabs(b)) {
            // Mostly along y: the normal is turned round so that v runs up z.
            pb->normaltag = 2;
            for (int k = 1; k <= 4; ++k) pb->pcoef[k] = -pb->pcoef[k];
            a = pb->pcoef[1], b = pb->pcoef[2], c = pb->pcoef[3];
        } else {
            pb->normaltag = 3;
        }
        const double s = std::sqrt((1 - a * a) * (1 - a * a) + a * b * a * b + a * c * a * c);
        e1 = {(1 - a * a) / s, -a * b / s, -a * c / s};
    }
    const DPoint3 e2{b * e1.z - c * e1.y, c * e1.x - a * e1.z, a * e1.y - b * e1.x};
    double* m = pb->pmatrix;
    m[1] = e1.x, m[2] = e1.y, m[3] = e1.z, m[4] = e2.x, m[5] = e2.y, m[6] = e2.z;
    // The first two columns of the inverse of the rows e1, e2, n.
    const double det = a * (e1.y * e2.z - e1.z * e2.y) - b * (e1.x * e2.z - e1.z * e2.x) +
                       c * (e1.x * e2.y - e1.y * e2.x);
    double* B = pb->bmatrix;
    B[1] = (e2.y * c - e2.z * b) / det;
    B[3] = (e2.z * a - e2.x * c) / det;
    B[5] = (e2.x * b - e2.y * a) / det;
    // n x e1 is e2 itself.
    B[2] = e2.x / det;
    B[4] = e2.y / det;
    B[6] = e2.z / det;
}

DPoint2 PlotBase::project(PlotBase* pb, const DPoint3& p) {
    if (!three_d(pb)) return DPoint2{p.x, p.y};
    const double* m = pb->pmatrix;
    return DPoint2{m[1] * p.x + m[2] * p.y + m[3] * p.z, m[4] * p.x + m[5] * p.y + m[6] * p.z};
}

DPoint3 PlotBase::unproject(PlotBase* pb, const DPoint2& q) {
    if (!three_d(pb)) return DPoint3{q.x, q.y, 0};
    const double* B = pb->bmatrix;
    const double* c = pb->pcoef;
    const DPoint3 p0{B[1] * q.x + B[2] * q.y, B[3] * q.x + B[4] * q.y, B[5] * q.x + B[6] * q.y};
    const double t = c[1] * p0.x + c[2] * p0.y + c[3] * p0.z + c[4];
    return DPoint3{p0.x - t * c[1], p0.y - t * c[2], p0.z - t * c[3]};
}

void PlotBase::project_corner(PlotBase* pb, double x, double y, double z) {
    const double* m = pb->pmatrix;
    const double u = m[1] * x + m[2] * y + m[3] * z;
    const double v = m[4] * x + m[5] * y + m[6] * z;
    DRect3& w = pb->zoombox;
    w.xmin = std::fmin(w.xmin, u);
    w.xmax = std::fmax(w.xmax, u);
    w.ymin = std::fmin(w.ymin, v);
    w.ymax = std::fmax(w.ymax, v);
}

void PlotBase::project_box(PlotBase* pb, double x0, double y0, double z0, double x1, double y1,
                           double z1) {
    const double big = static_cast<double>(1e37f);
    DRect3& w = pb->zoombox;
    w.xmin = w.ymin = big;
    w.xmax = w.ymax = -big;
    for (double x : {x0, x1}) {
        for (double y : {y0, y1}) {
            for (double z : {z0, z1}) project_corner(pb, x, y, z);
        }
    }
}

void PlotBase::project_box(PlotBase* pb, CoreMesh& cmesh) {
    cmesh.node_bounds();
    const DRect3& b = cmesh.bounds;
    project_box(pb, b.xmin, b.ymin, b.zmin, b.xmax, b.ymax, b.zmax);
}
