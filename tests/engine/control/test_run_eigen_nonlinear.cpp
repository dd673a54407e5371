// Whole runs of eigenvalue, nonlinear and adaptively regridded scripts through
// every stage as built, checked against closed-form answers: the spectra of
// rectangles, discs and triangles, per-mode summary values, manufactured
// solutions of nonlinear equations and the error the regrid loop reaches.

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "BatchRunTesting.h"

namespace {

/// The value after "<label>=" on each line of a print file that has one, in
/// order (one per mode on an eigenvalue summary page).
std::vector<double> labelled(const std::string& text, const std::string& label) {
    std::vector<double> values;
    for (const std::string& t : labelled_text(text, label))
        values.push_back(std::strtod(t.c_str(), nullptr));
    return values;
}

/// The grid lines of a run log: node count and RMS error of each grid.
struct Grid {
    int nodes = 0;
    double rms = 0;
};
std::vector<Grid> grids(const std::string& log) {
    std::vector<Grid> list;
    std::istringstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        const size_t at = line.find("| GRID ");
        if (at == std::string::npos) continue;
        Grid g;
        int number = 0;
        if (std::sscanf(line.c_str() + at, "| GRID %d Nodes=%d", &number, &g.nodes) != 2) continue;
        const size_t e = line.find("RMS ERR=");
        if (e != std::string::npos) g.rms = std::strtod(line.c_str() + e + 8, nullptr);
        list.push_back(g);
    }
    return list;
}

class EigenNonlinearRun : public BuiltStagesRunTest {
protected:
    /// The lines of the script, each indented by the caller, joined.
    static std::string script(std::initializer_list<const char*> lines) {
        std::string s;
        for (const char* l : lines) s += std::string(l) + "\n";
        return s;
    }
};

const double pi2 = M_PI * M_PI;

TEST_F(EigenNonlinearRun, KnownSpectraOfSimpleShapes) {
    // The quadratic default mesh of each shape resolves these modes to well
    // under 0.05 %; a wrong boundary condition or a lost mode shifts an
    // eigenvalue by a whole multiple of pi^2 / 4 or more.
    struct Case {
        const char* name;
        const char* boundary;  // the BOUNDARIES body
        const char* equation;
        std::vector<double> exact;
    } cases[] = {
        // 2 x 1 rectangle, u = 0: pi^2 (m^2 / 4 + n^2).
        {"rectangle",
         "    START(0,0) VALUE(u)=0 LINE TO (2,0) TO (2,1) TO (0,1) TO CLOSE\n",
         "del2(u) + lambda*u = 0",
         {1.25 * pi2, 2 * pi2, 3.25 * pi2, 4.25 * pi2}},
        // Unit square, u = 0 on x = 0 only: pi^2 ((m + 1/2)^2 + n^2).
        {"mixed",
         "    START(0,0) NATURAL(u)=0 LINE TO (1,0) TO (1,1) TO (0,1)\n"
         "    VALUE(u)=0 LINE TO CLOSE\n",
         "del2(u) + lambda*u = 0",
         {0.25 * pi2, 1.25 * pi2, 2.25 * pi2, 3.25 * pi2}},
        // Unit square, all natural: 0, pi^2, pi^2, 2 pi^2, shifted by 1 so
        // that the operator is not singular; the run reports mu + 1.
        {"neumann",
         "    START(0,0) NATURAL(u)=0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n",
         "del2(u) + (lambda - 1)*u = 0",
         {1, pi2 + 1, pi2 + 1, 2 * pi2 + 1}},
        // Unit disc, u = 0: squares of the Bessel zeros j01, j11 (twice), j21.
        {"disc",
         "    START(1,0) VALUE(u)=0 ARC(CENTER=0,0) ANGLE=360\n",
         "del2(u) + lambda*u = 0",
         {5.783185962946784, 14.681970642123893, 14.681970642123893, 26.374616427163392}},
        // Right isosceles triangle with unit legs: pi^2 (m^2 + n^2), m > n > 0.
        {"triangle",
         "    START(0,0) VALUE(u)=0 LINE TO (1,0) TO (0,1) TO CLOSE\n",
         "del2(u) + lambda*u = 0",
         {5 * pi2, 10 * pi2, 13 * pi2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int modes = static_cast<int>(c.exact.size());
        run("TITLE 'modes'\nSELECT\n  MODES = " + std::to_string(modes) +
                "\nVARIABLES\n  u\nEQUATIONS\n  u: " + c.equation + "\nBOUNDARIES\n  REGION 1\n" +
                c.boundary + "END\n",
            c.name);
        const std::vector<double> values = eigenvalues(file(std::string(c.name) + "_eigen.txt"));
        ASSERT_EQ(values.size(), c.exact.size()) << file(std::string(c.name) + "_log.txt");
        for (int k = 0; k < modes; ++k) {
            EXPECT_NEAR(values[k], c.exact[k], 5e-4 * c.exact[k]) << "mode " << k + 1;
        }
    }
}

TEST_F(EigenNonlinearRun, SummaryRowsThroughIntegralsAndDefinitionsArePerMode) {
    // On the 2 x 1 rectangle mode (m, 1) is sin(m pi x / 2) sin(pi y): its
    // Rayleigh quotient is its eigenvalue, and u(0.5, 0.5)^2 over the
    // integral of u^2 (= 1/2) is 2 sin^2(m pi / 4): 1, 2, 1 for m = 1, 2, 3.
    // Both rows reach the mode only through an integral, a VAL or a
    // definition.
    run(script({"TITLE 'rows'",
                "SELECT",
                "  MODES = 3",
                "  ERRLIM = 1e-4",
                "VARIABLES",
                "  u",
                "DEFINITIONS",
                "  norm = integral(u^2)",
                "EQUATIONS",
                "  u: del2(u) + lambda*u = 0",
                "BOUNDARIES",
                "  REGION 1",
                "    START(0,0) VALUE(u)=0 LINE TO (2,0) TO (2,1) TO (0,1) TO CLOSE",
                "PLOTS",
                "  SUMMARY PRINT",
                "    REPORT integral(1) AS \"area\"",
                "    REPORT lambda AS \"lambda\"",
                "    REPORT integral(grad(u)^2)/norm AS \"quotient\"",
                "    REPORT val(u, 0.5, 0.5)^2/norm AS \"peak\"",
                "END"}),
        "rows");
    const std::string page = file("rows.p00");
    const std::vector<double> lambda = labelled(page, "lambda");
    const std::vector<double> quotient = labelled(page, "quotient");
    const std::vector<double> peak = labelled(page, "peak");
    // The area does not change with the mode: one row before the mode rows.
    ASSERT_EQ(labelled(page, "area").size(), 1u) << page;
    EXPECT_NEAR(labelled(page, "area")[0], 2, 1e-9) << page;
    ASSERT_EQ(lambda.size(), 3u) << page;
    ASSERT_EQ(quotient.size(), 3u) << page;
    ASSERT_EQ(peak.size(), 3u) << page;
    const double exact_peak[] = {1, 2, 1};
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k + 1);
        // The quotient of the discrete mode equals its eigenvalue up to the
        // pass tolerance and the six printed digits.
        EXPECT_NEAR(quotient[k], lambda[k], 1e-4 * lambda[k]);
        // The passes stop when the eigenvalues settle to 1e-5; the vectors
        // then hold a point value to about 1e-3 (eigenvalue errors go as
        // the square of vector errors): 0.5 %.
        EXPECT_NEAR(peak[k], exact_peak[k], 5e-3 * exact_peak[k]);
    }
}

TEST_F(EigenNonlinearRun, AnEigenvalueRunRefinesToItsErrorLimit) {
    // Linear elements on the default mesh estimate an error of 1.6e-3 for
    // the first mode of the unit square; ERRLIM = 1e-3 makes the run refine
    // until its RMS estimate is below the limit. Linear elements place the
    // eigenvalue above 2 pi^2 by O(h^2): 0.32 % on the first mesh, near
    // 0.1 % once refined.
    run(script({"TITLE 'refine'", "SELECT", "  MODES = 1", "  ORDER = 1", "  ERRLIM = 1e-3",
                "VARIABLES", "  u", "EQUATIONS", "  u: del2(u) + lambda*u = 0", "BOUNDARIES",
                "  REGION 1", "    START(0,0) VALUE(u)=0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE",
                "END"}),
        "refine");
    const std::string log = file("refine_log.txt");
    const std::vector<Grid> list = grids(log);
    ASSERT_GE(list.size(), 2u) << log;
    EXPECT_GT(list.back().nodes, list.front().nodes) << log;
    EXPECT_LE(list.back().rms, 1e-3) << log;
    EXPECT_EQ(log.find("GRID LIMIT"), std::string::npos) << log;
    const std::vector<double> values = eigenvalues(file("refine_eigen.txt"));
    ASSERT_EQ(values.size(), 1u) << log;
    EXPECT_GT(values[0], 2 * pi2);
    EXPECT_LT(values[0], 2 * pi2 * (1 + 2e-3));
}

TEST_F(EigenNonlinearRun, RebuildingTheMatrixForEveryVectorKeepsTheSpectrum) {
    // NONLINEAR rebuilds (and rescales) the matrix for every subspace
    // vector; on a linear problem the spectrum must not change: the first
    // three modes of the 2 x 1 rectangle, pi^2 (1.25, 2, 3.25). A mixed
    // scaling of the vectors moves them by 5 % or more.
    run(script({"TITLE 'rebuilt'", "SELECT", "  MODES = 3", "  NONLINEAR = ON", "VARIABLES", "  u",
                "EQUATIONS", "  u: del2(u) + lambda*u = 0", "BOUNDARIES", "  REGION 1",
                "    START(0,0) VALUE(u)=0 LINE TO (2,0) TO (2,1) TO (0,1) TO CLOSE", "END"}),
        "rebuilt");
    const std::vector<double> values = eigenvalues(file("rebuilt_eigen.txt"));
    const double exact[] = {1.25 * pi2, 2 * pi2, 3.25 * pi2};
    ASSERT_EQ(values.size(), 3u) << file("rebuilt_log.txt");
    // The third mode of a six-vector subspace settles last: 5e-4.
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(values[k], exact[k], 5e-4 * exact[k]) << k + 1;
}

TEST_F(EigenNonlinearRun, NonlinearEquationsReachTheirManufacturedSolutions) {
    // Each equation is built for the exact solution given. The solutions
    // are smooth and the default (cubic or given) elements hold them to
    // 1e-6 or better; Newton stops at XERRLIM / 1000, far below that. A
    // Jacobian term lost or a Newton step stopped early leaves errors of
    // 1e-4 and more.
    struct Case {
        const char* name;
        const char* body;  // from VARIABLES to the end of BOUNDARIES
        const char* exact;
        double integral;  // of u over the unit square
    } cases[] = {
        {"quadratic",
         "VARIABLES\n  u\nDEFINITIONS\n  ue = exp((x+y)/2)\nEQUATIONS\n"
         "  u: div((1 + u^2)*grad(u)) = (ue + 3*ue^3)/2\nBOUNDARIES\n  REGION 1\n"
         "    START(0,0) VALUE(u)=ue LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n",
         "exp((x+y)/2)", 4 * (std::exp(0.5) - 1) * (std::exp(0.5) - 1)},
        // u^4 vanishes at the default start u = 0: the script starts at 1.5.
        {"power",
         "VARIABLES\n  u\nINITIAL VALUES\n  u = 1.5\nEQUATIONS\n"
         "  u: div(u^4*grad(u)) = 4*(1+x)^3\nBOUNDARIES\n  REGION 1\n"
         "    START(0,0) NATURAL(u)=0 LINE TO (1,0) VALUE(u)=2 LINE TO (1,1)\n"
         "    NATURAL(u)=0 LINE TO (0,1) VALUE(u)=1 LINE TO CLOSE\n",
         "1 + x", 1.5},
        // A radiation flux -(u^4 - c) on x = 1 holds u = 1 + x/2 when
        // c = 1.5^4 + 0.5.
        {"radiation",
         "VARIABLES\n  u\nEQUATIONS\n  u: del2(u) = 0\nBOUNDARIES\n  REGION 1\n"
         "    START(0,0) NATURAL(u)=0 LINE TO (1,0) NATURAL(u)=-(u^4 - 5.5625) LINE TO (1,1)\n"
         "    NATURAL(u)=0 LINE TO (0,1) VALUE(u)=1 LINE TO CLOSE\n",
         "1 + x/2", 1.25},
        // A coupled pair u = x^2 + y, v = x y.
        {"pair",
         "VARIABLES\n  u v\nDEFINITIONS\n  ue = x^2 + y\n  ve = x*y\nEQUATIONS\n"
         "  u: div((1 + v^2)*grad(u)) = 2*(1 + ve^2) + 2*ve*(2*x*y + x)\n"
         "  v: del2(v) - u*v = -ue*ve\nBOUNDARIES\n  REGION 1\n"
         "    START(0,0) VALUE(u)=ue VALUE(v)=ve LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n",
         "x^2 + y", 1.0 / 3 + 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        run(std::string("TITLE 'nonlinear'\nSELECT\n  ERRLIM = 1e-4\n") + c.body +
                "PLOTS\n  SUMMARY PRINT\n    REPORT globalmax(abs(u - (" + c.exact +
                "))) AS \"maxerr\"\n    REPORT integral(u) AS \"int\"\nEND\n",
            c.name);
        const std::string page = file(std::string(c.name) + ".p01");
        const std::string log = file(std::string(c.name) + "_log.txt");
        EXPECT_NE(log.find("Newton Step"), std::string::npos) << log;
        EXPECT_LT(reported(page, "maxerr"), 1e-6) << page << log;
        EXPECT_NEAR(reported(page, "int"), c.integral, 1e-6) << page;
    }
}

TEST_F(EigenNonlinearRun, AnOverflowingNewtonStepStillEndsItsLineSearch) {
    // From u = 0 the Jacobian of div(u^4 grad(u)) is singular: the first
    // correction is huge and the residuals of the trial steps overflow.
    // The line search must still shrink its fraction and end, and the run
    // with it, by the NEWTON limit or by a correction that is no number
    // (it hung in the search before).
    run(script({"TITLE 'overflow'", "SELECT", "  ORDER = 2", "  REGRID = OFF", "  NEWTON = 3",
                "VARIABLES", "  u", "EQUATIONS", "  u: div(u^4*grad(u)) = 4*(1+x)^3", "BOUNDARIES",
                "  REGION 1", "    START(0,0) NATURAL(u)=0 LINE TO (1,0) VALUE(u)=2 LINE TO (1,1)",
                "    NATURAL(u)=0 LINE TO (0,1) VALUE(u)=1 LINE TO CLOSE", "END"}),
        "overflow");
    const std::string log = file("overflow_log.txt");
    EXPECT_NE(log.find("(1)Newton Step 1 "), std::string::npos) << log;
    EXPECT_NE(log.find("--DONE--"), std::string::npos) << log;
}

TEST_F(EigenNonlinearRun, ASteadyRunRefinesUntilTheSolutionMeetsItsErrorLimit) {
    // A Gaussian peak exp(-50 r^2) (range 1) on quadratic elements: the
    // default mesh estimates 2e-3, so ERRLIM = 1e-3 makes the run refine;
    // on the last mesh the estimate is within the limit and so is the true
    // largest error (2.8e-4 as built).
    run(script({"TITLE 'peak'", "SELECT", "  ORDER = 2", "  ERRLIM = 1e-3", "VARIABLES", "  u",
                "DEFINITIONS", "  r2 = (x-0.5)^2 + (y-0.5)^2", "  ue = exp(-50*r2)", "EQUATIONS",
                "  u: del2(u) + ue*(200 - 10000*r2) = 0", "BOUNDARIES", "  REGION 1",
                "    START(0,0) VALUE(u)=ue LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE", "PLOTS",
                "  SUMMARY PRINT", "    REPORT globalmax(abs(u - ue)) AS \"maxerr\"",
                "    REPORT integral(u) AS \"int\"", "END"}),
        "peak");
    const std::string log = file("peak_log.txt");
    const std::vector<Grid> list = grids(log);
    ASSERT_GE(list.size(), 2u) << log;
    EXPECT_GT(list.back().nodes, list.front().nodes) << log;
    EXPECT_LE(list.back().rms, 1e-3) << log;
    const std::string page = file("peak.p01");
    EXPECT_LT(reported(page, "maxerr"), 1e-3) << page;
    // The integral of the peak over the square: (pi / 50) erf(sqrt(50) / 2)^2.
    const double exact = M_PI / 50 * std::pow(std::erf(std::sqrt(50.0) / 2), 2);
    EXPECT_NEAR(reported(page, "int"), exact, 1e-3 * exact) << page;
}

}  // namespace
