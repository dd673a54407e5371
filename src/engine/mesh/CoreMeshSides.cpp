// The side and leg lists derived from the cells, the marking of the sides
// that lie on the domain's boundary, and the lookups that relate mesh nodes
// to the domain's edges and faces.

#include <cstdio>

#include "domain/Domain.h"
#include "domain/DomainSpec.h"
#include "mesh/BasisTable.h"
#include "mesh/CoreMesh.h"
#include "mesh/MeshRefineLink.h"
#include "expr/MeshRunLink.h"
#include "runtime/TraceStack.h"

// The one link is created on the first call and shared by later ones. build_leg_lists reads its
// hook from here, so a hook must be set before the legs are built to have an effect.
MeshRefineLink& mesh_refine_link() {
    static MeshRefineLink link;
    return link;
}

namespace {

// The node and side kinds are stored as bytes, so the enumerators are cast before they are
// compared or stored.
constexpr uint8_t kind_of(EntityKind k) {
    return static_cast<uint8_t>(k);
}

}  // namespace

// Numbers the sides in cell order. The lower-numbered cell of a pair creates the side and the
// higher one takes it over: for linked cells 3 and 7, cell 3 makes a new side and cell 7 finds it
// through its link to 3. Links must therefore be complete before the call. Sides without a
// neighbour get a number too.
void CoreMesh::build_side_lists(bool with_refs) {
    TraceScope trace("CoreMesh::build_side_lists", ThreadIndex);
    nsides = 0;
    sidix.Resize(ncells, nvert, cellmax);
    sidix.name = "sidix";
    // Side numbers of an earlier numbering mean nothing now, also in dead rows.
    for (int i = 1; i <= ncells; ++i) {
        for (int k = 1; k <= nvert; ++k) sidix(i, k) = 0;
    }
    // Set before the loop, because infer_sbdid returns at once while the side lists are marked
    // invalid.
    validsides = 1;
    validsiderefs = with_refs ? 1 : 0;
    if (with_refs) {
        srefnode.resize(0, -1);
        srefnode.name = "srefnode";
    }
    for (int i = 1; i <= ncells; ++i) {
        if (!(cellflags[i] & CellFlags::LIVE)) continue;
        for (int k = 1; k <= nvert; ++k) {
            const int f = nabor(i, k);
            if (f > 0 && f < i) {
                // The side exists when the neighbour points back; a one-way
                // link gets a side of its own instead of a foreign number.
                const int at = nabor_index(f, i);
                const int s = at > 0 ? sidix(f, at) : 0;
                if (s > 0) {
                    sidix(i, k) = s;
                    add_sidecell(s, i);
                    continue;
                }
            }
            const int s = new_side(i, 0);
            sidix(i, k) = s;
            // The reference node is the side's first end as the creating cell orders it; a cell
            // that takes the side over does not change it.
            if (with_refs && dim == 2) srefnode[s] = nodix(i, MeshLocal::tri_side[k][0]);
        }
        // Runs once the cell's own sides are numbered, since the inference reaches them through
        // sidix.
        infer_sbdid(i);
    }
}

// A leg can be shared by many cells round it, not just two, so the cell links are not enough to
// find an existing number. The cells listed at the leg's ends are searched instead, which needs
// nodecells to be up to date.
void CoreMesh::build_leg_lists(bool with_refs) {
    TraceScope trace("CoreMesh::build_leg_lists", ThreadIndex);
    nlegs = 0;
    legix.Resize(ncells, 6, cellmax);
    legix.name = "legix";
    for (int j = 1; j <= ncells; ++j) {
        for (int k = 1; k <= 6; ++k) legix(j, k) = 0;
    }
    lrefnode.resize(0, -1);
    lrefnode.name = "lrefnode";
    validlegs = 1;
    validlegrefs = with_refs ? 1 : 0;
    const MeshRefineLink& refine = mesh_refine_link();
    for (int j = 1; j <= ncells; ++j) {
        if (cellflags[j] & CellFlags::LIVE) {
            // With curveall set, each live cell counts as warped, whether or not it touches the
            // boundary.
            if (curveall) cellflags[j] |= CellFlags::WARPED;
            for (int k = 1; k <= 6; ++k) {
                const int a = nodix(j, MeshLocal::tet_leg[k][0]);
                const int b = nodix(j, MeshLocal::tet_leg[k][1]);
                int leg = 0;
                if (a > 0 && b > 0) {
                    // The earlier cells of a's list, in its order, that b's
                    // list holds too: the leg comes from the first whose leg
                    // a-b is numbered. The list of b is searched only for a
                    // cell that has the leg, not for every cell of a.
                    const LVector& la = nodecells[a];
                    const LVector& lb = nodecells[b];
                    for (int i = 1; i <= la.length && leg == 0; ++i) {
                        const int o = la[i];
                        // Legs are numbered in rising cell order, so only cells below j can hold a
                        // number to take over. When cell 9 looks for its leg, cell 12 in the list
                        // is passed by and cell 4 is examined.
                        if (o <= 0 || o >= j) continue;
                        // A cell without b among its vertices has no leg a-b.
                        const int32_t* v = &nodix(o, 1);
                        if (v[0] != b && v[1] != b && v[2] != b && v[3] != b) continue;
                        int kk = 1;
                        for (; kk <= 6; ++kk) {
                            const int x = nodix(o, MeshLocal::tet_leg[kk][0]);
                            const int y = nodix(o, MeshLocal::tet_leg[kk][1]);
                            if ((x == a && y == b) || (x == b && y == a)) break;
                        }
                        // When the cell found has no number for this leg, leg stays 0 and the
                        // search goes on with the next cell of the list.
                        if (kk <= 6 && lb.find(o) > 0) leg = legix(o, kk);
                    }
                }
                if (leg > 0) {
                    legix(j, k) = leg;
                    add_legcell(leg, j);
                } else {
                    // Reached when no earlier cell has the leg numbered, and also when one of its
                    // ends is not a valid node.
                    leg = new_leg(j, 0);
                    legix(j, k) = leg;
                    if (with_refs) lrefnode[leg] = a;
                }
            }
        }
        // Outside the test for live cells, so the hook is called for dead rows as well. For a live
        // cell its six legs are already numbered by then.
        if (refine.fix_bflag3) refine.fix_bflag3(*this, j);
    }
}

// Untraced: called once per cell, it only reads links and sets tags and
// flags, and raises nothing that its caller's trace would not name.
void CoreMesh::infer_sbdid(int cell) {
    // The results are stored per side, so without side lists there is nowhere to put them. Without
    // a domain there is nothing to relate the nodes to.
    if (!domain || !validsides || cell < 1 || cell > ncells) return;
    if (dim == 2) {
        // A side in 2-D is bent only when the basis is not the linear one and the order is above
        // 1; otherwise the side is still marked as boundary but stays straight.
        const bool curved_basis = gbasis != BasisTable::linear_basis[2] && order > 1;
        // Only ends that both lie on joints or edges can share an edge: the
        // relation is not asked for the many sides inside.
        auto on_line = [this](int n) {
            return n > 0 && (nodekind[n] == kind_of(EntityKind::Joint) ||
                             nodekind[n] == kind_of(EntityKind::Edge));
        };
        for (int k = 1; k <= 3; ++k) {
            const int a = nodix(cell, MeshLocal::tri_side[k][0]);
            const int b = nodix(cell, MeshLocal::tri_side[k][1]);
            if (!on_line(a) || !on_line(b)) continue;
            const int e = common_edge(a, b);
            if (e <= 0) continue;
            const int s = sidix(cell, k);
            const int n = nabor(cell, k);
            sidekind[s] = kind_of(EntityKind::Edge);
            sbdid[s] = e;
            cellflags[cell] |= CellFlags::BOUNDING;
            // The neighbour shares the side, so it is flagged here as well and does not depend on
            // its own turn.
            if (n > 0) cellflags[n] |= CellFlags::BOUNDING;
            // An edge number beyond the domain's list counts as straight, which keeps the lookup
            // within the list.
            const bool on_curve = e <= domain->edges.count && domain->edges[e]->is(edge_curve);
            if ((curveall || (curved && on_curve)) && curved_basis) {
                sideflags[s] |= SideFlags::WARPED;
                cellflags[cell] |= CellFlags::WARPED;
                if (n > 0) cellflags[n] |= CellFlags::WARPED;
            }
        }
    } else if (dim == 3) {
        const bool tagged = sbdid_tags.I > 0 && cell <= sbdid_tags.I;
        for (int k = 1; k <= 4; ++k) {
            const int s = sidix(cell, k);
            if (s <= 0) continue;
            // A tag table that covers the cell replaces the side's identifier, a tag of 0
            // included. Without one, the identifier the side already carries decides.
            if (tagged) sbdid[s] = sbdid_tags(cell, k);
            const int id = sbdid[s];
            if (id <= 0) continue;
            cellflags[cell] |= CellFlags::BOUNDING;
            sidekind[s] = kind_of(EntityKind::Face);
            const bool face_curve = id <= domain->faces.count && domain->faces[id]->curve;
            // In 3-D curveall replaces the test of the basis, but the face itself must still be
            // curved. In 2-D it is the other way round: curveall replaces the test of the edge,
            // and the basis must be curved.
            if ((curveall || (curved && gbasis != BasisTable::linear_basis[3])) && order > 1 &&
                face_curve) {
                sideflags[s] |= SideFlags::WARPED;
                cellflags[cell] |= CellFlags::WARPED;
            }
        }
    } else if (dim == 1) {
        for (int j = 2; j >= 1; --j) {
            const int n = nodix(cell, j);
            if (n <= 0 || nodekind[n] != kind_of(EntityKind::Joint)) continue;
            // Each end of a 1-D cell is paired with the side of the other index: node 2 gives side
            // 1 and node 1 gives side 2.
            const int s = sidix(cell, 3 - j);
            if (s > 0) {
                sidekind[s] = kind_of(EntityKind::Joint);
                sbdid[s] = nbdid[n];
            }
            cellflags[cell] |= CellFlags::BOUNDING;
        }
    }
}

// With a domain, its joint relation decides. Without one, only two edge nodes with the same
// identifier have a common edge: two nodes on edge 5 give 5, while a joint at the end of edge 5
// paired with one of them gives 0.
int CoreMesh::common_edge(int node1, int node2) const {
    if (node1 <= 0 || node2 <= 0) return 0;
    if (domain) {
        return domain->joint_relation(nodekind[node1], nbdid[node1], nodekind[node2], nbdid[node2]);
    }
    const uint8_t edge = kind_of(EntityKind::Edge);
    if (nodekind[node1] == edge && nodekind[node2] == edge && nbdid[node1] == nbdid[node2]) {
        return nbdid[node1];
    }
    return 0;
}

// Unlike common_edge there is no answer without a domain: the result is then 0.
int CoreMesh::common_face_of_pair(int node1, int node2) const {
    if (!domain || node1 <= 0 || node2 <= 0) return 0;
    return domain->edge_relation(nodekind[node1], nbdid[node1], nodekind[node2], nbdid[node2]);
}

namespace {

/// The face list of the domain joint or edge a node lies on; none for other
/// kinds or an identifier outside the lists.
const LVector* node_faces(const Domain& domain, uint8_t kind, int id) {
    // The list returned belongs to the domain and is not copied, so callers only read it. They
    // must also expect null for nodes on a face or in the interior.
    if (kind == static_cast<uint8_t>(EntityKind::Joint) && id >= 1 && id <= domain.joints.count) {
        return &domain.joints[id]->faces;
    }
    if (kind == static_cast<uint8_t>(EntityKind::Edge) && id >= 1 && id <= domain.edges.count) {
        return &domain.edges[id]->faces;
    }
    return nullptr;
}

}  // namespace

// Needs at least one node that lies on a face, as only such a node proposes a candidate; nodes on
// joints and edges alone give 0 even when they share a face. Nodes on face 7 and on an edge that
// lists faces 3 and 7 give 7. Nodes on faces 7 and 8 give 0.
int CoreMesh::common_boundary(const LVector& nodes) const {
    TraceScope trace("CoreMesh::common_boundary", ThreadIndex);
    if (!domain || nodes.length == 0) return 0;
    int candidate = 0;
    for (int i = 1; i <= nodes.length; ++i) {
        const int n = nodes[i];
        if (n <= 0 || nodekind[n] == kind_of(EntityKind::Interior)) return 0;
        // The last face node sets the candidate; the second loop then rejects the set if an
        // earlier one disagrees.
        if (nodekind[n] == kind_of(EntityKind::Face)) candidate = nbdid[n];
    }
    if (candidate == 0) return 0;
    for (int i = 1; i <= nodes.length; ++i) {
        const int n = nodes[i];
        const uint8_t kind = nodekind[n];
        if (kind == kind_of(EntityKind::Face)) {
            if (nbdid[n] != candidate) return 0;
        } else if (kind == kind_of(EntityKind::Joint) || kind == kind_of(EntityKind::Edge)) {
            const LVector* faces = node_faces(*domain, kind, nbdid[n]);
            if (!faces || faces->find(candidate) == 0) return 0;
        }
    }
    return candidate;
}

// Narrows the faces the three nodes could share in stages and stops as soon as one is left.
// Returns its identifier, 0 when there is none and -1 when several remain, so callers must tell -1
// from a face. The work lists belong to the domain and are overwritten, so two calls on one domain
// must not overlap.
int CoreMesh::common_face(int node1, int node2, int node3, int cell) {
    TraceScope trace("CoreMesh::common_face", ThreadIndex);
    if (!domain) return 0;
    const int nodes[3] = {node1, node2, node3};
    for (int n : nodes) {
        if (n <= 0 || nodekind[n] == kind_of(EntityKind::Interior)) return 0;
    }
    const Domain& d = *domain;
    LVector& candidates = domain->face_candidates;
    LVector& kept = domain->face_kept;
    const int region = cell >= 1 && cell <= ncells ? cellreg[cell] : 0;

    // A region interface: the one face both regions list decides.
    if (cell >= 1 && cell <= ncells) {
        int k = face_index3(cell, node1, node2, node3);
        // The nodes may come in either orientation, so the reversed order is tried when the given
        // one is not a face of the cell.
        if (k == 0) k = face_index3(cell, node3, node2, node1);
        const int n = k > 0 ? nabor(cell, k) : 0;
        if (n > 0 && cellreg[n] != region && region >= 1 && region <= d.regions.count &&
            cellreg[n] >= 1 && cellreg[n] <= d.regions.count) {
            const LVector& mine = d.regions[region]->faces;
            const LVector& theirs = d.regions[cellreg[n]]->faces;
            candidates.resize(0, -1);
            for (int i = 1; i <= mine.length; ++i) {
                // The region lists can hold negative identifiers, so the signs are dropped before
                // comparing. Lists {4,-6} and {6,9} share face 6, which is then the answer. With
                // none or several in common, the search goes on from the nodes.
                const int f = mine[i] < 0 ? -mine[i] : mine[i];
                if (theirs.find_abs(f) > 0) candidates.push_nonzero(f);
            }
            if (candidates.length == 1) return candidates[1];
        }
    }

    // The faces the nodes could share: their union, then their intersection.
    candidates.resize(0, -1);
    // Suppose a joint lists faces 1, 2 and 3, an edge lists 2 and 3, and the third node lies on
    // face 2. The union is {1,2,3}; the joint keeps it whole, the edge leaves {2,3} and the face
    // node leaves {2}.
    for (int n : nodes) {
        const uint8_t kind = nodekind[n];
        if (kind == kind_of(EntityKind::Face)) {
            candidates.push_nonzero(nbdid[n]);
        } else if (const LVector* faces = node_faces(d, kind, nbdid[n])) {
            candidates.merge(*faces);
        }
    }
    for (int n : nodes) {
        const uint8_t kind = nodekind[n];
        if (kind == kind_of(EntityKind::Face)) {
            // A node on a face allows that face only, so the list either shrinks to this one entry
            // or the search fails.
            if (candidates.find(nbdid[n]) == 0) return 0;
            candidates.resize(0, -1);
            candidates.push(nbdid[n]);
        } else if (kind == kind_of(EntityKind::Joint) || kind == kind_of(EntityKind::Edge)) {
            const LVector* faces = node_faces(d, kind, nbdid[n]);
            kept.resize(0, -1);
            for (int i = 1; i <= candidates.length; ++i) {
                if (faces && faces->find(candidates[i]) > 0) kept.push(candidates[i]);
            }
            candidates = kept;
        }
    }
    kept.resize(0, -1);
    for (int i = 1; i <= candidates.length; ++i) {
        const int f = candidates[i];
        // Faces that do not border the cell's region drop out. The range check also lets the later
        // lookups index the face list directly.
        if (f >= 1 && f <= d.faces.count && d.faces[f]->borders(region)) kept.push(f);
    }
    candidates = kept;
    if (candidates.length == 0) return 0;
    if (candidates.length == 1) return candidates[1];

    // Several faces of one extrusion surface: the surface's own 2-D regions
    // tell them apart.
    const MeshRunLink& link = mesh_run_link();
    // The surface's regions come from the run's specification, so without the hook or the problem
    // data the ambiguity stays.
    const DomainSpec* spec =
        (link.domain_spec && pdedata && *pdedata) ? link.domain_spec(**pdedata) : nullptr;
    int surface = 0;
    bool one_surface = spec != nullptr;
    for (int i = 1; i <= candidates.length && one_surface; ++i) {
        const int f = candidates[i];
        const Face* face = f >= 1 && f <= d.faces.count ? d.faces[f] : nullptr;
        if (!face || face->kind != face_surface || (surface != 0 && face->layer != surface)) {
            one_surface = false;
        } else {
            surface = face->layer;
        }
    }
    const Domain* sheet = one_surface ? spec->sheet_domain(surface) : nullptr;
    if (sheet) {
        for (int r = 0; r < 3; ++r) {
            // A joint can be a corner of several regions, so the midpoint of the other two nodes
            // is located instead. For r = 1 the joint tested is node2 and the midpoint is that of
            // node3 and node1.
            const int first = nodes[r], b = nodes[(r + 1) % 3], c = nodes[(r + 2) % 3];
            if (nodekind[first] != kind_of(EntityKind::Joint)) continue;
            const DPoint3 mid{(pos[b].x + pos[c].x) / 2, (pos[b].y + pos[c].y) / 2,
                              (pos[b].z + pos[c].z) / 2};
            const int at = sheet->find_region(mid);
            if (at < 1 || at > sheet->regions.count) continue;
            const int base = sheet->regions[at]->base;
            for (int i = 1; i <= candidates.length; ++i) {
                // A region of the sheet and the face grown from it carry the same base number,
                // which picks the candidate.
                if (d.faces[candidates[i]]->base == base) return candidates[i];
            }
        }
    }
    if (FILE* out = current_context(ThreadIndex)->out) {
        std::fprintf(out, "Ambiguous Common_Face (%d,%d,%d)", node1, node2, node3);
    }
    return -1;
}

// The sign of the selector chooses the test: 0 accepts any live cell, 4 accepts cells of region 4,
// and -3 accepts cells of material 3. Dead cells and numbers out of range are refused first.
bool CoreMesh::cell_in_region(int cell, int selector) const {
    if (cell < 1 || cell > ncells || !(cellflags[cell] & CellFlags::LIVE)) return false;
    if (selector == 0) return true;
    if (selector > 0) return cellreg[cell] == selector;
    return cellmat[cell] == -selector;
}
