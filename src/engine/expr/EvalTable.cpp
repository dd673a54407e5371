// Leaf values from data outside the equations: TABLE lookups, direct
// indexing of table data, and the fields and scalars of a transfer file.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>

#include "control/DataTables.h"
#include "control/PDEData.h"
#include "expr/Evaluator.h"
#include "expr/EvaluatorHooks.h"
#include "expr/EvaluatorPool.h"
#include "expr/SolutionSet.h"
#include "expr/Tree.h"
#include "runtime/ErrorEntries.h"
#include "runtime/ThreadContext.h"
#include "expr/Parameter.h"

namespace {

/// Search and walk tolerance of transfer lookups, in local-coordinate units.
constexpr double transfer_tolerance = 0.001;

}  // namespace

// Turns a table argument's key into a number: 0 is an unused argument, 1 to 3 are coordinates, 4
// is time, 5 to 99 are variables and 100 upward are parameters. Key 7 therefore means variable 3,
// and key 103 parameter 3.
double Evaluator::coord_key(int key) {
    if (key < 0) Exec_Error("Illegal");
    if (key == 0) return 0;
    if (key <= 3) return key == 1 ? locator->x : (key == 2 ? locator->y : locator->z);
    if (key == 4) return time;
    PDEData* pd = run();
    if (key < 100) {
        // The variable's plain value: no derivative, whatever the node asks.
        const int v = key - 4;
        if (!element.cell || !solution || v > solution->values.count) return 0;
        // The slices must be loaded before their count is checked, since the check below looks at
        // what the loading provides.
        load_slices();
        if (v > element.cslices.count) return 0;
        return locator->interpolate(element.cslices[v]);
    }
    Parameter* table = pd ? pd->definitions : nullptr;
    if (!table) Exec_Error("UNDEFINED PARAM");
    return eval(table->get(key - 100, element.cell ? element.region : 0));
}

// Looks up a table at the point given in `at` or, without one, at coordinates worked out from the
// reference's argument keys. `dc1` and `dc2` ask for a derivative along those axes, with 0 for
// none, and the table's kind decides how it is computed.
double Evaluator::eval_table(const Tree* t, const DPoint3* at) {
    PDEData* pd = run();
    Parameter* defs = pd ? pd->definitions : nullptr;
    const int n = t->index;
    if (!defs || n < 1 || n > static_cast<int>(defs->table_refs.size())) Exec_Error("Illegal");
    const TableReference& ref = defs->table_refs[static_cast<size_t>(n - 1)];
    Table* table = ref.table;
    if (!table) Exec_Error("Illegal");
    DPoint3 p{0, 0, 0};
    if (at) {
        p = *at;
    } else {
        p.x = coord_key(ref.args[0]);
        p.y = coord_key(ref.args[1]);
        p.z = coord_key(ref.args[2]);
    }
    const int dc1 = t->dc1, dc2 = t->dc2;
    double v = 0;
    int out_of_range = 0;
    DPoint3 last{0, 0, 0};
    if (!table->spline) {
        DLinearTable& lt = table->linear;
        if (dc1 == 0) {
            v = lt.evaluate(p.x, p.y, p.z);
        } else if (dc2 == 0) {
            v = lt.derivative(p.x, p.y, p.z, dc1);
        } else {
            // Mixed second derivatives of a piecewise linear table vanish.
            v = dc1 == dc2 ? lt.curvature(p.x, p.y, p.z, dc1) : 0;
        }
        out_of_range = lt.range_flags.load(std::memory_order_relaxed);
        last = DPoint3{lt.range_x.load(std::memory_order_relaxed),
                       lt.range_y.load(std::memory_order_relaxed),
                       lt.range_z.load(std::memory_order_relaxed)};
    } else if (table->kind == 1) {
        dnurbcurve& c = table->curve;
        const int order = dc1 == 0 ? 0 : (dc2 == 0 ? 1 : 2);
        v = c.value_column(c.control, 1, order, p.x);
        // Other threads locate on the same spline: read its words whole.
        out_of_range = std::atomic_ref<int32_t>(c.range_mark).load(std::memory_order_relaxed);
        last =
            DPoint3{std::atomic_ref<double>(c.range_value).load(std::memory_order_relaxed), 0, 0};
    } else if (table->kind == 2) {
        dnurbsurface& s = table->surface;
        int ox = 0, oy = 0;
        // Counts how often each axis is differentiated: dc1 = 1 and dc2 = 2 give ox = 1 and oy =
        // 1, while 1 and 1 give ox = 2.
        for (const int d : {dc1, dc2}) {
            if (d == 1) ++ox;
            if (d == 2) ++oy;
        }
        DPoint3 q = p;
        s.derivatives(table_derivatives, q, s.net, dc1 == 0 ? 0 : std::max(ox, oy));
        const int d = table_derivatives.K - 1;
        // The results form a square grid of side d + 1, stored by x order and then y order,
        // counting from 1. For ox = 1, oy = 1 and d = 1 the entry is 1 * 2 + 1 + 1 = 4. Orders
        // beyond the grid give 0.
        v = ox <= d && oy <= d ? table_derivatives(ox * (d + 1) + oy + 1, 1) : 0;
        out_of_range = std::atomic_ref<int32_t>(s.range_flags).load(std::memory_order_relaxed);
        last = DPoint3{std::atomic_ref<double>(s.range_x).load(std::memory_order_relaxed),
                       std::atomic_ref<double>(s.range_y).load(std::memory_order_relaxed), 0};
    } else {
        fail(t, "3D Spline not implemented");
    }
    if (pd && pd->CHECK_TABLES && out_of_range != 0) {
        // The error is filed against the whole expression being evaluated when `eval_root` or its
        // relatives have set one, and otherwise against the table node alone.
        pd->set_table_error(out_of_range, last, table, context_tree ? context_tree : t);
    }
    return v;
}

// Reads a stored table value by position, without interpolation. Subscripts are expressions cut
// toward zero and counted from 1, and only as many are evaluated as the table has dimensions.
// Spline tables are refused.
double Evaluator::table_entry(const Tree* t) {
    PDEData* pd = run();
    Parameter* defs = pd ? pd->definitions : nullptr;
    const int n = t->index;
    if (!defs || n < 1 || n > static_cast<int>(defs->table_refs.size())) Exec_Error("Illegal");
    Table* table = defs->table_refs[static_cast<size_t>(n - 1)].table;
    if (!table) Exec_Error("Illegal");
    if (table->spline) fail(t, "Illegal Table Reference");
    const DLinearTable& lt = table->linear;
    const int i = static_cast<int>(eval(t->leaf(1)));
    if (i < 1 || i > lt.X.length) fail(t, "Illegal Index");
    if (lt.dimension <= 1) return lt.F1[i];
    const int j = static_cast<int>(eval(t->leaf(2)));
    if (j < 1 || j > lt.Y.length) fail(t, "Illegal Index");
    // The x subscript comes last in the storage order, so the subscripts are applied in reverse.
    if (lt.dimension == 2) return lt.F2[j][i];
    const int k = static_cast<int>(eval(t->leaf(3)));
    if (k < 1 || k > lt.Z.length) fail(t, "Illegal Index");
    return lt.F3[k][j][i];
}

// Value or derivative of a transfer item at the current point. A scalar item is returned at once
// and needs no mesh. For a field, the cell of the transfer mesh is found, loaded into the pool's
// spare context, and interpolated there, so this evaluator's own element stays untouched.
double Evaluator::eval_transfer(const Tree* t, bool nudge) {
    PDEData* pd = run();
    const int number = t->index, k = t->idat();
    Transfer* transfer = pd && pd->transfers ? pd->transfers->transfer_file(number) : nullptr;
    const Transfer::Item* item = transfer ? transfer->item(k) : nullptr;
    if (!item) Exec_Error("Illegal");
    if (!item->field) return item->value;
    EvaluationMesh* tm = transfer->mesh;
    if (!tm) Exec_Error("Illegal");

    ElementContext& spare = current_context(owner)->evaluator_pool->spare;
    // Rebinding is skipped when the spare context already belongs to this mesh, which also keeps
    // its loaded cell for the comparison further down.
    if (!spare.bound || spare.mesh != &tm->element_mesh()) spare.bind_mesh(tm->element_mesh());
    Locator& at = spare.locator;
    const DPoint3 point{locator->x, locator->y, locator->z};
    // The search point only finds the cell; the value is taken at the point.
    DPoint3 search = point;
    if (nudge && element.cell) {
        const DPoint3& c = element.center();
        // Moves the search point a thousandth of the way to the cell centre, so a point on a
        // shared face is looked up on this cell's side: 10 with a centre at 20 becomes 10.01.
        search = DPoint3{0.999 * point.x + 0.001 * c.x, 0.999 * point.y + 0.001 * c.y,
                         0.999 * point.z + 0.001 * c.z};
    }
    at.x = search.x, at.y = search.y, at.z = search.z;
    const int report =
        1 + std::max({debug_flag("FINDER"), debug_flag("TRANSFER"), debug_flag("EVALUATOR")});

    int cell = 0;
    bool searched = false;
    EvaluationMesh* pm = pd->mesh;
    const int pc = element.cell;
    // The cache has one slot per cell of the problem mesh, so it applies only if it was made for
    // this mesh, the element belongs to it and the cell number fits.
    if (pm && transfer->cached_for == pm && element.mesh == &pm->element_mesh() && pc >= 1 &&
        pc <= transfer->cache_length && transfer->cell_cache) {
        std::atomic<int32_t>& slot = transfer->cell_cache[static_cast<size_t>(pc - 1)];
        int cached = slot.load(std::memory_order_relaxed);
        // Zero marks an empty slot. It is filled from the cell's centre, not the point, so the
        // entry suits every point of the cell as a starting place. Relaxed order suffices because
        // the slot carries just a number.
        if (cached == 0) {
            cached = tm->find_cell(at, element.center(), true, report, 0, transfer_tolerance);
            if (cached != 0) slot.store(cached, std::memory_order_relaxed);
        }
        if (cached != 0) {
            // Walks from the cached cell to the point's own. A negative result is reported as
            // outside, a positive one is the cell, and 0 leaves `searched` false so that the full
            // search runs.
            const int walked = tm->walk_cell(at, search, std::abs(cached), transfer_tolerance);
            if (walked < 0) transfer_outside(t, number, k, spare, point);
            cell = walked;
            searched = walked > 0;
        }
    }
    if (!searched) {
        const int found = tm->find_cell(at, search, true, report, 0, transfer_tolerance);
        if (found == 0) {
            if (auto pause = evaluator_hooks().pause_quit) pause(*pd, "No FIND_CELL", 1);
            transfer_outside(t, number, k, spare, point);
        }
        // Outside points take the nearest cell.
        cell = std::abs(found);
    }
    // Order matters: the cell is loaded first, then the true point is localized in it, then the
    // item's values are sliced for that cell, and the derivative is read last from all three.
    if (spare.cell != cell) tm->load_cell(spare, cell);
    at.localize(point);
    transfer->time_slice(spare, k, cell);
    return at.eval_derivative(t->dc1, t->dc2, t->dc3, spare.tslice);
}

// Writes the item, derivative tags and both sets of coordinates to the thread's output, if it has
// one, and then raises the error. The details are printed first because `failf` ends the
// evaluation.
void Evaluator::transfer_outside(const Tree* t, int transfer, int item,
                                 const ElementContext& context, const DPoint3& point) {
    const Locator& at = context.locator;
    const int dim = context.NDIM;
    if (FILE* out = current_context(owner)->out) {
        const char* basis = "none";
        PDEData* pd = run();
        Transfer* tr = pd && pd->transfers ? pd->transfers->transfer_file(transfer) : nullptr;
        if (tr && tr->mesh) basis = tr->mesh->basis_name();
        std::fprintf(out, "TRANSFER %d, ITEM %d, basis %s, tag=(%d,%d,%d,%d)", transfer, item,
                     basis, t->dc1, t->dc2, t->dc3, t->du1);
        at.print_coords(out, dim, " AC=", "");
        std::fprintf(out, " GC=(%g, %g, %g)\n", point.x, point.y, point.z);
    }
    failf(t, "Evaluation Point (%g, %g, %g)\n is Outside TRANSFER Mesh", point.x, point.y, point.z);
}
