// CONTOUR plots: the order of sampling, levels, legend, frame, painting and
// marks; the AT and loop seeds of field lines; the integral of a sample.
#include <cmath>
#include <cstdio>

#include "control/PDEData.h"
#include "domain/DrawingTarget.h"
#include "expr/Evaluator.h"
#include "expr/EvaluatorHooks.h"
#include "mesh/CoreMesh.h"
#include "plot/Plot.h"
#include "plot/PlotBase.h"
#include "plot/PlotMesh.h"
#include "runtime/ErrorEntries.h"
#include "runtime/ParseError.h"
#include "runtime/TraceStack.h"

namespace {

CoreMesh* computation_mesh(PDEData* p) {
    if (!p || !p->mesh) return nullptr;
    return const_cast<CoreMesh*>(dynamic_cast<const CoreMesh*>(&p->mesh->element_mesh()));
}

void poll(PDEData* p) {
    if (p) p->test_interrupt();
}

DRect2 rect_of(const double box[4]) {
    return DRect2{box[0], box[1], box[2], box[3]};
}

}  // namespace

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

void ContourPlot::do_plot(bool keep, Evaluator& ev, Evaluator& second) {
    TRACE("ContourPlot::do_plot");
    plot_setup(keep, ev, second);
    PlotBase* pb = plotbase;
    pb->ownerplot = this;
    PDEData* p = problem_data();
    CoreMesh* cmesh = computation_mesh(p);
    if (!cmesh || !PlotBase::validate_plotmesh(pb, *cmesh, ev)) {
        if (!file_only && drawing) empty_plot(*drawing);
        poll(p);
        return;
    }
    const int n = expr_count > 0 ? expr_count : 1;
    values.Resize(n, n);
    integrals.resize(n, -1);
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
        at_points.resize(0, -1);
        if (at_exprs.count > 0) get_atpoints(ev);
        if (pb->onloop > 0) {
            if (fieldlines == 0) fieldlines = contours;
            get_loop_points(pb->onloop, fieldlines, ev);
        }
    }
    const DRect2 whole{pb->zoombox.xmin, pb->zoombox.ymin, pb->zoombox.xmax, pb->zoombox.ymax};
    const DRect2 box = use_part_box ? pb->fitbox : whole;
    data_box[0] = box.xmin;
    data_box[1] = box.ymin;
    data_box[2] = box.xmax;
    data_box[3] = box.ymax;
    if (integrate) {
        integrals[1] = integrate_2dplot(values[1], pb->surfweight);
        if (expr_count > 1) integrals[2] = integrate_2dplot(values[2], pb->surfweight);
    }
    if (!file_only) {
        const bool explicit_levels = levels.length > 0;
        DVector& level_vector = explicit_levels ? levels : work_levels;
        const int count = explicit_levels ? 0 : contours;
        contour_plot(data_box, range, values[1], level_vector, count, expr_count - 1, ev);
        if (expr_count > 1) add_contour_plot(data_box, work_range, values[2], level_vector, count);
        plot_labels(true, ev);
        if (drawing) drawing->swap_redraw();
        if (keep) check_bmp();
    }
    if (print && !trace) print_2dplot(data_box, values, expr_count, ev);
    poll(p);
}

void Plot::contour_plot(const double box[4], PlotRange& r, const DVector& v, DVector& lv, int count,
                        int legend_style, Evaluator& ev) {
    TRACE("Plot::contour_plot");
    if (!drawing) return;
    DrawingTarget& D = *drawing;
    PlotBase* pb = plotbase;
    const uint8_t entry_logs = log_axes;
    FILE* trace_file = nullptr;
    if (trace) {
        trace_file = get_print_file(draw_count);
        if (trace_file) print_header(trace_file, 1);
    }
    label_spots.resize(0, -1);
    if (count > 0) {
        lv.resize(0, -1);
        const int m = ranger(r, count);
        check_logs(3, box[0], box[1], r.level_min);
        if (log_axes & 4) {
            D.log_ticks(m, lv, painted, r.level_min, r.level_max);
        } else {
            D.linear_ticks(m, lv, painted, fixed_range, r.level_min, r.level_max);
        }
    } else if (lv.length > 0) {
        r.level_min = lv[1];
        r.level_max = lv[lv.length];
        fixed_range = 1;
    }
    D.select_list(2);
    check_logs(3, box[0], box[1], r.level_min);
    if (!fieldlines_only) {
        D.level_legend(lv, minmax, (log_axes & 4) != 0, painted, titles, r.data_min, r.data_max,
                       painted ? 0 : legend_style);
    }
    D.select_list(1);
    D.plot_frame(rect_of(box), log_axes & 3, !free_aspect, pb->axlabel.text, pb->aylabel.text);
    DRect2 clip;
    scale_box(clip, rect_of(box), 1.01);
    D.clipwin(clip);
    const int labelnum = notags ? -1 : (expr_count > 1 ? 1 : 0);
    if (!fieldlines_only) {
        if (painted) {
            PlotBase::paint_contours(pb, D, v, lv, fixed_range);
        } else {
            PlotBase::show_contours(pb, D, v, lv, label_spots, labelnum, trace_file);
        }
        if (minmax) {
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
    if (trace_file) std::fclose(trace_file);
}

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
    D.set_window(D.frame_window(), true);
    D.clipwin(rect_of(box));
    PlotBase::show_contours(plotbase, D, v, lv, label_spots, notags ? -1 : 2, nullptr);
    D.unclip();
}

double Plot::integrate_2dplot(const DVector& v, const DVector& weights) {
    PlotBase* pb = plotbase;
    PlotMesh* m = pb ? pb->pmesh : nullptr;
    if (!m) return 0;
    PDEData* p = problem_data();
    const int system = p ? p->metric.system : 0;
    if ((system == 5 || system == 6) && surface_integral) {
        DVector w(m->nnodes);
        for (int n = 1; n <= m->nnodes; ++n) {
            w[n] = 2 * M_PI * (system == 5 ? m->REFPOS[n].y : m->REFPOS[n].x);
        }
        return m->integrate(v, w);
    }
    const bool cut3d = p && p->dimension == 3 && pb->oncutplane;
    if (!cut3d) {
        DVector none;
        return m->integrate(v, none);
    }
    return m->integrate(v, weights);
}

void Plot::get_loop_points(int, int, Evaluator&) {
    uncle("Plot::get_loop_points not built");
}
