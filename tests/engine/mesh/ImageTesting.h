#pragma once
// Test support of the periodic and contact images: a computational mesh
// whose pause records its questions, the unit square meshed as an n x n
// grid of nodes, each square cut along its rising diagonal, and that square
// periodic in x or cut by a contact line.

#include <memory>
#include <string>
#include <vector>

#include "MeshTesting.h"
#include "domain/Domain.h"
#include "domain/Edge.h"
#include "domain/Joint.h"
#include "domain/Periodic.h"
#include "mesh/BasisTable.h"
#include "mesh/CompMesh.h"
#include "mesh/MeshEntities.h"

namespace image_testing {

/// The element bases, as the application builds them at start-up.
class BuildBases : public ::testing::Environment {
public:
    void SetUp() override { BasisTable::build(); }
    void TearDown() override { BasisTable::release(); }
};
inline ::testing::Environment* const build_bases =
    ::testing::AddGlobalTestEnvironment(new BuildBases);

/// A computational mesh that keeps side images; its pause records.
class PausingMesh : public CompMesh {
public:
    PausingMesh() : CompMesh(nullptr, 0, 1) {}
    std::vector<std::string> pauses;
    void pause_quit(const char* message, int) override { pauses.push_back(message); }
};

/// Node (i, j) of the unit square grid: n j + i + 1 at (i, j) / (n - 1).
inline int grid_node(int n, int i, int j) {
    return n * j + i + 1;
}

/// The grid's nodes and cells, unlinked; the region of a cell is given by
/// the column and row of its square.
template <class RegionOf>
void unit_square(CompMesh& m, int n, RegionOf region_of) {
    m.set_basis(2, 1, 0);
    const double h = 1.0 / (n - 1);
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) m.new_node({i * h, j * h, 0}, 0);
    }
    for (int j = 0; j + 1 < n; ++j) {
        for (int i = 0; i + 1 < n; ++i) {
            const int n0 = grid_node(n, i, j), n1 = n0 + 1, n2 = n0 + n + 1, n3 = n0 + n;
            m.make_cell2(n0, n1, n2, region_of(i, j));
            m.make_cell2(n0, n2, n3, region_of(i, j));
        }
    }
    m.node_bounds();
}

/// The side of the mesh joining two nodes, through their first common cell.
inline int side_between(const CoreMesh& m, int a, int b) {
    const int c = m.common_cell(a, b);
    return c > 0 ? m.sidix(c, m.side_index(c, a, b)) : 0;
}

/// The two end nodes of a side in its first cell.
inline std::pair<int, int> ends_of(const CoreMesh& m, int s) {
    int a = 0, b = 0;
    m.side_endnodes(s, a, b);
    return {a, b};
}

inline double distance(const DPoint3& p, const DPoint3& q) {
    return std::sqrt((p.x - q.x) * (p.x - q.x) + (p.y - q.y) * (p.y - q.y) +
                     (p.z - q.z) * (p.z - q.z));
}

/// The unit square's domain: joints 1-4 at (0, 0), (1, 0), (1, 1), (0, 1)
/// and the line edges 1 bottom, 2 right, 3 top, 4 left. The left edge runs
/// down from joint 4 to joint 1, against the right one, unless `left_up`.
inline void square_domain(Domain& d, bool left_up = false) {
    d.dimension = 2;
    d.tolerance.init();
    d.tolerance.fuzz = 1e-6;
    const int j1 = d.joints.add({0, 0, 0}, 0), j2 = d.joints.add({1, 0, 0}, 0);
    const int j3 = d.joints.add({1, 1, 0}, 0), j4 = d.joints.add({0, 1, 0}, 0);
    d.edges.make_line_edge(j1, j2, d.tolerance, "bottom");
    d.edges.make_line_edge(j2, j3, d.tolerance, "right");
    d.edges.make_line_edge(j3, j4, d.tolerance, "top");
    if (left_up)
        d.edges.make_line_edge(j1, j4, d.tolerance, "left");
    else
        d.edges.make_line_edge(j4, j1, d.tolerance, "left");
}

/// Makes the square's right edge (2) the image of its left edge (4) under
/// x + 1: the joint images and the new periodic record, which it returns.
inline Periodic& pair_left_right(Domain& d) {
    d.joints[2]->pimage = 1;
    d.joints[3]->pimage = 4;
    Periodic& p = *d.periodics[d.periodics.one_more()];
    p.warp_to.identity();
    p.warp_to.m[0][3] = 1;
    p.edge_pairs.set(4, 2);
    return p;
}

/// The nodes of each edge of the n x n grid in the edge's direction (the
/// left edge upwards when `left_up`).
inline void square_edge_nodes(CompMesh& m, int n, bool left_up = false) {
    m.enodelist.Resize_rows(4, 0);
    for (int k = 0; k < n; ++k) {
        m.enodelist[1].push(grid_node(n, k, 0));
        m.enodelist[2].push(grid_node(n, n - 1, k));
        m.enodelist[3].push(grid_node(n, n - 1 - k, n - 1));
        m.enodelist[4].push(grid_node(n, 0, left_up ? k : n - 1 - k));
    }
}

/// The unit square periodic in x, n nodes a side: the right edge (2) is the
/// image of the left edge (4) under x + 1. The left edge runs down from
/// (0, 1) to (0, 0), against its image, unless `same_way`.
struct PeriodicSquare {
    std::unique_ptr<Domain> domain = std::make_unique<Domain>();
    std::unique_ptr<PausingMesh> mesh = std::make_unique<PausingMesh>();
    int n;

    explicit PeriodicSquare(bool same_way, int nodes = 5) : n(nodes) {
        Domain& d = *domain;
        square_domain(d, same_way);
        pair_left_right(d);

        PausingMesh& m = *mesh;
        unit_square(m, n, [](int, int) { return 1; });
        mesh_testing::link_cells(m, true);
        m.validnabors = 1;
        m.domain = &d;
        square_edge_nodes(m, n, same_way);
    }
    PausingMesh& m() { return *mesh; }
    /// The side from right-edge node k to k + 1 (k from 0), and its master.
    int image_side(int k) {
        return side_between(*mesh, grid_node(n, n - 1, k), grid_node(n, n - 1, k + 1));
    }
    int master_side(int k) {
        return side_between(*mesh, grid_node(n, 0, k), grid_node(n, 0, k + 1));
    }
};

/// The unit square, 5 nodes a side, cut by the contact edge 7 at x = 0.5
/// from joint 2 (0.5, 0) to joint 5 (0.5, 1): region 1 left of it, region 2
/// right. The outer edges 1-6 run counterclockwise from (0, 0).
/// Each line side is local side 1 of its left cell and side 2 of its right
/// one, whose side points run along it in the same sense; `turned` numbers
/// the right cells from their second vertex, making it side 1 there too,
/// whose points run against the left ones.
struct ContactSquare {
    std::unique_ptr<Domain> domain = std::make_unique<Domain>();
    std::unique_ptr<PausingMesh> mesh = std::make_unique<PausingMesh>();
    static constexpr int n = 5;

    explicit ContactSquare(bool turned = false) {
        Domain& d = *domain;
        d.dimension = 2;
        d.tolerance.init();
        d.tolerance.fuzz = 1e-6;
        const DPoint3 corners[] = {{0, 0, 0}, {0.5, 0, 0}, {1, 0, 0},
                                   {1, 1, 0}, {0.5, 1, 0}, {0, 1, 0}};
        for (const DPoint3& p : corners) d.joints.add(p, 0);
        const int outer_region[] = {1, 2, 2, 2, 1, 1};
        for (int k = 1; k <= 6; ++k) {
            const int e = d.edges.make_line_edge(k, k % 6 + 1, d.tolerance, "outer");
            d.edges[e]->left_region = outer_region[k - 1];
            d.edges[e]->regions.push(outer_region[k - 1]);
            d.joints[k]->edges.push(e);
            d.joints[k % 6 + 1]->edges.push(e);
        }
        const int c = d.edges.make_line_edge(2, 5, d.tolerance, "contact");
        Edge& E = *d.edges[c];
        E.left_region = 1;
        E.right_region = 2;
        E.regions.push(1);
        E.regions.push(2);
        E.flags |= edge_jump;
        for (const int j : {2, 5}) d.joints[j]->edges.push(c);
        const std::vector<std::vector<int>> joint_regions = {{1}, {2, 1}, {2}, {2}, {1, 2}, {1}};
        for (int j = 1; j <= 6; ++j) {
            for (const int r : joint_regions[j - 1]) d.joints[j]->regions.push(r);
        }

        PausingMesh& m = *mesh;
        unit_square(m, n, [](int i, int) { return i < 2 ? 1 : 2; });
        for (int c = 1; turned && c <= m.ncells; ++c) {
            if (m.cellreg[c] != 2) continue;
            const int first = m.nodix(c, 1);
            m.nodix(c, 1) = m.nodix(c, 2);
            m.nodix(c, 2) = m.nodix(c, 3);
            m.nodix(c, 3) = first;
        }
        m.domain = &d;
        // The boundary nodes: joints, then the edge nodes between them.
        constexpr uint8_t joint_kind = static_cast<uint8_t>(EntityKind::Joint);
        constexpr uint8_t edge_kind = static_cast<uint8_t>(EntityKind::Edge);
        auto mark = [&](int i, int j, uint8_t kind, int id) {
            m.nodekind[grid_node(n, i, j)] = kind;
            m.nbdid[grid_node(n, i, j)] = id;
        };
        const int joint_at[6][2] = {{0, 0}, {2, 0}, {4, 0}, {4, 4}, {2, 4}, {0, 4}};
        for (int k = 0; k < 6; ++k) mark(joint_at[k][0], joint_at[k][1], joint_kind, k + 1);
        mark(1, 0, edge_kind, 1);
        mark(3, 0, edge_kind, 2);
        mark(3, 4, edge_kind, 4);
        mark(1, 4, edge_kind, 5);
        for (int j = 1; j <= 3; ++j) {
            mark(4, j, edge_kind, 3);
            mark(0, j, edge_kind, 6);
            mark(2, j, edge_kind, 7);
        }
        mesh_testing::link_cells(m, false);
        m.validnabors = 1;
        m.build_side_lists(true);
    }
    PausingMesh& m() { return *mesh; }
};

}  // namespace image_testing
