// Whole runs in the one-dimensional and axisymmetric coordinate systems,
// read back from the SUMMARY print file, against radial and axial solutions
// that the quadratic basis reproduces exactly.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "BatchRunTesting.h"

namespace {

class CoordinateRun : public BuiltStagesRunTest {};

struct Expected {
    const char* label;
    double value;
};

/// The script with its COORDINATES, equation, boundary and SUMMARY items.
std::string script(const std::string& coordinates, const std::string& equation,
                   const std::string& boundary, const std::string& reports,
                   const std::string& time = "") {
    return "TITLE 'coordinates'\nCOORDINATES\n  " + coordinates +
           "\nSELECT\n  ORDER = 2\nVARIABLES\n  u\n" + equation + "BOUNDARIES\n  REGION 1\n" +
           boundary + time + "PLOTS\n" + reports + "END\n";
}

const std::string poisson = "EQUATIONS\n  u: div(grad(u)) = -1\n";

// div(grad(u)) = -1 with u = 0 at the outer radius 1: u = (1 - r^2)/4 about
// an axis, (1 - r^2)/6 in a sphere, x (1 - x)/2 on a line. Volume integrals
// carry the system's volume factor: r in CYLINDER1, r^2 in SPHERE1, 2 pi r
// in the axisymmetric plane; AREA_INTEGRAL and LINE_INTEGRAL carry none,
// and on a line LINE_INTEGRAL integrates along the line itself.
TEST_F(CoordinateRun, RadialPoissonSolutionsAndTheirVolumeIntegrals) {
    const std::string one_d =
        "  SUMMARY PRINT\n    REPORT EVAL(u, 0.5) AS \"uhalf\"\n"
        "    REPORT INTEGRAL(u) AS \"int\"\n    REPORT INTEGRAL(1) AS \"vol\"\n"
        "    REPORT AREA_INTEGRAL(u) AS \"aint\"\n    REPORT LINE_INTEGRAL(u) AS \"line\"\n";
    const std::string plane =
        "  SUMMARY PRINT\n    REPORT EVAL(u, 0.5, 0.5) AS \"uhalf\"\n"
        "    REPORT INTEGRAL(u) AS \"int\"\n    REPORT INTEGRAL(1) AS \"vol\"\n"
        "    REPORT AREA_INTEGRAL(u) AS \"aint\"\n    REPORT SURF_INTEGRAL(1) AS \"surf\"\n"
        "    REPORT LINE_INTEGRAL(1) AS \"line\"\n";
    const std::string outer_point = "    START(0)\n    LINE TO (1) POINT VALUE(u) = 0\n";
    struct Case {
        const char* what;
        std::string text;
        Expected expected[6];
    } cases[] = {
        {"line",
         script("CARTESIAN1", poisson,
                "    START(0) POINT VALUE(u) = 0\n    LINE TO (1) POINT VALUE(u) = 0\n", one_d),
         {{"uhalf", 0.125},
          {"int", 1.0 / 12},
          {"vol", 1.0},
          {"aint", 1.0 / 12},
          {"line", 1.0 / 12}}},
        {"cylinder",
         script("CYLINDER1", poisson, outer_point, one_d),
         {{"uhalf", 0.1875},
          {"int", 1.0 / 16},
          {"vol", 0.5},
          {"aint", 1.0 / 6},
          {"line", 1.0 / 6}}},
        {"sphere",
         script("SPHERE1", poisson, outer_point, one_d),
         {{"uhalf", 0.125},
          {"int", 1.0 / 45},
          {"vol", 1.0 / 3},
          {"aint", 1.0 / 9},
          {"line", 1.0 / 9}}},
        // The unit square 0 < z < 1, 0 < r < 1: u = 0 on r = 1, no flux on
        // the axis and the two ends. Its surface (ends and mantle) is 4 pi.
        {"x axis",
         script("XCYLINDER('Z','R')", poisson,
                "    START(0,0) LINE TO (1,0) TO (1,1) VALUE(u) = 0 LINE TO (0,1)\n"
                "    NATURAL(u) = 0 LINE TO CLOSE\n",
                plane),
         {{"uhalf", 0.1875},
          {"int", M_PI / 8},
          {"vol", M_PI},
          {"aint", 1.0 / 6},
          {"surf", 4 * M_PI},
          {"line", 4.0}}},
        {"y axis",
         script("YCYLINDER", poisson,
                "    START(0,0) LINE TO (1,0) VALUE(u) = 0 LINE TO (1,1)\n"
                "    NATURAL(u) = 0 LINE TO (0,1) TO CLOSE\n",
                plane),
         {{"uhalf", 0.1875},
          {"int", M_PI / 8},
          {"vol", M_PI},
          {"aint", 1.0 / 6},
          {"surf", 4 * M_PI},
          {"line", 4.0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string text = printed(c.text, "radial");
        for (const Expected& e : c.expected) {
            if (!e.label) break;
            // Exact in the basis and the quadrature: what is left is the
            // print's seven significant digits.
            EXPECT_NEAR(reported(text, e.label), e.value, 2e-6 * std::max(1.0, e.value))
                << e.label << "\n"
                << text << file("radial_log.txt");
        }
    }
}

// An axial solution in the x-axis cylinder: u = z (1 - z)/2 between u = 0 at
// the ends, whose volume integral is 2 pi (1/12)(1/2) = pi/12; and a flux
// given at the inner radius of a hollow cylinder or sphere.
TEST_F(CoordinateRun, AxialSolutionsAndInnerFluxes) {
    struct Case {
        const char* what;
        std::string text;
        Expected expected[3];
    } cases[] = {
        {"axial",
         script("XCYLINDER('Z','R')", poisson,
                "    START(0,0) LINE TO (1,0) VALUE(u) = 0 LINE TO (1,1)\n"
                "    NATURAL(u) = 0 LINE TO (0,1) VALUE(u) = 0 LINE TO CLOSE\n",
                "  SUMMARY PRINT\n    REPORT EVAL(u, 0.5, 0.3) AS \"umid\"\n"
                "    REPORT INTEGRAL(u) AS \"int\"\n"),
         {{"umid", 0.125}, {"int", M_PI / 12}}},
        // A reaction term beside the divergence: u = 1 + r^2 + z^2, whose
        // Laplacian about the axis is 6. The weak form times r made the
        // analysis cycle in the simplifier.
        {"reaction",
         script("XCYLINDER('Z','R')", "EQUATIONS\n  u: div(grad(u)) = u + 5 - r^2 - z^2\n",
                "    START(0,0) NATURAL(u) = 0 LINE TO (1,0)\n"
                "    VALUE(u) = 1 + r^2 + z^2 LINE TO (1,1) TO (0,1) TO CLOSE\n",
                "  SUMMARY PRINT\n    REPORT EVAL(u, 0.5, 0.5) AS \"u\"\n"
                "    REPORT EVAL(u, 0.2, 0) AS \"uaxis\"\n"),
         {{"u", 1.5}, {"uaxis", 1.04}}},
        // u = (4 - r^2)/4 on 1 < r < 2: the outward flux at r = 1 is 1/2.
        {"hollow cylinder",
         script("CYLINDER1", poisson,
                "    START(1) POINT NATURAL(u) = 0.5\n    LINE TO (2) POINT VALUE(u) = 0\n",
                "  SUMMARY PRINT\n    REPORT EVAL(u, 1) AS \"u1\"\n"
                "    REPORT EVAL(u, 1.5) AS \"u15\"\n"),
         {{"u1", 0.75}, {"u15", 0.4375}}},
        // u = (4 - r^2)/6: the outward flux at r = 1 is 1/3.
        {"hollow sphere",
         script("SPHERE1", poisson,
                "    START(1) POINT NATURAL(u) = 1/3\n    LINE TO (2) POINT VALUE(u) = 0\n",
                "  SUMMARY PRINT\n    REPORT EVAL(u, 1) AS \"u1\"\n"
                "    REPORT EVAL(u, 1.5) AS \"u15\"\n"),
         {{"u1", 0.5}, {"u15", 1.75 / 6}}},
        // u = (1 - r^2)/4 in the shell 0.5 < r < 1: outward flux 1/4 at r = 0.5.
        {"hollow plane cylinder",
         script("XCYLINDER('Z','R')", poisson,
                "    START(0,0.5) NATURAL(u) = 0.25 LINE TO (1,0.5)\n"
                "    NATURAL(u) = 0 LINE TO (1,1) VALUE(u) = 0 LINE TO (0,1)\n"
                "    NATURAL(u) = 0 LINE TO CLOSE\n",
                "  SUMMARY PRINT\n    REPORT EVAL(u, 0.5, 0.5) AS \"u05\"\n"
                "    REPORT EVAL(u, 0.5, 0.75) AS \"u075\"\n"),
         {{"u05", 0.1875}, {"u075", 0.109375}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string text = printed(c.text, "axial");
        for (const Expected& e : c.expected) {
            if (!e.label) break;
            // Exact in the basis; the print keeps six decimals.
            EXPECT_NEAR(reported(text, e.label), e.value, 2e-6) << e.label << "\n"
                                                                << text << file("axial_log.txt");
        }
    }
}

// dt(u) = div(grad(u)) with u = t + r^2/4 about an axis and t + r^2/6 in a
// sphere: the time term is constant and the space term quadratic, so the
// run reproduces the solution at every step. The weak form times r made the
// cylindrical analysis cycle in the simplifier.
TEST_F(CoordinateRun, RadialHeatFlowFollowsItsPolynomialSolution) {
    auto heat = [](const std::string& coordinates, const std::string& c) {
        return script(coordinates,
                      "INITIAL VALUES\n  u = r^2/" + c + "\nEQUATIONS\n  u: dt(u) = div(grad(u))\n",
                      "    START(0)\n    LINE TO (1) POINT VALUE(u) = t + 1/" + c + "\n",
                      "  FOR t = 1\n    SUMMARY PRINT\n      REPORT EVAL(u, 0) AS \"u0\"\n"
                      "      REPORT EVAL(u, 0.5) AS \"uhalf\"\n",
                      "TIME 0 TO 1\n");
    };
    struct Case {
        const char* what;
        std::string text;
        Expected expected[2];
    } cases[] = {
        {"cylinder", heat("CYLINDER1", "4"), {{"u0", 1.0}, {"uhalf", 1.0625}}},
        {"sphere", heat("SPHERE1", "6"), {{"u0", 1.0}, {"uhalf", 1.0 + 0.25 / 6}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string text = printed(c.text, "heat", "_1");
        for (const Expected& e : c.expected) {
            // Exact in space and time; the time step's error control and the
            // print's six decimals leave a few units in the sixth.
            EXPECT_NEAR(reported(text, e.label), e.value, 1e-5) << e.label << "\n"
                                                                << text << file("heat_log.txt");
        }
    }
}

}  // namespace

namespace {

// The lowest mode of a solid cylinder of radius 1 and length 1 with u = 0 on
// its surface: lambda = j01^2 + pi^2. Linear cells miss it by 0.04 on the
// first mesh; the error limit must refine the mesh and bring it closer.
TEST_F(CoordinateRun, AnAxisymmetricModeRefinesTheMeshToItsErrorLimit) {
    const std::string text =
        "TITLE 'mode'\nCOORDINATES\n  XCYLINDER('Z','R')\nSELECT\n  ORDER = 1\n"
        "  ERRLIM = 2e-4\n  MODES = 1\nVARIABLES\n  u\nEQUATIONS\n"
        "  u: div(grad(u)) + lambda*u = 0\nBOUNDARIES\n  REGION 1\n"
        "    START(0,0) NATURAL(u) = 0 LINE TO (1,0)\n"
        "    VALUE(u) = 0 LINE TO (1,1) TO (0,1) TO CLOSE\n"
        "PLOTS\n  SUMMARY PRINT\n    REPORT lambda AS \"lam\"\nEND\n";
    StdoutCapture out;
    run(text, "mode");
    const std::string modes = file("mode.p00");
    const std::string log = file("mode_log.txt");
    const double j01 = 2.404825557695773;
    // The refined meshes leave about 0.005; the first mesh alone 0.04.
    EXPECT_NEAR(reported(modes, "lam"), j01 * j01 + M_PI * M_PI, 0.01) << modes << log;
    EXPECT_NE(log.find("GRID 2 "), std::string::npos) << log;
    EXPECT_EQ(log.find("GRID LIMIT"), std::string::npos) << log;
    // Nowhere near the grid limit: nobody is asked to let it go on.
    for (const DialogRecorder::Call& call : dialogs.calls())
        EXPECT_EQ(call.message.find("Regrid Limit"), std::string::npos) << call.message;
}

}  // namespace
