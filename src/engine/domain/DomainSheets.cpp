// One sheet of an extrusion finished as a 2-D domain: the layer below it and
// the sheet itself copied from the script's domain and analysed, every joint
// and edge midpoint lifted onto the sheet's surface, and the regions that
// follow or are pinched onto the sheet below recorded.
#include <cmath>
#include <cstdio>
#include <vector>

#include "control/PDEData.h"
#include "domain/DomainSpec.h"
#include "expr/Evaluator.h"
#include "runtime/ErrorEntries.h"
#include "runtime/TraceStack.h"

namespace {

/// True when n is in the per-layer list (base region numbers).
bool listed(const std::vector<std::vector<int32_t>>& lists, int32_t layer, int32_t n) {
    if (layer < 1 || static_cast<size_t>(layer) >= lists.size()) return false;
    for (int32_t r : lists[layer]) {
        if (r == n) return true;
    }
    return false;
}

bool has_entries(const std::vector<std::vector<int32_t>>& lists, int32_t layer) {
    return layer >= 1 && static_cast<size_t>(layer) < lists.size() && !lists[layer].empty();
}

}  // namespace

void DomainSpec::domain_surface(int32_t k, Evaluator& evaluator) {
    TRACE("DomainSpec::domain_surface");
    if (k < 1 || k > sheet_domains.count) Exec_Error("domain_surface: no such sheet");
    PDEData* run = problem();
    const bool review = (run && run->domain_review) || debug_flag("DOMAIN");
    char label[64];

    if (k >= 2 && k - 1 <= layer_domains.count) {
        Domain& Y = *layer_domains[k - 1];
        const char* name = k - 1 <= layernames.count ? layernames[k - 1].c_str() : "";
        domain_copy(Y, k - 1, 0);
        if (review) show_dbdomain(Y, "Raw Layer", k - 1, name, true);
        Y.domain_analysis2(evaluator);
        std::snprintf(label, sizeof label, "Layer %d", k - 1);
        Y.periodic_edges(label);
        if (review) show_dbdomain(Y, "Layer", k - 1, name, true);
    }

    Domain& Q = *sheet_domains[k];
    domain_copy(Q, 0, k);
    if (review) show_dbdomain(Q, "Raw Surface", k, Q.surface_name.c_str(), true);
    Q.domain_analysis2(evaluator);
    std::snprintf(label, sizeof label, "Sheet %d", k);
    Q.periodic_edges(label);
    if (review) show_dbdomain(Q, "Surface", k, Q.surface_name.c_str(), true);

    // Joint heights. Above a layer with merged regions a joint on a merged
    // region takes that region's (the lower sheet's) surface.
    const bool merging = k >= 2 && has_entries(merged_regions, k - 1);
    std::vector<DPoint3> sums(static_cast<size_t>(Q.regions.count) + 1, DPoint3{0, 0, 0});
    std::vector<int> counts(static_cast<size_t>(Q.regions.count) + 1, 0);
    DBounds& bounds = tolerance.bounds;
    for (int32_t j = 1; j <= Q.joints.count; ++j) {
        Joint& J = *Q.joints[j];
        if (!J.alive) continue;
        J.defining_region = 0;
        int32_t r = J.regions.length > 0 ? J.regions[1] : 0;
        if (merging) {
            for (int q = 1; q <= J.regions.length; ++q) {
                const int32_t n = J.regions[q];
                if (n >= 1 && n <= Q.regions.count &&
                    listed(merged_regions, k - 1, Q.regions[n]->base))
                    J.defining_region = n;
            }
            if (J.defining_region) r = J.defining_region;
        }
        if (r >= 1 && r <= Q.regions.count) {
            J.position.z = 0.0 - Q.surface_value(r, {J.position.x, J.position.y, 0}, evaluator);
        }
        if (axial) J.own = J.position;
        bounds.add_dpoint3(J.position);
        if (J.defining_region) {
            DPoint3& s = sums[static_cast<size_t>(J.defining_region)];
            s.x += J.position.x;
            s.y += J.position.y;
            ++counts[static_cast<size_t>(J.defining_region)];
        }
    }
    // Each region with attributed joints also widens the bounds by its
    // surface over the joints' mean; the others add nothing.
    for (int32_t r = 1; r <= Q.regions.count; ++r) {
        const int n = counts[static_cast<size_t>(r)];
        if (n == 0) continue;
        const DPoint3 m{sums[static_cast<size_t>(r)].x / n, sums[static_cast<size_t>(r)].y / n, 0};
        bounds.add_dpoint3({m.x, m.y, -Q.surface_value(r, m, evaluator)});
    }

    // Edge midpoints, and the surfaces on the two sides of each edge.
    const double tol = tolerance.fuzz;
    for (int32_t e = 1; e <= Q.edges.count; ++e) {
        Edge& E = *Q.edges[e];
        if (!E.is(edge_alive)) continue;
        DPoint2 m2{0, 0};
        E.point_at(E.length / 2, m2);
        DPoint3 m{m2.x, m2.y, 0};
        const int32_t left = E.left_region, right = E.right_region;
        const bool has_left = left >= 1 && left <= Q.regions.count;
        const bool has_right = right >= 1 && right <= Q.regions.count;
        double hl = 0;
        if (has_left) {
            hl = -Q.surface_value(left, m, evaluator);
            m.z = hl;
            bounds.add_dpoint3(m);
        }
        if (has_right) {
            const double hr = -Q.surface_value(right, {m.x, m.y, 0}, evaluator);
            m.z = hr;
            bounds.add_dpoint3(m);
            if (has_left && std::fabs(hl - hr) > tol) discontinuous(k, {m.x, m.y, hl}, hr);
        }
        E.midpoint = m;
        if (E.shape == edge_arc || E.shape == edge_erc) E.arc.cz = m.z;
    }
    bounds.update();

    // Regions that follow, or are pinched onto, the sheet below.
    Q.sheet_aligned.length = 0;
    Q.sheet_merged.length = 0;
    if (k < 2 || k - 1 > layer_domains.count) return;
    if (!align_mesh && !has_entries(align_regions, k - 1) && !has_entries(merged_regions, k - 1))
        return;
    const Domain& below = *sheet_domains[k - 1];
    const Domain& layer = *layer_domains[k - 1];
    for (int32_t r = 1; r <= Q.regions.count; ++r) {
        const Region& R = *Q.regions[r];
        if (R.kind != includereg) continue;
        if (!match_region(below.regions, R) || !match_region(layer.regions, R)) continue;
        if (align_mesh || listed(align_regions, k - 1, R.base)) Q.sheet_aligned.push(r);
        if (listed(merged_regions, k - 1, R.base)) Q.sheet_merged.push(r);
    }
}
