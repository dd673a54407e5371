#pragma once
// Test support of the point searches: structured grids of triangles and
// tetrahedra, optionally jittered inside and cut to a concave shape, with
// their neighbours linked by brute force over sorted vertex tuples, and the
// brute-force answer of which cell holds a point.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <random>
#include <vector>

#include "MeshTesting.h"
#include "mesh/BasisTable.h"
#include "mesh/Locator.h"

namespace search_testing {

/// Links every pair of live cells that share a side (face) by their vertex
/// sets; unmatched sides stay boundary (0).
inline void link_by_vertices(CoreMesh& m) {
    std::map<std::array<int, 3>, std::pair<int, int>> open;
    for (int c = 1; c <= m.ncells; ++c) {
        for (int k = 1; k <= m.nvert; ++k) m.nabor(c, k) = 0;
    }
    for (int c = 1; c <= m.ncells; ++c) {
        if (!(m.cellflags[c] & CellFlags::LIVE)) continue;
        for (int k = 1; k <= m.nvert; ++k) {
            std::array<int, 3> key{0, 0, 0};
            int n = 0;
            for (int j = 1; j <= m.nvert; ++j) {
                if (j != k) key[n++] = m.nodix(c, j);
            }
            // At most three entries: a sorting network.
            if (key[0] > key[1]) std::swap(key[0], key[1]);
            if (n == 3 && key[1] > key[2]) std::swap(key[1], key[2]);
            if (key[0] > key[1]) std::swap(key[0], key[1]);
            auto it = open.find(key);
            if (it == open.end()) {
                open[key] = {c, k};
            } else {
                m.nabor(c, k) = it->second.first;
                m.nabor(it->second.first, it->second.second) = c;
                open.erase(it);
            }
        }
    }
}

/// An (n+1) x (n+1) grid of nodes over the unit square, each square cut
/// along its rising diagonal. Interior nodes are moved by up to `jitter`
/// times the spacing on each axis; with `concave` the squares of the upper
/// right quarter are left out, making an L.
inline void unit_square(CoreMesh& m, int n, double jitter, bool concave, unsigned seed = 7) {
    m.set_basis(2, 1, 0);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-jitter, jitter);
    const double h = 1.0 / n;
    for (int j = 0; j <= n; ++j) {
        for (int i = 0; i <= n; ++i) {
            const bool inside =
                i > 0 && j > 0 && i < n && j < n && !(concave && (i >= n / 2 && j >= n / 2));
            const double dx = inside ? u(rng) * h : 0, dy = inside ? u(rng) * h : 0;
            m.new_node({i * h + dx, j * h + dy, 0}, 0);
        }
    }
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) {
            if (concave && i >= n / 2 && j >= n / 2) continue;
            const int n0 = (n + 1) * j + i + 1, n1 = n0 + 1, n2 = n0 + n + 2, n3 = n0 + n + 1;
            m.make_cell2(n0, n1, n2, 1);
            m.make_cell2(n0, n2, n3, 1);
        }
    }
    link_by_vertices(m);
}

/// An (n+1)^3 grid of nodes over the unit cube, each small cube cut into the
/// six tetrahedra around its main diagonal (conforming across cubes);
/// interior nodes jittered as in `unit_square`.
inline void unit_cube(CoreMesh& m, int n, double jitter, unsigned seed = 11) {
    m.set_basis(3, 1, 0);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-jitter, jitter);
    const double h = 1.0 / n;
    auto id = [n](int i, int j, int k) { return ((n + 1) * k + j) * (n + 1) + i + 1; };
    for (int k = 0; k <= n; ++k) {
        for (int j = 0; j <= n; ++j) {
            for (int i = 0; i <= n; ++i) {
                const bool inside = i > 0 && j > 0 && k > 0 && i < n && j < n && k < n;
                DPoint3 p{i * h, j * h, k * h};
                if (inside) p = {p.x + u(rng) * h, p.y + u(rng) * h, p.z + u(rng) * h};
                m.new_node(p, 0);
            }
        }
    }
    const int perms[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    for (int k = 0; k < n; ++k) {
        for (int j = 0; j < n; ++j) {
            for (int i = 0; i < n; ++i) {
                for (const auto& p : perms) {
                    int c[3] = {i, j, k};
                    int v[4];
                    v[0] = id(c[0], c[1], c[2]);
                    for (int s = 0; s < 3; ++s) {
                        ++c[p[s]];
                        v[s + 1] = id(c[0], c[1], c[2]);
                    }
                    m.make_cell3(v[0], v[1], v[2], v[3], 1);
                }
            }
        }
    }
    link_by_vertices(m);
}

/// The smallest straight-cell coordinate of the point in every live cell:
/// the cells that hold it within tol, and the largest smallest coordinate.
struct ScanResult {
    std::vector<int> holding;
    double best = -1e300;
    int best_cell = 0;
};

inline ScanResult scan(const CoreMesh& m, const DPoint3& p, double tol) {
    ScanResult r;
    for (int c = 1; c <= m.ncells; ++c) {
        if (!(m.cellflags[c] & CellFlags::LIVE)) continue;
        const double g = m.straight_cell_coords(c, p);
        if (g > -tol) r.holding.push_back(c);
        if (g > r.best) {
            r.best = g;
            r.best_cell = c;
        }
    }
    return r;
}

}  // namespace search_testing
