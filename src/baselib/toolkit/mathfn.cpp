#include "toolkit/mathfn.h"

#include <cmath>
#include <cstddef>

#include "runtime/ErrorEntries.h"

namespace mathfn {

namespace {

/// c[0] + y (c[1] + y (c[2] + ...)), coefficients in ascending powers.
template <std::size_t N>
double polynomial(const double (&c)[N], double y) {
    double sum = c[N - 1];
    for (std::size_t k = N - 1; k-- > 0;) sum = c[k] + y * sum;
    return sum;
}

constexpr double two_pi = 6.283185307179586;
/// Relative stopping test and step limit shared by the series and fractions.
constexpr double eps = 1e-9;
constexpr int max_steps = 100;
constexpr int cube_root_steps = 4000;

/// Abramowitz and Stegun 7.1.26, the coefficients of t, t^2, ... t^5.
constexpr double erfc_fit[] = {0.254829592, -0.284496736, 1.421413741, -1.453152027, 1.061405429};
/// The same fit with its coefficients rounded to fewer digits, for half_erfc.
constexpr double half_erfc_fit[] = {0.254829592, -0.28449674, 1.4214137, -1.453152, 1.0614054};
constexpr double erfc_p = 0.3275911;

/// Lanczos coefficients for gamma = 5, six terms.
constexpr double lanczos[] = {76.1800917294715,  -86.5053203294168,   24.0140982408309,
                              -1.23173957245015, 0.00120865097386618, -5.395239384953e-6};
constexpr double lanczos_base = 1.000000000190015;
constexpr double sqrt_two_pi = 2.506628274631;

/// -ln(1e-9): below it Ei's power series converges within the step limit.
constexpr double ei_series_limit = 20.72326583694641;

}  // namespace

// ---- Elementary functions ----

double erfc(double x) {
    if (x < 0) return 2.0 - erfc(-x);
    if (!(x < 10.0)) return 0.0;  // also a value that is not a number
    const double t = 1.0 / (1.0 + erfc_p * x);
    return t * polynomial(erfc_fit, t) * std::exp(-x * x);
}

double half_erfc(double x) {
    const double ax = std::fabs(x);
    double value = 0.0;
    if (ax <= 10.0) {
        const double t = 1.0 / (1.0 + erfc_p * ax);
        value = t * polynomial(half_erfc_fit, t) * std::exp(-ax * ax);
    }
    return x < 0 ? 0.5 * (2.0 - value) : 0.5 * value;
}

double atan2pi(double y, double x) {
    const double angle = std::atan2(y, x);
    return angle < 0 ? angle + two_pi : angle;
}

double direction_angle(double x1, double y1, double x2, double y2) {
    return atan2pi(y2 - y1, x2 - x1);
}

double cube_root(double a, double b) {
    // Newton's iteration for b^3 = a converges from any positive start, but a
    // start far above the root only shrinks by 2/3 a step: from sqrt(1e300)
    // it takes about 290 steps. The cap is above the ~2400 steps of the
    // widest overshoot in double range and only stops inputs the test can
    // never pass (a value that is not a number); a = 0 would shrink b forever.
    if (b == 0.0 || a == 0.0) return 0.0;
    for (int k = 0; k < cube_root_steps; ++k) {
        const double step = (a / (b * b) - b) / 3.0;
        b += step;
        if (std::fabs(step) <= eps * std::fabs(b)) break;
    }
    return b;
}

// ---- Gamma family ----

double gammln(double x) {
    const double tmp = x + 5.5;
    double ser = lanczos_base;
    for (int k = 0; k < 6; ++k) ser += lanczos[k] / (x + (k + 1));
    return std::log(sqrt_two_pi * ser / x) - (tmp - (x + 0.5) * std::log(tmp));
}

double gamma(double x) {
    return std::exp(gammln(x));
}

double gamma_series(double a, double x, double gln) {
    if (x < 0) uncle("Gammap: X < 0");
    if (x == 0) return 0.0;
    double term = 1.0 / a;
    double sum = term;
    for (int k = 1; k <= max_steps; ++k) {
        term *= x / (a + k);
        sum += term;
        if (std::fabs(term) < eps * std::fabs(sum)) {
            return sum * std::exp(a * std::log(x) - x - gln);
        }
    }
    uncle("Gammap: Iteration failure");
}

double gamma_fraction(double a, double x, double gln) {
    double b = x + 1.0 - a;
    double c = huge;
    double d = 1.0 / b;
    double h = d;
    for (int i = 1; i <= max_steps + 1; ++i) {
        const double an = -i * (i - a);
        b += 2.0;
        d = an * d + b;
        if (std::fabs(d) < tiny) d = tiny;
        c = b + an / c;
        if (std::fabs(c) < tiny) c = tiny;
        d = 1.0 / d;
        const double factor = c * d;
        h *= factor;
        if (std::fabs(factor - 1.0) < eps) break;
    }
    return std::exp(a * std::log(x) - x - gln) * h;
}

double gammp1(double a, double x, double gln) {
    if (x < 0 || a <= 0) uncle("Gammap1: Illegal argument");
    if (x < a + 1.0) return gamma_series(a, x, gln);
    return 1.0 - gamma_fraction(a, x, gln);
}

double gammp(double a, double x) {
    if (x < 0 || a <= 0) uncle("Gammap: Illegal argument");
    const double gln = gammln(a);
    if (x < a + 1.0) return gamma_series(a, x, gln);
    return 1.0 - gamma_fraction(a, x, gln);
}

double gammq1(double a, double x, double gln) {
    if (x < 0 || a <= 0) uncle("Gammaq1: Illegal argument");
    if (x < a + 1.0) return 1.0 - gamma_series(a, x, gln);
    return gamma_fraction(a, x, gln);
}

double gammq(double a, double x) {
    if (x < 0 || a <= 0) uncle("Gammaq: Illegal argument");
    const double gln = gammln(a);
    if (x < a + 1.0) return 1.0 - gamma_series(a, x, gln);
    return gamma_fraction(a, x, gln);
}

double incomplete_gamma(double a, double x) {
    if (x < 0 || a <= 0) uncle("Gammaq: Illegal argument");
    const double gln = gammln(a);
    return std::exp(gln) * gammq1(a, x, gln);
}

// ---- Exponential integrals ----

double expint(uint16_t n, double x) {
    if (x < 0 || (x == 0 && n <= 1)) uncle("Expint: Bad Arguments");
    if (n == 0) return std::exp(-x) / x;
    const int nm1 = n - 1;
    if (x == 0) return 1.0 / nm1;

    if (x > 1.0) {
        // Continued fraction, even form, by the modified Lentz method.
        double b = x + n;
        double c = huge;
        double d = 1.0 / b;
        double h = d;
        for (int i = 1; i < max_steps; ++i) {
            const double an = -static_cast<double>(i) * (nm1 + i);
            b += 2.0;
            d = 1.0 / (an * d + b);
            c = b + an / c;
            const double factor = c * d;
            h *= factor;
            if (std::fabs(factor - 1.0) < eps) return h * std::exp(-x);
        }
        uncle("Expint: Continued Fraction failed");
    }

    // Power series; the term at i = n - 1 carries the logarithm and digamma.
    double sum = nm1 != 0 ? 1.0 / nm1 : -std::log(x) - euler_gamma;
    double fact = 1.0;
    for (int i = 1; i < max_steps; ++i) {
        fact *= -x / i;
        double term;
        if (i != nm1) {
            term = -fact / (i - nm1);
        } else {
            double psi = -euler_gamma;
            for (int k = 1; k <= nm1; ++k) psi += 1.0 / k;
            term = fact * (-std::log(x) + psi);
        }
        sum += term;
        if (std::fabs(term) < eps * std::fabs(sum)) return sum;
    }
    uncle("Expint: Series failed");
}

double ei(double x) {
    if (!(x > 0)) uncle("Ei: Bad Argument");
    if (x < tiny) return std::log(x) + euler_gamma;

    if (x <= ei_series_limit) {
        // sum of x^k / (k k!)
        double sum = 0.0;
        double fact = 1.0;
        for (int k = 1; k < max_steps; ++k) {
            fact *= x / k;
            const double term = fact / k;
            sum += term;
            if (term < eps * sum) return sum + std::log(x) + euler_gamma;
        }
        uncle("Ei: Series failed");
    }

    // Asymptotic series 1 + sum of k! / x^k. It diverges past k ~ x: once a
    // term is no smaller than the one before, the series is cut and that
    // smallest term taken back out.
    double sum = 0.0;
    double term = 1.0;
    for (int k = 1; k < max_steps; ++k) {
        const double previous = term;
        term *= k / x;
        if (term < eps) return std::exp(x) * (1.0 + sum) / x;
        if (term < previous) {
            sum += term;
        } else {
            sum -= previous;
            return std::exp(x) * (1.0 + sum) / x;
        }
    }
    uncle("Ei: Series diverges");
}

}  // namespace mathfn
