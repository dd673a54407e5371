/*
 * Gives each region a box around the boxes of its loops' edges, widened slightly on every side;
 * the edges' boxes must be set beforehand.
 */
#include <cstdlib>

#include "domain/Domain.h"
#include "runtime/TraceStack.h"

void Domain::bound_regions() {
    TRACE("Domain::bound_regions");
    for (int32_t r = 1; r <= regions.count; ++r) {
        Region* region = regions[r];
        if (!region) continue;
        // The box starts inverted, so the first edge box included sets the limits.
        DRect3 box{1e300, 1e300, 1e300, -1e300, -1e300, -1e300};
        for (int32_t i = 1; i <= region->loops.length; ++i) {
            const int32_t l = region->loops[i];
            if (l < 1 || l > loops.count || !loops[l]) continue;
            const LVector& path = loops[l]->edges;
            for (int32_t j = 1; j <= path.length; ++j) {
                const int32_t e = std::abs(path[j]);
                if (e < 1 || e > edges.count || !edges.items[e]) continue;
                box.include_box(edges.items[e]->box);
            }
        }
        // The margin keeps points on the boundary inside the box.
        const double dx = 0.001 * (box.xmax - box.xmin);
        // With y from 0 to 10, dy is 0.01 and the box runs from -0.01 to 10.01.
        const double dy = 0.001 * (box.ymax - box.ymin);
        const double dz = 0.001 * (box.zmax - box.zmin);
        box.xmin -= dx;
        box.xmax += dx;
        box.ymin -= dy;
        box.ymax += dy;
        box.zmin -= dz;
        box.zmax += dz;
        region->box = box;
    }
}
