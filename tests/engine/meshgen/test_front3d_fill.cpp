// Filling closed shells with the 3-D front: a unit cube, a cylinder and a
// box with a square hole through it come out as meshes of positive
// tetrahedra that fill exactly the enclosed volume, are conforming, have the
// Euler count of their shape, and are the same on a second run.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <set>

#include "Shells3d.h"
#include "meshgen/FrontMesh.h"

using namespace shell_testing;

namespace {

struct Counts {
    int V = 0, E = 0, F = 0, C = 0;
    double volume = 0, smallest = 1e300;
    int unmatched_faces = 0;  ///< Faces held by one cell and lying in no shell triangle.
    int overfull_faces = 0;   ///< Faces held by three cells or more.
};

Counts count_cells(const CompMesh& m, const Shell& shell) {
    Counts k;
    std::set<int> nodes;
    std::set<std::pair<int, int>> edges;
    std::map<std::array<int, 3>, int> faces;
    for (int c = 1; c <= m.ncells; ++c) {
        if (!(m.cellflags[c] & CellFlags::LIVE)) continue;
        ++k.C;
        const double v = m.cell_volume3(c);
        k.volume += v;
        k.smallest = std::min(k.smallest, v);
        int n[4];
        for (int i = 0; i < 4; ++i) n[i] = m.nodix(c, i + 1), nodes.insert(n[i]);
        for (int i = 0; i < 4; ++i) {
            for (int j = i + 1; j < 4; ++j)
                edges.insert({std::min(n[i], n[j]), std::max(n[i], n[j])});
            std::array<int, 3> f{n[(i + 1) % 4], n[(i + 2) % 4], n[(i + 3) % 4]};
            std::sort(f.begin(), f.end());
            ++faces[f];
        }
    }
    // A face held by one cell must lie in a shell triangle (a shell edge
    // may have been split): its centroid on the triangle's plane, inside it.
    std::vector<std::array<DPoint3, 3>> boundary;
    for (const auto& f : shell.faces) {
        for (int c = 1; c <= f->ncells; ++c) {
            boundary.push_back(
                {f->pos[f->nodix(c, 1)], f->pos[f->nodix(c, 2)], f->pos[f->nodix(c, 3)]});
        }
    }
    auto on_shell = [&](const DPoint3& p) {
        for (const auto& t : boundary) {
            const DPoint3 n = cross3(minus(t[1], t[0]), minus(t[2], t[0]));
            const double area2 = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
            const DPoint3 d = minus(p, t[0]);
            if (std::fabs(n.x * d.x + n.y * d.y + n.z * d.z) > 1e-9 * area2) continue;
            bool inside = true;
            for (int i = 0; i < 3 && inside; ++i) {
                const DPoint3 e = cross3(minus(t[(i + 1) % 3], t[i]), minus(p, t[i]));
                inside = e.x * n.x + e.y * n.y + e.z * n.z >= -1e-12;
            }
            if (inside) return true;
        }
        return false;
    };
    for (const auto& [f, n] : faces) {
        if (n >= 3) ++k.overfull_faces;
        if (n == 1) {
            const DPoint3 &a = m.pos[f[0]], &b = m.pos[f[1]], &c = m.pos[f[2]];
            if (!on_shell({(a.x + b.x + c.x) / 3, (a.y + b.y + c.y) / 3, (a.z + b.z + c.z) / 3})) {
                ++k.unmatched_faces;
            }
        }
    }
    k.V = static_cast<int>(nodes.size());
    k.E = static_cast<int>(edges.size());
    k.F = static_cast<int>(faces.size());
    return k;
}

struct ShellCase {
    const char* name;
    std::vector<FacePatch> (*patches)();
    double h;
    int euler;
};

std::vector<FacePatch> unit_cube() {
    return box_patches(0, 0, 0, 1, 1, 1, 5);
}
std::vector<FacePatch> cylinder() {
    return cylinder_patches(0.5, 1, 3, 5);
}
std::vector<FacePatch> holed_box() {
    // 2 x 2 x 1 with the hole [0.5, 1.5]^2 through it in z.
    std::vector<FacePatch> p;
    const int n = 4;
    auto outer = box_patches(0, 0, 0, 2, 2, 1, n);
    auto inner = box_patches(0.5, 0.5, 0, 1.5, 1.5, 1, n, false);
    for (int k = 0; k < 4; ++k) p.push_back(outer[k]);
    for (int k = 0; k < 4; ++k) p.push_back(inner[k]);
    auto ring = [](const DPoint3& m) {
        return !(m.x > 0.5 && m.x < 1.5 && m.y > 0.5 && m.y < 1.5);
    };
    for (const double z : {0.0, 1.0}) {
        const double o = z == 0 ? -1 : 1;
        p.push_back({grid_patch(
                         8, 8,
                         [=](double s, double t) {
                             return DPoint3{2 * s, 2 * t, z};
                         },
                         ring),
                     [o](const DPoint3&) {
                         return DPoint3{0, 0, o};
                     }});
    }
    return p;
}

class FillShell : public testing::TestWithParam<ShellCase> {};

}  // namespace

TEST_P(FillShell, FillsTheEnclosedVolumeWithConformingPositiveTetrahedra) {
    const ShellCase& c = GetParam();
    const Shell shell(c.patches(), c.h);
    Filling run(shell, c.h);
    ASSERT_TRUE(run.front->growfront3("test", 1, 1));
    EXPECT_EQ(run.front->active_nodes, 0) << "the front did not close";
    const Counts k = count_cells(*run.target, shell);
    EXPECT_GT(k.smallest, 0);
    // Sums of a few hundred terms of size 1e-3: rounding stays near 1e-15.
    EXPECT_NEAR(k.volume, shell.volume, 1e-12 * shell.volume) << c.name;
    EXPECT_EQ(k.unmatched_faces, 0);
    EXPECT_EQ(k.overfull_faces, 0);
    EXPECT_EQ(k.V - k.E + k.F - k.C, c.euler) << c.name;

    // A second run gives the same mesh, number for number.
    Filling again(shell, c.h);
    ASSERT_TRUE(again.front->growfront3("test", 1, 1));
    const CompMesh &a = *run.target, &b = *again.target;
    ASSERT_EQ(a.nnodes, b.nnodes);
    ASSERT_EQ(a.ncells, b.ncells);
    for (int n = 1; n <= a.nnodes; ++n) {
        EXPECT_EQ(a.pos[n].x, b.pos[n].x);
        EXPECT_EQ(a.pos[n].y, b.pos[n].y);
        EXPECT_EQ(a.pos[n].z, b.pos[n].z);
    }
    for (int cell = 1; cell <= a.ncells; ++cell) {
        for (int i = 1; i <= 4; ++i) EXPECT_EQ(a.nodix(cell, i), b.nodix(cell, i));
    }
}

INSTANTIATE_TEST_SUITE_P(Shells, FillShell,
                         testing::Values(ShellCase{"cube", unit_cube, 0.2, 1},
                                         ShellCase{"cylinder", cylinder, 0.5 / 3, 1},
                                         ShellCase{"holed", holed_box, 0.25, 0}),
                         [](const testing::TestParamInfo<ShellCase>& i) { return i.param.name; });
