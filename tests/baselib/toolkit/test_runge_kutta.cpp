// The Cash-Karp integrator: the order of the pair, the adaptive integration
// against an exact solution, the step control on an error-free problem and
// the guard against a tolerance that is never met.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "ContainerTesting.h"
#include "runtime/RTException.h"
#include "toolkit/RungeKutta.h"

namespace {

/// y' = y, one equation: y = e^x from y(0) = 1.
class Exponential : public RungeKutta {
public:
    Exponential() {
        set_dimension(1);
        yscal[1] = 1.0;
    }
    void derivs(const DVector& s, DVector& d, double) override { d[1] = s[1]; }
};

/// The error at x = 1 of fixed steps h from y(0) = 1, and of the first step's
/// estimate.
struct FixedSteps {
    double global_error, first_estimate;
};

FixedSteps fixed_steps(double step) {
    Exponential rk;
    rk.y[1] = 1.0;
    rk.x = 0.0;
    rk.h = step;
    const int count = static_cast<int>(std::lround(1.0 / step));
    double first = 0.0;
    for (int k = 0; k < count; ++k) {
        rk.derivs(rk.y, rk.dydx, rk.x);
        rk.step();
        if (k == 0) first = std::fabs(rk.yerr[1]);
        rk.y[1] = rk.yout[1];
        rk.x += step;
    }
    return {std::fabs(rk.y[1] - std::exp(1.0)), first};
}

TEST(RungeKutta, TheFifthOrderStepAndItsEstimateFall32FoldPerHalving) {
    std::vector<FixedSteps> runs;
    for (double step : {0.1, 0.05, 0.025, 0.0125}) runs.push_back(fixed_steps(step));
    for (size_t k = 1; k < runs.size(); ++k) {
        // The global error of a fifth-order method falls as h^5; so does the
        // local error of the embedded fourth-order result, which the
        // estimate measures.
        const double order = std::log2(runs[k - 1].global_error / runs[k].global_error);
        EXPECT_GT(order, 4.8) << k;
        EXPECT_LT(order, 5.2) << k;
        const double estimate = std::log2(runs[k - 1].first_estimate / runs[k].first_estimate);
        EXPECT_GT(estimate, 4.8) << k;
        EXPECT_LT(estimate, 5.2) << k;
    }
}

TEST(RungeKutta, AdaptiveIntegrationMeetsTheTolerance) {
    Exponential rk;
    rk.yout[1] = 1.0;
    rk.integrate(0.0, 1.0, 0.1, 1e-8);
    // Each step's error is held below 1e-8 (scale 1); the few steps to x = 1
    // and their growth by e keep the sum well below 1e-7.
    EXPECT_NEAR(rk.yout[1], std::exp(1.0), 1e-7);
    EXPECT_EQ(rk.xnew, 1.0);
}

/// Three equations with the constant derivative 1; records every step.
class Constant : public RungeKutta {
public:
    int calls = 0;
    struct Step {
        double h, hnext, increase[3];
    };
    std::vector<Step> steps;

    Constant() {
        set_dimension(3);
        for (int i = 1; i <= 3; ++i) yscal[i] = 1.0;
    }
    void derivs(const DVector&, DVector& d, double) override {
        ++calls;
        for (int i = 1; i <= 3; ++i) d[i] = 1.0;
    }
    void normalize(DVector& out, double) override {
        steps.push_back({h, hnext, {out[1] - y[1], out[2] - y[2], out[3] - y[3]}});
    }
};

TEST(RungeKutta, AnErrorFreeProblemAcceptsEveryStepAndGrowsItFivefold) {
    Constant rk;
    for (int i = 1; i <= 3; ++i) rk.yout[i] = 0.5 * i;
    rk.integrate(0.0, 10.0, 0.01, 1e-6);
    ASSERT_GE(rk.steps.size(), 3u);
    // One derivative at the start of each step and five stages: no step was
    // taken twice.
    EXPECT_EQ(rk.calls, 6 * static_cast<int>(rk.steps.size()));
    double h = 0.01;
    double x = 0.0;
    for (size_t k = 0; k < rk.steps.size(); ++k) {
        const Constant::Step& s = rk.steps[k];
        // The proposal, cut short only by the end of the interval.
        EXPECT_EQ(s.h, std::min(h, 10.0 - x)) << k;
        // y + h up to the rounding of the weights' sum (a few ulps of y).
        for (double d : s.increase) EXPECT_NEAR(d, s.h, 1e-14) << k;
        EXPECT_EQ(s.hnext, 5.0 * s.h) << k;
        h = s.hnext;
        x += s.h;
    }
    EXPECT_NEAR(rk.yout[1], 10.5, 1e-13);
}

/// One equation whose error cannot be measured against its scale.
class Hopeless : public RungeKutta {
public:
    double slope;
    double scale;
    Hopeless(double derivative, double error_scale) : slope(derivative), scale(error_scale) {
        set_dimension(1);
        yscal[1] = scale;
    }
    void derivs(const DVector& s, DVector& d, double) override { d[1] = slope * s[1] * s[1]; }
};

TEST(RungeKutta, AToleranceNeverMetEndsInAnErrorInsteadOfAHang) {
    struct Case {
        const char* name;
        double slope, scale;
    };
    // A zero error scale makes every error infinite; a NaN derivative makes
    // it NaN. Both shrink the step until it no longer moves x.
    const Case cases[] = {{"zero scale", 1.0, 0.0}, {"NaN derivative", NAN, 1.0}};
    for (const Case& c : cases) {
        Hopeless rk(c.slope, c.scale);
        rk.yout[1] = 1.0;
        int category = 0;
        EXPECT_EQ(error_of([&] { rk.integrate(0.0, 1.0, 0.1, 1e-6); }, &category),
                  "Step size underflow in RungeKutta")
            << c.name;
        EXPECT_EQ(category, 1) << c.name;
    }
}

}  // namespace
