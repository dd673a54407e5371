// The matrix assembly and the residual of problems read from short scripts
// over the hand-made 4 x 4-node unit square: the discrete Poisson problem,
// the element space reproduced exactly at the nodes, and the same matrix
// and solution on any number of workers.

#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "LogCapture.h"
#include "host/GlobalData.h"

#include "AssemblyTesting.h"

using assembly_testing::square;

namespace {

const char* poisson = "VARIABLES\n  u\nEQUATIONS\n  u: div(grad(u)) + 1 = 0\n";

class Assembly : public AssemblyFixture {};

TEST_F(Assembly, PoissonWithValueSidesHasTheFivePointRowsAndItsDiscreteSolution) {
    set_up(std::string(poisson) + square("VALUE(u)=0", "", "", "") + "END\n");
    ASSERT_FALSE(HasFatalFailure());
    Coupling::build_matrix(problem, *mesh, u, 0);
    const MasterMatrix& m = problem.master;
    ASSERT_EQ(m.I, 4);
    ASSERT_EQ(m.B, 12);
    // Every cell's diagonal block is minus the P1 stiffness, eigenvalues
    // 0, -1/2, -3/2; the power iteration stops at a relative 1e-3.
    EXPECT_NEAR(problem.bige[1], -1.5, 1.5e-3);
    EXPECT_EQ(problem.pose[1], 0);
    EXPECT_EQ(problem.nege[1], 18);
    for (int n = 1; n <= 16; ++n) {
        const int R = m.row_of(1, n);
        if (boundary_node(n)) {
            EXPECT_NEAR(m.Tmx.get(R, R), 1, 1e-14) << "identity row " << n;
            EXPECT_EQ(m.Tmx.row[R].length, 1) << n;
            // Each boundary node lies on two value sides, each loading bige.
            EXPECT_NEAR(m.BB.get(R - m.I, R - m.I), 2 * problem.bige[1], 1e-14) << n;
            continue;
        }
        EXPECT_NEAR(m.Tmx.get(R, R), 4, 1e-13) << n;
        const int i = (n - 1) % 4, j = (n - 1) / 4;
        for (int p = 1; p <= m.Tmx.row[R].length; ++p) {
            const int C = m.Tmx.row[R].index[p];
            if (C == R) continue;
            ASSERT_LE(C, m.I) << "boundary columns moved into IB";
            int cv = 0, cn = 0;
            m.row_info(C, cv, cn);
            const int ci = (cn - 1) % 4, cj = (cn - 1) / 4;
            const bool grid_neighbour = std::abs(ci - i) + std::abs(cj - j) == 1;
            EXPECT_NEAR(m.Tmx.row[R].value[p], grid_neighbour ? -1.0 : 0.0, 1e-13)
                << n << " -> " << cn;
        }
    }
    Residual::build_residual(problem, *mesh, u, true, true, 0);
    ASSERT_EQ(problem.master.solve(false, 10), 0);
    problem.master.unscale_solution();
    DVector g, k;
    problem.master.scatter_add(u.values, g, k, problem.master.x);
    for (int n = 1; n <= 16; ++n)
        EXPECT_NEAR(at(1, n), boundary_node(n) ? 0.0 : 1.0 / 18, 1e-12) << n;
    EXPECT_LT(residual_norm(), 1e-14);
}

/// The stored entries of the system matrix, row by row.
std::vector<std::vector<std::pair<int, double>>> entries_of(const MasterMatrix& m) {
    std::vector<std::vector<std::pair<int, double>>> rows(static_cast<size_t>(m.Tmx.rows + 1));
    for (int i = 1; i <= m.Tmx.rows; ++i)
        for (int p = 1; p <= m.Tmx.row[i].length; ++p)
            rows[static_cast<size_t>(i)].emplace_back(m.Tmx.row[i].index[p], m.Tmx.row[i].value[p]);
    return rows;
}

TEST_F(Assembly, AnyNumberOfWorkersGivesTheSameMatrixCountsAndSolution) {
    set_up(std::string(poisson) + square("VALUE(u)=0", "NATURAL(u)=x", "", "") + "END\n");
    ASSERT_FALSE(HasFatalFailure());
    Coupling::build_matrix(problem, *mesh, u, 0);
    EXPECT_EQ(problem.progress_mask, 31) << "E = 5 for 18 cells";
    const auto serial = entries_of(problem.master);
    const int pose = problem.pose[1], nege = problem.nege[1];
    Residual::build_residual(problem, *mesh, u, true, true, 0);
    ASSERT_EQ(problem.master.solve(false, 10), 0);
    problem.master.unscale_solution();
    const DVector& reference = problem.master.x;
    std::vector<double> x0(reference.data + 1, reference.data + 1 + reference.length);
    // Grouped loads (the default) and one load per block give one matrix,
    // with the cells on the workers however few there are.
    struct Grain {
        int kept = service_grain::cells;
        ~Grain() { service_grain::cells = kept; }
    } restore;
    service_grain::cells = 1;
    for (int n : {1, 2, 4, 15, -4}) {
        SCOPED_TRACE(n);
        MemoryFile lines;
        ServiceThreadVector pool(std::abs(n), lines.get(), lines.get());
        problem.workers = &pool;
        problem.GROUPLOAD = n > 0 ? 1 : 0;
        process_switches().timing = true;
        Coupling::build_matrix(problem, *mesh, u, 0);
        process_switches().timing = false;
        const auto threaded = entries_of(problem.master);
        ASSERT_EQ(threaded.size(), serial.size());
        for (size_t i = 1; i < serial.size(); ++i) {
            ASSERT_EQ(threaded[i].size(), serial[i].size()) << "row " << i;
            for (size_t p = 0; p < serial[i].size(); ++p) {
                EXPECT_EQ(threaded[i][p].first, serial[i][p].first);
                // Each entry sums its cells' terms in cell order, as one
                // thread does, whichever worker finishes first.
                EXPECT_EQ(threaded[i][p].second, serial[i][p].second) << "row " << i;
            }
        }
        EXPECT_EQ(problem.pose[1], pose);
        EXPECT_EQ(problem.nege[1], nege);
        Residual::build_residual(problem, *mesh, u, true, true, 0);
        ASSERT_EQ(problem.master.solve(false, 10), 0);
        problem.master.unscale_solution();
        for (size_t i = 0; i < x0.size(); ++i)
            EXPECT_EQ(problem.master.x[static_cast<int>(i + 1)], x0[i]) << i;
        problem.workers = nullptr;
        problem.GROUPLOAD = 1;
        if (n == 15) {
            // 18 cells over 15 workers: chunks of 18 / 15 + 1 = 2 cells.
            const std::string text = lines.text();
            int pairs = 0, empty = 0;
            for (size_t at = text.find("MatrixThread["); at != std::string::npos;
                 at = text.find("MatrixThread[", at + 1)) {
                int first = 0, last = 0;
                ASSERT_EQ(std::sscanf(text.c_str() + at, "MatrixThread[%d,%d]", &first, &last), 2);
                pairs += last - first + 1 == 2 ? 1 : 0;
                empty += first > last ? 1 : 0;
            }
            EXPECT_EQ(pairs, 9) << text;
            EXPECT_EQ(empty, 6) << text;
        }
    }
}

TEST_F(Assembly, TimingLinesFollowTheStepsInOrder) {
    set_up(std::string(poisson) + square("VALUE(u)=0", "", "", "") + "END\n");
    ASSERT_FALSE(HasFatalFailure());
    process_switches().timing = true;
    Coupling::build_matrix(problem, *mesh, u, 0);
    process_switches().timing = false;
    const std::string text = quiet.output.text();
    size_t at = 0;
    for (const char* line : {"Build_Matrix: Start Threads ", "Thread 0 MatrixThread[1,18] ",
                             "Build_Matrix: End Threads ", "Build_Matrix: End BC's ",
                             "Build_Matrix: Reduce ", "Exit Build_Matrix "}) {
        at = text.find(line, at);
        ASSERT_NE(at, std::string::npos) << line << "\n" << text;
        EXPECT_EQ(text.substr(text.find('\n', at) - 3, 3), " ms") << line;
    }
}

/// An equation whose coefficient has no logarithm left of x = 1/2, in a
/// term of order zero, so the matrix is the first to evaluate it (a
/// first-order term would be met first by the upwind vector's inflow signs).
const char* failing = "VARIABLES\n  u\nEQUATIONS\n  u: div(grad(u)) + ln(x - 0.5)*u + 1 = 0\n";

TEST_F(Assembly, AFailedCellIsListedAndRaisedWithoutReduction) {
    set_up(std::string(failing) + square("VALUE(u)=0", "", "", "") + "END\n");
    ASSERT_FALSE(HasFatalFailure());
    for (int workers : {0, 4}) {
        SCOPED_TRACE(workers);
        std::unique_ptr<ServiceThreadVector> pool;
        if (workers > 0)
            pool = std::make_unique<ServiceThreadVector>(workers, ctx_->out, ctx_->out);
        problem.workers = pool.get();
        problem.master.reduced = 0;
        auto e = error_of([&] { Coupling::build_matrix(problem, *mesh, u, 0); });
        ASSERT_TRUE(e);
        EXPECT_NE(message_of(*e).find("Log of negative number"), std::string::npos)
            << message_of(*e);
        EXPECT_FALSE(problem.master.reduced) << "no reduction after a failure";
        const std::string text = quiet.output.text();
        EXPECT_NE(text.find("PARTIAL_MATRIX: Log of negative number"), std::string::npos) << text;
        EXPECT_NE(text.find("\nEVALUATING\n"), std::string::npos);
        EXPECT_NE(text.find("IN CONTEXT\n"), std::string::npos);
        EXPECT_TRUE(problem.error_tree);
        // The residual names the place of the failing expression in the script.
        e = error_of([&] { Residual::build_residual(problem, *mesh, u, true, true, 0); });
        ASSERT_TRUE(e);
        EXPECT_EQ(e->category, 100);
        ASSERT_TRUE(e->location);
        EXPECT_EQ(e->location->line, 4) << message_of(*e);
        EXPECT_NE(quiet.output.text().find("PARTIAL_RESIDUAL: Log of negative number"),
                  std::string::npos);
        problem.workers = nullptr;
    }
}

TEST_F(Assembly, APointEquationInTheActiveSetIsAnInternalError) {
    set_up(std::string(poisson) + square("VALUE(u)=0", "", "", "") + "END\n");
    ASSERT_FALSE(HasFatalFailure());
    formulas.equations.at(1).point_equation = 1;
    problem.point_equation_count = 1;
    auto e = error_of([&] { Coupling::build_matrix(problem, *mesh, u, 0); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->category, 1);
    EXPECT_NE(message_of(*e).find("EQUATION 1 IS A POINT EQUATION!"), std::string::npos)
        << message_of(*e);
    EXPECT_NE(quiet.output.text().find("SKIPPING POINT EQUATION 1 VARIABLE 1\n"),
              std::string::npos);
}

TEST_F(Assembly, AGlobalVariableCouplesThroughItsColumnAndItsOwnRow) {
    // g = 2 scales the Poisson source: u = 2/18 at the interior nodes.
    set_up(
        "VARIABLES\n  u\nGLOBAL VARIABLES\n  g\nEQUATIONS\n  u: div(grad(u)) + g = 0\n"
        "  g: g = 2\n" +
        square("VALUE(u)=0", "", "", "") + "END\n");
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(problem.master.G, 1);
    step();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_NEAR(u.globals[1], 2, 1e-12);
    for (int n = 1; n <= 16; ++n)
        EXPECT_NEAR(at(1, n), boundary_node(n) ? 0.0 : 2.0 / 18, 1e-12) << n;
    EXPECT_LT(residual_norm(), 1e-13);
}

TEST_F(Assembly, ATimeJacobianAloneStillLoadsItsBlock) {
    set_up("VARIABLES\n  u\nTIME 0 TO 1\nEQUATIONS\n  u: dt(u) = 1\n" +
           square("VALUE(u)=0", "", "", "") + "END\n");
    ASSERT_FALSE(HasFatalFailure());
    const Equation& q = formulas.equations.at(1);
    ASSERT_TRUE(q.timedep);
    problem.dotwate = 3;  // the step's weight of the time derivative
    Coupling::build_matrix(problem, *mesh, u, 0);
    const MasterMatrix& m = problem.master;
    const int R = m.row_of(1, node(1, 1));
    int couplings = 0;
    for (int p = 1; p <= m.Tmx.row[R].length; ++p) couplings += m.Tmx.row[R].value[p] != 0;
    // The mass pattern: itself and the three interior nodes it shares a cell
    // with (the boundary columns went to IB).
    EXPECT_EQ(couplings, 4);
}

struct SpaceCase {
    const char* name;
    std::string script;
    int order;
    double (*exact)(double, double);
};

class ElementSpace : public AssemblyFixture, public testing::WithParamInterface<SpaceCase> {};

/// Fields the element space holds exactly are reproduced at the nodes; a
/// quadratic's side coefficients are -l^2/4 (the side function is 1 at the
/// side's middle, where x^2 + y^2 lies l^2/4 below the mean of its ends).
TEST_P(ElementSpace, ReproducesTheFieldAtTheNodes) {
    const SpaceCase& c = GetParam();
    set_up(c.script, c.order);
    ASSERT_FALSE(HasFatalFailure());
    step();
    ASSERT_FALSE(HasFatalFailure());
    for (int n = 1; n <= 16; ++n) {
        const DPoint3 p = mesh->pos[n];
        EXPECT_NEAR(at(1, n), c.exact(p.x, p.y), 1e-10) << c.name << " node " << n;
    }
    if (c.order == 2) {
        for (int s = 1; s <= mesh->nsides; ++s) {
            int a = 0, b = 0;
            mesh->side_endnodes(s, a, b);
            const double dx = mesh->pos[a].x - mesh->pos[b].x, dy = mesh->pos[a].y - mesh->pos[b].y;
            EXPECT_NEAR(u.values[1][mesh->sidecoflist[1][s]], -(dx * dx + dy * dy) / 4, 1e-10)
                << "side " << s;
        }
    }
    EXPECT_LT(residual_norm(), 1e-12) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Fields, ElementSpace,
    testing::Values(SpaceCase{"plane",
                              "VARIABLES\n  u\nEQUATIONS\n  u: div(grad(u)) = 0\n" +
                                  square("VALUE(u)=1+2*x+3*y", "", "", "") + "END\n",
                              1, [](double x, double y) { return 1 + 2 * x + 3 * y; }},
                    // The natural value is the outward flux of the divergence term.
                    SpaceCase{
                        "flux",
                        "VARIABLES\n  u\nEQUATIONS\n  u: div(grad(u)) = 0\n" +
                            square("NATURAL(u)=0", "NATURAL(u)=1", "NATURAL(u)=0", "VALUE(u)=0") +
                            "END\n",
                        1, [](double x, double) { return x; }},
                    SpaceCase{"quadratic",
                              "VARIABLES\n  u\nEQUATIONS\n  u: div(grad(u)) = 4\n" +
                                  square("VALUE(u)=x^2+y^2", "", "", "") + "END\n",
                              2, [](double x, double y) { return x * x + y * y; }}),
    [](const testing::TestParamInfo<SpaceCase>& info) { return std::string(info.param.name); });

}  // namespace
