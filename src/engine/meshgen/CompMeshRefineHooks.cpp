// The computational mesh's refinement hooks: around every split and merge
// the old cells are loaded before the change, and afterwards the solution
// is interpolated onto the new entities, the error measure divided or
// summed, the SPLITTED and MERGED flags set and the split history kept.
#include "domain/Domain.h"
#include "expr/Evaluator.h"
#include "mesh/CompMesh.h"
#include "meshgen/CompRefine.h"
#include "runtime/TraceStack.h"

namespace {

/// Each half of a split cell receives this share of its parent's measure.
constexpr double split_fraction = 0.25;

// Marks a cell's interior in the flag words handed to interpolate_split. The hooks below put node
// k in bit k - 1 and side k in bit 3 + k, so a triangle uses bits 0 to 2 and 4 to 6, and bit 14
// stays clear of both.
constexpr int32_t interior_bit = 1 << 14;

// The low four bits hold the local node number, so local must stay below 16. Role 2 with node 3
// gives 35, which the merge code takes apart as 35 >> 4 = 2 and 35 & 15 = 3.
void push_history(CompMesh& mesh, int cell, int role, int local) {
    if (!mesh.history) return;
    mesh.splitnode[cell].push(role * 16 + local);
}

// Dropping the newest entry makes the split before it the next one that can be undone. An empty
// row is left as it is.
void pop_history(CompMesh& mesh, int cell) {
    if (!mesh.history || cell > mesh.splitnode.count) return;
    NVector& row = mesh.splitnode[cell];
    if (row.length > 0) --row.length;
}

// When this is false the hooks skip the interpolation but still carry measure, flags and history
// along.
bool has_values(const CompMesh& mesh) {
    return !mesh.ucoflist.empty();
}

}  // namespace

// Must run before the split changes the cell, because split_node interpolates from the elementlist
// filled here.
void CompMesh::split_begin(int cell) {
    load_element1(cell, elementlist);
}

void CompMesh::split_node(int a, int h) {
    TraceScope trace("CompMesh::split_node", ThreadIndex);
    if (has_values(*this)) {
        // The new node is a's node 2; the interiors of both halves follow.
        klist.length = 0;
        flist.length = 0;
        klist.push2(a, h);
        // The new node is flagged for a alone: h shares it, so one cell setting it is enough.
        flist.push2((1 << 1) | interior_bit, interior_bit);
        interpolate_split(klist, flist, alist, elementlist, 1);
    }
    if (cellflags[a] & CellFlags::WARPED) cellflags[h] |= CellFlags::WARPED;
    // Taken before measure[a] is overwritten. A parent of 0.8 leaves 0.2 on each half, so merging
    // two unchanged halves gives 0.4.
    const double share = split_fraction * measure[a];
    measure[a] = measure[h] = share;
    // merge_entry_ok turns down a cell with this flag, so a fresh half cannot start a merge while
    // it is set.
    cellflags[a] |= CellFlags::SPLITTED;
    cellflags[h] |= CellFlags::SPLITTED;
    // The new node is node 2 of a and node 1 of h; merge1 uses these numbers to find the node
    // whose removal undoes the split.
    push_history(*this, a, 1, 2);
    push_history(*this, h, 2, 1);
}

// Both old cells are needed as sources for merge_node, so this has to come before they are joined.
void CompMesh::merge_begin(int kept, int removed) {
    load_element2(kept, removed, elementlist);
}

void CompMesh::merge_node(int a, int b) {
    TraceScope trace("CompMesh::merge_node", ThreadIndex);
    if (has_values(*this)) {
        klist.length = 0;
        flist.length = 0;
        klist.push(a);
        flist.push(interior_bit);
        interpolate_split(klist, flist, alist, elementlist, 0);
    }
    measure[a] += measure[b];
    pop_history(*this, a);
    cellflags[a] |= CellFlags::MERGED;
}

void CompMesh::fix_split2(int a, int ka, int b, int kb, int w, int l) {
    CompRefine_2d::fix_split2(*this, a, ka, b, kb, w, l);
}

void CompMesh::fix_split2_periodic() {
    CompRefine_2d::fix_split2_periodic(*this);
}

void CompMesh::load_split_cells(int a, int b, int c, int d) {
    klist.length = 0;
    // Negative numbers stand for images across a periodic boundary and are turned into 0, which is
    // then left out: (5, -7, 0, 9) loads cells 5 and 9.
    for (int cell : {a, b, c, d}) klist.push_nonzero(cell > 0 ? cell : 0);
    load_element_list(klist, elementlist);
}

void CompMesh::fix_merge2(int n, int a, int ka, int b, int kb, int c, int d) {
    TraceScope trace("CompMesh::fix_merge2", ThreadIndex);
    (void)n;
    (void)kb;
    if (has_values(*this)) {
        klist.length = 0;
        flist.length = 0;
        klist.push(a);
        // The rejoined side ka is flagged for a only. Cell b shares that side and needs just its
        // interior.
        flist.push((1 << (3 + ka)) | interior_bit);
        if (b > 0) {
            klist.push(b);
            flist.push(interior_bit);
        }
        interpolate_split(klist, flist, alist, elementlist, 0);
    }
    // The kept cells take over their removed partners' measures, d into a and c into b. This comes
    // before the circles below, since cell_circles may read the measure.
    if (d > 0) measure[a] += measure[d];
    pop_history(*this, a);
    cellflags[a] |= CellFlags::MERGED;
    if (b > 0) {
        if (c > 0) measure[b] += measure[c];
        pop_history(*this, b);
        cellflags[b] |= CellFlags::MERGED;
    }
    if (reconnect_on) {
        BorrowedEvaluator evaluator(ThreadIndex);
        CompRefine::cell_circles(*this, a, *evaluator);
        if (b > 0) CompRefine::cell_circles(*this, b, *evaluator);
    }
}

void CompMesh::fix_split3(int h, const int* orient, const int* legs, int32_t maskh, int v,
                          int32_t maskv, int position) {
    CompRefine_3d::fix_split3(*this, h, orient, legs, maskh, v, maskv, position);
}

void CompMesh::subdivide_image3(CellEnvironment& environment) {
    CompRefine_3d::subdivide_image3(*this, environment);
}

void CompMesh::load_cell_pairs(const LVector& kept, const LVector& removed) {
    klist.length = 0;
    for (int i = 1; i <= kept.length; ++i) {
        klist.push(kept[i]);
        // A missing partner is replaced by the kept cell itself, so the list stays in pairs: kept
        // (3, 8) with removed (5) gives 3, 5, 8, 8.
        klist.push(i <= removed.length ? removed[i] : kept[i]);
    }
    load_element_list(klist, elementlist);
}

void CompMesh::interpolate_points(int h, int32_t mask, int v, int pair) {
    TraceScope trace("CompMesh::interpolate_points", ThreadIndex);
    (void)pair;
    if (has_values(*this) && mask != 0) {
        // The old cells of the ring cover the kept cell: the first context
        // holding a point is the old kept or removed cell it lies in.
        klist.length = 0;
        flist.length = 0;
        klist.push(h);
        flist.push(mask);
        interpolate_split(klist, flist, alist, elementlist, 0);
    }
    measure[h] += measure[v];
}

void CompRefine_2d::fix_split2(CompMesh& mesh, int a, int ka, int b, int kb, int w, int l) {
    TraceScope trace("CompRefine_2d::fix_split2", mesh.ThreadIndex);
    auto next = [](int k) { return k % 3 + 1; };
    // Local numbers run in the cycle 1, 2, 3, 1, so ka = 2 gives ka1 = 3 and ka2 = 1. After the
    // split the new node is a's node ka2 and l's node ka1.
    const int ka1 = next(ka), ka2 = next(ka1);
    const int kb2 = b > 0 ? next(next(kb)) : 0;
    if (has_values(mesh)) {
        mesh.klist.length = 0;
        mesh.flist.length = 0;
        mesh.klist.push2(a, l);
        // Cell a brings its half of the split side, the new side shared with l (opposite ka1) and
        // the new node; l adds only its own half and its interior. For ka = 1, a's word has bits
        // 2, 4, 5 and 14.
        mesh.flist.push2((1 << (3 + ka)) | (1 << (3 + ka1)) | (1 << (ka2 - 1)) | interior_bit,
                         (1 << (3 + ka)) | interior_bit);
        if (b > 0) {
            mesh.klist.push2(b, w);
            // The halves of the split side are already covered by a and l, so b adds just the new
            // side between b and w, opposite kb2.
            mesh.flist.push2((1 << (3 + kb2)) | interior_bit, interior_bit);
        }
        mesh.interpolate_split(mesh.klist, mesh.flist, mesh.alist, mesh.elementlist, 0);
    }
    // A contact side has its image across the same line, as a periodic one
    // has it across the domain: both halves must be relinked.
    if (mesh.validsides && mesh.domain != nullptr &&
        (mesh.domain->periodics.count > 0 || mesh.domain->jump_edges.length > 0)) {
        // A negative neighbour marks an image cell. Only a numbered boundary side that has one is
        // put on the list for relinking.
        const int s = mesh.sidix(a, ka);
        if (s > 0 && mesh.sbdid[s] != 0 && mesh.nabor(a, ka) < 0)
            mesh.splitlist.add_side(a, ka, l, ka);
    }
    const double sa = split_fraction * mesh.measure[a];
    mesh.measure[a] = mesh.measure[l] = sa;
    mesh.cellflags[a] |= CellFlags::SPLITTED;
    mesh.cellflags[l] |= CellFlags::SPLITTED;
    if (b > 0) {
        const double sb = split_fraction * mesh.measure[b];
        mesh.measure[b] = mesh.measure[w] = sb;
        mesh.cellflags[b] |= CellFlags::SPLITTED;
        mesh.cellflags[w] |= CellFlags::SPLITTED;
        push_history(mesh, a, 1, ka2);
        push_history(mesh, b, 2, next(kb));
        push_history(mesh, w, 3, kb2);
        push_history(mesh, l, 4, ka1);
    } else {
        // The order of roles matters here: merge2 takes role 1 as the new half to remove and role
        // 2 as the old cell to keep. With ka = 1, l records 18 and a records 35.
        push_history(mesh, l, 1, ka1);
        push_history(mesh, a, 2, ka2);
    }
    // Done last because cell_circles may use the measures just divided. Zero entries, as for b at
    // a boundary, are skipped.
    if (mesh.reconnect_on && has_values(mesh)) {
        BorrowedEvaluator evaluator(mesh.ThreadIndex);
        for (int c : {a, l, b, w}) {
            if (c > 0) CompRefine::cell_circles(mesh, c, *evaluator);
        }
    }
}

void CompRefine_3d::fix_split3(CompMesh& mesh, int h, const int* orient, const int* legs,
                               int32_t maskh, int v, int32_t maskv, int position) {
    TraceScope trace("CompRefine_3d::fix_split3", mesh.ThreadIndex);
    (void)legs;
    if (has_values(mesh)) {
        mesh.klist.length = 0;
        mesh.flist.length = 0;
        mesh.klist.push2(h, v);
        mesh.flist.push2(maskh, maskv);
        mesh.interpolate_split(mesh.klist, mesh.flist, mesh.alist, mesh.elementlist, position);
    }
    const double share = split_fraction * mesh.measure[h];
    mesh.measure[h] = mesh.measure[v] = share;
    mesh.cellflags[h] |= CellFlags::SPLITTED;
    mesh.cellflags[v] |= CellFlags::SPLITTED;
    if (mesh.domain != nullptr && mesh.domain->periodics.count > 0) {
        // The faces of h through the split leg: opposite Z (v's face 4) and
        // opposite Y (v's face 3).
        bool added = false;
        if (mesh.nabor(h, orient[3]) < 0) added |= mesh.splitlist.add_side(h, orient[3], v, 4) > 0;
        if (mesh.nabor(h, orient[4]) < 0) added |= mesh.splitlist.add_side(h, orient[4], v, 3) > 0;
        // The axis runs between the two outer ends of the split leg and is set only when a face
        // was recorded.
        if (added) mesh.splitlist.set_axis(mesh.nodix(h, orient[1]), mesh.nodix(v, 1));
    }
    // In 3-D the upper part of the entry holds a local node number instead of a running role: v
    // records 1 and 2, which packs to 18.
    push_history(mesh, h, orient[1], orient[2]);
    push_history(mesh, v, 1, 2);
}
