// Nodes along the vertical edges of a layer: each edge's spacing profile
// from its end nodes and mesh controls, graded against the neighbouring
// edges of the layer until it settles, then nodes placed along it.
#include <algorithm>
#include <cmath>

#include "control/PDEData.h"
#include "domain/DomainSpec.h"
#include "expr/Evaluator.h"
#include "mesh/CompMesh.h"
#include "mesh/Locator.h"
#include "mesh/MeshEntities.h"
#include "runtime/TraceStack.h"

namespace {

double dist3(const DPoint3& a, const DPoint3& b) {
    return std::hypot(a.x - b.x, a.y - b.y, a.z - b.z);
}

/// The scale of the first node of joint j of the mesh; 0 when it has none.
double joint_scale(const CompMesh& V, int32_t j) {
    // Zero stands for "no scale known"; vedge_scale replaces it with its own upper limit.
    if (j < 1 || j > V.jnodelist.count || V.jnodelist[j].length < 1) return 0;
    const int32_t n = V.jnodelist[j][1];
    return V.usenodescale && n <= V.nodescale.length ? V.nodescale[n] : 0;
}

/// E's profile value at arc length t, linear between its samples.
double profile_at(const Edge& E, double t) {
    const int n = E.fdist.length;
    // An edge without samples answers with a huge spacing, which cannot win a minimum.
    if (n < 1) return 1e37;
    // Outside the sampled range the nearest end value holds. Between samples at 0 and 2 with
    // scales 1 and 3, t = 0.5 gives 1.5.
    if (t <= E.fdist[1]) return E.fscale[1];
    for (int i = 2; i <= n; ++i) {
        if (t <= E.fdist[i]) {
            const double w = E.fdist[i] - E.fdist[i - 1];
            // Two samples at the same distance would divide by zero; the later one is taken
            // instead.
            const double a = w > 0 ? (t - E.fdist[i - 1]) / w : 1;
            return E.fscale[i - 1] + a * (E.fscale[i] - E.fscale[i - 1]);
        }
    }
    return E.fscale[n];
}

bool periodic_partners(const Domain& T, int32_t a, int32_t b) {
    // Tested both ways, so a caller need not know which of the two edges is the image.
    return T.edges[a]->pimage == b || T.edges[b]->pimage == a;
}

}  // namespace

// Samples the wanted spacing along edge v. Each sample is the least of the overall limit, the
// growth from either end and the edge's spacing controls. It must run before mix_vedge_scale and
// grid_vedge, which work on these samples.
void DomainSpec::vedge_scale(CompMesh& V, int32_t v, Evaluator& evaluator, double largest) {
    TRACE("DomainSpec::vedge_scale");
    Domain& T = *volume_domain;
    Edge& E = *T.edges[v];
    const double len = E.length;
    if (len <= 0) return;
    PDEData* run = problem();
    const double g = run ? run->GROW2D : 0;
    double sa = joint_scale(V, E.j1), sb = joint_scale(V, E.j2);
    if (sa <= 0) sa = largest;
    if (sb <= 0) sb = largest;
    const double smallest = std::min(sa, sb);
    // At least 32 samples, and more when the finest end spacing needs them: length 10 with spacing
    // 0.25 gives 41. The minimum also keeps n - 1 above zero.
    const int n = std::max(32, smallest > 0 ? static_cast<int>(len / smallest) + 1 : 32);
    // The three lists run in parallel, one entry for each sample, and are emptied together so that
    // a repeated call starts afresh.
    E.fscale.length = 0;
    E.fdist.length = 0;
    E.fpoint.length = 0;
    for (int i = 1; i <= n; ++i) {
        const double t = (i - 1) * len / (n - 1);
        DPoint3 p{};
        E.point_at3(t, p);
        // Spacing may grow by g per unit length from each end. With length 4, ends 0.5 and 1, g =
        // 0.5 and limit 2, the sample at t = 1 is min(2, 1, 2.5) = 1.
        double s = std::min({largest, sa + t * g, sb + (len - t) * g});
        for (int q = 1; run && q <= E.spaces.length; ++q) {
            const int32_t c = E.spaces[q];
            if (c < 1 || c >= static_cast<int32_t>(run->spacing_list.size())) continue;
            const PDEData::SpacingRecord& control = run->spacing_list[c];
            double value = control.value;
            // A nonzero constant takes precedence; the expression is evaluated at the sample point
            // only when the constant is 0.
            if (value == 0 && control.tree) {
                evaluator.locator->x = p.x;
                evaluator.locator->y = p.y;
                evaluator.locator->z = p.z;
                value = evaluator.eval_root(control.tree);
            }
            // A result of 0 means that the control sets no limit here.
            if (value != 0) s = std::min(s, value);
        }
        E.fdist.push(t);
        E.fpoint.push(p);
        E.fscale.push(s);
    }
}

// Lowers edge v's profile to suit its neighbours and returns the largest drop divided by the
// edge's length, which the caller uses to decide on another sweep. Neighbouring profiles are read
// but not changed.
double DomainSpec::mix_vedge_scale(CompMesh& V, int32_t v) {
    TRACE("DomainSpec::mix_vedge_scale");
    (void)V;
    Domain& T = *volume_domain;
    Edge& A = *T.edges[v];
    const int n = A.fscale.length;
    if (n < 1 || A.length <= 0) return 0;
    PDEData* run = problem();
    const double g = run ? run->GROW2D : 0;
    // Limits how far the interior may coarsen beyond the ends: end scales 0.2 and 0.4 with factor
    // 1.25 give 0.5. It is taken before any lowering, so it stays fixed during the call.
    const double cap = std::max(A.fscale[1], A.fscale[n]) * (run ? run->SIDEFACTOR : 1.25);
    const int32_t L = A.layer;
    double change = 0;
    auto lower = [&](int i, double s) {
        // Values can only go down, which is what lets the repeated sweeps settle.
        if (s < A.fscale[i]) {
            change = std::max(change, (A.fscale[i] - s) / A.length);
            A.fscale[i] = s;
        }
    };
    for (int32_t e = 1; e <= T.edges.count; ++e) {
        if (e == v) continue;
        const Edge& B = *T.edges[e];
        if (!B.is(edge_alive) || B.fscale.length < 1) continue;
        // Neighbours are the vertical edges of the same layer and the edges of the sheets below
        // and above it.
        const bool vertical = B.shape == edge_vline && B.layer == L;
        const bool bounding = B.shape != edge_vline && (B.sheet == L || B.sheet == L + 1);
        if (!vertical && !bounding) continue;
        // Periodic partners are compared at equal arc length with no allowance for distance, so
        // both tend to the same profile and so to the same node count, which grid_layer requires.
        if (periodic_partners(T, v, e)) {
            for (int i = 1; i <= n; ++i) lower(i, profile_at(B, A.fdist[i]));
            continue;
        }
        if (!A.is(edge_alive)) continue;
        for (int i = 1; i <= n; ++i) {
            // A neighbour's spacing may grow by g per unit distance: scale 0.1 at distance 2 with
            // g = 0.5 allows 1.1 here, unless the cap is lower.
            double s = A.fscale[i];
            for (int j = 1; j <= B.fscale.length && j <= B.fpoint.length; ++j)
                s = std::min(s, std::min(B.fscale[j] + dist3(A.fpoint[i], B.fpoint[j]) * g, cap));
            lower(i, s);
        }
    }
    return change;
}

// Places the inner nodes of edge v by adding up length divided by spacing along the profile and
// cutting that sum into equal parts, so nodes crowd where the spacing is small.
void DomainSpec::grid_vedge(CompMesh& V, int32_t v) {
    TRACE("DomainSpec::grid_vedge");
    Domain& T = *volume_domain;
    Edge& E = *T.edges[v];
    const int n = E.fdist.length;
    if (E.length <= 0 || n < 2) return;
    std::vector<double> sumn(static_cast<size_t>(n) + 1, 0.0);
    for (int i = 2; i <= n; ++i) {
        const double mean = 0.5 * (E.fscale[i] + E.fscale[i - 1]);
        // sumn[i] is the number of cells wanted between the start and sample i. A mean spacing of
        // zero adds nothing, which avoids a division by zero.
        sumn[i] = sumn[i - 1] + (mean > 0 ? (E.fdist[i] - E.fdist[i - 1]) / mean : 0);
    }
    // Rounded to the nearest whole number, at least 1. Length 1 with spacing 0.3 wants 3.33 cells
    // and gets 3, each then about 0.333 long.
    int N = static_cast<int>(sumn[n] + 0.5);
    if (N < 1) N = 1;
    std::vector<double> dist(static_cast<size_t>(N) + 2), scal(static_cast<size_t>(N) + 2);
    // Not reset inside the loop: the targets increase with j, so the search continues from the
    // interval found last.
    int i = 2;
    for (int j = 0; j <= N; ++j) {
        const double target = j * sumn[n] / N;
        while (i < n && sumn[i] < target) ++i;
        const double w = sumn[i] - sumn[i - 1];
        // The clamp keeps rounding error from moving a node outside its sample interval.
        const double a = w > 0 ? std::clamp((target - sumn[i - 1]) / w, 0.0, 1.0) : 1.0;
        dist[j + 1] = E.fdist[i - 1] + a * (E.fdist[i] - E.fdist[i - 1]);
        scal[j + 1] = E.fscale[i - 1] + a * (E.fscale[i] - E.fscale[i - 1]);
    }
    // No spacing wider than the gaps the node sits between.
    const int m = N + 1;
    std::vector<double> capped(scal);
    capped[1] = std::min(scal[1], dist[2] - dist[1]);
    for (int j = 2; j < m; ++j) capped[j] = std::min(scal[j], 0.5 * (dist[j + 1] - dist[j - 1]));
    capped[m] = std::min(scal[m], dist[m] - dist[m - 1]);
    if (v > V.enodelist.count) V.enodelist.Resize_rows(v, 0);
    LVector& list = V.enodelist[v];
    // Entries 1 and N + 1 are the two ends, which belong to the joints, so only those between get
    // new nodes. With N = 1 none are added.
    for (int j = 2; j <= N; ++j) {
        DPoint3 p{};
        E.point_at3(dist[j], p);
        const int node = V.new_node(p, v);
        V.nodekind[node] = static_cast<uint8_t>(EntityKind::Edge);
        V.nbdid[node] = v;
        if (V.usenodescale) V.nodescale[node] = capped[j];
        list.push(node);
    }
    V.order_bnodes(v, list);
}
