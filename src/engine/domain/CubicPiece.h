#pragma once
/// One piece of a fitted cubic spline: the shape record of "cubic" edges, and
/// the boundary-shape function of a face built on such an edge.

#include <atomic>
#include <cstdint>

#include "expr/EdgeDistance.h"
#include "toolkit/DPoint.h"

/// The piece from (x0, y0) to (x1, y1) with end second derivatives, in the
/// parameter s in [0, h] (the arc length of the fitted spline). Its
/// signed-distance queries remember the last query of each calling thread
/// separately, so several threads may evaluate one piece at once.
class CubicPiece : public EdgeDistance {
public:
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;  ///< End points.
    double x0dd = 0, y0dd = 0;              ///< Second derivatives at the start...
    double x1dd = 0, y1dd = 0;              ///< ...and at the end.
    double h = 0;                           ///< Parameter length.
    double hinv = 0;                        ///< 1 / h.

    /// A thread's last signed-distance query of this piece; 1e300 in x and
    /// y marks none.
    struct Query {
        double x = 1e300, y = 1e300;  ///< The query point.
        double nx = 0, ny = 0;        ///< The nearest point found.
        double tx = 0, ty = 0;        ///< The tangent there.
        double s = 0;                 ///< The nearest parameter.
        double distance = 0;          ///< The signed distance.
    };

    CubicPiece() = default;
    /// The shape is copied; the copy starts with no queries of its own.
    CubicPiece(const CubicPiece& other) { *this = other; }
    CubicPiece& operator=(const CubicPiece& other);
    ~CubicPiece();

    /// Stores the piece, 1/h, and forgets every thread's last query.
    void set(double ax0, double ay0, double ax1, double ay1, double ax0dd, double ay0dd,
             double ax1dd, double ay1dd, double length);

    /// The point at parameter s.
    DPoint2 value(double s) const;
    /// d(x, y)/ds at s.
    DPoint2 slope(double s) const;
    /// The parameter of the point nearest q, by golden-section search over
    /// [0, h] with both end points taking part.
    double nearest_param(const DPoint2& q) const;
    /// q := the nearest point of the piece.
    void project(DPoint2& q) const;
    /// Distance from q to the piece; out := the nearest point.
    double distance(const DPoint2& q, DPoint2& out) const;
    /// Crossings of the piece with the horizontal line through q, left of q.
    int crossings(const DPoint2& q) const;
    /// 1 / |second derivative| at the parameter nearest q; 1e37 where the
    /// piece is straight.
    double curvature_radius(const DPoint2& q) const;
    /// |N - q| for the nearest point N, negative when q lies left of the
    /// piece's direction; kept as the calling thread's last query.
    double signed_distance(const DPoint2& q) const;
    /// out := (ty, -tx, 0) from the tangent of the calling thread's last
    /// query, which is made again only for a different point.
    void normal(const DPoint2& q, DPoint3& out) const;
    /// The calling thread's last query (unset ones included).
    const Query& last_query() const { return slot(); }

    double locate(const DPoint3& p) const override { return signed_distance({p.x, p.y}); }
    void normal(DPoint3& out, const DPoint3& p) const override { normal({p.x, p.y}, out); }

private:
    /// One record per thread slot, made on the first query. Each thread
    /// writes only its own record.
    mutable std::atomic<Query*> queries_{nullptr};
    Query& slot() const;
};
