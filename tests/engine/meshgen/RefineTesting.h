#pragma once
// Fixtures of the refinement tests: the unit square as n x n squares each
// cut by the same diagonal with its boundary sides on edges 1 (bottom), 2
// (right), 3 (top) and 4 (left); the unit cube in six tetrahedra; and the
// invariants every split must keep.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "../mesh/ImageTesting.h"
#include "domain/Domain.h"
#include "domain/Edge.h"
#include "domain/Face.h"
#include "domain/Joint.h"
#include "domain/Periodic.h"
#include "domain/Region.h"
#include "mesh/CompMesh.h"
#include "meshgen/CoreRefine.h"

namespace refine_testing {

using image_testing::grid_node;

/// The boundary edge of the unit square a side from a to b lies on, or 0.
inline int square_edge(const DPoint3& a, const DPoint3& b) {
    const double eps = 1e-12;
    if (std::fabs(a.y) < eps && std::fabs(b.y) < eps) return 1;
    if (std::fabs(a.x - 1) < eps && std::fabs(b.x - 1) < eps) return 2;
    if (std::fabs(a.y - 1) < eps && std::fabs(b.y - 1) < eps) return 3;
    if (std::fabs(a.x) < eps && std::fabs(b.x) < eps) return 4;
    return 0;
}

/// Marks the boundary sides and nodes of a mesh of the unit square: kind
/// Edge with the edge number; the corners become joints 1..4.
inline void mark_square_boundary(CoreMesh& m) {
    for (int s = 1; s <= m.nsides; ++s) {
        int a = 0, b = 0;
        m.side_endnodes(s, a, b);
        const int e = square_edge(m.pos[a], m.pos[b]);
        if (e == 0) continue;
        m.sidekind[s] = static_cast<uint8_t>(EntityKind::Edge);
        m.sbdid[s] = e;
        for (int n : {a, b}) {
            m.nodekind[n] = static_cast<uint8_t>(EntityKind::Edge);
            m.nbdid[n] = e;
        }
    }
    const DPoint3 corners[4] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    for (int n = 1; n <= m.nnodes; ++n) {
        for (int j = 0; j < 4; ++j) {
            if (std::fabs(m.pos[n].x - corners[j].x) + std::fabs(m.pos[n].y - corners[j].y) <
                1e-12) {
                m.nodekind[n] = static_cast<uint8_t>(EntityKind::Joint);
                m.nbdid[n] = j + 1;
            }
        }
    }
    for (int c = 1; c <= m.ncells; ++c) CoreRefine::fix_bflag2(m, c);
}

/// The unit square as (n-1) x (n-1) squares, each cut along its rising
/// diagonal, with sides and boundary marks.
inline void unit_square_mesh(CoreMesh& m, int n) {
    image_testing::unit_square(static_cast<CompMesh&>(m), n, [](int, int) { return 1; });
    mesh_testing::link_cells(m, true);
    m.validnabors = 1;
    mark_square_boundary(m);
}

inline double signed_area(const CoreMesh& m, int c) {
    const DPoint3 &a = m.pos[m.nodix(c, 1)], &b = m.pos[m.nodix(c, 2)], &d = m.pos[m.nodix(c, 3)];
    return 0.5 * ((b.x - a.x) * (d.y - a.y) - (d.x - a.x) * (b.y - a.y));
}

inline int live_cells(const CoreMesh& m) {
    int n = 0;
    for (int c = 1; c <= m.ncells; ++c) n += (m.cellflags[c] & CellFlags::LIVE) != 0;
    return n;
}

/// V - E + F of a live 2-D mesh (E counted from the cells' sides), and
/// whether every interior side has two cells: each cell side is met once
/// or twice.
inline std::pair<int, bool> euler2(const CoreMesh& m) {
    std::set<std::pair<int, int>> edges;
    std::vector<std::pair<int, int>> all;
    std::set<int> nodes;
    int faces = 0;
    for (int c = 1; c <= m.ncells; ++c) {
        if (!(m.cellflags[c] & CellFlags::LIVE)) continue;
        ++faces;
        for (int k = 1; k <= 3; ++k) {
            int a = m.nodix(c, k % 3 + 1), b = m.nodix(c, (k + 1) % 3 + 1);
            nodes.insert(a);
            if (a > b) std::swap(a, b);
            edges.insert({a, b});
            all.push_back({a, b});
        }
    }
    bool conforming = true;
    for (const auto& e : edges) {
        const auto count = std::count(all.begin(), all.end(), e);
        const bool boundary =
            m.pos[e.first].x * 0 == 0 && square_edge(m.pos[e.first], m.pos[e.second]) != 0;
        if (count != (boundary ? 1 : 2)) conforming = false;
    }
    return {static_cast<int>(nodes.size()) - static_cast<int>(edges.size()) + faces, conforming};
}

/// The unit cube in six tetrahedra round its diagonal (0,0,0)-(1,1,1), all
/// positively ordered, linked, with sides and legs numbered.
inline void unit_cube(CoreMesh& m) {
    m.set_basis(3, 1, 0);
    for (int k = 0; k < 8; ++k)
        m.new_node({double(k & 1), double((k >> 1) & 1), double(k >> 2)}, 0);
    // Corner k at (k&1, k>>1&1, k>>2): 1 = origin, 8 = (1,1,1).
    const int paths[6][2] = {{2, 4}, {2, 6}, {3, 4}, {3, 7}, {5, 6}, {5, 7}};
    for (const auto& p : paths) {
        int a = 1, b = p[0], c = p[1], d = 8;
        if (m.tet_volume(a, b, c, d) < 0) std::swap(b, c);
        m.make_cell3(a, b, c, d, 1);
    }
    mesh_testing::link_cells(m, true);
    m.validnabors = 1;
    m.build_leg_lists(false);
}

/// V - E + F - C of a live 3-D mesh, counted from the cells.
inline int euler3(const CoreMesh& m) {
    std::set<int> nodes;
    std::set<std::pair<int, int>> legs;
    std::set<std::vector<int>> faces;
    int cells = 0;
    for (int c = 1; c <= m.ncells; ++c) {
        if (!(m.cellflags[c] & CellFlags::LIVE)) continue;
        ++cells;
        int u[4];
        for (int k = 0; k < 4; ++k) {
            u[k] = m.nodix(c, k + 1);
            nodes.insert(u[k]);
        }
        for (int i = 0; i < 4; ++i) {
            for (int j = i + 1; j < 4; ++j)
                legs.insert({std::min(u[i], u[j]), std::max(u[i], u[j])});
            std::vector<int> f;
            for (int j = 0; j < 4; ++j) {
                if (j != i) f.push_back(u[j]);
            }
            std::sort(f.begin(), f.end());
            faces.insert(f);
        }
    }
    return static_cast<int>(nodes.size()) - static_cast<int>(legs.size()) +
           static_cast<int>(faces.size()) - cells;
}

/// The unit square periodic in x: the right edge (2) is the image of the
/// left edge (4, running down) under x + 1; edges 1 to 4 bound region 1.
/// Without `periodic` the square is a plain one.
/// The cells come from `fill`; the boundary is marked from the positions,
/// the periodic sides paired by the mesh's own map and flagged periodic.
struct PeriodicSquare {
    std::unique_ptr<Domain> domain = std::make_unique<Domain>();
    std::unique_ptr<image_testing::PausingMesh> mesh =
        std::make_unique<image_testing::PausingMesh>();

    explicit PeriodicSquare(const std::function<void(CompMesh&)>& fill, bool periodic = true) {
        Domain& d = *domain;
        d.regions.add(includereg, 0, 1);
        image_testing::square_domain(d);
        for (int e = 1; e <= 4; ++e) d.edges[e]->regions.push(1);
        d.edges.joinings();
        CompMesh& m = *mesh;
        if (periodic) make_periodic();
        fill(m);
        mesh_testing::link_cells(m, true);
        m.validnabors = 1;
        m.domain = &d;
        m.node_bounds();
        mark_square_boundary(m);
        build_edge_nodes();
        if (!periodic) return;
        m.map_2d_periodics();
        for (int s = 1; s <= m.nsides; ++s) {
            if (m.sideimage[s] > 0) m.sideflags[s] |= SideFlags::PBC;
        }
    }
    void make_periodic() {
        Domain& d = *domain;
        Periodic& p = image_testing::pair_left_right(d);
        p.warp_from.identity();
        p.warp_from.m[0][3] = -1;
        d.edges[2]->pimage = 4;
        d.edges[2]->pimage2 = 1;
    }
    /// The nodes of each edge in its direction.
    void build_edge_nodes() {
        CompMesh& m = *mesh;
        m.build_jnodelist();
        m.enodelist.Resize_rows(4, 0);
        for (int e = 1; e <= 4; ++e) {
            std::vector<std::pair<double, int>> on;
            for (int n = 1; n <= m.nnodes; ++n) {
                const DPoint3& p = m.pos[n];
                const bool hit = (e == 1 && p.y == 0) || (e == 2 && p.x == 1) ||
                                 (e == 3 && p.y == 1) || (e == 4 && p.x == 0);
                if (!hit) continue;
                const double t = e == 1 ? p.x : e == 2 ? p.y : e == 3 ? -p.x : -p.y;
                on.push_back({t, n});
            }
            std::sort(on.begin(), on.end());
            for (const auto& q : on) m.enodelist[e].push(q.second);
        }
    }
    image_testing::PausingMesh& m() { return *mesh; }
};

/// The node at a position, or 0.
inline int grid_node_at(const CoreMesh& m, double x, double y) {
    for (int n = 1; n <= m.nnodes; ++n) {
        if (std::fabs(m.pos[n].x - x) + std::fabs(m.pos[n].y - y) < 1e-12) return n;
    }
    return 0;
}

/// The grid fill of the periodic square: (n-1)^2 squares cut along their
/// rising diagonals.
inline std::function<void(CompMesh&)> grid_fill(int n) {
    return [n](CompMesh& m) { image_testing::unit_square(m, n, [](int, int) { return 1; }); };
}

/// The unit cube in six tetrahedra (`unit_cube`) with faces 1 x=0, 2 x=1,
/// 3 y=0, 4 y=1, 5 z=0, 6 z=1; face 2 is the image of face 1 under x + 1
/// (record 1), face 4 of face 3 under y + 1 (record 2) when `y_periodic`.
/// The boundary sides are marked from the positions and mapped.
struct PeriodicCube {
    std::unique_ptr<Domain> domain = std::make_unique<Domain>();
    std::unique_ptr<image_testing::PausingMesh> mesh =
        std::make_unique<image_testing::PausingMesh>();

    explicit PeriodicCube(bool y_periodic = true) {
        Domain& d = *domain;
        d.dimension = 3;
        d.tolerance.init();
        d.tolerance.fuzz = 1e-6;
        d.regions.add(includereg, 0, 1);
        for (int f = 1; f <= 6; ++f) d.faces.add(0);
        auto pair = [&](int master, int image, int axis) {
            Periodic& p = *d.periodics[d.periodics.one_more()];
            p.warp_to.identity();
            p.warp_to.m[axis][3] = 1;
            p.warp_from.identity();
            p.warp_from.m[axis][3] = -1;
            p.face_pairs.set(master, image);
            d.faces[image]->pimage = master;
            d.faces[image]->pimage2 = d.periodics.count;
        };
        pair(1, 2, 0);
        if (y_periodic) pair(3, 4, 1);
        CompMesh& m = *mesh;
        unit_cube(m);
        m.domain = &d;
        m.node_bounds();
        for (int s = 1; s <= m.nsides; ++s) {
            if (m.sidecells(s, 2) != 0) continue;
            const int c = m.sidecells(s, 1);
            for (int k = 1; k <= 4; ++k) {
                if (m.sidix(c, k) != s) continue;
                int a, b, e;
                m.face_nodes(c, k, a, b, e);
                const DPoint3 &A = m.pos[a], &B = m.pos[b], &E = m.pos[e];
                auto all = [&](auto coord, double v) {
                    return coord(A) == v && coord(B) == v && coord(E) == v;
                };
                int face = 0;
                if (all([](const DPoint3& p) { return p.x; }, 0)) face = 1;
                if (all([](const DPoint3& p) { return p.x; }, 1)) face = 2;
                if (all([](const DPoint3& p) { return p.y; }, 0)) face = 3;
                if (all([](const DPoint3& p) { return p.y; }, 1)) face = 4;
                if (all([](const DPoint3& p) { return p.z; }, 0)) face = 5;
                if (all([](const DPoint3& p) { return p.z; }, 1)) face = 6;
                m.sidekind[s] = static_cast<uint8_t>(EntityKind::Face);
                m.sbdid[s] = face;
            }
        }
        m.map_3d_periodics();
    }
    image_testing::PausingMesh& m() { return *mesh; }
};

/// The node at a position of a 3-D mesh, or 0.
inline int cube_node_at(const CoreMesh& m, double x, double y, double z) {
    for (int n = 1; n <= m.nnodes; ++n) {
        if (std::fabs(m.pos[n].x - x) + std::fabs(m.pos[n].y - y) + std::fabs(m.pos[n].z - z) <
            1e-12)
            return n;
    }
    return 0;
}

}  // namespace refine_testing
