#pragma once
/// Adaptive integration of a system of ordinary differential equations by the
/// embedded Runge-Kutta pair of Cash and Karp: a fifth-order step with a
/// fourth-order error estimate, the step shrunk until the scaled error meets
/// the tolerance and grown after an accepted step.

#include <cstdint>

#include "containers/DVector.h"

/// The integrator's state and work vectors (all of length n, indexed from 1).
/// A derived class supplies the derivatives and may watch each accepted step
/// (`halt`, which can end the integration early) and adjust each new state
/// (`normalize`).
class RungeKutta {
public:
    int32_t n = 0;       ///< Number of equations.
    double x1 = 0.0;     ///< Start of the integration.
    double x = 0.0;      ///< Start of the current step.
    double xnew = 0.0;   ///< End of the current step.
    double x2 = 0.0;     ///< End of the integration.
    double h = 0.0;      ///< The current step.
    double hnext = 0.0;  ///< The step proposed for the next step.
    double hhalt = 0.0;  ///< The last distance `halt` returned.
    double eps = 0.0;    ///< Error tolerance on the scaled error.
    DVector y;           ///< State at the start of the step.
    DVector yout;        ///< State after the step; the initial state before the first.
    DVector yerr;        ///< Error estimate of the step.
    DVector yscal;       ///< Error scale per component.
    DVector dydx;        ///< Derivatives at the start of the step.
    DVector ytemp, k2, k3, k4, k5, k6;  ///< Stage state and stage derivatives.

    RungeKutta() = default;
    RungeKutta(const RungeKutta&) = delete;
    RungeKutta& operator=(const RungeKutta&) = delete;
    virtual ~RungeKutta() = default;

    /// dydx := the derivatives at (x, y).
    virtual void derivs(const DVector& y, DVector& dydx, double x) = 0;
    /// Called after every accepted step with its scaled error (error / eps); a
    /// distance below the step just taken ends the integration that far past
    /// the step's start. The base never stops: x2 - x1.
    virtual double halt(double scaled_error);
    /// Called after every step with the new state, which it may change. The
    /// base does nothing.
    virtual void normalize(DVector& yout, double xnew);

    /// Stores n and makes every work vector n long (one already n long is not
    /// touched).
    void set_dimension(int32_t n);
    /// Integrates from x1 to x2 from the state in `yout` with first step h1 and
    /// tolerance eps; the final state is left in `yout`. A step that no longer
    /// moves x raises "Step size underflow in RungeKutta" (category 1).
    void integrate(double x1, double x2, double h1, double eps);
    /// One accepted step from (x, y) with error control: h becomes the step
    /// taken, hnext the proposal for the next one.
    void stepper();
    /// One Cash-Karp step of size h from (x, y) with its derivatives in dydx:
    /// yout := the fifth-order result, yerr := its difference to the
    /// fourth-order one.
    void step();
};
