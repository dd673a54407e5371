// Editing a plot mesh after it is built: nodes split on material
// interfaces and cells trimmed to a window.
#include <set>

#include "mesh/MeshEntities.h"
#include "plot/PlotBase.h"
#include "plot/PlotMesh.h"
#include "runtime/TraceStack.h"
#include "toolkit/geom.h"

// Opens a plot mesh along its material boundaries and drops the cells that lie wholly off a
// rectangular window. The node split takes two passes: the first gives each later run of one
// material around a node its own copy of that node, and the second visits only those copies to
// turn the neighbour links they broke into contact links. The window trim moves no node and cuts
// no cell: a cell that meets the window even partly stays whole.
void PlotMesh::replicate2(const PlotBase&) {
    TraceScope trace("PlotMesh::replicate2", ThreadIndex);
    if (dim != 2) return;
    std::set<int> materials;
    for (int c = 1; c <= ncells; ++c) {
        if (cellflags[c] & CellFlags::LIVE) materials.insert(cellmat[c]);
    }
    if (materials.size() < 2) return;
    // Fixed before the loop, so the copies added below are not split again; the second pass starts
    // at before + 1.
    const int before = nnodes;
    LVector ring("replicate2 ring", ThreadIndex);
    for (int v = 1; v <= before; ++v) {
        if (!(nodeflags[v] & NodeFlags::LIVE) || nodecells[v].length < 2) continue;
        if (order_nodecells(v) < 0) continue;
        rotate_nodecells(v, cellmat);
        ring.resize(0, nodecells[v].length);
        // The walk uses its own list because remove_nodecell changes nodecells[v] on the way.
        for (int k = 1; k <= nodecells[v].length; ++k) ring.push(nodecells[v][k]);
        int copy = v;
        int previous = cellmat[ring[1]];
        for (int k = 2; k <= ring.length; ++k) {
            const int c = ring[k];
            const int material = cellmat[c];
            // Materials 1 1 2 2 3 round v leave v with the first two cells and make two copies,
            // one for the 2s and one for the 3.
            if (material != previous) {
                // A copy of the node for this run of the material.
                const DPoint3 at = pos[v];
                copy = new_node(at, nbdid[v]);
                nodekind[copy] = nodekind[v];
                nodeflags[copy] = nodeflags[v];
                REFPOS[copy] = REFPOS[v];
                previous = material;
            }
            if (copy != v) {
                remove_nodecell(v, c);
                replace_node(c, v, copy);
                new_nodecell(copy, c);
            }
        }
    }
    // Cells that shared an edge before the split name each other as contact
    // neighbours.
    LVector others("replicate2 nabors", ThreadIndex);
    for (int w = before + 1; w <= nnodes; ++w) {
        for (int i = 1; i <= nodecells[w].length; ++i) {
            const int c = nodecells[w][i];
            for (int k = 1; k <= 3; ++k) {
                const int u = nodix(c, k);
                if (u == w) continue;
                const int side = side_index(c, w, u);
                if (side == 0) continue;
                const int m = nabor(c, side);
                // Skips boundaries, links already negated from the other cell, and neighbours that
                // still hold both ends of the side.
                if (m <= 0 || (node_index(m, w) != 0 && node_index(m, u) != 0)) continue;
                const int back = nabor_index(m, c);
                nabor(c, side) = -m;
                if (back > 0) nabor(m, back) = -c;
            }
        }
    }
}

// Cells are tested by their straight corner outline in x and y.
void PlotMesh::trimbox(const DRect2& box) {
    TraceScope trace("PlotMesh::trimbox", ThreadIndex);
    if (gndof >= 4) return;
    for (int c = 1; c <= ncells; ++c) {
        if (!(cellflags[c] & CellFlags::LIVE)) continue;
        bool outside = false;
        for (int k = 1; k <= nvert; ++k) {
            const DPoint3& p = pos[nodix(c, k)];
            if (!box.contains(p.x, p.y)) outside = true;
        }
        if (!outside) continue;
        bool touches = false;
        for (int k = 1; k <= 3 && !touches; ++k) {
            int a, b;
            side_nodes2(c, k, a, b);
            DPoint2 s, e;
            touches = box.clip_segment(s, e, DPoint2{pos[a].x, pos[a].y},
                                       DPoint2{pos[b].x, pos[b].y}) != clip_outside;
        }
        if (touches) continue;
        // A window smaller than the cell lies wholly inside it: keep it.
        const DPoint2 corner{box.xmin, box.ymin};
        const DPoint2 A{pos[nodix(c, 1)].x, pos[nodix(c, 1)].y};
        const DPoint2 B{pos[nodix(c, 2)].x, pos[nodix(c, 2)].y};
        const DPoint2 C{pos[nodix(c, 3)].x, pos[nodix(c, 3)].y};
        const double whole = geom::triangle_area2(A, B, C);
        const double a1 = geom::triangle_area2(corner, B, C),
                     a2 = geom::triangle_area2(A, corner, C),
                     a3 = geom::triangle_area2(A, B, corner);
        // With no side touching the window, its corner stands for all of it. The corner is in the
        // triangle when no sub-area has the opposite sign to the whole, whichever way the cell
        // turns.
        const bool inside =
            whole > 0 ? (a1 >= 0 && a2 >= 0 && a3 >= 0) : (a1 <= 0 && a2 <= 0 && a3 <= 0);
        if (!inside) expunge(c);
    }
}
