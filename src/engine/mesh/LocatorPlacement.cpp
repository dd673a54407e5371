// Placing a locator: from local coordinates, from a global point (with the
// Newton correction of curved cells), at the centroid; and the small
// coordinate operations.

#include <algorithm>
#include <cmath>
#include <numbers>

#include "containers/DenseSolve.h"
#include "expr/ElementContext.h"
#include "mesh/Basis.h"
#include "mesh/BasisTable.h"
#include "mesh/Locator.h"
#include "runtime/BString.h"
#include "toolkit/DPlane.h"
#include "toolkit/geom.h"

namespace {

/// The coordinates of a degenerate cell: the single-precision 1e37 negated
/// and widened, so that every point looks far outside.
constexpr double far_outside = -static_cast<double>(1e37f);

/// Converged when the Newton step is shorter than this.
constexpr double newton_tolerance = 1e-6;
/// The restarts stop once the step limit falls to this.
constexpr double smallest_step = 0.001;
/// The correction is skipped for straight coordinates of this squared norm.
constexpr double far_norm2 = 25;

DPoint2 xy(const DPoint3& p) {
    return {p.x, p.y};
}

// bulge_of returns a reference, so its zero needs storage that outlives the call.
const DPoint3 zero_point{0, 0, 0};

/// Bulge k of the element, zero when the element holds fewer.
const DPoint3& bulge_of(const ElementContext& e, int k) {
    return k <= e.bulge.length ? e.bulge[k] : zero_point;
}

}  // namespace

// ---- placing a point

void Locator::finish_placement() {
    // Expects the local coordinates and x, y, z to be set already, because the Jacobian is formed
    // at them. Whatever was derived at the former point is marked stale, and side and leg are
    // cleared, so a caller picks a side after placing.
    ElementContext& e = *element;
    if (e.AXIAL) axial_coords({x, y, z}, e.AXIAL, axial_r, axial_phi);
    jacobian(e.curved ? *e.egbasis : *e.lbasis);
    basis_ok = grads_ok = normal_ok = tangent_ok = 0;
    side = leg = 0;
}

// The coordinates go in first because map_point is handed this locator as the local point.
void Locator::set_local(const LocalPoint& local) {
    set_coords(local);
    DPoint3 g;
    element->map_point(g, *this);
    x = g.x, y = g.y, z = g.z;
    finish_placement();
}

// Takes the global point as given, without mapping the local one, so the caller must pass a
// matching pair.
void Locator::set_local_global(const LocalPoint& local, const DPoint3& global) {
    set_coords(local);
    x = global.x, y = global.y, z = global.z;
    finish_placement();
}

void Locator::set_centroid() {
    set_local(BasisTable::ref_centroids[element->NDIM]);
    // The basis comes last, since finish_placement clears basis_ok.
    eval_basis();
}

// Uses the element's own basis and fills b and bprime. The Jacobian works in xb and xbprime, so
// the two sets of values do not overwrite each other.
void Locator::eval_basis() {
    const Basis& basis = *element->basis;
    basis.values(*this, b);
    local_derivatives(bprime, basis);
    basis_ok = 1;
}

// Copies the local coordinates alone: x, y, z, the Jacobian and the normal still describe the
// former point until the locator is placed again.
void Locator::copy_coords(const Locator& other) {
    P = other.P, Q = other.Q, R = other.R, S = other.S;
    basis_ok = grads_ok = 0;
}

// Finds the local coordinates of a global point: the straight ones first, then on a curved
// triangle or tetrahedron a Newton correction that starts from them. The branches for one, two and
// three dimensions also leave a Jacobian behind, but the basis has to be evaluated afresh
// afterwards.
void Locator::localize(const DPoint3& point) {
    x = point.x, y = point.y, z = point.z;
    on_path = 0;
    // Before any mesh (the domain's surfaces are evaluated while the domain
    // is built) there is no element: the point is all there is.
    if (!element) return;
    ElementContext& e = *element;
    if (e.AXIAL) axial_coords(point, e.AXIAL, axial_r, axial_phi);
    if (e.cell > 0) {
        LocalPoint c;
        switch (e.NDIM) {
            case 2:
                linear_coords2(c, e.pos[1], e.pos[2], e.pos[3], point);
                set_coords(c);
                // The correction ends with the geometric Jacobian, which
                // overwrites every field the straight one would write; skipping
                // the straight one also keeps `xbprime` from changing shape
                // (and storage) twice per call.
                if (e.curved && P * P + Q * Q + R * R < far_norm2) {
                    refine_coords2(10, 1.0);
                } else {
                    jacobian(*e.lbasis);
                }
                break;
            case 3:
                linear_coords3(c, e.pos[1], e.pos[2], e.pos[3], e.pos[4], point);
                set_coords(c);
                // Straight coordinates such as (2, -1, 0, 0) have squared norm 5 and are refined.
                // The far_outside values of a flat cell square to about 1e74, so such a cell goes
                // to the straight Jacobian.
                if (e.curved && P * P + Q * Q + R * R + S * S < far_norm2) {
                    refine_coords3(10, 0.5);
                } else {
                    jacobian(*e.lbasis);
                }
                break;
            case 1:
                // The Jacobian needs a local point before P is known, so the centre serves. One
                // linear step then gives P: with nodes at 0 and 2, G[0][0] is -0.5 and x = 0.5
                // gives P = 0.75, Q = 0.25.
                set_coords(BasisTable::line_centre);
                jacobian(*e.egbasis);
                P = (x - e.xslice[2]) * G[0][0];
                Q = 1 - P;
                break;
            default:
                break;
        }
    }
    side = leg = 0;
    normal_ok = tangent_ok = basis_ok = grads_ok = 0;
}

// Needs an element, and leaves the locator placed at the point whatever the answer. The comparison
// is strict: with tolerance 0 a point on a side has margin 0 and counts as outside, while a
// tolerance of 0.01 accepts a smallest coordinate of -0.005.
bool Locator::inside(const DPoint3& point, double tolerance, double* margin) {
    localize(point);
    const double m = tolerance + min_coord(element->NDIM);
    if (margin) *margin = m;
    return m > 0;
}

// Gives the distance from the x or y axis and the angle around it; another axis value yields
// zeros. Negative angles from atan2 are shifted by a full turn: axis 'x' with y = 0, z = -1 gives
// r = 1 and phi = 3 pi / 2.
void Locator::axial_coords(const DPoint3& p, int axis, double& r, double& phi) {
    double a, c;
    if (axis == 'x') {
        a = p.y, c = p.z;
    } else if (axis == 'y') {
        a = p.x, c = p.z;
    } else {
        r = phi = 0;
        return;
    }
    r = std::sqrt(a * a + c * c);
    phi = std::atan2(c, a);
    if (phi < 0) phi += 2 * std::numbers::pi;
}

// Newton's method on the curved map, which is the straight one plus 4 * Q * R * b1 and the
// matching terms of the other two sides. Midway along side 1 the factor 4 * 0.5 * 0.5 is 1, so the
// point moves by the full bulge. On failure P, Q, R stay at the last iterate and the result is
// false, which localize does not look at.
bool Locator::refine_coords2(int passes, double step) {
    ElementContext& e = *element;
    DMatrix& m = e.newton;
    if (m.I != 3 || m.J != 3) m.Resize(3, 3, 0);
    const DPoint3 &X1 = e.pos[1], &X2 = e.pos[2], &X3 = e.pos[3];
    const DPoint3 &b1 = bulge_of(e, 1), &b2 = bulge_of(e, 2), &b3 = bulge_of(e, 3);
    bool converged = false;
    for (;;) {
        double d1 = 0, d2 = 0, d3 = 0;  // the previous step, reused after a singular solve
        for (int pass = 1; pass <= passes && !converged; ++pass) {
            // The matrix columns are the derivatives of the map by P, Q and R, treated as
            // independent; the rule that they sum to 1 enters as a third equation.
            const double mp[2] = {X1.x + 4 * (R * b2.x + Q * b3.x),
                                  X1.y + 4 * (R * b2.y + Q * b3.y)};
            const double mq[2] = {X2.x + 4 * (R * b1.x + P * b3.x),
                                  X2.y + 4 * (R * b1.y + P * b3.y)};
            const double mr[2] = {X3.x + 4 * (Q * b1.x + P * b2.x),
                                  X3.y + 4 * (Q * b1.y + P * b2.y)};
            for (int row = 0; row < 2; ++row) {
                m(row + 1, 1) = mp[row];
                m(row + 1, 2) = mq[row];
                m(row + 1, 3) = mr[row];
            }
            // Together with the right side P + Q + R - 1, this row makes the coordinates sum to 1
            // after an unshortened step.
            m(3, 1) = m(3, 2) = m(3, 3) = -1;
            const double qr = Q * R, rp = R * P, pq = P * Q;
            const double mx =
                P * X1.x + Q * X2.x + R * X3.x + 4 * (qr * b1.x + rp * b2.x + pq * b3.x);
            const double my =
                P * X1.y + Q * X2.y + R * X3.y + 4 * (qr * b1.y + rp * b2.y + pq * b3.y);
            double s1, s2, s3;
            const bool solved = solve3(m, s1, s2, s3, x - mx, y - my, P + Q + R - 1) != 0;
            if (solved) d1 = s1, d2 = s2, d3 = s3;
            double len2 = d1 * d1 + d2 * d2 + d3 * d3;
            // Shortens a long step to the limit and keeps its direction, so a nearly singular
            // matrix cannot throw the point far off.
            if (len2 > step * step) {
                const double f = step / std::sqrt(len2);
                d1 *= f, d2 *= f, d3 *= f;
                len2 = d1 * d1 + d2 * d2 + d3 * d3;
            }
            P += d1, Q += d2, R += d3;
            // Only a solved step can show convergence: a singular first pass
            // reuses the zero step, which says nothing about the residual.
            if (solved && std::sqrt(len2) < newton_tolerance) converged = true;
        }
        // A failed round restarts from the straight coordinates with twice the passes and a fifth
        // of the step limit. Starting at 1, the limits run 0.2, 0.04, 0.008, 0.0016, 0.00032, and
        // the last is still tried before the loop gives up.
        if (converged || step <= smallest_step) break;
        LocalPoint c;
        linear_coords2(c, X1, X2, X3, {x, y, z});
        set_coords(c);
        passes *= 2;
        step *= 0.2;
    }
    // Formed after the loop because it has to match the final coordinates.
    jacobian(*e.egbasis);
    return converged;
}

// The tetrahedral counterpart of refine_coords2, with four unknowns and six bulges. From the limit
// of 0.5 that localize passes, the rounds use 0.5, 0.1, 0.02, 0.004 and 0.0008.
bool Locator::refine_coords3(int passes, double step) {
    ElementContext& e = *element;
    DMatrix& m = e.newton;
    // The matrix is shared with refine_coords2, which wants it 3 by 3, so the shape is checked
    // here. Its entries are refilled on each pass.
    if (m.I != 4 || m.J != 4) m.Resize(4, 4, 0);
    const DPoint3 &X1 = e.pos[1], &X2 = e.pos[2], &X3 = e.pos[3], &X4 = e.pos[4];
    const DPoint3* bl[7] = {nullptr};
    for (int k = 1; k <= 6; ++k) bl[k] = &bulge_of(e, k);
    auto comp = [](const DPoint3& p, int c) { return c == 0 ? p.x : c == 1 ? p.y : p.z; };
    bool converged = false;
    for (;;) {
        double d[4] = {0, 0, 0, 0};  // the previous step, reused after a singular solve
        for (int pass = 1; pass <= passes && !converged; ++pass) {
            double rhs[4];
            for (int c = 0; c < 3; ++c) {
                const double b1 = comp(*bl[1], c), b2 = comp(*bl[2], c), b3 = comp(*bl[3], c);
                const double b4 = comp(*bl[4], c), b5 = comp(*bl[5], c), b6 = comp(*bl[6], c);
                // Each bulge goes with a product of two coordinates: 1 with QR, 2 with RP, 3 with
                // PQ, 4 with SP, 5 with SQ, 6 with SR. The derivative by P therefore picks up
                // bulges 2, 3 and 4.
                m(c + 1, 1) = comp(X1, c) + 4 * (R * b2 + Q * b3 + S * b4);
                m(c + 1, 2) = comp(X2, c) + 4 * (R * b1 + P * b3 + S * b5);
                m(c + 1, 3) = comp(X3, c) + 4 * (Q * b1 + P * b2 + S * b6);
                m(c + 1, 4) = comp(X4, c) + 4 * (P * b4 + Q * b5 + R * b6);
                const double mapped = P * comp(X1, c) + Q * comp(X2, c) + R * comp(X3, c) +
                                      S * comp(X4, c) +
                                      4 * (Q * R * b1 + R * P * b2 + P * Q * b3 + S * P * b4 +
                                           S * Q * b5 + S * R * b6);
                rhs[c] = (c == 0 ? x : c == 1 ? y : z) - mapped;
            }
            m(4, 1) = m(4, 2) = m(4, 3) = m(4, 4) = -1;
            rhs[3] = P + Q + R + S - 1;
            double s[4];
            const bool solved =
                solve4(m, s[0], s[1], s[2], s[3], rhs[0], rhs[1], rhs[2], rhs[3]) != 0;
            if (solved) std::copy(s, s + 4, d);
            double len2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2] + d[3] * d[3];
            if (len2 > step * step) {
                const double f = step / std::sqrt(len2);
                for (double& v : d) v *= f;
                len2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2] + d[3] * d[3];
            }
            P += d[0], Q += d[1], R += d[2], S += d[3];
            if (solved && std::sqrt(len2) < newton_tolerance) converged = true;
        }
        if (converged || step <= smallest_step) break;
        LocalPoint c;
        linear_coords3(c, X1, X2, X3, X4, {x, y, z});
        set_coords(c);
        passes *= 2;
        step *= 0.2;
    }
    jacobian(*e.egbasis);
    return converged;
}

// ---- coordinate operations

void Locator::lerp_coords(LocalPoint& out, const LocalPoint& a, const LocalPoint& b, double t) {
    // t is not clamped: 0 gives a, 1 gives b, and values outside that range extrapolate.
    out.P = (1 - t) * a.P + t * b.P;
    out.Q = (1 - t) * a.Q + t * b.Q;
    out.R = (1 - t) * a.R + t * b.R;
    out.S = (1 - t) * a.S + t * b.S;
}

double Locator::min_coord(int dim) const {
    switch (dim) {
        case 1:
            return std::min(P, Q);
        case 2:
            return std::min({P, Q, R});
        case 3:
            return std::min({P, Q, R, S});
        default:
            return 0;
    }
}

// Returns an index counted from 1, or 0 for a dimension outside 1 to 3. For (-0.5, 0.1, 1.4) it
// gives 2, where smallest_coord gives 1.
int Locator::smallest_abs_coord(int dim) const {
    if (dim < 1 || dim > 3) return 0;
    const double c[4] = {P, Q, R, S};
    int best = 1;
    for (int k = 2; k <= dim + 1; ++k) {
        // Ties go to the later coordinate: (0, 0, 1) gives 2.
        if (std::fabs(c[k - 1]) <= std::fabs(c[best - 1])) best = k;
    }
    return best;
}

int Locator::smallest_coord(int dim) const {
    if (dim < 1 || dim > 3) return 0;
    const double c[4] = {P, Q, R, S};
    int best = 1;
    for (int k = 2; k <= dim + 1; ++k) {
        if (c[k - 1] <= c[best - 1]) best = k;
    }
    return best;
}

// Each coordinate is the area of the triangle that the point forms with the opposite side, over
// the whole area; z is ignored. In (0,0), (1,0), (0,1) the point (0.25, 0.25) gives P = 0.5, Q = R
// = 0.25.
void Locator::linear_coords2(LocalPoint& out, const DPoint3& X1, const DPoint3& X2,
                             const DPoint3& X3, const DPoint3& point) {
    const DPoint2 a = xy(X1), b = xy(X2), c = xy(X3), p = xy(point);
    const double A0 = geom::triangle_area2(a, b, c);
    out.S = 0;
    if (std::fabs(A0) > 0) {
        out.P = geom::triangle_area2(b, c, p) / A0;
        out.Q = geom::triangle_area2(c, a, p) / A0;
        out.R = geom::triangle_area2(a, b, p) / A0;
    } else {
        out.P = out.Q = out.R = far_outside;
    }
}

void Locator::linear_coords3(LocalPoint& out, const DPoint3& X1, const DPoint3& X2,
                             const DPoint3& X3, const DPoint3& X4, const DPoint3& point) {
    // Plane f[k] holds the three nodes other than node k + 1. The point orders must stay
    // consistent with one another, since all four products are divided by the same V.
    DPlane f[4];
    DPlane::from_points(f[0], X2, X4, X3);
    DPlane::from_points(f[1], X3, X4, X1);
    DPlane::from_points(f[2], X1, X4, X2);
    DPlane::from_points(f[3], X1, X2, X3);
    // V is the fourth face's product taken at X4, so for the point X4 the coordinate S comes out
    // as 1.
    const double V = DPlane::distance(f[3], X4) * f[3].A;
    if (V == 0) {
        // A flat tetrahedron: every point is far outside, as for a flat triangle.
        out.P = out.Q = out.R = out.S = far_outside;
        return;
    }
    double* c[4] = {&out.P, &out.Q, &out.R, &out.S};
    for (int k = 0; k < 4; ++k) *c[k] = DPlane::distance(f[k], point) * f[k].A / V;
}

// A result of 0 or more means that the point is in or on the triangle; a degenerate triangle gives
// about -1e37.
double Locator::tri_coords(LocalPoint& out, const DPoint3& X1, const DPoint3& X2, const DPoint3& X3,
                           const DPoint3& point) {
    linear_coords2(out, X1, X2, X3, point);
    return std::min({out.P, out.Q, out.R});
}

double Locator::tet_coords(LocalPoint& out, const DPoint3& X1, const DPoint3& X2, const DPoint3& X3,
                           const DPoint3& X4, const DPoint3& point) {
    linear_coords3(out, X1, X2, X3, X4, point);
    return std::min({out.P, out.Q, out.R, out.S});
}

// Writes P and Q alone, so R and S of out keep their former values.
void Locator::segment_coords(LocalPoint& out, const DPoint3& a, const DPoint3& b,
                             const DPoint3& point) {
    DPoint2 t;
    geom::segment_coords(t, xy(point), xy(a), xy(b));
    out.P = t.x;
    out.Q = 1 - t.x;
}

double Locator::line_coords(LocalPoint& out, const DPoint3& a, const DPoint3& b,
                            const DPoint3& point) {
    segment_coords(out, a, b, point);
    return std::min(out.P, out.Q);
}

// The locator's coordinates are the weights and are not divided by their sum.
DPoint3 Locator::weighted_point3(const DPoint3& a, const DPoint3& b, const DPoint3& c) const {
    return {P * a.x + Q * b.x + R * c.x, P * a.y + Q * b.y + R * c.y, P * a.z + Q * b.z + R * c.z};
}

DPoint3 Locator::weighted_point4(const DPoint3& a, const DPoint3& b, const DPoint3& c,
                                 const DPoint3& d) const {
    const DPoint3 w = weighted_point3(a, b, c);
    return {w.x + S * d.x, w.y + S * d.y, w.z + S * d.z};
}

// n is a dimension, so n + 1 coordinates take part: n = 2 turns (1, 1, 2) into (0.25, 0.25, 0.5).
// A zero sum leaves them unchanged.
void Locator::normalize_coords(int n) {
    double* c[4] = {&P, &Q, &R, &S};
    const int m = std::clamp(n + 1, 0, 4);
    double sum = 0;
    for (int k = 0; k < m; ++k) sum += *c[k];
    if (sum == 0) return;
    for (int k = 0; k < m; ++k) *c[k] /= sum;
}

// Measured in local coordinates, not in space: the triangle corners (1,0,0) and (0,1,0) give 2
// whatever the size of the cell.
double Locator::coord_distance2(const LocalPoint& a, const LocalPoint& b, const Basis& basis) {
    const double d[4] = {a.P - b.P, a.Q - b.Q, a.R - b.R, a.S - b.S};
    const int m = std::clamp(basis.Dim + 1, 0, 4);
    double sum = 0;
    for (int k = 0; k < m; ++k) sum += d[k] * d[k];
    return sum;
}

double Locator::coord_distance(const LocalPoint& a, const LocalPoint& b, const Basis& basis) {
    return std::sqrt(coord_distance2(a, b, basis));
}

void Locator::print_coords(FILE* file, int dim, const char* prefix, const char* suffix) const {
    BString s;
    if (prefix) std::fputs(prefix, file);
    // s serves each number in turn, so one is printed before the next is converted.
    std::fprintf(file, "(%s", s.from_double(P).c_str());
    std::fprintf(file, ",%s", s.from_double(Q).c_str());
    if (dim > 1) std::fprintf(file, ",%s", s.from_double(R).c_str());
    if (dim == 3) std::fprintf(file, ",%s", s.from_double(S).c_str());
    std::fputc(')', file);
    if (suffix) std::fputs(suffix, file);
}
