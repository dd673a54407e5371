// The domain drawn for review, for the marked error pictures and under the
// mesh and contour plots.

#include <algorithm>
#include <cmath>

#include "control/PDEData.h"
#include "domain/Domain.h"
#include "domain/DrawingTarget.h"
#include "runtime/ErrorEntries.h"
#include "runtime/ParseError.h"
#include "runtime/TraceStack.h"

namespace {

/// An edge that is the master of some periodic pair.
bool periodic_master(const Domain& d, int32_t e) {
    for (int m = 1; m <= d.periodics.count; ++m) {
        const PairList& pairs = d.periodics[m]->edge_pairs;
        for (int k = 1; k <= pairs.count; ++k) {
            // Only the first edge of a pair is the master; an edge that appears just as second
            // gives false.
            if (pairs[k].first == e) return true;
        }
    }
    return false;
}

/// Name of space coordinate k: the problem's, else the domain's.
const char* axis_title(const Domain& d, int k) {
    const PDEData* run = d.problem();
    if (run && k <= run->coordinate_list.count && run->coordinate_list[k].length > 0) {
        return run->coordinate_list[k].c_str();
    }
    return d.coordinate_name(k);
}

DRect2 xy_bounds(const DBounds& b) {
    return {b.min.x, b.min.y, b.max.x, b.max.y};
}

}  // namespace

// Draws one edge by its number; a number out of range or an edge not alive draws nothing. A
// feature has its own colour, other edges take a if it is at least 1, else the domain colour. With
// markers on, the master of a periodic pair overrides all of these, and the ends are marked O.
void Domain::show_edge(DrawingTarget& D, int32_t e, int a, bool markers) {
    if (e < 1 || e > edges.count) return;
    Edge& edge = *edges[e];
    if (!edge.is(edge_alive)) return;
    int colour = edge.is(edge_feature) ? D.feature_color() : (a >= 1 ? a : D.domain_color());
    const bool master = markers && periodic_master(*this, e);
    if (master) colour = D.marker_color();
    D.pencolor(colour);
    const DPoint3& P1 = joints[edge.j1]->position;
    const DPoint3& P2 = joints[edge.j2]->position;
    if (markers) {
        D.txfont(70, 0, 0);
        D.txcenter(0.5, 0.5);
        D.txcolor(colour, 0);
        D.text({P1.x, P1.y}, "O");
        D.text({P2.x, P2.y}, "O");
    }
    bool drawn = true;
    switch (edge.shape) {
        case edge_line:
            D.line_xy(P1.x, P1.y, P2.x, P2.y);
            break;
        case edge_arc:
        case edge_erc: {
            const EllipseArc& arc = edge.arc;
            // The chord length is 3 percent of the shorter axis, so small or flat arcs still look
            // round: half axes 2 and 1 give 0.06.
            const double chord = 0.03 * std::min(2 * arc.a, 2 * arc.b);
            D.arc_lines({P1.x, P1.y}, arc.a, arc.b, arc.t0, arc.sweep, chord, arc.tilt);
            break;
        }
        case edge_cubic: {
            // Ten straight pieces at equal steps of length; each starts where the last one ended.
            DPoint2 from{P1.x, P1.y};
            for (int k = 1; k <= 10; ++k) {
                DPoint2 to;
                edge.point_at(k * edge.length / 10, to);
                D.line_xy(from.x, from.y, to.x, to.y);
                from = to;
            }
            break;
        }
        case edge_implicit: {
            // A traced curve is drawn through the points its tracer stored; with fewer than two
            // there is nothing to draw.
            const DPoint2Vector& pts = edge.implicit.tracer.points;
            for (int k = 2; k <= pts.length; ++k) {
                D.line_xy(pts[k - 1].x, pts[k - 1].y, pts[k].x, pts[k].y);
            }
            break;
        }
        default:
            drawn = false;
    }
    // The P goes at half the length, and only if the shape was one that could be drawn.
    if (master && drawn) {
        DPoint2 half;
        edge.point_at(edge.length / 2, half);
        D.text(half, "P");
    }
}

// Draws the edges of every region loop. A negative a gives each region its own level colour, 0 the
// domain colour, and a positive value is the colour itself. An edge in the loops of two regions is
// drawn once for each, in the later one's colour last.
void Domain::show_domain(DrawingTarget& D, bool frame, int a, bool markers) {
    TRACE("Domain::show_domain");
    if (frame) {
        D.plot_frame(xy_bounds(tolerance.bounds), axis_title(*this, 1), axis_title(*this, 2));
    }
    for (int32_t i = 1; i <= regions.count; ++i) {
        const int colour =
            a < 0 ? D.level_color(i, regions.count) : (a == 0 ? D.domain_color() : a);
        const LVector& list = regions[i]->loops;
        for (int k = 1; k <= list.length; ++k) {
            const int32_t l = list[k];
            if (l < 1 || l > loops.count) continue;
            const LVector& es = loops[l]->edges;
            for (int j = 1; j <= es.length; ++j)
                show_edge(D, es[j] < 0 ? -es[j] : es[j], colour, markers);
        }
    }
}

// Picks the edges by their left and right region, not by loops, so tag_edges must have run. The
// view is fitted to the region's box.
void Domain::show_region(DrawingTarget& D, int32_t r, bool markers) {
    if (r < 1 || r > regions.count) return;
    const int colour = D.level_color(r, regions.count);
    const DRect3& b = regions[r]->box;
    D.set_plot_map_margin({b.xmin, b.ymin, b.xmax, b.ymax});
    D.axes("", "");
    for (int32_t e = 1; e <= edges.count; ++e) {
        if (edges[e]->left_region == r || edges[e]->right_region == r)
            show_edge(D, e, colour, markers);
    }
}

void Domain::show_mark(const DPoint3& point, const char* marker, const char* message) {
    TRACE("Domain::show_mark");
    PDEData* run = problem();
    if (run && run->status_drawing) {
        DrawingTarget& D = *run->status_drawing;
        // The picture is finished and swapped in before the pause below, so that the mark is on
        // view while the message waits.
        D.clear();
        show_domain(D, true, -1, true);
        D.txfont(40, 0, 0);
        D.txcenter(0.5, 0.5);
        D.txcolor(D.marker_color(), 0);
        D.text({point.x, point.y}, marker);
        D.swap_redraw();
    }
    // The message and the pause come even when there is nothing to draw on; without a problem the
    // call does nothing.
    if (run) {
        run->pause_quit(message);
        run->AUTOTRANSFER = 0;
    }
}

// The marked picture is shown before the error is raised, so the user sees the place the message
// speaks of.
void Domain::mark_error(const DPoint3& point, const char* message, const TextLoc& where,
                        const char* text2, const char* text3) {
    show_mark(point, "X", message);
    Parse_Error(where, message, text2, text3);
}
