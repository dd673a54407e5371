#pragma once
/// Scalar special functions of the script language and of the engine, in
/// double precision. Every function is free-standing, keeps no state and is
/// reentrant. Argument and convergence failures go through `uncle`, which
/// logs "UNCLE: <text>" and throws an `RTException` of category 1.
///
/// Accuracy is that of the approximation each routine uses: the error
/// function and the Bessel functions of order 0 and 1 are polynomial or
/// rational fits (about 1e-7 and 1e-8), the gamma and exponential-integral
/// series and fractions stop at 1e-9 relative.

#include <cstdint>

namespace mathfn {

/// The single-precision limits of the continued fractions, widened to double:
/// 1e-37f is 9.99999991e-38, 1e37f is 9.99999993e36.
inline constexpr double tiny = static_cast<double>(1e-37f);
inline constexpr double huge = static_cast<double>(1e37f);
/// Euler's constant to the ten digits the series use.
inline constexpr double euler_gamma = 0.5772156649;

// ---- Elementary functions ----

/// Complementary error function by the five-term rational fit with
/// t = 1 / (1 + 0.3275911 x) (|error| <= 1.5e-7). 0 at and beyond 10 and for
/// a value that is not a number; 2 - erfc(|x|) for negative x.
double erfc(double x);
/// 0.5 erfc(x) by the same fit with its coefficients rounded to fewer digits;
/// the fit is taken as 0 for |x| > 10.
double half_erfc(double x);
/// atan2(y, x) moved into [0, 2 pi).
double atan2pi(double y, double x);
/// Direction in [0, 2 pi) of the vector from (x1, y1) to (x2, y2).
double direction_angle(double x1, double y1, double x2, double y2);
/// Cube root of a >= 0 by Newton's method from the start value b >= 0
/// (callers pass sqrt(a)); stops when a step is at most 1e-9 of the value.
/// A start of 0 (or a = 0) gives 0.
double cube_root(double a, double b);

// ---- Gamma family ----

/// ln Gamma(x) for x > 0 by Lanczos's six-term approximation (|error| < 2e-10).
double gammln(double x);
/// Gamma(x) = exp(gammln(x)), x > 0.
double gamma(double x);
/// P(a, x) by its power series; gln is ln Gamma(a). "Gammap: X < 0" for
/// negative x, "Gammap: Iteration failure" when 100 terms do not converge.
double gamma_series(double a, double x, double gln);
/// Q(a, x) by its continued fraction (modified Lentz); gln is ln Gamma(a).
/// Gives its value after 101 steps even when not converged.
double gamma_fraction(double a, double x, double gln);
/// Regularised lower incomplete gamma P(a, x); x >= 0, a > 0.
double gammp(double a, double x);
/// As `gammp` with ln Gamma(a) supplied by the caller.
double gammp1(double a, double x, double gln);
/// Regularised upper incomplete gamma Q(a, x) = 1 - P(a, x); x >= 0, a > 0.
double gammq(double a, double x);
/// As `gammq` with ln Gamma(a) supplied by the caller.
double gammq1(double a, double x, double gln);
/// Upper incomplete gamma Gamma(a, x) = Gamma(a) Q(a, x).
double incomplete_gamma(double a, double x);

// ---- Exponential integrals ----

/// E_n(x) = integral from 1 to infinity of exp(-x t) / t^n dt, x >= 0
/// (x > 0 for n <= 1); "Expint: Bad Arguments" otherwise.
double expint(uint16_t n, double x);
/// Ei(x) = principal value of the integral of exp(t) / t from -infinity to
/// x, for x > 0; "Ei: Bad Argument" otherwise.
double ei(double x);

// ---- Bessel functions of integer order ----

double bessj0(double x);
double bessj1(double x);
/// Y0 and Y1 for x > 0.
double bessy0(double x);
double bessy1(double x);
double bessi0(double x);
double bessi1(double x);
/// K0 and K1 for x > 0.
double bessk0(double x);
double bessk1(double x);
/// J_n(x): upward recurrence where |x| > n, Miller's downward recurrence
/// otherwise. 0 for n < 0, and for x = 0 when n >= 1.
double bessj(int n, double x);
/// Y_n(x) by upward recurrence; 0 for n < 0 or x = 0.
double bessy(int n, double x);
/// I_n(x) by downward recurrence normalised with I0; 0 for n < 0, and for
/// x = 0 when n >= 2.
double bessi(int n, double x);
/// K_n(x) by upward recurrence; 0 for n < 0 or x = 0.
double bessk(int n, double x);

}  // namespace mathfn
