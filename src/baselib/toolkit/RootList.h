#pragma once
/// The real roots of linear, quadratic and cubic polynomials that lie in the
/// unit parameter interval, widened by two margins: where a cubic curve
/// segment crosses a line.

#include "containers/DVector.h"

/// Collected roots, in the order found; neither sorted nor freed of repeats
/// (a double root is found twice). A root r is kept only when
/// -lo < r < 1 + hi, strictly.
class RootList {
public:
    DVector roots;  ///< Owned.
    double lo = 0;  ///< Lower margin.
    double hi = 0;  ///< Upper margin.

    /// Roots of a t^2 + b t + c. A leading coefficient below 1e-6 of b is
    /// treated as 0 (linear).
    void add_quadratic_roots(double a, double b, double c);
    /// Roots of a t^3 + b t^2 + c t + d by Cardano's method. A leading
    /// coefficient below 1e-6 of b or of c is treated as 0 (quadratic).
    void add_cubic_roots(double a, double b, double c, double d);

private:
    void add_if_admissible(double r);
};
