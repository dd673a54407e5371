// Validation of non-local items: dependencies, extrema over time, VAL,
// time integrals and invalidation.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "control/PDEData.h"
#include "expr/Evaluator.h"
#include "expr/EvaluatorHooks.h"
#include "expr/EvaluatorPool.h"
#include "expr/Fit.h"
#include "expr/FitList.h"
#include "expr/SolutionSet.h"
#include "expr/Tree.h"
#include "expr/TreeOp.h"
#include "runtime/ErrorEntries.h"
#include "runtime/ParseError.h"
#include "runtime/ServiceThread.h"

namespace {

/// The fit and the integrals are the engine's own; the error measure's
/// entry is filled by run control at start-up (`install_run_links`).
FitHooks engine_fit_hooks() {
    // fit_error is not set here, so an errorval item stays as it is in validate_fit until that
    // entry is filled.
    FitHooks h;
    h.fit = Fit::fit_item;
    h.volume_integral = [](FitItem& item, PDEData& pd, Evaluator& e) {
        Fit::volume_integral(item, pd, e);
    };
    h.surface_integral = [](FitItem& item, PDEData& pd, Evaluator& e) {
        Fit::surface_integral(item, pd, e);
    };
    // The 2-D boundary integral takes a fourth argument, which validate_fit sets for Edgedistop.
    // Its signature therefore differs from the other integrals, and validate_fit calls it on a
    // branch of its own.
    h.boundary_integral = [](FitItem& item, PDEData& pd, Evaluator& e, bool path) {
        Fit::boundary_integral2(item, pd, e, path);
    };
    h.edge_integral = [](FitItem& item, PDEData& pd, Evaluator& e) {
        Fit::boundary_integral3(item, pd, e);
    };
    return h;
}

}  // namespace

FitHooks& fit_hooks() {
    // Built on the first call and then shared by every caller. The reference is mutable, so an
    // entry assigned through it is what validate_fit uses from then on.
    static FitHooks hooks = engine_fit_hooks();
    return hooks;
}

namespace {

bool listed(const NVector& v, int k) {
    for (int i = 1; i <= v.length; ++i)
        if (v[i] == k) return true;
    return false;
}

// Picks the tree to evaluate in one region. The lookup goes through item.owner, which validate_fit
// sets before any evaluation; without an owner or a fit list the item's plain argument is used.
const Tree* region_tree(FitItem& item, int region) {
    PDEData* pd = item.owner ? *item.owner : nullptr;
    return pd && pd->fits ? pd->fits->item_tree(item.number, region, 0) : item.argument;
}

void time_extremum(FitItem& item, Evaluator& e) {
    const double h = e.eval_root(item.argument);
    // The comparison is strict, so a tie keeps the earlier time: a maximum of 3 reached at t=1 and
    // again at t=2 keeps extremum_time 1. A NaN compares false and never replaces the value.
    // Because item.value is the running extreme, it must hold a starting value before the first
    // call.
    const bool take = item.op == op_code(TreeOp::timemin) ? h < item.value : h > item.value;
    if (take) {
        item.value = h;
        item.extremum_time = e.time;
    }
}

/// The shared record of one LUMP over the worker pool.
struct LumpJob {
    FitItem* item;
    PDEData* problem;
    PDEData** slot;
    SolutionSet* solution;
    double time;
};

/// Cell averages of the cells first..last; each worker writes only its own
/// cells' entries, with an evaluator of its own thread.
int lump_cells(void* record, int32_t first, int32_t last, int32_t, ThreadIndex thread) {
    LumpJob& job = *static_cast<LumpJob*>(record);
    EvaluationMesh& mesh = *job.problem->mesh;
    // A worker of the job's pool may not have evaluated before.
    ThreadContext* ctx = current_context(thread);
    // The evaluator borrowed below comes from this thread's pool, so the pool has to be attached
    // to the problem slot first.
    if (!ctx->evaluator_pool) EvaluatorPool::of_thread(*ctx).attach(job.slot);
    BorrowedEvaluator e(mesh.element_mesh(), job.solution, thread, job.time);
    e->problem = job.slot;
    for (int cell = first; cell <= last; ++cell) {
        // Cleared before the liveness test, so that a dead cell reads 0 and not a value left from
        // an earlier mesh.
        job.item->data[cell] = 0;
        if (!mesh.cell_live(cell)) continue;
        mesh.load_cell(e->element, cell);
        e->locator = &e->element.locator;
        // Order matters: the cell is loaded and the locator pointed at it before the weights and
        // field slices are prepared, and vol_integrate then works from both.
        e->volume_weights();
        e->load_slices();
        const Tree* tree = region_tree(*job.item, e->element.region);
        const double integral = e->vol_integrate(tree, true);
        // Dividing the integral by the cell's measure in its own dimension gives the average: an
        // integral of 6 over a cell of size 2 stores 3.
        job.item->data[cell] = integral / e->element.cell_area(e->element.NDIM);
    }
    return 0;
}

void lump(FitItem& item, PDEData& pd, Evaluator& e) {
    EvaluationMesh* mesh = pd.mesh;
    if (!mesh) return;
    const int n = mesh->cell_count();
    // Sized before the job starts, because the workers write into the array concurrently and must
    // not resize it.
    item.data.resize(n, n);
    // The record lives on this stack frame and the workers hold a pointer to it, so the service
    // call must not return before the last chunk is done.
    LumpJob job{&item, &pd, e.problem, pd.current_solution, e.time};
    if (pd.workers) {
        pd.workers->chunked_service(lump_cells, &job, n, "dolumpthread", service_grain::cells);
    } else {
        // Without a pool the same routine runs once on the calling thread over the whole inclusive
        // range 1..n.
        lump_cells(&job, 1, n, 0, e.owner);
    }
    // Records the mesh basis the data was computed on, since the entries are indexed by that
    // mesh's cells.
    item.basis_id = static_cast<uint32_t>(mesh->basis_id());
}

/// Loads a live cell into the evaluator with the solution gathered.
void load(Evaluator& e, EvaluationMesh& mesh, int cell) {
    mesh.load_cell(e.element, cell);
    e.locator = &e.element.locator;
    e.load_slices();
}

/// GLOBALMIN / GLOBALMAX over the anchor points of the basis functions of
/// the cells of the item's regions; the first of equal values is kept.
void global_extremum(FitItem& item, PDEData& pd, Evaluator& e) {
    EvaluationMesh* mesh = pd.mesh;
    const bool lowest = item.op == op_code(TreeOp::globalmin);
    // These bounds lie outside ordinary values, so the first value found replaces both. If no live
    // cell or point qualifies, the item ends with 1e300 for globalmin or -1e300 for globalmax, and
    // its place stays at the origin.
    double low = 1e300, high = -1e300;
    DPoint3 at_low{0, 0, 0}, at_high{0, 0, 0};
    const int n = mesh ? mesh->cell_count() : 0;
    for (int cell = 1; cell <= n; ++cell) {
        if (!mesh->cell_live(cell) || !item.region_set.test(mesh->cell_region(cell))) continue;
        load(e, *mesh, cell);
        const Tree* tree = region_tree(item, e.element.region);
        for (int j = 1; j <= e.element.NCOF; ++j) {
            int degree = 0;
            // The locator moves first because the condition, the value and the recorded
            // coordinates are all taken at its current point.
            e.locator->set_local(mesh->dof_point(cell, j, degree));
            // A NaN condition is not 0, so it counts as true.
            if (item.second && e.eval(item.second) == 0) continue;
            // A NaN value fails both comparisons below, so it is passed over without disturbing
            // the extremes found so far.
            const double v = e.eval(tree);
            const DPoint3 here{e.locator->x, e.locator->y, e.locator->z};
            if (v < low) low = v, at_low = here;
            if (v > high) high = v, at_high = here;
        }
    }
    item.value = lowest ? low : high;
    const DPoint3& at = lowest ? at_low : at_high;
    item.place[0] = at.x, item.place[1] = at.y, item.place[2] = at.z;
}

/// SAVE: the argument's values at every cell's anchor points converted into
/// basis coefficients; each coefficient of degree class up to the key number
/// is the mean of what its cells give it, the others 0.
void do_save(FitItem& item, PDEData& pd, Evaluator& e) {
    EvaluationMesh* mesh = pd.mesh;
    if (!mesh) return;
    const int n = mesh->coefficient_count();
    item.data.resize(n, n);
    // One entry more than n, because coefficients are numbered from 1 and entry 0 stays unused.
    std::vector<int> counts(static_cast<size_t>(n) + 1, 0);
    // The cells add into these entries with +=, so old contents have to be cleared first.
    for (int k = 1; k <= n; ++k) item.data[k] = 0;
    DVector nodal;
    for (int cell = 1; cell <= mesh->cell_count(); ++cell) {
        if (!mesh->cell_live(cell)) continue;
        load(e, *mesh, cell);
        ElementContext& ec = e.element;
        ec.center();
        const Tree* tree = region_tree(item, ec.region);
        const int ncof = ec.NCOF;
        nodal.resize(ncof, ncof);
        int degree[256] = {};
        for (int j = 1; j <= ncof; ++j) {
            // The conversion reads each value at the cell's own point of the
            // function; the mesh's dof point only gives its degree class.
            mesh->dof_point(cell, j, degree[j - 1]);
            e.locator->set_local(ec.conversion_point(j));
            nodal[j] = e.eval(tree);
        }
        const DVector& coefficients = ec.setup_element_matrix(nodal);
        // The conversion overwrote the gathered field slice.
        ec.tslice_source = nullptr;
        for (int j = 1; j <= ncof; ++j) {
            const int k = ec.ecofix[j];
            // ecofix maps the cell's function j to its mesh coefficient k. A function whose degree
            // class exceeds the key number is dropped here, as is an index outside 1..n; neither
            // is counted, so the mean is not diluted.
            if (degree[j - 1] > static_cast<int>(item.key_number) || k < 1 || k > n) continue;
            item.data[k] += coefficients[j];
            ++counts[k];
        }
    }
    // A coefficient shared by two cells that give 2 and 4 becomes 3. One that received nothing
    // keeps its 0, and the count test avoids dividing by zero.
    for (int k = 1; k <= n; ++k)
        if (counts[k] > 0) item.data[k] /= counts[k];
    item.basis_id = static_cast<uint32_t>(mesh->basis_id());
}

}  // namespace

// Evaluates the item's argument at the point held in item.second. Besides the value it refreshes
// point_cell and, where the item has such terms for the region found, the Jacobian and derivative
// values at the same point.
double Fit::evalat(FitItem& item, Evaluator& e) {
    const Tree* p = item.second;
    // p is dereferenced further down, so Parse_Error has to leave the function here.
    if (!p || p->op != TreeOp::pointval)
        Parse_Error(p ? p->where : item.where, "Coordinate Point Expected");
    PDEData* pd = e.run();
    EvaluationMesh* mesh = pd ? pd->mesh : nullptr;
    const int dim = mesh ? mesh->element_mesh().mesh_dimension() : 0;
    double c[3] = {0, 0, 0};
    // The coordinate expressions are evaluated before the evaluator is bound to the mesh and its
    // locator moved by the search. Coordinates that were not given, or lie beyond the mesh
    // dimension, stay 0.
    for (int k = 1; k <= dim && k <= 3 && k <= p->nleaf; ++k) c[k - 1] = e.eval_root(p->leaf(k));
    if (!mesh || mesh->cell_count() < 1) return item.value = 0;
    e.bind_mesh(mesh->element_mesh());
    e.locator = &e.element.locator;
    const DPoint3 point{c[0], c[1], c[2]};
    // The result is read in three ways: positive is the cell holding the point, 0 means no cell
    // and yields the value 0, and negative is the nearest cell to a point outside.
    int cell = mesh->find_cell(*e.locator, point, true, 0, 0, 0.01);
    if (cell == 0) {
        item.point_cell = 0;
        return item.value = 0;
    }
    if (cell < 0) {
        // Outside: the nearest cell answers close to its sides only.
        const Locator& at = *e.locator;
        const double local[4] = {at.P, at.Q, at.R, at.S};
        double lowest = local[0];
        for (int k = 1; k <= dim && k < 4; ++k) lowest = std::min(lowest, local[k]);
        // The smallest of the first dim+1 local coordinates tells how far outside the point lies.
        // In 2-D, coordinates 1.05, -0.05 and 0 give -0.05, which is accepted and evaluated in the
        // nearest cell; a lowest value of -0.2 is reported as an error.
        if (lowest < -0.1) {
            char text[160];
            std::snprintf(text, sizeof text, "Evaluation point(%g,%g,%g) is outside domain", c[0],
                          c[1], c[2]);
            Parse_Error(item.argument ? item.argument->where : item.where, text);
        }
        cell = -cell;
    }
    item.point_cell = cell;
    const int region = e.element.region;
    item.value = e.eval_root(region_tree(item, region));
    if (item.has_jacobian && region >= 1 && region <= item.fitjterms.count) {
        const treeVECTOR& terms = item.fitjterms[region];
        // Terms 1..fields belong to field variables and the later ones to globals. With
        // first_global 4, terms 1 to 3 each fill a row through eval_ba, while term 4 stores a
        // single number.
        const int fields = pd->first_global - 1;
        // The rows only grow, so a region with fewer terms does not shrink storage another region
        // needed.
        if (item.jvalues.count < terms.count) item.jvalues.Resize_rows(terms.count, 1);
        for (int i = 1; i <= terms.count; ++i) {
            const Tree* term = terms[i];
            if (!term) continue;
            if (i <= fields) {
                e.eval_ba(item.jvalues[i], term);
            } else {
                DVector& row = item.jvalues[i];
                // Passing the existing limit keeps a larger row buffer in place while its length
                // becomes 1.
                row.resize(1, row.limit > 1 ? row.limit : 1);
                row[1] = e.eval(term);
            }
        }
    }
    if (region >= 1 && region <= item.fitdterms.count) {
        const treeVECTOR& terms = item.fitdterms[region];
        // At most six derivative terms are evaluated; a null term leaves its old value in place.
        for (int i = 1; i <= terms.count && i <= 6; ++i)
            if (terms[i]) item.derivative_values[i] = e.eval_root(terms[i]);
    }
    return item.value;
}

// Recomputes one item even if it is already valid; the valid test is made in validate_fits. An
// item whose case returns without setting valid keeps its flag, so it is tried again on the next
// request.
void Fit::validate_fit(FitItem& item, PDEData& pd, Evaluator& e) {
    item.owner = e.problem;
    if (item.dependencies.length > 0) {
        NVector others;
        // An item's own number is taken out of its list for good: item 5 with {3, 5} keeps {3}. It
        // is still invalid at this point, so validating it as its own dependency would recurse
        // without end.
        for (int i = 1; i <= item.dependencies.length; ++i)
            if (item.dependencies[i] != item.number) others.push(item.dependencies[i]);
        item.dependencies = others;
        validate_fits(pd, item.dependencies, e);
    }
    FitHooks& hooks = fit_hooks();
    auto need = [](auto hook) { return hook != nullptr; };
    switch (static_cast<TreeOp>(item.op)) {
        case TreeOp::fitfun:
            if (!need(hooks.fit)) return;
            hooks.fit(item, pd, e);
            item.valid = 1;
            return;
        case TreeOp::resolfun:
        case TreeOp::bxposop:
        case TreeOp::byposop:
        case TreeOp::bzposop:
            // These operators have nothing to compute here and are not marked valid.
            return;
        case TreeOp::timemin:
        case TreeOp::timemax:
            time_extremum(item, e);
            item.valid = 1;
            return;
        case TreeOp::volint:
        case TreeOp::surfint:
        case TreeOp::bdryint:
        case TreeOp::Edgedistop: {
            const int dim = pd.dimension;
            // Starts with the volume integral and is replaced according to operator and dimension:
            // surfint takes the surface hook, while bdryint and Edgedistop take the edge hook in
            // 3-D and the separate boundary call in 2-D.
            auto hook = hooks.volume_integral;
            const bool path = item.op == op_code(TreeOp::Edgedistop);
            if (item.op == op_code(TreeOp::surfint)) hook = hooks.surface_integral;
            if ((item.op == op_code(TreeOp::bdryint) || path) && dim == 3)
                hook = hooks.edge_integral;
            if ((item.op == op_code(TreeOp::bdryint) || path) && dim == 2) {
                if (!hooks.boundary_integral) return;
                hooks.boundary_integral(item, pd, e, path);
                item.valid = 1;
                return;
            }
            if (!hook) return;
            hook(item, pd, e);
            item.valid = 1;
            return;
        }
        case TreeOp::LUMP:
        case TreeOp::SAVE:
            // Cell and coefficient data need a mesh; without one the item stays invalid.
            if (!pd.mesh) return;
            if (item.op == op_code(TreeOp::LUMP)) {
                lump(item, pd, e);
            } else {
                do_save(item, pd, e);
            }
            item.valid = 1;
            return;
        case TreeOp::globalmin:
        case TreeOp::globalmax:
            global_extremum(item, pd, e);
            item.valid = 1;
            return;
        case TreeOp::timeint:
        case TreeOp::Frontop:
            // A time integral is only marked valid, since its value is accumulated step by step in
            // advance_time_integrals.
            item.valid = 1;
            return;
        case TreeOp::jelem:
            // Its per-node data is filled elsewhere; it holds only while it
            // matches the mesh.
            if (!pd.mesh) return;
            item.basis_id = static_cast<uint32_t>(pd.mesh->basis_id());
            // A length equal to the node count is the test for a match; otherwise the flag is left
            // unchanged.
            if (item.data.length == pd.mesh->node_count()) item.valid = 1;
            return;
        case TreeOp::valop:
            item.value = evalat(item, e);
            item.valid = 1;
            return;
        case TreeOp::errorval:
            if (!hooks.fit_error) return;
            hooks.fit_error(item, pd, e);
            if (pd.mesh) item.basis_id = static_cast<uint32_t>(pd.mesh->basis_id());
            item.valid = 1;
            return;
        default:
            Exec_Error("Illegal FIT operator");
    }
}

// Validates the listed items that are not yet valid. Numbers without an item and function
// arguments are skipped, and each item brings its own dependencies up to date through
// validate_fit.
void Fit::validate_fits(PDEData& pd, const NVector& items, Evaluator& e) {
    FitList* list = pd.fits;
    if (!list) return;
    for (int i = 1; i <= items.length; ++i) {
        FitItem* item = list->item(items[i]);
        if (item && !item->valid && !item->function_argument) validate_fit(*item, pd, e);
    }
}

// Clears valid flags but leaves the stored values. With level 2, an item of dependency level 1 is
// left alone unless always_invalidate is set. In selective mode an item is cleared only if one of
// its variables is in changed, and a null list clears nothing.
void Fit::invalidate_fits(PDEData& pd, int level, bool selective, const NVector* changed) {
    FitList* list = pd.fits;
    if (!list) return;
    for (int k = 1; k <= list->count; ++k) {
        FitItem& item = *list->items[k];
        if (item.dependency_level < level && !item.always_invalidate) continue;
        if (!selective) {
            item.valid = 0;
            continue;
        }
        if (!changed) continue;
        for (int i = 1; i <= item.variables.length; ++i) {
            if (listed(*changed, item.variables[i])) {
                item.valid = 0;
                break;
            }
        }
    }
}

// Extends items with everything they depend on, directly or indirectly. From {1}, where 1 needs 2
// and 2 needs 1 and 3, the result is {1, 2, 3}; the duplicate test is what ends the walk on a
// cycle.
void Fit::close_dependencies(PDEData& pd, NVector& items) {
    FitList* list = pd.fits;
    if (!list) return;
    // The list grows while it is walked: appended items are closed too.
    for (int i = 1; i <= items.length; ++i) {
        FitItem* item = list->item(items[i]);
        if (!item) continue;
        for (int j = 1; j <= item->dependencies.length; ++j)
            if (!listed(items, item->dependencies[j])) items.push(item->dependencies[j]);
    }
}

// Raises a parse error at a time integral found in the list; the list is expected to hold the
// dependencies to be checked.
void Fit::check_time_integrals(PDEData& pd, const NVector& items) {
    FitList* list = pd.fits;
    if (!list) return;
    for (int i = 1; i <= items.length; ++i) {
        FitItem* item = list->item(items[i]);
        if (item && item->op == op_code(TreeOp::timeint))
            Parse_Error(item->where,
                        "Implicit dependences of variables\nin TIME_INTEGRALs are illegal.\nUse a "
                        "GLOBAL VARIABLE.");
    }
}

// Call once per accepted step, with t0 equal to the previous t1: each call adds to the running
// integral, so repeating a step would count it twice. Time extrema in the list are updated on the
// same occasion.
void Fit::advance_time_integrals(PDEData& pd, const NVector& items, Evaluator& e, double t0,
                                 double t1) {
    FitList* list = pd.fits;
    if (!list) return;
    for (int i = 1; i <= items.length; ++i) {
        FitItem* item = list->item(items[i]);
        if (!item) continue;
        item->owner = e.problem;
        if (item->op == op_code(TreeOp::timemin) || item->op == op_code(TreeOp::timemax)) {
            time_extremum(*item, e);
            item->valid = 1;
            continue;
        }
        if (item->op != op_code(TreeOp::timeint)) continue;
        // The integrand may read other items, so those are brought up to date before it is
        // evaluated.
        if (item->dependencies.length > 0) validate_fits(pd, item->dependencies, e);
        // A time integral has no place: no cell is loaded.
        e.element.cell = 0;
        const double v = e.eval_root(item->argument);
        // Trapezoidal rule, with place[0] holding the integrand at the start of the step. A stored
        // 2, a new 4 and a step of 0.5 add 1.5. The new value is stored only afterwards, ready for
        // the next step.
        item->value += (item->place[0] + v) / 2 * (t1 - t0);
        item->place[0] = v;
        item->place[1] = t1;
        item->valid = 1;
    }
}

// Goes straight to validate_fit, so the item is recomputed even when it is already valid; an
// unknown number is ignored.
void Fit::validate_item(Evaluator& e, int number) {
    PDEData* pd = e.run();
    FitItem* item = pd && pd->fits ? pd->fits->item(number) : nullptr;
    if (item) validate_fit(*item, *pd, e);
}
