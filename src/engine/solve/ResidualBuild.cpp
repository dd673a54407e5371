// The residual of the active equations at a solution: the volume part on the
// job's workers, the point, global and constraint parts on the job thread.

#include <cstdio>
#include <string>

#include "control/PDEData.h"
#include "host/Progress.h"
#include "expr/Equation.h"
#include "expr/Evaluator.h"
#include "expr/EvaluatorPool.h"
#include "expr/Fit.h"
#include "expr/Formulas.h"
#include "expr/Tree.h"
#include "mesh/CompMesh.h"
#include "mesh/MeshEntities.h"
#include "runtime/FaultGuard.h"
#include "runtime/ParseError.h"
#include "runtime/RTException.h"
#include "runtime/ServiceThread.h"
#include "runtime/StopRequest.h"
#include "runtime/ThreadContext.h"
#include "runtime/TraceStack.h"
#include "solve/AssemblySupport.h"
#include "solve/Residual.h"

using namespace assembly;

namespace {

/// The volume residual of the cells first..last with the worker's evaluator.
struct PartialResidual {
    PDEData& pd;
    ResidualJob& job;
    int first, last;
    ThreadIndex thread;
    // Borrowed by `partial_residual` for the whole range; its element, locator and weights are
    // overwritten cell by cell.
    Evaluator& E;
    // `cr` gathers one equation's load. `cvg` is scratch for the terms subtracted from it and for
    // the multiplier terms.
    DVector cr, cvg;
    // Set before an integral is evaluated, so that after a throw `partial_residual` can name the
    // tree in its report.
    const Tree* root = nullptr;

    // For each live cell and active field equation, forms source minus space term minus time term
    // and loads it. Integrals of 5, 3 and 1.5 give 0.5, and a solution that satisfies the
    // equations brings the assembled sum towards 0.
    void cells() {
        CompMesh& mesh = *job.mesh;
        const int mask = pd.progress_mask;
        const int F = pd.field_count();
        std::atomic<int>* word = pd.control_word();
        const bool multipliers = has_multipliers(pd);
        for (int c = first; c <= last; ++c) {
            if (!(mesh.cellflags[c] & CellFlags::LIVE)) continue;
            // Progress advances in steps of mask + 1, counted from the start of this range. With a
            // mask of 63 the steps fall at its 64th, 128th and later cells, and the interrupt test
            // shares that rhythm.
            if ((c - first + 1) % (mask + 1) == 0) {
                Progress::increment(pd.page_links[4], mask + 1);
                pd.test_interrupt();
            }
            // Cleared so that a failure in this cell is not reported at a node left over from the
            // one before.
            E.current_node = nullptr;
            // The order matters: the locator and slices refer to the element just loaded, and the
            // weights are formed from its geometry.
            mesh.load_element(E.element, c);
            E.locator = &E.element.locator;
            E.load_slices();
            E.volume_weights();
            const int r = E.element.region;
            for (int j = 1; j <= pd.global_count; ++j) {
                const int v = active_variable(pd, j);
                Equation* q = active_equation(pd, j);
                // Variables above F are global ones, whose rows `residual_steps` loads later, and
                // point equations wait for `node_residual`. What remains are field equations
                // active in this cell's region.
                if (v < 1 || v > F || !q || q->point_equation || !active_in(pd, v, r)) continue;
                if (pd.boundary_terms && q->upwinded && r <= q->upwind_velocity.count) {
                    root = tree_at(q->upwind_velocity, r);
                    // Changes the weights that the integrals below use, so it must run before the
                    // first `vol_galerkin` of this equation.
                    E.upwind_weights(tree_at(q->upwind_diffusion, r), root, q->timedep != 0,
                                     q->sign);
                }
                root = tree_at(q->source, r);
                E.vol_galerkin(cr, root);
                if (pd.boundary_terms) {
                    root = tree_at(q->space_galerkin, r);
                    // A region without a space term leaves the source as it stands.
                    if (root) {
                        E.vol_galerkin(cvg, root);
                        for (int i = 1; i <= cr.length && i <= cvg.length; ++i) cr[i] -= cvg[i];
                    }
                }
                root = tree_at(q->time_galerkin, r);
                // The time term needs a time-dependent equation, the problem's switch for time
                // terms and a tree in this region; without one of them it drops out.
                if (q->timedep && pd.time_terms && root) {
                    E.vol_galerkin(cvg, root);
                    for (int i = 1; i <= cr.length && i <= cvg.length; ++i) cr[i] -= cvg[i];
                }
                // Passing the thread lets the matrix tell apart the loads of workers that run at
                // once.
                pd.master.load_rhs("I+", E.element.ecofix, cr, v, thread);
            }
            // Only cells flagged as taking part in a constraint are visited. It comes after the
            // equations because it may form surface weights and reuses `cvg`.
            if (multipliers && (mesh.cellflags[c] & CellFlags::CONST)) multiplier_terms(mesh, c);
            if ((c & 255) == 0) pd.service();
            // Another worker failed: its error is the one reported.
            if (word && word->load() == 5) break;
        }
    }
    /// The multipliers' share of the field rows: each constraint k pulls the
    /// field equations with lambda_k times its gradient, the same entries the
    /// matrix holds in the constraint's column. Without it the residual of a
    /// solution whose multiplier is not zero stays large, and Newton's line
    /// search stalls on it.
    void multiplier_terms(CompMesh& mesh, int c) {
        // A constraint may hold integrals over the boundary, so a bounding cell needs surface
        // weights as well as the volume weights already formed.
        if (mesh.cellflags[c] & CellFlags::BOUNDING) E.surface_weights();
        const DVector& lambda = pd.constraint_values;
        for_constraint_jacobians(pd, E.element.region,
                                 [&](int k, int v, const Tree* t, Equation& eq) {
                                     // A multiplier that is missing or 0 would add nothing, so its
                                     // gradient is not evaluated.
                                     if (k > lambda.length || lambda[k] == 0) return;
                                     root = t;
                                     E.global_field_jacobian(cvg, t, &eq.flag_vregions);
                                     // With a multiplier of 2, a gradient entry of 0.25 is loaded
                                     // as 0.5.
                                     for (int i = 1; i <= cvg.length; ++i) cvg[i] *= lambda[k];
                                     pd.master.load_rhs("I-", E.element.ecofix, cvg, v, thread);
                                 });
    }

    /// The multipliers enter where the constraints do: with the boundary
    /// terms, outside eigenvalue runs, once one of them is not zero.
    static bool has_multipliers(const PDEData& pd) {
        // Asked once per range, before the cell loop, so the multipliers must not change while the
        // job runs.
        if (!pd.boundary_terms || pd.eigen || !pd.formulas || pd.constraint_count == 0)
            return false;
        for (int k = 1; k <= pd.constraint_values.length; ++k)
            if (pd.constraint_values[k] != 0) return true;
        return false;
    }
};

/// A failed evaluation as a script error at the recorded tree. Anything
/// else (a stop, close or halt request above all) goes on as it is.
[[noreturn]] void raise_at_origin(PDEData& pd, const RTException& x) {
    // The bare `throw` raises the exception being handled, so this function may be called only
    // from inside a catch block.
    if (!pd.error_tree || !is_evaluation_error(x)) throw;
    // The message pointer may be null, and a string cannot be built from null.
    const std::string text = x.message.get() ? x.message.get() : "";
    Parse_Error(pd.error_tree, text.c_str());
}

}  // namespace

// Adapts the untyped job pointer to `partial_residual`. The result is 0 whenever it returns; a
// failure leaves as an exception.
int Residual::residual_worker(void* data, int32_t first, int32_t last, int32_t worker,
                              ThreadIndex thread) {
    TRACE("Residual::residual_worker");
    ResidualJob& job = *static_cast<ResidualJob*>(data);
    partial_residual(*job.problem, job, first, last, worker, thread);
    return 0;
}

void Residual::partial_residual(PDEData& pd, ResidualJob& job, int first, int last, int,
                                ThreadIndex thread) {
    TRACE("Residual::partial_residual");
    // A worker may be handed an empty range; it returns before borrowing anything.
    if (first > last) return;
    ThreadContext* ctx = current_context(thread);
    // A worker thread has no evaluator pool until its first job for a problem, and the borrowing
    // below draws on it.
    if (!ctx->evaluator_pool) EvaluatorPool::of_thread(*ctx).attach(slot_of(pd));
    BorrowedEvaluator e1(*job.mesh, job.set, thread, job.time);
    BorrowedEvaluator e2(*job.mesh, job.set, thread, job.time);
    e1->problem = e2->problem = slot_of(pd);
    PartialResidual loop{pd, job, first, last, thread, *e1, {}, {}, nullptr};
    try {
        Platform::fault_guard("Residual::partial_residual", [&] { loop.cells(); });
    } catch (const RTException& x) {
        // The report is made before the control word is set, while the evaluator and `root` still
        // describe the failure. The word is set to 5 for a stop request too, so the other workers
        // leave their loops early in either case.
        if (!is_stop_request(x))
            report_failure(pd, "PARTIAL_RESIDUAL", x, e1->current_node, loop.root);
        if (std::atomic<int>* word = pd.control_word()) *word = 5;
        throw;
    }
    // Adds the tail that the steps in the loop did not reach: 1000 cells with a mask of 63 make 15
    // steps of 64, or 960, and 1000 & 63 adds the last 40. This works only for a mask of the form
    // 2^n - 1.
    Progress::increment(pd.page_links[4], (last - first + 1) & pd.progress_mask);
    e2.release();
    e1.release();
}

// Collocates the point equations: the trees are evaluated at the node itself and loaded into the
// row of its first coefficient. A node that cannot be located in a cell is passed over.
void Residual::node_residual(PDEData& pd, CompMesh& mesh, Evaluator& E) {
    TRACE("Residual::node_residual");
    for (int n = 1; n <= mesh.nnodes; ++n) {
        if (!(mesh.nodeflags[n] & NodeFlags::LIVE)) continue;
        E.locator = &E.element.locator;
        if (!E.locator->element) E.locator->attach(E.element);
        if (mesh.locate_node(*E.locator, n, 0) <= 0) continue;
        E.load_slices();
        const int c = mesh.nodecoflist[1][n];
        const int r = E.element.region;
        for (int j = 1; j <= pd.global_count; ++j) {
            Equation* q = active_equation(pd, j);
            const int v = active_variable(pd, j);
            if (!q || !q->point_equation) continue;
            const Tree* t = tree_at(q->space_galerkin, r);
            // The space and time parts are loaded one after the other into the same row.
            pd.master.load_rhs("I-", v, c, E.eval(t));
            const Tree* tt = tree_at(q->time_galerkin, r);
            if (q->timedep && tt) pd.master.load_rhs("I-", v, c, E.eval(tt));
        }
    }
}

namespace {

/// Steps 4 on of `build_residual`, with the evaluators taken.
void residual_steps(PDEData& pd, CompMesh& mesh, SolutionSet& set, bool reduce, bool scale,
                    double t, Evaluator& E1, Evaluator& E2) {
    MasterMatrix& mm = pd.master;
    Progress::start(pd.page_links[4], "Residual", mesh.ncells);
    // The loads below accumulate, so the old right-hand side must be cleared first.
    mm.zero_rhs();
    // Done on the calling thread before the workers start, because their expressions may read
    // these fits.
    if (pd.fits) Fit::validate_fits(pd, pd.equation_fits, E1);
    // Forgets the tree of an earlier failure; otherwise `raise_at_origin` could blame it for a new
    // one.
    pd.error_tree = pd.error_context = nullptr;
    ResidualJob job;
    job.problem = &pd;
    job.mesh = &mesh;
    job.set = &set;
    job.time = t;
    try {
        // Without workers the same function runs here over the full range of cells, so both ways
        // share one code path.
        if (pd.workers && pd.workers->workers > 0)
            ordered_loads(*pd.workers, mm, Residual::residual_worker, &job, mesh.ncells,
                          "residualthread");
        else
            Residual::residual_worker(&job, 1, mesh.ncells, 0, thread_index());
        pd.service();
    } catch (const RTException& x) {
        raise_at_origin(pd, x);
    }
    const int F = pd.field_count();
    // With the switch off, only the volume part and the moving-mesh and contact steps further down
    // shape the result.
    if (pd.boundary_terms) {
        if (pd.point_equation_count > 0) Residual::node_residual(pd, mesh, E1);
        for (int j = 1; j <= pd.global_count; ++j) {
            const int v = active_variable(pd, j);
            Equation* q = active_equation(pd, j);
            // Picks the global equations, whose variables are numbered after the F fields. With F
            // = 3, variable 5 loads global row 2.
            if (v <= F || !q || q->kind != 2 || !global_active(pd, v)) continue;
            const int g = v - F;
            mm.load_rhs("G-", g, 0, E1.eval(q->global_space_galerkin));
            if (q->timedep && q->global_time_galerkin)
                mm.load_rhs("G-", g, 0, E1.eval(q->global_time_galerkin));
        }
        if (!pd.eigen && pd.formulas) {
            for (int k = 1;
                 k <= pd.constraint_count && k <= static_cast<int>(pd.constraint_equations.size());
                 ++k) {
                // The constraints count from 1 but the vector from 0, hence k - 1. The number
                // found there is an equation index from 1 and is checked before use.
                const int n = pd.constraint_equations[static_cast<size_t>(k - 1)];
                if (n < 1 || n > pd.formulas->equations.count) continue;
                mm.load_rhs("K-", k, 0, E1.eval(pd.formulas->equations.at(n).tree));
            }
        }
        const BoundaryTables& bt = pd.bct;
        if (bt.nbcsides.length > 0) Residual::sideNBC_residual(pd, mesh, E1, E2);
        if (bt.vbcsides.length > 0) Residual::sideVBC_residual(pd, mesh, E1);
        if (bt.nbclegs.length > 0) Residual::legNBC_residual(pd, mesh, E1);
        if (bt.vbclegs.length > 0) Residual::legVBC_residual(pd, mesh, E1);
        if (bt.pointbcnodes.length > 0) Residual::pointBC_residual(pd, mesh, E1, E2);
        if (bt.pbcsides.length > 0) Residual::periodicBC_residual(pd, mesh);
    }
    // Follows the volume and boundary loads, so that whatever they put into rigid rows is wiped.
    if (pd.MOVING) Residual::clear_rigid(pd);
    if (pd.contact_given) Residual::noncontact_rhs(pd);
    // Reduction and scaling act on the finished right-hand side, so no load may come after them.
    if (reduce) mm.reduce_rhs();
    if (scale) mm.scale_rhs();
    pd.check_table_error();
}

}  // namespace

// Borrows two evaluators for the calling thread: the first does the evaluating, the second holds
// the cell across a side or joint. Both need their problem set before the steps run.
void Residual::build_residual(PDEData& pd, CompMesh& mesh, SolutionSet& set, bool reduce,
                              bool scale, double t) {
    TRACE("Residual::build_residual");
    Platform::fault_guard("Residual::build_residual", [&] {
        BorrowedEvaluator e1(mesh, &set, thread_index(), t);
        BorrowedEvaluator e2(mesh, &set, thread_index(), t);
        e1->problem = e2->problem = slot_of(pd);
        residual_steps(pd, mesh, set, reduce, scale, t, *e1, *e2);
        e2.release();
        e1.release();
    });
}
