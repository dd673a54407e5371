// The steady-state shell on problems read from short scripts: one pass over
// a linear set without regridding, adaptive refinement towards the
// re-entrant corner of an L-shaped domain until the error limit is met, and
// the final set solved once after the grid loop.

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "SolveTesting.h"
#include "meshgen/CompRefine.h"
#include "solve/Residual.h"

using solve_testing::square;

namespace {

class SteadyShell : public SolveFixture {
protected:
    /// The set list of the groups.
    const NVector& groups(std::initializer_list<int> list) {
        sets_.resize(static_cast<int>(list.size()), static_cast<int>(list.size()));
        int k = 0;
        for (int n : list) sets_[++k] = static_cast<uint16_t>(n);
        return sets_;
    }
    NVector sets_;
    int count(const std::string& text) {
        const std::string all = debug_text();
        int k = 0;
        for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++k;
        return k;
    }
};

const char* poisson =
    "VARIABLES\n  u\nEQUATIONS\n  u: div(grad(u)) + 2*pi^2*sin(pi*x)*sin(pi*y) = 0\n";

TEST_F(SteadyShell, WithoutRegriddingALinearSetIsSolvedOnceAndMeasured) {
    set_up(std::string(poisson) + square("VALUE(u)=0") + "END\n", 9, 2);
    ASSERT_FALSE(HasFatalFailure());
    problem.REGRID = 0;
    EXPECT_EQ(CGSolve::ss_shell(problem, *mesh, groups({1}), false), 8);
    EXPECT_EQ(problem.grid_number, 1);
    EXPECT_EQ(count("Linear Step "), 1) << debug_text();
    EXPECT_EQ(count("NEWTON"), 0);
    EXPECT_EQ(count("RMS Spatial Errors "), 1) << "one error estimate";
    EXPECT_GT(problem.rms_error, 0);
    EXPECT_EQ(problem.shown_set, 0);
    // 8 x 8 squares of P2: the L2 error of sin(pi x) sin(pi y) is near 1e-4.
    EXPECT_LT(
        l2_error(1, [](double x, double y) { return std::sin(M_PI * x) * std::sin(M_PI * y); }),
        1e-3);
}

/// The L-shape (-1, 1)^2 minus [0, 1] x [-1, 0]: boundary from the
/// re-entrant corner along theta = 0, round the outside, back along
/// theta = 3 pi / 2. The corner singularity r^(2/3) sin(2 theta / 3) is
/// harmonic and vanishes on both re-entrant edges.
const char* lshape =
    "VARIABLES\n  u\nDEFINITIONS\n  r = sqrt(x^2 + y^2)\n"
    "  theta = if y < 0 then atan2(y, x) + 2*pi else atan2(y, x)\n"
    "  w = r^(2/3)*sin(2*theta/3)\n"
    "EQUATIONS\n  u: div(grad(u)) = 0\n"
    "BOUNDARIES\n  REGION 1\n    START(0,0) VALUE(u)=0 LINE TO (1,0) VALUE(u)=w LINE TO (1,1) TO "
    "(-1,1) TO (-1,-1) TO (0,-1) VALUE(u)=0 LINE TO CLOSE\nEND\n";

double lshape_exact(double x, double y) {
    double t = std::atan2(y, x);
    if (y < 0) t += 2 * M_PI;
    return std::pow(x * x + y * y, 1.0 / 3) * std::sin(2 * t / 3);
}

class LShape : public SteadyShell {
protected:
    /// Mean area of the live cells with a vertex at the point.
    double mean_area_at(double x, double y) const {
        double sum = 0;
        int k = 0;
        for (int c = 1; c <= mesh->ncells; ++c) {
            if (!(mesh->cellflags[c] & CellFlags::LIVE)) continue;
            bool touches = false;
            DPoint3 p[3];
            for (int j = 0; j < 3; ++j) {
                p[j] = mesh->pos[mesh->nodix(c, j + 1)];
                touches |= std::fabs(p[j].x - x) < 1e-12 && std::fabs(p[j].y - y) < 1e-12;
            }
            if (!touches) continue;
            sum += 0.5 * std::fabs((p[1].x - p[0].x) * (p[2].y - p[0].y) -
                                   (p[2].x - p[0].x) * (p[1].y - p[0].y));
            ++k;
        }
        return k > 0 ? sum / k : 0;
    }
};

TEST_F(LShape, RegriddingEndsByTheErrorTestWithSmallCellsAtTheReentrantCorner) {
    set_up(lshape, 0, 1);
    ASSERT_FALSE(HasFatalFailure());
    build_lshape(9);
    problem.ERRLIM = 1e-3;
    problem.GRIDLIMIT = 20;
    problem.REGRID = 1;
    problem.no_dialogs = true;
    EXPECT_EQ(CGSolve::ss_shell(problem, *mesh, groups({1}), false), 8);
    EXPECT_GT(problem.grid_number, 1) << "the mesh was refined";
    EXPECT_LT(problem.grid_number, 20) << "no grid limit";
    EXPECT_LE(problem.rms_error, problem.ERRLIM) << "the loop ended by the error test";
    const double corner = mean_area_at(0, 0), far = mean_area_at(-1, 1);
    EXPECT_LT(corner, far / 10) << corner << " vs " << far;
    EXPECT_LT(l2_error(1, lshape_exact), 1e-2);
}

TEST_F(SteadyShell, TheFinalSetIsSolvedOnceAfterTheGridLoop) {
    // v follows u in a FINALLY set: v = 2 u. Still zero at the error
    // estimate, v needs a threshold.
    const std::string script =
        "VARIABLES\n  u\n  v (THRESHOLD = 1)\nEQUATIONS\n  u: div(grad(u)) + "
        "2*pi^2*sin(pi*x)*sin(pi*y) = 0\n"
        "FINALLY\n  v: div(grad(v)) + 4*pi^2*sin(pi*x)*sin(pi*y) = 0\n" +
        square("VALUE(u)=0 VALUE(v)=0") + "END\n";
    set_up(script, 5, 1);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(problem.group_list.count, 2);
    ASSERT_EQ(problem.group_list.at(2).type, 4);
    problem.REGRID = 0;
    EXPECT_EQ(CGSolve::ss_shell(problem, *mesh, groups({1, 2}), false), 8);
    EXPECT_EQ(count("Linear Step "), 2) << "set 1 in the loop, the final set after it";
    EXPECT_EQ(count("RMS Spatial Errors "), 1) << "the final set is solved after the estimate";
    for (int k = 1; k <= mesh->nnodes; ++k) EXPECT_NEAR(at(2, k), 2 * at(1, k), 1e-12) << k;
}

TEST_F(SteadyShell, AnIterationBlockRepeatsItsSetsUntilTwoPassesAgree) {
    // u and v feed each other through two sets; both equations as one
    // coupled set give the fixed point the passes converge to.
    set_up(
        "VARIABLES\n  u\n  v\nEQUATIONS\n  u: div(grad(u)) + 1 + 5*v = 0\nSTART_ITERATION\n"
        "THEN\n  v: div(grad(v)) + 5*u = 0\nEND_ITERATION\n" +
            square("VALUE(u)=0 VALUE(v)=0") + "END\n",
        5, 1);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(problem.iteration_groups, (std::vector<uint8_t>{1, 2}));
    problem.REGRID = 0;
    problem.ERRLIM = 1e-6;
    CGSolve::analyze_iterations(problem);
    CGSolve::ss_shell(problem, *mesh, groups({1, 2}), false);
    EXPECT_GT(problem.iteration_pass, 2) << "the passes repeat";
    EXPECT_EQ(count("Linear Step "), 2 * problem.iteration_pass) << "both sets in every pass";
    // The fixed point solves both equations at once: their residual there
    // is that of the agreement, far below the residual at zero.
    grid_testing::activate_equations(problem, formulas);
    ASSERT_EQ(problem.global_count, 2);
    Loading::map_master(problem, *mesh);
    auto largest_residual = [&] {
        Residual::build_residual(problem, *mesh, u, false, false, 0);
        double r = 0;
        for (int i = 1; i <= problem.master.M; ++i) r = std::max(r, std::fabs(problem.master.r[i]));
        return r;
    };
    const double at_fixed_point = largest_residual();
    for (int v = 1; v <= 2; ++v) u.values[v].fill(0);
    const double at_zero = largest_residual();
    ASSERT_GT(at_zero, 0);
    // Each pass shrinks the difference by about (5 / (2 pi^2))^2 = 1/16, so
    // agreement to 1e-6 leaves a residual of that order.
    EXPECT_LT(at_fixed_point, 1e-5 * at_zero);
}

}  // namespace
