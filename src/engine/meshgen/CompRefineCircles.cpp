// Cell circles and node scales of the computational mesh: the shape records
// and target sizes that 2-D reconnection judges its changes by.
#include <algorithm>
#include <cmath>

#include "containers/DMatrix.h"
#include "control/PDEData.h"
#include "domain/Domain.h"
#include "domain/Edge.h"
#include "domain/Face.h"
#include "domain/Region.h"
#include "expr/Evaluator.h"
#include "mesh/CompMesh.h"
#include "meshgen/CompRefine.h"
#include "runtime/TraceStack.h"
#include "toolkit/PointAlgebra.h"

using namespace point_algebra;

namespace {

/// Area of the equilateral triangle of unit side: the cell size a measure
/// cap is relative to.
constexpr double unit_triangle_area = 0.21650635;

// The mesh holds a pointer to the run's pointer and either may be null, so callers must be ready
// for a null result and supply their own defaults.
PDEData* run_of(const CompMesh& mesh) {
    return mesh.pdedata != nullptr ? *mesh.pdedata : nullptr;
}

// Region numbers start at 1. Zero, a number beyond the list or a mesh without a domain gives null,
// and callers then treat the region as having no features or switches.
const Region* region_of(const CompMesh& mesh, int r) {
    if (mesh.domain == nullptr || r < 1 || r > mesh.domain->regions.count) return nullptr;
    return mesh.domain->regions[r];
}

/// The region's curvature limits, or an empty list.
const LDVector& limits_of(const CompMesh& mesh, int r) {
    // Static, so that the reference returned for an unknown region stays valid after the call.
    static const LDVector none;
    return r >= 1 && r <= mesh.curvelimits.count ? mesh.curvelimits[r] : none;
}

// Forms a union: zeros and numbers already present are skipped, so adding (0, 4, 7) to (4) gives
// (4, 7).
void add_spaces(NVector& to, const NVector& from) {
    for (int k = 1; k <= from.length; ++k) {
        if (from[k] != 0 && to.find(from[k]) == 0) to.push(from[k]);
    }
}

}  // namespace

// The column order must match store_circle. The two leg numbers are kept as doubles and cast back,
// and the centres get z = 0 because only x and y are stored.
TriShape CompRefine::circle(const DMatrix& records, int cell) {
    TriShape t;
    t.longest = static_cast<int32_t>(records(cell, 1));
    t.shortest = static_cast<int32_t>(records(cell, 2));
    t.s1 = records(cell, 3);
    t.s2 = records(cell, 4);
    t.s3 = records(cell, 5);
    t.inradius = records(cell, 6);
    t.circumradius = records(cell, 7);
    t.ratio = records(cell, 8);
    t.area = records(cell, 9);
    t.area_xy = records(cell, 10);
    t.incentre = {records(cell, 11), records(cell, 12), 0};
    t.circumcentre = {records(cell, 13), records(cell, 14), 0};
    return t;
}

void CompRefine::store_circle(DMatrix& records, int cell, const TriShape& t) {
    records(cell, 1) = t.longest;
    records(cell, 2) = t.shortest;
    records(cell, 3) = t.s1;
    records(cell, 4) = t.s2;
    records(cell, 5) = t.s3;
    records(cell, 6) = t.inradius;
    records(cell, 7) = t.circumradius;
    records(cell, 8) = t.ratio;
    records(cell, 9) = t.area;
    records(cell, 10) = t.area_xy;
    records(cell, 11) = t.incentre.x;
    records(cell, 12) = t.incentre.y;
    records(cell, 13) = t.circumcentre.x;
    records(cell, 14) = t.circumcentre.y;
    records(cell, 15) = 0;
    records(cell, 16) = 0;
}

// The range and LIVE tests come before cellreg is read, so build_circles can ask about each cell
// number, dead ones included. One switch set in the region is enough.
bool CompRefine::circles_kept(const CompMesh& mesh, int a) {
    if (!mesh.reconnect_on || a < 1 || a > mesh.ncells) return false;
    if (!(mesh.cellflags[a] & CellFlags::LIVE)) return false;
    const Region* r = region_of(mesh, mesh.cellreg[a]);
    return r != nullptr && (r->swap || r->split || r->insert || r->purge || r->recenter);
}

void CompRefine::update_nodescale(CompMesh& mesh, int n, Evaluator& evaluator) {
    if (!mesh.reconnect_on || n < 1 || n > mesh.nnodes) return;
    if (!(mesh.nodeflags[n] & NodeFlags::LIVE) || mesh.nodecells[n].length == 0) return;
    TraceScope trace("CompRefine::update_nodescale", mesh.ThreadIndex);
    const DPoint3 at = mesh.pos[n];
    // The node's first cell supplies the starting region. For an interior node this one evaluation
    // is the final scale.
    const int r = mesh.cellreg[mesh.nodecells[n][1]];
    NVector features;
    if (const Region* region = region_of(mesh, r)) add_spaces(features, region->spaces);
    double s = mesh.bspace_feature(at, limits_of(mesh, r), features, evaluator, nullptr);
    const auto kind = static_cast<EntityKind>(mesh.nodekind[n]);
    if (kind != EntityKind::Interior && mesh.domain != nullptr) {
        const Domain& d = *mesh.domain;
        const int id = mesh.nbdid[n];
        if (kind == EntityKind::Edge && id >= 1 && id <= d.edges.count) {
            const Edge& e = *d.edges[id];
            add_spaces(features, e.spaces);
            if (mesh.dim == 3) {
                // In 3-D an edge also takes on the spacing features of the faces that meet at it.
                for (int k = 1; k <= e.faces.length; ++k) {
                    const int f = e.faces[k];
                    if (f >= 1 && f <= d.faces.count) add_spaces(features, d.faces[f]->fspaces);
                }
            }
        } else if (kind == EntityKind::Face && id >= 1 && id <= d.faces.count) {
            add_spaces(features, d.faces[id]->fspaces);
        }
        // A boundary node can touch several regions, so the spacing is evaluated for each cell
        // round it with that cell's region limits and features, and the smallest wins: 0.2 from
        // one region and 0.05 from another give 0.05.
        const LVector& cells = mesh.nodecells[n];
        for (int k = 1; k <= cells.length; ++k) {
            const int r2 = mesh.cellreg[cells[k]];
            NVector with;
            // Starting again from the common features keeps one cell's region features from piling
            // up on the next cell's.
            with = features;
            if (const Region* region = region_of(mesh, r2)) add_spaces(with, region->spaces);
            s = std::min(s, mesh.bspace_feature(at, limits_of(mesh, r2), with, evaluator, nullptr));
        }
    }
    // Grown before the write, since nodes may have been added after the list was last sized.
    if (mesh.nodescale.length < mesh.nnodes) mesh.nodescale.resize(mesh.nnodes, mesh.nodemax);
    mesh.nodescale[n] = s;
}

// Works along the domain edges: each live side gives its end nodes a limit, and the limits are
// then handed to the regions beside the edge. update_nodescale reads the result through limits_of,
// so until this has run it works with empty limits.
void CompRefine::boundary_curvature_scale(CompMesh& mesh, Evaluator& evaluator) {
    TraceScope trace("CompRefine::boundary_curvature_scale", mesh.ThreadIndex);
    if (mesh.domain == nullptr) return;
    const Domain& d = *mesh.domain;
    const PDEData* run = run_of(mesh);
    const double bulgescale = run != nullptr ? run->BULGESCALE : 0.1;
    const double tolerance = d.tolerance.fuzz;
    mesh.build_enodelist();
    mesh.build_esidelist(0);
    DVector limit;
    limit.resize(mesh.nnodes, mesh.nnodes);
    // 1e37 means no limit yet, so the first real value wins in the minimum below.
    for (int k = 1; k <= mesh.nnodes; ++k) limit[k] = 1e37;
    LDVector2 lists;
    lists.name = "curvelimits";
    lists.Resize(d.regions.count, d.regions.count);
    for (int e = 1; e <= d.edges.count && e <= mesh.esidelist.count; ++e) {
        const LVector& sides = mesh.esidelist[e];
        LVector touched;
        for (int k = 1; k <= sides.length; ++k) {
            const int s = sides[k];
            if (s <= 0 || !(mesh.sideflags[s] & SideFlags::LIVE)) continue;
            int p = 0, q = 0;
            mesh.side_endnodes(s, p, q);
            if (p <= 0 || q <= 0) continue;
            const DPoint3 chord = sub(mesh.pos[q], mesh.pos[p]);
            const double L = length(chord);
            double g = mesh.border_feature(p, evaluator);
            double h = mesh.border_feature(q, evaluator);
            if ((mesh.sideflags[s] & SideFlags::WARPED) && s <= mesh.bulge.length && L > 0) {
                // Only the bulge's part across the chord bends the side.
                const DPoint3& b = mesh.bulge[s];
                // Takes away the part of the bulge that lies along the chord. The L > 0 test above
                // guards this division.
                const DPoint3 normal = add_scaled(b, -dot(b, chord) / (L * L), chord);
                const double E = length(normal);
                if (E > tolerance) {
                    // The limit falls as the bend grows. With L = 2, a bulge scale of 0.1 and E =
                    // 0.1 it is 4 * 0.05 / 0.1 = 2; doubling E halves it to 1. A bend within the
                    // tolerance counts as straight and sets no limit.
                    const double f = L * L * (bulgescale * 0.5) / E;
                    g = std::min(g, f);
                    h = std::min(h, f);
                }
            }
            // limit is not reset between edges, so a node where edges meet carries on the smallest
            // value found so far.
            limit[p] = std::min(limit[p], g);
            limit[q] = std::min(limit[q], h);
            touched.push_unique(p);
            touched.push_unique(q);
        }
        // The edge's two regions (its region list when it keeps one).
        const Edge& edge = *d.edges[e];
        LVector regions;
        regions = edge.regions;
        regions.push_nonzero(edge.left_region);
        regions.push_nonzero(edge.right_region);
        for (int j = 1; j <= regions.length; ++j) {
            const int r = regions[j];
            // Zero or unknown region numbers, such as the outside of the domain may have, get no
            // list.
            if (r < 1 || r > lists.count) continue;
            for (int k = 1; k <= touched.length; ++k) lists[r].set(touched[k], limit[touched[k]]);
        }
    }
    // The old lists are replaced only after all edges have been worked through into the local
    // ones.
    mesh.curvelimits.Release(1);
    mesh.curvelimits.Resize(lists.count, lists.count);
    for (int r = 1; r <= lists.count; ++r) mesh.curvelimits[r] = lists[r];
    mesh.curvelimits.name = "curvelimits";
}

// Writes two records: circles for the present node positions, and xcircles for the positions one
// time step ahead. Cells that fail circles_kept, and meshes that are not 2-D, are left untouched.
void CompRefine::cell_circles(CompMesh& mesh, int a, Evaluator& evaluator) {
    if (!circles_kept(mesh, a) || mesh.dim != 2) return;
    TraceScope trace("CompRefine::cell_circles", mesh.ThreadIndex);
    const int u[3] = {mesh.nodix(a, 1), mesh.nodix(a, 2), mesh.nodix(a, 3)};
    // A cell made since the last sizing may lie beyond the arrays, so all three are sized together
    // to the present cell count.
    if (mesh.circles.I < a || mesh.xcircles.I < a || mesh.refarea.length < a) {
        mesh.refarea.resize(mesh.ncells, mesh.cellmax);
        mesh.circles.Resize(mesh.ncells, 16, mesh.cellmax);
        mesh.xcircles.Resize(mesh.ncells, 16, mesh.cellmax);
    }
    auto xy = [](const DPoint3& p) { return DPoint2{p.x, p.y}; };
    TriShape shape;
    TriShape::evaluate(shape, xy(mesh.pos[u[0]]), xy(mesh.pos[u[1]]), xy(mesh.pos[u[2]]));
    store_circle(mesh.circles, a, shape);
    for (int k = 0; k < 3; ++k) update_nodescale(mesh, u[k], evaluator);
    // update_nodescale can return before it sizes the list, so the length is checked again before
    // the scales are read.
    if (mesh.nodescale.length < mesh.nnodes) mesh.nodescale.resize(mesh.nnodes, mesh.nodemax);
    double sum = 0;
    for (int k = 0; k < 3; ++k) sum += mesh.nodescale[u[k]] * mesh.nodescale[u[k]];
    // Half the mean square of the three node scales: scales of 1, 1 and 2 give 6 / 3 * 0.5 = 1.
    mesh.refarea[a] = sum * (1.0 / 3.0) * 0.5;
    const PDEData* run = run_of(mesh);
    const double dt = run != nullptr ? run->time_step : 0;
    DPoint2 moved[3];
    for (int k = 0; k < 3; ++k) {
        DPoint3 p = mesh.pos[u[k]];
        // A node without a velocity entry stays where it is. With no run dt is 0, and both records
        // then describe the same triangle.
        if (mesh.nodevel.length >= u[k]) p = add_scaled(p, dt, mesh.nodevel[u[k]]);
        moved[k] = xy(p);
    }
    TriShape ahead;
    TriShape::evaluate(ahead, moved[0], moved[1], moved[2]);
    store_circle(mesh.xcircles, a, ahead);
    if (run != nullptr && run->CELLSCALE_set) {
        const double xerrlim = run->XERRLIM > 0 ? run->XERRLIM : run->ERRLIM;
        const double m = a <= mesh.measure.length ? mesh.measure[a] : 0;
        // The cap shrinks as the measure rises above the error limit. With a limit of 0.001, a
        // measure of 0.004, an area of four times unit_triangle_area and CELLSCALE 1, H is 0.25 *
        // 2 = 0.5. The 1e-37 floor avoids dividing by a zero measure.
        const double H = xerrlim / std::max(1e-37, m) *
                         std::sqrt(std::fabs(shape.area) / unit_triangle_area) * run->CELLSCALE;
        // Applied after refarea was computed, so the cap does not enter this cell's reference
        // area. It holds until update_nodescale next sets the node's scale anew.
        for (int k = 0; k < 3; ++k) mesh.nodescale[u[k]] = std::min(mesh.nodescale[u[k]], H);
    }
}

void CompRefine::build_circles(CompMesh& mesh, Evaluator& evaluator) {
    TraceScope trace("CompRefine::build_circles", mesh.ThreadIndex);
    if (mesh.dim != 2) return;
    // Sized once before the loop, so cell_circles finds room for each cell and the rows cleared
    // below exist.
    mesh.refarea.resize(mesh.ncells, mesh.cellmax);
    mesh.circles.Resize(mesh.ncells, 16, mesh.cellmax);
    mesh.xcircles.Resize(mesh.ncells, 16, mesh.cellmax);
    for (int a = 1; a <= mesh.ncells; ++a) {
        if (circles_kept(mesh, a)) {
            cell_circles(mesh, a, evaluator);
            continue;
        }
        // No record: the rows read empty.
        mesh.refarea[a] = 0;
        for (int j = 1; j <= 16; ++j) mesh.circles(a, j) = mesh.xcircles(a, j) = 0;
    }
}
