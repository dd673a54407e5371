// ELEVATION plots: values along a line, polyline or boundary path drawn
// against arc length, with the path marked on a small outline of the
// domain; the curves' integrals along the path and of sampled series.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "containers/BVector.h"
#include "containers/DVector2.h"
#include "control/PDEData.h"
#include "domain/DrawingTarget.h"
#include "expr/Evaluator.h"
#include "mesh/CoreMesh.h"
#include "mesh/MeshEvaluation.h"
#include "plot/Plot.h"
#include "plot/PlotBase.h"
#include "plot/PlotMesh.h"
#include "runtime/TraceStack.h"

// Draws values sampled along a path as curves against arc length, and integrates them along it on
// request. A data array goes straight to array_plot; otherwise the 1D plot mesh is validated and
// build_lineout_data fills curves, one row per expression and one column per path node.
// Integration, drawing and printing read that matrix, so they must follow it. elevation first has
// lineout_labeling draw the outline and decide whether the path is closed, then sets up the axes
// and calls show_lineout for the curves.
void ElevationPlot::do_plot(bool keep, Evaluator& ev, Evaluator& second) {
    TRACE("ElevationPlot::do_plot");
    plot_setup(keep, ev, second);
    PDEData* p = problem_data();
    if (array_data) {
        write_print_file([&](FILE* f) {
            print_header(f, region_exprs.count);
            array_plot(work_range, ev, f);
        });
        show_plot(keep, ev);
        if (p != nullptr) p->test_interrupt();
        return;
    }
    CoreMesh* cmesh = computation_mesh(p);
    // The null tests come first because cmesh is dereferenced for the validation. A failure leaves
    // an empty plot and skips show_plot.
    if (cmesh == nullptr || plotbase == nullptr ||
        !PlotBase::validate_1d_plotmesh(plotbase, *cmesh, ev)) {
        if (!file_only && drawing != nullptr) empty_plot(*drawing);
        if (p != nullptr) p->test_interrupt();
        return;
    }
    curves.Resize_rows(region_exprs.count, plotbase->pmesh->nnodes);
    integrals.resize(region_exprs.count, region_exprs.count);
    if (!PlotBase::build_lineout_data(plotbase, *cmesh, curves, work_range, region_exprs, ev,
                                      second)) {
        if (drawing != nullptr) plot_crash(*drawing);
        return;
    }
    if (integrate) integrate_1dplot(integrals, curves);
    if (!file_only && drawing != nullptr) elevation(work_range, curves);
    show_plot(keep, ev);
    if (print) print_lineout(curves, integrals);
    if (p != nullptr) p->test_interrupt();
}

void Plot::elevation(PlotRange& r, const DVector2& data) {
    TRACE("Plot::elevation");
    if (drawing == nullptr || plotbase == nullptr) return;
    DrawingTarget& D = *drawing;
    PlotBase& pb = *plotbase;
    // Must run before the vertex loop below: it sets pb.closed, which picks the last label.
    lineout_labeling(pb);
    ranger(r, 0);
    const DRect2 box{pb.fitbox.xmin, r.level_min, pb.fitbox.xmax, r.level_max};
    D.select_list(1);
    check_logs(2, box.xmin, r.level_min, 0);
    D.set_plot_map_margin(box, log_axes & 3, false);
    const double baseline = D.data_window().ymin;
    D.axes(pb.axlabel.c_str(), titles.count >= 1 ? titles[1].c_str() : "");
    label_spots.resize(0, label_spots.limit);
    PlotBase::show_lineout(&pb, D, data, label_spots, notags != 0, r.level_min, baseline);
    // The path's vertices along the x axis.
    D.txcolor(D.fixed_color(FixedColor::red), 0);
    D.txcenter(0.5, 0);
    const LVector& v = pb.breaknodes2;
    const bool log_x = (D.log_flags() & 1) != 0;
    for (int k = 1; k <= v.length; ++k) {
        // The last vertex of a closed path lies on the first and shares its label: five break
        // nodes are marked 1, 2, 3, 4, 1 when closed and 1 to 5 when open.
        const char c = k < v.length || !pb.closed ? DrawingTarget::digit36_char(k) : '1';
        const char text[2] = {c, 0};
        D.text(DPoint2{PlotBase::plot_spot(&pb, v[k], log_x), baseline}, text);
    }
}

// Draws the outline and path first, then replaces the window with a grid of text rows for the
// titles and the value legend. pb.closed keeps its old value if the drawing or either mesh is
// missing.
void Plot::lineout_labeling(PlotBase& pb) {
    TRACE("Plot::lineout_labeling");
    PDEData* p = problem_data();
    if (drawing == nullptr || pb.refmesh == nullptr || pb.pmesh == nullptr) return;
    DrawingTarget& D = *drawing;
    CoreMesh& mesh = *pb.refmesh;
    D.select_list(2);
    D.title_font(0);
    const char* x = p != nullptr ? coordinate_name(*p, 1) : "";
    const char* y = p != nullptr ? coordinate_name(*p, 2) : "";
    const char* z = p != nullptr ? coordinate_name(*p, 3) : "";
    mesh.draw_outline(D, view, x, y, z);
    const LVector& v = pb.breaknodes2;
    const PlotMesh& m = *pb.pmesh;
    // The path counts as closed when its ends lie within a thousandth of the domain's diagonal,
    // ignoring z. A 3 by 4 domain has diagonal 5, so ends 0.004 apart close it and ends 0.006
    // apart do not.
    if (v.length >= 2) {
        const DPoint3 &a = m.REFPOS[v[1]], &b = m.REFPOS[v[v.length]];
        const DRect3& box = mesh.bounds;
        const double diagonal = std::hypot(box.xmax - box.xmin, box.ymax - box.ymin);
        pb.closed = std::hypot(a.x - b.x, a.y - b.y) < 0.001 * diagonal;
    } else {
        pb.closed = 0;
    }
    D.txcolor(D.fixed_color(FixedColor::red), 0);
    D.txcenter(0.5, 0.5);
    D.pencolor(D.fixed_color(FixedColor::blue));
    for (int k = 1; k <= v.length; ++k) {
        const DPoint3& at = m.REFPOS[v[k]];
        const char c = k < v.length || !pb.closed ? DrawingTarget::digit36_char(k) : '1';
        const char text[2] = {c, 0};
        D.text(DPoint2{at.x, at.y}, text);
        if (k < v.length && pb.onloop == 0) {
            const DPoint3& next = m.REFPOS[v[k + 1]];
            D.line_xy(at.x, at.y, next.x, next.y);
        }
    }
    // The titles and one coloured line per value.
    const int L = static_cast<int>(style.title_size);
    // One unit of height is one text row. With title_size 24, two titles land on rows 22 and 21,
    // row 20 stays blank and the first value goes on row 19.
    D.set_window(DRect2{0, 0, 20, static_cast<double>(L)}, false);
    D.txcenter(0, 0);
    D.txcolor(style.text_color, 0);
    double row = L - 2;
    for (int i = 1; i <= titles.count; ++i, row -= 1) {
        D.text(DPoint2{1, row}, titles[i].c_str());
    }
    row -= 1;
    for (int j = 1; j <= expr_count; ++j, row -= 1) {
        char text[256];
        std::snprintf(text, sizeof text, "%c: %s", DrawingTarget::digit36_char(j),
                      j <= expr_names.count ? expr_names[j].c_str() : "");
        D.txcolor(D.level_color(j, expr_count), 0);
        D.text(DPoint2{1, row}, text);
    }
}

void Plot::integrate_1dplot(DVector& out, const DVector2& data) {
    TRACE("Plot::integrate_1dplot");
    // Sized before the early return, so the caller gets one entry per curve even without a mesh.
    out.resize(data.count, data.count);
    if (plotbase == nullptr || plotbase->pmesh == nullptr) return;
    PlotMesh& m = *plotbase->pmesh;
    const PDEData* p = problem_data();
    const int system = p != nullptr ? p->metric.system : 0;
    DVector weights, none;
    if ((system == 5 || system == 6) && surface_integral) {
        weights.resize(m.nnodes, m.nnodes);
        for (int n = 1; n <= m.nnodes; ++n) {
            // The weight is the circumference of the circle the node sweeps. A node at r = 0.5
            // weighs 2 * pi * 0.5, about 3.14.
            const double r = system == 5 ? m.REFPOS[n].y : m.REFPOS[n].x;
            weights[n] = 2 * std::numbers::pi * r;
        }
    }
    for (int k = 1; k <= data.count; ++k) out[k] = m.integrate(data[k], weights);
}

// Simpson's rule for uneven spacing: each pair of intervals gets the parabola through its three
// points, integrated exactly. For x = 0, 1, 3 and y = 0, 1, 9, s = 1, c = 1 and s1 = 0, so the sum
// is 27 / 3 = 9, the integral of x squared. Neighbouring x values must differ, since the steps are
// divisors.
double Plot::simpsint(const DVector& x, const DVector& y) {
    const int n = std::min(x.length, y.length);
    double sum = 0;
    if (n < 2) return 0;
    int i = 1;
    for (; i + 2 <= n; i += 2) {
        const double h1 = x[i + 1] - x[i], h2 = x[i + 2] - x[i + 1], W = h1 + h2;
        const double s = (y[i + 1] - y[i]) / h1;
        const double c = ((y[i + 2] - y[i]) / W - s) / h2;
        const double s1 = s - h1 * c;
        sum += s1 * W * W / 2 + c * W * W * W / 3 + y[i] * W;
    }
    // An even number of points leaves one interval over, which gets the trapezoid rule; with two
    // points it is the whole result.
    if (i + 1 == n) sum += (y[i] + y[i + 1]) / 2 * (x[i + 1] - x[i]);
    return sum;
}

void PlotBase::show_lineout(PlotBase* pb, DrawingTarget& D, const DVector2& data,
                            DPoint2Vector& labels, bool notags, double low, double marky) {
    TRACE("PlotBase::show_lineout");
    PlotMesh* m = pb->pmesh;
    if (m == nullptr) return;
    const int n = m->nnodes;
    pb->nodework.resize(n, n);
    for (int k = 1; k <= n; ++k) pb->nodework[k] = plot_spot(pb, k, false);
    D.clipwin(D.data_window());
    const bool log_y = (D.log_flags() & 2) != 0;
    BVector mask;
    mask = m->endmarks;
    if (mask.length < n) {
        // Nodes the builder did not mark are interior ones.
        const int old = mask.length;
        mask.resize(n, n);
        for (int k = old + 1; k <= n; ++k) mask[k] = 1;
    }
    DVector values;
    for (int k = 1; k <= data.count; ++k) {
        const int colour = D.level_color(k, data.count);
        D.pencolor(colour);
        D.txcolor(colour, 0);
        const char tag[2] = {notags ? '\0' : DrawingTarget::digit36_char(k), 0};
        values = data[k];
        // A log axis cannot show zero or negative samples, so anything under low is raised to it:
        // with low = 0.01, a sample of -3 is drawn at 0.01.
        if (log_y) {
            for (int j = 1; j <= values.length; ++j) values[j] = std::max(values[j], low);
        }
        D.curve_segments(pb->nodework, values, labels, tag, mask);
    }
    // The clip is lifted before the carets, which elevation places on the window's lower edge.
    D.unclip();
    D.txcolor(D.fixed_color(FixedColor::black), 0);
    const bool log_x = (D.log_flags() & 1) != 0;
    for (int k = 1; k <= pb->breaknodes.length; ++k) {
        D.text(DPoint2{plot_spot(pb, pb->breaknodes[k], log_x), marky}, "^");
    }
}
