#pragma once
/// Downhill-simplex (Nelder-Mead) minimisation of an objective that can be
/// evaluated on the spot: the same moves and coefficients as
/// `SimplexOptimizer`, driven to the end in one call.

#include <cstdint>

#include "containers/DVector.h"
#include "containers/DVector2.h"

/// Derive and give the objective; `run` minimises it.
class Creep {
public:
    int32_t evaluations = 0;  ///< Calls of the objective in the latest run.
    double size = 0.0;        ///< Final distance of the highest from the lowest vertex.
    double spread = 0.0;      ///< Final highest minus lowest value.
    double ylo = 0.0;         ///< Final lowest value.
    DVector values;           ///< Value of each vertex, 1..n+1.
    DVector centroid;
    DVector reflection;
    DVector expansion;
    DVector contraction;
    DVector2 vertices;  ///< Row k is vertex k.

    Creep() = default;
    Creep(const Creep&) = delete;
    Creep& operator=(const Creep&) = delete;
    virtual ~Creep() = default;

    /// The value to minimise at x (entries 1..n).
    virtual double objective(const DVector& x) = 0;

    /// Minimises from x, the first simplex stepping `step` about it in each
    /// coordinate; stops once `max_evaluations` values are taken, the spread
    /// of the values is at most `ftol`, or the simplex is no wider than
    /// `xtol`, but always makes one move. x receives the lowest vertex; the
    /// final spread is returned.
    double run(DVector& x, int max_evaluations, double step, double ftol, double xtol);

private:
    double evaluate(const DVector& point);
};
