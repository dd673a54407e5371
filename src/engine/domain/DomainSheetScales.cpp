// What the sheets of an extrusion must agree on before they are meshed:
// which regions face included volume and which mesh controls act on them,
// how the edge spacings grade through the stack, and which edges and
// regions follow the sheet below.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "control/PDEData.h"
#include "domain/DomainSpec.h"
#include "runtime/TraceStack.h"

namespace {

// Prepares the sheets of an extrusion for meshing by collecting mesh controls, grading edge
// spacings between neighbouring sheets and tying edges to the sheet below. surface_density marks
// sheet regions void unless they border included volume, and gathers the controls for the rest.
// mix_edge_scale limits how fast spacing may grow from one sheet to the next, using the samples
// already stored on the edges. surface_domain drops unused edges and joints, then looks for
// partners in the sheet below. Sheets, regions and edges are numbered from 1, and lookups outside
// a table give null.
template <typename T>
const T* entry(const std::vector<std::vector<T>>& table, int32_t i, int32_t e) {
    if (i < 1 || static_cast<size_t>(i) >= table.size()) return nullptr;
    const std::vector<T>& r = table[static_cast<size_t>(i)];
    return e >= 1 && static_cast<size_t>(e) < r.size() ? &r[static_cast<size_t>(e)] : nullptr;
}

// A null list adds nothing. Numbers of 0 or less are skipped, and a control already present is not
// added twice.
void add_spaces(NVector& spaces, const std::vector<int32_t>* list) {
    if (!list) return;
    for (int32_t q : *list) {
        if (q > 0) spaces.push_unique(q);
    }
}

double distance(const DPoint3& a, const DPoint3& b) {
    return std::hypot(a.x - b.x, a.y - b.y, a.z - b.z);
}

}  // namespace

// Returns how many regions of sheet k border included volume. A result of 0 also covers a bad
// sheet number or an empty sheet, and in those cases no edge controls are collected.
int32_t DomainSpec::surface_density(int32_t k) {
    TRACE("DomainSpec::surface_density");
    if (k < 1 || k > sheet_domains.count) return 0;
    Domain& D = *sheet_domains[k];
    D.tolerance = tolerance;
    if (D.regions.count == 0) return 0;
    const Domain* T = volume_domain;
    const int32_t S = sheet_domains.count;
    int32_t counted = 0;
    for (int32_t r = 1; r <= D.regions.count; ++r) {
        Region& R = *D.regions[r];
        if (global_spacing > 0) R.spaces.push_unique(global_spacing);
        const int32_t f = sheetfacemap.at(k, r);
        // Without a matching volume face the region has nothing to bound, so it is made void.
        if (!f || !T) {
            R.kind = voidreg;
            continue;
        }
        const Face& F = *T->faces[f];
        R.spaces.merge(F.fspaces);
        bool faces_volume = false;
        // A face can border a volume region on either side. One included side is enough to keep
        // the sheet region, and controls from both are merged if both are included.
        for (int32_t side : {F.lreg, F.rreg}) {
            if (side < 1 || side > T->regions.count) continue;
            const Region& V = *T->regions[side];
            if (V.kind != includereg) continue;
            R.spaces.merge(V.spaces);
            faces_volume = true;
        }
        if (!faces_volume) {
            R.kind = voidreg;
            continue;
        }
        ++counted;
    }
    if (counted == 0) return 0;
    for (int32_t e = 1; e <= D.edges.count; ++e) {
        Edge& E = *D.edges[e];
        // The spacing tables are indexed by base number. An edge that absorbed repeats can carry
        // several, so the controls of each are gathered.
        for (int q = 1; q <= E.base.length; ++q) {
            const int32_t b = E.base[q];
            add_spaces(E.spaces, entry(sheetedgespaces, k, b));
            // Sheet k touches layer k above and layer k-1 below. In a stack of three sheets, sheet
            // 2 takes from layers 1 and 2, sheet 1 from layer 1 and sheet 3 from layer 2.
            if (k < S) add_spaces(E.spaces, entry(layeredgespaces, k, b));
            if (k > 1) add_spaces(E.spaces, entry(layeredgespaces, k - 1, b));
        }
        const int32_t n = sheetedgemap.at(k, e);
        // The gathered controls are passed on to the matching volume edge, so that the volume and
        // the sheet follow the same ones.
        if (n && T && n <= T->edges.count) T->edges[n]->spaces.merge(E.spaces);
    }
    return counted;
}

// Lowers A's spacing where B nearby is finer and leaves B as it is, so callers run it both ways.
// With g = 0.5, a sample of B with spacing 0.1 at distance 2 limits A to 1.1. Spacing is never
// raised here, and edges without samples are left alone.
void DomainSpec::infer_edge_scale(Edge& A, Edge& B, double g) {
    const int m = std::min(A.fscale.length, A.fpoint.length);
    const int n = std::min(B.fscale.length, B.fpoint.length);
    if (m < 1 || n < 1) return;
    const bool same_base = A.base.length >= 1 && B.base.length >= 1 && A.base[1] == B.base[1];
    for (int i = 1; i <= m; ++i) {
        const DPoint3& p = A.fpoint[i];
        double s = A.fscale[i];
        for (int j = 1; j <= n; ++j) s = std::min(s, distance(p, B.fpoint[j]) * g + B.fscale[j]);
        if (same_base) {
            // Between B's samples too: its nearest point and spacing there.
            DPoint3 c{0, 0, 0};
            const double d = B.feature_at({p.x, p.y}, c);
            s = std::min(s, distance(p, c) * g + d);
        }
        A.fscale[i] = s;
    }
}

// Works on the pair of sheets k and k+1, so the last sheet has no call of its own.
void DomainSpec::mix_edge_scale(int32_t k) {
    TRACE("DomainSpec::mix_edge_scale");
    if (k < 1 || k + 1 > sheet_domains.count) return;
    Domain& D1 = *sheet_domains[k];
    Domain& D2 = *sheet_domains[k + 1];
    PDEData* run = problem();
    const double g = run ? run->GROW2D : 0;
    for (int32_t a = 1; a <= D1.edges.count; ++a) {
        Edge& A = *D1.edges[a];
        if (!A.is(edge_alive)) continue;
        for (int32_t b = 1; b <= D2.edges.count; ++b) {
            Edge& B = *D2.edges[b];
            if (B.is(edge_alive)) {
                infer_edge_scale(A, B, g);
                infer_edge_scale(B, A, g);
            }
            if (B.unified == a) {
                // With g at 0 the distance no longer counts. Going by the samples alone, A = {1,
                // 3} and B = {2, 4} become A = {1, 2} and then B = {1, 1}.
                infer_edge_scale(A, B, 0);
                infer_edge_scale(B, A, 0);
            }
        }
    }
    if (run) run->service();
}

// The layer shown is k - 1, the one between this sheet and the sheet below. The edge is shown by
// its last base number if it has one, otherwise by its index in the sheet.
void DomainSpec::cannot_align(int32_t k, int32_t e) {
    const Domain& D = *sheet_domains[k];
    const Edge& E = *D.edges[e];
    const DPoint3& a = D.joints[E.j1]->position;
    const DPoint3& b = D.joints[E.j2]->position;
    char text[300];
    std::snprintf(text, sizeof text,
                  "Can't Align Edge %d in Layer %d\n(%g,%g) to (%g,%g)\nClick 'Domain' to examine "
                  "boundaries.",
                  E.base.length ? E.base[E.base.length] : e, k - 1, a.x, a.y, b.x, b.y);
    show_sheets(a);
    if (PDEData* run = problem()) run->pause_quit(text);
}

// Edges and joints that fail test_reglist are switched off first, so that the matching below works
// on live edges only.
void DomainSpec::surface_domain(int32_t k) {
    TRACE("DomainSpec::surface_domain");
    if (k < 1 || k > sheet_domains.count) return;
    Domain& D = *sheet_domains[k];
    D.tolerance = tolerance;
    for (int32_t e = 1; e <= D.edges.count; ++e) {
        Edge& E = *D.edges[e];
        if (E.is(edge_alive) && !test_reglist(D, E.regions, "Edge", e, E.where))
            E.flags &= ~edge_alive;
    }
    for (int32_t j = 1; j <= D.joints.count; ++j) {
        Joint& J = *D.joints[j];
        if (J.alive && !test_reglist(D, J.regions, "Joint", j, J.where)) J.alive = 0;
    }
    // The first sheet has nothing below it to align with.
    if (k < 2) return;
    const Domain& B = *sheet_domains[k - 1];
    for (int32_t e = 1; e <= D.edges.count; ++e) {
        Edge& E = *D.edges[e];
        if (!E.is(edge_alive)) continue;
        // 1 aligned, 2 merged (pinched onto the sheet below).
        auto qualifies = [&D](int32_t r) {
            if (r < 1 || r > D.regions.count) return 0;
            // Merged is tested before aligned, so a region in both lists counts as merged.
            if (D.sheet_merged.find(r) > 0) return 2;
            return D.sheet_aligned.find(r) > 0 ? 1 : 0;
        };
        const int left = qualifies(E.left_region), right = qualifies(E.right_region);
        if (!left && !right) continue;
        const int32_t m = match_edge(B.edges, B.joints, E, D.joints);
        if (!m) {
            cannot_align(k, e);
            continue;
        }
        E.unified = m;
        // The right region decides when it qualifies, and the left one is looked at only
        // otherwise. With left = 2 and right = 0 the left region is recorded.
        E.merged_region =
            right ? (right == 2 ? E.right_region : 0) : (left == 2 ? E.left_region : 0);
        for (auto [r, q] : {std::pair{E.left_region, left}, {E.right_region, right}}) {
            // A nonzero q also proves that the region number is in range, because qualifies
            // returns 0 for any other.
            if (q) D.regions[r]->partner = match_region(B.regions, *D.regions[r]);
        }
    }
    // With align_mesh set, a live edge left without a partner is reported, whichever regions it
    // borders.
    if (!align_mesh) return;
    for (int32_t e = 1; e <= D.edges.count; ++e) {
        const Edge& E = *D.edges[e];
        if (E.is(edge_alive) && !E.unified) cannot_align(k, e);
    }
}
