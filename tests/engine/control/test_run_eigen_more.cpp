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

/// The text after "<label>=" on each line of a print file that has one, in
/// order (one per mode on an eigenvalue summary page).
std::vector<std::string> labelled_text(const std::string& text, const std::string& label) {
    std::vector<std::string> values;
    std::istringstream in(text);
    std::string line;
    const std::string key = " " + label + "=";
    while (std::getline(in, line)) {
        const size_t at = (" " + line).find(key);
        if (at == std::string::npos) continue;
        std::string rest = line.substr(at + key.size() - 1);
        // A complex value is one "(re,im)" token; a real one ends at a blank.
        size_t end = rest.find_first_not_of(' ');
        if (end == std::string::npos) end = rest.size();
        if (end < rest.size() && rest[end] == '(') {
            end = rest.find(')', end);
            end = end == std::string::npos ? rest.size() : end + 1;
        } else {
            end = rest.find(' ', end);
            if (end == std::string::npos) end = rest.size();
        }
        values.push_back(rest.substr(0, end));
    }
    return values;
}

/// A printed "(re,im)" pair; NaN parts when the text is not one.
std::complex<double> complex_value(const std::string& text) {
    double re = NAN, im = NAN;
    if (std::sscanf(text.c_str(), " (%lf ,%lf )", &re, &im) != 2) return {NAN, NAN};
    return {re, im};
}

class EigenRun : public BuiltStagesRunTest {};

const double pi2 = M_PI * M_PI;

TEST_F(EigenRun, ComplexEigenvaluesArePrintedWholeOnTheSummaryPage) {
    // -del2 u + k v = lambda u, -del2 v - k u = lambda v on the unit square
    // with both zero on the edge: on the first Dirichlet mode the pair
    // couples as [[mu, k], [-k, mu]], so lambda = 2 pi^2 +- k i and
    // |lambda| = sqrt(4 pi^4 + k^2). The cubic default mesh gives 2 pi^2 to
    // about 1e-6; 1e-4 relative is far below the error of printing the real
    // part alone (|lambda| differs from it by 3 %).
    const std::string page = printed(
        "TITLE 'pair'\n"
        "SELECT\n  MODES = 2\n"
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

}  // namespace
