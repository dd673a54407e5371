// Bessel functions of integer order of the `mathfn` group.
//
// J0, J1, Y0 and Y1 are rational fits below 8 and the Hankel asymptotic form
// with fitted modulus and phase corrections above (about 1e-8); I0, I1, K0
// and K1 are the polynomial fits of the handbook tables (about 2e-7 on
// exp(-x) sqrt(x) I and exp(x) sqrt(x) K).
// Higher orders come from the three-term recurrences, upward where it is
// stable (J for |x| > n, Y, K) and downward from a high start otherwise.

#include <cmath>
#include <cstddef>

#include "toolkit/mathfn.h"

namespace mathfn {

namespace {

/// c[0] + y (c[1] + y (c[2] + ...)), coefficients in ascending powers.
template <std::size_t N>
double polynomial(const double (&c)[N], double y) {
    double sum = c[N - 1];
    for (std::size_t k = N - 1; k-- > 0;) sum = c[k] + y * sum;
    return sum;
}

/// 2 / pi, and the phase shifts pi / 4 and 3 pi / 4, to the digits of the fits.
constexpr double two_over_pi = 0.636619772;
constexpr double quarter_pi = 0.785398164;
constexpr double three_quarter_pi = 2.356194491;

// Order 0 and 1 below 8: numerator and denominator in y = x^2.
constexpr double j0_num[] = {57568490574.0, -13362590354.0, 651619640.7,
                             -11214424.18,  77392.33017,    -184.9052456};
constexpr double j0_den[] = {57568490411.0, 1029532985.0, 9494680.718,
                             59272.64853,   267.8532712,  1.0};
constexpr double y0_num[] = {-2957821389.0, 7062834065.0, -512359803.6,
                             10879881.29,   -86327.92757, 228.4622733};
constexpr double y0_den[] = {40076544269.0, 745249964.8, 7189466.438,
                             47447.26470,   226.1030244, 1.0};
constexpr double j1_num[] = {72362614232.0, -7895059235.0, 242396853.1,
                             -2972611.439,  15704.48260,   -30.16036606};
constexpr double j1_den[] = {144725228442.0, 2300535178.0, 18583304.74,
                             99447.43394,    376.9991397,  1.0};
constexpr double y1_num[] = {-0.4900604943e13, 0.1275274390e13, -0.5153438139e11,
                             0.7349264551e9,   -0.4237922726e7, 0.8511937935e4};
constexpr double y1_den[] = {0.2499580570e14,
                             0.4244419664e12,
                             0.3733650367e10,
                             0.2245904002e8,
                             0.1020426050e6,
                             0.3549632885e3,
                             1.0};

// Order 0 and 1 above 8: modulus factors P and Q in y = (8/x)^2. The last
// coefficient of Q differs between J0 and Y0 (9.34935e-8 and 9.34945e-8):
// each function keeps its own published value.
constexpr double p0_asym[] = {1.0, -0.1098628627e-2, 0.2734510407e-4, -0.2073370639e-5,
                              0.2093887211e-6};
constexpr double q0_asym_j[] = {-0.1562499995e-1, 0.1430488765e-3, -0.6911147651e-5,
                                0.7621095161e-6, -0.934935152e-7};
constexpr double q0_asym_y[] = {-0.1562499995e-1, 0.1430488765e-3, -0.6911147651e-5,
                                0.7621095161e-6, -0.934945152e-7};
constexpr double p1_asym[] = {1.0, 0.183105e-2, -0.3516396496e-4, 0.2457520174e-5, -0.240337019e-6};
constexpr double q1_asym[] = {0.04687499995, -0.2002690873e-3, 0.8449199096e-5, -0.88228987e-6,
                              0.105787412e-6};

// Modified functions: I in (x/3.75)^2 below 3.75 and in 3.75/x above;
// K in x^2/4 up to 2 and in 2/x above.
constexpr double i0_small[] = {1.0,       3.5156229,   3.0899424, 1.2067492,
                               0.2659732, 0.360768e-1, 0.45813e-2};
constexpr double i0_large[] = {0.39894228,   0.1328592e-1,  0.225319e-2,
                               -0.157565e-2, 0.916281e-2,   -0.2057706e-1,
                               0.2635537e-1, -0.1647633e-1, 0.392377e-2};
constexpr double i1_small[] = {0.5,          0.87890594,  0.51498869, 0.15084934,
                               0.2658733e-1, 0.301532e-2, 0.32411e-3};
constexpr double i1_large[] = {0.39894228,    -0.3988024e-1, -0.362018e-2,
                               0.163801e-2,   -0.1031555e-1, 0.2282967e-1,
                               -0.2895312e-1, 0.1787654e-1,  -0.420059e-2};
constexpr double k0_small[] = {-0.57721566, 0.42278420, 0.23069756, 0.3488590e-1,
                               0.262698e-2, 0.10750e-3, 0.74e-5};
constexpr double k0_large[] = {1.25331414,  -0.7832358e-1, 0.2189568e-1, -0.1062446e-1,
                               0.587872e-2, -0.251540e-2,  0.53208e-3};
constexpr double k1_small[] = {1.0,           0.15443144,   -0.67278579, -0.18156897,
                               -0.1919402e-1, -0.110404e-2, -0.4686e-4};
constexpr double k1_large[] = {1.25331414,   0.23498619,  -0.3655620e-1, 0.1504268e-1,
                               -0.780353e-2, 0.325614e-2, -0.68245e-3};

/// Miller's start lies about sqrt(40 n) orders above n; values are rescaled
/// by 1e-10 whenever one passes 1e10 so the recurrence cannot overflow.
constexpr double start_depth = 40.0;
constexpr double big = 1e10;
constexpr double big_inverse = 1e-10;

/// The Hankel form sqrt(2/(pi x)) (P cos(x - phase) - z Q sin(x - phase)) of
/// J, and with sin/cos exchanged of Y, for x >= 8.
double hankel_j(double ax, double phase, const double (&p)[5], const double (&q)[5]) {
    const double z = 8.0 / ax;
    const double y = z * z;
    const double w = ax - phase;
    return std::sqrt(two_over_pi / ax) *
           (std::cos(w) * polynomial(p, y) - z * std::sin(w) * polynomial(q, y));
}
double hankel_y(double x, double phase, const double (&p)[5], const double (&q)[5]) {
    const double z = 8.0 / x;
    const double y = z * z;
    const double w = x - phase;
    return std::sqrt(two_over_pi / x) *
           (std::sin(w) * polynomial(p, y) + z * std::cos(w) * polynomial(q, y));
}

/// The sign that I_n and J_n take for negative x: they are odd for odd n.
double order_sign(int n, double x) {
    return (x < 0 && (n & 1)) ? -1.0 : 1.0;
}

}  // namespace

double bessj0(double x) {
    const double ax = std::fabs(x);
    if (ax < 8.0) {
        const double y = x * x;
        return polynomial(j0_num, y) / polynomial(j0_den, y);
    }
    return hankel_j(ax, quarter_pi, p0_asym, q0_asym_j);
}

double bessj1(double x) {
    const double ax = std::fabs(x);
    if (ax < 8.0) {
        const double y = x * x;
        return x * polynomial(j1_num, y) / polynomial(j1_den, y);
    }
    const double value = hankel_j(ax, three_quarter_pi, p1_asym, q1_asym);
    return x < 0 ? -value : value;
}

double bessy0(double x) {
    if (x < 8.0) {
        const double y = x * x;
        return polynomial(y0_num, y) / polynomial(y0_den, y) +
               two_over_pi * bessj0(x) * std::log(x);
    }
    return hankel_y(x, quarter_pi, p0_asym, q0_asym_y);
}

double bessy1(double x) {
    if (x < 8.0) {
        const double y = x * x;
        return x * polynomial(y1_num, y) / polynomial(y1_den, y) +
               two_over_pi * (bessj1(x) * std::log(x) - 1.0 / x);
    }
    return hankel_y(x, three_quarter_pi, p1_asym, q1_asym);
}

double bessi0(double x) {
    const double ax = std::fabs(x);
    if (ax < 3.75) {
        const double t = x / 3.75;
        return polynomial(i0_small, t * t);
    }
    return std::exp(ax) / std::sqrt(ax) * polynomial(i0_large, 3.75 / ax);
}

double bessi1(double x) {
    const double ax = std::fabs(x);
    double value;
    if (ax < 3.75) {
        const double t = x / 3.75;
        value = ax * polynomial(i1_small, t * t);
    } else {
        value = std::exp(ax) / std::sqrt(ax) * polynomial(i1_large, 3.75 / ax);
    }
    return x < 0 ? -value : value;
}

double bessk0(double x) {
    if (x <= 2.0) {
        return -std::log(x / 2.0) * bessi0(x) + polynomial(k0_small, x * x / 4.0);
    }
    return std::exp(-x) / std::sqrt(x) * polynomial(k0_large, 2.0 / x);
}

double bessk1(double x) {
    if (x <= 2.0) {
        return std::log(x / 2.0) * bessi1(x) + polynomial(k1_small, x * x / 4.0) / x;
    }
    return std::exp(-x) / std::sqrt(x) * polynomial(k1_large, 2.0 / x);
}

double bessj(int n, double x) {
    if (n < 0) return 0.0;
    if (n == 0) return bessj0(x);
    if (n == 1) return bessj1(x);
    const double ax = std::fabs(x);
    if (ax == 0.0) return 0.0;
    const double two_over_x = 2.0 / ax;

    double value;
    if (ax > n) {
        // J_{k+1} = (2k/x) J_k - J_{k-1} is stable while k < x.
        double lower = bessj0(ax);
        double current = bessj1(ax);
        for (int k = 1; k < n; ++k) {
            const double upper = k * two_over_x * current - lower;
            lower = current;
            current = upper;
        }
        value = current;
    } else {
        // Downward from an even order m with J_{m+1} = 0, J_m = 1; the
        // unknown scale follows from J_0 + 2 (J_2 + J_4 + ...) = 1.
        const int m = 2 * ((n + static_cast<int>(std::sqrt(start_depth * n))) / 2);
        double upper = 0.0;
        double current = 1.0;  // J_m, an even order
        double even_sum = 1.0;
        value = 0.0;
        for (int k = m; k > 0; --k) {
            const double lower = k * two_over_x * current - upper;
            upper = current;
            current = lower;  // J_{k-1}
            if (std::fabs(current) > big) {
                current *= big_inverse;
                upper *= big_inverse;
                value *= big_inverse;
                even_sum *= big_inverse;
            }
            if (k - 1 == n) value = current;
            if (k - 1 > 0 && ((k - 1) & 1) == 0) even_sum += current;
        }
        value /= 2.0 * even_sum + current;
    }
    return order_sign(n, x) * value;
}

double bessy(int n, double x) {
    if (n < 0 || x == 0.0) return 0.0;
    if (n == 0) return bessy0(x);
    if (n == 1) return bessy1(x);
    const double two_over_x = 2.0 / x;
    double lower = bessy0(x);
    double current = bessy1(x);
    for (int k = 1; k < n; ++k) {
        const double upper = k * two_over_x * current - lower;
        lower = current;
        current = upper;
    }
    return current;
}

double bessi(int n, double x) {
    if (n < 0) return 0.0;
    if (n == 0) return bessi0(x);
    if (n == 1) return bessi1(x);
    if (x == 0.0) return 0.0;
    const double ax = std::fabs(x);
    const double two_over_x = 2.0 / ax;
    // I_{k-1} = (2k/x) I_k + I_{k+1} downward from I_{m+1} = 0, I_m = 1,
    // scaled afterwards by the known I_0.
    const int m = 2 * (n + static_cast<int>(std::sqrt(start_depth * n)));
    double upper = 0.0;
    double current = 1.0;
    double value = 0.0;
    for (int k = m; k > 0; --k) {
        const double lower = upper + k * two_over_x * current;
        upper = current;
        current = lower;  // I_{k-1}
        if (std::fabs(current) > big) {
            current *= big_inverse;
            upper *= big_inverse;
            value *= big_inverse;
        }
        if (k - 1 == n) value = current;
    }
    return order_sign(n, x) * value * bessi0(ax) / current;
}

double bessk(int n, double x) {
    if (n < 0 || x == 0.0) return 0.0;
    if (n == 0) return bessk0(x);
    if (n == 1) return bessk1(x);
    const double two_over_x = 2.0 / x;
    double lower = bessk0(x);
    double current = bessk1(x);
    for (int k = 1; k < n; ++k) {
        const double upper = k * two_over_x * current + lower;
        lower = current;
        current = upper;
    }
    return current;
}

}  // namespace mathfn
