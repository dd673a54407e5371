// Neighbouring sheets that come close refine each other: the node spacing
// of each sheet mesh is limited by the distance to the other sheet, and
// triangles too large for their nodes' spacing are split.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "control/PDEData.h"
#include "domain/DomainSpec.h"
#include "expr/Tree.h"
#include "mesh/CompMesh.h"
#include "mesh/MeshEntities.h"
#include "meshgen/CoreRefine.h"
#include "meshgen/MeshGeneration.h"
#include "meshgen/SheetBasics.h"
#include "runtime/ThreadContext.h"
#include "runtime/TraceStack.h"

using sheet_basics::distance;
using sheet_basics::live_cell;
using sheet_basics::live_node;

namespace {

/// The region of an interior node: that of its first cell, else its id.
int32_t node_region(const CompMesh& M, int n) {
    const LVector& cells = M.nodecells[n];
    return cells.length > 0 ? M.cellreg[cells[1]] : M.nbdid[n];
}

}  // namespace

// Each pair of neighbouring sheets is refined in turn, for at most five rounds, ending early after
// a round without splits. An inner sheet belongs to two pairs, so refinement against one neighbour
// can call for more against the other in a later round.
void DomainSpec::proximity(int32_t S, Evaluator& evaluator, double g) {
    TRACE("DomainSpec::proximity");
    for (int pass = 1; pass <= 5; ++pass) {
        int splits = 0;
        for (int32_t i = 1; i + 1 <= S; ++i) {
            CompMesh* M1 = sheet_mesh(i);
            CompMesh* M2 = sheet_mesh(i + 1);
            if (!M1 || !M2) continue;
            // The counts are taken before the pass, so nodes with higher numbers are the ones its
            // splits have added.
            const int n1 = M1->nnodes, n2 = M2->nnodes;
            splits += proximity_pass(g, i, evaluator);
            M1->fix_boundaries(n1, evaluator);
            M2->fix_boundaries(n2, evaluator);
            char caption[64];
            std::snprintf(caption, sizeof caption, "Surface (%d,%d) proximity", i, i + 1);
            if (MeshStatusViews* views = mesh_status_views()) views->status_mesh(*M1, 3, caption);
        }
        if (splits == 0) break;
    }
}

// Handles the lower sheet (side 0), then the upper. For each side, interior nodes are put on their
// surface, checked for crossing and limited in spacing, and only then are large triangles split.
// The upper side therefore already sees the lower sheet's new nodes and reduced spacings. Returns
// the number of splits, 0 when a mesh is missing.
int DomainSpec::proximity_pass(double g, int32_t L, Evaluator& evaluator) {
    TRACE("DomainSpec::proximity_pass");
    CompMesh* meshes[2] = {sheet_mesh(L), sheet_mesh(L + 1)};
    if (!meshes[0] || !meshes[1]) return 0;
    const Domain* domains[2] = {sheet_domains[L], sheet_domains[L + 1]};
    const Domain* Y = L <= layer_domains.count ? layer_domains[L] : nullptr;
    PDEData* run = problem();
    FILE* out = current_context() ? current_context()->out : nullptr;
    const double fuzz = tolerance.fuzz;
    int splits = 0;
    for (int side = 0; side < 2; ++side) {
        CompMesh& M = *meshes[side];
        const CompMesh& O = *meshes[1 - side];
        const Domain& D = *domains[side];
        const Domain& E = *domains[1 - side];
        const bool scaled = M.usenodescale && O.usenodescale;
        for (int n = 1; n <= M.nnodes; ++n) {
            if (!live_node(M, n) || M.nodekind[n] != static_cast<uint8_t>(EntityKind::Interior))
                continue;
            const int32_t r = node_region(M, n);
            DPoint3& P = M.pos[n];
            const DPoint3 plane{P.x, P.y, 0};
            const double own = D.surface_value(r, plane, evaluator);
            P.z = 0.0 - own;  // a height, never -0 in the reports
            // Where the other sheet has no region at this x and y there is no thickness to check.
            const int32_t ro = E.find_region(plane);
            if (ro > 0) {
                // The layer's thickness: the lower surface's value less the
                // upper one's, on either sheet's pass.
                const double other = E.surface_value(ro, plane, evaluator);
                // Values are negated heights, so a lower surface at height 1 and an upper one at 3
                // give -1 - (-3) = 2. The operands swap with the side to keep a proper layer
                // positive.
                const double d = side == 0 ? own - other : other - own;
                const int32_t yr = Y ? Y->find_region(plane) : 0;
                const bool pinched = yr > 0 && Y->regions[yr]->kind == pinchedreg;
                // Negative thickness within fuzz is taken as touching, and a pinched region is
                // exempt.
                if (d < -fuzz && !pinched) {
                    if (out) {
                        std::fprintf(out, "NODE %d (%g,%g,%g) Z2=%g DZ=%g\n", n, P.x, P.y, P.z,
                                     0.0 - other, d);
                        std::fprintf(out, "%s.REG=%d DLAYER.REG=%d DLAYER.KIND=%d\n",
                                     side == 0 ? "D1" : "D2", r, yr,
                                     yr > 0 ? Y->regions[yr]->kind : 0);
                        std::fprintf(out, "FUZZ=%g\n", fuzz);
                        if (!(run && run->coded_text))
                            Tree::print_tree(domains[1]->surface_of(side == 0 ? ro : r), out,
                                             "SHEETFUN");
                    }
                    cross_layers(L, P, "are crossed");
                }
            }
            if (!scaled) continue;
            double nearest = 1e300, s = 0;
            // The search visits every live node of the other sheet, so its cost grows with the
            // product of the two node counts. It measures in space and so depends on the height
            // set above.
            for (int m = 1; m <= O.nnodes; ++m) {
                if (!live_node(O, m)) continue;
                const double d = distance(P, O.pos[m]);
                if (d < nearest) {
                    nearest = d;
                    s = O.nodescale[m];
                }
            }
            // Spacing may exceed that of the nearest opposite node by at most g times the gap: a
            // gap of 0.1 with g 2 and spacing 0.3 allows 0.5. It is never raised.
            if (nearest < 1e300) M.nodescale[n] = std::min(M.nodescale[n], nearest * g + s);
        }
        if (!M.usenodescale) continue;
        // Cells made by splitting lie beyond this count and are not examined until the next round.
        const int cells = M.ncells;
        for (int c = 1; c <= cells; ++c) {
            if (!live_cell(M, c)) continue;
            const int a = M.nodix(c, 1), b = M.nodix(c, 2), e = M.nodix(c, 3);
            const double mean = (M.nodescale[a] + M.nodescale[b] + M.nodescale[e]) / 3;
            const double area = DPoint3::triangle_area(M.pos[a], M.pos[b], M.pos[e]);
            // An equilateral triangle of side s has area of about 0.433 s squared, so a triangle
            // is split at roughly twice the area its mean spacing calls for: a mean of 2 gives a
            // limit of 3.464.
            if (area > 0.866 * mean * mean && CoreRefine::split_cell(M, c) > 0) ++splits;
        }
    }
    if (run) run->service();
    return splits;
}
