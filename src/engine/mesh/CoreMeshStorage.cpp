// Entity storage: the growth of the four families, creating, copying and
// killing single entities, the node matchers and the triangle maker.

#include <algorithm>
#include <cmath>

#include "mesh/CoreMesh.h"
#include "runtime/TraceStack.h"

namespace {

/// A one-level vector is resized when its length differs from n or its
/// limit is below the capacity.
template <class V>
void fit_vector(V& v, int n, int capacity) {
    if (v.length != n || v.limit < capacity) v.resize(n, capacity);
}

/// A matrix is resized when its row or column count differs or it holds
/// fewer rows than the capacity.
template <class M>
void fit_matrix(M& m, int n, int columns, int capacity) {
    if (m.I != n || m.J != columns || m.row_capacity() < capacity) m.Resize(n, columns, capacity);
}

/// A nested vector is always given its row count and limit; rows it creates
/// own nothing yet.
template <class N>
void fit_nested(N& v, int n, int capacity, const char* name) {
    v.Resize(n, capacity);
    v.name = name;
}

}  // namespace

// Raises n to the current count, so a growth cannot drop existing entities, and L to at least n.
// Because n is a reference, the caller sizes its arrays with the corrected value. The count itself
// is only read here; each caller stores it after fitting its main arrays.
void CoreMesh::grow_family(int32_t& count, int32_t& capacity, int32_t& step, int& n, int L) {
    n = std::max(count, n);
    L = std::max(L, n);
    // Rounds the capacity up to a whole number of steps: with step 100 and L = 250, (250 + 99) /
    // 100 is 3 in integer division, giving 300. The sum is taken in 64 bits so that a large L
    // cannot overflow it.
    if (capacity < L)
        capacity = static_cast<int32_t>(step * ((static_cast<int64_t>(L) + step - 1) / step));
    // Once the capacity exceeds 32 steps, the step doubles, which keeps regrowth rare in large
    // meshes. With step 100, a capacity of 3200 leaves it alone and 3300 makes it 200. The new
    // step takes effect at the next growth, as this capacity is already fixed.
    if (static_cast<int64_t>(32) * step < capacity) step *= 2;
}

// ---- growth

void CoreMesh::more_cells(int n, int L) {
    TraceScope trace("CoreMesh::more_cells", ThreadIndex);
    grow_family(ncells, cellmax, cellstep, n, L);
    fit_matrix(nodix, n, nvert, cellmax);
    fit_matrix(nabor, n, nvert, cellmax);
    fit_vector(cellflags, n, cellmax);
    fit_vector(cellreg, n, cellmax);
    fit_vector(cellmat, n, cellmax);
    // The optional tables follow the family only while their flag is set, so a flag and the size
    // of its table must agree before cells are added.
    if (validsides) fit_matrix(sidix, n, nvert, cellmax);
    if (usetags) fit_matrix(sbdid_tags, n, nvert, cellmax);
    // Six columns whatever nvert is, matching the six entries that leg_index searches.
    if (validlegs) fit_matrix(legix, n, 6, cellmax);
    if (history) fit_nested(cell_history, n, cellmax, "cell_history");
    ncells = n;
}

// n is the wanted number of nodes and L the least capacity. An n below nnodes leaves the count as
// it is, since grow_family raises it first.
void CoreMesh::more_nodes(int n, int L) {
    TraceScope trace("CoreMesh::more_nodes", ThreadIndex);
    grow_family(nnodes, nodemax, nodestep, n, L);
    fit_vector(pos, n, nodemax);
    fit_vector(nodeflags, n, nodemax);
    fit_vector(nodekind, n, nodemax);
    fit_vector(nbdid, n, nodemax);
    fit_nested(nodecells, n, nodemax, "nodecells");
    nnodes = n;
    if (usenodescale) fit_vector(nodescale, n, nodemax);
    if (useimage) fit_vector(nodeimage, n, nodemax);
    if (history) fit_nested(node_history, n, nodemax, "node_history");
}

void CoreMesh::more_sides(int n, int L) {
    TraceScope trace("CoreMesh::more_sides", ThreadIndex);
    grow_family(nsides, sidemax, sidestep, n, L);
    fit_matrix(sidecells, n, 2, sidemax);
    fit_vector(sideflags, n, sidemax);
    fit_vector(sidekind, n, sidemax);
    fit_vector(sbdid, n, sidemax);
    // more_legs sizes this same array under leg_bulges(), so an index into bulge is a side number
    // or a leg number depending on which test holds.
    if (side_bulges()) fit_vector(bulge, n, sidemax);
    if (validsiderefs) fit_vector(srefnode, n, sidemax);
    nsides = n;
}

void CoreMesh::more_legs(int n, int L) {
    TraceScope trace("CoreMesh::more_legs", ThreadIndex);
    grow_family(nlegs, legmax, legstep, n, L);
    fit_nested(legcells, n, legmax, "legcells");
    fit_vector(legflags, n, legmax);
    fit_vector(legkind, n, legmax);
    fit_vector(lbdid, n, legmax);
    if (leg_bulges()) fit_vector(bulge, n, legmax);
    if (validlegrefs) fit_vector(lrefnode, n, legmax);
    if (usedrawleg && (drawleg.length != n || drawleg.limit < legmax)) drawleg.resize(n, legmax);
    nlegs = n;
}

// ---- creation

// The three hot makers push their trace only around the growth of the
// family, where an error or another thread's storage can be met; the common
// path lengthens arrays within their capacity (an optional array that lags
// behind grows under its own label).

int CoreMesh::new_node(const DPoint3& point, int bdid) {
    // A copy first: the point may be an entry of `pos`, which growing moves.
    const DPoint3 place = point;
    const int n = nnodes + 1;
    if (n > nodemax) {
        TraceScope trace("CoreMesh::new_node", ThreadIndex);
        // Asks for a full step beyond the old capacity, so that the following nodes take the short
        // branch. With nodemax 300 and nodestep 100, node 301 brings the capacity to 400.
        more_nodes(n, nodemax + nodestep);
    } else {
        pos.resize(n, -1);
        nodeflags.resize(n, -1);
        nodekind.resize(n, -1);
        nbdid.resize(n, -1);
        nodecells.Resize(n, -1);
        nnodes = n;
    }
    pos[n] = place;
    nodecells[n].length = 0;
    nodeflags[n] = NodeFlags::LIVE;
    // A node starts as Interior even when a bdid is given; boundary_node overwrites the kind
    // afterwards.
    nodekind[n] = static_cast<uint8_t>(EntityKind::Interior);
    nbdid[n] = bdid;
    if (usenodescale) nodescale.resize(n, -1);
    if (useimage) {
        nodeimage.resize(n, -1);
        nodeimage[n] = 0;
    }
    if (history) node_history.Resize(n, -1);
    return n;
}

// Returns a live cell whose neighbour, side, tag and leg entries are zero. The corners in nodix
// are not written here, so the caller must fill them, as make_cell2 does.
int CoreMesh::new_cell(int region) {
    const int n = ncells + 1;
    if (n > cellmax) {
        TraceScope trace("CoreMesh::new_cell", ThreadIndex);
        more_cells(n, cellmax + cellstep);
    } else {
        cellflags.resize(n, -1);
        cellreg.resize(n, -1);
        cellmat.resize(n, -1);
        nodix.Resize(n, nvert, cellmax);
        nabor.Resize(n, nvert, cellmax);
        if (validsides) sidix.Resize(n, nvert, cellmax);
        if (usetags) sbdid_tags.Resize(n, nvert, cellmax);
        if (validlegs) legix.Resize(n, 6, cellmax);
        ncells = n;
    }
    // Zero means no neighbour, which nabor_index treats as a boundary side, so the new cell is
    // unconnected until its neighbours are entered.
    for (int k = 1; k <= nvert; ++k) nabor(n, k) = 0;
    if (validsides) {
        for (int k = 1; k <= nvert; ++k) sidix(n, k) = 0;
    }
    if (usetags) {
        for (int k = 1; k <= nvert; ++k) sbdid_tags(n, k) = 0;
    }
    if (validlegs) {
        for (int k = 1; k <= 6; ++k) legix(n, k) = 0;
    }
    cellflags[n] = CellFlags::LIVE;
    cellreg[n] = region;
    if (history) cell_history.Resize(n, -1);
    return n;
}

// The two cells are stored in the order given, with 0 standing for an absent one; side_cell_nodes
// turns to the second column when the first is 0. The sidix entries of those cells are not
// touched, so the caller has to link them back.
int CoreMesh::new_side(int cell1, int cell2) {
    const int n = nsides + 1;
    if (n > sidemax) {
        TraceScope trace("CoreMesh::new_side", ThreadIndex);
        more_sides(n, sidemax + sidestep);
    } else {
        sidecells.Resize(n, 2, sidemax);
        sideflags.resize(n, -1);
        sidekind.resize(n, -1);
        sbdid.resize(n, -1);
        nsides = n;
    }
    // Reached from both branches: after a growth the array already has length n and only the zero
    // entry is still needed.
    if (side_bulges()) {
        bulge.resize(n, -1);
        bulge[n] = DPoint3{0, 0, 0};
    }
    if (validsiderefs) {
        srefnode.resize(n, -1);
        srefnode[n] = 0;
    }
    sidecells(n, 1) = cell1;
    sidecells(n, 2) = cell2;
    sideflags[n] = SideFlags::LIVE;
    sidekind[n] = static_cast<uint8_t>(EntityKind::Interior);
    sbdid[n] = 0;
    return n;
}

int CoreMesh::new_leg(int cell1, int cell2) {
    TraceScope trace("CoreMesh::new_leg", ThreadIndex);
    const int n = nlegs + 1;
    if (n > legmax) {
        more_legs(n, legmax + legstep);
    } else {
        legcells.Resize(n, -1);
        legflags.resize(n, -1);
        legkind.resize(n, -1);
        lbdid.resize(n, -1);
        nlegs = n;
    }
    LVector& cells = legcells[n];
    cells.name = "legcells";
    cells.length = 0;
    // Negative numbers are turned into 0 before the push, so no negative cell can enter the list:
    // new_leg(7, -2) passes 7 and then 0.
    cells.push_nonzero(cell1 > 0 ? cell1 : 0);
    cells.push_nonzero(cell2 > 0 ? cell2 : 0);
    legflags[n] = LegFlags::LIVE;
    legkind[n] = static_cast<uint8_t>(EntityKind::Interior);
    lbdid[n] = 0;
    if (leg_bulges()) {
        bulge.resize(n, -1);
        bulge[n] = DPoint3{0, 0, 0};
    }
    if (validlegrefs) {
        lrefnode.resize(n, -1);
        lrefnode[n] = 0;
    }
    if (usedrawleg) {
        drawleg.resize(n, -1);
        drawleg.clear(n);
    }
    return n;
}

// Returns the first node whose coordinates each differ from the point by less than tol, or a new
// one. The test is a box, not a sphere: with tol 0.01, offsets of 0.009 on all three axes match
// although the distance is about 0.016. The comparison is strict, so a tol of 0 matches nothing.
int CoreMesh::make_node(const DPoint3& point, int count, double tol) {
    TraceScope trace("CoreMesh::make_node", ThreadIndex);
    // A positive count limits the search to the first nodes; 0 or a count above nnodes searches
    // them all.
    const int last = (count == 0 || count > nnodes) ? nnodes : count;
    for (int k = 1; k <= last; ++k) {
        const DPoint3& p = pos[k];
        if (std::fabs(p.x - point.x) < tol && std::fabs(p.y - point.y) < tol &&
            std::fabs(p.z - point.z) < tol) {
            return k;
        }
    }
    return new_node(point, 0);
}

// Works like make_node, but a candidate must also have the same kind and bdid. Coinciding nodes of
// different border entities therefore stay separate, for instance a joint and an edge end at one
// point. The tolerance is given per axis, and a zero component rules out every match.
int CoreMesh::boundary_node(const DPoint3& point, int bdid, const DPoint3& tolerance, int count,
                            EntityKind kind) {
    const uint8_t code = static_cast<uint8_t>(kind);
    const int last = (count == 0 || count > nnodes) ? nnodes : count;
    for (int k = 1; k <= last; ++k) {
        if (nodekind[k] != code || nbdid[k] != bdid) continue;
        const DPoint3& p = pos[k];
        if (std::fabs(p.x - point.x) < tolerance.x && std::fabs(p.y - point.y) < tolerance.y &&
            std::fabs(p.z - point.z) < tolerance.z) {
            return k;
        }
    }
    const int n = new_node(point, 0);
    // Kind and id are written together after new_node, which has just set Interior and 0.
    nodekind[n] = code;
    nbdid[n] = bdid;
    return n;
}

// The kind decides which domain list the bdid refers to: border_feature reads it as a joint number
// here, and as an edge or face number for the next two methods.
int CoreMesh::joint_node(const DPoint3& point, int bdid, const DPoint3& tolerance, int count) {
    return boundary_node(point, bdid, tolerance, count, EntityKind::Joint);
}

int CoreMesh::edge_node(const DPoint3& point, int bdid, const DPoint3& tolerance, int count) {
    return boundary_node(point, bdid, tolerance, count, EntityKind::Edge);
}

int CoreMesh::face_node(const DPoint3& point, int bdid, const DPoint3& tolerance, int count) {
    return boundary_node(point, bdid, tolerance, count, EntityKind::Face);
}

// The corners must be existing nodes, since their positions are read for the area. Their order is
// kept in nodix and matters later, because directed_side_index tells side a-b from b-a by it.
int CoreMesh::make_cell2(int a, int b, int c, int region) {
    const int cell = new_cell(region);
    nodix(cell, 1) = a;
    nodix(cell, 2) = b;
    nodix(cell, 3) = c;
    new_nodecell(a, cell);
    new_nodecell(b, cell);
    new_nodecell(c, cell);
    totalarea += DPoint3::triangle_area(pos[a], pos[b], pos[c]);
    return cell;
}

// ---- copies

void CoreMesh::copy_cell(int to, int from) {
    TraceScope trace("CoreMesh::copy_cell", ThreadIndex);
    // The source row stays intact, unlike in the other copies. Nodes and neighbours that refer to
    // the old cell number are not renumbered here.
    cellflags[to] = cellflags[from];
    cellreg[to] = cellreg[from];
    cellmat[to] = cellmat[from];
    for (int k = 1; k <= nvert; ++k) {
        nodix(to, k) = nodix(from, k);
        nabor(to, k) = nabor(from, k);
    }
    if (validsides) {
        for (int k = 1; k <= nvert; ++k) sidix(to, k) = sidix(from, k);
    }
    if (usetags) {
        for (int k = 1; k <= nvert; ++k) sbdid_tags(to, k) = sbdid_tags(from, k);
    }
    if (validlegs) {
        for (int k = 1; k <= 6; ++k) legix(to, k) = legix(from, k);
    }
    if (history) cell_history[to] = cell_history[from];
}

void CoreMesh::copy_node(int to, int from) {
    TraceScope trace("CoreMesh::copy_node", ThreadIndex);
    pos[to] = pos[from];
    nodeflags[to] = nodeflags[from];
    nodekind[to] = nodekind[from];
    nbdid[to] = nbdid[from];
    // The cell list moves rather than being duplicated. Without this test, copying a node onto
    // itself would empty its own list. Cells still hold the old node number in nodix, so the
    // caller must renumber them.
    if (to != from) {
        nodecells[to] = nodecells[from];
        nodecells[from].length = 0;
    }
    if (usenodescale) nodescale[to] = nodescale[from];
    if (useimage) nodeimage[to] = nodeimage[from];
}

void CoreMesh::copy_side(int to, int from) {
    TraceScope trace("CoreMesh::copy_side", ThreadIndex);
    // The source is cleared after the copy, so a side copied onto itself would lose its cells.
    if (to == from) return;
    sideflags[to] = sideflags[from];
    sidecells(to, 1) = sidecells(from, 1);
    sidecells(to, 2) = sidecells(from, 2);
    // Detaches the old side from its cells; its flags are left unchanged, LIVE included.
    sidecells(from, 1) = 0;
    sidecells(from, 2) = 0;
    sidekind[to] = sidekind[from];
    sbdid[to] = sbdid[from];
    if (side_bulges()) {
        bulge[to] = bulge[from];
        bulge[from] = DPoint3{0, 0, 0};
    }
    if (validsiderefs) {
        srefnode[to] = srefnode[from];
        srefnode[from] = 0;
    }
}

void CoreMesh::copy_leg(int to, int from) {
    TraceScope trace("CoreMesh::copy_leg", ThreadIndex);
    if (to == from) return;
    legflags[to] = legflags[from];
    legcells[to] = legcells[from];
    // Leaves the cells listed under the new leg number alone, for which the early return on equal
    // numbers is needed.
    legcells[from].length = 0;
    legkind[to] = legkind[from];
    lbdid[to] = lbdid[from];
    if (leg_bulges()) {
        bulge[to] = bulge[from];
        bulge[from] = DPoint3{0, 0, 0};
    }
    if (validlegrefs) {
        lrefnode[to] = lrefnode[from];
        lrefnode[from] = 0;
    }
    if (usedrawleg) {
        drawleg.assign_bit(to, drawleg.test(from));
        drawleg.clear(from);
    }
}

// ---- kills

void CoreMesh::delete_node(int node) {
    TraceScope trace("CoreMesh::delete_node", ThreadIndex);
    // Counts every call without looking at the flag, so a node should be deleted once only, or
    // deadnodes runs ahead of the real number.
    ++deadnodes;
    // Clears just the LIVE bit. The node keeps its number, position and cell list, and nnodes does
    // not change, so loops over all nodes must test the flag, as node_bounds does.
    nodeflags[node] &= static_cast<uint8_t>(~NodeFlags::LIVE);
}

void CoreMesh::delete_side(int side) {
    TraceScope trace("CoreMesh::delete_side", ThreadIndex);
    ++deadsides;
    // The side's cells and their sidix entries still refer to it after this; only the flag and the
    // counter change.
    sideflags[side] &= static_cast<uint8_t>(~SideFlags::LIVE);
}

void CoreMesh::delete_leg(int leg) {
    TraceScope trace("CoreMesh::delete_leg", ThreadIndex);
    ++deadlegs;
    // As with sides, the leg keeps its slot and its cell list, and nlegs stays the same.
    legflags[leg] &= static_cast<uint8_t>(~LegFlags::LIVE);
}
