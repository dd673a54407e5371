#include "toolkit/QuadratureRule.h"

#include <cmath>
#include <vector>

#include "runtime/ErrorEntries.h"

namespace {

/// One point of a rule in full barycentric coordinates (the last one is
/// recomputed as 1 minus the others when stored) and its weight.
struct RulePoint {
    double l[4];
    double w;
};

using Points = std::vector<RulePoint>;

/// P_n(z) by the three-term recurrence; `dp` is set to P_n'(z).
double legendre(int n, double z, double& dp) {
    double p0 = 1.0;
    double p1 = z;
    for (int k = 2; k <= n; ++k) {
        const double p2 = ((2.0 * k - 1.0) * z * p1 - (k - 1.0) * p0) / k;
        p0 = p1;
        p1 = p2;
    }
    dp = n * (z * p1 - p0) / (z * z - 1.0);
    return p1;
}

/// n-point Gauss-Legendre rule on [0, 1], nodes ascending, by Newton's
/// iteration on the Legendre polynomial; symmetric nodes are mirrored so the
/// rule is exactly symmetric.
Points gauss_line(int n) {
    const double pi = 3.14159265358979323846;
    std::vector<double> x(n);
    std::vector<double> w(n);
    for (int i = 0; i < (n + 1) / 2; ++i) {
        double z = std::cos(pi * (i + 0.75) / (n + 0.5));  // near the (i+1)-th largest root
        double dp = 0.0;
        for (int it = 0; it < 100; ++it) {
            const double p1 = legendre(n, z, dp);
            const double step = p1 / dp;
            z -= step;
            if (std::fabs(step) < 1e-16) break;
        }
        if (n % 2 == 1 && i == n / 2) z = 0.0;
        // Weight 2 / ((1 - z^2) P'(z)^2), halved for [0, 1]; with z = 0
        // after rounding P' is recomputed at the exact root.
        legendre(n, z, dp);
        const double wt = 1.0 / ((1.0 - z * z) * dp * dp);
        x[n - 1 - i] = 0.5 * (1.0 + z);
        x[i] = 0.5 * (1.0 - z);
        w[i] = w[n - 1 - i] = wt;
    }
    Points out;
    for (int i = 0; i < n; ++i) out.push_back({{x[i], 1.0 - x[i], 0, 0}, w[i]});
    return out;
}

// Triangle orbits.
void tri_centroid(Points& p, double w) {
    p.push_back({{1.0 / 3, 1.0 / 3, 1.0 / 3, 0}, w});
}
/// (a, a, 1 - 2a) and its two rotations.
void tri_s21(Points& p, double a, double w) {
    const double b = 1.0 - 2.0 * a;
    p.push_back({{a, a, b, 0}, w});
    p.push_back({{a, b, a, 0}, w});
    p.push_back({{b, a, a, 0}, w});
}
/// The six permutations of (a, b, 1 - a - b).
void tri_s111(Points& p, double a, double b, double w) {
    const double c = 1.0 - a - b;
    const double v[6][3] = {{a, b, c}, {a, c, b}, {b, a, c}, {b, c, a}, {c, a, b}, {c, b, a}};
    for (const auto& q : v) p.push_back({{q[0], q[1], q[2], 0}, w});
}

// Tetrahedron orbits.
void tet_centroid(Points& p, double w) {
    p.push_back({{0.25, 0.25, 0.25, 0.25}, w});
}
/// The four permutations of (a, b, b, b).
void tet_s31(Points& p, double a, double b, double w) {
    for (int k = 0; k < 4; ++k) {
        RulePoint q{{b, b, b, b}, w};
        q.l[k] = a;
        p.push_back(q);
    }
}
/// The six permutations of (a, a, b, b).
void tet_s22(Points& p, double a, double b, double w) {
    const int pairs[6][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};
    for (const auto& pr : pairs) {
        RulePoint q{{b, b, b, b}, w};
        q.l[pr[0]] = q.l[pr[1]] = a;
        p.push_back(q);
    }
}

/// The points of rule (kind, count), or an empty list for a choice that has
/// no rule.
Points rule_points(int kind, int count) {
    Points p;
    switch (kind) {
        case 1:
            if (count == 2 || count == 3 || count == 4 || count == 5 || count == 7 || count == 9) {
                p = gauss_line(count);
            }
            break;
        case 2:
            if (count == 3) {
                tri_s21(p, 1.0 / 6, 1.0 / 3);
            } else if (count == 4) {
                tri_centroid(p, -27.0 / 48);
                tri_s21(p, 0.2, 25.0 / 48);
            } else if (count == 7) {
                // The closed forms of the degree-5 rule.
                const double r = std::sqrt(15.0);
                tri_centroid(p, 0.225);
                tri_s21(p, (6.0 - r) / 21, (155.0 - r) / 1200);
                tri_s21(p, (6.0 + r) / 21, (155.0 + r) / 1200);
            } else if (count == 13) {
                tri_centroid(p, -0.149570044467682);
                tri_s21(p, 0.260345966079040, 0.175615257433208);
                tri_s21(p, 0.065130102902216, 0.053347235608838);
                tri_s111(p, 0.048690315425316, 0.312865496004874, 0.077113760890257);
            }
            break;
        case 3:
            if (count == 5) {
                tet_centroid(p, -0.8);
                tet_s31(p, 0.5, 1.0 / 6, 0.45);
            } else if (count == 15) {
                tet_centroid(p, 16.0 / 135);
                tet_s31(p, 0.724086765841831, 0.09197107805272303, 0.07193708377901863);
                tet_s31(p, 0.040619116511110234, 0.3197936278296299, 0.06906820722627238);
                tet_s22(p, 0.05635083268962915, 0.4436491673103708, 10.0 / 189);
            }
            break;
        default:
            break;
    }
    return p;
}

}  // namespace

void QuadratureRule::select(int32_t new_kind, int32_t count) {
    if (new_kind < 0 || (new_kind == kind && count == weights.length)) return;
    Points p;
    if (new_kind == 0) {
        p.push_back({{1.0, 0, 0, 0}, 1.0});
    } else {
        p = rule_points(new_kind, count);
        if (p.empty()) Exec_Error("Illegal Quadrature selector");
    }
    const int32_t n = static_cast<int32_t>(p.size());
    kind = new_kind;
    points.resize(n, n);
    weights.resize(n, n);
    for (int32_t i = 1; i <= n; ++i) {
        const RulePoint& q = p[i - 1];
        LocalPoint& lp = points[i];
        lp = LocalPoint{};
        // The last local coordinate completes the others to 1.
        double* c[4] = {&lp.P, &lp.Q, &lp.R, &lp.S};
        double rest = 1.0;
        for (int k = 0; k < new_kind; ++k) {
            *c[k] = q.l[k];
            rest -= q.l[k];
        }
        *c[new_kind] = rest;
        lp.weight = q.w;
        weights[i] = q.w;
    }
}
