/*
 * Minimises an objective by moving a simplex of n+1 vertices downhill. `run` builds the simplex,
 * evaluates each vertex, then repeats ranking, stopping test and one move of the highest vertex,
 * shrinking the whole simplex when no move helps. Objective calls pass through `evaluate`, which
 * keeps the count the budget is tested against. Vertices and their values are parallel arrays
 * indexed from 1 and must be changed together.
 */
#include "toolkit/Creep.h"

#include <cmath>

namespace {

constexpr double lowest_start = -1e30;

// The moves of the downhill simplex (the coefficients of SimplexOptimizer).
constexpr double reflect = 0.9, reflect_c = 1.9;
// Each pair of coefficients sums to 1, so a move stays on the line through its two points.
// Reflection gives c + 0.9 (c - worst), expansion c + 1.8 (reflected - c), and contraction keeps
// 0.6 of the offset from the centroid c.
constexpr double expand = 1.8, expand_c = -0.8;
constexpr double contract = 0.6, contract_c = 0.4;
constexpr double shrink = 0.5, shrink_c = 0.5;

void combine(DVector& out, int n, double a, const DVector& p, double b, const DVector& q) {
    for (int j = 1; j <= n; ++j) out[j] = a * p[j] + b * q[j];
}

}  // namespace

double Creep::evaluate(const DVector& point) {
    ++evaluations;
    return objective(point);
}

double Creep::run(DVector& x, int max_evaluations, double step, double ftol, double xtol) {
    const int n = x.length;
    const int mpts = n + 1;
    const double xtol2 = xtol * xtol;
    evaluations = 0;
    values.resize(mpts, -1);
    for (DVector* v : {&centroid, &reflection, &expansion, &contraction}) v->resize(n, -1);
    vertices.Resize_rows(mpts, n);
    for (int i = 1; i <= mpts; ++i) {
        for (int j = 1; j <= n; ++j) {
            // Vertex i steps back half a step in coordinate i, and the last vertex steps forward
            // in all of them. For n = 2, x = (1, 1) and step 0.2 the vertices are (0.9, 1), (1,
            // 0.9) and (1.1, 1.1).
            vertices[i][j] = i == mpts ? x[j] + 0.5 * step : (i == j ? x[j] - 0.5 * step : x[j]);
        }
    }
    for (int i = 1; i <= mpts; ++i) values[i] = evaluate(vertices[i]);

    int ihi = 1, ilo = 1;
    double yhi = 0.0, size2 = 0.0;
    for (int pass = 0;; ++pass) {
        // Ranking: ties keep the earlier index.
        ihi = ilo = 1;
        yhi = ylo = values[1];
        // Becomes the second highest value, which decides below whether a reflected point is good
        // enough to keep without contracting. Values 3, 5, 4 end with `yhi` 5 and `ynhi` 4.
        double ynhi = lowest_start;
        for (int i = 2; i <= mpts; ++i) {
            const double y = values[i];
            if (y > yhi) {
                ynhi = yhi;
                ihi = i;
                yhi = y;
            } else {
                if (y > ynhi) ynhi = y;
                if (y < ylo) {
                    ilo = i;
                    ylo = y;
                }
            }
        }
        size2 = 0.0;
        for (int j = 1; j <= n; ++j) {
            const double d = vertices[ihi][j] - vertices[ilo][j];
            size2 += d * d;
        }
        // Written as a negated conjunction so that a NaN spread or size also ends the loop. The
        // budget is tested only between moves, so a pass that shrinks can take the count past
        // `max_evaluations`.
        if (pass > 0 && !(evaluations < max_evaluations && ftol < yhi - ylo && xtol2 < size2)) {
            break;
        }
        for (int j = 1; j <= n; ++j) {
            double sum = 0.0;
            for (int i = 1; i <= mpts; ++i) sum += vertices[i][j];
            // The highest vertex is taken out of the sum, which leaves the mean of the n others.
            centroid[j] = n > 0 ? (sum - vertices[ihi][j]) / n : 0.0;
        }

        combine(reflection, n, reflect_c, centroid, -reflect, vertices[ihi]);
        const double yr = evaluate(reflection);
        if (yr < ylo) {
            combine(expansion, n, expand_c, centroid, expand, reflection);
            const double ye = evaluate(expansion);
            if (ye < ylo) {
                vertices[ihi] = expansion;
                values[ihi] = ye;
            } else {
                vertices[ihi] = reflection;
                values[ihi] = yr;
            }
        } else if (yr < ynhi) {
            vertices[ihi] = reflection;
            values[ihi] = yr;
        } else {
            // The reflected point would still be the highest vertex, but it beats the old one.
            // Taking it first makes the contraction start from the better side, and lowering `yhi`
            // makes the contraction beat the new value.
            if (yr < yhi) {
                vertices[ihi] = reflection;
                values[ihi] = yr;
                yhi = yr;
            }
            combine(contraction, n, contract_c, centroid, contract, vertices[ihi]);
            const double yc = evaluate(contraction);
            if (yc < yhi) {
                vertices[ihi] = contraction;
                values[ihi] = yc;
            } else {
                // Contraction failed, so the other vertices move halfway to the lowest one. That
                // vertex stays put and keeps its value, which costs n evaluations rather than n+1.
                for (int i = 1; i <= mpts; ++i) {
                    if (i == ilo) continue;
                    for (int j = 1; j <= n; ++j) {
                        vertices[i][j] = shrink * vertices[i][j] + shrink_c * vertices[ilo][j];
                    }
                    values[i] = evaluate(vertices[i]);
                }
            }
        }
    }
    // The loop is left only just after a ranking, so `size2`, `ilo`, `yhi` and `ylo` all describe
    // the final simplex.
    size = std::sqrt(size2);
    x = vertices[ilo];
    spread = yhi - ylo;
    return spread;
}
