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

#include "containers/DenseSolve.h"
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

namespace {

/// Factors the matrix of the selected functions' values at their points:
/// row k of `bvalues` holds all basis values at the point of function s_k.
void factor_selection(ElementContext& e, const LVector& selected) {
    const int m = selected.length;
    const int n = e.basis->Ndof;
    if (e.bvalues.count < m) e.bvalues.Resize(m, m);
    if (e.conversion.I != m || e.conversion.J != m) e.conversion.Resize(m, m, m);
    Locator at;
    at.orient = e.orient;
    for (int k = 1; k <= m; ++k) {
        const LocalPoint& p = (*e.basis->nodepoints)[selected[k]];
        at.P = p.P;
        at.Q = p.Q;
        at.R = p.R;
        at.S = p.S;
        e.basis->values(at, e.bvalues[k]);
        for (int l = 1; l <= m; ++l) e.conversion(k, l) = e.bvalues[k][selected[l]];
    }
    (void)n;
    if (e.work.length != m) e.work.resize(m, m);
    if (e.pivots.length != m) e.pivots.resize(m, m);
    ludcmp(e.conversion, e.work, e.pivots);
}

/// Solves for the selected coefficients of one field held in `target`.
void solve_selection(ElementContext& e, const LVector& selected, const DVector& nodal,
                     DVector& target) {
    const int m = selected.length;
    const int n = e.basis->Ndof;
    for (int k = 1; k <= m; ++k) target[selected[k]] = 0;
    if (e.rhs.length != m) e.rhs.resize(m, m);
    for (int k = 1; k <= m; ++k) {
        double held = 0;
        for (int i = 1; i <= n; ++i) held += e.bvalues[k][i] * target[i];
        e.rhs[k] = nodal[selected[k]] - held;
    }
    DVector x(m, m);
    lubksb(e.conversion, x, e.rhs, e.pivots);
    for (int l = 1; l <= m; ++l) target[selected[l]] = x[l];
}

}  // namespace

void ElementContext::setup_element_system(const DVector& nodal, const LVector& selected) {
    if (selected.length == 0) return;
    factor_selection(*this, selected);
    solve_selection(*this, selected, nodal, tslice);
}

void ElementContext::setup_element_rhs(const DVector2& nodal, const LVector& selected) {
    if (selected.length == 0) return;
    factor_selection(*this, selected);
    for (int r = 1; r <= cslices.count && r <= nodal.count; ++r) {
        solve_selection(*this, selected, nodal[r], cslices[r]);
    }
}
