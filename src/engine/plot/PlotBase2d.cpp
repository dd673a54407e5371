// The plot mesh of a two-dimensional problem: the marked part of the
// computation mesh, refined to the plot's point density, linearised,
// trimmed to the window and split on material interfaces; displaced and
// mapped plot coordinates. The 3-D and line builders are declared here too.
#include <algorithm>
#include <cmath>

#include "control/PDEData.h"
#include "expr/Evaluator.h"
#include "expr/Tree.h"
#include "expr/TreeVector.h"
#include "mesh/Basis.h"
#include "mesh/MeshEntities.h"
#include "meshgen/CoreRefine.h"
#include "plot/Plot.h"
#include "plot/PlotBase.h"
#include "plot/PlotMesh.h"
#include "runtime/ErrorEntries.h"
#include "runtime/ParseError.h"
#include "runtime/TraceStack.h"

namespace {

void service(const PlotBase* pb) {
    if (pb->pdelink != nullptr && *pb->pdelink != nullptr) (*pb->pdelink)->service();
}

bool in_box(const DRect2& b, const DPoint3& p) {
    return b.xmin <= p.x && p.x <= b.xmax && b.ymin <= p.y && p.y <= b.ymax;
}

}  // namespace

// Order matters here. The copy takes what map_2dplot_cells marked, so the marks must be current,
// and the feature loop reads the neighbour links as they stand before replicate2 splits the mesh.
void PlotBase::pmesh_from_cmesh(PlotBase* pb, CoreMesh& cmesh, Evaluator& ev) {
    TRACE("PlotBase::pmesh_from_cmesh");
    map_2dplot_cells(pb, cmesh, ev);
    delete pb->pmesh;
    pb->pmesh = copy_pmesh(pb, cmesh, false);
    pb->splittable = 1;
    PlotMesh& m = *pb->pmesh;
    if (pb->npointx > 0) {
        const double w = pb->keepbox.xmax - pb->keepbox.xmin;
        const double h = pb->keepbox.ymax - pb->keepbox.ymin;
        // The target length is the geometric mean of the window's sides over the points wanted,
        // scaled by the cell order because linearize works on these cells afterwards. Order 2, a 4
        // by 9 window and 60 points give 2 * 6 / 60 = 0.2.
        refine_2d_plotmesh(pb, m, cmesh.order * std::sqrt(w * h) / pb->npointx);
    }
    if (cmesh.basis != nullptr) m.linearize(*cmesh.basis);
    if (pb->zoomed || pb->framezoom) m.trimbox(pb->keepbox);
    m.mesh_compress();
    // Sides with an id inside one material are features: drawn as lines,
    // not as material borders.
    if (m.validsides) {
        for (int c = 1; c <= m.ncells; ++c) {
            if (!(m.cellflags[c] & CellFlags::LIVE)) continue;
            for (int k = 1; k <= 3; ++k) {
                // Without a neighbour b is not positive, so outer borders do not become features.
                // A shared side is reached from both of its cells, and setting the bit twice does
                // no harm.
                const int s = m.sidix(c, k), b = m.nabor(c, k);
                if (s > 0 && m.sbdid[s] > 0 && b > 0 && m.cellmat[b] == m.cellmat[c]) {
                    m.sideflags[s] |= SideFlags::FEATURE;
                }
            }
        }
    }
    m.replicate2(*pb);
    service(pb);
}

// The mark sets must already have been sized for this mesh by clear_marks. Zero indices are
// skipped, and legs are left out: the cut builder marks those itself.
void PlotBase::include_cell(PlotBase* pb, const CoreMesh& cmesh, int c) {
    pb->cellmarks.set(c);
    for (int k = 1; k <= cmesh.dim + 1; ++k) {
        const int n = cmesh.nodix(c, k);
        if (n > 0) pb->nodemarks.set(n);
        if (cmesh.validsides) {
            const int s = cmesh.sidix(c, k);
            if (s > 0) pb->sidemarks.set(s);
        }
    }
}

void PlotBase::clear_marks(PlotBase* pb, const CoreMesh& cmesh, bool legs) {
    pb->nodemarks.resize(cmesh.nnodes, cmesh.nnodes);
    pb->nodemarks.clear_all();
    pb->cellmarks.resize(cmesh.ncells, cmesh.ncells);
    pb->cellmarks.clear_all();
    pb->sidemarks.resize(cmesh.nsides, cmesh.nsides);
    pb->sidemarks.clear_all();
    // With legs false, legmarks keeps its former size and content, so a two-dimensional pass must
    // not read it.
    if (!legs) return;
    pb->legmarks.resize(cmesh.nlegs, cmesh.nlegs);
    pb->legmarks.clear_all();
}

void PlotBase::include_box(PlotBase* pb, CoreMesh& cmesh, Locator& locator, int32_t* corners,
                           double x0, double y0, double x1, double y1) {
    // Slot 0 is padding, so that corner k lands in corners[k] for 1 to 4. The caller's array needs
    // five entries, and entry 0 is left alone.
    const DPoint3 at[5] = {{0, 0, 0}, {x0, y0, 0}, {x1, y0, 0}, {x1, y1, 0}, {x0, y1, 0}};
    for (int k = 1; k <= 4; ++k) {
        const int c = cmesh.finder.find_cell(locator, at[k], false, 0, 0.001);
        if (c > 0) include_cell(pb, cmesh, c);
        corners[k] = c;
    }
}

void PlotBase::map_2dplot_cells(PlotBase* pb, CoreMesh& cmesh, Evaluator& ev) {
    TRACE("PlotBase::map_2dplot_cells");
    clear_marks(pb, cmesh, false);
    auto live = [&cmesh](int c) { return (cmesh.cellflags[c] & CellFlags::LIVE) != 0; };
    // A region list takes precedence over the window: whole regions are marked even when zoomed,
    // and pmesh_from_cmesh trims them afterwards.
    if (pb->OnRegion.length > 0) {
        for (int c = 1; c <= cmesh.ncells; ++c) {
            if (live(c) && pb->OnRegion.find(cmesh.cellreg[c]) > 0) include_cell(pb, cmesh, c);
            if ((c & 4095) == 0) service(pb);
        }
    } else if (!pb->zoomed && !pb->framezoom) {
        for (int c = 1; c <= cmesh.ncells; ++c) {
            if (live(c)) include_cell(pb, cmesh, c);
            if ((c & 4095) == 0) service(pb);
        }
    } else {
        const treeVECTOR2D* exprs =
            pb->gridmapped && pb->ownerplot != nullptr ? &pb->ownerplot->region_exprs : nullptr;
        for (int c = 1; c <= cmesh.ncells; ++c) {
            if ((c & 4095) == 0) service(pb);
            if (!live(c)) continue;
            // For a triangle, k from 0 to 2 tests the corners and k = 3 one further point from
            // map_point. One hit keeps the cell.
            for (int k = 0; k <= cmesh.dim + 1; ++k) {
                DPoint3 p = k <= cmesh.dim ? cmesh.pos[cmesh.nodix(c, k + 1)]
                                           : cmesh.map_point(c, ev.element);
                if (exprs != nullptr) p = gridmap(pb, DPoint2{p.x, p.y}, c, *exprs, ev);
                if (in_box(pb->keepbox, p)) {
                    include_cell(pb, cmesh, c);
                    break;
                }
            }
        }
        // A window smaller than a cell may hold none of the tested points. The cells under its
        // four corners are therefore looked up and marked too, which needs the finder built first.
        cmesh.finder.build_finder(cmesh, "map_2dplot_cells");
        ev.bind_mesh(cmesh);
        const DRect2& b = pb->keepbox;
        include_box(pb, cmesh, ev.element.locator, pb->ccorners, b.xmin, b.ymin, b.xmax, b.ymax);
    }
    service(pb);
}

void PlotBase::refine_2d_plotmesh(PlotBase* pb, PlotMesh& m, double size) {
    TRACE("PlotBase::refine_2d_plotmesh");
    // This is the area of a right triangle with two legs of length size: 0.2 gives 0.02.
    const double limit = size * size / 2;
    for (int pass = 1; pass <= 10; ++pass) {
        // The count is frozen for the pass, so cells added by splitting wait for the next one. A
        // refused split is not counted, and a pass without a successful one ends the loop.
        const int cells = m.ncells;
        int split = 0;
        for (int c = 1; c <= cells; ++c) {
            if ((c & 4095) == 0) service(pb);
            if (!(m.cellflags[c] & CellFlags::LIVE)) continue;
            const DPoint3 &a = m.pos[m.nodix(c, 1)], &b = m.pos[m.nodix(c, 2)],
                          &d = m.pos[m.nodix(c, 3)];
            if (DPoint3::triangle_area(a, b, d) <= limit) continue;
            if (CoreRefine::split_cell(m, c) >= 0) ++split;
        }
        if (split == 0) break;
    }
}

void PlotBase::deform_plot_mesh(PlotBase* pb, CoreMesh& cmesh, Evaluator& ev) {
    TRACE("PlotBase::deform_plot_mesh");
    PlotMesh* m = pb->pmesh;
    if (m == nullptr) return;
    PDEData* p = pb->pdelink != nullptr ? *pb->pdelink : nullptr;
    if (p != nullptr) {
        const int mode = pb->ownerplot != nullptr ? pb->ownerplot->mode : 0;
        SolutionSet* set = p->current_solution;
        // A mode from 1 to size - 1 picks its own set. Slot 0 is not used, and other values fall
        // back to the current solution.
        if (mode > 0 && mode < static_cast<int>(p->mode_solutions.size())) {
            set = p->mode_solutions[mode];
        }
        ev.set_solution(set, p->current_time);
    }
    DRect2 box;
    box.clear();
    const DRect3& z = pb->zoombox;
    BitVector visited("deform_plot_mesh", ev.owner);
    visited.create(m->nnodes, m->nnodes);
    for (int c = 1; c <= m->ncells; ++c) {
        const int r = m->REFCELL[c];
        if (r == 0) Exec_Error("Invalid Plot Cell Map");
        cmesh.load_element(ev.element, r);
        for (int k = 1; k <= m->nvert; ++k) {
            const int n = m->nodix(c, k);
            // Cells share nodes. A second visit would take the displaced position as the old one
            // and upset the window test below.
            if (n <= 0 || visited.test(n)) continue;
            ev.locator->localize(m->REFPOS[n]);
            const DPoint3 old = m->pos[n];
            m->pos[n].x = ev.eval_root(pb->gonxtree);
            m->pos[n].y = ev.eval_root(pb->gonytree);
            // The old position is tested and the new one collected, so the window follows the
            // nodes it held. If those at x = 0.2 and 0.9 move to 0.3 and 1.4, the new range is 0.3
            // to 1.4.
            if (z.xmin <= old.x && old.x <= z.xmax && z.ymin <= old.y && old.y <= z.ymax) {
                box.include(DPoint2{m->pos[n].x, m->pos[n].y});
            }
            visited.set(n);
        }
    }
    // With no node in the old window there is nothing to frame: keep it.
    if (box.xmin > box.xmax) return;
    // The loop read the old window through z, so zoombox may change only now. Its zmin and zmax
    // are left alone.
    pb->zoombox.xmin = box.xmin;
    pb->zoombox.ymin = box.ymin;
    pb->zoombox.xmax = box.xmax;
    pb->zoombox.ymax = box.ymax;
    pb->keepbox = box;
}

// The plot point is lifted back with unproject and located in the element, and the two expressions
// of that element's region are evaluated there. Without a refmesh, ev must already hold the right
// element.
DPoint3 PlotBase::gridmap(PlotBase* pb, const DPoint2& p, int cell, const treeVECTOR2D& exprs,
                          Evaluator& ev) {
    pb->thread_index = static_cast<int16_t>(ev.owner);
    if (pb->refmesh != nullptr) pb->refmesh->load_element(ev.element, cell);
    ev.locator->localize(unproject(pb, p));
    const int region = ev.element.region;
    auto tree_of = [&exprs, region](int k) -> const Tree* {
        // A missing component or a region outside 1 to row.count gives a null tree, which skips
        // the type check below.
        if (k > exprs.count) return nullptr;
        const treeVECTOR& row = exprs[k];
        return region >= 1 && region <= row.count ? row.items[region] : nullptr;
    };
    double v[2] = {0, 0};
    for (int k = 1; k <= 2; ++k) {
        const Tree* t = tree_of(k);
        if (t != nullptr && t->valclass != ValueClass::Scalar) {
            Parse_Error(t->where, "Invalid Plot Data");
        }
        v[k - 1] = ev.eval_root(t);
    }
    return DPoint3{v[0], v[1], 0};
}


