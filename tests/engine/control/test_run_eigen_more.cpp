// Whole eigenvalue runs through every stage as built, checked against
// closed-form spectra: a coupled pair whose eigenvalues are complex, and
// problems whose operator without the eigenvalue is singular.

#include <cmath>
#include <complex>
#include <sstream>
#include <string>
#include <vector>

#include "BatchRunTesting.h"

namespace {

/// A printed "(re,im)" pair; NaN parts when the text is not one.
std::complex<double> complex_value(const std::string& text) {
    double re = NAN, im = NAN;
    if (std::sscanf(text.c_str(), " (%lf ,%lf )", &re, &im) != 2) return {NAN, NAN};
    return {re, im};
}

class EigenSpectrumRun : public BuiltStagesRunTest {};

const double pi2 = M_PI * M_PI;

TEST_F(EigenSpectrumRun, ComplexEigenvaluesArePrintedWholeOnTheSummaryPage) {
    // -del2 u + k v = lambda u, -del2 v - k u = lambda v on the unit square
    // with both zero on the edge: on the first Dirichlet mode the pair
    // couples as [[mu, k], [-k, mu]], so lambda = 2 pi^2 +- k i and
    // |lambda| = sqrt(4 pi^4 + k^2). Quadratic cells give 2 pi^2 to
    // about 1e-6 (and run quickly under the sanitizer); 1e-4 relative is far below the error of
    // printing the real part alone (|lambda| differs from it by 3 %).
    const std::string page = printed(
        "TITLE 'pair'\n"
        "SELECT\n  MODES = 2\n  ORDER = 2\n"
        "VARIABLES\n  u\n  v\n"
        "EQUATIONS\n"
        "  u: del2(u) + lambda*u - 5*v = 0\n"
        "  v: del2(v) + lambda*v + 5*u = 0\n"
        "BOUNDARIES\n  REGION 1\n"
        "    START(0,0) VALUE(u)=0 VALUE(v)=0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
        "PLOTS\n  SUMMARY PRINT\n"
        "    REPORT lambda AS \"lambda\"\n"
        "    REPORT abs(lambda) AS \"mag\"\n"
        "    REPORT rlambda AS \"re\"\n"
        "    REPORT ilambda AS \"im\"\n"
        "    REPORT 2*lambda + 1 AS \"affine\"\n"
        "END\n",
        "pair");
    const std::string p00 = file("pair.p00");
    const std::vector<std::string> lambda = labelled_text(p00, "lambda");
    const std::vector<std::string> mag = labelled_text(p00, "mag");
    const std::vector<std::string> affine = labelled_text(p00, "affine");
    ASSERT_EQ(lambda.size(), 2u) << p00 << page;
    ASSERT_EQ(mag.size(), 2u) << p00;
    ASSERT_EQ(affine.size(), 2u) << p00;
    const double mu = 2 * pi2, k = 5;
    double im_sum = 0;
    for (int j = 0; j < 2; ++j) {
        SCOPED_TRACE("mode " + std::to_string(j + 1));
        const std::complex<double> z = complex_value(lambda[size_t(j)]);
        EXPECT_NEAR(z.real(), mu, 1e-4 * mu) << lambda[size_t(j)];
        EXPECT_NEAR(std::fabs(z.imag()), k, 1e-4 * mu) << lambda[size_t(j)];
        im_sum += z.imag();
        EXPECT_NEAR(std::strtod(mag[size_t(j)].c_str(), nullptr), std::hypot(mu, k), 1e-4 * mu);
        // Arithmetic on the eigenvalue stays complex.
        const std::complex<double> w = complex_value(affine[size_t(j)]);
        EXPECT_NEAR(w.real(), 2 * z.real() + 1, 1e-6 * mu) << affine[size_t(j)];
        EXPECT_NEAR(w.imag(), 2 * z.imag(), 1e-6 * mu) << affine[size_t(j)];
    }
    // The two modes are the conjugate pair.
    EXPECT_NEAR(im_sum, 0, 1e-4 * mu);
}

/// Lines of a run log that report an eigenvalue pass.
int passes(const std::string& log) {
    int count = 0;
    for (size_t at = log.find(" Pass "); at != std::string::npos; at = log.find(" Pass ", at + 1))
        ++count;
    return count;
}

TEST_F(EigenSpectrumRun, PureNeumannProblemsHaveOneZeroEigenvalueThenTheKnownOnes) {
    // With natural boundaries everywhere K is singular: the constants are
    // its null space, the eigenvalue 0 belongs to them, and the rest are
    // the closed forms below. A zero that the solver fails to deflate shows
    // up as more near-zero values in place of the known ones.
    const double j11 = 3.831705970207512;  // first zero of J1 (J0' = -J1)
    const double j12 = 7.015586669815619;
    const double s1 = 4.493409457909064;  // first roots of tan(x) = x
    const double s2 = 7.725251836937707;
    const std::string square =
        "    START(0,0) NATURAL(u)=0 LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n";
    const std::string line = "    START(0) POINT NATURAL(u)=0 LINE TO (1) POINT NATURAL(u)=0\n";
    const std::string radius = "    START(0) LINE TO (1) POINT NATURAL(u)=0\n";
    struct Case {
        const char* name;
        const char* coordinates;
        int order;
        std::string boundary;
        std::vector<double> exact;  // after the zero
        double tolerance;           // relative
        const char* select = "";    // further selectors
    } cases[] = {
        // Cubic cells resolve these to about 1e-6.
        {"square", "CARTESIAN2", 3, square, {pi2, pi2, 2 * pi2, 4 * pi2}, 1e-4},
        // Linear cells on the line: pi^2 (1 + pi^2 h^2 / 12) with h = 0.01
        // is 8e-5 high, (2 pi)^2 3e-4.
        {"line", "CARTESIAN1", 1, line, {pi2, 4 * pi2}, 5e-4},
        {"disc", "CYLINDER1", 2, radius, {j11 * j11, j12 * j12}, 1e-4},
        {"ball", "SPHERE1", 2, radius, {s1 * s1, s2 * s2}, 1e-4},
        // The direct solver meets the same singular matrix.
        {"direct", "CARTESIAN1", 2, line, {pi2, 4 * pi2}, 1e-4, "  DIRECT = ON\n"},
        // A unit cylinder: pi^2 m^2 + j1n^2.
        {"cylinder", "XCYLINDER('Z','R')", 2, square, {pi2, j11 * j11, pi2 + j11 * j11}, 1e-4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int modes = static_cast<int>(c.exact.size()) + 1;
        // The start vectors are random: a seed of its own, and one worker
        // (the workers' shares of a residual are summed in the order they
        // finish), make each run the same run, whatever the clock says when
        // it starts and however busy the machine is.
        const std::string script = std::string("TITLE 'neumann'\nCOORDINATES\n  ") + c.coordinates +
                                   "\nSELECT\n  ORDER = " + std::to_string(c.order) +
                                   "\n  MODES = " + std::to_string(modes) +
                                   "\n  RANDOM_SEED = 1\n  THREADS = 1\n" + c.select +
                                   "VARIABLES\n  u\nEQUATIONS\n  u: div(grad(u)) + lambda*u = 0\n"
                                   "BOUNDARIES\n  REGION 1\n" +
                                   c.boundary + "END\n";
        run(script, c.name);
        const std::string log = file(std::string(c.name) + "_log.txt");
        const std::vector<double> values = eigenvalues(file(std::string(c.name) + "_eigen.txt"));
        ASSERT_EQ(values.size(), size_t(modes)) << log;
        // Rounding leaves the zero some 1e-13 of the spectrum; a second
        // near-zero value was of order 1e-3.
        EXPECT_NEAR(values[0], 0, 1e-6 * c.exact[0]);
        for (int k = 1; k < modes; ++k)
            EXPECT_NEAR(values[size_t(k)], c.exact[size_t(k - 1)],
                        c.tolerance * c.exact[size_t(k - 1)])
                << "mode " << k + 1;
        // The same problems shifted off the singular operator settle in
        // 3 to 5 passes; the zero's rounding noise measured against itself
        // held them to 16 or more.
        EXPECT_LE(passes(log), 8) << log;
        // The seed makes the run the same run: the same values again.
        if (c.name == std::string("square")) {
            run(script, "again");
            EXPECT_EQ(eigenvalues(file("again_eigen.txt")), values);
        }
    }
}

TEST_F(EigenSpectrumRun, TwoUncoupledNeumannFieldsHaveTwoZeroEigenvalues) {
    // Each field has the constants as its null space: 0 twice, then
    // pi^2 / 4 (the 2 x 1 rectangle's first mode) once per field. On the
    // real path too, which solves the reduced problem by QZ.
    for (const char* path : {"", "  FORCE_RGG = ON\n"}) {
        SCOPED_TRACE(*path ? "real path" : "complex path");
        run(std::string("TITLE 'two'\nSELECT\n  MODES = 4\n  ORDER = 2\n  RANDOM_SEED = 1\n  "
                        "THREADS = 1\n") +
                path +
                "VARIABLES\n  u\n  v\nEQUATIONS\n"
                "  u: div(grad(u)) + lambda*u = 0\n  v: div(grad(v)) + lambda*v = 0\n"
                "BOUNDARIES\n  REGION 1\n"
                "    START(0,0) NATURAL(u)=0 NATURAL(v)=0 LINE TO (2,0) TO (2,1) TO (0,1) "
                "TO CLOSE\nEND\n",
            "two");
        const std::vector<double> values = eigenvalues(file("two_eigen.txt"));
        ASSERT_EQ(values.size(), 4u) << file("two_log.txt");
        // Quadratic cells give pi^2 / 4 to about 1e-6.
        for (int k = 0; k < 2; ++k) EXPECT_NEAR(values[size_t(k)], 0, 1e-6) << "mode " << k + 1;
        for (int k = 2; k < 4; ++k)
            EXPECT_NEAR(values[size_t(k)], pi2 / 4, 1e-4 * pi2) << "mode " << k + 1;
    }
}

}  // namespace
