// The plot mesh of an extrusion surface of a 3-D problem: the tetrahedra
// with a face on the surface, refined and trimmed like a cut, and their
// faces there drawn in x and y.

#include <algorithm>
#include <cmath>
#include <memory>

#include "control/PDEData.h"
#include "domain/Domain.h"
#include "domain/Face.h"
#include "domain/Loop.h"
#include "domain/Region.h"
#include "expr/Evaluator.h"
#include "mesh/Basis.h"
#include "mesh/MeshEntities.h"
#include "plot/PlotBase.h"
#include "plot/PlotBaseFlat.h"
#include "plot/PlotMesh.h"
#include "runtime/ErrorEntries.h"
#include "runtime/TraceStack.h"

using plot_flat::live_cell;
using plot_flat::problem_of;
using plot_flat::service;

namespace {

/// The 2-D region of a 3-D region record (the region it continues).
int base_region(const Domain& d, int r) {
    // A number outside the table, such as 0, gives 0.
    return r >= 1 && r <= d.regions.count ? d.regions[r]->base : 0;
}

// The layer of a 3-D region record, or 0 for a number outside the table.
int layer_of(const Domain& d, int r) {
    return r >= 1 && r <= d.regions.count ? d.regions[r]->layer : 0;
}

// Keeps the list free of duplicates and of the number 0, so callers can pass either side of a face
// unchecked.
void add_region(NVector& list, int r) {
    if (r > 0 && list.find(r) <= 0) list.push(r);
}

}  // namespace

// Chooses the faces of the surface and the regions to draw it from, then marks the tetrahedra that
// meet both conditions, with their nodes, sides and legs. It also sets meshbox. It must run before
// copy_pmesh copies the marked part.
void PlotBase::map_3dsurface_cells(PlotBase* pb, CoreMesh& cmesh) {
    TRACE("PlotBase::map_3dsurface_cells");
    clear_marks(pb, cmesh, true);
    pb->plotfaces.resize(0, -1);
    pb->plotregions.resize(0, -1);
    const Domain* domain = cmesh.domain;
    if (domain == nullptr) return;
    const Domain& D = *domain;
    for (int f = 1; f <= D.faces.count; ++f) {
        const Face& F = *D.faces[f];
        if (!F.alive) continue;
        // With no surface number the plot follows the side walls of a loop. Otherwise it takes the
        // faces of the numbered extrusion surface.
        if (pb->onsurface < 1) {
            if (pb->onloop <= 0 || F.kind != face_sidewall || F.loops.find(pb->onloop) <= 0)
                continue;
            if (pb->OnLayer.length > 0 && pb->OnLayer.find(F.layer) <= 0) continue;
            for (int r : {F.lreg, F.rreg}) {
                // Both sides of the wall may contribute. An empty OnRegion list admits every
                // region.
                if (r > 0 && (pb->OnRegion.length == 0 || pb->OnRegion.find(base_region(D, r)) > 0))
                    add_region(pb->plotregions, r);
            }
        } else {
            if (F.kind != face_surface || F.layer != pb->onsurface) continue;
            const int region2 = base_region(D, std::max(F.lreg, F.rreg));
            if (pb->OnRegion.length > 0 && pb->OnRegion.find(region2) <= 0) continue;
            if (pb->OnLayer.length == 0) {
                // The record above the surface, or below it when that one
                // is flagged by the brick analysis.
                const int upper = std::max(F.lreg, F.rreg), lower = std::min(F.lreg, F.rreg);
                // For regions 4 and 9 the upper is 9, and cells are taken from it unless it is
                // flagged, in which case from 4. If the lower is 0, add_region ignores it and the
                // face brings in no region.
                const bool flagged =
                    upper >= 1 && upper <= D.regions.count && D.regions[upper]->layervoid != 0;
                add_region(pb->plotregions, flagged ? lower : upper);
            } else {
                // When layers are named they decide the side, and both regions are added if both
                // layers are listed.
                for (int r : {F.lreg, F.rreg}) {
                    if (r > 0 && pb->OnLayer.find(layer_of(D, r)) > 0)
                        add_region(pb->plotregions, r);
                }
            }
        }
        pb->plotfaces.push(f);
    }
    for (int c = 1; c <= cmesh.ncells; ++c) {
        if ((c & 4095) == 0) service(pb);
        // The region test keeps out the tetrahedra on the far side of the surface, which share the
        // same faces.
        if (!live_cell(cmesh, c) || pb->plotregions.find(cmesh.cellreg[c]) <= 0) continue;
        bool marked = false;
        for (int k = 1; k <= 4; ++k) {
            if (pb->plotfaces.find(cmesh.cell_sbdid(c, k)) <= 0) continue;
            if (pb->zoomed) {
                // One corner of the face inside the window, judged in x and y only, is enough to
                // keep it.
                bool inside = false;
                for (int j = 0; j < 3; ++j) {
                    const DPoint3& p = cmesh.pos[cmesh.nodix(c, MeshLocal::tet_face[k][j])];
                    inside |= pb->keepbox.contains(p.x, p.y);
                }
                if (!inside) break;  // abandoned at its first face off the window
            }
            marked = true;
        }
        // A cell that had a face accepted before the loop broke off is still marked.
        if (marked) pb->cellmarks.set(c);
    }
    // Starts inverted so that the first node sets all six limits. It stays inverted if no cell was
    // marked, and pmesh_from_surface then returns before using it.
    pb->meshbox = DRect3{1e300, 1e300, 1e300, -1e300, -1e300, -1e300};
    for (int c = 1; c <= cmesh.ncells; ++c) {
        if (!pb->cellmarks.test(c)) continue;
        for (int k = 1; k <= 4; ++k) {
            const int n = cmesh.nodix(c, k);
            pb->nodemarks.set(n);
            pb->meshbox.include(cmesh.pos[n]);
            if (cmesh.validsides && cmesh.sidix(c, k) > 0) pb->sidemarks.set(cmesh.sidix(c, k));
        }
        if (cmesh.validlegs) {
            for (int k = 1; k <= 6; ++k) {
                if (cmesh.legix(c, k) > 0) pb->legmarks.set(cmesh.legix(c, k));
            }
        }
    }
}

// Replaces pb's plot mesh with one triangle for each tetrahedron face on the surface. The result
// belongs to pb and is also returned; m3 is only read. It depends on plotfaces from
// map_3dsurface_cells.
PlotMesh* PlotBase::flatten_3dsurface(PlotBase* pb, PlotMesh& m3) {
    TRACE("PlotBase::flatten_3dsurface");
    delete pb->pmesh;
    pb->pmesh = nullptr;
    auto* pm =
        new PlotMesh(pb->pdelink ? const_cast<PDEData**>(pb->pdelink) : nullptr, 2, m3.domain);
    pm->validsides = 1;
    pm->more_cells(0, m3.ncells);
    // Handed to pb before the build, so an error further down leaves the mesh with an owner.
    pb->pmesh = pm;
    LVector map{"flatten_3dsurface", ThreadIndex(-1)};
    map.create(m3.nnodes, m3.nnodes);
    const Domain* domain = m3.domain;
    for (int t = 1; t <= m3.ncells; ++t) {
        if ((t & 4095) == 0) service(pb);
        if (!live_cell(m3, t)) continue;
        for (int k = 1; k <= 4; ++k) {
            // A tetrahedron with two faces on the surface passes twice and gives two triangles.
            if (pb->plotfaces.find(m3.cell_sbdid(t, k)) <= 0) continue;
            int v[3];
            for (int j = 0; j < 3; ++j) {
                const int n3 = m3.nodix(t, MeshLocal::tet_face[k][j]);
                // Nodes are made at first use, so triangles that meet share them and nodes off the
                // surface never enter the plot mesh.
                if (map[n3] == 0) {
                    map[n3] = pm->new_node(m3.pos[n3], m3.nbdid[n3]);
                    pm->nodekind[map[n3]] = m3.nodekind[n3];
                }
                v[j] = map[n3];
            }
            const int cell = pm->new_cell(m3.cellreg[t]);
            pm->cellmat[cell] = m3.cellmat[t];
            pm->REFCELL[cell] = m3.REFCELL[t];
            // Records which face of the tetrahedron became this triangle.
            pm->refside[cell] = static_cast<uint8_t>(k);
            for (int s = 0; s < 3; ++s) {
                // Side s lies opposite corner s: for s = 0 it joins v[1] and v[2], for s = 1 it
                // joins v[2] and v[0].
                const int p = v[(s + 1) % 3], q = v[(s + 2) % 3];
                // Looks for an earlier triangle with the same two nodes. The new cell is not yet
                // in the node lists, so it cannot find itself.
                const int other = pm->common_cell(p, q);
                int side = 0;
                if (other > 0) {
                    for (int j = 1; j <= 3 && side == 0; ++j) {
                        const int x = pm->nodix(other, j % 3 + 1),
                                  y = pm->nodix(other, (j + 1) % 3 + 1);
                        // Side j of the other triangle joins its corners 2-3, 3-1 or 1-2. Both
                        // directions are compared because the neighbour may run along the side the
                        // opposite way.
                        if ((x == p && y == q) || (x == q && y == p)) side = pm->sidix(other, j);
                    }
                }
                if (side > 0) {
                    pm->add_sidecell(side, cell);
                } else {
                    side = pm->new_side(cell, 0);
                }
                pm->sidix(cell, s + 1) = side;
                // An id is given only when both ends lie on a boundary. Its value does not last:
                // mark_boundary_sides later turns each positive id on a live cell into 0, 1 or 2.
                if (domain && pm->nbdid[p] > 0 && pm->nbdid[q] > 0) {
                    const int id = domain->joint_relation(pm->nodekind[p], pm->nbdid[p],
                                                          pm->nodekind[q], pm->nbdid[q]);
                    if (id > 0) pm->sbdid[side] = id;
                }
            }
            // Must follow the side loop, and the corners must be set before the next triangle
            // searches for a shared side.
            for (int j = 0; j < 3; ++j) pm->add_nodecells(v[j], {cell});
            pm->set_nodix2(cell, v[0], v[1], v[2]);
        }
    }
    if (pb->onsurface >= 1) {
        for (int n = 1; n <= pm->nnodes; ++n) {
            // The position in space has to be saved before z is flattened to 0, or it would be
            // lost.
            pm->REFPOS[n] = pm->pos[n];
            pm->pos[n].z = 0;
        }
    } else {
        if (pb->onloop > 0 && domain && pb->onloop <= domain->loops.count &&
            domain->loops[pb->onloop]->edges.length > 0) {
            Exec_Error("unfinished");
        }
        for (int n = 1; n <= pm->nnodes; ++n) pm->REFPOS[n] = pm->pos[n];
    }
    // Needs the finished cells and the side ids set above.
    plot_flat::mark_boundary_sides(pb, *pm);
    if (pb->splittable) pm->replicate2(*pb);
    return pm;
}

// Runs the whole build in order: mark the cells, copy them, refine if allowed, make the copy
// linear, trim it and flatten what is left into pb->pmesh. The 3-D copy is only a working mesh and
// is freed on return.
void PlotBase::pmesh_from_surface(PlotBase* pb, CoreMesh& cmesh, Evaluator& ev) {
    TRACE("PlotBase::pmesh_from_surface");
    const Basis* basis = pb->gridmapped ? cmesh.gbasis : cmesh.basis;
    map_3dsurface_cells(pb, cmesh);
    // Owned here, so an error of the build below does not leak it.
    std::unique_ptr<PlotMesh> m3(copy_pmesh(pb, cmesh, false));
    // With nothing on the surface the build stops here, and pb->pmesh stays as it was.
    if (m3 == nullptr || m3->nnodes == 0) return;
    // Fewer than two points would make the division by npointx - 1 below meaningless.
    if (pb->npointx < 2) pb->npointx = 101;
    const DRect3& b = pb->meshbox;
    const double d =
        std::sqrt((b.xmax - b.xmin) * (b.xmax - b.xmin) + (b.ymax - b.ymin) * (b.ymax - b.ymin) +
                  (b.zmax - b.zmin) * (b.zmax - b.zmin));
    if (pb->splittable) {
        const int order = basis ? std::max<int>(1, basis->Ord) : 1;
        // The length passed grows with the order of the basis; no basis counts as order 1. With a
        // diagonal of 10, 101 points and order 2 it is 2 * 10 / 100 = 0.2.
        refine_3d_plotmesh(pb, *m3, ev, order * d / (pb->npointx - 1), 0);
    }
    if (basis != nullptr) m3->linearize(*basis);
    trim_3d_plotmesh(pb, *m3, ev);
    flatten_3dsurface(pb, *m3);
    service(pb);
}
