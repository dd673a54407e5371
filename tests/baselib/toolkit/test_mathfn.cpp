#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "LogCapture.h"
#include "runtime/RTException.h"
#include "runtime/ThreadContext.h"
#include "toolkit/mathfn.h"

// References are the C++17 special functions of the standard library and
// closed forms. Each tolerance is the accuracy of the approximation under
// test, not of the reference, which is good to a few ulps over the ranges
// used here.

namespace {

constexpr double pi = 3.14159265358979323846;

/// How an error is measured against the tolerance.
enum class Scale {
    absolute,     ///< |f - ref|
    relative,     ///< |f - ref| / |ref|
    unit_or_rel,  ///< |f - ref| / max(1, |ref|): absolute near zeros, relative where large
};

using Fn = std::function<double(double)>;

struct RefCase {
    const char* name;
    Fn f;
    Fn ref;
    double lo, hi;
    Scale scale;
    double tol;
    const char* why;
};

/// Compares f with ref at n + 1 points spread over [lo, hi]; reports the worst.
void check_against(const RefCase& c, int n = 2000) {
    double worst = 0.0;
    double worst_x = c.lo;
    for (int i = 0; i <= n; ++i) {
        const double x = c.lo + (c.hi - c.lo) * i / n;
        const double v = c.f(x);
        const double r = c.ref(x);
        double err = std::fabs(v - r);
        if (c.scale == Scale::relative) err /= std::fabs(r);
        if (c.scale == Scale::unit_or_rel) err /= std::max(1.0, std::fabs(r));
        if (!(err <= worst)) {  // a NaN must show up as the worst point
            worst = err;
            worst_x = x;
        }
    }
    EXPECT_LE(worst, c.tol) << c.name << " on [" << c.lo << ", " << c.hi
                            << "], worst at x = " << worst_x << "; tolerance: " << c.why;
}

/// E_1(x) = -Ei(-x); the library's Ei takes negative arguments.
long double e1_reference(double x) {
    return -static_cast<long double>(std::expint(-x));
}

/// E_n(x) from E_1 by n E_{n+1} = e^-x - x E_n, in extended precision: going
/// up loses about a factor x/n per step, harmless for x <= 30 and n <= 5.
double en_reference(int n, double x) {
    long double e = e1_reference(x);
    for (int k = 1; k < n; ++k) e = (std::exp(-static_cast<long double>(x)) - x * e) / k;
    return static_cast<double>(e);
}

/// Q(n, x) = e^-x sum_{k<n} x^k / k! for integer n.
double q_integer(int n, double x) {
    long double term = 1.0L;
    long double sum = 0.0L;
    for (int k = 0; k < n; ++k) {
        sum += term;
        term *= x / (k + 1);
    }
    return static_cast<double>(std::exp(-static_cast<long double>(x)) * sum);
}

/// Redirects the thread's output file and the log for the error tests.
class MathfnErrors : public testing::Test {
protected:
    void SetUp() override {
        ctx_ = current_context();
        saved_out_ = ctx_->out;
        ctx_->out = out_.get();
    }
    void TearDown() override { ctx_->out = saved_out_; }

    ThreadContext* ctx_ = nullptr;
    FILE* saved_out_ = nullptr;
    MemoryFile out_;
    LogCapture log_;
};

}  // namespace

// ---- Exact values and edge cases ----

TEST(Mathfn, ExactValues) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Exact {
        const char* what;
        double value;
        double expected;
    };
    const Exact cases[] = {
        {"erfc(10)", mathfn::erfc(10.0), 0.0},
        {"erfc(-10)", mathfn::erfc(-10.0), 2.0},
        {"erfc(NaN)", mathfn::erfc(nan), 0.0},
        {"half_erfc(-11)", mathfn::half_erfc(-11.0), 1.0},
        {"half_erfc(11)", mathfn::half_erfc(11.0), 0.0},
        {"atan2pi(0,-1)", mathfn::atan2pi(0.0, -1.0), pi},
        {"atan2pi(0,1)", mathfn::atan2pi(0.0, 1.0), 0.0},
        {"expint(2,0)", mathfn::expint(2, 0.0), 1.0},
        {"expint(5,0)", mathfn::expint(5, 0.0), 0.25},
        {"expint(0,2)", mathfn::expint(0, 2.0), std::exp(-2.0) / 2.0},
        {"ei(1e-40)", mathfn::ei(1e-40), std::log(1e-40) + 0.5772156649},
        {"bessj(5,0)", mathfn::bessj(5, 0.0), 0.0},
        {"bessj(-1,2)", mathfn::bessj(-1, 2.0), 0.0},
        {"bessy(2,0)", mathfn::bessy(2, 0.0), 0.0},
        {"bessy(-2,1)", mathfn::bessy(-2, 1.0), 0.0},
        {"bessi(0,0)", mathfn::bessi(0, 0.0), 1.0},
        {"bessi(3,0)", mathfn::bessi(3, 0.0), 0.0},
        {"bessk(2,0)", mathfn::bessk(2, 0.0), 0.0},
        {"cube_root(5,0)", mathfn::cube_root(5.0, 0.0), 0.0},
        {"gammq(2,0)", mathfn::gammq(2.0, 0.0), 1.0},
        {"gammp(2,0)", mathfn::gammp(2.0, 0.0), 0.0},
    };
    for (const Exact& c : cases) EXPECT_EQ(c.value, c.expected) << c.what;
    // At 0 the fits are off by their own small errors: erfc's coefficients sum
    // to 0.999999999, J0's two leading coefficients differ by 3e-9.
    EXPECT_NEAR(mathfn::erfc(0.0), 1.0, 1.5e-9);
    EXPECT_NEAR(mathfn::bessj(0, 0.0), 1.0, 1e-8);
}

TEST(Mathfn, AnglesAreInZeroToTwoPi) {
    const double just_below = mathfn::atan2pi(-0.0001, 1.0);
    EXPECT_LT(just_below, 2.0 * pi);
    EXPECT_NEAR(just_below, 2.0 * pi - 0.0001, 1e-12);
    // The four axis directions from (1, 1).
    EXPECT_DOUBLE_EQ(mathfn::direction_angle(1, 1, 2, 1), 0.0);
    EXPECT_DOUBLE_EQ(mathfn::direction_angle(1, 1, 1, 3), pi / 2);
    EXPECT_DOUBLE_EQ(mathfn::direction_angle(1, 1, -4, 1), pi);
    EXPECT_DOUBLE_EQ(mathfn::direction_angle(1, 1, 1, 0), 1.5 * pi);
    for (int k = 0; k < 64; ++k) {
        const double a = mathfn::atan2pi(std::sin(0.1 * k), std::cos(0.1 * k));
        EXPECT_GE(a, 0.0);
        EXPECT_LT(a, 2.0 * pi);
        EXPECT_NEAR(a, std::fmod(0.1 * k, 2.0 * pi), 1e-12) << k;
    }
}

TEST(Mathfn, CubeRoot) {
    EXPECT_NEAR(mathfn::cube_root(27.0, std::sqrt(27.0)), 3.0, 3e-9);
    // Newton converges quadratically, so once a step is below 1e-9 of the
    // value the remaining error is far smaller still.
    for (double a : {1e-300, 1e-30, 1e-6, 0.5, 1.0, 2.0, 1e3, 7.5e12, 1e40, 1e300}) {
        EXPECT_NEAR(mathfn::cube_root(a, std::sqrt(a)), std::cbrt(a), 1e-9 * std::cbrt(a)) << a;
    }
    // A start far above the root shrinks by only 2/3 a step until it is near.
    EXPECT_NEAR(mathfn::cube_root(8.0, 1e200), 2.0, 2e-9);
    // Inputs the iteration can never settle still return.
    EXPECT_EQ(mathfn::cube_root(0.0, 1.0), 0.0);
    EXPECT_TRUE(std::isnan(mathfn::cube_root(std::numeric_limits<double>::quiet_NaN(), 1.0)));
}

TEST(Mathfn, SymmetriesInX) {
    for (double x : {0.3, 2.5, 7.9, 8.1, 15.0, 40.0}) {
        EXPECT_EQ(mathfn::bessj(3, -x), -mathfn::bessj(3, x)) << x;
        EXPECT_EQ(mathfn::bessj(4, -x), mathfn::bessj(4, x)) << x;
        EXPECT_EQ(mathfn::bessj1(-x), -mathfn::bessj1(x)) << x;
        EXPECT_EQ(mathfn::bessj0(-x), mathfn::bessj0(x)) << x;
        EXPECT_EQ(mathfn::bessi1(-x), -mathfn::bessi1(x)) << x;
        EXPECT_EQ(mathfn::bessi(3, -x), -mathfn::bessi(3, x)) << x;
        EXPECT_EQ(mathfn::bessi(2, -x), mathfn::bessi(2, x)) << x;
    }
    // erfc(-x) = 2 - erfc(x), half_erfc the same at half scale.
    for (double x : {0.1, 1.0, 3.0}) {
        EXPECT_DOUBLE_EQ(mathfn::erfc(-x), 2.0 - mathfn::erfc(x));
        EXPECT_DOUBLE_EQ(mathfn::half_erfc(-x), 1.0 - mathfn::half_erfc(x));
    }
}

// ---- Errors ----

TEST_F(MathfnErrors, BadArgumentsAndFailuresGoThroughUncle) {
    const double inf = std::numeric_limits<double>::infinity();
    struct ErrorCase {
        const char* message;
        std::function<double()> call;
    };
    const ErrorCase cases[] = {
        {"Expint: Bad Arguments", [] { return mathfn::expint(1, 0.0); }},
        {"Expint: Bad Arguments", [] { return mathfn::expint(0, 0.0); }},
        {"Expint: Bad Arguments", [] { return mathfn::expint(3, -1.0); }},
        // An infinite argument sends the fraction to 0 * inf, which never settles.
        {"Expint: Continued Fraction failed", [inf] { return mathfn::expint(1, inf); }},
        {"Expint: Series failed",
         [] { return mathfn::expint(2, std::numeric_limits<double>::quiet_NaN()); }},
        {"Ei: Bad Argument", [] { return mathfn::ei(0.0); }},
        {"Ei: Bad Argument", [] { return mathfn::ei(-2.0); }},
        {"Gammap: Illegal argument", [] { return mathfn::gammp(1.0, -1.0); }},
        {"Gammap: Illegal argument", [] { return mathfn::gammp(0.0, 1.0); }},
        {"Gammap1: Illegal argument", [] { return mathfn::gammp1(-1.0, 1.0, 0.0); }},
        {"Gammaq: Illegal argument", [] { return mathfn::gammq(2.0, -0.5); }},
        {"Gammaq1: Illegal argument", [] { return mathfn::gammq1(0.0, 3.0, 0.0); }},
        {"Gammap: X < 0", [] { return mathfn::gamma_series(1.0, -1.0, 0.0); }},
        // For large a the series terms fall off too slowly for 100 terms.
        {"Gammap: Iteration failure", [] { return mathfn::gammp(1e4, 1e4); }},
    };
    for (const ErrorCase& c : cases) {
        try {
            c.call();
            ADD_FAILURE() << "no error for " << c.message;
        } catch (const RTException& e) {
            EXPECT_EQ(e.category, 1) << c.message;
            EXPECT_STREQ(e.message.get(), c.message);
        }
        const std::string line = std::string("UNCLE: ") + c.message + "\n";
        EXPECT_NE(log_.text().find(line), std::string::npos) << c.message;
        EXPECT_NE(out_.text().find(line), std::string::npos) << c.message;
    }
}

// ---- Agreement with references ----

TEST(Mathfn, ErrorFunctionAgreesWithinTheFitBound) {
    const RefCase cases[] = {
        {"erfc", [](double x) { return mathfn::erfc(x); }, [](double x) { return std::erfc(x); },
         -12.0, 12.0, Scale::absolute, 1.5e-7, "Abramowitz-Stegun 7.1.26 has |error| <= 1.5e-7"},
        {"half_erfc", [](double x) { return mathfn::half_erfc(x); },
         [](double x) { return 0.5 * std::erfc(x); }, -12.0, 12.0, Scale::absolute, 1.25e-7,
         "half of the 1.5e-7 bound, plus half of the 1e-7 the rounded coefficients add"},
    };
    for (const RefCase& c : cases) check_against(c);
}

TEST(Mathfn, GammaAgreesWithLibrary) {
    const RefCase cases[] = {
        {"gammln", mathfn::gammln, [](double x) { return std::lgamma(x); }, 0.01, 100.0,
         Scale::absolute, 2e-10, "Lanczos's six-term series has |error| < 2e-10"},
        {"gamma", [](double x) { return mathfn::gamma(x); },
         [](double x) { return std::tgamma(x); }, 0.01, 50.0, Scale::relative, 2e-10,
         "an absolute error e in ln Gamma is a relative error e in Gamma"},
    };
    for (const RefCase& c : cases) check_against(c);
}

TEST(Mathfn, IncompleteGammaAgreesWithClosedForms) {
    // Below x = a + 1 P comes from the series (stopped at 1e-9 of the sum, so
    // |error| <= ~1e-9 in P and in Q = 1 - P); above it Q comes from the
    // continued fraction (stopped at a factor within 1e-9 of 1: relative).
    // Lanczos's 2e-10 in ln Gamma(a) enters both as a relative error.
    const char* series_why = "series stopped at 1e-9 of the sum, P <= 1";
    const char* fraction_why = "fraction stopped at a factor within 1e-9 of 1, plus 2e-10";
    const RefCase cases[] = {
        {"Q(1,x) series", [](double x) { return mathfn::gammq(1.0, x); },
         [](double x) { return std::exp(-x); }, 0.0, 1.999, Scale::absolute, 1e-9, series_why},
        {"Q(1,x) fraction", [](double x) { return mathfn::gammq(1.0, x); },
         [](double x) { return std::exp(-x); }, 2.0, 300.0, Scale::relative, 2e-9, fraction_why},
        {"Q(5,x) series", [](double x) { return mathfn::gammq(5.0, x); },
         [](double x) { return q_integer(5, x); }, 0.0, 5.999, Scale::absolute, 1e-9, series_why},
        {"Q(5,x) fraction", [](double x) { return mathfn::gammq(5.0, x); },
         [](double x) { return q_integer(5, x); }, 6.0, 300.0, Scale::relative, 2e-9, fraction_why},
        {"P(5,x)", [](double x) { return mathfn::gammp(5.0, x); },
         [](double x) { return 1.0 - q_integer(5, x); }, 0.0, 60.0, Scale::absolute, 1e-9,
         series_why},
        {"Q(1/2,x) series", [](double x) { return mathfn::gammq(0.5, x); },
         [](double x) { return std::erfc(std::sqrt(x)); }, 0.0, 1.499, Scale::absolute, 1e-9,
         series_why},
        {"Q(1/2,x) fraction", [](double x) { return mathfn::gammq(0.5, x); },
         [](double x) { return std::erfc(std::sqrt(x)); }, 1.5, 300.0, Scale::relative, 2e-9,
         fraction_why},
        {"P(1/2,x)", [](double x) { return mathfn::gammp(0.5, x); },
         [](double x) { return std::erf(std::sqrt(x)); }, 0.0, 30.0, Scale::absolute, 1e-9,
         series_why},
        {"Gamma(5,x)", [](double x) { return mathfn::incomplete_gamma(5.0, x); },
         [](double x) { return 24.0 * q_integer(5, x); }, 6.0, 300.0, Scale::relative, 2e-9,
         fraction_why},
        {"Gamma(1/2,x)", [](double x) { return mathfn::incomplete_gamma(0.5, x); },
         [](double x) { return std::sqrt(pi) * std::erfc(std::sqrt(x)); }, 0.0, 1.499,
         Scale::absolute, 2e-9, "series bound times Gamma(1/2) = 1.77"},
    };
    for (const RefCase& c : cases) check_against(c);

    // The variants that take ln Gamma(a) from the caller give the same values.
    const double gln = mathfn::gammln(3.5);
    for (double x : {0.5, 4.0, 9.0}) {
        EXPECT_EQ(mathfn::gammp1(3.5, x, gln), mathfn::gammp(3.5, x)) << x;
        EXPECT_EQ(mathfn::gammq1(3.5, x, gln), mathfn::gammq(3.5, x)) << x;
    }
}

TEST(Mathfn, ExponentialIntegralsAgree) {
    // The library's Ei(-x) loses accuracy beyond x ~ 70, so E_n stops at 30.
    const char* en_why =
        "series stopped at 1e-9 of the sum; the fraction converges slowly just above "
        "x = 1, where the factors left out still add a few 1e-9";
    const RefCase cases[] = {
        {"E1", [](double x) { return mathfn::expint(1, x); },
         [](double x) { return static_cast<double>(e1_reference(x)); }, 1e-6, 30.0, Scale::relative,
         5e-9, en_why},
        {"E2", [](double x) { return mathfn::expint(2, x); },
         [](double x) { return en_reference(2, x); }, 1e-6, 30.0, Scale::relative, 5e-9, en_why},
        {"E3", [](double x) { return mathfn::expint(3, x); },
         [](double x) { return en_reference(3, x); }, 1e-6, 30.0, Scale::relative, 5e-9, en_why},
        {"E5", [](double x) { return mathfn::expint(5, x); },
         [](double x) { return en_reference(5, x); }, 1e-6, 30.0, Scale::relative, 5e-9, en_why},
        {"Ei series", mathfn::ei, [](double x) { return std::expint(x); }, 1e-6, 20.72,
         Scale::unit_or_rel, 2e-9,
         "series stopped at 1e-9 of the sum; absolute near the zero of Ei at 0.3725"},
        {"Ei asymptotic", mathfn::ei, [](double x) { return std::expint(x); }, 20.73, 700.0,
         Scale::relative, 1e-8,
         "asymptotic series cut at its smallest term sqrt(2 pi x) exp(-x), 1.1e-8 at x = 20.7"},
    };
    for (const RefCase& c : cases) check_against(c);
}

TEST(Mathfn, BesselOrdersZeroAndOneAgree) {
    const char* j_why = "rational and Hankel fits are good to about 1e-8 absolute";
    const char* y_why =
        "the fits are good to about 2e-8 near the switch at 8; relative where |Y| > 1";
    const char* i_why = "handbook fit of exp(-x) sqrt(x) I ~ 0.4 to 2.2e-7: 5.5e-7 relative";
    const char* k_why = "handbook fit of exp(x) sqrt(x) K ~ 1.25 to 2.2e-7: 1.8e-7 relative";
    const RefCase cases[] = {
        {"J0", mathfn::bessj0, [](double x) { return std::cyl_bessel_j(0.0, std::fabs(x)); }, -30.0,
         100.0, Scale::absolute, 1e-8, j_why},
        {"J1", mathfn::bessj1,
         [](double x) { return (x < 0 ? -1 : 1) * std::cyl_bessel_j(1.0, std::fabs(x)); }, -30.0,
         100.0, Scale::absolute, 1e-8, j_why},
        {"Y0", mathfn::bessy0, [](double x) { return std::cyl_neumann(0.0, x); }, 1e-3, 100.0,
         Scale::unit_or_rel, 2e-8, y_why},
        {"Y1", mathfn::bessy1, [](double x) { return std::cyl_neumann(1.0, x); }, 1e-3, 100.0,
         Scale::unit_or_rel, 2e-8, y_why},
        {"I0", mathfn::bessi0, [](double x) { return std::cyl_bessel_i(0.0, std::fabs(x)); }, -50.0,
         50.0, Scale::relative, 6e-7, i_why},
        {"I1", mathfn::bessi1,
         [](double x) { return (x < 0 ? -1 : 1) * std::cyl_bessel_i(1.0, std::fabs(x)); }, -50.0,
         50.0, Scale::relative, 6e-7, i_why},
        {"K0", mathfn::bessk0, [](double x) { return std::cyl_bessel_k(0.0, x); }, 1e-3, 50.0,
         Scale::relative, 2e-7, k_why},
        {"K1", mathfn::bessk1, [](double x) { return std::cyl_bessel_k(1.0, x); }, 1e-3, 50.0,
         Scale::relative, 2e-7, k_why},
    };
    for (const RefCase& c : cases) check_against(c);
}

class BesselOrder : public testing::TestWithParam<int> {};

TEST_P(BesselOrder, HigherOrdersAgree) {
    const int n = GetParam();
    const double nd = n;
    const RefCase cases[] = {
        {"J_n", [n](double x) { return mathfn::bessj(n, x); },
         [n, nd](double x) {
             const double v = std::cyl_bessel_j(nd, std::fabs(x));
             return (x < 0 && (n & 1)) ? -v : v;
         },
         -60.0, 100.0, Scale::absolute, 1e-8,
         "both recurrences keep the 1e-8 absolute accuracy of J0 and J1"},
        {"Y_n", [n](double x) { return mathfn::bessy(n, x); },
         [nd](double x) { return std::cyl_neumann(nd, x); }, 0.1, 100.0, Scale::unit_or_rel, 5e-8,
         "upward recurrence carries the 2e-8 of Y0 and Y1 with Y_n's own growth"},
        {"I_n", [n](double x) { return mathfn::bessi(n, x); },
         [n, nd](double x) {
             const double v = std::cyl_bessel_i(nd, std::fabs(x));
             return (x < 0 && (n & 1)) ? -v : v;
         },
         -20.0, 20.0, Scale::relative, 6e-7,
         "normalised by I0 (5.5e-7); past |x| ~ 30 the fixed start depth sqrt(40 n) of "
         "the downward recurrence is too shallow, so the range stops at 20"},
        {"K_n", [n](double x) { return mathfn::bessk(n, x); },
         [nd](double x) { return std::cyl_bessel_k(nd, x); }, 0.1, 50.0, Scale::relative, 2e-7,
         "upward recurrence of positive terms averages the 1.8e-7 of K0 and K1"},
    };
    for (const RefCase& c : cases) check_against(c);
}

INSTANTIATE_TEST_SUITE_P(Orders, BesselOrder, testing::Values(2, 3, 5, 10, 20, 40));
