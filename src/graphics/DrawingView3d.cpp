// The 3-D view of a drawing: the box around the data, the projection of
// points through the view point, the box's visible edges with axis names and
// end values, and the orientation view of the rotation control.

#include <cmath>
#include <cstdio>

#include "Drawing.h"
#include "DrawingPane.h"
#include "plot/Palette.h"
#include "plot/PlotStyle.h"
#include "plot/ViewPoint.h"
#include "runtime/BString.h"
#include "runtime/ErrorEntries.h"

namespace {

constexpr double pi = 3.14159265358979323846;

/// One axis of the `box3_axes` table: from corner, to corner, offset corner,
/// right-justified flag, and which end value (0 minimum, 1 maximum) sits at
/// the from end and at the to end.
struct AxisEdge {
    int a, b, o, right, va, vb;
};

// Rows: the near corner 1 to 8; columns x, y, z.
constexpr AxisEdge axis_table[8][3] = {
    {{4, 3, 8, 1, 0, 1}, {3, 2, 7, 0, 1, 0}, {8, 4, 7, 1, 1, 0}},
    {{4, 3, 8, 0, 0, 1}, {1, 4, 5, 1, 0, 1}, {5, 1, 8, 1, 1, 0}},
    {{2, 1, 6, 1, 1, 0}, {1, 4, 5, 0, 0, 1}, {6, 2, 5, 1, 1, 0}},
    {{2, 1, 6, 0, 1, 0}, {3, 2, 7, 1, 1, 0}, {7, 3, 6, 1, 1, 0}},
    {{1, 2, 4, 0, 0, 1}, {4, 1, 3, 1, 1, 0}, {8, 4, 7, 1, 1, 0}},
    {{1, 2, 4, 1, 0, 1}, {2, 3, 1, 0, 0, 1}, {5, 1, 8, 1, 1, 0}},
    {{3, 4, 2, 0, 1, 0}, {2, 3, 1, 1, 0, 1}, {6, 2, 5, 1, 1, 0}},
    {{3, 4, 2, 1, 1, 0}, {4, 1, 3, 0, 1, 0}, {7, 3, 6, 1, 1, 0}},
};

constexpr int box_edges[12][2] = {{1, 2}, {2, 3}, {3, 4}, {4, 1}, {5, 6}, {6, 7},
                                  {7, 8}, {8, 5}, {1, 5}, {2, 6}, {3, 7}, {4, 8}};

/// Corner k (1..8) of the box lo..hi.
DPoint3 box_corner(int k, const DPoint3& lo, const DPoint3& hi) {
    // Entry 0 is padding because corners count from 1. Corners 5 to 8 lie straight above 1 to 4:
    // corner 3 gives hi.x, hi.y, lo.z and corner 7 the same with hi.z.
    static constexpr int ix[9] = {0, 0, 1, 1, 0, 0, 1, 1, 0};
    static constexpr int iy[9] = {0, 0, 0, 1, 1, 0, 0, 1, 1};
    return {ix[k] ? hi.x : lo.x, iy[k] ? hi.y : lo.y, k >= 5 ? hi.z : lo.z};
}

DPoint3 lerp(const DPoint3& a, const DPoint3& b, double t) {
    return {a.x + t * (b.x - a.x), a.y + t * (b.y - a.y), a.z + t * (b.z - a.z)};
}

}  // namespace

void Drawing::set_menu_enabled(bool on) {
    if (pane) pane->set_menu_enabled(on);
}

// Prepares what set_view and box3_axes need. Bits 1, 2 and 4 of flags ask for logarithmic x, y and
// z axes, and c is the factor by which the box is larger than the data. The padded corners use the
// data sizes before the equal-scale rules change them.
void Drawing::set_3d_box(const DBounds& bounds, int flags, bool equal_xy, bool equal_z, double c) {
    box3 = bounds;
    double* lo[3] = {&box3.min.x, &box3.min.y, &box3.min.z};
    double* hi[3] = {&box3.max.x, &box3.max.y, &box3.max.z};
    uint8_t* log[3] = {&log3_x, &log3_y, &log3_z};
    // An axis whose minimum is zero or negative stays linear even if its bit is set, since it has
    // no logarithm; log3_x to log3_z record the outcome.
    for (int k = 0; k < 3; ++k) {
        *log[k] = (flags & (1 << k)) && *lo[k] > 0 ? 1 : 0;
        if (*log[k]) {
            *lo[k] = std::log(*lo[k]);
            *hi[k] = std::log(*hi[k]);
        }
    }
    box3.update();
    scale3_x = box3.size.x;
    scale3_y = box3.size.y;
    scale3_z = box3.size.z;
    box_margin = static_cast<float>(c);
    char text[128];
    // x and y need a positive range because set_view divides by these scales. A flat z is not an
    // error: it gets its own thickness below.
    if (scale3_x <= 0) {
        std::snprintf(text, sizeof text, "BAD %s-Coordinate Range(%g,%g) in 3D Plot", "X",
                      box3.min.x, box3.max.x);
        trap(text);
    }
    if (scale3_y <= 0) {
        std::snprintf(text, sizeof text, "BAD %s-Coordinate Range(%g,%g) in 3D Plot", "Y",
                      box3.min.y, box3.max.y);
        trap(text);
    }
    const double m = box_margin;
    const DPoint3& ctr = box3.centre;
    // The padding is symmetric about the centre: data from 0 to 1 with a factor of 1.1 give a box
    // from -0.05 to 1.05.
    DPoint3 l{ctr.x - m * scale3_x / 2, ctr.y - m * scale3_y / 2, 0};
    DPoint3 h{ctr.x + m * scale3_x / 2, ctr.y + m * scale3_y / 2, 0};
    // A flat data set is the size rule's 0.001 of the largest size thick,
    // which would hide it: it gets a slab of its own.
    if (box3.max.z - box3.min.z <= 1e-37) {
        // With x and y sizes of 10 and 4, half is 0.01 and the slab 0.02 thick.
        const double half = 0.001 * std::fmax(scale3_x, scale3_y);
        scale3_z = 2 * half;
        l.z = ctr.z - half;
        h.z = ctr.z + half;
    } else {
        l.z = ctr.z - m * scale3_z / 2;
        h.z = ctr.z + m * scale3_z / 2;
    }
    // Two axes share a scale if both are linear or both logarithmic, as their units cannot be
    // compared otherwise. The larger size wins.
    if (equal_xy && log3_x == log3_y) scale3_x = scale3_y = std::fmax(scale3_x, scale3_y);
    this->equal_z = equal_z && log3_z == log3_x ? 1 : 0;
    if (this->equal_z) {
        if (scale3_x > scale3_z) {
            scale3_z = scale3_x;
        } else {
            scale3_x = scale3_y = scale3_z;
        }
    }
    // K becomes the largest distance of a padded corner from the centre in scaled units. Turning
    // alone keeps that distance, so the window need not follow the view angles. A unit cube with a
    // factor of 1.1 gives K = 0.55 * sqrt(3) = 0.953 and, times m, a window of about -1.048 to
    // 1.048.
    double K = 0;
    for (int k = 1; k <= 8; ++k) {
        corners[k] = box_corner(k, l, h);
        data_corners[k] = box_corner(k, box3.min, box3.max);
        const double dx = (corners[k].x - ctr.x) / scale3_x;
        const double dy = (corners[k].y - ctr.y) / scale3_y;
        const double dz = (corners[k].z - ctr.z) / scale3_z;
        K = std::fmax(K, std::sqrt(dx * dx + dy * dy + dz * dz));
    }
    const double r = K * m;
    data_box = plot_box = DRect2{-r, -r, r, r};
}

// Relies on the box and scales that set_3d_box left behind, so that call comes first. A copy of
// the view is resolved, and its angles are used in radians. Centring and scaling come before the
// turns, so that the box turns about its own middle.
void Drawing::set_view(const ViewPoint& view) {
    ViewPoint v = view;
    v.resolve(box3);
    view_eye = v.eye_position(box3, equal_z != 0);
    projection.identity();
    projection.translate(box3.centre.x, box3.centre.y, box3.centre.z);
    projection.scale(1 / scale3_x, 1 / scale3_y, 1 / scale3_z);
    projection.rotate_z(v.phi + pi / 2);
    projection.rotate_x(v.theta - pi / 2);
    // The distance travels inside the matrix, since project3 hands over nothing but the matrix and
    // the point.
    projection.m[3][0] = v.distance;
    projection.m[3][1] = 0;
    rotation.identity();
    rotation.rotate_z(v.phi + pi / 2);
    rotation.rotate_x(v.theta - pi / 2);
}

DPoint2 Drawing::project3(const DPoint3& p, double* depth) const {
    DPoint2 q;
    const double d = projection.project(q, p);
    if (depth) *depth = d;
    return q;
}

SPoint Drawing::to_page3(const DPoint3& p) const {
    return to_page(project3(p));
}

// The flag bits are those of set_3d_box and have to name the axes that are logarithmic in box3.
// Each flagged coordinate must be above zero: std::log gives minus infinity for 0 and NaN below
// it.
SPoint Drawing::to_page3_log(const DPoint3& p, int flags) const {
    DPoint3 q = p;
    if (flags & 1) q.x = std::log(q.x);
    if (flags & 2) q.y = std::log(q.y);
    if (flags & 4) q.z = std::log(q.z);
    return to_page3(q);
}

void Drawing::move3(const DPoint3& p) {
    if (!current) return;
    const SPoint q = to_page3(p);
    current->move(q.x, q.y);
}

void Drawing::move3_xyz(double x, double y, double z) {
    move3({x, y, z});
}

void Drawing::move3_log(const DPoint3& p, int flags) {
    if (!current) return;
    const SPoint q = to_page3_log(p, flags);
    current->move(q.x, q.y);
}

void Drawing::draw3(const DPoint3& p) {
    if (!current) return;
    const SPoint q = to_page3(p);
    current->draw(q.x, q.y);
}

void Drawing::draw3_xyz(double x, double y, double z) {
    draw3({x, y, z});
}

void Drawing::draw3_log(const DPoint3& p, int flags) {
    if (!current) return;
    const SPoint q = to_page3_log(p, flags);
    current->draw(q.x, q.y);
}

void Drawing::line3(const DPoint3& a, const DPoint3& b) {
    if (!current) return;
    const SPoint p = to_page3(a);
    const SPoint q = to_page3(b);
    current->line(p.x, p.y, q.x, q.y);
}

void Drawing::line3_log(const DPoint3& a, const DPoint3& b, int flags) {
    if (!current) return;
    const SPoint p = to_page3_log(a, flags);
    const SPoint q = to_page3_log(b, flags);
    current->line(p.x, p.y, q.x, q.y);
}

void Drawing::line3_z(const DPoint2& a, const DPoint2& b, double z) {
    line3({a.x, a.y, z}, {b.x, b.y, z});
}

// Projects two opposite corners and draws the upright rectangle they span in the drawing plane,
// not a turned 3-D face. The projection can swap left with right or top with bottom, hence the
// sorting.
void Drawing::rect3(const DPoint3& a, const DPoint3& b) {
    const DPoint2 p = project3(a), q = project3(b);
    rect({std::fmin(p.x, q.x), std::fmin(p.y, q.y), std::fmax(p.x, q.x), std::fmax(p.y, q.y)});
}

void Drawing::rectfill3(const DPoint3& a, const DPoint3& b) {
    const DPoint2 p = project3(a), q = project3(b);
    rectfill({std::fmin(p.x, q.x), std::fmin(p.y, q.y), std::fmax(p.x, q.x), std::fmax(p.y, q.y)});
}

void Drawing::polyline3(const DPoint3Vector& points) {
    if (points.length < 1) return;
    move3(points[1]);
    for (int k = 2; k <= points.length; ++k) draw3(points[k]);
}

// Indices start at 1. Fewer than two points, or a y or z shorter than x, draw nothing at all;
// surplus y and z values are ignored.
void Drawing::polyline3_xyz(const DVector& x, const DVector& y, const DVector& z) {
    if (x.length < 2 || y.length < x.length || z.length < x.length) return;
    move3({x[1], y[1], z[1]});
    for (int k = 2; k <= x.length; ++k) draw3({x[k], y[k], z[k]});
}

void Drawing::polyline_at_z(const DPoint2Vector& points, double z) {
    if (points.length < 1) return;
    move3({points[1].x, points[1].y, z});
    for (int k = 2; k <= points.length; ++k) draw3({points[k].x, points[k].y, z});
}

void Drawing::polyline_xy_at_z(const DVector& x, const DVector& y, double z) {
    const int n = x.length < y.length ? x.length : y.length;
    if (n < 1) return;
    move3({x[1], y[1], z});
    for (int k = 2; k <= n; ++k) draw3({x[k], y[k], z});
}

void Drawing::text3(const DPoint3& p, const char* s) {
    move3(p);
    if (s && *s) print(s);
}

void Drawing::text3_if(const DPoint3& p, const SwitchText& t) {
    if (t.on) text3(p, t.text);
}

namespace {

/// The step of a 3-D arc and the number of steps; 0 steps draw nothing.
int arc_steps(double rx, double ry, double sweep, double& step) {
    if (rx == 0 || ry == 0 || sweep == 0) return 0;
    // Steps are at most 0.17453 radians, about ten degrees, and smaller for short arcs so that
    // they still get about five. A sweep of 1.5708 gives 9.0002, cut to 9 steps.
    step = std::fmin(0.17453, std::fabs(sweep) / 5);
    const int count = static_cast<int>(std::fabs(sweep) / step);
    // Dividing the signed sweep again makes the steps add up to it and gives a negative sweep
    // negative steps.
    if (count > 0) step = sweep / count;
    return count;
}

/// The chord of one step from angle t.
DPoint2 arc_chord(double rx, double ry, double t, double step) {
    // The step times the derivative of the ellipse at the middle angle, which comes close to the
    // true chord. With both radii 1, t = 0 and a step of 0.17453 it is about (-0.0152, 0.1739).
    return {step * -rx * std::sin(t + step / 2), step * ry * std::cos(t + step / 2)};
}

}  // namespace

// start is the first point on the arc, not the centre: the arc is built by adding chords, and the
// centre is never computed.
void Drawing::arc3(const DPoint2& start, double z, double rx, double ry, double start_angle,
                   double sweep) {
    double step = 0;
    const int count = arc_steps(rx, ry, sweep, step);
    if (count == 0) return;
    DPoint2 p = start;
    move3({p.x, p.y, z});
    double t = start_angle;
    for (int k = 0; k < count; ++k, t += step) {
        const DPoint2 d = arc_chord(rx, ry, t, step);
        p = {p.x + d.x, p.y + d.y};
        draw3({p.x, p.y, z});
    }
}

void Drawing::arc3_clipped(const DPoint2& start, const DRect2& clip, double z, double rx, double ry,
                           double start_angle, double sweep) {
    double step = 0;
    const int count = arc_steps(rx, ry, sweep, step);
    DPoint2 p = start;
    double t = start_angle;
    for (int k = 0; k < count; ++k, t += step) {
        const DPoint2 d = arc_chord(rx, ry, t, step);
        const DPoint2 q{p.x + d.x, p.y + d.y};
        DPoint2 s, e;
        // Each visible piece is a separate line because clipping can break the arc. p goes on from
        // the uncut end q, so that a cut does not shift the rest of the arc.
        if (clip.clip_segment(s, e, p, q) != clip_outside) line3_z(s, e, z);
        p = q;
    }
}

// Skips an edge that ends at corner k. Positions come from corner_pages, which box3_axes fills
// beforehand.
void Drawing::box3_edge(int i, int j, int k) {
    if (i == k || j == k || !current) return;
    const SPoint p = to_page(corner_pages[i]);
    const SPoint q = to_page(corner_pages[j]);
    current->line(p.x, p.y, q.x, q.y);
}

void Drawing::box3_axes(const DRect3& ranges, const char* xname, const char* yname,
                        const char* zname, bool no_numbers) {
    pencolor(style ? style->frame_color : 0);
    int e = 1;
    double nearest = 0;
    // The corner with the smallest depth counts as the nearest, and a tie keeps the lower number.
    // Leaving out the three edges that meet there keeps the front of the box open: for corner 1
    // these are 1-2, 4-1 and 1-5.
    for (int k = 1; k <= 8; ++k) {
        double depth = 0;
        corner_pages[k] = project3(corners[k], &depth);
        if (k == 1 || depth < nearest) {
            nearest = depth;
            e = k;
        }
    }
    for (const auto& edge : box_edges) box3_edge(edge[0], edge[1], e);
    txcolor(style ? style->text_color : 0, 0);
    const double lo[3] = {ranges.xmin, ranges.ymin, ranges.zmin};
    const double hi[3] = {ranges.xmax, ranges.ymax, ranges.zmax};
    const char* names[3] = {xname, yname, zname};
    // With a margin of 1.1, M is 0.05, which puts the ticks at 5 and 95 percent of the edge.
    const double M = (box_margin - 1.0) / 2;
    BString value;
    for (int axis = 0; axis < 3; ++axis) {
        const AxisEdge& t = axis_table[e - 1][axis];
        const DPoint3& a = corners[t.a];
        const DPoint3& b = corners[t.b];
        const DPoint3& o = corners[t.o];
        // a minus o points away from the box, so 5 percent of it places labels outside. With near
        // corner 1 the x axis runs from 4 to 3 and o is 8, which moves its labels down in z.
        const DPoint3 off{0.05 * (a.x - o.x), 0.05 * (a.y - o.y), 0.05 * (a.z - o.z)};
        if (names[axis]) {
            const DPoint2 pa = project3(a), pb = project3(b);
            const int angle =
                static_cast<int>(std::lround(std::atan2(pb.y - pa.y, pb.x - pa.x) * 180 / pi));
            title_font(angle);
            txcenter(0.5, 1);
            const DPoint3 mid = lerp(a, b, 0.5);
            text3({mid.x + off.x, mid.y + off.y, mid.z + off.z}, names[axis]);
        }
        if (no_numbers) continue;
        txfont_size(5 + static_cast<int>(style ? style->label_size : 45.0f), 0);
        txcenter(t.right, 0.5);
        const double ends[2] = {M, 1 - M};
        const int which[2] = {t.va, t.vb};
        // va and vb pair each end with its value. For near corner 1 the z axis starts at the top
        // corner 8, so va = 1 prints zmax there and vb = 0 prints zmin near corner 4.
        for (int k = 0; k < 2; ++k) {
            const DPoint3 p = lerp(a, b, ends[k]);
            const DPoint3 q{p.x + off.x, p.y + off.y, p.z + off.z};
            line3(p, q);
            value.format_double(6, true, false, which[k] ? hi[axis] : lo[axis]);
            text3(q, value.c_str());
        }
    }
}

// Replaces this drawing's box, window and view with those of a unit cube. The window comes from
// plot_box, so set_3d_box must run before set_window.
void Drawing::view_triad(double D, double theta, double phi) {
    ViewPoint v;
    v.distance = D;
    v.theta = theta;
    v.phi = phi;
    DBounds unit;
    unit.reset();
    unit.add_point(0, 0, 0);
    unit.add_point(1, 1, 1);
    set_3d_box(unit, 0, true, false, 1.1);
    set_window(plot_box, false);
    set_view(v);
    const Palette& pal = process_palette();
    DPoint3Vector line{"Drawing::view_triad", ThreadIndex(-1)};
    auto stroke = [&](std::initializer_list<DPoint3> points) {
        line.resize(0, -1);
        for (const DPoint3& p : points) line.push(p);
        polyline3(line);
    };
    pencolor(pal.gray75);
    // One stroke covers the nine cube edges that do not touch the origin, passing the edge from
    // (1,0,1) to (1,1,1) twice to reach the last upright. The three edges left out are where the
    // arrows go.
    stroke({{0, 1, 1},
            {0, 1, 0},
            {1, 1, 0},
            {1, 0, 0},
            {1, 0, 1},
            {1, 1, 1},
            {0, 1, 1},
            {0, 0, 1},
            {1, 0, 1},
            {1, 1, 1},
            {1, 1, 0}});
    pencolor(pal.black);
    // The arrow tips lie at 1.15, beyond the cube, yet still fit: this one is about 0.948 from the
    // centre and the window reaches 1.048.
    stroke({{0, 0, 0},
            {1, 0, 0},
            {1, -0.05, 0},
            {1.15, 0.025, 0},
            {1, 0.1, 0},
            {1, 0.05, 0},
            {0.05, 0.05, 0}});
    stroke({{0, 0, 0},
            {0, 1, 0},
            {-0.05, 1, 0},
            {0.025, 1.15, 0},
            {0.1, 1, 0},
            {0.05, 1, 0},
            {0.05, 0.05, 0}});
    pencolor(pal.blue);
    stroke({{0, 0, 0},
            {0, 0, 1},
            {-0.035, -0.035, 1},
            {0.018, 0.018, 1.15},
            {0.07, 0.07, 1},
            {0.035, 0.035, 1},
            {0, 0.035, 0.035}});
    pencolor(pal.red);
    const DPoint3 top{0.5, 0.5, 1};
    for (const DPoint3& p :
         {DPoint3{0, 0, 0}, DPoint3{1, 0, 0}, DPoint3{1, 1, 0}, DPoint3{0, 1, 0}})
        stroke({top, p});
}

void Drawing::two_line_caption(const char* first, const char* second) {
    if (!current) return;
    txfont_size(7, 0);
    txcenter(0.5, 0.5);
    txcolor(process_palette().gray90, 0);
    // The coordinates are page fractions, evenly above and below the middle; an empty first text
    // leaves the second in its place.
    current->move(0.5f, 0.6f);
    if (first && *first) current->print(first);
    current->move(0.5f, 0.4f);
    if (second && *second) current->print(second);
}
