// The element context's members that evaluate a basis: mapping a local
// point of the loaded cell to its global point, the cell's centre, its
// curved measure and containment, the conversion of nodal values into
// coefficients and the printer, which names the basis. The context is declared by the expression
// engine, which cannot evaluate the mesh core's shape functions, so these members are defined here.

#include "expr/ElementContext.h"
#include "mesh/Basis.h"
#include "mesh/BasisTable.h"
#include "mesh/Locator.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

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
        case 5:
        case 6:
        case 7:
        case 9:
        case 10:
            // Curved cells: the volume factor varies over the cell; the rule
            // of each basis integrates its Jacobian determinant exactly.
            if (const QuadratureRule* rule = measure_rule(id)) {
                for (int k = 1; k <= rule->size(); ++k) {
                    locator.set_local(rule->points[k]);
                    m += rule->weights[k] * locator.measure;
                }
            }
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

/// Whether the context's factorization was made for its present basis,
/// orientation factors and this selection: the matrix reads nothing else.
bool factored_for(const ElementContext& e, const LVector& selected) {
    const int m = selected.length;
    if (e.factored_basis != e.basis || e.factored_selection.length != m || e.conversion.I != m ||
        e.conversion.J != m || e.pivots.length != m || e.bvalues.count < m)
        return false;
    for (int k = 1; k <= m; ++k) {
        if (e.factored_selection[k] != selected[k]) return false;
    }
    return std::memcmp(e.factored_orient + 1, e.orient + 1, 6 * sizeof(double)) == 0;
}

/// Factors the matrix of the selected functions' values at their points:
/// row k of `bvalues` holds all basis values at the point of function s_k.
/// A factorization made for the same basis, selection and orientation is
/// kept: factoring the same matrix again gives the same bits.
void factor_selection(ElementContext& e, const LVector& selected) {
    if (factored_for(e, selected)) return;
    const int m = selected.length;
    const int n = e.basis->Ndof;
    if (e.bvalues.count < m) e.bvalues.Resize(m, m);
    if (e.conversion.I != m || e.conversion.J != m) e.conversion.Resize(m, m, m);
    Locator at;
    at.orient = e.orient;
    for (int k = 1; k <= m; ++k) {
        const LocalPoint& p = e.conversion_point(selected[k]);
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
    e.factored_basis = e.basis;
    if (e.factored_selection.limit < m) e.factored_selection.resize(m, m);
    e.factored_selection.length = m;
    for (int k = 1; k <= m; ++k) e.factored_selection[k] = selected[k];
    std::memcpy(e.factored_orient + 1, e.orient + 1, 6 * sizeof(double));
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
    DVector& x = e.solved;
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
    // The rows take the nodal rows' shape; gathered coefficients stay.
    if (cslices.count != nodal.count) cslices.Resize(nodal.count, nodal.count);
    for (int r = 1; r <= cslices.count; ++r) {
        DVector& row = cslices[r];
        const int had = row.length;
        if (had != NCOF) {
            row.resize(NCOF, NCOF);
            for (int i = had + 1; i <= NCOF; ++i) row[i] = 0;
        }
    }
    if (selected.length == 0) return;
    factor_selection(*this, selected);
    for (int r = 1; r <= cslices.count; ++r) {
        solve_selection(*this, selected, nodal[r], cslices[r]);
    }
}

const LocalPoint& ElementContext::conversion_point(int k) const {
    return (*basis->nodepoints)[k];
}

DVector& ElementContext::setup_element_matrix(const DVector& nodal) {
    const int n = NCOF;
    if (tslice.length != n) tslice.resize(n, n);
    tslice.name = "tslice";
    for (int i = 1; i <= n; ++i) tslice[i] = 0;
    LVector all(n, n);
    for (int i = 1; i <= n; ++i) all[i] = i;
    factor_selection(*this, all);
    solve_selection(*this, all, nodal, tslice);
    return tslice;
}

bool ElementContext::contains(const DPoint3& point, double tolerance) {
    locator.localize(point);
    const double c[4] = {locator.P, locator.Q, locator.R, locator.S};
    const int n = NDIM + 1;
    for (int k = 0; k < n && k < 4; ++k) {
        if (!(c[k] > -tolerance)) return false;
    }
    return true;
}

void ElementContext::print(FILE* file, const char* title, bool with_slices) const {
    if (!file) return;
    std::fprintf(file,
                 "%s ELEMENT %s CELL %d REGION %d NCOF=%d XDOF=%d NDIM=%d CURVED=%d SAREA=%g "
                 "AXIAL=%c\n",
                 title ? title : "", basis ? basis->name : "", cell, region, NCOF, XDOF, NDIM,
                 curved, SAREA, AXIAL ? static_cast<char>(AXIAL) : '0');
    for (int k = 1; k <= pos.length; ++k) {
        std::fprintf(file, "[%d] Node %d (%g,%g,%g)\n", k, k <= enodix.length ? enodix[k] : 0,
                     pos[k].x, pos[k].y, pos[k].z);
    }
    if (curved) {
        const bool legs = NDIM == 3;
        const LVector& entity = legs ? elegix : esidix;
        for (int k = 1; k <= bulge.length; ++k) {
            std::fprintf(file,
                         legs ? "[%d] Leg %d bulge(%g,%g,%g)\n" : "[%d] Side %d bulge(%g,%g,%g)\n",
                         k, k <= entity.length ? entity[k] : 0, bulge[k].x, bulge[k].y, bulge[k].z);
        }
    }
    enabor.print_named(file, "NAB", 7, 20);
    enodix.print_named(file, "NOD", 7, 20);
    esidix.print_named(file, "SID", 7, 20);
    elegix.print_named(file, "LEG", 7, 20);
    ecofix.print_named(file, "COF", 7, 20);
    if (with_slices) cslices.print(file, "CSLICES", 12, 10);
}
