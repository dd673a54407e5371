// The global block matrix: row mapping and block sizes, the load operations
// and their errors, and loading from many threads at once.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <deque>
#include <vector>

#include "MatrixTesting.h"
#include "runtime/ServiceThread.h"

namespace {

CGStrategy plain_strategy() {
    return CGStrategy(nullptr, nullptr, nullptr);
}

}  // namespace

TEST(MasterMatrixMap, RowsComeOutInBlockOrder) {
    MasterMatrix m;
    CGStrategy s = plain_strategy();
    m.set_strategy(s);
    m.reset_map();
    // Variables 1, 2 are fields, 3 a global, 4 a constraint.
    EXPECT_EQ(m.map_row('I', 1, 5), 1);
    EXPECT_EQ(m.map_row('I', 2, 5), 2);
    EXPECT_EQ(m.map_row('B', 1, 7), 3);
    EXPECT_EQ(m.map_row('G', 3, 1), 4);
    EXPECT_EQ(m.map_row('K', 4, 1), 5);
    EXPECT_TRUE(raises([&] { m.map_row('X', 1, 1); }, "Map Illegal Block X"));
    m.map_matrix();
    EXPECT_EQ(m.I, 2);
    EXPECT_EQ(m.B, 1);
    EXPECT_EQ(m.M, 3);
    EXPECT_EQ(m.G, 1);
    EXPECT_EQ(m.K, 1);
    EXPECT_EQ(m.T, 5) << "the illegal letter maps no row";
    EXPECT_EQ(m.row_of(1, 5), 1);
    EXPECT_EQ(m.row_of(2, 5), 2);
    EXPECT_EQ(m.row_of(1, 7), 3);
    EXPECT_EQ(m.row_of(1, 6), 0) << "an unmapped pair";
    EXPECT_EQ(m.row_of(3, 1), 4);
    EXPECT_EQ(m.global_row(1), 4);
    EXPECT_EQ(m.constraint_row(1), 5);
    const int nodes[] = {0, 5, 5, 7, 1, 1};
    const int variables[] = {0, 1, 2, 1, 3, 4};
    for (int i = 1; i <= 5; ++i) {
        int v, n;
        m.row_info(i, v, n);
        EXPECT_EQ(v, variables[i]) << i;
        EXPECT_EQ(n, nodes[i]) << i;
    }
    // Nothing loaded, yet the constraint row holds its zero diagonal.
    ASSERT_EQ(m.Tmx.row[5].length, 1);
    EXPECT_EQ(m.Tmx.row[5].index[1], 5);
    EXPECT_EQ(m.Tmx.row[5].value[1], 0.0);
    // The views are windows on r and x.
    m.r[3] = 42;
    EXPECT_EQ(m.rB.length, 1);
    EXPECT_EQ(m.rB[1], 42);
    m.xK[1] = 9;
    EXPECT_EQ(m.x[5], 9);
    EXPECT_EQ(m.rM.length, 3);

    // Block sizes that do not cover every row are an internal fault.
    m.T += 1;
    EXPECT_TRUE(raises([&] { m.block_sizes(); }, "Blocking error"));
}

TEST(MasterMatrixMap, BlockSizesAndGreedyMerge) {
    struct Case {
        int n;
        std::vector<int> merged;
    } cases[] = {
        {4, {4, 4, 1, 1}},        // 2+2, 3+1; B, G untouched
        {1, {2, 2, 3, 1, 1, 1}},  // each node block alone; no empty block
        {100, {8, 1, 1}},         // all interior blocks in one
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        MasterMatrix m;
        CGStrategy s = plain_strategy();
        s.lublocksize = c.n;
        m.set_strategy(s);
        m.reset_map();
        // Interior node blocks 2, 2, 3, 1; one boundary block; one global.
        for (int v : {1, 2}) m.map_row('I', v, 1);
        for (int v : {1, 2}) m.map_row('I', v, 2);
        for (int v : {1, 2, 3}) m.map_row('I', v, 3);
        m.map_row('I', 1, 4);
        m.map_row('B', 1, 5);
        m.map_row('G', 4, 1);
        m.map_matrix();
        ASSERT_EQ(m.node_sizes.length, 6);
        const int node[] = {0, 2, 2, 3, 1, 1, 1};
        for (int k = 1; k <= 6; ++k) EXPECT_EQ(m.node_sizes[k], node[k]) << k;
        EXPECT_EQ(m.interior_blocks, 4);
        EXPECT_EQ(m.biggest_block, 3);
        EXPECT_EQ(m.g_block, 6);
        EXPECT_EQ(m.k_block, 0) << "no constraint: no block";
        ASSERT_EQ(m.merged_sizes.length, static_cast<int>(c.merged.size()));
        for (int k = 1; k <= m.merged_sizes.length; ++k)
            EXPECT_EQ(m.merged_sizes[k], c.merged[k - 1]) << k;
        EXPECT_EQ(m.merged_g_block, m.merged_sizes.length);
    }
}

namespace {

/// Two interior nodes (1, 2) and two boundary nodes (3, 4) of variable 1, a
/// global (variable 2) and a constraint (variable 3).
void small_system(MasterMatrix& m, CGStrategy& s) {
    m.set_strategy(s);
    m.reset_map();
    m.map_row('I', 1, 1);
    m.map_row('I', 1, 2);
    m.map_row('B', 1, 3);
    m.map_row('B', 1, 4);
    m.map_row('G', 2, 1);
    m.map_row('K', 3, 1);
    m.map_matrix();
}

}  // namespace

TEST(MasterMatrixLoad, BlockCodesSelectRowsNegateAndMark) {
    MasterMatrix m;
    CGStrategy s = plain_strategy();
    small_system(m, s);
    DMatrix E;
    E.Create(3, 3, 0);
    for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 3; ++j) E(i, j) = 10 * i + j;
    // "IM-": interior rows only, every value negated; node 9 is no unknown.
    m.load_submatrix("IM-", Nodes{1, 3, 9}, E, 1, 1);
    EXPECT_EQ(m.Tmx.get(1, 1), -11);
    EXPECT_EQ(m.Tmx.get(1, 3), -12);
    EXPECT_EQ(m.Tmx.get(3, 1), 0) << "a boundary row is not an I row";
    EXPECT_FALSE(m.brows_touch_i);
    // A zero value into an interior column loads nothing and marks nothing.
    DMatrix Z;
    Z.Create(2, 2, 0);
    Z(1, 1) = 5;
    m.load_submatrix("BM", Nodes{3, 1}, Z, 1, 1);
    EXPECT_EQ(m.Tmx.get(3, 3), 5);
    EXPECT_FALSE(m.brows_touch_i);
    Z(1, 2) = 7;
    m.load_submatrix("BM", Nodes{3, 1}, Z, 1, 1);
    EXPECT_EQ(m.Tmx.get(3, 1), 7);
    EXPECT_TRUE(m.brows_touch_i);

    // Column form against the global and the constraint.
    m.load_subvector("MG", Nodes{1, 4}, Values{2, 3}, 1, 1);
    EXPECT_EQ(m.Tmx.get(1, 5), 2);
    EXPECT_EQ(m.Tmx.get(4, 5), 3);
    m.load_subvector("IG-", Nodes{2, 4}, Values{2, 3}, 1, 1);
    EXPECT_EQ(m.Tmx.get(2, 5), -2);
    EXPECT_EQ(m.Tmx.get(4, 5), 3) << "I selects interior rows only";
    m.load_subvector("GM", Nodes{1, 2}, Values{4, 0}, 1, 1);
    EXPECT_EQ(m.Tmx.get(5, 1), 4);
    EXPECT_EQ(m.Tmx.row[5].length, 1) << "the zero value is skipped";
    m.load_subvector("KM", Nodes{2, 3}, Values{6, 8}, 1, 1);
    EXPECT_EQ(m.Tmx.get(6, 2), 6);
    EXPECT_EQ(m.Tmx.get(6, 3), 8);
    EXPECT_EQ(m.Tmx.get(2, 6), 6) << "an interior column is mirrored";
    EXPECT_EQ(m.Tmx.get(3, 6), 0) << "a boundary column is not";
    EXPECT_TRUE(raises([&] { m.load_subvector("BX", Nodes{1}, Values{1}, 1, 1); },
                       "ILLEGAL LOAD_SUBVECTOR(B,X)\n"));

    // Single elements.
    m.load_element("GG-", 0, 1, 1, 1.5);  // globals by their numbers
    EXPECT_EQ(m.Tmx.get(5, 5), -1.5);
    m.load_element("IG", 2, 1, 1, 0.25);
    EXPECT_EQ(m.Tmx.get(2, 5), -1.75);

    // clear_row and the right-hand side.
    m.clear_row("BM", 3, 1, 2.0);
    EXPECT_EQ(m.Tmx.row[3].length, 1);
    EXPECT_EQ(m.Tmx.get(3, 3), 2);
    EXPECT_TRUE(raises([&] { m.clear_row("IB", 3, 1, 1.0); }, "Illegal clear_row(IB)"));
    m.load_rhs("M+", Nodes{1, 3}, Values{1, 2}, 1);
    m.load_rhs("I-", Nodes{2, 4}, Values{1, 2}, 1);
    m.load_rhs("G+", 1, 0, 5);
    m.load_rhs("K-", 1, 0, 3);  // row v + G + M
    EXPECT_EQ(m.r[1], 1);
    EXPECT_EQ(m.r[2], -1);
    EXPECT_EQ(m.r[3], 2);
    EXPECT_EQ(m.r[4], 0);
    EXPECT_EQ(m.r[5], 5);
    EXPECT_EQ(m.r[6], -3);
    EXPECT_EQ(m.rhs_value(1, 3), 2);
    m.clear_rhs("G", 1, 0);
    EXPECT_EQ(m.r[5], 0);
    EXPECT_TRUE(raises([&] { m.load_rhs("X+", 1, 1, 1.0); }, "Illegal Load_Rhs(X+)"));
    EXPECT_TRUE(raises([&] { m.clear_rhs("Q", 1, 1); }, "Illegal clear_Rhs(Q)"));
    m.combine_rhs(1, 2, 1, 2.0, 7.0);
    EXPECT_EQ(m.r[1], -1);
    EXPECT_EQ(m.r[2], 7);
}

TEST(MasterMatrixLoad, RowFormReusesTheLastValueAndLogsTheMismatch) {
    MasterMatrix m;
    CGStrategy s = plain_strategy();
    small_system(m, s);
    DebugCapture debug;
    m.load_subvector("BM", 3, 1, Nodes{1, 2, 4}, Values{5, 6}, 1);
    EXPECT_EQ(m.Tmx.get(3, 1), 5);
    EXPECT_EQ(m.Tmx.get(3, 2), 6);
    EXPECT_EQ(m.Tmx.get(3, 4), 6);
    EXPECT_TRUE(m.brows_touch_i);
    EXPECT_EQ(debug.text(), "Load_Subvector length mismatch 3::2\n");
    // Second letter B keeps out of the interior columns; "-" third negates.
    m.load_subvector("BB-", 4, 1, Nodes{1, 3}, Values{1, 2}, 1);
    EXPECT_EQ(m.Tmx.get(4, 1), 0);
    EXPECT_EQ(m.Tmx.get(4, 3), -2);
    // A first letter outside *, B, I, M loads nothing.
    m.load_subvector("GM", 1, 1, Nodes{1}, Values{9}, 1);
    EXPECT_EQ(m.Tmx.get(1, 1), 0);
}

TEST(MasterMatrixLoad, TransfersFollowTheRowOrder) {
    MasterMatrix m;
    CGStrategy s = plain_strategy();
    small_system(m, s);
    DVector2 ucof;
    ucof.Resize_rows(1, 4);
    for (int k = 1; k <= 4; ++k) ucof[1][k] = 10 + k;
    Values gval{20}, kval{30};
    DVector u;
    m.gather(u, ucof, gval, kval);
    const double expected[] = {0, 11, 12, 13, 14, 20, 30};
    for (int i = 1; i <= 6; ++i) EXPECT_EQ(u[i], expected[i]) << i;
    DVector2 back;
    back.Resize_rows(1, 4);
    DVector g2, k2;
    m.scatter(back, g2, k2, u);
    m.scatter_add_scaled(back, g2, k2, u, 0.5);
    EXPECT_EQ(back[1][3], 19.5);
    EXPECT_EQ(g2[1], 30);
    EXPECT_EQ(k2[1], 45);
}

namespace {

struct ParallelLoad {
    MasterMatrix* m;
    std::deque<Nodes>* elements;
    DMatrix* E;
};

int load_range(void* record, int32_t first, int32_t last, int32_t, ThreadIndex thread) {
    auto* job = static_cast<ParallelLoad*>(record);
    for (int e = first; e <= last; ++e) {
        job->m->load_submatrix("IM-", (*job->elements)[static_cast<size_t>(e - 1)], *job->E, 1, 1,
                               thread);
    }
    return 0;
}

}  // namespace

TEST(MasterMatrixLoad, EightThreadsLoadTheSerialMatrix) {
    // A 1-D chain of 400 two-node elements with a value per element that
    // makes every entry a sum of distinct numbers.
    const int n = 401;
    std::deque<Nodes> elements;
    for (int e = 1; e < n; ++e) elements.emplace_back(std::initializer_list<int>{e, e + 1});
    DMatrix E;
    E.Create(2, 2, 0);
    E(1, 1) = 1.0 / 3;
    E(2, 2) = 1.0 / 7;
    E(1, 2) = E(2, 1) = -1.0 / 11;
    auto build = [&](MasterMatrix& m, CGStrategy& s) {
        m.set_strategy(s);
        m.reset_map();
        for (int k = 1; k <= n; ++k) m.map_row('I', 1, k);
        m.map_matrix();
    };
    MasterMatrix serial, threaded;
    CGStrategy s1 = plain_strategy(), s2 = plain_strategy();
    build(serial, s1);
    build(threaded, s2);
    for (const LVector& e : elements) serial.load_submatrix("IM-", e, E, 1, 1);
    ServiceThreadVector pool(8, stdout, stdout);
    ParallelLoad job{&threaded, &elements, &E};
    pool.parallel_service(load_range, &job, static_cast<int>(elements.size()), "load");
    for (int i = 1; i <= n; ++i) {
        ASSERT_EQ(threaded.Tmx.row[i].length, serial.Tmx.row[i].length) << i;
        for (int p = 1; p <= serial.Tmx.row[i].length; ++p) {
            const double a = serial.Tmx.row[i].value[p];
            const double b = threaded.Tmx.get(i, serial.Tmx.row[i].index[p]);
            // Additions may come in another order: rounding only.
            EXPECT_NEAR(b, a, 1e-14 * std::fabs(a)) << i;
        }
    }
}
