// CONTOUR plots: the order of sampling, levels, legend, frame, painting and
// marks; the AT and loop seeds of field lines; the integral of a sample.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "control/PDEData.h"
#include "domain/Domain.h"
#include "domain/DrawingTarget.h"
#include "expr/Evaluator.h"
#include "expr/EvaluatorHooks.h"
#include "mesh/CoreMesh.h"
#include "plot/Plot.h"
#include "plot/PlotOutput.h"
#include "plot/PlotBase.h"
#include "plot/PlotMesh.h"
#include "runtime/ErrorEntries.h"
#include "runtime/ParseError.h"
#include "runtime/TraceStack.h"

namespace {

void poll(PDEData* p) {
    if (p) p->test_interrupt();
}

DRect2 rect_of(const double box[4]) {
    return DRect2{box[0], box[1], box[2], box[3]};
}

}  // namespace

// Evaluates the AT expressions in list order and appends the results, so the caller must empty
// at_points first. The node list may be shorter than the expression list; missing entries count as
// 0, meaning a plain coordinate point.
void Plot::get_atpoints(Evaluator& evaluator) {
    PDEData* run = problem_data();
    const int dimension = run ? run->dimension : 2;
    for (int i = 1; i <= at_exprs.count; ++i) {
        const int node = i <= at_nodes.length ? at_nodes[i] : 0;
        if (node != 0) {
            // The computation mesh keeps no table of history points, so
            // every numbered point lies beyond it.
            Parse_Error(statement_loc, "'AT' location not found!");
        }
        DPoint3 p{0, 0, 0};
        evaluator.eval_point(p, at_exprs[i], dimension);
        at_points.push(p);
    }
}

// Sampling comes first because the field line seeds, the integrals, the levels and the printed
// table read the sampled values or their range. If it fails, the method stops before any of them.
void ContourPlot::do_plot(bool keep, Evaluator& ev, Evaluator& second) {
    TRACE("ContourPlot::do_plot");
    if (!open_2d_plot(keep, ev, second)) return;
    PlotBase* pb = plotbase;
    PDEData* p = problem_data();
    const int n = expr_count > 0 ? expr_count : 1;
    values.Resize(n, n);
    integrals.resize(n, -1);
    // The first expression fills values[1] and range, the second values[2] and work_range, so each
    // keeps its own extremes for its levels and legend. Surface weights are requested with the
    // first sample only, and both integrals below share them.
    bool sampled =
        region_exprs.count >= 1 &&
        PlotBase::build_contour_data(pb, values[1], range, region_exprs[1], ev, localized, false);
    if (sampled && expr_count >= 2) {
        sampled = region_exprs.count >= 2 &&
                  PlotBase::build_contour_data(pb, values[2], work_range, region_exprs[2], ev,
                                               false, false);
    }
    if (!sampled) {
        if (drawing) plot_crash(*drawing);
        return;
    }
    if (with_fieldlines || fieldlines_only) {
        // Seeds from an earlier drawing are dropped here, since both get_atpoints and
        // get_loop_points append.
        at_points.resize(0, -1);
        if (at_exprs.count > 0) get_atpoints(ev);
        if (pb->onloop > 0) {
            // Without a count of its own, the loop gets as many field lines as there are contours.
            if (fieldlines == 0) fieldlines = contours;
            get_loop_points(pb->onloop, fieldlines, ev);
        }
    }
    frame_data_box();
    if (integrate) {
        integrals[1] = integrate_2dplot(values[1], pb->surfweight);
        if (expr_count > 1) integrals[2] = integrate_2dplot(values[2], pb->surfweight);
    }
    if (!file_only) {
        const bool explicit_levels = levels.length > 0;
        DVector& level_vector = explicit_levels ? levels : work_levels;
        // A count of 0 tells contour_plot to use the given levels as they are. Otherwise
        // work_levels is refilled, and the user's own list stays empty.
        const int count = explicit_levels ? 0 : contours;
        contour_plot(data_box, range, values[1], level_vector, count, expr_count - 1, ev);
        if (expr_count > 1) add_contour_plot(data_box, work_range, values[2], level_vector, count);
        plot_labels(true, ev);
        if (drawing) drawing->swap_redraw();
        if (keep) check_bmp();
    }
    // With trace on, contour_plot opens the print file for its own output, so no table is printed
    // as well.
    if (print && !trace) print_2dplot(data_box, values, expr_count, ev);
    poll(p);
}

// Fixes the levels, then draws the legend on list 2 and the frame, contours, marks and field lines
// on list 1. A positive count means that levels are to be generated into lv; otherwise lv is taken
// as given. Nothing happens without a drawing.
void Plot::contour_plot(const double box[4], PlotRange& r, const DVector& v, DVector& lv, int count,
                        int legend_style, Evaluator& ev) {
    TRACE("Plot::contour_plot");
    if (!drawing) return;
    DrawingTarget& D = *drawing;
    PlotBase* pb = plotbase;
    // check_logs can change the axis bits for this drawing, so the entry value is kept and put
    // back at the end. Bits 1 and 2 stand for the x and y axes, bit 4 for the values.
    const uint8_t entry_logs = log_axes;
    FILE* trace_file = nullptr;
    if (trace) {
        trace_file = get_print_file(draw_count);
        if (trace_file) print_header(trace_file, 1);
    }
    PlotOutput::Guard finish(trace_file);
    label_spots.resize(0, -1);
    if (count > 0) {
        lv.resize(0, -1);
        const int m = ranger(r, count);
        // Must come before the test of bit 4, which decides between logarithmic and linear levels.
        check_logs(3, box[0], box[1], r.level_min);
        if (log_axes & 4) {
            D.log_ticks(m, lv, painted, r.level_min, r.level_max);
        } else {
            D.linear_ticks(m, lv, painted, fixed_range, r.level_min, r.level_max);
        }
    } else if (lv.length > 0) {
        // The first and last entries serve as the limits, so a given list is expected in ascending
        // order: 1, 5, 9 spans 1 to 9.
        r.level_min = lv[1];
        r.level_max = lv[lv.length];
        fixed_range = 1;
    }
    D.select_list(2);
    // Repeated here because a given list skips the call made while levels are generated.
    check_logs(3, box[0], box[1], r.level_min);
    if (!fieldlines_only) {
        D.level_legend(lv, minmax, (log_axes & 4) != 0, painted, titles, r.data_min, r.data_max,
                       painted ? 0 : legend_style);
    }
    D.select_list(1);
    D.plot_frame(rect_of(box), log_axes & 3, !free_aspect, pb->axlabel.text, pb->aylabel.text);
    DRect2 clip;
    // Clipping to a box scaled by 1.01 leaves a little room for lines that run along the frame.
    scale_box(clip, rect_of(box), 1.01);
    D.clipwin(clip);
    // The tag is -1 for no labels, 0 for a single expression and 1 for the first of two;
    // add_contour_plot uses 2 for the second.
    const int labelnum = notags ? -1 : (expr_count > 1 ? 1 : 0);
    if (!fieldlines_only) {
        if (painted) {
            PlotBase::paint_contours(pb, D, v, lv, fixed_range);
        } else {
            PlotBase::show_contours(pb, D, v, lv, label_spots, labelnum, trace_file);
        }
        if (minmax) {
            // On a logarithmic axis the marks are placed by natural logarithm, so x = 100 goes to
            // about 4.605. Values that are not positive have no logarithm and are passed through.
            auto at = [this](double x, double y) {
                return DPoint2{(log_axes & 1) && x > 0 ? std::log(x) : x,
                               (log_axes & 2) && y > 0 ? std::log(y) : y};
            };
            D.txcolor(style.text_color, 0);
            D.txcenter(0.5, 0.5);
            D.text(at(r.min_x, r.min_y), "o");
            D.text(at(r.max_x, r.max_y), "x");
        }
    }
    if (with_fieldlines || fieldlines_only) {
        PlotBase::show_field(pb, D, v, at_points, labelnum, trace_file, ev);
    }
    D.unclip();
    log_axes = entry_logs;
}

// Draws the second expression over a finished contour_plot and depends on it: the frame is not
// drawn again, and label_spots carries on from the first set instead of being cleared. The
// contours are drawn as lines here even if the first set was painted.
void Plot::add_contour_plot(const double box[4], PlotRange& r, const DVector& v, DVector& lv,
                            int count) {
    TRACE("Plot::add_contour_plot");
    if (!drawing) return;
    DrawingTarget& D = *drawing;
    if (count > 0) {
        lv.resize(0, -1);
        const int m = ranger(r, count);
        check_logs(3, box[0], box[1], r.level_min);
        if (log_axes & 4) {
            D.log_ticks(m, lv, false, r.level_min, r.level_max);
        } else {
            D.linear_ticks(m, lv, false, fixed_range, r.level_min, r.level_max);
        }
    }
    D.select_list(2);
    D.level_legend(lv, minmax, (log_axes & 4) != 0, false, titles, r.data_min, r.data_max, 2);
    D.select_list(1);
    // After the legend on list 2, the window of the existing frame is set again so that these
    // curves share its coordinates.
    D.set_window(D.frame_window(), true);
    D.clipwin(rect_of(box));
    PlotBase::show_contours(plotbase, D, v, lv, label_spots, notags ? -1 : 2, nullptr);
    D.unclip();
}

namespace {

/// Whether the plot mesh's REFPOS lies off the plane z = 0 anywhere, so that
/// its triangles have their size in space rather than in the plane.
bool measured_in_space(const PlotMesh& m) {
    // One node off the plane is enough. The loop is bounded by both lengths because REFPOS may
    // hold fewer entries than there are nodes.
    for (int n = 1; n <= m.nnodes && n <= m.REFPOS.length; ++n) {
        if (m.REFPOS[n].z != 0) return true;
    }
    return false;
}

}  // namespace

// Picks the weight that goes with the geometry. Without a plot mesh the result is 0.
double Plot::integrate_2dplot(const DVector& v, const DVector& weights) {
    PlotBase* pb = plotbase;
    PlotMesh* m = pb ? pb->pmesh : nullptr;
    if (!m) return 0;
    PDEData* p = problem_data();
    const int system = p ? p->metric.system : 0;
    if ((system == 5 || system == 6) && surface_integral) {
        DVector w(m->nnodes);
        for (int n = 1; n <= m->nnodes; ++n) {
            // Each node is weighted with the circumference 2 pi r of the circle it sweeps, r being
            // y for code 5 and x for code 6. A node at r = 3 gets about 18.85.
            w[n] = 2 * M_PI * (system == 5 ? m->REFPOS[n].y : m->REFPOS[n].x);
        }
        return m->integrate(v, w);
    }
    const bool in3d = p && p->dimension == 3 && (pb->oncutplane || pb->onsurface > 0);
    // The area factors are right only while REFPOS is flat, because the triangles then measure the
    // projected area.
    if (in3d && weights.length > 0 && !measured_in_space(*m)) return m->integrate(v, weights);
    // A plane problem, a cut plane (whose sampling leaves no weights: its
    // axes are orthonormal), or a surface whose REFPOS keeps the points in
    // space: the triangles measure their true area, and the surface's area
    // factors (true over projected area) would count its slope twice.
    const DVector none;
    return m->integrate(v, none);
}

namespace {

/// One edge of a loop as walked along the plot mesh's boundary sides: the
/// running arc length and flux at each side's end, from the edge's start.
struct EdgeWalk {
    Edge* edge = nullptr;
    // Both lists start with a single 0 and grow together, so they have equal length and back() is
    // valid even for an edge along which no side was walked.
    std::vector<double> length{0}, flux{0};
};

/// A node at the point with a boundary side on the edge; 0 none.
int node_at(const PlotMesh& m, const DPoint3& at, int edge, double tolerance, LVector& work) {
    for (int n = 1; n <= m.nnodes; ++n) {
        const DPoint3& q = m.pos[n];
        // The tolerance is applied to x and y separately, and a position match alone is not
        // enough: the node must also have a side on the wanted edge.
        if (std::fabs(q.x - at.x) > tolerance || std::fabs(q.y - at.y) > tolerance) continue;
        if (m.boundary_side_at_node(n, edge, work, 0) > 0) return n;
    }
    return 0;
}

/// |dv/dx dy - dv/dy dx| of the linear values of the cell across the side.
double side_flux(const PlotMesh& m, int cell, const DVector& v, double dx, double dy) {
    const int a = m.nodix(cell, 1), b = m.nodix(cell, 2), c = m.nodix(cell, 3);
    const DPoint3 &pa = m.pos[a], &pb = m.pos[b], &pc = m.pos[c];
    const double det = (pb.x - pa.x) * (pc.y - pa.y) - (pc.x - pa.x) * (pb.y - pa.y);
    // A triangle without area has no gradient, and a node beyond the sampled values has nothing to
    // contribute, so the flux is 0.
    if (det == 0 || a > v.length || b > v.length || c > v.length) return 0;
    const double gx = ((v[b] - v[a]) * (pc.y - pa.y) - (v[c] - v[a]) * (pb.y - pa.y)) / det;
    const double gy = ((v[c] - v[a]) * (pb.x - pa.x) - (v[b] - v[a]) * (pc.x - pa.x)) / det;
    return std::fabs(gx * dy - gy * dx);
}

/// Arc length at a flux position within an edge, by linear interpolation.
double length_at_flux(const EdgeWalk& w, double f) {
    for (size_t k = 1; k < w.flux.size(); ++k) {
        if (f <= w.flux[k] || k + 1 == w.flux.size()) {
            const double df = w.flux[k] - w.flux[k - 1];
            const double t = df > 0 ? (f - w.flux[k - 1]) / df : 0;
            return w.length[k - 1] + t * (w.length[k] - w.length[k - 1]);
        }
    }
    return 0;
}

}  // namespace

// Works in two passes: each edge of the loop is first walked along the mesh to measure its length
// and flux, then the seeds are shared out in proportion to those totals. The second pass needs the
// totals of the whole loop, hence the stored walks.
void Plot::get_loop_points(int loop, int count, Evaluator&) {
    TRACE("Plot::get_loop_points");
    PlotBase* pb = plotbase;
    PlotMesh* m = pb ? pb->pmesh : nullptr;
    Domain* domain =
        m && m->domain ? m->domain : (pb && pb->refmesh ? pb->refmesh->domain : nullptr);
    if (!m || !domain || loop < 1 || loop > domain->loops.count || count < 1) return;
    const LVector& edges = domain->loops[loop]->edges;
    const DVector empty;
    const DVector& v = values.count >= 1 ? values[1] : empty;
    const double size =
        std::hypot(m->bounds.xmax - m->bounds.xmin, m->bounds.ymax - m->bounds.ymin);
    // Joint positions are matched to nodes within a millionth of the mesh's diagonal, or 1e-6 if
    // the mesh has no extent.
    const double tolerance = 1e-6 * (size > 0 ? size : 1);
    LVector work;
    std::vector<EdgeWalk> walks;
    double total_length = 0, total_flux = 0;
    for (int q = 1; q <= edges.length; ++q) {
        // Loop entries carry a sign; it is dropped, so each edge is walked from its joint j1 to
        // its joint j2.
        const int e = std::abs(edges[q]);
        if (e < 1 || e > domain->edges.count) continue;
        EdgeWalk w;
        w.edge = domain->edges[e];
        // An edge's own joint list takes precedence over the domain's.
        const JointList* joints = w.edge->joints ? w.edge->joints : domain->edges.joints;
        if (!joints) continue;
        const int start = node_at(*m, (*joints)[w.edge->j1]->position, e, tolerance, work);
        const int end = node_at(*m, (*joints)[w.edge->j2]->position, e, tolerance, work);
        int node = start, previous = 0;
        double length = 0, flux = 0;
        // A start joint without a matching node gives an empty walk. If the end joint has none,
        // the walk goes on until no further side is found.
        while (node != 0 && node != end) {
            const int side = m->boundary_side_at_node(node, e, work, previous);
            if (side <= 0) break;
            int a = 0, b = 0;
            const int cell = m->side_cell_nodes(side, a, b);
            const int next = a == node ? b : a;
            const double dx = m->pos[next].x - m->pos[node].x, dy = m->pos[next].y - m->pos[node].y;
            const double step = std::hypot(dx, dy);
            // A side shorter than 1e-4 of the edge ends the walk; on an edge of length 10 that
            // means below 0.001.
            if (step < 1e-4 * w.edge->length) break;
            length += step;
            // Without flux spacing the sum stays 0 but is still stored, which keeps the two lists
            // in step.
            if (flux_spacing && cell > 0) flux += side_flux(*m, cell, v, dx, dy);
            w.length.push_back(length);
            w.flux.push_back(flux);
            node = next;
            previous = side;
        }
        total_length += length;
        total_flux += flux;
        walks.push_back(std::move(w));
    }
    auto place = [this](Edge& edge, double s) {
        // The seed is taken from the edge itself by arc length, so on a curved edge it need not
        // lie on the straight mesh side.
        DPoint2 p{0, 0};
        edge.point_at(s, p);
        at_points.push(DPoint3{p.x, p.y, 0});
    };
    // If flux spacing is wanted but the loop carries no flux, control goes on to the spacing by
    // length below.
    if (flux_spacing && total_flux > 0) {
        const double step = total_flux / count;
        for (const EdgeWalk& w : walks) {
            const double f = w.flux.back();
            // With a total of 10 and 5 seeds the step is 2; an edge carrying 6 gets k = 2 and a
            // first position of 1, so its seeds sit at flux 1, 3 and 5. The cast cuts towards
            // zero, so an edge with a tiny share still gets one seed, at half its flux.
            const int k = static_cast<int>(f / total_flux * count - 0.5);
            if (k < 0) continue;
            const double first = (f - k * step) / 2;
            for (int i = 0; i <= k; ++i) place(*w.edge, length_at_flux(w, first + i * step));
        }
        return;
    }
    if (total_length <= 0) return;
    const double step = total_length / count;
    for (const EdgeWalk& w : walks) {
        const double L = w.length.back();
        // An edge shorter than one step gets a single seed in its middle, so it is not left bare.
        if (step > L) {
            place(*w.edge, L / 2);
            continue;
        }
        // The outer seeds keep a tenth of a step away from the joints. With a step of 2 and L = 6
        // they lie at 0.2 and 5.8; c is 2 and the interval 5.6 / 3, which adds seeds near 2.07 and
        // 3.93.
        const double e = 0.1 * step;
        place(*w.edge, e);
        const int c = static_cast<int>(std::floor((L - 2 * e) / step));
        if (c > 1) {
            const double interval = (L - 2 * e) / (c + 1);
            for (int i = 1; i <= c; ++i) place(*w.edge, e + i * interval);
        }
        place(*w.edge, L - e);
    }
}
