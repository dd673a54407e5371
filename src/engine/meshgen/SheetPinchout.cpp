// A layer region whose bottom and top coincide everywhere (a pinch-out) is
// not filled: its upper sheet mesh becomes a node-by-node copy of the lower
// one there, and the upper sheet face is merged into the lower face.
#include <cmath>
#include <cstdio>
#include <vector>

#include "control/PDEData.h"
#include "domain/DomainSpec.h"
#include "mesh/CompMesh.h"
#include "mesh/MeshEntities.h"
#include "meshgen/SheetBasics.h"
#include "runtime/ThreadContext.h"
#include "runtime/TraceStack.h"
#include "expr/BCSetList.h"

using sheet_basics::distance;
using sheet_basics::live_cell;
using sheet_basics::live_node;

namespace {

// Gives 0 when the mesh keeps no spacing or its list does not reach node n, so callers need no
// test of their own.
double scale_of(const CompMesh& M, int n) {
    return M.usenodescale && n <= M.nodescale.length ? M.nodescale[n] : 0;
}

/// The region's nodes and cells in one sheet mesh, in mesh order.
struct RegionPart {
    // Position in these lists is what pairs the two sheets: entry i of the lower part is the
    // partner of entry i of the upper part.
    std::vector<int> boundary, interior, cells;
};

// Interior nodes are picked by their region id, edge nodes by the regions on either side of the
// edge, and joint nodes by the joint's region list. Boundary nodes are therefore also shared with
// adjoining regions.
RegionPart region_part(const CompMesh& M, const Domain& D, int32_t r) {
    RegionPart part;
    for (int n = 1; n <= M.nnodes; ++n) {
        if (!live_node(M, n)) continue;
        const int32_t id = M.nbdid[n];
        switch (static_cast<EntityKind>(M.nodekind[n])) {
            case EntityKind::Interior:
                if (id == r) part.interior.push_back(n);
                break;
            case EntityKind::Edge:
                if (id >= 1 && id <= D.edges.count &&
                    (D.edges[id]->left_region == r || D.edges[id]->right_region == r))
                    part.boundary.push_back(n);
                break;
            case EntityKind::Joint:
                if (id >= 1 && id <= D.joints.count && D.joints[id]->regions.find(r) > 0)
                    part.boundary.push_back(n);
                break;
            default:
                break;
        }
    }
    for (int c = 1; c <= M.ncells; ++c) {
        if (live_cell(M, c) && M.cellreg[c] == r) part.cells.push_back(c);
    }
    return part;
}

/// Replaces +-from by +-to in the list, keeping the sign.
void replace_signed(LVector& list, int32_t from, int32_t to) {
    for (int q = 1; q <= list.length; ++q) {
        if (list[q] == from) list[q] = to;
        if (list[q] == -from) list[q] = -to;
    }
}

/// In a list of face numbers, f2 gives way to f1 (listed once).
void replace_face(LVector& list, int32_t f2, int32_t f1) {
    if (list.find(f2) <= 0) return;
    if (list.find(f1) > 0) {
        // With f1 already present, renaming f2 would list f1 twice, so f2 is removed instead.
        list.remove_value(f2);
    } else {
        list[list.find(f2)] = f1;
    }
}

}  // namespace

void DomainSpec::check_pinchouts(int32_t L, Evaluator& evaluator) {
    TRACE("DomainSpec::check_pinchouts");
    if (L < 1 || L > layer_domains.count) return;
    Domain& Y = *layer_domains[L];
    for (int32_t r = 1; r <= Y.regions.count; ++r) {
        // Only regions still marked as included are tested, so one found pinched is not processed
        // again by a later call.
        if (Y.regions[r]->kind != includereg) continue;
        if (sheet_pinchout(L, r, evaluator)) Y.regions[r]->kind = pinchedreg;
    }
}

// Returns true when the region is a pinch-out and has been merged. Matching regions, merged edges,
// equal boundary node counts and agreeing surface values are all required before any node or cell
// is added, removed or rewired. After that the upper part is brought to the lower part's size, its
// nodes and cells are overwritten pairwise, its connectivity is rebuilt, and the volume domain's
// faces are joined.
bool DomainSpec::sheet_pinchout(int32_t L, int32_t r, Evaluator& evaluator) {
    TRACE("DomainSpec::sheet_pinchout");
    CompMesh* mesh1 = sheet_mesh(L);
    CompMesh* mesh2 = sheet_mesh(L + 1);
    if (!mesh1 || !mesh2 || !volume_domain) return false;
    CompMesh& M1 = *mesh1;
    CompMesh& M2 = *mesh2;
    const Domain& D1 = *sheet_domains[L];
    const Domain& D2 = *sheet_domains[L + 1];
    const Domain& Y = *layer_domains[L];
    Domain& T = *volume_domain;
    const double tol = tolerance.gridlock;

    const int32_t r1 = match_region(D1.regions, *Y.regions[r]);
    const int32_t r2 = match_region(D2.regions, *Y.regions[r]);
    if (!r1 || !r2) return false;
    for (int32_t e = 1; e <= D2.edges.count; ++e) {
        const Edge& E = *D2.edges[e];
        // A single edge round the upper region that is not merged means the layer has thickness
        // there.
        if ((E.left_region == r2 || E.right_region == r2) && E.merge == 0) return false;
    }
    const RegionPart P1 = region_part(M1, D1, r1);
    RegionPart P2 = region_part(M2, D2, r2);
    if (P1.boundary.size() != P2.boundary.size()) return false;

    for (size_t i = 0; i < P1.boundary.size(); ++i) {
        const int a = P1.boundary[i], b = P2.boundary[i];
        const double d = distance(M1.pos[a], M2.pos[b]);
        if (d <= tol) continue;
        // A gap above the tolerance is closed by moving the upper node, provided it is under 5
        // percent of the spacing at both nodes: with spacing 2 on both, 0.04 is closed and 0.2 is
        // reported. A mesh without spacing gives 0 here, so every gap above the tolerance is
        // reported.
        if (d >= 0.05 * scale_of(M1, a) || d >= 0.05 * scale_of(M2, b)) {
            char text[400];
            std::snprintf(text, sizeof text,
                          "Boundary Node Pinchout Mismatch in Layer %d\n(%g, %g, %g) cannot merge "
                          "with (%g, %g, %g)\nBoundary nodes must appear in both surfaces %d and "
                          "%d\n",
                          L, M1.pos[a].x, M1.pos[a].y, M1.pos[a].z, M2.pos[b].x, M2.pos[b].y,
                          M2.pos[b].z, L, L + 1);
            if (ThreadContext* ctx = current_context(); ctx && ctx->out) std::fputs(text, ctx->out);
            if (PDEData* run = problem()) run->pause_quit(text);
        } else {
            M2.pos[b] = M1.pos[a];
        }
    }
    // Coincidence inside the region is sampled at the upper mesh's interior nodes by evaluating
    // both surfaces at the same x and y. With no interior nodes the boundary tests alone decide.
    for (int n : P2.interior) {
        const DPoint3 p{M2.pos[n].x, M2.pos[n].y, 0};
        const double upper = D2.surface_value(r2, p, evaluator);
        const double lower = D1.surface_value(r1, p, evaluator);
        if (std::fabs(upper - lower) > tol) return false;
    }

    // The region is pinched: M2 takes M1's nodes and cells there.
    const bool changed =
        P1.interior.size() != P2.interior.size() || P1.cells.size() != P2.cells.size();
    while (P2.interior.size() < P1.interior.size()) {
        // The size of the upper list is the index of the next lower node without a partner: with 3
        // upper and 5 lower nodes, entries 3 and 4 are added.
        const int n = M2.new_node(M1.pos[P1.interior[P2.interior.size()]], r2);
        P2.interior.push_back(n);
    }
    while (P2.interior.size() > P1.interior.size()) {
        M2.nodecells[P2.interior.back()].length = 0;
        M2.delete_node(P2.interior.back());
        P2.interior.pop_back();
    }
    while (P2.cells.size() > P1.cells.size()) {
        M2.delete_cell(P2.cells.back());
        P2.cells.pop_back();
    }
    while (P2.cells.size() < P1.cells.size()) P2.cells.push_back(M2.new_cell(r2));

    // These map node and cell numbers of the lower mesh to the upper one. Numbers start at 1,
    // hence the extra entry, and 0 marks whatever lies outside the region.
    std::vector<int> mapnode1(static_cast<size_t>(M1.nnodes) + 1, 0);
    std::vector<int> mapcell1(static_cast<size_t>(M1.ncells) + 1, 0);
    for (size_t i = 0; i < P1.boundary.size(); ++i) mapnode1[P1.boundary[i]] = P2.boundary[i];
    for (size_t i = 0; i < P1.interior.size(); ++i) {
        const int a = P1.interior[i], b = P2.interior[i];
        mapnode1[a] = b;
        M2.pos[b] = M1.pos[a];
        if (M2.usenodescale && M1.usenodescale) M2.nodescale[b] = M1.nodescale[a];
    }
    for (size_t i = 0; i < P1.cells.size(); ++i) {
        const int a = P1.cells[i], b = P2.cells[i];
        mapcell1[a] = b;
        // Both boundary and interior nodes must be in the map by now, as a triangle's corners can
        // be of either kind.
        for (int k = 1; k <= 3; ++k) M2.nodix(b, k) = mapnode1[M1.nodix(a, k)];
        M2.cellreg[b] = r2;
    }

    // Cell lists: a boundary node keeps its cells outside the region; every
    // node then takes its partner's cells mapped.
    auto mapped_cells = [&](int a, LVector& list) {
        // Cells of other regions map to 0 and are dropped, so a boundary node of the lower sheet
        // passes on only its cells inside the region.
        const LVector& from = M1.nodecells[a];
        for (int q = 1; q <= from.length; ++q) {
            if (const int c = mapcell1[from[q]]) list.push_unique(c);
        }
    };
    for (size_t i = 0; i < P1.boundary.size(); ++i) {
        LVector& list = M2.nodecells[P2.boundary[i]];
        LVector kept;
        for (int q = 1; q <= list.length; ++q) {
            const int c = list[q];
            // Cells of this region are left out because their corners have been rewritten and the
            // node may no longer be one of them; the ones that apply come back through the map.
            if (live_cell(M2, c) && M2.cellreg[c] != r2) kept.push(c);
        }
        list.length = 0;
        for (int q = 1; q <= kept.length; ++q) list.push(kept[q]);
        mapped_cells(P1.boundary[i], list);
    }
    for (size_t i = 0; i < P1.interior.size(); ++i) {
        LVector& list = M2.nodecells[P2.interior[i]];
        list.length = 0;
        mapped_cells(P1.interior[i], list);
    }
    for (int c : P2.cells) {
        // The old neighbour links describe the former triangles, so they are cleared before being
        // rebuilt node by node, which must wait until all the cell lists above are complete.
        for (int k = 1; k <= 3; ++k) M2.nabor(c, k) = 0;
    }
    for (int n : P2.boundary) M2.naborize2(n);
    for (int n : P2.interior) M2.naborize2(n);

    // The lower face serves both sheets.
    const int32_t f1 = sheetfacemap.at(L, r1), f2 = sheetfacemap.at(L + 1, r2);
    // Nothing is left to join when either face is missing or both sheets already use the same one.
    if (f1 && f2 && f1 != f2) {
        sheetfacemap.set(L + 1, r2, f1);
        // The layer region lists its faces with a sign, which the replacement keeps.
        if (const int32_t n = layeregmap.at(L, r)) replace_signed(T.regions[n]->faces, f2, f1);
        for (int32_t e = 1; e <= T.edges.count; ++e) replace_face(T.edges[e]->faces, f2, f1);
        for (int32_t j = 1; j <= T.joints.count; ++j) replace_face(T.joints[j]->faces, f2, f1);
        Face& F1 = *T.faces[f1];
        Face& F2 = *T.faces[f2];
        // The lower face now borders what lay on the right side of the upper face, and the upper
        // face records its replacement in merge.
        F1.rreg = F2.rreg;
        F2.merge = f1;
        PDEData* run = problem();
        if (run && run->bc_table) F1.bcset = run->bc_table->tags.combine(F1.bcset, F2.bcset);
    }
    // The flag was taken before the counts were made equal. Compression comes after the last use
    // of the node and cell numbers held in the lists and maps above.
    if (changed) {
        M2.mesh_compress();
        M2.build_enodelist();
    }
    return true;
}
