// The ring fill: the table holds every triangulation of the convex n-gon
// once, in its fixed order; the best fill of a square, a forbidden
// diagonal, and the required links of the volume mode.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <cmath>
#include <set>
#include <vector>

#include "../mesh/ImageTesting.h"
#include "meshgen/RingFill.h"

using image_testing::PausingMesh;

namespace {

std::array<int, 3> unpack(int w) {
    return {(w >> 8) & 15, (w >> 4) & 15, w & 15};
}

int word(int a, int b, int c) {
    return a * 256 + b * 16 + c;
}

/// Whether the chords a-b and c-d of a convex polygon cross inside it.
bool crossing(int a, int b, int c, int d) {
    if (a > b) std::swap(a, b);
    if (c > d) std::swap(c, d);
    if (a == c || a == d || b == c || b == d) return false;
    const bool c_in = a < c && c < b, d_in = a < d && d < b;
    return c_in != d_in;
}

void set_list(LVector& list, std::initializer_list<int> values) {
    list.length = 0;
    for (const int v : values) list.push(v);
}

}  // namespace

TEST(RingFill, TheTableHoldsEveryTriangulationOnceAndCutsEarsInOrder) {
    const int catalan[] = {1, 2, 5, 14, 42, 132, 429};
    for (int n = 3; n <= 9; ++n) {
        const auto& table = RingFill::fill_table(n);
        ASSERT_EQ(static_cast<int>(table.size()), catalan[n - 3]) << n;
        std::set<std::set<std::array<int, 3>>> seen;
        for (const auto& t : table) {
            ASSERT_EQ(static_cast<int>(t.size()), n - 2) << n;
            std::set<std::array<int, 3>> tris;
            std::vector<std::pair<int, int>> diagonals;
            for (size_t k = 0; k < t.size(); ++k) {
                auto tri = unpack(t[k]);
                for (const int v : tri) ASSERT_TRUE(v >= 1 && v <= n);
                // Each triangle but the last creates the diagonal (a, c);
                // the last repeats the last one created.
                const std::pair<int, int> cut = std::minmax(tri[0], tri[2]);
                if (k + 1 < t.size()) {
                    diagonals.push_back(cut);
                } else if (n > 3) {
                    EXPECT_EQ(cut, diagonals.back()) << n;
                }
                std::sort(tri.begin(), tri.end());
                tris.insert(tri);
            }
            EXPECT_EQ(static_cast<int>(tris.size()), n - 2);
            // n - 3 diagonals that never cross cut the polygon into n - 2
            // triangles.
            EXPECT_EQ(static_cast<int>(diagonals.size()), std::max(0, n - 3));
            for (size_t i = 0; i + 1 < diagonals.size(); ++i) {
                for (size_t j = i + 1; j < diagonals.size(); ++j) {
                    EXPECT_FALSE(crossing(diagonals[i].first, diagonals[i].second,
                                          diagonals[j].first, diagonals[j].second))
                        << n;
                }
            }
            EXPECT_TRUE(seen.insert(tris).second) << "repeated triangulation, n = " << n;
        }
    }
    using T = RingFill::Triangulation;
    EXPECT_EQ(RingFill::fill_table(3)[0], T{word(3, 1, 2)});
    const auto& four = RingFill::fill_table(4);
    EXPECT_EQ(four[0], (T{word(4, 1, 2), word(2, 3, 4)}));
    EXPECT_EQ(four[1], (T{word(1, 2, 3), word(3, 4, 1)}));
    const auto& five = RingFill::fill_table(5);
    EXPECT_EQ(five[0], (T{word(5, 1, 2), word(5, 2, 3), word(3, 4, 5)}));
    EXPECT_EQ(five[1], (T{word(5, 1, 2), word(2, 3, 4), word(4, 5, 2)}));
    EXPECT_EQ(five[2], (T{word(1, 2, 3), word(1, 3, 4), word(4, 5, 1)}));
}

class RingFillSquare : public ::testing::Test {
protected:
    std::unique_ptr<PausingMesh> owned = std::make_unique<PausingMesh>();
    PausingMesh& m = *owned;
    void SetUp() override {
        m.set_basis(2, 1, 0);
        // Nodes 1..4 the unit square counter-clockwise; 5 its centre.
        for (const DPoint3 p : {DPoint3{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0.5, 0.5, 0}})
            m.new_node(p, 0);
    }
};

TEST_F(RingFillSquare, ARingOfTenIsNeverFilledAndLeavesTheRecord) {
    for (int k = 0; k < 6; ++k) m.new_node({2.0 + k, 0, 0}, 0);
    RingFill fill;
    fill.quality = 7;
    fill.cutnodes.I = 5;
    LVector ring;
    set_list(ring, {1, 2, 3, 4, 6, 7, 8, 9, 10, 11});
    EXPECT_EQ(fill.best_fill(m, 5, ring, 0, RingFill::no_links()), 0);
    EXPECT_EQ(fill.quality, 7);
    EXPECT_EQ(fill.cutnodes.I, 5);
}

TEST_F(RingFillSquare, TheFirstOfEqualFillsWinsUnlessItsDiagonalIsForbidden) {
    RingFill fill;
    LVector ring;
    set_list(ring, {1, 2, 3, 4});
    ASSERT_EQ(fill.best_fill(m, 5, ring, 2, RingFill::no_links()), 2);
    ASSERT_EQ(fill.cutnodes.I, 2);
    EXPECT_EQ((std::array<int, 3>{fill.cutnodes(1, 1), fill.cutnodes(1, 2), fill.cutnodes(1, 3)}),
              (std::array<int, 3>{4, 1, 2}));
    EXPECT_EQ((std::array<int, 3>{fill.cutnodes(2, 1), fill.cutnodes(2, 2), fill.cutnodes(2, 3)}),
              (std::array<int, 3>{2, 3, 4}));
    // Rounding of one square root.
    EXPECT_NEAR(fill.quality, std::sqrt(2.0), 1e-15);
    EXPECT_NEAR(fill.longest_cut, std::sqrt(2.0), 1e-15);

    LVector forbidden;
    set_list(forbidden, {2 * 256 + 4});
    ASSERT_EQ(fill.best_fill(m, 5, ring, 2, forbidden), 2);
    EXPECT_EQ((std::array<int, 3>{fill.cutnodes(1, 1), fill.cutnodes(1, 2), fill.cutnodes(1, 3)}),
              (std::array<int, 3>{1, 2, 3}));
    EXPECT_EQ((std::array<int, 3>{fill.cutnodes(2, 1), fill.cutnodes(2, 2), fill.cutnodes(2, 3)}),
              (std::array<int, 3>{3, 4, 1}));
    EXPECT_EQ(forbidden.length, 1) << "the area mode keeps the caller's list";

    // Both diagonals forbidden: no fill, quality 1e300.
    LVector both;
    set_list(both, {4 * 256 + 2, 1 * 256 + 3});
    EXPECT_EQ(fill.best_fill(m, 5, ring, 2, both), 0);
    EXPECT_EQ(fill.quality, 1e300);
    EXPECT_EQ(fill.cutnodes.I, 0);
}

TEST_F(RingFillSquare, ATriangleOfNoAreaIsRefusedUnlessAccepted) {
    m.new_node({2, 0, 0}, 0);  // node 6 on the line of 1 and 2
    RingFill fill;
    LVector ring;
    set_list(ring, {1, 2, 6});
    EXPECT_EQ(fill.best_fill(m, 5, ring, 2, RingFill::no_links()), 0);
    EXPECT_EQ(fill.best_fill(m, 5, ring, 2, RingFill::no_links(), true), 1);
    EXPECT_EQ(fill.cutnodes(1, 1), 6);
    EXPECT_EQ(fill.quality, 0);
}

/// A pentagon ring in the plane z = 0 (nodes 1..5 counter-clockwise seen
/// from above) with the centre node 6 below or above it; a cell of four
/// nodes makes two ring nodes share a cell.
class RingFillVolume : public ::testing::Test {
protected:
    std::unique_ptr<PausingMesh> owned = std::make_unique<PausingMesh>();
    PausingMesh& m = *owned;
    std::unique_ptr<LVector> ring_owned = std::make_unique<LVector>();
    LVector& ring = *ring_owned;
    void build(double centre_z) {
        set_list(ring, {1, 2, 3, 4, 5});
        m.set_basis(3, 1, 0);
        for (int k = 0; k < 5; ++k) {
            const double t = 2 * M_PI * k / 5;
            m.new_node({std::cos(t), std::sin(t), 0}, 0);
        }
        m.new_node({0, 0, centre_z}, 0);
        m.new_node({0, 0, -5}, 0);  // 7: apex of the outside cells
    }
    /// The fill's diagonals as unordered node pairs.
    static std::set<std::pair<int, int>> diagonals(const RingFill& fill) {
        std::set<std::pair<int, int>> out;
        for (int j = 1; j <= fill.cutnodes.I; ++j) {
            int a = fill.cutnodes(j, 1), c = fill.cutnodes(j, 3);
            if (a > c) std::swap(a, c);
            out.insert({a, c});
        }
        return out;
    }
};

TEST_F(RingFillVolume, APairSharingACellMustBeADiagonalAndLeavesTheForbiddenList) {
    build(-1);
    m.make_cell3(2, 5, 6, 7, 1);  // ring nodes 2 and 5 share a cell
    RingFill fill;
    LVector forbidden;
    set_list(forbidden, {5 * 256 + 2, 2 * 256 + 5, 1 * 256 + 3});
    ASSERT_EQ(fill.best_fill(m, 6, ring, 3, forbidden), 3);
    EXPECT_EQ(forbidden.length, 1);
    EXPECT_EQ(forbidden[1], 1 * 256 + 3);
    EXPECT_TRUE(diagonals(fill).count({2, 5})) << "the required link";
    ASSERT_EQ(fill.linked.length, 1);
    EXPECT_EQ(fill.linked[1], 2 * 256 + 5);
    EXPECT_EQ(fill.nlink1[1], 2);
    EXPECT_EQ(fill.nlink2[1], 5);
}

TEST_F(RingFillVolume, RequiredLinksNoFillHoldsGiveNoFill) {
    build(-1);
    m.make_cell3(2, 5, 6, 7, 1);
    m.make_cell3(1, 3, 6, 7, 1);  // crosses 2-5 inside the pentagon
    RingFill fill;
    LVector forbidden;
    EXPECT_EQ(fill.best_fill(m, 6, ring, 3, forbidden), 0);
    EXPECT_EQ(fill.quality, 1e300);
}

TEST_F(RingFillVolume, APairAcrossOneNodeIsRequiredOnlyWhenItsEarIsPositive) {
    // Centre above: every ear tetrahedron is negative, so the pair (1, 3)
    // is not required; with the accept flag the best fill is free.
    build(1);
    m.make_cell3(1, 3, 6, 7, 1);
    RingFill fill;
    LVector forbidden;
    set_list(forbidden, {3 * 256 + 1});
    EXPECT_EQ(fill.best_fill(m, 6, ring, 3, forbidden, true), 3);
    EXPECT_EQ(fill.linked.length, 0);
    EXPECT_EQ(forbidden.length, 1);
    EXPECT_FALSE(diagonals(fill).count({1, 3}));
    // Centre below: required, and taken off the forbidden list.
    PausingMesh& below = m;
    for (int n = 1; n <= 6; ++n) below.pos[n].z = n == 6 ? -1 : 0;
    EXPECT_EQ(fill.best_fill(below, 6, ring, 3, forbidden), 3);
    EXPECT_EQ(forbidden.length, 0);
    EXPECT_TRUE(diagonals(fill).count({1, 3}));
}
