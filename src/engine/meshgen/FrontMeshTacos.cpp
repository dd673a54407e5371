// Tacos: two front faces sharing a hinge edge are closed into one
// tetrahedron of the target by joining their apexes; the front edges
// lying across a taco's link are split first where asked.

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "containers/LDVector.h"
#include "host/Dialog.h"
#include "host/GlobalData.h"
#include "control/PDEData.h"
#include "mesh/CellEnvironment.h"
#include "mesh/CompMesh.h"
#include "mesh/MeshDebugLink.h"
#include "expr/MeshRunLink.h"
#include "meshgen/CoreRefine.h"
#include "meshgen/FrontMesh.h"
#include "runtime/ErrorEntries.h"
#include "runtime/ThreadContext.h"
#include "runtime/TraceStack.h"
#include "toolkit/PointAlgebra.h"
#include "toolkit/geom.h"

using namespace point_algebra;

namespace {

// Face numbers start at 1, so the 0 that stands for "no neighbour" fails the range test before
// cellflags is indexed, and callers can pass a neighbour entry straight in.
bool live_face(const FrontMesh& f, int face) {
    return face >= 1 && face <= f.ncells && (f.cellflags[face] & CellFlags::LIVE);
}

/// The live face whose nodes run (a, b, c) up to rotation; 0 when none.
int directed_face(const FrontMesh& f, int a, int b, int c) {
    // Node numbers start at 1, so an unset 0 ends here, before nodecells is indexed with it.
    if (a < 1 || b < 1 || c < 1) return 0;
    const LVector& cells = f.nodecells[a];
    for (int k = 1; k <= cells.length; ++k) {
        const int face = cells[k];
        if (!live_face(f, face) || f.node_index(face, c) == 0) continue;
        // The direction from a to b settles the orientation. A face stored as (7, 5, 9) is found
        // for (5, 9, 7) but not for (9, 5, 7), which is the same triangle seen from its other
        // side.
        if (f.directed_side_index(face, a, b) != 0) return face;
    }
    return 0;
}

/// The local side of a triangle between nodes x and y: the position of
/// its third node.
int side_between(const FrontMesh& f, int face, int x, int y) {
    // Side k of a triangle lies opposite its node k, so the first node that is neither x nor y
    // names the side. The face is assumed to hold both nodes: this is not checked, and the answer
    // means nothing otherwise.
    for (int k = 1; k <= 3; ++k) {
        const int n = f.nodix(face, k);
        if (n != x && n != y) return k;
    }
    return 0;
}

bool linkcheck_on() {
    return process_switches().debug_level(process_debug::LINKCHECK) > 0;
}

// Moves a front face's tag onto side k of a target cell. A face number of 0 is passed over, so a
// side with no front face behind it needs no test in the caller. The front's tag is cleared even
// when the target keeps no tags, since the face is used up either way.
void set_tag(CompMesh& target, int cell, int k, FrontMesh& front, int face) {
    if (face < 1 || face > front.facetag.length) return;
    if (target.usetags && cell <= target.sbdid_tags.I) {
        target.sbdid_tags(cell, k) = static_cast<uint16_t>(front.facetag[face]);
    }
    front.facetag[face] = 0;
}

// The mesh may be some other kind of CoreMesh; the cast then gives null and the answer is 0, the
// same as for a node outside the parent table.
int parent_of(const CoreMesh& mesh, int node) {
    const auto* front = dynamic_cast<const FrontMesh*>(&mesh);
    if (front == nullptr || node < 1 || node > front->parent.length) return 0;
    return front->parent[node];
}

double create_taco_entry(CoreMesh& mesh, TacoRecord& record, int A, int H1, int H2, int B) {
    auto* front = dynamic_cast<FrontMesh*>(&mesh);
    if (front == nullptr) Exec_Error("No Common Cell in create_taco");
    return front->create_taco(record, A, H1, H2, B);
}

}  // namespace

// Hands the two adapters above to the debug hooks, which take a plain CoreMesh and so reach the
// front through a cast.
void FrontMesh::link() {
    MeshDebugLink& debug = mesh_debug_link();
    debug.create_taco = create_taco_entry;
    debug.parent_node = parent_of;
}

void FrontMesh::file_node(int node) {
    if (!box_mode || boxes.nx == 0) return;
    if (box_keys.length < 3 * node) node_resize();
    // The box key is stored as three bytes, lowest first, at the node's own three 1-based places.
    // Key 70000 for node 5 goes in as 112, 17 and 1 at places 13, 14 and 15, since 112 + 17 * 256
    // + 65536 = 70000.
    const int key = boxes.insert(node, pos[node]);
    box_keys[3 * node - 2] = static_cast<uint8_t>(key & 0xff);
    box_keys[3 * node - 1] = static_cast<uint8_t>((key >> 8) & 0xff);
    box_keys[3 * node] = static_cast<uint8_t>((key >> 16) & 0xff);
}

// Fills a record from four node numbers instead of from the queue. The two faces must be (A, H1,
// H2) and (H2, H1, B): they run the hinge in opposite directions, as two neighbours of a
// consistently oriented front do.
double FrontMesh::create_taco(TacoRecord& record, int A, int H1, int H2, int B) {
    TraceScope trace("FrontMesh::create_taco", ThreadIndex);
    record = TacoRecord{};
    record.A = A;
    record.H1 = H1;
    record.H2 = H2;
    record.B = B;
    record.face1 = common_cell3(A, H1, H2);
    record.face2 = common_cell3(H2, H1, B);
    if (record.face1 == 0 || record.face2 == 0) Exec_Error("No Common Cell in create_taco");
    record.side1 = static_cast<uint8_t>(nabor_index(record.face1, record.face2));
    record.side2 = static_cast<uint8_t>(nabor_index(record.face2, record.face1));
    // The stored angle is taken only where the angle table already reaches the face and the two
    // faces really are neighbours; otherwise the record keeps its initial angle.
    if (record.side1 >= 1 && record.face1 <= taco_angle.I) {
        record.angle = taco_angle(record.face1, record.side1);
    }
    return record.angle;
}

// Recomputes the hinge angle and the permission flag on each side of F and writes both to the
// mirrored side of the neighbour as well. The planes of F and its neighbours must be current, so
// face_data has to run first on a face whose nodes have changed.
void FrontMesh::rebuild_tacos(int F) {
    if (!live_face(*this, F)) return;
    if (taco_ok.I < F || face_planes.length < F) cell_resize();
    for (int i = 1; i <= 3; ++i) {
        const int G = nabor(F, i);
        if (G < 1) {
            FILE* out = current_context() != nullptr ? current_context()->out : nullptr;
            if (out != nullptr) print_mesh(out, "Illegal Face Mesh (k2=0)", 0);
            Exec_Error("Illegal Face Mesh (k2=0)");
        }
        const int j = nabor_index(G, F);
        // The hinge runs from node i + 2 to node i + 1 of F, so that the
        // angle is measured through the unmeshed side.
        const DPoint3 axis = sub(pos[nodix(F, i % 3 + 1)], pos[nodix(F, (i + 1) % 3 + 1)]);
        const double angle = face_planes[F].dihedral(face_planes[G], axis);
        // Both limits are strict, so a taco exactly at the smallest or largest angle is refused.
        bool ok = angle < max_taco_angle && angle > min_taco_angle;
        // One pair of apex nodes can be barred from being joined; it is matched in either order
        // because the same hinge can be reached from either face.
        if (no_link_pair[0] != 0 && j >= 1) {
            const int a = nodix(F, i), b = nodix(G, j);
            if ((a == no_link_pair[0] && b == no_link_pair[1]) ||
                (a == no_link_pair[1] && b == no_link_pair[0])) {
                ok = false;
            }
        }
        taco_angle(F, i) = angle;
        taco_ok(F, i) = ok;
        // Entries go into the queue only once picking has begun. While taco_rows is -1 the next
        // pick will enter the rows itself, and queueing here too would only add duplicates.
        if (taco_rows >= 0) queue_taco(F, i);
        if (j >= 1) {
            taco_angle(G, j) = angle;
            taco_ok(G, j) = ok;
            if (taco_rows >= 0) queue_taco(G, j);
        }
        if (angle < 0) Exec_Error("Negative Taco Angle");
    }
}

namespace {

/// Heap order of the taco queue: a after b when its angle is larger, or
/// equal with a later face or side.
bool taco_after(double a_angle, int a_face, int a_side, double b_angle, int b_face, int b_side) {
    // Ties are broken by face and then side so that the order is total and the picks are
    // repeatable: of two entries at angle 0.5 on faces 9 and 3, face 3 comes out first.
    if (a_angle != b_angle) return a_angle > b_angle;
    if (a_face != b_face) return a_face > b_face;
    return a_side > b_side;
}

}  // namespace

// Adds a snapshot of one side to the heap. Nothing is removed when that side changes later;
// pick_taco recognises outdated snapshots and drops them. As the comparison means "comes after",
// the front of the heap is the smallest angle.
void FrontMesh::queue_taco(int face, int side) {
    // A scan from an angle of 1e300 takes no larger angle and no NaN.
    const double angle = taco_angle(face, side);
    if (!taco_ok(face, side) || !(angle < 1e300)) return;
    taco_queue.push_back({angle, face, side});
    std::push_heap(taco_queue.begin(), taco_queue.end(),
                   [](const TacoEntry& a, const TacoEntry& b) {
                       return taco_after(a.angle, a.face, a.side, b.angle, b.face, b.side);
                   });
}

void FrontMesh::build_tacos() {
    TraceScope trace("FrontMesh::build_tacos", ThreadIndex);
    // The next pick enters every row afresh.
    taco_rows = -1;
    taco_queue.clear();
    cell_resize();
    for (int F = 1; F <= ncells; ++F) {
        if (live_face(*this, F)) rebuild_tacos(F);
        if (F % 4096 == 0) {
            test_interrupt();
            if (pdedata != nullptr && *pdedata != nullptr) (*pdedata)->service();
        }
    }
}

// Returns the allowed taco with the smallest angle, or false when none is left. The entry found
// stays at the top of the heap, so the caller must clear its taco_ok flag or change its faces
// before picking again, or the same taco comes back for ever.
bool FrontMesh::pick_taco(TacoRecord& record) {
    record = TacoRecord{};
    double best = 1e300;
    int F = 0, side = 0;
    const int rows = std::min<int>(ncells, taco_ok.I);
    if (taco_rows < 0) {
        taco_queue.clear();
        taco_rows = 0;
    }
    // Rows beyond those entered (new faces, or rows again in use after the
    // flags shrank) are entered as they stand.
    taco_rows = std::min(taco_rows, rows);
    for (int f = taco_rows + 1; f <= rows; ++f) {
        if (!live_face(*this, f)) continue;
        for (int i = 1; i <= 3; ++i) queue_taco(f, i);
    }
    taco_rows = rows;
    const auto after = [](const TacoEntry& a, const TacoEntry& b) {
        return taco_after(a.angle, a.face, a.side, b.angle, b.face, b.side);
    };
    while (!taco_queue.empty()) {
        const TacoEntry& top = taco_queue.front();
        const int f = top.face, i = top.side;
        // A snapshot counts only if its face is live, its side is still allowed and the angle is
        // the very number that was queued. An edge rebuilt to another angle has been queued again
        // with the new value, so dropping the old entry loses nothing. Duplicates are harmless, as
        // clearing the flag makes them all fail here.
        if (f <= rows && live_face(*this, f) && taco_ok(f, i) && taco_angle(f, i) == top.angle) {
            best = taco_angle(f, i);
            F = f;
            side = i;
            break;
        }
        std::pop_heap(taco_queue.begin(), taco_queue.end(), after);
        taco_queue.pop_back();
    }
    if (F == 0) return false;
    record.angle = best;
    record.face1 = F;
    record.side1 = static_cast<uint8_t>(side);
    // The apex is the node opposite the hinge side and the hinge nodes follow it in face order.
    // For side 2 that gives A = node 2, H1 = node 3 and H2 = node 1, so (A, H1, H2) keeps the
    // face's orientation.
    record.A = nodix(F, side);
    record.H1 = nodix(F, side % 3 + 1);
    record.H2 = nodix(F, (side + 1) % 3 + 1);
    record.face2 = nabor(F, side);
    record.side2 = static_cast<uint8_t>(nabor_index(record.face2, F));
    record.B = record.side2 >= 1 ? nodix(record.face2, record.side2) : 0;
    return true;
}

// Decides whether the tetrahedron may be made without running into the rest of the front: first
// the two new faces are tested, then a slender ellipsoid (the spindle) round the link A-B is
// searched for other front edges.
bool FrontMesh::valid_taco(TacoRecord& r) {
    TraceScope trace("FrontMesh::valid_taco", ThreadIndex);
    if (box_mode && boxes.nx > 0) {
        boxes.gather(pos[r.A], true);
        boxes.gather(pos[r.B], false);
    }
    if (cut_cell(r.A, r.H2, r.B) || cut_cell(r.A, r.B, r.H1)) return false;
    const DPoint3 &A = pos[r.A], &B = pos[r.B];
    const double L = distance(A, B);
    // Written as a negation so that a NaN length is refused along with a zero one, before L is
    // used as a divisor.
    if (!(L > 0)) return false;
    if (face_planes.length < std::max(r.face1, r.face2)) cell_resize();
    // The smaller of the two apex-to-opposite-plane distances tells how thick the tetrahedron is,
    // and it limits the spindle's width, so that a flat taco is not refused over edges that a fat
    // one would have to avoid.
    const double u = std::fabs(DPlane::distance(face_planes[r.face2].plane, A));
    const double v = std::fabs(DPlane::distance(face_planes[r.face1].plane, B));
    const double w = std::min(u, v);
    // c is the spindle's approximate half width as a fraction of L, and f places its foci along
    // the link. With clearance 1 and w = 0.6 L, c is 0.3 and f about 0.1, so the foci sit a tenth
    // of the way in from each end. With w = 0, f falls just below 0, the foci lie more than 0.999
    // L apart, and no point can pass the test below. The max keeps the root real when c exceeds
    // one half.
    const double c = std::min(L, w) * (0.5 * clearance) / L;
    const double f = 0.5 - std::sqrt(std::max(0.0, 0.25001 - c * c));
    const DPoint3 E1 = add(scaled(A, 1 - f), scaled(B, f));
    const DPoint3 E2 = add(scaled(A, f), scaled(B, 1 - f));
    const int parents[4] = {parent[r.A], parent[r.H1], parent[r.H2], parent[r.B]};
    if (check_face_links && target != nullptr) {
        LVector nodes;
        for (const int p : parents) nodes.push(p);
        if (target->common_boundary(nodes) >= 1) return false;
    }
    // Nodes are compared by their target parents, not by front numbers, because pinchout clones
    // front nodes: a clone of one of the four corners sits at the same place and must not count as
    // an obstacle.
    auto foreign = [&](int node) {
        const int p = parent[node];
        return p != parents[0] && p != parents[1] && p != parents[2] && p != parents[3];
    };
    // No front edge may come into the spindle round the link. The spindle
    // lies inside the ball of radius L/2 about the link's middle (each of
    // its points is nearer the middle than half its two focal distances), so
    // an edge whose box misses that ball's box, widened for rounding, has
    // no point in it and needs no closest-point search.
    const DPoint3 mid{0.5 * (A.x + B.x), 0.5 * (A.y + B.y), 0.5 * (A.z + B.z)};
    const double reach =
        0.5 * L + 1e-12 * (L + std::fabs(mid.x) + std::fabs(mid.y) + std::fabs(mid.z));
    auto misses = [&](const DPoint3& p, const DPoint3& q) {
        return std::min(p.x, q.x) > mid.x + reach || std::max(p.x, q.x) < mid.x - reach ||
               std::min(p.y, q.y) > mid.y + reach || std::max(p.y, q.y) < mid.y - reach ||
               std::min(p.z, q.z) > mid.z + reach || std::max(p.z, q.z) < mid.z - reach;
    };
    for (int b = 1; b <= boxes.gathered.length; ++b) {
        const LVector* box = boxes.gathered[b];
        if (box == nullptr) continue;
        for (int i = 1; i <= box->length; ++i) {
            const int P = (*box)[i];
            if (P < 1 || P > nnodes || !(nodeflags[P] & NodeFlags::LIVE) || !foreign(P)) continue;
            if (P > nearset.count) continue;
            const LVector& nabors = nearset[P];
            for (int k = 1; k <= nabors.length; ++k) {
                const int Q = nabors[k];
                if (Q <= P || !foreign(Q)) continue;
                if (misses(pos[P], pos[Q])) continue;
                DPoint3 X, Y;
                const double delta = geom::segment_segment_closest3(X, pos[P], pos[Q], Y, A, B);
                // A point is inside the spindle when its distances to the two foci add up to less
                // than 0.999 L. With the foci inside the link, A and B themselves give a sum of L
                // and so stay just outside.
                if (delta < L && distance(X, E1) + distance(X, E2) < 0.999 * L) return false;
            }
        }
    }
    return true;
}

// Side k of the new cell lies opposite its k-th node. Side 1, opposite A, is therefore face2 and
// side 4, opposite B, is face1; side 3, opposite H2, meets n and side 2, opposite H1, meets o.
// Either of n and o may be 0.
int FrontMesh::emit_taco_cell(const TacoRecord& r, int n, int o) {
    const int cell =
        target->make_cell3(parent[r.A], parent[r.H1], parent[r.H2], parent[r.B], region);
    set_tag(*target, cell, 1, *this, r.face2);
    set_tag(*target, cell, 4, *this, r.face1);
    set_tag(*target, cell, 3, *this, n);
    set_tag(*target, cell, 2, *this, o);
    return cell;
}

// Tries to close one taco and returns 1 when the front has changed, 0 when the taco is refused.
// All the refusal tests come before the first change to the front or the target, so a refused taco
// leaves both as they were.
int FrontMesh::link_taco(TacoRecord& r, const LDVector& border, BoxGrid& border_boxes,
                         Evaluator& evaluator, bool split) {
    TraceScope trace("FrontMesh::link_taco", ThreadIndex);
    // A record with only its four nodes filled in is accepted; the faces are then looked up here.
    if (r.face1 == 0) {
        r.face1 = common_cell3(r.A, r.H1, r.H2);
        r.face2 = common_cell3(r.H1, r.B, r.H2);
        if (r.face1 == 0 || r.face2 == 0) Exec_Error("Bad Link Cells");
    }
    const int A = r.A, H1 = r.H1, H2 = r.H2, B = r.B;
    if (nearset.count < nnodes) node_resize();
    const bool joined = nearset[A].find(B) != 0;
    // Two nodes for which the target reports a common face may be linked only along an edge the
    // front already has.
    if (check_face_links && target != nullptr &&
        target->common_face_of_pair(parent[A], parent[B]) > 0 && !joined) {
        return 0;
    }
    const double L = distance(pos[A], pos[B]);
    const DPoint3 M{0.5 * (pos[A].x + pos[B].x), 0.5 * (pos[A].y + pos[B].y),
                    0.5 * (pos[A].z + pos[B].z)};
    const double e = target_spacing(M, border, border_boxes, evaluator);
    // The finest spacing in play decides about the split further down: the one wanted at the
    // link's middle, or the scale at either end where the target holds one.
    double s = e;
    if (target != nullptr && target->nodescale.length >= std::max(parent[A], parent[B])) {
        s = std::min({s, target->nodescale[parent[A]], target->nodescale[parent[B]]});
    }
    // The front edges at the hinge must miss the two new faces.
    auto edges_miss = [&](int from, int other, const DTriangle3& tri_in) {
        DTriangle3 tri = tri_in;
        const LVector& nabors = nearset[from];
        for (int k = 1; k <= nabors.length; ++k) {
            const int Q = nabors[k];
            // Edges to the other three corners belong to the tetrahedron itself and are no
            // obstacle.
            if (Q == A || Q == B || Q == other) continue;
            DPoint3 d = sub(pos[Q], pos[from]);
            const double len = length(d);
            if (len <= 0) continue;
            d = scaled(d, 1 / len);
            const double limit = 100 * e;
            // The ray reaches 100 spacings whatever the edge's own length, so an edge that merely
            // points at the new face from the hinge blocks the link too, even if it ends short of
            // the face.
            if (tri.ray_hit(pos[from], d, true, limit, 0.1) < limit) return false;
        }
        return true;
    };
    if (!edges_miss(H1, H2, DTriangle3(pos[A], pos[H2], pos[B])) ||
        !edges_miss(H2, H1, DTriangle3(pos[A], pos[B], pos[H1]))) {
        return 0;
    }
    if (!valid_taco(r)) return 0;
    // N and O are front faces already lying where the tetrahedron's two new sides will be, turned
    // the other way from what close_taco gives face1 and face2. They are looked up before the
    // front is changed, while face1 and face2 still hold their old nodes.
    int N = directed_face(*this, A, B, H1);
    int O = directed_face(*this, A, H2, B);
    // A and B are already joined by a front edge but neither new side has a front face waiting.
    // Closing normally would put four faces on that one edge, so pinchout separates the front
    // there instead.
    if (joined && O == 0 && N == 0) return pinchout(r) ? 1 : 0;

    close_taco(r, A, H1, H2, B, N, O);
    const int f1 = r.face1, f2 = r.face2;
    // On the first turn the second face's plane is still the old one. The second turn measures
    // their shared edge again with both planes fresh and overwrites both sides, so the order of
    // the two calls inside the loop matters.
    for (const int f : {f1, f2}) {
        face_data(f);
        rebuild_tacos(f);
    }
    for (const int n : {A, H1, H2, B}) rebuild_vertex(n);

    // A link much longer than the spacing is split at once: with s = 1 a link of length 2 is split
    // and one of 1.7 is kept. The split needs both faces alive and still neighbours, which closing
    // against N or O may have undone.
    if (split && L > 1.8 * s && live_face(*this, f1) && live_face(*this, f2) &&
        nabor_index(f1, f2) != 0 && target != nullptr) {
        CellEnvironment& env = CoreRefine::push_splitnest(*target, 0);
        // After close_taco face1 is (A, H1, B) and face2 is (A, B, H2), so the sides opposite H1
        // and H2 are the two views of the edge A-B.
        const int k1 = node_index(f1, H1), k2 = node_index(f2, H2);
        const int X = CoreRefine::split_cell2(*this, f1, k1, f2, k2);
        node_resize();
        if (nodescale.length < X) nodescale.resize(nnodes, std::max(nodemax, nnodes));
        nodescale[X] = target_spacing(pos[X], border, border_boxes, evaluator);
        file_node(X);
        cell_resize();
        target->renabor_node3(parent[A]);
        target->renabor_node3(parent[B]);
        // The same edge is split in the target, and the node made there becomes the parent of the
        // front's new node; this keeps front and target matched node for node along the link.
        parent[X] = CoreRefine::split_leg_ring3(*target, parent[A], parent[B], env);
        const LVector& around = nodecells[X];
        for (int k = 1; k <= around.length; ++k) {
            face_data(around[k]);
            rebuild_tacos(around[k]);
        }
        for (const int n : {X, A, H1, H2, B}) rebuild_vertex(n);
        CoreRefine::pop_splitnest(*target);
    }
    if (linkcheck_on()) link_check("TACO", H2);
    return 1;
}

// Makes the tetrahedron when A-B is already a front edge with faces P1 and P2, and cuts the front
// apart along that edge. Face2 and P1 go with clones of A and B, while face1 and P2 keep the
// originals, so each piece again has two faces on its edge.
bool FrontMesh::pinchout(TacoRecord& r) {
    TraceScope trace("FrontMesh::pinchout", ThreadIndex);
    const int A = r.A, H1 = r.H1, H2 = r.H2, B = r.B;
    LVector shared;
    if (common_cells(shared, B, A) == 0) return false;
    int P1 = shared[1], P2 = shared.length >= 2 ? shared[2] : 0;
    // P1 must be the face running from A to B, as it is the one that will adjoin face2. If neither
    // face does, the routine gives up before anything has been changed.
    if (directed_side_index(P1, A, B) == 0) {
        if (P2 != 0 && directed_side_index(P2, A, B) != 0) {
            std::swap(P1, P2);
        } else {
            Dialog::askok(nullptr, "ERROR", "CAN'T MATCH PRIOR CELLS");
            return false;
        }
    }
    const int f1 = r.face1, f2 = r.face2;
    if (f1 == 0 || f2 == 0) Exec_Error("No Common Cell");
    const int cell = target->make_cell3(parent[A], parent[H1], parent[H2], parent[B], region);
    set_tag(*target, cell, 4, *this, f1);
    set_tag(*target, cell, 1, *this, f2);

    // Clones of B and A carry the piece of the front behind face 2.
    auto clone = [&](int n) {
        const int c = new_node(pos[n], nbdid[n]);
        nodekind[c] = static_cast<uint8_t>(EntityKind::Interior);
        node_resize();
        // The clone shares its original's parent, so the front gains a node while the target does
        // not.
        parent[c] = parent[n];
        if (nodescale.length >= n) {
            if (nodescale.length < c) nodescale.resize(nnodes, std::max(nodemax, nnodes));
            nodescale[c] = nodescale[n];
        }
        file_node(c);
        return c;
    };
    const int Bc = clone(B), Ac = clone(A);
    // The outer neighbours that change hands are read before any node is replaced, because
    // side_between finds a side by its present nodes.
    const int O1 = nabor(f1, side_between(*this, f1, A, H1));
    const int O2 = nabor(f2, side_between(*this, f2, H2, B));

    // Face2 (H2, H1, B) becomes (Ac, H1, Bc) and face1 (A, H1, H2) becomes (A, B, H2). The
    // node-to-face lists are changed in step with them.
    replace_node(f2, H2, Ac);
    replace_node(f2, B, Bc);
    remove_nodecell(H2, f2);
    remove_nodecell(B, f2);
    new_nodecell(Ac, f2);
    new_nodecell(Bc, f2);
    replace_node(f1, H1, B);
    remove_nodecell(H1, f1);
    new_nodecell(B, f1);

    // Each face keeps one old neighbour, across H1-Bc for face2 and across H2-A for face1, and
    // takes over the other's: O1 passes to face2 and O2 to face1. P1 and P2 cease to be neighbours
    // of each other.
    nabor(f2, side_between(*this, f2, Ac, H1)) = O1;
    if (O1 > 0) replace_nabor(O1, f1, f2);
    nabor(f2, side_between(*this, f2, Bc, Ac)) = P1;
    nabor(P1, side_between(*this, P1, A, B)) = f2;
    nabor(f1, side_between(*this, f1, B, H2)) = O2;
    if (O2 > 0) replace_nabor(O2, f2, f1);
    nabor(f1, side_between(*this, f1, A, B)) = P2;
    if (P2 > 0) replace_nabor(P2, P1, f1);

    touched.length = 0;
    // The renaming walks across neighbour links, so it must come after the rewiring above; with P1
    // and P2 still linked it would run on into the piece that keeps A and B.
    propagate_renode(f2, B, Bc);
    propagate_renode(f2, A, Ac);

    if (f1 <= facetag.length) facetag[f1] = 0;
    if (f2 <= facetag.length) facetag[f2] = 0;
    const int apex = nodix(P1, side_between(*this, P1, A, B));
    for (const int n : {H2, H1, B, A, Bc, Ac, apex}) naborize2(n);
    check_facing_cells(H2, facetag);
    for (const int f : {f1, f2, P1}) {
        face_data(f);
        rebuild_tacos(f);
    }
    for (int k = 1; k <= touched.length; ++k) rebuild_vertex(touched[k]);
    if (linkcheck_on()) link_check("PINCHOUT", H2);
    return true;
}

// Renames a node through the fan of faces reachable from F. A face already renamed no longer holds
// old_node and is not entered again, which ends the recursion. The nodes of the faces visited
// gather in touched, which the caller empties first.
void FrontMesh::propagate_renode(int F, int old_node, int new_node) {
    for (int k = 1; k <= 3; ++k) {
        touched.push_unique(nodix(F, k));
        const int G = nabor(F, k);
        if (G < 1 || node_index(G, old_node) == 0) continue;
        replace_node(G, old_node, new_node);
        remove_nodecell(old_node, G);
        new_nodecell(new_node, G);
        propagate_renode(G, old_node, new_node);
    }
}

// Turns the two old faces into the two new ones in place: the shared edge H1-H2 gives way to A-B.
// The cell is made first, while the tags of face1, face2, n and o can still be handed to its
// sides.
void FrontMesh::close_taco(const TacoRecord& r, int A, int H1, int H2, int B, int n, int o) {
    emit_taco_cell(r, n, o);
    const int f1 = r.face1, f2 = r.face2;
    set_nodix2(f1, A, H1, B);
    set_nodix2(f2, A, B, H2);
    new_nodecell(A, f2);
    new_nodecell(B, f1);
    remove_nodecell(H2, f1);
    remove_nodecell(H1, f2);
    // Each edge of the two rewritten faces has A or B as an end, so rebuilding the neighbours
    // round these two nodes covers all the links that changed.
    naborize2(A);
    naborize2(B);
    check_facing_cells(A, facetag);
}

// Closes a named taco without the tests of link_taco for angle, clearance or crossing edges; the
// caller answers for these. It returns 0 only when pinchout declines, and it leaves the taco
// angles as they were.
int FrontMesh::simple_taco(int A, int H1, int H2, int B) {
    TraceScope trace("FrontMesh::simple_taco", ThreadIndex);
    TacoRecord r;
    create_taco(r, A, H1, H2, B);
    if (nearset.count < nnodes) node_resize();
    // The test for an existing A-B edge reads this list, so it is refilled first.
    node_nabors(nearset[A], A);
    const int N = directed_face(*this, A, B, H1);
    const int O = directed_face(*this, A, H2, B);
    if (nearset[A].find(B) != 0 && N == 0 && O == 0) return pinchout(r) ? 1 : 0;
    close_taco(r, A, H1, H2, B, N, O);
    const int f1 = r.face1, f2 = r.face2;
    face_data(f1);
    face_data(f2);
    for (const int n : {A, H1, H2, B}) rebuild_vertex(n);
    return 1;
}

int FrontMesh::do_tacos(const LDVector& border, BoxGrid& border_boxes, Evaluator& evaluator,
                        bool split) {
    TraceScope trace("FrontMesh::do_tacos", ThreadIndex);
    MeshTimingClock clock;
    node_resize();
    cell_resize();
    build_tacos();
    for (int n = 1; n <= nnodes; ++n) rebuild_vertex(n);
    clock.line("BUILD_TACOS TIME %d MS\n");
    int count = 0, attempts = 0;
    TacoRecord r;
    while (pick_taco(r)) {
        if (!(r.angle < max_taco_angle)) {
            taco_ok(r.face1, r.side1) = 0;
            continue;
        }
        const int face1 = r.face1, side1 = r.side1;
        // Every pass must either change the faces or clear the flag, because pick_taco leaves its
        // choice in the queue. A refused taco can return later if closing a neighbour makes
        // rebuild_tacos set its flag again.
        if (link_taco(r, border, border_boxes, evaluator, split) != 0) {
            ++count;
        } else if (face1 <= taco_ok.I) {
            // Only this entry: the mirrored one is tried as a taco of its own.
            taco_ok(face1, side1) = 0;
        }
        if (++attempts % 256 == 0) test_interrupt();
    }
    clock.line("LINK_TACO TIME = %d MS\n");
    return count;
}

// Finds the front edge whose middle is nearest the middle of the link A-B and splits it if the two
// all but cross there. Returns the new front node, or 0 when nothing was split.
int FrontMesh::split_crossing_edge(TacoRecord& r) {
    TraceScope trace("FrontMesh::FrontMesh", ThreadIndex);
    const int A = r.A, B = r.B;
    const double L = distance(pos[A], pos[B]);
    const DPoint3 M{0.5 * (pos[A].x + pos[B].x), 0.5 * (pos[A].y + pos[B].y),
                    0.5 * (pos[A].z + pos[B].z)};
    int S1 = 0, S2 = 0;
    double best = 1e300;
    for (int F = 1; F <= ncells; ++F) {
        if (!live_face(*this, F) || F == r.face1 || F == r.face2) continue;
        for (int k = 1; k <= 3; ++k) {
            // An edge shared by two faces is taken from the higher-numbered one, so it is not
            // measured twice.
            if (nabor(F, k) >= F) continue;
            const int u = nodix(F, k % 3 + 1), v = nodix(F, (k + 1) % 3 + 1);
            if (u == A || u == B || v == A || v == B) continue;
            const DPoint3 mid{0.5 * (pos[u].x + pos[v].x), 0.5 * (pos[u].y + pos[v].y),
                              0.5 * (pos[u].z + pos[v].z)};
            const DPoint3 d = sub(mid, M);
            if (dot(d, d) < best) {
                best = dot(d, d);
                S1 = u;
                S2 = v;
            }
        }
    }
    if (S1 == 0 || target == nullptr) return 0;
    if (target->common_face_of_pair(parent[S1], parent[S2]) > 0) return 0;
    // best is a squared distance, hence the root. The middles must be closer than a tenth of the
    // shorter of the two lengths: for a link of 2 and an edge of 1 that means closer than 0.1.
    // Only the nearest edge is considered; there is no second choice.
    if (!(std::sqrt(best) < 0.1 * std::min(L, distance(pos[S1], pos[S2])))) return 0;
    CellEnvironment& env = CoreRefine::push_splitnest(*target, 0);
    const int X = CoreRefine::split_between2(*this, S1, S2);
    if (X == 0) {
        // The split nest pushed above has to be popped on this early way out as well as at the
        // end.
        CoreRefine::pop_splitnest(*target);
        return 0;
    }
    node_resize();
    if (nodescale.length < X) nodescale.resize(nnodes, std::max(nodemax, nnodes));
    nodescale[X] = target->boxed_bspace_feature(pos[X], region_border(), region_boxes(),
                                                spacing_features, work_area());
    file_node(X);
    LVector work;
    target->resolve_node_nabors3(parent[S1], work);
    target->resolve_node_nabors3(parent[S2], work);
    // An edge of the shell that no tetrahedron holds yet has no target leg
    // to split: its new node is a new target node.
    if (target->common_cell(parent[S1], parent[S2]) == 0) {
        const int p = parent[S1], q = parent[S2];
        const int n = target->new_node(pos[X], region);
        if (target->usenodescale) target->nodescale[n] = nodescale[X];
        // Between two shell nodes it stays on the shell, where no interior
        // smoothing moves it: on their edge or face when they share it, else
        // on the face of whichever lies inside a face.
        if (target->nodekind[p] != 0 && target->nodekind[q] != 0) {
            const auto face = static_cast<uint8_t>(EntityKind::Face);
            const bool same =
                target->nodekind[p] == target->nodekind[q] && target->nbdid[p] == target->nbdid[q];
            const int from = same || target->nodekind[p] == face ? p : q;
            target->nodekind[n] = same ? target->nodekind[p] : face;
            target->nbdid[n] = target->nbdid[from];
        }
        parent[X] = n;
    } else {
        parent[X] = CoreRefine::split_leg_ring3(*target, parent[S1], parent[S2], env);
    }
    cell_resize();
    const LVector& around = nodecells[X];
    for (int k = 1; k <= around.length; ++k) {
        face_data(around[k]);
        rebuild_tacos(around[k]);
    }
    // The list of the new node has to be filled before the loop that reads it.
    node_nabors(nearset[X], X);
    for (int k = 1; k <= nearset[X].length; ++k) rebuild_vertex(nearset[X][k]);
    CoreRefine::pop_splitnest(*target);
    return X;
}

int FrontMesh::split_crossing_edge_by_nodes(int A, int H1, int H2, int B) {
    TacoRecord r;
    create_taco(r, A, H1, H2, B);
    return split_crossing_edge(r);
}

// A taco wider than the limit will not be closed, so no edge is split on its account.
bool FrontMesh::chop_taco(TacoRecord& r) {
    if (r.angle > max_taco_angle) return false;
    return split_crossing_edge(r) > 0;
}

// Goes through the allowed tacos from the smallest angle up, splitting edges that lie across their
// links, and returns the number of splits. No taco is closed here.
int FrontMesh::chopup() {
    TraceScope trace("FrontMesh::chopup", ThreadIndex);
    MeshTimingClock clock;
    node_resize();
    cell_resize();
    build_tacos();
    int sum = 0, iteration = 0;
    TacoRecord r;
    while (pick_taco(r)) {
        if (iteration++ % 4096 == 0 && pdedata != nullptr && *pdedata != nullptr) {
            (*pdedata)->service();
        }
        const int face1 = r.face1, side1 = r.side1;
        if (chop_taco(r)) ++sum;
        // The flag is cleared whether or not an edge was split, so each pass uses up its pick and
        // the loop moves on; faces rebuilt by a split are queued by rebuild_tacos and get their
        // own turn.
        if (face1 <= taco_ok.I) taco_ok(face1, side1) = 0;
    }
    clock.line("CHOPUP TIME = %d MS\n");
    return sum;
}
