// Boundary conditions on the domain's entities: lookups, the merge of the
// sets of adjacent entities, the JUMP markings and the curved marks of
// boundaries that move the mesh.

#include "control/PDEData.h"
#include "domain/Domain.h"
#include "expr/Classifier.h"
#include "expr/Modifier.h"
#include "expr/Tree.h"
#include "runtime/ErrorEntries.h"
#include "runtime/ParseError.h"
#include "runtime/TraceStack.h"
#include "expr/BCSetList.h"

namespace {

/// Entry v of set s of the table; 0 for set 0 or beyond the set.
int32_t set_entry(const BCSetList& table, int32_t s, int v) {
    if (s < 1 || s > table.tags.count || v < 1) return 0;
    const NVector& set = table.tags[s];
    return v <= set.length ? set[v] : 0;
}

/// Whether set s holds a JUMP entry for some variable.
bool has_jump(const BCSetList& table, int32_t s) {
    if (s < 1 || s > table.tags.count) return false;
    const NVector& set = table.tags[s];
    for (int v = 1; v <= set.length; ++v) {
        // The zero test comes first, since 0 means the variable has no condition and there is no
        // record whose kind could be asked.
        if (set[v] != 0 && table.kind_of(set[v]) == bc_jump) return true;
    }
    return false;
}

/// A work set of n variables holding set s (all zero for s = 0).
void load_set(NVector& work, const BCSetList& table, int32_t s, int n) {
    work.resize(n, n);
    // A set shorter than n is padded with zeros and a longer one is cut: with n = 3, the set (5,
    // 7) gives (5, 7, 0).
    for (int v = 1; v <= n; ++v) work[v] = static_cast<uint16_t>(set_entry(table, s, v));
}

}  // namespace

int32_t Domain::find_joint_bc(int32_t joint, int variable, const BCSetList& table) const {
    if (joint < 1 || joint > joints.count) return 0;
    return set_entry(table, joints[joint]->bcset, variable);
}

int32_t Domain::find_edge_bc(int32_t edge, int variable, const BCSetList& table) const {
    if (edge < 1 || edge > edges.count) return 0;
    return set_entry(table, edges[edge]->bcset, variable);
}

int32_t Domain::find_face_bc(int32_t face, int variable, const BCSetList& table) const {
    if (face < 1 || face > faces.count) return 0;
    return set_entry(table, faces[face]->bcset, variable);
}

// The entity number is read as a joint in 1-D, an edge in 2-D and a face in 3-D; the result is 0
// when there is no condition.
int32_t Domain::find_surf_bc(int32_t entity, int variable, const BCSetList& table) const {
    if (entity < 1) return 0;
    switch (dimension) {
        case 1:
            return find_joint_bc(entity, variable, table);
        case 2:
            return find_edge_bc(entity, variable, table);
        case 3:
            return find_face_bc(entity, variable, table);
        default:
            return 0;
    }
}

// Replaces each joint's set number by that of its own set merged with the sets of its adjacent
// edges and faces. The merge works on a local copy, because entities refer to table sets by number
// and a change in place would reach every entity with the same number.
void Domain::joint_bcs(BCSetList& table, int variables) {
    TRACE("Domain::joint_bcs");
    NVector work, other;
    for (int32_t j = 1; j <= joints.count; ++j) {
        if (!joints[j]) Exec_Error("INVALID JOINT ENTRY");
        Joint& J = *joints[j];
        load_set(work, table, J.bcset, variables);
        for (int k = 1; k <= J.edges.length; ++k) {
            const int32_t e = J.edges[k];
            if (e < 1 || e > edges.count || edges[e]->bcset == 0) continue;
            load_set(other, table, edges[e]->bcset, variables);
            table.tags.merge_into(work, other);
        }
        for (int k = 1; k <= J.faces.length; ++k) {
            const int32_t f = J.faces[k];
            if (f < 1 || f > faces.count || faces[f]->bcset == 0) continue;
            load_set(other, table, faces[f]->bcset, variables);
            table.tags.merge_into(work, other);
        }
        // The merged set may be new to the table, so the table can grow during this loop.
        J.bcset = table.tags.find_or_add(work);
    }
}

// Does for edges what joint_bcs does for joints, with the adjacent faces as the only other source
// of conditions.
void Domain::edge_bcs(BCSetList& table, int variables) {
    TRACE("Domain::edge_bcs");
    NVector work, other;
    for (int32_t e = 1; e <= edges.count; ++e) {
        if (!edges[e]) Exec_Error("INVALID EDGE ENTRY");
        Edge& E = *edges[e];
        load_set(work, table, E.bcset, variables);
        for (int k = 1; k <= E.faces.length; ++k) {
            const int32_t f = E.faces[k];
            if (f < 1 || f > faces.count || faces[f]->bcset == 0) continue;
            load_set(other, table, faces[f]->bcset, variables);
            table.tags.merge_into(work, other);
        }
        E.bcset = table.tags.find_or_add(work);
    }
}

// Flags the joints whose set holds a JUMP and lists them in jump_joints. The joints' region lists
// must be filled before the call, as build_1d_domain does, or an interior joint would be reported
// as exterior.
void Domain::map_jumps1(const BCSetList& table) {
    TRACE("Domain::map_jumps1");
    for (int32_t j = 1; j <= joints.count; ++j) {
        Joint& J = *joints[j];
        if (J.bcset == 0) continue;
        J.flags &= ~joint_contact;
        if (!has_jump(table, J.bcset)) continue;
        // A jump needs a region on both sides. The length is tested first so that entries 1 and 2
        // are read only when they exist.
        if (J.regions.length < 2 || J.regions[1] == 0 || J.regions[2] == 0) {
            Parse_Error(J.where, "JUMP condition on exterior boundary");
        }
        J.flags |= joint_contact;
        jump_joints.push_unique(j);
    }
}

// Flags an edge for a JUMP in its own set or for lying on a face already marked as a jump. The 2-D
// check needs both side regions set, since 0 there means the exterior.
void Domain::map_jumps2(const BCSetList& table) {
    TRACE("Domain::map_jumps2");
    for (int32_t e = 1; e <= edges.count; ++e) {
        Edge& E = *edges[e];
        E.flags &= ~edge_jump;
        if (has_jump(table, E.bcset)) {
            if (dimension == 2 && (E.left_region == 0 || E.right_region == 0)) {
                Parse_Error(E.where, "JUMP condition on exterior boundary");
            }
            E.flags |= edge_jump;
            jump_edges.push_unique(e);
        }
        for (int k = 1; k <= E.faces.length; ++k) {
            const int32_t f = E.faces[k];
            // An edge flagged only through its face is not added to jump_edges here.
            if (f >= 1 && f <= faces.count && faces[f]->jump) E.flags |= edge_jump;
        }
    }
}

void Domain::map_jumps3(const BCSetList& table) {
    TRACE("Domain::map_jumps3");
    for (int32_t f = 1; f <= faces.count; ++f) {
        Face& F = *faces[f];
        F.jump = 0;
        if (!has_jump(table, F.bcset)) continue;
        F.jump = 1;
        jump_faces.push_unique(f);
    }
    // This comes last because map_jumps2 reads the jump marks that the loop above resets and sets.
    map_jumps2(table);
}

namespace {

/// Whether set s moves a mesh-moving variable by a value that is not
/// constant.
bool moves_mesh(const BCSetList& table, int32_t s, PDEData* run, Classifier& classifier) {
    if (!run || s < 1 || s > table.tags.count) return false;
    const NVector& set = table.tags[s];
    for (int v = 1; v <= set.length; ++v) {
        const int32_t entry = set[v];
        if (entry == 0 || entry > table.count) continue;
        BCRecord& record = table[entry];
        const int var = record.variable;
        // The variables are numbered from 1 in a vector that counts from 0, so a size of 4 admits
        // variables 1 to 3.
        if (var < 1 || static_cast<size_t>(var) >= run->variables.size()) continue;
        if (run->variables[var].move_coord <= 0 || !record.expression) continue;
        // One expression that is not constant settles the answer for the whole set.
        if (classifier.classify_rhs(record.expression) != RHSClass::Constex) return true;
    }
    return false;
}

}  // namespace

// Only sets the curve flag and never clears it, so marks from elsewhere survive. Without a run,
// moves_mesh is false for every edge and nothing is marked.
void Domain::warp_edges(const BCSetList& table) {
    TRACE("Domain::warp_edges");
    PDEData* run = problem();
    Modifier analyzer(owner, 0, run ? run->stage : 0);
    Classifier classifier(analyzer);
    for (int32_t e = 1; e <= edges.count; ++e) {
        if (moves_mesh(table, edges[e]->bcset, run, classifier)) edges[e]->flags |= edge_curve;
    }
}

// Marks a face as curved and also the edges of its loops, whether or not their own sets move the
// mesh.
void Domain::warp_faces(const BCSetList& table) {
    TRACE("Domain::warp_faces");
    PDEData* run = problem();
    Modifier analyzer(owner, 0, run ? run->stage : 0);
    Classifier classifier(analyzer);
    for (int32_t f = 1; f <= faces.count; ++f) {
        Face& F = *faces[f];
        if (!moves_mesh(table, F.bcset, run, classifier)) continue;
        F.curve = 1;
        for (int k = 1; k <= F.loops.length; ++k) {
            const int32_t l = F.loops[k];
            if (l < 1 || l > loops.count) continue;
            const LVector& es = loops[l]->edges;
            // A loop stores an edge with a sign for its direction, so -7 and 7 both lead to edge
            // 7.
            for (int q = 1; q <= es.length; ++q)
                edges[es[q] < 0 ? -es[q] : es[q]]->flags |= edge_curve;
        }
    }
}
