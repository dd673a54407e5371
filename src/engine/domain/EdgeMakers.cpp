// The edge makers: one edge per shape, found again when it exists between
// the same joints, and the copies and cuts the domain builder makes.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "domain/Edge.h"
#include "domain/Joint.h"
#include "expr/CoordMetric.h"
#include "domain/MeshTolerance.h"
#include "runtime/BString.h"
#include "runtime/ErrorEntries.h"
#include "runtime/ParseError.h"
#include "runtime/TraceStack.h"
#include "toolkit/mathfn.h"

namespace {

// Creates the edges of a list and keeps their stored geometry in step with their joints. Each
// maker searches for an edge of the same shape between the same joints and returns its signed
// number, or else adds one through new_edge and updates the shared tolerance. make_arc_edge
// reduces five ways of writing an arc to centre, radii and angles, and finish_arc_edge does the
// search and the creation. split builds on copy_edge, and joinings rebuilds the joints' lists of
// edges, which the makers and split leave alone.
constexpr double two_pi = 2 * std::numbers::pi;

double distance3(const DPoint3& a, const DPoint3& b) {
    return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) +
                     (a.z - b.z) * (a.z - b.z));
}

// The target is emptied before the append, so the two must not be the same vector.
template <typename V>
void copy_vector(V& to, const V& from) {
    to.resize(0, 0);
    to.append(from);
}

void widen(MeshTolerance& tolerance, const DRect3& box) {
    tolerance.bounds.add_point2(box.xmin, box.ymin);
    tolerance.bounds.add_point2(box.xmax, box.ymax);
    tolerance.derive();
}

}  // namespace

// The order of the names must follow the numbering of the arc kinds, from 0 up to
// arc_two_point_angle; other numbers give "?".
const char* arc_spec_name(int32_t kind) {
    static const char* const names[] = {"three_point", "two_point_center", "two_point_radius",
                                        "point_center_angle", "two_point_angle"};
    return kind >= 0 && kind <= arc_two_point_angle ? names[kind] : "?";
}

// Recomputes everything from the current joints, so it must run again whenever j1 or j2 changes,
// as split does. The equation is in the plane, while the length counts z too.
void Edge::set_line() {
    const DPoint3& P1 = start();
    const DPoint3& P2 = end();
    shape = edge_line;
    geom::line_equation(line, {P1.x, P1.y}, {P2.x, P2.y});
    length = distance3(P1, P2);
}

void Edge::set_vline() {
    const DPoint3& P1 = start();
    const DPoint3& P2 = end();
    shape = edge_vline;
    segment.a = P1;
    segment.b = P2;
    length = distance3(P1, P2);
}

// The joints' own coordinates are used here, with the angle in the third. For variant 1 the second
// is the radius and the arc turns about x; otherwise the first is the radius and it turns about y.
// The radius and the axial position are taken from the first joint alone.
void Edge::set_arc3(const CoordMetric& metric) {
    const DPoint3& q1 = (*joints)[j1]->own;
    const DPoint3& q2 = (*joints)[j2]->own;
    flags |= edge_curve;
    shape = edge_arc3;
    if (metric.variant == 1) {
        arc.axis = 'x';
        arc.cx = q1.x;
        arc.cy = 0;
        arc.cz = 0;
        arc.c = q1.y;
    } else {
        arc.axis = 'y';
        arc.cx = 0;
        arc.cy = q1.y;
        arc.cz = 0;
        arc.c = q1.x;
    }
    arc.t0 = q1.z;
    arc.sweep = q2.z - q1.z;
    // The arc runs forward from the first joint even across the zero angle. From 1.5 pi to 0.5 pi
    // the difference is -pi and the sweep becomes pi; equal angles give zero, not a full turn.
    if (arc.sweep < 0) arc.sweep += two_pi;
    length = arc.sweep * arc.c;
}

// Adds a bare edge marked as a line; the caller fills in the real shape, length and box. Edges are
// numbered from 1, so slot 0 stays unused and the array has one slot more than its capacity.
int32_t EdgeList::new_edge(int32_t j1, int32_t j2, const char* name) {
    TRACE("Edge::new_edge");
    if (count + 1 > capacity) {
        Edge** bigger = new Edge*[capacity + 32 + 1]();
        for (int32_t k = 1; k <= capacity; ++k) bigger[k] = items[k];
        // Only the array of pointers is replaced. The edges stay where they are, so references to
        // them survive growth, which copy_edge relies on for its source.
        delete[] items;
        items = bigger;
        capacity += 32;
    }
    Edge* e = new Edge();
    e->number = ++count;
    // A new edge is its own base; copy_edge overwrites this so that a copy still refers to the
    // original.
    e->base.push(e->number);
    e->j1 = j1;
    e->j2 = j2;
    e->joints = joints;
    e->shape = edge_line;
    e->flags = edge_alive;
    e->add_name(name);
    items[count] = e;
    return count;
}

int32_t EdgeList::new_edge(int32_t j1, int32_t j2, const BStringVector& names) {
    const int32_t n = new_edge(j1, j2, "");
    items[n]->names.copy(names);
    return n;
}

int32_t EdgeList::make_line_edge(int32_t j1, int32_t j2, MeshTolerance& tolerance,
                                 const char* name) {
    TRACE("Edge::make_line_edge");
    for (int32_t i = 1; i <= count; ++i) {
        Edge& e = *items[i];
        if (e.shape != edge_line) continue;
        if (const int side = e.joins(j1, j2)) {
            e.add_name(name);
            return side * i;
        }
    }
    const int32_t n = new_edge(j1, j2, name);
    Edge& e = *items[n];
    e.set_line();
    e.update_box();
    tolerance.shortseg = std::min(tolerance.shortseg, e.length);
    return n;
}

// Joints with Cartesian coordinates get a straight edge and the others an arc about an axis. The
// metric is needed only to create the arc, so an existing one is found even when the pointer is
// null.
int32_t EdgeList::make_vline_edge(int32_t j1, int32_t j2, MeshTolerance& tolerance,
                                  const char* name, const CoordMetric* metric) {
    TRACE("Edge::make_vline_edge");
    const bool cartesian = (*joints)[j1]->coordinate_kind == 0;
    const int32_t wanted = cartesian ? edge_vline : edge_arc3;
    for (int32_t i = 1; i <= count; ++i) {
        Edge& e = *items[i];
        if (e.shape != wanted) continue;
        if (const int side = e.joins(j1, j2)) {
            e.add_name(name);
            return side * i;
        }
    }
    if (!cartesian && !metric) Exec_Error("NULL Metric pointer in make_vline_edge");
    const int32_t n = new_edge(j1, j2, name);
    Edge& e = *items[n];
    const Joint& a = *(*joints)[j1];
    const Joint& b = *(*joints)[j2];
    if (cartesian) {
        e.set_vline();
        e.midpoint = {(a.position.x + b.position.x) / 2, (a.position.y + b.position.y) / 2,
                      (a.position.z + b.position.z) / 2};
    } else {
        e.set_arc3(*metric);
        // Averaging the own coordinates halves the angle, which keeps the midpoint on the arc; an
        // average of the Cartesian positions would fall on the chord.
        e.midpoint = metric->to_cartesian(
            {(a.own.x + b.own.x) / 2, (a.own.y + b.own.y) / 2, (a.own.z + b.own.z) / 2});
    }
    e.update_box();
    tolerance.shortseg = std::min(tolerance.shortseg, e.length);
    return n;
}

// The unit of angle depends on the kind: degrees of tilt for arc_two_point_center, radians of
// sweep for the two kinds that turn by an angle.
int32_t EdgeList::make_arc_edge(int32_t j1, int32_t j2, int32_t j3, int32_t kind, double cx,
                                double cy, double radius, double angle, MeshTolerance& tolerance,
                                const TextLoc& where, const char* name) {
    TRACE("Edge::make_arc_edge");
    EllipseArc arc;
    arc.axis = 'z';
    arc.tilt_cos = 1;
    const DPoint3 P1 = (*joints)[j1]->position;
    // arc_point_center_angle creates its second joint further down, so a missing j2 is replaced by
    // j1 for the moment.
    DPoint3 P2 = (*joints)[j2 > 0 ? j2 : j1]->position;
    int32_t shape = edge_arc;
    switch (kind) {
        case arc_three_point: {
            const DPoint3 P3 = (*joints)[j3]->position;
            const double x1 = P1.x, y1 = P1.y, x2 = P2.x, y2 = P2.y, x3 = P3.x, y3 = P3.y;
            // D equals det below, so leaving here on zero, when the three points lie on one line,
            // also keeps the divisions valid.
            const double D = (y2 - y1) * (x2 - x3) - (y3 - y2) * (x1 - x2);
            if (D == 0) {
                arc.ambiguous = 1;
                break;
            }
            // Circumcentre: where the perpendicular bisectors of P1P2 and P2P3 meet.
            const double m1 = (x2 * x2 - x1 * x1 + y2 * y2 - y1 * y1) / 2;
            const double m2 = (x3 * x3 - x2 * x2 + y3 * y3 - y2 * y2) / 2;
            // (x2-x1) X + (y2-y1) Y = m1; (x3-x2) X + (y3-y2) Y = m2.
            const double det = (x2 - x1) * (y3 - y2) - (y2 - y1) * (x3 - x2);
            // For (1, 0), (0, 1) and (-1, 0) both m1 and m2 are 0 and det is 2, which puts the
            // centre at the origin with radius 1. P3 only helps to fix the circle; the arc itself
            // ends at P2.
            arc.cx = (m1 * (y3 - y2) - m2 * (y2 - y1)) / det;
            arc.cy = ((x2 - x1) * m2 - (x3 - x2) * m1) / det;
            arc.a = arc.b = distance3(P1, {arc.cx, arc.cy, 0});
            arc.set_angles(P1, P2);
            break;
        }
        case arc_two_point_center: {
            arc.cx = cx;
            arc.cy = cy;
            arc.tilt = angle * std::numbers::pi / 180;
            if (arc.tilt != 0) {
                arc.tilt_cos = std::cos(arc.tilt);
                arc.tilt_sin = std::sin(arc.tilt);
                arc.tilted = 1;
            }
            const DPoint2 q1 = arc.local(P1.x, P1.y);
            const DPoint2 q2 = arc.local(P2.x, P2.y);
            const double X1 = q1.x * q1.x, Y1 = q1.y * q1.y, X2 = q2.x * q2.x, Y2 = q2.y * q2.y;
            // Squared distances from the centre that agree to about one part in 10^8 make a
            // circle. Without this test, nearly equal radii would go to the ellipse formulas.
            if ((X1 + Y1 + X2 + Y2) * 1e-8 >= std::fabs(X1 + Y1 - X2 - Y2)) {
                // Equal squares would make a divisor below zero, and two such points do not settle
                // both half axes.
                arc.a = arc.b = std::sqrt(X2 + Y2);
            } else if (Y1 == Y2 || X1 == X2) {
                arc.ambiguous = 1;
                shape = edge_erc;
            } else {
                // Solves X / a^2 + Y / b^2 = 1 for both points in the tilted frame. The points (2,
                // 0) and (0, 1) give a = 2 and b = 1.
                arc.a = std::sqrt(std::fabs((X2 * Y1 - Y2 * X1) / (Y1 - Y2)));
                arc.b = std::sqrt(std::fabs((X2 * Y1 - Y2 * X1) / (X2 - X1)));
                shape = edge_erc;
                const double A2 = arc.a * arc.a, B2 = arc.b * arc.b;
                // The absolute values above also let through points that only a hyperbola fits;
                // there the two sums differ. For (2, 1) and (3, 2) they are about 2.43 and 6.71.
                if (std::fabs(X1 / A2 + Y1 / B2 - X2 / A2 - Y2 / B2) > 1e-8) {
                    Parse_Error(where, "Bad Arc. No ellipse passes through the given points.");
                }
            }
            arc.set_angles(P1, P2);
            break;
        }
        case arc_two_point_radius: {
            const double hx = (P2.x - P1.x) / 2, hy = (P2.y - P1.y) / 2;
            const double h2 = hx * hx + hy * hy;
            if (h2 == 0) {
                arc.ambiguous = 1;
                break;
            }
            // g becomes the distance of the centre from the chord's midpoint, in half chords. From
            // (0, 0) to (6, 0) with radius 5 it is 4/3 and the centre is (3, 4); radius -5 gives
            // (3, -4) and a clockwise arc.
            double g = radius * radius / h2 - 1;
            if (g < -2 * std::fabs(tolerance.fuzz)) Fatal_Error("Radius too small for distance.");
            // A value slightly below zero is rounding of a chord that is a full diameter, so its
            // sign is dropped before the root.
            g = std::sqrt(std::fabs(g));
            const double mx = (P1.x + P2.x) / 2, my = (P1.y + P2.y) / 2;
            const double s = radius > 0 ? g : -g;
            arc.cx = mx - s * hy;
            arc.cy = my + s * hx;
            arc.a = arc.b = std::fabs(radius);
            arc.set_angles(P1, P2);
            // The centre lies left of the chord for R > 0, so the arc turns
            // counter-clockwise; the shorter-way angle cannot tell a half turn.
            arc.sweep = std::copysign(std::fabs(arc.sweep), radius);
            break;
        }
        case arc_point_center_angle: {
            const double c = std::cos(angle), s = std::sin(angle);
            const double dx = P1.x - cx, dy = P1.y - cy;
            // The start is turned about the centre to give the end, which becomes a joint of its
            // own and replaces whatever j2 was passed in.
            const DPoint3 end{cx + c * dx - s * dy, cy + s * dx + c * dy, 0};
            j2 = joints->add_checked(end, tolerance, 0);
            (*joints)[j2]->where = (*joints)[j1]->where;
            arc.cx = cx;
            arc.cy = cy;
            arc.a = arc.b = std::hypot(dx, dy);
            arc.t0 = mathfn::direction_angle(cx, cy, P1.x, P1.y);
            // The given angle is stored as it is, which keeps its sign and turns of more than half
            // a circle.
            arc.sweep = angle;
            break;
        }
        case arc_two_point_angle: {
            const double t = std::tan(angle / 2);
            if (t == 0) {
                arc.ambiguous = 1;
                break;
            }
            const double mx = (P1.x + P2.x) / 2, my = (P1.y + P2.y) / 2;
            const double hx = P2.x - mx, hy = P2.y - my;
            // The centre lies half a chord divided by tan(angle / 2) from the midpoint. For (1,
            // 0), (0, 1) and a quarter turn t is 1 and the centre is the origin.
            arc.cx = mx - hy / t;
            arc.cy = my + hx / t;
            arc.a = arc.b = distance3(P2, {arc.cx, arc.cy, 0});
            arc.set_angles(P1, P2);
            // The sweep worked out from the joints must reproduce the angle asked for; one that
            // set_angles measures differently stops the run.
            if (std::fabs(angle - arc.sweep) > tolerance.afuzz) Fatal_Error("ANGLE ERROR");
            break;
        }
        default:
            arc.ambiguous = 1;
            break;
    }
    return finish_arc_edge(arc, j1, j2, tolerance, shape, where, name);
}

// Raised when the arc's centre, radius or angle leave more than one ellipse
// through its two joints.
const char* const ambiguous_arc_message =
    "Arc Specification is ambiguous\n(More than one ellipse fits the arc as written)";

int32_t EdgeList::finish_arc_edge(EllipseArc& arc, int32_t j1, int32_t j2, MeshTolerance& tolerance,
                                  int32_t shape, const TextLoc& where, const char* name) {
    TRACE("Edge::finish_arc_edge");
    // This must come before the radius test, because an ambiguous arc leaves its radii uncomputed
    // and would be reported as having zero radius.
    if (arc.ambiguous) {
        Parse_Error(where, ambiguous_arc_message);
    }
    if (std::min(arc.a, arc.b) <= 0) Parse_Error(where, "Zero-Radius arc");
    const double gap = distance3((*joints)[j1]->position, (*joints)[j2]->position);
    for (int32_t i = 1; i <= count; ++i) {
        Edge& e = *items[i];
        if (e.shape != edge_arc && e.shape != edge_erc) continue;
        const int side = e.joins(j1, j2);
        if (!side) continue;
        // Several arcs can join the same two joints, so centre and radii must agree too, to 1% of
        // the smaller of mean radius and chord. Radius 5 and chord 6 give 0.05. When both ends
        // coincide eps is 0 and no existing arc matches.
        const double eps = 0.01 * std::min(std::sqrt(e.arc.a * e.arc.b), gap);
        if (std::fabs(arc.cx - e.arc.cx) < eps && std::fabs(arc.cy - e.arc.cy) < eps &&
            std::fabs(arc.a - e.arc.a) < eps && std::fabs(arc.b - e.arc.b) < eps) {
            e.add_name(name);
            return side * i;
        }
    }
    const int32_t n = new_edge(j1, j2, name);
    Edge& e = *items[n];
    e.where = where;
    e.arc = arc;
    e.flags |= edge_curve;
    e.shape = shape;
    if (shape == edge_arc) {
        e.length = std::fabs(arc.a * arc.sweep);
    } else {
        const DPoint3& P2 = (*joints)[j2]->position;
        // length_to reads the shape and the arc of the edge, so both are stored first; its result
        // is negative for a clockwise ellipse.
        e.length = std::fabs(e.length_to({P2.x, P2.y}));
    }
    e.update_box();
    tolerance.shortseg = std::min(tolerance.shortseg, e.length);
    widen(tolerance, e.box);
    return n;
}

int32_t EdgeList::copy_edge(int32_t source) {
    return copy_edge(*items[source]);
}

// The copy gets a number of its own but keeps the joints, bases, regions and names of E. The lists
// bloops and split_bases are not carried over; split copies the former itself.
int32_t EdgeList::copy_edge(const Edge& E) {
    TRACE("Edge::copy_edge");
    const int32_t n = new_edge(E.j1, E.j2, "");
    Edge& N = *items[n];
    N.bcset = E.bcset;
    copy_vector(N.base, E.base);
    copy_vector(N.regions, E.regions);
    N.left_region = E.left_region;
    N.right_region = E.right_region;
    N.flags = E.flags;
    N.shape = E.shape;
    N.sheet = E.sheet;
    N.length = E.length;
    N.box = E.box;
    N.names.copy(E.names);
    copy_vector(N.faces, E.faces);
    N.pmaster1 = E.pmaster1;
    N.pmaster2 = E.pmaster2;
    N.pimage = E.pimage;
    N.pimage2 = E.pimage2;
    copy_vector(N.spaces, E.spaces);
    N.where = E.where;
    N.midpoint = E.midpoint;
    switch (E.shape) {
        case edge_line:
            N.line = E.line;
            break;
        case edge_arc:
        case edge_erc:
            N.arc = E.arc;
            break;
        case edge_cubic:
            N.cubic = E.cubic;
            break;
        case edge_vline:
            N.segment = E.segment;
            break;
        case edge_implicit:
            // The trees stay with the list that made them; the copy shares them.
            N.implicit.F = E.implicit.F;
            N.implicit.Fs = E.implicit.Fs;
            N.implicit.Fx = E.implicit.Fx;
            N.implicit.Fy = E.implicit.Fy;
            N.implicit.evaluate_start = E.implicit.evaluate_start;
            N.implicit.second = E.implicit.second;
            // The copy takes E's length without tracing again, so the tracer is copied with true
            // here, unlike in segment_icurve, which traces afresh.
            N.implicit.tracer.copy(E.implicit.tracer, true);
            break;
        default:
            break;
    }
    return n;
}

// Cuts edge n at joint k, which must already lie on it. The new edge m takes the part from the
// first joint to k, and n keeps the part from k to the second joint.
int32_t EdgeList::split(int32_t n, int32_t k, MeshTolerance& tolerance) {
    TRACE("Edge::split");
    const int32_t m = copy_edge(n);
    Edge& E = *items[n];
    Edge& N = *items[m];
    const int32_t J1 = E.j1, J2 = E.j2;
    E.j1 = k;
    N.j2 = k;
    copy_vector(N.bloops, E.bloops);
    // The remaining edge notes the bases it was cut from.
    for (int32_t i = 1; i <= E.base.length; ++i) E.split_bases.push_nonzero(E.base[i]);
    const DPoint3& PJ1 = (*joints)[J1]->position;
    const DPoint3& PK = (*joints)[k]->position;
    const DPoint3& PJ2 = (*joints)[J2]->position;
    switch (E.shape) {
        case edge_line:
            E.set_line();
            N.set_line();
            break;
        case edge_arc:
        case edge_erc:
            // Centre and radii stay as they were; only the start angle and sweep of each piece
            // follow from its new ends.
            N.arc.set_angles(PJ1, PK);
            E.arc.set_angles(PK, PJ2);
            if (E.shape == edge_arc) {
                N.length = std::fabs(N.arc.a * N.arc.sweep);
                E.length = std::fabs(E.arc.a * E.arc.sweep);
            } else {
                // The rule's length is signed like the sweep; a clockwise
                // piece still has a positive length.
                N.length = std::fabs(N.arc.arc_length(N.arc.sweep));
                E.length = std::fabs(E.arc.arc_length(E.arc.sweep));
            }
            break;
        case edge_cubic:
            Parse_Error(N.where, "Illegal Intersection with Spline Edge");
        case edge_implicit:
            Parse_Error(N.where, "Illegal Intersection with Implicit Edge");
        default:
            break;
    }
    N.update_box();
    tolerance.shortseg = std::min(tolerance.shortseg, N.length);
    return m;
}

// Rebuilds every joint's list from scratch, so it must be called again after edges are added or
// split. A joint number that is not positive means no joint at that end.
void EdgeList::joinings() {
    TRACE("Edge::joinings");
    for (int32_t j = 1; j <= joints->count; ++j) (*joints)[j]->edges.resize(0, 0);
    for (int32_t i = 1; i <= count; ++i) {
        const Edge& e = *items[i];
        if (e.j1 > 0) (*joints)[e.j1]->edges.insert_sorted(i);
        if (e.j2 > 0) (*joints)[e.j2]->edges.insert_sorted(i);
    }
}
