// The cell finder: the box tree it builds, its descent, the search with its
// region preference and exhaustive scan, agreement with a brute-force scan
// on jittered and concave grids, the whole tree box for box against a plain
// build (fresh and over kept storage), and sixteen threads searching at once
// right after a compress.

#include <gtest/gtest.h>

#include <atomic>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "MeshSearchTesting.h"
#include "ThreadTesting.h"

namespace {

using search_testing::scan;

class FinderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { BasisTable::build(); }
};

/// Every leaf reached from the root, with the split boxes above it.
void walk_tree(const Finder& f, int b, const std::function<void(int)>& leaf) {
    if (f.kbox[b] < 0) {
        for (int k = 1; k <= f.children; ++k) walk_tree(f, f.subbox(b, k), leaf);
    } else {
        leaf(b);
    }
}

TEST_F(FinderTest, RootCubeAndTheEmptyLeafFill) {
    // Two triangles over the unit square, node 4 lowered to (0, 0.8) so that
    // the centroids are (2/3, 1/3) and (1/3, 0.6).
    TestMesh m;
    mesh_testing::two_triangles(m);
    m.pos[4] = {0, 0.8, 0};
    // A dead node far out still widens the root.
    m.delete_node(m.new_node({0, 0, -1}, 0));
    m.finder.build_finder(m, "Probe");
    const Finder& f = m.finder;
    EXPECT_TRUE(f.built.load());
    EXPECT_STREQ(f.name.c_str(), "Probe");
    EXPECT_EQ(f.dimension, 2);
    EXPECT_EQ(f.children, 4);
    EXPECT_EQ(f.ctroid.length, 0);  // released after the build
    // E = 1 (the z extent of the dead node counts); the root sits at the lower
    // corner + E/2 on every axis.
    EXPECT_DOUBLE_EQ(f.boxctr[1].x, 0.5);
    EXPECT_DOUBLE_EQ(f.boxctr[1].z, -0.5);
    EXPECT_DOUBLE_EQ(f.boxdelta[1].y, 1.01);
    ASSERT_EQ(f.kbox[1], -1);
    ASSERT_EQ(f.kbox.length, 5);
    // Children by bits x, y (set = upper), a quarter of the edge from the
    // parent's centre.
    EXPECT_DOUBLE_EQ(f.boxctr[f.subbox(1, 2)].x, 0.5 + 1.01 / 4);
    EXPECT_DOUBLE_EQ(f.boxctr[f.subbox(1, 2)].y, 0.5 - 1.01 / 4);
    EXPECT_DOUBLE_EQ(f.boxctr[f.subbox(1, 3)].z, -0.5);
    EXPECT_DOUBLE_EQ(f.boxdelta[f.subbox(1, 4)].z, 1.01 / 2);
    EXPECT_EQ(f.kbox[f.subbox(1, 2)], 1);
    EXPECT_EQ(f.kbox[f.subbox(1, 3)], 2);
    // The empty lower-left child is nearer centroid 2, the upper-right one
    // nearer centroid 1.
    EXPECT_EQ(f.kbox[f.subbox(1, 1)], 2);
    EXPECT_EQ(f.kbox[f.subbox(1, 4)], 1);

    MemoryFile out;
    f.print_finder(out.get(), "TEST");
    const std::string text = out.text();
    const std::string head =
        "\nTEST FINDER LIST (% = split box)\n"
        " box  | cell |       center       |       delta     |    Tree\n";
    EXPECT_EQ(text.substr(0, head.size()), head);
    EXPECT_NE(text.find("     1%|      0 |("), std::string::npos) << text;
    EXPECT_NE(text.find("     2 |      2 |("), std::string::npos) << text;
    EXPECT_NE(text.find("     2     3     4     5\n"), std::string::npos) << text;
    EXPECT_NE(text.find("     0     0     0     0\n"), std::string::npos) << text;
}

TEST_F(FinderTest, DescentTakesTheLowerChildOnACentrePlane) {
    TestMesh m;
    search_testing::unit_square(m, 8, 0, false);
    m.finder.build_finder(m);
    const Finder& f = m.finder;
    const double c = f.boxctr[1].x;
    // On the root's x plane, and not a number: the lower half on x (the box
    // bounds are sums of halved edges, so they meet the plane to rounding).
    for (double x : {c, std::numeric_limits<double>::quiet_NaN()}) {
        const int leaf = f.descend({x, 0.3, 0}, 1);
        EXPECT_LE(f.boxctr[leaf].x + f.boxdelta[leaf].x / 2, c + 1e-12) << x;
        EXPECT_LT(f.boxctr[leaf].x, c) << x;
    }
    const int above = f.descend({std::nextafter(c, 1.0), 0.3, 0}, 1);
    EXPECT_GE(f.boxctr[above].x - f.boxdelta[above].x / 2, c - 1e-12);
    EXPECT_GT(f.boxctr[above].x, c);
    // After the fill every leaf holds a cell.
    int leaves = 0;
    walk_tree(f, 1, [&](int b) {
        ++leaves;
        EXPECT_GT(f.kbox[b], 0) << b;
    });
    EXPECT_GT(leaves, m.ncells / 2);
    // Unsupported dimension: nothing.
    Finder other;
    EXPECT_EQ(other.descend({0, 0, 0}, 1), 0);
}

TEST_F(FinderTest, CellsThatCannotBeSeparatedAreNotFiledButFound) {
    // A six-pointed star: two triangles with one centroid (0, 0), linked
    // through the sides where each one's tips poke out of the other.
    TestMesh m;
    m.set_basis(2, 1, 0);
    for (int k = 0; k < 6; ++k) {
        const double a = k * M_PI / 3;
        m.new_node({std::cos(a), std::sin(a), 0}, 0);
    }
    m.make_cell2(1, 3, 5, 1);
    m.make_cell2(2, 4, 6, 1);
    for (int k = 1; k <= 3; ++k) m.nabor(1, k) = 2, m.nabor(2, k) = 1;
    // And a copy of cell 1 with its vertices in another order.
    m.make_cell2(3, 5, 1, 1);
    ElementContext context;
    m.load_element(context, 1);
    Locator& at = context.locator;
    const DPoint3 tip{std::cos(M_PI / 3) * 0.9, std::sin(M_PI / 3) * 0.9, 0};
    EXPECT_EQ(m.finder.find_cell(at, tip, false, 0, 0), 2);
    EXPECT_EQ(m.finder.kbox.length, 1);  // the root leaf keeps cell 1 alone
    EXPECT_EQ(m.finder.kbox[1], 1);
    EXPECT_EQ(m.finder.find_cell(at, {0.1, 0, 0}, false, 0, 0), 1);
}

TEST_F(FinderTest, MeshesOfNoExtentOrWithNaNPositionsStillBuild) {
    TestMesh m;
    m.set_basis(2, 1, 0);
    for (int k = 0; k < 4; ++k) m.new_node({1, 1, 0}, 0);
    m.make_cell2(1, 2, 3, 1);
    m.make_cell2(2, 3, 4, 1);
    m.make_cell2(1, 3, 4, 1);
    m.finder.build_finder(m);
    EXPECT_EQ(m.finder.kbox.length, 1);
    EXPECT_EQ(m.finder.kbox[1], 1);
    // A cell with a node that is not a number has a centroid that is not one.
    TestMesh n;
    mesh_testing::two_triangles(n);
    n.pos[2] = {std::nan(""), 0, 0};
    n.finder.build_finder(n);
    EXPECT_EQ(n.finder.kbox.length, 1);
    EXPECT_EQ(n.finder.kbox[1], 2);
}

TEST_F(FinderTest, FindsInsideAndReportsTheNearestCellOutside) {
    TestMesh m;
    search_testing::unit_square(m, 6, 0.2, false);
    ElementContext context;
    m.load_element(context, 1);
    Locator& at = context.locator;
    EXPECT_FALSE(m.finder.built.load());
    const DPoint3 inside{0.41, 0.77, 0};
    const int r = m.finder.find_cell(at, inside, false, 0, 0);
    ASSERT_GT(r, 0);
    EXPECT_TRUE(m.finder.built.load());
    EXPECT_EQ(scan(m, inside, 0).holding, (std::vector<int>{r}));
    // Outside: minus the cell the walk stopped in, with the point's
    // coordinates in it left in the locator.
    const DPoint3 outside{1.3, 0.5, 0};
    const int o = m.finder.find_cell(at, outside, false, 0, 0);
    ASSERT_LT(o, 0);
    EXPECT_DOUBLE_EQ(at.min_coord(2), m.straight_cell_coords(-o, outside));
    // Exhaustive: minus the live cell whose smallest coordinate is largest,
    // or the walk's end cell when none strictly beats it.
    for (const DPoint3& p :
         {outside, DPoint3{-0.2, -0.3, 0}, DPoint3{0.5, 1.01, 0}, DPoint3{2, 3, 0}}) {
        const int walk = m.finder.find_cell(at, p, false, 0, 0);
        const double end = at.min_coord(2);
        const auto s = scan(m, p, 0);
        ASSERT_TRUE(s.holding.empty());
        const int e = m.finder.find_cell(at, p, true, 0, 0);
        EXPECT_EQ(e, s.best > end ? -s.best_cell : walk) << p.x << "," << p.y;
        EXPECT_DOUBLE_EQ(at.min_coord(2), m.straight_cell_coords(-e, p));
    }
}

TEST_F(FinderTest, RegionRequestOnABorderReturnsThatRegionsCell) {
    TestMesh m;
    search_testing::unit_square(m, 4, 0, false);
    // Region 1 left of x = 0.5, region 2 right of it.
    for (int c = 1; c <= m.ncells; ++c) {
        double x = 0;
        for (int k = 1; k <= 3; ++k) x += m.pos[m.nodix(c, k)].x / 3;
        m.cellreg[c] = x < 0.5 ? 1 : 2;
    }
    ElementContext context;
    m.load_element(context, 1);
    Locator& at = context.locator;
    const DPoint3 border{0.5, 0.4, 0};
    const int plain = m.finder.find_cell(at, border, false, 0, 1e-9);
    ASSERT_GT(plain, 0);
    for (int region : {1, 2}) {
        const int r = m.finder.find_cell(at, border, false, region, 1e-9);
        ASSERT_GT(r, 0);
        EXPECT_EQ(m.cellreg[r], region);
        // The locator keeps the coordinates of the walk's cell.
        EXPECT_NEAR(at.min_coord(2), 0, 1e-12);
    }
    // Away from the border the request changes nothing.
    const int deep = m.finder.find_cell(at, {0.1, 0.4, 0}, false, 2, 1e-9);
    EXPECT_EQ(m.cellreg[deep], 1);
}

TEST_F(FinderTest, HintAndCompress) {
    TestMesh m;
    search_testing::unit_square(m, 5, 0.2, false);
    ElementContext context;
    m.load_element(context, 1);
    Locator& at = context.locator;
    const DPoint3 p{0.63, 0.5, 0};
    const int r = m.finder.find_cell(at, p, false, 0, 0);
    EXPECT_EQ(m.finder.find_cell_hint(at, p, r, false, 0), r);
    EXPECT_EQ(m.finder.find_cell_hint(at, p, m.ncells, false, 0), r);  // far hint
    EXPECT_EQ(m.finder.find_cell_hint(at, p, 0, false, 0), r);
    // Kill the first ten cells and compress: the next search rebuilds over
    // the new numbers.
    for (int c = 1; c <= 10; ++c) m.delete_cell(c);
    m.cell_compress();
    EXPECT_FALSE(m.finder.built.load());
    const int after = m.finder.find_cell(at, p, false, 0, 0);
    EXPECT_TRUE(m.finder.built.load());
    EXPECT_EQ(after, r - 10);
    EXPECT_EQ(scan(m, p, 0).holding, (std::vector<int>{after}));
    // Points where the killed cells were lie outside now.
    EXPECT_LT(m.finder.find_cell(at, {0.05, 0.05, 0}, true, 0, 0), 0);
    m.finder.destruct();
    EXPECT_EQ(m.finder.kbox.length, 0);
    EXPECT_EQ(m.finder.find_cell(at, p, false, 0, 0), after);
}

TEST_F(FinderTest, EmptyAndSingleCellMeshes) {
    TestMesh empty;
    empty.set_basis(2, 1, 0);
    ElementContext context;
    empty.load_element(context, 0);
    EXPECT_EQ(empty.finder.find_cell(context.locator, {0, 0, 0}, true, 0, 0), 0);
    TestMesh one;
    mesh_testing::one_triangle(one);
    one.load_element(context, 1);
    EXPECT_EQ(one.finder.find_cell(context.locator, {0.2, 0.2, 0}, false, 0, 0), 1);
    EXPECT_EQ(one.finder.find_cell(context.locator, {-4, 7, 0}, false, 0, 0), -1);
    EXPECT_EQ(one.finder.kbox.length, 1);
}

// ---- agreement with a brute-force scan

struct GridCase {
    const char* name;
    int dim;
    bool concave;
};

class FinderAgreement : public ::testing::TestWithParam<GridCase> {
protected:
    static void SetUpTestSuite() { BasisTable::build(); }
};

TEST_P(FinderAgreement, AgreesWithAScanOnRandomPoints) {
    const GridCase& g = GetParam();
    TestMesh m;
    if (g.dim == 2) {
        search_testing::unit_square(m, 12, 0.25, g.concave);
    } else {
        search_testing::unit_cube(m, 4, 0.15);
    }
    for (int c = 1; c <= m.ncells; ++c) {
        const double v = g.dim == 3 ? m.cell_volume3(c) : 1;
        ASSERT_NE(v, 0) << "a flat cell in the fixture";
    }
    ElementContext context;
    m.load_element(context, 1);
    Locator& at = context.locator;
    // The tolerance covers the rounding of coordinates on shared sides, a
    // few units in the last place of O(1) values.
    const double tol = 1e-9;
    std::mt19937 rng(2024);
    std::uniform_real_distribution<double> u(-0.1, 1.1);
    int inside = 0;
    for (int t = 0; t < 10000; ++t) {
        const DPoint3 p{u(rng), u(rng), g.dim == 3 ? u(rng) : 0};
        const auto s = scan(m, p, tol);
        const int r = m.finder.find_cell(at, p, g.concave, 0, tol);
        ASSERT_NE(r, 0);
        ASSERT_EQ(r > 0, !s.holding.empty()) << g.name << " at " << p.x << "," << p.y << "," << p.z;
        if (r > 0) {
            ++inside;
            EXPECT_GT(m.straight_cell_coords(r, p), -tol);
        }
    }
    EXPECT_GT(inside, 1000);
}

INSTANTIATE_TEST_SUITE_P(Grids, FinderAgreement,
                         ::testing::Values(GridCase{"jittered2", 2, false},
                                           GridCase{"concave2", 2, true},
                                           GridCase{"jittered3", 3, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the empty-leaf fill against the all-cells scan it replaced

/// The fill as a plain scan: every empty child of a split box takes the cell,
/// among those filed below the box in child order, whose centroid is nearest
/// the child's centre, the first one on a tie. Tree is the finder or the
/// plain tree below.
template <class Tree>
void scan_fill(const Tree& f, const std::vector<DPoint3>& ctr, std::vector<int>& kbox, int b,
               std::vector<int>& list) {
    list.clear();
    for (int k = 1; k <= f.children; ++k) {
        const int ch = f.subbox(b, k);
        if (kbox[ch] < 0) {
            std::vector<int> below;
            scan_fill(f, ctr, kbox, ch, below);
            list.insert(list.end(), below.begin(), below.end());
        } else if (kbox[ch] > 0) {
            list.push_back(kbox[ch]);
        }
    }
    if (list.empty()) return;
    auto d2 = [](const DPoint3& a, const DPoint3& c) {
        const double dx = a.x - c.x, dy = a.y - c.y, dz = a.z - c.z;
        return dx * dx + dy * dy + dz * dz;
    };
    for (int k = 1; k <= f.children; ++k) {
        const int ch = f.subbox(b, k);
        if (kbox[ch] != 0) continue;
        int best = list[0];
        double dbest = d2(ctr[best], f.boxctr[ch]);
        for (size_t i = 1; i < list.size(); ++i) {
            const double d = d2(ctr[list[i]], f.boxctr[ch]);
            if (d < dbest) {
                dbest = d;
                best = list[i];
            }
        }
        kbox[ch] = best;
    }
}

struct FillCase {
    const char* name;
    int dim;
    int n;
    double jitter;  ///< 0: a regular grid, where centres tie between centroids.
};

class FinderFill : public ::testing::TestWithParam<FillCase> {
protected:
    static void SetUpTestSuite() { BasisTable::build(); }
};

TEST_P(FinderFill, EveryEmptyLeafGetsTheCellTheScanPicks) {
    const FillCase& g = GetParam();
    TestMesh m;
    if (g.dim == 2) {
        search_testing::unit_square(m, g.n, g.jitter, false);
    } else {
        search_testing::unit_cube(m, g.n, g.jitter);
    }
    m.finder.build_finder(m);
    const Finder& f = m.finder;
    std::vector<DPoint3> ctr(m.ncells + 1);
    for (int c = 1; c <= m.ncells; ++c) ctr[c] = m.map_point(c, m.element);
    // A leaf holds its own cell when that cell's centroid descends to it;
    // the others were empty before the fill.
    std::vector<int> kbox(f.kbox.length + 1);
    int empty = 0;
    for (int b = 1; b <= f.kbox.length; ++b) {
        kbox[b] = f.kbox[b];
        if (kbox[b] > 0 && f.descend(ctr[kbox[b]], 1) != b) {
            kbox[b] = 0;
            ++empty;
        }
    }
    ASSERT_GT(empty, 10) << "the fixture leaves too few leaves empty to test the fill";
    std::vector<int> list;
    scan_fill(f, ctr, kbox, 1, list);
    for (int b = 1; b <= f.kbox.length; ++b)
        ASSERT_EQ(f.kbox[b], kbox[b]) << g.name << " box " << b;
}

INSTANTIATE_TEST_SUITE_P(Grids, FinderFill,
                         ::testing::Values(FillCase{"regular2", 2, 24, 0},
                                           FillCase{"jittered2", 2, 40, 0.3},
                                           FillCase{"regular3", 3, 6, 0},
                                           FillCase{"jittered3", 3, 7, 0.2}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the whole tree against a plain build

/// The box tree built the plain way: boxes appended one split at a time to
/// growing arrays, each centre stored and read back, every cell inserted by
/// a descent from the root, and the empty leaves filled by the scan above.
struct PlainTree {
    int children = 0;
    std::vector<int> kbox{0};
    std::vector<DPoint3> boxctr{DPoint3{}}, boxdelta{DPoint3{}};
    std::vector<std::array<int, 9>> rows{std::array<int, 9>{}};
    int subbox(int b, int k) const { return rows[b][k]; }
};

PlainTree plain_build(CoreMesh& m) {
    PlainTree t;
    const int dim = m.dim;
    t.children = 1 << dim;
    DPoint3 lo{1e300, 1e300, 1e300}, hi{-1e300, -1e300, -1e300};
    for (int n = 1; n <= m.nnodes; ++n) {
        const DPoint3& p = m.pos[n];
        lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
        hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
    }
    const double E = std::max({hi.z - lo.z, hi.y - lo.y, hi.x - lo.x});
    t.kbox.push_back(0);
    t.boxctr.push_back({lo.x + E / 2, lo.y + E / 2, lo.z + E / 2});
    t.boxdelta.push_back({1.01 * E, 1.01 * E, 1.01 * E});
    t.rows.push_back({});
    auto descend = [&](const DPoint3& p, int b) {
        while (t.kbox[b] < 0) {
            const DPoint3& c = t.boxctr[b];
            int k = 1 + (p.x > c.x);
            if (dim >= 2) k += 2 * (p.y > c.y);
            if (dim >= 3) k += 4 * (p.z > c.z);
            b = t.rows[b][k];
        }
        return b;
    };
    auto split = [&](int b) {
        const DPoint3 c = t.boxctr[b], e = t.boxdelta[b];
        for (int k = 1; k <= t.children; ++k) {
            double o[3] = {0, 0, 0};
            for (int a = 0; a < dim; ++a) o[a] = ((k - 1) >> a & 1) ? 0.5 : -0.5;
            t.rows[b][k] = static_cast<int>(t.kbox.size());
            t.kbox.push_back(0);
            t.boxctr.push_back(
                {c.x + 0.5 * e.x * o[0], c.y + 0.5 * e.y * o[1], c.z + 0.5 * e.z * o[2]});
            t.boxdelta.push_back({0.5 * e.x, 0.5 * e.y, 0.5 * e.z});
            t.rows.push_back({});
        }
        t.kbox[b] = -1;
    };
    auto same_vertices = [&](int a, int b) {
        for (int i = 1; i <= m.nvert; ++i) {
            bool found = false;
            for (int k = 1; k <= m.nvert; ++k) found = found || m.nodix(a, i) == m.nodix(b, k);
            if (!found) return false;
        }
        return true;
    };
    std::vector<DPoint3> ctr(m.ncells + 1);
    for (int j = 1; j <= m.ncells; ++j) {
        if (!(m.cellflags[j] & CellFlags::LIVE)) continue;
        ctr[j] = m.map_point(j, m.element);
        if (!std::isfinite(ctr[j].x + ctr[j].y + ctr[j].z)) continue;
        for (int b = 1;;) {
            const int L = descend(ctr[j], b);
            const int c = t.kbox[L];
            if (c == 0) {
                t.kbox[L] = j;
                break;
            }
            const double edge = t.boxdelta[L].x;
            const DPoint3 d{ctr[j].x - ctr[c].x, ctr[j].y - ctr[c].y, ctr[j].z - ctr[c].z};
            if (std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z) <= 1e-9 * edge * std::sqrt(3.0) ||
                !(edge > 0) || same_vertices(j, c))
                break;
            split(L);
            t.kbox[descend(ctr[c], L)] = c;
            b = L;
        }
    }
    std::vector<int> list;
    if (t.kbox[1] < 0) scan_fill(t, ctr, t.kbox, 1, list);
    return t;
}

/// Bit for bit, so that a sign of zero or a last-place rounding shows.
bool same_bits(const DPoint3& a, const DPoint3& b) {
    return std::memcmp(&a, &b, sizeof(DPoint3)) == 0;
}

/// Every box of the finder equals the plain build's: count, cell, centre,
/// edge and children.
void expect_plain_tree(CoreMesh& m, const char* what) {
    m.finder.built = false;
    m.finder.build_finder(m);
    const Finder& f = m.finder;
    const PlainTree t = plain_build(m);
    ASSERT_EQ(f.kbox.length + 1, static_cast<int>(t.kbox.size())) << what;
    ASSERT_EQ(f.subbox.I, f.kbox.length) << what;
    ASSERT_EQ(f.children, t.children) << what;
    for (int b = 1; b <= f.kbox.length; ++b) {
        ASSERT_EQ(f.kbox[b], t.kbox[b]) << what << " box " << b;
        ASSERT_TRUE(same_bits(f.boxctr[b], t.boxctr[b])) << what << " centre of box " << b;
        ASSERT_TRUE(same_bits(f.boxdelta[b], t.boxdelta[b])) << what << " edge of box " << b;
        for (int k = 1; k <= f.children; ++k)
            ASSERT_EQ(f.subbox(b, k), t.subbox(b, k)) << what << " box " << b << " child " << k;
    }
}

struct TreeCase {
    const char* name;
    int dim;
    int n;
    double jitter;
    double grade;    ///< Positions p -> p^grade on each axis: deep trees near 0.
    int every_dead;  ///< Every so many cells deleted (0: none), without a compress.
};

class FinderTree : public ::testing::TestWithParam<TreeCase> {
protected:
    static void SetUpTestSuite() { BasisTable::build(); }
};

TEST_P(FinderTree, EqualsThePlainBuildBoxForBox) {
    const TreeCase& g = GetParam();
    TestMesh m;
    if (g.dim == 1) {
        m.set_basis(1, 1, 0);
        std::mt19937 rng(5);
        std::uniform_real_distribution<double> u(0.2, 1.0);
        double x = 0;
        for (int i = 0; i <= g.n; ++i, x += u(rng)) m.new_node({x, 0, 0}, 0);
        for (int i = 1; i <= g.n; ++i) m.make_cell1(i, i + 1, 1);
    } else if (g.dim == 2) {
        search_testing::unit_square(m, g.n, g.jitter, false);
    } else {
        search_testing::unit_cube(m, g.n, g.jitter);
    }
    for (int k = 1; g.grade != 1 && k <= m.nnodes; ++k) {
        DPoint3& p = m.pos[k];
        p = {std::pow(p.x, g.grade), std::pow(p.y, g.grade), std::pow(p.z, g.grade)};
    }
    for (int c = 1; g.every_dead > 0 && c <= m.ncells; c += g.every_dead) m.delete_cell(c);
    expect_plain_tree(m, g.name);
    ASSERT_GT(m.finder.kbox.length, 4 * m.ncells / 3) << "the fixture splits too little";
    // The centroids computed on a pool file the same tree.
    for (const int workers : {2, 5}) {
        MeshPoolScope pool(workers);
        ASSERT_EQ(pool.workers(), workers);
        expect_plain_tree(m, (std::string(g.name) + " on a pool").c_str());
    }
}

INSTANTIATE_TEST_SUITE_P(Meshes, FinderTree,
                         ::testing::Values(TreeCase{"line", 1, 300, 0, 1, 0},
                                           TreeCase{"regular2", 2, 24, 0, 1, 0},
                                           TreeCase{"jittered2", 2, 40, 0.3, 1, 0},
                                           TreeCase{"graded2", 2, 30, 0.2, 4, 0},
                                           TreeCase{"holes2", 2, 30, 0.2, 1, 7},
                                           TreeCase{"regular3", 3, 6, 0, 1, 0},
                                           TreeCase{"jittered3", 3, 7, 0.2, 1, 0},
                                           TreeCase{"graded3", 3, 6, 0.1, 3, 5}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FinderTest, RebuildsOverKeptStorageEqualThePlainBuild) {
    // A small tree, then a deeper one than the storage holds, then a smaller
    // one again over storage that is kept: each equals a fresh plain build.
    TestMesh m;
    search_testing::unit_square(m, 16, 0.2, false);
    expect_plain_tree(m, "first");
    const int first = m.finder.kbox.length;
    for (int k = 1; k <= m.nnodes; ++k) {
        DPoint3& p = m.pos[k];
        p = {p.x * p.x * p.x * p.x, p.y * p.y * p.y * p.y, 0};
    }
    expect_plain_tree(m, "graded");
    ASSERT_GT(m.finder.kbox.length, first);
    for (int c = 1; c <= m.ncells; c += 2) m.delete_cell(c);
    expect_plain_tree(m, "halved");
    ASSERT_LT(m.finder.kbox.length, first);
    // Cells that cannot be told apart: a copy of every fifth cell with its
    // vertices turned, and one whose centroid is not a number.
    const int n = m.ncells;
    for (int c = 2; c <= n; c += 10) m.make_cell2(m.nodix(c, 2), m.nodix(c, 3), m.nodix(c, 1), 1);
    m.pos[m.nodix(4, 1)] = {std::nan(""), 0.5, 0};
    expect_plain_tree(m, "copies");
    MeshPoolScope pool(3);
    expect_plain_tree(m, "copies on a pool");
}

// ---- many threads at once

/// The mesh that counts the centroids a build computes.
class CountingMesh : public TestMesh {
public:
    std::atomic<int> centroids{0};
    DPoint3 map_point(int cell, ElementContext& context) override {
        ++centroids;
        return TestMesh::map_point(cell, context);
    }
};

TEST_F(FinderTest, SixteenThreadsBuildOnceAndMatchOneThread) {
    CountingMesh m;
    search_testing::unit_cube(m, 4, 0.15);
    std::mt19937 rng(99);
    std::uniform_real_distribution<double> u(-0.05, 1.05);
    std::vector<DPoint3> points(2000);
    for (DPoint3& p : points) p = {u(rng), u(rng), u(rng)};
    std::vector<int> expected(points.size());
    {
        ElementContext context;
        m.load_element(context, 1);
        for (size_t i = 0; i < points.size(); ++i) {
            expected[i] = m.finder.find_cell(context.locator, points[i], false, 0, 1e-9);
        }
    }
    // Nothing is dead, so the compress keeps the numbers but clears the tree.
    m.cell_compress();
    ASSERT_FALSE(m.finder.built.load());
    m.centroids = 0;
    // One thread registered and gone before the team, so that the thread
    // table's own start-up is over when the searches begin.
    {
        Worker first([] {});
        ASSERT_EQ(first.start(), 0);
        first.wait();
    }
    constexpr int threads = 16;
    std::atomic<int> waiting{threads};
    std::atomic<int> mismatches{0};
    std::vector<std::unique_ptr<Worker>> team;
    for (int t = 0; t < threads; ++t) {
        team.push_back(std::make_unique<Worker>([&, t] {
            ElementContext context;
            m.load_element(context, 1 + t);
            --waiting;
            while (waiting.load() > 0) {
            }
            for (size_t k = 0; k < points.size(); ++k) {
                const size_t i = (k + 131 * t) % points.size();
                const int r = m.finder.find_cell(context.locator, points[i], false, 0, 1e-9);
                if (r != expected[i]) ++mismatches;
            }
        }));
    }
    for (auto& w : team) ASSERT_EQ(w->start(), 0);
    for (auto& w : team) w->wait();
    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_EQ(m.centroids.load(), m.ncells);
    EXPECT_TRUE(m.finder.built.load());
}

}  // namespace
