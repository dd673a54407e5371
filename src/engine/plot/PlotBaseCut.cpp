// The plot mesh of a cut plane through a 3-D problem: the tetrahedra the
// plane crosses, copied, refined where curved, trimmed to the window and
// sliced by the plane into triangles on its plot axes.

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>

#include "control/PDEData.h"
#include "domain/Domain.h"
#include "expr/Evaluator.h"
#include "mesh/Basis.h"
#include "mesh/MeshEntities.h"
#include "meshgen/CoreRefine.h"
#include "plot/Plot.h"
#include "plot/PlotBase.h"
#include "plot/PlotBaseFlat.h"
#include "plot/PlotMesh.h"
#include "runtime/TraceStack.h"

using plot_flat::live_cell;
using plot_flat::problem_of;
using plot_flat::service;

namespace {

// The distance is signed, and its sign tells the two sides of the plane apart.
double distance(const PlotBase* pb, const DPoint3& p) {
    return DPlane::distance(pb->cutplane, p);
}

/// The region record's number and layer pass the base's lists.
bool selected(const PlotBase* pb, const CoreMesh& m, int c) {
    // An empty list lets everything pass. With both lists set, a cell has to be in both.
    const int r = m.cellreg[c];
    if (pb->OnRegion.length > 0 && pb->OnRegion.find(r) <= 0) return false;
    if (pb->OnLayer.length > 0) {
        // A cell whose region has no record counts as layer 1.
        const int layer =
            m.domain && r >= 1 && r <= m.domain->regions.count ? m.domain->regions[r]->layer : 1;
        if (pb->OnLayer.find(layer) <= 0) return false;
    }
    return true;
}

/// The plot point of a 3-D point, mapped through the grid expressions of
/// the owner plot when the base is grid-mapped.
DPoint2 window_point(PlotBase* pb, const DPoint3& p, int cell, Evaluator& ev) {
    DPoint2 q = PlotBase::project(pb, p);
    // Mapping needs a cell to evaluate in, so a node without one keeps its plain projection.
    if (pb->gridmapped && pb->ownerplot != nullptr && cell > 0) {
        const DPoint3 g = PlotBase::gridmap(pb, q, cell, pb->ownerplot->region_exprs, ev);
        q = {g.x, g.y};
    }
    return q;
}

/// Doubles the window about its centre.
void widen(DRect2& w) {
    // Half the size is added at both ends: 0 to 4 becomes -2 to 6.
    const double dx = (w.xmax - w.xmin) / 2, dy = (w.ymax - w.ymin) / 2;
    w = {w.xmin - dx, w.ymin - dy, w.xmax + dx, w.ymax + dy};
}

double mesh_box_diagonal(const DRect3& b) {
    return std::sqrt((b.xmax - b.xmin) * (b.xmax - b.xmin) + (b.ymax - b.ymin) * (b.ymax - b.ymin) +
                     (b.zmax - b.zmin) * (b.zmax - b.zmin));
}

// Squared, so that callers can sum it or compare it with a squared size without a root. k runs
// from 1 to 6.
double leg_length2(const CoreMesh& m, int c, int k) {
    const DPoint3& a = m.pos[m.nodix(c, MeshLocal::tet_leg[k][0])];
    const DPoint3& b = m.pos[m.nodix(c, MeshLocal::tet_leg[k][1])];
    return (a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z);
}

}  // namespace

// Nodes are classified first, against plane and window, and the cells then combine the flags of
// their four nodes. If a zoomed window yields too few cells, a local copy of it is doubled and
// both steps start again from cleared marks; keepbox itself is not changed.
void PlotBase::map_3dcut_cells(PlotBase* pb, CoreMesh& cmesh, Evaluator& ev) {
    TRACE("PlotBase::map_3dcut_cells");
    const double r0 = axis_tolerance(pb);
    DRect2 w = pb->keepbox;
    std::vector<uint8_t> flags(cmesh.nnodes + 1, 0);
    for (;;) {
        // A mesh with fewer cells than the minimum cannot be asked for more than it has.
        const int min_cells = std::min(cmesh.ncells, int(min_trimmed_cells));
        clear_marks(pb, cmesh, true);
        bool all_inside = true;  // every node lay in the window this time
        for (int n = 1; n <= cmesh.nnodes; ++n) {
            flags[n] = 0;
            if (!(cmesh.nodeflags[n] & NodeFlags::LIVE)) continue;
            const double d = distance(pb, cmesh.pos[n]);
            // A node within r0 of the plane gets both bits, so a tetrahedron that merely touches
            // the plane counts as crossed. With r0 = 0.001, a distance of 0.0005 gives 3 and a
            // distance of 0.2 gives 1.
            if (d > -r0) flags[n] |= 1;
            if (d < r0) flags[n] |= 2;
            if (!pb->zoomed) {
                flags[n] |= 4;
            } else {
                const LVector& around = cmesh.nodecells[n];
                // The first cell around the node supplies the grid expressions; 0 means it has
                // none.
                const int first = around.length > 0 ? around[1] : 0;
                const DPoint2 q = window_point(pb, cmesh.pos[n], first, ev);
                if (w.contains(q)) {
                    flags[n] |= 4;
                } else {
                    all_inside = false;
                }
                // Bits 8 and 16 record the x and y ranges separately, for cells that reach across
                // the window without a node in it. For the unit window, nodes at (0.5, -3) and
                // (-2, 0.5) set one bit each, and together they admit their cell.
                if (w.xmin < q.x && q.x < w.xmax) flags[n] |= 8;
                if (w.ymin < q.y && q.y < w.ymax) flags[n] |= 16;
            }
            if ((n & 4095) == 0) service(pb);
        }
        int count = 0;
        // The inverted box lets the first node set both ends, and it is reset so that a repeated
        // round starts afresh.
        pb->meshbox = DRect3{1e300, 1e300, 1e300, -1e300, -1e300, -1e300};
        for (int c = 1; c <= cmesh.ncells; ++c) {
            if ((c & 4095) == 0) service(pb);
            if (!live_cell(cmesh, c) || !selected(pb, cmesh, c)) continue;
            int p = 0, q = 0;
            uint8_t any = 0;
            bool window = !pb->zoomed;
            for (int k = 1; k <= 4; ++k) {
                const uint8_t f = flags[cmesh.nodix(c, k)];
                p += (f & 1) != 0;
                q += (f & 2) != 0;
                any |= f;
                if (f & 4) window = true;
            }
            if ((any & 24) == 24) window = true;
            if (!window || p == 0 || q == 0) continue;
            ++count;
            pb->cellmarks.set(c);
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
        // Growing further adds nothing once every node lies in the window.
        if (!pb->zoomed || count >= min_cells || all_inside) break;
        widen(w);
    }
    service(pb);
}

void PlotBase::refine_3d_plotmesh(PlotBase* pb, PlotMesh& m, Evaluator& ev, double size,
                                  double bulge) {
    TRACE("PlotBase::refine_3d_plotmesh");
    // Either criterion is switched off by a value of zero or less.
    if (size <= 0 && bulge <= 0) return;
    for (int pass = 0; pass < 10; ++pass) {
        int splits = 0;
        const int n = m.ncells;
        for (int c = 1; c <= n; ++c) {
            if (!live_cell(m, c)) continue;
            if (size > 0) {
                const DPoint3 &a = m.pos[m.nodix(c, 1)], &b = m.pos[m.nodix(c, 2)],
                              &p = m.pos[m.nodix(c, 3)], &q = m.pos[m.nodix(c, 4)];
                const double volume = std::fabs(CoreMesh::point_volume(a, b, p, q));
                double legs = 0;
                for (int k = 1; k <= 6; ++k) legs += leg_length2(m, c, k);
                // The second test catches long flat cells, whose volume stays small. For size 2
                // the limits are a volume of 1.8856 and a mean squared leg of 4.
                if (volume > 2 * 0.11785 * size * size * size || legs / 6 > size * size) {
                    splits += CoreRefine::subdivide3(m, c, false) > 0;
                    continue;
                }
            }
            if (bulge > 0 && (m.cellflags[c] & CellFlags::WARPED) && m.validlegs &&
                m.bulge.length > 0) {
                for (int k = 1; k <= 6; ++k) {
                    const int leg = m.legix(c, k);
                    if (leg <= 0 || !(m.legflags[leg] & LegFlags::WARPED)) continue;
                    const DPoint3& v = m.bulge[leg];
                    const double bend = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
                    // The bend is judged relative to the leg: at bulge 0.05, a leg of length 2
                    // splits the cell once it bends by more than 0.1. One such leg is enough.
                    if (bend > bulge * std::sqrt(leg_length2(m, c, k))) {
                        splits += CoreRefine::subdivide3(m, c, false) > 0;
                        break;
                    }
                }
            }
            if ((c & 4095) == 0) service(pb);
        }
        if (splits == 0) break;
        // Trimming between passes keeps the next one from refining pieces that have left the
        // plane. It also compresses the mesh, so cell numbers from this pass are no longer valid.
        trim_3d_plotmesh(pb, m, ev);
    }
}

// Decides anew which cells live, then derives the flags of nodes, sides and legs from them and
// compresses. A cell qualifies by touching the plane or, for a surface plot, by having a face
// listed in plotfaces; when zoomed it also needs a node in the window.
void PlotBase::trim_3d_plotmesh(PlotBase* pb, PlotMesh& m, Evaluator& ev) {
    TRACE("PlotBase::trim_3d_plotmesh");
    const double r0 = axis_tolerance(pb);
    DRect2 w = pb->keepbox;
    const bool surface = pb->onsurface >= 1;
    for (;;) {
        const int min_cells = std::min(m.ncells, int(min_trimmed_cells));
        int kept = 0;
        bool all_inside = true;
        for (int c = 1; c <= m.ncells; ++c) {
            bool live = false;
            if (!surface) {
                bool above = false, below = false;
                for (int k = 1; k <= 4; ++k) {
                    const double d = distance(pb, m.pos[m.nodix(c, k)]);
                    above |= d > -r0;
                    below |= d < r0;
                }
                live = above && below;
            } else if (m.validsides) {
                for (int k = 1; k <= 4 && !live; ++k) {
                    const int s = m.sidix(c, k);
                    live = s > 0 && pb->plotfaces.find(m.sbdid[s]) > 0;
                }
            }
            if (live && pb->zoomed) {
                bool inside = false;
                // There is no early exit, because all_inside has to see the four nodes. It covers
                // just the cells that passed the first test, and stays true if there are none,
                // which ends the widening.
                for (int k = 1; k <= 4; ++k) {
                    const DPoint2 q = window_point(pb, m.pos[m.nodix(c, k)], m.REFCELL[c], ev);
                    if (w.contains(q)) {
                        inside = true;
                    } else {
                        all_inside = false;
                    }
                }
                live = inside;
            }
            if (live) {
                // The flag is set as well as cleared, so a cell dropped by a narrow window can
                // return in a wider one.
                m.cellflags[c] |= CellFlags::LIVE;
                ++kept;
            } else {
                m.cellflags[c] &= ~CellFlags::LIVE;
            }
            if ((c & 4095) == 0) service(pb);
        }
        if (!pb->zoomed || kept >= min_cells || all_inside) break;
        widen(w);
    }
    // Nodes, sides and legs are shared, so they cannot be dropped along with a dead cell. They are
    // cleared here and revived from the live cells.
    for (int n = 1; n <= m.nnodes; ++n) m.nodeflags[n] &= ~NodeFlags::LIVE;
    for (int s = 1; s <= m.nsides; ++s) m.sideflags[s] &= ~SideFlags::LIVE;
    for (int l = 1; l <= m.nlegs; ++l) m.legflags[l] &= ~LegFlags::LIVE;
    for (int c = 1; c <= m.ncells; ++c) {
        if (!live_cell(m, c)) continue;
        for (int k = 1; k <= 4; ++k) {
            m.nodeflags[m.nodix(c, k)] |= NodeFlags::LIVE;
            if (m.validsides && m.sidix(c, k) > 0) m.sideflags[m.sidix(c, k)] |= SideFlags::LIVE;
        }
        if (m.validlegs) {
            for (int k = 1; k <= 6; ++k) {
                if (m.legix(c, k) > 0) m.legflags[m.legix(c, k)] |= LegFlags::LIVE;
            }
        }
    }
    int dead = 0;
    for (int c = 1; c <= m.ncells; ++c) dead += !live_cell(m, c);
    m.deadcells = dead;
    m.mesh_compress();
}

// Adds the triangle a, b, c with its normal on the cut plane's side and joins it to existing
// neighbours. The result is the cell number, negated if b and c were swapped, or 0 if nothing was
// added. The nodes must still have their positions in space, since the normal is computed from
// them.
int PlotBase::flat_cell(PlotBase* pb, PlotMesh& m, int a, int b, int c, int region) {
    // make_node may merge close points, which leaves a triangle with a repeated corner.
    if (a == b || b == c || a == c) return 0;
    DPlane plane;
    DPlane::from_points(plane, m.pos[a], m.pos[b], m.pos[c]);
    const DPoint3& N = pb->cutplane.N;
    bool flipped = false;
    if (plane.N.x * N.x + plane.N.y * N.y + plane.N.z * N.z < 0) {
        std::swap(b, c);
        flipped = true;
    }
    // A face lying in the plane is reached from the tetrahedra on both sides of it. The first one
    // makes the triangle and the second gets 0.
    if (m.common_cell3(a, b, c) > 0) return 0;
    const int cell = m.new_cell(region);
    m.set_nodix2(cell, a, b, c);
    const int v[3] = {a, b, c};
    for (int k = 0; k < 3; ++k) {
        const int p = v[(k + 1) % 3], q = v[(k + 2) % 3];
        const int other = m.common_cell(p, q);
        int side = 0;
        if (other > 0) {
            // Side j of a triangle joins the two nodes other than node j: side 1 joins 2 and 3,
            // side 2 joins 3 and 1. The ends are compared both ways round because the neighbour
            // may list them in reverse.
            for (int j = 1; j <= 3 && side == 0; ++j) {
                const int s = m.sidix(other, j);
                const int x = m.nodix(other, j % 3 + 1), y = m.nodix(other, (j + 1) % 3 + 1);
                if (s > 0 && ((x == p && y == q) || (x == q && y == p))) side = s;
            }
        }
        if (side > 0) {
            m.add_sidecell(side, cell);
        } else {
            side = m.new_side(cell, 0);
        }
        m.sidix(cell, k + 1) = side;
    }
    // The cell joins its nodes' lists after the neighbour lookups above, so that it is not found
    // as its own neighbour.
    for (int k = 0; k < 3; ++k) {
        m.add_nodecells(v[k], {cell});
        m.REFPOS[v[k]] = m.pos[v[k]];
    }
    return flipped ? -cell : cell;
}

namespace {

/// One point where the plane meets a tetrahedron: its plot node and the
/// local vertices it lies between (one for a node on the plane).
struct CutPoint {
    int node = 0;
    int from = 0, to = 0;  ///< Local vertices 1..4; to 0 for an on-node.
    // Bits 1 to 4 stand for the local vertices: the leg from 1 to 3 gives 2 + 8 = 10, an on-node a
    // single bit.
    uint32_t mask() const { return (1u << from) | (to ? 1u << to : 0u); }
};

/// The boundary id of the tetrahedron's face that holds both points; 0 when
/// they span no single face (the quadrilateral's diagonal).
int face_id(const CoreMesh& m3, int tet, const CutPoint& p, const CutPoint& q) {
    // Points on legs (1, 2) and (1, 3) involve vertices 1, 2 and 3, so they lie on the face
    // opposite 4. Legs (1, 3) and (2, 4) involve all four and share no face. Two on-nodes involve
    // just two vertices and also give 0.
    const uint32_t both = p.mask() | q.mask();
    int missing = 0, present = 0;
    for (int k = 1; k <= 4; ++k) {
        if (both & (1u << k)) {
            ++present;
        } else {
            missing = k;
        }
    }
    if (present != 3 || !m3.validsides) return 0;
    const int s = m3.sidix(tet, missing);
    return s > 0 ? m3.sbdid[s] : 0;
}

/// The boundary id of a tetrahedron face given by its missing vertex.
int face_opposite(const CoreMesh& m3, int tet, int k) {
    if (!m3.validsides) return 0;
    const int s = m3.sidix(tet, k);
    return s > 0 ? m3.sbdid[s] : 0;
}

// Asks the domain which boundary connects two nodes, from their kinds and ids. A node without a
// positive id lies on no known boundary, which gives 0.
int relation(const Domain* domain, bool joints, const CoreMesh& m3, int a, int b) {
    if (!domain) return 0;
    const int ka = m3.nodekind[a], kb = m3.nodekind[b];
    const int ia = m3.nbdid[a], ib = m3.nbdid[b];
    if (ia <= 0 || ib <= 0) return 0;
    return joints ? domain->joint_relation(ka, ia, kb, ib) : domain->edge_relation(ka, ia, kb, ib);
}

}  // namespace

PlotMesh* PlotBase::flatten_3dcut(PlotBase* pb, PlotMesh& m3, double h) {
    TRACE("PlotBase::flatten_3dcut");
    const double r0 = axis_tolerance(pb);
    DVector& d = pb->nodework;
    d.create(m3.nnodes, m3.nnodes);
    for (int n = 1; n <= m3.nnodes; ++n) {
        d[n] = distance(pb, m3.pos[n]);
        // Nodes very near the plane are moved onto it, so the cut does not produce slivers beside
        // them. With h = 0.5 this applies within 0.0005. The positions in m3 itself change.
        if (std::fabs(d[n]) < 0.001 * h) {
            DPoint3 on;
            DPlane::project(pb->cutplane, on, m3.pos[n]);
            m3.pos[n] = on;
            d[n] = 0;
        }
    }
    delete pb->pmesh;
    pb->pmesh = nullptr;
    auto* pm =
        new PlotMesh(pb->pdelink ? const_cast<PDEData**>(pb->pdelink) : nullptr, 2, m3.domain);
    pm->validsides = 1;
    pm->more_nodes(0, m3.nnodes);
    pm->more_cells(0, m3.ncells);
    pb->pmesh = pm;
    const Domain* domain = m3.domain;

    for (int t = 1; t <= m3.ncells; ++t) {
        if ((t & 4095) == 0) service(pb);
        if (!live_cell(m3, t)) continue;
        const int region = m3.cellreg[t];
        int above[4], below[4], on[4];
        int na = 0, nb = 0, no = 0;
        for (int k = 1; k <= 4; ++k) {
            const double dk = d[m3.nodix(t, k)];
            if (dk > r0) {
                above[na++] = k;
            } else if (dk < -r0) {
                below[nb++] = k;
            } else {
                on[no++] = k;
            }
        }
        // The plot node of an on-node, and of the crossing of leg (i, j).
        auto on_point = [&](int k) {
            const int n3 = m3.nodix(t, k);
            DPoint3 p;
            DPlane::project(pb->cutplane, p, m3.pos[n3]);
            // A larger count afterwards means the node is new. A reused node keeps the kind and id
            // it already has.
            const int before = pm->nnodes;
            const int n = pm->make_node(p, 0, r0);
            if (n > before) {
                pm->nodekind[n] = m3.nodekind[n3];
                pm->nbdid[n] = m3.nbdid[n3];
            }
            return CutPoint{n, k, 0};
        };
        auto edge_point = [&](int i, int j) {
            const int a = m3.nodix(t, i), b = m3.nodix(t, j);
            // One end is above r0 and the other below -r0, so the divisor is not zero. Distances
            // of 0.3 and -0.1 give s = 0.75, three quarters of the way from a to b.
            const double s = std::fabs(d[a]) / std::fabs(d[a] - d[b]);
            const DPoint3 &A = m3.pos[a], &B = m3.pos[b];
            const DPoint3 p{A.x + s * (B.x - A.x), A.y + s * (B.y - A.y), A.z + s * (B.z - A.z)};
            // Tetrahedra that share this leg find the same point, and the tolerance lets them
            // share one node.
            const int n = pm->make_node(p, 0, r0);
            pm->nbdid[n] = region;
            return CutPoint{n, i, j};
        };
        // Triangles of the cut with the boundary id of each side (opposite
        // point k) as the case gives it.
        auto emit = [&](const CutPoint P[3], const int ids[3]) {
            const int cell = flat_cell(pb, *pm, P[0].node, P[1].node, P[2].node, region);
            if (cell == 0) return;
            const int c = std::abs(cell);
            pm->REFCELL[c] = m3.REFCELL[t];
            pm->cellmat[c] = m3.cellmat[t];
            for (int k = 0; k < 3; ++k) {
                // A zero leaves the side as it is, so an id set from the neighbouring triangle
                // survives.
                if (ids[k] <= 0) continue;
                // Side k of the points lies between the other two, wherever
                // the flip put them.
                const int p = P[(k + 1) % 3].node, q = P[(k + 2) % 3].node;
                for (int j = 1; j <= 3; ++j) {
                    const int x = pm->nodix(c, j % 3 + 1), y = pm->nodix(c, (j + 1) % 3 + 1);
                    if ((x == p && y == q) || (x == q && y == p)) {
                        pm->sbdid[pm->sidix(c, j)] = ids[k];
                    }
                }
            }
        };
        auto faces_of = [&](const CutPoint P[3], int ids[3]) {
            for (int k = 0; k < 3; ++k) ids[k] = face_id(m3, t, P[(k + 1) % 3], P[(k + 2) % 3]);
        };
        // The cases go by how many vertices lie above, below and on the plane. Here it holds one
        // leg and crosses the opposite one. A tetrahedron that touches the plane in one node or
        // one leg, with the rest on one side, matches no case and gives no triangle.
        if (no == 2 && na == 1 && nb == 1) {
            const CutPoint P[3] = {on_point(on[0]), on_point(on[1]),
                                   edge_point(above[0], below[0])};
            int ids[3];
            faces_of(P, ids);
            const int a = m3.nodix(t, on[0]), b = m3.nodix(t, on[1]);
            // Side 2 runs along the leg between the on-nodes, for which face_id gives 0, so the
            // domain is asked instead.
            ids[2] = relation(domain, false, m3, a, b);
            emit(P, ids);
        } else if ((na == 1 && nb + no == 3 && no <= 1 && nb >= 2) ||
                   (nb == 1 && na + no == 3 && no <= 1 && na >= 2)) {
            // The lone node and the points on its legs to the other three.
            const bool lone_above = na == 1;
            const int lone = lone_above ? above[0] : below[0];
            CutPoint P[3];
            int k = 0;
            // With one vertex above and three below this gives three crossings; with two below and
            // one on the plane, two crossings and the on-node.
            for (int j = 0; j < (lone_above ? nb : na); ++j)
                P[k++] = edge_point(lone, lone_above ? below[j] : above[j]);
            for (int j = 0; j < no; ++j) P[k++] = on_point(on[j]);
            int ids[3];
            faces_of(P, ids);
            emit(P, ids);
        } else if (no == 0 && na == 2 && nb == 2) {
            // The cut is a quadrilateral with its corners in the order P1, P2, P4, P3, so its
            // diagonals are P2-P3 and P1-P4. The one used gets id 0 from face_id, as its ends
            // involve all four vertices.
            const CutPoint P1 = edge_point(above[0], below[0]), P2 = edge_point(above[0], below[1]),
                           P3 = edge_point(above[1], below[0]), P4 = edge_point(above[1], below[1]);
            auto length2 = [&](const CutPoint& a, const CutPoint& b) {
                const DPoint3 &p = pm->pos[a.node], &q = pm->pos[b.node];
                return (p.x - q.x) * (p.x - q.x) + (p.y - q.y) * (p.y - q.y) +
                       (p.z - q.z) * (p.z - q.z);
            };
            // The shorter diagonal gives the better shaped triangles, and a tie goes to P2-P3.
            const bool diagonal23 = length2(P2, P3) <= length2(P1, P4);
            const CutPoint T1[3] = {P1, P2, diagonal23 ? P3 : P4};
            const CutPoint T2[3] = {diagonal23 ? P2 : P1, P4, P3};
            int ids[3];
            faces_of(T1, ids);
            emit(T1, ids);
            faces_of(T2, ids);
            emit(T2, ids);
        } else if (no >= 3) {
            const CutPoint P[3] = {on_point(on[0]), on_point(on[1]), on_point(on[2])};
            // The vertex off the plane, or the last one when a flat tetrahedron has all four on
            // it.
            const int fourth = no == 4 ? on[3] : (na ? above[0] : below[0]);
            const int own = face_opposite(m3, t, fourth);
            int ids[3];
            for (int k = 0; k < 3; ++k) {
                // Local vertices add up to 10, which yields the one left over. With 1, 2 and 4 on
                // the plane and 3 off it, the side from 2 to 4 has 10 - 2 - 4 - 3 = 1, the vertex
                // opposite the face sought.
                const int i = on[(k + 1) % 3], j = on[(k + 2) % 3];
                // The face through this side and the fourth node.
                const int missing = 10 - i - j - fourth;
                int id = face_opposite(m3, t, missing);
                const int a = m3.nodix(t, i), b = m3.nodix(t, j);
                // The side's own face is asked first, then the joint relation, then the edge
                // relation. The last may name the face lying in the plane, which does not bound
                // the triangle within it, so that id is dropped.
                if (id == 0) id = relation(domain, true, m3, a, b);
                if (id == 0) {
                    id = relation(domain, false, m3, a, b);
                    if (id == own) id = 0;
                }
                ids[k] = id;
            }
            emit(P, ids);
        }
    }
    // The change to plot axes has to wait until the last tetrahedron is done, since node merging,
    // normals and diagonal lengths use positions in space. REFPOS keeps those for later
    // evaluation.
    for (int n = 1; n <= pm->nnodes; ++n) {
        pm->REFPOS[n] = pm->pos[n];
        const DPoint2 q = project(pb, pm->pos[n]);
        pm->pos[n] = DPoint3{q.x, q.y, 0};
    }
    plot_flat::mark_boundary_sides(pb, *pm);
    return pm;
}

void PlotBase::pmesh_from_cut(PlotBase* pb, CoreMesh& cmesh, Evaluator& ev) {
    TRACE("PlotBase::pmesh_from_cut");
    map_3dcut_cells(pb, cmesh, ev);
    // Owned here, so an error of the build below does not leak it.
    std::unique_ptr<PlotMesh> m3(copy_pmesh(pb, cmesh, false));
    // With nothing to cut, the function leaves before flatten_3dcut replaces the plot mesh.
    if (m3 == nullptr || m3->nnodes == 0) return;
    m3->finder.build_finder(*m3, "pmesh_from_cut");
    PDEData* p = problem_of(pb);
    // Size 0 leaves the bulge as the sole criterion, with 0.05 when no problem is attached.
    refine_3d_plotmesh(pb, *m3, ev, 0, p ? p->SPLITBULGE : 0.05);
    const Basis* by = pb->gridmapped ? cmesh.gbasis : cmesh.basis;
    if (by != nullptr) m3->linearize(*by);
    // Needed even after the refinement, which trims just when a pass has split something, and
    // because linearising changes the cells.
    trim_3d_plotmesh(pb, *m3, ev);
    // At least two points are needed for the division below. The default is written back to the
    // base; with it, a diagonal of 10 gives h = 10 / 100 = 0.1.
    if (pb->npointx < 2) pb->npointx = 101;
    const double h = mesh_box_diagonal(pb->meshbox) / (pb->npointx - 1);
    PlotMesh* pm = flatten_3dcut(pb, *m3, h);
    if (!pb->gridmapped && !pb->vectors) {
        // Nodes from flatten_3dcut already hold their place in space in REFPOS. Those added by the
        // refinement exist in plot coordinates, so theirs is recovered with unproject.
        const int before = pm->nnodes;
        refine_2d_plotmesh(pb, *pm, h);
        for (int n = before + 1; n <= pm->nnodes; ++n) {
            pm->REFPOS[n] = unproject(pb, DPoint2{pm->pos[n].x, pm->pos[n].y});
        }
    }
    if (pb->splittable) pm->replicate2(*pb);
    service(pb);
}
