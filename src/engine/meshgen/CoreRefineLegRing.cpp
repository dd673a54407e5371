// Removal of an interior leg of a tetrahedral mesh by re-meshing the closed
// ring of cells around it: the ring's nodes are triangulated and each
// triangle joined to the two leg ends gives two new tetrahedra.

#include <algorithm>
#include <cstdint>
#include <unordered_set>
#include <utility>

#include "containers/LVector.h"
#include "mesh/BasisTable.h"
#include "mesh/CellEnvironment.h"
#include "mesh/CoreMesh.h"
#include "meshgen/CompRefine.h"
#include "meshgen/CoreRefine.h"
#include "meshgen/RingFill.h"
#include "runtime/ErrorEntries.h"
#include "runtime/TraceStack.h"

namespace {

/// The two nodes of the cell other than p and q; false when the cell does
/// not hold both.
bool off_leg_nodes(const CoreMesh& mesh, int cell, int p, int q, int& u, int& v) {
    u = v = 0;
    int found = 0;
    for (int k = 1; k <= 4; ++k) {
        const int n = mesh.nodix(cell, k);
        if (n == p || n == q) {
            ++found;
        } else if (u == 0) {
            u = n;
        } else {
            v = n;
        }
    }
    return found == 2 && v != 0;
}

/// The mesh's leg-swap history as a set of node pairs, so that a lookup
/// costs O(1) however many legs the repairs of a large mesh removed (a scan
/// of the lists made those repairs quadratic in the mesh size). The history
/// only grows while a mesh lives, so the set takes the new entries since the
/// last call; another mesh, or lists that shrank or changed, rebuild it.
class HistoryIndex {
public:
    bool holds(const CoreMesh& mesh, int a, int b) {
        const LVector& Q = mesh.legswap_q;
        const LVector& P = mesh.legswap_p;
        const int n = std::min(Q.length, P.length);
        const bool current = mesh_ == &mesh && n >= seen_ &&
                             (seen_ == 0 || (Q[seen_] == last_q_ && P[seen_] == last_p_));
        if (!current) {
            pairs_.clear();
            mesh_ = &mesh;
            seen_ = 0;
        }
        for (int k = seen_ + 1; k <= n; ++k) pairs_.insert(key(Q[k], P[k]));
        seen_ = n;
        if (n > 0) {
            last_q_ = Q[n];
            last_p_ = P[n];
        }
        return pairs_.count(key(a, b)) != 0;
    }

private:
    static uint64_t key(int a, int b) {
        const auto lo = static_cast<uint32_t>(std::min(a, b));
        const auto hi = static_cast<uint32_t>(std::max(a, b));
        return (static_cast<uint64_t>(hi) << 32) | lo;
    }
    const CoreMesh* mesh_ = nullptr;
    int seen_ = 0, last_q_ = 0, last_p_ = 0;
    std::unordered_set<uint64_t> pairs_;
};

/// True when a live cell of the mesh already has the four nodes: a fill
/// triangle that a cell at a leg end already caps would put a second cell on
/// the same nodes, folded over the first.
bool cell_exists(const CoreMesh& mesh, int a, int b, int c, int d) {
    const LVector& cells = mesh.nodecells[d];
    for (int k = 1; k <= cells.length; ++k) {
        const int o = cells[k];
        if (o > 0 && mesh.node_index(o, a) != 0 && mesh.node_index(o, b) != 0 &&
            mesh.node_index(o, c) != 0) {
            return true;
        }
    }
    return false;
}

bool in_history(const CoreMesh& mesh, int a, int b) {
    // Each job thread repairs its own meshes.
    thread_local HistoryIndex index;
    return index.holds(mesh, a, b);
}

}  // namespace

void CoreRefine::node_ring(CoreMesh& mesh, LVector& ring, int p, int q, const LVector& cells,
                           const LVector& legs) {
    TraceScope trace("CoreRefine::node_ring", mesh.ThreadIndex);
    ring.length = 0;
    const int m = cells.length;
    if (m < 1) Exec_Error("Bad Node Ring");
    const int first = cells[1];
    int a = 0, b = 0;
    bool holds = false;
    if (legs.length >= 1 && legs[1] >= 1 && legs[1] <= 6) {
        mesh.leg_nodes(first, legs[1], a, b);
        holds = (a == p && b == q) || (a == q && b == p);
    }
    int u = 0, v = 0;
    if (!holds || !off_leg_nodes(mesh, first, p, q, u, v)) Exec_Error("Bad Node Ring");
    // h is the node the first cell shares with the last, so that the ring
    // runs from it through the first cell's other node onwards.
    const int last = cells[m];
    int h = 0, g = 0;
    if (mesh.node_index(last, u) != 0) {
        h = u;
        g = v;
    } else if (mesh.node_index(last, v) != 0) {
        h = v;
        g = u;
    } else {
        Exec_Error("Can't Orient Node Ring!");
    }
    ring.push(h);
    ring.push(g);
    int previous = g;
    for (int i = 2; i < m; ++i) {
        int x = 0, y = 0;
        if (!off_leg_nodes(mesh, cells[i], p, q, x, y)) Exec_Error("Broken Node Ring!");
        int next = 0;
        if (x == previous) {
            next = y;
        } else if (y == previous) {
            next = x;
        } else {
            Exec_Error("Broken Node Ring!");
        }
        ring.push(next);
        previous = next;
    }
    if (m >= 2 && (mesh.node_index(last, previous) == 0 || mesh.node_index(last, h) == 0)) {
        Exec_Error("Broken Node Ring!");
    }
}

int CoreRefine::orient_leg_ring(CoreMesh& mesh, double threshold, double fraction, int p, int q) {
    TraceScope trace("CoreRefine::orient_leg_ring", mesh.ThreadIndex);
    CellEnvironment& env = push_splitnest(mesh, 0);
    struct Pop {
        CoreMesh& mesh;
        ~Pop() { CoreRefine::pop_splitnest(mesh); }
    } pop{mesh};
    if (leg_environment(mesh, p, q, env) != 1) return 0;
    const LVector& cells = env.kcells;
    const int m = cells.length;
    if (m < 3) return 0;
    const int region = mesh.cellreg[cells[1]];
    for (int i = 1; i <= m; ++i) {
        if (mesh.cellreg[cells[i]] != region) return 0;
    }
    LVector ring;
    node_ring(mesh, ring, p, q, cells, env.llegs);
    if (mesh.tet_volume(ring[1], ring[2], p, q) > 0) std::swap(p, q);
    if (ring.length > RingFill::max_ring) return 0;

    LVector links;
    CompRefine::fit_ring_links(mesh, links, ring);
    RingFill fill;
    const int t = fill.best_fill(mesh, q, ring, 3, links);
    if (t == 0) return 0;
    const bool scaled = mesh.nodescale.length >= std::max(p, q);
    const double u = scaled ? 0.5 * (mesh.nodescale[p] + mesh.nodescale[q]) : 1.0;
    if (fill.quality > threshold * u) return 0;
    const double vmin = fraction * 0.11785 * u * u * u;
    for (int j = 1; j <= t; ++j) {
        const int X = fill.cutnodes(j, 1), Y = fill.cutnodes(j, 2), Z = fill.cutnodes(j, 3);
        if (mesh.tet_volume(Y, X, Z, q) < vmin || mesh.tet_volume(Y, Z, X, p) < vmin) return 0;
        if (in_history(mesh, X, Y) || in_history(mesh, Y, Z) || in_history(mesh, Z, X)) return 0;
        if (cell_exists(mesh, X, Y, Z, q) || cell_exists(mesh, X, Y, Z, p)) return 0;
    }

    // Re-mesh: the ring cells are reused for the new ones.
    mesh.save_cell_sbdids(cells);
    LVector olds;
    olds = cells;
    for (int i = 1; i <= m; ++i) {
        const int c = olds[i];
        for (int k = 1; k <= 4; ++k) {
            mesh.remove_nodecell(mesh.nodix(c, k), c);
            mesh.nabor(c, k) = 0;
        }
    }
    const int material = mesh.cellmat[olds[1]];
    LVector made;
    for (int j = 1; j <= 2 * t; ++j) {
        int c = 0;
        if (j <= m) {
            c = olds[j];
        } else {
            c = mesh.new_cell(region);
            mesh.cellmat[c] = material;
        }
        made.push(c);
    }
    for (int i = 2 * t + 1; i <= m; ++i) mesh.delete_cell(olds[i]);
    for (int j = 1; j <= t; ++j) {
        const int X = fill.cutnodes(j, 1), Y = fill.cutnodes(j, 2), Z = fill.cutnodes(j, 3);
        mesh.set_nodix3(made[2 * j - 1], Y, X, Z, q);
        mesh.set_nodix3(made[2 * j], Y, Z, X, p);
    }
    for (int j = 1; j <= made.length; ++j) {
        for (int k = 1; k <= 4; ++k) mesh.new_nodecell(mesh.nodix(made[j], k), made[j]);
    }
    mesh.restore_cell_sbdids(made);
    CompRefine::link_ring_faces(mesh, made);
    // The repair passes that call this leave the outer links to it.
    mesh.renabor_nodes3(ring);
    mesh.legswap_q.push(q);
    mesh.legswap_p.push(p);
    return 1;
}

void CompRefine::fit_ring_links(const CoreMesh& mesh, LVector& links, const LVector& ring) {
    links.length = 0;
    const int n = ring.length;
    for (int i = 1; i <= n; ++i) {
        for (int j = i + 2; j <= n; ++j) {
            if (i == 1 && j == n) continue;
            if (mesh.common_face_of_pair(ring[i], ring[j]) > 0) links.push(i * 256 + j);
        }
    }
}

void CompRefine::link_ring_faces(CoreMesh& mesh, const LVector& cells) {
    for (int i = 1; i <= cells.length; ++i) {
        const int a = cells[i];
        for (int k = 1; k <= 4; ++k) {
            if (mesh.nabor(a, k) != 0) continue;
            int x, y, z;
            mesh.face_nodes(a, k, x, y, z);
            for (int j = 1; j <= cells.length; ++j) {
                const int b = cells[j];
                if (b == a) continue;
                const int f = mesh.face_index3(b, x, z, y);
                if (f == 0 || mesh.nabor(b, f) != 0) continue;
                mesh.nabor(a, k) = b;
                mesh.nabor(b, f) = a;
                break;
            }
        }
    }
}
