// The element context's geometry that evaluates a basis: mapping a local
// point of the loaded cell to its global point, and the cell's centre. The
// context is declared by the expression engine, which cannot evaluate the
// mesh core's shape functions, so these members are defined here.

#include "expr/ElementContext.h"
#include "mesh/Basis.h"
#include "mesh/BasisTable.h"
#include "mesh/Locator.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "runtime/ErrorEntries.h"
#include "runtime/ThreadContext.h"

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

double ElementContext::cell_area(int dim) {
    const int id = egbasis ? egbasis->id : 0;
    double m = 0;
    switch (id) {
        case 1:
        case 2: {
            const DPoint3 d =
                DPoint3{pos[2].x - pos[1].x, pos[2].y - pos[1].y, pos[2].z - pos[1].z};
            m = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
            break;
        }
        case 4:
            if (std::max<int>(dim, NDIM) == 2) {
                m = 0.5 * ((pos[2].x - pos[1].x) * (pos[3].y - pos[1].y) -
                           (pos[2].y - pos[1].y) * (pos[3].x - pos[1].x));
            } else {
                m = cell_measure();
            }
            break;
        case 8:
            m = cell_measure();
            break;
        default: {
            ThreadContext* ctx = current_context();
            std::snprintf(ctx->buffer, ThreadContext::buffer_size, "CELL_AREA: BAD egbasis=%p",
                          static_cast<const void*>(egbasis));
            Exec_Error(ctx->buffer);
        }
    }
    measure = m;
    return m;
}
