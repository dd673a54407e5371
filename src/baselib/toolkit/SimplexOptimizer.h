#pragma once
/// Downhill-simplex (Nelder-Mead) minimisation of an objective that costs a
/// whole solve per value: the optimizer hands out one trial point, returns,
/// and takes that point's value at the next call (reverse communication).
/// The run control owns one per job thread and drives it one stage at a time.

#include <cstdint>

#include "containers/DVector.h"
#include "containers/DVector2.h"
#include "containers/LVector.h"

/// The simplex lives in scaled units (a real value divided by its scale); the
/// trial point `x` is in real units. The run control fills `ids`,
/// `start_values`, `scales`, `lower`, `upper` and `bounded` before `start`.
class SimplexOptimizer {
public:
    // Move coefficients of x_h (reflection, contraction), x_r (expansion) and
    // x (shrink), then the matching coefficients of the centroid (of x_l for
    // the shrink).
    double reflect = 0.9;
    double contract = 0.6;
    double expand = 1.8;
    double shrink = 0.5;
    double reflect_c = 1.9;
    double contract_c = 0.4;
    double expand_c = -0.8;
    double shrink_c = 0.5;
    /// Highest, lowest and second-highest vertex at the latest ranking.
    int32_t ihi = 0;
    int32_t ilo = 0;
    int32_t inhi = 0;
    int32_t n = 0;     ///< Variables.
    int32_t mpts = 0;  ///< Vertices: n + 1.
    int32_t started = 0;
    /// Next vertex to evaluate while vertices are evaluated; counts down.
    int32_t pending = 0;
    /// Vertex not evaluated again: the lowest after a shrink; 0 at the start.
    int32_t skip = 0;
    int32_t repeats = 0;  ///< Consecutive trial points equal to the one before.
    /// Squared distance of the highest from the lowest vertex at the latest ranking.
    double size2 = 0.0;
    double offset = 0.5;  ///< Half-width of the first simplex in scaled units.
    double ftol = 0.0;    ///< Tolerance on the spread of the values.
    double xtol2 = 0.0;   ///< Square of the tolerance on the simplex size.
    double yhi = 0.0;
    double ylo = 0.0;
    /// Values at the reflection, expansion and contraction points.
    double yr = 0.0;
    double ye = 0.0;
    double yc = 0.0;
    double ynhi = 0.0;   ///< Second-highest value; -1e30 at the start of every ranking.
    int32_t active = 0;  ///< An optimisation is under way.
    /// 1 evaluate vertices, 2 reflect, 3 expand, 4 contract.
    int32_t state = 0;
    DVector values;  ///< Value of each vertex, 1..mpts.
    DVector centroid;
    DVector reflection;
    DVector expansion;
    DVector contraction;
    DVector previous;   ///< The last trial point handed out, real units.
    DVector2 vertices;  ///< Row k is vertex k, scaled.
    LVector ids;        ///< Parameter numbers being optimised, n entries.
    DVector x;          ///< The trial point, real units.
    DVector start_values;
    DVector scales;
    /// Bounds of the bounded variables, by variable number.
    DVector lower;
    DVector upper;
    LVector bounded;  ///< Numbers of the variables that have bounds.

    SimplexOptimizer() = default;
    SimplexOptimizer(const SimplexOptimizer&) = delete;
    SimplexOptimizer& operator=(const SimplexOptimizer&) = delete;

    /// Back to idle: not active, not started, every vector empty, counters 0.
    void reset();
    /// Builds the first simplex around `start_values` / `scales` and starts
    /// by evaluating its vertices, vertex mpts first.
    void start(double f_tolerance, double x_tolerance);
    /// Ranks the vertices and writes the next point to evaluate into `x`.
    void trial_point();
    /// Takes the objective value of the point last handed out.
    void next(double f);

private:
    /// Sets ihi, ilo, inhi, yhi, ylo, ynhi, size2 and the centroid.
    void rank();
    /// out := a·p + b·q element by element.
    void combine(DVector& out, double a, const DVector& p, double b, const DVector& q) const;
    /// x := scales × the scaled point.
    void to_real(const DVector& scaled);
    /// Vertex `k` := the point, with value f.
    void replace(int k, const DVector& point, double f);
};
