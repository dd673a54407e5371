// Reconnection of a tetrahedral mesh: the sphere records and node scales of
// the cells, the boundary curvature limits, and the scores of the five
// kinds of change. Scoring reads the current positions only. The
// operations are not part of this build yet: each raises "<name> not built".

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <vector>

#include "containers/DMatrix.h"
#include "control/PDEData.h"
#include "domain/Domain.h"
#include "domain/Edge.h"
#include "domain/Face.h"
#include "domain/Joint.h"
#include "domain/Region.h"
#include "expr/Evaluator.h"
#include "mesh/CompMesh.h"
#include "meshgen/CompRefine.h"
#include "meshgen/Reconnect.h"
#include "mesh/CellEnvironment.h"
#include "mesh/DebugMesh.h"
#include "meshgen/CoreRefine.h"
#include "meshgen/FrontMesh.h"
#include "meshgen/RingFill.h"
#include "runtime/ErrorEntries.h"
#include "runtime/ThreadContext.h"
#include "runtime/TraceStack.h"
#include "toolkit/DTriangle3.h"
#include "toolkit/PointAlgebra.h"
#include "toolkit/geom.h"
#include "toolkit/mathfn.h"

using namespace point_algebra;

namespace {

/// Volume of the regular tetrahedron of unit leg: the cell size a measure
/// cap is relative to.
constexpr double unit_tet_volume = 0.11785;

// The handle is followed in two steps, and either may be null: a mesh without pdedata, or a
// pdedata that holds no run. Both come back as nullptr, so callers test the result before they
// read a setting.
PDEData* run_of(const CompMesh& mesh) {
    return mesh.pdedata != nullptr ? *mesh.pdedata : nullptr;
}
// Picks the weight of one kind of change through a member pointer, so the scoring methods share
// one fallback: without a run the factor is 1.0 and the score stands unweighted.
double trigger(const CompMesh& mesh, double PDEData::*weight) {
    const PDEData* run = run_of(mesh);
    return run != nullptr ? run->*weight : 1.0;
}

/// A live entity listing a dead cell is broken consistency.
void need_live(CompMesh& mesh, const char* word, int entity, int cell) {
    // Cell numbers below 1 stand for no cell and pass unchecked, so neighbour entries can be
    // handed in as they are.
    if (cell >= 1 && !(mesh.cellflags[cell] & CellFlags::LIVE)) {
        mesh.dead_cell_error(word, entity, cell);
    }
}

// Domain ids count from 1. An id outside the range, or a mesh without a domain, gives null, which
// callers take as no geometric restriction rather than as an error.
const Face* domain_face(const CompMesh& mesh, int f) {
    if (mesh.domain == nullptr || f < 1 || f > mesh.domain->faces.count) return nullptr;
    return mesh.domain->faces[f];
}
const Edge* domain_edge(const CompMesh& mesh, int e) {
    if (mesh.domain == nullptr || e < 1 || e > mesh.domain->edges.count) return nullptr;
    return mesh.domain->edges[e];
}
// A region without an entry in the material map counts as its own material, so two different
// unmapped regions compare as different materials.
int region_material(const CompMesh& mesh, int r) {
    if (mesh.domain == nullptr || r < 1 || r > mesh.domain->matmap.length) return r;
    return mesh.domain->matmap[r];
}
/// A face between two regions of different materials.
bool material_face(const CompMesh& mesh, const Face& f) {
    // Both sides must be real regions. An outer face, with 0 on one side, is therefore not a
    // material face, which is what lets purge_3dnode handle outer faces separately.
    return f.lreg > 0 && f.rreg > 0 &&
           region_material(mesh, f.lreg) != region_material(mesh, f.rreg);
}

// A node without an entry yields 0, meaning that no scale is known. Callers test for a positive
// value before dividing by it.
double scale_of(const CompMesh& mesh, int n) {
    return n >= 1 && n <= mesh.nodescale.length ? mesh.nodescale[n] : 0;
}

/// The nodes of local face k of a tetrahedron, in face order: (2,4,3),
/// (1,3,4), (1,4,2), (1,2,3).
constexpr int face_order[4][3] = {{2, 4, 3}, {1, 3, 4}, {1, 4, 2}, {1, 2, 3}};

/// Closes a reconnection that refilled a cavity with the cells `fresh`
/// (refinement flags `flags`): fixes their border flags and links, carries
/// the solution over to them and leaves the split nest.
int finish_fresh_cells(CompMesh& mesh, const LVector& fresh, const LVector& flags,
                       Evaluator& evaluator) {
    // klist and flist run in parallel: entry i of flist holds the refinement flags of cell i of
    // klist. They are emptied first because interpolate_split is handed the two lists whole.
    mesh.klist.length = 0;
    mesh.flist.length = 0;
    for (int i = 1; i <= fresh.length; ++i) {
        CoreRefine::fix_bflag3(mesh, fresh[i]);
        CompRefine::relink_cell(mesh, fresh[i], evaluator);
        mesh.klist.push(fresh[i]);
        mesh.flist.push(flags[i]);
    }
    // Old values come from elementlist, which the operation loaded from the cavity before changing
    // it. The step is skipped when the mesh carries no coefficient lists.
    if (!mesh.ucoflist.empty()) {
        mesh.interpolate_split(mesh.klist, mesh.flist, mesh.alist, mesh.elementlist, 0);
    }
    // Pairs with the push_splitnest of the operation that called. Operations return this result
    // directly and must not pop again, nor use their environment reference afterwards.
    CoreRefine::pop_splitnest(mesh);
    return RECONNECTOK;
}

}  // namespace

// ---- sphere records and node scales

TetShape CompRefine_3d::sphere(const DMatrix& records, int cell) {
    // The column layout is shared with store_sphere and is also read directly elsewhere:
    // get_max_ratio uses 17 and 9 to 14, insert_3dnode uses 9 to 14, and the cell scale uses 18. A
    // change of layout has to reach all of them. The two leg numbers are stored as doubles and
    // cast back.
    TetShape t;
    t.longest = static_cast<int32_t>(records(cell, 1));
    t.shortest = static_cast<int32_t>(records(cell, 2));
    for (int j = 0; j < 6; ++j) {
        t.edge2[j] = records(cell, 3 + j);
        t.edge[j] = records(cell, 9 + j);
    }
    t.inradius = records(cell, 15);
    t.circumradius = records(cell, 16);
    t.ratio = records(cell, 17);
    t.volume = records(cell, 18);
    t.incentre = {records(cell, 19), records(cell, 20), records(cell, 21)};
    t.circumcentre = {records(cell, 22), records(cell, 23), records(cell, 24)};
    return t;
}

void CompRefine_3d::store_sphere(DMatrix& records, int cell, const TetShape& t) {
    records(cell, 1) = t.longest;
    records(cell, 2) = t.shortest;
    for (int j = 0; j < 6; ++j) {
        records(cell, 3 + j) = t.edge2[j];
        records(cell, 9 + j) = t.edge[j];
    }
    records(cell, 15) = t.inradius;
    records(cell, 16) = t.circumradius;
    records(cell, 17) = t.ratio;
    records(cell, 18) = t.volume;
    records(cell, 19) = t.incentre.x;
    records(cell, 20) = t.incentre.y;
    records(cell, 21) = t.incentre.z;
    records(cell, 22) = t.circumcentre.x;
    records(cell, 23) = t.circumcentre.y;
    records(cell, 24) = t.circumcentre.z;
    // Column 25 is cleared with every store, and sphere does not read it back.
    records(cell, 25) = 0;
}

void CompRefine_3d::fill_sphere(CompMesh& mesh, int a) {
    // Grows the table to the current cell count in one go rather than to row a, so a run of new
    // cells causes one resize. The cell number must not exceed ncells.
    if (mesh.spheres.I < a) mesh.spheres.Resize(mesh.ncells, 25, mesh.cellmax);
    TetShape shape;
    TetShape::evaluate(shape, mesh.pos[mesh.nodix(a, 1)], mesh.pos[mesh.nodix(a, 2)],
                       mesh.pos[mesh.nodix(a, 3)], mesh.pos[mesh.nodix(a, 4)]);
    store_sphere(mesh.spheres, a, shape);
}

// Refreshes what scoring needs after a cell was made or changed: its sphere record, the scales of
// its four nodes and, if the run sets CELLSCALE, a cap on those scales. The record comes first
// because the cap reads the volume from it.
void CompRefine_3d::get_cell_reconnect_data_3d(CompMesh& mesh, int a, Evaluator& evaluator) {
    if (!CompRefine::circles_kept(mesh, a) || mesh.dim != 3) return;
    TraceScope trace("CompRefine_3d::get_cell_reconnect_data_3d", mesh.ThreadIndex);
    fill_sphere(mesh, a);
    int u[4];
    for (int k = 0; k < 4; ++k) {
        u[k] = mesh.nodix(a, k + 1);
        CompRefine::update_nodescale(mesh, u[k], evaluator);
    }
    const PDEData* run = run_of(mesh);
    if (run == nullptr || !run->CELLSCALE_set) return;
    if (mesh.nodescale.length < mesh.nnodes) mesh.nodescale.resize(mesh.nnodes, mesh.nodemax);
    // Turns the volume into the leg of a regular tetrahedron of the same volume. A volume of
    // 0.9428 gives v = 8 and h = 2. The absolute value keeps an inverted cell from giving a
    // negative size.
    const double v = std::fabs(mesh.spheres(a, 18)) / unit_tet_volume;
    const double h = mathfn::cube_root(v, std::sqrt(v));
    // XERRLIM takes precedence when it is positive; otherwise ERRLIM sets the target.
    const double xerrlim = run->XERRLIM > 0 ? run->XERRLIM : run->ERRLIM;
    const double m = a <= mesh.measure.length ? mesh.measure[a] : 0;
    // Shrinks the size by the ratio of allowed to measured error. With h = 2, xerrlim = 0.001, a
    // measure of 0.004 and CELLSCALE = 1 the cap is 0.5. A cell without a measure counts as 0, and
    // the 1e-37 floor then makes the cap so large that it has no effect.
    const double limit = h * xerrlim / std::max(1e-37, m) * run->CELLSCALE;
    // Taking the minimum means this cap can lower a node scale but not raise it.
    for (int k = 0; k < 4; ++k) mesh.nodescale[u[k]] = std::min(mesh.nodescale[u[k]], limit);
}

void CompRefine_3d::build_spheres(CompMesh& mesh, Evaluator& evaluator) {
    TraceScope trace("CompRefine_3d::build_spheres", mesh.ThreadIndex);
    if (mesh.dim != 3) return;
    // The table gets its full size before the loop, so fill_sphere need not grow it on the way.
    // Rows of dead cells are not filled.
    mesh.spheres.Resize(mesh.ncells, 25, mesh.cellmax);
    for (int a = 1; a <= mesh.ncells; ++a) {
        if (mesh.cellflags[a] & CellFlags::LIVE) get_cell_reconnect_data_3d(mesh, a, evaluator);
    }
}

// Works in two stages for each domain face. It first walks the face's legs and lowers a limit at
// both end nodes, from the border feature size and from the leg's bulge. It then appends the
// marked nodes with their limits to the list of each region bounded by that face. The finished
// lists replace mesh.curvelimits, and the border boxes are rebuilt.
void CompRefine_3d::boundary_curvature_scale3(CompMesh& mesh, Evaluator& evaluator) {
    TraceScope trace("CompRefine_3d::boundary_curvature_scale3", mesh.ThreadIndex);
    if (mesh.domain == nullptr) return;
    const Domain& d = *mesh.domain;
    const PDEData* run = run_of(mesh);
    const double bulgescale = run != nullptr ? run->BULGESCALE : 0.1;
    const double fuzz = d.tolerance.fuzz;
    mesh.build_fleglist();
    mesh.build_enodelist();
    mesh.build_fnodelist();
    DVector limit;
    limit.resize(mesh.nnodes, mesh.nnodes);
    // 1e37 stands for no limit yet. The array is carried from face to face, so the value listed
    // for a later face also includes what earlier faces found at that node.
    for (int k = 1; k <= mesh.nnodes; ++k) limit[k] = 1e37;
    LDVector2 lists;
    lists.name = "curvelimits";
    lists.Resize(d.regions.count, d.regions.count);
    for (int f = 1; f <= d.faces.count && f <= mesh.fleglist.count; ++f) {
        const LVector& legs = mesh.fleglist[f];
        // Marks are fresh for each face, so a node shared by several legs of the face is listed
        // once for it and not once per leg.
        std::vector<char> marked(static_cast<size_t>(mesh.nnodes) + 1, 0);
        for (int k = 1; k <= legs.length; ++k) {
            const int e = legs[k];
            // Non-positive entries and dead legs in the face's leg list carry no geometry and are
            // passed over.
            if (e <= 0 || !(mesh.legflags[e] & LegFlags::LIVE)) continue;
            int a = 0, b = 0;
            mesh.leg_endnodes(e, a, b);
            if (a <= 0 || b <= 0) continue;
            const DPoint3 chord = sub(mesh.pos[b], mesh.pos[a]);
            const double L = length(chord);
            double la = mesh.border_feature(a, evaluator);
            double lb = mesh.border_feature(b, evaluator);
            if ((mesh.legflags[e] & LegFlags::WARPED) && e <= mesh.bulge.length && L > 0) {
                // Only the bulge's part across the leg bends it.
                const double w = length(cross(scaled(chord, 1 / L), mesh.bulge[e]));
                if (w > fuzz) {
                    // The limit falls with the bulge and grows with the square of the leg length.
                    // For L = 2, BULGESCALE = 0.1 and w = 0.05 it is 4 * 0.05 / 0.05 = 4. A bulge
                    // within the tolerance leaves the leg straight, which also keeps w away from
                    // zero here.
                    const double c = L * L * (bulgescale * 0.5) / w;
                    la = std::min(la, c);
                    lb = std::min(lb, c);
                }
            }
            limit[a] = std::min(limit[a], la);
            limit[b] = std::min(limit[b], lb);
            marked[static_cast<size_t>(a)] = marked[static_cast<size_t>(b)] = 1;
        }
        for (int r = 1; r <= d.regions.count; ++r) {
            // The face contributes just to regions that list it, so a face between two regions
            // puts its nodes on both lists.
            if (d.regions[r]->faces.find(f) == 0) continue;
            for (int n = 1; n <= mesh.nnodes; ++n) {
                if (marked[static_cast<size_t>(n)]) lists[r].push(n, limit[n]);
            }
        }
    }
    // The new lists go into the mesh before the boxes of the regions are rebuilt; keep this order.
    mesh.curvelimits = std::move(lists);
    for (int r = 1; r <= d.regions.count; ++r) mesh.build_border_boxes(r);
}

// Returns the worst shape ratio of the cells and, through longest, their greatest leg length, both
// from the stored records. Cells without a record are passed over, and an empty list gives 0 for
// both. Records must be refreshed beforehand, as swap_leg does with fill_sphere.
double CompRefine_3d::get_max_ratio(const CompMesh& mesh, const LVector& cells, double& longest) {
    double ratio = 0;
    longest = 0;
    for (int i = 1; i <= cells.length; ++i) {
        const int c = cells[i];
        if (c < 1 || c > mesh.spheres.I) continue;
        ratio = std::max(ratio, mesh.spheres(c, 17));
        for (int j = 0; j < 6; ++j) longest = std::max(longest, mesh.spheres(c, 9 + j));
    }
    return ratio;
}

// ---- scoring

int CompRefine_3d::evaluate_splitleg(CompMesh& mesh, int e, double& gain) {
    // The score compares the leg's length with the mean scale of its ends. A leg of length 3
    // between scales 1 and 2 has a mean of 1.5 and scores 0.5 * 3 / 1.5 = 1 before the weights. A
    // refusal leaves the gain at 0 and gives its reason in the return code.
    gain = 0;
    if (!(mesh.legflags[e] & LegFlags::LIVE)) return DEADLEG;
    const LVector& cells = mesh.legcells[e];
    for (int i = 1; i <= cells.length; ++i) {
        need_live(mesh, "leg", e, cells[i]);
        // One cell in a region that forbids splitting is enough to refuse, because a split of the
        // leg divides all the cells around it.
        if (!CompRefine::region_allows(mesh, SPLITLEG, mesh.cellreg[cells[i]])) return FLAGOFF;
    }
    int p = 0, q = 0;
    mesh.leg_endnodes(e, p, q);
    const double scale = 0.5 * (scale_of(mesh, p) + scale_of(mesh, q));
    // Written as a negated comparison so that a scale that is not a number is refused along with
    // zero.
    if (!(scale > 0)) return BLOCKED;
    gain = 0.5 * distance(mesh.pos[p], mesh.pos[q]) / scale;
    // A warped leg gets a bonus of a fifth, so it is preferred to a straight one of equal length.
    if (mesh.legflags[e] & LegFlags::WARPED) gain *= 1.2;
    gain *= trigger(mesh, &PDEData::SPLITTRIGGER);
    return RECONNECTOK;
}

// Refuses by geometry first, then by region setting, and only then measures the leg. The score is
// the largest of three signs of a poor leg: a high Jacobian ratio, a length great against the
// distance of the nodes around it, and a length great against their mean scale.
int CompRefine_3d::evaluate_swapleg(CompMesh& mesh, int e, double& gain) {
    gain = 0;
    if (!(mesh.legflags[e] & LegFlags::LIVE)) return DEADLEG;
    const LVector& cells = mesh.legcells[e];
    // What the leg lies on decides how freely it may be swapped. A leg on a domain edge needs
    // clear flag bits and one material all around, a leg on a face must not separate two
    // materials, and an interior leg is free at this stage.
    switch (static_cast<EntityKind>(mesh.legkind[e])) {
        case EntityKind::Edge:
            if (mesh.legflags[e] & 0x3E) return BCBOUNDARY;
            for (int i = 2; i <= cells.length; ++i) {
                if (mesh.cellmat[cells[i]] != mesh.cellmat[cells[1]]) return MATERIALBOUNDARY;
            }
            break;
        case EntityKind::Face:
            if (const Face* f = domain_face(mesh, mesh.lbdid[e])) {
                if (material_face(mesh, *f)) return MATERIALBOUNDARY;
            }
            break;
        case EntityKind::Interior:
            break;
        default:
            return BADBOUNDARY;
    }
    for (int i = 1; i <= cells.length; ++i) {
        need_live(mesh, "leg", e, cells[i]);
        if (!CompRefine::region_allows(mesh, SWAPLEG, mesh.cellreg[cells[i]])) return FLAGOFF;
    }
    int p = 0, q = 0;
    mesh.leg_endnodes(e, p, q);
    LVector around_p, around_q;
    mesh.node_nabors(around_p, p);
    mesh.node_nabors(around_q, q);
    double H = 0, Dmin = 1e37;
    int count = 0;
    for (int i = 1; i <= around_p.length; ++i) {
        const int r = around_p[i];
        // Keeps the nodes that neighbour both ends, which are the candidates for the ring around
        // the leg. The ends themselves are dropped, as they would give a distance of zero.
        if (r == p || r == q || around_q.find(r) == 0) continue;
        ++count;
        H += scale_of(mesh, r);
        Dmin = std::min(Dmin, geom::segment_distance3(mesh.pos[r], mesh.pos[p], mesh.pos[q]));
    }
    // Leaves before the mean is formed, so the division by count cannot be by zero.
    if (count == 0) return BLOCKED;
    H /= count;
    const double J = mesh.leg_jacobian_ratio(p, q, e);
    const double L = distance(mesh.pos[p], mesh.pos[q]);
    // For J = 1, L = 2, Dmin = 0.25 and H = 1 the three terms are 0.625, 2 and 1. The largest, 2,
    // is divided by 1.25 to a gain of 1.6 before the trigger. Terms whose divisor is not positive
    // are left out.
    double g = J / 1.6;
    if (Dmin > 0) g = std::max(g, 0.25 * L / Dmin);
    if (H > 0) g = std::max(g, 0.5 * L / H);
    gain = g / 1.25 * trigger(mesh, &PDEData::SWAPTRIGGER);
    return RECONNECTOK;
}

// Scores the removal of a node by how close it sits to the faces opposite it, measured against its
// scale, and by the distortion of the warped cells among its neighbours. Nodes whose removal would
// change a curved boundary or a material boundary are refused first.
int CompRefine_3d::evaluate_purge_3dnode(CompMesh& mesh, int n, double& gain) {
    gain = 0;
    if (!(mesh.nodeflags[n] & NodeFlags::LIVE)) return DEADNODE;
    switch (static_cast<EntityKind>(mesh.nodekind[n])) {
        case EntityKind::Interior:
            break;
        case EntityKind::Face:
            if (const Face* f = domain_face(mesh, mesh.nbdid[n])) {
                if (f->curve) return NOTFLAT;
                if (material_face(mesh, *f)) return NOTINTERIOR;
            }
            break;
        case EntityKind::Edge: {
            const Edge* edge = domain_edge(mesh, mesh.nbdid[n]);
            // The material finding is held back until all faces of the edge were looked at, so a
            // curved face anywhere in the list answers NOTFLAT before NOTINTERIOR is considered.
            bool material = false;
            if (edge != nullptr) {
                for (int k = 1; k <= edge->faces.length; ++k) {
                    const Face* f = domain_face(mesh, edge->faces[k]);
                    if (f == nullptr) continue;
                    if (f->curve) return NOTFLAT;
                    if (material_face(mesh, *f)) material = true;
                }
            }
            if (material) return NOTINTERIOR;
            break;
        }
        default:
            return NOTINTERIOR;
    }
    const LVector& cells = mesh.nodecells[n];
    for (int i = 1; i <= cells.length; ++i) {
        need_live(mesh, "node", n, cells[i]);
        if (!CompRefine::region_allows(mesh, PURGENODE, mesh.cellreg[cells[i]])) return FLAGOFF;
    }
    double dmin = 1e37, J = 0;
    for (int i = 1; i <= cells.length; ++i) {
        // Local face k lies opposite local node k, so the index of the node in the cell also picks
        // the face whose distance is measured. A cell that does not hold the node is skipped.
        const int t = cells[i], k = mesh.node_index(t, n);
        if (k < 1) continue;
        int u[3];
        for (int j = 0; j < 3; ++j) u[j] = mesh.nodix(t, face_order[k - 1][j]);
        DTriangle3 tri(mesh.pos[u[0]], mesh.pos[u[1]], mesh.pos[u[2]]);
        DPoint3 foot;
        double h = tri.closest_point(foot, mesh.pos[n], true, true);
        // The side is looked up only when the mesh keeps sides and the table has its four columns;
        // otherwise the face is treated as straight.
        const int s = mesh.validsides && mesh.sidix.J >= 4 ? mesh.sidix(t, k) : 0;
        if (s > 0 && (mesh.sideflags[s] & SideFlags::WARPED)) {
            double B = 0;
            int legs[3];
            mesh.face_legs(t, k, legs[0], legs[1], legs[2]);
            for (const int leg : legs) {
                if (leg > 0 && leg <= mesh.bulge.length) B = std::max(B, length(mesh.bulge[leg]));
            }
            // The flat triangle misjudges a bulging face, so the largest bulge of its legs is
            // taken off the distance. A tenth of the distance is kept as a floor: h = 1 with B =
            // 0.3 gives 0.7, and with B = 0.95 gives 0.1.
            h = std::max(h - B, 0.1 * h);
            const double G = mesh.nodal_jacobian(t, 0);
            for (int j = 0; j < 3; ++j) {
                const double Gk = mesh.nodal_jacobian(t, face_order[k - 1][j]);
                // Ratios are collected from cells with a warped opposite face only, so J stays 0
                // for a node with straight surroundings. Zero nodal values are skipped because
                // they are divisors.
                if (Gk != 0) J = std::max(J, G / Gk);
            }
        }
        dmin = std::min(dmin, h);
    }
    // With a scale of 3 and a nearest face at 0.5 the second term is 3 / 0.5 / 3 = 2, which wins
    // over 0.5 * J unless J exceeds 4. A node without cells keeps dmin at 1e37 and scores next to
    // nothing.
    gain = std::max(0.5 * J, scale_of(mesh, n) / dmin / 3) * trigger(mesh, &PDEData::PURGETRIGGER);
    return RECONNECTOK;
}

// Scores a new node in or near the cell by the worst of three measures: the longest leg against
// the mean node scale, the stored shape ratio, and the Jacobian ratio of a warped cell. It needs
// an up-to-date sphere record, since shape and leg lengths are read from there.
int CompRefine_3d::evaluate_insert_3dnode(CompMesh& mesh, int a, double& gain) {
    gain = 0;
    if (!(mesh.cellflags[a] & CellFlags::LIVE)) return DEADCELL;
    double S = 0;
    for (int k = 1; k <= 4; ++k) {
        const int b = mesh.nabor(a, k);
        if (b > 0) {
            need_live(mesh, "cell", a, b);
            if (!CompRefine::region_allows(mesh, INSERTNODE, mesh.cellreg[b])) return FLAGOFF;
        }
        // Runs for each local node, also where the face opposite it has no neighbour, so S is the
        // sum over all four and S / 4 their mean.
        S += scale_of(mesh, mesh.nodix(a, k));
    }
    if (!(S > 0) || mesh.spheres.I < a) return BLOCKED;
    const double J = (mesh.cellflags[a] & CellFlags::WARPED) ? mesh.jacobian_ratio(a) : 1;
    const TetShape shape = sphere(mesh.spheres, a);
    const double longest = *std::max_element(shape.edge, shape.edge + 6);
    // A longest leg of 4 with S = 8 gives 4 / 2 = 2, a ratio of 15 gives 1.5 and a straight cell
    // has J = 1, so the gain is 0.5 * 2 = 1 before the trigger. Since J is 1 for a straight cell,
    // its gain does not fall below half the trigger.
    gain = 0.5 * std::max({longest / (S / 4), shape.ratio / 10, J}) *
           trigger(mesh, &PDEData::INSERTTRIGGER);
    return RECONNECTOK;
}

// Scores a move by how unevenly the neighbours lie around the node. Nodes on joints are fixed, and
// nodes on curved edges or faces are refused because an average of neighbours would leave the
// curve. No trigger weight is applied here.
int CompRefine_3d::evaluate_recenter_3dnode(CompMesh& mesh, int n, double& gain) {
    gain = 0;
    if (!(mesh.nodeflags[n] & NodeFlags::LIVE)) return DEADNODE;
    switch (static_cast<EntityKind>(mesh.nodekind[n])) {
        case EntityKind::Joint:
            return NOTINTERIOR;
        case EntityKind::Edge:
            if (const Edge* e = domain_edge(mesh, mesh.nbdid[n])) {
                if (e->is(edge_curve)) return NOTFLAT;
            }
            break;
        case EntityKind::Face:
            if (const Face* f = domain_face(mesh, mesh.nbdid[n])) {
                if (f->curve) return NOTFLAT;
            }
            break;
        default:
            break;
    }
    const LVector& cells = mesh.nodecells[n];
    for (int i = 1; i <= cells.length; ++i) {
        need_live(mesh, "node", n, cells[i]);
        if (!CompRefine::region_allows(mesh, RECENTERNODE, mesh.cellreg[cells[i]])) return FLAGOFF;
    }
    LVector ring;
    mesh.node_nabors(ring, n);
    // Nodes with more than 15 neighbours are left alone, while a node without any returns success
    // with a gain of 0.
    if (ring.length > 15) return BUSYCELL;
    if (ring.length == 0) return RECONNECTOK;
    double most = 0, least = 1e300;
    for (int i = 1; i <= ring.length; ++i) {
        const double s = scale_of(mesh, ring[i]);
        const double m = s > 0 ? distance(mesh.pos[n], mesh.pos[ring[i]]) / s : 1e300;
        most = std::max(most, m);
        least = std::min(least, m);
    }
    // Distances are counted in units of the neighbour's scale. Extremes of 3 and 0.5 give 3 / 0.5
    // / 3 = 2, while a perfectly even ring gives one third. A neighbour at the same position makes
    // least 0 and the gain 0, which avoids the division.
    gain = least > 0 ? most / least / 3 : 0;
    return RECONNECTOK;
}

// ---- operations

namespace {

/// The cavity of a re-meshing operation: its small front, loaded with the
/// cavity's outer faces, and what the mesh needs to be put back.
struct Cavity {
    // Held by reference: the cavity works directly on the mesh and must not outlive it.
    CompMesh& mesh;
    FrontMesh front;
    LDVector border;  ///< (mesh node, node scale) of every cavity node.
    BoxGrid border_boxes;
    DRect3 box{};
    LVector sdump;  ///< Faces deleted on success.

    Cavity(CompMesh& m, int region, double min_taco)
        : mesh(m), front(m.pdedata, 0, 1, 3, min_taco) {
        // The front builds into this mesh, so the cells that fill the cavity appear in it above
        // the cell count saved beforehand. The callers collect them by that count.
        front.target = &m;
        front.domain = m.domain;
        front.set_basis(2, 1, 1);
        front.region = region;
        // The box starts empty and grows with each new front node; close uses it to lay out the
        // search boxes.
        box.clear();
        border.name = "border";
    }
    /// The front node standing for the mesh node (equal positions share one).
    int front_node(int n) {
        const double fuzz = mesh.domain != nullptr ? mesh.domain->tolerance.fuzz : 1e-9;
        const int before = front.nnodes;
        const int f = front.make_node(mesh.pos[n], 0, fuzz);
        if (front.parent.length < front.nnodes) front.node_resize();
        // make_node returns an existing number when a node already lies within the tolerance.
        // Parent, scale, border entry and box are therefore set for new numbers only, and a shared
        // position keeps the first mesh node as its parent.
        if (f > before) {
            front.parent[f] = n;
            front.usenodescale = 1;
            if (front.nodescale.length < front.nnodes)
                front.nodescale.resize(front.nnodes, front.nodemax);
            front.nodescale[f] = scale_of(mesh, n);
            border.push(n, scale_of(mesh, n));
            box.include(mesh.pos[n]);
        }
        return f;
    }
    /// Saves local face k of cell c and makes its front face.
    void load_face(int c, int k) {
        // The saved face lets restore_faces tie the surroundings to the refill, or back to the old
        // cells. Callers empty the saved tables before the first face of an operation.
        mesh.save_face(c, k);
        LVector nodes;
        mesh.side_nodes(nodes, c, k);
        int f[3];
        for (int j = 0; j < 3; ++j) f[j] = front_node(nodes[j + 1]);
        front.make_cell2(f[0], f[1], f[2], 1);
    }
    /// Closes the front with tacos; true when no front node is left live.
    bool close(Evaluator& evaluator) {
        // Expects all faces to be loaded and resolve_nabors2 to have returned 0; callers check
        // that first. Tables are sized and face data computed before the filling starts, since the
        // new nodes and faces came in one by one.
        front.node_resize();
        front.cell_resize();
        const double diagonal =
            std::sqrt(std::pow(box.xmax - box.xmin, 2) + std::pow(box.ymax - box.ymin, 2) +
                      std::pow(box.zmax - box.zmin, 2));
        front.build_boxes(box, 0, diagonal);
        for (int c = 1; c <= front.ncells; ++c) {
            if (front.cellflags[c] & CellFlags::LIVE) front.face_data(c);
        }
        // All the work happens in the condition: passes are repeated until one makes no further
        // cell.
        while (front.do_tacos(border, border_boxes, evaluator, false) > 0) {
        }
        for (int n = 1; n <= front.nnodes; ++n) {
            // A front node still live belongs to a part of the surface that was not closed, so the
            // cavity is not filled and the caller has to undo.
            if (front.nodeflags[n] & NodeFlags::LIVE) return false;
        }
        return true;
    }
};

/// Kills what a failed re-meshing made above the saved counts, from the
/// top down (the counts stay).
void prune(CompMesh& mesh, int c, int s, int l) {
    // Nodes are not touched here; insert_3dnode removes its own new node. Cell lists of old nodes
    // are not put back either, so callers restore their saved copies after this call.
    for (int k = mesh.ncells; k > c; --k) mesh.delete_cell(k);
    for (int k = mesh.nsides; k > s; --k) mesh.delete_side(k);
    for (int k = mesh.nlegs; k > l; --k) mesh.delete_leg(k);
}

void empty_saved_tables(CompMesh& mesh) {
    mesh.sbdidsave.name = "sbdidsave";
    // Zero rows are set but the capacity is kept, with at least one row, so repeated operations do
    // not give up the storage.
    mesh.sbdidsave.Resize(0, 6, std::max(1, mesh.sbdidsave.row_capacity()));
    mesh.lbdidsave.name = "lbdidsave";
    mesh.lbdidsave.Resize(0, 4, std::max(1, mesh.lbdidsave.row_capacity()));
}

}  // namespace

// Looks through the cells for a face that holds both u and v and whose third node is in the set,
// and returns that third node, or 0 if there is none. The first match wins. purge_3dnode uses it
// to find which boundary node follows the first one around the removed node.
int CompRefine_3d::face_third_node(const CompMesh& mesh, int u, int v, const LVector& set,
                                   const LVector& cells) {
    for (int i = 1; i <= cells.length; ++i) {
        const int c = cells[i];
        if (c <= 0) continue;
        for (int k = 0; k < 4; ++k) {
            int w[3];
            for (int j = 0; j < 3; ++j) w[j] = mesh.nodix(c, face_order[k][j]);
            const bool hu = w[0] == u || w[1] == u || w[2] == u;
            const bool hv = w[0] == v || w[1] == v || w[2] == v;
            if (!hu || !hv) continue;
            for (const int t : w) {
                if (t != u && t != v && set.find(t) > 0) return t;
            }
        }
    }
    return 0;
}

// Joins the cells of a refill to one another: neighbour links and sides across shared faces, then
// the legs still missing. It runs after restore_faces, so links and legs that are already set are
// kept. The flags list must have an entry for each cell; bits 4 to 7 mark faces, bits 8 to 13
// legs, and 0x4000 is set on all cells.
void CompRefine_3d::inner_links(CompMesh& mesh, const LVector& cells, LVector& flags) {
    mesh.lbdidsave.name = "lbdidsave";
    // The table starts empty so that a leg found in it below is one registered by this call. A
    // caller that still needs the earlier rows must copy them first, as swap_leg does.
    mesh.lbdidsave.Resize(0, 4, std::max(1, mesh.lbdidsave.row_capacity()));
    for (int i = 1; i <= cells.length; ++i) {
        const int l = cells[i];
        flags[i] |= 0x4000;
        for (int m = 1; m <= 4; ++m) {
            if (mesh.nabor(l, m) != 0) continue;
            int a, b, c;
            mesh.face_nodes(l, m, a, b, c);
            // Starting after i is enough, because earlier cells have already been compared with
            // this one.
            for (int j = i + 1; j <= cells.length; ++j) {
                const int o = cells[j];
                // The nodes are passed in reverse order, since the cell on the other side sees the
                // shared face turned the other way. A result of 0 means the cell has no such face.
                const int back = mesh.face_index3(o, a, c, b);
                if (back == 0 || mesh.nabor(o, back) != 0) continue;
                mesh.nabor(l, m) = o;
                mesh.nabor(o, back) = l;
                if (mesh.validsides) {
                    const int s = mesh.new_side(l, o);
                    mesh.sidix(l, m) = s;
                    mesh.sidix(o, back) = s;
                }
                // The face bit goes to cell i alone and not to its partner, so a new inner face is
                // marked once.
                flags[i] |= int32_t{1} << (3 + m);
                break;
            }
        }
        if (!mesh.validlegs) continue;
        for (int k = 1; k <= 6; ++k) {
            if (mesh.legix(l, k) > 0) continue;
            int u, v;
            mesh.leg_nodes(l, k, u, v);
            const int r = mesh.find_lbdid(u, v);
            // Cells around one inner leg must share its number. The first cell to meet the node
            // pair makes the leg and saves it, and later cells find it in the table.
            const int g = r > 0 ? mesh.lbdidsave(r, 3) : mesh.new_leg(0, 0);
            mesh.save_lbdid(u, v, g, 0);
            mesh.legix(l, k) = g;
            mesh.add_legcell(g, l);
            if (mesh.validlegrefs && g <= mesh.lrefnode.length) mesh.lrefnode[g] = u;
            flags[i] |= int32_t{1} << (7 + k);
        }
    }
}

// Removes the leg by emptying the shell of cells around it and refilling that cavity without the
// leg. The old cells stay in the mesh until the refill has been closed and judged; before that,
// only the cell lists of their nodes are changed and kept as copies. So a failure can return to
// the old state.
int CompRefine_3d::swap_leg(CompMesh& mesh, int e, Evaluator& evaluator) {
    TraceScope trace("CompRefine_3d::swap_leg", mesh.ThreadIndex);
    if (!(mesh.legflags[e] & LegFlags::LIVE)) return DEADLEG;
    if (e == mesh.nlegs) return LOOPING;
    int p = 0, q = 0;
    mesh.leg_endnodes(e, p, q);
    // From here on each way out has to pop the split nest, either directly or through
    // finish_fresh_cells.
    CellEnvironment& env = CoreRefine::push_splitnest(mesh, e);
    if (CoreRefine::leg_environment(mesh, p, q, env) < 1) {
        CoreRefine::pop_splitnest(mesh);
        return NOTINTERIOR;
    }
    LVector shell;
    for (int i = 1; i <= env.kcells.length; ++i) {
        if (env.kcells[i] > 0) shell.push(env.kcells[i]);
    }
    LVector around_p, around_q, nodes;
    mesh.node_nabors(around_p, p);
    mesh.node_nabors(around_q, q);
    for (int i = 1; i <= around_p.length; ++i) {
        const int r = around_p[i];
        // Every shell cell consists of p, q and two nodes next to both, so these common neighbours
        // together with p and q cover all the nodes whose cell lists are changed below.
        if (r != p && r != q && around_q.find(r) > 0) nodes.push(r);
    }
    nodes.push(p);
    nodes.push(q);
    double J0 = 1;
    mesh.max_jacobian_ratio(shell, J0);
    std::vector<LVector> saved(static_cast<size_t>(nodes.length));
    for (int i = 1; i <= nodes.length; ++i)
        saved[static_cast<size_t>(i - 1)] = mesh.nodecells[nodes[i]];
    // The counts are taken before the refill: whatever is numbered above them belongs to this
    // attempt and can be removed by prune.
    const int nc = mesh.ncells, ns = mesh.nsides, nl = mesh.nlegs;
    empty_saved_tables(mesh);
    // Records the old cells while they are intact, for carrying the solution over to the refill at
    // the end.
    mesh.load_element_list(shell, mesh.elementlist);
    const int region = mesh.cellreg[shell[1]], material = mesh.cellmat[shell[1]];
    Cavity cavity(mesh, region, 0.1);
    for (int i = 1; i <= shell.length; ++i) {
        const int c = shell[i];
        const int kp = mesh.node_index(c, p), kq = mesh.node_index(c, q);
        // The faces opposite p and q form the cavity's surface, while the two faces that contain
        // the leg lie inside and are dropped on success. A shell of 4 cells loads 8 front faces.
        cavity.load_face(c, kp);
        cavity.load_face(c, kq);
        for (int k = 1; k <= 4; ++k) {
            if (k != kp && k != kq && mesh.validsides) cavity.sdump.push_unique(mesh.sidix(c, k));
        }
        // The shell cells leave the node lists now so that the lists describe the mesh without
        // them while the cavity is filled. The cells themselves are not deleted yet.
        for (int k = 1; k <= 4; ++k) mesh.nodecells[mesh.nodix(c, k)].remove_value(c);
    }
    // Names the two front nodes that must not be joined. Without this the fill could connect p and
    // q again and bring back the leg being removed.
    for (int f = 1; f <= cavity.front.nnodes; ++f) {
        if (cavity.front.parent[f] == p) cavity.front.no_link_pair[0] = f;
        if (cavity.front.parent[f] == q) cavity.front.no_link_pair[1] = f;
    }
    auto restore_lists = [&]() {
        for (int i = 1; i <= nodes.length; ++i)
            mesh.nodecells[nodes[i]] = saved[static_cast<size_t>(i - 1)];
    };
    LVector fresh;
    // Closing is attempted only when the front faces found all their neighbours; the loaded
    // surface has to be complete for it.
    const bool closed = cavity.front.resolve_nabors2() == 0 && cavity.close(evaluator);
    for (int c = nc + 1; c <= mesh.ncells; ++c) {
        if (mesh.cellflags[c] & CellFlags::LIVE) fresh.push(c);
    }
    if (!closed) {
        // Cells go first and the lists are put back last, so the copies overwrite any change that
        // building or deleting the new cells made to them.
        prune(mesh, nc, ns, nl);
        restore_lists();
        CoreRefine::pop_splitnest(mesh);
        return BADRECONNECT;
    }
    LVector flags;
    for (int i = 1; i <= fresh.length; ++i) {
        mesh.cellreg[fresh[i]] = region;
        mesh.cellmat[fresh[i]] = material;
        env.lcells.push(fresh[i]);
        flags.push(0);
    }
    mesh.restore_faces(fresh, &flags);
    LMatrix faces_saved;
    // A copy is needed because inner_links empties the table, while the rejection below has to
    // hand the saved entries back to the old shell.
    faces_saved = mesh.lbdidsave;
    inner_links(mesh, fresh, flags);
    // New cells have no current sphere record, and get_max_ratio reads nothing else.
    for (int i = 1; i <= fresh.length; ++i) fill_sphere(mesh, fresh[i]);
    double longest = 0, J = 1;
    const double R = get_max_ratio(mesh, fresh, longest);
    const bool curved = mesh.max_jacobian_ratio(fresh, J);
    // A curved refill is refused when its Jacobian ratio is above 2 and no better than before:
    // with J0 = 2.5 a J of 3 fails, with J0 = 4 it passes, and 1.8 passes either way. A shape
    // ratio above 10 is refused regardless of the old cells.
    if ((curved && J >= J0 && J > 2) || R > 10) {
        for (int r = 1; r <= mesh.lbdidsave.I; ++r) {
            const int g = mesh.lbdidsave(r, 3);
            // Legs numbered above nl are passed over because prune deletes them outright.
            if (g < 1 || g > nl) continue;
            for (int i = 1; i <= fresh.length; ++i) mesh.remove_legcell(g, fresh[i]);
        }
        // The saved entries must be back in place before restore_faces links the surroundings to
        // the old shell again.
        mesh.lbdidsave = faces_saved;
        mesh.restore_faces(shell, nullptr);
        prune(mesh, nc, ns, nl);
        restore_lists();
        CoreRefine::pop_splitnest(mesh);
        return BADRECONNECT;
    }
    // From here the change is final. Each cell is taken off its legs before it is deleted, as its
    // leg table is needed to find them.
    for (int i = 1; i <= shell.length; ++i) {
        const int c = shell[i];
        for (int k = 1; k <= 6; ++k) {
            if (mesh.legix(c, k) > 0) mesh.remove_legcell(mesh.legix(c, k), c);
        }
        mesh.delete_cell(c);
    }
    for (int i = 1; i <= cavity.sdump.length; ++i) {
        if (cavity.sdump[i] > 0) mesh.delete_side(cavity.sdump[i]);
    }
    // The leg goes last, after the shell cells were taken off its list.
    mesh.delete_leg(e);
    return finish_fresh_cells(mesh, fresh, flags, evaluator);
}

// Leaves the division of the ring of cells to split_leg_ring3 and then relinks the cells it lists
// in the environment. Unlike swap_leg there is no shape test of the result here.
int CompRefine_3d::split_leg(CompMesh& mesh, int e, Evaluator& evaluator) {
    TraceScope trace("CompRefine_3d::split_leg", mesh.ThreadIndex);
    if (!(mesh.legflags[e] & LegFlags::LIVE)) return DEADLEG;
    int p = 0, q = 0;
    mesh.leg_endnodes(e, p, q);
    CellEnvironment& env = CoreRefine::push_splitnest(mesh, e);
    if (CoreRefine::split_leg_ring3(mesh, p, q, env) < 1) {
        CoreRefine::pop_splitnest(mesh);
        return BADRECONNECT;
    }
    // Both lists belong to the environment on the split nest, so they are walked before the nest
    // is popped.
    for (const LVector* list : {&env.kcells, &env.lcells}) {
        for (int i = 1; i <= list->length; ++i) {
            if ((*list)[i] > 0) CompRefine::relink_cell(mesh, (*list)[i], evaluator);
        }
    }
    CoreRefine::pop_splitnest(mesh);
    return RECONNECTOK;
}

namespace {

/// Whether ring node r may pull a node that lies on the feature (an edge or
/// face of the domain) along it: r lies on the same feature or bounds it.
bool on_feature(const CompMesh& mesh, int r, EntityKind feature, int id) {
    const auto kind = static_cast<EntityKind>(mesh.nodekind[r]);
    const int rid = mesh.nbdid[r];
    const Domain* d = mesh.domain;
    // A joint may pull along an edge that ends in it or across a face it belongs to. Without a
    // domain entry this cannot be shown, and the answer is no.
    if (kind == EntityKind::Joint) {
        if (d == nullptr || rid < 1 || rid > d->joints.count) return false;
        const Joint& j = *d->joints[rid];
        return feature == EntityKind::Edge ? j.edges.find(id) > 0 : j.has_face(id) != 0;
    }
    if (kind == EntityKind::Edge) {
        // A node on a domain edge counts for the same edge, or for a face that the edge bounds.
        if (feature == EntityKind::Edge) return rid == id;
        const Edge* edge = domain_edge(mesh, rid);
        return edge != nullptr && edge->has_face(id) != 0;
    }
    // A node inside a face counts for that face alone. It cannot pull a node along an edge, and
    // interior nodes do not count for any feature.
    return kind == EntityKind::Face && feature == EntityKind::Face && rid == id;
}

}  // namespace

// Moves the node to a weighted average of its neighbours and keeps the connections as they are.
// The move is made in place, tested by the volumes of the cells around it, and taken back if one
// becomes too small.
int CompRefine_3d::recenter_3dnode(CompMesh& mesh, int n, Evaluator& evaluator) {
    TraceScope trace("CompRefine_3d::recenter_3dnode", mesh.ThreadIndex);
    if (!(mesh.nodeflags[n] & NodeFlags::LIVE)) return DEADNODE;
    if (mesh.nodecells[n].length < 3) return NOTINTERIOR;
    FILE* out = current_context() != nullptr ? current_context()->out : nullptr;
    const PDEData* run = run_of(mesh);
    if (out != nullptr) {
        std::fprintf(out, "\n DO RECENTER_3DNODE %d of %d cycle %d DB=%d\n", n, mesh.nnodes,
                     run != nullptr ? run->cycle : 0, 0);
    }
    const auto kind = static_cast<EntityKind>(mesh.nodekind[n]);
    if (kind == EntityKind::Joint) return NOTINTERIOR;
    const bool featured = kind == EntityKind::Edge || kind == EntityKind::Face;
    CellEnvironment& env = CoreRefine::push_splitnest(mesh, 0);
    env.kcells = mesh.nodecells[n];
    // Refers to the list inside the environment, so it must not be used once the split nest is
    // popped.
    const LVector& cells = env.kcells;
    double S = 0;
    for (int i = 1; i <= cells.length; ++i) {
        need_live(mesh, "node", n, cells[i]);
        S += mesh.cell_volume3(cells[i]);
    }
    // Has to come before the move: the solution is later interpolated from the cells in their old
    // position.
    mesh.load_element_list(cells, mesh.elementlist);
    LVector ring;
    mesh.node_nabors(ring, n);
    const DPoint3 old = mesh.pos[n];
    DPoint3 sum{0, 0, 0};
    double weights = 0;
    for (int i = 1; i <= ring.length; ++i) {
        const int r = ring[i];
        // A node on an edge or face is pulled only by nodes on that feature. On a straight edge or
        // flat face their average lies on it again, so the boundary keeps its shape.
        if (featured && !on_feature(mesh, r, kind, mesh.nbdid[n])) continue;
        const double s = scale_of(mesh, r);
        // Neighbours far away in units of their own scale pull harder. On a line, a node at 1
        // between neighbours at 0 and 4 with scales 1 and 3 gets weights of 1 and 1 and moves to
        // 2. A neighbour without a scale has no pull.
        const double w = s > 0 ? distance(old, mesh.pos[r]) / s : 0;
        sum = add_scaled(sum, w, mesh.pos[r]);
        weights += w;
    }
    // Nothing to pull the node along its feature: it stays.
    if (!(weights > 0)) {
        CoreRefine::pop_splitnest(mesh);
        return NOTINTERIOR;
    }
    mesh.pos[n] = scaled(sum, 1 / weights);
    const double mean = S / cells.length;
    for (int i = 1; i <= cells.length; ++i) {
        const double v = mesh.cell_volume3(cells[i]);
        // Each cell must keep at least a twentieth of the mean volume from before the move. With a
        // mean of 2, any volume below 0.1 puts the node back, a negative one included.
        if (v < 0.05 * mean) {
            mesh.pos[n] = old;
            CoreRefine::pop_splitnest(mesh);
            if (out != nullptr) std::fprintf(out, "BAD VOLUME %g :: %g\n", v, mean);
            return WORSERATIO;
        }
    }
    mesh.klist.length = 0;
    mesh.flist.length = 0;
    for (int i = 1; i <= cells.length; ++i) {
        const int k = mesh.node_index(cells[i], n);
        int32_t word = k == 3 ? 0x4010 : (0x4000 | (int32_t{1} << (k + 4)));
        // The node's own bit is set in the first cell only, so the moved node is marked once
        // although all these cells share it.
        if (i == 1) word |= int32_t{1} << (k - 1);
        mesh.klist.push(cells[i]);
        mesh.flist.push(word);
    }
    // Relinking uses the new position, so it comes after the volume test has accepted the move.
    for (int i = 1; i <= cells.length; ++i) CompRefine::relink_cell(mesh, cells[i], evaluator);
    if (!mesh.ucoflist.empty()) {
        mesh.interpolate_split(mesh.klist, mesh.flist, mesh.alist, mesh.elementlist, 0);
    }
    CoreRefine::pop_splitnest(mesh);
    char text[64];
    std::snprintf(text, sizeof text, "Exit Recenter_Node %d", n);
    if (out != nullptr) std::fprintf(out, "%s\n", text);
    mesh.check_mesh(text, 319, 0);
    return RECONNECTOK;
}

// Opens a cavity around the cell, advances the front once so that it makes a new node, and closes
// the rest with tacos. The old cells and their node lists stay in place until the refill is
// complete, so undoing means removing the new parts and restoring the lists.
int CompRefine_3d::insert_3dnode(CompMesh& mesh, int a, Evaluator& evaluator) {
    TraceScope trace("CompRefine_3d::insert_3dnode", mesh.ThreadIndex);
    if (!(mesh.cellflags[a] & CellFlags::LIVE)) return DEADCELL;
    if (mesh.spheres.I < a) fill_sphere(mesh, a);
    // Local legs (2,3), (3,1), (1,2), (4,1), (4,2), (4,3): face k (opposite
    // node k) holds the three legs without node k.
    static constexpr int leg_ends[6][2] = {{2, 3}, {3, 1}, {1, 2}, {4, 1}, {4, 2}, {4, 3}};
    // Finds the face with the smallest mean leg length; best is the node opposite it. The legs
    // from that node to the face are the ones whose surroundings are opened.
    int best = 1;
    double least = 1e300;
    for (int k = 1; k <= 4; ++k) {
        double sum = 0;
        for (int j = 0; j < 6; ++j) {
            if (leg_ends[j][0] != k && leg_ends[j][1] != k) sum += mesh.spheres(a, 9 + j);
        }
        if (sum / 3 < least) {
            least = sum / 3;
            best = k;
        }
    }
    CellEnvironment& env = CoreRefine::push_splitnest(mesh, 0);
    LVector cavity;
    // The table order matches both the leg columns of the sphere record and the leg numbers of the
    // cell, which is why j serves for both. A cell around two of the legs enters the cavity once.
    for (int j = 0; j < 6; ++j) {
        if (leg_ends[j][0] != best && leg_ends[j][1] != best) continue;
        const int g = mesh.legix(a, j + 1);
        if (g <= 0) continue;
        for (int i = 1; i <= mesh.legcells[g].length; ++i) {
            need_live(mesh, "cell", a, mesh.legcells[g][i]);
            cavity.push_unique(mesh.legcells[g][i]);
        }
    }
    // Covers the case that the leg lists did not name the cell itself, for instance when its legs
    // have no numbers.
    if (cavity.find(a) == 0) cavity.push(a);
    env.kcells = cavity;
    const int nn = mesh.nnodes, nc = mesh.ncells, ns = mesh.nsides, nl = mesh.nlegs;
    empty_saved_tables(mesh);
    mesh.load_element_list(cavity, mesh.elementlist);
    const int region = mesh.cellreg[cavity[1]], material = mesh.cellmat[cavity[1]];
    Cavity cv(mesh, region, 0.1);
    LVector nodes;
    for (int i = 1; i <= cavity.length; ++i) {
        const int c = cavity[i];
        for (int k = 1; k <= 4; ++k) {
            const int b = mesh.nabor(c, k);
            // A face between two cavity cells is inner, and its side is dropped on success. All
            // others, including boundary faces without a neighbour, form the surface that the
            // front starts from.
            if (b > 0 && cavity.find(b) > 0) {
                if (mesh.validsides) cv.sdump.push_unique(mesh.sidix(c, k));
                continue;
            }
            cv.load_face(c, k);
            int u[3];
            mesh.face_nodes(c, k, u[0], u[1], u[2]);
            for (const int n : u) nodes.push_unique(n);
        }
    }
    std::vector<LVector> saved(static_cast<size_t>(nodes.length));
    for (int i = 1; i <= nodes.length; ++i)
        saved[static_cast<size_t>(i - 1)] = mesh.nodecells[nodes[i]];
    // Undoes the attempt and pops the split nest, then yields BADRECONNECT so that a failing step
    // can return it directly. The new node is removed after the cells that use it, and the saved
    // lists are written back last.
    auto roll_back = [&]() {
        prune(mesh, nc, ns, nl);
        if (mesh.nnodes > nn) mesh.delete_node(mesh.nnodes);
        for (int i = 1; i <= nodes.length; ++i)
            mesh.nodecells[nodes[i]] = saved[static_cast<size_t>(i - 1)];
        CoreRefine::pop_splitnest(mesh);
        return BADRECONNECT;
    };
    FrontMesh& f = cv.front;
    if (f.resolve_nabors2() != 0) return roll_back();
    // The same preparation that close makes, needed earlier here because the front is advanced
    // before it is closed.
    f.node_resize();
    f.cell_resize();
    const double diagonal =
        std::sqrt(std::pow(cv.box.xmax - cv.box.xmin, 2) + std::pow(cv.box.ymax - cv.box.ymin, 2) +
                  std::pow(cv.box.zmax - cv.box.zmin, 2));
    f.build_boxes(cv.box, 0, diagonal);
    for (int c = 1; c <= f.ncells; ++c) {
        if (f.cellflags[c] & CellFlags::LIVE) f.face_data(c);
    }
    std::vector<int> order;
    for (int n = 1; n <= f.nnodes; ++n) {
        f.vertex_data(n);
        order.push_back(n);
    }
    // Nodes with the largest solid angle are tried first, and the stable sort keeps equal ones in
    // node order, so the result does not depend on the sort's choice.
    std::stable_sort(order.begin(), order.end(),
                     [&](int x, int y) { return f.solidang[x] > f.solidang[y]; });
    int first_new = 0;
    for (const int n : order) {
        const int before = mesh.ncells;
        // Stops at the first node from which the front can be advanced. The first cell made by
        // that step is remembered because it should hold the new node.
        if (f.advance3d(n, false) > 0) {
            first_new = before + 1;
            break;
        }
    }
    // Three ways to fail: no node let the front advance, the advance made no new mesh node, or the
    // remaining front could not be closed.
    if (first_new == 0 || mesh.nnodes == nn || !cv.close(evaluator)) return roll_back();
    LVector fresh, flags;
    for (int c = nc + 1; c <= mesh.ncells; ++c) {
        if (!(mesh.cellflags[c] & CellFlags::LIVE)) continue;
        fresh.push(c);
        mesh.cellreg[c] = region;
        mesh.cellmat[c] = material;
        env.lcells.push(c);
        flags.push(0);
    }
    mesh.restore_faces(fresh, &flags);
    inner_links(mesh, fresh, flags);
    const int k_new = mesh.node_index(first_new, mesh.nnodes);
    // The new node has the highest number. Its bit is set in one cell only, so it is marked once
    // among the cells that share it.
    if (k_new > 0) flags[fresh.find(first_new)] |= int32_t{1} << (k_new - 1);
    for (int i = 1; i <= cv.sdump.length; ++i) {
        if (cv.sdump[i] > 0) mesh.delete_side(cv.sdump[i]);
    }
    for (int i = 1; i <= cavity.length; ++i) {
        const int c = cavity[i];
        for (int k = 1; k <= 6; ++k) {
            const int g = mesh.legix(c, k);
            if (g <= 0) continue;
            mesh.remove_legcell(g, c);
            // Legs left without cells lay inside the old cavity and are deleted. The refill has to
            // be linked before this loop, or legs on the cavity surface could appear empty too.
            if (mesh.legcells[g].length == 0 && (mesh.legflags[g] & LegFlags::LIVE))
                mesh.delete_leg(g);
        }
        for (int k = 1; k <= 4; ++k) mesh.nodecells[mesh.nodix(c, k)].remove_value(c);
        mesh.delete_cell(c);
    }
    return finish_fresh_cells(mesh, fresh, flags, evaluator);
}

namespace {

/// The debug report of a node removal whose refill holds a cell of almost
/// no size; the removal goes on.
void report_empty_fill(CompMesh& mesh, const LVector& old_cells, const LVector& fresh) {
    // Compares each new cell with a hundredth of the mean share of the old total. An old total of
    // 10 over 20 new cells gives a limit of 0.005. The new list must not be empty, and the old
    // cells must still exist; the caller sees to both.
    double old_sum = 0;
    for (int i = 1; i <= old_cells.length; ++i) {
        old_sum += mesh.cell_measure(old_cells[i], mesh.element);
    }
    const double limit = 0.01 * old_sum / fresh.length;
    bool empty = false;
    for (int i = 1; i <= fresh.length; ++i) {
        if (mesh.cell_measure(fresh[i], mesh.element) < limit) empty = true;
    }
    if (!empty) return;
    FILE* out = current_context() != nullptr ? current_context()->out : nullptr;
    if (out != nullptr) {
        std::fprintf(out, "BAD FILLED AREA\n");
        for (int i = 1; i <= fresh.length; ++i) mesh.print_cell_links(out, fresh[i]);
    }
    if (DebugMesh::views_shown()) {
        DebugMesh view(mesh.pdedata);
        LVector none;
        view.show_cell_set(mesh, fresh[1], fresh, none, "Empty Cell", 0, true);
    }
}

}  // namespace

// Takes out the ball of cells around the node and refills the space from the faces opposite it.
// For a node on an outer face, the boundary is first closed by a patch of triangles over the hole,
// and these join the front. Old cells are deleted only after the refill has closed.
int CompRefine_3d::purge_3dnode(CompMesh& mesh, int n, Evaluator& evaluator) {
    TraceScope trace("CompRefine_3d::purge_3dnode", mesh.ThreadIndex);
    if (!(mesh.nodeflags[n] & NodeFlags::LIVE)) return DEADNODE;
    if (n == mesh.nnodes) return LOOPING;
    const auto kind = static_cast<EntityKind>(mesh.nodekind[n]);
    if (kind == EntityKind::Joint || kind == EntityKind::Edge) return NOTINTERIOR;
    CellEnvironment& env = CoreRefine::push_splitnest(mesh, 0);
    // The ball is copied as well, since the node's own list shrinks while the cells are removed.
    env.kcells = mesh.nodecells[n];
    LVector ball;
    ball = env.kcells;
    for (int i = 1; i <= ball.length; ++i) need_live(mesh, "node", n, ball[i]);
    LVector ring;
    mesh.node_nabors(ring, n);
    LVector nodes;
    nodes = ring;
    nodes.push(n);
    std::vector<LVector> saved(static_cast<size_t>(nodes.length));
    for (int i = 1; i <= nodes.length; ++i)
        saved[static_cast<size_t>(i - 1)] = mesh.nodecells[nodes[i]];
    auto restore_lists = [&]() {
        for (int i = 1; i <= nodes.length; ++i)
            mesh.nodecells[nodes[i]] = saved[static_cast<size_t>(i - 1)];
    };
    empty_saved_tables(mesh);
    mesh.load_element_list(ball, mesh.elementlist);

    // A node on a flat outer face: the ring of its boundary triangles.
    const int f = kind == EntityKind::Face ? mesh.nbdid[n] : 0;
    RingFill fill;
    int triangles = 0;
    if (const Face* face = domain_face(mesh, f)) {
        if (material_face(mesh, *face)) {
            CoreRefine::pop_splitnest(mesh);
            return MATERIALBOUNDARY;
        }
        // A patch is needed only where one side of the face has no region, because there the
        // node's boundary triangles vanish with it.
        if (face->lreg == 0 || face->rreg == 0) {
            LVector W;
            for (int i = 1; i <= ring.length; ++i) {
                const int r = ring[i];
                if (on_feature(mesh, r, EntityKind::Face, f)) W.push(r);
            }
            // Two neighbouring boundary nodes fix where the chain starts and which way it runs.
            // The chain is then ordered and filled with triangles. If one of these steps fails, no
            // cell list has been changed yet, and popping the nest is enough.
            const int second = W.length > 0 ? face_third_node(mesh, n, W[1], W, ball) : 0;
            if (second == 0 || !mesh.order_node_chain(W, second) ||
                (triangles = fill.best_fill(mesh, n, W, 2, RingFill::no_links(), false)) == 0) {
                CoreRefine::pop_splitnest(mesh);
                return BADCUTUP;
            }
        }
    }
    const int region = mesh.cellreg[ball[1]], material = mesh.cellmat[ball[1]];
    Cavity cv(mesh, region, 0.25);
    // Taken before the patch makes its sides and legs, so that a failed refill removes those too.
    const int nc = mesh.ncells, ns = mesh.nsides, nl = mesh.nlegs;
    LVector ldump, patch_sides;
    // The boundary patch: its triangles turned as the boundary faces they
    // replace (normals into the cavity), each with a new side; the
    // diagonals become face legs.
    if (triangles > 0) {
        DPoint3 normal{0, 0, 0};
        int old_side = 0, old_leg = 0;
        for (int i = 1; i <= ball.length; ++i) {
            const int t = ball[i];
            for (int k = 1; k <= 4; ++k) {
                const int sd = mesh.validsides ? mesh.sidix(t, k) : 0;
                // Selects boundary faces that contain the node: no neighbour across, and not the
                // face opposite it. Their summed normals give the direction for the patch, and one
                // of their sides serves as the pattern for the new ones.
                if (mesh.nabor(t, k) != 0 || mesh.nodix(t, k) == n) continue;
                int a, b, c;
                mesh.face_nodes(t, k, a, b, c);
                normal = add(normal,
                             cross(sub(mesh.pos[b], mesh.pos[a]), sub(mesh.pos[c], mesh.pos[a])));
                if (sd > 0) old_side = sd;
            }
            for (int k = 1; k <= 6 && mesh.validlegs; ++k) {
                const int g = mesh.legix(t, k);
                if (g > 0 && mesh.legkind[g] == static_cast<uint8_t>(EntityKind::Face) &&
                    mesh.lbdid[g] == f)
                    old_leg = g;
            }
        }
        for (int j = 1; j <= triangles; ++j) {
            int a = fill.cutnodes(j, 1), b = fill.cutnodes(j, 2), c = fill.cutnodes(j, 3);
            const DPoint3 m = cross(sub(mesh.pos[b], mesh.pos[a]), sub(mesh.pos[c], mesh.pos[a]));
            int u = a, v = b, w = c;
            // A triangle that faces against the summed normal is turned by exchanging two nodes,
            // so all front faces agree in direction.
            if (dot(m, normal) < 0) std::swap(v, w);
            cv.front.make_cell2(cv.front_node(u), cv.front_node(v), cv.front_node(w), 1);
            if (mesh.validsides) {
                const int sd = mesh.new_side(0, 0);
                // Kind, boundary id and flags are copied from the old side now, because the old
                // sides around the node are deleted at the end.
                if (old_side > 0) {
                    mesh.sidekind[sd] = mesh.sidekind[old_side];
                    mesh.sbdid[sd] = mesh.sbdid[old_side];
                    mesh.sideflags[sd] = mesh.sideflags[old_side];
                }
                patch_sides.push(sd);
                mesh.save_sbdid(u, v, w, sd, 0, 1);
            }
            // Patch triangles share one diagonal fewer than their number: a ring of five nodes
            // gives 3 triangles and 2 diagonals. So the last triangle makes no leg. The ends are
            // the first and third entries of the row, before any turning.
            if (j < triangles && mesh.validlegs) {
                const int g = mesh.new_leg(0, 0);
                mesh.legkind[g] = static_cast<uint8_t>(EntityKind::Face);
                mesh.lbdid[g] = f;
                if (old_leg > 0) mesh.legflags[g] = mesh.legflags[old_leg];
                mesh.save_lbdid(a, c, g, 1);
                if (mesh.validlegrefs && g <= mesh.lrefnode.length) mesh.lrefnode[g] = a;
            }
        }
    }
    for (int i = 1; i <= ball.length; ++i) {
        const int t = ball[i], k = mesh.node_index(t, n);
        // The face opposite the node belongs to the cavity surface. The other three faces and the
        // legs that end in the node disappear with it and are collected for deletion on success.
        cv.load_face(t, k);
        for (int j = 1; j <= 4; ++j) {
            if (j != k && mesh.validsides) cv.sdump.push_unique(mesh.sidix(t, j));
        }
        for (int j = 1; j <= 6 && mesh.validlegs; ++j) {
            int a, b;
            mesh.leg_nodes(t, j, a, b);
            if (a == n || b == n) ldump.push_unique(mesh.legix(t, j));
        }
        int a, b, c;
        mesh.face_nodes(t, k, a, b, c);
        // The cell leaves the lists of the three outer nodes here; the removed node's own list is
        // kept until the refill is accepted.
        for (const int x : {a, b, c}) mesh.nodecells[x].remove_value(t);
    }
    const bool closed = cv.front.resolve_nabors2() == 0 && cv.close(evaluator);
    if (!closed) {
        prune(mesh, nc, ns, nl);
        restore_lists();
        CoreRefine::pop_splitnest(mesh);
        return BADRECONNECT;
    }
    LVector fresh, flags;
    for (int c = nc + 1; c <= mesh.ncells; ++c) {
        if (!(mesh.cellflags[c] & CellFlags::LIVE)) continue;
        fresh.push(c);
        mesh.cellreg[c] = region;
        mesh.cellmat[c] = material;
        env.lcells.push(c);
        flags.push(0);
    }
    // Must run before the ball is deleted, as it measures the old cells as well.
    if (debug_flag("FRONTVOLUME") && fresh.length > 0) report_empty_fill(mesh, ball, fresh);
    for (int i = 1; i <= ball.length; ++i) {
        const int t = ball[i];
        for (int k = 1; k <= 6 && mesh.validlegs; ++k) {
            if (mesh.legix(t, k) > 0) mesh.remove_legcell(mesh.legix(t, k), t);
        }
        mesh.nodecells[n].remove_value(t);
        mesh.delete_cell(t);
    }
    // The node goes once none of its old cells is left, and before the refill is linked to the
    // surroundings.
    mesh.delete_node(n);
    mesh.restore_faces(fresh, &flags);
    inner_links(mesh, fresh, flags);
    // Sides and legs around the removed node are deleted last, after the refill has received its
    // own.
    for (int i = 1; i <= cv.sdump.length; ++i) {
        if (cv.sdump[i] > 0) mesh.delete_side(cv.sdump[i]);
    }
    for (int i = 1; i <= ldump.length; ++i) {
        if (ldump[i] > 0) mesh.delete_leg(ldump[i]);
    }
    return finish_fresh_cells(mesh, fresh, flags, evaluator);
}
