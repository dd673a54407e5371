// SURFACE plots (a height field drawn from the view point) and GLSURFACE
// plots (the same field as OpenGL triangles for a rotatable pane).
#include <algorithm>
#include <cmath>
#include <vector>

#include "containers/LPointVector.h"
#include "containers/SPointVector.h"
#include "host/Dialog.h"
#include "host/GlobalData.h"
#include "control/PDEData.h"
#include "domain/DrawingTarget.h"
#include "expr/Evaluator.h"
#include "mesh/CoreMesh.h"
#include "plot/FaceScene.h"
#include "plot/Plot.h"
#include "plot/PlotBase.h"
#include "plot/PlotMesh.h"
#include "runtime/Log.h"
#include "runtime/RTException.h"
#include "runtime/TraceStack.h"

namespace {

void poll(PDEData* p) {
    if (p) p->test_interrupt();
}

/// Samples row 1 and draws a SURFACE or GLSURFACE page.
void draw_height_field(Plot& plot, bool keep, Evaluator& ev, Evaluator& second, bool gl) {
    if (!plot.open_2d_plot(keep, ev, second)) return;
    PlotBase* pb = plot.plotbase;
    PDEData* p = plot.problem_data();
    // At least one value vector is made, so values[1] and integrals[1] exist even for a plot
    // without expressions.
    const int n = plot.expr_count > 0 ? plot.expr_count : 1;
    plot.values.Resize(n, n);
    plot.integrals.resize(n, -1);
    // The tests run in order, so region_exprs[1] is read only when there is one. A plot that
    // cannot be sampled shows the crash page and skips integration, drawing and printing.
    const bool sampled =
        plot.region_exprs.count >= 1 &&
        PlotBase::build_contour_data(pb, plot.values[1], plot.range, plot.region_exprs[1], ev,
                                     plot.localized, false);
    if (!sampled) {
        if (plot.drawing) plot.plot_crash(*plot.drawing);
        return;
    }
    plot.frame_data_box();
    if (plot.integrate) plot.integrals[1] = plot.integrate_2dplot(plot.values[1], pb->surfweight);
    if (!plot.file_only) {
        // Levels given by the script go in with count 0, which surface_levels takes as the sign to
        // keep them. Otherwise work_levels is passed to be filled for the wanted number of
        // contours.
        const bool explicit_levels = plot.levels.length > 0;
        DVector& lv = explicit_levels ? plot.levels : plot.work_levels;
        const int count = explicit_levels ? 0 : plot.contours;
        if (gl) {
            plot.glsurface_plot(lv, count);
        } else {
            plot.surface_plot(lv, count);
        }
        plot.plot_labels(true, ev);
        if (plot.drawing) {
            if (!gl) {
                plot.drawing->set_menu_enabled(true);
                plot.drawing->set_pane_flag(5);
            }
            plot.drawing->swap_redraw();
        }
        if (keep) plot.check_bmp();
    }
    // Printing does not depend on file_only, so a plot that draws nothing still writes its data.
    if (plot.print && !plot.trace) plot.print_2dplot(plot.data_box, plot.values, 1, ev);
    poll(p);
}

}  // namespace

void SurfacePlot::do_plot(bool keep, Evaluator& ev, Evaluator& second) {
    TRACE("SurfacePlot::do_plot");
    draw_height_field(*this, keep, ev, second, false);
}

void GLSurfacePlot::do_plot(bool keep, Evaluator& ev, Evaluator& second) {
    TRACE("GLSurfacePlot::do_plot");
    draw_height_field(*this, keep, ev, second, true);
}

// Redraws the page for a changed view from the values, range and data box kept from the last
// do_plot; nothing is sampled again. Kinds other than the two surface kinds get a dialog instead
// of a drawing.
void Plot::redo_plot(DrawingPane* pane) {
    TRACE("Plot::redo_plot");
    if (!drawing) return;
    DrawingTarget& D = *drawing;
    D.connect_pane(pane);
    D.select_list(1);
    PDEData* p = problem_data();
    if (kind != PlotKinds::mesh_surface && kind != PlotKinds::surface) {
        const char* job = p ? p->run_host().job_name() : nullptr;
        const char* script = job ? job : (p ? p->title.c_str() : "");
        Dialog::pause_quit(nullptr, script, "illegal rotation request");
    } else {
        // A runtime error while redrawing ends here: it is logged and shown, and the pane is still
        // refreshed below.
        try {
            if (kind == PlotKinds::mesh_surface) {
                if (face_scene) {
                    DBounds& b = face_scene->box;
                    D.set_3d_box(DRect3{b.min.x, b.min.y, b.min.z, b.max.x, b.max.y, b.max.z}, 0,
                                 1.1);
                    face_scene->draw(D, view, true);
                }
                BString v;
                view_string(v, view);
                // The view text is added to the titles just for the legend and taken off again
                // below, so repeated rotations do not pile up lines. surface_plot does the same.
                titles.append(v.c_str());
                D.select_list(2);
                const DVector none;
                D.level_legend(none, false, false, false, titles, 0, 0, 0);
                titles.resize(titles.count - 1, titles.limit);
            } else {
                const bool explicit_levels = levels.length > 0;
                surface_plot(explicit_levels ? levels : work_levels,
                             explicit_levels ? 0 : contours);
            }
        } catch (const RTException& e) {
            const char* message = e.message.get() ? e.message.get() : "";
            Log::write_current_flush("Redo_Plot Runtime Exception: %s\n", message);
            Dialog::askok(nullptr, "Redo_Plot", message);
        }
    }
    D.swap_data_redraw();
}

// Settles the contour levels and draws the legend into display list 2. It leaves that list
// selected, so callers have to go back to list 1 before drawing the surface.
void Plot::surface_levels(DVector& lv, int count) {
    DrawingTarget& D = *drawing;
    const int m = ranger(range, count);
    D.select_list(2);
    // Given levels are copied to work_levels, which is emptied first, so lv has to be another
    // vector in this case.
    if (count < 1) {
        work_levels.resize(0, -1);
        for (int k = 1; k <= lv.length; ++k) work_levels.push(lv[k]);
        if (lv.length > 0) {
            // The first and last levels become the ends of the range, which expects the levels in
            // ascending order.
            range.level_min = lv[1];
            range.level_max = lv[lv.length];
        }
        fixed_range = 1;
        if (!mesh) {
            D.level_legend(work_levels, true, (log_axes & 4) != 0, true, titles, range.data_min,
                           range.data_max, 0);
        }
    } else if (mesh) {
        work_levels.resize(0, -1);
        // The mesh drawing is not coloured by level, so the legend is drawn while work_levels is
        // still empty; the ticks are made after it.
        D.level_legend(work_levels, true, true, false, titles, range.data_min, range.data_max, 0);
        D.linear_ticks(2, work_levels, false, fixed_range, range.level_min, range.level_max);
    } else if (log_axes & 4) {
        lv.resize(0, -1);
        D.log_ticks(m, lv, true, range.level_min, range.level_max);
        D.level_legend(lv, true, true, true, titles, range.data_min, range.data_max, 0);
    } else {
        lv.resize(0, -1);
        D.linear_ticks(m, lv, true, fixed_range, range.level_min, range.level_max);
        D.level_legend(lv, true, false, true, titles, range.data_min, range.data_max, 0);
    }
}

// The order matters: ranger comes before the level range is read, the bounds are complete before
// the view is resolved against them, and the 3D box is set before the surface is projected.
void Plot::surface_plot(DVector& lv, int count) {
    TRACE("Plot::surface_plot");
    if (!drawing || !plotbase) return;
    DrawingTarget& D = *drawing;
    ranger(range, count);
    bounds.reset();
    bounds.add_box(DPoint3{data_box[0], data_box[1], range.level_min},
                   DPoint3{data_box[2], data_box[3], range.level_max});
    bounds.update();
    view.resolve(bounds);
    D.select_list(1);
    const DRect3 box{data_box[0], data_box[1], range.level_min,
                     data_box[2], data_box[3], range.level_max};
    D.set_3d_box(box, log_axes, 1.1);
    BString v;
    view_string(v, view);
    titles.append(v.c_str());
    surface_levels(lv, count);
    titles.resize(titles.count - 1, titles.limit);
    // surface_levels left list 2 selected; the surface belongs in list 1.
    D.select_list(1);
    // With given levels, surface_levels has put its copy in work_levels; otherwise it filled lv.
    const DVector& shown = count < 1 ? work_levels : lv;
    const DVector none;
    show_surface(values.count >= 1 ? values[1] : none, shown, range);
}

// Draws the live cells from back to front, so near cells paint over far ones and no depth buffer
// is needed. Nodes are projected once into arrays indexed by node number, with entry 0 unused, and
// the cells then look up their corners there.
void Plot::show_surface(const DVector& v, const DVector& lv, PlotRange& r) {
    TRACE("Plot::show_surface");
    DrawingTarget& D = *drawing;
    PlotBase* pb = plotbase;
    PlotMesh* m = pb ? pb->pmesh : nullptr;
    if (!m) return;
    const bool timed = process_switches().timing.load(std::memory_order_relaxed);
    const int32_t start = timed ? GlobalData::timer_ms(0) : 0;
    // The view and window have to be set before the eye is asked for and points are projected.
    D.set_view(view);
    D.set_window(D.data_window(), true);
    const bool logz = (log_axes & 4) != 0;
    const int flags = D.log_flags();
    const DPoint3 eye = D.view_eye();
    std::vector<DPoint2> projected(static_cast<size_t>(m->nnodes) + 1, DPoint2{0, 0});
    std::vector<double> distance(static_cast<size_t>(m->nnodes) + 1, 0);
    for (int n = 1; n <= m->nnodes; ++n) {
        DPoint3 q{m->pos[n].x, m->pos[n].y, n <= v.length ? v[n] : 0};
        // On a log axis a coordinate of 0 or less has no logarithm and stays as it is.
        if ((flags & 1) && q.x > 0) q.x = std::log(q.x);
        if ((flags & 2) && q.y > 0) q.y = std::log(q.y);
        // Values under the lowest level are raised to it before the logarithm: with level_min 0.1,
        // a value of -3 is drawn at log(0.1).
        if (logz) q.z = std::log(std::max(r.level_min, q.z));
        double depth = 0;
        projected[static_cast<size_t>(n)] = D.project3(q, depth);
        const double dx = q.x - eye.x, dy = q.y - eye.y;
        // The squared horizontal distance sorts the same way as the distance itself, so no root is
        // taken. Height plays no part in the order.
        distance[static_cast<size_t>(n)] = dx * dx + dy * dy;
    }
    // Each cell lies as near as its nearest corner; the farthest is drawn first.
    DVector keys;
    LVector cells;
    for (int c = 1; c <= m->ncells; ++c) {
        if (!(m->cellflags[c] & CellFlags::LIVE)) continue;
        double d = 1e300;
        for (int k = 1; k <= 3; ++k) d = std::min(d, distance[static_cast<size_t>(m->nodix(c, k))]);
        cells.push(c);
        // keys and cells grow together, so an index from the sort names the cell. Negation puts
        // the farthest first: distances 4 and 9 give -4 and -9, and -9 sorts ahead.
        keys.push(-d);
    }
    LVector order;
    keys.sort_index(order);
    const char* value_name = titles.count >= 1 ? titles[1].c_str() : "";
    // The axes box is drawn before the cells, so the surface covers what lies behind it.
    D.box3_axes(pb->axlabel.c_str(), pb->aylabel.c_str(), value_name);
    const int white = D.fixed_color(FixedColor::white), black = D.fixed_color(FixedColor::black);
    const int gray90 = D.fixed_color(FixedColor::gray90),
              gray60 = D.fixed_color(FixedColor::gray60);
    for (int i = 1; i <= order.length; ++i) {
        const int c = cells[order[i]];
        const int a = m->nodix(c, 1), b = m->nodix(c, 2), e = m->nodix(c, 3);
        const DPoint2 &pa = projected[static_cast<size_t>(a)],
                      &pb2 = projected[static_cast<size_t>(b)],
                      &pc = projected[static_cast<size_t>(e)];
        if (mesh) {
            // Twice the signed area of the projected triangle. Corners (0,0), (1,0), (0,1) give 1,
            // a positive turn; swapping two corners gives -1. The sign tells which face of the
            // surface is seen, and the two faces get different greys.
            const double turn = (pb2.x - pa.x) * (pc.y - pa.y) - (pc.x - pa.x) * (pb2.y - pa.y);
            if (turn > 0) {
                D.triangle_fill(pa, pb2, pc, white, black, 7);
            } else {
                D.triangle_fill(pa, pb2, pc, gray90, gray60, 7);
            }
        } else {
            auto at = [&](int n) { return n <= v.length ? v[n] : 0.0; };
            // The fill compares the raw node values with the levels, even when the height was
            // drawn as a logarithm.
            D.contour_fill(pa, pb2, pc, lv, fixed_range != 0, at(a), at(b), at(e));
        }
    }
    if (timed) {
        Log::write_current_flush("Timing: SHOW_SURFACE = %d ms\n", GlobalData::timer_ms(start));
    }
}

void Plot::glsurface_plot(DVector& lv, int count) {
    TRACE("Plot::glsurface_plot");
    if (!drawing || !plotbase) return;
    DrawingTarget& D = *drawing;
    PlotMesh* m = plotbase->pmesh;
    ranger(range, count);
    const double height = data_box[3] - data_box[1], width = data_box[2] - data_box[0];
    // Heights are divided by f so that the level range becomes as tall as the longer side of the
    // data box. A box of 2 by 4 with levels from 0 to 100 gives f = 25 and heights from 0 to 4.
    double f = (range.level_max - range.level_min) / std::max(height, width);
    // A flat range gives 0 and an empty box gives infinity or NaN; heights then stay unscaled.
    if (!(f > 0) || !std::isfinite(f)) f = 1;
    bounds.reset();
    bounds.add_box(DPoint3{data_box[0], data_box[1], range.level_min / f},
                   DPoint3{data_box[2], data_box[3], range.level_max / f});
    bounds.update();
    surface_levels(lv, count);
    const DVector& shown = count < 1 ? work_levels : lv;
    D.select_list(1);
    DRect3 box{bounds.min.x, bounds.min.y, bounds.min.z, bounds.max.x, bounds.max.y, bounds.max.z};
    SPoint4Vector vertices;
    LPoint3Vector triangles;
    if (!mesh && m && values.count >= 1) {
        const DVector& v = values[1];
        const int L = std::max(shown.length, 1);
        const double diff = range.level_max - range.level_min;
        // Per node the 1-based number of its vertex, or 0 while it has none. Cells that share a
        // node share its vertex, and nodes used by no live cell get none.
        std::vector<int> vertex(static_cast<size_t>(m->nnodes) + 1, 0);
        for (int c = 1; c <= m->ncells; ++c) {
            if (!(m->cellflags[c] & CellFlags::LIVE)) continue;
            int corner[3];
            for (int k = 0; k < 3; ++k) {
                const int n = m->nodix(c, k + 1);
                if (vertex[static_cast<size_t>(n)] == 0) {
                    const double value = n <= v.length ? v[n] : 0;
                    int level =
                        diff > 0
                            ? static_cast<int>(std::floor((value - range.level_min) * L / diff)) + 1
                            : 1;
                    level = std::max(1, std::min(L, level));
                    // The fourth number of a vertex carries its palette index.
                    vertices.push(SPoint4{static_cast<float>(m->pos[n].x),
                                          static_cast<float>(m->pos[n].y),
                                          static_cast<float>(value / f),
                                          static_cast<float>(D.level_color(level, L))});
                    vertex[static_cast<size_t>(n)] = vertices.length;
                }
                corner[k] = vertex[static_cast<size_t>(n)];
            }
            triangles.push(LPoint3{corner[0], corner[1], corner[2]});
        }
    }
    D.gl_boundbox(box);
    if (mesh) {
        const SPoint3Vector no_lines;
        D.gl_line_list(no_lines);
    } else {
        D.gl_cells(vertices, triangles);
    }
}
