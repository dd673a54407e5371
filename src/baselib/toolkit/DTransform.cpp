/*
 * Composes, inverts and applies affine maps of 3-D points, with an optional perspective projection
 * to the page. Translation, scaling and rotation edit rows 0 to 2 in place, each acting on the
 * image produced so far, so the order of calls matters. Row 3 is projection data that these steps
 * leave alone; only `project` uses it, after `apply` has produced view coordinates.
 */
#include "toolkit/DTransform.h"

#include <cmath>

void DTransform::identity() {
    *this = DTransform{};
}

void DTransform::translate(double a, double b, double c) {
    m[0][3] -= a;
    m[1][3] -= b;
    m[2][3] -= c;
}

void DTransform::scale(double a, double b, double c) {
    const double f[3] = {a, b, c};
    for (int i = 0; i < 3; ++i) {
        // The fourth column is scaled too, because earlier translations belong to the image.
        // Translating by 1 and then scaling by 2 maps x to 2x - 2.
        for (int j = 0; j < 4; ++j) m[i][j] *= f[i];
    }
}

namespace {

/// Rows p and q := c p + s q and c q - s p, from their old values.
void turn_rows(double (&m)[4][4], int p, int q, double theta) {
    const double s = std::sin(theta);
    const double c = std::cos(theta);
    for (int j = 0; j < 4; ++j) {
        // Both old values are needed for both new rows, so they are saved before either is
        // overwritten. A quarter turn gives p := q and q := -p, which takes the image point (1, 0)
        // to (0, -1).
        const double rp = m[p][j];
        const double rq = m[q][j];
        m[p][j] = c * rp + s * rq;
        m[q][j] = c * rq - s * rp;
    }
}

}  // namespace

void DTransform::rotate_x(double theta) {
    turn_rows(m, 1, 2, theta);
}

void DTransform::rotate_z(double theta) {
    turn_rows(m, 0, 1, theta);
}

bool DTransform::invert(DTransform& dst, const DTransform& src) {
    const auto& a = src.m;
    // Cofactors of the 3 x 3 part.
    double inv[3][3];
    // The cofactors are stored already transposed, so dividing by the determinant gives the
    // inverse directly. This is also why the determinant pairs row 0 of the source with column 0
    // of `inv`.
    inv[0][0] = a[1][1] * a[2][2] - a[1][2] * a[2][1];
    inv[0][1] = a[0][2] * a[2][1] - a[0][1] * a[2][2];
    inv[0][2] = a[0][1] * a[1][2] - a[0][2] * a[1][1];
    inv[1][0] = a[1][2] * a[2][0] - a[1][0] * a[2][2];
    inv[1][1] = a[0][0] * a[2][2] - a[0][2] * a[2][0];
    inv[1][2] = a[0][2] * a[1][0] - a[0][0] * a[1][2];
    inv[2][0] = a[1][0] * a[2][1] - a[1][1] * a[2][0];
    inv[2][1] = a[0][1] * a[2][0] - a[0][0] * a[2][1];
    inv[2][2] = a[0][0] * a[1][1] - a[0][1] * a[1][0];
    const double det = a[0][0] * inv[0][0] + a[0][1] * inv[1][0] + a[0][2] * inv[2][0];
    if (det == 0.0) return false;
    // src may be dst: read everything before writing.
    const double t[3] = {a[0][3], a[1][3], a[2][3]};
    const double viewer = a[3][0];
    const double centre = a[3][1];
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) dst.m[i][j] = inv[i][j] / det;
    }
    for (int i = 0; i < 3; ++i) {
        // Solving y = A x + t gives x = A^-1 y - A^-1 t, so the new offset uses the inverse rows
        // written just above.
        dst.m[i][3] = -(dst.m[i][0] * t[0] + dst.m[i][1] * t[1] + dst.m[i][2] * t[2]);
    }
    dst.m[3][0] = viewer;
    dst.m[3][1] = centre;
    dst.m[3][2] = 0.0;
    dst.m[3][3] = 0.0;
    return true;
}

void DTransform::apply(DPoint3& out, const DPoint3& p) const {
    double r[3];
    // Collecting the result in `r` allows `out` and `p` to be the same point, as in `apply_all`.
    for (int i = 0; i < 3; ++i) r[i] = m[i][0] * p.x + m[i][1] * p.y + m[i][2] * p.z + m[i][3];
    out = {r[0], r[1], r[2]};
}

void DTransform::apply_all(DPoint3Vector& points) const {
    for (int k = 1; k <= points.length; ++k) apply(points[k], points[k]);
}

double DTransform::project(DPoint2& out, const DPoint3& p) const {
    DPoint3 v;
    apply(v, p);
    const double d = m[3][0];
    const double cx = m[3][1];
    double s = 1.0;
    // At or behind the viewer the perspective has no meaning: leave unscaled.
    if (d > 0.0 && v.y + d > 0.0) s = d / (v.y + d);
    // With D = 10, centre 0 and image (4, 10, 2) the factor is 10 / 20, so the page point is (2,
    // 1) and the returned depth is 20.
    out.x = cx + (v.x - cx) * s;
    out.y = v.z * s;
    return v.y + d;
}

void DTransform::print(FILE* file, const char* label) const {
    if (!file) return;
    if (label) std::fputs(label, file);
    std::fputc('\n', file);
    for (const auto& row : m) {
        std::fprintf(file, "%10.6e %10.6e %10.6e %10.6e \n", row[0], row[1], row[2], row[3]);
    }
}
