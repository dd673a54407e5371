/// The OBJ import's surface refinement: node scales graded by the 3-D
/// growth, surface cells bisected down to them, and every split of a wall
/// shared by two regions made in both of their fronts, so that the two
/// copies of the wall stay one to one.

#include <algorithm>
#include <cmath>

#include "control/PDEData.h"
#include "host/Progress.h"
#include "domain/ReadOBJ.h"
#include "meshgen/CoreRefine.h"
#include "meshgen/FrontMesh.h"
#include "meshgen/NodeFront3d.h"
#include "runtime/ErrorEntries.h"
#include "runtime/TraceStack.h"
#include "toolkit/PointAlgebra.h"

using namespace point_algebra;

namespace {

/// The last pass of the grading and of the splitting.
constexpr int last_pass = 99;

/// Sizes a match row to n entries, the new ones 0.
void fit_row(LVector& row, int n) {
    const int old = row.length;
    if (old >= n) return;
    row.resize(n, std::max(row.limit, n + n / 4 + 8));
    for (int c = old + 1; c <= n; ++c) row[c] = 0;
}

/// Whether every corner of cell K of F lies strictly within tol of a
/// different corner of cell L of H.
bool coincide(const FrontMesh& F, int K, const FrontMesh& H, int L, double tol) {
    bool used[3] = {false, false, false};
    for (int i = 1; i <= 3; ++i) {
        const DPoint3& p = F.pos[F.nodix(K, i)];
        bool found = false;
        for (int j = 1; j <= 3 && !found; ++j) {
            if (used[j - 1] || !(distance(p, H.pos[H.nodix(L, j)]) < tol)) continue;
            used[j - 1] = true;
            found = true;
        }
        if (!found) return false;
    }
    return true;
}

/// Appends a row to the front's per-node face lists for a new node, holding
/// the faces of the two cells it was made between.
void add_node_faces(NodeFront3d& front, int node, int a, int b) {
    LVector2& lists = front.node_facelists;
    if (lists.count < node) {
        const int old = lists.count;
        lists.Resize(node, node + node / 4 + 8);
        for (int r = old + 1; r <= node; ++r) lists[r].length = 0;
    }
    const FrontMesh& F = *front.mesh;
    lists[node].length = 0;
    for (int c : {a, b}) {
        if (c > 0 && c <= F.facetag.length && F.facetag[c] != 0)
            lists[node].push_unique(F.facetag[c]);
    }
}

/// Whether every neighbour of the cell links back to it: a leg of more than
/// two cells links one way only, and a split beside it cannot relink.
bool links_back(const FrontMesh& F, int cell) {
    if (cell <= 0) return true;
    for (int k = 1; k <= 3; ++k) {
        const int nb = F.nabor(cell, k);
        if (nb < 0 || (nb > 0 && F.nabor_index(nb, cell) == 0)) return false;
    }
    return true;
}

}  // namespace

int ReadOBJ::refine_side(const CoreMesh& F, int cell, double& length) {
    const DPoint3 &P1 = F.pos[F.nodix(cell, 1)], &P2 = F.pos[F.nodix(cell, 2)],
                  &P3 = F.pos[F.nodix(cell, 3)];
    const double d12 = distance(P1, P2), d13 = distance(P1, P3), d23 = distance(P2, P3);
    int side;
    if (d23 > d13) {
        side = d12 > d23 ? 3 : 1;
    } else {
        side = d12 > d13 ? 3 : 2;
    }
    length = side == 1 ? d23 : side == 2 ? d13 : d12;
    return side;
}

void ReadOBJ::refine_frontmeshes() {
    TraceScope trace("ReadOBJ::refine_frontmeshes", thread);
    void* gauge = pde && *pde ? (*pde)->page_links[4] : nullptr;
    build_cellmatches();
    for (int k = 1; k <= nfronts; ++k) copy_match_scales(k);

    Progress::start(gauge, "Induce Mesh Scales", 100, false);
    for (int pass = 1; pass <= last_pass; ++pass) {
        bool changed = false;
        for (int k = 1; k <= nfronts; ++k) {
            if (induce_scales(k)) {
                copy_match_scales(k);
                changed = true;
            }
        }
        Progress::update(gauge, pass);
        if (!changed) break;
    }

    Progress::start(gauge, "Refine Front Meshes", 100, true);
    for (int pass = 1; pass <= last_pass; ++pass) {
        bool split = false;
        for (int k = 1; k <= nfronts; ++k) {
            FrontMesh& F = *fronts[k]->mesh;
            // The count is read again after every split: this pass also
            // visits the cells it makes.
            for (int l = 1; l <= F.ncells; ++l) {
                if (!(F.cellflags[l] & CellFlags::LIVE)) continue;
                const double mean = (F.nodescale[F.nodix(l, 1)] + F.nodescale[F.nodix(l, 2)] +
                                     F.nodescale[F.nodix(l, 3)]) /
                                    3;
                double length = 0;
                const int side = refine_side(F, l, length);
                if (length > 1.5 * mean && split_front_cell(k, l, side)) split = true;
            }
        }
        Progress::update(gauge, pass);
        if (!split) break;
    }
}

void ReadOBJ::build_cellmatches() {
    TraceScope trace("ReadOBJ::build_cellmatches", thread);
    const double tol = point_tolerance();
    cellmatch.Resize(nfronts, nfronts);
    for (int i = 1; i <= nfronts; ++i) {
        cellmatch[i].Resize(nfronts, nfronts);
        for (int j = 1; j <= nfronts; ++j) cellmatch[i][j].length = 0;
    }
    for (int i = 1; i <= nfronts; ++i) {
        const FrontMesh& F = *fronts[i]->mesh;
        for (int j = 1; j <= nfronts; ++j) {
            if (j == i) continue;
            const FrontMesh& H = *fronts[j]->mesh;
            LVector& row = cellmatch[i][j];
            fit_row(row, F.ncells);
            for (int K = 1; K <= F.ncells; ++K) {
                if (!(F.cellflags[K] & CellFlags::LIVE)) continue;
                for (int L = 1; L <= H.ncells; ++L) {
                    if ((H.cellflags[L] & CellFlags::LIVE) && coincide(F, K, H, L, tol)) row[K] = L;
                }
            }
        }
    }
}

void ReadOBJ::copy_match_scales(int k) {
    TraceScope trace("ReadOBJ::copy_match_scales", thread);
    const double tol = point_tolerance();
    const FrontMesh& F = *fronts[k]->mesh;
    for (int j = 1; j <= nfronts; ++j) {
        if (j == k) continue;
        FrontMesh& H = *fronts[j]->mesh;
        const LVector& row = cellmatch[k][j];
        for (int K = 1; K <= F.ncells && K <= row.length; ++K) {
            const int L = row[K];
            if (L <= 0) continue;
            for (int i = 1; i <= 3; ++i) {
                const int n = F.nodix(K, i);
                for (int m = 1; m <= 3; ++m) {
                    const int q = H.nodix(L, m);
                    if (distance(F.pos[n], H.pos[q]) < tol && H.nodescale[q] > F.nodescale[n]) {
                        H.nodescale[q] = F.nodescale[n];
                        break;
                    }
                }
            }
        }
    }
}

bool ReadOBJ::induce_scales(int k) {
    TraceScope trace("ReadOBJ::induce_scales", thread);
    FrontMesh& F = *fronts[k]->mesh;
    // A negative growth would lower the scales on every sweep without end.
    const double grow = pde && *pde ? (*pde)->GROW3D : 0;
    const double g = grow > 0 ? grow : 0;
    DVector& s = F.nodescale;
    bool any = false;
    for (bool changed = true; changed;) {
        changed = false;
        for (int i = 1; i <= F.nnodes; ++i) {
            for (int j = 1; j <= F.nnodes; ++j) {
                const double bound = s[j] + g * distance(F.pos[i], F.pos[j]);
                if (bound < s[i]) {
                    s[i] = bound;
                    changed = true;
                }
            }
        }
        any = any || changed;
    }
    return any;
}

bool ReadOBJ::split_front_cell(int k, int A, int s) {
    TraceScope trace("ReadOBJ::split_front_cell", thread);
    const double tol = point_tolerance();
    NodeFront3d& front = *fronts[k];
    FrontMesh& F = *front.mesh;
    const int N = F.nabor(A, s);
    const int t = N > 0 ? F.nabor_index(N, A) : 0;
    // Beside a leg of more than two cells the links run one way: such cells
    // are left as they are, and the import goes on.
    if (!links_back(F, A) || !links_back(F, N)) return false;
    // The side's ends, before the split moves them.
    const DPoint3 P = F.pos[F.nodix(A, s % 3 + 1)], Q = F.pos[F.nodix(A, (s + 1) % 3 + 1)];

    // The front holding the wall's other copy of A, of N, or of both.
    auto match = [&](int j, int c) {
        const LVector& row = cellmatch[k][j];
        return c > 0 && c <= row.length ? row[c] : 0;
    };
    int GA = 0, GN = 0;
    for (int j = 1; j <= nfronts && GA == 0; ++j) {
        if (j != k && match(j, A) > 0) GA = j;
    }
    for (int j = 1; j <= nfronts && GN == 0; ++j) {
        if (j != k && match(j, N) > 0) GN = j;
    }
    if (GA != 0 && GN != 0 && GA != GN)
        Exec_Error("Three-way split error in OBJ refine frontmeshes");
    const int G = GA != 0 ? GA : GN;
    int MA = 0, MN = 0, sa = 0, sn = 0;
    if (G != 0) {
        const FrontMesh& H = *fronts[G]->mesh;
        MA = GA != 0 ? match(G, A) : 0;
        MN = GN != 0 ? match(G, N) : 0;
        if (MA > 0 && MN > 0) {
            sa = H.nabor_index(MA, MN);
            sn = H.nabor_index(MN, MA);
        } else if (MA > 0) {
            sa = H.side_near_points(MA, P, Q, tol);
            MN = sa > 0 ? H.nabor(MA, sa) : 0;
            sn = MN > 0 ? H.nabor_index(MN, MA) : 0;
        } else {
            sn = H.side_near_points(MN, P, Q, tol);
            MA = sn > 0 ? H.nabor(MN, sn) : 0;
            sa = MA > 0 ? H.nabor_index(MA, MN) : 0;
        }
        // Without the same side in the other copy the two would part: the
        // cell is left as it is.
        if (MA <= 0 || sa <= 0 || MN <= 0 || sn <= 0) return false;
        if (!links_back(H, MA) || !links_back(H, MN)) return false;
        // The cell found beside the copy may itself be a wall with a third
        // front, which this split would not reach.
        for (int j = 1; j <= nfronts; ++j) {
            if (j == k || j == G) continue;
            const LVector& row = cellmatch[G][j];
            for (int c : {GA != 0 ? 0 : MA, GN != 0 ? 0 : MN}) {
                if (c > 0 && c <= row.length && row[c] > 0)
                    Exec_Error("Three-way split error in OBJ refine frontmeshes");
            }
        }
    }

    int A2 = 0, N2 = 0;
    const int node = CoreRefine::split_cell2(F, A, s, N, t, &N2, &A2);
    F.node_resize();
    F.cell_resize();
    F.facetag[A2] = F.facetag[A];
    if (N2 > 0) F.facetag[N2] = F.facetag[N];
    add_node_faces(front, node, A, N);
    for (int j = 1; j <= nfronts; ++j) {
        if (j != k) fit_row(cellmatch[k][j], F.ncells);
    }
    if (G == 0) return true;

    NodeFront3d& other = *fronts[G];
    FrontMesh& H = *other.mesh;
    int MA2 = 0, MN2 = 0;
    const int mirror = CoreRefine::split_cell2(H, MA, sa, MN, sn, &MN2, &MA2);
    H.node_resize();
    H.cell_resize();
    H.facetag[MA2] = H.facetag[MA];
    H.facetag[MN2] = H.facetag[MN];
    add_node_faces(other, mirror, MA, MN);
    for (int j = 1; j <= nfronts; ++j) {
        if (j != G) fit_row(cellmatch[G][j], H.ncells);
    }

    // The halves pair up by their corners: which half of a cell lies at
    // which end depends on the two copies' turn, opposite on a wall written
    // out of each region.
    LVector& ours = cellmatch[k][G];
    LVector& theirs = cellmatch[G][k];
    const int here[4] = {GA != 0 ? A : 0, GA != 0 ? A2 : 0, GN != 0 ? N : 0, GN != 0 ? N2 : 0};
    const int there[4] = {GA != 0 ? MA : 0, GA != 0 ? MA2 : 0, GN != 0 ? MN : 0, GN != 0 ? MN2 : 0};
    for (int i = 0; i < 4; ++i) {
        if (here[i] > 0) ours[here[i]] = 0;
        if (there[i] > 0) theirs[there[i]] = 0;
    }
    for (int x : here) {
        if (x <= 0) continue;
        for (int y : there) {
            if (y > 0 && coincide(F, x, H, y, tol)) {
                ours[x] = y;
                theirs[y] = x;
            }
        }
    }
    return true;
}
