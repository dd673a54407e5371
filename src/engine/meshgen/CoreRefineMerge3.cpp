// Undoing a recorded leg split of a tetrahedral mesh: each kept cell takes
// back the far end of the split leg from its removed partner, with the
// partner's outer neighbour and face; the cut faces and the legs that end
// at the split node go.

#include <vector>

#include "mesh/CoreMesh.h"
#include "mesh/MeshEntities.h"
#include "meshgen/CoreRefine.h"
#include "runtime/ErrorEntries.h"
#include "runtime/TraceStack.h"

namespace {

/// Every local entity of a tetrahedron: vertices, faces, legs and the cell.
constexpr int32_t all_entities = 0x7FFF;

void kill_face(CoreMesh& mesh, int face) {
    if (face >= 1 && face <= mesh.nsides && (mesh.sideflags[face] & SideFlags::LIVE))
        mesh.delete_side(face);
}

void kill_leg(CoreMesh& mesh, int leg) {
    if (leg >= 1 && leg <= mesh.nlegs && (mesh.legflags[leg] & LegFlags::LIVE))
        mesh.delete_leg(leg);
}

/// The local leg of the cell joining the two nodes; 0 when it has none.
int local_leg(const CoreMesh& mesh, int cell, int p, int q) {
    for (int k = 1; k <= 6; ++k) {
        int a = 0, b = 0;
        mesh.leg_nodes(cell, k, a, b);
        if ((a == p && b == q) || (a == q && b == p)) return k;
    }
    return 0;
}

/// The node of `cell` that `other` does not hold; 0 when there is none.
int node_not_in(const CoreMesh& mesh, int cell, int other) {
    for (int k = 1; k <= 4; ++k)
        if (mesh.node_index(other, mesh.nodix(cell, k)) == 0) return mesh.nodix(cell, k);
    return 0;
}

}  // namespace

int CoreRefine::unsplit3(CoreMesh& mesh, const LVector& kept, const LVector& removed) {
    TraceScope trace("CoreRefine::unsplit3", mesh.ThreadIndex);
    mesh.load_cell_pairs(kept, removed);
    const bool faces = mesh.validsides != 0, legs = mesh.validlegs != 0;
    std::vector<int> dead_faces, dead_legs;
    int split = 0, pairs = 0;
    for (int i = 1; i <= kept.length && i <= removed.length; ++i) {
        const int h = kept[i], v = removed[i];
        if (h <= 0 || v <= 0) continue;
        const int entry = last_split_entry(mesh, h);
        const int e_local = entry >> 4, s_local = entry & 15;
        if (e_local < 1 || e_local > 4 || s_local < 1 || s_local > 4)
            Exec_Error("Merge Pairs don't match");
        const int e = mesh.nodix(h, e_local), s = mesh.nodix(h, s_local);
        if (mesh.nabor(h, e_local) != v) Exec_Error("Merge Pairs don't match");
        if (last_split_entry(mesh, v) != 0x12) Exec_Error("Bad Cell Pair");
        const int far = node_not_in(mesh, v, h);
        const int vs = mesh.node_index(v, s);
        if (far == 0 || vs == 0) Exec_Error("Merge Pairs don't match");
        if (split == 0) split = s;
        // Leg and face numbers of v before anything moves.
        int v_legs[7] = {0, 0, 0, 0, 0, 0, 0};
        int v_faces[5] = {0, 0, 0, 0, 0};
        for (int k = 1; k <= 6 && legs; ++k) v_legs[k] = mesh.legix(v, k);
        for (int k = 1; k <= 4 && faces; ++k) v_faces[k] = mesh.sidix(v, k);
        const int restored_leg = legs ? mesh.legix(h, local_leg(mesh, h, e, s)) : 0;

        // h's face opposite its kept end (the cut face) takes v's outer side.
        const int outer = mesh.nabor(v, vs);
        mesh.nabor(h, e_local) = outer;
        mesh.replace_nabor(outer, v, h);
        mesh.nabor(v, vs) = 0;
        mesh.nabor(v, mesh.node_index(v, far)) = 0;
        if (faces) {
            dead_faces.push_back(mesh.sidix(h, e_local));
            mesh.sidix(h, e_local) = v_faces[vs];
            mesh.fix_sidecell(v_faces[vs], v, h);
            if (mesh.usetags) mesh.sbdid_tags(h, e_local) = mesh.sbdid_tags(v, vs);
            for (int k = 1; k <= 4; ++k)
                if (k != vs) dead_faces.push_back(v_faces[k]);
            mesh.sidix(v, vs) = 0;
        }
        // The legs of h that end at the split node: the restored leg keeps
        // its number, the others become v's legs from the far end.
        int h_legs_at_s[7] = {0, 0, 0, 0, 0, 0, 0};
        if (legs) {
            for (int k = 1; k <= 6; ++k) {
                int a = 0, b = 0;
                mesh.leg_nodes(h, k, a, b);
                if (a == s || b == s) h_legs_at_s[k] = mesh.legix(h, k);
            }
        }
        mesh.nodix(h, s_local) = far;
        if (legs) {
            for (int k = 1; k <= 6; ++k) {
                if (h_legs_at_s[k] == 0) continue;
                int a = 0, b = 0;
                mesh.leg_nodes(h, k, a, b);
                const int other = a == far ? b : a;
                if (other == e) continue;
                const int kv = local_leg(mesh, v, far, other);
                if (kv == 0) Exec_Error("Merge Pairs don't match");
                dead_legs.push_back(h_legs_at_s[k]);
                mesh.legcells[h_legs_at_s[k]].remove(h);
                mesh.legix(h, k) = v_legs[kv];
                mesh.fix_legcell(v_legs[kv], v, h);
            }
            for (int k = 1; k <= 6; ++k) {
                int a = 0, b = 0;
                mesh.leg_nodes(v, k, a, b);
                if (a == s || b == s) dead_legs.push_back(v_legs[k]);
            }
        }
        if (pairs == 0 && restored_leg > 0) {
            const bool curved = mesh.dim == 3 && (mesh.curved || mesh.moving);
            if (curved && restored_leg <= mesh.bulge.length) {
                const DPoint3& S = mesh.pos[s];
                const DPoint3& E = mesh.pos[e];
                const DPoint3& F = mesh.pos[far];
                mesh.bulge[restored_leg] = DPoint3{S.x - 0.5 * (E.x + F.x), S.y - 0.5 * (E.y + F.y),
                                                   S.z - 0.5 * (E.z + F.z)};
            }
            if (mesh.validlegrefs && restored_leg <= mesh.lrefnode.length &&
                mesh.lrefnode[restored_leg] == s)
                mesh.lrefnode[restored_leg] = far;
        }
        for (int k = 1; k <= 4; ++k) {
            const int node = mesh.nodix(v, k);
            if (node > 0) mesh.remove_nodecell(node, v);
        }
        mesh.remove_nodecell(s, h);
        mesh.new_nodecell(far, h);

        mesh.interpolate_points(h, all_entities, v, i);
        if (h <= mesh.splitnode.count && mesh.splitnode[h].length > 0) mesh.splitnode[h].pop();
        mesh.cellflags[h] |= CellFlags::MERGED;
        mesh.delete_cell(v);
        ++pairs;
    }
    for (int face : dead_faces) kill_face(mesh, face);
    for (int leg : dead_legs) kill_leg(mesh, leg);
    if (split > 0) mesh.delete_node(split);
    return pairs;
}
