// Bend adaptation of an aligned stack: the mesh of sheet 1, which every
// sheet follows, is refined where a layer bends strongly for its thickness,
// its spacing graded again, and the other sheets take its boundary nodes.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "control/PDEData.h"
#include "domain/DomainSpec.h"
#include "mesh/CompMesh.h"
#include "mesh/MeshEntities.h"
#include "meshgen/CoreRefine.h"
#include "meshgen/MeshGeneration.h"
#include "meshgen/SheetBasics.h"
#include "runtime/ErrorEntries.h"
#include "runtime/ThreadContext.h"
#include "runtime/TraceStack.h"

using sheet_basics::distance;
using sheet_basics::live_cell;
using sheet_basics::live_node;

// Cells of sheet 1 that bend too far for a neighbouring layer are refined first. If any were, the
// node spacing is then lowered, graded and enforced by further splits. Last, each other sheet that
// has a mesh gets sheet 1's boundary nodes at the same x and y. Both splitting loops test the node
// count before each cell and stop once it reaches twice the starting count N0. Without a mesh for
// sheet 1 nothing is done.
void DomainSpec::broken_sheets(Evaluator& evaluator) {
    TRACE("DomainSpec::broken_sheets");
    CompMesh* mesh = sheet_mesh(1);
    if (!mesh) return;
    CompMesh& M = *mesh;
    PDEData* run = problem();
    const int32_t S = sheet_domains.count;
    const int N0 = M.nnodes;
    const double bend = run ? run->BEND_FRACTION : 0.25;
    const Domain& D1 = *sheet_domains[1];

    // Height of sheet k's surface at p for region r of sheet 1.
    auto height = [&](int32_t k, int32_t r, const DPoint3& p) {
        const Domain& D = *sheet_domains[k];
        // Region numbers belong to one sheet's domain, so a region of sheet 1 has to be matched to
        // its counterpart before sheet k's surface can be evaluated.
        const int32_t rk =
            k == 1 || r < 1 || r > D1.regions.count ? r : match_region(D.regions, *D1.regions[r]);
        // Surface values are negated heights; turning the sign here lets the code below treat
        // larger as higher.
        return -D.surface_value(rk, {p.x, p.y, 0}, evaluator);
    };

    bool any = false;
    for (bool split = true; split && M.nnodes < 2 * N0;) {
        split = false;
        // The cell count is fixed for the pass, so cells appended by a refinement are measured in
        // the next pass, which runs because split was set.
        const int cells = M.ncells;
        std::vector<double> zc(static_cast<size_t>(S) + 1), zs(static_cast<size_t>(S) + 1);
        for (int c = 1; c <= cells && M.nnodes < 2 * N0; ++c) {
            if (!live_cell(M, c)) continue;
            const int32_t r = M.cellreg[c];
            const DPoint3 a = M.pos[M.nodix(c, 1)], b = M.pos[M.nodix(c, 2)],
                          e = M.pos[M.nodix(c, 3)];
            const DPoint3 centroid{(a.x + b.x + e.x) / 3, (a.y + b.y + e.y) / 3, 0};
            for (int32_t k = 1; k <= S; ++k) {
                // The mean of the three corner heights is the height of the flat triangle at its
                // centroid; zs holds the true surface height there, so their difference is the
                // bulge the flat triangle misses.
                zc[static_cast<size_t>(k)] =
                    (height(k, r, a) + height(k, r, b) + height(k, r, e)) / 3;
                zs[static_cast<size_t>(k)] = height(k, r, centroid);
            }
            double measure = 0;
            for (int32_t k = 2; k <= S; ++k) {
                // The layer's thickness is taken from the flat lower triangle to the true upper
                // surface. A thickness that is zero, negative or not a number is skipped, which
                // also protects the divisions below.
                const double t = zs[static_cast<size_t>(k)] - zc[static_cast<size_t>(k - 1)];
                if (!(t > 0)) continue;
                // Only a bulge into the layer counts: the lower surface rising above its triangle
                // or, in the next step, the upper one sagging below its own. With zc 0 and zs 0.3
                // below and zs 1 above, the measure is 0.3 / 1 = 0.3, which exceeds a bend limit
                // of 0.25 and refines the cell.
                measure = std::max(
                    measure, (zs[static_cast<size_t>(k - 1)] - zc[static_cast<size_t>(k - 1)]) / t);
                measure = std::max(measure,
                                   (zc[static_cast<size_t>(k)] - zs[static_cast<size_t>(k)]) / t);
            }
            if (measure > bend && CoreRefine::refine_cell2(M, c, false) > 0) split = any = true;
        }
    }

    if (any && M.usenodescale) {
        LVector nabors;
        for (int n = 1; n <= M.nnodes; ++n) {
            if (!live_node(M, n)) continue;
            M.node_nabors(nabors, n);
            double sum = 0;
            for (int q = 1; q <= nabors.length; ++q) {
                const double d = distance(M.pos[n], M.pos[nabors[q]]);
                sum += d * d;
            }
            // The spacing drops to the root-mean-square distance to the neighbours but never
            // rises: neighbours at 3 and 4 give sqrt(25 / 2), about 3.54. A node without
            // neighbours keeps its value.
            if (nabors.length > 0)
                M.nodescale[n] = std::min(M.nodescale[n], std::sqrt(sum / nabors.length));
        }
        const double grow = run ? run->GROW2D : 0;
        // Grading lets a node's spacing exceed a neighbour's by at most grow times their distance:
        // a neighbour of spacing 1 at distance 2 with grow 0.5 allows 2. Values are updated in
        // place, so later nodes of a sweep already see them. The sweeps end when the
        // root-mean-square relative change is 0.01 or less, or after 100.
        for (int sweep = 0; sweep < 100; ++sweep) {
            double change = 0;
            int count = 0;
            for (int n = 1; n <= M.nnodes; ++n) {
                if (!live_node(M, n)) continue;
                M.node_nabors(nabors, n);
                const double before = M.nodescale[n];
                double s = before;
                for (int q = 1; q <= nabors.length; ++q) {
                    const int m = nabors[q];
                    s = std::min(s, M.nodescale[m] + grow * distance(M.pos[n], M.pos[m]));
                }
                M.nodescale[n] = s;
                if (before > 0) {
                    const double rel = (before - s) / before;
                    change += rel * rel;
                }
                ++count;
            }
            if (count == 0 || std::sqrt(change / count) <= 0.01) break;
        }
        for (bool split = true; split && M.nnodes < 2 * N0;) {
            split = false;
            const int cells = M.ncells;
            for (int c = 1; c <= cells && M.nnodes < 2 * N0; ++c) {
                if (!live_cell(M, c)) continue;
                bool long_side = false;
                for (int i = 1; i <= 3 && !long_side; ++i) {
                    const int u = M.nodix(c, i), v = M.nodix(c, i % 3 + 1);
                    // A side is too long above 1.5 times the mean spacing of its ends; spacings 1
                    // and 3 allow a length of 3.
                    long_side = distance(M.pos[u], M.pos[v]) >
                                1.5 * 0.5 * (M.nodescale[u] + M.nodescale[v]);
                }
                if (long_side && CoreRefine::split_cell(M, c) > 0) split = true;
            }
        }
    }

    // The other sheets take sheet 1's boundary nodes at their own heights.
    M.build_enodelist();
    // This needs the edge node lists just rebuilt from the refined mesh, since the positions and
    // the number of nodes per edge are read from them.
    for (int32_t k = 2; k <= S; ++k) {
        CompMesh* other = sheet_mesh(k);
        if (!other) continue;
        CompMesh& K = *other;
        const Domain& Dk = *sheet_domains[k];
        for (int32_t e = 1; e <= D1.edges.count && e <= M.enodelist.count; ++e) {
            const LVector& list1 = M.enodelist[e];
            if (list1.length < 2) continue;
            const int32_t ek = match_edge(Dk.edges, Dk.joints, *D1.edges[e], D1.joints);
            if (!ek) continue;
            const Edge& Ek = *Dk.edges[ek];
            // The surface is evaluated from the region on the edge's left, or from the right one
            // when there is none on the left.
            const int32_t r = Ek.left_region ? Ek.left_region : Ek.right_region;
            if (K.enodelist.count < ek) K.enodelist.Resize_rows(Dk.edges.count, 0);
            LVector& list2 = K.enodelist[ek];
            // The old list is emptied and refilled in sheet 1's order, so that entry q of both
            // lists is the same point in x and y.
            list2.length = 0;
            const double box = 1e-6 * distance(M.pos[list1[1]], M.pos[list1[list1.length]]);
            for (int q = 1; q <= list1.length; ++q) {
                const DPoint3 p = M.pos[list1[q]];
                const DPoint3 at{p.x, p.y, -Dk.surface_value(r, {p.x, p.y, 0}, evaluator)};
                const int v = K.make_node(at, 0, box);
                const bool end = q == 1 || q == list1.length;
                K.nodekind[v] = static_cast<uint8_t>(end ? EntityKind::Joint : EntityKind::Edge);
                // The first and last nodes belong to the edge's joints j1 and j2, the ones between
                // to the edge itself; this relies on both edges running the same way.
                K.nbdid[v] = end ? (q == 1 ? Ek.j1 : Ek.j2) : ek;
                if (K.usenodescale && M.usenodescale) K.nodescale[v] = M.nodescale[list1[q]];
                list2.push(v);
            }
        }
    }

    if ((run && run->domain_review) || debug_flag("DOMAIN")) {
        if (ThreadContext* ctx = current_context(); ctx && ctx->out)
            std::fprintf(ctx->out, "BROKEN_SHEETS Domainonly=%d db=%d\n",
                         run ? run->domain_review : 0, debug_flag("DOMAIN"));
        if (MeshStatusViews* views = mesh_status_views())
            views->status_mesh(M, 3, "Bend-Adapted Mesh");
        if (run) run->pause_quit("Bend-Adapted Mesh");
    }
}
