// Construction and destruction of a mesh, its dimension and bases, and the
// base bodies of the virtual operations that do nothing here.

#include "mesh/CoreMesh.h"

#include <algorithm>

#include "mesh/Basis.h"
#include "mesh/BasisTable.h"
#include "mesh/MeshDebugLink.h"
#include "runtime/TraceStack.h"

CoreMesh::CoreMesh(PDEData** problem) : pdedata(problem), ThreadIndex(thread_index()) {
    // The finder keeps a plain pointer back to this mesh, so it is valid only while the mesh stays
    // at this address.
    finder.mesh = this;
}

CoreMesh::~CoreMesh() {
    // The hook must run before destruct, while the base arrays still hold their contents. The
    // derived part of the mesh is already gone by then, so virtual calls from the hook reach the
    // base bodies.
    if (mesh_debug_link().mesh_destroyed) mesh_debug_link().mesh_destroyed(*this);
    destruct();
}

// Only storage is released: the entity counts, capacities and validity flags keep their old
// values, so they no longer describe the arrays afterwards.
void CoreMesh::destruct() {
    TraceScope trace("CoreMesh::destruct", ThreadIndex);
    finder.destruct();
    refside.release();
    REFCELL.release();
    REFPOS.release();
    legswap_p.release();
    legswap_q.release();
    nodeassign.release();
    facepairs.release();
    didleg.release();
    orderlcells.release();
    lbdidsave.Release();
    sbdidsave.Release();
    for (LVector* v : {&gklegs, &noright, &noleft, &rnab, &lnab, &rightix, &leftix, &legremap,
                       &sideremap, &noderemap, &cellremap}) {
        v->release();
    }
    sbdid_tags.Release();
    borderlists.Release(1);
    // Walks the whole stack rather than the splitnest levels in use, because a level that has been
    // popped may still hold its work vectors.
    for (int k = splitstack_size - 1; k >= 0; --k) {
        CellEnvironment& e = splitstack[k];
        for (LVector* v :
             {&e.lflags, &e.kflags, &e.rightnab, &e.leftnab, &e.llegs, &e.lcells, &e.kcells}) {
            v->release();
        }
    }
    lrefnode.release();
    srefnode.release();
    drawleg.release();
    lbdid.release();
    legkind.release();
    legflags.release();
    legcells.Release(1);
    sbdid.release();
    sidekind.release();
    sideflags.release();
    sidecells.Release();
    node_history.Release(1);
    nodescale.release();
    nodecells.Release(1);
    nbdid.release();
    nodekind.release();
    nodeflags.release();
    pos.release();
    nodeimage.release();
    bulge.release();
    cell_history.Release(1);
    legix.Release();
    sidix.Release();
    splitnode.Release(1);
    cellmat.release();
    cellreg.release();
    cellflags.release();
    nabor.Release();
    nodix.Release();
}

void CoreMesh::set_basis(int new_dim, int new_order, int new_gorder) {
    // A moving mesh in 2-D or 3-D ignores the requested geometric order. Order 3 gives geometric
    // order 2 and a curved mesh; order 1 gives order 1 and a straight one.
    if (new_gorder == 0 || (new_dim > 1 && moving)) {
        new_gorder = std::min(new_order, 2);
        curved = new_order > 1 ? 1 : 0;
    } else {
        curved = new_gorder > 1 ? 1 : 0;
    }
    // The selection table covers dimensions and orders 0-3; anything beyond it
    // selects "no_basis", as an id outside the table does.
    auto record = [new_dim](int ord) -> const Basis* {
        // The range test has to come before the table lookup, which would otherwise read outside
        // its bounds.
        if (new_dim < 0 || new_dim > 3 || ord < 0 || ord > 3) return &BasisTable::records[0];
        const int id = BasisTable::basis_select[new_dim][ord];
        return &BasisTable::records[id > 10 ? 0 : id];
    };
    basis = record(new_order);
    gbasis = record(new_gorder);
    // There is no out-of-range record for the straight basis; such a dimension takes entry 0.
    lbasis = BasisTable::linear_basis[(new_dim >= 0 && new_dim <= 3) ? new_dim : 0];

    order = new_order;
    gorder = new_gorder;
    dim = new_dim;
    // Needed before the reshapes below, which use it as their column count.
    nvert = dim + 1;
    ndof = basis->Ndof;
    gndof = gbasis->Ndof;
    ncelllegs = (dim >= 0 && dim <= 3) ? MeshLocal::cell_legs[dim] : 0;
    maxdim = std::max(maxdim, dim);
    // Limit on a node's cell list before the node is noted as crowded: 81 in 2-D and 256 in 3-D.
    nodecellmax = nvert * nvert * nvert * nvert;

    nodix.Reshape(ncells, nvert, cellmax);
    nabor.Reshape(ncells, nvert, cellmax);

    if (curved || (dim > 1 && moving)) {
        // Curvature vectors follow the sides in 2-D and the legs in 3-D. The -1 for other
        // dimensions keeps the test below from sizing the array.
        const int n = dim == 2 ? nsides : dim == 3 ? nlegs : -1;
        const int lim = dim == 2 ? sidemax : legmax;
        // Resized only when the length differs or the capacity is too small, so repeating the call
        // with unchanged families leaves the array alone.
        if (n >= 0 && (bulge.length != n || bulge.limit < lim)) {
            bulge.resize(n, lim);
            bulge.name = "bulge";
        }
    }
    // Bound last, so that the context finds the dimension, orders and bases already in place.
    element.bind_mesh(*this);
}

// These empty bodies let base code call the hooks on every kind of mesh; a subclass overrides
// those it needs.
void CoreMesh::print_extra(FILE*, const char*) {}
void CoreMesh::print_cell_extra(FILE*, int, int&) {}
int CoreMesh::print_node_extra(FILE*, int, int&) {
    // Nothing was printed, so the node row adds no indent for extra columns.
    return 0;
}
void CoreMesh::print_nodes_extra() {}
void CoreMesh::print_side_extra(FILE*, int, int&) {}
void CoreMesh::print_leg_extra(FILE*, int, int&) {}
void CoreMesh::add_element(int, ElementContextVector&) {}
void CoreMesh::load_element_list(const LVector&, ElementContextVector&) {}
void CoreMesh::load_element1(int, ElementContextVector&) {}
void CoreMesh::load_element2(int, int, ElementContextVector&) {}
void CoreMesh::copy_parent_data() {}
int CoreMesh::side_boundary_value(int, int) {
    return 0;
}
void CoreMesh::split_begin(int) {}
void CoreMesh::split_node(int, int) {}
void CoreMesh::merge_begin(int, int) {}
void CoreMesh::merge_node(int, int) {}
void CoreMesh::fix_split2(int, int, int, int, int, int) {}
void CoreMesh::fix_split2_periodic() {}
void CoreMesh::load_split_cells(int, int, int, int) {}
void CoreMesh::fix_merge2(int, int, int, int, int, int, int) {}
double CoreMesh::jacobian_ratio(int) {
    return 0.0;
}
void CoreMesh::subdivide_image3(CellEnvironment&) {}
void CoreMesh::load_cell_pairs(const LVector&, const LVector&) {}
void CoreMesh::interpolate_points(int, int32_t, int, int) {}
void CoreMesh::fix_split3(int, const int*, const int*, int32_t, int, int32_t, int) {}
// Does nothing here, so long loops can call it without asking whether the mesh has a run to poll.
void CoreMesh::test_interrupt() {}
