// Contour lines, field lines and integrals of nodal values on a plot mesh,
// and the diagnostic drawings and prints offered with them.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "domain/DrawingTarget.h"
#include "mesh/MeshEntities.h"
#include "plot/PlotMesh.h"
#include "runtime/ThreadContext.h"
#include "runtime/TraceStack.h"
#include "toolkit/geom.h"

namespace {

/// Room of a trace's point list; it grows beyond that.
constexpr int initial_points = 500;
/// Lines per group that get a label.
constexpr int labelled_curves = 4;

/// The fraction of the level between two values, clamped; equal values
/// give the midpoint.
double level_fraction(double vi, double vj, double level) {
    if (vj == vi) return 0.5;
    // Values 2 and 6 with level 3 give 0.25. The clamp keeps the point on the side when the level
    // lies outside the two values.
    const double t = (level - vi) / (vj - vi);
    return t < 0 ? 0 : t > 1 ? 1 : t;
}

DPoint2 lerp(const DPoint3& a, const DPoint3& b, double t) {
    return DPoint2{a.x + t * (b.x - a.x), a.y + t * (b.y - a.y)};
}

}  // namespace

// Writes one point per line under the header and does nothing without a file. The callers' headers
// end in a newline of their own, which leaves a blank line before the points.
void PlotMesh::print_polyline(FILE* print, const char* header, const DPoint2Vector& points) {
    if (print == nullptr) return;
    std::fprintf(print, "\n        %s\n", header);
    for (int k = 1; k <= points.length; ++k) {
        std::fprintf(print, "%.12g  %.12g\n", points[k].x, points[k].y);
    }
}

// Follows one line of the level from side b of cell a, whose end nodes i and j must lie on
// different sides of the level. Appends to points and marks each cell it crosses. The caller sizes
// and clears visited beforehand.
void PlotMesh::trace_contour(int a, int b, int i, int j, const DVector& v, double level,
                             DPoint2Vector& points) {
    if (visited.test(a)) return;
    points.push(lerp(pos[i], pos[j], level_fraction(v[i], v[j], level)));
    // At most one crossing per cell: the visited marks end every loop.
    for (;;) {
        // Side b lies opposite node b, so this is the one corner not on the entry side. Its value
        // decides which of the two other sides the line leaves through.
        const int k = nodix(a, b);
        const bool k_below = v[k] < level;
        // Leave through the side from k to the end on the other side of the level.
        const int far = (v[i] < level) != k_below ? i : j;
        // A side has the number of the node opposite it. With i = 1, j = 5, k = 3 and level 2, the
        // line passes halfway between k and i and leaves through the side opposite j.
        const int exit = node_index(a, far == i ? j : i);
        DPoint2 point = lerp(pos[k], pos[far], level_fraction(v[k], v[far], level));
        visited.set(a);
        const int m = nabor(a, exit);
        if (m > 0) {
            points.push(point);
            if (m > ncells || !(cellflags[m] & CellFlags::LIVE)) return;
            // The link back gives the side of m by which the line enters. On a closed line m is
            // finally the visited start cell, and the point just pushed lies on the start side,
            // which closes the curve.
            const int back = nabor_index(m, a);
            if (back == 0 || visited.test(m)) return;
            a = m;
            b = back;
            side_nodes2(a, b, i, j);
            continue;
        }
        if (m == 0) {
            points.push(point);
            return;
        }
        // A periodic or contact partner: the line goes on where the level
        // crosses the partner's side, recorded on our side at that fraction.
        const int p = -m;
        if (p > ncells || !(cellflags[p] & CellFlags::LIVE)) {
            points.push(point);
            return;
        }
        // Partners refer to each other by negative cell numbers, so the partner's link to this
        // cell is looked up as -a.
        const int back = nabor_index(p, -a);
        if (back == 0) {
            points.push(point);
            return;
        }
        int pi, pj;
        side_nodes2(p, back, pi, pj);
        const double t = v[pj] == v[pi] ? 0.5 : (level - v[pi]) / (v[pj] - v[pi]);
        // Values may differ across the two sides. With 4 and 6 on the partner and level 3, t is
        // -0.5 and the line ends on our side. The negated test also stops on a t that is not a
        // number.
        if (!(t > 0 && t < 1)) {
            points.push(point);
            return;
        }
        // Measure from our end nearest the partner's first node.
        const DPoint3& q = pos[pi];
        auto d2 = [&q](const DPoint3& r) {
            return (r.x - q.x) * (r.x - q.x) + (r.y - q.y) * (r.y - q.y) +
                   (r.z - q.z) * (r.z - q.z);
        };
        // t counts from the partner's first node, so the nearer of our two ends has to be the zero
        // point. Otherwise a crossing at 0.25 would be recorded at 0.75.
        const int e1 = d2(pos[k]) <= d2(pos[far]) ? k : far;
        const int e2 = e1 == k ? far : k;
        points.push(lerp(pos[e1], pos[e2], t));
        if (visited.test(p)) return;
        a = p;
        b = back;
        i = pi;
        j = pj;
    }
}

// Wraps the single letter in a terminated string and hands it to the text version.
void PlotMesh::draw_contour(DrawingTarget& drawing, const DVector& values, DPoint2Vector& labels,
                            char label, FILE* print, double level) {
    const char text[2] = {label, 0};
    draw_contour(drawing, values, labels, text, print, level);
}

void PlotMesh::draw_contour(DrawingTarget& drawing, const DVector& values, DPoint2Vector& labels,
                            const char* text, FILE* print, double level) {
    TraceScope trace("PlotMesh::draw_contour", ThreadIndex);
    DPoint2Vector points("contour points", ThreadIndex);
    points.resize(0, initial_points);
    // The print record names the level by its letter, the last character.
    if (!text) text = "";
    const size_t length = std::strlen(text);
    const char label = length > 0 ? text[length - 1] : 0;
    char header[64];
    std::snprintf(header, sizeof header, "CONTOUR %c %g\n", label, level);
    // The marks last for one level. They let a cell belong to one line only, which also keeps a
    // line from being traced again from its other end.
    visited.resize(ncells, ncells);
    visited.clear_all();
    int labelled = 0;
    // Prints and draws the collected line, then empties the list for the next one. A line of three
    // points or fewer gets no label and does not use up one of the labelled places.
    auto finish = [&]() {
        if (points.length == 0) return;
        print_polyline(print, header, points);
        const bool with_label = points.length > 3 && labelled < labelled_curves;
        if (with_label) ++labelled;
        drawing.curve_points(points, labels, with_label ? text : "");
        points.length = 0;
    };
    // A value equal to the level counts as above it, exactly as in trace_contour. A triangle
    // therefore has either no crossed side or two, even when the level passes through a node.
    auto straddles = [&](int i, int j) { return (values[i] < level) != (values[j] < level); };
    // Open lines start on the outer boundary, then on periodic and contact sides.
    for (int pass = 1; pass <= 2; ++pass) {
        for (int c = 1; c <= ncells; ++c) {
            if (!(cellflags[c] & CellFlags::LIVE)) continue;
            for (int k = 1; k <= 3 && !visited.test(c); ++k) {
                const int m = nabor(c, k);
                // The first pass takes sides with link 0. The second adds the negative links down
                // to -2000000 and passes over the numbers below that.
                if (pass == 1 ? m != 0 : (m < -2000000 || m > 0)) continue;
                int i, j;
                side_nodes2(c, k, i, j);
                if (!straddles(i, j)) continue;
                trace_contour(c, k, i, j, values, level, points);
                finish();
            }
        }
    }
    // Closed lines come last and get labels of their own count. Had the search begun inside the
    // mesh, an open line would be picked up in its middle and only one part of it followed.
    labelled = 0;
    for (int c = 1; c <= ncells; ++c) {
        if (!(cellflags[c] & CellFlags::LIVE)) continue;
        for (int k = 1; k <= 3 && !visited.test(c); ++k) {
            int i, j;
            side_nodes2(c, k, i, j);
            if (!straddles(i, j)) continue;
            trace_contour(c, k, j, i, values, level, points);
            finish();
        }
    }
}

// Follows the gradient of v from cell to cell, starting at the given point, and appends each
// crossing to points. It ends at an outer boundary, a dead or already visited cell, a cell without
// area or a flat one. visited must be sized and cleared first.
void PlotMesh::trace_field(const DVector& v, const DPoint3& start, int cell,
                           DPoint2Vector& points) {
    constexpr double tol = 0.0001;
    auto p2 = [this](int n) { return DPoint2{pos[n].x, pos[n].y}; };
    DPoint2 at{start.x, start.y};
    points.push(at);
    // Zero means that the direction is not chosen yet. The first cell sets it to 1 or -1, and the
    // line then goes uphill or downhill throughout.
    double sign = 0;
    int a = cell;
    int entry = 0;  // the side the line came in through
    for (int steps = 0; steps <= ncells + 1; ++steps) {
        if (a <= 0 || a > ncells || !(cellflags[a] & CellFlags::LIVE) || visited.test(a)) return;
        const int n1 = nodix(a, 1), n2 = nodix(a, 2), n3 = nodix(a, 3);
        const DPoint2 A = p2(n1), B = p2(n2), C = p2(n3);
        const double area2 = (B.x - A.x) * (C.y - A.y) - (C.x - A.x) * (B.y - A.y);
        if (area2 == 0) return;
        // Gradient of the linear interpolant.
        const double gx = (v[n1] * (B.y - C.y) + v[n2] * (C.y - A.y) + v[n3] * (A.y - B.y)) / area2;
        // For corners (0,0), (1,0) and (0,1) with values 0, 2 and 3, area2 is 1 and the gradient
        // is (2,3).
        const double gy = (v[n1] * (C.x - B.x) + v[n2] * (A.x - C.x) + v[n3] * (B.x - A.x)) / area2;
        if (gx == 0 && gy == 0) return;
        if (sign == 0) {
            // Away from the side the start point lies nearest, into the cell.
            const double la = geom::triangle_area2(at, B, C), lb = geom::triangle_area2(A, at, C),
                         lc = geom::triangle_area2(A, B, at);
            // The smallest of the three areas belongs to the side nearest the start, and k is the
            // corner opposite. For a start on side BC la is 0, so the line must head towards A,
            // and a gradient pointing away from A gives the sign -1.
            const int k = la <= lb && la <= lc ? 1 : lb <= lc ? 2 : 3;
            const DPoint2 far = k == 1 ? A : k == 2 ? B : C;
            sign = gx * (far.x - at.x) + gy * (far.y - at.y) >= 0 ? 1 : -1;
        }
        const DPoint2 d{sign * gx, sign * gy};
        visited.set(a);
        int exit = 0;
        DPoint2 hit{0, 0};
        double hit_s = 0;
        for (int k = 1; k <= 3; ++k) {
            // The line stands on the side it came in through, and testing that side could return
            // the present point as the exit.
            if (k == entry) continue;
            int i, j;
            side_nodes2(a, k, i, j);
            DPoint2 out;
            double s, t;
            if (geom::segment_line_intersect(p2(i), p2(j), at, d, out, s, tol, t) && t > 0) {
                exit = k;
                hit = out;
                hit_s = s;
                break;
            }
        }
        if (exit == 0) {
            // The line leaves through a corner: go on in the cell around
            // that node whose opposite side it crosses ahead.
            int corner = 0;
            double best = 1e300;
            for (int k = 1; k <= 3; ++k) {
                const DPoint2 q = p2(nodix(a, k));
                const double t = (q.x - at.x) * d.x + (q.y - at.y) * d.y;
                // This cross product grows with the distance of the corner from the line, so the
                // corner ahead with the least value is taken as the one the line runs into.
                const double off = std::fabs((q.x - at.x) * d.y - (q.y - at.y) * d.x);
                if (t > 0 && off < best) {
                    best = off;
                    corner = nodix(a, k);
                }
            }
            if (corner == 0) return;
            at = p2(corner);
            points.push(at);
            int next = 0;
            for (int k = 1; k <= nodecells[corner].length && next == 0; ++k) {
                const int c = nodecells[corner][k];
                if (c == a || visited.test(c)) continue;
                int i, j;
                side_nodes2(c, node_index(c, corner), i, j);
                DPoint2 out;
                double s, t;
                if (geom::segment_line_intersect(p2(i), p2(j), at, d, out, s, tol, t) && t > 0) {
                    next = c;
                }
            }
            a = next;
            // Entering at a corner leaves no side to skip, so the next cell tests all three. Its
            // own gradient then replaces the direction used to choose it.
            entry = 0;
            if (a == 0) return;
            continue;
        }
        at = hit;
        points.push(at);
        const int m = nabor(a, exit);
        if (m == 0) return;
        if (m > 0) {
            if (m > ncells || !(cellflags[m] & CellFlags::LIVE)) return;
            // Remembers the side shared with the cell just left, seen from the new cell, so that
            // the next step skips it.
            entry = nabor_index(m, a);
            a = m;
            continue;
        }
        const int p = -m;
        if (p > ncells || !(cellflags[p] & CellFlags::LIVE)) return;
        const int back = nabor_index(p, -a);
        if (back == 0) return;
        int pi, pj;
        side_nodes2(p, back, pi, pj);
        // The partner side runs the other way along the shared boundary.
        at = DPoint2{pos[pj].x + hit_s * (pos[pi].x - pos[pj].x),
                     pos[pj].y + hit_s * (pos[pi].y - pos[pj].y)};
        // A crossing 0.2 of the way from our node i now stands 0.2 of the way from pj. This
        // position is not added to points; the next one added is where the line goes on from the
        // partner.
        a = p;
        entry = back;
    }
}

// Prepares the marks, traces one field line and sends it to the print file and the drawing. The
// line number appears only in the printed header.
void PlotMesh::start_field(DrawingTarget& drawing, const DVector& values, const DPoint3& start,
                           int cell, int line, FILE* print) {
    TraceScope trace("PlotMesh::start_field", ThreadIndex);
    DPoint2Vector points("field points", ThreadIndex);
    points.resize(0, initial_points);
    char header[64];
    std::snprintf(header, sizeof header, "FIELDLINE %d\n", line);
    visited.resize(ncells, ncells);
    visited.clear_all();
    trace_field(values, start, cell, points);
    print_polyline(print, header, points);
    drawing.poly(points);
}

// Integrates f, or f times g when g is not empty, over the live cells. Both are nodal values taken
// as linear in a cell. Lengths and areas come from REFPOS, because pos may hold a plot coordinate
// such as arc length.
double PlotMesh::integrate(const DVector& f, const DVector& g) {
    TraceScope trace("PlotMesh::integrate", ThreadIndex);
    const bool weighted = g.length > 0;
    double sum = 0;
    if (dim == 1) {
        // Two points with equal weights integrate a product of two linear functions exactly. With
        // f and g both rising from 0 to 1 over length 1, the sum is 0.5 * (0.0447 + 0.6220) =
        // 0.3333.
        static constexpr double gauss[2] = {0.2113248654052, 0.7886751345948};
        for (int c = 1; c <= ncells; ++c) {
            if (!(cellflags[c] & CellFlags::LIVE)) continue;
            const int a = nodix(c, 1), b = nodix(c, 2);
            const DPoint3 &p = REFPOS[a], &q = REFPOS[b];
            const double length = std::sqrt((q.x - p.x) * (q.x - p.x) + (q.y - p.y) * (q.y - p.y) +
                                            (q.z - p.z) * (q.z - p.z));
            double cell_sum = 0;
            for (double t : gauss) {
                double value = f[a] + t * (f[b] - f[a]);
                if (weighted) value *= g[a] + t * (g[b] - g[a]);
                cell_sum += 0.5 * value;
            }
            sum += cell_sum * length;
        }
        return sum;
    }
    if (dim != 2) return 0;
    for (int c = 1; c <= ncells; ++c) {
        if (!(cellflags[c] & CellFlags::LIVE)) continue;
        const int n[3] = {nodix(c, 1), nodix(c, 2), nodix(c, 3)};
        const double area = DPoint3::triangle_area(REFPOS[n[0]], REFPOS[n[1]], REFPOS[n[2]]);
        double cell_sum = 0;
        for (int r = 0; r < 3; ++r) {
            // Each of the three sample points weighs one corner 2/3 and the others 1/6, which is
            // exact up to quadratic integrands. If f and g are 1 at one corner and 0 at the
            // others, the samples are 4/9, 1/36 and 1/36, and a third of their sum is 1/6 of the
            // area.
            double w[3] = {1.0 / 6, 1.0 / 6, 1.0 / 6};
            w[r] = 2.0 / 3;
            double value = w[0] * f[n[0]] + w[1] * f[n[1]] + w[2] * f[n[2]];
            if (weighted) value *= w[0] * g[n[0]] + w[1] * g[n[1]] + w[2] * g[n[2]];
            cell_sum += value / 3;
        }
        sum += cell_sum * area;
    }
    return sum;
}

// Draws the sides that carry a boundary number, all at the one height z. Without valid side data
// nothing is drawn, and pen 255 keeps the current colour.
void PlotMesh::draw_3d_boundary(DrawingTarget& drawing, int pen, double z) {
    if (pen != 255) drawing.pencolor(pen);
    for (int c = 1; c <= ncells; ++c) {
        if (!(cellflags[c] & CellFlags::LIVE) || !validsides) continue;
        for (int k = 1; k <= 3; ++k) {
            const int s = sidix(c, k);
            // A zero entry in sbdid marks a side inside a region, which is no part of the boundary
            // drawing.
            if (s <= 0 || sbdid[s] == 0) continue;
            int i, j;
            side_nodes2(c, k, i, j);
            drawing.line3_z(DPoint2{pos[i].x, pos[i].y}, DPoint2{pos[j].x, pos[j].y}, z);
        }
    }
}

// Prints the point, its cell and the cell's nodes to the output of the current context, or nothing
// if that has none. The cell needs at least three nodes, since the last line shows the values at
// nodes 1 to 3.
void PlotMesh::report_push(int cell, const DPoint3& point, int index, const DVector& values) {
    FILE* out = current_context()->out;
    if (out == nullptr) return;
    std::fprintf(out, "Push point %d (%g,%g)\n", index, point.x, point.y);
    print_cell(out, cell);
    for (int k = 1; k <= nvert; ++k) print_node(out, nodix(cell, k));
    std::fprintf(out, "U=%g,%g,%g\n", values[nodix(cell, 1)], values[nodix(cell, 2)],
                 values[nodix(cell, 3)]);
}
