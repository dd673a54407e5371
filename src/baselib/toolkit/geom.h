#pragma once
/// Distances and intersections of points, lines and segments in 2-D and 3-D:
/// the plain functions the mesh generators, the mesh checks and the plots
/// build on. Nothing here allocates. Near-parallel pairs are recognised by
/// comparing the squared cross product with 1e-10 times the squared lengths,
/// which treats directions whose angle has a sine below about 1e-5 as
/// parallel.

#include "toolkit/DPoint.h"

namespace geom {

/// A 3-D segment by its two end points.
struct Segment3 {
    DPoint3 a;
    DPoint3 b;
};

// ---- Lines and segments in 2-D ----

/// out = (nx, ny, c): the line nx x + ny y + c = 0 through p and q with the
/// unit normal (q.y - p.y, p.x - q.x) / |q - p|.
void line_equation(DPoint3& out, const DPoint2& p, const DPoint2& q);

/// True when segments p1p2 and q1q2 cross with both parameters strictly
/// inside (tol, 1 - tol); out is then the crossing. Near-parallel pairs give
/// false and leave out unchanged; otherwise out is the crossing of the two
/// lines even when the parameters fall outside.
bool segments_intersect(const DPoint2& p1, const DPoint2& p2, const DPoint2& q1, const DPoint2& q2,
                        DPoint2& out, double tol);

/// Segment ab against the line through p with direction d. A near-parallel
/// pair gives false and writes nothing. Otherwise s (along ab), t (along the
/// line, in units of d) and out = a + s (b - a) are written, and the result
/// is tol < s < 1 - tol.
bool segment_line_intersect(const DPoint2& a, const DPoint2& b, const DPoint2& p, const DPoint2& d,
                            DPoint2& out, double& s, double tol, double& t);

/// out = (u, v): the fraction u of p along a->b and its cross offset v, both
/// in units of |b - a|^2.
void segment_coords(DPoint2& out, const DPoint2& p, const DPoint2& a, const DPoint2& b);

/// Signed area ((q - p) x (r - p)) / 2, positive for counter-clockwise p, q, r.
double triangle_area2(const DPoint2& p, const DPoint2& q, const DPoint2& r);

// ---- Points and segments in 3-D ----

void make_segment3(Segment3& out, const DPoint3& p, const DPoint3& q);

/// Distance from p to segment ab and its foot, clamped to the end points; a
/// segment with a = b has foot a.
double point_segment_distance3(DPoint3& foot, const DPoint3& p, const DPoint3& a, const DPoint3& b);
double segment_distance3(const DPoint3& p, const DPoint3& a, const DPoint3& b);

/// Distance between segments a0a1 and b0b1 with the closest points c1 on
/// the first and c2 on the second. Parallel segments that overlap along
/// their direction are taken at the middle of the overlap.
double segment_segment_closest3(DPoint3& c1, const DPoint3& a0, const DPoint3& a1, DPoint3& c2,
                                const DPoint3& b0, const DPoint3& b1);
double segment_segment_distance3(const DPoint3& a0, const DPoint3& a1, const DPoint3& b0,
                                 const DPoint3& b1);

}  // namespace geom
