/*
 * Runs a downhill simplex as a state machine around an objective evaluated elsewhere. After
 * `start`, the caller alternates `trial_point`, which ranks the vertices and writes `x`, with
 * `next`, which files the value and picks the following state. A reflection leads to an expansion
 * when it beats the lowest value and to a contraction when it is no better than the second
 * highest; a failed contraction shrinks the simplex and has its vertices evaluated again. The
 * tolerances are only stored here; these methods test neither.
 */
#include "toolkit/SimplexOptimizer.h"

#include <algorithm>

namespace {

/// Below any objective value, so the first vertex above it is second highest.
constexpr double lowest_start = -1e30;

void size_to(DVector& v, int length) {
    v.resize(length, -1);
    v.fill(0.0);
}

}  // namespace

void SimplexOptimizer::reset() {
    active = 0;
    started = 0;
    ihi = ilo = inhi = 0;
    n = mpts = 0;
    pending = skip = repeats = state = 0;
    size2 = ftol = xtol2 = 0.0;
    yhi = ylo = yr = ye = yc = ynhi = 0.0;
    for (DVector* v : {&values, &centroid, &reflection, &expansion, &contraction, &previous, &x,
                       &start_values, &scales, &lower, &upper}) {
        v->release();
    }
    ids.release();
    bounded.release();
    vertices.Release(1);
}

void SimplexOptimizer::start(double f_tolerance, double x_tolerance) {
    ftol = f_tolerance;
    xtol2 = x_tolerance * x_tolerance;
    started = 1;
    n = ids.length;
    mpts = n + 1;
    size_to(values, mpts);
    for (DVector* v : {&centroid, &reflection, &expansion, &contraction, &x}) size_to(*v, n);
    // Emptied so that its length differs from that of x and the first reflection cannot count as a
    // repeat.
    previous.resize(0, -1);
    vertices.Resize_rows(mpts, n);
    DVector& last = vertices[mpts];
    for (int j = 1; j <= n; ++j) {
        const double scale = j <= scales.length ? scales[j] : 1.0;
        last[j] = (j <= start_values.length ? start_values[j] : 0.0) / scale;
    }
    // Vertex i steps down in coordinate i from the running last vertex, which
    // then steps up in that coordinate: the simplex spans every direction.
    for (int i = 1; i <= n; ++i) {
        // With n = 2, offset 0.5 and a start at the origin, the vertices become (-0.5, 0), (0.5,
        // -0.5) and (0.5, 0.5).
        vertices[i] = last;
        vertices[i][i] -= offset;
        last[i] += offset;
    }
    repeats = 0;
    state = 1;
    pending = mpts;
    skip = 0;
    active = 1;
}

void SimplexOptimizer::rank() {
    ihi = ilo = inhi = 1;
    yhi = ylo = values[1];
    ynhi = lowest_start;
    for (int i = 2; i <= mpts; ++i) {
        const double y = values[i];
        if (y > yhi) {
            // The former highest becomes second highest: values 3, 5, 4 give ihi = 2 and inhi = 1,
            // then inhi = 3.
            inhi = ihi;
            ynhi = yhi;
            ihi = i;
            yhi = y;
        } else {
            if (y > ynhi) {
                inhi = i;
                ynhi = y;
            }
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
    for (int j = 1; j <= n; ++j) {
        double sum = 0.0;
        for (int i = 1; i <= mpts; ++i) sum += vertices[i][j];
        // Mean of the vertices without the highest one, hence the division by n and not mpts.
        centroid[j] = (sum - vertices[ihi][j]) / n;
    }
}

void SimplexOptimizer::combine(DVector& out, double a, const DVector& p, double b,
                               const DVector& q) const {
    for (int j = 1; j <= n; ++j) out[j] = a * p[j] + b * q[j];
}

void SimplexOptimizer::to_real(const DVector& scaled) {
    for (int j = 1; j <= n; ++j) x[j] = (j <= scales.length ? scales[j] : 1.0) * scaled[j];
}

void SimplexOptimizer::replace(int k, const DVector& point, double f) {
    vertices[k] = point;
    values[k] = f;
}

void SimplexOptimizer::trial_point() {
    if (mpts < 1) return;
    rank();
    if (state == 1 && pending > 0) {
        // Vertices are evaluated as they stand: never clamped, never repeats.
        to_real(vertices[pending]);
        return;
    }
    // Each default coefficient pair sums to 1, so the points stay on the line through the centroid
    // and the highest vertex. With centroid 0 and highest -1 in one variable, reflection gives
    // 0.9, expansion 1.62 and contraction -0.6.
    switch (state) {
        case 3:
            combine(expansion, expand_c, centroid, expand, reflection);
            to_real(expansion);
            break;
        case 4:
            combine(contraction, contract_c, centroid, contract, vertices[ihi]);
            to_real(contraction);
            break;
        default:
            combine(reflection, reflect_c, centroid, -reflect, vertices[ihi]);
            to_real(reflection);
            break;
    }
    // Only x is clamped; the scaled point stays as computed. The upper bound is applied last and
    // wins if the two cross.
    for (int k = 1; k <= bounded.length; ++k) {
        const int j = bounded[k];
        if (j < 1 || j > n) continue;
        if (j <= lower.length) x[j] = std::max(x[j], lower[j]);
        if (j <= upper.length) x[j] = std::min(x[j], upper[j]);
    }
    if (previous.length == x.length) {
        bool same = true;
        for (int j = 1; j <= n && same; ++j) same = previous[j] == x[j];
        repeats = same ? repeats + 1 : 0;
    }
    previous = x;
}

void SimplexOptimizer::next(double f) {
    switch (state) {
        case 1:
            if (pending < 1) {
                state = 2;
                break;
            }
            values[pending] = f;
            --pending;
            // The skip is tested only after an evaluation: a lowest vertex
            // that is vertex mpts has been evaluated again already.
            if (skip > 0 && pending == skip) --pending;
            if (pending <= 0) {
                pending = 0;
                state = 2;
            }
            break;
        case 2:
            yr = f;
            if (f < ylo) {
                state = 3;
            } else if (f < ynhi) {
                replace(ihi, reflection, f);
            } else {
                // The contraction can then start from the reflected side when the reflection
                // lowered the highest value.
                if (f < yhi) replace(ihi, reflection, f);
                state = 4;
            }
            break;
        case 3:
            ye = f;
            // The test is against ylo, not yr: with ylo = 5, yr = 3 and ye = 4 the expansion is
            // taken.
            if (f < ylo) {
                replace(ihi, expansion, f);
            } else {
                replace(ihi, reflection, yr);
            }
            state = 2;
            break;
        case 4:
            yc = f;
            if (f < yhi) {
                replace(ihi, contraction, f);
                state = 2;
            } else {
                const DVector& low = vertices[ilo];
                for (int i = 1; i <= mpts; ++i) {
                    if (i == ilo) continue;
                    for (int j = 1; j <= n; ++j) {
                        vertices[i][j] = shrink * vertices[i][j] + shrink_c * low[j];
                    }
                }
                pending = mpts;
                // The lowest vertex did not move, so its value still holds. With mpts = 3 and ilo
                // = 2, vertices 3 and 1 are evaluated and 2 is passed over.
                skip = ilo;
                state = 1;
            }
            break;
        default:
            break;
    }
}
