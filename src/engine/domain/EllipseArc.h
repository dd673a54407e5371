#pragma once
/// The shape record of circular and elliptic arc edges (possibly tilted) and
/// of the arcs about a coordinate axis of an extrusion, with the numerical
/// routines the edge queries build on.

#include <cstdint>

#include "containers/Rect.h"
#include "toolkit/DPoint.h"

/// An arc of the ellipse centre + R(a cos t, b sin t), R the rotation by the
/// tilt angle, from parametric angle t0 through the signed sweep (positive
/// counter-clockwise). Angles are radians.
class EllipseArc {
public:
    char axis = 'z';  ///< 'z' for arcs in the x-y plane; 'x' or 'y' for arcs about that axis.
    double cx = 0, cy = 0, cz = 0;  ///< Centre.
    double tilt_cos = 1, tilt_sin = 0;
    double a = 0;           ///< Radius along the ellipse's own x axis.
    double b = 0;           ///< Radius along its own y axis.
    double c = 0;           ///< Radius of an arc about the x or y axis.
    double t0 = 0;          ///< Parametric angle of the start joint.
    double sweep = 0;       ///< Signed parametric sweep.
    double tilt = 0;        ///< Tilt angle.
    uint8_t tilted = 0;     ///< The tilt values are in force.
    uint8_t ambiguous = 0;  ///< The script's arc did not define one ellipse.

    /// (xl, yl): p relative to the centre in the ellipse's own (tilted) frame.
    DPoint2 local(double x, double y) const;
    /// Parametric angle of a point, in [0, 2 pi).
    double parametric_angle(double x, double y) const;
    /// An angle difference moved into [-pi, pi] by one turn.
    static double wrap(double delta);

    /// Where q lies along the arc, with tolerance e times the sweep: 0 off
    /// the arc, 1 at the start, 2 at the end, 3 strictly inside. A negative e
    /// asks for points inside by that much.
    int locate_angle(double x, double y, double e) const;
    /// Widens the x and y bounds by those of the ellipse's four extreme
    /// points that lie on the arc.
    void extremes(DRect3& box) const;
    /// t0 := the parametric angle of P1; sweep := that of P2 less t0, the
    /// shorter way round.
    void set_angles(const DPoint3& P1, const DPoint3& P2);
    /// Arc length over the parametric sweep T from t0 (signed like T), by one
    /// three-point Gauss panel.
    double arc_length(double T) const;
    /// The parametric sweep whose `arc_length` is s, by Newton's method on
    /// the quadrature rule itself.
    double angle_at_length(double s) const;
    /// The ellipse's radius of curvature at a point on it.
    double curvature_radius(double x, double y) const;
};
