// Splitting of line cells and triangles: midpoint splits in 1-D and
// conforming longest-side bisection in 2-D.
#include "meshgen/CoreRefine.h"

#include <vector>

#include "mesh/CompMesh.h"
#include "mesh/CoreMesh.h"
#include "mesh/MeshDebugLink.h"
#include "mesh/MeshRefineLink.h"
#include "meshgen/RingFill.h"
#include "runtime/ErrorEntries.h"
#include "runtime/TraceStack.h"
#include "toolkit/PointAlgebra.h"

using namespace point_algebra;

namespace {

// Local node and side numbers run from 1 to 3 and wrap: next3 takes 1, 2, 3 to 2, 3, 1, and prev3
// takes them to 3, 1, 2.
inline int next3(int k) {
    return k % 3 + 1;
}
inline int prev3(int k) {
    return (k + 1) % 3 + 1;
}

/// The boundary id of a triangle's local side; 0 without side lists.
int side_bdid(const CoreMesh& mesh, int cell, int k) {
    if (!mesh.validsides) return 0;
    const int s = mesh.sidix(cell, k);
    // A side index of 0 or less means no side record, and it reads the same as an unmarked side,
    // so longest_side2 lets such a side be split even when boundary sides are barred.
    return s > 0 ? mesh.sbdid[s] : 0;
}

// Works on the straight chord between the two end nodes and leaves out any bulge, unlike the
// lengths in longest_side2. The root is never taken, so compare the result only with other
// squares.
double squared_side(const CoreMesh& mesh, int cell, int k) {
    int u, v;
    mesh.side_nodes2(cell, k, u, v);
    const DPoint3 d = sub(mesh.pos[u], mesh.pos[v]);
    return dot(d, d);
}

/// Restores the nesting depth whichever way the operation returns.
struct DepthGuard {
    CoreMesh& mesh;
    int32_t entry;
    // The initialiser list copies the old depth before the body increments it, so entry holds the
    // value from before this operation.
    explicit DepthGuard(CoreMesh& m) : mesh(m), entry(m.splitnest) { ++mesh.splitnest; }
    // Assigning the saved value, rather than decrementing, also undoes any imbalance left by
    // nested work.
    ~DepthGuard() { mesh.splitnest = entry; }
};

}  // namespace

// Splits the triangle (P, Q, R) into three around the existing node n. The old cell shrinks to (P,
// Q, n), c2 becomes (Q, R, n) and c3 becomes (R, P, n), so all three keep the turning sense of the
// original. Side records are not touched here.
void CoreRefine::star_split2(CoreMesh& mesh, int cell, int n) {
    TraceScope trace("CoreRefine::star_split2", mesh.ThreadIndex);
    const int P = mesh.nodix(cell, 1), Q = mesh.nodix(cell, 2), R = mesh.nodix(cell, 3);
    // Both outer neighbours must be read now, because the slots holding them are overwritten with
    // c2 and c3 below. The neighbour across (P, Q) stays in slot 3 of the old cell.
    const int across_qr = mesh.nabor(cell, 1), across_rp = mesh.nabor(cell, 2);
    const int region = mesh.cellreg[cell];
    const int c2 = mesh.new_cell(region);
    const int c3 = mesh.new_cell(region);
    mesh.cellmat[c2] = mesh.cellmat[c3] = mesh.cellmat[cell];
    mesh.set_nodix2(c2, Q, R, n);
    mesh.set_nodix2(c3, R, P, n);
    mesh.set_nodix2(cell, P, Q, n);
    // Local side k lies opposite local node k.
    mesh.nabor(cell, 1) = c2;  // (Q, n)
    mesh.nabor(cell, 2) = c3;  // (n, P)
    mesh.nabor(c2, 1) = c3;    // (R, n)
    mesh.nabor(c2, 2) = cell;  // (n, Q)
    mesh.nabor(c2, 3) = across_qr;
    mesh.nabor(c3, 1) = cell;  // (P, n)
    mesh.nabor(c3, 2) = c2;    // (n, R)
    mesh.nabor(c3, 3) = across_rp;
    // The outer cells still point back at the old cell, so they are redirected to whichever new
    // cell took over the shared side; 0 means there is nothing beyond.
    if (across_qr != 0) mesh.replace_nabor(across_qr, cell, c2);
    if (across_rp != 0) mesh.replace_nabor(across_rp, cell, c3);
    // P and Q stay corners of the old cell and each gain one new cell, while R leaves it and gains
    // both.
    mesh.new_nodecell(P, c3);
    mesh.new_nodecell(Q, c2);
    mesh.remove_nodecell(R, cell);
    mesh.new_nodecell(R, c2);
    mesh.new_nodecell(R, c3);
    mesh.nodecells[n].length = 0;
    mesh.new_nodecell(n, cell);
    mesh.new_nodecell(n, c2);
    mesh.new_nodecell(n, c3);
}

// Dispatches on the mesh dimension. In 2-D and 3-D it passes true for the last argument, which in
// 2-D lets boundary sides be split too. The 2-D result is the new node, or 0 if nothing was split.
int CoreRefine::split_cell(CoreMesh& mesh, int cell) {
    switch (mesh.dim) {
        case 1:
            return split_cell1(mesh, cell);
        case 2:
            return refine_cell2(mesh, cell, true);
        case 3:
            return subdivide3(mesh, cell, true);
        default:
            Exec_Error("BAD BASIS");
    }
}

// Halves the line cell (P, Q) at its midpoint n: a keeps (P, n) and the new cell h takes (n, Q).
// Returns n.
int CoreRefine::split_cell1(CoreMesh& mesh, int a) {
    TraceScope trace("CoreRefine::split_cell1", mesh.ThreadIndex);
    const int P = mesh.nodix(a, 1), Q = mesh.nodix(a, 2);
    const DPoint3 mid = scaled(add(mesh.pos[P], mesh.pos[Q]), 0.5);
    const int n = mesh.new_node(mid, mesh.cellreg[a]);
    mesh.nodekind[n] = static_cast<uint8_t>(EntityKind::Edge);
    mesh.split_begin(a);
    const int h = mesh.new_cell(mesh.cellreg[a]);
    mesh.cellmat[h] = mesh.cellmat[a];
    // Slot 1 lies opposite node P, so it holds the neighbour at the Q end. That neighbour now
    // belongs to h, while a keeps its neighbour at P in slot 2.
    const int beyond = mesh.nabor(a, 1);
    mesh.nabor(h, 1) = beyond;
    mesh.nabor(h, 2) = a;
    mesh.nabor(a, 1) = h;
    relink_outer(mesh, beyond, a, h);
    // Q is no longer a corner of a, so its cell list swaps a for h; the list of P needs no change.
    mesh.patch_nodecell(Q, a, h);
    mesh.nodecells[n].length = 0;
    mesh.new_nodecell(n, a);
    mesh.new_nodecell(n, h);
    mesh.set_nodix1(a, P, n);
    mesh.set_nodix1(h, n, Q);
    const auto joint = static_cast<uint8_t>(EntityKind::Joint);
    // The new node is an Edge and not a Joint, so each half can touch a joint only at its old end.
    // Hence a loses BOUNDING unless P is a joint, and h gains it if Q is one.
    if (mesh.nodekind[P] != joint) mesh.cellflags[a] &= static_cast<uint16_t>(~CellFlags::BOUNDING);
    if (mesh.nodekind[Q] == joint) mesh.cellflags[h] |= CellFlags::BOUNDING;
    if (mesh.validsides) {
        const int s = mesh.new_side(a, h);
        const int outer = mesh.sidix(a, 1);
        // The old side at Q moves to h, and the new side s at n takes its place in a. The outer
        // index must be read before that slot is overwritten.
        mesh.sidix(h, 1) = outer;
        if (outer > 0) mesh.fix_sidecell(outer, a, h);
        mesh.sidix(h, 2) = s;
        mesh.sidix(a, 1) = s;
    }
    mesh.split_node(a, h);
    return n;
}

// Returns the local side to split, or 0 if none is chosen. With any false, sides with a boundary
// id are passed over in the first choice. A positive b names a neighbour whose shared side is
// preferred when it is nearly the longest, so that two cells can agree on one cut.
int CoreRefine::longest_side2(CoreMesh& mesh, int a, int b, bool any) {
    const bool warped = (mesh.cellflags[a] & CellFlags::WARPED) && mesh.validsides &&
                        mesh.bulge.length >= mesh.nsides && mesh.nsides > 0;
    double len[4] = {0, 0, 0, 0};
    for (int k = 1; k <= 3; ++k) {
        int u, v;
        mesh.side_nodes2(a, k, u, v);
        const DPoint3 d = sub(mesh.pos[u], mesh.pos[v]);
        len[k] = dot(d, d);
        if (warped) {
            const int s = mesh.sidix(a, k);
            // A bulged side counts as longer than its chord: chord 3 with bulge 1 gives 9 + 1 =
            // 10.
            if (s > 0) len[k] += dot(mesh.bulge[s], mesh.bulge[s]);
        }
    }
    double longest = -1;
    int result = 0;
    for (int k = 1; k <= 3; ++k) {
        if (len[k] > longest) {
            // The maximum also covers barred sides, so the tests below measure against the true
            // longest side. The strict comparison makes the lower number win a tie when any is
            // set.
            longest = len[k];
            if (any || side_bdid(mesh, a, k) == 0) result = k;
        }
    }
    if (b > 0) {
        for (int k = 1; k <= 3; ++k) {
            // The lengths are squared, so 0.64 means 0.8 of the longest side. With a longest side
            // of 10, a shared side of 8.5 passes, since 72.25 exceeds 64, and one of 8 does not.
            if (mesh.nabor(a, k) == b && len[k] > 0.64 * longest &&
                (any || side_bdid(mesh, a, k) == 0))
                return k;
        }
        // The second pass also accepts b as a periodic neighbour, stored with a negative sign, and
        // no longer looks at the boundary id. The length limit still holds.
        for (int k = 1; k <= 3; ++k) {
            const int f = mesh.nabor(a, k);
            if ((f == b || f == -b) && len[k] > 0.64 * longest) result = k;
        }
    }
    return result;
}

// Splits a0 across its longest side, first splitting neighbours that would rather be cut
// elsewhere, so that each cut is shared by both cells and leaves no hanging node. Returns the node
// that split a0, or 0 if a0 could not be split.
int CoreRefine::refine_cell2(CoreMesh& mesh, int a0, bool any) {
    TraceScope trace("CoreRefine::refine_cell2", mesh.ThreadIndex);
    DepthGuard depth(mesh);
    // The neighbour-first chain on a work stack of its own: a long chain
    // cannot overflow the thread's stack. A frame whose neighbour split
    // nothing splits across the side it shares with that neighbour.
    struct Frame {
        int cell;
        bool child_failed;
    };
    std::vector<Frame> stack;
    stack.push_back({a0, false});
    int result = 0;
    // Only the outcome for a0, the bottom frame, becomes the result. Nodes made for neighbours are
    // dropped, and a failure is passed to the frame waiting above it in the chain.
    auto finish = [&](int node, bool split) {
        const int cell = stack.back().cell;
        stack.pop_back();
        if (stack.empty()) {
            result = node;
        } else if (!split) {
            stack.back().child_failed = true;
        }
        (void)cell;
    };
    while (!stack.empty()) {
        Frame& frame = stack.back();
        const int a = frame.cell;
        // A cell that is no longer live cannot be split, and its waiting frame is told so.
        if (!(mesh.cellflags[a] & CellFlags::LIVE)) {
            finish(0, false);
            continue;
        }
        const int e = longest_side2(mesh, a, 0, any);
        if (e == 0) {
            finish(0, false);
            continue;
        }
        const int d = mesh.nabor(a, e);
        // Here the cell is its own periodic image across this side, so it is left unsplit.
        if (d == -a) {
            finish(0, false);
            continue;
        }
        int c = 0;
        // With no ordinary neighbour (0 or a periodic image) there is nobody to agree with, and
        // after a failed neighbour there is no point in asking again.
        bool split_now = d <= 0 || frame.child_failed;
        if (!split_now) {
            // Passing a as the preferred neighbour lets d settle for the shared side when it is
            // over 0.8 of its longest, which ends many chains early.
            c = longest_side2(mesh, d, a, any);
            if (c > 0 && mesh.nabor(d, c) == a) split_now = true;
        }
        if (!split_now) {
            // The chain only goes on to strictly longer sides, so it ends:
            // a neighbour whose chosen side is not longer than the shared
            // one (possible when boundary sides are skipped), or one already
            // waiting in the chain, is split across the shared side.
            const double shared = squared_side(mesh, a, e);
            // For example, with a shared square of 9, a choice of 16 in d puts d on the stack,
            // while a choice of 9 or less cuts the shared side at once.
            if (c == 0 || squared_side(mesh, d, c) <= shared) split_now = true;
            for (const Frame& f : stack) {
                if (f.cell == d) split_now = true;
            }
        }
        if (!split_now) {
            // push_back may move the frames, so the frame reference must not be used after this;
            // the loop fetches it again.
            stack.push_back({d, false});
            continue;
        }
        // A forced split may go against the side d chose, so c is looked up afresh as the side of
        // d that faces a.
        if (d > 0) c = mesh.nabor_index(d, a);
        // The split list is cleared for each cut. A periodic cut then opens a second record for
        // the image, and fix_split2_periodic runs once both halves exist.
        mesh.splitlist.reset();
        const int n = split_cell2(mesh, a, e, d > 0 ? d : 0, d > 0 ? c : 0);
        if (d < 0) {
            const int image = -d;
            // The image cell still names -a as its neighbour, because the first split leaves the
            // slot across the cut side in a alone.
            const int side = mesh.nabor_index(image, -a);
            if (side > 0) {
                mesh.splitlist.open_record();
                split_cell2(mesh, image, side, 0, 0);
                mesh.fix_split2_periodic();
            }
        }
        finish(n, true);
        // The frame below restarts from the top: its longest side may have
        // changed.
        if (!stack.empty()) stack.back().child_failed = false;
    }
    return result;
}

// Cuts side ka of a, and side kb of b if b is positive, at a new node n. With a = (m, p1, p2) and
// b = (mb, p2, p1), the result is a = (m, p1, n), l = (m, n, p2), b = (mb, n, p1) and w = (mb, p2,
// n). The two sides must be the same edge seen from each cell. Returns n; bnew and anew receive w
// and l, with w = 0 if there is no b.
int CoreRefine::split_cell2(CoreMesh& mesh, int a, int ka, int b, int kb, int* bnew, int* anew) {
    TraceScope trace("CoreRefine::split_cell2", mesh.ThreadIndex);
    if (b < 1) b = 0;
    const int ka1 = next3(ka), ka2 = prev3(ka);
    const int kb1 = b > 0 ? next3(kb) : 0, kb2 = b > 0 ? prev3(kb) : 0;
    const int m = mesh.nodix(a, ka);
    const int p1 = mesh.nodix(a, ka1);
    const int p2 = mesh.nodix(a, ka2);
    const int mb = b > 0 ? mesh.nodix(b, kb) : 0;
    const int s = mesh.validsides ? mesh.sidix(a, ka) : 0;
    // This is settled before any flags change, because fix_bflag2 clears and rebuilds WARPED on a
    // before the bulge is divided below.
    const bool warped = (mesh.cellflags[a] & CellFlags::WARPED) && s > 0 && mesh.bulge.length >= s;

    const int l = mesh.new_cell(mesh.cellreg[a]);
    const int w = b > 0 ? mesh.new_cell(mesh.cellreg[b]) : 0;

    // The side's midpoint on the element geometry: the chord's midpoint
    // moved by the side's bulge.
    DPoint3 mid = scaled(add(mesh.pos[p1], mesh.pos[p2]), 0.5);
    if (warped) mid = add(mid, mesh.bulge[s]);
    const int n = mesh.new_node(mid, mesh.cellreg[a]);

    // The computational mesh loads the old cells before anything changes.
    if (mesh.meshclass == 1) {
        CompMesh& comp = static_cast<CompMesh&>(mesh);
        if (b > 0) {
            comp.load_element2(a, b, comp.elementlist);
        } else {
            comp.load_element1(a, comp.elementlist);
        }
    }

    // Without side lists these copied flags stay as they are; with them, fix_bflag2 works out
    // BOUNDING and WARPED again for each cell.
    const uint16_t carried =
        CellFlags::BOUNDING | CellFlags::WARPED | CellFlags::BC | CellFlags::JUMP;
    // Cell l: (m, n, p2) in a's numbering.
    mesh.nodix(l, ka) = m;
    mesh.nodix(l, ka1) = n;
    mesh.nodix(l, ka2) = p2;
    // The side (p2, m) passes from a to l, so its neighbour moves too and is told of the change.
    // It must be read before the slot of a is set to l.
    const int a_out1 = mesh.nabor(a, ka1);
    mesh.nabor(l, ka) = w;
    mesh.nabor(l, ka1) = a_out1;
    mesh.nabor(l, ka2) = a;
    relink_outer(mesh, a_out1, a, l);
    mesh.new_nodecell(m, l);
    // p1 stays with a and p2 goes to l, so only the list of p2 swaps cells, while m is a corner of
    // both halves.
    mesh.patch_nodecell(p2, a, l);
    mesh.cellmat[l] = mesh.cellmat[a];
    mesh.cellflags[l] |= mesh.cellflags[a] & carried;

    int b_out2 = 0;
    if (b > 0) {
        // Cell w: (mb, p2, n) in b's numbering.
        mesh.nodix(w, kb) = mb;
        mesh.nodix(w, kb1) = p2;
        mesh.nodix(w, kb2) = n;
        b_out2 = mesh.nabor(b, kb2);
        mesh.nabor(w, kb) = l;
        mesh.nabor(w, kb1) = b;
        mesh.nabor(w, kb2) = b_out2;
        relink_outer(mesh, b_out2, b, w);
        mesh.new_nodecell(mb, w);
        mesh.patch_nodecell(p2, b, w);
        mesh.cellmat[w] = mesh.cellmat[b];
        mesh.cellflags[w] |= mesh.cellflags[b] & carried;
    }

    // Done only now, after p2 has been handed to l. The neighbour across ka stays b, since a and b
    // still share the half (p1, n).
    mesh.nodix(a, ka2) = n;
    mesh.nabor(a, ka1) = l;
    mesh.nodecells[n].length = 0;
    mesh.new_nodecell(n, a);
    mesh.new_nodecell(n, l);
    if (b > 0) {
        mesh.nodix(b, kb1) = n;
        mesh.nabor(b, kb2) = w;
        mesh.new_nodecell(n, b);
        mesh.new_nodecell(n, w);
    }

    if (mesh.validsides) {
        const int i = mesh.new_side(a, l);
        // The old side s shrinks to (p1, n) and h is the other half (n, p2). Sides i and j are the
        // new cuts from n to m and to mb. On a border w is 0.
        const int h = mesh.new_side(l, w);
        const int j = b > 0 ? mesh.new_side(b, w) : 0;
        if (mesh.validsiderefs) {
            // Side s no longer reaches p2, so its reference node is set to n, an end it surely
            // still has.
            if (s > 0) mesh.srefnode[s] = n;
            mesh.srefnode[i] = n;
            mesh.srefnode[h] = n;
            if (j > 0) mesh.srefnode[j] = mb;
        }
        if (s > 0) {
            // Both halves lie on the same original side, so h takes over its kind, boundary id and
            // flags.
            mesh.sidekind[h] = mesh.sidekind[s];
            mesh.sbdid[h] = mesh.sbdid[s];
            mesh.sideflags[h] = mesh.sideflags[s];
        }
        const int a_side1 = mesh.sidix(a, ka1);
        mesh.sidix(l, ka) = h;
        mesh.sidix(l, ka1) = a_side1;
        mesh.sidix(l, ka2) = i;
        if (a_side1 > 0) mesh.fix_sidecell(a_side1, a, l);
        mesh.sidix(a, ka1) = i;
        if (b > 0) {
            const int b_side2 = mesh.sidix(b, kb2);
            mesh.sidix(w, kb) = h;
            mesh.sidix(w, kb1) = j;
            mesh.sidix(w, kb2) = b_side2;
            if (b_side2 > 0) mesh.fix_sidecell(b_side2, b, w);
            mesh.sidix(b, kb2) = j;
        }
        // The flags are derived from the cell's sides, so this must follow the updates of sidix
        // and sidekind above.
        fix_bflag2(mesh, a);
        fix_bflag2(mesh, l);
        if (b > 0) {
            fix_bflag2(mesh, b);
            fix_bflag2(mesh, w);
        }
        if (warped) {
            if (mesh.bulge.length < mesh.nsides) mesh.bulge.resize(mesh.nsides, mesh.sidemax);
            // Halving a parabolic arc quarters its height over the chord, so a bulge of 0.4 leaves
            // 0.1 on each half. The array is grown first because h was only just created.
            mesh.bulge[s] = scaled(mesh.bulge[s], 0.25);
            mesh.bulge[h] = mesh.bulge[s];
        }
        // A node placed on a marked side belongs to that boundary and takes its id.
        if (s > 0 && mesh.sbdid[s] != 0) {
            mesh.nodekind[n] = static_cast<uint8_t>(EntityKind::Edge);
            mesh.nbdid[n] = mesh.sbdid[s];
        }
    }
    if (mesh.usenodescale && mesh.nodescale.length >= n)
        mesh.nodescale[n] = 0.5 * (mesh.nodescale[p1] + mesh.nodescale[p2]);

    // Runs last, when nodes, neighbours and sides of all the cells already agree.
    mesh.fix_split2(a, ka, b, kb, w, l);
    if (bnew != nullptr) *bnew = w;
    if (anew != nullptr) *anew = l;
    return n;
}

// Splits the edge between nodes p and q and returns the new node. If the first and last common
// cells coincide, as on a border edge, or are not neighbours, it returns 0 and changes nothing.
int CoreRefine::split_between2(CoreMesh& mesh, int p, int q) {
    TraceScope trace("CoreRefine::split_between2", mesh.ThreadIndex);
    const int a = mesh.common_cell(p, q);
    const int b = mesh.last_common_cell(p, q);
    if (a <= 0 || b <= 0 || a == b) return 0;
    const int ka = mesh.nabor_index(a, b);
    const int kb = mesh.nabor_index(b, a);
    if (ka == 0 || kb == 0) return 0;
    return split_cell2(mesh, a, ka, b, kb);
}

// Rebuilds BOUNDING and WARPED from the sides of the cell. Both are cleared first, so a cell that
// has lost its boundary side loses the flags; WARPED is taken only from sides of kind Edge.
void CoreRefine::fix_bflag2(CoreMesh& mesh, int a) {
    mesh.cellflags[a] &= static_cast<uint16_t>(~(CellFlags::BOUNDING | CellFlags::WARPED));
    if (!mesh.validsides) return;
    for (int k = 1; k <= 3; ++k) {
        const int s = mesh.sidix(a, k);
        if (s <= 0 || mesh.sidekind[s] != static_cast<uint8_t>(EntityKind::Edge)) continue;
        mesh.cellflags[a] |= CellFlags::BOUNDING;
        if (mesh.sideflags[s] & SideFlags::WARPED) mesh.cellflags[a] |= CellFlags::WARPED;
    }
}

// Makes the cell beyond a side point at now instead of old. An outer of 0 means no cell, and a
// negative one is a periodic image, whose own side record must also change from -old to -now.
void CoreRefine::relink_outer(CoreMesh& mesh, int outer, int old, int now) {
    if (outer == 0) return;
    mesh.patch_nabor(outer, old, now);
    if (outer > 0 || !mesh.validsides) return;
    const int image = -outer;
    // The lookup uses -now, so it works only after patch_nabor has replaced the old entry.
    const int k = mesh.nabor_index(image, -now);
    const int t = k > 0 ? mesh.sidix(image, k) : 0;
    if (t > 0) mesh.fix_sidecell(t, -old, -now);
}

// Stores this class's functions in the link tables, through which other code can call them; it
// must run before any of these entries is used.
void CoreRefine::link() {
    MeshRefineLink& link = mesh_refine_link();
    link.refine_cell2 = &CoreRefine::refine_cell2;
    link.longest_leg3 = &CoreRefine::longest_leg3;
    link.fix_bflag3 = &CoreRefine::fix_bflag3;
    // The split stack and leg splits the 3-D repair splits corner cells with.
    link.push_splitnest = &CoreRefine::push_splitnest;
    link.pop_splitnest = &CoreRefine::pop_splitnest;
    link.leg_environment = &CoreRefine::leg_environment;
    link.split_cell3 = &CoreRefine::split_cell3;
    // The 3-D repair removes bad legs by re-meshing their rings.
    link.orient_leg_ring = &CoreRefine::orient_leg_ring;
    mesh_debug_link().node_ring = &CoreRefine::node_ring;
    // The fill table is built here, once, before any job thread needs it.
    RingFill::fill_table(3);
}
