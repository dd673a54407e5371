#pragma once
/// The shape record of "implicit" edges: a traced piece of the zero set of a
/// user function F(x, y), followed from the start joint to the end joint.

#include <cstdint>

#include "runtime/ThreadContext.h"
#include "toolkit/DPoint.h"
#include "toolkit/RKtrace.h"

class Tree;

/// The tracer with the function trees it follows. The trees are shared with
/// copies of the edge and are not freed here.
class ImplicitCurve {
public:
    uint8_t evaluate_start = 0;  ///< The start is evaluated on the curve.
    uint8_t second = 0;
    RKtrace tracer;      ///< Traced points, their arc lengths and turning, the box.
    Tree* F = nullptr;   ///< Not owned. F as written.
    Tree* Fs = nullptr;  ///< Not owned. F simplified.
    Tree* Fx = nullptr;  ///< Not owned. dF/dx.
    Tree* Fy = nullptr;  ///< Not owned. dF/dy.
    ThreadIndex thread;

    ImplicitCurve() : thread(thread_index()) {}
    ImplicitCurve(const ImplicitCurve&) = delete;
    ImplicitCurve& operator=(const ImplicitCurve&) = delete;

    /// The traced arc length at the traced point nearest p (no
    /// interpolation); index := that point's number (0 on an empty trace).
    double length_at(const DPoint2& p, int32_t& index) const;
    /// p := one Newton step onto the curve.
    void project(DPoint2& p);
    /// out := the curve point at traced length s.
    void point_at(double s, DPoint2& out);
    /// Distance from p to the nearest traced point, which goes to out.
    double distance(const DPoint2& p, DPoint2& out) const;
    /// Crossings of the trace with the horizontal line through p, left of p.
    int crossings(const DPoint2& p) const { return tracer.cross_yline(p); }
    double curvature_radius(const DPoint2& p) const { return tracer.radius(p); }
};
