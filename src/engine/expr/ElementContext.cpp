/*
 * Holds the per-cell working data of expression evaluation: a context is bound to a mesh, loaded
 * with one cell's node positions, and then copies that cell's coefficients between global vectors
 * and short local slices. bind_mesh comes first because it sizes the arrays; the index lists must
 * be filled before load_nodes and the gather and scatter methods, which reach global data through
 * them. The coefficient list ecofix is shared by both directions, so a slice must be scattered
 * with the list it was gathered with. Cached gathers recognise their source by address. The rest
 * supplies shared quadrature rules and a growable, 1-based array of contexts.
 */
#include "expr/ElementContext.h"

#include <cmath>

#include "expr/LocatorRecord.h"

namespace {

/// Resizes a one-level vector only when its length differs.
template <class V>
void fit(V& v, int n) {
    // Skipping equal lengths avoids reallocating for each cell, but it also means that old values
    // stay until they are overwritten.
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
    // The counts are kept in uint8_t, so a basis may have at most 255 functions per cell.
    NCOF = static_cast<uint8_t>(m.solution_ndof());
    fit(ecofix, NCOF);
    const int dim = m.mesh_dimension();
    NDIM = static_cast<uint8_t>(dim);
    curved = m.geometric_order() > 1 ? 1 : 0;
    // One bulge per edge of a curved cell: 3 for a triangle, 6 for a tetrahedron, none in one
    // dimension.
    nbulge = curved ? (dim == 2 ? 3 : dim == 3 ? 6 : 0) : 0;
    fit(bulge, nbulge);
    fit(enodix, dim + 1);
    fit(esidix, dim + 1);
    fit(enabor, dim + 1);
    if (dim == 3) fit(elegix, 6);
    fit(pos, dim + 1);
    // The slices get the full geometric count here, as the upper bound; load_nodes may lower XDOF
    // for straight cells without resizing them.
    XDOF = static_cast<uint8_t>(m.geometric_ndof());
    fit(xslice, XDOF);
    fit(yslice, XDOF);
    fit(zslice, XDOF);
    region = 0;
    cell = 0;
    centre_valid = 0;
    SAREA = 0;
    measure = 0;
    // Both cache keys are dropped, because a source at an unchanged address would otherwise pass
    // for already gathered although the mesh is new.
    slices_source = nullptr;
    tslice_source = nullptr;
    bound = 1;
    AXIAL = m.axial();
    // attach reads NCOF and NDIM, so it has to follow their assignment.
    locator.attach(*this);
    return AXIAL;
}

void ElementContext::load_nodes(const DPoint3Vector& nodes, const DPoint3Vector* bulges) {
    // enodix, and esidix or elegix for curved cells, must already describe the cell. A node number
    // of 0 or less is skipped and leaves the former position in that slot.
    const bool use_bulges = curved && nbulge > 0;
    // The slices were sized by the geometric count at binding; the straight
    // count (NDIM + 1) never exceeds it.
    XDOF = static_cast<uint8_t>(use_bulges ? mesh->geometric_ndof() : NDIM + 1);
    for (int k = 1; k <= NDIM + 1; ++k) {
        const int node = enodix[k];
        if (node <= 0) continue;
        const DPoint3& p = nodes[node];
        pos[k] = p;
        xslice[k] = p.x;
        yslice[k] = p.y;
        zslice[k] = p.z;
    }
    // Zeroing the tail keeps the previous cell's bulges from showing through when `bulges` is null
    // or an entity has no number.
    for (int k = NDIM + 2; k <= XDOF; ++k) xslice[k] = yslice[k] = zslice[k] = 0;
    if (use_bulges && bulges) {
        // Bulges follow the corner nodes. A six-function triangle has corners in 1-3 and bulges in
        // 4-6 by esidix; a ten-function tetrahedron has corners in 1-4 and bulges in 5-10 by
        // elegix.
        const LVector& entity = NDIM == 2 ? esidix : elegix;
        for (int k = 1; k <= nbulge && NDIM + 1 + k <= XDOF; ++k) {
            const int n = entity[k];
            if (n <= 0) continue;
            const DPoint3& v = (*bulges)[n];
            bulge[k] = v;
            xslice[NDIM + 1 + k] = v.x;
            yslice[NDIM + 1 + k] = v.y;
            zslice[NDIM + 1 + k] = v.z;
        }
    }
    // A centre computed earlier belongs to the old positions.
    centre_valid = 0;
}

Locator::Locator() {
    b.name = "b";
    bx.name = "bx";
    by.name = "by";
    bz.name = "bz";
    bprime.name = "bprime";
    xb.name = "xb";
    xbprime.name = "xbprime";
    bpp.name = "bpp";
    bpq.name = "bpq";
    bpr.name = "bpr";
    bqq.name = "bqq";
    bqr.name = "bqr";
    brr.name = "brr";
}

void Locator::attach(ElementContext& e) {
    // The locator keeps a plain pointer to the context, so the context must stay at its address
    // while the locator is in use.
    element = &e;
    const int n = e.NCOF;
    if (b.length != n) b.resize(n, n);
    if (bprime.I != e.NDIM || bprime.J != n) bprime.Resize(e.NDIM, n, 0);
    orient = e.orient;
    side = leg = 0;
    // Clearing the flags marks the stored normal, tangent, basis values and gradients as out of
    // date after a new binding.
    normal_ok = tangent_ok = basis_ok = grads_ok = 0;
}

double ElementContext::cell_measure() {
    // Only the corner positions enter, so the curvature of a cell is ignored. Any dimension other
    // than 1, 2 or 3 gives 0.
    double m = 0;
    if (NDIM == 1) {
        const DPoint3 d = DPoint3{pos[2].x - pos[1].x, pos[2].y - pos[1].y, pos[2].z - pos[1].z};
        m = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    } else if (NDIM == 2 || NDIM == 3) {
        const DPoint3 a = DPoint3{pos[2].x - pos[1].x, pos[2].y - pos[1].y, pos[2].z - pos[1].z};
        const DPoint3 b = DPoint3{pos[3].x - pos[1].x, pos[3].y - pos[1].y, pos[3].z - pos[1].z};
        const DPoint3 n{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
        if (NDIM == 2) {
            // Half the length of the cross product, never negative: corners (0,0), (4,0), (0,3)
            // give 6.
            m = 0.5 * std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
        } else {
            const DPoint3 c =
                DPoint3{pos[4].x - pos[1].x, pos[4].y - pos[1].y, pos[4].z - pos[1].z};
            // The triple product carries a sign: the unit corner tetrahedron gives 1/6, and
            // swapping two of its nodes gives -1/6.
            m = (n.x * c.x + n.y * c.y + n.z * c.z) / 6.0;
        }
    }
    SAREA = m;
    return m;
}

void ElementContext::gather_cslice(DVector& out, const DVector& source) const {
    const int count = ecofix.length;
    fit(out, count);
    out.name = "cslice";
    // Each entry of ecofix must be a valid index of the source; nothing is checked here.
    for (int i = 1; i <= count; ++i) out[i] = source[ecofix[i]];
}

void ElementContext::gather_point_slice(DVector& out, const DPoint2Vector& points,
                                        int component) const {
    const int count = ecofix.length;
    fit(out, count);
    out.name = "cslice";
    for (int i = 1; i <= count; ++i) {
        const DPoint2& p = points[ecofix[i]];
        // Component 1 selects x and any other value selects y.
        out[i] = component == 1 ? p.x : p.y;
    }
}

void ElementContext::clear_slices(DVector2& out, int n) const {
    if (out.count != n) out.Resize(n, n);
    for (int r = 1; r <= n; ++r) {
        fit(out[r], NCOF);
        for (int i = 1; i <= NCOF; ++i) out[r][i] = 0;
    }
}

void ElementContext::gather_slices(DVector2& out, const DVector2& source) const {
    const int rows = source.count;
    if (out.count != rows) out.Resize(rows, rows);
    for (int r = 1; r <= rows; ++r) gather_cslice(out[r], source[r]);
}

void ElementContext::gather_slices_from_list(DVector2& out,
                                             const std::vector<DVector*>& list) const {
    const int rows = static_cast<int>(list.size());
    if (out.count != rows) out.Resize(rows, rows);
    // The list counts from 0 and the rows from 1, hence r - 1.
    for (int r = 1; r <= rows; ++r) gather_cslice(out[r], *list[r - 1]);
}

void ElementContext::gather_tslice_cached(const DVector& source, int n) {
    // Only the address is compared. After a move to another cell, a change of n or new values in
    // the same vector, the caller must use gather_tslice or reset tslice_source.
    if (tslice_source != &source) gather_tslice(source, n);
}

void ElementContext::gather_var_slices(const DVector2& values, const BVector& counts) {
    const int rows = values.count;
    if (cslices.count != rows) cslices.Resize(rows, rows);
    const int count = ecofix.length;
    for (int r = 1; r <= rows; ++r) {
        DVector& row = cslices[r];
        fit(row, count);
        // A variable without nodal values (a global) keeps a zero row.
        const int n = values[r].length > 1 && r <= counts.length ? counts[r] : 0;
        // Entries past the variable's own count are zero: with 6 coefficients in the cell and a
        // count of 3, entries 4-6 become 0.
        for (int i = 1; i <= count; ++i) row[i] = i <= n ? values[r][ecofix[i]] : 0.0;
    }
    slices_source = &values;
}

void ElementContext::gather_var_slices_cached(const DVector2& values, const BVector& counts) {
    if (slices_source != &values) gather_var_slices(values, counts);
}

void ElementContext::gather_active_slices_cached(const std::vector<DVector*>& vectors,
                                                 const BVector& counts) {
    // slices_source is shared with gather_var_slices, since both fill cslices; a gather of one
    // kind therefore invalidates the other.
    if (slices_source != &vectors) gather_active_slices(vectors, counts);
}

void ElementContext::gather_tslice(const DVector& source, int n) {
    const int count = ecofix.length;
    if (tslice.length != count) tslice.resize(count, count);
    tslice.name = "tslice";
    for (int i = 1; i <= count; ++i) tslice[i] = i <= n ? source[ecofix[i]] : 0.0;
    tslice_source = &source;
}

void ElementContext::scatter_tslice(DVector& target, int n) const {
    // Values are assigned, not added, so where cells share a coefficient the last one scattered
    // stands. Entries past n are set to zero in the target.
    for (int i = 1; i <= ecofix.length; ++i) target[ecofix[i]] = i <= n ? tslice[i] : 0.0;
}

void ElementContext::gather_active_slices(const std::vector<DVector*>& vectors,
                                          const BVector& counts) {
    const int rows = static_cast<int>(vectors.size());
    if (cslices.count != rows) cslices.Resize(rows, rows);
    for (int r = 1; r <= rows; ++r) {
        DVector& row = cslices[r];
        if (row.length != NCOF) row.resize(NCOF, NCOF);
        const int n = r <= counts.length ? counts[r] : 0;
        // Unlike gather_var_slices, entries past the count are not written here, so readers must
        // stop at counts[r]; scatter_slices does so and writes zeros beyond it.
        for (int i = 1; i <= n && i <= ecofix.length; ++i) row[i] = (*vectors[r - 1])[ecofix[i]];
    }
    slices_source = &vectors;
}

void ElementContext::scatter_slices(const std::vector<DVector*>& targets,
                                    const BVector& counts) const {
    for (int r = 1; r <= static_cast<int>(targets.size()); ++r) {
        const int n = r <= counts.length ? counts[r] : 0;
        DVector& target = *targets[r - 1];
        for (int i = 1; i <= ecofix.length; ++i) {
            target[ecofix[i]] = i <= n ? cslices[r][i] : 0.0;
        }
    }
}

namespace {

/// Rule slots: 11 rows of 11, row 0 columns 1-10 holding the rule of each
/// geometric basis id; the rest stay empty.
constexpr int rule_rows = 11;

struct MeasureRuleChoice {
    int kind;
    int points;
};

/// The rule of each geometric basis id 1-10: line2, line3, line4, tri3, tri6,
/// tri9, tri10, tet4, tet10, tet20.
constexpr MeasureRuleChoice measure_choice[11] = {{0, 0}, {1, 2}, {1, 3}, {1, 5}, {2, 3}, {2, 4},
                                                  {2, 4}, {2, 4}, {3, 5}, {3, 5}, {3, 5}};

/// Built on first use, once for all threads, so a cell measure never meets an
/// empty rule (which would read as a zero area).
const QuadratureRule* measure_rules() {
    // A function-local static is initialised once even when threads race for it. The array is
    // never deleted, so pointers handed out by measure_rule stay valid until the program ends.
    static const QuadratureRule* const rules = [] {
        auto* made = new QuadratureRule[rule_rows * rule_rows];
        for (int id = 1; id <= 10; ++id) {
            made[id].select(measure_choice[id].kind, measure_choice[id].points);
        }
        return made;
    }();
    return rules;
}

}  // namespace

// Calling this early moves the cost of building the rules out of the first cell measure; further
// calls do nothing.
void ElementContext::build_quadratures() { (void)measure_rules(); }

const QuadratureRule* ElementContext::measure_rule(int id) {
    if (id < 1 || id > 10) return nullptr;
    return &measure_rules()[id];
}

void ElementContextVector::resize(int n, int lim) {
    const int cap = n > lim ? n : lim;
    if (cap > limit) {
        // The array is 1-based, with slot 0 left null. Existing contexts are moved by pointer, so
        // their addresses survive growth and their locators' back pointers stay valid.
        auto** slots = new ElementContext*[static_cast<size_t>(cap) + 1]();
        for (int k = 1; k <= limit; ++k) slots[k] = data[k];
        for (int k = limit + 1; k <= cap; ++k) slots[k] = new ElementContext();
        delete[] data;
        data = slots;
        limit = cap;
    }
    // Shrinking changes the length alone: after resize(3, 8) there are 8 contexts with length 3,
    // and a later resize(6, 6) reuses them.
    length = n;
}

void ElementContextVector::release() {
    // Contexts exist up to the limit, not just up to the length, so the loop has to run that far.
    // Resetting the members afterwards lets the array be resized again.
    for (int k = 1; k <= limit; ++k) delete data[k];
    delete[] data;
    data = nullptr;
    length = limit = 0;
}
