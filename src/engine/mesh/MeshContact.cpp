// Contact (jump) boundaries in mesh topology: the grouping of a node's cells
// that a contact boundary separates, read from the domain's description of
// the boundary there; the splitter that gives each further group its own
// copy of the node and makes the links across the boundary negative; and the
// doubling of the sides (and 3-D legs) those links cross, each side the
// other's image. Also the merge of twin nodes after 3-D meshing.

#include <algorithm>
#include <cstdio>

#include "domain/Domain.h"
#include "mesh/CompMesh.h"
#include "runtime/ErrorEntries.h"
#include "runtime/ParseError.h"
#include "runtime/TraceStack.h"

namespace {

constexpr uint8_t kind_of(EntityKind k) {
    return static_cast<uint8_t>(k);
}

/// Regions joined at a node by ordinary (non-contact) boundary pieces, and
/// the counts of outer and contact pieces there.
struct Joinings {
    // Entry i of A and entry i of B are the two regions of one ordinary piece; assign_groups reads
    // them side by side.
    LVector A{"pairsA"}, B{"pairsB"};
    int outer = 0, contact = 0;

    // Region 0 is the outside and is tested first, so a contact piece with nothing on one side
    // counts as outer.
    void piece(int left, int right, bool jump) {
        if (left == 0 || right == 0) {
            ++outer;
        } else if (jump) {
            ++contact;
        } else {
            A.push(left);
            B.push(right);
        }
    }
    // A single contact piece that ends at the node does not cut its surroundings apart, because
    // cells still connect around the end. It takes two pieces, such as a contact edge running
    // through the node or one that meets the outer boundary.
    bool splits() const { return outer + contact >= 2; }
};

}  // namespace

// ---- cell grouping

void CompMesh::group(int node, LVector2& regioncells, const LVector& noderegions) const {
    // Row r of regioncells collects the node's cells that lie in region noderegions[r]. Cells of
    // unlisted regions and numbers outside 1 to ncells are passed over.
    regioncells.Resize_rows(noderegions.length, 0);
    const LVector& cells = nodecells[node];
    for (int i = 1; i <= cells.length; ++i) {
        const int c = cells[i];
        const int r = c >= 1 && c <= ncells ? noderegions.find(cellreg[c]) : 0;
        if (r > 0) regioncells[r].push(c);
    }
}

// Puts region i into the first group that holds an earlier region paired with it, or opens a new
// group, and returns the number of groups. For regions 1, 2, 3 and the pair (1, 3), region 2 finds
// no partner and opens group 2, then region 3 joins region 1 in group 1, so the result is 2. With
// no pairs each region is a group of its own.
int CompMesh::assign_groups(const LVector& noderegions, LVector& groupix, const LVector& A,
                            const LVector& B, int pairs) {
    const int n = noderegions.length;
    groupix.name = "groupix";
    groupix.resize(n, -1);
    groupix.fill(0);
    if (n == 0) return 0;
    groupix[1] = 1;
    int G = 1;
    for (int i = 2; i <= n; ++i) {
        const int ri = noderegions[i];
        for (int g = 1; g <= G && groupix[i] == 0; ++g) {
            for (int j = 1; j < i && groupix[i] == 0; ++j) {
                if (groupix[j] != g) continue;
                const int rj = noderegions[j];
                for (int p = 1; p <= pairs; ++p) {
                    if ((A[p] == ri && B[p] == rj) || (A[p] == rj && B[p] == ri)) {
                        groupix[i] = g;
                        break;
                    }
                }
            }
        }
        if (groupix[i] == 0) groupix[i] = ++G;
    }
    return G;
}

// Returns the number of groups the node's cells fall into. split_jumps acts on 2 or more, so both
// 0 and 1 leave the node whole.
int CompMesh::group_cells(int node, LVector2& regioncells, LVector& noderegions, LVector& groupix) {
    if (node < 1 || node > nnodes || !domain) return 0;
    switch (dim) {
        case 1:
            return group_cells1d(node, regioncells, noderegions, groupix);
        case 2:
            return group_cells2d(node, regioncells, noderegions, groupix);
        case 3:
            return group_cells3d(node, regioncells, noderegions, groupix);
        default:
            return 0;
    }
}

int CompMesh::group_cells1d(int node, LVector2& regioncells, LVector& noderegions,
                            LVector& groupix) {
    const int j = nbdid[node];
    if (nodekind[node] != kind_of(EntityKind::Joint) || j < 1 || j > domain->joints.count) return 0;
    const Joint& J = *domain->joints[j];
    if (!(J.flags & joint_contact)) return 0;
    noderegions = J.regions;
    // Sorting puts the lowest region first and so into group 1, whose cells keep the original node
    // in split_jumps.
    noderegions.sort();
    group(node, regioncells, noderegions);
    const LVector none;
    return assign_groups(noderegions, groupix, none, none, 0);
}

// A node on a joint is judged by the edges that meet there, a node along an edge by that edge
// alone. Where a contact edge between regions 1 and 2 reaches the outer boundary, the joint has
// two outer pieces, one contact piece and no pairs, which makes two groups.
int CompMesh::group_cells2d(int node, LVector2& regioncells, LVector& noderegions,
                            LVector& groupix) {
    const Domain& d = *domain;
    const int id = nbdid[node];
    if (nodekind[node] == kind_of(EntityKind::Joint)) {
        if (id < 1 || id > d.joints.count) return 0;
        const Joint& J = *d.joints[id];
        noderegions = J.regions;
        noderegions.sort();
        group(node, regioncells, noderegions);
        if (J.edges.length == 0) return 0;
        Joinings joined;
        for (int i = 1; i <= J.edges.length; ++i) {
            const int e = J.edges[i];
            if (e < 1 || e > d.edges.count) continue;
            const Edge& E = *d.edges[e];
            joined.piece(E.left_region, E.right_region, E.is(edge_jump));
        }
        if (!joined.splits()) return 0;
        return assign_groups(noderegions, groupix, joined.A, joined.B, joined.A.length);
    }
    if (nodekind[node] == kind_of(EntityKind::Edge)) {
        if (id < 1 || id > d.edges.count) return 0;
        const Edge& E = *d.edges[id];
        if (!E.is(edge_jump) || E.left_region == 0 || E.right_region == 0) return 0;
        noderegions = E.regions;
        noderegions.sort();
        group(node, regioncells, noderegions);
        const LVector none;
        return assign_groups(noderegions, groupix, none, none, 0);
    }
    return 0;
}

// On a contact face the two regions come from the face itself. Elsewhere they are gathered from
// the cells around the node, and at joints and edges the faces meeting there tell which regions
// belong together.
int CompMesh::group_cells3d(int node, LVector2& regioncells, LVector& noderegions,
                            LVector& groupix) {
    const Domain& d = *domain;
    const int id = nbdid[node];
    const uint8_t kind = nodekind[node];
    const LVector none;
    if (kind == kind_of(EntityKind::Face)) {
        if (id < 1 || id > d.faces.count) return 0;
        const Face& F = *d.faces[id];
        if (!F.jump || F.lreg == 0 || F.rreg == 0) return 0;
        noderegions.resize(0, -1);
        // Smaller region first, the same order that sort gives in the other branch.
        noderegions.push(std::min(F.lreg, F.rreg));
        noderegions.push(std::max(F.lreg, F.rreg));
        group(node, regioncells, noderegions);
        return assign_groups(noderegions, groupix, none, none, 0);
    }
    noderegions.resize(0, -1);
    const LVector& cells = nodecells[node];
    for (int i = 1; i <= cells.length; ++i) {
        if (cells[i] >= 1 && cells[i] <= ncells) noderegions.push_unique(cellreg[cells[i]]);
    }
    noderegions.remove_value(0);
    noderegions.sort();
    group(node, regioncells, noderegions);
    const LVector* faces = nullptr;
    if (kind == kind_of(EntityKind::Joint) && id >= 1 && id <= d.joints.count) {
        faces = &d.joints[id]->faces;
    } else if (kind == kind_of(EntityKind::Edge) && id >= 1 && id <= d.edges.count) {
        faces = &d.edges[id]->faces;
    } else if (kind == kind_of(EntityKind::Joint) || kind == kind_of(EntityKind::Edge)) {
        return 0;
    }
    // A null pointer here means a node that is on neither a joint nor an edge; each region around
    // it is then a group of its own.
    if (!faces) return assign_groups(noderegions, groupix, none, none, 0);
    if (faces->length == 0) return 0;
    Joinings joined;
    for (int i = 1; i <= faces->length; ++i) {
        const int f = (*faces)[i];
        if (f < 1 || f > d.faces.count) continue;
        const Face& F = *d.faces[f];
        joined.piece(F.lreg, F.rreg, F.jump != 0);
    }
    if (!joined.splits()) return 0;
    return assign_groups(noderegions, groupix, joined.A, joined.B, joined.A.length);
}

// ---- splitting

void CompMesh::split_jumps() {
    // Works in two stages. Each boundary node with two groups is split, and the links across are
    // made negative and recorded; then fix_jumps doubles the sides behind those records. The
    // second stage has to wait for the last node, because it reads the final nodes of both cells.
    TraceScope trace("CompMesh::split_jumps", ThreadIndex);
    LVector2 regioncells, groupcells;
    regioncells.name = "regioncells";
    groupcells.name = "groupcells";
    LVector noderegions("noderegions"), groupix("groupix"), oldcells("oldcells");
    modlist_clear();
    dupfrom.resize(0, -1);
    dupto.resize(0, -1);
    const int last = nnodes;  // copies made here are not visited
    for (int v = 1; v <= last; ++v) {
        if (!(nodeflags[v] & NodeFlags::LIVE) || nodekind[v] == kind_of(EntityKind::Interior)) {
            continue;
        }
        const int g = group_cells(v, regioncells, noderegions, groupix);
        if (g < 2) continue;
        if (g > 2) {
            const char* text = "Intersecting Contact boundaries are not supported.";
            const int j = nbdid[v];
            if (nodekind[v] == kind_of(EntityKind::Joint) && j >= 1 && j <= domain->joints.count) {
                Parse_Error(domain->joints[j]->where, text);
            }
            Parse_Error(text);
        }
        // Moving cells changes the list of v, while the link test below still has to know which
        // cells held v before, so the old list is kept.
        oldcells = nodecells[v];
        groupcells.Resize_rows(g, 0);
        for (int r = 1; r <= noderegions.length; ++r) {
            LVector& row = groupcells[groupix[r]];
            for (int i = 1; i <= regioncells[r].length; ++i) row.push_unique(regioncells[r][i]);
        }
        auto group_of = [&](int cell) {
            const int r = noderegions.find(cellreg[cell]);
            return r > 0 ? groupix[r] : 0;
        };
        // Group 1 keeps v; group 2 moves to its copy.
        const DPoint3 at = pos[v];  // new_node may move the positions
        const int copy = new_node(at, 0);
        // The copy takes over kind, boundary id and flags, so it lies on the same boundary entity
        // as v.
        nodekind[copy] = nodekind[v];
        nbdid[copy] = nbdid[v];
        nodeflags[copy] = nodeflags[v];
        dupfrom.push(v);
        dupto.push(copy);
        const LVector& moved = groupcells[2];
        for (int i = 1; i <= moved.length; ++i) {
            const int c = moved[i];
            remove_nodecell(v, c);
            new_nodecell(copy, c);
            replace_node(c, v, copy);
            // A side of a moved cell may name v as its reference node, which the cell no longer
            // has after replace_node.
            if (validsiderefs && validsides) {
                for (int k = 1; k <= std::min(3, nvert); ++k) {
                    const int s = sidix(c, k);
                    if (s > 0 && s <= srefnode.length && srefnode[s] == v) srefnode[s] = copy;
                }
            }
            for (int k = 1; k <= dim + 1; ++k) {
                const int n = nabor(c, k);
                // Skips the outer boundary, links already negative, neighbours that did not hold
                // v, and neighbours that move along. A side with both ends split is thus recorded
                // once: if the first node turned the link 9 into -9, the second passes it by.
                if (n <= 0 || oldcells.find(n) == 0 || group_of(n) == 2) continue;
                nabor(c, k) = -n;
                // The way back is made negative as well, since double_side later looks it up as
                // -c.
                const int m = nabor_index(n, c);
                if (m > 0) nabor(n, m) = -c;
                // The node pair goes into the record because fix_jumps3d needs it to line up the
                // two faces.
                modlist_push(c, k, v, copy);
            }
        }
    }
    fix_jumps();
}

// ---- doubling the recorded sides

namespace {

/// The shared first steps of every doubling: the cell leaves the old side,
/// which stays with the neighbour, and gets a side of its own with the old
/// one's boundary data; the two are each other's image. Returns the new
/// side; `old` and `across` receive the old side and the neighbour's local
/// side index.
int double_side(CompMesh& m, int c, int k, int& neighbour, int& across, int& old) {
    // split_jumps made the link negative, so negating it gives the neighbour's number. If the
    // neighbour has no way back to c, the side that c itself records is taken as the old one.
    neighbour = -m.nabor(c, k);
    across = neighbour > 0 ? m.nabor_index(neighbour, -c) : 0;
    old = across > 0 ? m.sidix(neighbour, across) : m.sidix(c, k);
    m.fix_sidecell(old, c, 0);
    const int h = m.new_side(c, 0);
    m.sidix(c, k) = h;
    if (old > 0) {
        m.sbdid[h] = m.sbdid[old];
        m.sidekind[h] = m.sidekind[old];
        m.sideflags[h] = m.sideflags[old];
        if (m.boundaryimages) {
            m.sideimage[h] = old;
            m.sideimage[old] = h;
        }
    }
    return h;
}

}  // namespace

void CompMesh::fix_jumps() {
    TraceScope trace("CompMesh::fix_jumps", ThreadIndex);
    // Without valid sides there is nothing to double, and the records are dropped so that none
    // remain in the list.
    if (!validsides) {
        modlist_clear();
        return;
    }
    switch (dim) {
        case 1:
            fix_jumps1d();
            break;
        case 2:
            fix_jumps2d();
            break;
        case 3:
            fix_jumps3d();
            break;
        default:
            modlist_clear();
            break;
    }
}

void CompMesh::fix_jumps1d() {
    int c = 0, k = 0, old_node = 0, copy = 0;
    while (modlist_pop_any(c, k, old_node, copy) > 0) {
        int e = 0, ke = 0, old = 0;
        double_side(*this, c, k, e, ke, old);
    }
}

void CompMesh::fix_jumps2d() {
    int c = 0, k = 0, old_node = 0, copy = 0;
    while (modlist_pop_any(c, k, old_node, copy) > 0) {
        int e = 0, ke = 0, old = 0;
        const int h = double_side(*this, c, k, e, ke, old);
        // The two sides have to follow the same curve, so the new one takes the bulge as well.
        if (old > 0 && (sideflags[old] & SideFlags::WARPED) && side_bulges()) {
            bulge[h] = bulge[old];
        }
        if (!validsiderefs || e <= 0 || ke == 0) continue;
        const int first = MeshLocal::tri_side[k][0], second = MeshLocal::tri_side[k][1];
        const int mine_first = nodix(c, first), mine_second = nodix(c, second);
        const int theirs_first = nodix(e, MeshLocal::tri_side[ke][0]);
        const int theirs_second = nodix(e, MeshLocal::tri_side[ke][1]);
        // The neighbour runs along the side the other way, so its second corner is the twin of c's
        // first, and both reference nodes lie at the same place. If c's side runs from 21 to 22
        // and the neighbour's from 12 to 11, with 21 the copy of 11, h gets 21 and old gets 11.
        srefnode[h] = mine_first;
        if (old > 0) srefnode[old] = theirs_second;
        // c's other sides may still name the neighbour's copies of the
        // shared nodes; they are pointed at c's own.
        const int s2 = sidix(c, second), s1 = sidix(c, first);
        // s2 lies opposite the second corner and so touches the first. At an end that was not
        // split both cells name the same node, and the assignment changes nothing.
        if (s2 > 0 && srefnode[s2] == theirs_second) srefnode[s2] = mine_first;
        if (s1 > 0 && srefnode[s1] == theirs_first) srefnode[s1] = mine_second;
    }
}

void CompMesh::fix_jumps3d() {
    // Legs numbered above this count were added by clone_leg during this run. The range test below
    // passes them by, so a leg shared by several recorded faces is not cloned again.
    const int L = nlegs;
    LVector list("clonecells");
    int c = 0, k = 0, old_node = 0, copy = 0;
    while (modlist_pop_any(c, k, old_node, copy) > 0) {
        int e = 0, ke = 0, old = 0;
        double_side(*this, c, k, e, ke, old);
        if (!validlegs || e <= 0 || ke == 0) continue;
        int N[3], G[3], M[3], H[3];
        face_nodes(c, k, N[0], N[1], N[2]);
        face_legs(c, k, G[0], G[1], G[2]);
        face_nodes(e, ke, M[0], M[1], M[2]);
        face_legs(e, ke, H[0], H[1], H[2]);
        // Nodes and legs turn together, so leg i stays opposite node i. Two turns are enough to
        // bring any of three positions to the front.
        auto rotate_to = [](int(&nodes)[3], int(&legs)[3], int first) {
            for (int turn = 0; turn < 2 && nodes[0] != first; ++turn) {
                std::rotate(nodes, nodes + 1, nodes + 3);
                std::rotate(legs, legs + 1, legs + 3);
            }
        };
        // c holds the copy and the neighbour the original, so both triples now start at the same
        // place.
        rotate_to(N, G, copy);
        rotate_to(M, H, old_node);
        // The two cells see the face from opposite sides, so with both
        // triples starting at the twin node the others come in reverse order.
        static constexpr int across[3] = {0, 2, 1};
        for (int i = 0; i < 3; ++i) {
            const int leg = G[i];
            if (leg <= 0 || leg > L) continue;
            // Leg i lies opposite node i: its ends are the other two.
            const int a = N[(i + 1) % 3], b = N[(i + 2) % 3];
            // For i = 1 the ends are N[2] and N[0], and their counterparts are M[1] and M[0].
            const int a2 = M[across[(i + 1) % 3]], b2 = M[across[(i + 2) % 3]];
            // A leg with both ends shared, as where the contact surface stops inside the mesh,
            // stays single.
            if (a != a2 || b != b2) clone_leg(a, b, a2, b2, leg, list);
        }
    }
    if (!validlegrefs) return;
    // Legs that were not cloned can still name the original as reference node. The cells at the
    // copy no longer contain it, so their legs are pointed at the copy.
    for (int i = 1; i <= dupfrom.length && i <= dupto.length; ++i) {
        const int g = dupfrom[i], n = dupto[i];
        const LVector& cells = nodecells[n];
        for (int j = 1; j <= cells.length; ++j) {
            for (int q = 1; q <= 6; ++q) {
                const int l = legix(cells[j], q);
                if (l > 0 && lrefnode[l] == g) lrefnode[l] = n;
            }
        }
    }
}

// Gives the cells that hold both a and b a leg of their own, while the cells at old_a and old_b
// keep the old one. list is scratch space and is left holding the moved cells.
void CompMesh::clone_leg(int a, int b, int old_a, int old_b, int leg, LVector& list) {
    common_cells(list, a, b);
    const int l = new_leg(0, 0);
    legkind[l] = legkind[leg];
    lbdid[l] = lbdid[leg];
    const bool warped = (legflags[leg] & LegFlags::WARPED) != 0;
    if (warped) {
        legflags[l] |= LegFlags::WARPED;
        if (leg_bulges()) bulge[l] = bulge[leg];
    }
    for (int i = 1; i <= list.length; ++i) {
        const int c = list[i];
        remove_legcell(leg, c);
        add_legcell(l, c);
        replace_leg(c, leg, l);
        if (warped) cellflags[c] |= CellFlags::WARPED;
    }
    if (validlegrefs) {
        // The reference node is carried over end for end, old_a to a and old_b to b, so both legs
        // refer to the same end.
        if (lrefnode[leg] == old_a) {
            lrefnode[l] = a;
        } else if (lrefnode[leg] == old_b) {
            lrefnode[l] = b;
        }
    }
}

// ---- twin nodes

int CoreMesh::collapse_pair(int p, int q, LVector& cells, LVector& common) {
    // The interior node is the one given up, so a boundary node keeps its place. With p = 4
    // interior and q = 9 on a boundary the two are swapped and 9 is returned; the caller has to
    // use the result, as p and q are passed by value. For two boundary nodes the result is 0, and
    // cells and common are left untouched.
    TraceScope trace("CoreMesh::collapse_pair", ThreadIndex);
    const uint8_t interior = static_cast<uint8_t>(EntityKind::Interior);
    if (nodekind[q] != interior) {
        if (nodekind[p] != interior) return 0;  // two boundary nodes stay apart
        std::swap(p, q);
    }
    cells.resize(0, -1);
    common.resize(0, -1);
    merge_nodes(p, q, cells, common);
    return p;
}
