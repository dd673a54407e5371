// The threaded cell loop of the matrix assembly and its driver.

#include "solve/Coupling.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "containers/DenseEigen.h"
#include "containers/LDVector.h"
#include "host/GlobalData.h"
#include "control/PDEData.h"
#include "host/ProcessDebug.h"
#include "host/Progress.h"
#include "expr/Equation.h"
#include "expr/Evaluator.h"
#include "expr/EvaluatorPool.h"
#include "expr/Fit.h"
#include "expr/Formulas.h"
#include "expr/Tree.h"
#include "mesh/CompMesh.h"
#include "mesh/MeshEntities.h"
#include "runtime/ErrorEntries.h"
#include "runtime/FaultGuard.h"
#include "runtime/RTException.h"
#include "runtime/ServiceThread.h"
#include "runtime/StopRequest.h"
#include "runtime/ThreadContext.h"
#include "runtime/TraceStack.h"
#include "solve/AssemblySupport.h"
#include "solve/Measure.h"
#include "solve/Residual.h"
#include "toolkit/RanTable.h"

using namespace assembly;

MatrixWork::~MatrixWork() {
    delete[] blocks;
}

// The list is reallocated only when A changes, but every block is resized on each call because N,
// the cell's coefficient count, is set anew for each cell. With A = 0 the list stays null and
// block_count is 0, which makes load_block and the group load in the cell loop pass it by.
void MatrixWork::size_blocks(int A, int N) {
    if (A != block_count) {
        delete[] blocks;
        blocks = A > 0 ? new DMatrix[static_cast<size_t>(A) * A] : nullptr;
        block_count = A;
    }
    // Clearing is needed for every cell: load_block adds into these blocks, so values left from
    // the previous cell would be summed into this one.
    for (int k = 0; k < A * A; ++k) {
        blocks[k].Resize(N, N, 0);
        blocks[k].fill(0);
    }
    present.resize(A * A, A * A);
    // The flags are indexed from 1 while the block array is indexed from 0. With A = 4, pair (2,
    // 3) has its flag at (2-1)*4+3 = 7 and its block at index 6.
    for (int k = 1; k <= A * A; ++k) present[k] = 1;
}

// The floor of 33 keeps the result at 5 or more, so the smallest mask is 31. For 10000 cells
// 0.01*n is 100, log2 is about 6.64, the exponent is 6 and the mask 63; up to 3300 cells the floor
// decides.
int Coupling::progress_exponent(int cells) {
    const double n = std::max(33.0, 0.01 * cells);
    return static_cast<int>(std::floor(std::log2(n)));
}

namespace {

/// Milliseconds on the steady clock since `start`.
int since(std::chrono::steady_clock::time_point start) {
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - start)
                                .count());
}

bool timing() {
    return process_switches().timing.load(std::memory_order_relaxed);
}

/// A timing line to the thread's output, flushed under DEBUG FFLUSH.
void timing_line(PDEData& pd, const char* format, int a, int b = 0, int c = 0, int d = 0) {
    FILE* out = current_context()->out;
    if (!out) return;
    std::fprintf(out, format, a, b, c, d);
    if (pd.getdbflag("FFLUSH")) std::fflush(out);
}

/// The position of variable v in the active list; 0 when it is not there.
int position_of(const PDEData& pd, int v) {
    for (int j = 1; j <= pd.global_count; ++j)
        if (active_variable(pd, j) == v) return j;
    return 0;
}

/// A worker's evaluator on the job's mesh, set and time, bound to the
/// problem; the worker's pool is made and attached on first use. Given back
/// by its scope, also when an error leaves it.
class WorkerEvaluator : public BorrowedEvaluator {
public:
    // The pool has to be attached before the base class borrows from it. That is why pooled runs
    // inside the base initializer and merely hands the mesh through; in the constructor body it
    // would come too late.
    WorkerEvaluator(PDEData& pd, const MatrixJob& job, ThreadIndex thread)
        : BorrowedEvaluator(pooled(pd, *job.mesh, thread), job.set, thread, job.time) {
        get()->problem = slot_of(pd);
    }

private:
    static const CompMesh& pooled(PDEData& pd, const CompMesh& mesh, ThreadIndex thread) {
        ThreadContext* ctx = current_context(thread);
        // The second evaluator a worker borrows finds the pool already there and skips the
        // attachment.
        if (!ctx->evaluator_pool) EvaluatorPool::of_thread(*ctx).attach(slot_of(pd));
        return mesh;
    }
};

/// The loaded cell's block of (v, u) goes to the matrix, or to the
/// worker's block list under GROUPLOAD.
void load_block(PDEData& pd, Evaluator& E, MatrixWork& w, const DMatrix& block, int v, int u,
                ThreadIndex thread) {
    // Grouping needs both variables in the active list, since their positions index the block
    // list. If either is missing the block goes straight to the matrix.
    if (pd.GROUPLOAD && w.block_count > 0) {
        const int i = position_of(pd, v), j = position_of(pd, u);
        if (i > 0 && j > 0) {
            // Added, not assigned: a pair can be met twice in one cell, for example when u is a
            // mesh position that gets both its ordinary block and its motion block.
            w.block_at(i, j).addw(block, 1.0);
            w.present[(i - 1) * w.block_count + j] = 0;
            return;
        }
    }
    pd.master.load_submatrix("IM", E.element.ecofix, block, v, u, thread);
}

/// Cells first..last, on one worker; see `Coupling::partial_matrix`.
struct PartialMatrix {
    PDEData& pd;
    MatrixJob& job;
    int first, last, worker;
    ThreadIndex thread;
    MatrixWork& work;
    Evaluator* E1 = nullptr;
    Evaluator* E2 = nullptr;

    void cells() {
        CompMesh& mesh = *job.mesh;
        const int mask = job.mask;
        const int A = pd.global_count;
        const int F = pd.field_count();
        const bool constraints = pd.constraint_count > 0 && pd.formulas;
        for (int c = first; c <= last; ++c) {
            // Progress is reported in steps of mask + 1 cells counted from the start of this
            // range, and dead cells count too because the test comes before the LIVE check. The
            // remainder of the range is added by partial_matrix after the loop.
            if ((c - first + 1) % (mask + 1) == 0) Progress::increment(pd.page_links[4], mask + 1);
            // The test is on the cell number, not on the offset in the range, so a range such as
            // 4097..8000 makes no call here.
            if (c % 4096 == 0) pd.service();
            if (!(mesh.cellflags[c] & CellFlags::LIVE)) continue;
            Evaluator& E = *E1;
            // The handler in partial_matrix reads this pointer for its failure report; without the
            // reset, a failure early in this cell could be reported with a node of the previous
            // one.
            E.current_node = nullptr;
            // The element must be loaded before anything below: the locator points into it, and
            // NCOF, which sizes the blocks, is read from it.
            mesh.load_element(E.element, c);
            E.locator = &E.element.locator;
            E.volume_weights();
            E.load_slices();
            const int N = E.element.NCOF;
            work.block.Resize(N, N, 0);
            if (pd.GROUPLOAD) work.size_blocks(A, N);
            if (mesh.cellflags[c] & CellFlags::BOUNDING) E.surface_weights();
            for (int j = 1; j <= A; ++j) {
                const int v = active_variable(pd, j);
                Equation* q = active_equation(pd, j);
                if (v < 1 || !q) continue;
                // Variables 1..F are fields and the numbers above F are global variables; the two
                // kinds load different parts of the matrix.
                if (v <= F) {
                    // A field equation is passed over only if the variable has no count in
                    // cofcount, all_active and assemble_inactive are off and the active map is
                    // valid. The length test comes first because the list may be shorter than v.
                    const bool has_cofs = v <= pd.bct.cofcount.length && pd.bct.cofcount[v] > 0;
                    if (has_cofs || pd.all_active || !pd.activemap_valid || pd.assemble_inactive)
                        Coupling::field_matrix(pd, mesh, c, v, *q, E, work);
                } else {
                    Coupling::global_matrix(pd, mesh, c, v, *q, E, work);
                }
            }
            // Grouped blocks are loaded once all equations of the cell are done, so the lock is
            // taken once for the whole cell. The unlocked load relies on it being held until this
            // scope ends.
            if (pd.GROUPLOAD && work.block_count > 0) {
                // A recording worker writes only its own log.
                std::optional<Locker> hold;
                if (!pd.master.recording()) hold.emplace(pd.master.lock, "Partial_Matrix", thread);
                for (int i = 1; i <= A; ++i)
                    for (int k = 1; k <= A; ++k) {
                        if (work.present[(i - 1) * A + k] != 0) continue;
                        pd.master.load_submatrix_unlocked(
                            "IM", E.element.ecofix, work.block_at(i, k), active_variable(pd, i),
                            active_variable(pd, k));
                    }
            }
            if (constraints && (mesh.cellflags[c] & CellFlags::CONST)) constraint_rows(E, c);
        }
    }

    void constraint_rows(Evaluator& E, int) {
        for_constraint_jacobians(
            pd, E.element.region, [&](int k, int v, const Tree* t, Equation& eq) {
                // The root is stored before each evaluation so that a failure report can name the
                // tree being worked on. The same pattern recurs in the other assembly methods.
                work.root = t;
                E.global_field_jacobian(work.gv, t, &eq.flag_vregions);
                pd.master.load_subvector("KM", E.element.ecofix, work.gv, k, v, thread);
            });
    }
};

}  // namespace

// Builds row v of the cell's Jacobian: for each active field u the space and time blocks are
// summed and loaded, the diagonal block also feeds the sign and size statistics, and the
// mesh-position columns come last. Derivatives against global variables are left to global_matrix.
void Coupling::field_matrix(PDEData& pd, CompMesh& mesh, int cell, int v, Equation& q, Evaluator& E,
                            MatrixWork& w) {
    const int r = E.element.region;
    if (!active_in(pd, v, r)) return;
    const ThreadIndex thread = E.owner;
    if (q.point_equation) {
        if (FILE* out = current_context()->out)
            std::fprintf(out, "SKIPPING POINT EQUATION %d VARIABLE %d\n", q.index, v);
        return;
    }
    (void)cell;
    (void)mesh;
    if (q.upwinded && r <= q.upwind_velocity.count) {
        w.root = tree_at(q.upwind_velocity, r);
        E.upwind_weights(tree_at(q.upwind_diffusion, r), tree_at(q.upwind_velocity, r),
                         q.timedep != 0, q.sign);
    }
    const int F = pd.field_count();
    for (int j = 1; j <= pd.global_count; ++j) {
        const int u = active_variable(pd, j);
        if (u < 1 || u > F || !active_in(pd, u, r)) continue;
        // The time and space parts are evaluated into separate blocks and then joined. If both
        // trees are zero nothing is loaded; if only the time tree is present its block is copied,
        // as work.block still holds an earlier result.
        bool has_time = false;
        if (q.timedep) {
            const Tree* T = tree_at(q.time_jacobian, r, u);
            if (!zero_tree(T)) {
                w.root = T;
                E.vol_jacobian(w.time_block, T);
                has_time = true;
            }
        }
        const Tree* S = tree_at(q.space_jacobian, r, u);
        if (zero_tree(S)) {
            if (!has_time) continue;
            w.block = w.time_block;
        } else {
            w.root = S;
            E.vol_jacobian(w.block, S);
            if (has_time) w.block += w.time_block;
        }
        load_block(pd, E, w, w.block, v, u, thread);
        // Only the diagonal block is measured. Its dominant eigenvalue is estimated by power
        // iteration, and assemble turns the sum of squares into a signed size per variable for the
        // scaling.
        if (u == v) {
            const int N = w.block.I;
            w.x.resize(N, N);
            w.y.resize(N, N);
            RanTable& generator = *w.generator;
            // The start of the iteration depends on the cell alone, not on
            // which worker met the cell after how many others.
            generator.seed(static_cast<uint32_t>(12345 + cell));
            const double lambda = power_iteration(w.block, w.x, w.y, generator, 1.0, 0.0, 0.001);
            // While recording, the term goes to the log and lbige stays 0, so the later merge adds
            // nothing twice. Per-worker subtotals would round differently for different divisions
            // of the cells; the integer counts below have no such problem and stay with the
            // worker.
            if (LoadLog* log = pd.master.recording())
                log->terms.emplace_back(v, lambda * lambda);
            else
                w.lbige[v] += lambda * lambda;
            // A lambda of exactly 0 counts on the non-positive side.
            if (lambda > 0)
                w.lpose[v] += 1;
            else
                w.lnege[v] += 1;
        }
    }
    // Moving meshes: the blocks of the mesh positions.
    if (!pd.MOVING || !pd.MOVEJAC || pd.variable(v).move_coord != 0) return;
    int mover[3] = {pd.movers[1], pd.movers[2], pd.movers[3]};
    bool use[3];
    bool any = false;
    for (int a = 0; a < 3; ++a) {
        const int m = mover[a];
        // A direction takes part only if it has a mover that is in the active list and active in
        // this region; otherwise its block is neither requested nor loaded.
        use[a] = m > 0 && position_of(pd, m) > 0 && active_in(pd, m, r);
        any |= use[a];
    }
    if (!any) return;
    const Tree* galerkin = tree_at(q.space_galerkin, r);
    if (!zero_tree(galerkin)) {
        w.root = galerkin;
        E.motion_jacobian(w.mx, use[0], w.my, use[1], w.mz, use[2], galerkin);
        DMatrix* blocks[3] = {&w.mx, &w.my, &w.mz};
        for (int a = 0; a < 3; ++a)
            if (use[a]) load_block(pd, E, w, *blocks[a], v, mover[a], thread);
        pd.motion_coupled = 1;
    }
    const Tree* time_galerkin = tree_at(q.time_galerkin, r);
    if (q.timedep && pd.TMOVEJ && !zero_tree(time_galerkin)) {
        w.root = time_galerkin;
        // This overwrites mx, my and mz, so the space blocks must have been loaded by now. The
        // time blocks are multiplied by dotwate before they are loaded.
        E.motion_jacobian(w.mx, use[0], w.my, use[1], w.mz, use[2], time_galerkin);
        DMatrix* blocks[3] = {&w.mx, &w.my, &w.mz};
        for (int a = 0; a < 3; ++a) {
            if (!use[a]) continue;
            *blocks[a] *= pd.dotwate;
            pd.master.load_submatrix("IM", E.element.ecofix, *blocks[a], v, mover[a], thread);
        }
    }
}

// Fills both off-diagonal couplings of one global variable for the cell: "GM" is the global
// equation's row against the coefficients of u, "IG" the equation of u differentiated by g. Matrix
// calls use the global's own number G, so with F = 5 variable 7 is global 2.
void Coupling::global_matrix(PDEData& pd, CompMesh&, int, int g, Equation& q, Evaluator& E,
                             MatrixWork& w) {
    const int F = pd.field_count();
    const int G = g - F;
    const int r = E.element.region;
    const int N = E.element.NCOF;
    const ThreadIndex thread = E.owner;
    for (int j = 1; j <= pd.global_count; ++j) {
        const int u = active_variable(pd, j);
        if (u < 1 || u > F || !active_in(pd, u, r)) continue;
        const Tree* t = tree_at(q.space_jacobian, r, u);
        if (!zero_tree(t)) {
            w.root = t;
            E.global_field_jacobian(w.gv, t, &q.flag_vregions);
            // A row whose length differs from the cell's coefficient count is not loaded, since
            // the entries could not be matched to ecofix.
            if (w.gv.length == N)
                pd.master.load_subvector("GM", E.element.ecofix, w.gv, G, u, thread);
        }
        Equation* own = equation_of(pd, u);
        const Tree* c = own ? tree_at(own->space_jacobian, r, g) : nullptr;
        if (!zero_tree(c)) {
            w.root = c;
            E.field_global_jacobian(w.global_block, c);
            w.cv.resize(N, N);
            // The derivative by a single global variable is one column, so only column 1 of the
            // block is copied into the vector that load_subvector takes.
            for (int i = 1; i <= N; ++i) w.cv[i] = w.global_block(i, 1);
            pd.master.load_subvector("IG", E.element.ecofix, w.cv, u, G, thread);
        }
    }
}

// Needs no loaded cell: it runs once per assembly on the calling thread, after the cell loop. The
// space and time derivatives are two separate loads at the same position (i-F, j-F).
void Coupling::global_global(PDEData& pd, Evaluator& E) {
    const int F = pd.field_count();
    for (int a = 1; a <= pd.global_count; ++a) {
        const int i = active_variable(pd, a);
        Equation* q = active_equation(pd, a);
        if (i <= F || !q || !global_active(pd, i)) continue;
        for (int b = 1; b <= pd.global_count; ++b) {
            const int j = active_variable(pd, b);
            if (j <= F || !global_active(pd, j)) continue;
            const Tree* t = tree_at(q->global_space_jacobian, j - F);
            if (t) pd.master.load_element("GG", 0, i - F, j - F, E.eval(t));
            if (pd.time_dependent) {
                const Tree* tt = tree_at(q->global_time_jacobian, j - F);
                if (tt) pd.master.load_element("GG", 0, i - F, j - F, E.eval(tt));
            }
        }
    }
}

// Stops at the first active point equation by handing it to Exec_Error. field_matrix merely prints
// a notice for such an equation and skips it.
void Coupling::point_matrix(PDEData& pd, Evaluator&) {
    for (int j = 1; j <= pd.global_count; ++j) {
        Equation* q = active_equation(pd, j);
        if (!q || !q->point_equation) continue;
        char text[64];
        std::snprintf(text, sizeof text, "EQUATION %d IS A POINT EQUATION!\n", q->index);
        Exec_Error(text);
    }
}

// The untyped pointer must be the MatrixJob that assemble keeps on its stack, so that call has to
// outlast the workers. The return value is always 0; a failure leaves as an exception.
int Coupling::matrixthread(void* data, int32_t first, int32_t last, int32_t worker,
                           ThreadIndex thread) {
    TRACE("Coupling::matrixthread");
    MatrixJob& job = *static_cast<MatrixJob*>(data);
    const auto start = std::chrono::steady_clock::now();
    partial_matrix(*job.problem, job, first, last, worker, thread);
    if (timing())
        timing_line(*job.problem, "Thread %d MatrixThread[%d,%d] %d ms\n", worker, first, last,
                    since(start));
    return 0;
}

void Coupling::partial_matrix(PDEData& pd, MatrixJob& job, int first, int last, int worker,
                              ThreadIndex thread) {
    TRACE("Coupling::partial_matrix");
    MatrixWork work;
    const auto start = std::chrono::steady_clock::now();
    // The low four bits of the test value pick the worker: 35 & 15 = 3 addresses worker 3. The
    // first check comes before the empty-range return, so a worker without cells is reached as
    // well.
    const int b = global_data().fault_test;
    if (b != 0 && (b & 15) == worker) Platform::test_exception(b);
    if (first > last) return;
    if (b != 0 && (b & 15) == worker) Platform::test_exception(b);
    RanTable generator;
    work.generator = &generator;
    WorkerEvaluator held1(pd, job, thread);
    WorkerEvaluator held2(pd, job, thread);
    Evaluator* E1 = held1.get();
    Evaluator* E2 = held2.get();
    // The tallies take their length from pd.bige, so assemble must size that vector before any
    // worker starts.
    const int n = pd.bige.length;
    for (LVector* l : {&work.lpose, &work.lnege}) {
        l->resize(n, n);
        l->fill(0);
    }
    work.lbige.resize(n, n);
    for (int v = 1; v <= n; ++v) work.lbige[v] = 0;
    PartialMatrix loop{pd, job, first, last, worker, thread, work, E1, E2};
    const Tree* context = nullptr;
    try {
        Platform::fault_guard("Coupling::partial_matrix", [&] { loop.cells(); });
    } catch (const RTException& x) {
        // A stop request is not reported as a failure, but it sets the control word and is
        // rethrown like any other error. The merge below is then skipped, so a failed worker adds
        // no statistics.
        context = work.root;
        const Tree* current = E1->current_node;
        if (!is_stop_request(x)) report_failure(pd, "PARTIAL_MATRIX", x, current, context);
        if (std::atomic<int>* word = pd.control_word()) *word = 5;
        throw;
    }
    if (timing())
        timing_line(pd, "Thread %d PARTIAL MATRIX CELL LOOP %d ms\n", worker, since(start));
    // The cells left over from the whole steps: for 100 cells and mask 31 the loop reported 3*32 =
    // 96, and 100 & 31 gives the other 4.
    Progress::increment(pd.page_links[4], (last - first + 1) & job.mask);
    {
        // Workers finish at different times and add into the same three vectors, so the whole
        // merge is done under the job's lock.
        Locker hold(job.lock, "Partial_matrix", thread);
        for (int v = 1; v <= n; ++v) {
            pd.bige[v] += work.lbige[v];
            pd.pose[v] += work.lpose[v];
            pd.nege[v] += work.lnege[v];
        }
    }
    held2.release();
    held1.release();
    if (timing()) timing_line(pd, "Thread %d PARTIAL MATRIX %d ms\n", worker, since(start));
}

namespace {

/// The ranges of the set for the scaling. A field that is still zero
/// everywhere (the first assembly of a run from zero initial values) has no
/// range to tell; the scaling then takes 1, as for any range of 0.
void scale_ranges(PDEData& pd, CompMesh& mesh, SolutionSet& set, MeasureState& st) {
    try {
        Measure::get_urange(pd, mesh, set, st);
    } catch (const RTException& x) {
        const char* m = x.message.get();
        // The case is recognised by category and message text together, so rewording that message
        // where it is raised would turn this notice into a failure. Any other error passes
        // through.
        if (x.category != 100 || !m || !std::strstr(m, "has unknown range")) throw;
        // The report stood as a one-line notice that the run goes on from:
        // end its line, so the next log line starts on its own.
        ThreadContext* ctx = current_context();
        for (FILE* f : {ctx->err, ctx->out})
            if (f) std::fputc('\n', f), std::fflush(f);
        const int n = std::max(pd.field_count(), pd.variable_count);
        // The vectors are sized here because the failed call may not have done so. Only range and
        // mean are then given values, and only for the fields.
        for (DVector* d : {&st.range, &st.mean, &st.minimum, &st.maximum}) d->resize(n, n);
        for (int v = 1; v <= pd.field_count(); ++v) {
            st.range[v] = 1;
            st.mean[v] = 0;
        }
    }
    Measure::get_grange(pd, set, st);
}

/// Everything of `build_matrix` after the evaluators are taken.
void assemble(PDEData& pd, CompMesh& mesh, SolutionSet& set, double t, Evaluator& E1, Evaluator& E2,
              std::chrono::steady_clock::time_point start) {
    MasterMatrix& mm = pd.master;
    mm.SHOW_MODES = pd.debug.MXMODES ? 1 : 0;
    mm.show_condition_on = pd.debug.MXCOND ? 1 : 0;
    mm.FULLBMATRIX = pd.FULLBMATRIX;
    mm.labelled = pd.MATRIXLABELS;
    mm.split_symmetric = pd.SYMMETRIZE;
    if (pd.fits) Fit::validate_fits(pd, pd.equation_fits, E1);
    MeasureState ranges;
    scale_ranges(pd, mesh, set, ranges);
    mm.zero();
    const int cells = mesh.ncells;
    Progress::start(pd.page_links[4], "Build Matrix", cells);
    pd.time_status(pd.status_row, false);
    Residual::equation_signs(pd, mesh, E1);
    // Sized and zeroed before the workers start, since they take their length from bige and add to
    // all three vectors.
    const int n = std::max(pd.variable_count, 0);
    pd.bige.resize(n, n);
    pd.pose.resize(n, n);
    pd.nege.resize(n, n);
    for (int v = 1; v <= n; ++v) {
        pd.bige[v] = 0;
        pd.pose[v] = 0;
        pd.nege[v] = 0;
    }
    if (timing()) timing_line(pd, "Build_Matrix: Start Threads %d ms\n", since(start));
    pd.error_tree = pd.error_context = nullptr;
    const int E = Coupling::progress_exponent(cells);
    MatrixJob job;
    job.problem = &pd;
    job.mesh = &mesh;
    job.set = &set;
    job.time = t;
    // All E low bits are set, so "& mask" gives the remainder of a division by the progress step.
    job.mask = (1 << E) - 1;
    pd.progress_mask = job.mask;
    // With workers the loads pass through logs, and the callback adds the recorded eigenvalue
    // terms to bige. Without them this thread runs all the cells as worker 0.
    if (pd.workers && pd.workers->workers > 0)
        ordered_loads(*pd.workers, pd.master, Coupling::matrixthread, &job, cells, "matrixthread",
                      [&pd](const LoadLog& log) {
                          for (const auto& [v, term] : log.terms) pd.bige[v] += term;
                      });
    else
        Coupling::matrixthread(&job, 1, cells, 0, thread_index());
    pd.service();
    if (timing()) timing_line(pd, "Build_Matrix: End Threads %d ms\n", since(start));
    for (int j = 1; j <= pd.global_count; ++j) {
        const int v = active_variable(pd, j);
        if (v < 1 || v > n) continue;
        // Replaces the sum of squares by a root mean square over all cells, signed by the majority
        // of the diagonal blocks. For 4 cells and a sum of 36 it is 3; with 1 positive and 3
        // non-positive blocks it becomes -3. A tie stays positive.
        double b = cells > 0 ? std::sqrt(pd.bige[v] / cells) : 0;
        if (pd.pose[v] < pd.nege[v]) b = -b;
        pd.bige[v] = b;
    }
    // From here on the loads run on this thread after the cell loop has ended. Each boundary table
    // is visited only if it has entries.
    const BoundaryTables& bt = pd.bct;
    if (pd.point_equation_count > 0) Coupling::point_matrix(pd, E1);
    if (pd.variable_count > pd.field_count()) Coupling::global_global(pd, E1);
    if (bt.nbcsides.length > 0) Coupling::sideNBC_matrix(pd, mesh, E1, E2);
    if (bt.vbcsides.length > 0) Coupling::sideVBC_matrix(pd, mesh, E1);
    if (bt.nbclegs.length > 0) Coupling::legNBC_matrix(pd, mesh, E1);
    if (bt.vbclegs.length > 0) Coupling::legVBC_matrix(pd, mesh, E1);
    if (bt.pointbcnodes.length > 0) Coupling::pointBC_matrix(pd, mesh, E1, E2);
    if (bt.pbcsides.length > 0) Coupling::periodicBC_matrix(pd, mesh);
    if (pd.MOVING) Coupling::clear_rigid_coefs(pd);
    if (pd.contact_given) Coupling::link_noncontacts(pd);
    if (timing()) timing_line(pd, "Build_Matrix: End BC's %d ms\n", since(start));
    // The reduction has to follow the last load and come before the scale factors, which are
    // worked out for the reduced matrix.
    mm.reduce(pd.SYMMETRIZE != 0);
    if (timing()) timing_line(pd, "Build_Matrix: Reduce %d ms\n", since(start));
    // The range pair while SCALERANGE is on (the default), else the means.
    const DVector& first = pd.SCALERANGE ? ranges.range : ranges.mean;
    const DVector& second = pd.SCALERANGE ? ranges.mean : ranges.range;
    mm.scale_factors(first, second, pd.bige, pd.SCALING);
    Progress::start(pd.page_links[4], "Scale Matrix", 10);
    mm.scale_matrix();
    Progress::start(pd.page_links[4], "", 100);
    if (pd.debug.COUPLING || pd.getdbflag("MATRIX")) {
        if (FILE* out = current_context()->out) {
            int elements = 0, zeroes = 0;
            for (int i = 1; i <= mm.Tmx.rows; ++i) {
                const LDVector& row = mm.Tmx.row[i];
                elements += row.length;
                // Counts entries that are stored yet exactly 0, not the gaps in the sparse rows.
                for (int k = 1; k <= row.length; ++k) zeroes += row.value[k] == 0 ? 1 : 0;
            }
            std::fprintf(out, "Final Matrix %d Elements %d Zeroes\n", elements, zeroes);
        }
        char title[64];
        std::snprintf(title, sizeof title, "SCALED JACOBIAN cycle=%d", pd.cycle);
        mm.print_matrix(title, "**");
    }
    pd.time_status(pd.status_row, false);
    pd.check_table_error();
    if (FILE* out = current_context()->out) std::fflush(out);
}

}  // namespace

void Coupling::build_matrix(PDEData& pd, CompMesh& mesh, SolutionSet& set, double t) {
    TRACE("Coupling::build_matrix");
    const auto start = std::chrono::steady_clock::now();
    Platform::fault_guard("Coupling::build_matrix", [&] {
        // These two evaluators serve the calling thread; each worker borrows its own pair in
        // partial_matrix. Their scope gives them back if assemble throws, and the explicit
        // releases cover the normal path in reverse order.
        BorrowedEvaluator e1(mesh, &set, thread_index(), t);
        BorrowedEvaluator e2(mesh, &set, thread_index(), t);
        e1->problem = e2->problem = slot_of(pd);
        assemble(pd, mesh, set, t, *e1, *e2, start);
        e2.release();
        e1.release();
    });
    if (timing()) timing_line(pd, "Exit Build_Matrix %d ms\n", since(start));
}
