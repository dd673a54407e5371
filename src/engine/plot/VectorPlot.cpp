// VECTOR plots: arrows of a plane vector at the sample points of a 2-D plot
// geometry, coloured by magnitude in level bands.
#include <algorithm>
#include <cmath>
#include <vector>

#include "control/PDEData.h"
#include "domain/DrawingTarget.h"
#include "expr/Evaluator.h"
#include "expr/EvaluatorHooks.h"
#include "mesh/CoreMesh.h"
#include "plot/Plot.h"
#include "plot/PlotBase.h"
#include "plot/PlotMesh.h"
#include "runtime/TraceStack.h"

namespace {

void poll(PDEData* p) {
    if (p) p->test_interrupt();
}

}  // namespace

// Control runs from open_2d_plot, which may give no mesh, through build_vector_data, which fills
// arrows and work_range, to vector_plot. print_vectorplot reads the same arrows, so it must follow
// the build; it stands outside the file_only test and runs in either case.
void VectorPlot::do_plot(bool keep, Evaluator& ev, Evaluator& second) {
    TRACE("VectorPlot::do_plot");
    CoreMesh* cmesh = open_2d_plot(keep, ev, second);
    if (!cmesh) return;
    PlotBase* pb = plotbase;
    PDEData* p = problem_data();
    frame_data_box();
    static const treeVECTOR no_trees;
    // Lists here count from 1. The static empty list gives the reference something that outlives
    // this statement when there are no region expressions.
    const treeVECTOR& trees = region_exprs.count >= 1 ? region_exprs[1] : no_trees;
    PlotBase::build_vector_data(pb, *cmesh, arrows, work_range, trees, ev);
    if (!file_only) {
        vector_plot(data_box, work_range, arrows, work_levels, contours, ev);
        plot_labels(true, ev);
        if (drawing) drawing->swap_redraw();
        if (keep) check_bmp();
    }
    if (print && !trace) print_vectorplot(data_box, arrows, ev);
    poll(p);
}

void Plot::vector_plot(const double box[4], PlotRange& r, const DPoint2Vector& vectors, DVector& lv,
                       int count, Evaluator& ev) {
    TRACE("Plot::vector_plot");
    if (!drawing) return;
    DrawingTarget& D = *drawing;
    PlotBase* pb = plotbase;
    PlotMesh* m = pb ? pb->pmesh : nullptr;
    if (!m) return;
    PDEData* p = problem_data();
    // The interpolation runs on the plot mesh, whose nodes carry the vectors;
    // the evaluator goes back to the computation mesh afterwards.
    ev.bind_mesh(*m);
    // Restoring the binding in a destructor covers every way out, an exception from a drawing call
    // included.
    struct Rebind {
        Evaluator& ev;
        PDEData* p;
        ~Rebind() {
            if (p && p->mesh) ev.bind_mesh(p->mesh->element_mesh());
        }
    } rebind{ev, p};
    Locator& locator = ev.element.locator;
    const int points = pb->arrowpoints.length;
    // Slot 0 is unused. A point without a valid cell keeps its zero vector, which the drawing loop
    // then drops.
    std::vector<DPoint2> at(static_cast<size_t>(points) + 1, DPoint2{0, 0});
    // The largest value starts just above zero, so without a fixed range hi is a positive divisor
    // even when all vectors are zero.
    double smallest = 1e300, largest = 1e-300;
    for (int i = 1; i <= points; ++i) {
        const int cell = i <= pb->arrowcells.length ? pb->arrowcells[i] : 0;
        if (cell <= 0 || cell > m->ncells) continue;
        m->load_element(ev.element, cell);
        const DPoint3& q = pb->arrowpoints[i];
        locator.localize(q);
        DPoint2 v{0, 0};
        locator.interpolate_points(v, vectors);
        at[static_cast<size_t>(i)] = v;
        const double mag = std::hypot(v.x, v.y);
        smallest = std::min(smallest, mag);
        largest = std::max(largest, mag);
        if ((i & 4095) == 0 && p) p->service();
    }
    if (fixed_range) {
        smallest = r.level_min;
        largest = r.level_max;
    }
    // The colour scale spans at least 1 % of the largest magnitude, so equal
    // arrows still get a scale and the top band.
    const double lo = std::min(smallest, largest - std::max(0.01 * largest, largest - smallest));
    const double hi = largest;
    lv.resize(0, -1);
    D.linear_ticks(std::max(count, 1), lv, true, false, lo, hi);
    const int bands = std::max(lv.length, 1);
    double width = lv.length >= 2 ? lv[2] - lv[1] : (lv.length == 1 ? 1e-5 * lv[1] : hi - lo);
    if (!(width > 0)) width = hi - lo > 0 ? hi - lo : 1;

    D.select_list(1);
    const DRect2 frame{box[0], box[1], box[2], box[3]};
    D.plot_frame(frame, log_axes & 3, !pb->zoomed, pb->axlabel.text, pb->aylabel.text);
    D.clipwin(D.frame_window());
    const double spacing = std::min(pb->vxspace, pb->vyspace);
    const double reach = norm ? spacing : 2 * spacing;
    const DRect2 w = D.frame_window();
    const double ww = w.xmax - w.xmin, wh = w.ymax - w.ymin;
    // Weights for a window of unequal sides: 4 wide and 2 high gives ax = 0.5 and ay = 1.
    const double ax = ww > 0 ? std::min(1.0, wh / ww) : 1;
    const double ay = wh > 0 ? std::min(1.0, ww / wh) : 1;
    for (int i = 1; i <= points; ++i) {
        const DPoint3& q = pb->arrowpoints[i];
        if (q.x < box[0] || q.x > box[2] || q.y < box[1] || q.y > box[3]) continue;
        const DPoint2 v = at[static_cast<size_t>(i)];
        const double mag = std::hypot(v.x, v.y);
        if (fixed_range && (mag < lo || mag > hi)) continue;
        // A zero vector has no direction, and under norm its magnitude would be the divisor.
        if (mag == 0 || mag < lo) continue;
        // With lo = 1 and width = 0.5, a magnitude of 2.2 gives floor(2.4) + 1 = band 3. The clamp
        // keeps the largest magnitude in the top band.
        const int band =
            std::max(1, std::min(bands, static_cast<int>(std::floor((mag - lo) / width)) + 1));
        D.pencolor(D.level_color(band, bands));
        double length = reach;
        // Stretches the arrow by its window-weighted length: v = (3, 0) with ax = 0.5 gives scaled
        // = 1.5 and length = 2 * reach.
        if (pb->zoomed) {
            const double scaled = std::hypot(v.y * ay, v.x * ax);
            if (scaled > 0) length = reach * mag / scaled;
        }
        // Under norm the magnitude cancels out; otherwise length follows it: unzoomed, spacing
        // 0.1, hi 4 and mag 2 give 0.2 * 2 / 4 = 0.1.
        const double divisor = norm ? mag : hi;
        const double dx = v.x * length / divisor, dy = v.y * length / divisor;
        if (notips) {
            D.line_xy(q.x - dx / 2, q.y - dy / 2, q.x + dx / 2, q.y + dy / 2);
        } else {
            D.arrow_delta(DPoint2{q.x, q.y}, dx, dy, 0.333);
        }
    }
    PlotBase::show_boundary(pb, D);
    D.unclip();
    D.select_list(2);
    D.level_legend(lv, true, false, true, titles, lo, hi, 0);
    D.select_list(1);
}
