/*
 * Keeps the lists and links of a moving front consistent while its nodes and faces are made,
 * killed and renumbered. Killing clears a live mark and takes the entity out of nodecells; numbers
 * close up only in front_compress2 or front_compress3, so loops running in between have to test
 * the marks. Equal parent entries mean that two front nodes stand for one target node. In 2-D
 * null_check looks for such nodes and remove relinks the chain; in 3-D merge_parents joins them
 * and check_facing_cells cancels the faces that then coincide.
 */
#include "meshgen/FrontMesh.h"

#include <algorithm>
#include <cstdio>

#include "control/PDEData.h"
#include "expr/MeshRunLink.h"
#include "runtime/BThread.h"
#include "runtime/ErrorEntries.h"
#include "runtime/RTException.h"
#include "runtime/ThreadContext.h"
#include "runtime/TraceStack.h"

namespace {

/// Resizes a per-entity vector only when its length or room differ, so a
/// front that grows by one node does not copy every vector each time.
template <class V>
void fit(V& v, const char* name, int n, int capacity) {
    v.name = name;
    // A length that differs in either direction triggers the resize, so vectors also shrink after
    // a compression. Spare room beyond the requested capacity is left alone.
    if (v.length != n || v.limit < capacity) v.resize(n, capacity);
}

}  // namespace

FrontMesh::FrontMesh(PDEData** problem, int mode, int face_links, double max_taco, double min_taco)
    : CoreMesh(problem),
      max_taco_angle(max_taco),
      min_taco_angle(min_taco),
      box_mode(static_cast<uint8_t>(mode)),
      check_face_links(static_cast<uint8_t>(face_links != 0)) {
    TRACE("FrontMesh::construct");
    meshclass = 3;
    nearcells.Create(2, 2);
    // Both pointer levels may be null; the front then has no run to ask and frontmesh_flag keeps
    // its default of 0.
    if (problem != nullptr && *problem != nullptr) {
        frontmesh_flag = static_cast<uint8_t>((*problem)->getdbflag("FRONTMESH") != 0);
    }
}

FrontMesh::~FrontMesh() {
    destruct();
}

void FrontMesh::destruct() {
    TraceScope trace("FrontMesh::destruct", ThreadIndex);
    hit_ratio.release();
    hits.release();
    nearcells.Release(1);
    touched.release();
    box_keys.release();
    boxes.clear();
    visited.release();
    reported_links.release();
    linkable.release();
    taco_ok.Release();
    taco_angle.Release();
    taco_queue = {};
    // The queue was just emptied, so -1 makes the next pick enter all rows again instead of
    // trusting a count of rows already entered.
    taco_rows = -1;
    facetag.release();
    face_planes.release();
    nearset.Release(1);
    protoscale.release();
    solidang.release();
    protopos.release();
    protodir.release();
    spacing_features.release();
    parent.release();
    CoreMesh::destruct();
}

// Node 0 asks for the column heading, and only then does width grow. Heading and value both take 9
// characters ("| " plus a 7-digit field), which is the result in either case.
int FrontMesh::print_node_extra(FILE* file, int node, int& width) {
    if (node == 0) {
        std::fputs("| Parent ", file);
        width += 9;
    } else {
        std::fprintf(file, "| %7d", node <= parent.length ? parent[node] : 0);
    }
    return 9;
}

void FrontMesh::more_nodes(int n, int L) {
    // The base call goes first because the lines below size parent from the nnodes and nodemax it
    // leaves behind.
    CoreMesh::more_nodes(n, L);
    parent.name = "parent";
    if (parent.length != nnodes || parent.limit < nodemax) parent.resize(nnodes, nodemax);
}

int FrontMesh::new_node(const DPoint3& point, int bdid) {
    const int node = CoreMesh::new_node(point, bdid);
    parent.name = "parent";
    if (parent.length != nnodes) parent.resize(nnodes, std::max(nodemax, nnodes));
    // A new node stands for no target node until the caller stores one; 0 also overwrites whatever
    // the resized slot held.
    parent[node] = 0;
    return node;
}

void FrontMesh::copy_node(int to, int from) {
    CoreMesh::copy_node(to, from);
    // The length test skips the parent when either number lies beyond the vector, which can lag
    // behind the node arrays.
    if (from <= parent.length && to <= parent.length) parent[to] = parent[from];
}

void FrontMesh::test_interrupt() {
    const MeshRunLink& link = mesh_run_link();
    if (pdedata != nullptr && *pdedata != nullptr && link.stop_word != nullptr) {
        test_stop(link.stop_word(**pdedata));
    }
}

// With a run and a hook, control comes back to the caller once the hook returns, so callers must
// be able to carry on after it.
void FrontMesh::pause_quit(const char* message, int code) {
    const MeshRunLink& link = mesh_run_link();
    if (pdedata != nullptr && *pdedata != nullptr && link.pause_quit != nullptr) {
        link.pause_quit(**pdedata, message, code);
        return;
    }
    // Without a run there is nobody to ask: the run of the caller ends.
    Exec_Error(message);
}

void FrontMesh::node_resize() {
    TraceScope trace("FrontMesh::node_resize", ThreadIndex);
    const int n = nnodes, cap = std::max(nodemax, nnodes);
    fit(parent, "parent", n, cap);
    fit(protodir, "protodir", n, cap);
    fit(protopos, "protopos", n, cap);
    fit(protoscale, "protoscale", n, cap);
    fit(solidang, "solidang", n, cap);
    fit(linkable, "linkable", n, cap);
    if (nearset.count != n || nearset.limit < cap) nearset.Resize(n, cap);
    // Node n owns bytes 3n-2 to 3n, for example 10 to 12 for node 4, hence the triple length and
    // room. Fronts without boxes keep no keys.
    if (box_mode) fit(box_keys, "box_keys", 3 * n, 3 * cap);
}

void FrontMesh::cell_resize() {
    TraceScope trace("FrontMesh::cell_resize", ThreadIndex);
    const int n = ncells, cap = std::max(cellmax, ncells);
    fit(face_planes, "face_planes", n, cap);
    fit(facetag, "facetag", n, cap);
    taco_angle.Resize(n, dim + 1, cap);
    taco_ok.Resize(n, dim + 1, cap);
}

// Closes the chain over S by moving the end of M from P to Q. With M = (O,P), S = (P,Q) and N =
// (Q,R), the result is M = (O,Q) followed by N; P and S die and Q survives. M or N may be 0 at an
// open end, and that side is then left unlinked.
void FrontMesh::remove(int S) {
    TraceScope trace("FrontMesh::remove", ThreadIndex);
    const int P = nodix(S, 1), Q = nodix(S, 2);
    const int N = nabor(S, 1);  // the segment starting at Q
    const int M = nabor(S, 2);  // the segment ending at P
    if (M > 0) {
        nodix(M, 2) = Q;
        nabor(M, 1) = N;
    }
    if (N > 0) nabor(N, 2) = M;
    LVector& qcells = nodecells[Q];
    // The list of Q is rebuilt rather than edited, because S leaves it and M, which used to end at
    // P, joins it.
    qcells.length = 0;
    if (M > 0) qcells.push(M);
    if (N > 0) qcells.push(N);
    nodecells[P].length = 0;
    nodeflags[P] &= static_cast<uint8_t>(~NodeFlags::LIVE);
    cellflags[S] &= static_cast<uint16_t>(~CellFlags::LIVE);
    ++deadcells;
    // N is not noted: its neighbour link changes but its two end nodes do not, so its place in a
    // grid stays valid.
    if (changed != nullptr) {
        if (M > 0) changed->push_back(M);
        changed->push_back(S);
        changed->push_back(-P);
    }
}

void FrontMesh::null_check(int p1, int p2, int p3, int p4, int p5, int p6) {
    TraceScope trace("FrontMesh::null_check", ThreadIndex);
    for (const int P : {p1, p2, p3, p4, p5, p6}) {
        // The live mark is read afresh for each argument, since a removal for an earlier one may
        // have killed a later one or the same node given twice.
        if (P <= 0 || !(nodeflags[P] & NodeFlags::LIVE)) continue;
        const LVector& cells = nodecells[P];
        if (cells.length == 0) {
            nodeflags[P] &= static_cast<uint8_t>(~NodeFlags::LIVE);
            if (changed != nullptr) changed->push_back(-P);
            continue;
        }
        int Sin = 0, Sout = 0;
        for (int k = 1; k <= cells.length; ++k) {
            const int c = cells[k];
            // Direction tells the two segments apart: the one starting at P leads out, the one
            // ending at P leads in. If either is absent P is an open end and is left as it is.
            if (nodix(c, 1) == P) Sout = c;
            if (nodix(c, 2) == P) Sin = c;
        }
        if (Sin == 0 || Sout == 0) continue;
        const int E = nodix(Sin, 1), I = nodix(Sout, 2);
        if (is_image_pair(E, I)) continue;
        if (parent[E] == parent[I]) {
            // The front folds back on itself at P: both segments go.
            remove(Sin);
            remove(Sout);
            continue;
        }
        if (parent[E] == parent[P]) remove(Sin);
        if (parent[I] == parent[P]) remove(Sout);
    }
}

bool FrontMesh::front_compress2() {
    TraceScope trace("FrontMesh::front_compress2", ThreadIndex);
    // Both results are stored before they are combined; writing the calls inside the || would skip
    // the cell pass whenever nodes had moved.
    const bool nodes = node_compress();
    const bool cells = cell_compress();
    return nodes || cells;
}

bool FrontMesh::front_compress3() {
    TraceScope trace("FrontMesh::front_compress3", ThreadIndex);
    // Renumbered faces: the taco queue is entered afresh at the next pick.
    taco_rows = -1;
    const bool nodes = node_compress();
    const bool cells = cell_compress();
    if (cells) {
        // Going upwards and writing only to lower numbers keeps unread tags intact. If face 2 of 4
        // goes, with 3 becoming 2 and 4 becoming 3, tag 3 moves to slot 2 and its old slot is
        // cleared before tag 4 arrives there.
        for (int k = 1; k <= facetag.length && k <= cellremap.length; ++k) {
            const int to = cellremap[k];
            if (to > 0 && to < k) {
                facetag[to] = facetag[k];
                facetag[k] = 0;
            }
        }
    }
    if (facetag.length > ncells) facetag.resize(ncells, std::max(cellmax, ncells));
    // Keys must move before node_resize below cuts box_keys to the new node count. For node 5
    // becoming 3, bytes 13 to 15 go to 7 to 9.
    if (box_mode && nodes) {
        for (int k = 1; k <= noderemap.length && 3 * k <= box_keys.length; ++k) {
            const int to = noderemap[k];
            if (to > 0 && to < k) {
                for (int j = 0; j < 3; ++j) box_keys[3 * to - 2 + j] = box_keys[3 * k - 2 + j];
            }
        }
        boxes.renumber(noderemap);
    }
    node_resize();
    // The neighbour lists hold node numbers that may have changed, so they are collected again
    // instead of being moved.
    for (int i = 1; i <= nnodes; ++i) node_nabors(nearset[i], i);
    // Planes are moved while the vector still has its old length; cell_resize afterwards drops the
    // tail.
    if (cells && face_planes.length > 0) {
        for (int k = 1; k <= face_planes.length && k <= cellremap.length; ++k) {
            const int to = cellremap[k];
            if (to > 0 && to < k) face_planes[to] = face_planes[k];
        }
    }
    cell_resize();
    return nodes || cells;
}

void FrontMesh::build_boxes(const DRect3& box, int radius, double delta) {
    TraceScope trace("FrontMesh::build_boxes", ThreadIndex);
    // Set before anything is filed, so that later calls of node_resize and front_compress3 keep
    // the keys in step with the nodes.
    box_mode = 1;
    boxes.build(box, radius, delta);
    fit(box_keys, "box_keys", 3 * nnodes, 3 * std::max(nodemax, nnodes));
    for (int i = 1; i <= nnodes; ++i) {
        // The box key packs three 8-bit indices, lowest first: 0x030201 is stored as the bytes 1,
        // 2, 3.
        const int key = boxes.insert(i, pos[i]);
        box_keys[3 * i - 2] = static_cast<uint8_t>(key & 0xff);
        box_keys[3 * i - 1] = static_cast<uint8_t>((key >> 8) & 0xff);
        box_keys[3 * i] = static_cast<uint8_t>((key >> 16) & 0xff);
    }
}

void FrontMesh::remove_face_from_nodes(int face) {
    // Only the node lists forget the face; its own node numbers stay, and check_facing_cells still
    // reads them afterwards.
    for (int k = 1; k <= nvert; ++k) {
        const int n = nodix(face, k);
        if (n > 0) nodecells[n].remove(face);
    }
}

bool FrontMesh::check_facing_cells(int node, const LVector& tags) {
    TraceScope trace("FrontMesh::check_facing_cells", ThreadIndex);
    // The three rotations of B. Faces match when B runs through the same nodes backwards,
    // whichever node it starts from: A = (1,2,3) pairs with (1,3,2) by the first row and with
    // (3,2,1) by the last.
    static constexpr int rot[3][3] = {{1, 2, 3}, {2, 3, 1}, {3, 1, 2}};
    bool removed = false;
    // Only triangle faces can face each other; a 2-D chain has none.
    bool again = nvert == 3 && node >= 1 && node <= nnodes;
    while (again) {
        again = false;
        const LVector& list = nodecells[node];
        for (int i = 1; i <= list.length && !again; ++i) {
            const int A = list[i];
            for (int j = i + 1; j <= list.length && !again; ++j) {
                const int B = list[j];
                for (const auto& r : rot) {
                    if (nodix(A, 1) != nodix(B, r[0]) || nodix(A, 2) != nodix(B, r[2]) ||
                        nodix(A, 3) != nodix(B, r[1])) {
                        continue;
                    }
                    // Both faces leave the lists before the test for empty ones, otherwise a node
                    // held only by this pair would still look used. Looping over the nodes of A is
                    // enough, as B has the same three.
                    remove_face_from_nodes(A);
                    remove_face_from_nodes(B);
                    cellflags[A] &= static_cast<uint16_t>(~CellFlags::LIVE);
                    cellflags[B] &= static_cast<uint16_t>(~CellFlags::LIVE);
                    deadcells += 2;
                    for (int k = 1; k <= 3; ++k) {
                        const int n = nodix(A, k);
                        if (nodecells[n].length == 0) {
                            nodeflags[n] &= static_cast<uint8_t>(~NodeFlags::LIVE);
                        }
                    }
                    for (int k = 1; k <= 3; ++k) naborize2(nodix(A, k));
                    // Faces beyond the end of tags count as untagged, so the pair is recorded with
                    // 0 for them.
                    const int ta = A <= tags.length ? tags[A] : 0;
                    const int tb = B <= tags.length ? tags[B] : 0;
                    facepairs.push_unique(ta, tb);
                    removed = true;
                    again = true;  // the list changed: scan it from its start
                    break;
                }
            }
        }
    }
    return removed;
}

void FrontMesh::merge_parents() {
    TraceScope trace("FrontMesh::merge_parents", ThreadIndex);
    for (int i = 1; i < nnodes; ++i) {
        if (!(nodeflags[i] & NodeFlags::LIVE)) continue;
        int j = 0;
        // The search stops at the first later node with the same parent, so each i takes in at
        // most one. With parents 7, 4, 7 node 3 is merged into node 1, and the lower number
        // survives.
        for (int k = i + 1; k <= nnodes && j == 0; ++k) {
            if (parent[k] == parent[i]) j = k;
        }
        if (j == 0) continue;
        LVector& jcells = nodecells[j];
        for (int k = 1; k <= jcells.length; ++k) {
            const int c = jcells[k];
            replace_node(c, j, i);
            nodecells[i].push_unique(c);
        }
        // Emptied only after the loop, which walks this very list while handing its faces to i.
        jcells.length = 0;
        nodeflags[j] &= static_cast<uint8_t>(~NodeFlags::LIVE);
        // Giving two sheets a common node can leave faces back to back on the same three nodes, so
        // such pairs are cancelled at once.
        check_facing_cells(i, facetag);
    }
}

int FrontMesh::build_chains(LVector2& node_chains, LVector2& face_chains) {
    TraceScope trace("FrontMesh::build_chains", ThreadIndex);
    node_chains.Resize(0, nnodes);
    face_chains.Resize(0, nnodes);
    BitVector seen;
    seen.create(nnodes, nnodes);
    LVector nabors;
    int live = 0;
    for (int i = 1; i <= nnodes; ++i) {
        if (!(nodeflags[i] & NodeFlags::LIVE) || seen.test(i)) continue;
        const int k = node_chains.count + 1;
        node_chains.Resize(k, nnodes);
        face_chains.Resize(k, nnodes);
        node_chains[k].length = 0;
        face_chains[k].length = 0;
        node_chains[k].push(i);
        bool more = true;
        while (more) {
            more = false;
            // The length is read again on each turn, so neighbours appended below are visited in
            // the same sweep. The outer loop ends after a sweep that finds no unseen node.
            for (int m = 1; m <= node_chains[k].length; ++m) {
                const int n = node_chains[k][m];
                if (seen.test(n)) continue;
                seen.set(n);
                more = true;
                // Neighbour lists may bring in nodes without the live mark; they stay in the chain
                // but are not counted. The stop request is polled once per 4096 live nodes.
                if (nodeflags[n] & NodeFlags::LIVE) {
                    if (++live % 4096 == 0) test_interrupt();
                }
                node_nabors(nabors, n);
                for (int q = 1; q <= nabors.length; ++q) node_chains[k].push_unique(nabors[q]);
                const LVector& cells = nodecells[n];
                for (int q = 1; q <= cells.length; ++q) face_chains[k].push_unique(cells[q]);
            }
        }
    }
    FILE* out = current_context()->out;
    // A node or face in two chains means the cell lists disagree.
    auto overlaps = [&](LVector2& chains, int range, const char* format, const char* message) {
        LVector owner;
        owner.create(range, range);
        owner.fill(0);
        bool bad = false;
        for (int k = 1; k <= chains.count; ++k) {
            for (int m = 1; m <= chains[k].length; ++m) {
                const int e = chains[k][m];
                if (e < 1 || e > range) continue;
                // The first chain to reach an entity keeps it, and each later chain holding it is
                // reported against that owner.
                if (owner[e] != 0 && owner[e] != k) {
                    if (out != nullptr) std::fprintf(out, format, e, owner[e], k);
                    bad = true;
                } else {
                    owner[e] = k;
                }
            }
        }
        // Raised once, after all conflicts have been written out. If the pause returns, the
        // remaining check still runs and the live count is still handed back.
        if (bad) pause_quit(message, 1);
    };
    overlaps(node_chains, nnodes, "NODE %d IS IN CHAINS %d AND %d\n", "NODESET OVERLAP!");
    overlaps(face_chains, ncells, "CELL %d IS IN CHAINS %d AND %d\n", "CELLSET OVERLAP!");
    return live;
}
