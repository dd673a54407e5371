#pragma once
// Small plot meshes for the plot-mesh tests: the fixture meshes of the mesh
// tests built as plot meshes, with REFPOS and REFCELL filled as a copy of a
// computation mesh would leave them.

#include <vector>

#include "../mesh/MeshTesting.h"
#include "containers/DVector.h"
#include "plot/PlotMesh.h"

namespace plot_mesh_testing {

/// Every node evaluated where it stands, every cell its own reference.
inline void identity_refs(PlotMesh& m) {
    for (int n = 1; n <= m.nnodes; ++n) m.REFPOS[n] = m.pos[n];
    for (int c = 1; c <= m.ncells; ++c) m.REFCELL[c] = c;
}

/// The nodal values f(x, y) of the mesh's nodes (index 0 unused).
template <typename F>
void nodal(DVector& v, const CoreMesh& m, F f) {
    v.create(m.nnodes, m.nnodes);
    for (int n = 1; n <= m.nnodes; ++n) v[n] = f(m.pos[n].x, m.pos[n].y);
}

/// A line of `cells` equal segments over [0, 1], linked previous/next.
inline void line_mesh(PlotMesh& m, int cells) {
    m.set_basis(1, 1, 1);
    for (int k = 0; k <= cells; ++k) m.new_node({double(k) / cells, 0, 0}, 0);
    for (int k = 1; k <= cells; ++k) m.make_cell1(k, k + 1, 1);
    for (int k = 1; k <= cells; ++k) {
        m.nabor(k, 1) = k < cells ? k + 1 : 0;
        m.nabor(k, 2) = k > 1 ? k - 1 : 0;
    }
    identity_refs(m);
}

/// REFPOS, REFCELL and refside follow the node and cell counts.
inline ::testing::AssertionResult in_step(const PlotMesh& m) {
    if (m.REFPOS.length != m.nnodes || m.REFCELL.length != m.ncells ||
        m.refside.length != m.ncells) {
        return ::testing::AssertionFailure()
               << "REFPOS " << m.REFPOS.length << " nodes " << m.nnodes << " REFCELL "
               << m.REFCELL.length << " refside " << m.refside.length << " cells " << m.ncells;
    }
    return ::testing::AssertionSuccess();
}

}  // namespace plot_mesh_testing
