// Splitting of tetrahedra at the midpoint of a leg, every cell around the
// leg at once, and the mesh's stack of cell environments.
#include <array>
#include <cstdio>
#include <utility>
#include <vector>

#include "host/GlobalData.h"
#include "domain/Domain.h"
#include "domain/Edge.h"
#include "domain/Face.h"
#include "mesh/BasisTable.h"
#include "mesh/CompMesh.h"
#include "mesh/CoreMesh.h"
#include "meshgen/CoreRefine.h"
#include "runtime/ErrorEntries.h"
#include "runtime/ThreadContext.h"
#include "runtime/TraceStack.h"
#include "toolkit/PointAlgebra.h"

using namespace point_algebra;

namespace {

/// Local tetrahedron leg (1..6) joining local nodes i and j; 0 for none.
int local_leg(int i, int j) {
    for (int k = 1; k <= 6; ++k) {
        const int a = MeshLocal::tet_leg[k][0], b = MeshLocal::tet_leg[k][1];
        if ((a == i && b == j) || (a == j && b == i)) return k;
    }
    // Equal or out-of-range local nodes match no table row and also end here, so 0 covers bad
    // input as well as a miss.
    return 0;
}

/// Parity of a permutation of (1, 2, 3, 4): true when even.
bool even_permutation(const int o[4]) {
    // Each pair standing in the wrong order counts once. (1,3,2,4) has one such pair and is odd;
    // (1,3,4,2) has two and is even.
    int inversions = 0;
    for (int i = 0; i < 4; ++i) {
        for (int j = i + 1; j < 4; ++j) {
            if (o[i] > o[j]) ++inversions;
        }
    }
    return inversions % 2 == 0;
}

/// The positive orientation of a tetrahedron that starts with local nodes
/// ip, iq: out[1..4] = (ip, iq, iZ, iY).
void orient_cell(int ip, int iq, int out[5]) {
    // The two remaining local nodes are collected in rising order. `rest` has room for exactly
    // two, so ip and iq must be different numbers from 1 to 4.
    int rest[2], n = 0;
    for (int k = 1; k <= 4; ++k) {
        if (k != ip && k != iq) rest[n++] = k;
    }
    int o[4] = {ip, iq, rest[0], rest[1]};
    // Swapping the last two nodes flips the parity and so restores the cell's own handedness. For
    // ip=1, iq=3 the trial order (1,3,2,4) is odd and becomes (1,3,4,2), which makes Z local node
    // 4 and Y local node 2.
    if (!even_permutation(o)) std::swap(o[2], o[3]);
    for (int k = 0; k < 4; ++k) out[k + 1] = o[k];
}

// Length of local leg k, with its global end nodes handed back in leg-table order. It is the
// straight distance, plus the length of the bulge vector when the leg is WARPED and the bulge
// array reaches that leg.
double leg_measure(CoreMesh& mesh, int cell, int k, int& a, int& b) {
    a = mesh.nodix(cell, MeshLocal::tet_leg[k][0]);
    b = mesh.nodix(cell, MeshLocal::tet_leg[k][1]);
    double len = distance(mesh.pos[a], mesh.pos[b]);
    if (mesh.validlegs) {
        const int leg = mesh.legix(cell, k);
        if (leg > 0 && (mesh.legflags[leg] & LegFlags::WARPED) && mesh.bulge.length >= leg)
            len += length(mesh.bulge[leg]);
    }
    return len;
}

}  // namespace

CellEnvironment& CoreRefine::push_splitnest(CoreMesh& mesh, int axisleg) {
    if (mesh.splitnest >= CoreMesh::splitstack_size) {
        FILE* out = current_context() != nullptr ? current_context()->out : nullptr;
        if (out != nullptr) {
            std::fprintf(out, "splitnest=%d splitstack=%p NESTLIMIT=%d\n", mesh.splitnest,
                         static_cast<void*>(mesh.splitstack), CoreMesh::splitstack_size);
        }
        Exec_Error("SplitNest Overflow");
    }
    // The reference points into the mesh's own stack, so it holds good for the caller only while
    // its level stays pushed; after a pop the next push empties and reuses the same slot.
    CellEnvironment& env = mesh.splitstack[mesh.splitnest];
    ++mesh.splitnest;
    env.construct();
    env.axisleg = axisleg;
    return env;
}

void CoreRefine::pop_splitnest(CoreMesh& mesh) {
    // An extra pop on an empty stack does nothing, so the count cannot go below zero.
    if (mesh.splitnest > 0) --mesh.splitnest;
}

int CoreRefine::leg_environment(CoreMesh& mesh, int p, int q, CellEnvironment& env) {
    TraceScope trace("CoreRefine::leg_environment", mesh.ThreadIndex);
    // These four lists run in parallel: position i in each describes the same cell. `lcells` is
    // left alone here and is rebuilt by `split_cell3`.
    env.kcells.length = 0;
    env.llegs.length = 0;
    env.leftnab.length = 0;
    env.rightnab.length = 0;
    LVector cells;
    if (mesh.common_cells(cells, p, q) == 0) return -1;
    const int n = cells.length;
    // Per cell: the local leg and the two faces through it; the right face
    // lies opposite Z and the left opposite Y of the orientation (p, q, Z, Y),
    // so that going right from cell to cell runs round the leg one way.
    std::vector<int> leg(n + 1), left(n + 1), right(n + 1), lpos(n + 1), rpos(n + 1);
    for (int i = 1; i <= n; ++i) {
        const int c = cells[i];
        const int ip = mesh.node_index(c, p), iq = mesh.node_index(c, q);
        if (ip == 0 || iq == 0) return -1;
        int o[5];
        orient_cell(ip, iq, o);
        leg[i] = local_leg(ip, iq);
        right[i] = o[3];
        left[i] = o[4];
    }
    // Neighbours are turned into positions in `cells`. A boundary (0), an image (negative) or a
    // cell outside the list becomes 0, which marks the end of a fan on that side.
    for (int i = 1; i <= n; ++i) {
        const int c = cells[i];
        const int r = mesh.nabor(c, right[i]), l = mesh.nabor(c, left[i]);
        rpos[i] = r > 0 ? cells.find(r) : 0;
        lpos[i] = l > 0 ? cells.find(l) : 0;
    }
    std::vector<char> placed(n + 1, 0);
    int starts = 0, cycles = 0, done = 0;
    auto walk = [&](int i) {
        // A zero goes into all four lists between fans, which keeps them parallel: a fan of two
        // cells followed by a fan of one is stored as c1, c2, 0, c3.
        if (env.kcells.length > 0) {
            env.kcells.push(0);
            env.llegs.push(0);
            env.leftnab.push(0);
            env.rightnab.push(0);
        }
        // The walk ends at a cell with nothing to its right or, on a closed ring, on coming back
        // to a cell already placed; without the `placed` test a ring would loop forever.
        while (i > 0 && !placed[i]) {
            placed[i] = 1;
            ++done;
            env.kcells.push(cells[i]);
            env.llegs.push(leg[i]);
            env.leftnab.push(left[i]);
            env.rightnab.push(right[i]);
            i = rpos[i];
        }
    };
    // Open fans go first, each from its leftmost cell. Starting in the middle would miss the cells
    // to the left and break one fan into pieces.
    for (int i = 1; i <= n; ++i) {
        if (lpos[i] == 0 && !placed[i]) {
            ++starts;
            walk(i);
        }
    }
    // Whatever is still unplaced has a left neighbour in the list and was reached from no open
    // end, so it belongs to a closed ring and may be entered at any cell.
    for (int i = 1; i <= n && done < n; ++i) {
        if (!placed[i]) {
            ++cycles;
            walk(i);
        }
    }
    if (starts == 0 && cycles == 1) return 1;
    // One fan alone gives 1 - 1 = 0. Two fans, or a fan and a ring, give -1, which the callers
    // here take as a refusal.
    return 1 - (starts + cycles);
}

int CoreRefine::longest_leg3(CoreMesh& mesh, int a, int& p, int& q, double& len, int pp, int pq) {
    double lens[7];
    int ends[7][2];
    int result = 0;
    // Starting below zero lets even a leg of zero length be chosen, so `result` is a usable index
    // for the arrays read at the end.
    double longest = -1;
    for (int k = 1; k <= 6; ++k) {
        lens[k] = leg_measure(mesh, a, k, ends[k][0], ends[k][1]);
        if (lens[k] > longest) {
            longest = lens[k];
            result = k;
        }
    }
    if (pp > 0) {
        for (int k = 1; k <= 6; ++k) {
            const bool same =
                (ends[k][0] == pp && ends[k][1] == pq) || (ends[k][0] == pq && ends[k][1] == pp);
            // With a longest leg of 10, a preferred leg of 8.5 is taken and one of 7.9 is not.
            // `subdivide3` relies on this tolerance to let a ring cell accept a leg that is only
            // nearly its longest.
            if (same && lens[k] > 0.8 * longest) result = k;
        }
    }
    // The ends come back in leg-table order, not in the order of pp and pq, so a caller comparing
    // legs has to test both directions.
    p = ends[result][0];
    q = ends[result][1];
    len = lens[result];
    return result;
}

int CoreRefine::shortest_leg3(CoreMesh& mesh, int a, int& p, int& q, double& len) {
    int result = 0;
    double shortest = 1e300;
    for (int k = 1; k <= 6; ++k) {
        int u, v;
        const double l = leg_measure(mesh, a, k, u, v);
        // The strict comparison keeps the first of equal legs. p and q are written only when a
        // shorter leg is found.
        if (l < shortest) {
            shortest = l;
            result = k;
            p = u;
            q = v;
        }
    }
    len = shortest;
    return result;
}

int CoreRefine::split_cell3(CoreMesh& mesh, int p, int q, CellEnvironment& env) {
    TraceScope trace("CoreRefine::split_cell3", mesh.ThreadIndex);
    // The ring without fan separators; positions count from 1 among them.
    LVector ring;
    for (int i = 1; i <= env.kcells.length; ++i) {
        if (env.kcells[i] > 0) ring.push(env.kcells[i]);
    }
    const int N = ring.length;
    if (N == 0) return 0;
    if (mesh.meshclass == 1) {
        CompMesh& comp = static_cast<CompMesh&>(mesh);
        comp.load_element_list(ring, comp.elementlist);
    }
    // `lcells` gets the same positions as `kcells`, separators included, so a cell's new half is
    // found at the cell's own position; -1 means there is none.
    env.lcells.length = 0;
    for (int i = 1; i <= env.kcells.length; ++i) env.lcells.push(-1);

    // Orientation of every ring cell, found before anything changes.
    std::vector<std::array<int, 5>> orient(N + 1);
    for (int i = 1; i <= N; ++i) {
        const int h = ring[i];
        const int ip = mesh.node_index(h, p), iq = mesh.node_index(h, q);
        // Checked for the whole ring before the first node is made, so a cell that lacks p or q is
        // reported while the mesh's nodes and cells are still as they were.
        if (ip == 0 || iq == 0 || ip == iq) Exec_Error("SPLIT_CELL3 ROTATION ERROR");
        int o[5];
        orient_cell(ip, iq, o);
        for (int k = 0; k < 5; ++k) orient[i][k] = o[k];
    }

    const bool withlegs = mesh.validlegs && mesh.validsides;
    // Decided before new legs raise the leg count. Later writes therefore test the array length
    // again and enlarge it first.
    const bool bulges = mesh.bulge.length >= mesh.nlegs && mesh.nlegs > 0 && mesh.dim == 3;
    const int first = ring[1];
    const DPoint3 mid = scaled(add(mesh.pos[p], mesh.pos[q]), 0.5);
    const int n = mesh.new_node(mid, mesh.cellreg[first]);
    if (mesh.usenodescale && mesh.nodescale.length >= n)
        mesh.nodescale[n] = 0.5 * (mesh.nodescale[p] + mesh.nodescale[q]);

    int L = 0, H = 0;
    DPoint3 axisbulge{0, 0, 0};
    if (mesh.validlegs) {
        // All ring cells share the axis leg, so the first one is enough to find it. L stays in use
        // as the half p-n, and H becomes the half n-q.
        L = mesh.legix(first, local_leg(orient[1][1], orient[1][2]));
        if (L > 0) {
            H = mesh.new_leg(0, 0);
            mesh.legkind[H] = mesh.legkind[L];
            mesh.lbdid[H] = mesh.lbdid[L];
            mesh.legflags[H] = mesh.legflags[L];
            // A node placed on a boundary leg takes over that leg's kind and id. The face check
            // below needs this, since it asks for the common face of p and the new node.
            if (mesh.legkind[L] != 0) {
                mesh.nodekind[n] = mesh.legkind[L];
                mesh.nbdid[n] = mesh.lbdid[L];
            }
            if (mesh.meshclass == 1) {
                const int fpq = mesh.common_face_of_pair(p, q);
                const int fpn = mesh.common_face_of_pair(p, n);
                if (fpq > 0 && fpq != fpn) {
                    FILE* out = current_context() != nullptr ? current_context()->out : nullptr;
                    if (out != nullptr) {
                        std::fprintf(out, "Split node %d between nodes (%d,%d) Faces (%d,%d)\n", n,
                                     p, q, fpq, fpn);
                        mesh.print_node(out, n);
                        mesh.print_leg(out, L, 0);
                    }
                    Exec_Error("FACE NODE DISAGREES WITH LEG KIND");
                }
            }
            if ((mesh.legflags[L] & LegFlags::WARPED) && bulges) {
                if (mesh.bulge.length < mesh.nlegs) mesh.bulge.resize(mesh.nlegs, mesh.legmax);
                axisbulge = mesh.bulge[L];
                mesh.pos[n] = add(mesh.pos[n], axisbulge);
                // On a quadratic leg the bulge at parameter t is 4t(1-t) times B. The new node
                // sits at the full B; a quarter of the way along the curve stands at 0.75 B while
                // the chord of the half stands at 0.5 B, which leaves 0.25 B for each half.
                mesh.bulge[L] = scaled(mesh.bulge[L], 0.25);
                mesh.bulge[H] = mesh.bulge[L];
                mesh.legflags[H] |= LegFlags::WARPED;
            }
            if (mesh.validlegrefs && mesh.lrefnode.length >= H) {
                // Both halves keep the direction of the old leg. Counted from p, L runs p to n and
                // H runs n to q; counted from q, H runs q to n and L runs n to p.
                if (mesh.lrefnode[L] == p) {
                    mesh.lrefnode[H] = n;
                } else {
                    mesh.lrefnode[L] = n;
                    mesh.lrefnode[H] = q;
                }
            }
        }
    }

    // The new halves, all made before the links are set.
    for (int i = 1; i <= N; ++i) {
        // The links of one half name the halves of its ring neighbours, and in a closed ring the
        // first cell already needs the last one, so every half must have its number beforehand.
        const int v = mesh.new_cell(mesh.cellreg[ring[i]]);
        const int at = env.kcells.find(ring[i]);
        env.lcells[at] = v;
    }
    auto half_of = [&](int cell) {
        // Zero is screened out before the search because `kcells` may contain zeros as separators.
        // Boundaries, images and cells outside the ring give no half.
        const int at = cell > 0 ? env.kcells.find(cell) : 0;
        return at > 0 ? env.lcells[at] : 0;
    };

    // Entities shared between neighbouring ring cells, made once: the leg
    // from the new node to each ring node, and the new halves of the faces
    // through the axis leg (keyed by the old face).
    std::vector<std::pair<int, int>> nodeleg, facehalf;
    // Neighbouring ring cells share a ring node and must get the same leg. A closed ring of five
    // cells makes five such legs, an open fan of five makes six.
    auto leg_to = [&](int X) {
        for (auto& e : nodeleg) {
            if (e.first == X) return e.second;
        }
        const int leg = mesh.new_leg(0, 0);
        // Its reference end orients its coefficients; any end will do, but
        // it must be one of them.
        if (mesh.validlegrefs && leg <= mesh.lrefnode.length) mesh.lrefnode[leg] = n;
        nodeleg.push_back({X, leg});
        return leg;
    };
    auto shape_leg = [&](int leg, int h, int ip, int iq, int iX, int iface) {
        // The new leg cuts face (p, q, X): a curved face bends it.
        const int face = mesh.sidix(h, iface);
        if (face <= 0 || !(mesh.sideflags[face] & SideFlags::WARPED) || !bulges) return;
        // A side that lies on a domain face without curvature keeps its new leg straight, even
        // though the side itself is flagged WARPED through one of its legs.
        if (mesh.sidekind[face] == static_cast<uint8_t>(EntityKind::Face) &&
            mesh.domain != nullptr && mesh.sbdid[face] >= 1 &&
            mesh.sbdid[face] <= mesh.domain->faces.count &&
            !mesh.domain->faces[mesh.sbdid[face]]->curve)
            return;
        // Reads the old leg q-X out of h, so this has to run before h's slot for that leg is
        // overwritten with the new one.
        const int pX = mesh.legix(h, local_leg(ip, iX));
        const int qX = mesh.legix(h, local_leg(iq, iX));
        if (pX <= 0 || qX <= 0) return;
        if (mesh.bulge.length < mesh.nlegs) mesh.bulge.resize(mesh.nlegs, mesh.legmax);
        // This is the quadratic surface of the face evaluated halfway from n to X: the axis bulge
        // B adds B/4 there, but the chord already holds B/2 because n was moved by B, hence the
        // -0.25.
        mesh.bulge[leg] =
            add_scaled(scaled(add(mesh.bulge[pX], mesh.bulge[qX]), 0.5), -0.25, axisbulge);
        mesh.legflags[leg] |= LegFlags::WARPED;
    };

    // In each pass h keeps its number and the end p, while v takes the end q.
    for (int i = 1; i <= N; ++i) {
        const int h = ring[i];
        const int v = half_of(h);
        const int ip = orient[i][1], iq = orient[i][2], iZ = orient[i][3], iY = orient[i][4];
        const int Z = mesh.nodix(h, iZ), Y = mesh.nodix(h, iY);
        // The order (q, n, Y, Z) differs from (n, q, Z, Y) by two swaps, so v has the same
        // handedness as h. The links, sides and legs set below use this numbering, with face k
        // opposite the k-th of these nodes.
        mesh.set_nodix3(v, q, n, Y, Z);
        mesh.cellmat[v] = mesh.cellmat[h];
        mesh.cellflags[v] |= mesh.cellflags[h] & (CellFlags::BC | CellFlags::JUMP);
        // Faces opposite Y and Z hold the axis leg: across them lie the
        // neighbouring ring cells, whose halves v meets.
        const int acrossY = mesh.nabor(h, iY), acrossZ = mesh.nabor(h, iZ);
        // The face opposite p belongs wholly to the q half, so v inherits this neighbour, and the
        // neighbour's back link has to move from h to v.
        const int outer = mesh.nabor(h, ip);
        mesh.nabor(v, 1) = h;
        mesh.nabor(v, 2) = outer;
        relink_outer(mesh, outer, h, v);
        mesh.nabor(h, ip) = v;
        const int hy = half_of(acrossY), hz = half_of(acrossZ);
        // When no half exists across the face, the old value is carried over, which keeps a
        // boundary or image code. The links of h across these two faces need no change, because
        // the ring neighbours also keep their numbers on the p side.
        mesh.nabor(v, 3) = hy > 0 ? hy : acrossY;
        mesh.nabor(v, 4) = hz > 0 ? hz : acrossZ;
        // From here on h no longer contains q; the local numbers found in advance remain the only
        // way to address its old corners.
        mesh.nodix(h, iq) = n;
        mesh.new_nodecell(Z, v);
        mesh.new_nodecell(Y, v);
        mesh.new_nodecell(n, h);
        mesh.new_nodecell(n, v);
        // In q's cell list v takes the place of h. The list of p stays as it is, since h still
        // holds p.
        mesh.patch_nodecell(q, h, v);
        if (mesh.usetags) {
            mesh.sbdid_tags(v, 1) = 0;
            // v copies the tag of the face opposite p before h's entry is cleared; h's face there
            // is now the inner cut, which carries no tag.
            mesh.sbdid_tags(v, 2) = mesh.sbdid_tags(h, ip);
            mesh.sbdid_tags(v, 3) = mesh.sbdid_tags(h, iY);
            mesh.sbdid_tags(v, 4) = mesh.sbdid_tags(h, iZ);
            mesh.sbdid_tags(h, ip) = 0;
        }

        if (withlegs) {
            // Faces: the one opposite p moves to v; the cut face is new; the
            // halves of the faces through the axis leg are made once.
            const int Fp = mesh.sidix(h, ip);
            // The cut face is the one side between h and v, with both cells entered at once.
            const int C = mesh.new_side(h, v);
            mesh.sidix(v, 1) = C;
            mesh.sidix(v, 2) = Fp;
            if (Fp > 0) mesh.fix_sidecell(Fp, h, v);
            mesh.sidix(h, ip) = C;
            const int faces[2] = {iY, iZ};
            for (int f = 0; f < 2; ++f) {
                const int old = mesh.sidix(h, faces[f]);
                int half = 0;
                // The first ring cell to reach an old face makes its second half and copies kind,
                // id and flags; the neighbour on the other side finds it by the old face number
                // and is added as its second cell.
                for (auto& e : facehalf) {
                    if (e.first == old) half = e.second;
                }
                if (half == 0) {
                    half = mesh.new_side(v, 0);
                    if (old > 0) {
                        mesh.sidekind[half] = mesh.sidekind[old];
                        mesh.sbdid[half] = mesh.sbdid[old];
                        mesh.sideflags[half] = mesh.sideflags[old];
                    }
                    facehalf.push_back({old, half});
                } else {
                    mesh.add_sidecell(half, v);
                }
                mesh.sidix(v, f == 0 ? 3 : 4) = half;
            }
            // Legs of v = (q, n, Y, Z): 1 (n,Y), 2 (Y,q), 3 (q,n), 4 (Z,q),
            // 5 (Z,n), 6 (Z,Y).
            const int lqY = mesh.legix(h, local_leg(iq, iY));
            const int lqZ = mesh.legix(h, local_leg(iq, iZ));
            const int lZY = mesh.legix(h, local_leg(iZ, iY));
            // Must be asked before `leg_to`, which records the node and would make every leg look
            // old. This way a shared leg is shaped once.
            const bool newY = [&] {
                for (auto& e : nodeleg) {
                    if (e.first == Y) return false;
                }
                return true;
            }();
            const int lnY = leg_to(Y);
            if (newY) shape_leg(lnY, h, ip, iq, iY, iZ);
            const bool newZ = [&] {
                for (auto& e : nodeleg) {
                    if (e.first == Z) return false;
                }
                return true;
            }();
            const int lnZ = leg_to(Z);
            if (newZ) shape_leg(lnZ, h, ip, iq, iZ, iY);
            mesh.legix(v, 1) = lnY;
            mesh.legix(v, 2) = lqY;
            mesh.legix(v, 3) = H;
            mesh.legix(v, 4) = lqZ;
            mesh.legix(v, 5) = lnZ;
            mesh.legix(v, 6) = lZY;
            // The legs from q to Y and Z leave h together with q, so their cell entry changes from
            // h to v. The leg Z-Y borders both halves and gains v as a further cell.
            if (lqY > 0) mesh.fix_legcell(lqY, h, v);
            if (lqZ > 0) mesh.fix_legcell(lqZ, h, v);
            if (lZY > 0) mesh.add_legcell(lZY, v);
            if (H > 0) mesh.add_legcell(H, v);
            // The slots that held q-Y and q-Z now hold n-Y and n-Z. The axis slot of h is not
            // touched, because L already stands for p-n.
            mesh.legix(h, local_leg(iq, iY)) = lnY;
            mesh.legix(h, local_leg(iq, iZ)) = lnZ;
            mesh.add_legcell(lnY, h);
            mesh.add_legcell(lnY, v);
            mesh.add_legcell(lnZ, h);
            mesh.add_legcell(lnZ, v);
        }
        // Runs after nodes, sides and legs of both halves are in place, as the flags are worked
        // out from them.
        fix_bflag3(mesh, h);
        fix_bflag3(mesh, v);

        int legs[7] = {0, 0, 0, 0, 0, 0, 0};
        for (int k = 1; k <= 6; ++k) {
            // Translates leg k of the oriented cell (p, q, Z, Y) into h's own numbering. With the
            // orientation (1,3,4,2), leg 1 joins places 2 and 3, that is local nodes 3 and 4,
            // which is local leg 6.
            legs[k] =
                local_leg(orient[i][MeshLocal::tet_leg[k][0]], orient[i][MeshLocal::tet_leg[k][1]]);
        }
        // New entities: h's new node, its cut face, the two halved faces,
        // the legs at the new node and the interior; v likewise.
        const int32_t maskh = (1u << (iq - 1)) | (1u << (3 + ip)) | (1u << (3 + iY)) |
                              (1u << (3 + iZ)) | (1u << (7 + local_leg(ip, iq))) |
                              (1u << (7 + local_leg(iq, iY))) | (1u << (7 + local_leg(iq, iZ))) |
                              (1u << 14);
        // Bits 0-3 stand for nodes, 4-7 for faces, 8-13 for legs and 14 for the interior. For v
        // these are node 2, faces 1, 3 and 4, and legs 1, 3 and 5; face 2 is missing because it is
        // the old outer face.
        const int32_t maskv = (1u << 1) | (1u << 4) | (1u << 6) | (1u << 7) | (1u << 8) |
                              (1u << 10) | (1u << 12) | (1u << 14);
        // Called while ring cells later in the order are still unsplit, so the hook may count only
        // on h and v being complete.
        mesh.fix_split3(h, orient[i].data(), legs, maskh, v, maskv, i);
    }
    return n;
}

int CoreRefine::split_leg_ring3(CoreMesh& mesh, int p, int q, CellEnvironment& env) {
    // A closed ring and a single fan both pass; several fans, or nodes without a common cell,
    // leave the mesh unsplit.
    if (leg_environment(mesh, p, q, env) < 0) return 0;
    return split_cell3(mesh, p, q, env);
}

int CoreRefine::subdivide3(CoreMesh& mesh, int a, bool images) {
    TraceScope trace("CoreRefine::subdivide3", mesh.ThreadIndex);
    // The stack level is remembered so that both exits can drop this call's environment and
    // anything left above it in one step.
    const int32_t entry = mesh.splitnest;
    CellEnvironment& env = push_splitnest(mesh, 0);
    const int limit = process_switches().SPLITNEST.load(std::memory_order_relaxed);
    int p = 0, q = 0;
    for (;;) {
        double len;
        const int k = longest_leg3(mesh, a, p, q, len);
        env.axisleg = mesh.validlegs ? mesh.legix(a, k) : 0;
        if (leg_environment(mesh, p, q, env) < 0) {
            mesh.splitnest = entry;
            return 0;
        }
        bool again = false;
        // Bounds the recursion. With a limit of 3 the first two levels may still refine
        // neighbours, and the third splits its leg at once. The result stays conforming either
        // way, because the whole ring is split together.
        if (mesh.splitnest < limit) {
            LVector ring;
            ring = env.kcells;
            for (int i = 1; i <= ring.length && !again; ++i) {
                const int h = ring[i];
                if (h <= 0 || h == a) continue;
                int hp, hq;
                double hl;
                // Passing p and q makes the ring cell favour this leg, so it is refined first only
                // when its own longest leg is clearly longer.
                longest_leg3(mesh, h, hp, hq, hl, p, q);
                if ((hp == p && hq == q) || (hp == q && hq == p)) continue;
                const int before = mesh.ncells;
                subdivide3(mesh, h, true);
                // A growing cell count is the sign that the nested call split something. The ring
                // is then out of date, so the scan stops and the longest leg and its ring are
                // found afresh.
                if (mesh.ncells > before) again = true;
            }
        }
        if (!again) break;
    }
    // Comes after the nested splits, so the list starts empty for this cell's own split.
    mesh.splitlist.reset();
    const int n = split_cell3(mesh, p, q, env);
    // Needs the environment that `split_cell3` has just filled, so it must run before the stack
    // level is given back.
    if (images) mesh.subdivide_image3(env);
    mesh.splitnest = entry;
    return n;
}

void CoreRefine::star_split3(CoreMesh& mesh, int a, int b) {
    TraceScope trace("CoreRefine::star_split3", mesh.ThreadIndex);
    const int P = mesh.nodix(a, 1), Q = mesh.nodix(a, 2), R = mesh.nodix(a, 3),
              S = mesh.nodix(a, 4);
    // Read before anything is relinked. The neighbour across face 4 is not needed: a keeps the
    // face (P, Q, R) and its link there.
    const int n1 = mesh.nabor(a, 1), n2 = mesh.nabor(a, 2), n3 = mesh.nabor(a, 3);
    const int region = mesh.cellreg[a];
    const double before = mesh.totalarea;
    const int c1 = mesh.make_cell3(Q, S, R, b, region);
    const int c2 = mesh.make_cell3(R, S, P, b, region);
    const int c3 = mesh.make_cell3(P, S, Q, b, region);
    // The four cover the old cell: the area total stays.
    mesh.totalarea = before;
    mesh.cellmat[c1] = mesh.cellmat[c2] = mesh.cellmat[c3] = mesh.cellmat[a];
    mesh.set_nodix3(a, P, Q, R, b);
    mesh.remove_nodecell(S, a);
    mesh.new_nodecell(b, a);
    mesh.new_nodecell(S, c1);
    // Face k lies opposite node k. For c1 = (Q, S, R, b) that means c2 across (S, R, b), a across
    // (Q, R, b), c3 across (Q, S, b), and the old neighbour n1 across (Q, S, R), opposite b. c2
    // and c3 follow the same pattern.
    mesh.set_nabors(c1, c2, a, c3, n1);
    mesh.set_nabors(c2, c3, a, c1, n2);
    mesh.set_nabors(c3, c1, a, c2, n3);
    mesh.nabor(a, 1) = c1;
    mesh.nabor(a, 2) = c2;
    mesh.nabor(a, 3) = c3;
    // Zero means nothing lies across the face. Any other value, negative ones included, has its
    // back link moved from a to the new cell.
    if (n1 != 0) mesh.patch_nabor(n1, a, c1);
    if (n2 != 0) mesh.patch_nabor(n2, a, c2);
    if (n3 != 0) mesh.patch_nabor(n3, a, c3);
}

void CoreRefine::fix_bflag3(CoreMesh& mesh, int a) {
    if (mesh.domain == nullptr || a < 1 || a > mesh.ncells) return;
    if (!(mesh.cellflags[a] & CellFlags::LIVE)) return;
    const Domain& domain = *mesh.domain;
    // Domain curvature bends legs only when everything is to be curved, or when the mesh is curved
    // and its basis is not the linear one.
    const bool modeled =
        mesh.curveall || (mesh.curved && mesh.gbasis != BasisTable::linear_basis[3]);
    bool warped = false, bounding = false;
    if (mesh.validlegs) {
        for (int k = 1; k <= 6; ++k) {
            const int leg = mesh.legix(a, k);
            if (leg <= 0) continue;
            // A leg that is already WARPED counts whatever the domain says; this method sets the
            // flag on legs but does not take it away.
            if (mesh.legflags[leg] & LegFlags::WARPED) warped = true;
            int u, v;
            mesh.leg_nodes(a, k, u, v);
            // The edge is tried before the face, and a hit skips the face test, so a leg on a
            // domain edge is recorded under the edge rather than under a face beside it.
            const int e = mesh.common_edge(u, v);
            if (e > 0) {
                mesh.legkind[leg] = static_cast<uint8_t>(EntityKind::Edge);
                mesh.lbdid[leg] = e;
                bounding = true;
                if (modeled && e <= domain.edges.count && domain.edges[e]->is(edge_curve)) {
                    mesh.legflags[leg] |= LegFlags::WARPED;
                    warped = true;
                }
                continue;
            }
            const int f = mesh.common_face_of_pair(u, v);
            if (f > 0) {
                mesh.legkind[leg] = static_cast<uint8_t>(EntityKind::Face);
                mesh.lbdid[leg] = f;
                bounding = true;
                if (modeled && f <= domain.faces.count && domain.faces[f]->curve) {
                    mesh.legflags[leg] |= LegFlags::WARPED;
                    warped = true;
                }
            }
        }
    }
    if (mesh.validsides) {
        for (int k = 1; k <= 4; ++k) {
            const int s = mesh.sidix(a, k);
            if (s <= 0) continue;
            bool w = false;
            if (mesh.validlegs) {
                int l1, l2, l3;
                mesh.face_legs(a, k, l1, l2, l3);
                // Sides come after legs because a side is WARPED exactly when one of its three
                // legs is. Unlike a leg's flag, a side's flag is also cleared, and without valid
                // legs it is always cleared.
                for (int l : {l1, l2, l3}) {
                    if (l > 0 && (mesh.legflags[l] & LegFlags::WARPED)) w = true;
                }
            }
            if (w) {
                mesh.sideflags[s] |= SideFlags::WARPED;
            } else {
                mesh.sideflags[s] &= static_cast<uint8_t>(~SideFlags::WARPED);
            }
            int u, v, x;
            mesh.face_nodes(a, k, u, v, x);
            const int f = mesh.common_face(u, v, x, a);
            if (f > 0) {
                mesh.sidekind[s] = static_cast<uint8_t>(EntityKind::Face);
                mesh.sbdid[s] = f;
                bounding = true;
            }
        }
    }
    if (warped) {
        mesh.cellflags[a] |= CellFlags::WARPED;
    } else {
        mesh.cellflags[a] &= static_cast<uint16_t>(~CellFlags::WARPED);
    }
    // One leg or side on the domain boundary is enough, so a cell that touches it along a single
    // leg is BOUNDING too. Both cell flags are cleared when nothing supports them, which lets the
    // method be repeated after a split.
    if (bounding) {
        mesh.cellflags[a] |= CellFlags::BOUNDING;
    } else {
        mesh.cellflags[a] &= static_cast<uint16_t>(~CellFlags::BOUNDING);
    }
}
