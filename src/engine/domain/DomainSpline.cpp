// Two boundary constructs of the script made into ordinary edges: a SPLINE
// run becomes a chain of arc-length cubic pieces, and a FILLET or BEVEL
// corner an arc or a straight cut between two moved joints.
#include <cmath>
#include <numbers>

#include "control/PDEData.h"
#include "domain/Domain.h"
#include "runtime/ParseError.h"
#include "runtime/RTException.h"
#include "runtime/TraceStack.h"

namespace {

constexpr double two_pi = 2 * std::numbers::pi;

/// The point at distance g from joint J along e: from e's start when J is
/// its first joint, else from its end.
DPoint2 point_from(Edge& e, int32_t J, double g) {
    DPoint2 out{0, 0};
    e.point_at(e.j1 == J ? g : e.length - g, out);
    return out;
}

/// An arc or elliptic arc made again through its moved joints: centre,
/// radii and tilt stay, the angles follow the joints and the sweep keeps
/// its turning sense.
void remake_arc(Edge& e, const JointList& joints) {
    EllipseArc& arc = e.arc;
    const DPoint3& P1 = joints[e.j1]->position;
    const DPoint3& P2 = joints[e.j2]->position;
    const double t0 = arc.parametric_angle(P1.x, P1.y);
    double sweep = arc.parametric_angle(P2.x, P2.y) - t0;
    if (arc.sweep >= 0) {
        while (sweep < 0) sweep += two_pi;
    } else {
        while (sweep > 0) sweep -= two_pi;
    }
    arc.t0 = t0;
    arc.sweep = sweep;
    const bool circle = std::fabs(arc.a - arc.b) <= 1e-9 * std::max(arc.a, arc.b);
    e.shape = circle ? edge_arc : edge_erc;
    e.length = circle ? arc.a * std::fabs(sweep) : std::fabs(arc.arc_length(sweep));
}

/// The arc of the given radius from A to B, centred left of the chord for
/// a positive radius (as the script's two-point radius arc).
void arc_by_radius(EllipseArc& arc, const DPoint3& A, const DPoint3& B, double radius) {
    const double hx = (B.x - A.x) / 2, hy = (B.y - A.y) / 2;
    const double h2 = hx * hx + hy * hy;
    const double g = std::sqrt(std::fabs(radius * radius / h2 - 1));
    const double s = radius > 0 ? g : -g;
    arc = EllipseArc{};
    arc.cx = (A.x + B.x) / 2 - s * hy;
    arc.cy = (A.y + B.y) / 2 + s * hx;
    arc.a = arc.b = std::fabs(radius);
    arc.set_angles(A, B);
    arc.sweep = std::copysign(std::fabs(arc.sweep), radius);
}

}  // namespace

void Domain::make_spline_edges(const LVector& J, const LVector& E) {
    TRACE("Domain::make_spline_edges");
    const int32_t n = J.length;
    if (n < 2 || E.length < n - 1) return;
    DVector x(n), y(n), s(n), d(n), xs(n), ys(n);
    for (int32_t k = 1; k <= n; ++k) {
        const DPoint3& p = joints[J[k]]->position;
        x[k] = p.x;
        y[k] = p.y;
        if (k >= 2 && k <= n - 1) joints[J[k]]->flags |= joint_spline;
    }
    s[1] = 0;
    for (int32_t k = 1; k < n; ++k) s[k + 1] = s[k] + std::hypot(x[k + 1] - x[k], y[k + 1] - y[k]);
    constexpr int steps = 40;
    bool converged = false;
    for (int pass = 1; pass <= 10 && !converged; ++pass) {
        x.spline_coeffs(xs, s);
        y.spline_coeffs(ys, s);
        int hx = 1, hy = 1;
        double px = x[1], py = y[1], total = 0;
        d[1] = 0;
        for (int32_t k = 2; k <= n; ++k) {
            const double step = (s[k] - s[k - 1]) / steps;
            for (int j = 1; j <= steps; ++j) {
                const double t = j == steps ? s[k] : s[k - 1] + j * step;
                const double qx = x.interp_spline(xs, s, &hx, t);
                const double qy = y.interp_spline(ys, s, &hy, t);
                total += std::hypot(qx - px, qy - py);
                px = qx;
                py = qy;
            }
            d[k] = total;
        }
        const double L = s[n];
        for (int32_t k = 1; k <= n; ++k) s[k] = d[k];
        converged = std::fabs(L - d[n]) <= 1e-6 * L;
    }
    if (!converged) {
        if (PDEData* run = problem()) run->pause_quit("Build_Spline Can't Converge on Length");
    }
    for (int32_t k = 1; k < n; ++k) {
        Edge& e = *edges[E[k]];
        e.shape = edge_cubic;
        e.flags |= edge_curve;
        e.length = s[k + 1] - s[k];
        e.cubic.set(x[k], y[k], x[k + 1], y[k + 1], xs[k], ys[k], xs[k + 1], ys[k + 1], e.length);
        e.update_box();
        tolerance.shortseg = std::min(tolerance.shortseg, e.length);
    }
}

void Domain::filletize() {
    TRACE("Domain::filletize");
    edges.joinings();
    for (int32_t i = 1; i <= edges.count; ++i) {
        Edge& F = *edges[i];
        const bool fillet = F.is(edge_fillet);
        if (!fillet && !F.is(edge_bevel)) continue;
        const char* refused = "fillet joint is too complex or incomplete";
        Joint& A = *joints[F.j1];
        Joint& B = *joints[F.j2];
        if (A.edges.length != 2 || B.edges.length != 2) Parse_Error(F.where, refused);
        auto other = [&](const Joint& J) {
            if (J.edges[1] != i && J.edges[2] != i) Exec_Error("fillet crash");
            return J.edges[1] == i ? J.edges[2] : J.edges[1];
        };
        Edge& e = *edges[other(A)];
        Edge& f = *edges[other(B)];
        const DPoint3 K = A.position;
        const double a = F.fillet_size;
        double g = a;
        DPoint2 Qe = point_from(e, F.j1, g), Qf = point_from(f, F.j2, g);
        const double c = ((Qe.x - K.x) * (Qf.x - K.x) + (Qe.y - K.y) * (Qf.y - K.y)) / (g * g);
        const double w = fillet ? std::sqrt((1 - c) / (1 + c)) : 2 * std::sqrt((1 - c) / 2);
        // A straight or folded corner has no cut of that size; neither has
        // one that would use up a whole edge.
        if (!(w > 0) || !std::isfinite(w)) Parse_Error(F.where, refused);
        g = a / w;
        if (!(g < e.length) || !(g < f.length)) Parse_Error(F.where, refused);
        Qe = point_from(e, F.j1, g);
        Qf = point_from(f, F.j2, g);
        A.position = A.own = {Qe.x, Qe.y, 0};
        B.position = B.own = {Qf.x, Qf.y, 0};
        for (Edge* side : {&e, &f}) {
            if (side->shape == edge_arc || side->shape == edge_erc) {
                remake_arc(*side, joints);
            } else if (side->shape == edge_line) {
                side->set_line();
            } else {
                side->length -= g;
            }
            side->update_box();
        }
        F.flags &= ~(edge_fillet | edge_bevel);
        if (!fillet) {
            F.shape = edge_line;
            F.set_line();
        } else {
            arc_by_radius(F.arc, A.position, B.position, a);
            const double r = std::hypot(F.arc.cx - K.x, F.arc.cy - K.y);
            if (r < F.arc.a) arc_by_radius(F.arc, A.position, B.position, -a);
            F.flags |= edge_curve;
            F.shape = edge_arc;
            F.length = std::fabs(F.arc.a * F.arc.sweep);
        }
        F.update_box();
    }
}
