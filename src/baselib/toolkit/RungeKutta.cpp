// The Cash-Karp embedded Runge-Kutta pair and its adaptive step control.

#include "toolkit/RungeKutta.h"

#include <algorithm>
#include <cmath>

#include "runtime/RTException.h"
#include "runtime/TraceStack.h"

namespace {

// Nodes and coupling coefficients of the Cash-Karp tableau.
constexpr double a2 = 0.2, a3 = 0.3, a4 = 0.6, a5 = 1.0, a6 = 0.875;
constexpr double b21 = 0.2;
constexpr double b31 = 3.0 / 40.0, b32 = 9.0 / 40.0;
constexpr double b41 = 0.3, b42 = -0.9, b43 = 1.2;
constexpr double b51 = -11.0 / 54.0, b52 = 2.5, b53 = -70.0 / 27.0, b54 = 35.0 / 27.0;
constexpr double b61 = 1631.0 / 55296.0, b62 = 175.0 / 512.0, b63 = 575.0 / 13824.0,
                 b64 = 44275.0 / 110592.0, b65 = 253.0 / 4096.0;
// Fifth-order weights, and their differences to the fourth-order ones.
constexpr double c1 = 37.0 / 378.0, c3 = 250.0 / 621.0, c4 = 125.0 / 594.0, c6 = 512.0 / 1771.0;
constexpr double dc1 = c1 - 2825.0 / 27648.0, dc3 = c3 - 18575.0 / 48384.0,
                 dc4 = c4 - 13525.0 / 55296.0, dc5 = -277.0 / 14336.0, dc6 = c6 - 0.25;

// Step control: safety factor, growth and shrink exponents, and the error
// below which the step grows by the largest factor 5.
constexpr double safety = 0.9;
constexpr double pgrow = -0.2;
constexpr double pshrink = -0.25;
const double errcon = std::pow(5.0 / safety, 1.0 / pgrow);

}  // namespace

double RungeKutta::halt(double /*scaled_error*/) {
    return x2 - x1;
}

void RungeKutta::normalize(DVector& /*yout*/, double /*xnew*/) {}

void RungeKutta::set_dimension(int32_t count) {
    n = count;
    for (DVector* v : {&y, &yout, &yerr, &yscal, &dydx, &ytemp, &k2, &k3, &k4, &k5, &k6}) {
        if (v->length != count) v->resize(count, -1);
    }
}

void RungeKutta::step() {
    for (int i = 1; i <= n; ++i) ytemp[i] = y[i] + b21 * h * dydx[i];
    derivs(ytemp, k2, x + a2 * h);
    for (int i = 1; i <= n; ++i) ytemp[i] = y[i] + h * (b31 * dydx[i] + b32 * k2[i]);
    derivs(ytemp, k3, x + a3 * h);
    for (int i = 1; i <= n; ++i) {
        ytemp[i] = y[i] + h * (b41 * dydx[i] + b42 * k2[i] + b43 * k3[i]);
    }
    derivs(ytemp, k4, x + a4 * h);
    for (int i = 1; i <= n; ++i) {
        ytemp[i] = y[i] + h * (b51 * dydx[i] + b52 * k2[i] + b53 * k3[i] + b54 * k4[i]);
    }
    derivs(ytemp, k5, x + a5 * h);
    for (int i = 1; i <= n; ++i) {
        ytemp[i] =
            y[i] + h * (b61 * dydx[i] + b62 * k2[i] + b63 * k3[i] + b64 * k4[i] + b65 * k5[i]);
    }
    derivs(ytemp, k6, x + a6 * h);
    for (int i = 1; i <= n; ++i) {
        yout[i] = y[i] + h * (c1 * dydx[i] + c3 * k3[i] + c4 * k4[i] + c6 * k6[i]);
        yerr[i] = h * (dc1 * dydx[i] + dc3 * k3[i] + dc4 * k4[i] + dc5 * k5[i] + dc6 * k6[i]);
    }
}

void RungeKutta::stepper() {
    derivs(y, dydx, x);
    double r = 0.0;
    for (;;) {
        // A tolerance that is never met would otherwise shrink the step for
        // ever.
        if (x + h == x) throw RTException("Step size underflow in RungeKutta", stop_exec);
        step();
        double errmax = 0.0;
        // A NaN error is kept, so that a step that cannot be measured is
        // rejected rather than accepted.
        for (int i = 1; i <= n; ++i) {
            const double e = std::fabs(yerr[i] / yscal[i]);
            if (!(e <= errmax)) errmax = e;
        }
        r = errmax / eps;
        if (r <= 1.0) break;
        const double htemp = safety * h * std::pow(r, pshrink);
        // fmax and fmin drop a NaN error, so it shrinks the step tenfold.
        h = h >= 0.0 ? std::fmax(htemp, 0.1 * h) : std::fmin(htemp, 0.1 * h);
    }
    hhalt = halt(r);
    if (hhalt < h) {
        hnext = h;
        x2 = x + hhalt;
    } else {
        hnext = r > errcon ? safety * h * std::pow(r, pgrow) : 5.0 * h;
    }
}

void RungeKutta::integrate(double from, double to, double h1, double tolerance) {
    TRACE("RungeKutta::integrate");
    x1 = from;
    x = from;
    xnew = from;
    x2 = to;
    h = h1;
    hnext = h1;
    eps = tolerance;
    while (xnew < x2) {
        x = xnew;
        y = yout;
        h = std::min(hnext, x2 - xnew);
        stepper();
        xnew = x + h;
        normalize(yout, xnew);
    }
}
