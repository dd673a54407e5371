// The mesh of a surface given by a table of heights: one node per grid point
// inside the domain, at the table's height, and two triangles per grid cell
// whose corners all have nodes. The boundary nodes already placed where the
// edges cross the grid lines are reused where a grid point falls on one.

#include <cmath>

#include "domain/Domain.h"
#include "mesh/CompMesh.h"
#include "runtime/ErrorEntries.h"
#include "runtime/TraceStack.h"
#include "toolkit/DLinearTable.h"

namespace {

/// The local interval at each point of an axis: the mean of the intervals on
/// either side, an end taking its neighbour's.
void local_intervals(DVector& h, const DVector& axis) {
    const int n = axis.length;
    h.create(n, n);
    if (n < 2) return;
    for (int i = 1; i <= n; ++i) {
        const double before = i > 1 ? axis[i] - axis[i - 1] : axis[2] - axis[1];
        const double after = i < n ? axis[i + 1] - axis[i] : axis[n] - axis[n - 1];
        h[i] = 0.5 * (before + after);
    }
}

}  // namespace

void CompMesh::tablemesh() {
    TraceScope trace("CompMesh::tablemesh", ThreadIndex);
    if (!domain || !domain->surface_table) Exec_Error("Table surface without a table");
    const Domain& d = *domain;
    const DLinearTable& table = *d.surface_table;
    const DVector& x = table.X;
    const DVector& y = table.Y;
    const int nx = x.length, ny = y.length;
    const int N0 = nnodes;  // the boundary nodes made so far
    LVector2 nodemap, regmap;
    nodemap.name = "nodemap";
    regmap.name = "regmap";
    nodemap.Resize_rows(ny, nx);
    regmap.Resize_rows(ny, nx);
    DVector hx("hx"), hy("hy");
    local_intervals(hx, x);
    local_intervals(hy, y);

    for (int j = 1; j <= ny; ++j) {
        for (int i = 1; i <= nx; ++i) {
            nodemap[j][i] = 0;
            const DPoint3 P{x[i], y[j], table.F2[j][i]};
            const int r = d.find_region(P, 0.01 * hx[i], 0.01 * hy[j]);
            regmap[j][i] = r;
            if (r <= 0) continue;
            const double s = std::sqrt(hx[i] * hx[i] + hy[j] * hy[j]);
            // Only the boundary nodes are candidates; without any, a new node.
            const int v = N0 > 0 ? make_node(P, N0, 0.001 * s) : new_node(P, 0);
            nodemap[j][i] = v;
            if (nbdid[v] == 0) {
                nbdid[v] = r;
                if (usenodescale) nodescale[v] = s;
            }
        }
    }

    auto centroid_region = [&](int a, int b, int c) {
        const DPoint3 m{(pos[a].x + pos[b].x + pos[c].x) / 3, (pos[a].y + pos[b].y + pos[c].y) / 3,
                        (pos[a].z + pos[b].z + pos[c].z) / 3};
        return d.find_region(m);
    };
    for (int j = 2; j <= ny; ++j) {
        for (int i = 1; i < nx; ++i) {
            const int a = nodemap[j - 1][i], b = nodemap[j - 1][i + 1];
            const int c = nodemap[j][i], e = nodemap[j][i + 1];
            if (a && b && e) make_cell2(a, b, e, centroid_region(a, b, e));
            if (a && c && e) make_cell2(a, e, c, centroid_region(a, e, c));
        }
    }
    resolve_nabors2();
    if (ncells > 0) {
        for (int c = 1; c <= ncells; ++c) {
            const int r = cellreg[c];
            cellmat[c] = r >= 1 && r <= d.matmap.length ? d.matmap[r] : 0;
        }
    }
    check_mesh("AFTER TABLEMESH", CHECK_SHAREDNODES | CHECK_AREAS, debug_level);
}
