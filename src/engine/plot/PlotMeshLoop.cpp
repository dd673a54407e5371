// Line plot meshes along a boundary or feature path of the domain, with arc
// length as the plot coordinate, and the copy of a one-dimensional mesh.
#include <algorithm>
#include <cmath>

#include "control/PDEData.h"
#include "domain/Domain.h"
#include "domain/Edge.h"
#include "domain/Joint.h"
#include "domain/Loop.h"
#include "domain/Region.h"
#include "expr/Evaluator.h"
#include "mesh/Basis.h"
#include "mesh/MeshEntities.h"
#include "meshgen/CoreRefine.h"
#include "plot/PlotBase.h"
#include "plot/PlotMesh.h"
#include "runtime/ParseError.h"
#include "runtime/TraceStack.h"
#include "toolkit/PointAlgebra.h"

using namespace point_algebra;

namespace {

// Builds one-dimensional plot meshes whose coordinate is the distance along a path. The path route
// starts in trace_loop: map_loop_cells lists the signed path edges in loopedges, marks the cells
// that touch them and sums the path length in eleng. A scratch copy made after that marking is
// refined until its cells on the path are short enough, and loop_mesh then walks its nodes edge by
// edge to fill pb->pmesh. That order matters, because the refinement limit comes from eleng and
// the walk follows loopedges. plotgrid_1d is a separate route that copies a mesh which already is
// one-dimensional.
void service(const PlotBase* pb) {
    if (pb->pdelink != nullptr && *pb->pdelink != nullptr) (*pb->pdelink)->service();
}

// Side k joins the two nodes other than node k, so side 1 runs from node 2 to node 3. Row 0 is
// filler, because sides and nodes count from 1.
constexpr int side_ends[4][2] = {{0, 0}, {2, 3}, {3, 1}, {1, 2}};
constexpr int leg_ends[7][2] = {{0, 0}, {2, 3}, {3, 1}, {1, 2}, {4, 1}, {4, 2}, {4, 3}};

// The sign of an edge number gives the direction of travel, so it is dropped for the lookup. Zero
// and numbers beyond the domain's edges give null, which callers must test.
const Edge* edge_of(const Domain& d, int e) {
    const int k = std::abs(e);
    return k >= 1 && k <= d.edges.count ? d.edges[k] : nullptr;
}

bool edge_on_loop(const Domain& d, int e, int loop) {
    const Edge* edge = edge_of(d, e);
    return edge != nullptr && edge->bloops.find(loop) > 0;
}

const DPoint3& joint_position(const Domain& d, int j) {
    return d.joints[j]->position;
}

constexpr uint8_t kind_joint = static_cast<uint8_t>(EntityKind::Joint);
constexpr uint8_t kind_edge = static_cast<uint8_t>(EntityKind::Edge);

}  // namespace

// Returns the number of marked cells and leaves loopedges, eleng, rightnormal and the mark sets in
// pb for the later steps. OnRegion, when not empty, limits both the edges and the cells taken.
int PlotBase::map_loop_cells(PlotBase* pb, CoreMesh& cmesh) {
    TRACE("PlotBase::map_loop_cells");
    clear_marks(pb, cmesh, true);
    const Domain* dp = cmesh.domain;
    if (dp == nullptr || pb->onloop < 1 || pb->onloop > dp->loops.count) {
        Parse_Error(pb->plotloc, "Plot path selects no cells!\nDid you mean to use a FEATURE?");
    }
    const Domain& d = *dp;
    // Extruded domains keep their surface copies of a loop under the same
    // number here.
    const LVector& path = d.loops[pb->onloop]->edges;

    // On an outer edge the normal is turned to the side that has no region. Edge 7 with
    // left_region 0 gives 0 when walked as 7 and 1 when walked as -7.
    pb->rightnormal = 1;
    if (path.length > 0) {
        const int e = path[1];
        if (const Edge* first = edge_of(d, e)) {
            if (first->left_region == 0) pb->rightnormal = e < 0;
            if (first->right_region == 0) pb->rightnormal = e > 0;
        }
    }
    pb->loopedges.resize(0, std::max(pb->loopedges.limit, path.length));
    if (pb->OnRegion.length == 0) {
        for (int k = 1; k <= path.length; ++k) pb->loopedges.push(path[k]);
    } else {
        for (int k = 1; k <= path.length; ++k) {
            const int e = path[k];
            const Edge* edge = edge_of(d, e);
            if (edge == nullptr) continue;
            switch (cmesh.dim) {
                case 2:
                    // The left region is tried first, so an edge between two chosen regions is
                    // listed once. A zero set here stays: no later edge of the path puts
                    // rightnormal back to 1.
                    if (pb->OnRegion.find(edge->left_region) > 0) {
                        pb->loopedges.push(e);
                        if (e < 0) pb->rightnormal = 0;
                    } else if (pb->OnRegion.find(edge->right_region) > 0) {
                        pb->loopedges.push(e);
                        if (e > 0) pb->rightnormal = 0;
                    }
                    break;
                case 3:
                    for (int r = 1; r <= edge->regions.length; ++r) {
                        const int reg = edge->regions[r];
                        // A region with a positive base is looked up under that base: region 9
                        // with base 2 matches an OnRegion entry of 2.
                        const int base =
                            reg >= 1 && reg <= d.regions.count && d.regions[reg]->base > 0
                                ? d.regions[reg]->base
                                : reg;
                        if (pb->OnRegion.find(base) > 0) pb->loopedges.push(e);
                    }
                    break;
                default:
                    pb->loopedges.push(e);
            }
        }
    }

    pb->eleng = 0;
    int marked = 0;
    // A cell with two sides on the path comes here twice but is counted once. Its callers add the
    // lengths themselves, so both sides still enter eleng.
    auto mark_cell = [&](int c) {
        if (pb->cellmarks.test(c)) return;
        ++marked;
        pb->cellmarks.set(c);
        for (int k = 1; k <= cmesh.nvert; ++k) {
            pb->nodemarks.set(cmesh.nodix(c, k));
            if (cmesh.dim > 1 && cmesh.validsides && cmesh.sidix(c, k) > 0) {
                pb->sidemarks.set(cmesh.sidix(c, k));
            }
        }
        if (cmesh.dim == 3 && cmesh.validlegs) {
            for (int l = 1; l <= 6; ++l) {
                if (cmesh.legix(c, l) > 0) pb->legmarks.set(cmesh.legix(c, l));
            }
        }
    };
    auto listed = [&](int e) { return pb->loopedges.find(e) > 0 || pb->loopedges.find(-e) > 0; };
    // Both values are one less than a power of two, so the mask test calls service every 256 cells
    // in 3D and every 4096 otherwise.
    const int every = cmesh.dim == 3 ? 255 : 4095;
    for (int c = 1; c <= cmesh.ncells; ++c) {
        if ((c & every) == 0) service(pb);
        if (!(cmesh.cellflags[c] & CellFlags::LIVE)) continue;
        const int reg = cmesh.cellreg[c];
        if (pb->OnRegion.length > 0 && pb->OnRegion.find(reg) <= 0) continue;
        if (cmesh.dim == 2) {
            for (int k = 1; k <= 3; ++k) {
                const int e = cmesh.validsides ? cmesh.cell_sbdid(c, k) : 0;
                if (e <= 0 || !edge_on_loop(d, e, pb->onloop)) continue;
                const Edge* edge = edge_of(d, e);
                const int a = cmesh.nodix(c, side_ends[k][0]), b = cmesh.nodix(c, side_ends[k][1]);
                // When the edge borders this region alone, no cell across it can compete for the
                // same stretch, and the direction test below is not needed.
                const bool one_side = edge->regions.length == 1 && edge->regions[1] == reg;
                if (pb->OnRegion.length == 0 && !one_side) {
                    // Cells on both sides of the edge: only those whose side
                    // runs along the path.
                    const double dd =
                        dot(sub(cmesh.pos[b], cmesh.pos[a]),
                            sub(joint_position(d, edge->j2), joint_position(d, edge->j1)));
                    // dd is positive when the side runs from j1 towards j2. For an edge from (0,0)
                    // to (1,0) listed with a plus sign, a side from (0.2,0) to (0.5,0) gives 0.3
                    // and is kept, while the same side read backwards gives -0.3 and is dropped,
                    // so its length is not added twice.
                    const bool along = (pb->loopedges.find(e) > 0 && dd > 0) ||
                                       (pb->loopedges.find(-e) > 0 && dd < 0);
                    if (!along) continue;
                } else if (!listed(e)) {
                    continue;
                }
                mark_cell(c);
                pb->eleng += distance(cmesh.pos[a], cmesh.pos[b]);
            }
        } else if (cmesh.dim == 3) {
            double on_path = 0;
            bool hit = false;
            for (int l = 1; l <= 6; ++l) {
                const int a = cmesh.nodix(c, leg_ends[l][0]), b = cmesh.nodix(c, leg_ends[l][1]);
                if (listed(cmesh.common_edge(a, b))) {
                    hit = true;
                    on_path += distance(cmesh.pos[a], cmesh.pos[b]);
                }
            }
            // A cell may touch the path at a node without having a leg on it. It is marked as
            // well, but on_path is still 0 and it adds nothing to eleng.
            for (int k = 1; k <= 4 && !hit; ++k) {
                const int n = cmesh.nodix(c, k);
                if (cmesh.nodekind[n] == kind_edge && listed(cmesh.nbdid[n])) hit = true;
                if (cmesh.nodekind[n] == kind_joint && cmesh.nbdid[n] >= 1 &&
                    cmesh.nbdid[n] <= d.joints.count) {
                    const Joint* j = d.joints[cmesh.nbdid[n]];
                    for (int i = 1; i <= pb->loopedges.length && !hit; ++i) {
                        hit = j->has_edge(std::abs(pb->loopedges[i])) > 0;
                    }
                }
            }
            if (!hit) continue;
            mark_cell(c);
            pb->eleng += on_path;
        } else {
            mark_cell(c);
            pb->eleng += distance(cmesh.pos[cmesh.nodix(c, 1)], cmesh.pos[cmesh.nodix(c, 2)]);
        }
    }
    service(pb);
    if (marked == 0) {
        const Edge* first = path.length > 0 ? edge_of(d, path[1]) : nullptr;
        Parse_Error(first != nullptr ? first->where : pb->plotloc,
                    "Plot path selects no cells!\nDid you mean to use a FEATURE?");
    }
    return marked;
}

// Repeats passes over the mesh until one makes no split, so that path sides end up no longer than
// maxlen where cells can be split. Cells without a length on the loop are removed on the way.
// maxlen must be above zero.
void PlotBase::refine_loop(PlotBase* pb, PlotMesh& m, const Domain& d, double maxlen) {
    TRACE("PlotBase::refine_loop");
    bool removed = false;
    for (;;) {
        // The count is fixed for the pass, so cells appended by a split are measured in the next
        // one.
        const int n = m.ncells;
        int splits = 0;
        for (int c = 1; c <= n; ++c) {
            if ((c & 4095) == 0) service(pb);
            if (!(m.cellflags[c] & CellFlags::LIVE)) continue;
            double L = 0;
            if (m.dim == 1) {
                L = distance(m.pos[m.nodix(c, 1)], m.pos[m.nodix(c, 2)]);
            } else {
                const int count = m.dim == 2 ? 3 : 6;
                for (int k = 1; k <= count; ++k) {
                    const int* ends = m.dim == 2 ? side_ends[k] : leg_ends[k];
                    const int a = m.nodix(c, ends[0]), b = m.nodix(c, ends[1]);
                    const int e =
                        d.joint_relation(m.nodekind[a], m.nbdid[a], m.nodekind[b], m.nbdid[b]);
                    if (e > 0 && edge_on_loop(d, e, pb->onloop)) L = distance(m.pos[a], m.pos[b]);
                }
            }
            if (L > maxlen) {
                // Only a made split counts: the passes have no limit, so a
                // cell that cannot be split must end them.
                if (CoreRefine::split_cell(m, c) > 0) ++splits;
            } else if (L == 0) {
                // L is still 0 for a cell that touches the loop only at a node, or for a
                // one-dimensional cell of no length. Compaction waits until all passes are done,
                // as the loop goes by cell number.
                m.expunge(c);
                removed = true;
            }
        }
        if (splits == 0) break;
    }
    if (removed) m.mesh_compress();
}

// Owns the scratch mesh from copy_pmesh and deletes it on the normal path and on an exception. The
// result stays in pb->pmesh.
void PlotBase::trace_loop(PlotBase* pb, CoreMesh& cmesh, Evaluator&) {
    TRACE("PlotBase::trace_loop");
    map_loop_cells(pb, cmesh);
    PlotMesh* lmesh = copy_pmesh(pb, cmesh, false);
    try {
        // With no path length there is nothing to refine: a zero limit
        // would split for ever.
        if (pb->eleng > 0 && pb->npointx > 0) {
            // With eleng 6 and npointx 60, h is 0.1. For order 3 the first refinement stops at
            // 0.3, linearize follows, and the second refinement brings the cells down to 0.1.
            const double h = pb->eleng / pb->npointx;
            refine_loop(pb, *lmesh, *cmesh.domain, std::max(cmesh.order, 1) * h);
            if (cmesh.basis != nullptr) lmesh->linearize(*cmesh.basis);
            refine_loop(pb, *lmesh, *cmesh.domain, h);
        }
        // Records pairs of scratch mesh nodes that carry the same joint number, the lower node
        // first. Nodes 4, 9 and 12 at one joint give (4,9), (4,12) and (9,12).
        pb->jointpairs.xresize(0, 0);
        for (int i = 1; i <= lmesh->nnodes; ++i) {
            if (lmesh->nodekind[i] != kind_joint) continue;
            for (int j = i + 1; j <= lmesh->nnodes; ++j) {
                if (lmesh->nodekind[j] == kind_joint && lmesh->nbdid[j] == lmesh->nbdid[i]) {
                    pb->jointpairs.push(i, j);
                }
            }
        }
        loop_mesh(pb, *lmesh, cmesh);
    } catch (...) {
        delete lmesh;
        throw;
    }
    delete lmesh;
}

// Walks loopedges in order, one piece per edge, and lays the nodes met at their running arc length
// s. Needs the refined scratch mesh, whose REFCELL entries serve as cell numbers of cmesh.
void PlotBase::loop_mesh(PlotBase* pb, PlotMesh& lmesh, CoreMesh& cmesh) {
    TRACE("PlotBase::loop_mesh");
    // The pointer is cleared before the new mesh is allocated, so an exception there leaves no
    // pointer to deleted memory.
    delete pb->pmesh;
    pb->pmesh = nullptr;
    auto* pm = new PlotMesh(const_cast<PDEData**>(pb->pdelink), 1, nullptr);
    pb->pmesh = pm;
    pm->refdim = pb->refmesh != nullptr ? pb->refmesh->dim : cmesh.dim;
    pb->breaknodes.resize(0, pb->breaknodes.limit);
    pb->breaknodes2.resize(0, pb->breaknodes2.limit);
    pb->fitbox.clear();
    const Domain& d = *cmesh.domain;
    double s = 0;
    BitVector visited("loop_mesh visited", lmesh.ThreadIndex);
    visited.create(lmesh.nnodes, lmesh.nnodes);
    LVector nabors("loop_mesh nabors");
    int prevend = 0;
    // Reads s by reference, so s must be advanced before the call. REFPOS keeps the true position,
    // and one scratch node may get several plot nodes, as at a joint between two pieces.
    auto plot_node = [&](int m0) {
        const int k = pm->new_node(DPoint3{s, 0, 0}, lmesh.nbdid[m0]);
        pm->REFPOS[k] = lmesh.pos[m0];
        pm->nodekind[k] = lmesh.nodekind[m0];
        pm->nbdid[k] = lmesh.nbdid[m0];
        return k;
    };
    for (int i = 1; i <= pb->loopedges.length; ++i) {
        const int e = pb->loopedges[i];
        const Edge* edge = edge_of(d, e);
        if (edge == nullptr) continue;
        const int ej = std::abs(e);
        // Edge 5 with j1 = 3 and j2 = 8, listed as -5, starts at joint 8 and ends at joint 3.
        const int startj = e > 0 ? edge->j1 : edge->j2, endj = e > 0 ? edge->j2 : edge->j1;
        const DPoint3 P = joint_position(d, startj);
        // A jump between pieces takes up its straight distance on the axis: from (0,0) to (3,4) s
        // grows by 5, and no cell is made for it.
        if (prevend > 0 && prevend != startj) s += distance(joint_position(d, prevend), P);
        int m0 = 0;
        double best = 0;
        for (int n = 1; n <= lmesh.nnodes; ++n) {
            if (!(lmesh.nodeflags[n] & NodeFlags::LIVE)) continue;
            const double dist = distance(lmesh.pos[n], P);
            if (m0 == 0 || dist < best) {
                m0 = n;
                best = dist;
            }
        }
        if (m0 == 0) break;
        int first = plot_node(m0);
        // The start of every piece frames the plot too, not only the nodes
        // the walk reaches.
        boxer1(pb, lmesh.pos[m0], s);
        visited.set(m0);
        // A piece that continues the one before adds no start entry. Two joined pieces and then a
        // separate one give start, end, end, start, end.
        if (startj != prevend) {
            pb->breaknodes.push(first);
            pb->breaknodes2.push(first);
        }
        int cur = m0, cur_plot = first, prevcell = 0, steps = 0;
        for (;;) {
            lmesh.node_nabors(nabors, cur);
            int next = 0, other = 0;
            for (int k = 1; k <= nabors.length; ++k) {
                const int n = nabors[k];
                const bool end_joint = lmesh.nodekind[n] == kind_joint && lmesh.nbdid[n] == endj;
                // A closed single edge ends on the node it started from.
                if (visited.test(n) && !(end_joint && n == m0 && steps > 1)) continue;
                if ((lmesh.nodekind[n] == kind_edge && lmesh.nbdid[n] == ej) || end_joint) {
                    next = n;
                    break;
                }
                other = n;
            }
            // In one dimension the inner nodes need not carry the edge number, so any unvisited
            // neighbour carries the walk on.
            if (next == 0 && lmesh.dim == 1) next = other;
            if (next == 0) break;
            visited.set(next);
            ++steps;
            const int c = lmesh.common_cell(cur, next);
            const int r = c > 0 ? lmesh.REFCELL[c] : 0;
            const double ds = distance(lmesh.pos[next], lmesh.pos[cur]);
            s += ds;
            const int k2 = plot_node(next);
            const int pc = pm->make_cell1(cur_plot, k2, c > 0 ? lmesh.cellreg[c] : 0);
            pm->cellmat[pc] = c > 0 ? lmesh.cellmat[c] : 0;
            pm->REFCELL[pc] = r;
            // Link 2 points back to the previous cell and link 1 on to the next. Zero marks the
            // end of a piece, which the endmarks loop relies on.
            pm->nabor(pc, 1) = 0;
            pm->nabor(pc, 2) = prevcell;
            if (prevcell > 0) pm->nabor(prevcell, 1) = pc;
            if (cmesh.dim == 2 && r > 0 && cmesh.validsides) {
                for (int k = 1; k <= 3; ++k) {
                    if (cmesh.cell_sbdid(r, k) == ej) {
                        pm->refside[pc] = static_cast<uint8_t>(k);
                        break;
                    }
                }
            }
            boxer1(pb, lmesh.pos[next], s);
            prevcell = pc;
            cur = next;
            cur_plot = k2;
            if (cur == m0) break;
        }
        pb->breaknodes.push(cur_plot);
        pb->breaknodes2.push(cur_plot);
        // The last edge of a closed path ends on the node where the first began. Left marked as
        // visited, that node could not be reached and the closing cell would be lost.
        if (i == 1) visited.clear(m0);
        prevend = endj;
    }
    // A piece with nodes 1, 2 and 3 gets the marks 2, 1 and 3: start, inside, end. A node without
    // a cell keeps 0.
    pm->endmarks.resize(pm->nnodes, pm->nnodes);
    for (int n = 1; n <= pm->nnodes; ++n) pm->endmarks[n] = 0;
    for (int c = 1; c <= pm->ncells; ++c) {
        if (!(pm->cellflags[c] & CellFlags::LIVE)) continue;
        if (pm->nabor(c, 2) == 0) pm->endmarks[pm->nodix(c, 1)] = 2;
        pm->endmarks[pm->nodix(c, 2)] = pm->nabor(c, 1) > 0 ? 1 : 3;
    }
}

void PlotBase::plotgrid_1d(PlotBase* pb, CoreMesh& cmesh, Evaluator&) {
    TRACE("PlotBase::plotgrid_1d");
    auto* pm = new PlotMesh(const_cast<PDEData**>(pb->pdelink), 1, nullptr);
    pb->pmesh = pm;
    pm->set_basis(1, 1, 1);
    pm->refdim = cmesh.dim;
    pm->more_nodes(0, cmesh.nnodes);
    pm->more_cells(0, cmesh.ncells);
    // Dead nodes are copied too, with their flags, so the numbering stays in step and the cells
    // below can use the node numbers of cmesh unchanged.
    for (int n = 1; n <= cmesh.nnodes; ++n) {
        const int k = pm->new_node(cmesh.pos[n], cmesh.nbdid[n]);
        pm->REFPOS[k] = cmesh.pos[n];
        pm->nodekind[k] = cmesh.nodekind[n];
        pm->nodeflags[k] = cmesh.nodeflags[n];
    }
    LVector cellmap(cmesh.ncells, "plotgrid_1d cells");
    for (int c = 1; c <= cmesh.ncells; ++c) {
        if (!(cmesh.cellflags[c] & CellFlags::LIVE)) continue;
        const int k = pm->make_cell1(cmesh.nodix(c, 1), cmesh.nodix(c, 2), cmesh.cellreg[c]);
        pm->cellmat[k] = cmesh.cellmat[c];
        pm->REFCELL[k] = c;
        cellmap[c] = k;
    }
    // Links in the copy's numbering: dead cells are not copied.
    for (int c = 1; c <= cmesh.ncells; ++c) {
        const int k = cellmap[c];
        if (k == 0) continue;
        for (int j = 1; j <= 2; ++j) {
            const int b = cmesh.nabor(c, j);
            // A negative link keeps its sign while its cell number is translated. If cell 2 of
            // four is dead, cell 4 becomes 3 and a link of -4 becomes -3. A link to a dead cell
            // becomes 0, an end.
            pm->nabor(k, j) = b > 0 ? cellmap[b] : b < 0 ? -cellmap[-b] : 0;
        }
    }
    order_pnodes(pb, *pm, false);
    pm->endmarks.resize(pm->nnodes, pm->nnodes);
    for (int n = 1; n <= pm->nnodes; ++n) pm->endmarks[n] = 1;
    for (int c = 1; c <= pm->ncells; ++c) {
        if (!(pm->cellflags[c] & CellFlags::LIVE)) continue;
        // Only a zero link makes an end. A negative link counts as a continuation, so its node
        // keeps the mark 1.
        if (pm->nabor(c, 2) == 0) pm->endmarks[pm->nodix(c, 1)] = 2;
        if (pm->nabor(c, 1) == 0) pm->endmarks[pm->nodix(c, 2)] = 3;
    }
}
