// The table-surface mesh: one node per grid point inside the domain at the
// table's height, two triangles per grid cell with all corners, placed
// boundary nodes reused, points just outside the domain still taken.

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "ImageTesting.h"
#include "toolkit/DLinearTable.h"

using namespace image_testing;

namespace {

/// The square [0, 2]^2 as region 1, less a small disc about each listed point.
class SquareDomain : public Domain {
public:
    std::vector<DPoint3> holes;
    int32_t find_region(const DPoint3& p) const override {
        for (const DPoint3& h : holes) {
            if (std::hypot(p.x - h.x, p.y - h.y) < 0.05) return 0;
        }
        const double e = 1e-12;
        return p.x >= -e && p.x <= 2 + e && p.y >= -e && p.y <= 2 + e ? 1 : 0;
    }
};

/// A mesh whose check records its label and flags before checking.
class CheckedMesh : public PausingMesh {
public:
    std::vector<std::string> checks;
    const char* result = nullptr;
    const char* check_mesh(const char* label, int flags, int verbosity) override {
        checks.push_back(std::string(label) + " " + std::to_string(flags));
        result = CompMesh::check_mesh(label, flags, verbosity);
        return result;
    }
};

/// Heights x + 10 y on the grid of the axes.
struct TableSquare {
    SquareDomain domain;
    DLinearTable table;
    CheckedMesh mesh;

    explicit TableSquare(const std::vector<double>& xs, const std::vector<double>& ys = {0, 1, 2}) {
        table.dimension = 2;
        table.X.resize(0, -1);
        table.Y.resize(0, -1);
        for (const double x : xs) table.X.push(x);
        for (const double y : ys) table.Y.push(y);
        table.F2.Resize_rows(table.Y.length, table.X.length);
        for (int j = 1; j <= table.Y.length; ++j) {
            for (int i = 1; i <= table.X.length; ++i) table.F2[j][i] = height(xs[i - 1], ys[j - 1]);
        }
        domain.dimension = 2;
        domain.tablesurface = 1;
        domain.surface_table = &table;
        domain.matmap.resize(2, -1);
        domain.matmap[1] = 7;
        mesh.set_basis(2, 1, 0);
        mesh.domain = &domain;
    }
    static double height(double x, double y) { return x + 10 * y; }
};

}  // namespace

TEST(TableMesh, AThreeByThreeTableGivesNineNodesAndEightTriangles) {
    TableSquare t({0, 1, 2});
    CheckedMesh& m = t.mesh;
    m.tablemesh();
    ASSERT_EQ(m.nnodes, 9);
    ASSERT_EQ(m.ncells, 8);
    // Node (i, j) is made row by row.
    auto node = [](int i, int j) { return 3 * (j - 1) + i; };
    for (int j = 1; j <= 3; ++j) {
        for (int i = 1; i <= 3; ++i) {
            const DPoint3& p = m.pos[node(i, j)];
            EXPECT_EQ(p.x, i - 1);
            EXPECT_EQ(p.y, j - 1);
            EXPECT_EQ(p.z, TableSquare::height(i - 1, j - 1));
            EXPECT_EQ(m.nbdid[node(i, j)], 1);  // the region it lies in
        }
    }
    // Each grid cell: (a, b, d) and (a, d, c), the diagonal from (i, j-1) to (i+1, j).
    int c = 0;
    for (int j = 2; j <= 3; ++j) {
        for (int i = 1; i <= 2; ++i) {
            const int a = node(i, j - 1), b = node(i + 1, j - 1), cc = node(i, j),
                      d = node(i + 1, j);
            ++c;
            EXPECT_EQ(mesh_testing::row_of(m.nodix, c), (std::vector<int>{a, b, d}));
            ++c;
            EXPECT_EQ(mesh_testing::row_of(m.nodix, c), (std::vector<int>{a, d, cc}));
        }
    }
    for (int k = 1; k <= m.ncells; ++k) {
        EXPECT_EQ(m.cellreg[k], 1);
        EXPECT_EQ(m.cellmat[k], 7);
    }
    EXPECT_EQ(m.validnabors, 1);
    EXPECT_EQ(m.checks, std::vector<std::string>{"AFTER TABLEMESH 9"});
    EXPECT_EQ(m.result, nullptr);
}

TEST(TableMesh, APlacedBoundaryNodeOnAGridPointIsReused) {
    TableSquare t({0, 1, 2});
    CheckedMesh& m = t.mesh;
    const int placed = m.new_node({1, 0, TableSquare::height(1, 0)}, 5);
    m.nodekind[placed] = static_cast<uint8_t>(EntityKind::Edge);
    m.tablemesh();
    EXPECT_EQ(m.nnodes, 9);
    EXPECT_EQ(m.nbdid[placed], 5);  // keeps its edge
    EXPECT_EQ(m.nodecells[placed].length, 3);
    EXPECT_EQ(m.result, nullptr);
}

TEST(TableMesh, PointsJustOutsideAreTakenAndMissingCornersLeaveHoles) {
    const struct {
        const char* name;
        std::vector<double> xs;
        std::vector<DPoint3> holes;
        int nodes, cells;
    } cases[] = {
        // 0.005 outside: the shift by a hundredth of the interval finds the region.
        {"half a hundredth outside", {-0.005, 1, 2}, {}, 9, 8},
        {"a twentieth outside", {-0.05, 1, 2}, {}, 6, 4},
        // The cell with that corner keeps the triangle whose corners all have nodes.
        {"corner c missing", {0, 1, 2}, {{0, 2, 0}}, 8, 7},
        {"corner a missing", {0, 1, 2}, {{0, 0, 0}}, 8, 6},
    };
    for (const auto& c : cases) {
        TableSquare t(c.xs);
        t.domain.holes = c.holes;
        t.mesh.tablemesh();
        EXPECT_EQ(t.mesh.nnodes, c.nodes) << c.name;
        EXPECT_EQ(t.mesh.ncells, c.cells) << c.name;
        EXPECT_EQ(t.mesh.result, nullptr) << c.name;
    }
}
