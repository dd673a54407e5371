// Undoing recorded splits in one and two dimensions: the topological half
// of coarsening. Values, measures and the split history follow through the
// mesh's merge hooks, which the computational mesh fills in.

#include <cstdint>
#include <utility>

#include "containers/DVector.h"
#include "mesh/CoreMesh.h"
#include "mesh/MeshEntities.h"
#include "meshgen/CoreRefine.h"
#include "runtime/ErrorEntries.h"
#include "runtime/TraceStack.h"

namespace {

bool live_cell(const CoreMesh& mesh, int c) {
    return c >= 1 && c <= mesh.ncells && (mesh.cellflags[c] & CellFlags::LIVE) != 0;
}

/// The local index in `cell` of its node that `other` also holds, other
/// than `except`; 0 when there is none.
int shared_local(const CoreMesh& mesh, int cell, int other, int except) {
    for (int k = 1; k <= mesh.nvert; ++k) {
        const int node = mesh.nodix(cell, k);
        if (node != except && mesh.node_index(other, node) > 0) return k;
    }
    return 0;
}

/// The node of `cell` that `other` does not hold; 0 when there is none.
int unshared_node(const CoreMesh& mesh, int cell, int other) {
    for (int k = 1; k <= mesh.nvert; ++k) {
        const int node = mesh.nodix(cell, k);
        if (mesh.node_index(other, node) == 0) return node;
    }
    return 0;
}

/// Cell `kept` takes, across its local side `k`, the neighbour and the side
/// that `removed` has across its side opposite local `far_side`: the outer
/// neighbour's back link and the side's cell pair move from removed to kept.
void take_outer(CoreMesh& mesh, int kept, int k, int removed, int far_side) {
    const int outer = mesh.nabor(removed, far_side);
    mesh.nabor(kept, k) = outer;
    mesh.replace_nabor(outer, removed, kept);
    mesh.nabor(removed, far_side) = 0;
    if (mesh.validsides) {
        const int side = mesh.sidix(removed, far_side);
        mesh.sidix(kept, k) = side;
        mesh.fix_sidecell(side, removed, kept);
        mesh.sidix(removed, far_side) = 0;
    }
}

/// The side of `kept` opposite local `k` becomes whole again: its curve is
/// the removed node's offset from the chord (WARPED cells), and a reference
/// node that was the removed node becomes the far end.
void restore_side(CoreMesh& mesh, int kept, int k, int removed_node, int far_node) {
    if (!mesh.validsides) return;
    const int side = mesh.sidix(kept, k);
    if (side < 1) return;
    if ((mesh.cellflags[kept] & CellFlags::WARPED) && mesh.dim == 2 && side <= mesh.bulge.length) {
        int p = 0, q = 0;
        mesh.side_nodes2(kept, k, p, q);
        const DPoint3& P = mesh.pos[p];
        const DPoint3& Q = mesh.pos[q];
        const DPoint3& N = mesh.pos[removed_node];
        mesh.bulge[side] =
            DPoint3{N.x - 0.5 * (P.x + Q.x), N.y - 0.5 * (P.y + Q.y), N.z - 0.5 * (P.z + Q.z)};
    }
    if (mesh.validsiderefs && side <= mesh.srefnode.length && mesh.srefnode[side] == removed_node)
        mesh.srefnode[side] = far_node;
}

/// Drops a removed cell from the cell lists of its nodes.
void drop_from_nodes(CoreMesh& mesh, int cell) {
    for (int k = 1; k <= mesh.nvert; ++k) {
        const int node = mesh.nodix(cell, k);
        if (node > 0) mesh.remove_nodecell(node, cell);
    }
}

void delete_live_side(CoreMesh& mesh, int side) {
    if (side >= 1 && side <= mesh.nsides && (mesh.sideflags[side] & SideFlags::LIVE))
        mesh.delete_side(side);
}

/// The two or four cells of a split node by their recorded roles (entry
/// k - 1 holds role k); false when the roles are not exactly 1..count.
bool cells_by_role(const CoreMesh& mesh, int node, int count, int* cells) {
    const LVector& list = mesh.nodecells[node];
    if (list.length != count) return false;
    for (int k = 0; k < count; ++k) cells[k] = 0;
    for (int k = 1; k <= list.length; ++k) {
        const int c = list[k];
        const int role = CoreRefine::last_split_entry(mesh, c) >> 4;
        if (role < 1 || role > count || cells[role - 1] != 0) return false;
        cells[role - 1] = c;
    }
    return true;
}

}  // namespace

int CoreRefine::last_split_entry(const CoreMesh& mesh, int cell) {
    if (cell < 1 || cell > mesh.splitnode.count) return 0;
    const NVector& history = mesh.splitnode[cell];
    return history.length > 0 ? history[history.length] : 0;
}

int CoreRefine::count_over_limit(const CoreMesh& mesh, const DVector& values, double upper,
                                 double lower) {
    int count = 0;
    const int n = mesh.ncells < values.length ? mesh.ncells : values.length;
    for (int c = 1; c <= n; ++c) {
        if (!(mesh.cellflags[c] & CellFlags::LIVE)) continue;
        if (values[c] > upper || values[c] < lower) ++count;
    }
    return count;
}

void CoreRefine::unsplit1(CoreMesh& mesh, int n) {
    TraceScope trace("CoreRefine::unsplit1", mesh.ThreadIndex);
    const LVector& list = mesh.nodecells[n];
    if (list.length != 2) Exec_Error("Bad Cell Pair");
    // The left half holds the node as its second vertex.
    int c = list[1], b = list[2];
    if (mesh.nodix(c, 2) != n) std::swap(c, b);
    if (mesh.nodix(c, 2) != n || mesh.nodix(b, 1) != n) Exec_Error("Bad Cell Pair");
    mesh.merge_begin(c, b);
    const int far = mesh.nodix(b, 2);
    const int inner_side = mesh.validsides ? mesh.sidix(c, 1) : 0;
    take_outer(mesh, c, 1, b, 1);
    mesh.nodix(c, 2) = far;
    mesh.patch_nodecell(far, b, c);
    if (mesh.nodekind[far] == static_cast<uint8_t>(EntityKind::Joint))
        mesh.cellflags[c] |= CellFlags::BOUNDING;
    mesh.nabor(b, 2) = 0;
    if (mesh.validsides) mesh.sidix(b, 2) = 0;
    mesh.remove_nodecell(n, b);
    mesh.remove_nodecell(n, c);
    delete_live_side(mesh, inner_side);
    mesh.delete_node(n);
    mesh.merge_node(c, b);
    mesh.delete_cell(b);
}

void CoreRefine::unsplit2_interior(CoreMesh& mesh, int n) {
    TraceScope trace("CoreRefine::unsplit2_interior", mesh.ThreadIndex);
    int cells[4];
    if (!cells_by_role(mesh, n, 4, cells)) Exec_Error("Bad Cell Pair");
    const int a = cells[0], b = cells[1], c = cells[2], d = cells[3];
    mesh.load_split_cells(a, b, c, d);
    // a keeps its apex opposite the restored side; so does b.
    const int ka = shared_local(mesh, a, d, n);
    const int kb = shared_local(mesh, b, c, n);
    const int far = unshared_node(mesh, d, a);
    if (ka == 0 || kb == 0 || far == 0) Exec_Error("Bad Cell Pair");
    const int k_ad = mesh.nabor_index(a, d), k_bc = mesh.nabor_index(b, c);
    const int k_cd = mesh.nabor_index(c, d);
    if (k_ad == 0 || k_bc == 0 || k_cd == 0) Exec_Error("Bad Cell Pair");
    int dead_sides[3] = {0, 0, 0};
    if (mesh.validsides) {
        dead_sides[0] = mesh.sidix(a, k_ad);
        dead_sides[1] = mesh.sidix(b, k_bc);
        dead_sides[2] = mesh.sidix(c, k_cd);
    }
    take_outer(mesh, a, k_ad, d, mesh.node_index(d, n));
    take_outer(mesh, b, k_bc, c, mesh.node_index(c, n));
    drop_from_nodes(mesh, c);
    drop_from_nodes(mesh, d);
    mesh.remove_nodecell(n, a);
    mesh.remove_nodecell(n, b);
    mesh.replace_node(a, n, far);
    mesh.replace_node(b, n, far);
    mesh.new_nodecell(far, a);
    mesh.new_nodecell(far, b);
    for (int side : dead_sides) delete_live_side(mesh, side);
    if (mesh.validsides) {
        restore_side(mesh, a, ka, n, far);
        fix_bflag2(mesh, a);
        fix_bflag2(mesh, b);
    }
    mesh.fix_merge2(n, a, ka, b, kb, c, d);
    mesh.delete_cell(c);
    mesh.delete_cell(d);
    mesh.delete_node(n);
}

int CoreRefine::unsplit2_boundary(CoreMesh& mesh, int n) {
    TraceScope trace("CoreRefine::unsplit2_boundary", mesh.ThreadIndex);
    int cells[2];
    if (!cells_by_role(mesh, n, 2, cells)) Exec_Error("Bad Cell Pair");
    const int removed = cells[0], kept = cells[1];
    mesh.load_split_cells(kept, 0, 0, removed);
    // The apex both halves share lies opposite the boundary side.
    const int ka = shared_local(mesh, kept, removed, n);
    const int far = unshared_node(mesh, removed, kept);
    const int k_in = mesh.nabor_index(kept, removed);
    if (ka == 0 || far == 0 || k_in == 0) Exec_Error("Bad Cell Pair");
    const int apex = mesh.nodix(kept, ka);
    int dead_sides[2] = {0, 0};
    if (mesh.validsides) {
        dead_sides[0] = mesh.sidix(kept, k_in);
        dead_sides[1] = mesh.sidix(removed, mesh.node_index(removed, apex));
    }
    take_outer(mesh, kept, k_in, removed, mesh.node_index(removed, n));
    drop_from_nodes(mesh, removed);
    mesh.remove_nodecell(n, kept);
    mesh.replace_node(kept, n, far);
    mesh.new_nodecell(far, kept);
    for (int side : dead_sides) delete_live_side(mesh, side);
    if (mesh.validsides) {
        restore_side(mesh, kept, ka, n, far);
        fix_bflag2(mesh, kept);
    }
    mesh.fix_merge2(n, kept, ka, 0, 0, 0, removed);
    mesh.delete_cell(removed);
    mesh.delete_node(n);
    return kept;
}
