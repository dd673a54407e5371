// Coarsening of line and triangle meshes: a recorded split is undone when
// every cell it made is still there, unchanged since, and below the merge
// threshold. On periodic boundaries a boundary split and its image are
// undone together and linked across the boundary again.

#include <utility>

#include "mesh/CompMesh.h"
#include "mesh/MeshEntities.h"
#include "meshgen/CompRefine.h"
#include "meshgen/CoreRefine.h"
#include "runtime/ErrorEntries.h"
#include "runtime/TraceStack.h"

bool CompRefine::merge_entry_ok(const CompMesh& mesh, int cell) {
    if (cell < 1 || cell > mesh.ncells) return false;
    const uint16_t flags = mesh.cellflags[cell];
    if (!(flags & CellFlags::LIVE) || (flags & CellFlags::SPLITTED)) return false;
    return CoreRefine::last_split_entry(mesh, cell) != 0;
}

bool CompRefine::merge_candidate(const CompMesh& mesh, int cell, int node, double t) {
    if (cell < 1 || cell > mesh.ncells || !(mesh.cellflags[cell] & CellFlags::LIVE)) return false;
    if (cell > mesh.measure.length || mesh.measure[cell] > t) return false;
    const int local = CoreRefine::last_split_entry(mesh, cell) & 15;
    return local >= 1 && local <= mesh.nvert && mesh.nodix(cell, local) == node;
}

namespace {

/// The node named by the cell's last split entry; 0 when it names none.
int split_node_of(const CompMesh& mesh, int cell) {
    const int local = CoreRefine::last_split_entry(mesh, cell) & 15;
    return local >= 1 && local <= mesh.nvert ? mesh.nodix(cell, local) : 0;
}

/// Every cell of the node is a merge candidate, and there are `count` of
/// them (either count when `other` is not 0).
bool all_candidates(const CompMesh& mesh, int node, double t, int count, int other) {
    const LVector& list = mesh.nodecells[node];
    if (list.length != count && list.length != other) return false;
    for (int k = 1; k <= list.length; ++k)
        if (!CompRefine::merge_candidate(mesh, list[k], node, t)) return false;
    return true;
}

/// The nodes of the cell's side that faces `neighbour` (stored as given,
/// negative across a periodic boundary); false when it has none.
bool facing_side(const CompMesh& mesh, int cell, int neighbour, int& p, int& q) {
    const int k = mesh.nabor_index(cell, neighbour);
    if (k == 0) return false;
    mesh.side_nodes2(cell, k, p, q);
    return true;
}

/// The image of the split node across a boundary split: the node that the
/// two image cells' sides facing the halves share. 0 when the image side
/// was not split (one image cell); "Garbled Periodic Images" when the two
/// image cells disagree.
int image_of_split(const CompMesh& mesh, int kept, int removed, int kept_image, int removed_image) {
    if (kept_image == removed_image) return 0;
    int p1 = 0, q1 = 0, p2 = 0, q2 = 0;
    if (!facing_side(mesh, kept_image, -kept, p1, q1) ||
        !facing_side(mesh, removed_image, -removed, p2, q2)) {
        Exec_Error("Garbled Periodic Images");
    }
    const int common = (p1 == p2 || p1 == q2) ? p1 : (q1 == p2 || q1 == q2) ? q1 : 0;
    if (common == 0) Exec_Error("Garbled Periodic Images");
    return common;
}

/// The apex that the two halves of a boundary split share (not the node).
int shared_apex(const CompMesh& mesh, int kept, int removed, int node) {
    for (int k = 1; k <= mesh.nvert; ++k) {
        const int v = mesh.nodix(kept, k);
        if (v != node && mesh.node_index(removed, v) > 0) return v;
    }
    return 0;
}

}  // namespace

int CompRefine::merge1(CompMesh& mesh, int a, double t) {
    TraceScope trace("CompRefine::merge1", mesh.ThreadIndex);
    if (!merge_entry_ok(mesh, a)) return 0;
    const int n = split_node_of(mesh, a);
    if (n < 1 || !all_candidates(mesh, n, t, 2, 0)) return 0;
    CoreRefine::unsplit1(mesh, n);
    return 1;
}

int CompRefine::merge2(CompMesh& mesh, int a, double t) {
    TraceScope trace("CompRefine::merge2", mesh.ThreadIndex);
    if (!merge_entry_ok(mesh, a)) return 0;
    const int n = split_node_of(mesh, a);
    if (n < 1 || !all_candidates(mesh, n, t, 2, 4)) return 0;
    const LVector& list = mesh.nodecells[n];
    if (list.length == 4) {
        CoreRefine::unsplit2_interior(mesh, n);
        return 2;
    }
    if (!mesh.boundaryimages) {
        CoreRefine::unsplit2_boundary(mesh, n);
        return 1;
    }
    // The halves by role: 1 the removed new half, 2 the kept old cell.
    int removed = list[1], kept = list[2];
    if ((CoreRefine::last_split_entry(mesh, kept) >> 4) == 1) std::swap(kept, removed);
    const int apex = shared_apex(mesh, kept, removed, n);
    if (apex == 0) return 0;
    const int across_kept = mesh.nabor(kept, mesh.node_index(kept, apex));
    const int across_removed = mesh.nabor(removed, mesh.node_index(removed, apex));
    if (across_kept == 0 && across_removed == 0) {
        CoreRefine::unsplit2_boundary(mesh, n);
        return 1;
    }
    if (across_kept >= 0 || across_removed >= 0) Exec_Error("Interior boundary split");
    const int image = image_of_split(mesh, kept, removed, -across_kept, -across_removed);
    if (image <= 0) {
        CoreRefine::unsplit2_boundary(mesh, n);
        return 1;
    }
    if (!all_candidates(mesh, image, t, 2, 0)) return 0;
    const LVector& images = mesh.nodecells[image];
    int image_removed = images[1], image_kept = images[2];
    if ((CoreRefine::last_split_entry(mesh, image_kept) >> 4) == 1)
        std::swap(image_kept, image_removed);
    const int image_apex = shared_apex(mesh, image_kept, image_removed, image);
    if (image_apex == 0) Exec_Error("Garbled Periodic Images");
    const int kept1 = CoreRefine::unsplit2_boundary(mesh, n);
    const int kept2 = CoreRefine::unsplit2_boundary(mesh, image);
    const int k1 = mesh.node_index(kept1, apex), k2 = mesh.node_index(kept2, image_apex);
    mesh.nabor(kept1, k1) = -kept2;
    mesh.nabor(kept2, k2) = -kept1;
    if (mesh.validsides && mesh.boundaryimages) {
        const int s1 = mesh.sidix(kept1, k1), s2 = mesh.sidix(kept2, k2);
        if (s1 <= mesh.sideimage.length && s2 <= mesh.sideimage.length) {
            mesh.sideimage[s1] = s2;
            mesh.sideimage[s2] = s1;
        }
        // A periodic side lists its image cell negated as its second cell.
        if (mesh.sidecells(s1, 2) < 0) mesh.sidecells(s1, 2) = -kept2;
        if (mesh.sidecells(s2, 2) < 0) mesh.sidecells(s2, 2) = -kept1;
    }
    return 2;
}
