// The Jacobian of the cell map at a locator's point, its inverse and
// measure, the cell sizes, and the unit normal and tangent of a local side
// or leg.

#include <algorithm>
#include <cmath>

#include "expr/ElementContext.h"
#include "mesh/Basis.h"
#include "mesh/Locator.h"
#include "runtime/ErrorEntries.h"

namespace {

/// The vector scaled to unit length, unchanged when its length is 0.
DPoint3 unit(double ax, double ay, double az) {
    const double l = std::sqrt(ax * ax + ay * ay + az * az);
    if (l != 0) return {ax / l, ay / l, az / l};
    return {ax, ay, az};
}

}  // namespace

// Needs the element and the local coordinates set, since the basis is evaluated there. The last
// local coordinate counts as one minus the others, so J holds a column for each free coordinate
// and minus their sum for the last. G receives the global gradients of the local coordinates, one
// row per coordinate, and face_normal, edge_tangent and djacobian read these matrices later.
void Locator::jacobian(const Basis& basis) {
    const int dim = basis.Dim;
    if (dim < 1 || dim > 3) Exec_Error("ILLEGAL JACOBIAN");
    const int n = basis.values(*this, xb);
    local_derivatives(xbprime, basis);
    const ElementContext& e = *element;
    const double* xs = e.xslice.data;
    const double* ys = e.yslice.data;
    const double* zs = e.zslice.data;
    // Sums of the coordinate slices against each local derivative row.
    double xd[3] = {0, 0, 0}, yd[3] = {0, 0, 0}, zd[3] = {0, 0, 0};
    for (int r = 0; r < dim; ++r) {
        // Rows and columns count from 1, so local derivative r sits in row r + 1 and the sum
        // starts at row[1].
        const double* row = xbprime.base + (r + 1) * xbprime.J;
        for (int i = 1; i <= n; ++i) {
            xd[r] += xs[i] * row[i];
            yd[r] += ys[i] * row[i];
            zd[r] += zs[i] * row[i];
        }
    }
    if (dim == 1) {
        const double xP = xd[0];
        J[0][0] = xP;
        J[0][1] = -xP;
        dx = std::fabs(xP);
        dx2 = xP * xP;
        det = -xP;
        measure = std::fabs(xP);
        // With nodes at 0 and 2, xP is -2, det is 2 and the gradient of P in G[0][0] is -0.5. A
        // zero xP takes f as 1 to avoid the division.
        const double f = xP != 0 ? 1 / (-xP) : 1;
        for (auto& row : G) row[0] = row[1] = row[2] = 0;
        G[0][0] = -f;
        G[1][0] = f;
        return;
    }
    if (dim == 2) {
        const double xP = xd[0], xQ = xd[1], yP = yd[0], yQ = yd[1];
        J[0][0] = xP, J[0][1] = xQ, J[0][2] = -xP - xQ;
        J[1][0] = yP, J[1][1] = yQ, J[1][2] = -yP - yQ;
        dx2 = xP * xP + xQ * xQ;
        dy2 = yP * yP + yQ * yQ;
        dx = std::sqrt(dx2);
        dy = std::sqrt(dy2);
        // Twice the signed area: the corners (0,0), (1,0), (0,1) give xP = 0, xQ = 1, yP = yQ =
        // -1, so det is 1 and measure 0.5. Clockwise corners make both negative.
        det = xP * yQ - xQ * yP;
        measure = det / 2;
        const double g = det != 0 ? 1 / det : 1;
        G[0][0] = yQ * g, G[0][1] = -xQ * g, G[0][2] = 0;
        G[1][0] = -yP * g, G[1][1] = xP * g, G[1][2] = 0;
        G[2][0] = (yP - yQ) * g, G[2][1] = (xQ - xP) * g;
        G[3][0] = G[3][1] = G[3][2] = 0;
        return;
    }
    const double xP = xd[0], xQ = xd[1], xR = xd[2];
    const double yP = yd[0], yQ = yd[1], yR = yd[2];
    const double zP = zd[0], zQ = zd[1], zR = zd[2];
    const double col[3][3] = {{xP, yP, zP}, {xQ, yQ, zQ}, {xR, yR, zR}};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) J[r][c] = col[c][r];
        J[r][3] = -(col[0][r] + col[1][r] + col[2][r]);
    }
    // The R column does not enter the cell sizes.
    dx2 = xP * xP + xQ * xQ;
    dy2 = yP * yP + yQ * yQ;
    dz2 = zP * zP + zQ * zQ;
    dx = std::sqrt(dx2);
    dy = std::sqrt(dy2);
    dz = std::sqrt(dz2);
    const double a = yR * zQ - yQ * zR;
    const double b = zR * yP - yR * zP;
    const double c = yQ * zP - zQ * yP;
    // H is minus the determinant of the columns P, Q, R.
    const double H = a * xP + b * xQ + c * xR;
    // The columns P = (0,1,0), Q = (1,0,0), R = (0,0,1) give a = 0, b = 1, c = 0, so H is 1 and
    // the measure 1/6.
    det = H;
    measure = H * 0.16666666666666666;
    const double d = H != 0 ? std::fabs(1 / H) : 1;
    G[0][0] = a * d, G[0][1] = (zR * xQ - zQ * xR) * d, G[0][2] = (yQ * xR - yR * xQ) * d;
    G[1][0] = b * d, G[1][1] = (zP * xR - zR * xP) * d, G[1][2] = (yR * xP - xR * yP) * d;
    G[2][0] = c * d, G[2][1] = (zQ * xP - zP * xQ) * d, G[2][2] = (yP * xQ - yQ * xP) * d;
    for (int k = 0; k < 3; ++k) G[3][k] = -(G[0][k] + G[1][k] + G[2][k]);
}

// Row side - 1 of G is the gradient of the coordinate that vanishes on that side. In a cell with
// positive det it points inward, hence the minus signs. Set side after placing the locator,
// because localize and finish_placement reset it to 0.
bool Locator::face_normal() {
    normal_ok = 1;
    if (side >= 1 && side <= 4) {
        const double* g = G[side - 1];
        const DPoint3 n = unit(-g[0], -g[1], -g[2]);
        nx = n.x, ny = n.y, nz = n.z;
        return true;
    }
    nx = ny = nz = 0;
    normal_ok = 0;
    return false;
}

bool Locator::edge_tangent() {
    tangent_ok = 1;
    double v[3];
    bool ok = false;
    if (element && element->NDIM == 3) {
        // From the leg's first node to its second.
        static constexpr int plus[7] = {0, 2, 0, 1, 0, 1, 2};
        static constexpr int minus[7] = {0, 1, 2, 0, -1, -1, -1};
        if (leg >= 1 && leg <= 6) {
            for (int r = 0; r < 3; ++r) {
                // On a straight cell the first three columns of J are differences from node 4. Leg
                // 1 takes column 2 minus column 1, which is X3 - X2; leg 4 takes column 0 alone,
                // already X1 - X4.
                v[r] = J[r][plus[leg]] - (minus[leg] >= 0 ? J[r][minus[leg]] : 0);
            }
            ok = true;
        }
    } else if (side >= 1 && side <= 3) {
        // The side's gradient turned by a right angle: in the triangle (0,0), (1,0), (0,1) side 1
        // has gradient (-1,-1) and gives (-1,1), the way from node 2 to node 3.
        v[0] = G[side - 1][1];
        v[1] = -G[side - 1][0];
        v[2] = 0;
        ok = true;
    }
    if (!ok) {
        tx = ty = tz = 0;
        tangent_ok = 0;
        return false;
    }
    const DPoint3 t = unit(v[0], v[1], v[2]);
    tx = t.x, ty = t.y, tz = t.z;
    return true;
}

void Locator::set_normal(const DPoint3& n) {
    set_normal3(n.x, n.y, n.z);
}

void Locator::set_normal3(double ax, double ay, double az) {
    const DPoint3 n = unit(ax, ay, az);
    nx = n.x, ny = n.y, nz = n.z;
    normal_ok = 1;
}

void Locator::set_tangent(const DPoint3& t) {
    set_tangent3(t.x, t.y, t.z);
}

void Locator::set_tangent3(double ax, double ay, double az) {
    const DPoint3 t = unit(ax, ay, az);
    tx = t.x, ty = t.y, tz = t.z;
    tangent_ok = 1;
}

// Reuses xbprime, J, G and det from the last jacobian call. Vectors beyond the element's dimension
// are left untouched.
void Locator::djacobian(DVector& gx, DVector& gy, DVector& gz) const {
    const ElementContext& e = *element;
    const int dim = e.NDIM;
    if (dim < 1 || dim > 3) Exec_Error("ILLEGAL DJACOBIAN");
    // The last Jacobian must have been formed with the geometric basis.
    const int n = std::min<int>(e.egbasis->Ndof, xbprime.J);
    auto fit = [n](DVector& v) {
        if (v.length != n) v.resize(n, n);
    };
    fit(gx);
    if (dim >= 2) fit(gy);
    if (dim == 3) fit(gz);
    const DMatrix& d = xbprime;
    for (int i = 1; i <= n; ++i) {
        const double nP = d(1, i);
        if (dim == 1) {
            gx[i] = nP;
            continue;
        }
        const double nQ = d(2, i);
        if (dim == 2) {
            // J rows: x = (xP, xQ), y = (yP, yQ).
            gx[i] = (nP * J[1][1] - nQ * J[1][0]) / 2;
            // This is the derivative of det / 2 by the node's y: in det = xP * yQ - xQ * yP the
            // node adds nP to yP and nQ to yQ.
            gy[i] = (J[0][0] * nQ - J[0][1] * nP) / 2;
            continue;
        }
        const double nR = d(3, i);
        // For positive det, multiplying G by det restores the cofactors, so this differentiates
        // det itself, without the 1/6 of measure.
        gx[i] = (nP * G[0][0] + nQ * G[1][0] + nR * G[2][0]) * det;
        gy[i] = (nP * G[0][1] + nQ * G[1][1] + nR * G[2][1]) * det;
        gz[i] = (nP * G[0][2] + nQ * G[1][2] + nR * G[2][2]) * det;
    }
}
