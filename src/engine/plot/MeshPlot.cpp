// GRID plots: the node count of a line mesh, the mesh of a 2-D plot
// geometry through mapped coordinates, the 3-D mesh views; and the view
// text of the rotatable plots.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "control/PDEData.h"
#include "domain/DrawingTarget.h"
#include "expr/Evaluator.h"
#include "mesh/CoreMesh.h"
#include "plot/DoPlot.h"
#include "plot/FaceScene.h"
#include "plot/Plot.h"
#include "plot/PlotBase.h"
#include "plot/PlotMesh.h"
#include "runtime/TraceStack.h"

namespace {

void poll(PDEData* p) {
    if (p) p->test_interrupt();
}

/// The region and material counts for the painted colours.
int count_of(const CoreMesh& m, bool by_region) {
    // Takes the highest number in use, not how many differ: live cells in regions 1 and 3 give 3.
    // Colours are picked by number, so the count has to reach the largest one.
    int n = 0;
    for (int c = 1; c <= m.ncells; ++c) {
        if (!(m.cellflags[c] & CellFlags::LIVE)) continue;
        n = std::max(n, by_region ? m.cellreg[c] : m.cellmat[c]);
    }
    return std::max(n, 1);
}

}  // namespace

void Plot::view_string(BString& text, const ViewPoint& view) {
    // The two subtractions from pi/2 cancel, so the text carries theta itself in degrees: theta =
    // pi/6 gives an elevation of pi/3 here and 30 in the text.
    const double elevation = M_PI / 2 - view.theta;
    BString x, y, a;
    x.format_double(5, false, false, view.eye_x);
    y.format_double(5, false, false, view.eye_y);
    a.format_double(5, false, false, (M_PI / 2 - elevation) * 180 / M_PI);
    text.assign("viewpoint(");
    text.append(x.c_str());
    text.append(",");
    text.append(y.c_str());
    text.append(",");
    text.append(a.c_str());
    text.append(")");
}

void MeshPlot::do_plot(bool keep, Evaluator& ev, Evaluator& second) {
    TRACE("MeshPlot::do_plot");
    if (kind == PlotKinds::mesh_mapped) {
        // open_2d_plot does its own plot_setup, so this kind returns before the call below, which
        // would set the plot up a second time. A null mesh means there is nothing to draw.
        if (open_2d_plot(keep, ev, second)) mapped_grid(keep, ev);
        return;
    }
    plot_setup(keep, ev, second);
    PlotBase* pb = plotbase;
    pb->ownerplot = this;
    PDEData* p = problem_data();
    CoreMesh* cmesh = computation_mesh(p);
    static const treeVECTOR no_trees;
    // Returns a reference, so the empty list given for an absent row has to be static; a local one
    // would be gone when the caller reads it.
    auto trees = [this](int i) -> const treeVECTOR& {
        return region_exprs.count >= i ? region_exprs[i] : no_trees;
    };
    // The labels come before the swap so that the page appears complete; picture files follow only
    // for a kept drawing.
    auto ending = [&] {
        plot_labels(true, ev);
        if (drawing) drawing->swap_redraw();
        if (keep) check_bmp();
    };
    switch (kind) {
        case PlotKinds::mesh_count: {
            if (cmesh && PlotBase::validate_1d_plotmesh(pb, *cmesh, ev)) {
                curves.Resize(1, 1);
                std::vector<Tree*> exprs;
                for (int r = 1; r <= trees(1).count; ++r) exprs.push_back(trees(1)[r]);
                DRect2 box{0, 0, 0, 0};
                PlotBase::build_meshplot1(pb, *cmesh, curves[1], box, exprs, ev);
                elevation(work_range, curves);
                ending();
            }
            break;
        }
        case PlotKinds::mesh_view: {
            // computation_mesh returns null when the problem is null, so a non-null cmesh also
            // guarantees that p can be dereferenced below.
            if (!cmesh || !drawing) break;
            DoPlot::show_3d_mesh(*cmesh, *drawing, p->default_view, &ev, p->PAINTGRID != 0, true,
                                 true, 0, 0, 0, 0, 1);
            drawing->set_menu_enabled(true);
            drawing->swap_redraw();
            break;
        }
        default: {  // the surface mesh of a 3-D problem
            if (!drawing) break;
            work_levels.resize(0, -1);
            const bool shown = cmesh && DoPlot::mesh_plot_surface(*cmesh, *drawing, *this, *pb,
                                                                  pb->axlabel.c_str(),
                                                                  pb->aylabel.c_str(), "Z", ev);
            // The message joins the labels on the one page shown below.
            if (!shown) empty_plot(*drawing, false);
            plot_labels(true, ev);
            BString v;
            view_string(v, view);
            // The viewpoint line is in titles only while this page and its pictures are produced;
            // the resize at the end takes it off again. Without that, each further drawing would
            // add one more line.
            titles.append(v.c_str());
            drawing->select_list(2);
            DVector none;
            drawing->level_legend(none, false, false, false, titles, 0, 0, 0);
            drawing->set_menu_enabled(true);
            drawing->swap_redraw();
            if (keep) check_bmp();
            titles.resize(titles.count - 1, titles.limit);
            break;
        }
    }
    poll(p);
}

void MeshPlot::mapped_grid(bool keep, Evaluator& ev) {
    PlotBase* pb = plotbase;
    static const treeVECTOR no_trees;
    auto trees = [this](int i) -> const treeVECTOR& {
        return region_exprs.count >= i ? region_exprs[i] : no_trees;
    };
    // Row 1 receives the mapped x of the plot nodes and row 2 the mapped y, from the first and
    // second expression lists.
    curves.Resize(2, 2);
    PlotBase::build_contour_data(pb, curves[1], work_range, trees(1), ev, false, false);
    PlotBase::build_contour_data(pb, curves[2], work_range2, trees(2), ev, false, false);
    if (!file_only) {
        data_box[0] = pb->zoombox.xmin;
        data_box[1] = pb->zoombox.ymin;
        data_box[2] = pb->zoombox.xmax;
        data_box[3] = pb->zoombox.ymax;
        mesh_plot(data_box, curves[1], curves[2], work_range, work_range2);
        plot_labels(true, ev);
        if (drawing) drawing->swap_redraw();
        if (keep) check_bmp();
    }
    poll(problem_data());
}

void Plot::mesh_plot(const double box[4], const DVector& mx, const DVector& my, PlotRange& rx,
                     PlotRange& ry) {
    TRACE("Plot::mesh_plot");
    if (!drawing) return;
    DrawingTarget& D = *drawing;
    PlotBase* pb = plotbase;
    PlotMesh* m = pb ? pb->pmesh : nullptr;
    if (!m) return;
    PDEData* p = problem_data();
    DRect2 frame{box[0], box[1], box[2], box[3]};
    // Unless zoomed, the frame follows the sampled coordinates, not the box passed in: mapping x
    // to 2x on a domain from 0 to 1 needs a frame from 0 to 2, which an unmapped box would cut in
    // half.
    if (!pb->zoomed) frame = DRect2{rx.data_min, ry.data_min, rx.data_max, ry.data_max};
    pb->plotbox = frame;
    D.select_list(2);
    DVector none;
    D.level_legend(none, false, false, false, titles, 0, 0, 0);
    D.select_list(1);
    // The mask keeps the x and y bits and drops the one for logarithmic values: log_axes 5 passes
    // 1.
    D.plot_frame(frame, log_axes & 3, !pb->zoomed, pb->axlabel.text, pb->aylabel.text);
    D.clipwin(frame);
    auto at = [&](int n) {
        return DPoint2{n <= mx.length ? mx[n] : m->pos[n].x, n <= my.length ? my[n] : m->pos[n].y};
    };
    const bool by_region = paint_regions != 0;
    if (painted) {
        // The larger of the mesh's own total and the highest number on a live cell, so that no
        // cell asks for a colour beyond the count: nregions 2 with a live cell in region 3 gives
        // 3.
        const int count = by_region ? std::max(m->nregions, count_of(*m, true))
                                    : std::max(m->nmaterials, count_of(*m, false));
        for (int c = 1; c <= m->ncells; ++c) {
            if (!(m->cellflags[c] & CellFlags::LIVE)) continue;
            const int colour = D.level_color(by_region ? m->cellreg[c] : m->cellmat[c], count);
            D.triangle_fill(at(m->nodix(c, 1)), at(m->nodix(c, 2)), at(m->nodix(c, 3)), colour,
                            colour, 0);
        }
    }
    D.pencolor(D.fixed_color(FixedColor::black));
    CoreMesh* cm = pb->refmesh;
    const int ccells = cm ? cm->ncells : 0;
    std::vector<DPoint3> sums(static_cast<size_t>(ccells) + 1, DPoint3{0, 0, 0});
    std::vector<int> counts(static_cast<size_t>(ccells) + 1, 0);
    // Local side k runs between the other two corners.
    static const int ends[4][2] = {{0, 0}, {2, 3}, {3, 1}, {1, 2}};
    for (int c = 1; c <= m->ncells; ++c) {
        if (!(m->cellflags[c] & CellFlags::LIVE)) continue;
        const int ref = c <= m->REFCELL.length ? m->REFCELL[c] : 0;
        if (labelcells && ref > 0 && ref <= ccells) {
            for (int k = 1; k <= 3; ++k) {
                const DPoint3& q = m->pos[m->nodix(c, k)];
                sums[static_cast<size_t>(ref)].x += q.x;
                sums[static_cast<size_t>(ref)].y += q.y;
                ++counts[static_cast<size_t>(ref)];
            }
        }
        for (int k = 1; k <= 3; ++k) {
            const int nb = m->nabor(c, k);
            const int other = nb > 0 ? nb : 0;
            bool drawn;
            if (nolines) {
                // With nolines just the outer boundary and the borders between materials stay,
                // plus region borders when colouring by region.
                drawn = other == 0 || (by_region && m->cellreg[other] != m->cellreg[c]) ||
                        m->cellmat[other] != m->cellmat[c];
            } else {
                // Plot cells that split one computational cell are not separated.
                const int oref = other > 0 && other <= m->REFCELL.length ? m->REFCELL[other] : 0;
                // If plot cells 7 and 8 both refer to cell 3, their common side is left out; if 8
                // refers to cell 4, it is drawn.
                drawn = other == 0 || oref != ref;
            }
            if (!drawn) continue;
            D.move(at(m->nodix(c, ends[k][0])));
            D.draw(at(m->nodix(c, ends[k][1])));
        }
        if ((c & 4095) == 0 && p) p->service();
    }
    if (labelnodes && cm && cm->dim == 2) {
        D.txcolor(D.fixed_color(FixedColor::black), 0);
        D.txcenter(0.5, 0.5);
        char number[24];
        for (int n = 1; n <= cm->nnodes; ++n) {
            // A node listed with no cells around it gets no number; one past the end of nodecells
            // is still labelled.
            if (cm->nodecells.count >= n && cm->nodecells[n].length == 0) continue;
            std::snprintf(number, sizeof number, "%d", n);
            D.text(DPoint2{cm->pos[n].x, cm->pos[n].y}, number);
        }
    }
    if (labelcells && cm) {
        D.txcolor(D.fixed_color(FixedColor::black), 0);
        D.txcenter(0.5, 0.5);
        char number[24];
        for (int c = 1; c <= ccells; ++c) {
            const int k = counts[static_cast<size_t>(c)];
            // k is 0 when no live plot cell refers to cell c; the test also prevents a division by
            // zero below.
            if (k == 0 || !(cm->cellflags[c] & CellFlags::LIVE)) continue;
            std::snprintf(number, sizeof number, "%d", c);
            const DPoint3& s = sums[static_cast<size_t>(c)];
            // The label sits at the mean of the summed corners: (0,0), (3,0) and (0,3) give s =
            // (3,3), k = 3 and the point (1,1). A cell split into two plot cells sums six corners,
            // so a corner in both weighs double.
            D.text(DPoint2{s.x / k, s.y / k}, number);
        }
    }
    D.unclip();
}
