// Deciding whether a plot base's plot mesh is still valid and rebuilding it
// from the current computation mesh, on the calling thread or one base per
// worker; keeping evaluation points off a cylindrical axis.
#include <algorithm>
#include <cmath>

#include "control/PDEData.h"
#include "host/Progress.h"
#include "domain/Domain.h"
#include "expr/Evaluator.h"
#include "expr/EvaluatorHooks.h"
#include "mesh/MeshEntities.h"
#include "plot/DoPlot.h"
#include "plot/Plot.h"
#include "plot/PlotBase.h"
#include "plot/PlotMesh.h"
#include "runtime/ErrorEntries.h"
#include "runtime/FaultGuard.h"
#include "runtime/Log.h"
#include "runtime/ParseError.h"
#include "runtime/RTException.h"
#include "runtime/ThreadContext.h"
#include "runtime/TraceStack.h"

namespace {

// Both levels of the link can be empty: pdelink itself may be null, and so may the pointer it
// leads to. Callers therefore test the result before using it.
PDEData* problem_of(const PlotBase* pb) {
    return pb->pdelink != nullptr ? *pb->pdelink : nullptr;
}

/// The domain's box, else the mesh's own.
DRect3 domain_box(CoreMesh& cmesh) {
    if (cmesh.domain != nullptr) {
        const DBounds& b = cmesh.domain->tolerance.bounds;
        return DRect3{b.min.x, b.min.y, b.min.z, b.max.x, b.max.y, b.max.z};
    }
    cmesh.node_bounds();
    return cmesh.bounds;
}

void progress_step(const PlotBase* pb) {
    if (PDEData* p = problem_of(pb)) Progress::increment(p->page_links[4], 1);
}

}  // namespace

// The domain's fuzz wins when it is positive. Otherwise the tolerance is a millionth of the
// longest side of the mesh's box, so a box of 200 by 50 gives 2e-4. A box of zero or non-finite
// size, or no mesh at all, falls back to an absolute 1e-6.
double PlotBase::axis_tolerance(const PlotBase* pb) {
    const CoreMesh* m = pb->refmesh;
    if (m != nullptr && m->domain != nullptr && m->domain->tolerance.fuzz > 0) {
        return m->domain->tolerance.fuzz;
    }
    if (m == nullptr) return 1e-6;
    const DRect3& b = m->bounds;
    const double size = std::max({b.xmax - b.xmin, b.ymax - b.ymin, b.zmax - b.zmin});
    return size > 0 && std::isfinite(size) ? 1e-6 * size : 1e-6;
}

// A base whose pvalid is set returns at once, so callers may ask as often as they like. Otherwise
// the old mesh is dropped, the window is settled, and the mesher matching the dimension and the
// kind of base fills pmesh. A false return means that no node was produced.
bool PlotBase::validate_plotmesh(PlotBase* pb, CoreMesh& cmesh, Evaluator& ev) {
    TRACE("PlotBase::validate_plotmesh");
    if (pb->pvalid) return true;
    // A matrix plot gets its mesh from build_matrixgrid while its values are sampled, so nothing
    // is derived from the computation mesh here.
    if (pb->matrixgrid) return true;
    delete pb->pmesh;
    // The null pointer matters later: if the guarded body ends before a mesher has run, the test
    // on pmesh below sees that there is no mesh.
    pb->pmesh = nullptr;
    const bool built = Platform::fault_guard("PlotBase::validate_plotmesh", [&]() -> bool {
        pb->refmesh = &cmesh;
        // A mesh without problem data leaves an earlier link in place.
        if (cmesh.pdedata != nullptr) pb->pdelink = cmesh.pdedata;
        if (pb->oncutplane) infer_cutplane(pb, ev);
        // The order sets the precedence of the window: an explicit frame, then the full grid, then
        // a ZOOM that is not zoomfit, then the box projected on the cut plane. If none applies,
        // zoombox keeps its former value.
        if (pb->framed) {
            pb->zoombox = pb->framebox;
            const DRect3 d = domain_box(cmesh);
            const DRect3& f = pb->framebox;
            // The x-y diagonals are compared. A frame of 3 by 4 (diagonal 5) on a domain of 6 by 8
            // (diagonal 10) counts as zoomed in, while a frame of equal size does not.
            pb->framezoom = std::hypot(f.xmin - f.xmax, f.ymin - f.ymax) <
                            std::hypot(d.xmax - d.xmin, d.ymax - d.ymin);
        } else if (pb->fullgrid) {
            pb->zoombox = domain_box(cmesh);
        } else if (pb->zoomed && !pb->zoomfit) {
            get_zoombox(pb, ev);
        } else if (pb->oncutplane) {
            project_box(pb, cmesh);
        }
        pb->fitbox.clear();
        const DRect3& z = pb->zoombox;
        const double w = z.xmax - z.xmin, h = z.ymax - z.ymin;
        // The window is widened by 5 percent of its size on each side: 0..10 by 0..4 becomes
        // -0.5..10.5 by -0.2..4.2.
        pb->keepbox =
            DRect2{z.xmin - 0.05 * w, z.ymin - 0.05 * h, z.xmax + 0.05 * w, z.ymax + 0.05 * h};
        switch (cmesh.dim) {
            case 2:
                pmesh_from_cmesh(pb, cmesh, ev);
                if (pb->gonxtree) deform_plot_mesh(pb, cmesh, ev);
                break;
            case 3:
                if (pb->oncutplane) {
                    pmesh_from_cut(pb, cmesh, ev);
                } else if (pb->onsurface < 1) {
                    Exec_Error("no plot surface selector");
                } else {
                    pmesh_from_surface(pb, cmesh, ev);
                }
                if (pb->gonxtree) deform_plot_mesh(pb, cmesh, ev);
                break;
            case 1:
                Parse_Error(pb->plotloc, "This Plot Form is not supported in 1D");
            default:
                break;
        }
        return true;
    });
    (void)built;
    // Success is judged by the mesh itself and not by the guard's result. The progress count
    // advances on this path too, so a base without a mesh still counts as handled.
    if (pb->pmesh == nullptr || pb->pmesh->nnodes == 0) {
        pb->pvalid = 0;
        progress_step(pb);
        return false;
    }
    pb->pvalid = 1;
    const PDEData* p = problem_of(pb);
    // This has to follow the meshing, because it edits the REFPOS entries of the finished plot
    // mesh.
    if (p != nullptr && p->metric.family == 2) off_axis2(pb, p->metric.system);
    try {
        fix_labels(pb);
    } catch (const RTException& e) {
        // An exception may carry no message text; an empty string then goes to the two formatted
        // writes. The exception is passed on after it has been reported.
        const char* text = e.message.get() ? e.message.get() : "";
        if (FILE* out = current_context()->out) {
            std::fprintf(out, "ValidatePlotMesh catches Exception\n%s\n", text);
        }
        Log::write_current("ValidatePlotMesh catches Exception\n%s\n", text);
        throw;
    }
    PlotMesh& m = *pb->pmesh;
    // The fit box was cleared before meshing, so it now encloses just the nodes of the new mesh.
    // Node numbers start at 1.
    for (int n = 1; n <= m.nnodes; ++n) pb->fitbox.include(DPoint2{m.pos[n].x, m.pos[n].y});
    if (pb->vectors) vector_plot_mesh(pb, ev);
    progress_step(pb);
    return true;
}

// Builds the line that an elevation-type plot is drawn along. The end points are settled first,
// then one of three tracers makes the mesh, and the axis label follows from axistag. The thread
// index is refreshed even when the mesh is still valid.
bool PlotBase::validate_1d_plotmesh(PlotBase* pb, CoreMesh& cmesh, Evaluator& ev) {
    TRACE("PlotBase::validate_1d_plotmesh");
    pb->thread_index = static_cast<int16_t>(ev.owner);
    if (pb->pvalid) return true;
    delete pb->pmesh;
    pb->pmesh = nullptr;
    pb->fitbox.clear();
    const PDEData* p = problem_of(pb);
    // The problem's dimension decides; the mesh's own is asked only when no problem is linked.
    const bool one_d = (p != nullptr ? p->dimension : cmesh.dim) == 1;
    double xlo = 1e300, xhi = -1e300;
    for (int n = 1; n <= cmesh.nnodes; ++n) {
        // Nodes without the LIVE flag must not stretch the extent of the line.
        if (!(cmesh.nodeflags[n] & NodeFlags::LIVE)) continue;
        xlo = std::min(xlo, cmesh.pos[n].x);
        xhi = std::max(xhi, cmesh.pos[n].x);
    }
    if (!pb->fromto) {
        if (one_d) {
            pb->epoint1.x = xlo;
            pb->epoint2.x = xhi;
            pb->edir = DPoint3{1, 0, 0};
        }
    } else {
        fromtopoints(pb, ev);
        if (one_d) {
            // The requested line is cut back to the live extent: -1 to 5 on a mesh covering 0 to 3
            // becomes 0 to 3.
            pb->epoint1.x = std::max(pb->epoint1.x, xlo);
            pb->epoint2.x = std::min(pb->epoint2.x, xhi);
        }
    }
    if (one_d) {
        const DPoint3 &a = pb->epoint1, &b = pb->epoint2;
        // The length is taken after the clipping above, so it belongs to the line as drawn.
        pb->eleng = std::sqrt((b.x - a.x) * (b.x - a.x) + (b.y - a.y) * (b.y - a.y) +
                              (b.z - a.z) * (b.z - a.z));
        // Only the x range is known at this point; the box has no height because no values have
        // been sampled yet.
        pb->fitbox = DRect2{a.x, 0, b.x, 0};
        pb->zoombox = DRect3{a.x, 0, 0, b.x, 0, 0};
        pb->axistag = 1;
    }
    pb->refmesh = &cmesh;
    if (pb->onloop == 0) {
        if (pb->gridmapped) {
            plotgrid_1d(pb, cmesh, ev);
        } else {
            skewer_cells_overlay(pb, cmesh, ev);
        }
    } else {
        trace_loop(pb, cmesh, ev);
    }
    // One node makes no segment, so a line needs at least two to be drawable.
    pb->pvalid = pb->pmesh != nullptr && pb->pmesh->nnodes >= 2;
    if (!pb->pvalid) return false;
    if (p != nullptr && p->metric.family == 2) off_axis1(pb);
    const BStringVector* names = p != nullptr ? &p->coordinate_list : nullptr;
    auto name = [names](int k) { return names && k <= names->count ? (*names)[k].c_str() : ""; };
    // Tags 1 to 3 select the coordinate name of that number, or an empty label if the list is
    // shorter. Tag 8 keeps the label already set, and other tags mean distance along the path.
    switch (pb->axistag) {
        case 1:
        case 2:
        case 3:
            pb->axlabel.assign(name(pb->axistag));
            break;
        case 8:
            break;
        default:
            pb->axlabel.assign("Distance");
    }
    progress_step(pb);
    return pb->pvalid;
}

// Only REFPOS, where expressions are evaluated, is moved; the drawn positions stay. Codes 5 and 6
// clamp one coordinate from below, so with r0 = 1e-6 a value of -0.2 becomes 1e-6. Codes 7 and 8
// treat two coordinates and lift just those within r0 of zero, so -0.2 stays and -5e-7 becomes
// 1e-6.
void PlotBase::off_axis2(PlotBase* pb, int code) {
    PlotMesh* m = pb->pmesh;
    if (m == nullptr) return;
    const double r0 = PlotBase::axis_tolerance(pb);
    for (int n = 1; n <= m->nnodes; ++n) {
        DPoint3& r = m->REFPOS[n];
        switch (code) {
            case 5:
                r.y = std::max(r.y, r0);
                break;
            case 6:
                r.x = std::max(r.x, r0);
                break;
            case 7:
                if (std::fabs(r.y) < r0) r.y = r0;
                if (std::fabs(r.z) < r0) r.z = r0;
                break;
            case 8:
                if (std::fabs(r.x) < r0) r.x = r0;
                if (std::fabs(r.z) < r0) r.z = r0;
                break;
            default:
                return;
        }
    }
}

// Line plots are adjusted for codes 5 and 6 alone; under other codes their REFPOS stays untouched.
void PlotBase::off_axis1(PlotBase* pb) {
    PlotMesh* m = pb->pmesh;
    const PDEData* p = problem_of(pb);
    if (m == nullptr || p == nullptr) return;
    const int code = p->metric.system;
    if (code != 5 && code != 6) return;
    off_axis2(pb, code);
}

// Worker body for the inclusive, 1-based range first..last of mesh_list_bases, whose entries are
// in turn indices into plot_bases. It returns 0 on each path, so the outcome for a base is read
// from its pvalid.
int DoPlot::plotbasethread(void* record, int32_t first, int32_t last, int32_t, int16_t thread) {
    TRACE("DoPlot::plotbasethread");
    auto* problem = static_cast<PDEData*>(record);
    if (problem == nullptr || problem->mesh == nullptr) return 0;
    const ElementMesh& em = problem->mesh->element_mesh();
    auto* cmesh = dynamic_cast<CoreMesh*>(const_cast<ElementMesh*>(&em));
    if (cmesh == nullptr) return 0;
    // One evaluator, bound to this thread number and to the current solution and time, serves the
    // whole range.
    BorrowedEvaluator held(em, problem->current_solution, thread, problem->current_time);
    Evaluator* ev = held.get();
    {
        for (int i = first; i <= last; ++i) {
            if (i < 1 || i > problem->mesh_list_bases.length) continue;
            PlotBase* pb = problem->plot_bases[problem->mesh_list_bases[i]];
            if (pb == nullptr) continue;
            pb->thread_index = thread;
            const auto& lists = problem->mesh_list_plots;
            // Slot i is read directly from a zero-based vector, so i must be below its size: four
            // slots serve bases 1 to 3. A base without a plot gets a null owner rather than a
            // stale one.
            pb->ownerplot = i < static_cast<int>(lists.size()) && !lists[i].empty()
                                ? problem->plot_list[lists[i].front()]
                                : nullptr;
            // Kind 2 takes the two-dimensional route. Other kinds, and bases beyond the end of the
            // kind list, are treated as line plots.
            if (i <= problem->mesh_list_kinds.length && problem->mesh_list_kinds[i] == 2) {
                PlotBase::validate_plotmesh(pb, *cmesh, *ev);
            } else {
                PlotBase::validate_1d_plotmesh(pb, *cmesh, *ev);
            }
        }
    }
    held.release();
    return 0;
}
