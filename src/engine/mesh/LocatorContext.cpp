// The element context's geometry that evaluates a basis: mapping a local
// point of the loaded cell to its global point, and the cell's centre. The
// context is declared by the expression engine, which cannot evaluate the
// mesh core's shape functions, so these members are defined here.

#include "expr/ElementContext.h"
#include "mesh/Basis.h"
#include "mesh/BasisTable.h"
#include "mesh/Locator.h"

void ElementContext::map_point(DPoint3& out, const Locator& at) {
    const Basis* use = (curved && nbulge > 0) ? egbasis : lbasis;
    out = {0, 0, 0};
    if (!use || use->Ndof == 0) return;
    const int n = use->values(at, gvalues);
    const double* v = gvalues.data;
    double x = 0, y = 0, z = 0;
    for (int i = 1; i <= n; ++i) {
        x += v[i] * xslice[i];
        y += v[i] * yslice[i];
        z += v[i] * zslice[i];
    }
    out = {x, y, z};
}

const DPoint3& ElementContext::center() {
    if (!centre_valid) {
        Locator at;
        at.orient = orient;
        const double c = 1.0 / (NDIM + 1);
        at.P = at.Q = c;
        at.R = NDIM >= 2 ? c : 0;
        at.S = NDIM >= 3 ? c : 0;
        map_point(centre, at);
        centre_valid = 1;
    }
    return centre;
}
