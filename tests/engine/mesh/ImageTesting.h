#pragma once
// Test support of the periodic and contact images: a computational mesh
// whose pause records its questions, and the unit square meshed as an n x n
// grid of nodes, each square cut along its rising diagonal.

#include <memory>
#include <string>
#include <vector>

#include "MeshTesting.h"
#include "domain/Domain.h"
#include "mesh/BasisTable.h"
#include "mesh/CompMesh.h"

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

}  // namespace image_testing
