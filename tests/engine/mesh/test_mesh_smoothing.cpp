// Smoothing methods, Newton node relaxation, 3-D stretching and the 2-D
// diagonal swap pass, on small meshes whose good shapes are known.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "MeshSearchTesting.h"
#include "../expr/EvalTestSupport.h"
#include "LogCapture.h"
#include "MeshTesting.h"
#include "containers/DenseSolve.h"
#include "expr/Evaluator.h"
#include "mesh/NodeRelax.h"

namespace {

// These three are the values the tests write into nodekind. Zero marks a node the smoothing may
// move; the other two mark boundary nodes, which must stay put.
constexpr uint8_t kInterior = 0;
constexpr uint8_t kJoint = static_cast<uint8_t>(EntityKind::Joint);
constexpr uint8_t kEdge = static_cast<uint8_t>(EntityKind::Edge);

// Half the cross product of two sides, ignoring z: positive when the corners run
// counter-clockwise, so (0,0), (1,0), (0,1) gives 0.5 and a flipped cell gives a negative area.
double signed_area(const CoreMesh& m, int c) {
    const DPoint3 &a = m.pos[m.nodix(c, 1)], &b = m.pos[m.nodix(c, 2)], &d = m.pos[m.nodix(c, 3)];
    return 0.5 * ((b.x - a.x) * (d.y - a.y) - (b.y - a.y) * (d.x - a.x));
}

// Smallest corner angle in radians. atan2 of the cross and dot products needs no normalising, but
// the absolute value hides a flipped cell, so callers must check signed_area as well. The start
// value 10 is above pi, so the first corner replaces it.
double min_angle(const CoreMesh& m) {
    double least = 10;
    for (int c = 1; c <= m.ncells; ++c) {
        for (int k = 1; k <= 3; ++k) {
            const DPoint3& p = m.pos[m.nodix(c, k)];
            // The next two corners, wrapping round: for k = 3 they are corners 1 and 2.
            const DPoint3& q = m.pos[m.nodix(c, k % 3 + 1)];
            const DPoint3& r = m.pos[m.nodix(c, (k + 1) % 3 + 1)];
            const double ux = q.x - p.x, uy = q.y - p.y, vx = r.x - p.x, vy = r.y - p.y;
            least = std::fmin(least, std::atan2(std::fabs(ux * vy - uy * vx), ux * vx + uy * vy));
        }
    }
    return least;
}

/// The 6 x 6-node unit square, diagonals all rising, interior nodes moved by
/// seeded offsets up to `jitter` spacings, node scale = spacing, boundary
/// nodes on edges with the corners on joints.
void test_square(TestMesh& m, double jitter) {
    // n counts intervals, so a side has 6 nodes and the spacing is 0.2.
    const int n = 5;
    search_testing::unit_square(m, n, jitter, false, 11);
    m.usenodescale = 1;
    m.nodescale.resize(m.nnodes, m.nnodes);
    for (int j = 0; j <= n; ++j) {
        for (int i = 0; i <= n; ++i) {
            // Nodes count from 1, row by row: i = 2, j = 1 is node 9.
            const int v = (n + 1) * j + i + 1;
            m.nodescale[v] = 1.0 / n;
            const bool xb = i == 0 || i == n, yb = j == 0 || j == n;
            m.nodekind[v] = xb && yb ? kJoint : (xb || yb ? kEdge : kInterior);
            // Each side of the square is its own edge.
            m.nbdid[v] = xb && yb ? 1 : (j == 0 ? 1 : i == n ? 2 : j == n ? 3 : i == 0 ? 4 : 0);
        }
    }
}

// For the tests that go through Smoother, which takes its evaluator from the current context. The
// relaxation and swap tests call the mesh directly and use no fixture.
class MeshSmoothing : public eval_testing::EvalFixture {};

// Holds the mesh by reference, so the mesh must outlive it. The tests use it as a temporary, which
// keeps the evaluator only until the end of the run statement.
struct Smoother {
    explicit Smoother(TestMesh& m) : mesh(m) {}
    TestMesh& mesh;
    BorrowedEvaluator ev{current_context()->index};
    std::vector<Tree*> none;
    void run(int method, const LVector& skipped = LVector()) {
        mesh.smooth_mesh(method, 0, mesh.nodescale, none, none, 0.01, *ev, skipped);
    }
};

TEST_F(MeshSmoothing, MethodsImproveThePerturbedSquare) {
    struct Case {
        int method;
        bool scaled;
    } cases[] = {{1, true}, {2, true}, {3, true}, {1, false}, {3, false}};
    // Methods 1 and 3 run with and without node scales, method 2 only with them.
    for (const Case& c : cases) {
        const int method = c.method;
        SCOPED_TRACE(method);
        SCOPED_TRACE(c.scaled);
        TestMesh m;
        test_square(m, 0.3);
        if (!c.scaled) {
            // Without node scales the residuals are relative (method 1) or plain.
            m.nodescale.resize(0, 0);
            // Cleared together with the array, so that the flag does not announce scales that are
            // no longer there.
            m.usenodescale = 0;
        }
        const double start = min_angle(m);
        // Slot 0 of pos is unused, hence the + 1; before[v - 1] therefore belongs to node v.
        std::vector<DPoint3> before(m.pos.data + 1, m.pos.data + 1 + m.nnodes);
        Smoother{m}.run(method);
        bool moved = false;
        for (int v = 1; v <= m.nnodes; ++v) {
            const DPoint3& p = before[v - 1];
            EXPECT_EQ(m.pos[v].z, p.z);
            // Exact comparison on purpose: a boundary node must not be written at all, not even
            // with a rounding difference.
            if (m.nodekind[v] != kInterior) {
                EXPECT_EQ(m.pos[v].x, p.x);
                EXPECT_EQ(m.pos[v].y, p.y);
            } else if (m.pos[v].x != p.x || m.pos[v].y != p.y) {
                moved = true;
            }
        }
        // Without this a method that did nothing would pass every other check here.
        EXPECT_TRUE(moved);
        // min_angle cannot see a flipped cell, so orientation is checked on its own.
        for (int c = 1; c <= m.ncells; ++c) EXPECT_GT(signed_area(m, c), 0) << c;
        EXPECT_GE(min_angle(m), start);
    }
}

// With all diagonals running the same way, the neighbours of an interior node lie in opposite
// pairs around it, so their pulls cancel. Only rounding may remain, hence the small tolerance
// instead of equality.
TEST_F(MeshSmoothing, RegularGridIsAFixedPoint) {
    for (int method : {1, 3}) {
        SCOPED_TRACE(method);
        TestMesh m;
        test_square(m, 0);
        std::vector<DPoint3> before(m.pos.data + 1, m.pos.data + 1 + m.nnodes);
        Smoother{m}.run(method);
        for (int v = 1; v <= m.nnodes; ++v) {
            EXPECT_NEAR(m.pos[v].x, before[v - 1].x, 1e-12);
            EXPECT_NEAR(m.pos[v].y, before[v - 1].y, 1e-12);
        }
    }
}

TEST_F(MeshSmoothing, IdleMethodsAndSkippedRegionsMoveNothing) {
    struct Case {
        int method;
        bool skip_all;
    } cases[] = {{0, false}, {4, false}, {1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        TestMesh m;
        test_square(m, 0.3);
        std::vector<DPoint3> before(m.pos.data + 1, m.pos.data + 1 + m.nnodes);
        LVector skipped;
        // An empty list skips nothing; region 1 in it is expected to hold the whole mesh still.
        if (c.skip_all) skipped.push(1);
        Smoother{m}.run(c.method, skipped);
        for (int v = 1; v <= m.nnodes; ++v) {
            EXPECT_EQ(m.pos[v].x, before[v - 1].x);
            EXPECT_EQ(m.pos[v].y, before[v - 1].y);
        }
        if (c.skip_all) {
            // A pass that moves nothing still counts as one, and its zero residual ends the loop.
            EXPECT_EQ(m.smoothpasses, 1);
            EXPECT_EQ(m.smoothresidual, 0);
        }
    }
}

TEST_F(MeshSmoothing, FrozenNodeStaysOnlyUnderStretching) {
    for (int method : {1, 2, 3}) {
        SCOPED_TRACE(method);
        TestMesh m;
        test_square(m, 0.3);
        // Third node of the third row, i = j = 2, which is node 15.
        const int v = 6 * 2 + 3;  // an interior node
        m.nodeflags[v] |= NodeFlags::FROZEN;
        // A copy, not a reference: the smoothing overwrites pos in place.
        const DPoint3 p = m.pos[v];
        Smoother{m}.run(method);
        const bool stayed = m.pos[v].x == p.x && m.pos[v].y == p.y;
        // Only method 1 respects the FROZEN flag; methods 2 and 3 must move the node in spite of
        // it.
        EXPECT_EQ(stayed, method == 1);
    }
}

TEST(NodeRelax, BarrierConstants) {
    NodeRelax r;
    r.construct(2, 4.0);
    EXPECT_EQ(r.corrections, 6);
    // The constants belong to exp(-alpha * u) + quadcoef * u * u, whose derivatives
    // plain_relax_node2 uses. They put its minimum at u = 1, where 2 * 0.06287 equals 3.25308 *
    // exp(-3.25308) to rounding; the value there is 0.03866 + 0.06287 = 0.10153.
    EXPECT_NEAR(r.alpha, 3.25308, 0.001);
    EXPECT_NEAR(r.quadcoef, 0.06287, 5e-5);
    EXPECT_NEAR(r.minvalue, 0.10153, 5e-5);
    r.destruct();
}

/// A regular hexagon of radius 1 around node 7 at the origin.
void hexagon(TestMesh& m) {
    m.set_basis(2, 1, 0);
    // Nodes 1 to 6 go round counter-clockwise in steps of 60 degrees, so the centre, made after
    // them, becomes node 7.
    for (int k = 0; k < 6; ++k) {
        const int v = m.new_node({std::cos(k * M_PI / 3), std::sin(k * M_PI / 3), 0}, 0);
        m.nodekind[v] = kEdge;
    }
    m.new_node({0, 0, 0}, 0);
    // Each cell starts at the centre; k % 6 + 1 closes the ring, so cell 6 is (7, 6, 1).
    for (int k = 1; k <= 6; ++k) m.make_cell2(7, k, k % 6 + 1, 1);
}

TEST(NodeRelax, HexagonCentreIsTheOptimum) {
    const double offsets[] = {0.0, 0.2};
    for (double off : offsets) {
        SCOPED_TRACE(off);
        TestMesh m;
        hexagon(m);
        // The height of 0.25 is there to show that the 2-D relaxation leaves z alone.
        m.pos[7] = {off, 0.5 * off, 0.25};
        NodeRelax r;
        r.construct(2, 4.0);
        r.mesh = &m;
        r.relax_node2(7, nullptr, 1.0);
        EXPECT_NEAR(m.pos[7].x, 0, 1e-3);
        EXPECT_NEAR(m.pos[7].y, 0, 1e-3);
        EXPECT_EQ(m.pos[7].z, 0.25);
        if (off == 0) {
            // Started at the centre, the gradient cancels by symmetry, so the first step is
            // already below the stopping length. That step still counts as an iteration.
            EXPECT_EQ(r.iterations, 1);
            EXPECT_NEAR(m.pos[7].x, 0, 1e-14);
        }
        r.destruct();
    }
}

/// The relaxation of one 2-D node written plainly, one scratch vector per
/// quantity and the ring by lookup: the reference the relaxation must match
/// bit for bit.
int plain_relax_node2(CoreMesh& M, const NodeRelax& k, int node, const DVector* h, double x) {
    // Newton's method on the sum over the node's cells of exp(-alpha * u) + quadcoef * u * u,
    // where u is the signed distance from the node to the opposite side divided by the cell's
    // scale. The exponential pushes the node off a near side, the square keeps it from going too
    // far. Moves x and y in place and returns the number of iterations, 0 for a node without
    // cells.
    auto next3 = [](int j) { return j == 3 ? 1 : j + 1; };
    const LVector& cells = M.nodecells[node];
    const int m = cells.length;
    if (m == 0) return 0;
    std::vector<double> scales(m + 1), offsets(m + 1), nxx(m + 1), nxy(m + 1), nyy(m + 1);
    std::vector<int> sideb(m + 1), sidec(m + 1);
    std::vector<DPoint2> normals(m + 1);
    LVector ring;
    // Scales count only if they cover every node; a null or short vector gives every cell the
    // scale 1.
    const bool scaled = h != nullptr && h->length >= M.nnodes && M.nnodes > 0;
    double total = 0;
    for (int i = 1; i <= m; ++i) {
        const int c = cells[i];
        int j = 1;
        while (j <= 3 && M.nodix(c, j) != node) ++j;
        // The side opposite the node, in the cell's own order. For cell (5, 9, 7) and node 9, j is
        // 2, a is 7 and b is 5. The order decides which way the normal points.
        const int a = M.nodix(c, next3(j)), b = M.nodix(c, next3(next3(j)));
        sideb[i] = a;
        sidec[i] = b;
        // Neighbouring cells share ring nodes, and each must count once in the sum below. The
        // order of insertion is also the order of summation, which matters for a bitwise match.
        ring.push_unique(a);
        ring.push_unique(b);
        const double dx = M.pos[b].x - M.pos[a].x, dy = M.pos[b].y - M.pos[a].y;
        const double L = std::sqrt(dx * dx + dy * dy);
        // Left-hand unit normal of a-b, pointing towards the node in a counter-clockwise cell. A
        // side of zero length gets a zero normal instead of a division by zero.
        DPoint2 n{L > 0 ? -dy / L : 0, L > 0 ? dx / L : 0};
        normals[i] = n;
        offsets[i] = n.x * M.pos[a].x + n.y * M.pos[a].y;
        nxx[i] = n.x * n.x;
        nxy[i] = n.x * n.y;
        nyy[i] = n.y * n.y;
        scales[i] = scaled ? ((*h)[a] + (*h)[node] + (*h)[b]) * (1.0 / 3) : 1.0;
        // Summed before the scales are capped below, so the stopping length rests on the uncapped
        // ones.
        total += scales[i] * x;
    }
    for (int i = 1; i <= m; ++i) {
        double D = 0;
        int count = 0;
        for (int r = 1; r <= ring.length; ++r) {
            const int v = ring[r];
            // The ends of the side itself lie at distance zero and would only drag the average
            // down.
            if (v == 0 || v == sideb[i] || v == sidec[i]) continue;
            const double s = normals[i].x * M.pos[v].x + normals[i].y * M.pos[v].y - offsets[i];
            D += s * s;
            ++count;
        }
        // Caps the scale by the distances of the other ring nodes from this side. In the unit
        // hexagon they are 0.866 twice and 1.732 twice, so D = 7.5 and the cap is sqrt(7.5 * 0.5 /
        // 4) = 0.968, below the plain scale of 1.
        if (count > 0) scales[i] = std::fmin(scales[i], std::sqrt(D * 0.5 / count));
    }
    const double mean = total / m;
    DPoint3& q = M.pos[node];
    int iterations = 0;
    for (;;) {
        ++iterations;
        double H11 = 0, H12 = 0, H22 = 0, G1 = 0, G2 = 0;
        for (int i = 1; i <= m; ++i) {
            const double d = scales[i];
            const double u = (normals[i].x * q.x + normals[i].y * q.y - offsets[i]) / d;
            const double e = std::exp(-k.alpha * u);
            // First and second derivative by u; dividing by d once and twice below turns them into
            // derivatives by position.
            const double first = 2 * k.quadcoef * u - k.alpha * e;
            const double second = k.alpha * k.alpha * e + 2 * k.quadcoef;
            const double g = second / (d * d);
            H11 += g * nxx[i];
            H12 += g * nxy[i];
            H22 += g * nyy[i];
            const double f = first / d;
            // Subtracted, so G is the negative gradient and the solution of the 2x2 system is the
            // step itself.
            G1 -= f * normals[i].x;
            G2 -= f * normals[i].y;
        }
        // A singular matrix ends the loop with the node where it is, yet the iteration has been
        // counted.
        if (H11 * H22 - H12 * H12 == 0) break;
        double dx = 0, dy = 0;
        solve2x2(dx, dy, H11, H12, H12, H22, G1, G2);
        if (!std::isfinite(dx) || !std::isfinite(dy)) break;
        q.x += dx;
        q.y += dy;
        // Tested after the move, so the last short step is kept.
        if (std::sqrt(dx * dx + dy * dy) <= 0.001 * mean) break;
    }
    return iterations;
}

TEST(NodeRelax, SameMovesAsThePlainForm) {
    // Strong jitter makes thin sectors; one relaxer serves every node, so the
    // scratch it keeps from larger rings must not leak into smaller ones.
    struct Case {
        double jitter;
        bool scaled;
        unsigned seed;
    } cases[] = {{0.3, true, 3}, {0.45, true, 5}, {0.45, false, 8}, {0.0, true, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seed);
        TestMesh a, b;
        search_testing::unit_square(a, 12, c.jitter, true, c.seed);
        search_testing::unit_square(b, 12, c.jitter, true, c.seed);
        // A crowded node: a fan of extra slivers at node 1 widens its ring.
        for (TestMesh* m : {&a, &b}) {
            // The grid has 13 nodes to a row, so 13 + 1 is the node above node 1. The two cells
            // share the side from the new node to node 1.
            const int far = m->new_node({-0.3, -0.2, 0}, 0);
            m->make_cell2(far, 1, 2, 1);
            m->make_cell2(far, 13 + 1, 1, 1);
        }
        std::mt19937 rng(c.seed);
        std::uniform_real_distribution<double> spread(0.5, 1.5);
        // Sized after the extra node is made; a shorter vector would be ignored and the scaled
        // cases would run unscaled. Values lie between half and one and a half spacings.
        DVector h(a.nnodes);
        for (int v = 1; v <= a.nnodes; ++v) h[v] = spread(rng) / 12;
        NodeRelax r;
        r.construct(2, 4.0);
        r.mesh = &a;
        // Supplies only alpha and quadcoef to the plain form, so it needs no mesh.
        NodeRelax plain;
        plain.construct(2, 4.0);
        // Two sweeps: the second starts from moved nodes.
        for (int sweep = 0; sweep < 2; ++sweep) {
            // Both meshes move node by node in the same order, boundary nodes included, since
            // nothing here filters by kind. Comparing after each node stops at the first
            // difference, before it spreads to the neighbours.
            for (int v = 1; v <= a.nnodes; ++v) {
                r.relax_node2(v, c.scaled ? &h : nullptr, 1.0);
                const int steps = plain_relax_node2(b, plain, v, c.scaled ? &h : nullptr, 1.0);
                ASSERT_EQ(r.iterations, steps) << v;
                ASSERT_EQ(a.pos[v].x, b.pos[v].x) << v;
                ASSERT_EQ(a.pos[v].y, b.pos[v].y) << v;
            }
        }
        r.destruct();
    }
}

TEST(NodeRelax, SweepsMatchThePlainSweep) {
    // The passes against a plain sweep that finds every node's cells afresh:
    // positions, passes and residual bit for bit, with boundary nodes, nodes
    // of other regions and a node without cells left where they are.
    struct Case {
        double jitter;
        bool scaled;
        int selector;
        unsigned seed;
    } cases[] = {{0.4, true, 0, 4}, {0.3, false, 0, 6}, {0.35, true, 2, 12}, {0.05, true, 0, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seed);
        TestMesh a, b;
        for (TestMesh* m : {&a, &b}) {
            search_testing::unit_square(*m, 9, c.jitter, false, c.seed);
            for (int v = 1; v <= m->nnodes; ++v) {
                const DPoint3& p = m->pos[v];
                // Exact comparison works because the jitter moves interior nodes only.
                const bool border = p.x == 0 || p.x == 1 || p.y == 0 || p.y == 1;
                m->nodekind[v] = border ? kEdge : kInterior;
                // Splits the square into two regions: selector 2 may move only the right part,
                // selector 0 both.
                m->nbdid[v] = p.x < 0.5 ? 1 : 2;
            }
            m->new_node({2, 2, 0}, 0);  // no cells: no move, but counted
        }
        std::mt19937 rng(c.seed);
        std::uniform_real_distribution<double> spread(0.5, 1.5);
        DVector h(a.nnodes);
        for (int v = 1; v <= a.nnodes; ++v) h[v] = spread(rng) / 9;
        DVector none;
        // An empty vector stands for no scales here; the plain form is given a null pointer for
        // the same effect.
        DVector& scales = c.scaled ? h : none;
        const int passes = a.relax2(c.selector, scales, 0.01);

        NodeRelax plain;
        plain.construct(2, 4.0);
        int plain_passes = 0;
        double residual = 0;
        // At least one pass runs, and at most 20, even if the residual stays above the tolerance.
        do {
            ++plain_passes;
            double sum = 0;
            int count = 0;
            for (int n = 1; n <= b.nnodes; ++n) {
                // Filtered nodes are left out of the count too, so they do not dilute the
                // residual.
                if (!(b.nodeflags[n] & NodeFlags::LIVE) || b.nodekind[n] != 0) continue;
                if (c.selector != 0 && b.nbdid[n] != c.selector) continue;
                const DPoint3 p0 = b.pos[n];
                plain_relax_node2(b, plain, n, c.scaled ? &h : nullptr, 1.0);
                const double dx = b.pos[n].x - p0.x, dy = b.pos[n].y - p0.y,
                             dz = b.pos[n].z - p0.z;
                const double s = c.scaled ? h[n] : 1.0;
                // The move is measured in units of the node's scale: 0.001 at a scale of 0.1 adds
                // 0.0001, just the square of the 0.01 tolerance.
                sum += (dx * dx + dy * dy + dz * dz) / (s * s);
                ++count;
            }
            // The test for a positive sum also avoids 0 / 0 when no node was selected.
            residual = sum > 0 ? std::sqrt(sum / count) : 0;
        } while (residual > 0.01 && plain_passes < 20);
        EXPECT_EQ(passes, plain_passes);
        // Makes sure at least one sweep starting from moved nodes is compared.
        EXPECT_GT(passes, 1);
        EXPECT_EQ(a.smoothresidual, residual);
        for (int v = 1; v <= a.nnodes; ++v) {
            ASSERT_EQ(a.pos[v].x, b.pos[v].x) << v;
            ASSERT_EQ(a.pos[v].y, b.pos[v].y) << v;
        }
    }
}

TEST(NodeRelax, SelectorMatchingNoNodeMakesOnePass) {
    TestMesh m;
    test_square(m, 0.3);
    // test_square hands out ids 0 to 4 only, so 99 selects nothing; the loop still makes its first
    // pass.
    EXPECT_EQ(m.relax2(99, m.nodescale, 0.01), 1);
    EXPECT_EQ(m.smoothresidual, 0);
}

/// A tetrahedron (1..4) split into four at inner node 5.
void split_tet(TestMesh& m, const DPoint3& inner) {
    m.set_basis(3, 1, 0);
    const DPoint3 p[] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    for (const DPoint3& q : p) {
        const int v = m.new_node(q, 0);
        m.nodekind[v] = kJoint;
    }
    // Made fifth, so its number is 5. It must lie strictly inside the tetrahedron, or a sub-cell
    // starts with no volume or a negative one.
    const int c = m.new_node(inner, 0);
    m.nodekind[c] = kInterior;
    m.nbdid[c] = 1;
    // Each sub-cell replaces one vertex by the inner node, keeping the sign.
    m.make_cell3(5, 2, 3, 4, 1);
    m.make_cell3(1, 5, 3, 4, 1);
    m.make_cell3(1, 2, 5, 4, 1);
    m.make_cell3(1, 2, 3, 5, 1);
    m.usenodescale = 1;
    m.nodescale.resize(m.nnodes, m.nnodes);
    for (int v = 1; v <= m.nnodes; ++v) m.nodescale[v] = 0.5;
}

TEST(MeshStretch3, NeverInvertsAndLimitsTheMove) {
    // All lie inside: the coordinates are positive and add up to 0.06, 0.9 and 0.95. Each is close
    // to the boundary, where a careless move would invert a sub-cell.
    const DPoint3 inners[] = {{0.02, 0.02, 0.02}, {0.6, 0.2, 0.1}, {0.1, 0.1, 0.75}};
    for (const DPoint3& inner : inners) {
        // Node 5 has id 1, so both selectors pick it, but the limit on the move is checked for
        // selector 1 only.
        for (int selector : {0, 1}) {
            TestMesh m;
            split_tet(m, inner);
            for (int c = 1; c <= 4; ++c) ASSERT_GT(m.cell_volume3(c), 0);
            // One pass: a tolerance nothing can miss.
            double nearest = 1e9;
            for (int v = 1; v <= 4; ++v) {
                const DPoint3 d{m.pos[v].x - inner.x, m.pos[v].y - inner.y, m.pos[v].z - inner.z};
                nearest = std::fmin(nearest, std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z));
            }
            EXPECT_EQ(m.stretch_mesh3(selector, m.nodescale, 1e30), 1);
            const DPoint3 d{m.pos[5].x - inner.x, m.pos[5].y - inner.y, m.pos[5].z - inner.z};
            if (selector == 1) {
                // One pass may cover at most half the distance to the nearest vertex: from (0.02,
                // 0.02, 0.02) that distance is 0.0346, so the limit is 0.0173.
                EXPECT_LE(std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z), 0.5 * nearest + 1e-15);
            }
            // Runs on from the moved position to a tight tolerance, so the volumes are checked
            // after many possible moves, not just one.
            m.stretch_mesh3(selector, m.nodescale, 0.001);
            for (int c = 1; c <= 4; ++c) EXPECT_GT(m.cell_volume3(c), 0);
        }
    }
}

TEST(MeshStretch3, FrozenNodeMoves) {
    TestMesh m;
    split_tet(m, {0.05, 0.05, 0.05});
    m.nodeflags[5] |= NodeFlags::FROZEN;
    m.stretch_mesh3(0, m.nodescale, 0.001);
    // The node starts near the vertex at the origin, so evening out the cells pushes it away and x
    // grows.
    EXPECT_GT(m.pos[5].x, 0.05);
}

/// Cells (T, P, O) and (M, O, P) sharing P-O, linked; node scales 2.
void kite(TestMesh& m) {
    m.set_basis(2, 1, 0);
    const DPoint3 p[] = {{1, 0.3, 0}, {0, 0, 0}, {2, 0, 0}, {1, -0.4, 0}};  // T P O M
    for (const DPoint3& q : p) m.new_node(q, 0);
    // Nodes 2 and 3 are the ends of the shared diagonal, listed in opposite order so that both
    // cells turn the same way.
    m.make_cell2(1, 2, 3, 1);
    m.make_cell2(4, 3, 2, 1);
    search_testing::link_by_vertices(m);
    // Set only after the links are made, since the swap pass finds the cell across a side through
    // them.
    m.validnabors = 1;
    m.usenodescale = 1;
    m.nodescale.resize(4, 4);
    for (int v = 1; v <= 4; ++v) m.nodescale[v] = 2;
}

TEST(ScanLegs2, SwapsTowardsEqualAreas) {
    TestMesh m;
    kite(m);
    LVector work, skipped;
    // The diagonal has length 2 and the other one 0.7. The areas are 0.3 and 0.4 before the swap
    // and 0.35 each after it, so exactly one swap pays.
    EXPECT_EQ(m.scan_legs2(work, skipped), 1);
    EXPECT_EQ(mesh_testing::row_of(m.nodix, 1), (std::vector<int>{1, 2, 4}));
    EXPECT_EQ(mesh_testing::row_of(m.nodix, 2), (std::vector<int>{4, 3, 1}));
    EXPECT_EQ(m.check_mesh("SWAP", 0x19, 0), nullptr);
    for (int c = 1; c <= 2; ++c) EXPECT_GT(signed_area(m, c), 0);
}

TEST(ScanLegs2, KeepsProtectedDiagonals) {
    struct Case {
        const char* what;
        void (*mark)(TestMesh&);
    } cases[] = {
        {"domain edge",
         [](TestMesh& m) {
             for (int v : {2, 3}) {
                 // Both ends on one edge with the same id make the diagonal part of that edge,
                 // which a swap would break.
                 m.nodekind[v] = kEdge;
                 m.nbdid[v] = 7;
             }
         }},
        {"both ends frozen",
         [](TestMesh& m) {
             for (int v : {2, 3}) m.nodeflags[v] |= NodeFlags::FROZEN;
         }},
        {"skipped region", [](TestMesh&) {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestMesh m;
        kite(m);
        c.mark(m);
        LVector work, skipped;
        // The mark of this case does nothing; the region is added here by matching the name, so a
        // new name must be changed in both places.
        if (std::string(c.what) == "skipped region") skipped.push(1);
        EXPECT_EQ(m.scan_legs2(work, skipped), 0);
        EXPECT_EQ(mesh_testing::row_of(m.nodix, 1), (std::vector<int>{1, 2, 3}));
    }
}

/// The swap pass written plainly, every length measured where it is
/// tested: the reference the pass must match swap for swap. No cell is
/// long enough to refine.
int plain_scan_legs2(CoreMesh& m) {
    auto next3 = [](int j) { return j == 3 ? 1 : j + 1; };
    auto dist = [](const DPoint3& a, const DPoint3& b) {
        const double dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
        return std::sqrt(dx * dx + dy * dy + dz * dz);
    };
    // 0 for equal areas, rising to 1 when one is zero: 0.3 and 0.4 give 0.25. Two zero areas count
    // as balanced.
    auto imbalance = [](double a, double b) {
        const double hi = std::fmax(a, b);
        return hi > 0 ? std::fabs(std::fmin(a, b) / hi - 1) : 0;
    };
    int count = 0;
    for (int c = 1; c <= m.ncells; ++c) {
        if (!(m.cellflags[c] & CellFlags::LIVE)) continue;
        for (int k = 1; k <= 3; ++k) {
            const int T = m.nodix(c, k), P = m.nodix(c, next3(k)), O = m.nodix(c, next3(next3(k)));
            // Side k lies opposite corner k, so this is the cell across P-O. Zero or less means
            // there is none.
            const int b = m.nabor(c, k);
            if (b <= 0) continue;
            // One frozen end is not enough to protect the diagonal.
            if ((m.nodeflags[P] & NodeFlags::FROZEN) && (m.nodeflags[O] & NodeFlags::FROZEN))
                continue;
            // Finds which side of b faces back to c; its opposite corner is the fourth node of the
            // quadrilateral. If b does not point back, no swap is tried.
            int j = 0;
            for (int i = 1; i <= 3; ++i) {
                if (m.nabor(b, i) == c) j = i;
            }
            if (j == 0) continue;
            const DPoint3 &t = m.pos[T], &p = m.pos[P], &o = m.pos[O], &q = m.pos[m.nodix(b, j)];
            // The new diagonal must be at least a fifth shorter, so near-equal ones are left
            // alone.
            if (!(dist(q, t) < 0.8 * dist(p, o))) continue;
            if (m.common_edge(P, O) != 0) continue;
            const DPoint3 ot{o.x - t.x, o.y - t.y, o.z - t.z}, oq{o.x - q.x, o.y - q.y, o.z - q.z};
            const DPoint3 pq{p.x - q.x, p.y - q.y, p.z - q.z}, pt{p.x - t.x, p.y - t.y, p.z - t.z};
            const DPoint3 u{ot.y * oq.z - ot.z * oq.y, ot.z * oq.x - ot.x * oq.z,
                            ot.x * oq.y - ot.y * oq.x};
            const DPoint3 v{pq.y * pt.z - pq.z * pt.y, pq.z * pt.x - pq.x * pt.z,
                            pq.x * pt.y - pq.y * pt.x};
            // The vectors are the normals of the two cells the swap would make. They agree only if
            // the quadrilateral is convex; otherwise one cell would be flipped.
            if (!(u.x * v.x + u.y * v.y + u.z * v.z > 0)) continue;
            const double A1 = DPoint3::triangle_area(t, p, o), A2 = DPoint3::triangle_area(q, o, p);
            const double A3 = DPoint3::triangle_area(t, o, q), A4 = DPoint3::triangle_area(t, p, q);
            // Strictly better balance is required, so a tie never swaps a diagonal back and forth.
            if (!(imbalance(A3, A4) < imbalance(A1, A2))) continue;
            m.swap_side2(c, k, b, j);
            ++count;
            // T, P and O no longer describe cell c after the swap, so its remaining sides wait for
            // the next pass.
            break;
        }
    }
    return count;
}

TEST(ScanLegs2, SameSwapsAsThePlainForm) {
    // Strong jitter leaves many diagonals worth swapping; later cells see the
    // swaps of earlier ones.
    for (unsigned seed : {2u, 9u, 23u}) {
        SCOPED_TRACE(seed);
        TestMesh a, b;
        search_testing::unit_square(a, 10, 0.4, false, seed);
        search_testing::unit_square(b, 10, 0.4, false, seed);
        for (TestMesh* m : {&a, &b}) {
            m->validnabors = 1;
            m->usenodescale = 1;
            m->nodescale.resize(m->nnodes, m->nnodes);
            // Far longer than any side in the unit square, so the pass never refines, which the
            // plain form cannot do.
            for (int v = 1; v <= m->nnodes; ++v) m->nodescale[v] = 10;
        }
        LVector work, skipped;
        int swaps = 0;
        // A swap can make others worthwhile, so later rounds start from the changed mesh and are
        // compared as well.
        for (int round = 0; round < 3; ++round) {
            const int count = a.scan_legs2(work, skipped);
            ASSERT_EQ(count, plain_scan_legs2(b));
            swaps += count;
        }
        EXPECT_GT(swaps, 0);
        for (int c = 1; c <= a.ncells; ++c)
            ASSERT_EQ(mesh_testing::row_of(a.nodix, c), mesh_testing::row_of(b.nodix, c)) << c;
    }
}

TEST(ScanLegs2, LongCellAsksForRefinement) {
    TestMesh m;
    kite(m);
    // The diagonal of length 2 is now four times the node scale, which is what makes the pass ask
    // for refinement.
    for (int v = 1; v <= 4; ++v) m.nodescale[v] = 0.5;
    LogCapture log;
    LVector work, skipped;
    // Refinement is linked only by the generator; alone the pass says so.
    try {
        m.scan_legs2(work, skipped);
        // Reached only if nothing was thrown.
        ADD_FAILURE() << "no refinement error";
    } catch (const RTException& e) {
        EXPECT_NE(std::string(e.message.get()).find("CoreRefine::refine_cell2 not built"),
                  std::string::npos);
    }
    EXPECT_NE(log.text().find("SUBDIVIDE 1\n"), std::string::npos);
}

}  // namespace
