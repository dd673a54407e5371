// Read-only questions about the incidence data: where a node, neighbour or
// leg sits in a cell, which side joins two nodes, which cells nodes share,
// what surrounds a node, the box of the live nodes and binding a locator to
// a node.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "mesh/Basis.h"
#include "mesh/CoreMesh.h"
#include "mesh/Locator.h"
#include "toolkit/PointTable.h"

namespace {

double distance(const DPoint3& a, const DPoint3& b) {
    const double dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

bool holds(const LVector& list, int value) {
    return list.find(value) != 0;
}

}  // namespace

// ---- positions inside one cell

int CoreMesh::node_index(int cell, int node) const {
    if (cell <= 0 || node <= 0) return 0;
    for (int k = 1; k <= nvert; ++k) {
        if (nodix(cell, k) == node) return k;
    }
    return 0;
}

int CoreMesh::nabor_index(int cell, int neighbour) const {
    // 0 marks a boundary side, not a neighbour, so it is never "found".
    if (cell <= 0 || neighbour == 0) return 0;
    for (int k = 1; k <= nvert; ++k) {
        if (nabor(cell, k) == neighbour) return k;
    }
    return 0;
}

int CoreMesh::leg_index(int cell, int leg) const {
    if (cell <= 0 || leg <= 0 || legix.J < 6) return 0;
    for (int k = 1; k <= 6; ++k) {
        if (legix(cell, k) == leg) return k;
    }
    return 0;
}

int CoreMesh::directed_side_index(int cell, int a, int b) const {
    if (cell <= 0) return 0;
    for (int k = 1; k <= 3; ++k) {
        if (nodix(cell, MeshLocal::tri_side[k][0]) == a &&
            nodix(cell, MeshLocal::tri_side[k][1]) == b) {
            return k;
        }
    }
    return 0;
}

int CoreMesh::side_index(int cell, int a, int b) const {
    const int k = directed_side_index(cell, a, b);
    return k != 0 ? k : directed_side_index(cell, b, a);
}

int CoreMesh::face_index3(int cell, int a, int b, int c) const {
    for (int k = 1; k <= 4; ++k) {
        const int* f = MeshLocal::tet_face[k];
        const int u = nodix(cell, f[0]), v = nodix(cell, f[1]), w = nodix(cell, f[2]);
        if ((a == u && b == v && c == w) || (a == v && b == w && c == u) ||
            (a == w && b == u && c == v)) {
            return k;
        }
    }
    return 0;
}

int CoreMesh::face_index(int cell, int a, int b, int c) const {
    if (cell <= 0) return 0;
    const int k = face_index3(cell, a, b, c);
    return k != 0 ? k : face_index3(cell, a, c, b);
}

// ---- global entities through a cell

int CoreMesh::side_of_nodes(int cell, int a, int b) const {
    const int k = directed_side_index(cell, a, b);
    return k != 0 ? sidix(cell, k) : 0;
}

int CoreMesh::nabor_side(int cell, int neighbour) const {
    const int k = nabor_index(cell, neighbour);
    return k != 0 ? sidix(cell, k) : 0;
}

int CoreMesh::face_of_nodes(int cell, int a, int b, int c) const {
    if (cell <= 0) return 0;
    const int k = face_index3(cell, a, b, c);
    return k != 0 ? sidix(cell, k) : 0;
}

int CoreMesh::side_cell_nodes(int side, int& a, int& b) const {
    if (side <= 0) return 0;
    int cell = sidecells(side, 1);
    if (cell == 0) cell = sidecells(side, 2);
    if (cell <= 0) return 0;
    for (int k = 1; k <= 3; ++k) {
        if (sidix(cell, k) == side) {
            a = nodix(cell, MeshLocal::tri_side[k][0]);
            b = nodix(cell, MeshLocal::tri_side[k][1]);
            return cell;
        }
    }
    return 0;
}

int CoreMesh::side_near_points(int cell, const DPoint3& P, const DPoint3& Q,
                               double tolerance) const {
    if (cell <= 0) return 0;
    auto near = [&](int vertex, const DPoint3& p) {
        return distance(pos[nodix(cell, vertex)], p) < tolerance;
    };
    // The first vertex near P decides which two sides are looked at for Q;
    // each pair (vertex near Q, side) is the side joining the two vertices.
    static constexpr int candidates[4][2][2] = {
        {}, {{2, 3}, {3, 2}}, {{1, 3}, {3, 1}}, {{1, 2}, {2, 1}}};
    for (int v = 1; v <= 3; ++v) {
        if (!near(v, P)) continue;
        for (const auto& c : candidates[v]) {
            if (near(c[0], Q)) return c[1];
        }
        return 0;
    }
    return 0;
}

// ---- cells shared by nodes

int CoreMesh::common_cell(int a, int b) const {
    if (a <= 0 || b <= 0) return 0;
    const LVector& la = nodecells[a];
    for (int i = 1; i <= la.length; ++i) {
        if (holds(nodecells[b], la[i])) return la[i];
    }
    return 0;
}

int CoreMesh::last_common_cell(int a, int b) const {
    if (a <= 0 || b <= 0) return 0;
    const LVector& la = nodecells[a];
    for (int i = la.length; i >= 1; --i) {
        if (holds(nodecells[b], la[i])) return la[i];
    }
    return 0;
}

int CoreMesh::common_cell3(int a, int b, int c) const {
    if (a <= 0 || b <= 0 || c <= 0) return 0;
    const LVector& la = nodecells[a];
    for (int i = 1; i <= la.length; ++i) {
        if (holds(nodecells[b], la[i]) && holds(nodecells[c], la[i])) return la[i];
    }
    return 0;
}

int CoreMesh::last_common_cell3(int a, int b, int c) const {
    if (a <= 0 || b <= 0 || c <= 0) return 0;
    const LVector& la = nodecells[a];
    for (int i = la.length; i >= 1; --i) {
        if (holds(nodecells[b], la[i]) && holds(nodecells[c], la[i])) return la[i];
    }
    return 0;
}

int CoreMesh::common_cells(LVector& list, int a, int b) const {
    list.resize(0, -1);
    if (a <= 0 || b <= 0) return 0;
    return list.intersect(nodecells[a], nodecells[b]);
}

int CoreMesh::common_cells3(LVector& list, int a, int b, int c) const {
    list.resize(0, -1);
    if (a <= 0 || b <= 0 || c <= 0) return 0;
    const LVector& la = nodecells[a];
    for (int i = 1; i <= la.length; ++i) {
        if (holds(nodecells[b], la[i]) && holds(nodecells[c], la[i])) list.push_nonzero(la[i]);
    }
    return list.length;
}

// ---- neighbourhood of a node

void CoreMesh::node_nabors(LVector& list, int node) const {
    list.resize(0, -1);
    if (node <= 0) return;
    // The repair scans ask this of every node, over and over: a mark per
    // node number, new for each call, tells at once whether a neighbour is
    // listed already, where searching the list grows with its length. The
    // list is the same, in the same order, as pushing each once would give.
    thread_local std::vector<uint32_t> marks;
    thread_local uint32_t mark = 0;
    if (++mark == 0) {
        std::fill(marks.begin(), marks.end(), 0u);
        mark = 1;
    }
    auto add = [&](int v) {
        if (v == 0) return;
        if (v < 0) {
            list.push_unique(v);
            return;
        }
        const size_t at = static_cast<size_t>(v);
        if (at >= marks.size()) marks.resize(at + at / 2 + 1, 0u);
        if (marks[at] == mark) return;
        marks[at] = mark;
        list.push(v);
    };
    const LVector& cells = nodecells[node];
    for (int i = 1; i <= cells.length; ++i) {
        const int cell = cells[i];
        const int k = node_index(cell, node);
        if (k == 0) continue;
        if (dim == 2) {
            add(nodix(cell, MeshLocal::tri_side[k][0]));
            add(nodix(cell, MeshLocal::tri_side[k][1]));
        } else {
            for (int j = 1; j <= nvert; ++j) {
                if (j != k) add(nodix(cell, j));
            }
        }
    }
}

void CoreMesh::node_sides(LVector& list, int node, const LVector* neighbours) const {
    list.resize(0, -1);
    if (node <= 0 || dim != 2) return;
    LVector own;
    if (neighbours == nullptr) {
        node_nabors(own, node);
        neighbours = &own;
    }
    for (int i = 1; i <= neighbours->length; ++i) {
        const int m = (*neighbours)[i];
        const int c = common_cell(node, m);
        if (c == 0) continue;
        int side = side_of_nodes(c, node, m);
        if (side == 0) side = side_of_nodes(c, m, node);
        list.push_nonzero(side);
    }
}

void CoreMesh::sides_at_node2(LVector& list, int node) const {
    list.resize(0, -1);
    if (node <= 0 || dim != 2) return;
    const LVector& cells = nodecells[node];
    for (int i = 1; i <= cells.length; ++i) {
        const int cell = cells[i];
        for (int k = 1; k <= 3; ++k) {
            if (nodix(cell, k) != node) continue;
            for (int j = 1; j <= 3; ++j) {
                if (j != k) list.push_nonzero(sidix(cell, j));
            }
        }
    }
}

int CoreMesh::boundary_side_at_node(int node, int bdid, LVector& list, int exclude) const {
    sides_at_node2(list, node);
    for (int i = 1; i <= list.length; ++i) {
        const int s = list[i];
        if (s != exclude && sidekind[s] == static_cast<uint8_t>(EntityKind::Edge) &&
            sbdid[s] == bdid) {
            return s;
        }
    }
    return 0;
}

void CoreMesh::node_faces3(LVector& sides, LVector& locals, int node) const {
    sides.resize(0, -1);
    locals.resize(0, -1);
    if (node <= 0 || dim != 3) return;
    const LVector& cells = nodecells[node];
    for (int i = 1; i <= cells.length; ++i) {
        const int k = node_index(cells[i], node);
        if (k == 0) continue;
        // The two lists stay parallel: entry i of locals is the node's local
        // index in the cell whose opposite face is entry i of sides.
        const int face = sidix(cells[i], k);
        if (face == 0 || holds(sides, face)) continue;
        sides.push(face);
        locals.push(k);
    }
}

// ---- whole mesh

void CoreMesh::node_bounds() {
    bounds = {1e300, 1e300, 1e300, -1e300, -1e300, -1e300};
    for (int n = 1; n <= nnodes; ++n) {
        if (nodeflags[n] & NodeFlags::LIVE) bounds.include(pos[n]);
    }
}

// ---- binding a locator to a node

int CoreMesh::locate_node(Locator& locator, int node, int cell) {
    if (node <= 0 || cell < 0) return 0;
    if (cell == 0) {
        const LVector& cells = nodecells[node];
        int best = 0;
        for (int i = 1; i <= cells.length; ++i) {
            const int c = cells[i];
            if (cellreg[c] > 0 && (best == 0 || cellreg[c] > cellreg[best])) best = c;
        }
        if (best == 0) return 0;
        cell = best;
    }
    load_element(*locator.element, cell);
    // The coordinates name the vertex; the locator record has no field of its
    // own for the vertex index.
    LocalPoint local;
    const int k = node_index(cell, node);
    if (k != 0) {
        const LocalPoint& v = (*lbasis->nodepoints)[k];
        local = {v.P, v.Q, v.R, v.S, 0};
    }
    locator.set_local_global(local, pos[node]);
    return cell;
}
