// The global block matrix from loading to solution: a hand-loaded P1
// Laplacian with value conditions, the scale factors, the choice of the
// direct or iterative path, the failures and the diagnostics.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>
#include <string>

#include "../control/ControlTesting.h"
#include "MatrixTesting.h"
#include "host/GlobalData.h"
#include "control/PDEData.h"
#include "host/Progress.h"
#include "runtime/ServiceThread.h"

namespace {

// Null arguments leave the strategy bare, so a test assigns the method, preconditioner, limits and
// tolerances it depends on before handing it to set_strategy.
CGStrategy plain_strategy() {
    return CGStrategy(nullptr, nullptr, nullptr);
}

/// The 4 x 4-node unit square cut into 18 right triangles (h = 1/3): node
/// 1 + i + 4 j sits at (i h, j h). Interior nodes 6, 7, 10, 11 are I rows,
/// the 12 boundary nodes B rows, all of variable 1.
struct Square {
    static constexpr double h = 1.0 / 3;
    // Node numbers start at 1 and run along x first: node(1, 1) = 6, node(2, 1) = 7, node(1, 2) =
    // 10, node(2, 2) = 11, which are the four that interior() lists.
    static int node(int i, int j) { return 1 + i + 4 * j; }
    static bool interior(int n) { return n == 6 || n == 7 || n == 10 || n == 11; }

    /// The triangles, counter-clockwise.
    static std::vector<std::array<int, 3>> triangles() {
        std::vector<std::array<int, 3>> list;
        // Each of the 9 cells is cut along its diagonal from lower left to upper right. The cell
        // at the origin gives {1, 2, 6} and {1, 6, 5}.
        for (int j = 0; j < 3; ++j)
            for (int i = 0; i < 3; ++i) {
                list.push_back({node(i, j), node(i + 1, j), node(i + 1, j + 1)});
                list.push_back({node(i, j), node(i + 1, j + 1), node(i, j + 1)});
            }
        return list;
    }

    /// The element stiffness: area times the products of the gradients.
    static void stiffness(const std::array<int, 3>& t, DMatrix& E) {
        double x[3], y[3];
        for (int k = 0; k < 3; ++k) {
            // Inverts node(): for node 6, (6 - 1) % 4 = 1 and (6 - 1) / 4 = 1, the point (h, h).
            // The division must stay an integer one to give the grid line.
            x[k] = ((t[k] - 1) % 4) * h;
            y[k] = ((t[k] - 1) / 4) * h;
        }
        // Twice the signed area. It is positive only for counter-clockwise corners and equals h *
        // h = 1/9 for each of these triangles.
        const double area2 = (x[1] - x[0]) * (y[2] - y[0]) - (x[2] - x[0]) * (y[1] - y[0]);
        double bx[3], by[3];
        for (int k = 0; k < 3; ++k) {
            // a and b are the two corners after k in cyclic order. The gradient of the hat
            // function of corner k is the opposite edge turned by a right angle and divided by
            // twice the area.
            const int a = (k + 1) % 3, b = (k + 2) % 3;
            bx[k] = (y[a] - y[b]) / area2;
            by[k] = (x[b] - x[a]) / area2;
        }
        E.Create(3, 3, 0);
        // E is indexed from 1, the local arrays from 0. For {1, 2, 6} the diagonal is 0.5, 1, 0.5,
        // the two legs couple with -0.5 and the hypotenuse with 0. Every row sums to zero because
        // the three gradients do.
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b)
                E(a + 1, b + 1) = 0.5 * area2 * (bx[a] * bx[b] + by[a] * by[b]);
    }

    // Builds the whole system in the order the matrix needs: strategy, empty map, rows,
    // map_matrix, and only then values. Tests rely on the result before reduction: an interior row
    // holds -4 on its diagonal and 1 for each of its four neighbours.
    static void load(MasterMatrix& m, CGStrategy& s) {
        m.set_strategy(s);
        m.reset_map();
        // Rows are numbered in the order they are mapped, so nodes 6, 7, 10, 11 become rows 1 to 4
        // and the boundary nodes rows 5 to 16. Tests that address Tmx by row number depend on
        // this.
        for (int n = 1; n <= 16; ++n)
            if (interior(n)) m.map_row('I', 1, n);
        for (int n = 1; n <= 16; ++n)
            if (!interior(n)) m.map_row('B', 1, n);
        m.map_matrix();
        DMatrix E;
        for (const auto& t : triangles()) {
            stiffness(t, E);
            // The minus in the selector subtracts the stiffness, which is why the assembled
            // diagonal is -4 and not 4. The boundary rows get no share of it; they hold just the
            // diagonal loaded below.
            m.load_submatrix("IM-", Nodes{t[0], t[1], t[2]}, E, 1, 1);
        }
        for (int n = 1; n <= 16; ++n) {
            if (interior(n)) {
                // Six triangles of area 1/18 meet at an interior node, and each contributes a
                // third of its area: 6 / 18 / 3 = 1/9. With the negated matrix, -4 u + 2 u = -1/9
                // gives u = 1/18.
                m.load_rhs("I+", 1, n, -1.0 / 9);  // -integral of the hat function
            } else {
                // No right-hand side is loaded for a boundary row, so its value is 0 whatever the
                // size or sign of this nonzero diagonal.
                m.load_element("BM", n, 1, 1, -1.5);
            }
        }
    }
};

}  // namespace

// Runs the full sequence reduce, scale_factors, scale_matrix, reduce_rhs, optional scale_rhs,
// solve. The matrix is scaled in both passes and the right-hand side in just one, so that the
// effect of the left factor on the solution shows up.
TEST(MasterMatrixLaplacian, ReducedScaledAndSolvedToTheDiscreteSolution) {
    for (bool scale_rhs : {true, false}) {
        SCOPED_TRACE(scale_rhs);
        MasterMatrix m;
        CGStrategy s = plain_strategy();
        Square::load(m, s);
        EXPECT_EQ(m.reduce(false), 1);
        EXPECT_TRUE(m.symmetric);
        EXPECT_TRUE(m.reduced);
        // The negative magnitude negates the left factor of the interior rows. With range 1 and
        // selector 0 nothing else changes there, so -4 and 1 turn into 4 and -1.
        Values ranges{1}, second{0}, magnitudes{-1.5};
        m.scale_factors(ranges, second, magnitudes, 0);
        m.scale_matrix();
        for (int n = 1; n <= 16; ++n) {
            const int R = m.row_of(1, n);
            if (!Square::interior(n)) {
                // Asserted, not expected: the entry loop further down and the identity check both
                // presume that a boundary row kept no column but its own.
                ASSERT_EQ(m.Tmx.row[R].length, 1);
                EXPECT_EQ(m.Tmx.get(R, R), 1) << "an identity row";
                continue;
            }
            EXPECT_NEAR(m.Tmx.get(R, R), 4, 1e-14);
            for (int p = 1; p <= m.Tmx.row[R].length; ++p) {
                const int C = m.Tmx.row[R].index[p];
                if (C == R) continue;
                EXPECT_LE(C, m.I) << "boundary columns went to IB";
                EXPECT_NEAR(m.Tmx.row[R].value[p], -1, 1e-14);
            }
        }
        // On this small grid all four interior nodes touch the boundary, so IB spans every
        // interior row, while BB has one row for each boundary node.
        EXPECT_EQ(m.IB.rows, 4);
        EXPECT_EQ(m.BB.rows, 12);
        ASSERT_TRUE(m.reduce_rhs());
        if (scale_rhs) {
            m.scale_rhs();
            EXPECT_NEAR(m.r[1], 1.0 / 9, 1e-15);
        }
        EXPECT_EQ(m.solve(false, 10), 0);
        EXPECT_STREQ(m.solver.label.c_str(), "Direct");
        // Scaled on both sides, the row reads 4 u - 2 u = 1/9, hence 1/18. If the right-hand side
        // keeps its -1/9 while the matrix has changed sign, the same row gives -1/18.
        const double u = scale_rhs ? 1.0 / 18 : -1.0 / 18;
        for (int n = 1; n <= 16; ++n) {
            // Each interior row is 4 u - 2 u = 1/9 at the exact solution.
            EXPECT_NEAR(m.x[m.row_of(1, n)], Square::interior(n) ? u : 0.0, 1e-14) << n;
        }
    }
}

// Each case spoils one condition of the reduction after a normal load. The first case changes
// nothing and proves that the load itself is reducible, so a refusal in the others comes from
// their change alone.
TEST(MasterMatrixLaplacian, ReductionNeedsCleanBoundaryRows) {
    struct Case {
        const char* name;
        void (*change)(MasterMatrix&);
        bool reduced;
    } cases[] = {
        {"as loaded", [](MasterMatrix&) {}, true},
        {"boundary row into the interior",
         [](MasterMatrix& m) { m.load_subvector("BM", 1, 1, Nodes{6}, Values{0.5}, 1); }, false},
        {"full boundary matrix", [](MasterMatrix& m) { m.FULLBMATRIX = 1; }, false},
        {"nonsymmetric interior",
         [](MasterMatrix& m) {
             m.load_element("IM", 6, 1, 1, 0);
             // Sets entry (1, 2) to 5 while (2, 1) keeps its 1, an asymmetry far beyond the
             // tolerance.
             m.Tmx.set(1, 2, 0, 5.0);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MasterMatrix m;
        CGStrategy s = plain_strategy();
        Square::load(m, s);
        c.change(m);
        m.reduce(false);
        EXPECT_EQ(m.reduced != 0, c.reduced);
    }
}

TEST(MasterMatrixLaplacian, SymmetrizeSplitsWhatTheReductionMakesNonsymmetric) {
    // The symmetry test is relative to each row's 2-norm: sqrt(20) for an
    // interior row as loaded, sqrt(18) once its boundary columns have left.
    // An asymmetry between 1e-6 sqrt(18) and 1e-6 sqrt(20) passes the first
    // test and fails the second, which SYMMETRIZE then splits off.
    const double delta = 4.4e-6;
    // In numbers, 1e-6 sqrt(18) = 4.24e-6 and 1e-6 sqrt(20) = 4.47e-6, and delta = 4.4e-6 lies
    // between them. Another mesh or another tolerance needs a new delta.
    for (bool allow_split : {true, false}) {
        SCOPED_TRACE(allow_split);
        MasterMatrix m;
        CGStrategy s = plain_strategy();
        Square::load(m, s);
        // Rows 1 and 2 are neighbours (nodes 6 and 7).
        m.Tmx.set(1, 2, 0, m.Tmx.get(1, 2) + delta);
        m.reduce(allow_split);
        // The reduction goes through in both passes, since the test made before it still finds the
        // matrix symmetric. Only what follows depends on allow_split.
        EXPECT_TRUE(m.reduced);
        EXPECT_EQ(m.split_symmetric != 0, allow_split);
        EXPECT_EQ(m.symmetric != 0, allow_split);
        if (!allow_split) continue;
        // The split stores (a + b) / 2 in Tmx and +-(a - b) / 2 in antisymmetric. From a = 1 +
        // delta and b = 1 come 1 + delta / 2 and +-delta / 2, and the two parts add up to the
        // original entries.
        EXPECT_NEAR(m.Tmx.get(1, 2), 1 + delta / 2, 1e-15);
        EXPECT_NEAR(m.Tmx.get(2, 1), 1 + delta / 2, 1e-15);
        EXPECT_NEAR(m.antisymmetric.get(1, 2), delta / 2, 1e-15);
        EXPECT_NEAR(m.antisymmetric.get(2, 1), -delta / 2, 1e-15);
    }
    // A plainly nonsymmetric interior is never reduced, hence never split.
    MasterMatrix m;
    CGStrategy s = plain_strategy();
    Square::load(m, s);
    // 3 against 1 in the mirrored entry fails the first symmetry test, so even with splitting
    // allowed the matrix stays as it was loaded.
    m.Tmx.set(1, 2, 0, 3.0);
    m.reduce(true);
    EXPECT_FALSE(m.reduced);
    EXPECT_FALSE(m.split_symmetric);
    EXPECT_FALSE(m.symmetric);
}

namespace {

// The record that parallel_service hands to each call of load_triangles. It borrows the matrix,
// which must outlive the run, and holds its own triangle list, which the workers only read.
struct TriangleLoad {
    MasterMatrix* m;
    std::vector<std::array<int, 3>> triangles;
};

// Loads the triangles first to last, both inclusive and counted from 1. Different calls can reach
// the same matrix entry, since neighbouring triangles share nodes, so the thread index is passed
// on with each load.
int load_triangles(void* record, int32_t first, int32_t last, int32_t, ThreadIndex thread) {
    auto* job = static_cast<TriangleLoad*>(record);
    // Local to the call, so that no two threads write their element matrices into the same
    // storage.
    DMatrix E;
    for (int k = first; k <= last; ++k) {
        const auto& t = job->triangles[static_cast<size_t>(k - 1)];
        Square::stiffness(t, E);
        job->m->load_submatrix("IM-", Nodes{t[0], t[1], t[2]}, E, 1, 1, thread);
    }
    return 0;
}

}  // namespace

// Loads the interior matrix once serially and once from a pool, then compares entry by entry. The
// right-hand side and the boundary diagonals of the second matrix are loaded by the calling thread
// after the pool has done its work.
TEST(MasterMatrixLaplacian, EightThreadsLoadTheSameSystem) {
    MasterMatrix serial, threaded;
    CGStrategy s1 = plain_strategy(), s2 = plain_strategy();
    Square::load(serial, s1);
    threaded.set_strategy(s2);
    threaded.reset_map();
    for (int i = 1; i <= serial.T; ++i) {
        int v, n;
        serial.row_info(i, v, n);
        threaded.map_row(i <= serial.I ? 'I' : 'B', v, n);
    }
    threaded.map_matrix();
    ServiceThreadVector pool(8, stdout, stdout);
    TriangleLoad job{&threaded, Square::triangles()};
    pool.parallel_service(load_triangles, &job, static_cast<int>(job.triangles.size()), "load");
    for (int n = 1; n <= 16; ++n) {
        if (Square::interior(n)) {
            threaded.load_rhs("I+", 1, n, -1.0 / 9);
        } else {
            threaded.load_element("BM", n, 1, 1, -1.5);
        }
    }
    for (int i = 1; i <= serial.T; ++i) {
        // Equal lengths rule out surplus entries in the threaded row, which the loop over the
        // serial entries alone would miss.
        ASSERT_EQ(threaded.Tmx.row[i].length, serial.Tmx.row[i].length) << i;
        for (int p = 1; p <= serial.Tmx.row[i].length; ++p) {
            const double a = serial.Tmx.row[i].value[p];
            // Looked up by column, as the order of entries within a row may differ. The tolerance
            // allows for contributions summed in another order; a stored zero must be met exactly.
            EXPECT_NEAR(threaded.Tmx.get(i, serial.Tmx.row[i].index[p]), a, 1e-14 * std::fabs(a));
        }
    }
}

// Checks three properties in sequence: unscale_matrix undoes scale_matrix, the scaled solution
// leaves no residual, and unscale_solution returns it to the original units.
TEST(MasterMatrixLaplacian, ScalingRoundTripsAndTheResidualVanishes) {
    MasterMatrix m;
    CGStrategy s = plain_strategy();
    Square::load(m, s);
    m.reduce(false);
    // A second matrix, loaded and reduced in the same way but never scaled, serves as the
    // reference for the round trip.
    MasterMatrix copy;
    CGStrategy s2 = plain_strategy();
    Square::load(copy, s2);
    copy.reduce(false);
    Values ranges{4}, second{0}, magnitudes{-1.5};
    // Range 4 with both selector digits 1 gives factors of size sqrt(4) = 2 on either side, the
    // left one negated by the magnitude. An interior diagonal of -4 becomes -2 * -4 * 2 = 16.
    m.scale_factors(ranges, second, magnitudes, 11);
    m.scale_matrix();
    m.unscale_matrix();
    for (int i = 1; i <= m.T; ++i)
        for (int p = 1; p <= copy.Tmx.row[i].length; ++p) {
            const double a = copy.Tmx.row[i].value[p];
            EXPECT_NEAR(m.Tmx.get(i, copy.Tmx.row[i].index[p]), a, 1e-15 * std::fabs(a));
        }
    m.scale_matrix();
    ASSERT_TRUE(m.reduce_rhs());
    m.scale_rhs();
    ASSERT_EQ(m.solve(false, 10), 0);
    // Writes the residual of the current x into r, the vector that held the right-hand side until
    // now.
    m.update_residual();
    for (int i = 1; i <= m.T; ++i) EXPECT_NEAR(m.r[i], 0, 1e-15) << i;
    // In the unknowns' own units the solution is the unscaled one: 1/18.
    m.unscale_solution();
    // The solver worked on x divided by the right factor 2, that is 1/36. Multiplying the factor
    // back gives 1/18.
    for (int n : {6, 7, 10, 11}) EXPECT_NEAR(m.x[m.row_of(1, n)], 1.0 / 18, 1e-14);
}

TEST(MasterMatrixLaplacian, ReductionHoldsForAnyNumberingOfTheRowsNextToTheBoundary) {
    // A chain of nodes 1..10 with the values 1 at node 1 and 4 at node 10:
    // the discrete solution is linear, u_k = 1 + (k - 1) / 3. The interior
    // rows next to the boundary (nodes 2 and 9) come first, last or apart: the
    // boundary block IB holds the rows up to the last of them, and the
    // reduced system gives the line every time.
    const std::vector<std::vector<int>> orders = {
        {2, 9, 3, 4, 5, 6, 7, 8}, {3, 4, 5, 6, 7, 8, 2, 9}, {2, 3, 4, 5, 6, 7, 8, 9}};
    // The row number of the later of nodes 2 and 9 in each order: rows 1 and 2, rows 7 and 8, rows
    // 1 and 8.
    const int coupled_rows[] = {2, 8, 8};
    for (size_t c = 0; c < orders.size(); ++c) {
        SCOPED_TRACE(c);
        MasterMatrix m;
        CGStrategy s = plain_strategy();
        m.set_strategy(s);
        m.reset_map();
        for (int n : orders[c]) m.map_row('I', 1, n);
        for (int n : {1, 10}) m.map_row('B', 1, n);
        m.map_matrix();
        DMatrix E;
        E.Create(2, 2, 0);
        E(1, 1) = E(2, 2) = 1;
        E(1, 2) = E(2, 1) = -1;
        // Each link adds 1 to the diagonals of its ends and -1 between them, so an interior row
        // reads -u(k-1) + 2 u(k) - u(k+1) = 0. The mesh width drops out because the interior
        // right-hand side is zero.
        for (int k = 1; k < 10; ++k) m.load_submatrix("IM", Nodes{k, k + 1}, E, 1, 1);
        const double value[2] = {1, 4};
        for (int b = 0; b < 2; ++b) {
            m.load_element("BM", b == 0 ? 1 : 10, 1, 1, 1.0);
            // With the diagonal of 1 loaded just above, the boundary rows state u = 1 at node 1
            // and u = 4 at node 10 directly.
            m.load_rhs("B+", 1, b == 0 ? 1 : 10, value[b]);
        }
        EXPECT_EQ(m.reduce(false), 1);
        EXPECT_EQ(m.IB.rows, coupled_rows[c]);
        // Must follow reduce: the boundary columns are gone from the interior rows, so their known
        // values have to move to the right-hand side. The row of node 2 becomes 2 u(2) - u(3) = 1.
        ASSERT_TRUE(m.reduce_rhs());
        ASSERT_EQ(m.solve(false, 10), 0);
        for (int k = 2; k <= 9; ++k)
            EXPECT_NEAR(m.x[m.row_of(1, k)], 1 + (k - 1) / 3.0, 1e-13) << k;
    }
}

// A fresh matrix has limits of its own and no method; set_strategy then takes over the choices of
// the strategy and replaces a method that does not go with the preconditioner.
TEST(MasterMatrixStrategy, LimitsUntilTheStrategyIsSet) {
    MasterMatrix m;
    EXPECT_EQ(m.DIRECT_LIMIT, 20000);
    EXPECT_EQ(m.DIRECT_BLIMIT, 20);
    EXPECT_EQ(m.method, cg_method::Undef);
    EXPECT_EQ(m.precon, cg_precon::Undef);
    CGStrategy s = plain_strategy();
    s.Method = cg_method::Orthomin;
    s.Precon = cg_precon::BlockInv;
    s.direct = 1;
    s.MKL = 0;
    s.directlimit = 77;
    m.set_strategy(s);
    EXPECT_EQ(m.DIRECT_LIMIT, 77);
    EXPECT_EQ(m.DIRECT_BLIMIT, 50);
    EXPECT_EQ(m.method, cg_method::Lanczos) << "Orthomin cannot take BlockInv";
    EXPECT_EQ(m.precon, cg_precon::BlockInv);
    EXPECT_TRUE(m.DIRECT);
    EXPECT_FALSE(m.MKL);
    s.Precon = cg_precon::ILU;
    // The same strategy with ILU gets Orthomin again. The substitution above was therefore made in
    // the matrix and did not alter the strategy.
    m.set_strategy(s);
    EXPECT_EQ(m.method, cg_method::Orthomin);
}

// Maps one row of each kind in play, so that every rule for a factor appears once: field rows by
// range, boundary rows, global rows by their own size, and the constraint.
TEST(MasterMatrixScaling, FactorsFromTheSelectorDigits) {
    MasterMatrix m;
    CGStrategy s = plain_strategy();
    m.set_strategy(s);
    m.reset_map();
    // Fields 1 and 2, globals 3 and 4, constraint 5.
    m.map_row('I', 1, 1);
    m.map_row('I', 2, 1);
    m.map_row('B', 1, 2);
    m.map_row('B', 2, 2);
    m.map_row('G', 3, 1);
    m.map_row('G', 4, 2);
    m.map_row('K', 5, 1);
    m.map_matrix();
    // Rows 3 and 4 are the boundary rows of fields 1 and 2. Their diagonals differ in sign, in
    // agreement with the expected left factors -2 and 3.
    m.Tmx.set(3, 3, 0, -5);
    m.Tmx.set(4, 4, 0, 5);
    m.Tmx.set(5, 5, 0, 300);
    m.Tmx.set(5, 1, 0, 400);  // (300^2 + 400^2)^(1/4) = 22.4: factor 10^-1
    Values ranges{4, 9, 1, 1, 1}, second{0, 0, 0, 0, 0}, magnitudes{-2, 3, 1, 1, 1};
    m.scale_factors(ranges, second, magnitudes, 11);
    // Slot 0 is filler, as rows count from 1. Fields take sqrt(4) = 2 and sqrt(9) = 3. Global row
    // 6 has no entries and keeps factor 1, and the constraint in row 7 is negated on the left
    // only.
    const double left[] = {0, -2, 3, -2, 3, 0.1, 1, -1};
    const double right[] = {0, 2, 3, 2, 3, 0.1, 1, 1};
    for (int i = 1; i <= 7; ++i) {
        EXPECT_NEAR(m.left[i], left[i], 1e-15) << i;
        EXPECT_NEAR(m.right[i], right[i], 1e-15) << i;
    }
    EXPECT_TRUE(m.scale_globals);
    // The right digit is checked first.
    EXPECT_TRUE(raises([&] { m.scale_factors(ranges, second, magnitudes, 55); },
                       "Illegal right scaling selector"));
    // The units digit belongs to the right side and the tens digit to the left. In 51 the right
    // digit is legal, so the check reaches the 5 on the left.
    EXPECT_TRUE(raises([&] { m.scale_factors(ranges, second, magnitudes, 51); },
                       "Illegal left scaling selector"));
}

TEST(MasterMatrixScaling, LiuEquilibrationBalancesTheInteriorAndLeavesTmx) {
    MasterMatrix m;
    CGStrategy s = plain_strategy();
    m.set_strategy(s);
    m.reset_map();
    for (int n = 1; n <= 3; ++n) m.map_row('I', 1, n);
    m.map_row('B', 1, 4);
    m.map_matrix();
    // Symmetric, with diagonals from 0.01 to 100, so that no single factor could balance it. Zeros
    // are skipped when the entries are set.
    const double a[3][3] = {{4, 1, 0}, {1, 100, 2}, {0, 2, 0.01}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            if (a[i][j] != 0) m.Tmx.set(i + 1, j + 1, 0, a[i][j]);
    m.Tmx.set(4, 4, 0, -2);
    Values ranges{4}, second{0}, magnitudes{-1};
    DebugCapture debug;
    // The negative selector asks for equilibration, with factors found in passes over the
    // interior, in place of factors derived from the ranges.
    m.scale_factors(ranges, second, magnitudes, -11);
    const std::string text = debug.text();
    EXPECT_NE(text.find("pass 1 Dmx="), std::string::npos) << text;
    EXPECT_NE(text.find("Equilibration Done "), std::string::npos) << text;
    // scale_factors may only compute factors. The matrix itself must come back as loaded and
    // change in scale_matrix alone.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            EXPECT_NEAR(m.Tmx.get(i + 1, j + 1), a[i][j], 1e-12 * std::fabs(a[i][j]));
    EXPECT_TRUE(m.equilibrated);
    EXPECT_NEAR(m.left[4], -2, 1e-15) << "boundary: sqrt(range), sign of its diagonal";
    EXPECT_NEAR(m.right[4], 2, 1e-15);
    for (int i = 1; i <= 3; ++i) EXPECT_LT(m.left[i], 0) << "V3 < 0 negates the left factor";
    m.scale_matrix();
    // Every scaled interior row and column peaks near 1 (the passes stop
    // when no factor moves by more than 0.001).
    for (int i = 1; i <= 3; ++i) {
        double row = 0, column = 0;
        for (int j = 1; j <= 3; ++j) {
            row = std::max(row, std::fabs(m.Tmx.get(i, j)));
            column = std::max(column, std::fabs(m.Tmx.get(j, i)));
        }
        EXPECT_NEAR(row, 1, 0.01) << i;
        EXPECT_NEAR(column, 1, 0.01) << i;
    }
    EXPECT_EQ(m.LiuEquilibration(), 3);
}

TEST(MasterMatrixSolve, PathFollowsTheLimits) {
    DialogRecorder dialogs;
    // Without direct selected, sizes below 50 are still solved directly and directlimit is not
    // consulted: 49 passes although it exceeds 30. With direct selected, 30 is the largest size
    // accepted. At 31 the solver warns and iterates, but in silent mode it stays direct and asks
    // nothing.
    struct Case {
        bool direct_selected;
        int n;
        bool silent;
        bool direct;
    } cases[] = {
        {false, 49, false, true}, {false, 50, false, false}, {true, 30, false, true},
        {true, 31, false, false}, {true, 31, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.direct_selected << " " << c.n << " " << c.silent);
        dialogs.clear();
        MasterMatrix m;
        CGStrategy s = plain_strategy();
        s.direct = c.direct_selected;
        s.directlimit = 30;
        s.set_tolerances(1000, 1e-12, 0);
        load_chain(m, s, c.n);
        global_data().silent = c.silent;
        DebugCapture debug;
        const int rc = m.solve(false, 10);
        // The flag is global to the process, so it is put back before any assertion can leave the
        // test early.
        global_data().silent = false;
        EXPECT_EQ(rc, 0);
        const std::string text = debug.text();
        EXPECT_EQ(std::string(m.solver.label.c_str()) == "Direct", c.direct)
            << m.solver.label.c_str();
        const std::string direct_line = "Solve Direct size=" + std::to_string(c.n) + " Limit=30\n";
        // The line is printed whenever direct was selected, even if the size then sends the solve
        // to the iterative path.
        EXPECT_EQ(text.find(direct_line) != std::string::npos, c.direct_selected) << text;
        EXPECT_EQ(text.find("CG it=") != std::string::npos, !c.direct) << text;
        const bool warned = c.direct_selected && !c.direct;
        ASSERT_EQ(dialogs.calls().size(), warned ? 1u : 0u);
        if (warned) {
            EXPECT_EQ(dialogs.calls()[0].op, "pause_quit");
            EXPECT_EQ(dialogs.calls()[0].title, "Error");
            EXPECT_EQ(dialogs.calls()[0].message,
                      "Problem size exceeds DIRECT_LIMIT. Using iterative solver.");
            m.solve(false, 10);
            EXPECT_EQ(dialogs.calls().size(), 1u) << "asked once per matrix";
        }
        // Direct to rounding; iterative to its tolerance.
        const double tol = c.direct ? 1e-11 : 1e-6;
        for (int i = 1; i <= c.n; ++i)
            EXPECT_NEAR(m.x[i], chain_solution(c.n, i), tol * chain_solution(c.n, c.n / 2)) << i;
    }
}

TEST(MasterMatrixSolve, AnUnchangedMatrixKeepsItsPreconditionerWithTheSameAnswer) {
    // Two solves of one chain: the second either rebuilds the incomplete
    // factor or, told the matrix is unchanged, keeps the first one; both
    // give the same bits. A changed matrix is factored afresh.
    auto second_solve = [](bool unchanged, bool change_matrix, const SparseMatrix** kept) {
        MasterMatrix m;
        CGStrategy s = plain_strategy();
        s.set_tolerances(1000, 1e-10, 0);
        load_chain(m, s, 200);
        EXPECT_EQ(m.solve(false, 10), 0);
        EXPECT_STREQ(m.solver.label.c_str(), "Orthomin/ILU");
        const SparseMatrix* first = m.solver.P;
        if (change_matrix) m.Tmx.row[1].value[1] *= 2;
        m.matrix_unchanged = unchanged;
        EXPECT_EQ(m.solve(false, 10), 0);
        EXPECT_FALSE(m.matrix_unchanged) << "one solve only";
        EXPECT_STREQ(m.solver.label.c_str(), "Orthomin/ILU");
        *kept = m.solver.P == first ? first : nullptr;
        // x counts from 1, and the values are copied because the matrix ends with the lambda. For
        // the same reason the pointer handed out in kept may be compared with null but not
        // dereferenced.
        return std::vector<double>(&m.x[1], &m.x[1] + m.x.length);
    };
    const SparseMatrix* kept = nullptr;
    const std::vector<double> rebuilt = second_solve(false, false, &kept);
    const std::vector<double> reused = second_solve(true, false, &kept);
    // Looked at for the reusing run only. After a rebuild the new factor could happen to lie at
    // the old address, so the pointer would prove nothing there.
    EXPECT_NE(kept, nullptr) << "the first factor serves the second solve";
    EXPECT_EQ(reused, rebuilt);
    for (int i = 1; i <= 200; ++i)
        ASSERT_NEAR(reused[i - 1], chain_solution(200, i), 1e-6 * chain_solution(200, 100)) << i;
    // Without the flag a changed matrix gets its own factor: the answer of
    // the changed system, not of the old factor's.
    const std::vector<double> changed = second_solve(false, true, &kept);
    EXPECT_NE(changed, rebuilt);
}

// Row 2 gets no entry at all, which makes the matrix singular at a known place. The report is
// expected both in the dialog and in the debug output, naming the variable and the node of the
// row.
TEST(MasterMatrixSolve, SingularDirectMatrixIsReportedWithItsRow) {
    DialogRecorder dialogs;
    MasterMatrix m;
    CGStrategy s = plain_strategy();
    BStringVector names;
    names.create(0, 2);
    const std::string long_name(300, 'q');
    names.append("u");
    names.append(long_name.c_str());
    s.set_names(names);
    m.set_strategy(s);
    m.reset_map();
    m.map_row('I', 1, 1);
    m.map_row('I', 1, 2);
    m.map_row('I', 2, 3);
    m.map_matrix();
    m.Tmx.set(1, 1, 0, 1);
    m.Tmx.set(3, 3, 0, 1);
    DebugCapture debug;
    EXPECT_EQ(m.solve(false, 10), -3);
    const std::string text = debug.text();
    // A positive return from this LAPACK routine is the index of the zero pivot, here the empty
    // row 2.
    EXPECT_NE(text.find("DGESV RETURNS 2\n"), std::string::npos) << text;
    ASSERT_EQ(dialogs.calls().size(), 1u);
    EXPECT_EQ(dialogs.calls()[0].message, "Matrix is singular at row 2 (u.2): \n");
    EXPECT_NE(text.find(">>>>>>>>>>>>>>>> ERROR\nMatrix is singular at row 2 (u.2): \n"),
              std::string::npos);
    // A long script name is kept whole; a row past the map has no variable.
    m.singular_trap(3);
    EXPECT_EQ(dialogs.calls()[1].message, "Matrix is singular at row 3 (" + long_name + ".3): \n");
    m.singular_trap(9);
    EXPECT_EQ(dialogs.calls()[2].message, "Matrix is singular at row 9 (unmapped): \n");
    // The program's own LU reports the same failure instead of returning b.
    m.MKL = 0;
    EXPECT_EQ(m.solve(false, 10), -3);
}

// When Lanczos fails and the switch is on, solve tries again with Vandenberg and four times the
// iteration limit, 40 becoming 160. Here the second attempt fails as well.
TEST(MasterMatrixSolve, FallbackRetriesLanczosWithVandenberg) {
    const uint8_t saved = process_switches().FALLBACK.load();
    process_switches().FALLBACK = 1;
    MasterMatrix m;  // takes the switch as it stands now
    process_switches().FALLBACK = 0;
    CGStrategy s = plain_strategy();
    s.Method = cg_method::Lanczos;
    s.Precon = cg_precon::No;
    s.set_tolerances(40, 1e-10, 0);
    // 60 unknowns exceed the size that is solved directly without being asked, so the iterative
    // solver is certain to run.
    const int n = 60;
    load_chain(m, s, n);
    // A value that is no number makes every Krylov method fail.
    m.Tmx.set(10, 11, 0, std::nan(""));
    DebugCapture debug;
    const int rc = m.solve(false, 10);
    EXPECT_LT(rc, 0);
    EXPECT_EQ(m.solver.Method, cg_method::Vandenberg);
    EXPECT_EQ(m.method, cg_method::Vandenberg);
    EXPECT_EQ(m.solver.Itlimit, 160);
    // Counts only when the retry fails too: a retry that converges leaves it at 0, as does a
    // failure with no fallback.
    EXPECT_EQ(m.failures, 1);
    // Without a preconditioner M^-1 r is r itself.
    for (int i = 1; i <= n; ++i) EXPECT_EQ(m.x[i], 1.0) << i;
    const std::string text = debug.text();
    EXPECT_NE(text.find("itlimit=40 "), std::string::npos) << text;
    EXPECT_NE(text.find("itlimit=160 "), std::string::npos) << text;
    process_switches().FALLBACK = saved;

    // Without the switch the failure stands alone.
    MasterMatrix plain;
    CGStrategy s2 = plain_strategy();
    s2.Method = cg_method::Lanczos;
    s2.Precon = cg_precon::No;
    load_chain(plain, s2, n);
    plain.Tmx.set(10, 11, 0, std::nan(""));
    DebugCapture quiet;
    EXPECT_LT(plain.solve(false, 10), 0);
    EXPECT_EQ(plain.failures, 0);
    EXPECT_EQ(plain.solver.Method, cg_method::Lanczos);
}

TEST(MasterMatrixSolve, FallbackRetryCanSucceed) {
    // An indefinite system (diagonal +-1, skew neighbours) on which Lanczos
    // stagnates and trips the abort ratio while Vandenberg converges.
    const uint8_t saved = process_switches().FALLBACK.load();
    process_switches().FALLBACK = 1;
    MasterMatrix m;
    process_switches().FALLBACK = saved;
    CGStrategy s = plain_strategy();
    s.Method = cg_method::Lanczos;
    s.Precon = cg_precon::No;
    // A low abort ratio makes Lanczos give up soon; this failure is what sets off the retry.
    s.Rabort = 3;
    s.set_tolerances(200, 1e-10, 0);
    const int n = 60;
    m.set_strategy(s);
    m.reset_map();
    for (int k = 1; k <= n; ++k) m.map_row('I', 1, k);
    m.map_matrix();
    for (int k = 1; k <= n; ++k) {
        m.Tmx.set(k, k, 0, k % 2 ? 1.0 : -1.0);
        if (k < n) {
            m.Tmx.set(k, k + 1, 0, 1.0);
            m.Tmx.set(k + 1, k, 0, -1.0);
        }
        m.r[k] = 1;
    }
    DebugCapture debug;
    EXPECT_EQ(m.solve(false, 10), 0);
    // Proves that the first attempt really failed. Had Lanczos converged, the zero return above
    // would say nothing about the retry.
    EXPECT_NE(debug.text().find("itlimit=200 Flag=CG Failed"), std::string::npos) << debug.text();
    EXPECT_EQ(m.solver.Method, cg_method::Vandenberg);
    EXPECT_EQ(m.solver.Itlimit, 800);
    EXPECT_EQ(m.failures, 0);
    // The retry's x solves the system.
    m.update_residual();
    for (int k = 1; k <= n; ++k) EXPECT_NEAR(m.r[k], 0, 1e-6) << k;
}

// The limit is exclusive: 106 lets the solve run on, 107 interrupts it.
TEST(MasterMatrixSolve, StopCodeAboveSolverStopInterrupts) {
    for (int code : {106, 107}) {
        SCOPED_TRACE(code);
        PDEData problem;
        MasterMatrix m;
        CGStrategy s = plain_strategy();
        s.Precon = cg_precon::No;
        s.set_tolerances(1000, 1e-14, 0);
        load_chain(m, s, 300);
        // The matrix reads the stop code through this pointer. The problem is declared before the
        // matrix and so outlives it.
        m.Tmx.problem = &problem;
        problem.stop_code = code;
        EXPECT_EQ(m.Tmx.stop_requested(), code > 106);
        DebugCapture debug;
        const int rc = m.solve(false, 10);
        if (code > 106) {
            EXPECT_EQ(rc, cg_status::Interrupt);
            EXPECT_NE(debug.text().find("Flag=CG Interrupt"), std::string::npos);
        } else {
            EXPECT_GE(rc, 0);
        }
    }
    FSparseMatrix lone;
    EXPECT_FALSE(lone.stop_requested()) << "no problem, no stop";
}

namespace {

/// Records the gauge requests of the hooks.
class GaugeRecorder : public ProgressFront {
public:
    // value holds the total for a start and the position for an update.
    struct Call {
        std::string op, message;
        int value;
        bool percent;
    };
    std::vector<Call> calls;
    GaugeRecorder() { set_progress_front(this); }
    ~GaugeRecorder() override { set_progress_front(nullptr); }
    void start(void*, const char* message, int total, bool percent) override {
        calls.push_back({"start", message ? message : "", total, percent});
    }
    void update(void*, int value) override { calls.push_back({"update", "", value, false}); }
    // Increments and idle calls are not recorded, so that the positions in calls count starts and
    // updates alone.
    void increment(void*, int) override {}
    void idle(void*) override {}
};

}  // namespace

TEST(MasterMatrixSolve, TheSystemMatrixDrivesTheJobsGaugeOutsideTheConsoleProgram) {
    for (ProgramKind kind : {ProgramKind::gui, ProgramKind::batch}) {
        SCOPED_TRACE(kind == ProgramKind::gui ? "gui" : "batch");
        set_program_kind(kind);
        GaugeRecorder gauge;
        PDEData problem;
        int gauge_handle = 0;
        // The recorder ignores the handle it is given, so the address of a local integer will do.
        problem.page_links[4] = &gauge_handle;
        MasterMatrix m;
        CGStrategy s = plain_strategy();
        s.Precon = cg_precon::No;
        s.set_tolerances(500, 1e-12, 0);
        load_chain(m, s, 100);
        m.Tmx.problem = &problem;
        DebugCapture debug;
        EXPECT_EQ(m.solve(false, 10), 0);
        // Restores the kind before the assertions, since a failing one returns from the test and
        // would leave the batch setting to later tests.
        set_program_kind(ProgramKind::gui);
        if (kind == ProgramKind::batch) {
            EXPECT_TRUE(gauge.calls.empty());
            continue;
        }
        // The least possible sequence: the opening start, one update and the closing start. The
        // accesses by position below depend on it.
        ASSERT_GE(gauge.calls.size(), 3u);
        EXPECT_EQ(gauge.calls.front().op, "start");
        EXPECT_EQ(gauge.calls.front().message, m.solver.label.c_str());
        EXPECT_EQ(gauge.calls.front().value, 500) << "the iteration limit";
        EXPECT_EQ(gauge.calls[1].op, "update");
        // The end of the phase leaves an empty percent gauge.
        EXPECT_EQ(gauge.calls.back().op, "start");
        EXPECT_EQ(gauge.calls.back().message, "");
        EXPECT_EQ(gauge.calls.back().value, 100);
        EXPECT_TRUE(gauge.calls.back().percent);
    }
}

TEST(MasterMatrixDiagnostics, ConditionAndOrderedModes) {
    MasterMatrix m;
    CGStrategy s = plain_strategy();
    m.set_strategy(s);
    m.reset_map();
    m.map_row('I', 1, 1);
    m.map_row('I', 1, 2);
    m.map_matrix();
    m.Tmx.set(1, 1, 0, 1);
    m.Tmx.set(2, 2, 0, 10);
    MatrixDiagnostics ws;
    {
        // The block ends this capture before the one for show_modes begins.
        DebugCapture debug;
        m.show_condition(ws, "Primary", false);
        EXPECT_EQ(debug.text(),
                  "Primary Reciprocal condition number = 0.1  Primary Condition number = 10\n");
    }
    // Eigenvalues 3i, -3i, 1, -2 come out by modulus, pairs kept together.
    MasterMatrix e;
    e.set_strategy(s);
    e.reset_map();
    for (int n = 1; n <= 4; ++n) e.map_row('I', 1, n);
    e.map_matrix();
    // Entries -3 and 3 across the diagonal form a rotation block with eigenvalues +-3i. The other
    // two are placed with -2 ahead of 1, so the expected order differs from the order of the rows.
    e.Tmx.set(1, 2, 0, -3);
    e.Tmx.set(2, 1, 0, 3);
    e.Tmx.set(3, 3, 0, -2);
    e.Tmx.set(4, 4, 0, 1);
    DebugCapture debug;
    e.show_modes(ws, "Primary", false);
    EXPECT_EQ(debug.text().rfind("SHOW_MODES Primary\n", 0), 0u);
    ASSERT_EQ(ws.wr.length, 4);
    EXPECT_NEAR(ws.wr[1], 1, 1e-14);
    EXPECT_NEAR(ws.wi[1], 0, 1e-14);
    EXPECT_NEAR(ws.wr[2], -2, 1e-14);
    EXPECT_NEAR(ws.wi[2], 0, 1e-14);
    EXPECT_NEAR(ws.wr[3], 0, 1e-14);
    // Which member of a conjugate pair comes first is left open; only the size and the opposite
    // signs are checked.
    EXPECT_NEAR(std::fabs(ws.wi[3]), 3, 1e-14);
    EXPECT_NEAR(ws.wi[4], -ws.wi[3], 1e-14);
    MasterMatrix::release_work(ws);
    EXPECT_EQ(ws.wr.length, 0);

    // Sorting alone: the imaginary parts travel with their real parts.
    MatrixDiagnostics sorted;
    sorted.wr.resize(3, -1);
    sorted.wi.resize(3, -1);
    // Slot 0 is filler again. The moduli are 5, 2 and 1, so the sorted order is -1, 2i, 5, and the
    // imaginary part 2 has to move along with its zero real part.
    const double re[] = {0, 5, 0, -1}, im[] = {0, 0, 2, 0};
    for (int k = 1; k <= 3; ++k) sorted.wr[k] = re[k], sorted.wi[k] = im[k];
    MasterMatrix::sort_modes(sorted);
    EXPECT_EQ(sorted.wr[1], -1);
    EXPECT_EQ(sorted.wr[2], 0);
    EXPECT_EQ(sorted.wi[2], 2);
    EXPECT_EQ(sorted.wr[3], 5);
}
