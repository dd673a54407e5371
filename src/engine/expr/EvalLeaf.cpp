// Leaf values: constants, coordinates, field variables and their rates, old
// values and jumps, globals, parameters, function arguments, eigenvalues,
// basis functions, non-local items, time-step quantities, cell measures,
// normals and tangents.

#include <cmath>
#include <cstdio>

#include "control/PDEData.h"
#include "expr/Evaluator.h"
#include "expr/EvaluatorHooks.h"
#include "expr/FitList.h"
#include "expr/SolutionSet.h"
#include "expr/Tree.h"
#include "runtime/ErrorEntries.h"
#include "runtime/ThreadContext.h"
#include "runtime/TraceStack.h"
#include "expr/Parameter.h"

namespace {

/// Local coefficient count of row v of a solution set.
int row_count(const SolutionSet& set, int v, int ncof) {
    // The count falls back to the cell's own number of coefficients when the set has no table or
    // the table does not cover the variable.
    const BVector* counts = set.basis_codes;
    return counts && v >= 1 && v <= counts->length ? (*counts)[v] : ncof;
}

}  // namespace

void Evaluator::no_location(const Tree* t) {
    fail(t, "A Scalar Evaluation has encountered\na Field value with no Location Specified");
}

void Evaluator::invalid_fit(const Tree* t) {
    failf(t, "Invalid FIT Reference(%d).", t->index);
}

// Tells whether the variable exists in the current region. With exact set, only the entry 1
// counts; otherwise any non-zero entry does. Missing tables and numbers out of range count as
// active, so a value is suppressed only on explicit information.
bool Evaluator::variable_active(int v, bool exact) const {
    // A boundary point sees the variable of the neighbouring region too.
    if (locator->side || locator->boundary_mark) return true;
    const PDEData* pd = run();
    if (!pd || v < 1 || v >= static_cast<int>(pd->varactive.size())) return true;
    const std::vector<uint8_t>& row = pd->varactive[v];
    const int r = element.region;
    if (r < 1 || r >= static_cast<int>(row.size())) return true;
    return exact ? row[r] == 1 : row[r] != 0;
}

double Evaluator::field_value(const Tree* t, const DVector& slice) {
    return locator->eval_derivative(t->dc1, t->dc2, t->dc3, slice);
}

double Evaluator::variable_value(const Tree* t, int v) {
    const SolutionSet* set = solution;
    // A missing solution or a number outside it reads as 0, not as an error.
    if (!set || v < 1 || v > set->values.count) return 0;
    if (!set->basis_codes) Exec_Error("Solution set without basis codes");
    // The coefficients of all variables in the cell are gathered together and cached, so reading
    // another variable at the same cell can use the same slices.
    element.gather_var_slices_cached(set->values, *set->basis_codes);
    if (v > element.cslices.count) return 0;
    return field_value(t, element.cslices[v]);
}

// Dispatches on the leaf's operator, with t->index as the number of the variable, item or
// parameter. Field reads raise an error without a cell, while an inactive variable or a number out
// of range mostly yields 0.
double Evaluator::eval_leafop(const Tree* t) {
    PDEData* pd = run();
    const int n = t->index;
    switch (t->op) {
        case TreeOp::realzero:
            return 0;
        case TreeOp::realval:
            return t->val;
        case TreeOp::coordop:
            switch (n) {
                case 1:
                    return locator->x;
                case 2:
                    return locator->y;
                case 3:
                    return locator->z;
                case 4:
                    return locator->axial_r;
                case 5:
                    return locator->axial_phi;
                case 6:
                    return time;
                default:
                    return 0;
            }
        case TreeOp::varble:
            // The cell is tested before the activity, which depends on the region of that cell.
            if (!element.cell) no_location(t);
            if (!variable_active(n, false)) return 0;
            return variable_value(t, n);
        case TreeOp::vardot: {
            if (!element.cell) no_location(t);
            if (!variable_active(n, true)) return 0;
            const SolutionSet* set = solution;
            if (!set || n < 1 || n > set->derivatives.count) return 0;
            // tslice is a single work vector also used for old values and fit items, so the value
            // is taken from it right after the gather.
            element.gather_tslice_cached(set->derivatives[n], row_count(*set, n, element.NCOF));
            return field_value(t, element.tslice);
        }
        case TreeOp::oldvarble: {
            // Like every field read, an old value needs a cell.
            if (!element.cell) no_location(t);
            if (!variable_active(n, false)) return 0;
            // Step 0 is the current solution, and 1 to 3 pick previous_solutions[0] to [2].
            // Another step, or a solution not held, gives 0.
            const int h = t->idat();
            if (h == 0) return variable_value(t, n);
            const SolutionSet* set =
                pd && h >= 1 && h <= 3 ? pd->previous_solutions[h - 1] : nullptr;
            if (!set || n < 1 || n > set->values.count) return 0;
            element.gather_tslice_cached(set->values[n], row_count(*set, n, element.NCOF));
            return field_value(t, element.tslice);
        }
        case TreeOp::varpower: {
            if (!element.cell) no_location(t);
            if (!variable_active(n, true)) return 0;
            const SolutionSet* set = solution;
            if (!set || n < 1 || n > set->values.count) return 0;
            if (!set->basis_codes) Exec_Error("Solution set without basis codes");
            element.gather_var_slices_cached(set->values, *set->basis_codes);
            return locator->interpolate_kind(element.cslices[n], t->idat());
        }
        case TreeOp::globalvar:
        case TreeOp::globaldot: {
            const SolutionSet* set = solution;
            // Globals are numbered on from the field variables: with first_global 5, index 6 is
            // entry 2 of the globals. Without a problem the index is used directly.
            const int g = n - (pd ? pd->first_global : 1) + 1;
            if (!set) return 0;
            const DVector& values =
                t->op == TreeOp::globalvar ? set->globals : set->global_derivatives;
            return g >= 1 && g <= values.length ? values[g] : 0.0;
        }
        case TreeOp::jump:
            if (!element.cell) no_location(t);
            return jump_value(t);
        case TreeOp::param:
        case TreeOp::stageparam: {
            Parameter* table = pd ? pd->definitions : nullptr;
            int k = n;
            // A staged parameter occupies consecutive entries, so index 4 in stage 3 reads entry
            // 6. Before the first stage the index is used as it is.
            if (t->op == TreeOp::stageparam && pd && pd->stage >= 1) k = n + pd->stage - 1;
            // The table raises for a number it does not hold.
            if (!table) Exec_Error("UNDEFINED PARAM");
            // The definition is itself an expression, evaluated at the current point. Region 0 is
            // passed when there is no cell.
            return eval(table->get(k, element.cell ? element.region : 0));
        }
        case TreeOp::stageval:
            return pd ? pd->stage : 0;
        case TreeOp::fargop:
            return argument_value(t);
        case TreeOp::voljac:
            return locator->det;
        case TreeOp::Rlambda:
        case TreeOp::Lambda:
        case TreeOp::Ilambda: {
            if (!pd) return 0;
            const DVector& values =
                t->op == TreeOp::Ilambda ? pd->eigenvalues_imag : pd->eigenvalues_real;
            const int m = pd->eigenmode;
            return m >= 1 && m <= values.length ? values[m] : 0.0;
        }
        case TreeOp::mode:
            return pd ? pd->eigenmode : 0;
        case TreeOp::febasis: {
            if (!element.cell) no_location(t);
            // basis_work serves as a stack of vectors with its length as the depth: one is taken
            // here, more are added when it is full, and it is given back before the return.
            if (basis_work.length >= basis_work.limit) basis_work.extend(8);
            ++basis_work.length;
            DVector& w = *basis_work.data[basis_work.length];
            basis_vector(w, t);
            double sum = 0;
            for (int i = 1; i <= w.length; ++i) sum += w[i] * w[i];
            --basis_work.length;
            // The leaf must give one number, so the result is the Euclidean length of the vector:
            // entries 3 and 4 give 5.
            return std::sqrt(sum);
        }
        case TreeOp::treestring:
            Exec_Error("treeSTRING?");
        case TreeOp::tableval:
        case TreeOp::tablentry: {
            auto hook = t->op == TreeOp::tableval ? evaluator_hooks().table_value
                                                  : evaluator_hooks().table_entry;
            // The table functions are supplied through hooks; without one the operator counts as
            // illegal.
            if (!hook) illegal_operator(t);
            return hook(*this, t);
        }
        case TreeOp::xferval: {
            auto hook = evaluator_hooks().transfer_value;
            if (!hook) illegal_operator(t);
            // A point on a cell boundary is looked for 0.1 % inside the cell,
            // so it falls in the cell it belongs to.
            return hook(*this, t, true);
        }
        case TreeOp::fitfun:
        case TreeOp::SAVE:
        case TreeOp::jelem:
            if (!element.cell) no_location(t);
            return fit_value(t);
        case TreeOp::LUMP: {
            if (!element.cell) no_location(t);
            const FitItem* item = pd && pd->fits ? pd->fits->item(n) : nullptr;
            if (!item || !item->valid) invalid_fit(t);
            // The item holds one constant per cell, so its derivative within the cell is 0.
            if (t->dc1 != 0) return 0;
            const int c = element.cell;
            return c >= 1 && c <= item->data.length ? item->data[c] : 0.0;
        }
        case TreeOp::globalmin:
        case TreeOp::globalmax:
        case TreeOp::timemin:
        case TreeOp::timemax:
        case TreeOp::volint:
        case TreeOp::surfint:
        case TreeOp::bdryint:
        case TreeOp::timeint:
            return item_value(t);
        case TreeOp::gminspot:
        case TreeOp::gmaxspot:
        case TreeOp::tminspot:
        case TreeOp::tmaxspot:
            return extremum_spot(t);
        case TreeOp::deltat:
            if (!pd) return 0;
            if (n == 0) return pd->time_step;
            // Index 1 is the latest completed interval and 2 the one before. Levels 1.0, 0.8 and
            // 0.5 give 0.2 and 0.3.
            if (n == 1) return pd->time_levels[0] - pd->time_levels[1];
            if (n == 2) return pd->time_levels[1] - pd->time_levels[2];
            return 0;
        case TreeOp::dotwate:
            return pd ? pd->dotwate : 0;
        case TreeOp::valop:
            return val_value(t);
        case TreeOp::sumvar:
            // The index counts the active sums from 1; a number outside them has no current value
            // and is refused.
            if (n < 1 || n > sum_index.length) invalid_fit(t);
            return sum_index[n];
        case TreeOp::scalesize: {
            if (!element.cell) no_location(t);
            const EvaluationMesh* mesh = pd ? pd->mesh : nullptr;
            if (!mesh || element.NDIM < 2) return 0;
            const LVector& nodes = element.enodix;
            // The scales at the corner nodes are interpolated to the point, with three nodes in 2D
            // and four in 3D. A node missing from the cell's list counts as 0.
            auto s = [&](int k) { return k <= nodes.length ? mesh->node_scale(nodes[k]) : 0.0; };
            if (element.NDIM == 2) return locator->coord_dot(s(1), s(2), s(3));
            return locator->coord_dot4(s(1), s(2), s(3), s(4));
        }
        case TreeOp::cellsize:
            if (!element.cell) no_location(t);
            // The cell size is the diagonal of its extents, whose squares are stored: 9, 16 and 0
            // give 5.
            return std::sqrt(locator->dx2 + locator->dy2 + locator->dz2);
        case TreeOp::celldx2:
            if (!element.cell) no_location(t);
            return locator->dx2;
        case TreeOp::celldy2:
            if (!element.cell) no_location(t);
            return locator->dy2;
        case TreeOp::celldz2:
            if (!element.cell) no_location(t);
            return locator->dz2;
        case TreeOp::errorval: {
            if (!element.cell) no_location(t);
            if (!pd) return 0;
            const int c = element.cell;
            // Index 0 reads the current errors; n from 1 up reads stored list n, held at position
            // n - 1.
            const DVector* errors = &pd->cell_errors;
            if (n > 0) {
                if (n > static_cast<int>(pd->error_cells.size())) return 0;
                errors = &pd->error_cells[n - 1];
            }
            return c >= 1 && c <= errors->length ? (*errors)[c] : 0.0;
        }
        case TreeOp::unormx:
        case TreeOp::unormy:
        case TreeOp::unormz: {
            if (!element.cell) no_location(t);
            // The normal is computed only if the locator does not hold one yet. A point not on a
            // face makes that fail, and the error names the boundary requirement.
            if (!locator->normal_ok && !locator->face_normal()) {
                fail(t, "NORMAL must be Evaluated on a Boundary.");
            }
            return t->op == TreeOp::unormx ? locator->nx
                                           : (t->op == TreeOp::unormy ? locator->ny : locator->nz);
        }
        case TreeOp::utanx:
        case TreeOp::utany:
        case TreeOp::utanz: {
            // A missing cell is reported with the same message as a point off the boundary, unlike
            // the other field reads.
            if (!element.cell || (!locator->tangent_ok && !locator->edge_tangent())) {
                fail(t, "TANGENTIAL must be Evaluated on a Boundary.");
            }
            return t->op == TreeOp::utanx ? locator->tx
                                          : (t->op == TreeOp::utany ? locator->ty : locator->tz);
        }
        case TreeOp::timerror:
            if (!pd) return 0;
            if (n < 1) return pd->time_error;
            return n <= static_cast<int>(pd->error_times.size()) ? pd->error_times[n - 1] : 0.0;
        case TreeOp::Edgedistop: {
            const FitItem* item = pd && pd->fits ? pd->fits->item(n) : nullptr;
            const int side = locator->side;
            if (!item || !element.cell || side < 1) return 0;
            // Cell and side are packed into one number to match the stored path codes: cell 5,
            // side 2 is 5 * 256 + 2 = 1282.
            const int key = element.cell * 256 + side;
            const LVector& codes = item->path_codes;
            for (int i = 1; i <= codes.length && i <= item->path_values.length; ++i) {
                if (codes[i] != key) continue;
                // Along local side s the coordinate of its second vertex runs
                // from 0 to 1.
                const double c[4] = {locator->P, locator->Q, locator->R, locator->S};
                const int dim = element.NDIM > 0 ? element.NDIM : 1;
                // The remainder picks the coordinate of the side's second vertex and wraps round
                // after the last: in 2D side 1 takes entry 1 and side 3 takes entry 0.
                const double u = c[side % (dim + 1)];
                const double before = i > 1 ? item->path_values[i - 1] : 0.0;
                // Each path value is the distance at the end of its edge, and the entry before it
                // is the distance at the start, 0 for the first edge. With values 2 and 5, a
                // quarter along the second edge gives 0.25 * 5 + 0.75 * 2 = 2.75.
                return u * item->path_values[i] + (1 - u) * before;
            }
            // An edge that is not on the path has distance 0.
            return 0;
        }
        default:
            illegal_operator(t);
    }
}

// The jump is the value on this side minus the value at the matching point of the neighbour, with
// the derivative bytes of the leaf applied on both sides.
double Evaluator::jump_value(const Tree* t) {
    const int v = t->index;
    const double u1 = variable_value(t, v);
    Locator* other = locator->naborloc;
    if (other && other->side && other->element && solution && v >= 1 &&
        v <= solution->values.count) {
        ElementContext& ne = *other->element;
        // The far side is gathered into the neighbour's own element context, with its own
        // coefficient count, so this cell's slices are not disturbed.
        ne.gather_tslice(solution->values[v], row_count(*solution, v, ne.NCOF));
        return u1 - other->eval_derivative(t->dc1, t->dc2, t->dc3, ne.tslice);
    }
    ThreadContext* ctx = current_context(owner);
    // The state of both locators is written out before the error is raised, if there is an output
    // file, because the message alone does not show which link was missing.
    if (FILE* out = ctx->out) {
        std::fprintf(out, "Missing Neighbor Pointer In JUMPVAR.\n");
        std::fprintf(out, "JUMPVAR(%d,%d) NEARSIDE U=%g  LOC %p NABORLOCP %p", element.cell,
                     locator->side, u1, static_cast<void*>(locator), static_cast<void*>(other));
        if (other) std::fprintf(out, " naborloc.on_side=%d", other->side);
        std::fprintf(out, "\n");
        if (ctx->trace) ctx->trace->dump_n(out, 10);
    }
    fail(t, "Can't find JUMP Neighbor\nDid you mean to use a CONTACT boundary?");
}

double Evaluator::argument_value(const Tree* t) {
    // The index packs the function number above four bits for the argument: 35 is function 2,
    // argument 3. An argument number can therefore not exceed 15.
    const int function = t->index >> 4;
    const int argument = t->index & 15;
    if (calls.length == 0) {
        // Outside any call the argument has no value; the flag tells the caller that the 0 is not
        // a real result.
        unbound_argument = 1;
        return 0;
    }
    unbound_argument = 0;
    // The search starts at the innermost call, so a function called again within itself sees its
    // latest arguments. calls and frames run in parallel: one has the function number and the
    // other its arguments.
    for (int level = calls.length; level >= 1; --level) {
        if (calls[level] != function) continue;
        const DVector& row = frames[level];
        return argument >= 1 && argument <= row.length ? row[argument] : 0.0;
    }
    ThreadContext* ctx = current_context(owner);
    if (ctx->out) {
        std::fprintf(ctx->out, "Illegal Argument Reference FID=%d NARG=%d\n", function, argument);
    }
    Exec_Error("Illegal Argument Reference");
}

// The item must already be valid: unlike item_value, this method does not ask for it to be
// computed.
double Evaluator::fit_value(const Tree* t) {
    PDEData* pd = run();
    const FitItem* item = pd && pd->fits ? pd->fits->item(t->index) : nullptr;
    if (!item || !item->valid) {
        ThreadContext* ctx = current_context(owner);
        if (ctx->out) {
            std::fprintf(ctx->out, "FITFUN/SAVEFUN #%d CELL %d FITVALID=%d\n", t->index,
                         element.cell, item ? item->valid : 0);
        }
        invalid_fit(t);
    }
    // The nodal data are gathered like a field variable, so the derivative bytes of the leaf work
    // on them in the same way.
    element.gather_tslice_cached(item->data, element.NCOF);
    return field_value(t, element.tslice);
}

double Evaluator::item_value(const Tree* t) {
    PDEData* pd = run();
    FitItem* item = pd && pd->fits ? pd->fits->item(t->index) : nullptr;
    if (!item) invalid_fit(t);
    if (!item->valid) check_fit(t->index);
    // check_fit can return without doing anything, for example when no hook is set, so validity is
    // tested a second time.
    if (!item->valid) invalid_fit(t);
    // du1 of 0 asks for the single value, and 1 upwards for a component from the item's data.
    const int k = t->du1;
    if (k == 0) return item->value;
    // The components of a vector integral.
    return k <= item->data.length ? item->data[k] : 0.0;
}

double Evaluator::extremum_spot(const Tree* t) {
    PDEData* pd = run();
    FitItem* item = pd && pd->fits ? pd->fits->item(t->index) : nullptr;
    if (!item) Exec_Error("Illegal Fit Index");
    if (!item->valid) check_fit(t->index);
    // Here dc1 is not a derivative but a selector: 1 to 3 give the coordinates of the extremum and
    // 6 its time, the same numbers as for coordinate leaves.
    switch (t->dc1) {
        case 1:
        case 2:
        case 3:
            return item->place[t->dc1 - 1];
        case 6:
            return item->extremum_time;
        default:
            Exec_Error("Illegal");
    }
}

double Evaluator::val_value(const Tree* t) {
    PDEData* pd = run();
    FitItem* item = pd && pd->fits ? pd->fits->item(t->index) : nullptr;
    if (item && !item->valid) check_fit(t->index);
    if (!item || !item->valid) fail(t, "Invalid GLOBAL Reference.");
    if (t->dc1 == 0 && t->du1 == 0) return item->value;
    // dc1 takes precedence over du1 when both are set. Past the end of the data it gives 0,
    // whereas du1 leads to the error below.
    if (t->dc1 != 0) return t->dc1 <= item->data.length ? item->data[t->dc1] : 0.0;
    const int k = t->du1;
    if (k <= item->data.length) return item->data[k];
    failf(t, "VAL undefined at (%g,%g,%g)", locator->x, locator->y, locator->z);
}

// Fills out with the cell's basis functions at the current point, or with their first, second or
// third derivatives. The order follows from how many bytes are set, so they must be filled from
// dc1 on.
void Evaluator::basis_vector(DVector& out, const Tree* t) {
    Locator& at = *locator;
    const int n = element.NCOF;
    if (t->dc1 == 0) {
        // Values and gradients are computed only if the locator does not hold them for the point
        // yet, so repeated reads are cheap.
        if (!at.basis_ok) at.eval_basis();
        out.resize(n, n);
        for (int i = 1; i <= n; ++i) out[i] = at.b[i];
        return;
    }
    if (t->dc2 == 0) {
        if (!at.grads_ok) at.eval_gradients();
        const DVector& g = t->dc1 == 1 ? at.bx : (t->dc1 == 2 ? at.by : at.bz);
        out.resize(n, n);
        // Entries the gradient does not have are set to 0, so the result has one entry per
        // coefficient.
        for (int i = 1; i <= n; ++i) out[i] = i <= g.length ? g[i] : 0.0;
        return;
    }
    if (t->dc3 == 0) {
        // The coordinates are packed as octal digits with dc1 first: 1 and 2 give 8 + 2 = 10. The
        // third derivative adds a digit, so 1, 2, 3 give 64 + 16 + 3 = 83.
        at.derivative_vector(out, t->dc2 + 8 * t->dc1);
        return;
    }
    at.third_derivative_vector(out, 8 * t->dc2 + t->dc3 + 64 * t->dc1);
}

// Has the item brought up to date through the hook. It returns silently when the hook, the problem
// or the item is missing, so callers look at the item's valid flag themselves.
void Evaluator::check_fit(int item) {
    auto validate = evaluator_hooks().validate_fit;
    PDEData* pd = run();
    if (!validate || !pd || !pd->fits || !pd->fits->item(item)) return;
    // The work runs on a second evaluator, because it may move through other cells while this one
    // is still in the middle of an expression at its own point.
    BorrowedEvaluator helper(owner);
    Evaluator& e = *helper;
    e.problem = problem;
    if (pd->mesh) e.bind_mesh(pd->mesh->element_mesh());
    e.set_solution(solution, time);
    // The active calls are copied together with their argument rows, so an item used inside a
    // function finds the same arguments there. Both must be copied, since argument_value reads
    // them by the same level.
    e.frames.Resize(frames.count, frames.limit);
    for (int r = 1; r <= frames.count; ++r) e.frames[r] = frames[r];
    e.calls = calls;
    validate(e, item);
    helper.release();
}
