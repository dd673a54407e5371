#pragma once
/// Tracing of an implicit curve F(x, y) = level in the plane: the state
/// (x, y, arc length) is integrated along the curve's tangent (-Fy, Fx), each
/// new point is pushed back onto the curve by one Newton step, and the traced
/// points are kept with their arc lengths and accumulated turning angles for
/// the queries of the domain edges that own the trace.

#include <cstdint>

#include "containers/DPointVector.h"
#include "containers/DVector.h"
#include "containers/Rect.h"
#include "runtime/ThreadContext.h"
#include "toolkit/CurveEvaluator.h"
#include "toolkit/DPoint.h"
#include "toolkit/RungeKutta.h"

class Tree;

/// The curve tracer: a `RungeKutta` of three equations whose parameter t
/// moves the point at speed |grad F| (flip sets the orientation).
class RKtrace : public RungeKutta {
public:
    /// Direction modes of `setflip`: the orientation that starts toward
    /// increasing x, decreasing x, increasing y or decreasing y.
    enum Direction : int32_t {
        increasing_x = 1,
        decreasing_x = 2,
        increasing_y = 4,
        decreasing_y = 8
    };

    ThreadIndex owner = 0;                ///< The thread that built it (its trace entries).
    int32_t mode = 0;                     ///< A `Direction`, any other value keeps the natural one.
    double level = 0.0;                   ///< The traced curve is F = level.
    double flip = 0.0;                    ///< +1 or -1: orientation of the tangent.
    DPoint2 target{0.0, 0.0};             ///< Where a halting trace stops.
    bool halting = false;                 ///< Stop on reaching the target.
    const Tree* F = nullptr;              ///< Not owned (the edge's).
    const Tree* Fx = nullptr;             ///< dF/dx. Not owned.
    const Tree* Fy = nullptr;             ///< dF/dy. Not owned.
    CurveEvaluator* evaluator = nullptr;  ///< Not owned.
    DRect2 bounds{0.0, 0.0, 0.0, 0.0};    ///< Of the traced points (and a halting target).
    DVector arcs;                         ///< Arc length at each traced point; arcs[1] = 0.
    DPoint2Vector points;                 ///< The traced points; points[1] the start.
    DVector turning;                      ///< Accumulated turning angle; turning[1] = 0.

    /// Every field 0, the work vectors three long; owned by the calling thread.
    RKtrace();
    ~RKtrace() override = default;

    void setfuntrees(const Tree* f, const Tree* fx, const Tree* fy);
    void setevaluator(CurveEvaluator* e) { evaluator = e; }
    /// yscal := (a, b, sqrt(a^2 + b^2)): the error scales of x, y and the arc.
    void setscale(double a, double b);
    /// Chooses the orientation at the start point P from the direction mode;
    /// false when the gradient of F vanishes at P.
    bool setflip(const DPoint2& P);
    /// Moves (x, y) one Newton step onto the curve; returns F - level before
    /// the move.
    double push_to_curve(double& x, double& y);

    /// Traces from start, stopping on reaching target; t runs from t1 to t2.
    void integrate(const DPoint2& start, const DPoint2& target, double t1, double t2) {
        integrate0(start, target, true, t1, t2);
    }
    /// Traces from start with the parameter running from t1 to t2 (first step
    /// 0.001, tolerance 1e-4), stopping at target when halting is set.
    void integrate0(const DPoint2& start, const DPoint2& target, bool halting, double t1,
                    double t2);

    /// Inserts curve points between traced points until no chord strays more
    /// than tolerance from the curve at its middle, then rebuilds the turning
    /// and the bounds. The step control leaves chords of most of a radian
    /// where the curve is smooth; crossing counts and boxes read the
    /// polyline, so they need it close to the curve. At most `refine_limit`
    /// points are kept.
    void refine(double tolerance);
    static constexpr int32_t refine_limit = 100000;

    /// Number of the traced point nearest to P (the first of equal
    /// distances); 0 when nothing is traced.
    int32_t find(const DPoint2& P) const;
    /// out := the curve point at arc length s, interpolated along the trace
    /// and pushed onto the curve; beyond the last arc the last point. Below
    /// the start, or on an empty trace, "Point not found in RKtrace::find".
    void find_param(DPoint2& out, double s);
    /// Crossings of the traced polyline with the horizontal line through P
    /// that lie left of P (odd inside a closed trace, even outside).
    int32_t cross_yline(const DPoint2& P) const;
    /// Radius of curvature of the trace near P from the parabola through three
    /// neighbouring points; 1e37 on a straight piece or a trace too short.
    double radius(const DPoint2& P) const;
    /// Copies the settings (level, flip, target and halting flag, mode, trees,
    /// evaluator, bounds, yscal) and, with lists, the three lists.
    void copy(const RKtrace& source, bool with_lists);

    /// (dx, dy, ds)/dt = (-flip Fy, flip Fx, their length) at (y[1], y[2]).
    void derivs(const DVector& y, DVector& dydx, double x) override;
    /// With the halting flag: ends the trace at the target when this step
    /// reached it, the last state becoming the target with the arc
    /// interpolated as the coordinate test found it.
    double halt(double scaled_error) override;
    /// Pushes the new point onto the curve and appends it to the lists.
    void normalize(DVector& yout, double xnew) override;

    /// The radius reported where the trace has no curvature (a float constant).
    static constexpr double no_curvature = static_cast<double>(1e37f);
};
