// The end of every 3-D region fill: tetrahedra that came out flat or
// inverted lose their shortest leg.

#include "mesh/CompMesh.h"
#include "meshgen/CoreRefine.h"
#include "runtime/TraceStack.h"

int CompMesh::merge_check() {
    TraceScope trace("CompMesh::merge_check", ThreadIndex);
    int count = 0;
    LVector cells, common;
    for (int k = 1; k <= ncells; ++k) {
        if (!(cellflags[k] & CellFlags::LIVE)) continue;
        if (cell_measure(k, element) > 0) continue;
        int p = 0, q = 0, a = 0, b = 0;
        double shortest = 0, longest = 0;
        CoreRefine::shortest_leg3(*this, k, p, q, shortest);
        CoreRefine::longest_leg3(*this, k, a, b, longest);
        if (!(shortest < 0.1 * longest)) continue;
        cells.length = 0;
        common.length = 0;
        if (collapse_pair(p, q, cells, common) == 0) continue;
        check_mesh("Merge_Check", 319, 0);
        ++count;
    }
    if (count > 0) mesh_compress();
    return count;
}
