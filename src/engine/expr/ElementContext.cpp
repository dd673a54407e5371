#include "expr/ElementContext.h"

namespace {

/// Resizes a one-level vector only when its length differs.
template <class V>
void fit(V& v, int n) {
    if (v.length != n) v.resize(n, n);
}

}  // namespace

ElementContext::ElementContext() {
    enabor.name = "enabor";
    enodix.name = "enodix";
    esidix.name = "esidix";
    elegix.name = "elegix";
    ecofix.name = "ecofix";
    pos.name = "pos";
    bulge.name = "bulge";
    xslice.name = "xslice";
    yslice.name = "yslice";
    zslice.name = "zslice";
    tslice.name = "tslice";
    rhs.name = "rhs";
}

uint8_t ElementContext::bind_mesh(const ElementMesh& m) {
    mesh = &m;
    basis = m.solution_basis();
    egbasis = m.geometric_basis();
    lbasis = m.straight_basis();
    NCOF = static_cast<uint8_t>(m.solution_ndof());
    fit(ecofix, NCOF);
    const int dim = m.mesh_dimension();
    NDIM = static_cast<uint8_t>(dim);
    curved = m.geometric_order() > 1 ? 1 : 0;
    nbulge = curved ? (dim == 2 ? 3 : dim == 3 ? 6 : 0) : 0;
    fit(bulge, nbulge);
    fit(enodix, dim + 1);
    fit(esidix, dim + 1);
    fit(enabor, dim + 1);
    if (dim == 3) fit(elegix, 6);
    fit(pos, dim + 1);
    XDOF = static_cast<uint8_t>(m.geometric_ndof());
    fit(xslice, XDOF);
    fit(yslice, XDOF);
    fit(zslice, XDOF);
    region = 0;
    cell = 0;
    centre_valid = 0;
    SAREA = 0;
    measure = 0;
    slices_source = nullptr;
    tslice_source = nullptr;
    bound = 1;
    AXIAL = m.axial();
    return AXIAL;
}
