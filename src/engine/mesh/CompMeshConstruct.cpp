// Construction steps of the computational mesh that need no generator: the
// line cells of a 1-D domain and the bulges of curved 2-D boundary sides.

#include "mesh/MeshingSettings.h"
#include "domain/Domain.h"
#include "domain/Edge.h"
#include "mesh/CompMesh.h"
#include "runtime/TraceStack.h"

// Makes one line cell for each consecutive node pair in the edge chains, so enodelist must be
// filled beforehand. The row (4,9,6) gives cells 4-9 and 9-6, which share node 9. Neighbours and
// side lists are derived once all cells exist, and jumps are split last.
void CompMesh::oned_cells() {
    TraceScope trace("CompMesh::oned_cells", ThreadIndex);
    const MeshRun* run = run_view();
    set_basis(1, run != nullptr ? run->mesh_order() : 0,
              run != nullptr ? run->meshing().geometric_order : 0);
    for (int e = 1; e <= enodelist.count; ++e) {
        const LVector& row = enodelist[e];
        const int region =
            domain != nullptr && e <= domain->edges.count ? domain->edges[e]->left_region : 0;
        for (int k = 1; k < row.length; ++k) {
            const int a = row[k], b = row[k + 1];
            // A zero entry breaks the chain: neither pair containing it becomes a cell.
            if (a <= 0 || b <= 0) continue;
            const int c = new_cell(region);
            new_nodecell(a, c);
            new_nodecell(b, c);
            set_nodix1(c, a, b);
        }
    }
    resolve_nabors1();
    build_side_lists(false);
    if (run != nullptr && run->mesh_contact()) split_jumps();
}

// Stores for each side on a curved edge the offset from the chord's midpoint to its projection on
// the edge. For a chord from (1,0) to (0,1) on the unit circle, the midpoint (0.5,0.5) projects to
// about (0.707,0.707), giving a bulge of about (0.207,0.207).
void CompMesh::midsides2() {
    TraceScope trace("CompMesh::midsides2", ThreadIndex);
    if (domain == nullptr || !validsides) return;
    if (bulge.length < nsides) {
        const int old = bulge.length;
        bulge.resize(nsides, sidemax > nsides ? sidemax : nsides);
        // Only the added entries are zeroed; existing bulges are kept.
        for (int s = old + 1; s <= nsides; ++s) bulge[s] = {0, 0, 0};
    }
    bulge.name = "bulge";
    for (int c = 1; c <= ncells; ++c) {
        if (!(cellflags[c] & CellFlags::LIVE)) continue;
        for (int k = 1; k <= 3; ++k) {
            const int s = sidix(c, k);
            if (s <= 0) continue;
            const int b = sbdid[s];
            const int across = nabor(c, k);
            // A side between two cells is handled from the lower-numbered one, so its bulge is
            // computed once.
            if (b <= 0 || b > domain->edges.count || (across > 0 && across < c)) continue;
            Edge& edge = *domain->edges[b];
            if (edge.shape == edge_line) continue;
            int p = 0, q = 0;
            side_nodes2(c, k, p, q);
            const DPoint3 M{(pos[p].x + pos[q].x) / 2, (pos[p].y + pos[q].y) / 2,
                            (pos[p].z + pos[q].z) / 2};
            DPoint2 on{M.x, M.y};
            edge.project_point(on);
            bulge[s] = {on.x - M.x, on.y - M.y, 0};
        }
    }
}
