// The straight lineout FROM p TO q: its set-up, the cells it crosses, the
// line plot mesh sampled along it (clipped to the domain, broken at holes and
// region interfaces), and the values evaluated at the nodes of any line plot
// mesh.
#include <algorithm>
#include <cmath>

#include "containers/DVector2.h"
#include "control/PDEData.h"
#include "domain/Domain.h"
#include "expr/Evaluator.h"
#include "expr/Tree.h"
#include "expr/TreeVector.h"
#include "mesh/MeshEntities.h"
#include "meshgen/CoreRefine.h"
#include "plot/Plot.h"
#include "plot/PlotBase.h"
#include "plot/PlotMesh.h"
#include "runtime/ErrorEntries.h"
#include "runtime/FaultGuard.h"
#include "runtime/ParseError.h"
#include "runtime/RTException.h"
#include "runtime/StopRequest.h"
#include "runtime/ThreadContext.h"
#include "runtime/TraceStack.h"
#include "toolkit/PointAlgebra.h"

using namespace point_algebra;

namespace {

PDEData* problem_of(const PlotBase* pb) {
    return pb->pdelink != nullptr ? *pb->pdelink : nullptr;
}

void service(const PlotBase* pb) {
    if (PDEData* p = problem_of(pb)) p->service();
}

/// A cell of the crossed mesh and its region; cell 0 and region 0 outside.
struct Lookup {
    int cell = 0;
    int region = 0;
};

/// Point searches in the crossed cells: the ring around a hint first, then
/// the finder, then every cell (the crossed cells are a thin strip, where a
/// walk may stop at its edge).
class CrossedSearch {
public:
    // The context is bound once, and all searches share its locator. The search keeps a reference,
    // so the crossed mesh must outlive it.
    explicit CrossedSearch(PlotMesh& crossed) : mesh_(crossed) { context_.bind_mesh(crossed); }

    // Returns the cell holding p with that cell's own region, or {0, 0}. Region 0 sets no limit on
    // the region searched. After a failure nearest() tells which cell came closest.
    Lookup find(const DPoint3& p, int region, double tol, int hint = 0) {
        Locator& loc = context_.locator;
        int c = 0;
        // The hint is only a shortcut: one that is out of range or names a dead cell is ignored,
        // and a ring search without success falls through to the finder.
        if (hint > 0 && hint <= mesh_.ncells && (mesh_.cellflags[hint] & CellFlags::LIVE)) {
            c = mesh_.ring_search(p, hint, loc, tol);
        }
        if (c <= 0) c = mesh_.finder.find_cell(loc, p, false, region, tol);
        if (c <= 0) {
            const int e = mesh_.finder.find_cell(loc, p, true, region, tol);
            // The search through all cells replaces the earlier result only when it finds the
            // point, or when the finder had no cell to name. A nearest cell from the finder is
            // otherwise kept.
            if (e > 0 || c == 0) c = e;
        }
        last_nearest_ = c < 0 ? -c : 0;
        if (c <= 0) return {};
        return {c, mesh_.cellreg[c]};
    }

    /// The nearest cell of the last failed search (0 none).
    int nearest() const { return last_nearest_; }

    /// The point of the cell nearest to p: its local coordinates clipped to
    /// the cell (straight geometry).
    DPoint3 nearest_point(int cell, const DPoint3& p) {
        // Sets negative weights to 0 and scales the rest back to sum 1. Weights 1.2, -0.3, 0.1
        // become 0.92, 0, 0.08. The point always lies in the cell, though it need not be the one
        // at the least distance. The call reloads the shared element context.
        Locator& loc = context_.locator;
        mesh_.load_element(context_, cell);
        loc.localize(p);
        double w[4] = {loc.P, loc.Q, loc.R, loc.S};
        const int nv = mesh_.nvert;
        double sum = 0;
        for (int k = 0; k < nv; ++k) {
            w[k] = std::max(w[k], 0.0);
            sum += w[k];
        }
        // Written as a negated test so that a sum that is not a number also ends at the first
        // corner.
        if (!(sum > 0)) return mesh_.pos[mesh_.nodix(cell, 1)];
        DPoint3 q{0, 0, 0};
        for (int k = 0; k < nv; ++k)
            q = add_scaled(q, w[k] / sum, mesh_.pos[mesh_.nodix(cell, k + 1)]);
        return q;
    }

    Locator& locator() { return context_.locator; }

private:
    PlotMesh& mesh_;
    ElementContext context_;
    int last_nearest_ = 0;
};

/// The foot of p on the segment a-b, clamped to its ends.
DPoint3 foot_on_segment(const DPoint3& a, const DPoint3& b, const DPoint3& p) {
    // Projects p on the line and limits the parameter to 0..1. For a = (0,0), b = (4,0), p = (6,1)
    // the parameter is 24 / 16 = 1.5, so the foot is b. A segment of no length gives a and avoids
    // the division by zero.
    const DPoint3 d = sub(b, a);
    const double dd = dot(d, d);
    if (!(dd > 0)) return a;
    const double t = std::clamp(dot(sub(p, a), d) / dd, 0.0, 1.0);
    return add_scaled(a, t, d);
}

/// The bisection for the place where the region changes between p_in (in
/// `region`) and p_out: midpoints at most 20 times, until the bracket is
/// 1e-6 of its first length. Returns whether it got there; t, the last
/// midpoint and its cell come back.
bool bracket(CrossedSearch& search, PlotMesh& crossed, double t_in, double t_out, int region,
             DPoint3 p_in, int cell_a, DPoint3 p_out, int cell_b, double& t, DPoint3& mid,
             int& cell) {
    (void)crossed;
    // Twenty halvings leave 1/1048576 of the first length, just under the bound of 1e-6; nineteen
    // would not be enough. The returned midpoint can lie on either side of the change, and its
    // cell can be 0.
    const double first = distance(p_in, p_out);
    const double bound = 1e-6 * first;
    // With region 0 as the target, p_in is the outside end and has no cell, so the hint comes from
    // the other end.
    int hint = region > 0 ? cell_a : cell_b;
    t = 0.5 * (t_in + t_out);
    mid = scaled(add(p_in, p_out), 0.5);
    cell = 0;
    for (int k = 1; k <= 20; ++k) {
        mid = scaled(add(p_in, p_out), 0.5);
        // The parameter and the point are halved together, so t always belongs to mid.
        t = 0.5 * (t_in + t_out);
        const Lookup l = search.find(mid, region, 1e-6, hint);
        // A midpoint outside the mesh keeps the last good hint.
        if (l.cell > 0) hint = l.cell;
        cell = l.cell;
        // The end that shares the midpoint's region moves up to it, so the change stays between
        // p_in and p_out.
        if (l.region == region) {
            p_in = mid;
            t_in = t;
        } else {
            p_out = mid;
            t_out = t;
        }
        if (distance(p_in, p_out) <= bound) return true;
    }
    return distance(p_in, p_out) <= bound;
}

/// Looks up a line-mesh node in the crossed mesh: its KMAP and RMAP.
void map_node(PlotMesh& line, int n, CrossedSearch& search, int region, int hint) {
    // A node outside the crossed cells gets 0 in both maps; overlay_1d and pull_boundaries_1d take
    // 0 as the mark of an outside end.
    const Lookup l = search.find(line.REFPOS[n], region, 1e-3, hint);
    line.KMAP[n] = l.cell;
    line.RMAP[n] = l.region;
}

}  // namespace

// Evaluates FROM and TO and derives all that the later steps read: length, unit direction, axis
// tag, and the planes whose common line is the lineout. It must run before cut_cell,
// elevation_project or overlay_1d use the base.
void PlotBase::fromtopoints(PlotBase* pb, Evaluator& ev) {
    TRACE("PlotBase::fromtopoints");
    const PDEData* p = problem_of(pb);
    int dim = p != nullptr ? p->dimension : 2;
    if (pb->refmesh != nullptr) dim = pb->refmesh->dim;
    dim = std::clamp(dim, 1, 3);
    ev.eval_point(pb->epoint1, pb->fromtree, dim);
    ev.eval_point(pb->epoint2, pb->totree, dim);
    const DPoint3 d = sub(pb->epoint2, pb->epoint1);
    pb->eleng = length(d);
    // Stops a lineout whose ends coincide, and one whose length is not a number, before the
    // division by the length.
    if (!(pb->eleng > 0)) Parse_Error(pb->plotloc, "ZERO Length Plot Axis");
    pb->edir = scaled(d, 1 / pb->eleng);
    const DPoint3& e = pb->edir;
    // A direction within about 18 degrees of an axis is plotted against that coordinate: (0.96,
    // 0.28) sets tag 1. For a direction such as (0.8, 0.6) the tag is left as it was.
    if (std::fabs(e.x) > 0.95) {
        pb->axistag = 1;
    } else if (std::fabs(e.y) > 0.95) {
        pb->axistag = 2;
    } else if (dim == 3 && std::fabs(e.z) > 0.95) {
        pb->axistag = 3;
    }
    const DPoint3& a = pb->epoint1;
    if (dim < 3) {
        // In the plane one line equation is enough. Direction (1,0) through (0,2) gives the
        // coefficients 0, -1, 0, 2, that is -y + 2 = 0. The first three are also the normal used
        // by build_lineout_data.
        pb->pcoef[1] = e.y;
        pb->pcoef[2] = -e.x;
        pb->pcoef[3] = 0;
        pb->pcoef[4] = -(e.y * a.x - e.x * a.y);
        return;
    }
    // A normal built from the two larger components of the direction; ties
    // drop x first, then y.
    const double ax = std::fabs(e.x), ay = std::fabs(e.y), az = std::fabs(e.z);
    DPoint3 n;
    // Leaving out the smallest component keeps its square at 1/3 or less, so the divisor c is at
    // least about 0.82 and the normal has unit length. Direction (0,0,1) gives the normal (0,1,0).
    if (ax <= ay && ax <= az) {
        const double c = std::sqrt(1 - e.x * e.x);
        n = DPoint3{0, e.z / c, -e.y / c};
    } else if (ay <= az) {
        const double c = std::sqrt(1 - e.y * e.y);
        n = DPoint3{-e.z / c, 0, e.x / c};
    } else {
        const double c = std::sqrt(1 - e.z * e.z);
        n = DPoint3{e.y / c, -e.x / c, 0};
    }
    pb->pcoef[1] = n.x;
    pb->pcoef[2] = n.y;
    pb->pcoef[3] = n.z;
    pb->pcoef[4] = -dot(n, a);
    // The second plane is at right angles to the first and also holds the line, so a point lies on
    // the lineout's line exactly when both equations are zero.
    const DPoint3 q = cross(e, n);
    pb->qcoef[1] = q.x;
    pb->qcoef[2] = q.y;
    pb->qcoef[3] = q.z;
    pb->qcoef[4] = -dot(q, a);
}

// Signed distance along the line: negative before FROM, larger than eleng beyond TO.
double PlotBase::elevation_project(const PlotBase* pb, const DPoint3& point) {
    return dot(sub(point, pb->epoint1), pb->edir);
}

// A quick filter on the corners: the cell must reach both sides of each plane and overlap the
// stretch from FROM to TO. It can accept a cell the line just misses, which costs only an extra
// cell in the crossed mesh.
bool PlotBase::cut_cell(const PlotBase* pb, const CoreMesh& mesh, int cell, double tol) {
    const int nv = mesh.dim + 1;
    auto straddles = [&](const double* c) {
        bool below = false, above = false;
        for (int k = 1; k <= nv; ++k) {
            const DPoint3& x = mesh.pos[mesh.nodix(cell, k)];
            const double v = c[1] * x.x + c[2] * x.y + c[3] * x.z + c[4];
            // A corner within the tolerance counts for both sides, so a cell that only touches the
            // line is taken. With tolerance 0 a corner exactly on the plane counts as above, and
            // only the cells on one side of a shared edge pass.
            below = below || v < tol;
            above = above || v >= -tol;
        }
        return below && above;
    };
    if (!straddles(pb->pcoef)) return false;
    if (mesh.dim == 3 && !straddles(pb->qcoef)) return false;
    bool after = false, before = false;
    for (int k = 1; k <= nv; ++k) {
        // Cells wholly before FROM or wholly behind TO are dropped here, since the planes
        // themselves have no ends.
        const double s = elevation_project(pb, mesh.pos[mesh.nodix(cell, k)]);
        after = after || s >= -tol;
        before = before || s <= pb->eleng + tol;
    }
    return after && before;
}

// Marks the cells the lineout meets, and with them their nodes, sides and legs, which is what
// copy_pmesh takes over afterwards. Earlier marks are cleared first.
void PlotBase::map_lineplot_cells(PlotBase* pb, CoreMesh& mesh) {
    TRACE("PlotBase::map_lineplot_cells");
    clear_marks(pb, mesh, true);
    const double tol = mesh.domain != nullptr ? mesh.domain->tolerance.fuzz : 0;
    const Domain* d = mesh.domain;
    auto layer_of = [d](int region) {
        // A region without an entry in the domain is given layer 0, which passes only if layer 0
        // is listed or no layer is asked for.
        return d != nullptr && region >= 1 && region <= d->regions.count ? d->regions[region]->layer
                                                                         : 0;
    };
    for (int c = 1; c <= mesh.ncells; ++c) {
        if ((c & 4095) == 0) service(pb);
        if (!(mesh.cellflags[c] & CellFlags::LIVE)) continue;
        const int r = mesh.cellreg[c];
        // An empty region or layer list puts no limit on the plot; otherwise the cell must satisfy
        // both lists.
        if (pb->OnRegion.length > 0 && pb->OnRegion.find(r) <= 0) continue;
        if (pb->OnLayer.length > 0 && pb->OnLayer.find(layer_of(r)) <= 0) continue;
        if (mesh.dim == 1) {
            const double x1 = mesh.pos[mesh.nodix(c, 1)].x, x2 = mesh.pos[mesh.nodix(c, 2)].x;
            const double from = pb->epoint1.x, to = pb->epoint2.x;
            // In one dimension the test is an overlap of intervals, written for either direction
            // of travel. A line from 0 to 5 meets a cell from 4 to 6 because 0 <= 6 and 5 >= 4.
            const bool hit = to > from ? (from <= std::max(x1, x2) && to >= std::min(x1, x2))
                                       : (to <= std::max(x1, x2) && from >= std::min(x1, x2));
            if (!hit) continue;
            pb->cellmarks.set(c);
            pb->nodemarks.set(mesh.nodix(c, 1));
            pb->nodemarks.set(mesh.nodix(c, 2));
            continue;
        }
        if (!cut_cell(pb, mesh, c, tol)) continue;
        pb->cellmarks.set(c);
        for (int k = 1; k <= mesh.dim + 1; ++k) {
            pb->nodemarks.set(mesh.nodix(c, k));
            if (mesh.validsides && mesh.sidix(c, k) > 0) pb->sidemarks.set(mesh.sidix(c, k));
        }
        if (mesh.dim == 3 && mesh.validlegs) {
            for (int l = 1; l <= 6; ++l) {
                if (mesh.legix(c, l) > 0) pb->legmarks.set(mesh.legix(c, l));
            }
        }
    }
    service(pb);
}

// Copies the marked cells into a small crossed mesh, samples the line in it, and leaves the
// finished line mesh in pb->pmesh. The crossed mesh serves only for searching and is freed on
// every way out once the line exists.
void PlotBase::skewer_cells_overlay(PlotBase* pb, CoreMesh& cmesh, Evaluator&) {
    TRACE("PlotBase::skewer_cells_overlay");
    map_lineplot_cells(pb, cmesh);
    PlotMesh* crossed = copy_pmesh(pb, cmesh, false);
    delete pb->pmesh;
    // When no cell was met, the empty copy itself becomes the plot mesh, so the base still owns a
    // mesh.
    if (crossed->nnodes == 0) {
        pb->pmesh = crossed;
        return;
    }
    crossed->finder.build_finder(*crossed, "Skewer_Cells_Overlay");
    auto* line = new PlotMesh(const_cast<PDEData**>(pb->pdelink), 1, nullptr);
    line->refdim = cmesh.dim;
    // Handed to the base before the sampling starts, so after an exception the line mesh still has
    // its owner and only the crossed mesh has to be deleted.
    pb->pmesh = line;
    try {
        overlay_1d(pb, *line, *crossed);
        pull_boundaries_1d(pb, *line, *crossed);
        // Has to come after the pulling, which moves nodes along the line and adds new ones at
        // interfaces.
        order_pnodes(pb, *line, true);
    } catch (...) {
        delete crossed;
        throw;
    }
    line->endmarks.resize(line->nnodes, line->nnodes);
    // Marks start at 1, and the two ends of each unbroken run become 2 and 3. A run over four
    // nodes ends up as 2, 1, 1, 3.
    for (int n = 1; n <= line->nnodes; ++n) line->endmarks[n] = 1;
    for (int c = 1; c <= line->ncells; ++c) {
        if (!(line->cellflags[c] & CellFlags::LIVE)) continue;
        if (line->nabor(c, 2) == 0) line->endmarks[line->nodix(c, 1)] = 2;
        if (line->nabor(c, 1) == 0) line->endmarks[line->nodix(c, 2)] = 3;
    }
    delete crossed;
}

// Clips the segment to the domain, then lays n equal cells along it. Node positions are distances
// from the start, while REFPOS holds the point in space. Stretches outside the domain get no
// cells, so a hole leaves separate runs.
void PlotBase::overlay_1d(PlotBase* pb, PlotMesh& line, PlotMesh& crossed) {
    TRACE("PlotBase::overlay_1d");
    // Higher-order meshes are sampled more finely: order 2 with 100 points gives 200 cells. A
    // count of 1 or less makes no line.
    const int n = std::max(crossed.order, 1) * pb->npointx;
    if (n <= 1) return;
    CrossedSearch search(crossed);

    // The start: FROM, or where the segment enters the domain.
    DPoint3 start = pb->epoint1;
    Lookup s = search.find(start, 0, 1e-4);
    // FROM lies outside. The nearest cell's closest point is projected on the segment and tried as
    // an inside point; if that fails the segment is sampled.
    if (s.cell == 0) {
        const int near = search.nearest() > 0 ? search.nearest() : 1;
        const DPoint3 F =
            foot_on_segment(pb->epoint1, pb->epoint2, search.nearest_point(near, pb->epoint1));
        Lookup f = search.find(F, 0, 1e-4, near);
        DPoint3 inside = F;
        int cell_in = f.cell;
        if (f.cell == 0) {
            // The nearest cell's point does not lie on the segment inside the
            // domain: the first inside sample of the segment instead.
            const int samples = std::max(4 * n, 64);
            // Samples run from FROM towards TO, so the first hit belongs to the first part of the
            // segment inside the domain.
            for (int k = 1; k <= samples && cell_in == 0; ++k) {
                inside =
                    add_scaled(pb->epoint1, double(k) / samples, sub(pb->epoint2, pb->epoint1));
                cell_in = search.find(inside, 0, 1e-4).cell;
            }
        }
        if (cell_in == 0) return;  // wholly outside: no line
        const double h = distance(inside, pb->epoint1);
        double t;
        DPoint3 mid;
        int cell;
        // Region 0 (outside) is the target: outside midpoints move FROM.
        DPoint3 p_in = pb->epoint1;
        bracket(search, crossed, 0, h, 0, p_in, 0, inside, cell_in, t, mid, cell);
        start = mid;
        // The last midpoint may still lie just outside; the known inside point then supplies the
        // cell and region for the start.
        s = search.find(start, 0, 1e-4, cell_in);
        if (s.cell == 0) s = search.find(inside, 0, 1e-4, cell_in);
        // FROM itself is moved to the entry point, so elevation_project measures from there from
        // now on.
        pb->epoint1 = start;
    }
    const int start_region = s.region;

    // The end: TO, or where the segment leaves the domain.
    DPoint3 end = pb->epoint2;
    Lookup e = search.find(end, start_region, 1e-4);
    if (e.cell == 0) {
        const int near = search.nearest() > 0 ? search.nearest() : 1;
        const DPoint3 F =
            foot_on_segment(pb->epoint1, pb->epoint2, search.nearest_point(near, pb->epoint2));
        Lookup f = search.find(F, 0, 1e-4, near);
        DPoint3 inside = F;
        if (f.cell == 0) {
            const int samples = std::max(4 * n, 64);
            // Here the samples run backwards from TO, so the line reaches the last inside stretch,
            // and holes before it are left to the cell loop.
            for (int k = samples - 1; k >= 0 && f.cell == 0; --k) {
                inside =
                    add_scaled(pb->epoint1, double(k) / samples, sub(pb->epoint2, pb->epoint1));
                f = search.find(inside, 0, 1e-4);
            }
        }
        if (f.cell == 0) return;
        const double B = distance(inside, pb->epoint1);
        double t;
        DPoint3 mid;
        int cell;
        // The inside point is p_in this time, and the bracket closes on the place where its region
        // ends. TO is then moved there.
        bracket(search, crossed, B, pb->eleng, f.region, inside, f.cell, pb->epoint2, 0, t, mid,
                cell);
        end = mid;
        pb->epoint2 = end;
    }

    const double L = distance(end, start);
    if (!(L > 0)) return;
    // Declares KMAP and RMAP in use; order_pnodes carries them along only when this is set.
    line.DOKMAP = 1;
    line.more_nodes(0, n + 1);
    line.more_cells(0, n);
    int prev = line.new_node(DPoint3{0, 0, 0}, 0);
    line.REFPOS[prev] = start;
    // The start region is passed on to every lookup along the line, and each node's cell serves as
    // the hint for the next one.
    map_node(line, prev, search, start_region, s.cell);
    if (line.KMAP[prev] > 0) boxer1(pb, start, 0);
    int prevcell = 0;
    double t = 0;
    for (int i = 1; i <= n; ++i) {
        t += L / n;
        // Adding up L / n can miss the end by rounding, so the last node is put exactly on it.
        const double f = i == n ? 1.0 : t / L;
        const int k = line.new_node(DPoint3{t, 0, 0}, 0);
        line.REFPOS[k] = add_scaled(start, f, sub(end, start));
        map_node(line, k, search, start_region, std::max(line.KMAP[prev], 0));
        if (line.KMAP[k] > 0) boxer1(pb, line.REFPOS[k], t);
        // One inside end is enough for a cell; pull_boundaries_1d later moves the outside end to
        // the boundary. Two outside ends make no cell, and clearing prevcell starts a new run
        // behind the gap.
        if (line.KMAP[k] > 0 || line.KMAP[prev] > 0) {
            const DPoint3 mid = scaled(add(line.REFPOS[prev], line.REFPOS[k]), 0.5);
            const int hint = line.KMAP[k] > 0 ? line.KMAP[k] : line.KMAP[prev];
            // The midpoint, not an end, decides the region and source cell, since an end may sit
            // on an interface.
            Lookup m = search.find(mid, start_region, 1e-3, hint);
            // A midpoint outside (a run end): the cell of the inside end.
            if (m.cell == 0)
                m = line.KMAP[k] > 0 ? Lookup{line.KMAP[k], line.RMAP[k]}
                                     : Lookup{line.KMAP[prev], line.RMAP[prev]};
            const int c = line.make_cell1(prev, k, m.region);
            // Stores the cell number of the calculation mesh, because the crossed mesh is deleted
            // before the values are evaluated.
            line.REFCELL[c] = crossed.REFCELL[m.cell];
            line.nabor(c, 1) = 0;
            // Neighbour 2 lies towards the start and neighbour 1 towards the end, each opposite
            // the node of its number.
            line.nabor(c, 2) = prevcell;
            if (prevcell > 0) line.nabor(prevcell, 1) = c;
            prevcell = c;
        } else {
            prevcell = 0;
        }
        prev = k;
        if ((i & 4095) == 0) service(pb);
    }
    // Nodes inside a gap belong to no cell and are removed. The compression has to happen before
    // pull_boundaries_1d, which stores node numbers in breaknodes2.
    for (int k = 1; k <= line.nnodes; ++k) {
        if (line.nodecells[k].length == 0) line.delete_node(k);
    }
    line.mesh_compress();
}

// Looks for cells whose two ends lie in different regions. An outside end is pulled back to the
// boundary; a change between two regions splits the cell there. The nodes where the curve breaks
// are collected in breaknodes2 together with the first and last node.
void PlotBase::pull_boundaries_1d(PlotBase* pb, PlotMesh& line, PlotMesh& crossed) {
    TRACE("PlotBase::pull_boundaries_1d");
    pb->breaknodes.resize(0, pb->breaknodes.limit);
    pb->breaknodes2.resize(0, pb->breaknodes2.limit);
    if (line.nnodes == 0) return;
    pb->breaknodes2.push_nonzero(1);
    CrossedSearch search(crossed);
    // The count is taken before any split, so the new halves are not visited again.
    const int cells = line.ncells;
    int last = 0;
    for (int c = 1; c <= cells; ++c) {
        if (!(line.cellflags[c] & CellFlags::LIVE)) continue;
        last = c;
        const int a = line.nodix(c, 1), b = line.nodix(c, 2);
        if (line.RMAP[a] == line.RMAP[b]) continue;
        double t;
        DPoint3 mid;
        int cell;
        // The nodes' distances along the line serve as the parameter, so the t that comes back is
        // directly the new node position.
        bracket(search, crossed, line.pos[a].x, line.pos[b].x, line.RMAP[a], line.REFPOS[a],
                line.KMAP[a], line.REFPOS[b], line.KMAP[b], t, mid, cell);
        auto pull = [&](int node) {
            line.pos[node].x = t;
            line.REFPOS[node] = mid;
            // The boundary mark also tells the next cell that a shared node has already been
            // pulled, so it is not moved twice.
            line.nbdid[node] = 1;
            line.nodekind[node] = static_cast<uint8_t>(EntityKind::Edge);
            pb->breaknodes2.push_nonzero(node);
        };
        if (line.RMAP[a] == 0 && line.nbdid[a] == 0) {
            // With an inside node at 2, an outside node at 3 and the boundary at 2.3, the outside
            // node goes to 2.3 and the cell shrinks with it.
            pull(a);
        } else if (line.RMAP[b] == 0 && line.nbdid[b] == 0) {
            pull(b);
        } else if (line.RMAP[a] > 0 && line.RMAP[b] > 0) {
            const double span = std::fabs(line.pos[b].x - line.pos[a].x);
            // An interface through a node itself breaks the run there.
            if (std::fabs(t - line.pos[a].x) <= 1e-9 * span) {
                pb->breaknodes2.push_nonzero(a);
                continue;
            }
            if (std::fabs(t - line.pos[b].x) <= 1e-9 * span) {
                pb->breaknodes2.push_nonzero(b);
                continue;
            }
            // The split returns the new middle node; cell c keeps the first half, and the second
            // half is its neighbour 1.
            const int m = CoreRefine::split_cell1(line, c);
            line.pos[m] = DPoint3{t, 0, 0};
            line.REFPOS[m] = mid;
            line.nbdid[m] = 1;
            line.nodekind[m] = static_cast<uint8_t>(EntityKind::Edge);
            line.KMAP[m] = cell;
            line.RMAP[m] = cell > 0 ? crossed.cellreg[cell] : 0;
            // Each half is evaluated in a cell of its own end's region.
            const int h = line.nabor(c, 1);
            if (line.KMAP[a] > 0) {
                line.REFCELL[c] = crossed.REFCELL[line.KMAP[a]];
                line.cellreg[c] = line.RMAP[a];
            }
            if (h > 0 && line.KMAP[b] > 0) {
                line.REFCELL[h] = crossed.REFCELL[line.KMAP[b]];
                line.cellreg[h] = line.RMAP[b];
            }
            pb->breaknodes2.push_nonzero(m);
        }
    }
    // The end of the last live cell closes the list, so the final run has both its limits in it.
    if (last > 0) pb->breaknodes2.push_nonzero(line.nodix(last, 2));
}

// Renumbers the nodes by their distance along the line. Cells keep their own numbers, so their
// neighbour links stay valid and only node references are rewritten. With all false just the
// positions are moved.
void PlotBase::order_pnodes(PlotBase* pb, PlotMesh& line, bool all) {
    TRACE("PlotBase::order_pnodes");
    const int n = line.nnodes;
    if (n == 0) return;
    DVector xpos(n, "xpos"), order(n, "order");
    for (int k = 1; k <= n; ++k) {
        xpos[k] = line.pos[k].x;
        order[k] = k;
    }
    LVector oldnode("oldnode"), newnode(n, "newnode");
    // Nodes at one abscissa (a run's end pulled onto a boundary node) keep
    // their order, so every cell still runs forward.
    xpos.sort_index2(oldnode, order);
    // oldnode lists old numbers in the new order, newnode is its inverse. When node 4 was split in
    // between 1 and 2, oldnode is 1, 4, 2, 3, and so newnode[4] is 2.
    for (int k = 1; k <= n; ++k) newnode[oldnode[k]] = k;
    DPoint3Vector dpos("dpos"), dref("dref");
    // Full copies are needed because the arrays are rewritten in place, and an entry may be read
    // after its slot has been filled.
    dpos = line.pos;
    dref = line.REFPOS;
    BVector dflags("dflags"), dkind("dkind");
    LVector dbdid("dbdid"), dkmap("dkmap"), drmap("drmap");
    if (all) {
        dflags = line.nodeflags;
        dkind = line.nodekind;
        dbdid = line.nbdid;
        if (line.DOKMAP) {
            dkmap = line.KMAP;
            drmap = line.RMAP;
        }
    }
    for (int i = 1; i <= n; ++i) {
        const int o = oldnode[i];
        line.pos[i] = dpos[o];
        line.REFPOS[i] = dref[o];
        if (all) {
            line.nodeflags[i] = dflags[o];
            line.nodekind[i] = dkind[o];
            line.nbdid[i] = dbdid[o];
            if (line.DOKMAP && dkmap.length >= n) {
                line.KMAP[i] = dkmap[o];
                line.RMAP[i] = drmap[o];
            }
        }
        // Emptied here so that the cell loop below can rebuild the lists in the new numbers
        // without old entries left in them.
        line.nodecells[i].length = 0;
    }
    for (int c = 1; c <= line.ncells; ++c) {
        if (!(line.cellflags[c] & CellFlags::LIVE)) continue;
        for (int v = 1; v <= 2; ++v) {
            const int k = newnode[line.nodix(c, v)];
            line.nodix(c, v) = k;
            line.new_nodecell(k, c);
        }
    }
    // The break nodes were stored under their old numbers and must follow the renumbering; the
    // order of the list itself does not change.
    for (int k = 1; k <= pb->breaknodes2.length; ++k) {
        const int b = pb->breaknodes2[k];
        if (b >= 1 && b <= n) pb->breaknodes2[k] = newnode[b];
    }
}

// Widens the box by one point, using the coordinate the axis tag selects or, for tag 0, the
// distance along the line. The box is never reset here, so its limits must be set before the first
// call.
void PlotBase::boxer1(PlotBase* pb, const DPoint3& point, double distance) {
    double v = 0;
    switch (pb->axistag) {
        case 0:
            v = distance;
            break;
        case 1:
        case 8:
            v = point.x;
            break;
        case 2:
            v = point.y;
            break;
        case 3:
            v = point.z;
            break;
        default:
            Exec_Error("Illegal Axis Tag");
    }
    pb->fitbox.xmin = std::min(pb->fitbox.xmin, v);
    pb->fitbox.xmax = std::max(pb->fitbox.xmax, v);
}

// The abscissa at which a node is drawn. Tags 0 and 8 read the position stored in the plot mesh,
// tags 1 to 3 a coordinate in space. With a log scale that value must be above 0 for a finite
// result.
double PlotBase::plot_spot(PlotBase* pb, int node, bool logscale) {
    const PlotMesh& m = *pb->pmesh;
    double v = 0;
    switch (pb->axistag) {
        case 0:
        case 8:
            v = m.pos[node].x;
            break;
        case 1:
            v = m.REFPOS[node].x;
            break;
        case 2:
            v = m.REFPOS[node].y;
            break;
        case 3:
            v = m.REFPOS[node].z;
            break;
        default:
            Exec_Error("Illegal Axis Tag");
    }
    return logscale ? std::log(v) : v;
}

// Evaluates every expression at every node of the line mesh and tracks the range. Each cell is
// evaluated in its source cell of the calculation mesh. Row k of data belongs to expression k,
// column n to node n, and nodes that are not reached stay 0.
int PlotBase::build_lineout_data(PlotBase* pb, CoreMesh& cmesh, DVector2& data, PlotRange& range,
                                 const treeVECTOR2D& exprs, Evaluator& ev, Evaluator& ev2) {
    TRACE("PlotBase::build_lineout_data");
    pb->thread_index = static_cast<int16_t>(ev.owner);
    // The second evaluator is the far side of jump boundaries while the
    // values are sampled; pooled evaluators outlive the call, so the link
    // is undone on every way out.
    struct NaborLink {
        Locator* loc;
        Locator* saved;
        ~NaborLink() { loc->naborloc = saved; }
    } link{ev.locator, ev.locator->naborloc};
    ev.locator->naborloc = ev2.locator;
    // The limits start the wrong way round, so the first finite value sets both. If no value is
    // finite the minimum stays above the maximum.
    range.data_min = static_cast<double>(1e37f);
    range.data_max = -static_cast<double>(1e37f);
    PlotMesh* m = pb->pmesh;
    const int nvalues = exprs.count;
    const int nn = m != nullptr ? m->nnodes : 0;
    data.Resize_rows(nvalues, nn);
    for (int k = 1; k <= nvalues; ++k) {
        for (int j = 1; j <= nn; ++j) data[k][j] = 0;
    }
    if (m == nullptr) return 1;
    const DPoint3 normal{pb->pcoef[1], pb->pcoef[2], pb->pcoef[3]};
    BitVector done("build_lineout_data done", ev.owner);
    done.create(nn, nn);
    int count = 0;
    try {
        Platform::fault_guard("build_lineout_data", [&] {
            for (int c = 1; c <= m->ncells; ++c) {
                if (!(m->cellflags[c] & CellFlags::LIVE)) continue;
                const int r = m->REFCELL[c];
                if (r <= 0) continue;
                cmesh.load_element(ev.element, r);
                // The side of the source cell that the path follows; 0 when it follows none or
                // when the mesh keeps no refside entries.
                const int s = c <= m->refside.length ? m->refside[c] : 0;
                bool partner = false;
                if (s > 0 && cmesh.validsides) {
                    const int side = cmesh.sidix(r, s);
                    const bool jump = side > 0 && (cmesh.sideflags[side] & SideFlags::JBC);
                    const int other = cmesh.nabor(r, s);
                    // A negative neighbour number names the cell across the jump. That cell is
                    // loaded into the second evaluator, which the first one reaches through
                    // naborloc.
                    if (jump && other < 0) {
                        cmesh.load_element(ev2.element, -other);
                        partner = true;
                        if (cmesh.dim == 2) {
                            ev2.locator->side = static_cast<uint8_t>(cmesh.nabor_index(-other, -r));
                        }
                    }
                }
                const int region = ev.element.region;
                const int n1 = m->nodix(c, 1), n2 = m->nodix(c, 2);
                const DPoint3 tangent = sub(m->REFPOS[n2], m->REFPOS[n1]);
                for (int v = 1; v <= 2; ++v) {
                    const int n = m->nodix(c, v);
                    // A node shared by two cells is evaluated once, in the first live cell that
                    // holds it and has a source cell.
                    if (n <= 0 || done.test(n)) continue;
                    Locator& loc = *ev.locator;
                    loc.localize(m->REFPOS[n]);
                    if (cmesh.dim == 2) loc.side = static_cast<uint8_t>(s);
                    if (partner) {
                        // The partner's side was set when its element was loaded; it is saved and
                        // put back so that localize cannot change it.
                        const uint8_t side2 = ev2.locator->side;
                        ev2.locator->localize(m->REFPOS[n]);
                        ev2.locator->side = side2;
                    }
                    loc.set_tangent(tangent);
                    // A straight lineout uses the one normal from fromtopoints. Along a path the
                    // normal turns with the tangent: tangent (1,0) gives (0,-1) with rightnormal
                    // and (0,1) without.
                    if (pb->fromto) {
                        loc.set_normal(normal);
                    } else {
                        if (pb->rightnormal) {
                            loc.set_normal3(loc.ty, -loc.tx, 0);
                        } else {
                            loc.set_normal3(-loc.ty, loc.tx, 0);
                        }
                        loc.on_path = 1;
                    }
                    for (int k = 1; k <= nvalues; ++k) {
                        const treeVECTOR& row = exprs[k];
                        // An expression can have one tree per region. A region beyond the row
                        // falls back to the first tree: with two trees, region 3 uses tree 1.
                        const Tree* tree = region >= 1 && region <= row.count ? row.items[region]
                                           : row.count >= 1                   ? row.items[1]
                                                                              : nullptr;
                        const double value = ev.eval_root(tree);
                        // Stored even when it is not finite, so the curve data keeps such values
                        // although the range ignores them.
                        data[k][n] = value;
                        // The range spans the finite values only.
                        if (!std::isfinite(value)) continue;
                        if (value > range.data_max) {
                            range.data_max = value;
                            range.max_x = m->pos[n].x;
                            range.max_y = m->pos[n].y;
                        }
                        if (value < range.data_min) {
                            range.data_min = value;
                            range.min_x = m->pos[n].x;
                            range.min_y = m->pos[n].y;
                        }
                    }
                    if ((++count & 4095) == 0) service(pb);
                    done.set(n);
                }
            }
        });
    } catch (const RTException& e) {
        // A stop request is passed on untouched, before anything is printed or turned into a parse
        // error.
        if (is_stop_request(e)) throw;
        const char* text = e.message.get() ? e.message.get() : "";
        FILE* out = current_context()->out;
        if (ev.current_node != nullptr && out != nullptr) {
            std::fprintf(out, "build_lineout_data: %s\nEVALUATING", text);
            Tree::print_tree(ev.current_node, out, "");
            if (ev.context_tree != nullptr) Tree::print_tree(ev.context_tree, out, "IN CONTEXT");
        }
        // With a current node the failure is reported at its place in the problem text; without
        // one the first exception goes on as it is.
        if (ev.current_node != nullptr) Parse_Error(ev.current_node->where, text);
        throw;
    }
    return 1;
}
